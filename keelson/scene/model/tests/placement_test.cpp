// Model placement: where the transform lands and how the angles turn the model.
//
// Reference positions (metres) from PROJ:
//   echo "0 45 0\n0 0 0\n7.5 47.25 431\n-122.375 37.6189 100" |
//     cs2cs +proj=latlong +datum=WGS84 +to +proj=geocent +datum=WGS84 -f %.4f
// The rotations are checked against Eigen's, composed in the same order.
#include "keelson/scene/model/placement.hpp"

#include "keelson/scene/model/scene_user_data.hpp"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Checks that a placement turns longitude, latitude, elevation and three angles into the position
// and attitude of its transform, and that it passes visibility and velocities on to the scene
// graph. Setters only store position and angles; update() moves the transform, so the tests call
// it before they read a result. Velocities and the reference time skip that step and go straight
// to the user data on the transform. After clear() the scene graph is gone, yet the calls tried on
// it must still do nothing harmful.
TEST(ModelPlacement, PositionsMatchPROJ)
{
    const struct { double lon, lat, elev, x, y, z; } cases[] = {
        {0, 45, 0, 4517590.8788, 0.0, 4487348.4089},
        {0, 0, 0, 6378137.0, 0.0, 0.0},
        {7.5, 47.25, 431, 4300503.3620, 566172.0085, 4660991.8739},
        {-122.375, 37.6189, 100, -2708583.6463, -4272164.0522, 3872086.2773},
    };
    for (const auto& c : cases) {
        KSModelPlacement placement;
        placement.setPosition(KSGeod::fromDegM(c.lon, c.lat, c.elev));
        placement.update();
        const osg::Vec3d p = placement.getTransform()->getPosition();
        // The reference values have four decimals, so a millimetre is about as tight as they
        // allow. At longitude 0 and latitude 0 the whole equatorial radius lies on x, which fixes
        // the direction of the axes.
        EXPECT_NEAR(p.x(), c.x, 1e-3) << c.lon << " " << c.lat;
        EXPECT_NEAR(p.y(), c.y, 1e-3);
        EXPECT_NEAR(p.z(), c.z, 1e-3);
    }
}

TEST(ModelPlacement, AnglesTurnTheModelInHorizonHeadingPitchRollOrder)
{
    const double deg = M_PI / 180.0;
    const struct { double lon, lat, heading, pitch, roll; } cases[] = {
        {0, 0, 0, 0, 0}, {10, 45, 90, 0, 0}, {-122.4, 37.6, 30, 10, -20}, {151.2, -33.9, 270, -45, 60},
    };
    for (const auto& c : cases) {
        KSModelPlacement placement;
        placement.setPosition(KSGeod::fromDeg(c.lon, c.lat));
        // The setter takes roll, pitch, heading, the reverse of the order in the table.
        placement.setOrientation(c.roll, c.pitch, c.heading);
        placement.update();
        const osg::Quat got = placement.getTransform()->getAttitude();

        // Half angles of two turns: by the longitude about z, then by -(90 + latitude) degrees
        // about the new y. At 0, 0 this gives b = -45 degrees, a turn of -90 degrees about y that
        // points the local x axis north and the local z axis at the Earth's centre.
        const double a = c.lon * deg / 2, b = -M_PI / 4 - c.lat * deg / 2;
        const Eigen::Quaterniond horizon(std::cos(a) * std::cos(b), -std::sin(a) * std::sin(b),
                                         std::cos(a) * std::sin(b), std::sin(a) * std::cos(b));
        // In a quaternion product the rightmost factor acts on a vector first, so roll comes
        // before pitch and pitch before heading. Swapping factors changes the result as soon as
        // two angles are nonzero.
        const Eigen::Quaterniond attitude = Eigen::AngleAxisd(c.heading * deg, Eigen::Vector3d::UnitZ())
                                            * Eigen::AngleAxisd(c.pitch * deg, Eigen::Vector3d::UnitY())
                                            * Eigen::AngleAxisd(c.roll * deg, Eigen::Vector3d::UnitX());
        // Half a turn about y negates x and z and keeps y, the same change of axes that the
        // velocity test expects.
        const Eigen::Quaterniond flip(Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitY()));
        const Eigen::Quaterniond expected = horizon * attitude * flip;
        // The same rotation (a quaternion and its negation are one rotation).
        const double dot = got.x() * expected.x() + got.y() * expected.y() + got.z() * expected.z()
                           + got.w() * expected.w();
        // For unit quaternions the dot product is the cosine of half the angle between them, so
        // 1e-12 lets through a difference of about 2.8e-6 radians.
        EXPECT_NEAR(std::fabs(dot), 1.0, 1e-12) << c.heading << " " << c.pitch << " " << c.roll;
    }
}

