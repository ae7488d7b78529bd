// The utility script modules against C++ and Lua 5.4.
//
//   realpath  1e5 os.path.new(text).realpath, against realpath(3) in C++ and Lua 5.4 making
//             a userdata path and calling a C method of the same work.
//   status    1e5 os.path.new(text).exists(), against stat(2) in C++ and the same in Lua.
//   find      1e5 s.find("x") in a 1 MB string (the "x" 4 KiB in), against
//             std::string_view::find and Lua's string.find(s, "x", 1, true).
//   compare   1e5 s.compare(t) of two 1 MB strings that differ 4 KiB in, against
//             std::string_view::compare, Lua calling a C function of the same work and
//             Lua's s < t (an operator, no call: reported).
//   http      http.load of 100 MB from Python's file server on 127.0.0.1 until done,
//             against curl -o /dev/null of the same file (reported, no goal).

#include "src/Main/http_service.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/temp_globals.hpp"
#include "bench/scripting/ember_run.hpp"
#include "bench/scripting/lua_run.hpp"
#include "bench/scripting/script_pair.hpp"

#include "keelson/ember/bind_context.hpp"
#include "keelson/io/tests/test_server.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/platform/canonical_path.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

constexpr int kCalls = 100000;
constexpr size_t kBigString = 1 << 20;
constexpr size_t kDifferAt = 4096;
constexpr size_t kDownloadBytes = 100u << 20;

// The "http" subsystem as the simulator has it: one client, pumped by update.
class BenchHttpService : public AVHTTPService
{
public:
    BenchHttpService() : _client(std::make_unique<HTTP::Client>()) {}
    void makeRequest(const KSSharedPtr<HTTP::Request>& request) override { _client->makeRequest(request); }
    HTTP::Client* client() const override { return _client.get(); }
    void update(double) override { _client->update(10); }

private:
    std::unique_ptr<HTTP::Client> _client;
};

struct World : bench::TempGlobals {
    KSSharedPtr<AVEmberSys> sys;
    KSSharedPtr<BenchHttpService> http{new BenchHttpService};
    std::string pathText;
    std::string big, other;
    std::unique_ptr<kstest::PythonFileServer> server;

    World() : TempGlobals("utility-modules-bench")
    {
        const KSPath file = folder.path() / "home/Export/some/file.txt";
        keelson::platform::makeDirectory((folder.path() / "home/Export").utf8Str(), 0755);
        keelson::platform::makeDirectory((folder.path() / "home/Export/some").utf8Str(), 0755);
        std::ofstream(file.utf8Str()) << "x";
        pathText = file.utf8Str();
        big.assign(kBigString, 'a');
        big[kDifferAt] = 'x';
        other = big;
        other[kDifferAt] = 'y';
        avInitAllowedPaths();
        globals->addSubsystem("http", http.get(), KSSubsystemMgr::GENERAL);
        sys = new AVEmberSys;
        sys->init();
        emContext* c = sys->context();
        emHash_putSymbol(c, sys->globals(), "benchPath", ember::toEmberString(c, pathText));
        emHash_putSymbol(c, sys->globals(), "benchBig", ember::toEmberString(c, big));
        emHash_putSymbol(c, sys->globals(), "benchOther", ember::toEmberString(c, other));
    }
    ~World()
    {
        sys->shutdown();
        sys.reset();
    }

    std::string downloadUrl()
    {
        if (!server) {
            const std::string served = (folder.path() / "served").utf8Str();
            keelson::platform::makeDirectory(served, 0755);
            std::ofstream out(served + "/big.bin", std::ios::binary);
            const std::string block(1 << 20, 'z');
            for (size_t i = 0; i < kDownloadBytes / block.size(); ++i)
                out << block;
            out.close();
            server = std::make_unique<kstest::PythonFileServer>(served);
            if (!server->running())
                throw std::runtime_error("no file server");
        }
        return server->url("/big.bin");
    }
};

World& world()
{
    static World w;
    return w;
}

// ---- Lua: a userdata path with C methods, as the script module has it ----

KSPath* luaPath(lua_State* L) { return static_cast<KSPath*>(luaL_checkudata(L, 1, "path")); }

