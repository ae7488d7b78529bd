/*
 * Checks runways built in memory: their geometry on the ellipsoid, ident reversal, surface codes,
 * scores, threshold corrections and pavement nodes. A small helper fills in the constructor
 * arguments the tests do not vary, so each test states only position, heading, length and what it
 * is about. Distances and courses are measured back with the geodesy functions, which the first
 * test checks against outside reference values.
 */
#include "src/Airports/runways.hpp"

#include "keelson/math/geodesy.hpp"

#include <gtest/gtest.h>

namespace {
AVRunway runway(const std::string& ident, double lat, double lon, double heading, double length, double elev = 0.0,
                double displaced = 0.0, int surface = 1)
{
    // The helper takes latitude first, but fromDegM takes longitude first, so the two are swapped
    // here.
    return AVRunway(1, 0, ident, KSGeod::fromDegM(lon, lat, elev), heading, length, 45.0, displaced, 0.0, surface);
}
} // namespace

// Reference values: GeographicLib's GeodSolve -i (echo "0 0 0 1" | GeodSolve -i -p 3).
TEST(Runway, GeometryFromItsEnds)
{
    // One degree along the equator and one along a meridian. The lengths differ by about 745 m
    // because the ellipsoid is flattened, so a spherical formula could not meet both.
    const struct {
        double lat1, lon1, lat2, lon2;
        double lengthM, heading, reverse;
    } cases[] = {
        {0, 0, 0, 1, 111319.491, 90, 270},
        {0, 0, 1, 0, 110574.389, 0, 180},
    };
    for (const auto& c : cases) {
        double course, reverse, length;
        // The three results start uninitialised, so a failed solution has to end the test before
        // they are read.
        ASSERT_TRUE(KSGeodesy::inverse(KSGeod::fromDeg(c.lon1, c.lat1), KSGeod::fromDeg(c.lon2, c.lat2), course,
                                       reverse, length));
        EXPECT_NEAR(length, c.lengthM, 1e-3);
        EXPECT_NEAR(course, c.heading, 1e-9);
        EXPECT_NEAR(reverse, c.reverse, 1e-9);
        // The end of a runway laid from the first end lies on the second, at the runway's elevation.
        const AVRunway r = runway("09", c.lat1, c.lon1, course, length, 12.0);
        const KSGeod end = r.endPosition();
        // 1e-8 degrees is about 1 mm on the ground, the same order as the length tolerance.
        EXPECT_NEAR(end.getLatitudeDeg(), c.lat2, 1e-8);
        EXPECT_NEAR(end.getLongitudeDeg(), c.lon2, 1e-8);
        EXPECT_EQ(end.getElevationM(), 12.0);
        EXPECT_EQ(r.pointOnCenterline(length / 2).getElevationM(), 12.0);
    }
}

TEST(Runway, PositionsAlongAndBesideTheCentreline)
{
    const AVRunway r = runway("27", 50.0, 8.5, 270.0, 3000.0, 100.0, 150.0);
    const KSGeod begin = r.beginPosition();
    EXPECT_NEAR(begin.getLatitudeDeg(), 50.0, 1e-12);
    EXPECT_EQ(begin.getElevationM(), 100.0);
    EXPECT_NEAR(KSGeodesy::distanceM(begin, r.thresholdPosition()), 150.0, 1e-3);
    EXPECT_NEAR(KSGeodesy::distanceM(begin, r.endPosition()), 3000.0, 1e-3);
    const AVRunway empty = runway("09", 50.0, 8.5, 90.0, 0.0);
    EXPECT_NEAR(KSGeodesy::distanceM(empty.endPosition(), empty.beginPosition()), 0.0, 1e-9);

    // Heading 270: the lateral step runs on course 0 (north), never 360; elevation 0.
    const KSGeod right = r.pointOffCenterline(0.0, 100.0);
    EXPECT_NEAR(KSGeodesy::courseDeg(begin, right), 0.0, 1e-6);
    EXPECT_NEAR(KSGeodesy::distanceM(begin, right), 100.0, 1e-3);
    EXPECT_EQ(right.getElevationM(), 0.0);
    // With no lateral step the point is the centreline point, but its elevation is 0 and not the
    // runway's 100 m.
    const KSGeod none = r.pointOffCenterline(500.0, 0.0);
    EXPECT_NEAR(KSGeodesy::distanceM(none, r.pointOnCenterline(500.0)), 0.0, 1e-3);
    EXPECT_EQ(none.getElevationM(), 0.0);
    // To the right of 300 is 300 + 90 - 360 = 30.
    const AVRunway angled = runway("30", 50.0, 8.5, 300.0, 3000.0);
    EXPECT_NEAR(KSGeodesy::courseDeg(angled.beginPosition(), angled.pointOffCenterline(0.0, 100.0)), 30.0, 1e-3);
}

