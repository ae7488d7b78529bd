// The self-test heard: the petrel's word samples (spoken by Flite at build time) played by the
// unit's voice player on OpenAL Soft's loopback device, frame by frame on the driven clock.
// Each word sounds from its start for the length of its file (soxi -D) and the output is
// silent again within one frame of its end, until the next word.
#include "src/Instrumentation/mk_viii/mk_viii.hpp"
#include "src/Instrumentation/tcas/tcas.hpp"

#include "src/Sound/tests/sound_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>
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
        if (tcas)
            tcas->unbind();
        tcas.reset();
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
    std::unique_ptr<TCAS> tcas;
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

// The traffic unit waits while the computer speaks: a traffic advisory starts, the sink rate
// begins, no traffic word sounds until the computer's voice has ended, and then the whole
// traffic message is said again from its first word.
TEST_F(MkViiiSoundTest, TrafficWordsWaitForTheComputersVoiceAndThenStartAgain)
{
    ASSERT_TRUE((words / "sink-rate.wav").exists()) << "the word samples are made by the build (make sounds)";
    ASSERT_TRUE((KSPath(VANESIM_SOURCE_DATA_DIR) / "Sounds" / "tcas" / "female" / "traffic.wav").exists());
    KSPropertyNode* p = props();
    p->setDoubleValue("/systems/electrical/outputs/mk-viii", 28);
    p->setBoolValue("/instrumentation/mk-viii/serviceable", true);
    p->setBoolValue("/instrumentation/altimeter/serviceable", true);
    p->setBoolValue("/instrumentation/airspeed-indicator/serviceable", true);
    p->setDoubleValue("/instrumentation/airspeed-indicator/indicated-speed-kt", 150);
    p->setDoubleValue("/position/altitude-agl-ft", 3000);
    p->setDoubleValue("/instrumentation/altimeter/indicated-altitude-ft", 3000);
    unit = std::make_unique<MK_VIII>(avtest::propertyList("").get());
    unit->bind();
    unit->init();
    tcas = std::make_unique<TCAS>(avtest::propertyList("<name>tcas</name>").get());
    tcas->bind();
    tcas->init();
    p->setBoolValue("/instrumentation/tcas/serviceable", true);
    p->setIntValue("/instrumentation/tcas/inputs/mode", 3);
    struct Word {
        double at;
        std::string unit, word;
    };
    std::vector<Word> said;
    unit->voice_player.onWordStarted = [&](const std::string& w) { said.push_back({globals->getElapsedSimSeconds(), "mk-viii", w}); };
    tcas->announcer.voicePlayer.onWordStarted = [&](const std::string& w) {
        said.push_back({globals->getElapsedSimSeconds(), "tcas", w});
    };
    auto frameBoth = [&](std::vector<int16_t>* capture) {
        unit->update(kFrame);
        tcas->update(kFrame);
        frame(capture);
        globals->addElapsedSimSeconds(kFrame);
    };
    for (int i = 0; i < int(70 / kFrame); ++i)  // booted, airborne, out of the takeoff minute
        frameBoth(nullptr);
    ASSERT_TRUE(unit->system_on());
    unit->mode2_handler.closure_rate_filter.last_update = 1e12;  // mode 2 kept out
    unit->mode2_handler.closure_rate_filter.output.unset();

    // A traffic advisory as the aircraft descends into the sink-rate envelope: the sink rate
    // comes 0.8 s later, while "traffic, traffic" is being said.
    tcas->own.radarAltFt = 3000;
    tcas->advisoryGenerator.reset();
    tcas->advisoryGenerator.add({2, 1, 0});
    tcas->advisoryGenerator.update(3);
    p->setDoubleValue("/position/altitude-agl-ft", 1100);
    p->setDoubleValue("/velocities/vertical-speed-fps", -50);
    for (int i = 0; i < int(8 / kFrame); ++i) {
        frameBoth(nullptr);
        if (i == 120) {  // past the sink rate: level flight
            p->setDoubleValue("/velocities/vertical-speed-fps", 0);
        }
    }
    // No traffic word starts while one of the computer's words sounds (the traffic voice
    // may go on in the computer's pauses), and the first traffic word after the computer's
    // first one starts the message again.
    std::vector<std::pair<double, double>> sounding;
    for (const Word& w : said)
        if (w.unit == "mk-viii") {
            const double length = std::atof(soundtest::run({"soxi", "-D", (words / (w.word + ".wav")).utf8Str()}).c_str());
            sounding.emplace_back(w.at, w.at + length);
        }
    ASSERT_FALSE(sounding.empty());
    std::vector<Word> traffic;
    for (const Word& w : said)
        if (w.unit == "tcas")
            traffic.push_back(w);
    ASSERT_GE(traffic.size(), 3u);
    EXPECT_EQ(traffic[0].word, "traffic");
    EXPECT_LT(traffic[0].at, sounding[0].first);
    for (const Word& w : traffic)
        for (const auto& [from, to] : sounding)
            EXPECT_FALSE(w.at > from + kFrame && w.at < to - kFrame) << w.word << " at " << w.at;
    const Word* again = nullptr;
    for (const Word& w : traffic)
        if (w.at > sounding[0].first) {
            again = &w;
            break;
        }
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->word, "traffic");
}

} // namespace

