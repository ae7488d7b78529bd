// The state callbacks that follow properties and the update visitor each frame.

#include "src/Viewer/render_callbacks.hpp"

#include "src/Main/tests/test_support.hpp"

#include "keelson/scene/util/update_visitor.hpp"

#include <osg/Fog>
#include <osg/Hint>
#include <osg/LightModel>
#include <osg/PolygonMode>
#include <osg/Switch>

namespace {

using CallbackTest = avtest::GlobalsTest;

TEST_F(CallbackTest, FogFollowsTheVisitorAndTheFogProperty)
{
    KSUpdateVisitor visitor;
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
    for (const auto& [text, on] : {std::pair<const char*, bool>{"disabled", false}, {"Disabled", true}, {"fastest", true}}) {
        props()->setStringValue("/sim/rendering/fog", text);
        (*enable)(stateSet.get(), &visitor);
        EXPECT_EQ(stateSet->getMode(GL_FOG), on ? osg::StateAttribute::ON : osg::StateAttribute::OFF) << text;
    }
}

TEST_F(CallbackTest, HintLightModelAndWireframeFollowTheirProperties)
{
    osg::ref_ptr<osg::Hint> hint = new osg::Hint(GL_FOG_HINT, GL_DONT_CARE);
    osg::ref_ptr<AVHintUpdateCallback> hintCallback = new AVHintUpdateCallback("/sim/rendering/fog");
    for (const auto& [text, mode] : {std::pair<const char*, GLenum>{"nicest", GL_NICEST}, {"fastest", GL_FASTEST},
                                     {"NICEST", GL_DONT_CARE}, {"", GL_DONT_CARE}}) {
        props()->setStringValue("/sim/rendering/fog", text);
        (*hintCallback)(hint.get(), nullptr);
        EXPECT_EQ(hint->getMode(), mode) << text;
    }
    osg::ref_ptr<osg::LightModel> model = new osg::LightModel;
    osg::ref_ptr<AVLightModelUpdateCallback> modelCallback = new AVLightModelUpdateCallback;
    props()->setBoolValue("/sim/rendering/specular-highlight", true);
    (*modelCallback)(model.get(), nullptr);
    EXPECT_EQ(model->getColorControl(), osg::LightModel::SEPARATE_SPECULAR_COLOR);
    EXPECT_TRUE(model->getTwoSided());
    props()->setBoolValue("/sim/rendering/specular-highlight", false);
    (*modelCallback)(model.get(), nullptr);
    EXPECT_EQ(model->getColorControl(), osg::LightModel::SINGLE_COLOR);

    osg::ref_ptr<osg::PolygonMode> polygons = new osg::PolygonMode;
    osg::ref_ptr<AVWireFrameModeUpdateCallback> wire = new AVWireFrameModeUpdateCallback;
    props()->setBoolValue("/sim/rendering/wireframe", true);
    (*wire)(polygons.get(), nullptr);
    EXPECT_EQ(polygons->getMode(osg::PolygonMode::FRONT), osg::PolygonMode::LINE);
    props()->setBoolValue("/sim/rendering/wireframe", false);
    (*wire)(polygons.get(), nullptr);
    EXPECT_EQ(polygons->getMode(osg::PolygonMode::BACK), osg::PolygonMode::FILL);
}

TEST_F(CallbackTest, HiddenSceneryIsNeitherShownNorUpdated)
{
    struct Count : osg::NodeCallback {
        int n = 0;
        void operator()(osg::Node* node, osg::NodeVisitor* nv) override
        {
            ++n;
            traverse(node, nv);
        }
    };
    osg::ref_ptr<osg::Switch> sw = new osg::Switch;
    osg::ref_ptr<osg::Group> scenery = new osg::Group;
    osg::ref_ptr<Count> count = new Count;
    scenery->setUpdateCallback(count.get());
    sw->addChild(scenery.get(), true);
    sw->setUpdateCallback(new AVScenerySwitchCallback);
    osgUtil::UpdateVisitor visitor;
    AVScenerySwitchCallback::scenery_enabled = false;
    sw->accept(visitor);
    EXPECT_FALSE(sw->getValue(0));
    EXPECT_EQ(count->n, 0);
    AVScenerySwitchCallback::scenery_enabled = true;
    sw->accept(visitor);
    EXPECT_TRUE(sw->getValue(0));
    EXPECT_EQ(count->n, 1);
    AVScenerySwitchCallback::scenery_enabled = false;
}

} // namespace
