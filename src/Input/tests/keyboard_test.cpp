/*
 * Sends key events straight to the static keyboard handler and checks which bindings fire and what
 * is published under /devices/status/keyboard. start() puts a configuration into /input/keyboard
 * and then takes a keyboard through bind, init and postinit, the order the tests rely on.
 * Modifiers arrive in two ways: with an event, as an argument, and as the held state, through a
 * source function that reads heldModifiers. Later tests load the shipped bindings instead and
 * check that they move the controls and are listed in the README.
 */
#include "src/Input/keyboard_input.hpp"

#include "src/Input/input_modifiers.hpp"
#include "src/Input/tests/input_fixture.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/builtin_commands.hpp"

#include "keelson/props/props_io.hpp"
#include "keelson/props/props_listener.hpp"

#include <functional>
#include <memory>
#include <regex>

using namespace avinputtest;

namespace {

// Shared by the whole file because the source is a plain function without a context; SetUp sets it
// back to 0.
int heldModifiers = 0;
int heldSource() { return heldModifiers; }

// Bits that combine in the handler's modifier argument. kUp marks a release; the published
// modifier leaves it out and moves the rest down one bit, so kShift, 2, is published as 1.
constexpr int kUp = 1, kShift = 2, kCtrl = 4, kAlt = 8, kMeta = 16;

// Key numbers are character codes: 97 is a, 65 is A. Key 97 has lists of its own for release and
// shift, the others only a plain list, which makes the fallback visible. 1024 is the first code
// out of range.
const char* const kBindings =
    "<key n='97'>" "<binding><command>test-record</command><tag>a</tag></binding>"
    "  <mod-up><binding><command>test-record</command><tag>a-up</tag></binding></mod-up>"
    "  <mod-shift><binding><command>test-record</command><tag>a-shift</tag></binding></mod-shift></key>"
    "<key n='98'><binding><command>test-record</command><tag>b</tag></binding></key>"
    "<key n='65'><binding><command>test-record</command><tag>A</tag></binding></key>"
    "<key n='107'><binding><command>test-record</command><tag>k</tag></binding></key>"
    "<key n='114'><repeatable>true</repeatable><binding><command>test-record</command><tag>r</tag></binding></key>"
    "<key n='1024'><binding><command>test-record</command><tag>too-far</tag></binding></key>";

class KeyboardTest : public InputTest
{
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        heldModifiers = 0;
        avSetInputModifierSource(&heldSource);
    }
    void TearDown() override
    {
        // The keyboard goes before the modifier source it was set up with.
        keyboard.reset();
        avSetInputModifierSource(nullptr);
        InputTest::TearDown();
    }

    void start(const std::string& config)
    {
        // An empty text leaves /input/keyboard as it stands, either missing or filled by the test
        // beforehand.
        if (!config.empty()) {
            const std::string text = "<PropertyList>" + config + "</PropertyList>";
            readProperties(text.c_str(), int(text.size()), avGetNode("/input/keyboard", true));
        }
        keyboard = std::make_unique<AVKeyboardInput>();
        keyboard->bind();
        keyboard->init();
        keyboard->postinit();
    }

    std::unique_ptr<AVKeyboardInput> keyboard;
};

struct Event {
    int key, modifiers;
};

TEST_F(KeyboardTest, EventsFireTheListsOfTheirKeys)
{
    start(kBindings);
    // One keyboard serves all the cases, so a key pressed in a case is also released in it. A
    // combination without its own list falls back to the plain one by dropping ctrl, alt or shift;
    // shift is not dropped for a lower case letter, and meta is never dropped. So the release of
    // shift+a fires nothing: it has no list and may not fall back to a-up.
    const struct {
        const char* what;
        std::vector<Event> events;
        std::vector<std::string> expected;
    } cases[] = {
        {"press, system repeats, release", {{97, 0}, {97, 0}, {97, 0}, {97, kUp}}, {"a", "a-up"}},
        {"a repeatable key fires on every press", {{114, 0}, {114, 0}, {114, 0}, {114, kUp}}, {"r", "r", "r"}},
        {"a release never pressed", {{98, kUp}}, {}},
        {"ctrl+alt falls back to the plain list", {{107, kCtrl | kAlt}, {107, kCtrl | kAlt | kUp}}, {"k"}},
        {"ctrl alone falls back", {{107, kCtrl}, {107, kUp}}, {"k"}},
        {"shift+A falls back (upper case)", {{65, kShift}, {65, kShift | kUp}}, {"A"}},
        {"shift+a uses its own shift list", {{97, kShift}, {97, kShift | kUp}}, {"a-shift"}},
        {"shift+b does not fall back (lower case)", {{98, kShift}, {98, kShift | kUp}}, {}},
        {"meta never falls back", {{107, kMeta}, {107, kMeta | kUp}}, {}},
        {"out of range codes", {{1024, 0}, {-1, 0}, {5000, kUp}}, {}},
    };
    for (const auto& c : cases) {
        fired().clear();
        for (const Event& e : c.events)
            AVKeyboardInput::keyHandler(e.key, e.modifiers, 10, 10);
        EXPECT_EQ(firedTags(), c.expected) << c.what;
    }
}

