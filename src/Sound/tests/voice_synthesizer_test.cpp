// The built-in synthesiser and the synthesiser voice: speech as long as the flite program
// makes it from the same text, the speed and pitch settings with their clamping, the queued
// interface and its stop, voice files that are refused or do not load, and messages played one
// after another through the sound manager on the loopback device.
#include "src/Sound/flite_voice.hpp"
#include "src/Sound/tests/sound_fixture.hpp"
#include "src/Sound/voice.hpp"
#include "src/Sound/voice_synthesizer.hpp"

#include "keelson/io/socket.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The cast keeps the division from being an integer one: 12000 samples at 8000 Hz give 1.5, not 1.
double seconds(const KSSoundSample* s) { return double(s->get_no_samples()) / s->get_frequency(); }

// Keeps results in the order they arrive. The synthesiser's worker may deliver while the test's
// own thread is running, so the list is filled under the lock.
class Collect : public SoundSampleReadyListener
{
public:
    void receiveSample(KSSoundSample_ptr sample) override
    {
        std::lock_guard lock(m);
        samples.push_back(sample);
    }
    std::mutex m;
    std::vector<KSSoundSample_ptr> samples;
};

class SynthesizerTest : public avtest::GlobalsTest
{
};

TEST_F(SynthesizerTest, BuiltInVoiceSpeaksAsLongAsTheFliteProgram)
{
    const std::string text = "Tower, cleared to land";
    FLITEVoiceSynthesizer synth("");
    // Speed 0.5 and pitch 0.5 are the neutral settings (factor 1.0, no half tones), so the length
    // can be compared with a plain run of flite.
    KSSoundSample_ptr sample = synth.synthesize(text, 1.0, 0.5, 0.5);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->get_bits(), 16u);
    EXPECT_EQ(sample->get_tracks(), 1u);
    // One track of 16-bit samples takes two bytes a sample.
    EXPECT_EQ(sample->get_size(), sample->get_no_samples() * 2u);

    const std::string ref = (root / "ref.wav").utf8Str();
    int status = -1;
    soundtest::run({"flite", "-t", text, "-o", ref}, &status);
    ASSERT_EQ(status, 0);
    const double expected = std::atof(soundtest::run({"soxi", "-D", ref}).c_str());
    // atof gives 0 for output it cannot parse. Without this check the tolerance below, a tenth of
    // the expected length, would shrink to nothing as well.
    ASSERT_GT(expected, 0.5);
    EXPECT_NEAR(seconds(sample.get()), expected, 0.1 * expected);
}

TEST_F(SynthesizerTest, SpeedAndPitchMapToRateAndHalfTonesAndClamp)
{
    // The rows fit factor = 0.8 + 0.4 * speed and halfTones = 8 * (pitch - 0.5), with both inputs
    // held to 0..1. In the last row speed 2.0 counts as 1 and gives 1.2, and pitch -1.0 counts as
    // 0 and gives -4.
    const struct {
        double speed, pitch, factor, halfTones;
    } cases[] = {{0.5, 0.5, 1.0, 0.0}, {0.0, 1.0, 0.8, 4.0}, {1.0, 0.0, 1.2, -4.0}, {2.0, -1.0, 1.2, -4.0}};
    FLITEVoiceSynthesizer synth("");
    for (const auto& c : cases) {
        // Must come before the two checks below, which read the values used by the latest
        // synthesis.
        ASSERT_TRUE(synth.synthesize("one two three", 1.0, c.speed, c.pitch));
        EXPECT_DOUBLE_EQ(synth.lastSpeedFactor(), c.factor) << c.speed;
        EXPECT_DOUBLE_EQ(synth.lastHalfTones(), c.halfTones) << c.pitch;
    }
    // The rate reaches the engine: faster speech is shorter, and clamped speed is speed 1.
    const double slow = seconds(synth.synthesize("cleared for take off runway two seven", 1, 0.0, 0.5).get());
    const double fast = seconds(synth.synthesize("cleared for take off runway two seven", 1, 1.0, 0.5).get());
    const double beyond = seconds(synth.synthesize("cleared for take off runway two seven", 1, 2.0, 0.5).get());
    // Factors 0.8 and 1.2 would ideally give a ratio of about 0.67; the limit of 0.8 leaves room
    // for parts of speech that do not scale exactly.
    EXPECT_LT(fast, slow * 0.8);
    EXPECT_DOUBLE_EQ(beyond, fast);
}

