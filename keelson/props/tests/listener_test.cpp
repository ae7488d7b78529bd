// Change listeners: who is told, how often, and what a listener may do while it is told.

#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/props/props_listener.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The root's path is empty, so it is shown as "/" to keep the parts of an event text readable, as
// in "added / g".
std::string where(KSPropertyNode* node)
{
    const std::string path = node->getPath(true);
    return path.empty() ? "/" : path;
}

// Writes each announcement down as text, so a test can compare who was told and in which order. It
// uses the base's default constructor and therefore hears stores as well as structure changes;
// StructureRecorder below passes false to leave the stores out.
struct Recorder : KSPropertyChangeListener {
    std::vector<std::string> events;
    // Optional hook that lets a test act in the middle of a dispatch. It may remove listeners,
    // write again or throw, and an exception from it passes on to the code that made the
    // announcement.
    std::function<void(KSPropertyNode*)> onValue;
    void valueChanged(KSPropertyNode* node) override
    {
        // The event is noted before the hook runs. It therefore counts even if the hook throws,
        // and with nested stores the outer event stands ahead of the inner ones.
        events.push_back("value " + where(node));
        if (onValue)
            onValue(node);
    }
    void childAdded(KSPropertyNode* parent, KSPropertyNode* child) override
    {
        events.push_back("added " + where(parent) + " " + child->getName());
    }
    void childRemoved(KSPropertyNode* parent, KSPropertyNode* child) override
    {
        events.push_back("removed " + where(parent) + " " + child->getName());
    }
};

KSPropertyNode_ptr makeRoot()
{
    return KSPropertyNode_ptr(new KSPropertyNode);
}

} // namespace

TEST(PropertyListener, RootHearsEveryStoreExactlyOnceAtAnyDepth)
{
    auto root = makeRoot();
    // Every node along the chain holds a value, the interior ones too, so stores are tried from
    // one to five levels below the listener.
    const char* paths[] = {"a", "a/b", "a/b/c", "a/b/c/d", "a/b/c/d/e"};
    for (const char* p : paths)
        root->getNode(p, true)->setIntValue(1);
    // The listener joins once all nodes exist, so no "added" events mix with the values compared
    // below.
    Recorder rec;
    root->addChangeListener(&rec);
    for (const char* p : paths) {
        KSPropertyNode* node = root->getNode(p);
        rec.events.clear();
        node->setIntValue(1);  // the same value still notifies
        node->setIntValue(1);
        node->setStringValue("2");
        EXPECT_EQ(rec.events, std::vector<std::string>(3, std::string("value /") + p)) << p;
    }
    // A refused write tells nobody.
    rec.events.clear();
    root->getNode("a")->setAttribute(KSPropertyNode::WRITE, false);
    EXPECT_FALSE(root->getNode("a")->setIntValue(5));
    EXPECT_TRUE(rec.events.empty());
}

TEST(PropertyListener, AnnouncementsClimbFromTheNodeToTheRoot)
{
    auto root = makeRoot();
    KSPropertyNode* a = root->getNode("a", true);
    Recorder onRoot, onA;
    root->addChangeListener(&onRoot);
    a->addChangeListener(&onA);
    std::vector<std::string> order;
    onA.onValue = [&](KSPropertyNode*) { order.push_back("a"); };
    onRoot.onValue = [&](KSPropertyNode*) { order.push_back("root"); };
    // One call creates two nodes, and each is announced with its direct parent, the upper one
    // first: b below /a, then c below /a/b.
    a->getNode("b/c", true);
    EXPECT_EQ(onRoot.events, (std::vector<std::string>{"added /a b", "added /a/b c"}));
    a->getNode("b/c")->setDoubleValue(1);
    // The listener nearest to the node is told first, then the dispatch climbs to the root.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "root"}));
    a->getNode("b")->removeChild("c", 0);
    EXPECT_EQ(onA.events.back(), "removed /a/b c");
    EXPECT_EQ(onRoot.events.back(), "removed /a/b c");
}

