// The animation base: the factory's types, how named objects are taken and regrouped, and
// the axes read from keys and from line objects.

#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/animation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include <osg/Geometry>
#include <osg/MatrixTransform>

namespace {

KSSharedPtr<KSPropertyNode> element(const std::string& xml)
{
    const std::string text = "<PropertyList>" + xml + "</PropertyList>";
    KSSharedPtr<KSPropertyNode> node = new KSPropertyNode;
    readProperties(text.data(), int(text.size()), node.get());
    return node;
}

osg::ref_ptr<osg::Group> named(const std::string& name)
{
    osg::ref_ptr<osg::Group> g = new osg::Group;
    g->setName(name);
    return g;
}

// A group holding one line from `a` to `b`.
osg::ref_ptr<osg::Group> lineObject(const std::string& name, const osg::Vec3& a, const osg::Vec3& b)
{
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back(a);
    v->push_back(b);
    g->setVertexArray(v.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_LINES, 0, 2));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(g.get());
    osg::ref_ptr<osg::Group> group = named(name);
    group->addChild(geode.get());
    return group;
}

struct Model {
    Model()
    {
        root = named("root");
        for (const char* n : {"A", "keep", "B", "C"})
            root->addChild(named(n).get());
        context.modelNode = root;
        context.modelRoot = props.get();
        context.path = "Models/test.xml";
    }
    bool animate(const std::string& xml)
    {
        context.configNode = element(xml);
        return KSAnimation::animate(context);
    }
    KSSharedPtr<KSPropertyNode> props = new KSPropertyNode;
    osg::ref_ptr<osg::Group> root;
    KSModelLoadContext context;
};

TEST(AnimationFactory, MatchedObjectsEndUnderOneNodePlacedLast)
{
    // Each name takes its matches in turn, so the names' order is the node's order.
    Model m;
    ASSERT_TRUE(m.animate("<name>abc</name><object-name>C</object-name><object-name>B</object-name>"
                          "<object-name>A</object-name>"));
    ASSERT_EQ(m.root->getNumChildren(), 2u);
    EXPECT_EQ(m.root->getChild(0)->getName(), "keep");
    osg::Group* node = m.root->getChild(1)->asGroup();
    ASSERT_EQ(node->getName(), "abc");
    ASSERT_EQ(node->getNumChildren(), 3u);
    EXPECT_EQ(node->getChild(0)->getName(), "C");
    EXPECT_EQ(node->getChild(1)->getName(), "B");
    EXPECT_EQ(node->getChild(2)->getName(), "A");
    EXPECT_EQ(node->getChild(0)->getNodeMask() & 1u, 1u);

    // A later element takes the group by its name; enable-hot false clears bit 0.
    ASSERT_TRUE(m.animate("<object-name>abc</object-name><enable-hot>false</enable-hot>"));
    EXPECT_EQ(m.root->getChild(1)->asGroup()->getChild(0), node);
    EXPECT_EQ(node->getNodeMask() & 1u, 0u);
}

TEST(AnimationFactory, NameAndEnableHotReadAlikeHoweverTheObjectNamesAreNumbered)
{
    // The keys are found in the pass over the object names, or on their own where that pass
    // stops early (names numbered out of order); only the children of index 0 count.
    const struct {
        const char* xml;
        const char* node;  // the animation node's name
        bool hot;          // bit 0 of the objects taken
    } cases[] = {
        {"<object-name>A</object-name><object-name>B</object-name><name>abc</name><enable-hot>false</enable-hot>",
         "abc", false},
        {"<object-name n=\"2\">B</object-name><object-name n=\"1\">A</object-name><name>abc</name>"
         "<enable-hot>false</enable-hot>",
         "abc", false},
        {"<name>abc</name><enable-hot>false</enable-hot><object-name n=\"2\">B</object-name>"
         "<object-name n=\"1\">A</object-name>",
         "abc", false},
        {"<name n=\"1\">x</name><enable-hot n=\"1\">false</enable-hot><object-name>A</object-name>"
         "<object-name>B</object-name>",
         "", true},
        {"<name>first</name><name>second</name><object-name n=\"3\">B</object-name><object-name n=\"1\">A</object-name>"
         "<enable-hot>true</enable-hot><enable-hot>false</enable-hot>",
         "first", true},
    };
    for (const auto& c : cases) {
        Model m;
        ASSERT_TRUE(m.animate(c.xml)) << c.xml;
        ASSERT_EQ(m.root->getNumChildren(), 3u) << c.xml;
        osg::Group* node = m.root->getChild(2)->asGroup();
        EXPECT_EQ(node->getName(), c.node) << c.xml;
        ASSERT_EQ(node->getNumChildren(), 2u) << c.xml;
        // The names in index order: A, then B.
        EXPECT_EQ(node->getChild(0)->getName(), "A") << c.xml;
        EXPECT_EQ(node->getChild(1)->getName(), "B") << c.xml;
        for (unsigned i = 0; i < 2; ++i)
            EXPECT_EQ((node->getChild(i)->getNodeMask() & 1u) != 0, c.hot) << c.xml;
    }
}

