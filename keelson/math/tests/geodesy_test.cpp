/*
 * Checks conversions between geodetic, geocentric and cartesian positions, and courses and
 * distances on the ellipsoid and on the sphere. One group compares with a table of reference
 * answers, read once by referenceCases and sorted by the keyword that starts each line. The others
 * use cases worked by hand: poles, opposite points, the earth's centre, the 180 degree meridian
 * and input that is not finite. Courses are compared through courseDiff, and positions often as
 * points in space, because one place can have several sets of angles. Exact comparisons mark
 * results that have to agree to the last bit.
 */
#include "keelson/math/geodesy.hpp"
#include "keelson/math/quat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "keelson/debug/exception.hpp"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Difference of two courses in degrees, across the 0/360 seam.
double courseDiff(double a, double b)
{
    // fmod leaves a value strictly between -360 and 360, so a single correction is enough. For 359
    // against 1 it gives 358, which becomes -2 and then 2.
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0)
        d -= 360.0;
    if (d < -180.0)
        d += 360.0;
    return std::fabs(d);
}

struct ReferenceCases {
    // One list for each kind of line, each row holding the numbers after the keyword in file
    // order.
    std::vector<std::vector<double>> inverse, direct, cart, geod;
};

// Answers of GeodSolve and CartConvert, written by make_geodesy_cases.sh.
const ReferenceCases& referenceCases()
{
    // The static initialiser runs on the first call only, and the tests then share the same
    // constant tables. A file that cannot be opened gives empty lists, which the size checks at
    // the start of each reference test turn into failures.
    static const ReferenceCases cases = [] {
        ReferenceCases c;
        std::ifstream in(std::string(KS_TEST_DIR) + "/geodesy_cases.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string kind;
            fields >> kind;
            std::vector<double> v;
            double x;
            while (fields >> x)
                v.push_back(x);
            // Lines starting with some other word, and blank ones, match no list and are dropped.
            if (kind == "inverse")
                c.inverse.push_back(v);
            else if (kind == "direct")
                c.direct.push_back(v);
            else if (kind == "cart")
                c.cart.push_back(v);
            else if (kind == "geod")
                c.geod.push_back(v);
        }
        return c;
    }();
    return cases;
}

TEST(GeodesyReference, InverseMatchesGeodSolve)
{
    // Columns: latitude and longitude of both ends, the two azimuths, then the distance in metres.
    // The table puts latitude first and fromDeg takes longitude first, hence the crossed indices
    // below.
    const auto& cases = referenceCases().inverse;
    ASSERT_GT(cases.size(), 100u);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c[0] << " " << c[1] << " -> " << c[2] << " " << c[3]);
        double course, reverse, distance;
        // The outputs have no initial value, so the test stops here on failure instead of
        // comparing them.
        ASSERT_TRUE(KSGeodesy::inverse(KSGeod::fromDeg(c[1], c[0]), KSGeod::fromDeg(c[3], c[2]), course, reverse,
                                       distance));
        EXPECT_NEAR(distance, c[6], 1e-3);
        EXPECT_LT(courseDiff(course, c[4]), 1e-8);
        // GeographicLib gives the forward azimuth at the end; the reverse course points back.
        EXPECT_LT(courseDiff(reverse, c[5] + 180.0), 1e-8);
        // courseDiff ignores whole turns and would accept -90 for 270, so the range from 0 up to
        // but not including 360 is checked by itself.
        EXPECT_GE(course, 0.0);
        EXPECT_LT(course, 360.0);
    }
}

