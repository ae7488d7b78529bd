// Ember against Lua 5.4 on the same algorithms, in the same run. Each case runs in a process
// of its own for each language (the program starts itself again with --case=NAME/LANG), so
// neither side inherits pools, caches or a grown heap from the cases before it; the closing
// table gives the ratio of Ember's wall time to Lua's (below 1: Ember is faster): each
// process reports the median of its repeats, and each case runs in several rounds of the two
// processes, whose median ratio is shown.
//
// The collector's cases: a churn of 1e6 short-lived tables with 1e5 alive at any time (no
// strings made), a churn of 5e5 strings with 1e5 alive (which in Lua also measures its
// interning), and the pause of one full collection over 1e5 live hashes and strings (Lua:
// collectgarbage).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "bench/common/ratio_reporter.hpp"
#include "bench/ember/script_host.hpp"
#include "keelson/ember/ember.hpp"
#include "keelson/platform/canonical_path.hpp"
#include "keelson/platform/process.hpp"

namespace {

struct Program {
    const char* name;
    const char* ember;
    const char* lua;
};

const Program kPrograms[] = {
    {"fib27",
     R"(var fib = func(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }
        print(fib(27));)",
     R"(local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
        print(fib(27)))"},
    {"arith_loop_1e7",
     R"(var s = 0;
        for (var i = 0; i < 10000000; i += 1) { s = s + i * 2 - 1; }
        print(s);)",
     R"(local s = 0
        for i = 0, 10000000 - 1 do s = s + i * 2 - 1 end
        print(s))"},
    {"hash_strings_2e5",
     R"(var h = {};
        for (var i = 0; i < 200000; i += 1) h["key" ~ i] = i;
        var sum = 0;
        for (var i = 0; i < 200000; i += 1) sum += h["key" ~ i];
        print(sum);)",
     R"(local h = {}
        for i = 0, 200000 - 1 do h["key" .. i] = i end
        local sum = 0
        for i = 0, 200000 - 1 do sum = sum + h["key" .. i] end
        print(sum))"},
    {"string_build_1e6",
     R"(var all = "";
        for (var a = 0; a < 100; a += 1) {
            var mid = "";
            for (var b = 0; b < 100; b += 1) {
                var piece = "";
                for (var c = 0; c < 100; c += 1) piece ~= "x";
                mid ~= piece;
            }
            all ~= mid;
        }
        print(size(all));)",
     R"(local all = ""
        for a = 0, 99 do
          local mid = ""
          for b = 0, 99 do
            local piece = ""
            for c = 0, 99 do piece = piece .. "x" end
            mid = mid .. piece
          end
          all = all .. mid
        end
        print(#all))"},
    {"method_calls_1e6",
     R"(var Base = { value: func { return me.n; } };
        var Middle = { parents: [Base], twice: func { return me.value() * 2; } };
        var obj = { parents: [Middle], n: 3 };
        var sum = 0;
        for (var i = 0; i < 1000000; i += 1) sum += obj.twice();
        print(sum);)",
     R"(local Base = {} Base.__index = Base
        function Base.value(self) return self.n end
        local Middle = setmetatable({}, Base) Middle.__index = Middle
        function Middle.twice(self) return self:value() * 2 end
        local obj = setmetatable({ n = 3 }, Middle)
        local sum = 0
        for i = 0, 1000000 - 1 do sum = sum + obj:twice() end
        print(sum))"},
    {"gc_tables_1e6",
     R"(var live = [];
        setsize(live, 100000);
        var j = 0;
        for (var i = 0; i < 1000000; i += 1) {
            var h = {n: i};
            j += 1;
            if (j == 100000) j = 0;
            live[j] = h;
        }
        print(size(live));)",
     R"(local live = {}
        for k = 1, 100000 do live[k] = false end
        local j = 0
        for i = 0, 1000000 - 1 do
          local h = {n = i}
          j = j + 1
          if j == 100000 then j = 0 end
          live[j + 1] = h
        end
        print(#live))"},
    {"closure_calls_1e6",
     R"(var counter = func(step) { var n = 0; return func(d) { n += d * step; return n; }; };
        var next = counter(2);
        var s = 0;
        for (var i = 0; i < 1000000; i += 1) s = next(1);
        print(s);)",
     R"(local function counter(step) local n = 0 return function(d) n = n + d * step return n end end
        local next = counter(2)
        local s = 0
        for i = 0, 1000000 - 1 do s = next(1) end
        print(s))"},
    {"vector_push_pop_1e6",
     R"(var v = [];
        for (var i = 0; i < 1000000; i += 1) append(v, i);
        var s = 0;
        for (var i = 0; i < 1000000; i += 1) s += v[i];
        while (size(v) > 0) s -= pop(v);
        print(s);)",
     R"(local v = {}
        for i = 0, 1000000 - 1 do table.insert(v, i) end
        local s = 0
        for i = 0, 1000000 - 1 do s = s + v[i + 1] end
        while #v > 0 do s = s - table.remove(v) end
        print(s))"},
    {"string_methods_2e5",
     R"(var text = "the quick brown fox jumps over the lazy dog";
        var total = 0;
        for (var i = 0; i < 5000; i += 1) {
            for (var j = 0; j < 40; j += 1) {
                var w = substr(text, j, 4);
                total += find("o", w) + size(sprintf("%d:%s", j, w));
            }
        }
        print(total);)",
     R"(local text = "the quick brown fox jumps over the lazy dog"
        local total = 0
        for i = 0, 5000 - 1 do
          for j = 0, 39 do
            local w = string.sub(text, j + 1, j + 4)
            local at = string.find(w, "o", 1, true)
            total = total + (at and at - 1 or -1) + #string.format("%d:%s", j, w)
          end
        end
        print(total))"},
    {"gc_strings_5e5",
     R"(var live = [];
        setsize(live, 100000);
        var j = 0;
        for (var i = 0; i < 500000; i += 1) {
            var s = "item " ~ i;
            j += 1;
            if (j == 100000) j = 0;
            live[j] = s;
        }
        print(size(live));)",
     R"(local live = {}
        for k = 1, 100000 do live[k] = false end
        local j = 0
        for i = 0, 500000 - 1 do
          local s = "item " .. i
          j = j + 1
          if j == 100000 then j = 0 end
          live[j + 1] = s
        end
        print(#live))"},
};

