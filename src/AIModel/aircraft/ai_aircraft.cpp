/*
 * Flies one AI aircraft by cutting each update into short steps and taking every step through
 * run(). A step first sets targets from the flight plan or, without a valid one, from the control
 * properties; controllers may then override them, bank, climb and pitch targets are derived, and
 * the state is integrated last. The stages talk through shared target fields and flags such as
 * _onGround and _headingLock, so their order matters. With a schedule, new legs are generated as
 * waypoints run out. An aircraft that cannot go on is marked for removal, and the callers test
 * that mark.
 */
#include "src/AIModel/aircraft/ai_aircraft.hpp"

#include "src/AIModel/aircraft/ai_controller.hpp"
#include "src/AIModel/aircraft/ai_schedule.hpp"

#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/perfdb/performance_db.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/props/property_handle.hpp"
#include "keelson/timing/sim_time.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kKtToMps = 0.5144444444444445;
constexpr double kDegPerRad = 57.2957763671875;
constexpr double kMaxStep = 0.1;  // seconds

// The record of an aircraft whose type has none and no database runs.
const PerformanceRecord& builtInRecord()
{
    // Static, so the pointers kept in _perf stay good for as long as aircraft exist.
    static const PerformanceRecord record;
    return record;
}

PerformanceDB* database()
{
    // Null without global state or without the subsystem; setPerformance() then falls back on the
    // built-in record.
    return theGlobalState ? dynamic_cast<PerformanceDB*>(theGlobalState->getSubsystem("aircraft-performance-db"))
                          : nullptr;
}

// |a - b| in degrees, the short way round.
double headingError(double a, double b)
{
    // Both headings are expected within 0 to 360: 350 and 10 differ by 340, which becomes 20.
    double e = std::fabs(a - b);
    return e > 180 ? std::fabs(e - 360) : e;
}

} // namespace

AVAIAircraft::AVAIAircraft(AVAIScheduleInterface* schedule)
    : AVAIBase(otAircraft, false), _perf(&builtInRecord()), _schedule(schedule)
{
    _searchOrder = PREFER_AI;
    // A null record asks for the database's default, so even an aircraft given no type has figures
    // to fly with.
    setPerformance(nullptr);
    if (_schedule) {
        _groundOffset = _schedule->getGroundOffset();
        setCallsign(_schedule->getCallsign());
    }
}

AVAIAircraft::~AVAIAircraft()
{
    if (_controller)
        _controller->signoff(getID());
}

void AVAIAircraft::unbind()
{
    AVAIBase::unbind();
    clearATCController();
}

// Drops the pointers without signing off, so a destructor that runs after unbind() has no
// controller left to call.
void AVAIAircraft::clearATCController() { _controller = _prevController = _towerController = nullptr; }

// Works without a plan, waypoint or schedule: the route index, leg and radius are then sent as 0.
void AVAIAircraft::announceTo(AVAIController* controller)
{
    const AVAIFlightPlan* fp = getFlightPlan();
    const AVAIWaypoint* curr = fp ? fp->getCurrentWaypoint() : nullptr;
    controller->announcePosition(getID(), getFlightPlan(), curr ? curr->getRouteIndex() : 0, getLatitude(),
                                 getLongitude(), _hdg, _speed, _altitude, _schedule ? _schedule->getRadius() : 0,
                                 fp ? fp->getLeg() : 0, this);
}

// Hands the aircraft to the controller of its current leg. Legs up to 3 ask the departure airport,
// 6 and 8 the arrival airport, and the remaining ones fly without a controller. It runs at each
// waypoint passed, so a controller that stays the same gets a new announcement too.
void AVAIAircraft::reportToController()
{
    if (!_schedule)
        return;
    AVAIFlightPlan* fp = getFlightPlan();
    if (!fp || !fp->getCurrentWaypoint())
        throw ks_exception("bad AI flight plan", "AVAIAircraft::reportToController");
    const int leg = fp->getLeg();
    const AVAILegAirport* airport = leg <= 3 ? _schedule->getDepartureAirport()
                                             : (leg == 6 || leg == 8 ? _schedule->getArrivalAirport() : nullptr);
    AVAIController* next = _controller;
    if (leg == 3) {
        next = airport && airport->controllerForLeg ? airport->controllerForLeg(3) : nullptr;
        // The tower came from the same leg 3 lookup; keeping it here would have
        // exchangeWithControllers() report to that controller twice a step.
        _towerController = nullptr;
    } else if (leg == 1 || leg == 2 || leg == 6 || leg == 8) {
        // An airport without the controller leaves the aircraft with the one it has.
        if (AVAIController* c = airport && airport->controllerForLeg ? airport->controllerForLeg(leg) : nullptr)
            next = c;
    } else {
        next = nullptr;
    }
    // The old controller is signed off before its pointer is overwritten, and only when it really
    // changes.
    if (_prevController && _prevController != next)
        _prevController->signoff(getID());
    _prevController = _controller = next;
    if (_controller)
        announceTo(_controller);
}

