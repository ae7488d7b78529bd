// The "canvas" module as scripts of a running script system see it: its members, the
// canvases it makes and finds, the classes of the ghosts it hands out, and a second init.

#include "src/Scripting/tests/ember_test_support.hpp"

#include "src/Canvas/canvas_mgr.hpp"
#include "src/Canvas/canvas_system_adapter.hpp"
#include "src/Canvas/gui_mgr.hpp"
#include "src/Main/globals.hpp"
#include "src/Scripting/ember_canvas.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using avtest::LogCapture;
using avtest::LoggedMessage;

// Runs script snippets through a live script system and compares the text they return, or the
// error they raise, with fixed strings. withCanvasMgr() supplies the canvas subsystem; the tests
// about windows also build a GUIMgr and register it as "CanvasGUI". Objects that a later eval
// needs are stored in the script's own globals, so one ghost can be followed through a second
// set-up, a grab or the loss of its window. The window tests end in a fixed order: the script
// system goes first, then the GUI, and the system adapter last.
class EmberCanvasModuleTest : public avtest::EmberTest
{
protected:
    void withCanvasMgr()
    {
        // The fixture keeps its own counted reference beside the one handed to the subsystem
        // manager, so tests can reach the canvases from C++ as well as from scripts.
        canvases = new CanvasMgr;
        globals->addSubsystem("Canvas", canvases.get(), KSSubsystemMgr::DISPLAY, 0.0);
        canvases->init();
    }
    KSSharedPtr<CanvasMgr> canvases;
};

TEST_F(EmberCanvasModuleTest, TheModuleReplacesAnEarlierMemberWithExactlyItsMembers)
{
    start();
    // The planted hash must be gone afterwards: if the set-up merged into an existing "canvas"
    // instead of replacing it, "old" would turn up in the key list.
    eval("canvas = {old: 1}; nil");
    setupCanvasModule(sys->globals(), sys->context());
    std::vector<std::string> keys;
    // The script joins the keys with spaces and the stream splits them again, which works because
    // no key contains a space. Comparing vectors then checks order as well as membership.
    std::stringstream text(eval("var s = \"\"; foreach (var n; keys(canvas)) s ~= n ~ \" \"; s"));
    for (std::string k; text >> k;) keys.push_back(k);
    std::vector<std::string> expected = {
        "CustomEvent", "_newCanvasGhost", "_getCanvasGhost", "AlignFill", "AlignLeft", "AlignRight", "AlignHCenter",
        "AlignTop", "AlignBottom", "AlignVCenter", "AlignCenter", "AlignHorizontal_Mask", "AlignVertical_Mask",
        "Widget", "HBoxLayout", "VBoxLayout", "_newWindowGhost", "_getDesktopGhost", "setInputFocus", "grabPointer",
        "ungrabPointer"};
    EXPECT_EQ(keys, expected) << "exactly the module's members in their stored order, the earlier one gone";
    // The masks are 7 = 1+2+4 for horizontal and 224 = 32+64+128 for vertical. AlignCenter is 132
    // = 4+128, one bit out of each mask, so the two directions can be combined and separated
    // without touching one another.
    EXPECT_EQ(eval("canvas.AlignCenter ~ \" \" ~ canvas.AlignHorizontal_Mask ~ \" \" ~ canvas.AlignVertical_Mask"),
              "132 7 224");
}

