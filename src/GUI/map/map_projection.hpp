#pragma once
// The moving map's projection: azimuthal equidistant around a centre, scaled so that one pixel
// shows 2^level metres (level 0..12) and turned so that the up heading points to the top of
// the widget. Points are in pixels relative to the widget centre, x to the right, y upwards.
//
// The earth radius used for a projected point is the WGS84 ellipse's radius at its latitude,
// computed in single precision as the map has always drawn it (labels and symbols land on the
// same pixels as before). Unprojection uses the radius at the centre latitude.
//
// Threads: any; an instance is a plain value.

#include "keelson/math/geod.hpp"

struct MapPoint {
    double x = 0.0;
    double y = 0.0;
};

class MapProjection
{
public:
    /// pi/2 in single precision: a centre latitude equal to it (or its negative) is a pole.
    static constexpr double kPoleLatitude = 1.5707963705062866;
    /// pi/180 in single precision, the factor the up heading is turned by.
    static constexpr double kDegToRadSingle = 0.01745329238474369;
    static constexpr int kMaxLevel = 12;

    /// Earth radius in metres at a latitude (radians), rounded to single precision.
    static double earthRadiusM(double latRad);
    /// Azimuthal equidistant coordinates on the unit sphere of (lon, lat) around
    /// (lon0, lat0), all in radians.
    static MapPoint unitAzimuthalEquidistant(double lon0, double lat0, double lon, double lat);

    void setCentre(const KSGeod& centre);
    const KSGeod& centre() const { return _centre; }
    /// The zoom level of a `zoom` setting: 12 - the setting clamped to 0..12.
    static int levelForZoomSetting(int zoom);
    /// Clamped to 0..12.
    void setZoomLevel(int level);
    int zoomLevel() const { return _level; }
    void setUpHeadingDeg(double deg);
    double upHeadingDeg() const { return _upHeadingDeg; }
    double pixelsPerMetre() const;

    MapPoint project(const KSGeod& position) const;
    /// The geodetic position (elevation 0) drawn at the point; (0, 0) is the centre.
    KSGeod unproject(MapPoint point) const;

private:
    KSGeod _centre;
    int _level = 0;
    double _upHeadingDeg = 0.0;
    // Kept with the centre and heading: every projected point needs them.
    double _sinLat0 = 0.0, _cosLat0 = 1.0;
    double _sinUp = 0.0, _cosUp = 1.0;
};
