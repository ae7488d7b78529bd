// The flight-plan functions of scripts, in the same run:
//   edit     a new plan, 1,000 appendWP(createWP(...)) calls, then one insertWaypoints of 200
//            new waypoints, with 0, 1 and 3 script delegates counting waypointsChanged; against
//            the same edits in C++ with as many C++ delegates (the floor), and against Lua 5.4
//            calling C functions that make the waypoints and do the edits, its delegates Lua
//            functions that the plan calls through a C++ delegate.
//   getWP    1e5 fp.getWP(i) reads over a 200-leg plan, each result a leg handed to the script,
//            against legAtIndex in C++ and Lua calling a C function that returns a full
//            userdata holding the leg.
// The closing table gives each time over its reference (below 1: ours is faster).

#include "src/Main/globals.hpp"
#include "src/Navaids/route/flightplan.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/platform/clock.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include "bench/common/nav_cache_fixture.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "bench/scripting/ember_run.hpp"
#include "bench/scripting/lua_run.hpp"

#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

using namespace aerovane;

namespace {

struct World : bench::NavCacheFixture {
    KSSharedPtr<AVEmberSys> sys;

    World() : NavCacheFixture("flight-plan-bench")
    {
        // No data-folder scripts: the run times the calls alone.
        globals->setDataRoot(home.path() / "data");
        sys = new AVEmberSys;
        // Registered as the program registers it: script delegates find their system there.
        globals->addSubsystem("ember", sys.get(), KSSubsystemMgr::INIT);
        sys->init();
    }
    ~World()
    {
        sys->shutdown();
        globals->getSubsystemMgr()->remove("ember");
        sys.reset();
    }
};

World& world()
{
    static World w;
    return w;
}

// ---- Ember ----

std::string editScript(int delegates)
{
    std::string s = "var n = {count: 0}; ";
    for (int i = 0; i < delegates; ++i)
        s += "registerFlightPlanDelegate(func(fp) { return {waypointsChanged: func(p) { n.count += 1 }}; }, \"d" +
             std::to_string(i) + "\"); ";
    s += R"(var fp = createFlightplan(); var make = globals.createWP;
        for (var i = 0; i < 1000; i += 1) fp.appendWP(make(i * 0.001, 0, "W"));
        var list = setsize([], 200);
        for (var i = 0; i < 200; i += 1) list[i] = make(1 + i * 0.001, 0.5, "V");
        fp.insertWaypoints(list, 500);)";
    for (int i = 0; i < delegates; ++i)
        s += " unregisterFlightPlanDelegate(\"d" + std::to_string(i) + "\");";
    s += " fp.getPlanSize() + n.count;";
    return s;
}

void BM_GetWPEmber(benchmark::State& state)
{
    const char* source = R"(var fp = createFlightplan(); for (var i = 0; i < 200; i += 1) fp.appendWP(createWP(i * 0.01, 0, "W"));
        var s = 0; var get = fp.getWP;
        for (var i = 0; i < 100000; i += 1) { var leg = fp.getWP(i - int(i / 200) * 200); s += 1; }
        s;)";
    bench::runEmberScript(state, *world().sys.get(), source, true);
}

// ---- C++ ----

struct CountingDelegate : FlightPlan::Delegate {
    int* count;
    explicit CountingDelegate(int* c) : count(c) {}
    void waypointsChanged() override { ++*count; }
};

template <int Delegates>
void BM_EditCpp(benchmark::State& state)
{
    world();
    for (auto _ : state) {
        int count = 0;
        FlightPlanRef fp(new FlightPlan);
        std::vector<std::unique_ptr<CountingDelegate>> delegates;
        for (int i = 0; i < Delegates; ++i) {
            delegates.push_back(std::make_unique<CountingDelegate>(&count));
            fp->addDelegate(delegates.back().get());
        }
        for (int i = 0; i < 1000; ++i)
            fp->insertWayptAtIndex(new BasicWaypt(KSGeod::fromDeg(0, i * 0.001), "W", nullptr), fp->numLegs());
        WayptVec list;
        for (int i = 0; i < 200; ++i)
            list.push_back(new BasicWaypt(KSGeod::fromDeg(0.5, 1 + i * 0.001), "V", nullptr));
        fp->insertWayptsAtIndex(list, 500);
        for (auto& d : delegates)
            fp->removeDelegate(d.get());
        benchmark::DoNotOptimize(fp->numLegs() + count);
    }
}

