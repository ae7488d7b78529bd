// The octree's nearest-N and within-range searches over 500k points, warm (every node and
// object already in memory) and cold (the tree and the objects read anew from SQLite), against
// a nanoflann kd-tree and a Boost.Geometry R-tree over the same cartesian points; and the
// cache's nearest-with-ident query against the same SQL in a bare SQLite loop and against an
// std::unordered_multimap (the floor).
//
// The kd-tree reads its points where its user keeps them: the goal's kd-tree keeps them in
// space-filling order (neighbours side by side, as the octree's copy and the R-tree's leaves
// hold theirs), and a second one over the points in the order they were made, scattered over
// the whole array, is kept as a row without goal: each of its leaves reads ten lines from all
// over 12 MB, so its times follow what the machine's other work leaves of the shared cache
// (the same program read 1.0 to 5.3 ms for 50 nearest from one run to the next).
//
// The goal's kd-tree and range R-tree hand out what they find as the octree does: a handle on
// each object found, in a list the caller keeps. Handing out bare indices they did less than
// the octree's searches, whose every find takes a count on its object as it enters the list
// and drops it as the next search empties the list (for the 10 nearest that was nearly half
// the kd-tree's time again); their bare rows stay without a goal.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/octree.hpp"
#include "bench/common/nav_cache_fixture.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"

#include <benchmark/benchmark.h>
#include <nanoflann.hpp>
#include <sqlite3.h>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

constexpr int kPoints = 500000;
constexpr int kQueries = 200;
// A run of the nearest-with-ident rows: these many calls, each an ident of the points' and
// one of the query positions, the same calls in every run and on every side.
constexpr int kIdentCalls = 2000;

struct Cloud {
    std::vector<KSVec3<double>> pts;
    std::size_t kdtree_get_point_count() const { return pts.size(); }
    double kdtree_get_pt(std::size_t i, std::size_t dim) const { return pts[i][dim]; }
    template <class B>
    bool kdtree_get_bbox(B&) const
    {
        return false;
    }
};
using KdTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud>, Cloud, 3>;

// The points in Morton order of their cells (21 bits an axis over the root cube of 14,000 km):
// points near each other in space lie near each other in the array. `from` gets the index in
// `cloud` of each point laid out.
Cloud spatialOrder(const Cloud& cloud, std::vector<int>& from)
{
    const auto spread = [](uint64_t v) {
        v &= 0x1fffff;
        v = (v | v << 32) & 0x1f00000000ffffULL;
        v = (v | v << 16) & 0x1f0000ff0000ffULL;
        v = (v | v << 8) & 0x100f00f00f00f00fULL;
        v = (v | v << 4) & 0x10c30c30c30c30c3ULL;
        v = (v | v << 2) & 0x1249249249249249ULL;
        return v;
    };
    const auto cell = [](double c) {
        return static_cast<uint64_t>(std::clamp((c + 7.0e6) / 14.0e6, 0.0, 1.0) * 2097151.0);
    };
    std::vector<std::pair<uint64_t, int>> keyed;
    keyed.reserve(cloud.pts.size());
    for (std::size_t i = 0; i < cloud.pts.size(); ++i) {
        const KSVec3<double>& p = cloud.pts[i];
        keyed.emplace_back(spread(cell(p.x())) | spread(cell(p.y())) << 1 | spread(cell(p.z())) << 2,
                           static_cast<int>(i));
    }
    std::sort(keyed.begin(), keyed.end());
    Cloud laid;
    laid.pts.reserve(keyed.size());
    from.clear();
    for (const auto& [key, i] : keyed) {
        laid.pts.push_back(cloud.pts[static_cast<std::size_t>(i)]);
        from.push_back(i);
    }
    return laid;
}
using BPoint = bg::model::point<double, 3, bg::cs::cartesian>;
using RTree = bgi::rtree<std::pair<BPoint, int>, bgi::rstar<16>>;

// The range rows' R-tree is built this many times over the same values, and each run of a
// range row searches the next build in turn. Its nodes are allocations of their own, and the
// time of a warm range search follows where their pages land: five builds in one process
// read medians of 161 to 182 ns a 10 nm search, while the octree's copy, a few large arrays,
// read within a few per cent of itself from one process to the next. On one build a process
// measured its luck: the same program read the row 0.94 in one run and 1.11 in the next.
// Over five builds the median of the runs is the reference's typical time, in every process.
constexpr int kRangeTreeBuilds = 5;

