/*
 * Checks the weather values of AVEnvironment, first on plain objects and then through the property
 * tree. A setter recomputes what depends on it: wind heading and speed against north and east
 * components, values at elevation against those at sea level, and humidity from temperature and
 * dewpoint. Many expectations therefore depend on the order of the calls. Only the tree tests need
 * the globals fixture, since read and Tie work on property nodes.
 */
#include "src/Environment/environment.hpp"

#include "src/Main/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(EnvironmentValues, DefaultsAreConsistent)
{
    AVEnvironment env;
    EXPECT_DOUBLE_EQ(env.get_temperature_sea_level_degc(), 15);
    EXPECT_DOUBLE_EQ(env.get_temperature_degc(), 15);
    EXPECT_DOUBLE_EQ(env.get_dewpoint_degc(), 5);
    EXPECT_DOUBLE_EQ(env.get_pressure_inhg(), 29.92);
    EXPECT_DOUBLE_EQ(env.get_temperature_degf(), 59);
    EXPECT_NEAR(env.get_density_slugft3(), 0.00237, 0.000005);
    // With dewpoint 5 and temperature 15 the exponent is about -0.291, so the humidity is near 51
    // percent.
    EXPECT_NEAR(env.get_relative_humidity(), 100 * std::pow(10.0, 7.5 * 5 / 242.7 - 7.5 * 15 / 252.7), 1e-9);
    EXPECT_GT(env.get_density_tropo_avg_kgm3(), 0.0);
}

TEST(EnvironmentValues, DerivedValuesFollowEachSetter)
{
    AVEnvironment env;
    env.set_temperature_degc(20);
    env.set_dewpoint_degc(10);
    EXPECT_NEAR(env.get_relative_humidity(), 52.57, 0.005);

    // Components name where the wind comes from: 10 from the north and -10 from the east is a
    // north-west wind, 315 degrees. Its speed is 14.14 ft/s, or 8.38 kt.
    env.set_wind_from_north_fps(10);
    env.set_wind_from_east_fps(-10);
    EXPECT_NEAR(env.get_wind_from_heading_deg(), 315, 1e-9);
    EXPECT_NEAR(env.get_wind_speed_kt(), 8.38, 0.005);

    // The heading must survive the change of speed, so all 16.878 ft/s of the 10 kt end up in the
    // east component.
    env.set_wind_from_heading_deg(90);
    env.set_wind_speed_kt(10);
    EXPECT_NEAR(env.get_wind_from_north_fps(), 0, 1e-9);
    EXPECT_NEAR(env.get_wind_from_east_fps(), 16.878, 0.001);

    // At 3048 m in the standard atmosphere.
    AVEnvironment high;
    // This is exactly 101325 Pa. The default 29.92 is about 4 Pa lower, too far off for the 0.05
    // Pa tolerance below.
    high.set_pressure_sea_level_inhg(29.92125984251968);
    high.set_temperature_sea_level_degc(15);
    high.set_elevation_ft(10000);
    EXPECT_NEAR(high.get_pressure_inhg() * 3386.388157894737, 69681.66, 0.05);
    EXPECT_NEAR(high.get_temperature_degc(), 268.338 - 273.15, 0.001);
    // Reducing the values at elevation to sea level gives the sea-level values back.
    high.set_pressure_inhg(high.get_pressure_inhg());
    EXPECT_NEAR(high.get_pressure_sea_level_inhg(), 29.92125984251968, 1e-6);
}

TEST(EnvironmentValues, SeaLevelDewpointNeverExceedsTheTemperature)
{
    AVEnvironment env;
    // The value written last wins and pulls the other along: a dewpoint of 20 raises the
    // temperature from 15, and a temperature of 0 then lowers the dewpoint.
    env.set_dewpoint_sea_level_degc(20);
    EXPECT_DOUBLE_EQ(env.get_temperature_sea_level_degc(), 20);
    env.set_temperature_sea_level_degc(0);
    EXPECT_DOUBLE_EQ(env.get_dewpoint_sea_level_degc(), 0);
}