TEST(Runway, ReciprocalIdents)
{
    // The number turns by 18 and stays within 1 to 36, written with two digits: 19 + 18 - 36 gives
    // 01. L and R swap, C stays, and a lower-case side letter is accepted. Text without a leading
    // number comes back unchanged, while an empty ident counts as 0 and gives 18.
    const struct {
        const char* ident;
        const char* reciprocal;
    } cases[] = {{"09L", "27R"}, {"27C", "09C"}, {"36", "18"}, {"18", "36"}, {"19", "01"}, {"01r", "19L"},
                 {"4", "22"},    {"4L", "22R"},  {"9R", "27L"}, {"H1", "H1"}, {"xxx", "xxx"}, {"", "18"}};
    for (const auto& c : cases)
        EXPECT_EQ(AVRunway::reciprocalIdent(c.ident), c.reciprocal) << c.ident;
}

TEST(Runway, SurfacesAndScores)
{
    const struct {
        int code;
        const char* name;
        bool hard;
    } surfaces[] = {{1, "asphalt", true},  {2, "concrete", true}, {3, "turf", false},   {5, "gravel", false},
                    {9, "dirt helipad", false}, {10, "unknown", false}, {11, "unknown", false}, {12, "lakebed", false},
                    {13, "unknown", false}};
    for (const auto& s : surfaces) {
        EXPECT_STREQ(AVRunwayBase::surfaceName(s.code), s.name) << s.code;
        EXPECT_EQ(runway("09", 0, 0, 90, 100, 0, 0, s.code).isHardSurface(), s.hard) << s.code;
    }

    AVRunway concrete = runway("09", 0, 0, 90, 3000, 0, 0, 2);
    // With all weights zero a tiny positive score remains.
    EXPECT_EQ(concrete.score(0, 0, 0, 0), 1e-20);
    // 3000 m * 0.01 + 45 m * 0.01 + concrete's grade 3 * 10. The last weight counts only once an
    // ILS id is set, as below.
    EXPECT_NEAR(concrete.score(0.01, 0.01, 10, 0), 30 + 0.45 + 30, 1e-9);
    concrete.setIlsId(5);
    EXPECT_NEAR(concrete.score(0, 0, 10, 7), 3 * 10 + 7, 1e-9);
    EXPECT_NEAR(runway("09", 0, 0, 90, 0, 0, 0, 12).score(0, 0, 10, 0), 20, 1e-9);
    EXPECT_NEAR(runway("09", 0, 0, 90, 0, 0, 0, 3).score(0, 0, 10, 0), 10, 1e-9);
}

TEST(Runway, ThresholdCorrectionsAndPavements)
{
    AVRunway r = runway("09", 50.0, 8.0, 90.0, 3000.0);
    r.updateThreshold(KSGeod::fromDeg(8.5, 50.0), 92.0, 150.0, 60.0);
    EXPECT_EQ(r.heading(), 92.0);
    EXPECT_EQ(r.displacedThreshold(), 150.0);
    EXPECT_EQ(r.stopway(), 60.0);
    // The cartesian position must follow the new threshold; one left at longitude 8.0 would be
    // some 5 km off in x.
    EXPECT_NEAR(r.cart().x(), KSVec3<double>::fromGeod(KSGeod::fromDeg(8.5, 50.0)).x(), 1e-6);
    EXPECT_FALSE(r.reciprocalRunway());
    EXPECT_FALSE(r.airport());

    AVPavement apron(3, "apron", KSGeod::fromDeg(1, 1));
    apron.appendNode(KSGeod::fromDeg(1, 1), false);
    apron.appendBezierNode(KSGeod::fromDeg(1, 2), KSGeod::fromDeg(1.5, 2), true);
    ASSERT_EQ(apron.nodes().size(), 2u);
    EXPECT_NE(dynamic_cast<AVPavement::SimpleNode*>(apron.nodes()[0].get()), nullptr);
    // The cast only borrows the node, which stays owned by the pavement.
    auto* bezier = dynamic_cast<AVPavement::BezierNode*>(apron.nodes()[1].get());
    ASSERT_NE(bezier, nullptr);
    EXPECT_TRUE(bezier->mClose);
    EXPECT_NEAR(bezier->mControl.getLongitudeDeg(), 1.5, 1e-12);
}