struct World : bench::NavCacheFixture {
    Cloud cloud, laid;
    std::unique_ptr<KdTree> kd, kdLaid;
    std::unique_ptr<RTree> rtree;
    // The range rows' builds (the first is `rtree`), and how many runs each range row took.
    std::vector<const RTree*> rangeTrees;
    std::vector<std::unique_ptr<RTree>> moreTrees;
    std::map<std::pair<bool, int64_t>, std::size_t> rangeRuns;
    std::vector<KSGeod> queries;
    std::vector<std::string> identOf;
    std::unordered_multimap<std::string, int> byIdent;
    // The nearest-with-ident calls: an index into identOf and one into queries.
    std::vector<std::pair<int, int>> identCalls;
    // The row id of each point, and the point of `cloud` each of `laid` is.
    std::vector<PositionedID> ids;
    std::vector<int> laidFrom;
    // The cache's objects of the points the references find, read before the timing, by the
    // points' index in `laid` (beside the points as the kd-tree reads them, as the octree's
    // copy holds its objects beside its members' positions; the R-tree's values name the same
    // index): the references that hand out what they find hand out these, the objects (and the
    // handles) the octree hands out for the same finds.
    std::vector<AVPositionedRef> objects;
    // The reference rows whose finds' objects are held (by name and argument): the library
    // calls a benchmark several times a run, and each call after the first finds them held.
    std::set<std::string> objectsHeldFor;
    // Reads the objects of the points `find` names (indices into `laid`) that are not held yet,
    // from the warm rows' cache; once for each `row`.
    template <typename Find>
    void holdObjects(const std::string& row, Find find)
    {
        warmAll();
        if (!objectsHeldFor.insert(row).second)
            return;
        objects.resize(cloud.pts.size());
        find([&](int index) {
            if (!objects[static_cast<std::size_t>(index)])
                objects[static_cast<std::size_t>(index)] =
                    cache->loadById(ids[static_cast<std::size_t>(laidFrom[static_cast<std::size_t>(index)])]);
        });
    }

    World() : NavCacheFixture("octree-bench")
    {

        std::mt19937 rng(500000);
        std::uniform_real_distribution<double> lat(-60, 60), lon(-180, 180);
        std::uniform_int_distribution<int> repeat(1, 50);
        std::vector<BPoint> unused;
        std::vector<std::pair<BPoint, int>> values;
        NavDataCache::Transaction all(cache.get());
        int identNo = 0;
        while (static_cast<int>(cloud.pts.size()) < kPoints) {
            char ident[16];
            std::snprintf(ident, sizeof ident, "I%05d", identNo++);
            for (int r = repeat(rng); r > 0 && static_cast<int>(cloud.pts.size()) < kPoints; --r) {
                const KSGeod pos = KSGeod::fromDeg(lon(rng), lat(rng));
                ids.push_back(cache->insertFix(ident, pos));
                const KSVec3<double> c = KSVec3<double>::fromGeod(pos);
                const int index = static_cast<int>(cloud.pts.size());
                cloud.pts.push_back(c);
                values.emplace_back(BPoint(c.x(), c.y(), c.z()), index);
                identOf.push_back(ident);
                byIdent.emplace(ident, index);
            }
        }
        all.commit();
        kd = std::make_unique<KdTree>(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        kd->buildIndex();
        laid = spatialOrder(cloud, laidFrom);
        kdLaid = std::make_unique<KdTree>(3, laid, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        kdLaid->buildIndex();
        // The R-tree's values name their points by their index in `laid`, as the objects it
        // hands out are kept.
        std::vector<int> laidOf(laidFrom.size());
        for (std::size_t i = 0; i < laidFrom.size(); ++i)
            laidOf[static_cast<std::size_t>(laidFrom[i])] = static_cast<int>(i);
        for (auto& value : values)
            value.second = laidOf[static_cast<std::size_t>(value.second)];
        rtree = std::make_unique<RTree>(values.begin(), values.end());
        rangeTrees.push_back(rtree.get());
        for (int k = 1; k < kRangeTreeBuilds; ++k) {
            moreTrees.push_back(std::make_unique<RTree>(values.begin(), values.end()));
            rangeTrees.push_back(moreTrees.back().get());
        }
        for (int i = 0; i < kQueries; ++i)
            queries.push_back(KSGeod::fromDeg(lon(rng), lat(rng)));
        std::mt19937 picks(7);
        std::uniform_int_distribution<int> pick(0, kPoints - 1);
        for (int i = 0; i < kIdentCalls; ++i)
            identCalls.emplace_back(pick(picks), i % kQueries);
    }
    // Closes and reopens the cache: tree and objects come from SQLite again.
    void reopen()
    {
        objects.clear();
        objectsHeldFor.clear();
        cache.reset();
        cache.reset(NavDataCache::createInstance());
        warm = false;
    }
    void warmAll();
    bool warm = false;
};

World& world()
{
    static World w;
    return w;
}

constexpr double kCutoffM = 2000.0 * 1852.0;

// Runs the query set until a pass lays the search copy out no more: the searches of a warm row
// then read what they read before, and a lay-out their first passes bring on stays out of the
// timing (it is the cold rows' cost).
template <typename Pass>
void warmUp(Pass pass)
{
    for (int round = 0; round < 16; ++round) {
        const uint64_t layouts = aerovane::Octree::searchCopyLayouts();
        pass();
        if (round > 0 && aerovane::Octree::searchCopyLayouts() == layouts)
            return;
    }
}

// The warm rows' tree: what every warm query set reads, read in one fixed order into a cache
// opened anew, then laid out. Every warm row measures the same copy of the tree, whichever
// rows ran before it: how much of the tree is in memory decides which subtrees the copy holds
// together, and the searches read the copy they find (one query set read alone walks 20 %
// slower than on the copy of all five).
void World::warmAll()
{
    if (warm)
        return;
    reopen();
    AVPositioned::TypeFilter fixes(AVPositioned::FIX);
    warmUp([&] {
        for (unsigned n : {1u, 10u, 50u})
            for (const KSGeod& q : queries)
                AVPositioned::findClosestN(q, n, 2000.0, &fixes);
        for (double rangeNm : {10.0, 100.0})
            for (const KSGeod& q : queries)
                AVPositioned::findWithinRange(q, rangeNm, &fixes);
    });
    warm = true;
}

void octreeNearest(benchmark::State& state, bool cold)
{
    World& w = world();
    const auto n = static_cast<unsigned int>(state.range(0));
    AVPositioned::TypeFilter fixes(AVPositioned::FIX);
    if (!cold) {
        w.warmAll();
        warmUp([&] {
            for (const KSGeod& q : w.queries)
                AVPositioned::findClosestN(q, n, 2000.0, &fixes);
        });
    }
    // One list for every search, as the references keep theirs.
    AVPositionedList out;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            // The objects go with the cache they came from.
            out.clear();
            w.reopen();
            state.ResumeTiming();
        }
        std::size_t found = 0;
        for (const KSGeod& q : w.queries) {
            AVPositioned::findClosestN(q, n, 2000.0, &fixes, out);
            found += out.size();
        }
        benchmark::DoNotOptimize(found);
    }
}
void BM_NearestN_OctreeWarm(benchmark::State& state) { octreeNearest(state, false); }
void BM_NearestN_OctreeCold(benchmark::State& state) { octreeNearest(state, true); }

