/*
 * Moves a surface object by a kinematic law and, when it has a flight plan, steers it from
 * waypoint to waypoint. The update splits a frame into short steps that go through advance to
 * runMotion, where followPlan first sets the targets and the state is then copied into _motion,
 * stepped and copied back. _prev and _curr are the ends of the leg being sailed. The plan's own
 * position stays on _curr, so planNext shows the command or waypoint due on arrival. A plan is
 * followed only while _started is set, which reinit does through startPlan.
 */
#include "src/AIModel/ships/ai_ship.hpp"

#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/AIModel/ships/heading_wrap.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/math/quat.hpp"
#include "keelson/props/property_handle.hpp"
#include "keelson/scene/model/placement.hpp"
#include "keelson/timing/sim_time.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

constexpr double kMToNm = 0.0005399568034557235;
constexpr double kNmToFt = 6076.1155;
constexpr double kFtToM = 0.3048;
constexpr double kDegToRad = 0.017453292519943295;
// The two conversions rounded to single precision. updateCrossTrack uses them, so its angles
// differ very slightly from those computed with kDegToRad.
constexpr double kSingleDegToRad = 0.01745329238474369;
constexpr double kSingleRadToDeg = 57.2957763671875;
constexpr double kKtToMps = 0.51444444;
constexpr double kMaxStep = 0.1;  // s
// A catch-up over a day of zero-length legs would never move the clock on.
constexpr int kMaxCatchUpSteps = 100000;

// Takes latitude first, while KSGeod::fromDeg takes longitude first; the swap is made here.
KSGeod geodDeg(double lat, double lon) { return KSGeod::fromDeg(lon, lat); }

bool isFiniteValue(double v) { return std::isfinite(v); }

// Attitude in the earth frame: the local frame at the position, then yaw, pitch and roll in
// degrees. The update compares two of these to get the turn rate.
KSQuat<double> orientationAt(const KSGeod& pos, double hdg, double pitch, double roll)
{
    return KSQuat<double>::fromLonLat(pos.getLongitudeRad(), pos.getLatitudeRad())
           * KSQuat<double>::fromYawPitchRoll(hdg * kDegToRad, pitch * kDegToRad, roll * kDegToRad);
}

// Ships, carriers and escorts share the vessels' curves; every other kind drives.
AVShipHull hullOf(const std::string& type)
{
    return (type == "ship" || type == "carrier" || type == "escort") ? AVShipHull::Vessel : AVShipHull::GroundVehicle;
}

} // namespace

AVAIShip::AVAIShip(int kind, bool groundContact) : AVAIBase(kind, groundContact) {}

bool AVAIShip::isCommand(const std::string& name)
{
    // "END" is not in this list. Commands listed here are stepped over when looking for a leg's
    // end, whereas "END" stops the plan and is tested by name in passWaypoint and catchUpPlan.
    return name == "WAIT" || name == "WAITUNTIL" || name == "TUNNEL";
}

// Null without a plan or past its last waypoint; passWaypoint and catchUpPlan treat null like a
// waypoint named "END".
AVAIWaypoint* AVAIShip::planNext() const { return _fp ? _fp->getNextWaypoint() : nullptr; }

void AVAIShip::readFromScenario(const KSPropertyNode* entry)
{
    if (!entry)
        return;
    AVAIBase::readFromScenario(entry);
    setName(entry->getStringValue("name", "Titanic"));
    setCallsign(entry->getStringValue("callsign", ""));
    _motion.turnRadiusFt = entry->getDoubleValue("turn-radius-ft", 2000);
    _repeat = entry->getBoolValue("repeat", false);
    _restart = entry->getBoolValue("restart", false);
    _startTime = entry->getStringValue("time", "");
    _leadAngleGain = entry->getDoubleValue("lead-angle-gain", 1.5);
    _leadAngleLimit = entry->getDoubleValue("lead-angle-limit-deg", 15);
    _leadAngleProportion = entry->getDoubleValue("lead-angle-proportion", 0.75);
    _motion.rudderConstant = entry->getDoubleValue("rudder-constant", 0.5);
    _motion.fixedTurnRadiusFt = entry->getDoubleValue("fixed-turn-radius-ft", 500);
    _motion.speedConstant = entry->getDoubleValue("speed-constant", 0.5);
    _subPath = entry->getStringValue("submodel-path", "");
    _storedRollFactor = entry->getDoubleValue("roll-factor", 1);
    // The scenario's factor is kept as read, and the motion law gets it scaled: a roll-factor of 1
    // becomes -0.0083335.
    _motion.rollFactor = _storedRollFactor * -0.0083335;
    const std::string plan = entry->getStringValue("flightplan", "");
    if (!plan.empty()) {
        const KSPath dataRoot = theGlobalState ? theGlobalState->getDataRoot() : KSPath();
        auto fp = std::make_unique<AVAIFlightPlan>(dataRoot, plan);
        // _repeat has been read above, and the plan must learn it before ownership passes to the
        // base.
        fp->setRepeat(_repeat);
        setFlightPlan(std::move(fp));
    }
}