void AVAIAircraft::setTakeOffStatus(int status)
{
    // Only the first change away from 0 brings in the tower, which from then on is kept informed
    // beside the controller still in charge.
    if (_takeOffStatus == 0 && _schedule) {
        const AVAILegAirport* departure = _schedule->getDepartureAirport();
        _towerController = departure && departure->controllerForLeg ? departure->controllerForLeg(3) : nullptr;
        if (_towerController)
            announceTo(_towerController);
    }
    _takeOffStatus = status;
}

// The position is reported before the instruction is fetched, so the controller can judge by the
// current state. The tower is only informed; its instructions are not read here.
void AVAIAircraft::exchangeWithControllers(double dt)
{
    if (_controller) {
        _controller->updateAircraftInformation(getID(), getLatitude(), getLongitude(), _hdg, _speed, _altitude, dt);
        applyInstruction(_controller->getInstruction(getID()));
    }
    if (_towerController)
        _towerController->updateAircraftInformation(getID(), getLatitude(), getLongitude(), _hdg, _speed, _altitude,
                                                    dt);
}

void AVAIAircraft::applyInstruction(const AVATCInstruction& instruction)
{
    // Aircraft waiting for each other in a ring would never move again, so one that is told to
    // resolve it leaves.
    if (instruction.circularWaitResolution)
        markForRemoval(true);
    const AVAIFlightPlan* fp = getFlightPlan();
    const AVAIWaypoint* prev = fp ? fp->getPreviousWaypoint() : nullptr;
    if (instruction.holdPosition) {
        _holdPosition = true;
        _tgtSpeed = 0;
    } else {
        _holdPosition = false;
        // Without a speed order the target returns to that of the waypoint behind, in every step.
        // This also lifts the zero left by an earlier hold.
        if (instruction.speedChange)
            _tgtSpeed = instruction.speedKt;
        else if (prev)
            _tgtSpeed = prev->getSpeed();
        if (!isStationary())
            _needsGroundElevation = true;
    }
    if (instruction.headingChange) {
        _tgtHeading = instruction.headingDeg;
        _headingLock = true;
    } else if (fp) {
        _headingLock = true;
    }
}

double AVAIAircraft::now() const
{
    // A clock set on the object goes before the simulation's time; with neither, time stands at 0.
    if (_clock)
        return _clock();
    const KSTime* t = theGlobalState ? theGlobalState->getTimeOfDay() : nullptr;
    return t ? static_cast<double>(t->currentTime()) : 0.0;
}

void AVAIAircraft::setTargetSpeed(double kt)
{
    // An aircraft that stands and is to stay standing needs no new ground lookup; any other speed
    // asks for one.
    if (!(std::fabs(_speed) <= 0.0001 && std::fabs(kt) <= 0.0001))
        _needsGroundElevation = true;
    _tgtSpeed = kt;
}

void AVAIAircraft::setPerformance(const PerformanceRecord* record)
{
    // Falls back from the given record to the database's default and then to the built-in one, so
    // _perf is not null afterwards. The wing and weight figures are copied from whichever was
    // chosen.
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
            // Either coordinate in the entry is enough to keep the plan's position, altitude
            // included, from being used.
            if (!entry->getNode("latitude") && !entry->getNode("longitude")) {
                setLatitude(first->getLatitude());
                setLongitude(first->getLongitude());
                setAltitude(first->getAltitude());
            }
            if (!entry->getNode("speed"))
                setSpeed(first->getSpeed());
        }
        // An invalid plan is handed over as well; updateTargets() then ignores it and takes its
        // targets from the control properties.
        setFlightPlan(std::move(fp));
    }
}

void AVAIAircraft::bind()
{
    AVAIBase::bind();
    if (!_props)
        return;
    _tiedProperties.Tie("waypoints/passed", &_passed, false);
    // Tie() needs a typed null to work out its setter type; the property can then be read but not
    // set.
    constexpr void (AVAIAircraft::*noTextSetter)(const char*) = nullptr;
    _tiedProperties.Tie("transponder-id", this, &AVAIAircraft::getTransponderCode, noTextSetter, false);
    // The TCAS unit writes its advice into the subtree, which exists from here on.
    _tcasThreat = _props->getNode("tcas/threat-level", true);
    // Both nodes are kept so that applyTcasAdvice() need not look them up in each step. Before
    // bind() they are unset and advice is ignored.
    _tcasSense = _props->getNode("tcas/ra-sense", true);
}

