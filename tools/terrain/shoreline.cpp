/*
 * Loads the one-degree bins of shore that meet a box, then answers land, nearby-segment and
 * distance queries from memory. The constructor does all the file access and throws when the data
 * does not hold together. Each segment is stored once, and its number is listed in two lookups:
 * bands of latitude within its bin, used by isLand, and a grid of small cells over the whole box,
 * used by segmentsNear and through it by distanceM. The queries change neither lookup.
 */
#include "tools/terrain/shoreline.hpp"

#include <netcdf.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vanesim::terrain {

namespace {

constexpr double kMetresPerDegree = 111319.5;
constexpr int kBands = 256;           // bands of latitude a bin's segments are sorted into
constexpr double kUnitsPerDegree = 65535;

enum Side { kSouth = 0, kEast = 1, kNorth = 2, kWest = 3 };

class NcFile
{
public:
    explicit NcFile(const std::string& path) : path_(path)
    {
        // A throw here skips the destructor, so nc_close is not called with an id that was never
        // opened.
        if (const int e = nc_open(path.c_str(), NC_NOWRITE, &id_); e != NC_NOERR)
            throw std::runtime_error(path + ": cannot read the shoreline file (" + nc_strerror(e) + ")");
    }
    ~NcFile() { nc_close(id_); }
    // A copy would close the same id a second time.
    NcFile(const NcFile&) = delete;
    NcFile& operator=(const NcFile&) = delete;

    /// `count` values of an integer variable from `start`, checked against its length.
    std::vector<int> ints(const char* name, size_t start, size_t count) const
    {
        int var = 0, dims = 0, dim = 0;
        nc_type type{};
        if (nc_inq_varid(id_, name, &var) != NC_NOERR || nc_inq_var(id_, var, nullptr, &type, &dims, &dim, nullptr) ||
            dims != 1 || !(type == NC_INT || type == NC_SHORT || type == NC_BYTE))
            fail(std::string("no integer list ") + name);
        size_t length = 0;
        nc_inq_dimlen(id_, dim, &length);
        // Comparing with the difference avoids the sum start + count, which could wrap round and
        // pass.
        if (start > length || count > length - start)
            fail(std::string(name) + " is shorter than its indices say");
        std::vector<int> values(count);
        const size_t from[1] = {start}, n[1] = {count};
        if (count > 0 && nc_get_vara_int(id_, var, from, n, values.data()) != NC_NOERR)
            fail(std::string("cannot read ") + name);
        return values;
    }
    int scalar(const char* name) const { return ints(name, 0, 1)[0]; }
    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error(path_ + ": not a binned shoreline file: " + what);
    }

private:
    std::string path_;
    int id_ = -1;
};

// Whether the segment crosses the line running west from the point. An end counts as above only
// when strictly higher, so a vertex shared by two segments is not counted twice where the shore
// passes through it: at y = 5.5, 5.4 to 5.5 does not count and 5.5 to 5.6 does. Level segments
// drop out too, which keeps the division below from dividing by zero.
bool crossesRay(const Shoreline::Segment& s, double x, double y)
{
    if ((s.y0 > y) == (s.y1 > y))
        return false;
    const double t = (y - s.y0) / (s.y1 - s.y0);
    return s.x0 + t * (s.x1 - s.x0) < x;
}

// Puts the point at the origin, in metres, and clamps the foot of the perpendicular to the
// segment. From (-30, 40) to (30, 40), t = 1800 / 3600 = 0.5 and the distance is 40. A segment of
// zero length takes t = 0, its only point. `kx` is metres per degree of longitude.
double segmentDistanceM(const Shoreline::Segment& s, double x, double y, double kx)
{
    const double ax = (s.x0 - x) * kx, ay = (s.y0 - y) * kMetresPerDegree;
    const double bx = (s.x1 - x) * kx, by = (s.y1 - y) * kMetresPerDegree;
    const double dx = bx - ax, dy = by - ay, length2 = dx * dx + dy * dy;
    const double t = length2 > 0 ? std::clamp(-(ax * dx + ay * dy) / length2, 0.0, 1.0) : 0.0;
    return std::hypot(ax + t * dx, ay + t * dy);
}

} // namespace

