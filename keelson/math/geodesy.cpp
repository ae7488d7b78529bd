/*
 * Converts positions between geodetic, geocentric and earth-centred Cartesian form, and solves
 * courses, distances and intersections. Two earth models stand side by side: direct() and
 * inverse() follow geodesics on the WGS84 ellipsoid, while the KSGeoc calculations and
 * radialIntersection() use great circles on a sphere. For the inverse problem, solveInverse()
 * sorts out coincident, polar and antipodal points, solveGeneral() iterates on the rest, and
 * bisectInverse() takes over when that does not settle. The geodesic helpers take degrees with
 * latitude first, whereas KSGeod stores radians and its factories take longitude first. No state
 * is kept between calls.
 */
#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"

using keelson::geo::kDegToRad;
using keelson::geo::kPi;
using keelson::geo::kRadToDeg;
using keelson::geo::kTwoPi;

namespace {

// Ellipsoid conversions.
constexpr double kA = 6378137.0;
constexpr double kRa2 = 2.458172257647332e-14; // 1 / a^2
constexpr double kE2 = 0.00669437999014133;
constexpr double kE4 = kE2 * kE2;

// Geodesic solutions.
constexpr double kGeodE2 = 0.0066943799901413165;
constexpr double kOneMinusGeodE2 = 0.9933056200098587;
constexpr double kF = 0.0033528106647474805;
constexpr double kOneMinusF = 0.9966471893352525;
constexpr double kB = 6356752.314245179;
// (a^2 - b^2) / b^2, the factor that turns cos^2 of the equatorial azimuth into the series
// parameter u2.
constexpr double kSecondEcc2 = 272331606107.5547 / 40408299984661.445;
// One threshold serves several units: degrees when positions and courses are compared, radians in
// the iterations, and a plain cosine in the pole test. Changing it moves all of them.
constexpr double kTolerance = 1e-10;
// The iterations converge in a handful of passes away from antipodal positions; the bounds
// only stop runaway loops (NaN, infinities, the near-antipodal zone).
constexpr int kMaxIterations = 100;
// How many passes may propose a longitude difference beyond pi before solveGeneral() gives up on
// the iteration and bisects.
constexpr int kMaxLambdaOvershoots = 52;

// Great-circle sphere.
constexpr double kMToRad = 1.570670673141045e-7;
// 180 * 60 / pi: one nautical mile is one arc minute on this sphere, so its radius is about
// 6366707 m. kMToRad is the inverse of that radius, and the two must stay in step for advanceRad()
// and distanceM() to agree.
constexpr double kRadToNm = 3437.746770784939;
constexpr double kMToNm = 0.0005399568034557235;
constexpr double kNmToM = 1852.0;
// pi/180 rounded to single precision, the factor the radial helpers have always used.
constexpr double kCourseDegToRadF = 0.01745329238474369;
// The smallest normal double; components at or below it count as zero before an atan2.
constexpr double kTiny = std::numeric_limits<double>::min();

// A course in degrees as reported: 0 for values indistinguishable from 0, else in [0, 360).
double reportedCourse(double rad)
{
    double deg = rad * kRadToDeg;
    // Without this, a rounding residue such as -1e-12 would be reported as just under 360 instead
    // of 0. An angle of -pi/2 becomes -90 and then 270.
    if (std::fabs(deg) < kTolerance)
        return 0.0;
    return deg < 0.0 ? deg + 360.0 : deg;
}

double oppositeCourse(double deg)
{
    // A turn is taken off only above 360, so 270 gives 90 while 180 gives 360.
    double r = deg + 180.0;
    return r > 360.0 ? r - 360.0 : r;
}

// Angle brought into [-pi, pi) by whole turns.
double wrapPi(double y)
{
    // For 1.5 pi the floor is 1 and the result -0.5 pi. The check on the next line catches a
    // result that rounding pushed out of the range, and also NaN; both come back as -pi.
    double x = y - std::floor((y + kPi) / kTwoPi) * kTwoPi;
    return (x >= -kPi && x < kPi) ? x : -kPi;
}

// Longitude lon + dlon brought into (-pi, pi].
double addLongitude(double lon, double dlon)
{
    // Negating before and after the wrap moves the closed end of the range from -pi to pi, so a
    // longitude of exactly pi stays pi.
    return -wrapPi(-lon - dlon);
}

// Series coefficients A and B of Vincenty's formulas for the squared parameter u2.
void vincentyAB(double u2, double& A, double& B)
{
    // At u2 = 0, a geodesic along the equator, A is 1 and B is 0, so the arc then needs no
    // correction.
    A = 1.0 + u2 / 16384.0 * (4096.0 + u2 * (-768.0 + u2 * (320.0 - 175.0 * u2)));
    B = u2 / 1024.0 * (256.0 + u2 * (-128.0 + u2 * (74.0 - 47.0 * u2)));
}

// The difference between the arc on the auxiliary sphere and the scaled distance. solveDirect()
// adds it while looking for sigma; finishInverse() subtracts it once sigma is known. cos2SigmaM is
// the cosine of twice the arc from the equator crossing to the middle of the line.
double vincentyDeltaSigma(double B, double sinSigma, double cosSigma, double cos2SigmaM)
{
    double c2 = cos2SigmaM * cos2SigmaM;
    return B * sinSigma
           * (cos2SigmaM
              + B / 4.0
                    * (cosSigma * (2.0 * c2 - 1.0)
                       - B / 6.0 * cos2SigmaM * (4.0 * sinSigma * sinSigma - 3.0) * (4.0 * c2 - 3.0)));
}

// Distance along a meridian from the equator to geodetic latitude phi (radians), by
// Helmert's series in the third flattening; sub-millimetre on WGS84.
double meridianArc(double phi)
{
    // The third flattening, (a - b) / (a + b) written in terms of f. The series is odd in phi, so
    // southern latitudes give negative arcs and the difference of two arcs also holds across the
    // equator. At pi/2 the sine terms vanish, leaving the quarter meridian of about 10001966 m.
    constexpr double n = kF / (2.0 - kF);
    constexpr double n2 = n * n, n3 = n2 * n, n4 = n3 * n;
    return kA / (1.0 + n)
           * ((1.0 + n2 / 4.0 + n4 / 64.0) * phi - 1.5 * (n - n3 / 8.0) * std::sin(2.0 * phi)
              + 15.0 / 16.0 * (n2 - n4 / 4.0) * std::sin(4.0 * phi) - 35.0 / 48.0 * n3 * std::sin(6.0 * phi)
              + 315.0 / 512.0 * n4 * std::sin(8.0 * phi));
}

// The zero defaults are themselves an answer: solveInverse() returns them unchanged for coincident
// points.
struct Solution {
    double course = 0.0;  // degrees at the first position
    double reverse = 0.0; // degrees from the second position back to the first
    double distance = 0.0;
};

// Vincenty's direct formula: from a start in degrees, a course in degrees and a distance s in
// metres to the end position and the course back.
void solveDirect(double lat1, double lon1, double course, double s, double& lat2, double& lon2, double& reverse)
{
    // Under a centimetre the end is the start itself, and the way back is simply the opposite
    // course.
    if (std::fabs(s) < 0.01) {
        lat2 = lat1;
        lon2 = lon1;
        reverse = oppositeCourse(course);
        return;
    }
    const double alpha1 = course * kDegToRad;
    const double sinAlpha1 = std::sin(alpha1), cosAlpha1 = std::cos(alpha1);
    // Tangent of the reduced latitude, U1. Its sine and cosine below come from the tangent alone,
    // without computing the angle.
    const double tanU1 = std::sqrt(kOneMinusGeodE2) * std::tan(lat1 * kDegToRad);
    // sigma1 is the arc from the equator crossing to the start, and sinAlpha below the sine of the
    // geodesic's azimuth at that crossing, which stays constant along the line.
    const double sigma1 = std::atan2(tanU1, cosAlpha1);
    const double cosU1 = 1.0 / std::sqrt(1.0 + tanU1 * tanU1);
    const double sinU1 = tanU1 * cosU1;
    const double sinAlpha = cosU1 * sinAlpha1;
    const double cos2Alpha = 1.0 - sinAlpha * sinAlpha;
    double A, B;
    vincentyAB(cos2Alpha * kGeodE2 / kOneMinusGeodE2, A, B);

    const double sigma0 = s / (kB * A);
    double sigma = sigma0;
    double sinSigma = 0.0, cosSigma = 1.0, cos2SigmaM = 1.0;
    for (int i = 0; i < kMaxIterations; ++i) {
        cos2SigmaM = std::cos(2.0 * sigma1 + sigma);
        sinSigma = std::sin(sigma);
        cosSigma = std::cos(sigma);
        double next = sigma0 + vincentyDeltaSigma(B, sinSigma, cosSigma, cos2SigmaM);
        // Written as a negated comparison so that NaN, for which every comparison is false, also
        // ends the loop.
        bool done = !(std::fabs(next - sigma) > kTolerance);
        sigma = next;
        if (done)
            break;
    }
    // Shared by the latitude and the reverse course. atan2(-sinAlpha, x) already points backwards:
    // going east from the equator, sinAlpha is 1 and x about 0, which gives -90, reported as 270.
    const double x = sinU1 * sinSigma - cosU1 * cosSigma * cosAlpha1;
    lat2 = std::atan2(sinU1 * cosSigma + cosU1 * sinSigma * cosAlpha1,
                      kOneMinusF * std::sqrt(sinAlpha * sinAlpha + x * x))
           * kRadToDeg;
    // Longitude difference on the auxiliary sphere; the terms in C and f below turn it into the
    // difference L on the ellipsoid.
    const double lambda = std::atan2(sinSigma * sinAlpha1, cosU1 * cosSigma - sinU1 * sinSigma * cosAlpha1);
    const double C = kF / 16.0 * cos2Alpha * (4.0 + kF * (4.0 - 3.0 * cos2Alpha));
    const double L = lambda
                     - (1.0 - C) * kF * sinAlpha
                           * (sigma
                              + C * std::sin(sigma)
                                    * (cos2SigmaM + C * std::cos(sigma) * (2.0 * cos2SigmaM * cos2SigmaM - 1.0)));
    lon2 = lon1 + L * kRadToDeg;
    // At most one turn is applied: 170 plus 20 is 190, reported as -170.
    if (lon2 > 180.0)
        lon2 -= 360.0;
    if (lon2 < -180.0)
        lon2 += 360.0;
    reverse = reportedCourse(std::atan2(-sinAlpha, x));
}

// One pass of Vincenty's inverse formula at longitude difference lambda on the auxiliary sphere.
struct InversePass {
    // nextLambda is the longitude difference this pass proposes for the next one; the solution is
    // found where it equals the lambda put in.
    double sinSigma, cosSigma, sigma, sinAlpha, cos2Alpha, cos2SigmaM, nextLambda;
};

// Sines and cosines of the reduced latitudes, tan U = (1 - f) tan(latitude). They do not depend on
// lambda, so they are worked out once and reused by each pass.
struct Reduced {
    double sinU1, cosU1, sinU2, cosU2;
};

InversePass inversePass(const Reduced& u, double L, double lambda)
{
    InversePass p{};
    const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
    const double t1 = u.cosU2 * sinLambda;
    const double t2 = u.cosU1 * u.sinU2 - u.sinU1 * u.cosU2 * cosLambda;
    p.sinSigma = std::sqrt(t1 * t1 + t2 * t2);
    p.cosSigma = u.sinU1 * u.sinU2 + u.cosU1 * u.cosU2 * cosLambda;
    p.sigma = std::atan2(p.sinSigma, p.cosSigma);
    // sinSigma is 0 when the two points coincide or are opposite on the sphere; the test avoids 0
    // / 0 there.
    p.sinAlpha = p.sinSigma != 0.0 ? u.cosU1 * u.cosU2 * sinLambda / p.sinSigma : 0.0;
    p.cos2Alpha = 1.0 - p.sinAlpha * p.sinAlpha;
    // cos2Alpha is 0 for a line along the equator, where the quotient would be 0 / 0. With either
    // point on the equator the product of sines is 0 anyway, so cosSigma alone is the full value.
    p.cos2SigmaM = (u.sinU1 != 0.0 && u.sinU2 != 0.0 && p.cos2Alpha != 0.0)
                       ? p.cosSigma - 2.0 * u.sinU1 * u.sinU2 / p.cos2Alpha
                       : p.cosSigma;
    const double C = kF / 16.0 * p.cos2Alpha * (4.0 + kF * (4.0 - 3.0 * p.cos2Alpha));
    p.nextLambda = L
                   + (1.0 - C) * kF * p.sinAlpha
                         * (p.sigma
                            + C * p.sinSigma
                                  * (p.cos2SigmaM + C * p.cosSigma * (2.0 * p.cos2SigmaM * p.cos2SigmaM - 1.0)));
    return p;
}

// Turns a converged lambda into courses and distance. The pass p must have been computed at this
// same lambda, or the distance would not belong to the courses.
Solution finishInverse(const Reduced& u, double lambda, const InversePass& p)
{
    Solution r;
    const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
    r.course = reportedCourse(std::atan2(u.cosU2 * sinLambda, u.cosU1 * u.sinU2 - u.sinU1 * u.cosU2 * cosLambda));
    // Both arguments carry the opposite sign to the forward azimuth at the second point, which
    // turns it by 180 degrees into the course back.
    r.reverse = reportedCourse(std::atan2(-u.cosU1 * sinLambda, u.sinU1 * u.cosU2 - u.cosU1 * u.sinU2 * cosLambda));
    double A, B;
    vincentyAB(p.cos2Alpha * kSecondEcc2, A, B);
    r.distance = kB * A * (p.sigma - vincentyDeltaSigma(B, p.sinSigma, p.cosSigma, p.cos2SigmaM));
    return r;
}

// Fallback for the near-antipodal zone where the fixed-point iteration oscillates: the
// longitude difference on the auxiliary sphere lies between |L| and pi, where the
// residual lambda - F(lambda) changes sign, so bisection always finds a solution.
Solution bisectInverse(const Reduced& u, double L)
{
    // The search runs on the absolute difference, since swapping east and west only flips signs;
    // copysign puts the direction back before the courses are computed.
    const double absL = std::fabs(L);
    double lo = absL, hi = kPi;
    for (int i = 0; i < 200 && hi - lo > 1e-15; ++i) {
        double mid = 0.5 * (lo + hi);
        // A positive residual means the root lies above mid. The pass limit in the loop head holds
        // even if rounding stops the interval from shrinking.
        if (inversePass(u, absL, mid).nextLambda - mid > 0.0)
            lo = mid;
        else
            hi = mid;
    }
    double lambda = std::copysign(0.5 * (lo + hi), L);
    return finishInverse(u, lambda, inversePass(u, L, lambda));
}

// Both positions on the equator, more than (1 - f) pi apart in longitude: the equator is no
// longer the shortest way and the longitude-difference iteration cannot leave it. The
// geodesic leaves the equator at azimuth alpha and meets it again after half a turn on the
// auxiliary sphere, having gained pi - (1 - C) f pi sin(alpha) in longitude; solve for alpha.
Solution solveEquatorialFar(double L)
{
    // At sin(alpha) = 0 the gain is pi, and at 1, where C is 0, it is (1 - f) pi, about 179.396
    // degrees. The caller admits only larger differences, so the root lies inside the bracket.
    auto longitudeGain = [](double sinAlpha) {
        const double cos2Alpha = 1.0 - sinAlpha * sinAlpha;
        const double C = kF / 16.0 * cos2Alpha * (4.0 + kF * (4.0 - 3.0 * cos2Alpha));
        return kPi - (1.0 - C) * kF * sinAlpha * kPi;
    };
    const double absL = std::fabs(L);
    double lo = 0.0, hi = 1.0; // sin(alpha); the gain falls as sin(alpha) grows
    for (int i = 0; i < 200 && hi - lo > 1e-16; ++i) {
        double mid = 0.5 * (lo + hi);
        if (longitudeGain(mid) > absL)
            lo = mid;
        else
            hi = mid;
    }
    const double sinAlpha = 0.5 * (lo + hi);
    const double alpha = std::asin(sinAlpha) * kRadToDeg;
    double A, B;
    vincentyAB((1.0 - sinAlpha * sinAlpha) * kSecondEcc2, A, B);
    Solution r;
    // The arc on the auxiliary sphere is exactly pi, whose sine is 0, so vincentyDeltaSigma()
    // would add nothing and is left out.
    r.distance = kB * A * kPi;
    // Of the two mirror-image routes this is the northern one. Heading east it leaves at alpha and
    // the way back starts at 360 - alpha; heading west the two swap. An alpha of 0 would give 360,
    // which the checks below bring to 0.
    r.course = L >= 0.0 ? alpha : 360.0 - alpha;
    r.reverse = L >= 0.0 ? 360.0 - alpha : alpha;
    if (r.course >= 360.0)
        r.course -= 360.0;
    if (r.reverse >= 360.0)
        r.reverse -= 360.0;
    return r;
}

Solution solveGeneral(double lat1, double lon1, double lat2, double lon2)
{
    // The wrap picks the shorter way round: from 179 to -179 the raw difference of -358 degrees
    // becomes +2.
    const double L = wrapPi((lon2 - lon1) * kDegToRad);
    if (lat1 == 0.0 && lat2 == 0.0 && std::fabs(L) > kOneMinusF * kPi)
        return solveEquatorialFar(L);
    Reduced u;
    // The tangents are enormous at the poles, which solveInverse() has already handled by the time
    // it calls this.
    const double tanU1 = kOneMinusF * std::tan(lat1 * kDegToRad);
    const double tanU2 = kOneMinusF * std::tan(lat2 * kDegToRad);
    u.cosU1 = 1.0 / std::sqrt(1.0 + tanU1 * tanU1);
    u.sinU1 = u.cosU1 * tanU1;
    u.cosU2 = 1.0 / std::sqrt(1.0 + tanU2 * tanU2);
    u.sinU2 = u.cosU2 * tanU2;

    double lambda = L;
    int overshoots = 0;
    for (int i = 0; i < kMaxIterations; ++i) {
        InversePass p = inversePass(u, L, lambda);
        // Counts the overshoots in all, not in a row. Leaving the loop here, or running out of
        // passes, leads to the bisection below.
        if (std::fabs(p.nextLambda) > kPi && ++overshoots >= kMaxLambdaOvershoots)
            break;
        bool done = !(std::fabs(p.nextLambda - lambda) > kTolerance);
        lambda = p.nextLambda;
        // One more pass is made at the final lambda, because p still belongs to the one before it.
        if (done)
            return finishInverse(u, lambda, inversePass(u, L, lambda));
    }
    return bisectInverse(u, L);
}

// Declared ahead for the default depth. Callers start at 0; the two legs of an antipodal split run
// at 1, where the antipodal branch returns at once, so the recursion is never deeper than one
// level.
Solution solveInverse(double lat1, double lon1, double lat2, double lon2, int depth = 0);

// The geodesic to a pole runs along the meridian.
Solution solveToPole(double lat1, double lat2)
{
    // lat2 must be the pole. Longitudes are not needed, since the meridian through the first point
    // leads there whatever its value.
    Solution r;
    r.distance = std::fabs(meridianArc(lat2 * kDegToRad) - meridianArc(lat1 * kDegToRad));
    r.course = lat2 > 0.0 ? 0.0 : 180.0;
    r.reverse = oppositeCourse(r.course);
    return r;
}

Solution solveInverse(double lat1, double lon1, double lat2, double lon2, int depth)
{
    if (std::fabs(lat1 - lat2) < kTolerance && std::fabs(lon1 - lon2) < kTolerance)
        return {};
    // The pole test uses the cosine of the latitude because longitude means nothing there and the
    // general formulas would rely on it.
    const bool pole1 = std::fabs(std::cos(lat1 * kDegToRad)) < kTolerance;
    const bool pole2 = std::fabs(std::cos(lat2 * kDegToRad)) < kTolerance;
    if (pole1 && pole2) {
        if ((lat1 > 0.0) == (lat2 > 0.0))
            return {}; // the same pole, whatever the longitudes
        Solution r = solveToPole(lat1, lat2);
        return r;
    }
    if (pole1) {
        // Solved from the ordinary point to the pole, then turned round. From the north pole to
        // latitude 60, the helper gives course 0 and reverse 180; after the swap the course is 180
        // and the reverse 0.
        Solution r = solveToPole(lat2, lat1);
        std::swap(r.course, r.reverse);
        return r;
    }
    if (pole2)
        return solveToPole(lat1, lat2);

    const bool oppositeMeridians = std::fabs(std::fabs(lon1 - lon2) - 180.0) < kTolerance;
    if (oppositeMeridians && std::fabs(lat1 + lat2) < kTolerance) {
        if (std::fabs(lat1) < kTolerance || depth > 0) {
            // Antipodal points on the equator: the shortest way is over a pole; take the north one.
            Solution r;
            r.distance = 2.0 * meridianArc(0.5 * kPi);
            return r;
        }
        // Antipodal points off the equator: over the nearer pole to the first position's
        // latitude on the second's meridian, then along that meridian.
        Solution first = solveInverse(lat1, lon1, lat1, lon2, depth + 1);
        Solution second = solveInverse(lat2, lon2, lat1, lon2, depth + 1);
        Solution r;
        // Both ends set off towards the same pole, so the course of the second leg, measured from
        // the target, serves as course and as reverse. In the example it is 0 for both.
        r.course = second.course;
        r.reverse = second.course;
        r.distance = first.distance + second.distance;
        return r;
    }
    return solveGeneral(lat1, lon1, lat2, lon2);
}

// Elevation is left out because the geodesic solutions do not use it.
bool finite(const KSGeod& p)
{
    return std::isfinite(p.getLongitudeRad()) && std::isfinite(p.getLatitudeRad());
}

} // namespace

