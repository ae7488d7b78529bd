#include "src/Environment/ephemeris.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/timing/sim_time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

class EphemerisTest : public avtest::GlobalsTest
{
};

TEST_F(EphemerisTest, PublishesTheSunAndTheMoon)
{
    const time_t when = ksTimeGetGMT(124, 5, 20, 20, 51, 0);
    globals->setTimeOfDay(std::make_unique<KSTime>(KSGeod(), "", when));
    globals->getTimeOfDay()->update(KSGeod(), when, 0);

    Ephemeris ephemeris;
    EXPECT_EQ(ephemeris.data(), nullptr);
    ephemeris.bind();
    ephemeris.init();
    ASSERT_NE(ephemeris.data(), nullptr);
    const double age = avGetDouble("/ephemeris/moon/age");
    EXPECT_NEAR(avGetDouble("/ephemeris/moon/phase"), (1 - std::cos(age)) / 2, 1e-12);
    const double moonlight = avGetDouble("/environment/moonlight", -1);
    EXPECT_GE(moonlight, 0.0);
    EXPECT_LE(moonlight, 1.0);
    EXPECT_EQ(avGetDouble("/ephemeris/sun/lat-deg", 1), 0.0);
    // The solstice: the sun's declination is +23.44°.
    const double ze = avGetDouble("/ephemeris/sun/ze");
    const double xs = avGetDouble("/ephemeris/sun/xs"), ye = avGetDouble("/ephemeris/sun/ye");
    EXPECT_NEAR(std::atan2(ze, std::hypot(xs, ye)) * 180 / M_PI, 23.44, 0.05);

    // A clock that stands still keeps every value.
    const double xg = avGetDouble("/ephemeris/moon/xg");
    ephemeris.update(0.1);
    EXPECT_EQ(avGetDouble("/ephemeris/moon/xg"), xg);

    ephemeris.shutdown();
    ephemeris.unbind();
    EXPECT_EQ(ephemeris.data(), nullptr);
    EXPECT_TRUE(avGetNode("/ephemeris/sun/xs")->setDoubleValue(1.0)); // untied
}

} // namespace