bool AVAIShip::init(SearchOrder order)
{
    reinit();
    return AVAIBase::init(order);
}

// Does nothing without a property node, so the plan logic can run with or without one.
void AVAIShip::writeText(const char* path, const std::string& value)
{
    if (_props)
        _props->setStringValue(path, value);
}

void AVAIShip::reinit()
{
    // The old leg is dropped first: with no plan, or an empty one, startPlan does not run and
    // nothing else would clear these pointers.
    _prev = _curr = nullptr;
    writeText("name", _name);
    writeText("waypoint/name-prev", _prevName);
    writeText("waypoint/name-curr", _currName);
    writeText("waypoint/name-next", _nextName);
    writeText("submodels/path", _subPath);
    writeText("waypoint/start-time", _startTime);
    writeText("waypoint/wait-until-time", _untilTime);
    // The radius for the speed the object starts at: the first waypoint test runs before the
    // first motion step, and a vehicle's short first leg is no arrival.
    _motion.hull = hullOf(getTypeString());
    _motion.rudderRadiusFt = _motion.turnRadiusFt;
    _motion.speedCorrectedRadiusFt =
        AVShipMotion::speedCorrectedTurnRadius(_motion.hull, _speed, _motion.fixedTurnRadiusFt, _motion.turnRadiusFt);
    _motion.headingLock = false;
    _motion.rudderDeg = 0;
    _noRoll = false;
    // The order of the tests matters, since startPlan uses _fp unchecked and needs a plan with
    // waypoints. A false result leaves the object moving by its targets alone.
    _started = _fp && !_fp->empty() && startPlan();
}

void AVAIShip::bind()
{
    AVAIBase::bind();
    if (!_props)
        return;
    constexpr bool own = false;
    // The ties take the addresses of members, some of them inside _motion, so those members must
    // stay where they are while tied.
    auto& t = _tiedProperties;
    t.Tie("surface-positions/rudder-pos-deg", &_motion.rudderDeg, own);
    t.Tie("controls/heading-lock", &_motion.headingLock, own);
    t.Tie("controls/tgt-speed-kts", &_tgtSpeed, own);
    t.Tie("controls/tgt-heading-degs", &_tgtHeading, own);
    // This is the scaled factor, not the scenario's value.
    t.Tie("controls/constants/roll-factor", &_motion.rollFactor, own);
    t.Tie("controls/constants/roll", &_motion.rollConstant, own);
    t.Tie("controls/constants/rudder", &_motion.rudderConstant, own);
    t.Tie("controls/constants/speed", &_motion.speedConstant, own);
    t.Tie("waypoint/range-nm", &_wpRange, own);
    t.Tie("waypoint/brg-deg", &_course, own);
    t.Tie("waypoint/rangerate-nm-sec", &_rangeRate, own);
    t.Tie("waypoint/new", &_newWaypoint, own);
    t.Tie("waypoint/missed", &_missed, own);
    t.Tie("waypoint/missed-count-sec", &_missedCount, own);
    t.Tie("waypoint/missed-range-nm", &_missedRange, own);
    t.Tie("waypoint/missed-time-sec", &_missedTime, own);
    t.Tie("waypoint/wait-count-sec", &_waitCount, own);
    t.Tie("waypoint/xtrack-error-ft", &_xTrackError, own);
    t.Tie("waypoint/waiting", &_waiting, own);
    t.Tie("waypoint/lead-angle-deg", &_leadAngle, own);
    t.Tie("waypoint/tunnel", &_tunnel, own);
    t.Tie("waypoint/alt-curr-m", &_altCurr, own);
    t.Tie("waypoint/alt-prev-m", &_altPrev, own);
    t.Tie("submodels/serviceable", &_serviceable, own);
    t.Tie("controls/turn-radius-ft", &_motion.turnRadiusFt, own);
    // Shows the rudder's radius. The speed-corrected radius, which decides arrival at a waypoint,
    // has no property here.
    t.Tie("controls/turn-radius-corrected-ft", &_motion.rudderRadiusFt, own);
    t.Tie("controls/constants/lead-angle/gain", &_leadAngleGain, own);
    t.Tie("controls/constants/lead-angle/limit-deg", &_leadAngleLimit, own);
    t.Tie("controls/constants/lead-angle/proportion", &_leadAngleProportion, own);
    t.Tie("controls/fixed-turn-radius-ft", &_motion.fixedTurnRadiusFt, own);
    t.Tie("controls/restart", &_restart, own);
    t.Tie("velocities/speed-kts", &_speed, own);
}

