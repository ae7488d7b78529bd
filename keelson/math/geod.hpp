#pragma once

// Positions on the earth: geodetic (on the WGS84 ellipsoid) and geocentric (from the
// earth's centre). Plain values; any thread may use them.

#include <cmath>

namespace keelson::geo {
inline constexpr double kDegToRad = 0.017453292519943295;
inline constexpr double kRadToDeg = 57.29577951308232;
inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
} // namespace keelson::geo

// Geodetic position: longitude (radians, east positive), geodetic latitude (radians),
// elevation above the ellipsoid (metres).
class KSGeod {
public:
    constexpr KSGeod() = default;

    static constexpr KSGeod fromRad(double lonRad, double latRad) { return KSGeod(lonRad, latRad, 0.0); }
    static constexpr KSGeod fromDeg(double lonDeg, double latDeg)
    {
        return KSGeod(lonDeg * keelson::geo::kDegToRad, latDeg * keelson::geo::kDegToRad, 0.0);
    }
    static constexpr KSGeod fromRadM(double lonRad, double latRad, double elevM) { return KSGeod(lonRad, latRad, elevM); }
    static constexpr KSGeod fromDegM(double lonDeg, double latDeg, double elevM)
    {
        return KSGeod(lonDeg * keelson::geo::kDegToRad, latDeg * keelson::geo::kDegToRad, elevM);
    }

    constexpr double getLongitudeRad() const { return _lon; }
    constexpr double getLatitudeRad() const { return _lat; }
    constexpr double getLongitudeDeg() const { return _lon * keelson::geo::kRadToDeg; }
    constexpr double getLatitudeDeg() const { return _lat * keelson::geo::kRadToDeg; }
    constexpr double getElevationM() const { return _elevation; }

    /// The stored values themselves, for a reader that keeps their address (a tied property
    /// reads them in place); they follow every later change of this position.
    constexpr const double& longitudeRadRef() const { return _lon; }
    constexpr const double& latitudeRadRef() const { return _lat; }
    constexpr const double& elevationMRef() const { return _elevation; }

    constexpr void setLongitudeRad(double v) { _lon = v; }
    constexpr void setLatitudeRad(double v) { _lat = v; }
    constexpr void setLongitudeDeg(double v) { _lon = v * keelson::geo::kDegToRad; }
    constexpr void setLatitudeDeg(double v) { _lat = v * keelson::geo::kDegToRad; }
    constexpr void setElevationM(double v) { _elevation = v; }

    // Finite, longitude within one turn either way and latitude within the poles.
    bool isValid() const
    {
        return std::isfinite(_lon) && std::isfinite(_lat) && std::fabs(_lon) <= keelson::geo::kTwoPi
               && std::fabs(_lat) <= 0.5 * keelson::geo::kPi;
    }

private:
    constexpr KSGeod(double lon, double lat, double elev) : _lon(lon), _lat(lat), _elevation(elev) {}

    double _lon = 0.0;
    double _lat = 0.0;
    double _elevation = 0.0;
};

// Geocentric position: longitude (radians), geocentric latitude (radians: the angle of the
// line from the earth's centre above the equatorial plane), radius (metres from the centre).
class KSGeoc {
public:
    constexpr KSGeoc() = default;

    static constexpr KSGeoc fromRadM(double lonRad, double latRad, double radiusM) { return KSGeoc(lonRad, latRad, radiusM); }
    static constexpr KSGeoc fromDegM(double lonDeg, double latDeg, double radiusM)
    {
        return KSGeoc(lonDeg * keelson::geo::kDegToRad, latDeg * keelson::geo::kDegToRad, radiusM);
    }

    constexpr double getLongitudeRad() const { return _lon; }
    constexpr double getLatitudeRad() const { return _lat; }
    constexpr double getLongitudeDeg() const { return _lon * keelson::geo::kRadToDeg; }
    constexpr double getLatitudeDeg() const { return _lat * keelson::geo::kRadToDeg; }
    constexpr double getRadiusM() const { return _radius; }

    constexpr void setLongitudeRad(double v) { _lon = v; }
    constexpr void setLatitudeRad(double v) { _lat = v; }
    constexpr void setRadiusM(double v) { _radius = v; }

private:
    constexpr KSGeoc(double lon, double lat, double r) : _lon(lon), _lat(lat), _radius(r) {}

    double _lon = 0.0;
    double _lat = 0.0;
    double _radius = 0.0;
};

namespace keelson::geo {
// The ellipsoid conversions behind KSVec3<T>::fromGeod / fromGeoc (defined in geodesy.cpp).
void geodToCartXYZ(const KSGeod& geod, double xyz[3]);
void geocToCartXYZ(const KSGeoc& geoc, double xyz[3]);
} // namespace keelson::geo
