// The canvas widget as a dialog builds it, over the simulator's canvas subsystem without a
// window: the canvas it makes and how its view follows the widget, the pointer events it hands
// on (positions, deltas, types, what it drops), its load script in the dialog's module, and a
// dialog without the canvas subsystem. PUI answers a fixed screen; nothing is drawn here.

#include "src/GUI/widgets/canvas_widget.hpp"
#include "src/GUI/widgets/key_modifiers.hpp"
#include "src/GUI/tests/gui_fixture.hpp"

#include "src/Canvas/canvas_mgr.hpp"
#include "src/Canvas/canvas_system_adapter.hpp"

#include <fstream>
#include <sstream>

namespace {

using gui_widgets::CanvasWidget;
using keelson::canvas::MouseEvent;

// What heldModifiers reports in place of real keys. It outlives each test, so SetUp puts it back
// to 0.
int modifiers = 0;
int heldModifiers() { return modifiers; }
// Copies of the events that record took, oldest first. Tests compare its size before and after a
// hit to see whether the widget handed anything on.
std::vector<MouseEvent> delivered;
// Stands in for the canvas as the receiver of events. Only tests that pass it to setEventSink get
// it; the press-and-drag test leaves it out so that its events reach the canvas's elements.
bool record(keelson::canvas::Canvas&, const keelson::canvas::MouseEventPtr& event)
{
    // Stores the event's value, not the shared pointer, so an entry keeps what it held on arrival.
    delivered.push_back(*event);
    return true;
}

// Puts a live canvas manager under the name "Canvas" beside the GUI of the base fixture, and
// replaces the keyboard's modifiers with a variable. The event sink is left to each test.
class CanvasWidgetTest : public guitest::GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        keelson::canvas::Canvas::setSystemAdapter(std::make_shared<canvas::AVCanvasSystemAdapter>());
        canvases = new CanvasMgr;
        globals->addSubsystem("Canvas", canvases.get(), KSSubsystemMgr::DISPLAY, 0.0);
        canvases->init();
        modifiers = 0;
        delivered.clear();
        gui_widgets::setModifierSource(heldModifiers);
    }
    // Undoes SetUp from the outside in. The GUI goes down while the canvas manager still exists,
    // because a widget that is deleted takes its canvas with it. The manager is then shut down,
    // unregistered and released before the base fixture ends.
    void TearDown() override
    {
        CanvasWidget::setEventSink(nullptr);
        gui_widgets::setModifierSource(nullptr);
        gui->shutdown();
        canvases->shutdown();
        globals->getSubsystemMgr()->remove("Canvas");
        canvases.reset();
        GuiTest::TearDown();
    }
    // Opens a dialog holding one 300 x 200 canvas named "demo" and returns its widget, or null if
    // the dialog did not open or "demo" is no CanvasWidget. `inner` is XML placed inside the
    // canvas element, such as a view or a load script. A test that opens a second dialog gives it
    // another name.
    CanvasWidget* openCanvas(const std::string& inner = "", const std::string& dialog = "canvas-test")
    {
        AVPUIDialog* d = open("<name>" + dialog + "</name><x>0</x><y>0</y><width>320</width><height>220</height>"
                              "<canvas><name>demo</name><x>10</x><y>10</y><width>300</width><height>200</height>" +
                              inner + "</canvas>");
        return d ? dynamic_cast<CanvasWidget*>(find(d, "demo")) : nullptr;
    }

    // The fixture's own reference: it keeps the manager alive while a test has it out of the
    // subsystem manager, so the same object can be registered again.
    KSSharedPtr<CanvasMgr> canvases;
};

