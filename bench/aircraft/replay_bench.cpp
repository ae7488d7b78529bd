// The replay's hot paths against their references, in the same run:
// - capture and restore of a 3 KB record (500 doubles and floats, 100 ints, 300 bools) per
//   step, against a hand-written gather and scatter loop over the same nodes through held
//   pointers (goal 1.2x, and no allocation per step: captures reuse one frame);
// - 10^5 playAt over 3600 + 1080 + 600 recorded frames, against std::lower_bound on the same
//   times (goal 1.0x);
// - saving and loading a tape of 25 000 frames (a 212-byte record, about the petrel's), against
//   zlib's gzwrite and gzread of the same bytes at the same level (goal 1.2x).

#include "bench/common/bench_globals.hpp"
#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include "src/Aircraft/replay/replay.hpp"

#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/misc/dir.hpp"

#include "keelson/props/props_io.hpp"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <cstdio>

namespace {

constexpr int kSteps = 10'000;
constexpr int kLookups = 100'000;

struct RecordSet {
    std::vector<KSPropertyNode*> doubles, floats, ints, bools;
};

// 250 doubles, 250 floats, 100 ints and 300 bools under /bench; the configuration as XML.
std::string makeSignals(RecordSet& set)
{
    KSPropertyNode* root = bench::globals().getPropRoot();
    std::string xml = "<PropertyList>";
    auto add = [&](const char* type, const std::string& path, std::vector<KSPropertyNode*>& into) {
        into.push_back(root->getNode(path, true));
        xml += std::string("<signal><type>") + type + "</type><property>" + path + "</property></signal>";
    };
    for (int i = 0; i < 250; ++i)
        add("double", "/bench/d[" + std::to_string(i) + "]", set.doubles);
    for (int i = 0; i < 250; ++i)
        add("float", "/bench/f[" + std::to_string(i) + "]", set.floats);
    for (int i = 0; i < 100; ++i)
        add("int", "/bench/i[" + std::to_string(i) + "]", set.ints);
    for (int i = 0; i < 300; ++i)
        add("bool", "/bench/b[" + std::to_string(i) + "]", set.bools);
    return xml + "</PropertyList>";
}

AVFlightRecorder& recorder(RecordSet& set)
{
    static std::unique_ptr<AVFlightRecorder> made;
    if (!made) {
        const std::string xml = makeSignals(set);
        KSPropertyNode* config = bench::globals().getPropRoot()->getNode("/bench-config", true);
        readProperties(xml.data(), int(xml.size()), config);
        made = std::make_unique<AVFlightRecorder>("replay-config");
        made->applyConfiguration(config);
    }
    return *made;
}

void BM_Record_CaptureRestore(benchmark::State& state)
{
    RecordSet set;
    AVFlightRecorder& r = recorder(set);
    auto frame = r.captureFrame(0.0, nullptr);
    for (auto _ : state) {
        for (int i = 0; i < kSteps; ++i) {
            frame = r.captureFrame(i, std::move(frame));
            r.restoreFrame(i, frame.get(), nullptr);
        }
    }
}

void BM_Record_GatherScatter(benchmark::State& state)
{
    RecordSet set;
    recorder(set);
    KSPropertyNode* root = bench::globals().getPropRoot();
    set = {};
    for (int i = 0; i < 250; ++i)
        set.doubles.push_back(root->getNode("/bench/d[" + std::to_string(i) + "]"));
    for (int i = 0; i < 250; ++i)
        set.floats.push_back(root->getNode("/bench/f[" + std::to_string(i) + "]"));
    for (int i = 0; i < 100; ++i)
        set.ints.push_back(root->getNode("/bench/i[" + std::to_string(i) + "]"));
    for (int i = 0; i < 300; ++i)
        set.bools.push_back(root->getNode("/bench/b[" + std::to_string(i) + "]"));
    std::vector<uint8_t> record(8 + 250 * 8 + 250 * 4 + 100 * 4 + 300 / 8 + 1);
    for (auto _ : state) {
        for (int step = 0; step < kSteps; ++step) {
            uint8_t* p = record.data();
            for (KSPropertyNode* n : set.doubles) {
                const double v = n->getDoubleValue();
                std::memcpy(p, &v, 8);
                p += 8;
            }
            for (KSPropertyNode* n : set.floats) {
                const float v = n->getFloatValue();
                std::memcpy(p, &v, 4);
                p += 4;
            }
            for (KSPropertyNode* n : set.ints) {
                const int32_t v = n->getIntValue();
                std::memcpy(p, &v, 4);
                p += 4;
            }
            std::memset(p, 0, 38);
            for (size_t b = 0; b < set.bools.size(); ++b)
                if (set.bools[b]->getBoolValue())
                    p[b / 8] |= uint8_t(1u << (b % 8));
            const uint8_t* q = record.data();
            for (KSPropertyNode* n : set.doubles) {
                double v;
                std::memcpy(&v, q, 8);
                q += 8;
                n->setDoubleValue(v);
            }
            for (KSPropertyNode* n : set.floats) {
                float v;
                std::memcpy(&v, q, 4);
                q += 4;
                n->setDoubleValue(v);
            }
            for (KSPropertyNode* n : set.ints) {
                int32_t v;
                std::memcpy(&v, q, 4);
                q += 4;
                n->setIntValue(v);
            }
            for (size_t b = 0; b < set.bools.size(); ++b)
                set.bools[b]->setBoolValue((q[b / 8] >> (b % 8)) & 1u);
        }
        benchmark::DoNotOptimize(record.data());
    }
}

// Two hours at 60 Hz into a replay with one recorded double, in buffers of the default sizes.
// The configuration and the buffer sizes are set here whole: the tape's set-up (tapeBench())
// leaves 100 signals and a 1000-second high-resolution buffer behind, and a replay made after
// it in a shuffled run would have searched 60 000 frames of 101 signals instead.
AVReplay& filledReplay()
{
    static KSSharedPtr<AVReplay> made = [] {
        KSPropertyNode* root = bench::globals().getPropRoot();
        const std::string xml = "<PropertyList><signal><type>double</type><property>/bench/x</property></signal></PropertyList>";
        root->getNode("/sim/flight-recorder", true)->removeChild("config");
        readProperties(xml.data(), int(xml.size()), root->getNode("/sim/flight-recorder/config", true));
        root->setDoubleValue("/sim/replay/buffer/high-res-time", 60.0);
        root->setDoubleValue("/sim/replay/buffer/medium-res-time", 600.0);
        root->setDoubleValue("/sim/replay/buffer/low-res-time", 3600.0);
        root->setDoubleValue("/sim/replay/buffer/medium-res-sample-dt", 0.5);
        root->setDoubleValue("/sim/replay/buffer/low-res-sample-dt", 5.0);
        root->setBoolValue("/sim/fdm-initialized", true);
        KSSharedPtr<AVReplay> r(new AVReplay);
        r->init();
        for (int i = 0; i < 2 * 3600 * 60; ++i)
            r->update(1.0 / 60);
        const size_t high = r->highResolution().size(), medium = r->mediumResolution().size(),
                     low = r->lowResolution().size();
        if (high != 3600 || medium != 1080 || low != 601)
            std::fprintf(stderr, "replay_bench: %zu + %zu + %zu frames instead of 3600 + 1080 + 601\n", high, medium, low);
        return r;
    }();
    return *made;
}

// The lookups and std::lower_bound are read from one loop (PairedRuns): each repetition runs
// one pass of each, one right after the other, which of them first taking turns, each in the
// processor time of the thread, and the row is the median of the repetitions' own ratios. A
// pass lasts about a millisecond and a half, and a core of this kind of machine runs at one of
// two speeds, one twice the other, for stretches longer than that: run apart, even shuffled,
// the passes of each side caught the slow speed in shares of their own, and the row read
// 0.75, 0.78 and 0.93 in three runs of make bench. The two passes of one repetition meet the
// same speed.
keelson::bench::PairedRuns& lookupRuns()
{
    static keelson::bench::PairedRuns runs;
    return runs;
}

double playAtSeconds(std::string&)
{
    AVReplay& r = filledReplay();
    const double start = r.startTime(), span = r.endTime() - start;
    return keelson::bench::threadSeconds([&] {
        for (int i = 0; i < kLookups; ++i)
            r.playAt(start + span * ((i * 7919) % kLookups) / kLookups);
    });
}

double lowerBoundSeconds(std::string&)
{
    AVReplay& r = filledReplay();
    static const std::vector<double> times = [&] {
        std::vector<double> made;
        for (const AVReplay::Buffer* b : {&r.lowResolution(), &r.mediumResolution(), &r.highResolution()})
            for (size_t i = 0; i < b->size(); ++i)
                made.push_back((*b)[i]->time);
        return made;
    }();
    const double start = r.startTime(), span = r.endTime() - start;
    return keelson::bench::threadSeconds([&] {
        size_t sum = 0;
        for (int i = 0; i < kLookups; ++i)
            sum += size_t(std::lower_bound(times.begin(), times.end(), start + span * ((i * 7919) % kLookups) / kLookups) -
                          times.begin());
        benchmark::DoNotOptimize(sum);
    });
}

void BM_Replay_PlayAt(benchmark::State& state) { lookupRuns().run(state, true, playAtSeconds, lowerBoundSeconds); }

void BM_Replay_LowerBound(benchmark::State& state)
{
    lookupRuns().run(state, false, playAtSeconds, lowerBoundSeconds);
}


// ---- Tapes -----------------------------------------------------------------------------------

constexpr int kTapeFrames = 25'000;

struct TapeBench {
    keelson::Dir home;
    KSSharedPtr<AVReplay> replay;
    std::vector<char> bytes;  // the tape's decompressed bytes
};

// A replay holding 25 000 frames of 20 doubles, 30 floats, 10 ints and 40 bools (212 bytes a
// record with the time stamp's 8), all in the high-resolution buffer, in a home folder of its
// own; and the bytes of the tape it saves.
TapeBench& tapeBench()
{
    static TapeBench b = [] {
        TapeBench made;
        AVGlobals& g = bench::globals();
        KSPropertyNode* root = g.getPropRoot();
        made.home = keelson::Dir::tempDir("replay-bench");
        made.home.setRemoveOnDestroy();
        g.setHomeDir(made.home.path());
        const KSPath data = made.home.path() / "data";
        keelson::Dir(data).create(0755);
        g.setDataRoot(data);
        avInitAllowedPaths();
        root->setStringValue("/sim/aircraft", "bench");
        root->setBoolValue("/sim/fdm-initialized", true);
        std::string xml = "<PropertyList>";
        auto add = [&](const char* type, const char* name, int count) {
            for (int i = 0; i < count; ++i)
                xml += std::string("<signal><type>") + type + "</type><property>/tape/" + name + "[" + std::to_string(i) +
                       "]</property></signal>";
        };
        add("double", "d", 20);
        add("float", "f", 30);
        add("int", "i", 10);
        add("bool", "b", 40);
        xml += "</PropertyList>";
        root->getNode("/sim/flight-recorder", true)->removeChild("config");
        readProperties(xml.data(), int(xml.size()), root->getNode("/sim/flight-recorder/config", true));
        root->setDoubleValue("/sim/replay/buffer/high-res-time", 1000.0);
        root->setDoubleValue("/sim/replay/buffer/medium-res-sample-dt", 1e9);
        root->setDoubleValue("/sim/replay/buffer/low-res-sample-dt", 1e9);
        made.replay = new AVReplay;
        made.replay->init();
        for (int i = 0; i < kTapeFrames; ++i) {
            for (int k = 0; k < 20; ++k)
                root->setDoubleValue("/tape/d[" + std::to_string(k) + "]", i * 0.001 + k);
            root->setDoubleValue("/tape/f[0]", std::sin(i * 0.01));
            root->setBoolValue("/tape/b[3]", i % 7 == 0);
            made.replay->update(1.0 / 60);
        }
        if (made.replay->highResolution().size() != size_t(kTapeFrames))
            std::fprintf(stderr, "replay_bench: %zu frames instead of %d\n", made.replay->highResolution().size(), kTapeFrames);
        made.replay->saveTape(nullptr);
        const auto tapes = keelson::Dir(made.home.path() / "Export/Tapes").children(keelson::Dir::FilterFiles, "*.avtape");
        if (!tapes.empty()) {
            gzFile in = gzopen(tapes.front().utf8Str().c_str(), "rb");
            char chunk[65536];
            int n;
            while ((n = gzread(in, chunk, sizeof chunk)) > 0)
                made.bytes.insert(made.bytes.end(), chunk, chunk + n);
            gzclose(in);
            KSPath(tapes.front()).remove();
        }
        return made;
    }();
    return b;
}

void BM_Tape_SaveLoad(benchmark::State& state)
{
    TapeBench& b = tapeBench();
    const keelson::Dir tapes(b.home.path() / "Export/Tapes");
    KSPropertyNode_ptr arg = new KSPropertyNode;
    for (auto _ : state) {
        // A tape is named by the second it is saved in: the one just saved is the folder's only tape.
        const bool saved = b.replay->saveTape(nullptr);
        const auto files = tapes.children(keelson::Dir::FilterFiles, "*.avtape");
        if (!saved || files.size() != 1) {
            state.SkipWithError("the tape was not saved");
            break;
        }
        arg->setStringValue("tape", files.front().file());
        const bool loaded = b.replay->loadTape(arg.get());
        KSPath(files.front()).remove();
        if (!loaded) {
            state.SkipWithError("the tape was not loaded");
            break;
        }
    }
}

void BM_Tape_GzWriteRead(benchmark::State& state)
{
    TapeBench& b = tapeBench();
    const std::string path = (b.home.path() / "reference.gz").utf8Str();
    std::vector<char> back(b.bytes.size());
    for (auto _ : state) {
        gzFile out = gzopen(path.c_str(), "wb9");
        gzwrite(out, b.bytes.data(), unsigned(b.bytes.size()));
        gzclose(out);
        gzFile in = gzopen(path.c_str(), "rb");
        const int n = gzread(in, back.data(), unsigned(back.size()));
        gzclose(in);
        benchmark::DoNotOptimize(n);
        std::remove(path.c_str());
    }
}

} // namespace

BENCHMARK(BM_Record_GatherScatter)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Record_CaptureRestore)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
// A lookup run lasts about a millisecond and a half: fifteen pairs, shuffled, spread over the
// program's run, where five fell whole inside one slow spell of a core.
BENCHMARK(BM_Replay_LowerBound)->Iterations(1)->Repetitions(15)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Replay_PlayAt)->Iterations(1)->Repetitions(15)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Tape_GzWriteRead)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tape_SaveLoad)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Record_CaptureRestore", "BM_Record_GatherScatter", "capture and restore of a 3 KB record, 10^4 steps",
         "gather and scatter through held pointers", 1.2},
        {"BM_Replay_PlayAt", "BM_Replay_LowerBound", "10^5 playAt over 3600 + 1080 + 600 frames",
         "std::lower_bound on the same times", 1.0, {}, true},
        {"BM_Tape_SaveLoad", "BM_Tape_GzWriteRead", "saving and loading a tape of 25 000 frames",
         "gzwrite and gzread of the same bytes at level 9", 1.2},
    });
}
