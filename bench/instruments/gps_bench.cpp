// The GPS against its references:
// - one frame in leg mode (basic data, the leg controller, route data, the autopilot outputs)
//   on positions along a 20 nm leg, against the same geodesics with GeographicLib's Geodesic
//   plus the same property writes through held pointers;
// - "search" by a two-letter ident prefix over the navaids of the shipped data in a cache of a
//   temporary folder, against the same query in bare SQLite C with its index, the rows read and
//   ranked by distance.

#include "bench/common/ratio_reporter.hpp"

#include "src/Instrumentation/rnav/gps.hpp"
#include "src/Instrumentation/rnav/gps_list_plan.hpp"

#include "bench/common/nav_cache_fixture.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <GeographicLib/Geodesic.hpp>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace aerovane;

constexpr double kDt = 1.0 / 60;
const KSGeod kStart = KSGeod::fromDeg(-123.1844, 49.1939);
// 20 * 1852 = 37040 m from kStart on course 200. It has to stay below kStart, because constants in
// one file are initialized in the order they are written.
const KSGeod kFix = KSGeodesy::direct(kStart, 200, 20 * 1852);

// Holds an active three-waypoint route and a GPS flying its first leg. Members are destroyed in
// reverse order, so the GPS goes before the route manager and the plan, and the cache of the base
// class goes last.
struct World : bench::NavCacheFixture {
    KSSharedPtr<GPSListPlan> plan;
    KSSharedPtr<GPSListRouteManager> rm;
    std::unique_ptr<GPS> gps;
    KSPropertyNode *lat, *lon, *alt;
    std::vector<KSGeod> points;
    World() : NavCacheFixture("gps-bench")
    {
        // Code 2 becomes an NDB and code 3 a VOR; other codes give INVALID. These two are among
        // the types that the reference search accepts.
        loadNavaids([](int code) { return code == 2 ? AVPositioned::NDB : code == 3 ? AVPositioned::VOR : AVPositioned::INVALID; });

        lat = avGetNode("/position/latitude-deg", true);
        lon = avGetNode("/position/longitude-deg", true);
        alt = avGetNode("/position/altitude-ft", true);
        // Computed in advance so that no frame is charged for this geodesic. Points lie 3 m apart,
        // and the index restarts at 3000: the farthest is 2999 * 3 = 8997 m out, and point 4095 is
        // at 1095 * 3 = 3285 m. The aircraft thus stays well short of the fix at 37040 m.
        for (int i = 0; i < 4096; ++i)
            points.push_back(KSGeodesy::direct(kStart, 200, (i % 3000) * 3.0));
        plan = new GPSListPlan(std::vector<RNAVWayptRef>{new RNAVWaypt("basic", "START", kStart), new RNAVWaypt("basic", "FIX", kFix),
                                                         new RNAVWaypt("basic", "END", KSGeodesy::direct(kFix, 240, 20 * 1852))});
        rm = new GPSListRouteManager;
        // The route manager is registered, given its plan and activated before the GPS exists, so
        // the GPS starts up with the route already active.
        globals->getSubsystemMgr()->add("route-manager", rm, KSSubsystemMgr::GENERAL);
        rm->setFlightPlan(plan);
        rm->setActive(true);
        // Index 1 is FIX, which makes START to FIX the current leg, the one the points lie on.
        plan->setCurrentIndex(1);
        gps = std::make_unique<GPS>(nullptr);
        gps->bind();
        gps->init();
        // Three frames outside the timing give the GPS earlier positions to work from before a
        // benchmark begins.
        for (int i = 0; i < 3; ++i)
            frame(i);
    }
    // The plain reference and the search call this too, so position writes cost the same on both
    // sides of the frame ratio.
    void place(const KSGeod& p)
    {
        lat->setDoubleValue(p.getLatitudeDeg());
        lon->setDoubleValue(p.getLongitudeDeg());
        alt->setDoubleValue(3000);
    }
    // The position must be written before update(), which works on the current one. The mask needs
    // points to hold 4096 entries.
    void frame(std::size_t i)
    {
        place(points[i & 4095]);
        gps->update(kDt);
    }
};

World& world()
{
    static World w;
    return w;
}

