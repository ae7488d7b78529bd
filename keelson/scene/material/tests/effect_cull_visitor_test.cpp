// The effect cull visitor: which geodes it draws for its scheme and through which passes,
// the light nodes it collects, its buffer table and its clones; then the same on a real
// context under a private Xvfb, read back pixel by pixel.

#include "keelson/misc/tests/display_suite.hpp"
#include "keelson/scene/material/effect_cull_visitor.hpp"
#include "keelson/scene/material/effect_geode.hpp"
#include "keelson/scene/material/probe/effect_quad.hpp"
#include "keelson/scene/material/tests/cull_setup.hpp"
#include "keelson/scene/material/tests/test_support.hpp"
#include "keelson/scene/util/light.hpp"

#include <gtest/gtest.h>

#include <osg/Geometry>
#include <osg/Group>
#include <osg/Switch>
#include <osg/Texture2D>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using keelson::Effect;
using keelson::EffectCullVisitor;
using keelson::EffectGeode;
using keelson::test::CullSetup;

// A small triangle in the plane y = 0, seen by the camera that CullSetup places at (0, -10, 0). At
// that distance the view reaches about 7.7 units to either side (10 * tan 30 degrees * 4/3), so x
// near 0 is in sight and x = 500 is culled.
osg::ref_ptr<osg::Geometry> triangle(float x)
{
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    v->push_back(osg::Vec3(x, 0, 0));
    v->push_back(osg::Vec3(x + 0.5f, 0, 0));
    v->push_back(osg::Vec3(x, 0, 0.5f));
    g->setVertexArray(v.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, 3));
    return g;
}

/// An effect of one always-valid technique of `scheme` with `passes` passes.
osg::ref_ptr<Effect> schemeEffect(const std::string& scheme, int passes = 1)
{
    std::string xml = "<PropertyList><technique><scheme>" + scheme + "</scheme>";
    // Lighting alternates by pass number, true, false, true for three passes, so neighbouring
    // passes differ in state.
    for (int p = 0; p < passes; ++p)
        xml += "<pass><lighting>" + std::string(p % 2 ? "false" : "true") + "</lighting></pass>";
    xml += "</technique></PropertyList>";
    osg::ref_ptr<Effect> effect = keelson::test::effectFrom(xml);
    effect->buildTechniques(nullptr);
    return effect;
}

// Geode classes of other libraries, derived from the plain geode and from the effect geode:
// the visitor must take each as the class it derives from.
struct DerivedGeode : osg::Geode
{
};
struct DerivedEffectGeode : EffectGeode
{
};

enum class GeodeClass { Effect, Plain, DerivedPlain, DerivedEffect };

osg::ref_ptr<osg::Geode> geodeOf(GeodeClass kind, Effect* effect, int drawables, float x = 0.0f)
{
    osg::ref_ptr<osg::Geode> geode;
    if (kind == GeodeClass::Plain || kind == GeodeClass::DerivedPlain) {
        geode = kind == GeodeClass::Plain ? new osg::Geode : new DerivedGeode;
    } else {
        osg::ref_ptr<EffectGeode> eg = kind == GeodeClass::Effect ? new EffectGeode : new DerivedEffectGeode;
        eg->setEffect(effect);
        geode = eg;
    }
    for (int i = 0; i < drawables; ++i)
        geode->addDrawable(triangle(x + 0.01f * float(i)).get());
    return geode;
}

osg::ref_ptr<osg::Geode> geodeWith(Effect* effect, int drawables, float x = 0.0f, bool plain = false)
{
    return geodeOf(plain ? GeodeClass::Plain : GeodeClass::Effect, effect, drawables, x);
}

// Culls the scene once and counts the leaves. Each call builds a new CullSetup, which resets the
// visitor and gives it a new state graph, so one visitor can serve many calls. The caller must
// hold a reference to the visitor: the setup keeps its own only until the return.
size_t culledLeaves(EffectCullVisitor* visitor, osg::Node* scene)
{
    CullSetup setup(visitor);
    scene->accept(*setup.cv);
    return setup.leaves();
}

