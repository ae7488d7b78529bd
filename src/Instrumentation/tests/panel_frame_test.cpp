// One frame of the petrel's panel in the fdm group's order: the systems turn Mach and static
// pressure into total pressure, the instruments read it, and an autopilot reads the indicated
// airspeed the same frame. Without a flight model the test writes the flight state itself.
#include "src/Autopilot/autopilot_group.hpp"
#include "src/Instrumentation/instrument_mgr.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Systems/system_mgr.hpp"

#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string kPetrelDir = std::string(VANESIM_SOURCE_DATA_DIR) + "/Aircraft/petrel";

class PanelFrameTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(KSPath::fromUtf8(VANESIM_SOURCE_DATA_DIR));
        avInitAllowedPaths();
        readProperties(KSPath::fromUtf8(kPetrelDir + "/petrel-set.xml"), props());
        avSetString("/sim/aircraft-dir", kPetrelDir);
        avSetDouble("/environment/temperature-degc", 15);
        avSetDouble("/environment/pressure-inhg", 29.92);
        avSetDouble("/environment/pressure-sea-level-inhg", 29.92);
        avSetDouble("/velocities/mach", 0.15);
        avSetDouble("/engines/engine/rpm", 2400);
        avSetDouble("/position/latitude-deg", 49.19);
        avSetDouble("/position/longitude-deg", -123.18);
        avSetDouble("/position/altitude-ft", 3000);
    }
};

TEST_F(PanelFrameTest, AutopilotReadsTheIndicatedAirspeedOfTheSameFrame)
{
    KSSharedPtr<KSSubsystemGroup> fdm(new KSSubsystemGroup);
    fdm->set_subsystem("systems", KSSharedPtr<KSSubsystem>(new AVSystemMgr), 0);
    fdm->set_subsystem("instrumentation", KSSharedPtr<KSSubsystem>(new AVInstrumentMgr), 0);
    KSSharedPtr<AVXMLAutopilotGroup> autopilots = AVXMLAutopilotGroup::createInstance("autopilot");
    fdm->set_subsystem("xml-autopilot", autopilots, 0);
    fdm->bind();
    fdm->init();
    KSPropertyNode_ptr speedHold = avtest::propertyList(
        "<filter><name>seen</name><type>gain</type><input>/instrumentation/airspeed-indicator/indicated-speed-kt</input>"
        "<output>/autopilot/internal/seen-ias-kt</output></filter>"
        "<pid-controller><name>speed</name><input>/instrumentation/airspeed-indicator/indicated-speed-kt</input>"
        "<reference>/autopilot/settings/target-speed-kt</reference><output>/controls/engines/engine/throttle</output>"
        "<config><Kp>0.05</Kp><Ti>10</Ti><u_min>0</u_min><u_max>1</u_max></config></pid-controller>");
    avSetDouble("/autopilot/settings/target-speed-kt", 150);
    avSetDouble("/controls/engines/engine/throttle", 0.5);
    autopilots->addAutopilot("speed test", avGetNode("/autopilot", true), speedHold.get());

    auto* instruments = dynamic_cast<AVInstrumentMgr*>(fdm->get_subsystem("instrumentation"));
    ASSERT_NE(instruments, nullptr);
    EXPECT_TRUE(instruments->hasExplicitGps());
    const std::vector<std::string> names = instruments->member_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "instrument-11-comm"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "instrument-12-comm[1]"), names.end());

    double last = 0;
    for (int frame = 0; frame < 120; ++frame) {
        fdm->update(1.0 / 60);
        const double ias = avGetDouble("/instrumentation/airspeed-indicator/indicated-speed-kt");
        ASSERT_DOUBLE_EQ(avGetDouble("/autopilot/internal/seen-ias-kt"), ias) << frame;
        EXPECT_GE(ias, last);  // the lag rises toward the air's speed
        last = ias;
    }
    // Mach 0.15 at sea-level pressure and 15 °C: about 99 kt calibrated. Once the needle has
    // settled below the target, the PID opens the throttle frame by frame.
    EXPECT_NEAR(last, 99.2, 1.0);
    EXPECT_GT(avGetDouble("/systems/pitot/total-pressure-inhg"), 29.92);
    const double settled = avGetDouble("/controls/engines/engine/throttle");
    fdm->update(1.0 / 60);
    EXPECT_GT(avGetDouble("/controls/engines/engine/throttle"), settled);
    fdm->shutdown();
    fdm->unbind();
}

} // namespace
