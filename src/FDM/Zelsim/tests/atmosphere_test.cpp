/*
 * Checks the standard-atmosphere and air-data functions against worked numbers, and the mapping
 * between version names and numbers. The atmosphere functions are called statically, so no test
 * depends on a state left by another. Table lookups are compared between, on and beyond the rows;
 * the airspeed conversions are checked both against fixed values and by inverting one with the
 * other.
 */
#include "src/FDM/Zelsim/atmosphere.hpp"
#include "src/FDM/Zelsim/version.hpp"

#include "keelson/debug/exception.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using zelsim::Atmosphere;

namespace {

// Multiply to get knots, divide to get m/s: 120 / kKnot is 61.73 m/s.
constexpr float kKnot = 1.9438444f; // knots per m/s

TEST(ZelsimAtmosphere, TableRowsBlendAndExtrapolate)
{
    struct Case
    {
        const char* what;
        std::function<float()> value;
        double expected;
        double tolerance;
    };
    const Case cases[] = {
        {"pressure halfway between rows 1 and 2", [] { return Atmosphere::getStdPressure(450); }, 96148, 0.5},
        {"temperature below the table, from rows 0 and 1", [] { return Atmosphere::getStdTemperature(-1000); },
         294.554, 0.001},
        {"density above the table, from rows 34 and 35", [] { return Atmosphere::getStdDensity(31000); },
         0.015426, 1e-5},
        {"sea-level temperature of the table", [] { return Atmosphere::getStdTemperature(0); }, 288.11, 1e-4},
        {"a row itself", [] { return Atmosphere::getStdDensity(10800); }, 0.37417, 1e-6},
        {"Mach 1 at the table's sea level", [] { return Atmosphere::calcMach(340.27f, 288.11f); }, 1.0, 1e-4},
        {"speed of sound back from Mach 1", [] { return Atmosphere::spdFromMach(1, 288.11f); }, 340.273, 0.01},
        {"density of the gas law", [] { return Atmosphere::calcStdDensity(101325, 288.11f); }, 1.22513, 1e-4},
        {"equivalent airspeed at a quarter of sea-level density",
         [] { return Atmosphere::calcVEAS(100, 1.225f / 4); }, 50, 1e-3},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.value(), c.expected, c.tolerance) << c.what;
    // This is the last valid index, not a row count: rows run from 0 to 35, which is why
    // extrapolation above the table uses 34 and 35.
    EXPECT_EQ(Atmosphere::maxTableIndex(), 35);
}

TEST(ZelsimAtmosphere, AirDataOfCalibratedAirspeedAndMach)
{
    // 120 kt calibrated at sea level is the true speed there.
    EXPECT_NEAR(Atmosphere::spdFromVCAS(120 / kKnot, 101325, 288.11f), 61.73f, 0.01f);

    // At 3048 m in standard air, 250 kt calibrated is 288.7 kt true.
    const zelsim::Air air = Atmosphere::calcStdAir(3048);
    // The round trip starts from this computed speed, not from the rounded 288.7, so it can be
    // held to 0.05 kt while the speed itself is allowed 0.3 %.
    const float tas = Atmosphere::spdFromVCAS(250 / kKnot, air) * kKnot;
    EXPECT_NEAR(tas, 288.7f, 288.7f * 0.003f);
    // and calcVCAS inverts it
    EXPECT_NEAR(Atmosphere::calcVCAS(tas / kKnot, air.pressure, air.temperature) * kKnot, 250.0f, 0.05f);

    // Subsonic at sea level, calibrated equals true.
    for (float v : {10.0f, 100.0f, 250.0f})
        EXPECT_NEAR(Atmosphere::calcVCAS(v, 101325, 288.11f), v, v * 1e-4f) << v;

    // Behind the pitot's normal shock at Mach 2, the total-to-static ratio of Rayleigh.
    EXPECT_NEAR(Atmosphere::pitotPressureRatio(4.0f), 5.6404f, 1e-3f);
    // Isentropic just below Mach 1, and both forms meet at Mach 1.
    EXPECT_NEAR(Atmosphere::pitotPressureRatio(0.99f * 0.99f), std::pow(1 + 0.2f * 0.9801f, 3.5f), 1e-5f);
    // The argument is Mach squared. At 1 the isentropic form gives 1.2^3.5 = 1.8929.
    EXPECT_NEAR(Atmosphere::pitotPressureRatio(1.0f), 1.8929f, 1e-3f);

    // The braces fill temperature, pressure and density in that order. At 100 m/s the temperature
    // rises by 10000 * 0.00049765944, about 4.98 K.
    const zelsim::Air stag = Atmosphere::calcStagnationState(100, {288.11f, 101325, 1.225f});
    EXPECT_NEAR(stag.temperature, 288.11f + 100 * 100 * 0.00049765944f, 1e-3f);
    EXPECT_NEAR(stag.pressure, stag.density * 287.058f * stag.temperature, 1.0f);
}

TEST(ZelsimVersion, NamesAndNumbers)
{
    struct Case
    {
        const char* name;
        int number;
    } cases[] = {
        {"ZELSIM_VERSION_ORIGINAL", 0}, {"ZELSIM_VERSION_32", 1}, {"2017.2", 2},
        {"2018.1", 3}, {"ZELSIM_VERSION_CURRENT", 3}, {"2019.1", 0}, {"2018.1 ", 0}, {"", 0},
    };
    for (const Case& c : cases) {
        // A fresh object for each name, so a number kept from an earlier name cannot pass for this
        // one's result.
        zelsim::Version v;
        v.setVersion(c.name);
        EXPECT_EQ(v.getVersion(), c.number) << c.name;
    }
    EXPECT_EQ(zelsim::Version::getName(2), "2017.2");
    // The argument is a position in the list of names, not a version number: position 4 is the
    // current alias, whose number is 3.
    EXPECT_EQ(zelsim::Version::getName(4), "ZELSIM_VERSION_CURRENT");
    EXPECT_THROW(zelsim::Version::getName(5), ks_range_exception);
    EXPECT_THROW(zelsim::Version::getName(-1), ks_range_exception);
}

} // namespace
