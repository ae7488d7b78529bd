#pragma once
// An elevation grid read through GDAL (any raster format GDAL reads: ESRI ASCII grids,
// GeoTIFF, SRTM .hgt, ...), in geographic coordinates, band 1, metres. Samples are taken
// bilinearly between cell centres; a cell holding the grid's no-data value takes no part,
// and a place with no valid cell around it has no height.
//
// Threads: read once, then sampled from any number of threads.

#include <optional>
#include <string>
#include <vector>

namespace vanesim::terrain {

class DemGrid
{
public:
    /// Reads the whole grid; throws std::runtime_error with the reason when GDAL cannot
    /// read it or it is not a geographic grid of positive size.
    explicit DemGrid(const std::string& path);

    /// The height at a longitude and latitude (degrees), or none off the grid or in no-data.
    std::optional<double> height(double lonDeg, double latDeg) const;
    /// Whether any cell holds a value.
    bool hasData() const { return _valid > 0; }

    double west() const { return _x0; }
    double north() const { return _y0; }
    double east() const { return _x0 + _cols * _dx; }
    double south() const { return _y0 - _rows * _dy; }
    double cellWidth() const { return _dx; }
    double cellHeight() const { return _dy; }
    int cols() const { return _cols; }
    int rows() const { return _rows; }

private:
    std::optional<double> cell(int col, int row) const;

    std::vector<float> _values;
    std::vector<unsigned char> _present;
    int _cols = 0, _rows = 0;
    double _x0 = 0, _y0 = 0, _dx = 0, _dy = 0;
    size_t _valid = 0;
};

} // namespace vanesim::terrain
