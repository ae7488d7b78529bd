// The core's earth and air against published references: the U.S. Standard Atmosphere 1976
// (NOAA-S/T 76-1562, table I, at 0, 10000, 20000 and 30000 ft) and the WGS 84 ellipsoid
// (geocentric latitude and radius at 45 degrees from GeographicLib's CartConvert:
// `echo 45 0 0 | CartConvert` gives x, z of 4517590.879, 4487348.409 m).
#include "src/FDM/Heronsim/larc_earth.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace heronsim;

constexpr double kDeg = 0.017453292519943295;

struct Air {
    double altitudeFt;
    double temperatureR;
    double densitySlugFt3;
    double soundFps;
    double pressurePsf;
};

TEST(LegacyAtmosphere, MatchesTheStandardAtmosphereThroughTheTroposphere)
{
    const Air cases[] = {{0, 518.67, 0.0023769, 1116.45, 2116.22},
                         {10000, 483.03, 0.0017556, 1077.40, 1455.60},
                         {20000, 447.42, 0.0012673, 1036.93, 973.27},
                         {30000, 411.84, 0.00089069, 994.85, 629.66}};
    for (const Air& c : cases) {
        double sigma = 0, sound = 0, temperature = 0, pressure = 0;
        larc_atmosphere(c.altitudeFt, &sigma, &sound, &temperature, &pressure);
        EXPECT_NEAR(temperature, c.temperatureR, 0.3) << c.altitudeFt;
        EXPECT_NEAR(sigma * 0.002376888, c.densitySlugFt3, 0.005 * c.densitySlugFt3) << c.altitudeFt;
        EXPECT_NEAR(sound, c.soundFps, 0.001 * c.soundFps) << c.altitudeFt;
        EXPECT_NEAR(pressure, c.pressurePsf, 0.002 * c.pressurePsf) << c.altitudeFt;
    }
}

TEST(LegacyAtmosphere, OutOfRangeAltitudesTakeTheEndRows)
{
    double s0, a0, t0, p0, s, a, t, p;
    larc_atmosphere(0, &s0, &a0, &t0, &p0);
    larc_atmosphere(-500, &s, &a, &t, &p);
    EXPECT_EQ(s, s0);
    EXPECT_EQ(a, a0);
    EXPECT_EQ(p, p0);
    EXPECT_NEAR(s0, 0.00237701 / 0.002376888, 1e-12); // the table's sea level, just above 1

    double sTop, aTop, tTop, pTop;
    larc_atmosphere(240000, &sTop, &aTop, &tTop, &pTop);
    for (double alt : {300000.0, 1e12, std::numeric_limits<double>::infinity()}) {
        larc_atmosphere(alt, &s, &a, &t, &p);
        EXPECT_DOUBLE_EQ(s, sTop) << alt;
        EXPECT_DOUBLE_EQ(a, aTop) << alt;
        EXPECT_DOUBLE_EQ(p, pTop) << alt;
    }
    EXPECT_NEAR(aTop, 947.12, 1e-9);
    // Not a number falls back to sea level rather than reading outside the table.
    larc_atmosphere(std::numeric_limits<double>::quiet_NaN(), &s, &a, &t, &p);
    EXPECT_EQ(s, s0);
}

TEST(LegacyAtmosphere, TheStratosphereStartsAt36089Feet)
{
    double s, a, t, p;
    larc_atmosphere(36089, &s, &a, &t, &p);
    EXPECT_DOUBLE_EQ(t, 0.751895 * 518.7);
    EXPECT_NEAR(p, 0.2234 * 2116.2166, 1e-9);
    // The speed of sound holds over the isothermal layer.
    double a1, a2;
    larc_atmosphere(40000, &s, &a1, &t, &p);
    larc_atmosphere(60000, &s, &a2, &t, &p);
    EXPECT_NEAR(a1, 968.053, 1e-6);
    EXPECT_NEAR(a2, 968.053, 1e-6);
}

