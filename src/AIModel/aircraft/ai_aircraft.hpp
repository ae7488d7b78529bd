#pragma once
// An AI aircraft: flies at its speed along its heading, and with a flight plan from waypoint
// to waypoint toward each waypoint's course, altitude and speed, starting again after "END"
// when the plan repeats. A scheduled aircraft (one with an AVAIScheduleInterface) has its plan made a
// leg at a time: the next leg when the last waypoint of the current one becomes current (or
// at the begin of descent), the next flight of its schedule after the parking leg; it is
// removed when a leg cannot be made, the schedule has no airports or no next flight, or it is
// over 200 nm from the user's aircraft. Without a valid plan it follows the "controls/flight"
// properties of its subtree. Its motion follows its type's performance record: the bank follows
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

#include <functional>
#include <string>

class AVAIController;
class AVAIScheduleInterface;
struct AVATCInstruction;
struct AVAILegRequest;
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
    /// A scenario aircraft, or one `schedule` flies (not owned; it must outlive the aircraft).
    explicit AVAIAircraft(AVAIScheduleInterface* schedule = nullptr);
    /// Signs off from its controller.
    ~AVAIAircraft() override;

    void readFromScenario(const KSPropertyNode* entry) override;
    void update(double dt) override;
    void bind() override;
    void unbind() override;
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
    double getTargetHeading() const { return _tgtHeading; }
    double getTargetSpeed() const { return _tgtSpeed; }
    bool getHeadingLock() const { return _headingLock; }
    double getTargetVerticalSpeedFpm() const { return _tgtVs; }
    void setHeadingLock(bool on) { _headingLock = on; }
    void setAltitudeLock(bool on) { _altLock = on; }
    void setTargetAltitude(double ft) { _tgtAltitude = ft; }
    void setTargetHeading(double deg) { _tgtHeading = deg; }
    void setTargetSpeed(double kt);
    /// Feet per minute needed to change height by `heightFt` over `distanceM` at `speedKt`.
    static double verticalSpeedToReach(double heightFt, double distanceM, double speedKt);
    /// The bank, climb and pitch targets from the heading, altitude and speed targets.
    void updateDerivedTargets(double dt);
    /// Moves the aircraft and its attitude toward the targets for `dt` seconds.
    void integrateState(double dt);
    int getSpinCounter() const { return _spinCounter; }
    /// Asks the scenery for the ground below a taxiing aircraft every 3 to 12 seconds while
    /// it moves (once more when it stops), when it is visible and within the visibility of
    /// the viewer; the answer becomes the target altitude.
    void refreshGroundElevation(double dt);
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

    // Scheduled traffic.
    AVAIScheduleInterface* getSchedule() const { return _schedule; }
    /// The schedule the aircraft flies (not owned; null: none). The ATC manager gives the
    /// user's aircraft one.
    void setSchedule(AVAIScheduleInterface* schedule) { _schedule = schedule; }
    const std::string& getAcType() const { return _acType; }
    void setAcType(const std::string& type) { _acType = type; }
    const std::string& getAirline() const { return _airline; }
    void setAirline(const std::string& airline) { _airline = airline; }
    const char* getTransponderCode() const { return _transponderCode.c_str(); }
    void setTransponderCode(const std::string& code) { _transponderCode = code; }
    /// Makes the plan of a schedule's first flight, starting with `leg` (0: chosen by time, as
    /// below); false (the aircraft marked for removal) when that leg cannot be made.
    bool startSchedule(int leg);
    /// The same with the leg chosen by the time since the flight's departure: the push-back
    /// up to a minute after it, the taxi-out up to 25 minutes, then the climb, and the cruise
    /// from 2000 s on.
    bool startSchedule();
    /// The simulated time (seconds since the epoch) plans are timed by; tests drive their own.
    void setClock(std::function<double()> now) { _clock = std::move(now); }
    double now() const;
    /// Whether the user's aircraft is within 200 nm (always without a manager).
    bool withinTrafficRange() const;
    /// Whether the current waypoint is "BOD" and the descent must begin; `distanceM` is the
    /// distance the descent needs. True (distance 0) without a current waypoint.
    bool reachedEndOfCruise(double& distanceM) const;
    /// Appends the plan's next leg (the next flight's push-back after leg 9); false when the
    /// schedule has no further flight or the leg could not be made.
    bool generateNextLeg(double requiredDistM);
    /// Puts the aircraft on the plan's start after a descent moved it.
    void placeAtPlanStart();
    int getTakeOffStatus() const { return _takeOffStatus; }
    /// Stores the status; the first change of a scheduled aircraft also announces it to the
    /// departure airport's tower, which then hears from it each frame.
    void setTakeOffStatus(int status);
    /// Drops the links to the controllers without signing off (a controller going away).
    void clearATCController();
    /// Comes under the controller of the plan's leg (signing off from the previous one) and
    /// announces its position there. Throws ks_exception "bad AI flight plan" without a
    /// current waypoint.
    void reportToController();
    AVAIController* getController() const { return _controller; }
    bool getHoldPosition() const { return _holdPosition; }
    bool getNeedsTaxiClearance() const { return _needsTaxiClearance; }
    void setTaxiClearanceRequest(bool on) { _needsTaxiClearance = on; }
    /// The plan's parking while it has not left it (legs 1 and 2); empty otherwise.
    std::string getParkingName() const;
    /// Seconds the aircraft is late (negative: early) for its arrival time when it flies
    /// on to the waypoint whose name holds `waypointName`.
    int secondsBehindSchedule(const std::string& waypointName);
    double getSpeedFraction() const { return _speedFraction; }

