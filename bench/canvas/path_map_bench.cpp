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
#include "bench/common/shared_runs.hpp"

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

/// The path's parser reading the text into command bytes and coordinates; the count of
/// coordinates it read, or -1 when it refused the text.
long parsePath(const std::string& text)
{
    std::vector<uint8_t> commands;
    std::vector<float> coordinates;
    if (!parseSVGPath(text, commands, coordinates))
        return -1;
    g_sink += coordinates.size();
    return static_cast<long>(coordinates.size());
}

/// A bare strtof tokeniser reading every number of the text; the count of numbers it read.
long tokeniseNumbers(const std::string& text)
{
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
    return static_cast<long>(numbers.size());
}

// Both sides of the parse row are read from one loop (PairedRuns, processor time): each
// iteration parses the path text and tokenises the same text, which of them first taking
// turns from one iteration to the next, each timed in this thread's processor time (both are
// single-threaded), and the row is the median of the repetitions' own ratios. Read apart, in
// five short repetitions of their own, the sides met stretches of the machine of their own:
// the row read 1.25-1.30 in fifteen quiet runs of make bench and 1.59 in one, where a slow
// stretch caught the first three of the parser's repetitions (13.2, 13.6, 11.5 ms against
// 9.2) and only the first two of the tokeniser's. Each loop starts with two untimed runs of
// each side, which also check that both read every number of the text: the first parse of a
// process maps its token list (9 MB) on its own, and the next takes it from a heap that grows
// page by page, 2.3 ms more than a parse that finds the room there (12.1 ms against 9.8).
keelson::bench::PairedRuns& parseRuns()
{
    static keelson::bench::PairedRuns runs{keelson::bench::PairedRuns::Turns::EachIteration};
    return runs;
}

void parseSide(benchmark::State& state, bool parser)
{
    if (parseRuns().report(state, parser))
        return;
    const std::string text = pathText(100000);
    for (int warm = 0; warm < 2; ++warm) {
        const long numbers = tokeniseNumbers(text);
        if (parsePath(text) != numbers || numbers <= 0) {
            state.SkipWithError("the parser and the tokeniser read different numbers of the path text");
            return;
        }
    }
    using keelson::bench::threadSeconds;
    parseRuns().runLoop(
        state, parser, [&](std::string&) { return threadSeconds([&] { parsePath(text); }); },
        [&](std::string&) { return threadSeconds([&] { tokeniseNumbers(text); }); });
}

void BM_Canvas_ParseSvgPath(benchmark::State& state) { parseSide(state, true); }
void BM_Strtof_Tokeniser(benchmark::State& state) { parseSide(state, false); }

class BenchMap : public Map
{
public:
    explicit BenchMap(KSPropertyNode* node) : Map(CanvasWeakPtr(), node) {}
    void step() { updateImpl(0); }
};

constexpr int kPairs = 10000;

/// A map of 10,000 geo pairs below its path; each run flips the range between 5 and 10 and
/// updates the map.
struct MapReprojection {
    MapReprojection()
    {
        char lat[32], lon[32];
        for (int i = 0; i < kPairs; ++i) {
            std::snprintf(lat, sizeof lat, "N%.4f", 49.0 + (i % 100) * 0.001);
            std::snprintf(lon, sizeof lon, "W%.4f", 123.0 + (i / 100) * 0.001);
            path->getChild("coord-geo", 2 * i, true)->setStringValue(lat);
            path->getChild("coord-geo", 2 * i + 1, true)->setStringValue(lon);
        }
        map->step();
    }
    ~MapReprojection()
    {
        g_sink += path->getDoubleValue("coord[0]");
        map->onDestroy();
    }
    void run()
    {
        props->setDoubleValue("range", range = range == 5 ? 10 : 5);
        map->step();
    }
    KSPropertyNode_ptr props{new KSPropertyNode};
    KSSharedPtr<BenchMap> map{new BenchMap(props.get())};
    osg::ref_ptr<osg::MatrixTransform> sceneNode = map->releaseSceneNode();
    KSPropertyNode* path = props->getChild("path", 0, true);
    double range = 5;
};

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

/// PROJ's spherical Mercator and the points it turns.
struct Mercator {
    Mercator() = default;
    Mercator(const Mercator&) = delete;
    Mercator& operator=(const Mercator&) = delete;
    ~Mercator()
    {
        proj_destroy(pj);
        proj_context_destroy(context);
    }
    void run()
    {
        projectPairs(pj, x, y);
        g_sink += x[0];
    }
    PJ_CONTEXT* context = proj_context_create();
    PJ* pj = proj_create(context, "+proj=merc +R=6378137");
    std::vector<double> x = std::vector<double>(kPairs), y = std::vector<double>(kPairs);
};

/// A listener that only notes it heard a value, as an element's marks its dirty bit.
struct DirtyMark : KSPropertyChangeListener {
    bool dirty = false;
    void valueChanged(KSPropertyNode*) override { dirty = true; }
};

