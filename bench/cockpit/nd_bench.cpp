// The navigation display against its budget and floors, over a navigation cache of 500
// objects (VORs, NDBs and fixes within 40 nm) made in a temporary folder:
// - a rebuild with the cached query, 100 AI models and a 50-leg route, against the 2 ms a
//   10 Hz display may spend (a reference of exactly 2 ms, manual time); the cached list's
//   re-sort alone is reported beside it;
// - the navigation-data query (the nearest 100 that some rule shows, within 40 nm), against
//   the same ranking in bare SQLite C over the cache's rows: one prepared statement reading
//   the earth-centred positions, the distances, the range test and a partial sort;
// - the labels of 500 symbols, against snprintf of the same formats with the same values.
// No GL context is needed: the gauge is made without a renderer and nothing is drawn.

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include "src/Autopilot/route_mgr.hpp"
#include "src/Cockpit/nd/nav_display.hpp"
#include "src/Cockpit/panel/panel.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kLat = 49.2, kLon = -123.2;
constexpr int kObjects = 500, kModels = 100, kLegs = 50, kLabels = 500;

const char* kSymbols = "<symbols>"
                       "<symbol><type>vor</type><width>8</width><text>{id} {frequency-mhz:%.2f}</text></symbol>"
                       "<symbol><type>ndb</type><width>8</width><text>{id}</text></symbol>"
                       "<symbol><type>fix</type><width>8</width></symbol>"
                       "<symbol><type>ai-aircraft</type><width>8</width><rotate-to-heading>true</rotate-to-heading>"
                       "<text>{callsign} {flight-level:%03d}</text></symbol>"
                       "<symbol><type>waypoint</type><width>8</width><draw-leg>true</draw-leg><text>{id}</text></symbol>"
                       "</symbols>";

/// A global state, a navigation cache of 500 objects around the centre, 100 AI models and a
/// route manager with a 50-leg plan; torn down in reverse.
struct World {
    keelson::Dir tmp = keelson::Dir::tempDir("nd-bench");
    std::unique_ptr<AVGlobals> globals = std::make_unique<AVGlobals>();
    std::unique_ptr<NavDataCache> cache;
    KSSharedPtr<KSSubsystem> route;

    World()
    {
        tmp.setRemoveOnDestroy();
        theGlobalState = globals.get();
        globals->setHomeDir(tmp.path());
        globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
        NavDataCache::setVersionText("1.2.3");
        cache.reset(NavDataCache::createInstance());
        std::mt19937_64 rng(150);
        std::uniform_real_distribution<double> course(0, 360), nm(0.5, 38);
        const KSGeod centre = KSGeod::fromDeg(kLon, kLat);
        {
            NavDataCache::Transaction t(cache.get());
            for (int i = 0; i < kObjects; ++i) {
                const KSGeod p = KSGeodesy::direct(centre, course(rng), nm(rng) * 1852.0);
                const std::string id = "P" + std::to_string(i);
                if (i % 5 == 0)
                    cache->insertNavaid(AVPositioned::VOR, id, id, p, 11000 + i, 100, 0, 0, 0);
                else if (i % 5 == 1)
                    cache->insertNavaid(AVPositioned::NDB, id, id, p, 300 + i, 25, 0, 0, 0);
                else
                    cache->insertFix(id, p);
            }
            t.commit();
        }
        avSetBool("/sim/sceneryloaded", true);
        avSetDouble("/position/latitude-deg", kLat);
        avSetDouble("/position/longitude-deg", kLon);
        KSPropertyNode* models = avGetNode("/ai/models", true);
        for (int i = 0; i < kModels; ++i) {
            KSPropertyNode* m = models->getChild("aircraft", i, true);
            const KSGeod p = KSGeodesy::direct(centre, course(rng), nm(rng) * 1852.0);
            m->setStringValue("callsign", "AI" + std::to_string(i));
            m->setDoubleValue("position/latitude-deg", p.getLatitudeDeg());
            m->setDoubleValue("position/longitude-deg", p.getLongitudeDeg());
            m->setDoubleValue("position/altitude-ft", 3000 + 100 * i);
            m->setDoubleValue("orientation/true-heading-deg", course(rng));
        }
        route = KSSubsystemMgr::create("route-manager");
        globals->getSubsystemMgr()->add("route-manager", route, KSSubsystemMgr::GENERAL, 0.0);
        route->init();
        route->postinit();
        auto* mgr = dynamic_cast<AVRouteMgr*>(route.get());
        aerovane::FlightPlanRef plan = mgr->flightPlan();
        for (int i = 0; i < kLegs; ++i) {
            const KSGeod p = KSGeodesy::direct(centre, 7.2 * i, 15 * 1852.0); // a circle around the centre
            plan->insertWayptAtIndex(new aerovane::BasicWaypt(p, "W" + std::to_string(i), plan.get()), -1);
        }
    }
    ~World()
    {
        globals->getSubsystemMgr()->remove("route-manager");
        route.reset();
        AVPanelTextureCache::clear();
        cache.reset();
        NavDataCache::setVersionText("");
        globals.reset();
        theGlobalState = nullptr;
    }
};

