#include "src/AIModel/ships/carrier_laws.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(CarrierLaws, LaunchTurnHeadsIntoTheWindAboveThreeKnots)
{
    struct Case {
        double windFrom, windKt, headingDeg, speedKt;
    };
    const Case cases[] = {
        {90, 2, 200, 23},   // light wind: base course, 25 - 2
        {90, 20, 90, 10},   // max(10, 5)
        {270, 3, 270, 22},  // 3 kt already counts as wind
        {45, 0, 200, 25},
    };
    for (const Case& c : cases) {
        const AVCarrierCommand cmd = avCarrierLaunchTurn(200, c.windFrom, c.windKt);
        EXPECT_DOUBLE_EQ(cmd.headingDeg, c.headingDeg) << "wind " << c.windKt << " from " << c.windFrom;
        EXPECT_DOUBLE_EQ(cmd.speedKt, c.speedKt) << "wind " << c.windKt << " from " << c.windFrom;
    }
}

TEST(CarrierLaws, RecoveryTurnGoalFollowsTheWindOffTheBow)
{
    struct Case {
        double baseCourse, heading, windFrom, windKt, relWind, goal, speedKt;
    };
    const Case cases[] = {
        {330, 123, 90, 2, 0, 30, 24},      // light wind: base + 60, wrapped
        {0, 123, 90, 20, -8, 123, 10},     // lined up: keep the current heading
        {0, 123, 90, 20, -9, 123, 10},     // band edges belong to the hold
        {0, 123, 90, 20, -7, 123, 10},
        {0, 123, 90, 20, -30, 90, 10},     // wind from the left: head into it
        {0, 123, 330, 12, 10, 30, 14},     // wind-from + 60, wrapped past 360
        {0, 123, 330, 12, 45, 15, 14},     // from 45 on: wind-from + 45
        {0, 123, 90, 12, -180, 90, 14},
    };
    for (const Case& c : cases) {
        const AVCarrierCommand cmd = avCarrierRecoveryTurn(c.baseCourse, c.heading, c.windFrom, c.windKt, c.relWind);
        EXPECT_DOUBLE_EQ(cmd.headingDeg, c.goal) << "relative wind " << c.relWind;
        EXPECT_DOUBLE_EQ(cmd.speedKt, c.speedKt) << "relative wind " << c.relWind;
    }
}

TEST(CarrierLaws, RelativeWindAddsTheShipsOwnMotion)
{
    struct Case {
        double heading, speed, windFrom, windKt;
        double relFrom, relKt, offBow;
        bool inToWind;
    };
    const Case cases[] = {
        {0, 0, 90, 20, 90, 20, 90, false},          // standing still: the true wind
        {90, 20, 90, 20, 90, 40, 0, true},          // steaming into it: doubled, on the bow
        {0, 10, 0, 0, 0, 10, 0, true},              // calm: the ship's own wind from ahead
        {350, 20, 10, 20, 0, 20 * 2 * std::cos(10 * M_PI / 180), 10, false},
        {180, 10, 170, 10, 175, 20 * std::cos(5 * M_PI / 180), -5, true},
    };
    for (const Case& c : cases) {
        const AVRelativeWind r = avCarrierRelativeWind(c.heading, c.speed, c.windFrom, c.windKt);
        EXPECT_NEAR(r.fromDeg, c.relFrom, 1e-9) << "heading " << c.heading;
        EXPECT_NEAR(r.speedKt, c.relKt, 1e-9) << "heading " << c.heading;
        EXPECT_NEAR(r.fromCarrierHeadingDeg, c.offBow, 1e-9) << "heading " << c.heading;
        EXPECT_EQ(r.inToWind, c.inToWind) << "heading " << c.heading;
        EXPECT_GE(r.fromCarrierHeadingDeg, -180);
        EXPECT_LT(r.fromCarrierHeadingDeg, 180);
    }
}

TEST(CarrierLaws, FlolsAngleAndSourceLight)
{
    // An eye 100 m from the aid and 6 m above it (z is down in the body frame).
    const AVFlolsReading r = avFlolsReading(-std::sqrt(100.0 * 100.0 - 36.0), 0, -6);
    EXPECT_NEAR(r.distanceM, 100, 1e-9);
    EXPECT_NEAR(r.angleDeg, 3.43981, 1e-5);
    EXPECT_EQ(r.sourceLight, 3);

    const AVFlolsReading atTheAid = avFlolsReading(0, 0, 0);
    EXPECT_EQ(atTheAid.angleDeg, 0);
    EXPECT_EQ(atTheAid.sourceLight, 6);

    struct Case {
        double angle;
        int light;
    };
    const Case cases[] = {{4.36, 0}, {4.35, 1}, {4.02, 1}, {4.01, 2}, {3.67, 3}, {3.34, 3},
                          {3.33, 4}, {2.99, 5}, {2.66, 5}, {2.65, 6}, {-20, 6}, {90, 0}, {NAN, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(avFlolsSourceLight(c.angle), c.light) << "angle " << c.angle;
}

TEST(CarrierLaws, LiftsFollowTheirCommandBothWays)
{
    // Raised deflectors: once the command drops, lowering starts on the next step, because
    // the step sum never runs past fully up.
    AVCarrierLift jbd{0, 0, 3, 0.1};
    for (int i = 0; i < 600; ++i)
        jbd.step(0.05, true);
    EXPECT_NEAR(jbd.position, 1, 1e-6);
    EXPECT_LE(jbd.stepSum, 1);
    const double raised = jbd.position;
    jbd.step(0.05, false);
    EXPECT_LT(jbd.position, raised);
    for (int i = 0; i < 600; ++i)
        jbd.step(0.05, false);
    EXPECT_NEAR(jbd.position, 0, 1e-6);
    EXPECT_GE(jbd.position, 0);

    // The elevators' slow lag: one step moves the sum by dt / 150 and the position by a
    // 0.005 share of it.
    AVCarrierLift elevator;
    elevator.step(1.5, true);
    EXPECT_DOUBLE_EQ(elevator.stepSum, 0.01);
    EXPECT_DOUBLE_EQ(elevator.position, 0.005 * 0.01);

    // Time steps that are not forward, or broken constants, move nothing past the ends.
    AVCarrierLift odd{0.5, 0.5, 0, 0.1};
    odd.step(-1, true);
    odd.step(NAN, true);
    EXPECT_DOUBLE_EQ(odd.position, 0.5);
    odd.step(1, true);
    EXPECT_GE(odd.position, 0);
    EXPECT_LE(odd.position, 1);
    EXPECT_DOUBLE_EQ(odd.stepSum, 1);
}

}  // namespace
