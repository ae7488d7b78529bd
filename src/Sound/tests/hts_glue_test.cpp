// Speech from a voice file: the labels Flite's reading of a text gives, and the voice model
// speaking them. The voice files are tiny ones tools/make_test_htsvoice.py writes, whose output
// is predictable: every state lasts the same number of frames, the pitch is one F0 and pauses are
// unvoiced. A voice file that is damaged falls back to the built-in voice.
#include "src/Sound/flite_voice.hpp"
#include "src/Sound/hts_glue.hpp"
#include "src/Sound/tests/sound_fixture.hpp"
#include "src/Sound/voice.hpp"
#include "src/Sound/voice_synthesizer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads as 17 segments, three of them pauses: one at each end and one at the comma. The label and
// sample counts expected below all rest on this, so changing the text changes them too.
const std::string kText = "Tower, cleared to land";

// Takes what lies between the first '-' and the first '+', the segment the label is about. In
// "x^x-pau+t=aw" these are at 3 and 7, so substr(4, 3) gives "pau". This works because nothing
// before the segment contains either sign.
std::string centre(const std::string& label)
{
    const size_t a = label.find('-'), b = label.find('+');
    return label.substr(a + 1, b - a - 1);
}

// Splits at any run of white space, line ends included, so the output of a program can be compared
// word for word.
std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Largest absolute sample value, or 0 for an empty sample. The data must be 16-bit. Each value is
// widened to int first, because the magnitude of -32768 does not fit in 16 bits.
int peak(const KSSoundSample* s)
{
    const auto* d = reinterpret_cast<const int16_t*>(s->get_data());
    int p = 0;
    for (unsigned i = 0; i < s->get_no_samples(); ++i)
        p = std::max(p, std::abs(int(d[i])));
    return p;
}

// Glottal pulses: samples above half the peak (the pauses are quiet noise).
int pulses(const KSSoundSample* s)
{
    // Counts samples, not stretches, so the number equals the pulses only if each has a single
    // sample above the threshold. Negative swings are left out because the comparison is signed.
    // The pitch test uses the ratio of two counts, never a count by itself.
    const auto* d = reinterpret_cast<const int16_t*>(s->get_data());
    const int half = peak(s) / 2;
    int n = 0;
    for (unsigned i = 0; i < s->get_no_samples(); ++i)
        n += d[i] > half;
    return n;
}

// Drives the synthesizer and the engine directly, without a sound manager, and keeps the generated
// voice files in the fixture's root folder.
class HTSVoiceTest : public avtest::GlobalsTest
{
protected:
    // Writes a test voice with the generator's options; returns its path.
    std::string makeVoice(const std::string& name, const std::vector<std::string>& options = {})
    {
        // The script takes the output path first and then the options; without options it writes
        // the default voice, which the tests below expect to have 16000 Hz, 3 states, 4 frames and
        // 80 samples a frame.
        const std::string path = (root / name).utf8Str();
        std::vector<std::string> argv{"python3", std::string(VANESIM_SOURCE_DATA_DIR) + "/../tools/make_test_htsvoice.py",
                                      path};
        argv.insert(argv.end(), options.begin(), options.end());
        int status = -1;
        const std::string out = soundtest::run(argv, &status, true);
        // EXPECT and not ASSERT, since GoogleTest's ASSERT macros return without a value and
        // cannot be used in a function that returns one.
        EXPECT_EQ(status, 0) << out;
        return path;
    }
};

