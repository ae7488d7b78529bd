// Canvas windows on a desktop canvas of one manager: the decoration canvas a border and a
// shadow make (its sizes, the content and shadow images, when it is rebuilt and destroyed),
// resize requests, pointer positions relative to the window, raising, layouts handed to the
// content canvas, visibility through layouts, and the missing canvas manager.

#include "canvas_fixture.hpp"

#include "keelson/canvas/layout/box_layout.hpp"
#include "keelson/canvas/mouse_event.hpp"
#include "keelson/canvas/probe/probe_adapter.hpp"
#include "keelson/canvas/window.hpp"

#include <optional>

using namespace keelson::canvas;
using keelson::testing::LogCapture;

namespace {

// Exercises canvas windows from property writes to the decoration canvas, events, layouts and
// visibility that follow from them. The fixture makes its own adapter and manager, registers the
// manager as the "Canvas" subsystem, where a window looks for it, and puts each window from
// addWindow() on one desktop canvas. Most effects of a property show only after mgr->update(0), so
// tests write, update and then read the window's properties and its decoration. Log messages are
// part of what is checked, and this helper counts the messages that contain a text, each one once.
size_t countLogged(const std::vector<keelson::testing::LoggedMessage>& messages, const std::string& text)
{
    size_t n = 0;
    for (const auto& m : messages)
        n += m.text.find(text) != std::string::npos;
    return n;
}

class WindowTest : public keelson::canvas::testing::CanvasFixture
{
protected:
    // The factory entry for Window is what lets createChild() in addWindow() make one.
    static void SetUpTestSuite()
    {
        CanvasFixture::SetUpTestSuite();
        Group::staticInit();
        childFactories()[Window::TYPE_NAME] = &Window::create;
    }
    // Replaces the base SetUp instead of calling it, because these tests need an adapter that can
    // read pictures from the source data and can hand out the manager. The desktop comes last,
    // since it is made by that manager.
    void SetUp() override
    {
        adapter = std::make_shared<ProbeAdapter>(sourceFontDir(), nullptr);
        adapter->setImageDir(VANESIM_SOURCE_DATA_DIR);
        setSystemAdapter(adapter);
        root = new KSPropertyNode;
        mgr = std::make_unique<CanvasMgr>(root->getNode("canvas/by-index", true));
        mgr->init();
        adapter->setSubsystem("Canvas", mgr.get());
        desktop = sizedCanvas(800, 600);
    }
    // The adapter handle is cleared last, so that whatever the base class tears down can still
    // reach it.
    void TearDown() override
    {
        CanvasFixture::TearDown();
        setSystemAdapter(nullptr);
    }

    /// A window on the desktop at (x, y).
    WindowPtr addWindow(float x = 0, float y = 0)
    {
        // Goes through the element factories, as an ordinary child of the desktop's root group
        // does.
        ElementPtr element = desktop->getRootGroup()->createChild(Window::TYPE_NAME);
        auto* window = dynamic_cast<Window*>(element.get());
        // gtest's ASSERT macros return without a value and so cannot be used in a function that
        // returns a window.
        EXPECT_NE(window, nullptr);
        window->getProps()->setFloatValue("tf/t[0]", x);
        window->getProps()->setFloatValue("tf/t[1]", y);
        return WindowPtr(window);
    }
    /// A content canvas whose view is w x h.
    CanvasPtr content(int w, int h)
    {
        CanvasPtr canvas = sizedCanvas(w, h);
        // The view is written as well as the size because a window measures its content by the
        // view, and by the texture size only when no view was written.
        canvas->getProps()->setIntValue("view[0]", w);
        canvas->getProps()->setIntValue("view[1]", h);
        return canvas;
    }
    // Counts by name, walking the indices from 0 and stopping at the first one without a canvas;
    // one that came after a gap would not be counted.
    size_t decorationCanvases() const
    {
        size_t n = 0;
        for (size_t i = 0; CanvasPtr c = mgr->getCanvas(i); ++i)
            n += c->getProps()->getStringValue("name") == std::string("window-decoration");
        return n;
    }