// The store belongs to the target, so the announcement climbs through the target's parents and
// reports the target's path. Listeners above the alias itself hear nothing.
TEST(PropertyListener, StoresThroughAnAliasNotifyTheTarget)
{
    auto root = makeRoot();
    KSPropertyNode* alias = root->getNode("x/alias", true);
    KSPropertyNode* target = root->getNode("y/target", true);
    alias->alias(target);
    Recorder onX, onY;
    root->getNode("x")->addChangeListener(&onX);
    root->getNode("y")->addChangeListener(&onY);
    alias->setDoubleValue(3);
    EXPECT_TRUE(onX.events.empty());
    EXPECT_EQ(onY.events, std::vector<std::string>{"value /y/target"});
}

TEST(PropertyListener, VectorStoresNotifyAndAliasesReachTheVector)
{
    auto root = makeRoot();
    KSPropertyNode* vec = root->getNode("v/pos", true);
    KSPropertyNode* alias = root->getNode("x/pos", true);
    Recorder onV;
    root->getNode("v")->addChangeListener(&onV);
    // The node has no type yet, so the first store has to change it into a vector node, while the
    // second finds one already. Both must notify exactly once.
    EXPECT_TRUE(vec->setValue(KSVec3<double>(1, 2, 3)));  // becomes a vector
    EXPECT_TRUE(vec->setValue(KSVec3<double>(4, 5, 6)));  // the fast path
    EXPECT_EQ(onV.events, std::vector<std::string>(2, "value /v/pos"));
    ASSERT_TRUE(alias->alias(vec));
    EXPECT_EQ(alias->getValue<KSVec3<double>>(), KSVec3<double>(4, 5, 6));
    // Writing through the alias changes the vector itself, so the listener above the vector counts
    // a third event after the two direct stores.
    EXPECT_TRUE(alias->setValue(KSVec3<double>(7, 8, 9)));
    EXPECT_EQ(vec->getValue<KSVec3<double>>(), KSVec3<double>(7, 8, 9));
    EXPECT_EQ(onV.events.size(), 3u);
    // A refused vector store tells nobody.
    vec->setAttribute(KSPropertyNode::WRITE, false);
    EXPECT_FALSE(vec->setValue(KSVec3<double>()));
    EXPECT_EQ(onV.events.size(), 3u);
}

// Registrations are counted as slots. The initial call gives 1 event, the store with two slots
// brings it to 3, and the store after one removal to 4. With no slots left the count stays at 4.
TEST(PropertyListener, RegistrationBookkeeping)
{
    auto root = makeRoot();
    KSPropertyNode* n = root->getNode("n", true);
    Recorder rec;
    n->addChangeListener(&rec, true);  // told at once, also without a value
    EXPECT_EQ(rec.events.size(), 1u);
    n->addChangeListener(&rec);
    EXPECT_EQ(n->nListeners(), 2);
    n->setBoolValue(true);
    EXPECT_EQ(rec.events.size(), 3u);  // once per slot
    // One removal takes away one slot and not every registration of this listener, so removals
    // have to be paired with additions.
    n->removeChangeListener(&rec);
    n->setBoolValue(true);
    EXPECT_EQ(rec.events.size(), 4u);
    n->removeChangeListener(&rec);
    n->removeChangeListener(&rec);  // not registered: nothing
    EXPECT_EQ(n->nListeners(), 0);
    n->setBoolValue(true);
    EXPECT_EQ(rec.events.size(), 4u);
}

TEST(PropertyListener, DestroyedListenerLeavesEveryNode)
{
    auto root = makeRoot();
    KSPropertyNode* a = root->getNode("a", true);
    KSPropertyNode* b = root->getNode("b", true);
    {
        Recorder rec;
        a->addChangeListener(&rec);
        a->addChangeListener(&rec);
        b->addChangeListener(&rec);
        // The listener keeps one entry per registration, so a counts twice and b once.
        EXPECT_EQ(rec.registeredNodes().size(), 3u);
    }
    EXPECT_EQ(a->nListeners(), 0);
    EXPECT_EQ(b->nListeners(), 0);
    // If a slot had stayed behind, this store would call the destroyed recorder.
    a->setIntValue(1);
}

