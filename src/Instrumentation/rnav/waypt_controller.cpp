/*
 * Turns the aircraft position and one waypoint into steering numbers: track to fly, bearing,
 * distance, offset from the path, and a done flag. createForWaypt picks a controller by the
 * waypoint's type string; the host then runs init once and update each frame, and most getters
 * read what update stored. A leg takes its start, and perhaps a half-flown turn, from the previous
 * leg's LegData and hands its own on through legData. An update that cannot solve its geometry
 * clears the valid flag, and distances, bearings and errors then read -9999 until a later one
 * succeeds.
 */
#include "src/Instrumentation/rnav/waypt_controller.hpp"

#include "src/Instrumentation/rnav/procedure_controllers.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <cmath>

namespace aerovane {

namespace {
constexpr double kFlyBySetUpM = 7408;   // 4 nm
// Closer than this the track is held at the final leg course, because the course to a fix nearly
// underneath swings widely for small position changes.
constexpr double kFinalCourseM = 3704;  // 2 nm
} // namespace

// ---- The base ------------------------------------------------------------------------------

WayptController::WayptController(RNAV& host, const RNAVWayptRef& waypoint) : _waypoint(waypoint), _host(host) {}

WayptController::~WayptController() = default;

// Divides distance by ground speed in metres per second: 6173 m at 120 kt (61.7 m/s) gives 100 s.
// Both tests are negated comparisons, so NaN as well as -9999 ends in -1.
double WayptController::timeToWaypt() const
{
    const double gs = _host.groundSpeedKts();
    if (!(gs >= 1.0) || !hasGuidance())
        return -1.0;
    const double d = distanceToWayptM();
    if (!(d >= 0))
        return -1.0;
    return d / (gs * kKnotsToMps);
}

double WayptController::trueBearingDeg() const { return _sub ? _sub->trueBearingDeg() : _targetTrack; }
double WayptController::targetTrackDeg() const { return _sub ? _sub->targetTrackDeg() : _targetTrack; }
double WayptController::courseErrorNm() const { return _sub ? _sub->courseErrorNm() : 0.0; }
double WayptController::courseDeviationDeg() const { return _sub ? _sub->courseDeviationDeg() : 0.0; }
RNAV::LegData WayptController::legData() const { return _sub ? _sub->legData() : RNAV::LegData(); }

// A controller's own _done is ignored while it has a sub-controller, so setDone on the outer one
// does not show until the sub is removed.
bool WayptController::isDone() const
{
    const WayptController* c = this;
    while (c->_sub)
        c = c->_sub.get();
    return c->_done;
}

void WayptController::setDone()
{
    if (_done)
        KS_LOG(KS_AUTOPILOT, KS_DEV_WARN, "already done @ WayptController::setDone");
    _done = true;
}

void WayptController::replaceSubController(std::unique_ptr<WayptController> sub)
{
    _sub = std::move(sub);
    if (_sub)
        _sub->init();
}

bool WayptController::noGuidance(const char* why)
{
    // _valid is tested before it is cleared, so an outage is logged on its first frame only;
    // guidance() re-arms the message.
    if (_valid)
        KS_LOG(KS_AUTOPILOT, KS_WARN, "guidance to " << (_waypoint ? _waypoint->ident() : std::string("?")) << ": " << why);
    _valid = false;
    return false;
}

// The controller comes back constructed but not initialised. A type not listed below gets the
// plain leg controller, whose constructor throws for a dynamic waypoint.
std::unique_ptr<WayptController> WayptController::createForWaypt(RNAV& host, const RNAVWayptRef& waypoint, std::string* error)
{
    auto fail = [error](const std::string& text) {
        if (error)
            *error = text;
        return std::unique_ptr<WayptController>();
    };
    if (!waypoint)
        return fail("Passed null waypt");
    const std::string& type = waypoint->type();
    if (type == "discontinuity" || type == "via")
        return fail("no guidance for a " + type + " waypoint (" + waypoint->ident() + ")");
    try {
        if (type == "runway")
            return std::make_unique<RunwayCtl>(host, waypoint);
        if (type == "radialIntercept")
            return std::make_unique<InterceptCtl>(host, waypoint);
        if (type == "dmeIntercept")
            return std::make_unique<DMEInterceptCtl>(host, waypoint);
        if (type == "hdgToAlt")
            return std::make_unique<ConstHdgToAltCtl>(host, waypoint);
        if (type == "vectors")
            return std::make_unique<VectorsCtl>(host, waypoint);
        if (type == "hold")
            return std::make_unique<HoldCtl>(host, waypoint);
        return std::make_unique<LegWayptCtl>(host, waypoint);
    } catch (const ks_exception& e) {
        return fail(e.getFormattedMessage());
    }
}

// ---- A plain leg -----------------------------------------------------------------------------

LegWayptCtl::LegWayptCtl(RNAV& host, const RNAVWayptRef& waypoint) : WayptController(host, waypoint)
{
    if (waypoint && waypoint->flag(RNAVWaypt::DYNAMIC))
        throw ks_exception("LegWayptCtl doesn't work with dynamic waypoints");
}

// Chooses between flying the leg from the previous waypoint and starting afresh from the aircraft.
// Course 090 with a bearing of 100 to the fix keeps the leg; a bearing of 150 is 45 degrees or
// more off, so a new leg starts here on track 150.
bool LegWayptCtl::init()
{
    const RNAV::LegData previous = _host.previousLegData();
    const KSGeod aircraft = _host.aircraftPosition();
    const KSGeod& fix = _waypoint->position();
    bool restart = !previous.valid;
    if (previous.valid) {
        _legStart = previous.position;
        double d = 0;
        if (!courseAndDistance(_legStart, fix, _initialLegCourse, d))
            restart = true;
    } else {
        _legStart = aircraft;
    }
    if (!courseAndDistance(aircraft, fix, _courseToWaypt, _distanceToWaypt)) {
        noGuidance("no course from the aircraft to the waypoint");
        return false;
    }
    // Courses are compared the short way round: 359 and 1 lie 2 degrees apart.
    if (!restart && std::fabs(wrap180(_initialLegCourse - _courseToWaypt)) < 45) {
        _targetTrack = _initialLegCourse;
    } else {
        _targetTrack = _initialLegCourse = _courseToWaypt;
        _legStart = aircraft;
    }
    double back = 0, length = 0;
    // A great circle's course changes along the way, so the arrival course is the course from the
    // fix back to the start, turned by 180 degrees. A leg of zero length takes the initial course.
    _finalLegCourse = courseAndDistance(fix, _legStart, back, length) && length > 0 ? wrap360(back + 180) : _initialLegCourse;
    // The previous leg ended halfway round its fly-by turn; its centre, radius and angle are
    // copied so this leg can fly the rest.
    if (previous.valid && previous.flewBy) {
        _turnCentre = previous.turnCentre;
        _turnRadius = previous.turnRadiusM;
        _turnAngle = wrap180(previous.turnAngleDeg);
        _inEntryTurn = true;
    }
    return true;
}

// Order matters: the entry turn has the frame to itself until it ends, then the exit turn may be
// set up, and the leg line with its arrival test applies when neither turn steers.
void LegWayptCtl::update(double)
{
    const KSGeod aircraft = _host.aircraftPosition();
    if (!courseAndDistance(_legStart, aircraft, _courseStartToAircraft, _distanceStartToAircraft) ||
        !courseAndDistance(aircraft, _waypoint->position(), _courseToWaypt, _distanceToWaypt)) {
        noGuidance("the leg's geometry cannot be solved from here");
        return;
    }
    guidance();
    if (_inEntryTurn) {
        updateInEntryTurn();
        return;
    }
    if (!_turnComputed && _distanceToWaypt < kFlyBySetUpM)
        computeFlyByTurn();
    if (_turnComputed && _flewBy && updateInExitTurn())
        return;

    // The cross-track error along the leg's great circle, and the point abeam the aircraft.
    const double d = _distanceStartToAircraft * kMetresToNm * kNmToRad;
    // Spherical cross-track formula, with d as an angle. Ten nm from the start and 6 degrees right
    // of course, _crossTrack reads about -1.05. The clamps keep rounding from pushing asin or acos
    // into NaN.
    double a = _courseStartToAircraft - _initialLegCourse;
    const double x = std::asin(std::clamp(std::sin(a * kDegToRadF) * std::sin(d), -1.0, 1.0));
    _crossTrack = -x * kRadToNm;
    double along = std::acos(std::clamp(std::cos(d) / std::cos(x), -1.0, 1.0));
    a = wrap180(a);
    // acos cannot tell ahead from behind, so an aircraft behind the start gets a negative
    // distance. The angle is wrapped first because 350 means 10 degrees left, not behind.
    if (std::fabs(a) > 90)
        along = -along;
    if (_distanceToWaypt < kFinalCourseM) {
        _targetTrack = _finalLegCourse;
    } else {
        const KSGeod abeam = KSGeodesy::direct(_legStart, _initialLegCourse, along * kRadToNm * 1852);
        double course = 0, distance = 0;
        if (courseAndDistance(abeam, _waypoint->position(), course, distance))
            _targetTrack = course;
    }
    // Bearing 095 on track 090 gives +5: the aircraft is left of the path, the same sign as
    // _crossTrack.
    _courseDeviation = wrap180(_courseToWaypt - _targetTrack);

    // Two rings decide arrival. Inside the inner one the leg is done at once; in the wider one the
    // bearing must also have swung off the track by more than the arm angle, as it does when
    // passing abeam.
    if (_host.overflightDistanceM() > _distanceToWaypt) {
        _toFlag = false;
        setDone();
    } else if (_host.overflightArmDistanceM() + _host.overflightDistanceM() > _distanceToWaypt) {
        _toFlag = false;
        if (std::fabs(_courseDeviation) > _host.overflightArmAngleDeg())
            setDone();
    } else {
        _toFlag = true;
    }
}

void LegWayptCtl::computeFlyByTurn()
{
    // Set before the tests, so a refusal stands too: the choice is made once per leg.
    _turnComputed = true;
    if (_waypoint->flag(RNAVWaypt::OVERFLIGHT) || !_host.flyByEnabled())
        return;
    const auto [haveNext, nextCourse] = _host.nextLegCourse();
    if (!haveNext)
        return;
    // Signed, right positive: from 090 to 120 is +30. The negated limit test below also refuses
    // NaN.
    _turnAngle = wrap180(nextCourse - _finalLegCourse);
    if (!(std::fabs(_turnAngle) <= 120))
        return;
    _turnRadius = _host.currentTurnRadiusNm() * 1852;
    if (!std::isfinite(_turnRadius) || _turnRadius < 0)
        return;
    _turnCentre = flyByTurnCentre(_waypoint->position(), _finalLegCourse, _turnAngle, _turnRadius);
    _flewBy = true;
}

// The track is at right angles to the bearing b to the centre: centre due south in a right turn
// gives 180 - 90 = 090. The deviation is 10 degrees per nm, so 0.2 nm outside the circle reads 2.
void LegWayptCtl::steerAroundCentre(double b, double s)
{
    _targetTrack = wrap360(b - std::copysign(90.0, _turnAngle));
    _crossTrack = (s - _turnRadius) * kMetresToNm;
    _courseDeviation = _crossTrack * 10;
}

bool LegWayptCtl::updateInExitTurn()
{
    double b = 0, s = 0;
    if (!courseAndDistance(_host.aircraftPosition(), _turnCentre, b, s))
        return false;
    if (!_inExitTurn) {
        // The turn begins when the centre comes abeam: on final course 090 turning right, at
        // bearing 180. Until then the leg line is flown.
        if (std::fabs(wrap180(b - _finalLegCourse)) < 90)
            return false;
        _inExitTurn = true;
    }
    // Done halfway round, leaving the rest to the next leg's entry turn. For +30 from 090 the
    // reference is 105, so the test is met at bearing 195, 15 degrees into the turn.
    if (std::fabs(wrap180(b - (_turnAngle * 0.5 + _finalLegCourse))) >= 90) {
        _toFlag = false;
        setDone();
    }
    steerAroundCentre(b, s);
    return true;
}

void LegWayptCtl::updateInEntryTurn()
{
    double b = 0, s = 0;
    // The turn is over once the centre is abeam on the new course: for a right turn onto 120, at
    // bearing 210. Leg guidance takes over from the next update.
    if (!courseAndDistance(_host.aircraftPosition(), _turnCentre, b, s) || std::fabs(wrap180(b - _initialLegCourse)) >= 90) {
        _inEntryTurn = false;
        return;
    }
    steerAroundCentre(b, s);
}

// The fields keep whatever the last update left in them, so validity is asked before reading one.
double LegWayptCtl::distanceToWayptM() const { return hasGuidance() ? _distanceToWaypt : kNoGuidance; }
double LegWayptCtl::trueBearingDeg() const { return hasGuidance() ? _courseToWaypt : kNoGuidance; }
double LegWayptCtl::courseErrorNm() const { return hasGuidance() ? _crossTrack : kNoGuidance; }
double LegWayptCtl::courseDeviationDeg() const { return hasGuidance() ? _courseDeviation : kNoGuidance; }
KSGeod LegWayptCtl::position() const { return _waypoint->position(); }

RNAV::LegData LegWayptCtl::legData() const
{
    RNAV::LegData data;
    data.position = _waypoint->position();
    if (_flewBy) {
        data.flewBy = true;
        data.turnCentre = _turnCentre;
        data.turnRadiusM = _turnRadius;
        data.turnAngleDeg = _turnAngle;
    }
    data.valid = true;
    return data;
}

// ---- Direct-to and OBS -----------------------------------------------------------------------

DirectToController::DirectToController(RNAV& host, const RNAVWayptRef& waypoint, const KSGeod& origin)
    : WayptController(host, waypoint), _origin(origin)
{
}

// The course is taken once, from the given origin, so later drift shows as deviation and does not
// move the track.
bool DirectToController::init()
{
    if (_waypoint->flag(RNAVWaypt::DYNAMIC)) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "can't use a dynamic waypoint for direct-to: " << _waypoint->ident());
        return false;
    }
    double distance = 0;
    if (!courseAndDistance(_origin, _waypoint->position(), _targetTrack, distance)) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "no direct-to course to " << _waypoint->ident() << " from this origin");
        return false;
    }
    return true;
}