TEST(EffectCullVisitor, DrawsEachGeodeThroughTheTechniqueOfItsScheme)
{
    osg::ref_ptr<Effect> plainScheme = schemeEffect("", 2);
    osg::ref_ptr<Effect> xScheme = schemeEffect("x", 3);
    // With a technique of the visitor's scheme, a geode in view gives drawables times passes
    // leaves: 3 * 2 = 6, 3 * 3 = 9, 300 * 2 = 600. Without one it gives none, while a geode that
    // has no effect gives one leaf per drawable under either scheme.
    const struct {
        const char* what;
        osg::ref_ptr<osg::Geode> geode;
        size_t leavesDefault;  // under a visitor of scheme ""
        size_t leavesX;        // under a visitor of scheme "x"
    } cases[] = {
        {"plain geode", geodeWith(nullptr, 3, 0.0f, true), 3, 3},
        {"effect geode without effect", geodeWith(nullptr, 3), 3, 3},
        {"scheme \"\", two passes", geodeWith(plainScheme.get(), 3), 6, 0},
        {"scheme \"x\" only, three passes", geodeWith(xScheme.get(), 3), 0, 9},
        {"300 drawables in batches", geodeWith(plainScheme.get(), 300), 600, 0},
        {"outside the view", geodeWith(plainScheme.get(), 3, 500.0f), 0, 0},
        {"derived effect geode, scheme \"\"", geodeOf(GeodeClass::DerivedEffect, plainScheme.get(), 3), 6, 0},
        {"derived effect geode, scheme \"x\"", geodeOf(GeodeClass::DerivedEffect, xScheme.get(), 3), 0, 9},
        {"derived effect geode without effect", geodeOf(GeodeClass::DerivedEffect, nullptr, 3), 3, 3},
        {"derived plain geode", geodeOf(GeodeClass::DerivedPlain, nullptr, 3), 3, 3},
    };
    osg::ref_ptr<EffectCullVisitor> byDefault = new EffectCullVisitor;
    osg::ref_ptr<EffectCullVisitor> x = new EffectCullVisitor("x");
    // A clone that lost the scheme would cull like the default visitor, giving 6 leaves instead of
    // 0 for the two-pass geode.
    osg::ref_ptr<EffectCullVisitor> xClone = static_cast<EffectCullVisitor*>(x->clone());
    EXPECT_EQ(xClone->getScheme(), "x");
    for (const auto& c : cases) {
        EXPECT_EQ(culledLeaves(byDefault.get(), c.geode.get()), c.leavesDefault) << c.what;
        EXPECT_EQ(culledLeaves(x.get(), c.geode.get()), c.leavesX) << c.what;
        EXPECT_EQ(culledLeaves(xClone.get(), c.geode.get()), c.leavesX) << c.what << " (clone)";
    }
}

// Groups of plain geodes come out as the stock visitor culls them: every child of a wide
// group, a group's cull callback instead of its children, a culled or masked group, a switch.
TEST(EffectCullVisitor, WalksGroupsAsTheStockVisitorDoes)
{
    // Makes a group of plain geodes with two drawables each, so it gives 2 * children leaves when
    // all are in view.
    auto wide = [](int children, float x) {
        osg::ref_ptr<osg::Group> group = new osg::Group;
        for (int i = 0; i < children; ++i)
            group->addChild(geodeWith(nullptr, 2, x + 0.02f * float(i), true).get());
        return group;
    };
    struct SkipChildren : osg::NodeCallback
    {
        // Does not call traverse(), so the walk ends at the group and its geodes are not reached.
        void operator()(osg::Node*, osg::NodeVisitor*) override {}
    };
    osg::ref_ptr<osg::Group> skipped = wide(5, 0.0f);
    skipped->setCullCallback(new SkipChildren);
    osg::ref_ptr<osg::Group> masked = wide(5, 0.0f);
    masked->setNodeMask(0);
    osg::ref_ptr<osg::Switch> halfOn = new osg::Switch;
    // Children 0, 2 and 4 are on, each with one drawable: 3 leaves.
    for (int i = 0; i < 6; ++i)
        halfOn->addChild(geodeWith(nullptr, 1, 0.1f * float(i), true).get(), i % 2 == 0);
    // The total is 3 * 2 = 6 from its own geodes, 17 * 2 = 34 from the inner group and 3 from the
    // switch, 43 in all.
    osg::ref_ptr<osg::Group> nested = wide(3, 0.0f);
    nested->addChild(wide(17, 0.0f).get());
    nested->addChild(halfOn.get());
    const struct {
        const char* what;
        osg::ref_ptr<osg::Node> scene;
        size_t leaves;
    } cases[] = {
        {"a wide group", wide(40, -1.0f), 80},
        {"a group with a state set", [&] { auto g = wide(9, 0.0f); g->getOrCreateStateSet(); return g; }(), 18},
        {"a cull callback that draws nothing", skipped, 0},
        {"a masked group", masked, 0},
        {"a group outside the view", wide(9, 500.0f), 0},
        {"a switch", halfOn, 3},
        {"groups in groups", nested, 6 + 34 + 3},
    };
    // The stock visitor is held to the same numbers, so a wrong expectation fails there too and is
    // not mistaken for a difference between the two visitors.
    osg::ref_ptr<EffectCullVisitor> effectVisitor = new EffectCullVisitor;
    osg::ref_ptr<osgUtil::CullVisitor> stock = new osgUtil::CullVisitor;
    for (const auto& c : cases) {
        CullSetup ours(effectVisitor.get());
        c.scene->accept(*ours.cv);
        CullSetup theirs(stock.get());
        c.scene->accept(*theirs.cv);
        EXPECT_EQ(ours.leaves(), c.leaves) << c.what;
        EXPECT_EQ(theirs.leaves(), c.leaves) << c.what << " (stock)";
    }
}

