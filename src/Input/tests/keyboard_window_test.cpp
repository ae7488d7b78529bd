// The keyboard in a real window on a private X server, set up as the program sets itself up:
// the global defaults read from the data folder (they include the shipped key bindings), the
// input group made from the subsystem registry, and keys typed with xdotool. Page Up and
// Page Down move the throttle by the steps their bindings name, and stop at its limits.
#include "src/Input/keyboard_input.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/builtin_commands.hpp"
#include "src/Viewer/av_os.hpp"
#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/props/props_listener.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <algorithm>
#include <utility>
#include <vector>

extern "C" void av_link_input_registrations();

namespace {

const char* const kThrottle = "/controls/engines/engine[0]/throttle";

// The key events as the keyboard publishes them: code and whether pressed.
class KeyEvents : public KSPropertyChangeListener
{
public:
    void valueChanged(KSPropertyNode* node) override
    {
        if (node == event)
            seen.emplace_back(node->getIntValue("key"), node->getBoolValue("pressed"));
    }
    const KSPropertyNode* event = nullptr;
    std::vector<std::pair<int, bool>> seen;
};

class KeyboardWindowTest : public avtest::DisplayTest
{
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        startDisplay("1024x768x24");
        avRegisterBasicCommands();
        ASSERT_TRUE(avReadPropertyFile("defaults.xml", props(), true));
        props()->setIntValue("/sim/startup/xsize", 800);
        props()->setIntValue("/sim/startup/ysize", 600);
        avOSOpenWindow(0, nullptr);
        avOSCreateViewer(true);
        avOSInit();
        av_link_input_registrations();
        input = KSSubsystemMgr::create("input");
        ASSERT_TRUE(input);
        input->init();
        input->bind();
        input->postinit();
        avOSFrame(nullptr);
        std::string id;
        avtest::runTool({"xdotool", "search", "--sync", "--name", "^Aerovane$"}, &id);
        id = id.substr(0, id.find('\n'));
        ASSERT_FALSE(id.empty());
        ASSERT_EQ(avtest::runTool({"xdotool", "windowfocus", "--sync", id}), 0);
        eventNode = avGetNode("/devices/status/keyboard/event", true);
        events.event = eventNode.get();
        eventNode->addChangeListener(&events);
    }
    void TearDown() override
    {
        if (eventNode)
            eventNode->removeChangeListener(&events);
        if (input) {
            input->unbind();
            input->shutdown();
        }
        input.reset();
        avOSCloseWindow();
        DisplayTest::TearDown();
    }

    /// Types the key and runs frames until the server's press and release of it were
    /// handled (within a few frames); the throttle then.
    double type(const std::string& keysym, int code)
    {
        events.seen.clear();
        EXPECT_EQ(avtest::runTool({"xdotool", "key", keysym}), 0);
        const std::vector<std::pair<int, bool>> expected = {{code, true}, {code, false}};
        for (int frame = 0; frame < 5000 && events.seen.size() < expected.size(); ++frame)
            avOSFrame(nullptr);
        EXPECT_EQ(events.seen, expected) << keysym;
        return avGetDouble(kThrottle);
    }

    /// The step of the key's first binding in the bindings the defaults gave.
    double step(int code)
    {
        const KSPropertyNode* key = avGetNode("/input/keyboard")->getChild("key", code);
        return key ? key->getDoubleValue("binding/step") : 0;
    }

    KSSharedPtr<KSSubsystem> input;
    KSPropertyNode_ptr eventNode;
    KeyEvents events;
};

TEST_F(KeyboardWindowTest, PageUpAndDownMoveTheThrottleByTheirBindingsSteps)
{
    ASSERT_NE(AVKeyboardInput::keyboard(), nullptr) << "the input group made no keyboard";
    const int up = 360, down = 361;
    ASSERT_GT(step(up), 0);
    ASSERT_LT(step(down), 0);

    double throttle = avGetDouble(kThrottle);
    const struct {
        const char* keysym;
        int code;
    } keys[] = {{"Page_Up", up}, {"Page_Up", up}, {"Page_Down", down}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.keysym);
        const double expected = std::clamp(throttle + step(k.code), 0.0, 1.0);
        throttle = type(k.keysym, k.code);
        EXPECT_NEAR(throttle, expected, 1e-9);
    }
    // Down to idle and one more: the throttle stays at its lower limit.
    for (int press = 0; press < 40 && throttle > 1e-9; ++press)
        throttle = type("Page_Down", down);
    EXPECT_NEAR(throttle, 0.0, 1e-9);
    EXPECT_NEAR(type("Page_Down", down), 0.0, 1e-9);
}

} // namespace