TEST_F(EmberCanvasModuleTest, CanvasesAreMadeAndFoundThroughTheirNodes)
{
    withNodeClass();
    withCanvasMgr();
    start();
    // Both arguments of _newCanvasGhost may be left out. The tag marks the second canvas, so that
    // a later lookup can show which canvas it found and not merely that it found one.
    EXPECT_EQ(eval("var c1 = canvas._newCanvasGhost(1, 2); var c2 = canvas._newCanvasGhost();"
                   "c2.tag = \"B\";"
                   "ghosttype(c1) ~ \" \" ~ ghosttype(c2) ~ \" \" ~ (c1 == c2)"),
              "Canvas Canvas 0");
    // getNode() is called without a create flag, so a null here means that making the canvases
    // left no nodes behind. The assertions stop the test before a missing child is dereferenced.
    KSPropertyNode* root = globals->getPropRoot()->getNode("/canvas/by-index");
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->getChild("texture", 0), nullptr);
    ASSERT_NE(root->getChild("texture", 1), nullptr);
    EXPECT_FALSE(root->getChild("texture", 0)->hasValue("name"));

    const struct {
        const char* node;
        // The tag of the expected canvas, or the word "nil", which the snippet below returns when
        // the lookup finds no canvas.
        const char* found;
    } cases[] = {
        {"/canvas/by-index/texture[1]", "B"},
        {"/canvas/by-index/foo[0]", "nil"},
        {"/elsewhere/with-index", "B"},   // index 1 only
        {"/elsewhere/with-name", "nil"},  // name first, never the index
        {"/elsewhere/negative", "nil"},
        {"/elsewhere/neither", "nil"},
    };
    // The node with-name carries both a name that no canvas has and an index that does exist. Its
    // nil result shows that a failed name lookup does not fall back to the index, while
    // with-index, having no name, reaches canvas 1. The flag 1 in getNode creates the node
    // "neither" without children.
    eval("setprop(\"/elsewhere/with-index/index\", 1); setprop(\"/elsewhere/with-name/name\", \"none\");"
         "setprop(\"/elsewhere/with-name/index\", 1); setprop(\"/elsewhere/negative/index\", -1);"
         "props.getNode(\"/elsewhere/neither\", 1); nil");
    // The lookup takes the property node's ghost, hence the "_g" of the script-side node wrapper.
    // The path is created if absent, so foo[0] exists as a node and still yields nil.
    for (const auto& [node, found] : cases) {
        EXPECT_EQ(eval(std::string("var n = props.getNode(\"") + node + "\", 1)._g;"
                       "var c = canvas._getCanvasGhost(n); c == nil ? \"nil\" : c.tag"),
                  found)
            << node;
    }
    // The name is set from C++ after the canvas was made, so the lookup has to go by the canvas's
    // present name and not one taken at creation.
    canvases->getCanvas(size_t(0))->getProps()->setStringValue("name", "named");
    EXPECT_EQ(eval("setprop(\"/elsewhere/by-name/name\", \"named\");"
                   "ghosttype(canvas._getCanvasGhost(props.getNode(\"/elsewhere/by-name\")._g))"),
              "Canvas");
}

TEST_F(EmberCanvasModuleTest, ArgumentErrorsComeBeforeTheMissingSubsystem)
{
    withNodeClass();
    // Neither canvas subsystem is registered here. A row with an argument error therefore proves
    // that the arguments were checked first, and a row with "Failed to get" proves that its
    // arguments were accepted.
    start();
    // The window rows go through the conversion step by step: a number is no object, an empty hash
    // has no parents, and a hash whose parent is an empty hash leads to no ghost. A nil counts as
    // "no window" and passes, so grabPointer(nil) gets as far as the subsystem lookup.
    const struct {
        const char* call;
        const char* error;
    } cases[] = {
        {"canvas._getCanvasGhost()", "Missing required arg #0"},
        {"canvas._getCanvasGhost(\"x\")", "Not a KSPropertyNode ghost."},
        {"canvas._getCanvasGhost(props.getNode(\"/sim\", 1)._g)", "Failed to get Canvas subsystem"},
        {"canvas._newCanvasGhost()", "Failed to get Canvas subsystem"},
        {"canvas._newWindowGhost()", "Failed to get CanvasGUI subsystem"},
        {"canvas._getDesktopGhost()", "Failed to get CanvasGUI subsystem"},
        {"canvas.grabPointer()", "Missing required arg #0"},
        {"canvas.setInputFocus(1)", "Fatal error in Ember call: Can not convert to 'canvas.Window': not an object"},
        {"canvas.ungrabPointer({})",
         "Fatal error in Ember call: Can not convert to 'canvas.Window': missing parents vector"},
        {"canvas.grabPointer({parents: [{}]})",
         "Fatal error in Ember call: Can not convert to 'canvas.Window': not a derived hash"},
        {"canvas.grabPointer(nil)", "Failed to get CanvasGUI subsystem"},
    };
    for (const auto& [call, error] : cases)
        EXPECT_EQ(errorOf(call), error) << call;
}

