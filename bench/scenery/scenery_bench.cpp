// Tile buckets: the bucket and its index, and its folder name, from random positions,
// against the same formulas written as a plain loop over doubles (the floor); the buckets
// of a 10 x 10 degree box against the same plain loop. The tile manager's frame walk over
// 130 and 1300 cached tiles against a plain loop over records doing the same tests, and
// 1300 against 130 (the walk should stay linear), also on frames that change the visibility
// (every loaded tile's range is set again). The bucket formulas are also timed against
// numpy, vectorised (bucket_numpy.py, run beside the program).
#include "bench/common/ratio_reporter.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"
#include "src/Scenery/fake_pager.hpp"
#include "src/Scenery/tile_mgr.hpp"

#include "keelson/bucket/bucket.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/platform/child_process.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

// The benchmark loops wrap their cursor with `& (kPositions - 1)`, which works only for a power of
// two. Another count would make the cursor skip entries rather than run through them all.
constexpr size_t kPositions = 1 << 20;

// Entry i of `lon` and entry i of `lat` make one position, so the two vectors must grow together.
// The fixed seed gives both sides of a ratio the same positions in the same order.
struct Positions
{
    std::vector<double> lon, lat;
    Positions()
    {
        std::mt19937_64 rng(58);
        std::uniform_real_distribution<double> lonDist(-180, 180), latDist(-90, 90);
        for (size_t i = 0; i < kPositions; ++i) {
            lon.push_back(lonDist(rng));
            lat.push_back(latDist(rng));
        }
    }
};
const Positions& positions()
{
    // Built on the first call and shared afterwards. The benchmarks call this ahead of their
    // loops, so filling the vectors is not timed.
    static const Positions p;
    return p;
}

// The span table and the bucket formulas as plain arithmetic on doubles.
inline double plainSpan(double lat)
{
    // The tests run from north to south and the first that holds wins, so a band includes its
    // southern edge. The two hemispheres therefore differ on the edges themselves: latitude 22
    // gives 0.25 but -22 gives 0.125, and 62 gives 0.5 but -62 gives 0.25.
    return lat >= 89 ? 12 : lat >= 86 ? 4 : lat >= 83 ? 2 : lat >= 76 ? 1 : lat >= 62 ? 0.5 : lat >= 22 ? 0.25
         : lat >= -22 ? 0.125 : lat >= -62 ? 0.25 : lat >= -76 ? 0.5 : lat >= -83 ? 1 : lat >= -86 ? 2
         : lat >= -89 ? 4 : 12;
}
// Packs a position into one integer: whole-degree longitude and latitude, then the row y and the
// column x within that degree. For longitude 5.3 and latitude 40.2 the span is 0.25, x is
// floor(0.3 / 0.25) = 1 and y is floor(0.2 * 8) = 1, so the index is 185 * 16384 + 130 * 64 + 8 +
// 1 = 3039369.
inline int32_t plainIndex(double lon, double lat)
{
    const double span = plainSpan(lat);
    // The 1e-7 lifts a value that rounding left a hair under a whole degree, such as
    // 4.999999999999, onto that degree.
    double cellLon = std::floor(lon + 1e-7);
    int x = 0;
    // Up to one degree of span, x counts the columns inside the degree. Wider cells cover several
    // degrees, so x stays 0 and the longitude itself is moved west to a multiple of the span: at
    // latitude 84 (span 2), longitude 5 becomes 4 and -5 becomes -6.
    if (span <= 1)
        x = int(std::floor((lon - cellLon) / span + 1e-7));
    else
        cellLon = double(int(std::floor(cellLon / span) * span));
    const double cellLat = std::floor(lat + 1e-7);
    const int y = int(std::floor((lat - cellLat) * 8 + 1e-7));
    // The offsets 180 and 90 make the degrees non-negative. The factors leave room for 8 columns,
    // 8 rows and 256 latitudes, so with x and y in 0 to 7 and latitude plus 90 at most 180, no
    // field runs into the next.
    return (int32_t(cellLon) + 180) * 16384 + (int32_t(cellLat) + 90) * 64 + y * 8 + x;
}

