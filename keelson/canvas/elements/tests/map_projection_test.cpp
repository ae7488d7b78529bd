/*
 * Checks the two map projections against figures computed with PROJ, then how reference position,
 * range, screen range and heading act on the result, and last the parsing of geo texts. The
 * projection tests build their own projection object, set its state and read canvas offsets from
 * worldToScreen. The state persists between calls, so the expectations in the range and heading
 * test depend on the order of its setters.
 */
#include "keelson/canvas/elements/map_projection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace keelson::canvas;

namespace {

// y grows downwards, so a point north of the reference has a negative y: latitude 45 gives -121.4.
struct ScreenCase {
    double lat, lon; // degrees
    double x, y;     // canvas units
};

// The absolute 1e-6 keeps a tolerance where the expected value is 0, as x is at longitude 0.
void expectNear(const std::pair<double, double>& got, const ScreenCase& c)
{
    SCOPED_TRACE(::testing::Message() << c.lat << ", " << c.lon);
    // Relative to the size of the offset: the radius is held in single precision.
    EXPECT_NEAR(got.first, c.x, 1e-6 * std::fabs(c.x) + 1e-6);
    EXPECT_NEAR(got.second, c.y, 1e-6 * std::fabs(c.y) + 1e-6);
}

TEST(MapProjectionTest, WebMercatorPlacesPointsWherePROJDoes)
{
    // cs2cs +proj=longlat +R=6378137 +to +proj=merc +R=6378137, metres / 1852 nm, times 200 / 5000.
    const std::vector<ScreenCase> cases = {
        {45, 10, 24.043087, -121.415151},
        {-60, -150, -360.646298, 181.419825},
        {10, 0.5, 1.202154, -24.166090},
    };
    WebMercatorProjection projection;
    // Fatal, since the expected offsets hold only for range 5000.
    ASSERT_TRUE(projection.setRange(5000));
    for (const ScreenCase& c : cases)
        expectNear(projection.worldToScreen(c.lat, c.lon), c);
}

TEST(MapProjectionTest, SansonFlamsteedIsTheSinusoidalOfTheRadiusAtEachLatitude)
{
    // cs2cs +proj=longlat +R=r +to +proj=sinu +R=r with r the WGS-84 radius at the point's
    // latitude, metres / 1852 nm, times 200 / 5.
    const std::vector<ScreenCase> cases = {
        {1, 0, 0, -2404.306093},
        {45, 10, 16972.457611, -108012.058829},
        {-30, -120, -249652.867801, 72068.575215},
        {60.5, 179, 211386.051620, -145090.790492},
    };
    // No setter is called: the figures rely on the default reference 0, 0 and the default scale of
    // 200 / 5 = 40 units per nm.
    SansonFlamsteedProjection projection;
    for (const ScreenCase& c : cases)
        expectNear(projection.worldToScreen(c.lat, c.lon), c);
    EXPECT_NEAR(projection.worldToScreen(1, 0).second, -2404.31, 0.01);
}

TEST(MapProjectionTest, ReferenceRangeAndHeadingMoveScaleAndTurnThePicture)
{
    SansonFlamsteedProjection projection;
    projection.setWorldPosition(47.5, 11.25);
    const auto origin = projection.worldToScreen(47.5, 11.25);
    EXPECT_DOUBLE_EQ(origin.first, 0);
    EXPECT_DOUBLE_EQ(origin.second, 0);

    const auto near = projection.worldToScreen(47.6, 11.4);
    projection.setRange(10);
    const auto half = projection.worldToScreen(47.6, 11.4);
    EXPECT_NEAR(half.first, near.first / 2, 1e-9);
    EXPECT_NEAR(half.second, near.second / 2, 1e-9);
    // 400 / 10 is again 40 units per nm, as 200 / 5 was, so the first offsets must return.
    projection.setScreenRange(400);
    const auto back = projection.worldToScreen(47.6, 11.4);
    EXPECT_NEAR(back.first, near.first, 1e-9);

    // A range of zero or less, or not a number, would make the scale infinite: refused.
    for (double bad : {0.0, -3.0, std::nan("")}) {
        EXPECT_FALSE(projection.setRange(bad));
        EXPECT_EQ(projection.range(), 10);
    }

    // Heading 90: a point due east is straight up.
    projection.setWorldPosition(0, 0);
    projection.setOrientation(90);
    const auto east = projection.worldToScreen(0, 0.1);
    EXPECT_NEAR(east.first, 0, 1e-3);
    // 0.1 degrees is about 6 nm, some 240 units here; the bound only checks the direction.
    EXPECT_LT(east.second, -1);
}

TEST(MapProjectionTest, GeoTextsNeedAKindLetterAndANumberToTheEnd)
{
    // kind and value are compared only for valid texts; refused ones leave them as fillers.
    struct Case {
        std::string text;
        bool valid;
        GeoCoord::Kind kind;
        double value;
    };
    // The last text has an embedded NUL: the explicit length 4 keeps the 7 behind it, and the
    // split literal stops the escape from swallowing that digit. A parser stopping at the NUL
    // would wrongly accept N4.
    const std::vector<Case> cases = {
        {"N47.5", true, GeoCoord::Kind::Latitude, 47.5},
        {"S3", true, GeoCoord::Kind::Latitude, -3},
        {"E11.25", true, GeoCoord::Kind::Longitude, 11.25},
        {"W122.25", true, GeoCoord::Kind::Longitude, -122.25},
        {"N 47.5", true, GeoCoord::Kind::Latitude, 47.5},
        {"N47.5x", false, {}, 0},
        {"47.5", false, {}, 0},
        {"n47.5", false, {}, 0},
        {"N", false, {}, 0},
        {"", false, {}, 0},
        {"Nnan", false, {}, 0},
        {"E1e999", false, {}, 0},
        {std::string("N4\0" "7", 4), false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto coord = parseGeoCoord(c.text);
        ASSERT_EQ(coord.has_value(), c.valid);
        if (coord) {
            EXPECT_EQ(coord->kind, c.kind);
            EXPECT_DOUBLE_EQ(coord->value, c.value);
        }
    }
}

} // namespace