    std::shared_ptr<ProbeAdapter> adapter;
    CanvasPtr desktop;
};

// One row of input and the expected result. size is the content plus the border, and the
// decoration canvas adds outset on each side: 320 + 2 * 10 = 340, then 340 + 2 * 8 = 356. The
// content image starts at outset plus border, here 18. An unset optional or a null border leaves
// the property unwritten, which differs from writing 0.
struct DecorationCase {
    const char* what;
    std::optional<std::pair<int, int>> view;  // the content canvas's view, none: no content
    const char* border;                       // nullptr: never written
    std::optional<float> shadow, inset;
    int decoW, decoH;  // 0: no decoration canvas
    int sizeW, sizeH, outset;
    int contentX, contentY;
    float sliceWidth;  // 0: no shadow image
};

TEST_F(WindowTest, DecorationSizesFollowBorderShadowAndContent)
{
    // Points that the rows pin down: a radius of 1.4 gives no shadow at all, a single border value
    // serves both axes, and of two values the first is vertical. A percentage is taken from the
    // content's own width and height, so 10% of 320 x 200 is 32 and 20. An inset of 2.4 widens the
    // slice from 4 to 6, but a negative one does not narrow it. Without content the window is 400
    // x 300.
    const DecorationCase cases[] = {
        {"border 10, shadow 8", std::pair(320, 200), "10", 8.0f, {}, 356, 236, 340, 220, 8, 18, 18, 8},
        {"shadow 1.4 rounds to none", std::pair(320, 200), nullptr, 1.4f, {}, 0, 0, 320, 200, 0, 0, 0, 0},
        {"shadow 1.6 rounds to 2", std::pair(320, 200), nullptr, 1.6f, {}, 324, 204, 320, 200, 2, 2, 2, 2},
        {"border without shadow", std::pair(320, 200), "10", 1.4f, {}, 340, 220, 340, 220, 0, 10, 10, 0},
        {"nothing, no content", std::nullopt, nullptr, 0.0f, {}, 0, 0, 400, 300, 0, 0, 0, 0},
        {"vertical and horizontal", std::pair(320, 200), "5 10", 8.0f, -3.0f, 356, 226, 340, 210, 8, 18, 13, 8},
        {"inset adds to the slice", std::pair(320, 200), "0", 4.0f, 2.4f, 328, 208, 320, 200, 4, 4, 4, 6},
        {"percent of the content", std::pair(320, 200), "10%", {}, {}, 384, 240, 384, 240, 0, 32, 20, 0},
    };
    for (const DecorationCase& c : cases) {
        SCOPED_TRACE(c.what);
        WindowPtr window = addWindow();
        KSPropertyNode* props = window->getProps();
        CanvasPtr shown;
        if (c.view) {
            shown = content(c.view->first, c.view->second);
            window->setCanvasContent(shown);
        }
        if (c.border)
            props->setStringValue("decoration-border", c.border);
        if (c.shadow)
            props->setFloatValue("shadow-radius", *c.shadow);
        if (c.inset)
            props->setFloatValue("shadow-inset", *c.inset);
        // The decoration is worked out here, once, from everything written above.
        mgr->update(0);

        EXPECT_EQ(props->getIntValue("size[0]"), c.sizeW);
        EXPECT_EQ(props->getIntValue("size[1]"), c.sizeH);
        EXPECT_EQ(props->getIntValue("outset"), c.outset);
        CanvasPtr decoration = window->getCanvasDecoration();
        // Fatal, since the checks below depend on which of the two forms the window took.
        ASSERT_EQ(static_cast<bool>(decoration), c.decoW != 0);
        if (!decoration) {
            // Undecorated, the window draws the content canvas itself; with no content both sides
            // are null.
            EXPECT_EQ(window->getSrcCanvas().lock(), shown);
            window->removeNodeFromParent();
            continue;
        }
        KSPropertyNode* deco = decoration->getProps();
        EXPECT_EQ(deco->getIntValue("size[0]"), c.decoW);
        EXPECT_EQ(deco->getIntValue("size[1]"), c.decoH);
        EXPECT_EQ(deco->getIntValue("view[0]"), c.decoW);
        EXPECT_EQ(deco->getIntValue("view[1]"), c.decoH);
        EXPECT_EQ(deco->getStringValue("background"), std::string("rgba(0,0,0,0)"));
        EXPECT_EQ(window->getSrcCanvas().lock(), decoration);

        GroupPtr droot = decoration->getRootGroup();
        auto* image = dynamic_cast<Image*>(droot->getChild("content").get());
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->getSrcCanvas().lock(), shown);
        EXPECT_EQ(image->getProps()->getIntValue("x"), c.contentX);
        EXPECT_EQ(image->getProps()->getIntValue("y"), c.contentY);
        // Reading the optional is valid here because each row that expects a decoration also has a
        // content view.
        EXPECT_EQ(image->getProps()->getIntValue("size[0]"), c.view->first);
        EXPECT_EQ(image->getProps()->getIntValue("size[1]"), c.view->second);
        // Above the border, while the shadow at -1 lies beneath it.
        EXPECT_EQ(image->getProps()->getIntValue("z-index"), 1);
        GroupPtr border = decoration->getGroup("decoration");
        ASSERT_TRUE(border);
        // The border group is moved in by the outset, which leaves the rim of the canvas to the
        // shadow.
        EXPECT_EQ(border->getProps()->getFloatValue("tf/t[0]"), float(c.outset));

        auto* shadow = dynamic_cast<Image*>(droot->getChild("shadow").get());
        // Fatal on a mismatch: a shadow image must be there exactly when the row gives a slice
        // width.
        ASSERT_EQ(shadow != nullptr, c.sliceWidth != 0);
        if (shadow) {
            const KSPropertyNode* s = shadow->getProps();
            EXPECT_EQ(s->getStringValue("src"), std::string("gui/images/shadow.png"));
            EXPECT_EQ(s->getFloatValue("slice"), 7.0f);
            EXPECT_EQ(s->getStringValue("fill"), std::string("#000000"));
            EXPECT_EQ(s->getFloatValue("slice-width"), c.sliceWidth);
            // The shadow covers the whole decoration canvas, not just the rim.
            EXPECT_EQ(s->getIntValue("size[0]"), c.decoW);
            EXPECT_EQ(s->getIntValue("size[1]"), c.decoH);
            EXPECT_EQ(s->getIntValue("z-index"), -1);
            EXPECT_NE(shadow->getImage(), nullptr) << "the shadow picture is read";
        }
        // The decoration goes with its window.
        decoration.reset();
        window->removeNodeFromParent();
        window.reset();
        // The local pointers to decoration and window were dropped first, so they cannot be what
        // keeps the canvas alive.
        EXPECT_EQ(decorationCanvases(), 0u);
    }
}

