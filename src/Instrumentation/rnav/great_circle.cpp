/*
 * Solves course, distance, crossing and turn geometry for the guidance controllers. Work on the
 * ellipsoid goes through KSGeodesy, while the spherical formulas take arcs in radians and give
 * their results in nautical miles. A solver that finds nothing returns false or -1, so its result
 * has to be tested before use.
 */
#include "src/Instrumentation/rnav/great_circle.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <cmath>

namespace aerovane {

double wrap360(double x)
{
    // Infinity less 360 is still infinity, so without this return the loops below would not end.
    if (!std::isfinite(x))
        return x;
    // A huge value would take very many steps, or none that change it once 360 is lost in
    // rounding. fmod keeps the sign, so the loops still run: -30 becomes 330.
    if (std::fabs(x) > 1e6)
        x = std::fmod(x, 360.0);
    while (x >= 360)
        x -= 360;
    while (x < 0)
        x += 360;
    return x;
}

double wrap180(double x)
{
    if (!std::isfinite(x))
        return x;
    if (std::fabs(x) > 1e6)
        x = std::fmod(x, 360.0);
    // The upper bound is excluded: 180 becomes -180, so an exact reversal counts as a left turn.
    while (x >= 180)
        x -= 360;
    while (x < -180)
        x += 360;
    return x;
}

bool courseAndDistance(const KSGeod& a, const KSGeod& b, double& courseDeg, double& distanceM)
{
    if (!a.isValid() || !b.isValid())
        return false;
    double course = 0, reverse = 0, distance = 0;
    if (!KSGeodesy::inverse(a, b, course, reverse, distance) || !std::isfinite(course) || !std::isfinite(distance))
        return false;
    courseDeg = course;
    distanceM = distance;
    return true;
}

KSGeoc toGeoc(const KSGeod& g) { return KSGeodesy::cartToGeoc(KSGeodesy::geodToCart(g)); }
KSGeod toGeod(const KSGeoc& g) { return KSGeodesy::cartToGeod(KSGeodesy::geocToCart(g)); }

bool geocRadialIntersection(const KSGeoc& a, double courseADeg, const KSGeoc& b, double courseBDeg, KSGeoc& result)
{
    return KSGeodesy::radialIntersection(a, courseADeg, b, courseBDeg, result);
}

double pointsKnownDistanceFromGC(const KSGeoc& a, const KSGeoc& b, const KSGeoc& d, double distanceRad)
{
    const double angle = KSGeodesy::courseRad(a, d) - KSGeodesy::courseRad(a, b);
    const double bRad = KSGeodesy::distanceRad(a, d);
    // By the spherical law of cosines, cos(distance) = r * cos(t - p), where p is the arc from `a`
    // to the point abeam `d`. With `d` 1° ahead on the circle and a distance of 0.25°, t is 0.75°
    // or 1.25°, and the result is 45 nm.
    const double r = std::sqrt(std::cos(bRad) * std::cos(bRad) + std::sin(bRad) * std::sin(bRad) * std::cos(angle) * std::cos(angle));
    const double p = std::atan2(std::sin(bRad) * std::cos(angle), std::cos(bRad));
    const double c = std::cos(distanceRad);
    if (!(r > 0) || !std::isfinite(r) || c * c > r * r) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "pointsKnownDistanceFromGC, no points exist");
        return -1;
    }
    const double dp = std::acos(std::clamp(c / r, -1.0, 1.0));
    const double near = p - dp, far = p + dp;
    // The nearer of the points ahead of `a`.
    double t = near >= 0 ? near : far;
    if (t < 0) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "pointsKnownDistanceFromGC, no points exist");
        return -1;
    }
    return t * kRadToNm;
}

double crossTrackErrorNm(double distanceNm, double angleDeg)
{
    // Positive when the angle is positive: 10 nm at 30° gives about 5 nm. The clamp keeps rounding
    // from pushing asin out of its domain.
    return std::asin(std::clamp(std::sin(distanceNm * kNmToRad) * std::sin(angleDeg * kDegToRadF), -1.0, 1.0)) * kRadToNm;
}

KSGeod flyByTurnCentre(const KSGeod& fix, double legCourseDeg, double turnAngleDeg, double radiusM)
{
    const double half = turnAngleDeg * 0.5;
    // For a 90° right turn from course 0 the bearing is 90 + 45 = 135 and the distance 1.41 radii.
    const double bearing = wrap360(std::copysign(90.0, turnAngleDeg) + half + legCourseDeg);
    const double distance = radiusM / std::cos(half * kDegToRadF);
    return KSGeodesy::direct(fix, bearing, distance);
}

} // namespace aerovane
