// The control inputs: every control tied under /controls, clamped by its setter whoever
// writes it; auto-coordination, instance indexes, the ejection rule, reset and the frame.

#include "src/Aircraft/controls.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace {

// Holds the globals and, for tests that bind one, an AVControls whose properties are tied to nodes
// of that tree. Whatever ends the tree has to untie and release the controls first, which is the
// order kept in TearDown and fresh().
class ControlsTest : public ::testing::Test
{
protected:
    void SetUp() override { fresh(); }
    void TearDown() override
    {
        // The pointer is null in tests that never call bound(), and in one that releases the
        // controls itself.
        if (controls)
            controls->unbind();
        controls.reset();
        globals.reset();
        theGlobalState = nullptr;
    }
    // Starts over with an empty tree and no bound controls, so a loop can set values before
    // binding or run each case from the defaults. References returned earlier by bound() must not
    // be used afterwards.
    void fresh()
    {
        if (controls)
            controls->unbind();
        controls.reset();
        globals.reset();
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
    }
    // Makes and binds a new AVControls. It replaces the pointer without unbinding an earlier
    // object, so a test that binds a second time calls fresh() first.
    AVControls& bound()
    {
        controls = new AVControls;
        controls->bind();
        return *controls;
    }
    KSPropertyNode* node(const char* path) { return avGetNode(path); }

    std::unique_ptr<AVGlobals> globals;
    // Declared after the globals so that it is destroyed before them, as members go in reverse
    // order.
    KSSharedPtr<AVControls> controls;
};

// Counts the tied nodes below n, at any depth but without n itself. The archived count is added to
// and never reset, so the caller starts it at zero.
int countTied(const KSPropertyNode* n, int* archived)
{
    int count = 0;
    for (const KSPropertyNode_ptr& child : n->getChildrenList()) {
        if (child->isTied()) {
            ++count;
            if (child->getAttribute(KSPropertyNode::ARCHIVE))
                ++*archived;
        }
        count += countTied(child.get(), archived);
    }
    return count;
}

TEST_F(ControlsTest, EveryControlIsOneArchivedTiedNode)
{
    bound();
    int archived = 0;
    // The count from the tree and the size of the object's own list must both equal the constant,
    // so a control added without raising the constant fails here.
    EXPECT_EQ(countTied(node("/controls"), &archived), AVControls::TIED_PROPERTY_COUNT);
    EXPECT_EQ(archived, AVControls::TIED_PROPERTY_COUNT);
    EXPECT_EQ(int(controls->tiedProperties().size()), AVControls::TIED_PROPERTY_COUNT);
    EXPECT_EQ(controls->tiedProperties().front()->getPath(true), "/controls/flight/aileron");
    EXPECT_EQ(controls->tiedProperties().back()->getPath(true), "/controls/autoflight/lateral-mode");
    // Instances go one after the other: all of engine 0's properties before engine 1's.
    EXPECT_EQ(controls->tiedProperties()[15]->getPath(true), "/controls/engines/engine/throttle");
    // Engine 0 takes indexes 15 to 32, which is 18 properties, so engine 1 starts at 15 + 18 = 33.
    // A property added to each engine, or one placed before them, moves these numbers.
    EXPECT_EQ(controls->tiedProperties()[33]->getPath(true), "/controls/engines/engine[1]/throttle");
    // Engines are numbered 0 to 11, and binding makes no node beyond the last.
    EXPECT_FALSE(node("/controls/engines/engine[12]"));
}

