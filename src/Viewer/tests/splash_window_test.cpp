// The splash screen drawn in a real window on a private X server: a screenshot of the
// screen (ImageMagick's import) shows the test picture's colour at the centre of the window
// and the moving progress bar along its bottom edge; once the scenery is loaded the renderer
// fades it out and it takes itself apart; a redout then tints the scene.

#include "src/Viewer/av_os.hpp"
#include "src/Viewer/renderer_compositor.hpp"
#include "src/Viewer/splash_screen.hpp"
#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/platform/filesystem.hpp"

#include "src/Viewer/camera_group.hpp"

#include "keelson/structure/subsystem_mgr.hpp"

#include <osg/Geode>
#include <osg/Image>
#include <osg/MatrixTransform>
#include <osg/ShapeDrawable>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>

namespace {

KSTimeStamp clock = KSTimeStamp::fromSec(100);
KSTimeStamp frameTime() { return clock; }

class SplashWindowTest : public avtest::DisplayTest
{
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        startDisplay("800x600x24");
        props()->setIntValue("/sim/startup/xsize", 640);
        props()->setIntValue("/sim/startup/ysize", 480);
        props()->setBoolValue("/sim/startup/splash-screen", true);
        // The test picture, offered as the aircraft's splash preview: one solid colour.
        osg::ref_ptr<osg::Image> image = new osg::Image;
        image->allocateImage(64, 48, 1, GL_RGB, GL_UNSIGNED_BYTE);
        for (unsigned char* p = image->data(); p < image->data() + image->getTotalSizeInBytes(); p += 3)
            p[0] = 200, p[1] = 40, p[2] = 160;
        picture = (root / "splash-test.png").utf8Str();
        ASSERT_TRUE(osgDB::writeImageFile(*image, picture));
        props()->setBoolValue("/sim/previews/preview/splash", true);
        keelson::ResourceManager::instance()->addBasePath(root);
        props()->setStringValue("/sim/previews/preview/path", "splash-test.png");
    }
    void TearDown() override
    {
        globals->setRenderer(nullptr);
        avOSCloseWindow();
        DisplayTest::TearDown();
    }
    /// The screen as ImageMagick sees it.
    osg::ref_ptr<osg::Image> screenshot() { return avtest::screenshot((root / "screen.png").utf8Str()); }
    static osg::Vec4 at(const osg::Image& image, int x, int yFromTop)
    {
        return image.getColor(unsigned(x), unsigned(image.t() - 1 - yFromTop));
    }
    std::string picture;
};

TEST_F(SplashWindowTest, TheSplashCoversTheWindowUntilTheSceneryIsLoaded)
{
    auto* renderer = new aerovane::RendererCompositor;
    globals->setRenderer(renderer);
    avOSOpenWindow(0, nullptr);
    avOSCreateViewer(true);
    renderer->setupView();
    avOSInit();
    for (int frame = 0; frame < 5; ++frame)
        avOSFrame(nullptr);
    const avtest::WindowGeometry window = avtest::windowGeometry("Aerovane");
    ASSERT_GT(window.width, 0);
    osg::ref_ptr<osg::Image> shot = screenshot();
    ASSERT_TRUE(shot);
    const osg::Vec4 centre = at(*shot, window.x + window.width / 2, window.y + window.height / 2);
    EXPECT_NEAR(centre.r(), 200 / 255.0, 0.02);
    EXPECT_NEAR(centre.g(), 40 / 255.0, 0.02);
    EXPECT_NEAR(centre.b(), 160 / 255.0, 0.02);
    // The bar: an 8-pixel strip along the bottom edge in the bar's blue over the picture.
    int bar = 0;
    for (int x = 0; x < window.width; ++x) {
        const osg::Vec4 c = at(*shot, window.x + x, window.y + window.height - 3);
        bar += c.b() > c.r() + 0.1;
    }
    EXPECT_GT(bar, 0);
    EXPECT_LT(bar, window.width);

    // Scenery loaded: at 60 frames a second the splash is gone within 30 frames.
    renderer->setClock(frameTime);
    props()->setBoolValue("/sim/position-finalized", true);
    props()->setBoolValue("/sim/sceneryloaded", true);
    for (int frame = 0; frame < 30; ++frame) {
        clock = clock + KSTimeStamp::fromSec(1.0 / 60);
        avOSFrame(nullptr);
    }
    EXPECT_EQ(props()->getDoubleValue("/sim/startup/splash-alpha"), 0);
    EXPECT_FALSE(renderer->splash()->built());
}

