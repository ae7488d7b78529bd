// The light, interaction, shader and track-to animations: the light effect's parameters and
// sharing, catapult lines in the collision tree, the plain shader group, and the tracking
// rotation with its degenerate arms.

#include "anim_test_scene.hpp"

#include "keelson/misc/path.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/scene/collision/bvh_line_geometry.hpp"
#include "keelson/scene/collision/bvh_visitor.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/model/scene_user_data.hpp"
#include "keelson/scene/model/transforms.hpp"

#include <osg/MatrixTransform>

#include <cmath>
#include <sstream>

namespace {

using anim_test::Scene;

// The resource manager is shared by the process, so the static initialiser adds the base path on
// the first call and later calls leave the list as it is. The light tests call this before they
// animate.
void useProjectData()
{
    static const bool added = [] {
        keelson::ResourceManager::instance()->addBasePath(KSPath(VANESIM_SOURCE_DATA_DIR));
        return true;
    }();
    (void)added;
}

// A group named `name` holding one effect geode.
osg::Group* lightObject(Scene& s, const std::string& name)
{
    // The local reference holds the group until the scene's root takes it over. The returned plain
    // pointer is good for as long as the scene keeps the group.
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName(name);
    osg::ref_ptr<keelson::EffectGeode> geode = new keelson::EffectGeode;
    group->addChild(geode.get());
    s.root->addChild(group.get());
    return group.get();
}

// The cast is unchecked and relies on the layout lightObject builds, with the effect geode as
// child 0. The result is null while no effect has been set.
keelson::Effect* effectOf(osg::Group* object)
{
    return static_cast<keelson::EffectGeode*>(object->getChild(0))->getEffect();
}

TEST(LightAnimation, SpotParametersAndSharingByModelAndPlace)
{
    useProjectData();
    // The direction has length 3 on purpose: the parameter has to come out with length 1.
    const std::string spot = "<type>light</type><object-name>beam</object-name><light-type>spot</light-type>"
                             "<direction><z>3</z></direction><diffuse><r>1</r><g>0.5</g><a>1</a></diffuse>"
                             "<cutoff>30</cutoff><far-m>200</far-m>";
    Scene a;
    osg::Group* beamA = lightObject(a, "beam");
    a.animate(spot);
    keelson::Effect* effect = effectOf(beamA);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(beamA->getNodeMask(), 0x2000u);
    const KSPropertyNode* params = effect->getParameters().get();
    ASSERT_NE(params, nullptr);
    // The cutoff is given in degrees and stored as a cosine. The expected number is about 2e-9
    // above cos 30° = 0.86602540378, and the tolerance of 1e-10 is tight enough to tell the two
    // apart, so the figure cannot simply be replaced by the exact cosine.
    EXPECT_NEAR(params->getDoubleValue("cosCutoff"), 0.86602540581, 1e-10);
    const KSVec4<double> direction = params->getNode("direction")->getValue<KSVec4<double>>();
    // The direction (0, 0, 3) is normalised, and the fourth component is 0, as for a direction and
    // not a point.
    EXPECT_EQ(direction, KSVec4<double>(0, 0, 1, 0));
    EXPECT_EQ(params->getDoubleValue("far"), 200.0);

    // A second instance of the same model and place shares the effect; another place not.
    Scene b;
    // Sharing is tested by comparing pointers. Scene a is still alive here, so its effect cannot
    // have been freed and its address used again.
    osg::Group* beamB = lightObject(b, "beam");
    b.animate(spot);
    EXPECT_EQ(effectOf(beamB), effect);
    Scene c;
    // The index has to be set before animate, since it is part of what tells one light's place
    // from another. The element and the object's name are the same as before.
    c.context.index = 3;
    osg::Group* beamC = lightObject(c, "beam");
    c.animate(spot);
    EXPECT_NE(effectOf(beamC), effect);

    // A capitalised type does nothing.
    Scene d;
    osg::Group* plain = lightObject(d, "beam");
    d.animate("<type>light</type><object-name>beam</object-name><light-type>Spot</light-type>");
    EXPECT_EQ(effectOf(plain), nullptr);
}

TEST(LightAnimation, DimFactorScalesTheColoursOnChange)
{
    useProjectData();
    Scene s;
    osg::Group* lamp = lightObject(s, "lamp");
    // The factor is set before the animation is built because the first check reads the colours
    // without any update in between.
    s.props->setDoubleValue("/dim", 0.5);
    s.animate("<type>light</type><object-name>lamp</object-name><light-type>point</light-type>"
              "<diffuse><r>1</r><g>0.8</g><b>0.6</b><a>1</a></diffuse>"
              "<dim-factor><property>/dim</property></dim-factor>");
    keelson::Effect* effect = effectOf(lamp);
    ASSERT_NE(effect, nullptr);
    // Half of (1, 0.8, 0.6, 1) is (0.5, 0.4, 0.3, 0.5): the factor scales alpha along with the
    // colour.
    EXPECT_EQ(effect->getParameters()->getNode("diffuse")->getValue<KSVec4<double>>(), KSVec4<double>(0.5, 0.4, 0.3, 0.5));
    s.props->setDoubleValue("/dim", 1.0);
    // A changed factor reaches the effect with the update. The full colours come back, so scaling
    // starts from the configured values and not from the dimmed ones.
    s.update();
    EXPECT_EQ(effect->getParameters()->getNode("diffuse")->getValue<KSVec4<double>>(), KSVec4<double>(1, 0.8, 0.6, 1));
}

// The line geometries of an object's collision tree, in order.
struct Lines : public keelson::BVHVisitor {
    // Lines are found through groups alone. The empty overloads below end the walk, so a line
    // under a transform or page node would not be collected.
    void apply(keelson::BVHGroup& group) override { group.traverse(*this); }
    void apply(keelson::BVHLineGeometry& line) override { lines.push_back(&line); }
    void apply(const keelson::BVHStaticTriangle&, const keelson::BVHStaticData&) override {}
    void apply(const keelson::BVHStaticBinary&, const keelson::BVHStaticData&) override {}
    void apply(keelson::BVHStaticGeometry&) override {}
    void apply(keelson::BVHMotionTransform&) override {}
    void apply(keelson::BVHTransform&) override {}
    void apply(keelson::BVHPageNode&) override {}
    std::vector<keelson::BVHLineGeometry*> lines;
};

// The points stay as the scene stored them; only the primitive set is replaced, so one draw call
// covers them all in the wanted line mode.
osg::Geode* lineGeode(Scene& s, const std::string& name, GLenum mode, const std::vector<osg::Vec3>& points)
{
    osg::Geode* geode = s.add(name, points);
    auto* g = geode->getDrawable(0)->asGeometry();
    g->setPrimitiveSet(0, new osg::DrawArrays(mode, 0, GLsizei(points.size())));
    return geode;
}

// A node without user data or without a collision tree gives an empty list, so the tests can use
// emptiness to mean that no line was made. The pointers belong to the tree, and the node must
// outlive them.
std::vector<keelson::BVHLineGeometry*> linesOf(osg::Node* node)
{
    Lines lines;
    KSSceneUserData* data = KSSceneUserData::getSceneUserData(node);
    if (data && data->getBVHNode())
        data->getBVHNode()->accept(lines);
    return lines.lines;
}

TEST(InteractionAnimation, LinesBecomeCatapultsAndWires)
{
    Scene s;
    // GL_LINES pairs the vertices: the first two make a line and the third has no partner. Four
    // points give three segments as a strip and four as a loop, which also joins the last point to
    // the first.
    osg::Geode* cat = lineGeode(s, "cat", GL_LINES, {{-20, 0, 0}, {10, 0, 0}, {1, 1, 1}});
    osg::Geode* strip = lineGeode(s, "strip", GL_LINE_STRIP, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    osg::Geode* loop = lineGeode(s, "loop", GL_LINE_LOOP, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    s.animate("<type>interaction</type><object-name>cat</object-name><interaction-type>carrier-catapult</interaction-type>");
    s.animate("<type>interaction</type><object-name>strip</object-name><interaction-type>carrier-wire</interaction-type>");
    s.animate("<type>interaction</type><object-name>loop</object-name><interaction-type>carrier-wire</interaction-type>");

    const auto catLines = linesOf(cat);
    ASSERT_EQ(catLines.size(), 1u) << "the odd vertex is no line";
    // The vertices run from x = -20 to 10, but the catapult starts at 10. Its direction is -20 -
    // 10 = -30 along x, so it is the full way to the other end and not a unit vector.
    EXPECT_EQ(catLines[0]->getLineSegment().getStart(), KSVec3<float>(10, 0, 0));
    EXPECT_EQ(catLines[0]->getLineSegment().getDirection(), KSVec3<float>(-30, 0, 0));
    EXPECT_EQ(catLines[0]->getType(), keelson::BVHLineGeometry::CarrierCatapult);
    EXPECT_EQ(linesOf(strip).size(), 3u);
    EXPECT_EQ(linesOf(loop).size(), 4u);
    EXPECT_EQ(linesOf(loop)[0]->getType(), keelson::BVHLineGeometry::CarrierWire);

    // A second animation keeps the first's lines and adds its own.
    s.animate("<type>interaction</type><object-name>cat</object-name><interaction-type>carrier-wire</interaction-type>");
    // One line from the catapult and one from the wire, both made of the same two vertices.
    EXPECT_EQ(linesOf(cat).size(), 2u);
}

TEST(InteractionAnimation, BadLinesAndTypesAreSkipped)
{
    Scene s;
    // Both vertices coincide, so the segment has no length and no direction to launch along.
    osg::Geode* dot = lineGeode(s, "dot", GL_LINES, {{5, 5, 5}, {5, 5, 5}});
    osg::Geode* other = lineGeode(s, "other", GL_LINES, {{0, 0, 0}, {1, 0, 0}});
    // The capture must exist before the animations run, since the messages come while they are
    // built.
    keelson::testing::LogCapture log;
    s.animate("<type>interaction</type><object-name>dot</object-name><interaction-type>carrier-catapult</interaction-type>");
    s.animate("<type>interaction</type><object-name>other</object-name><interaction-type>elevator</interaction-type>");
    EXPECT_TRUE(linesOf(dot).empty());
    EXPECT_TRUE(linesOf(other).empty());
    std::vector<std::string> texts;
    for (const auto& m : log.take())
        texts.push_back(m.text);
    EXPECT_TRUE(anim_test::logged(texts, "Unknown interaction animation interaction-type \"elevator\". Ignoring!"));
    EXPECT_TRUE(anim_test::logged(texts, "zero length"));
}

TEST(ShaderAnimation, OtherShadersGatherTheObjectsInAPlainGroup)
{
    Scene s;
    s.add("canopy");
    s.animate("<type>shader</type><object-name>canopy</object-name><shader>Chrome</shader><texture>missing.png</texture>");
    // The canopy was child 0 of the root; now the new group is, with the canopy beneath it.
    osg::Group* group = s.root->getChild(0)->asGroup();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->getName(), "shader animation");
    // The texture named in the element leaves no state behind for this shader.
    EXPECT_EQ(group->getStateSet(), nullptr);
    ASSERT_EQ(group->getNumChildren(), 1u);
    EXPECT_EQ(group->getChild(0)->getName(), "canopy");
}

// A model with an arm at the origin and a target object; the animation's angle after one
// update.
double trackAngle(const osg::Vec3& targetCentre, const std::string& extra = "", Scene* out = nullptr)
{
    // A caller that wants to change properties or look at the nodes afterwards passes its own
    // scene. Otherwise the scene ends with this call and the angle alone survives.
    Scene local;
    Scene& s = out ? *out : local;
    s.add("arm");
    s.add("target");
    std::ostringstream xml;
    // The arm turns about z, and its x axis is what should point at the target. The angle is
    // therefore measured in the xy plane from +x.
    xml << "<type>locked-track</type><object-name>arm</object-name><target-name>target</target-name>"
        << "<lock-axis><z>1</z></lock-axis><track-axis><x>1</x></track-axis>"
        << "<target-center><x-m>" << targetCentre.x() << "</x-m><y-m>" << targetCentre.y() << "</y-m><z-m>"
        << targetCentre.z() << "</z-m></target-center>" << extra;
    s.animate(xml.str());
    // The angle is read after an update, in which the animation follows the target.
    s.update();
    for (unsigned i = 0; i < s.root->getNumChildren(); ++i)
        if (auto* t = dynamic_cast<KSRotateTransform*>(s.root->getChild(i)))
            return t->getAngleRad();
    ADD_FAILURE() << "no rotate transform";
    // NaN fails both the near and the finite comparisons, so a missing transform cannot pass as an
    // angle.
    return NAN;
}

TEST(TrackToAnimation, TurnsTowardsTheTarget)
{
    // A target at y = 2 is a quarter turn from +x. The next line raises it to z = 5, along the
    // lock axis, which must not change the angle; x = -2 is a half turn.
    EXPECT_NEAR(trackAngle({0, 2, 0}), M_PI / 2, 1e-6);
    EXPECT_NEAR(trackAngle({0, 2, 5}), M_PI / 2, 1e-6);
    EXPECT_NEAR(trackAngle({-2, 0, 0}), M_PI, 1e-6);
    Scene s;
    // The disabled angle of +90 degrees has the opposite sign to the tracked one, -90 for a target
    // at y = -2, so the two states cannot be confused.
    s.props->setBoolValue("/enabled", false);
    EXPECT_NEAR(trackAngle({0, -2, 0},
                           "<condition><property>/enabled</property></condition><disabled-rotation-deg>90</disabled-rotation-deg>",
                           &s),
                M_PI / 2, 1e-6);
    s.props->setBoolValue("/enabled", true);
    s.update();
    // Moving the arm under its transform leaves the target as child 0 and puts the transform at 1.
    // The unchecked cast depends on that order.
    EXPECT_NEAR(static_cast<KSRotateTransform*>(s.root->getChild(1))->getAngleRad(), -M_PI / 2, 1e-6);
}

TEST(TrackToAnimation, DegenerateArmsGiveFiniteMatrices)
{
    keelson::testing::LogCapture log;
    // The target on the pivot; a two-segment arm whose target sits on the slave joint; a
    // tilted slave reaching beyond its length.
    EXPECT_TRUE(std::isfinite(trackAngle({0, 0, 0})));
    for (const char* extra :
         {"<slave-name>target</slave-name><slave-center><x-m>1</x-m></slave-center>",
          "<slave-name>target</slave-name><slave-center><x-m>1</x-m></slave-center><slave-dof>2</slave-dof>",
          "<slave-center><x-m>1</x-m><z-m>1</z-m></slave-center><slave-dof>2</slave-dof>"}) {
        Scene s;
        // With the z part along the lock axis taken away, the target (1, 0, 3) falls on (1, 0, 0),
        // the slave centre of the first two variants. The distance from joint to target is then
        // zero, where a careless division or arc cosine would give NaN.
        const double angle = trackAngle({1, 0, 3}, extra, &s);
        EXPECT_TRUE(std::isfinite(angle)) << extra;
        s.add("pad");
        for (unsigned i = 0; i < s.root->getNumChildren(); ++i)
            if (auto* m = dynamic_cast<osg::MatrixTransform*>(s.root->getChild(i)))
                EXPECT_FALSE(m->getMatrix().isNaN()) << extra;
    }
    // No target: the objects stay where they are.
    Scene s;
    s.add("arm");
    s.animate("<type>locked-track</type><object-name>arm</object-name><target-name>nowhere</target-name>");
    // With nothing to track no transform is put in, and the arm remains a direct child of the
    // root.
    EXPECT_EQ(s.root->getChild(0)->getName(), "arm");
    std::vector<std::string> texts;
    for (const auto& m : log.take())
        texts.push_back(m.text);
    EXPECT_TRUE(anim_test::logged(texts, "KSTrackToAnimation(arm): target not found: 'nowhere'"));
}

} // namespace
