// The ground proximity computer's alert modes. The terrain clearance floor's runway search
// (made every 3 s) over the converted airports of data/Airports/apt.dat.gz, from positions
// near airports spread over the file (goal: within 2 ms a search), reported beside a
// Boost.Geometry rtree nearest search over the same airports' points; and one update of a
// unit with every mode in its envelope at once (goal: within 30 us), beside its 30 held
// external reads.

#include "bench/common/nav_cache_fixture.hpp"
#include "bench/common/ratio_reporter.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/apt_loader.hpp"
#include "src/Instrumentation/mk_viii/mk_viii.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/math/vec3.hpp"

#include <benchmark/benchmark.h>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using Point = bg::model::point<double, 3, bg::cs::cartesian>;
constexpr double kDt = 1.0 / 60;

struct Unbinding {
    void operator()(MK_VIII* mk) const
    {
        mk->unbind();
        delete mk;
    }
};

/// The converted airports in a cache, the airports the floor's filter passes, and a unit.
struct World {
    bench::NavCacheFixture fixture{"mk-viii-modes-bench"};
    std::vector<KSGeod> places;  // 1 nm north of every 25th suitable airport
    std::vector<std::pair<Point, unsigned>> points;
    bgi::rtree<std::pair<Point, unsigned>, bgi::quadratic<16>> tree;
    std::unique_ptr<MK_VIII, Unbinding> unit;

    World()
    {
        {
            NavDataCache::Transaction t(fixture.cache.get());
            fixture.cache->dropSearchIndexes();
            aerovane::APTLoader loader;
            loader.readDataFile(fixture.globals->getDataRoot() / "Airports/apt.dat.gz", 0, 1);
            loader.storeAirports();
            fixture.cache->buildSearchIndexes();
            t.commit();
        }
        avSetDouble("/systems/electrical/outputs/mk-viii", 28);
        avSetBool("/instrumentation/mk-viii/serviceable", true);
        avSetBool("/instrumentation/altimeter/serviceable", true);
        avSetBool("/instrumentation/airspeed-indicator/serviceable", true);
        KSPropertyNode_ptr element(new KSPropertyNode);
        unit.reset(new MK_VIII(element.get()));
        unit->bind();
        unit->init();
        for (int i = 0; i < 6 * 60; ++i) {
            unit->update(kDt);
            fixture.globals->addElapsedSimSeconds(kDt);
        }
        if (!unit->system_on())
            std::fprintf(stderr, "mk_viii_modes_bench: the unit did not boot\n");

        AVAirport::HardSurfaceFilter hard(unit->tcf_handler.runway_min_length);
        AVPositionedList all = AVPositioned::findWithinRange(KSGeod::fromDeg(0, 0), 20000, &hard);
        for (std::size_t i = 0; i < all.size(); ++i) {
            const KSVec3<double> c = all[i]->cart();
            points.emplace_back(Point(c.x(), c.y(), c.z()), unsigned(i));
            if (i % 25 == 0) {
                KSGeod p = all[i]->geod();
                p = KSGeod::fromDeg(p.getLongitudeDeg(), p.getLatitudeDeg() + 1.0 / 60);
                places.push_back(p);
            }
        }
        tree = decltype(tree)(points.begin(), points.end());
        std::fprintf(stderr, "mk_viii_modes_bench: %zu airports pass the floor's filter, %zu search places\n",
                     points.size(), places.size());
    }
};

World& world()
{
    static World w;
    return w;
}

/// The GPS position the unit's internal GPS reads.
void placeAt(const KSGeod& p)
{
    avSetDouble("/position/latitude-deg", p.getLatitudeDeg());
    avSetDouble("/position/longitude-deg", p.getLongitudeDeg());
}

void BM_TcfRunwaySearch(benchmark::State& state)
{
    World& w = world();
    MK_VIII& mk = *w.unit;
    std::size_t i = 0, found = 0, searches = 0;
    for (auto _ : state) {
        state.PauseTiming();
        placeAt(w.places[i++ % w.places.size()]);
        mk.io_handler.refresh_inputs();
        mk.tcf_handler.search_started = false;
        state.ResumeTiming();
        mk.tcf_handler.update();  // searches at once
        found += mk.tcf_handler.has_runway;
        ++searches;
    }
    if (found * 10 < searches * 9)
        std::fprintf(stderr, "mk_viii_modes_bench: only %zu of %zu searches found a runway\n", found, searches);
}
BENCHMARK(BM_TcfRunwaySearch)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

