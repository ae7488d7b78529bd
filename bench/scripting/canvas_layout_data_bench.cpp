// Box layouts and element data from scripts, in the same run:
//   layout  1000 box.setGeometry([0, 0, w, 20]) on a horizontal box of 1,000 widgets (size
//           hints of 10 to 16 pixels, every third with stretch 1), the width changing at each
//           call so that every call lays the items out again; against the same calls in C++
//           and against Lua 5.4 calling a C function that reads a 4-table and lays out the same
//           box. Both sides spend 99 % of their time in the same layout of 1,000 items, so
//           their ratio has no goal; the binding is judged on a box of one widget, where
//           the call is most of the work, both sides read from one loop (PairedRuns) in the
//           processor time of their thread, the row the median of nine repetitions' ratios.
//   data    1000 text.data({...100 keys...}) (numbers; each key stored as its "data-" child),
//           against 100 direct property sets per round in C++ and against Lua calling a C
//           setter per key that stores the value as the element's data. Both sides are read
//           from one loop (PairedRuns) in the processor time of their thread, the row the
//           median of ten repetitions' ratios.
// The 1,000-item layout figures are medians of 3 runs of 6 rounds (a single run of 20 moved
// by a tenth from run to run on a shared machine).
// The closing table gives each time over its reference (below 1: ours is faster).

#include "src/Canvas/canvas_mgr.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "bench/common/bench_globals.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "bench/scripting/canvas_script_world.hpp"
#include "bench/scripting/ember_run.hpp"
#include "bench/scripting/lua_run.hpp"
#include "bench/scripting/script_pair.hpp"

#include "keelson/canvas/canvas.hpp"
#include "keelson/canvas/elements/text.hpp"
#include "keelson/canvas/layout/box_layout.hpp"
#include "keelson/ember/bind_ghost.hpp"
#include "keelson/ember/bind_hash.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

namespace kc = keelson::canvas;

namespace {

constexpr int kCalls = 1000;
constexpr int kKeys = 100;

struct World : bench::CanvasScriptWorld {
    // The script's box and text, which every reference works on too.
    KSSharedPtr<kc::BoxLayout> box;
    KSSharedPtr<kc::BoxLayout> smallBox;  // one widget: the call and its binding are the work
    KSSharedPtr<kc::Element> text;
    std::vector<std::string> dataNames;  // "data-key0" ... as the C++ reference sets them

