/*
 * Turns latitudes and longitudes into canvas positions and reads such coordinates from text.
 * worldToScreen() converts degrees to radians, lets the derived class's project() give nautical
 * miles east and north of the reference point, then scales and turns the result. The setters only
 * store the state that the next conversion reads, so positions worked out earlier must be asked
 * for again after a change.
 */
#include "keelson/canvas/elements/map_projection.hpp"

#include <cmath>
#include <cstdlib>

namespace keelson::canvas {

namespace {

constexpr double degToRad = 3.141592653589793 / 180;
// WGS-84 equatorial and polar radii in nautical miles, as single-precision values.
constexpr float equatorNm = 3443.91845703125f;
constexpr float poleNm = 3432.371826171875f;

} // namespace

void HorizontalProjection::setWorldPosition(double latitude, double longitude)
{
    _ref_lat = latitude * degToRad;
    _ref_lon = longitude * degToRad;
}

void HorizontalProjection::setOrientation(float heading)
{
    _heading = heading;
    const float angle = heading * 3.1415927f / 180.0f;
    _sin_heading = std::sin(angle);
    _cos_heading = std::cos(angle);
}

// worldToScreen() divides by the range, so zero must never be stored. The negated comparison also
// catches a NaN, for which range > 0 is false.
bool HorizontalProjection::setRange(double range)
{
    if (!(range > 0) || !std::isfinite(range))
        return false;
    _range = range;
    return true;
}

std::pair<double, double> HorizontalProjection::worldToScreen(double latitude, double longitude) const
{
    const auto [px, py] = project(latitude * degToRad, longitude * degToRad);
    const double s = _screen_range / _range;
    const double c = _cos_heading;
    const double n = _sin_heading;
    // With heading 90, screen range 200 and range 5, s is 40: a point 1 nm east gives about (0,
    // -40), straight up, and one 1 nm north gives (-40, 0), to the left.
    return {c * (px * s) - n * (py * s), -(n * (px * s)) - c * (py * s)};
}

std::pair<double, double> SansonFlamsteedProjection::project(double latitude, double longitude) const
{
    const float lat = static_cast<float>(latitude);
    const float a = std::cos(lat) / equatorNm;
    const float b = std::sin(lat) / poleNm;
    const auto r = static_cast<float>(1.0 / std::sqrt(static_cast<double>(a) * a + static_cast<double>(b) * b));
    // The radius is single precision; the offsets are taken of the latitude as given, so the
    // reference point itself lands on the origin.
    return {std::cos(latitude) * r * (longitude - _ref_lon), (latitude - _ref_lat) * r};
}

std::pair<double, double> WebMercatorProjection::project(double latitude, double longitude) const
{
    const double d = latitude - _ref_lat;
    return {(longitude - _ref_lon) * equatorNm, std::log(1 / std::cos(d) + std::tan(d)) * equatorNm};
}

std::optional<GeoCoord> parseGeoCoord(const std::string& text)
{
    if (text.size() <= 1)
        return std::nullopt;
    GeoCoord coord{};
    double sign = 1;
    switch (text[0]) {
    case 'N': coord.kind = GeoCoord::Kind::Latitude; break;
    case 'S': coord.kind = GeoCoord::Kind::Latitude; sign = -1; break;
    case 'E': coord.kind = GeoCoord::Kind::Longitude; break;
    case 'W': coord.kind = GeoCoord::Kind::Longitude; sign = -1; break;
    default: return std::nullopt;
    }
    const char* start = text.c_str() + 1;
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    // The number must reach the end of the text, so "N47.5x" is refused, as is "Ninf". strtod
    // takes a sign of its own, so "S-3" gives +3.
    if (end == start || end != text.c_str() + text.size() || !std::isfinite(value))
        return std::nullopt;
    coord.value = sign * value;
    return coord;
}

} // namespace keelson::canvas
