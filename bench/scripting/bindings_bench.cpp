// Add-on versions and the clipboard from scripts, in the same run:
//   compare    1e6 a.lowerThan(b) of two addons.AddonVersion objects, against operator<
//              in C++ and against Lua 5.4 calling a C compare of two userdata versions.
//   clipboard  1e4 clipboard.setText(t) and getText() on the in-memory back end, against
//              the same calls in C++ and against Lua 5.4 calling two C functions read from a
//              clipboard table at each call (and, without a goal, as globals).
// Every figure is a median of 3 runs (a single run moved by a fifth from run to run on a
// shared machine); the script's clipboard row and its Lua module reference read both sides
// from one loop, and their ratio is the median of nine repetitions' own ratios.
// The closing table gives each time over its reference (below 1: ours is faster).

#include "src/Addons/addon_version.hpp"
#include "src/Main/globals.hpp"
#include "src/Scripting/ember_bindings.hpp"
#include "src/Scripting/ember_clipboard.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "bench/common/bench_globals.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "bench/scripting/ember_run.hpp"
#include "bench/scripting/lua_run.hpp"
#include "bench/scripting/script_pair.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

using aerovane::addons::AddonVersion;

namespace {

struct World {
    keelson::Dir home = keelson::Dir::tempDir("bindings-bench");
    KSSharedPtr<AVEmberSys> sys;
    std::shared_ptr<ClipboardMemory> clipboard = std::make_shared<ClipboardMemory>();

    World()
    {
        ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
        home.setRemoveOnDestroy();
        AVGlobals& g = bench::globals();
        g.setHomeDir(home.path());
        g.setDataRoot(home.path() / "data");
        avEmberBindingHooks().clipboard = [this](AVEmberSys* s) { EmberClipboard::init(s, clipboard); };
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

const AddonVersion& luaVersion(lua_State* L, int at)
{
    return **static_cast<KSSharedPtr<AddonVersion>*>(luaL_checkudata(L, at, "AddonVersion"));
}

int luaNewVersion(lua_State* L)
{
    const char* text = luaL_checkstring(L, 1);
    void* slot = lua_newuserdatauv(L, sizeof(KSSharedPtr<AddonVersion>), 0);
    new (slot) KSSharedPtr<AddonVersion>(new AddonVersion(text));
    luaL_setmetatable(L, "AddonVersion");
    return 1;
}

int luaFreeVersion(lua_State* L)
{
    static_cast<KSSharedPtr<AddonVersion>*>(luaL_checkudata(L, 1, "AddonVersion"))->~KSSharedPtr<AddonVersion>();
    return 0;
}

int luaLowerThan(lua_State* L)
{
    lua_pushboolean(L, luaVersion(L, 1) < luaVersion(L, 2));
    return 1;
}

std::string luaClipboardText;

int luaSetText(lua_State* L)
{
    size_t n = 0;
    const char* text = luaL_checklstring(L, 1, &n);
    luaClipboardText.assign(text, n);
    lua_pushinteger(L, 1);
    return 1;
}

int luaGetText(lua_State* L)
{
    lua_pushlstring(L, luaClipboardText.data(), luaClipboardText.size());
    return 1;
}

void BM_CompareEmber(benchmark::State& state)
{
    world();
    bench::runEmberScript(state, *world().sys.get(),
                          "var a = addons.AddonVersion.new(\"1.2.3rc1.dev4\"); var b = addons.AddonVersion.new(\"1.2.3\");"
                          "var s = 0; for (var i = 0; i < 1000000; i += 1) { if (a.lowerThan(b)) s += 1; } s;");
}
void BM_CompareLua(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_newmetatable(L, "AddonVersion");
    lua_pushcfunction(L, luaFreeVersion);
    lua_setfield(L, -2, "__gc");
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, luaLowerThan);
    lua_setfield(L, -2, "lowerThan");
    lua_pop(L, 1);
    lua_register(L, "newVersion", luaNewVersion);
    bench::runLuaScript(state, L,
                        "local a = newVersion(\"1.2.3rc1.dev4\"); local b = newVersion(\"1.2.3\"); local s = 0;"
                        "for i = 1, 1000000 do if a:lowerThan(b) then s = s + 1 end end return s",
                        false);
}
void BM_CompareCpp(benchmark::State& state)
{
    const KSSharedPtr<AddonVersion> a(new AddonVersion("1.2.3rc1.dev4")), b(new AddonVersion("1.2.3"));
    for (auto _ : state) {
        int s = 0;
        for (int i = 0; i < 1000000; ++i) {
            benchmark::DoNotOptimize(a);
            s += *a < *b;
        }
        benchmark::DoNotOptimize(s);
    }
}

void BM_ClipboardLua(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_register(L, "setText", luaSetText);
    lua_register(L, "getText", luaGetText);
    bench::runLuaScript(state, L,
                        "local s = 0; for i = 1, 10000 do setText(\"copied text\"); s = s + #getText() end return s",
                        false);
}
// The same with the two functions in a `clipboard` table, read from it at each call as the
// script reads them from its module: the work the script does.
lua_State* luaClipboardModule()
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_newtable(L);
    lua_pushcfunction(L, luaSetText);
    lua_setfield(L, -2, "setText");
    lua_pushcfunction(L, luaGetText);
    lua_setfield(L, -2, "getText");
    lua_setglobal(L, "clipboard");
    return L;
}

const char* const kClipboardEmber = "var s = 0; for (var i = 0; i < 10000; i += 1) {"
                                    " clipboard.setText(\"copied text\"); s += size(clipboard.getText()); } s;";
const char* const kClipboardLuaModule = "local s = 0; for i = 1, 10000 do clipboard.setText(\"copied text\");"
                                        " s = s + #clipboard.getText() end return s";

// The script's clipboard passes and those of the Lua module are read from one loop
// (PairedRuns): each iteration runs a pass of each, which of them first taking turns, timed
// in the processor time of the thread that runs it. A pass takes under half a millisecond;
// run apart, three repetitions of one side and then, shuffled among the program's others,
// three of the other, a slow stretch of the machine or a neighbour's time slice landed on
// one side's passes, and the row read 0.90 to 1.03 from run to run of the same program.
keelson::bench::PairedRuns& clipboardRuns()
{
    static keelson::bench::PairedRuns runs;
    return runs;
}

void clipboardSide(benchmark::State& state, bool ember)
{
    static bool warmed = false;
    bench::runScriptPair(state, clipboardRuns(), ember, *world().sys.get(), luaClipboardModule, kClipboardEmber,
                         kClipboardLuaModule, warmed);
}

void BM_ClipboardEmber(benchmark::State& state) { clipboardSide(state, true); }
void BM_ClipboardLuaModule(benchmark::State& state) { clipboardSide(state, false); }
void BM_ClipboardCpp(benchmark::State& state)
{
    ClipboardMemory clipboard;
    EmberClipboard& c = clipboard;
    for (auto _ : state) {
        size_t s = 0;
        for (int i = 0; i < 10000; ++i) {
            c.setText("copied text", EmberClipboard::CLIPBOARD);
            s += c.getText(EmberClipboard::CLIPBOARD)->size();
        }
        benchmark::DoNotOptimize(s);
    }
}

}  // namespace

