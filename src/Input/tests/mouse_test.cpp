// The mouse: modes, axis bindings and warps, buttons and the look drag, the cursor timeout,
// and the presses, drags, releases and hovers of pick callbacks. Events come from a window
// of 800 x 600 pixels that has no display behind it; the clock is the test's.
#include "src/Input/mouse_cursor.hpp"
#include "src/Input/mouse_input.hpp"
#include "src/Input/input_modifiers.hpp"

#include "src/Input/tests/input_fixture.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/builtin_commands.hpp"

#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/pick_events.hpp"

#include <osg/GraphicsContext>
#include <osgGA/GUIEventAdapter>

#include <cstring>

namespace {

using avinputtest::fired;
using avinputtest::firedTags;
using avinputtest::InputTest;
using avinputtest::rec;

// Nothing sets this back between tests, so later tests start at a later time. They must rely on
// differences only, never on the 1000 s.
KSTimeStamp g_now = KSTimeStamp::fromSec(1000);
KSTimeStamp testClock() { return g_now; }
void advanceMs(int64_t ms) { g_now = g_now + KSTimeStamp::fromMSec(ms); }

// A pick callback that writes down what it is told.
class Knob : public KSPickCallback
{
public:
    // The priority goes to the base class. An empty cursor means that the knob names none, and the
    // mouse then has to choose one.
    Knob(std::string name, bool takes, int priority = 0, std::string cursor = {})
        : KSPickCallback(priority), name(std::move(name)), takes(takes), cursor(std::move(cursor)) {}
    // The answer decides who gets the press: false lets the mouse offer it to the next record,
    // true makes this knob the pressed one.
    bool buttonPressed(int button, const osgGA::GUIEventAdapter&, const Info&) override
    {
        log.push_back("press " + std::to_string(button));
        return takes;
    }
    // The record is null when the pointer is no longer over the knob. Otherwise local x, which
    // pickOf() sets, shows in the log which record was passed.
    void buttonReleased(int, const osgGA::GUIEventAdapter&, const Info* info) override
    {
        log.push_back(info ? "release at " + std::to_string(int(info->local.x())) : "release without record");
    }
    void mouseMoved(const osgGA::GUIEventAdapter&, const Info* info) override { log.push_back(info ? "moved" : "moved away"); }
    void mouseLeave(const osg::Vec2d&) override { log.push_back("leave"); }
    // Logged before answering, so a declined hover shows in the log as well.
    bool hover(const osg::Vec2d&, const Info&) override
    {
        log.push_back("hover");
        return hoverTakes;
    }
    // Counted apart from the log, so that frames run by a test do not disturb the expected
    // sequences.
    void update(double, int) override { ++updates; }
    std::string getCursor() const override { return cursor; }

    std::string name;
    bool takes;
    std::string cursor;
    bool hoverTakes = false;
    int updates = 0;
    std::vector<std::string> log;
};

class MouseTest : public InputTest
{
protected:
    void SetUp() override
    {
        InputTest::SetUp();
        // The timeouts are measured on this clock, so they pass only when a test calls
        // advanceMs().
        AVMouseInput::setClock(&testClock);
        context = ksSizeOnlyWindow(800, 600);
        // These two commands stand in for a tooltip script. Command handlers are plain functions
        // without an object, which is why what they record is static.
        KSCommandMgr::instance()->addCommand("tooltip-timeout", &recordTooltip);
        KSCommandMgr::instance()->addCommand("update-hover", &recordHover);
        // Static records outlive a fixture: without this a test would see the tooltips and hovers
        // of the one before.
        tooltips().clear();
        hovers = 0;
    }
    void TearDown() override
    {
        // The pointer is still null if a test ends before it has made a mouse.
        if (mouse)
            mouse->shutdown();
        mouse.reset();
        KSCommandMgr::instance()->removeCommand("tooltip-timeout");
        KSCommandMgr::instance()->removeCommand("update-hover");
        // The test clock stays in place until the mouse is gone.
        AVMouseInput::setClock(nullptr);
        InputTest::TearDown();
    }

    static std::vector<std::string>& tooltips()
    {
        static std::vector<std::string> list;
        return list;
    }
    static inline int hovers = 0;
    static bool recordTooltip(const KSPropertyNode* arg, KSPropertyNode*)
    {
        // The reason defaults to an empty string, so a timeout without a reason is still recorded
        // as one entry.
        tooltips().push_back(arg->getStringValue("reason", ""));
        return true;
    }
    static bool recordHover(const KSPropertyNode*, KSPropertyNode*)
    {
        ++hovers;
        return true;
    }

