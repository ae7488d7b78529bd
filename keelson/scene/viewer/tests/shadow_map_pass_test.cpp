// The shadow-map pass: fitting the light camera around a slice of the view, the published
// light matrix, and what it does without a light or a viewport.

#include "compositor_fixture.hpp"

#include "keelson/misc/path.hpp"
#include "keelson/scene/viewer/shadow_map_pass.hpp"

#include <gmock/gmock.h>

#include <osg/BoundingBox>
#include <osg/LightSource>
#include <osg/io_utils>

#include <cmath>

namespace keelson::compositor::test {
namespace {

using ::testing::HasSubstr;

// The map is 1024 texels square. The tolerances and the texel arithmetic in the tests below depend
// on that size, so change them together.
const char* kDepthBuffer = R"(
    <buffer><name>depth</name><type>2d</type><width>1024</width><height>1024</height><format>depth24</format></buffer>)";

// Builds a pass that looks for the light named "sun" and draws into the buffer above, so the
// document must also contain kDepthBuffer. The extra text lands beside the other settings, ahead
// of the attachment.
std::string shadowPass(const std::string& name, float nearM, float farM, const std::string& extra = "")
{
    return "<pass><name>" + name + "</name><type>shadow-map</type><light-name>sun</light-name><near-m>" +
           std::to_string(nearM) + "</near-m><far-m>" + std::to_string(farM) + "</far-m>" + extra +
           "<attachment><buffer>depth</buffer><component>depth</component></attachment></pass>";
}

// Adds a scene holding one named light to the compositor fixture, plus a fixed view and
// projection, so that a test mostly varies the light and the pass description.
class ShadowMapTest : public CompositorTest
{
protected:
    // The light is named and hung in the view's scene before any test builds a compositor, because
    // shadow passes find their light by name in that scene.
    ShadowMapTest()
    {
        sun->setName("sun");
        scene->addChild(sun.get());
        view->setSceneData(scene.get());
    }

    // The fourth component decides the kind of light, as in OpenGL: 0 is a direction towards a
    // distant light, 1 is a point in space.
    void setSun(const osg::Vec4f& position) { sun->getLight()->setPosition(position); }

    /// The light matrix the pass publishes after one update and one cull.
    osg::Matrixf lightMatrix(Compositor& c, const std::string& pass)
    {
        // The update has to come first: it fits the shadow camera, and the callback then publishes
        // a matrix made from that fit.
        c.update(viewMatrix, projection);
        osg::Camera* camera = c.getPass(pass)->camera.get();
        auto* cull = dynamic_cast<ShadowMapCullCallback*>(camera->getCullCallback());
        // A plain visitor does not traverse by default, so calling the callback by hand runs its
        // own work without walking the scene.
        osg::NodeVisitor visitor;
        (*cull)(camera, &visitor);
        osg::Matrixf m;
        cull->getLightMatrixUniform()->get(m);
        return m;
    }