// What a search hands out: the octree's give the caller a handle on each object found (an
// object may be removed while its finder's caller holds it), in a list the caller keeps, which
// the next search empties first. The references that hand out alike put the handles of the
// same objects in such a list, the i-th find's object being the one of point pointOf(i) of
// `laid`; the others leave their bare indices.
template <typename PointOf>
std::size_t handOut(AVPositionedList& out, std::size_t count, PointOf pointOf)
{
    const std::vector<AVPositionedRef>& objects = world().objects;
    out.clear();
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(objects[static_cast<std::size_t>(pointOf(i))]);
    return out.size();
}

// `handsOut` (the kd-tree over `laid` only): it hands out the objects.
void nanoflannNearest(benchmark::State& state, const KdTree& kd, bool handsOut)
{
    World& w = world();
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<uint32_t> idx(n);
    std::vector<double> dist(n);
    const auto search = [&](const KSGeod& q) {
        const KSVec3<double> c = KSVec3<double>::fromGeod(q);
        const double p[3] = {c.x(), c.y(), c.z()};
        return kd.knnSearch(p, n, idx.data(), dist.data());
    };
    if (handsOut)
        w.holdObjects("nearest " + std::to_string(n), [&](auto hold) {
            for (const KSGeod& q : w.queries)
                for (std::size_t i = 0, found = search(q); i < found; ++i)
                    hold(static_cast<int>(idx[i]));
        });
    AVPositionedList out;
    for (auto _ : state) {
        std::size_t found = 0;
        for (const KSGeod& q : w.queries) {
            const std::size_t k = search(q);
            found += handsOut ? handOut(out, k, [&](std::size_t i) { return idx[i]; }) : k;
        }
        benchmark::DoNotOptimize(found);
    }
}
void BM_NearestN_Nanoflann(benchmark::State& state) { nanoflannNearest(state, *world().kdLaid, false); }
void BM_NearestN_NanoflannHandles(benchmark::State& state) { nanoflannNearest(state, *world().kdLaid, true); }
void BM_NearestN_NanoflannScattered(benchmark::State& state) { nanoflannNearest(state, *world().kd, false); }

// The R-tree hands out its nearest in the order of the heap it kept them in, not by distance:
// the row with a goal sorts them nearest first, as the octree and the kd-tree hand out theirs.
// As they come, they are a row without goal.
void rtreeNearest(benchmark::State& state, bool sorted)
{
    World& w = world();
    const auto n = static_cast<unsigned int>(state.range(0));
    std::vector<std::pair<BPoint, int>> out;
    for (auto _ : state) {
        std::size_t found = 0;
        for (const KSGeod& q : w.queries) {
            const KSVec3<double> c = KSVec3<double>::fromGeod(q);
            const BPoint centre(c.x(), c.y(), c.z());
            out.clear();
            w.rtree->query(bgi::nearest(centre, n), std::back_inserter(out));
            if (sorted)
                std::sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
                    return bg::comparable_distance(a.first, centre) < bg::comparable_distance(b.first, centre);
                });
            found += out.size();
        }
        benchmark::DoNotOptimize(found);
    }
}
void BM_NearestN_BoostRTree(benchmark::State& state) { rtreeNearest(state, true); }
void BM_NearestN_BoostRTreeUnsorted(benchmark::State& state) { rtreeNearest(state, false); }

// The octree's searches of a query set: how many objects they found.
std::size_t octreeWithinPass(double rangeNm, AVPositioned::Filter* filter, AVPositionedList& out)
{
    std::size_t found = 0;
    for (const KSGeod& q : world().queries) {
        AVPositioned::findWithinRange(q, rangeNm, filter, out);
        found += out.size();
    }
    return found;
}

// The warm range rows are read in one loop with their references (withinSides below).
void BM_Within_OctreeCold(benchmark::State& state)
{
    World& w = world();
    const double rangeNm = static_cast<double>(state.range(0));
    AVPositioned::TypeFilter fixes(AVPositioned::FIX);
    AVPositionedList out;
    for (auto _ : state) {
        state.PauseTiming();
        // The objects go with the cache they came from.
        out.clear();
        w.reopen();
        state.ResumeTiming();
        benchmark::DoNotOptimize(octreeWithinPass(rangeNm, &fixes, out));
    }
}