    // Modes: 0 pass-through pick mode; 1 constrained with axis bindings; 2 plain; 3 look.
    void start(const std::string& extra = "", int modes = 3)
    {
        // Mode 3 is written whatever the count says; tests that need the look mode ask for four
        // modes. Each binding is tagged with its mode and its control, so the log tells which mode
        // was in force.
        const std::string xml = "<PropertyList><mouse><mode-count>" + std::to_string(modes) + "</mode-count>"
            "<mode n='0'><pass-through>true</pass-through>"
            "<button n='0'>" + rec("m0 left") + "</button>"
            "<x-axis>" + rec("m0 x") + "</x-axis></mode>"
            "<mode n='1'><cursor>crosshair</cursor><constrained>true</constrained>"
            "<button n='2'>" + rec("m1 right") + "</button>"
            "<button n='3'>" + rec("wheel up") + "<mod-up>" + rec("wheel up released") + "</mod-up></button>"
            "<x-axis>" + rec("m1 x") + "</x-axis><y-axis>" + rec("m1 y") + "</y-axis></mode>"
            "<mode n='2'><button n='2'>" + rec("m2 right") + "</button><x-axis>" + rec("m2 x") + "</x-axis></mode>"
            "<mode n='3'><x-axis>" + rec("look x") + "</x-axis></mode>" + extra +
            "</mouse></PropertyList>";
        // The bindings must be in the tree before init(), which reads them; a later change to them
        // needs reinit().
        readProperties(xml.data(), int(xml.size()), avGetNode("/input/mice", true));
        mouse = new AVMouseInput;
        // The picker returns picks as it stands at the time of the event, so a test moves the
        // pointer on or off a knob by changing that list.
        mouse->setPicker([this](double, double) { return picks; });
        mouse->init();
    }

    // The property only asks for the mode; the mouse takes it up in the update that follows.
    void setMode(int mode)
    {
        avSetInt("/devices/status/mice/mouse/mode", mode);
        mouse->update(0.01);
    }

    // With y increasing downwards the event agrees with the window coordinates passed beside it.
    // The handled flag marks an event that someone else has already used.
    osg::ref_ptr<osgGA::GUIEventAdapter> event(int x, int y, bool handled = false)
    {
        osg::ref_ptr<osgGA::GUIEventAdapter> ea = new osgGA::GUIEventAdapter;
        ea->setGraphicsContext(context.get());
        ea->setInputRange(0, 0, 800, 600);
        ea->setMouseYOrientation(osgGA::GUIEventAdapter::Y_INCREASING_DOWNWARDS);
        ea->setX(x);
        ea->setY(y);
        ea->setHandled(handled);
        return ea;
    }
    void move(int x, int y, bool handled = false) { mouse->handleMotion(x, y, event(x, y, handled).get()); }
    // Here up is 0 for a press and 1 for a release. Every click is at (10, 10), since the picker
    // does not look at the position.
    void click(int button, int up, bool handled = false) { mouse->handleClick(button, up, 10, 10, event(10, 10, handled).get()); }

    // The local x is only a label that makes records distinguishable: 5 here becomes "release at
    // 5" in the knob's log.
    static AVMouseInput::Pick pickOf(const KSSharedPtr<Knob>& knob, int localX)
    {
        AVMouseInput::Pick p;
        p.callback = knob;
        p.info.local = KSVec3<double>(localX, 0, 0);
        return p;
    }

    // Reads the published property, which is what the rest of the program sees, not the mouse's
    // inner state.
    bool button(int b) { return avGetBool("/devices/status/mice/mouse/button[" + std::to_string(b) + "]"); }
    // Asks for the shape shown, so a hidden pointer reads as HIDDEN whatever shape was set.
    int cursor() { return AVMouseCursor::instance()->shown(); }

