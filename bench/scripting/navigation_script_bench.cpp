// The navigation functions of scripts, in the same run:
//   course   1e6 courseAndDistance(lat, lon, lat, lon) calls from an Ember loop, against the
//            same 1e6 inverse solutions in C++ (the floor) and against Lua 5.4 calling a C
//            function that reads four numbers, solves the same inverse and returns a table
//            of course and distance (the same work a script gets).
//   range    100 findNavaidsWithinRange(lat, lon, 200) calls over a cache of 50,000 VORs (about
//            500 found per call, each handed out as a ghost), against the same searches in
//            C++ (findWithinRange and sortByRange: the floor) and against Lua 5.4 calling a C
//            function that does them and returns a table of full userdata, each holding a
//            reference to its navaid.
// The closing table gives each time over its reference (below 1: ours is faster).

#include "src/Main/globals.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "bench/common/nav_cache_fixture.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "bench/scripting/ember_run.hpp"
#include "bench/scripting/lua_run.hpp"

#include "keelson/math/geodesy.hpp"
#include "src/Navaids/navlist.hpp"
#include "src/Navaids/positioned.hpp"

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

constexpr int kSearches = 100;

struct World : bench::NavCacheFixture {
    KSSharedPtr<AVEmberSys> sys;

    World() : NavCacheFixture("navigation-bench")
    {
        // 50,000 VORs on a grid over 0-60N 0-60E (a 250 x 200 lattice).
        NavDataCache::Transaction transaction(cache.get());
        for (int i = 0; i < 250; ++i)
            for (int j = 0; j < 200; ++j)
                cache->insertNavaid(AVPositioned::VOR, "V" + std::to_string(i * 200 + j), "BENCH VOR",
                                    KSGeod::fromDeg(j * 0.3, i * 0.24), 11000 + (i + j) % 800, 100, 0.0, 0, 0);
        transaction.commit();
        // No data-folder scripts: the run times the calls alone.
        globals->setDataRoot(home.path() / "data");
        sys = new AVEmberSys;
        sys->init();
        // Every navaid loaded once, so no side pays for reading rows.
        for (int k = 0; k < kSearches; ++k)
            cppSearch(k);
    }
    static size_t cppSearch(int k)
    {
        const KSGeod pos = KSGeod::fromDeg(10 + (k % 10) * 4.0, 10 + (k / 10) * 4.0);
        AVNavList::TypeFilter filter(AVPositioned::VOR);
        AVPositionedList found = AVPositioned::findWithinRange(pos, 200, &filter);
        AVPositioned::sortByRange(found, pos);
        return found.size();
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

void runEmber(benchmark::State& state, const char* source)
{
    bench::runEmberScript(state, *world().sys.get(), source);
}

void runLua(benchmark::State& state, lua_State* L, const char* source, bool collect)
{
    bench::runLuaScript(state, L, source, collect);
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

const char* const kCourseEmber = R"(var cd = globals.courseAndDistance; var s = 0;
        for (var i = 0; i < 1000000; i += 1) { var r = cd(-37.95, 144.42, -37.65 + i * 1e-7, 143.92); s += r[1]; }
        s;)";

const char* const kCourseLua = R"(local cd = courseAndDistance; local s = 0
        for i = 0, 999999 do local r = cd(-37.95, 144.42, -37.65 + i * 1e-7, 143.92); s = s + r[2] end
        return s)";

// The same inverse solutions in C++, a function of its own so that the loop around the other
// sides does not shape how the compiler lays it out.
[[gnu::noinline]] void courseCpp()
{
    double s = 0;
    for (int i = 0; i < kCalls; ++i) {
        double course = 0, reverse = 0, distance = 0;
        KSGeodesy::inverse(KSGeod::fromDeg(144.42, -37.95), KSGeod::fromDeg(143.92, -37.65 + i * 1e-7), course,
                           reverse, distance);
        s += distance;
    }
    benchmark::DoNotOptimize(s);
}

// The three course sides are read from one loop (SharedRuns): each iteration runs the Ember
// script, the Lua chunk and the C++ loop once each, the side that goes first turning from one
// iteration to the next, and times each by the processor time of the thread that runs all of
// it (the scripts, the inverse and the collections). A side's run takes about a quarter of a
// second: run apart on the clock, five of one side and then five of the next, a slow stretch
// of the machine could take the runs of one side and miss the other's; paired, both meet it
// alike. What is left moves with the run as a whole: each side's median moves by about 2 %
// from one run of the program to the next, the spread within a run being under 1 %.
enum CourseSide { kCourseEmberSide, kCourseLuaSide, kCourseCppSide, kCourseSides };
using CourseTimes = keelson::bench::SideTimes<kCourseSides>;

void courseSide(benchmark::State& state, int side)
{
    static keelson::bench::SharedRuns<CourseTimes> runs;
    if (runs.reportSide(state, side))
        return;
    AVEmberSys& sys = *world().sys.get();
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_register(L, "courseAndDistance", luaCourseAndDistance);
    std::string error;
    const auto run = [&](int s) {
        return keelson::bench::threadSeconds([&] {
            if (s == kCourseEmberSide) {
                if (!bench::runEmberOnce(sys, kCourseEmber, false, error) && error.empty())
                    error = "script failed";
            } else if (s == kCourseLuaSide) {
                bench::runLuaOnce(L, kCourseLua, false, error);
            } else {
                courseCpp();
            }
        });
    };
    static int turn = 0;
    runs.runTurns(state, side, turn, run);
    lua_close(L);
    if (!error.empty())
        state.SkipWithError(error.c_str());
}

void BM_CourseEmber(benchmark::State& state) { courseSide(state, kCourseEmberSide); }
void BM_CourseLua(benchmark::State& state) { courseSide(state, kCourseLuaSide); }
void BM_CourseCpp(benchmark::State& state) { courseSide(state, kCourseCppSide); }

void BM_RangeEmber(benchmark::State& state)
{
    const char* source = R"(var find = globals.findNavaidsWithinRange; var n = 0;
        for (var k = 0; k < 100; k += 1) {
            var found = find(10 + (k - int(k / 10) * 10) * 4, 10 + int(k / 10) * 4, 200, "vor");
            n += size(found);
        }
        n;)";
    runEmber(state, source);
}

