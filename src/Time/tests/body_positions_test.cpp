/*
 * Checks the conversion of a body's direction into the point on the earth below it, and the search
 * for the time of a given sun angle. Reference cases from a text file are compared with the
 * ephemeris run directly, while the fixture-based tests work on a property tree, where the sun's
 * direction is published first if they need it.
 */
#include "src/Time/body_positions.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Time/tests/sun_fixture.hpp"

#include "keelson/math/ephemeris.hpp"
#include "keelson/timing/sim_time.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

constexpr double kRadToDeg = 180.0 / M_PI;

struct BodyCase {
    time_t when;
    double observerLat, sunLat, sunLon, moonLat, moonLon;
};

// PyEphem's points below the sun and the moon (make_body_cases.py).
std::vector<BodyCase> pyEphemCases()
{
    std::vector<BodyCase> cases;
    std::ifstream in(KS_TEST_DIR "/body_cases.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        BodyCase c{};
        long long when = 0;
        // A line that does not start with six numbers is skipped.
        if (fields >> when >> c.observerLat >> c.sunLat >> c.sunLon >> c.moonLat >> c.moonLon) {
            c.when = time_t(when);
            cases.push_back(c);
        }
    }
    return cases;
}

// The nearest way round the circle: 179.99 against -179.99 gives -0.02, not 359.98.
double lonDifferenceDeg(double a, double b) { return std::remainder(a - b, 360.0); }

TEST(BodyPositions, SubBodyPointsAgreeWithPyEphem)
{
    const auto cases = pyEphemCases();
    // Without this a missing file would leave the loop empty and the test passing.
    ASSERT_GE(cases.size(), 7u);
    KSEphemeris eph("");
    for (const BodyCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "at " << c.when);
        const KSGeod observer = KSGeod::fromDeg(0.0, c.observerLat);
        KSTime t(observer, "", c.when);
        t.update(observer, c.when, 0);
        eph.update(t.modifiedJulianDate(), t.localSiderealTime(), c.observerLat);

        double lon = 0, lat = 0;
        subBodyPoint(eph.sun().xs(), eph.sun().ye(), eph.sun().ze(), t.greenwichSiderealTime(), lon, lat);
        EXPECT_NEAR(lat * kRadToDeg, c.sunLat, 0.05) << "sun latitude";
        EXPECT_NEAR(lonDifferenceDeg(lon * kRadToDeg, c.sunLon), 0.0, 0.05) << "sun longitude";
        subBodyPoint(eph.moon().xg(), eph.moon().ye(), eph.moon().ze(), t.greenwichSiderealTime(), lon, lat);
        EXPECT_NEAR(lat * kRadToDeg, c.moonLat, 0.1) << "moon latitude";
        EXPECT_NEAR(lonDifferenceDeg(lon * kRadToDeg, c.moonLon), 0.0, 0.15) << "moon longitude";
    }
}

TEST(BodyPositions, LongitudeWrapsIntoHalfOpenRange)
{
    // A body on the negative x axis at sidereal time 0 stands at longitude π, reported as -π.
    double lon = 0, lat = 1;
    subBodyPoint(-1.0, 0.0, 0.0, 0.0, lon, lat);
    EXPECT_DOUBLE_EQ(lon, -M_PI);
    EXPECT_DOUBLE_EQ(lat, 0.0);
    // The body stands at π/2 from the x axis, so the turn brings it to longitude 0; equal y and z
    // put it at latitude π/4.
    subBodyPoint(0.0, 1.0, 1.0, 6.0, lon, lat); // 6 h of sidereal time turn the earth by π/2
    EXPECT_NEAR(lon, 0.0, 1e-12);
    EXPECT_NEAR(lat, M_PI / 4, 1e-12);
}

class BodyPositionsTree : public avtest::GlobalsTest
{
};

TEST_F(BodyPositionsTree, MissingEphemerisPutsTheSubPointAtTheOrigin)
{
    // Starting at 1 shows that the call really writes the zeros.
    double lon = 1, lat = 1;
    subBodyPoint(0.0, lon, lat, true);
    EXPECT_EQ(lon, 0.0);
    EXPECT_EQ(lat, 0.0);
}

TEST_F(BodyPositionsTree, NoonSearchFindsTheSolarNoon)
{
    // The published solar noon at longitude 0 on 2024-11-03 is 11:43:35 UTC.
    const time_t morning = ksTimeGetGMT(124, 10, 3, 8, 0, 0);
    // Years count from 1900 and months from 0, so 124, 10, 3 is 2024-11-03.
    const time_t noon = ksTimeGetGMT(124, 10, 3, 11, 43, 35);
    avtest::publishSunAt(noon);
    const KSGeod greenwich = KSGeod::fromDeg(0.0, 51.5);
    // Here the sun stays about 67° from the zenith even at noon, so angle 0 can only mean its
    // closest approach.
    const int64_t seconds = secondsUntilSunAngle(morning, greenwich, 0.0, true);
    EXPECT_EQ(seconds % 60, 0);
    EXPECT_NEAR(double(morning + seconds), double(noon), 120.0);

    // The sun is lowest twelve hours away; setting to 90° finds the evening.
    const int64_t dusk = secondsUntilSunAngle(noon, greenwich, 90.0, false);
    EXPECT_GT(dusk, 3 * 3600);
    EXPECT_LT(dusk, 6 * 3600);

    KSTime t(greenwich, "", noon);
    t.update(greenwich, noon, 0);
    // The noon angle is latitude minus declination, and the sun is about 15.3° south: 51.5 + 15.3
    // = 66.8.
    EXPECT_NEAR(sunAngleAtLocation(t, KSVec3<double>::fromGeod(greenwich)), 51.5 + 15.3, 0.3);
}

} // namespace
