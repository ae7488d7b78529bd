#include "src/FDM/Zelsim/prop_engine.hpp"
#include "src/FDM/Zelsim/thruster.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace zelsim;

namespace {

constexpr float kLbf = 4.44822f; // newtons per pound-force

TEST(ZelsimJet, ThrustSpoolAndReverse)
{
    struct Case
    {
        const char* what;
        bool fuel, reverse;
        float speed; // forward airspeed
        float thrust;
    } cases[] = {
        {"full throttle, static, spooled up", true, false, 0, 1000 * kLbf},
        {"reverse", true, true, 0, -0.2f * 1000 * kLbf},
        {"at the exhaust speed the ram leaves nothing", true, false, 800, 0},
        {"without fuel the throttle closes", false, false, 0, 0},
    };
    for (const Case& c : cases) {
        Jet jet;
        jet.setMaxThrust(1000 * kLbf, 0);
        jet.setThrottle(1);
        jet.setReheat(1); // no afterburner: ignored
        jet.setFuelState(c.fuel);
        jet.setReverse(c.reverse);
        const float wind[3] = {-c.speed, 0, 0};
        jet.setWind(wind);
        for (int i = 0; i < 60 * 120; ++i) // a minute at 120 Hz
            jet.integrate(1.0f / 120);
        float t[3];
        jet.getThrust(t);
        EXPECT_NEAR(t[0], c.thrust, std::fabs(c.thrust) * 1e-4f + 0.5f) << c.what;
        if (!c.fuel) {
            EXPECT_NEAR(jet.getN1(), 55, 1e-3f) << c.what;
        }
    }

    // Spooling takes time; vectoring turns the thrust in the x-z plane only.
    Jet jet;
    jet.setMaxThrust(10000, 15000);
    jet.setThrottle(1);
    jet.integrate(0.1f);
    float t[3];
    jet.getThrust(t);
    EXPECT_LT(t[0], 1000);
    for (int i = 0; i < 60 * 120; ++i)
        jet.integrate(1.0f / 120);
    jet.setVectorAngle(0.5f);
    jet.setRotation(1);
    jet.getThrust(t);
    EXPECT_NEAR(std::hypot(t[0], t[2]), 10000, 1);
    EXPECT_NEAR(t[2], -10000 * std::sin(0.5f), 1);
    EXPECT_EQ(t[1], 0);
}

TEST(ZelsimShaftEngines, PowerTorqueAndSpeed)
{
    // A piston engine below 60 rpm is not running and makes no power; with the starter it
    // gives 15 % of its rated torque plus friction.
    PistonEngine piston(1.5e5f, 270);
    piston.setMagnetos(3);
    piston.setMixture(1);
    piston.setThrottle(1);
    piston.calc(101325, 288.11f, 6.0f);
    EXPECT_FALSE(piston.isRunning());
    const float friction = 1.5e5f / 270 * 0.08f;
    EXPECT_NEAR(piston.getTorque(), -friction, 1e-2f);
    piston.setStarter(true);
    piston.calc(101325, 288.11f, 6.0f);
    EXPECT_NEAR(piston.getTorque(), 1.5e5f * 0.15f / 270 - friction, 1e-2f);
    piston.setStarter(false);
    piston.calc(101325, 288.11f, 200);
    EXPECT_TRUE(piston.isRunning());
    EXPECT_GT(piston.getTorque(), 0);

    // An electric motor at its no-load speed (voltage × Kv) gives no torque; stalled, all.
    ElectricEngine motor(20, 50, 0.1f);
    EXPECT_FLOAT_EQ(motor.getOmega0(), 1000);
    motor.setThrottle(1);
    motor.calc(101325, 288.11f, 1000);
    EXPECT_NEAR(motor.getTorque(), 0, 1e-5f);
    motor.calc(101325, 288.11f, 0);
    EXPECT_NEAR(motor.getTorque(), (1.0f / 50) * (1.0f / 50) * 1000 / 0.1f, 1e-4f);

    // The turbine's flat rating caps its torque at rating / speed.
    TurbineEngine turbine(5e5f, 200, 0, 3e5f);
    turbine.setThrottle(1);
    turbine.setFuelState(true);
    turbine.calc(101325, 288.11f, 200);
    turbine.stabilize();
    EXPECT_NEAR(turbine.getTorque(), 3e5f / 200, 1);
}

TEST(ZelsimPropEngine, ReactionTorqueAndPropeller)
{
    struct Case
    {
        const char* what;
        float moment;
        bool contra;
        float torqueSign; // along the thrust axis
    } cases[] = {{"positive moment", 2, false, -1}, {"negative moment", -2, false, 1}, {"contra-rotating", 2, true, 0}};
    for (const Case& c : cases) {
        PropEngine pe(new Propeller(1, 60, 250, 1.225f, 1.5e5f), new PistonEngine(1.5e5f, 270), c.moment);
        pe.setContraPair(c.contra);
        pe.setThrottle(1);
        pe.setMixture(1);
        pe.setMagnetos(3);
        pe.stabilize();
        pe.integrate(0.01f);
        float torque[3], gyro[3], thrust[3];
        pe.getTorque(torque);
        pe.getGyro(gyro);
        pe.getThrust(thrust);
        EXPECT_GT(thrust[0], 0) << c.what;
        if (c.torqueSign == 0) {
            EXPECT_EQ(torque[0], 0) << c.what;
            EXPECT_EQ(gyro[0], 0) << c.what;
        } else {
            EXPECT_GT(torque[0] * c.torqueSign, 0) << c.what;
        }
    }

    // At the advance ratio of no thrust (exactly 1, taken as 0.9999) the propeller still absorbs
    // a little; windmilling past it the torque turns negative.
    Propeller prop(1, 60, 250, 1.225f, 1.5e5f);
    const float j0 = prop.getJ0();
    float thrust, torque;
    prop.calc(1.225f, j0 * 100, 100, &thrust, &torque);
    EXPECT_NEAR(thrust, 0, std::fabs(1.225f * 0.5f * (100 * 100 + j0 * j0 * 1e4f)) * 1e-3f);
    prop.calc(1.225f, j0 * 100 * 1.5f, 100, &thrust, &torque);
    EXPECT_LT(thrust, 0);
    EXPECT_LT(torque, 0);
}

} // namespace
