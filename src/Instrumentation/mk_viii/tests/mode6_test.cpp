// Mode 6 of the ground proximity computer on the driven clock: the altitude callouts and when
// they are passed over, minimums and the decision height, retard, the re-arming climb, the
// field callout without an airport, and the bank-angle levels (worked from the envelope
// lines by mode6_limits.py beside this file: 30 deg gives 95.71 ft on the lower line, level 2
// above 62.5 deg and level 3 above 83.33 deg over 210 ft).
#include "src/Instrumentation/mk_viii/tests/alert_modes_fixture.hpp"

#include <optional>

namespace {

using namespace mkviiitest;
using M = MK_VIII;

class Mode6Test : public AlertModesTest
{
protected:
    void withOption(int option, std::optional<double> decisionHeight = std::nullopt)
    {
        make({{4, option}});
        gear(true);
        flaps(true);
        airspeed(140);
        // The decision-height discretes follow the radio altitude and decision height.
        unit->io_handler.discrete_feeders[IO::DI_DECISION_HEIGHT] = true;
        if (decisionHeight)
            input(IO::AI_DECISION_HEIGHT, *decisionHeight);
        props()->setDoubleValue("/controls/engines/engine/throttle", 0);
    }
    /// Descends from `from` to `to` ft in steps of `by` ft per frame, a frame at each.
    void descend(double from, double to, double by)
    {
        for (double h = from; h >= to - 1e-9; h -= by) {
            agl(h);
            step();
        }
    }
    bool issued(int i) const { return unit->mode6_handler.altitude_callouts_issued[i]; }
};

TEST_F(Mode6Test, CalloutsAreSaidInTheirWindowAndMarkedIssuedWhenPassedTooFast)
{
    struct Case {
        int option;
        double before, at;
        const char* word;  // null: nothing said
        int index;         // marked issued either way
    };
    const Case cases[] = {
        {13, 1010, 1000, "altitude-1000", 1},
        {13, 1010, 980, "altitude-1000", 1},
        {13, 1010, 979, nullptr, 1},
        {13, 1010, 960, nullptr, 1},
        {9, 600, 470, nullptr, 2},  // 470 < 500 - 20
        {9, 600, 480, "altitude-500", 2},
        {13, 160, 89, nullptr, 6},  // at or below 150 ft the window is 10 ft
        {13, 160, 90, "altitude-100", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.option) + ": " + std::to_string(c.before) + " to " + std::to_string(c.at));
        if (unit)
            unit->unbind();
        unit.reset();
        withOption(c.option);
        agl(1010);  // above 1000 ft outside takeoff: every callout available
        step();
        agl(c.before);
        step();
        words.clear();
        agl(c.at);
        step();
        run(0.2);
        EXPECT_TRUE(issued(c.index));
        EXPECT_EQ(said(), c.word ? std::vector<std::string>{c.word} : std::vector<std::string>{});
    }
}

TEST_F(Mode6Test, AtTheDecisionHeightMinimumsReplaceTheCalloutAndStopAPlayingOne)
{
    withOption(4, 200);
    agl(1010);
    step();
    descend(400, 150, 2);
    run(0.5);
    // 200 is close to the decision height: never said; minimums at the discrete.
    EXPECT_EQ(said(), (std::vector<std::string>{"minimums", "minimums"}));
    const auto at = [this](const std::string& w) {
        for (const auto& [time, word] : words)
            if (word == w)
                return time;
        return -1.0;
    };
    EXPECT_TRUE(unit->mode6_handler.minimums_issued);
    EXPECT_GT(at("minimums"), 0);

    // A callout still sounding when the decision height is reached is cut short.
    if (unit)
        unit->unbind();
    unit.reset();
    withOption(13, 280);
    agl(1010);
    step();
    agl(290);
    step();
    words.clear();
    unit->voice_player.play(unit->voice_player.voices.altitude_callouts[4]);  // still saying 300
    agl(280);
    unit->io_handler.refresh_inputs();
    unit->mode6_handler.update();
    EXPECT_NE(unit->voice_player.voice, unit->voice_player.voices.altitude_callouts[4]);
    EXPECT_TRUE(alert(M::ALERT_M6_MINIMUMS));
    unit->alert_handler.update();
    EXPECT_EQ(unit->voice_player.voice, unit->voice_player.voices.minimums_minimums);
}