void AVAIAircraft::update(double dt)
{
    AVAIBase::update(dt);
    // A paused frame, or a negative or NaN one, moves nothing but still places the model.
    if (!std::isfinite(dt) || dt <= 0) {
        placeModel();
        return;
    }
    // A long frame (a slow machine, a high simulation rate) is flown in short steps, so that
    // turns and climbs do not overshoot their targets.
    const int steps = static_cast<int>(std::ceil(dt / kMaxStep));
    // A frame of 0.25 s is divided by 0.1 and rounded up to 3 steps of 0.083 s.
    const double step = dt / steps;
    for (int i = 0; i < steps && !isMarkedForRemoval(); ++i) {
        run(step);
        // One NaN would spread through position and heading in later steps, so the aircraft goes
        // before the model is placed with it.
        if (!std::isfinite(_tgtHeading) || !std::isfinite(_tgtSpeed) || !std::isfinite(_tgtAltitude) ||
            !std::isfinite(_speed) || !std::isfinite(_altitude)) {
            KS_LOG(KS_AI, KS_WARN, "AIAircraft " << _callsign << ": targets not finite; the aircraft is removed");
            markForRemoval(true);
            return;
        }
    }
    // Done once a frame, after the last step, so that range and visibility belong to the final
    // position. _invisible is read by the ground lookups of the next frame.
    if (AVAIManager* manager = getManager()) {
        updateRadarValues(manager->radarView());
        _invisible = !manager->isVisible(_pos);
    }
    placeModel();
}

void AVAIAircraft::run(double dt)
{
    bool planActive = true;
    if (!updateTargets(dt, planActive))
        return;  // out of range: already marked for removal
    // An aircraft whose start time has not come waits on the ground. This must be repeated in each
    // step, because updateHeading() sets the ground target speed back to _tgtSpeed at its end.
    if (!planActive)
        _groundTgtSpeed = 0;
    // Comes after the plan's targets so that an instruction wins, and before the derived ones so
    // that bank and pitch follow it.
    exchangeWithControllers(dt);
    updateDerivedTargets(dt);
    integrateState(dt);
}

bool AVAIAircraft::updateTargets(double dt, bool& planActive)
{
    AVAIFlightPlan* fp = getFlightPlan();
    if (fp && fp->isValidPlan()) {
        const double t = now();
        // May mark the aircraft for removal, generate a leg or restart the plan, hence the test
        // after it and the fresh plan pointer further down.
        followFlightPlan(dt, t);
        if (isMarkedForRemoval())
            return false;
        if (_onGround) {
            refreshGroundElevation(dt);
            followGround();
            _pos.setElevationM(_altitude * 0.3048);
        }
        if (_schedule && !withinTrafficRange()) {
            markForRemoval(true);
            return false;
        }
        if ((fp = getFlightPlan())) {
            _timeElapsed = static_cast<long>(t - fp->getStartTime());
            planActive = t >= fp->getStartTime();
        }
        return true;
    }
    if (!_props)
        return true;
    if (std::string(_props->getStringValue("controls/flight/lateral-mode", "")) == "roll") {
        // With the heading lock off, updateBankTarget() leaves this roll target alone.
        _tgtRoll = _props->getDoubleValue("controls/flight/target-roll", 0);
        _headingLock = false;
    } else {
        _tgtHeading = _props->getDoubleValue("controls/flight/target-hdg", _tgtHeading);
        _headingLock = true;
    }
    if (std::string(_props->getStringValue("controls/flight/vertical-mode", "")) == "alt") {
        _tgtAltitude = _props->getDoubleValue("controls/flight/target-alt", _tgtAltitude);
        _altLock = true;
    } else {
        _tgtPitch = _props->getDoubleValue("controls/flight/target-pitch", 0);
        _altLock = false;
    }
    // The current target is the default, so a missing property changes nothing.
    setTargetSpeed(_props->getDoubleValue("controls/flight/target-spd", _tgtSpeed));
    return true;
}