// Checks the labels three ways: their segments against a fixed list and the flite program, their
// form against one expression, and selected fields against values worked out by hand.
TEST_F(HTSVoiceTest, LabelsHoldFlitesSegmentsWithTheirSyllablesWordsAndPhrases)
{
    const std::vector<std::string> labels = fullContextLabels(kText);
    std::vector<std::string> phones;
    for (const std::string& l : labels)
        phones.push_back(centre(l));
    // The segments in order, as the flite program reads the same text.
    const std::vector<std::string> expected{"pau", "t", "aw", "er", "pau", "k", "l", "ih", "r",
                                            "d",   "t", "ax", "l", "ae",  "n", "d", "pau"};
    EXPECT_EQ(phones, expected);
    int status = -1;
    EXPECT_EQ(phones, words(soundtest::run({"flite", "-t", kText, "-ps", "-o", "none"}, &status)));

    // Has to match the whole label. An x stands where a field has no value, as in the B, E and H
    // fields of a pause. The end is the same for the whole utterance: 5 syllables (tower has 2,
    // the other words 1 each), 4 words and 2 phrases.
    const std::regex form(R"(([a-z]+|x)\^([a-z]+|x)-[a-z]+\+([a-z]+|x)=([a-z]+|x)@(\d+|x)_(\d+|x))"
                          R"(/A:\d_\d_\d+/B:(x|\d-\d-\d+@\d+-\d+&\d+-\d+#\d+-\d+\$\d+-\d+!\d+-\d+;\d+-\d+\|[a-z]+)"
                          R"(|x-x-x@x-x&x-x#x-x\$x-x!x-x;x-x\|x)/C:\d\+\d\+\d+/D:[a-z0]+_\d+)"
                          R"(/E:([a-z]+\+\d+@\d+\+\d+&\d+\+\d+#\d+\+\d+|x\+x@x\+x&x\+x#x\+x)/F:[a-z0]+_\d+)"
                          R"(/G:\d+_\d+/H:(\d+=\d+@\d+=\d+\|[A-Z%\-]+|x=x@x=x\|x)/I:\d+=\d+/J:5\+4-2)");
    for (const std::string& l : labels)
        EXPECT_TRUE(std::regex_match(l, form)) << l;

    // Spot checks against the reading: "tower" is one phrase, "cleared to land" the other.
    const std::string& opening = labels[0];
    // Nothing comes before the first pause, so both earlier segments are x and the previous
    // syllable is all zeros.
    EXPECT_EQ(opening.substr(0, opening.find("/B:")), "x^x-pau+t=aw@x_x/A:0_0_0");
    EXPECT_NE(opening.find("/C:1+1+2/D:0_0/E:x+x@x+x&x+x#x+x/F:content_2/G:0_0/H:x=x@x=x|x/I:2=1"), std::string::npos)
        << opening;
    // "aw": second of two segments in the stressed, accented first syllable of "tower".
    EXPECT_NE(labels[2].find("pau^t-aw+er=pau@2_1/A:0_0_0/B:1-1-2@1-2&1-2#0-0$0-0!0-0;0-0|aw/C:0+0+1"),
              std::string::npos)
        << labels[2];
    EXPECT_NE(labels[2].find("/E:content+2@1+1&0+0#0+0/F:content_1/G:0_0/H:2=1@1=2|NONE/I:3=3/J:5+4-2"),
              std::string::npos)
        << labels[2];
    // The pause between the phrases sits between "er" and "cleared".
    EXPECT_NE(labels[4].find("aw^er-pau+k=l@x_x/A:0_0_1/B:x-x-x"), std::string::npos) << labels[4];
    EXPECT_NE(labels[4].find("/G:2_1/H:x=x@x=x|x/I:3=3"), std::string::npos) << labels[4];
    // "ax" of "to": a function word between two content words, in the last phrase.
    EXPECT_NE(labels[11].find("/E:to+1@2+2&1+1#1+1/F:content_1/G:2_1/H:3=3@2=1|L-L%"), std::string::npos)
        << labels[11];
    // The syllable before the final pause is "land", stressed, accented and made of 4 segments,
    // hence 1_1_4. Nothing follows, so the later segments are x.
    EXPECT_EQ(labels.back().substr(0, labels.back().find("/B:")), "n^d-pau+x=x@x_x/A:1_1_4");

    // An empty text gives no labels, not even a pause.
    EXPECT_TRUE(fullContextLabels("").empty());
}

