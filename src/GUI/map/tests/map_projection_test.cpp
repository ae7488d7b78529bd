/*
 * Checks the map's projection in both directions: positions to pixels around a centre, and pixels
 * back to positions. Each test builds its own MapProjection, sets centre and level (and heading
 * where it matters) and then projects, so no state passes between tests. Expected values come from
 * outside the class: scales that are powers of two, a textbook example and a table computed with
 * proj. The inverse is checked by round trips through the forward direction.
 */
#include "src/GUI/map/map_projection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// Radians in a degree. The static functions of MapProjection used here take radians, while
// KSGeod::fromDeg takes degrees, so the tests convert only for the former.
constexpr double kDeg = std::numbers::pi / 180.0;

TEST(MapProjection, ZoomSettingGivesMetresPerPixel)
{
    // The setting counts up as the map comes closer and the level counts down: level = 12 -
    // setting, at 2^level metres a pixel. Setting 6 is level 6, so 64 m; setting 0 is level 12, so
    // 4096 m. The last two rows lie outside 0 to 12 and must give the scale of the nearer limit.
    const struct {
        int zoom;
        double metresPerPixel;
    } cases[] = {{12, 1.0}, {6, 64.0}, {0, 4096.0}, {-3, 4096.0}, {20, 1.0}};
    for (const auto& c : cases) {
        MapProjection projection;
        projection.setZoomLevel(MapProjection::levelForZoomSetting(c.zoom));
        // Exact equality can be asked because the scales are powers of two, whose reciprocals a
        // double holds without rounding.
        EXPECT_EQ(1.0 / projection.pixelsPerMetre(), c.metresPerPixel) << c.zoom;
    }
}

TEST(MapProjection, OneDegreeEastOnTheEquator)
{
    MapProjection projection;
    projection.setCentre(KSGeod::fromDeg(0, 0));
    // Level 0 is one metre a pixel, so the expected x is simply the length of a degree of the
    // equator: 6378137 m * pi / 180 = 111319.49.
    projection.setZoomLevel(0); // zoom 12
    const MapPoint p = projection.project(KSGeod::fromDeg(1, 0));
    EXPECT_NEAR(p.x, 111319.49, 0.005);
    EXPECT_NEAR(p.y, 0.0, 1e-9);
}

TEST(MapProjection, SnyderWorkedExample)
{
    // Snyder, Map Projections: A Working Manual, azimuthal equidistant on a sphere of radius 3.
    const MapPoint p = MapProjection::unitAzimuthalEquidistant(-100 * kDeg, 40 * kDeg, 100 * kDeg, -20 * kDeg);
    // The function answers for a sphere of radius 1, so the result is multiplied by the example's
    // radius. The point is 200 degrees east of the centre, which is 160 degrees the short way
    // west, hence the negative x.
    EXPECT_NEAR(3 * p.x, -5.8311398, 1e-7);
    EXPECT_NEAR(3 * p.y, 5.5444634, 1e-7);
}

// Made with: echo "LON LAT" | proj +proj=aeqd +R=1 +lat_0=LAT0 +lon_0=LON0 -f %.15f
// Columns: lon0, lat0, lon, lat (degrees), x, y on the unit sphere.
const double kProjGrid[][6] = {
    {-123.18, 49.19, -126.18, 47.19, -0.035580356916038, -0.034208481599779},
    {-123.18, 49.19, -126.18, 49.09, -0.034280110291669, -0.001066251590570},
    {-123.18, 49.19, -126.18, 50.69, -0.033165723608368, 0.026842224642902},
    {-123.18, 49.19, -123.68, 47.19, -0.005931524020308, -0.034887192789281},
    {-123.18, 49.19, -123.68, 49.09, -0.005714804027724, -0.001726465379428},
    {-123.18, 49.19, -123.68, 50.69, -0.005529059824179, 0.026198336306822},
    {-123.18, 49.19, -122.93, 47.19, 0.002965777699933, -0.034901736974621},
    {-123.18, 49.19, -122.93, 49.09, 0.002857417572845, -0.001740613280618},
    {-123.18, 49.19, -122.93, 50.69, 0.002764545330956, 0.026184538165376},
    {-123.18, 49.19, -121.18, 47.19, 0.023723585599532, -0.034596312377481},
    {-123.18, 49.19, -121.18, 49.09, 0.022856726567377, -0.001443511432394},
    {-123.18, 49.19, -121.18, 50.69, 0.022113772180957, 0.026474294429940},
    {10, 0, 7, -2, -0.052338601749458, -0.034922534685886},
    {10, 0, 7, -.1, -0.052359824374608, -0.001746126993035},
    {10, 0, 7, 1.5, -0.052347910341253, 0.026191902716819},
    {10, 0, 9.5, -2, -0.008723101551419, -0.034907027947915},
    {10, 0, 9.5, -.1, -0.008726637398918, -0.001745351404577},
    {10, 0, 9.5, 1.5, -0.008724652432276, 0.026180271008186},
    {10, 0, 10.25, -2, 0.004361550789203, -0.034906695766156},
    {10, 0, 10.25, -.1, 0.004363318699493, -0.001745334790103},
    {10, 0, 10.25, 1.5, 0.004362326223728, 0.026180021836429},
    {10, 0, 12, -2, 0.034892404046416, -0.034913672512374},
    {10, 0, 12, -.1, 0.034906549590274, -0.001745683740560},
    {10, 0, 12, 1.5, 0.034898608514395, 0.026185255140548},
    {0, -60, -3, -62, -0.024577869909629, -0.035467698607775},
    {0, -60, -3, -60.1, -0.026091816665140, -0.002337229696663},
    {0, -60, -3, -58.5, -0.027351850872819, 0.025562787816939},
    {0, -60, -.5, -62, -0.004097704571681, -0.034922173362398},
    {0, -60, -.5, -60.1, -0.004350086926415, -0.001761772762866},
    {0, -60, -.5, -58.5, -0.004560138288046, 0.026162793877216},
    {0, -60, .25, -62, 0.002048867210108, -0.034910482130341},
    {0, -60, .25, -60.1, 0.002175059007666, -0.001749440139524},
    {0, -60, .25, -58.5, 0.002280085177595, 0.026175652544490},
    {0, -60, 2, -62, 0.016388430412651, -0.035155985621372},
    {0, -60, 2, -60.1, 0.017397860592669, -0.002008412865606},
    {0, -60, 2, -58.5, 0.018237987773700, 0.025905632818385},
};