const char* kLiveSetEmber = R"(
    var live = [];
    for (var i = 0; i < 100000; i += 1) append(live, {name: "item " ~ i, n: i});
    live;)";
const char* kLiveSetLua = R"(
    live = {}
    for i = 0, 100000 - 1 do live[#live + 1] = {name = "item " .. i, n = i} end)";

void runEmber(const char* src) {
    ember_host::RunResult r = ember_host::runScript("bench.em", src);
    if (!r.ok) throw std::runtime_error(ember_host::describeError(r));
    benchmark::DoNotOptimize(r.output);
}

// Lua's print is replaced so both sides only collect their output.
int luaQuietPrint(lua_State*) { return 0; }

void runLua(const char* src) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    lua_pushcfunction(L, luaQuietPrint);
    lua_setglobal(L, "print");
    if (luaL_loadstring(L, src) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
        std::string err = lua_tostring(L, -1);
        lua_close(L);
        throw std::runtime_error(err);
    }
    lua_close(L);
}

// A generated script of about 1 MB and the same functions in Lua.
struct BigScript {
    std::string ember, lua;
};

const BigScript& bigScript() {
    static const BigScript s = [] {
        BigScript b;
        for (int n = 0; b.ember.size() < 1000000; ++n) {
            const std::string N = std::to_string(n);
            b.ember += "f_" + N + " = func(a, b) {\n"
                       "    var x = a * 2 + b - " + N + ";\n"
                       "    if (x > 10) { x = x - 1; } else { x = x + 1; }\n"
                       "    var v = [1, 2, 3, x];\n"
                       "    var h = {k: x, name: \"item " + N + "\"};\n"
                       "    for (var i = 0; i < 3; i += 1) { x += v[i]; }\n"
                       "    return x ~ h.name;\n"
                       "};\n";
            b.lua += "function f_" + N + "(a, b)\n"
                     "    local x = a * 2 + b - " + N + "\n"
                     "    if x > 10 then x = x - 1 else x = x + 1 end\n"
                     "    local v = {1, 2, 3, x}\n"
                     "    local h = {k = x, name = \"item " + N + "\"}\n"
                     "    for i = 0, 2 do x = x + v[i + 1] end\n"
                     "    return x .. h.name\n"
                     "end\n";
        }
        return b;
    }();
    return s;
}