TEST(GeodesyReference, DirectMatchesGeodSolve)
{
    // Columns: start latitude and longitude, course, distance, then the latitude, longitude and
    // azimuth at the end.
    const auto& cases = referenceCases().direct;
    ASSERT_GT(cases.size(), 50u);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c[0] << " " << c[1] << " course " << c[2] << " dist " << c[3]);
        KSGeod end;
        double reverse;
        ASSERT_TRUE(KSGeodesy::direct(KSGeod::fromDeg(c[1], c[0]), c[2], c[3], end, reverse));
        // On the ground 1e-8 degree of latitude is about a millimetre.
        EXPECT_NEAR(end.getLatitudeDeg(), c[4], 1e-8);
        // Longitude wraps like a course: -180 and 180 name the same meridian, and courseDiff
        // treats them as equal.
        EXPECT_LT(courseDiff(end.getLongitudeDeg(), c[5]), 1e-8);
        EXPECT_LT(courseDiff(reverse, c[6] + 180.0), 1e-8);
        // The end point lies on the ellipsoid, with an elevation of exactly zero.
        EXPECT_EQ(end.getElevationM(), 0.0);
    }
}

TEST(GeodesyReference, CartesianConversionsMatchCartConvert)
{
    // Columns: latitude, longitude and height, then x, y and z in metres.
    const auto& cases = referenceCases().cart;
    ASSERT_GT(cases.size(), 50u);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c[0] << " " << c[1] << " " << c[2]);
        const KSGeod geod = KSGeod::fromDegM(c[1], c[0], c[2]);
        const KSVec3<double> cart = KSGeodesy::geodToCart(geod);
        EXPECT_NEAR(cart.x(), c[3], 1e-6);
        EXPECT_NEAR(cart.y(), c[4], 1e-6);
        EXPECT_NEAR(cart.z(), c[5], 1e-6);

        // Back from the reference point: the position must land within a micrometre.
        const KSGeod back = KSGeodesy::cartToGeod(KSVec3<double>(c[3], c[4], c[5]));
        EXPECT_NEAR(back.getElevationM(), c[2], 1e-6);
        const KSVec3<double> again = KSGeodesy::geodToCart(back);
        EXPECT_LT(std::sqrt(distSqr(again, KSVec3<double>(c[3], c[4], c[5]))), 1e-6);
        // 1e-11 degree of latitude is about one micrometre, in line with the other limits.
        // Longitude is covered by the comparison in space, since near a pole a large change of
        // longitude moves the point very little.
        EXPECT_NEAR(back.getLatitudeDeg(), c[0], 1e-11);
    }
}

TEST(GeodesyReference, GeodeticFromCartesianMatchesCartConvert)
{
    // These rows run the other way: x, y and z first, then latitude, longitude and height.
    const auto& cases = referenceCases().geod;
    ASSERT_GT(cases.size(), 50u);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c[0] << " " << c[1] << " " << c[2]);
        const KSGeod ours = KSGeodesy::cartToGeod(KSVec3<double>(c[0], c[1], c[2]));
        const KSGeod reference = KSGeod::fromDegM(c[4], c[3], c[5]);
        EXPECT_NEAR(ours.getElevationM(), c[5], 1e-6);
        // Equality to the last bit means that a change to the arithmetic of one of the two
        // functions has to be matched in the other.
        EXPECT_EQ(KSGeodesy::cartToElevationM(KSVec3<double>(c[0], c[1], c[2])), ours.getElevationM())
            << "the elevation alone is the same to the last bit";
        // The positions the two answers name, a micrometre apart at most (the +-180 seam is
        // one meridian, so the comparison is made in space, not on the angles).
        const double apart = std::sqrt(distSqr(KSGeodesy::geodToCart(ours), KSGeodesy::geodToCart(reference)));
        EXPECT_LT(apart, 1e-6) << "longitude " << ours.getLongitudeDeg() << " against " << c[4];
    }
}