// A within-range search of a kd-tree: the points within `r` metres of a position, nearest
// first, by their index in the tree's cloud.
struct KdWithin {
    const KdTree& kd;
    double r;
    std::vector<std::pair<uint32_t, double>> matches = {};
    std::size_t operator()(const KSGeod& q)
    {
        const KSVec3<double> c = KSVec3<double>::fromGeod(q);
        const double p[3] = {c.x(), c.y(), c.z()};
        matches.clear();
        nanoflann::SearchParams params;
        params.sorted = true;
        return kd.radiusSearch(p, r * r, matches, params);
    }
    int pointOf(std::size_t i) const { return static_cast<int>(matches[i].first); }
};

// The kd-trees' range rows without a goal (bare indices; the points scattered): runs of their own.
void nanoflannWithin(benchmark::State& state, const KdTree& kd)
{
    World& w = world();
    KdWithin search{kd, static_cast<double>(state.range(0)) * 1852.0};
    for (auto _ : state) {
        std::size_t found = 0;
        for (const KSGeod& q : w.queries)
            found += search(q);
        benchmark::DoNotOptimize(found);
    }
}
void BM_Within_Nanoflann(benchmark::State& state) { nanoflannWithin(state, *world().kdLaid); }
void BM_Within_NanoflannScattered(benchmark::State& state) { nanoflannWithin(state, *world().kd); }

// A within-range search of an R-tree: the values within `r` metres of a position, nearest
// first; a value names its point by its index in `laid`.
struct RTreeWithin {
    const RTree& tree;
    double r;
    std::vector<std::pair<BPoint, int>> finds = {};
    std::size_t operator()(const KSGeod& q)
    {
        const KSVec3<double> c = KSVec3<double>::fromGeod(q);
        const BPoint centre(c.x(), c.y(), c.z());
        const bg::model::box<BPoint> box(BPoint(c.x() - r, c.y() - r, c.z() - r),
                                         BPoint(c.x() + r, c.y() + r, c.z() + r));
        finds.clear();
        tree.query(bgi::intersects(box) && bgi::satisfies([&](const std::pair<BPoint, int>& v) {
                           return bg::comparable_distance(v.first, centre) <= r * r;
                       }),
                       std::back_inserter(finds));
        std::sort(finds.begin(), finds.end(), [&](const auto& a, const auto& b) {
            return bg::comparable_distance(a.first, centre) < bg::comparable_distance(b.first, centre);
        });
        return finds.size();
    }
    int pointOf(std::size_t i) const { return finds[i].second; }
};

// The next build in turn of the range rows' R-tree (see kRangeTreeBuilds) for the row of
// `handsOut` and `rangeNm`; a whole run of the row searches it.
const RTree& nextRangeTree(bool handsOut, int64_t rangeNm)
{
    World& w = world();
    std::size_t& runs = w.rangeRuns[{handsOut, rangeNm}];
    return *w.rangeTrees[runs++ % w.rangeTrees.size()];
}

void BM_Within_BoostRTree(benchmark::State& state)
{
    World& w = world();
    RTreeWithin search{nextRangeTree(false, state.range(0)), static_cast<double>(state.range(0)) * 1852.0};
    for (auto _ : state) {
        std::size_t found = 0;
        for (const KSGeod& q : w.queries)
            found += search(q);
        benchmark::DoNotOptimize(found);
    }
}

// The warm range rows with a goal, the octree's side and the two references handing out what
// they find, are read from one loop (SharedRuns): each iteration runs a turn of each side (a
// few hundred query sets at 10 nm, a few at 100 nm; see withinPassesPerTurn), the side that
// goes first turning from one iteration to the next, and times each in the processor time of
// the thread (the searches run in it alone), reported a query set. A row is the median of the
// repetitions' own ratios. Read apart, in shuffled repetitions of their own, the two sides of a
// ratio were read at different moments of the machine: the octree's repetitions of the 10 nm
// row spread 0.4-3.6 % in a run of the program, the R-tree's 2.5-5 %, and the row read 0.86 to
// 0.96 in seven runs and 1.02 in an eighth.
enum WithinSide { kWithinOctree, kWithinKdTree, kWithinRTree, kWithinSides };
using WithinTimes = keelson::bench::SideTimes<kWithinSides>;

struct WithinLoops {
    keelson::bench::SharedRuns<WithinTimes> runs;
    int turn = 0;
    // Set once the sides' finds were compared: empty when they hand out the same objects, else
    // what differed.
    std::optional<std::string> findsDiffer;
};

WithinLoops& withinLoops(int64_t rangeNm)
{
    static std::map<int64_t, WithinLoops> loops;
    return loops[rangeNm];
}

// Whether the three sides hand out the same objects in the same order for every query (the
// R-tree on every one of its builds): the empty text, else what differed.
std::string differingFinds(double rangeNm, AVPositioned::Filter* filter, KdWithin& kd)
{
    World& w = world();
    AVPositionedList octree, other;
    for (std::size_t k = 0; k < w.rangeTrees.size(); ++k) {
        RTreeWithin rtree{*w.rangeTrees[k], kd.r};
        for (std::size_t q = 0; q < w.queries.size(); ++q) {
            AVPositioned::findWithinRange(w.queries[q], rangeNm, filter, octree);
            const auto differs = [&](std::size_t found, auto pointOf) {
                handOut(other, found, pointOf);
                return other != octree;
            };
            if (differs(kd(w.queries[q]), [&](std::size_t i) { return kd.pointOf(i); }))
                return "the kd-tree hands out other objects than the octree for query " + std::to_string(q);
            if (differs(rtree(w.queries[q]), [&](std::size_t i) { return rtree.pointOf(i); }))
                return "R-tree build " + std::to_string(k) + " hands out other objects than the octree for query " +
                       std::to_string(q);
        }
    }
    return {};
}

