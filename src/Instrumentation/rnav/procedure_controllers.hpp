#pragma once
// The controllers of the procedure legs that end at no fixed point: a holding pattern at a
// fix (HoldCtl), a course flown until a radial is intercepted (InterceptCtl) or a DME
// distance reached (DMEInterceptCtl), and a heading flown until an altitude (ConstHdgToAltCtl).
// The factory of WayptController makes them for the kinds "hold", "radialIntercept",
// "dmeIntercept" and "hdgToAlt".
//
// The hold flies the leg to the fix through a leg controller, chooses its entry there (direct,
// parallel or teardrop by the sector lines at -120° and +70° of the inbound course for a
// right-hand hold, mirrored for a left-hand one), then flies the racetrack: a turn at the fix
// onto the outbound course, the outbound leg (its time at the ground speed, or its distance),
// a turn onto the inbound course and the inbound leg to the fix. Its hold count falls by one at
// each arrival at the fix and the hold exits there when it reaches 0; a count of 0 at the
// arrival from the leg passes the fix at once ("hold-exiting"); a negative count holds until
// exitHold. A straight segment ends within 0.2 nm of its end or once its end lies behind.
//
// Threads: the host's thread.

#include "src/Instrumentation/rnav/waypt_controller.hpp"

namespace aerovane {

class HoldCtl : public WayptController
{
public:
    enum State : int {
        HOLD_INIT = 0, LEG_TO_HOLD = 1, ENTRY_DIRECT = 2, ENTRY_PARALLEL = 3, ENTRY_PARALLEL_OUTBOUND = 4,
        ENTRY_PARALLEL_INBOUND = 5, ENTRY_TEARDROP = 6, HOLD_OUTBOUND = 7, HOLD_INBOUND = 8, HOLD_EXITING = 9
    };

    HoldCtl(RNAV& host, const RNAVWayptRef& waypoint);
    /// False (logged) for a leg of no length, time or distance.
    bool init() override;
    void update(double dt) override;
    double distanceToWayptM() const override { return -1.0; }
    double courseErrorNm() const override;
    double courseDeviationDeg() const override;
    KSGeod position() const override { return _waypoint->position(); }
    /// The state's text; "unknown" for a state outside the table.
    std::string statusText() const override;

    void setHoldCount(int count) { _holdCount = count; }
    /// Ends the hold the next time the fix is reached.
    void exitHold() { _holdCount = 0; }

    int state() const { return _state; }
    double holdCount() const { return _holdCount; }
    bool inTurn() const { return _inTurn; }
    double legLengthNm() const;
    KSGeod outboundTurnCentre() const;
    KSGeod inboundTurnCentre() const;
    KSGeod outboundEndPoint() const;
    /// The entry for the aircraft's present course to the fix (2 direct, 3 parallel, 6 teardrop).
    State computeEntry() const;
    static const char* stateText(int state);

private:
    bool turnsLeft() const;
    double holdingSide() const;
    KSGeod backPoint() const;
    void checkHoldEntry(double d);
    void checkFixReached(double d);
    void startTurn(State state, const KSGeod& centre, double exitCourse);
    void startOutboundTurn();
    void startInboundTurn();
    void startParallelTurn();
    void exitTurn();
    bool segmentEnded(double d) const;

    int _state = HOLD_INIT;
    double _inboundCourse = 0;
    double _legTime = 60.0, _legDistance = 0;
    double _holdCount = 0;
    bool _turnsLeft = false;
    bool _inTurn = false;
    KSGeod _turnCentre;
    double _turnExitCourse = 0, _turnRadius = 0;
    KSGeod _segmentTarget;
};

class InterceptCtl : public WayptController
{
public:
    /// Throws ks_exception for a waypoint that is not a radial intercept.
    InterceptCtl(RNAV& host, const RNAVWayptRef& waypoint);
    bool init() override;
    void update(double dt) override;
    double distanceToWayptM() const override { return hasGuidance() ? _distanceToIntercept : kNoGuidance; }
    double courseErrorNm() const override { return _inTurn ? _turnCrossTrack : 0.0; }
    double courseDeviationDeg() const override { return courseErrorNm() * 10; }
    KSGeod position() const override { return _interceptPoint; }

    double trueRadialDeg() const { return _trueRadial; }
    bool inTurn() const { return _inTurn; }

private:
    void computeFlyByTurn();
    void updateInTurn();

    double _trueRadial = 0;
    KSGeod _interceptPoint;
    bool _canFlyBy = false, _turnComputed = false, _flewBy = false;
    double _distanceToIntercept = 0;
    KSGeod _turnCentre;
    double _turnAngle = 0, _turnRadius = 0;
    bool _inTurn = false;
    double _turnCrossTrack = 0;
};

class DMEInterceptCtl : public WayptController
{
public:
    /// Throws ks_exception for a waypoint that is not a DME intercept.
    DMEInterceptCtl(RNAV& host, const RNAVWayptRef& waypoint);
    bool init() override;
    void update(double dt) override;
    double distanceToWayptM() const override;
    /// Where the course reaches the DME distance; the aircraft's position when it never does
    /// (logged).
    KSGeod position() const override;

    double dmeDistanceNm() const { return _dme; }

private:
    double _dme = 0;
};

class ConstHdgToAltCtl : public WayptController
{
public:
    /// Throws ks_exception for a waypoint that is not a heading-to-altitude leg or has no
    /// altitude restriction.
    ConstHdgToAltCtl(RNAV& host, const RNAVWayptRef& waypoint);
    bool init() override;
    void update(double dt) override;
    /// At the filtered vertical speed; -1 while level or moving away from the altitude.
    double timeToWaypt() const override;
    double distanceToWayptM() const override;
    KSGeod position() const override;

private:
    double _lastVerticalSpeed = 0, _filteredVerticalSpeed = 0;
};

} // namespace aerovane
