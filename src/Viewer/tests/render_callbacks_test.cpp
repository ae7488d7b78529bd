// The state callbacks that follow properties and the update visitor each frame.

#include "src/Viewer/render_callbacks.hpp"

#include "src/Main/tests/test_support.hpp"
#include "src/Time/light.hpp"

#include "keelson/scene/util/update_visitor.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <osg/Fog>
#include <osg/Hint>
#include <osg/LightModel>
#include <osg/LightSource>
#include <osg/PolygonMode>
#include <osg/Switch>

namespace {

using CallbackTest = avtest::GlobalsTest;

// Counts how often an update traversal reaches the node it hangs on. It hands the visit on with
// traverse(); a node callback that doesn't do so ends the traversal at its node, and nothing below
// would be updated.
struct Count : osg::NodeCallback {
    int n = 0;
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        ++n;
        traverse(node, nv);
    }
};

TEST_F(CallbackTest, FogFollowsTheVisitorAndTheFogProperty)
{
    KSUpdateVisitor visitor;
    // The visibility is the divisor of the expected density: 2.145966 / 10000 is about 0.000215.
    // EXP2 fog lets exp(-(density * distance)^2) of a colour through, so at 10000 the exponent is
    // about -4.605 and roughly 1 percent is left.
    visitor.setVisibility(10000);
    visitor.fogColor = osg::Vec4f(0.5f, 0.6f, 0.7f, 1);
    osg::ref_ptr<osg::Fog> fog = new osg::Fog;
    osg::ref_ptr<AVFogUpdateCallback> callback = new AVFogUpdateCallback;
    (*callback)(fog.get(), &visitor);
    EXPECT_EQ(fog->getMode(), osg::Fog::EXP2);
    EXPECT_NEAR(fog->getDensity(), 2.145966f / 10000, 1e-9);
    EXPECT_EQ(fog->getColor(), osg::Vec4f(0.5f, 0.6f, 0.7f, 1));

    osg::ref_ptr<osg::StateSet> stateSet = new osg::StateSet;
    osg::ref_ptr<AVFogEnableUpdateCallback> enable = new AVFogEnableUpdateCallback;
    // The text is compared exactly: "disabled" turns the fog off, while "Disabled" counts as any
    // other text and leaves it on. One state set serves all three rows, so the second also shows
    // the mode going back from OFF to ON.
    for (const auto& [text, on] : {std::pair<const char*, bool>{"disabled", false}, {"Disabled", true}, {"fastest", true}}) {
        props()->setStringValue("/sim/rendering/fog", text);
        (*enable)(stateSet.get(), &visitor);
        EXPECT_EQ(stateSet->getMode(GL_FOG), on ? osg::StateAttribute::ON : osg::StateAttribute::OFF) << text;
    }
}

TEST_F(CallbackTest, HintLightModelAndWireframeFollowTheirProperties)
{
    osg::ref_ptr<osg::Hint> hint = new osg::Hint(GL_FOG_HINT, GL_DONT_CARE);
    // The callback is told its property once and must follow the values written later. The calls
    // in this test pass a null visitor, so these callbacks have to manage with the property tree
    // and the attribute alone.
    osg::ref_ptr<AVHintUpdateCallback> hintCallback = new AVHintUpdateCallback("/sim/rendering/fog");
    // Order matters here: "NICEST" comes after "fastest", so the hint still holds GL_FASTEST and
    // the callback has to write GL_DONT_CARE for a text it does not know, rather than leave the
    // mode as it was.
    for (const auto& [text, mode] : {std::pair<const char*, GLenum>{"nicest", GL_NICEST}, {"fastest", GL_FASTEST},
                                     {"NICEST", GL_DONT_CARE}, {"", GL_DONT_CARE}}) {
        props()->setStringValue("/sim/rendering/fog", text);
        (*hintCallback)(hint.get(), nullptr);
        EXPECT_EQ(hint->getMode(), mode) << text;
    }
    osg::ref_ptr<osg::LightModel> model = new osg::LightModel;
    osg::ref_ptr<AVLightModelUpdateCallback> modelCallback = new AVLightModelUpdateCallback;
    // True goes first because a new LightModel already has a single colour; the later check for
    // SINGLE_COLOR then proves a change back and not just the default.
    props()->setBoolValue("/sim/rendering/specular-highlight", true);
    (*modelCallback)(model.get(), nullptr);
    EXPECT_EQ(model->getColorControl(), osg::LightModel::SEPARATE_SPECULAR_COLOR);
    EXPECT_TRUE(model->getTwoSided());
    props()->setBoolValue("/sim/rendering/specular-highlight", false);
    (*modelCallback)(model.get(), nullptr);
    EXPECT_EQ(model->getColorControl(), osg::LightModel::SINGLE_COLOR);

    osg::ref_ptr<osg::PolygonMode> polygons = new osg::PolygonMode;
    osg::ref_ptr<AVWireFrameModeUpdateCallback> wire = new AVWireFrameModeUpdateCallback;
    // A new PolygonMode is already filled, so LINE is asked for first.
    props()->setBoolValue("/sim/rendering/wireframe", true);
    (*wire)(polygons.get(), nullptr);
    EXPECT_EQ(polygons->getMode(osg::PolygonMode::FRONT), osg::PolygonMode::LINE);
    props()->setBoolValue("/sim/rendering/wireframe", false);
    (*wire)(polygons.get(), nullptr);
    EXPECT_EQ(polygons->getMode(osg::PolygonMode::BACK), osg::PolygonMode::FILL);
}