void BM_GetWPCpp(benchmark::State& state)
{
    world();
    for (auto _ : state) {
        FlightPlanRef fp(new FlightPlan);
        for (int i = 0; i < 200; ++i)
            fp->insertWayptAtIndex(new BasicWaypt(KSGeod::fromDeg(0, i * 0.01), "W", nullptr), -1);
        double s = 0;
        for (int i = 0; i < 100000; ++i) {
            FlightPlan::LegRef leg = fp->legAtIndex(i % 200);
            s += 1;
            benchmark::DoNotOptimize(leg.get());
        }
        benchmark::DoNotOptimize(s);
    }
}

// ---- Lua 5.4 ----

template <class T>
int luaRelease(lua_State* L)
{
    auto* slot = static_cast<KSSharedPtr<T>*>(lua_touserdata(L, 1));
    slot->~KSSharedPtr<T>();
    return 0;
}

template <class T>
void pushRef(lua_State* L, T* object, const char* meta)
{
    void* slot = lua_newuserdatauv(L, sizeof(KSSharedPtr<T>), 0);
    new (slot) KSSharedPtr<T>(object);
    luaL_setmetatable(L, meta);
}

template <class T>
T* checkRef(lua_State* L, int index, const char* meta)
{
    return static_cast<KSSharedPtr<T>*>(luaL_checkudata(L, index, meta))->get();
}

// A plan's delegate calling a Lua function with the plan.
struct LuaDelegate : FlightPlan::Delegate {
    lua_State* L;
    int function;
    FlightPlan* plan;
    void waypointsChanged() override
    {
        lua_rawgeti(L, LUA_REGISTRYINDEX, function);
        pushRef(L, plan, "plan");
        lua_call(L, 1, 0);
    }
};

struct LuaDelegates {
    std::vector<int> functions;
    std::vector<std::unique_ptr<LuaDelegate>> made;
};

LuaDelegates& luaDelegates()
{
    static LuaDelegates d;
    return d;
}

int luaCreateFlightplan(lua_State* L)
{
    FlightPlanRef fp(new FlightPlan);
    for (int f : luaDelegates().functions) {
        auto d = std::make_unique<LuaDelegate>();
        d->L = L;
        d->function = f;
        d->plan = fp.get();
        fp->addDelegate(d.get());
        luaDelegates().made.push_back(std::move(d));
    }
    pushRef(L, fp.get(), "plan");
    return 1;
}

int luaRegisterDelegate(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_pushvalue(L, 1);
    luaDelegates().functions.push_back(luaL_ref(L, LUA_REGISTRYINDEX));
    return 0;
}

int luaUnregisterDelegates(lua_State* L)
{
    for (int f : luaDelegates().functions)
        luaL_unref(L, LUA_REGISTRYINDEX, f);
    luaDelegates().functions.clear();
    return 0;
}

int luaCreateWP(lua_State* L)
{
    WayptRef w(new BasicWaypt(KSGeod::fromDeg(luaL_checknumber(L, 2), luaL_checknumber(L, 1)), luaL_checkstring(L, 3), nullptr));
    pushRef(L, w.get(), "waypoint");
    return 1;
}

int luaAppendWP(lua_State* L)
{
    FlightPlan* fp = checkRef<FlightPlan>(L, 1, "plan");
    Waypt* w = checkRef<Waypt>(L, 2, "waypoint");
    const int index = fp->numLegs();
    fp->insertWayptAtIndex(WayptRef(w), index);
    lua_pushinteger(L, index);
    return 1;
}

int luaInsertWaypoints(lua_State* L)
{
    FlightPlan* fp = checkRef<FlightPlan>(L, 1, "plan");
    luaL_checktype(L, 2, LUA_TTABLE);
    WayptVec list;
    const lua_Integer n = luaL_len(L, 2);
    for (lua_Integer i = 1; i <= n; ++i) {
        lua_rawgeti(L, 2, i);
        if (auto* slot = static_cast<KSSharedPtr<Waypt>*>(luaL_testudata(L, -1, "waypoint")))
            list.push_back(*slot);
        lua_pop(L, 1);
    }
    fp->insertWayptsAtIndex(list, int(luaL_checkinteger(L, 3)));
    return 0;
}

