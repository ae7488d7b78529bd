// The property interpolator: runs on real time while the simulation is frozen, moves
// colours, and leaves the tree without a manager when it goes.

#include "test_support.hpp"

#include "src/Main/interpolator.hpp"

namespace {

using avtest::LogCapture;

// Drives the property interpolator frame by frame and checks the values it writes into the tree. A
// run is started with interpolate() on a node, which reaches the interpolator as the manager
// registered for all property nodes. Each update then moves the value by the real seconds found in
// a property, so that property must be set before the update.
class InterpolatorTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        interpolator = new AVInterpolator();
    }
    void TearDown() override
    {
        // Goes before the base class takes down the global state whose properties it works on.
        interpolator.reset();
        GlobalsTest::TearDown();
    }
    // One frame of a frozen simulation: no simulation time, `seconds` of real time.
    void frozenFrame(double seconds)
    {
        props()->setDoubleValue("/sim/time/delta-realtime-sec", seconds);
        interpolator->update(0.0);
    }
    KSSharedPtr<AVInterpolator> interpolator;
};

TEST_F(InterpolatorTest, ReachesTheTargetOverRealTimeWhileFrozen)
{
    // Creating the object is enough to register it. The cast gives both sides the same pointer
    // type.
    EXPECT_EQ(KSPropertyNode::getInterpolationMgr(), static_cast<KSPropertyInterpolationHook*>(interpolator.get()));
    props()->setBoolValue("/sim/freeze/master", true);
    KSPropertyNode* x = props()->getNode("/test/x", true);
    x->setDoubleValue(0);
    KSPropertyNode_ptr goal(new KSPropertyNode());
    goal->setDoubleValue(10);
    ASSERT_TRUE(x->interpolate("numeric", *goal, 2.0, "linear"));

    // 10 in 2 seconds is 5 per second, so each frame of 0.5 s adds 2.5. The fourth frame reaches
    // the target and the fifth must not overshoot.
    const double expected[] = {2.5, 5, 7.5, 10, 10};
    for (double e : expected) {
        frozenFrame(0.5);
        EXPECT_DOUBLE_EQ(x->getDoubleValue(), e);
    }
    EXPECT_FALSE(interpolator->isInterpolating(x));

    // The simulation step it is given does not matter.
    x->setDoubleValue(0);
    ASSERT_TRUE(x->interpolate("numeric", *goal, 1.0, "linear"));
    // If the 100 simulated seconds counted, this run of one second would end at 10.
    props()->setDoubleValue("/sim/time/delta-realtime-sec", 0.0);
    interpolator->update(100.0);
    EXPECT_DOUBLE_EQ(x->getDoubleValue(), 0);
}

TEST_F(InterpolatorTest, ColoursBlendAndUnknownTypesAreRefused)
{
    KSPropertyNode* colour = props()->getNode("/test/colour", true);
    colour->setStringValue("#000000");
    KSPropertyNode_ptr goal(new KSPropertyNode());
    goal->setStringValue("rgb(255, 255, 255)");
    ASSERT_TRUE(colour->interpolate("color", *goal, 1.0, "linear"));
    frozenFrame(0.5);
    // Half of 255 is 127.5, and the fraction is dropped. The result is in rgb() form although the
    // start was written as "#000000".
    EXPECT_STREQ(colour->getStringValue(), "rgb(127,127,127)");
    frozenFrame(0.5);
    EXPECT_STREQ(colour->getStringValue(), "rgb(255,255,255)");

    goal->setStringValue("rgba(0,0,255,0.5)");
    // A target with an alpha part gives a result in rgba() form.
    ASSERT_TRUE(colour->interpolate("color", *goal, 1.0, "linear"));
    frozenFrame(1.0);
    EXPECT_STREQ(colour->getStringValue(), "rgba(0,0,255,0.5)");

    LogCapture log(KS_WARN);
    colour->interpolate("sparkle", *goal, 1.0, "linear");
    EXPECT_FALSE(log.take().empty());
    EXPECT_FALSE(interpolator->isInterpolating(colour));
}

TEST_F(InterpolatorTest, DestroyedManagerLeavesTheTreesOwnFallback)
{
    // Drops the last reference; the second reset in TearDown then finds an empty pointer and does
    // nothing.
    interpolator.reset();
    EXPECT_EQ(KSPropertyNode::getInterpolationMgr(), nullptr);
    KSPropertyNode* x = props()->getNode("/test/x", true);
    KSPropertyNode_ptr goal(new KSPropertyNode());
    goal->setDoubleValue(4);
    LogCapture log(KS_WARN);
    // With no manager the node takes the target at once and ignores the 2 seconds.
    x->interpolate("numeric", *goal, 2.0, "linear");
    EXPECT_DOUBLE_EQ(x->getDoubleValue(), 4);
    EXPECT_TRUE(LogCapture::contains(log.take(), "No property interpolator available"));
}

} // namespace
