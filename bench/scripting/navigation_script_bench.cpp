// The navigation functions of scripts, in the same run:
//   course   1e6 courseAndDistance(lat, lon, lat, lon) calls from an Ember loop, against the
//            same 1e6 inverse solutions in C++ (the floor) and against Lua 5.4 calling a C
//            function that reads four numbers, solves the same inverse and returns a table
//            of course and distance (the same work a script gets).
// The closing table gives each time over its reference (below 1: ours is faster).

#include "src/Main/globals.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/temp_globals.hpp"

#include "keelson/math/geodesy.hpp"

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

constexpr int kCalls = 1000000;

struct World {
    bench::TempGlobals state{"navigation-bench"};
    KSSharedPtr<AVEmberSys> sys;

    World()
    {
        sys = new AVEmberSys;
        sys->init();
    }
    ~World()
    {
        sys->shutdown();
        sys.reset();
    }
};

World& world()
{
    static World w;
    return w;
}

void BM_CourseEmber(benchmark::State& state)
{
    World& w = world();
    const char* source = R"(var cd = globals.courseAndDistance; var s = 0;
        for (var i = 0; i < 1000000; i += 1) { var r = cd(-37.95, 144.42, -37.65 + i * 1e-7, 143.92); s += r[1]; }
        s;)";
    for (auto _ : state) {
        std::string out, errors;
        if (!w.sys->parseAndRun(source, out, errors))
            throw std::runtime_error("script failed: " + errors);
        benchmark::DoNotOptimize(out);
    }
}

void BM_CourseCpp(benchmark::State& state)
{
    for (auto _ : state) {
        double s = 0;
        for (int i = 0; i < kCalls; ++i) {
            double course = 0, reverse = 0, distance = 0;
            KSGeodesy::inverse(KSGeod::fromDeg(144.42, -37.95), KSGeod::fromDeg(143.92, -37.65 + i * 1e-7), course,
                               reverse, distance);
            s += distance;
        }
        benchmark::DoNotOptimize(s);
    }
}

int luaCourseAndDistance(lua_State* L)
{
    const KSGeod a = KSGeod::fromDeg(luaL_checknumber(L, 2), luaL_checknumber(L, 1));
    const KSGeod b = KSGeod::fromDeg(luaL_checknumber(L, 4), luaL_checknumber(L, 3));
    double course = 0, reverse = 0, distance = 0;
    if (!KSGeodesy::inverse(a, b, course, reverse, distance))
        return luaL_error(L, "courseAndDistance: no solution");
    lua_createtable(L, 2, 0);
    lua_pushnumber(L, course);
    lua_rawseti(L, -2, 1);
    lua_pushnumber(L, distance * 0.0005399568034557235);
    lua_rawseti(L, -2, 2);
    return 1;
}

void BM_CourseLua(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_register(L, "courseAndDistance", luaCourseAndDistance);
    const char* source = R"(local cd = courseAndDistance; local s = 0
        for i = 0, 999999 do local r = cd(-37.95, 144.42, -37.65 + i * 1e-7, 143.92); s = s + r[2] end
        return s)";
    for (auto _ : state) {
        if (luaL_loadstring(L, source) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) {
            const std::string error = lua_tostring(L, -1);
            lua_close(L);
            throw std::runtime_error("lua failed: " + error);
        }
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_pop(L, 1);
    }
    lua_close(L);
}

} // namespace

BENCHMARK(BM_CourseEmber)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CourseLua)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CourseCpp)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({
        {"BM_CourseEmber", "BM_CourseLua", "1e6 courseAndDistance, Ember", "Lua 5.4 calling a C function of the same inverse", 1.0},
        {"BM_CourseEmber", "BM_CourseCpp", "1e6 courseAndDistance, Ember", "the same inverse in C++ (no goal)", 0.0},
    });
    benchmark::Shutdown();
    return 0;
}