// The query sets of a side's turn in a warm range loop: a turn of about 10 ms. A side that
// follows another finds the caches holding the other's tree and objects, and reads them in
// again: in turns of one query set at 10 nm (30 us) every side read half as slow again as in
// runs of its own, the octree the most (26 -> 42 us, the R-tree 28 -> 37 us), and the row 1.12
// where runs apart read 0.86-0.96; in turns of two query sets at 100 nm (3 ms) the octree read
// 1.01 -> 1.31 ms and the R-tree 2.10 -> 2.36 ms. In turns of 10 ms each side reads what it
// reads in runs of its own.
int withinPassesPerTurn(int64_t rangeNm)
{
    return rangeNm <= 10 ? 300 : 8;
}

void withinSides(benchmark::State& state, WithinSide side)
{
    const int64_t rangeNm = state.range(0);
    WithinLoops& loops = withinLoops(rangeNm);
    if (loops.runs.reportSide(state, side))
        return;
    World& w = world();
    const double r = static_cast<double>(rangeNm) * 1852.0;
    AVPositioned::TypeFilter fixes(AVPositioned::FIX);
    w.warmAll();
    AVPositionedList octreeOut;
    warmUp([&] { octreeWithinPass(static_cast<double>(rangeNm), &fixes, octreeOut); });
    KdWithin kd{*w.kdLaid, r};
    RTreeWithin rtree{nextRangeTree(true, rangeNm), r};
    const auto hold = [&](auto& search) {
        return [&](auto held) {
            for (const KSGeod& q : w.queries)
                for (std::size_t i = 0, found = search(q); i < found; ++i)
                    held(search.pointOf(i));
        };
    };
    w.holdObjects("within " + std::to_string(rangeNm), hold(kd));
    w.holdObjects("R-tree within " + std::to_string(rangeNm), hold(rtree));
    if (!loops.findsDiffer)
        loops.findsDiffer = differingFinds(static_cast<double>(rangeNm), &fixes, kd);
    if (!loops.findsDiffer->empty()) {
        state.SkipWithError(loops.findsDiffer->c_str());
        return;
    }
    AVPositionedList out;
    const auto handingOut = [&](auto& search) {
        std::size_t found = 0;
        for (const KSGeod& q : w.queries) {
            const std::size_t k = search(q);
            found += handOut(out, k, [&](std::size_t i) { return search.pointOf(i); });
        }
        return found;
    };
    const auto pass = [&](int s) {
        return s == kWithinOctree ? octreeWithinPass(static_cast<double>(rangeNm), &fixes, octreeOut)
               : s == kWithinKdTree ? handingOut(kd)
                                    : handingOut(rtree);
    };
    // Untimed: the other benchmarks' turns since this loop's last one have taken the caches.
    for (int s = 0; s < kWithinSides; ++s)
        benchmark::DoNotOptimize(pass(s));
    const int passes = withinPassesPerTurn(rangeNm);
    loops.runs.runTurns(state, side, loops.turn, [&](int s) {
        return keelson::bench::threadSeconds([&] {
                   for (int k = 0; k < passes; ++k)
                       benchmark::DoNotOptimize(pass(s));
               }) /
               passes;
    });
}
void BM_Within_OctreeWarm(benchmark::State& state) { withinSides(state, kWithinOctree); }
void BM_Within_NanoflannHandles(benchmark::State& state) { withinSides(state, kWithinKdTree); }
void BM_Within_BoostRTreeHandles(benchmark::State& state) { withinSides(state, kWithinRTree); }

// Each side of the nearest-with-ident rows runs its calls once before it is timed: the cache
// then holds the objects it hands out, and every SQLite connection has the pages it reads in
// memory, as after any first use. Without it the cache's first run read its objects from
// their rows, and every run of the bare loop (on a connection of its own) read its pages
// anew; three such runs of half a second a side read 0.98 in one run of the program and 1.23
// in the next.
template <typename Calls>
void identRows(benchmark::State& state, Calls calls)
{
    benchmark::DoNotOptimize(calls());
    for (auto _ : state)
        benchmark::DoNotOptimize(calls());
}

// The cache's nearest-with-ident calls of a run: the sum of the ids of what they found.
int64_t navCacheIdentCalls()
{
    World& w = world();
    int64_t sum = 0;
    for (const auto& [ident, query] : w.identCalls) {
        AVPositionedRef p = w.cache->findClosestWithIdent(w.identOf[ident], w.queries[query], nullptr);
        sum += p ? p->guid() : 0;
    }
    return sum;
}