    osg::ref_ptr<osg::Group> scene = new osg::Group;
    osg::ref_ptr<osg::LightSource> sun = new osg::LightSource;
    // The eye 100 m up, looking north along the ground.
    osg::Matrixd viewMatrix = osg::Matrixd::lookAt(osg::Vec3d(0, 0, 100), osg::Vec3d(0, 1000, 100), osg::Vec3d(0, 0, 1));
    // Near is 1, so a frustum corner on the near plane is scaled by the plain distance to reach a
    // slice's corner.
    osg::Matrixd projection = osg::Matrixd::perspective(60.0, 4.0 / 3.0, 1.0, 20000.0);
};

// Takes the eight corners of the slice in eye space through the published matrix and checks that
// they land in the map. The one compositor serves both suns, so the fit has to be renewed by each
// update.
TEST_F(ShadowMapTest, TheLightMatrixMapsTheSlicesCornersIntoTheUnitCube)
{
    const struct {
        const char* light;
        osg::Vec4f position;
    } suns[] = {{"straight down", {0, 0, 1, 0}}, {"low in the west", {-0.8f, 0.1f, 0.3f, 0}}};
    osg::ref_ptr<Compositor> c = build(std::string(kDepthBuffer) + shadowPass("sun-shadow", 10.0f, 1010.0f));
    double left, right, bottom, top, zNear, zFar;
    // These extents are measured on the near plane and grow in proportion to distance. At 1010 m
    // the top is tan(30°) * 1010, about 583 m, and the right edge is 4/3 of that, about 777 m.
    projection.getFrustum(left, right, bottom, top, zNear, zFar);
    for (const auto& s : suns) {
        setSun(s.position);
        const osg::Matrixf m = lightMatrix(*c, "sun-shadow");
        osg::BoundingBoxf spread;
        for (double distance : {10.0, 1010.0})
            for (double x : {left, right})
                for (double y : {bottom, top}) {
                    const double scale = distance / zNear;
                    // Eye space looks along -z, hence the negated distance. The corner is never
                    // taken to world space here, so the published matrix has to start from the eye
                    // space of the main view.
                    const osg::Vec3f corner(float(x * scale), float(y * scale), float(-distance));
                    const osg::Vec3f texture = corner * m;
                    spread.expandBy(texture);
                    for (int i = 0; i < 3; ++i) {
                        // Half a texel of slack on either side, because aligning the map to whole
                        // texels can shift the fitted box by a fraction of one.
                        EXPECT_GE(texture[i], -0.5f / 1024) << s.light << " corner " << corner;
                        EXPECT_LE(texture[i], 1.0f + 0.5f / 1024) << s.light << " corner " << corner;
                    }
                }
        // The slice covers much of the map, not a line of it.
        EXPECT_GT(spread.xMax() - spread.xMin(), 0.25f) << s.light;
        EXPECT_GT(spread.yMax() - spread.yMin(), 0.25f) << s.light;
        // The world origin sits on a texel corner of the map.
        const osg::Camera* camera = c->getPass("sun-shadow")->camera.get();
        // Normalised coordinates run from -1 to 1 over 1024 texels, so multiplying by 512 counts
        // texels from the middle. A whole number means the grid is anchored to the world, which
        // keeps shadow edges from crawling as the eye moves.
        const osg::Vec3d origin = osg::Vec3d(0, 0, 0) * camera->getViewMatrix() * camera->getProjectionMatrix();
        for (double texels : {origin.x() * 512.0, origin.y() * 512.0})
            EXPECT_NEAR(texels, std::round(texels), 1e-6) << s.light;
    }
}

// The fit needs a direction. A positional light or a name that matches nothing must leave the
// camera's view as it was built.
TEST_F(ShadowMapTest, APointLightOrNoLightNeverMovesTheShadowCamera)
{
    osg::ref_ptr<Compositor> c = build(std::string(kDepthBuffer) + shadowPass("s", 0.1f, 50.0f));
    const osg::Camera* camera = c->getPass("s")->camera.get();
    const osg::Matrixd before = camera->getViewMatrix();
    setSun({0, 0, 100, 1});
    lightMatrix(*c, "s");
    EXPECT_EQ(camera->getViewMatrix(), before);
    // With the name changed the light is made directional again, so that the missing name is the
    // one reason left for not moving. A second compositor searches afresh, so a light found
    // earlier under the old name plays no part.
    sun->setName("moon");
    setSun({0, 0, 1, 0});
    osg::ref_ptr<Compositor> other = build(std::string(kDepthBuffer) + shadowPass("s", 0.1f, 50.0f));
    lightMatrix(*other, "s");
    EXPECT_EQ(other->getPass("s")->camera->getViewMatrix(), before);
}

// The scene pass names two shadow passes built before it, a pass of another type, a pass built
// after it and an empty name. The first two give a uniform; the rest must not stop the build.
TEST_F(ShadowMapTest, ScenePassesTakeTheLightMatricesOfTheShadowPassesTheyName)
{
    osg::ref_ptr<Compositor> c = build(std::string(kDepthBuffer) + shadowPass("near", 0.1f, 50.0f) +
                                       shadowPass("far", 50.0f, 500.0f) + R"(
        <pass><name>quad</name><type>quad</type></pass>
        <pass><name>scene</name><type>scene</type><use-shadow-pass>near</use-shadow-pass>
          <use-shadow-pass>far</use-shadow-pass><use-shadow-pass>quad</use-shadow-pass>
          <use-shadow-pass>later</use-shadow-pass><use-shadow-pass></use-shadow-pass></pass>)" +
                                       shadowPass("later", 1.0f, 2.0f));
    const osg::StateSet* ss = c->getPass("scene")->camera->getStateSet();
    EXPECT_NE(ss->getUniform("av_LightMatrix_near"), nullptr);
    EXPECT_NE(ss->getUniform("av_LightMatrix_far"), nullptr);
    // Passes are built in document order, so "later" does not exist yet when the scene pass looks
    // for it. A shadow pass has to precede its receivers.
    EXPECT_EQ(ss->getUniform("av_LightMatrix_later"), nullptr);
    // Adding light matrices must not displace the frame's shared uniforms on the same state set.
    EXPECT_EQ(ss->getUniform("av_Fcoef"), c->getUniform(Compositor::FCOEF));
    EXPECT_THAT(log.take(), HasSubstr("ScenePassBuilder::build: Pass 'quad' is not a shadow pass"));
    // The shadow camera uses its own matrices unmodified by its parent, but takes the main
    // camera's viewpoint for level of detail, so casters match what the eye sees.
    EXPECT_EQ(c->getPass("near")->camera->getReferenceFrame(), osg::Camera::ABSOLUTE_RF_INHERIT_VIEWPOINT);
}

