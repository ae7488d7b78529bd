// The shoreline reader on binned files the test writes and on Debian's GSHHG file, and the
// converter's land and sea cut along the shore.

#include "keelson/math/geodesy.hpp"
#include "keelson/misc/tests/test_temp_path.hpp"
#include "tools/terrain/converter.hpp"
#include "tools/terrain/shoreline.hpp"

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using namespace vanesim::terrain;

const char* const kGshhg = "/usr/share/gmt-gshhg/binned_GSHHS_f.nc";

/// One piece of shore in a bin: its points (degrees from the bin's south-west corner), its
/// level and the sides its ends lie on (4 for a closed piece).
struct Piece {
    std::vector<std::pair<double, double>> points;
    int level, entry, exit;
};

/// Writes a binned shoreline file: every bin empty at sea but the one at (0..1 E, 0..1 N),
/// which holds `pieces` with its corners' levels `corners` (south-west, south-east,
/// north-east, north-west).
void writeBinned(const fs::path& path, const std::vector<Piece>& pieces, std::array<int, 4> corners, int binMinutes = 60)
{
    int nc = 0;
    ASSERT_EQ(nc_create(path.c_str(), NC_CLOBBER, &nc), NC_NOERR);
    size_t points = 0;
    for (const Piece& p : pieces)
        points += p.points.size();
    int scalar = 0, bins = 0, segs = 0, pts = 0;
    nc_def_dim(nc, "Dimension_of_scalar", 1, &scalar);
    nc_def_dim(nc, "Dimension_of_bin_arrays", 64800, &bins);
    nc_def_dim(nc, "Dimension_of_segment_arrays", std::max<size_t>(1, pieces.size()), &segs);
    nc_def_dim(nc, "Dimension_of_point_arrays", std::max<size_t>(1, points), &pts);
    std::map<std::string, int> var;
    for (const char* name : {"Bin_size_in_minutes", "N_bins_in_360_longitude_range",
                             "N_bins_in_180_degree_latitude_range", "N_points_in_file"})
        nc_def_var(nc, name, NC_INT, 1, &scalar, &var[name]);
    nc_def_var(nc, "Id_of_first_segment_in_a_bin", NC_INT, 1, &bins, &var["first"]);
    nc_def_var(nc, "N_segments_in_a_bin", NC_SHORT, 1, &bins, &var["count"]);
    nc_def_var(nc, "Embedded_node_levels_in_a_bin", NC_SHORT, 1, &bins, &var["corners"]);
    nc_def_var(nc, "Embedded_npts_levels_exit_entry_for_a_segment", NC_INT, 1, &segs, &var["info"]);
    nc_def_var(nc, "Id_of_first_point_in_a_segment", NC_INT, 1, &segs, &var["start"]);
    nc_def_var(nc, "Relative_longitude_from_SW_corner_of_bin", NC_SHORT, 1, &pts, &var["x"]);
    nc_def_var(nc, "Relative_latitude_from_SW_corner_of_bin", NC_SHORT, 1, &pts, &var["y"]);
    ASSERT_EQ(nc_enddef(nc), NC_NOERR);
    const int scalars[4] = {binMinutes, 360, 180, int(points)};
    const char* names[4] = {"Bin_size_in_minutes", "N_bins_in_360_longitude_range",
                            "N_bins_in_180_degree_latitude_range", "N_points_in_file"};
    for (int k = 0; k < 4; ++k)
        nc_put_var_int(nc, var[names[k]], &scalars[k]);
    const size_t bin = 89 * 360;
    std::vector<int> first(64800, 0);
    std::vector<short> count(64800, 0), corner(64800, 0);
    for (size_t b = bin + 1; b < first.size(); ++b)
        first[b] = int(pieces.size());
    count[bin] = short(pieces.size());
    corner[bin] = short((corners[0] << 9) | (corners[1] << 6) | (corners[2] << 3) | corners[3]);
    nc_put_var_int(nc, var["first"], first.data());
    nc_put_var_short(nc, var["count"], count.data());
    nc_put_var_short(nc, var["corners"], corner.data());
    std::vector<int> info, start;
    std::vector<short> xs, ys;
    for (const Piece& p : pieces) {
        info.push_back(int(p.points.size() << 9) | (p.level << 6) | (p.entry << 3) | p.exit);
        start.push_back(int(xs.size()));
        for (const auto& [x, y] : p.points) {
            xs.push_back(short(uint16_t(std::lround(x * 65535))));
            ys.push_back(short(uint16_t(std::lround(y * 65535))));
        }
    }
    if (!pieces.empty()) {
        nc_put_var_int(nc, var["info"], info.data());
        nc_put_var_int(nc, var["start"], start.data());
        nc_put_var_short(nc, var["x"], xs.data());
        nc_put_var_short(nc, var["y"], ys.data());
    }
    ASSERT_EQ(nc_close(nc), NC_NOERR);
}

