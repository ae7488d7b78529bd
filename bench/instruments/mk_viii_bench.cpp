// The ground proximity computer per frame. One update of a healthy unit, booted on the
// ground with every handler running and no alert, and one descending into the mode 1 and 2
// envelopes (both should stay within 20 us), each beside the 30 reads of its external
// properties through held node pointers (the least any update has to do); and the input
// feeders of one frame against reading the same properties through held pointers into plain
// variables (goal: at or under 1.5 times).

#include "bench/common/ratio_reporter.hpp"

#include "src/Instrumentation/mk_viii/mk_viii.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// All the benchmarks work on one MK_VIII that is built and booted on first use and then kept, and
// they steer it through the global property tree. The two update benchmarks write a flight state,
// run untimed updates until the unit has settled, then time further updates, moving the simulated
// clock by one step after each. The feeder and read benchmarks leave the clock alone and read
// whatever values the properties hold at that moment. State therefore carries over from one
// benchmark to the next, which is why the update benchmarks set up their own flight state before
// timing.
constexpr double kDt = 1.0 / 60;

// Built on the first call, with theGlobalState set before anything touches a property. unit()
// calls this inside its own initializer, so these globals are complete before the unit is and,
// statics being destroyed in reverse order, outlive it. The unbinding at exit still finds them.
AVGlobals& globals()
{
    static std::unique_ptr<AVGlobals> g = [] {
        auto made = std::make_unique<AVGlobals>();
        theGlobalState = made.get();
        return made;
    }();
    return *g;
}

// Unbinds before deleting, so whatever bind() set up is released while the object still exists. A
// plain unique_ptr would skip that step.
struct Unbinding {
    void operator()(MK_VIII* mk) const
    {
        mk->unbind();
        delete mk;
    }
};

/// The parked aircraft, or one descending at 3000 ft/min through 300 ft at 250 kt.
void parked()
{
    avSetDouble("/position/altitude-agl-ft", 0);
    avSetDouble("/velocities/vertical-speed-fps", 0);
    avSetDouble("/instrumentation/altimeter/indicated-altitude-ft", 0);
    avSetDouble("/instrumentation/airspeed-indicator/indicated-speed-kt", 0);
}
void descending(double t)
{
    // A sawtooth: the height falls 5 ft per second from 300 ft and jumps back every 10 s, so t = 4
    // gives 280 ft and t = 10 gives 300 ft again. It stays above 250 ft however long the run,
    // while the vertical speed is held at -50 ft/s, which is 3000 ft/min.
    const double agl = 300 - std::fmod(t, 10.0) * 5;
    avSetDouble("/position/altitude-agl-ft", agl);
    avSetDouble("/velocities/vertical-speed-fps", -50);
    avSetDouble("/instrumentation/altimeter/indicated-altitude-ft", agl);
    avSetDouble("/instrumentation/airspeed-indicator/indicated-speed-kt", 250);
}

/// A unit booted on a healthy parked aircraft.
MK_VIII& unit()
{
    static std::unique_ptr<MK_VIII, Unbinding> mk = [] {
        globals();
        // Power and the serviceable flags are in place before the first update, so the unit boots
        // without seeing a failed instrument.
        avSetDouble("/systems/electrical/outputs/mk-viii", 28);
        avSetBool("/instrumentation/mk-viii/serviceable", true);
        avSetBool("/instrumentation/altimeter/serviceable", true);
        avSetBool("/instrumentation/airspeed-indicator/serviceable", true);
        avSetBool("/instrumentation/nav/serviceable", true);
        avSetBool("/instrumentation/nav/gs/serviceable", true);
        avSetBool("/instrumentation/nav/cdi/serviceable", true);
        avSetBool("/instrumentation/nav/in-range", true);
        avSetBool("/instrumentation/nav/has-gs", true);
        avSetBool("/instrumentation/nav/nav-loc", true);
        KSPropertyNode_ptr element(new KSPropertyNode);
        std::unique_ptr<MK_VIII, Unbinding> made(new MK_VIII(element.get()));
        made->bind();
        made->init();
        // Six simulated seconds at 60 updates a second. The clock has to advance with the updates,
        // or simulated time would stand still during the boot.
        for (int i = 0; i < 6 * 60; ++i) {
            made->update(kDt);
            globals().addElapsedSimSeconds(kDt);
        }
        // Only a message: the benchmarks still run on a unit that failed to boot, so their times
        // mean little once this has been printed.
        if (!made->system_on() || made->fault_handler.has_faults())
            std::fprintf(stderr, "mk_viii_bench: the unit did not boot healthy\n");
        return made;
    }();
    return *mk;
}

