// The screen-capture command in a real window (a private Xvfb): the next frame lands as a
// PNG of the window's size in the Export folder, numbered after the captures already there.
#include "src/Viewer/tests/window_fixture.hpp"

#include "src/Main/whitelist.hpp"
#include "src/Viewer/av_os.hpp"
#include "src/Viewer/screen_capture.hpp"

#include "keelson/misc/dir.hpp"

#include <osgDB/ReadFile>

#include <gtest/gtest.h>

namespace {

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

} // namespace