// The same SQL in a bare loop, on SQLite's defaults (mapped: reading through the memory map
// the cache's own connection uses), on a connection of its own. The ident index holds only
// rows with an ident, so the lookup repeats the index's condition, as the cache's own does
// for an ident that is not empty.
class BareIdentLookup
{
public:
    explicit BareIdentLookup(bool mapped)
    {
        sqlite3_open_v2(world().cache->path().utf8Str().c_str(), &_db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_exec(_db, "PRAGMA cache_size=-32768;", nullptr, nullptr, nullptr);
        if (mapped)
            sqlite3_exec(_db, "PRAGMA mmap_size=268435456;", nullptr, nullptr, nullptr);
        sqlite3_create_function(
            _db, "distanceCartSqr", 6, SQLITE_ANY, nullptr,
            [](sqlite3_context* ctx, int, sqlite3_value** v) {
                double s = 0;
                for (int i = 0; i < 3; ++i) {
                    const double d = sqlite3_value_double(v[i]) - sqlite3_value_double(v[i + 3]);
                    s += d * d;
                }
                sqlite3_result_double(ctx, s);
            },
            nullptr, nullptr);
        sqlite3_prepare_v2(_db, "SELECT rowid FROM positioned WHERE ident=?1 AND ident<>'' AND type>=?2 AND type <=?3 "
                                "ORDER BY distanceCartSqr(cart_x, cart_y, cart_z, ?4, ?5, ?6)", -1, &_stmt, nullptr);
    }
    ~BareIdentLookup()
    {
        sqlite3_finalize(_stmt);
        sqlite3_close(_db);
    }
    BareIdentLookup(const BareIdentLookup&) = delete;
    BareIdentLookup& operator=(const BareIdentLookup&) = delete;

    /// What went wrong opening the connection or preparing the lookup; empty when nothing did.
    std::string error() const { return _stmt ? std::string() : std::string("bare SQLite: ") + sqlite3_errmsg(_db); }

    /// The run's calls, as navCacheIdentCalls() makes them.
    int64_t calls()
    {
        World& w = world();
        int64_t sum = 0;
        for (const auto& [identIndex, query] : w.identCalls) {
            const std::string& ident = w.identOf[identIndex];
            const KSVec3<double> c = KSVec3<double>::fromGeod(w.queries[query]);
            sqlite3_bind_text(_stmt, 1, ident.data(), static_cast<int>(ident.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(_stmt, 2, 0);
            sqlite3_bind_int(_stmt, 3, 37);
            sqlite3_bind_double(_stmt, 4, c.x());
            sqlite3_bind_double(_stmt, 5, c.y());
            sqlite3_bind_double(_stmt, 6, c.z());
            if (sqlite3_step(_stmt) == SQLITE_ROW)
                sum += sqlite3_column_int64(_stmt, 0);
            sqlite3_reset(_stmt);
        }
        return sum;
    }

private:
    sqlite3* _db = nullptr;
    sqlite3_stmt* _stmt = nullptr;
};

// The cache's side and the bare loops are read from one loop (SharedRuns): each iteration runs
// the calls of a run on each side, the side that goes first turning from one iteration to the
// next, and times each in the processor time of the thread (SQLite runs in it). A row is the
// median of the repetitions' own ratios. Each loop opens the bare connections anew and runs
// every side once untimed first (see identRows).
enum IdentSide { kIdentNavCache, kIdentBare, kIdentBareMapped, kIdentSides };

struct IdentLoops {
    keelson::bench::SharedRuns<keelson::bench::SideTimes<kIdentSides>> runs;
    int turn = 0;
};

void identSides(benchmark::State& state, IdentSide side)
{
    static IdentLoops loops;
    if (loops.runs.reportSide(state, side))
        return;
    BareIdentLookup bare(false), mapped(true);
    for (const BareIdentLookup* lookup : {&bare, &mapped})
        if (!lookup->error().empty()) {
            state.SkipWithError(lookup->error().c_str());
            return;
        }
    const auto calls = [&](int s) {
        return s == kIdentNavCache ? navCacheIdentCalls() : s == kIdentBare ? bare.calls() : mapped.calls();
    };
    const int64_t found = calls(kIdentNavCache);
    if (calls(kIdentBare) != found || calls(kIdentBareMapped) != found) {
        state.SkipWithError("the bare SQLite loop finds other rows than the cache");
        return;
    }
    loops.runs.runTurns(state, side, loops.turn, [&](int s) {
        return keelson::bench::threadSeconds([&] { benchmark::DoNotOptimize(calls(s)); });
    });
}

void BM_ClosestWithIdent_NavCache(benchmark::State& state) { identSides(state, kIdentNavCache); }
void BM_ClosestWithIdent_BareSqlite(benchmark::State& state) { identSides(state, kIdentBare); }
void BM_ClosestWithIdent_BareSqliteMapped(benchmark::State& state) { identSides(state, kIdentBareMapped); }

void BM_ClosestWithIdent_Multimap(benchmark::State& state)
{
    World& w = world();
    identRows(state, [&] {
        int64_t sum = 0;
        for (const auto& [identIndex, query] : w.identCalls) {
            const KSVec3<double> c = KSVec3<double>::fromGeod(w.queries[query]);
            auto [first, last] = w.byIdent.equal_range(w.identOf[identIndex]);
            int best = -1;
            double bestD = 0;
            for (auto it = first; it != last; ++it) {
                const double d = (w.cloud.pts[it->second] - c).length2();
                if (best < 0 || d < bestD) {
                    best = it->second;
                    bestD = d;
                }
            }
            sum += best;
        }
        return sum;
    });
}

// The warm rows and their references: fifteen runs each, of a third of the time the program
// gives a run, so five runs' time. Taking turns in short runs, both sides of a ratio see the
// same spells of a slowed core, and the median of fifteen drops what one spell caught (five
// runs of a tenth of a second read 0.060 to 0.088 ms for one side in one program run, and the
// N=1 ratio against the kd-tree read 0.93 in one run and 1.70 in the next).
void shortTurns(benchmark::internal::Benchmark* b)
{
    b->Repetitions(15)->MinTime(keelson::bench::benchMinTime() / 3);
}

// Nearest rows in pairs of one reference (the R-tree's nearest sorted and as they come; the
// kd-tree's finds handed out as the octree hands out its own): fifteen runs each of half a
// turn, so that the two take the time the one took.
void halfTurns(benchmark::internal::Benchmark* b)
{
    b->Repetitions(15)->MinTime(keelson::bench::benchMinTime() / 6);
}

// The kd-tree's and the R-tree's rows handing out bare indices, without a goal: five runs of
// half a turn, which with their rows handing out the objects take less time than the one row
// took (every run of a row costs the library's own trial runs besides its time).
void bareTurns(benchmark::internal::Benchmark* b)
{
    b->Repetitions(5)->MinTime(keelson::bench::benchMinTime() / 6);
}

// The nearest-with-ident floor (the multimap): nine runs of a third of the program's run time.
void identTurns(benchmark::internal::Benchmark* b)
{
    b->Repetitions(9)->MinTime(keelson::bench::benchMinTime() / 3);
}

BENCHMARK(BM_NearestN_OctreeWarm)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Apply(shortTurns);
BENCHMARK(BM_NearestN_OctreeCold)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_NearestN_Nanoflann)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Apply(bareTurns);
BENCHMARK(BM_NearestN_NanoflannHandles)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Apply(halfTurns);
BENCHMARK(BM_NearestN_NanoflannScattered)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Apply(shortTurns);
BENCHMARK(BM_NearestN_BoostRTree)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Apply(halfTurns);
BENCHMARK(BM_NearestN_BoostRTreeUnsorted)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Apply(halfTurns);
BENCHMARK(BM_Within_OctreeCold)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Within_Nanoflann)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Apply(bareTurns);
BENCHMARK(BM_Within_NanoflannScattered)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Apply(shortTurns);
BENCHMARK(BM_Within_BoostRTree)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Apply(bareTurns);
BENCHMARK(BM_ClosestWithIdent_Multimap)->Unit(benchmark::kMillisecond)->Apply(identTurns);

// The warm range loops (withinSides): fifteen repetitions each of about the time the three
// sides' runs apart took (a third of the program's run time for the octree's, a sixth for each
// reference's), and of two iterations at least; an iteration is a turn of each side, a query
// set of the three about 90 us at 10 nm and 4.5 ms at 100 nm.
constexpr int kWithinRepetitions = 15;
constexpr int64_t kWithinRanges[] = {10, 100};

int withinIterations(int64_t rangeNm)
{
    const double passSeconds = rangeNm <= 10 ? 90e-6 : 4.5e-3;
    return std::max(2, static_cast<int>(std::lround(keelson::bench::benchMinTime() * 2 / 3 /
                                                    (passSeconds * withinPassesPerTurn(rangeNm)))));
}

void registerWithinLoops()
{
    for (const int64_t rangeNm : kWithinRanges)
        for (const auto& [name, side] : {std::pair{"BM_Within_OctreeWarm", &BM_Within_OctreeWarm},
                                         std::pair{"BM_Within_NanoflannHandles", &BM_Within_NanoflannHandles},
                                         std::pair{"BM_Within_BoostRTreeHandles", &BM_Within_BoostRTreeHandles}})
            benchmark::RegisterBenchmark(name, side)
                ->Arg(rangeNm)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(withinIterations(rangeNm))
                ->Repetitions(kWithinRepetitions)
                ->UseManualTime();
}

// The nearest-with-ident loop (identSides): nine repetitions, each of a third of a turn a side
// or more (a run of the calls takes about 30 ms a side).
constexpr int kIdentRepetitions = 9;

int identIterations()
{
    return std::max(2, static_cast<int>(std::lround(keelson::bench::benchMinTime() / 3 / 30e-3)));
}

void registerIdentLoop()
{
    for (const auto& [name, side] : {std::pair{"BM_ClosestWithIdent_NavCache", &BM_ClosestWithIdent_NavCache},
                                     std::pair{"BM_ClosestWithIdent_BareSqlite", &BM_ClosestWithIdent_BareSqlite},
                                     std::pair{"BM_ClosestWithIdent_BareSqliteMapped",
                                               &BM_ClosestWithIdent_BareSqliteMapped}})
        benchmark::RegisterBenchmark(name, side)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(identIterations())
            ->Repetitions(kIdentRepetitions)
            ->UseManualTime();
}

std::string identRun(const char* side)
{
    return std::string(side) + "/iterations:" + std::to_string(identIterations()) +
           "/repeats:" + std::to_string(kIdentRepetitions) + "/manual_time_median";
}

// A side of a warm range loop by its run's whole name: the reporter keeps each repetition's
// time under it (and under the function's, which both ranges share).
std::string withinRun(const char* side, int64_t rangeNm)
{
    return std::string(side) + "/" + std::to_string(rangeNm) + "/iterations:" +
           std::to_string(withinIterations(rangeNm)) + "/repeats:" + std::to_string(kWithinRepetitions) +
           "/manual_time_median";
}

} // namespace

