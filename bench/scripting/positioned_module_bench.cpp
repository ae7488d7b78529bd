// The "positioned" module and its ghost classes, in the same run:
//   getter   1e6 reads of a navaid's "frequency", against the same reads in C++ and against
//            Lua 5.4 reading a full userdata through a C __index function.
//   runway   1e6 apt.runway("08R") calls, against getRunwayByIdent in C++ and Lua calling
//            a userdata method that does it and hands out a userdata runway.
//   method4  1e6 calls of a four-number method of a bound class, against the C++ call and a
//            Lua userdata method reading four numbers.
//   handout  100 positioned.findByIdent("V", "vor") calls over 10,000 VORs (1e6 ghosts
//            handed out, dropped, collected and released by the deferred deletes of each
//            frame), against Lua userdata results with __gc; the frame's collection and
//            release alone is reported too (no reference).
//   diff     positioned.diff of 2,000 against 2,000 with 90 % overlap, against an
//            unordered_set difference in C++ (goal: under 1 ms).
// The closing table gives each time over its reference (below 1: ours is faster).

#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"
#include "src/Main/globals.hpp"
#include "src/Navaids/navrecord.hpp"
#include "src/Navaids/positioned.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "bench/common/nav_cache_fixture.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "bench/scripting/ember_run.hpp"
#include "bench/scripting/lua_run.hpp"

#include "keelson/ember/bind_ghost.hpp"
#include "keelson/ember/collector_hook.hpp"

#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <stdexcept>
#include <string>
#include <unordered_set>

namespace {

constexpr int kCalls = 1000000;

// A bound class with a four-number method.
class Adder : public KSVirtualWeakReferenced {
public:
    double add4(double a, double b, double c, double d) { return a + b + c + d; }
};

struct World : bench::NavCacheFixture {
    KSSharedPtr<AVEmberSys> sys;
    KSSharedPtr<AVAirport> apt;
    KSSharedPtr<AVNavRecord> nav;
    KSSharedPtr<Adder> adder{new Adder};

