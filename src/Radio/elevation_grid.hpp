#pragma once
// An elevation grid read whole through GDAL (band 1, metres, geographic coordinates) and
// sampled bilinearly between its points: the ground of radio-probe and of the link's
// benchmark, where no scenery is loaded.
//
// Threads: read once, then sampled from any thread.

#include <optional>
#include <string>
#include <vector>

namespace aerovane {

class AVElevationGrid
{
public:
    /// Reads `path`; error() says why when it could not.
    explicit AVElevationGrid(const std::string& path);
    bool ok() const { return _error.empty(); }
    const std::string& error() const { return _error; }
    /// The height at a longitude and latitude (degrees); none outside the grid or over a
    /// point without data.
    std::optional<double> height(double lonDeg, double latDeg) const;

private:
    std::string _error;
    int _width = 0, _height = 0;
    double _x0 = 0, _dx = 0, _y0 = 0, _dy = 0;  // centre of the first point and the steps
    std::optional<double> _noData;
    std::vector<float> _values;
};

} // namespace aerovane
