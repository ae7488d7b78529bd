#include "src/AIModel/ships/ground_vehicle_laws.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(GroundVehicleLaws, ContactsGiveTheSlopeAndTheMidpointBothWays)
{
    // Contacts 10 ft ahead and behind on ground rising 2 degrees toward the front.
    const double midM = 120;
    const double rise = 10 * 0.3048 * std::tan(2 * M_PI / 180);
    for (double speed : {10.0, 0.0, -10.0}) {
        const AVContactTerrain t = avContactTerrain(midM + rise, midM - rise, -10, 10, 0, speed);
        EXPECT_NEAR(t.pitchDeg, 2.000, 1e-6) << "speed " << speed;
        EXPECT_NEAR(t.elevationFt, midM / 0.3048, 1e-9) << "speed " << speed;
    }

    // Level ground, the hitch height raises the front contact; coincident contacts give a
    // level vehicle rather than a broken angle.
    const AVContactTerrain hitched = avContactTerrain(50, 50, 10, 10, 2, 5);
    EXPECT_NEAR(hitched.pitchDeg, std::atan2(2.0, 20.0) * 180 / M_PI, 1e-5);
    EXPECT_NEAR(hitched.elevationFt, 50 / 0.3048 + 1, 1e-9);
    const AVContactTerrain point = avContactTerrain(50, 50, 0, 0, 0, 5);
    EXPECT_EQ(point.pitchDeg, 0);
    EXPECT_NEAR(point.elevationFt, 50 / 0.3048, 1e-9);
}

TEST(GroundVehicleLaws, EachSmoothingRunMovesASixthOfTheWay)
{
    double filtered = 0;
    double gap = 600;
    for (int run = 0; run < 5; ++run) {
        filtered = avSmoothToward(filtered, 600, 0.05, 0.25);
        gap *= 5.0 / 6.0;
        EXPECT_NEAR(600 - filtered, gap, 1e-9) << "run " << run;
    }
    EXPECT_DOUBLE_EQ(avSmoothToward(10, 20, 0.05, 0), 20);   // no smoothing time
    EXPECT_DOUBLE_EQ(avSmoothToward(10, 20, 0, 0), 10);      // nothing elapsed
    EXPECT_DOUBLE_EQ(avSmoothToward(10, 20, NAN, 0.25), 10);
    EXPECT_DOUBLE_EQ(avSmoothToward(10, 20, 0.05, -0.05), 10);
}

TEST(GroundVehicleLaws, TowAngleIsSquaredAndClampedBySpeed)
{
    struct Case {
        double angle, speed, tow;
    };
    const Case cases[] = {
        {1.5, 10, 1.91},             // 1.5^2 * 0.955 = 2.15, clamped to 0.955 * 2
        {-1.5, 10, -1.91},
        {1.0, 10, 0.955},
        {0, 10, 0},
        {1.0, 0, 1.0},
        {1.0, -100, 1.45},           // astern the reduction turns into a gain
    };
    for (const Case& c : cases)
        EXPECT_NEAR(avTowAngle(c.angle, 1, 2, c.speed), c.tow, 1e-12) << c.angle << " at " << c.speed;
    EXPECT_EQ(avTowAngle(NAN, 1, 2, 10), 0);
}

TEST(GroundVehicleLaws, TowedCarKeepsItsHitchRange)
{
    struct Case {
        const char* what;
        double parentSpeed, range, bearing, speed;
        bool rescue, towAngleSet;
    };
    const Case cases[] = {
        {"too far", 20, 36, 0, 21, false, true},
        {"in the band", 20, 34.9, 0, 20, false, true},
        {"too close", 20, 34.6, 0, 19, false, true},
        {"beyond three hitch lengths", 20, 106, 0, 71, false, true},
        {"hitch behind the beam", 20, 50, 120, 15, false, true},
        {"hitch behind, far", 20, 120, -120, -35, false, true},
        {"train broken", 20, 141, 0, 30, true, true},
        {"train broken astern", -20, 141, 0, -30, true, true},
        {"creeping parent", 0.5, 36, 0, 0.5, false, false},
    };
    for (const Case& c : cases) {
        AVTowInput in;
        in.parentSpeedKt = c.parentSpeed;
        in.hitchRangeFt = c.range;
        in.hitchRelBearingDeg = c.bearing;
        in.ownSpeedKt = 10;
        const AVTowCommand cmd = avTowCommand(in);
        EXPECT_DOUBLE_EQ(cmd.speedKt, c.speed) << c.what;
        EXPECT_EQ(cmd.rescue, c.rescue) << c.what;
        EXPECT_EQ(cmd.setTowAngle, c.towAngleSet) << c.what;
        if (c.rescue)
            EXPECT_EQ(cmd.towAngleDeg, 0) << c.what;
    }

    // Reversing, the car steers from the bearing measured off its tail: a hitch 178 degrees
    // off the bow is 2 degrees off the tail.
    AVTowInput back;
    back.parentSpeedKt = -5;
    back.hitchRangeFt = 35;
    back.hitchRelBearingDeg = -178;
    back.ownSpeedKt = 0;
    const AVTowCommand reversing = avTowCommand(back);
    EXPECT_DOUBLE_EQ(reversing.speedKt, -10);  // behind the beam: parent - 5
    EXPECT_NEAR(reversing.towAngleDeg, avTowAngle(2, 1, 2, 0), 1e-12);
}

}  // namespace
