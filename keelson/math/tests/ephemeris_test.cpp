/*
 * Checks computed positions of the sun, moon and planets against tables of reference values, and
 * the star reader against inline text, the shipped catalogue and a compressed file. The table
 * tests read rows of numbers with readCases, feed the first three to update and compare the
 * results with the remaining columns. Directions are compared as angles on the sky or across the
 * 0/360 seam, so that equal directions written differently do not count as errors. Each update
 * replaces the positions of the one before, so results have to be read before the next call.
 */
#include "keelson/math/ephemeris.hpp"

#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/path.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kRadToDeg = 57.29577951308232;

// Angle between two directions on the sky, degrees.
double separationDeg(double ra1, double dec1, double ra2, double dec2)
{
    const double c = std::sin(dec1) * std::sin(dec2) + std::cos(dec1) * std::cos(dec2) * std::cos(ra1 - ra2);
    // For nearly equal directions rounding can push the cosine just past 1, where acos gives NaN
    // and the comparison would fail. The clamp turns that into an angle of zero.
    return std::acos(std::min(1.0, std::max(-1.0, c))) * kRadToDeg;
}

// The lines of a case file beside this test that hold `count` numbers.
std::vector<std::vector<double>> readCases(const std::string& name, size_t count)
{
    std::vector<std::vector<double>> cases;
    std::ifstream in(std::string(KS_TEST_DIR) + "/" + name);
    std::string line;
    // Reading a line stops at the first field that is not a number, so a heading yields too few
    // values and is dropped. A missing file yields no cases at all, which is why callers check the
    // number of rows first.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<double> v;
        double x;
        while (fields >> x)
            v.push_back(x);
        if (v.size() == count)
            cases.push_back(v);
    }
    return cases;
}

std::vector<std::vector<double>> pyEphemCases()
{
    // Twenty-two columns: three inputs to update, right ascension and declination of the sun and
    // of the moon, the moon's phase, then seven such pairs for the planets (3 + 2 + 2 + 1 + 14).
    // The angles are in radians.
    return readCases("ephemeris_cases.txt", 22);
}

// The orbital-element method leaves out the planets' mutual perturbations, which shift
// Jupiter and Saturn by several tenths of a degree; the others stay within 0.1 degree.
const struct {
    // The order must be that of eph.planets(), because one index picks both the planet and its
    // tolerance.
    const char* name;
    double toleranceDeg;
} kPlanetTolerance[] = {{"Mercury", 0.1}, {"Venus", 0.1}, {"Mars", 0.1}, {"Jupiter", 0.15},
                        {"Saturn", 0.25},  {"Uranus", 0.1}, {"Neptune", 0.1}};

TEST(Ephemeris, AgreesWithPyEphem)
{
    const auto cases = pyEphemCases();
    // Without this check an absent or misread table would let the loop run zero times and the test
    // pass.
    ASSERT_GE(cases.size(), 10u);
    KSEphemeris eph("");
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mjd " << c[0] << " lat " << c[2]);
        eph.update(c[0], c[1], c[2]);
        double ra, dec;
        eph.sun().position(ra, dec);
        EXPECT_LT(separationDeg(ra, dec, c[3], c[4]), 0.02) << "sun";
        eph.moon().position(ra, dec);
        EXPECT_LT(separationDeg(ra, dec, c[5], c[6]), 0.1) << "moon";
        EXPECT_NEAR(eph.moon().phase(), c[7], 0.02) << "moon phase";
        ASSERT_EQ(eph.planetCount(), 7);
        for (int p = 0; p < 7; ++p) {
            const auto& planet = eph.planets()[size_t(p)];
            // Planet p has its pair in columns 8 + 2p and 9 + 2p: Saturn, p = 4, uses 16 and 17.
            const double sep = separationDeg(planet[0], planet[1], c[8 + 2 * p], c[9 + 2 * p]);
            EXPECT_LT(sep, kPlanetTolerance[p].toleranceDeg) << kPlanetTolerance[p].name;
        }
    }
}

