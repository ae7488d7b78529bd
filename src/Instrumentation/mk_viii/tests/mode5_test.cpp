// Mode 5 of the ground proximity computer on the driven clock: the hard and soft envelopes by
// table, the 0.8 s delays, the voices, the enable conditions and the soft alert's repeats.
// The envelope results were worked from the formulas by mode5_limits.py beside this file
// (python3 mode5_limits.py; the hard envelope at 100 ft and 2.5 dots needs more than
// 293 - 71.43 x 2.5 = 114.4 ft).
#include "src/Instrumentation/mk_viii/tests/alert_modes_fixture.hpp"

#include <cmath>
#include <optional>

namespace {

using namespace mkviiitest;
using M = MK_VIII;

class Mode5Test : public AlertModesTest
{
protected:
    void SetUp() override
    {
        AlertModesTest::SetUp();
        make();
        gear(true);
        flaps(true);
        airspeed(140);
    }
    /// The altitude and deviation held for a second after a second away from the beam.
    void hold(double ft, double dots, std::optional<double> fpm)
    {
        glideslope(0);
        agl(2000);
        run(1);
        agl(ft);
        glideslope(dots);
        if (fpm)
            baro(ft, *fpm);
        else {
            ncd(IO::AI_BAROMETRIC_ALTITUDE_RATE);
            ncd(IO::AI_UNCORRECTED_BAROMETRIC_ALTITUDE);
        }
        run(1);
    }
};

TEST_F(Mode5Test, TheEnvelopesByHeightDeviationAndRate)
{
    struct Case {
        double ft, dots;
        std::optional<double> fpm;
        bool hard, soft;
    };
    const Case cases[] = {
        {200, 2.5, -700, true, true},
        {100, 2.5, -700, false, true},  // needs more than 114.4 ft
        {115, 2.5, -700, true, true},
        {200, 2.0, -700, false, true},  // exactly 2 dots: no hard alert
        {400, 2.0, -700, false, true},  // upper limit 1000 ft
        {600, 2.0, 0, false, false},    // climbing: soft only below 500 ft
        {450, 2.0, 0, false, true},
        {600, 2.0, std::nullopt, false, true},  // no rate: 1000 ft
        {30, 3.0, -700, false, false},  // exactly 30 ft
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ft) + " ft, " + std::to_string(c.dots) + " dots");
        hold(c.ft, c.dots, c.fpm);
        EXPECT_EQ(alert(M::ALERT_M5_HARD), c.hard);
        EXPECT_EQ(alert(M::ALERT_M5_SOFT), c.soft);
    }
}

TEST_F(Mode5Test, TheHardAlertComesAfterEightTenthsAndLoopsGlideslopeTwiceWithThreeSecondsOfSilence)
{
    baro(200, -700);
    agl(200);
    glideslope(2.5);
    words.clear();
    const double start = t();
    while (!alert(M::ALERT_M5_HARD) && t() - start < 2)
        step();
    EXPECT_NEAR(t() - start, 0.8 + kFrame, kFrame + 1e-9);
    run(8);
    ASSERT_GE(words.size(), 4u);
    EXPECT_EQ(words[0].second, "glideslope");
    EXPECT_EQ(words[1].second, "glideslope");
    EXPECT_EQ(words[2].second, "glideslope");
    EXPECT_NEAR(words[2].first - words[1].first, 3.0, 3 * kFrame);
    EXPECT_LE(words[1].first - words[0].first, 2 * kFrame);
}

TEST_F(Mode5Test, ModeFiveIsOffWithTheGearUpOrOffTheLocalizerAboveFiveHundredFeet)
{
    gear(false);
    hold(200, 2.5, -700);
    EXPECT_FALSE(alert(M::ALERT_M5_HARD | M::ALERT_M5_SOFT));
    gear(true);

    localizer(3);  // the localizer is used (category 9 = 3)
    hold(600, 2.0, -700);
    EXPECT_FALSE(alert(M::ALERT_M5_SOFT));
    localizer(3);
    hold(400, 2.0, -700);
    EXPECT_TRUE(alert(M::ALERT_M5_SOFT));

    discrete(IO::DI_GLIDESLOPE_INHIBIT, true);
    run(0.1);
    EXPECT_FALSE(alert(M::ALERT_M5_SOFT));
    discrete(IO::DI_GLIDESLOPE_INHIBIT, false);
    ncd(IO::AI_GLIDESLOPE_DEVIATION);
    run(1);
    EXPECT_FALSE(alert(M::ALERT_M5_SOFT));
}

TEST_F(Mode5Test, TheSoftAlertRepeatsAsTheDeviationGrowsAndASecondEpisodeStartsAgain)
{
    hold(400, 1.5, -700);  // is_soft(0.2) fails at 1.5 dots
    ASSERT_TRUE(alert(M::ALERT_M5_SOFT));
    EXPECT_NEAR(unit->mode5_handler.soft_bias, 0.2, 1e-9);
    EXPECT_EQ(said(), std::vector<std::string>{"glideslope"});
    glideslope(1.6);  // 1.6 > 1.3 x 0.2 + 1.3
    run(0.5);
    EXPECT_NEAR(unit->mode5_handler.soft_bias, 0.4, 1e-9);
    EXPECT_EQ(said().size(), 2u);

    // Back on the beam, then below it again: 0.8 s, and the bias from 0.2 again.
    glideslope(0);
    run(1);
    EXPECT_FALSE(alert(M::ALERT_M5_SOFT));
    glideslope(1.5);
    const double start = t();
    while (!alert(M::ALERT_M5_SOFT) && t() - start < 2)
        step();
    EXPECT_NEAR(t() - start, 0.8 + kFrame, kFrame + 1e-9);
    EXPECT_NEAR(unit->mode5_handler.soft_bias, 0.2, 1e-9);
}

} // namespace