void AVAIShip::update(double dt)
{
    // During replay the motion and the plan stand still; the model is merely placed at the current
    // state.
    if (_replayTimeNode && _replayTimeNode->getDoubleValue() > 0) {
        placeModel();
        return;
    }
    // Taken before anything moves, to be compared with the attitude at the end of the frame.
    const KSQuat<double> before = orientationAt(_pos, _hdg, _pitch, _roll);
    KSPropertyNode* root = keelson::PropertyHandleBase::getDefaultRoot();
    _aimodel->setReferenceTime(root ? root->getDoubleValue("/sim/time/elapsed-sec", 0) : 0);
    // Along the body's x axis, in metres per second: 10 kt gives about 5.14, and going astern
    // gives a negative value. The speed is the one held before this frame's steps.
    _aimodel->setBodyLinearVelocity(KSVec3<double>(kKtToMps * _speed, 0, 0));

    AVAIBase::update(dt);
    // A long frame (a busy machine, a fast simulation rate) is sailed in short steps, so
    // that turns, waypoints and a towed car's hitch are not overshot.
    if (std::isfinite(dt) && dt > 0) {
        // A frame of 0.25 s gives ceil(2.5) = 3 steps of about 0.083 s. The cap of 1000 bounds the
        // work, so a frame longer than 100 s gets steps longer than kMaxStep.
        const int steps = std::min(1000, static_cast<int>(std::ceil(dt / kMaxStep)));
        const double step = dt / steps;
        // A step may reach the end of the plan and mark the object for removal; the remaining
        // steps are then dropped.
        for (int i = 0; i < steps && !isMarkedForRemoval(); ++i)
            advance(step);
    }
    if (AVAIManager* manager = getManager()) {
        // Every frame: a ship on a straight leg moves as much as one that turns.
        updateRadarValues(manager->radarView());
        _invisible = !manager->isVisible(_pos);
    }
    placeModel();

    // Guards the division by dt below.
    if (dt > DBL_MIN) {
        const KSQuat<double> after = orientationAt(_pos, _hdg, _pitch, _roll);
        // The conjugate of a unit quaternion is its inverse, so b * after is the rotation made
        // during this frame, seen in the body's axes.
        const KSQuat<double> b(-before.x(), -before.y(), -before.z(), before.w());
        const KSQuat<double> turn = b * after;
        const KSVec3<double> v(turn.x(), turn.y(), turn.z());
        const double s = length(v);
        if (s > 0 && std::isfinite(s)) {
            // A rotation quaternion holds the sine and cosine of half the angle, hence the factor
            // 2. For a turn of 2 degrees in 0.1 s, s is sin 1 and w is cos 1, the angle is 0.0349
            // rad and the rate 0.349 rad/s about the direction of v.
            const double angle = 2 * std::atan2(s, turn.w());
            _aimodel->setBodyAngularVelocity(v * (angle / s / dt));
        }
    }
}

// The virtual hook the update calls for a short step; a plain ship adds nothing to the motion law.
void AVAIShip::advance(double dt) { runMotion(dt); }

void AVAIShip::runMotion(double dt)
{
    if (!isFiniteValue(dt) || dt < 0)
        return;
    // The plan goes first so that the targets it sets act in this same step.
    if (_started)
        followPlan(dt);
    // _motion works on copies of the position, heading, speed and roll, loaded afresh at the start
    // of a step. The rudder, the heading lock and the radii live in _motion itself and carry over
    // between steps.
    _motion.latDeg = getLatitude();
    _motion.lonDeg = getLongitude();
    _motion.headingDeg = _hdg;
    _motion.targetHeadingDeg = _tgtHeading;
    _motion.speedKt = _speed;
    _motion.targetSpeedKt = _tgtSpeed;
    _motion.rollDeg = _roll;
    _motion.feetPerDegLat = _ftPerDegLat;
    _motion.feetPerDegLon = _ftPerDegLon;
    _motion.step(dt);
    if (!isFiniteValue(_motion.latDeg) || !isFiniteValue(_motion.lonDeg) || !isFiniteValue(_motion.headingDeg) || !isFiniteValue(_motion.speedKt)) {
        // A broken target (a script's NaN) must not carry the ship off the earth: it holds.
        KS_LOG(KS_AI, KS_WARN, "AIShip: " << _name << " state not finite; holding station");
        // The broken results are not copied back, so the last finite position stays, and the next
        // step reloads _motion from it. Making the target heading equal to the present one removes
        // a bad target as well.
        _tgtSpeed = _speed = 0;
        _tgtHeading = _hdg;
        return;
    }
    setLatitude(_motion.latDeg);
    setLongitude(_motion.lonDeg);
    _hdg = _motion.headingDeg;
    _speed = _motion.speedKt;
    _roll = _motion.rollDeg;
    // Altitude and pitch take their targets at once; the motion law does not rate-limit them.
    _pos.setElevationM(_tgtAltitude * kFtToM);
    _altitude = _tgtAltitude;
    _pitch = _tgtPitch;
}