namespace keelson::geo {
void geodToCartXYZ(const KSGeod& geod, double xyz[3])
{
    const double lambda = geod.getLongitudeRad();
    const double phi = geod.getLatitudeRad();
    const double h = geod.getElevationM();
    const double sphi = std::sin(phi);
    // Radius of curvature in the prime vertical: the length of the ellipsoid normal from the
    // surface to the polar axis. The part below the equatorial plane is kE2 * n long, which is why
    // z subtracts it. At the pole with h = 0, z comes to b, about 6356752.3 m.
    const double n = kA / std::sqrt(1.0 - kE2 * sphi * sphi);
    const double cphi = std::cos(phi);
    const double slambda = std::sin(lambda);
    const double clambda = std::cos(lambda);
    xyz[0] = (h + n) * cphi * clambda;
    xyz[1] = (h + n) * cphi * slambda;
    xyz[2] = (h + n - kE2 * n) * sphi;
}

void geocToCartXYZ(const KSGeoc& geoc, double xyz[3])
{
    const double lat = geoc.getLatitudeRad(), lon = geoc.getLongitudeRad(), r = geoc.getRadiusM();
    // Plain spherical coordinates, without the ellipsoid: x points to longitude 0 on the equator,
    // y to 90 east and z to the north pole.
    xyz[0] = r * std::cos(lat) * std::cos(lon);
    xyz[1] = r * std::cos(lat) * std::sin(lon);
    xyz[2] = r * std::sin(lat);
}
} // namespace keelson::geo