// Switches the light on and off and checks three things together: the define that receivers
// compile with, the shadow camera's clear mask, and whether the cull callback goes on into the
// scene.
TEST_F(ShadowMapTest, ReceiversCompileShadowsInOnlyWhileTheSunGivesLightToTakeAway)
{
    osg::ref_ptr<Compositor> c = build(std::string(kDepthBuffer) + shadowPass("sun_shadow", 0.1f, 200.0f) + R"(
        <pass><name>scene</name><type>scene</type><use-shadow-pass>sun_shadow</use-shadow-pass></pass>)");
    const osg::StateSet* receiver = c->getPass("scene")->camera->getStateSet();
    osg::Camera* camera = c->getPass("sun_shadow")->camera.get();
    // Remembered before the first update, since a dark light sets the mask to 0 and a lit one has
    // to bring this value back.
    const GLbitfield clearMask = camera->getClearMask();
    // The visits a traversing cull callback makes below the camera.
    struct Counter : osg::NodeVisitor {
        Counter() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Group& group) override
        {
            // Cameras are groups too, and the shadow camera itself may be visited, so they are not
            // counted. A positive count therefore means that scene nodes were reached.
            visits += dynamic_cast<osg::Camera*>(&group) ? 0 : 1;
            traverse(group);
        }
        int visits = 0;
    };
    auto* cull = dynamic_cast<ShadowMapCullCallback*>(camera->getCullCallback());
    ASSERT_NE(cull, nullptr);
    setSun({0.3f, 0.2f, 0.9f, 0});
    // Lit and dark cases alternate so that recovery is tested as well as switching off. Faint
    // light counts as dark, as with 0.003 of specular, while 0.1 of specular alone is enough to
    // cast.
    const struct {
        const char* sun;
        osg::Vec4f diffuse, specular;
        bool casts;
    } cases[] = {
        {"by day", {0.9f, 0.85f, 0.8f, 1}, {0.5f, 0.5f, 0.5f, 1}, true},
        {"at night", {0.0f, 0.0f, 0.0f, 1}, {0.003f, 0.003f, 0.003f, 1}, false},
        {"specular light only", {0, 0, 0, 1}, {0.1f, 0.1f, 0.1f, 1}, true},
        {"at night again", {0.001f, 0.002f, 0.001f, 1}, {0, 0, 0, 1}, false},
    };
    for (const auto& k : cases) {
        sun->getLight()->setDiffuse(k.diffuse);
        sun->getLight()->setSpecular(k.specular);
        c->update(viewMatrix, projection);
        EXPECT_EQ(receiver->getDefinePair("AV_SUN_SHADOWS") != nullptr, k.casts) << k.sun;
        EXPECT_EQ(camera->getClearMask(), k.casts ? clearMask : 0u) << k.sun;
        // A new counter for each case, so visits from a lit case cannot be taken for visits in the
        // dark one after it.
        Counter visitor;
        (*cull)(camera, &visitor);
        EXPECT_EQ(visitor.visits > 0, k.casts) << k.sun;
    }
}

