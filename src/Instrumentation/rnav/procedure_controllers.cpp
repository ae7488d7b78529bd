/*
 * Flies four kinds of procedure leg: a holding pattern, a course to a radial, a course to a DME
 * distance, and a heading to an altitude. init() checks the waypoint's data and sets the starting
 * track, and returns false when the leg cannot be flown, so it has to succeed before update() is
 * called. update() then works from the aircraft's present position, reports guidance or its loss,
 * and calls setDone() when the leg's end condition is met. The hold is a state machine that
 * alternates straight segments with turns; the other three steer one track until their condition
 * is met.
 */
#include "src/Instrumentation/rnav/procedure_controllers.hpp"

#include "src/Main/whitelist.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <cmath>

namespace aerovane {

namespace {

constexpr double kSegmentEndNm = 0.2;
constexpr double kTurnExitDeg = 0.5;

// NaN stands for a failed solution here and in courseTo(), so callers must test with isfinite or
// write comparisons that fail on NaN.
double distanceNm(const KSGeod& a, const KSGeod& b)
{
    double course = 0, distance = 0;
    return courseAndDistance(a, b, course, distance) ? distance * kMetresToNm : NAN;
}

double courseTo(const KSGeod& a, const KSGeod& b)
{
    double course = 0, distance = 0;
    return courseAndDistance(a, b, course, distance) ? course : NAN;
}

} // namespace

// ---- Hold ------------------------------------------------------------------------------------

HoldCtl::HoldCtl(RNAV& host, const RNAVWayptRef& waypoint) : WayptController(host, waypoint)
{
    // A waypoint of another type leaves the members at their class defaults, where the other
    // constructors here throw.
    if (!waypoint || waypoint->type() != "hold")
        return;
    _inboundCourse = waypoint->inboundRadialDeg;
    if (waypoint->isDistance) {
        _legDistance = waypoint->timeOrDistance;
        _legTime = 0;  // the distance decides whatever the ground speed
    } else {
        _legTime = waypoint->timeOrDistance;
    }
    _turnsLeft = !waypoint->rightHanded;
}

bool HoldCtl::init()
{
    // One usable leg measure is enough. Zero, negative, infinite and NaN values all count as
    // missing.
    const bool timed = _legTime > 0 && std::isfinite(_legTime);
    const bool measured = _legDistance > 0 && std::isfinite(_legDistance);
    if ((!timed && !measured) || !std::isfinite(_inboundCourse) || !_waypoint->position().isValid()) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "hold at " << _waypoint->ident() << ": no leg time or distance, or no fix; not flown");
        noGuidance("the hold has no leg");
        return false;
    }
    // update() measures its distance to this target from the first call, so it is set along with
    // the state. The sub-controller steers to the fix until checkHoldEntry() takes over.
    _segmentTarget = _waypoint->position();
    _state = LEG_TO_HOLD;
    replaceSubController(std::make_unique<LegWayptCtl>(_host, _waypoint));
    return true;
}

const char* HoldCtl::stateText(int state)
{
    switch (state) {
    case HOLD_INIT:
        return "hold-init";
    case LEG_TO_HOLD:
        return "leg-to-hold";
    case ENTRY_DIRECT:
        return "entry-direct";
    case ENTRY_PARALLEL:
    case ENTRY_PARALLEL_OUTBOUND:
    case ENTRY_PARALLEL_INBOUND:
        return "entry-parallel";
    case ENTRY_TEARDROP:
        return "entry-teardrop";
    case HOLD_OUTBOUND:
        return "hold-outbound";
    case HOLD_INBOUND:
        return "hold-inbound";
    case HOLD_EXITING:
        return "hold-exiting";
    default:
        return "unknown";
    }
}

std::string HoldCtl::statusText() const { return stateText(_state); }

// The parallel entry's return turn goes against the pattern's own direction. In a right-hand hold
// the aircraft flies outbound along the inbound leg's line, so it has to turn left to reach the
// holding side.
bool HoldCtl::turnsLeft() const { return _state == ENTRY_PARALLEL_INBOUND ? !_turnsLeft : _turnsLeft; }

// The result is not wrapped: an inbound course of 30 with left turns gives -60.
double HoldCtl::holdingSide() const { return _turnsLeft ? _inboundCourse - 90 : _inboundCourse + 90; }