TEST(GeodesyReference, DownFromTheConversionIsTheNormalOfItsAngles)
{
    // The down vector as the angles give it (the local frame's third axis) against the one
    // made from the conversion's own terms; the position itself is cartToGeod's to the bit.
    std::vector<KSVec3<double>> points;
    for (const auto& c : referenceCases().geod)
        points.emplace_back(c[0], c[1], c[2]);
    points.emplace_back(0.0, 0.0, 6356752.314245);   // a pole: no longitude
    points.emplace_back(0.0, 0.0, -6356852.0);       // the other, below the surface
    points.emplace_back(-6378137.0, 0.0, 0.0);       // the half-plane y = 0, x < 0
    // The conversion answers longitude and latitude zero here, so down has to be (-1, 0, 0) and
    // not follow the direction of the point itself.
    points.emplace_back(1.0, 2.0, -3.0);             // within 5 m of the centre
    for (const KSVec3<double>& p : points) {
        SCOPED_TRACE(::testing::Message() << p);
        KSGeod geod;
        KSVec3<double> down;
        KSGeodesy::cartToGeodAndDown(p, geod, down);
        const KSGeod plain = KSGeodesy::cartToGeod(p);
        // Exact equality lets a caller use either function without the position changing in the
        // last digits.
        EXPECT_EQ(geod.getLongitudeRad(), plain.getLongitudeRad());
        EXPECT_EQ(geod.getLatitudeRad(), plain.getLatitudeRad());
        EXPECT_EQ(geod.getElevationM(), plain.getElevationM());
        // The rotation of the local frame at these angles carries its third axis, (0, 0, 1), into
        // earth axes. At longitude and latitude zero this is (-1, 0, 0), towards the centre.
        const KSVec3<double> expected =
            KSQuat<double>::fromLonLat(plain.getLongitudeRad(), plain.getLatitudeRad()).rotate({0, 0, 1});
        // 1e-14 is a few dozen rounding steps of a double near 1, so the two ways may differ only
        // by rounding.
        EXPECT_LT(std::sqrt(distSqr(down, expected)), 1e-14) << down << " against " << expected;
    }
}

TEST(Geodesy, ConversionEdgeCases)
{
    // The point is sqrt(14) = 3.74 m from the centre, where the angles have no useful meaning. The
    // conversion answers zero for both and minus the equatorial radius as elevation.
    KSGeod g = KSGeodesy::cartToGeod(KSVec3<double>(1.0, 2.0, -3.0)); // within 5 m of the centre
    EXPECT_EQ(g.getLongitudeRad(), 0.0);
    EXPECT_EQ(g.getLatitudeRad(), 0.0);
    EXPECT_EQ(g.getElevationM(), -6378137.0);
    EXPECT_EQ(KSGeodesy::cartToElevationM(KSVec3<double>(1.0, 2.0, -3.0)), -6378137.0);

    // A default KSGeod is longitude, latitude and elevation zero, which lies on the x axis at the
    // equatorial radius.
    EXPECT_EQ(KSGeodesy::geodToCart(KSGeod()), KSVec3<double>(6378137.0, 0.0, 0.0));
    // This meridian could be called -180 or 180; the test fixes the positive form.
    EXPECT_EQ(KSGeodesy::cartToGeod(KSVec3<double>(-6378137.0, 0.0, 0.0)).getLongitudeDeg(), 180.0)
        << "the half-plane y = 0, x < 0";
    // Each longitude is equally right at a pole, and zero is the agreed answer.
    EXPECT_EQ(KSGeodesy::cartToGeod(KSVec3<double>(0.0, 0.0, 6356752.314245)).getLongitudeDeg(), 0.0) << "a pole";

    // At the origin the radius is zero, so a latitude found by dividing by it would be NaN; plain
    // zeros are expected instead.
    KSGeoc c = KSGeodesy::cartToGeoc(KSVec3<double>(0.0, 0.0, 0.0));
    EXPECT_EQ(c.getLongitudeRad(), 0.0);
    EXPECT_EQ(c.getLatitudeRad(), 0.0);
    EXPECT_EQ(c.getRadiusM(), 0.0);

    // The radius falls by about 21.4 km from equator to pole, and these two checks pin both ends.
    EXPECT_NEAR(KSGeodesy::seaLevelRadius(KSGeod::fromDeg(0, 0)), 6378137.0, 1e-6);
    EXPECT_NEAR(KSGeodesy::seaLevelRadius(KSGeod::fromDeg(0, 90)), 6356752.314245, 1e-3);

    // The marker's angles lie far outside the real ranges, so isValid can tell it from a position.
    const KSGeod unknown = KSGeodesy::unknownPosition();
    EXPECT_DOUBLE_EQ(unknown.getLongitudeDeg(), -999.9);
    EXPECT_DOUBLE_EQ(unknown.getLatitudeDeg(), -999.0);
    EXPECT_FALSE(unknown.isValid());
}