// With an intensity light named, one light decides whether there is a shadow and another decides
// its direction. The two are made to disagree so that using the wrong one for either shows.
TEST_F(ShadowMapTest, TheSceneLightDecidesWhetherTheSunCastsAndTheSunWhere)
{
    osg::ref_ptr<Compositor> c =
        build(std::string(kDepthBuffer) +
              shadowPass("sun_shadow", 0.1f, 200.0f, "<intensity-light-name>scene-light</intensity-light-name>") + R"(
        <pass><name>scene</name><type>scene</type><use-shadow-pass>sun_shadow</use-shadow-pass></pass>)");
    const osg::StateSet* receiver = c->getPass("scene")->camera->getStateSet();
    const osg::Camera* camera = c->getPass("sun_shadow")->camera.get();
    // The sun stays white for the sky at every hour; the scene light carries the day's colours
    // and points elsewhere, which must not turn the shadow.
    setSun({0, 0, 1, 0});
    // White throughout, so judged by the sun alone every case would cast, and the night case can
    // pass by the scene light only.
    sun->getLight()->setDiffuse({1, 1, 1, 1});
    sun->getLight()->setSpecular({0, 0, 0, 0});
    osg::ref_ptr<osg::LightSource> sceneLight;
    // The last light is black but goes by another name: were it consulted, the shadow would
    // vanish, so casting proves the fallback to the sun.
    const struct {
        const char* when;
        const char* sceneLightName;
        osg::Vec4f diffuse;
        bool casts;
    } cases[] = {
        {"by day", "scene-light", {0.8f, 0.8f, 0.75f, 1}, true},
        {"at night", "scene-light", {0.001f, 0.001f, 0.002f, 0}, false},
        // Without a scene light of that name the white sun decides, as in a scene lit by the sun alone.
        {"no scene light", "lamp", {0, 0, 0, 0}, true},
    };
    for (const auto& k : cases) {
        // A new light each time: the one found before is gone and is looked for again.
        if (sceneLight)
            scene->removeChild(sceneLight.get());
        sceneLight = new osg::LightSource;
        sceneLight->setName(k.sceneLightName);
        // Along x, at a right angle to the sun overhead. A camera fitted to this light would look
        // sideways and fail the direction checks below.
        sceneLight->getLight()->setPosition({1, 0, 0, 0});
        sceneLight->getLight()->setDiffuse(k.diffuse);
        sceneLight->getLight()->setSpecular({0, 0, 0, 0});
        scene->addChild(sceneLight.get());
        c->update(viewMatrix, projection);
        EXPECT_EQ(receiver->getDefinePair("AV_SUN_SHADOWS") != nullptr, k.casts) << k.when;
        EXPECT_EQ(camera->getClearMask() != 0u, k.casts) << k.when;
        // The direction is compared just for the cases that draw; no claim is made about where the
        // camera points in the dark.
        if (!k.casts)
            continue;
        // Looking down from the sun straight above, not along the scene light.
        osg::Vec3d eye, centre, up;
        camera->getViewMatrixAsLookAt(eye, centre, up);
        // The light's position points towards it, so a camera looking from a sun at +z looks down,
        // with a negative z and nothing sideways.
        const osg::Vec3d look = centre - eye;
        EXPECT_LT(look.z(), 0.0) << k.when;
        EXPECT_NEAR(look.x() / look.length(), 0.0, 1e-6) << k.when;
        EXPECT_NEAR(look.y() / look.length(), 0.0, 1e-6) << k.when;
    }
}

