// The HUD layer in a real window on a private X server: the renderer puts it into the GUI
// camera, where it hands the draw thread's render state to the "hud" subsystem in window
// coordinates over the scene; a renderer that goes takes its layer along.

#include "src/Viewer/av_os.hpp"
#include "src/Viewer/camera_group.hpp"
#include "src/Viewer/hud_drawable.hpp"
#include "src/Viewer/renderer_compositor.hpp"
#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

#include <osg/GL>
#include <osg/Geode>

#include <atomic>
#include <utility>

namespace {

/// A HUD that fills the lower left quarter of the window with green.
class QuarterHUD : public KSSubsystem, public AVHUDDraw
{
public:
    void update(double) override {}
    bool shown() const override { return visible; }
    void draw(osg::State&) override
    {
        ++draws;
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_LIGHTING);
        glColor4f(0, 1, 0, 1);
        glRectf(0, 0, 320, 240);
    }
    std::atomic<int> draws{0};
    std::atomic<bool> visible{true};
};

class HUDWindowTest : public avtest::DisplayTest
{
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        startDisplay("800x600x24");
        props()->setIntValue("/sim/startup/xsize", 640);
        props()->setIntValue("/sim/startup/ysize", 480);
    }
    void TearDown() override
    {
        globals->setRenderer(nullptr);
        avOSCloseWindow();
        DisplayTest::TearDown();
    }
    /// The number of HUD layers in the GUI camera.
    static int hudLayers()
    {
        int n = 0;
        osg::Camera* gui = aerovane::getGUICamera(aerovane::CameraGroup::getDefault());
        for (unsigned i = 0; gui && i < gui->getNumChildren(); ++i)
            if (const osg::Geode* geode = gui->getChild(i)->asGeode())
                n += geode->getNumDrawables() == 1 && dynamic_cast<const KSHUDDrawable*>(geode->getDrawable(0));
        return n;
    }
};

TEST_F(HUDWindowTest, TheHUDDrawsInWindowCoordinatesOverTheScene)
{
    auto* renderer = new aerovane::RendererCompositor;
    globals->setRenderer(renderer);
    avOSOpenWindow(0, nullptr);
    avOSCreateViewer(true);
    renderer->setupView();
    avOSInit();
    renderer->init();
    EXPECT_EQ(hudLayers(), 1);
    const avtest::WindowGeometry window = avtest::windowGeometry("Aerovane");
    // The view manager's part: the group's cameras, the GUI's among them, get their frame.
    const auto frames = [] {
        for (int frame = 0; frame < 5; ++frame) {
            aerovane::CameraGroup::getDefault()->update(osg::Vec3d(7e6, 0, 0), osg::Quat());
            avOSFrame(nullptr);
        }
    };
    const auto colours = [&](const char* name) {
        osg::ref_ptr<osg::Image> shot = avtest::screenshot((root / name).utf8Str());
        EXPECT_TRUE(shot);
        const auto at = [&](int x, int yFromTop) {
            return shot ? shot->getColor(unsigned(window.x + x), unsigned(shot->t() - 1 - (window.y + yFromTop)))
                        : osg::Vec4();
        };
        return std::pair{at(100, window.height - 100), at(window.width - 100, 100)};
    };

    // Without a "hud" subsystem the layer draws nothing (and the frame goes on).
    frames();
    EXPECT_LT(colours("plain.png").first.g(), 0.9);

    // Lower left: the HUD's green over the splash; upper right: the splash alone.
    auto* hud = new QuarterHUD;
    globals->addSubsystem("hud", hud, KSSubsystemMgr::DISPLAY);
    frames();
    EXPECT_GT(hud->draws.load(), 0);
    const auto [lowerLeft, upperRight] = colours("hud.png");
    EXPECT_GT(lowerLeft.g(), 0.9) << lowerLeft.r() << " " << lowerLeft.g() << " " << lowerLeft.b();
    EXPECT_LT(lowerLeft.r(), 0.1);
    EXPECT_LT(upperRight.g(), 0.9) << upperRight.r() << " " << upperRight.g() << " " << upperRight.b();

    // Switched off, the HUD is not drawn at all (the layer leaves the GL state alone), and
    // switched on again it is drawn as before.
    hud->visible = false;
    hud->draws = 0;
    frames();
    EXPECT_EQ(hud->draws.load(), 0);
    EXPECT_LT(colours("hidden.png").first.g(), 0.9);
    hud->visible = true;
    frames();
    EXPECT_GT(hud->draws.load(), 0);
    EXPECT_GT(colours("shown-again.png").first.g(), 0.9);

    // The next renderer (a reset's) brings its own layer in place of the old one.
    auto* next = new aerovane::RendererCompositor;
    globals->setRenderer(next);
    next->setupView();
    next->init();
    EXPECT_EQ(hudLayers(), 1);
}

} // namespace