void AVAIShip::steerTo(double courseDeg)
{
    // With course 10, lead angle 15 and no offset the sum is -5, which wraps to 355.
    _tgtHeading = avWrap360(courseDeg - _leadAngle + _headingOffset);
    _motion.headingLock = true;
}

// The sign of the target speed, not of the actual speed, chooses the direction, so the target must
// be set before this is called. Without a geodesic solution the result is NAN, which callers test
// before steering by it.
double AVAIShip::courseTo(double lat1, double lon1, double lat2, double lon2) const
{
    double course = 0, reverse = 0, distance = 0;
    if (!KSGeodesy::inverse(geodDeg(lat1, lon1), geodDeg(lat2, lon2), course, reverse, distance))
        return NAN;
    const double result = _tgtSpeed >= 0 ? course : reverse;
    KS_LOG(KS_AI, KS_DEBUG, (_tgtSpeed >= 0 ? "AIShip: course " : "AIShip: recip ") << result);
    return result;
}

double AVAIShip::rangeTo(double lat1, double lon1, double lat2, double lon2)
{
    double course = 0, reverse = 0, distance = 0;
    if (!KSGeodesy::inverse(geodDeg(lat1, lon1), geodDeg(lat2, lon2), course, reverse, distance))
        return NAN;
    return distance * kMToNm;
}

double AVAIShip::secondsOfDay() const
{
    // An installed clock takes over completely: its value is neither wrapped nor floored.
    if (_clock)
        return _clock();
    const KSTime* t = theGlobalState ? theGlobalState->getTimeOfDay() : nullptr;
    if (!t)
        return 0;
    const double s = std::fmod(static_cast<double>(t->currentTime()), 86400.0);
    // fmod keeps the sign of its argument, so a time before the epoch needs a day added: -10
    // becomes 86390. The result is in whole seconds.
    return std::floor(s < 0 ? s + 86400 : s);
}

void AVAIShip::publishWaypointNames()
{
    AVAIWaypoint* next = planNext();
    // Gives the references below a lasting empty string to bind to when a waypoint is null.
    static const std::string none;
    const std::string& prevName = _prev ? _prev->getName() : none;
    const std::string& currName = _curr ? _curr->getName() : none;
    const std::string& nextName = next ? next->getName() : none;
    if (!_curr)
        KS_LOG(KS_AI, KS_ALERT, "AIShip: current wp name error");
    // Written when they change: the waypoint logic asks every run.
    if (_namesPublished && prevName == _prevName && currName == _currName && nextName == _nextName)
        return;
    // The flag forces the first write even if the names equal the members' initial empty strings.
    _namesPublished = true;
    _prevName = prevName;
    _currName = currName;
    _nextName = nextName;
    writeText("waypoint/name-prev", _prevName);
    writeText("waypoint/name-curr", _currName);
    writeText("waypoint/name-next", _nextName);
    KS_LOG(KS_AI, KS_DEBUG, "AIShip: prev wp name " << _prevName);
    KS_LOG(KS_AI, KS_DEBUG, "AIShip: current wp name " << _currName);
    KS_LOG(KS_AI, KS_DEBUG, "AIShip: next wp name " << _nextName);
}