Shoreline::Shoreline(const std::string& path, double west, double south, double east, double north)
{
    // The comparison is negated so that a NaN bound is refused as well.
    if (!(west < east && south < north) || !std::isfinite(west) || !std::isfinite(east) || !std::isfinite(south) ||
        !std::isfinite(north) || east - west > 360)
        throw std::runtime_error(path + ": the shoreline's area is empty");
    const NcFile nc(path);
    if (nc.scalar("Bin_size_in_minutes") != 60 || nc.scalar("N_bins_in_360_longitude_range") != 360 ||
        nc.scalar("N_bins_in_180_degree_latitude_range") != 180)
        nc.fail("bins other than one degree");
    const int points = nc.scalar("N_points_in_file");

    // Widens the box to whole bins: 10.2 to 12.5 east gives west_ = 10 and cols_ = 3. Clamping the
    // rows to the poles keeps the bin numbers computed below inside the file's 180 rows.
    west_ = int(std::floor(west));
    south_ = std::max(-90, int(std::floor(south)));
    cols_ = int(std::ceil(east)) - west_;
    rows_ = std::min(90, int(std::ceil(north))) - south_;
    if (rows_ <= 0)
        throw std::runtime_error(path + ": the shoreline's area is empty");
    indexCols_ = int(std::ceil(cols_ / cell_));
    indexRows_ = int(std::ceil(rows_ / cell_));
    index_.resize(size_t(indexCols_) * size_t(indexRows_));
    bins_.resize(size_t(cols_) * size_t(rows_));

    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < cols_; ++c) {
            Bin& bin = bins_[size_t(r) * size_t(cols_) + size_t(c)];
            bin.col = west_ + c;
            bin.row = south_ + r;
            bin.bands.resize(kBands);
            // File rows count down from the north and columns start at 0° E. The double modulo
            // brings western columns into 0 to 359: row 47, column -5 is 42 * 360 + 355 = 15475.
            const size_t id = size_t(89 - bin.row) * 360 + size_t(((bin.col % 360) + 360) % 360);
            const int first = nc.ints("Id_of_first_segment_in_a_bin", id, 1)[0];
            const int count = nc.ints("N_segments_in_a_bin", id, 1)[0];
            const int corners = nc.ints("Embedded_node_levels_in_a_bin", id, 1)[0] & 0xffff;
            // With corners = 513 (binary 001 000 000 001) the two western corners are on land and
            // the two eastern ones at sea.
            auto landAt = [corners](int k) { return ((corners >> (9 - 3 * k)) & 7) >= 1; }; // SW, SE, NE, NW
            bin.cornerLand = landAt(0);
            // Must come before the casts to size_t, which would turn a negative index into a huge
            // one.
            if (first < 0 || count < 0)
                nc.fail("negative indices");
            const std::vector<int> info = nc.ints("Embedded_npts_levels_exit_entry_for_a_segment", size_t(first),
                                                  size_t(count));
            const std::vector<int> starts = nc.ints("Id_of_first_point_in_a_segment", size_t(first), size_t(count));
            int crossings[4] = {0, 0, 0, 0};
            for (int k = 0; k < count; ++k) {
                // Points sit from bit 9 up, level in bits 6 to 8, entry side in 3 to 5, exit side
                // in 0 to 2. So 2648 is 5 points, level 1, in from the west, out to the south.
                // Unsigned makes the shift fill with zeros when the top bit is set.
                const unsigned packed = unsigned(info[size_t(k)]);
                const int level = int(packed >> 6) & 7, entry = int(packed >> 3) & 7, exit = int(packed) & 7;
                const int n = int(packed >> 9);
                if (level != 1)
                    continue;
                // Side 4 marks a closed piece, so entry and exit must both be 4 or neither.
                if (n < 2 || starts[size_t(k)] < 0 || starts[size_t(k)] > points - n || entry > 4 || exit > 4 ||
                    (entry == 4) != (exit == 4))
                    nc.fail("a piece of shore out of its bounds");
                const std::vector<int> xs =
                    nc.ints("Relative_longitude_from_SW_corner_of_bin", size_t(starts[size_t(k)]), size_t(n));
                const std::vector<int> ys =
                    nc.ints("Relative_latitude_from_SW_corner_of_bin", size_t(starts[size_t(k)]), size_t(n));
                std::vector<double> line;
                line.reserve(2 * size_t(n));
                for (int p = 0; p < n; ++p) {
                    // Offsets read from a signed short come back negative above 32767; the mask
                    // restores them. -1 becomes 65535, exactly one degree, on the next bin's edge.
                    line.push_back(bin.col + (xs[size_t(p)] & 0xffff) / kUnitsPerDegree);
                    line.push_back(bin.row + (ys[size_t(p)] & 0xffff) / kUnitsPerDegree);
                }
                for (size_t p = 2; p < line.size(); p += 2)
                    addSegment(bin, {line[p - 2], line[p - 1], line[p], line[p + 1]});
                if (entry < 4) {
                    ++crossings[entry];
                    ++crossings[exit];
                    if (entry == kWest)
                        bin.westCrossings.push_back(line[1]);
                    if (exit == kWest)
                        bin.westCrossings.push_back(line[line.size() - 1]);
                }
                lines_.push_back(std::move(line));
            }
            // isLand's binary search relies on this order.
            std::sort(bin.westCrossings.begin(), bin.westCrossings.end());
            // Round the bin from its south-west corner: each crossing of a side changes sides.
            // (Antarctica's ice and grounding lines, levels 5 and 6, are not read.)
            bool land = bin.cornerLand;
            // Each side must lead from one corner's state to the next. With corners 513, one
            // crossing on the south and one on the north side fit: land, sea, sea, land, land.
            // Bins south of 60° S start at 4 and skip the check.
            for (int side = bin.row < -60 ? 4 : kSouth; side <= kWest; ++side) {
                land ^= (crossings[side] & 1) != 0;
                if (land != landAt((side + 1) % 4))
                    nc.fail("the corners of the bin at " + std::to_string(bin.row) + "," + std::to_string(bin.col) +
                            " disagree with its shore");
            }
        }
}