// Follows one window through a chain of changes; each step starts from the state the last one
// left, so their order matters.
TEST_F(WindowTest, DecorationIsRebuiltOnlyAfterItsPropertiesChange)
{
    WindowPtr window = addWindow();
    KSPropertyNode* props = window->getProps();
    props->setIntValue("size[0]", 50);
    props->setIntValue("size[1]", 60);
    mgr->update(0);
    EXPECT_EQ(props->getIntValue("size[0]"), 50) << "never decorated: the size given stays";

    CanvasPtr shown = content(320, 200);
    window->setCanvasContent(shown);
    props->setStringValue("decoration-border", "10");
    props->setFloatValue("shadow-radius", 8);
    mgr->update(0);
    ASSERT_TRUE(window->getCanvasDecoration());
    EXPECT_EQ(decorationCanvases(), 1u);

    // "content-size" replaces the content canvas's view; "update" rebuilds at once.
    props->setIntValue("content-size[0]", 100);
    props->setIntValue("content-size[1]", 50);
    props->setBoolValue("update", true);
    // 100 + 2 * 10, with no frame run. The decoration height below is 50 + 2 * 10 + 2 * 8 = 86.
    EXPECT_EQ(props->getIntValue("size[0]"), 120);
    EXPECT_EQ(window->getCanvasDecoration()->getProps()->getIntValue("size[1]"), 86);

    // A border that does not parse keeps the old one.
    {
        LogCapture log;
        props->setStringValue("decoration-border", "%");
        props->setBoolValue("update", true);
        // One warning for the bad value, and the window still measures 120 with the old border of
        // 10.
        EXPECT_EQ(countLogged(log.take(), "decoration-border"), 1u);
    }
    EXPECT_EQ(props->getIntValue("size[0]"), 120);

    // Shadow off: its image goes, the canvas stays for the border.
    props->setFloatValue("shadow-radius", 0);
    mgr->update(0);
    ASSERT_TRUE(window->getCanvasDecoration());
    // The canvas stays because the border of 10 still needs it.
    EXPECT_FALSE(window->getCanvasDecoration()->getRootGroup()->getChild("shadow"));
    EXPECT_EQ(props->getIntValue("outset"), 0);

    // Neither border nor shadow: the window shows its content itself again.
    props->setStringValue("decoration-border", "none");
    mgr->update(0);
    EXPECT_FALSE(window->getCanvasDecoration());
    EXPECT_EQ(decorationCanvases(), 0u);
    EXPECT_EQ(window->getSrcCanvas().lock(), shown);
    // The border is gone, but "content-size" still overrides the 320 of the content canvas's view.
    EXPECT_EQ(props->getIntValue("size[0]"), 100);
    EXPECT_EQ(props->getIntValue("outset"), 0);

    // A later content canvas reaches the content image of a decorated window.
    props->setFloatValue("shadow-radius", 4);
    mgr->update(0);
    CanvasPtr other = content(64, 64);
    window->setCanvasContent(other);
    // Looked up afresh, because the earlier decoration was destroyed. No update runs after
    // setCanvasContent(), so the new canvas has to reach the image directly.
    auto* image = dynamic_cast<Image*>(window->getCanvasDecoration()->getRootGroup()->getChild("content").get());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getSrcCanvas().lock(), other);
    // The window itself keeps drawing the decoration; only the image inside it changes its source.
    EXPECT_EQ(window->getSrcCanvas().lock(), window->getCanvasDecoration());
}

