// A tile's details, each against the floor of the same work:
// - the point-light field of a large airport (20k lights, pointLights) against filling the
//   same vertex and colour arrays in a plain loop;
// - random trees over a tile's triangles (randomTreePoints, about 10^6 trees: wood coverage
//   100 m^2 over 150 km^2 in 20k triangles) against a bare loop of std::mt19937 draws with
//   barycentric sampling over the same triangles; trees per second and the peak resident
//   memory are reported beside it;
// - random surface lights (scatterSurfaceLights, about 75k: light coverage 2000 m^2) and
//   random buildings (scatterObjectsAndBuildings, building coverage 1500 m^2: about 10^5
//   attempts, the buildings that fit kept) over the same triangles, each against a bare
//   loop of std::mt19937 draws with barycentric sampling for the same attempts.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "keelson/scene/landdb/building_bin.hpp"
#include "keelson/scene/landdb/pt_lights.hpp"
#include "keelson/scene/landdb/terrain_triangle_set.hpp"
#include "keelson/scene/landdb/tile_details_callback.hpp"
#include "keelson/scene/material/mat.hpp"

#include <osg/Geometry>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kLights = 20000;
constexpr float kTileM = 12247;  // 150 km^2
constexpr int kCells = 100;      // 100 x 100 cells of 2 triangles

keelson::KSPointLightList airportLights()
{
    keelson::KSPointLightList lights;
    for (int i = 0; i < kLights; ++i)
        lights.push_back({{float(i % 200) * 60, float(i / 200) * 60, 0}, {1, 1, 0.9f, 1}});
    return lights;
}

void BM_PointLightField(benchmark::State& state)
{
    const keelson::KSPointLightList lights = airportLights();
    for (auto _ : state) {
        osg::ref_ptr<osg::Geometry> g = keelson::KSPointLightBuilder::pointLights(lights, 1, 0);
        benchmark::DoNotOptimize(g.get());
    }
}

void BM_PointLightArraysPlainLoop(benchmark::State& state)
{
    const keelson::KSPointLightList lights = airportLights();
    for (auto _ : state) {
        std::vector<osg::Vec3f> vertices;
        std::vector<osg::Vec4f> colours;
        vertices.reserve(lights.size());
        colours.reserve(lights.size());
        for (const keelson::KSPointLight& l : lights) {
            vertices.emplace_back(l.position[0], l.position[1], l.position[2]);
            colours.emplace_back(l.colour[0], l.colour[1], l.colour[2], std::min(1.0f, std::max(0.0f, l.colour[3])));
        }
        benchmark::DoNotOptimize(vertices.data());
        benchmark::DoNotOptimize(colours.data());
    }
}

osg::ref_ptr<osg::Geometry> tileGeometry()
{
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    const float step = kTileM / kCells;
    for (int r = 0; r < kCells; ++r)
        for (int c = 0; c < kCells; ++c) {
            const osg::Vec3f a(c * step, r * step, 0), b((c + 1) * step, r * step, 1), d(c * step, (r + 1) * step, 2),
                e((c + 1) * step, (r + 1) * step, 1);
            for (const osg::Vec3f& p : {a, b, e, a, e, d})
                v->push_back(p);
        }
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    g->setVertexArray(v.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, GLsizei(v->size())));
    return g;
}

double peakResidentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6));
    return 0;
}

void BM_RandomTreePoints(benchmark::State& state)
{
    const osg::ref_ptr<osg::Geometry> g = tileGeometry();
    std::size_t trees = 0;
    for (auto _ : state) {
        keelson::KSTerrainTriangleSet set;
        set.geometries.push_back(g);
        std::vector<osg::Vec3f> points, normals;
        points.reserve(1600000);
        normals.reserve(1600000);
        unsigned long budget = 20000000;
        set.randomTreePoints(100, nullptr, 1, 0.8f, 0.2f, false, points, normals, budget);
        trees = points.size();
        benchmark::DoNotOptimize(points.data());
    }
    state.counters["trees"] = double(trees);
    state.counters["trees_per_s"] = benchmark::Counter(double(trees), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["peak_rss_MB"] = peakResidentKb() / 1024;
}

void BM_MersenneBarycentricFloor(benchmark::State& state)
{
    const osg::ref_ptr<osg::Geometry> g = tileGeometry();
    const auto& v = *static_cast<const osg::Vec3Array*>(g->getVertexArray());
    for (auto _ : state) {
        std::mt19937 random(123);
        std::vector<osg::Vec3f> points, normals;
        points.reserve(1600000);
        normals.reserve(1600000);
        for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
            const osg::Vec3f n = (v[i + 1] - v[i]) ^ (v[i + 2] - v[i]);
            const float area = 0.5f * n.length();
            const osg::Vec3f unit = n / n.length();
            const int count = int(float(random()) / 4294967295.0f + area / 100);
            for (int k = 0; k < count; ++k) {
                float x = float(random()) / 4294967295.0f, y = float(random()) / 4294967295.0f;
                if (x + y > 1) {
                    x = 1 - x;
                    y = 1 - y;
                }
                points.push_back(v[i] * x + v[i + 1] * y + v[i + 2] * (1 - x - y));
                normals.push_back(unit);
            }
        }
        benchmark::DoNotOptimize(points.data());
    }
}

