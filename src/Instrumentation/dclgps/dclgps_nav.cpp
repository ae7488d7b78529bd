// The GPS unit core's navigation: the per-frame update, the choice and sequencing of the
// active leg, OBS and direct-to, approach arming and activation with the timed full-scale
// changes of the CDI, and the spherical-earth helpers they stand on.
#include "src/Instrumentation/dclgps/dclgps.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/timing/sim_time.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

/// A difference of courses in [-180, 180), in one step however far off (or infinite, which
/// gives NaN) the receiver's track is.
double normalised(double deg)
{
    // Within the range already (as a difference of two courses in [0, 360) mostly is), the
    // remainder is the difference itself.
    if (deg >= -180.0 && deg < 180.0)
        return deg;
    // The remainder lies in [-180, 180], so only an exact 180 still has to be folded over. A
    // difference of 340 gives -20, and 180 gives -180.
    deg = std::remainder(deg, 360.0);
    return deg >= 180.0 ? deg - 360.0 : deg;
}

// atoi gives 0 for an empty or non-numeric text, so a clock that shows nothing reads as 0.
int clockField(const char* path) { return std::atoi(avGetString(path).c_str()); }

} // namespace

// ---- Spherical helpers ----------------------------------------------------------------------

double DCLGPS::GetGreatCircleDistance(double lat1, double lon1, double lat2, double lon2)
{
    // The haversine form keeps its precision for points close together, where an arccosine would
    // lose it. Two points one degree of latitude apart give about 60 nautical miles.
    const double a = std::sin((lon1 - lon2) * 0.5), b = std::sin((lat1 - lat2) * 0.5);
    return std::asin(std::sqrt(std::cos(lat1) * std::cos(lat2) * a * a + b * b)) * 2.0 * kNmPerRad;
}

double DCLGPS::GetGreatCircleCourse(double lat1, double lon1, double lat2, double lon2)
{
    // The arguments are the east and north components of the direction at the first point. atan2
    // answers in [-pi, pi], and the next step lifts that into one positive turn: due west comes
    // out as -pi/2 and becomes 3pi/2.
    const double c = std::atan2(std::sin(lon2 - lon1) * std::cos(lat2),
                                std::cos(lat1) * std::sin(lat2) - std::sin(lat1) * std::cos(lat2) * std::cos(lon2 - lon1));
    return c - std::floor(c / kTwoPi) * kTwoPi;
}

double DCLGPS::GetMagHeadingFromTo(double lat1, double lon1, double lat2, double lon2) const
{
    // The variation used is the one at the present position, not at either end of the leg, because
    // magneticOfTrue takes it there.
    return magneticOfTrue(GetGreatCircleCourse(lat1, lon1, lat2, lon2) * kGpsRadToDegCourse);
}

double DCLGPS::magneticOfTrue(double trueDeg) const
{
    // Easterly variation is subtracted. A true course of 5 with 10 degrees east gives -5, which
    // the loops bring to 355.
    double h = trueDeg - magneticVariationDeg(_gpsLat, _gpsLon);
    while (h >= 360.0)
        h -= 360.0;
    while (h < 0.0)
        h += 360.0;
    return h;
}

GPSWaypoint DCLGPS::GetPositionOnRadial(const GPSWaypoint& wp, double distanceNm, double radialDeg) const
{
    while (radialDeg < 0.0)
        radialDeg += 360.0;
    while (radialDeg > 360.0)
        radialDeg -= 360.0;
    // From here the distance is an angle at the earth's centre and the radial a true course in
    // radians, as the spherical formulas need.
    const double d = distanceNm * kRadPerNm, tc = radialDeg * kGpsDegToRad;
    const float sinLat = std::sin(wp.lat), cosLat = std::cos(wp.lat);
    const double lat = std::asin(cosLat * std::sin(d) * std::cos(tc) + sinLat * std::cos(d));
    double lon = wp.lon;
    // At a pole the division would fail and longitude has no meaning, so the start's longitude is
    // kept.
    if (std::cos(lat) != 0.0) {
        // Half a turn is added before the wrap and taken off after it, which puts the longitude in
        // -pi to pi. A point at 179 degrees east moved 2 degrees east comes out at 179 west.
        const double x = std::asin(std::sin(tc) * std::sin(d) / std::cos(lat)) + wp.lon + kPi;
        lon = x - std::floor(x / kTwoPi) * kTwoPi - kPi;
    }
    // The record comes back with an empty ident, which the unit reads as no waypoint. A caller
    // that wants to fly from it has to name it, as SetOBSFromWaypoint does.
    return GPSWaypoint("", float(lat), float(lon), GPS_WP_VIRT);
}

