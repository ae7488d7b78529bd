// The pause pop-up and the start-up without any window: what is asked of the message
// commands, and that nothing is reported when no one registered them.

#include "src/GUI/gui_init.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/scene_services.hpp"
#include "src/Main/startup_services.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/props/props.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <gtest/gtest.h>

namespace {

// Checks what syncPauseMessage() asks for by putting recording commands in place of the real
// message commands. Each execution appends a Call to the fixture's vector, which the test compares
// with what the freeze and pop-up properties should lead to. The second test leaves the commands
// unregistered, to see that the missing ones go unreported and that the start-up counts as
// finished without a window.
struct Call {
    std::string command, id, label;
    bool hasLabel = false;
};

// Serves for either message command, as the name given to it is stored in each Call. The vector is
// held by reference and so must outlive the command.
class RecordingCommand : public KSCommandMgr::Command
{
public:
    RecordingCommand(std::string name, std::vector<Call>& calls) : _name(std::move(name)), _calls(calls) {}
    bool operator()(const KSPropertyNode* arg, KSPropertyNode*) override
    {
        // A missing label and an empty one would look alike as strings, so the presence of the
        // node is recorded as well.
        _calls.push_back({_name, arg->getStringValue("id"), arg->getStringValue("label"), arg->getChild("label") != nullptr});
        return true;
    }

private:
    std::string _name;
    std::vector<Call>& _calls;
};

class GuiPauseTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        // The start-up keeps its progress outside the fixture, so it is set back before each test.
        guiResetStartup();
    }
    // Called by the tests that want it rather than by SetUp(), because one test depends on the
    // commands being absent.
    void registerMessages()
    {
        for (const char* name : {"show-message", "clear-message"})
            KSCommandMgr::instance()->addCommandObject(name, std::make_unique<RecordingCommand>(name, calls));
    }
    std::vector<Call> calls;
};

// The message is shown when the clock or the master freeze is set and the pop-up is wanted; all
// other combinations clear it.
TEST_F(GuiPauseTest, PauseStateChoosesTheMessage)
{
    registerMessages();
    struct Case {
        bool clock, master, popup;
        const char* command;
        const char* label;
    } cases[] = {
        {false, true, true, "show-message", "Simulation is paused"},
        {true, false, true, "show-message", "Simulation is paused"},
        {true, true, false, "clear-message", nullptr}, // no pop-up wanted, even while paused
        {false, false, true, "clear-message", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " clock=" + std::to_string(c.clock) + " master="
                     + std::to_string(c.master) + " popup=" + std::to_string(c.popup));
        avSetBool("/sim/freeze/clock", c.clock);
        avSetBool("/sim/freeze/master", c.master);
        avSetBool("/sim/view-name-popup", c.popup);
        // Emptied for each case, so that a size of 1 below means exactly one command per request,
        // never both.
        calls.clear();
        // As the pause command and the renderer ask it: through the scene services.
        avSceneServices().syncPauseMessage();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].command, c.command);
        // Showing and clearing use the same id, so the clear command addresses the message that
        // was shown before.
        EXPECT_EQ(calls[0].id, "sim-pause");
        EXPECT_EQ(calls[0].hasLabel, c.label != nullptr);
        if (c.label)
            EXPECT_EQ(calls[0].label, c.label);
    }
}

TEST_F(GuiPauseTest, UnregisteredMessagesAreNotReportedAndNoWindowMeansReady)
{
    avSetBool("/sim/freeze/master", true);
    avSetBool("/sim/view-name-popup", true);
    avtest::LogCapture log(KS_DEBUG);
    // Repeated as it would be frame after frame, with a pause in force and the pop-up wanted, so
    // that each pass has a message to show but no command to show it.
    for (int frame = 0; frame < 3; ++frame)
        syncPauseMessage();
    // The start-up's first step with no window system at all: nothing to set up.
    EXPECT_TRUE(avGuiFinishInit());
    EXPECT_TRUE(avGuiFinishInit());
    const std::vector<avtest::LoggedMessage> messages = log.take();
    EXPECT_FALSE(avtest::LogCapture::contains(messages, "command not found"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "No window: the GUI and OpenGL start-up is skipped"));
}

} // namespace
