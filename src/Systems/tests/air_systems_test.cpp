// The pitot, static and vacuum systems against the compressible-flow relations of NACA Report
// 1135; the figures come from pitot_static_reference.py beside this test.
#include "src/Systems/air_systems.hpp"

#include "src/Main/av_props.hpp"
#include "keelson/props/props_io.hpp"
#include "src/Main/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace {

class AirSystemsTest : public avtest::GlobalsTest
{
protected:
    /// A configuration element from property-list text.
    KSPropertyNode_ptr config(const std::string& body)
    {
        return avtest::propertyList(body);
    }
    void flight(double inhg, double mach, double alpha, double beta)
    {
        avSetDouble("/environment/pressure-inhg", inhg);
        avSetDouble("/velocities/mach", mach);
        avSetDouble("/orientation/alpha-deg", alpha);
        avSetDouble("/orientation/side-slip-deg", beta);
    }
};

TEST_F(AirSystemsTest, PitotFollowsTheIsentropicAndRayleighFormulasInsideItsCone)
{
    struct Case {
        const char* config;
        double mach, alpha;
        double total, measured;
    } cases[] = {
        {"", 0.5, 0, 35.4914821302884, 35.4914821302884},
        {"", 2.0, 0, 234.10751608066857, 168.76198911967364},
        {"", 0.5, 70, 29.92, 29.92},  // outside the 60° cone: ambient
        {"<stall-deg>80</stall-deg>", 0.5, 70, 29.92 * std::pow(1 + 0.05 * std::pow(std::cos(70 * M_PI / 180), 2), 3.5), 0},
    };
    for (const Case& c : cases) {
        PitotSystem pitot(config(std::string(c.config) + "<serviceable>true</serviceable>").get());
        pitot.init();
        flight(29.92, c.mach, c.alpha, 0);
        pitot.update(0.1);
        EXPECT_NEAR(avGetDouble("/systems/pitot/total-pressure-inhg"), c.total, 1e-9) << c.mach << " " << c.alpha;
        EXPECT_NEAR(avGetDouble("/systems/pitot/measured-total-pressure-inhg"), c.measured ? c.measured : c.total, 1e-9);
    }
    // Ratios to the ambient pressure at Mach 2, as tabulated in the report.
    EXPECT_NEAR(234.10751608066857 / 29.92, 7.824449, 1e-6);
    EXPECT_NEAR(168.76198911967364 / 29.92, 5.640441, 1e-6);

    // A cone wider than a half turn means nothing: 60° is used, so 59° is inside and 61° not.
    PitotSystem wide(config("<stall-deg>120</stall-deg><serviceable>true</serviceable>").get());
    EXPECT_LT(wide.stallCosine(), 0);
    wide.init();
    EXPECT_DOUBLE_EQ(wide.stallCosine(), 0.5);
    flight(29.92, 0.3, 61, 0);
    wide.update(0.1);
    EXPECT_DOUBLE_EQ(avGetDouble("/systems/pitot/total-pressure-inhg"), 29.92);
}

TEST_F(AirSystemsTest, UnserviceableOrUnsetPitotAndStaticFreezeTheirOutputs)
{
    PitotSystem pitot(config("<name>pitot</name><number>1</number>").get());
    StaticSystem port(config("<name>static</name><number>1</number><tau>0</tau>").get());
    flight(29.92, 0.5, 0, 0);
    pitot.init();
    port.init();
    avSetDouble("/systems/pitot[1]/total-pressure-inhg", 1.5);
    flight(20, 0.5, 0, 0);
    pitot.update(0.1);
    port.update(0.1);
    // "serviceable" has no value: both stay inert.
    EXPECT_FALSE(avGetNode("/systems/pitot[1]/serviceable")->hasValue());
    EXPECT_DOUBLE_EQ(avGetDouble("/systems/pitot[1]/total-pressure-inhg"), 1.5);
    EXPECT_DOUBLE_EQ(avGetDouble("/systems/static[1]/pressure-inhg"), 29.92);
    avSetBool("/systems/static[1]/serviceable", true);
    port.update(0.1);
    EXPECT_DOUBLE_EQ(avGetDouble("/systems/static[1]/pressure-inhg"), 20);
}