void AVAIAircraft::followFlightPlan(double dt, double t)
{
    AVAIFlightPlan* fp = getFlightPlan();
    _planTimer += dt;
    AVAIWaypoint* prev = fp->getPreviousWaypoint();
    // The start does not wait for the timer, so the aircraft is on its first waypoint from the
    // first step on.
    if (!prev && !_planStarted) {
        startFlightPlan();
        return;
    }
    // Waypoints are looked at only when more than 0.1 s has gathered: with steps of 0.04 s, on
    // every third one, at 0.12 s. Before the start time the aircraft makes no progress along the
    // plan.
    if (_planTimer <= 0.1 || t < fp->getStartTime())
        return;
    _planTimer = 0;

    double descentM = 0;
    // The leg after the cruise is made while the aircraft is still flying towards its waypoint,
    // since the descent has to begin a computed distance ahead of it.
    if (_schedule && reachedEndOfCruise(descentM)) {
        if (!generateNextLeg(descentM)) {
            markForRemoval(true);
            return;
        }
        fp = getFlightPlan();
    }
    AVAIWaypoint* curr = fp->getCurrentWaypoint();
    if (!curr)
        return;
    prev = fp->getPreviousWaypoint();
    AVAIWaypoint* next = fp->getNextWaypoint();

    if (!passedLeadPoint(*curr, prev)) {
        steerTowards(*curr);
        // The lead distance depends on speed, but is worked out anew only after a change of more
        // than 10 kt.
        if (std::fabs(_speed - _prevSpeed) > 10) {
            _prevSpeed = _speed;
            if (next)
                fp->computeLeadDistance(_speed, _tgtHeading, *curr, *next);
        }
        return;
    }

    // The waypoint is reached.
    ++_passed;
    if (curr->isFinished()) {
        if (fp->getRepeat())
            fp->restart();
        else
            markForRemoval(true);
        return;
    }
    if (next) {
        // The course of the coming leg is taken between its two waypoints, not from the aircraft,
        // which turns in before it reaches the corner.
        _tgtHeading = AVAIFlightPlan::bearingTo(*curr, *next);
        _spinCounter = 0;
    }
    fp->incrementWaypoint(_schedule != nullptr);
    // A scheduled plan is extended as soon as its last waypoint becomes the current one, so the
    // code below still finds a next waypoint to turn towards.
    if (_schedule && !fp->getNextWaypoint() && !generateNextLeg(0)) {
        markForRemoval(true);
        return;
    }
    fp = getFlightPlan();
    prev = fp->getPreviousWaypoint();
    curr = fp->getCurrentWaypoint();
    next = fp->getNextWaypoint();
    if (_schedule) {
        // prev is now the waypoint just passed. Its name may raise the leg number, and
        // reportToController() below chooses the controller by that number, so this has to come
        // first.
        if (!withinTrafficRange() || !prev || !handleLegTransitions(*prev, t)) {
            markForRemoval(true);
            return;
        }
        reportToController();
        _arrivalTimeSec = static_cast<int>(fp->getArrivalTime());
        if (_props)
            _props->setIntValue("arrival-time-sec", _arrivalTimeSec);
    }
    if (!curr || !prev)
        return;
    if (next)
        fp->computeLeadDistance(_tgtSpeed, _tgtHeading, *curr, *next);
    // On the ground _tgtAltitude holds the terrain height found by refreshGroundElevation(), which
    // a waypoint's altitude must not overwrite.
    if (!prev->getOnGround())
        _tgtAltitude = prev->getAltitude();
    // Follows the altitude above because a crossing height replaces it.
    targetCrossing(*curr);
    setTargetSpeed(prev->getSpeed());
    _headingLock = _altLock = true;
    _noRoll = _onGround = prev->getOnGround();
}

void AVAIAircraft::targetCrossing(const AVAIWaypoint& curr)
{
    // Values of -1000 or less mean that the waypoint sets no crossing height. Otherwise the climb
    // rate is fitted to the distance left instead of taken from the performance record.
    if (curr.getCrossat() > -1000) {
        _usePerfVs = false;
        _tgtVs = verticalSpeedToReach(curr.getCrossat() - _altitude,
                                      AVAIFlightPlan::distanceToWaypointM(getLatitude(), getLongitude(), curr), _speed);
        applyTcasAdvice();
        _tgtAltitude = curr.getCrossat();
    } else {
        _usePerfVs = true;
    }
}

void AVAIAircraft::startFlightPlan()
{
    AVAIFlightPlan* fp = getFlightPlan();
    _prevHeadingError = 0;
    _spinCounter = 0;
    // Moves on by one so that the first waypoint lies behind the aircraft and the second is the
    // one it makes for.
    fp->incrementWaypoint(_schedule != nullptr);
    if (_schedule && !fp->getNextWaypoint() && !generateNextLeg(0)) {
        markForRemoval(true);
        return;
    }
    fp = getFlightPlan();
    const AVAIWaypoint* prev = fp->getPreviousWaypoint();
    const AVAIWaypoint* curr = fp->getCurrentWaypoint();
    if (!prev || !curr)
        return;  // a plan of one waypoint: nothing to fly
    _planStarted = true;
    ++_passed;  // the aircraft starts on the first waypoint
    const AVAIWaypoint* next = fp->getNextWaypoint();
    setLatitude(prev->getLatitude());
    setLongitude(prev->getLongitude());
    _speed = _tgtSpeed = prev->getSpeed();
    _altitude = _tgtAltitude = prev->getAltitude();
    _pos.setElevationM(_altitude * 0.3048);
    // A push-back has a negative speed and moves tail first, so the nose points from the second
    // waypoint back to the first. A speed of zero takes this branch too.
    _hdg = _tgtHeading =
        prev->getSpeed() > 0 ? AVAIFlightPlan::bearingTo(*prev, *curr) : AVAIFlightPlan::bearingTo(*curr, *prev);
    if (next)
        fp->computeLeadDistance(_speed, _hdg, *curr, *next);
    if (curr->getCrossat() > -1000) {
        targetCrossing(*curr);
    } else {
        _usePerfVs = true;
        _tgtAltitude = prev->getAltitude();
    }
    _headingLock = _altLock = true;
    _noRoll = _onGround = prev->getOnGround();
    if (_onGround) {
        // 60.1 s is more than the longest wait, 12 s, so the lookup is tried at once.
        refreshGroundElevation(60.1);
        followGround();
        _needsGroundElevation = true;
    }
    reportToController();
    // Makes the first speed above 10 kt count as a change and refresh the lead distance.
    _prevSpeed = 0;
}

