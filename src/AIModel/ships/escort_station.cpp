/*
 * Computes where an escort should lie and the speed and heading that take it there. Bearing and
 * range give the station point, the station point gives a target as seen from the escort, and the
 * target gives a correction that is then limited to a speed and a heading. Nothing is kept between
 * calls, so the caller passes each result on to the next.
 */
#include "src/AIModel/ships/escort_station.hpp"

#include "src/AIModel/ships/heading_wrap.hpp"

#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kMetresPerNm = 1852.0;
constexpr double kNmPerMetre = 0.0005399568034557235;
constexpr double kMetresPerFoot = 0.3048;
constexpr double kMinimumSpeedKt = 5.0;
}

AVEscortBearings avEscortBearings(double stationBearingDeg, bool bearingIsTrue, double parentHeadingDeg)
{
    AVEscortBearings b;
    if (bearingIsTrue) {
        b.trueDeg = stationBearingDeg;
        b.relativeDeg = avWrap180(stationBearingDeg - parentHeadingDeg);
    } else {
        // A relative 90 off a parent heading 350 sums to 440, which wraps to 80 true.
        b.trueDeg = avWrap360(stationBearingDeg + parentHeadingDeg);
        b.relativeDeg = stationBearingDeg;
    }
    return b;
}

KSGeod avEscortStationPoint(const KSGeod& parent, double trueBearingDeg, double rangeNm, double heightFt)
{
    KSGeod station = parent;
    double reverse = 0;
    KSGeod end;
    if (KSGeodesy::direct(parent, trueBearingDeg, rangeNm * kMetresPerNm, end, reverse))
        station = end;
    station.setElevationM(heightFt * kMetresPerFoot);
    return station;
}

bool avEscortTarget(const KSGeod& escort, double escortHeadingDeg, const KSGeod& station, AVEscortTarget& out)
{
    // Cleared first so that a failed solution leaves zeros, not the previous target.
    out = AVEscortTarget{};
    double course = 0, reverse = 0, distance = 0;
    if (!KSGeodesy::inverse(escort, station, course, reverse, distance) || !std::isfinite(escortHeadingDeg))
        return false;
    out.rangeNm = distance * kNmPerMetre;
    out.bearingDeg = course;
    out.relativeBearingDeg = avWrap180(course - escortHeadingDeg);
    return true;
}

AVEscortCorrection avEscortCorrection(const AVEscortTarget& target, double rangeLimitNm, double stationSpeedKt,
                                      bool patrol, double draw1, double draw2)
{
    const double a = target.relativeBearingDeg;
    const double range = target.rangeNm;
    const bool far = range > 4 * rangeLimitNm;
    AVEscortCorrection c;
    if (range > rangeLimitNm) {
        const bool behind = a < -90 || a > 90;
        // The factor of four applies to slowing down too: with a limit of 0.2 nm, a target 1 nm
        // off at 120 degrees gives minus four station speeds.
        c.speedOffsetKt = (behind ? -1 : 1) * (far ? 4 : 1) * stationSpeedKt;
        c.angleDeg = a;
    } else if (patrol) {
        c.angleDeg = 15 * draw1;
        c.speedOffsetKt = 5 * draw2;
    }
    return c;
}

double avEscortTargetSpeed(double parentSpeedKt, double speedOffsetKt, double maxSpeedKt)
{
    // The cap comes last, so it wins over the floor when the maximum is below 5 kt.
    return std::min(std::max(parentSpeedKt + speedOffsetKt, kMinimumSpeedKt), maxSpeedKt);
}

double avEscortSteerHeading(double angleDeg, double angleLimitDeg, double parentHeadingDeg)
{
    // A broken limit steers the parent's heading rather than an unbounded angle.
    const double limit = std::isnan(angleLimitDeg) ? 0.0 : std::fabs(angleLimitDeg);
    // The sum is not wrapped: an angle of 30 limited to 15 off a parent heading 350 gives 365.
    return std::min(std::max(angleDeg, -limit), limit) + parentHeadingDeg;
}