// Difference of two angles in degrees, across the 0/360 seam.
double angleDiffDeg(double a, double b)
{
    // std::remainder takes off the nearest whole number of turns, so 359.9 against 0.1 leaves -0.2
    // and the result is 0.2 rather than 359.8.
    return std::fabs(std::remainder(a - b, 360.0));
}

// The moon by the same method, computed apart by make_moon_cases.py at instants where its
// 0.055 degree latitude term matters most: a slip in any term shows far above the tolerance.
TEST(Ephemeris, MoonMatchesTheMethodAtDatesWhereEachTermMatters)
{
    // Three inputs and four expected angles, these in degrees, unlike the radians of the other
    // table.
    const auto cases = readCases("moon_cases.txt", 7);
    ASSERT_GE(cases.size(), 10u);
    KSEphemeris eph("");
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mjd " << c[0] << " lst " << c[1] << " lat " << c[2]);
        eph.update(c[0], c[1], c[2]);
        const MoonPos& moon = eph.moon();
        // Latitude and declination do not wrap and are compared directly; longitude and right
        // ascension go through angleDiffDeg.
        EXPECT_NEAR(moon.latEcl() * kRadToDeg, c[3], 1e-6) << "ecliptic latitude";
        EXPECT_LT(angleDiffDeg(moon.lonEcl() * kRadToDeg, c[4]), 1e-6) << "ecliptic longitude";
        EXPECT_LT(angleDiffDeg(moon.rightAscension() * kRadToDeg, c[5]), 1e-6) << "right ascension";
        EXPECT_NEAR(moon.declination() * kRadToDeg, c[6], 1e-6) << "declination";
    }
}

TEST(Ephemeris, MoonPhaseAndBrightness)
{
    // The day numbers turn over at noon: 11:00 is 23 hours after the noon before, 23/24 = .9583,
    // and 04:44 is 16 h 44 min after it, .697.
    KSEphemeris eph("");
    // Total solar eclipse of 1999-08-11, 11:00 UT: new moon.
    eph.update(36381.9583333333, 8.43, 48.0);
    // Phase is a lit fraction, near 0 at new moon and near 1 at full moon. The brightness factor
    // is also held to the range 0 to 1 at the two ends, where a fitted or rounded formula could
    // step outside it.
    EXPECT_LT(eph.moon().phase(), 0.002);
    EXPECT_LT(eph.moon().brightnessFactor(), 0.1);
    EXPECT_GE(eph.moon().brightnessFactor(), 0.0);
    // Total lunar eclipse of 2000-01-21, 04:44 UT: full moon.
    eph.update(36544.697, 12.0, 0.0);
    EXPECT_GT(eph.moon().phase(), 0.998);
    EXPECT_GT(eph.moon().brightnessFactor(), 0.97);
    EXPECT_LE(eph.moon().brightnessFactor(), 1.0);
    // The moon's distance stays near 60 earth radii and the sun's near 1 AU.
    EXPECT_NEAR(eph.moon().distance(), 60.3, 4.0);
    EXPECT_NEAR(eph.sun().distance(), 1.0, 0.02);
}

TEST(Ephemeris, ObserverLatitudeMovesTheMoon)
{
    // Parallax: about one degree between the poles' views, and continuous through the equator.
    KSEphemeris eph("");
    double raS, decS, raN, decN, raE, decE, raE2, decE2;
    // Day and sidereal time stay the same in all four updates, so any shift of the moon comes from
    // the latitude alone.
    eph.update(45000.25, 6.0, -60.0);
    eph.moon().position(raS, decS);
    eph.update(45000.25, 6.0, 60.0);
    eph.moon().position(raN, decN);
    eph.update(45000.25, 6.0, 0.0);
    eph.moon().position(raE, decE);
    // A tiny step off the equator must give almost the same direction; a formula that treats
    // latitude zero as a separate case with another result would show as a jump.
    eph.update(45000.25, 6.0, 1e-6);
    eph.moon().position(raE2, decE2);
    EXPECT_GT(separationDeg(raS, decS, raN, decN), 0.8);
    EXPECT_LT(separationDeg(raE, decE, raE2, decE2), 1e-6);
}