    World() : CanvasScriptWorld("canvas-layout-data-bench")
    {
        std::string out, errors;
        if (!sys->parseAndRun("var b = canvas.HBoxLayout.new();"
                              "for (var i = 0; i < 1000; i += 1) {"
                              "  var w = canvas.Widget.new({}); w.setSizeHint([10 + math.fmod(i, 7), 20]);"
                              "  b.addItem(w, math.fmod(i, 3) == 0 ? 1 : 0); }"
                              "globals.benchBox = b;"
                              "var s = canvas.HBoxLayout.new(); var one = canvas.Widget.new({});"
                              "one.setSizeHint([12, 20]); s.addItem(one, 1); globals.benchSmallBox = s;"
                              "globals.benchText = canvas._newCanvasGhost()._createGroup()._createChild(\"text\");"
                              "var h = {}; for (var i = 0; i < 100; i += 1) h[\"key\" ~ i] = i;"
                              "globals.benchData = h; 1",
                              out, errors))
            throw std::runtime_error("set-up failed: " + errors);
        emContext* c = sys->context();
        ember::Hash globals(sys->globals(), c);
        box = ember::Ghost<kc::BoxLayout>::fromEmber(c, globals.get("benchBox"));
        smallBox = ember::Ghost<kc::BoxLayout>::fromEmber(c, globals.get("benchSmallBox"));
        text = ember::Ghost<kc::Element>::fromEmber(c, globals.get("benchText"));
        if (!box || !smallBox || !text || box->count() != 1000 || smallBox->count() != 1)
            throw std::runtime_error("set-up made no box or text");
        for (int i = 0; i < kKeys; ++i)
            dataNames.push_back("data-key" + std::to_string(i));
    }
    ~World()
    {
        box.reset();
        smallBox.reset();
        text.reset();
        sys->shutdown();
        sys.reset();
    }
};

World& world()
{
    static World w;
    return w;
}

// ---- layout ----

void BM_LayoutEmber(benchmark::State& state)
{
    world();
    bench::runEmberScript(state, *world().sys.get(),
                          "var b = globals.benchBox; var w = 2000;"
                          "for (var i = 0; i < 1000; i += 1) { w = 4001 - w; b.setGeometry([0, 0, w, 20]); } w;");
}

// The C function of the Lua side: reads the 4-table and lays out `World::*Box`.
template <KSSharedPtr<kc::BoxLayout> World::*Box>
int luaSetGeometry(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    int n[4];
    for (int i = 0; i < 4; ++i) {
        lua_rawgeti(L, 1, i + 1);
        n[i] = int(luaL_checknumber(L, -1));
        lua_pop(L, 1);
    }
    (world().*Box)->setGeometry(kc::LayoutRect(n[0], n[1], n[0] + n[2], n[1] + n[3]));
    return 0;
}

void BM_LayoutLua(benchmark::State& state)
{
    world();
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_register(L, "setGeometry", luaSetGeometry<&World::box>);
    bench::runLuaScript(state, L, "local w = 2000; for i = 1, 1000 do w = 4001 - w; setGeometry({0, 0, w, 20}) end return w",
                        false);
}

// The C++ side: the script's calls made directly on `World::*Box`.
template <KSSharedPtr<kc::BoxLayout> World::*Box>
void layoutCpp(benchmark::State& state)
{
    kc::BoxLayout* box = (world().*Box).get();
    for (auto _ : state) {
        int w = 2000;
        for (int i = 0; i < kCalls; ++i) {
            w = 4001 - w;
            benchmark::DoNotOptimize(box);
            box->setGeometry(kc::LayoutRect(0, 0, w, 20));
        }
        benchmark::DoNotOptimize(w);
    }
}

void BM_LayoutCpp(benchmark::State& state) { layoutCpp<&World::box>(state); }

// The box of one widget: the script's calls and the Lua side's from one loop (runScriptPair).
// A pass takes about a tenth of a millisecond, so that run apart a neighbour's time slice
// could land on one side's passes.
const char* const kSmallEmber = "var b = globals.benchSmallBox; var w = 2000;"
                                "for (var i = 0; i < 1000; i += 1) { w = 4001 - w; b.setGeometry([0, 0, w, 20]); } w;";
const char* const kSmallLua = "local w = 2000; for i = 1, 1000 do w = 4001 - w; setGeometry({0, 0, w, 20}) end return w";

keelson::bench::PairedRuns& smallBoxRuns()
{
    static keelson::bench::PairedRuns runs;
    return runs;
}

lua_State* luaWithSmallBox()
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_register(L, "setGeometry", luaSetGeometry<&World::smallBox>);
    return L;
}

void smallBoxSide(benchmark::State& state, bool ember)
{
    static bool warmed = false;
    bench::runScriptPair(state, smallBoxRuns(), ember, *world().sys.get(), luaWithSmallBox, kSmallEmber, kSmallLua,
                         warmed);
}

void BM_SmallLayoutEmber(benchmark::State& state) { smallBoxSide(state, true); }
void BM_SmallLayoutLua(benchmark::State& state) { smallBoxSide(state, false); }

void BM_SmallLayoutCpp(benchmark::State& state) { layoutCpp<&World::smallBox>(state); }

// ---- data ----