GPSWaypoint DCLGPS::GetPositionOnMagRadial(const GPSWaypoint& wp, double distanceNm, double radialDeg) const
{
    // Adding the variation turns the magnetic radial into a true one. It is taken at the waypoint
    // itself, unlike in GetMagHeadingFromTo.
    return GetPositionOnRadial(wp, distanceNm, radialDeg + magneticVariationDeg(wp.lat, wp.lon));
}

// ---- Leg and deviation ----------------------------------------------------------------------

double DCLGPS::CalcCrossTrackDeviation() const { return CalcCrossTrackDeviation(_fromWaypoint, _activeWaypoint); }

double DCLGPS::CalcCrossTrackDeviation(const GPSWaypoint& from, const GPSWaypoint& to) const
{
    // An empty ident marks a missing end, and a leg without both ends counts as no deviation.
    if (from.id.empty() || to.id.empty())
        return 0.0;
    const double a = GetGreatCircleCourse(from.lat, from.lon, _gpsLat, _gpsLon);
    const double b = GetGreatCircleCourse(from.lat, from.lon, to.lat, to.lon);
    const double d = GetGreatCircleDistance(from.lat, from.lon, _gpsLat, _gpsLon);
    // The angle at the from-waypoint between the leg and the aircraft gives the side: positive to
    // the right of the leg, negative to the left. Going through the distance as an angle makes the
    // result a distance off the great circle, in nautical miles.
    return std::asin(std::sin(a - b) * std::sin(d * kRadPerNm)) * kNmPerRad;
}

// Being off by the full scale gives 12.5 whatever the scale is. One mile right of the leg at the 5
// mile scale gives 1 / 5 * 12.5 = 2.5, with the sign turned to -2.5 because the needle points
// towards the leg.
double DCLGPS::CalcCDIDeflection() const { return CalcCrossTrackDeviation() / _currentCdiScale * 5.0 * 2.5 * -1.0; }

void DCLGPS::OrientateToActiveFlightPlan() { OrientateToFlightPlan(_activeFP); }

void DCLGPS::OrientateToFlightPlan(GPSFlightPlan* plan)
{
    if (!plan || plan->waypoints.empty()) {
        // Clearing the ident alone is enough to say there is no active waypoint; the old
        // coordinates stay in the record.
        _activeWaypoint.id.clear();
        _navFlagged = true;
        return;
    }
    const std::vector<GPSWaypoint>& wps = plan->waypoints;
    _navFlagged = false;
    // A single waypoint has no leg, so it becomes active with no from-waypoint.
    if (wps.size() == 1) {
        _activeWaypoint = wps[0];
        _fromWaypoint.id.clear();
        return;
    }
    // The first leg stands unless the loop finds a score below the starting limit, for instance
    // when a bad position makes the scores NaN.
    _fromWaypoint = wps[0];
    _activeWaypoint = wps[1];
    double best = 1000000.0;
    for (std::size_t k = 0; k + 1 < wps.size(); ++k) {
        const GPSWaypoint& a = wps[k];
        const GPSWaypoint& b = wps[k + 1];
        // The score is the distance from the leg. Cross-track alone measures to the endless great
        // circle, so an aircraft beyond an end is scored by its distance to that end if this is
        // larger. Flying 3 miles past B on a straight A-B-C, leg A-B scores 3 and leg B-C about 0,
        // so B-C is taken.
        double score = std::fabs(CalcCrossTrackDeviation(a, b));
        // e is the angle at b between the leg's course and the aircraft's course to b. It is near
        // 0 on the leg and beyond 90 degrees once b is passed; g is the same test at a.
        const double e = normalised((GetGreatCircleCourse(a.lat, a.lon, b.lat, b.lon) -
                                     GetGreatCircleCourse(_gpsLat, _gpsLon, b.lat, b.lon)) * kGpsRadToDegCourse);
        const double g = normalised((GetGreatCircleCourse(b.lat, b.lon, a.lat, a.lon) -
                                     GetGreatCircleCourse(_gpsLat, _gpsLon, a.lat, a.lon)) * kGpsRadToDegCourse);
        if (std::fabs(e) > 90.0)
            score = std::max(score, GetGreatCircleDistance(_gpsLat, _gpsLon, b.lat, b.lon));
        else if (std::fabs(g) > 90.0)
            score = std::max(score, GetGreatCircleDistance(_gpsLat, _gpsLon, a.lat, a.lon));
        // The strict comparison gives equal scores to the earlier leg.
        if (score < best) {
            _fromWaypoint = a;
            _activeWaypoint = b;
            best = score;
        }
    }
}

