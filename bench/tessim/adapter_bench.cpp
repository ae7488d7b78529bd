// The simulator's per-step exchange with the Tessim executive, for a test aircraft with 4
// engines, 8 tanks and 20 contact units standing on a flat scene.
//
// Exchange: the controls, engine switches, fuel and environment copied in and the results
// out, with the nodes the adapter resolves once; the same with every engine, tank, gear and
// engine-control node looked up by path and index each step on top, as a plain per-step
// lookup would; a frame and the exchange after it, with and without a listener hearing every
// change; and a whole step without a frame (the ground cache prepared and queried, the
// messages drained besides); each against the executive's frame alone. Goal: the exchange
// under 10 % of the frame.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "bench/tessim/quad_aircraft.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/tessim.hpp"
#include "src/FDM/ground_scene_file.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/platform/clock.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string folder()
{
    static const std::string made = [] {
        const std::string dir = tessimbench::quadAircraftFolder();
        std::filesystem::create_directories(dir + "/home");
        return dir;
    }();
    return made;
}

// The global state, a flat scene below 45 N 45 E and the quad resting on it.
struct Rig
{
    Rig()
    {
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        globals->setHomeDir(KSPath::fromUtf8(folder() + "/home"));
        scenery = new AVScenery;
        globals->addSubsystem("scenery", scenery.get(), KSSubsystemMgr::DISPLAY);
        std::istringstream scene("material grass friction 0.8 rolling 0.02 bumpiness 0\n"
                                 "tile 45 45 100\nuse grass\nplane 1000\n");
        scenery->get_scene_graph()->addChild(avReadGroundScene(scene, "bench").get());
        avSetString("/sim/aircraft-dir", folder() + "/quad");
        avSetString("/sim/aero", "quad");
        avSetDouble("/sim/presets/latitude-deg", 45);
        avSetDouble("/sim/presets/longitude-deg", 45);
        avSetDouble("/sim/presets/altitude-ft", 100 / 0.3048);
        avSetBool("/sim/presets/onground", true);
        avSetDouble("/environment/temperature-degc", 15);
        avSetDouble("/environment/pressure-sea-level-inhg", 29.92);
        model = std::make_unique<AVTessim>(1.0 / 120);
        model->init();
        model->bind();
        for (int i = 0; i < 240; ++i)
            model->update(1.0 / 120);
    }
    ~Rig()
    {
        model->unbind();
        model.reset();
        scenery.reset();
        globals.reset();
        theGlobalState = nullptr;
    }

    std::unique_ptr<AVGlobals> globals;
    KSSharedPtr<AVScenery> scenery;
    std::unique_ptr<AVTessim> model;
};

// The rig the benchmarks share; `settled` makes a new one, so that a benchmark starts from the
// state every other one settled starts from.
Rig& rig(bool settled = false)
{
    static std::unique_ptr<Rig> r;
    if (settled || !r) {
        r.reset();
        r = std::make_unique<Rig>();
    }
    return *r;
}

// The steps each side of the frame rows weighs (a frame and its exchange, the same heard by a
// listener, the frame alone, the look-ups and the exchange), all on one newly settled rig, in
// turns of kTurnFrames steps: each iteration runs a turn of each side, which of them first
// rotating from one iteration to the next, and times each turn in the thread's processor time
// (the steps run on the calling thread alone; on the wall clock a busy machine's time slices
// fell on single turns: at load 38-41 the frame and its exchange read 1.060 to 1.082 frames in
// six runs on the wall clock and 1.079 to 1.084 in six in processor time, alternated with
// them; 1.078 to 1.088 in seven quiet runs on the wall clock). The cost of a frame follows
// the state (the quad settling on its gear), so the sides weigh neighbouring frames of one
// flight; and run
// apart, each over 20000 frames of a rig of its own, a slow stretch of the machine met one
// side and not the other (the frame and its exchange read 1.06, 1.09, 1.10 and 1.11 frames
// in four quiet runs of one build, 0.87 to 1.15 beside a loaded machine's builds).
constexpr int kFrames = 20000;
constexpr int kTurnFrames = 500;
constexpr int kTurns = kFrames / kTurnFrames;

void BM_Adapter_Exchange(benchmark::State& state)
{
    AVTessim* model = rig().model.get();
    for (auto _ : state)
        model->exchange();
}

// Counts what it hears.
struct CountingListener : KSPropertyChangeListener
{
    void valueChanged(KSPropertyNode*) override { ++heard; }
    long heard = 0;
};

// A frame and the exchange after it, so the results change each step as they do in flight
// (the exchange alone hands over the same values again and again); the same with a listener
// on the root hearing every change (as a recorder or a remote client would); the frame
// alone; and an exchange with the per-step look-ups before it, without a frame. Each side's
// figure is a step's time (a turn's over its steps). The look-ups share the loop since,
// timed in repetitions of their own apart from the frames' loop, a slow stretch of the
// machine met all five of their runs and not the frame's: the row read 0.69 (9.2 us a step
// against a frame of 13.3) where three quiet runs read 0.39-0.40 (5.0-5.2 us).
enum FrameSide { kFrameAndExchange, kHeardFrameAndExchange, kFrameAlone, kLookUpsAndExchange };

struct FrameTurnTimes
{
    double side[4] = {0, 0, 0, 0};
};

keelson::bench::SharedRuns<FrameTurnTimes>& frameRuns()
{
    static keelson::bench::SharedRuns<FrameTurnTimes> runs;
    return runs;
}

// What the listener heard a frame, counted where the turns ran.
double& heardPerFrame()
{
    static double heard = 0;
    return heard;
}

