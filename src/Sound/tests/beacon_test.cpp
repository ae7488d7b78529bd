// The bytes of the Morse idents and marker-beacon patterns: their lengths, where the tone
// is on and off, and its pitch as sox measures it.
#include "src/Sound/beacon.hpp"

#include "keelson/sound/tests/sound_test_support.hpp"
#include "keelson/sound/wav_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

/// The stretches of tone in 8-bit data: [start, end) of each run in which no 24 samples in
/// a row are silence (a tone meets the silence byte at its zero crossings and near its
/// fades, never for a whole period).
std::vector<std::pair<size_t, size_t>> onRuns(const std::vector<unsigned char>& data)
{
    std::vector<std::pair<size_t, size_t>> runs;
    size_t quiet = 0;
    bool on = false;
    size_t start = 0, last = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] != AVSoundGenerator::kSilence) {
            if (!on) {
                on = true;
                start = i;
            }
            last = i;
            quiet = 0;
        } else if (on && ++quiet >= 24) {
            runs.emplace_back(start, last + 1);
            on = false;
        }
    }
    if (on)
        runs.emplace_back(start, last + 1);
    return runs;
}

/// The runs as a Morse pattern: "." for a short run, "-" for a long one, " " for a gap
/// between characters.
std::string pattern(const std::vector<std::pair<size_t, size_t>>& runs, size_t longRun)
{
    std::string out;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (i && runs[i].first - runs[i - 1].second > 3 * AVMorse::kDitLen)
            out += ' ';
        out += runs[i].second - runs[i].first >= longRun ? '-' : '.';
    }
    return out;
}

/// 8-bit data as a 16-bit WAV file sox can read (silence at 0).
KSPath writeTone(const std::string& name, const std::vector<unsigned char>& data)
{
    std::vector<int16_t> pcm(data.size());
    std::transform(data.begin(), data.end(), pcm.begin(),
                   [](unsigned char b) { return int16_t(std::min(32767, (int(b) - 127) * 256)); });
    const KSPath path = soundtest::file(name);
    EXPECT_TRUE(ksWriteWav(path, pcm, 1, AVSoundGenerator::kSampleRate));
    return path;
}

} // namespace

TEST(Morse, IdentsAreCodedAndSized)
{
    struct Case {
        const char* text;
        int frequency;
        size_t bytes;
        const char* pattern;
    };
    const Case cases[] = {
        {"VOR", 1020, 91260, "...- --- .-."},
        {"kp2", 1020, 50700, "..---"},         // lower case is skipped
        {"", 1020, 12168, ""},
        {"YVR", 1350, 6 * 4056 + 5 * 8112 + 5 * 6084, "-.-- ...- .-."},
        {"E T", 1200, 4056 + 8112 + 4 * 6084, ". -"},  // the blank adds nothing
        {"SOS0", 1020, 6 * 4056 + 8 * 8112 + 6 * 6084, "... --- ... -----"},
    };
    for (const Case& c : cases) {
        const std::vector<unsigned char> data = AVMorse::instance()->make_ident_data(c.text, c.frequency);
        EXPECT_EQ(data.size(), c.bytes) << c.text;
        const auto runs = onRuns(data);
        EXPECT_EQ(pattern(runs, 4000), c.pattern) << c.text;
        // A run is the whole element but for the few faded samples that round to silence.
        for (const auto& [start, end] : runs) {
            const size_t length = end - start;
            const size_t nominal = length > 4000 ? AVMorse::kDahLen : AVMorse::kDitLen;
            EXPECT_LE(length, nominal) << c.text;
            EXPECT_GE(length, nominal - 8) << c.text;
        }
        // The ident ends in silence: the last element's gap and two spaces.
        if (!runs.empty()) {
            EXPECT_GE(data.size() - runs.back().second, AVMorse::kDitLen + 2 * AVMorse::kSpaceSize);
        }
    }
    const std::vector<unsigned char> empty = AVMorse::instance()->make_ident_data("");
    EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](unsigned char b) { return b == 127; }));

    KSSoundSample_ptr sample = AVMorse::instance()->make_ident("VOR");
    EXPECT_EQ(sample->get_size(), 91260u);
    EXPECT_EQ(sample->get_format(), 9u);
    EXPECT_EQ(sample->get_frequency(), 22050u);
    EXPECT_FLOAT_EQ(sample->get_reference_dist(), 10);
    EXPECT_FLOAT_EQ(sample->get_max_dist(), 20);
    EXPECT_EQ(AVMorse::code('A'), "12");
    EXPECT_EQ(AVMorse::code('0'), "22222");
    EXPECT_EQ(AVMorse::code('a'), "");
}