// Effect geodes in a plain group, which the group's walk culls without going through their
// accept: each is drawn, skipped or masked as it is on its own, in the group's order, and is
// last on the node path while its drawables are culled.
TEST(EffectCullVisitor, EffectGeodesInAGroupAreCulledAsEachIsAlone)
{
    struct PathSeen : osg::Drawable::CullCallback
    {
        bool cull(osg::NodeVisitor* nv, osg::Drawable*, osg::RenderInfo*) const override
        {
            path = nv->getNodePath();
            // False keeps the drawable; true would drop it and take its leaves out of the count
            // compared below.
            return false;
        }
        mutable osg::NodePath path;
    };
    osg::ref_ptr<Effect> twoPasses = schemeEffect("", 2);
    osg::ref_ptr<osg::Group> group = new osg::Group;
    const struct {
        const char* what;
        osg::ref_ptr<osg::Geode> geode;
    } children[] = {
        {"two drawables", geodeWith(twoPasses.get(), 2, -1.0f)},
        {"masked", [&] { auto g = geodeWith(twoPasses.get(), 2); g->setNodeMask(0); return g; }()},
        {"outside the view", geodeWith(twoPasses.get(), 2, 500.0f)},
        {"derived", geodeOf(GeodeClass::DerivedEffect, twoPasses.get(), 1, 0.2f)},
        {"own state set", [&] { auto g = geodeWith(twoPasses.get(), 1, 0.4f); g->getOrCreateStateSet(); return g; }()},
        {"without effect", geodeWith(nullptr, 1, 0.6f)},
        {"one drawable", geodeWith(twoPasses.get(), 1, 0.8f)},
    };
    osg::ref_ptr<EffectCullVisitor> visitor = new EffectCullVisitor;
    size_t alone = 0;
    std::vector<const osg::Drawable*> order;  // the drawables each pass should get, in turn
    for (const auto& c : children) {
        // Each geode is culled alone first, and its count becomes its share of what the group has
        // to give.
        const size_t leaves = culledLeaves(visitor.get(), c.geode.get());
        alone += leaves;
        const auto* effectGeode = dynamic_cast<const EffectGeode*>(c.geode.get());
        // Only drawables that land in the passes' graphs directly below the root belong in the
        // order. Masked and unseen geodes have no leaves, one without an effect uses no pass, and
        // a state set of the geode's own puts its passes a level deeper. Four drawables remain:
        // the first geode's two, the derived geode's one and the last geode's one.
        if (leaves > 0 && effectGeode && effectGeode->getEffect() && !c.geode->getStateSet())
            for (unsigned int i = 0; i < c.geode->getNumDrawables(); ++i)
                order.push_back(c.geode->getDrawable(i));
        group->addChild(c.geode.get());
    }
    // Two passes per drawable except where there is no effect: 4 + 2 + 2 + 1 + 2 = 11, with
    // nothing from the masked geode or the one outside the view.
    EXPECT_EQ(alone, 2 * 2 + 2 * 1 + 2 * 1 + 1 + 2 * 1u);
    osg::ref_ptr<PathSeen> seen = new PathSeen;
    osg::Geode* last = children[std::size(children) - 1].geode.get();
    // Set after the runs above, so the path it records comes from the walk through the group.
    last->getDrawable(0)->setCullCallback(seen.get());

    CullSetup setup(visitor.get());
    group->accept(*setup.cv);
    EXPECT_EQ(setup.leaves(), alone);
    ASSERT_EQ(seen->path.size(), 2u);
    EXPECT_EQ(seen->path[0], group.get());
    EXPECT_EQ(seen->path[1], last);
    for (const auto& pass : twoPasses->techniques[0]->passes) {
        // Children of a state graph are keyed by state set, and a pass is one, so the lookup finds
        // that pass's own leaves. They are kept in the order they were added, which lets each pass
        // be compared with the same list.
        const auto found = setup.graph->_children.find(pass.get());
        ASSERT_NE(found, setup.graph->_children.end());
        std::vector<const osg::Drawable*> drawn;
        for (const auto& leaf : found->second->_leaves)
            drawn.push_back(leaf->getDrawable());
        EXPECT_EQ(drawn, order);
    }
}