int luaPathNew(lua_State* L)
{
    void* slot = lua_newuserdatauv(L, sizeof(KSPath), 0);
    new (slot) KSPath(luaL_checkstring(L, 1));
    luaL_setmetatable(L, "path");
    return 1;
}
int luaPathRealpath(lua_State* L)
{
    const std::string text = luaPath(L)->realpath().utf8Str();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}
int luaPathExists(lua_State* L)
{
    lua_pushinteger(L, luaPath(L)->exists() ? 1 : 0);
    return 1;
}
int luaCompare(lua_State* L)
{
    size_t na = 0, nb = 0;
    const char* a = luaL_checklstring(L, 1, &na);
    const char* b = luaL_checklstring(L, 2, &nb);
    const int r = std::string_view(a, na).compare(std::string_view(b, nb));
    lua_pushinteger(L, r < 0 ? -1 : r > 0 ? 1 : 0);
    return 1;
}

int luaPathGc(lua_State* L)
{
    static_cast<KSPath*>(lua_touserdata(L, 1))->~KSPath();
    return 0;
}

// The Lua states' allocator: the C library's, as luaL_newstate's, except that blocks of
// 64 KiB and more start on a 64-byte boundary. The compare row's time is mostly memcmp over
// the first 4 KiB of two 1 MB strings, whose speed turns on how the two buffers lie against
// each other: run to run the heap's history put Lua's two strings at the same offset of a
// cache line, or 16 bytes apart (modulo 32), and the Lua side took 4.8 or 5.5 ms. Ember's
// strings and the C++ floor's are made first, each in a mapping of its own, at the same
// offset; Lua's now lie alike too, wherever the heap puts them.
constexpr size_t kLargeLuaBlock = 64 << 10;

void* luaAlloc(void*, void* block, size_t oldSize, size_t newSize)
{
    // For a new block Lua passes a type code, not a size, as oldSize.
    const size_t kept = block ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        return nullptr;
    }
    if (newSize < kLargeLuaBlock && kept < kLargeLuaBlock)
        return std::realloc(block, newSize);
    void* moved = std::aligned_alloc(64, (newSize + 63) & ~size_t(63));
    if (!moved)
        return nullptr;
    if (block) {
        std::memcpy(moved, block, std::min(kept, newSize));
        std::free(block);
    }
    return moved;
}

lua_State* luaWorld()
{
    World& w = world();
    lua_State* L = lua_newstate(luaAlloc, nullptr);
    if (!L)
        throw std::runtime_error("no Lua state");
    lua_atpanic(L, [](lua_State* state) {
        std::fprintf(stderr, "Lua panic: %s\n", lua_tostring(state, -1));
        return 0;
    });
    luaL_openlibs(L);
    luaL_newmetatable(L, "path");
    const luaL_Reg methods[] = {{"realpath", luaPathRealpath}, {"exists", luaPathExists}, {nullptr, nullptr}};
    luaL_newlib(L, methods);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, luaPathGc);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 1);
    lua_pushcfunction(L, luaPathNew);
    lua_setglobal(L, "newPath");
    lua_pushcfunction(L, luaCompare);
    lua_setglobal(L, "compare");
    lua_pushlstring(L, w.pathText.data(), w.pathText.size());
    lua_setglobal(L, "benchPath");
    lua_pushlstring(L, w.big.data(), w.big.size());
    lua_setglobal(L, "benchBig");
    lua_pushlstring(L, w.other.data(), w.other.size());
    lua_setglobal(L, "benchOther");
    return L;
}

void runEmber(benchmark::State& state, const char* source) { bench::runEmberScript(state, *world().sys.get(), source); }

// ---- os.path ----

// The os.path rows' script side and Lua side, read from one loop (runScriptPair): most of a
// pass is the kernel's (its walk of the path, its stat(2)), and run apart, in repetitions of
// their own, each side's passes met the kernel and the machine at moments of their own. The
// exists() row moved between 0.90 and 1.00 from run to run that way; the realpath() row's Lua
// side read 49-58 ms in some runs of the program and 44-47 ms in others against a steady
// 44-47 ms of the script's. The Lua side collects its userdata in each pass, as before.
struct ScriptPair {
    const char* ember;
    const char* lua;
    keelson::bench::PairedRuns runs;
    bool warmed = false;
};

ScriptPair& realpathPair()
{
    static ScriptPair pair{
        "var t = benchPath; var n = 0; for (var i = 0; i < 100000; i += 1) n += size(os.path.new(t).realpath); n",
        "local t = benchPath; local n = 0; for i = 1, 100000 do n = n + #newPath(t):realpath() end return n", {}};
    return pair;
}