// The reverse direction: the node goes first, and it must take itself out of the listener's list,
// or the longer-living recorder would keep an entry for a node that is gone.
TEST(PropertyListener, DestroyedNodeLeavesItsListeners)
{
    Recorder rec;
    {
        auto root = makeRoot();
        root->getNode("a", true)->addChangeListener(&rec);
        EXPECT_EQ(rec.registeredNodes().size(), 1u);
    }
    EXPECT_TRUE(rec.registeredNodes().empty());
}

TEST(PropertyListener, ListenerRemovingItselfWhileTold)
{
    auto root = makeRoot();
    KSPropertyNode* n = root->getNode("n", true);
    Recorder self, after;
    int nDuring = -1;
    // The node has to accept changes to its listener list while it walks that list. The count read
    // inside the hook is already 1, so the slot given up is no longer counted although the
    // dispatch is still running.
    self.onValue = [&](KSPropertyNode* node) {
        node->removeChangeListener(&self);
        nDuring = node->nListeners();
    };
    n->addChangeListener(&self);
    n->addChangeListener(&after);
    n->setIntValue(1);
    n->setIntValue(2);
    EXPECT_EQ(self.events.size(), 1u);
    // Hearing both stores includes the first one, so the removal did not make the dispatch skip
    // the listener behind it.
    EXPECT_EQ(after.events.size(), 2u);
    EXPECT_EQ(nDuring, 1);
    EXPECT_EQ(n->nListeners(), 1);
}

TEST(PropertyListener, ListenerAddedWhileToldHearsTheSameAnnouncementInAnAppendedSlot)
{
    auto root = makeRoot();
    KSPropertyNode* n = root->getNode("n", true);
    Recorder adder, late;
    // The check adds the late listener once; without it, every further store would give it another
    // slot.
    adder.onValue = [&](KSPropertyNode* node) {
        if (late.registeredNodes().empty())
            node->addChangeListener(&late);
    };
    n->addChangeListener(&adder);
    n->setIntValue(1);
    // There was a single store, so this event can only come from the dispatch that was running
    // when the listener joined. The dispatch therefore reaches slots appended behind its current
    // position.
    EXPECT_EQ(late.events.size(), 1u);
}

TEST(PropertyListener, ListenerWritingItsOwnNode)
{
    auto root = makeRoot();
    KSPropertyNode* n = root->getNode("n", true);
    Recorder rec;
    // Each event below 3 writes the next number from inside the dispatch. Storing 0 leads to 1, 2
    // and 3, and the check then ends the recursion: four stores, four events.
    rec.onValue = [&](KSPropertyNode* node) {
        if (node->getIntValue() < 3)
            node->setIntValue(node->getIntValue() + 1);  // a nested dispatch on the same node
    };
    n->addChangeListener(&rec);
    n->setIntValue(0);
    EXPECT_EQ(n->getIntValue(), 3);
    EXPECT_EQ(rec.events.size(), 4u);
}

TEST(PropertyListener, ExceptionsFromListenersAreLoggedAndTheRestAreTold)
{
    auto root = makeRoot();
    KSPropertyNode* n = root->getNode("n", true);
    Recorder thrower, badPath, after;
    thrower.onValue = [](KSPropertyNode*) { throw std::runtime_error("boom"); };
    // A path error (thrown as text) inside a listener must not escape the store.
    badPath.onValue = [](KSPropertyNode* node) { node->getNode("bad$name", true); };
    n->addChangeListener(&thrower);
    n->addChangeListener(&badPath);
    n->addChangeListener(&after);
    keelson::testing::LogCapture log;
    // The store itself has succeeded before anybody is told, so it returns true even though two of
    // its three listeners throw.
    EXPECT_TRUE(n->setIntValue(1));
    auto messages = log.take();
    EXPECT_EQ(after.events.size(), 1u);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "Ignoring exception from property callback: boom");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and leaves the rest of the message open.
    EXPECT_EQ(messages[1].text.rfind("Ignoring exception from property callback: '$' found in propertyname", 0), 0u);
}