void DirectToController::update(double)
{
    if (!courseAndDistance(_host.aircraftPosition(), _waypoint->position(), _bearing, _distance)) {
        noGuidance("no course from the aircraft to the waypoint");
        return;
    }
    guidance();
    _deviation = wrap180(_bearing - _targetTrack);
    if (_distance < _host.overflightDistanceM() ||
        (_distance < _host.overflightArmDistanceM() + _host.overflightDistanceM() &&
         std::fabs(_deviation) > _host.overflightArmAngleDeg()))
        setDone();
}

double DirectToController::distanceToWayptM() const { return hasGuidance() ? _distance : kNoGuidance; }
double DirectToController::trueBearingDeg() const { return hasGuidance() ? _bearing : kNoGuidance; }
double DirectToController::courseDeviationDeg() const { return hasGuidance() ? _deviation : kNoGuidance; }
double DirectToController::courseErrorNm() const
{
    return hasGuidance() ? crossTrackErrorNm(_distance * kMetresToNm, _deviation) : kNoGuidance;
}
KSGeod DirectToController::position() const { return _waypoint->position(); }

OBSController::OBSController(RNAV& host, const RNAVWayptRef& waypoint) : WayptController(host, waypoint) {}

bool OBSController::init()
{
    if (_waypoint->flag(RNAVWaypt::DYNAMIC)) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "can't use a dynamic waypoint for OBS mode" << _waypoint->ident());
        return false;
    }
    // Magnetic course plus variation gives the true track. The sum is not wrapped, 355 + 10 stays
    // 365; wrap180 in update sorts out the deviation.
    _targetTrack = _host.selectedMagCourseDeg() + _host.magneticVariationDeg();
    return true;
}