bool AVAIAircraft::passedLeadPoint(const AVAIWaypoint& curr, AVAIWaypoint* prev)
{
    const double d = AVAIFlightPlan::distanceToWaypointM(getLatitude(), getLongitude(), curr);
    // A push-back slows down toward its end.
    if (std::fabs(10 * _speed) > d && _speed < 0 && _tgtSpeed < 0 && curr.nameContains("PushBackPoint")) {
        // The speed shrinks with the distance but not below half a knot: 20 m gives -2 kt, while 3
        // m would give -0.3 and is held at -0.5.
        _tgtSpeed = std::min(-d / 10, -0.5);
        // Also stored in the waypoint, because applyInstruction() restores the target speed from
        // there.
        if (prev && _tgtSpeed > prev->getSpeed())
            prev->setSpeed(_tgtSpeed);
    }
    const AVAIFlightPlan* fp = getFlightPlan();
    // The lead is at least 2 m for each knot, so a fast aircraft does not jump over the waypoint
    // between two checks.
    const double lead = std::max(std::fabs(2 * _speed), fp ? fp->getLeadDistance() : 0.0);
    const double e = headingError(_hdg, AVAIFlightPlan::bearingTo(_pos, curr));
    // Remembers the smallest heading error of this approach, but not less than 10 degrees. A large
    // one slows the aircraft in the air: at 60 degrees the fraction is 0.5 * 0.5 + 0.5 = 0.75.
    if (_minBearing > e) {
        _minBearing = std::max(e, 10.0);
        _speedFraction =
            _minBearing > 10 && _minBearing < 360 ? std::cos(_minBearing / kDegPerRad) * 0.5 + 0.5 : 1.0;
    }
    // The second test catches a waypoint missed to the side: the distance grows again and the
    // heading error is a tenth above its smallest value. Without it the aircraft could circle a
    // point it cannot turn tightly enough to reach.
    if (lead > d || (d > _lastDistance && e > 1.1 * _minBearing)) {
        _minBearing = 360;
        _speedFraction = 1;
        // Infinity keeps the first distance to the next waypoint from counting as growing.
        _lastDistance = std::numeric_limits<double>::infinity();
        return true;
    }
    _lastDistance = d;
    return false;
}

void AVAIAircraft::steerTowards(const AVAIWaypoint& wpt)
{
    double b = AVAIFlightPlan::bearingTo(_pos, wpt);
    // Moving backwards, the nose has to point away from the waypoint.
    if (_speed < 0)
        b = std::fmod(b + 180, 360.0);
    if (!std::isfinite(b)) {
        KS_LOG(KS_AI, KS_WARN,
               "calc_bearing is not a finite number : Speed " << _speed << " pos : " << getLatitude() << ", "
                                                              << getLongitude() << ", waypoint: " << wpt.getLatitude()
                                                              << ", " << wpt.getLongitude() << " waypoint name: '"
                                                              << wpt.getName() << "'");
        return;
    }
    if (std::fabs(b - _tgtHeading) > 0.01) {
        _tgtHeading = b;
        _headingLock = true;
    }
}

bool AVAIAircraft::reachedEndOfCruise(double& distanceM) const
{
    distanceM = 0;
    const AVAIFlightPlan* fp = getFlightPlan();
    const AVAIWaypoint* curr = fp ? fp->getCurrentWaypoint() : nullptr;
    if (!curr) {
        KS_LOG(KS_AI, KS_WARN, "AVAIAircraft::reachedEndOfCruise: no current waypoint");
        // With no waypoint left the caller is to make the next leg, with a required distance of 0.
        return true;
    }
    if (curr->getName() != "BOD")
        return false;
    const AVAILegAirport* arrival = _schedule ? _schedule->getArrivalAirport() : nullptr;
    const double elevationFt = arrival ? arrival->elevationFt : 0;
    const double v = _perf->descentSpeed() * 1852 / 3600;
    const double w = _perf->descentRate() * 0.3048 / 60;
    const double h = (_altitude - 2000 - elevationFt) * 0.3048;
    // Time to lose the height down to 2000 ft above the airport, times the descent speed. From
    // 32000 ft over sea level at 1500 ft/min and 300 kt that is 1200 s, or 185200 m.
    distanceM = w > 0 ? h / w * v : 0;
    return AVAIFlightPlan::distanceToWaypointM(getLatitude(), getLongitude(), *curr) < distanceM;
}

