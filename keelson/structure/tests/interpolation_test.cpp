/*
 * Drives a PropertyInterpolationMgr by hand, with update() as the clock, and reads the animated
 * nodes back after each step. The fixture owns a property tree, the manager and a counter that
 * gives each target value a node of its own. Moves are started either by type, target and easing
 * name, or from interpolators that a test builds with step() and links through setNext(). From
 * there the tests go on to leftover time, loops, a time step read from a property, and listeners
 * that call back into the manager during an update.
 */
#include "keelson/props/props_listener.hpp"
#include "keelson/structure/property_interpolation_mgr.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using kstest::LogRecorder;
using testing::ElementsAre;

namespace {

// The manager is declared after the tree, so it is destroyed first, while the nodes it animates
// still exist.
class InterpolationTest : public testing::Test
{
protected:
    KSPropertyNode* node(const char* path) { return root->getNode(path, true); }
    // Each call makes a new child with the next index. Targets are passed on by reference or
    // pointer, so with one shared node a list such as 10, 20, 30 would hold 30 three times.
    KSPropertyNode& target(double v)
    {
        KSPropertyNode* t = root->getChild("target", targets++, true);
        t->setDoubleValue(v);
        return *t;
    }
    // Only builds the interpolator; nothing moves until it is passed to mgr.interpolate(). That
    // leaves time to link several steps into a chain or loop first.
    PropertyInterpolatorRef step(double to, double seconds, const char* easing = "linear")
    {
        return mgr.makeInterpolator("numeric", target(to), seconds, easing);
    }

