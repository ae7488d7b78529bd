/*
 * Checks groups of canvas elements: how child nodes turn into elements, how z-index writes order
 * them, how ids are found across nested groups, and how styles, updates and bounds pass between a
 * group and its children. The fixture registers simple element types for the whole suite and gives
 * each test a fresh tree with a root group. Tests change the property nodes and then read the
 * group's child list, so the path from node to element is covered each time. Two longer tests run
 * random writes against a plain sorted list as a model.
 */
#include "test_element.hpp"

#include "keelson/canvas/elements/group.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace keelson::canvas;
using keelson::canvas::testing::Rooted;
using keelson::canvas::testing::logged;
using keelson::canvas::testing::TestElement;
using keelson::testing::LogCapture;

namespace {

// Rooted hands its element nothing but a node, so this constructor fills in the canvas argument
// with an empty pointer. The groups in these tests therefore work without a canvas.
class RootGroup : public Group
{
public:
    explicit RootGroup(KSPropertyNode* node) : Group(CanvasWeakPtr(), node) {}
};

class GroupTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite. The factories and the style are held outside
    // the fixture and have to be in place before a group meets a text or image node.
    static void SetUpTestSuite()
    {
        // Stand-ins for the element types that draw, until they exist.
        for (const char* type : {"text", "image"})
            childFactories()[type] = [](Group& parent, KSPropertyNode* node) -> ElementPtr {
                // The parent's inherited styles are handed over at construction; that is how a
                // child made later gets a value the group already has.
                return ElementPtr(new TestElement(node, parent.inheritedStyles(), &parent));
            };
        Element::registerStyle("test-inherit", "", &TestElement::setInherited, true);
    }

    // Lists the z-index of the children in the group's order, read from their nodes; a child
    // without one counts as 0.
    std::vector<int> zOrder() const
    {
        std::vector<int> out;
        for (size_t i = 0; i < group->numChildren(); ++i)
            out.push_back(group->getChildByIndex(i)->getProps()->getIntValue("z-index", 0));
        return out;
    }
    std::vector<std::string> ids() const
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < group->numChildren(); ++i)
            out.push_back(group->getChildByIndex(i)->getProps()->getStringValue("id", ""));
        return out;
    }
    // The child is first created at z-index 0 and then moved by the write. Even a z of 0 is
    // written, which puts the child behind the others at 0.
    ElementPtr childWithZ(const std::string& id, int z)
    {
        ElementPtr child = group->createChild("text", id);
        child->getProps()->setIntValue("z-index", z);
        return child;
    }

    // As in the element fixture, the tree comes first and the group last, so the group is
    // destroyed while its nodes still exist.
    KSPropertyNode_ptr root{new KSPropertyNode};
    KSPropertyNode* props = root->getChild("group", 0, true);
    Rooted<RootGroup> group{props};
};

} // namespace

TEST_F(GroupTest, ElementTypeChildrenBecomeElementsInOrder)
{
    // No factory is registered for "a", so it stays a plain node and four nodes give three
    // elements.
    for (const char* name : {"a", "text", "group", "image"})
        props->addChild(name);
    ASSERT_EQ(group->numChildren(), 3u);
    EXPECT_EQ(group->getChildByIndex(0)->getProps()->getNameString(), "text");
    EXPECT_EQ(group->getChildByIndex(1)->getProps()->getNameString(), "group");
    EXPECT_EQ(group->getChildByIndex(2)->getProps()->getNameString(), "image");
    EXPECT_NE(dynamic_cast<Group*>(group->getChildByIndex(1).get()), nullptr);
    EXPECT_EQ(group->getChildByIndex(1)->getParent().get(), group.element.get());

    // Removing the node destroys the element.
    KSWeakPtr<Element> text = group->getChildByIndex(0);
    // A weak pointer is kept because a shared one would hold the element alive. That it expires
    // shows that neither the group nor its parent link keeps a reference.
    props->removeChild("text", 0);
    EXPECT_EQ(group->numChildren(), 2u);
    EXPECT_TRUE(text.expired());
}