TEST_F(SplashWindowTest, AfterTheFadeTheSceneryIsDrawn)
{
    // A red box 50 m in front of an eye above the equator at longitude 0, looking down: the
    // scenery switch turns on with the fade, and the scenery's fog lets the box through.
    globals->addSubsystem("scenery", new AVScenery, KSSubsystemMgr::DISPLAY);
    osg::ref_ptr<osg::MatrixTransform> place = new osg::MatrixTransform(osg::Matrix::translate(7e6 - 50, 0, 0));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    osg::ref_ptr<osg::ShapeDrawable> box = new osg::ShapeDrawable(new osg::Box(osg::Vec3(), 20));
    box->setColor(osg::Vec4(1, 0, 0, 1));
    geode->addDrawable(box.get());
    geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);
    place->addChild(geode.get());
    globals->getScenery()->get_scene_graph()->addChild(place.get());

    auto* renderer = new aerovane::RendererCompositor;
    globals->setRenderer(renderer);
    avOSOpenWindow(0, nullptr);
    avOSCreateViewer(true);
    renderer->setupView();
    avOSInit();
    renderer->init();
    renderer->resize(640, 480);
    renderer->setClock(frameTime);
    props()->setDoubleValue("/environment/visibility-m", 20000);
    props()->setBoolValue("/sim/position-finalized", true);
    props()->setBoolValue("/sim/sceneryloaded", true);
    aerovane::CameraGroup* group = aerovane::CameraGroup::getDefault();
    ASSERT_NE(group, nullptr);
    const osg::Quat down(osg::PI_2, osg::Vec3d(0, 1, 0));  // the eye's -z along the world's -x
    for (int frame = 0; frame < 40; ++frame) {
        clock = clock + KSTimeStamp::fromSec(1.0 / 60);
        group->setCameraParameters(40, 0.75f);
        group->update(osg::Vec3d(7e6, 0, 0), down);
        avOSFrame(nullptr);
    }
    EXPECT_EQ(props()->getDoubleValue("/sim/startup/splash-alpha"), 0);
    const avtest::WindowGeometry window = avtest::windowGeometry("Aerovane");
    osg::ref_ptr<osg::Image> shot = screenshot();
    ASSERT_TRUE(shot);
    const osg::Vec4 centre = at(*shot, window.x + window.width / 2, window.y + window.height / 2);
    EXPECT_GT(centre.r(), 0.9) << centre.r() << " " << centre.g() << " " << centre.b();
    EXPECT_LT(centre.g(), 0.1);

    // A redout tints the whole view (half blue over the red box) until its alpha is 0 again.
    const struct {
        double alpha;
        osg::Vec4 expected;
    } tints[] = {{0.5, osg::Vec4(0.5, 0, 0.5, 1)}, {0, osg::Vec4(1, 0, 0, 1)}};
    props()->setDoubleValue("/sim/rendering/redout/red", 0);
    props()->setDoubleValue("/sim/rendering/redout/blue", 1);
    for (const auto& tint : tints) {
        SCOPED_TRACE(tint.alpha);
        props()->setDoubleValue("/sim/rendering/redout/alpha", tint.alpha);
        for (int frame = 0; frame < 3; ++frame) {
            clock = clock + KSTimeStamp::fromSec(1.0 / 60);
            group->update(osg::Vec3d(7e6, 0, 0), down);
            avOSFrame(nullptr);
        }
        shot = screenshot();
        ASSERT_TRUE(shot);
        const osg::Vec4 c = at(*shot, window.x + window.width / 2, window.y + window.height / 2);
        EXPECT_NEAR(c.r(), tint.expected.r(), 0.05) << c.r() << " " << c.g() << " " << c.b();
        EXPECT_NEAR(c.g(), tint.expected.g(), 0.05);
        EXPECT_NEAR(c.b(), tint.expected.b(), 0.05);
    }
}

} // namespace
