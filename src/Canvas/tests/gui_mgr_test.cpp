// The canvas desktop: windows made, grabbed and focused through the "CanvasGUI" subsystem,
// the "window" placement, and the routing of the viewer's input events (built here as the
// scene graph's event adapters) to the windows, their borders and the rest of the simulator.

#include "src/Canvas/canvas_mgr.hpp"
#include "src/Canvas/canvas_system_adapter.hpp"
#include "src/Canvas/gui_mgr.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Viewer/av_os.hpp"

#include "keelson/canvas/canvas.hpp"
#include "keelson/canvas/keyboard_event.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <osgGA/GUIEventAdapter>

using avtest::LogCapture;
using keelson::canvas::CanvasPtr;
using keelson::canvas::EventPtr;
using GEA = osgGA::GUIEventAdapter;

namespace {

// Runs the desktop without a real window or viewer: mouse() and key() build events, send() hands
// them to the desktop, and what reaches a window passed to record() collects in seen until take()
// empties it.
class DesktopTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        // The adapter and the main window's size are in place before the managers start. The 800 x
        // 600 match the input range that mouse() sets, so event coordinates are desktop pixels.
        keelson::canvas::Canvas::setSystemAdapter(std::make_shared<canvas::AVCanvasSystemAdapter>());
        avSetInt("/sim/startup/xsize", 800);
        avSetInt("/sim/startup/ysize", 600);
        // The mouse input's modes: 0 passes clicks through, 1 does not.
        avSetBool("/input/mice/mouse[0]/mode[0]/pass-through", true);
        avSetBool("/input/mice/mouse[0]/mode[1]/pass-through", false);
        avSetInt("/devices/status/mice/mouse[0]/mode", 0);
        canvases = new CanvasMgr;
        globals->addSubsystem("Canvas", canvases.get(), KSSubsystemMgr::DISPLAY, 0.0);
        canvases->init();
        gui = new GUIMgr;
        gui->init();
        // A known starting cursor, which the border test expects back when the pointer leaves a
        // border.
        avSetMouseCursor(1);
    }
    void TearDown() override
    {
        // A test may have shut the manager down itself; a second shutdown would log a warning.
        if (gui->getDesktop())
            gui->shutdown();
        gui.reset();
        canvases->shutdown();
        globals->getSubsystemMgr()->remove("Canvas");
        canvases.reset();
        // The adapter is set for the whole program and would otherwise stay in place for later
        // tests.
        keelson::canvas::Canvas::setSystemAdapter(nullptr);
        GlobalsTest::TearDown();
    }

    /// A window at (x, y) of w x h on the desktop, resizable when asked.
    WindowPtr window(float x, float y, float w, float h, bool resizable = true, const std::string& id = "")
    {
        WindowPtr made = gui->createWindow(id);
        EXPECT_TRUE(made);
        KSPropertyNode* props = made->getProps();
        props->setIntValue("size[0]", int(w));
        props->setIntValue("size[1]", int(h));
        props->setFloatValue("tf/t[0]", x);
        props->setFloatValue("tf/t[1]", y);
        props->setBoolValue("resize", resizable);
        // Lets the window take over its size, place and resize flag before the first event is
        // sent.
        gui->update(0);
        return made;
    }
    /// Notes the canvas events a window receives.
    void record(const WindowPtr& w, const std::string& name)
    {
        // "click" is not in the list, so a press and release in one window reads as mousedown and
        // mouseup alone. The name is copied into the listener, which lives on after record()
        // returns.
        for (const char* type : {"mousedown", "mouseup", "mousemove", "mouseleave", "wheel", "drag", "dragstart",
                                 "dragend", "keydown", "keyup", "keypress"})
            w->addEventListener(type, [this, name](const EventPtr& e) {
                std::string text = name + ":" + e->getTypeString();
                if (auto* key = dynamic_cast<keelson::canvas::KeyboardEvent*>(e.get()); key && key->repeat())
                    text += "(repeat)";
                // Tells a drag ended by Escape, whose dragend is a KeyboardEvent, from one ended
                // by letting the button go.
                if (e->getType() == keelson::canvas::Event::DRAG_END && dynamic_cast<keelson::canvas::KeyboardEvent*>(e.get()))
                    text += "(key)";
                seen.push_back(text);
            });
    }
    // The button is the one that changed, the mask holds those still down: a release therefore has
    // a button but no mask. Events share one time stamp unless the caller gives another, which
    // matters for the wheel.
    static osg::ref_ptr<GEA> mouse(GEA::EventType type, float x, float y, double time = 1.0)
    {
        osg::ref_ptr<GEA> ea = new GEA;
        ea->setEventType(type);
        ea->setInputRange(0, 0, 800, 600);
        ea->setMouseYOrientation(GEA::Y_INCREASING_DOWNWARDS);
        ea->setX(x);
        ea->setY(y);
        ea->setTime(time);
        if (type == GEA::PUSH || type == GEA::RELEASE || type == GEA::DRAG)
            ea->setButton(GEA::LEFT_MOUSE_BUTTON);
        if (type == GEA::PUSH || type == GEA::DRAG)
            ea->setButtonMask(GEA::LEFT_MOUSE_BUTTON);
        return ea;
    }
    static osg::ref_ptr<GEA> key(GEA::EventType type, int symbol)
    {
        osg::ref_ptr<GEA> ea = new GEA;
        ea->setEventType(type);
        ea->setKey(symbol);
        ea->setUnmodifiedKey(symbol);
        ea->setTime(2.0);
        return ea;
    }
    // The result tells whether the desktop took the event; false leaves it to the rest of the
    // simulator.
    bool send(const osg::ref_ptr<GEA>& ea) { return gui->getDesktop()->handleEvent(*ea); }
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(seen);
        return out;
    }

    KSSharedPtr<CanvasMgr> canvases;
    KSSharedPtr<GUIMgr> gui;
    std::vector<std::string> seen;
};