TEST_F(GroupTest, NewChildLandsAtZeroAndRewritingAZeroRaisesIt)
{
    childWithZ("a", 0);
    childWithZ("b", 0);
    childWithZ("c", 5);
    ASSERT_EQ(zOrder(), (std::vector<int>{0, 0, 5}));
    // With z-indices 0, 0, 5 the new child goes behind the last 0 and in front of the 5, which
    // gives a, b, d, c.
    group->createChild("text", "d");
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "d", "c"}));
    // Writing the value a child already has is not ignored: a leaves its place and goes behind b
    // and d, the others at 0.
    group->getChild("a")->getProps()->setIntValue("z-index", 0);
    EXPECT_EQ(ids(), (std::vector<std::string>{"b", "d", "a", "c"}));
}

TEST_F(GroupTest, ZIndexMovesDownAndUp)
{
    childWithZ("a", 1);
    childWithZ("b", 2);
    childWithZ("c", 3);
    ASSERT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
    group->getChild("c")->getProps()->setIntValue("z-index", -1);
    EXPECT_EQ(ids(), (std::vector<std::string>{"c", "a", "b"}));
    group->getChild("c")->getProps()->setIntValue("z-index", 9);
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));
    // At 2 a ties with b and is put behind it, as the one written last.
    group->getChild("a")->getProps()->setIntValue("z-index", 2);
    EXPECT_EQ(ids(), (std::vector<std::string>{"b", "a", "c"}));
}

TEST_F(GroupTest, ZOrderFollowsEveryWriteBetweenRemovalsLikeASortedList)
{
    // The model: each write takes the child out and puts it after every child of its
    // z-index or less; a removal takes it out.
    std::vector<std::pair<std::string, int>> model;
    std::vector<std::string> alive;
    for (int i = 0; i < 60; ++i) {
        const std::string id = "c" + std::to_string(i);
        group->createChild("text", id);
        model.emplace_back(id, 0);
        alive.push_back(id);
    }
    // A fixed seed makes a failing step repeatable with the same library. Every ninth step removes
    // a child, 44 in 400 steps, so 16 of the 60 are left and the loop runs to its end.
    std::mt19937 rng(3);
    for (int step = 0; step < 400 && !alive.empty(); ++step) {
        const std::string id = alive[std::uniform_int_distribution<size_t>(0, alive.size() - 1)(rng)];
        const auto at = std::find_if(model.begin(), model.end(), [&](const auto& m) { return m.first == id; });
        // Taken out for both kinds of step; a write puts it back below.
        model.erase(at);
        if (step % 9 == 8) {
            // This pointer keeps the element alive during the removal and lets go at the end of
            // the block, before the id is looked up again.
            ElementPtr child = group->getChild(id);
            props->removeChild(child->getProps()->getNameString(), child->getProps()->getIndex());
            alive.erase(std::find(alive.begin(), alive.end(), id));
        } else {
            const int z = std::uniform_int_distribution<int>(-3, 3)(rng);
            // Finds the first entry with a larger z-index. For 0, 0, 5 and a z of 0 that is the 5,
            // so the child lands behind its equals. The search needs a sorted model, which holds
            // because it starts with zeros only and each insertion keeps the order.
            const auto to = std::upper_bound(model.begin(), model.end(), z,
                                             [](int key, const auto& m) { return key < m.second; });
            model.insert(to, {id, z});
            group->getChild(id)->getProps()->setIntValue("z-index", z);
        }
        std::vector<std::string> expected;
        for (const auto& m : model)
            expected.push_back(m.first);
        ASSERT_EQ(ids(), expected) << "step " << step;
        // An id is never used again, so after a removal the search must come back empty, and after
        // a write it must still succeed.
        ASSERT_EQ(group->getElementById(id) != nullptr, step % 9 != 8) << "step " << step;
    }
}