namespace {

// The closed-form solution (no iteration), valid from a few metres off the centre outwards,
// as far as the terms the latitude and the elevation both take. False within 5 m of the
// centre.
struct GeodTerms {
    double sqrtDDpZZ, D, k;
};

// For a point at (a, 0, 0), p is 1 and q is 0, so s is 0, t is 1, and u and v are equal. Then w is
// e^2, k is 1 - e^2 and D is a (1 - e^2), from which elevationOf() gives 0.
inline bool geodTerms(double X, double Y, double Z, GeodTerms& out)
{
    const double XXpYY = X * X + Y * Y;
    if (XXpYY + Z * Z < 25.0)
        return false;
    const double sqrtXXpYY = std::sqrt(XXpYY);
    const double p = XXpYY * kRa2;
    const double q = Z * Z * (1.0 - kE2) * kRa2;
    const double r = 1.0 / 6.0 * (p + q - kE4);
    double s = kE4 * p * q / (4.0 * r * r * r);
    // Close to the centre r turns negative (within about 43 km in the equatorial plane) and s with
    // it. Between -2 and 0 the product s * (2 + s) would be negative and its square root NaN, so s
    // is set to 0.
    if (-2.0 <= s && s < 0.0)
        s = 0.0;
    const double t = std::pow(1.0 + s + std::sqrt(s * (2.0 + s)), 1.0 / 3.0);
    const double u = r * (1.0 + t + 1.0 / t);
    const double v = std::sqrt(u * u + kE4 * q);
    const double w = kE2 * (u + v - q) / (2.0 * v);
    const double k = std::sqrt(u + v + w * w) - w;
    const double D = k * sqrtXXpYY / (k + kE2);
    out = {std::sqrt(D * D + Z * Z), D, k};
    return true;
}

inline double elevationOf(const GeodTerms& g) { return (g.k + kE2 - 1.0) * g.sqrtDDpZZ / g.k; }

} // namespace