TEST(EnvironmentValues, NoRecomputationWithoutLiveUpdate)
{
    AVEnvironment env;
    // set_live_update returns the previous setting, hence true here and false on the second call.
    EXPECT_TRUE(env.set_live_update(false));
    env.set_wind_speed_kt(20);
    EXPECT_EQ(env.get_wind_from_north_fps(), 0.0);
    EXPECT_FALSE(env.set_live_update(true));
    // Switching live update back on does not catch up on the wind speed set in the meantime.
    EXPECT_EQ(env.get_wind_from_north_fps(), 0.0);
}

TEST(EnvironmentValues, InterpolationBlendsHeadingsOnTheCircle)
{
    struct Case {
        double a, b, expected;
    };
    // 350 and 10 must meet at north and not at 180, the plain average. Opposite headings have two
    // midpoints, and 180 is the one expected for 90 and 270.
    const Case cases[] = {{350, 10, 0}, {90, 270, 180}, {10, 350, 0}, {0, 90, 45}};
    for (const Case& c : cases) {
        AVEnvironment a, b, result;
        a.set_wind_from_heading_deg(c.a);
        b.set_wind_from_heading_deg(c.b);
        a.interpolate(b, 0.5, result);
        // The remainder lies within 180 degrees of zero, so a result just under 360 counts as
        // equal to 0.
        EXPECT_NEAR(std::remainder(result.get_wind_from_heading_deg() - c.expected, 360.0), 0.0, 1e-9)
            << c.a << " " << c.b;
    }
}

TEST(EnvironmentValues, TemperatureAboveTheTroposphereKeepsTheSeaLevelValue)
{
    avtest::LogCapture log(KS_ALERT);
    AVEnvironment env;
    // 40000 ft is 12192 m, above the 11000 m where the troposphere ends.
    env.set_elevation_ft(40000);
    const double seaLevel = env.get_temperature_sea_level_degc();
    env.set_temperature_degc(-20);
    EXPECT_DOUBLE_EQ(env.get_temperature_sea_level_degc(), seaLevel);
    // The rejected -20 is not kept at elevation either, so the two temperatures stay consistent.
    EXPECT_NE(env.get_temperature_degc(), -20.0);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "valid only in troposphere"));
}

class EnvironmentTree : public avtest::GlobalsTest
{
};

TEST_F(EnvironmentTree, ReadPrefersSeaLevelValues)
{
    KSPropertyNode_ptr node = new KSPropertyNode;
    node->setDoubleValue("temperature-degc", 30);
    // Both temperatures are present and disagree; the sea-level one is used whatever the other
    // says.
    node->setDoubleValue("temperature-sea-level-degc", 10);
    node->setStringValue("visibility-m", "");
    node->setDoubleValue("wind-from-heading-deg", 270);
    node->setDoubleValue("wind-speed-kt", 10);
    AVEnvironment env;
    env.read(node.get());
    EXPECT_DOUBLE_EQ(env.get_temperature_sea_level_degc(), 10);
    EXPECT_DOUBLE_EQ(env.get_visibility_m(), 32000);
    EXPECT_NEAR(env.get_wind_from_east_fps(), -16.878, 0.001);
}

TEST_F(EnvironmentTree, TiedPropertiesGoThroughTheSetters)
{
    KSPropertyNode* base = props()->getNode("/environment/test", true);
    base->setDoubleValue("visibility-m", 5000); // a value already there wins
    {
        // The inner block ends the object's life before the last check, which needs the properties
        // untied.
        AVEnvironment env;
        env.Tie(base, true);
        EXPECT_DOUBLE_EQ(env.get_visibility_m(), 5000);
        // Writes to the node run the setters of env, so the derived heading can be read back
        // through the tree at once.
        base->setDoubleValue("wind-from-north-fps", 10);
        base->setDoubleValue("wind-from-east-fps", -10);
        EXPECT_NEAR(base->getDoubleValue("wind-from-heading-deg"), 315, 1e-9);
        EXPECT_DOUBLE_EQ(base->getDoubleValue("temperature-degf"), 59);
        EXPECT_TRUE(base->getNode("visibility-m")->getAttribute(KSPropertyNode::ARCHIVE));
        EXPECT_FALSE(base->setDoubleValue("density-slugft3", 1.0)); // read only
    }
    // Destroyed: untied, the last values stay.
    EXPECT_TRUE(base->setDoubleValue("visibility-m", 1));
}

} // namespace