// A leg time wins over a distance and is converted at the present ground speed: 60 seconds at 180
// kt is 3 nm. The points built on this length therefore shift with speed until they are stored as
// a target or turn centre.
double HoldCtl::legLengthNm() const
{
    return _legTime > 0 ? _legTime * _host.groundSpeedKts() / 3600 : _legDistance;
}

KSGeod HoldCtl::backPoint() const
{
    // The negative distance runs backward along the inbound course, to the point where the inbound
    // leg begins.
    return KSGeodesy::direct(_waypoint->position(), _inboundCourse, -legLengthNm() * 1852);
}

KSGeod HoldCtl::outboundTurnCentre() const
{
    // One radius abeam the fix, so the circle touches the inbound leg's line at the fix.
    // inboundTurnCentre() does the same at the back point.
    return KSGeodesy::direct(_waypoint->position(), holdingSide(), _host.currentTurnRadiusNm() * 1852);
}

KSGeod HoldCtl::inboundTurnCentre() const
{
    return KSGeodesy::direct(backPoint(), holdingSide(), _host.currentTurnRadiusNm() * 1852);
}

KSGeod HoldCtl::outboundEndPoint() const
{
    // The outbound leg runs parallel to the inbound one, a turn diameter away. With a 3 nm leg and
    // a 1 nm radius, its end lies 3 nm back from the fix and 2 nm to the holding side.
    return KSGeodesy::direct(backPoint(), holdingSide(), 2 * _host.currentTurnRadiusNm() * 1852);
}

HoldCtl::State HoldCtl::computeEntry() const
{
    const double c = courseTo(_host.aircraftPosition(), _waypoint->position());
    double a = _inboundCourse - c;
    // Brings the difference into [-180, 180). With an inbound course of 90 and a course to the fix
    // of 300, -210 becomes 150, a parallel entry in a right-hand hold.
    a = a - std::floor((a + 180) / 360) * 360;
    // The negated test also catches NaN, so a course that could not be solved is treated as -180.
    if (!(a >= -180 && a < 180))
        a = -180;
    // The geodesic round trip leaves a course a hair off a sector line: a course on the line
    // falls on the side the lines give it.
    a = std::round(a * 1e6) / 1e6;
    // Both ends of the direct sector are excluded: in a right-hand hold, 70 gives a parallel entry
    // and -120 a teardrop. The left-hand sectors below are the mirror image.
    if (!_turnsLeft) {
        if (a > -120 && a < 70)
            return ENTRY_DIRECT;
        return a > 0 ? ENTRY_PARALLEL : ENTRY_TEARDROP;
    }
    if (a > -70 && a < 120)
        return ENTRY_DIRECT;
    return a < 0 ? ENTRY_PARALLEL : ENTRY_TEARDROP;
}

void HoldCtl::update(double dt)
{
    if (_state == HOLD_INIT)
        return;
    const KSGeod aircraft = _host.aircraftPosition();
    // In LEG_TO_HOLD the target is the fix, so this is also the distance that checkHoldEntry()
    // compares with the turn radius.
    const double d = distanceNm(aircraft, _segmentTarget);
    if (!std::isfinite(d)) {
        noGuidance("the hold's geometry cannot be solved from here");
        return;
    }
    guidance();
    // If the hold is cancelled before entry, checkHoldEntry() leaves the sub-controller in place,
    // and it goes on steering while the state is HOLD_EXITING.
    if (_state == LEG_TO_HOLD || (_state == HOLD_EXITING && subController()))
        subController()->update(dt);

    if (_inTurn) {
        // The track in a turn is the tangent to the circle, 90° off the bearing to its centre. In
        // a right turn with the centre due east at 90, the track is 0. The turn ends by track
        // alone, and the segment checks below wait until it has.
        const double b = courseTo(aircraft, _turnCentre);
        _targetTrack = wrap360(turnsLeft() ? b + 90 : b - 90);
        if (std::fabs(wrap180(_targetTrack - _turnExitCourse)) < kTurnExitDeg)
            exitTurn();
        return;
    }
    switch (_state) {
    case LEG_TO_HOLD:
        checkHoldEntry(d);
        break;
    case ENTRY_PARALLEL_INBOUND:
    case HOLD_INBOUND:
        checkFixReached(d);
        break;
    case ENTRY_TEARDROP:
    case HOLD_OUTBOUND:
        if (segmentEnded(d))
            startInboundTurn();
        break;
    case ENTRY_PARALLEL_OUTBOUND:
        if (segmentEnded(d))
            startParallelTurn();
        break;
    default:
        break;
    }
}

