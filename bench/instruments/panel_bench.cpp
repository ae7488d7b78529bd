// The petrel's whole panel per frame against its flight model's step, in the same run:
// - one frame of the panel as the fdm group runs it after the flight model: the systems
//   (pitot, static, vacuum, electrical network), every instrument of the petrel's
//   instrumentation file (with the default panel's two comm and two nav radios, the GPS, the
//   gyros and air-data instruments) and the autopilot holding heading, altitude and speed;
// - one step of the petrel's Tessim flight model at 120 Hz, trimmed at 3000 ft and 100 kt.
// The panel's goal is 5 % of the 8.33 ms frame at 120 Hz (417 µs); the table gives the ratio
// to the model's step, and the console the panel's time itself.
// - a 60-word ATIS spoken on the synthesiser's worker thread (flite, read back into a sample)
//   against the flite program alone on the same text;
// - the panel's frame while that worker speaks without pause, against the frame without
//   speech.

#include "bench/common/bench_globals.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include "src/Autopilot/autopilot_group.hpp"
#include "src/Instrumentation/comm/flite_synthesizer.hpp"
#include "src/FDM/Tessim/tessim.hpp"
#include "src/FDM/ground_scene_file.hpp"
#include "src/Instrumentation/instrument_mgr.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Systems/system_mgr.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>
#include <sstream>
#include <string>

namespace {

constexpr double kDt = 1.0 / 120.0;
const std::string kPetrelDir = std::string(VANESIM_SOURCE_DATA_DIR) + "/Aircraft/petrel";

struct Petrel {
    keelson::Dir tmp = keelson::Dir::tempDir("panel-bench");
    KSSharedPtr<AVScenery> scenery;
    std::unique_ptr<AVTessim> model;
    KSSharedPtr<KSSubsystemGroup> panel;

    Petrel()
    {
        tmp.setRemoveOnDestroy();
        AVGlobals& g = bench::globals();
        g.setHomeDir(tmp.path() / "home");
        keelson::Dir(tmp.path() / "home").create(0755);
        g.setDataRoot(KSPath::fromUtf8(VANESIM_SOURCE_DATA_DIR));
        avInitAllowedPaths();
        scenery = new AVScenery;
        g.addSubsystem("scenery", scenery.get(), KSSubsystemMgr::DISPLAY);
        std::istringstream scene("material grass friction 1 rolling 0.05 bumpiness 0\ntile 45 45 0\nuse grass\nplane 8000\n");
        scenery->get_scene_graph()->addChild(avReadGroundScene(scene, "bench scene").get());

        readProperties(KSPath::fromUtf8(kPetrelDir + "/petrel-set.xml"), g.getPropRoot());
        avSetString("/sim/aircraft-dir", kPetrelDir);
        avSetDouble("/sim/presets/latitude-deg", 45);
        avSetDouble("/sim/presets/longitude-deg", 45);
        avSetDouble("/sim/presets/heading-deg", 0);
        avSetDouble("/environment/temperature-degc", 15);
        avSetDouble("/environment/pressure-inhg", 26.82);
        avSetDouble("/environment/pressure-sea-level-inhg", 29.92);
        avSetBool("/sim/presets/onground", false);
        avSetBool("/sim/presets/running", true);
        avSetBool("/sim/presets/trim", true);
        avSetString("/sim/presets/speed-set", "knots");
        avSetDouble("/sim/presets/altitude-ft", 3000);
        avSetDouble("/sim/presets/airspeed-kt", 100);
        avSetDouble("/controls/engines/engine[0]/throttle", 0.65);
        model = std::make_unique<AVTessim>(kDt);
        model->init();
        model->bind();

        panel = new KSSubsystemGroup;
        panel->set_subsystem("systems", KSSharedPtr<KSSubsystem>(new AVSystemMgr), 0);
        panel->set_subsystem("instrumentation", KSSharedPtr<KSSubsystem>(new AVInstrumentMgr), 0);
        panel->set_subsystem("xml-autopilot", AVXMLAutopilotGroup::createInstance("autopilot"), 0);
        panel->bind();
        panel->init();
        avSetDouble("/instrumentation/comm[0]/frequencies/selected-mhz", 124.6);
        avSetDouble("/instrumentation/nav[0]/frequencies/selected-mhz", 115.9);
        avSetString("/autopilot/locks/heading", "dg-heading-hold");
        avSetDouble("/autopilot/settings/heading-bug-deg", 0);
        avSetString("/autopilot/locks/altitude", "altitude-hold");
        avSetDouble("/autopilot/settings/target-altitude-ft", 3000);
        avSetString("/autopilot/locks/speed", "speed-with-throttle");
        avSetDouble("/autopilot/settings/target-speed-kt", 100);
        // A minute of flight, so that the gyros are up to speed and the lags have settled.
        for (int i = 0; i < 120 * 60; ++i)
            frame();
    }
    ~Petrel()
    {
        panel->shutdown();
        panel->unbind();
        model->unbind();
    }
    void frame()
    {
        model->update(kDt);
        panel->update(kDt);
    }
};

Petrel& petrel()
{
    static Petrel p;
    return p;
}

void BM_PetrelPanel(benchmark::State& state)
{
    Petrel& p = petrel();
    int n = 0;
    for (auto _ : state) {
        // Every 120th frame the model moves on, so the panel reads a flight state that changes.
        if (++n % 120 == 0) {
            state.PauseTiming();
            p.model->update(kDt);
            state.ResumeTiming();
        }
        p.panel->update(kDt);
    }
}
BENCHMARK(BM_PetrelPanel)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

void BM_PetrelModelStep(benchmark::State& state)
{
    Petrel& p = petrel();
    for (auto _ : state)
        p.model->update(kDt);
}
BENCHMARK(BM_PetrelModelStep)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

/// A 60-word broadcast of the kind the comm radios speak.
std::string sixtyWords()
{
    return "Vancouver International Airport information alpha, one two three zero zulu. "
           "Wind two seven zero at one two. Visibility two zero kilometres. "
           "Few clouds at three thousand, broken seven thousand five hundred, overcast one two thousand. "
           "Temperature one five, dew point one zero. Altimeter two niner niner two. "
           "Landing runway two six left. Advise on initial contact you have information alpha.";
}

/// Hands each finished sample to whoever waits for it; while `again` holds, it hands the worker
/// the same request once more, counted in `submitted`.
struct Waiter : Instrumentation::SoundSampleReadyListener {
    std::mutex mutex;
    std::condition_variable ready;
    int done = 0;
    int submitted = 0;
    bool again = false;
    Instrumentation::FliteProcessSynthesizer* resubmit = nullptr;
    Instrumentation::SynthesizeRequest request;
    ~Waiter() override { stopListening(); }
    void soundSampleReady(KSSharedPtr<KSSoundSample>) override
    {
        bool more = false;
        {
            std::lock_guard lock(mutex);
            ++done;
            more = again && resubmit;
            if (more)
                ++submitted;
        }
        ready.notify_all();
        if (more)
            resubmit->synthesize(request);
    }
    void waitFor(int n)
    {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return done >= n; });
    }
};