// A scripted approach heard: option 13 with a decision height of 200 ft, descending from
// 2600 ft at 700 ft/min and from 150 ft at 300 ft/min to the ground, gear and flaps down.
// The callouts start in order, each inside its height window, with minimums in place of
// 200, and each sounds on the loopback device in that order. No terrain database is loaded
// here, so the terrain display (and with it the clearance floor) is configured off.
TEST_F(MkViiiSoundTest, AScriptedDescentSpeaksTheCalloutsInOrderWithMinimumsForTwoHundred)
{
    ASSERT_TRUE((words / "altitude-1000.wav").exists()) << "the word samples are made by the build (make sounds)";
    KSPropertyNode* p = props();
    p->setDoubleValue("/systems/electrical/outputs/mk-viii", 28);
    p->setBoolValue("/instrumentation/mk-viii/serviceable", true);
    p->setBoolValue("/instrumentation/altimeter/serviceable", true);
    p->setBoolValue("/instrumentation/airspeed-indicator/serviceable", true);
    p->setDoubleValue("/instrumentation/airspeed-indicator/indicated-speed-kt", 140);
    p->setBoolValue("/controls/gear/gear-down", true);
    p->setDoubleValue("/controls/flight/flaps", 1);
    p->setIntValue("/instrumentation/mk-viii/configuration-module/category-6", 2);
    p->setDoubleValue("/instrumentation/mk-viii/inputs/arinc429/decision-height", 200);
    p->setBoolValue("/instrumentation/mk-viii/inputs/arinc429/decision-height-ncd", false);
    unit = std::make_unique<MK_VIII>(avtest::propertyList("").get());
    unit->bind();
    unit->init();
    const double origin = globals->getElapsedSimSeconds();
    double height = 2600;
    std::vector<std::tuple<double, std::string, double>> started;  // time, word, height
    unit->voice_player.onWordStarted = [&](const std::string& w) {
        started.emplace_back(globals->getElapsedSimSeconds() - origin, w, height);
    };
    const auto fly = [&](double fpm) {
        p->setDoubleValue("/position/altitude-agl-ft", height);
        p->setDoubleValue("/instrumentation/altimeter/indicated-altitude-ft", height);
        p->setDoubleValue("/velocities/vertical-speed-fps", fpm / 60);
    };
    std::vector<int16_t> capture;
    fly(0);
    for (int i = 0; i < int(8 / kFrame); ++i)
        step(&capture);
    ASSERT_TRUE(unit->system_on());
    ASSERT_TRUE(unit->conf_ok());
    while (height > 0) {
        const double fpm = height > 150 ? -700 : -300;
        height = std::max(0.0, height + fpm / 60 * kFrame);
        fly(fpm);
        step(&capture);
    }
    for (int i = 0; i < int(3 / kFrame); ++i)
        step(&capture);

    const std::vector<std::string> expected{"altitude-1000", "altitude-500", "altitude-400", "altitude-300",
                                            "minimums",      "minimums",     "altitude-100", "altitude-50",
                                            "altitude-40",   "altitude-30",  "altitude-20",  "altitude-10"};
    std::vector<std::string> said;
    for (const auto& [at, w, h] : started)
        said.push_back(w);
    ASSERT_EQ(said, expected);
    double last = 0;
    for (const auto& [at, w, h] : started) {
        SCOPED_TRACE(w + " at " + std::to_string(at) + " s, " + std::to_string(h) + " ft");
        EXPECT_GT(at, last);
        last = at;
        if (w.rfind("altitude-", 0) == 0) {
            const double c = std::atof(w.c_str() + 9);
            EXPECT_LE(h, c);
            EXPECT_GE(h, c - (c > 150 ? 20 : 10));
        } else {
            EXPECT_LE(h, 200 + 5);
            EXPECT_GE(h, 150);
        }
        const double length = std::atof(soundtest::run({"soxi", "-D", (words / (w + ".wav")).utf8Str()}).c_str());
        EXPECT_GT(avsoundtest::rms(capture, at, length), 1e-3);
    }
}