std::vector<std::pair<double, double>> arc(double cx, double cy, double radius, double from, double to, int n)
{
    std::vector<std::pair<double, double>> out;
    for (int k = 0; k <= n; ++k) {
        const double a = from + (to - from) * k / n;
        out.emplace_back(std::clamp(cx + radius * std::cos(a), 0.0, 1.0), std::clamp(cy + radius * std::sin(a), 0.0, 1.0));
    }
    return out;
}

// An island of 0.01 degree round (0.0625, 0.0625), a lake on it that stays land, and a cape
// of land in the bin's south-west corner behind a quarter circle of 0.03 degree.
std::vector<Piece> islandAndCape()
{
    return {{arc(0.0625, 0.0625, 0.01, 0, 2 * M_PI, 64), 1, 4, 4},
            {arc(0.0625, 0.0625, 0.004, 0, 2 * M_PI, 16), 2, 4, 4},
            {arc(0, 0, 0.03, M_PI / 2, 0, 24), 1, 3, 0}};
}

class ShorelineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _dir = keelson::testing::testTempPath("vanesim-shoreline-");
        fs::remove_all(_dir);
        fs::create_directories(_dir);
    }
    void TearDown() override { fs::remove_all(_dir); }
    fs::path _dir;
};

TEST_F(ShorelineTest, PointsOfABinAreLandOrSeaByItsCornerAndTheShoresCrossings)
{
    writeBinned(_dir / "shore.nc", islandAndCape(), {1, 0, 0, 0});
    const Shoreline shore((_dir / "shore.nc").string(), -0.5, -0.5, 0.5, 0.5);
    struct Case {
        double lon, lat;
        bool land;
    } cases[] = {
        {0.0625, 0.0625, true},   // in the lake, which counts as land
        {0.0625, 0.0705, true},   // on the island
        {0.0625, 0.0735, false},  // just off it
        {0.05, 0.0625, false},    // west of it, on the island's latitude
        {0.01, 0.01, true},       // on the cape
        {0.0, 0.029, true},       // on the bin's west side below the shore
        {0.0, 0.031, false},      // and above it
        {0.02, 0.025, false},     // beyond the cape's shore
        {0.9, 0.9, false},        // open sea
        {-0.2, 0.2, false},       // a bin without shore, its corner at sea
    };
    for (const Case& c : cases)
        EXPECT_EQ(shore.isLand(c.lon, c.lat), c.land) << c.lon << ", " << c.lat;
    EXPECT_NEAR(shore.distanceM(0.0625, 0.0625, 5000), 0.01 * 111319.5, 2);
    EXPECT_EQ(shore.distanceM(0.5, 0.5, 1000), 1000);
    EXPECT_EQ(shore.lines().size(), 2u); // the lake's shore is not the ocean's
}

