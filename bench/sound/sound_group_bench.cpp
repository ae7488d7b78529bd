// The sound group of one frame against its budget of 0.2 ms (a 60 Hz frame is 16.7 ms): the
// simulator's sound manager on the loopback device with an aircraft's effects (twenty sounds
// on engine, flight and gear properties that change every frame), three "play-audio-sample"
// queues with a message each and four repeating idents. The mixing itself (OpenAL's render)
// is not part of the frame: a real device mixes on its own thread.

#include "src/Main/whitelist.hpp"
#include "src/Sound/audioident.hpp"
#include "src/Sound/av_fx.hpp"
#include "src/Sound/soundmanager.hpp"

#include "bench/common/bench_globals.hpp"
#include "bench/common/ratio_reporter.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Times the per-frame sound work in a world built from scratch. main makes two tones and an
// effects file in a temporary folder, publishes the folder through a file-level pointer and runs
// the one benchmark, which points the data and home roots into it. The manager, effects, queues
// and idents are set up before the timed loop; the loop writes properties, then updates the
// idents, then the manager. main reads the resulting time as microseconds and divides it by the
// budget.
constexpr double kBudgetUs = 200.0;
// Borrowed from main, which sets it before the benchmarks run and keeps the Dir alive until they
// are done. The benchmark dereferences it without a check.
keelson::Dir* folder = nullptr;

// Blocks until sox exits; false both when the process does not start and when it ends with a
// nonzero status.
bool sox(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"sox"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = keelson::platform::ChildProcess::start(argv);
    return child && child->wait() == 0;
}

// Twenty sounds: looped engine and flight noises following their properties, and once
// sounds on the gear and flaps.
std::string effectsFile()
{
    std::string text = "<PropertyList><fx>";
    const char* inputs[] = {"/engines/engine/rpm", "/velocities/airspeed-kt", "/controls/flight/flaps",
                            "/gear/gear/position-norm", "/engines/engine/mp-osi"};
    // The five properties are dealt out in turn, so each drives four sounds, and only the first
    // fifteen sounds carry a looped mode. For example s = 7 is looped and follows the flaps (7 % 5
    // = 2), while s = 15 follows the rpm and has no mode.
    for (int s = 0; s < 20; ++s) {
        const std::string input = inputs[s % 5];
        text += "<s><name>sound" + std::to_string(s) + "</name>" + (s < 15 ? "<mode>looped</mode>" : "") +
                "<path>tone.wav</path><property>" + input + "</property>"
                "<volume><property>" + input + "</property><factor>0.0004</factor><max>1</max></volume>"
                "<volume><internal>dt_play</internal><factor>0.5</factor><offset>0.5</offset><max>1</max></volume>"
                "<pitch><property>" + input + "</property><factor>0.0002</factor><offset>0.8</offset></pitch>"
                "<pitch><expression><sum><property>" + input + "</property><value>1</value></sum></expression></pitch>"
                "</s>";
    }
    return text + "</fx></PropertyList>";
}