TEST_F(EmberCanvasModuleTest, GhostsAreOfTheMostDerivedClassAndSurviveASecondInit)
{
    withNodeClass();
    withCanvasMgr();
    start();
    eval("globals.kept = canvas._newCanvasGhost(); globals.kept.tag = \"kept\"; nil");
    // The argument is evaluated before the call is refused, so this makes a second canvas. The
    // kept one stays at index 0, which the next lookup relies on.
    EXPECT_EQ(errorOf("canvas.setInputFocus(canvas._newCanvasGhost())"),
              "Fatal error in Ember call: Can not convert to 'canvas.Window': "
              "not a derived class (or expired weak ref): 'Canvas'");
    EXPECT_EQ(eval("var g = canvas._getCanvasGhost(props.getNode(\"/canvas/by-index/texture[0]\")._g);"
                   "g.tag ~ \" \" ~ typeof(g._impl)"),
              "kept hash");

    // Runs on the same globals and context as the first set-up, while a ghost from before is still
    // held by the script.
    setupCanvasModule(sys->globals(), sys->context());
    // The ghost made before the second set-up still finds its members.
    EXPECT_EQ(eval("globals.kept.tag ~ \" \" ~ ghosttype(globals.kept)"), "kept Canvas");
    // A horizontal box layout reports the class canvas.BoxLayout, so that is the name to expect
    // here and not one built from HBoxLayout.
    EXPECT_EQ(eval("var l = canvas.HBoxLayout.new(); ghosttype(l) ~ \" \" ~ ghosttype(canvas.Widget.new({}))"),
              "canvas.BoxLayout canvas.Widget");
    EXPECT_EQ(eval("ghosttype(canvas.CustomEvent.new(\"ping\"))"), "canvas.CustomEvent");
}

TEST_F(EmberCanvasModuleTest, WindowsOfTheDesktopAreWeakGhostsWithElementAndItemMembers)
{
    // The adapter is static state of Canvas, shared by all tests in the process. It is set before
    // the managers start and put back to null at the end, so that it does not leak into the next
    // test.
    keelson::canvas::Canvas::setSystemAdapter(std::make_shared<canvas::AVCanvasSystemAdapter>());
    withCanvasMgr();
    KSSharedPtr<GUIMgr> gui(new GUIMgr);
    // The script functions ask for the GUI under exactly this name, as their error texts show.
    globals->addSubsystem("CanvasGUI", gui.get(), KSSubsystemMgr::DISPLAY, 0.0);
    gui->init();
    start();
    // The "(weak ref)" suffix tells that the ghost does not keep its window alive; holding it in
    // the script's globals is no guarantee that the window still exists later.
    EXPECT_EQ(eval("globals.w = canvas._newWindowGhost(\"chart\"); ghosttype(globals.w)"), "canvas.Window (weak ref)");
    // Element and layout-item members; the image members are not the window's.
    EXPECT_EQ(eval("var w = globals.w; typeof(w._node_ghost) ~ \" \" ~ typeof(w.geometry) ~ \" \" ~ typeof(w.setGeometry) ~ \" \" ~ size(w.geometry())"),
              "ghost func func 4");
    EXPECT_EQ(errorOf("globals.w.fillRect"), "No such member: fillRect");
    EXPECT_EQ(eval("ghosttype(canvas._getDesktopGhost())"), "canvas.Group");
    EXPECT_EQ(eval("canvas.grabPointer(globals.w) ~ \" \" ~ canvas.grabPointer(globals.w)"), "1 0")
        << "a second grab, even by the owner, is refused";
    // Releasing the grab is what lets the next grab answer 1 again. Setting the focus to nil is
    // accepted as well.
    eval("canvas.ungrabPointer(globals.w); canvas.setInputFocus(globals.w); canvas.setInputFocus(nil); nil");
    EXPECT_EQ(eval("canvas.grabPointer(globals.w)"), "1");
    eval("canvas.ungrabPointer(globals.w); nil");

    // A second set-up: old and new windows stay of their class, registered once.
    setupCanvasModule(sys->globals(), sys->context());
    EXPECT_EQ(eval("ghosttype(globals.w) ~ \" \" ~ ghosttype(canvas._newWindowGhost())"),
              "canvas.Window (weak ref) canvas.Window (weak ref)");
    EXPECT_EQ(eval("typeof(globals.w.geometry)"), "func");

    // The script system goes first, while the GUI and the canvases still exist, because the
    // script's globals still hold window ghosts. Only then is the GUI shut down and removed, and
    // the adapter is cleared last.
    sys->shutdown();
    sys.reset();
    gui->shutdown();
    globals->getSubsystemMgr()->remove("CanvasGUI");
    keelson::canvas::Canvas::setSystemAdapter(nullptr);
}

