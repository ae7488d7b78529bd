// The PUI camera in a real window on a private X server: PUI draws into a texture of the
// window size divided by the GUI pixel ratio, and clicks from the server reach PUI's widgets
// at the divided coordinates before any other handler sees them. A frame that lays the
// texture drawn last shows what a frame drawing it afresh shows.

#include "src/Viewer/av_os.hpp"
#include "src/Viewer/camera_group.hpp"
#include "src/Viewer/pui_camera.hpp"
#include "src/Viewer/tests/window_fixture.hpp"

#include "src/Main/standins.hpp"

#define PU_USE_NONE
#include <plib/pu.h>

#include <functional>
#include <iostream>
#include <vector>

namespace {

using aerovane::PUICamera;
using GEA = osgGA::GUIEventAdapter;

int pressed = 0;
void buttonCallback(puObject*)
{
    ++pressed;
    std::cout << "PUI button callback" << std::endl;
}

/// Reads the window's pixels once the GUI camera has drawn its frame.
class WindowCapture : public osg::Camera::DrawCallback
{
public:
    WindowCapture(int width, int height) : _width(width), _height(height) {}
    void operator()(osg::RenderInfo&) const override
    {
        pixels.assign(std::size_t(_width) * std::size_t(_height) * 4, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, _width, _height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    mutable std::vector<unsigned char> pixels;

private:
    int _width, _height;
};

/// The bar's menu titles (its buttons), in the order they were added.
std::vector<puObject*> menuTitles(puGroup* bar)
{
    std::vector<puObject*> titles;
    for (puObject* child = bar->getFirstChild(); child; child = child->getNextObject())
        if (child->getType() & PUCLASS_ONESHOT)
            titles.push_back(child);
    return titles;
}

/// Whether any menu of the bar is open.
bool menuOpen(puGroup* bar)
{
    for (puObject* child = bar->getFirstChild(); child; child = child->getNextObject())
        if ((child->getType() & PUCLASS_POPUP) && child->isVisible())
            return true;
    return false;
}

class PUICameraTest : public avtest::DisplayTest
{
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        startDisplay("1920x1080x24");
        props()->setIntValue("/sim/startup/xsize", 1920);
        props()->setIntValue("/sim/startup/ysize", 1080);
        props()->setBoolValue("/sim/startup/fullscreen", true);
        avOSOpenWindow(0, nullptr);
        avOSCreateViewer(true);
        avOSInit();
        avOSFrame(nullptr);
        props()->setDoubleValue("/sim/rendering/gui-pixel-ratio", 2.0);
        gui = aerovane::getGUICamera(aerovane::CameraGroup::getDefault());
        ASSERT_NE(gui, nullptr);
        pui = new PUICamera;
        pui->init(gui, avOSViewer());
        // PUI's own start needs the window's context.
        osgViewer::Viewer::Windows windows;
        avOSViewer()->getWindows(windows);
        ASSERT_FALSE(windows.empty());
        windows.front()->makeCurrent();
        static const bool started = [] {
            PUICamera::initPUI();
            return true;
        }();
        (void)started;
        windows.front()->releaseContext();
        pressed = 0;
    }
    void TearDown() override
    {
        if (gui && pui)
            gui->removeChildren(0, gui->getNumChildren());
        pui = nullptr;
        avOSCloseWindow();
        DisplayTest::TearDown();
    }
    osg::ref_ptr<GEA> event(GEA::EventType type, float x, float y, int button = 0, int mask = 0)
    {
        osg::ref_ptr<GEA> e = new GEA;
        e->setEventType(type);
        e->setWindowRectangle(0, 0, 1920, 1080);
        e->setInputRange(0, 0, 1920, 1080);
        e->setMouseYOrientation(GEA::Y_INCREASING_DOWNWARDS);
        e->setX(x);
        e->setY(y);
        e->setButton(button);
        e->setButtonMask(mask);
        return e;
    }
    bool handle(GEA& e) { return pui->eventHandler()->handle(e, *avOSViewer()); }

    osg::Camera* gui = nullptr;
    osg::ref_ptr<PUICamera> pui;
};

TEST_F(PUICameraTest, ThePuiTextureIsTheWindowDividedByTheRatio)
{
    EXPECT_EQ(pui->getName(), "PUI FBO camera");
    EXPECT_EQ(pui->getRenderOrder(), osg::Camera::PRE_RENDER);
    EXPECT_EQ(pui->getNodeMask(), 0x10u);
    ASSERT_NE(pui->getViewport(), nullptr);
    EXPECT_EQ(pui->getViewport()->width(), 960);
    EXPECT_EQ(pui->getViewport()->height(), 540);
    EXPECT_EQ(pui->texture()->getTextureWidth(), 960);
    EXPECT_EQ(pui->texture()->getTextureHeight(), 540);
    // The quad covers the window in window pixels.
    const auto* vertices = static_cast<const osg::Vec3Array*>(pui->fullScreenQuad()->getVertexArray());
    EXPECT_EQ((*vertices)[2], osg::Vec3(1920, 0, 1));
    EXPECT_EQ((*vertices)[3], osg::Vec3(1920, 1080, 1));
    (void)vertices;
    EXPECT_EQ(gui->getChild(gui->getNumChildren() - 1)->getName(), "PUI fullscreen Geode");
    EXPECT_EQ(avOSViewer()->getEventHandlers().front(), pui->eventHandler());
}

TEST_F(PUICameraTest, AClickFromTheServerPressesThePuiButton)
{
    // PUI (500, 250) from the top is (500, 290) in PUI's own bottom-up units.
    puOneShot* button = new puOneShot(480, 270, 520, 310);
    button->setCallback(buttonCallback);
    std::string id;
    avtest::runTool({"xdotool", "search", "--sync", "--name", "^Aerovane$"}, &id);
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(avtest::runTool({"xdotool", "mousemove", "--window", id, "1000", "500", "click", "1"}), 0);
    for (int frame = 0; frame < 5000 && pressed == 0; ++frame)
        avOSFrame(nullptr);
    EXPECT_EQ(pressed, 1);
    puDeleteObject(button);
}

TEST_F(PUICameraTest, ThePassCoversOnlyTheVisibleWidgets)
{
    pui->updateVisibleArea();
    EXPECT_EQ(pui->getNodeMask(), 0u) << "no widget: no PUI pass";
    puOneShot* button = new puOneShot(480, 270, 520, 310);
    pui->updateVisibleArea();
    EXPECT_EQ(pui->getNodeMask(), 0x10u);
    // The quad covers the button (with a margin) in window pixels, twice PUI's units.
    const osg::BoundingBox box = pui->fullScreenQuad()->getBoundingBox();
    EXPECT_LE(box.xMin(), 960.0f);
    EXPECT_GE(box.xMax(), 1040.0f);
    EXPECT_LE(box.yMin(), 540.0f);
    EXPECT_GE(box.yMax(), 620.0f);
    EXPECT_LT(box.xMax() - box.xMin(), 200.0f);
    const auto* texCoords = static_cast<const osg::Vec2Array*>(pui->fullScreenQuad()->getTexCoordArray(0));
    EXPECT_NEAR((*texCoords)[1].x(), box.xMin() / 1920.0f, 1e-4);
    button->hide();
    pui->updateVisibleArea();
    EXPECT_EQ(pui->getNodeMask(), 0u);
    puDeleteObject(button);

    // A menu open below its bar lies outside the bar's box and is drawn all the same.
    puGroup* bar = new puGroup(0, 500);
    new puFrame(0, 0, 100, 20);
    puPopup* menu = new puPopup(0, -200);
    new puOneShot(0, 0, 80, 200);
    menu->close();
    bar->close();
    menu->reveal();
    pui->updateVisibleArea();
    EXPECT_LE(pui->fullScreenQuad()->getBoundingBox().yMin(), 600.0f) << "the menu's bottom (PUI 300) is covered";
    puDeleteObject(bar);
}

TEST_F(PUICameraTest, NothingShownDrawsNoQuadAndAStillAreaIsNotSentAgain)
{
    osg::Geometry* quad = pui->fullScreenQuad();
    const osg::Array* vertices = quad->getVertexArray();
    const osg::Array* texCoords = quad->getTexCoordArray(0);
    struct Step {
        const char* name;
        std::function<void()> change;
        bool quadDrawn;  // the quad's mask lets the GUI camera's cull take it
        bool arraysSent; // its arrays were changed (and so sent to the driver again)
    };
    puOneShot* button = nullptr;
    const std::vector<Step> steps = {
        {"no widget", [] {}, false, false},
        {"no widget, a frame later", [] {}, false, false},
        {"a button is shown", [&] { button = new puOneShot(480, 270, 520, 310); }, true, true},
        {"the same button, a frame later", [] {}, true, false},
        {"the same button, redrawn after an event", [&] { pui->invalidate(); }, true, false},
        {"the button moves", [&] { button->setPosition(600, 300); }, true, true},
        {"the button is hidden", [&] { button->hide(); }, false, false},
        {"the button is shown again where it was", [&] { button->reveal(); }, true, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const unsigned vertexCount = vertices->getModifiedCount(), texCoordCount = texCoords->getModifiedCount();
        pui->updateVisibleArea();
        EXPECT_EQ(quad->getNodeMask() != 0u, step.quadDrawn);
        EXPECT_EQ(vertices->getModifiedCount() != vertexCount, step.arraysSent);
        EXPECT_EQ(texCoords->getModifiedCount() != texCoordCount, step.arraysSent);
    }
    // A new window size lays the same widgets' quad out again.
    const unsigned vertexCount = vertices->getModifiedCount();
    pui->resize(1000, 600);
    pui->updateVisibleArea();
    EXPECT_NE(vertices->getModifiedCount(), vertexCount);
    EXPECT_NE(quad->getNodeMask(), 0u);
    puDeleteObject(button);
}

TEST_F(PUICameraTest, DragsScrollsResizesAndHandledEvents)
{
    puOneShot* button = new puOneShot(480, 270, 520, 310);
    // A press outside every widget is not PUI's: the drag after it is not sent.
    EXPECT_FALSE(handle(*event(GEA::PUSH, 10, 10, GEA::LEFT_MOUSE_BUTTON, GEA::LEFT_MOUSE_BUTTON)));
    EXPECT_FALSE(handle(*event(GEA::DRAG, 1000, 500, 0, GEA::LEFT_MOUSE_BUTTON)));
    EXPECT_FALSE(pui->eventHandler()->isDragging());
    // A press on the button is: a release while another button is held keeps the drag.
    EXPECT_TRUE(handle(*event(GEA::PUSH, 1000, 500, GEA::LEFT_MOUSE_BUTTON, GEA::LEFT_MOUSE_BUTTON)));
    EXPECT_TRUE(pui->eventHandler()->isDragging());
    handle(*event(GEA::RELEASE, 1000, 500, GEA::LEFT_MOUSE_BUTTON, GEA::RIGHT_MOUSE_BUTTON));
    EXPECT_TRUE(pui->eventHandler()->isDragging());
    handle(*event(GEA::RELEASE, 1000, 500, GEA::RIGHT_MOUSE_BUTTON, 0));
    EXPECT_FALSE(pui->eventHandler()->isDragging());

    osg::ref_ptr<GEA> scroll = event(GEA::SCROLL, 1000, 500);
    scroll->setScrollingMotionDelta(0, 0);
    EXPECT_FALSE(handle(*scroll));

    // A resize sizes the camera and is left to the handlers after it.
    osg::ref_ptr<GEA> resize = event(GEA::RESIZE, 0, 0);
    resize->setWindowRectangle(0, 0, 1000, 600);
    EXPECT_FALSE(handle(*resize));
    EXPECT_EQ(pui->getViewport()->width(), 500);
    EXPECT_EQ(pui->getViewport()->height(), 300);

    osg::ref_ptr<GEA> handled = event(GEA::PUSH, 500, 250, GEA::LEFT_MOUSE_BUTTON, GEA::LEFT_MOUSE_BUTTON);
    handled->setHandled(true);
    EXPECT_FALSE(handle(*handled));
    puDeleteObject(button);
}

TEST_F(PUICameraTest, AFrameReusingThePuiTextureShowsWhatARedrawShows)
{
    osg::ref_ptr<WindowCapture> capture = new WindowCapture(1920, 1080);
    gui->setFinalDrawCallback(capture.get());

    static char quit[] = "Quit", about[] = "About", view[] = "Cockpit";
    char* fileItems[] = {quit, about, nullptr};
    puCallback fileCallbacks[] = {nullptr, nullptr, nullptr};
    char* viewItems[] = {view, nullptr};
    puCallback viewCallbacks[] = {nullptr, nullptr};
    puMenuBar* bar = nullptr;
    puGroup* dialog = nullptr;
    puText* text = nullptr;
    static std::string liveText = "12.5 kt";

    // A mouse event over the bar's first button, in window pixels (PUI units are two).
    auto overFirstButton = [&](GEA::EventType type, int button, int mask) {
        const puBox* barBox = bar->getABox();
        const puBox* box = menuTitles(bar).front()->getABox();
        const float x = float(barBox->min[0] + (box->min[0] + box->max[0]) / 2) * 2;
        const float y = 1080 - float(barBox->min[1] + (box->min[1] + box->max[1]) / 2) * 2;
        return event(type, x, y, button, mask);
    };
    struct Step {
        const char* name;
        std::function<void()> change;
        unsigned changedRedraws; // in the first frame after the change
        unsigned stillRedraws;   // in each still frame after it
    };
    // The bar places itself at the top of the window in its first draws: the table starts
    // once two draws have run and frames go by without one.
    bar = new puMenuBar;
    bar->add_submenu("File", fileItems, fileCallbacks);
    bar->add_submenu("View", viewItems, viewCallbacks);
    bar->close();
    ASSERT_EQ(menuTitles(bar).size(), 2u);
    unsigned settled = 0;
    for (int frame = 0; frame < 20 && settled < 3; ++frame) {
        if (frame < 2)
            pui->invalidate();
        const unsigned before = pui->redraws();
        avOSFrame(nullptr);
        settled = pui->redraws() == before ? settled + 1 : 0;
    }
    ASSERT_EQ(settled, 3u) << "the bar's frames settle";

    const std::vector<Step> steps = {
        {"still frames", [] {}, 0, 0},
        {"the mouse moves over the bar", [&] { handle(*overFirstButton(GEA::MOVE, 0, 0)); }, 1, 0},
        {"a menu title is greyed out with no event", [&] { menuTitles(bar).back()->greyOut(); }, 1, 0},
        {"a menu opens on a press on its title",
         [&] {
             handle(*overFirstButton(GEA::PUSH, GEA::LEFT_MOUSE_BUTTON, GEA::LEFT_MOUSE_BUTTON));
             ASSERT_TRUE(menuOpen(bar));
         },
         1, 1},
        {"the menu closes on the release",
         [&] {
             handle(*overFirstButton(GEA::RELEASE, GEA::LEFT_MOUSE_BUTTON, 0));
             ASSERT_FALSE(menuOpen(bar));
         },
         1, 0},
        {"a dialog opens",
         [&] {
             dialog = new puGroup(600, 300);
             new puFrame(0, 0, 300, 120);
             text = new puText(20, 40);
             text->setLabel(liveText.c_str());
             dialog->close();
         },
         1, 1},
        {"the dialog's live text changes with no event",
         [&] {
             liveText = "14.0 kt";
             text->setLabel(liveText.c_str());
         },
         1, 1},
        {"the dialog closes", [&] { dialog->hide(); }, 1, 0},
        {"the window is resized",
         [&] {
             osg::ref_ptr<GEA> resize = event(GEA::RESIZE, 0, 0);
             handle(*resize);
         },
         1, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        unsigned before = pui->redraws();
        avOSFrame(nullptr);
        const std::vector<unsigned char> changed = capture->pixels;
        EXPECT_EQ(pui->redraws() - before, step.changedRedraws);
        pui->invalidate();
        before = pui->redraws();
        avOSFrame(nullptr);
        ASSERT_EQ(pui->redraws() - before, 1u) << "an invalidated texture is drawn again";
        const std::vector<unsigned char> redrawn = capture->pixels;
        ASSERT_FALSE(redrawn.empty());
        EXPECT_TRUE(changed == redrawn);
        for (int frame = 0; frame < 10; ++frame) {
            before = pui->redraws();
            avOSFrame(nullptr);
            EXPECT_EQ(pui->redraws() - before, step.stillRedraws) << "still frame " << frame;
            EXPECT_TRUE(capture->pixels == redrawn) << "still frame " << frame;
        }
    }
    gui->setFinalDrawCallback(nullptr);
    puDeleteObject(dialog);
    puDeleteObject(bar);
}

} // namespace