// What the per-step look-ups by path and index of the exchange's engine, tank and gear nodes
// cost on top.
void lookUpPerStep()
{
    static const char* const engineOutputs[] = {"rpm", "fuel-flow-gph", "thrust_lb", "fuel-flow_pph", "running",
                                                "starter", "cranking"};
    static const char* const engineControls[] = {"throttle", "mixture", "propeller-pitch", "propeller-feather",
                                                 "magnetos", "starter"};
    static const char* const tankValues[] = {"density-ppg", "level-lbs", "temperature_degC", "arm-in"};
    static const char* const gearValues[] = {"wow", "rollspeed-ms", "position-norm", "compression-norm",
                                             "compression-ft"};
    for (int i = 0; i < 4; ++i) {
        KSPropertyNode* engine = avGetNode("/engines/engine", i, true);
        for (const char* name : engineOutputs)
            benchmark::DoNotOptimize(engine->getNode(name, true));
        KSPropertyNode* controls = avGetNode("/controls/engines/engine", i, true);
        for (const char* name : engineControls)
            benchmark::DoNotOptimize(controls->getNode(name, true));
    }
    for (int i = 0; i < 8; ++i) {
        KSPropertyNode* tank = avGetNode("/consumables/fuel/tank", i, true);
        for (const char* name : tankValues)
            benchmark::DoNotOptimize(tank->getNode(name, true));
    }
    for (int i = 0; i < 20; ++i) {
        KSPropertyNode* gear = avGetNode("/gear/gear", i, true);
        for (const char* name : gearValues)
            benchmark::DoNotOptimize(gear->getNode(name, true));
    }
}

void frameSide(benchmark::State& state, FrameSide side)
{
    auto& runs = frameRuns();
    const auto seconds = [side](const FrameTurnTimes& t) { return t.side[side]; };
    if (!runs.report(state, side, seconds)) {
        AVTessim* model = rig(true).model.get();
        Tessim::AVFDMExec* exec = model->executive();
        KSPropertyNode* root = avGetNode("/");
        CountingListener listener;
        const auto turn = [&](FrameSide s) {
            const int64_t start = keelson::platform::threadCpuNanoseconds();
            for (int f = 0; f < kTurnFrames; ++f) {
                if (s == kLookUpsAndExchange)
                    lookUpPerStep();
                else
                    exec->Run();
                if (s != kFrameAlone)
                    model->exchange();
            }
            return double(keelson::platform::threadCpuNanoseconds() - start) * 1e-9 / kTurnFrames;
        };
        std::vector<FrameTurnTimes> times;
        int first = 0;
        for (auto _ : state) {
            FrameTurnTimes t;
            constexpr int sides = int(std::size(t.side));
            for (int k = 0; k < sides; ++k) {
                const auto s = FrameSide((first + k) % sides);
                if (s == kHeardFrameAndExchange)
                    root->addChangeListener(&listener);
                t.side[s] = turn(s);
                if (s == kHeardFrameAndExchange)
                    root->removeChangeListener(&listener);
            }
            first = (first + 1) % sides;
            state.SetIterationTime(t.side[side]);
            times.push_back(t);
        }
        heardPerFrame() = double(listener.heard) / (double(times.size()) * kTurnFrames);
        runs.keep(std::move(times));
    }
    if (side == kHeardFrameAndExchange)
        state.counters["heard"] = heardPerFrame();
}

void BM_Adapter_FrameAndExchange(benchmark::State& state)
{
    frameSide(state, state.range(0) ? kHeardFrameAndExchange : kFrameAndExchange);
}

void BM_Adapter_StepWithoutFrame(benchmark::State& state)
{
    AVTessim* model = rig().model.get();
    for (auto _ : state)
        model->update(0.0);
}

void BM_Adapter_ExchangeLookingUpNodes(benchmark::State& state) { frameSide(state, kLookUpsAndExchange); }

void BM_Adapter_ExecutiveFrame(benchmark::State& state) { frameSide(state, kFrameAlone); }

} // namespace

BENCHMARK(BM_Adapter_Exchange)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Adapter_FrameAndExchange)->Arg(0)->Arg(1)->UseManualTime()->Iterations(kTurns)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Adapter_ExchangeLookingUpNodes)->UseManualTime()->Iterations(kTurns)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Adapter_StepWithoutFrame)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Adapter_ExecutiveFrame)->UseManualTime()->Iterations(kTurns)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_Adapter_Exchange", "BM_Adapter_ExecutiveFrame/iterations:40/manual_time",
          "adapter exchange, nodes resolved once (4 engines, 8 tanks, 20 contacts)", "the executive frame", 0.1},
         {"BM_Adapter_FrameAndExchange/0/iterations:40/manual_time", "BM_Adapter_ExecutiveFrame/iterations:40/manual_time",
          "a frame and the exchange after it (the exchange's share is the ratio less 1)", "the executive frame", 1.1},
         // Every published change reaches the listener: a stated limit of half a frame more.
         {"BM_Adapter_FrameAndExchange/1/iterations:40/manual_time", "BM_Adapter_ExecutiveFrame/iterations:40/manual_time",
          "the same while a listener on the root hears every change", "the executive frame", 1.6},
         // What resolving the nodes once saves: the look-ups alone stay under half a frame.
         {"BM_Adapter_ExchangeLookingUpNodes", "BM_Adapter_ExecutiveFrame/iterations:40/manual_time",
          "adapter exchange with per-step node look-ups", "the executive frame", 0.6},
         {"BM_Adapter_StepWithoutFrame", "BM_Adapter_ExecutiveFrame/iterations:40/manual_time",
          "adapter step without a frame (ground kept, exchange, messages)", "the executive frame", 0.15}});
}