TEST_F(KeyboardTest, OutOfRangeKeysAreLoggedAndLeaveTheLastEvent)
{
    // Installed before start(), since one of the two messages is about the binding in the
    // configuration and the other about the event.
    avtest::LogCapture log(KS_DEBUG);
    start(kBindings);
    // Fires nothing, but is in range and so is published. Its values must still be there after the
    // event with key 1024.
    AVKeyboardInput::keyHandler(98, kShift, 0, 0);
    AVKeyboardInput::keyHandler(1024, 0, 0, 0);
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "Key value 1024 out of range"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "Key binding 1024 out of range"));
    EXPECT_EQ(avGetInt("/devices/status/keyboard/event/key"), 98);
    EXPECT_EQ(avGetInt("/devices/status/keyboard/event/modifier"), 1);
    EXPECT_TRUE(avGetBool("/devices/status/keyboard/event/pressed"));
}

// A listener on the event node: what script key handlers do.
class Rewriter : public KSPropertyChangeListener
{
public:
    explicit Rewriter(std::function<void()> f) : _f(std::move(f)) {}
    // The node passed in is not used; the function holds the event node itself.
    void valueChanged(KSPropertyNode*) override
    {
        if (_inside)
            return;  // our own write comes back through the parent
        // Set before the call, because the write inside it notifies this listener again before _f
        // returns.
        _inside = true;
        _f();
        _inside = false;
    }

private:
    std::function<void()> _f;
    bool _inside = false;
};

TEST_F(KeyboardTest, ListenersMaySwallowOrRewriteTheEvent)
{
    start(kBindings);
    KSPropertyNode* event = avGetNode("/devices/status/keyboard/event");
    ASSERT_NE(event, nullptr);
    {
        // A key of -1 is out of range, so the handler drops the event after publishing it.
        Rewriter swallow([event] { event->setIntValue("key", -1); });
        event->addChangeListener(&swallow);
        AVKeyboardInput::keyHandler(97, 0, 0, 0);
        // Taken off so that the release below arrives unchanged.
        event->removeChangeListener(&swallow);
    }
    // Had the press reached key 97, this release would fire a-up.
    AVKeyboardInput::keyHandler(97, kUp, 0, 0);
    EXPECT_TRUE(firedTags().empty()) << "a swallowed press leaves the key released";
    EXPECT_EQ(keyboard->key(97).lastState, 0);

    // The handler must read the key back after publishing it: list and state then belong to 98,
    // and 97 stays released.
    Rewriter to98([event] {
        if (event->getIntValue("key") == 97)
            event->setIntValue("key", 98);
    });
    event->addChangeListener(&to98);
    AVKeyboardInput::keyHandler(97, 0, 0, 0);
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"b"}));
    EXPECT_EQ(keyboard->key(98).lastState, 1);
    EXPECT_EQ(keyboard->key(97).lastState, 0);

    // A modifier rewritten out of the 64 combinations ends the event.
    fired().clear();
    Rewriter badModifier([event] { event->setIntValue("modifier", 64); });
    event->removeChangeListener(&to98);
    event->addChangeListener(&badModifier);
    // Key 107 has a plain list, so k would fire if the event went on.
    AVKeyboardInput::keyHandler(107, 0, 0, 0);
    EXPECT_TRUE(firedTags().empty());
    event->removeChangeListener(&badModifier);
}

TEST_F(KeyboardTest, ModifierStateIsPublished)
{
    start(kBindings);
    // No event is sent before the checks, so these properties must ask the source when they are
    // read. Shift and ctrl are 2 + 4 = 6, published without the release bit as 3.
    heldModifiers = kShift | kCtrl;
    EXPECT_EQ(avGetInt("/devices/status/keyboard"), 3);
    EXPECT_TRUE(avGetBool("/devices/status/keyboard/shift"));
    EXPECT_TRUE(avGetBool("/devices/status/keyboard/ctrl"));
    EXPECT_FALSE(avGetBool("/devices/status/keyboard/alt"));
    // The event node has its own modifier flags, taken from the argument of the handler.
    AVKeyboardInput::keyHandler(107, kShift | kCtrl, 0, 0);
    EXPECT_TRUE(avGetBool("/devices/status/keyboard/event/modifier/ctrl"));
    EXPECT_FALSE(avGetBool("/devices/status/keyboard/event/modifier/meta"));
    // Releases the tied properties, which would otherwise still lead to the keyboard after it is
    // gone.
    keyboard->unbind();
    EXPECT_FALSE(avGetNode("/devices/status/keyboard")->isTied());
}

TEST_F(KeyboardTest, WithoutConfigurationEventsArePublishedOnly)
{
    avtest::LogCapture log(KS_WARN);
    // Nothing has filled /input/keyboard, so postinit or an earlier step must warn, create the
    // node and still let events be published.
    start("");
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "No key bindings (/input/keyboard)!!"));
    EXPECT_NE(avGetNode("/input/keyboard"), nullptr);
    AVKeyboardInput::keyHandler(97, 0, 0, 0);
    EXPECT_EQ(avGetInt("/devices/status/keyboard/event/key"), 97);
}

