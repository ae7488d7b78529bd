// The condition node, the scale transform and the offset transform: what each shows or where
// it puts a point, and their .osg text.

#include "keelson/platform/process.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/model/model_nodes.hpp"
#include "keelson/scene/model/rotate_animation.hpp"
#include "keelson/scene/model/scale_animation.hpp"
#include "keelson/scene/model/transforms.hpp"
#include "keelson/scene/util/light.hpp"
#include "anim_test_scene.hpp"
#include "model_test_support.hpp"

#include <gtest/gtest.h>
#include <osg/Geode>
#include <osg/LightSource>
#include <osg/MatrixTransform>
#include <osg/Viewport>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
#include <osgUtil/CullVisitor>
#include <osgUtil/UpdateVisitor>

#include <fstream>
#include <sstream>

namespace {

// A condition whose answer is fixed when it is made, so a test picks the shown child without a
// property tree.
class FixedCondition : public KSCondition
{
public:
    explicit FixedCondition(bool value) : _value(value) {}
    bool test() const override { return _value; }

private:
    bool _value;
};

// Joins the names of the nodes it reaches in the order of the visit. The traversal mode decides
// whether hidden children are reached, and unnamed nodes leave no trace, so the condition node
// under test does not show up in the text.
struct Names : osg::NodeVisitor {
    explicit Names(TraversalMode mode) : osg::NodeVisitor(mode) {}
    void apply(osg::Node& node) override
    {
        if (!node.getName().empty())
            seen += node.getName();
        traverse(node);
    }
    std::string seen;
};

// Hands back a counted reference, so the node lives until the end of the addChild call in which
// the parent takes its own.
osg::ref_ptr<osg::Node> named(const char* name)
{
    osg::ref_ptr<osg::Node> node = new osg::Node;
    node->setName(name);
    return node;
}

// The count includes the root and hidden children, and a node with two parents would be counted
// once for each. Two graphs of the same shape thus give the same number whatever their conditions
// say.
int countNodes(osg::Node& root)
{
    struct Count : osg::NodeVisitor {
        Count() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        // The scene graph's visitor sends node classes without an overload of their own here, so
        // this one override sees groups, geodes and transforms alike.
        void apply(osg::Node& node) override
        {
            ++count;
            traverse(node);
        }
        int count = 0;
    } count;
    root.accept(count);
    return count.count;
}

} // namespace

