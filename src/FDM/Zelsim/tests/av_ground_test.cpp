// The ground of a model flown in the simulator answers from the interface's ground cache at
// the model's simulation time.

#include "src/FDM/Zelsim/av_ground.hpp"
#include "src/FDM/Zelsim/gear.hpp"
#include "src/FDM/tests/fdm_test_support.hpp"

#include <gtest/gtest.h>

namespace {

using fdmtest::FdmTest;
using fdmtest::LocalAxes;
using fdmtest::TestModel;

TEST_F(FdmTest, ZelsimGroundAsksTheCacheAtTheModelTime)
{
    // A deck 20 m up moving north at 10 m/s (its velocity refers to time 0), of grass.
    loadScene("material deck friction 0.9\ntile 45 45 20\nuse deck\nvelocity 0 10 0 0\nplane 150\n");
    KSSharedPtr<TestModel> iface(new TestModel);
    const LocalAxes axes(45, 45);
    const KSVec3<double> p = cart(45, 45, 21);
    const double pt[3] = {p[0], p[1], p[2]};
    ASSERT_TRUE(iface->prepare_ground_cache_m(12, 14, pt, 50));

    zelsim::AVGround ground(iface.get());
    ground.setTimeOffset(12.5);
    double plane[4];
    float vel[3];
    const zelsim::GroundMaterial* material = nullptr;
    unsigned int body = 0;
    ASSERT_TRUE(ground.getGroundPlane(pt, plane, vel, &material, body));
    EXPECT_NE(body, 0u);
    EXPECT_NEAR(plane[0] * axes.up[0] + plane[1] * axes.up[1] + plane[2] * axes.up[2], 1.0, 1e-6);
    EXPECT_NEAR(plane[0] * pt[0] + plane[1] * pt[1] + plane[2] * pt[2] - plane[3], 1.0, 1e-3); // 1 m above
    EXPECT_NEAR(vel[0] * axes.north[0] + vel[1] * axes.north[1] + vel[2] * axes.north[2], 10.0, 1e-4);
    ASSERT_NE(material, nullptr);
    EXPECT_DOUBLE_EQ(material->frictionFactor, 0.9);

    // A body-motion query 0.01 s later asks for 12.51 s: the deck has moved 0.1 m more.
    double m0[16], m1[16], lv[3], av[3];
    ASSERT_TRUE(iface->get_body_motion_m(12.5, body, m0, lv, av));
    ASSERT_TRUE(ground.getBody(0.01, m1, lv, av, body));
    const KSVec3<double> moved(m1[12] - m0[12], m1[13] - m0[13], m1[14] - m0[14]);
    EXPECT_NEAR(moved.dot(axes.north), 0.1, 1e-6);

    // No catapult nearby, no wire.
    double ends[2][3];
    float endVel[2][3];
    EXPECT_GT(ground.getCatapult(pt, ends, endVel), 100.0f);
    EXPECT_FALSE(ground.getWire(ends, endVel));

    // A gear on the deck takes the deck's material.
    zelsim::Gear gear;
    gear.setGlobalGround(plane, vel, 0, 0, material, body);
    EXPECT_FLOAT_EQ(gear.getGroundFrictionFactor(), 0.9f);
}

} // namespace
