/*
 * Checks normal gravity against known values, the weather presets and the published magnetic
 * variation. A preset is a shared instance whose apply() writes its values and an override flag
 * below /environment/config/presets, where the tests read them back. The gravity test needs no
 * property tree and so does without the globals fixture. The magnetic variation test has to set
 * position and time before the manager's init(), which publishes the result.
 */
#include "src/Environment/gravity.hpp"
#include "src/Environment/magvar.hpp"
#include "src/Environment/presets.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/timing/sim_time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using namespace Environment::Presets;

TEST(Gravity, NormalGravityOfGrs80)
{
    struct Case {
        double latDeg, elevationM, expected, tolerance;
    };
    // Both poles must agree, as the formula is symmetric about the equator. The last row checks
    // the fall with height: 0.0308 less at 10000 m, about 3.08e-6 per metre.
    const Case cases[] = {
        {0, 0, 9.7803267715, 1e-9}, {90, 0, 9.8321863685, 1e-9}, {-90, 0, 9.8321863685, 1e-9},
        {45, 0, 9.806199, 1e-6},    {45, 10000, 9.77542, 1e-5},
    };
    // The longitude of 123 is arbitrary, since normal gravity depends on latitude and height only.
    for (const Case& c : cases)
        EXPECT_NEAR(Environment::Gravity::instance()->getGravity(KSGeod::fromDegM(123, c.latDeg, c.elevationM)),
                    c.expected, c.tolerance)
            << c.latDeg << " " << c.elevationM;
}

class PresetsTest : public avtest::GlobalsTest
{
protected:
    double preset(const char* name) { return avGetDouble(std::string("/environment/config/presets/") + name); }
};

TEST_F(PresetsTest, WindTakesTheMeanHeadingOnTheCircle)
{
    struct Case {
        double min, max, speed, north, east;
    };
    const double fps = 10 * 1852 * 3.2808398950131235 / 3600; // 16.878
    // Between 350 and 10 a plain average gives 180 and turns the wind round; the mean on the
    // circle is 0, with either bound first. From 0 to 90 the mean is 45, so each component is
    // 16.878 * 0.7071 = 11.93 fps.
    const Case cases[] = {
        {270, 270, 10, 0, -fps}, {350, 10, 10, fps, 0}, {170, 190, 10, -fps, 0},
        {10, 350, 10, fps, 0},   {0, 90, 10, fps * M_SQRT1_2, fps * M_SQRT1_2},
    };
    for (const Case& c : cases) {
        Wind::instance()->apply(c.min, c.max, c.speed);
        EXPECT_NEAR(preset("wind-from-north-fps"), c.north, 1e-5) << c.min << "-" << c.max;
        EXPECT_NEAR(preset("wind-from-east-fps"), c.east, 1e-5) << c.min << "-" << c.max;
    }
    EXPECT_TRUE(avGetBool("/environment/config/presets/wind-override"));
    Wind::instance()->disable();
    EXPECT_FALSE(avGetBool("/environment/config/presets/wind-override"));
}

TEST_F(PresetsTest, OtherPresetsWriteTheirValuesAndFlags)
{
    // One statute mile, passed in metres.
    Visibility::instance()->apply(1 * 5280 * 0.3048);
    EXPECT_NEAR(preset("visibility-m"), 1609.344, 1e-9);
    Ceiling::instance()->apply(3000, 500);
    EXPECT_DOUBLE_EQ(preset("ceiling-elevation-ft"), 3000);
    EXPECT_DOUBLE_EQ(preset("ceiling-thickness-ft"), 500);
    Turbulence::instance()->apply(0.4);
    EXPECT_DOUBLE_EQ(preset("turbulence-magnitude-norm"), 0.4);
    // Elevation and thickness of the ceiling share one flag.
    for (const char* flag : {"visibility-m-override", "ceiling-override", "turbulence-magnitude-norm-override"})
        EXPECT_TRUE(avGetBool(std::string("/environment/config/presets/") + flag)) << flag;
}

TEST_F(PresetsTest, MagneticVariationIsPublishedAtInit)
{
    avSetDouble("/position/longitude-deg", -122.4);
    avSetDouble("/position/latitude-deg", 37.6);
    const time_t when = ksTimeGetGMT(118, 0, 1, 0, 0, 0);
    globals->setTimeOfDay(std::make_unique<KSTime>(KSGeod(), "", when));
    globals->getTimeOfDay()->update(KSGeod(), when, 0);

    AVMagVarManager magvar;
    magvar.bind();
    magvar.init();
    // The model answers in radians. Expected and published values come from the same model, so
    // this comparison tests the publishing; the bounds below tie it to the real world.
    const double expected =
        ksGetMagVar(globals->getAircraftPosition(), globals->getTimeOfDay()->julianDate()) * 180 / M_PI;
    EXPECT_NEAR(avGetDouble("/environment/magnetic-variation-deg"), expected, 1e-4);
    EXPECT_GT(expected, 10.0); // east of north is positive: San Francisco's is about 13° east
    EXPECT_GT(avGetDouble("/environment/magnetic-dip-deg"), 50.0);
    // The manager is a local and dies before the fixture's teardown, so its properties are untied
    // here.
    magvar.unbind();
}

} // namespace
