// The time manager against its references, each in the same run:
// - frame pacing at 30 and 60 Hz (two seconds of frames at each rate by default, so that the
//   four sides take 8 s of wall time; VANESIM_PACING_FRAMES sets another count): the jitter
//   of the frame starts, root mean square of each frame interval's difference from the
//   period, against a loop paced with clock_nanosleep (TIMER_ABSTIME). Both sides wait for
//   the same frame starts; the time manager sleeps to 2 ms before each and spins the rest, so
//   its CPU time is not what is compared. The time reported is the jitter itself, so the
//   ratio is ours / theirs. Each side's frames are split into kPacingRepetitions runs, their
//   median its figure: one late wake-up (a neighbour's busy moment) weighs whole on the
//   root mean square of the run it falls in, and in a single run it decided the row; the
//   runs of both sides interleave when the program runs shuffled.
// - the time-of-day search for noon over a day (secondsUntilSunAngle) against libnova's
//   ln_get_solar_rst for the same place and date, with the difference of their answers.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/bench_globals.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Time/body_positions.hpp"
#include "src/Time/time_manager.hpp"

#include "keelson/math/ephemeris.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/timing/sim_time.hpp"

#include <benchmark/benchmark.h>

#include <libnova/julian_day.h>
#include <libnova/solar.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int kPacingRepetitions = 5;

// The frames timed in one of a side's runs: its share of the side's total, less the frame the
// time manager's first step waits for in each run, so that the runs take no longer together
// than one run of the total did.
int pacingFrames(double hz)
{
    const char* text = std::getenv("VANESIM_PACING_FRAMES");
    const int n = text ? std::atoi(text) : 0;
    const int total = n > 1 ? n : int(hz * 2.0);
    return std::max(2, total / kPacingRepetitions - 1);
}

double rmsJitter(const std::vector<int64_t>& starts, double hz)
{
    const double period = 1e9 / hz;
    double sum = 0;
    for (size_t i = 1; i < starts.size(); ++i) {
        const double d = double(starts[i] - starts[i - 1]) - period;
        sum += d * d;
    }
    return std::sqrt(sum / double(starts.size() - 1)) * 1e-9;
}

void BM_Pacing_TimeManager(benchmark::State& state)
{
    const double hz = double(state.range(0));
    bench::globals();
    avSetDouble("/sim/model-hz", 120);
    avSetDouble("/sim/frame-rate-throttle-hz", hz);
    avSetBool("/sim/sceneryloaded", true);
    KSSharedPtr<TimeManager> manager(new TimeManager);
    theGlobalState->getSubsystemMgr()->add("time", manager, KSSubsystemMgr::INIT);
    manager->init();
    const int frames = pacingFrames(hz);
    std::vector<int64_t> starts(static_cast<size_t>(frames));
    for (auto _ : state) {
        double simDt = 0, realDt = 0;
        manager->computeTimeDeltas(simDt, realDt);
        for (int i = 0; i < frames; ++i) {
            manager->computeTimeDeltas(simDt, realDt);
            starts[size_t(i)] = keelson::platform::monotonicNanoseconds();
        }
        const double jitter = rmsJitter(starts, hz);
        state.SetIterationTime(jitter);
        state.counters["jitter_us"] = jitter * 1e6;
    }
    theGlobalState->getSubsystemMgr()->remove("time");
}

void BM_Pacing_ClockNanosleep(benchmark::State& state)
{
    const double hz = double(state.range(0));
    const int frames = pacingFrames(hz);
    const int64_t period = int64_t(1e9 / hz);
    std::vector<int64_t> starts(static_cast<size_t>(frames));
    for (auto _ : state) {
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (int i = 0; i < frames; ++i) {
            next.tv_nsec += period;
            while (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
            starts[size_t(i)] = keelson::platform::monotonicNanoseconds();
        }
        const double jitter = rmsJitter(starts, hz);
        state.SetIterationTime(jitter);
        state.counters["jitter_us"] = jitter * 1e6;
    }
}

// Greenwich, 2024-11-03.
constexpr double kLonDeg = 0.0, kLatDeg = 51.48;
const time_t kDay = ksTimeGetGMT(124, 10, 3, 0, 0, 0);

time_t libnovaTransit()
{
    ln_lnlat_posn observer{kLonDeg, kLatDeg};
    ln_rst_time rst{};
    time_t day = kDay;
    ln_get_solar_rst(ln_get_julian_from_timet(&day), &observer, &rst);
    time_t transit = 0;
    ln_get_timet_from_julian(rst.transit, &transit);
    return transit;
}

void BM_Noon_SecondsUntilSunAngle(benchmark::State& state)
{
    bench::globals();
    // The sun's direction published as the ephemeris subsystem does.
    KSEphemeris eph(VANESIM_SOURCE_DATA_DIR "/Astro");
    const time_t start = kDay + 6 * 3600;
    KSTime t(KSGeod(), "", start);
    t.update(KSGeod(), start, 0);
    eph.update(t.modifiedJulianDate(), t.localSiderealTime(), kLatDeg);
    avSetDouble("/ephemeris/sun/xs", eph.sun().xs());
    avSetDouble("/ephemeris/sun/ye", eph.sun().ye());
    avSetDouble("/ephemeris/sun/ze", eph.sun().ze());
    const KSGeod where = KSGeod::fromDeg(kLonDeg, kLatDeg);
    time_t answer = 0;
    for (auto _ : state) {
        answer = start + time_t(secondsUntilSunAngle(start, where, 0.0, true));
        benchmark::DoNotOptimize(answer);
    }
    state.counters["minus_libnova_s"] = double(answer - libnovaTransit());
}

void BM_Noon_LibnovaSolarRst(benchmark::State& state)
{
    ln_lnlat_posn observer{kLonDeg, kLatDeg};
    time_t day = kDay;
    const double jd = ln_get_julian_from_timet(&day);
    for (auto _ : state) {
        ln_rst_time rst{};
        benchmark::DoNotOptimize(ln_get_solar_rst(jd, &observer, &rst));
        benchmark::DoNotOptimize(rst.transit);
    }
}

BENCHMARK(BM_Pacing_TimeManager)->Arg(30)->Arg(60)->Iterations(1)->Repetitions(kPacingRepetitions)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Pacing_ClockNanosleep)->Arg(30)->Arg(60)->Iterations(1)->Repetitions(kPacingRepetitions)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Noon_SecondsUntilSunAngle)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Noon_LibnovaSolarRst)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        // The pacing spins its last 2 ms: its frame starts are to be no more scattered than
        // those of a plain absolute sleep.
        {{"BM_Pacing_TimeManager/30", "BM_Pacing_ClockNanosleep/30",
          "frame-start jitter at 30 Hz: time manager", "clock_nanosleep to the same absolute starts", 1.0},
         {"BM_Pacing_TimeManager/60", "BM_Pacing_ClockNanosleep/60",
          "frame-start jitter at 60 Hz: time manager", "clock_nanosleep to the same absolute starts", 1.0},
         // Ours searches the sun's angle through the ephemeris step by step, libnova solves
         // the transit directly: a stated limit.
         {"BM_Noon_SecondsUntilSunAngle", "BM_Noon_LibnovaSolarRst", "noon search over a day: secondsUntilSunAngle",
          "ln_get_solar_rst for the same place and date (one transit)", 4.0}});
}
