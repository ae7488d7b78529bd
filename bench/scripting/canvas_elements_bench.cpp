// The "canvas" module's element classes, in the same run:
//   calls     1e6 text.lineCount() (a method without arguments) and 1e6 group.getBoundingBox()
//             (a new 4-vector each), against the same calls in C++ and against Lua 5.4
//             calling the methods of a full userdata (its metatable's __index, C functions).
//   dispatch  1e5 custom events dispatched to the innermost of 8 nested groups, bubbling
//             through one script listener on each, against std::function listeners on the
//             same tree, against Lua calling a C dispatch that does the propagation's work on
//             8 nested Lua elements (the path, target and currentTarget, listeners by type,
//             the bubbling and stop checks), and against Lua calling a C loop that runs the 8
//             listeners alone.
//   fillRect  100 fills of a 1024 x 1024 image from a script, against pixman_fill of the
//             same buffer size.
//   setPixel  65536 setPixel calls (256 x 256, colour vector), against Lua calling a C
//             setter that reads a 4-table.
//   getChild  1e6 group._getChild(node) ghost hand-outs, collected and their references
//             released after the run, against the same in Lua: group:getChild(node) on a
//             full userdata, which finds the group's child for the node and returns a
//             userdata holding a reference to it, collected and released by __gc in the
//             run. (A reference making 1e6 bare userdata from a global function, with no
//             method, argument, look-up or reference held, did less of the work.)
// The calls and getChild figures are medians of 3 runs (one burst of other work on a shared
// machine moves a single run by a quarter); the dispatch and setPixel rows are read paired.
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
#include "keelson/canvas/custom_event.hpp"
#include "keelson/canvas/elements/group.hpp"
#include "keelson/canvas/elements/text.hpp"
#include "keelson/ember/collector_hook.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <fstream>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kc = keelson::canvas;

namespace {

struct World : bench::CanvasScriptWorld {
    // The C++ references' own tree.
    kc::CanvasPtr canvas;
    kc::GroupPtr top;  // the text's group
    KSSharedPtr<kc::Text> text;
    kc::GroupPtr leaf;
    int heard = 0;

    World() : CanvasScriptWorld("canvas-elements-bench")
    {
        std::string out, errors;
        if (!sys->parseAndRun(
                "var c = canvas._newCanvasGhost(); var g = c._createGroup(); globals.benchGroup = g;"
                "globals.benchText = g._createChild(\"text\"); globals.benchNode = globals.benchText._node_ghost;"
                "var e = g; globals.benchHeard = 0;"
                "for (var i = 0; i < 7; i += 1) {"
                "  e.addEventListener(\"ping\", func(event) globals.benchHeard += 1); e = e._createChild(\"group\"); }"
                "e.addEventListener(\"ping\", func(event) globals.benchHeard += 1); globals.benchLeaf = e;"
                "globals.benchEvent = canvas.CustomEvent.new(\"ping\", {bubbles: 1});"
                "var img = g._createChild(\"image\"); props.wrapNode(img._node_ghost).setValues({size: [1024, 1024]});"
                "globals.benchImage = img; img.fillRect([0, 0, 1, 1], \"\");"
                "var small = g._createChild(\"image\"); props.wrapNode(small._node_ghost).setValues({size: [256, 256]});"
                "globals.benchSmall = small; small.fillRect([0, 0, 1, 1], \"\"); 1",
                out, errors))
            throw std::runtime_error("set-up failed: " + errors);
        canvas = canvases->createCanvas("");
        top = canvas->createGroup();
        text = top->createChild<kc::Text>();
        leaf = top;
        for (int i = 0; i < 8; ++i) {
            if (i)
                leaf = leaf->createChild<kc::Group>();
            leaf->addEventListener("ping", [this](const kc::EventPtr&) { ++heard; });
        }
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
    world();
    bench::runEmberScript(state, *world().sys.get(), source);
}

// ---- Lua: a full userdata with methods, a dispatch, a pixel setter, userdata with __gc ----

struct LuaItem {
    int lines = 0;
};

int luaCount(lua_State* L)
{
    auto* item = static_cast<LuaItem*>(luaL_checkudata(L, 1, "Item"));
    lua_pushinteger(L, item->lines);
    return 1;
}

int luaBoundingBox(lua_State* L)
{
    luaL_checkudata(L, 1, "Item");
    lua_createtable(L, 4, 0);
    const double box[4] = {3.4e38, 3.4e38, -3.4e38, -3.4e38};
    for (int i = 0; i < 4; ++i) {
        lua_pushnumber(L, box[i]);
        lua_rawseti(L, -2, i + 1);
    }
    return 1;
}

lua_State* luaWithItem()
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    new (lua_newuserdatauv(L, sizeof(LuaItem), 0)) LuaItem;
    luaL_newmetatable(L, "Item");
    lua_newtable(L);
    lua_pushcfunction(L, luaCount);
    lua_setfield(L, -2, "count");
    lua_pushcfunction(L, luaBoundingBox);
    lua_setfield(L, -2, "getBoundingBox");
    lua_setfield(L, -2, "__index");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "item");
    return L;
}