TEST_F(ControlsTest, WritesThroughTheTreeAreClamped)
{
    bound();
    struct Case {
        const char* path;
        double written;
        double read;
    } cases[] = {
        {"/controls/flight/elevator", 1.5, 1},
        {"/controls/engines/engine[3]/throttle", -0.2, 0},
        {"/controls/engines/engine/magnetos", 7, 3},
        {"/controls/engines/engine[11]/feed_tank", -3, -1},
        {"/controls/armament/station[2]/stick-size", 0, 1},
        {"/controls/armament/station[2]/stick-size", 25, 20},
        {"/controls/gear/copilot-brake-left", 2, 1},
        {"/controls/gear/copilot-brake-right", -1, 0},
        {"/controls/gear/steering", -100, -80},
        {"/controls/autoflight/speed-select", 10, 60},
        {"/controls/autoflight/mach-select", 9, 4},
        {"/controls/autoflight/heading-select", 361, 360},
        {"/controls/fuel/tank[2]/to_engine", 77, 77},  // stored as written
        {"/controls/seat/eject[4]/status", -5, -5},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(node(c.path)) << c.path;
        // The write reports success even where the value was clamped; only reading it back shows
        // the change.
        EXPECT_TRUE(node(c.path)->setDoubleValue(c.written)) << c.path;
        EXPECT_EQ(node(c.path)->getDoubleValue(), c.read) << c.path << " = " << c.written;
    }
}

TEST_F(ControlsTest, ValuesThatAreNoNumberReadAsNeutral)
{
    AVControls& c = bound();
    const double inf = std::numeric_limits<double>::infinity();
    // A valid value goes in first, so that the 0 read afterwards can't be a default that was never
    // touched.
    node("/controls/flight/elevator")->setDoubleValue(0.5);
    node("/controls/flight/elevator")->setDoubleValue(std::nan(""));
    EXPECT_EQ(c.get_elevator(), 0);
    node("/controls/engines/engine/mixture")->setDoubleValue(inf);
    EXPECT_EQ(c.get_mixture(0), 1) << "the mixture's neutral is full rich";
    node("/controls/flight/flaps")->setStringValue("nan");
    EXPECT_EQ(node("/controls/flight/flaps")->getDoubleValue(), 0);
    node("/controls/engines/engine/throttle")->setStringValue("full");
    EXPECT_EQ(c.get_throttle(0), 0);
    // This goes straight to the setter, so the replacement of non-finite values doesn't depend on
    // the write coming through the tree.
    c.setAileron(-inf);
    EXPECT_EQ(c.get_aileron(), 0);
}

TEST_F(ControlsTest, DefaultsBeforeAnyWrite)
{
    AVControls& c = bound();
    // Clamping applies to writes and not to the default: writing 10 here gives 60, yet the
    // untouched property reads 0.
    EXPECT_EQ(avGetDouble("/controls/autoflight/speed-select"), 0) << "below its range until written";
    EXPECT_EQ(avGetDouble("/controls/autoflight/altitude-select"), 50000);
    EXPECT_EQ(avGetDouble("/controls/autoflight/bank-angle-select"), 30);
    EXPECT_EQ(avGetInt("/controls/engines/engine[5]/feed_tank"), -1);
    EXPECT_TRUE(avGetBool("/controls/engines/engine[5]/cutoff"));
    EXPECT_TRUE(avGetBool("/controls/gear/gear-down"));
    EXPECT_TRUE(avGetBool("/controls/electric/battery-switch"));
    EXPECT_EQ(avGetInt("/controls/armament/station-select"), 1);
    EXPECT_EQ(c.get_throttle(12), 0) << "an engine that does not exist reads its default";
}

TEST_F(ControlsTest, ValuesPresentBeforeBindAreTakenClamped)
{
    struct Case {
        double present;
        double flaps;
    } cases[] = {{0.3, 0.3}, {2, 1}, {-1, 0}};
    for (const Case& c : cases) {
        fresh();
        avSetDouble("/controls/flight/flaps", c.present);
        // The value is present as text before the bind, so it has to be converted to a number as
        // well as clamped: "9" becomes 3.
        avSetString("/controls/engines/engine[2]/magnetos", "9");
        bound();
        EXPECT_EQ(controls->get_flaps(), c.flaps) << c.present;
        EXPECT_EQ(controls->get_magnetos(2), 3);
    }
}

