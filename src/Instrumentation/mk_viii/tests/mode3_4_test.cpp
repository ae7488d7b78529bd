// Modes 3 and 4 of the ground proximity computer, aircraft type 0, on the driven clock. The
// limits were worked from the envelope formulas by mode3_4_limits.py beside this file
// (python3 mode3_4_limits.py): an allowed loss of 51.4 ft at 500 ft and 84 ft at 800 ft,
// clearances of 500, 635.4 and 170 ft, and the biases of each case.
#include "src/Instrumentation/mk_viii/tests/alert_modes_fixture.hpp"

namespace {

using namespace mkviiitest;
using M = MK_VIII;

class Mode3Test : public AlertModesTest
{
protected:
    void SetUp() override
    {
        AlertModesTest::SetUp();
        make();
        phase(false, true);  // after takeoff
        agl(500);
        baro(1000, -500);
        step();  // the descent arms with 1000 ft as its reference
        ASSERT_TRUE(unit->mode3_handler.armed);
    }
    void override(bool on)
    {
        unit->io_handler.conf.momentary_flap_override_enabled = on;
        unit->io_handler.discrete_outputs[IO::DO_FLAP_OVERRIDE] = on;
    }
};

TEST_F(Mode3Test, TheLossRaisesDontSinkWithItsBiasAndRepeatsAsItDeepens)
{
    baro(949, -500);  // 51 ft lost: inside 51.4 ft
    step();
    EXPECT_FALSE(alert(M::ALERT_M3_DONT_SINK));
    baro(940, -500);  // 60 ft: 60 < 51.4 + 100 at bias 0.2
    step();
    EXPECT_TRUE(alert(M::ALERT_M3_DONT_SINK));
    EXPECT_NEAR(unit->mode3_handler.bias, 0.2, 1e-9);
    run(1);
    EXPECT_EQ(said(), (std::vector<std::string>{"dont-sink", "dont-sink"}));
    baro(840, -500);  // 160 ft: beyond 151.4, within 251.4
    step();
    EXPECT_NEAR(unit->mode3_handler.bias, 0.4, 1e-9);
    run(1);
    EXPECT_EQ(said().size(), 4u);
}

TEST_F(Mode3Test, TheAllowanceStepsAboveSevenHundredFeet)
{
    agl(800);
    baro(917, -500);  // 83 ft of the 84 allowed
    step();
    EXPECT_FALSE(alert(M::ALERT_M3_DONT_SINK));
    baro(915, -500);
    step();
    EXPECT_TRUE(alert(M::ALERT_M3_DONT_SINK));
}

TEST_F(Mode3Test, AboveTheBandTheModeDisarmsAndTheOverrideLowersIt)
{
    agl(930);
    step();
    EXPECT_FALSE(unit->mode3_handler.armed);
    step();  // re-arms at once while descending
    agl(900);
    step();
    EXPECT_TRUE(unit->mode3_handler.armed);
    override(true);
    agl(816);
    step();
    EXPECT_FALSE(unit->mode3_handler.armed);
}

TEST_F(Mode3Test, AClimbDisarmsAndTheNextDescentTakesANewReference)
{
    baro(1100, 500);
    step();
    EXPECT_FALSE(unit->mode3_handler.armed);
    baro(1100, -500);
    step();
    EXPECT_TRUE(unit->mode3_handler.armed);
    EXPECT_EQ(unit->mode3_handler.reference, 1100);
    baro(1040, -500);  // 60 ft below the new reference, 40 ft above the old
    step();
    EXPECT_TRUE(alert(M::ALERT_M3_DONT_SINK));
}

TEST_F(Mode3Test, OnceRaisedTheAlertLastsWhileTheDescentDoes)
{
    baro(940, -500);
    step();
    ASSERT_TRUE(alert(M::ALERT_M3_DONT_SINK));
    agl(40);  // below the band; the loss limit no longer applies
    baro(939, -100);
    step();
    EXPECT_TRUE(alert(M::ALERT_M3_DONT_SINK));
    baro(939, 0);  // the descent stops
    step();
    EXPECT_FALSE(alert(M::ALERT_M3_DONT_SINK));
}

TEST_F(Mode3Test, NothingOutsideTheTakeoffPhaseOrInLandingConfiguration)
{
    phase(false, false);
    baro(900, -500);
    step();
    EXPECT_FALSE(alert(M::ALERT_M3_DONT_SINK));
    phase(false, true);
    gear(true);
    flaps(true);
    step();
    EXPECT_FALSE(alert(M::ALERT_M3_DONT_SINK));
    flaps(false);
    step();
    EXPECT_TRUE(alert(M::ALERT_M3_DONT_SINK));
    ncd(IO::AI_UNCORRECTED_BAROMETRIC_ALTITUDE);
    step();
    EXPECT_FALSE(alert(M::ALERT_M3_DONT_SINK));
    EXPECT_FALSE(unit->mode3_handler.armed);
}

class Mode4Test : public AlertModesTest
{
protected:
    void SetUp() override
    {
        AlertModesTest::SetUp();
        make();
    }
};

TEST_F(Mode4Test, TheEnvelopesByGearFlapsAirspeedAndHeight)
{
    struct Case {
        bool gear, flaps;
        double kt, ft;
        unsigned int expected;
    };
    const Case cases[] = {
        {false, false, 150, 400, M::ALERT_M4_TOO_LOW_GEAR},     // envelope up: 150 < 178, 400 < 500
        {false, false, 150, 500, 0},                            // strict
        {false, false, 190, 600, M::ALERT_M4AB_TOO_LOW_TERRAIN}, // 635.4 ft at 190 kt
        {false, false, 190, 636, 0},
        {false, false, 210, 749, M::ALERT_M4AB_TOO_LOW_TERRAIN}, // 750 ft from 200 kt
        {true, false, 140, 160, M::ALERT_M4_TOO_LOW_FLAPS},     // envelope down: 160 < 170
        {true, true, 140, 160, 0},                              // landing configuration
        {false, true, 140, 160, M::ALERT_M4_TOO_LOW_GEAR},      // flaps down: envelope down, gear up
        {false, false, 150, 30, 0},                             // exactly 30 ft
    };
    const unsigned int all =
        M::ALERT_M4_TOO_LOW_GEAR | M::ALERT_M4_TOO_LOW_FLAPS | M::ALERT_M4AB_TOO_LOW_TERRAIN | M::ALERT_M4C_TOO_LOW_TERRAIN;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kt) + " kt, " + std::to_string(c.ft) + " ft, gear " + std::to_string(c.gear) +
                     ", flaps " + std::to_string(c.flaps));
        gear(c.gear);
        flaps(c.flaps);
        airspeed(c.kt);
        agl(c.ft);
        step();
        EXPECT_EQ(unit->alert_handler.alerts & all, c.expected);
        agl(3000);
        step();
    }
}

