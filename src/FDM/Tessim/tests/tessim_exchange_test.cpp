// The exchange rules of the simulator's Tessim adapter: turbulence, brakes, speed of sound,
// tank values, gear values, the hook's angles and resting place, and the wire's pull.
#include "src/FDM/Tessim/tessim_exchange.hpp"

#include "src/FDM/Tessim/math/location.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using namespace Tessim;

TEST(TessimExchange, TurbulenceSeverityGainAndModelNumbers)
{
    const AVTurbulenceSeverityTable table;
    struct {
        double magnitude;
        int severity;
    } severities[] = {{0.3, 4}, {0.2, 3}, {0.0, 0}, {1.0, 7}, {-1.0, 0}, {2.0, 7}, {0.4444444444444444, 4}};
    for (const auto& c : severities)
        EXPECT_EQ(table.Severity(c.magnitude), c.severity) << c.magnitude;
    EXPECT_NEAR(table.GetValue(0.3), 3.5666666666666664, 1e-12);
    EXPECT_DOUBLE_EQ(TurbulenceGain(0.5), 25.0);

    EXPECT_EQ(TurbulenceModelNumber("ttMilspec"), 3);
    EXPECT_EQ(TurbulenceModelNumber("ttStandard"), 1);
    EXPECT_EQ(TurbulenceModelNumber("ttTustin"), 4);
    EXPECT_EQ(TurbulenceModelNumber("ttNone"), 0);
    EXPECT_EQ(TurbulenceModelNumber("no such model"), 0);  // added with 0, no turbulence
    EXPECT_EQ(TurbulenceModelNumber("no such model"), 0);
}

TEST(TessimExchange, BrakesAreAtLeastTheParkingBrake)
{
    struct {
        double left, right, parking;
        bool autobrake;
        double abLeft, abRight;
        double wantLeft, wantRight;
    } cases[] = {
        {0.2, 0.0, 0.5, false, 0, 0, 0.5, 0.5},
        {0.2, 0.0, 0.5, true, 0.7, 0.1, 0.7, 0.5},
        {0.9, 0.3, 0.0, false, 0, 0, 0.9, 0.3},
        {0.9, 0.3, 0.0, true, 0.0, 0.0, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        const AVBrakeCommands b = BrakeCommands(c.left, c.right, c.parking, c.autobrake, c.abLeft, c.abRight);
        EXPECT_DOUBLE_EQ(b.left, c.wantLeft);
        EXPECT_DOUBLE_EQ(b.right, c.wantRight);
    }
}

TEST(TessimExchange, SpeedOfSoundTemperaturesAndTankValues)
{
    // Mach 0.5 at 15 °C.
    EXPECT_NEAR(0.5 * SpeedOfSoundFps(15.0), 558.13, 0.05);
    EXPECT_NEAR(SpeedOfSoundFps(15.0), 1116.27, 0.01);
    EXPECT_NEAR(KelvinToFahrenheit(273.15), 32.0, 1e-9);
    EXPECT_NEAR(KelvinToFahrenheit(373.15), 212.0, 1e-9);

    EXPECT_DOUBLE_EQ(TankCapacityGallons(126, 6.0), 21.0);
    EXPECT_DOUBLE_EQ(TankCapacityGallons(126, 0.05), 2520.0);
    EXPECT_EQ(TankCapacityGallons(126, 0.0), 0.0);  // never infinite
    EXPECT_EQ(TankCapacityGallons(0, 0.0), 0.0);    // never NaN

    EXPECT_DOUBLE_EQ(TankArm(10, 20, 50, 100), 15.0);
    EXPECT_DOUBLE_EQ(TankArm(10, 20, 100, 100), 20.0);
    EXPECT_DOUBLE_EQ(TankArm(10, 20, 0, 0), 20.0);  // no capacity: at its location
    EXPECT_DOUBLE_EQ(TankDensityIn(0.05), 6.0);
    EXPECT_DOUBLE_EQ(TankDensityIn(6.7), 6.7);
}

TEST(TessimExchange, GearSteeringAndRollingSpeed)
{
    EXPECT_DOUBLE_EQ(SteeringNorm(0.1, 0.0), 0.0);
    EXPECT_NEAR(SteeringNorm(5 * 0.017453292519943295, 10.0), 0.5, 1e-12);
    EXPECT_NEAR(RollSpeedMs(0.0, 10.0, 3.0), 3.048, 1e-12);
    EXPECT_NEAR(RollSpeedMs(M_PI / 2, 10.0, 3.0), 3.0 * 0.3048, 1e-12);
}

// The reference point's geocentric position goes out bit for bit as the location gives it,
// whether the location worked out every derived value or the latitude or the frame alone,
// on the planet's ellipsoid and on the default sphere.
TEST(TessimExchange, GeocentricPositionIsTheLocationsOwn)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const AVColumnVector3 points[] = {
        {14787371.2, 14787371.2, 14897711.9},   // 45 N 45 E, 100 m up
        {20925646.3, 0.0, 0.0},                 // on the equator and the meridian
        {-20925646.3, -0.0, 0.0},               // the antimeridian, from below
        {0.0, 0.0, 20855486.6},                 // the north pole
        {-0.0, 0.0, -20855486.6},               // the south pole
        {0.0, 0.0, 0.0},                        // the planet's centre
        {-0.0, -0.0, -0.0},
        {-1.2e7, 3.4e6, -1.6e7},
        {1e-300, -1e-300, 1e-300},
        {1e300, 1e300, -1e300},
        {inf, 1.0, 0.0},
        {nan, 1.0, 2.0},
    };
    const auto same = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
    for (const bool ellipsoid : {true, false}) {
        for (const AVColumnVector3& p : points) {
            const AVGeocentric g = GeocentricOf(p);
            AVLocation full(p), latitudeFirst(p), frameFirst(p);
            if (ellipsoid)
                for (AVLocation* l : {&full, &latitudeFirst, &frameFirst})
                    l->SetEllipse(20925646.32546, 20855486.5951);
            const double lat = latitudeFirst.GetLatitude();
            const double radius = frameFirst.GetRadius();
            EXPECT_TRUE(same(g.lon, full.GetLongitude())) << p;
            EXPECT_TRUE(same(g.lat, full.GetLatitude())) << p;
            EXPECT_TRUE(same(g.radius, full.GetRadius())) << p;
            EXPECT_TRUE(same(g.lat, lat)) << p;
            EXPECT_TRUE(same(g.radius, radius)) << p;
            EXPECT_TRUE(same(g.lon, frameFirst.GetLongitude())) << p;
        }
    }
}

