// The "canvas" module's layout items, in the same run:
//   geometry  1e6 item.setGeometry([i, 1, 2, 3]) each followed by a read of item.geometry,
//             against the same calls in C++ and against Lua 5.4 calling C functions that
//             read a 4-table and hand a new one back.
// The closing table gives each time over its reference (below 1: ours is faster).

#include "src/Main/globals.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "bench/common/bench_globals.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "bench/scripting/ember_run.hpp"
#include "bench/scripting/lua_run.hpp"

#include "keelson/canvas/layout/box_layout.hpp"
#include "keelson/ember/bind_ghost.hpp"
#include "keelson/misc/dir.hpp"

#include <benchmark/benchmark.h>

namespace kc = keelson::canvas;

namespace {

// Times one million rectangle writes, each followed by a read-back, on three sides: an Ember
// script, a Lua chunk and a plain C++ loop. The Ember and C++ sides work on the one layout item
// held by a lazily built world, while the Lua side keeps its rectangle in a file-level variable
// and needs no world. The main function runs all three through one reporter, which then prints the
// Ember time over each of the others. The scripts spell the call count out as a literal, so a
// change to this constant must be repeated in both.
constexpr int kCalls = 1000000;

struct World {
    keelson::Dir home = keelson::Dir::tempDir("canvas-module-bench");
    KSSharedPtr<AVEmberSys> sys;
    KSSharedPtr<kc::BoxLayout> item{new kc::HBoxLayout};

    World()
    {
        // Logging is cut to alerts before the script system starts, and the home and data folders
        // are set before init() runs.
        ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
        home.setRemoveOnDestroy();
        AVGlobals& g = bench::globals();
        g.setHomeDir(home.path());
        g.setDataRoot(home.path() / "data");
        sys = new AVEmberSys;
        sys->init();
        emContext* c = sys->context();
        // Binds the item to the global name the Ember script reads; the context is taken only
        // after init().
        emHash_putSymbol(c, sys->globals(), "benchItem", ember::toEmber(c, item));
    }
    ~World()
    {
        // The script system goes down here, in the body, while the item and the temporary home
        // still exist, since members are destroyed after it.
        sys->shutdown();
        sys.reset();
    }
};

World& world()
{
    static World w;
    return w;
}

// Carries the rectangle from luaSetGeometry to luaGeometry between calls.
kc::LayoutRect luaRect;

int luaSetGeometry(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    int n[4];
    for (int i = 0; i < 4; ++i) {
        lua_rawgeti(L, 1, i + 1);
        n[i] = int(luaL_checknumber(L, -1));
        lua_pop(L, 1);
    }
    // The table holds x, y, width, height but the rectangle takes edges: {5, 1, 2, 3} becomes (5,
    // 1, 7, 4).
    luaRect = kc::LayoutRect(n[0], n[1], n[0] + n[2], n[1] + n[3]);
    return 0;
}

int luaGeometry(lua_State* L)
{
    lua_createtable(L, 4, 0);
    const double v[4] = {double(luaRect.l()), double(luaRect.t()), double(luaRect.width()), double(luaRect.height())};
    for (int i = 0; i < 4; ++i) {
        lua_pushnumber(L, v[i]);
        // Pops the number, leaving the table on top to be returned.
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

void BM_GeometryEmber(benchmark::State& state)
{
    world();
    bench::runEmberScript(state, *world().sys.get(),
                          "var w = benchItem; var s = 0;"
                          "for (var i = 0; i < 1000000; i += 1) { w.setGeometry([i, 1, 2, 3]); s += w.geometry()[0]; } s;");
}
void BM_GeometryLua(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_register(L, "setGeometry", luaSetGeometry);
    lua_register(L, "geometry", luaGeometry);
    // runLuaScript closes the state, so it must not be closed here; false skips the full
    // collection, as the Ember side does by default.
    bench::runLuaScript(state, L,
                        "local s = 0; for i = 1, 1000000 do setGeometry({i, 1, 2, 3}); s = s + geometry()[1] end return s",
                        false);
}
void BM_GeometryCpp(benchmark::State& state)
{
    kc::LayoutItem* item = world().item.get();
    for (auto _ : state) {
        double s = 0;
        for (int i = 0; i < kCalls; ++i) {
            // Makes the pointer opaque to the compiler on each pass, so the calls are not folded
            // together.
            benchmark::DoNotOptimize(item);
            item->setGeometry(kc::LayoutRect(i, 1, i + 2, 4));
            s += item->geometry().l();
        }
        benchmark::DoNotOptimize(s);
    }
}

}  // namespace

BENCHMARK(BM_GeometryEmber)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GeometryLua)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GeometryCpp)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Rows find their times by benchmark name, so a renamed function must be renamed here too.
    reporter.printRatios({
        {"BM_GeometryEmber", "BM_GeometryLua", "1e6 setGeometry and geometry, Ember", "Lua 5.4 C functions on 4-tables", 1.0},
        {"BM_GeometryEmber", "BM_GeometryCpp", "1e6 setGeometry and geometry, Ember", "the same calls in C++ (no goal)", 0.0},
    });
    benchmark::Shutdown();
    return 0;
}