// ---- Times and bearings ---------------------------------------------------------------------

double DCLGPS::GetTimeToActiveWaypoint() const { return _groundSpeed_kts < 30.0 ? -1.0 : _eta; }

double DCLGPS::GetTimeToWaypoint(const std::string& id) const
{
    // Below 30 knots no time is given, which also keeps the divisions by ground speed below away
    // from zero.
    if (_groundSpeed_kts < 30.0)
        return -1.0;
    const int i = GetActiveWaypointIndex(), j = GetWaypointIndex(id);
    // An active waypoint outside the plan (a direct-to elsewhere) gives no leg to add up from:
    // the time is then the straight line's, as for a waypoint behind.
    if (j <= i || i < 0) {
        if (id == _activeWaypoint.id)
            return _eta;
        std::unique_ptr<GPSWaypoint> wp = FindFirstById(id);
        if (!wp)
            return -1.0;
        return GetGreatCircleDistance(_gpsLat, _gpsLon, wp->lat, wp->lon) * 1852.0 / _groundSpeed_ms;
    }
    // Starts with the time to the active waypoint and adds each later leg at the present ground
    // speed. With the active waypoint at index 1 and the target at 3, legs 1-2 and 2-3 are added.
    double t = _eta;
    const std::vector<GPSWaypoint>& wps = _activeFP->waypoints;
    // The second bound is needed because the indices are found in plan 0 while the legs are read
    // from _activeFP, which may be shorter.
    for (int k = i; k < j && std::size_t(k + 1) < wps.size(); ++k)
        t += GetGreatCircleDistance(wps[k].lat, wps[k].lon, wps[k + 1].lat, wps[k + 1].lon) * 1852.0 / _groundSpeed_ms;
    return t;
}

double DCLGPS::GetETE() const
{
    if (_groundSpeed_kts < 30.0 || !_activeFP || _activeFP->waypoints.empty())
        return -1.0;
    return GetTimeToWaypoint(_activeFP->waypoints.back().id);
}

namespace {
// Gives (0, 360] where magneticOfTrue gives [0, 360), so north is reported as 360 and not as 0.
float intoZeroTo360(double h)
{
    while (h <= 0.0)
        h += 360.0;
    while (h > 360.0)
        h -= 360.0;
    return float(h);
}
} // namespace

float DCLGPS::GetHeadingToActiveWaypoint() const
{
    // The value lies outside the range of courses, so callers can tell a missing waypoint from a
    // heading.
    if (_activeWaypoint.id.empty())
        return -888.0f;
    return intoZeroTo360(GetMagHeadingFromTo(_gpsLat, _gpsLon, _activeWaypoint.lat, _activeWaypoint.lon));
}

float DCLGPS::GetHeadingFromActiveWaypoint() const
{
    if (_activeWaypoint.id.empty())
        return -888.0f;
    return intoZeroTo360(GetMagHeadingFromTo(_activeWaypoint.lat, _activeWaypoint.lon, _gpsLat, _gpsLon));
}

// ---- Modes ------------------------------------------------------------------------------------

void DCLGPS::ToggleOBSMode()
{
    _obsMode = !_obsMode;
    if (!_obsMode)
        return;
    // The OBS course starts from the nav radio's selected radial if that radio is slaved to the
    // GPS, otherwise from the present desired track, so that switching over does not make the
    // course jump. With neither it is 0.
    int course = 0;
    if (avGetBool("/instrumentation/nav/slaved-to-gps"))
        course = int(avGetDouble("/instrumentation/nav/radials/selected-deg") + 0.5);
    else if (!_activeWaypoint.id.empty())
        course = int(_dtkMag + 0.5);
    // Rounding can reach 360: 359.7 becomes 360 and is stored as 0.
    if (course > 359)
        course -= 360;
    else if (course < 0)
        course += 360;
    _obsHeading = course;
    SetOBSFromWaypoint();
}

