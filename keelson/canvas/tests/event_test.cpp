/*
 * Checks the canvas event classes and the helpers around them: the registry that maps event names
 * to ids, mouse, keyboard and custom events, the key table and the text form of scene graph paths.
 * Device events are built from osgGA adapters filled by hand, so no window or viewer takes part,
 * and the tests then read back what the constructors derived. Cloning is checked for mouse,
 * keyboard and custom events alike: the copy takes the type passed in and keeps its other data.
 * The name registry is state shared by the whole process, which is why a single test makes the
 * claims about newly assigned ids.
 */
#include "keelson/canvas/custom_event.hpp"
#include "keelson/canvas/keyboard_event.hpp"
#include "keelson/canvas/mouse_event.hpp"
#include "keelson/canvas/node_path.hpp"

#include <gtest/gtest.h>
#include <osg/Group>
#include <osgGA/GUIEventAdapter>

using namespace keelson::canvas;
using osgGA::GUIEventAdapter;

namespace {

// The result is meant to be dereferenced inside a constructor call: the temporary ref_ptr keeps
// the adapter alive until that full expression ends. The event must therefore have taken what it
// needs by then.
osg::ref_ptr<GUIEventAdapter> keyAdapter(GUIEventAdapter::EventType type, int key, int unmodified, int mask)
{
    osg::ref_ptr<GUIEventAdapter> ea = new GUIEventAdapter;
    ea->setEventType(type);
    ea->setKey(key);
    ea->setUnmodifiedKey(unmodified);
    ea->setModKeyMask(mask);
    ea->setTime(2.5);
    return ea;
}

} // namespace

// Kept in one test: the registry is process-wide, so the order of the custom names matters.
TEST(EventRegistry, BuiltInsThenCustomNamesWithNextFreeId)
{
    // The position in this list is the id minus one, so "mousedown" is 1 and "keypress" is 16.
    // Reordering the names breaks the comparison with the ids.
    const char* builtIns[] = {"mousedown", "mouseup", "click", "dblclick", "drag", "dragstart", "dragend", "wheel",
                              "mousemove", "mouseover", "mouseout", "mouseenter", "mouseleave", "keydown", "keyup",
                              "keypress"};
    for (int id = 1; id <= 16; ++id) {
        EXPECT_EQ(Event::strToType(builtIns[id - 1]), id);
        EXPECT_EQ(Event::typeToStr(id), builtIns[id - 1]);
        // For a built-in name this must find the existing id. If it added an entry, the first
        // custom name below would not get 17.
        EXPECT_EQ(Event::getOrCreateType(builtIns[id - 1]), id);
    }
    EXPECT_EQ(Event::typeToStr(0), "unknown");
    EXPECT_EQ(Event::typeToStr(99), "unknown");
    EXPECT_EQ(Event::typeToStr(-1), "unknown");

    // Looking up an unknown name gives 0 and must leave the registry as it was; the next line
    // proves it by asking for id 17, the one a registration would have used.
    EXPECT_EQ(Event::strToType("my-event"), 0);
    EXPECT_EQ(Event::typeToStr(17), "unknown") << "strToType registered a name";
    EXPECT_EQ(Event::getOrCreateType("my-event"), 17);
    // Asking a second time returns the same id instead of taking 18.
    EXPECT_EQ(Event::getOrCreateType("my-event"), 17);
    // Constructing an event from a name goes through the same registry: a known name reuses 17, a
    // new one gets 18.
    CustomEvent again("my-event");
    EXPECT_EQ(again.getType(), 17);
    CustomEvent other("other-event", true, {{"k", "v"}});
    EXPECT_EQ(other.getType(), 18);
    EXPECT_EQ(other.getTypeString(), "other-event");
}

TEST(MouseEvent, FreshEventHasNoTargetNoTimeNoFlags)
{
    // Type 0 is also what the registry returns for an unknown name, and -1 marks a time that was
    // never set.
    MouseEvent ev;
    EXPECT_EQ(ev.getType(), 0);
    EXPECT_EQ(ev.getTime(), -1.0);
    EXPECT_TRUE(ev.getTarget().expired());
    EXPECT_TRUE(ev.getCurrentTarget().expired());
    EXPECT_FALSE(ev.propagationStopped());
    EXPECT_FALSE(ev.defaultPrevented());
    ev.preventDefault();
    ev.stopPropagation();
    EXPECT_TRUE(ev.defaultPrevented());
    EXPECT_TRUE(ev.propagationStopped());
}