private:
    /// One step of the plan logic and the motion.
    void run(double dt);
    /// The plan's or the subtree's targets; false when the aircraft went out of sight.
    bool updateTargets(double dt, bool& planActive);
    void followFlightPlan(double dt, double now);
    void startFlightPlan();
    bool passedLeadPoint(const AVAIWaypoint& curr, AVAIWaypoint* prev);
    void steerTowards(const AVAIWaypoint& wpt);
    bool handleLegTransitions(const AVAIWaypoint& prev, double now);
    AVAILegRequest legRequest(bool firstFlight, double requiredDistM) const;
    /// Gives the plan the idents of the schedule's current flight's airports.
    void notePlanAirports(AVAIFlightPlan& plan) const;
    void exchangeWithControllers(double dt);
    void applyInstruction(const AVATCInstruction& instruction);
    void announceTo(AVAIController* controller);
    /// Crossing-altitude targets toward `curr`.
    void targetCrossing(const AVAIWaypoint& curr);
    void updateBankTarget();
    void updateClimbTarget();
    void applyTcasAdvice();
    void updateHeading(double dt);

    const PerformanceRecord* _perf;
    AVAIPerformance _performance;
    AVAIScheduleInterface* _schedule = nullptr;
    std::function<double()> _clock;
    std::string _acType, _airline, _transponderCode;
    int _passed = 0;
    bool _planStarted = false;
    double _planTimer = 0;
    double _minBearing = 360, _lastDistance = 0, _prevSpeed = 0;
    double _groundTgtSpeed = 0;
    bool _usePerfVs = true;
    bool _holdPosition = false, _needsTaxiClearance = false, _needsGroundElevation = true;
    int _takeOffStatus = 0;
    AVAIController *_controller = nullptr, *_prevController = nullptr, *_towerController = nullptr;
    double _groundElevationTimer = 0;
    long _timeElapsed = 0;
    int _arrivalTimeSec = 0;
    double _trackCache = 0;
    std::string _trackCacheWaypoint = "-", _trackCacheName;
    bool _onGround = false;
    bool _headingLock = true, _altLock = true;
    double _tgtVs = 0;  // ft/min
    double _speedFraction = 1;
    double _steerRate = 0, _prevHeadingError = 0;  // on the ground
    double _groundOffset = 0;                       // ft above the ground reference
    int _spinCounter = 0;
    KSPropertyNode_ptr _tcasThreat, _tcasSense;
};