bool HoldCtl::segmentEnded(double d) const
{
    if (d < kSegmentEndNm)
        return true;
    // A segment whose end lies behind the aircraft ended where it came abeam: the track held
    // may pass its end a little wide.
    const double toEnd = courseTo(_host.aircraftPosition(), _segmentTarget);
    // With a held track of 270 and the end bearing 10, the difference is 100°, so the end has been
    // passed. Without this test, an aircraft passing more than 0.2 nm wide would fly on along the
    // segment.
    return std::isfinite(toEnd) && std::fabs(wrap180(toEnd - _targetTrack)) > 90;
}

void HoldCtl::checkHoldEntry(double d)
{
    // Entry starts one turn radius short of the fix, at the present ground speed, which leaves
    // room for the first turn.
    _turnRadius = _host.turnRadiusNm(_host.groundSpeedKts());
    if (d > _turnRadius)
        return;
    // A count of zero at arrival means that no circuit is wanted: the controller finishes without
    // entering the pattern.
    if (_holdCount == 0) {
        setDone();
        _state = HOLD_EXITING;
        return;
    }
    // courseErrorNm() and courseDeviationDeg() defer to a sub-controller while there is one, so it
    // has to go before the hold's own geometry can steer.
    replaceSubController(nullptr);
    const State entry = computeEntry();
    if (entry == ENTRY_DIRECT) {
        _state = ENTRY_DIRECT;
        // This moves the state on to HOLD_OUTBOUND at once, since a direct entry joins the normal
        // circuit at its outbound turn.
        startOutboundTurn();
    } else if (entry == ENTRY_TEARDROP) {
        _state = ENTRY_TEARDROP;
        // The teardrop leaves the fix 30° off the outbound course, toward the holding side:
        // inbound 90 with right turns gives 240 rather than 270. It ends where the outbound leg
        // ends, so the normal inbound turn follows.
        _targetTrack = wrap360(_turnsLeft ? _inboundCourse - 150 : _inboundCourse + 150);
        _segmentTarget = outboundEndPoint();
    } else {
        _state = ENTRY_PARALLEL_OUTBOUND;
        // The parallel entry flies the inbound leg's line in reverse, as far as the back point.
        _targetTrack = wrap360(_inboundCourse + 180);
        _segmentTarget = backPoint();
    }
}

void HoldCtl::checkFixReached(double)
{
    // Once the hold is done, later updates near the fix must not count again or start another
    // turn.
    if (isDone())
        return;
    const double toFix = distanceNm(_host.aircraftPosition(), _waypoint->position());
    if (!(toFix <= kSegmentEndNm) && !segmentEnded(toFix))
        return;
    // Each arrival at the fix counts one circuit off; a negative count holds until exitHold.
    if (_holdCount > 0)
        _holdCount -= 1;
    // With a count of 1 the hold ends at the first arrival, and with 2 one more circuit follows. A
    // count already at zero ends here too.
    if (_holdCount == 0) {
        setDone();
        return;
    }
    startOutboundTurn();
}

void HoldCtl::startTurn(State state, const KSGeod& centre, double exitCourse)
{
    // Centre, radius and exit course stay fixed for the whole turn, so update() and
    // courseErrorNm() work on the same circle even if the ground speed changes. `state` names the
    // segment that follows the turn, and exitTurn() picks the new track by it.
    _inTurn = true;
    _turnRadius = _host.turnRadiusNm(_host.groundSpeedKts());
    _state = state;
    _turnCentre = centre;
    _turnExitCourse = wrap360(exitCourse);
}

void HoldCtl::startOutboundTurn() { startTurn(HOLD_OUTBOUND, outboundTurnCentre(), _inboundCourse + 180); }
void HoldCtl::startInboundTurn() { startTurn(HOLD_INBOUND, inboundTurnCentre(), _inboundCourse); }
void HoldCtl::startParallelTurn()
{
    // The turn goes through 225°, past the inbound course's reciprocal, to cut back toward the fix
    // at 45°. For a right-hand hold inbound on 90, the track runs left from 270 round to 45.
    startTurn(ENTRY_PARALLEL_INBOUND, inboundTurnCentre(), _turnsLeft ? _inboundCourse + 45 : _inboundCourse - 45);
}