TEST(Geodesy, DirectShortDistanceKeepsStart)
{
    KSGeod end;
    double reverse;
    const KSGeod start = KSGeod::fromDeg(12.5, 47.25);
    // Five millimetres counts as no movement: the start comes back bit for bit, and the reverse
    // course is simply the opposite of the one given, 270 - 180 = 90.
    ASSERT_TRUE(KSGeodesy::direct(start, 270.0, 0.005, end, reverse));
    EXPECT_EQ(end.getLatitudeRad(), start.getLatitudeRad());
    EXPECT_EQ(end.getLongitudeRad(), start.getLongitudeRad());
    EXPECT_EQ(reverse, 90.0);
}

// Angles are in degrees, distance in metres; reverse is the course at the second position back to
// the first.
struct SpecialInverse {
    const char* name;
    double lat1, lon1, lat2, lon2;
    double course, reverse, distance;
};

// Values from GeodSolve where the path is unique; over-the-pole choices are ours.
const SpecialInverse kSpecialInverse[] = {
    {"identical", 12.0, 34.0, 12.0, 34.0, 0.0, 0.0, 0.0},
    {"equator to north pole", 0.0, 0.0, 90.0, 0.0, 0.0, 180.0, 10001965.729312724},
    {"north pole to equator", 90.0, 0.0, 0.0, 0.0, 180.0, 0.0, 10001965.729312724},
    {"south pole to 30N", -90.0, 45.0, 30.0, 10.0, 0.0, 180.0, 13322079.127253},
    {"30N to south pole", 30.0, 0.0, -90.0, 0.0, 180.0, 0.0, 13322079.127253},
    {"pole to pole", 90.0, 0.0, -90.0, 0.0, 180.0, 0.0, 20003931.458625447},
    {"same pole, other longitude", 90.0, 0.0, 90.0, 120.0, 0.0, 0.0, 0.0},
    {"antipodal on the equator", 0.0, 0.0, 0.0, 180.0, 0.0, 0.0, 20003931.458625447},
    {"antipodal on the equator, west", 0.0, 100.0, 0.0, -80.0, 0.0, 0.0, 20003931.458625447},
    {"antipodal off the equator", 30.0, 0.0, -30.0, 180.0, 0.0, 0.0, 20003931.458625447},
};

// Half the equator is about 20037508 m, longer than the 20003931 m over a pole, so opposite points
// on the equator are joined along a meridian. That path leaves north and comes in from the north,
// which makes course and reverse both 0. From a pole the course is 180 or 0, whatever longitude is
// given.
TEST(Geodesy, InverseSpecialCases)
{
    for (const auto& c : kSpecialInverse) {
        SCOPED_TRACE(c.name);
        // No expected value is -1, so an output that the call leaves unwritten shows up in the
        // comparisons below.
        double course = -1, reverse = -1, distance = -1;
        ASSERT_TRUE(KSGeodesy::inverse(KSGeod::fromDeg(c.lon1, c.lat1), KSGeod::fromDeg(c.lon2, c.lat2), course,
                                       reverse, distance));
        EXPECT_NEAR(distance, c.distance, 1e-3);
        EXPECT_LT(courseDiff(course, c.course), 1e-8);
        EXPECT_LT(courseDiff(reverse, c.reverse), 1e-8);
    }
}