void BM_GpsLegFrame(benchmark::State& state)
{
    World& w = world();
    std::size_t i = 0;
    for (auto _ : state) {
        w.frame(i++);
        // The counter has already advanced here, so this runs after point 4095 and before point 0.
        // Its cost is spread over 4096 frames.
        if ((i & 4095) == 0)
            w.plan->setCurrentIndex(1);  // back to the leg the points lie on
    }
}
BENCHMARK(BM_GpsLegFrame)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

/// The frame's geodesics by hand (the track from the last position, the leg controller's three
/// inverses and one direct) and its property writes through held pointers.
void BM_PlainGpsFrame(benchmark::State& state)
{
    World& w = world();
    const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
    // The order counts: entries 8 and 10, the controller status and the ETE, are the ones the loop
    // below writes as strings.
    const char* names[] = {"raim", "ns-velocity-msec", "ew-velocity-msec", "odometer", "trip-odometer",
                           "wp/wp[1]/longitude-deg", "wp/wp[1]/latitude-deg", "wp/wp[1]/altitude-ft", "rnav-controller-status",
                           "route-distance-nm", "ETE", "true-bug-error-deg", "magnetic-bug-error-deg"};
    std::vector<KSPropertyNode*> out;
    for (const char* n : names)
        out.push_back(avGetNode(std::string("/plain/gps/") + n, true));
    KSPropertyNode* driving = avGetNode("/plain/ap/driving", true);
    KSPropertyNode* heading = avGetNode("/plain/ap/heading", true);
    const double slat = kStart.getLatitudeDeg(), slon = kStart.getLongitudeDeg();
    const double flat = kFix.getLatitudeDeg(), flon = kFix.getLongitudeDeg();
    // Point 0 is the start itself, so the first pass measures a track of zero length; after that,
    // neighbouring points are mostly 3 m apart.
    KSGeod last = w.points[0];
    std::size_t i = 0;
    for (auto _ : state) {
        w.place(w.points[i++ & 4095]);
        const KSGeod a = theGlobalState->getAircraftPosition();
        double s0 = 0, t1 = 0, t2 = 0, s1 = 0, az1 = 0, az2 = 0, s2 = 0, bz1 = 0, bz2 = 0, la = 0, lo = 0, s3 = 0, cz1 = 0, cz2 = 0;
        g.Inverse(last.getLatitudeDeg(), last.getLongitudeDeg(), a.getLatitudeDeg(), a.getLongitudeDeg(), s0, t1, t2);
        // The distance flown from START, s1, feeds the Direct call below. That call lays the same
        // distance along course 200 to get the matching point on the leg, and the last Inverse
        // measures from there to the fix. With the aircraft 3000 m out, s1 is 3000 and s3 is 37040
        // - 3000 = 34040 m. The 200 must match the course used for kFix.
        g.Inverse(slat, slon, a.getLatitudeDeg(), a.getLongitudeDeg(), s1, az1, az2);
        g.Inverse(a.getLatitudeDeg(), a.getLongitudeDeg(), flat, flon, s2, bz1, bz2);
        g.Direct(slat, slon, 200, s1, la, lo);
        g.Inverse(la, lo, flat, flon, s3, cz1, cz2);
        last = a;
        // The numbers contain s0 and s2 and so change as the aircraft moves, while the two texts
        // stay the same.
        for (std::size_t k = 0; k < out.size(); ++k)
            if (k == 8 || k == 10)
                out[k]->setStringValue("00:10:00");
            else
                out[k]->setDoubleValue(s0 + s2 + double(k));
        driving->setBoolValue(true);
        heading->setDoubleValue(bz1);
    }
}
BENCHMARK(BM_PlainGpsFrame)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

// Both searches step through these eight prefixes in the same order, so they answer the same mix
// of queries. The mask of 7 depends on the count.
const char* const kPrefixes[] = {"YV", "VR", "AB", "SE", "MO", "TO", "LA", "PR"};

