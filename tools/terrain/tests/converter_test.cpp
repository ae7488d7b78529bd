// The terrain converter on small grids written by the test as ESRI ASCII text.

#include "keelson/math/geodesy.hpp"
#include "keelson/misc/path.hpp"
#include "tools/terrain/converter.hpp"
#include "tools/terrain/synthetic_relief.hpp"
#include "keelson/misc/tests/test_temp_path.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <set>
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
        _dir = keelson::testing::testTempPath("vanesim-terrain-");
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

namespace {

std::string bytesOf(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Writes an ESRI grid of `cell`-degree cells whose south-west corner is (west, south);
/// `height(c, r)` with r counted from the south, NaN for no data (-9999).
std::string writeGridAt(const fs::path& path, double west, double south, double cell, int cols, int rows,
                        const std::function<double(int, int)>& height)
{
    std::ostringstream text;
    text.precision(17);
    text << "ncols " << cols << "\nnrows " << rows << "\nxllcorner " << west << "\nyllcorner " << south
         << "\ncellsize " << cell << "\nNODATA_value -9999\n";
    for (int r = rows - 1; r >= 0; --r) {
        for (int c = 0; c < cols; ++c) {
            const double h = height(c, r);
            text << (std::isnan(h) ? -9999.0 : h) << ' ';
        }
        text << "\n";
    }
    std::ofstream(path) << text.str();
    return path.string();
}

TEST_F(Converter, VoidsAreFilledAndTheSurveyEdgeIsKept)
{
    // A plane rising 2 m per column and 1 m per row, with a 5 x 5 void inside and a void
    // along the northern border.
    const int n = 40;
    auto plane = [](int c, int r) { return 100.0 + 2 * c + r; };
    const std::string path = writeGridAt(_dir / "voids.asc", 0, 0, 0.001, n, n, [&](int c, int r) {
        const bool hole = c >= 10 && c < 15 && r >= 10 && r < 15;
        const bool edge = r >= n - 3 && c >= 30;
        return hole || edge ? std::nan("") : plane(c, r);
    });
    const DemGrid dem(path);
    EXPECT_EQ(dem.filledCells(), 25u);
    EXPECT_FALSE(dem.refined());
    // Rows of the grid count from the north.
    EXPECT_FALSE(dem.cell(35, 0));
    EXPECT_FALSE(dem.height(0.0355, 0.0395));
    double largest = 0;
    for (int r = 10; r < 15; ++r)
        for (int c = 10; c < 15; ++c) {
            const std::optional<double> v = dem.cell(c, n - 1 - r);
            ASSERT_TRUE(v) << c << ", " << r;
            // The smooth fill of a plane is the plane; the detail is seeded and within twice
            // the grid's roughness (1.5 m between neighbours).
            const double off = *v - plane(c, r);
            EXPECT_LE(std::fabs(off), 3.0) << c << ", " << r;
            largest = std::max(largest, std::fabs(off));
        }
    EXPECT_GT(largest, 0.05);
    // Seeded: the same grid fills alike.
    const DemGrid again(path);
    EXPECT_EQ(*again.cell(12, n - 13), *dem.cell(12, n - 13));
}

TEST_F(Converter, CoarseGridsGainDetailButNoBias)
{
    // Points 0.02 degrees (2.2 km) apart: a 1200 m mountain beside a sea 40 m deep.
    const double cell = 0.02;
    const int cols = 24, rows = 16;
    auto value = [&](int c, int r) {
        if (c < 1)
            return -40.0;
        const double dx = c - 4, dy = r - 3;
        return 20 + 1200 * std::exp(-(dx * dx + dy * dy) / 6);
    };
    const DemGrid dem(writeGridAt(_dir / "coarse.asc", 0, 0, cell, cols, rows, value));
    ASSERT_TRUE(dem.refined());
    EXPECT_LE(dem.cellWidth() * 111319.5, 300.0);
    EXPECT_LE(dem.cellHeight() * 111319.5, 300.0);
    auto pointLon = [&](int c) { return (c + 0.5) * cell; };
    auto pointLat = [&](int r) { return (r + 0.5) * cell; };
    double detail = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // At the grid's own points the grid's own heights, before and after the detail.
            EXPECT_NEAR(*dem.height(pointLon(c), pointLat(r)), value(c, r), 1e-3) << c << ", " << r;
            EXPECT_NEAR(*dem.coarseHeight(pointLon(c), pointLat(r)), value(c, r), 1e-3);
            const double lon = pointLon(c) + 0.37 * cell, lat = pointLat(r) + 0.61 * cell;
            if (const std::optional<double> h = dem.height(lon, lat))
                detail = std::max(detail, std::fabs(*h - *dem.coarseHeight(lon, lat)));
        }
    EXPECT_GT(detail, 20.0);

    // The meshed tile: its points include the grid's, at the grid's heights, and over every
    // land cell between four points the mesh's mean is the mean of the grid's bilinear
    // surface there (the mean of the four).
    std::string error;
    ASSERT_GT(convertArea(dem, {0.001, 0.001, 0.2, 0.12}, (_dir / "out").string(), error), 0) << error;
    KSBinObject tile;
    ASSERT_TRUE(tile.read_bin(KSPath((_dir / "out/Terrain/e000n00/e000n00/2954880.rvx.gz").string())));
    EXPECT_GT(tile.nodes.size(), 45u * 45u);
    EXPECT_NE(std::find(tile.tri_materials.begin(), tile.tri_materials.end(), "Ocean"), tile.tri_materials.end());
    std::vector<KSGeod> geods;
    int onPoints = 0;
    for (const KSVec3<double>& n : tile.nodes) {
        geods.push_back(KSGeodesy::cartToGeod(n + tile.gbs_center));
        const double fc = geods.back().getLongitudeDeg() / cell - 0.5, fr = geods.back().getLatitudeDeg() / cell - 0.5;
        if (std::fabs(fc - std::round(fc)) < 1e-6 && std::fabs(fr - std::round(fr)) < 1e-6 && value(int(std::round(fc)), int(std::round(fr))) > 0) {
            EXPECT_NEAR(geods.back().getElevationM(), value(int(std::round(fc)), int(std::round(fr))), 0.01);
            ++onPoints;
        }
    }
    EXPECT_GE(onPoints, 5 * 5);
    std::map<std::pair<int, int>, std::pair<double, double>> cells; // area and area times height
    for (const int_list& g : tile.tri_vertices)
        for (size_t k = 0; k + 2 < g.size(); k += 3) {
            const KSGeod& a = geods[size_t(g[k])], & b = geods[size_t(g[k + 1])], & d = geods[size_t(g[k + 2])];
            const double lon = (a.getLongitudeDeg() + b.getLongitudeDeg() + d.getLongitudeDeg()) / 3;
            const double lat = (a.getLatitudeDeg() + b.getLatitudeDeg() + d.getLatitudeDeg()) / 3;
            const double area = std::fabs((b.getLongitudeDeg() - a.getLongitudeDeg()) * (d.getLatitudeDeg() - a.getLatitudeDeg()) -
                                          (d.getLongitudeDeg() - a.getLongitudeDeg()) * (b.getLatitudeDeg() - a.getLatitudeDeg())) / 2;
            auto& sum = cells[{int(std::floor(lon / cell - 0.5)), int(std::floor(lat / cell - 0.5))}];
            sum.first += area;
            sum.second += area * (a.getElevationM() + b.getElevationM() + d.getElevationM()) / 3;
        }
    int compared = 0;
    double worst = 0;
    for (const auto& [at, sum] : cells) {
        const auto [c, r] = at;
        if (std::fabs(sum.first - cell * cell) > 1e-9 || std::min({value(c, r), value(c + 1, r), value(c, r + 1), value(c + 1, r + 1)}) <= 0)
            continue; // a cell cut by the tile's edge, or by the sea
        const double grid = (value(c, r) + value(c + 1, r) + value(c, r + 1) + value(c + 1, r + 1)) / 4;
        worst = std::max(worst, std::fabs(sum.second / sum.first - grid));
        ++compared;
    }
    EXPECT_GE(compared, 12);
    EXPECT_LT(worst, 1.0);
}

/// GeodSolve (GeographicLib's own tool) on one line of input: its numbers.
std::vector<double> geodSolve(const std::string& options, const std::string& input)
{
    const std::string command = "echo '" + input + "' | GeodSolve -p 9 " + options;
    FILE* pipe = popen(command.c_str(), "r");
    std::vector<double> out;
    if (!pipe)
        return out;
    double v = 0;
    while (std::fscanf(pipe, "%lf", &v) == 1)
        out.push_back(v);
    pclose(pipe);
    return out;
}

TEST_F(Converter, RunwaysAreFlattenedAndDrawnInTheirAirportsFile)
{
    // CYVR's runways as OurAirports lists them (one closed), and a strip without end
    // elevations, over a grid of 0.002-degree cells rising 100 m per degree northwards.
    const std::string runways = (_dir / "runways.csv").string();
    std::ofstream(runways)
        << "\"id\",\"airport_ref\",\"airport_ident\",\"length_ft\",\"width_ft\",\"surface\",\"lighted\",\"closed\","
           "\"le_ident\",\"le_latitude_deg\",\"le_longitude_deg\",\"le_elevation_ft\",\"le_heading_degT\","
           "\"le_displaced_threshold_ft\",\"he_ident\",\"he_latitude_deg\",\"he_longitude_deg\",\"he_elevation_ft\","
           "\"he_heading_degT\",\"he_displaced_threshold_ft\"\n"
           "234512,1941,\"CYVR\",9940,200,\"CON\",1,0,\"08L\",49.20500183105469,-123.20099639892578,13,100,,\"26R\","
           "49.200599670410156,-123.16000366210938,9,280,\n"
           "234511,1941,\"CYVR\",11500,200,\"ASP\",1,0,\"08R\",49.190101623535156,-123.20800018310547,9,100.3,697,"
           "\"26L\",49.18439865112305,-123.16100311279297,6,280.3,\n"
           "234513,1941,\"CYVR\",7300,200,\"CON\",1,0,\"13\",49.19990158081055,-123.20099639892578,8,142,,\"31\","
           "49.184200286865234,-123.18199920654297,7,322,\n"
           "234510,1941,\"CYVR\",3500,75,\"CON\",0,1,\"XX\",49.18579864501953,-123.2020034790039,8,99.8,,\"26A\","
           "49.184200286865234,-123.18800354003906,8,279.8,\n"
           "1,2,\"ZZ-1\",2000,60,\"Turf, rough\",0,0,\"09\",49.21,-123.24,,,,\"27\",49.21,-123.232,,,\n"
           "2,3,\"../x\",2000,60,\"ASP\",0,0,\"09\",49.215,-123.24,,,,\"27\",49.215,-123.232,,,\n";
    const double west = -123.26, south = 49.16, cell = 0.002;
    auto slope = [&](int, int r) { return 10 + 100 * (r + 0.5) * cell; };
    const DemGrid dem(writeGridAt(_dir / "field.asc", west, south, cell, 70, 40, slope));
    const std::vector<Runway> list = readRunways(runways, west, south, -123.12, 49.24);
    ASSERT_EQ(list.size(), 4u); // the closed runway and the ident that names no file are left out
    EXPECT_EQ(runwayMaterial(list[0].surface), "Concrete");
    EXPECT_EQ(runwayMaterial(list[1].surface), "Asphalt");
    EXPECT_EQ(runwayMaterial(list[3].surface), "GrassRunway");
    const std::vector<RunwayPlane> planes = runwayPlanes(list, dem);
    ASSERT_EQ(planes.size(), 4u);
    // Ends without an elevation take the grid's.
    EXPECT_NEAR(planes[3].leElevationM, *dem.height(-123.24, 49.21), 1e-9);
    EXPECT_NEAR(planes[1].leElevationM, 9 * 0.3048, 1e-9);

    const FlattenedField flat(dem, planes);
    // On the runway the terrain lies just under the surface; far away it is the grid's.
    EXPECT_NEAR(*flat.height(-123.19625, 49.188675), 8.25 * 0.3048 - 0.25, 0.05);
    EXPECT_DOUBLE_EQ(*flat.height(-123.25, 49.235), *dem.height(-123.25, 49.235));

    std::string error;
    ASSERT_GT(convertArea(flat, {west, south, -123.12, 49.24}, (_dir / "out").string(), error, planes), 0) << error;
    const fs::path folder = _dir / "out/Terrain/w130n40/w124n49";
    std::ifstream stg(folder / "926411.stg");
    std::string text((std::istreambuf_iterator<char>(stg)), {});
    EXPECT_EQ(text, "OBJECT_BASE 926411.rvx\nOBJECT CYVR.rvx\nOBJECT ZZ-1.rvx\n");
    EXPECT_FALSE(fs::exists(folder / "x.rvx.gz"));

    KSBinObject airport;
    ASSERT_TRUE(airport.read_bin(KSPath((folder / "CYVR.rvx.gz").string())));
    std::vector<std::string> materials = airport.tri_materials;
    std::sort(materials.begin(), materials.end());
    EXPECT_EQ(materials, (std::vector<std::string>{"Asphalt", "Concrete", "RunwayMarkings"}));
    // The open runways only: each a strip of quads at most 100 m long.
    size_t next = 0;
    for (size_t k = 0; k < 3; ++k) {
        const RunwayPlane& p = planes[k];
        SCOPED_TRACE(p.runway.leIdent);
        const size_t quads = size_t(std::ceil(p.lengthM / 100));
        ASSERT_LE(next + 2 * (quads + 1), airport.nodes.size());
        auto at = [&](size_t i) { return KSGeodesy::cartToGeod(airport.nodes[next + i] + airport.gbs_center); };
        for (size_t q = 0; q <= quads; ++q) {
            const KSGeod left = at(2 * q), right = at(2 * q + 1);
            const double want =
                p.leElevationM + (p.heElevationM - p.leElevationM) * double(q) / double(quads);
            EXPECT_NEAR(left.getElevationM(), want, 0.1);
            EXPECT_NEAR(left.getElevationM(), right.getElevationM(), 0.05);
        }
        // The corners: half the width to either side of each end, square to the geodesic.
        const Runway& r = p.runway;
        auto text6 = [](double a, double b, double c, double d) {
            std::ostringstream s;
            s.precision(17);
            s << a << ' ' << b << ' ' << c << ' ' << d;
            return s.str();
        };
        const std::vector<double> inverse = geodSolve("-i", text6(r.leLat, r.leLon, r.heLat, r.heLon));
        ASSERT_EQ(inverse.size(), 3u);
        const double course[2] = {inverse[0], inverse[1]};
        const double endLat[2] = {r.leLat, r.heLat}, endLon[2] = {r.leLon, r.heLon};
        const size_t endNode[2] = {0, 2 * quads};
        for (int end = 0; end < 2; ++end)
            for (int side = 0; side < 2; ++side) {
                const std::vector<double> corner = geodSolve(
                    "", text6(endLat[end], endLon[end], course[end] + (side ? 90 : -90), r.widthM / 2));
                ASSERT_EQ(corner.size(), 3u);
                const KSGeod g = at(endNode[end] + size_t(side));
                const KSVec3<double> want =
                    KSVec3<double>::fromGeod(KSGeod::fromDegM(corner[1], corner[0], g.getElevationM()));
                EXPECT_LT((KSVec3<double>::fromGeod(g) - want).length(), 0.05) << end << ", " << side;
            }
        next += 2 * (quads + 1);
    }
    // The three lighted runways' lights follow the surfaces' nodes.
    ASSERT_EQ(airport.pt_vertices.size(), 3u * 5u);
    EXPECT_EQ(size_t(airport.pt_vertices.front().front()), next);
}

} // namespace

