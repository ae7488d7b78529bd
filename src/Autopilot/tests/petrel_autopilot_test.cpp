// The petrel's autopilot (data/Aircraft/petrel/Systems/autopilot.xml) flying the aircraft in
// both flight models: trimmed at 3000 ft and 100 kt calibrated heading north, the heading
// hold turns to the bug at the standard rate within its bank limit and the altitude hold
// climbs at the set rate and captures its target; then a turn back through north and a
// descent to the start. The autopilot is built from the -set file's entries as the
// simulator builds it, and each frame is driven by the test: one model step, then the
// autopilot at the same simulated time.
#include "src/Autopilot/autopilot_group.hpp"
#include "src/FDM/Tessim/tessim.hpp"
#include "src/FDM/Zelsim/property_root.hpp"
#include "src/FDM/Zelsim/zelsim.hpp"
#include "src/FDM/tests/fdm_test_support.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using fdmtest::FdmTest;

const std::string kDataDir = VANESIM_SOURCE_DATA_DIR;
const std::string kPetrelDir = kDataDir + "/Aircraft/petrel";
const char* const kScene = "material grass friction 1 rolling 0.05 bumpiness 0\n"
                           "tile 45 45 0\n"
                           "use grass\n"
                           "plane 8000\n";
constexpr double kDt = 1.0 / 120.0;
constexpr int kPerSecond = 120;

/// The signed difference a - b of two headings, within -180..180.
double headingDiff(double a, double b)
{
    double d = std::fmod(a - b, 360.0);
    if (d > 180)
        d -= 360;
    if (d <= -180)
        d += 360;
    return d;
}

class PetrelAutopilotTest : public FdmTest, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        FdmTest::SetUp();
        loadScene(kScene);
        // The source tree's data folder, which the autopilot's path is found in.
        globals->setDataRoot(KSPath(kDataDir));
        avInitAllowedPaths();
        zelsim::setPropertyRoot(props());
    }
    void TearDown() override
    {
        if (autopilots) {
            autopilots->unbind();
            autopilots.reset();
        }
        if (model && model->is_bound())
            model->unbind();
        model.reset();
        zelsim::setPropertyRoot(nullptr);
        FdmTest::TearDown();
    }

    bool zelsim() const { return std::string(GetParam()) == "zelsim"; }

    /// The aircraft as its -set file gives it, trimmed in the air, with its autopilot.
    void start()
    {
        readProperties(KSPath(kPetrelDir + (zelsim() ? "/petrel-zelsim-set.xml" : "/petrel-set.xml")), props());
        avSetString("/sim/aircraft-dir", kPetrelDir);
        avSetDouble("/sim/presets/latitude-deg", 45);
        avSetDouble("/sim/presets/longitude-deg", 45);
        avSetDouble("/sim/presets/heading-deg", 0);
        avSetDouble("/environment/temperature-degc", 15);
        avSetDouble("/environment/pressure-inhg", 29.92);
        avSetDouble("/environment/pressure-sea-level-inhg", 29.92);
        avSetDouble("/sim/weight[0]/weight-lb", 170);
        avSetBool("/sim/presets/onground", false);
        avSetBool("/sim/presets/running", true);
        avSetBool("/sim/presets/trim", true);
        avSetString("/sim/presets/speed-set", "knots");
        avSetDouble("/sim/presets/altitude-ft", 3000);
        avSetDouble("/sim/presets/airspeed-kt", 100);
        avSetDouble("/controls/engines/engine[0]/throttle", 0.65);
        if (zelsim())
            model = std::make_unique<Zelsim>(kDt);
        else
            model = std::make_unique<AVTessim>(kDt);
        model->init();
        model->bind();

        autopilots = AVXMLAutopilotGroup::createInstance("autopilot");
        autopilots->bind();
        autopilots->init();
    }

    void frame()
    {
        model->update(kDt);
        autopilots->update(kDt);
    }

    std::unique_ptr<AVInterface> model;
    KSSharedPtr<AVXMLAutopilotGroup> autopilots;
};

/// What one stretch of the flight records, second by second.
struct Stretch
{
    double maxBank = 0, minTurnRate = 1e9, maxTurnRate = -1e9, minRate = 1e9, maxRate = -1e9;
    double highest = -1e9, lowest = 1e9, maxHeadingError = 0, maxAltitudeError = 0;
    double headingCaptured = -1, altitudeCaptured = -1;
};

