// Modes 1 and 2 of the ground proximity computer in flight, on the driven clock: the envelope
// limits by table, the alerts' delays, the repeated sink rate, the closure-rate filter and
// the mode 2 preface, pull up and altitude gain. The mode 1 limits of the table were worked
// from the envelope lines by mode1_limits.py beside this file (python3 mode1_limits.py; 300 ft
// at -3000 ft/min: -1625.47 + 1.1167 x 3000 = 1724.63 ft and -572 + 0.6035 x 3000 = 1238.5 ft).
#include "src/Instrumentation/mk_viii/mk_viii.hpp"

#include "src/Instrumentation/tests/frames.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/math/random.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kFrame = 1.0 / 60;

class ModesTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        avtest::GlobalsTest::SetUp();
        ksSeedRandom(153);
        KSPropertyNode* p = props();
        p->setDoubleValue("/systems/electrical/outputs/mk-viii", 28);
        p->setBoolValue("/instrumentation/mk-viii/serviceable", true);
        p->setBoolValue("/instrumentation/altimeter/serviceable", true);
        p->setBoolValue("/instrumentation/airspeed-indicator/serviceable", true);
        p->setDoubleValue("/instrumentation/airspeed-indicator/indicated-speed-kt", 150);
        p->setDoubleValue("/controls/flight/flaps", 0);
        fly(3000, 0);
        unit = std::make_unique<MK_VIII>(avtest::propertyList("").get());
        unit->bind();
        unit->init();
        unit->voice_player.onWordStarted = [this](const std::string& w) { words.push_back(w); };
        run(5.1);
        // Airborne, and out of the takeoff window's minute.
        run(62);
        ASSERT_TRUE(unit->system_on());
        ASSERT_FALSE(unit->state_handler.ground);
        ASSERT_FALSE(unit->mode2_handler.takeoff);
        words.clear();
    }

    /// The closure rate held (no filter runs): NCD keeps mode 2 out of the mode 1 tests.
    void holdClosureRate(bool valid, double rate = 0)
    {
        MK_VIII::Mode2Handler::ClosureRateFilter& f = unit->mode2_handler.closure_rate_filter;
        f.last_update = 1e12;
        if (valid)
            f.output.set(rate);
        else
            f.output.unset();
    }

    void TearDown() override
    {
        unit->unbind();
        unit.reset();
        avtest::GlobalsTest::TearDown();
    }

    /// Radio altitude (ft) and vertical speed (ft/min); the barometric altitude follows the
    /// radio altitude over level ground at 0 ft.
    void fly(double agl, double fpm)
    {
        props()->setDoubleValue("/position/altitude-agl-ft", agl);
        props()->setDoubleValue("/velocities/vertical-speed-fps", fpm / 60);
        props()->setDoubleValue("/instrumentation/altimeter/indicated-altitude-ft", agl);
    }
    void step()
    {
        unit->update(kFrame);
        globals->addElapsedSimSeconds(kFrame);
    }
    void run(double seconds) { avtest::runFrames(seconds, kFrame, [this] { step(); }); }
    bool alert(unsigned int bits) const { return unit->alert_handler.has_alerts(bits); }
    double t() const { return globals->getElapsedSimSeconds(); }
    template <class F>
    double until(F done, double limit)
    {
        const double from = t();
        for (int i = 0, n = int(limit / kFrame); i < n; ++i) {
            step();
            if (done())
                return t() - kFrame - from;
        }
        return -1;
    }

    std::unique_ptr<MK_VIII> unit;
    std::vector<std::string> words;
};

TEST_F(ModesTest, ModeOneEnvelopesByHeightAndRate)
{
    struct Case {
        double agl, fpm;
        bool sinkRate, pullUp;
    };
    const Case cases[] = {
        {300, -3000, true, true},      // limits 1238.5 and 1724.63 ft
        {1000, -2000, false, false},   // limits 635 and 391.6 ft
        {500, -2000, true, false},
        {50, -9000, false, false},     // exactly the lowest height: strict
        {2450, -9000, false, false},   // exactly the top of the sink-rate envelope
        {1238, -3000, true, false},    // just below the sink-rate line; pull up 587.4 ft
        {1239, -3000, false, false},
        {345, -1750, true, false},     // lower pull-up line: 328.76 ft; sink rate 484.1 ft
        {345, -1800, true, true},      // 384.59 ft
        {400, -2100, true, true},      // upper pull-up line: 411.18 ft
    };
    holdClosureRate(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.agl) + " ft, " + std::to_string(c.fpm) + " ft/min");
        unit->alert_handler.boot();
        fly(c.agl, c.fpm);
        run(1.5);
        EXPECT_EQ(alert(MK_VIII::ALERT_M1_SINK_RATE), c.sinkRate);
        EXPECT_EQ(alert(MK_VIII::ALERT_M1_PULL_UP), c.pullUp);
        fly(3000, 0);
        run(1);
    }
}