TEST(Morse, TonesKeepTheirWholeSamplePeriods)
{
    struct Case {
        int nominal;
        int period;
        double heard;
    };
    const Case cases[] = {{1020, 21, 1050.0}, {1350, 16, 1378.1}, {1200, 18, 1225.0}};
    for (const Case& c : cases) {
        EXPECT_EQ(AVSoundGenerator::period(c.nominal), c.period);
        const std::vector<unsigned char> data = AVMorse::instance()->make_ident_data("TTT", c.nominal);
        EXPECT_NEAR(soundtest::soxPeakFrequency(writeTone("morse-" + std::to_string(c.nominal) + ".wav", data)),
                    c.heard, 3.0)
            << c.nominal;
    }
}

TEST(Tone, FadesInAndOutWithinAByte)
{
    std::vector<unsigned char> buffer(400, 0);
    AVSoundGenerator::make_tone(buffer.data(), 1020, 300, 400, 110);
    // Amplitude 0 at the start: the byte of 0.5.
    EXPECT_EQ(buffer[0], 127);
    // Full swing in the middle: sin peaks near a quarter period reach the top bytes.
    const auto [lo, hi] = std::minmax_element(buffer.begin() + 110, buffer.begin() + 190);
    EXPECT_LE(*lo, 3);
    EXPECT_GE(*hi, 252);
    // Fading out: the last samples stay close to the middle, the rest is silence.
    for (size_t i = 295; i < 300; ++i)
        EXPECT_NEAR(buffer[i], 127, 6) << i;
    EXPECT_TRUE(std::all_of(buffer.begin() + 300, buffer.end(), [](unsigned char b) { return b == 127; }));
}

TEST(Beacon, MarkersAreKeyedAsAnnexTenAsks)
{
    struct Case {
        const char* name;
        std::vector<unsigned char> data;
        size_t size;
        std::vector<std::pair<size_t, size_t>> nominal;  // tone on from, to
        double heard;
    };
    const Case cases[] = {
        {"outer", AVBeacon::outer_data(), 22050, {{0, 8268}, {11025, 11025 + 8268}}, 400.9},
        {"middle", AVBeacon::middle_data(), 13926, {{0, 2321}, {4642, 4642 + 6963}}, 1378.1},
        {"inner", AVBeacon::inner_data(), 22050,
         {{0, 1837}, {3675, 5512}, {7350, 9187}, {11025, 12862}, {14700, 16537}, {18375, 20212}}, 3150.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.data.size(), c.size) << c.name;
        const auto runs = onRuns(c.data);
        ASSERT_EQ(runs.size(), c.nominal.size()) << c.name;
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_NEAR(double(runs[i].first), double(c.nominal[i].first), 8) << c.name << " run " << i;
            EXPECT_NEAR(double(runs[i].second), double(c.nominal[i].second), 8) << c.name << " run " << i;
        }
        std::vector<unsigned char> looped = c.data;
        for (int i = 0; i < 4; ++i)
            looped.insert(looped.end(), c.data.begin(), c.data.end());
        EXPECT_NEAR(soundtest::soxPeakFrequency(writeTone(std::string("beacon-") + c.name + ".wav", looped)), c.heard,
                    6.0)
            << c.name;
    }
    AVBeacon* beacon = AVBeacon::instance();
    ASSERT_TRUE(beacon->get_inner() && beacon->get_middle() && beacon->get_outer());
    EXPECT_EQ(beacon->get_middle()->get_size(), 13926u);
    EXPECT_EQ(beacon->get_outer()->get_no_samples(), 22050u);
}
