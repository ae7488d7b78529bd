/*
 * Checks the standard atmosphere and altimetry functions against tabulated values, analytic limits
 * and round trips. PT_vs_hpt takes metres, optionally followed by sea-level pressure in Pa and
 * temperature in K, and gives a pressure and temperature pair. The other cases hold the altimetry
 * helpers and the pressure altitude table to that same model, so a change to it can fail several
 * tests at once.
 */
#include "src/Environment/atmosphere.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(StandardAtmosphere, MatchesTheIcaoTable)
{
    // ICAO standard atmosphere at geopotential heights.
    struct Case {
        double h, pressure, pressureTol, temperature;
    };
    // The tolerance follows the digits of the expected value: 113929 Pa is given to whole pascals,
    // hence 1.
    const Case cases[] = {
        {0, 101325.0, 0.01, 288.15},     {1000, 89874.57, 0.01, 281.65}, {3048, 69681.66, 0.01, 268.338},
        {11000, 22632.06, 0.01, 216.65}, {20000, 5474.89, 0.01, 216.65}, {32000, 868.02, 0.01, 228.65},
        {90000, 0.156, 0.005, 196.65},   {-1000, 113929, 1, 294.65},
    };
    for (const Case& c : cases) {
        const auto [P, T] = PT_vs_hpt(c.h);
        EXPECT_NEAR(P, c.pressure, c.pressureTol) << c.h;
        EXPECT_NEAR(T, c.temperature, 0.001) << c.h;
    }
    EXPECT_NEAR(PT_vs_hpt(3048).first / atmodel::inHg, 20.577, 0.001);
}

TEST(StandardAtmosphere, TropopauseFollowsTheSeaLevelTemperature)
{
    // 10 K colder at sea level: the temperature reaches 216.65 K about 1538 m lower.
    const double top = (278.15 - 216.65) / 0.0065;
    // A drop of 61.5 K at 6.5 K/km puts top near 9462 m, and the second check wants no further
    // cooling above it.
    EXPECT_NEAR(PT_vs_hpt(top, 101325, 278.15).second, 216.65, 1e-9);
    EXPECT_NEAR(PT_vs_hpt(top + 1000, 101325, 278.15).second, 216.65, 1e-9);
}

TEST(StandardAtmosphere, HeightPastTheLayersGivesZero)
{
    // NaN compares false with every height, so no layer can claim it.
    const auto [P, T] = PT_vs_hpt(std::nan(""));
    EXPECT_EQ(P, 0.0);
    EXPECT_EQ(T, 0.0);
}

TEST(Altimetry, QnhAndPressureAltitude)
{
    EXPECT_NEAR(qnhFromFieldPressure(1000, 89874.57), 101325.0, 0.05);
    for (double q : {98000.0, 101325.0, 103500.0})
        for (double h : {-300.0, 0.0, 1500.0, 9000.0})
            EXPECT_NEAR(altitudeFromPressure(pressureFromAltitude(h, q), q), h, 1e-6) << q << " " << h;
    // 1000 ft is 304.8 m, which costs 1.9812 K of temperature and 0.6096 K of dewpoint; note that
    // the two functions take height and value in opposite order.
    EXPECT_NEAR(approxTemperatureAtFeet(1000, 15), 15 - 1.9812, 1e-9);
    EXPECT_NEAR(approxDewpointAtFeet(5, 1000), 5 - 0.6096, 1e-9);
}

TEST(PressureAltitudeTable, StandardSettingReadsTrueAltitude)
{
    AVPressureAltitudeTable table;
    ASSERT_EQ(table.table()->size(), 41u);
    EXPECT_NEAR(table.table()->interpolate(29.92125984251968), 0.0, 1e-6);
    // 29.92126 inHg is a pressure altitude of 0 ft.
    EXPECT_NEAR(table.reading(29.92126, 29.92125984251968), 0.0, 0.01);
    EXPECT_NEAR(table.reading(PT_vs_hpt(3000).first / atmodel::inHg, 29.92125984251968), 3000 / 0.3048, 1e-6);
}

} // namespace