TEST(EffectCullVisitor, TheGeodesStateSetIsAboveEveryPass)
{
    osg::ref_ptr<Effect> effect = schemeEffect("", 2);
    osg::ref_ptr<osg::Geode> geode = geodeWith(effect.get(), 2);
    osg::ref_ptr<osg::StateSet> own = geode->getOrCreateStateSet();
    own->setTextureAttributeAndModes(0, new osg::Texture2D, osg::StateAttribute::ON);
    osg::ref_ptr<EffectCullVisitor> visitor = new EffectCullVisitor;
    CullSetup setup(visitor.get());
    geode->accept(*setup.cv);
    // The geode's state set is the root's one child and both passes hang below it, so each pass
    // inherits the geode's state unless it overrides it. Two drawables in two passes make the 4
    // leaves.
    ASSERT_EQ(setup.graph->_children.size(), 1u);
    const auto& [ss, below] = *setup.graph->_children.begin();
    EXPECT_EQ(ss, own.get());
    ASSERT_EQ(below->_children.size(), 2u);
    for (const auto& pass : effect->techniques[0]->passes)
        EXPECT_EQ(below->_children.count(pass.get()), 1u);
    EXPECT_EQ(setup.leaves(), 4u);
}

TEST(EffectCullVisitor, CollectsEveryLightNodeOnceUntilTheReset)
{
    osg::ref_ptr<KSLight> first = new KSLight, second = new KSLight, hidden = new KSLight;
    second->setType(KSLight::SPOT);
    hidden->setNodeMask(0);
    osg::ref_ptr<osg::Group> root = new osg::Group, inner = new osg::Group;
    root->addChild(first.get());
    root->addChild(geodeWith(nullptr, 1, 0.0f, true).get());
    inner->addChild(second.get());
    inner->addChild(hidden.get());
    inner->addChild(geodeWith(nullptr, 1, 0.5f, true).get());
    root->addChild(inner.get());
    root->addChild(geodeWith(nullptr, 1, 500.0f, true).get());

    osg::ref_ptr<EffectCullVisitor> visitor = new EffectCullVisitor;
    {
        // The light list is read after this setup is gone: its destructor pops the matrices and
        // viewport but does not reset the visitor, so the lights remain until reset().
        CullSetup setup(visitor.get());
        root->accept(*visitor);
        EXPECT_EQ(setup.leaves(), 2u);
    }
    ASSERT_EQ(visitor->getLightList().size(), 2u);
    EXPECT_EQ(visitor->getLightList()[0], first.get());
    EXPECT_EQ(visitor->getLightList()[1], second.get());

    // Cloned while the source still holds two lights, so the empty list shows that a clone does
    // not take them over.
    osg::ref_ptr<EffectCullVisitor> clone = static_cast<EffectCullVisitor*>(visitor->clone());
    EXPECT_TRUE(clone->getLightList().empty());
    visitor->reset();
    EXPECT_TRUE(visitor->getLightList().empty());
    {
        CullSetup setup(visitor.get());
        root->accept(*visitor);
    }
    // Two again and not four: what the first cull collected is not kept.
    EXPECT_EQ(visitor->getLightList().size(), 2u);

    osg::ref_ptr<KSLight> copy = static_cast<KSLight*>(second->clone(osg::CopyOp::SHALLOW_COPY));
    EXPECT_EQ(copy->getType(), KSLight::SPOT);
    EXPECT_EQ(copy->getSpotCutoff(), 180.0f);
    EXPECT_EQ(copy->getDiffuse(), osg::Vec4f(0.8f, 0.8f, 0.8f, 1.0f));
}