// Positions nearly opposite each other, where the plain iteration does not settle; the
// answer must still be a geodesic between them of the right length (GeodSolve).
TEST(Geodesy, InverseNearAntipodalFallsBackToBisection)
{
    struct Case {
        // Angles in degrees, latitude first, and the reference distance in metres. The rows cover
        // both points on the equator, points just off it and points at middle latitudes.
        double lat1, lon1, lat2, lon2, distance;
    };
    const Case cases[] = {
        {0.0, 0.0, 0.5, 179.7, 19944127.421},
        {-30.0, 0.0, 29.9, 179.8, 19989832.828},
        {0.0, 0.0, 0.0, 179.5, 19980861.909},
        {0.0, 10.0, 0.0, -170.8, 19948452.750},
        {0.0, 0.0, 0.01, 179.5, 19980224.739},
        {0.0, 0.0, -0.0001, 179.9, 20002997.517},
        {45.0, 0.0, -44.9, 179.9, 19992125.407},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lat2 << " " << c.lon2);
        double course, reverse, distance;
        const KSGeod a = KSGeod::fromDeg(c.lon1, c.lat1), b = KSGeod::fromDeg(c.lon2, c.lat2);
        ASSERT_TRUE(KSGeodesy::inverse(a, b, course, reverse, distance));
        // Just the length has a reference value. The course is checked by travelling along it,
        // which also catches a correct length paired with a wrong direction.
        EXPECT_NEAR(distance, c.distance, 1.0);
        // Following the answer must lead to the second position.
        const KSGeod end = KSGeodesy::direct(a, course, distance);
        EXPECT_LT(KSGeodesy::distanceM(end, b), 1.0);
    }
}

// Comparisons with NaN are false, so a loop that waits for its error to become small might never
// end. The last call has no failure result to examine; it only has to return.
TEST(Geodesy, NonFiniteInputFailsWithoutHanging)
{
    const KSGeod good = KSGeod::fromDeg(10, 20);
    const KSGeod bad = KSGeod::fromRad(kNaN, 0.1);
    double course, reverse, distance;
    // The bad position is tried in both places, since the two ends can enter the calculation
    // differently.
    EXPECT_FALSE(KSGeodesy::inverse(good, bad, course, reverse, distance));
    EXPECT_FALSE(KSGeodesy::inverse(bad, good, course, reverse, distance));
    // The forms that return the number itself have no flag to report failure with, so they throw
    // instead.
    EXPECT_THROW(KSGeodesy::courseDeg(good, bad), ks_exception);
    EXPECT_THROW(KSGeodesy::distanceM(bad, good), ks_exception);
    EXPECT_THROW(KSGeodesy::distanceNm(bad, good), ks_exception);

    KSGeod end;
    EXPECT_FALSE(KSGeodesy::direct(good, kNaN, 1000.0, end, reverse));
    // An infinite distance is refused like NaN, and not reduced to some position on the earth.
    EXPECT_FALSE(KSGeodesy::direct(good, 10.0, std::numeric_limits<double>::infinity(), end, reverse));
    (void)KSGeodesy::cartToGeod(KSVec3<double>(kNaN, 0.0, 7e6));
}

TEST(Geodesy, DistanceShortcuts)
{
    const KSGeod a = KSGeod::fromDeg(0, 0), b = KSGeod::fromDeg(1, 0);
    // One degree of longitude on the equator: 6378137 m times pi / 180. The nautical mile check
    // divides the same length by 1852 and gives about 60.1.
    EXPECT_NEAR(KSGeodesy::distanceM(a, b), 111319.490793274, 1e-3);
    EXPECT_NEAR(KSGeodesy::distanceNm(a, b), 111319.490793274 * 0.0005399568034557235, 1e-6);
    EXPECT_NEAR(KSGeodesy::courseDeg(a, b), 90.0, 1e-9);
}

