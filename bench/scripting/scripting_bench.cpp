// Property access from scripts, 1e6 calls per case, in the same run:
//   path     getprop and setprop of a double by the three-component path "sim/bench/value"
//            (5e5 of each), against Lua 5.4 calling C functions that do the same node lookup
//            and store or read, and against the same loop in C++ (the floor);
//   ghost    props._getValue and props._setValue through a held property-node ghost (5e5 of
//            each), against Lua 5.4 calling C functions on a full userdata that holds the node.
//   listener a type-1 script listener with its four arguments called by 1e6 writes of a
//            node, against the same writes heard by a C++ listener calling a four-argument
//            Lua 5.4 function through pcall (the same work), and against the pcall alone;
//   parsexml a 20 MB file of 200k elements read with four script callbacks (one function
//            counting its calls, given the element name and a hash of its attributes, the
//            name, each text, a processing instruction's target and data: four calls per
//            element, each making the strings and the hash it is given), against the same
//            work in Lua 5.4 (expat's four handlers calling one Lua function through
//            lua_pcall with the name as a string and a table of the attributes, the name,
//            the text), against Python's xml.parsers.expat with four Python callbacks on
//            the same file (timed by Python itself), and against raw expat with empty C
//            handlers, the floor: the parse alone, with no call, string or table made. Each
//            side reads the file in its time, as parsexml does;
//   md5      md5() of a 64 MiB script string against OpenSSL's EVP MD5.
// The closing table gives each time over its reference (below 1: ours is faster).

#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "bench/scripting/ember_run.hpp"
#include "bench/scripting/script_pair.hpp"
#include "bench/common/temp_globals.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"

#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "keelson/ember/containers.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/platform/child_process.hpp"

#include <expat.h>
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr const char* kPath = "sim/bench/value";

// One global state and one script system for the whole run.
struct World {
    bench::TempGlobals state{"scripting-bench"};
    std::unique_ptr<AVGlobals>& globals = state.globals;
    KSSharedPtr<AVEmberSys> sys;

    World()
    {
        globals->getPropRoot()->setDoubleValue(kPath, 0);
        sys = new AVEmberSys;
        sys->init();
    }
    ~World()
    {
        sys->shutdown();
        sys.reset();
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
    bench::runEmberScript(state, *world().sys.get(), source);
}

// The by-path and held-node rows' script side and Lua side, each read from one loop
// (runScriptPair), each pass in the processor time of this thread. Read apart, five passes
// of a side on the wall clock in a stretch of their own, the by-path row read 0.75-0.86 over
// the quiet runs 76-82 (the script's passes 16.8-19.6 ms), and the held-node row read 1.20
// at a load of 32 where its script side took 36 ms a pass for 16 ms of processor time.
lua_State* luaTreeState();

struct TreePair {
    const char* ember;
    const char* lua;
    keelson::bench::PairedRuns runs{keelson::bench::PairedRuns::Turns::EachIteration};
    bool warmed = false;
};

void treeSide(benchmark::State& state, TreePair& pair, bool ember)
{
    bench::runScriptPair(state, pair.runs, ember, *world().sys.get(), luaTreeState, pair.ember, pair.lua, pair.warmed);
}

TreePair& pathPair()
{
    static TreePair pair{R"(var s = 0;
        var getprop = globals.getprop; var setprop = globals.setprop;
        for (var i = 0; i < 500000; i += 1) { setprop("sim/bench/value", i); s += getprop("sim/bench/value"); }
        s;)",
                         R"(local s = 0
        local getprop, setprop = getprop, setprop
        for i = 0, 500000 - 1 do setprop("sim/bench/value", i); s = s + getprop("sim/bench/value") end
        return s)"};
    return pair;
}

TreePair& ghostPair()
{
    static TreePair pair{R"(var n = props._getNode(props._globals(), ["sim/bench/value"]);
        var get = props._getValue; var set = props._setValue;
        var none = []; var one = [0]; var s = 0;
        for (var i = 0; i < 500000; i += 1) { one[0] = i; set(n, one); s += get(n, none); }
        s;)",
                         R"(local n = node("sim/bench/value")
        local get, set = getValue, setValue
        local s = 0
        for i = 0, 500000 - 1 do set(n, i); s = s + get(n) end
        return s)"};
    return pair;
}

