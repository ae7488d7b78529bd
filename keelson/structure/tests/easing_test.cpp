/*
 * Checks the easing functions at points with known results, then walks the table of named curves
 * to check their end points, the middle of the in-out forms and the number of names.
 */
#include "keelson/structure/easing_functions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

using namespace keelson::easing;

namespace {

TEST(Easing, KnownValuesOfTheCurves)
{
    // Most values follow by hand: easeInOutQuad at 0.25 is 2 * 0.25^2 = 0.125, and easeInBounce at
    // 0.5 is 1 - 0.765625 = 0.234375, the mirror of easeOutBounce.
    struct Case
    {
        EasingFunc f;
        double t, expected;
    } cases[] = {
        {easeOutBounce, 0.5, 0.765625}, {easeOutBounce, 1, 1},     {easeInBack, 1, 1},
        {easeInElastic, 0, 0},          {easeInElastic, 1, 1},     {swing, 0.5, 0.5},
        {easeInQuad, 0.5, 0.25},        {easeOutQuad, 0.5, 0.75},  {easeInOutQuad, 0.25, 0.125},
        {easeInOutCubic, 0.75, 0.9375}, {easeInExpo, 0, 0},        {easeOutExpo, 1, 1},
        {easeInOutExpo, 0.5, 0.5},      {easeInOutSine, 0.5, 0.5}, {easeOutSine, 1, 1},
        {easeInBounce, 0.5, 0.234375},  {easeInOutBounce, 0.5, 0.5},
        {easeOutBack, 0, 0},            {easeInOutElastic, 0.5, 0.5},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.f(c.t), c.expected, 1e-12) << "t=" << c.t;
}

TEST(Easing, EveryNamedCurveRunsFromZeroToOne)
{
    std::set<std::string> names;
    for (const auto& e : easingFunctions) {
        names.insert(e.name);
        EXPECT_NEAR(e.func(0), 0, 1e-3) << e.name;
        EXPECT_NEAR(e.func(1), 1, 1e-3) << e.name;
        // The in-out forms meet in the middle.
        if (std::string(e.name).starts_with("easeInOut")) {
            EXPECT_NEAR(e.func(0.5), 0.5, 1e-9) << e.name;
        }
    }
    // A set drops repeats, so this counts distinct names.
    EXPECT_EQ(names.size(), 32u);
    EXPECT_STREQ(easingFunctions[0].name, "linear");
}

} // namespace
