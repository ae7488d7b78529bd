/*
 * Checks how a simulated ship or ground vehicle steers and moves, and how a time of day is read
 * from text. Turn radius, rudder limit and rudder command are static functions, tried with tables
 * of inputs and expected values. The motion tests then set up a ship, call step() in 0.1 s slices
 * and look at the state it reaches, so they cover the same rules working together.
 */
#include "src/AIModel/ships/ship_motion.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ShipMotion, SpeedCorrectedTurnRadiusFollowsTheHullsCurve)
{
    struct Case {
        AVShipHull hull;
        double speedKt;
        double radiusFt;
    };
    // 500 is the fixed radius passed in and 2000 the base of the curve. A ground vehicle uses no
    // curve: it changes from the first value to the second between 40 and 41 kt.
    const Case cases[] = {
        {AVShipHull::Vessel, 10, 2250},   // (10 - 15)^2 * 10 + 2000
        {AVShipHull::Vessel, -10, 2250},  // astern by magnitude
        {AVShipHull::Vessel, 5, 500},     // fixed radius at and below 5 kt
        {AVShipHull::Vessel, 0, 500},
        {AVShipHull::Vessel, 25, 3000},
        {AVShipHull::GroundVehicle, 40, 500},
        {AVShipHull::GroundVehicle, 41, 2000},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(AVShipMotion::speedCorrectedTurnRadius(c.hull, c.speedKt, 500, 2000), c.radiusFt)
            << "speed " << c.speedKt;
}

TEST(ShipMotion, RudderLimitNarrowsWithSpeed)
{
    struct Case {
        AVShipHull hull;
        double speedKt;
        double limitDeg;
    };
    // For a vessel the limit falls by 0.825 degrees per knot, so 20 kt gives 35 - 16.5 = 18.5, and
    // from 40 kt on it stays at 2.
    const Case cases[] = {
        {AVShipHull::Vessel, 0, 35},  {AVShipHull::Vessel, 20, 18.5},       {AVShipHull::Vessel, 40, 2},
        {AVShipHull::Vessel, 41, 2},  {AVShipHull::Vessel, 90, 2},          {AVShipHull::GroundVehicle, 0, 20},
        {AVShipHull::GroundVehicle, 90, 20},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(AVShipMotion::rudderLimit(c.hull, c.speedKt), c.limitDeg, 1e-12) << "speed " << c.speedKt;
}

TEST(ShipMotion, RudderCommandTurnsTheShorterWay)
{
    struct Case {
        double heading, target, speed;
        float rudder;
    };
    const Case cases[] = {
        {0, 10, 10, 10},     // 10 degrees to the right
        {10, 0, 10, -10},    // 10 degrees to the left
        {0, 20, 10, 45},     // 20 degrees or more: full rudder
        {0, 340, 10, -45},
        {350, 10, 10, 45},   // across north
        {350, 0, 10, 10},    // onto north itself
        {10, 0, -5, 10},     // astern the rudder works the other way
        {90, 90, 10, 0},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(AVShipMotion::rudderCommand(c.heading, c.target, c.speed), c.rudder)
            << c.heading << " -> " << c.target;
}

TEST(ShipMotion, SpeedSettlesWithinTheAheadAndAsternLimits)
{
    struct Case {
        double commandKt, endKt;
    };
    const Case cases[] = {{-100, -75}, {150, 100}, {12, 12}};
    for (const Case& c : cases) {
        AVShipMotion ship;
        ship.targetSpeedKt = c.commandKt;
        // 400 s of simulated time; the speed must land on its end value, not merely creep toward
        // it, to pass the equality below.
        for (int i = 0; i < 4000; ++i)
            ship.step(0.1);
        EXPECT_DOUBLE_EQ(ship.speedKt, c.endKt) << "command " << c.commandKt;
    }
}

TEST(ShipMotion, HeadingLockSteersOntoTheTargetWithinTheRudderLimit)
{
    AVShipMotion ship;
    ship.speedKt = ship.targetSpeedKt = 10;
    ship.headingDeg = 0;
    ship.targetHeadingDeg = 90;
    ship.headingLock = true;
    double widest = 0;
    for (int i = 0; i < 20000; ++i) {
        ship.step(0.1);
        widest = std::max(widest, double(std::fabs(ship.rudderDeg)));
    }
    EXPECT_NEAR(ship.headingDeg, 90, 1.0);
    // At 10 kt the limit is 35 - 8.25 = 26.75 degrees, while a heading 90 degrees off asks for 45,
    // so the limit has to cut the command.
    EXPECT_LE(widest, AVShipMotion::rudderLimit(AVShipHull::Vessel, 10) + 1e-6);
    // Catches a rudder that hardly moves, which would pass the upper bound.
    EXPECT_GT(widest, 10);
    // Turning north-east, the ship made way to the north and the east.
    EXPECT_GT(ship.latDeg, 0);
    EXPECT_GT(ship.lonDeg, 0);
}

TEST(ShipMotion, AboveFortyKnotsTheRudderStaysWithinTwoDegrees)
{
    AVShipMotion ship;
    ship.speedKt = ship.targetSpeedKt = 45;
    ship.targetHeadingDeg = 180;
    ship.headingLock = true;
    for (int i = 0; i < 600; ++i) {
        ship.step(0.1);
        ASSERT_LE(std::fabs(ship.rudderDeg), 2.0f + 1e-6f) << "step " << i;
    }
    EXPECT_FLOAT_EQ(ship.rudderDeg, 2);
}

TEST(ShipMotion, WithoutTheLockTheShipHoldsItsCourse)
{
    AVShipMotion ship;
    ship.speedKt = ship.targetSpeedKt = 15;
    ship.headingDeg = 45;
    // A target far off the course, which must have no effect while the lock is off.
    ship.targetHeadingDeg = 180;
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(ship.step(0.1));
    EXPECT_DOUBLE_EQ(ship.headingDeg, 45);
    EXPECT_EQ(ship.rudderDeg, 0);
    // 10 s at 15 kt is 252.9 ft, north-east.
    const double eachWayDeg = 252.9 * std::sqrt(0.5) / 364000;
    EXPECT_NEAR(ship.latDeg, eachWayDeg, 1e-9);
    EXPECT_NEAR(ship.lonDeg, eachWayDeg, 1e-9);
}

TEST(ShipTimeOfDay, FieldsAreSplitAtTheColons)
{
    struct Case {
        const char* text;
        double seconds;
    };
    // A field counts up to the first character that cannot belong to its number, so 10h gives 10
    // and xx gives 0.
    const Case cases[] = {
        {"9:30:00", 9 * 3600 + 30 * 60},
        {"09:30:00", 9 * 3600 + 30 * 60},
        {"23:59:59", 86399},
        {"12:05", 12 * 3600 + 5 * 60},  // a missing field counts as 0
        {" 7: 5: 3", 7 * 3600 + 5 * 60 + 3},
        {"-1:00:00", -3600},
        {"", 0},
        {"noon", 0},
        {"10h:xx:5s", 10 * 3600 + 5},
        {"99999999999999999999:00:00", 1e9 * 3600},  // saturates, never overflows
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(avParseTimeOfDay(c.text), c.seconds) << '"' << c.text << '"';
}

}  // namespace
