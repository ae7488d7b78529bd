#pragma once

// Benchmarks whose sides are read from one loop: each iteration runs every side in turn and
// times each, so that the sides see the same load and each follows the others as it would in
// a loop of its own. The first benchmark of the group to run a repetition does the work and
// keeps each iteration's times; the others report the kept times of the same repetition
// (manual time) instead of running the loop again. Repetitions are counted per side, so the
// n-th run of each side reports the n-th loop. Only for a fixed iteration count: a kept loop
// is reported only by a run of as many iterations.

#include "keelson/platform/clock.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace keelson::bench {

/// The times of one iteration of a loop of `Sides` sides, a time for each.
template <int Sides>
struct SideTimes {
    double side[Sides] = {};
};

template <class Times>
class SharedRuns
{
public:
    /// Counts this call as the next repetition of `side`. When that repetition's loop is kept,
    /// reports each iteration's `seconds(times)` and returns true; otherwise the caller runs
    /// the loop and hands its times to keep().
    template <class Seconds>
    bool report(benchmark::State& state, int side, Seconds seconds)
    {
        _repetition = _calls[side]++;
        const auto kept = _runs.find(_repetition);
        if (kept == _runs.end() || kept->second.size() != static_cast<size_t>(state.max_iterations))
            return false;
        size_t i = 0;
        for (auto _ : state)
            state.SetIterationTime(seconds(kept->second[i++]));
        return true;
    }

    /// report() of `side`'s own time, for `Times` holding a time for each of its `side[]`.
    bool reportSide(benchmark::State& state, int side)
    {
        return report(state, side, [side](const Times& t) { return t.side[side]; });
    }

    /// Keeps the times of a whole loop for the repetition report() last counted.
    void keep(std::vector<Times> times) { _runs[_repetition] = std::move(times); }

    /// Runs the loop of the repetition report() last counted, for `Times` holding a time for
    /// each of its `side[]`: each iteration runs every side once, `run(s)` returning side s's
    /// seconds, the side that goes first turning from one iteration to the next (from `turn`,
    /// which it advances); reports `side`'s times and keeps the loop for the other sides.
    template <class Run>
    void runTurns(benchmark::State& state, int side, int& turn, Run run)
    {
        constexpr int sides = static_cast<int>(std::extent_v<decltype(Times::side)>);
        std::vector<Times> times;
        for (auto _ : state) {
            Times t;
            for (int k = 0; k < sides; ++k) {
                const int s = (turn + k) % sides;
                t.side[s] = run(s);
            }
            ++turn;
            state.SetIterationTime(t.side[side]);
            times.push_back(t);
        }
        keep(std::move(times));
    }

private:
    std::map<int, int> _calls;
    std::map<int, std::vector<Times>> _runs;
    int _repetition = 0;
};

/// The seconds from `start` to now on the steady clock.
inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// The processor time of the calling thread that `run` takes, in seconds: a side timed so
/// leaves out the time slices other programs took from it.
template <class Run>
double threadSeconds(Run run)
{
    const int64_t start = keelson::platform::threadCpuNanoseconds();
    run();
    return double(keelson::platform::threadCpuNanoseconds() - start) * 1e-9;
}

/// Two sides of a ratio whose runs are single runs of a tenth of a second and more. Run apart,
/// each in a repetition of its own, a slow stretch of the machine (seconds long) can take more
/// runs of one side than of the other, and the median of that side alone. Here each iteration
/// runs both, one right after the other, which of them first taking turns from one loop to the
/// next, and each side reports its own run's time (manual time): a slow stretch meets both
/// runs of an iteration alike. Runs shorter still, a frame of each of two windows say, take
/// turns from one iteration to the next (Turns::EachIteration): a run that follows the other
/// side's may pay for what that one left (a context switch, caches), and both pay it alike.
class PairedRuns
{
public:
    enum class Turns { EachLoop, EachIteration };
    explicit PairedRuns(Turns turns = Turns::EachLoop) : _turns(turns) {}

    /// Reports side `first` (true) or the second side. `runFirst` and `runSecond` take a
    /// `std::string&` for a failure and return the seconds of one run; a failure of either
    /// ends the loop with its text.
    template <class RunFirst, class RunSecond>
    void run(benchmark::State& state, bool first, RunFirst runFirst, RunSecond runSecond)
    {
        if (!report(state, first))
            runLoop(state, first, runFirst, runSecond);
    }

    /// The two halves of run(), for sides with a set-up of their own: counts this call as the
    /// next repetition of `first`'s side and, when that repetition's loop is kept, reports it
    /// and returns true (the caller then sets nothing up).
    bool report(benchmark::State& state, bool first)
    {
        return _runs.report(state, first, [&](const Times& t) { return first ? t.first : t.second; });
    }

    /// Runs and keeps the loop of the repetition report() last counted.
    template <class RunFirst, class RunSecond>
    void runLoop(benchmark::State& state, bool first, RunFirst runFirst, RunSecond runSecond)
    {
        bool firstGoesFirst = _loops++ % 2 == 0;
        std::vector<Times> times;
        for (auto _ : state) {
            Times t;
            std::string error;
            if (firstGoesFirst) {
                t.first = runFirst(error);
                t.second = runSecond(error);
            } else {
                t.second = runSecond(error);
                t.first = runFirst(error);
            }
            if (!error.empty()) {
                state.SkipWithError(error.c_str());
                break;
            }
            if (_turns == Turns::EachIteration)
                firstGoesFirst = !firstGoesFirst;
            state.SetIterationTime(first ? t.first : t.second);
            times.push_back(t);
        }
        _runs.keep(std::move(times));
    }

private:
    struct Times {
        double first = 0, second = 0;
    };
    SharedRuns<Times> _runs;
    Turns _turns;
    int _loops = 0;
};

}  // namespace keelson::bench
