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

/// Heights over a longitude and latitude box, as the converter samples them.
class HeightField
{
public:
    virtual ~HeightField() = default;
    /// The height at a longitude and latitude (degrees), or none where there is none.
    virtual std::optional<double> height(double lonDeg, double latDeg) const = 0;
    virtual bool hasData() const = 0;
    virtual double west() const = 0;
    virtual double north() const = 0;
    virtual double east() const = 0;
    virtual double south() const = 0;
    /// The spacing of the heights' own detail, degrees.
    virtual double cellWidth() const = 0;
    virtual double cellHeight() const = 0;
};

class DemGrid : public HeightField
{
public:
    /// Reads the whole grid; throws std::runtime_error with the reason when GDAL cannot
    /// read it or it is not a geographic grid of positive size.
    explicit DemGrid(const std::string& path);

    /// The height at a longitude and latitude (degrees), or none off the grid or in no-data.
    std::optional<double> height(double lonDeg, double latDeg) const override;
    /// Whether any cell holds a value.
    bool hasData() const override { return _valid > 0; }

    double west() const override { return _x0; }
    double north() const override { return _y0; }
    double east() const override { return _x0 + _cols * _dx; }
    double south() const override { return _y0 - _rows * _dy; }
    double cellWidth() const override { return _dx; }
    double cellHeight() const override { return _dy; }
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