struct StarText {
    const char* name;
    const char* text;
    // In the order the parser stores: right ascension, declination, magnitude.
    std::vector<KSVec3<double>> expected;
};

TEST(StarCatalog, ParsesRecords)
{
    const StarText cases[] = {
        {"plain", "Sirius, 1.767, -0.2917, -1.46\nVega, 4.87, 0.6769, 0.03\n",
         {{1.767, -0.2917, -1.46}, {4.87, 0.6769, 0.03}}},
        {"comments and blank lines", "# header\n\n   # indented comment\nA, 1, 2, 3\n# trailing comment",
         {{1, 2, 3}}},
        {"spaces, commas and line breaks", "A,1 2,,  3\nB,\n4\n5\n6", {{1, 2, 3}, {4, 5, 6}}},
        {"no line break at the end", "A, 1, 2, 3", {{1, 2, 3}}},
        {"incomplete last record", "A, 1, 2, 3\nB, 4, 5", {{1, 2, 3}}},
        {"name without comma", "A, 1, 2, 3\njust a name", {{1, 2, 3}}},
        {"malformed number stops reading", "A, 1, 2, 3\nB, x, 5, 6\nC, 7, 8, 9", {{1, 2, 3}}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole lists are compared, so a surplus star fails as well as a wrong one. Exact equality
        // works because the literals and the parsed text both round to the nearest double.
        EXPECT_EQ(StarCatalog::parse(c.text), c.expected);
    }
}

TEST(StarCatalog, LoadsTheShippedCatalogue)
{
    // Loaded through KSEphemeris, so the way from its directory argument to its star list is
    // tested too.
    KSEphemeris eph(std::string(VANESIM_SOURCE_DATA_DIR) + "/Astro");
    ASSERT_EQ(eph.starCount(), 9096);
    // Sirius (HR 2491): the brightest star, at 6h45m09s, -16d42m58s.
    double brightest = 99.0;
    KSVec3<double> sirius;
    for (const auto& s : eph.stars()) {
        // A smaller magnitude means a brighter star, so the search is for the minimum; 99 is
        // fainter than any real star and gives way to the first one.
        if (s[2] < brightest) {
            brightest = s[2];
            sirius = s;
        }
    }
    EXPECT_DOUBLE_EQ(brightest, -1.46);
    // 6h45m09s is 6.7525 hours, times 15 gives 101.2875 degrees or about 1.7678 radians; the
    // declination, -16.7161 degrees, is -0.29175 radians.
    EXPECT_NEAR(sirius[0], 1.767791, 1e-5);
    EXPECT_NEAR(sirius[1], -0.291751, 1e-5);
}

TEST(StarCatalog, ReadsACompressedStarFile)
{
    // The random suffix keeps test runs that share the temporary directory out of each other's
    // files.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("ks-stars-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    {
        // The inner block ends the stream's life, so the compressed data is completely written
        // before load opens it.
        ks_gzofstream out(KSPath((dir / "stars.gz").string()));
        out << "# two stars\nHR 1, 0.5, -0.25, 6.70\nHR 2, 1.0, 0.125, 1.5\n";
    }
    StarCatalog catalog;
    EXPECT_TRUE(catalog.load(dir.string())); // "stars" finds "stars.gz"
    ASSERT_EQ(catalog.numStars(), 2);
    // The digits in "HR 2" belong to the name and must not be taken for the first number.
    EXPECT_DOUBLE_EQ(catalog.getStars()[1][2], 1.5);
    std::filesystem::remove_all(dir);
}

TEST(StarCatalog, MissingFileLeavesCatalogueEmpty)
{
    StarCatalog catalog;
    EXPECT_FALSE(catalog.load(std::string(KS_TEST_DIR) + "/no-such-folder"));
    EXPECT_EQ(catalog.numStars(), 0);
    KSEphemeris eph(std::string(KS_TEST_DIR) + "/no-such-folder");
    EXPECT_EQ(eph.starCount(), 0);
    // Planet positions do not need the star file: all seven are there after an update although no
    // star was loaded.
    eph.update(40000.0, 1.0, 10.0);
    EXPECT_EQ(eph.planetCount(), 7);
}

} // namespace