// Runs the data file's own pipeline, so the light names and the property used here have to agree
// with what that file says.
TEST_F(ShadowMapTest, TheProjectPipelineDrawsNoSunShadowWhileTheSceneLightIsDark)
{
    // The viewer's lights: a white sun for the sky and the scene light with the day's colours.
    sun->setName("sunLightSource");
    setSun({0.3f, 0.2f, 0.9f, 0});
    sun->getLight()->setDiffuse({1, 1, 1, 1});
    sun->getLight()->setSpecular({0, 0, 0, 0});
    osg::ref_ptr<osg::LightSource> sceneLight = new osg::LightSource;
    // The white sun under its own name must not keep the shadow alive; the dark light with this
    // name has to end it.
    sceneLight->setName("AVLightSource");
    sceneLight->getLight()->setPosition({0.3f, 0.2f, 0.9f, 0});
    scene->addChild(sceneLight.get());
    // Set before the build, because the condition on the shadow pass decides there whether the
    // pass exists at all. The fixture has already made props the property root.
    props->setBoolValue("/sim/rendering/shadows/enabled", true);
    KSSharedPtr<KSPropertyNode> pipeline = new KSPropertyNode;
    readProperties(KSPath(VANESIM_SOURCE_DATA_DIR "/Compositor/default.xml"), pipeline.get(), 0, true);
    osg::ref_ptr<Compositor> c = Compositor::build(view.get(), nullptr, viewport.get(), pipeline.get(), nullptr);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->getPass("sun_shadow"), nullptr);
    const osg::StateSet* receiver = c->getPass("forward")->camera->getStateSet();
    // The second day checks that the pass comes back after a night, which a one-way switch would
    // not do.
    for (const bool day : {true, false, true}) {
        const float level = day ? 0.7f : 0.0f;
        sceneLight->getLight()->setDiffuse({level, level, level, 1});
        // Diffuse and specular fall to zero together at night, since specular light left over
        // could still count as light to cast by.
        sceneLight->getLight()->setSpecular({level / 2, level / 2, level / 2, 1});
        c->update(viewMatrix, projection);
        EXPECT_EQ(receiver->getDefinePair("AV_SUN_SHADOWS") != nullptr, day) << (day ? "by day" : "at night");
        EXPECT_EQ(c->getPass("sun_shadow")->camera->getClearMask() != 0u, day) << (day ? "by day" : "at night");
    }
}

// The false condition drops the pass's one attachment, and with it the size a viewport would be
// taken from. The pass is still built, but has to stay inert.
TEST_F(ShadowMapTest, APassWithoutAViewportSaysSoAndDrawsNothing)
{
    osg::ref_ptr<Compositor> c = build(std::string(kDepthBuffer) + R"(
        <pass><name>blind</name><type>shadow-map</type><light-name>sun</light-name><near-m>1</near-m><far-m>100</far-m>
          <attachment><condition><false/></condition><buffer>depth</buffer></attachment></pass>)");
    EXPECT_THAT(log.take(), HasSubstr("ShadowMapPassBuilder::build: Pass 'blind' has no viewport to draw into"));
    // A directional sun is in place and the range is valid, so the missing viewport is the only
    // thing holding the fit back.
    setSun({0, 0, 1, 0});
    const osg::Matrixf m = lightMatrix(*c, "blind");
    // A map of no size could bring a division by zero into the fit. Finiteness is checked entry by
    // entry first, so an infinity or NaN is reported as such before the comparison with the
    // identity.
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(std::isfinite(m.ptr()[i]));
    EXPECT_EQ(m, osg::Matrixf());
    const osg::Camera* camera = c->getPass("blind")->camera.get();
    // Both masks matter: an empty cull mask draws no casters, and an empty clear mask keeps the
    // pass from wiping whatever target is bound.
    EXPECT_EQ(camera->getCullMask(), 0u);
    EXPECT_EQ(camera->getClearMask(), 0u);
    EXPECT_EQ(camera->getProjectionMatrix(), osg::Matrixd());
}

} // namespace
} // namespace keelson::compositor::test