using Seen = std::vector<std::string>;

TEST_F(DesktopTest, WindowsGrabsAndTheSubsystemsLife)
{
    DesktopPtr desktop = gui->getDesktop();
    ASSERT_TRUE(desktop);
    // Headless: the main window's size all the same.
    EXPECT_EQ(desktop->width(), 800);
    EXPECT_EQ(desktop->height(), 600);

    // Writing below a window node that does not exist yet creates the window. With indices 0 and 1
    // used, createWindow() without an id gets index 2 and takes that number as its id.
    avSetString("/sim/gui/canvas/window[0]/id", "first");
    avSetString("/sim/gui/canvas/window[1]/id", "second");
    WindowPtr third = gui->createWindow();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->getProps()->getStringValue("id"), std::string("2"));

    WindowPtr first(dynamic_cast<keelson::canvas::Window*>(desktop->getChild("first").get()));
    ASSERT_TRUE(first);
    EXPECT_TRUE(gui->grabPointer(first));
    EXPECT_FALSE(gui->grabPointer(first)) << "the holder cannot grab twice";
    EXPECT_FALSE(gui->grabPointer(third));
    {
        LogCapture log(KS_WARN);
        gui->ungrabPointer(third);
        EXPECT_TRUE(LogCapture::contains(log.take(), "ungrabPointer: window is not owner of the grab."));
    }
    // The test's own pointer is dropped too, since it would keep the window alive. After that the
    // grab no longer blocks others, though nobody released it.
    first->removeNodeFromParent();
    first.reset();
    EXPECT_TRUE(gui->grabPointer(third)) << "the holder is gone";
    gui->ungrabPointer(third);
    {
        LogCapture log(KS_WARN);
        gui->ungrabPointer(third);
        EXPECT_TRUE(LogCapture::contains(log.take(), "ungrabPointer: no active grab."));
    }

    LogCapture log(KS_WARN);
    // The capture covers two calls out of turn: init() on a running manager and, further down,
    // shutdown() on a stopped one. Each is answered with a warning.
    gui->init();
    gui->shutdown();
    EXPECT_FALSE(gui->getDesktop());
    EXPECT_FALSE(avGetNode("/sim/gui/canvas")) << "the desktop's windows go with it";
    gui->shutdown();
    const auto messages = log.take();
    EXPECT_TRUE(LogCapture::contains(messages, "GUIMgr::init() already initialized."));
    EXPECT_TRUE(LogCapture::contains(messages, "GUIMgr::shutdown() not running."));
    EXPECT_FALSE(gui->createWindow("late"));

    // Windows described before the desktop come with it.
    avSetString("/sim/gui/canvas/window[3]/id", "early");
    gui->init();
    EXPECT_TRUE(dynamic_cast<keelson::canvas::Window*>(gui->getDesktop()->getChild("early").get()));
}