void HoldCtl::exitTurn()
{
    _inTurn = false;
    switch (_state) {
    case ENTRY_PARALLEL_INBOUND:
        // The 45° exit course only ends the turn; from there the aircraft flies straight at the
        // fix from wherever it rolled out.
        _targetTrack = courseTo(_host.aircraftPosition(), _waypoint->position());
        _segmentTarget = _waypoint->position();
        break;
    case HOLD_OUTBOUND:
        _targetTrack = wrap360(_inboundCourse + 180);
        // The end point is taken when the turn ends, so a timed leg uses the ground speed at that
        // moment and then stays fixed.
        _segmentTarget = outboundEndPoint();
        break;
    case HOLD_INBOUND:
        _targetTrack = _inboundCourse;
        _segmentTarget = _waypoint->position();
        break;
    default:
        KS_LOG(KS_INSTRUMENTS, KS_DEV_WARN, "HoldCOntroller: bad state at exitTurn:" << _state);
        break;
    }
}

double HoldCtl::courseErrorNm() const
{
    // While a sub-controller flies, the error is measured from its path, not from the hold's.
    if (subController())
        return subController()->courseErrorNm();
    if (!hasGuidance())
        return kNoGuidance;
    const KSGeod aircraft = _host.aircraftPosition();
    if (_inTurn) {
        const double x = distanceNm(_turnCentre, aircraft) - _turnRadius;
        // Positive means left of the path. Being outside the circle is left of it in a right turn
        // but right of it in a left turn, hence the change of sign: 1.2 nm from the centre of a 1
        // nm right turn gives 0.2.
        return turnsLeft() ? -x : x;
    }
    // The angle is positive when the segment's end bears right of the track, which puts the
    // aircraft left of it.
    return crossTrackErrorNm(distanceNm(aircraft, _segmentTarget), courseTo(aircraft, _segmentTarget) - _targetTrack);
}

double HoldCtl::courseDeviationDeg() const
{
    if (subController())
        return subController()->courseDeviationDeg();
    const double x = courseErrorNm();
    // Scales at 10° per nautical mile, so 0.5 nm reads 5°. The no-guidance marker has to pass
    // through unscaled, or callers could not recognise it.
    return x == kNoGuidance ? kNoGuidance : x * 10;
}

// ---- Radial intercept -------------------------------------------------------------------------

InterceptCtl::InterceptCtl(RNAV& host, const RNAVWayptRef& waypoint) : WayptController(host, waypoint)
{
    if (!waypoint || waypoint->type() != "radialIntercept")
        throw ks_exception("invalid waypoint type", "InterceptCtl ctor");
}

bool InterceptCtl::init()
{
    // Adding the variation turns magnetic values into true ones. It is read once, so both stay
    // fixed against later changes of the host's variation.
    _trueRadial = _waypoint->radialDeg + _host.magneticVariationDeg();
    _targetTrack = _waypoint->courseDeg + _host.magneticVariationDeg();
    _canFlyBy = !_waypoint->flag(RNAVWaypt::OVERFLIGHT) && _host.flyByEnabled();
    if (!std::isfinite(_trueRadial) || !std::isfinite(_targetTrack) || !_waypoint->position().isValid()) {
        noGuidance("no radial, course or navaid");
        return false;
    }
    return true;
}

void InterceptCtl::update(double)
{
    const KSGeod aircraft = _host.aircraftPosition();
    if (!aircraft.isValid()) {
        noGuidance("the aircraft's position is not valid");
        return;
    }
    const KSGeoc here = toGeoc(aircraft);
    const KSGeoc navaid = toGeoc(_waypoint->position());
    KSGeoc intersection;
    // The crossing is solved afresh from the present position, so it follows the aircraft as it
    // drifts. If there is none, a second try starts the radial from a point behind the navaid,
    // which admits a crossing a little short of it.
    if (!geocRadialIntersection(here, _targetTrack, navaid, _trueRadial, intersection)) {
        const KSGeoc back = KSGeodesy::advanceDeg(navaid, _trueRadial, -18520);
        if (!geocRadialIntersection(here, _targetTrack, back, _trueRadial, intersection)) {
            KS_LOG(KS_INSTRUMENTS, KS_WARN, "InterceptCtl, bad intersection, skipping waypt");
            setDone();
            return;
        }
    }
    _interceptPoint = toGeod(intersection);
    double course = 0;
    if (!courseAndDistance(aircraft, _interceptPoint, course, _distanceToIntercept)) {
        noGuidance("no course to the intercept point");
        return;
    }
    guidance();
    // The turn is planned once, when the crossing is less than 4 nm (7408 m) away.
    if (!_turnComputed && _distanceToIntercept < 7408)
        computeFlyByTurn();
    if (_flewBy)
        updateInTurn();
    // The leg ends on the bearing from the navaid, not on distance to the crossing. The half
    // degree is about 0.17 nm wide at 20 nm from the navaid.
    const double b = courseTo(_waypoint->position(), aircraft);
    if (std::fabs(wrap180(b - _trueRadial)) < 0.5)
        setDone();
}