TEST_F(AirSystemsTest, StaticPortErrorAndLag)
{
    // Side-slip error at full factor: 29.92 raised by the dynamic pressure of the cross flow.
    StaticSystem slip(config("<type>1</type><error-factor>1</error-factor><tau>0</tau><serviceable>true</serviceable>").get());
    flight(29.92, 0.3, 0, 10);
    slip.init();
    slip.update(0.1);
    EXPECT_NEAR(avGetDouble("/systems/static/pressure-inhg"), 29.976877071762733, 1e-9);

    // Error factors beyond 1 are limited; a negative tau means no lag.
    StaticSystem limited(config("<type>2</type><error-factor>5</error-factor><tau>-3</tau>").get());
    EXPECT_DOUBLE_EQ(limited.tau(), 0);
    limited.init();
    EXPECT_DOUBLE_EQ(limited.errorFactor(), 1);

    // tau 1: the port follows a step of the ambient pressure by the first-order low-pass,
    // linearly below 0.2 s steps and exponentially above.
    StaticSystem lag(config("<name>lagged</name><tau>1</tau><serviceable>true</serviceable>").get());
    flight(30, 0, 0, 0);
    lag.init();
    EXPECT_DOUBLE_EQ(avGetDouble("/systems/lagged/pressure-inhg"), 30);
    avSetDouble("/environment/pressure-inhg", 29);
    lag.update(0.1);
    EXPECT_NEAR(avGetDouble("/systems/lagged/pressure-inhg"), 30 - 0.1, 1e-12);
    lag.update(0.5);
    const double e = std::exp(-0.5);
    EXPECT_NEAR(avGetDouble("/systems/lagged/pressure-inhg"), 29.9 * e + 29 * (1 - e), 1e-12);
    for (int i = 0; i < 100; ++i)
        lag.update(0.1);
    EXPECT_NEAR(avGetDouble("/systems/lagged/pressure-inhg"), 29, 1e-3);
    lag.reinit();
    EXPECT_DOUBLE_EQ(avGetDouble("/systems/lagged/pressure-inhg"), 29);
}

TEST_F(AirSystemsTest, VacuumSuctionFromTheFastestSourceNeverNegative)
{
    struct Case {
        double rpm;
        double suction;
    } cases[] = {
        {2400, 5.014624624624624},
        {600, 3.278904109589041},  // the ambient limit rules
        {100, 0},                  // the pump formula would give -3.6 inHg
        {0, 0},
    };
    VacuumSystem pump(config("<rpm>/engines/engine[0]/rpm</rpm><rpm>/engines/engine[1]/rpm</rpm><serviceable>true</serviceable>").get());
    avSetDouble("/environment/pressure-inhg", 29.92);
    pump.init();
    for (const Case& c : cases) {
        avSetDouble("/engines/engine[0]/rpm", c.rpm);
        avSetDouble("/engines/engine[1]/rpm", c.rpm / 2);
        pump.update(0.1);
        EXPECT_NEAR(avGetDouble("/systems/vacuum/suction-inhg"), c.suction, 1e-12) << c.rpm;
    }
    // The faster of two engines drives it; the scale applies to each.
    avSetDouble("/engines/engine[1]/rpm", 4800);
    VacuumSystem scaled(config("<name>scaled</name><scale>0.5</scale><rpm>/engines/engine[1]/rpm</rpm><serviceable>true</serviceable>").get());
    scaled.init();
    scaled.update(0.1);
    pump.update(0.1);
    EXPECT_NEAR(avGetDouble("/systems/scaled/suction-inhg"), 5.014624624624624, 1e-12);
    EXPECT_NEAR(avGetDouble("/systems/vacuum/suction-inhg"), VacuumSystem::suction(4800, 29.92), 1e-12);

    // No source: nothing; unserviceable: 0 in every frame.
    VacuumSystem none(config("<name>none</name><serviceable>true</serviceable>").get());
    none.init();
    none.update(0.1);
    EXPECT_DOUBLE_EQ(avGetDouble("/systems/none/suction-inhg"), 0);
    avSetBool("/systems/vacuum/serviceable", false);
    pump.update(0.1);
    EXPECT_DOUBLE_EQ(avGetDouble("/systems/vacuum/suction-inhg"), 0);
}

TEST_F(AirSystemsTest, BadNumbersAreLoggedAndTheDefaultsUsed)
{
    avtest::LogCapture log(KS_ALERT);
    StaticSystem port(config("<tau>soon</tau><type>1.5</type>").get(), "petrel/systems.xml");
    EXPECT_DOUBLE_EQ(port.tau(), 1);
    EXPECT_EQ(port.type(), 0);
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "petrel/systems.xml"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "\"tau\" is not a number: 'soon'"));
    // A preset "serviceable" leaves a value already there alone.
    avSetBool("/systems/static/serviceable", false);
    StaticSystem preset(config("<serviceable>true</serviceable>").get());
    preset.init();
    EXPECT_FALSE(avGetBool("/systems/static/serviceable", true));
}

} // namespace