TEST_F(DesktopTest, AWindowPlacementShowsTheCanvasInTheNamedWindow)
{
    WindowPtr shown = window(10, 10, 100, 100, false, "shown");
    CanvasPtr canvas = canvases->createCanvas("content");
    canvas->getProps()->setIntValue("size[0]", 16);
    canvas->getProps()->setIntValue("size[1]", 16);
    KSPropertyNode* placement = canvas->getProps()->getChild("placement", 0, true);
    placement->setStringValue("type", "window");
    placement->setStringValue("id", "nowhere");
    canvases->update(0);
    EXPECT_EQ(placement->getStringValue("status-msg"), std::string("No match"));

    // A placement that found no window is tried again once its id changes; no new placement node
    // is needed.
    placement->setStringValue("id", "shown");
    canvases->update(0);
    EXPECT_EQ(placement->getStringValue("status-msg"), std::string("Ok"));
    EXPECT_EQ(shown->getCanvasContent().lock(), canvas);

    // The placement going leaves a canvas shown since in its place.
    CanvasPtr other = canvases->createCanvas("other");
    // A placement that goes empties the window if the window still shows the placement's own
    // canvas. Here another canvas has taken its place and stays.
    shown->setCanvasContent(other);
    canvas->getProps()->removeChild(placement);
    canvases->update(0);
    EXPECT_EQ(shown->getCanvasContent().lock(), other);
    // The counterpart: the window shows the placement's canvas at the removal, so its content is
    // emptied.
    shown->setCanvasContent(canvas);
    canvas->getProps()->getChild("placement", 0, true)->setStringValue("type", "window");
    canvas->getProps()->getChild("placement", 0)->setStringValue("id", "shown");
    canvases->update(0);
    canvas->getProps()->removeChild("placement", 0);
    canvases->update(0);
    EXPECT_FALSE(shown->getCanvasContent().lock());
}

TEST_F(DesktopTest, ThePointerReachesWindowsAndBordersChangeTheCursor)
{
    WindowPtr w = window(100, 100, 200, 300);
    record(w, "w");
    struct Case {
        float x, y;
        bool taken;
        int cursor;
        Seen delivered;
    };
    // The rows run in order on one window and build on each other: the mouseleave of the last
    // follows from the mousemove before it, and (150, 200) delivers nothing because the pointer
    // was on the border just before. With the left edge at 100, x = 90 is 10 pixels outside and so
    // still within the 12.
    const Case cases[] = {
        {103, 200, true, 1, {"w:mousemove"}},   // inside the 2-pixel band
        {101, 200, true, 7, {}},                // left border
        {101, 110, true, 9, {}},                // top-left corner
        {90, 200, true, 7, {}},                 // still caught 12 pixels outside
        {150, 200, true, 1, {}},                // leaving a border only gives the cursor back
        {150, 210, true, 1, {"w:mousemove"}},
        {500, 500, false, 1, {"w:mouseleave"}}, // outside every window: passes on
    };
    for (const Case& c : cases) {
        EXPECT_EQ(send(mouse(GEA::MOVE, c.x, c.y)), c.taken) << c.x << "," << c.y;
        EXPECT_EQ(avGetMouseCursor(), c.cursor) << c.x << "," << c.y;
        EXPECT_EQ(take(), c.delivered) << c.x << "," << c.y;
    }

    // The viewer's events count y upwards; the desktop's pixels are the same.
    osg::ref_ptr<GEA> upwards = mouse(GEA::MOVE, 150, 600 - 220);
    upwards->setMouseYOrientation(GEA::Y_INCREASING_UPWARDS);
    EXPECT_EQ(gui->getDesktop()->getMousePosition(*upwards), osg::Vec2f(150, 220));
    EXPECT_TRUE(send(upwards));
    EXPECT_EQ(take(), Seen{"w:mousemove"});

    // A press and release outside every window are the simulator's.
    EXPECT_FALSE(send(mouse(GEA::PUSH, 500, 500)));
    EXPECT_FALSE(send(mouse(GEA::RELEASE, 500, 500)));
    EXPECT_FALSE(send(mouse(GEA::DOUBLECLICK, 150, 200))) << "double clicks are never taken";
    EXPECT_FALSE(send(mouse(GEA::MOVE, std::nanf(""), 200)));

    // A press on the border resizes until the release; every event meanwhile is taken.
    EXPECT_TRUE(send(mouse(GEA::PUSH, 101, 200)));
    EXPECT_EQ(w->getProps()->getIntValue("resize-status"), 1);
    EXPECT_TRUE(send(mouse(GEA::DRAG, 91, 200)));
    EXPECT_EQ(w->getProps()->getIntValue("resize-left"), -10);
    EXPECT_TRUE(send(mouse(GEA::MOVE, 95, 200)));
    send(mouse(GEA::RELEASE, 91, 200));
    EXPECT_EQ(w->getProps()->getIntValue("resize-status"), 0);
    EXPECT_EQ(take(), Seen{});
}