TEST_F(GroupTest, ZOrderOfAThousandChildrenFollowsWritesThatCarryThemFarFromWhereTheyWereSeen)
{
    // Among many children of a few z-indices each write moves the written child over
    // hundreds of others, so a child is found far from where it was last seen, above or
    // below it. Empty groups among them take the same moves, and their ids stay findable.
    constexpr int kChildren = 1200;
    std::vector<std::pair<std::string, int>> model;
    for (int i = 0; i < kChildren; ++i) {
        const std::string id = "c" + std::to_string(i);
        // Every seventh child is a group, 172 of the 1200.
        group->createChild(i % 7 == 0 ? "group" : "text", id);
        model.emplace_back(id, 0);
    }
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> pick(0, kChildren - 1), value(-2, 2);
    for (int step = 0; step < 3000; ++step) {
        const std::string id = "c" + std::to_string(pick(rng));
        const int z = value(rng);
        const auto at = std::find_if(model.begin(), model.end(), [&](const auto& m) { return m.first == id; });
        model.erase(at);
        const auto to = std::upper_bound(model.begin(), model.end(), z,
                                         [](int key, const auto& m) { return key < m.second; });
        model.insert(to, {id, z});
        group->getChild(id)->getProps()->setIntValue("z-index", z);
        // Comparing 1200 ids at each step would be slow, so the order is compared six times, the
        // last time after the final step.
        if (step % 500 == 499) {
            std::vector<std::string> expected;
            for (const auto& m : model)
                expected.push_back(m.first);
            ASSERT_EQ(ids(), expected) << "step " << step;
        }
    }
    // c0 and c700 are groups, c1 and c1199 are texts, so both kinds are looked up after the moves.
    for (const char* id : {"c0", "c1", "c700", "c1199"}) {
        const ElementPtr found = group->getElementById(id);
        ASSERT_TRUE(found) << id;
        EXPECT_EQ(found->getId(), id);
    }
    // Ids end at c1199. A search for one that does not exist has to pass all children and the
    // empty groups as well.
    EXPECT_EQ(group->getElementById("c1200"), nullptr);
}

TEST_F(GroupTest, ZIndexWritesFindChildrenThatRemovalsAndMovesShifted)
{
    // Children of one z-index, then the front ones removed and the rest written in turns:
    // each is found and moved wherever the changes around it have put it.
    for (int i = 0; i < 40; ++i)
        group->createChild("text", "c" + std::to_string(i));
    // Indices stay with their nodes when others are removed. If they closed up, removing 0 and
    // then 1 would take c0 and c2, and the list below would not be c30 to c39.
    for (int i = 0; i < 30; ++i)
        props->removeChild("text", i);
    ASSERT_EQ(ids(), (std::vector<std::string>{"c30", "c31", "c32", "c33", "c34", "c35", "c36", "c37", "c38", "c39"}));
    // Each row starts from the order the row before left behind, so the rows cannot be rearranged.
    // For example c39 goes to the front at -1, and three rows later its 0 puts it behind c31 but
    // before c35, which is at 2.
    const struct {
        const char* id;
        int z;
        std::vector<std::string> order;
    } cases[] = {
        {"c30", 0, {"c31", "c32", "c33", "c34", "c35", "c36", "c37", "c38", "c39", "c30"}},
        {"c39", -1, {"c39", "c31", "c32", "c33", "c34", "c35", "c36", "c37", "c38", "c30"}},
        {"c31", 0, {"c39", "c32", "c33", "c34", "c35", "c36", "c37", "c38", "c30", "c31"}},
        {"c35", 2, {"c39", "c32", "c33", "c34", "c36", "c37", "c38", "c30", "c31", "c35"}},
        {"c39", 0, {"c32", "c33", "c34", "c36", "c37", "c38", "c30", "c31", "c39", "c35"}},
        {"c32", 0, {"c33", "c34", "c36", "c37", "c38", "c30", "c31", "c39", "c32", "c35"}},
    };
    for (const auto& c : cases) {
        group->getChild(c.id)->getProps()->setIntValue("z-index", c.z);
        EXPECT_EQ(ids(), c.order) << c.id << " to " << c.z;
    }
}

TEST_F(GroupTest, ElementByIdTriesEveryDirectChildBeforeGoingDeeper)
{
    // The inner group is created first and so stands before the direct child. A search that went
    // into each group on its way would find deep instead of direct.
    auto inner = KSSharedPtr<Group>(dynamic_cast<Group*>(group->createChild("group").get()));
    ASSERT_TRUE(inner);
    ElementPtr deep = inner->createChild("text", "x");
    ElementPtr direct = group->createChild("text", "x");
    EXPECT_EQ(group->getElementById("x"), direct);
    // direct is still held by the test, so the search misses it because it left the group, not
    // because it was destroyed.
    props->removeChild(direct->getProps()->getNameString(), direct->getProps()->getIndex());
    EXPECT_EQ(group->getElementById("x"), deep);
    EXPECT_EQ(group->getElementById("none"), nullptr);
    // The empty id finds the first child without one.
    EXPECT_EQ(group->getChild(""), inner);
    // Ids are followed as they are rewritten and removed.
    deep->getProps()->setStringValue("id", "y");
    EXPECT_EQ(group->getElementById("y"), deep);
    EXPECT_EQ(group->getElementById("x"), nullptr);
    deep->getProps()->removeChild("id");
    EXPECT_EQ(group->getElementById("y"), nullptr);
}

