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

/// `collect`: the garbage of each pass is freed inside it, as the script system's is.
inline void runLuaScript(benchmark::State& state, lua_State* L, const char* source, bool collect)
{
    for (auto _ : state) {
        if (luaL_loadstring(L, source) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            const std::string error = lua_tostring(L, -1);
            lua_close(L);
            throw std::runtime_error("lua failed: " + error);
        }
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
        if (collect)
            lua_gc(L, LUA_GCCOLLECT, 0);
    }
    lua_close(L);
}

} // namespace bench