// Enters the segment in every band and index cell its bounding box touches, so a lookup may return
// segments that miss the cell but none that cross it are lost.
void Shoreline::addSegment(Bin& bin, const Segment& s)
{
    const int id = int(segments_.size());
    segments_.push_back(s);
    // A point on the bin's north edge gives band 256, clamped to 255. isLand must use the same
    // formula to look in the right band.
    const auto band = [&](double y) { return std::clamp(int((y - bin.row) * kBands), 0, kBands - 1); };
    for (int b = band(std::min(s.y0, s.y1)), last = band(std::max(s.y0, s.y1)); b <= last; ++b)
        bin.bands[size_t(b)].push_back(id);
    const auto col = [&](double x) { return std::clamp(int((x - west_) / cell_), 0, indexCols_ - 1); };
    const auto row = [&](double y) { return std::clamp(int((y - south_) / cell_), 0, indexRows_ - 1); };
    for (int r = row(std::min(s.y0, s.y1)); r <= row(std::max(s.y0, s.y1)); ++r)
        for (int c = col(std::min(s.x0, s.x1)); c <= col(std::max(s.x0, s.x1)); ++c)
            index_[size_t(r) * size_t(indexCols_) + size_t(c)].push_back(id);
}

const Shoreline::Bin* Shoreline::binAt(double lonDeg, double latDeg) const
{
    // floor, not a plain cast, puts -0.5 in bin -1. Longitudes are not wrapped, so queries must
    // use the same range as the box.
    const int c = int(std::floor(lonDeg)) - west_, r = int(std::floor(latDeg)) - south_;
    if (c < 0 || c >= cols_ || r < 0 || r >= rows_)
        return nullptr;
    return &bins_[size_t(r) * size_t(cols_) + size_t(c)];
}

// Parity along a path from the corner up the west side, then east to the point. With the corner at
// sea, one west crossing below and one shore crossing on the way east, the state flips twice: sea.
bool Shoreline::isLand(double lonDeg, double latDeg) const
{
    const Bin* bin = binAt(lonDeg, latDeg);
    if (!bin)
        return false;
    bool land = bin->cornerLand;
    land ^= ((std::lower_bound(bin->westCrossings.begin(), bin->westCrossings.end(), latDeg) -
              bin->westCrossings.begin()) & 1) != 0;
    const int band = std::clamp(int((latDeg - bin->row) * kBands), 0, kBands - 1);
    for (int id : bin->bands[size_t(band)])
        land ^= crossesRay(segments_[size_t(id)], lonDeg, latDeg);
    return land;
}

void Shoreline::segmentsNear(double west, double south, double east, double north, std::vector<Segment>& out) const
{
    const int c0 = std::max(0, int(std::floor((west - west_) / cell_)));
    const int c1 = std::min(indexCols_ - 1, int(std::floor((east - west_) / cell_)));
    const int r0 = std::max(0, int(std::floor((south - south_) / cell_)));
    const int r1 = std::min(indexRows_ - 1, int(std::floor((north - south_) / cell_)));
    std::vector<int> ids;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) {
            const std::vector<int>& cell = index_[size_t(r) * size_t(indexCols_) + size_t(c)];
            ids.insert(ids.end(), cell.begin(), cell.end());
        }
    // A segment is listed in several cells, so its number can turn up repeatedly.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (int id : ids)
        out.push_back(segments_[size_t(id)]);
}

double Shoreline::distanceM(double lonDeg, double latDeg, double limitM) const
{
    const double kx = kMetresPerDegree * std::cos(latDeg * M_PI / 180);
    // The box reaches limitM each way; at 60° latitude 1000 m is about 0.009° north and 0.018°
    // east. The floor of 1 avoids dividing by almost zero at the poles. Shore outside the bins
    // read is not seen.
    const double dLat = limitM / kMetresPerDegree, dLon = limitM / std::max(kx, 1.0);
    std::vector<Segment> near;
    segmentsNear(lonDeg - dLon, latDeg - dLat, lonDeg + dLon, latDeg + dLat, near);
    double best = limitM;
    for (const Segment& s : near)
        best = std::min(best, segmentDistanceM(s, lonDeg, latDeg, kx));
    return best;
}

} // namespace vanesim::terrain