// dispatch(listeners, event): each of the path's listeners, innermost first, with the event.
int luaDispatch(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    const lua_Integer n = luaL_len(L, 1);
    for (lua_Integer i = n; i >= 1; --i) {
        lua_rawgeti(L, 1, i);
        lua_pushvalue(L, 2);
        lua_call(L, 1, 0);
    }
    lua_pushboolean(L, 1);
    return 1;
}

// dispatch(element, event), the canvas's own propagation done in Lua's terms: elements are
// tables with a `parent` and `listeners` (lists by event type). The path from the element to
// the root is fixed first; the event's `target` is set, then for each element of the path its
// `currentTarget`, and the element's listeners for the event's `type` run in order with the
// event; the walk ends after the target unless the event `bubbles`, or once a listener set
// `stopped`.
int luaDispatchPath(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_checktype(L, 2, LUA_TTABLE);
    const int first = lua_gettop(L) + 1;
    int depth = 0;
    for (lua_pushvalue(L, 1); lua_istable(L, -1); lua_getfield(L, -1, "parent"))
        ++depth;
    lua_pop(L, 1);
    lua_getfield(L, 2, "type");
    const int type = lua_gettop(L);
    lua_getfield(L, 2, "bubbles");
    const bool bubbles = lua_toboolean(L, -1);
    lua_pop(L, 1);
    lua_pushvalue(L, 1);
    lua_setfield(L, 2, "target");
    for (int i = 0; i < depth; ++i) {
        lua_pushvalue(L, first + i);
        lua_setfield(L, 2, "currentTarget");
        lua_getfield(L, first + i, "listeners");
        lua_pushvalue(L, type);
        lua_rawget(L, -2);
        if (lua_istable(L, -1)) {
            const lua_Integer n = luaL_len(L, -1);
            for (lua_Integer j = 1; j <= n; ++j) {
                lua_rawgeti(L, -1, j);
                lua_pushvalue(L, 2);
                lua_call(L, 1, 0);
            }
        }
        lua_pop(L, 2);
        lua_getfield(L, 2, "stopped");
        const bool stopped = lua_toboolean(L, -1);
        lua_pop(L, 1);
        if (stopped || !bubbles)
            break;
    }
    lua_pushboolean(L, 1);
    return 1;
}

std::vector<uint32_t> luaPixels(256 * 256);

int luaSetPixel(lua_State* L)
{
    const lua_Integer x = luaL_checkinteger(L, 1), y = luaL_checkinteger(L, 2);
    luaL_checktype(L, 3, LUA_TTABLE);
    uint8_t c[4];
    for (int i = 0; i < 4; ++i) {
        lua_rawgeti(L, 3, i + 1);
        c[i] = uint8_t(luaL_checknumber(L, -1) * 255);
        lua_pop(L, 1);
    }
    if (x >= 0 && y >= 0 && x < 256 && y < 256)
        luaPixels[size_t(y * 256 + x)] = uint32_t(c[0]) | uint32_t(c[1]) << 8 | uint32_t(c[2]) << 16 | uint32_t(c[3]) << 24;
    return 0;
}