TEST(MapProjection, MatchesProjOverAGrid)
{
    // The rows combine three centres (mid-northern, equator, southern) with four longitude and
    // three latitude offsets, none of them zero, so a wrong sign or swapped axis shows up.
    for (const auto& row : kProjGrid) {
        MapProjection projection;
        projection.setCentre(KSGeod::fromDeg(row[0], row[1]));
        projection.setZoomLevel(6);
        const MapPoint p = projection.project(KSGeod::fromDeg(row[2], row[3]));
        // The radius is taken at the latitude of the projected point, not of the centre; 64 is the
        // metres per pixel of level 6. For the first row this is about 99,500 pixels per unit,
        // which puts the point some 3540 pixels west of the centre.
        const double factor = MapProjection::earthRadiusM(row[3] * kDeg) / 64.0;
        EXPECT_NEAR(p.x, row[4] * factor, 1e-6) << row[2] << " " << row[3];
        EXPECT_NEAR(p.y, row[5] * factor, 1e-6) << row[2] << " " << row[3];
    }
}

TEST(MapProjection, UnprojectInvertsProjectNearTheCentre)
{
    // Besides north up, the cases turn the map by headings that mix both axes, so the rotation in
    // project must be undone by unproject with the opposite sign.
    const struct {
        double lon0, lat0, heading;
        int level;
    } cases[] = {{-123.18, 49.19, 0, 3}, {-123.18, 49.19, 137.5, 3}, {10, 0, 270, 0}, {0, -60, 45, 8}};
    for (const auto& c : cases) {
        MapProjection projection;
        projection.setCentre(KSGeod::fromDeg(c.lon0, c.lat0));
        projection.setZoomLevel(c.level);
        projection.setUpHeadingDeg(c.heading);
        // The origin is a case of its own: the usual inverse divides by the distance from the
        // centre, which is zero here. The centre must come back bit for bit, not merely close.
        const KSGeod centre = projection.unproject({0, 0});
        EXPECT_EQ(centre.getLongitudeRad(), projection.centre().getLongitudeRad());
        EXPECT_EQ(centre.getLatitudeRad(), projection.centre().getLatitudeRad());
        for (const auto& [dlon, dlat] : {std::pair{0.05, 0.02}, std::pair{-0.03, -0.04}, std::pair{0.0, 0.01}}) {
            const KSGeod position = KSGeod::fromDeg(c.lon0 + dlon, c.lat0 + dlat);
            // A tolerance of 1e-6 degrees is about 0.1 m on the ground, far below a pixel even at
            // level 0.
            const KSGeod back = projection.unproject(projection.project(position));
            EXPECT_NEAR(back.getLongitudeDeg(), position.getLongitudeDeg(), 1e-6) << c.heading;
            EXPECT_NEAR(back.getLatitudeDeg(), position.getLatitudeDeg(), 1e-6) << c.heading;
        }
    }
}

TEST(MapProjection, UnprojectBeyondThePoleKeepsTheQuadrant)
{
    // Centred near the north pole, a point drawn above the pole lies on the far meridian.
    MapProjection projection;
    // The point is one degree up to the pole and two down the other side, so about 82 pixels
    // straight above the centre at 4096 m a pixel. An arctangent that loses the quadrant would
    // answer longitude 0 instead of 180.
    projection.setCentre(KSGeod::fromDeg(0, 89));
    projection.setZoomLevel(12);
    const KSGeod beyond = KSGeod::fromDeg(180, 88);
    const KSGeod back = projection.unproject(projection.project(beyond));
    // Longitudes 180 and -180 are the same meridian, and rounding decides which one comes back, so
    // the sign is dropped.
    EXPECT_NEAR(std::fabs(back.getLongitudeDeg()), 180.0, 1e-3);
    EXPECT_NEAR(back.getLatitudeDeg(), 88.0, 1e-2);
}

} // namespace
