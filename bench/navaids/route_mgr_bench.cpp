// The route manager's per-frame update with an active plan of 100 legs: the distance, bearing
// and ETA to the current and next waypoint and to the end of the route, written to the
// property tree. The reference is GeographicLib's Geodesic::Inverse doing the same two solves
// from the aircraft and the same arithmetic for the times and their texts (the floor of the
// work); our update also writes its fourteen values into the tree.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/nav_cache_fixture.hpp"

#include "src/Autopilot/route_mgr.hpp"
#include "src/Navaids/route/flightplan.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <GeographicLib/Geodesic.hpp>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace aerovane;

namespace {

constexpr int kLegs = 100;

bench::NavCacheFixture& fixture()
{
    static bench::NavCacheFixture made = [] {
        ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
        return bench::NavCacheFixture("route-mgr-bench");
    }();
    return made;
}

std::vector<KSGeod> legPositions()
{
    std::vector<KSGeod> out;
    KSGeod pos = KSGeod::fromDeg(-5.0, 50.0);
    for (int i = 0; i < kLegs; ++i) {
        out.push_back(pos);
        pos = KSGeodesy::direct(pos, i % 2 ? 60.0 : 120.0, 20000.0);
    }
    return out;
}

void BM_RouteMgrUpdate(benchmark::State& state)
{
    fixture();
    AVRouteMgr mgr;
    mgr.init();
    mgr.postinit();
    FlightPlanRef plan = mgr.flightPlan();
    for (const KSGeod& p : legPositions())
        plan->insertWayptAtIndex(new BasicWaypt(p, "P", plan.get()), -1);
    mgr.activate();
    mgr.jumpToIndex(kLegs / 2);
    avSetDouble("/position/latitude-deg", 50.2);
    avSetDouble("/position/longitude-deg", -4.0);
    avSetDouble("/velocities/groundspeed-kt", 250.0);
    avSetBool("/gear/gear[0]/wow", false);
    for (auto _ : state)
        mgr.update(0.016);
    benchmark::DoNotOptimize(avGetDouble("/autopilot/route-manager/wp/dist"));
}

void BM_RouteMgrUpdate_GeographicLib(benchmark::State& state)
{
    const std::vector<KSGeod> legs = legPositions();
    const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
    const double lat = 50.2, lon = -4.0, gs = 250.0, total = 1000.0, along = 500.0;
    const KSGeod& a = legs[kLegs / 2];
    const KSGeod& b = legs[kLegs / 2 + 1];
    char text[3][32];
    for (auto _ : state) {
        double s1, s2, az1, az2, rev;
        g.Inverse(lat, lon, a.getLatitudeDeg(), a.getLongitudeDeg(), s1, az1, rev);
        g.Inverse(lat, lon, b.getLatitudeDeg(), b.getLongitudeDeg(), s2, az2, rev);
        const double d[3] = {s1 / 1852.0, s2 / 1852.0, s1 / 1852.0 + total - along};
        for (int i = 0; i < 3; ++i) {
            const int seconds = int(d[i] / gs * 3600.0 + 0.5);
            std::snprintf(text[i], sizeof text[i], "%d:%02d", seconds / 3600, seconds % 3600 / 60);
        }
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(az1 + az2);
    }
}

} // namespace

BENCHMARK(BM_RouteMgrUpdate)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_RouteMgrUpdate_GeographicLib)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

int main(int argc, char** argv)
{
    std::vector<keelson::bench::RatioPair> pairs;
    pairs.push_back({"BM_RouteMgrUpdate", "BM_RouteMgrUpdate_GeographicLib",
                     "route manager update, 100-leg active plan",
                     "GeographicLib Inverse, the same two solves and times (floor)", 1.5});
    return keelson::bench::runBenchmarksWithRatios(argc, argv, pairs);
}
