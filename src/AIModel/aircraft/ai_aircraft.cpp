#include "src/AIModel/aircraft/ai_aircraft.hpp"

#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/perfdb/performance_db.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kKtToMps = 0.5144444444444445;
constexpr double kDegPerRad = 57.2957763671875;
constexpr double kMaxStep = 0.1;  // seconds

// The record of an aircraft whose type has none and no database runs.
const PerformanceRecord& builtInRecord()
{
    static const PerformanceRecord record;
    return record;
}

PerformanceDB* database()
{
    return theGlobalState ? dynamic_cast<PerformanceDB*>(theGlobalState->getSubsystem("aircraft-performance-db"))
                          : nullptr;
}

// |a - b| in degrees, the short way round.
double headingError(double a, double b)
{
    double e = std::fabs(a - b);
    return e > 180 ? std::fabs(e - 360) : e;
}

} // namespace

AVAIAircraft::AVAIAircraft() : AVAIBase(otAircraft, false), _perf(&builtInRecord())
{
    _searchOrder = PREFER_AI;
    setPerformance(nullptr);
}

void AVAIAircraft::setPerformance(const PerformanceRecord* record)
{
    if (!record) {
        const PerformanceDB* db = database();
        record = db ? db->defaultRecord() : nullptr;
    }
    _perf = record ? record : &builtInRecord();
    _performance = {_perf->wingSpan(), _perf->wingChord(), _perf->weight()};
}

void AVAIAircraft::setPerformance(const std::string& acType, const std::string& perfClass)
{
    const PerformanceDB* db = database();
    setPerformance(db ? db->findRecord(acType, perfClass) : nullptr);
}

void AVAIAircraft::readFromScenario(const KSPropertyNode* entry)
{
    if (!entry)
        return;
    AVAIBase::readFromScenario(entry);
    setCallsign(entry->getStringValue("callsign", ""));
    setName(entry->getStringValue("name", getCallsign()));
    setPerformance("", entry->getStringValue("class", "jet_transport"));
    const std::string plan = entry->getStringValue("flightplan", "");
    if (!plan.empty()) {
        const KSPath dataRoot = theGlobalState ? theGlobalState->getDataRoot() : KSPath();
        auto fp = std::make_unique<AVAIFlightPlan>(dataRoot, plan);
        fp->setRepeat(entry->getBoolValue("repeat", false));
        if (fp->isValidPlan() && fp->getCurrentWaypoint()) {
            // A plan flown from its first waypoint, where the entry gives no position.
            const AVAIWaypoint* first = fp->getCurrentWaypoint();
            if (!entry->getNode("latitude") && !entry->getNode("longitude")) {
                setLatitude(first->getLatitude());
                setLongitude(first->getLongitude());
                setAltitude(first->getAltitude());
            }
            if (!entry->getNode("speed"))
                setSpeed(first->getSpeed());
        }
        setFlightPlan(std::move(fp));
    }
}

void AVAIAircraft::bind()
{
    AVAIBase::bind();
    if (!_props)
        return;
    _tiedProperties.Tie("waypoints/passed", &_passed, false);
    // The TCAS unit writes its advice into the subtree, which exists from here on.
    _tcasThreat = _props->getNode("tcas/threat-level", true);
    _tcasSense = _props->getNode("tcas/ra-sense", true);
}

void AVAIAircraft::update(double dt)
{
    AVAIBase::update(dt);
    if (!std::isfinite(dt) || dt <= 0) {
        placeModel();
        return;
    }
    // A long frame (a slow machine, a high simulation rate) is flown in short steps, so that
    // turns and climbs do not overshoot their targets.
    const int steps = static_cast<int>(std::ceil(dt / kMaxStep));
    const double step = dt / steps;
    for (int i = 0; i < steps && !isMarkedForRemoval(); ++i) {
        followPlan();
        if (!std::isfinite(_tgtHeading) || !std::isfinite(_tgtSpeed) || !std::isfinite(_tgtAltitude)) {
            KS_LOG(KS_AI, KS_WARN, "AIAircraft " << _name << ": targets not finite; the aircraft is removed");
            markForRemoval(true);
            return;
        }
        updateDerivedTargets(step);
        integrateState(step);
    }
    if (AVAIManager* manager = getManager())
        updateRadarValues(manager->radarView());
    placeModel();
}

void AVAIAircraft::followPlan()
{
    AVAIFlightPlan* fp = getFlightPlan();
    if (!fp || !fp->isValidPlan())
        return;
    AVAIWaypoint* wpt = fp->getCurrentWaypoint();
    if (!wpt)
        return;
    if (wpt->getName() == "END") {
        if (!fp->getRepeat()) {
            markForRemoval(true);
            return;
        }
        fp->restart();
        wpt = fp->getCurrentWaypoint();
    }
    const double distance = AVAIFlightPlan::distanceToWaypointM(getLatitude(), getLongitude(), *wpt);
    const double course = AVAIFlightPlan::bearingTo(_pos, *wpt);
    // Within a second's flight, or within the lead of the turn onto the next leg.
    double lead = std::max(_speed * kKtToMps, 10.0);
    if (AVAIWaypoint* next = fp->getNextWaypoint()) {
        fp->computeLeadDistance(_speed, course, *wpt, *next);
        lead = std::max(lead, fp->getLeadDistance());
    }
    if (distance <= lead) {
        ++_passed;
        fp->incrementWaypoint(false);
        if (AVAIWaypoint* now = fp->getCurrentWaypoint(); now && now->getName() != "END")
            wpt = now;
    }
    _tgtHeading = AVAIFlightPlan::bearingTo(_pos, *wpt);
    _tgtAltitude = wpt->getAltitude();
    if (wpt->getSpeed() > 0)
        _tgtSpeed = wpt->getSpeed();
}