// Finds the first leg, places the ship on it and resets the per-leg values. Needs a plan in _fp.
// When it returns false the caller stores that in _started, and the ship stays out of followPlan.
bool AVAIShip::startPlan()
{
    KS_LOG(KS_AI, KS_ALERT, "AIShip: " << _name << " initializing waypoints ");
    _startSec = 0;
    _tunnel = _initialTunnel;
    _waiting = false;
    _waitCount = 0;
    _fp->restart();
    // The first leg runs between the first two waypoints that are not commands.
    while (_fp->getCurrentWaypoint() && isCommand(_fp->getCurrentWaypoint()->getName()))
        _fp->incrementWaypoint(false);
    // In a plan of WAIT, A, TUNNEL, B the first leg is A to B. Commands before B are stepped over
    // here without taking effect.
    _prev = _fp->getCurrentWaypoint();
    _fp->incrementWaypoint(false);
    while (_fp->getCurrentWaypoint() && isCommand(_fp->getCurrentWaypoint()->getName())) {
        KS_LOG(KS_AI, KS_DEBUG, "AIShip: " << _name << " re-initializing waypoints ");
        _fp->incrementWaypoint(false);
    }
    _curr = _fp->getCurrentWaypoint();
    // A leg needs two real waypoints; a plan with one cannot be followed.
    if (!_prev || !_curr) {
        publishWaypointNames();
        return false;
    }

    bool ok = false;
    if (!_startTime.empty()) {
        _startSec = avParseTimeOfDay(_startTime);
        const double now = secondsOfDay();
        if (_startSec <= now)
            ok = catchUpPlan(_startSec, now);
        else if (_repeat) {
            // The start is still ahead today, so a repeating plan is taken to have started
            // yesterday. For a start at 22:00 (79200) and a clock at 06:00 (21600) it becomes
            // -7200, and 28800 s, or 8 hours, are caught up. Without repeat the plan is not
            // started.
            _startSec -= _dayLength;
            ok = catchUpPlan(_startSec, now);
        }
        if (!ok) {
            // The ship keeps its scenario position until the plan is started again.
            publishWaypointNames();
            return false;
        }
        // Back to 0 once used, because followPlan compares _startSec with the clock when it
        // decides whether to skip a run.
        _startSec = 0;
    } else {
        setLatitude(_prev->getLatitude());
        setLongitude(_prev->getLongitude());
        setSpeed(_prev->getSpeed());
    }

    publishWaypointNames();
    // A ship that the catch-up left waiting keeps its heading; otherwise it is turned to the leg's
    // course at once.
    if (!_waiting) {
        const double c = courseTo(_prev->getLatitude(), _prev->getLongitude(), _curr->getLatitude(),
                                  _curr->getLongitude());
        if (isFiniteValue(c))
            setHeading(c);
    }
    // Both ranges start equal, so the first range rate does not show a jump from an earlier leg.
    _wpRange = _oldRange = rangeTo(getLatitude(), getLongitude(), _curr->getLatitude(), _curr->getLongitude());
    _rangeRate = 0;
    _motion.headingLock = true;
    _missed = false;
    _missedCount = 0;
    _newWaypoint = true;
    KS_LOG(KS_AI, KS_ALERT, "AIShip: " << _name << " done initialising waypoints " << (_tunnel ? 1 : 0));
    return true;
}

