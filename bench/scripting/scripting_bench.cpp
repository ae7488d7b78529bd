// Property access from scripts, 1e6 calls per case, in the same run:
//   path     getprop and setprop of a double by the three-component path "sim/bench/value"
//            (5e5 of each), against Lua 5.4 calling C functions that do the same node lookup
//            and store or read, and against the same loop in C++ (the floor);
//   ghost    props._getValue and props._setValue through a held property-node ghost (5e5 of
//            each), against Lua 5.4 calling C functions on a full userdata that holds the node.
// The closing table gives each time over its reference (below 1: ours is faster).

#include "src/Main/globals.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "bench/common/ratio_reporter.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/props/props.hpp"

#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <memory>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* kPath = "sim/bench/value";

// One global state and one script system for the whole run.
struct World {
    keelson::Dir data = keelson::Dir::tempDir("scripting-bench");
    std::unique_ptr<AVGlobals> globals;
    KSSharedPtr<AVEmberSys> sys;

    World()
    {
        data.setRemoveOnDestroy();
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        globals->setDataRoot(data.path());
        globals->getPropRoot()->setDoubleValue(kPath, 0);
        sys = new AVEmberSys;
        sys->init();
    }
    ~World()
    {
        sys->shutdown();
        sys.reset();
        globals.reset();
        theGlobalState = nullptr;
    }
    KSPropertyNode* root() { return globals->getPropRoot(); }
};

World& world()
{
    static World w;
    return w;
}

void runEmber(benchmark::State& state, const char* source)
{
    World& w = world();
    for (auto _ : state) {
        std::string out, errors;
        if (!w.sys->parseAndRun(source, out, errors))
            throw std::runtime_error("script failed: " + errors);
        benchmark::DoNotOptimize(out);
    }
}

void BM_PathEmber(benchmark::State& state)
{
    runEmber(state, R"(var s = 0;
        var getprop = globals.getprop; var setprop = globals.setprop;
        for (var i = 0; i < 500000; i += 1) { setprop("sim/bench/value", i); s += getprop("sim/bench/value"); }
        s;)");
}

void BM_GhostEmber(benchmark::State& state)
{
    runEmber(state, R"(var n = props._getNode(props._globals(), ["sim/bench/value"]);
        var get = props._getValue; var set = props._setValue;
        var none = []; var one = [0]; var s = 0;
        for (var i = 0; i < 500000; i += 1) { one[0] = i; set(n, one); s += get(n, none); }
        s;)");
}

void BM_PathCpp(benchmark::State& state)
{
    KSPropertyNode* root = world().root();
    for (auto _ : state) {
        double s = 0;
        for (int i = 0; i < 500000; ++i) {
            root->getNode(kPath, true)->setDoubleValue(i);
            s += root->getNode(kPath)->getDoubleValue();
        }
        benchmark::DoNotOptimize(s);
    }
}

// ---- Lua: the same tree work behind C functions ----

int luaGetprop(lua_State* L)
{
    const KSPropertyNode* node = world().root()->getNode(luaL_checkstring(L, 1));
    if (!node)
        return 0;
    lua_pushnumber(L, node->getDoubleValue());
    return 1;
}

int luaSetprop(lua_State* L)
{
    KSPropertyNode* node = world().root()->getNode(luaL_checkstring(L, 1), true);
    lua_pushinteger(L, node->setDoubleValue(luaL_checknumber(L, 2)) ? 1 : 0);
    return 1;
}

KSPropertyNode* checkNode(lua_State* L)
{
    return *static_cast<KSPropertyNode**>(luaL_checkudata(L, 1, "prop"));
}

int luaNode(lua_State* L)
{
    auto** slot = static_cast<KSPropertyNode**>(lua_newuserdatauv(L, sizeof(KSPropertyNode*), 0));
    *slot = world().root()->getNode(luaL_checkstring(L, 1));
    luaL_setmetatable(L, "prop");
    return 1;
}

int luaGetValue(lua_State* L)
{
    lua_pushnumber(L, checkNode(L)->getDoubleValue());
    return 1;
}

int luaSetValue(lua_State* L)
{
    lua_pushinteger(L, checkNode(L)->setDoubleValue(luaL_checknumber(L, 2)) ? 1 : 0);
    return 1;
}

void runLua(benchmark::State& state, const char* source)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_newmetatable(L, "prop");
    lua_pop(L, 1);
    lua_register(L, "getprop", luaGetprop);
    lua_register(L, "setprop", luaSetprop);
    lua_register(L, "node", luaNode);
    lua_register(L, "getValue", luaGetValue);
    lua_register(L, "setValue", luaSetValue);
    for (auto _ : state) {
        if (luaL_loadstring(L, source) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            const std::string error = lua_tostring(L, -1);
            lua_close(L);
            throw std::runtime_error("lua failed: " + error);
        }
        lua_pop(L, 1);
    }
    lua_close(L);
}

void BM_PathLua(benchmark::State& state)
{
    runLua(state, R"(local s = 0
        local getprop, setprop = getprop, setprop
        for i = 0, 500000 - 1 do setprop("sim/bench/value", i); s = s + getprop("sim/bench/value") end
        return s)");
}

void BM_GhostLua(benchmark::State& state)
{
    runLua(state, R"(local n = node("sim/bench/value")
        local get, set = getValue, setValue
        local s = 0
        for i = 0, 500000 - 1 do set(n, i); s = s + get(n) end
        return s)");
}

} // namespace

BENCHMARK(BM_PathEmber)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PathLua)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PathCpp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GhostEmber)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GhostLua)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({
        {"BM_PathEmber", "BM_PathLua", "getprop/setprop by path, Ember / Lua 5.4"},
        {"BM_PathEmber", "BM_PathCpp", "getprop/setprop by path, Ember / C++"},
        {"BM_PathLua", "BM_PathCpp", "getprop/setprop by path, Lua 5.4 / C++"},
        {"BM_GhostEmber", "BM_GhostLua", "_getValue/_setValue on a held node, Ember / Lua 5.4"},
    });
    benchmark::Shutdown();
    return 0;
}
