/*
 * Loads the first band of a longitude/latitude raster into memory and answers height queries in
 * degrees from it. The constructor checks the raster, marks which cells hold data, then runs
 * fillVoids and after it prepareRefinement, which builds on the filled values. Queries turn
 * degrees into fractional cell positions: coarseHeight blends the cells around a point, and height
 * adds made-up detail if the grid was found coarse enough to refine. Once built, the queries only
 * read these arrays.
 */
#include "tools/terrain/dem_grid.hpp"

#include "tools/terrain/value_noise.hpp"

#include <gdal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <memory>
#include <stdexcept>

namespace vanesim::terrain {

namespace {

constexpr double kMetresPerDegree = 111319.5;

// Lets a unique_ptr own the GDAL handle, so a throw in the constructor still closes the dataset.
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
    // GDAL's messages are silenced for the open alone, as the exception reports its failure; push
    // and pop must stay paired.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    std::unique_ptr<void, DatasetCloser> dataset(GDALOpen(path.c_str(), GA_ReadOnly));
    CPLPopErrorHandler();
    if (!dataset)
        throw std::runtime_error(path + ": not a grid GDAL reads");
    double t[6];
    // t[2] and t[4] are the rotation terms and t[5] the row height, negative when rows run from
    // north to south. The plain divisions in coarseHeight hold only for such a grid.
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
    // The half degree of slack admits grids whose border cells are centred on the limit: with
    // 1-degree cells centred from -180, the corner lies at -180.5.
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
        if (!ok)
            _values[i] = 0;
    }
    if (_valid == 0)
        return;
    fillVoids();
    prepareRefinement();
}

// Positions off the grid give nothing, so prepareRefinement can ask for all the neighbours of a
// border cell. Filled voids count as present.
std::optional<double> DemGrid::cell(int col, int row) const
{
    if (col < 0 || row < 0 || col >= _cols || row >= _rows)
        return std::nullopt;
    const size_t i = size_t(row) * size_t(_cols) + size_t(col);
    if (!_present[i])
        return std::nullopt;
    return double(_values[i]);
}

// Fills the no-data patches that lie wholly inside the grid, each in three steps: rough values
// from the rim inwards, smoothing, then noise scaled by the survey's roughness. Filled cells
// become present, so a patch handled later can draw on them across a diagonal.
void DemGrid::fillVoids()
{
    const size_t n = _values.size();
    const auto index = [&](int c, int r) { return size_t(r) * size_t(_cols) + size_t(c); };
    // The grid's roughness: the mean difference between neighbouring cells of the survey.
    double sum = 0;
    size_t pairs = 0;
    for (int r = 0; r < _rows; ++r)
        for (int c = 0; c < _cols; ++c) {
            if (!_present[index(c, r)])
                continue;
            if (c + 1 < _cols && _present[index(c + 1, r)]) {
                sum += std::fabs(_values[index(c + 1, r)] - _values[index(c, r)]);
                ++pairs;
            }
            if (r + 1 < _rows && _present[index(c, r + 1)]) {
                sum += std::fabs(_values[index(c, r + 1)] - _values[index(c, r)]);
                ++pairs;
            }
        }
    const double roughness = pairs ? sum / double(pairs) : 0;

    std::vector<int> component(n, -1);
    int next = 0;
    for (size_t start = 0; start < n; ++start) {
        if (_present[start] || component[start] >= 0)
            continue;
        // One patch of no-data (four-connected), and whether it reaches the border.
        std::vector<size_t> cells;
        bool border = false;
        std::deque<size_t> queue{start};
        component[start] = next;
        while (!queue.empty()) {
            const size_t i = queue.front();
            queue.pop_front();
            cells.push_back(i);
            const int c = int(i % size_t(_cols)), r = int(i / size_t(_cols));
            border = border || c == 0 || r == 0 || c == _cols - 1 || r == _rows - 1;
            const std::array<std::array<int, 2>, 4> steps{{{1, 0}, {-1, 0}, {0, 1}, {0, -1}}};
            for (const auto& s : steps) {
                const int nc = c + s[0], nr = r + s[1];
                if (nc < 0 || nr < 0 || nc >= _cols || nr >= _rows)
                    continue;
                const size_t j = index(nc, nr);
                if (!_present[j] && component[j] < 0) {
                    component[j] = next;
                    queue.push_back(j);
                }
            }
        }
        ++next;
        // A patch that reaches the border stays void. This also keeps the smoothing below in
        // bounds, since each cell of the remaining patches has four neighbours on the grid.
        if (border)
            continue;
        // Peeled from the rim inwards: each ring takes the mean of its known neighbours.
        std::vector<int> depth(cells.size(), 0);
        std::vector<unsigned char> known(cells.size(), 0);
        size_t done = 0;
        // The loop ends because each round fills at least one cell: a patch clear of the border
        // has present cells around it, and the filling spreads from there.
        for (int ring = 1; done < cells.size(); ++ring) {
            std::vector<std::pair<size_t, float>> ringValues;
            for (size_t k = 0; k < cells.size(); ++k) {
                if (known[k])
                    continue;
                const int c = int(cells[k] % size_t(_cols)), r = int(cells[k] / size_t(_cols));
                double s = 0;
                int count = 0;
                for (int dr = -1; dr <= 1; ++dr)
                    for (int dc = -1; dc <= 1; ++dc) {
                        const int nc = c + dc, nr = r + dr;
                        if ((dc || dr) && nc >= 0 && nr >= 0 && nc < _cols && nr < _rows && _present[index(nc, nr)]) {
                            s += _values[index(nc, nr)];
                            ++count;
                        }
                    }
                if (count) {
                    ringValues.emplace_back(k, float(s / count));
                    depth[k] = ring;
                }
            }
            // Stored only once the whole ring is worked out; written at once, values would leak
            // into cells of the same ring and depths would depend on the scan order.
            for (const auto& [k, v] : ringValues) {
                _values[cells[k]] = v;
                _present[cells[k]] = 1;
                known[k] = 1;
            }
            done += ringValues.size();
        }
        // Smoothed with the rim held, then the detail on top.
        for (int pass = 0; pass < 100; ++pass)
            for (size_t i : cells) {
                const int c = int(i % size_t(_cols)), r = int(i / size_t(_cols));
                // Each neighbour is a rim cell or a patch cell that has its value by now. The
                // update is in place, so later cells in a pass see the new values.
                _values[i] = 0.25f * (_values[index(c - 1, r)] + _values[index(c + 1, r)] + _values[index(c, r - 1)] +
                                      _values[index(c, r + 1)]);
            }
        const uint32_t seed = noiseSeed("void fill");
        for (size_t k = 0; k < cells.size(); ++k) {
            const double x = double(cells[k] % size_t(_cols)), y = double(cells[k] / size_t(_cols));
            const double noise = 0.6 * valueNoise(x, y, 4, seed, 1) + 0.3 * valueNoise(x, y, 2, seed, 2) +
                                 0.1 * valueNoise(x + 0.5, y + 0.5, 1, seed, 3);
            // The noise fades in from the rim: a quarter in ring 1, in full from ring 4. With a
            // roughness of 3 m, ring 2 gets 2 * 3 * 0.5 = 3 m times the noise.
            _values[cells[k]] += float(2 * roughness * std::min(1.0, depth[k] / 4.0) * noise);
        }
        _filled += cells.size();
    }
    _valid += _filled;
}