TEST_F(WindowTest, UndecoratedAgainTheWindowIsDrawnAtItsSize)
{
    // A content canvas whose view was never written shows its whole texture: its size counts.
    WindowPtr window = addWindow();
    KSPropertyNode* props = window->getProps();
    window->setCanvasContent(sizedCanvas(300, 100));
    props->setFloatValue("shadow-radius", 8);
    mgr->update(0);
    // The shadow adds to the outset and not to the window's size, so this is the bare texture
    // width.
    EXPECT_EQ(props->getIntValue("size[0]"), 300);
    EXPECT_EQ(props->getIntValue("outset"), 8);
    ASSERT_TRUE(window->getCanvasDecoration());

    // Without a decoration nothing is drawn around the window: the outset goes too.
    props->setFloatValue("shadow-radius", 0);
    mgr->update(0);
    EXPECT_FALSE(window->getCanvasDecoration());
    EXPECT_EQ(props->getIntValue("size[0]"), 300);
    EXPECT_EQ(props->getIntValue("size[1]"), 100);
    EXPECT_EQ(props->getIntValue("outset"), 0);
}

TEST_F(WindowTest, WithoutCanvasManagerTheLooksStay)
{
    // Only the window's lookup is cut off. The test's own mgr still runs the updates and still
    // counts canvases.
    adapter->setSubsystem("Canvas", nullptr);
    WindowPtr window = addWindow();
    KSPropertyNode* props = window->getProps();
    props->setIntValue("size[0]", 50);
    props->setFloatValue("shadow-radius", 8);
    LogCapture log;
    mgr->update(0);
    // The second update must stay silent: the first failed attempt already marked the decoration
    // as handled, so a missing manager does not log on every frame.
    mgr->update(0);
    EXPECT_EQ(countLogged(log.take(), "canvas::Window: no canvas manager!"), 1u) << "clean until written again";
    EXPECT_FALSE(window->getCanvasDecoration());
    EXPECT_EQ(props->getIntValue("size[0]"), 50);
    EXPECT_EQ(decorationCanvases(), 0u);
}

TEST_F(WindowTest, HugeAndNanSizesSaturate)
{
    WindowPtr window = addWindow();
    KSPropertyNode* props = window->getProps();
    // NaN counts as no shadow, hence the outset of 0 below.
    props->setDoubleValue("shadow-radius", std::nan(""));
    props->setStringValue("decoration-border", "1e30");
    mgr->update(0);
    // A border of 1e30 is far beyond int, and converting such a float directly is undefined in
    // C++, so the size stops at the largest int.
    EXPECT_EQ(props->getIntValue("size[0]"), 2147483647);
    EXPECT_EQ(props->getIntValue("outset"), 0);
}