/// A runway of the given size along the meridian from (0, 0), its ends' idents and
/// displaced thresholds given.
RunwayPlane straightRunway(double lengthM, double widthM, const std::string& le, const std::string& he,
                           double leDisplacedM = 0, const std::string& surface = "ASP")
{
    RunwayPlane p;
    p.runway.airport = "TEST";
    p.runway.leIdent = le;
    p.runway.heIdent = he;
    p.runway.surface = surface;
    p.runway.widthM = widthM;
    p.runway.leDisplacedM = leDisplacedM;
    p.runway.heLat = lengthM / 110574.0;
    p.lengthM = lengthM;
    p.centreLat = p.runway.heLat / 2;
    return p;
}

TEST(RunwayMarkings, PaintFollowsTheRunwaysDesignatorSizeAndThresholds)
{
    // 3500 m x 60 m, "08R" at the low end with its threshold displaced 212 m, "26L" at the
    // high end.
    const RunwayPlane p = straightRunway(3500, 60, "08R", "26L", 212);
    const std::vector<Marking> marks = runwayMarkings(p);
    for (const bool high : {false, true}) {
        SCOPED_TRACE(high ? "26L" : "08R");
        const double t = high ? 0 : 212;
        std::vector<const Marking*> own;
        for (const Marking& m : marks)
            if (m.fromHighEnd == high)
                own.push_back(&m);
        auto at = [&](double s0, double s1) {
            std::vector<const Marking*> found;
            for (const Marking* m : own)
                if (std::fabs(m->s0 - s0) < 1e-6 && std::fabs(m->s1 - s1) < 1e-6)
                    found.push_back(m);
            return found;
        };
        // Sixteen threshold stripes 30 m long from 6 m in, within the runway, none across the
        // centreline.
        const std::vector<const Marking*> stripes = at(t + 6, t + 36);
        ASSERT_EQ(stripes.size(), 16u);
        for (const Marking* m : stripes) {
            EXPECT_GE(m->x0, -27.0);
            EXPECT_LE(m->x1, 27.0);
            EXPECT_TRUE(m->x1 <= 0 || m->x0 >= 0);
            EXPECT_GE(m->x1 - m->x0, 1.6); // 1.8 m where the width allows
            EXPECT_LE(m->x1 - m->x0, 1.8);
        }
        // The letter 12 m past the stripes, then the two digits, 9 m glyphs in their 12 m cells.
        const std::vector<const Marking*> letter = at(t + 48 - 1.5, t + 48 + 10.5);
        ASSERT_EQ(letter.size(), 1u);
        EXPECT_EQ(letter[0]->cell, high ? 10 : 12);
        EXPECT_NEAR(letter[0]->x0 + letter[0]->x1, 0, 1e-9);
        std::vector<const Marking*> digits = at(t + 63 - 1.5, t + 63 + 10.5);
        ASSERT_EQ(digits.size(), 2u);
        std::sort(digits.begin(), digits.end(), [](const Marking* a, const Marking* b) { return a->x0 < b->x0; });
        EXPECT_EQ(digits[0]->cell, high ? 2 : 0);
        EXPECT_EQ(digits[1]->cell, high ? 6 : 8);
        // The aiming point 400 m in, 60 m x 10 m, 20 m between them.
        const std::vector<const Marking*> aim = at(t + 400, t + 460);
        ASSERT_EQ(aim.size(), 2u);
        EXPECT_NEAR(std::min(aim[0]->x1, aim[1]->x1) - std::max(aim[0]->x0, aim[1]->x0), -20, 1e-9);
        // Touchdown zone pairs every 150 m, none within 50 m of the aiming point: 3, 3, -, 2, 1, 1 stripes a side.
        const int bars[6] = {3, 3, 0, 2, 1, 1};
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(at(t + 150 * (k + 1), t + 150 * (k + 1) + 22.5).size(), size_t(2 * bars[k])) << k;
    }
    // A transverse bar at the displaced threshold only.
    int bars = 0;
    for (const Marking& m : marks)
        bars += std::fabs(m.s1 - m.s0 - 1.8) < 1e-9 && m.x1 - m.x0 > 50;
    EXPECT_EQ(bars, 1);
    // The centreline: 30 m stripes every 50 m, 0.9 m wide; side stripes in 50 m pieces.
    int centre = 0;
    double side = 0;
    for (const Marking& m : marks) {
        if (m.x0 < 0 && m.x1 > 0 && m.cell == kPaintCell && m.s1 - m.s0 == 30) {
            EXPECT_NEAR(m.x1 - m.x0, 0.9, 1e-9);
            ++centre;
        }
        if (m.x0 > 28)
            side += m.s1 - m.s0;
        EXPECT_LE(m.s1 - m.s0, 60.0 + 1e-9);
    }
    EXPECT_GT(centre, 60);
    EXPECT_NEAR(side, 3500, 1e-6);

    // Unpaved, narrow or short runways carry none; a runway 23 m wide no touchdown zone; an
    // ident that is no designator no glyphs.
    EXPECT_TRUE(runwayMarkings(straightRunway(1000, 30, "09", "27", 0, "TURF")).empty());
    EXPECT_TRUE(runwayMarkings(straightRunway(1000, 8, "09", "27")).empty());
    EXPECT_TRUE(runwayMarkings(straightRunway(200, 30, "09", "27")).empty());
    int glyphs = 0, tdz = 0;
    for (const Marking& m : runwayMarkings(straightRunway(1000, 23, "H1", "27")))
        glyphs += m.cell != kPaintCell, tdz += std::fabs(m.s1 - m.s0 - 22.5) < 1e-9;
    EXPECT_EQ(glyphs, 2); // "27" only
    EXPECT_EQ(tdz, 0);
}