void BM_MkViiiUpdate(benchmark::State& state)
{
    MK_VIII& mk = unit();
    parked();
    // Two simulated seconds, untimed, for the unit to leave whatever state an earlier benchmark
    // left it in. The library may call this function several times while choosing an iteration
    // count, and each call settles again.
    for (int i = 0; i < 120; ++i) {
        mk.update(kDt);
        globals().addElapsedSimSeconds(kDt);
    }
    for (auto _ : state) {
        mk.update(kDt);
        globals().addElapsedSimSeconds(kDt);
    }
}
BENCHMARK(BM_MkViiiUpdate)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

/// Descending into the sink-rate and pull-up envelopes, mode 2 filtering its closure rate.
void BM_MkViiiUpdateInEnvelopes(benchmark::State& state)
{
    MK_VIII& mk = unit();
    // Three seconds of descent, from 300 ft to about 285 ft, give the alert time to be raised
    // before timing starts.
    for (int i = 0; i < 180; ++i) {
        descending(i * kDt);
        mk.update(kDt);
        globals().addElapsedSimSeconds(kDt);
    }
    if (!mk.alert_handler.has_alerts(MK_VIII::ALERT_M1_SINK_RATE))
        std::fprintf(stderr, "mk_viii_bench: mode 1 did not alert\n");
    int frame = 0;
    for (auto _ : state) {
        // The mask repeats 512 frames, about 8.5 s, so the height runs from 300 ft to about 257 ft
        // and starts over. The four property writes are timed along with the update.
        descending((frame++ & 511) * kDt);
        mk.update(kDt);
        globals().addElapsedSimSeconds(kDt);
    }
    // Puts the shared properties back on the ground for the benchmarks that follow; the unit
    // itself sees this only at its next update.
    parked();
}
BENCHMARK(BM_MkViiiUpdateInEnvelopes)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

void BM_MkViiiExternalReads(benchmark::State& state)
{
    // The pointers are collected before the loop, so no lookup by path is timed. Each node is read
    // by the type of its list: 17 doubles, 11 booleans, one string and one integer make the 30
    // reads.
    const auto& e = unit().properties_handler.external_properties;
    const KSPropertyNode* doubles[] = {e.ai_roll.get(), e.altimeter_altitude.get(), e.altitude.get(),
                                       e.altitude_agl.get(), e.altitude_gear_agl.get(), e.altitude_radar_agl.get(),
                                       e.orientation_roll.get(), e.asi_speed.get(), e.flaps.get(), e.throttle.get(),
                                       e.latitude.get(), e.longitude.get(), e.nav0_gs_distance.get(),
                                       e.nav0_gs_needle_deflection.get(), e.nav0_heading_needle_deflection.get(),
                                       e.power.get(), e.vs.get()};
    const KSPropertyNode* bools[] = {e.ai_caged.get(), e.ai_serviceable.get(), e.altimeter_serviceable.get(),
                                     e.asi_serviceable.get(), e.gear_down.get(), e.nav0_cdi_serviceable.get(),
                                     e.nav0_gs_serviceable.get(), e.nav0_has_gs.get(), e.nav0_in_range.get(),
                                     e.nav0_nav_loc.get(), e.nav0_serviceable.get()};
    for (auto _ : state) {
        double sum = 0;
        for (const KSPropertyNode* n : doubles)
            sum += n->getDoubleValue();
        int count = 0;
        for (const KSPropertyNode* n : bools)
            count += n->getBoolValue();
        count += *e.autopilot_heading_lock->getStringValue() != '\0';
        count += e.replay_state->getIntValue();
        // Using both totals keeps the compiler from dropping the reads.
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(count);
    }
}
BENCHMARK(BM_MkViiiExternalReads)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

