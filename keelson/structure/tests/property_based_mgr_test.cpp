/*
 * Checks that a PropertyBasedMgr keeps one element for each matching child of a property node.
 * Adding or removing a child in the tree makes the manager call the factory or destroy the
 * element, and the factory and the test element write each such event to a shared journal. Tests
 * compare the journal with the expected order and look up slots with elementAt(). Children that
 * exist before init() are picked up by it; later ones arrive through listener calls. The last test
 * needs no manager and covers the data values of a single element.
 */
#include "keelson/structure/property_based_mgr.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using kstest::LogRecorder;
using testing::ElementsAre;

namespace {

// Records its calls under the index of its node, so the journal shows which element was updated or
// destroyed and in which order. onDestroy() reads the node, which therefore has to be reachable
// until then.
class Texture : public PropertyBasedElement
{
public:
    Texture(KSPropertyNode* node, std::vector<std::string>& journal) : PropertyBasedElement(node), _journal(journal)
    {
    }
    void update(double dt) override { _journal.push_back("update:" + std::to_string(getProps()->getIndex())); }
    void onDestroy() override { _journal.push_back("destroy:" + std::to_string(getProps()->getIndex())); }

private:
    std::vector<std::string>& _journal;
};

class PropertyBasedMgrTest : public testing::Test
{
protected:
    // Members are initialized in the order of their declaration, so root is ready when it is
    // passed to the manager. The factory captures the fixture and runs later, once for each new
    // element.
    PropertyBasedMgrTest()
        : root(new KSPropertyNode),
          mgr(new PropertyBasedMgr(root, "texture", [this](KSPropertyNode* node) {
              journal.push_back("create:" + std::to_string(node->getIndex()));
              return PropertyBasedElementPtr(new Texture(node, journal));
          }))
    {
    }
    // Declared first and so destroyed last: the elements hold a reference to it and the factory
    // writes to it.
    std::vector<std::string> journal;
    KSSharedPtr<KSPropertyNode> root;
    KSSharedPtr<PropertyBasedMgr> mgr;
};

TEST_F(PropertyBasedMgrTest, ChildrenBecomeElementsAndGoWithTheirNodes)
{
    root->getChild("texture", 1, true); // before init: made by the replay
    // A child with another name must not reach the factory.
    root->getChild("other", 0, true);
    mgr->init();
    EXPECT_THAT(journal, ElementsAre("create:1"));
    EXPECT_EQ(mgr->elementAt(0), nullptr);

    LogRecorder log;
    // Only slot 1 is filled so far, so index 3 leaves slot 2 empty and logs the warning. Filling
    // slot 0 afterwards skips nothing and adds no second message.
    root->getChild("texture", 3, true);
    root->getChild("texture", 0, true);
    EXPECT_THAT(log.matching("Skipping"), ElementsAre("Skipping unused texture slot(s)!"));
    EXPECT_NE(mgr->elementAt(0), nullptr);
    EXPECT_EQ(mgr->elementAt(2), nullptr);
    EXPECT_EQ(mgr->elementAt(99), nullptr);

    journal.clear();
    mgr->update(0.1);
    // Updates go by ascending index and pass over the empty slot 2, although the elements were
    // created in the order 1, 3, 0.
    EXPECT_THAT(journal, ElementsAre("update:0", "update:1", "update:3"));

    journal.clear();
    root->getChild("texture", 0)->getChild("group", 1, true);
    root->getChild("texture", 0)->removeChild("group", 1); // deeper down: no element change
    PropertyBasedElementPtr kept = mgr->elementAt(1);
    root->removeChild("texture", 1);
    EXPECT_THAT(journal, ElementsAre("destroy:1"));
    EXPECT_EQ(mgr->elementAt(1), nullptr);
    EXPECT_NE(kept, nullptr); // other holders keep the object alive

    journal.clear();
    mgr->shutdown();
    EXPECT_THAT(journal, ElementsAre("destroy:3", "destroy:0")); // in child order
    // The count includes the child named other, so shutdown empties the whole root and not just
    // the texture nodes.
    EXPECT_EQ(root->nChildren(), 0);
}

TEST_F(PropertyBasedMgrTest, ReplayOverExistingElementsReplacesThem)
{
    mgr->init();
    root->getChild("texture", 0, true);
    // Holding the old element keeps its address from being reused, so the comparison at the end
    // really tells the two objects apart.
    PropertyBasedElementPtr first = mgr->elementAt(0);
    LogRecorder log;
    journal.clear();
    // Announces children that the manager already knows. The old element has to be destroyed
    // before its replacement is created, and a message is logged.
    root->fireCreatedRecursive();
    EXPECT_THAT(log.matching("already"), ElementsAre("texture[0] already exists!"));
    EXPECT_THAT(journal, ElementsAre("destroy:0", "create:0"));
    EXPECT_NE(mgr->elementAt(0), first);
}

TEST_F(PropertyBasedMgrTest, IndicesOutsideTheElementRangeAreRefused)
{
    mgr->init();
    LogRecorder log;
    // One index below the range, the first one above it, and one so large that growing the slots
    // to fit it would be ruinous. Adding and removing are each refused with a message of their
    // own.
    for (int index : {-3, PropertyBasedMgr::MAX_ELEMENTS, 2000000000}) {
        KSPropertyNode child("texture", index, nullptr);
        // Told directly, as a tree that allows such an index would tell it.
        static_cast<KSPropertyChangeListener*>(mgr.get())->childAdded(root.get(), &child);
        static_cast<KSPropertyChangeListener*>(mgr.get())->childRemoved(root.get(), &child);
    }
    EXPECT_EQ(mgr->elementAt(0), nullptr);
    EXPECT_EQ(log.matching("Ignoring texture[").size(), 3u);
    EXPECT_EQ(log.matching("can't removed unknown texture[").size(), 3u);
}

TEST_F(PropertyBasedMgrTest, CreateAndFindByName)
{
    mgr->init();
    root->getChild("texture", 0, true);
    PropertyBasedElementPtr made = mgr->createElementNamed("map");
    ASSERT_NE(made, nullptr);
    // The unnamed texture holds index 0, so the new node gets 1.
    EXPECT_EQ(made->getProps()->getIndex(), 1); // first free index
    EXPECT_EQ(mgr->findElementByName("map"), made);
    EXPECT_EQ(mgr->findElementByName(""), nullptr); // even though texture[0] has no name
    EXPECT_EQ(mgr->findElementByName("radar"), nullptr);
    // Removing the node empties the slot through the listener, even though the test still holds
    // the element.
    made->removeNodeFromParent();
    EXPECT_EQ(mgr->elementAt(1), nullptr);
}

TEST(PropertyBasedElement, DataValuesFollowTheDataDashConvention)
{
    // Each capital becomes a dash and its small letter, so x2Y turns into data-x2-y. A key that
    // already has a dash is refused with an empty result, since it could not be told apart on the
    // way back.
    struct Case
    {
        const char* key;
        const char* attribute;
    } keys[] = {{"myValue", "data-my-value"}, {"my-value", ""}, {"", "data-"}, {"x2Y", "data-x2-y"}};
    for (const auto& c : keys)
        EXPECT_EQ(PropertyBasedElement::dataKeyToAttributeName(c.key), c.attribute) << c.key;
    // The reverse direction: the prefix is dropped and a dash with its letter becomes a capital.
    // Without the prefix the result is empty.
    struct Back
    {
        const char* attribute;
        const char* key;
    } back[] = {{"data-my-value", "myValue"}, {"my-value", ""}, {"data-x2-y", "x2Y"}, {"data-", ""}};
    for (const auto& c : back)
        EXPECT_EQ(PropertyBasedElement::dataAttributeToKey(c.attribute), c.key) << c.attribute;

    class Plain : public PropertyBasedElement
    {
    public:
        using PropertyBasedElement::PropertyBasedElement;
        void update(double) override {}
    };
    KSSharedPtr<KSPropertyNode> node(new KSPropertyNode);
    KSSharedPtr<Plain> element(new Plain(node.get()));
    element->setDataValue("myValue", int64_t(7));
    element->setDataValue("ratio", 0.5);
    element->setDataValue("label", "left");
    EXPECT_EQ(node->getLongValue("data-my-value"), 7);
    EXPECT_EQ(node->getDoubleValue("data-ratio"), 0.5);
    EXPECT_STREQ(node->getStringValue("data-label"), "left");
    EXPECT_TRUE(element->hasDataValue("ratio"));
    element->removeDataValue("ratio");
    EXPECT_FALSE(element->hasDataValue("ratio"));

    LogRecorder log;
    element->setDataValue("my-value", 1.0);
    // The lookup checks the name as well, so the setter and this call each log a message.
    EXPECT_FALSE(element->hasDataValue("my-value"));
    EXPECT_THAT(log.matching("Invalid"), ElementsAre("Invalid data-prop name: my-value", "Invalid data-prop name: my-value"));

    // Does not count as a holder, so a failed lock() shows that the reset destroyed the element.
    // The node lives on and must have no listener left from it.
    KSWeakPtr<Plain> weak(element);
    element.reset();
    EXPECT_FALSE(weak.lock());
    EXPECT_EQ(node->nListeners(), 0);
}

} // namespace