TEST(AnimationFactory, UnknownTypesChangeNothingAndMissingObjectsAreReported)
{
    Model m;
    {
        keelson::testing::LogCapture log;
        EXPECT_FALSE(m.animate("<type>Rotate</type><object-name>A</object-name>"));
        EXPECT_TRUE(log.take().empty());
    }
    EXPECT_EQ(m.root->getNumChildren(), 4u);
    EXPECT_TRUE(KSAnimation::haveType("none"));
    EXPECT_FALSE(KSAnimation::haveType("Rotate"));

    keelson::testing::LogCapture log;
    EXPECT_TRUE(m.animate("<object-name>x</object-name>"));
    EXPECT_TRUE(m.animate("<object-name>A</object-name><object-name>y</object-name>"));
    const auto messages = log.take();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text,
              "Could not find at least one of the following objects for animation: 'x' in file: Models/test.xml");
}

TEST(AnimationFactory, NoObjectNameTakesTheRootsChildren)
{
    Model m;
    m.root->getChild(0)->asGroup()->addChild(named("deep").get());
    ASSERT_TRUE(m.animate("<type>null</type>"));
    ASSERT_EQ(m.root->getNumChildren(), 1u);
    // Children are taken from the last to the first: the node holds them reversed.
    osg::Group* node = m.root->getChild(0)->asGroup();
    ASSERT_EQ(node->getNumChildren(), 4u);
    EXPECT_EQ(node->getChild(0)->getName(), "C");
    EXPECT_EQ(node->getChild(1)->getName(), "B");
    EXPECT_EQ(node->getChild(2)->getName(), "keep");
    EXPECT_EQ(node->getChild(3)->getName(), "A");
}