void KSGeodesy::cartToGeod(const KSVec3<double>& cart, KSGeod& geod)
{
    const double X = cart.x(), Y = cart.y(), Z = cart.z();
    GeodTerms g;
    if (!geodTerms(X, Y, Z, g)) {
        geod = KSGeod::fromRadM(0.0, 0.0, -kA);
        return;
    }
    // The half-angle form 2 atan2(y, x + r) meets atan2(0, 0) on the half-plane y = 0, x < 0
    // and loses precision beside it; the plain form holds all round.
    const double lambda = std::atan2(Y, X);
    // Half-angle form of the latitude, which keeps working on the polar axis: there D is 0, so the
    // atan2 sees Z and |Z|, gives 45 degrees either way, and doubles to 90 north or south.
    const double phi = 2.0 * std::atan2(Z, g.sqrtDDpZZ + g.D);
    geod = KSGeod::fromRadM(lambda, phi, elevationOf(g));
}

// Like cartToGeod(), and also gives the unit vector of the ellipsoid's downward normal, in the
// same earth-centred axes as cart.
void KSGeodesy::cartToGeodAndDown(const KSVec3<double>& cart, KSGeod& geod, KSVec3<double>& down)
{
    const double X = cart.x(), Y = cart.y(), Z = cart.z();
    GeodTerms g;
    if (!geodTerms(X, Y, Z, g)) {
        geod = KSGeod::fromRadM(0.0, 0.0, -kA);
        // Matches the position given for the centre: at latitude 0 and longitude 0, down is the
        // negative x axis.
        down = KSVec3<double>(-1.0, 0.0, 0.0);
        return;
    }
    const double lambda = std::atan2(Y, X);
    const double phi = 2.0 * std::atan2(Z, g.sqrtDDpZZ + g.D);
    geod = KSGeod::fromRadM(lambda, phi, elevationOf(g));
    // tan(phi / 2) = Z / (sqrtDDpZZ + D) is the half-angle form of cos phi = D / sqrtDDpZZ,
    // sin phi = Z / sqrtDDpZZ (D >= 0); the longitude's cosine and sine are X and Y over
    // their length (longitude 0 on the axis, as atan2(0, 0) gives it).
    const double cosPhi = g.D / g.sqrtDDpZZ, sinPhi = Z / g.sqrtDDpZZ;
    const double p = std::sqrt(X * X + Y * Y);
    const double cosLambda = p > 0.0 ? X / p : 1.0, sinLambda = p > 0.0 ? Y / p : 0.0;
    down = KSVec3<double>(-cosPhi * cosLambda, -cosPhi * sinLambda, -sinPhi);
}