void OBSController::update(double)
{
    _targetTrack = _host.selectedMagCourseDeg() + _host.magneticVariationDeg();
    if (!courseAndDistance(_host.aircraftPosition(), _waypoint->position(), _bearing, _distance) || !std::isfinite(_targetTrack)) {
        noGuidance("no course from the aircraft to the waypoint");
        return;
    }
    guidance();
    _deviation = wrap180(_bearing - _targetTrack);
}

bool OBSController::toFlag() const { return std::fabs(_deviation) < _host.overflightArmAngleDeg(); }
double OBSController::distanceToWayptM() const { return hasGuidance() ? _distance : kNoGuidance; }
double OBSController::trueBearingDeg() const { return hasGuidance() ? _bearing : kNoGuidance; }
double OBSController::courseDeviationDeg() const { return hasGuidance() ? _deviation : kNoGuidance; }
double OBSController::courseErrorNm() const
{
    return hasGuidance() ? crossTrackErrorNm(_distance * kMetresToNm, _deviation) : kNoGuidance;
}
KSGeod OBSController::position() const { return _waypoint->position(); }

// ---- Runways and vectors ---------------------------------------------------------------------

RunwayCtl::RunwayCtl(RNAV& host, const RNAVWayptRef& waypoint) : WayptController(host, waypoint) {}