TEST_F(DesktopTest, PressDragReleaseAndTheWheel)
{
    // Window a spans x from 100 to 300 and b from 400 to 500. The drag stays with a even at x =
    // 420, over b. The release first ends the drag in a, then goes as mouseup to the window under
    // the pointer.
    WindowPtr a = window(100, 100, 200, 300, false), b = window(400, 100, 100, 100, false);
    record(a, "a");
    record(b, "b");
    EXPECT_TRUE(send(mouse(GEA::PUSH, 150, 150)));
    send(mouse(GEA::DRAG, 160, 150));
    send(mouse(GEA::DRAG, 420, 150));
    EXPECT_EQ(take(), (Seen{"a:mousedown", "a:dragstart", "a:drag", "a:drag"}));
    send(mouse(GEA::RELEASE, 420, 150));
    EXPECT_EQ(take(), (Seen{"a:dragend", "a:mouseleave", "b:mouseup"}));

    // Escape ends a drag at once with a key's dragend; the rest of the motion is plain.
    send(mouse(GEA::PUSH, 150, 150));
    send(mouse(GEA::DRAG, 160, 150));
    take();
    // The button is still down after Escape, yet the next motion arrives as a mousemove and the
    // release brings no second dragend.
    EXPECT_TRUE(send(key(GEA::KEYDOWN, GEA::KEY_Escape)));
    send(mouse(GEA::DRAG, 170, 150));
    send(mouse(GEA::RELEASE, 170, 150));
    EXPECT_EQ(take(), (Seen{"a:dragend(key)", "a:mousemove", "a:mouseup"}));

    // The same wheel step twice (one time stamp) is delivered once, and taken both times.
    osg::ref_ptr<GEA> wheel = mouse(GEA::SCROLL, 150, 150, 5.0);
    wheel->setScrollingMotion(GEA::SCROLL_UP);
    EXPECT_TRUE(send(wheel));
    EXPECT_TRUE(send(wheel));
    osg::ref_ptr<GEA> outside = mouse(GEA::SCROLL, 600, 500, 5.0);
    outside->setScrollingMotion(GEA::SCROLL_UP);
    EXPECT_FALSE(send(outside));
    // The new time stamp makes sure that the refusal comes from the sideways direction and not
    // from a repeated time.
    osg::ref_ptr<GEA> sideways = mouse(GEA::SCROLL, 150, 150, 6.0);
    sideways->setScrollingMotion(GEA::SCROLL_LEFT);
    EXPECT_FALSE(send(sideways));
    EXPECT_EQ(take(), (Seen{"a:wheel"}));

    // A window destroyed during a drag drops out.
    send(mouse(GEA::PUSH, 150, 150));
    send(mouse(GEA::DRAG, 160, 150));
    a->removeNodeFromParent();
    a.reset();
    EXPECT_FALSE(send(mouse(GEA::DRAG, 170, 150)));
    send(mouse(GEA::RELEASE, 170, 150));
}

TEST_F(DesktopTest, KeysGoToTheFocusWindowWithRepeatsAndKeyPresses)
{
    WindowPtr w = window(100, 100, 200, 300, false);
    record(w, "w");
    gui->setInputFocus(w);
    // The second 'a' has no key up before it and counts as a repeat, and so does the one after
    // Shift. After the key up, the next 'a' is a first press again.
    for (int symbol : {int('a'), int('a'), int(GEA::KEY_Shift_L), int('a')})
        send(key(GEA::KEYDOWN, symbol));
    send(key(GEA::KEYUP, 'a'));
    send(key(GEA::KEYDOWN, 'a'));
    // Shift is a key down of its own, without a key press, and leaves the repeat running.
    EXPECT_EQ(take(), (Seen{"w:keydown", "w:keypress", "w:keydown(repeat)", "w:keypress(repeat)", "w:keydown",
                            "w:keydown(repeat)", "w:keypress(repeat)", "w:keyup", "w:keydown", "w:keypress"}));
    // An empty pointer takes the focus away while w stays on the desktop, so the key reaches no
    // window.
    gui->setInputFocus({});
    send(key(GEA::KEYDOWN, 'b'));
    EXPECT_EQ(take(), Seen{});
}

TEST_F(DesktopTest, OnlyPassThroughMouseModesAndADesktopWithWindowsTakeInput)
{
    EXPECT_FALSE(send(key(GEA::KEYDOWN, 'a'))) << "no window: nothing is taken";
    WindowPtr w = window(100, 100, 200, 300, false);
    gui->setInputFocus(w);
    record(w, "w");
    send(mouse(GEA::PUSH, 150, 150));
    send(mouse(GEA::RELEASE, 150, 150));
    EXPECT_EQ(take(), (Seen{"w:mousedown", "w:mouseup"}));
    // The mode counts at each event: mode 1 stops mouse and keys alike, though w has the focus and
    // lies under the pointer, and going back to 0 works at once without a new init().
    avSetInt("/devices/status/mice/mouse[0]/mode", 1);
    EXPECT_FALSE(send(mouse(GEA::PUSH, 150, 150)));
    EXPECT_FALSE(send(key(GEA::KEYDOWN, 'a')));
    EXPECT_EQ(take(), Seen{});
    avSetInt("/devices/status/mice/mouse[0]/mode", 0);
    send(mouse(GEA::PUSH, 150, 150));
    EXPECT_EQ(take(), Seen{"w:mousedown"});
}

} // namespace