BENCHMARK(BM_CompareEmber)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_CompareLua)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_CompareCpp)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
// The paired sides: nine repetitions of two passes each, as many passes as six of three.
BENCHMARK(BM_ClipboardEmber)->Unit(benchmark::kMicrosecond)->Iterations(2)->Repetitions(9)->UseManualTime();
BENCHMARK(BM_ClipboardLua)->Unit(benchmark::kMicrosecond)->Iterations(6)->Repetitions(3);
BENCHMARK(BM_ClipboardLuaModule)->Unit(benchmark::kMicrosecond)->Iterations(2)->Repetitions(9)->UseManualTime();
BENCHMARK(BM_ClipboardCpp)->Unit(benchmark::kMicrosecond)->Iterations(6)->Repetitions(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({
        {"BM_CompareEmber", "BM_CompareLua", "1e6 AddonVersion lowerThan, Ember", "Lua 5.4 calling a C compare", 1.0},
        {"BM_CompareEmber", "BM_CompareCpp", "1e6 AddonVersion lowerThan, Ember", "operator< in C++ (no goal)", 0.0},
        {"BM_ClipboardEmber", "BM_ClipboardLuaModule", "1e4 clipboard set and get, Ember",
         "Lua 5.4 calling C functions of a clipboard table", 1.0, {}, true},
        {"BM_ClipboardEmber", "BM_ClipboardLua", "1e4 clipboard set and get, Ember",
         "Lua 5.4 calling global C functions (no goal: no module lookups)", 0.0},
        {"BM_ClipboardEmber", "BM_ClipboardCpp", "1e4 clipboard set and get, Ember", "the same calls in C++ (no goal)", 0.0},
    });
    benchmark::Shutdown();
    return 0;
}