/// A material of the tile with one coverage set: "light-coverage" or "building-coverage";
/// its buildings small enough (8 to 30 m wide) to stand in the tile's 122 m triangles.
KSMaterial* coveredMaterial(const char* coverage, double m2)
{
    static std::vector<KSSharedPtr<KSMaterial>> kept;
    KSSharedPtr<KSPropertyNode> props = new KSPropertyNode;
    props->setStringValue("name", "Town");
    props->setDoubleValue(coverage, m2);
    const struct {
        const char* size;
        double minWidth, maxWidth;
    } sizes[] = {{"small", 8, 12}, {"medium", 12, 20}, {"large", 20, 30}};
    for (const auto& c : sizes) {
        const std::string prefix = std::string("building-") + c.size;
        props->setDoubleValue(prefix + "-min-width-m", c.minWidth);
        props->setDoubleValue(prefix + "-max-width-m", c.maxWidth);
        props->setDoubleValue(prefix + "-min-depth-m", c.minWidth);
        props->setDoubleValue(prefix + "-max-depth-m", c.maxWidth);
    }
    osg::ref_ptr<keelson::KSReaderWriterOptions> options = keelson::KSReaderWriterOptions::copyOrCreate();
    kept.push_back(new KSMaterial(options.get(), props.get(), nullptr, nullptr, nullptr));
    return kept.back().get();
}

constexpr double kLightCoverage = 2000;
constexpr double kBuildingCoverage = 1500;

std::vector<keelson::KSTerrainTriangleSet> tileSets(const osg::ref_ptr<osg::Geometry>& g, KSMaterial* material)
{
    std::vector<keelson::KSTerrainTriangleSet> sets(1);
    sets[0].material = material;
    sets[0].geometries.push_back(g);
    return sets;
}

void BM_RandomSurfaceLights(benchmark::State& state)
{
    const osg::ref_ptr<osg::Geometry> g = tileGeometry();
    KSMaterial* town = coveredMaterial("light-coverage", kLightCoverage);
    std::size_t count = 0;
    for (auto _ : state) {
        std::vector<keelson::KSTerrainTriangleSet> sets = tileSets(g, town);
        keelson::KSPointLightList lights;
        keelson::KSTileDetailsCallback::scatterSurfaceLights(sets, lights);
        count = lights.size();
        benchmark::DoNotOptimize(lights.data());
    }
    state.counters["lights"] = double(count);
}

void BM_LightsMersenneFloor(benchmark::State& state)
{
    const osg::ref_ptr<osg::Geometry> g = tileGeometry();
    const auto& v = *static_cast<const osg::Vec3Array*>(g->getVertexArray());
    const float cov = float(kLightCoverage);
    for (auto _ : state) {
        std::mt19937 random(123), colours(123);
        auto draw = [](std::mt19937& r) { return float(r()) / 4294967295.0f; };
        keelson::KSPointLightList lights;
        for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
            const osg::Vec3f n = (v[i + 1] - v[i]) ^ (v[i + 2] - v[i]);
            const osg::Vec3f lift = n * (3 / n.length());
            for (float k = 0.5f * n.length() + draw(random) * cov; k > cov; k -= cov) {
                float x = draw(random), y = draw(random);
                if (x + y > 1) {
                    x = 1 - x;
                    y = 1 - y;
                }
                const osg::Vec3f p = v[i] * x + v[i + 1] * y + v[i + 2] * (1 - x - y) + lift;
                const float a = draw(colours), b = draw(colours);
                lights.push_back({{p.x(), p.y(), p.z()}, {0.9f, a > 0.5f ? 0.9f : 0.6f, 0.3f, 1 - 0.2f * b * b}});
            }
        }
        benchmark::DoNotOptimize(lights.data());
    }
}