TEST_F(ShorelineTest, FilesThatDoNotHoldTogetherAreRefused)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> write;
        const char* message;
    } cases[] = {
        {"missing", [](const fs::path&) {}, "cannot read the shoreline file"},
        {"text", [](const fs::path& p) { std::ofstream(p) << "ncols 3\n"; }, "cannot read the shoreline file"},
        {"half-degree bins", [](const fs::path& p) { writeBinned(p, islandAndCape(), {1, 0, 0, 0}, 30); },
         "bins other than one degree"},
        {"corners against the shore", [](const fs::path& p) { writeBinned(p, islandAndCape(), {0, 0, 0, 0}); },
         "disagree with its shore"},
        {"piece of one point", [](const fs::path& p) { writeBinned(p, {{{{0.1, 0.1}}, 1, 4, 4}}, {0, 0, 0, 0}); },
         "out of its bounds"},
        {"open piece with a closed end",
         [](const fs::path& p) { writeBinned(p, {{arc(0, 0, 0.03, M_PI / 2, 0, 4), 1, 3, 4}}, {1, 0, 0, 0}); },
         "out of its bounds"},
    };
    for (const Case& c : cases) {
        const fs::path path = _dir / (std::string(c.name) + ".nc");
        c.write(path);
        try {
            Shoreline shore(path.string(), 0, 0, 1, 1);
            ADD_FAILURE() << c.name << " was read";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

/// A tile's triangles in longitude and latitude, with their material and their corners'
/// heights.
struct FlatTriangle {
    std::array<KSGeod, 3> p;
    std::string material;
    double area() const
    {
        return 0.5 * ((p[1].getLongitudeDeg() - p[0].getLongitudeDeg()) * (p[2].getLatitudeDeg() - p[0].getLatitudeDeg()) -
                      (p[2].getLongitudeDeg() - p[0].getLongitudeDeg()) * (p[1].getLatitudeDeg() - p[0].getLatitudeDeg()));
    }
    bool contains(double lon, double lat) const
    {
        auto side = [&](const KSGeod& a, const KSGeod& b) {
            return (b.getLongitudeDeg() - a.getLongitudeDeg()) * (lat - a.getLatitudeDeg()) -
                   (lon - a.getLongitudeDeg()) * (b.getLatitudeDeg() - a.getLatitudeDeg());
        };
        return side(p[0], p[1]) >= 0 && side(p[1], p[2]) >= 0 && side(p[2], p[0]) >= 0;
    }
};

std::vector<FlatTriangle> trianglesOf(const KSBinObject& tile)
{
    std::vector<FlatTriangle> out;
    for (size_t g = 0; g < tile.tri_vertices.size(); ++g)
        for (size_t k = 0; k + 2 < tile.tri_vertices[g].size(); k += 3) {
            FlatTriangle t;
            for (size_t i = 0; i < 3; ++i)
                t.p[i] = KSGeodesy::cartToGeod(tile.nodes[size_t(tile.tri_vertices[g][k + i])] + tile.gbs_center);
            t.material = tile.tri_materials[g];
            out.push_back(t);
        }
    return out;
}

/// Looks up the triangle under a point among many (index of 1/200 degree cells).
class TriangleIndex
{
public:
    explicit TriangleIndex(std::vector<FlatTriangle> triangles) : _triangles(std::move(triangles))
    {
        for (size_t i = 0; i < _triangles.size(); ++i) {
            double w = 1e9, e = -1e9, s = 1e9, n = -1e9;
            for (const KSGeod& g : _triangles[i].p) {
                w = std::min(w, g.getLongitudeDeg());
                e = std::max(e, g.getLongitudeDeg());
                s = std::min(s, g.getLatitudeDeg());
                n = std::max(n, g.getLatitudeDeg());
            }
            for (long y = key(s); y <= key(n); ++y)
                for (long x = key(w); x <= key(e); ++x)
                    _cells[{x, y}].push_back(i);
        }
    }
    /// The material under a point, or "" where no triangle is.
    std::string materialAt(double lon, double lat) const
    {
        const auto it = _cells.find({key(lon), key(lat)});
        if (it != _cells.end())
            for (size_t i : it->second)
                if (_triangles[i].contains(lon, lat))
                    return _triangles[i].material;
        return "";
    }

private:
    static long key(double deg) { return long(std::floor(deg * 200)); }
    std::vector<FlatTriangle> _triangles;
    std::map<std::pair<long, long>, std::vector<size_t>> _cells;
};

std::string writeFlatGrid(const fs::path& path, double west, double south, double cell, int cols, int rows, double h)
{
    std::ostringstream text;
    text.precision(17);
    text << "ncols " << cols << "\nnrows " << rows << "\nxllcorner " << west << "\nyllcorner " << south
         << "\ncellsize " << cell << "\n";
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c)
            text << h << ' ';
        text << "\n";
    }
    std::ofstream(path) << text.str();
    return path.string();
}