ScriptPair& statusPair()
{
    static ScriptPair pair{"var t = benchPath; var n = 0; for (var i = 0; i < 100000; i += 1) n += os.path.new(t).exists(); n",
                           "local t = benchPath; local n = 0; for i = 1, 100000 do n = n + newPath(t):exists() end return n",
                           {}};
    return pair;
}

void pathSide(benchmark::State& state, ScriptPair& pair, bool ember)
{
    bench::runScriptPair(state, pair.runs, ember, *world().sys.get(), luaWorld, pair.ember, pair.lua, pair.warmed, true);
}

void BM_RealpathEmber(benchmark::State& state) { pathSide(state, realpathPair(), true); }
void BM_RealpathLua(benchmark::State& state) { pathSide(state, realpathPair(), false); }
void BM_RealpathCpp(benchmark::State& state)
{
    const std::string text = world().pathText;
    for (auto _ : state) {
        size_t n = 0;
        for (int i = 0; i < kCalls; ++i)
            n += keelson::platform::systemRealPath(text)->size();
        benchmark::DoNotOptimize(n);
    }
}

void BM_StatusEmber(benchmark::State& state) { pathSide(state, statusPair(), true); }
void BM_StatusLua(benchmark::State& state) { pathSide(state, statusPair(), false); }
void BM_StatusCpp(benchmark::State& state)
{
    const std::string text = world().pathText;
    for (auto _ : state) {
        int n = 0;
        for (int i = 0; i < kCalls; ++i)
            n += keelson::platform::fileStatus(text) ? 1 : 0;
        benchmark::DoNotOptimize(n);
    }
}

// ---- strings ----

void BM_FindEmber(benchmark::State& state)
{
    runEmber(state, "var s = benchBig; var n = 0; for (var i = 0; i < 100000; i += 1) n += s.find(\"x\"); n");
}
void BM_FindLua(benchmark::State& state)
{
    bench::runLuaScript(state, luaWorld(),
                        "local s = benchBig; local find = string.find; local n = 0; "
                        "for i = 1, 100000 do n = n + find(s, \"x\", 1, true) end return n",
                        false);
}
void BM_FindCpp(benchmark::State& state)
{
    const std::string_view s = world().big;
    for (auto _ : state) {
        size_t n = 0;
        for (int i = 0; i < kCalls; ++i) {
            benchmark::DoNotOptimize(s.data());
            n += s.find('x');
        }
        benchmark::DoNotOptimize(n);
    }
}

// The compare row's script side and Lua side, read from one loop (runScriptPair), each pass
// in the processor time of this thread: a pass is some 4 ms of memcmp, and read apart, ten
// passes a side in a stretch of their own, one side's stretch could meet a busy neighbour the
// other's did not (in one quiet run the Lua side read 6.5 ms against its usual 4.5).
ScriptPair& comparePair()
{
    static ScriptPair pair{"var s = benchBig; var t = benchOther; var n = 0; "
                           "for (var i = 0; i < 100000; i += 1) n += s.compare(t); n",
                           "local s = benchBig; local t = benchOther; local compare = compare; local n = 0; "
                           "for i = 1, 100000 do n = n + compare(s, t) end return n",
                           keelson::bench::PairedRuns(keelson::bench::PairedRuns::Turns::EachIteration)};
    return pair;
}

void compareSide(benchmark::State& state, bool ember)
{
    ScriptPair& pair = comparePair();
    bench::runScriptPair(state, pair.runs, ember, *world().sys.get(), luaWorld, pair.ember, pair.lua, pair.warmed);
}

void BM_CompareEmber(benchmark::State& state) { compareSide(state, true); }
void BM_CompareLuaCall(benchmark::State& state) { compareSide(state, false); }
void BM_CompareLua(benchmark::State& state)
{
    bench::runLuaScript(state, luaWorld(),
                        "local s = benchBig; local t = benchOther; local n = 0; "
                        "for i = 1, 100000 do if s < t then n = n + 1 end end return n",
                        false);
}
void BM_CompareCpp(benchmark::State& state)
{
    const std::string_view s = world().big, t = world().other;
    for (auto _ : state) {
        int n = 0;
        for (int i = 0; i < kCalls; ++i) {
            benchmark::DoNotOptimize(s.data());
            n += s.compare(t) < 0;
        }
        benchmark::DoNotOptimize(n);
    }
}