bool AVAIAircraft::startSchedule(int leg)
{
    if (!_schedule)
        return false;
    auto fp = std::make_unique<AVAIFlightPlan>();
    fp->setName(_schedule->getCallsign());
    fp->setStartTime(_schedule->getDepartureTime());
    setFlightPlan(std::move(fp));
    // Lets followFlightPlan() start the new plan from its first waypoint, even if an earlier plan
    // had been under way.
    _planStarted = false;
    AVAILegRequest req = legRequest(true, 0);
    AVAIFlightPlan* plan = getFlightPlan();
    notePlanAirports(*plan);
    bool made;
    if (leg > 0) {
        plan->setLeg(leg);
        made = plan->create(leg, req);
    } else {
        made = plan->createFirstLeg(req);
    }
    if (!made) {
        KS_LOG(KS_AI, KS_WARN, "Failed to create waypoints for leg:" << plan->getLeg());
        markForRemoval(true);
        return false;
    }
    // Read back from the request, which the leg's generator may have changed.
    _needsTaxiClearance = req.needsTaxiClearance;
    return true;
}

bool AVAIAircraft::startSchedule() { return startSchedule(0); }

void AVAIAircraft::notePlanAirports(AVAIFlightPlan& plan) const
{
    const AVAILegAirport* departure = _schedule->getDepartureAirport();
    const AVAILegAirport* arrival = _schedule->getArrivalAirport();
    plan.setAirports(departure ? departure->id : std::string(), arrival ? arrival->id : std::string());
}

AVAILegRequest AVAIAircraft::legRequest(bool firstFlight, double requiredDistM) const
{
    AVAILegRequest req;
    req.departure = _schedule->getDepartureAirport();
    req.arrival = _schedule->getArrivalAirport();
    req.perf = _perf;
    req.callsign = _callsign;
    req.flightType = _schedule->getFlightType();
    req.aircraftType = _acType;
    req.airline = _airline;
    // Cruise altitude is scheduled in hundreds of feet: 350 becomes 35000.
    req.altitudeFt = _schedule->getCruiseAlt() * 100.0;
    req.latDeg = getLatitude();
    req.lonDeg = getLongitude();
    req.firstFlight = firstFlight;
    req.radiusM = _schedule->getRadius();
    req.requiredDistM = requiredDistM;
    req.now = now();
    return req;
}

bool AVAIAircraft::generateNextLeg(double requiredDistM)
{
    AVAIFlightPlan* fp = getFlightPlan();
    if (!_schedule || !fp)
        return false;
    int leg = fp->getLeg();
    // After leg 9 the schedule moves on to its next flight, whose callsign may differ, and
    // numbering starts over so that leg 1 is made below.
    if (leg >= 9) {
        if (!_schedule->next())
            return false;
        setCallsign(_schedule->getCallsign());
        leg = 0;
        fp->setLeg(0);
    }
    if (!_schedule->getDepartureAirport() || !_schedule->getArrivalAirport()) {
        markForRemoval(true);
        // True does not mean here that a leg was made; the aircraft is already marked for removal.
        return true;
    }
    notePlanAirports(*fp);
    AVAILegRequest req = legRequest(false, requiredDistM);
    if (!fp->create(leg + 1, req)) {
        // The leg's generator has said why; an aircraft left without waypoints goes.
        KS_LOG(KS_AI, KS_WARN, "Failed to create waypoints for leg:" << leg + 1);
        return false;
    }
    if (leg + 1 == 1)
        _needsTaxiClearance = req.needsTaxiClearance;
    // The generator moved the start of the leg, so the aircraft is put there instead of flying
    // across to it.
    if (req.repositioned)
        placeAtPlanStart();
    return true;
}

bool AVAIAircraft::handleLegTransitions(const AVAIWaypoint& prev, double t)
{
    AVAIFlightPlan* fp = getFlightPlan();
    if (!_schedule->getDepartureAirport() || !_schedule->getArrivalAirport())
        return false;
    if (prev.nameContains("PushBackPoint")) {
        fp->releaseParking();
        setTargetSpeed(0);
    }
    if (prev.nameContains("legend"))
        fp->setLeg(fp->getLeg() + 1);
    if (prev.nameContains("DepartureHold"))
        setTakeOffStatus(1);
    if (prev.nameContains("Accel"))
        _takeOffStatus = 3;
    // The next flight leaves at its scheduled time, but not sooner than 20 minutes from now.
    if (prev.nameContains("END"))
        fp->setStartTime(std::max(_schedule->getDepartureTime(), t + 1200));
    return true;
}

bool AVAIAircraft::withinTrafficRange() const
{
    const AVAIManager* manager = getManager();
    if (!manager)
        return true;
    const KSVec3<double> here = KSGeodesy::geodToCart(_pos);
    const KSVec3<double> user = KSGeodesy::geodToCart(manager->radarView().userPos);
    const KSVec3<double> d = here - user;
    // Compares squares to save the root: 370400 m, or 200 nautical miles, squared. The distance is
    // the straight line between the two points, not the one along the ground.
    return d.dot(d) < 1.3719616e11;
}

