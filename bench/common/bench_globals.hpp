// The simulator's global state for the benchmarks of its subsystems: one per process, made on
// first use and kept to the end, as the simulator keeps its own.
#pragma once

#include "src/Main/globals.hpp"

#include <memory>

namespace bench {

inline AVGlobals& globals()
{
    static std::unique_ptr<AVGlobals> g = [] {
        auto made = std::make_unique<AVGlobals>();
        theGlobalState = made.get();
        return made;
    }();
    return *g;
}

} // namespace bench