TEST(EffectCullVisitor, BufferTableKeepsTheFirstTextureOfANameAndNotesMisses)
{
    osg::ref_ptr<osg::Texture2D> depth = new osg::Texture2D, other = new osg::Texture2D;
    osg::ref_ptr<EffectCullVisitor> visitor = new EffectCullVisitor;
    visitor->addBuffer("depth", depth.get());
    visitor->addBuffer("depth", other.get());
    EXPECT_EQ(visitor->getBuffer("depth"), depth.get());
    EXPECT_EQ(visitor->getBuffer("normals"), nullptr);
    // "depth" and the missed "normals" make 2: the second "depth" added no entry, and the failed
    // lookup left one.
    EXPECT_EQ(visitor->bufferCount(), 2u);
    osg::ref_ptr<EffectCullVisitor> clone = static_cast<EffectCullVisitor*>(visitor->clone());
    EXPECT_EQ(clone->bufferCount(), 0u);
    visitor->clearBufferList();
    EXPECT_EQ(visitor->getBuffer("depth"), nullptr);
}

// ---- On a real context ------------------------------------------------------------------

class EffectCullPixels : public keelson::testing::DisplaySuite
{
};

// Lit, with a material that only emits: the quad shows the emission exactly when the pass's
// state is what draws it.
const char* const kGreenPass =
    "<pass><lighting>true</lighting><material><color-mode>off</color-mode>"
    "<ambient><r>0</r><g>0</g><b>0</b></ambient><diffuse><r>0</r><g>0</g><b>0</b></diffuse>"
    "<specular><r>0</r><g>0</g><b>0</b></specular><emissive><r>0</r><g>1</g><b>0</b></emissive>"
    "</material></pass>";

osg::ref_ptr<Effect> greenEffect(const std::string& scheme, const std::string& predicate = "")
{
    osg::ref_ptr<Effect> effect = keelson::test::effectFrom(
        "<PropertyList><technique><scheme>" + scheme + "</scheme>" + predicate + kGreenPass +
        "</technique></PropertyList>");
    effect->buildTechniques(nullptr);
    return effect;
}

void expectNear(const osg::Vec4f& got, const osg::Vec4f& want, const std::string& what)
{
    // Alpha is not compared. The tolerance allows two steps of an 8-bit channel.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(got[i], want[i], 2.0f / 255) << what << " channel " << i;
}

TEST_F(EffectCullPixels, AQuadShowsItsTechniquesColourOnlyUnderItsScheme)
{
    // The channels fall on whole 8-bit steps (0.2 is 51, 0.6 is 153), and the two colours differ
    // by at least 0.2 in red, green and blue, far beyond the tolerance, so neither can be taken
    // for the other.
    const osg::Vec4f clear(0.2f, 0.2f, 0.6f, 1.0f), green(0, 1, 0, 1);
    // A predicate a context must answer: drawn once validated on the first frame.
    const std::string glsl = "<predicate><glsl-supported/></predicate>";
    // An effect whose scheme is not the visitor's leaves the clear colour at the centre: the quad
    // is not drawn at all, not even as a plain one.
    const struct {
        const char* what;
        std::string visitorScheme;
        osg::ref_ptr<Effect> effect;
        osg::Vec4f centre;
    } cases[] = {
        {"scheme \"\" drawn by the default visitor", "", greenEffect(""), green},
        {"validated on the context", "", greenEffect("", glsl), green},
        {"scheme \"x\" only, default visitor", "", greenEffect("x"), clear},
        {"scheme \"x\", visitor \"x\"", "x", greenEffect("x"), green},
    };
    for (const auto& c : cases) {
        keelson::probe::EffectQuadView view(64, 64, c.visitorScheme, clear);
        view.geode()->setEffect(c.effect.get());
        ASSERT_TRUE(view.open()) << c.what;
        osg::ref_ptr<osg::Image> image = view.draw();
        ASSERT_TRUE(image) << c.what;
        expectNear(view.pixel(*image, 32, 32), c.centre, std::string(c.what) + " centre");
        // The corner lies outside the quad and has to show the clear colour in each case, so a
        // green centre cannot come from a frame filled with one colour.
        expectNear(view.pixel(*image, 2, 2), clear, std::string(c.what) + " corner");
    }

    // Without an effect the geode is drawn as a plain one: lit white, neither clear nor green.
    keelson::probe::EffectQuadView view(64, 64, "", clear);
    ASSERT_TRUE(view.open());
    osg::ref_ptr<osg::Image> image = view.draw();
    ASSERT_TRUE(image);
    const osg::Vec4f plain = view.pixel(*image, 32, 32);
    // Red above 0.5 rules out both other results, as the clear colour has 0.2 there and green has
    // 0. The three channels agreeing makes it white or grey.
    EXPECT_GT(plain.r(), 0.5f);
    EXPECT_NEAR(plain.r(), plain.g(), 2.0f / 255);
    EXPECT_NEAR(plain.g(), plain.b(), 2.0f / 255);
}

} // namespace