double AVAIAircraft::verticalSpeedToReach(double heightFt, double distanceM, double speedKt)
{
    if (distanceM == 0)
        return 0;
    return heightFt * 0.3048 / distanceM * (speedKt * 1852 / 3600) * 196.8503937007874;
}

void AVAIAircraft::updateDerivedTargets(double)
{
    updateBankTarget();
    updateClimbTarget();
    if (_onGround && _speed > _perf->rotateSpeed())
        _tgtPitch = 8;
    else
        _tgtPitch = _tgtVs * (_tgtVs > 0 ? 0.005 : 0.002);
}

void AVAIAircraft::updateBankTarget()
{
    if (!_headingLock)
        return;
    const double e = headingError(_hdg, _tgtHeading);
    double turned = _hdg + e;
    if (turned > 360)
        turned -= 360;
    const double direction = std::fabs(turned - _tgtHeading) < 1 ? 1 : -1;
    _tgtRoll = direction * std::min(e, _perf->maxBank());
    // An aircraft circling its waypoint slows down.
    if (std::abs(_spinCounter) > 1 && e > _perf->maxBank())
        _tgtSpeed *= 0.999;
}

void AVAIAircraft::updateClimbTarget()
{
    if (_onGround) {
        followGround();
    } else if (_altLock) {
        const double diff = _tgtAltitude - _altitude;
        _tgtVs = diff > 0 ? std::min(diff, _perf->climbRate()) : std::max(diff, -_perf->descentRate());
    } else if (const AVAIFlightPlan* fp = getFlightPlan(); fp && fp->getCurrentWaypoint()) {
        const AVAIWaypoint* wpt = fp->getCurrentWaypoint();
        _tgtVs = verticalSpeedToReach(wpt->getCrossat() - _altitude,
                                      AVAIFlightPlan::distanceToWaypointM(getLatitude(), getLongitude(), *wpt), _speed);
    } else {
        _tgtVs = 0;
    }
    applyTcasAdvice();
}

void AVAIAircraft::followGround()
{
    const AVAIFlightPlan* fp = getFlightPlan();
    if (fp && fp->getLeg() == 7 && _altitude > _tgtAltitude + 5) {
        // Touching down: sink onto the runway rather than being put on it.
        _tgtVs = -500;
        return;
    }
    const double reference = _tgtAltitude + _groundOffset;
    if (std::fabs(reference - _altitude) > 1000 || isStationary())
        _altitude = reference;
    else
        _altitude += 0.1 * (reference - _altitude);
    _pos.setElevationM(_altitude * 0.3048);
    _tgtVs = 0;
}

bool AVAIAircraft::isStationary() const { return std::fabs(_speed) <= 0.0001 && std::fabs(_tgtSpeed) <= 0.0001; }

void AVAIAircraft::applyTcasAdvice()
{
    if (!_tcasThreat || _tcasThreat->getIntValue() != 3 || !_tcasSense)
        return;
    const int sense = _tcasSense->getIntValue();
    if (sense > 0)
        _tgtVs = std::max(_tgtVs, 4000.0);
    else if (sense < 0)
        _tgtVs = std::min(_tgtVs, _altitude < 1000 ? 0.0 : -4000.0);
}

void AVAIAircraft::integrateState(double dt)
{
    const KSGeod moved = KSGeodesy::direct(_pos, _hdg, _speed * kKtToMps * dt);
    _pos = KSGeod::fromRadM(moved.getLongitudeRad(), moved.getLatitudeRad(), _pos.getElevationM());
    _speed = _perf->stepSpeed(*this, _onGround ? _tgtSpeed : _speedFraction * _tgtSpeed, dt, false);
    updateHeading(dt);
    _roll = _perf->stepBankAngle(*this, _tgtRoll, dt);
    _altitude += dt * _vs;
    _pos.setElevationM(_altitude * 0.3048);
    _vs = _perf->stepVerticalSpeed(*this, _tgtVs, dt) / 60;
    _pitch = _perf->stepPitch(*this, _tgtPitch, dt);
}

void AVAIAircraft::updateHeading(double dt)
{
    if (_roll == 0)
        _roll = 0.01;
    const double sign = _roll / std::fabs(_roll);
    if (_onGround) {
        const double e = headingError(_hdg, _tgtHeading);
        if (_speed != 0) {
            if (e > 30) {
                _steerRate += dt * 10 * sign;
                if (_prevHeadingError > e)
                    _steerRate = std::clamp(_steerRate, -30.0, 30.0);
            } else {
                _steerRate = std::fabs(_steerRate) > e ? sign * e : _steerRate + sign * dt;
            }
            _hdg += std::sqrt(std::fabs(_speed) / 15) * dt * _steerRate;
        }
        _prevHeadingError = e;
        if (e < 1)
            _hdg = _tgtHeading;
    } else {
        const double radius = std::fabs(_speed) > 1
                                  ? 0.088362 * _speed * _speed / std::tan(std::fabs(_roll) / kDegPerRad)
                                  : 1.0;
        _hdg += sign * (_speed * 1.686 * dt / (2 * M_PI * radius) * 360);
    }
    while (_hdg > 360) {
        _hdg -= 360;
        ++_spinCounter;
    }
    while (_hdg < 0) {
        _hdg += 360;
        --_spinCounter;
    }
}