void DCLGPS::SetOBSFromWaypoint()
{
    if (!_obsMode || _activeWaypoint.id.empty())
        return;
    // OBS flies an invented leg. Its start lies 10 miles out on the reciprocal of the chosen
    // course, so the leg leads into the active waypoint on that course: heading 90 uses radial
    // 270. A sum such as 300 + 180 = 480 is reduced by GetPositionOnRadial.
    _fromWaypoint = GetPositionOnMagRadial(_activeWaypoint, 10.0, _obsHeading + 180.0);
    _fromWaypoint.type = GPS_WP_VIRT;
    // The ident must not be empty, or the deviation would read 0 and update would choose a plan
    // leg in its place.
    _fromWaypoint.id = "_OBSWP_";
}

void DCLGPS::DtoInitiate(const std::string& id)
{
    std::unique_ptr<GPSWaypoint> wp = FindFirstById(id);
    if (!wp) {
        // An unknown ident ends direct-to mode but leaves the present leg as it is.
        _dto = false;
        return;
    }
    _dto = true;
    _activeWaypoint = *wp;
    // The leg starts where the aircraft is at this moment and does not move with it, so later
    // drift shows up as cross-track deviation.
    _fromWaypoint.id = "_DTOWP_";
    _fromWaypoint.lat = float(_gpsLat);
    _fromWaypoint.lon = float(_gpsLon);
    _fromWaypoint.type = GPS_WP_VIRT;
}

void DCLGPS::DtoCancel()
{
    if (_dto)
        OrientateToActiveFlightPlan();
    _dto = false;
}

void DCLGPS::NextCDIScale()
{
    // Only the index changes here; updateCdiScale applies it on the next update. During a timed
    // change the index has no effect, and it is overwritten when that change ends.
    _currentCdiScaleIndex = _currentCdiScaleIndex + 1 >= 3 ? 0 : _currentCdiScaleIndex + 1;
}

void DCLGPS::PrevCDIScale() { _currentCdiScaleIndex = _currentCdiScaleIndex == 0 ? 2 : _currentCdiScaleIndex - 1; }

void DCLGPS::ResetPowerOnTimer()
{
    _powerOnTime._hr = clockField("/instrumentation/clock/indicated-hour");
    _powerOnTime._min = clockField("/instrumentation/clock/indicated-min");
    _powerOnTimerSet = true;
}

void DCLGPS::ResetPowerOnTimerUtc()
{
    const KSTime* time = theGlobalState ? theGlobalState->getTimeOfDay() : nullptr;
    _powerOnTime._hr = time ? time->utc().tm_hour : 0;
    _powerOnTime._min = time ? time->utc().tm_min : 0;
    _powerOnTimerSet = true;
}

// ---- The update -----------------------------------------------------------------------------

void DCLGPS::startCdiScaleTransition(unsigned int from)
{
    // The source fixes the rate of the change, while _targetCdiScaleIndex has to be set by the
    // caller. The current index keeps its old value until updateCdiScale has finished.
    _sourceCdiScaleIndex = from;
    _cdiScaleTransition = true;
    _cdiScaleTransitionTime = 30.0;
    _currentCdiScale = _cdiScales[from];
}

void DCLGPS::updateApproach()
{
    // First stage: neither armed nor active, so wait until the aircraft is within 30 miles of the
    // approach's airport.
    if (!_approachReallyArmed && !_approachActive) {
        bool multiple = false;
        KSSharedPtr<AVAirport> airport = FindFirstAptById(_approachID, multiple, true);
        if (!airport)
            return;
        const KSGeod& pos = airport->geod();
        // Going through degrees applies the same factor as update uses for the receiver's
        // position, so the two compare on equal terms.
        const double lat = pos.getLatitudeRad() * kGpsRadToDeg * kGpsDegToRad;
        const double lon = pos.getLongitudeRad() * kGpsRadToDeg * kGpsDegToRad;
        if (GetGreatCircleDistance(_gpsLat, _gpsLon, lat, lon) > 30.0)
            return;
        _approachArm = _approachReallyArmed = true;
        _messageStack.push_back("*Press ALT To Set Baro");
        _targetCdiScaleIndex = 1;
        // Only the widest scale is narrowed on arming. If the pilot already chose a tighter one,
        // it stays.
        if (_currentCdiScaleIndex == 0)
            startCdiScaleTransition(0);
        return;
    }
    // Second stage: the approach becomes active within 2 miles of an active waypoint marked
    // GPS_FAF, and not while OBS mode is holding the leg.
    if (_activeWaypoint.appType != GPS_FAF || _obsMode ||
        GetGreatCircleDistance(_gpsLat, _gpsLon, _activeWaypoint.lat, _activeWaypoint.lon) > 2.0)
        return;
    _approachArm = _approachReallyArmed = false;
    _approachActive = true;
    _targetCdiScaleIndex = 2;
    if (_currentCdiScaleIndex == 1) {
        startCdiScaleTransition(1);
    } else if (_currentCdiScaleIndex == 0 && !_cdiScaleTransition) {
        // Still at the enroute scale: the approach is active all the same and the scale
        // narrows from there.
        startCdiScaleTransition(0);
    }
    // An arming change still running goes on, now to the approach scale.
}