double KSGeodesy::cartToElevationM(const KSVec3<double>& cart)
{
    // Skips the two atan2 calls of cartToGeod() but gives the same elevation, including -a near
    // the centre.
    GeodTerms g;
    return geodTerms(cart.x(), cart.y(), cart.z(), g) ? elevationOf(g) : -kA;
}

void KSGeodesy::geodToCart(const KSGeod& geod, KSVec3<double>& cart)
{
    cart = KSVec3<double>::fromGeod(geod);
}

void KSGeodesy::cartToGeoc(const KSVec3<double>& cart, KSGeoc& geoc)
{
    const double x = cart.x(), y = cart.y(), z = cart.z();
    // The test fixes the longitude at 0 on the axis; atan2 with signed zeros could return pi
    // instead.
    const double lon = (std::fabs(x) < kTiny && std::fabs(y) < kTiny) ? 0.0 : std::atan2(y, x);
    const double nxy = std::sqrt(x * x + y * y);
    const double lat = (std::fabs(nxy) < kTiny && std::fabs(z) < kTiny) ? 0.0 : std::atan2(z, nxy);
    geoc = KSGeoc::fromRadM(lon, lat, cart.length());
}

void KSGeodesy::geocToCart(const KSGeoc& geoc, KSVec3<double>& cart)
{
    cart = KSVec3<double>::fromGeoc(geoc);
}

