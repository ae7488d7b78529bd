/*
 * Projects positions onto a flat map around a centre and back, keeping distance and bearing from
 * that centre (azimuthal equidistant). geodToPlane gives metres, with x growing eastward and y
 * growing southward as on a screen. planeToGeod inverts it with the same mapLocalRadius, so a
 * change of sign or radius in one must be matched in the other.
 */
#include "src/Launcher/location/map_projection.hpp"

#include <algorithm>
#include <cmath>

namespace aerovane::launcher {

namespace {
constexpr double kEquatorialRadius = 6378137.0;
constexpr double kPolarRadius = 6356752.314;
constexpr double kHalfPi = 1.5707963267948966;
} // namespace

// Distance from the ellipsoid's centre to its surface in the direction of that angle: 6378137 m at
// the equator, 6356752.314 m at the poles.
double mapLocalRadius(double latitudeRad)
{
    const double c = std::cos(latitudeRad) / kEquatorialRadius;
    const double s = std::sin(latitudeRad) / kPolarRadius;
    return 1.0 / std::sqrt(c * c + s * s);
}

QPointF geodToPlane(const KSGeod& position, const KSGeod& centre)
{
    const double lat = position.getLatitudeRad();
    const double lat0 = centre.getLatitudeRad();
    const double dLon = position.getLongitudeRad() - centre.getLongitudeRad();
    const double R = mapLocalRadius(lat);
    // Rounding near the centre puts the cosine a hair beyond 1.
    const double cosC = std::clamp(std::cos(lat0) * std::cos(lat) * std::cos(dLon) + std::sin(lat0) * std::sin(lat),
                                   -1.0, 1.0);
    const double c = std::acos(cosC);
    // At the centre itself c / sin(c) below would be 0 / 0.
    if (c == 0.0)
        return {0.0, 0.0};
    // Seen from a pole the angular distance is simply the difference in latitude: a point at 80
    // degrees north lies 10 degrees out.
    if (lat0 == kHalfPi)
        return {R * (kHalfPi - lat) * std::sin(dLon), R * (kHalfPi - lat) * std::cos(dLon)};
    if (lat0 == -kHalfPi)
        return {R * (kHalfPi + lat) * std::sin(dLon), -R * (kHalfPi + lat) * std::cos(dLon)};
    const double k = c / std::sin(c);
    return {R * k * std::cos(lat) * std::sin(dLon),
            -R * k * (std::cos(lat0) * std::sin(lat) - std::sin(lat0) * std::cos(lat) * std::cos(dLon))};
}

KSGeod planeToGeod(const QPointF& plane, const KSGeod& centre)
{
    const double x = plane.x();
    // Back to north-up, undoing the minus sign of the forward projection.
    const double Y = -plane.y();
    const double rho = std::hypot(x, Y);
    // rho is a divisor below, so the centre is answered first.
    if (rho == 0.0)
        return centre;
    const double lat0 = centre.getLatitudeRad();
    const double sinLat0 = std::sin(lat0);
    const double cosLat0 = std::cos(lat0);
    // The forward projection used the radius at the position's latitude: start from the
    // centre's and settle it (the radius changes by parts in 10^5 over a map).
    double lat = lat0;
    double dLon = 0.0;
    // Each pass takes the radius at the latitude found by the one before.
    for (int pass = 0; pass < 4; ++pass) {
        const double c = rho / mapLocalRadius(lat);
        const double sinC = std::sin(c);
        const double cosC = std::cos(c);
        lat = std::asin(std::clamp(cosC * sinLat0 + Y * sinC * cosLat0 / rho, -1.0, 1.0));
        dLon = std::atan2(x * sinC, rho * cosLat0 * cosC - Y * sinLat0 * sinC);
    }
    return KSGeod::fromRad(centre.getLongitudeRad() + dLon, lat);
}

} // namespace aerovane::launcher
