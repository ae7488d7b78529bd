// Flight plans: building the route path of plans of 20, 100 and 300 legs, and a 1000-leg plan
// file saved and loaded.
//
// The route path's legs zigzag across southern England with turns of 30 to 100 degrees, flown
// by, and every fifth one of 140 degrees, flown over and followed by an intercept of the next
// leg. Each leg but the first costs the path two inverse geodesic solves (its course and its
// length) and each one between the ends three direct solves (turn centre and the two ends of
// the turn, or turn centre, turn exit and intercept point): the reference is GeographicLib's
// Geodesic::Inverse and Direct doing that many solves on the same points (the floor of the
// work). The aircraft performance model the path builds each time is part of ours.
//
// The plan file: saving and loading a plan of 1000 basic waypoints as a version 2 XML file
// (loading includes the legs' courses and lengths), against the property-list writer and
// reader alone on the same document.
//
// The program runs under the simulator's heap policy (keelson/platform/heap_policy.hpp), as
// the simulator saves and loads its plans: which heap memory goes back to the kernel after a
// plan's load is then fixed, not left to thresholds that the process's history moves.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "bench/common/nav_cache_fixture.hpp"

#include "src/Navaids/route/flightplan.hpp"
#include "src/Navaids/route/route_path.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/platform/heap_policy.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include <GeographicLib/Geodesic.hpp>
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

using namespace aerovane;