TEST(PropertyListener, ListenerDroppingTheLastHandleOfTheNode)
{
    auto root = makeRoot();
    // A counted handle, not a plain pointer, so the node lives on after its parent lets go of it
    // in the hook.
    KSPropertyNode_ptr held = root->getNode("a/b", true);
    Recorder rec, upper;
    rec.onValue = [&](KSPropertyNode* node) {
        // The removal must come first: it takes the tree's handle away and leaves held as the last
        // one, so the reset on the next line is the critical step.
        root->getNode("a")->removeChild("b", 0);
        held.reset();  // the last handle: the node must survive until its announcement ends
        // Uses the node once more after its last outside handle is gone. Something in the running
        // dispatch must still keep it alive, or this would touch freed memory.
        node->getPath();
    };
    held->addChangeListener(&rec);
    root->getNode("a")->addChangeListener(&upper);
    held->setIntValue(1);
    EXPECT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(upper.events.size(), 2u);  // the removal, then the store climbing on
}

TEST(PropertyListener, SubtreeAnnouncements)
{
    auto root = makeRoot();
    KSPropertyNode* g = root->getNode("g", true);
    g->setIntValue("x", 1);
    g->getNode("y/z", true)->setIntValue(2);
    g->getNode("empty", true);
    Recorder rec;
    root->addChangeListener(&rec);
    // Announces g itself and then everything below it, each parent before its children. With true,
    // nodes holding a value also get a value event right after their "added"; g, y and empty have
    // none.
    g->fireCreatedRecursive(true);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"added / g", "added /g x", "value /g/x", "added /g y",
                                                    "added /g/y z", "value /g/y/z", "added /g empty"}));
    rec.events.clear();
    // Unlike the call above, this one leaves g out and starts with its children. The order is
    // again parent first, so y is told before z.
    g->fireChildrenRemovedRecursive();
    EXPECT_EQ(rec.events, (std::vector<std::string>{"removed /g x", "removed /g y", "removed /g/y z", "removed /g empty"}));
}

namespace {
// Knows nothing of listeners. KSPropertyChangeCallback is what registers with the node and passes
// the change on to the member function.
struct Owner {
    int calls = 0;
    void changed(KSPropertyNode*) { ++calls; }
};
} // namespace

TEST(PropertyListener, MemberFunctionCallback)
{
    auto root = makeRoot();
    KSPropertyNode* n = root->getNode("n", true);
    Owner owner;
    {
        // The last argument asks for a call at once, so the count is 1 before the store and 2
        // after it. The callback's destructor unregisters it, which keeps the later store from
        // being counted.
        KSPropertyChangeCallback<Owner> cb(&owner, &Owner::changed, n, true);
        n->setIntValue(3);
        EXPECT_EQ(owner.calls, 2);
    }
    n->setIntValue(4);
    EXPECT_EQ(owner.calls, 2);
    EXPECT_EQ(n->nListeners(), 0);
}