void BM_PathEmber(benchmark::State& state) { treeSide(state, pathPair(), true); }
void BM_GhostEmber(benchmark::State& state) { treeSide(state, ghostPair(), true); }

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

// A Lua state with the tree's functions: getprop and setprop by path, node, getValue and
// setValue on a held node.
lua_State* luaTreeState()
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
    return L;
}

void BM_PathLua(benchmark::State& state) { treeSide(state, pathPair(), false); }
void BM_GhostLua(benchmark::State& state) { treeSide(state, ghostPair(), false); }

// ---- Listener dispatch ----

void BM_ListenerLua(benchmark::State& state)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_dostring(L, "heard = 0; function listener(n, l, mode, below) heard = heard + 1 end");
    KSPropertyNode* node = world().root()->getNode("sim/bench/listened", true);
    // Timed in the processor time of the thread, as the listener sides are.
    for (auto _ : state)
        state.SetIterationTime(keelson::bench::threadSeconds([&] {
            for (int i = 0; i < 1000000; ++i) {
                lua_getglobal(L, "listener");
                lua_pushlightuserdata(L, node);
                lua_pushlightuserdata(L, node);
                lua_pushinteger(L, 0);
                lua_pushinteger(L, 0);
                if (lua_pcall(L, 4, 0, 0) != LUA_OK)
                    throw std::runtime_error("lua listener failed");
            }
        }));
    lua_close(L);
}

// The same work with Lua as the listener's language: the same writes heard by a C++
// listener on the same node, which calls a four-argument Lua function through pcall with a
// userdata standing for the node (made once, as the script listener keeps its node's ghost).
class LuaListener : public KSPropertyChangeListener
{
public:
    explicit LuaListener(lua_State* L) : _L(L)
    {
        lua_getglobal(L, "listener");
        _function = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_newuserdatauv(L, sizeof(void*), 0);
        _ghost = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    void valueChanged(KSPropertyNode*) override
    {
        lua_rawgeti(_L, LUA_REGISTRYINDEX, _function);
        lua_rawgeti(_L, LUA_REGISTRYINDEX, _ghost);
        lua_pushvalue(_L, -1);
        lua_pushinteger(_L, 0);
        lua_pushinteger(_L, 0);
        if (lua_pcall(_L, 4, 0, 0) != LUA_OK)
            throw std::runtime_error("lua listener failed");
    }

private:
    lua_State* _L;
    int _function = LUA_NOREF, _ghost = LUA_NOREF;
};

// Both listeners, each on a node of its own, for the whole program: the script listener
// and the C++ one calling Lua. Their runs are read from one loop (PairedRuns), a run of
// each side in turn, so that a slow stretch of the machine meets both sides alike; apart,
// three runs of one side and then three of the other, a stretch could take one side's runs
// and its median alone.
struct ListenerSides {
    KSPropertyNode* emberNode = world().root()->getNode("sim/bench/listened", true);
    KSPropertyNode* luaNode = world().root()->getNode("sim/bench/listened-lua", true);
    lua_State* L = luaL_newstate();
    std::unique_ptr<LuaListener> luaListener;
    keelson::bench::PairedRuns runs;

    ListenerSides()
    {
        std::string out, errors;
        if (!world().sys->parseAndRun("globals.heard = 0; globals.benchListener = _setlistener(\"/sim/bench/listened\", "
                                      "func(n, l, mode, below) { heard += 1; });",
                                      out, errors))
            throw std::runtime_error("listener script failed: " + errors);
        luaL_openlibs(L);
        luaL_dostring(L, "heard = 0; function listener(n, l, mode, below) heard = heard + 1 end");
        luaListener = std::make_unique<LuaListener>(L);
        luaNode->addChangeListener(luaListener.get());
    }
    ~ListenerSides()
    {
        luaNode->removeChangeListener(luaListener.get());
        luaListener.reset();
        lua_close(L);
        std::string out, errors;
        world().sys->parseAndRun("removelistener(benchListener);", out, errors);
        world().sys->update(0);
    }