TEST_F(EmberCanvasModuleTest, WindowFunctionsNeedTheDesktop)
{
    keelson::canvas::Canvas::setSystemAdapter(std::make_shared<canvas::AVCanvasSystemAdapter>());
    withCanvasMgr();
    KSSharedPtr<GUIMgr> gui(new GUIMgr);
    globals->addSubsystem("CanvasGUI", gui.get(), KSSubsystemMgr::DISPLAY, 0.0);
    // The GUI is registered but not yet initialised, so the subsystem can be found while its
    // desktop is still missing.
    start();
    // The nil windows pass the argument conversion, so it is the missing desktop that these calls
    // report.
    const char* const calls[] = {"canvas._newWindowGhost(\"w\")", "canvas.setInputFocus(nil)", "canvas.grabPointer(nil)",
                                 "canvas.ungrabPointer(nil)"};
    // Before the GUI's initialisation and after its shutdown it has no desktop.
    for (int round = 0; round < 2; ++round) {
        for (const char* call : calls)
            EXPECT_EQ(errorOf(call), "Failed to get CanvasGUI subsystem") << call << " round " << round;
        // Without a desktop this function answers nil, unlike the four calls above, which raise an
        // error. It raises one itself only when the subsystem is not registered at all.
        EXPECT_EQ(eval("canvas._getDesktopGhost() == nil"), "1");
        // Only the first round brings the GUI up and down again, so the second round meets a GUI
        // that once had a desktop. The trailing 1 in the expected text is the result of
        // grabPointer(nil): a grab without a window succeeds. The shutdown happens in here, so the
        // end of the test only removes the subsystem.
        if (round == 0) {
            gui->init();
            EXPECT_EQ(eval("ghosttype(canvas._newWindowGhost(\"w\")) ~ canvas.grabPointer(nil)"), "canvas.Window (weak ref)1");
            gui->shutdown();
        }
    }
    sys->shutdown();
    sys.reset();
    globals->getSubsystemMgr()->remove("CanvasGUI");
    keelson::canvas::Canvas::setSystemAdapter(nullptr);
}