// Whether a store is heard is kept in the nodes: these rows put listeners in every place a
// store could reach and take them away again, and each store must be heard exactly where a
// listener then sits on the node or above it.
TEST(PropertyListener, StoresAreHeardExactlyWhileAListenerSitsOnTheNodeOrAbove)
{
    auto root = makeRoot();
    const char* leaves[] = {"a/b/leaf", "a/c", "other/leaf"};
    for (const char* p : leaves)
        root->getNode(p, true)->setDoubleValue(1);  // stored while nothing listens
    struct Row {
        const char* at;
        // Must follow the order of the leaves array, because the expected events are built from it
        // in sequence and compared as a whole.
        std::vector<std::string> heard;  // the leaves whose stores reach the listener
    };
    const Row rows[] = {
        {"", {"/a/b/leaf", "/a/c", "/other/leaf"}},
        {"a", {"/a/b/leaf", "/a/c"}},
        {"a/b", {"/a/b/leaf"}},
        {"a/b/leaf", {"/a/b/leaf"}},
        {"other", {"/other/leaf"}},
    };
    // One round makes nine stores, three per leaf through three different setters. The same values
    // are stored in every round, so this relies on unchanged values being announced too.
    auto storeAll = [&] {
        for (const char* p : leaves) {
            KSPropertyNode* leaf = root->getNode(p);
            leaf->setDoubleValue(2);
            leaf->setIntValue(3);
            leaf->setBoolValue(true);
        }
    };
    // Each row removes its listener again and checks that the tree is quiet, so the next row
    // starts without leftovers.
    for (const Row& row : rows) {
        Recorder rec;
        KSPropertyNode* at = root->getNode(row.at);
        at->addChangeListener(&rec);
        storeAll();
        std::vector<std::string> expected;
        // Three events per leaf, one for each setter. The listener at "a", for example, expects
        // three for /a/b/leaf followed by three for /a/c.
        for (const std::string& leaf : row.heard)
            expected.insert(expected.end(), 3, "value " + leaf);
        EXPECT_EQ(rec.events, expected) << "listener at '" << row.at << "'";
        at->removeChangeListener(&rec);
        rec.events.clear();
        storeAll();
        EXPECT_TRUE(rec.events.empty()) << "listener at '" << row.at << "'";
    }
}

TEST(PropertyListener, TheLastListenerLeavingQuietsOnlyWhatNoOtherListenerHears)
{
    auto root = makeRoot();
    KSPropertyNode* leaf = root->getNode("a/b/leaf", true);
    KSPropertyNode* a = root->getNode("a");
    Recorder onA, onLeaf, onRoot, onB;
    a->addChangeListener(&onA);
    leaf->addChangeListener(&onLeaf);
    // The upper listener leaves while the leaf has one of its own. Clearing the whole subtree
    // without looking at the listeners inside it would silence the leaf here.
    a->removeChangeListener(&onA);
    leaf->setDoubleValue(1);  // the leaf's own listener keeps it heard
    EXPECT_EQ(onLeaf.events, std::vector<std::string>{"value /a/b/leaf"});
    EXPECT_TRUE(onA.events.empty());

    root->addChangeListener(&onRoot);
    // Now the lower listener leaves while one above remains, so the leaf may not turn quiet merely
    // because its own list is empty.
    leaf->removeChangeListener(&onLeaf);
    leaf->setDoubleValue(2);  // the root's listener still hears everything below
    EXPECT_EQ(onRoot.events, std::vector<std::string>{"value /a/b/leaf"});

    root->removeChangeListener(&onRoot);
    leaf->setDoubleValue(3);  // nothing listens now
    EXPECT_EQ(onRoot.events.size(), 1u);
    EXPECT_EQ(onLeaf.events.size(), 1u);

    // The leaf has been quiet since the root's listener left. A new listener in the middle has to
    // make the existing nodes below it heard again.
    root->getNode("a/b")->addChangeListener(&onB);
    leaf->setDoubleValue(4);  // heard again once a listener comes back above
    EXPECT_EQ(onB.events, std::vector<std::string>{"value /a/b/leaf"});

    // Two listeners on one node: the node stays heard until both are gone.
    Recorder second;
    root->getNode("a/b")->addChangeListener(&second);
    root->getNode("a/b")->removeChangeListener(&onB);
    leaf->setDoubleValue(5);
    EXPECT_EQ(second.events, std::vector<std::string>{"value /a/b/leaf"});
    EXPECT_EQ(onB.events.size(), 1u);
}