    osg::ref_ptr<osg::GraphicsContext> context;
    KSSharedPtr<AVMouseInput> mouse;
    AVMouseInput::PickList picks;
};

TEST_F(MouseTest, AConstrainedModeFiresItsAxesAndWarpsBackToTheMiddle)
{
    start();
    setMode(1);
    EXPECT_EQ(cursor(), AVMouseCursor::CROSSHAIR);
    move(400, 300); // the echo of the warp into the mode
    EXPECT_TRUE(fired().empty());
    move(408, 300);
    // An ASSERT, because the next line reads the first entry.
    ASSERT_EQ(firedTags(), std::vector<std::string>{"m1 x"});
    // The offset is a share of the window's size: 8 px of 800 give 0.01, while accel-x keeps the
    // pixels.
    EXPECT_DOUBLE_EQ(fired()[0].offset, 0.01);
    EXPECT_EQ(avGetInt("/devices/status/mice/mouse/accel-x"), 8);
    move(408, 330); // down by 30: offset 30 / 600, accel-y -30
    EXPECT_DOUBLE_EQ(fired().back().offset, 0.05);
    EXPECT_EQ(avGetInt("/devices/status/mice/mouse/accel-y"), -30);
    fired().clear();
    // The move itself still fires once. Only x has reached its limit, so the warp leaves y at 330.
    move(600, 330); // at three quarters: warped to the middle
    EXPECT_EQ(firedTags(), std::vector<std::string>{"m1 x"});
    // Taken for a real motion, the echo would fire m1 x with (400 - 600) / 800 = -0.25 and undo
    // what the user did.
    move(400, 330); // the echo fires nothing
    EXPECT_EQ(firedTags(), std::vector<std::string>{"m1 x"});
    EXPECT_EQ(avGetInt("/devices/status/mice/mouse/x"), 400);
}

int ctrlHeld() { return AVCommonInput::KEYMOD_CTRL; }

TEST_F(MouseTest, ModifierKeysChooseTheAxisVariants)
{
    start("", 4);
    avGetNode("/input/mice/mouse/mode[2]", true);
    const std::string extra = "<PropertyList>" "<x-axis-ctrl>" + rec("m2 ctrl x") + "</x-axis-ctrl>"
                              "<y-axis-shift>" + rec("m2 shift y") + "</y-axis-shift></PropertyList>";
    // Read into the existing mode 2, so its plain x-axis bindings stay beside the new variants.
    readProperties(extra.data(), int(extra.size()), avGetNode("/input/mice/mouse/mode[2]", true));
    // The mouse has already read its bindings in start(), and takes in the added ones only now.
    mouse->reinit();
    setMode(2);
    // Uses up the echo of the warp into mode 2, so that the next motion is the first to count.
    move(400, 300);
    avSetInputModifierSource(&ctrlHeld);
    // Both axes move by 10 px, so both get their chance. With ctrl held, x runs its ctrl list in
    // place of the plain one, and the shift list for y does not apply.
    move(410, 310);
    // The source is global and has to be cleared before the test ends, or later tests would run
    // with ctrl held.
    avSetInputModifierSource(nullptr);
    EXPECT_EQ(firedTags(), std::vector<std::string>{"m2 ctrl x"}) << "no ctrl-y list: nothing for y";
}

TEST_F(MouseTest, ReinitStartsAtModeZeroAndDropsPressedPicksUntold)
{
    start();
    KSSharedPtr<Knob> knob(new Knob("knob", true));
    picks = {pickOf(knob, 1)};
    // The knob takes this press and would normally be told of its release, even after a change of
    // mode.
    click(0, 0);
    setMode(1);
    mouse->reinit();
    EXPECT_EQ(mouse->currentMode(), 0);
    click(0, 1); // in mode 0 again: the release refreshes the hover, and tells the knob nothing
    EXPECT_EQ(knob->log, (std::vector<std::string>{"press 0", "hover"}));
}

TEST_F(MouseTest, AModeOutOfRangeIsReportedOnceAndFiresNothing)
{
    start();
    avtest::LogCapture log;
    setMode(7);
    // setMode() has already run one update with the bad mode; this second one would repeat the
    // report if it were made in each frame.
    mouse->update(0.01);
    const auto messages = log.take();
    // Counted rather than searched for, since a search would also pass with two reports.
    int reports = 0;
    for (const auto& m : messages)
        reports += m.text == "Mouse mode 7 out of range";
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(cursor(), AVMouseCursor::INHERIT);
    click(0, 0);
    click(0, 1);
    move(500, 500);
    EXPECT_TRUE(fired().empty());
    EXPECT_FALSE(button(0));
    EXPECT_TRUE(mouse->currentModePassesThrough()) << "the GUI keeps its clicks";
    // A valid mode ends the idle state: the first motion is taken as the echo of the warp, and the
    // second fires.
    setMode(2);
    move(510, 500);
    EXPECT_TRUE(fired().empty()) << "the warp into mode 2 is not a motion";
    move(520, 500);
    EXPECT_EQ(firedTags(), std::vector<std::string>{"m2 x"});
}

TEST_F(MouseTest, AWheelStepPressesAndReleasesWithinOneEvent)
{
    // A wheel notch arrives as a press and a release of button 3, with no update between them.
    // Both must take effect at once, the mod-up bindings included.
    start();
    setMode(1);
    click(3, 0);
    EXPECT_TRUE(button(3));
    click(3, 1);
    EXPECT_FALSE(button(3));
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"wheel up", "wheel up released"}));
}

