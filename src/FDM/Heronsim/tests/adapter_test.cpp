// The legacy flight model as the flight shell runs it: a global state, a level runway in the
// scenery stand-in, the frames driven by the test. Placement through the initial-conditions
// solver, refused inputs, the engine and fuel, and a take-off from a runway with the
// elevation of CYVR 08R followed by a glide at idle.
#include "src/FDM/Heronsim/heronsim.hpp"
#include "src/FDM/Heronsim/larc_core.hpp"

#include "src/Aircraft/controls.hpp"
#include "src/FDM/fdm_shell.hpp"
#include "src/FDM/tests/fdm_test_support.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/misc/tests/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>

namespace {

constexpr double kDt = 1.0 / 120;
// The C172's cg above the runway where its gear carries it at rest, about level.
constexpr double kGroundHeight = 4.044253;
// Vancouver's runway 08R as the airport data give it: its threshold (the beginning of the
// 212 m displaced threshold), elevation (9 ft) and true heading.
constexpr double kLatDeg = 49.1901, kLonDeg = -123.2080, kElevM = 2.74, kHeadingDeg = 100.5;
const char* const kScene = "material asphalt friction 1 rolling 0.02 bumpiness 0\n"
                           "tile 49.1901 -123.2080 2.74\n"
                           "use asphalt\n"
                           "plane 8000\n";

class HeronsimTest : public fdmtest::FdmTest
{
protected:
    void SetUp() override
    {
        FdmTest::SetUp();
        loadScene(kScene);
        avSetString("/sim/aero", "c172");
        avSetDouble("/sim/presets/latitude-deg", kLatDeg);
        avSetDouble("/sim/presets/longitude-deg", kLonDeg);
        avSetDouble("/sim/presets/heading-deg", kHeadingDeg);
        avSetBool("/sim/presets/onground", true);
        avSetString("/sim/presets/speed-set", "knots");
        avSetDouble("/consumables/fuel/tank[0]/level-gal_us", 20);
        avSetDouble("/consumables/fuel/tank[1]/level-gal_us", 20);
    }
    void TearDown() override
    {
        if (model && model->is_bound())
            model->unbind();
        model.reset();
        FdmTest::TearDown();
    }

    void start()
    {
        model = std::make_unique<AVHeronsim>(kDt);
        model->init();
        model->bind();
    }

    void frames(int n)
    {
        for (int i = 0; i < n; ++i) {
            model->update(kDt);
            ASSERT_TRUE(finiteState()) << "frame " << i;
        }
    }

    bool finiteState() const
    {
        for (const char* p : {"/position/altitude-ft", "/position/latitude-deg", "/position/longitude-deg",
                              "/orientation/pitch-deg", "/orientation/roll-deg", "/orientation/heading-deg",
                              "/velocities/airspeed-kt", "/velocities/vertical-speed-fps", "/accelerations/nlf",
                              "/engines/engine/rpm", "/engines/engine/egt-degf", "/engines/engine/fuel-flow-gph"})
            if (!std::isfinite(avGetDouble(p)))
                return false;
        return std::isfinite(model->get_V_true_kts());
    }

    double aboveRunwayFt() const { return model->get_Altitude() - model->get_Runway_altitude(); }