TEST(AnimationAxes, LineObjectsAndKeys)
{
    Model m;
    m.root->addChild(lineObject("door-axis", {0, 0, 0}, {0.5, 0, 0}).get());
    m.root->addChild(lineObject("empty", {0, 0, 0}, {0, 0, 0}).get());
    static_cast<osg::Group*>(m.root->getChild(5))->removeChildren(0, 1);

    m.context.configNode = element("<object-name>door</object-name>");
    osg::ref_ptr<KSAnimation> a = new KSGroupAnimation(m.context);
    KSVec3<double> center, axis;
    a->readCenterAndAxis(*m.root, center, axis);
    EXPECT_EQ(axis, KSVec3<double>(-1, 0, 0));
    EXPECT_EQ(center, KSVec3<double>(0.25, 0, 0));
    EXPECT_EQ(m.root->getChild(4)->getNodeMask(), 0u);
    // The cached line serves a second element though the object is hidden now.
    osg::ref_ptr<KSAnimation> b = new KSGroupAnimation(m.context);
    b->readCenterAndAxis(*m.root, center, axis);
    EXPECT_EQ(axis, KSVec3<double>(-1, 0, 0));

    {
        keelson::testing::LogCapture log;
        m.context.configNode = element("<axis><object-name>empty</object-name><z>2</z></axis>");
        osg::ref_ptr<KSAnimation> c = new KSGroupAnimation(m.context);
        c->readCenterAndAxis(*m.root, center, axis);
        EXPECT_EQ(axis, KSVec3<double>(0, 0, 1));
        EXPECT_EQ(m.root->getChild(5)->getNodeMask(), ~0u);
        ASSERT_EQ(log.take().size(), 1u);
    }

    const struct {
        const char* xml;
        KSVec3<double> center, axis;
    } cases[] = {
        {"<axis><x1-m>0</x1-m><x2-m>2</x2-m></axis>", {1, 0, 0}, {1, 0, 0}},
        {"<axis><x1-m>0</x1-m><x2-m>2</x2-m></axis><center><x-m>5</x-m></center>", {5, 0, 0}, {1, 0, 0}},
        {"<axis/>", {0, 0, 0}, {0, 0, 0}},
        {"<axis><y>-3</y></axis>", {0, 0, 0}, {0, -1, 0}},
        // Only the children of index 0 named so count: x1-m of index 1, x3-m, w, x1-mm and
        // y1m are none of the axis keys.
        {"<axis><x1-m>7</x1-m><x1-m>9</x1-m><y2-m>2</y2-m><z2-m>2</z2-m><x3-m>5</x3-m><w>1</w>"
         "<x1-mm>4</x1-mm><y1m>4</y1m></axis>",
         {3.5, 1, 1}, {-7 / std::sqrt(57.0), 2 / std::sqrt(57.0), 2 / std::sqrt(57.0)}},
        {"<axis><x n=\"1\">4</x><y>0</y><z>2</z><xx>1</xx></axis>", {0, 0, 0}, {0, 0, 1}},
        {"<axis><y1-m>1</y1-m><x2-m>1</x2-m><x>5</x></axis>", {0, 0, 0}, {1, 0, 0}},
    };
    for (const auto& c : cases) {
        m.context.configNode = element(c.xml);
        osg::ref_ptr<KSAnimation> d = new KSGroupAnimation(m.context);
        d->readCenterAndAxis(*m.root, center, axis);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(center[i], c.center[i], 1e-12) << c.xml;
            EXPECT_NEAR(axis[i], c.axis[i], 1e-12) << c.xml;
        }
    }
    m.context.configNode = element("<axis><x1-m>1</x1-m><z2-m>1</z2-m></axis>");
    osg::ref_ptr<KSAnimation> e = new KSGroupAnimation(m.context);
    const KSVec3<double> direction = e->readDirectionAxis();
    EXPECT_NEAR(direction.x(), -std::sqrt(0.5), 1e-12);
    EXPECT_NEAR(direction.z(), std::sqrt(0.5), 1e-12);
}

// An animation named like one of its later object names leaves its own node where it is:
// taken, the node would hold itself and every walk of the model would never end.
TEST(AnimationFactory, AnAnimationNamedLikeItsObjectDoesNotTakeItsOwnNode)
{
    Model m;
    ASSERT_TRUE(m.animate("<type>noshadow</type><name>B</name><object-name>A</object-name><object-name>B</object-name>"));
    ASSERT_EQ(m.root->getNumChildren(), 3u);
    osg::Group* node = m.root->getChild(2)->asGroup();
    ASSERT_TRUE(node);
    EXPECT_EQ(node->getName(), "B");
    ASSERT_EQ(node->getNumChildren(), 2u);
    EXPECT_EQ(node->getChild(0)->getName(), "A");
    EXPECT_EQ(node->getChild(1)->getName(), "B");
    EXPECT_NE(node->getChild(1), node);
}

