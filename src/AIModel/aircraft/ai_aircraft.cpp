#include "src/AIModel/aircraft/ai_aircraft.hpp"

#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kKtToMps = 0.514444444444;
constexpr double kTurnRateDegSec = 3;      // a standard rate turn
constexpr double kClimbRateFps = 1500.0 / 60;
constexpr double kAccelKtSec = 2;

// The shortest signed turn from one heading to another, degrees in [-180, 180).
double turnTo(double from, double to)
{
    double d = std::fmod(to - from + 540.0, 360.0) - 180.0;
    return d;
}

double approach(double value, double target, double step)
{
    return value < target ? std::min(target, value + step) : std::max(target, value - step);
}

} // namespace

AVAIAircraft::AVAIAircraft() : AVAIBase(otAircraft, false) { _searchOrder = PREFER_AI; }

void AVAIAircraft::readFromScenario(const KSPropertyNode* entry)
{
    if (!entry)
        return;
    AVAIBase::readFromScenario(entry);
    setCallsign(entry->getStringValue("callsign", ""));
    setName(entry->getStringValue("name", getCallsign()));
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
    if (_props)
        _tiedProperties.Tie("waypoints/passed", &_passed, false);
}

void AVAIAircraft::update(double dt)
{
    AVAIBase::update(dt);
    if (!std::isfinite(dt) || dt <= 0) {
        placeModel();
        return;
    }
    followPlan();
    fly(dt);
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

void AVAIAircraft::fly(double dt)
{
    if (!std::isfinite(_tgtHeading) || !std::isfinite(_tgtSpeed) || !std::isfinite(_tgtAltitude)) {
        KS_LOG(KS_AI, KS_WARN, "AIAircraft " << _name << ": targets not finite; the aircraft is removed");
        markForRemoval(true);
        return;
    }
    _speed = approach(_speed, _tgtSpeed, kAccelKtSec * dt);
    const double turn = turnTo(_hdg, _tgtHeading);
    const double step = std::clamp(turn, -kTurnRateDegSec * dt, kTurnRateDegSec * dt);
    _hdg = std::fmod(_hdg + step + 360.0, 360.0);
    _roll = std::abs(turn) < 0.5 ? 0.0 : (turn > 0 ? 25.0 : -25.0);
    const double altitude = approach(_altitude, _tgtAltitude, kClimbRateFps * dt);
    _vs = (altitude - _altitude) / dt;
    _pitch = std::atan2(_vs, std::max(_speed * 1.6878, 1.0)) * 57.29577951308232;

    const KSGeod moved = KSGeodesy::direct(_pos, _hdg, _speed * kKtToMps * dt);
    _pos = KSGeod::fromRadM(moved.getLongitudeRad(), moved.getLatitudeRad(), altitude * 0.3048);
    _altitude = altitude;
}
