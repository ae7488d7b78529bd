// The timed loop the Lua references of the script benchmarks share: one run of a chunk an
// iteration in a prepared state, which it closes at the end; a failing chunk ends the
// benchmark.
#pragma once

#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <stdexcept>
#include <string>

namespace bench {

/// One run of a chunk in `L`, its result kept from the optimiser; false, with the error in
/// `error`, when it fails. `collect`: the garbage of the run is freed inside it, as the script
/// system's is.
inline bool runLuaOnce(lua_State* L, const char* source, bool collect, std::string& error)
{
    if (luaL_loadstring(L, source) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
        error = "lua failed: " + std::string(lua_tostring(L, -1));
        lua_pop(L, 1);
        return false;
    }
    benchmark::DoNotOptimize(lua_tonumber(L, -1));
    lua_pop(L, 1);
    if (collect)
        lua_gc(L, LUA_GCCOLLECT, 0);
    return true;
}

/// runLuaOnce() an iteration (see there for `collect`); the state is closed at the end.
inline void runLuaScript(benchmark::State& state, lua_State* L, const char* source, bool collect)
{
    for (auto _ : state) {
        std::string error;
        if (!runLuaOnce(L, source, collect, error)) {
            lua_close(L);
            throw std::runtime_error(error);
        }
    }
    lua_close(L);
}

} // namespace bench