TEST_F(HTSVoiceTest, LengthIsLabelsTimesStatesTimesFramesAndSpeedShortensIt)
{
    // The numbers in each row must agree with the options beside them, or with the generator's
    // defaults where there are none. Both rows have frames of 5 ms: 80 samples at 16000 Hz and 240
    // at 48000 Hz.
    const struct {
        std::vector<std::string> options;
        size_t rate, states, frames, period;
    } voices[] = {
        {{}, 16000, 3, 4, 80},
        {{"--rate", "48000", "--period", "240", "--states", "5", "--frames", "2", "--windows", "3"}, 48000, 5, 2, 240},
    };
    int index = 0;
    for (const auto& v : voices) {
        const std::string path = makeVoice("v" + std::to_string(index++) + ".htsvoice", v.options);
        FLITEVoiceSynthesizer synth(path);
        ASSERT_TRUE(synth.voiceFileLoaded()) << path;
        const FliteHTSEngine* engine = synth.voiceEngine();
        ASSERT_NE(engine, nullptr);

        KSSoundSample_ptr normal = synth.synthesize(kText, 1, 0.5, 0.5);
        ASSERT_TRUE(normal);
        EXPECT_EQ(normal->get_bits(), 16u);
        EXPECT_EQ(normal->get_tracks(), 1u);
        EXPECT_EQ(normal->get_frequency(), v.rate);
        const size_t labels = engine->lastLabels();
        EXPECT_EQ(labels, 17u);
        // Exact at the middle speed of 0.5, which leaves the durations alone: 17 x 3 x 4 x 80 =
        // 16320 samples for the first voice and 17 x 5 x 2 x 240 = 40800 for the second.
        EXPECT_EQ(normal->get_no_samples(), labels * v.states * v.frames * v.period);

        // Speed 1 is the factor 1.2: within a frame per label of the length over 1.2.
        KSSoundSample_ptr fast = synth.synthesize(kText, 1, 1.0, 0.5);
        ASSERT_TRUE(fast);
        const double expected = double(normal->get_no_samples()) / 1.2;
        // Durations are whole frames, so the shortened length cannot be hit exactly. For the first
        // voice 16320 / 1.2 = 13600 is expected, within 17 x 80 = 1360 samples.
        EXPECT_NEAR(double(fast->get_no_samples()), expected, double(labels * v.period)) << v.rate;
        EXPECT_LT(fast->get_no_samples(), normal->get_no_samples());
    }
}

TEST_F(HTSVoiceTest, HalfTonesMoveThePitchAndDoNotAddUp)
{
    // One synthesizer speaks all the cases, so a shift left over from one request would show up in
    // the next.
    FLITEVoiceSynthesizer synth(makeVoice("pitch.htsvoice", {"--f0", "200"}));
    ASSERT_TRUE(synth.voiceFileLoaded());
    // 0.5 is neutral and each end of the range is 4 half tones away: about 252 Hz at 1.0 and 158.7
    // Hz at 0.0. The 0.0 case comes twice, because a shift that added up would lower the second
    // one further, and the last case checks the way back. A neutral case has to come first, since
    // it sets the base the others are divided by.
    const struct {
        double pitch, f0;
    } cases[] = {{0.5, 200.0}, {1.0, 200.0 * std::pow(2.0, 4.0 / 12)}, {0.0, 200.0 * std::pow(2.0, -4.0 / 12)},
                 {0.0, 200.0 * std::pow(2.0, -4.0 / 12)}, {0.5, 200.0}};
    int base = 0;
    for (const auto& c : cases) {
        KSSoundSample_ptr s = synth.synthesize(kText, 1, 0.5, c.pitch);
        ASSERT_TRUE(s);
        EXPECT_NEAR(synth.voiceEngine()->lastMeanF0(), c.f0, 0.01) << c.pitch;
        // The pulses in the sound follow: as many per second of speech as the F0.
        if (c.pitch == 0.5)
            base = pulses(s.get());
        else
            EXPECT_NEAR(double(pulses(s.get())) / base, c.f0 / 200.0, 0.02) << c.pitch;
    }
}

TEST_F(HTSVoiceTest, GainInDecibelsScalesTheAmplitude)
{
    const std::string path = makeVoice("gain.htsvoice", {"--gain", "1000"});
    // The setting is changed between the two constructions and both speak afterwards, so each
    // synthesizer must have taken its gain when it was constructed. Read while speaking, both
    // would use 6 dB and the ratio would be 1.
    props()->setDoubleValue("/sim/sound/voice-synthesizer/volume", 0.0);
    FLITEVoiceSynthesizer plain(path);
    props()->setDoubleValue("/sim/sound/voice-synthesizer/volume", 6.0);
    FLITEVoiceSynthesizer louder(path);
    const int a = peak(plain.synthesize(kText, 1, 0.5, 0.5).get());
    const int b = peak(louder.synthesize(kText, 1, 0.5, 0.5).get());
    // A loud reference keeps the rounding to whole sample values small against the tolerance of
    // 0.001 below, and rules out a division by zero. 6 dB is a factor of 10^(6/20), about 1.995.
    ASSERT_GT(a, 1000);
    EXPECT_NEAR(double(b) / a, std::pow(10.0, 6.0 / 20), 0.001);
}