/// The world the benchmarks share, made on first use and kept to the program's end: making
/// one writes a navigation cache, a few hundred synced writes that a busy disk stretches to
/// most of a second, and the library calls each benchmark several times (its trial counts
/// and its repetitions). The benchmarks only read it; each makes its own display.
std::unique_ptr<World>& worldHolder()
{
    static std::unique_ptr<World> world;
    return world;
}

World& theWorld()
{
    std::unique_ptr<World>& world = worldHolder();
    if (!world)
        world = std::make_unique<World>();
    return *world;
}

KSPropertyNode_ptr config()
{
    const std::string text = std::string("<PropertyList>") + kSymbols + "</PropertyList>";
    KSPropertyNode_ptr node = new KSPropertyNode;
    readProperties(text.c_str(), int(text.size()), node.get());
    return node;
}

std::unique_ptr<NavDisplay> display()
{
    auto nd = std::make_unique<NavDisplay>(config().get());
    nd->init();
    nd->instrumentNode()->setBoolValue("serviceable", true);
    nd->instrumentNode()->setIntValue("max-symbols", 1000);
    return nd;
}

void BM_NavDisplayRebuild(benchmark::State& state)
{
    theWorld();
    auto nd = display();
    KSPropertyNode* centre = nd->instrumentNode()->getNode("x-center");
    centre->setDoubleValue(0.5);
    nd->update(0); // max-symbols reaches the query from the next rebuild
    nd->instrumentNode()->setDoubleValue("range", 40);
    nd->update(0);
    const int queries = nd->queryCount();
    for (auto _ : state) {
        centre->setDoubleValue(0.5); // forces the rebuild
        nd->update(0);
        benchmark::DoNotOptimize(nd->vertices()->getDataPointer());
    }
    if (nd->queryCount() != queries)
        state.SkipWithError("the query was repeated");
    if (nd->placedSymbols().size() < size_t(kObjects * 9 / 10 + kModels))
        state.SkipWithError("too few symbols placed");
    state.counters["symbols"] = double(nd->placedSymbols().size());
}

void BM_TwoMilliseconds(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(0.002);
}

void BM_CachedResort(benchmark::State& state)
{
    theWorld();
    auto nd = display();
    nd->update(0);
    nd->instrumentNode()->setDoubleValue("range", 40);
    nd->update(0);
    AVPositionedList items = nd->itemsInRange();
    const KSGeod at = KSGeodesy::direct(KSGeod::fromDeg(kLon, kLat), 45, 500);
    for (auto _ : state) {
        AVPositioned::sortByRange(items, at);
        benchmark::DoNotOptimize(items.data());
    }
}