void DCLGPS::updateCdiScale(double dt)
{
    if (!_cdiScaleTransition) {
        _currentCdiScale = _cdiScales[_currentCdiScaleIndex];
        return;
    }
    // A higher index is a narrower scale, which decides the direction of the change below.
    const double target = _cdiScales[_targetCdiScaleIndex];
    bool done = std::fabs(_currentCdiScale - target) < 0.001;
    if (!done && _targetCdiScaleIndex > _sourceCdiScaleIndex) {
        // The step is a fixed share of the whole span: 5 to 1 in 30 seconds is about 0.13 miles a
        // second. If the target moves to 0.3 on the way, the span becomes 4.7 and the rate about
        // 0.16, continuing from the scale already reached.
        _currentCdiScale -= float(_cdiScales[_sourceCdiScaleIndex] - _cdiScales[_targetCdiScaleIndex]) * dt /
                            _cdiScaleTransitionTime;
        done = _currentCdiScale < target;
    } else if (!done) {
        _currentCdiScale += float(_cdiScales[_targetCdiScaleIndex] - _cdiScales[_sourceCdiScaleIndex]) * dt /
                            _cdiScaleTransitionTime;
        done = _currentCdiScale > target;
    }
    // The index moves only now, and the scale is set exactly to the target so that the overshoot
    // of the last step does not remain.
    if (done) {
        _currentCdiScaleIndex = _targetCdiScaleIndex;
        _cdiScaleTransition = false;
        _currentCdiScale = target;
    }
}

// Moves the leg on by one waypoint. The caller makes sure _activeFP is set.
void DCLGPS::sequence()
{
    const std::vector<GPSWaypoint>& wps = _activeFP->waypoints;
    const int index = GetActiveWaypointIndex();
    // The leg stays at the last waypoint, at one marked GPS_MAP, and on a direct-to outside the
    // plan. An active waypoint missing from the plan without direct-to has index -1, so the next
    // one is the plan's first.
    if (index == int(wps.size()) - 1 || (_dto && index < 0) || _activeWaypoint.appType == GPS_MAP ||
        std::size_t(index + 1) >= wps.size())
        return;
    // The old active waypoint has to be copied before it is replaced, since it is the start of the
    // new leg.
    _fromWaypoint = _activeWaypoint;
    _activeWaypoint = wps[std::size_t(index + 1)];
    _dto = false;
    double course = GetMagHeadingFromTo(_fromWaypoint.lat, _fromWaypoint.lon, _activeWaypoint.lat, _activeWaypoint.lon);
    while (course >= 360.0)
        course -= 360.0;
    while (course < 0.0)
        course += 360.0;
    char digits[16];
    // The course is rounded and padded to three digits: 7.4 is shown as 007.
    std::snprintf(digits, sizeof digits, "%03i", int(course + 0.5));
    _messageStack.push_back((avGetBool("/instrumentation/nav[0]/slaved-to-gps") ? "Adj Nav Crs to " : "GPS Course is ") +
                            std::string(digits));
}