TEST_F(CanvasWidgetTest, TheCanvasIsTwiceTheViewAndTheViewFollowsTheWidgetUnlessGiven)
{
    CanvasWidget* widget = openCanvas();
    ASSERT_TRUE(widget && widget->canvas());
    KSPropertyNode* props = widget->canvas()->getProps();
    // Twice the widget's 300 x 200, while the view below equals the widget's size.
    EXPECT_EQ(props->getIntValue("size[0]"), 600);
    EXPECT_EQ(props->getIntValue("size[1]"), 400);
    EXPECT_EQ(props->getIntValue("view[0]"), 300);
    EXPECT_EQ(props->getIntValue("view[1]"), 200);
    EXPECT_TRUE(props->getBoolValue("render-always"));
    EXPECT_EQ(std::string(props->getStringValue("name")), "demo");
    EXPECT_EQ(canvases->getCanvas("demo"), widget->canvas());
    // Only the view follows a resize: its width goes from 300 to 400, but the canvas keeps its 600
    // and does not grow to 800.
    widget->setSize(400, 200);
    EXPECT_EQ(props->getIntValue("view[0]"), 400);
    EXPECT_EQ(props->getIntValue("size[0]"), 600);

    // With a view given, the size is doubled from the view and not from the widget: 2 * 512 =
    // 1024, where the widget's width would give 600. The resize to 100 x 50 then changes neither.
    CanvasWidget* fixed = openCanvas("<view>512</view><view>512</view>", "fixed-view");
    ASSERT_TRUE(fixed && fixed->canvas());
    fixed->setSize(100, 50);
    EXPECT_EQ(fixed->canvas()->getProps()->getIntValue("view[0]"), 512);
    EXPECT_EQ(fixed->canvas()->getProps()->getIntValue("view[1]"), 512);
    EXPECT_EQ(fixed->canvas()->getProps()->getIntValue("size[0]"), 1024);

    // A widget going takes its canvas down with it.
    KSPropertyNode_ptr description = avtest::propertyList("<name>alone</name>");
    // Made without a dialog, so the test owns the widget and may delete it itself.
    auto* alone = new CanvasWidget(0, 0, 30, 20, description.get(), "__dlg:none");
    // Read before the delete, since afterwards the index is the only handle left for asking the
    // manager about the canvas.
    const int index = alone->canvas()->getProps()->getIndex();
    ASSERT_TRUE(canvases->getCanvas(size_t(index)));
    delete alone;
    EXPECT_FALSE(canvases->getCanvas(size_t(index)));
}

TEST_F(CanvasWidgetTest, PointerEventsCarryPositionsDeltasAndTypes)
{
    CanvasWidget::setEventSink(record);
    // The height from which screen y is counted down: a pointer at PUI's y = 700 gives 768 - 700 =
    // 68.
    props()->setIntValue("/sim/gui/canvas/size[1]", 768);
    props()->setDoubleValue("/sim/time/elapsed-sec", 12.5);
    CanvasWidget* widget = openCanvas();
    ASSERT_TRUE(widget);
    // PUI's y grows upwards, so the top edge is the box's max[1], and the client y of a hit is top
    // - y.
    const int left = widget->getABox()->min[0], top = widget->getABox()->max[1];

    // The four arguments of one doHit, then what the event it causes must hold.
    struct Step {
        int button, updown, x, y;
        int type;
        float clientX, clientY, screenY, deltaX, deltaY;
    };
    // The order matters, as each delta is taken from the position of the step before. From the
    // press to the first drag screen y goes from 768 - top to 68, a delta of top - 700; the next
    // drag moves x from left + 10 to left + 15, a delta of (5, 0).
    const Step steps[] = {
        // The inner top-left corner is the client origin; the first delta is the position.
        {PU_LEFT_BUTTON, PU_DOWN, left, top, MouseEvent::MOUSE_DOWN, 0, 0, float(768 - top), float(left), float(768 - top)},
        {PU_LEFT_BUTTON, PU_DRAG, left + 10, 700, MouseEvent::DRAG, 10, float(top - 700), 68, 10, float(top - 700)},
        {PU_LEFT_BUTTON, PU_DRAG, left + 15, 700, MouseEvent::DRAG, 15, float(top - 700), 68, 5, 0},
        {PU_LEFT_BUTTON, PU_UP, left + 15, 700, MouseEvent::MOUSE_UP, 15, float(top - 700), 68, 0, 0},
        // Wheel up three pixels to the right: the step is the delta's y.
        {3, PU_DOWN, left + 18, 700, MouseEvent::WHEEL, 18, float(top - 700), 68, 3, 1},
        {4, PU_DOWN, left + 18, 700, MouseEvent::WHEEL, 18, float(top - 700), 68, 0, -1},
        {PU_RIGHT_BUTTON, PU_DOWN, left + 18, 700, MouseEvent::MOUSE_DOWN, 18, float(top - 700), 68, 0, 0},
    };
    for (const Step& s : steps) {
        const size_t before = delivered.size();
        widget->doHit(s.button, s.updown, s.x, s.y);
        // Exactly one event for each hit; it must stop the test here, because back() below would
        // otherwise read an older event or an empty vector.
        ASSERT_EQ(delivered.size(), before + 1) << s.button << "/" << s.updown;
        const MouseEvent& e = delivered.back();
        EXPECT_EQ(e.type, s.type);
        // The wheel arrives as buttons 3 and 4, but its events carry button 0; buttons up to 2
        // pass through unchanged.
        EXPECT_EQ(e.button, s.button <= 2 ? s.button : 0);
        EXPECT_EQ(e.getClientPos(), osg::Vec2f(s.clientX, s.clientY)) << s.button << "/" << s.updown;
        EXPECT_EQ(e.getScreenPos(), osg::Vec2f(float(s.x), s.screenY));
        EXPECT_EQ(e.getDelta(), osg::Vec2f(s.deltaX, s.deltaY)) << s.button << "/" << s.updown;
        EXPECT_DOUBLE_EQ(e.getTime(), 12.5);
    }
    // Releases the right button that the last step pressed, so the dropped cases start with no
    // button down.
    widget->doHit(PU_RIGHT_BUTTON, PU_UP, left + 18, 700);

    // Dropped: a wheel release, Shift and Ctrl clicks, unknown buttons and edges.
    delivered.clear();
    avtest::LogCapture log(KS_WARN);
    widget->doHit(3, PU_UP, left + 20, 700);
    for (int held : {gui_widgets::kShift, gui_widgets::kCtrl}) {
        modifiers = held;
        widget->doHit(PU_LEFT_BUTTON, PU_DOWN, left + 20, 700);
    }
    // Without a modifier again, so that the next two hits are dropped for their button or edge
    // alone.
    modifiers = 0;
    // Each of these two hits has one bad value and one good one, so each message has a single
    // cause.
    widget->doHit(7, PU_DOWN, left + 20, 700);
    widget->doHit(PU_LEFT_BUTTON, 9, left + 20, 700);
    EXPECT_TRUE(delivered.empty());
    const std::vector<avtest::LoggedMessage> logged = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(logged, "CanvasWidget: Unknown button: 7"));
    EXPECT_TRUE(avtest::LogCapture::contains(logged, "CanvasWidget: Unknown updown: 9"));
}

