// Rotate, spin and translate: where the objects end up for given property values, with a
// driven clock for the spin.

#include "model_test_support.hpp"

#include "keelson/props/props_io.hpp"
#include "keelson/scene/material/effect_cull_visitor.hpp"
#include "keelson/scene/model/rotate_animation.hpp"

#include <gtest/gtest.h>

#include <osg/FrameStamp>
#include <osg/Geometry>
#include <osgDB/ReadFile>
#include <osgDB/Registry>
#include <osgUtil/UpdateVisitor>

#include <cmath>
#include <cstring>

namespace {

// Loads rotate, spin and translate animations from XML into small scenes, sets the properties that
// drive them, and checks where the vertices end up. Scene holds the model's root, the property
// tree and the load context: animate() puts transforms into the graph, and update() runs the
// update callbacks that read the properties. The spin test instead calls its callback by hand,
// with a cull visitor and a clock that it sets itself. The last tests leave out the loader and
// check the transform nodes' matrices and their text format.
constexpr double kPi = 3.14159265358979323846;

// Wraps the elements in a root element, since the reader needs one document root, and returns a
// new tree on each call, so no settings carry over between animations.
KSSharedPtr<KSPropertyNode> element(const std::string& xml)
{
    const std::string text = "<PropertyList>" + xml + "</PropertyList>";
    KSSharedPtr<KSPropertyNode> node = new KSPropertyNode;
    readProperties(text.data(), int(text.size()), node.get());
    return node;
}

// Makes a named object whose vertices are exactly the given points. One vertex drawn as GL_POINTS
// is enough to follow a transform; GL_LINES gives the pair that an axis object needs.
osg::ref_ptr<osg::Geode> object(const std::string& name, const std::vector<osg::Vec3>& points, GLenum mode)
{
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array(points.begin(), points.end());
    g->setVertexArray(v.get());
    g->addPrimitiveSet(new osg::DrawArrays(mode, 0, GLsizei(points.size())));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->setName(name);
    geode->addDrawable(g.get());
    return geode;
}

// Members initialise before the constructor body runs, so props already exists when the context
// takes its pointer.
struct Scene {
    Scene()
    {
        root = new osg::Group;
        context.modelNode = root;
        context.modelRoot = props.get();
        context.path = "test-model.xml";
    }
    // Can be called several times on one scene; a later animation then finds the nodes that
    // earlier ones inserted. A failed ASSERT leaves only this method, and the calling test goes
    // on.
    void animate(const std::string& xml)
    {
        context.configNode = element(xml);
        ASSERT_TRUE(KSAnimation::animate(context));
    }
    void update()
    {
        osgUtil::UpdateVisitor visitor;
        root->accept(visitor);
    }
    // Takes the front of the vertex list, so the scene must hold at least one visible vertex.
    osg::Vec3 first(const std::string& name)
    {
        model_test::WorldVertices v;
        root->accept(v);
        // The named object's vertices come in scene order; the tests use one object.
        return v.vertices.front();
    }
    KSSharedPtr<KSPropertyNode> props = new KSPropertyNode;
    osg::ref_ptr<osg::Group> root;
    KSModelLoadContext context;
};

TEST(RotateAnimation, TurnsAboutItsCentreAndClamps)
{
    Scene s;
    s.root->addChild(object("flap", {{2, 0, 0}}, GL_POINTS).get());
    s.props->setDoubleValue("/controls/flap", 90);
    s.animate("<type>rotate</type><object-name>flap</object-name><property>/controls/flap</property>"
              "<center><x-m>1</x-m></center><axis><z>1</z></axis><min-deg>0</min-deg><max-deg>90</max-deg>");
    ASSERT_EQ(s.root->getChild(0)->getName(), "rotate animation");
    s.update();
    // The point (2, 0, 0) lies 1 m from the centre (1, 0, 0); a quarter turn about z swings that
    // arm from x to y and gives (1, 1, 0).
    osg::Vec3 p = s.first("flap");
    EXPECT_NEAR(p.x(), 1, 1e-6);
    EXPECT_NEAR(p.y(), 1, 1e-6);
    EXPECT_NEAR(p.z(), 0, 1e-6);

    auto* node = static_cast<KSRotAnimTransform*>(s.root->getChild(0));
    // 120 lies above max-deg, so the angle stops at 90.
    s.props->setDoubleValue("/controls/flap", 120);
    s.update();
    EXPECT_DOUBLE_EQ(node->getLastAngleDeg(), 90);
    s.props->setDoubleValue("/controls/flap", std::nan(""));
    s.update();
    EXPECT_DOUBLE_EQ(node->getLastAngleDeg(), 90) << "a value that is not a number keeps the last angle";
}

TEST(RotateAnimation, FalseConditionKeepsTheLoadTimeAngle)
{
    Scene s;
    s.root->addChild(object("flap", {{2, 0, 0}}, GL_POINTS).get());
    s.props->setDoubleValue("/controls/flap", 30);
    s.animate("<type>rotate</type><object-name>flap</object-name><property>/controls/flap</property>"
              "<condition><property>/controls/on</property></condition><axis><z>1</z></axis>");
    // /controls/on is never set, so the condition is false from the start. The 30 was still read
    // while loading; this 60 arrives later and must be ignored.
    s.props->setDoubleValue("/controls/flap", 60);
    s.update();
    EXPECT_DOUBLE_EQ(static_cast<KSRotAnimTransform*>(s.root->getChild(0))->getLastAngleDeg(), 30);
}

TEST(RotateAnimation, TheCommonKeysReadAlikeHoweverTheObjectNamesAreNumbered)
{
    // Type, axis, centre and condition are found with the object names, or on their own
    // where the names are numbered out of order; only the children of index 0 count.
    const std::string keys = "<type>spin</type><type n=\"1\">rotate</type><center><x-m>1</x-m></center>"
                             "<center n=\"1\"><x-m>5</x-m></center><axis><z>1</z></axis><axis n=\"1\"><x>1</x></axis>"
                             "<condition><property>/controls/on</property></condition>"
                             "<condition n=\"1\"><not><property>/controls/on</property></not></condition>";
    // The first list is numbered 0 and 1 by its order. The second gives 2 before 1 and has no 0,
    // which takes the other way of finding the keys.
    for (const std::string names : {"<object-name>a</object-name><object-name>b</object-name>",
                                    "<object-name n=\"2\">b</object-name><object-name n=\"1\">a</object-name>"}) {
        for (const bool before : {true, false}) {
            const std::string xml = before ? keys + names : names + keys;
            Scene s;
            s.root->addChild(object("a", {{2, 0, 0}}, GL_POINTS).get());
            s.root->addChild(object("b", {{2, 0, 0}}, GL_POINTS).get());
            s.animate(xml);
            // Both objects hang under one transform, so the two children of the root become one.
            ASSERT_EQ(s.root->getNumChildren(), 1u) << xml;
            auto* node = dynamic_cast<KSRotateTransform*>(s.root->getChild(0));
            ASSERT_TRUE(node) << xml;
            EXPECT_EQ(node->getName(), "spin rotate animation") << xml;
            // The element with n="1" would give an x of 5 here, and x instead of z as the axis
            // below.
            EXPECT_EQ(node->getCenter(), KSVec3<double>(1, 0, 0)) << xml;
            EXPECT_EQ(node->getAxis(), KSVec3<double>(0, 0, 1)) << xml;
            ASSERT_EQ(node->getNumChildren(), 2u) << xml;
            // a comes first even where b is written first.
            EXPECT_EQ(node->getChild(0)->getName(), "a") << xml;
        }
    }

    // The condition of index 0 holds while /controls/on is true: the load-time angle stays
    // while it is false.
    for (const bool on : {false, true}) {
        Scene s;
        s.root->addChild(object("flap", {{2, 0, 0}}, GL_POINTS).get());
        s.props->setDoubleValue("/controls/flap", 30);
        // The name none matches no object and must not keep flap from being found. The second
        // condition is the negation of the first, so choosing it by mistake would swap the
        // expected 60 and 30.
        s.animate("<object-name n=\"2\">flap</object-name><object-name n=\"1\">none</object-name>"
                  "<type>rotate</type><property>/controls/flap</property><axis><z>1</z></axis>"
                  "<condition><property>/controls/on</property></condition>"
                  "<condition n=\"1\"><not><property>/controls/on</property></not></condition>");
        // Set after loading, so the load-time angle is 30 in both rounds and only the update
        // depends on the condition.
        s.props->setBoolValue("/controls/on", on);
        s.props->setDoubleValue("/controls/flap", 60);
        s.update();
        EXPECT_DOUBLE_EQ(static_cast<KSRotAnimTransform*>(s.root->getChild(0))->getLastAngleDeg(), on ? 60 : 30);
    }
}

// Lets the update traversal below it through only while open.
struct Gate : osg::NodeCallback {
    bool open = true;
    // A node with an update callback has its children visited only if the callback calls
    // traverse(). Leaving that out stops the updates of everything below.
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override
    {
        if (open)
            traverse(node, nv);
    }
};

// The model's rotate and translate nodes are updated from one list on the model's node,
// nested ones too; a node the traversal may pass by (below a callback that stops it) keeps
// its own update, so it still moves only when reached.
TEST(RigidAnimations, OneListOnTheModelAndOwnUpdatesWhereTheTraversalMayStop)
{
    Scene s;
    s.root->addChild(object("a", {{2, 0, 0}}, GL_POINTS).get());
    osg::ref_ptr<osg::Group> gated = new osg::Group;
    osg::ref_ptr<Gate> gate = new Gate;
    gated->setUpdateCallback(gate.get());
    gated->addChild(object("b", {{2, 0, 0}}, GL_POINTS).get());
    s.root->addChild(gated.get());
    // The name turn-a is what the translate animation then looks for, which nests one transform in
    // the other.
    s.animate("<type>rotate</type><name>turn-a</name><object-name>a</object-name><property>/a</property>"
              "<center><x-m>1</x-m></center><axis><z>1</z></axis>");
    s.animate("<type>translate</type><object-name>turn-a</object-name><property>/t</property><factor>2</factor>"
              "<offset-m>0.5</offset-m><max-m>3.5</max-m><axis><z>1</z></axis>");
    s.animate("<type>rotate</type><object-name>b</object-name><property>/b</property>"
              "<center><x-m>1</x-m></center><axis><z>1</z></axis>");
    auto* list = dynamic_cast<KSRigidAnimationUpdate*>(s.root->getUpdateCallback());
    ASSERT_NE(list, nullptr);
    // The root has no transform of its own, so starting at one of its children still gives world
    // positions. An empty result becomes NaN, which fails every distance check instead of reading
    // past the list.
    const auto where = [](osg::Node& node) {
        model_test::WorldVertices v;
        node.accept(v);
        return v.vertices.empty() ? osg::Vec3(NAN, NAN, NAN) : v.vertices.front();
    };
    const auto near = [](const osg::Vec3& p, const osg::Vec3& q) { return (p - q).length() < 1e-6; };
    ASSERT_EQ(s.root->getNumChildren(), 2u);
    // The moved group stands behind gated, because an object taken over by an animation goes to
    // the end of its parent's children.
    osg::Group* moved = s.root->getChild(1)->asGroup();
    ASSERT_EQ(moved->getName(), "translate animation");

    struct Frame {
        double a, t, b;
        bool open;
        osg::Vec3 aAt, bAt;
    };
    // The height is t * 2 + 0.5, limited afterwards: t = 1 gives 2.5, and t = 2 gives 4.5, cut to
    // 3.5. In the third frame the gate is closed, so b stays at its 180 degree position although
    // /b is already 0; the fourth frame opens the gate and b catches up.
    const Frame frames[] = {
        {90, 1, 90, true, {1, 1, 2.5}, {1, 1, 0}},
        {180, 2, 180, true, {0, 0, 3.5}, {0, 0, 0}},           // the translation clamped
        {180, std::nan(""), 0, false, {0, 0, 3.5}, {0, 0, 0}}, // kept: not a number; not reached
        {0, 0, 0, true, {2, 0, 0.5}, {2, 0, 0}},
    };
    for (const Frame& f : frames) {
        s.props->setDoubleValue("/a", f.a);
        s.props->setDoubleValue("/t", f.t);
        s.props->setDoubleValue("/b", f.b);
        gate->open = f.open;
        s.update();
        EXPECT_TRUE(near(where(*moved), f.aAt)) << f.a << " " << f.t;
        EXPECT_TRUE(near(where(*gated), f.bAt)) << f.b << " open " << f.open;
    }
    EXPECT_EQ(list->size(), 2u) << "the two nodes the traversal always reaches";
    const osg::Node* turnA = moved->getChild(0);
    EXPECT_EQ(turnA->getName(), "turn-a");
    // A node served by the list must not carry a callback too, or it would be updated twice per
    // frame. The one below the gate keeps its own, since the list would move it even with the gate
    // closed.
    EXPECT_EQ(turnA->getUpdateCallback(), nullptr);
    EXPECT_NE(gated->getChild(0)->getUpdateCallback(), nullptr);
}

TEST(SpinAnimation, FollowsTheDrivenClockAcrossRateChanges)
{
    KSSharedPtr<KSPropertyNode> props = new KSPropertyNode;
    KSPropertyNode* rpm = props->getNode("/engine/rpm", true);
    rpm->setDoubleValue(60);
    osg::ref_ptr<KSRotateTransform> node = new KSRotateTransform;
    osg::ref_ptr<SpinAnimCallback> spin = new SpinAnimCallback(nullptr, new KSPropertyExpression<double>(rpm), 60);
    osg::ref_ptr<osg::FrameStamp> stamp = new osg::FrameStamp;
    osg::ref_ptr<keelson::EffectCullVisitor> cull = new keelson::EffectCullVisitor;
    cull->setFrameStamp(stamp.get());
    // Does what a frame does: set the clock, let the callback read the rate, then cull. It
    // captures spin by reference, so assigning a new callback to spin further down changes what it
    // drives.
    auto frame = [&](double t) {
        stamp->setSimulationTime(t);
        spin->update();
        (*spin)(node.get(), cull.get());
        return node->getAngleRad();
    };
    // The first cull only fixes the start time. At 60 rpm the 1.25 s up to 3.25 make 1.25
    // revolutions, and dropping the whole turn leaves a quarter.
    frame(2.0);
    EXPECT_NEAR(frame(3.25), kPi / 2, 1e-9);

    // First culled at 0; the rate doubles before the cull at 10.5 s.
    osg::ref_ptr<SpinAnimCallback> second = new SpinAnimCallback(nullptr, new KSPropertyExpression<double>(rpm), 60);
    spin = second;
    rpm->setDoubleValue(60);
    frame(0.0);
    EXPECT_NEAR(frame(10.0), 0, 1e-9);
    // The old rate counts up to the cull that first sees the new one: half a second at 1
    // revolution per second gives 10.5, then 0.125 s at 2 per second gives 10.75. Applying 120 to
    // the whole half second would give 11 and an angle of 0.
    rpm->setDoubleValue(120);
    EXPECT_NEAR(frame(10.5), kPi, 1e-9);   // 10.5 revolutions
    EXPECT_NEAR(frame(10.625), 1.5 * kPi, 1e-9); // 10.75 revolutions

    // A negative rate turns the angle negative.
    rpm->setDoubleValue(-60);
    spin = new SpinAnimCallback(nullptr, new KSPropertyExpression<double>(rpm), -60);
    frame(0.0);
    // A quarter of a second backwards gives -90 degrees; the angle is not wrapped round to 270.
    EXPECT_NEAR(frame(0.25), -kPi / 2, 1e-9);

    // Another visitor does not even reach the children.
    const double before = node->getAngleRad();
    osg::NodeVisitor other;
    // By 50 s the spin would have made whole turns and be back at 0, so a wrongly applied update
    // would show against the -90 degrees held now.
    stamp->setSimulationTime(50);
    (*spin)(node.get(), &other);
    EXPECT_EQ(node->getAngleRad(), before);
}

TEST(TranslateAnimation, MovesAlongAnAxisObjectAndHidesIt)
{
    Scene s;
    s.root->addChild(object("door", {{3, 0, 0}}, GL_POINTS).get());
    s.root->addChild(object("door-axis-line", {{0, 0, 0}, {0.5, 0, 0}}, GL_LINES).get());
    osg::ref_ptr<osg::Group> axis = new osg::Group;
    axis->setName("door-axis");
    // The line joins the new group before the root lets go of it. The root holds the only
    // reference, so the other order would delete the line.
    axis->addChild(s.root->getChild(1));
    s.root->replaceChild(s.root->getChild(1), axis.get());
    s.props->setDoubleValue("/door", 1);
    s.animate("<type>translate</type><object-name>door</object-name><property>/door</property>");
    // The animation names no axis, so the object called door-axis supplies it. Its mask of 0 hides
    // it from traversals, which leaves the door's vertex as the first one found below.
    EXPECT_EQ(axis->getNodeMask(), 0u);
    s.update();
    model_test::WorldVertices v;
    s.root->accept(v);
    ASSERT_FALSE(v.vertices.empty());
    // The line is 0.5 long and counts from its second point to its first, so a value of 1 moves
    // the door by -0.5, from 3 to 2.5. The length is not normalised away.
    EXPECT_NEAR(v.vertices.front().x(), 2.5, 1e-6);

    Scene fixed;
    fixed.root->addChild(object("box", {{0, 0, 0}}, GL_POINTS).get());
    fixed.animate("<type>translate</type><object-name>box</object-name><starting-position-m>2</starting-position-m>"
                  "<axis><y>1</y></axis>");
    auto* node = static_cast<KSTranslateTransform*>(fixed.root->getChild(0));
    // Without a property nothing can change later, so the starting position is set once while
    // loading and no callback is attached.
    EXPECT_EQ(node->getUpdateCallback(), nullptr);
    EXPECT_EQ(node->getValue(), 2);
}

// Bit for bit: a NaN angle must give the same NaN matrix, -0 the same signed zeros.
bool sameBits(const osg::Matrix& a, const osg::Matrix& b) { return std::memcmp(a.ptr(), b.ptr(), sizeof(double) * 16) == 0; }

TEST(AnimationTransforms, TheRotationMatrixFollowsEveryAngleSet)
{
    const KSVec3<double> center(1, 2, 3), axis = normalize(KSVec3<double>(1, 1, 0.5));
    osg::ref_ptr<KSRotateTransform> rotate = new KSRotateTransform;
    rotate->setCenter(center);
    rotate->setAxis(axis);
    const double nan = std::nan("");
    // Repeats, signed zeros, NaNs and a return to an earlier angle: each set must show.
    const struct {
        // A matrix kept between calls must be renewed by more than a test with ==: -0.0 equals 0.0
        // but gives other signed zeros, and NaN never equals itself.
        double angle;
        bool degrees;
    } sets[] = {{0, false},   {0.5, false}, {0.5, false}, {-0.0, false}, {0.0, false}, {1e-300, false},
                {nan, false}, {nan, false}, {3 * kPi, false}, {0.5, false}, {30, true}, {30, true},
                {-75, true},  {0.5, false}};
    const osg::Matrix parent = osg::Matrix::translate(5, -4, 2) * osg::Matrix::rotate(0.3, osg::Vec3d(0, 0, 1));
    for (const auto& set : sets) {
        SCOPED_TRACE(testing::Message() << set.angle << (set.degrees ? " deg" : " rad"));
        if (set.degrees)
            rotate->setAngleDeg(set.angle);
        else
            rotate->setAngleRad(set.angle);
        // The factor is grouped just as written because the comparison is bitwise; multiplying by
        // pi first and then dividing by 180 could differ in the last bit.
        const double rad = set.degrees ? set.angle * (kPi / 180.0) : set.angle;
        const osg::Matrix expected = ksRotationAboutAxis(rad, center, axis);
        osg::Matrix own;
        ASSERT_TRUE(rotate->computeLocalToWorldMatrix(own, nullptr));
        EXPECT_TRUE(sameBits(own, expected));
        // With row vectors the node's own matrix goes in front of the parent's. The parent both
        // moves and turns, so the wrong order would not give the same result.
        osg::Matrix below = parent;
        rotate->computeLocalToWorldMatrix(below, nullptr);
        EXPECT_TRUE(sameBits(below, expected * parent));
        // Copied anew after each angle, so the copy is checked in every state the original passes
        // through.
        osg::ref_ptr<KSRotateTransform> copy = new KSRotateTransform(*rotate);
        osg::Matrix copied;
        copy->computeLocalToWorldMatrix(copied, nullptr);
        EXPECT_TRUE(sameBits(copied, expected)) << "a copy turns as its original";
    }
}

TEST(AnimationTransforms, OsgTextRoundTrip)
{
    model_test::TempFolder dir("animation-transforms");
    const std::string text = "KSRotateTransform {\n  center 1 2 3\n  axis 0 0 1\n  angle 0.5\n}\n";
    const std::string file = dir.write("rotate.osg", text);
    // Asking for the extension loads the text plugin if needed; a null result means that it can't
    // be found.
    osgDB::ReaderWriter* osgText = osgDB::Registry::instance()->getReaderWriterForExtension("osg");
    ASSERT_NE(osgText, nullptr);
    osg::ref_ptr<osg::Node> node = osgText->readNode(file).getNode();
    auto* rotate = dynamic_cast<KSRotateTransform*>(node.get());
    ASSERT_NE(rotate, nullptr);
    EXPECT_EQ(rotate->getCenter(), KSVec3<double>(1, 2, 3));
    EXPECT_EQ(rotate->getAxis(), KSVec3<double>(0, 0, 1));
    // The file gives the angle in radians. 0.5 is exact in binary, so plain equality is enough.
    EXPECT_EQ(rotate->getAngleRad(), 0.5);

    const std::string axisOnly = dir.write("axis.osg", "KSRotateTransform {\n  axis 1 0 0\n}\n");
    osg::ref_ptr<osg::Node> second = osgText->readNode(axisOnly).getNode();
    auto* r2 = dynamic_cast<KSRotateTransform*>(second.get());
    ASSERT_NE(r2, nullptr);
    // Fields may be left out: the centre then stays at the origin while the axis is still read.
    EXPECT_EQ(r2->getCenter(), KSVec3<double>(0, 0, 0));
    EXPECT_EQ(r2->getAxis(), KSVec3<double>(1, 0, 0));
}

} // namespace