KSGeod KSGeodesy::cartToGeod(const KSVec3<double>& cart)
{
    KSGeod g;
    cartToGeod(cart, g);
    return g;
}

KSVec3<double> KSGeodesy::geodToCart(const KSGeod& geod)
{
    return KSVec3<double>::fromGeod(geod);
}

KSGeoc KSGeodesy::cartToGeoc(const KSVec3<double>& cart)
{
    KSGeoc g;
    cartToGeoc(cart, g);
    return g;
}

KSVec3<double> KSGeodesy::geocToCart(const KSGeoc& geoc)
{
    return KSVec3<double>::fromGeoc(geoc);
}

double KSGeodesy::seaLevelRadius(const KSGeod& geod)
{
    const double s = std::sin(geod.getLatitudeRad());
    const double s2 = s * s;
    // Distance from the earth's centre to the ellipsoid at a geodetic latitude; elevation is
    // ignored. It is a at the equator and b, about 6356752.3 m, at the poles.
    return kA * std::sqrt((1.0 + (kE4 - 2.0 * kE2) * s2) / (1.0 - kE2 * s2));
}

KSGeod KSGeodesy::unknownPosition()
{
    // Far outside both ranges, so KSGeod::isValid() is false for it and it cannot be mistaken for
    // a real place.
    return KSGeod::fromDeg(-999.9, -999.0);
}