TEST_F(ModesTest, SinkRateAfterEightTenthsPullUpAfterTwoTenthsOrAtOnceDuringTheSinkRateVoice)
{
    // Sink rate alone first (its envelope only), then the pull up during its voice.
    holdClosureRate(false);
    fly(1100, -3000);  // sink-rate limit 1238.5 ft; pull-up limit 587 ft
    const double sink = until([&] { return alert(MK_VIII::ALERT_M1_SINK_RATE); }, 2);
    EXPECT_GE(sink, 0.8 - 1e-9);
    EXPECT_LE(sink, 0.8 + kFrame + 1e-9);
    step();
    ASSERT_EQ(unit->voice_player.voice, unit->voice_player.voices.sink_rate_pause_sink_rate);
    fly(300, -3000);
    step();
    EXPECT_TRUE(alert(MK_VIII::ALERT_M1_PULL_UP));  // no delay while the sink rate is said
    run(3);
    EXPECT_TRUE(unit->io_handler.discrete_outputs[MK_VIII::IOHandler::DO_GPWS_WARNING]);
    ASSERT_GE(words.size(), 2u);
    EXPECT_EQ(words.front(), "sink-rate");
    EXPECT_EQ(words.back(), "pull-up");

    // Out and in again with no sink-rate voice: the pull up waits 0.2 s.
    fly(3000, 0);
    run(5);
    unit->alert_handler.boot();
    unit->voice_player.stop(AVVoicePlayer::STOP_NOW);
    fly(1800, -12000);  // above the sink-rate envelope's top half: pull up only at 1800 ft
    const double pull = until([&] { return alert(MK_VIII::ALERT_M1_PULL_UP); }, 2);
    EXPECT_GE(pull, 0.2 - 1e-9);
    EXPECT_LE(pull, 0.2 + kFrame + 1e-9);
}

TEST_F(ModesTest, TheSinkRateRepeatsEachTimeTheTimeToImpactShrinksByAFifth)
{
    // 600 ft: time to impact 0.2 min at -3000 ft/min.
    holdClosureRate(false);
    fly(600, -3000);
    run(1);
    ASSERT_TRUE(alert(MK_VIII::ALERT_M1_SINK_RATE));
    struct Step {
        double fpm;
        bool repeated;
    };
    for (const Step& s : {Step{-3760, true}, Step{-4000, false}, Step{-4700, true}, Step{-4700, false}}) {
        fly(600, s.fpm);
        unit->io_handler.refresh_inputs();
        unit->mode1_handler.update();
        EXPECT_EQ(unit->alert_handler.has_repeated_alerts(MK_VIII::ALERT_M1_SINK_RATE), s.repeated) << s.fpm;
        unit->alert_handler.repeated_alerts = 0;
        step();
    }
}

TEST_F(ModesTest, TheClosureRateFilterStartsOnItsSecondRunAndLimitsTheRadioRate)
{
    MK_VIII::Mode2Handler::ClosureRateFilter& f = unit->mode2_handler.closure_rate_filter;
    f.init();
    unit->mode2_handler.update();
    EXPECT_TRUE(f.output.ncd);  // the first run only starts the clock
    run(0.5);
    EXPECT_TRUE(f.output.ncd);
    run(0.6);
    EXPECT_TRUE(f.output.valid());

    // Gear and flaps down on the glideslope: a 5000 ft/min radio closure enters as 3000.
    props()->setBoolValue("/controls/gear/gear-down", true);
    props()->setDoubleValue("/controls/flight/flaps", 1);
    for (const char* p : {"/instrumentation/nav/serviceable", "/instrumentation/nav/gs/serviceable",
                          "/instrumentation/nav/in-range", "/instrumentation/nav/has-gs"})
        props()->setBoolValue(p, true);
    fly(2000, 0);
    run(1.1);
    f.ra_filter.reset();
    f.ba_filter.reset();
    const double before = f.last_update;
    fly(2000 - 5000.0 / 60 * 1.0, 0);
    props()->setDoubleValue("/instrumentation/altimeter/indicated-altitude-ft", 2000);
    while (f.last_update == before)
        step();
    EXPECT_NEAR(f.ra_filter.last_input, 3000, 1e-6);
    EXPECT_NEAR(f.output.value, 0.05 * 3000, 1e-6);
}

