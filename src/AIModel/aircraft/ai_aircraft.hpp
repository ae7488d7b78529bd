#pragma once
// An AI aircraft: flies at its speed along its heading, and with a flight plan from waypoint
// to waypoint toward each waypoint's course, altitude and speed, starting again after "END"
// when the plan repeats. Its motion follows its type's performance record: the bank follows
// the heading error within the bank limit at the roll rate and turns the aircraft at the
// rate the bank gives at its speed; the vertical speed follows the altitude error within
// the climb and descent rates; speed changes within the acceleration and deceleration. A
// TCAS resolution advisory in its subtree overrides the vertical speed. Its wake is built
// from the record's span, chord and weight.
//
// Units: degrees, knots, feet, feet per second (vertical speed).
//
// Threads: main thread only.

#include "src/AIModel/base/ai_base.hpp"

class AVAIWaypoint;
class PerformanceRecord;

/// The numbers of an aircraft type its wake is built from.
struct AVAIPerformance {
    double wingSpanFt = 0;
    double wingChordFt = 0;
    double weightLbs = 0;
};

class AVAIAircraft : public AVAIBase
{
public:
    AVAIAircraft();

    void readFromScenario(const KSPropertyNode* entry) override;
    void update(double dt) override;
    void bind() override;
    const char* getTypeString() const override { return "aircraft"; }
    double getDefaultModelRadius() override { return 40; }

    double getVerticalSpeedFPS() const { return _vs; }
    void setVerticalSpeedFPS(double fps) { _vs = fps; }
    const AVAIPerformance& getPerformance() const { return _performance; }
    void setPerformance(const AVAIPerformance& p) { _performance = p; }
    /// Takes the record's limits and wake figures; null takes the default record of the
    /// database, or the built-in defaults without one.
    void setPerformance(const PerformanceRecord* record);
    /// The record of the type and class from the "aircraft-performance-db" subsystem.
    void setPerformance(const std::string& acType, const std::string& perfClass);
    const PerformanceRecord& getPerformanceRecord() const { return *_perf; }

    double getTargetRoll() const { return _tgtRoll; }
    double getTargetVerticalSpeedFpm() const { return _tgtVs; }
    void setHeadingLock(bool on) { _headingLock = on; }
    void setAltitudeLock(bool on) { _altLock = on; }
    void setTargetAltitude(double ft) { _tgtAltitude = ft; }
    void setTargetHeading(double deg) { _tgtHeading = deg; }
    void setTargetSpeed(double kt) { _tgtSpeed = kt; }
    /// Feet per minute needed to change height by `heightFt` over `distanceM` at `speedKt`.
    static double verticalSpeedToReach(double heightFt, double distanceM, double speedKt);
    /// The bank, climb and pitch targets from the heading, altitude and speed targets.
    void updateDerivedTargets(double dt);
    /// Moves the aircraft and its attitude toward the targets for `dt` seconds.
    void integrateState(double dt);
    int getSpinCounter() const { return _spinCounter; }
    /// Holds a taxiing aircraft on its ground reference (target altitude + ground offset):
    /// a jump of more than 1000 ft is taken at once, a smaller difference closes by a tenth
    /// per step.
    void followGround();
    bool isStationary() const;
    void setGroundOffset(double ft) { _groundOffset = ft; }
    double getSteeringRate() const { return _steerRate; }  // degrees per second, on the ground
    void setNoRoll(bool on) { _noRoll = on; }
    bool onGround() const { return _onGround; }
    void setOnGround(bool on) { _onGround = on; }
    AVAIFlightPlan* GetFlightPlan() const { return getFlightPlan(); }
    /// Waypoints passed since the start, counting each pass of a repeating plan.
    int getWaypointsPassed() const { return _passed; }

private:
    /// Takes the current waypoint's course, altitude and speed as targets; moves on to the
    /// next one once it is within the turn's lead.
    void followPlan();
    void updateBankTarget();
    void updateClimbTarget();
    void applyTcasAdvice();
    void updateHeading(double dt);

    const PerformanceRecord* _perf;
    AVAIPerformance _performance;
    int _passed = 0;
    bool _onGround = false;
    bool _headingLock = true, _altLock = true;
    double _tgtVs = 0;  // ft/min
    double _speedFraction = 1;
    double _steerRate = 0, _prevHeadingError = 0;  // on the ground
    double _groundOffset = 0;                       // ft above the ground reference
    int _spinCounter = 0;
    KSPropertyNode_ptr _tcasThreat, _tcasSense;
};