TEST_F(WindowTest, ResizeRequestsAreWrittenNotApplied)
{
    struct Step {
        uint8_t mode;
        osg::Vec2f offset;
        int top, right, bottom, left, status;
    };
    // Offsets count from the window's size of 200 x 100 and not from the previous step, so 15 and
    // then 20 give 215 and 220. Fractions are cut off: 100 + 7.9 becomes 107. An edge that is not
    // dragged keeps its last request, as the bottom does in the third step, where right wins over
    // left. RESIZE_NONE ends the request and ignores its offset.
    const Step steps[] = {
        {Window::RESIZE_INIT | Window::RESIZE_RIGHT, {15, 0}, 0, 215, 100, 0, 1},
        {Window::RESIZE_RIGHT | Window::RESIZE_BOTTOM, {20, 7.9f}, 0, 220, 107, 0, 1},
        // Left or top only when the opposite edge is not dragged.
        {Window::RESIZE_LEFT | Window::RESIZE_RIGHT | Window::RESIZE_TOP, {-5, -6}, -6, 195, 107, 0, 1},
        {Window::RESIZE_NONE, {99, 99}, -6, 195, 107, 0, 0},
    };
    WindowPtr window = addWindow(30, 40);
    KSPropertyNode* props = window->getProps();
    props->setIntValue("size[0]", 200);
    props->setIntValue("size[1]", 100);
    for (const Step& s : steps) {
        SCOPED_TRACE(int(s.mode));
        window->handleResize(s.mode, s.offset);
        EXPECT_EQ(props->getIntValue("resize-top"), s.top);
        EXPECT_EQ(props->getIntValue("resize-right"), s.right);
        EXPECT_EQ(props->getIntValue("resize-bottom"), s.bottom);
        EXPECT_EQ(props->getIntValue("resize-left"), s.left);
        EXPECT_EQ(props->getIntValue("resize-status"), s.status);
    }
    EXPECT_EQ(props->getIntValue("size[0]"), 200) << "the window keeps its size";

    // The defaults: not resizable, but capturing events. Both follow the properties as soon as
    // they are written.
    EXPECT_FALSE(window->isResizable());
    EXPECT_TRUE(window->isCapturingEvents());
    props->setBoolValue("resize", true);
    props->setBoolValue("capture-events", false);
    EXPECT_TRUE(window->isResizable());
    EXPECT_FALSE(window->isCapturingEvents());

    // Position plus size: 30 + 200 and 40 + 100. The pending resize requests do not enter into it.
    const Image::Rect r = window->getScreenRegion();
    EXPECT_EQ(r.left, 30);
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.right, 230);
    EXPECT_EQ(r.bottom, 140);
}

TEST_F(WindowTest, SettingsReadInBeforeTheWindowApply)
{
    KSPropertyNode* node = new KSPropertyNode;
    // Takes ownership of the bare node before it is used, since no property tree holds it.
    KSPropertyNode_ptr hold(node);
    node->setBoolValue("resize", true);
    node->setStringValue("decoration-border", "3");
    // Built by its constructor and not through createChild(), so the test calls update() and
    // onDestroy() itself. The properties already exist at this point, and no change notification
    // will announce them.
    WindowPtr window(new Window(desktop, node, {}, desktop->getRootGroup().get()));
    osg::ref_ptr<osg::MatrixTransform> sceneNode = window->releaseSceneNode();
    EXPECT_TRUE(window->isResizable());
    // The source rectangle defaults to normalized coordinates with the right edge at 1, the full
    // width of the source.
    EXPECT_EQ(node->getFloatValue("source/right"), 1.0f);
    EXPECT_TRUE(node->getBoolValue("source/normalized"));
    window->update(0);
    ASSERT_TRUE(window->getCanvasDecoration());
    // The 400 of a window without content plus a border of 3 on both sides.
    EXPECT_EQ(node->getIntValue("size[0]"), 406);
    window->onDestroy();
}