TEST_F(ModesTest, ModeTwoAPrefaceThenPullUpASecondAfterTheVoiceAndTheAltitudeGain)
{
    // 1500 ft at 250 kt: the upper limit 1917 ft; 6000 ft/min of closure gives 1702.8 ft.
    props()->setDoubleValue("/instrumentation/airspeed-indicator/indicated-speed-kt", 250);
    MK_VIII::Mode2Handler& m2 = unit->mode2_handler;
    fly(1500, 0);
    run(2);
    m2.closure_rate_filter.output.set(6000);
    m2.closure_rate_filter.last_update = t() + 1e9;  // held at 6000 ft/min
    step();
    ASSERT_TRUE(alert(MK_VIII::ALERT_M2A_PREFACE));
    // The preface is said, then the pull up comes a second after the player falls silent.
    const double pull = until([&] { return alert(MK_VIII::ALERT_M2A_PULL_UP); }, 10);
    ASSERT_GT(pull, 0);
    EXPECT_FALSE(alert(MK_VIII::ALERT_M2A_PREFACE));
    EXPECT_EQ(words.front(), "terrain");
    EXPECT_NEAR(m2.pull_up_start + 1, t() - kFrame, kFrame + 1e-9);
    run(2);
    EXPECT_EQ(words.back(), "pull-up");
    ASSERT_GT(t() - m2.a_start_time, 3.0);

    // Leaving after more than 3 s: the altitude gain, ended by 300 ft of climb.
    m2.closure_rate_filter.output.set(-100);
    step();
    EXPECT_TRUE(alert(MK_VIII::ALERT_M2A_ALTITUDE_GAIN));
    EXPECT_FALSE(alert(MK_VIII::ALERT_M2A_PULL_UP));
    props()->setDoubleValue("/instrumentation/altimeter/indicated-altitude-ft", 1799);
    run(1);
    EXPECT_TRUE(alert(MK_VIII::ALERT_M2A_ALTITUDE_GAIN));
    props()->setDoubleValue("/instrumentation/altimeter/indicated-altitude-ft", 1800);
    step();
    EXPECT_FALSE(alert(MK_VIII::ALERT_M2A_ALTITUDE_GAIN));

    // In and out within 3 s: the alerts clear without an altitude gain.
    m2.closure_rate_filter.output.set(6000);
    props()->setDoubleValue("/instrumentation/altimeter/indicated-altitude-ft", 1500);
    step();
    ASSERT_TRUE(alert(MK_VIII::ALERT_M2A_PREFACE));
    run(2);
    m2.closure_rate_filter.output.set(-100);
    step();
    EXPECT_FALSE(alert(MK_VIII::ALERT_M2A_PREFACE | MK_VIII::ALERT_M2A_PULL_UP | MK_VIII::ALERT_M2A_ALTITUDE_GAIN));
}

TEST_F(ModesTest, TheAltitudeGainEndsAfterFortyFiveSeconds)
{
    props()->setDoubleValue("/instrumentation/airspeed-indicator/indicated-speed-kt", 250);
    MK_VIII::Mode2Handler& m2 = unit->mode2_handler;
    fly(1500, 0);
    run(2);
    m2.closure_rate_filter.output.set(6000);
    m2.closure_rate_filter.last_update = t() + 1e9;
    run(4);
    m2.closure_rate_filter.output.set(100);  // out of the envelope, still closing
    step();
    ASSERT_TRUE(alert(MK_VIII::ALERT_M2A_ALTITUDE_GAIN | MK_VIII::ALERT_M2A_ALTITUDE_GAIN_TERRAIN));
    const double lasted = until([&] { return !alert(MK_VIII::ALERT_M2A_ALTITUDE_GAIN); }, 50);
    EXPECT_NEAR(lasted, 45, 2 * kFrame);
}

TEST_F(ModesTest, ModeTwoBRulesApplyInTheMinuteAfterLeavingTheGround)
{
    MK_VIII::Mode2Handler& m2 = unit->mode2_handler;
    fly(500, 0);
    run(2);
    m2.closure_rate_filter.output.set(4000);  // 0.7895 x 4000 - 1579 = 1579 ft
    m2.closure_rate_filter.last_update = t() + 1e9;
    step();
    EXPECT_TRUE(alert(MK_VIII::ALERT_M2A_PREFACE));
    EXPECT_FALSE(alert(MK_VIII::ALERT_M2B_PREFACE));
    unit->alert_handler.boot();
    m2.start_takeoff_window();
    step();
    EXPECT_TRUE(alert(MK_VIII::ALERT_M2B_PREFACE));
    EXPECT_FALSE(alert(MK_VIII::ALERT_M2A_PREFACE));
}

} // namespace
