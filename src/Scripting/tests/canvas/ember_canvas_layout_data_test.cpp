// Box layouts built from scripts, and the typed values scripts keep on elements as "data-"
// children of the element's node.

#include "src/Scripting/tests/canvas/ember_canvas_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using avtest::LogCapture;
using avtest::LoggedMessage;

// Two fixtures cover what scripts arrange and what they store. The layout test builds its boxes
// and widgets once in a setup script, then runs tables of expressions and refused calls against
// them, so its rows share state and their order counts. The data tests store values on one text
// element with data() and check them twice: read back by script, and as the type, text and number
// of the element's child nodes.
class EmberCanvasLayoutTest : public avtest::EmberCanvasTest
{
};

// Runs the setup, then the working expressions, then the refused calls, and last checks that the
// refusals left the layout's item count alone.
TEST_F(EmberCanvasLayoutTest, BoxLayoutMembersAsScriptsSeeThem)
{
    startWithCanvases();
    // The literals join into one source. h holds a spacer and a stretch, v one spacer, and b three
    // widgets laid out in 200 by 20. The widgets get width hints 100, 101 and 102 after the layout
    // has run; globals.tag reads that width as an item's name, and globals.fresh makes a widget
    // tagged 999.
    const char* const setup =
        "var h = canvas.HBoxLayout.new(1, 2, 3); var v = canvas.VBoxLayout.new();"
        "h.addSpacing(10); v.addSpacing(10); h.addStretch();"
        "globals.h = h; globals.v = v;"
        "var b = canvas.HBoxLayout.new();"
        "var w = []; for (var i = 0; i < 3; i += 1) { append(w, canvas.Widget.new({})); b.addItem(w[i]); }"
        "b.setGeometry([0, 0, 200, 20]); globals.b = b; globals.w = w;"
        // Size hints tell the items apart below (ghosts of one object are not equal).
        "for (var i = 0; i < 3; i += 1) w[i].setSizeHint([100 + i, 0]);"
        "globals.tag = func(item) item.sizeHint()[0];"
        "globals.fresh = func { var x = canvas.Widget.new({}); x.setSizeHint([999, 0]); x };";
    // Every row below uses these globals, so without them the test stops here.
    ASSERT_EQ(eval(std::string(setup) + "1"), "1");
    // "0501" is count 0, spacing 5, alignment 0, visible 1: the arguments of new() set none of
    // them. A margin of 5 on both sides makes the 10,0 spacer 20,10, while the stretch's maximum
    // stays at 2147483647 and does not overflow. The unaligned spacer is centred: (100 - 10) / 2 =
    // 45 and (20 - 0) / 2 = 10. Three items share 200 - 2 * 5 = 190 pixels as 64, 63 and 63. Index
    // -0.5 truncates to 0. "0120" is a foreign widget refused, a member accepted, its stretch 2,
    // and 0 for an index out of range.
    const struct {
        const char* expression;
        const char* value;
    } cases[] = {
        {"var n = canvas.HBoxLayout.new(1, 2, 3); n.count() ~ n.spacing() ~ n.alignment() ~ n.isVisible()", "0501"},
        {"var s = globals.h.itemAt(0).sizeHint(); ghosttype(globals.h.itemAt(0)) ~ \" \" ~ s[0] ~ \",\" ~ s[1]",
         "canvas.LayoutItem 10,0"},
        {"var s = globals.v.itemAt(0).maximumSize(); s[0] ~ \",\" ~ s[1]", "0,10"},
        {"var i = globals.h.itemAt(0); i.setContentsMargin(5); var s = i.sizeHint(); s[0] ~ \",\" ~ s[1]", "20,10"},
        {"var i = globals.h.itemAt(1); i.setContentsMargin(5); var s = i.maximumSize(); s[0] ~ \",\" ~ s[1]",
         "2147483647,2147483647"},
        // A spacer of maximum [10, 0] inside [0, 0, 100, 20], unaligned and then left-top.
        {"var s = canvas.VBoxLayout.new(); s.addSpacing(0); var i = canvas.HBoxLayout.new(); i.addSpacing(10);"
         "var sp = i.itemAt(0); sp.setGeometry([0, 0, 100, 20]); var g = sp.geometry();"
         "sp.setAlignment(33); sp.setGeometry([0, 0, 100, 20]); var k = sp.geometry();"
         "g[0] ~ \",\" ~ g[1] ~ \",\" ~ g[2] ~ \",\" ~ g[3] ~ \" \" ~ k[0] ~ \",\" ~ k[1] ~ \",\" ~ k[2] ~ \",\" ~ k[3]",
         "45,10,10,0 0,0,10,0"},
        // Three equal items in 200 px with the spacing 5.
        {"var r = \"\"; foreach (var x; globals.w) { var g = x.geometry(); r ~= g[0] ~ \"-\" ~ (g[0] + g[2]) ~ \" \"; } r",
         "0-64 69-132 137-200 "},
        {"globals.b.takeAt(globals.b.count()) == nil and globals.b.takeAt(-1) == nil and globals.b.count() == 3", "1"},
        {"globals.tag(globals.b.itemAt(-0.5))", "100"},
        {"globals.b.setStretchFactor(canvas.Widget.new({}), 2) ~ globals.b.setStretchFactor(globals.w[1], 2)"
         "~ globals.b.stretch(1) ~ globals.b.stretch(99)", "0120"},
        // An index above the count appends, as a negative one does.
        {"globals.b.insertItem(99, globals.fresh()); globals.tag(globals.b.itemAt(3)) ~ \" \" ~ globals.b.count()", "999 4"},
        {"globals.b.takeAt(3); var x = globals.fresh(); globals.b.insertItem(0, x); var r = globals.tag(globals.b.itemAt(0));"
         "globals.b.removeItem(x); r ~ \" \" ~ globals.b.count() ~ \" \" ~ globals.tag(globals.b.itemAt(0))", "999 3 100"},
        {"var x = globals.b.takeAt(0); var r = (x.getParent() == nil) ~ globals.b.count(); globals.b.insertItem(0, x); r", "12"},
        {"globals.h.itemAt(0).heightForWidth(100)", "-1"},
        // A never-placed item's empty rectangle, its width and height taken without overflow.
        {"var g = canvas.Widget.new({}).geometry(); g[0] ~ \",\" ~ g[1] ~ \",\" ~ g[2] ~ \",\" ~ g[3]",
         "2147483647,2147483647,-4294967294,-4294967294"},
    };
    // Rows run in order on the same b. The 999 widget appended at index 3 is taken out by the next
    // row's takeAt(3), and that row removes its own insertion too, so b is back at three items for
    // the rows after it. The last row's width is -2147483647 - 2147483647 = -4294967294, which no
    // 32-bit int could hold.
    for (const auto& [expression, value] : cases)
        EXPECT_EQ(eval(expression), value) << expression;

    // setContentsMargins() with two arguments names #3, the last it needs. The cycle rows build
    // the loop through different links. In one, `i` has dropped its parent but still lies among
    // o's items, so following parents alone would miss it. In another, `a` and `p` are tied only
    // by setParent() and neither lists the other as an item.
    const struct {
        const char* source;
        const char* error;
    } errors[] = {
        {"globals.b.insertItem(canvas.Widget.new({}))", "Missing required arg #1"},
        {"globals.b.setContentsMargins(1, 2)", "Missing required arg #3"},
        {"globals.b.addItem()", "Missing required arg #0"},
        {"globals.b.addItem(nil)", "Fatal error in method call: Can not convert to 'canvas.LayoutItem': nil"},
        {"globals.b.insertItem(0, nil)", "Fatal error in method call: Can not convert to 'canvas.LayoutItem': nil"},
        // A layout inside itself, at any depth, would send every size and visibility walk
        // round for ever.
        {"globals.b.addItem(globals.b)", "Fatal error in method call: a layout item can not lie inside itself"},
        {"globals.b.insertItem(0, globals.b)", "Fatal error in method call: a layout item can not lie inside itself"},
        {"var o = canvas.HBoxLayout.new(); var i = canvas.VBoxLayout.new(); o.addItem(i); i.setParent(nil);"
         "i.addItem(o)", "Fatal error in method call: a layout item can not lie inside itself"},
        {"var a = canvas.HBoxLayout.new(); var p = canvas.VBoxLayout.new(); a.setParent(p); p.setParent(a)",
         "Fatal error in method call: a layout item can not lie inside itself"},
        {"var w = canvas.Widget.new({}); w.setParent(w)", "Fatal error in method call: a layout item can not lie inside itself"},
        {"globals.b.count = 3", "ghost: Write protected member: count"},
        {"globals.b.nothing", "No such member: nothing"},
    };
    for (const auto& [source, error] : errors)
        EXPECT_EQ(errorOf(source), error) << source;
    // Several of the refused calls tried to add to b, so an item inserted before its check would
    // raise this count.
    EXPECT_EQ(eval("globals.b.count()"), "3") << "a refused call changes nothing";
}