int main(int argc, char** argv)
{
    using keelson::bench::RatioPair;
    registerWithinLoops();
    registerIdentLoop();
    std::vector<RatioPair> pairs;
    // The warm searches and their references are medians of their short runs (shortTurns),
    // found by their names and arguments.
    for (const char* n : {"1", "10", "50"}) {
        const std::string arg = std::string("/") + n;
        pairs.push_back({std::string("BM_NearestN_OctreeWarm") + arg,
                         std::string("BM_NearestN_NanoflannHandles") + arg,
                         std::string("octree findClosestN warm, N=") + n,
                         "nanoflann kd-tree, points side by side, handing out the objects found", 1.0});
        pairs.push_back({std::string("BM_NearestN_OctreeWarm") + arg,
                         std::string("BM_NearestN_Nanoflann") + arg,
                         std::string("octree findClosestN warm, N=") + n,
                         "nanoflann kd-tree, points side by side, bare indices (no goal: it hands out no objects)"});
        pairs.push_back({std::string("BM_NearestN_OctreeWarm") + arg,
                         std::string("BM_NearestN_NanoflannScattered") + arg,
                         std::string("octree findClosestN warm, N=") + n,
                         "nanoflann kd-tree, points scattered (no goal: its times follow the machine's load)"});
        pairs.push_back({std::string("BM_NearestN_OctreeWarm") + arg,
                         std::string("BM_NearestN_BoostRTree") + arg,
                         std::string("octree findClosestN warm, N=") + n, "boost::geometry R-tree", 1.0});
        pairs.push_back({std::string("BM_NearestN_OctreeWarm") + arg,
                         std::string("BM_NearestN_BoostRTreeUnsorted") + arg,
                         std::string("octree findClosestN warm, N=") + n,
                         "boost::geometry R-tree, finds in its heap's order (no goal: they are not sorted)"});
        pairs.push_back({std::string("BM_NearestN_OctreeCold") + arg + "/iterations:2",
                         std::string("BM_NearestN_Nanoflann") + arg,
                         std::string("octree findClosestN cold, N=") + n,
                         "nanoflann kd-tree in memory (no goal: the cold octree reads its nodes from SQLite)"});
    }
    for (const int64_t range : kWithinRanges) {
        const std::string r = std::to_string(range), arg = "/" + r;
        const std::string work = "octree findWithinRange warm, " + r + " nm";
        // The rows with a goal come from the loop of both their sides (withinSides); the rows
        // without take the octree's median against the reference's runs of its own.
        auto pairedRow = [&](const char* reference, const char* label) {
            keelson::bench::RatioPair row{withinRun("BM_Within_OctreeWarm", range), withinRun(reference, range),
                                          work, label, 1.0};
            row.paired = true;
            pairs.push_back(row);
        };
        pairedRow("BM_Within_NanoflannHandles",
                  "nanoflann kd-tree, points side by side, handing out the objects found");
        pairs.push_back({"BM_Within_OctreeWarm" + arg, "BM_Within_Nanoflann" + arg, work,
                         "nanoflann kd-tree, points side by side, bare indices (no goal: it hands out no objects)"});
        pairs.push_back({"BM_Within_OctreeWarm" + arg, "BM_Within_NanoflannScattered" + arg, work,
                         "nanoflann kd-tree, points scattered (no goal: its times follow the machine's load)"});
        pairedRow("BM_Within_BoostRTreeHandles", "boost::geometry R-tree, handing out the objects found");
        pairs.push_back({"BM_Within_OctreeWarm" + arg, "BM_Within_BoostRTree" + arg, work,
                         "boost::geometry R-tree, bare values (no goal: it hands out no objects)"});
        pairs.push_back({"BM_Within_OctreeCold" + arg + "/iterations:2", "BM_Within_Nanoflann" + arg,
                         "octree findWithinRange cold, " + r + " nm",
                         "nanoflann kd-tree in memory (no goal: the cold octree reads its nodes from SQLite)"});
    }
    RatioPair bare{identRun("BM_ClosestWithIdent_NavCache"), identRun("BM_ClosestWithIdent_BareSqlite"),
                   "findClosestWithIdent, 500k rows", "bare SQLite C loop", 1.1};
    bare.paired = true;
    pairs.push_back(bare);
    RatioPair mapped{identRun("BM_ClosestWithIdent_NavCache"), identRun("BM_ClosestWithIdent_BareSqliteMapped"),
                     "findClosestWithIdent, 500k rows", "bare SQLite C loop, same memory map"};
    mapped.paired = true;
    pairs.push_back(mapped);
    // The multimap holds the rows in memory while the cache reads them from its SQLite file
    // (the same SQL in a bare loop is the row's reference above): a floor with no goal.
    pairs.push_back({"BM_ClosestWithIdent_NavCache", "BM_ClosestWithIdent_Multimap",
                     "findClosestWithIdent, 500k rows", "std::unordered_multimap in memory (floor; a stated limit)"});
    // Every repetition of every benchmark in a random order: ours and its references take
    // turns, so a busy machine's drift falls on both alike. The cold rows run first, by
    // themselves: each reopens the cache, after which the warm rows would read their tree
    // again. A filter given on the command line runs what it names in one go.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    bool filtered = false;
    for (char* a : args)
        filtered = filtered || std::string(a).rfind("--benchmark_filter", 0) == 0;
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    keelson::bench::RatioReporter reporter;
    if (filtered) {
        benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
        benchmark::RunSpecifiedBenchmarks(&reporter, "Cold");
        benchmark::RunSpecifiedBenchmarks(&reporter, "-Cold");
    }
    reporter.printRatios(pairs);
    benchmark::Shutdown();
    world().objects.clear();
    world().cache.reset();
    return 0;
}
