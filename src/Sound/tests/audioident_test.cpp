// The repeating idents of the receivers in the "avionics" group, on the driven clock.
#include "src/Sound/audioident.hpp"
#include "src/Sound/beacon.hpp"

#include "sound_fixture.hpp"

#include <gtest/gtest.h>

#include <memory>

using avsoundtest::SoundManagerTest;
using avsoundtest::kFrame;

namespace {

constexpr double kStep = 1.0 / 64;  // frames whose sums are exact

/// The times (s) at which the ident's repetition timer restarted while `seconds` were run
/// in frames of 1/64 s, the first setIdent counting as a start at 0.
std::vector<double> restarts(AudioIdent& ident, double seconds)
{
    std::vector<double> at = {0.0};
    double before = ident.time_left();
    const int n = int(seconds / kStep + 0.5);
    for (int i = 1; i <= n; ++i) {
        ident.update(kStep);
        if (ident.time_left() > before)
            at.push_back(i * kStep);
        before = ident.time_left();
    }
    return at;
}

} // namespace

TEST_F(SoundManagerTest, IdentsRepeatAtTheirIntervals)
{
    start();
    struct Case {
        const char* name;
        std::unique_ptr<AudioIdent> ident;
        double seconds;
        std::vector<double> expected;
    };
    Case cases[] = {
        {"dme", std::make_unique<DMEAudioIdent>("dme-ident"), 100, {0, 40, 80}},
        {"vor", std::make_unique<VORAudioIdent>("vor-ident"), 25, {0, 10, 20}},
        {"loc", std::make_unique<LOCAudioIdent>("loc-ident"), 25, {0, 10, 20}},
    };
    for (Case& c : cases) {
        c.ident->init();
        ASSERT_EQ(c.ident->group(), mgr->find("avionics"));
        c.ident->setIdent("YVR", 1.0f);
        EXPECT_TRUE(c.ident->running());
        const std::vector<double> at = restarts(*c.ident, c.seconds);
        ASSERT_EQ(at.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < at.size(); ++i)
            EXPECT_EQ(at[i], c.expected[i]) << c.name << " repetition " << i;
    }
    // A zero interval plays the ident once.
    AudioIdent once("once-ident", 0, 1020);
    once.init();
    once.setIdent("A", 1.0f);
    EXPECT_EQ(restarts(once, 5).size(), 1u);
}

TEST_F(SoundManagerTest, SettingAnIdentLoadsChangesOrMutesIt)
{
    start();
    VORAudioIdent vor("vor-ident");
    vor.setIdent("YVR", 1.0f);  // before init: inert
    EXPECT_EQ(vor.group(), nullptr);
    EXPECT_FALSE(mgr->exists("avionics") && mgr->find("avionics")->exists("vor-ident"));

    vor.init();
    KSSampleGroup* avionics = vor.group();
    vor.setIdent("YVR", 0.8f);
    KSSoundSample* yvr = avionics->find("vor-ident");
    ASSERT_NE(yvr, nullptr);
    EXPECT_EQ(yvr->get_size(), AVMorse::instance()->make_ident_data("YVR").size());
    EXPECT_FLOAT_EQ(yvr->get_volume(), 0.8f);
    // The same ident: only the volume changes.
    vor.setIdent("YVR", 0.3f);
    EXPECT_EQ(avionics->find("vor-ident"), yvr);
    EXPECT_FLOAT_EQ(yvr->get_volume(), 0.3f);
    // An empty ident mutes the loaded one, which keeps repeating.
    vor.setIdent("", 1.0f);
    EXPECT_EQ(vor.ident(), "YVR");
    EXPECT_FLOAT_EQ(yvr->get_volume(), 0.0f);
    EXPECT_TRUE(vor.running());
    // A new ident at volume 0 is not loaded; at a volume it replaces the old sample. The old
    // one is held here so that the new one cannot be made where it lay.
    const KSSharedPtr<KSSoundSample> held = yvr;
    vor.setIdent("YXX", 0.0f);
    EXPECT_EQ(vor.ident(), "YVR");
    vor.setIdent("YXX", 1.0f);
    EXPECT_EQ(vor.ident(), "YXX");
    KSSoundSample* yxx = avionics->find("vor-ident");
    ASSERT_NE(yxx, nullptr);
    EXPECT_NE(yxx, yvr);
    EXPECT_EQ(yxx->get_size(), AVMorse::instance()->make_ident_data("YXX").size());

}

TEST_F(SoundManagerTest, AVorIdentIsHeardEveryTenSeconds)
{
    start();
    VORAudioIdent vor("vor-ident");
    vor.init();
    vor.setIdent("VOR", 1.0f);
    std::vector<int16_t> capture;
    for (int i = 0; i < int(21.0 / kFrame); ++i) {
        vor.update(kFrame);
        frame(&capture);
    }
    // Onsets: sound in a 10 ms window after at least a second of silence.
    std::vector<double> onsets;
    double quietSince = -10;
    for (double t = 0; t + 0.01 <= 21.0; t += 0.01) {
        const bool loud = avsoundtest::rms(capture, t, 0.01) > 0.01;
        if (loud && t - quietSince > 1.0)
            onsets.push_back(t);
        if (loud)
            quietSince = t;
    }
    ASSERT_EQ(onsets.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(onsets[i], 10.0 * double(i), 0.05) << i;
    // Its tone, through OpenAL, at the generator's whole-sample period (within a bin of sox's
    // analysis at 44100 Hz).
    const KSPath wav = write("vor.wav", std::vector<int16_t>(capture.begin(), capture.begin() + 4 * 44100 * 2));
    EXPECT_NEAR(soundtest::soxPeakFrequency(wav), 1050.0, 6.0);
}

TEST_F(SoundManagerTest, AnIdentLongerThanItsIntervalIsCutAndRestarted)
{
    start();
    AudioIdent fast("fast-ident", 1.0, 1020);
    fast.init();
    fast.setIdent("VOR", 1.0f);  // 4.1 s of Morse, repeated every second
    for (int i = 0; i < 30; ++i) {
        fast.update(kFrame);
        frame();
    }
    KSSoundSample* first = fast.group()->find("fast-ident");
    ASSERT_TRUE(first && first->has_source());
    KSSoundSample_ptr held(first);
    for (int i = 0; i < 32; ++i) {
        fast.update(kFrame);
        frame();
    }
    KSSoundSample* second = fast.group()->find("fast-ident");
    ASSERT_NE(second, first);
    EXPECT_TRUE(second->is_playing());
    EXPECT_TRUE(second->has_source());
    EXPECT_FALSE(held->has_source()) << "the cut ident gave its source back";
    EXPECT_EQ(second->get_size(), held->get_size());
}