bool AVAIShip::catchUpPlan(double start, double now)
{
    // A time of day, not a duration: the moment at which the simulated voyage has reached _prev.
    // It is negative for a start moved back to yesterday.
    double elapsed = start;
    for (int steps = 0; steps < kMaxCatchUpSteps; ++steps) {
        // Sailing the leg from the previous waypoint to the current one.
        const double speed = _prev->getSpeed();
        if (std::fabs(speed) < 1e-9) {
            // A leg at speed 0 never ends: the ship lies at its start.
            setLatitude(_prev->getLatitude());
            setLongitude(_prev->getLongitude());
            setSpeed(0);
            return true;
        }
        const double leg = rangeTo(_prev->getLatitude(), _prev->getLongitude(), _curr->getLatitude(),
                                   _curr->getLongitude());
        // In seconds: 6 nm at 12 kt take 1800.
        const double legTime = leg * 3600 / std::fabs(speed);
        if (elapsed + legTime >= now) {
            const double remaining = elapsed + legTime - now;
            setSpeed(speed);
            const double back = courseTo(_curr->getLatitude(), _curr->getLongitude(), _prev->getLatitude(),
                                         _prev->getLongitude());
            KSGeod at;
            double reverse = 0;
            // The position is measured back from the leg's end. With 600 s left at 12 kt the ship
            // is 2 nm, or 3704 m, short of the current waypoint.
            const double distance = std::fabs(speed) * remaining / 3600 * 1852;
            if (isFiniteValue(back) && KSGeodesy::direct(_curr->getPos(), back, distance, at, reverse)) {
                setLatitude(at.getLatitudeDeg());
                setLongitude(at.getLongitudeDeg());
            } else {
                setLatitude(_curr->getLatitude());
                setLongitude(_curr->getLongitude());
            }
            return true;
        }
        // The leg was finished before now, so the voyage's clock moves to the arrival at _curr.
        elapsed += legTime;

        // At the current waypoint: the commands after it, then the next leg.
        for (;;) {
            AVAIWaypoint* next = planNext();
            const std::string name = next ? next->getName() : "END";
            if (name == "END") {
                if (!_repeat) {
                    markForRemoval(true);
                    return false;
                }
                _fp->restart();
                while (_fp->getCurrentWaypoint() && isCommand(_fp->getCurrentWaypoint()->getName()))
                    _fp->incrementWaypoint(false);
                // When the plan repeats, the ship sails from the last waypoint to the first one;
                // it does not jump there.
                _prev = _curr;
                _curr = _fp->getCurrentWaypoint();
                break;
            }
            if (name == "WAIT" || name == "WAITUNTIL") {
                double until = elapsed + next->getTimeSec();
                if (name == "WAITUNTIL") {
                    until = avParseTimeOfDay(next->getTime());
                    if (until > _startSec && start < 0)
                        until -= _dayLength;
                    // A time already passed when the ship arrives means no wait. Without this the
                    // voyage's clock could run backwards: an arrival at 36000 with a wait until
                    // 32400 stays at 36000.
                    until = std::max(until, elapsed);
                }
                if (until >= now) {
                    // Still lying at the waypoint: the wait counts what has passed of it.
                    setLatitude(_curr->getLatitude());
                    setLongitude(_curr->getLongitude());
                    setSpeed(0);
                    _waiting = true;
                    // Arriving at 36000 for a WAIT of 600 with the clock at 36200 gives a count of
                    // 200, and passWaypoint holds the ship for the other 400. A WAITUNTIL compares
                    // clock times and needs no count. The plan is not moved on, so passWaypoint
                    // finds this same command next.
                    _waitCount = name == "WAIT" ? now - elapsed : 0;
                    return true;
                }
                elapsed = until;
                _fp->incrementWaypoint(false);
                continue;
            }
            if (name == "TUNNEL") {
                _tunnel = !_tunnel;
                _fp->incrementWaypoint(false);
                continue;
            }
            // The next waypoint is a real one: the waypoint just reached becomes the start of the
            // leg, and its speed applies to it.
            _fp->incrementWaypoint(false);
            _prev = _curr;
            _curr = _fp->getCurrentWaypoint();
            break;
        }
        // After a restart the plan may hold nothing but commands, which leaves no leg to sail.
        if (!_curr)
            return false;
    }
    KS_LOG(KS_AI, KS_WARN, "AIShip: " << _name << " plan has no length to sail; catch-up stopped");
    return true;
}

void AVAIShip::followPlan(double dt)
{
    if (dt < 0.00001 || !_curr)
        return;
    const double now = secondsOfDay();
    // Steps that are skipped still add their time, so the rates and counts below cover the whole
    // interval since the last run.
    _dtCount += dt;
    if (_dtCount < _nextRun && _startSec < now)
        return;
    // The next run comes after 0.05 to 0.075 s of accumulated time. The generator has a fixed
    // seed, so the sequence of intervals is repeatable.
    _nextRun = 0.05 + 0.025 * std::uniform_real_distribution<double>(0, 1)(_random);
    _missed = false;

    // Range and course to the waypoint from one inverse problem.
    const AVAIWaypoint* aimedAt = _curr;
    // NAN until solved. Comparisons with a NAN range are false, so a failed solution is not taken
    // for an arrival.
    double ahead = NAN, back = NAN, metres = NAN;
    if (KSGeodesy::inverse(_pos, KSGeod::fromDeg(_curr->getLongitude(), _curr->getLatitude()), ahead, back, metres))
        _wpRange = metres * kMToNm;
    else
        _wpRange = NAN;
    // Nautical miles per second, positive while the range opens. _dtCount is above zero here
    // because dt was just added to it.
    _rangeRate = (_wpRange - _oldRange) / _dtCount;
    const double r = _motion.speedCorrectedRadiusFt / kNmToFt;
    // The time of a quarter turn at radius r, plus 10 s. For r = 0.1 nm at 10 kt that is 56.5 + 10
    // = 66.5 s. A stopped ship would divide by zero and gets 10 s instead.
    _missedTime = _speed == 0 ? 10 : M_PI * r * 3600 / (2 * std::fabs(_speed)) + 10;
    _missedRange = 4 * r;
    // Time counts toward a miss while the ship is within four radii, is moving away and has
    // already had a run on this leg outside the arrival circle.
    if (_rangeRate > 0 && _wpRange < _missedRange && !_newWaypoint)
        _missedCount += _dtCount;
    // The limit of 120 s bounds the slow ships, whose quarter turn takes longer than that.
    _missed = _missedCount >= 120 || _missedCount >= _missedTime;
    _oldRange = _wpRange;
    publishWaypointNames();

    // Arrival is a distance of 1.25 radii: 0.125 nm for r = 0.1. The radius depends on speed, so a
    // ship stopped for a wait may find itself outside the circle; the _waiting test keeps it in
    // this branch until the wait ends.
    if (_wpRange < 1.25 * r || _missed || (_waiting && !_newWaypoint)) {
        // False means the ship holds, has been marked for removal or could not restart, so there
        // is no course to steer.
        if (!passWaypoint(now))
            return;
    } else {
        _newWaypoint = false;
    }

    // passWaypoint may have changed the leg. The solution found above is valid only for the
    // waypoint it was made for, so a new one needs its own course.
    _course = _curr == aimedAt ? (_tgtSpeed >= 0 ? ahead : back)
                               : courseTo(getLatitude(), getLongitude(), _curr->getLatitude(), _curr->getLongitude());
    // The cross-track values follow the waypoint logic's runs (20 Hz or so), not every frame:
    // they steer through the lead angle, which the next run reads.
    if (isFiniteValue(_course) && _prev)
        updateCrossTrack(_course);
    // steerTo subtracts the lead angle, which has just been updated for this course.
    if (isFiniteValue(_course))
        steerTo(_course);
    else
        KS_LOG(KS_AI, KS_ALERT, "AIShip: Bearing or Range is not a finite number");
    _dtCount = 0;
}

