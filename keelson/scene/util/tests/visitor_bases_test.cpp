// The visitor bases: which drawables, state sets and texture units their handlers see, and
// in which order.

#include "keelson/scene/util/visitor_bases.hpp"

#include <gtest/gtest.h>

#include <osg/Geometry>
#include <osg/Material>
#include <osg/Texture2D>

#include <vector>

namespace {

// Records drawables in the order they are handed over. The using declarations bring in the base's
// constructors, so a test can choose the traversal mode, and the apply overloads that the override
// would otherwise hide.
struct DrawableCounter : keelson::NodeAndDrawableVisitor {
    using keelson::NodeAndDrawableVisitor::NodeAndDrawableVisitor;
    using keelson::NodeAndDrawableVisitor::apply;
    void apply(osg::Drawable& d) override { drawables.push_back(&d); }
    std::vector<osg::Drawable*> drawables;
};

struct StateSetOrder : keelson::KSStateAttributeVisitor {
    using keelson::KSStateAttributeVisitor::apply;
    void apply(osg::StateSet* s) override
    {
        // Nodes without a state set, such as the root in the test below, must not add an entry.
        if (s)
            seen.push_back(s);
        // Recording comes before the call to the base, so the list shows the order of the calls;
        // the base then goes on to the attributes.
        keelson::KSStateAttributeVisitor::apply(s);
    }
    void apply(osg::StateSet::RefAttributePair& pair) override { attributes.push_back(pair.first.get()); }
    std::vector<osg::StateSet*> seen;
    std::vector<osg::StateAttribute*> attributes;
};

struct UnitLists : keelson::KSTextureStateAttributeVisitor {
    using keelson::KSTextureStateAttributeVisitor::apply;
    void apply(int unit, osg::StateSet::AttributeList& list) override
    {
        // Empty lists are recorded too, which is how the test can tell that a unit without
        // attributes was still visited.
        sizes.emplace_back(unit, list.size());
        keelson::KSTextureStateAttributeVisitor::apply(unit, list);
    }
    void apply(int unit, osg::StateSet::RefAttributePair&) override { pairs.push_back(unit); }
    std::vector<std::pair<int, size_t>> sizes;
    std::vector<int> pairs;
};

osg::ref_ptr<osg::Geode> twoDrawableGeode()
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    for (int i = 0; i < 2; ++i) {
        osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
        // Every drawable gets a state set of its own, so the tests can tell them apart by pointer.
        g->getOrCreateStateSet()->setAttribute(new osg::Material);
        geode->addDrawable(g.get());
    }
    // Creates a state set with no attributes: a visitor meets three state sets here but only two
    // attributes.
    geode->getOrCreateStateSet();
    return geode;
}

TEST(NodeAndDrawableVisitor, HandsGeodeDrawablesOverInOrderUnlessTraversingNothing)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::Geode> geode = twoDrawableGeode();
    root->addChild(geode.get());

    DrawableCounter all(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN);
    root->accept(all);
    ASSERT_EQ(all.drawables.size(), 2u);
    EXPECT_EQ(all.drawables[0], geode->getDrawable(0));
    EXPECT_EQ(all.drawables[1], geode->getDrawable(1));

    DrawableCounter none(osg::NodeVisitor::TRAVERSE_NONE);
    root->accept(none);
    // From the root the traversal would stop before the geode in any case; visiting the geode
    // directly shows that it does not hand its drawables over either.
    geode->accept(none);
    EXPECT_TRUE(none.drawables.empty());
}

TEST(StateAttributeVisitor, SeesDrawablesThenGeodeOnceEach)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::Geode> geode = twoDrawableGeode();
    root->addChild(geode.get());
    StateSetOrder v;
    root->accept(v);
    // A drawable handled twice would make the list longer than three.
    ASSERT_EQ(v.seen.size(), 3u);
    EXPECT_EQ(v.seen[0], geode->getDrawable(0)->getStateSet());
    EXPECT_EQ(v.seen[1], geode->getDrawable(1)->getStateSet());
    EXPECT_EQ(v.seen[2], geode->getStateSet());
    // These are the two materials, as the geode's state set is empty.
    EXPECT_EQ(v.attributes.size(), 2u);
}

TEST(TextureStateAttributeVisitor, WalksEveryUnitUpToTheLast)
{
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    osg::StateSet* s = geode->getOrCreateStateSet();
    s->setTextureAttribute(0, new osg::Texture2D);
    s->setTextureAttribute(2, new osg::Texture2D);
    UnitLists v;
    geode->accept(v);
    // Unit 1 was never set but lies below the last used unit, so it appears with a list of size 0;
    // the attribute pairs come from units 0 and 2 alone.
    const std::vector<std::pair<int, size_t>> expected{{0, 1}, {1, 0}, {2, 1}};
    EXPECT_EQ(v.sizes, expected);
    EXPECT_EQ(v.pairs, (std::vector<int>{0, 2}));
}

} // namespace
