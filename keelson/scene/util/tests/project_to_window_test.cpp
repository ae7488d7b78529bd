// Window projection against the usual form of the project operation (viewport x + width ×
// (ndc + 1) / 2 ...), for points through identity, perspective and shifted viewports, and the
// refusal of points at infinity.
#include "keelson/scene/util/project_to_window.hpp"

#include <GL/glu.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

TEST(ProjectToWindow, MapsPointsLikeTheFixedFunctionPipeline)
{
    const osg::Matrixd identity;
    const osg::Matrixd perspective = osg::Matrixd::perspective(60.0, 4.0 / 3.0, 1.0, 1000.0);
    const osg::Matrixd lookAt = osg::Matrixd::lookAt(osg::Vec3d(0, -10, 2), osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
    // Each viewport is x, y, width, height. For the third case, with identity matrices, x = 100 +
    // 800 × 1.25 / 2 = 600, y = 50 + 600 × 0.5 / 2 = 200 and z = 1.1 / 2 = 0.55.
    const struct {
        osg::Vec3d point;
        const osg::Matrixd* modelView;
        const osg::Matrixd* projection;
        int32_t viewport[4];
    } cases[] = {
        {{0, 0, 0}, &identity, &identity, {0, 0, 800, 600}},
        {{1, 1, 1}, &identity, &identity, {0, 0, 800, 600}},
        {{0.25, -0.5, 0.1}, &identity, &identity, {100, 50, 800, 600}},
        {{1, 2, 3}, &lookAt, &perspective, {0, 0, 1024, 768}},
        {{1, 2, 3}, &lookAt, &perspective, {100, 50, 1024, 768}},
    };
    for (const auto& c : cases) {
        double x = 0, y = 0, z = 0;
        ASSERT_TRUE(projectToWindow(c.point.x(), c.point.y(), c.point.z(), *c.modelView, *c.projection, c.viewport, x,
                                    y, z));
        // preMult multiplies a row vector by the matrix, so the model-view matrix has to be
        // applied first and the projection to its result.
        osg::Vec4d clip = c.projection->preMult(c.modelView->preMult(osg::Vec4d(c.point, 1.0)));
        const osg::Vec3d ndc(clip.x() / clip.w(), clip.y() / clip.w(), clip.z() / clip.w());
        EXPECT_NEAR(x, c.viewport[0] + c.viewport[2] * (ndc.x() + 1) / 2, 1e-9);
        EXPECT_NEAR(y, c.viewport[1] + c.viewport[3] * (ndc.y() + 1) / 2, 1e-9);
        // Depth goes from -1..1 to 0..1 and doesn't depend on the viewport.
        EXPECT_NEAR(z, (ndc.z() + 1) / 2, 1e-12);
    }
    double x = 0, y = 0, z = 0;
    const int32_t vp[4] = {0, 0, 800, 600};
    ASSERT_TRUE(projectToWindow(0, 0, 0, identity, identity, vp, x, y, z));
    EXPECT_DOUBLE_EQ(x, 400);
    EXPECT_DOUBLE_EQ(y, 300);
    EXPECT_DOUBLE_EQ(z, 0.5);
    // The corner (1, 1, 1) lands on the far edge of the viewport, x = 800, which is one past the
    // last pixel column, 799.
    ASSERT_TRUE(projectToWindow(1, 1, 1, identity, identity, vp, x, y, z));
    EXPECT_DOUBLE_EQ(x, 800);
    EXPECT_DOUBLE_EQ(y, 600);
    EXPECT_DOUBLE_EQ(z, 1.0);
}

TEST(ProjectToWindow, PointsAtInfinityAreRefusedAndTheOutputsKept)
{
    const int32_t vp[4] = {0, 0, 800, 600};
    // The values on both sides of zero show that refusal covers a band around w = 0. A plain test
    // for zero would accept 1e-7 and scale the coordinates by ten million.
    for (double w : {0.0, 1e-7, -1e-7}) {
        // A projection that leaves w as the given constant.
        osg::Matrixd projection;
        // The rest of the matrix is identity and the point enters with w = 1, so the clip-space w
        // is exactly this element.
        projection(3, 3) = w;
        // Three distinct starting values reveal any write to an output. A caller may rely on its
        // variables being unchanged when the result is false.
        double x = 11, y = 22, z = 33;
        EXPECT_FALSE(projectToWindow(1, 2, 3, osg::Matrixd(), projection, vp, x, y, z)) << w;
        EXPECT_EQ(x, 11);
        EXPECT_EQ(y, 22);
        EXPECT_EQ(z, 33);
    }
}

TEST(ProjectToWindow, AgreesWithGluProjectOnRandomInputs)
{
    // A fixed seed repeats the same inputs on each run with a given standard library. The engine's
    // sequence is set by the C++ standard, but the distribution's results may differ between
    // libraries.
    std::mt19937 random(20261228);
    std::uniform_real_distribution<double> value(-2.0, 2.0);
    int compared = 0;
    for (int i = 0; i < 1000; ++i) {
        double mv[16], proj[16];
        for (double& m : mv)
            m = value(random);
        for (double& m : proj)
            m = value(random);
        // Origins lie between -199 and 199, widths between 200 and 1999 and heights between 200
        // and 1399, so the viewport is never empty. Braced initializers are evaluated left to
        // right, which keeps the order of the draws fixed.
        const GLint viewport[4] = {int(value(random) * 100), int(value(random) * 100), 200 + int(random() % 1800),
                                   200 + int(random() % 1200)};
        const int32_t ours[4] = {viewport[0], viewport[1], viewport[2], viewport[3]};
        const double x = value(random), y = value(random), z = value(random);
        double gx = 0, gy = 0, gz = 0, wx = 0, wy = 0, wz = 0;
        // OpenGL's column-major arrays are the scene graph's row-vector matrices as stored.
        const bool mine = projectToWindow(x, y, z, osg::Matrixd(mv), osg::Matrixd(proj), ours, wx, wy, wz);
        const bool glu = gluProject(x, y, z, mv, proj, viewport, &gx, &gy, &gz) == GL_TRUE;
        const osg::Vec4d clip = osg::Vec4d(x, y, z, 1) * osg::Matrixd(mv) * osg::Matrixd(proj);
        // The skip must come before the assert, because projectToWindow may refuse a point that
        // gluProject accepts. Only the size of w counts here, so points with a negative w are
        // compared too.
        if (std::fabs(clip.w()) < 1e-3) // near infinity: the two may round apart
            continue;
        ASSERT_TRUE(mine && glu) << i;
        // Dividing by a small w can make coordinates huge, where an absolute 1e-9 would be finer
        // than the rounding error. At 1e6 the tolerance becomes 1e-3, and the floor of 1.0 stops
        // it from shrinking towards zero for small results.
        const double scale = std::max({1.0, std::fabs(gx), std::fabs(gy), std::fabs(gz)});
        EXPECT_NEAR(wx, gx, 1e-9 * scale) << i;
        EXPECT_NEAR(wy, gy, 1e-9 * scale) << i;
        EXPECT_NEAR(wz, gz, 1e-9 * scale) << i;
        ++compared;
    }
    // Keeps the test from passing by skipping its inputs: at most 9 of the 1000 may be left out.
    EXPECT_GT(compared, 990);
}

} // namespace