TEST_F(MouseTest, TheRightButtonDrivesTheLookDragOrItsBindings)
{
    // The look drag takes its x-axis bindings from mode 3, so four modes are needed.
    start("", 4);
    setMode(1);
    move(400, 300);
    fired().clear();
    // Mode cycling off: the right button only holds the look drag.
    click(2, 0);
    EXPECT_TRUE(button(2));
    EXPECT_TRUE(mouse->lookDragActive());
    // While the button is held the motion goes to mode 3, though mode 1 stays current. After the
    // release the same motion fires m1 x again, and "m1 right" is absent from the log.
    move(410, 300);
    click(2, 1);
    move(420, 300);
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"look x", "m1 x"}));
    // Mode cycling on: the right button fires in every mode.
    avSetBool("/sim/mouse/right-button-mode-cycle-enabled", true);
    fired().clear();
    for (int mode : {1, 2}) {
        setMode(mode);
        click(2, 0);
        click(2, 1);
    }
    EXPECT_EQ(firedTags(), (std::vector<std::string>{"m1 right", "m2 right"}));
}

TEST_F(MouseTest, AHandledReleaseReachesPressedPicksButFiresNoBinding)
{
    start();
    KSSharedPtr<Knob> knob(new Knob("knob", true));
    picks = {pickOf(knob, 5)};
    click(0, 0);
    EXPECT_EQ(firedTags(), std::vector<std::string>{"m0 left"});
    fired().clear();
    // Someone else has used this release, yet the knob must hear of it, or it would stay pressed.
    click(0, 1, true);
    EXPECT_EQ(knob->log, (std::vector<std::string>{"press 0", "release at 5"}));
    EXPECT_TRUE(fired().empty());
}

TEST_F(MouseTest, BadEventsAreLoggedAndIgnored)
{
    {
        // This mouse is never initialised. It lives in a block of its own, so it and its log
        // capture are gone before the real one starts.
        KSSharedPtr<AVMouseInput> early(new AVMouseInput);
        avtest::LogCapture log;
        early->update(0.1);
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "update of mouse before init"));
    }
    start();
    avtest::LogCapture log(KS_ALERT);
    // Three presses and one release of the same bad button may produce one message only, so a
    // faulty device cannot flood the log.
    for (int i = 0; i < 3; ++i)
        click(9, 0);
    click(9, 1);
    auto messages = log.take();
    ASSERT_EQ(messages.size(), 1u) << "once per button";
    EXPECT_EQ(messages[0].text, "Mouse button 9 where only 8 expected");

    avtest::LogCapture warnings;
    // An event without a graphics context has no window to measure the position against; the null
    // event after it must be survived as well.
    osg::ref_ptr<osgGA::GUIEventAdapter> windowless = new osgGA::GUIEventAdapter;
    mouse->handleClick(0, 0, 1, 1, windowless.get());
    mouse->handleClick(0, 0, 1, 1, nullptr);
    messages = warnings.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "Ignoring mouse click with null context/traits"));
    EXPECT_TRUE(fired().empty());
}

