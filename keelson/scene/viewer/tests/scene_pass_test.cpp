// Scene and quad passes and the shared uniforms: what each frame's update gives the pass
// cameras, cube-map faces, near and far overrides, the quad's geometry and state.

#include "compositor_fixture.hpp"

#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/util/update_visitor.hpp"

#include <gmock/gmock.h>

#include <osgUtil/UpdateVisitor>

#include <cmath>

namespace keelson::compositor::test {
namespace {

/// The viewer's update visitor as the compositor sees it: it carries the sun's direction.
class SunUpdateVisitor : public osgUtil::UpdateVisitor, public LightDirectionSource
{
public:
    // The direction has four components while the uniform holds three, so the tests expect x, y
    // and z to come through and w to be dropped.
    osg::Vec4f getLightDirection() const override { return direction; }
    osg::Vec4f direction;
};

// The tolerance is absolute, which suits the unit-length directions and up vectors passed in;
// large world coordinates would need a wider one.
void expectNear(const osg::Vec3d& got, const osg::Vec3d& expected, const std::string& what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-9) << what << " component " << i;
}

// A face camera keeps the eye of the frame but replaces both its orientation and its projection,
// so the update is given a deliberately different field of view, aspect and range.
TEST_F(CompositorTest, CubeMapFacesLookAlongTheAxesWithTheirOwnUpVectorsFromAnyEye)
{
    // Directions and up vectors follow the OpenGL cube-map convention: faces 0 to 5 are +X, -X,
    // +Y, -Y, +Z and -Z. The two Y faces need an up vector along Z, since up along Y would be
    // parallel to the view direction.
    const struct {
        int face;
        osg::Vec3d direction;
        osg::Vec3d up;
    } faces[] = {
        {0, {1, 0, 0}, {0, -1, 0}}, {1, {-1, 0, 0}, {0, -1, 0}}, {2, {0, 1, 0}, {0, 0, 1}},
        {3, {0, -1, 0}, {0, 0, -1}}, {4, {0, 0, 1}, {0, -1, 0}}, {5, {0, 0, -1}, {0, -1, 0}},
    };
    // The distant eyes are at about the earth's radius from the origin, where a face turned about
    // the world origin instead of the eye would end up far away.
    for (const osg::Vec3d& eye : {osg::Vec3d(0, 0, 0), osg::Vec3d(6.4e6, 0, 0), osg::Vec3d(-3e6, 4e6, 2.5e6)}) {
        for (const auto& f : faces) {
            osg::ref_ptr<Compositor> c = build("<pass><name>f</name><type>scene</type><cubemap-face>" +
                                               std::to_string(f.face) + "</cubemap-face></pass>");
            c->update(osg::Matrixd::translate(-eye), osg::Matrixd::perspective(60, 1.5, 1, 1000));
            const osg::Camera* camera = c->getPass("f")->camera.get();
            osg::Vec3d e, centre, up;
            // A look distance of 1 makes centre - e a unit vector that can be compared with the
            // table directly.
            camera->getViewMatrixAsLookAt(e, centre, up, 1.0);
            const std::string what = "face " + std::to_string(f.face) + " eye x " + std::to_string(eye.x());
            EXPECT_NEAR((e - eye).length(), 0.0, 1e-6) << what;
            expectNear(centre - e, f.direction, what + " direction");
            expectNear(up, f.up, what + " up");
            double l, r, b, t, n, fa;
            ASSERT_TRUE(camera->getProjectionMatrix().getFrustum(l, r, b, t, n, fa));
            // Right and top equal to near mean a half angle of 45 degrees, so the face is square
            // and 90 degrees wide and six of them close the cube. The 60 degrees and 1.5 aspect of
            // the frame are gone, and the far plane is 10000 rather than 1000.
            EXPECT_NEAR(r, 1.0, 1e-9);
            EXPECT_NEAR(t, 1.0, 1e-9);
            EXPECT_NEAR(n, 1.0, 1e-9);
            EXPECT_NEAR(fa, 10000.0, 1e-6);
        }
    }
}

// The view's masks and clear colour are set after the build, so it is the update that has to carry
// them to the pass cameras.
TEST_F(CompositorTest, ScenePassesFollowTheFrameOrTheirNearAndFarOverrides)
{
    osg::ref_ptr<Compositor> c = build(R"(
        <pass><name>main</name><type>scene</type><cull-mask>0x0f</cull-mask></pass>
        <pass><name>face</name><type>scene</type><cubemap-face>2</cubemap-face><z-near>0.5</z-near><z-far>500</z-far></pass>
        <pass><name>far</name><type>scene</type><z-far>200</z-far><inherit-clear-color>true</inherit-clear-color></pass>
        <pass><name>quad</name><type>quad</type><cull-mask>0x0f</cull-mask></pass>)");
    // The three masks differ in their low bits so that a mix-up between them shows. Combined with
    // the pass mask 0x0f, 0x3c gives 0x0c, 0x3d gives 0x0d and 0x3e gives 0x0e.
    view->getCamera()->setCullMask(0x3c);
    view->getCamera()->setCullMaskLeft(0x3d);
    view->getCamera()->setCullMaskRight(0x3e);
    view->getCamera()->setClearColor(osg::Vec4f(0.2f, 0.3f, 0.4f, 1.0f));
    const osg::Matrixd v = osg::Matrixd::lookAt(osg::Vec3d(1, 2, 3), osg::Vec3d(0, 0, 0), osg::Vec3d(0, 0, 1));
    const osg::Matrixd p = osg::Matrixd::perspective(45, 1.25, 2, 3000);
    c->update(v, p);

    const osg::Camera* main = c->getPass("main")->camera.get();
    EXPECT_EQ(main->getViewMatrix(), v);
    EXPECT_EQ(main->getProjectionMatrix(), p);
    EXPECT_EQ(main->getCullMask(), 0x0cu);
    EXPECT_EQ(main->getCullMaskLeft(), 0x0du);
    EXPECT_EQ(main->getCullMaskRight(), 0x0eu);
    EXPECT_TRUE(main->getAllowEventFocus());
    // A quad pass draws its own geometry, so its mask stays as configured and is not narrowed by
    // the view's.
    EXPECT_EQ(c->getPass("quad")->camera->getCullMask(), 0x0fu);
    EXPECT_EQ(c->getPass("far")->camera->getClearColor(), osg::Vec4f(0.2f, 0.3f, 0.4f, 1.0f));
    // A pass that does not ask to inherit the clear colour keeps transparent black.
    EXPECT_EQ(main->getClearColor(), osg::Vec4f(0, 0, 0, 0));

    double l, r, b, t, n, f;
    ASSERT_TRUE(c->getPass("face")->camera->getProjectionMatrix().getFrustum(l, r, b, t, n, f));
    // The planes are pushed out by a thousandth so that geometry lying exactly on them is not
    // clipped: 0.5 becomes 0.4995 and 500 becomes 500.5.
    EXPECT_NEAR(n, 0.5 * 0.999, 1e-9);
    EXPECT_NEAR(f, 500 * 1.001, 1e-6);
    ASSERT_TRUE(c->getPass("far")->camera->getProjectionMatrix().getFrustum(l, r, b, t, n, f));
    // An override left out falls back to the frame: near comes from the 2 of the projection,
    // giving 1.998, while far comes from the pass, giving 200.2.
    EXPECT_NEAR(n, 2 * 0.999, 1e-9);
    EXPECT_NEAR(f, 200 * 1.001, 1e-6);
}

// The same margins apply as for perspective, so 10 to 20 becomes 9.99 to 20.02, and the sideways
// extent has to stay untouched.
TEST(ClampProjection, OrthographicProjectionsGetTheirDepthRangeDirectly)
{
    const osg::Matrixd m = clampProjectionMatrix(osg::Matrixd::ortho(-1, 1, -1, 1, 1, 100), 10, 20);
    double l, r, b, t, n, f;
    ASSERT_TRUE(m.getOrtho(l, r, b, t, n, f));
    EXPECT_NEAR(n, 9.99, 1e-9);
    EXPECT_NEAR(f, 20.02, 1e-9);
    EXPECT_NEAR(r, 1.0, 1e-12);
}

// Two updates are needed: the first shows the starting values of the previous-frame uniforms, the
// second shows that they hold what the first was given.
TEST_F(CompositorTest, UniformsOfTheFrameAndOfTheOneBefore)
{
    osg::ref_ptr<Compositor> c = new Compositor(view.get(), nullptr, viewport.get());
    // The first eye is on the equator and the second at the north pole, both on the WGS84
    // ellipsoid, so the expected geodetic positions are known without computing them.
    const osg::Matrixd v1 = osg::Matrixd::translate(-6378137, 0, 0);
    const osg::Matrixd v2 = osg::Matrixd::translate(0, 0, -6356752.3142);
    const osg::Matrixd p = osg::Matrixd::perspective(60, 4.0 / 3.0, 1, 10000);
    c->update(v1, p);
    osg::Matrixf previous;
    c->getUniform(Compositor::PREV_VIEW_MATRIX)->get(previous);
    EXPECT_EQ(previous, osg::Matrixf());
    osg::Vec3f geod;
    c->getUniform(Compositor::CAMERA_POSITION_GEOD)->get(geod);
    EXPECT_EQ(geod, osg::Vec3f(0, 0, 0));
    c->update(v2, osg::Matrixd::ortho(-1, 1, -1, 1, 1, 50));
    c->getUniform(Compositor::PREV_VIEW_MATRIX)->get(previous);
    EXPECT_EQ(previous, osg::Matrixf(v1));
    c->getUniform(Compositor::PREV_PROJECTION_MATRIX)->get(previous);
    EXPECT_EQ(previous, osg::Matrixf(p));
    c->getUniform(Compositor::CAMERA_POSITION_GEOD)->get(geod);
    // The second component is the latitude, a quarter turn at the pole. Longitude has no meaning
    // there and is not compared; height gets a metre of slack for rounding.
    EXPECT_NEAR(geod.y(), M_PI / 2, 1e-6);
    EXPECT_NEAR(geod.z(), 0.0f, 1.0f);
    osg::Vec2f size;
    c->getUniform(Compositor::VIEWPORT_SIZE)->get(size);
    EXPECT_EQ(size, osg::Vec2f(1920, 1080));
    float fcoef = 0;
    c->getUniform(Compositor::FCOEF)->get(fcoef);
    // The far plane is read from an orthographic projection as well: the second update has far at
    // 50, hence log2(51).
    EXPECT_FLOAT_EQ(fcoef, float(2.0 / std::log2(51.0)));
}

// The visitor without a direction goes first, while the uniform is still zero, so that anything it
// wrote would show.
TEST_F(CompositorTest, TheLightDirectionComesFromTheUpdateVisitorOnly)
{
    osg::ref_ptr<Compositor> c = new Compositor(view.get(), nullptr, viewport.get());
    osg::ref_ptr<osg::Group> node = new osg::Group;
    // The uniform is refreshed when an update traversal meets the state set holding it, so it
    // needs a node to hang on; calling the compositor's update is not part of this.
    node->getOrCreateStateSet()->addUniform(c->getUniform(Compositor::LIGHT_DIRECTION));
    SunUpdateVisitor sun;
    sun.direction.set(0.6f, 0.0f, 0.8f, 0.0f);
    osgUtil::UpdateVisitor other;
    node->accept(other);
    osg::Vec3f direction;
    c->getUniform(Compositor::LIGHT_DIRECTION)->get(direction);
    EXPECT_EQ(direction, osg::Vec3f(0, 0, 0));
    node->accept(sun);
    c->getUniform(Compositor::LIGHT_DIRECTION)->get(direction);
    EXPECT_EQ(direction, osg::Vec3f(0.6f, 0.0f, 0.8f));
}

// The same path with the visitor the scene really uses, which has to offer its direction through
// the same interface as the stand-alone one above.
TEST_F(CompositorTest, TheSceneUpdateVisitorGivesTheLightDirection)
{
    osg::ref_ptr<Compositor> c = new Compositor(view.get(), nullptr, viewport.get());
    osg::ref_ptr<osg::Group> node = new osg::Group;
    node->getOrCreateStateSet()->addUniform(c->getUniform(Compositor::LIGHT_DIRECTION));
    node->setCullingActive(false);  // an empty group has no bound to be in range with
    KSUpdateVisitor update;
    update.lightDirection.set(0.0f, -0.6f, 0.8f, 0.0f);
    node->accept(update);
    osg::Vec3f direction;
    c->getUniform(Compositor::LIGHT_DIRECTION)->get(direction);
    EXPECT_EQ(direction, osg::Vec3f(0.0f, -0.6f, 0.8f));
}

TEST_F(CompositorTest, QuadPassesDrawOneQuadOfTheirOwnWithEveryUniform)
{
    osg::ref_ptr<Compositor> c = build(R"(
        <pass><name>full</name><type>quad</type></pass>
        <pass><name>scaled</name><type>quad</type><geometry><scale>2</scale></geometry></pass>
        <pass><name>corner</name><type>quad</type><geometry><left>0.5</left><bottom>0.25</bottom>
          <width>0.5</width><height>0.75</height></geometry></pass>)");
    // Checks what the quad passes have in common and returns the geometry. The pointer is borrowed
    // from the compositor, which has to outlive its use.
    auto quadOf = [&](const char* name) {
        const Pass* pass = c->getPass(name);
        EXPECT_FALSE(pass->useMastersSceneData);
        auto* geode = dynamic_cast<EffectGeode*>(pass->camera->getChild(0));
        // The quad does not live in the scene's space, so testing its bound against a view volume
        // could drop it.
        EXPECT_FALSE(geode->isCullingActive());
        // PROTECTED keeps an overriding depth mode from a parent state set from switching the test
        // back on.
        EXPECT_EQ(geode->getStateSet()->getMode(GL_DEPTH_TEST),
                  osg::StateAttribute::OFF | osg::StateAttribute::PROTECTED);
        return geode->getDrawable(0)->asGeometry();
    };
    const osg::Geometry* full = quadOf("full");
    const auto* vertices = dynamic_cast<const osg::Vec3Array*>(full->getVertexArray());
    // A full-screen pass uses one oversized triangle: with corners at (0, 2) and (2, 0) its long
    // edge passes through (1, 1), so the unit square is covered without a diagonal seam.
    ASSERT_EQ(vertices->size(), 3u);
    EXPECT_EQ((*vertices)[0], osg::Vec3f(0, 2, 0));
    EXPECT_EQ((*vertices)[2], osg::Vec3f(2, 0, 0));
    const auto* scaled = dynamic_cast<const osg::Vec2Array*>(quadOf("scaled")->getTexCoordArray(0));
    // Scaled texture coordinates take the four-vertex form, and the scale of 2 moves their upper
    // end from 1 to 2.
    ASSERT_EQ(scaled->size(), 4u);
    osg::Vec2f highest;
    for (const auto& t : *scaled)
        highest.set(std::max(highest.x(), t.x()), std::max(highest.y(), t.y()));
    EXPECT_EQ(highest, osg::Vec2f(2, 2));
    // Right and top are sums: 0.5 + 0.5 reaches 1 across, and 0.25 + 0.75 reaches 1 upwards.
    const osg::BoundingBox corner = quadOf("corner")->getBoundingBox();
    EXPECT_EQ(corner.xMin(), 0.5f);
    EXPECT_EQ(corner.yMax(), 1.0f);
    // Pointers are compared, not values: the pass must share the compositor's own uniform objects,
    // or a later update would not reach it.
    for (size_t i = 0; i < Compositor::TOTAL_UNIFORMS; ++i)
        EXPECT_EQ(c->getPass("full")->camera->getStateSet()->getUniform(c->getUniform(i)->getName()), c->getUniform(i));
}

} // namespace
} // namespace keelson::compositor::test