TEST(ModelPlacement, NothingMovesBeforeUpdateAndQuaternionsGiveAngles)
{
    KSModelPlacement placement;
    // A placement that was never given a position sits at longitude 0, latitude 0, elevation 0,
    // which is 6378137 m along x.
    placement.update();
    EXPECT_NEAR(placement.getTransform()->getPosition().x(), 6378137.0, 1e-6);
    const osg::Quat before = placement.getTransform()->getAttitude();
    placement.setHeadingDeg(45);
    placement.setPosition(KSGeod::fromDeg(10, 10));
    // Exact equality is right here: without update() nothing may have been recomputed.
    EXPECT_EQ(placement.getTransform()->getAttitude(), before);
    EXPECT_NEAR(placement.getTransform()->getPosition().x(), 6378137.0, 1e-6);

    // The default quaternion must replace the heading of 45 set above and give exact zeros.
    placement.setOrientation(KSQuat<double>());
    EXPECT_EQ(placement.getHeadingDeg(), 0.0);
    EXPECT_EQ(placement.getPitchDeg(), 0.0);
    EXPECT_EQ(placement.getRollDeg(), 0.0);
    const double deg = M_PI / 180.0;
    // The quaternion is built from radians and read back in degrees. The pitch stays clear of 90
    // degrees, where heading and roll could no longer be told apart.
    placement.setOrientation(KSQuat<double>::fromYawPitchRoll(120 * deg, -30 * deg, 15 * deg));
    EXPECT_NEAR(placement.getHeadingDeg(), 120, 1e-9);
    EXPECT_NEAR(placement.getPitchDeg(), -30, 1e-9);
    EXPECT_NEAR(placement.getRollDeg(), 15, 1e-9);
}

TEST(ModelPlacement, ModelsVisibilityAndVelocities)
{
    KSModelPlacement placement;
    auto* selector = dynamic_cast<osg::Switch*>(placement.getSceneGraph());
    ASSERT_NE(selector, nullptr);
    // A null model is ignored by both calls and leaves no empty child behind.
    placement.add(nullptr);
    placement.init(nullptr);
    EXPECT_EQ(placement.getTransform()->getNumChildren(), 0u);
    EXPECT_TRUE(placement.getVisible());
    placement.init(new osg::Node);
    placement.add(new osg::Node);
    EXPECT_EQ(placement.getTransform()->getNumChildren(), 2u);
    placement.setVisible(false);
    // Hiding switches off the first child of the switch at the root, and the models stay attached.
    EXPECT_FALSE(selector->getValue(0));

    // User data appears only once a velocity or reference time is set, so a plain placement has
    // none.
    EXPECT_EQ(KSSceneUserData::getSceneUserData(placement.getTransform()), nullptr);
    placement.setBodyLinearVelocity(KSVec3<double>(1, 2, 3));
    placement.setBodyAngularVelocity(KSVec3<double>(-4, 5, 6));
    placement.setReferenceTime(12.5);
    const KSSceneUserData::Velocity* v = KSSceneUserData::getSceneUserData(placement.getTransform())->getVelocity();
    ASSERT_NE(v, nullptr);
    // Body x and z change sign and y stays, for linear and angular velocity alike: (1, 2, 3)
    // becomes (-1, 2, -3).
    EXPECT_EQ(v->linear, KSVec3<double>(-1, 2, -3));
    EXPECT_EQ(v->angular, KSVec3<double>(4, 5, -6));
    EXPECT_EQ(v->referenceTime, 12.5);

    // The selector and v are plain pointers that keep nothing alive, so neither may be used from
    // here on.
    placement.clear();
    EXPECT_EQ(placement.getSceneGraph(), nullptr);
    placement.update(); // nothing left to move
    placement.setBodyLinearVelocity(KSVec3<double>(1, 1, 1));
}

} // namespace
