// The screen-capture commands in a real window (a private Xvfb): the next frame lands as a
// PNG of the window's size in the Export folder, numbered after the captures already there;
// the high-resolution one draws the same view again tile by tile, several times larger.
#include "src/Viewer/tests/window_fixture.hpp"

#include "src/Main/whitelist.hpp"
#include "src/Viewer/av_os.hpp"
#include "src/Viewer/camera_group.hpp"
#include "src/Viewer/hud_drawable.hpp"
#include "src/Viewer/renderer_compositor.hpp"
#include "src/Viewer/screen_capture.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/structure/event_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <osg/GL>
#include <osg/Geode>
#include <osg/MatrixTransform>
#include <osg/ShapeDrawable>
#include <osgDB/ReadFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

KSTimeStamp clock = KSTimeStamp::fromSec(100);
KSTimeStamp frameTime() { return clock; }

/// A HUD with a green block in the lower left of the window (window coordinates).
class BlockHUD : public KSSubsystem, public AVHUDDraw
{
public:
    void update(double) override {}
    void draw(osg::State&) override
    {
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_LIGHTING);
        glColor4f(0, 1, 0, 1);
        glRectf(40, 30, 200, 150);
    }
};


class ScreenCaptureTest : public avtest::DisplayTest
{
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        startDisplay("1280x1024x24");
        avInitAllowedPaths();
        keelson::Dir(home / "Export").create(0755);
        props()->setIntValue("/sim/startup/xsize", 640);
        props()->setIntValue("/sim/startup/ysize", 480);
    }
    void TearDown() override
    {
        globals->setRenderer(nullptr);
        avOSCloseWindow();
        DisplayTest::TearDown();
    }
};

TEST_F(ScreenCaptureTest, TheNextFrameIsSavedInTheExportFolder)
{
    // Nothing to capture before the window exists.
    EXPECT_EQ(aerovane::avQueueScreenCapture(avOSViewer()), "");

    avOSOpenWindow(0, nullptr);
    avOSCreateViewer(true);
    avOSInit();
    for (int i = 0; i < 3; ++i)
        avOSFrame(nullptr);

    avtest::writeFile(home / "Export" / "vanesim-screen-0.png", "taken");
    const std::string file = aerovane::avQueueScreenCapture(avOSViewer());
    ASSERT_EQ(file, (home / "Export" / "vanesim-screen-1.png").realpath().utf8Str());
    avOSFrame(nullptr);
    osg::ref_ptr<osg::Image> captured = osgDB::readImageFile(file);
    ASSERT_TRUE(captured.valid()) << file;
    EXPECT_EQ(captured->s(), 640);
    EXPECT_EQ(captured->t(), 480);
}