TEST_F(CallbackTest, HiddenSceneryIsNeitherShownNorUpdated)
{
    osg::ref_ptr<osg::Switch> sw = new osg::Switch;
    osg::ref_ptr<osg::Group> scenery = new osg::Group;
    osg::ref_ptr<Count> count = new Count;
    scenery->setUpdateCallback(count.get());
    // The child starts switched on, so the false value found after the first traversal can only
    // come from the callback.
    sw->addChild(scenery.get(), true);
    sw->setUpdateCallback(new AVScenerySwitchCallback);
    osgUtil::UpdateVisitor visitor;
    // The flag is static and shared by the whole process, so the test sets it before each
    // traversal instead of relying on what an earlier test left.
    AVScenerySwitchCallback::scenery_enabled = false;
    sw->accept(visitor);
    EXPECT_FALSE(sw->getValue(0));
    // The update visitor descends only into active children, and the switch's callback runs before
    // that descent. The child is therefore already off when its turn comes, in this same traversal
    // and not one frame later.
    EXPECT_EQ(count->n, 0);
    AVScenerySwitchCallback::scenery_enabled = true;
    sw->accept(visitor);
    EXPECT_TRUE(sw->getValue(0));
    EXPECT_EQ(count->n, 1);
    // Puts the flag back to hidden, since it outlives this test.
    AVScenerySwitchCallback::scenery_enabled = false;
}

TEST_F(CallbackTest, LightSourcesTakeTheSceneLightAndTheSunFromTheLightingSubsystem)
{
    // A light source with the callback under test and a counted child group. The count below tells
    // whether the callback let the traversal go on past the light.
    struct Source {
        osg::ref_ptr<osg::LightSource> node = new osg::LightSource;
        osg::ref_ptr<Count> below = new Count;
        explicit Source(bool sun)
        {
            node->setUpdateCallback(new AVLightSourceUpdateCallback(sun));
            osg::ref_ptr<osg::Group> child = new osg::Group;
            child->setUpdateCallback(below.get());
            node->addChild(child.get());
            // A grey that is neither OSG's default diffuse nor a colour expected later, so a light
            // that was left alone can be told from one that was written.
            node->getLight()->setDiffuse(osg::Vec4(0.25f, 0.25f, 0.25f, 1));
        }
        const osg::Light& light() const { return *node->getLight(); }
    } scene(false), sun(true);
    osgUtil::UpdateVisitor visitor;

    // Without the subsystem the lights keep their colours and their subtrees wait.
    scene.node->accept(visitor);
    sun.node->accept(visitor);
    EXPECT_EQ(scene.light().getDiffuse(), osg::Vec4(0.25f, 0.25f, 0.25f, 1));
    EXPECT_EQ(scene.below->n + sun.below->n, 0);

    auto* lighting = new AVLight;
    globals->addSubsystem("lighting", lighting, KSSubsystemMgr::DISPLAY);
    // Binding comes before the values are written, so that they reach the lighting object through
    // its properties: the red of 0.2 set below comes back from scene_ambient().
    lighting->bind();
    // Each colour gets a different component and value, so mixing up ambient, diffuse and specular
    // would show. The direction has length 1: 0.36 + 0.64.
    for (const auto& [path, value] : {std::pair<const char*, double>{"/ephemeris/sun/local/x", 0.6},
                                      {"/ephemeris/sun/local/y", 0.0},
                                      {"/ephemeris/sun/local/z", 0.8},
                                      {"/rendering/scene/ambient/red", 0.2},
                                      {"/rendering/scene/diffuse/green", 0.7},
                                      {"/rendering/scene/specular/blue", 0.4}})
        props()->setDoubleValue(path, value);
    scene.node->accept(visitor);
    sun.node->accept(visitor);
    // The counts cover both rounds: nothing from the one without the subsystem, one from this.
    EXPECT_EQ(scene.below->n, 1);
    EXPECT_EQ(sun.below->n, 1);
    // The scene is lit by the scene's colours from the sun, a directional light.
    const osg::Vec4 towardsTheSun(0.6f, 0, 0.8f, 0);
    EXPECT_EQ(scene.light().getAmbient(), lighting->scene_ambient());
    EXPECT_FLOAT_EQ(scene.light().getAmbient().r(), 0.2f);
    EXPECT_EQ(scene.light().getDiffuse(), lighting->scene_diffuse());
    EXPECT_EQ(scene.light().getSpecular(), lighting->scene_specular());
    EXPECT_EQ(scene.light().getPosition(), towardsTheSun);
    // The sun's own light is plain white from the same place.
    EXPECT_EQ(sun.light().getAmbient(), osg::Vec4(0, 0, 0, 0));
    EXPECT_EQ(sun.light().getDiffuse(), osg::Vec4(1, 1, 1, 1));
    EXPECT_EQ(sun.light().getSpecular(), osg::Vec4(0, 0, 0, 0));
    EXPECT_EQ(sun.light().getPosition(), towardsTheSun);

    // A copy is the same kind of callback, for the same light.
    osg::ref_ptr<osg::Object> copy = sun.node->getUpdateCallback()->clone(osg::CopyOp());
    const auto* callback = dynamic_cast<const AVLightSourceUpdateCallback*>(copy.get());
    ASSERT_NE(callback, nullptr);
    EXPECT_TRUE(callback->isSun());
    EXPECT_STREQ(callback->className(), "AVLightSourceUpdateCallback");
    EXPECT_STREQ(callback->libraryName(), "aerovane");
    lighting->unbind();
}

} // namespace
