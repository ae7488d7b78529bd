#include "tools/terrain/dem_grid.hpp"

#include <gdal.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace vanesim::terrain {

namespace {

struct DatasetCloser {
    void operator()(void* d) const
    {
        if (d)
            GDALClose(d);
    }
};

} // namespace

DemGrid::DemGrid(const std::string& path)
{
    static const bool registered = [] {
        GDALAllRegister();
        return true;
    }();
    (void)registered;
    CPLPushErrorHandler(CPLQuietErrorHandler);
    std::unique_ptr<void, DatasetCloser> dataset(GDALOpen(path.c_str(), GA_ReadOnly));
    CPLPopErrorHandler();
    if (!dataset)
        throw std::runtime_error(path + ": not a grid GDAL reads");
    double t[6];
    if (GDALGetGeoTransform(dataset.get(), t) != CE_None || t[2] != 0 || t[4] != 0 || t[1] <= 0 || t[5] >= 0)
        throw std::runtime_error(path + ": not a north-up geographic grid");
    _cols = GDALGetRasterXSize(dataset.get());
    _rows = GDALGetRasterYSize(dataset.get());
    if (_cols <= 0 || _rows <= 0 || GDALGetRasterCount(dataset.get()) < 1)
        throw std::runtime_error(path + ": empty grid");
    _x0 = t[0];
    _y0 = t[3];
    _dx = t[1];
    _dy = -t[5];
    if (_x0 < -180.5 || _x0 + _cols * _dx > 180.5 || _y0 > 90.5 || _y0 - _rows * _dy < -90.5)
        throw std::runtime_error(path + ": the grid is not in longitude and latitude degrees");
    GDALRasterBandH band = GDALGetRasterBand(dataset.get(), 1);
    _values.resize(size_t(_cols) * size_t(_rows));
    if (GDALRasterIO(band, GF_Read, 0, 0, _cols, _rows, _values.data(), _cols, _rows, GDT_Float32, 0, 0) != CE_None)
        throw std::runtime_error(path + ": the grid's values cannot be read");
    int hasNoData = 0;
    const double noData = GDALGetRasterNoDataValue(band, &hasNoData);
    _present.resize(_values.size());
    for (size_t i = 0; i < _values.size(); ++i) {
        const bool ok = std::isfinite(_values[i]) && !(hasNoData && double(_values[i]) == noData);
        _present[i] = ok;
        _valid += ok;
    }
}

std::optional<double> DemGrid::cell(int col, int row) const
{
    if (col < 0 || row < 0 || col >= _cols || row >= _rows)
        return std::nullopt;
    const size_t i = size_t(row) * size_t(_cols) + size_t(col);
    if (!_present[i])
        return std::nullopt;
    return double(_values[i]);
}

std::optional<double> DemGrid::height(double lonDeg, double latDeg) const
{
    // Cell centres lie half a cell in from the grid's corner.
    const double fx = (lonDeg - _x0) / _dx - 0.5;
    const double fy = (_y0 - latDeg) / _dy - 0.5;
    if (fx < -0.5 || fy < -0.5 || fx > _cols - 0.5 || fy > _rows - 0.5)
        return std::nullopt;
    const int c0 = int(std::floor(fx)), r0 = int(std::floor(fy));
    const double u = fx - c0, v = fy - r0;
    double sum = 0, weight = 0;
    const int cs[2] = {c0, c0 + 1}, rs[2] = {r0, r0 + 1};
    const double wc[2] = {1 - u, u}, wr[2] = {1 - v, v};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const double w = wc[i] * wr[j];
            if (w <= 0)
                continue;
            if (const std::optional<double> h = cell(std::clamp(cs[i], 0, _cols - 1), std::clamp(rs[j], 0, _rows - 1))) {
                sum += w * *h;
                weight += w;
            }
        }
    if (weight <= 1e-9)
        return std::nullopt;
    return sum / weight;
}

} // namespace vanesim::terrain