TEST_F(ScreenCaptureTest, TheTiledScreenshotIsTheViewDrawnLarger)
{
    EXPECT_EQ(aerovane::avTiledScreenshot(avOSViewer()), "") << "no window yet";

    // Three boxes before an eye above the equator at longitude 0, looking down, and a HUD
    // block: parts of the picture in different tiles, from the scene's and the GUI's cameras.
    globals->addSubsystem("scenery", new AVScenery, KSSubsystemMgr::DISPLAY);
    globals->addSubsystem("hud", new BlockHUD, KSSubsystemMgr::DISPLAY);
    const struct {
        osg::Vec3d at;
        float size;
        osg::Vec4 colour;
    } boxes[] = {{{7e6 - 50, 0, 0}, 12, {1, 0, 0, 1}},
                 {{7e6 - 60, 14, 9}, 8, {0, 0.5f, 1, 1}},
                 {{7e6 - 45, -10, -7}, 6, {1, 1, 0, 1}}};
    for (const auto& b : boxes) {
        osg::ref_ptr<osg::MatrixTransform> place = new osg::MatrixTransform(osg::Matrix::translate(b.at));
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        osg::ref_ptr<osg::ShapeDrawable> box = new osg::ShapeDrawable(new osg::Box(osg::Vec3(), b.size));
        box->setColor(b.colour);
        geode->addDrawable(box.get());
        geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF | osg::StateAttribute::OVERRIDE);
        place->addChild(geode.get());
        globals->getScenery()->get_scene_graph()->addChild(place.get());
    }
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
    const osg::Quat down(osg::PI_2, osg::Vec3d(0, 1, 0)); // the eye's -z along the world's -x
    const auto frames = [&](int n) {
        for (int frame = 0; frame < n; ++frame) {
            clock = clock + KSTimeStamp::fromSec(1.0 / 60);
            group->setCameraParameters(40, 0.75f);
            group->update(osg::Vec3d(7e6, 0, 0), down);
            avOSFrame(nullptr);
        }
    };
    frames(40); // the splash fades out
    ASSERT_EQ(props()->getDoubleValue("/sim/startup/splash-alpha"), 0);

    const std::string file = aerovane::avQueueScreenCapture(avOSViewer());
    frames(1);
    osg::ref_ptr<osg::Image> window = osgDB::readImageFile(file);
    ASSERT_TRUE(window.valid()) << file;
    ASSERT_EQ(window->s(), 640);
    ASSERT_EQ(window->t(), 480);
    const auto windowAt = [&](int x, int y) { // from the top left, 0 to 255
        const osg::Vec4 c = window->getColor(unsigned(x), unsigned(window->t() - 1 - y));
        return osg::Vec3(c.r(), c.g(), c.b()) * 255.0f;
    };
    // The picture has the parts the tiles must put in place: the red box in the middle, the
    // HUD's block in the lower left.
    EXPECT_GT(windowAt(320, 240).x(), 240);
    EXPECT_LT(windowAt(320, 240).y(), 15);
    EXPECT_GT(windowAt(100, 400).y(), 240);

    // Numbers from 001, after the files already there; the multiplier from the property (3
    // without it). The simulation runs again afterwards and the menu bar is back.
    avtest::writeFile(home / "Export" / "vanesim-screen-001.ppm", "taken");
    props()->setBoolValue("/sim/freeze/master", false);
    props()->setBoolValue("/sim/menubar/visibility", true);
    // A viewer drawing in a thread of its own draws the tiles single-threaded, then goes on
    // in its thread.
    using Model = osgViewer::ViewerBase::ThreadingModel;
    const struct {
        int multiplier; // 0: no property
        Model threading;
        const char* name;
    } cases[] = {{0, Model::SingleThreaded, "vanesim-screen-002.ppm"},
                 {1, Model::SingleThreaded, "vanesim-screen-003.ppm"},
                 {2, Model::DrawThreadPerContext, "vanesim-screen-004.ppm"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.multiplier);
        const int m = c.multiplier ? c.multiplier : 3;
        if (c.multiplier)
            props()->setIntValue("/sim/startup/hires-multiplier", c.multiplier);
        avOSViewer()->setThreadingModel(c.threading);
        const std::string tiled = aerovane::avTiledScreenshot(avOSViewer());
        EXPECT_EQ(avOSViewer()->getThreadingModel(), c.threading);
        avOSViewer()->setThreadingModel(Model::SingleThreaded);
        ASSERT_EQ(tiled, (home / "Export" / c.name).realpath().utf8Str());
        EXPECT_FALSE(props()->getBoolValue("/sim/freeze/master"));
        EXPECT_TRUE(props()->getBoolValue("/sim/menubar/visibility"));
        const avtest::PPM ppm = avtest::PPM::read(KSPath::fromUtf8(tiled));
        ASSERT_EQ(ppm.width, 640 * m);
        ASSERT_EQ(ppm.height, 480 * m);
        ASSERT_EQ(ppm.pixels.size(), size_t(ppm.width) * size_t(ppm.height) * 3);
        // Scaled back to the window's size it is the window's picture, but for the edges
        // of the boxes, which the larger picture draws finer.
        int differing = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                const osg::Vec3 d = ppm.mean(x * m, y * m, m) - windowAt(x, y);
                differing += std::max({std::abs(d.x()), std::abs(d.y()), std::abs(d.z())}) > 24;
            }
        EXPECT_LT(differing, 640 * 480 / 100);
    }
    // A bad multiplier is refused and writes nothing.
    props()->setIntValue("/sim/startup/hires-multiplier", 0);
    EXPECT_EQ(aerovane::avTiledScreenshot(avOSViewer()), "");
    EXPECT_FALSE((home / "Export" / "vanesim-screen-005.ppm").exists());
}

} // namespace

