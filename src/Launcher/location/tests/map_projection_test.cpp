#include "src/Launcher/location/map_projection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

using aerovane::launcher::geodToPlane;
using aerovane::launcher::planeToGeod;

namespace {

constexpr double kDeg = 0.017453292519943295;

// Great-circle-free check: the plane's distance and bearing from the centre against the
// ellipsoid's geodesic, and the way back to the same position.
TEST(MapProjectionTest, AgreesWithTheGeodesicAndRoundTrips)
{
    std::ifstream in(std::string(KS_TEST_DIR) + "/geodsolve_around_cyvr.txt");
    ASSERT_TRUE(in) << "reference file";
    const KSGeod centre = KSGeod::fromDeg(-123.18, 49.19);
    std::string line;
    int points = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        double lat = 0, lon = 0, azimuth = 0, distance = 0;
        fields >> lat >> lon >> azimuth >> distance;
        SCOPED_TRACE(line);
        const QPointF p = geodToPlane(KSGeod::fromDeg(lon, lat), centre);
        const double planeDistance = std::hypot(p.x(), p.y());
        EXPECT_NEAR(planeDistance, distance, 0.005 * distance);
        // North is up the screen: a bearing is measured from -y towards +x.
        const double planeAzimuth = std::atan2(p.x(), -p.y()) / kDeg;
        const double turn = std::remainder(planeAzimuth - azimuth, 360.0);
        EXPECT_LT(std::abs(turn * kDeg) * distance, 0.005 * distance);

        const KSGeod back = planeToGeod(p, centre);
        const QPointF again = geodToPlane(back, centre);
        const double north = (back.getLatitudeRad() - lat * kDeg) * 6366000.0;
        const double east = (back.getLongitudeRad() - lon * kDeg) * 6366000.0 * std::cos(lat * kDeg);
        EXPECT_LT(std::hypot(north, east), 0.05);
        EXPECT_LT(std::hypot(again.x() - p.x(), again.y() - p.y()), 0.05);
        ++points;
    }
    EXPECT_EQ(points, 20);
}

TEST(MapProjectionTest, CentreNeighbourhoodAndPoles)
{
    const KSGeod centre = KSGeod::fromDegM(-123.18, 49.19, 12.0);
    const QPointF zero = geodToPlane(centre, centre);
    EXPECT_EQ(zero, QPointF(0, 0));
    EXPECT_EQ(planeToGeod(QPointF(0, 0), centre).getElevationM(), 12.0);

    // A metre off the centre: finite and a metre away, where the cosine rounds past 1.
    const KSGeod near = KSGeod::fromRad(centre.getLongitudeRad(), centre.getLatitudeRad() + 1.0 / 6366000.0);
    const QPointF p = geodToPlane(near, centre);
    EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
    EXPECT_NEAR(p.y(), -1.0, 0.01);
    EXPECT_NEAR(p.x(), 0.0, 1e-6);

    // North is negative y, east positive x; beyond 90 degrees of longitude the way back keeps
    // the quadrant.
    EXPECT_LT(geodToPlane(KSGeod::fromDeg(-123.18, 49.5), centre).y(), 0);
    EXPECT_GT(geodToPlane(KSGeod::fromDeg(-122.9, 49.19), centre).x(), 0);
    const KSGeod far = KSGeod::fromDeg(-10.0, 60.0);
    const KSGeod farBack = planeToGeod(geodToPlane(far, centre), centre);
    EXPECT_NEAR(farBack.getLongitudeRad() / kDeg, -10.0, 1e-3);
    EXPECT_NEAR(farBack.getLatitudeRad() / kDeg, 60.0, 1e-3);

    const KSGeod pole = KSGeod::fromDeg(0.0, 90.0);
    const QPointF polar = geodToPlane(KSGeod::fromDeg(90.0, 89.0), pole);
    EXPECT_GT(polar.x(), 0);
    EXPECT_NEAR(polar.y(), 0.0, 1e-6);
    const KSGeod polarBack = planeToGeod(polar, pole);
    EXPECT_NEAR(polarBack.getLongitudeRad() / kDeg, 90.0, 1e-6);
    EXPECT_NEAR(polarBack.getLatitudeRad() / kDeg, 89.0, 1e-6);
}

} // namespace