void BM_RtreeNearest(benchmark::State& state)
{
    World& w = world();
    std::size_t i = 0;
    for (auto _ : state) {
        const KSVec3<double> c = KSVec3<double>::fromGeod(w.places[i++ % w.places.size()]);
        std::vector<std::pair<Point, unsigned>> out;
        w.tree.query(bgi::nearest(Point(c.x(), c.y(), c.z()), 1), std::back_inserter(out));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_RtreeNearest)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

/// Over level ground far from any airport (the clearance floor is 700 ft): 300 ft,
/// descending at 3000 ft/min at 250 kt with the gear down and the flaps up, 3 dots below the
/// glideslope, 60 degrees of bank, after the takeoff phase. Modes 1, 2, 4B, 5, the bank
/// angle, the callouts and the clearance floor all have work to do; mode 3 and 4C work only
/// in the takeoff phase, so they only test their conditions here.
void inEnvelopes(double t)
{
    const double agl = 300 - std::fmod(t, 10.0) * 5;
    avSetDouble("/position/altitude-agl-ft", agl);
    avSetDouble("/position/altitude-ft", agl);
    avSetDouble("/velocities/vertical-speed-fps", -50);
    avSetDouble("/instrumentation/altimeter/indicated-altitude-ft", agl);
    avSetDouble("/instrumentation/airspeed-indicator/indicated-speed-kt", 250);
    avSetBool("/controls/gear/gear-down", true);
    avSetDouble("/controls/flight/flaps", 0);
    avSetDouble("/orientation/roll-deg", 60);
    avSetBool("/instrumentation/nav/serviceable", true);
    avSetBool("/instrumentation/nav/gs/serviceable", true);
    avSetBool("/instrumentation/nav/in-range", true);
    avSetBool("/instrumentation/nav/has-gs", true);
    avSetDouble("/instrumentation/nav/gs-distance", 5000);
    avSetDouble("/instrumentation/nav/gs-needle-deflection-deg", 3 * 0.32);  // 3 dots below
}

void BM_UpdateWithEveryModeInItsEnvelope(benchmark::State& state)
{
    World& w = world();
    MK_VIII& mk = *w.unit;
    placeAt(KSGeod::fromDeg(-150, 0));
    for (int i = 0; i < 1800; ++i) {  // half a minute at 2000 ft ends the takeoff phase
        inEnvelopes(0);
        avSetDouble("/position/altitude-agl-ft", 2000);
        avSetDouble("/velocities/vertical-speed-fps", 0);
        mk.update(kDt);
        w.fixture.globals->addElapsedSimSeconds(kDt);
    }
    for (int i = 0; i < 600; ++i) {
        inEnvelopes(i * kDt);
        mk.update(kDt);
        w.fixture.globals->addElapsedSimSeconds(kDt);
    }
    const unsigned int a = mk.alert_handler.alerts;
    std::fprintf(stderr, "mk_viii_modes_bench: alerts 0x%08x\n", a);
    int frame = 0;
    for (auto _ : state) {
        inEnvelopes((frame++ & 511) * kDt);
        mk.update(kDt);
        w.fixture.globals->addElapsedSimSeconds(kDt);
    }
}
BENCHMARK(BM_UpdateWithEveryModeInItsEnvelope)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

void BM_ExternalReads(benchmark::State& state)
{
    const auto& e = world().unit->properties_handler.external_properties;
    const KSPropertyNode* nodes[] = {
        e.ai_caged.get(), e.ai_roll.get(), e.ai_serviceable.get(), e.altimeter_altitude.get(),
        e.altimeter_serviceable.get(), e.altitude.get(), e.altitude_agl.get(), e.altitude_gear_agl.get(),
        e.altitude_radar_agl.get(), e.orientation_roll.get(), e.asi_serviceable.get(), e.asi_speed.get(),
        e.autopilot_heading_lock.get(), e.flaps.get(), e.gear_down.get(), e.throttle.get(), e.latitude.get(),
        e.longitude.get(), e.nav0_cdi_serviceable.get(), e.nav0_gs_distance.get(), e.nav0_gs_needle_deflection.get(),
        e.nav0_gs_serviceable.get(), e.nav0_has_gs.get(), e.nav0_heading_needle_deflection.get(),
        e.nav0_in_range.get(), e.nav0_nav_loc.get(), e.nav0_serviceable.get(), e.power.get(), e.replay_state.get(),
        e.vs.get()};
    for (auto _ : state) {
        double sum = 0;
        for (const KSPropertyNode* n : nodes)
            sum += n->getDoubleValue();
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ExternalReads)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_TcfRunwaySearch", "BM_RtreeNearest", "the clearance floor's runway search (goal: 2 ms)",
          "a Boost.Geometry rtree nearest search over the same airports"},
         {"BM_UpdateWithEveryModeInItsEnvelope", "BM_ExternalReads",
          "one update with every mode in its envelope (goal: 30 us)", "its 30 held external reads"}});
}