TEST_P(PetrelAutopilotTest, HoldsHeadingAndAltitude)
{
    start();
    ASSERT_EQ(autopilots->member_names().size(), 1u) << "the -set file names the autopilot";
    ASSERT_NEAR(avGetDouble("/velocities/airspeed-kt"), 100, 2);
    ASSERT_NEAR(avGetDouble("/position/altitude-ft"), 3000, 5);

    // As the run: heading hold to 090, altitude hold to 4000 ft at the -set file's
    // 500 ft/min. The climb's power comes from the speed hold, holding the trimmed speed.
    EXPECT_EQ(avGetDouble("/autopilot/settings/vertical-speed-fpm"), 500);
    avSetString("/autopilot/locks/heading", "dg-heading-hold");
    avSetDouble("/autopilot/settings/heading-bug-deg", 90);
    avSetString("/autopilot/locks/altitude", "altitude-hold");
    avSetDouble("/autopilot/settings/target-altitude-ft", 4000);
    avSetString("/autopilot/locks/speed", "speed-with-throttle");
    avSetDouble("/autopilot/settings/target-speed-kt", 100);

    // 0-300 s: the turn to 090 and the climb to 4000 ft. 300-480 s: back through north to 330
    // the short way, and down to 3000 ft. 480-600 s: wings level and 300 ft/min down.
    Stretch climb, descent, level;
    double lastHeading = avGetDouble("/orientation/heading-deg");
    // Read every frame, so held rather than looked up.
    std::vector<std::pair<const char*, KSPropertyNode*>> watched;
    for (const char* path : {"/orientation/roll-deg", "/orientation/pitch-deg", "/orientation/heading-deg",
                             "/position/altitude-ft", "/velocities/airspeed-kt", "/velocities/vertical-speed-fps",
                             "/controls/flight/aileron", "/controls/flight/elevator-trim",
                             "/controls/engines/engine[0]/throttle"})
        watched.emplace_back(path, avGetNode(path, true));
    KSPropertyNode* const roll = watched[0].second;
    KSPropertyNode* const verticalSpeedFps = watched[5].second;
    for (int second = 1; second <= 600; ++second) {
        if (second == 301) {
            avSetDouble("/autopilot/settings/heading-bug-deg", 330);
            avSetDouble("/autopilot/settings/target-altitude-ft", 3000);
        }
        if (second == 481) {
            avSetString("/autopilot/locks/heading", "wing-leveler");
            avSetString("/autopilot/locks/altitude", "vertical-speed-hold");
            avSetDouble("/autopilot/settings/vertical-speed-fpm", -300);
        }
        Stretch& s = second <= 300 ? climb : second <= 480 ? descent : level;
        double verticalSpeed = 0;
        for (int i = 0; i < kPerSecond; ++i) {
            frame();
            verticalSpeed += verticalSpeedFps->getDoubleValue() * 60 / kPerSecond;
            for (const auto& [path, node] : watched)
                ASSERT_TRUE(std::isfinite(node->getDoubleValue())) << GetParam() << " " << path << " at " << second << " s";
            s.maxBank = std::max(s.maxBank, std::abs(roll->getDoubleValue()));
        }
        // From here on, figures over the last second.
        const double t = second, since = second <= 300 ? t : second <= 480 ? t - 300 : t - 480;
        const double heading = avGetDouble("/orientation/heading-deg");
        const double altitude = avGetDouble("/position/altitude-ft");
        const double turnRate = headingDiff(heading, lastHeading);
        // The rate of climb is the model's vertical speed, which the autopilot holds. (The
        // Tessim model's altitude changes about 30 ft/min less than it when flying north at
        // 100 kt: the height's rate on the geodetic vertical against the vertical speed on
        // the geocentric one, 0.19 degrees apart at 45 degrees of latitude.)
        const double rate = verticalSpeed;
        lastHeading = heading;
        if (second % 10 == 0)
            std::cout << GetParam() << " " << t << " s: heading " << heading << ", bank "
                      << avGetDouble("/orientation/roll-deg") << ", " << altitude << " ft, " << rate << " ft/min, "
                      << avGetDouble("/velocities/airspeed-kt") << " kt, throttle "
                      << avGetDouble("/controls/engines/engine[0]/throttle") << "\n";
        if (&s == &level) {
            if (since > 40) {
                s.minRate = std::min(s.minRate, rate);
                s.maxRate = std::max(s.maxRate, rate);
            }
            continue;
        }
        const double bug = &s == &climb ? 90 : 330, target = &s == &climb ? 4000 : 3000;
        const double from = &s == &climb ? 3000 : 4000;
        const double headingError = headingDiff(bug, heading);
        // Turning: the bank established, the heading still far from the bug.
        if (std::abs(headingError) > 20 && since > 8) {
            s.minTurnRate = std::min(s.minTurnRate, std::abs(turnRate));
            s.maxTurnRate = std::max(s.maxTurnRate, std::abs(turnRate));
        }
        // Climbing or descending on the heading, away from the start and the capture.
        if (std::abs(altitude - target) > 150 && std::abs(altitude - from) > 150 && std::abs(headingError) < 2) {
            s.minRate = std::min(s.minRate, std::abs(rate));
            s.maxRate = std::max(s.maxRate, std::abs(rate));
        }
        s.highest = std::max(s.highest, altitude);
        s.lowest = std::min(s.lowest, altitude);
        if (since >= 45)
            s.maxHeadingError = std::max(s.maxHeadingError, std::abs(headingError));
        if (since >= 160)
            s.maxAltitudeError = std::max(s.maxAltitudeError, std::abs(altitude - target));
        if (s.headingCaptured < 0 && std::abs(headingError) < 2)
            s.headingCaptured = since;
        if (s.altitudeCaptured < 0 && std::abs(altitude - target) < 30)
            s.altitudeCaptured = since;
    }
    for (const Stretch* s : {&climb, &descent})
        std::cout << GetParam() << (s == &climb ? " climb" : " descent") << ": bank at most " << s->maxBank
                  << ", turn rate " << s->minTurnRate << " to " << s->maxTurnRate << " deg/s, heading within 2 deg after "
                  << s->headingCaptured << " s, rate " << s->minRate << " to " << s->maxRate
                  << " ft/min, within 30 ft after " << s->altitudeCaptured << " s, " << s->lowest << " to "
                  << s->highest << " ft\n";
    std::cout << GetParam() << " level: bank at most " << level.maxBank << ", rate " << level.minRate << " to "
              << level.maxRate << " ft/min\n";

    // The figures: standard rate within the bank limit, on the heading by 45 s; the
    // climb at 500 ft/min, on the altitude by 160 s without overshooting it by 50 ft.
    EXPECT_LT(climb.maxBank, 20) << GetParam();
    EXPECT_NEAR(climb.minTurnRate, 3, 0.3) << GetParam();
    EXPECT_NEAR(climb.maxTurnRate, 3, 0.3) << GetParam();
    EXPECT_LT(climb.maxHeadingError, 2) << GetParam();
    EXPECT_NEAR(climb.minRate, 500, 50) << GetParam();
    EXPECT_NEAR(climb.maxRate, 500, 50) << GetParam();
    EXPECT_LT(climb.maxAltitudeError, 30) << GetParam();
    EXPECT_LT(climb.highest, 4050) << GetParam();
    // The left turn through north and the descent, the same way.
    EXPECT_LT(descent.maxBank, 20) << GetParam();
    EXPECT_NEAR(descent.minTurnRate, 3, 0.3) << GetParam();
    EXPECT_NEAR(descent.maxTurnRate, 3, 0.3) << GetParam();
    EXPECT_GT(descent.headingCaptured, 0) << GetParam();
    EXPECT_LT(descent.headingCaptured, 60) << GetParam(); // 120 degrees
    EXPECT_NEAR(descent.minRate, 500, 50) << GetParam();
    EXPECT_NEAR(descent.maxRate, 500, 50) << GetParam();
    EXPECT_GT(descent.altitudeCaptured, 0) << GetParam();
    EXPECT_LT(descent.maxAltitudeError, 30) << GetParam();
    EXPECT_GT(descent.lowest, 2950) << GetParam();
    // Wings level, down at the set rate.
    EXPECT_LT(level.maxBank, 2) << GetParam();
    EXPECT_NEAR(level.minRate, -300, 30) << GetParam();
    EXPECT_NEAR(level.maxRate, -300, 30) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(BothModels, PetrelAutopilotTest, ::testing::Values("tes", "zelsim"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string(param.param) == "tes" ? "Tessim" : "Zelsim";
                         });

} // namespace
