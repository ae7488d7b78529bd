// The splicing visitor: unchanged graphs come back as they were, a replaced shared node
// stands in every place, and the source graph is never changed.

#include "keelson/scene/util/splicing_visitor.hpp"

#include <gtest/gtest.h>

#include <osg/Geode>

namespace {

using keelson::NodeList;
using keelson::SplicingVisitor;

// Replaces the geode named "old" by a new geode named "new".
struct ReplaceOld : SplicingVisitor {
    using SplicingVisitor::apply;
    // A geode with several parents is visited once for each of them. The first visit creates the
    // replacement and pushResult remembers it under the old geode; later visits find it through
    // replacementOf and push the same node again. Without that check, each parent would get its
    // own new geode.
    void apply(osg::Geode& geode) override
    {
        if (osg::Node* done = replacementOf(geode)) {
            pushNode(done);
            return;
        }
        if (geode.getName() == "old") {
            osg::ref_ptr<osg::Geode> fresh = new osg::Geode;
            fresh->setName("new");
            pushResult(&geode, fresh.get());
        } else {
            // The cast selects the Group overload, so a geode that isn't replaced gets the
            // ordinary treatment of a group and its children.
            SplicingVisitor::apply(static_cast<osg::Group&>(geode));
        }
    }
};

TEST(SplicingVisitor, NothingReplacedGivesTheSameRoot)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::Group> inner = new osg::Group;
    root->addChild(inner.get());
    inner->addChild(new osg::Geode);
    ReplaceOld v;
    root->accept(v);
    // Comparing pointers, not contents, shows that no group on the way up was copied.
    EXPECT_EQ(v.getResult().get(), root.get());
}

TEST(SplicingVisitor, SharedReplacedGeodeStandsUnderBothCopies)
{
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::ref_ptr<osg::Group> a = new osg::Group, b = new osg::Group, untouched = new osg::Group;
    osg::ref_ptr<osg::Geode> old = new osg::Geode;
    old->setName("old");
    osg::ref_ptr<osg::Geode> other = new osg::Geode;
    // The old geode gets two parents here, so the traversal reaches it twice.
    a->addChild(old.get());
    b->addChild(old.get());
    untouched->addChild(other.get());
    root->addChild(a.get());
    root->addChild(b.get());
    root->addChild(untouched.get());

    ReplaceOld v;
    root->accept(v);
    // This reference keeps the spliced graph alive while the raw pointers taken from it below are
    // in use.
    osg::ref_ptr<osg::Node> result = v.getResult();
    ASSERT_TRUE(result.valid());
    ASSERT_NE(result.get(), root.get());
    osg::Group* spliced = result->asGroup();
    ASSERT_EQ(spliced->getNumChildren(), 3u);
    osg::Group* a2 = spliced->getChild(0)->asGroup();
    osg::Group* b2 = spliced->getChild(1)->asGroup();
    // A changed child forces a copy of its parent, and so on up to the root: the new geode leads
    // to copies of a and b, and these to a copy of the root.
    EXPECT_NE(a2, a.get());
    EXPECT_NE(b2, b.get());
    // Both copies hold the same new geode, so sharing in the source graph survives the splice.
    EXPECT_EQ(a2->getChild(0), b2->getChild(0));
    EXPECT_EQ(a2->getChild(0)->getName(), "new");
    // Nothing below this group changed, so the new root refers to the source's own node. The two
    // graphs share it, and a later edit to it would show in both.
    EXPECT_EQ(spliced->getChild(2), untouched.get());
    // The source keeps its old geode everywhere.
    EXPECT_EQ(a->getChild(0), old.get());
    EXPECT_EQ(b->getChild(0), old.get());
    EXPECT_EQ(root->getChild(0), a.get());
}

TEST(SplicingVisitor, ResultListsAndGroupCopies)
{
    SplicingVisitor empty;
    EXPECT_EQ(empty.getResult(), nullptr);

    SplicingVisitor two;
    osg::ref_ptr<osg::Node> n1 = new osg::Node, n2 = new osg::Node;
    // A null push is skipped, so the list holds two nodes. With more than one node, getResult has
    // to wrap them in a group, in the order they were pushed.
    two.pushNode(n1.get());
    two.pushNode(n2.get());
    two.pushNode(nullptr);
    osg::ref_ptr<osg::Node> result = two.getResult();
    ASSERT_TRUE(result.valid() && result->asGroup());
    ASSERT_EQ(result->asGroup()->getNumChildren(), 2u);
    EXPECT_EQ(result->asGroup()->getChild(0), n1.get());

    EXPECT_TRUE(two.recordReplacement(n1.get(), n2.get()));
    // The first record for a node wins: a second one is refused with false, and the lookup below
    // still gives n2.
    EXPECT_FALSE(two.recordReplacement(n1.get(), n1.get()));
    EXPECT_EQ(two.replacementOf(*n1), n2.get());
    // The lookup goes from old node to new only, so the replacement itself has no entry.
    EXPECT_EQ(two.replacementOf(*n2), nullptr);

    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName("g");
    group->addChild(n1.get());
    group->addChild(n2.get());
    // The same children in the same order return the group itself. Swapping the two is enough to
    // count as a change and gives a copy, which keeps the name and leaves the source's children
    // alone.
    EXPECT_EQ(keelson::copyGroupIfChanged(group.get(), NodeList{n1, n2}), group.get());
    osg::ref_ptr<osg::Group> swapped = keelson::copyGroupIfChanged(group.get(), NodeList{n2, n1});
    ASSERT_NE(swapped.get(), group.get());
    EXPECT_EQ(swapped->getName(), "g");
    EXPECT_EQ(swapped->getChild(0), n2.get());
    EXPECT_EQ(group->getChild(0), n1.get());
}

} // namespace