// The group's child for a node, as _getChild finds it: group:getChild(node) on a full
// userdata holding the group (its metatable's __index, a C function), its argument a full
// userdata holding the node, its result a full userdata holding a reference to the element,
// which its __gc releases.
template <class T>
int luaReleaseRef(lua_State* L)
{
    static_cast<KSSharedPtr<T>*>(lua_touserdata(L, 1))->~KSSharedPtr<T>();
    return 0;
}

template <class T>
void luaPushRef(lua_State* L, KSSharedPtr<T> object, const char* meta)
{
    new (lua_newuserdatauv(L, sizeof(KSSharedPtr<T>), 0)) KSSharedPtr<T>(std::move(object));
    luaL_setmetatable(L, meta);
}

int luaGroupGetChild(lua_State* L)
{
    const kc::Group* group = static_cast<kc::GroupPtr*>(luaL_checkudata(L, 1, "Group"))->get();
    const KSPropertyNode* node = static_cast<KSSharedPtr<KSPropertyNode>*>(luaL_checkudata(L, 2, "Node"))->get();
    kc::ElementPtr child = group->getChild(node);
    if (!child)
        lua_pushnil(L);
    else
        luaPushRef(L, std::move(child), "Element");
    return 1;
}

// ---- the benchmarks ----

void BM_CallsEmber(benchmark::State& state)
{
    runEmber(state, "var t = benchText; var s = 0; for (var i = 0; i < 1000000; i += 1) s += t.lineCount(); s");
}
void BM_CallsLua(benchmark::State& state)
{
    bench::runLuaScript(state, luaWithItem(), "local t = item; local s = 0; for i = 1, 1000000 do s = s + t:count() end return s",
                        false);
}
void BM_CallsCpp(benchmark::State& state)
{
    kc::Text* t = world().text.get();
    for (auto _ : state) {
        size_t s = 0;
        for (int i = 0; i < 1000000; ++i) {
            benchmark::DoNotOptimize(t);
            s += t->lineCount();
        }
        benchmark::DoNotOptimize(s);
    }
}

void BM_BoxEmber(benchmark::State& state)
{
    runEmber(state, "var g = benchGroup; var s = 0; for (var i = 0; i < 1000000; i += 1) s += g.getBoundingBox()[2]; s");
}
void BM_BoxLua(benchmark::State& state)
{
    bench::runLuaScript(state, luaWithItem(),
                        "local t = item; local s = 0; for i = 1, 1000000 do s = s + t:getBoundingBox()[3] end return s", false);
}
void BM_BoxCpp(benchmark::State& state)
{
    kc::Group* g = world().leaf.get();
    for (auto _ : state) {
        double s = 0;
        for (int i = 0; i < 1000000; ++i) {
            benchmark::DoNotOptimize(g);
            s += g->getBoundingBox().xMax();
        }
        benchmark::DoNotOptimize(s);
    }
}

// The dispatch and setPixel rows' script side and Lua side, each read from one loop
// (runScriptPair), each pass in the processor time of this thread. Read apart, three passes a
// side each in a stretch of its own (a dispatch pass is some 50-60 ms, a setPixel pass 3-4
// ms), a busy stretch of the machine could meet one side only: from run to run the dispatch
// row read 0.63-0.85 and the setPixel row 0.68-0.79.
struct ScriptPair {
    const char* ember;
    const char* lua;
    lua_CFunction luaFunction;  // the C function the Lua side calls
    const char* luaName;
    keelson::bench::PairedRuns runs;
    bool warmed = false;
};

