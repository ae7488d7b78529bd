#include "keelson/math/geodesy.hpp"
#include "keelson/math/near_geodetic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool sameBits(const KSGeod& a, const KSGeod& b)
{
    const auto same = [](double x, double y) {
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    };
    return same(a.getLongitudeRad(), b.getLongitudeRad()) && same(a.getLatitudeRad(), b.getLatitudeRad()) &&
           same(a.getElevationM(), b.getElevationM());
}

} // namespace

// Points up to 6 km from the reference (its far side each way, up and down), over the
// latitudes a formation flies at, both sides of the antimeridian and up to 200 km high: the
// position is cartToGeod's to within 10 nanometres, the angles within a few units in their
// last place, the longitude in (-pi, pi] as cartToGeod gives it.
TEST(NearGeodetic, PointsNearTheReferenceAreCartToGeodsToNanometres)
{
    const struct {
        double lat, lon, elevM;
    } references[] = {{52, 5, 1000},       {49.1, -123, 600},      {0, 0, 0},          {0, 180, 10},
                      {-33, 151, 3000},    {10, 179.9999, 500},    {10, -179.9999, 500}, {89.5, 40, 2000},
                      {-89.5, -140, 2000}, {45, 90, 200000},       {60, -10, -400},    {-0.001, -90, 12000}};
    std::mt19937_64 rng(20270103);
    std::uniform_real_distribution<double> spread(-6000, 6000);
    for (const auto& r : references) {
        const KSGeod reference = KSGeod::fromDegM(r.lon, r.lat, r.elevM);
        const KSNearGeodetic near(reference);
        const KSVec3<double> origin = KSGeodesy::geodToCart(reference);
        std::vector<KSVec3<double>> points = {origin};
        for (const double d : {-6000.0, -150.0, 150.0, 6000.0}) {
            points.push_back(origin + KSVec3<double>(d, 0, 0));
            points.push_back(origin + KSVec3<double>(0, d, 0));
            points.push_back(origin + KSVec3<double>(0, 0, d));
        }
        for (int i = 0; i < 2000; ++i)
            points.push_back(origin + KSVec3<double>(spread(rng), spread(rng), spread(rng)) * (i % 2 ? 1.0 : 0.025));
        for (const KSVec3<double>& p : points) {
            SCOPED_TRACE(::testing::Message() << r.lat << " " << r.lon << " " << r.elevM << ": " << p);
            const KSGeod want = KSGeodesy::cartToGeod(p), got = near.toGeod(p);
            EXPECT_LT(length(KSGeodesy::geodToCart(got) - KSGeodesy::geodToCart(want)), 1e-8);
            EXPECT_NEAR(got.getElevationM(), want.getElevationM(), 1e-8);
            EXPECT_NEAR(got.getLatitudeRad(), want.getLatitudeRad(), 2e-15);
            EXPECT_NEAR(std::remainder(got.getLongitudeRad() - want.getLongitudeRad(), 2 * kPi), 0, 2e-15);
            EXPECT_GT(got.getLongitudeRad(), -kPi);
            EXPECT_LE(got.getLongitudeRad(), kPi);
        }
    }
}

// Across the antimeridian the longitude is taken back into (-pi, pi], on the side cartToGeod
// names.
TEST(NearGeodetic, TheLongitudeWrapsAtTheAntimeridian)
{
    const struct {
        double referenceLon, pointLon;
    } cases[] = {{179.9999, -179.9999}, {-179.9999, 179.9999}, {180, -179.9999}, {-180, 179.9999}};
    for (const auto& c : cases) {
        const KSNearGeodetic near(KSGeod::fromDegM(c.referenceLon, 10, 500));
        const KSGeod got = near.toGeod(KSGeodesy::geodToCart(KSGeod::fromDegM(c.pointLon, 10.0001, 520)));
        EXPECT_NEAR(got.getLongitudeDeg(), c.pointLon, 1e-12) << c.referenceLon << " to " << c.pointLon;
        EXPECT_NEAR(got.getLatitudeDeg(), 10.0001, 1e-12);
        EXPECT_NEAR(got.getElevationM(), 520, 1e-8);
    }
}

// Points too far from the reference, references near a pole or beyond the longitudes' range,
// and input that is no finite number all take cartToGeod itself, to the bit.
TEST(NearGeodetic, EverythingElseTakesCartToGeodItself)
{
    const KSGeod leader = KSGeod::fromDegM(-123, 49.1, 600);
    const KSVec3<double> origin = KSGeodesy::geodToCart(leader);
    const struct {
        const char* what;
        KSGeod reference;
        KSVec3<double> point;
    } cases[] = {
        {"100 km east", leader, KSGeodesy::geodToCart(KSGeod::fromDegM(-121.6, 49.1, 600))},
        {"10 km north", leader, KSGeodesy::geodToCart(KSGeod::fromDegM(-123, 49.19, 600))},
        {"the far side of the earth", leader, -origin},
        {"the centre", leader, KSVec3<double>(1, 2, -3)},
        {"the axis", leader, KSVec3<double>(0, 0, 6356752.314245)},
        {"a point that is no number", leader, KSVec3<double>(kNaN, origin.y(), origin.z())},
        {"an endless point", leader, KSVec3<double>(origin.x(), HUGE_VAL, origin.z())},
        {"a reference on a pole's cap", KSGeod::fromDegM(10, 89.9, 600),
         KSGeodesy::geodToCart(KSGeod::fromDegM(10.5, 89.9, 600))},
        {"a reference beyond the longitudes", KSGeod::fromDegM(200, 10, 600),
         KSGeodesy::geodToCart(KSGeod::fromDegM(200, 10, 600))},
        {"a reference that is no number", KSGeod::fromDegM(kNaN, 10, 600), origin},
    };
    for (const auto& c : cases) {
        const KSGeod want = KSGeodesy::cartToGeod(c.point), got = KSNearGeodetic(c.reference).toGeod(c.point);
        EXPECT_TRUE(sameBits(got, want)) << c.what << ": " << got.getLongitudeRad() << " " << got.getLatitudeRad() << " "
                                         << got.getElevationM() << " against " << want.getLongitudeRad() << " "
                                         << want.getLatitudeRad() << " " << want.getElevationM();
    }
}