    std::unique_ptr<AVHeronsim> model;
};

TEST_F(HeronsimTest, TheShellFliesItAndItsNanLatchStaysOpen)
{
    std::string kind;
    AVFlightModelArgs args;
    ASSERT_TRUE(avParseFlightModel("heronsim", kDt, kind, args));
    EXPECT_EQ(kind, "heronsim");
    avSetString("/sim/flight-model", "heronsim");
    avSetInt("/sim/model-hz", 120);
    KSSharedPtr<FDMShell> shell = new FDMShell;
    shell->bind();
    shell->init();
    shell->postinit();
    avSetBool("/sim/position-finalized", true);
    shell->update(kDt);
    shell->update(kDt);
    auto* heronsim = dynamic_cast<AVHeronsim*>(shell->getInterface());
    ASSERT_NE(heronsim, nullptr);
    ASSERT_TRUE(heronsim->is_inited());
    // Inputs that are not numbers: a wind, the controls, the speed-up.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    avSetDouble("/environment/wind-from-north-fps", nan);
    avSetDouble("/controls/flight/elevator", nan);
    avSetDouble("/sim/speed-up", nan);
    for (int i = 0; i < 120; ++i)
        shell->update(kDt);
    EXPECT_FALSE(avGetBool("/sim/fdm-nan-failure"));
    EXPECT_TRUE(std::isfinite(heronsim->get_Altitude()));
    EXPECT_GT(heronsim->get_Altitude() - heronsim->get_Runway_altitude(), 2.8);
    shell->unbind();
    shell->shutdown();
}

TEST_F(HeronsimTest, OnTheRunwayItRestsOnItsGear)
{
    start();
    EXPECT_NEAR(model->get_Runway_altitude(), kElevM / 0.3048, 0.05);
    EXPECT_NEAR(aboveRunwayFt(), kGroundHeight, 1e-3);
    EXPECT_NEAR(model->get_Theta() * 57.29577951308232, 0.02, 0.05);
    // Placed where its springs carry it, the C172 stays there.
    frames(120);
    EXPECT_NEAR(aboveRunwayFt(), kGroundHeight, 0.02);
    frames(120 * 5);
    const double settled = aboveRunwayFt();
    frames(120 * 5);
    EXPECT_NEAR(aboveRunwayFt(), settled, 0.01);
    EXPECT_LT(model->get_V_ground_speed(), 0.2);
    EXPECT_NEAR(model->mass(), 71.4862931, 1e-9); // the model's own, after the placement
}

TEST_F(HeronsimTest, FarBelowTheGroundItIsPutBackOnTheRunway)
{
    start();
    frames(10);
    // Directly through the solver: clamped to the runway.
    model->set_Altitude(-9500);
    EXPECT_NEAR(aboveRunwayFt(), kGroundHeight, 1e-6);
    frames(1);
    EXPECT_NEAR(aboveRunwayFt(), kGroundHeight, 0.01);
    // Placed there by a height above ground, which has no clamp: the frame's guard.
    model->set_AltitudeAGL(-9600);
    ASSERT_LT(model->get_Altitude(), -9000);
    model->update(kDt);
    EXPECT_NEAR(aboveRunwayFt(), kGroundHeight, 1e-6);
    EXPECT_TRUE(finiteState());
}

TEST_F(HeronsimTest, CalibratedAirspeedAloftGivesTheTrueAirspeedOfTheStandardAtmosphere)
{
    avSetBool("/sim/presets/onground", false);
    avSetDouble("/sim/presets/altitude-ft", 10000);
    avSetDouble("/sim/presets/airspeed-kt", 100);
    start();
    // EAS / sqrt(sigma), sigma = 0.7385 at 10000 ft.
    EXPECT_NEAR(model->get_V_true_kts(), 100 / std::sqrt(0.7385), 0.5);
    EXPECT_NEAR(model->get_V_calibrated_kts(), 100, 0.5);
    EXPECT_NEAR(model->get_Altitude(), 10000, 0.5);
    // Setting the altitude again does not drift the calibrated speed.
    for (int i = 0; i < 20; ++i)
        model->set_Altitude(10000);
    EXPECT_NEAR(model->get_V_calibrated_kts(), 100, 0.5);
    EXPECT_NEAR(model->get_V_true_kts(), 100 / std::sqrt(0.7385), 0.5);
}

TEST_F(HeronsimTest, OutsideAtmosphereAndValuesThatAreNotNumbersChangeNothing)
{
    start();
    frames(10);
    const double pressure = avGetDouble("/environment/pressure-inhg", -1);
    const double alt = model->get_Altitude(), lat = model->get_Latitude(), pitch = model->get_Theta();
    avtest::LogCapture log(KS_BULK);
    model->set_Static_pressure(1000);
    model->set_Static_temperature(400);
    model->set_Density(0.001);
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    model->set_Altitude(nan);
    model->set_Latitude(inf);
    model->set_V_calibrated_kts(nan);
    model->set_Euler_Angles(0, nan, 0);
    model->set_Velocities_Local(inf, 0, 0);
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "Heronsim does not support externally supplied atmospheric data"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "not a finite value, ignored"));
    EXPECT_EQ(model->get_Altitude(), alt);
    EXPECT_EQ(model->get_Latitude(), lat);
    EXPECT_EQ(model->get_Theta(), pitch);
    EXPECT_EQ(avGetDouble("/environment/pressure-inhg", -1), pressure);
    // A speed-up of zero and controls that are not numbers neither divide by zero nor reach the core.
    avSetDouble("/sim/speed-up", 0);
    avSetDouble("/controls/flight/aileron", nan);
    frames(10);
    EXPECT_TRUE(std::isfinite(model->core().controls_.Lat_control));
}

