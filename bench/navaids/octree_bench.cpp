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
#include <cstdio>
#include <map>
#include <memory>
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

void octreeWithin(benchmark::State& state, bool cold)
{
    World& w = world();
    const double rangeNm = static_cast<double>(state.range(0));
    AVPositioned::TypeFilter fixes(AVPositioned::FIX);
    if (!cold) {
        w.warmAll();
        warmUp([&] {
            for (const KSGeod& q : w.queries)
                AVPositioned::findWithinRange(q, rangeNm, &fixes);
        });
    }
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
            AVPositioned::findWithinRange(q, rangeNm, &fixes, out);
            found += out.size();
        }
        benchmark::DoNotOptimize(found);
    }
}
void BM_Within_OctreeWarm(benchmark::State& state) { octreeWithin(state, false); }
void BM_Within_OctreeCold(benchmark::State& state) { octreeWithin(state, true); }

void nanoflannWithin(benchmark::State& state, const KdTree& kd, bool handsOut)
{
    World& w = world();
    const double r = static_cast<double>(state.range(0)) * 1852.0;
    std::vector<std::pair<uint32_t, double>> matches;
    const auto search = [&](const KSGeod& q) {
        const KSVec3<double> c = KSVec3<double>::fromGeod(q);
        const double p[3] = {c.x(), c.y(), c.z()};
        matches.clear();
        nanoflann::SearchParams params;
        params.sorted = true;
        return kd.radiusSearch(p, r * r, matches, params);
    };
    if (handsOut)
        w.holdObjects("within " + std::to_string(state.range(0)), [&](auto hold) {
            for (const KSGeod& q : w.queries)
                for (std::size_t i = 0, found = search(q); i < found; ++i)
                    hold(static_cast<int>(matches[i].first));
        });
    AVPositionedList out;
    for (auto _ : state) {
        std::size_t found = 0;
        for (const KSGeod& q : w.queries) {
            const std::size_t k = search(q);
            found += handsOut ? handOut(out, k, [&](std::size_t i) { return matches[i].first; }) : k;
        }
        benchmark::DoNotOptimize(found);
    }
}
void BM_Within_Nanoflann(benchmark::State& state) { nanoflannWithin(state, *world().kdLaid, false); }
void BM_Within_NanoflannHandles(benchmark::State& state) { nanoflannWithin(state, *world().kdLaid, true); }
void BM_Within_NanoflannScattered(benchmark::State& state) { nanoflannWithin(state, *world().kd, false); }

void rtreeWithin(benchmark::State& state, bool handsOut)
{
    World& w = world();
    const double r = static_cast<double>(state.range(0)) * 1852.0;
    // The next build in turn for this row (see kRangeTreeBuilds); the whole run searches it.
    std::size_t& runs = w.rangeRuns[{handsOut, state.range(0)}];
    const RTree& tree = *w.rangeTrees[runs++ % w.rangeTrees.size()];
    std::vector<std::pair<BPoint, int>> finds;
    const auto search = [&](const KSGeod& q) {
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
    };
    if (handsOut)
        w.holdObjects("R-tree within " + std::to_string(state.range(0)), [&](auto hold) {
            for (const KSGeod& q : w.queries)
                for (std::size_t i = 0, found = search(q); i < found; ++i)
                    hold(finds[i].second);
        });
    AVPositionedList out;
    for (auto _ : state) {
        std::size_t found = 0;
        for (const KSGeod& q : w.queries) {
            const std::size_t k = search(q);
            found += handsOut ? handOut(out, k, [&](std::size_t i) { return finds[i].second; }) : k;
        }
        benchmark::DoNotOptimize(found);
    }
}
void BM_Within_BoostRTree(benchmark::State& state) { rtreeWithin(state, false); }
void BM_Within_BoostRTreeHandles(benchmark::State& state) { rtreeWithin(state, true); }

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

void BM_ClosestWithIdent_NavCache(benchmark::State& state)
{
    World& w = world();
    identRows(state, [&] {
        int64_t sum = 0;
        for (const auto& [ident, query] : w.identCalls) {
            AVPositionedRef p = w.cache->findClosestWithIdent(w.identOf[ident], w.queries[query], nullptr);
            sum += p ? p->guid() : 0;
        }
        return sum;
    });
}