void InterceptCtl::computeFlyByTurn()
{
    // Set before the checks, so a turn that is ruled out is not considered again.
    _turnComputed = true;
    if (!_canFlyBy)
        return;
    // The turn leads onto the radial toward the navaid. For radial 90 that course is 270, so from
    // a track of 180 it is a 90° right turn.
    _turnAngle = wrap180(wrap360(_trueRadial + 180) - _targetTrack);
    // The centre's distance from the crossing grows as one over the cosine of half the angle. At
    // 120° it is already two radii.
    if (std::fabs(_turnAngle) > 120)
        return;
    _turnRadius = _host.currentTurnRadiusNm() * 1852;
    _turnCentre = flyByTurnCentre(_interceptPoint, _targetTrack, _turnAngle, _turnRadius);
    // Marks the turn as planned; updateInTurn() still decides when it begins.
    _flewBy = true;
}

void InterceptCtl::updateInTurn()
{
    double b = 0, s = 0;
    if (!courseAndDistance(_host.aircraftPosition(), _turnCentre, b, s))
        return;
    // The turn begins when its centre comes abeam, 90° off the track. After that `_inTurn` skips
    // the test, because the track itself follows the circle.
    if (!_inTurn && std::fabs(wrap180(b - _targetTrack)) < 90)
        return;
    _inTurn = true;
    _targetTrack = wrap360(b - std::copysign(90.0, _turnAngle));
    // Positive outside the circle and negative inside, in either turn direction.
    _turnCrossTrack = (s - _turnRadius) * kMetresToNm;
}

// ---- DME intercept ----------------------------------------------------------------------------

DMEInterceptCtl::DMEInterceptCtl(RNAV& host, const RNAVWayptRef& waypoint) : WayptController(host, waypoint)
{
    if (!waypoint || waypoint->type() != "dmeIntercept")
        throw ks_exception("invalid waypoint type", "DMEInterceptCtl ctor");
}

bool DMEInterceptCtl::init()
{
    _targetTrack = _waypoint->courseDeg + _host.magneticVariationDeg();
    if (!std::isfinite(_targetTrack) || !std::isfinite(_waypoint->dmeDistanceNm) || !_waypoint->position().isValid()) {
        noGuidance("no course, distance or station");
        return false;
    }
    return true;
}

void DMEInterceptCtl::update(double)
{
    _dme = distanceNm(_host.aircraftPosition(), _waypoint->position());
    if (!std::isfinite(_dme)) {
        noGuidance("no distance to the station");
        return;
    }
    guidance();
    // Met from inside or outside the arc: for 10 nm, anywhere between 9.9 and 10.1.
    if (std::fabs(_dme - _waypoint->dmeDistanceNm) < 0.1)
        setDone();
}

double DMEInterceptCtl::distanceToWayptM() const
{
    // This is the gap measured along the line to the station, which is shorter than the way along
    // the track when the track crosses the arc at a slant.
    return hasGuidance() ? std::fabs(_dme - _waypoint->dmeDistanceNm) * 1852 : kNoGuidance;
}

KSGeod DMEInterceptCtl::position() const
{
    const KSGeod aircraft = _host.aircraftPosition();
    if (!aircraft.isValid())
        return aircraft;
    const KSGeoc here = toGeoc(aircraft);
    const KSGeoc station = toGeoc(_waypoint->position());
    // The great circle is defined by two points, so a second one is laid out ahead on the target
    // track. Where that circle meets the DME distance ahead of the aircraft is the reported
    // position; with no such point, the aircraft's own position is returned.
    const KSGeoc ahead = KSGeodesy::advanceDeg(here, _targetTrack, 100000);
    const double t = pointsKnownDistanceFromGC(here, ahead, station, _waypoint->dmeDistanceNm * kNmToRad);
    if (t >= 0)
        return KSGeodesy::direct(aircraft, _targetTrack, t * 1852);
    KS_LOG(KS_AUTOPILOT, KS_WARN, "DMEInterceptCtl::position failed");
    return aircraft;
}