// These nodes do not exist when the listener joins, so they have to become heard as they are
// created. Three ways are tried: a path with several missing levels, a single missing node and
// addChild.
TEST(PropertyListener, NodesMadeBelowAListenerAreHeard)
{
    auto root = makeRoot();
    Recorder rec;
    root->getNode("a", true)->addChangeListener(&rec);
    KSPropertyNode* deep = root->getNode("a/new/deeper/leaf", true);
    KSPropertyNode* other = root->getNode("a/other", true);
    KSPropertyNode* added = root->getNode("a/new")->addChild("item");
    // Creating the nodes has already produced "added" events; they are dropped so that the values
    // are compared alone.
    rec.events.clear();
    deep->setDoubleValue(1);
    other->setIntValue(2);
    added->setBoolValue(true);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"value /a/new/deeper/leaf", "value /a/other", "value /a/new/item"}));
}

TEST(PropertyListener, ARemovedNodeAndItsSubtreeStillReachTheListenersAboveTheirFormerPlace)
{
    auto root = makeRoot();
    // Handles rather than plain pointers: after the removal they are what keeps x and y alive for
    // the stores below.
    KSPropertyNode_ptr x = root->getNode("a/b/x", true);
    KSPropertyNode_ptr y = root->getNode("a/b/x/y", true);
    y->setDoubleValue(1);  // stored while nothing listens
    root->getNode("a/b")->removeChild("x", 0);
    // The listener comes after the removal: its node no longer lists the removed one.
    Recorder rec;
    root->getNode("a")->addChangeListener(&rec);
    y->setDoubleValue(2);
    x->setDoubleValue(3);
    // The removed node still reports its old path and still leads upwards to a, so its stores
    // climb there. This must work even though a listener walking down from a would not meet x any
    // more.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"value /a/b/x/y", "value /a/b/x"}));
    // A node made below the removed one after the removal reaches it as well.
    y->getNode("z", true)->setIntValue(4);
    // Making z may add an event of its own, so only the last one is checked.
    EXPECT_EQ(rec.events.back(), "value /a/b/x/y/z");
}

TEST(PropertyListener, AListenerLeavingDuringItsDispatchLeavesTheOthersHearing)
{
    auto root = makeRoot();
    KSPropertyNode* leaf = root->getNode("a/leaf", true);
    Recorder onRoot, onLeaf;
    root->addChangeListener(&onRoot);
    leaf->addChangeListener(&onLeaf);
    // Leaves during the first store. The same announcement must still climb to the root, which is
    // why the root counts both stores below.
    onLeaf.onValue = [&](KSPropertyNode* node) { node->removeChangeListener(&onLeaf); };
    leaf->setDoubleValue(1);
    leaf->setDoubleValue(2);
    EXPECT_EQ(onLeaf.events, std::vector<std::string>{"value /a/leaf"});
    EXPECT_EQ(onRoot.events, std::vector<std::string>(2, "value /a/leaf"));
    // The root's own listener leaving while it is told: later stores are quiet.
    onRoot.onValue = [&](KSPropertyNode*) { root->removeChangeListener(&onRoot); };
    leaf->setDoubleValue(3);
    leaf->setDoubleValue(4);
    // Two events from the earlier stores and one from the store of 3, during which the listener
    // leaves. The store of 4 adds nothing.
    EXPECT_EQ(onRoot.events.size(), 3u);
    // Registering on the root again shows that the departure in the middle of a dispatch left the
    // tree able to be heard once more.
    Recorder again;
    root->addChangeListener(&again);
    leaf->setDoubleValue(5);
    EXPECT_EQ(again.events, std::vector<std::string>{"value /a/leaf"});
}

