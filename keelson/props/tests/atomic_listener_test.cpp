// Per-frame listeners and lazily resolved handles.

#include "keelson/debug/exception.hpp"
#include "keelson/props/atomic_change_listener.hpp"
#include "keelson/props/property_handle.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using keelson::AtomicChangeListener;
using keelson::PropertyHandleBase;

namespace {

// Sums three watched children and counts its deliveries through the caller's integers. Those must
// outlive the listener, which the pending list can keep alive after the test lets go of it.
struct Colour : AtomicChangeListener {
    Colour(KSPropertyNode* root, int* deliveries, int* destroyed = nullptr)
        : AtomicChangeListener(root, std::vector<const char*>{"r", "g", "b"}),
          _deliveries(deliveries),
          _destroyed(destroyed)
    {
    }
    ~Colour() override
    {
        if (_destroyed)
            ++*_destroyed;
    }
    void onValuesChanged() override
    {
        ++*_deliveries;
        // The indexes follow the order of the names given to the constructor: 0 is r, 1 is g, 2 is
        // b.
        sum = getValue<double>(0) + getValue<double>(1) + getValue<double>(2);
        // Runs inside the delivery, so a test can store values while the pending list is being
        // walked.
        if (then)
            then();
    }
    double sum = 0;
    std::function<void()> then;

private:
    int* _deliveries;
    int* _destroyed;
};

KSPropertyNode_ptr makeRoot()
{
    return KSPropertyNode_ptr(new KSPropertyNode);
}

class AtomicListener : public ::testing::Test
{
protected:
    // The pending list is shared between tests: a change left in it would be delivered in a later
    // test, counting through a pointer to a local that no longer exists.
    ~AtomicListener() override { AtomicChangeListener::dropPendingChanges(); }
};

} // namespace

TEST_F(AtomicListener, OneDeliveryPerFrame)
{
    auto root = makeRoot();
    int deliveries = 0;
    KSSharedPtr<Colour> colour(new Colour(root.get(), &deliveries));
    root->setDoubleValue("r", 1);
    root->setDoubleValue("g", 2);
    root->setDoubleValue("b", 3);
    // A second store to r: the four stores give one delivery, which reads the latest values, 4 + 2
    // + 3 = 9.
    root->setDoubleValue("r", 4);
    EXPECT_EQ(deliveries, 0);
    AtomicChangeListener::deliverPendingChanges();
    EXPECT_EQ(deliveries, 1);
    EXPECT_EQ(colour->sum, 9);
    // Nothing was stored since the last delivery, so the count must not move.
    AtomicChangeListener::deliverPendingChanges();
    EXPECT_EQ(deliveries, 1);
    root->setDoubleValue("g", 0);
    AtomicChangeListener::deliverPendingChanges();
    EXPECT_EQ(deliveries, 2);
}

TEST_F(AtomicListener, LosingAWatchedNodeEndsDeliveries)
{
    auto root = makeRoot();
    int deliveries = 0;
    KSSharedPtr<Colour> colour(new Colour(root.get(), &deliveries));
    // This reference keeps the node alive through removeChild, so the node dies at the reset below
    // and not earlier.
    KSPropertyNode_ptr g = root->getNode("g");
    root->removeChild("g", 0);
    g.reset();  // the node goes away and tells the listener
    EXPECT_FALSE(colour->isValid());
    // r still exists, but losing one of the three nodes silences the whole listener.
    root->setDoubleValue("r", 1);
    AtomicChangeListener::deliverPendingChanges();
    EXPECT_EQ(deliveries, 0);
}

TEST_F(AtomicListener, DroppedChangesAreNotDelivered)
{
    auto root = makeRoot();
    int deliveries = 0;
    KSSharedPtr<Colour> colour(new Colour(root.get(), &deliveries));
    root->setDoubleValue("r", 1);
    AtomicChangeListener::dropPendingChanges();
    AtomicChangeListener::deliverPendingChanges();
    // Stored after the drop, yet still not delivered: the drop ends more than the one change that
    // was pending.
    root->setDoubleValue("r", 2);
    AtomicChangeListener::deliverPendingChanges();
    EXPECT_EQ(deliveries, 0);
}