// The data calls: the script's side and the Lua side from one loop (runScriptPair). Run
// apart, in single runs of their own, each side's 20 passes met a stretch of the machine of
// their own, and the row moved by some 3 % from run to run.
const char* const kDataEmber = "var t = globals.benchText; var h = globals.benchData;"
                               "for (var i = 0; i < 1000; i += 1) t.data(h); 1;";
const char* const kDataLua = "local h = {}; for i = 0, 99 do h['key' .. i] = i end;"
                             "for n = 1, 1000 do for k, v in pairs(h) do setData(k, v) end end return 1";

int luaSetData(lua_State* L)
{
    const char* key = luaL_checkstring(L, 1);
    const double value = luaL_checknumber(L, 2);
    world().text->setDataValue(key, int64_t(value));
    return 0;
}

keelson::bench::PairedRuns& dataRuns()
{
    static keelson::bench::PairedRuns runs;
    return runs;
}

lua_State* luaWithSetData()
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_register(L, "setData", luaSetData);
    return L;
}

void dataSide(benchmark::State& state, bool ember)
{
    static bool warmed = false;
    bench::runScriptPair(state, dataRuns(), ember, *world().sys.get(), luaWithSetData, kDataEmber, kDataLua, warmed);
}

void BM_DataEmber(benchmark::State& state) { dataSide(state, true); }
void BM_DataLua(benchmark::State& state) { dataSide(state, false); }

void BM_DataCpp(benchmark::State& state)
{
    World& w = world();
    KSPropertyNode* node = w.text->getProps();
    for (auto _ : state) {
        for (int n = 0; n < kCalls; ++n)
            for (int i = 0; i < kKeys; ++i)
                node->setLongValue(w.dataNames[size_t(i)], i);
        benchmark::DoNotOptimize(node);
    }
}

} // namespace

BENCHMARK(BM_LayoutEmber)->Unit(benchmark::kMillisecond)->Iterations(6)->Repetitions(3);
BENCHMARK(BM_LayoutLua)->Unit(benchmark::kMillisecond)->Iterations(6)->Repetitions(3);
BENCHMARK(BM_LayoutCpp)->Unit(benchmark::kMillisecond)->Iterations(6)->Repetitions(3);
BENCHMARK(BM_SmallLayoutEmber)->Unit(benchmark::kMicrosecond)->Iterations(40)->Repetitions(9)->UseManualTime();
BENCHMARK(BM_SmallLayoutLua)->Unit(benchmark::kMicrosecond)->Iterations(40)->Repetitions(9)->UseManualTime();
BENCHMARK(BM_SmallLayoutCpp)->Unit(benchmark::kMicrosecond)->Iterations(20)->Repetitions(3);
BENCHMARK(BM_DataEmber)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(10)->UseManualTime();
BENCHMARK(BM_DataLua)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(10)->UseManualTime();
BENCHMARK(BM_DataCpp)->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({
        {"BM_LayoutEmber", "BM_LayoutLua", "1000 setGeometry, 1,000-item box, Ember",
         "Lua 5.4 C function, same box (no goal: the shared layout is 99 % of both)", 0.0},
        {"BM_LayoutEmber", "BM_LayoutCpp", "1000 setGeometry, 1,000-item box, Ember", "the same calls in C++ (no goal)", 0.0},
        {"BM_SmallLayoutEmber", "BM_SmallLayoutLua", "1000 setGeometry, 1-item box, Ember", "Lua 5.4 C function, same box",
         1.0, {}, true},
        {"BM_SmallLayoutEmber", "BM_SmallLayoutCpp", "1000 setGeometry, 1-item box, Ember", "the same calls in C++ (no goal)",
         0.0},
        {"BM_DataEmber", "BM_DataLua", "1000 data({100 keys}), Ember", "Lua 5.4 C setter per key", 1.0, {}, true},
        {"BM_DataEmber", "BM_DataCpp", "1000 data({100 keys}), Ember", "100 property sets in C++ (no goal)", 0.0},
    });
    benchmark::Shutdown();
    return 0;
}