TEST_F(Mode6Test, MinimumsAndRetardNeedAValidRadioAltitude)
{
    withOption(1000, 200);
    unit->io_handler.discrete_feeders[IO::DI_DECISION_HEIGHT] = false;
    agl(1010);
    step();
    ncd(IO::AI_RADIO_ALTITUDE);
    unit->io_handler.arinc_inputs[IO::AI_RADIO_ALTITUDE].value = 10;
    discrete(IO::DI_DECISION_HEIGHT, true);
    props()->setDoubleValue("/controls/engines/engine/throttle", 1);
    run(1);
    EXPECT_FALSE(alert(M::ALERT_M6_MINIMUMS | M::ALERT_M6_RETARD));
    EXPECT_TRUE(words.empty());
}

TEST_F(Mode6Test, RetardRepeatsWhileTheThrottleIsOpenThenNotUntilTheNextReset)
{
    withOption(1000);
    agl(1010);
    step();
    descend(40, 26, 1);
    props()->setDoubleValue("/controls/engines/engine/throttle", 0.5);
    words.clear();
    descend(25, 20, 1);
    run(0.5);
    EXPECT_TRUE(alert(M::ALERT_M6_RETARD));
    EXPECT_GE(said().size(), 10u);  // said again at every raise
    for (const std::string& w : said())
        EXPECT_EQ(w, "retard");
    props()->setDoubleValue("/controls/engines/engine/throttle", 0.05);
    step();
    EXPECT_FALSE(alert(M::ALERT_M6_RETARD));
    EXPECT_TRUE(unit->mode6_handler.retard_issued);
    props()->setDoubleValue("/controls/engines/engine/throttle", 0.5);
    words.clear();
    run(0.5);
    EXPECT_TRUE(words.empty());

    // A climb above 1000 ft re-arms everything for the next approach.
    agl(1001);
    step();
    EXPECT_FALSE(unit->mode6_handler.retard_issued);
    EXPECT_FALSE(unit->mode6_handler.minimums_issued);
    for (int i = 0; i < MK_VIII::VoicePlayer::N_ALTITUDE_CALLOUTS; ++i)
        EXPECT_FALSE(issued(i)) << i;
    words.clear();
    descend(1000, 990, 5);
    run(0.2);
    EXPECT_EQ(said(), std::vector<std::string>{"altitude-1000"});
}

TEST_F(Mode6Test, TheFieldCalloutWithoutAnAirportStaysSilent)
{
    withOption(101);
    unit->mode6_handler.above_field_issued = true;
    input(IO::AI_GPS_ALTITUDE, 520);
    agl(520);
    run(4);  // the first search comes 3 s after the first update
    EXPECT_FALSE(unit->mode6_handler.airport_ncd);
    EXPECT_FALSE(unit->mode6_handler.has_airport);
    EXPECT_FALSE(unit->mode6_handler.above_field_issued);
    descend(600, 400, 5);
    run(0.5);
    EXPECT_TRUE(words.empty());
}