TEST_F(AtomicListener, PendingListKeepsAReleasedListenerUntilDelivery)
{
    auto root = makeRoot();
    int deliveries = 0, destroyed = 0;
    KSSharedPtr<Colour> colour(new Colour(root.get(), &deliveries, &destroyed));
    root->setDoubleValue("b", 1);
    // The test's own reference goes here; the pending list holds the last one, so the destructor
    // waits for the delivery.
    colour.reset();
    EXPECT_EQ(destroyed, 0);
    AtomicChangeListener::deliverPendingChanges();
    EXPECT_EQ(deliveries, 1);
    EXPECT_EQ(destroyed, 1);
    root->setDoubleValue("b", 2);  // the destroyed listener left the node
}

TEST_F(AtomicListener, StoresDuringDeliveryAreKeptForTheNextOne)
{
    auto root = makeRoot();
    auto other = makeRoot();
    int first = 0, second = 0, third = 0;
    KSSharedPtr<Colour> a(new Colour(root.get(), &first));
    KSSharedPtr<Colour> b(new Colour(other.get(), &second));
    auto third_root = makeRoot();
    KSSharedPtr<Colour> c(new Colour(third_root.get(), &third));
    // a's reaction writes nodes watched by b (already pending) and by c (not pending): the
    // walk over the pending list must survive the growth, and c is told next time.
    a->then = [&] {
        // b is pending from its own store of 1 but has not run yet, so its single delivery reads
        // 5.
        other->setDoubleValue("r", 5);
        for (int i = 0; i < 100; ++i)
            third_root->setDoubleValue("g", i);
    };
    // The order of these two stores matters: a must be queued ahead of b for its reaction to run
    // before b reads its values.
    root->setDoubleValue("r", 1);
    other->setDoubleValue("r", 1);
    AtomicChangeListener::deliverPendingChanges();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(b->sum, 5);
    EXPECT_EQ(third, 0);
    // The hundred stores to g make one delivery with the last value: 0 + 99 + 0 = 99.
    AtomicChangeListener::deliverPendingChanges();
    EXPECT_EQ(third, 1);
    EXPECT_EQ(c->sum, 99);
}

TEST(PropertyHandle, ResolvesOnFirstSuccessfulLookup)
{
    auto root = makeRoot();
    // The handle below is given only a path, so its lookup starts from this default root.
    PropertyHandleBase::setDefaultRoot(root.get());
    PropertyHandleBase handle("instrumentation/foo/serviceable");
    // Passing false does not create the node. The failed lookup is not remembered, so the same
    // handle finds the node once it exists.
    EXPECT_EQ(handle.node(false), nullptr);
    EXPECT_FALSE(handle.isResolved());
    KSPropertyNode* n = root->getNode("instrumentation/foo/serviceable", true);
    EXPECT_EQ(handle.node(false), n);
    EXPECT_TRUE(handle.isResolved());
    // With no default root left, a fresh lookup could not succeed, so the node must come from the
    // handle itself.
    PropertyHandleBase::setDefaultRoot(nullptr);
    EXPECT_EQ(handle.node(false), n);  // no second lookup

    PropertyHandleBase created(root.get(), "made/here");
    KSPropertyNode* made = created.node(true);
    EXPECT_EQ(made, root->getNode("made/here"));
    // Needed beside the comparison above, which two null pointers would also satisfy.
    EXPECT_NE(made, nullptr);
}

TEST(PropertyHandle, GetOrThrowNamesTheLookup)
{
    auto root = makeRoot();
    KSPropertyNode* a = root->getNode("a", true);
    PropertyHandleBase handle(a, "b/c");
    try {
        handle.getOrThrow();
        FAIL() << "no exception";
    } catch (const ks_exception& e) {
        // The message joins the full path of the starting node, index included, to the relative
        // path as it was given.
        EXPECT_STREQ(e.getMessage(), "Unknown property:/a[0]/b/c");
    }
    // The same handle is used again after throwing, to show that a failure does not stick.
    a->getNode("b/c", true);
    EXPECT_EQ(handle.getOrThrow(), a->getNode("b/c"));
}