    World() : NavCacheFixture("positioned-bench")
    {
        NavDataCache::Transaction transaction(cache.get());
        const PositionedID a = cache->insertAirport(AVPositioned::AIRPORT, "XAAA", "Alpha", KSGeod::fromDegM(10, 50, 0));
        cache->insertRunwayPair({"08R", KSGeod::fromDegM(9.99, 50.0, 0), 80.0, 0.0, 0.0},
                                {"26L", KSGeod::fromDegM(10.01, 50.0, 0), 260.0, 0.0, 0.0}, a, 3000.0, 45.0, 1);
        for (int i = 0; i < 10000; ++i)
            cache->insertNavaid(AVPositioned::VOR, "V" + std::to_string(i), "BENCH VOR",
                                KSGeod::fromDeg((i % 100) * 0.5, (i / 100) * 0.5), 11000 + i % 800, 100, 0.0, 0, 0);
        transaction.commit();
        globals->setDataRoot(home.path() / "data");
        sys = new AVEmberSys;
        sys->init();
        ember::Ghost<Adder>::init("Adder").method("add4", &Adder::add4);
        apt = AVAirport::findByIdent("XAAA");
        AVPositioned::TypeFilter vors(AVPositioned::VOR);
        nav = KSSharedPtr<AVNavRecord>(
            static_cast<AVNavRecord*>(AVPositioned::findAllWithIdent("V1", &vors, true).front().get()));
        // Every row loaded once, so no side pays for reading them.
        AVPositioned::findAllWithIdent("V", &vors, false);
        apt->getRunwayByIdent("08R");
        emContext* c = sys->context();
        emHash_putSymbol(c, sys->globals(), "benchAirport", ember::Ghost<AVPositioned>::create(c, KSSharedPtr<AVPositioned>(apt.get())));
        emHash_putSymbol(c, sys->globals(), "benchNavaid", ember::Ghost<AVPositioned>::create(c, KSSharedPtr<AVPositioned>(nav.get())));
        emHash_putSymbol(c, sys->globals(), "benchAdder", ember::Ghost<Adder>::create(c, adder));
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

// ---- Lua: full userdata holding a reference, a C __index and __gc ----

template <class T>
T* luaObject(lua_State* L, int at, const char* kind)
{
    return static_cast<KSSharedPtr<T>*>(luaL_checkudata(L, at, kind))->get();
}

template <class T>
void pushLuaObject(lua_State* L, const KSSharedPtr<T>& p, const char* kind)
{
    void* slot = lua_newuserdatauv(L, sizeof(KSSharedPtr<T>), 0);
    new (slot) KSSharedPtr<T>(p);
    luaL_setmetatable(L, kind);
}

template <class T>
int luaRelease(lua_State* L)
{
    static_cast<KSSharedPtr<T>*>(lua_touserdata(L, 1))->~KSSharedPtr<T>();
    return 0;
}

int luaRunway(lua_State* L)
{
    AVAirport* a = luaObject<AVAirport>(L, 1, "airport");
    const AVRunwayRef rwy = a->getRunwayByIdent(luaL_checkstring(L, 2));
    if (!rwy)
        lua_pushnil(L);
    else
        pushLuaObject(L, KSSharedPtr<AVPositioned>(rwy.get()), "positioned");
    return 1;
}

int luaAdd4(lua_State* L)
{
    Adder* a = luaObject<Adder>(L, 1, "adder");
    lua_pushnumber(L, a->add4(luaL_checknumber(L, 2), luaL_checknumber(L, 3), luaL_checknumber(L, 4),
                              luaL_checknumber(L, 5)));
    return 1;
}

int luaIndex(lua_State* L)
{
    const std::string key = luaL_checkstring(L, 2);
    if (luaL_testudata(L, 1, "navaid") && key == "frequency") {
        lua_pushinteger(L, luaObject<AVNavRecord>(L, 1, "navaid")->frequency());
        return 1;
    }
    if (luaL_testudata(L, 1, "airport") && key == "runway") {
        lua_pushcfunction(L, luaRunway);
        return 1;
    }
    if (luaL_testudata(L, 1, "adder") && key == "add4") {
        lua_pushcfunction(L, luaAdd4);
        return 1;
    }
    lua_pushnil(L);
    return 1;
}

int luaFindByIdent(lua_State* L)
{
    AVPositioned::TypeFilter filter(luaL_checkstring(L, 2));
    const AVPositionedList found = AVPositioned::findAllWithIdent(luaL_checkstring(L, 1), &filter, false);
    lua_createtable(L, int(found.size()), 0);
    for (size_t i = 0; i < found.size(); ++i) {
        pushLuaObject(L, found[i], "positioned");
        lua_rawseti(L, -2, lua_Integer(i + 1));
    }
    return 1;
}

template <class T>
void luaKind(lua_State* L, const char* kind)
{
    luaL_newmetatable(L, kind);
    lua_pushcfunction(L, luaIndex);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, luaRelease<T>);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
}

lua_State* luaWorld()
{
    World& w = world();
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaKind<AVNavRecord>(L, "navaid");
    luaKind<AVAirport>(L, "airport");
    luaKind<Adder>(L, "adder");
    luaKind<AVPositioned>(L, "positioned");
    pushLuaObject(L, w.nav, "navaid");
    lua_setglobal(L, "benchNavaid");
    pushLuaObject(L, w.apt, "airport");
    lua_setglobal(L, "benchAirport");
    pushLuaObject(L, w.adder, "adder");
    lua_setglobal(L, "benchAdder");
    lua_register(L, "findByIdent", luaFindByIdent);
    return L;
}

// ---- The runs ----

void BM_GetterEmber(benchmark::State& state)
{
    runEmber(state, "var n = benchNavaid; var s = 0; for (var i = 0; i < 1000000; i += 1) s += n.frequency; s;");
}
void BM_GetterLua(benchmark::State& state)
{
    runLua(state, luaWorld(), "local n = benchNavaid; local s = 0; for i = 1, 1000000 do s = s + n.frequency end return s",
           false);
}
void BM_GetterCpp(benchmark::State& state)
{
    AVNavRecord* n = world().nav.get();
    for (auto _ : state) {
        double s = 0;
        for (int i = 0; i < kCalls; ++i) {
            benchmark::DoNotOptimize(n);
            s += n->frequency();
        }
        benchmark::DoNotOptimize(s);
    }
}

void BM_RunwayEmber(benchmark::State& state)
{
    runEmber(state, "var a = benchAirport; var s = 0; for (var i = 0; i < 1000000; i += 1) if (a.runway(\"08R\") != nil) s += 1; s;");
}
void BM_RunwayLua(benchmark::State& state)
{
    runLua(state, luaWorld(),
           "local a = benchAirport; local s = 0; for i = 1, 1000000 do if a:runway(\"08R\") then s = s + 1 end end return s",
           true);
}
void BM_RunwayCpp(benchmark::State& state)
{
    AVAirport* a = world().apt.get();
    for (auto _ : state) {
        int s = 0;
        for (int i = 0; i < kCalls; ++i)
            if (a->hasRunwayWithIdent("08R") && a->getRunwayByIdent("08R"))
                ++s;
        benchmark::DoNotOptimize(s);
    }
}

void BM_Method4Ember(benchmark::State& state)
{
    runEmber(state, "var a = benchAdder; var s = 0; for (var i = 0; i < 1000000; i += 1) s += a.add4(i, 1, 2, 3); s;");
}
void BM_Method4Lua(benchmark::State& state)
{
    runLua(state, luaWorld(), "local a = benchAdder; local s = 0; for i = 1, 1000000 do s = s + a:add4(i, 1, 2, 3) end return s",
           false);
}
void BM_Method4Cpp(benchmark::State& state)
{
    Adder* a = world().adder.get();
    for (auto _ : state) {
        double s = 0;
        for (int i = 0; i < kCalls; ++i) {
            benchmark::DoNotOptimize(a);
            s += a->add4(i, 1, 2, 3);
        }
        benchmark::DoNotOptimize(s);
    }
}

void BM_HandoutEmber(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        std::string out, errors;
        if (!w.sys->parseAndRun("var n = 0; for (var k = 0; k < 100; k += 1) n += size(positioned.findByIdent(\"V\", \"vor\")); n;",
                                out, errors))
            throw std::runtime_error("script failed: " + errors);
        // The frame's collection and deferred releases belong to the hand-out.
        w.sys->update(0.0);
        ember::runDeferredGhostDeletes();
        benchmark::DoNotOptimize(out);
    }
}
// The frame's side of the hand-out alone: the update that runs the deferred releases of the
// ghosts the script's collections freed (the script's time not counted). "released" is the
// number of objects each frame gave back.
void BM_HandoutReleaseEmber(benchmark::State& state)
{
    World& w = world();
    double released = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string out, errors;
        if (!w.sys->parseAndRun("var n = 0; for (var k = 0; k < 100; k += 1) n += size(positioned.findByIdent(\"V\", \"vor\")); n;",
                                out, errors))
            throw std::runtime_error("script failed: " + errors);
        released += double(ember::deferredGhostDeleteCount());
        state.ResumeTiming();
        w.sys->update(0.0);
    }
    state.counters["released"] = benchmark::Counter(released, benchmark::Counter::kAvgIterations);
}
void BM_HandoutLua(benchmark::State& state)
{
    runLua(state, luaWorld(), "local n = 0; for k = 1, 100 do n = n + #findByIdent(\"V\", \"vor\") end return n", true);
}

