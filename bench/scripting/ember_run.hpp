// The timed loop the script benchmarks share: one run of a script in the script system an
// iteration, its printed output kept from the optimiser; a failing script ends the benchmark.
#pragma once

#include "src/Scripting/ember_sys.hpp"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

namespace bench {

inline void runEmberScript(benchmark::State& state, AVEmberSys& sys, const char* source)
{
    for (auto _ : state) {
        std::string out, errors;
        if (!sys.parseAndRun(source, out, errors))
            throw std::runtime_error("script failed: " + errors);
        benchmark::DoNotOptimize(out);
    }
}

} // namespace bench