TEST_F(HeronsimTest, TheEngineStartsAndBurnsHalfItsFlowFromEachTank)
{
    start();
    AVControls& controls = avControls();
    controls.setMagnetos(0, 3);
    controls.setMixture(0, 1.0);
    controls.setThrottle(0, 0.3);
    controls.setBrakeLeft(1.0);
    controls.setBrakeRight(1.0);
    controls.setStarter(0, true);
    int cranked = 0;
    while (avGetDouble("/engines/engine/running") == 0 && cranked < 600) {
        frames(1);
        ++cranked;
    }
    controls.setStarter(0, false);
    ASSERT_EQ(avGetDouble("/engines/engine/running"), 1);
    EXPECT_GE(cranked, 121);
    frames(120 * 20);
    EXPECT_GT(avGetDouble("/engines/engine/rpm"), 700);
    EXPECT_GT(avGetDouble("/engines/engine/egt-degf"), 300);

    // A minute of steady running: each tank gives half the flow.
    const double t0 = avGetDouble("/consumables/fuel/tank[0]/level-gal_us");
    const double t1 = avGetDouble("/consumables/fuel/tank[1]/level-gal_us");
    double burnt = 0;
    for (int i = 0; i < 120 * 60; ++i) {
        frames(1);
        burnt += avGetDouble("/engines/engine/fuel-flow-gph") / 3600 * kDt;
    }
    ASSERT_GT(burnt, 0.01);
    EXPECT_NEAR(t0 - avGetDouble("/consumables/fuel/tank[0]/level-gal_us"), burnt / 2, 0.001 * burnt / 2);
    EXPECT_NEAR(t1 - avGetDouble("/consumables/fuel/tank[1]/level-gal_us"), burnt / 2, 0.001 * burnt / 2);

    // An almost empty tank runs dry and stays at zero; the other gives the rest.
    avSetDouble("/consumables/fuel/tank[0]/level-gal_us", 0.001);
    const double other = avGetDouble("/consumables/fuel/tank[1]/level-gal_us");
    burnt = 0;
    for (int i = 0; i < 120 * 30; ++i) {
        frames(1);
        burnt += avGetDouble("/engines/engine/fuel-flow-gph") / 3600 * kDt;
    }
    EXPECT_EQ(avGetDouble("/consumables/fuel/tank[0]/level-gal_us"), 0);
    EXPECT_NEAR(other - avGetDouble("/consumables/fuel/tank[1]/level-gal_us"), burnt - 0.001, 0.001 * burnt);
    EXPECT_EQ(avGetDouble("/engines/engine/running"), 1);
}

TEST_F(HeronsimTest, ItTakesOffAtFullThrottleClimbsAndDescendsAtIdle)
{
    start();
    AVControls& controls = avControls();
    controls.setMagnetos(0, 3);
    controls.setMixture(0, 1.0);
    controls.setThrottle(0, 1.0);
    controls.setElevator(-0.2);
    const double startLat = model->get_Latitude(), startLon = model->get_Longitude();
    double liftoffS = -1, rollFt = 0, at60 = 0, at180 = 0;
    const int fourMinutes = 120 * 240;
    for (int i = 1; i <= fourMinutes; ++i) {
        frames(1);
        if (liftoffS < 0 && aboveRunwayFt() > kGroundHeight + 5) {
            liftoffS = i * kDt;
            rollFt = std::hypot((model->get_Latitude() - startLat) * 20.9e6,
                                (model->get_Longitude() - startLon) * 20.9e6 * std::cos(startLat));
            std::cout << "lift-off after " << liftoffS << " s and " << rollFt << " ft at "
                      << model->get_V_calibrated_kts() << " kt\n";
        }
        if (i == 120 * 60)
            at60 = model->get_Altitude();
        if (i == 120 * 180)
            at180 = model->get_Altitude();
    }
    ASSERT_GT(liftoffS, 0) << "never left the runway";
    EXPECT_GT(rollFt, 200);
    EXPECT_GT(at180, at60 + 300) << "climbing";
    std::cout << "climb " << (at180 - at60) / 2 << " ft/min\n";

    // A minute at idle, then full power again to the end of ten minutes.
    controls.setThrottle(0, 0.0);
    const double top = model->get_Altitude();
    frames(120 * 60);
    EXPECT_LT(model->get_Altitude(), top - 200) << "descending at idle";
    std::cout << "idle descent " << top - model->get_Altitude() << " ft/min\n";
    controls.setThrottle(0, 1.0);
    frames(120 * 300);
    EXPECT_GT(aboveRunwayFt(), 0);
}