// Runs through the commands after the reached waypoint until a wait holds the ship, the plan ends
// or a real waypoint starts a new leg. _curr stays on the reached waypoint meanwhile, as the
// plan's position moves over the commands.
bool AVAIShip::passWaypoint(double now)
{
    for (;;) {
        AVAIWaypoint* next = planNext();
        const std::string name = next ? next->getName() : "END";
        if (name == "TUNNEL") {
            _tunnel = !_tunnel;
            KS_LOG(KS_AI, KS_DEBUG, "AIShip: " << _name << " " << _motion.speedCorrectedRadiusFt / kNmToFt);
            _fp->incrementWaypoint(false);
            continue;
        }
        if (name == "END") {
            endOfPlan();
            // A repeated or successfully restarted plan has a new leg to steer; a ship marked for
            // removal has none.
            return _started && !isMarkedForRemoval();
        }
        if ((name == "WAIT" || name == "WAITUNTIL") && !holdsAtWaits()) {
            _fp->incrementWaypoint(false);
            continue;
        }
        if (name == "WAIT") {
            // The count grows by the time between runs, so a wait of 30 s ends on the first run
            // that finds the count at 30 or more.
            if (next->getTimeSec() > _waitCount) {
                KS_LOG(KS_AI, KS_DEBUG, "AIShip: " << _name << " waiting ");
                // Target and actual speed both go to 0, so the ship stops at once and does not
                // slow down over some distance.
                _tgtSpeed = _speed = 0;
                _waiting = true;
                _waitCount += _dtCount;
                _leadAngle = 0;
                // Cleared here because followPlan returns early on false and does not reach its
                // own reset; otherwise the same time would be counted again.
                _dtCount = 0;
                return false;
            }
            KS_LOG(KS_AI, KS_DEBUG, "AIShip: " << _name << " wait done: getting new waypoints ");
            _waiting = false;
            _waitCount = 0;
            _fp->incrementWaypoint(false);
            continue;
        }
        if (name == "WAITUNTIL") {
            const double until = avParseTimeOfDay(next->getTime());
            _untilTime = next->getTime();
            writeText("waypoint/wait-until-time", _untilTime);
            if (until > now) {
                KS_LOG(KS_AI, KS_INFO, "AIShip: " << _name << " " << _currName << " waiting until: " << _untilTime
                                                  << " " << until << " now " << now);
                _tgtSpeed = _speed = 0;
                _leadAngle = 0;
                _waiting = true;
                return false;
            }
            KS_LOG(KS_AI, KS_INFO, "AIShip: " << _name << " wait until done: getting new waypoints ");
            // An empty text tells readers of the property that no such wait is pending.
            _untilTime.clear();
            writeText("waypoint/wait-until-time", _untilTime);
            _waiting = false;
            _fp->incrementWaypoint(false);
            continue;
        }
        KS_LOG(KS_AI, KS_DEBUG, "AIShip: " << _name << " getting new waypoints ");
        _fp->incrementWaypoint(false);
        // _curr is still the last real waypoint, so the new leg starts there even when commands
        // stood in between.
        beginLeg(_curr, _fp->getCurrentWaypoint());
        return true;
    }
}