void DCLGPS::update(double dt)
{
    _lon = _lonNode->getDoubleValue() * kGpsDegToRad;
    _lat = _latNode->getDoubleValue() * kGpsDegToRad;
    _alt = _altNode->getDoubleValue();
    _groundSpeed_kts = _gsNode->getDoubleValue();
    _groundSpeed_ms = _groundSpeed_kts * kKtToMs;
    _track = _trackNode->getDoubleValue();
    _magTrackDeg = _magTrackNode->getDoubleValue();
    _gpsLon = _lon;
    _gpsLat = _lat;

    // A move of more than a mile within one update is a jump and not flight, so the nearest leg is
    // chosen afresh. The test must come before the last position is overwritten.
    if (GetGreatCircleDistance(_lat, _lon, _lastLat, _lastLon) > 1.0)
        OrientateToActiveFlightPlan();
    _lastLon = _gpsLon;
    _lastLat = _gpsLat;

    // Only the first update gets here, unless a page has set the timer earlier.
    if (!_powerOnTimerSet)
        ResetPowerOnTimerUtc();

    if (_alarmSet && clockField("/instrumentation/clock/indicated-hour") == _alarmTime._hr &&
        clockField("/instrumentation/clock/indicated-min") == _alarmTime._min) {
        _messageStack.push_back("*Timer Expired");
        // Disarming gives one message; the clock matches on every frame of that minute.
        _alarmSet = false;
    }

    if (_departed) {
        _elapsedTime += dt;
    } else if (_groundSpeed_kts > 30.0) {
        // Departure is latched the first time the speed passes 30 knots, and the elapsed time
        // counts from the next update. Single digits are padded, so 7 and 5 give 0705.
        _departed = true;
        std::string hour = avGetString("/instrumentation/clock/indicated-hour");
        std::string minute = avGetString("/instrumentation/clock/indicated-min");
        _departureTimeString = (hour.size() == 1 ? "0" + hour : hour) + (minute.size() == 1 ? "0" + minute : minute);
    }

    const std::size_t count = _activeFP ? _activeFP->waypoints.size() : 0;
    // A direct-to keeps its leg from where it began even without a plan of two waypoints.
    const bool directOnly = count < 2 && _dto && !_activeWaypoint.id.empty();
    if (directOnly) {
        _navFlagged = false;
    } else if (count == 0) {
        _activeWaypoint.id.clear();
        _navFlagged = true;
        return;
    } else if (count == 1) {
        _activeWaypoint.id.clear();
        return;
    } else {
        _navFlagged = false;
        // A leg needs both ends named, so a lost end makes the unit choose again from the plan.
        if (_activeWaypoint.id.empty() || _fromWaypoint.id.empty())
            OrientateToActiveFlightPlan();
    }

    if (_approachLoaded)
        updateApproach();
    // Runs after updateApproach so that a scale change started there takes its first step in the
    // same frame.
    updateCdiScale(dt);

    if (!_activeWaypoint.id.empty()) {
        const double bearing =
            GetGreatCircleCourse(_gpsLat, _gpsLon, _activeWaypoint.lat, _activeWaypoint.lon) * kGpsRadToDegCourse;
        // The flag keeps its last value at very low speed, where the track says little about where
        // the aircraft is going. It means TO while the track is within 90 degrees of the bearing.
        if (_groundSpeed_ms > 5.0)
            _toFlag = std::fabs(normalised(_track - bearing)) <= 90.0;
        if (!_fromWaypoint.id.empty()) {
            // The leg's one course gives both desired tracks (the magnetic one as
            // GetMagHeadingFromTo gives it).
            _dtkTrue = GetGreatCircleCourse(_fromWaypoint.lat, _fromWaypoint.lon, _activeWaypoint.lat, _activeWaypoint.lon) *
                       kGpsRadToDegCourse;
            _dtkMag = magneticOfTrue(_dtkTrue);
        } else {
            _dtkTrue = _dtkMag = 0.0;
        }
    }
    _dist2Act = float(GetGreatCircleDistance(_gpsLat, _gpsLon, _activeWaypoint.lat, _activeWaypoint.lon) * 1852.0);

    if (_groundSpeed_ms > 10.0) {
        // Uses the distance set just above, in metres, with the speed in metres a second. At 120
        // knots, about 61.7 m/s, the 36 second alert begins some 2.2 km before the waypoint.
        _eta = _dist2Act / _groundSpeed_ms;
        if (_eta <= 36.0 && _toFlag)
            _waypointAlert = true;
        // Passing the waypoint is seen as the flag turning to FROM while still within a minute of
        // it; the time limit keeps an aircraft flying away at a distance from stepping through the
        // plan. The distance and time belong to the old waypoint until the next update.
        if (_eta < 60.0 && !_toFlag) {
            if (_activeFP)
                sequence();
            _waypointAlert = false;
        }
    } else {
        _eta = 0.0;
    }
}
