/*
 * Copies one raster band into memory and closes the dataset, after which height() works from the
 * array alone. A failed read sets the error text and leaves the array empty, which makes height()
 * return none. Queries are turned into fractional column and row numbers counted from the centre
 * of the first cell.
 */
#include "src/Radio/elevation_grid.hpp"

#include <gdal.h>

#include <cmath>

namespace aerovane {

AVElevationGrid::AVElevationGrid(const std::string& path)
{
    GDALAllRegister();
    GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
    if (!dataset) {
        _error = "cannot read the elevation grid " + path;
        return;
    }
    double transform[6];
    GDALRasterBandH band = GDALGetRasterCount(dataset) > 0 ? GDALGetRasterBand(dataset, 1) : nullptr;
    // The rotation terms must be zero because height() derives column and row independently.
    if (!band || GDALGetGeoTransform(dataset, transform) != CE_None || transform[2] != 0 || transform[4] != 0) {
        _error = "the elevation grid " + path + " has no north-up geographic transform";
        GDALClose(dataset);
        return;
    }
    _width = GDALGetRasterXSize(dataset);
    _height = GDALGetRasterYSize(dataset);
    _dx = transform[1];
    _dy = transform[5];
    // The transform's origin is a cell corner: origin 10 and step 0.5 put the first centre at
    // 10.25.
    _x0 = transform[0] + 0.5 * _dx;
    _y0 = transform[3] + 0.5 * _dy;
    int hasNoData = 0;
    const double noData = GDALGetRasterNoDataValue(band, &hasNoData);
    if (hasNoData)
        _noData = noData;
    // Widened before multiplying, so a large grid does not overflow int.
    _values.resize(static_cast<size_t>(_width) * _height);
    if (GDALRasterIO(band, GF_Read, 0, 0, _width, _height, _values.data(), _width, _height, GDT_Float32, 0, 0)
        != CE_None) {
        _error = "cannot read the heights of " + path;
        _values.clear();
    }
    GDALClose(dataset);
}

std::optional<double> AVElevationGrid::height(double lonDeg, double latDeg) const
{
    if (_values.empty())
        return std::nullopt;
    const double fx = (lonDeg - _x0) / _dx, fy = (latDeg - _y0) / _dy;
    // Written as a negation so that NaN is rejected too.
    if (!(fx >= 0 && fy >= 0 && fx <= _width - 1 && fy <= _height - 1))
        return std::nullopt;
    // On the last column of a 5-wide grid fx is 4, ix is 3 and tx is 1, keeping both corners
    // inside.
    const int ix = std::min(static_cast<int>(fx), _width - 2 < 0 ? 0 : _width - 2);
    const int iy = std::min(static_cast<int>(fy), _height - 2 < 0 ? 0 : _height - 2);
    const double tx = _width > 1 ? fx - ix : 0, ty = _height > 1 ? fy - iy : 0;
    auto at = [&](int x, int y) { return static_cast<double>(_values[static_cast<size_t>(y) * _width + x]); };
    const int x1 = std::min(ix + 1, _width - 1), y1 = std::min(iy + 1, _height - 1);
    const double corners[4] = {at(ix, iy), at(x1, iy), at(ix, y1), at(x1, y1)};
    // One corner without data voids the result, even if its weight is zero.
    if (_noData)
        for (double c : corners)
            if (c == *_noData)
                return std::nullopt;
    return (corners[0] * (1 - tx) + corners[1] * tx) * (1 - ty) + (corners[2] * (1 - tx) + corners[3] * tx) * ty;
}

} // namespace aerovane