namespace {

bench::NavCacheFixture& fixture()
{
    static bench::NavCacheFixture made = [] {
        ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
        return bench::NavCacheFixture("plan-bench");
    }();
    return made;
}

// A zigzag of n waypoints 20 km apart; every fifth corner turns 140 degrees.
FlightPlanRef zigzagPlan(int n)
{
    fixture();
    FlightPlanRef plan(new FlightPlan);
    WayptVec points;
    KSGeod pos = KSGeod::fromDeg(-5.0, 50.0);
    double course = 80.0;
    for (int i = 0; i < n; ++i) {
        points.push_back(new BasicWaypt(pos, "P" + std::to_string(i), plan.get()));
        const double turn = (i % 5 == 4) ? 140.0 : 30.0 + 10.0 * (i % 8);
        course += (i % 2 ? -turn : turn);
        pos = KSGeodesy::direct(pos, course, 20000.0);
    }
    plan->insertWayptsAtIndex(points, -1);
    return plan;
}

struct Zigzag {
    FlightPlanRef plan;
    std::vector<KSGeod> points;
};

Zigzag& zigzag(int n)
{
    static std::map<int, Zigzag> made;
    Zigzag& z = made[n];
    if (!z.plan) {
        fixture();
        avSetInt("/aircraft/performance/bracket/at-or-below-ft", 40000);
        avSetInt("/aircraft/performance/bracket/climb-rate-fpm", 1500);
        avSetInt("/aircraft/performance/bracket/descent-rate-fpm", 1500);
        avSetDouble("/aircraft/performance/bracket/speed-mach", 0.3);
        z.plan = zigzagPlan(n);
        for (int i = 0; i < n; ++i)
            z.points.push_back(z.plan->legAtIndex(i)->waypoint()->position());
    }
    return z;
}

void BM_RoutePath(benchmark::State& state)
{
    Zigzag& z = zigzag(int(state.range(0)));
    for (auto _ : state) {
        const RoutePath path(z.plan.get());
        benchmark::DoNotOptimize(path.distanceForIndex(path.numEntries() - 1));
    }
    const RoutePath path(z.plan.get());
    int flownOver = 0;
    for (int i = 0; i < path.numEntries(); ++i)
        flownOver += path.entry(i).flyOver ? 1 : 0;
    state.counters["fly-over"] = flownOver;
}

void BM_RoutePath_GeographicLib(benchmark::State& state)
{
    Zigzag& z = zigzag(int(state.range(0)));
    const GeographicLib::Geodesic& earth = GeographicLib::Geodesic::WGS84();
    const double r = 1500.0;
    for (auto _ : state) {
        double sum = 0;
        for (size_t i = 1; i < z.points.size(); ++i) {
            const KSGeod& a = z.points[i - 1];
            const KSGeod& b = z.points[i];
            double s12 = 0, azi1 = 0, azi2 = 0, lat2 = 0, lon2 = 0;
            earth.Inverse(a.getLatitudeDeg(), a.getLongitudeDeg(), b.getLatitudeDeg(), b.getLongitudeDeg(), s12,
                          azi1, azi2);
            sum += s12;
            earth.Inverse(a.getLatitudeDeg(), a.getLongitudeDeg(), b.getLatitudeDeg(), b.getLongitudeDeg(), s12,
                          azi1, azi2);
            sum += azi1;
            if (i + 1 == z.points.size())
                break;
            for (int k = 0; k < 3; ++k) {
                earth.Direct(b.getLatitudeDeg(), b.getLongitudeDeg(), azi2 + 90.0 * k, r, lat2, lon2);
                sum += lat2;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}

struct PlanFile {
    FlightPlanRef plan;
    KSPath path;
    KSSharedPtr<KSPropertyNode> tree;
};

PlanFile& planFile()
{
    static PlanFile f = [] {
        PlanFile made;
        bench::NavCacheFixture& fx = fixture();
        avInitAllowedPaths();
        made.plan = zigzagPlan(1000);
        made.path = fx.home.path() / "Export" / "plan-1000.xml";
        made.plan->save(made.path);
        made.tree = new KSPropertyNode;
        readProperties(made.path, made.tree.get());
        return made;
    }();
    return f;
}

// The plan's save and load and the property-list writer and reader are read from one loop
// (PairedRuns): each iteration runs one of each, one right after the other, which of them
// first taking turns from one iteration to the next, each in the processor time of the thread,
// and the row is the median of the repetitions' own ratios. Run apart, in shuffled
// repetitions of wall time, a stretch of the machine slowed by its other work (the disk taking
// the files of eight builds, a neighbour's busy second) met some runs of one side and not of
// the other: the plan's side alone read 3.1-3.2 ms in one run of the program and 3.2-4.5 ms a
// repetition in the next, and the row 1.37 in one and 1.52 in another.
keelson::bench::PairedRuns& planFileRuns()
{
    static keelson::bench::PairedRuns runs(keelson::bench::PairedRuns::Turns::EachIteration);
    return runs;
}

double planSaveLoadSeconds(std::string& error)
{
    PlanFile& f = planFile();
    return keelson::bench::threadSeconds([&] {
        if (!f.plan->save(f.path))
            error = "save refused";
        FlightPlanRef back(new FlightPlan);
        if (!back->load(f.path) || back->numLegs() != 1000)
            error = "plan lost on the way";
    });
}

double propsWriteReadSeconds(std::string&)
{
    PlanFile& f = planFile();
    static const KSPath copy = f.path.dirPath() / "props-1000.xml";
    return keelson::bench::threadSeconds([&] {
        writeProperties(copy, f.tree.get(), true, KSPropertyNode::ARCHIVE);
        KSSharedPtr<KSPropertyNode> read(new KSPropertyNode);
        readProperties(copy, read.get());
        benchmark::DoNotOptimize(read->nChildren());
    });
}

void BM_PlanFile_SaveLoad(benchmark::State& state)
{
    planFileRuns().run(state, true, planSaveLoadSeconds, propsWriteReadSeconds);
}

void BM_PlanFile_PropsWriteRead(benchmark::State& state)
{
    planFileRuns().run(state, false, planSaveLoadSeconds, propsWriteReadSeconds);
}

} // namespace

// One name per size: the ratio table pairs runs by name, medians included.
BENCHMARK(BM_RoutePath)->Name("BM_RoutePath_20")->Arg(20)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_RoutePath)->Name("BM_RoutePath_100")->Arg(100)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_RoutePath)->Name("BM_RoutePath_300")->Arg(300)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_RoutePath_GeographicLib)->Name("BM_RoutePath_GeographicLib_20")->Arg(20)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_RoutePath_GeographicLib)->Name("BM_RoutePath_GeographicLib_100")->Arg(100)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_RoutePath_GeographicLib)->Name("BM_RoutePath_GeographicLib_300")->Arg(300)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
// Five repetitions of six pairs: as many runs of each side as the library chose for a tenth of
// a second under make bench.
BENCHMARK(BM_PlanFile_SaveLoad)->Unit(benchmark::kMillisecond)->Iterations(6)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_PlanFile_PropsWriteRead)->Unit(benchmark::kMillisecond)->Iterations(6)->Repetitions(5)->UseManualTime();

int main(int argc, char** argv)
{
    // The simulator's heap policy, set as its main() sets it, first thing; both sides of every
    // row run under it. Without it, glibc handed memory freed after a load back to the kernel
    // and the next load faulted it in again.
    keelson::platform::applyHeapPolicy();
    std::vector<keelson::bench::RatioPair> pairs;
    for (const char* n : {"20", "100", "300"})
        pairs.push_back({std::string("BM_RoutePath_") + n, std::string("BM_RoutePath_GeographicLib_") + n,
                         std::string("route path of ") + n + " legs with turns and intercepts",
                         "GeographicLib Direct and Inverse, the same solves (floor)", 2.0});
    pairs.push_back({"BM_PlanFile_SaveLoad", "BM_PlanFile_PropsWriteRead", "1000-leg XML plan saved and loaded",
                     "property-list writer and reader on the same file", 1.5, {}, true});
    return keelson::bench::runBenchmarksWithRatios(argc, argv, pairs);
}