TEST_F(ControlsTest, AutoCoordinationMovesTheRudderWithTheAileron)
{
    struct Case {
        bool on;
        double factor;
        double rudder;
    } cases[] = {
        {true, 0.5, 0.4}, {true, 2, 1}, {false, 0.5, -0.3}, {true, 0, -0.3}, {true, -1, -0.3},
    };
    // The rudder becomes aileron times factor, then is clamped: 0.8 * 0.5 = 0.4, while 0.8 * 2 =
    // 1.6 ends at 1. With the switch off, or a factor of 0 or -1, the rudder is left alone.
    for (const Case& c : cases) {
        fresh();
        AVControls& ctl = bound();
        avSetBool("/controls/flight/auto-coordination", c.on);
        avSetDouble("/controls/flight/auto-coordination-factor", c.factor);
        // A rudder away from neutral lets the cases that must not move it be told from a rudder
        // set to 0.
        ctl.setRudder(-0.3);
        node("/controls/flight/aileron")->setDoubleValue(0.8);
        EXPECT_DOUBLE_EQ(avGetDouble("/controls/flight/rudder"), c.rudder) << c.on << " " << c.factor;
    }

    // The factor is made when missing and kept when present.
    fresh();
    bound();
    EXPECT_EQ(avGetDouble("/controls/flight/auto-coordination-factor"), 0.5);
    fresh();
    avSetDouble("/controls/flight/auto-coordination-factor", 0.2);
    bound();
    EXPECT_EQ(avGetDouble("/controls/flight/auto-coordination-factor"), 0.2);
}

TEST_F(ControlsTest, InstanceIndexesReachOneOrAll)
{
    AVControls& c = bound();
    // Index -1 addresses every engine.
    c.setThrottle(-1, 0.7);
    for (int e = 0; e < AVControls::MAX_ENGINES; ++e)
        EXPECT_EQ(avGetDouble("/controls/engines/engine[" + std::to_string(e) + "]/throttle"), 0.7) << e;
    // Indexes past the last engine, or negative ones other than -1, are ignored, so the loop below
    // still finds 0.7 everywhere.
    c.setThrottle(12, 0.1);
    c.setThrottle(-2, 0.1);
    for (int e = 0; e < AVControls::MAX_ENGINES; ++e)
        EXPECT_EQ(c.get_throttle(e), 0.7) << e;
    c.setMagnetos(-1, 9);
    for (int e = 0; e < AVControls::MAX_ENGINES; ++e)
        EXPECT_EQ(c.get_magnetos(e), 3) << e;
    // The move is relative and clamped after adding: 0.7 + 0.5 = 1.2 ends at 1.
    c.moveThrottle(-1, 0.5);
    EXPECT_EQ(c.get_throttle(11), 1);

    // Pumps have one flat index in the getter, tank by tank with two pumps each: tank 3, pump 1 is
    // 3 * 2 + 1 = 7.
    node("/controls/fuel/tank[3]/boost-pump[1]")->setBoolValue(true);
    for (int p = 0; p < AVControls::MAX_TANKS * AVControls::MAX_BOOSTPUMPS; ++p)
        EXPECT_EQ(c.get_boost_pump(p), p == 7) << p;
}

TEST_F(ControlsTest, ASeatFiresOnlyWhenReady)
{
    AVControls& c = bound();
    KSPropertyNode* initiate = node("/controls/seat/eject[2]/initiate");
    KSPropertyNode* status = node("/controls/seat/eject[2]/status");
    struct Step {
        int status;
        bool initiate;
    } steps[] = {{-1, false}, {0, true}, {1, false}, {2, true}};
    for (const Step& s : steps) {
        status->setIntValue(s.status);
        // Clearing first keeps a true from the step before out of this one: status 1 follows a
        // step that fired and must still read false.
        initiate->setBoolValue(false);
        initiate->setBoolValue(true);
        EXPECT_EQ(initiate->getBoolValue(), s.initiate) << s.status;
    }
    c.setEject(-1, true);  // a direct call for every seat ignores the status
    EXPECT_TRUE(c.get_eject(0));
    EXPECT_TRUE(avGetBool("/controls/seat/eject[9]/initiate"));
}

