#pragma once
// Made-up relief for places without an elevation grid: rolling hills around an airport,
// flat at the field's elevation over its runways and blended into the hills beyond them.
// Three octaves of smooth value noise (4 km, 1.5 km and 500 m wavelengths, 100, 40 and 10 m
// high) keep slopes under 30 degrees and heights within 150 m of the field. The noise is
// seeded by the airport's name, so the same airport always gets the same hills.
//
// Threads: built once, then sampled from any thread.

#include "tools/terrain/dem_grid.hpp"

#include <cstdint>
#include <string>

namespace vanesim::terrain {

class SyntheticRelief : public HeightField
{
public:
    /// Relief within `radiusM` of (lon, lat) degrees; flat at `elevationM` within `flatM`,
    /// hills from `flatM + 2000` m on.
    SyntheticRelief(double lonDeg, double latDeg, double elevationM, double radiusM, double flatM,
                    const std::string& seedName);

    std::optional<double> height(double lonDeg, double latDeg) const override;
    bool hasData() const override { return true; }
    double west() const override { return _lon - _radiusLon; }
    double east() const override { return _lon + _radiusLon; }
    double south() const override { return _lat - _radiusLat; }
    double north() const override { return _lat + _radiusLat; }
    double cellWidth() const override { return 100 / _metresPerLon; }
    double cellHeight() const override { return 100 / _metresPerLat; }

private:
    double noise(double x, double y, double wavelength, uint32_t salt) const;

    double _lon, _lat, _elevation, _flat;
    double _metresPerLon, _metresPerLat, _radiusLon, _radiusLat;
    uint32_t _seed;
};

/// A field's centre (the mean of its runway ends), elevation (their mean, metres) and the
/// half length of its longest runway, from OurAirports' runways.csv(.gz); false when the
/// file has no runway with both ends for the ident.
bool findAirport(const std::string& runwaysFile, const std::string& ident, double& lonDeg, double& latDeg,
                 double& elevationM, double& halfLengthM);

} // namespace vanesim::terrain