// Works on one text element, the first in the first group of canvas 0, which each test creates
// before it uses textNode().
class EmberCanvasDataTest : public avtest::EmberCanvasTest
{
protected:
    // Looked up anew on each call, so it can be used only after a script has made the group and
    // the text.
    KSPropertyNode* textNode() { return canvasNode()->getNode("group[0]/text[0]"); }
    // A value (or a node's name) and the type and text its node is to hold.
    struct Stored {
        const char* what;
        KSPropertyNode::Type type;
        const char* text;
    };
};

// The stored type is chosen from the value's text, so a number and a string spelling the same
// number end up alike.
TEST_F(EmberCanvasDataTest, ValuesAreStoredWithTheTypeTheirTextSuggests)
{
    startWithCanvases();
    // With a value, data() returns the element itself, which allows chained calls; with only a key
    // it returns the stored value.
    ASSERT_EQ(eval("globals.t = canvas._newCanvasGhost()._createGroup()._createChild(\"text\");"
                   "globals.t.data(\"myKey\", 5) == globals.t"),
              "1");
    // The key's capital turns into a dash and a small letter: myKey is stored as data-my-key.
    KSPropertyNode* node = textNode()->getNode("data-my-key");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->getType(), KSPropertyNode::LONG);
    EXPECT_EQ(eval("globals.t.data(\"myKey\")"), "5");

    // The first column is pasted into script source, so 2.5 is a number and \"2.5\" a string.
    // 3000000000 is above 2147483647 and is stored as DOUBLE. A leading blank is accepted and
    // dropped, but a trailing one makes the text a plain string. Hexadecimal, "inf" and "nan" also
    // stay strings, although C's strtod would read them as numbers.
    const Stored cases[] = {
        {"2.5", KSPropertyNode::DOUBLE, "2.5"},
        {"\"2.5\"", KSPropertyNode::DOUBLE, "2.5"},
        {"\"abc\"", KSPropertyNode::STRING, "abc"},
        {"\"1e3\"", KSPropertyNode::DOUBLE, "1000"},
        {"\" 42\"", KSPropertyNode::LONG, "42"},
        {"\"42 \"", KSPropertyNode::STRING, "42 "},
        {"\"3000000000\"", KSPropertyNode::DOUBLE, "3000000000"},
        {"3000000000", KSPropertyNode::DOUBLE, "3000000000"},
        {"\"0x1A\"", KSPropertyNode::STRING, "0x1A"},
        {"\"inf\"", KSPropertyNode::STRING, "inf"},
        {"\"nan\"", KSPropertyNode::STRING, "nan"},
        {"\"\"", KSPropertyNode::STRING, ""},
    };
    for (const auto& [value, type, stored] : cases) {
        // Each value on a fresh key: a typed node keeps its type.
        ASSERT_EQ(eval(std::string("globals.t.data(\"v\", nil); globals.t.data(\"v\", ") + value + "); 1"), "1") << value;
        // Fetched in every round, because storing nil removed the previous node and the second
        // call made a new one.
        KSPropertyNode* v = textNode()->getNode("data-v");
        ASSERT_NE(v, nullptr) << value;
        EXPECT_EQ(v->getType(), type) << value;
        EXPECT_EQ(eval("globals.t.data(\"v\")"), stored) << value;
    }
    EXPECT_EQ(eval("globals.t.data(\"v\", nil); globals.t.data(\"v\") == nil"), "1");
    EXPECT_EQ(textNode()->getNode("data-v"), nullptr);
    // Without a usable key there is nothing to read, and all three forms give nil without an
    // error.
    EXPECT_EQ(eval("(globals.t.data() == nil) ~ (globals.t.data(nil) == nil) ~ (globals.t.data(\"\") == nil)"), "111");

    // The hash form stores every member, removes nil ones and gives the element back.
    EXPECT_EQ(eval("globals.t.data({a: 1, myKey: nil}) == globals.t"), "1");
    EXPECT_NE(textNode()->getNode("data-a"), nullptr);
    EXPECT_EQ(textNode()->getNode("data-my-key"), nullptr);
}