TEST_F(HTSVoiceTest, DamagedVoiceFilesFallBackToTheBuiltInVoiceWithOneReport)
{
    const std::string good = makeVoice("good.htsvoice");
    std::string bytes;
    {
        std::ifstream in(good, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The first PDF count of the data (the duration model's) replaced.
    auto count = [&](int32_t n) {
        std::string b = bytes;
        // Seven characters, the marker and its line end, lead to the first byte of the data. The
        // loop below stores the count with its low byte first: 2 becomes 02 00 00 00 and -5
        // becomes fb ff ff ff.
        const size_t at = b.find("[DATA]\n") + 7;
        for (int i = 0; i < 4; ++i)
            b[at + size_t(i)] = char((uint32_t(n) >> (8 * i)) & 0xff);
        return b;
    };
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string b = bytes;
        // The search goes on behind the inserted text. One replacement, "DURATION_TREE:99999-",
        // contains the string searched for, and starting over from the front would never end.
        for (size_t at = b.find(from); at != std::string::npos; at = b.find(from, at + to.size()))
            b.replace(at, from.size(), to);
        return b;
    };
    // Each entry is the good file with one kind of damage. Apart from the tree range, the text
    // replacements keep their length, so the rest of the file stays in place. Should the generator
    // stop writing one of the searched strings, that file would load and its case would fail.
    const struct {
        const char* name;
        std::string content;
    } damaged[] = {
        {"truncated", bytes.substr(0, bytes.size() / 2)},
        {"no-data", bytes.substr(0, bytes.find("[DATA]"))},
        {"range-past-end", replaced("DURATION_TREE:", "DURATION_TREE:99999-")},
        {"missing-stream", replaced("NUM_STREAMS:2", "NUM_STREAMS:3")},
        {"state-without-tree", replaced("{*}[2]", "{*}[7]")},
        {"leaf-without-pdf", replaced("_s3_2\"", "_s3_9\"")},
        {"unknown-question", replaced("QS C-pau", "QS C-xxx")},
        {"negative-pdf-count", count(-5)},
        {"huge-pdf-count", count(0x7fffffff)},
        {"pdf-count-past-its-data", count(2)},
        {"counts-for-a-lost-tree", replaced("{*}[4]", "{*}x4]")},
    };
    for (const auto& d : damaged) {
        const std::string path = (root / (std::string(d.name) + ".htsvoice")).utf8Str();
        {
            // The inner block closes the stream, so the file is complete on disk before the engine
            // opens it.
            std::ofstream out(path, std::ios::binary);
            out << d.content;
        }
        FliteHTSEngine engine;
        EXPECT_FALSE(engine.load(path)) << d.name;
        int16_t* samples = nullptr;
        size_t count = 0;
        unsigned rate = 0;
        // After a failed load the engine has to refuse to speak, and not work with what it had
        // read so far.
        EXPECT_FALSE(engine.synthesize(kText, &samples, &count, &rate)) << d.name;

        // Opened after the bare engine has tried the file, so that just the two synthesizers are
        // counted. Both meet the same damaged path, and between them they may warn once.
        avtest::LogCapture log(KS_WARN);
        FLITEVoiceSynthesizer first(path), second(path);
        int reports = 0;
        for (const auto& m : log.take())
            reports += m.text.find("does not load") != std::string::npos;
        EXPECT_EQ(reports, 1) << d.name;
        EXPECT_FALSE(first.voiceFileLoaded()) << d.name;
        EXPECT_EQ(first.voiceEngine(), nullptr);
        // Falling back must still produce speech; the rate of 8000 Hz tells the built-in voice
        // from the test voices, which have 16000 Hz by default.
        KSSoundSample_ptr spoken = first.synthesize(kText, 1, 0.5, 0.5);
        ASSERT_TRUE(spoken) << d.name;
        EXPECT_EQ(spoken->get_frequency(), 8000u) << d.name;  // the built-in voice
    }
}

// Keeps the finished samples in the order they arrive, null ones included. The lock allows
// delivery from another thread; the test reads the list without it, but only after the synthesizer
// is gone.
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

TEST_F(HTSVoiceTest, QueuedRequestsSpeakWithTheVoiceFile)
{
    const std::string path = makeVoice("queued.htsvoice");
    Collect got;
    size_t direct = 0;
    {
        FLITEVoiceSynthesizer reference(path);
        // The length of the same text spoken directly, as the measure for the queued requests.
        direct = reference.synthesize(kText, 1, 0.5, 0.5)->get_no_samples();
    }
    {
        // Leaving this block destroys the synthesizer, and the checks after it count on all queued
        // requests having been answered by then. The listener is passed by pointer, so it is
        // declared outside and outlives the synthesizer.
        FLITEVoiceSynthesizer synth(path);
        ASSERT_TRUE(synth.voiceFileLoaded());
        SynthesizeRequest r;
        r.listener = &got;
        for (const char* text : {"Tower, cleared to land", "", "Tower, cleared to land"}) {
            r.text = text;
            synth.enqueue(r);
        }
    }
    ASSERT_EQ(got.samples.size(), 3u);
    ASSERT_TRUE(got.samples[0] && got.samples[2]);
    // The empty text is answered too, with a null sample in its place in the order, so a listener
    // gets one call for each request.
    EXPECT_FALSE(got.samples[1]);
    for (size_t i : {0u, 2u}) {
        EXPECT_EQ(got.samples[i]->get_frequency(), 16000u);
        EXPECT_EQ(got.samples[i]->get_no_samples(), direct);
    }
}

// A voice of the voice manager speaks with the voice file its `htsvoice` names in the data
// folder's "ATC" folder.
class HTSSynthVoiceTest : public avsoundtest::SoundManagerTest
{
protected:
    // The voices are shut down and destroyed before the base class takes down what they play
    // through. The pointer is still null when a test fails before creating them.
    void TearDown() override
    {
        if (voices)
            voices->shutdown();
        voices.reset();
        SoundManagerTest::TearDown();
    }
    std::unique_ptr<AVVoiceMgr> voices;
};

TEST_F(HTSSynthVoiceTest, AVoiceSpeaksWithTheVoiceFileOfTheDataFolder)
{
    // The script writes into this folder, so it has to exist first.
    keelson::Dir(data / "ATC").create(0755);
    int status = -1;
    soundtest::run({"python3", std::string(VANESIM_SOURCE_DATA_DIR) + "/../tools/make_test_htsvoice.py",
                    (data / "ATC" / "tower.htsvoice").utf8Str()},
                   &status);
    ASSERT_EQ(status, 0);
    start();
    KSPropertyNode* p = props();
    p->setBoolValue("/sim/sound/voices/enabled", true);
    KSPropertyNode* node = p->getNode("/sim/sound/voices/voice", true);
    node->setStringValue("desc", "tower");
    node->setStringValue("htsvoice", "tower.htsvoice");
    voices = std::make_unique<AVVoiceMgr>();
    voices->init();
    // at(0) throws if no voice was made from the property node, and the cast gives null if it is
    // of another kind.
    auto* voice = dynamic_cast<AVFLITEVoice*>(voices->voices().at(0).get());
    ASSERT_NE(voice, nullptr);

    // Written after init, when the voice already exists to notice the change of its text.
    p->setStringValue("/sim/sound/voices/voice/text", kText);
    voices->waitUntilSpoken();
    KSSoundSample* played = nullptr;
    // The speech is ready by now, but it reaches the sample group through update(), so a few
    // frames are allowed for it and the loop ends as soon as it appears.
    for (int i = 0; i < 10 && !played; ++i) {
        voices->update(avsoundtest::kFrame);
        frame();
        played = voice->sampleGroup()->find("tower");
    }
    ASSERT_NE(played, nullptr);
    EXPECT_EQ(played->get_frequency(), 16000u);
    EXPECT_EQ(played->get_no_samples(), 16320u);  // 17 labels x 3 states x 4 frames x 80 samples
}

} // namespace

#ifdef VOICE_PROBE
namespace {

// The probe speaks with a voice file when given one, and says which voice spoke.
TEST_F(HTSVoiceTest, VoiceProbeSpeaksWithAVoiceFile)
{
    const std::string voice = makeVoice("probe.htsvoice");
    const std::string wav = (root / "said.wav").utf8Str();
    int status = -1;
    // VOICE_PROBE supplies the path of the program to run, which is why the test is compiled only
    // where it is defined.
    const std::string out = soundtest::run({VOICE_PROBE, "say", kText, "--htsvoice", voice, "--wav", wav}, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("voice: " + voice), std::string::npos) << out;
    EXPECT_NE(out.find("speech: 16320 samples at 16000 Hz"), std::string::npos) << out;  // 17 labels x 3 x 4 x 80
    // soxi -D prints the length in seconds: 16320 samples / 16000 Hz = 1.02 s.
    EXPECT_NEAR(std::atof(soundtest::run({"soxi", "-D", wav}).c_str()), 1.02, 0.001);

    const std::string fallback =
        soundtest::run({VOICE_PROBE, "say", kText, "--htsvoice", (root / "none.htsvoice").utf8Str()}, &status);
    // A voice file that does not exist is no failure for the probe: it exits with 0 and reports
    // the built-in voice.
    EXPECT_EQ(status, 0) << fallback;
    EXPECT_NE(fallback.find("voice: built-in"), std::string::npos) << fallback;
}

} // namespace
#endif