TEST_F(GroupTest, ElementByIdFollowsGroupsAsTheyFillEmptyAndMove)
{
    // Groups that are empty, then filled, emptied and filled again, and moved by z-index
    // while they change: the search finds what each holds at that moment.
    GroupPtr a = group->createChild<Group>("a");
    GroupPtr b = group->createChild<Group>("b");
    // Puts the target two groups below the root group. Both levels are empty at the first search
    // and must be searched again once a text arrives.
    GroupPtr deeper = b->createChild<Group>();
    EXPECT_EQ(group->getElementById("x"), nullptr);
    ElementPtr x = deeper->createChild("text", "x");
    EXPECT_EQ(group->getElementById("x"), x);
    b->getProps()->setIntValue("z-index", -1);  // b before a
    ASSERT_EQ(group->getChildByIndex(0), b);
    EXPECT_EQ(group->getElementById("x"), x);
    // The pointer x outlives the removal, so a search that still found it would be answering from
    // an outdated record.
    deeper->getProps()->removeChild("text", 0);
    EXPECT_EQ(group->getElementById("x"), nullptr);
    ElementPtr y = a->createChild("text", "x");
    EXPECT_EQ(group->getElementById("x"), y);
    // Now a stands first and holds y directly, while the new z sits deeper in b. y is the answer
    // until its node is removed, and then the search must reach z.
    a->getProps()->setIntValue("z-index", -2);  // a before b
    ElementPtr z = deeper->createChild("text", "x");
    EXPECT_EQ(group->getElementById("x"), y);
    a->getProps()->removeChild("text", 0);
    EXPECT_EQ(group->getElementById("x"), z);
}

TEST_F(GroupTest, GetOrCreateChildRefusesAnotherType)
{
    ElementPtr image = group->getOrCreateChild("image", "x");
    ASSERT_TRUE(image);
    EXPECT_EQ(group->getOrCreateChild("image", "x"), image);
    LogCapture log;
    // An id that belongs to an image is not given out as a text, and no second element is made
    // under it. The node count of 1 at the end confirms that the refused call left nothing behind.
    EXPECT_EQ(group->getOrCreateChild("text", "x"), nullptr);
    EXPECT_TRUE(logged(log.take(), "Group::getOrCreateChild: type missmatch! ('text' != 'image', id = 'x')"));
    EXPECT_EQ(props->nChildren(), 1);
}

TEST_F(GroupTest, TypedLookUpsGiveTheElementAsItsClassOrNothing)
{
    // The node name comes from the class given as template argument, here "group".
    GroupPtr made = group->createChild<Group>("g");
    ASSERT_TRUE(made);
    EXPECT_STREQ(made->getProps()->getName(), "group");
    EXPECT_EQ(group->getChild<Group>("g"), made);
    EXPECT_EQ(group->getOrCreateChild<Group>("g"), made);
    // A child of another class under that id is no group.
    group->createChild("text", "t");
    EXPECT_EQ(group->getChild<Group>("t"), nullptr);
    // The id is taken by a text, so the call answers null and creates nothing: g and t remain the
    // only two nodes.
    EXPECT_EQ(group->getOrCreateChild<Group>("t"), nullptr);
    EXPECT_EQ(group->getChild<Group>("nobody"), nullptr);
    EXPECT_EQ(props->nChildren(), 2);
}

TEST_F(GroupTest, InheritableStyleReachesLaterChildrenUnlessTheyHaveTheirOwn)
{
    auto first = KSSharedPtr<TestElement>(dynamic_cast<TestElement*>(group->createChild("text").get()));
    // Written before the group has a value, so the later group writes meet a child that already
    // has its own.
    first->getProps()->setStringValue("test-inherit", "own");
    props->setStringValue("test-inherit", "from-group");
    EXPECT_EQ(first->inherited, "own");
    // Created after the group's write, so the value arrives with the styles handed over at
    // construction, not through a change.
    auto later = KSSharedPtr<TestElement>(dynamic_cast<TestElement*>(group->createChild("text").get()));
    EXPECT_EQ(later->inherited, "from-group");
    props->setStringValue("test-inherit", "again");
    EXPECT_EQ(later->inherited, "again");
    EXPECT_EQ(first->inherited, "own");
    // A blank own value gives way to the group's.
    first->getProps()->setStringValue("test-inherit", " ");
    EXPECT_EQ(first->inherited, "again");
}