// ---- Heading to altitude ----------------------------------------------------------------------

ConstHdgToAltCtl::ConstHdgToAltCtl(RNAV& host, const RNAVWayptRef& waypoint) : WayptController(host, waypoint)
{
    if (!waypoint || waypoint->type() != "hdgToAlt")
        throw ks_exception("invalid waypoint type", "ConstHdgToAltCtl ctor");
    if (waypoint->altitudeRestriction() == RNAVWaypt::RESTRICT_NONE)
        throw ks_exception("invalid waypoint alt restriction", "ConstHdgToAltCtl ctor");
}

bool ConstHdgToAltCtl::init()
{
    _targetTrack = _waypoint->headingDeg + _host.magneticVariationDeg();
    // The filter starts from the present vertical speed, so the first time estimates do not have
    // to build up from zero.
    _lastVerticalSpeed = _filteredVerticalSpeed = _host.verticalSpeedFpm();
    if (!std::isfinite(_filteredVerticalSpeed))
        _lastVerticalSpeed = _filteredVerticalSpeed = 0;
    return std::isfinite(_targetTrack);
}

void ConstHdgToAltCtl::update(double dt)
{
    const double altitude = _host.aircraftPosition().getElevationM() * kMetresToFeet;
    const double vs = _host.verticalSpeedFpm();
    // The negated test on `dt` rejects NaN as well as negative steps, either of which would upset
    // the filter.
    if (!std::isfinite(altitude) || !std::isfinite(vs) || !(dt >= 0)) {
        noGuidance("no altitude or vertical speed");
        return;
    }
    guidance();
    // The filter runs on its own output: a lag of one second on the vertical speed.
    _filteredVerticalSpeed = avGetLowPass(_filteredVerticalSpeed, vs, dt);
    _lastVerticalSpeed = vs;
    const double target = _waypoint->altitudeFt();
    switch (_waypoint->altitudeRestriction()) {
    case RNAVWaypt::RESTRICT_AT:
    case RNAVWaypt::RESTRICT_COMPUTED:
        // For a target of 5000 ft, this holds from just above 4950 to just below 5050, climbing or
        // descending.
        if (std::fabs(altitude - target) < 50) {
            KS_LOG(KS_INSTRUMENTS, KS_INFO, "ConstHdgToAltCtl, reached target altitude " << target);
            setDone();
        }
        break;
    case RNAVWaypt::RESTRICT_ABOVE:
        if (altitude >= target) {
            KS_LOG(KS_INSTRUMENTS, KS_INFO, "ConstHdgToAltCtl, above target altitude " << target);
            setDone();
        }
        break;
    case RNAVWaypt::RESTRICT_BELOW:
        if (target >= altitude) {
            KS_LOG(KS_INSTRUMENTS, KS_INFO, "ConstHdgToAltCtl, below target altitude " << target);
            setDone();
        }
        break;
    default:
        break;
    }
}

double ConstHdgToAltCtl::timeToWaypt() const
{
    if (!hasGuidance())
        return -1.0;
    const double altitude = _host.aircraftPosition().getElevationM() * kMetresToFeet;
    const double toGo = _waypoint->altitudeFt() - altitude;
    // Level, or climbing away from an altitude below (descending away from one above): never.
    if (!std::isfinite(toGo) || !(_filteredVerticalSpeed * toGo > 0))
        return -1.0;
    // The signs agree here, so the result is positive: 2000 ft to climb at 1000 ft/min takes 120
    // seconds.
    return toGo / _filteredVerticalSpeed * 60;
}

double ConstHdgToAltCtl::distanceToWayptM() const
{
    const double t = timeToWaypt();
    return t < 0 ? -1.0 : _host.groundSpeedKts() * kKnotsToMps * t;
}

KSGeod ConstHdgToAltCtl::position() const
{
    const KSGeod aircraft = _host.aircraftPosition();
    const double d = distanceToWayptM();
    // An estimate that moves with the filtered vertical speed and ground speed. With no time to
    // go, it is the aircraft's own position.
    return d > 0 && aircraft.isValid() ? KSGeodesy::direct(aircraft, _targetTrack, d) : aircraft;
}

} // namespace aerovane