// The same SQL in a bare loop, on SQLite's defaults (mapped: reading through the memory map
// the cache's own connection uses). The ident index holds only rows with an ident, so the
// lookup repeats the index's condition, as the cache's own does for an ident that is not empty.
void closestWithIdentBare(benchmark::State& state, bool mapped)
{
    World& w = world();
    sqlite3* db = nullptr;
    sqlite3_open_v2(w.cache->path().utf8Str().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(db, "PRAGMA cache_size=-32768;", nullptr, nullptr, nullptr);
    if (mapped)
        sqlite3_exec(db, "PRAGMA mmap_size=268435456;", nullptr, nullptr, nullptr);
    sqlite3_create_function(
        db, "distanceCartSqr", 6, SQLITE_ANY, nullptr,
        [](sqlite3_context* ctx, int, sqlite3_value** v) {
            double s = 0;
            for (int i = 0; i < 3; ++i) {
                const double d = sqlite3_value_double(v[i]) - sqlite3_value_double(v[i + 3]);
                s += d * d;
            }
            sqlite3_result_double(ctx, s);
        },
        nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT rowid FROM positioned WHERE ident=?1 AND ident<>'' AND type>=?2 AND type <=?3 "
                           "ORDER BY distanceCartSqr(cart_x, cart_y, cart_z, ?4, ?5, ?6)", -1, &stmt, nullptr);
    identRows(state, [&] {
        int64_t sum = 0;
        for (const auto& [identIndex, query] : w.identCalls) {
            const std::string& ident = w.identOf[identIndex];
            const KSVec3<double> c = KSVec3<double>::fromGeod(w.queries[query]);
            sqlite3_bind_text(stmt, 1, ident.data(), static_cast<int>(ident.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(stmt, 2, 0);
            sqlite3_bind_int(stmt, 3, 37);
            sqlite3_bind_double(stmt, 4, c.x());
            sqlite3_bind_double(stmt, 5, c.y());
            sqlite3_bind_double(stmt, 6, c.z());
            if (sqlite3_step(stmt) == SQLITE_ROW)
                sum += sqlite3_column_int64(stmt, 0);
            sqlite3_reset(stmt);
        }
        return sum;
    });
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

void BM_ClosestWithIdent_BareSqlite(benchmark::State& state) { closestWithIdentBare(state, false); }
void BM_ClosestWithIdent_BareSqliteMapped(benchmark::State& state) { closestWithIdentBare(state, true); }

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

// Rows in pairs of one reference (the R-tree's nearest sorted and as they come; the kd-tree's
// and the R-tree's finds handed out as the octree hands out its own): fifteen runs each of
// half a turn, so that the two take the time the one took.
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

// The nearest-with-ident rows: nine runs of a third of the program's run time.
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
BENCHMARK(BM_Within_OctreeWarm)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Apply(shortTurns);
BENCHMARK(BM_Within_OctreeCold)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Within_Nanoflann)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Apply(bareTurns);
BENCHMARK(BM_Within_NanoflannHandles)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Apply(halfTurns);
BENCHMARK(BM_Within_NanoflannScattered)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Apply(shortTurns);
BENCHMARK(BM_Within_BoostRTree)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Apply(bareTurns);
BENCHMARK(BM_Within_BoostRTreeHandles)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Apply(halfTurns);
BENCHMARK(BM_ClosestWithIdent_NavCache)->Unit(benchmark::kMillisecond)->Apply(identTurns);
BENCHMARK(BM_ClosestWithIdent_BareSqlite)->Unit(benchmark::kMillisecond)->Apply(identTurns);
BENCHMARK(BM_ClosestWithIdent_BareSqliteMapped)->Unit(benchmark::kMillisecond)->Apply(identTurns);
BENCHMARK(BM_ClosestWithIdent_Multimap)->Unit(benchmark::kMillisecond)->Apply(identTurns);

} // namespace

int main(int argc, char** argv)
{
    using keelson::bench::RatioPair;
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
    for (const char* r : {"10", "100"}) {
        const std::string arg = std::string("/") + r;
        pairs.push_back({std::string("BM_Within_OctreeWarm") + arg,
                         std::string("BM_Within_NanoflannHandles") + arg,
                         std::string("octree findWithinRange warm, ") + r + " nm",
                         "nanoflann kd-tree, points side by side, handing out the objects found", 1.0});
        pairs.push_back({std::string("BM_Within_OctreeWarm") + arg,
                         std::string("BM_Within_Nanoflann") + arg,
                         std::string("octree findWithinRange warm, ") + r + " nm",
                         "nanoflann kd-tree, points side by side, bare indices (no goal: it hands out no objects)"});
        pairs.push_back({std::string("BM_Within_OctreeWarm") + arg,
                         std::string("BM_Within_NanoflannScattered") + arg,
                         std::string("octree findWithinRange warm, ") + r + " nm",
                         "nanoflann kd-tree, points scattered (no goal: its times follow the machine's load)"});
        pairs.push_back({std::string("BM_Within_OctreeWarm") + arg,
                         std::string("BM_Within_BoostRTreeHandles") + arg,
                         std::string("octree findWithinRange warm, ") + r + " nm",
                         "boost::geometry R-tree, handing out the objects found", 1.0});
        pairs.push_back({std::string("BM_Within_OctreeWarm") + arg,
                         std::string("BM_Within_BoostRTree") + arg,
                         std::string("octree findWithinRange warm, ") + r + " nm",
                         "boost::geometry R-tree, bare values (no goal: it hands out no objects)"});
        pairs.push_back({std::string("BM_Within_OctreeCold") + arg + "/iterations:2",
                         std::string("BM_Within_Nanoflann") + arg,
                         std::string("octree findWithinRange cold, ") + r + " nm",
                         "nanoflann kd-tree in memory (no goal: the cold octree reads its nodes from SQLite)"});
    }
    pairs.push_back({"BM_ClosestWithIdent_NavCache", "BM_ClosestWithIdent_BareSqlite",
                     "findClosestWithIdent, 500k rows", "bare SQLite C loop", 1.1});
    pairs.push_back({"BM_ClosestWithIdent_NavCache", "BM_ClosestWithIdent_BareSqliteMapped",
                     "findClosestWithIdent, 500k rows", "bare SQLite C loop, same memory map"});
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
