// Canvases and their element trees as scripts see them: the tree built and searched, the
// checks every bound method makes, and script functions as event listeners.

#include "src/Scripting/tests/canvas/ember_canvas_fixture.hpp"

#include "keelson/canvas/canvas.hpp"
#include "keelson/ember/heap.hpp"

#include <set>

#include <gtest/gtest.h>

namespace {

using avtest::LogCapture;
using avtest::LoggedMessage;

// The tests drive canvases with script source through eval(), which gives the last expression's
// value as text, and errorOf(), which gives the message the source fails with. What a later call
// needs is kept in globals, because each source has its own `var` names. Results are checked from
// two sides: what scripts read back, and the property nodes under the canvas's node, which dump()
// lists. The later tests follow lifetimes as well, so there the order of dropping references,
// removing nodes, collecting and updating matters.
class EmberCanvasElementsTest : public avtest::EmberCanvasTest
{
protected:
    /// The element nodes below `node`: name[index]{id=...} joined by "/" per level.
    static void dump(const KSPropertyNode* node, const std::string& path, std::vector<std::string>& out)
    {
        // Children with other names, such as the `id` value, are skipped together with all below
        // them. "nosuchtype" is in the set so that the node left by a refused creation shows up in
        // the listing.
        static const std::set<std::string> elements = {"group", "text", "path", "image", "nosuchtype"};
        for (int i = 0; i < node->nChildren(); ++i) {
            const KSPropertyNode* child = node->getChild(i);
            if (!elements.count(child->getNameString()))
                continue;
            // getIndex() counts among siblings of the same name, unlike `i`, so a group's path and
            // text children can both be [0].
            std::string item = path + "/" + child->getNameString() + "[" + std::to_string(child->getIndex()) + "]";
            if (child->hasValue("id"))
                item += std::string("{id=") + child->getStringValue("id", "") + "}";
            // A parent is listed before its children, and siblings in node order; the expected
            // list depends on that order.
            out.push_back(item);
            dump(child, item, out);
        }
    }
};

// One source builds the tree, then the nodes and the script searches are checked against it. Two
// elements share the id "label": a path inside `inner` and a text directly under `layer`. The type
// a search returns therefore tells which of them was found.
TEST_F(EmberCanvasElementsTest, ScriptsBuildAndSearchTheElementTree)
{
    startWithCanvases();
    EXPECT_EQ(eval("var c = canvas._newCanvasGhost();"
                   "var layer = c._createGroup(\"layer\");"
                   "var inner = layer._createChild(\"group\", \"inner\");"
                   "inner._createChild(\"path\", \"label\");"
                   "var t = layer._createChild(\"text\", \"label\");"
                   "c._createGroup();"
                   "globals.c = c; globals.layer = layer;"
                   "ghosttype(layer) ~ \" \" ~ ghosttype(t) ~ \" \" ~ (layer._createChild(\"nosuchtype\") == nil)"),
              "canvas.Group canvas.Text 1");
    std::vector<std::string> tree;
    dump(canvasNode(), "texture[0]", tree);
    // The unnamed group was made last, straight on the canvas, so it is group[1] beside `layer`.
    // The nested `inner` is group[0] again, because indices start anew under each parent.
    const std::vector<std::string> expected = {
        "texture[0]/group[0]{id=layer}",
        "texture[0]/group[0]{id=layer}/group[0]{id=inner}",
        "texture[0]/group[0]{id=layer}/group[0]{id=inner}/path[0]{id=label}",
        "texture[0]/group[0]{id=layer}/text[0]{id=label}",
        "texture[0]/group[0]{id=layer}/nosuchtype[0]",
        "texture[0]/group[1]",
    };
    EXPECT_EQ(tree, expected) << "the unknown type's node is added all the same; no id without a name";

    // `inner` and its path come before the text in the tree, so a plain depth-first search for
    // "label" would answer canvas.Path; canvas.Text shows that direct children win. _getChild()
    // with the canvas's own node gives nil, since that node is no child of `layer`. The parent
    // chain runs from `layer` to the root group and then to nil. The last row reads an empty
    // bounding box: its minimum is FLT_MAX and its maximum -FLT_MAX, widened to double.
    const struct {
        const char* expression;
        const char* value;
    } cases[] = {
        {"ghosttype(globals.layer._getElementById(\"label\"))", "canvas.Text"},  // direct child first
        {"ghosttype(globals.layer._getElementById(\"inner\"))", "canvas.Group"},
        {"globals.layer._getElementById(\"none\") == nil", "1"},
        {"ghosttype(globals.c._getGroup(\"layer\"))", "canvas.Group"},
        {"globals.c._getGroup(\"inner\") == nil", "1"},  // deeper groups are not searched
        {"var n = props.getNode(\"/canvas/by-index/texture[0]/group[0]/text[0]\")._g;"
         "ghosttype(globals.layer._getChild(n))", "canvas.Text"},
        {"globals.layer._getChild(globals.c._node_ghost) == nil", "1"},
        {"ghosttype(globals.layer._getParent())", "canvas.Group"},  // the root group
        {"globals.c._getGroup(\"layer\")._getParent()._getParent() == nil", "1"},
        {"ghosttype(globals.layer._getCanvas())", "Canvas (weak ref)"},
        {"var b = globals.layer.getBoundingBox(); b[0] ~ \" \" ~ b[3]", "3.402823466385289e+38 -3.402823466385289e+38"},
    };
    for (const auto& [expression, value] : cases)
        EXPECT_EQ(eval(expression), value) << expression;
}

// The first table holds calls that must fail, the second calls that must work on the same three
// objects: canvas c, group g and text t inside g. The failing calls run first, so the second table
// also shows the objects still usable after them.
TEST_F(EmberCanvasElementsTest, MethodsCheckTheirObjectAndArguments)
{
    startWithCanvases();
    eval("globals.c = canvas._newCanvasGhost(); globals.g = globals.c._createGroup(\"g\");"
         "globals.t = globals.g._createChild(\"text\"); nil");
    // Messages are compared whole, so the wording is part of what is tested. Arguments are
    // numbered from 0. A bad argument is reported with the prefix "Fatal error in method call: ",
    // a wrong object without it. That object is named by what it is: 'nil' for a bare f(),
    // 'unknown' for a hash leading to no element, the ghost type otherwise. Writing a known member
    // is "Write protected", writing an unknown one "No such member"; reading an unknown one drops
    // the "ghost: " prefix.
    const struct {
        const char* call;
        const char* error;
    } cases[] = {
        {"globals.g._getChild()", "Missing required arg #0"},
        {"globals.g._getChild(\"x\")", "Fatal error in method call: Not a KSPropertyNode ghost."},
        {"globals.g._createChild()", "Missing required arg #0"},
        {"globals.g._createChild(\"a/b\")", "Fatal error in method call: plain name expected instead of 'a/b'"},
        {"globals.c._getGroup()", "Missing required arg #0"},
        {"globals.c.setFocusElement(42)", "Fatal error in method call: Can not convert to 'canvas.Element': not an object"},
        {"globals.c.setFocusElement({parents: [{}]})",
         "Fatal error in method call: Can not convert to 'canvas.Element': not a derived hash"},
        {"globals.c.setLayout(nil)", "Fatal error in method call: Can not convert to 'canvas.Layout': nil"},
        {"globals.c.setLayout(globals.g)",
         "Fatal error in method call: Can not convert to 'canvas.Layout': not a derived class (or expired weak ref): "
         "'canvas.Group'"},
        {"globals.g.dispatchEvent()", "Missing required arg #0"},
        {"globals.g.dispatchEvent(nil)", "Fatal error in method call: Can not convert to 'canvas.Event': nil"},
        {"globals.c.dispatchEvent(globals.g)",
         "Fatal error in method call: Can not convert to 'canvas.Event': not a derived class (or expired weak ref): "
         "'canvas.Group'"},
        {"var f = globals.g.setFocus; f()", "method called on object of wrong type: is 'nil' expected 'canvas.Element'"},
        {"call(globals.g.setFocus, [], {})", "method called on object of wrong type: is 'unknown' expected 'canvas.Element'"},
        {"call(globals.c.clearFocusElement, [], globals.g)",
         "method called on object of wrong type: is 'canvas.Group' expected 'Canvas'"},
        {"call(globals.t.maxWidth, [], globals.g)", "method called on object of wrong type: is 'canvas.Group' expected 'canvas.Text'"},
        {"globals.g.setFocus = 1", "ghost: Write protected member: setFocus"},
        {"globals.g._node_ghost = 1", "ghost: Write protected member: _node_ghost"},
        {"globals.g.foo = 1", "ghost: No such member: foo"},
        {"globals.g.foo", "No such member: foo"},
    };
    for (const auto& [call, error] : cases)
        EXPECT_EQ(errorOf(call), error) << call;

    // The canvas has its own addEventListener, hence the 0 in the second row, while groups of
    // different canvases share one getBoundingBox. setFocusElement() takes nil, which setLayout()
    // refuses above. The row storing `foo` on the canvas contrasts with the group, where the same
    // write fails.
    const struct {
        const char* expression;
        const char* value;
    } values[] = {
        // An inherited method is the base class's one function.
        {"globals.t.addEventListener == globals.g.addEventListener", "1"},
        {"globals.c.addEventListener == globals.g.addEventListener", "0"},
        {"globals.t.getBoundingBox == canvas._newCanvasGhost()._createGroup().getBoundingBox", "1"},
        // A hash leading to the element stands for it; the canvas keeps new members.
        {"call(globals.g.setFocus, [], {parents: [globals.t]}); 1", "1"},
        {"globals.c.foo = 1; globals.c.foo", "1"},
        {"globals.c.setFocusElement(globals.t); globals.c.setFocusElement(nil); globals.c.clearFocusElement()", "<nil>"},
        {"globals.c.size_x ~ \" \" ~ globals.c.size_y", "-1 -1"},
    };
    for (const auto& [expression, value] : values)
        EXPECT_EQ(eval(expression), value) << expression;
}

// A listener that dies must cost only itself: the others on the element still run, the event still
// bubbles, and dispatchEvent() still returns 1.
TEST_F(EmberCanvasElementsTest, ScriptFunctionsListenAndAFailingOneLeavesTheOthersRunning)
{
    startWithCanvases();
    // With no arguments at all the message names #1, not #0, so the listener is asked for before
    // the event type. Each of the four rows makes a canvas although its call fails, which takes
    // texture[0] to texture[3]; the paths logged further down count on that.
    const struct {
        const char* call;
        const char* error;
    } cases[] = {
        {"canvas._newCanvasGhost().addEventListener(\"click\")", "Missing required arg #1"},
        {"canvas._newCanvasGhost()._createGroup().addEventListener()", "Missing required arg #1"},
        {"canvas._newCanvasGhost()._createGroup().addEventListener(\"click\", 42)",
         "Fatal error in method call: not a function"},
        {"canvas._newCanvasGhost()._createGroup().addEventListener(\"click\", nil)",
         "Fatal error in method call: not a function"},
    };
    for (const auto& [call, error] : cases)
        EXPECT_EQ(errorOf(call), error) << call;

    // The capture starts after the table, so nothing the refused calls log can count among the
    // five lines expected below.
    LogCapture log(KS_INFO);
    // The group's listeners run in the order they were added, then the event bubbles to the
    // canvas's. The first one appends before it dies, so "first" is in the list. The leading 111
    // is the three results of addEventListener().
    EXPECT_EQ(eval("var c = canvas._newCanvasGhost(); var g = c._createGroup(\"g\"); globals.heard = [];"
                   "var r1 = g.addEventListener(\"ping\", func(e) { append(globals.heard, \"first\"); die(\"bad listener\"); });"
                   "var r2 = g.addEventListener(\"ping\", func(e) append(globals.heard, \"second:\" ~ e.type));"
                   "var r3 = c.addEventListener(\"ping\", func append(globals.heard, \"canvas\"));"
                   "var sent = g.dispatchEvent(canvas.CustomEvent.new(\"ping\", {bubbles: 1}));"
                   "r1 ~ r2 ~ r3 ~ \" \" ~ sent ~ \" \" ~ globals.heard[0] ~ \" \" ~ globals.heard[1] ~ \" \" ~ globals.heard[2]"),
              "111 1 first second:ping canvas");
    // Three registrations and two reports of the one failure make five lines. Each message is cut
    // at its first line break, so further lines of a report do not matter to the comparison.
    std::vector<std::string> lines;
    for (const LoggedMessage& m : log.take())
        if (m.text.find("bad listener") != std::string::npos || m.text.rfind("addEventListener(", 0) == 0)
            lines.push_back(m.text.substr(0, m.text.find('\n')));
    // An ASSERT, because the checks below index into `lines` and must not run on a shorter list.
    ASSERT_EQ(lines.size(), 5u);
    // The fifth canvas made in this test, hence texture[4]. The canvas's own listener is logged
    // with the canvas node's path, without a group, as that node is its root group's too.
    EXPECT_EQ(lines[0], "addEventListener(/canvas[0]/by-index[0]/texture[4]/group[0], ping)");
    EXPECT_EQ(lines[2], "addEventListener(/canvas[0]/by-index[0]/texture[4], ping)");
    EXPECT_EQ(lines[3].rfind("Ember runtime error: bad listener", 0), 0u) << lines[3];
    EXPECT_EQ(lines[4], "canvas::Element: event handler error: 'bad listener'");
}

// emSavedCount() measures how many values are kept from the collector, so the test compares counts
// around one added listener.
TEST_F(EmberCanvasElementsTest, AListenerKeepsItsClosureUntilTheCanvasGoes)
{
    startWithCanvases();
    // Reading a method once caches its function, which stays protected.
    eval("globals.c = canvas._newCanvasGhost(); globals.g = globals.c._createGroup();"
         "globals.g.addEventListener; globals.g.dispatchEvent; nil");
    // Counted only once the canvas, the group and both cached methods exist; otherwise their
    // entries would be mixed with the listener's one.
    const int before = emSavedCount();
    // Nothing in globals refers to the function or to `big`. Only what the listener saves keeps
    // them through the emGC() below, after which the dispatch calls the function.
    eval("var big = [1, 2, 3]; globals.g.addEventListener(\"ping\", func(e) size(big)); nil");
    EXPECT_EQ(emSavedCount(), before + 1) << "the listener's function is kept from the collector";
    emGC();
    EXPECT_EQ(eval("globals.g.dispatchEvent(canvas.CustomEvent.new(\"ping\"))"), "1");
    eval("globals.c = nil; globals.g = nil; nil");
    // No emGC() is called between this and the count, so the release comes with the canvas's
    // teardown and not with a collection asked for here.
    removeCanvas();
    EXPECT_EQ(emSavedCount(), before) << "taking the canvas down releases its listeners";
}

// Ends first a group and then its canvas while the script still holds an event, a method and a
// weak canvas reference made from them.
TEST_F(EmberCanvasElementsTest, WeakReferencesEndWithTheirObjects)
{
    startWithCanvases();
    // The dispatch is needed even without a listener: it gives the event its target. globals.f
    // keeps a method alone, without the object it was read from.
    eval("globals.c = canvas._newCanvasGhost(); globals.child = globals.c._createGroup(\"gone\");"
         "globals.canvasOf = globals.child._getCanvas(); globals.e = canvas.CustomEvent.new(\"ping\");"
         "globals.child.dispatchEvent(globals.e); globals.f = globals.child.setFocus; nil");
    EXPECT_EQ(eval("ghosttype(globals.e.target)"), "canvas.Group (weak ref)");
    // The element goes with its node; the event kept by the script still reads.
    canvasNode()->removeChild(canvasNode()->getChild("group", 0));
    // globals.child holds the group strongly. While it is set, the group outlives its node and
    // e.target would not turn nil.
    eval("globals.child = nil; nil");
    emGC();
    sys->update(0);  // the collected ghosts give their references back
    // The leading 1 is the nil test; "ping" is the type, which belongs to the event and not to its
    // target.
    EXPECT_EQ(eval("(globals.e.target == nil) ~ globals.e.type"), "1ping");
    // The same steps again for the canvas. globals.canvasOf stays set throughout, but being weak
    // it does not keep the canvas alive.
    eval("globals.c = nil; nil");
    removeCanvas();
    emGC();
    sys->update(0);
    EXPECT_EQ(errorOf("globals.canvasOf.size_x"), "Ghost::getMember: ghost has expired 'Canvas'");
    // The method itself outlives the group it was read from. Its object check still names the
    // expired reference by its type instead of reading through it.
    EXPECT_EQ(errorOf("call(globals.f, [], globals.canvasOf)"),
              "method called on object of wrong type: is 'Canvas (weak ref)' expected 'canvas.Element'");
}

// Listeners added during a dispatch must neither disturb the walk over the list nor join it. If
// they ran at once, n would be 11 after the first dispatch and 32 after the second.
TEST_F(EmberCanvasElementsTest, AListenerMayAddListenersWhileItRuns)
{
    startWithCanvases();
    EXPECT_EQ(eval("var g = canvas._newCanvasGhost()._createGroup(); var n = 0;"
                   "g.addEventListener(\"ping\", func { n += 1; g.addEventListener(\"ping\", func n += 10); });"
                   "g.dispatchEvent(canvas.CustomEvent.new(\"ping\"));"
                   "g.dispatchEvent(canvas.CustomEvent.new(\"ping\")); n"),
              "12");  // 1; then 2 and the added 10 (the one added now waits)
}

} // namespace