TEST(ConditionNode, ShowsOneChildByTheCondition)
{
    struct Case {
        int children;
        int condition;  // -1 none, 0 false, 1 true
        const char* active;
    };
    // A false condition shows the second child, not the last: with a, b and c it is b. A single
    // child is hidden when the condition is false, and a node without a condition behaves as if it
    // were true.
    const Case cases[] = {
        {1, 0, ""}, {2, 0, "b"}, {3, 0, "b"}, {2, 1, "a"}, {2, -1, "a"}, {0, 1, ""},
    };
    for (const Case& c : cases) {
        osg::ref_ptr<keelson::ConditionNode> node = new keelson::ConditionNode;
        const char* names[] = {"a", "b", "c"};
        for (int i = 0; i < c.children; ++i)
            node->addChild(named(names[i]).get());
        // With -1 the setter is not called at all, which keeps "no condition" apart from "a
        // condition that is false".
        if (c.condition >= 0)
            node->setCondition(new FixedCondition(c.condition == 1));
        Names active(osg::NodeVisitor::TRAVERSE_ACTIVE_CHILDREN);
        node->accept(active);
        EXPECT_EQ(active.seen, c.active) << c.children << " children, condition " << c.condition;
        // A visitor of all children must still reach the hidden ones, or updates and searches
        // would miss them. Two children give "ab" whichever is active.
        Names all(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
        node->accept(all);
        EXPECT_EQ(all.seen, std::string("abc").substr(0, c.children));
    }
}

TEST(ScaleTransform, ScalesAboutItsCentre)
{
    osg::ref_ptr<KSScaleTransform> t = new KSScaleTransform;
    t->setCenter({1, 0, 0});
    t->setScaleFactor({2, 2, 2});
    osg::Matrix m;
    // The matrix starts as the identity and no visitor is passed, so it holds the transform's own
    // effect alone. A point moves to centre + factor * (point - centre): x = 2 goes to 1 + 2 * (2
    // - 1) = 3, while the centre at x = 1 stays.
    ASSERT_TRUE(t->computeLocalToWorldMatrix(m, nullptr));
    EXPECT_TRUE((osg::Vec3d(2, 0, 0) * m - osg::Vec3d(3, 0, 0)).length() < 1e-12);
    EXPECT_TRUE((osg::Vec3d(1, 0, 0) * m - osg::Vec3d(1, 0, 0)).length() < 1e-12);
    osg::Matrix inverse;
    ASSERT_TRUE(t->computeWorldToLocalMatrix(inverse, nullptr));
    EXPECT_TRUE((osg::Vec3d(3, 0, 0) * inverse - osg::Vec3d(2, 0, 0)).length() < 1e-12);

    // A factor of zero flattens an axis, and there is no way back from that. The call must say so
    // by returning false and leave the caller's matrix as it was; the translation put in
    // beforehand would show any change.
    t->setScaleFactor({1, 0, 1});
    osg::Matrix untouched(osg::Matrix::translate(5, 5, 5));
    EXPECT_FALSE(t->computeWorldToLocalMatrix(untouched, nullptr));
    EXPECT_TRUE(untouched == osg::Matrix::translate(5, 5, 5));
    // Scaling changes the length of normals, and lighting needs unit ones, so the transform has
    // OpenGL normalise them again.
    EXPECT_EQ(t->getStateSet()->getMode(GL_NORMALIZE), osg::StateAttribute::ON);
}

// The bound is made for a scale and only remade when the scale grows past it or falls
// below a fifth of it.
TEST(ScaleTransform, BoundScaleFollowsLargeChangesOnly)
{
    osg::ref_ptr<KSScaleTransform> t = new KSScaleTransform;
    // The steps run on one transform, each starting from the bound scale the last one left, so
    // their order matters. From 1, a scale of 0.5 is kept under; 0.1 is below 0.2 and remakes it;
    // 0.2 grows past 0.1. Then 0.05 is still above 0.2 / 5 = 0.04 and changes nothing, but 0.03 is
    // below it. Finally 3 is larger again.
    const struct {
        double scale;
        double boundScale;
    } steps[] = {{0.5, 1}, {0.1, 0.1}, {0.2, 0.2}, {0.05, 0.2}, {0.03, 0.03}, {3, 3}};
    for (const auto& s : steps) {
        // The three axes differ, so the expected values hold only if the bound scale comes from
        // the largest factor; the negative and the zero one must not pull it down.
        t->setScaleFactor({s.scale, -s.scale / 2, 0});
        EXPECT_DOUBLE_EQ(t->getBoundScale(), s.boundScale) << s.scale;
    }
}

// During culling a point 100 m from the eye is pulled to 94 m along the same line; other
// traversals see no change.
TEST(OffsetTransform, PullsTowardsTheEyeOnlyWhileCulling)
{
    osg::ref_ptr<KSOffsetTransform> t = new KSOffsetTransform(0.94);
    osg::ref_ptr<osgUtil::CullVisitor> cull = new osgUtil::CullVisitor;
    osg::ref_ptr<osg::Viewport> viewport = new osg::Viewport(0, 0, 100, 100);
    // The cull visitor needs a viewport, a projection and a model view matrix before it can tell
    // where the eye is. They are popped below in the reverse order.
    cull->pushViewport(viewport.get());
    cull->pushProjectionMatrix(new osg::RefMatrix(osg::Matrix::perspective(60, 1, 1, 1000)));
    cull->pushModelViewMatrix(new osg::RefMatrix(osg::Matrix::translate(0, 0, -10)), osg::Transform::ABSOLUTE_RF);
    osg::Matrix m;
    ASSERT_TRUE(t->computeLocalToWorldMatrix(m, cull.get()));
    // The view matrix moves the world by -10 along z, which puts the eye at z = 10. The point is
    // (60, 0, -80) away from it, and 3600 + 6400 = 100 squared. At 0.94 it lands on (56.4, 0,
    // -65.2).
    const osg::Vec3d eye(0, 0, 10), p(60, 0, -70);  // 100 m from the eye
    const osg::Vec3d q = p * m;
    EXPECT_NEAR((q - eye).length(), 94, 1e-6);
    // The length alone would accept any point 94 m from the eye. A zero cross product adds that
    // the new point lies on the old line of sight.
    EXPECT_NEAR(((q - eye) ^ (p - eye)).length(), 0, 1e-6);
    osg::Matrix back;
    ASSERT_TRUE(t->computeWorldToLocalMatrix(back, cull.get()));
    EXPECT_TRUE((q * back - p).length() < 1e-6);
    cull->popModelViewMatrix();
    cull->popProjectionMatrix();
    cull->popViewport();

    // An update visitor knows no eye point, and neither does a null one. Both must give the
    // identity, so bounds and intersections see the object where it really is.
    osgUtil::UpdateVisitor update;
    osg::Matrix same;
    ASSERT_TRUE(t->computeLocalToWorldMatrix(same, &update));
    EXPECT_TRUE(same.isIdentity());
    ASSERT_TRUE(t->computeLocalToWorldMatrix(same, nullptr));
    EXPECT_TRUE(same.isIdentity());
}

// The .osg text keeps the scale transform's centre to 15 digits and says only whether a
// condition node has a condition; each dump reads back with the same nodes (a reader that
// claimed fields it did not take kept the scene graph's reader looping on them).
TEST(ModelNodeText, DumpsReadBackWithTheSameNodes)
{
    model_test::TempFolder folder("model-nodes");
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<KSScaleTransform> scale = new KSScaleTransform;
    scale->setCenter({0.123456789012345, 1, 2});
    scale->setScaleFactor({2, 3, 4});
    osg::ref_ptr<keelson::ConditionNode> condition = new keelson::ConditionNode;
    condition->setCondition(new FixedCondition(false));
    osg::ref_ptr<KSOffsetTransform> offset = new KSOffsetTransform(0.94);
    condition->addChild(new osg::Geode);
    condition->addChild(new osg::Geode);
    scale->addChild(condition.get());
    // The order of the root's children matters further down, where they are fetched by index:
    // scale 0, offset 1, rotate 2, animated 3 and light 4.
    root->addChild(scale.get());
    root->addChild(offset.get());
    // The animations' transforms with children of their own read back too.
    osg::ref_ptr<KSRotateTransform> rotate = new KSRotateTransform;
    rotate->setAxis({0, 0, 1});
    rotate->addChild(new osg::Geode);
    osg::ref_ptr<KSTranslateTransform> translate = new KSTranslateTransform;
    translate->addChild(new osg::Geode);
    rotate->addChild(translate.get());
    root->addChild(rotate.get());
    // A rotate animation's own transform, with the object it turns.
    osg::ref_ptr<KSRotAnimTransform> animated = new KSRotAnimTransform;
    animated->setAxis({1, 0, 0});
    animated->addChild(new osg::Geode);
    root->addChild(animated.get());
    // A model's light, with what it shines.
    osg::ref_ptr<KSLight> light = new KSLight;
    light->setType(KSLight::SPOT);
    light->setRange(12.5f);
    light->setDiffuse({1, 0.5f, 0.25f, 1});
    light->setSpotCutoff(30);
    root->addChild(light.get());

    const std::string file = folder.path("dump.osg");
    ASSERT_TRUE(osgDB::writeNodeFile(*root, file));
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    // A stream's usual six digits would give 0.123457, so this finds a writer that does not raise
    // its precision.
    EXPECT_NE(text.str().find("center 0.123456789012345 1 2 \n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("scaleFactor 2 3 4 \n"), std::string::npos);
    EXPECT_NE(text.str().find("expression yes\n"), std::string::npos);
    // The offset transform writes one number and no space before the line end, which tells its
    // line from the scale transform's three numbers.
    EXPECT_NE(text.str().find("scaleFactor 0.94\n"), std::string::npos);

    osg::ref_ptr<osg::Node> back = osgDB::readRefNodeFile(file);
    ASSERT_TRUE(back);
    // A reader that drops a child or stops early changes the count even where the nodes checked
    // below are present.
    EXPECT_EQ(countNodes(*back), countNodes(*root));
    auto* scaleBack = dynamic_cast<KSScaleTransform*>(back->asGroup()->getChild(0));
    ASSERT_NE(scaleBack, nullptr);
    EXPECT_DOUBLE_EQ(scaleBack->getCenter().x(), 0.123456789012345);
    EXPECT_DOUBLE_EQ(scaleBack->getScaleFactor().z(), 4);
    auto* conditionBack = dynamic_cast<keelson::ConditionNode*>(scaleBack->getChild(0));
    ASSERT_NE(conditionBack, nullptr);
    // The text says only that there was a condition, not which one, so the node comes back without
    // any.
    EXPECT_EQ(conditionBack->getCondition(), nullptr);
    auto* offsetBack = dynamic_cast<KSOffsetTransform*>(back->asGroup()->getChild(1));
    ASSERT_NE(offsetBack, nullptr);
    EXPECT_DOUBLE_EQ(offsetBack->getScaleFactor(), 0.94);
    auto* lightBack = dynamic_cast<KSLight*>(back->asGroup()->getChild(4));
    ASSERT_NE(lightBack, nullptr);
    EXPECT_EQ(lightBack->getType(), KSLight::SPOT);
    EXPECT_FLOAT_EQ(lightBack->getRange(), 12.5f);
    EXPECT_FLOAT_EQ(lightBack->getDiffuse().g(), 0.5f);
    EXPECT_FLOAT_EQ(lightBack->getSpotCutoff(), 30);
}

// The scene graph's converter, with the plug-in of plain nodes, reads a dump of every node
// class of the models into plain groups, geodes and matrix transforms: the same nodes, and
// each transform the matrix the node computes.
TEST(ModelNodeText, TheConverterReadsDumpsAsPlainNodes)
{
    model_test::TempFolder folder("model-nodes-plugin");
    osg::ref_ptr<osg::Group> root = new osg::Group;
    std::vector<osg::ref_ptr<osg::Transform>> transforms;
    // Hangs a transform in the graph and also notes it in the list that is compared with the
    // converted matrices. Calls must therefore come in depth-first order of the finished graph: a
    // child is added before the next sibling of its parent.
    auto add = [&](osg::Group* parent, osg::Transform* transform) {
        parent->addChild(transform);
        transforms.push_back(transform);
        return transform;
    };
    osg::ref_ptr<KSScaleTransform> scale = new KSScaleTransform;
    scale->setCenter({1, -2, 0.5});
    scale->setScaleFactor({2, 3, 0.25});
    add(root.get(), scale.get());
    osg::ref_ptr<keelson::ConditionNode> condition = new keelson::ConditionNode;
    condition->setCondition(new FixedCondition(true));
    condition->addChild(new osg::Geode);
    condition->addChild(new osg::Geode);
    scale->addChild(condition.get());
    osg::ref_ptr<KSRotateTransform> rotate = new KSRotateTransform;
    rotate->setCenter({0.5, 1, -1});
    // The vector (1, 2, 2) has length 3, so the division makes a unit axis.
    rotate->setAxis(KSVec3<double>(1, 2, 2) / 3.0);
    rotate->setAngleDeg(30);
    add(root.get(), rotate.get());
    osg::ref_ptr<KSRotAnimTransform> animated = new KSRotAnimTransform;
    animated->setAxis({0, 0, 1});
    animated->setAngleDeg(-75);
    add(rotate.get(), animated.get());
    osg::ref_ptr<KSTranslateTransform> translate = new KSTranslateTransform;
    translate->setAxis({0, 0.6, 0.8});
    translate->setValue(2.5);
    add(animated.get(), translate.get());
    osg::ref_ptr<keelson::EffectGeode> geode = new keelson::EffectGeode;
    geode->setEffect(new keelson::Effect);
    translate->addChild(geode.get());
    // Transforms that follow the eye are the identity here.
    add(root.get(), new KSOffsetTransform(0.94));
    add(root.get(), new KSDistScaleAnimation::Transform(*anim_test::element("<factor>0.5</factor><offset>1</offset>")));
    osg::ref_ptr<KSLight> spot = new KSLight;
    spot->setType(KSLight::SPOT);
    spot->setSpotCutoff(25);
    spot->setDiffuse({1, 0.5f, 0.25f, 1});
    // The spot hangs under the first branch and the point light under the root after it, so a
    // depth-first search finds the spot first.
    translate->addChild(spot.get());
    osg::ref_ptr<KSLight> point = new KSLight;
    point->setSpotCutoff(40); // a point light shines all round whatever cone it carries
    root->addChild(point.get());
    // The outer call notes the flash transform, but the billboard is attached straight to it and
    // stays out of the list. Being last in the graph, it is the one extra matrix looked at on its
    // own at the end.
    add(root.get(), new KSFlashAnimation::Transform(*anim_test::element("<power>4</power><two-sides>true</two-sides>")))
        ->addChild(new KSBillboardAnimation::Transform(*anim_test::element("<spherical>false</spherical>")));

    const std::string dump = folder.path("dump.osg");
    const std::string converted = folder.path("converted.osgt");
    ASSERT_TRUE(osgDB::writeNodeFile(*root, dump));
    std::string output;
    // The converter is a process of its own and knows the model's node classes only through the
    // plug-in loaded with -l. Its optimizer is switched off because it could merge or drop nodes,
    // and then neither the count nor the order of the matrices would match.
    ASSERT_EQ(keelson::platform::runProgram({"env", "OSG_OPTIMIZER=OFF", "osgconv", "-l", KS_KEELSON_NODES_PLUGIN,
                                             dump, converted},
                                            &output),
              0)
        << output;
    std::stringstream text;
    text << std::ifstream(converted).rdbuf();
    // A class name left in the output would mean that a node was passed through instead of being
    // turned into a plain one.
    EXPECT_EQ(text.str().find("keelson::"), std::string::npos) << text.str();

    osg::ref_ptr<osg::Node> back = osgDB::readRefNodeFile(converted);
    ASSERT_TRUE(back);
    std::stringstream written;
    written << std::ifstream(dump).rdbuf();
    EXPECT_EQ(countNodes(*back), countNodes(*root)) << written.str() << text.str();
    struct Matrices : osg::NodeVisitor {
        Matrices() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        void apply(osg::Transform& transform) override
        {
            // A transform that is not a matrix transform is passed over here, and the size check
            // below then fails.
            if (auto* m = dynamic_cast<osg::MatrixTransform*>(&transform))
                found.push_back(m->getMatrix());
            traverse(transform);
        }
        std::vector<osg::Matrixd> found;
    } matrices;
    back->accept(matrices);
    // Seven transforms were noted and the billboard makes eight. This has to stop the test on a
    // mismatch, as the loop indexes one list by the other.
    ASSERT_EQ(matrices.found.size(), transforms.size() + 1);
    for (size_t i = 0; i < transforms.size(); ++i) {
        osg::Matrixd expected;
        // The expected matrix is the node's own, without its parents, just as each converted
        // transform stores only its local part.
        transforms[i]->computeLocalToWorldMatrix(expected, nullptr);
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(matrices.found[i].ptr()[k], expected.ptr()[k], 1e-5) << transforms[i]->className() << " " << k;
    }
    EXPECT_TRUE(matrices.found.back().isIdentity());

    struct Lights : osg::NodeVisitor {
        Lights() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
        // Does not go on below a light source; the lights in this graph have no children.
        void apply(osg::LightSource& source) override { found.push_back(source.getLight()); }
        std::vector<osg::ref_ptr<osg::Light>> found;
    } lights;
    back->accept(lights);
    ASSERT_EQ(lights.found.size(), 2u);
    EXPECT_FLOAT_EQ(lights.found[0]->getSpotCutoff(), 25);
    EXPECT_FLOAT_EQ(lights.found[0]->getDiffuse().g(), 0.5f);
    // A last component of 1 makes the light positional. It sits at its own origin and shines down
    // -z, so the transforms above it alone place and turn it.
    EXPECT_EQ(lights.found[0]->getPosition(), osg::Vec4(0, 0, 0, 1));
    EXPECT_EQ(lights.found[0]->getDirection(), osg::Vec3(0, 0, -1));
    // In OpenGL a cut-off of 180 means light in all directions, so the 40 set on the point light
    // must not get through.
    EXPECT_FLOAT_EQ(lights.found[1]->getSpotCutoff(), 180);
}