void AVAIAircraft::placeAtPlanStart()
{
    const AVAIFlightPlan* fp = getFlightPlan();
    const AVAIWaypoint* prev = fp ? fp->getPreviousWaypoint() : nullptr;
    const AVAIWaypoint* curr = fp ? fp->getCurrentWaypoint() : nullptr;
    const AVAIWaypoint* next = fp ? fp->getNextWaypoint() : nullptr;
    if (!prev || !curr)
        return;
    setLatitude(prev->getLatitude());
    setLongitude(prev->getLongitude());
    if (next)
        _hdg = _tgtHeading = AVAIFlightPlan::bearingTo(*curr, *next);
    _altitude = _tgtAltitude = prev->getAltitude();
    _pos.setElevationM(_altitude * 0.3048);
    _speed = _tgtSpeed = prev->getSpeed();
}

std::string AVAIAircraft::getParkingName() const
{
    const AVAIFlightPlan* fp = getFlightPlan();
    if (!fp || !_schedule || fp->getLeg() >= 3 || !fp->getParking())
        return {};
    return fp->getParking()->name;
}

int AVAIAircraft::secondsBehindSchedule(const std::string& waypointName)
{
    const AVAIFlightPlan* fp = getFlightPlan();
    const AVAIWaypoint* curr = fp ? fp->getCurrentWaypoint() : nullptr;
    if (!curr)
        return 0;
    // The track length is summed again only when the current waypoint or the one asked about
    // changes; the distance to the current waypoint is added fresh below.
    if (curr->getName() != _trackCacheWaypoint || waypointName != _trackCacheName) {
        _trackCache = fp->trackLengthUntil(waypointName);
        _trackCacheWaypoint = curr->getName();
        _trackCacheName = waypointName;
    }
    if (_trackCache <= 0.1)
        return 0;
    const double dist = AVAIFlightPlan::distanceToWaypointM(getLatitude(), getLongitude(), *curr);
    // With 18520 m to go at 180 kt (92.6 m/s) this is 200 s. If arrival is due in 150 s, the
    // result is 50: positive means late.
    const double ete = _speed > 0 ? std::trunc((_trackCache + dist) / (_speed * 1852 / 3600)) : 0;
    return static_cast<int>(ete - (fp->getArrivalTime() - now()));
}

double AVAIAircraft::verticalSpeedToReach(double heightFt, double distanceM, double speedKt)
{
    if (distanceM == 0)
        return 0;
    // The time to the point sets the rate: 3000 ft over 18520 m at 180 kt takes 200 s, which is
    // 900 ft/min. A negative height gives a descent.
    return heightFt * 0.3048 / distanceM * (speedKt * 1852 / 3600) * 196.8503937007874;
}

void AVAIAircraft::updateDerivedTargets(double)
{
    // Bank and climb come first, as the pitch target is made from _tgtVs: 2000 ft/min gives 10
    // degrees up, -1500 gives 3 degrees down.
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
    // Tries a right turn by the error and sees whether it ends on the target. From 350 to 20 the
    // error is 30 and 380 wraps to 20, so right; from 350 to 320 it also ends on 20, so left.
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
    } else if (_altLock && _usePerfVs) {
        const double diff = _tgtAltitude - _altitude;
        // The height difference in feet serves as the rate in ft/min, capped by the performance
        // record. With 500 ft to climb the target is 500 ft/min, and it fades as the altitude is
        // neared.
        _tgtVs = diff > 0 ? std::min(diff, _perf->climbRate()) : std::max(diff, -_perf->descentRate());
    } else if (const AVAIFlightPlan* fp = getFlightPlan(); fp && fp->getCurrentWaypoint()) {
        const AVAIWaypoint* wpt = fp->getCurrentWaypoint();
        _tgtVs = verticalSpeedToReach(wpt->getCrossat() - _altitude,
                                      AVAIFlightPlan::distanceToWaypointM(getLatitude(), getLongitude(), *wpt), _speed);
    } else {
        _tgtVs = 0;
    }
    // Comes last so that the advice overrides whichever rate was chosen above.
    applyTcasAdvice();
}

