// The state machine read from XML: binding order, published properties, switching by
// property, and the reader's errors.

#include "keelson/debug/exception.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/tests/log_capture.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/state_machine.hpp"
#include "keelson/structure/tests/test_tree.hpp"

#include <gtest/gtest.h>

using keelson::StateMachine;
using keelson::test::tree;

namespace {

// Firing log shared by the command function and the tests. The command is a plain function without
// access to the fixture, so the log lives at namespace scope and the fixture empties it before
// each test.
std::vector<std::string> recorded;

// Appends the tag found in the command's argument, which turns the order in which bindings fire
// into a list of strings that a test can compare as a whole.
bool record(const KSPropertyNode* arg, KSPropertyNode*)
{
    recorded.push_back(arg->getStringValue("tag"));
    return true;
}

// Gives each test fresh trees: the machine reads its states from the description and works on the
// root. The command manager is a singleton that outlives the fixture, so the destructor takes the
// command out again before the next test adds it.
class StateMachines : public ::testing::Test
{
protected:
    StateMachines()
    {
        recorded.clear();
        // The command has to exist before a test creates a machine, because creation already fires
        // the first state's bindings.
        KSCommandMgr::instance()->addCommand("sm-record", record);
        readProperties(KSPath::fromUtf8(std::string(KS_TEST_DIR) + "/data/state_machine.xml"), description.get());
    }
    ~StateMachines() override { KSCommandMgr::instance()->removeCommand("sm-record"); }

    // Hands over the log and leaves it empty, so each expectation covers only what fired since the
    // previous call.
    std::vector<std::string> take() { return std::exchange(recorded, {}); }
    // Gives null until a machine has published its state here, which is why the first test asserts
    // on it before reading values.
    KSPropertyNode* published() { return root->getNode("systems/starter"); }