/// The floor of the map's update: PROJ's projection, the 20,000 values written to nodes held
/// in a list and heard by a listener on the path's node and one on the map's, and read back.
struct MercatorWritesRebuild {
    MercatorWritesRebuild()
    {
        for (int i = 0; i < 2 * kPairs; ++i)
            coords.emplace_back(path->getChild("coord", i, true));
        root->addChangeListener(&mapHears);
        path->addChangeListener(&pathHears);
    }
    ~MercatorWritesRebuild()
    {
        path->removeChangeListener(&pathHears);
        root->removeChangeListener(&mapHears);
    }
    void run()
    {
        projectPairs(mercator.pj, mercator.x, mercator.y);
        for (int i = 0; i < kPairs; ++i) {
            coords[2 * i]->setDoubleValue(static_cast<float>(mercator.x[i]));
            coords[2 * i + 1]->setDoubleValue(static_cast<float>(mercator.y[i]));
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
    Mercator mercator;
    KSPropertyNode_ptr root{new KSPropertyNode};
    KSPropertyNode* path = root->getChild("path", 0, true);
    std::vector<KSPropertyNode_ptr> coords;
    DirtyMark mapHears, pathHears;
    std::vector<float> rebuilt;
};

// The map's update and both PROJ references are read from one loop (SharedRuns): each
// iteration runs every side once, the side that goes first turning from one iteration to the
// next, each timed in the processor time of this thread (all three are single-threaded), and
// each row is the median of the repetitions' own ratios. Run apart, each side in repetitions of
// its own whose iteration count a trial run fixed, the sides met stretches of the machine of
// their own: all three walk tens of thousands of nodes and values, and the row against the
// writes read 0.90 in one quiet run of make bench and 1.32 in the next, with the floor's row
// moving from 3.6 to 5.0 alongside. Each loop starts with one untimed run of each side.
enum MapSide { kMapCanvas, kMapProj, kMapProjWrites, kMapSides };
constexpr int kMapIterations = 9;  // a multiple of the three sides' turns
using MapTimes = keelson::bench::SideTimes<kMapSides>;

void mapSide(benchmark::State& state, int side)
{
    static keelson::bench::SharedRuns<MapTimes> runs;
    if (runs.reportSide(state, side))
        return;
    MapReprojection canvas;
    Mercator mercator;
    MercatorWritesRebuild writes;
    canvas.run();
    mercator.run();
    writes.run();
    const auto run = [&](int s) {
        return keelson::bench::threadSeconds([&] {
            if (s == kMapCanvas)
                canvas.run();
            else if (s == kMapProj)
                mercator.run();
            else
                writes.run();
        });
    };
    int turn = 0;
    runs.runTurns(state, side, turn, run);
}

void BM_Canvas_MapReprojection(benchmark::State& state) { mapSide(state, kMapCanvas); }
void BM_Proj_TransGeneric(benchmark::State& state) { mapSide(state, kMapProj); }
void BM_Proj_TransGenericWritesRebuild(benchmark::State& state) { mapSide(state, kMapProjWrites); }

} // namespace

// A fixed count, even so that each side goes first as often as the other in every
// repetition: the second side of each repetition reports the loop the first ran. Nine
// repetitions of two pairs, about 0.7 s in all, for a median that drops the few a slow stretch
// of the machine catches.
constexpr int kParseIterations = 2;
constexpr int kParseRepetitions = 9;
void parseRepetitions(benchmark::internal::Benchmark* b)
{
    b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kParseIterations)->Repetitions(kParseRepetitions);
}
BENCHMARK(BM_Canvas_ParseSvgPath)->Apply(parseRepetitions);
BENCHMARK(BM_Strtof_Tokeniser)->Apply(parseRepetitions);
// A fixed count: the other sides of each repetition report the loop the first ran.
void mapRuns(benchmark::internal::Benchmark* b)
{
    b->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kMapIterations)->Repetitions(keelson::bench::kShortRepetitions);
}
BENCHMARK(BM_Canvas_MapReprojection)->Apply(mapRuns);
BENCHMARK(BM_Proj_TransGeneric)->Apply(mapRuns);
BENCHMARK(BM_Proj_TransGenericWritesRebuild)->Apply(mapRuns);

int main(int argc, char** argv)
{
    const int status = keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Canvas_ParseSvgPath", "BM_Strtof_Tokeniser", "parsing a 100,000-segment path text",
         "a bare strtof tokeniser", 1.5, {}, true},
        {"BM_Canvas_MapReprojection", "BM_Proj_TransGeneric", "re-projecting 10,000 geo pairs after a range change",
         "PROJ proj_trans_generic (a floor: no writes, no listeners, no path)", 0, {}, true},
        {"BM_Canvas_MapReprojection", "BM_Proj_TransGenericWritesRebuild",
         "re-projecting 10,000 geo pairs after a range change",
         "PROJ, the 20,000 writes heard and the path re-read from held nodes", 1.2, {}, true},
    });
    return g_sink == 12345.678 ? 1 : status;
}
