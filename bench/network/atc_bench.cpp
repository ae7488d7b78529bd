// The cockpit board protocol's two costs of every cycle, each against its floor in the
// same run:
//   input    one input-board cycle of 100 entries (16 flight channels with a centre, dead
//            band and hysteresis, 16 simple avionics knobs, 32 radio-switch bit fields and
//            36 matrix switches), against a bare loop written for these entries that
//            decodes the same images, reads the same state and switch properties through
//            held nodes, does the same arithmetic with the entries' settings kept in plain
//            arrays and writes the same 100 targets: the floor of the work itself.
//            One second's 30 cycles are also set against 1 % of a 60 Hz frame (166.7 µs),
//            which they must stay under.
//   hook     the hook atcsim.update() as the protocol runs it each cycle (the function looked
//            up in the loaded module, then called), against calling the module's already
//            compiled update function directly, both through the script system's contained
//            call; the function reads two properties and writes two, as a board script of
//            an aircraft does.

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Network/atc_inputs.hpp"
#include "src/Network/atc_main.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "bench/common/temp_globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/props/props.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFlight = 16, kSimple = 16, kRadio = 32, kCells = 36;

struct World {
    bench::TempGlobals state{"atc-bench"};
    std::unique_ptr<AVGlobals>& globals = state.globals;
    KSSharedPtr<AVEmberSys> sys;
    std::unique_ptr<AVATCInput> board;
    uint8_t analog[kATCAnalogInBytes] = {};
    uint8_t radios[kATCRadioSwitchBytes] = {};
    uint8_t switches[kATCSwitchBytes] = {};

    World()
    {
        configureBoard();
        for (int i = 0; i < kATCAnalogInBytes; i += 2) {
            analog[i] = uint8_t(i % 4);
            analog[i + 1] = uint8_t(37 * i);
        }
        for (int i = 0; i < kATCRadioSwitchBytes; ++i)
            radios[i] = uint8_t(11 * i + 3);
        for (int i = 0; i < kATCSwitchBytes; ++i)
            switches[i] = uint8_t(0x5A ^ i);
        board = std::make_unique<AVATCInput>(0, KSPath("bench.xml"));
        board->open();
        board->setAnalogInImage(analog);
        board->setRadioSwitchImage(radios);
        board->setSwitchImage(switches);

        sys = new AVEmberSys;
        globals->addSubsystem("ember", sys.get(), KSSubsystemMgr::INIT);
        sys->init();
        const std::string module = "var update = func { setprop(\"/b/out-a\", getprop(\"/b/in-a\") * 2);"
                                   " setprop(\"/b/out-b\", getprop(\"/b/in-b\") + 1); }";
        avSetDouble("/b/in-a", 1.5);
        avSetDouble("/b/in-b", 2);
        sys->createModule("atcsim", "atcsim.emb", module.data(), int(module.size()));
    }
    ~World()
    {
        board.reset();
        sys->shutdown();
        sys.reset();
    }

    void configureBoard()
    {
        KSPropertyNode* analogIn = avGetNode("/input/atc-board[0]/analog-in", true);
        for (int c = 0; c < kFlight + kSimple; ++c) {
            KSPropertyNode* ch = analogIn->getChild("channel", c, true);
            const bool flight = c < kFlight;
            ch->setStringValue("type", flight ? "flight" : "avionics-simple");
            ch->setStringValue("prop", "/bench/analog[" + std::to_string(c) + "]");
            if (flight) {
                ch->setIntValue("center", 512);
                ch->setIntValue("deadband", 10);
                ch->setIntValue("hysteresis", 2);
            }
        }
        KSPropertyNode* radio = avGetNode("/input/atc-board[0]/radio-switches", true);
        for (int i = 0; i < kRadio; ++i) {
            KSPropertyNode* s = radio->getChild("switch", i, true);
            s->setIntValue("byte", i);
            s->setIntValue("right-shift", i % 4);
            s->setIntValue("mask", 3);
            s->setStringValue("prop", "/bench/radio[" + std::to_string(i) + "]");
        }
        KSPropertyNode* sw = avGetNode("/input/atc-board[0]/switches", true);
        for (int i = 0; i < kCells; ++i) {
            KSPropertyNode* s = sw->getChild("switch", i, true);
            s->setStringValue("type", i % 2 ? "avionics" : "flight");
            s->setIntValue("row", i % 8);
            s->setIntValue("col", i % 16);
            s->setStringValue("prop", "/bench/switch[" + std::to_string(i) + "]");
        }
    }
};

World* world = nullptr;

void BM_InputCycle_Board(benchmark::State& state)
{
    for (auto _ : state)
        world->board->process();
}

