// The input group: which devices it holds for each combination of switches, and the
// messages of the devices it leaves out.
#include "src/Input/input.hpp"

#include "src/Input/tests/input_fixture.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

extern "C" void av_link_input_registrations();

namespace {

using avinputtest::InputTest;

// The order matters: member_names() is compared with this list as a whole, so the same four names
// in another order fail.
const std::vector<std::string> kAll = {"input-mouse", "input-keyboard", "input-joystick", "input-event-hid"};

class InputGroupTest : public InputTest
{};

TEST_F(InputGroupTest, SwitchesChooseTheMembersInTheirOrder)
{
    // A switch has three states here: listed in off it is true, listed in falseSet it is false,
    // and in neither it is missing from the tree.
    struct Case {
        std::vector<const char*> off;   // switches set true
        std::vector<const char*> falseSet; // switches set false (the rest missing)
        std::vector<std::string> members;
    };
    const Case cases[] = {
        {{}, {"no-mouse-input", "no-keyboard-input", "no-joystick-input", "no-hid-input"}, kAll},
        {{}, {}, kAll}, // missing switches count as false
        {{"no-mouse-input"}, {}, {"input-keyboard", "input-joystick", "input-event-hid"}},
        {{"no-keyboard-input", "no-hid-input"}, {"no-mouse-input"}, {"input-mouse", "input-joystick"}},
    };
    for (const Case& c : cases) {
        // Takes the switches of the previous case out of the tree. Without this the second case
        // would find the four false values of the first instead of missing switches.
        props()->removeChild("sim", 0);
        for (const char* name : c.off)
            avSetBool(std::string("/sim/input/") + name, true);
        for (const char* name : c.falseSet)
            avSetBool(std::string("/sim/input/") + name, false);
        // Made after the switches are set and not initialised here, so the expected members show
        // that construction alone settles the membership.
        KSSharedPtr<AVInput> group(new AVInput);
        EXPECT_EQ(group->member_names(), c.members);
    }
}

TEST_F(InputGroupTest, AllSwitchesOnGiveAnEmptyGroupAndFourMessages)
{
    for (const char* name : {"no-mouse-input", "no-keyboard-input", "no-joystick-input", "no-hid-input"})
        avSetBool(std::string("/sim/input/") + name, true);
    // Captures from before the group is made until after its update, so a message repeated by init
    // or update would raise the count above four.
    avtest::LogCapture log(KS_INFO);
    KSSharedPtr<AVInput> group(new AVInput);
    group->init();
    group->update(0.1);
    EXPECT_TRUE(group->member_names().empty());
    std::vector<avtest::LoggedMessage> messages;
    for (const avtest::LoggedMessage& m : log.take())
        if (m.debugClass == KS_INPUT && m.priority >= KS_WARN)
            messages.push_back(m);
    // Stops the test on a wrong count, as the lines below index up to messages[3].
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].text, "Mouse input disabled!");
    EXPECT_EQ(messages[0].priority, KS_ALERT);
    EXPECT_EQ(messages[1].text, "Keyboard input disabled!");
    EXPECT_EQ(messages[2].text, "Joystick input disabled!");
    EXPECT_EQ(messages[2].priority, KS_ALERT);
    EXPECT_EQ(messages[3].text, "HID-based event input disabled");
    EXPECT_EQ(messages[3].priority, KS_WARN);
}

TEST_F(InputGroupTest, TheMembersAreLogged)
{
    avSetBool("/sim/input/no-mouse-input", true);
    avtest::LogCapture log(KS_INFO);
    KSSharedPtr<AVInput> group(new AVInput);
    // The text runs straight from the colon to input-keyboard, so a list that still began with
    // input-mouse would not match.
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Input devices: input-keyboard input-joystick input-event-hid"));
}

TEST_F(InputGroupTest, ASwitchChangedLaterKeepsTheMember)
{
    KSSharedPtr<AVInput> group(new AVInput);
    // Set after the constructor has run: the group must not act on the switch any more.
    avSetBool("/sim/input/no-keyboard-input", true);
    EXPECT_NE(group->get_subsystem("input-keyboard"), nullptr);
    EXPECT_EQ(group->member_names(), kAll);
}

TEST_F(InputGroupTest, TheRegistryMakesTheGroupAndItsDevices)
{
    av_link_input_registrations();
    KSSharedPtr<KSSubsystem> group = KSSubsystemMgr::create("input");
    ASSERT_NE(dynamic_cast<AVInput*>(group.get()), nullptr);
    for (const std::string& name : kAll)
        EXPECT_NE(KSSubsystemMgr::create(name), nullptr) << name;
    // at(0) throws when a device has no dependency, which fails the test instead of reading past
    // the end.
    EXPECT_EQ(KSSubsystemMgr::dependsFor("input-keyboard").at(0).name, "ember");
    EXPECT_EQ(KSSubsystemMgr::dependsFor("input-joystick").at(0).name, "ember");
    EXPECT_TRUE(KSSubsystemMgr::dependsFor("input-mouse").empty());
}

} // namespace