// The holders of a name in walk order, with each one's steps from the root: a holder on a
// chain of only parents gets its steps when a walk order needs them, and they are the child
// indices along its path, as a shared holder's are found at once.
TEST(AnimationFactory, HoldersOnAChainAreGivenTheStepsOfTheirPath)
{
    // root -> [x, y, chain]; chain -> [z, inner]; inner -> [w, holder]; holder -> [a];
    // root's x and y hold the shared group s, which holds an a too.
    osg::ref_ptr<osg::Group> root = named("root");
    osg::ref_ptr<osg::Group> x = named("x"), y = named("y"), chain = named("chain"), inner = named("inner");
    osg::ref_ptr<osg::Group> holder = named("holder"), shared = named("s");
    root->addChild(x.get());
    root->addChild(y.get());
    root->addChild(chain.get());
    chain->addChild(named("z").get());
    chain->addChild(inner.get());
    inner->addChild(named("w").get());
    inner->addChild(holder.get());
    holder->addChild(named("a").get());
    KSModelNameIndex alone(*root);
    KSModelNameIndex::Holders one = alone.holders({"a"});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].group, holder.get());
    EXPECT_FALSE(one[0].shared);
    alone.placeInWalk(one[0]);
    EXPECT_EQ(std::vector<unsigned>(one[0].steps.begin(), one[0].steps.end()), (std::vector<unsigned>{2, 1, 1}));

    shared->addChild(named("a").get());
    x->addChild(shared.get());
    y->addChild(shared.get());
    KSModelNameIndex both(*root);
    const KSModelNameIndex::Holders walk = both.holders({"a"});
    ASSERT_EQ(walk.size(), 3u);
    const std::vector<std::vector<unsigned>> steps = {{0, 0}, {1, 0}, {2, 1, 1}};
    for (size_t i = 0; i < walk.size(); ++i) {
        EXPECT_EQ(std::vector<unsigned>(walk[i].steps.begin(), walk[i].steps.end()), steps[i]) << i;
        EXPECT_EQ(walk[i].group, i < 2 ? shared.get() : holder.get()) << i;
    }
    EXPECT_TRUE(KSModelNameIndex::walkedBefore(walk[1], walk[2]));
    EXPECT_FALSE(KSModelNameIndex::walkedBefore(walk[2], walk[0]));
}

// The name index each model's animations share finds what a visitor walking the whole model
// for each animation finds: random models (names repeated at several depths, shared and
// hidden subtrees, animations named like their own or later objects), built twice and
// animated once through the index and once by the walk, end with the same tree.
TEST(AnimationFactory, TheNameIndexTakesWhatAWalkOfTheWholeModelTakes)
{
    const char* pool[] = {"a", "b", "c", "d", "e"};
    std::mt19937 random(7);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    std::function<osg::ref_ptr<osg::Group>(int)> build = [&](int depth) {
        osg::ref_ptr<osg::Group> g = named(pool[pick(5)]);
        if (const int mask = pick(8); mask < 2)
            g->setNodeMask(unsigned(mask)); // hidden, or shown only through the bit "enable-hot" clears
        if (depth < 4)
            for (int n = pick(4); n-- > 0;)
                g->addChild(build(depth + 1).get());
        return g;
    };
    // The same random model twice (a copy would not keep its shared subtrees).
    auto model = [&](unsigned seed) {
        random.seed(seed);
        osg::ref_ptr<osg::Group> made = build(0);
        if (made->getNumChildren() >= 2)
            made->getChild(0)->asGroup()->addChild(made->getChild(1));
        return made;
    };
    std::function<void(const osg::Node&, std::string&)> dump = [&](const osg::Node& node, std::string& out) {
        out += node.getName() + (node.getNodeMask() ? "" : "!") + "(";
        if (const osg::Group* g = node.asGroup())
            for (unsigned i = 0; i < g->getNumChildren(); ++i)
                dump(*g->getChild(i), out);
        out += ")";
    };

    for (unsigned round = 0; round < 200; ++round) {
        random.seed(1000 + round);
        std::vector<KSSharedPtr<KSPropertyNode>> elements;
        for (int n = 1 + pick(6); n-- > 0;) {
            std::string xml = "<name>" + std::string(pool[pick(5)]) + "</name>";
            if (pick(4) == 0)
                xml += "<enable-hot>false</enable-hot>";
            for (int k = 1 + pick(3); k-- > 0;)
                xml += "<object-name>" + std::string(pool[pick(5)]) + "</object-name>";
            elements.push_back(element(xml));
        }

        // The same model and animations, applied through the name index or by a walk of the tree.
        const auto animated = [&](bool byIndex) {
            osg::ref_ptr<osg::Group> root = model(round);
            KSSharedPtr<KSPropertyNode> props = new KSPropertyNode;
            KSModelLoadContext context;
            context.modelNode = root;
            context.modelRoot = props.get();
            for (const auto& e : elements) {
                context.configNode = e;
                osg::ref_ptr<KSGroupAnimation> animation = new KSGroupAnimation(context);
                if (byIndex)
                    animation->applyTo(*root);
                else
                    root->accept(*animation);
            }
            std::string text;
            dump(*root, text);
            return text;
        };
        EXPECT_EQ(animated(true), animated(false)) << "round " << round;
    }
}

} // namespace
