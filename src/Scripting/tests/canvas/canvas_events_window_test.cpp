// The canvas events example as users run it, on a private X server: the program shows the
// script's canvas in a desktop window, the HTTP server's screenshot address answers the
// canvas with the pixels the script painted into its image, and a click through the X
// server on the image reaches the image's listener and then the canvas's, which prints
// where it landed. Every wait is on the program: its log lines and its property server's
// answers (one a frame), each with a bound.

#include "src/Viewer/tests/window_fixture.hpp"

#include <cmath>

namespace {

// The example's window is at (40, 60) of the main window; its image at (160, 70) of the
// canvas, a red field with a green square from (8, 8) to (24, 24) and a white 4 x 2 mark at
// its corner.
constexpr int kWindowX = 40, kWindowY = 60, kImageX = 160, kImageY = 70;

osg::Vec3 pixel(const osg::Image& image, int x, int y)
{
    // The image's rows run from the bottom up.
    const unsigned char* p = image.data(x, image.t() - 1 - y);
    return {float(p[0]), float(p[1]), float(p[2])};
}

bool near(const osg::Vec3& a, const osg::Vec3& b, float levels = 8)
{
    return std::fabs(a.x() - b.x()) <= levels && std::fabs(a.y() - b.y()) <= levels && std::fabs(a.z() - b.z()) <= levels;
}

class CanvasEventsWindowTest : public avtest::ProgramWindowTest
{
protected:
    void seen(const std::string& line) override
    {
        const std::string httpLine = "httpd: listening on 127.0.0.1:";
        if (const size_t at = line.find(httpLine); at != std::string::npos)
            httpPort = std::stoi(line.substr(at + httpLine.size()));
    }
    int httpPort = -1;
};

TEST_F(CanvasEventsWindowTest, TheScriptsCanvasShowsItsPixelsAndHearsAClick)
{
    start({"--prop:/ember/canvascheck/file=" + std::string(VANESIM_SOURCE_DATA_DIR) + "/Ember/Examples/canvas-events.emb",
           "--httpd=0"});
    ASSERT_TRUE(readUntil("image canvas.Image painted")) << output;
    ASSERT_TRUE(readUntil("Splash screen faded out")) << output;
    ASSERT_GT(port, 0) << output;
    avtest::PropertyClient client(port);
    ASSERT_TRUE(client.connected());

    // The canvas as PNG from the screenshot address: the painted pixels.
    int index = -1;
    for (int i = 0; i < 8 && index < 0; ++i)
        if (client.get("/canvas/by-index/texture[" + std::to_string(i) + "]/name") == "canvas-events")
            index = i;
    ASSERT_GE(index, 0);
    ASSERT_GT(httpPort, 0) << output;
    for (int f = 0; f < 10; ++f)
        client.get("/sim/time/elapsed-sec");
    const std::string png = (root / "events.png").utf8Str();
    ASSERT_EQ(avtest::runTool({"curl", "-sf", "-o", png, "http://127.0.0.1:" + std::to_string(httpPort) +
                                                              "/screenshot?type=png&canvasindex=" + std::to_string(index)}),
              0);
    osg::ref_ptr<osgDB::Options> uncached = new osgDB::Options;
    uncached->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(png, uncached.get());
    ASSERT_TRUE(image);
    ASSERT_EQ(image->s(), 240);
    EXPECT_TRUE(near(pixel(*image, kImageX + 4, kImageY + 26), osg::Vec3(0xc0, 0x20, 0x20))) << "the red field";
    EXPECT_TRUE(near(pixel(*image, kImageX + 16, kImageY + 16), osg::Vec3(0x33, 0xcc, 0x33))) << "the green square";
    EXPECT_TRUE(near(pixel(*image, 4, 4), osg::Vec3(0x20, 0x30, 0x48))) << "the canvas's ground";
    // The same file as Pillow reads it: the image's 4 x 2 white corner mark, red beside it.
    std::string read;
    ASSERT_EQ(avtest::runTool({"/usr/bin/python3", "-c",
                               "import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGBA');"
                               "print(' '.join('%d,%d,%d,%d' % im.getpixel((int(x), int(y))) for x, y in"
                               " (p.split(',') for p in sys.argv[2:])))",
                               png, "160,70", "163,71", "164,70", "160,72"},
                              &read),
              0);
    EXPECT_EQ(read.substr(0, read.find('\n')), "255,255,255,255 255,255,255,255 192,32,32,255 192,32,32,255");

    // A click on the image's red field through the X server.
    std::string ids;
    avtest::runTool({"xdotool", "search", "--name", "^Aerovane$"}, &ids);
    const std::string id = ids.substr(0, ids.find('\n'));
    const int x = kWindowX + kImageX + 40, y = kWindowY + kImageY + 20;
    ASSERT_EQ(avtest::runTool({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"}),
              0);
    ASSERT_TRUE(readUntil("the image heard it")) << output;
    ASSERT_TRUE(readUntil("click at ")) << output;
    const std::string line = output.substr(output.rfind("click at "));
    EXPECT_NE(line.find("click at 200 90 on swatch (button 0)"), std::string::npos) << line;
}

} // namespace