    KSSharedPtr<KSPropertyNode> root = new KSPropertyNode;
    KSSharedPtr<KSPropertyNode> description = new KSPropertyNode;
};

TEST_F(StateMachines, InitEntersTheFirstStateAndPublishesIt)
{
    KSSharedPtr<StateMachine> sm = StateMachine::create(description.get(), root.get());
    EXPECT_EQ(sm->state()->name(), "off");
    // Creation alone enters the first state, and entering includes one round of its update
    // bindings. No call to update() is needed for that.
    EXPECT_EQ(take(), (std::vector<std::string>{"enter off", "update off"}));
    ASSERT_TRUE(published());
    EXPECT_EQ(published()->getIntValue("current-index"), 0);
    EXPECT_STREQ(published()->getStringValue("current-name"), "off");
    EXPECT_EQ(published()->getIntValue("elapsed-time-msec"), 0);
}

TEST_F(StateMachines, TransitionFiresBindingsInOrder)
{
    KSSharedPtr<StateMachine> sm = StateMachine::create(description.get(), root.get());
    // Drops the entries left by creation so that the next comparison starts from an empty log.
    take();
    sm->update(0.1);
    EXPECT_EQ(take(), (std::vector<std::string>{"update off"})) << "no transition holds yet";

    root->setBoolValue("controls/starter", true);
    sm->update(0.1);
    // The second "update cranking" is not a duplicate entry: the first belongs to entering the
    // state, the second is the regular firing at the end of update().
    EXPECT_EQ(take(), (std::vector<std::string>{"exit off", "transition start", "enter cranking", "update cranking",
                                                "update cranking"}));
    EXPECT_EQ(sm->state()->name(), "cranking");
    EXPECT_EQ(published()->getIntValue("current-index"), 1);
    EXPECT_STREQ(published()->getStringValue("current-name"), "cranking");
    EXPECT_EQ(published()->getIntValue("elapsed-time-msec"), 0) << "reads 0 right after a change";

    // The default name of a transition names its target.
    root->setDoubleValue("engine/rpm", 600);
    sm->update(0.1);
    // Only the entry into running leaves a tag here; neither this transition nor the update of
    // running records one.
    EXPECT_EQ(take(), (std::vector<std::string>{"exit cranking", "enter running"}));
    EXPECT_EQ(sm->state()->name(), "running");

    // A transition without sources fires from any state but its own target.
    root->setBoolValue("controls/starter", false);
    root->setBoolValue("controls/cutoff", true);
    sm->update(0.1);
    EXPECT_EQ(sm->state()->name(), "off");
    EXPECT_EQ(take(), (std::vector<std::string>{"transition cutoff", "enter off", "update off", "update off"}));
    // The cutoff switch is still on, but off is its target. The starter switch was turned off
    // earlier, since otherwise the start transition could leave off again at this point.
    sm->update(0.1);
    EXPECT_EQ(take(), (std::vector<std::string>{"update off"})) << "excluded from its own target";
}

TEST_F(StateMachines, WritingThePublishedPropertiesSwitches)
{
    KSSharedPtr<StateMachine> sm = StateMachine::create(description.get(), root.get());
    take();
    // The switch happens inside the property write, without an update() in between, and the index
    // property is brought into line with the name.
    published()->setStringValue("current-name", "running");
    EXPECT_EQ(sm->state()->name(), "running");
    EXPECT_EQ(published()->getIntValue("current-index"), 2);
    // Exit and entry bindings fire as usual, but no transition is involved, so no condition is
    // asked and no transition binding runs.
    EXPECT_EQ(take(), (std::vector<std::string>{"exit off", "enter running"}));

    published()->setIntValue("current-index", 1);
    EXPECT_EQ(sm->state()->name(), "cranking");
    take();
    published()->setIntValue("current-index", 1);
    EXPECT_TRUE(take().empty()) << "the current state's own value does nothing";

    keelson::testing::LogCapture log;
    published()->setIntValue("current-index", 7);
    published()->setStringValue("current-name", "nowhere");
    EXPECT_EQ(sm->state()->name(), "cranking") << "bad writes leave the state";
    // A refused write is not rolled back: the property keeps the bad text while the machine stays
    // in cranking, so a reader cannot take this property alone as proof of the current state.
    EXPECT_STREQ(published()->getStringValue("current-name"), "nowhere");
    log.take();

    // Shutdown detaches the machine from its published properties; later writes change the tree
    // only.
    sm->shutdown();
    published()->setStringValue("current-name", "off");
    EXPECT_EQ(sm->state()->name(), "cranking") << "no longer listening";
}

TEST_F(StateMachines, BuiltInCode)
{
    KSSharedPtr<StateMachine> sm = new StateMachine;
    auto a = sm->createState("a");
    auto b = sm->createState("b");
    EXPECT_EQ(sm->state(), a) << "the first state added is current";
    // Names must be unique when states are created through this call, whereas the XML reader keeps
    // duplicates, as a later test shows.
    EXPECT_THROW(sm->createState("a"), ks_range_exception);
    // A transition built without a condition never fires (and is not dereferenced).
    auto t = sm->createTransition("to-b", b.get());
    // Lets the transition fire even while its target b is the current state.
    t->setExcludeTarget(false);
    sm->init();
    sm->update(0);
    EXPECT_EQ(sm->state(), a);
    t->setTriggerCondition(new KSConstantCondition(true));
    sm->update(0);
    EXPECT_EQ(sm->state(), b);
    sm->update(0);
    EXPECT_EQ(sm->state(), b) << "exclude-target off: re-entered";
    EXPECT_EQ(sm->indexOfState(b.get()), 1);
    // Two states exist, so 2 is the first index past the end.
    EXPECT_THROW(sm->stateByIndex(2), ks_range_exception);

    // A state that was never added to this machine is refused, even though it is a valid object.
    KSSharedPtr<StateMachine::State> stranger = new StateMachine::State("x");
    EXPECT_THROW(sm->selectState(stranger.get()), ks_exception);
    keelson::testing::LogCapture log;
    EXPECT_THROW(sm->selectStateByName("zzz"), ks_range_exception);
    log.take();

    KSSharedPtr<StateMachine> empty = new StateMachine;
    // Initialisation enters the first state, so a machine without states cannot be initialised.
    EXPECT_THROW(empty->init(), ks_range_exception);
    empty->update(0);  // before init: nothing happens
}

// From the first a, both transitions hold: one leads to b, and the other leads back to a because
// its exclude-target is off. The later one in document order wins, so the machine ends in state 0
// and not in b (state 1).
TEST_F(StateMachines, DuplicateNamesAreKeptAndTheLastHoldingTransitionWins)
{
    auto cfg = tree(R"(<PropertyList>
        <state><name>a</name></state> <state><name>b</name></state> <state><name>a</name></state>
        <transition><name>first</name><target>b</target><condition><true/></condition></transition>
        <transition><name>second</name><target>a</target><condition><true/></condition>
          <exclude-target type="bool">false</exclude-target></transition>
      </PropertyList>)");
    keelson::testing::LogCapture log;
    KSSharedPtr<StateMachine> sm = StateMachine::create(cfg.get(), root.get());
    EXPECT_EQ(sm->numStates(), 3u);
    // A lookup by name gives the first of the two states called a. The third state can be reached
    // by its index.
    EXPECT_EQ(sm->findStateByName("a"), sm->stateByIndex(0));
    sm->update(0);
    EXPECT_EQ(sm->state(), sm->stateByIndex(0)) << "both hold: the later one fires";
    bool warned = false;
    // The warning names the winner first and the transition it displaced second.
    for (const auto& m : log.take())
        warned = warned || m.text == "ambiguous transitions! second or first";
    EXPECT_TRUE(warned);
}

TEST_F(StateMachines, MalformedDescriptionsThrow)
{
    // Each fragment breaks one rule, and the full message is compared. Fragments without a branch
    // element give messages that end right after "state branch ", and a transition without a name
    // appears as transition-to-b, after its target.
    struct Case
    {
        const char* xml;
        const char* message;
    };
    const Case cases[] = {
        {"<state><name>a</name></state>", "Fewer than two state elements found."},
        {"<state/><state><name>b</name></state>", "No name element in state"},
        {"<state><name>a</name></state><state><name>b</name></state><transition><condition/></transition>",
         "No target element in transition"},
        {"<state><name>a</name></state><state><name>b</name></state>"
         "<transition><name>t</name><target>c</target><condition/></transition>",
         "Unknown target state c in transition t in state branch "},
        {"<state><name>a</name></state><state><name>b</name></state><transition><target>b</target></transition>",
         "No condition element in transition"},
        {"<state><name>a</name></state><state><name>b</name></state>"
         "<transition><target>b</target><source>q</source><condition/></transition>",
         "Unknown source state q in transition transition-to-b in state branch "},
        // A malformed property path (the branch, a condition's) is refused like the rest, not
        // with the tree's own error.
        {"<branch>../systems</branch><state><name>a</name></state><state><name>b</name></state>",
         "State machine in branch '../systems' names a malformed property path: attempt to move past root with '..'"},
        {"<branch>s</branch><state><name>a</name></state><state><name>b</name></state>"
         "<transition><target>b</target><condition><property>/../x</property></condition></transition>",
         "State machine in branch 's' names a malformed property path: attempt to move past root with '..'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        auto cfg = tree(std::string("<PropertyList>") + c.xml + "</PropertyList>");
        keelson::testing::LogCapture log;
        try {
            StateMachine::create(cfg.get(), root.get());
            // Reached only if creation did not throw. The failure is noted without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const ks_exception& e) {
            EXPECT_STREQ(e.getMessage(), c.message);
        }
        log.take();
    }
}

} // namespace