int luaPlanSize(lua_State* L)
{
    lua_pushinteger(L, checkRef<FlightPlan>(L, 1, "plan")->numLegs());
    return 1;
}

int luaGetWP(lua_State* L)
{
    FlightPlan* fp = checkRef<FlightPlan>(L, 1, "plan");
    const lua_Integer i = luaL_checkinteger(L, 2);
    if (i < 0 || i >= fp->numLegs()) {
        lua_pushnil(L);
        return 1;
    }
    pushRef(L, fp->legAtIndex(int(i)).get(), "leg");
    return 1;
}

lua_State* newLua()
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    const std::pair<const char*, lua_CFunction> metas[] = {
        {"plan", luaRelease<FlightPlan>}, {"waypoint", luaRelease<Waypt>}, {"leg", luaRelease<FlightPlan::Leg>}};
    for (const auto& [name, release] : metas) {
        luaL_newmetatable(L, name);
        lua_pushcfunction(L, release);
        lua_setfield(L, -2, "__gc");
        lua_pop(L, 1);
    }
    lua_register(L, "createFlightplan", luaCreateFlightplan);
    lua_register(L, "registerFlightPlanDelegate", luaRegisterDelegate);
    lua_register(L, "unregisterFlightPlanDelegates", luaUnregisterDelegates);
    lua_register(L, "createWP", luaCreateWP);
    lua_register(L, "appendWP", luaAppendWP);
    lua_register(L, "insertWaypoints", luaInsertWaypoints);
    lua_register(L, "getPlanSize", luaPlanSize);
    lua_register(L, "getWP", luaGetWP);
    return L;
}

// One run of the source, its garbage freed inside the run as the script system's is; false,
// with the error in `error`, when it fails.
bool runLuaOnce(lua_State* L, const std::string& source, std::string& error)
{
    return bench::runLuaOnce(L, source.c_str(), true, error);
}

// Runs the source once per iteration; the plans' delegates go with the state.
void runLua(benchmark::State& state, const std::string& source)
{
    world();
    lua_State* L = newLua();
    for (auto _ : state) {
        std::string error;
        if (!runLuaOnce(L, source, error)) {
            lua_close(L);
            throw std::runtime_error(error);
        }
    }
    lua_close(L);
    luaDelegates().made.clear();
}

std::string luaEditScript(int delegates)
{
    std::string s = "local n = {count = 0}\n";
    for (int i = 0; i < delegates; ++i)
        s += "registerFlightPlanDelegate(function(fp) n.count = n.count + 1 end)\n";
    s += R"(local fp = createFlightplan(); local make = createWP
        for i = 0, 999 do appendWP(fp, make(i * 0.001, 0, "W")) end
        local list = {}
        for i = 0, 199 do list[i + 1] = make(1 + i * 0.001, 0.5, "V") end
        insertWaypoints(fp, list, 500)
        unregisterFlightPlanDelegates()
        return getPlanSize(fp) + n.count)";
    return s;
}

// The edit rows' Ember and Lua sides are read from one loop (PairedRuns): each iteration runs
// a pass of each, which of them first taking turns, and times it in the processor time of
// the thread that runs all of it (scripts, plan and collection). A pass takes about 2 ms, so
// a neighbour's process taking the processor for a time slice lands whole on one side's
// pass: timed on the clock and run apart, five passes of one side and then five of the
// other, the rows read 0.81-0.98 (0 delegates) and 0.91-1.01 (1 delegate) in five runs of the
// same program, and by their place in the run more than by the scripts.
template <int Delegates>
keelson::bench::PairedRuns& editRuns()
{
    static keelson::bench::PairedRuns runs;
    return runs;
}