bool RunwayCtl::init()
{
    // update uses the runway without testing it, so a waypoint without one must stop here.
    _runway = _waypoint->runway;
    if (!_runway)
        return false;
    _targetTrack = _runway->heading();
    return true;
}

void RunwayCtl::update(double)
{
    double bearing = 0;
    // Measures to the far end, so the bearing stays useful beyond the threshold; distanceToWayptM
    // measures to the threshold instead.
    if (!courseAndDistance(_host.aircraftPosition(), _runway->endPosition(), bearing, _distanceToEnd)) {
        noGuidance("no course from the aircraft to the runway");
        return;
    }
    guidance();
    _deviation = wrap180(bearing - _targetTrack);
    // Passing the far end swings the bearing behind the aircraft; the distance test keeps a large
    // offset far out from ending the leg.
    if (std::fabs(_deviation) > _host.overflightArmAngleDeg() && _distanceToEnd < _host.overflightArmDistanceM())
        setDone();
}

double RunwayCtl::distanceToWayptM() const
{
    double course = 0, distance = 0;
    return hasGuidance() && courseAndDistance(_host.aircraftPosition(), _runway->thresholdPosition(), course, distance) ? distance
                                                                                                                      : kNoGuidance;
}

double RunwayCtl::trueBearingDeg() const
{
    double course = 0, distance = 0;
    return hasGuidance() && courseAndDistance(_host.aircraftPosition(), _runway->endPosition(), course, distance) ? course
                                                                                                                : kNoGuidance;
}

double RunwayCtl::courseErrorNm() const
{
    return hasGuidance() ? std::sin(_deviation * kDegToRadF) * _distanceToEnd * kMetresToNm : kNoGuidance;
}
double RunwayCtl::courseDeviationDeg() const { return hasGuidance() ? _deviation : kNoGuidance; }
KSGeod RunwayCtl::position() const { return _runway ? _runway->thresholdPosition() : _waypoint->position(); }

void VectorsCtl::update(double) { setDone(); }
KSGeod VectorsCtl::position() const { return _waypoint->position(); }

} // namespace aerovane