TEST_F(ControlsTest, ReinitResetsOnlyWhatIsMarkedAndTheFrameSuspends)
{
    AVControls& c = bound();
    // Two of these four are expected to reset and two to stay. The battery switch defaults to
    // true, so its staying false shows that reinit left it alone.
    avSetDouble("/controls/flight/flaps", 0.5);
    avSetBool("/controls/electric/battery-switch", false);
    avSetBool("/controls/lighting/landing-lights", true);
    avSetDouble("/controls/flight/elevator", 0.4);
    c.reinit();
    EXPECT_FALSE(avGetBool("/controls/lighting/landing-lights"));
    EXPECT_EQ(avGetDouble("/controls/flight/elevator"), 0);
    EXPECT_EQ(avGetDouble("/controls/flight/flaps"), 0.5);
    EXPECT_FALSE(avGetBool("/controls/electric/battery-switch"));

    // Run in a group: the first frame suspends it, the group skips it afterwards.
    KSSubsystemGroup group;
    group.set_subsystem("controls", controls, 0.0);
    EXPECT_FALSE(c.is_suspended());
    group.update(0.1);
    EXPECT_TRUE(c.is_suspended());
}

TEST_F(ControlsTest, UnbindKeepsTheValuesAndLeavesNoTies)
{
    bound();
    avSetDouble("/controls/flight/elevator", 0.25);
    // The capture starts before the unbind, so it covers both that and the release of the object
    // further down.
    keelson::testing::LogCapture log;
    controls->unbind();
    EXPECT_FALSE(node("/controls/flight/elevator")->isTied());
    EXPECT_EQ(avGetDouble("/controls/flight/elevator"), 0.25);
    EXPECT_TRUE(controls->tiedProperties().empty());
    // Leaves the pointer null, so TearDown does not unbind a second time.
    controls.reset();
    EXPECT_TRUE(log.take().empty());
}

TEST_F(ControlsTest, ASecondOwnerCannotTieTheSameNodes)
{
    bound();
    keelson::testing::LogCapture log;
    KSSharedPtr<AVControls> second(new AVControls);
    second->bind();
    EXPECT_TRUE(second->tiedProperties().empty());
    // Each refused tie logs one entry, so the count shows that the second object was turned away
    // at every node.
    EXPECT_EQ(log.take().size(), size_t(AVControls::TIED_PROPERTY_COUNT));
    // The write still reaches the first object, whose ties the failed bind left in place.
    avSetDouble("/controls/flight/elevator", 0.5);
    EXPECT_EQ(controls->get_elevator(), 0.5) << "the node keeps its first owner";
}

TEST_F(ControlsTest, TheSubsystemIsMadeByItsRegisteredName)
{
    KSSharedPtr<KSSubsystem> made = KSSubsystemMgr::create("controls");
    ASSERT_TRUE(made);
    EXPECT_TRUE(dynamic_cast<AVControls*>(made.get()));
    // Once registered with the globals, this object is the one avControls() hands out, in place of
    // a reader on the tree.
    globals->addSubsystem("controls", made.get(), KSSubsystemMgr::GENERAL, 0.0);
    EXPECT_EQ(&avControls(), made.get());
}

TEST_F(ControlsTest, WithoutTheSubsystemTheReaderUsesTheTree)
{
    // No subsystem is registered here, so avControls() supplies an object that reads and writes
    // the tree without tying nodes. Its setters apply the same clamping and the same neutral value
    // for NaN.
    AVControls& c = avControls();
    c.setThrottle(-1, 1.5);
    c.setMagnetos(0, 7);
    c.setRudder(std::nan(""));
    EXPECT_EQ(avGetDouble("/controls/engines/engine[11]/throttle"), 1);
    EXPECT_EQ(avGetInt("/controls/engines/engine/magnetos"), 3);
    EXPECT_EQ(c.get_rudder(), 0);
    // A plain tree write is seen at once by the getter, so the reader keeps no copy of its own.
    avSetDouble("/controls/flight/flaps", 0.75);
    EXPECT_EQ(c.get_flaps(), 0.75);
    EXPECT_FALSE(node("/controls/flight/flaps")->isTied());
    // A new tree gets a new reader.
    fresh();
    // Reading 0 instead of the 0.75 written before shows that the reader follows the new tree. The
    // reference taken at the top of the test belongs to the old one and is not used again.
    EXPECT_EQ(avControls().get_flaps(), 0);
}

} // namespace