TEST_F(MouseTest, AMalformedOrMissingConfigurationGivesOneEmptyMode)
{
    avtest::LogCapture log;
    mouse = new AVMouseInput;
    mouse->init();
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "No mouse bindings (/input/mice)!!"));
    // Without any configuration there is still one mode, which has no bindings.
    EXPECT_EQ(mouse->modeCount(), 1);
    mouse->shutdown();
    // A negative count is taken as zero modes, unlike a configuration that is absent, which gives
    // one.
    avGetNode("/input/mice/mouse", true)->setIntValue("mode-count", -2);
    avGetNode("/input/mice/mouse", true)->setStringValue("mode/cursor", "no-such-cursor");
    avSetInt("/devices/status/mice/mouse/mode", 0);
    mouse->init();
    EXPECT_EQ(mouse->modeCount(), 0);
    // Mode 0 is current but does not exist. Click, motion and update must each get by without a
    // mode; reaching the end is the test here.
    click(0, 0);
    move(3, 3);
    mouse->update(0.1);
    EXPECT_EQ(AVMouseCursor::cursorFromString("no-such-cursor"), AVMouseCursor::INHERIT);
}

TEST_F(MouseTest, TheCursorHidesAfterTheTimeoutAndShowsAtTheNextMotion)
{
    // The hiding options are set before start(), so they are in place from the first update.
    avSetBool("/sim/mouse/hide-cursor", true);
    avSetDouble("/sim/mouse/cursor-timeout-sec", 2.5);
    start();
    setMode(2);
    move(100, 100);
    // The clock stands at exactly 2500 ms after the motion, and the comparison is strict: the
    // pointer hides at 2501 ms.
    advanceMs(2500);
    mouse->update(0.1);
    EXPECT_FALSE(AVMouseCursor::instance()->hidden()) << "not strictly more than 2500 ms";
    advanceMs(1);
    mouse->update(0.1);
    EXPECT_EQ(cursor(), AVMouseCursor::HIDDEN);
    move(101, 100);
    EXPECT_FALSE(AVMouseCursor::instance()->hidden());

    avSetDouble("/sim/mouse/cursor-timeout-sec", 0.0004); // truncated to 0 ms
    // This motion starts a new rest. At 0 ms elapsed nothing is hidden, since 0 is not more than
    // 0; one millisecond later it is.
    move(102, 100);
    mouse->update(0.1);
    EXPECT_FALSE(AVMouseCursor::instance()->hidden());
    advanceMs(1);
    mouse->update(0.1);
    EXPECT_TRUE(AVMouseCursor::instance()->hidden());
}

TEST_F(MouseTest, TheFartherKnobTakesThePressWhenTheNearerDeclines)
{
    start();
    KSSharedPtr<Knob> nearer(new Knob("near", false)), farther(new Knob("far", true));
    // The list runs from the nearest record to the farthest, and the press is offered in that
    // order.
    picks = {pickOf(nearer, 1), pickOf(farther, 2)};
    // The nearer knob declines, so it hears of the press but not of the release; only the taker is
    // told of that.
    click(0, 0);
    click(0, 1);
    // The release in a pass-through mode refreshes the hover.
    EXPECT_EQ(nearer->log, (std::vector<std::string>{"press 0", "hover"}));
    EXPECT_EQ(farther->log, (std::vector<std::string>{"press 0", "release at 2", "hover"}));
    // Pressed, then the pointer leaves and the mode changes: still told, without a record.
    farther->log.clear();
    click(0, 0);
    picks = {pickOf(nearer, 1)};
    setMode(2);
    click(0, 1);
    // The pressed knob is remembered apart from the picks and the mode. It is no longer among the
    // picks, so its record is null, and no hover follows in mode 2.
    EXPECT_EQ(farther->log, (std::vector<std::string>{"press 0", "release without record"}));
}

TEST_F(MouseTest, DraggingAKnobMovesItAndFiresNoAxis)
{
    start();
    KSSharedPtr<Knob> knob(new Knob("knob", true));
    picks = {pickOf(knob, 1)};
    click(0, 0);
    // Clears the "m0 left" of the press, so that the log can show whether the drag fires an axis.
    fired().clear();
    move(50, 50);
    EXPECT_EQ(cursor(), AVMouseCursor::CLOSED_HAND);
    picks.clear();
    move(60, 50); // nothing under the pointer: the knob is not told
    // Updates reach the pressed knob even with nothing under the pointer, which lets a held knob
    // go on working.
    mouse->update(0.1);
    EXPECT_EQ(knob->updates, 1);
    EXPECT_EQ(knob->log, (std::vector<std::string>{"press 0", "moved"}));
    EXPECT_TRUE(fired().empty());
    click(0, 1);
    // The release has ended the drag, so the same kind of motion drives the mode's x axis again.
    move(70, 50);
    EXPECT_EQ(firedTags(), std::vector<std::string>{"m0 x"});
}