TEST(RunwayMarkings, PaintLiesOnTheRunwayInItsAtlasCells)
{
    const RunwayPlane p = straightRunway(1500, 30, "01", "19");
    KSBinObject out;
    ASSERT_TRUE(meshAirport({p}, out));
    const auto group = std::find(out.tri_materials.begin(), out.tri_materials.end(), "RunwayMarkings");
    ASSERT_NE(group, out.tri_materials.end());
    const size_t g = size_t(group - out.tri_materials.begin());
    const int_list& vertices = out.tri_vertices[g];
    const int_list& tex = out.tri_texcoords[g][0];
    ASSERT_EQ(vertices.size(), tex.size());
    ASSERT_EQ(vertices.size(), 6 * runwayMarkings(p).size());
    std::set<int> cells;
    for (size_t k = 0; k < vertices.size(); ++k) {
        const KSGeod at = KSGeodesy::cartToGeod(out.nodes[size_t(vertices[k])] + out.gbs_center);
        // On the runway (along the meridian), a few centimetres above its surface.
        EXPECT_NEAR(at.getElevationM(), 0.03, 0.005);
        EXPECT_LE(std::fabs(at.getLongitudeDeg()) * 111319.5, 15.0 + 1e-3);
        EXPECT_GE(at.getLatitudeDeg(), -1e-9);
        EXPECT_LE(at.getLatitudeDeg() * 110574.0, 1500.0 + 0.01);
    }
    // Each quad's six corners lie in one cell of the atlas's row of sixteen.
    for (size_t k = 0; k + 5 < tex.size(); k += 6) {
        double u = 0;
        for (size_t j = 0; j < 6; ++j)
            u += out.texcoords[size_t(tex[k + j])].x() / 6;
        cells.insert(int(std::floor(u * 16)));
    }
    // The glyphs "0", "1", "9" and plain paint.
    EXPECT_EQ(cells, (std::set<int>{0, 1, 9, kPaintCell}));
    // Counter-clockwise seen from above, as the pavement is.
    for (size_t k = 0; k + 2 < vertices.size(); k += 3) {
        const KSVec3<double> a = out.nodes[size_t(vertices[k])], b = out.nodes[size_t(vertices[k + 1])],
                             c = out.nodes[size_t(vertices[k + 2])];
        EXPECT_GT((b - a).cross(c - a).dot(normalize(out.gbs_center)), 0) << k;
    }
}

