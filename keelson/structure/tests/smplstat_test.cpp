/*
 * Pins the statistics class and the Student t quantile to hand-computed numbers. The first test
 * fills one sample, reads each figure and then resets, the second takes samples too small or
 * uniform for a spread, and the last runs a table of quantiles.
 */
#include "keelson/structure/smplstat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SampleStatistic, DescribesASampleAndResetKeepsTheCumulativeSum)
{
    SampleStatistic s;
    for (double x : {2, 4, 4, 4, 5, 5, 7, 9})
        s.add(x);
    EXPECT_EQ(s.samples(), 8);
    EXPECT_DOUBLE_EQ(s.mean(), 5.0);
    // The mean is 40 / 8 = 5 and the squared deviations add up to 32; dividing by n - 1 = 7 gives
    // a variance of 4.571 and this root.
    EXPECT_DOUBLE_EQ(s.stdDev(), 2.138089935299395);
    EXPECT_DOUBLE_EQ(s.stdDev(), std::sqrt(32.0 / 7.0));
    EXPECT_EQ(s.min(), 2);
    EXPECT_EQ(s.max(), 9);
    EXPECT_EQ(s.total(), 40);
    // t(0.975, 7) by the approximation, times stdDev / sqrt(8).
    EXPECT_NEAR(s.confidence(95), s.stdDev() * studentTQuantile(0.975, 7) / std::sqrt(8.0), 1e-12);
    // A level may be given as a fraction or as a percentage.
    EXPECT_DOUBLE_EQ(s.confidence(0.95), s.confidence(95));

    s.reset();
    EXPECT_EQ(s.samples(), 0);
    EXPECT_EQ(s.mean(), 0);
    EXPECT_EQ(s.stdDev(), 0);
    EXPECT_EQ(s.min(), kInf);
    EXPECT_EQ(s.max(), -kInf);
    EXPECT_EQ(s.confidence(95), kInf);
    EXPECT_EQ(s.cumulative(), 40);
    s.add(1);
    EXPECT_EQ(s.cumulative(), 41);
}

TEST(SampleStatistic, SmallAndDegenerateSamples)
{
    SampleStatistic one;
    one.add(3);
    EXPECT_EQ(one.stdDev(), 0);
    // One value gives no estimate of the spread, so the interval is unbounded rather than zero.
    EXPECT_EQ(one.confidence(95), kInf);

    SampleStatistic same;
    same.add(3);
    same.add(3);
    EXPECT_EQ(same.var(), 0);
    EXPECT_EQ(same.stdDev(), 0);
    EXPECT_EQ(same.confidence(95), 0);

    SampleStatistic nan;
    nan.add(1);
    nan.add(std::nan(""));
    EXPECT_EQ(nan.min(), 1); // NaN moves neither extreme
    EXPECT_EQ(nan.max(), 1);
    EXPECT_TRUE(std::isnan(nan.mean()));
}

TEST(StudentT, QuantilesOfTheApproximation)
{
    struct Case
    {
        double p;
        int df;
        double expected, tolerance;
    } cases[] = {
        {0.5, 1, 0, 0},          {0.5, 17, 0, 0},         {0.975, 1, 12.7062, 1e-3},
        {0.025, 2, -4.3027, 1e-3}, {0.975, 10, 2.2296, 2e-3}, {0.975, 30, 2.0428, 1e-3},
        {0.975, 0, kInf, 0},     {0.4, 0, -kInf, 0},      {0.0, 5, -kInf, 0},
        {1.0, 5, kInf, 0},
    };
    for (const auto& c : cases) {
        const double t = studentTQuantile(c.p, c.df);
        // Infinity minus infinity is NaN, so a tolerance cannot judge the infinite expectations.
        if (std::isinf(c.expected))
            EXPECT_EQ(t, c.expected) << c.p << " " << c.df;
        else
            EXPECT_NEAR(t, c.expected, c.tolerance) << c.p << " " << c.df;
    }
}

} // namespace