TEST(MouseEvent, ChangedButtonValueGivesButtonIndex)
{
    // The changed button arrives as a bit value and becomes a bit position: 4 is bit 2, so button
    // 2. Zero and negative values give 0, and 3, with two bits set, gives the higher one, 1.
    const struct {
        int changed;
        int button;
    } cases[] = {{1, 0}, {2, 1}, {4, 2}, {8, 3}, {0, 0}, {-4, 0}, {3, 1}};
    for (const auto& c : cases) {
        osg::ref_ptr<GUIEventAdapter> ea = new GUIEventAdapter;
        ea->setButton(c.changed);
        // The mask of held buttons is separate from the changed button and passes through
        // unconverted, so 5 stays 5 in each case.
        ea->setButtonMask(5);
        ea->setModKeyMask(GUIEventAdapter::MODKEY_LEFT_SHIFT);
        ea->setTime(7.0);
        MouseEvent ev(*ea);
        EXPECT_EQ(ev.getButton(), c.button) << c.changed;
        EXPECT_EQ(ev.getButtonMask(), 5);
        // The adapter was given no event type, and the mouse event starts with type 0. Code that
        // builds one sets its type afterwards, as the tests below do.
        EXPECT_EQ(ev.getType(), 0);
        EXPECT_EQ(ev.getTime(), 7.0);
        EXPECT_TRUE(ev.shiftKey());
    }
}

TEST(MouseEvent, AdapterConstantsAreTheInstalledOnes)
{
    // The canvas relies on these values of the osgGA header it was built with.
    EXPECT_EQ(GUIEventAdapter::PUSH, 1);
    EXPECT_EQ(GUIEventAdapter::RELEASE, 2);
    EXPECT_EQ(GUIEventAdapter::DOUBLECLICK, 4);
    EXPECT_EQ(GUIEventAdapter::DRAG, 8);
    EXPECT_EQ(GUIEventAdapter::MOVE, 16);
    EXPECT_EQ(GUIEventAdapter::KEYDOWN, 32);
    EXPECT_EQ(GUIEventAdapter::KEYUP, 64);
    EXPECT_EQ(GUIEventAdapter::SCROLL, 512);
    // Each of these masks joins the left and the right key: 0x03 is left shift 0x01 with right
    // shift 0x02. A test against the mask thus accepts either side.
    EXPECT_EQ(GUIEventAdapter::MODKEY_SHIFT, 0x03);
    EXPECT_EQ(GUIEventAdapter::MODKEY_CTRL, 0x0C);
    EXPECT_EQ(GUIEventAdapter::MODKEY_ALT, 0x30);
    EXPECT_EQ(GUIEventAdapter::MODKEY_META, 0xC0);
}

TEST(MouseEvent, EnterAndLeaveDoNotBubbleCloneKeepsFields)
{
    MouseEvent ev;
    // Runs through the built-in ids 1 to 16; bubbling depends on the type held at the moment of
    // the call, so one event can be reused.
    for (int t = 1; t <= 16; ++t) {
        ev.type = t;
        EXPECT_EQ(ev.canBubble(), t != Event::MOUSE_ENTER && t != Event::MOUSE_LEAVE) << t;
    }
    ev.type = Event::MOUSE_UP;
    ev.client_pos = {3, 4};
    ev.screen_pos = {5, 6};
    ev.buttons = 2;
    ev.time = 1.5;
    // The type passed to the clone replaces the copied one, while positions, buttons and time
    // carry over. The cast checks that the copy is still a mouse event behind the base pointer.
    EventPtr copy = ev.clone(Event::CLICK);
    auto* mouse = dynamic_cast<MouseEvent*>(copy.get());
    ASSERT_NE(mouse, nullptr);
    EXPECT_NE(mouse, &ev);
    EXPECT_EQ(mouse->getType(), Event::CLICK);
    EXPECT_EQ(mouse->getClientPos(), osg::Vec2f(3, 4));
    EXPECT_EQ(mouse->getScreenPos(), osg::Vec2f(5, 6));
    EXPECT_EQ(mouse->getButtonMask(), 2);
    EXPECT_EQ(mouse->getTime(), 1.5);
    EXPECT_EQ(ev.getType(), Event::MOUSE_UP);
}