// Tied nodes and nodes with changed attributes must announce their stores like plain ones. Both
// are prepared before the listener joins, so joining has to reach them as they are.
TEST(PropertyListener, TiedAndAttributedNodesUnderAListenerAreHeard)
{
    auto root = makeRoot();
    double variable = 0;
    KSPropertyNode* tied = root->getNode("a/tied", true);
    ASSERT_TRUE(tied->tie(KSRawValuePointer<double>(&variable)));
    KSPropertyNode* archived = root->getNode("a/archived", true);
    archived->setDoubleValue(1);
    archived->setAttribute(KSPropertyNode::ARCHIVE, true);
    Recorder rec;
    root->getNode("a")->addChangeListener(&rec);
    EXPECT_TRUE(tied->setDoubleValue(6));
    // The store goes through the tie into the variable itself, besides being announced.
    EXPECT_EQ(variable, 6);
    EXPECT_TRUE(archived->setDoubleValue(7));
    EXPECT_EQ(rec.events, (std::vector<std::string>{"value /a/tied", "value /a/archived"}));
}

// A listener made for the structure only: children coming and going anywhere below reach
// it, stores never do, and it leaves the stores below on the plain path a value listener
// elsewhere does not need.
TEST(PropertyListener, StructureListenersHearChildrenButNoStores)
{
    struct StructureRecorder : KSPropertyChangeListener {
        // Passing false to the base tells it that this listener does not want stores. The override
        // of valueChanged is still there so that a store delivered by mistake would show up in the
        // events.
        StructureRecorder() : KSPropertyChangeListener(false) {}
        std::vector<std::string> events;
        void valueChanged(KSPropertyNode* node) override { events.push_back("value " + where(node)); }
        void childAdded(KSPropertyNode* parent, KSPropertyNode* child) override
        {
            events.push_back("added " + where(parent) + " " + child->getName());
        }
        void childRemoved(KSPropertyNode* parent, KSPropertyNode* child) override
        {
            events.push_back("removed " + where(parent) + " " + child->getName());
        }
    };
    auto root = makeRoot();
    KSPropertyNode* leaf = root->getNode("a/b/leaf", true);
    StructureRecorder shape;
    Recorder values;
    root->addChangeListener(&shape);
    // This value listener makes the leaf heard, so its store is really announced and climbs past
    // the root. The structure listener there must still be left out.
    root->getNode("a/b")->addChangeListener(&values);
    leaf->setDoubleValue(1);
    root->getNode("x", true)->setIntValue(2);
    // The leaf is a plain pointer and is not used again after its removal from the tree.
    root->getNode("a/b")->removeChild("leaf");
    EXPECT_EQ(shape.events, (std::vector<std::string>{"added / x", "removed /a/b leaf"}));
    // The second listener joined at a/b, so it hears the leaf's value and its removal, but neither
    // the new child x of the root nor the store in it.
    EXPECT_EQ(values.events, (std::vector<std::string>{"value /a/b/leaf", "removed /a/b leaf"}));

    // The value listener leaving keeps the children heard; the structure one leaving too
    // quiets everything.
    root->getNode("a/b")->removeChangeListener(&values);
    shape.events.clear();
    // Creates and stores in one line. The structure listener must report the creation alone.
    root->getNode("a/b/new", true)->setDoubleValue(3);
    EXPECT_EQ(shape.events, std::vector<std::string>{"added /a/b new"});
    root->removeChangeListener(&shape);
    root->getNode("a/b/later", true);
    EXPECT_EQ(shape.events.size(), 1u);
    EXPECT_EQ(values.events.size(), 2u);

    // Both kinds on one node: the value one leaving keeps the structure one hearing.
    Recorder both;
    KSPropertyNode* a = root->getNode("a");
    a->addChangeListener(&shape);
    a->addChangeListener(&both);
    // Both kinds sat on the same node, so the departing value listener may switch off the stores
    // but not the news about children. The store of 4 stays silent, while the new child c is
    // reported.
    a->removeChangeListener(&both);
    shape.events.clear();
    root->getNode("a/b/new")->setDoubleValue(4);
    root->getNode("a/c", true);
    EXPECT_EQ(shape.events, std::vector<std::string>{"added /a c"});
    EXPECT_TRUE(both.events.empty());
}