void AVAIAircraft::refreshGroundElevation(double dt)
{
    _groundElevationTimer += dt;
    if (!isStationary())
        _needsGroundElevation = true;
    if (!_needsGroundElevation)
        return;
    // A wait of 3 to 12 s, drawn anew at each call, spreads the lookups of many aircraft over
    // different frames.
    const double threshold = 3 + std::rand() % 10;
    if (_groundElevationTimer < threshold)
        return;
    // Reset before the tests below, so an attempt that fails waits its full time again instead of
    // repeating in each step.
    _groundElevationTimer = 0;
    if (_invisible || !theGlobalState)
        return;
    const KSPropertyNode* root = keelson::PropertyHandleBase::getDefaultRoot();
    const double visibility = root ? root->getDoubleValue("/environment/visibility-m", 0) : 0;
    // Ground nobody can see from the view position is not looked up; the last known height stays
    // in use.
    if (KSGeodesy::distanceM(_pos, theGlobalState->getViewPosition()) > visibility)
        return;
    AVScenery* scenery = theGlobalState->getScenery();
    if (!scenery || !scenery->schedule_scenery(_pos, 500, 5.0))
        return;
    double elevationM = 0;
    if (!queryGroundElevation(getLatitude(), getLongitude(), 20000, elevationM))
        return;
    _tgtAltitude = elevationM * 3.28083989501312;
    // A parked aircraft keeps its height and asks again only once it is to move.
    if (isStationary())
        _needsGroundElevation = false;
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
    // A standing aircraft, or one more than 1000 ft off, is put on the ground at once. Otherwise
    // each call closes a tenth of the gap, 100 ft becoming 90 and then 81, so uneven terrain does
    // not make it jump. The rate goes by calls, not by time.
    if (std::fabs(reference - _altitude) > 1000 || isStationary())
        _altitude = reference;
    else
        _altitude += 0.1 * (reference - _altitude);
    _pos.setElevationM(_altitude * 0.3048);
    _tgtVs = 0;
}

// Both speeds must be zero: an aircraft told to move counts as moving before it has gained speed.
bool AVAIAircraft::isStationary() const { return std::fabs(_speed) <= 0.0001 && std::fabs(_tgtSpeed) <= 0.0001; }

void AVAIAircraft::applyTcasAdvice()
{
    // Only threat level 3 overrides the climb rate. A rate already stronger in the advised sense
    // is kept, and below 1000 ft advice to descend only stops the climb.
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
    // Only latitude and longitude are taken from the move; the aircraft keeps its own elevation.
    _pos = KSGeod::fromRadM(moved.getLongitudeRad(), moved.getLatitudeRad(), _pos.getElevationM());
    // On the ground the target is the one updateHeading() left in the step before, or 0 while the
    // plan waits. The slowing for a sharp turn applies in the air only.
    _speed = _onGround ? _perf->stepSpeed(*this, _groundTgtSpeed, dt, _holdPosition)
                       : _perf->stepSpeed(*this, _speedFraction * _tgtSpeed, dt, false);
    updateHeading(dt);
    _roll = _perf->stepBankAngle(*this, _tgtRoll, dt);
    // Uses the vertical speed of the step before. _vs is in ft/s while the targets are in ft/min,
    // hence the division below: 1800 ft/min is 30 ft/s, or 3 ft in a step of 0.1 s.
    _altitude += dt * _vs;
    _pos.setElevationM(_altitude * 0.3048);
    _vs = _perf->stepVerticalSpeed(*this, _tgtVs, dt) / 60;
    _pitch = _perf->stepPitch(*this, _tgtPitch, dt);
}

void AVAIAircraft::updateHeading(double dt)
{
    // Level wings would divide by zero, both for the sign below and for the turn radius.
    if (_roll == 0)
        _roll = 0.01;
    const double sign = _roll / std::fabs(_roll);
    if (_onGround) {
        const double e = headingError(_hdg, _tgtHeading);
        _groundTgtSpeed = _tgtSpeed;
        if (_speed != 0) {
            if (e > 30) {
                // For a large error the steering builds up by 10 a second and is held to 30 either
                // way only once the error has begun to shrink.
                _steerRate += dt * 10 * sign;
                if (_prevHeadingError > e)
                    _steerRate = std::clamp(_steerRate, -30.0, 30.0);
            } else {
                // Near the target the rate is cut to the error itself, so the nose settles instead
                // of swinging past.
                _steerRate = std::fabs(_steerRate) > e ? sign * e : _steerRate + sign * dt;
            }
            // The turn grows with the root of the speed, with a factor of 1 at 15 kt and 2 at 60
            // kt.
            _hdg += std::sqrt(std::fabs(_speed) / 15) * dt * _steerRate;
        }
        _prevHeadingError = e;
        if (e < 1)
            _hdg = _tgtHeading;
    } else {
        // Radius of a level turn in feet. At 250 kt and 25 degrees of bank it is about 11840 ft,
        // and the line below turns the heading by about 2 degrees a second.
        const double radius = std::fabs(_speed) > 1
                                  ? 0.088362 * _speed * _speed / std::tan(std::fabs(_roll) / kDegPerRad)
                                  : 1.0;
        _hdg += sign * (_speed * 1.686 * dt / (2 * M_PI * radius) * 360);
    }
    // Each pass through north counts, up when turning right and down when turning left.
    // updateBankTarget() takes a count beyond 1 as circling, and the count is cleared when a
    // waypoint is reached.
    while (_hdg > 360) {
        _hdg -= 360;
        ++_spinCounter;
    }
    while (_hdg < 0) {
        _hdg += 360;
        --_spinCounter;
    }
}
