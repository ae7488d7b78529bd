/*
 * Checks the magnetic field model against published values, at the poles, and for how it treats
 * dates. The main test sends each table row through computeMagneticField, a KSMagVar object and
 * ksGetMagVar, and expects one declination from all three. The rest cover finite results, day
 * numbers and the values of an object not yet updated.
 */
#include "keelson/math/magvar.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kRad = 0.017453292519943295;

struct WmmTestValue {
    double year, heightKm, latDeg, lonDeg;
    // Field components north, east and down in nanotesla, then angles that follow from them: in
    // the first row atan2(-445.9, 6627.1) is -3.85 degrees.
    double x, y, z, declDeg, inclDeg;
};

// The test values published with WMM2015.
const WmmTestValue kWmmTestValues[] = {
    {2015.0, 0, 80, 0, 6627.1, -445.9, 54432.3, -3.85, 83.04},
    {2015.0, 0, 0, 120, 39518.2, 392.9, -11252.4, 0.57, -15.89},
    {2015.0, 0, -80, 240, 5797.3, 15761.1, -52919.1, 69.81, -72.39},
    {2015.0, 100, 80, 0, 6314.3, -471.6, 52269.8, -4.27, 83.09},
    {2015.0, 100, 0, 120, 37535.6, 364.4, -10773.4, 0.56, -16.01},
    {2015.0, 100, -80, 240, 5613.1, 14791.5, -50378.6, 69.22, -72.57},
    {2017.5, 0, 80, 0, 6599.4, -317.1, 54459.2, -2.75, 83.08},
    {2017.5, 0, 0, 120, 39571.4, 222.5, -11030.1, 0.32, -15.57},
    {2017.5, 0, -80, 240, 5873.8, 15781.4, -52687.9, 69.58, -72.28},
    {2017.5, 100, 80, 0, 6290.5, -348.5, 52292.7, -3.17, 83.13},
    {2017.5, 100, 0, 120, 37585.5, 209.5, -10564.2, 0.32, -15.70},
    {2017.5, 100, -80, 240, 5683.5, 14808.8, -50163.0, 69.00, -72.45},
};

TEST(MagVar, MatchesWmm2015TestValues)
{
    for (const auto& t : kWmmTestValues) {
        SCOPED_TRACE(::testing::Message() << t.year << " " << t.heightKm << " km " << t.latDeg << " " << t.lonDeg);
        // Counts days from the start of 2015. For 2017.5 this gives 2457937.125, and the
        // conversion to long drops the .125.
        const double julianDate = 2457024.0 + (t.year - 2015.0) * 365.25;
        double field[KS_FIELD_COUNT];
        const double decl =
            computeMagneticField(t.latDeg * kRad, t.lonDeg * kRad, t.heightKm, long(julianDate), field);
        // The table is rounded to 0.1, and the limit allows for that and for the dropped part of a
        // day.
        EXPECT_NEAR(field[KS_FIELD_X], t.x, 0.15);
        EXPECT_NEAR(field[KS_FIELD_Y], t.y, 0.15);
        EXPECT_NEAR(field[KS_FIELD_Z], t.z, 0.15);
        EXPECT_NEAR(decl / kRad, t.declDeg, 0.006);

        KSMagVar mv;
        // Heights are kilometres in the table and in computeMagneticField, but metres in KSGeod.
        mv.update(KSGeod::fromDegM(t.lonDeg, t.latDeg, t.heightKm * 1000.0), julianDate);
        EXPECT_DOUBLE_EQ(mv.magVar(), decl);
        EXPECT_NEAR(mv.magDip() / kRad, t.inclDeg, 0.006);
        EXPECT_DOUBLE_EQ(ksGetMagVar(KSGeod::fromDegM(t.lonDeg, t.latDeg, t.heightKm * 1000.0), julianDate), decl);
    }
}

TEST(MagVar, PolesStayFinite)
{
    for (double lat : {90.0, -90.0}) {
        double field[KS_FIELD_COUNT];
        // The cosine of latitude vanishes at a pole, so a division by it would make the east
        // component infinite or NaN.
        const double decl = computeMagneticField(lat * kRad, 0.3, 0.0, 2457024, field);
        for (double v : field)
            EXPECT_TRUE(std::isfinite(v));
        EXPECT_TRUE(std::isfinite(decl));
    }
}

TEST(MagVar, DayNumberDropsTheFraction)
{
    KSMagVar morning, evening;
    // Julian day numbers change at noon: .0 and .99 lie in the same day number.
    morning.update(KSGeod::fromDeg(10, 50), 2458000.0);
    evening.update(KSGeod::fromDeg(10, 50), 2458000.99);
    EXPECT_EQ(morning.magVar(), evening.magVar());
    EXPECT_EQ(morning.magDip(), evening.magDip());
    // Before its first update an object answers zero for both angles.
    EXPECT_EQ(KSMagVar().magVar(), 0.0);
    EXPECT_EQ(KSMagVar().magDip(), 0.0);
}

TEST(MagVar, JulianDayNumbers)
{
    // Years up to 99 can be short forms: 0 and 15 mean 2000 and 2015, while 99 means 1999. Larger
    // ones count from 1900, so 100 gives the same day as 0.
    EXPECT_EQ(yymmddToJulianDays(0, 1, 1), 2451545);
    EXPECT_EQ(yymmddToJulianDays(100, 1, 1), 2451545);
    EXPECT_EQ(yymmddToJulianDays(15, 1, 1), 2457024);
    EXPECT_EQ(yymmddToJulianDays(120, 2, 29), 2458909);
    EXPECT_EQ(yymmddToJulianDays(99, 12, 31), 2451544);
}

} // namespace