void BM_GpsSearch(benchmark::State& state)
{
    World& w = world();
    // Puts the aircraft at the point from which the reference ranks its rows.
    w.place(kStart);
    KSPropertyNode* query = avGetNode("/instrumentation/gps/scratch/query", true);
    avSetBool("/instrumentation/gps/scratch/exact", false);
    KSPropertyNode* command = avGetNode("/instrumentation/gps/command", true);
    KSPropertyNode* type = avGetNode("/instrumentation/gps/scratch/type", true);
    int i = 0;
    double found = 0;
    for (auto _ : state) {
        // The command has to be written last, after its inputs. The result count is read straight
        // after it with no update() between, so the search is expected to run inside that write.
        query->setStringValue(kPrefixes[i++ & 7]);
        type->setStringValue("");  // the last result's type name stands there
        command->setStringValue("search");
        found += avGetInt("/instrumentation/gps/scratch/result-count");
    }
    // Reports the mean number of hits per search. The reference reports the same counter, which
    // shows whether both found equally many rows.
    state.counters["results"] = benchmark::Counter(found, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GpsSearch)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

/// The same search in bare SQLite: the prefix query on the ident index within the search's
/// types (with the index's condition, which holds only rows with an ident), each row's columns
/// read, the rows ranked by distance from the aircraft.
void BM_BareSqliteSearch(benchmark::State& state)
{
    World& w = world();
    sqlite3* db = nullptr;
    // A separate read-only connection to the cache's file. This mode does not create a file, so
    // world() must have built the cache first.
    sqlite3_open_v2(w.cache->path().utf8Str().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    // Prepared once outside the loop; a pass then pays for binding, stepping and resetting, not
    // for parsing SQL.
    sqlite3_prepare_v2(db,
                       "SELECT rowid, type, ident, name, lon, lat, elev_m, cart_x, cart_y, cart_z FROM positioned "
                       "WHERE ident LIKE ?1 ESCAPE '\\' AND ident<>'' AND type>=?2 AND type <=?3",
                       -1, &stmt, nullptr);
    const KSVec3<double> here = KSVec3<double>::fromGeod(kStart);
    struct Row {
        int64_t id;
        int type;
        std::string ident, name;
        double d;
    };
    std::vector<Row> rows;
    int i = 0;
    double found = 0;
    for (auto _ : state) {
        rows.clear();
        // The prefix YV becomes the pattern YV%. SQLITE_TRANSIENT makes SQLite copy the text,
        // which is needed because the temporary string is gone when the statement ends. Parameters
        // count from 1, while result columns count from 0.
        sqlite3_bind_text(stmt, 1, (std::string(kPrefixes[i++ & 7]) + "%").c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(stmt, 2, AVPositioned::AIRPORT);
        sqlite3_bind_int(stmt, 3, AVPositioned::VOR);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const int type = sqlite3_column_int(stmt, 1);
            // The query limits the type to a range of enum values, which can contain types between
            // the wanted ones; this test keeps the five that count.
            if (type != AVPositioned::AIRPORT && type != AVPositioned::WAYPOINT && type != AVPositioned::FIX &&
                type != AVPositioned::NDB && type != AVPositioned::VOR)
                continue;
            const KSVec3<double> c(sqlite3_column_double(stmt, 7), sqlite3_column_double(stmt, 8), sqlite3_column_double(stmt, 9));
            // The texts are copied into strings here because SQLite's pointers become invalid at
            // the next step. The squared distance gives the same order as the distance and saves a
            // square root.
            rows.push_back({sqlite3_column_int64(stmt, 0), type, reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)),
                            reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)), distSqr(c, here)});
        }
        // A statement that has been stepped must be reset before new values can be bound, so this
        // has to precede the next pass.
        sqlite3_reset(stmt);
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.d < b.d; });
        found += double(rows.size());
    }
    state.counters["results"] = benchmark::Counter(found, benchmark::Counter::kAvgIterations);
    // The statement is finalized before the close, since sqlite3_close refuses to close a
    // connection that still has one.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
BENCHMARK(BM_BareSqliteSearch)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    // Rows refer to benchmarks by registered name; the strings must follow when a function is
    // renamed.
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_GpsLegFrame", "BM_PlainGpsFrame", "one GPS frame in leg mode",
          "the same geodesics with GeographicLib plus the same property writes through held pointers", 1.5},
         {"BM_GpsSearch", "BM_BareSqliteSearch", "\"search\" by a two-letter ident prefix",
          "the same query in bare SQLite C with its index", 1.1}});
}