TEST_F(ShorelineTest, TheMeshIsCutAlongTheShoreWithoutGapsOrOverlaps)
{
    // A grid 20 m under the sea: the shore alone makes the island and the cape.
    writeBinned(_dir / "shore.nc", islandAndCape(), {1, 0, 0, 0});
    const Shoreline shore((_dir / "shore.nc").string(), -0.5, -0.5, 0.5, 0.5);
    const DemGrid dem(writeFlatGrid(_dir / "sea.asc", -0.01, -0.01, 1.0 / 512, 75, 75, -20));
    const KSBucket tile(0.0625, 0.0625);
    KSBinObject obj;
    ASSERT_TRUE(meshTile(dem, tile, obj, &shore));
    const std::vector<FlatTriangle> triangles = trianglesOf(obj);
    double area = 0;
    int land = 0;
    for (const FlatTriangle& t : triangles) {
        area += std::fabs(t.area());
        EXPECT_GT(t.area(), -1e-12 * 0.125 * 0.125) << "a triangle turned over";
        // Each piece lies on one side of the shore: its centre by the shore's own polygons
        // (the island's 64 sides lie within 1.2 m of its circle, the cape's 24 within 7 m).
        const double lon = (t.p[0].getLongitudeDeg() + t.p[1].getLongitudeDeg() + t.p[2].getLongitudeDeg()) / 3;
        const double lat = (t.p[0].getLatitudeDeg() + t.p[1].getLatitudeDeg() + t.p[2].getLatitudeDeg()) / 3;
        EXPECT_EQ(t.material != "Ocean", shore.isLand(lon, lat)) << lon << ", " << lat << " " << t.material;
        for (const KSGeod& g : t.p) {
            if (t.material == "Ocean")
                EXPECT_NEAR(g.getElevationM(), 0, 0.01);
            else
                EXPECT_GE(g.getElevationM(), -0.01);
        }
        land += t.material != "Ocean";
    }
    EXPECT_GT(land, 100);
    // The pieces cover the tile once: its area, to a part in a million.
    EXPECT_NEAR(area, tile.spanDegrees() * tile.heightDegrees(), 1e-6 * 0.125 * 0.125);
    // The land the grid put under the sea stands 1 m high away from the shore.
    const TriangleIndex index(triangles);
    EXPECT_EQ(index.materialAt(0.0625, 0.0625), "Grass");
    EXPECT_EQ(index.materialAt(0.0625, 0.0735), "Ocean");
    EXPECT_EQ(index.materialAt(0.028, 0.004), "Grass");
    EXPECT_EQ(index.materialAt(0.031, 0.004), "Ocean");
}

