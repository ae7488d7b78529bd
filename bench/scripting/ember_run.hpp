// The timed loop the script benchmarks share: one run of a script in the script system an
// iteration, its printed output kept from the optimiser; a failing script ends the benchmark.
#pragma once

#include "src/Scripting/ember_sys.hpp"

#include "keelson/ember/collector_hook.hpp"
#include "keelson/ember/heap.hpp"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

namespace bench {

/// One run of a script in the script system; false, with the errors in `errors`, when it
/// fails. `collect`: the garbage of the run is collected and the host objects of its ghosts
/// are released inside it, as a frame's update releases them and as the Lua references that
/// collect fully each pass do; without it the releases of every pass wait in the queue.
inline bool runEmberOnce(AVEmberSys& sys, const char* source, bool collect, std::string& errors)
{
    std::string out;
    if (!sys.parseAndRun(source, out, errors))
        return false;
    if (collect) {
        emGC();
        ember::runDeferredGhostDeletes();
    }
    benchmark::DoNotOptimize(out);
    return true;
}

/// runEmberOnce() an iteration (see there for `collect`).
inline void runEmberScript(benchmark::State& state, AVEmberSys& sys, const char* source, bool collect = false)
{
    for (auto _ : state) {
        std::string errors;
        if (!runEmberOnce(sys, source, collect, errors))
            throw std::runtime_error("script failed: " + errors);
    }
}

} // namespace bench