TEST_F(GroupTest, UpdateReachesChildrenAndBoundsUniteThem)
{
    auto a = KSSharedPtr<TestElement>(dynamic_cast<TestElement*>(group->createChild("text").get()));
    auto b = KSSharedPtr<TestElement>(dynamic_cast<TestElement*>(group->createChild("text").get()));
    a->setDrawable(keelson::canvas::testing::box(0, 0, 10, 10).get());
    b->setDrawable(keelson::canvas::testing::box(0, 0, 10, 10).get());
    // Moves the second box to 100 to 110 across and 50 to 60 down. United with the first, at 0 to
    // 10, the bounds reach 110 and 60.
    b->setTfTranslation(0, 100, 50);
    group->update(0.1);
    EXPECT_EQ(a->updates, 1);
    EXPECT_EQ(b->updates, 1);
    const osg::BoundingBox box = group->getTransformedBounds(osg::Matrix());
    EXPECT_EQ(box.xMin(), 0);
    EXPECT_EQ(box.xMax(), 110);
    EXPECT_EQ(box.yMax(), 60);
}

TEST_F(GroupTest, GroupsOfGroupsUpdateWhatWasMarkedIncludingWhileHidden)
{
    // Groups of groups are brought up to date only where something was written: a write
    // deep down, one under a hidden group (seen once it shows again), a new group, and a
    // group dropped after its write all come out right after the next update.
    auto outer = KSSharedPtr<Group>(dynamic_cast<Group*>(group->createChild("group", "outer").get()));
    auto hidden = KSSharedPtr<Group>(dynamic_cast<Group*>(group->createChild("group", "hidden").get()));
    ASSERT_TRUE(outer && hidden);
    ElementPtr deep = outer->createChild("group", "deep");
    ElementPtr under = hidden->createChild("group", "under");
    ElementPtr dropped = outer->createChild("group", "dropped");
    // Settles what creating the groups has marked, so the next update has only the writes below to
    // deal with.
    group->update(0.1);
    // What is drawn: the scene node's matrix (getTransformMatrix would bring it up to date).
    const auto x = [](const ElementPtr& e) { return e->getSceneNode()->getMatrix()(3, 0); };
    // Writes through the property tree and not through a setter, so the change has to travel from
    // a deep node up to the group being updated.
    const auto write = [](const ElementPtr& e, double v) {
        e->getProps()->getChild("tf", 0, true)->getChild("t", 0, true)->setDoubleValue(v);
    };
    hidden->setVisible(false);
    write(deep, 5);
    write(under, 7);
    write(dropped, 9);
    // Removed after its write but before the update, while the test still holds the element. The
    // update has to get past it and still reach deep.
    outer->getProps()->removeChild("group", dropped->getProps()->getIndex());
    group->update(0.1);
    EXPECT_EQ(x(deep), 5);
    EXPECT_EQ(x(under), 0) << "hidden: not updated";
    // No new write follows. The 7 written while the group was hidden must have stayed marked, or
    // it would never be drawn.
    hidden->setVisible(true);
    group->update(0.1);
    EXPECT_EQ(x(under), 7);
    ElementPtr late = outer->createChild("group", "late");
    write(late, 3);
    // deep has been updated once already; a second write has to mark it again.
    write(deep, 6);
    group->update(0.1);
    EXPECT_EQ(x(late), 3);
    EXPECT_EQ(x(deep), 6);
}

TEST_F(GroupTest, ExpiredGroupAnswersNullAndSaysSo)
{
    group->createChild("text", "x");
    // Destroys the group and drops its scene node while the test keeps the object, which is the
    // state the look-ups have to recognise.
    group->onDestroy();
    group.sceneNode = nullptr;
    LogCapture log;
    EXPECT_EQ(group->getChild("x"), nullptr);
    EXPECT_EQ(group->getElementById("x"), nullptr);
    const auto messages = log.take();
    // getChild reports under the name findChild, so that is the text to look for.
    EXPECT_TRUE(logged(messages, "canvas::Group::findChild: Group has expired."));
    EXPECT_TRUE(logged(messages, "canvas::Group::getElementById: Group has expired."));
}