void scriptPairSide(benchmark::State& state, ScriptPair& pair, bool ember)
{
    auto makeLua = [&pair] {
        lua_State* L = luaL_newstate();
        luaL_openlibs(L);
        lua_register(L, pair.luaName, pair.luaFunction);
        return L;
    };
    bench::runScriptPair(state, pair.runs, ember, *world().sys.get(), makeLua, pair.ember, pair.lua, pair.warmed);
}

void dispatchSide(benchmark::State& state, bool ember)
{
    static ScriptPair pair{
        "var leaf = benchLeaf; var e = benchEvent; for (var i = 0; i < 100000; i += 1) leaf.dispatchEvent(e); benchHeard",
        "heard = 0; local e = nil; for i = 1, 8 do"
        "  e = {parent = e, listeners = {ping = {function(event) heard = heard + 1 end}}} end;"
        "local ev = {type = 'ping', bubbles = true}; for i = 1, 100000 do dispatch(e, ev) end return heard",
        luaDispatchPath, "dispatch", {}};
    scriptPairSide(state, pair, ember);
}

void BM_DispatchEmber(benchmark::State& state) { dispatchSide(state, true); }
void BM_DispatchLua(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_register(L, "dispatch", luaDispatch);
    bench::runLuaScript(state, L,
                        "heard = 0; local path = {}; for i = 1, 8 do path[i] = function(e) heard = heard + 1 end end;"
                        "local e = {type = 'ping'}; for i = 1, 100000 do dispatch(path, e) end return heard",
                        false);
}
void BM_DispatchLuaPath(benchmark::State& state) { dispatchSide(state, false); }
void BM_DispatchCpp(benchmark::State& state)
{
    World& w = world();
    KSSharedPtr<kc::CustomEvent> event(new kc::CustomEvent("ping", true));
    for (auto _ : state) {
        for (int i = 0; i < 100000; ++i)
            w.leaf->dispatchEvent(event);
        benchmark::DoNotOptimize(w.heard);
    }
}

void BM_FillEmber(benchmark::State& state)
{
    runEmber(state, "var img = benchImage; var c = [1, 0, 0, 1]; for (var i = 0; i < 100; i += 1) img.fillRect([0, 0, 1024, 1024], c); 1");
}
void BM_FillPixman(benchmark::State& state)
{
    std::vector<uint32_t> bits(1024 * 1024);
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i)
            pixman_fill(bits.data(), 1024, 32, 0, 0, 1024, 1024, 0xff0000ffu);
        benchmark::DoNotOptimize(bits.data());
    }
}

void setPixelSide(benchmark::State& state, bool ember)
{
    static ScriptPair pair{
        "var img = benchSmall; var c = [1, 0, 0, 1];"
        "for (var y = 0; y < 256; y += 1) for (var x = 0; x < 256; x += 1) img.setPixel(x, y, c); 1",
        "local c = {1, 0, 0, 1}; for y = 0, 255 do for x = 0, 255 do setPixel(x, y, c) end end return 1", luaSetPixel,
        "setPixel", keelson::bench::PairedRuns(keelson::bench::PairedRuns::Turns::EachIteration)};
    scriptPairSide(state, pair, ember);
}

void BM_SetPixelEmber(benchmark::State& state) { setPixelSide(state, true); }
void BM_SetPixelLua(benchmark::State& state) { setPixelSide(state, false); }

