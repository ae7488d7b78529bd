/*
 * Projects geodetic positions to widget pixels and back. The three setters each store their own
 * part of the view, in whatever order they are called, and project reuses the sines and cosines
 * they keep. unproject undoes the same steps in reverse: turn, scale, then the angle back to a
 * longitude and latitude.
 */
#include "src/GUI/map/map_projection.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

double MapProjection::earthRadiusM(double latRad)
{
    // Single precision is deliberate up to the squares, which are summed in double. At latitude 0
    // the sine term vanishes and the result is 6378137.
    const float phi = static_cast<float>(latRad);
    const float c = std::cos(phi) / 6378137.0f;
    const float s = std::sin(phi) / 6356752.5f;
    const double cd = c;
    const double sd = s;
    return static_cast<float>(1.0 / std::sqrt(cd * cd + sd * sd));
}

MapPoint MapProjection::unitAzimuthalEquidistant(double lon0, double lat0, double lon, double lat)
{
    const double d = lon - lon0;
    const double cosC = std::cos(lat0) * std::cos(lat) * std::cos(d) + std::sin(lat0) * std::sin(lat);
    // Rounding can push the cosine just past 1, where acos would return NaN.
    const double c = std::acos(std::clamp(cosC, -1.0, 1.0));
    if (c == 0.0)
        return {};
    // The distance from the pole is simply pi/2 - lat, and the centre's own meridian (d = 0) runs
    // straight down: latitude 80 degrees gives about (0, -0.175).
    if (lat0 == kPoleLatitude)
        return {(std::numbers::pi / 2 - lat) * std::sin(d), -(std::numbers::pi / 2 - lat) * std::cos(d)};
    if (lat0 == -kPoleLatitude)
        return {(lat + std::numbers::pi / 2) * std::sin(d), (lat + std::numbers::pi / 2) * std::cos(d)};
    const double k = c / std::sin(c);
    return {k * std::cos(lat) * std::sin(d),
            k * (std::cos(lat0) * std::sin(lat) - std::sin(lat0) * std::cos(lat) * std::cos(d))};
}

int MapProjection::levelForZoomSetting(int zoom)
{
    return kMaxLevel - std::clamp(zoom, 0, kMaxLevel);
}

void MapProjection::setZoomLevel(int level)
{
    // The clamp also keeps the shift in pixelsPerMetre between 1 and 4096.
    _level = std::clamp(level, 0, kMaxLevel);
}

double MapProjection::pixelsPerMetre() const
{
    return 1.0 / static_cast<double>(1 << _level);
}

void MapProjection::setCentre(const KSGeod& centre)
{
    _centre = centre;
    // These must change together with _centre, since project mixes them with the centre's
    // longitude.
    _sinLat0 = std::sin(centre.getLatitudeRad());
    _cosLat0 = std::cos(centre.getLatitudeRad());
}

void MapProjection::setUpHeadingDeg(double deg)
{
    _upHeadingDeg = deg;
    const double a = deg * kDegToRadSingle;
    _sinUp = std::sin(a);
    _cosUp = std::cos(a);
}

MapPoint MapProjection::project(const KSGeod& position) const
{
    const double lat = position.getLatitudeRad();
    const double lat0 = _centre.getLatitudeRad();
    if (lat0 == kPoleLatitude || lat0 == -kPoleLatitude) {
        MapPoint p = unitAzimuthalEquidistant(_centre.getLongitudeRad(), lat0, position.getLongitudeRad(), lat);
        if (p.x == 0.0 && p.y == 0.0)
            return {};
        const double factor = earthRadiusM(lat) * pixelsPerMetre();
        p.x *= factor;
        p.y *= factor;
        return {p.x * _cosUp - p.y * _sinUp, p.x * _sinUp + p.y * _cosUp};
    }
    const double d = position.getLongitudeRad() - _centre.getLongitudeRad();
    const double sinLat = std::sin(lat), cosLat = std::cos(lat);
    const double sinD = std::sin(d), cosD = std::cos(d);
    const double c = std::acos(std::clamp(_cosLat0 * cosLat * cosD + _sinLat0 * sinLat, -1.0, 1.0));
    // At the centre c / sin(c) would be 0 / 0.
    if (c == 0.0)
        return {};
    // The radius is taken at the point's latitude but unproject takes it at the centre's, so a
    // round trip drifts slightly as the latitudes part.
    const double factor = c / std::sin(c) * earthRadiusM(lat) * pixelsPerMetre();
    const double x = factor * cosLat * sinD;
    const double y = factor * (_cosLat0 * sinLat - _sinLat0 * cosLat * cosD);
    // With up heading 90, a point 100 pixels east, (100, 0), lands at (0, 100), the top.
    return {x * _cosUp - y * _sinUp, x * _sinUp + y * _cosUp};
}

KSGeod MapProjection::unproject(MapPoint point) const
{
    const double a = -_upHeadingDeg * kDegToRadSingle;
    double x = point.x * std::cos(a) - point.y * std::sin(a);
    double y = point.x * std::sin(a) + point.y * std::cos(a);
    x /= pixelsPerMetre();
    y /= pixelsPerMetre();
    const double lon0 = _centre.getLongitudeRad();
    const double lat0 = _centre.getLatitudeRad();
    const double rho = std::sqrt(x * x + y * y);
    // Returning here avoids dividing by rho below.
    if (rho == 0.0)
        return KSGeod::fromRad(lon0, lat0);
    const double c = rho / earthRadiusM(lat0);
    const double lat = std::asin(std::clamp(y * std::sin(c) * std::cos(lat0) / rho + std::sin(lat0) * std::cos(c), -1.0, 1.0));
    // The two-argument arctangent keeps the quadrant, so points beyond the pole (and pans
    // across it) land on the right side of the globe.
    double dlon;
    // Inverts the pole formulas of unitAzimuthalEquidistant, whose y has opposite signs at the two
    // poles.
    if (lat0 == kPoleLatitude)
        dlon = std::atan2(x, -y);
    else if (lat0 == -kPoleLatitude)
        dlon = std::atan2(x, y);
    else
        dlon = std::atan2(x * std::sin(c), rho * std::cos(lat0) * std::cos(c) - y * std::sin(lat0) * std::sin(c));
    // The arctangent adds at most half a turn, so one wrap is enough for a centre within ±180
    // degrees: 170 + 20 becomes -170.
    double lon = lon0 + dlon;
    if (lon > std::numbers::pi)
        lon -= 2 * std::numbers::pi;
    else if (lon < -std::numbers::pi)
        lon += 2 * std::numbers::pi;
    return KSGeod::fromRad(lon, lat);
}