TEST_F(MouseTest, HoverChoosesTheCursorAndTellsWhoIsLeft)
{
    start();
    // The knob declines hovers, since hoverTakes is false, but its priority still counts for the
    // cursor.
    KSSharedPtr<Knob> lever(new Knob("switch", false, 1));
    picks = {pickOf(lever, 1)};
    move(100, 100);
    mouse->update(0.01);
    EXPECT_EQ(cursor(), AVMouseCursor::HAND) << "priority 1 without a cursor of its own";
    EXPECT_EQ(hovers, 1);
    picks.clear(); // the sky
    move(200, 100);
    mouse->update(0.01);
    EXPECT_EQ(lever->log, (std::vector<std::string>{"hover", "leave"}));
    EXPECT_EQ(cursor(), AVMouseCursor::INHERIT);
    // Leaving for empty space runs the command once more, so that a tooltip can be taken down.
    EXPECT_EQ(hovers, 2);
    // The first record takes the hover: the second is not asked and does not count.
    KSSharedPtr<Knob> taker(new Knob("taker", false, 2, "drag-vertical")), below(new Knob("below", false, 1));
    // A callback that takes the hover ends the search and also keeps update-hover from running, so
    // the count stays at 2. Its own cursor name is used in place of the hand.
    taker->hoverTakes = true;
    picks = {pickOf(taker, 1), pickOf(below, 2)};
    move(210, 100);
    mouse->update(0.01);
    EXPECT_TRUE(below->log.empty());
    EXPECT_EQ(cursor(), AVMouseCursor::DRAG_VERTICAL);
    EXPECT_EQ(hovers, 2);
}

TEST_F(MouseTest, TheTooltipTimeoutRunsOncePerRest)
{
    avSetBool("/sim/mouse/tooltips-enabled", true);
    avSetInt("/sim/mouse/tooltip-delay-msec", 1000);
    start();
    move(100, 100);
    // The delay has to be exceeded: at 1000 ms nothing runs, at 1001 ms the command does.
    advanceMs(1000);
    mouse->update(0.01);
    EXPECT_TRUE(tooltips().empty());
    advanceMs(1);
    mouse->update(0.01);
    // Five more seconds of the same rest bring no second run; only a motion, as below, arms the
    // timeout again.
    advanceMs(5000);
    mouse->update(0.01);
    EXPECT_EQ(tooltips(), std::vector<std::string>{""});
    move(110, 100);
    advanceMs(1001);
    mouse->update(0.01);
    EXPECT_EQ(tooltips(), (std::vector<std::string>{"", ""}));
    avSetBool("/sim/mouse/click-shows-tooltip", true);
    // A press shows the tooltip at once, without any wait, and gives its reason as "click".
    click(0, 0);
    EXPECT_EQ(tooltips().back(), "click");
}

// Without a tooltip script the hover and tooltip commands have nobody to run: the pointer's
// rest and motion log nothing, frame after frame.
TEST_F(MouseTest, WithoutATooltipScriptHoversAndRestsLogNothing)
{
    // SetUp has registered both commands, so they are taken away here; TearDown will remove them
    // again.
    KSCommandMgr::instance()->removeCommand("tooltip-timeout");
    KSCommandMgr::instance()->removeCommand("update-hover");
    avSetBool("/sim/mouse/tooltips-enabled", true);
    avSetInt("/sim/mouse/tooltip-delay-msec", 1000);
    start();
    avtest::LogCapture log;
    // Each round has a motion, which asks for update-hover, and a rest of 1001 ms, which asks for
    // tooltip-timeout. An unguarded call would therefore log in every round.
    for (int i = 0; i < 3; ++i) {
        move(100 + 10 * i, 100);
        mouse->update(0.01);
        advanceMs(1001);
        mouse->update(0.01);
    }
    EXPECT_FALSE(avtest::LogCapture::contains(log.take(), "command not found")) << "logged each frame";
}