/// One scattering of the tile's random buildings; returns how many were placed.
std::size_t scatterBuildings(const osg::ref_ptr<osg::Geometry>& g, KSMaterial* town)
{
    std::vector<keelson::KSTerrainTriangleSet> sets = tileSets(g, town);
    keelson::RandomModelList models;
    std::vector<std::unique_ptr<keelson::KSBuildingBin>> bins;
    keelson::KSTileDetailsCallback::scatterObjectsAndBuildings(sets, 1, false, true, false, models, bins);
    benchmark::DoNotOptimize(bins.data());
    return bins.empty() ? 0 : bins[0]->buildingCount();
}

/// The floor of the same attempts: draws, barycentric points and the buildings' turns and
/// kinds, kept in a plain vector.
void drawBuildingsFloor(const osg::Vec3Array& v)
{
    const float cov = float(kBuildingCoverage);
    struct Placed {
        osg::Vec3f position;
        float rotation;
        int type;
    };
    std::mt19937 random(123);
    auto draw = [&random] { return float(random()) / 4294967295.0f; };
    std::vector<Placed> placed;
    for (std::size_t i = 0; i + 2 < v.size(); i += 3) {
        const osg::Vec3f n = (v[i + 1] - v[i]) ^ (v[i + 2] - v[i]);
        for (float k = draw() + 0.5f * n.length() / cov; k > 1; k -= 1) {
            float x = draw(), y = draw();
            if (x + y > 1) {
                x = 1 - x;
                y = 1 - y;
            }
            const float rotation = draw();
            const int type = draw() < 0.8f ? 0 : 1;
            placed.push_back({v[i] * x + v[i + 1] * y + v[i + 2] * (1 - x - y), rotation, type});
        }
    }
    benchmark::DoNotOptimize(placed.data());
}

// The buildings and their floor are read from one loop: each iteration scatters the buildings
// once and runs the floor once, which of them first taking turns from one iteration to the
// next, each timed in the processor time of this thread (PairedRuns). Run in repetitions of
// their own, interleaved with the program's other benchmarks, the scattering read 4.86 ms in
// some repetitions and 5.13 ms in others of the same run while the floor held within 1 %, and
// the row read 1.83-1.92 across quiet runs of make bench. Each loop starts with one untimed
// run of each side.
keelson::bench::PairedRuns& buildingRuns()
{
    static keelson::bench::PairedRuns runs{keelson::bench::PairedRuns::Turns::EachIteration};
    return runs;
}

std::size_t g_buildingsPlaced = 0;

void buildingSide(benchmark::State& state, bool ours)
{
    if (!buildingRuns().report(state, ours)) {
        const osg::ref_ptr<osg::Geometry> g = tileGeometry();
        const auto& v = *static_cast<const osg::Vec3Array*>(g->getVertexArray());
        KSMaterial* town = coveredMaterial("building-coverage", kBuildingCoverage);
        const auto scatter = [&](std::string&) {
            return keelson::bench::threadSeconds([&] { g_buildingsPlaced = scatterBuildings(g, town); });
        };
        const auto floor = [&](std::string&) { return keelson::bench::threadSeconds([&] { drawBuildingsFloor(v); }); };
        std::string ignored;
        scatter(ignored);
        floor(ignored);
        buildingRuns().runLoop(state, ours, scatter, floor);
    }
    if (ours)
        state.counters["buildings"] = double(g_buildingsPlaced);
}

void BM_RandomBuildings(benchmark::State& state) { buildingSide(state, true); }
void BM_BuildingsMersenneFloor(benchmark::State& state) { buildingSide(state, false); }

BENCHMARK(BM_PointLightField)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_PointLightArraysPlainLoop)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_RandomTreePoints)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_MersenneBarycentricFloor)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_RandomSurfaceLights)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_LightsMersenneFloor)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
// A fixed count: the second side of each repetition reports the loop the first ran.
BENCHMARK(BM_RandomBuildings)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(9);
BENCHMARK(BM_BuildingsMersenneFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(9);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {
            {"BM_PointLightField", "BM_PointLightArraysPlainLoop", "the point-light field of 20k airport lights",
             "the vertex and colour arrays filled in a plain loop", 2.0},
            {"BM_RandomTreePoints", "BM_MersenneBarycentricFloor", "random trees over a tile, about 10^6",
             "std::mt19937 draws with barycentric sampling over the same triangles", 2.0},
            {"BM_RandomSurfaceLights", "BM_LightsMersenneFloor", "random surface lights over a tile, about 75k",
             "std::mt19937 draws with barycentric sampling over the same triangles", 2.0},
            {"BM_RandomBuildings", "BM_BuildingsMersenneFloor", "random buildings over a tile, about 10^5 attempts",
             "std::mt19937 draws with barycentric sampling over the same triangles", 2.0, {}, true},
        });
}