// The broadcast on the worker and the flite program alone are read from one loop (PairedRuns):
// each iteration speaks the broadcast on the worker and runs the program alone, which of them
// first taking turns, each timed on the wall clock, and the row is the median of the
// iterations' own ratios. Run as one run of four broadcasts each, one side after the other,
// each side met a stretch of the machine of its own (the flite process waits for a processor
// like any other), and the same build read 0.99, 1.03 and 1.06 in three quiet make bench runs.
constexpr int kAtisPairs = 4;

keelson::bench::PairedRuns& atisRuns()
{
    static keelson::bench::PairedRuns runs;
    return runs;
}

void atisSide(benchmark::State& state, bool onWorker)
{
    if (atisRuns().report(state, onWorker))
        return;
    Instrumentation::FliteProcessSynthesizer synth("slt");
    Waiter waiter;
    waiter.request.text = sixtyWords();
    waiter.request.listener = &waiter;
    keelson::Dir tmp = keelson::Dir::tempDir("flite-bench");
    tmp.setRemoveOnDestroy();
    const std::string text = sixtyWords(), out = tmp.file("speech.wav").utf8Str();
    int spoken = 0;
    atisRuns().runLoop(
        state, onWorker,
        [&](std::string&) {
            const auto start = std::chrono::steady_clock::now();
            synth.synthesize(waiter.request);
            waiter.waitFor(++spoken);
            return keelson::bench::secondsSince(start);
        },
        [&](std::string& error) {
            const auto start = std::chrono::steady_clock::now();
            auto flite = keelson::platform::ChildProcess::start({"flite", "-voice", "slt", "-t", text, "-o", out});
            if (!flite || flite->wait() != 0)
                error = "flite failed";
            return keelson::bench::secondsSince(start);
        });
}

void BM_AtisOnWorker(benchmark::State& state) { atisSide(state, true); }
void BM_FliteAlone(benchmark::State& state) { atisSide(state, false); }
BENCHMARK(BM_AtisOnWorker)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kAtisPairs)->UseManualTime();
BENCHMARK(BM_FliteAlone)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(kAtisPairs)->UseManualTime();

// The frame while the worker speaks and the same frame without speech are read from one loop
// (SharedRuns): each iteration runs half a block of frames without speech, a block while the
// worker speaks, then the other half without speech, and each side reports its own block. Run
// apart, in shuffled repetitions of their own, a slow stretch of the machine took runs of one
// side and not of the other: in one make bench run, just after the test suite, three of the
// five runs while speaking read 2.1-2.4 us a frame and two of the five without speech 2.5 us,
// the others 1.6 us, and the row read 1.32 where the runs before and after read 1.00-1.02.
// The block while speaking hands the worker a broadcast just before its first frame and another
// each time one is finished, and waits, untimed, for the last one before the second half
// without speech starts. The two halves stand on either side of it, so that the machine's
// drift over the pair (a quarter of a second, most of it the wait) falls on both sides alike;
// when the sides took turns in going first instead, the one after the wait read up to 30 %
// apart from the other in single pairs.
constexpr int kSpeechBlockFrames = 24000;
// Each side's time is the median of its runs of 119 frames (the model moves on between them),
// per frame, over the pair: a run that the machine slowed (a time slice another program took
// half of, a moment of a neighbour on the same core) drops out rather than lengthening its
// block. The frame's work is the same on both sides (the worker and the flite process never
// touch the panel's data), so what is left between them is what the speaking costs the frame
// on the processor it shares a machine with: summed, the blocks' own times read single pairs
// 0.96-1.06 and the row 0.984-1.015 in 48 runs at load 1-19, their medians 0.98-1.02 and the
// row 0.999-1.009 in twelve.
// Fifteen pairs: each costs a broadcast (about a quarter of a second, most of it the untimed
// wait), four seconds in all. Seven pairs of the medians read the row 0.999-1.009, fifteen
// 0.9996-1.0046 in eight runs alternated with the seven pairs of sums.
constexpr int kSpeechPairs = 15;

