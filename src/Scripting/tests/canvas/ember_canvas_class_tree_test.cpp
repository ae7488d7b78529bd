// The class tree of the "canvas" module as scripts meet it: every class answers exactly the
// members of its own row below (its own and those of its parents), of the right kind, and
// none of the names of the other rows. Weak links between elements and their canvas.

#include "src/Scripting/tests/canvas/ember_canvas_fixture.hpp"

#include "keelson/canvas/custom_event.hpp"
#include "keelson/canvas/keyboard_event.hpp"
#include "keelson/canvas/mouse_event.hpp"
#include "keelson/ember/bind_ghost.hpp"
#include "keelson/ember/heap.hpp"
#include "src/Canvas/canvas_system_adapter.hpp"
#include "src/Canvas/gui_mgr.hpp"

#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace kc = keelson::canvas;

namespace {

// Members by class: "name()" is a method, a bare name a value member.
const char* const kEvent = "type target currentTarget defaultPrevented stopPropagation() preventDefault()";
const char* const kDevice = "modifiers ctrlKey shiftKey altKey metaKey";
const char* const kElement = "data() _node_ghost _getParent() _getCanvas() addEventListener() setFocus() dispatchEvent() "
                             "getBoundingBox() getTightBoundingBox()";
const char* const kItem = "getCanvas() setCanvas() getParent() setParent() setContentsMargins() setContentsMargin() "
                          "sizeHint() minimumSize() maximumSize() hasHeightForWidth() heightForWidth() "
                          "minimumHeightForWidth() setAlignment() alignment() setVisible() isVisible() "
                          "isExplicitlyHidden() show() hide() setGeometry() geometry()";
const char* const kLayout = "addItem() setSpacing() spacing() count() itemAt() takeAt() removeItem() clear()";
const char* const kBox = "addSpacing() addStretch() insertItem() insertSpacing() insertStretch() setStretch() "
                         "setStretchFactor() stretch()";

struct ClassRow {
    const char* object;  // a script expression giving a ghost of the class
    const char* ghostType;
    std::vector<std::string> members;  // texts of names as above, joined
    bool fallback;  // names it lacks read from its script implementation (nil), not an error
};

std::set<std::string> names(const std::vector<std::string>& texts)
{
    std::set<std::string> out;
    for (const std::string& t : texts) {
        std::istringstream in(t);
        for (std::string n; in >> n;)
            out.insert(n);
    }
    return out;
}

/// Events of the two classes no event of the canvas is of (every one is a subclass's).
template <typename Base>
struct OwnEvent : Base {
    kc::EventPtr clone(int) const override { return new OwnEvent(*this); }
};

std::string bare(const std::string& n) { return n.back() == ')' ? n.substr(0, n.size() - 2) : n; }

class EmberCanvasClassTreeTest : public avtest::EmberCanvasTest
{
protected:
    void SetUp() override
    {
        EmberCanvasTest::SetUp();
        kc::Canvas::setSystemAdapter(std::make_shared<canvas::AVCanvasSystemAdapter>());
    }
    void TearDown() override
    {
        if (sys) {
            sys->shutdown();
            sys.reset();
        }
        if (gui) {
            gui->shutdown();
            globals->getSubsystemMgr()->remove("CanvasGUI");
        }
        kc::Canvas::setSystemAdapter(nullptr);
        EmberCanvasTest::TearDown();
    }
    void startWithDesktop()
    {
        withNodeClass();
        canvases = new CanvasMgr;
        globals->addSubsystem("Canvas", canvases.get(), KSSubsystemMgr::DISPLAY, 0.0);
        canvases->init();
        gui = new GUIMgr;
        globals->addSubsystem("CanvasGUI", gui.get(), KSSubsystemMgr::DISPLAY, 0.0);
        gui->init();
        start();
    }
    void put(const char* name, const kc::EventPtr& event)
    {
        emHash_putSymbol(sys->context(), sys->globals(), name, ember::toEmber(sys->context(), event));
    }
    KSSharedPtr<GUIMgr> gui;
};

TEST_F(EmberCanvasClassTreeTest, EveryClassAnswersExactlyTheMembersOfItsParentsAndItsOwn)
{
    startWithDesktop();
    put("plainEvent", kc::EventPtr(new OwnEvent<kc::Event>));
    put("deviceEvent", kc::EventPtr(new OwnEvent<kc::DeviceEvent>));
    put("keyEvent", kc::EventPtr(new kc::KeyboardEvent));
    put("mouseEvent", kc::EventPtr(new kc::MouseEvent));
    ASSERT_EQ(eval("var c = canvas._newCanvasGhost(); c.tag = 1; var g = c._createGroup();"
                   "globals.o = {canvas: c, group: g, path: g._createChild(\"path\"), text: g._createChild(\"text\"),"
                   "  image: g._createChild(\"image\"), custom: canvas.CustomEvent.new(\"ping\"),"
                   "  box: canvas.HBoxLayout.new(), widget: canvas.Widget.new({}), window: canvas._newWindowGhost()};"
                   "globals.o.box.addSpacing(4); globals.o.spacer = globals.o.box.itemAt(0);"
                   "globals.o.detail = globals.o.custom.detail; 1"),
              "1");

    const std::vector<ClassRow> rows = {
        {"plainEvent", "canvas.Event", {kEvent}, false},
        {"o.custom", "canvas.CustomEvent", {kEvent, "detail"}, false},
        {"o.detail", "canvas.CustomEventDetail", {}, false},
        {"deviceEvent", "canvas.DeviceEvent", {kEvent, kDevice}, false},
        {"keyEvent", "canvas.KeyboardEvent", {kEvent, kDevice, "key location repeat charCode keyCode"}, false},
        {"mouseEvent",
         "canvas.MouseEvent",
         {kEvent, kDevice, "screenX screenY clientX clientY localX localY deltaX deltaY button buttons click_count"},
         false},
        {"o.canvas",
         "Canvas",
         {"data() _impl _node_ghost size_x size_y _createGroup() _getGroup() addEventListener() dispatchEvent() "
          "setLayout() setFocusElement() clearFocusElement()"},
         true},
        {"o.path", "canvas.Element", {kElement}, false},
        {"o.group", "canvas.Group", {kElement, "_createChild() _getChild() _getElementById()"}, false},
        {"o.text",
         "canvas.Text",
         {kElement, "heightForWidth() maxWidth() lineCount() lineLength() getNearestCursor() getCursorPos()"},
         false},
        {"o.image", "canvas.Image", {kElement, "fillRect() setPixel() dirtyPixels()"}, false},
        {"o.spacer", "canvas.LayoutItem", {kItem}, false},
        {"o.box", "canvas.BoxLayout", {kItem, kLayout, kBox}, false},
        {"o.widget",
         "canvas.Widget",
         {kItem, "_impl setSizeHint() setMinimumSize() setMaximumSize() setLayoutSizeHint() setLayoutMinimumSize() "
                 "setLayoutMaximumSize() setHeightForWidthFunc() setMinimumHeightForWidthFunc() setSetGeometryFunc()"},
         true},
        {"o.window", "canvas.Window (weak ref)", {kElement, kItem, "_getCanvasDecoration() setLayout()"}, false},
    };
    // Every name of the tree, asked of every class.
    std::set<std::string> universe;
    for (const ClassRow& row : rows)
        for (const std::string& n : names(row.members)) universe.insert(bare(n));

    for (const ClassRow& row : rows) {
        const std::string o = std::string("globals.") + row.object;
        ASSERT_EQ(eval("ghosttype(" + o + ")"), row.ghostType);
        // One script asks for every name: "-" for a missing member, else its type.
        std::string source = "var o = " + o + "; var r = \"\";"
                             "var ask = func(f) { var e = []; var t = call(f, [], nil, nil, e); size(e) ? \"-\" : t };";
        for (const std::string& n : universe)
            source += "r ~= ask(func typeof(o." + n + ")) ~ \" \";";
        std::istringstream answers(eval(source + "r"));
        std::set<std::string> seen;
        for (const std::string& n : universe) {
            std::string type;
            answers >> type;
            if (type == "-" || (row.fallback && type == "nil"))
                continue;
            seen.insert(type == "func" ? n + "()" : n);
        }
        EXPECT_EQ(seen, names(row.members)) << row.ghostType;
    }

    // The window is no image: its pixels are not the script's.
    EXPECT_EQ(errorOf("globals.o.window.fillRect"), "No such member: fillRect");
    // A window's inherited methods act on it as the element and item it is.
    EXPECT_EQ(eval("var w = globals.o.window; w.hide(); var r = w.isVisible(); w.show(); r ~ w.isVisible()"), "01");
}

TEST_F(EmberCanvasClassTreeTest, AnElementOutlivingItsCanvasHasNone)
{
    startWithDesktop();
    ASSERT_EQ(eval("globals.c = canvas._newCanvasGhost(); globals.t = globals.c._createGroup()._createChild(\"text\");"
                   "ghosttype(globals.t._getCanvas())"),
              "Canvas (weak ref)");
    // The script's element keeps the element, not the canvas.
    eval("globals.c = nil; nil");
    removeCanvas();
    emGC();
    sys->update(0);
    EXPECT_EQ(eval("(globals.t._getCanvas() == nil) ~ ghosttype(globals.t)"), "1canvas.Text");
}

} // namespace