// The benchmark library can call this function several times, for its repetitions and while it
// looks for an iteration count. Each call therefore builds its own manager, effects and idents and
// takes them down again at the end.
void BM_SoundGroup_Frame(benchmark::State& state)
{
    AVGlobals& g = bench::globals();
    KSPropertyNode* p = g.getPropRoot();
    g.setDataRoot(folder->file("data"));
    g.setHomeDir(folder->file("home"));
    avInitAllowedPaths();
    // All these properties are in place before the manager and the effects are constructed and
    // initialised, so whatever those read at that point finds them set.
    p->setBoolValue("/sim/sound/working", true);
    p->setBoolValue("/sim/sound/enabled", true);
    p->setDoubleValue("/sim/sound/volume", 1.0);
    p->setStringValue("/sim/sound/device-name", "");
    p->setBoolValue("/sim/freeze/master", false);
    p->setBoolValue("/sim/sceneryloaded", true);
    p->setBoolValue("/sim/sound/effects/enabled", true);
    p->setDoubleValue("/sim/sound/effects/volume", 1.0);
    p->setBoolValue("/sim/sound/avionics/enabled", true);
    p->setBoolValue("/sim/current-view/internal", true);
    // Names the file that main writes to data/Sounds, with the path given from the data root set
    // above.
    p->setStringValue("/sim/sound/path", "Sounds/bench-sound.xml");

    KSSharedPtr<AVSoundManager> mgr = new AVSoundManager;
    // The loopback device is chosen before init; has_device below then tells whether one was
    // obtained.
    mgr->use_loopback(44100);
    const KSGeod at = KSGeod::fromDegM(-123.18, 49.19, 100.0);
    // The position is captured by value, so the callback does not depend on this function's
    // locals. The effects are placed at the same point, and neither moves during the run.
    mgr->setEyeSource([at](AVListenerEye& eye) {
        eye.geod = at;
        eye.position = KSVec3<double>::fromGeod(at);
        return true;
    });
    g.addSubsystem("sound", mgr.get(), KSSubsystemMgr::SOUND);
    mgr->init();
    if (!mgr->has_device()) {
        state.SkipWithError("no loopback device");
        return;
    }
    // 301 steps of 1/60 s are about 5.02 s of simulated time, just over five seconds, all spent
    // before the timed loop.
    for (int i = 0; i < 301; ++i)
        mgr->update(1.0 / 60);  // faded in

    KSSharedPtr<AVFX> fx = new AVFX("fx");
    fx->set_position(at);
    fx->init();
    // Every message gets a fresh argument node, and the folder and the file name are passed
    // separately. The three messages share one 30-second file but go to three different queues.
    for (const char* queue : {"chatter", "atc", "radio"}) {
        KSPropertyNode_ptr arg = new KSPropertyNode;
        arg->setStringValue("queue", queue);
        arg->setStringValue("path", folder->file("data/Sounds").utf8Str());
        arg->setStringValue("file", "message.wav");
        arg->setDoubleValue("volume", 0.5);
        KSCommandMgr::instance()->execute("play-audio-sample", arg.get(), nullptr);
    }
    std::vector<std::unique_ptr<AudioIdent>> idents;
    idents.push_back(std::make_unique<VORAudioIdent>("nav1-ident"));
    idents.push_back(std::make_unique<LOCAudioIdent>("nav2-ident"));
    idents.push_back(std::make_unique<DMEAudioIdent>("dme-ident"));
    idents.push_back(std::make_unique<VORAudioIdent>("adf-ident"));
    for (auto& ident : idents)
        ident->init();
    // Matched to idents by index, so idents[1] gets "IVR". The list needs at least as many entries
    // as there are idents.
    const char* texts[] = {"YVR", "IVR", "YVR", "VR"};

    int frame = 0;
    for (auto _ : state) {
        // The masks make every input cycle at its own pace: rpm runs 2000 to 2063, airspeed 100 to
        // 131, and flaps and gear flip every 64 and 128 frames. Frame 200 gives rpm 2008, airspeed
        // 108, flaps 1, gear 1 and 33 for the last. At 2063 rpm the volume factor 0.0004 gives
        // 0.825, still under the max of 1.
        p->setDoubleValue("/engines/engine/rpm", 2000 + (frame & 63));
        p->setDoubleValue("/velocities/airspeed-kt", 100 + (frame & 31));
        p->setDoubleValue("/controls/flight/flaps", (frame >> 6) & 1);
        p->setDoubleValue("/gear/gear/position-norm", (frame >> 7) & 1);
        p->setDoubleValue("/engines/engine/mp-osi", 25 + (frame & 15));
        for (size_t i = 0; i < idents.size(); ++i) {
            // The same text and volume are passed every frame, so the cost of a repeated,
            // unchanged setIdent is part of the measured time.
            idents[i]->setIdent(texts[i], 0.8f);
            idents[i]->update(1.0 / 60);
        }
        // Runs last, so that this frame's property values and ident changes are already made when
        // the manager updates.
        mgr->update(1.0 / 60);
        ++frame;
    }
    // Read before the teardown, while the effects and their sources still exist.
    state.counters["sounds"] = double(fx->sounds().size());
    state.counters["sources"] = double(mgr->used_source_count());
    // The effects are unbound and the idents destroyed while the manager is still running; only
    // then is it shut down and taken out of the subsystem manager. The local pointer keeps the
    // manager object alive past its removal, and the name "sound" is free again for the next call.
    fx->unbind();
    idents.clear();
    mgr->shutdown();
    g.getSubsystemMgr()->remove("sound");
}

// The unit and kBudgetUs belong together: main compares the reported time with that budget
// directly.
BENCHMARK(BM_SoundGroup_Frame)->Unit(benchmark::kMicrosecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    keelson::Dir dir = keelson::Dir::tempDir("sound-group-bench-");
    if (dir.isNull())
        return 1;
    // Covers the early returns below too: the folder goes when dir is destroyed. As dir is a local
    // of main, it outlasts the benchmark run that uses it through the pointer.
    dir.setRemoveOnDestroy();
    keelson::Dir(dir.file("home")).create(0755);
    // The parent has to be created before data/Sounds, which lies inside it.
    keelson::Dir(dir.file("data")).create(0755);
    keelson::Dir(dir.file("data/Sounds")).create(0755);
    // Arguments go to sox as separate words with no shell between, so a space in the temporary
    // path does no harm. If the first file fails, the second is not attempted.
    if (!sox({"-n", "-r", "22050", "-c", "1", "-b", "16", dir.file("data/Sounds/tone.wav").utf8Str(), "synth", "0.5",
              "sine", "220"}) ||
        !sox({"-n", "-r", "22050", "-c", "1", "-b", "16", dir.file("data/Sounds/message.wav").utf8Str(), "synth",
              "30", "sine", "600"})) {
        std::fprintf(stderr, "sox could not make the sound files\n");
        return 1;
    }
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any benchmark opens the file.
    ks_ofstream(dir.file("data/Sounds/bench-sound.xml")) << effectsFile();
    folder = &dir;

    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double us = reporter.timeOf("BM_SoundGroup_Frame");
    // Without a positive time nothing is printed. A time of 150 us would give 150 / 200 = 0.75
    // against the goal of 1.0.
    if (us > 0) {
        std::printf("sound group of a frame (20 effects, 3 queues, 4 idents): %.1f us (budget %.0f us)\n", us,
                    kBudgetUs);
        keelson::bench::printRatioLine("sound group of a frame: 20 effects, 3 queues, 4 idents, us",
                                       "0.2 ms of the 16.7 ms frame", us / kBudgetUs, 1.0);
    }
    benchmark::Shutdown();
    return 0;
}