TEST(TessimExchange, HookLeverAnglesTipAndRestingPlace)
{
    struct {
        double lever, angle;
    } levers[] = {{0.0, -18.0}, {0.5, 6.0}, {1.0, 30.0}};
    for (const auto& c : levers)
        EXPECT_DOUBLE_EQ(HookLeverAngleDeg(c.lever, -18, 30), c.angle) << c.lever;

    AVHookGeometry hook;
    hook.root = AVColumnVector3(-10.0, 0.0, 1.0);
    const AVColumnVector3 tip = hook.Tip(-18.0);
    EXPECT_NEAR(tip(1), -10.0 - 6.75 * std::cos(18 * M_PI / 180), 1e-6);
    EXPECT_NEAR(tip(3), 1.0 - 6.75 * std::sin(18 * M_PI / 180), 1e-6);

    // Lever 0 stows the tip up against the fuselage (body z points down).
    EXPECT_LT(tip(3), hook.root(3));

    // Level ground 3 ft below the root (plane z = 4, normal up = -z): fully down, the tip
    // would be 3.375 ft below the root; it rests where 6.75 sin(a) = 3.
    const AVColumnVector3 up(0.0, 0.0, -1.0);
    double rest = 0.0;
    ASSERT_TRUE(HookRestingAngleDeg(hook, up, 4.0, 30.0, rest));
    EXPECT_NEAR(rest, std::asin(3.0 / 6.75) * 180 / M_PI, 1e-4);
    EXPECT_NEAR(hook.Tip(rest)(3), 4.0, 1e-4);
    // A nose-up attitude tilts the ground in body axes; the resting tip lies on it.
    const double pitch = 5 * M_PI / 180;
    const AVColumnVector3 tilted(std::sin(pitch), 0.0, -std::cos(pitch));
    ASSERT_TRUE(HookRestingAngleDeg(hook, tilted, 4.0, 30.0, rest));
    EXPECT_NEAR(DotProduct(tilted, hook.Tip(rest)) + 4.0, 0.0, 1e-3);
    EXPECT_GT(rest, 0.0);
    EXPECT_LT(rest, 30.0);
    // Ground out of reach, and a tip still above the ground: the hook stays at the lever.
    EXPECT_FALSE(HookRestingAngleDeg(hook, up, 10.0, 30.0, rest));
    EXPECT_FALSE(HookRestingAngleDeg(hook, up, 4.0, 6.0, rest));
}

TEST(TessimExchange, WirePullFollowsThePlaneOfTheWire)
{
    const AVWirePull pull = WirePull(AVColumnVector3(0.0, 0.6, -0.8));
    EXPECT_NEAR(pull.direction(1), -0.8, 1e-12);
    EXPECT_EQ(pull.direction(2), 0.0);
    EXPECT_NEAR(pull.direction(3), 0.6, 1e-12);
    EXPECT_NEAR(pull.angleDeg, 36.87, 0.01);
}

} // namespace
