// Path texts and map positions against the plain code they stand in for:
//   - parsing a 100,000-segment path text into command bytes and coordinates, against a bare
//     strtof tokeniser that only reads every number of the same text;
//   - re-projecting 10,000 geo pairs below a map after a range change (the update writes
//     every pair's two coordinate properties, which the map's and the path's listeners hear,
//     and the path re-reads its 20,000 coordinates), against PROJ's proj_trans_generic
//     turning the same points into spherical Mercator, which does only the arithmetic;
//   - the same update against the floor of the whole of that work: PROJ's projection, then
//     the 20,000 values written to nodes held in a list, each heard by a listener on the
//     path's node and one on the map's (each marking a dirty bit, as the elements' do), and
//     the 20,000 values read back from the held nodes into the path's coordinate list.

#include "keelson/canvas/elements/map.hpp"
#include "keelson/canvas/elements/svg_path.hpp"

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>
#include <proj.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace keelson::canvas;

namespace {

double g_sink = 0;

std::string pathText(int segments)
{
    std::string text = "M 0 0";
    char buffer[96];
    for (int i = 1; i < segments; ++i) {
        if (i % 3 == 0)
            std::snprintf(buffer, sizeof buffer, " C %d.5 %d %d,%d.25 %d %d", i % 500, i % 311, i % 97, i % 13, i % 400, i % 211);
        else
            std::snprintf(buffer, sizeof buffer, " L %d.75 %d", i % 512, (i * 7) % 512);
        text += buffer;
    }
    return text;
}

void BM_Canvas_ParseSvgPath(benchmark::State& state)
{
    const std::string text = pathText(100000);
    for (auto _ : state) {
        std::vector<uint8_t> commands;
        std::vector<float> coordinates;
        parseSVGPath(text, commands, coordinates);
        g_sink += coordinates.size();
    }
}

void BM_Strtof_Tokeniser(benchmark::State& state)
{
    const std::string text = pathText(100000);
    for (auto _ : state) {
        std::vector<float> numbers;
        const char* p = text.c_str();
        while (*p) {
            while (*p == ' ' || *p == ',' || (*p >= 'A' && *p <= 'Z'))
                ++p;
            char* end = nullptr;
            const float v = std::strtof(p, &end);
            if (end == p)
                break;
            numbers.push_back(v);
            p = end;
        }
        g_sink += numbers.size();
    }
}

class BenchMap : public Map
{
public:
    explicit BenchMap(KSPropertyNode* node) : Map(CanvasWeakPtr(), node) {}
    void step() { updateImpl(0); }
};

constexpr int kPairs = 10000;

void BM_Canvas_MapReprojection(benchmark::State& state)
{
    KSPropertyNode_ptr props(new KSPropertyNode);
    KSSharedPtr<BenchMap> map(new BenchMap(props.get()));
    osg::ref_ptr<osg::MatrixTransform> sceneNode = map->releaseSceneNode();
    KSPropertyNode* path = props->getChild("path", 0, true);
    char lat[32], lon[32];
    for (int i = 0; i < kPairs; ++i) {
        std::snprintf(lat, sizeof lat, "N%.4f", 49.0 + (i % 100) * 0.001);
        std::snprintf(lon, sizeof lon, "W%.4f", 123.0 + (i / 100) * 0.001);
        path->getChild("coord-geo", 2 * i, true)->setStringValue(lat);
        path->getChild("coord-geo", 2 * i + 1, true)->setStringValue(lon);
    }
    map->step();
    double range = 5;
    for (auto _ : state) {
        props->setDoubleValue("range", range = range == 5 ? 10 : 5);
        map->step();
    }
    g_sink += path->getDoubleValue("coord[0]");
    map->onDestroy();
}

/// The map's pairs as radians, turned into spherical Mercator in place by PROJ.
void projectPairs(PJ* pj, std::vector<double>& x, std::vector<double>& y)
{
    for (int i = 0; i < kPairs; ++i) {
        x[i] = proj_torad(-123.0 - (i / 100) * 0.001);
        y[i] = proj_torad(49.0 + (i % 100) * 0.001);
    }
    proj_trans_generic(pj, PJ_FWD, x.data(), sizeof(double), kPairs, y.data(), sizeof(double), kPairs,
                       nullptr, 0, 0, nullptr, 0, 0);
}

void BM_Proj_TransGeneric(benchmark::State& state)
{
    PJ_CONTEXT* context = proj_context_create();
    PJ* pj = proj_create(context, "+proj=merc +R=6378137");
    std::vector<double> x(kPairs), y(kPairs);
    for (auto _ : state) {
        projectPairs(pj, x, y);
        g_sink += x[0];
    }
    proj_destroy(pj);
    proj_context_destroy(context);
}

/// A listener that only notes it heard a value, as an element's marks its dirty bit.
struct DirtyMark : KSPropertyChangeListener {
    bool dirty = false;
    void valueChanged(KSPropertyNode*) override { dirty = true; }
};

void BM_Proj_TransGenericWritesRebuild(benchmark::State& state)
{
    PJ_CONTEXT* context = proj_context_create();
    PJ* pj = proj_create(context, "+proj=merc +R=6378137");
    std::vector<double> x(kPairs), y(kPairs);
    KSPropertyNode_ptr root(new KSPropertyNode);
    KSPropertyNode* path = root->getChild("path", 0, true);
    std::vector<KSPropertyNode_ptr> coords;
    for (int i = 0; i < 2 * kPairs; ++i)
        coords.emplace_back(path->getChild("coord", i, true));
    DirtyMark mapHears, pathHears;
    root->addChangeListener(&mapHears);
    path->addChangeListener(&pathHears);
    std::vector<float> rebuilt;
    for (auto _ : state) {
        projectPairs(pj, x, y);
        for (int i = 0; i < kPairs; ++i) {
            coords[2 * i]->setDoubleValue(static_cast<float>(x[i]));
            coords[2 * i + 1]->setDoubleValue(static_cast<float>(y[i]));
        }
        if (pathHears.dirty) {
            rebuilt.clear();
            rebuilt.reserve(coords.size());
            for (const KSPropertyNode_ptr& c : coords)
                rebuilt.push_back(c->getFloatValue());
            pathHears.dirty = false;
        }
        g_sink += rebuilt[0];
    }
    path->removeChangeListener(&pathHears);
    root->removeChangeListener(&mapHears);
    proj_destroy(pj);
    proj_context_destroy(context);
}

} // namespace

BENCHMARK(BM_Canvas_ParseSvgPath)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Strtof_Tokeniser)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Canvas_MapReprojection)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Proj_TransGeneric)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Proj_TransGenericWritesRebuild)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

int main(int argc, char** argv)
{
    const int status = keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Canvas_ParseSvgPath", "BM_Strtof_Tokeniser", "parsing a 100,000-segment path text",
         "a bare strtof tokeniser", 1.5},
        {"BM_Canvas_MapReprojection", "BM_Proj_TransGeneric", "re-projecting 10,000 geo pairs after a range change",
         "PROJ proj_trans_generic (a floor: no writes, no listeners, no path)"},
        {"BM_Canvas_MapReprojection", "BM_Proj_TransGenericWritesRebuild",
         "re-projecting 10,000 geo pairs after a range change",
         "PROJ, the 20,000 writes heard and the path re-read from held nodes", 1.2},
    });
    return g_sink == 12345.678 ? 1 : status;
}