TEST_F(Mode4Test, TheBiasOfTheFirstRaiseAndTheRepeatsAndThirtyFeetClears)
{
    agl(350);  // 350 < 400 at 0.2, not < 300 at 0.4
    step();
    EXPECT_TRUE(alert(M::ALERT_M4_TOO_LOW_GEAR));
    EXPECT_NEAR(unit->mode4_handler.ab_bias, 0.4, 1e-9);
    run(0.5);
    EXPECT_EQ(said(), std::vector<std::string>{"too-low-gear"});
    agl(290);  // below 300: 0.6
    step();
    EXPECT_NEAR(unit->mode4_handler.ab_bias, 0.6, 1e-9);
    run(0.5);
    EXPECT_EQ(said().size(), 2u);
    agl(30);
    step();
    EXPECT_FALSE(alert(M::ALERT_M4_TOO_LOW_GEAR));
    EXPECT_EQ(unit->mode4_handler.ab_bias, 0);
}

TEST_F(Mode4Test, AudioMenuTwoSpeaksTheGearAlertAsTooLowFlaps)
{
    unit->unbind();
    unit.reset();
    make({{5, 2}});
    agl(400);
    step();
    run(0.5);
    EXPECT_TRUE(alert(M::ALERT_M4_TOO_LOW_GEAR));
    EXPECT_EQ(said(), std::vector<std::string>{"too-low-flaps"});
}

TEST_F(Mode4Test, ModeFourCNeedsBothClearancesAndAValidTerrainClearanceAndAirspeed)
{
    phase(false, true);
    airspeed(250);  // envelope up: 750 ft
    unit->io_handler.terrain_clearance_filter.value = 700;
    agl(720);  // below 750 but above the terrain clearance
    step();
    EXPECT_FALSE(alert(M::ALERT_M4C_TOO_LOW_TERRAIN));
    agl(600);
    step();
    EXPECT_TRUE(alert(M::ALERT_M4C_TOO_LOW_TERRAIN));
    EXPECT_NEAR(unit->mode4_handler.c_bias, 0.2, 1e-9);  // 600 < 560 fails at 0.2
    EXPECT_FALSE(alert(M::ALERT_M4_TOO_LOW_GEAR));       // 4A works outside takeoff only

    // Without a terrain clearance nothing is raised.
    unit->io_handler.data.terrain_clearance.unset();
    unit->mode4_handler.update();
    EXPECT_FALSE(alert(M::ALERT_M4C_TOO_LOW_TERRAIN));

    // Without a computed airspeed no envelope drives the alert, and the input fault tells.
    ncd(IO::AI_COMPUTED_AIRSPEED);
    unit->io_handler.arinc_inputs[IO::AI_COMPUTED_AIRSPEED].value = 0;  // would give 500 ft
    agl(450);
    step();
    EXPECT_FALSE(alert(M::ALERT_M4C_TOO_LOW_TERRAIN));
    EXPECT_TRUE(unit->fault_handler.has_fault(MK_VIII::FaultHandler::FAULT_MODES14_INPUTS_INVALID));
    phase(false, false);
    step();
    EXPECT_FALSE(alert(M::ALERT_M4_TOO_LOW_GEAR));
}

} // namespace
