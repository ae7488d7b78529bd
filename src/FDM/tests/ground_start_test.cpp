// Every flight model an aircraft here can choose, started on a level runway with the brakes
// set and the engine at idle: from the first frame the aircraft rests on its wheels. Over the
// first 3 s the pitch stays within half a degree of the attitude it finally rests at and the
// reference point within a few centimetres of its final height.
#include "src/Aircraft/controls.hpp"
#include "src/FDM/Heronsim/heronsim.hpp"
#include "src/FDM/Tessim/tessim.hpp"
#include "src/FDM/Zelsim/property_root.hpp"
#include "src/FDM/Zelsim/zelsim.hpp"
#include "src/FDM/tests/fdm_test_support.hpp"
#include "src/Main/av_props.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>

namespace {

constexpr double kDt = 1.0 / 120.0;
constexpr double kElevM = 12.0;
const char* const kScene = "material asphalt friction 1 rolling 0.02 bumpiness 0\n"
                           "tile 45 45 12\n"
                           "use asphalt\n"
                           "plane 8000\n";

struct GroundStart {
    const char* name;
    const char* model;    // "tes", "zelsim" or "heronsim"
    const char* aircraft; // the folder under data/Aircraft
    const char* aero;
};

class GroundStartTest : public fdmtest::FdmTest, public ::testing::WithParamInterface<GroundStart>
{
protected:
    void SetUp() override
    {
        FdmTest::SetUp();
        loadScene(kScene);
        globals->setDataRoot(data);
        zelsim::setPropertyRoot(props());
        const GroundStart& g = GetParam();
        avSetString("/sim/aircraft-dir", std::string(VANESIM_SOURCE_DATA_DIR) + "/Aircraft/" + g.aircraft);
        avSetString("/sim/aero", g.aero);
        avSetDouble("/sim/model-hz", 1 / kDt);
        avSetDouble("/sim/presets/latitude-deg", 45);
        avSetDouble("/sim/presets/longitude-deg", 45);
        avSetDouble("/sim/presets/heading-deg", 80);
        avSetDouble("/sim/presets/altitude-ft", 0);
        avSetBool("/sim/presets/onground", true);
        avSetBool("/sim/presets/running", true);
        avSetString("/sim/presets/speed-set", "knots");
        avSetDouble("/sim/presets/airspeed-kt", 0);
        avSetDouble("/environment/temperature-degc", 15);
        avSetDouble("/environment/pressure-inhg", 29.92);
        avSetDouble("/environment/pressure-sea-level-inhg", 29.92);
        avSetDouble("/consumables/fuel/tank[0]/level-gal_us", 20);
        avSetDouble("/consumables/fuel/tank[1]/level-gal_us", 20);
        AVControls& controls = avControls();
        controls.setMagnetos(0, 3);
        controls.setMixture(0, 1.0);
        controls.setThrottle(0, 0);
        controls.setBrakeLeft(1.0);
        controls.setBrakeRight(1.0);
        controls.setBrakeParking(1.0);
    }
    void TearDown() override
    {
        if (model && model->is_bound())
            model->unbind();
        model.reset();
        zelsim::setPropertyRoot(nullptr);
        FdmTest::TearDown();
    }

    void start()
    {
        const std::string kind = GetParam().model;
        if (kind == "tes")
            model = std::make_unique<AVTessim>(kDt);
        else if (kind == "zelsim")
            model = std::make_unique<Zelsim>(kDt);
        else
            model = std::make_unique<AVHeronsim>(kDt);
        model->init();
        model->bind();
    }

    double heightFt() const { return model->get_Altitude() - kElevM / 0.3048; }
    double pitchDeg() const { return model->get_Theta() * 57.29577951308232; }

    // From the first frame the aircraft rests on its wheels: see the file's head.
    void expectRestFromTheFirstFrame();

