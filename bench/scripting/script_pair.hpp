// A row whose script side and Lua side are read from one loop (PairedRuns): each iteration
// runs a pass of each, which of them first taking turns, timed in the processor time of the
// thread that runs it. Passes of a millisecond or less run apart, in repetitions of their
// own, let a neighbour's time slice or a slow stretch of the machine land on one side's.
#pragma once

#include "bench/common/shared_runs.hpp"
#include "bench/scripting/ember_run.hpp"
#include "bench/scripting/lua_run.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace bench {

/// Reports the next repetition of the script's side (`ember`) or the Lua side, running the
/// loop of both when it is not kept yet: `emberSource` in `sys`, `luaSource` in the state
/// `makeLua()` returns (closed at the end). While `warmed` is false one untimed pass of each
/// runs first, and it is set: the first passes bind the program's library calls and grow its
/// heaps, which the side that ran first would pay alone. `luaCollect`: each Lua pass ends with
/// a full collection of its garbage (runLuaOnce), for a reference whose userdata are released
/// in the pass as the script side's host objects are.
template <class MakeLua>
void runScriptPair(benchmark::State& state, keelson::bench::PairedRuns& runs, bool ember, AVEmberSys& sys,
                   MakeLua makeLua, const char* emberSource, const char* luaSource, bool& warmed,
                   bool luaCollect = false)
{
    if (runs.report(state, ember))
        return;
    lua_State* L = makeLua();
    std::string error;
    if (!warmed) {
        warmed = true;
        if (!runEmberOnce(sys, emberSource, false, error) || !runLuaOnce(L, luaSource, luaCollect, error)) {
            lua_close(L);
            state.SkipWithError(error.c_str());
            return;
        }
    }
    runs.runLoop(
        state, ember,
        [&](std::string& failure) {
            return keelson::bench::threadSeconds([&] {
                if (!runEmberOnce(sys, emberSource, false, failure))
                    failure = "script failed: " + failure;
            });
        },
        [&](std::string& failure) {
            return keelson::bench::threadSeconds([&] { runLuaOnce(L, luaSource, luaCollect, failure); });
        });
    lua_close(L);
}

} // namespace bench