TEST(DeviceEvent, ModifierTests)
{
    // One bit of a pair is enough: 0x02 is the right shift alone, 0x40 the left meta alone. 0x100
    // lies outside the four pairs and sets none of the flags, yet modifiers() still reports it.
    const struct {
        int mask;
        bool shift, ctrl, alt, meta;
    } cases[] = {{0x0C, false, true, false, false}, {0x100, false, false, false, false},
                 {0x02, true, false, false, false}, {0x20, false, false, true, false},
                 {0x40, false, false, false, true}, {0xFF, true, true, true, true}};
    for (const auto& c : cases) {
        KeyboardEvent ev(*keyAdapter(GUIEventAdapter::KEYDOWN, 'a', 'a', c.mask));
        EXPECT_EQ(ev.modifiers(), c.mask);
        EXPECT_EQ(ev.shiftKey(), c.shift) << c.mask;
        EXPECT_EQ(ev.ctrlKey(), c.ctrl) << c.mask;
        EXPECT_EQ(ev.altKey(), c.alt) << c.mask;
        EXPECT_EQ(ev.metaKey(), c.meta) << c.mask;
    }
}

TEST(KeyboardEvent, NamesLocationsAndPrintability)
{
    // The name follows the key and the location can come from the code: key 0x37 with code 0xFF95
    // is "7" on the keypad (3), while 0xFF95 as both is "Home". Function keys count up from
    // 0xFFBE, so F12 is 0xFFBE + 11 = 0xFFC9. Values that are no Unicode character, such as the
    // surrogate 0xD800 or 0x110000 past the end of the range, become "Unidentified". Control
    // characters keep their text but are not printable.
    const struct {
        uint32_t key, code;
        const char* name;
        int location;
        bool printable, modifier;
    } cases[] = {
        {0x41, 0x61, "A", 0, true, false},
        {0x61, 0x61, "a", 0, true, false},
        {0x20, 0x20, " ", 0, true, false},
        {0xFFE3, 0xFFE3, "Control", 1, false, true},
        {0xFFE4, 0xFFE4, "Control", 2, false, true},
        {0xFFE2, 0xFFE2, "Shift", 2, false, true},
        {0xFE03, 0xFE03, "AltGraph", 0, false, true},
        {0x37, 0xFF95, "7", 3, true, false},
        {0xFF95, 0xFF95, "Home", 3, false, false},
        {0xFF0D, 0xFF0D, "Enter", 0, false, false},
        {0xFFBE, 0xFFBE, "F1", 0, false, false},
        {0xFFC9, 0xFFC9, "F12", 0, false, false},
        {0xFFE0, 0xFFE0, "F35", 0, false, false},
        {0xFFB7, 0xFFB7, "7", 3, true, false},
        {0xFF80, 0xFF80, " ", 3, true, false},
        {0xD800, 0xD800, "Unidentified", 0, false, false},
        {0x110000, 0, "Unidentified", 0, false, false},
        {0x1B, 0x1B, "\x1b", 0, false, false},
        {0x7F, 0x7F, "\x7f", 0, false, false},
        {0x9F, 0x9F, "\xc2\x9f", 0, false, false},
        // Bytes from python3 -c "print(chr(0x20AC).encode().hex())" and likewise.
        {0x20AC, 0x20AC, "\xe2\x82\xac", 0, true, false},
        {0xE9, 0xE9, "\xc3\xa9", 0, true, false},
        {0xFFAE, 0xFFAE, "\xef\xbe\xae", 3, true, false},
        {0x1F600, 0x1F600, "\xf0\x9f\x98\x80", 0, true, false},
    };
    for (const auto& c : cases) {
        KeyboardEvent ev;
        // The code is set after the key, so the keypad row with two different values also shows
        // that the later call still counts for the location.
        ev.setKey(c.key);
        ev.setKeyCode(c.code);
        EXPECT_EQ(ev.key(), c.name) << std::hex << c.key;
        EXPECT_EQ(ev.location(), c.location) << std::hex << c.key;
        EXPECT_EQ(ev.isPrintable(), c.printable) << std::hex << c.key;
        EXPECT_EQ(ev.isModifier(), c.modifier) << std::hex << c.key;
    }
}