// ---- http ----

void BM_HttpLoadEmber(benchmark::State& state)
{
    World& w = world();
    const std::string source = "globals.benchRequest = http.load(\"" + w.downloadUrl() + "\"); 1";
    for (auto _ : state) {
        std::string out, errors;
        if (!w.sys->parseAndRun(source, out, errors))
            throw std::runtime_error("script failed: " + errors);
        for (;;) {
            out.clear();
            w.sys->parseAndRun("globals.benchRequest.readyState", out, errors);
            if (out == "5")
                break;
            if (out == "6" || out == "7")
                throw std::runtime_error("download failed");
            w.http->update(0);
        }
    }
    w.sys->parseAndRun("globals.benchRequest = nil");
}
void BM_HttpLoadCurl(benchmark::State& state)
{
    const std::string url = world().downloadUrl();
    for (auto _ : state) {
        auto curl = keelson::platform::ChildProcess::start({"curl", "-s", "-o", "/dev/null", url});
        if (!curl || curl->wait() != 0)
            throw std::runtime_error("curl failed");
    }
}

// The realpath pair: nine repetitions of one pass of each side after an untimed pass of
// each, the row the median of the repetitions' own ratios, as the exists() pair below.
BENCHMARK(BM_RealpathEmber)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->UseManualTime();
BENCHMARK(BM_RealpathLua)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->UseManualTime();
// realpath(3) walks the path's folders with a call each, 0.75 s for 1e5 paths: three
// rounds for the row without a goal.
BENCHMARK(BM_RealpathCpp)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
// The exists() pair: nine repetitions of one pass of each side after an untimed pass of
// each (the ten passes a side of five runs of two), the row the median of the repetitions'
// own ratios.
BENCHMARK(BM_StatusEmber)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->UseManualTime();
BENCHMARK(BM_StatusLua)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9)->UseManualTime();
BENCHMARK(BM_StatusCpp)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(5);
BENCHMARK(BM_FindEmber)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FindLua)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FindCpp)->Unit(benchmark::kMillisecond)->Iterations(10);
// The compare pair: nine repetitions of two passes of each side, which of them first taking
// turns each pass, the row the median of the repetitions' own ratios.
BENCHMARK(BM_CompareEmber)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(9)->UseManualTime();
BENCHMARK(BM_CompareLuaCall)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(9)->UseManualTime();
BENCHMARK(BM_CompareLua)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_CompareCpp)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_HttpLoadEmber)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_HttpLoadCurl)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({
        {"BM_RealpathEmber", "BM_RealpathLua", "1e5 os.path realpath, Ember", "Lua 5.4 userdata path, C method", 1.0},
        {"BM_RealpathEmber", "BM_RealpathCpp", "1e5 os.path realpath, Ember", "realpath(3) in C++ (no goal)", 0.0},
        {"BM_StatusEmber", "BM_StatusLua", "1e5 os.path exists(), Ember", "Lua 5.4 userdata path, C method", 1.0, {},
         true},
        {"BM_StatusEmber", "BM_StatusCpp", "1e5 os.path exists(), Ember", "stat(2) in C++ (no goal)", 0.0},
        {"BM_FindEmber", "BM_FindLua", "1e5 find in 1 MB, Ember", "Lua 5.4 string.find, plain", 1.0},
        {"BM_FindEmber", "BM_FindCpp", "1e5 find in 1 MB, Ember", "std::string_view::find (no goal)", 0.0},
        {"BM_CompareEmber", "BM_CompareLuaCall", "1e5 compare of 1 MB strings, Ember", "Lua 5.4 calling a C compare", 1.0,
         {}, true},
        {"BM_CompareEmber", "BM_CompareLua", "1e5 compare of 1 MB strings, Ember", "Lua 5.4 s < t, an operator (no goal)", 0.0},
        {"BM_CompareEmber", "BM_CompareCpp", "1e5 compare of 1 MB strings, Ember", "std::string_view::compare (no goal)", 0.0},
        {"BM_HttpLoadEmber", "BM_HttpLoadCurl", "http.load of 100 MB over loopback, Ember", "curl -o /dev/null (no goal)", 0.0},
    });
    benchmark::Shutdown();
    return 0;
}
