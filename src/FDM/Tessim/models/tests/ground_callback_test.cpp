/*
 * Checks the executive's default ground callback at points above, below and on the sphere, after
 * the terrain is raised, and at the planet centre itself.
 */
#include "src/FDM/Tessim/models/ground_callback.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"

#include <gtest/gtest.h>

using namespace Tessim;

TEST(DefaultGround, SphereAboutThePlanetCentre)
{
    AVFDMExec exec;
    AVGroundCallback* ground = exec.GetGroundCallback();
    ASSERT_NE(ground, nullptr);
    const double r = AVFDMExec::kReferenceRadius;
    struct Case {
        double lon, lat, height;
    };
    for (const Case& c : {Case{0.3, 0.7, 100.0}, Case{-2.0, -1.2, -50.0}, Case{1.0, 0.0, 0.0}}) {
        const AVLocation where(c.lon, c.lat, r + c.height);
        AVLocation contact;
        // The velocities start at ones, so the zero checks below fail if the callback leaves them
        // unwritten.
        AVColumnVector3 normal, velocity(1, 1, 1), angular(1, 1, 1);
        EXPECT_NEAR(ground->GetAGLevel(where, contact, normal, velocity, angular), c.height, 1e-6);
        EXPECT_NEAR(contact.GetRadius(), r, 1e-6);
        EXPECT_NEAR(contact.GetLongitude(), c.lon, 1e-12);
        EXPECT_NEAR(contact.GetLatitude(), c.lat, 1e-12);
        const AVColumnVector3 unit = AVColumnVector3(where.GetECEF()).Normalize();
        EXPECT_NEAR((normal - unit).Magnitude(), 0.0, 1e-15);
        EXPECT_EQ(velocity, AVColumnVector3());
        EXPECT_EQ(angular, AVColumnVector3());
    }
    ground->SetTerrainGeoCentRadius(r + 30.0);
    AVLocation contact;
    AVColumnVector3 n, v, w;
    // Terrain raised by 30 under a point 100 above the reference radius leaves a height of 70,
    // while the sea level radius checked next stays as it was.
    EXPECT_NEAR(ground->GetAGLevel(AVLocation(0, 0, r + 100.0), contact, n, v, w), 70.0, 1e-6);
    EXPECT_EQ(ground->SeaLevelRadiusAt(contact), r);
    // The planet centre has no direction; the answer stays finite.
    EXPECT_TRUE(std::isfinite(ground->GetAGLevel(AVLocation(AVColumnVector3()), contact, n, v, w)));
    EXPECT_TRUE(std::isfinite(n.Magnitude()));
}
