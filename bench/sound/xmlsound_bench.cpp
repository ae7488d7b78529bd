// One frame of 500 sounds of a sound configuration, each with five volume and five pitch
// terms on properties that change every frame, against a hand-written loop that computes the
// same terms over held property nodes and sets the same samples (the floor). The frame's
// time is also held against 0.5 ms.
//
// The sounds sit in a group without a manager, so what is measured is the sounds' own work:
// trigger, timers, terms and the sample setters.

#include "keelson/misc/dir.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/sound/xmlsound.hpp"

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSounds = 500;
constexpr int kTerms = 5;
constexpr int kInputs = 16;

// Points at a local of main, set before the benchmarks run. It must be valid before a Fixture is
// built, because entry() and the constructor dereference it.
KSPath* tone = nullptr;

// Wraps onto the sixteen shared inputs, so the five terms of sound 15 read inputs 15, 0, 1, 2 and
// 3.
std::string path(int i) { return "/bench/input[" + std::to_string(i % kInputs) + "]"; }

// A sound entry with a property trigger and five volume and five pitch terms.
std::string entry(int s)
{
    std::string text = "<sound><name>s" + std::to_string(s) + "</name><mode>looped</mode><path>" + tone->file() +
                       "</path><property>/bench/trigger</property>";
    // Term 0 of each kind gets the negative factor, which the floor mirrors with its subtract
    // flag.
    for (const char* kind : {"volume", "pitch"})
        for (int t = 0; t < kTerms; ++t)
            text += std::string("<") + kind + "><property>" + path(s + t) + "</property><factor>" +
                    (t == 0 ? "-0.5" : "0.9") + "</factor><offset>0.05</offset><max>1.2</max></" + kind + ">";
    return text + "</sound>";
}

// Members are destroyed in reverse order, so the sounds go before the group and the property tree
// they were initialised with. The inputs are borrowed pointers into root.
struct Fixture {
    KSPropertyNode_ptr root = new KSPropertyNode;
    KSSampleGroup_ptr group = new KSSampleGroup;
    std::vector<std::unique_ptr<KSXmlSound>> sounds;
    std::vector<KSPropertyNode*> inputs;

    Fixture()
    {
        std::string text = "<PropertyList><fx>";
        for (int s = 0; s < kSounds; ++s)
            text += entry(s);
        text += "</fx></PropertyList>";
        KSPropertyNode_ptr config = new KSPropertyNode;
        readProperties(text.c_str(), int(text.size()), config.get());
        KSPropertyNode* fx = config->getNode("fx");
        // Stays nonzero for the whole run, so the floor's trigger test lets each sound through on
        // every frame.
        root->setDoubleValue("/bench/trigger", 1.0);
        for (int s = 0; s < kSounds; ++s) {
            auto sound = std::make_unique<KSXmlSound>();
            // The child index equals the sound number because entry() puts nothing but sound
            // elements under fx. A sound that fails to load is left out, which shows up as a short
            // vector.
            if (sound->init(root.get(), fx->getChild(s), group.get(), nullptr, tone->dirPath()))
                sounds.push_back(std::move(sound));
        }
        for (int i = 0; i < kInputs; ++i)
            inputs.push_back(root->getNode(path(i), true));
    }

    void move(int frame)
    {
        // Each input changes every frame, one step apart from its neighbour, and stays between 0.3
        // and 0.555 before wrapping. At 0.555 a 0.9 factor gives about 0.5, so the 1.2 maximum is
        // computed but not reached.
        for (int i = 0; i < kInputs; ++i)
            inputs[size_t(i)]->setDoubleValue(0.3 + 0.001 * ((frame + i) & 255));
    }
};

void BM_XmlSound_Frame(benchmark::State& state)
{
    Fixture f;
    if (f.sounds.size() != size_t(kSounds)) {
        state.SkipWithError("sounds did not load");
        return;
    }
    int frame = 0;
    for (auto _ : state) {
        f.move(frame++);
        for (auto& sound : f.sounds)
            sound->update(1.0 / 60);
    }
}