// One second's cycles of the board.
void BM_InputCycle_OneSecond(benchmark::State& state)
{
    for (auto _ : state)
        for (int i = 0; i < 30; ++i)
            world->board->process();
}

// The same work written for these 100 entries and nothing else.
void BM_InputCycle_BareLoop(benchmark::State& state)
{
    KSPropertyNode_ptr ignoreFlight = avGetNode("/input/atcsim/ignore-flight-controls", true);
    KSPropertyNode_ptr ignorePedals = avGetNode("/input/atcsim/ignore-pedal-controls", true);
    std::vector<KSPropertyNode_ptr> analog, lastRaw, radio, cells;
    for (int c = 0; c < kFlight + kSimple; ++c) {
        analog.emplace_back(avGetNode("/bench/analog", c, true));
        lastRaw.emplace_back(avGetNode("/input/atc-board[0]/analog-in/channel", c, true)->getChild("last-raw-value", 0, true));
    }
    for (int i = 0; i < kRadio; ++i)
        radio.emplace_back(avGetNode("/bench/radio", i, true));
    for (int i = 0; i < kCells; ++i)
        cells.emplace_back(avGetNode("/bench/switch", i, true));
    // The entries' settings, as a loop written for them would keep them: in plain arrays.
    struct Scale {
        bool centred;
        int lo, hi, min;
        double lowSpan, highSpan;
        float factor, offset;
    };
    std::vector<Scale> scales;
    for (int c = 0; c < kFlight + kSimple; ++c)
        scales.push_back(c < kFlight ? Scale{true, 502, 522, 0, 502.0, 501.0, 1.0f, 0.0f}
                                     : Scale{false, -1, -1, 0, 1023.0, 1023.0, 1.0f, 0.0f});
    struct CellSwitch {
        int row, col;
        bool invert, avionics;
        float factor;
    };
    struct RadioSwitch {
        int byte, shift, mask, factor, offset;
        bool invert;
    };
    std::vector<CellSwitch> cellSwitches;
    for (int i = 0; i < kCells; ++i)
        cellSwitches.push_back({i % 8, i % 16, false, i % 2 == 1, 1.0f});
    std::vector<RadioSwitch> radioSwitches;
    for (int i = 0; i < kRadio; ++i)
        radioSwitches.push_back({i, i % 4, 3, 1, 0, false});
    const uint8_t* a = world->analog;
    const uint8_t* r = world->radios;
    const uint8_t* s = world->switches;
    for (auto _ : state) {
        const bool noFlight = ignoreFlight->getBoolValue();
        benchmark::DoNotOptimize(ignorePedals->getBoolValue());
        for (int c = 0; c < kFlight + kSimple; ++c) {
            int raw = (a[2 * c] & 3) * 256 + a[2 * c + 1];
            const Scale& k = scales[c];
            if (c < kFlight) {
                if (noFlight)
                    continue;
                const int last = lastRaw[c]->getIntValue();
                if (std::abs(raw - last) < 2)
                    raw = last;
                else
                    lastRaw[c]->setIntValue(raw);
            }
            double v;
            if (k.centred) {
                v = raw <= k.lo ? double(raw - k.lo) / k.lowSpan : raw < k.hi ? 0.0 : double(raw - k.hi) / k.highSpan;
                v = std::clamp(float(std::clamp(v, -1.0, 1.0)) * k.factor + k.offset, -1.0f, 1.0f);
            } else {
                v = std::clamp(float(std::clamp(double(raw - k.min) / k.lowSpan, 0.0, 1.0)) * k.factor + k.offset, 0.0f, 1.0f);
            }
            analog[c]->setDoubleValue(v);
        }
        uint8_t matrix[8][16];
        avATCDecodeSwitchMatrix(s, matrix);
        for (int i = 0; i < kCells; ++i) {
            const CellSwitch& k = cellSwitches[i];
            if (k.avionics || !noFlight)
                cells[i]->setDoubleValue(float(matrix[k.row][k.col] ^ uint8_t(k.invert)) * k.factor);
        }
        for (int i = 0; i < kRadio; ++i) {
            const RadioSwitch& k = radioSwitches[i];
            int v = (r[k.byte] >> k.shift) & k.mask;
            if (k.invert)
                v = v == 0;
            radio[i]->setIntValue(v * k.factor + k.offset);
        }
    }
}