    // The seconds of 1e6 writes of a node, in the processor time of the thread that makes
    // them (both listeners run on it): the time slices other programs take from a run of a
    // second are left out of either side's.
    static double writes(KSPropertyNode* node)
    {
        return keelson::bench::threadSeconds([node] {
            for (int i = 0; i < 1000000; ++i)
                node->setDoubleValue(i);
        });
    }
    void run(benchmark::State& state, bool ember)
    {
        runs.run(
            state, ember, [&](std::string&) { return writes(emberNode); }, [&](std::string&) { return writes(luaNode); });
    }
};

// Made by the first listener benchmark, ended by main() once the benchmarks have run (the
// script listener's removal runs a script, which needs the interpreter whole).
std::unique_ptr<ListenerSides>& listenerSidesHeld()
{
    static std::unique_ptr<ListenerSides> sides;
    return sides;
}

ListenerSides& listenerSides()
{
    std::unique_ptr<ListenerSides>& sides = listenerSidesHeld();
    if (!sides)
        sides = std::make_unique<ListenerSides>();
    return *sides;
}

void BM_ListenerEmber(benchmark::State& state) { listenerSides().run(state, true); }
void BM_ListenerLuaHeard(benchmark::State& state) { listenerSides().run(state, false); }

// ---- parsexml ----

const std::string& xmlFile()
{
    static const std::string path = [] {
        const std::string file = (world().state.folder.path() / "data/big.xml").utf8Str();
        ks_ofstream out(KSPath(file), std::ios::out | std::ios::binary);
        out << "<?xml version=\"1.0\"?>\n<items>\n";
        const std::string filler(48, 'x');
        for (int i = 0; i < 200000; ++i)
            out << "  <item id=\"" << i << "\" kind=\"k" << (i % 7) << "\">" << filler << ' ' << i << "</item>\n";
        out << "</items>\n";
        return file;
    }();
    return path;
}

const std::string& xmlSource()
{
    static const std::string source = "var n = 0; var f = func { n += 1; }; parsexml(\"" + xmlFile() + "\", f, f, f, f); n;";
    return source;
}

void BM_XmlPython(benchmark::State& state)
{
    const char* program =
        "import sys, time, xml.parsers.expat\n"
        "n = 0\n"
        "def f(*a):\n"
        "    global n\n"
        "    n += 1\n"
        "t = time.perf_counter()\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "p = xml.parsers.expat.ParserCreate()\n"
        "p.StartElementHandler = f\n"
        "p.EndElementHandler = f\n"
        "p.CharacterDataHandler = f\n"
        "p.ProcessingInstructionHandler = f\n"
        "p.Parse(data, True)\n"
        "print(time.perf_counter() - t)\n";
    for (auto _ : state) {
        auto child = keelson::platform::ChildProcess::start({"python3", "-c", program, xmlFile()}, true);
        std::string line;
        if (!child || !child->readLine(line))
            throw std::runtime_error("python3 did not run");
        child->wait();
        state.SetIterationTime(std::stod(line));
    }
}

// The whole file, read as parsexml reads it: each reference reads it in its own time.
std::string readXmlFile()
{
    std::string bytes;
    ks_ifstream in(KSPath(xmlFile()), std::ios::in | std::ios::binary | std::ios::ate);
    bytes.resize(size_t(std::streamoff(in.tellg())));
    in.seekg(0);
    in.read(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

void BM_XmlExpat(benchmark::State& state)
{
    for (auto _ : state) {
        const std::string bytes = readXmlFile();
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetElementHandler(parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
        XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
        XML_SetProcessingInstructionHandler(parser, [](void*, const XML_Char*, const XML_Char*) {});
        if (XML_Parse(parser, bytes.data(), int(bytes.size()), 1) != XML_STATUS_OK)
            throw std::runtime_error("expat failed");
        XML_ParserFree(parser);
    }
}

// The same work with Lua 5.4 as the callbacks' language: expat's four handlers each call a
// Lua function through lua_pcall with the arguments parsexml hands its callbacks (the name
// as a string and a table of the attributes; the name; the text; target and data), and the
// function counts its calls as the script's does. A failing call stops the parser, as a
// failing callback stops parsexml.
struct LuaXmlHandlers {
    lua_State* L;
    int function;
    bool failed = false;
    XML_Parser parser;

    // The function is pushed first, then `push` pushes its `argc` arguments.
    template <typename Push>
    void call(int argc, Push&& push)
    {
        if (failed)
            return;
        lua_rawgeti(L, LUA_REGISTRYINDEX, function);
        push();
        if (lua_pcall(L, argc, 0, 0) != LUA_OK) {
            failed = true;
            XML_StopParser(parser, XML_FALSE);
        }
    }
};

void luaStart(void* data, const XML_Char* name, const XML_Char** atts)
{
    auto* h = static_cast<LuaXmlHandlers*>(data);
    h->call(2, [&] {
        lua_pushstring(h->L, name);
        int n = 0;
        while (atts[2 * n])
            ++n;
        lua_createtable(h->L, 0, n);
        for (int i = 0; i < n; ++i) {
            lua_pushstring(h->L, atts[2 * i + 1]);
            lua_setfield(h->L, -2, atts[2 * i]);
        }
    });
}

void luaEnd(void* data, const XML_Char* name)
{
    auto* h = static_cast<LuaXmlHandlers*>(data);
    h->call(1, [&] { lua_pushstring(h->L, name); });
}

void luaData(void* data, const XML_Char* s, int length)
{
    auto* h = static_cast<LuaXmlHandlers*>(data);
    h->call(1, [&] { lua_pushlstring(h->L, s, size_t(length)); });
}

void luaPi(void* data, const XML_Char* target, const XML_Char* text)
{
    auto* h = static_cast<LuaXmlHandlers*>(data);
    h->call(2, [&] {
        lua_pushstring(h->L, target);
        lua_pushstring(h->L, text);
    });
}

// The Lua state of the expat reference: f counts its calls, calls() tells how many.
lua_State* luaXmlState()
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_dostring(L, "local n = 0; function f(...) n = n + 1 end; function calls() return n end") != LUA_OK)
        throw std::runtime_error("lua failed");
    return L;
}

lua_Integer luaXmlCalls(lua_State* L)
{
    lua_getglobal(L, "calls");
    lua_call(L, 0, 1);
    const lua_Integer calls = lua_tointeger(L, -1);
    lua_pop(L, 1);
    return calls;
}

// One parse of the file by expat calling Lua through `handlers`; false when it failed.
bool luaXmlPass(LuaXmlHandlers& handlers)
{
    const std::string bytes = readXmlFile();
    XML_Parser parser = XML_ParserCreate(nullptr);
    handlers.parser = parser;
    XML_SetUserData(parser, &handlers);
    XML_SetElementHandler(parser, luaStart, luaEnd);
    XML_SetCharacterDataHandler(parser, luaData);
    XML_SetProcessingInstructionHandler(parser, luaPi);
    const bool parsed = XML_Parse(parser, bytes.data(), int(bytes.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return parsed && !handlers.failed;
}

// The parsexml row's script side and its expat-calling-Lua side are read from one loop
// (PairedRuns), a pass of each in turn, each in the processor time of this thread (both read
// the file and parse it on it). Apart, three rounds of three passes a side, a slow stretch of
// the machine could take one side's rounds alone: the script's passes read 96-105 ms and
// the reference's 110-128 ms over seven quiet runs of the same code.
keelson::bench::PairedRuns& xmlRuns()
{
    static keelson::bench::PairedRuns runs(keelson::bench::PairedRuns::Turns::EachIteration);
    return runs;
}

void xmlSide(benchmark::State& state, bool ember)
{
    keelson::bench::PairedRuns& runs = xmlRuns();
    if (runs.report(state, ember))
        return;
    lua_State* L = luaXmlState();
    lua_getglobal(L, "f");
    LuaXmlHandlers handlers{L, luaL_ref(L, LUA_REGISTRYINDEX), false, nullptr};
    runs.runLoop(
        state, ember,
        [&](std::string& failure) {
            return keelson::bench::threadSeconds([&] {
                if (!bench::runEmberOnce(*world().sys.get(), xmlSource().c_str(), false, failure))
                    failure = "script failed: " + failure;
            });
        },
        [&](std::string& failure) {
            const lua_Integer before = luaXmlCalls(L);
            bool passed = false;
            const double seconds = keelson::bench::threadSeconds([&] { passed = luaXmlPass(handlers); });
            // Four calls or more an element: a reference that made fewer did less of the work.
            if (!passed)
                failure = "expat with Lua callbacks failed";
            else if (luaXmlCalls(L) - before < 4 * 200000)
                failure = "expat with Lua callbacks made too few calls";
            return seconds;
        });
    lua_close(L);
}

void BM_XmlEmber(benchmark::State& state) { xmlSide(state, true); }
void BM_XmlLua(benchmark::State& state) { xmlSide(state, false); }

// ---- md5 ----

constexpr size_t kDigestBytes = size_t(64) << 20;

void BM_Md5Ember(benchmark::State& state)
{
    World& w = world();
    {
        emInterpScope counted;
        const std::string big(kDigestBytes, 'm');
        emHash_putSymbol(w.sys->context(), w.sys->globals(), "big",
                         emStr_fromData(emNewString(w.sys->context()), big.data(), int(big.size())));
    }
    runEmber(state, "md5(big);");
}

void BM_Md5OpenSSL(benchmark::State& state)
{
    const std::string big(kDigestBytes, 'm');
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
        EVP_DigestUpdate(ctx, big.data(), big.size());
        EVP_DigestFinal_ex(ctx, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
}

} // namespace

BENCHMARK(BM_ListenerEmber)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseManualTime();
BENCHMARK(BM_ListenerLua)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseManualTime();
BENCHMARK(BM_ListenerLuaHeard)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseManualTime();
// The parsexml pair: five repetitions of three passes of each side, which of them first
// taking turns each pass, the row the median of the repetitions' own ratios.
BENCHMARK(BM_XmlEmber)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_XmlPython)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime()->Repetitions(3);
BENCHMARK(BM_XmlExpat)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_XmlLua)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_Md5Ember)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Md5OpenSSL)->Unit(benchmark::kMillisecond)->Iterations(3);
// The by-path and held-node pairs: nine repetitions of two passes of each side, which of
// them first taking turns each pass, each row the median of the repetitions' own ratios.
BENCHMARK(BM_PathEmber)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(9)->UseManualTime();
BENCHMARK(BM_PathLua)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(9)->UseManualTime();
BENCHMARK(BM_PathCpp)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_GhostEmber)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(9)->UseManualTime();
BENCHMARK(BM_GhostLua)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(9)->UseManualTime();

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    listenerSidesHeld().reset();
    // Goals: at or under the best outside interpreter doing the same work (1.0), and stated
    // limits against native code. parsexml's raw expat is a floor that does less of the work
    // (no call, string or table): its row shows how far above the parse alone the calls are
    // and has no goal; the same work in Lua carries the verdict.
    reporter.printRatios({
        {"BM_PathEmber", "BM_PathLua", "getprop/setprop by path, Ember", "Lua 5.4 calling C functions doing the same look-up", 1.0,
         {}, true},
        {"BM_PathEmber", "BM_PathCpp", "getprop/setprop by path, Ember", "the same look-ups and stores in C++ (a stated limit)", 5.0},
        {"BM_GhostEmber", "BM_GhostLua", "_getValue/_setValue on a held node, Ember", "Lua 5.4 on a full userdata holding the node", 1.0,
         {}, true},
        {"BM_ListenerEmber", "BM_ListenerLuaHeard", "listener dispatch, Ember",
         "the same writes heard by a C++ listener calling Lua 5.4 through pcall", 1.0, {}, true},
        {"BM_ListenerEmber", "BM_ListenerLua", "listener dispatch, Ember", "Lua 5.4 pcall alone, no write (a stated limit)", 10.0},
        {"BM_XmlEmber", "BM_XmlLua", "parsexml 20 MB, Ember", "expat calling Lua 5.4 through pcall (same work)", 1.0,
         {}, true},
        {"BM_XmlEmber", "BM_XmlPython", "parsexml 20 MB, Ember", "Python's expat with four Python callbacks", 1.0},
        {"BM_XmlEmber", "BM_XmlExpat", "parsexml 20 MB, Ember", "raw expat, empty handlers (a floor: no calls)"},
        {"BM_Md5Ember", "BM_Md5OpenSSL", "md5 of 64 MiB, Ember", "OpenSSL EVP", 1.5},
    });
    benchmark::Shutdown();
    return 0;
}