TEST(RunwayLights, LightedRunwaysGetEdgeEndAndPapiGroups)
{
    // 08R of CYVR, 3505 m long and 61 m wide; an unlighted strip beside it.
    RunwayPlane lit;
    lit.runway.airport = "CYVR";
    lit.runway.leLat = 49.190101623535156, lit.runway.leLon = -123.20800018310547;
    lit.runway.heLat = 49.18439865112305, lit.runway.heLon = -123.16100311279297;
    lit.runway.widthM = 61;
    lit.runway.lighted = true;
    lit.leElevationM = 2.7, lit.heElevationM = 1.8;
    lit.centreLon = (lit.runway.leLon + lit.runway.heLon) / 2, lit.centreLat = (lit.runway.leLat + lit.runway.heLat) / 2;
    RunwayPlane dark = lit;
    dark.runway.lighted = false;
    dark.runway.leLat += 0.01, dark.runway.heLat += 0.01;

    KSBinObject obj;
    ASSERT_TRUE(meshAirport({lit, dark}, obj));
    ASSERT_EQ(obj.pt_materials,
              (std::vector<std::string>{"RWY_WHITE_LIGHTS", "RWY_GREEN_LIGHTS", "RWY_RED_LIGHTS", "RWY_VASI_LIGHTS",
                                        "RWY_VASI_LIGHTS"}));
    double course = 0, back = 0, length = 0;
    KSGeodesy::inverse(KSGeod::fromDeg(lit.runway.leLon, lit.runway.leLat),
                       KSGeod::fromDeg(lit.runway.heLon, lit.runway.heLat), course, back, length);
    const size_t stations = size_t(std::floor(length / kEdgeLightSpacingM)) + 1;
    EXPECT_EQ(obj.pt_vertices[0].size(), 4 * stations) << "both edges, shining both ways";
    for (size_t g = 0; g < obj.pt_vertices.size(); ++g)
        EXPECT_EQ(obj.pt_vertices[g].size(), obj.pt_normals[g].size());

    // The 08R PAPI: four units left of the landing aircraft, innermost first, 9 m apart,
    // each shining back along the approach.
    const KSGeod le = KSGeod::fromDeg(lit.runway.leLon, lit.runway.leLat);
    double previous = 0;
    for (size_t k = 0; k < 4; ++k) {
        const int i = obj.pt_vertices[3][k];
        const KSVec3<double> p = obj.nodes[size_t(i)] + obj.gbs_center;
        const KSGeod at = KSGeodesy::cartToGeod(p);
        double toUnit = 0, fromUnit = 0, distance = 0;
        KSGeodesy::inverse(le, at, toUnit, fromUnit, distance);
        double offset = toUnit - course;
        offset = std::remainder(offset, 360.0);
        EXPECT_LT(offset, 0) << "left of the landing course " << k;
        const double across = distance * std::sin(-offset * M_PI / 180);
        EXPECT_NEAR(across, 30.5 + 15 + 9 * double(k), 0.5) << k;
        EXPECT_GT(across, previous);
        previous = across;
        const KSVec3<float> n = obj.normals[size_t(obj.pt_normals[3][k])];
        const KSVec3<double> up = normalize(p);
        EXPECT_NEAR(double(n.x()) * up.x() + double(n.y()) * up.y() + double(n.z()) * up.z(), 0, 1e-3) << "level";
    }
    EXPECT_NEAR(KSGeodesy::cartToGeod(obj.nodes[size_t(obj.pt_vertices[3][0])] + obj.gbs_center).getElevationM(),
                2.7 + FlattenedField::kRunwayAboveTerrainM + 0.4, 0.2);
}