TEST(LegacyEarth, GeodeticFortyFiveDegreesMatchesTheEllipsoid)
{
    double radius = 0, geoc = 0;
    larc_geod_to_geoc(45 * kDeg, 0, &radius, &geoc);
    // CartConvert: atan2(4487348.409, 4517590.879) and the hypotenuse in feet.
    EXPECT_NEAR(geoc / kDeg, 44.8076, 0.0005);
    EXPECT_NEAR(radius, 20890714, 10);
}

TEST(LegacyEarth, GeodeticToGeocentricRoundTrips)
{
    for (double latDeg : {-80.0, -45.0, 0.0, 30.0, 49.19, 89.0}) {
        for (double alt : {0.0, 10000.0, 40000.0}) {
            double seaLevel = 0, geoc = 0;
            larc_geod_to_geoc(latDeg * kDeg, alt, &seaLevel, &geoc);
            double lat = 0, altBack = 0, seaLevelBack = 0;
            larc_geoc_to_geod(geoc, larc_geod_radius(latDeg * kDeg, alt), &lat, &altBack, &seaLevelBack);
            EXPECT_NEAR(lat, latDeg * kDeg, 1e-9) << latDeg << " " << alt;
            EXPECT_NEAR(altBack, alt, 0.01) << latDeg << " " << alt;
        }
    }
}

TEST(LegacyEarth, WithinAnArcSecondOfAPoleTheLatitudeIsKept)
{
    const double nearPole = 1.5707963267948966 - 1e-7;
    double lat = 0, alt = 0, seaLevel = 0;
    larc_geoc_to_geod(nearPole, 20855490.1877209 + 100, &lat, &alt, &seaLevel);
    EXPECT_EQ(lat, nearPole);
    EXPECT_DOUBLE_EQ(seaLevel, 20855490.1877209);
    EXPECT_NEAR(alt, 100, 1e-6);
    larc_geoc_to_geod(-nearPole, 20855490.1877209, &lat, &alt, &seaLevel);
    EXPECT_EQ(lat, -nearPole);
}

TEST(LegacyEarth, GravityIsNormalGravityAtTheEquatorAndThePole)
{
    double g = 0;
    larc_gravity(20925650, 0, &g);
    // Gravitation alone at the equator: normal gravity 9.7803 m/s^2 plus the centripetal
    // share of the earth's rotation, 0.1107 ft/s^2.
    EXPECT_NEAR(g - 0.1107, 9.7803 / 0.3048, 0.02);
    larc_gravity(20855490.1877209, 1.5707963267948966, &g);
    EXPECT_NEAR(g, 9.8322 / 0.3048, 0.02);

    // Off the equatorial radius, between the equator and the pole: the J2 term scales with
    // (equatorial radius / radius)^2, as in the radial component of the J2 field,
    // GM/r^2 (1 - 1.5 J2 (a/r)^2 (3 sin^2 lat - 1)), to within its J2^2 share; the term
    // scaled by (r/a)^2 instead is off by 0.009 ft/s^2 or more at these points.
    constexpr double kGM = 1.4076431e16, kA = 20925650, kJ2 = 0.00108263;
    const struct {
        double radius, latDeg;
    } points[] = {{kA * 1.05, 0}, {kA * 1.05, 60}, {kA * 1.2, 20}};
    for (const auto& p : points) {
        const double lat = p.latDeg * 0.017453292519943295;
        const double s = std::sin(lat) * std::sin(lat);
        const double radial = kGM / (p.radius * p.radius) * (1 - 1.5 * kJ2 * (kA / p.radius) * (kA / p.radius) * (3 * s - 1));
        larc_gravity(p.radius, lat, &g);
        EXPECT_NEAR(g, radial, 1e-4) << p.radius << " ft, " << p.latDeg << " deg";
    }
}

} // namespace