void BM_GetChildEmber(benchmark::State& state)
{
    world();
    AVEmberSys& sys = *world().sys.get();
    for (auto _ : state) {
        std::string out, errors;
        if (!sys.parseAndRun("var g = benchGroup; var n = benchNode; var k = 0;"
                             "for (var i = 0; i < 1000000; i += 1) if (g._getChild(n) != nil) k += 1; k",
                             out, errors))
            throw std::runtime_error("script failed: " + errors);
        // The ghosts the collector freed give their references back here, as a frame does.
        emGC();
        ember::runDeferredGhostDeletes();
        benchmark::DoNotOptimize(out);
    }
}
void BM_GetChildLua(benchmark::State& state)
{
    World& w = world();
    KSPropertyNode* node = w.text->getProps();
    if (!w.top->getChild(node))
        throw std::runtime_error("the text is not its group's child");
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_newmetatable(L, "Group");
    lua_newtable(L);
    lua_pushcfunction(L, luaGroupGetChild);
    lua_setfield(L, -2, "getChild");
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, luaReleaseRef<kc::Group>);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    const std::pair<const char*, lua_CFunction> metas[] = {{"Node", luaReleaseRef<KSPropertyNode>},
                                                           {"Element", luaReleaseRef<kc::Element>}};
    for (const auto& [name, release] : metas) {
        luaL_newmetatable(L, name);
        lua_pushcfunction(L, release);
        lua_setfield(L, -2, "__gc");
        lua_pop(L, 1);
    }
    luaPushRef(L, w.top, "Group");
    lua_setglobal(L, "benchGroup");
    luaPushRef(L, KSSharedPtr<KSPropertyNode>(node), "Node");
    lua_setglobal(L, "benchNode");
    bench::runLuaScript(state, L,
                        "local g, n = benchGroup, benchNode; local k = 0; "
                        "for i = 1, 1000000 do if g:getChild(n) ~= nil then k = k + 1 end end return k",
                        true);
}

}  // namespace

BENCHMARK(BM_CallsEmber)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_CallsLua)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_CallsCpp)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_BoxEmber)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BoxLua)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BoxCpp)->Unit(benchmark::kMillisecond)->Iterations(5);
// The paired rows: nine repetitions of each side, one dispatch pass or four setPixel passes
// each, which side goes first taking turns each loop (dispatch) or each pass (setPixel); each
// row the median of the repetitions' own ratios.
BENCHMARK(BM_DispatchEmber)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->UseManualTime();
BENCHMARK(BM_DispatchLua)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_DispatchLuaPath)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->UseManualTime();
BENCHMARK(BM_DispatchCpp)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_FillEmber)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FillPixman)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SetPixelEmber)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(9)->UseManualTime();
BENCHMARK(BM_SetPixelLua)->Unit(benchmark::kMillisecond)->Iterations(4)->Repetitions(9)->UseManualTime();
BENCHMARK(BM_GetChildEmber)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_GetChildLua)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({
        {"BM_CallsEmber", "BM_CallsLua", "1e6 text.lineCount(), Ember", "Lua 5.4 userdata method", 1.0},
        {"BM_CallsEmber", "BM_CallsCpp", "1e6 text.lineCount(), Ember", "the same calls in C++ (no goal)", 0.0},
        {"BM_BoxEmber", "BM_BoxLua", "1e6 getBoundingBox(), Ember", "Lua 5.4 userdata method", 1.0},
        {"BM_BoxEmber", "BM_BoxCpp", "1e6 getBoundingBox(), Ember", "the same calls in C++ (no goal)", 0.0},
        {"BM_DispatchEmber", "BM_DispatchLuaPath", "1e5 dispatches, depth 8, Ember",
         "Lua through a C dispatch walking the elements' path (target, currentTarget, listeners by type, bubbling)", 1.0,
         {}, true},
        {"BM_DispatchEmber", "BM_DispatchLua", "1e5 dispatches, depth 8, Ember",
         "Lua through a C loop over 8 listeners, no path (no goal)", 0.0},
        {"BM_DispatchEmber", "BM_DispatchCpp", "1e5 dispatches, depth 8, Ember", "std::function listeners (no goal)", 0.0},
        {"BM_FillEmber", "BM_FillPixman", "100 fillRect 1024 x 1024, Ember", "pixman_fill of the same buffer", 1.0},
        {"BM_SetPixelEmber", "BM_SetPixelLua", "65536 setPixel, Ember", "Lua 5.4 C setter", 1.0, {}, true},
        {"BM_GetChildEmber", "BM_GetChildLua", "1e6 _getChild hand-outs, Ember",
         "Lua 5.4 group:getChild(node) finding the child, a userdata holding it, __gc releasing it", 1.0},
    });
    benchmark::Shutdown();
    return 0;
}