KSGeod KSGeodesy::direct(const KSGeod& start, double courseDeg, double distanceM)
{
    KSGeod end;
    double reverse;
    direct(start, courseDeg, distanceM, end, reverse);
    return end;
}

bool KSGeodesy::direct(const KSGeod& start, double courseDeg, double distanceM, KSGeod& end,
                       double& reverseCourseDeg)
{
    double lat2, lon2;
    // The outputs are written even when the result is false, so callers must check the return
    // value before using them. The end position has elevation 0, whatever the start had.
    solveDirect(start.getLatitudeDeg(), start.getLongitudeDeg(), courseDeg, distanceM, lat2, lon2, reverseCourseDeg);
    end = KSGeod::fromDeg(lon2, lat2);
    return finite(start) && std::isfinite(courseDeg) && std::isfinite(distanceM);
}

bool KSGeodesy::inverse(const KSGeod& a, const KSGeod& b, double& courseDeg, double& reverseCourseDeg,
                        double& distanceM)
{
    // Non-finite positions return here with the outputs untouched; a false result from the last
    // line leaves them written.
    if (!finite(a) || !finite(b))
        return false;
    Solution r = solveInverse(a.getLatitudeDeg(), a.getLongitudeDeg(), b.getLatitudeDeg(), b.getLongitudeDeg());
    courseDeg = r.course;
    reverseCourseDeg = r.reverse;
    distanceM = r.distance;
    return std::isfinite(r.course) && std::isfinite(r.reverse) && std::isfinite(r.distance);
}

double KSGeodesy::courseDeg(const KSGeod& a, const KSGeod& b)
{
    double course, reverse, distance;
    // These single-value forms have no way to return a failure, so they raise it.
    if (!inverse(a, b, course, reverse, distance))
        throw ks_exception("KSGeodesy::courseDeg, unable to compute course");
    return course;
}

double KSGeodesy::distanceM(const KSGeod& a, const KSGeod& b)
{
    double course, reverse, distance;
    if (!inverse(a, b, course, reverse, distance))
        throw ks_exception("KSGeodesy::distanceM, unable to compute distance");
    return distance;
}

double KSGeodesy::distanceNm(const KSGeod& a, const KSGeod& b)
{
    return distanceM(a, b) * kMToNm;
}

double KSGeodesy::distanceRad(const KSGeoc& a, const KSGeoc& b)
{
    // Haversine formula: the half-angle sines keep precision for points close together. The radii
    // of a and b play no part, and the bounds on the root keep rounding from pushing asin out of
    // its domain.
    const double sinDLat = std::sin(0.5 * (a.getLatitudeRad() - b.getLatitudeRad()));
    const double sinDLon = std::sin(0.5 * (a.getLongitudeRad() - b.getLongitudeRad()));
    const double h = sinDLat * sinDLat
                     + std::cos(a.getLatitudeRad()) * std::cos(b.getLatitudeRad()) * sinDLon * sinDLon;
    return 2.0 * std::asin(std::min(std::sqrt(std::max(h, 0.0)), 1.0));
}

double KSGeodesy::distanceM(const KSGeoc& a, const KSGeoc& b)
{
    // One degree of arc is 60 nautical miles and so 111120 m.
    return distanceRad(a, b) * kRadToNm * kNmToM;
}