TEST(GreatCircle, CourseAndDistance)
{
    const KSGeoc a = KSGeoc::fromDegM(10, 20, 6e6);
    // Due north between different positions comes out as a full turn, not 0; zero is the answer
    // for identical positions. Code that compares courses has to accept both.
    EXPECT_DOUBLE_EQ(KSGeodesy::courseRad(a, KSGeoc::fromDegM(10, 30, 6e6)), keelson::geo::kTwoPi);
    EXPECT_EQ(KSGeodesy::courseRad(a, a), 0.0);
    EXPECT_NEAR(KSGeodesy::courseRad(a, KSGeoc::fromDegM(10, 10, 6e6)), keelson::geo::kPi, 1e-12);
    EXPECT_NEAR(KSGeodesy::courseRad(KSGeoc::fromDegM(0, 0, 1), KSGeoc::fromDegM(5, 0, 1)), 0.5 * keelson::geo::kPi,
                1e-12);

    // One minute of arc is one nautical mile.
    const KSGeoc b = KSGeoc::fromDegM(10, 20 + 1.0 / 60.0, 6e6);
    EXPECT_NEAR(KSGeodesy::distanceRad(a, b), keelson::geo::kDegToRad / 60.0, 1e-15);
    // The angle alone sets this distance, at 1852 m for each minute of arc. An arc at the
    // positions' own radius of 6e6 m would be about 1745 m.
    EXPECT_NEAR(KSGeodesy::distanceM(a, b), 1852.0, 1e-6);
    EXPECT_NEAR(KSGeodesy::distanceRad(KSGeoc::fromDegM(0, 0, 1), KSGeoc::fromDegM(180, 0, 1)), keelson::geo::kPi,
                1e-12);
}

TEST(GreatCircle, AdvanceAndWrap)
{
    const KSGeoc start = KSGeoc::fromDegM(179.5, 0, 6e6);
    // 60 nautical miles is one degree of arc, so going east from 179.5 gives 180.5, which has to
    // come back as -179.5.
    const KSGeoc east = KSGeodesy::advanceRad(start, 0.5 * keelson::geo::kPi, 60.0 * 1852.0);
    EXPECT_NEAR(east.getLongitudeDeg(), -179.5, 1e-6);
    EXPECT_NEAR(east.getLatitudeDeg(), 0.0, 1e-9);
    // Moving along the sphere keeps the radius of the start.
    EXPECT_EQ(east.getRadiusM(), 6e6);

    // 120 nautical miles is two degrees, taking latitude 10 to 12. The course is in degrees here,
    // in radians for advanceRad.
    const KSGeoc north = KSGeodesy::advanceDeg(KSGeoc::fromDegM(5, 10, 1), 0.0, 120.0 * 1852.0);
    EXPECT_NEAR(north.getLatitudeDeg(), 12.0, 1e-6);
    EXPECT_NEAR(north.getLongitudeDeg(), 5.0, 1e-9);
}

TEST(GreatCircle, RadialIntersection)
{
    const KSGeoc a = KSGeoc::fromDegM(0, 0, 6e6), b = KSGeoc::fromDegM(2, 0, 6e6);
    KSGeoc r;
    // Courses 45 and 315 from points two degrees apart on the equator lean towards each other and
    // meet halfway, at longitude 1. On a sphere the latitude there is atan(sin 1 degree) = 0.99985
    // degrees, which is why its tolerance is wider.
    ASSERT_TRUE(KSGeodesy::radialIntersection(a, 45.0, b, 315.0, r));
    EXPECT_NEAR(r.getLongitudeDeg(), 1.0, 1e-6);
    EXPECT_NEAR(r.getLatitudeDeg(), 1.0, 1e-3);
    EXPECT_EQ(r.getRadiusM(), 6e6);

    // Both radials along the line joining the positions: no single point.
    EXPECT_FALSE(KSGeodesy::radialIntersection(a, 90.0, b, 270.0, r));
    // Radials diverging to opposite sides.
    EXPECT_FALSE(KSGeodesy::radialIntersection(a, 45.0, b, 135.0, r));

    KSGeod g;
    // The geodetic form gets a limit of 0.01 degree, which leaves room for the difference between
    // geodetic and geocentric latitude, about 0.007 degree at latitude 1.
    ASSERT_TRUE(KSGeodesy::radialIntersection(KSGeod::fromDeg(0, 0), 45.0, KSGeod::fromDeg(2, 0), 315.0, g));
    EXPECT_NEAR(g.getLongitudeDeg(), 1.0, 1e-6);
    EXPECT_NEAR(g.getLatitudeDeg(), 1.0, 1e-2);
}

} // namespace
