#pragma once

// Benchmarks whose sides are read from one loop: each iteration runs every side in turn and
// times each, so that the sides see the same load and each follows the others as it would in
// a loop of its own. The first benchmark of the group to run a repetition does the work and
// keeps each iteration's times; the others report the kept times of the same repetition
// (manual time) instead of running the loop again. Repetitions are counted per side, so the
// n-th run of each side reports the n-th loop. Only for a fixed iteration count: a kept loop
// is reported only by a run of as many iterations.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <utility>
#include <vector>

namespace keelson::bench {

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

    /// Keeps the times of a whole loop for the repetition report() last counted.
    void keep(std::vector<Times> times) { _runs[_repetition] = std::move(times); }

private:
    std::map<int, int> _calls;
    std::map<int, std::vector<Times>> _runs;
    int _repetition = 0;
};

}  // namespace keelson::bench
