#pragma once
// A surface vessel under program control, and the base of the carrier, the escort and the
// ground vehicle. It moves by the vessels' kinematic law (AVShipMotion: speed toward its
// target, a rate-limited rudder commanded by the heading lock, a turn radius by speed and
// rudder) and, with a flight plan, sails it waypoint by waypoint. Four waypoint names are
// commands: "WAIT" holds the ship at the waypoint before it for the waypoint's "time-sec",
// "WAITUNTIL" holds it until the waypoint's H:MM:SS "time" of day, "TUNNEL" flips the tunnel
// flag ground vehicles read, and "END" ends the plan (start again with "repeat", start over
// with "restart", else the ship removes itself). Command waypoints are never sailed to: the
// leg after them starts at the last real waypoint, at that waypoint's speed.
//
// A plan with a start "time" that has passed is caught up at start: the ship is put where
// sailing the legs at their speeds since then, and the waits on the way, have taken it. A
// leg that starts at speed 0 ends the catch-up at its first waypoint.
//
// Units: knots, feet, degrees true; ranges in nautical miles. The time of day is UTC seconds
// of the day from the simulated clock, or from the clock a test installs.
//
// Threads: main thread only.

#include "src/AIModel/base/ai_base.hpp"
#include "src/AIModel/ships/ship_motion.hpp"

#include <functional>
#include <random>
#include <string>

class AVAIWaypoint;

class AVAIShip : public AVAIBase
{
public:
    explicit AVAIShip(int kind = otShip, bool groundContact = false);

    void readFromScenario(const KSPropertyNode* entry) override;
    /// Reinit (which starts the plan), then the base's model load.
    bool init(SearchOrder order) override;
    void reinit() override;
    void update(double dt) override;
    void bind() override;
    double getDefaultModelRadius() override { return 200; }
    const char* getTypeString() const override { return "ship"; }

    // Steering, for the kinds built on the ship.
    /// Target heading = course - lead angle + heading offset; the heading lock on.
    void steerTo(double courseDeg);
    void setTargetSpeed(double kt) { _tgtSpeed = kt; }
    void setTargetAltitude(double ft) { setAltitude(ft); }
    void setTargetPitch(double deg) { _tgtPitch = deg; }
    void setTargetHeading(double deg) { _tgtHeading = deg; }
    void setHeadingLock(bool on) { _motion.headingLock = on; }
    void setRudder(float deg) { _motion.rudderDeg = deg; }
    void setTurnRadius(double ft) { _motion.turnRadiusFt = ft; }
    void setSpeedLimit(double kt) { _motion.speedLimitKt = kt; }
    void setRepeat(bool on) { _repeat = on; }
    void setRestart(bool on) { _restart = on; }
    void setStartTime(const std::string& hhmmss) { _startTime = hhmmss; }

    /// Initial WGS84 course (degrees) from the first point to the second, or the course back
    /// from the second to the first when going astern.
    double courseTo(double lat1, double lon1, double lat2, double lon2) const;
    /// WGS84 distance in nautical miles.
    static double rangeTo(double lat1, double lon1, double lat2, double lon2);
    /// UTC seconds of the simulated day.
    double secondsOfDay() const;
    /// Installs the clock `secondsOfDay` reads (tests drive their own).
    void setClock(std::function<double()> secondsOfDay) { _clock = std::move(secondsOfDay); }

    // The plan.
    /// Starts waypoint following from the plan's first leg (or where the start time puts
    /// the ship); false when following cannot begin.
    bool startPlan();
    /// Places the ship where sailing the plan from `start` until `now` (seconds of the day)
    /// takes it; false when the plan ends on the way without repeat (the ship is marked).
    bool catchUpPlan(double start, double now);
    void followPlan(double dt);
    void publishWaypointNames();
    /// One step of the motion law (after the plan's step when following).
    void runMotion(double dt);
    /// One step of at most 0.1 s of the object's own laws; the update takes a long frame
    /// in several.
    virtual void advance(double dt);

    // State, for the kinds built on the ship and for checks.
    const AVShipMotion& motion() const { return _motion; }
    float getRudder() const { return _motion.rudderDeg; }
    bool getHeadingLock() const { return _motion.headingLock; }
    double getTargetHeading() const { return _tgtHeading; }
    double getTargetSpeed() const { return _tgtSpeed; }
    bool isStarted() const { return _started; }
    bool isWaiting() const { return _waiting; }
    bool inTunnel() const { return _tunnel; }
    double getWaitCount() const { return _waitCount; }
    double getWaypointRangeNm() const { return _wpRange; }
    double getLeadAngle() const { return _leadAngle; }
    double getCrossTrackErrorFt() const { return _xTrackError; }
    const AVAIWaypoint* previousWaypoint() const { return _prev; }
    const AVAIWaypoint* currentWaypoint() const { return _curr; }

protected:
    /// Sets the current waypoint's altitude: the terrain's under an on-ground waypoint.
    virtual void applyWaypointElevation();
    /// Whether the object stops at its plan's waits itself (a towed car's parent decides).
    virtual bool holdsAtWaits() const { return true; }
    /// Cross-track error and lead angle for the bearing from the ship to its waypoint.
    void updateCrossTrack(double bearingDeg);
    /// Whether `name` is one of the command waypoints sailed past rather than to.
    static bool isCommand(const std::string& name);
    /// The waypoint after the plan's current position, or null.
    AVAIWaypoint* planNext() const;

    AVShipMotion _motion;
    double _headingOffset = 0, _leadAngle = 0;
    double _leadAngleGain = 1.5, _leadAngleLimit = 15, _leadAngleProportion = 0.75;
    double _xTrackError = 0;
    double _wpRange = 0, _oldRange = 0, _rangeRate = 0, _course = 0;
    double _missedRange = 0, _missedTime = 30, _missedCount = 0, _waitCount = 0;
    double _dtCount = 0, _nextRun = 0, _startSec = 0, _dayLength = 86400;
    double _altCurr = 0, _altPrev = 0;
    double _storedRollFactor = 1;
    AVAIWaypoint* _prev = nullptr;
    AVAIWaypoint* _curr = nullptr;
    std::string _prevName, _currName, _nextName, _subPath, _startTime, _untilTime;
    bool _waiting = false, _newWaypoint = true, _tunnel = false, _initialTunnel = false;
    bool _restart = false, _repeat = false, _started = false, _missed = false, _serviceable = false;
    bool _namesPublished = false;
    const AVAIWaypoint* _legFrom = nullptr;
    const AVAIWaypoint* _legTo = nullptr;
    bool _legAstern = false;
    double _legCourse = 0;

private:
    /// The step that follows reaching the current waypoint: the commands after it, then the
    /// next leg. False while the ship holds there.
    bool passWaypoint(double now);
    /// Makes `next` the leg's end and resets the per-leg values.
    void beginLeg(AVAIWaypoint* from, AVAIWaypoint* to);
    void endOfPlan();
    void writeText(const char* path, const std::string& value);

    std::function<double()> _clock;
    std::minstd_rand _random{20260101};
};
