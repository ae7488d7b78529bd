// One radio link over 300 km of the CYVR grid at the default 90 m sampling (3337 ground
// queries and the terrain model) against GDAL's GDALRasterIO reading the same points'
// neighbourhoods from the source grid and interpolating them; and the terrain model alone.

#include "bench/common/ratio_reporter.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Radio/elevation_grid.hpp"
#include "src/Radio/itm.hpp"
#include "src/Radio/radio_link.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/platform/process.hpp"

#include <gdal.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using aerovane::AVElevationGrid;
using aerovane::AVRadioLink;

namespace {

// Holds what the three benchmarks share, built once: the height grid, the globals, the link's
// sender, and the ground points and terrain profile taken from one computed link. The GDAL side
// reads exactly those points, so both sides sample the same ground.
struct Fixture {
    std::string grid;
    std::unique_ptr<AVElevationGrid> heights;
    std::unique_ptr<AVGlobals> globals;
    KSGeod sender;
    std::vector<KSGeod> points;  // where the link asked for the ground
    std::vector<double> profile;

    Fixture()
    {
        const std::string dir = std::filesystem::temp_directory_path() / "radio-bench";
        std::filesystem::create_directories(dir);
        grid = dir + "/cyvr.asc";
        // The grid is converted only when the file is absent; one left in the temporary folder by
        // an earlier run is used as it is, even if the conversion script has changed since.
        if (!std::filesystem::exists(grid)) {
            std::string out;
            if (keelson::platform::runProgram({"/usr/bin/python3", VANESIM_PROJECT_DIR "/tools/dem_from_npz.py",
                                               "topobathy", "/usr/share/matplotlib/mpl-data/sample_data/topobathy.npz",
                                               grid},
                                              &out)
                != 0) {
                std::fprintf(stderr, "radio_bench: no grid: %s\n", out.c_str());
                std::exit(1);
            }
        }
        heights = std::make_unique<AVElevationGrid>(grid);
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        // 300 km across the grid, from the island's west coast to the Fraser valley.
        const KSGeod user = KSGeod::fromDegM(-125.7, 48.35, 300);
        const KSGeod end = KSGeodesy::direct(user, 52, 299990);
        sender = KSGeod::fromRadM(end.getLongitudeRad(), end.getLatitudeRad(), 10);
        // The link takes only the sender as an argument, so the other end is given through the
        // position properties. Altitude goes in as feet: 300 m / 0.3048 = 984.25 ft.
        avSetDouble("/position/latitude-deg", user.getLatitudeDeg());
        avSetDouble("/position/longitude-deg", user.getLongitudeDeg());
        avSetDouble("/position/altitude-ft", 300 / 0.3048);
        AVRadioLink link;
        // Points are recorded in this lambda and not in ground(), which the timed link calls too:
        // there the list would grow with each iteration.
        link.setGroundQuery([this](const KSGeod& at, double& elevation, std::string& cover) {
            points.push_back(at);
            return ground(at, elevation, cover);
        });
        // Both the points and the profile come from this one call, so a refused link (-1) ends the
        // program here.
        if (link.computeTerrainSignal(sender, 121.7, 1) == -1) {
            std::fprintf(stderr, "radio_bench: the link was refused\n");
            std::exit(1);
        }
        profile = link.lastProfile();
    }
    bool ground(const KSGeod& at, double& elevation, std::string& cover) const
    {
        cover = "None";
        const auto h = heights->height(at.getLongitudeDeg(), at.getLatitudeDeg());
        if (!h)
            return false;
        // Ground below zero counts as 0, so a sea floor at -120 becomes the water surface the path
        // runs over.
        elevation = std::max(0.0, *h);
        return true;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_LinkOver300Km(benchmark::State& state)
{
    // Fetched before the loop, so that building the fixture on first use stays out of the timing.
    Fixture& f = fixture();
    AVRadioLink link;
    link.setGroundQuery([&f](const KSGeod& at, double& e, std::string& c) { return f.ground(at, e, c); });
    for (auto _ : state)
        benchmark::DoNotOptimize(link.computeTerrainSignal(f.sender, 121.7, 1));
    state.counters["ground-queries"] = static_cast<double>(f.points.size());
}

void BM_GdalRasterIOSamplesTheSamePoints(benchmark::State& state)
{
    Fixture& f = fixture();
    GDALAllRegister();
    GDALDatasetH dataset = GDALOpen(f.grid.c_str(), GA_ReadOnly);
    GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
    double t[6];
    GDALGetGeoTransform(dataset, t);
    const int w = GDALGetRasterXSize(dataset), h = GDALGetRasterYSize(dataset);
    for (auto _ : state) {
        double sum = 0;
        for (const KSGeod& p : f.points) {
            // The geotransform starts at the corner of the first cell while heights belong to cell
            // centres, hence the half cell: a point 2.0 cells from the left edge gives fx = 1.5,
            // which weighs columns 1 and 2 equally.
            const double fx = (p.getLongitudeDeg() - t[0]) / t[1] - 0.5, fy = (p.getLatitudeDeg() - t[3]) / t[5] - 0.5;
            // Stopping at w - 2 and h - 2 keeps the 2 x 2 window inside the raster. A point beyond
            // the outermost centres gets the edge window with a weight outside 0 to 1, so it is
            // extrapolated.
            const int ix = std::clamp(static_cast<int>(fx), 0, w - 2), iy = std::clamp(static_cast<int>(fy), 0, h - 2);
            float v[4];
            GDALRasterIO(band, GF_Read, ix, iy, 2, 2, v, 2, 2, GDT_Float32, 0, 0);
            const double tx = fx - ix, ty = fy - iy;
            // The window arrives row by row: v[0] and v[1] are row iy, v[2] and v[3] row iy + 1.
            sum += (v[0] * (1 - tx) + v[1] * tx) * (1 - ty) + (v[2] * (1 - tx) + v[3] * tx) * ty;
        }
        benchmark::DoNotOptimize(sum);
    }
    GDALClose(dataset);
}

void BM_TerrainModelOver300Km(benchmark::State& state)
{
    Fixture& f = fixture();
    double loss;
    std::string mode;
    int number, error;
    std::array<double, 2> horizons;
    for (auto _ : state) {
        aerovane::itmPointToPoint(f.profile, 12, 302, 15, 0.005, 301, 121.7, 5, 1, 0.9, 0.9, loss, mode, number,
                                  horizons, error);
        benchmark::DoNotOptimize(loss);
    }
    // The first two entries of the profile are its interval count and spacing, not heights.
    state.counters["profile-points"] = f.profile.size() - 2;
}

} // namespace

BENCHMARK(BM_LinkOver300Km)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_GdalRasterIOSamplesTheSamePoints)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_TerrainModelOver300Km)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);

int main(int argc, char** argv)
{
    using keelson::bench::RatioPair;
    // Pairs are matched by benchmark name, so renaming a function means changing it here too. The
    // terrain model has no counterpart and stands in no pair.
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {RatioPair{"BM_LinkOver300Km", "BM_GdalRasterIOSamplesTheSamePoints",
                   "one radio link over 300 km at 90 m (3337 ground queries)",
                   "GDALRasterIO sampling the same points on the source grid", 2.0}});
}