TEST_F(CanvasWidgetTest, PressDragAndReleaseReachTheElementUnderThePressAtItsLocalPosition)
{
    props()->setIntValue("/sim/gui/canvas/size[1]", 768);
    props()->setDoubleValue("/sim/time/elapsed-sec", 3.0);
    CanvasWidget* widget = openCanvas();
    ASSERT_TRUE(widget && widget->canvas());
    const keelson::canvas::CanvasPtr& canvas = widget->canvas();
    // A 40 x 40 square at the origin of a group moved to (100, 50) of the canvas.
    KSPropertyNode* group = canvas->getProps()->getNode("group", true);
    group->setFloatValue("tf/t[0]", 100);
    group->setFloatValue("tf/t[1]", 50);
    KSPropertyNode* square = group->getNode("path", true);
    square->setStringValue("id", "square");
    square->setStringValue("svg", "M 0,0 L 40,0 L 40,40 L 0,40 Z");
    square->setStringValue("fill", "#ffffff");
    // No main loop runs here: the manager is updated by hand once the properties are written,
    // before the lookup and the hits.
    canvases->update(0);
    const keelson::canvas::ElementPtr element = canvas->getRootGroup()->getElementById("square");
    ASSERT_TRUE(element);

    // One entry for each event heard, in order of arrival: type, local position cut to whole
    // numbers, and the target's id.
    std::vector<std::string> heard;
    std::vector<keelson::canvas::EventPtr> kept;
    // No hit below is a click as such; the click is expected to follow from the release.
    for (const char* type : {"mousedown", "drag", "mouseup", "click"})
        element->addEventListener(type, [&heard, &kept](const keelson::canvas::EventPtr& e) {
            // The cast holds because all four types listened for arrive as mouse events.
            const auto* mouse = static_cast<const MouseEvent*>(e.get());
            heard.push_back(e->getTypeString() + " " + std::to_string(int(mouse->getLocalPos().x())) + "," +
                            std::to_string(int(mouse->getLocalPos().y())) + " of " + e->getTarget().lock()->getId());
            if (e->getType() == MouseEvent::MOUSE_DOWN)
                kept.push_back(e);
        });
    // The client position is the pointer's from the widget's top-left corner.
    const int left = widget->getABox()->min[0], top = widget->getABox()->max[1];
    // The local position is the client position less the group's offset: (110, 60) - (100, 50) =
    // (10, 10). The drag to (200, 150) gives (100, 100), well outside the 40 x 40 square.
    widget->doHit(PU_LEFT_BUTTON, PU_DOWN, left + 110, top - 60);
    widget->doHit(PU_LEFT_BUTTON, PU_DRAG, left + 115, top - 62);
    // Off the square the drag still goes to the element that took the press.
    widget->doHit(PU_LEFT_BUTTON, PU_DRAG, left + 200, top - 150);
    widget->doHit(PU_LEFT_BUTTON, PU_UP, left + 112, top - 61);
    EXPECT_EQ(heard, (std::vector<std::string>{"mousedown 10,10 of square", "drag 15,12 of square",
                                               "drag 100,100 of square", "mouseup 12,11 of square",
                                               "click 12,11 of square"}));
    // The press a listener kept stays the press: the events after it came in events of their own.
    ASSERT_EQ(kept.size(), 1u);
    // Had the later hits reused the press's object, it would now show the release: MOUSE_UP at
    // (112, 61) instead of MOUSE_DOWN at (110, 60).
    const auto* press = static_cast<const MouseEvent*>(kept[0].get());
    EXPECT_EQ(press->getType(), MouseEvent::MOUSE_DOWN);
    EXPECT_EQ(press->getClientPos(), osg::Vec2f(110, 60));
    EXPECT_EQ(press->getScreenPos(), osg::Vec2f(float(left + 110), float(768 - top + 60)));
    EXPECT_DOUBLE_EQ(press->getTime(), 3.0);
}