void BM_BucketIndex(benchmark::State& state)
{
    const Positions& p = positions();
    size_t i = 0;
    // The sum, handed to DoNotOptimize after the loop, makes every index count as used; otherwise
    // the compiler could drop work whose result nobody reads.
    int64_t sum = 0;
    for (auto _ : state) {
        sum += KSBucket(p.lon[i], p.lat[i]).index();
        i = (i + 1) & (kPositions - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainIndex(benchmark::State& state)
{
    const Positions& p = positions();
    size_t i = 0;
    int64_t sum = 0;
    for (auto _ : state) {
        sum += plainIndex(p.lon[i], p.lat[i]);
        i = (i + 1) & (kPositions - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_BucketBasePath(benchmark::State& state)
{
    const Positions& p = positions();
    size_t i = 0, sum = 0;
    for (auto _ : state) {
        sum += KSBucket(p.lon[i], p.lat[i]).basePath().size();
        i = (i + 1) & (kPositions - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainBasePath(benchmark::State& state)
{
    const Positions& p = positions();
    size_t i = 0, sum = 0;
    char text[48];
    for (auto _ : state) {
        const int lon = int(std::floor(p.lon[i] + 1e-7)), lat = int(std::floor(p.lat[i] + 1e-7));
        // The sign moves into the letter, so the numbers are printed as absolute values. The tens
        // are floored before that, away from zero in the west and south: longitude -84.4 and
        // latitude 36.7 become -85 and 36, and the text is w090n30/w085n36.
        const char ew = lon >= 0 ? 'e' : 'w', ns = lat >= 0 ? 'n' : 's';
        sum += size_t(std::snprintf(text, sizeof text, "%c%03d%c%02d/%c%03d%c%02d", ew,
                                    std::abs(int(std::floor(lon / 10.0)) * 10), ns,
                                    std::abs(int(std::floor(lat / 10.0)) * 10), ew, std::abs(lon), ns, std::abs(lat)));
        i = (i + 1) & (kPositions - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

void BM_BucketsInBox(benchmark::State& state)
{
    std::vector<KSBucket> buckets;
    size_t n = 0;
    for (auto _ : state) {
        // clear() keeps the vector's capacity, so storage grown in one iteration can serve the
        // next. The plain loop reuses its vector in the same way.
        buckets.clear();
        bucketsInBox(KSGeod::fromDeg(5, 40), KSGeod::fromDeg(15, 50), buckets);
        n = buckets.size();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * n));
}

void BM_PlainBox(benchmark::State& state)
{
    std::vector<int32_t> indices;
    size_t n = 0;
    for (auto _ : state) {
        indices.clear();
        // Both ends of the box are included: 81 rows from 40 to 50 and, at a span of 0.25, 41
        // columns from 5 to 15, which makes 3321 indices. The steps are exact in binary, so no
        // rounding builds up to lose the last row or column.
        for (double lat = 40; lat < 50 + 0.125; lat += 0.125)
            for (double lon = 5, span = plainSpan(lat); lon <= 15; lon += span)
                indices.push_back(plainIndex(lon, lat));
        n = indices.size();
    }
    benchmark::DoNotOptimize(indices.data());
    state.SetItemsProcessed(int64_t(state.iterations() * n));
}

// ---- numpy, vectorised ------------------------------------------------------------------------

// Seconds that numpy takes for the same formulas, per bucket over 10^6 positions (index) and
// for the whole box, as bucket_numpy.py measures them; negative when numpy is not there.
// Ten times as many positions read the same time per bucket and took seconds to make.
struct NumpyTimes
{
    // These stay at -1 when the child does not start or never prints the matching line, and
    // reportNumpy then skips the benchmark.
    double index = -1, box = -1;
    NumpyTimes()
    {
        auto child = keelson::platform::ChildProcess::start({"/usr/bin/python3", KS_BENCH_DIR "/bucket_numpy.py", "1000000"}, true);
        if (!child)
            return;
        std::string line;
        // Each result is a line with a name, a space and a number. The offsets 6 and 4 are the
        // lengths of the prefixes, and atof gives 0 for text that is no number, which reportNumpy
        // also refuses.
        while (child->readLine(line)) {
            if (line.rfind("index ", 0) == 0)
                index = std::atof(line.c_str() + 6);
            else if (line.rfind("box ", 0) == 0)
                box = std::atof(line.c_str() + 4);
        }
        child->wait();
    }
};
const NumpyTimes& numpyTimes()
{
    // One child run serves both numpy benchmarks. Whichever comes first waits for it here, outside
    // any reported time.
    static const NumpyTimes times;
    return times;
}

void reportNumpy(benchmark::State& state, double secondsPerBucket)
{
    if (secondsPerBucket <= 0) {
        state.SkipWithError("numpy is not installed");
        return;
    }
    // Nothing is computed here: each iteration is credited with the time the child measured, so
    // the benchmark must be registered with UseManualTime.
    for (auto _ : state)
        state.SetIterationTime(secondsPerBucket);
    state.SetItemsProcessed(state.iterations());
}

void BM_NumpyIndex(benchmark::State& state) { reportNumpy(state, numpyTimes().index); }
void BM_NumpyBox(benchmark::State& state) { reportNumpy(state, numpyTimes().box); }

// ---- The tile manager's frame walk -------------------------------------------------------------

struct Walk
{
    // Declared first, so destroyed last of the members, after the manager, branch and pager.
    std::unique_ptr<AVGlobals> globals;
    osg::ref_ptr<FakeSceneryPager> pager = new FakeSceneryPager;
    osg::ref_ptr<osg::Group> branch = new osg::Group;
    std::unique_ptr<AVTileMgr> mgr;

    explicit Walk(int tiles)
    {
        ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
        globals = std::make_unique<AVGlobals>();
        // A borrowed pointer to what `globals` owns. It is one variable for the whole program, so
        // two Walks must not be alive at once: the second would replace it and its destructor
        // would clear it for both.
        theGlobalState = globals.get();
        globals->setRenderer(new AVRenderer);
        avSetDouble("/sim/rendering/static-lod/detailed", 1500);
        avSetDouble("/sim/rendering/static-lod/rough-delta", 9000);
        avSetDouble("/sim/rendering/static-lod/bare-delta", 30000);
        avSetDouble("/environment/visibility-m", 5000);
        mgr = std::make_unique<AVTileMgr>(pager.get());
        mgr->setTerrainBranch(branch.get());
        mgr->setLoadingPause(nullptr);
        mgr->init();
        // Loaded tiles wanted for a long time, so the walk keeps them all.
        for (int i = 0; i < tiles; ++i)
            mgr->sched_tile(KSBucket(-170.0 + (i % 300) * 1.1, -60.0 + (i / 300) * 1.1), 0.0f, false, 1e9);
        mgr->getTileCache().setMaxCacheSize(1 << 20);
        bool downloading = false;
        // The first pass over the new tiles and the end of its frame happen here, before a
        // benchmark's loop starts its clock.
        mgr->serviceTileQueues(downloading);
        pager->signalEndFrame();
    }
    ~Walk()
    {
        // The manager goes first, while the pager and globals it was set up with still exist. The
        // global pointer is cleared last, just before the members are destroyed.
        mgr.reset();
        pager->cancel();
        theGlobalState = nullptr;
    }
};

void tileMgrFrameWalk(benchmark::State& state, int tiles)
{
    Walk walk(tiles);
    for (auto _ : state) {
        bool downloading = false;
        walk.mgr->serviceTileQueues(downloading);
    }
    // The rate divides iterations * 1e-6 by the seconds taken, and the inversion turns that into
    // microseconds per frame: 1000 frames in 0.02 s give 0.05, inverted 20.
    state.counters["us_per_frame"] =
        benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Frames whose visibility differs from the last one's: every loaded tile's range is set again.
void tileMgrFrameWalkNewVisibility(benchmark::State& state, int tiles)
{
    Walk walk(tiles);
    // Looked up once, after Walk has set up the globals, so that the loop does not time a search
    // by path.
    KSPropertyNode* visibility = avGetNode("/environment/visibility-m");
    double metres = 5000;
    for (auto _ : state) {
        // Starts from the 5000 that Walk set, so even the first timed frame sees a change, to
        // 5001.
        metres = metres == 5000 ? 5001 : 5000;
        visibility->setDoubleValue(metres);
        bool downloading = false;
        walk.mgr->serviceTileQueues(downloading);
    }
    state.counters["us_per_frame"] =
        benchmark::Counter(double(state.iterations()) * 1e-6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same per-entry work on plain records: range fit when loaded, else the keep test.
struct Plain
{
    bool loaded;
    bool currentView;
    double expires;
    float range;
    float radius;
};

void plainFrameWalk(benchmark::State& state, int count)
{
    // Every record is loaded, so each takes the first branch, one addition and one store (5000 +
    // 7000 = 12000), and `queued` stays 0.
    std::vector<Plain> tiles(size_t(count), Plain{true, false, 1e9, 10000, 7000});
    int queued = 0;
    for (auto _ : state) {
        for (Plain& t : tiles) {
            if (t.loaded) {
                t.range = 5000.0f + t.radius;
                continue;
            }
            if (t.currentView || !(1.0 > t.expires))
                ++queued;
        }
        // Each pass writes the same values, so without this the compiler could merge the repeated
        // stores.
        benchmark::DoNotOptimize(tiles.data());
    }
    benchmark::DoNotOptimize(queued);
}

BENCHMARK(BM_BucketIndex)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_PlainIndex)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_BucketBasePath)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_PlainBasePath)->Apply(keelson::bench::shortRepetitions);
// The count is fixed because the credited time per iteration is tiny: left to itself, the library
// would loop until those credits added up to its minimum time.
BENCHMARK(BM_NumpyIndex)->UseManualTime()->Iterations(1000);
BENCHMARK(BM_BucketsInBox)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_PlainBox)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_NumpyBox)->UseManualTime()->Iterations(1000);
// Separate names, so that the ratios find each size's median.
void BM_TileMgrFrameWalk130(benchmark::State& state) { tileMgrFrameWalk(state, 130); }
void BM_TileMgrFrameWalk1300(benchmark::State& state) { tileMgrFrameWalk(state, 1300); }
void BM_PlainFrameWalk130(benchmark::State& state) { plainFrameWalk(state, 130); }
void BM_PlainFrameWalk1300(benchmark::State& state) { plainFrameWalk(state, 1300); }
void BM_TileMgrFrameWalkNewVisibility130(benchmark::State& state) { tileMgrFrameWalkNewVisibility(state, 130); }
void BM_TileMgrFrameWalkNewVisibility1300(benchmark::State& state) { tileMgrFrameWalkNewVisibility(state, 1300); }
BENCHMARK(BM_TileMgrFrameWalk130)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_TileMgrFrameWalk1300)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_TileMgrFrameWalkNewVisibility130)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_TileMgrFrameWalkNewVisibility1300)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_PlainFrameWalk130)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_PlainFrameWalk1300)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    using keelson::bench::RatioPair;
    // Each row pairs two benchmarks by their registered names. These are plain strings the
    // compiler does not check, so a renamed function must be renamed here too. In the 1300 against
    // 130 rows, a linear walk gives a ratio near 10 and a quadratic one near 100.
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {
            {"BM_BucketIndex", "BM_PlainIndex", "bucket and index from a position", "plain loop over doubles", 1.2},
            {"BM_BucketIndex", "BM_NumpyIndex", "bucket and index from a position", "numpy, vectorised"},
            {"BM_BucketBasePath", "BM_PlainBasePath", "bucket and folder from a position", "plain loop with snprintf",
             1.2},
            {"BM_BucketsInBox", "BM_PlainBox", "buckets of a 10 x 10 degree box", "plain loop over doubles", 1.2},
            {"BM_BucketsInBox", "BM_NumpyBox", "buckets of a 10 x 10 degree box", "numpy, vectorised"},
            {"BM_TileMgrFrameWalk130", "BM_PlainFrameWalk130", "tile manager frame walk, 130 tiles",
             "plain loop over records"},
            {"BM_TileMgrFrameWalk1300", "BM_PlainFrameWalk1300", "tile manager frame walk, 1300 tiles",
             "plain loop over records"},
            {"BM_TileMgrFrameWalk1300", "BM_TileMgrFrameWalk130", "tile manager frame walk, 1300 tiles",
             "the same walk over 130 tiles", 11.0},
            {"BM_TileMgrFrameWalkNewVisibility1300", "BM_TileMgrFrameWalkNewVisibility130",
             "tile manager frame walk, new visibility each frame, 1300 tiles", "the same walk over 130 tiles"},
        });
}