void BM_Ember(benchmark::State& state, const Program* p) {
    for (auto _ : state) runEmber(p->ember);
}

void BM_Lua(benchmark::State& state, const Program* p) {
    for (auto _ : state) runLua(p->lua);
}

void BM_EmberCompile(benchmark::State& state) {
    const std::string& text = bigScript().ember;
    emContext* c = emNewContext();
    emRef file = emStr_fromData(emNewString(c), "big.em", 6);
    emSave(file);
    for (auto _ : state) {
        int line = 0;
        emRef code = emParseCode(c, file, 1, text.data(), int(text.size()), &line);
        if (emIsNil(code)) throw std::runtime_error(c->error);
        c->nTemps = 0;
    }
    emFreeContext(c);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// One full collection with 1e5 live hashes (and their strings) in the heap.
void BM_EmberGCPause(benchmark::State& state) {
    emContext* c = emNewContext();
    int line = 0;
    emRef code = emParseCode(c, emStr_fromData(emNewString(c), "live.em", 7), 1, kLiveSetEmber,
                             int(std::strlen(kLiveSetEmber)), &line);
    emRef live = emCall(c, code, 0, nullptr, emNil(), emInitCoreLib(c));
    if (emGetError(c)) throw std::runtime_error(emGetError(c));
    const int key = emGCSave(live);
    emFreeContext(c);
    emGC();
    for (auto _ : state) emGC();
    emGCRelease(key);
    emGC();
}

void BM_LuaGCPause(benchmark::State& state) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_dostring(L, kLiveSetLua) != LUA_OK) throw std::runtime_error(lua_tostring(L, -1));
    lua_gc(L, LUA_GCCOLLECT);
    for (auto _ : state) lua_gc(L, LUA_GCCOLLECT);
    lua_close(L);
}