double KSGeodesy::courseRad(const KSGeoc& a, const KSGeoc& b)
{
    const double lat1 = a.getLatitudeRad(), lat2 = b.getLatitudeRad();
    // Taken as a minus b, so a target to the east gives a negative angle. From (0, 0) to 90 east
    // on the equator, num is -1 and den 0, c is -pi/2 and the result pi/2. Due north comes out as
    // 2 pi, while 0 stands for the case where both terms vanish.
    const double dlon = a.getLongitudeRad() - b.getLongitudeRad();
    const double num = std::sin(dlon) * std::cos(lat2);
    const double den = std::cos(lat1) * std::sin(lat2) - std::sin(lat1) * std::cos(lat2) * std::cos(dlon);
    if (std::fabs(num) <= kTiny && std::fabs(den) <= kTiny)
        return 0.0;
    const double c = std::atan2(num, den);
    return c >= 0.0 ? kTwoPi - c : -c;
}

KSGeoc KSGeodesy::advanceRad(const KSGeoc& start, double course, double distance)
{
    // The distance is in metres and course in radians: 1852 m becomes about 0.000291 rad, one arc
    // minute. The clamps below keep rounding from taking asin out of its domain, and the start's
    // radius is carried over.
    const double d = distance * kMToRad;
    const double lat = start.getLatitudeRad();
    const double newLat = std::asin(
        std::clamp(std::sin(lat) * std::cos(d) + std::cos(lat) * std::sin(d) * std::cos(course), -1.0, 1.0));
    const double dlon = std::asin(std::clamp(std::sin(course) * std::sin(d) / std::cos(newLat), -1.0, 1.0));
    return KSGeoc::fromRadM(addLongitude(start.getLongitudeRad(), dlon), newLat, start.getRadiusM());
}

KSGeoc KSGeodesy::advanceDeg(const KSGeoc& start, double course, double distance)
{
    return advanceRad(start, course * kCourseDegToRadF, distance);
}

bool KSGeodesy::radialIntersection(const KSGeoc& a, double courseADeg, const KSGeoc& b, double courseBDeg,
                                   KSGeoc& result)
{
    // Brings an angle into [0, 2 pi); rounding up to a full turn, or NaN, gives 0.
    auto reduceTurn = [](double v) {
        double x = v - std::floor(v / kTwoPi) * kTwoPi;
        return (x >= 0.0 && x < kTwoPi) ? x : 0.0;
    };
    const double d12 = distanceRad(a, b);
    const double crs12 = courseRad(a, b);
    const double crs21 = courseRad(b, a);
    const double crs13 = courseADeg * kCourseDegToRadF;
    const double crs23 = courseBDeg * kCourseDegToRadF;
    // ang1 and ang2 are the angles at a and b between each radial and the line joining the points.
    // With b 10 degrees east of a on the equator and courses 45 and 315, both come to 315 degrees,
    // both sines are negative and the radials meet to the north.
    const double ang1 = reduceTurn(crs13 - crs12);
    const double ang2 = reduceTurn(crs21 - crs23);
    const double s1 = std::sin(ang1), s2 = std::sin(ang2);
    // Both radials run along the joining line, so no single point can be chosen. result is left
    // untouched here and in the next case.
    if (s1 == 0.0 && s2 == 0.0) {
        KS_LOG(KS_GENERAL, KS_WARN, "KSGeodesy::radialIntersection: infinity of intersections");
        return false;
    }
    // Opposite signs mean the radials leave on different sides of the joining line: courses 45 and
    // 135 in the example above.
    if (s1 * s2 < 0.0) {
        KS_LOG(KS_GENERAL, KS_WARN, "KSGeodesy::radialIntersection: intersection ambiguous");
        return false;
    }
    // ang3 is the angle at the intersection, by the spherical law of cosines, and d13 the arc from
    // a to it. The last steps then travel d13 along a's radial.
    const double ang3 = std::acos(s1 * s2 * std::cos(d12) - std::cos(ang1) * std::cos(ang2));
    const double d13 = std::atan2(std::sin(d12) * s1 * s2, std::cos(ang2) + std::cos(ang1) * std::cos(ang3));
    const double latA = a.getLatitudeRad();
    const double lat3 = std::asin(std::sin(latA) * std::cos(d13) + std::cos(latA) * std::sin(d13) * std::cos(crs13));
    const double dlon = std::atan2(std::sin(crs13) * std::sin(d13) * std::cos(latA),
                                   std::cos(d13) - std::sin(latA) * std::sin(lat3));
    result = KSGeoc::fromRadM(addLongitude(a.getLongitudeRad(), dlon), lat3, a.getRadiusM());
    return true;
}

bool KSGeodesy::radialIntersection(const KSGeod& a, double courseADeg, const KSGeod& b, double courseBDeg,
                                   KSGeod& result)
{
    // Works on the sphere by way of Cartesian coordinates. The intersection carries a's distance
    // from the earth's centre, so after the conversion back its elevation generally differs from
    // a's when the latitudes differ.
    const KSGeoc ga = cartToGeoc(geodToCart(a));
    const KSGeoc gb = cartToGeoc(geodToCart(b));
    KSGeoc r;
    if (!radialIntersection(ga, courseADeg, gb, courseBDeg, r))
        return false;
    result = cartToGeod(geocToCart(r));
    return true;
}