void BM_NavDataQuery(benchmark::State& state)
{
    theWorld();
    auto nd = display();
    nd->update(0);
    NavDisplay::Filter filter(nd.get(), 2000);
    const KSGeod here = KSGeod::fromDeg(kLon, kLat);
    size_t found = 0;
    for (auto _ : state) {
        bool partial = false;
        AVPositionedList list = AVPositioned::findClosestNPartial(here, 100, 40, &filter, partial);
        found = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    if (found != 100)
        state.SkipWithError("the query did not find 100 objects");
}

void BM_SqliteRanking(benchmark::State& state)
{
    World& world = theWorld();
    sqlite3* db = nullptr;
    sqlite3_open_v2((world.tmp.path() / "navdata_1_2.cache").utf8Str().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT rowid, cart_x, cart_y, cart_z FROM positioned WHERE type BETWEEN 1 AND 21", -1,
                       &stmt, nullptr);
    const KSVec3<double> here = KSVec3<double>::fromGeod(KSGeod::fromDeg(kLon, kLat));
    const double cutoff = 40 * 1852.0;
    std::vector<std::pair<double, sqlite3_int64>> ranked;
    for (auto _ : state) {
        ranked.clear();
        sqlite3_reset(stmt);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const KSVec3<double> p(sqlite3_column_double(stmt, 1), sqlite3_column_double(stmt, 2),
                                   sqlite3_column_double(stmt, 3));
            const double d = length(p - here);
            if (d <= cutoff)
                ranked.emplace_back(d, sqlite3_column_int64(stmt, 0));
        }
        const size_t n = std::min<size_t>(100, ranked.size());
        std::partial_sort(ranked.begin(), ranked.begin() + long(n), ranked.end());
        ranked.resize(n);
        benchmark::DoNotOptimize(ranked.data());
    }
    if (ranked.size() != 100)
        state.SkipWithError("the ranking did not find 100 objects");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

struct LabelSet {
    std::vector<KSPropertyNode_ptr> nodes;
    std::vector<std::string> ids;
    std::vector<double> mhz;
    LabelSet()
    {
        for (int i = 0; i < kLabels; ++i) {
            KSPropertyNode_ptr n = new KSPropertyNode;
            ids.push_back("V" + std::to_string(i));
            mhz.push_back(108.0 + 0.05 * (i % 200));
            n->setStringValue("id", ids.back());
            n->setStringValue("name", "Station " + ids.back());
            n->setDoubleValue("elevation-ft", 10.0 * i);
            n->setIntValue("heading-deg", 0);
            n->setDoubleValue("frequency-mhz", mhz.back());
            nodes.push_back(n);
        }
    }
};

void BM_Labels(benchmark::State& state)
{
    const LabelSet set;
    const NDLabelTemplate label("{id} {frequency-mhz:%.2f}");
    size_t bytes = 0;
    for (auto _ : state) {
        for (const KSPropertyNode_ptr& n : set.nodes) {
            const std::string text = label.expand(n.get());
            bytes += text.size();
            benchmark::DoNotOptimize(text.data());
        }
    }
    benchmark::DoNotOptimize(bytes);
}

void BM_Snprintf(benchmark::State& state)
{
    const LabelSet set;
    size_t bytes = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < set.ids.size(); ++i) {
            char buffer[512];
            const int n = std::snprintf(buffer, sizeof buffer, "%s %.2f", set.ids[i].c_str(), set.mhz[i]);
            const std::string text(buffer, size_t(n));
            bytes += text.size();
            benchmark::DoNotOptimize(text.data());
        }
    }
    benchmark::DoNotOptimize(bytes);
}

} // namespace

BENCHMARK(BM_NavDisplayRebuild)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_TwoMilliseconds)->UseManualTime()->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_CachedResort)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NavDataQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteRanking)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Labels)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Snprintf)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    using keelson::bench::RatioPair;
    const int rc = keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {RatioPair{"BM_NavDisplayRebuild", "BM_TwoMilliseconds",
                   "navigation display rebuild, 500 objects, 100 AI models, 50 legs", "the 2 ms budget of 10 Hz", 1.0},
         RatioPair{"BM_CachedResort", "BM_TwoMilliseconds", "the cached query's re-sort alone", "the 2 ms budget"},
         RatioPair{"BM_NavDataQuery", "BM_SqliteRanking", "navigation-data query, nearest 100 of 500",
                   "the same ranking in bare SQLite C", 1.1},
         RatioPair{"BM_Labels", "BM_Snprintf", "labels of 500 symbols", "snprintf of the same formats", 1.2}});
    worldHolder().reset();
    return rc;
}