TEST_F(SynthesizerTest, GainIsReadOnceWhenTheSynthesiserIsMade)
{
    props()->setDoubleValue("/sim/sound/voice-synthesizer/volume", -12.0);
    FLITEVoiceSynthesizer quiet("");
    // Changed between the two constructions: quiet must keep its -12 dB, while loud, made
    // afterwards, takes 0 dB.
    props()->setDoubleValue("/sim/sound/voice-synthesizer/volume", 0.0);
    EXPECT_EQ(quiet.volumeDb(), -12.0);
    FLITEVoiceSynthesizer loud("");
    // Largest absolute sample value. Each sample is widened to int first, so that -32768 has a
    // positive counterpart.
    auto peak = [](const KSSoundSample* s) {
        const auto* d = reinterpret_cast<const int16_t*>(s->get_data());
        int p = 0;
        for (unsigned i = 0; i < s->get_no_samples(); ++i)
            p = std::max(p, std::abs(int(d[i])));
        return p;
    };
    const int a = peak(quiet.synthesize("hello", 1, 0.5, 0.5).get());
    const int b = peak(loud.synthesize("hello", 1, 0.5, 0.5).get());
    EXPECT_NEAR(double(b) / a, 4.0, 0.1);  // 12 dB is four times the amplitude
}

TEST_F(SynthesizerTest, QueuedRequestsAreServedBeforeTheWorkerStops)
{
    // Declared outside the block so that it outlives the synthesiser, whose worker may still
    // deliver results while it is being destroyed.
    Collect got;
    {
        FLITEVoiceSynthesizer synth("");
        SynthesizeRequest r;
        r.listener = &got;
        for (const char* text : {"one", "two", ""}) {
            r.text = text;
            synth.enqueue(r);
        }
        SynthesizeRequest silent;  // no listener: consumed without a result
        silent.text = "nobody hears this";
        synth.enqueue(silent);
        // A request with both speed and volume negative is still a request, not a stop.
        r.text = "three";
        r.speed = r.volume = -999;
        synth.enqueue(r);
    }
    // The end of the block destroyed the synthesiser, which has to serve its queue first, so the
    // list is complete and can be read without the lock. The four entries are "one", "two", the
    // empty text and "three"; the request without a listener adds none.
    ASSERT_EQ(got.samples.size(), 4u);
    EXPECT_TRUE(got.samples[0] && got.samples[1] && got.samples[3]);
    EXPECT_FALSE(got.samples[2]);  // empty text: an empty result
}

TEST_F(SynthesizerTest, RefusedOrUnloadableVoiceFilesAreReportedOnceAndTheBuiltInVoiceSpeaks)
{
    avtest::writeFile(data / "ATC" / "broken.htsvoice", "not a voice");
    // A name with a directory part gives an empty path, whether it climbs out of the folder or
    // only goes below it.
    EXPECT_EQ(AVFLITEVoice::voiceFilePath("../../etc/passwd"), "");
    EXPECT_EQ(AVFLITEVoice::voiceFilePath("sub/voice.htsvoice"), "");
    EXPECT_EQ(AVFLITEVoice::voiceFilePath(""), "");
    globals->setDataRoot(data);
    EXPECT_EQ(AVFLITEVoice::voiceFilePath("cstr_uk_female-1.0.htsvoice"),
              (data / "ATC" / "cstr_uk_female-1.0.htsvoice").utf8Str());

    for (const char* name : {"broken.htsvoice", "missing.htsvoice"}) {
        const std::string path = AVFLITEVoice::voiceFilePath(name);
        avtest::LogCapture log(KS_WARN);
        // Two synthesisers share one path within a single log capture, so a report from each would
        // count as 2. The next name is a different file and gets a report of its own.
        FLITEVoiceSynthesizer first(path), second(path);
        const auto messages = log.take();
        int reports = 0;
        for (const auto& m : messages)
            reports += m.text.find("does not load") != std::string::npos;
        EXPECT_EQ(reports, 1) << name;
        EXPECT_FALSE(first.voiceFileLoaded());
        EXPECT_TRUE(first.synthesize("still speaking", 1, 0.5, 0.5)) << name;
    }
}

class SynthVoiceTest : public avsoundtest::SoundManagerTest
{
protected:
    // The voices are shut down and released before the base class takes down the sound manager
    // they play through.
    void TearDown() override
    {
        if (voices)
            voices->shutdown();
        voices.reset();
        SoundManagerTest::TearDown();
    }
    // The properties are set before init(), which makes the voices from them. The result is null
    // if the first voice is of another type, so callers check it.
    AVFLITEVoice* startVoice()
    {
        start();
        KSPropertyNode* p = props();
        p->setBoolValue("/sim/sound/voices/enabled", true);
        p->getNode("/sim/sound/voices/voice", true)->setStringValue("desc", "tower");
        voices = std::make_unique<AVVoiceMgr>();
        voices->init();
        return dynamic_cast<AVFLITEVoice*>(voices->voices().at(0).get());
    }
    // Writing the property is what hands over a message. Several writes in a row, with no update
    // between them, each count as a message.
    void say(const std::string& text) { props()->setStringValue("/sim/sound/voices/voice/text", text); }

