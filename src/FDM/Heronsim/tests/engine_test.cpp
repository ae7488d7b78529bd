// The piston engine alone, its fuel in a property tree of its own: the starter and magnetos,
// the stopped engine's temperatures, the mixture and magneto corrections, the propeller.
#include "src/FDM/Heronsim/io360.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kDt = 1.0 / 120;

class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = new KSPropertyNode;
        root->getNode("/consumables/fuel/tank[0]/level-gal_us", true)->setDoubleValue(20);
        root->getNode("/consumables/fuel/tank[1]/level-gal_us", true)->setDoubleValue(20);
        engine.bindTanks(root.get());
        reset();
    }

    void reset()
    {
        engine.init(kDt);
        engine.set_p_amb(101325);
        engine.set_T_amb(288.15f);
        engine.set_Mixture_Lever_Pos(100);
        engine.set_Throttle_Lever_Pos(20);
        engine.set_Magneto_Switch_Pos(3);
    }

    /// Cranks until the engine runs (at most 5 s); the frames it took.
    int start()
    {
        engine.setStarterFlag(true);
        int frames = 0;
        while (!engine.getRunningFlag() && frames < 600) {
            engine.update();
            ++frames;
        }
        engine.setStarterFlag(false);
        return frames;
    }

    KSPropertyNode_ptr root;
    AVNewEngine engine;
};

TEST_F(EngineTest, CrankingStartsItOnceTheCounterPasses120FramesAbove450Rpm)
{
    engine.setStarterFlag(true);
    int frames = 0;
    while (!engine.getRunningFlag() && frames < 600) {
        engine.update();
        ++frames;
        if (!engine.getRunningFlag()) {
            // The starter alone holds it just below its 480 rpm.
            ASSERT_LE(engine.get_RPM(), 480);
        }
    }
    ASSERT_TRUE(engine.getRunningFlag());
    EXPECT_EQ(frames, 121);
    EXPECT_EQ(engine.get_crank_counter(), 121);
    EXPECT_GT(engine.get_RPM(), 450);
    // Running, it pulls away from the starter.
    engine.setStarterFlag(false);
    for (int i = 0; i < 600; ++i)
        engine.update();
    EXPECT_TRUE(engine.getRunningFlag());
    EXPECT_GT(engine.get_RPM(), 600);
    EXPECT_GT(engine.get_fuel_flow_gals_hr(), 0);
}

TEST_F(EngineTest, ItDoesNotStartWithoutSparkOrFuel)
{
    struct Case {
        int magnetos;
        double tank0, tank1;
    };
    for (const Case& c : {Case{0, 20, 20}, Case{3, 0, 0}, Case{3, -2, 0}}) {
        reset();
        engine.set_Magneto_Switch_Pos(c.magnetos);
        root->getNode("/consumables/fuel/tank[0]/level-gal_us")->setDoubleValue(c.tank0);
        root->getNode("/consumables/fuel/tank[1]/level-gal_us")->setDoubleValue(c.tank1);
        EXPECT_EQ(start(), 600) << c.magnetos << " " << c.tank0;
        EXPECT_FALSE(engine.getRunningFlag());
    }
    // Only the second tank holding fuel is enough.
    reset();
    root->getNode("/consumables/fuel/tank[1]/level-gal_us")->setDoubleValue(5);
    EXPECT_LT(start(), 600);
}

TEST_F(EngineTest, AStoppedEngineReadsAmbientExhaustAndCoolsItsOil)
{
    engine.update();
    EXPECT_FALSE(engine.getRunningFlag());
    EXPECT_NEAR(engine.get_EGT(), 76.73, 1e-3);
    EXPECT_NEAR(engine.get_CHT(), 76.73, 0.1);
    EXPECT_NEAR(engine.get_Manifold_Pressure(), 29.92, 1e-4); // at 0 rpm, whatever the throttle
    // Hot oil of a stopped engine relaxes towards 298 K with a 1000 s time constant.
    ASSERT_LT(start(), 600);
    for (int i = 0; i < 120 * 60; ++i)
        engine.update();
    const float hot = engine.get_oil_temp();
    ASSERT_GT(hot, 298.5f);
    engine.set_Magneto_Switch_Pos(0);
    engine.update();
    EXPECT_FALSE(engine.getRunningFlag());
    const float before = engine.get_oil_temp();
    engine.update();
    EXPECT_NEAR(before - engine.get_oil_temp(), (before - 298) / 1000 * kDt, 1e-5);
    EXPECT_NEAR(engine.get_EGT(), 76.73, 1e-3);
    // Oil pressure follows the oil temperature: cold oil reads higher at the same speed.
    EXPECT_GT(engine.get_oil_pressure(), 0);
}

TEST_F(EngineTest, OneMagnetoGives95PercentOfBoth)
{
    ASSERT_LT(start(), 600);
    for (int i = 0; i < 240; ++i)
        engine.update();
    for (int magneto : {1, 2}) {
        AVNewEngine both = engine, one = engine;
        one.set_Magneto_Switch_Pos(magneto);
        both.update();
        one.update();
        ASSERT_GT(both.get_Percentage_Power(), 0);
        EXPECT_NEAR(one.get_Percentage_Power(), 0.95f * both.get_Percentage_Power(), 1e-4) << magneto;
    }
}

TEST_F(EngineTest, MixtureAndCombustionTablesHoldTheirEnds)
{
    EXPECT_FLOAT_EQ(AVNewEngine::Lookup_Combustion_Efficiency(0.0f), 0.98f);
    EXPECT_FLOAT_EQ(AVNewEngine::Lookup_Combustion_Efficiency(1.05f), 0.95f);
    EXPECT_NEAR(AVNewEngine::Lookup_Combustion_Efficiency(1.25f), 0.745f, 1e-6);
    EXPECT_NEAR(AVNewEngine::Lookup_Combustion_Efficiency(2.0f), 0.525f - 0.4f * 0.45f, 1e-6);
    EXPECT_FLOAT_EQ(AVNewEngine::Power_Mixture_Correlation(14.7f / 13), 100);
    EXPECT_NEAR(AVNewEngine::Power_Mixture_Correlation(14.7f / 8), 78 - 1.1875f * 9.846154f, 1e-4);
    EXPECT_NEAR(AVNewEngine::Power_Mixture_Correlation(14.7f / 30), 58 - 5.5f * 3.5555556f, 1e-3);
    // Mixture cut-off: no fuel, no power, and it stops.
    ASSERT_LT(start(), 600);
    engine.set_Mixture_Lever_Pos(0);
    engine.update();
    EXPECT_EQ(engine.get_Percentage_Power(), 0);
    EXPECT_EQ(engine.get_fuel_flow_gals_hr(), 0);
}

TEST_F(EngineTest, StandingStillAtFullPowerGivesNoThrust)
{
    ASSERT_LT(start(), 600);
    engine.set_Throttle_Lever_Pos(100);
    for (int i = 0; i < 600; ++i)
        engine.update();
    EXPECT_GT(engine.get_Percentage_Power(), 50);
    EXPECT_EQ(engine.get_prop_thrust_SI(), 0);
    engine.set_IAS(60);
    engine.update();
    EXPECT_GT(engine.get_prop_thrust_SI(), 500);
    EXPECT_TRUE(std::isfinite(engine.get_RPM()));
}

} // namespace
