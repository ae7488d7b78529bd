// Light sources of models: their parameters, placement and debug volumes.

#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/model_light.hpp"

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/ShapeDrawable>
#include <osgUtil/UpdateVisitor>

#include <cmath>

namespace {

KSSharedPtr<KSPropertyNode> element(const std::string& body)
{
    const std::string text = "<?xml version=\"1.0\"?><PropertyList>" + body + "</PropertyList>";
    KSSharedPtr<KSPropertyNode> node = new KSPropertyNode;
    readProperties(text.c_str(), int(text.size()), node.get());
    return node;
}

const osg::Shape* debugShape(osg::MatrixTransform& t)
{
    auto* sw = dynamic_cast<osg::Switch*>(t.getChild(1));
    auto* drawable = dynamic_cast<osg::ShapeDrawable*>(sw->getChild(0)->asGeode()->getDrawable(0));
    return drawable->getShape();
}

void update(osg::Node& node)
{
    osgUtil::UpdateVisitor visitor;
    node.accept(visitor);
}

} // namespace

// A spot of range 10 without a cut-off is a cone of radius 0 from the light to z = -10; a
// point light of range 5 a sphere of radius 5; both hidden until the debug property is set.
TEST(ModelLight, DebugVolumesFollowTheDebugProperty)
{
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    osg::ref_ptr<osg::MatrixTransform> spot =
        ksAppendModelLight(element("<type>spot</type><range-m>10</range-m>").get(), root.get());
    auto* light = dynamic_cast<KSLight*>(spot->getChild(0));
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->getType(), KSLight::SPOT);
    EXPECT_EQ(light->getDiffuse(), osg::Vec4(0, 0, 0, 0));
    EXPECT_EQ(light->getSpotCutoff(), 0);
    EXPECT_EQ(spot->getName(), "light");
    const auto* cone = dynamic_cast<const osg::Cone*>(debugShape(*spot));
    ASSERT_NE(cone, nullptr);
    EXPECT_FLOAT_EQ(cone->getRadius(), 0);
    EXPECT_FLOAT_EQ(cone->getHeight(), 10);
    // The scene graph's cone has its centre a quarter of the height above the base.
    EXPECT_FLOAT_EQ(cone->getCenter().z() - 0.25f * cone->getHeight(), -10);
    EXPECT_FLOAT_EQ(cone->getCenter().z() + 0.75f * cone->getHeight(), 0);

    osg::ref_ptr<osg::MatrixTransform> point = ksAppendModelLight(
        element("<name>beacon</name><range-m>5</range-m><position><z-m>2</z-m></position>").get(), root.get());
    const auto* sphere = dynamic_cast<const osg::Sphere*>(debugShape(*point));
    ASSERT_NE(sphere, nullptr);
    EXPECT_FLOAT_EQ(sphere->getRadius(), 5);
    EXPECT_EQ(point->getName(), "beacon");
    EXPECT_TRUE(point->getMatrix() == osg::Matrix::translate(0, 0, 2));

    // Loading touches no property: the first update (the main thread's) registers the listener.
    EXPECT_EQ(root->getNode("/sim/debug"), nullptr);
    auto* spotSwitch = static_cast<osg::Switch*>(spot->getChild(1));
    update(*spot);
    EXPECT_FALSE(spotSwitch->getValue(0));
    root->setBoolValue("/sim/debug/show-light-volumes", true);
    EXPECT_TRUE(spotSwitch->getValue(0));
    osg::ref_ptr<osg::MatrixTransform> later = ksAppendModelLight(element("<range-m>1</range-m>").get(), root.get());
    update(*later);
    EXPECT_TRUE(static_cast<osg::Switch*>(later->getChild(1))->getValue(0));
}

// A light that goes takes its listener with it; the debug property stays usable.
TEST(ModelLight, ListenerGoesWithTheLight)
{
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    KSPropertyNode* show = root->getNode("/sim/debug/show-light-volumes", true);
    for (int i = 0; i < 3; ++i)
        update(*ksAppendModelLight(element("<range-m>1</range-m>").get(), root.get()));
    EXPECT_EQ(show->nListeners(), 0);
    osg::ref_ptr<osg::MatrixTransform> kept = ksAppendModelLight(element("<range-m>1</range-m>").get(), root.get());
    update(*kept);
    update(*kept);
    EXPECT_EQ(show->nListeners(), 1);
    kept = nullptr;
    EXPECT_EQ(show->nListeners(), 0);
    show->setBoolValue(true);
}

TEST(ModelLight, DirectionForms)
{
    struct Case {
        std::string direction;
        osg::Vec3 shinesAlong;
    };
    const Case cases[] = {
        {"<x>1</x>", {1, 0, 0}},
        {"<lookat-x-m>0</lookat-x-m><lookat-y-m>5</lookat-y-m><x>1</x>", {0, 1, 0}},
        {"<pitch-deg>90</pitch-deg><lookat-x-m>0</lookat-x-m><x>1</x>", {-1, 0, 0}},
        {"<x>0</x>", {0, 0, -1}},  // no length: the light's own direction
        {"<lookat-x-m>0</lookat-x-m>", {0, 0, -1}},
    };
    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    for (const Case& c : cases) {
        osg::ref_ptr<osg::MatrixTransform> t =
            ksAppendModelLight(element("<direction>" + c.direction + "</direction>").get(), root.get());
        const osg::Vec3 along = osg::Matrix::transform3x3(osg::Vec3(0, 0, -1), t->getMatrix());
        for (int a = 0; a < 3; ++a) {
            EXPECT_TRUE(std::isfinite(along[a])) << c.direction;
            EXPECT_NEAR(along[a], c.shinesAlong[a], 1e-5) << c.direction;
        }
    }
}
