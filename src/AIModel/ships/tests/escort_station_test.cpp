/*
 * Checks the arithmetic that keeps an escort on station beside its parent ship, with plain numbers
 * and no manager or scenario. The chain starts with a station bearing turned into true and
 * relative form, which places a geodetic point. Range and bearing to that point give a speed
 * offset and a steering angle, and these become a bounded speed and a heading. Each table row is
 * independent, so rows can be added or reordered freely.
 */
#include "src/AIModel/ships/escort_station.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(EscortStation, BearingsBothWaysRound)
{
    struct Case {
        double bearing;
        bool isTrue;
        double parentHeading, trueDeg, relativeDeg;
    };
    // True bearings wrap into 0 to 360 and relative ones into -180 to 180: 90 relative on heading
    // 350 is 440, so 80 true, while 90 true on 350 is -260, so 100 relative.
    const Case cases[] = {
        {90, false, 350, 80, 90},
        {90, true, 350, 90, 100},
        {270, true, 90, 270, -180},  // [-180, 180)
        {10, true, 350, 10, 20},
        {-30, false, 10, 340, -30},
    };
    for (const Case& c : cases) {
        const AVEscortBearings b = avEscortBearings(c.bearing, c.isTrue, c.parentHeading);
        EXPECT_DOUBLE_EQ(b.trueDeg, c.trueDeg) << c.bearing << (c.isTrue ? " true" : " relative");
        EXPECT_DOUBLE_EQ(b.relativeDeg, c.relativeDeg) << c.bearing << (c.isTrue ? " true" : " relative");
    }
}

TEST(EscortStation, StationPointLiesOnTheGeodesic)
{
    // Parent at 10 N 20 E heading 350, station 1 nm at relative 90: true 80 for 1852 m.
    const KSGeod parent = KSGeod::fromDegM(20, 10, 30);
    const AVEscortBearings b = avEscortBearings(90, false, 350);
    const KSGeod station = avEscortStationPoint(parent, b.trueDeg, 1, 50);
    EXPECT_NEAR(station.getLatitudeDeg(), 10.0029071, 1e-7);
    EXPECT_NEAR(station.getLongitudeDeg(), 20.0166353, 1e-7);
    // The height comes from the last argument, in feet, and not from the parent's 30 m: 50 ft is
    // 15.24 m.
    EXPECT_DOUBLE_EQ(station.getElevationM(), 50 * 0.3048);

    // From the parent, the station reads back at 1 nm on 80 degrees; seen from a parent
    // heading 350 it lies 90 degrees to the right.
    AVEscortTarget t;
    ASSERT_TRUE(avEscortTarget(parent, 350, station, t));
    EXPECT_NEAR(t.rangeNm, 1, 1e-9);
    EXPECT_NEAR(t.bearingDeg, 80, 1e-7);
    EXPECT_NEAR(t.relativeBearingDeg, 90, 1e-7);

    // Broken input keeps the parent's place, and the target cannot be computed.
    const KSGeod kept = avEscortStationPoint(parent, NAN, 1, 0);
    EXPECT_DOUBLE_EQ(kept.getLatitudeDeg(), 10);
    EXPECT_DOUBLE_EQ(kept.getLongitudeDeg(), 20);
    EXPECT_FALSE(avEscortTarget(parent, NAN, station, t));
    // t still held 1 nm from the successful call above, so this also proves that a failed call
    // clears the old range.
    EXPECT_EQ(t.rangeNm, 0);
}

TEST(EscortStation, SpeedLawWithItsCapAndFloor)
{
    struct Case {
        const char* what;
        double relBearing, rangeNm, parentSpeed, offset, angle, speed;
    };
    // Outside the 0.2 nm band the angle repeats the relative bearing; at exactly 0.2 nm the escort
    // is already inside and both corrections are 0. The speed is parent plus offset, held between
    // 5 and the 30 passed in: 25 + 10 gives 30, and 6 - 2.5 gives 5.
    const Case cases[] = {
        {"1 nm ahead", 0, 1, 20, 10, 0, 30},
        {"1 nm ahead, capped", 0, 1, 25, 10, 0, 30},
        {"0.5 nm on the bow", 30, 0.5, 20, 2.5, 30, 22.5},
        {"0.3 nm behind, floored", 180, 0.3, 6, -2.5, 180, 5},
        {"1 nm behind", -120, 1, 20, -10, -120, 10},
        {"abeam counts as ahead", 90, 0.3, 10, 2.5, 90, 12.5},
        {"in the dead band", 170, 0.2, 12, 0, 0, 12},
        {"in the dead band, slow parent", 0, 0.1, 2, 0, 0, 5},
    };
    for (const Case& c : cases) {
        AVEscortTarget t;
        t.relativeBearingDeg = c.relBearing;
        t.rangeNm = c.rangeNm;
        const AVEscortCorrection k = avEscortCorrection(t, 0.2, 2.5);
        EXPECT_DOUBLE_EQ(k.speedOffsetKt, c.offset) << c.what;
        EXPECT_DOUBLE_EQ(k.angleDeg, c.angle) << c.what;
        EXPECT_DOUBLE_EQ(avEscortTargetSpeed(c.parentSpeed, k.speedOffsetKt, 30), c.speed) << c.what;
    }

    // Patrol wanders inside the band only.
    AVEscortTarget inside;
    inside.rangeNm = 0.1;
    const AVEscortCorrection wander = avEscortCorrection(inside, 0.2, 2.5, true, 0.5, 0.2);
    EXPECT_DOUBLE_EQ(wander.angleDeg, 7.5);
    EXPECT_DOUBLE_EQ(wander.speedOffsetKt, 1);
    AVEscortTarget outside;
    outside.rangeNm = 0.5;
    EXPECT_DOUBLE_EQ(avEscortCorrection(outside, 0.2, 2.5, true, 0.5, 0.2).speedOffsetKt, 2.5);
}

TEST(EscortStation, SteeringAngleIsClampedToTheLimit)
{
    struct Case {
        double angle, limit, heading;
    };
    // The sum is not wrapped, so 350 + 15 stays 365 rather than 5; a caller needing a compass
    // heading must normalise it.
    const Case cases[] = {
        {40, 15, 365},    // 350 + 15
        {-40, 15, 335},
        {10, 15, 360},
        {40, -15, 365},   // a limit given negative still bounds both sides
        {40, NAN, 350},   // no usable limit: the parent's heading
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(avEscortSteerHeading(c.angle, c.limit, 350), c.heading) << c.angle << " / " << c.limit;
}

}  // namespace