void BM_RangeCpp(benchmark::State& state)
{
    world();
    for (auto _ : state) {
        size_t n = 0;
        for (int k = 0; k < kSearches; ++k)
            n += World::cppSearch(k);
        benchmark::DoNotOptimize(n);
    }
}

int luaReleaseNavaid(lua_State* L)
{
    auto* slot = static_cast<KSSharedPtr<AVPositioned>*>(luaL_checkudata(L, 1, "navaid"));
    slot->~KSSharedPtr<AVPositioned>();
    return 0;
}

int luaFindNavaidsWithinRange(lua_State* L)
{
    const KSGeod pos = KSGeod::fromDeg(luaL_checknumber(L, 2), luaL_checknumber(L, 1));
    AVNavList::TypeFilter filter(AVPositioned::VOR);
    AVPositionedList found = AVPositioned::findWithinRange(pos, luaL_checknumber(L, 3), &filter);
    AVPositioned::sortByRange(found, pos);
    lua_createtable(L, int(found.size()), 0);
    for (size_t i = 0; i < found.size(); ++i) {
        void* slot = lua_newuserdatauv(L, sizeof(KSSharedPtr<AVPositioned>), 0);
        new (slot) KSSharedPtr<AVPositioned>(found[i]);
        luaL_setmetatable(L, "navaid");
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

void BM_RangeLua(benchmark::State& state)
{
    world();
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_newmetatable(L, "navaid");
    lua_pushcfunction(L, luaReleaseNavaid);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    lua_register(L, "findNavaidsWithinRange", luaFindNavaidsWithinRange);
    const char* source = R"(local find = findNavaidsWithinRange; local n = 0
        for k = 0, 99 do
            local found = find(10 + (k % 10) * 4, 10 + (k // 10) * 4, 200)
            n = n + #found
        end
        return n)";
    runLua(state, L, source, true);
}

} // namespace

BENCHMARK(BM_RangeEmber)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_RangeLua)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_RangeCpp)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_CourseEmber)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_CourseLua)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_CourseCpp)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->UseManualTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({
        {"BM_CourseEmber", "BM_CourseLua", "1e6 courseAndDistance, Ember", "Lua 5.4 calling a C function of the same inverse", 1.0},
        {"BM_CourseEmber", "BM_CourseCpp", "1e6 courseAndDistance, Ember", "the same inverse in C++ (no goal)", 0.0},
        {"BM_RangeEmber", "BM_RangeLua", "100 findNavaidsWithinRange(200) over 50,000 VORs, Ember",
         "Lua 5.4 calling a C function of the same search, userdata results", 1.0},
        {"BM_RangeEmber", "BM_RangeCpp", "100 findNavaidsWithinRange(200) over 50,000 VORs, Ember",
         "the same searches in C++ (no goal)", 0.0},
    });
    benchmark::Shutdown();
    return 0;
}