// Six members go in and four are stored. The two bad ones are logged and skipped, and do not stop
// the rest.
TEST_F(EmberCanvasDataTest, TheHashFormStoresEveryPlainMemberWithItsValue)
{
    startWithCanvases();
    ASSERT_EQ(eval("globals.t = canvas._newCanvasGhost()._createGroup()._createChild(\"text\"); 1"), "1");
    const int before = textNode()->nChildren();
    LogCapture log(KS_WARN);
    // Keys, names and texts past the short-string size among short ones, with a refused key
    // and one whose name no node may have: each member keeps its own key, name and value.
    ASSERT_EQ(eval("globals.t.data({aRatherLongDataKeyName: \"a text well past the short-string size\", n: 5,"
                   " d: 2.5, s: \"42\", \"a/b\": 1, \"a long key with blanks\": 2}) == globals.t"),
              "1");
    // The quoted "42" becomes LONG here as well, so the hash form picks types as the two-argument
    // form does.
    const Stored stored[] = {
        {"data-a-rather-long-data-key-name", KSPropertyNode::STRING, "a text well past the short-string size"},
        {"data-n", KSPropertyNode::LONG, "5"},
        {"data-d", KSPropertyNode::DOUBLE, "2.5"},
        {"data-s", KSPropertyNode::LONG, "42"},
    };
    for (const auto& [name, type, text] : stored) {
        const KSPropertyNode* node = textNode()->getNode(name);
        ASSERT_NE(node, nullptr) << name;
        EXPECT_EQ(node->getType(), type) << name;
        // Compared as C strings, since getStringValue() returns a character pointer.
        EXPECT_STREQ(node->getStringValue(), text) << name;
    }
    EXPECT_EQ(textNode()->nChildren(), before + 4);
    // Flags instead of positions, since the order in which a hash gives its members is not fixed.
    // They are gathered with |= so that a later message can not clear them.
    bool refused = false, unnamed = false;
    for (const LoggedMessage& m : log.take()) {
        // The key with a slash is refused with exactly this message. The one with blanks gets a
        // further text after its key, so only the beginning is compared.
        refused |= m.text == "Invalid data-prop name: a/b";
        unnamed |= m.text.rfind("Invalid data-prop name: a long key with blanks: ", 0) == 0;
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(unnamed) << "a member whose name no node may have is logged with its key";
}

// A bad key is only logged and the call still returns the element, whereas a value of an
// unsupported type is an error.
TEST_F(EmberCanvasDataTest, BadKeysAndValuesStoreNothing)
{
    startWithCanvases();
    ASSERT_EQ(eval("globals.t = canvas._newCanvasGhost()._createGroup()._createChild(\"text\"); 1"), "1");
    const int before = textNode()->nChildren();
    // Keys that are no plain child name: a key must never reach another node of the tree.
    for (const char* key : {"my-key", "a/b", "../../x", "x[1]", "x]", "a..b", "ab..", "/abs", "ab/"}) {
        // A fresh capture for each key, so a warning about an earlier key can not pass for this
        // one's.
        LogCapture log(KS_WARN);
        // "my-key" is refused too: its node would be data-my-key, the name that already belongs to
        // the key myKey.
        EXPECT_EQ(eval(std::string("globals.t.data(\"") + key + "\", 1) == globals.t"), "1") << key;
        bool warned = false;
        for (const LoggedMessage& m : log.take()) warned |= m.text == std::string("Invalid data-prop name: ") + key;
        EXPECT_TRUE(warned) << key;
        // Reading goes by the same rule as storing: a bad key gives nil and does not lead to some
        // other node.
        EXPECT_EQ(eval(std::string("globals.t.data(\"") + key + "\") == nil"), "1") << key;
    }
    EXPECT_EQ(textNode()->nChildren(), before);
    // Two levels up from the text element is the canvas's node, so this is where "../../x" would
    // have ended up.
    EXPECT_EQ(canvasNode()->getNode("x"), nullptr);

    EXPECT_EQ(errorOf("globals.t.data(\"k\", [1])"), "Fatal error in method call: Not a number, string or nil");
    // `a` is fine by itself, yet it must not be stored: all values are checked before the first
    // one is written.
    EXPECT_EQ(errorOf("globals.t.data({a: 1, b: {}})"), "Fatal error in method call: Not a number, string or nil");
    EXPECT_EQ(textNode()->getNode("data-a"), nullptr) << "a failing member stores nothing of the hash";
    EXPECT_EQ(eval("globals.t.data(\"a b\", 1) == globals.t"), "1") << "a name no node may have is logged";
    EXPECT_EQ(textNode()->nChildren(), before);
}

} // namespace
