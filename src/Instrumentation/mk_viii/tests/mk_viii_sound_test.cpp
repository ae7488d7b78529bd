// The self-test heard: the petrel's word samples (spoken by Flite at build time) played by the
// unit's voice player on OpenAL Soft's loopback device, frame by frame on the driven clock.
// Each word sounds from its start for the length of its file (soxi -D) and the output is
// silent again within one frame of its end, until the next word.
#include "src/Instrumentation/mk_viii/mk_viii.hpp"

#include "src/Sound/tests/sound_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using avsoundtest::kFrame;

class MkViiiSoundTest : public avsoundtest::SoundManagerTest
{
protected:
    void SetUp() override
    {
        SoundManagerTest::SetUp();
        words = KSPath(VANESIM_SOURCE_DATA_DIR) / "Sounds" / "mk-viii";
        globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
        avInitAllowedPaths();
        start();
    }

    void TearDown() override
    {
        if (unit)
            unit->unbind();
        unit.reset();
        SoundManagerTest::TearDown();
    }

    /// One frame of the program: the unit, then the sound group, then the clock.
    void step(std::vector<int16_t>* capture)
    {
        unit->update(kFrame);
        frame(capture);
        globals->addElapsedSimSeconds(kFrame);
    }

    KSPath words;
    std::unique_ptr<MK_VIII> unit;
};

TEST_F(MkViiiSoundTest, TheSelfTestsWordsSoundForTheirLengthsAndSilenceWithinAFrame)
{
    ASSERT_TRUE((words / "glideslope.wav").exists()) << "the word samples are made by the build (make sounds)";
    KSPropertyNode* p = props();
    p->setDoubleValue("/systems/electrical/outputs/mk-viii", 28);
    p->setBoolValue("/instrumentation/mk-viii/serviceable", true);
    p->setBoolValue("/instrumentation/altimeter/serviceable", true);
    p->setBoolValue("/instrumentation/airspeed-indicator/serviceable", true);
    unit = std::make_unique<MK_VIII>(avtest::propertyList("").get());
    unit->bind();
    unit->init();
    const double origin = globals->getElapsedSimSeconds();
    std::vector<std::pair<double, std::string>> started;
    unit->voice_player.onWordStarted = [&](const std::string& w) {
        started.emplace_back(globals->getElapsedSimSeconds() - origin, w);
    };
    std::vector<int16_t> capture;
    for (int i = 0; i < int(5.5 / kFrame); ++i)
        step(&capture);
    ASSERT_TRUE(unit->system_on());
    p->setBoolValue("/instrumentation/mk-viii/inputs/discretes/self-test", true);
    p->setBoolValue("/instrumentation/mk-viii/inputs/discretes/self-test", false);
    for (int i = 0; i < int(12 / kFrame) && (i < 2 || unit->self_test_handler.active()); ++i)
        step(&capture);
    for (int i = 0; i < 30; ++i)
        step(&capture);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].second, "glideslope");
    EXPECT_EQ(started[1].second, "pull-up");

    // Where each word may sound: its start to its end, a frame either side.
    std::vector<std::pair<double, double>> spans;
    double heard = 0;
    for (const auto& [at, w] : started) {
        const double length = std::atof(soundtest::run({"soxi", "-D", (words / (w + ".wav")).utf8Str()}).c_str());
        ASSERT_GT(length, 0.2) << w;
        spans.emplace_back(at - kFrame, at + length + kFrame);
        heard += length;
        // The word sounds inside its span.
        EXPECT_GT(avsoundtest::rms(capture, at, length), 1e-3) << w;
    }
    // Silent everywhere else: before the first word, between them and after the last.
    const double end = double(capture.size() / 2) / avsoundtest::kRate;
    double silentFrom = 0;
    for (const auto& [from, to] : spans) {
        EXPECT_LT(avsoundtest::rms(capture, silentFrom, from - silentFrom), 1e-4) << "before " << from;
        silentFrom = to;
    }
    EXPECT_LT(avsoundtest::rms(capture, silentFrom, end - silentFrom), 1e-4) << "after the last word";
    // The pull up follows the glideslope word's end by the 0.7 s of the glideslope-cancel pulse.
    EXPECT_NEAR(started[1].first - started[0].first, spans[0].second - kFrame - started[0].first + 0.7, 2.5 * kFrame);
    EXPECT_GT(heard, 1.0);
}

} // namespace
