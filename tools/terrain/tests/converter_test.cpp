// The terrain converter on small grids written by the test as ESRI ASCII text.

#include "keelson/math/geodesy.hpp"
#include "keelson/misc/path.hpp"
#include "tools/terrain/converter.hpp"
#include "tools/terrain/synthetic_relief.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using namespace vanesim::terrain;

class Converter : public ::testing::Test
{
protected:
    void SetUp() override
    {
        _dir = fs::temp_directory_path() /
               (std::string("vanesim-terrain-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(_dir);
        fs::create_directories(_dir);
    }
    void TearDown() override { fs::remove_all(_dir); }

    /// A grid whose cell centres lie on the points the converter meshes for the tiles of
    /// longitude 0.. and latitude 0..: cells of 1/512 degree (about 217 m), the corner half a cell out.
    std::string writeGrid(const std::string& name, int cols, int rows, double (*height)(int c, int r),
                          const char* nodata = nullptr)
    {
        const double cell = 1.0 / 512;
        std::ostringstream text;
        text.precision(17);
        text << "ncols " << cols << "\nnrows " << rows << "\nxllcorner " << -cell / 2 << "\nyllcorner " << -cell / 2
             << "\ncellsize " << cell << "\n";
        if (nodata)
            text << "NODATA_value " << nodata << "\n";
        for (int r = rows - 1; r >= 0; --r) {
            for (int c = 0; c < cols; ++c)
                text << height(c, r) << ' ';
            text << "\n";
        }
        const std::string path = (_dir / name).string();
        std::ofstream(path) << text.str();
        return path;
    }

    fs::path _dir;
};

double slopeAndSea(int c, int r)
{
    // Sea below 0 in the south-west, hills rising to the north-east.
    return c + r < 6 ? -20.0 : (c * 3.0 + r * 2.0);
}

TEST(ConverterTiles, NamesAndFolders)
{
    struct Case {
        double lon, lat;
        const char* basePath;
        int64_t index;
    };
    const Case cases[] = {
        {-123.18, 49.19, "w130n40/w124n49", 926411},
        {-84.39, 36.69, "w090n30/w085n36", 1564586},
        {0.01, 0.01, "e000n00/e000n00", 2954880},
        // Wrapped and clamped: 180 E is 180 W; the pole lies in the last row.
        {180.01, 0.01, "w180n00/w180n00", 2954880 - 180 * 16384},
        {-179.99, 90.0, "w180n80/w180n89", (89 + 90) * 64 + 7 * 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.basePath);
        const KSBucket t(c.lon, c.lat);
        EXPECT_TRUE(t.isValid());
        EXPECT_EQ(t.basePath(), c.basePath);
        EXPECT_EQ(t.index(), c.index);
    }
    EXPECT_FALSE(KSBucket(std::nan(""), 0.0).isValid());
    EXPECT_EQ(tilesOf({0.01, 0.01, 0.2, 0.1}).size(), 2u);
}

TEST_F(Converter, TilesFollowTheGridAndAreRepeatable)
{
    const std::string grid = writeGrid("hills.asc", 160, 80, slopeAndSea);
    const DemGrid dem(grid);
    std::string error;
    // Two tiles along the equator: longitude 0 to 0.25, latitude 0 to 0.125.
    ASSERT_EQ(convertArea(dem, {0.0, 0.0, 0.2, 0.1}, (_dir / "out").string(), error), 2) << error;
    const std::string base = (_dir / "out/Terrain/e000n00/e000n00/2954880").string();
    std::ifstream stg(base + ".stg");
    std::string line;
    std::getline(stg, line);
    EXPECT_EQ(line, "OBJECT_BASE 2954880.rvx");

    KSBinObject tile;
    ASSERT_TRUE(tile.read_bin(KSPath(base + ".rvx.gz")));
    // The tile's points are the grid's cell centres: 65 x 65 of them.
    ASSERT_EQ(tile.nodes.size(), 65u * 65u);
    for (int r = 0; r < 65; ++r)
        for (int c = 0; c < 65; ++c) {
            const KSGeod g = KSGeodesy::cartToGeod(tile.nodes[size_t(r * 65 + c)] + tile.gbs_center);
            EXPECT_NEAR(g.getLongitudeDeg(), c / 512.0, 1e-7);
            EXPECT_NEAR(g.getLatitudeDeg(), r / 512.0, 1e-7);
            // Land at its height; the sea at 0.
            EXPECT_NEAR(g.getElevationM(), std::max(0.0, slopeAndSea(c, r)), 0.01) << c << ", " << r;
        }
    EXPECT_NE(std::find(tile.tri_materials.begin(), tile.tri_materials.end(), "Ocean"), tile.tri_materials.end());
    EXPECT_NE(std::find(tile.tri_materials.begin(), tile.tri_materials.end(), "Grass"), tile.tri_materials.end());
    size_t triangles = 0;
    for (const int_list& g : tile.tri_vertices)
        triangles += g.size() / 3;
    EXPECT_EQ(triangles, 64u * 64u * 2u);

    // The same input gives the same bytes.
    ASSERT_EQ(convertArea(dem, {0.0, 0.0, 0.2, 0.1}, (_dir / "again").string(), error), 2);
    auto bytes = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(bytes(base + ".rvx.gz"), bytes((_dir / "again/Terrain/e000n00/e000n00/2954880.rvx.gz").string()));
}

TEST_F(Converter, BadGridsAndAreasAreRefused)
{
    EXPECT_THROW(DemGrid((_dir / "missing.asc").string()), std::runtime_error);
    std::ofstream((_dir / "junk.asc").string()) << "not a grid at all\n";
    EXPECT_THROW(DemGrid((_dir / "junk.asc").string()), std::runtime_error);

    std::string error;
    const DemGrid empty(writeGrid("empty.asc", 4, 4, [](int, int) { return -9999.0; }, "-9999"));
    EXPECT_EQ(convertArea(empty, {0, 0, 0.01, 0.01}, (_dir / "out").string(), error), -1);
    EXPECT_EQ(error, "the grid holds no heights");
    const DemGrid hills(writeGrid("hills.asc", 8, 8, slopeAndSea));
    EXPECT_EQ(convertArea(hills, {10, 10, 11, 11}, (_dir / "out").string(), error), -1);
    EXPECT_EQ(error, "the area lies off the grid");
    EXPECT_FALSE(fs::exists(_dir / "out"));
}

} // namespace

namespace {

TEST_F(Converter, SyntheticReliefAroundAnAirport)
{
    // A test airport at 300 m (984.25 ft) with one runway of 2000 m along the equator.
    const std::string runways = (_dir / "runways.csv").string();
    std::ofstream(runways) << "\"id\",\"airport_ident\",\"length_ft\",\"closed\",\"le_latitude_deg\",\"le_longitude_deg\","
                              "\"le_elevation_ft\",\"he_latitude_deg\",\"he_longitude_deg\",\"he_elevation_ft\"\n"
                              "1,\"TEST\",6561.68,0,0.05,0.05,984.252,0.05,0.068,984.252\n"
                              "2,\"SHUT\",6561.68,1,0.05,0.05,984.252,0.05,0.068,984.252\n";
    double lon = 0, lat = 0, elevation = 0, half = 0;
    ASSERT_TRUE(findAirport(runways, "TEST", lon, lat, elevation, half));
    EXPECT_NEAR(elevation, 300, 1e-3);
    EXPECT_NEAR(lon, 0.059, 1e-9);
    EXPECT_NEAR(half, 1000, 0.01);
    EXPECT_FALSE(findAirport(runways, "SHUT", lon, lat, elevation, half));
    EXPECT_FALSE(findAirport(runways, "NONE", lon, lat, elevation, half));

    const SyntheticRelief relief(0.059, 0.05, 300, 10000, 1500, "TEST");
    // Flat over the runway, hills within 150 m of the field over the 20 km around it.
    for (double x : {0.05, 0.059, 0.068})
        EXPECT_DOUBLE_EQ(*relief.height(x, 0.05), 300);
    double low = 1e9, high = -1e9;
    for (int i = 0; i <= 100; ++i)
        for (int j = 0; j <= 100; ++j) {
            const double h = *relief.height(relief.west() + (relief.east() - relief.west()) * i / 100,
                                            relief.south() + (relief.north() - relief.south()) * j / 100);
            low = std::min(low, h);
            high = std::max(high, h);
        }
    EXPECT_GE(low, 150);
    EXPECT_LE(high, 450);
    EXPECT_GT(high - low, 50);

    std::string error;
    const Area area{relief.west(), relief.south(), relief.east(), relief.north()};
    ASSERT_GT(convertArea(relief, area, (_dir / "one").string(), error), 0) << error;
    ASSERT_GT(convertArea(relief, area, (_dir / "two").string(), error), 0);
    // Slopes under 30 degrees, and the same bytes on every run.
    const std::string name = "Terrain/e000n00/e000n00/2954880.rvx.gz";
    KSBinObject tile;
    ASSERT_TRUE(tile.read_bin(KSPath((_dir / "one" / name).string())));
    for (const int_list& g : tile.tri_vertices)
        for (size_t k = 0; k + 2 < g.size(); k += 3) {
            const KSVec3<double> a = tile.nodes[size_t(g[k])], b = tile.nodes[size_t(g[k + 1])],
                                 c = tile.nodes[size_t(g[k + 2])];
            const KSVec3<double> up = normalize(tile.gbs_center + a);
            EXPECT_LT(std::acos(normalize((b - a).cross(c - a)).dot(up)) * 180 / M_PI, 30.0);
        }
    auto bytes = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(bytes(_dir / "one" / name), bytes(_dir / "two" / name));
}

} // namespace