TEST_F(CanvasWidgetTest, TheLoadScriptRunsInTheDialogsModuleWithTheCanvasAsItsArgument)
{
    // The load script calls props.wrapNode, so the real props.emb is copied into the test's data
    // directory before Ember starts.
    std::ifstream in(std::string(VANESIM_SOURCE_DATA_DIR) + "/Ember/props.emb", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    avtest::writeFile(data / "Ember/props.emb", text.str());
    startEmber();
    // The script reads the name of the node it gets as argument, which must be the canvas's
    // "demo", and leaves it in two places: a property, and the variable `drawn`, looked up below
    // in the module named "__dlg:" plus the dialog's name.
    CanvasWidget* widget = openCanvas("<ember><load>var drawn = props.wrapNode(_cmdarg()).getValue(\"name\");"
                                      "setprop(\"/test/loaded\", drawn);</load></ember>");
    ASSERT_TRUE(widget);
    EXPECT_EQ(std::string(props()->getStringValue("/test/loaded", "")), "demo");
    const emRef module = ember->getModule("__dlg:canvas-test");
    ASSERT_TRUE(emIsHash(module));
    EXPECT_FALSE(emIsNil(emHash_get(module, "drawn")));

    avtest::LogCapture log(KS_ALERT);
    // An empty script is reported, but the widget is still made.
    ASSERT_TRUE(openCanvas("<ember><load></load></ember>", "empty-load"));
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Empty 'load' script for Canvas widget:demo"));
}

TEST_F(CanvasWidgetTest, WithoutTheCanvasSubsystemTheWidgetIsInert)
{
    // Taken away before the dialog opens, so the widget finds no manager when it is built.
    canvases->shutdown();
    globals->getSubsystemMgr()->remove("Canvas");
    avtest::LogCapture log(KS_ALERT);
    CanvasWidget::setEventSink(record);
    CanvasWidget* widget = openCanvas("<ember><load>setprop(\"/test/loaded\", 1);</load></ember>");
    ASSERT_TRUE(widget);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "CanvasWidget: failed to get canvas manager!"));
    EXPECT_FALSE(widget->canvas());
    // With no canvas behind it, the widget must take both a hit and a resize without using one,
    // and hand nothing to the sink.
    widget->doHit(PU_LEFT_BUTTON, PU_DOWN, 20, 20);
    widget->setSize(50, 50);
    EXPECT_TRUE(delivered.empty());
    EXPECT_FALSE(props()->hasValue("/test/loaded"));
    // Registered again because TearDown removes the subsystem by this name.
    globals->addSubsystem("Canvas", canvases.get(), KSSubsystemMgr::DISPLAY, 0.0);
}

} // namespace
