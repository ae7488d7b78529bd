// The petrel's own systems file in flight: the Tessim petrel trimmed at 100 kt and 3000 ft
// drives its pitot, static and vacuum systems and its electrical network, frame by frame at the
// simulated time the test steps. The test stands in for the environment manager by writing
// the flight model's static pressure to "/environment/pressure-inhg".
#include "src/FDM/Tessim/tessim.hpp"
#include "src/FDM/tests/fdm_test_support.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Systems/system_mgr.hpp"

#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

const std::string kPetrelDir = std::string(VANESIM_SOURCE_DATA_DIR) + "/Aircraft/petrel";
constexpr double kDt = 1.0 / 120.0;
constexpr double kPsfPerInHg = 70.726240;

/// Calibrated airspeed in knots from the impact pressure, the subsonic formula of the
/// standard sea-level atmosphere (a0 661.4786 kt, p0 29.92126 inHg).
double casFromPressures(double total, double ambient)
{
    const double qc = total - ambient;
    return 661.4786 * std::sqrt(5 * (std::pow(qc / 29.92126 + 1, 2.0 / 7.0) - 1));
}

class PetrelSystemsTest : public fdmtest::FdmTest
{
protected:
    void SetUp() override
    {
        FdmTest::SetUp();
        loadScene("material asphalt friction 1 rolling 0.02 bumpiness 0\ntile 45 45 0\nuse asphalt\nplane 8000\n");
        globals->setDataRoot(KSPath::fromUtf8(VANESIM_SOURCE_DATA_DIR));
        avInitAllowedPaths();
        readProperties(KSPath::fromUtf8(kPetrelDir + "/petrel-set.xml"), props());
        avSetString("/sim/aircraft-dir", kPetrelDir);
        avSetDouble("/sim/presets/latitude-deg", 45);
        avSetDouble("/sim/presets/longitude-deg", 45);
        avSetDouble("/sim/presets/heading-deg", 90);
        avSetDouble("/environment/temperature-degc", 15);
        avSetDouble("/environment/pressure-sea-level-inhg", 29.92);
        avSetBool("/sim/presets/onground", false);
        avSetBool("/sim/presets/running", true);
        avSetBool("/sim/presets/trim", true);
        avSetString("/sim/presets/speed-set", "knots");
        avSetDouble("/sim/presets/altitude-ft", 3000);
        avSetDouble("/sim/presets/airspeed-kt", 100);
        avSetDouble("/controls/engines/engine[0]/throttle", 0.6);
        model = std::make_unique<AVTessim>(kDt);
        model->init();
        model->bind();
        systems = new AVSystemMgr;
        systems->bind();
        systems->init();
    }
    void TearDown() override
    {
        systems->shutdown();
        systems->unbind();
        systems.reset();
        model->unbind();
        model.reset();
        FdmTest::TearDown();
    }
    void fly(double seconds)
    {
        for (int i = 0; i < int(seconds / kDt); ++i) {
            avSetDouble("/sim/time/delta-sec", kDt);
            model->update(kDt);
            avSetDouble("/environment/pressure-inhg", avGetDouble("/fdm/tessim/atmosphere/P-psf") / kPsfPerInHg);
            systems->update(kDt);
        }
    }

    std::unique_ptr<AVTessim> model;
    KSSharedPtr<AVSystemMgr> systems;
};

TEST_F(PetrelSystemsTest, PressuresGiveTheCalibratedAirspeedAndTheBusFeedsTheRadios)
{
    EXPECT_EQ(systems->member_names(), (std::vector<std::string>{"system0", "system1", "system2", "electrical3"}));
    fly(10);
    const double total = avGetDouble("/systems/pitot/total-pressure-inhg");
    const double port = avGetDouble("/systems/static/pressure-inhg");
    const double cas = avGetDouble("/velocities/airspeed-kt");
    ASSERT_GT(cas, 80);
    EXPECT_NEAR(casFromPressures(total, port), cas, 0.5) << total << " " << port;
    EXPECT_NEAR(port, 26.82, 0.1);  // the standard atmosphere at about 3000 ft
    EXPECT_GT(avGetDouble("/engines/engine[0]/rpm"), 1500);
    EXPECT_GT(avGetDouble("/systems/vacuum/suction-inhg"), 4.5);
    // Engine running, masters on: the alternator holds the bus at 28 V.
    EXPECT_FLOAT_EQ(avGetFloat("/systems/electrical/outputs/nav"), 28.0f);
    EXPECT_FLOAT_EQ(avGetFloat("/systems/electrical/outputs/nav"), avGetFloat("/systems/electrical/main-bus"));
    EXPECT_FLOAT_EQ(avGetFloat("/systems/electrical/volts"), 28.0f);
    // The panel's instrument lights start switched off and take the bus once switched on.
    EXPECT_FLOAT_EQ(avGetFloat("/systems/electrical/outputs/instrument-lights"), 0.0f);
    avSetBool("/controls/lighting/instrument-lights", true);
    fly(0.1);
    EXPECT_FLOAT_EQ(avGetFloat("/systems/electrical/outputs/instrument-lights"), 28.0f);

    avSetBool("/controls/engines/engine[0]/master-alt", false);
    fly(0.1);
    EXPECT_NEAR(avGetFloat("/systems/electrical/outputs/nav"), 24.75f, 0.01f);  // on the battery
    avSetBool("/controls/engines/engine[0]/master-bat", false);
    fly(0.1);
    EXPECT_FLOAT_EQ(avGetFloat("/systems/electrical/outputs/nav"), 0.0f);
    EXPECT_FLOAT_EQ(avGetFloat("/systems/electrical/main-bus"), 0.0f);
}

} // namespace