// The hook and the direct call are read from one loop (PairedRuns, turns each iteration):
// each iteration times a batch of kHookCalls calls of each side in the processor time of
// the thread, which side first taking turns, and each side reports a call's time. Run apart,
// each side's nine repetitions ran one after another, a second of the machine each, so that
// a busy neighbour's second fell on one side: in three quiet make bench runs the direct call
// read 0.086, 0.089 and 0.094 us (its nine repetitions within 0.002 us of each other in each)
// and the row 1.07, 1.04 and 1.02, where the program run alone read 1.00-1.03.
// Each batch also runs with the stack moved down by its own multiple of 16 bytes, the same
// for both sides of an iteration: where the process's stack happens to start against the
// heap it calls into moves either side by a few per cent and stays for the process's life,
// so one run of the program read the row 0.98 and the next 1.06 while each side's nine
// repetitions agreed within 0.1 %; with address randomisation off the row held one value,
// and moving only the stack start moved it between 0.98 and 1.05.
constexpr int kHookCalls = 20000;
constexpr int kHookIterations = 60;

// The processor time of a batch run with the stack `turn` steps of 272 bytes (17 x 16, so
// that successive turns visit all 256 placements within a page) below where it was.
template <class Batch>
__attribute__((noinline)) double shiftedSeconds(int& turn, Batch batch)
{
    const size_t shift = size_t(turn++) * 272 % 4096;
    char* pad = static_cast<char*>(__builtin_alloca(shift + 16));
    benchmark::DoNotOptimize(pad);
    return keelson::bench::threadSeconds(batch);
}

keelson::bench::PairedRuns& hookRuns()
{
    static keelson::bench::PairedRuns runs(keelson::bench::PairedRuns::Turns::EachIteration);
    return runs;
}

void hookSide(benchmark::State& state, bool ours)
{
    if (hookRuns().report(state, ours))
        return;
    AVEmberSys* sys = world->sys.get();
    emInterpScope counted;
    emRef module = sys->getModule("atcsim");
    emRef update = emNil();
    emContext* lookup = sys->takeCallContext();
    emHash_tryGet(module, emStr_fromData(emNewString(lookup), "update", 6), &update);
    sys->giveCallContext(lookup);
    if (emIsNil(update)) {
        state.SkipWithError("no atcsim.update");
        return;
    }
    const int key = sys->gcSave(update);
    // The hook as the protocol runs it.
    AVScriptHook hook("atcsim", "update");
    int hookTurn = 0, directTurn = 0;
    auto runHook = [&](std::string&) {
        return shiftedSeconds(hookTurn, [&] {
                   for (int i = 0; i < kHookCalls; ++i)
                       hook.run();
               }) /
               kHookCalls;
    };
    // The module's function called directly; each call enters the interpreter as a caller on
    // the main loop does once a cycle.
    auto runDirect = [&](std::string&) {
        return shiftedSeconds(directTurn, [&] {
                   const int depth = emSuspendInterp();
                   for (int i = 0; i < kHookCalls; ++i) {
                       emInterpScope call;
                       emContext* c = sys->takeCallContext();
                       bool failed = false;
                       sys->callMethodWithContext(c, update, module, 0, nullptr, emNil(), failed);
                       sys->giveCallContext(c);
                   }
                   emResumeInterp(depth);
               }) /
               kHookCalls;
    };
    hookRuns().runLoop(state, ours, runHook, runDirect);
    sys->gcRelease(key);
}

void BM_Hook_Run(benchmark::State& state) { hookSide(state, true); }
void BM_Hook_DirectCall(benchmark::State& state) { hookSide(state, false); }

// 1 % of a 60 Hz frame, the bound of one second's cycles.
void BM_FramePercent(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(166.7e-6);
}

BENCHMARK(BM_InputCycle_Board)->Repetitions(9)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InputCycle_BareLoop)->Repetitions(9)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InputCycle_OneSecond)->Repetitions(5)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Hook_Run)->UseManualTime()->Iterations(kHookIterations)->Repetitions(9)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Hook_DirectCall)->UseManualTime()->Iterations(kHookIterations)->Repetitions(9)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FramePercent)->UseManualTime()->Iterations(1000)->Repetitions(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
    World made;
    world = &made;
    // Ours and its reference take turns, so a busy machine's drift falls on both alike.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    argc = int(args.size());
    argv = args.data();
    const int rc = keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {
            {"BM_InputCycle_Board", "BM_InputCycle_BareLoop", "one input-board cycle of 100 entries",
             "the same reads, arithmetic and writes in a bare loop", 1.2},
            {"BM_InputCycle_OneSecond", "BM_FramePercent", "30 input-board cycles (one second's)", "1 % of a 60 Hz frame",
             1.0},
            {"BM_Hook_Run", "BM_Hook_DirectCall", "the hook atcsim.update() run each cycle",
             "calling the compiled update function directly", 1.1},
        });
    world = nullptr;
    return rc;
}