TEST_F(KeyboardTest, OnlyTheFirstKeyboardIsTheProcessWideOne)
{
    start(kBindings);
    {
        // Made and destroyed while the first lives: neither its constructor nor its destructor may
        // change the process-wide pointer.
        AVKeyboardInput second;
        EXPECT_EQ(AVKeyboardInput::keyboard(), keyboard.get());
    }
    EXPECT_EQ(AVKeyboardInput::keyboard(), keyboard.get());
    // Destroying the first one clears the pointer, and the static handler must cope with that.
    keyboard.reset();
    EXPECT_EQ(AVKeyboardInput::keyboard(), nullptr);
    AVKeyboardInput::keyHandler(97, 0, 0, 0);  // ignored, not a crash
    EXPECT_TRUE(fired().empty());
}

// The shipped bindings: every key is in the README, and they move the controls.
class ShippedKeyboardTest : public KeyboardTest
{
protected:
    void SetUp() override
    {
        KeyboardTest::SetUp();
        avRegisterBasicCommands();
        // Read into the tree before start(""), which then leaves these bindings alone.
        readProperties(KSPath(VANESIM_SOURCE_DATA_DIR) / "Input/Keyboard/keyboard.xml",
                       avGetNode("/input/keyboard", true));
        start("");
    }
};

TEST_F(ShippedKeyboardTest, KeysDriveTheControls)
{
    // The cases build on each other, as the property tree is not reset between them: two presses
    // of 360 give 0.10, then one of 361 takes 0.05 off. The brake is checked while its key is down
    // and again after the release.
    const struct {
        std::vector<Event> events;
        const char* property;
        double expected;
    } cases[] = {
        {{{360, 0}, {360, 0}, {360, kUp}}, "/controls/engines/engine[0]/throttle", 0.10},
        {{{361, 0}, {361, kUp}}, "/controls/engines/engine[0]/throttle", 0.05},
        {{{357, 0}, {357, kUp}}, "/controls/flight/elevator", -0.05},
        {{{358, 0}, {358, kUp}}, "/controls/flight/aileron", 0.05},
        {{{93, 0}, {93, kUp}}, "/controls/flight/flaps", 0.5},
        {{{98, 0}}, "/controls/gear/brake-left", 1.0},
        {{{98, kUp}}, "/controls/gear/brake-left", 0.0},
        {{{363, 0}, {363, kUp}}, "/controls/flight/elevator-trim", 0.01},
        {{{77, kShift}, {77, kShift | kUp}}, "/controls/engines/engine[0]/mixture", 0.05},
        {{{73, kShift}, {73, kShift | kUp}}, "/controls/lighting/instruments-norm", 0.1},
    };
    for (const auto& c : cases) {
        for (const Event& e : c.events)
            AVKeyboardInput::keyHandler(e.key, e.modifiers, 0, 0);
        EXPECT_NEAR(avGetDouble(c.property), c.expected, 1e-9) << c.property;
    }
    AVKeyboardInput::keyHandler(97, kCtrl, 0, 0);
    EXPECT_EQ(avGetString("/autopilot/locks/altitude"), "altitude-hold");
    AVKeyboardInput::keyHandler(71, kShift, 0, 0);
    EXPECT_TRUE(avGetBool("/controls/gear/gear-down"));
    // h turns the head-up display on and off; with ctrl it is the heading hold.
    const bool hud = avGetBool("/sim/hud/visibility[1]");
    AVKeyboardInput::keyHandler(104, 0, 0, 0);
    // Without this release the press with ctrl below would count as a repeat of a held key and
    // fire nothing.
    AVKeyboardInput::keyHandler(104, kUp, 0, 0);
    EXPECT_NE(avGetBool("/sim/hud/visibility[1]"), hud);
    AVKeyboardInput::keyHandler(104, kCtrl, 0, 0);
    EXPECT_EQ(avGetString("/autopilot/locks/heading"), "dg-heading-hold");
    // Still the opposite of the first value, so ctrl+h did not fall back to the plain list and
    // toggle the display again.
    EXPECT_NE(avGetBool("/sim/hud/visibility[1]"), hud);
}

TEST_F(ShippedKeyboardTest, EveryKeyIsListedInTheReadme)
{
    const std::string readme = avtest::readFile(KSPath(VANESIM_SOURCE_DATA_DIR) / "Input/Keyboard/README.md");
    // Stops here when the file cannot be read, instead of reporting a missing row for each key.
    ASSERT_FALSE(readme.empty());
    int keys = 0;
    for (const KSPropertyNode_ptr& key : avGetNode("/input/keyboard")->getChildren("key")) {
        ++keys;
        // The row must match to the space: the key's name, then its code, with single spaces
        // around the bars.
        const std::string row = "| " + std::string(key->getStringValue("name")) + " | " +
                                std::to_string(key->getIndex()) + " |";
        EXPECT_NE(readme.find(row), std::string::npos) << row;
    }
    // Guards against bindings that failed to load, with which the loop would check nothing and
    // pass.
    EXPECT_GT(keys, 20);
}

} // namespace
