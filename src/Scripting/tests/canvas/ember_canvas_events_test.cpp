// Canvas events as scripts see them: custom events made and dispatched by scripts, and the
// device events the canvas delivers, read member by member inside a script listener.

#include "src/Scripting/tests/canvas/ember_canvas_fixture.hpp"

#include "keelson/canvas/canvas.hpp"
#include "keelson/canvas/keyboard_event.hpp"
#include "keelson/canvas/mouse_event.hpp"

#include <osgGA/GUIEventAdapter>

#include <gtest/gtest.h>

namespace {

namespace kc = keelson::canvas;

// Custom events are made and dispatched by the scripts themselves, while keyboard and mouse events
// are built in C++ and sent through the canvas's dispatchEvent(). For the latter, listenOnCanvas()
// must come first: it starts the system and adds a listener that puts the event into globals.e.
// deliver() then dispatches to canvas 0, and the test reads the kept event member by member from
// script. Values are joined into one text, so a single comparison covers many members and their
// formatting.
class EmberCanvasEventsTest : public avtest::EmberCanvasTest
{
protected:
    /// A canvas whose root group keeps the last event of `type` in globals.e.
    void listenOnCanvas(const std::string& type)
    {
        startWithCanvases();
        // `type` is pasted into the source between quotes, so it has to be a plain event name.
        eval("globals.c = canvas._newCanvasGhost(); globals.c.addEventListener(\"" + type +
             "\", func(e) globals.e = e); nil");
    }
    // gtest's ASSERT macros return from the enclosing function, so this one has to be void, and a
    // failure here ends deliver() but not the test calling it.
    void deliver(const kc::EventPtr& event) { ASSERT_TRUE(canvases->getCanvas(size_t(0))->dispatchEvent(event)); }
};

// Making an event is lenient about its options, while assigning to `detail` later is strict; the
// two tables show both sides.
TEST_F(EmberCanvasEventsTest, CustomEventsCarryTheirDetailAsText)
{
    startWithCanvases();
    // In the first row the nil and the vector both read as empty text, giving "1||y||ping". A type
    // of "", nil or a vector makes no event, while the number 7 becomes the text "7". Options or a
    // detail that are no hash are ignored, and the event is still made. The adjacent literals "01"
    // and "1" join to "011": not prevented, no target, no current target. preventDefault() ignores
    // its extra arguments.
    const struct {
        const char* expression;
        const char* value;
    } cases[] = {
        {"var e = canvas.CustomEvent.new(\"ping\", {detail: {a: 1, b: nil, c: \"y\", d: [1]}});"
         "var d = e.detail; d.a ~ \"|\" ~ d.b ~ \"|\" ~ d.c ~ \"|\" ~ d.d ~ \"|\" ~ e.type ~ \"|\" ~ ghosttype(d)",
         "1||y||ping|canvas.CustomEventDetail"},
        {"canvas.CustomEvent.new(\"\") == nil and canvas.CustomEvent.new(nil) == nil and canvas.CustomEvent.new([]) == nil", "1"},
        {"var e = canvas.CustomEvent.new(7); e.type", "7"},
        {"var e = canvas.CustomEvent.new(\"click\", \"options\"); e.type", "click"},
        {"var e = canvas.CustomEvent.new(\"ping\", {detail: \"x\"}); e.defaultPrevented ~ (e.target == nil)"
         " ~ (e.currentTarget == nil)", "01"  "1"},
        {"var e = canvas.CustomEvent.new(\"ping\"); e.preventDefault(1, 2); e.defaultPrevented", "1"},
        // Two views of one event's detail share its values.
        {"var e = canvas.CustomEvent.new(\"ping\"); e.detail.n = 3; e.detail.n", "3"},
        {"var e = canvas.CustomEvent.new(\"ping\", {detail: {a: 1}}); e.detail = {b: 2}; e.detail.b", "2"},
    };
    for (const auto& [expression, value] : cases)
        EXPECT_EQ(eval(expression), value) << expression;

    // `bubbles` is only an option of new() and no member, so writing it is "No such member" and
    // not "Write protected". Assigning a new detail replaces the whole set: after {b: 2} the old
    // `a` is gone.
    const struct {
        const char* call;
        const char* error;
    } errors[] = {
        {"canvas.CustomEvent.new()", "Missing required arg #0"},
        {"canvas.CustomEvent.new(\"ping\", {detail: {a: 1}}).detail.zz", "No such member: zz"},
        {"canvas.CustomEvent.new(\"ping\").type = \"x\"", "ghost: Write protected member: type"},
        {"canvas.CustomEvent.new(\"ping\").stopPropagation = 1", "ghost: Write protected member: stopPropagation"},
        {"canvas.CustomEvent.new(\"ping\").bubbles = 1", "ghost: No such member: bubbles"},
        {"canvas.CustomEvent.new(\"ping\").bubbles", "No such member: bubbles"},
        {"canvas.CustomEvent.new(\"ping\").detail = 5", "Fatal error in member access: Not a hash"},
        {"var e = canvas.CustomEvent.new(\"ping\", {detail: {a: 1}}); e.detail = {b: 2}; e.detail.a", "No such member: a"},
        {"canvas.CustomEvent.new(\"click\", \"options\").detail.a", "No such member: a"},
    };
    for (const auto& [call, error] : errors)
        EXPECT_EQ(errorOf(call), error) << call;
    // A refused detail leaves the old one and the interpreter usable.
    EXPECT_EQ(eval("var e = canvas.CustomEvent.new(\"ping\", {detail: {a: 1}}); call(func e.detail = 5, [], nil, nil, var err = []);"
                   "e.detail.a ~ (size(err) > 0)"),
              "11");
}

// Both listeners on the child and the one on the parent write to one log, which shows who heard
// the event, in which order, and with which target and current target.
TEST_F(EmberCanvasEventsTest, CustomEventsReachTheTargetAndBubbleOnlyWhenAsked)
{
    startWithCanvases();
    // `id` goes from an element to its name through the element's node. Detail values are text, so
    // stop: 1 is compared with "1". The append stands before that comparison because reading a
    // detail entry that was not given fails and ends the listener there.
    eval("var c = canvas._newCanvasGhost(); globals.parent = c._createGroup(\"parent\");"
         "globals.child = globals.parent._createChild(\"group\", \"child\"); globals.log = [];"
         "var id = func(e) props.wrapNode(e._node_ghost).getValue(\"id\");"
         "globals.child.addEventListener(\"ping\", func(e) append(globals.log, \"child1:\" ~ id(e.target)));"
         "globals.child.addEventListener(\"ping\", func(e) {"
         "  append(globals.log, \"child2:\" ~ id(e.currentTarget)); if (e.detail.stop == \"1\") e.stopPropagation(); });"
         "globals.parent.addEventListener(\"ping\", func(e) append(globals.log, \"parent:\" ~ id(e.currentTarget) ~ \"/\" ~ id(e.target)));"
         "nil");
    // Stopping in the child's second listener keeps the event from the parent only; both child
    // listeners have run by then. At the parent, currentTarget is the parent while target remains
    // the child.
    const struct {
        const char* options;
        const char* heard;
    } cases[] = {
        {"{}", "child1:child child2:child"},
        {"{bubbles: 1}", "child1:child child2:child parent:parent/child"},
        {"{bubbles: \"\"}", "child1:child child2:child parent:parent/child"},  // every string is true
        {"{bubbles: 1, detail: {stop: 1}}", "child1:child child2:child"},
    };
    for (const auto& [options, heard] : cases) {
        // The log is emptied for each row, since the listeners stay registered throughout. The
        // result starts with what dispatchEvent() returned, which is 1 even when propagation was
        // stopped.
        EXPECT_EQ(eval(std::string("globals.log = []; var sent = globals.child.dispatchEvent(canvas.CustomEvent.new(\"ping\", ") +
                       options + ")); var s = sent ~ \"\"; foreach (var h; globals.log) s ~= \" \" ~ h; s"),
                  std::string("1 ") + heard)
            << options;
    }
}

// While the outer event is with k's listener, that listener dispatches another event to p, and its
// own `e` must be unchanged afterwards.
TEST_F(EmberCanvasEventsTest, ListenersGetTheDispatchedEventItselfAlsoAroundANestedDispatch)
{
    startWithCanvases();
    // The five digits in order: k's check before the nested dispatch, p's check of `inner`, k's
    // check after it, then p's two checks once `outer` has bubbled up.
    EXPECT_EQ(eval("var c = canvas._newCanvasGhost(); var p = c._createGroup(); var k = p._createChild(\"group\");"
                   "var outer = canvas.CustomEvent.new(\"outer\", {bubbles: 1}); var inner = canvas.CustomEvent.new(\"inner\");"
                   "var log = \"\";"
                   "k.addEventListener(\"outer\", func(e) { log ~= (e == outer); p.dispatchEvent(inner); log ~= (e == outer); });"
                   "p.addEventListener(\"inner\", func(e) log ~= (e == inner));"
                   "p.addEventListener(\"outer\", func(e) log ~= (e == outer) ~ (e.currentTarget != nil));"
                   "k.dispatchEvent(outer); log"),
              "11111");
}

// Each row becomes an OSG key event, is delivered as a canvas event and is read back as one line
// of text.
TEST_F(EmberCanvasEventsTest, KeyboardEventsReadAsTheCanvasDeliveredThem)
{
    listenOnCanvas("keydown");
    // 0x20AC is the euro sign, so `key` is its UTF-8 bytes and the codes are 8364. 0xD800 is half
    // a surrogate pair and no character, hence "Unidentified". The '5' has location 3 because of
    // its key code 0xFF9F, although `key` and charCode come from the character. A key code of -1
    // reads as unsigned, 4294967295. By the results, mask 0x03 sets shift, 0x0C ctrl, 0x30 alt and
    // 0x80 meta, while 0x100 sets none of the four.
    const struct {
        int key;
        int keyCode;
        int modifiers;
        const char* read;  // key location charCode keyCode shift ctrl alt meta repeat
    } cases[] = {
        {0x20AC, 0x20AC, 0x80, "\xE2\x82\xAC 0 8364 8364 0 0 0 1 0"},
        {0xD800, 0xD800, 0x100, "Unidentified 0 55296 55296 0 0 0 0 0"},
        {'5', 0xFF9F, 0x03, "5 3 53 65439 1 0 0 0 0"},
        {'a', -1, 0x30, "a 0 97 4294967295 0 0 1 0 0"},
        {0xFF0D, 0xFF0D, 0x0C, "Enter 0 65293 65293 0 1 0 0 0"},
    };
    for (const auto& [key, keyCode, modifiers, read] : cases) {
        osg::ref_ptr<osgGA::GUIEventAdapter> ea = new osgGA::GUIEventAdapter;
        ea->setEventType(osgGA::GUIEventAdapter::KEYDOWN);
        ea->setKey(key);
        // The unmodified key supplies keyCode; setKey() above supplies `key` and charCode. The
        // rows let the two differ to tell them apart.
        ea->setUnmodifiedKey(keyCode);
        ea->setModKeyMask(modifiers);
        deliver(KSSharedPtr<kc::KeyboardEvent>(new kc::KeyboardEvent(*ea)));
        EXPECT_EQ(eval("var e = globals.e; ghosttype(e) ~ \":\" ~ e.key ~ \" \" ~ e.location ~ \" \" ~ e.charCode ~ \" \" ~ e.keyCode"
                       " ~ \" \" ~ e.shiftKey ~ \" \" ~ e.ctrlKey ~ \" \" ~ e.altKey ~ \" \" ~ e.metaKey ~ \" \" ~ e.repeat"),
                  std::string("canvas.KeyboardEvent:") + read)
            << std::hex << key;
    }
}

// The event is filled in directly, with a different value in nearly every field, so that a member
// reading the wrong field shows.
TEST_F(EmberCanvasEventsTest, MouseEventsReadTheirFieldsWidenedFromFloats)
{
    listenOnCanvas("click");
    KSSharedPtr<kc::MouseEvent> event(new kc::MouseEvent);
    event->type = kc::Event::CLICK;
    // 0.1f is not exactly 0.1, and widened to double it reads 0.1000000014901161. The -1.5 and
    // 0.25 below are exact in binary and read back unchanged.
    event->screen_pos.set(0.1f, 2);
    event->client_pos.set(3, 4);
    event->local_pos.set(5, 6);  // the dispatch sets it per element: (0, 0) along a script path
    event->delta.set(-1.5f, 0.25f);
    event->button = 2;
    event->buttons = 4;
    event->click_count = 3;
    deliver(event);
    // One expression is put together from the member names, in the order of the expected text. The
    // last one, `modifiers`, was not set above and reads 0.
    std::string read = "var e = globals.e; ghosttype(e) ~ \" \" ~ e.type";
    for (const char* m : {"screenX", "screenY", "clientX", "clientY", "localX", "localY", "deltaX", "deltaY", "button",
                          "buttons", "click_count", "modifiers"})
        read += std::string(" ~ \" \" ~ e.") + m;
    EXPECT_EQ(eval(read),
              "canvas.MouseEvent click 0.1000000014901161 2 3 4 0 0 -1.5 0.25 2 4 3 0");
    // The event kept after its dispatch still reads; its target is the root group.
    EXPECT_EQ(eval("ghosttype(globals.e.target) ~ \" \" ~ ghosttype(globals.e.currentTarget)"),
              "canvas.Group (weak ref) canvas.Group (weak ref)");
}

} // namespace
