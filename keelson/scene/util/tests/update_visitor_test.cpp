/*
 * Checks which nodes an update traversal reaches and which fog densities and local axes the
 * visitor derives from its settings. A test sets visibility and eye position as needed, sends the
 * visitor through a small scene and reads the counters attached to its nodes. Counts add up over
 * several traversals of one scene, so a second pass is judged by whether a number moved.
 */
#include "keelson/scene/util/update_visitor.hpp"

#include <gtest/gtest.h>

#include <osg/Camera>
#include <osg/Geode>
#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/ShapeDrawable>

#include <cmath>

namespace {

// Counts the update traversals that reach the node it is attached to.
struct Counter : public osg::NodeCallback {
    int calls = 0;
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        ++calls;
        // A node callback has to continue the traversal itself; without this call nothing below
        // the node would be visited.
        traverse(node, nv);
    }
};

// The sphere gives the geode a bound of known place and size. The geode shares ownership of the
// counter, and the tests keep their own reference to read it.
osg::ref_ptr<osg::Geode> ball(const osg::Vec3& centre, float radius, Counter* counter)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(new osg::ShapeDrawable(new osg::Sphere(centre, radius)));
    geode->setUpdateCallback(counter);
    return geode;
}

TEST(UpdateVisitor, FogDensitiesFollowTheVisibility)
{
    // Squared exponential fog lets exp(-(density x distance)^2) through. With density s /
    // visibility that is exp(-s^2) = 0.01, so 1 % remains at the visibility distance.
    const double s = std::sqrt(-std::log(0.01));
    // Up to 8000 the runway lights reach 2.5 times the visibility and the taxi lights 1.5 times:
    // 7999 gives 19997.5 and 11998.5. At 10000 both still have the ranges of 8000.
    struct {
        double visibility, runway, taxi;
    } cases[] = {
        {8000, s / 20000, s / 12000},
        {7999, s / 19997.5, s / 11998.5},
        {10000, s / 20000, s / 12000},
    };
    KSUpdateVisitor visitor;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.visibility);
        visitor.setVisibility(c.visibility);
        EXPECT_DOUBLE_EQ(visitor.getRunwayFogExp2Density(), c.runway);
        EXPECT_DOUBLE_EQ(visitor.getTaxiFogExp2Density(), c.taxi);
        // The ground lights are not held back like that: at 10000 their range is 15000.
        EXPECT_DOUBLE_EQ(visitor.getGroundLightsFogExp2Density(), s / (1.5 * c.visibility));
        EXPECT_DOUBLE_EQ(visitor.getFogExp2Density(), s / c.visibility);
    }
    visitor.setVisibility(10000);
    EXPECT_NEAR(visitor.getFogExp2Density(), 2.146e-4, 1e-7);
    EXPECT_NEAR(visitor.getFogExp2Density() * 10000, 2.145966, 1e-6);
}

TEST(UpdateVisitor, SkipsWhatLiesBeyondTheVisibility)
{
    KSUpdateVisitor visitor;
    visitor.setVisibility(10000);
    visitor.setViewData(KSVec3<double>(0, 0, 0), KSQuat<double>());
    osg::ref_ptr<Counter> near = new Counter, far = new Counter, moved = new Counter, absolute = new Counter;
    osg::ref_ptr<osg::Group> root = new osg::Group;
    root->addChild(ball({5000, 0, 0}, 10, near.get()));
    root->addChild(ball({15000, 0, 0}, 10, far.get()));  // 1.5 x the visibility
    // A near ball moved far away by its transform.
    osg::ref_ptr<osg::MatrixTransform> transform = new osg::MatrixTransform(osg::Matrix::translate(0, 20000, 0));
    // The ball's own bound sits at the origin, so it is skipped only if the distance is measured
    // with the transform applied.
    transform->addChild(ball({0, 0, 0}, 10, moved.get()));
    root->addChild(transform.get());
    // Inside an absolute camera the eye is the origin: the eye far away does not matter.
    osg::ref_ptr<osg::Camera> camera = new osg::Camera;
    camera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    camera->addChild(ball({100, 0, 0}, 10, absolute.get()));
    root->addChild(camera.get());
    root->accept(visitor);
    EXPECT_EQ(near->calls, 1);
    EXPECT_EQ(far->calls, 0);
    EXPECT_EQ(moved->calls, 0);
    EXPECT_EQ(absolute->calls, 1);

    // The near ball is now 45000 away and its count stays at 1, while the one under the absolute
    // camera is reached again.
    visitor.setViewData(KSVec3<double>(50000, 0, 0), KSQuat<double>());
    root->accept(visitor);
    EXPECT_EQ(near->calls, 1);
    EXPECT_EQ(absolute->calls, 2);
}

TEST(UpdateVisitor, InvalidBoundIsSkippedUnlessCullingIsOff)
{
    KSUpdateVisitor visitor;
    osg::ref_ptr<Counter> counter = new Counter;
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::Group> empty = new osg::Group;  // no children: an invalid bound
    empty->setUpdateCallback(counter.get());
    root->addChild(empty.get());
    root->accept(visitor);
    EXPECT_EQ(counter->calls, 0);
    // OSG also counts this in the parents, so the root, whose own bound is invalid for want of a
    // valid child, is no longer culled either.
    empty->setCullingActive(false);
    root->accept(visitor);
    EXPECT_EQ(counter->calls, 1);
}

TEST(UpdateVisitor, LocalFrameAtTheEye)
{
    KSUpdateVisitor visitor;
    // On the equator at longitude 0 north is +z and down is -x.
    visitor.setViewData(KSVec3<double>(6378137.0, 0, 0), KSQuat<double>());
    // North along +z, east along +y and down along -x form a right-handed frame: north x east =
    // down.
    EXPECT_NEAR(visitor.getHorizLocalNorth().z(), 1, 1e-9);
    EXPECT_NEAR(visitor.getHorizLocalDown().x(), -1, 1e-9);
    EXPECT_NEAR(visitor.getHorizLocalEast().y(), 1, 1e-9);
    // 6378137 m is the equatorial radius of the WGS 84 ellipsoid, so the eye stands at elevation
    // 0, checked to a millimetre.
    EXPECT_NEAR(visitor.getGeodEyePoint().getElevationM(), 0, 1e-3);
}

} // namespace