/// Runs `frames` frames of the panel on the calling thread and appends the processor seconds
/// per frame of each run of up to 119 of them to `perFrame`; between two runs the model moves
/// on, untimed, so the panel reads a flight state that changes. Processor time rather than
/// wall time: on a machine with no processor to spare the flite process while speaking, and
/// any other program at any time, takes turns on the panel's processor, which is the
/// scheduler's doing rather than the frame's. A tenth as many frames go first, untimed: a block
/// that follows the wait for the last broadcast, or another benchmark, would otherwise pay
/// alone for finding the panel's data out of the caches.
void panelFrames(Petrel& p, int frames, std::vector<double>& perFrame)
{
    for (int i = 0; i < frames / 10; ++i)
        p.panel->update(kDt);
    for (int done = 0; done < frames;) {
        const int chunk = std::min(119, frames - done);
        const int64_t start = keelson::platform::threadCpuNanoseconds();
        for (int i = 0; i < chunk; ++i)
            p.panel->update(kDt);
        perFrame.push_back(double(keelson::platform::threadCpuNanoseconds() - start) * 1e-9 / chunk);
        done += chunk;
        if (done < frames)
            p.model->update(kDt);
    }
}

/// The median of a side's runs, as the seconds of a whole block.
double blockSeconds(std::vector<double>& perFrame)
{
    std::nth_element(perFrame.begin(), perFrame.begin() + perFrame.size() / 2, perFrame.end());
    return perFrame[perFrame.size() / 2] * kSpeechBlockFrames;
}

struct SpeechPair {
    double speaking = 0, silent = 0;
};

keelson::bench::SharedRuns<SpeechPair>& speechRuns()
{
    static keelson::bench::SharedRuns<SpeechPair> runs;
    return runs;
}

void speechSide(benchmark::State& state, bool speaking)
{
    if (speechRuns().report(state, speaking ? 0 : 1,
                            [&](const SpeechPair& t) { return speaking ? t.speaking : t.silent; }))
        return;
    Petrel& p = petrel();
    Instrumentation::FliteProcessSynthesizer synth("slt");
    Waiter waiter;
    waiter.request.text = sixtyWords();
    waiter.request.listener = &waiter;
    waiter.resubmit = &synth;
    std::vector<SpeechPair> pairs;
    for (auto _ : state) {
        SpeechPair t;
        std::vector<double> silent, speakingRuns;
        panelFrames(p, kSpeechBlockFrames / 2, silent);
        {
            std::lock_guard lock(waiter.mutex);
            waiter.again = true;
            ++waiter.submitted;
        }
        synth.synthesize(waiter.request);
        panelFrames(p, kSpeechBlockFrames, speakingRuns);
        int last = 0;
        {
            std::lock_guard lock(waiter.mutex);
            waiter.again = false;
            last = waiter.submitted;
        }
        waiter.waitFor(last);
        panelFrames(p, kSpeechBlockFrames - kSpeechBlockFrames / 2, silent);
        t.speaking = blockSeconds(speakingRuns);
        t.silent = blockSeconds(silent);
        state.SetIterationTime(speaking ? t.speaking : t.silent);
        pairs.push_back(t);
    }
    speechRuns().keep(std::move(pairs));
}

void BM_PetrelPanelWhileSpeaking(benchmark::State& state) { speechSide(state, true); }
void BM_PetrelPanelWithoutSpeech(benchmark::State& state) { speechSide(state, false); }
BENCHMARK(BM_PetrelPanelWhileSpeaking)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kSpeechPairs)
    ->UseManualTime();
BENCHMARK(BM_PetrelPanelWithoutSpeech)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(kSpeechPairs)
    ->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_PetrelPanel", "BM_PetrelModelStep",
          "the petrel's panel per frame: systems, every instrument, the autopilot",
          "one 120 Hz step of its Tessim flight model", 0},
         {"BM_AtisOnWorker", "BM_FliteAlone", "a 60-word ATIS on the synthesiser's worker thread, read back as a sample",
          "flite -t on the same text", 1.1, {}, true},
         {"BM_PetrelPanelWhileSpeaking", "BM_PetrelPanelWithoutSpeech", "the petrel's panel per frame while the worker speaks",
          "the same frame without speech", 1.02, {}, true}});
}