// Positions count in cells, with whole numbers at cell centres. Missing cells drop out and the sum
// is divided by the weight that remains, so beside a void the present cells alone decide.
std::optional<double> DemGrid::bilinear(const std::vector<float>& field, double fx, double fy) const
{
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
            // In the outer half cell the neighbour off the grid is replaced by the border cell: at
            // fx = -0.5 both columns are column 0.
            const size_t k = size_t(std::clamp(rs[j], 0, _rows - 1)) * size_t(_cols) + size_t(std::clamp(cs[i], 0, _cols - 1));
            if (_present[k]) {
                sum += w * field[k];
                weight += w;
            }
        }
    if (weight <= 1e-9)
        return std::nullopt;
    return sum / weight;
}

double DemGrid::rawDetail(double fx, double fy) const
{
    const std::optional<double> a = bilinear(_amplitude, fx, fy);
    if (!a || *a <= 0)
        return 0;
    return *a * (0.57 * valueNoise(fx, fy, 0.5, _seed, 1) + 0.29 * valueNoise(fx, fy, 0.25, _seed, 2) +
                 0.14 * valueNoise(fx, fy, 0.125, _seed, 3));
}

double DemGrid::pinnedDetail(double fx, double fy, int c0, int r0) const
{
    // The raw detail less its bilinear blend between the cell's corners: nothing at the
    // grid's points, and the same on an edge whichever cell asks.
    const double u = fx - c0, v = fy - r0;
    const double corners = (1 - u) * (1 - v) * rawDetail(c0, r0) + u * (1 - v) * rawDetail(c0 + 1, r0) +
                           (1 - u) * v * rawDetail(c0, r0 + 1) + u * v * rawDetail(c0 + 1, r0 + 1);
    return rawDetail(fx, fy) - corners;
}

double DemGrid::detail(double fx, double fy) const
{
    // With 10 columns the last cell is 8; a position of 9.2 falls in it and u is clamped from 1.2
    // to 1, so the outer half cell repeats the border's detail. The inner max keeps the clamp's
    // limits in order on a grid one cell wide.
    const int c0 = std::clamp(int(std::floor(fx)), 0, std::max(0, _cols - 2));
    const int r0 = std::clamp(int(std::floor(fy)), 0, std::max(0, _rows - 2));
    if (_cols < 2 || _rows < 2)
        return 0;
    const double u = std::clamp(fx - c0, 0.0, 1.0), v = std::clamp(fy - r0, 0.0, 1.0);
    // A bump that is nought on the cell's edges takes out the cell's mean.
    const double bump = 36 * u * (1 - u) * v * (1 - v);
    return pinnedDetail(c0 + u, r0 + v, c0, r0) - _cellMean[size_t(r0) * size_t(_cols - 1) + size_t(c0)] * bump;
}