TEST_F(ShorelineTest, GshhgsCoastAroundCyvrIsCutIntoTheTilesWithin150Metres)
{
    // Vancouver's shores: Sea Island and the Fraser's arms, English Bay, Stanley Park,
    // Burrard Inlet and the North Shore, the strait's edge.
    const double west = -123.5, south = 49.125, east = -123.0, north = 49.375;
    const Shoreline shore(kGshhg, west - 0.5, south - 0.5, east + 0.5, north + 0.5);
    struct Place {
        const char* name;
        double lon, lat;
        bool land;
    } places[] = {
        {"CYVR's field", -123.18, 49.195, true},        {"the Strait of Georgia", -123.6, 49.2, false},
        {"Stanley Park", -123.145, 49.302, true},        {"English Bay", -123.2, 49.285, false},
        {"Burrard Inlet", -123.1, 49.3, false},          {"Victoria", -123.365, 48.428, true},
        {"the Strait of Juan de Fuca", -123.5, 48.3, false}, {"Bowen Island", -123.37, 49.38, true},
        {"Point Roberts", -123.06, 48.98, true},         {"Mount Seymour", -122.95, 49.37, true},
    };
    for (const Place& p : places)
        EXPECT_EQ(shore.isLand(p.lon, p.lat), p.land) << p.name;
    // Along a bin's west side and south side the land is the same on both sides of it.
    for (double lat = 49.0005; lat < 49.5; lat += 0.001)
        if (shore.distanceM(-123, lat, 2) >= 2) {
            EXPECT_EQ(shore.isLand(-123, lat), shore.isLand(std::nextafter(-123.0, -124.0), lat)) << lat;
        }
    for (double lon = -123.9995; lon < -122.5; lon += 0.001)
        if (shore.distanceM(lon, 49, 2) >= 2) {
            EXPECT_EQ(shore.isLand(lon, 49), shore.isLand(lon, std::nextafter(49.0, 48.0))) << lon;
        }

    const DemGrid dem(writeFlatGrid(_dir / "flat.asc", west - 0.01, south - 0.01, 0.004, 130, 68, 5));
    std::vector<FlatTriangle> triangles;
    for (const KSBucket& tile : tilesOf({west, south, east, north})) {
        KSBinObject obj;
        ASSERT_TRUE(meshTile(dem, tile, obj, &shore));
        const std::vector<FlatTriangle> more = trianglesOf(obj);
        triangles.insert(triangles.end(), more.begin(), more.end());
    }
    const TriangleIndex index(triangles);

    // 50 points spread evenly along the coast inside the area, half a step off its ends.
    struct Point {
        double lon, lat, nx, ny; // position and unit normal (east, north metres)
    };
    const double kx = 111319.5 * std::cos(49.25 * M_PI / 180), ky = 111319.5;
    std::vector<std::pair<std::array<double, 4>, double>> pieces; // segment and its length, metres
    double total = 0;
    for (const std::vector<double>& line : shore.lines())
        for (size_t k = 2; k + 1 < line.size(); k += 2) {
            const std::array<double, 4> s{line[k - 2], line[k - 1], line[k], line[k + 1]};
            const bool in = std::min(s[0], s[2]) > west + 0.002 && std::max(s[0], s[2]) < east - 0.002 &&
                            std::min(s[1], s[3]) > south + 0.002 && std::max(s[1], s[3]) < north - 0.002;
            const double length = std::hypot((s[2] - s[0]) * kx, (s[3] - s[1]) * ky);
            if (in && length > 0) {
                pieces.emplace_back(s, length);
                total += length;
            }
        }
    ASSERT_GT(total, 100000) << "too little coast in the area";
    std::vector<Point> points;
    double along = 0, next = total / 100;
    for (const auto& [s, length] : pieces) {
        while (next < along + length && points.size() < 50) {
            const double t = (next - along) / length;
            const double ex = (s[2] - s[0]) * kx / length, ey = (s[3] - s[1]) * ky / length;
            points.push_back({s[0] + t * (s[2] - s[0]), s[1] + t * (s[3] - s[1]), -ey, ex});
            next += total / 50;
        }
        along += length;
    }
    ASSERT_EQ(points.size(), 50u);
    // At each, across the coast within 150 m both ways, the tiles hold land and sea.
    double worst = 0;
    for (const Point& p : points) {
        double nearest = 1e9;
        const std::string here = index.materialAt(p.lon, p.lat);
        for (double d = -150; d <= 150; d += 1) {
            const std::string m = index.materialAt(p.lon + d * p.nx / kx, p.lat + d * p.ny / ky);
            ASSERT_NE(m, "") << "no ground at " << p.lon << ", " << p.lat;
            if ((m == "Ocean") != (here == "Ocean"))
                nearest = std::min(nearest, std::fabs(d));
        }
        if (here.empty() || nearest > 150)
            ADD_FAILURE() << "no edge of the land within 150 m of the coast at " << p.lon << ", " << p.lat;
        else
            worst = std::max(worst, nearest);
    }
    std::cout << "the converted land's edge lies at most " << worst << " m from the coast at 50 points\n";

    // And back: at 50 points of the converted land's edge the coast lies within 150 m.
    std::vector<std::pair<double, double>> edge;
    for (const FlatTriangle& t : triangles) {
        if (t.material != "Ocean")
            continue;
        for (size_t k = 0; k < 3; ++k) {
            const KSGeod& a = t.p[k];
            const KSGeod& b = t.p[(k + 1) % 3];
            const double lon = (a.getLongitudeDeg() + b.getLongitudeDeg()) / 2;
            const double lat = (a.getLatitudeDeg() + b.getLatitudeDeg()) / 2;
            const double dx = (b.getLongitudeDeg() - a.getLongitudeDeg()) * kx;
            const double dy = (b.getLatitudeDeg() - a.getLatitudeDeg()) * ky;
            const double length = std::hypot(dx, dy);
            // Half a metre out of the sea, across the side.
            const std::string beyond = length > 1 ? index.materialAt(lon + 0.5 * dy / length / kx,
                                                                     lat - 0.5 * dx / length / ky)
                                                  : "";
            if (!beyond.empty() && beyond != "Ocean")
                edge.emplace_back(lon, lat);
        }
    }
    ASSERT_GE(edge.size(), 50u);
    double farthest = 0;
    for (size_t k = 0; k < 50; ++k) {
        const auto [lon, lat] = edge[k * edge.size() / 50];
        const double d = shore.distanceM(lon, lat, 1000);
        EXPECT_LE(d, 150) << "the land's edge at " << lon << ", " << lat << " lies off the coast";
        farthest = std::max(farthest, d);
    }
    std::cout << "the coast lies at most " << farthest << " m from " << edge.size()
              << " sides between land and sea, at 50 of them\n";
}

} // namespace