// What `luac5.4 -p` does: parse and compile without running.
void BM_LuaCompile(benchmark::State& state) {
    const std::string& text = bigScript().lua;
    lua_State* L = luaL_newstate();
    for (auto _ : state) {
        if (luaL_loadbuffer(L, text.data(), text.size(), "big.lua") != LUA_OK)
            throw std::runtime_error(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    lua_close(L);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// The case names, each run as NAME/ember and NAME/lua.
std::vector<std::string> caseNames()
{
    std::vector<std::string> names;
    for (const Program& p : kPrograms)
        names.push_back(p.name);
    names.insert(names.end(), {"gc_pause_1e5_live", "compile_1MB"});
    return names;
}

void registerCase(const std::string& run)
{
    for (const Program& p : kPrograms) {
        if (run == std::string(p.name) + "/ember")
            benchmark::RegisterBenchmark(run.c_str(), BM_Ember, &p)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
        if (run == std::string(p.name) + "/lua")
            benchmark::RegisterBenchmark(run.c_str(), BM_Lua, &p)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
    }
    if (run == "gc_pause_1e5_live/ember")
        benchmark::RegisterBenchmark(run.c_str(), BM_EmberGCPause)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
    if (run == "gc_pause_1e5_live/lua")
        benchmark::RegisterBenchmark(run.c_str(), BM_LuaGCPause)->Unit(benchmark::kMillisecond)->Iterations(20)->Repetitions(3);
    if (run == "compile_1MB/ember")
        benchmark::RegisterBenchmark(run.c_str(), BM_EmberCompile)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
    if (run == "compile_1MB/lua")
        benchmark::RegisterBenchmark(run.c_str(), BM_LuaCompile)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);
}

constexpr const char* kTimeMark = "case time (ns): ";

// One case in this process: its console table, then its median time for the parent.
int runCase(const std::string& run, int argc, char** argv)
{
    registerCase(run);
    benchmark::Initialize(&argc, argv);
    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double t = reporter.timeOf(run);
    if (t <= 0)
        return 1;
    std::printf("%s%.0f\n", kTimeMark, t * 1e6);  // reported in milliseconds
    return 0;
}

// Runs one case in a process of its own; its time in nanoseconds, or a negative number.
double caseTime(const std::string& self, const std::string& run)
{
    std::string output;
    const int status = keelson::platform::runProgram({self, "--case=" + run}, &output);
    std::fputs(output.c_str(), stdout);
    const size_t at = output.rfind(kTimeMark);
    if (status != 0 || at == std::string::npos)
        return -1;
    return std::strtod(output.c_str() + at + std::strlen(kTimeMark), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--case=", 7) == 0)
            return runCase(argv[i] + 7, argc, argv);
    const std::string self = keelson::platform::executablePath().value_or(argv[0]);
    std::vector<std::pair<std::string, double>> rows;
    // A shared machine drifts between faster and slower spells of a second or more, longer
    // than one case takes; a ratio of two processes run back to back can fall across such a
    // change. Each case therefore runs in kRounds rounds of an Ember and a Lua process, and
    // the median of the rounds' ratios is reported. The rounds go over all the cases in
    // turn (a slow spell then touches one round of several cases, not every round of one),
    // and every other round starts with Lua.
    constexpr int kRounds = 3;
    const std::vector<std::string> names = caseNames();
    std::vector<std::vector<double>> perRound(names.size());
    for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < names.size(); ++i) {
            double ember, lua;
            if (round % 2 == 0) {
                ember = caseTime(self, names[i] + "/ember");
                lua = caseTime(self, names[i] + "/lua");
            } else {
                lua = caseTime(self, names[i] + "/lua");
                ember = caseTime(self, names[i] + "/ember");
            }
            if (ember > 0 && lua > 0) perRound[i].push_back(ember / lua);
        }
    }
    for (size_t i = 0; i < names.size(); ++i) {
        std::vector<double>& r = perRound[i];
        if (r.size() != size_t(kRounds)) continue;
        std::sort(r.begin(), r.end());
        rows.emplace_back(names[i], r[kRounds / 2]);
    }
    std::printf("\nEmber / Lua 5.4 wall time, each case in its own process, median of %d rounds"
                " (below 1: Ember faster)\n", kRounds);
    for (const auto& [name, ratio] : rows) {
        // Lua interns every short string, so with 1e5 live strings its side mostly measures
        // its own string table (1e3 live strings run about five times faster): the two sides
        // do not do the same work, and the row carries no goal.
        // Each row is the median of the rounds' ratios.
        if (name == "gc_strings_5e5")
            keelson::bench::printRatioLine("Ember " + name,
                                           "Lua 5.4, own process (no goal: Lua's side is its string interning)", ratio, 0,
                                           kRounds);
        else
            keelson::bench::printRatioLine("Ember " + name, "Lua 5.4, own process", ratio, 1.0, kRounds);
    }
    std::printf("\nEach round's ratio, in order of size:\n");
    for (size_t i = 0; i < names.size(); ++i) {
        std::printf("  %-24s", names[i].c_str());
        for (const double r : perRound[i]) std::printf(" %.2f", r);
        std::printf("\n");
    }
    return 0;
}