    KSSharedPtr<KSPropertyNode> root{new KSPropertyNode};
    PropertyInterpolationMgr mgr;
    int targets = 0;
};

TEST_F(InterpolationTest, MovesToTheTargetAndEnds)
{
    KSPropertyNode* p = node("p");
    p->setDoubleValue(0);
    ASSERT_TRUE(mgr.interpolate(p, "numeric", target(10), 2.0, "linear"));
    mgr.update(1.0);
    EXPECT_DOUBLE_EQ(p->getDoubleValue(), 5);
    mgr.update(1.0);
    EXPECT_DOUBLE_EQ(p->getDoubleValue(), 10);
    EXPECT_FALSE(mgr.isInterpolating(p)); // ended exactly at the target

    KSPropertyNode* i = node("i");
    // Writing an int first gives the node its type. The interpolation has to keep that type and
    // round, not turn the node into a double.
    i->setIntValue(0);
    mgr.interpolate(i, "numeric", target(5), 2.0, "linear");
    mgr.update(1.0);
    EXPECT_EQ(i->getType(), KSPropertyNode::INT);
    EXPECT_EQ(i->getIntValue(), 3); // 2.5 rounded

    KSPropertyNode* empty = node("empty");
    mgr.interpolate(empty, "numeric", target(7), 2.0, "linear");
    mgr.update(0.5);
    EXPECT_DOUBLE_EQ(empty->getDoubleValue(), 7); // starts at the target

    EXPECT_FALSE(mgr.interpolate(nullptr, "numeric", target(1), 1.0, "linear"));
}

TEST_F(InterpolationTest, EveryNamedCurveShapesTheMove)
{
    for (const auto& easing : keelson::easing::easingFunctions) {
        // The same node serves all curves, so it is set back to 0 before each one. Moving from 0
        // to 1 in one second makes the node's value equal to the curve's own result at that time.
        KSPropertyNode* p = root->getChild("curve", 0, true);
        p->setDoubleValue(0);
        mgr.interpolate(p, "numeric", target(1), 1.0, easing.name);
        mgr.update(0.5);
        EXPECT_NEAR(p->getDoubleValue(), easing.func(0.5), 1e-12) << easing.name;
        mgr.update(0.5);
        EXPECT_NEAR(p->getDoubleValue(), easing.func(1.0), 1e-12) << easing.name;
    }
    KSPropertyNode* b = node("bounce");
    b->setDoubleValue(0);
    mgr.interpolate(b, "numeric", target(1), 2.0, "easeOutBounce");
    mgr.update(1.0);
    // One of two seconds is t = 0.5, which falls in the second arc of the bounce: 7.5625 * (0.5 -
    // 1.5 / 2.75)^2 + 0.75 = 0.015625 + 0.75.
    EXPECT_DOUBLE_EQ(b->getDoubleValue(), 0.765625);
}

TEST_F(InterpolationTest, UnknownNamesStopARunningInterpolation)
{
    KSPropertyNode* p = node("p");
    p->setDoubleValue(0);
    // Slow enough to be still running when the bad names arrive. If it survived them, the update
    // by 1 s below would move p to 1.
    mgr.interpolate(p, "numeric", target(10), 10.0, "linear");
    LogRecorder log;
    // An unknown easing or type still returns true. The problem shows only in the log and in the
    // node no longer being animated.
    EXPECT_TRUE(mgr.interpolate(p, "numeric", target(10), 1.0, "bogus"));
    EXPECT_TRUE(mgr.interpolate(p, "color", target(10), 1.0, "linear"));
    mgr.update(1.0);
    EXPECT_EQ(p->getDoubleValue(), 0);
    EXPECT_FALSE(mgr.isInterpolating(p));
    EXPECT_THAT(log.matching("PropertyInterpolationMgr"),
                ElementsAre("PropertyInterpolationMgr: no such easing 'bogus'",
                            "PropertyInterpolationMgr: no factory found for type 'color'"));
}

TEST_F(InterpolationTest, SequencesContinueWithTheTimeLeftOver)
{
    KSPropertyNode* p = node("p");
    p->setDoubleValue(0);
    PropertyList targets{&target(10), &target(20), &target(30)};
    LogRecorder log;
    // Three targets but two durations: the mismatch is logged and only the first two pairs are
    // used, so 30 is never reached.
    mgr.interpolate(p, "numeric", targets, {2.0, 1.0}, "linear");
    EXPECT_THAT(log.matching("sizes"), ElementsAre("interpolate: sizes do not match"));
    mgr.update(2.5); // 2 s to 10, then half a second of the 1 s move to 20
    EXPECT_DOUBLE_EQ(p->getDoubleValue(), 15);
    mgr.update(0.5);
    EXPECT_DOUBLE_EQ(p->getDoubleValue(), 20);
    mgr.update(1.0);
    EXPECT_DOUBLE_EQ(p->getDoubleValue(), 20); // two steps only
    EXPECT_FALSE(mgr.isInterpolating(p));
}

TEST_F(InterpolationTest, LoopsSurviveLongFramesAndZeroLengthSegments)
{
    KSPropertyNode* p = node("p");
    p->setDoubleValue(0);
    PropertyInterpolatorRef up = step(10, 1.0), down = step(0, 1.0);
    // The two steps now refer to each other in a ring, 0 to 10 and back, with a period of 2 s.
    up->setNext(down.get());
    down->setNext(up.get());
    mgr.interpolate(p, up);
    mgr.update(1e9 + 0.5); // half a billion turns of the loop, skipped at once
    // 1e9 is a multiple of the 2 s period, so 0.5 s remains, halfway through the upward step. The
    // tolerance leaves room for rounding at such a large time.
    EXPECT_NEAR(p->getDoubleValue(), 5, 1e-3);
    EXPECT_TRUE(mgr.isInterpolating(p));

    // Only zero-length segments: each update moves on, none spins.
    KSPropertyNode* z = node("z");
    PropertyInterpolatorRef one = step(1, 0.0), two = step(2, 0.0);
    one->setNext(two.get());
    two->setNext(one.get());
    mgr.interpolate(z, one);
    mgr.update(0.1);
    const double first = z->getDoubleValue();
    // Which of the two segments an update stops at is left open; it only has to be one of their
    // targets.
    EXPECT_TRUE(first == 1 || first == 2);
    mgr.update(0.1);
    EXPECT_TRUE(mgr.isInterpolating(z));

    // A zero-length jump inside a loop of real moves.
    KSPropertyNode* j = node("j");
    j->setDoubleValue(0);
    PropertyInterpolatorRef jump = step(5, 0.0), glide = step(10, 1.0);
    jump->setNext(glide.get());
    glide->setNext(jump.get());
    mgr.interpolate(j, jump);
    // The jump takes no time, so the whole 0.5 s goes to the glide from 5 to 10, giving 7.5.
    mgr.update(0.5);
    EXPECT_DOUBLE_EQ(j->getDoubleValue(), 7.5);
    mgr.update(0.75); // to 10, jump to 5, then a quarter of the glide
    EXPECT_DOUBLE_EQ(j->getDoubleValue(), 6.25);

    // Replacing a loop releases it (the leak checker sees a loop that is not).
    mgr.interpolate(p, step(3, 1.0));
    // The local reference keeps this step alive, so its link can still be inspected. It must have
    // been cleared, otherwise the two steps would go on holding each other.
    EXPECT_EQ(up->next(), nullptr);
}

TEST_F(InterpolationTest, TimeStepPropertyOverridesTheFrameStep)
{
    KSPropertyNode* dt = node("sim/time/delta-realtime-sec");
    dt->setDoubleValue(0.5);
    // From here the step comes from the node and the argument of update() no longer counts: 0.5 s
    // of a 1 s move gives 0.5 despite update(0.0).
    mgr.useTimeStepProperty(dt);
    KSPropertyNode* p = node("p");
    p->setDoubleValue(0);
    mgr.interpolate(p, "numeric", target(1), 1.0, "linear");
    mgr.update(0.0); // a paused simulation
    EXPECT_DOUBLE_EQ(p->getDoubleValue(), 0.5);
}

TEST_F(InterpolationTest, ListenersMayRestartOrStopDuringTheUpdate)
{
    KSPropertyNode* a = node("a");
    KSPropertyNode* b = node("b");
    a->setDoubleValue(0);
    b->setDoubleValue(0);
    // Called from inside mgr.update() when a's value is written, so it changes the set of running
    // interpolations while the manager is walking through it. A local struct cannot reach the
    // fixture's members, hence its own pointers, which must be set before it is attached.
    struct Stopper : KSPropertyChangeListener
    {
        PropertyInterpolationMgr* mgr;
        KSPropertyNode* other;
        void valueChanged(KSPropertyNode* node) override
        {
            mgr->interpolate(other, PropertyInterpolatorRef()); // stops the other one
            mgr->interpolate(node, PropertyInterpolatorRef());  // and itself
        }
    } stopper;
    stopper.mgr = &mgr;
    stopper.other = b;
    mgr.interpolate(b, "numeric", target(4), 1.0, "linear");
    mgr.interpolate(a, "numeric", target(4), 1.0, "linear"); // in front: runs first
    a->addChangeListener(&stopper);
    mgr.update(0.5);
    a->removeChangeListener(&stopper);
    // The value 2 was written before the listener ran and stays. b was stopped before its turn in
    // the same update, so it never left 0.
    EXPECT_DOUBLE_EQ(a->getDoubleValue(), 2);
    EXPECT_DOUBLE_EQ(b->getDoubleValue(), 0);
    EXPECT_FALSE(mgr.isInterpolating(a));
    EXPECT_FALSE(mgr.isInterpolating(b));
}

} // namespace