TEST_F(EmberCanvasModuleTest, PointerGrabsFollowTheirWindows)
{
    keelson::canvas::Canvas::setSystemAdapter(std::make_shared<canvas::AVCanvasSystemAdapter>());
    withNodeClass();
    withCanvasMgr();
    KSSharedPtr<GUIMgr> gui(new GUIMgr);
    globals->addSubsystem("CanvasGUI", gui.get(), KSSubsystemMgr::DISPLAY, 0.0);
    gui->init();
    start();
    // The window made without a name has the id 0, and the other keeps the id it was given. The
    // test stops if these paths differ, since the desktop node is fetched by the same path further
    // down.
    ASSERT_EQ(eval("globals.w = canvas._newWindowGhost(); globals.v = canvas._newWindowGhost(\"w2\");"
                   "var n = func(g) props.wrapNode(g._node_ghost);"
                   "n(globals.w).getPath() ~ \"[\" ~ n(globals.w).getIndex() ~ \"] \" ~ n(globals.w).getValue(\"id\") ~ \" \""
                   "~ n(globals.v).getValue(\"id\") ~ \" \" ~ n(canvas._getDesktopGhost()).getPath()"),
              "/sim/gui/canvas/window[0] 0 w2 /sim/gui/canvas");
    // The class tree: element and item members, no image ones; events answer theirs.
    EXPECT_EQ(eval("var w = globals.w; (typeof(w.addEventListener) ~ typeof(w.sizeHint) ~ typeof(w.data) ~ typeof(w.setLayout))"
                   "~ \" \" ~ typeof(canvas.CustomEvent.new(\"x\").stopPropagation)"),
              "funcfuncfuncfunc func");
    EXPECT_EQ(errorOf("globals.w.dirtyPixels"), "No such member: dirtyPixels");

    // rfind with start position 0 tests for a prefix, so warnings from elsewhere in the canvas
    // code cannot upset the exact comparison.
    const auto warnings = [](LogCapture& log) {
        std::vector<std::string> out;
        for (const LoggedMessage& m : log.take())
            if (m.text.rfind("ungrabPointer", 0) == 0) out.push_back(m.text);
        return out;
    };
    {
        LogCapture log(KS_WARN);
        // The digits are the three results in turn: the first grab succeeds, a repeat by the same
        // window fails, and so does one by another window.
        EXPECT_EQ(eval("canvas.grabPointer(globals.w) ~ canvas.grabPointer(globals.w) ~ canvas.grabPointer(globals.v)"), "100");
        // Three releases give two warnings. The one by v is refused and leaves the grab with w,
        // the first by w succeeds silently, and the second by w finds no grab left.
        eval("canvas.ungrabPointer(globals.v); canvas.ungrabPointer(globals.w); canvas.ungrabPointer(globals.w); nil");
        EXPECT_EQ(warnings(log), (std::vector<std::string>{"ungrabPointer: window is not owner of the grab.",
                                                            "ungrabPointer: no active grab."}));
    }
    // A hidden window gives the grab up; a shown one takes it again.
    EXPECT_EQ(eval("canvas.grabPointer(globals.w); globals.w.hide(); var r = canvas.grabPointer(globals.v);"
                   "canvas.ungrabPointer(globals.v); globals.w.show(); r ~ canvas.grabPointer(globals.w)"),
              "11");
    // The window and its layout: nil takes the layout away again.
    EXPECT_EQ(eval("var l = canvas.VBoxLayout.new(); globals.w.setLayout(l); globals.w.setLayout(nil); 1"), "1");
    // A widget is a layout item but not a layout, so the conversion to canvas.Layout has to refuse
    // it and name the class it was given.
    EXPECT_EQ(errorOf("globals.w.setLayout(canvas.Widget.new({}))"),
              "Fatal error in method call: Can not convert to 'canvas.Layout': not a derived class (or expired weak ref): "
              "'canvas.Widget'");

    // Once the window's node goes, its grab goes with it and its old ghost has expired.
    KSPropertyNode* desktop = globals->getPropRoot()->getNode("/sim/gui/canvas");
    // Window w still holds the grab it took after being shown again. Removing its property node
    // destroys the window, so the successful grab by v below proves that the grab was released
    // with it.
    desktop->removeChild(desktop->getChild("window", 0));
    EXPECT_EQ(eval("canvas.grabPointer(globals.v)"), "1");
    EXPECT_EQ(errorOf("globals.w.show()"), "Ghost::getMember: ghost has expired 'canvas.Window'");
    eval("canvas.ungrabPointer(globals.v); nil");

    sys->shutdown();
    sys.reset();
    gui->shutdown();
    globals->getSubsystemMgr()->remove("CanvasGUI");
    keelson::canvas::Canvas::setSystemAdapter(nullptr);
}

}  // namespace