void BM_DiffEmber(benchmark::State& state)
{
    // 2,000 old, 2,000 new, 1,800 in both.
    std::string out, errors;
    world().sys->parseAndRun("globals.benchOld = subvec(positioned.findByIdent(\"V\", \"vor\"), 0, 2000); "
                             "globals.benchNew = subvec(positioned.findByIdent(\"V\", \"vor\"), 200, 2000); 1;",
                             out, errors);
    runEmber(state, "var n = 0; positioned.diff(benchOld, benchNew, func(x) n += 1, func(x) n += 1); n;");
}
void BM_DiffCpp(benchmark::State& state)
{
    // The world holds the navigation cache the VORs come from: shuffled, this side can run
    // before any other has made it.
    world();
    AVPositioned::TypeFilter vors(AVPositioned::VOR);
    const AVPositionedList all = AVPositioned::findAllWithIdent("V", &vors, false);
    if (all.size() < 2200) {
        state.SkipWithError("fewer than 2,200 VORs in the cache");
        return;
    }
    const AVPositionedList oldList(all.begin(), all.begin() + 2000), newList(all.begin() + 200, all.begin() + 2200);
    for (auto _ : state) {
        std::unordered_set<AVPositioned*> was, now;
        for (const auto& p : oldList)
            was.insert(p.get());
        for (const auto& p : newList)
            now.insert(p.get());
        int n = 0;
        for (const auto& p : oldList)
            n += now.count(p.get()) ? 0 : 1;
        for (const auto& p : newList)
            n += was.count(p.get()) ? 0 : 1;
        benchmark::DoNotOptimize(n);
    }
}

} // namespace

BENCHMARK(BM_GetterEmber)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GetterLua)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GetterCpp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RunwayEmber)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RunwayLua)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RunwayCpp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Method4Ember)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Method4Lua)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Method4Cpp)->Unit(benchmark::kMillisecond)->Iterations(5);
// The hand-outs' five passes are five runs of one, so that (the program's repetitions shuffled)
// each side is read across the same stretch of the machine: one run of five was one moment,
// and a neighbour's busy spell landed whole on one side of the ratio.
BENCHMARK(BM_HandoutEmber)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_HandoutLua)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_HandoutReleaseEmber)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DiffEmber)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_DiffCpp)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({
        {"BM_GetterEmber", "BM_GetterLua", "1e6 navaid.frequency, Ember", "Lua 5.4 userdata with a C __index", 1.0},
        {"BM_GetterEmber", "BM_GetterCpp", "1e6 navaid.frequency, Ember", "the same reads in C++ (no goal)", 0.0},
        {"BM_RunwayEmber", "BM_RunwayLua", "1e6 apt.runway(\"08R\"), Ember", "Lua 5.4 userdata method", 1.0},
        {"BM_RunwayEmber", "BM_RunwayCpp", "1e6 apt.runway(\"08R\"), Ember", "the same lookups in C++ (no goal)", 0.0},
        {"BM_Method4Ember", "BM_Method4Lua", "1e6 four-number method calls, Ember", "Lua 5.4 userdata method", 1.0},
        {"BM_Method4Ember", "BM_Method4Cpp", "1e6 four-number method calls, Ember", "the same calls in C++ (no goal)", 0.0},
        {"BM_HandoutEmber", "BM_HandoutLua", "1e6 findByIdent ghosts handed out and released, Ember",
         "Lua 5.4 userdata with __gc", 1.0},
        {"BM_DiffEmber", "BM_DiffCpp", "positioned.diff 2,000 against 2,000, Ember", "unordered_set difference in C++ (no goal)",
         0.0},
    });
    benchmark::Shutdown();
    return 0;
}