// The AVOCET kind flies the aircraft file of /sim/aircraft-dir; a file it cannot load is
// reported and the null model runs, the simulator goes on.
TEST_F(HeronsimTest, TheAvocetKindFliesItsFileOrLeavesTheNullModel)
{
    avSetString("/sim/flight-model", "heronsim");
    avSetString("/sim/aero", "avocet");
    avSetInt("/sim/model-hz", 120);
    keelson::testing::ScratchFolder broken;
    keelson::testing::writeFile(broken / "aircraft.dat", "geometry bw 36\nnosuchgroup x 1\n");
    for (const std::string& dir : {broken.path(), std::string(VANESIM_SOURCE_DATA_DIR "/Aircraft/petrel")}) {
        SCOPED_TRACE(dir);
        avSetString("/sim/aircraft-dir", dir);
        KSSharedPtr<FDMShell> shell = new FDMShell;
        shell->bind();
        shell->init();
        shell->postinit();
        avSetBool("/sim/position-finalized", true);
        for (int i = 0; i < 240; ++i)
            shell->update(kDt);
        auto* heronsim = dynamic_cast<AVHeronsim*>(shell->getInterface());
        if (dir == broken.path()) {
            EXPECT_EQ(heronsim, nullptr);
            ASSERT_NE(shell->getInterface(), nullptr) << "the null model";
        } else {
            ASSERT_NE(heronsim, nullptr);
            EXPECT_NEAR(heronsim->mass(), 2300 * 0.031080997, 1e-6);
            for (const char* wow : {"/gear/gear[0]/wow", "/gear/gear[1]/wow", "/gear/gear[2]/wow"})
                EXPECT_TRUE(avGetBool(wow)) << wow;
            EXPECT_FALSE(avGetBool("/gear/gear[3]/wow")) << "the tail skid is clear";
            EXPECT_TRUE(std::isfinite(heronsim->get_Altitude()));
        }
        shell->unbind();
        shell->shutdown();
    }
}

// The AVOCET kind shows its surfaces and load factor, and what its aircraft type's instruments
// read.
TEST_F(HeronsimTest, TheAvocetKindPublishesSurfacesAndItsTypesEngine)
{
    avSetString("/sim/aero", "avocet");
    avSetString("/sim/aircraft-dir", VANESIM_SOURCE_DATA_DIR "/Aircraft/petrel");
    avSetString("/sim/avocet-type", "avocet-jet");
    start();
    AVControls& controls = avControls();
    controls.setElevator(0.3);
    controls.setAileron(0.2);
    controls.setRudder(-0.1);
    controls.setThrottle(-1, 0.5);
    frames(120);
    EXPECT_NEAR(avGetDouble("/surface-positions/flight/elevator-pos-norm"), 0.3, 1e-9);
    EXPECT_NEAR(avGetDouble("/surface-positions/flight/left-aileron-pos-norm"), 0.2, 1e-9);
    EXPECT_NEAR(avGetDouble("/surface-positions/flight/right-aileron-pos-norm"), -0.2, 1e-9);
    EXPECT_NEAR(avGetDouble("/surface-positions/flight/rudder-pos-norm"), -0.1, 1e-9);
    EXPECT_NEAR(avGetDouble("/accelerations/pilot-g"), 1, 0.1) << "at rest on the gear";
    EXPECT_NEAR(avGetDouble("/engines/engine[0]/n1"), 75, 1e-4);
}

// An outside cockpit named in the aircraft file: its trim switch moves the aircraft's trim,
// and with the outside in control the trim the model holds goes to the simulator's controls.
TEST_F(HeronsimTest, TheAvocetKindTakesTheOutsideCockpitsTrim)
{
    avSetString("/sim/aero", "avocet");
    std::ifstream petrel(VANESIM_SOURCE_DATA_DIR "/Aircraft/petrel/aircraft.dat");
    std::stringstream text;
    text << "init use_avocet_network cockpit 5500\ninit outside_control\n" << petrel.rdbuf();
    keelson::testing::ScratchFolder dir;
    keelson::testing::writeFile(dir / "aircraft.dat", text.str());
    avSetString("/sim/aircraft-dir", dir.path());
    start();
    avSetBool("/fdm/avocet/outside/trim-up", true);
    frames(100);
    EXPECT_NEAR(avControls().get_elevator_trim(), 0.1, 1e-6);
    avSetBool("/fdm/avocet/outside/trim-up", false);
    avSetBool("/fdm/avocet/outside/trim-down", true);
    frames(30);
    EXPECT_NEAR(avControls().get_elevator_trim(), 0.07, 1e-6);
}

} // namespace