void BM_MkViiiFeeders(benchmark::State& state)
{
    MK_VIII& mk = unit();
    for (auto _ : state) {
        mk.io_handler.feed_inputs();
        benchmark::DoNotOptimize(mk.io_handler.arinc_inputs);
    }
}
BENCHMARK(BM_MkViiiFeeders)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

/// The feeders' reads done by hand: the same nodes, the same tests, into plain variables.
void BM_HeldReads(benchmark::State& state)
{
    const auto& e = unit().properties_handler.external_properties;
    struct Value {
        double value;
        bool valid;
    } inputs[8];
    bool discretes[4];
    for (auto _ : state) {
        discretes[0] = e.gear_down->getBoolValue();
        discretes[1] = e.flaps->getDoubleValue() < 1;
        discretes[2] = e.nav0_gs_distance->getDoubleValue() < 0;
        discretes[3] = *e.autopilot_heading_lock->getStringValue() != '\0';
        inputs[0] = {e.altimeter_altitude->getDoubleValue(), e.altimeter_serviceable->getBoolValue()};
        // Feet per second to feet per minute: -50 becomes -3000.
        inputs[1] = {e.vs->getDoubleValue() * 60, true};
        const double agl = e.altitude_agl->getDoubleValue();
        inputs[2] = {agl < 0 ? 0 : agl, true};
        // The chain stops at the first false flag, and the deflection is then not read either.
        // With the nav flags unit() sets, every node here and in the localizer chain below is
        // read, which keeps the work comparable with the feeders'.
        const bool gs = e.nav0_serviceable->getBoolValue() && e.nav0_gs_serviceable->getBoolValue() &&
                        e.nav0_in_range->getBoolValue() && e.nav0_has_gs->getBoolValue();
        // An invalid input carries 0. A valid deflection of 0.96 gives 0.96 / 0.32 * 0.0875 =
        // 0.2625.
        inputs[3] = {gs ? e.nav0_gs_needle_deflection->getDoubleValue() / 0.32 * 0.0875 : 0, gs};
        inputs[4] = {e.orientation_roll->getDoubleValue(), true};
        const bool loc = e.nav0_serviceable->getBoolValue() && e.nav0_cdi_serviceable->getBoolValue() &&
                         e.nav0_in_range->getBoolValue() && e.nav0_nav_loc->getBoolValue();
        inputs[5] = {loc ? e.nav0_heading_needle_deflection->getDoubleValue() * 0.5 * 0.0775 : 0, loc};
        inputs[6] = {e.asi_speed->getDoubleValue(), e.asi_serviceable->getBoolValue()};
        benchmark::DoNotOptimize(inputs);
        benchmark::DoNotOptimize(discretes);
    }
}
BENCHMARK(BM_HeldReads)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    // Rows refer to benchmarks by name, so a renamed function must be renamed here too. Two rows
    // share the 30 reads as reference; their 20 us goals are only text, while the feeder row
    // carries 1.5 as a number.
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_MkViiiUpdate", "BM_MkViiiExternalReads", "one healthy unit update (goal: 20 us)", "its 30 held external reads"},
         {"BM_MkViiiUpdateInEnvelopes", "BM_MkViiiExternalReads", "one update with modes 1 and 2 alerting (goal: 20 us)",
          "its 30 held external reads"},
         {"BM_MkViiiFeeders", "BM_HeldReads", "the input feeders of one frame", "the same reads through held pointers", 1.5}});
}