// Repeat takes precedence over restart when both are set.
void AVAIShip::endOfPlan()
{
    if (_repeat) {
        KS_LOG(KS_AI, KS_INFO, "AIShip: " << _name << " Flightplan repeating ");
        _fp->restart();
        while (_fp->getCurrentWaypoint() && isCommand(_fp->getCurrentWaypoint()->getName()))
            _fp->incrementWaypoint(false);
        // The ship sails back to the first real waypoint from where it is.
        beginLeg(_curr, _fp->getCurrentWaypoint());
        return;
    }
    if (_restart) {
        KS_LOG(KS_AI, KS_INFO, "AIShip: " << _name << " Flightplan restarting ");
        _missedCount = 0;
        // Unlike a repeat, this sets the ship's position anew: at the first waypoint, or where the
        // start time puts it.
        _started = startPlan();
        return;
    }
    KS_LOG(KS_AI, KS_ALERT, "AIShip: " << _name << " Flightplan dying ");
    markForRemoval(true);
    _dtCount = 0;
}

// Called with the plan already moved to the new end. A null end leaves _curr null, and followPlan
// then does nothing.
void AVAIShip::beginLeg(AVAIWaypoint* from, AVAIWaypoint* to)
{
    _prev = from;
    _curr = to;
    _waiting = false;
    publishWaypointNames();
    _newWaypoint = true;
    _missedCount = 0;
    _rangeRate = 0;
    _leadAngle = 0;
    if (!_curr)
        return;
    _wpRange = _oldRange = rangeTo(getLatitude(), getLongitude(), _curr->getLatitude(), _curr->getLongitude());
    // Must come before the altitudes are read below, since it may change the waypoint's altitude.
    applyWaypointElevation();
    // A leg is sailed at the speed of its first waypoint. This also sets a ship moving again after
    // a wait; ground vehicles keep their own target speed.
    if (!isa(otGroundVehicle) && _prev)
        _tgtSpeed = _prev->getSpeed();
    _altCurr = _curr->getAltitude() * kFtToM;
    _altPrev = _prev ? _prev->getAltitude() * kFtToM : 0;
}

void AVAIShip::applyWaypointElevation()
{
    if (!_curr || _curr->getName() == "END" || isCommand(_curr->getName()))
        return;
    if (!_curr->getOnGround())
        return;
    // One unit throughout: the terrain's metres become the waypoint's feet.
    double elevationM = 0;
    // Without a terrain answer the waypoint is put at elevation 0.
    if (!queryGroundElevation(_curr->getLatitude(), _curr->getLongitude(), 3000, elevationM))
        elevationM = 0;
    // 30.48 m become 100 ft.
    _curr->setAltitude(elevationM / kFtToM);
}

void AVAIShip::updateCrossTrack(double bearing)
{
    // The leg's course changes with the leg (or going astern), not with the ship.
    const bool astern = _tgtSpeed < 0;
    // The cached course is kept until an end of the leg changes or the sign of the target speed
    // flips, which saves solving the geodesic on each run.
    if (_legFrom != _prev || _legTo != _curr || _legAstern != astern) {
        _legFrom = _prev;
        _legTo = _curr;
        _legAstern = astern;
        _legCourse = courseTo(_prev->getLatitude(), _prev->getLongitude(), _curr->getLatitude(), _curr->getLongitude());
    }
    const double leg = _legCourse;
    if (!isFiniteValue(leg) || !isFiniteValue(bearing))
        return;
    // Signed distance from the track in nautical miles, positive to its right when going ahead.
    // With a leg course of 90, a bearing of 80 and a range of 1 nm, x is sin 10 = 0.174 nm, or
    // about 1055 ft.
    const double x = std::sin((leg - bearing) * kSingleDegToRad) * _wpRange;
    double lead = _wpRange > 0 ? std::atan2(x, _wpRange * _leadAngleProportion) * kSingleRadToDeg : 0;
    _xTrackError = x * kNmToFt;
    // Weakens the correction with speed: 0.955 at 10 kt, and above about 222 kt the factor turns
    // negative.
    const double f = 1 - _speed * 0.0045;
    lead = f * _leadAngleGain * lead;
    // std::clamp needs a lower bound not above the upper one, so the limit must not be negative
    // even when f is.
    const double limit = std::fabs(f * _leadAngleLimit);
    // Continuing the example with the default constants at 10 kt: atan2(0.174, 0.75) is 13.0
    // degrees, times 0.955 and 1.5 gives 18.7, and the limit of 0.955 * 15 cuts it to 14.3.
    // steerTo then aims at 80 - 14.3 = 65.7, back toward the track.
    _leadAngle = std::clamp(lead, -limit, limit);
}