template <int Delegates>
void editSide(benchmark::State& state, bool ember)
{
    keelson::bench::PairedRuns& runs = editRuns<Delegates>();
    if (runs.report(state, ember))
        return;
    AVEmberSys& sys = *world().sys.get();
    const std::string emberSource = editScript(Delegates), luaSource = luaEditScript(Delegates);
    lua_State* L = newLua();
    // One untimed pass of each side before the first timed one of the program: the first
    // passes bind the program's library calls and grow its heap, which the side that ran
    // first paid alone.
    static bool warm = false;
    if (!warm) {
        warm = true;
        std::string error;
        if (!bench::runEmberOnce(sys, emberSource.c_str(), true, error) || !runLuaOnce(L, luaSource, error)) {
            lua_close(L);
            state.SkipWithError(error.c_str());
            return;
        }
    }
    runs.runLoop(
        state, ember,
        [&](std::string& error) {
            const int64_t start = keelson::platform::threadCpuNanoseconds();
            if (!bench::runEmberOnce(sys, emberSource.c_str(), true, error))
                error = "script failed: " + error;
            return double(keelson::platform::threadCpuNanoseconds() - start) * 1e-9;
        },
        [&](std::string& error) {
            const int64_t start = keelson::platform::threadCpuNanoseconds();
            runLuaOnce(L, luaSource, error);
            return double(keelson::platform::threadCpuNanoseconds() - start) * 1e-9;
        });
    lua_close(L);
    luaDelegates().made.clear();
}

template <int Delegates>
void BM_EditEmber(benchmark::State& state)
{
    editSide<Delegates>(state, true);
}

template <int Delegates>
void BM_EditLua(benchmark::State& state)
{
    editSide<Delegates>(state, false);
}

void BM_GetWPLua(benchmark::State& state)
{
    runLua(state, R"(local fp = createFlightplan(); for i = 0, 199 do appendWP(fp, createWP(i * 0.01, 0, "W")) end
        local s = 0
        for i = 0, 99999 do local leg = getWP(fp, i % 200); s = s + 1 end
        return s)");
}

} // namespace

// The edit rows' Ember and Lua sides report every repetition: their rows are the medians of
// the repetitions' own ratios.
BENCHMARK_TEMPLATE(BM_EditEmber, 0)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->UseManualTime();
BENCHMARK_TEMPLATE(BM_EditLua, 0)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->UseManualTime();
BENCHMARK_TEMPLATE(BM_EditCpp, 0)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_EditEmber, 1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->UseManualTime();
BENCHMARK_TEMPLATE(BM_EditLua, 1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->UseManualTime();
BENCHMARK_TEMPLATE(BM_EditCpp, 1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_TEMPLATE(BM_EditEmber, 3)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->UseManualTime();
BENCHMARK_TEMPLATE(BM_EditLua, 3)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->UseManualTime();
BENCHMARK_TEMPLATE(BM_EditCpp, 3)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetWPEmber)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetWPLua)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetWPCpp)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* edits = "1,000 appendWP + insertWaypoints(200), Ember";
    reporter.printRatios({
        // The Ember and Lua sides of an edit row come from one loop: each row is the median of
        // its repetitions' own ratios.
        {"BM_EditEmber<0>", "BM_EditLua<0>", edits, "Lua 5.4 calling C functions of the same edits, 0 delegates", 1.0,
         {}, true},
        {"BM_EditEmber<1>", "BM_EditLua<1>", edits, "the same, 1 delegate", 1.0, {}, true},
        {"BM_EditEmber<3>", "BM_EditLua<3>", edits, "the same, 3 delegates", 1.0, {}, true},
        {"BM_EditEmber<0>", "BM_EditCpp<0>", edits, "the same edits in C++, 0 delegates (no goal)", 0.0},
        {"BM_EditEmber<3>", "BM_EditCpp<3>", edits, "the same edits in C++, 3 delegates (no goal)", 0.0},
        {"BM_GetWPEmber", "BM_GetWPLua", "1e5 getWP over 200 legs, Ember", "Lua 5.4 calling a C function, userdata legs", 1.0},
        {"BM_GetWPEmber", "BM_GetWPCpp", "1e5 getWP over 200 legs, Ember", "legAtIndex in C++ (no goal)", 0.0},
    });
    benchmark::Shutdown();
    return 0;
}
