#pragma once

// Projections of the map element: geographic positions around a reference point, scaled
// from nautical miles to canvas units by screen range over range and turned by the map
// heading (north up at heading 0, east up at heading 90, y growing downwards).

#include <optional>
#include <string>
#include <utility>

namespace keelson::canvas {

class Projection
{
public:
    virtual ~Projection() = default;
    /// Canvas position (x, y) of a latitude and longitude in degrees.
    virtual std::pair<double, double> worldToScreen(double latitude, double longitude) const = 0;
};

class HorizontalProjection : public Projection
{
public:
    std::pair<double, double> worldToScreen(double latitude, double longitude) const override;

    /// Reference point in degrees.
    void setWorldPosition(double latitude, double longitude);
    /// Map heading in degrees; sine and cosine kept in single precision.
    void setOrientation(float heading);
    /// Refuses a range of zero or less (or not a number): answers false and keeps the last.
    bool setRange(double range);
    void setScreenRange(double screenRange) { _screen_range = screenRange; }

    double range() const { return _range; }
    double screenRange() const { return _screen_range; }
    float heading() const { return _heading; }

    /// x east and y north of the reference point in nautical miles (radians in).
    virtual std::pair<double, double> project(double latitude, double longitude) const = 0;

protected:
    double _screen_range = 200;
    double _ref_lat = 0; // radians
    double _ref_lon = 0; // radians
    float _heading = 0;
    float _cos_heading = 1;
    float _sin_heading = 0;
    double _range = 5;
};

/// Sinusoidal projection on a sphere of the WGS-84 ellipsoid's radius at each latitude.
class SansonFlamsteedProjection : public HorizontalProjection
{
public:
    std::pair<double, double> project(double latitude, double longitude) const override;
};

/// Spherical Mercator of the latitude difference from the reference point.
class WebMercatorProjection : public HorizontalProjection
{
public:
    std::pair<double, double> project(double latitude, double longitude) const override;
};

struct GeoCoord {
    enum class Kind { Latitude, Longitude };
    Kind kind;
    double value; // degrees, negative south and west
};

/// "N47.5", "S 3", "E11.25", "W122.25": a kind letter (upper case) and a number that takes
/// up the rest of the text. Empty for anything else.
std::optional<GeoCoord> parseGeoCoord(const std::string& text);

} // namespace keelson::canvas