    std::unique_ptr<AVVoiceMgr> voices;
};

TEST_F(SynthVoiceTest, MessagesPlayOneAfterAnotherWithHalfASecondBetween)
{
    AVFLITEVoice* voice = startVoice();
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->sampleName(), "tower");
    ASSERT_EQ(voice->sampleGroup(), mgr->find("flite-voice"));

    say("Tower, cleared to land");
    say("   ");  // only blanks: nothing to say
    say("Runway two seven");
    // Waiting here keeps the time synthesis takes out of the gap measured below, which counts
    // simulated frames only.
    voices->waitUntilSpoken();

    // Holding the pointers keeps the first sample alive for the length taken after the loop, and
    // keeps its address from being reused by the second, which would hide the change.
    std::vector<std::pair<double, KSSoundSample_ptr>> starts;
    double t = 0;
    for (int i = 0; i < 60 * 8; ++i, t += avsoundtest::kFrame) {
        voices->update(avsoundtest::kFrame);
        frame();
        KSSoundSample* now = voice->sampleGroup()->find("tower");
        // A start is recorded only when the sample under this name is a different object from the
        // last one seen, not on each frame it is present.
        if (now && (starts.empty() || starts.back().second.get() != now))
            starts.emplace_back(t, KSSoundSample_ptr(now));
    }
    ASSERT_EQ(starts.size(), 2u);
    const double gap = starts[1].first - starts[0].first;
    const double first = seconds(starts[0].second.get());
    EXPECT_GE(gap, first + 0.5);
    // Two frames of slack, because an end and a start are only noticed at frame steps. After a
    // message of 2 s the next must start between 2.5 s and about 2.53 s.
    EXPECT_LT(gap, first + 0.5 + 2 * avsoundtest::kFrame);
}

TEST_F(SynthVoiceTest, VoicesWithoutDescriptionAreNamedAfterTheirNode)
{
    start();
    KSPropertyNode* p = props();
    p->setBoolValue("/sim/sound/voices/enabled", true);
    p->getNode("/sim/sound/voices/voice[0]", true);
    p->getNode("/sim/sound/voices/voice[1]", true);
    voices = std::make_unique<AVVoiceMgr>();
    voices->init();
    ASSERT_EQ(voices->voices().size(), 2u);
    const std::string a = dynamic_cast<AVFLITEVoice*>(voices->voices()[0].get())->sampleName();
    const std::string b = dynamic_cast<AVFLITEVoice*>(voices->voices()[1].get())->sampleName();
    EXPECT_EQ(a, props()->getNode("/sim/sound/voices/voice[0]")->getPath());
    EXPECT_EQ(b, props()->getNode("/sim/sound/voices/voice[1]")->getPath());
    // Samples are looked up in their group by name, so two voices need different ones; the index
    // in the node's path provides that.
    EXPECT_NE(a, b);
}

} // namespace

#ifdef VOICE_PROBE
namespace {

// The probe as anyone runs it: the built-in voice says the text (written to a file here), and
// a speech server that is not there is said to be missing.
TEST_F(SynthesizerTest, VoiceProbeSaysATextOrReportsAMissingServer)
{
    const std::string wav = (root / "said.wav").utf8Str();
    int status = -1;
    const std::string out = soundtest::run({VOICE_PROBE, "say", "Tower, cleared to land", "--wav", wav}, &status);
    EXPECT_EQ(status, 0) << out;
    // 15186 samples at 8000 Hz last 1.898 s, the length soxi must then report for the written
    // file.
    EXPECT_NE(out.find("speech: 15186 samples at 8000 Hz"), std::string::npos) << out;
    EXPECT_NEAR(std::atof(soundtest::run({"soxi", "-D", wav}).c_str()), 1.898, 0.01);

    int closed = 0;
    {
        keelson::Socket probe;
        probe.open(true);
        // Port 0 lets the system pick a free port. The socket never listens and is closed at the
        // end of the block, so the number is left with no server behind it.
        probe.bind("127.0.0.1", 0);
        closed = probe.getLocalPort();
    }
    const std::string missing =
        soundtest::run({VOICE_PROBE, "say", "hello", "--festival", "127.0.0.1:" + std::to_string(closed)}, &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(missing.find("no Festival server at 127.0.0.1:"), std::string::npos) << missing;
    // With no text to say the probe ends with 2, distinct from the 1 for a server it cannot reach.
    soundtest::run({VOICE_PROBE, "say"}, &status);
    EXPECT_EQ(status, 2);
}

} // namespace
#endif
