/*
 * Tests the strong and weak handles by counting destructions and references. The counted objects
 * hold a pointer to an integer of the test and raise it in their destructor, so a leak shows as a
 * count too low and a double delete as one too high. That integer is declared before the handles,
 * because it must still exist when the last of them goes. The later tests build objects with
 * several bases over one virtual weak base, and race handles on different threads.
 */
#include "keelson/threads/referenced.hpp"
#include "keelson/threads/weak_referenced.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Counted : KSReferenced
{
    explicit Counted(int* destroyed) : destroyed(destroyed) {}
    // Virtual because a handle to Counted deletes through a Counted pointer, also when the object
    // is a Derived.
    virtual ~Counted() { ++*destroyed; }
    int* destroyed;
};

struct Derived : Counted
{
    using Counted::Counted;
};

TEST(SharedPtr, LastHandleDestroysExactlyOnce)
{
    int destroyed = 0;
    {
        KSSharedPtr<Counted> a(new Counted(&destroyed));
        KSSharedPtr<Counted> b = a;
        EXPECT_EQ(a.getNumRefs(), 2u);
        // The assignment takes before it drops, so the count goes 2, 3, 2 and does not pass
        // through a lower value.
        a = a; // self-assignment keeps the object
        EXPECT_EQ(a.getNumRefs(), 2u);
        b.reset();
        EXPECT_EQ(destroyed, 0);
        // A move carries the pointer over without touching the count, which b.reset() has already
        // brought down to 1.
        KSSharedPtr<Counted> moved = std::move(a);
        EXPECT_FALSE(a);
        EXPECT_EQ(moved.getNumRefs(), 1u);
        KSSharedPtr<Counted> null;
        null.reset(); // dropping a null handle does nothing
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(SharedPtr, ConvertsToBaseAndCastsBack)
{
    int destroyed = 0;
    KSSharedPtr<Derived> derived(new Derived(&destroyed));
    KSSharedPtr<Counted> base = derived;
    EXPECT_EQ(base.getNumRefs(), 2u);
    // The cast makes a temporary handle that is gone at the end of the statement, so the two
    // clear() calls below drop the last references.
    EXPECT_EQ(dynamic_pointer_cast<Derived>(base), derived);
    derived.clear();
    base.clear();
    EXPECT_EQ(destroyed, 1);
}

TEST(SharedPtr, CopyOfObjectStartsUncounted)
{
    int destroyed = 0;
    KSSharedPtr<Counted> original(new Counted(&destroyed));
    // A second handle may be made from the plain pointer because the count lives in the object:
    // both handles share it.
    KSSharedPtr<Counted> again(original.get());
    // This copy is on the stack with a count of 0. No handle may be made to it, since the last
    // drop would delete it.
    Counted copy(*original);
    EXPECT_EQ(KSReferenced::ksRefCount(&copy), 0u);
    EXPECT_EQ(original.getNumRefs(), 2u);
}

TEST(SharedPtr, AnAdoptedReferenceIsCountedOnceAndDroppedWithTheHandle)
{
    int destroyed = 0;
    KSSharedPtr<Counted> first(new Counted(&destroyed));
    KSSharedPtr<Counted> second = first;
    // A reference given up by one handle and taken over by another: the count stays.
    KSSharedPtr<Counted> adopted = KSSharedPtr<Counted>::adopt(second.release());
    EXPECT_FALSE(second);
    EXPECT_EQ(adopted.getNumRefs(), 2u);
    first.reset();
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(adopted.getNumRefs(), 1u);
    adopted.reset();
    EXPECT_EQ(destroyed, 1);

    // A reference the caller took by hand, through the counted base.
    Counted* raw = new Counted(&destroyed);
    // A new object starts at 0, so this raises the count to 1. adopt() leaves it there, and the
    // handle's destructor brings it to 0 and deletes the object.
    KSReferenced::ksRefGet(raw);
    {
        KSSharedPtr<Counted> handle = KSSharedPtr<Counted>::adopt(raw);
        EXPECT_EQ(handle.getNumRefs(), 1u);
    }
    EXPECT_EQ(destroyed, 2);
    EXPECT_FALSE(KSSharedPtr<Counted>::adopt(nullptr)); // adopting nothing holds nothing
}

TEST(SharedPtr, ConcurrentDropsDestroyOnce)
{
    for (int round = 0; round < 200; ++round) {
        int destroyed = 0;
        auto* object = new Counted(&destroyed);
        // The temporary handle is gone after this statement, which leaves a count of 8, one for
        // each thread.
        std::vector<KSSharedPtr<Counted>> handles(8, KSSharedPtr<Counted>(object));
        std::vector<std::thread> threads;
        for (auto& h : handles)
            threads.emplace_back([&h] {
                for (int i = 0; i < 100; ++i) {
                    // Raises and lowers the shared count while the other threads do the same. The
                    // thread's own handle h keeps it above 0 throughout.
                    KSSharedPtr<Counted> extra = h;
                }
                // Whichever thread brings the count to 0 deletes the object; the result is read
                // only after all threads are joined.
                h.reset();
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(destroyed, 1);
    }
}

struct Watched : KSWeakReferenced
{
    explicit Watched(int* destroyed) : destroyed(destroyed) {}
    ~Watched() { ++*destroyed; }
    int* destroyed;
};

TEST(WeakPtr, LockAnswersNullOnceObjectIsGone)
{
    int destroyed = 0;
    KSWeakPtr<Watched> weak;
    {
        KSSharedPtr<Watched> strong(new Watched(&destroyed));
        weak = strong;
        // A successful lock is a strong reference of its own, hence the count of 2 below.
        KSSharedPtr<Watched> locked = weak.lock();
        EXPECT_EQ(locked, strong);
        EXPECT_EQ(strong.getNumRefs(), 2u);
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(weak.lock());
}

struct Listener : virtual KSVirtualWeakReferenced
{
};
struct Element : virtual KSVirtualWeakReferenced
{
};
// Virtual inheritance gives Both a single weak base, so handles to Listener, Element and Both
// share one count.
struct Both : Listener, Element
{
};
struct Other : virtual KSVirtualWeakReferenced
{
};

TEST(WeakPtr, VirtualBaseHasOneRecordAndDownCasts)
{
    KSSharedPtr<Both> both(new Both);
    KSSharedPtr<Listener> asListener = both;
    KSSharedPtr<Element> asElement = both;
    EXPECT_EQ(both.getNumRefs(), 3u);
    KSWeakPtr<Both> weak(both);
    EXPECT_EQ(weak.lock(), both);
    KSWeakPtr<Other> wrongType(static_cast<Other*>(nullptr));
    EXPECT_FALSE(wrongType.lock());
}

// Each base of an object reached through the virtual weak base sits at an offset of its own;
// a lock must hand back the very base the handle was made from, for as long as the object
// lives, through copies and assignments, and nothing once it is gone or the handle is reset.
struct Padded : virtual KSVirtualWeakReferenced
{
    // Gives this base some size, so that the bases placed after it do not start where Many starts.
    double pad[3] = {};
};
struct Many : Padded, Listener, Element
{
};

TEST(WeakPtr, LockGivesBackTheBaseItWasMadeFrom)
{
    Many* raw = new Many;
    KSSharedPtr<Many> strong(raw);
    KSWeakPtr<Many> asMany(strong);
    KSWeakPtr<Listener> asListener(static_cast<Listener*>(raw));
    KSWeakPtr<Element> asElement(strong);
    KSWeakPtr<Element> copied = asElement;
    KSWeakPtr<Element> assigned;
    assigned = static_cast<Element*>(raw);
    // Were the two addresses equal, a lock that returned the start of the object instead of the
    // Element base would go unnoticed.
    ASSERT_NE(static_cast<void*>(static_cast<Element*>(raw)), static_cast<void*>(raw));

    EXPECT_EQ(asMany.lock().get(), raw);
    EXPECT_EQ(asListener.lock().get(), static_cast<Listener*>(raw));
    for (const KSWeakPtr<Element>* weak : {&asElement, &copied, &assigned})
        EXPECT_EQ(weak->lock().get(), static_cast<Element*>(raw));
    // The locks above were temporaries and have dropped their references; the weak handles add
    // nothing to the strong count.
    EXPECT_EQ(strong.getNumRefs(), 1u);

    KSWeakPtr<Element> cleared = asElement;
    // Resets this copy only: asElement, which it was copied from, still locks below.
    cleared.reset();
    EXPECT_FALSE(cleared.lock());
    EXPECT_TRUE(cleared.expired());

    // A strong handle to one base keeps the whole object alive, so asMany still locks after strong
    // is reset.
    KSSharedPtr<Element> held = asElement.lock();
    strong.reset();
    EXPECT_EQ(asMany.lock().get(), raw);
    held.reset();
    EXPECT_FALSE(asMany.lock());
    EXPECT_FALSE(asListener.lock());
    EXPECT_FALSE(copied.lock());
}

TEST(WeakPtr, LockRacesWithLastDrop)
{
    for (int round = 0; round < 200; ++round) {
        int destroyed = 0;
        KSSharedPtr<Watched> strong(new Watched(&destroyed));
        KSWeakPtr<Watched> weak(strong);
        std::atomic<bool> go{false};
        std::thread locker([&] {
            // Spins until the main thread is about to drop its handle, so that the locks and the
            // last drop are likely to overlap.
            while (!go) {
            }
            for (int i = 0; i < 100; ++i) {
                if (KSSharedPtr<Watched> p = weak.lock()) {
                    // While p holds a reference the destructor cannot have run.
                    EXPECT_EQ(*p->destroyed, 0);
                }
            }
        });
        go = true;
        strong.reset();
        locker.join();
        // If a lock succeeded before the reset, the locker may be the one to delete the object, so
        // the count is read after the join.
        EXPECT_EQ(destroyed, 1);
        EXPECT_FALSE(weak.lock());
    }
}

} // namespace
