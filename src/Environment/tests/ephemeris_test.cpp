#include "src/Environment/ephemeris.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/timing/sim_time.hpp"
#include "keelson/timing/slow_update.hpp"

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

TEST_F(EphemerisTest, FollowsTheClockOncePerIntervalAndAtOnceOnAJump)
{
    const time_t when = ksTimeGetGMT(124, 2, 10, 6, 0, 0);
    globals->setTimeOfDay(std::make_unique<KSTime>(KSGeod(), "", when));
    KSTime* clock = globals->getTimeOfDay();
    clock->update(KSGeod(), when, 0);
    avSetDouble(KSSlowUpdate::kIntervalProperty, 60.0);
    avSetDouble("/position/latitude-deg", 37.0);
    Ephemeris ephemeris;
    ephemeris.bind();
    ephemeris.init();
    auto moon = [] { return avGetDouble("/ephemeris/moon/xg"); };
    auto sunLongitude = [] { return std::atan2(avGetDouble("/ephemeris/sun/ys"), avGetDouble("/ephemeris/sun/xs")); };
    const double moon0 = moon(), sun0 = sunLongitude();

    // Inside the interval the values stand; the next recomputation moves them by no more
    // than the interval's worth (the sun: under a degree a day).
    clock->update(KSGeod(), when + 59, 0);
    ephemeris.update(0.01);
    EXPECT_EQ(moon(), moon0);
    clock->update(KSGeod(), when + 60, 0);
    ephemeris.update(0.01);
    const double moon60 = moon();
    EXPECT_NE(moon60, moon0);
    EXPECT_LE(std::fabs(sunLongitude() - sun0), 60.0 / 86400.0 * M_PI / 180.0);

    // A step back in time and a jump in place are taken at once.
    clock->update(KSGeod(), when + 60, -3600);
    ephemeris.update(0.01);
    const double moonBack = moon();
    EXPECT_NE(moonBack, moon60);
    const double declination = ephemeris.data()->moon().declination(); // seen from the aircraft
    avSetDouble("/position/latitude-deg", -20.0);
    ephemeris.update(0.01);
    EXPECT_NE(ephemeris.data()->moon().declination(), declination);

    // Interval 0: every frame, as the clock moves.
    avSetDouble(KSSlowUpdate::kIntervalProperty, 0.0);
    const double moonNow = moon();
    clock->update(KSGeod(), when + 61, -3600);
    ephemeris.update(0.01);
    EXPECT_NE(moon(), moonNow);
    ephemeris.shutdown();
    ephemeris.unbind();
}

} // namespace
