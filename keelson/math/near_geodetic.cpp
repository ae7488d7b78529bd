#include "keelson/math/near_geodetic.hpp"

#include "keelson/math/geodesy.hpp"

#include <cmath>

namespace {

constexpr double kA = 6378137.0;
constexpr double kE2 = 0.00669437999014133;
constexpr double kPi = 3.14159265358979323846;
// Off the caps above 89.5 degrees, where a few kilometres are a large turn of longitude.
constexpr double kMaxReferenceLatRad = 89.5 * kPi / 180;
// Within about 6 km of the reference across and north (on the earth's radius): the first
// Newton step leaves the latitude within 4e-9 rad, the second at the rounding of its terms.
constexpr double kMaxTurnRad = 1e-3;
// The points well off the axis, where the longitude is a steady angle.
constexpr double kMinAxisDistanceM = 1e5;

/// The sine and cosine of an angle under 0.01 rad from their series, to the last digit.
inline void smallSinCos(double d, double& sinD, double& cosD)
{
    const double d2 = d * d;
    sinD = d * (1 - d2 * (1.0 / 6) * (1 - d2 * (1.0 / 20) * (1 - d2 * (1.0 / 42))));
    cosD = 1 - d2 * 0.5 * (1 - d2 * (1.0 / 12) * (1 - d2 * (1.0 / 30)));
}

} // namespace

KSNearGeodetic::KSNearGeodetic(const KSGeod& reference)
    : _reference(reference),
      _sinLat(std::sin(reference.getLatitudeRad())),
      _cosLat(std::cos(reference.getLatitudeRad())),
      _sinLon(std::sin(reference.getLongitudeRad())),
      _cosLon(std::cos(reference.getLongitudeRad())),
      _usable(std::fabs(reference.getLatitudeRad()) <= kMaxReferenceLatRad &&
              std::fabs(reference.getLongitudeRad()) <= kPi)
{
}

KSGeod KSNearGeodetic::toGeod(const KSVec3<double>& cart) const
{
    const double X = cart.x(), Y = cart.y(), Z = cart.z();
    // The longitude's turn from the reference's meridian: the arc tangent of the point's
    // distance across that meridian's plane over its distance along it, from its series.
    const double along = X * _cosLon + Y * _sinLon, across = Y * _cosLon - X * _sinLon;
    const double p = std::sqrt(X * X + Y * Y);
    const double t = across / along;
    // Every test below fails on a number that is not finite.
    if (!(_usable && along > 0 && p > kMinAxisDistanceM && std::fabs(t) < kMaxTurnRad && std::fabs(Z) < 1e8))
        return KSGeodesy::cartToGeod(cart);
    const double t2 = t * t;
    const double turn = t * (1 - t2 * (1.0 / 3 - t2 * (1.0 / 5 - t2 * (1.0 / 7))));

    // f(lat) = p sin(lat) - Z cos(lat) - e2 N(lat) sin(lat) cos(lat) is 0 at the point's
    // geodetic latitude (N the prime vertical's radius there); each step goes by f / f'.
    double d = 0, sinLat = _sinLat, cosLat = _cosLat;
    for (int step = 0; step < 2; ++step) {
        const double w2 = 1 - kE2 * sinLat * sinLat;
        const double n = kA / std::sqrt(w2);
        const double sc = sinLat * cosLat;
        const double f = p * sinLat - Z * cosLat - kE2 * n * sc;
        const double df = p * cosLat + Z * sinLat - kE2 * n * ((cosLat * cosLat - sinLat * sinLat) + kE2 * sc * sc / w2);
        d -= f / df;
        if (!(std::fabs(d) < kMaxTurnRad))
            return KSGeodesy::cartToGeod(cart);
        double sinD = 0, cosD = 1;
        smallSinCos(d, sinD, cosD);
        sinLat = _sinLat * cosD + _cosLat * sinD;
        cosLat = _cosLat * cosD - _sinLat * sinD;
    }
    const double elevation = p * cosLat + Z * sinLat - kA * std::sqrt(1 - kE2 * sinLat * sinLat);
    double lon = _reference.getLongitudeRad() + turn;
    // Across the antimeridian, into (-pi, pi] as atan2 gives it.
    if (lon > kPi)
        lon -= 2 * kPi;
    else if (lon <= -kPi)
        lon += 2 * kPi;
    return KSGeod::fromRadM(lon, _reference.getLatitudeRad() + d, elevation);
}