TEST_F(Mode6Test, BankAngleLevelsByHeightAndRollAndTheirVoices)
{
    struct Case {
        std::optional<double> ft;
        double roll;
        bool autopilot;
        unsigned int expected;
    };
    const unsigned int high1 = M::ALERT_M6_BANK_ANGLE_HIGH_1, high2 = high1 | M::ALERT_M6_BANK_ANGLE_HIGH_2,
                       high3 = high2 | M::ALERT_M6_BANK_ANGLE_HIGH_3;
    const unsigned int all = high3 | M::ALERT_M6_BANK_ANGLE_LOW_1 | M::ALERT_M6_BANK_ANGLE_LOW_2 |
                             M::ALERT_M6_BANK_ANGLE_LOW_3;
    const Case cases[] = {
        {100, 30, false, 0},  // the line gives 95.71 ft
        {90, 30, false, M::ALERT_M6_BANK_ANGLE_LOW_1},
        {90, -30, false, M::ALERT_M6_BANK_ANGLE_LOW_1},
        {300, 50, false, 0},
        {300, 51, false, high1},
        {300, 62.5, false, high1},
        {300, 62.6, false, high2},
        {300, 83.3, false, high2},
        {300, 83.4, false, high3},
        {std::nullopt, 51, false, high1},  // no radio altitude: the high set
        {200, 34, true, M::ALERT_M6_BANK_ANGLE_LOW_1},  // autopilot: 33 deg above 156 ft
        {200, 34, false, 0},
    };
    make({}, false, true);
    gear(true);  // no mode 4 alert ahead of the bank angle
    flaps(true);
    for (const Case& c : cases) {
        SCOPED_TRACE((c.ft ? std::to_string(*c.ft) : std::string("no")) + " ft, " + std::to_string(c.roll) + " deg");
        if (c.ft)
            agl(*c.ft);
        else
            ncd(IO::AI_RADIO_ALTITUDE);
        discrete(IO::DI_AUTOPILOT_ENGAGED, c.autopilot);
        input(IO::AI_ROLL_ANGLE, c.roll);
        step();
        EXPECT_EQ(unit->alert_handler.alerts & all, c.expected);
        input(IO::AI_ROLL_ANGLE, 0);
        step();
    }

    // Level 1 speaks once; level 3 loops with 3 s after each pair; no roll clears them all.
    agl(300);
    words.clear();
    input(IO::AI_ROLL_ANGLE, 55);
    run(5);
    EXPECT_EQ(said(), (std::vector<std::string>{"bank-angle", "bank-angle"}));
    input(IO::AI_ROLL_ANGLE, 85);
    words.clear();
    run(8);
    ASSERT_GE(words.size(), 4u);
    EXPECT_NEAR(words[1].first - words[0].first, 0.75, 2 * kFrame);  // the high set pauses between words
    EXPECT_NEAR(words[2].first - words[1].first, 3.0, 2 * kFrame);
    ncd(IO::AI_ROLL_ANGLE);
    step();
    EXPECT_EQ(unit->alert_handler.alerts & all, 0u);
}

} // namespace

namespace {

// Smart 500 (option 0): on the beam the 500 callout is left out, 3 dots off it is made.
TEST_F(Mode6Test, SmartFiveHundredIsSaidOnlyOffTheBeam)
{
    for (const double dots : {1.5, 3.0}) {
        SCOPED_TRACE(dots);
        if (unit)
            unit->unbind();
        unit.reset();
        withOption(0);
        glideslope(dots);
        agl(1010);
        step();
        agl(600);
        step();
        words.clear();
        agl(495);
        step();
        run(0.2);
        EXPECT_EQ(said(), dots > 2 ? std::vector<std::string>{"altitude-500"} : std::vector<std::string>{});
    }
}

// With the configuration in error the mode does nothing, its boot included.
TEST_F(Mode6Test, AConfigurationErrorKeepsTheModeSilent)
{
    make({{4, 16}}, false, true);  // no callouts option 16
    ASSERT_FALSE(unit->conf_ok());
    input(IO::AI_ROLL_ANGLE, 80);
    agl(1010);
    step();
    agl(990);
    run(1);
    EXPECT_EQ(unit->alert_handler.alerts, 0u);
    EXPECT_FALSE(unit->mode6_handler.last_radio_altitude.valid());  // no boot action, no update
}

} // namespace