// The same terms by hand: held nodes, factor, clamp, offsets, product; the same setters.
void BM_XmlSound_Floor(benchmark::State& state)
{
    Fixture f;
    struct Term {
        KSPropertyNode* node;
        double factor, offset, max;
        bool subtract;
    };
    struct Sound {
        KSSoundSample* sample;
        KSPropertyNode* trigger;
        Term volume[kTerms];
        Term pitch[kTerms];
        double play = 0;
    };
    std::vector<Sound> sounds;
    for (int s = 0; s < kSounds; ++s) {
        // Holds raw pointers into the fixture, so f has to outlive this vector.
        Sound h{f.sounds[size_t(s)]->get_sample(), f.root->getNode("/bench/trigger"), {}, {}};
        for (int t = 0; t < kTerms; ++t) {
            KSPropertyNode* node = f.root->getNode(path(s + t));
            // The sign of the configured factor is split off: -0.5 becomes 0.5 with subtract set.
            h.volume[t] = {node, t == 0 ? 0.5 : 0.9, 0.05, 1.2, t == 0};
            h.pitch[t] = {node, t == 0 ? 0.5 : 0.9, 0.05, 1.2, t == 0};
        }
        sounds.push_back(h);
    }
    int frame = 0;
    for (auto _ : state) {
        f.move(frame++);
        for (Sound& s : sounds) {
            if (s.trigger->getDoubleValue() == 0.0)
                continue;
            s.play += 1.0 / 60;
            double volume = 1, volumeOffsets = 0, pitch = 1, pitchOffsets = 0;
            // With every input at 0.3, term 0 gives 0.15 + 0.05 = 0.20 and the other four 0.27
            // each. The product is about 0.001 and the offsets add 0.20, so the volume is about
            // 0.201. A negative value leaves the product alone.
            for (const Term& t : s.volume) {
                double v = std::min(t.node->getDoubleValue() * t.factor, t.max);
                if (t.subtract) {
                    v += t.offset;
                    if (v >= 0)
                        volume *= v;
                } else if (v >= 0) {
                    volumeOffsets += t.offset;
                    volume *= v;
                }
            }
            for (const Term& t : s.pitch) {
                const double v = std::min(t.node->getDoubleValue() * t.factor, t.max);
                if (t.subtract) {
                    // Assigns instead of multiplying, which would discard earlier factors; as term
                    // 0 it comes first, so none are lost. An input of 0.3 gives 0.05 - 0.15 =
                    // -0.10.
                    pitch = t.offset - v;
                } else {
                    pitchOffsets += t.offset;
                    pitch *= v;
                }
            }
            s.sample->set_volume(float(std::min(1.0, volume + volumeOffsets)));
            s.sample->set_pitch(float(pitch + pitchOffsets));
        }
        // Makes the compiler treat memory as read here, so the stores of the frame are not
        // dropped.
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_XmlSound_Frame)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_XmlSound_Floor)->Unit(benchmark::kMicrosecond)->Repetitions(5);

bool sox(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"sox"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = keelson::platform::ChildProcess::start(argv);
    // A child that did not start and one that exits with a nonzero status both count as failure.
    return child && child->wait() == 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Takes the library's own flags out of argv first, so what remains can be reported as
    // unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    keelson::Dir folder = keelson::Dir::tempDir("xmlsound-bench-");
    if (folder.isNull())
        return 1;
    // The folder lives until main returns, so the tone file is there for every fixture.
    folder.setRemoveOnDestroy();
    KSPath file = folder.file("tone.wav");
    // Generates a tenth of a second of a 440 Hz sine, mono, 16 bits at 22050 Hz: 2205 samples.
    if (!sox({"-n", "-r", "22050", "-c", "1", "-b", "16", file.utf8Str(), "synth", "0.1", "sine", "440"})) {
        std::fprintf(stderr, "sox could not make the sound file\n");
        return 1;
    }
    tone = &file;

    keelson::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios({{"BM_XmlSound_Frame", "BM_XmlSound_Floor",
                           "a frame of 500 XML sounds, 5 volume and 5 pitch terms each",
                           "the same terms by hand on held property nodes", 1.5}});
    const double us = reporter.timeOf("BM_XmlSound_Frame");
    if (us > 0) {
        std::printf("a frame of %d XML sounds: %.1f us (budget 500 us)\n", kSounds, us);
        // Passes the share of the budget used, so 250 us gives 0.5 against the limit of 1.0.
        keelson::bench::printRatioLine("a frame of 500 XML sounds, us", "0.5 ms", us / 500.0, 1.0);
    }
    benchmark::Shutdown();
    return 0;
}