TEST_F(MouseTest, TheShippedModesPickFlyAndLook)
{
    // The shipped bindings run built-in commands, which have to be registered before a click can
    // use them.
    avRegisterBasicCommands();
    readProperties(KSPath(VANESIM_SOURCE_DATA_DIR) / "Input/Mice/mice.xml", avGetNode("/input/mice", true));
    mouse = new AVMouseInput;
    mouse->init();
    EXPECT_EQ(mouse->modeCount(), 3);
    EXPECT_TRUE(mouse->currentModePassesThrough());
    avSetBool("/sim/mouse/right-button-mode-cycle-enabled", true);
    // One right click moves on by one mode, and from the last of the three back to 0. The new mode
    // counts from the update, not from the click.
    for (int expected : {1, 2, 0}) {
        click(2, 0);
        click(2, 1);
        mouse->update(0.01);
        EXPECT_EQ(mouse->currentMode(), expected);
    }
    setMode(1);
    // The first motion is the echo of the warp into mode 1. The next covers 40 px of 800, an
    // offset of 0.05, and the aileron is expected at twice that.
    move(400, 300);
    move(440, 300);
    EXPECT_DOUBLE_EQ(avGetDouble("/controls/flight/aileron"), 0.1);
}

TEST_F(MouseTest, AnInvisiblePointerStaysHiddenWhenItMovesAndSetCursorKeepsTheOtherCoordinate)
{
    start();
    // The cursor is a single shared object, so what is set on it lasts beyond this test; the last
    // line puts the shape back.
    AVMouseCursor* pointer = AVMouseCursor::instance();
    pointer->setCursor(AVMouseCursor::HAND);
    pointer->setVisible(false);
    EXPECT_EQ(cursor(), AVMouseCursor::HIDDEN);
    move(50, 50);
    EXPECT_EQ(cursor(), AVMouseCursor::HIDDEN) << "a movement does not show it";
    // A pointer hidden until it moves would show again at mouseMoved(). Being invisible outranks
    // that, so it stays hidden.
    pointer->hideCursorUntilMouseMove();
    pointer->mouseMoved();
    EXPECT_EQ(cursor(), AVMouseCursor::HIDDEN);
    pointer->setVisible(true);
    // The shape set before hiding has been kept, and comes back without being set again.
    EXPECT_EQ(cursor(), AVMouseCursor::HAND);
    EXPECT_EQ(pointer->autoHideDelay(), 10000);
    pointer->setAutoHideDelay(2500);
    EXPECT_EQ(pointer->autoHideDelay(), 2500);

    // Only x given: y stays where the mouse was, and the shape goes back to the arrow.
    avSetInt("/devices/status/mice/mouse/y", 77);
    KSPropertyNode_ptr arg = avtest::propertyList("<x>200</x>");
    EXPECT_TRUE(KSCommandMgr::instance()->execute("set-cursor", arg.get(), nullptr));
    EXPECT_EQ(avGetInt("/devices/status/mice/mouse/x"), 200);
    EXPECT_EQ(avGetInt("/devices/status/mice/mouse/y"), 77);
    EXPECT_EQ(cursor(), AVMouseCursor::INHERIT);
    // Here the shape is given and the position is not: the reverse of the call above.
    arg = avtest::propertyList("<cursor>drag-vertical</cursor>");
    EXPECT_TRUE(KSCommandMgr::instance()->execute("set-cursor", arg.get(), nullptr));
    EXPECT_EQ(cursor(), AVMouseCursor::DRAG_VERTICAL);
    EXPECT_EQ(avGetInt("/devices/status/mice/mouse/x"), 200) << "no coordinate: the pointer stays";
    pointer->setCursor(AVMouseCursor::INHERIT);
}

// A plain TEST, since names and codes are looked up without a mouse or a window.
TEST(MouseCursorTest, NamesHaveCodesOfTheirOwn)
{
    const std::pair<const char*, int> cases[] = {
        {"inherit", 0}, {"hand", 1}, {"closed-hand", 2}, {"crosshair", 3}, {"text", 4},
        {"left-right", 5}, {"drag-horizontal", 6}, {"drag-vertical", 7},
    };
    for (const auto& [name, code] : cases)
        EXPECT_EQ(AVMouseCursor::cursorFromString(name), code) << name;
    // If both gave the same window cursor, hiding the pointer would change nothing on the screen.
    EXPECT_NE(AVMouseCursor::windowCursorFor(AVMouseCursor::HIDDEN), AVMouseCursor::windowCursorFor(AVMouseCursor::INHERIT));
}

} // namespace