TEST(KeyboardEvent, FromAdapterSetKeyRecomputesCloneKeepsName)
{
    // With shift held the two values differ: charCode() is the modified key 0x41 and keyCode() the
    // unmodified 0x61. The name comes from the former, hence "A" and not "a".
    KeyboardEvent down(*keyAdapter(GUIEventAdapter::KEYDOWN, 0x41, 0x61, GUIEventAdapter::MODKEY_LEFT_SHIFT));
    EXPECT_EQ(down.getType(), Event::KEY_DOWN);
    EXPECT_EQ(down.charCode(), 0x41u);
    EXPECT_EQ(down.keyCode(), 0x61u);
    EXPECT_FALSE(down.repeat());
    EXPECT_EQ(down.getTime(), 2.5);
    EXPECT_EQ(down.key(), "A");
    EXPECT_TRUE(down.canBubble());

    KeyboardEvent up(*keyAdapter(GUIEventAdapter::KEYUP, 0xFFE9, 0xFFE9, 0));
    EXPECT_EQ(up.getType(), Event::KEY_UP);
    // An adapter event that is no key event leaves the type at 0 instead of guessing one.
    KeyboardEvent other(*keyAdapter(GUIEventAdapter::PUSH, 0x41, 0x41, 0));
    EXPECT_EQ(other.getType(), 0);

    EXPECT_EQ(up.key(), "Alt");
    EXPECT_EQ(up.location(), KeyboardEvent::DOM_KEY_LOCATION_LEFT);
    up.setRepeat(true);
    EventPtr press = up.clone(Event::KEY_PRESS);
    auto* copy = dynamic_cast<KeyboardEvent*>(press.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->getType(), Event::KEY_PRESS);
    EXPECT_EQ(copy->key(), "Alt");
    EXPECT_EQ(copy->location(), KeyboardEvent::DOM_KEY_LOCATION_LEFT);
    EXPECT_TRUE(copy->repeat());

    // Name and location were already read for the left Alt, so a result kept from those reads
    // would show up here as a stale side or name.
    up.setKey(0xFFEA);
    EXPECT_EQ(up.key(), "Alt");
    EXPECT_EQ(up.location(), KeyboardEvent::DOM_KEY_LOCATION_RIGHT);
    up.setKey(0x62);
    EXPECT_EQ(up.key(), "b");
    EXPECT_EQ(up.location(), KeyboardEvent::DOM_KEY_LOCATION_STANDARD);
}

TEST(KeyboardEvent, TableIsSortedAndUnique)
{
    // Strictly rising codes rule out wrong order and duplicates in one comparison. The expected
    // size has to be changed together with the table.
    const auto& table = keyTable();
    EXPECT_EQ(table.size(), 117u);
    for (size_t i = 1; i < table.size(); ++i)
        EXPECT_LT(table[i - 1].code, table[i].code);
}

TEST(CustomEvent, BubblesFlagDetailAndClone)
{
    // The flag given to the constructor decides, not the type: a mouse event of type CLICK
    // bubbles, this one does not.
    CustomEvent quiet(Event::CLICK, false, {{"a", "1"}});
    EXPECT_FALSE(quiet.canBubble());
    // Handing an event its own detail back must not lose the entries.
    quiet.setDetail(quiet.getDetail());
    EXPECT_EQ(quiet.getDetail().at("a"), "1");
    // A new detail replaces the old one instead of being merged: "a" is gone and the size is 1.
    quiet.setDetail({{"b", "2"}});
    EXPECT_EQ(quiet.getDetail().size(), 1u);
    CustomEvent loud(Event::CLICK, true);
    EXPECT_TRUE(loud.canBubble());
    // The bubbles flag belongs to the copied data and survives the change to a type that bubbles
    // as a mouse event.
    EventPtr copy = quiet.clone(Event::MOUSE_DOWN);
    auto* custom = dynamic_cast<CustomEvent*>(copy.get());
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->getType(), Event::MOUSE_DOWN);
    EXPECT_FALSE(custom->canBubble());
    EXPECT_EQ(custom->getDetail().at("b"), "2");
}

TEST(NodePath, RootsAndPathsAsText)
{
    EXPECT_EQ(getNodePathString(nullptr), "(nullptr)");
    osg::ref_ptr<osg::Group> a = new osg::Group, b = new osg::Group, d = new osg::Group;
    osg::ref_ptr<osg::Node> c = new osg::Node;
    a->setName("a");
    b->setName("b");
    c->setName("c");
    EXPECT_EQ(getNodePathString(a.get()), "/'a'");
    a->addChild(b);
    b->addChild(c);
    EXPECT_EQ(getNodePathString(c.get()), "/'a'/'b'/'c'");
    // A second parent gives the node two paths from a root. Both are written, separated by a colon
    // and in the order the parents were added; the unnamed group d appears as ''.
    d->addChild(c);
    EXPECT_EQ(getNodePathString(c.get()), "/'a'/'b'/'c':/''/'c'");
}