TEST_F(ScreenCaptureTest, OneCaptureAtATimeIsReportedThroughPropertiesAndEndsItsPause)
{
    avOSOpenWindow(0, nullptr);
    avOSCreateViewer(true);
    avOSInit();
    avOSFrame(nullptr);
    KSEventMgr* events = globals->getEventManager();
    events->init();
    props()->setDoubleValue("/sim/time/delta-realtime-sec", 0.1);
    events->setRealtimeProperty(props()->getNode("/sim/time/delta-realtime-sec"));

    // Paused stays paused, running runs again; a second request meanwhile changes nothing.
    for (const bool paused : {false, true}) {
        SCOPED_TRACE(paused);
        props()->setBoolValue("/sim/freeze/master", paused);
        props()->setBoolValue("/sim/signals/screenshot", false);
        const std::string file = aerovane::avQueueScreenCapture(avOSViewer());
        ASSERT_FALSE(file.empty());
        EXPECT_TRUE(props()->getBoolValue("/sim/freeze/master"));
        EXPECT_EQ(aerovane::avQueueScreenCapture(avOSViewer()), "");
        events->update(0.0); // not written yet: nothing to report
        EXPECT_FALSE(props()->getBoolValue("/sim/signals/screenshot"));
        avOSFrame(nullptr);
        events->update(0.0);
        EXPECT_TRUE(props()->getBoolValue("/sim/signals/screenshot"));
        EXPECT_EQ(std::string(props()->getStringValue("/sim/paths/screenshot-last")), file);
        EXPECT_EQ(props()->getBoolValue("/sim/freeze/master"), paused);
        EXPECT_TRUE(osgDB::readRefImageFile(file).valid()) << file;
    }

    // A folder of the user's own is made and used; one the whitelist refuses gets nothing,
    // and the simulation runs on.
    props()->setBoolValue("/sim/freeze/master", false);
    props()->setStringValue("/sim/paths/screenshot-dir", (home / "Export" / "shots").utf8Str());
    const std::string inFolder = aerovane::avQueueScreenCapture(avOSViewer());
    EXPECT_EQ(inFolder, (home / "Export" / "shots" / "vanesim-screen-0.png").realpath().utf8Str());
    avOSFrame(nullptr);
    events->update(0.0);
    const KSPath refused = root / "elsewhere";
    props()->setStringValue("/sim/paths/screenshot-dir", refused.utf8Str());
    avtest::LogCapture log(KS_ALERT);
    EXPECT_EQ(aerovane::avQueueScreenCapture(avOSViewer()), "");
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "is not allowed"));
    EXPECT_FALSE(refused.exists());
    EXPECT_FALSE(props()->getBoolValue("/sim/freeze/master"));
}

namespace {

using TiledScreenshotFileTest = avtest::GlobalsTest;

/// The colour the tiles give pixel (x, y) of the picture, counted from its top left.
unsigned char pictureByte(size_t x, size_t y, int channel)
{
    return static_cast<unsigned char>(x * 7 + y * 13 + size_t(channel) * 101);
}

TEST_F(TiledScreenshotFileTest, TheBandsTilesBecomeThePicturesRowsTopFirst)
{
    // Pictures a whole number of tiles across and down, and pictures whose last column of
    // tiles is narrower and whose last band is lower, as the tile renderer cuts them.
    const struct {
        size_t width, height, tileWidth, tileHeight;
    } cases[] = {{12, 8, 4, 4}, {10, 7, 4, 3}, {5, 3, 5, 3}, {1, 1, 4, 4}, {9, 9, 2, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " from " +
                     std::to_string(c.tileWidth) + " x " + std::to_string(c.tileHeight));
        const size_t columns = (c.width + c.tileWidth - 1) / c.tileWidth;
        const size_t tileBytes = c.tileWidth * c.tileHeight * 3;
        const KSPath file = home / "tiled.ppm";
        aerovane::TiledScreenshotFile out(c.width, c.height, c.tileWidth, c.tileHeight, tileBytes);
        ASSERT_TRUE(out.open(file.local8BitStr()));
        for (size_t top = 0; top < c.height; top += c.tileHeight) {
            // A band as the tiles are read: each tile packed at its width, bottom row first.
            const size_t rows = std::min(c.tileHeight, c.height - top);
            const size_t lastWidth = c.width - (columns - 1) * c.tileWidth;
            std::vector<unsigned char> band(columns * tileBytes, 0xee);
            for (size_t column = 0; column < columns; ++column) {
                const size_t w = column == columns - 1 ? lastWidth : c.tileWidth;
                for (size_t y = 0; y < rows; ++y)
                    for (size_t x = 0; x < w; ++x)
                        for (int k = 0; k < 3; ++k)
                            band[column * tileBytes + (y * w + x) * 3 + size_t(k)] =
                                pictureByte(column * c.tileWidth + x, top + rows - 1 - y, k);
            }
            ASSERT_TRUE(out.writeBand(band.data(), int(columns), lastWidth, int(rows)));
        }
        ASSERT_TRUE(out.close());

        std::string expected = "P6\n# ppm-file created by vanesim\n" + std::to_string(c.width) + " " +
                               std::to_string(c.height) + "\n255\n";
        for (size_t y = 0; y < c.height; ++y)
            for (size_t x = 0; x < c.width; ++x)
                for (int k = 0; k < 3; ++k)
                    expected += char(pictureByte(x, y, k));
        EXPECT_EQ(avtest::readFile(file), expected);
    }
}

TEST_F(TiledScreenshotFileTest, AFileThatCannotBeMadeIsReportedAndNothingIsWritten)
{
    const KSPath missing = home / "no-such-folder" / "tiled.ppm";
    aerovane::TiledScreenshotFile out(4, 4, 4, 4, 48);
    EXPECT_FALSE(out.open(missing.local8BitStr()));
    const std::vector<unsigned char> band(48, 1);
    EXPECT_FALSE(out.writeBand(band.data(), 1, 4, 4));
    EXPECT_FALSE(out.close());
    EXPECT_FALSE(missing.exists());
}

} // namespace