// Sends one press at screen (250, 120) to a window at (200, 100) and checks the position at each
// level.
TEST_F(WindowTest, PointerPositionsAreRelativeToTheWindow)
{
    WindowPtr window = addWindow(200, 100);
    CanvasPtr shown = content(320, 200);
    keelson::canvas::testing::CanvasFixture::addLeaf(shown->getProps(), "target", 30, 0, 20, 20);
    window->setCanvasContent(shown);
    window->getProps()->setStringValue("decoration-border", "10");
    window->getProps()->setFloatValue("shadow-radius", 8);
    // The border and shadow have to be applied before the press, as the way into the content
    // depends on them.
    mgr->update(0);

    osg::Vec2f atWindow, atLeaf;
    window->addEventListener("mousedown", [&](const EventPtr& e) {
        atWindow = static_cast<MouseEvent&>(*e).getLocalPos();
    });
    ElementPtr leaf = shown->getRootGroup()->getChild("target");
    ASSERT_TRUE(leaf);
    leaf->addEventListener("mousedown", [&](const EventPtr& e) {
        atLeaf = static_cast<MouseEvent&>(*e).getLocalPos();
    });

    KSSharedPtr<MouseEvent> press(new MouseEvent);
    press->type = Event::MOUSE_DOWN;
    press->screen_pos.set(250, 120);
    EXPECT_TRUE(window->handleEvent(press));
    EXPECT_EQ(press->getClientPos(), osg::Vec2f(50, 20));
    // The shadow of 8 does not shift this: it lies outside the window, whose origin is the corner
    // of the border.
    EXPECT_EQ(atWindow, osg::Vec2f(50, 20));
    // Through the border (10) into the content, then into the leaf at (30, 0).
    EXPECT_EQ(atLeaf, osg::Vec2f(10, 10));
}

TEST_F(WindowTest, RaiseMovesAboveTheWindowsOfItsZIndex)
{
    WindowPtr first = addWindow();
    WindowPtr second = addWindow();
    GroupPtr group = desktop->getRootGroup();
    // The later child has the higher index and is drawn over the earlier one.
    ASSERT_EQ(group->getChildByIndex(1), ElementPtr(second.get()));
    EXPECT_EQ(first->getProps()->getChild("z-index"), nullptr);
    first->raise();
    // raise() writes the z-index even though the value stays 0; before it, the window had no such
    // node.
    ASSERT_NE(first->getProps()->getChild("z-index"), nullptr);
    EXPECT_EQ(first->getProps()->getIntValue("z-index"), 0);
    EXPECT_EQ(group->getChildByIndex(1), ElementPtr(first.get())) << "drawn on top";
    second->raise();
    // Raising works again for a window that was on top before and has been overtaken.
    EXPECT_EQ(group->getChildByIndex(1), ElementPtr(second.get()));
}

TEST_F(WindowTest, LayoutWaitsForTheContentCanvas)
{
    WindowPtr window = addWindow();
    LayoutItemRef early(new VBoxLayout);
    // There is no content canvas yet, so the window keeps the layout until one is set.
    window->setLayout(early);
    CanvasPtr shown = content(320, 200);
    EXPECT_FALSE(shown->getLayout());
    window->setCanvasContent(shown);
    EXPECT_EQ(shown->getLayout(), early);
    EXPECT_EQ(early->getCanvas(), shown);
    mgr->update(0);
    // The layout gets its geometry during the update, and it is the content's area, not the
    // window's default size.
    EXPECT_EQ(early->geometry(), LayoutRect(0, 0, 320, 200));

    LayoutItemRef late(new HBoxLayout);
    window->setLayout(late);
    // With a content canvas present the layout is passed on at once and replaces the earlier one.
    EXPECT_EQ(shown->getLayout(), late);
}

// A window is visible only if neither it nor the layout around it is hidden; isExplicitlyHidden()
// tells which of the two is the cause.
TEST_F(WindowTest, VisibilityFollowsTheLayoutItem)
{
    WindowPtr window = addWindow();
    KSSharedPtr<HBoxLayout> box(new HBoxLayout);
    box->addItem(LayoutItemRef(window.get()));
    EXPECT_TRUE(window->isVisible());

    box->setVisible(false);
    EXPECT_FALSE(window->isVisible()) << "a hidden parent hides the window";
    EXPECT_FALSE(window->isExplicitlyHidden());
    // Showing the window itself cannot override the hidden box.
    window->setVisible(true);
    EXPECT_FALSE(window->isVisible()) << "still inside a hidden layout";
    box->setVisible(true);
    window->setVisible(true);
    EXPECT_TRUE(window->isVisible());

    // The property counts as hiding the window itself, unlike the hidden box above, and writing
    // true takes that back.
    window->getProps()->setBoolValue("visible", false);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->isExplicitlyHidden());
    window->getProps()->setBoolValue("visible", true);
    EXPECT_TRUE(window->isVisible());
}

} // namespace