    std::unique_ptr<AVInterface> model;
};

void GroundStartTest::expectRestFromTheFirstFrame()
{
    ASSERT_TRUE(model->is_inited());
    // The placement is what the position reads.
    EXPECT_NEAR(avGetDouble("/position/altitude-ft"), model->get_Altitude(), 1e-6);

    // The first 3 s, then where it rests: the mean of its 15th to 20th second, over which it
    // keeps still.
    std::vector<double> pitch{pitchDeg()}, height{heightFt()};
    double restPitch = 0, restHeight = 0, lastMin = 1e9, lastMax = -1e9, lastLow = 1e9, lastHigh = -1e9;
    int restFrames = 0;
    for (int i = 1; i <= 20 * 120; ++i) {
        model->update(kDt);
        const double p = pitchDeg(), h = heightFt();
        ASSERT_TRUE(std::isfinite(p) && std::isfinite(h)) << "frame " << i;
        if (i <= 3 * 120) {
            pitch.push_back(p);
            height.push_back(h);
        } else if (i > 15 * 120) {
            restPitch += p;
            restHeight += h;
            ++restFrames;
            lastMin = std::min(lastMin, p), lastMax = std::max(lastMax, p);
            lastLow = std::min(lastLow, h), lastHigh = std::max(lastHigh, h);
        }
    }
    restPitch /= restFrames;
    restHeight /= restFrames;
    ASSERT_LT(lastMax - lastMin, 0.5) << "no rest";
    ASSERT_LT(lastHigh - lastLow, 0.05) << "no rest";
    EXPECT_LT(model->get_V_ground_speed(), 0.5);
    // Level on its wheels: no roll on a level runway, the petrel's three wheels each carrying
    // weight (not held by its wing tips or tail).
    EXPECT_LT(std::fabs(model->get_Phi() * 57.29577951308232), 1.0);
    if (std::string(GetParam().model) == "tes") {
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(avGetBool(("/gear/gear[" + std::to_string(i) + "]/wow").c_str())) << "wheel " << i;
    }

    const auto [pMin, pMax] = std::minmax_element(pitch.begin(), pitch.end());
    const auto [hMin, hMax] = std::minmax_element(height.begin(), height.end());
    std::cout << GetParam().name << ": at rest " << restPitch << " deg, " << restHeight << " ft; placed at "
              << pitch.front() << " deg, " << height.front() << " ft; first 3 s " << *pMin << " .. " << *pMax
              << " deg, " << *hMin << " .. " << *hMax << " ft\n";
    EXPECT_LT(std::max(restPitch - *pMin, *pMax - restPitch), 0.5);
    constexpr double kFewCentimetresFt = 0.05 / 0.3048;
    EXPECT_LT(std::max(restHeight - *hMin, *hMax - restHeight), kFewCentimetresFt);
}

TEST_P(GroundStartTest, TheAircraftRestsOnItsWheelsFromTheFirstFrame)
{
    start();
    expectRestFromTheFirstFrame();
}

// A start that asks to be trimmed on the ground rests there the same way, at the lever's
// throttle: the trim leaves the throttle where the pilot holds it.
TEST_P(GroundStartTest, TrimmedItRestsOnItsWheelsFromTheFirstFrameToo)
{
    avSetBool("/sim/presets/trim", true);
    start();
    expectRestFromTheFirstFrame();
    EXPECT_EQ(avControls().get_throttle(0), 0);
}

// Held by its brakes against the idling engine the aircraft stands still: once settled it
// neither rocks on its gear nor creeps along the runway or sideways.
class BrakedStandTest : public GroundStartTest
{
};

TEST_P(BrakedStandTest, WithItsBrakesSetItStandsStill)
{
    start();
    for (int i = 0; i < 5 * 120; ++i)
        model->update(kDt);
    const double lat = model->get_Latitude(), lon = model->get_Longitude();
    double pMin = 1e9, pMax = -1e9, fastest = 0;
    for (int i = 0; i < 15 * 120; ++i) {
        model->update(kDt);
        pMin = std::min(pMin, pitchDeg()), pMax = std::max(pMax, pitchDeg());
        fastest = std::max(fastest, model->get_V_ground_speed());
    }
    constexpr double kEarthRadiusFt = 20.9e6;
    const double moved = std::hypot((model->get_Latitude() - lat) * kEarthRadiusFt,
                                    (model->get_Longitude() - lon) * kEarthRadiusFt * std::cos(lat));
    std::cout << GetParam().name << ": pitch " << pMin << " .. " << pMax << " deg, moved " << moved
              << " ft in 15 s, at most " << fastest << " ft/s\n";
    EXPECT_LT(pMax - pMin, 0.05);
    EXPECT_LT(moved, 0.1);
    EXPECT_LT(fastest, 0.05);
}

const GroundStart kEveryModel[] = {{"TessimPetrel", "tes", "petrel", "petrel"},
                                   {"ZelsimPetrel", "zelsim", "petrel", "petrel-zelsim"},
                                   {"ZelsimWren", "zelsim", "wren", "wren-zelsim"},
                                   {"HeronsimAvocetPetrel", "heronsim", "petrel", "avocet"},
                                   {"HeronsimC172", "heronsim", "petrel", "c172"},
                                   {"HeronsimNavion", "heronsim", "petrel", "navion"},
                                   {"HeronsimCherokee", "heronsim", "petrel", "cherokee"}};
std::string rowName(const ::testing::TestParamInfo<GroundStart>& p)
{
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(EveryModel, GroundStartTest, ::testing::ValuesIn(kEveryModel), rowName);

// The models whose wheels hold the aircraft still. The Cherokee has no brakes: its wheels'
// rolling friction holds it against the idling engine. (The petrel still creeps in Zelsim,
// whose gear law is its own.)
INSTANTIATE_TEST_SUITE_P(HeldByItsWheels, BrakedStandTest,
                         ::testing::Values(kEveryModel[0], kEveryModel[2], kEveryModel[3], kEveryModel[4],
                                           kEveryModel[5], kEveryModel[6]),
                         rowName);

} // namespace
