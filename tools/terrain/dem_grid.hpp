#pragma once
// An elevation grid read through GDAL (any raster format GDAL reads: ESRI ASCII grids,
// GeoTIFF, SRTM .hgt, ...), in geographic coordinates, band 1, metres.
//
// Voids: a patch of no-data cells enclosed by heights is filled from its rim (smooth
// interpolation) with seeded fractal detail on top, growing from nothing at the rim to the
// grid's own roughness inside; no-data that reaches the grid's border is the edge of the
// survey and stays without heights.
//
// Coarse grids: the grid's values are heights at its points (the cells' centres), and
// between them the surface is bilinear. Where a cell is wider or higher than the converter's
// mesh spacing, seeded fractal detail scaled by the relief around it is added on top: it is
// nought at the grid's points and its mean over every cell between four points (as the
// mesh samples it, the refined points of the cell) is nought, so the detail adds relief but
// no bias. Fine grids are sampled bilinearly between their points.
//
// Threads: read once, then sampled from any number of threads.

#include <cstdint>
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
    /// The height before any made-up detail: what decides between land and sea.
    virtual std::optional<double> coarseHeight(double lonDeg, double latDeg) const { return height(lonDeg, latDeg); }
    /// Whether coarseHeight may differ from height.
    virtual bool hasDetail() const { return false; }
    virtual bool hasData() const = 0;
    virtual double west() const = 0;
    virtual double north() const = 0;
    virtual double east() const = 0;
    virtual double south() const = 0;
    /// The spacing of the heights' own detail, degrees.
    virtual double cellWidth() const = 0;
    virtual double cellHeight() const = 0;
    /// Where the heights come from points of a regular grid: the longitude and latitude of
    /// one of them and the spacing (degrees), so that the mesh can put points on them.
    virtual bool gridLines(double& lon0, double& dLon, double& lat0, double& dLat) const
    {
        (void)lon0, (void)dLon, (void)lat0, (void)dLat;
        return false;
    }
};

class DemGrid : public HeightField
{
public:
    /// The mesh spacing coarser grids are refined to, metres.
    static constexpr double kRefineStepM = 300;

    /// Reads the whole grid, fills its voids and, when coarse, prepares its refinement;
    /// throws std::runtime_error with the reason when GDAL cannot read it or it is not a
    /// geographic grid of positive size.
    explicit DemGrid(const std::string& path);

    /// The height at a longitude and latitude (degrees), or none off the grid or beyond its
    /// survey.
    std::optional<double> height(double lonDeg, double latDeg) const override;
    /// Bilinear between the grid's own values, without the made-up detail.
    std::optional<double> coarseHeight(double lonDeg, double latDeg) const override;
    bool gridLines(double& lon0, double& dLon, double& lat0, double& dLat) const override;
    bool hasDetail() const override { return _refined; }
    /// Whether any cell holds a value.
    bool hasData() const override { return _valid > 0; }

    double west() const override { return _x0; }
    double north() const override { return _y0; }
    double east() const override { return _x0 + _cols * _dx; }
    double south() const override { return _y0 - _rows * _dy; }
    /// The grid's spacing, or the refined spacing of a coarse grid.
    double cellWidth() const override { return _refined ? _dx / _subX : _dx; }
    double cellHeight() const override { return _refined ? _dy / _subY : _dy; }
    int cols() const { return _cols; }
    int rows() const { return _rows; }
    bool refined() const { return _refined; }
    /// How many no-data cells were filled.
    size_t filledCells() const { return _filled; }
    /// A cell's value (after filling), or none.
    std::optional<double> cell(int col, int row) const;

private:
    void fillVoids();
    void prepareRefinement();
    /// Bilinear between cell centres of a per-cell field (no-data cells take no part).
    std::optional<double> bilinear(const std::vector<float>& field, double fx, double fy) const;
    /// The made-up detail at grid coordinates (points at whole numbers): `rawDetail` is
    /// the noise, `pinnedDetail` the same less its blend between the corners of cell
    /// (c0, r0), `detail` that less the cell's mean.
    double rawDetail(double fx, double fy) const;
    double pinnedDetail(double fx, double fy, int c0, int r0) const;
    double detail(double fx, double fy) const;

    std::vector<float> _values;
    std::vector<unsigned char> _present;
    int _cols = 0, _rows = 0;
    double _x0 = 0, _y0 = 0, _dx = 0, _dy = 0;
    size_t _valid = 0, _filled = 0;

    // Refinement of a coarse grid.
    bool _refined = false;
    int _subX = 1, _subY = 1;
    std::vector<float> _amplitude; // per point: the detail's height
    std::vector<double> _cellMean; // per cell between four points: the pinned detail's mean
    uint32_t _seed = 0;
};

} // namespace vanesim::terrain