// The order counts: pinnedDetail reads _seed and _amplitude, so both must be ready before the cell
// means are summed. A grid already about as fine as the refine step returns early, and height then
// equals coarseHeight.
void DemGrid::prepareRefinement()
{
    const double midLat = (north() + south()) / 2;
    const double widthM = _dx * kMetresPerDegree * std::max(0.01, std::cos(midLat * M_PI / 180));
    const double heightM = _dy * kMetresPerDegree;
    if (std::max(widthM, heightM) <= kRefineStepM * 1.001 || _cols < 2 || _rows < 2)
        return;
    _refined = true;
    _subX = std::max(1, int(std::ceil(widthM / kRefineStepM - 1e-9)));
    _subY = std::max(1, int(std::ceil(heightM / kRefineStepM - 1e-9)));
    _seed = noiseSeed("refinement");
    const auto index = [&](int c, int r) { return size_t(r) * size_t(_cols) + size_t(c); };

    // The detail's height at each point: a share of the relief around it, none at sea, and
    // never more than half the height of low land.
    _amplitude.assign(_values.size(), 0);
    for (int r = 0; r < _rows; ++r)
        for (int c = 0; c < _cols; ++c) {
            const size_t i = index(c, r);
            if (!_present[i] || _values[i] <= 0)
                continue;
            float low = _values[i], high = _values[i];
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    if (const std::optional<double> v = cell(c + dc, r + dr)) {
                        low = std::min(low, float(*v));
                        high = std::max(high, float(*v));
                    }
            // A 40 m cell among neighbours from 20 m to 220 m gets min(30, 20, 150) = 20 m.
            _amplitude[i] = std::min({0.15f * (high - low), 0.5f * _values[i], 150.0f});
        }

    // Each cell's mean of the pinned detail, as the mesh samples it: the trapezoid rule over
    // the refined points of the cell, so the surface the converter meshes keeps the mean of
    // the grid's own bilinear surface over every cell.
    _cellMean.assign(size_t(_cols - 1) * size_t(_rows - 1), 0);
    for (int r = 0; r + 1 < _rows; ++r)
        for (int c = 0; c + 1 < _cols; ++c) {
            double sum = 0, bumps = 0;
            for (int a = 0; a <= _subY; ++a)
                for (int b = 0; b <= _subX; ++b) {
                    const double w = (b == 0 || b == _subX ? 0.5 : 1.0) * (a == 0 || a == _subY ? 0.5 : 1.0);
                    const double u = double(b) / _subX, v = double(a) / _subY;
                    sum += w * pinnedDetail(c + u, r + v, c, r);
                    bumps += w * 36 * u * (1 - u) * v * (1 - v);
                }
            // Dividing by the summed bump makes the correction cancel the detail at the sampled
            // points. With _subX = _subY = 2 only the middle has a bump, 2.25; a sum of 4.5 stores
            // 2, and the middle drops by 2 * 2.25 = 4.5. With a single interval along an axis the
            // bump is nought at each sample, hence the test.
            _cellMean[size_t(r) * size_t(_cols - 1) + size_t(c)] = bumps > 0 ? sum / bumps : 0;
        }
}

std::optional<double> DemGrid::coarseHeight(double lonDeg, double latDeg) const
{
    // Cell centres lie half a cell in from the grid's corner.
    const double fx = (lonDeg - _x0) / _dx - 0.5;
    const double fy = (_y0 - latDeg) / _dy - 0.5;
    // The limits are the outer edges of the border cells; the negated test also turns away NaN.
    if (!(fx >= -0.5 && fy >= -0.5 && fx <= _cols - 0.5 && fy <= _rows - 0.5))
        return std::nullopt;
    return bilinear(_values, fx, fy);
}

std::optional<double> DemGrid::height(double lonDeg, double latDeg) const
{
    const std::optional<double> smooth = coarseHeight(lonDeg, latDeg);
    if (!_refined || !smooth)
        return smooth;
    return *smooth + detail((lonDeg - _x0) / _dx - 0.5, (_y0 - latDeg) / _dy - 0.5);
}

// Gives the lines through the cell centres, counted from west and south: _y0 = 48 with 4 rows of
// 0.25 starts at 47.125. Where two lines cross, the detail is nought, so a mesh point there takes
// the grid's own value.
bool DemGrid::gridLines(double& lon0, double& dLon, double& lat0, double& dLat) const
{
    lon0 = _x0 + _dx / 2;
    dLon = _dx;
    lat0 = _y0 - _rows * _dy + _dy / 2;
    dLat = _dy;
    return true;
}

} // namespace vanesim::terrain
