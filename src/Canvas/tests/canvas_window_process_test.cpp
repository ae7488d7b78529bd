// The simulator as users start it, on a private X server, with the clock of the Ember module
// canvas-clock: the petrel's panel screen shows its canvas, the clock (its face filled paths)
// shows in its desktop window, the HTTP server's screenshot address answers the clock's
// canvas as PNG, and a drag on the window's left border through the X server widens the
// window by the drag once the button is let go. Every wait is on the program: its log lines,
// then its property server's answers (one a frame) and the screen, each with a bound.

#include "src/Viewer/tests/window_fixture.hpp"

#include <cmath>
#include <functional>

namespace {

// The two canvases' backgrounds (data/Aircraft/petrel/Ember/screen.emb, data/Ember/canvas-clock).
const osg::Vec3 kScreenBackground(0x2a, 0x5c, 0x9a);
const osg::Vec3 kClockBackground(0xf4, 0xf0, 0xe6);
// The clock face's paths: its hub at the centre (100, 105) and its dial around it.
const osg::Vec3 kClockHub(0xb0, 0x20, 0x20);
const osg::Vec3 kClockDial(0xff, 0xff, 0xff);

bool near(const osg::Vec3& a, const osg::Vec3& b, float levels = 8)
{
    return std::fabs(a.x() - b.x()) <= levels && std::fabs(a.y() - b.y()) <= levels && std::fabs(a.z() - b.z()) <= levels;
}

osg::Vec3 pixel(const osg::Image& image, int x, int y)
{
    // The image's rows run from the bottom up.
    const unsigned char* p = image.data(x, image.t() - 1 - y);
    return {float(p[0]), float(p[1]), float(p[2])};
}

/// The mean colour of the rectangle (screen pixels from the top left).
osg::Vec3 mean(const osg::Image& image, int x0, int y0, int x1, int y1)
{
    osg::Vec3 sum;
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x, ++n)
            sum += pixel(image, x, y);
    return n ? sum / float(n) : sum;
}

struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1, count = 0;
};

/// Where the pixels of a colour lie.
Box boxOf(const osg::Image& image, const osg::Vec3& colour)
{
    Box box;
    for (int y = 0; y < image.t(); ++y)
        for (int x = 0; x < image.s(); ++x)
            if (near(pixel(image, x, y), colour, 3)) {
                box.x0 = std::min(box.x0, x);
                box.y0 = std::min(box.y0, y);
                box.x1 = std::max(box.x1, x + 1);
                box.y1 = std::max(box.y1, y + 1);
                ++box.count;
            }
    return box;
}

class CanvasWindowProcessTest : public avtest::ProgramWindowTest
{
protected:
    /// Notes the HTTP server's port too.
    void seen(const std::string& line) override
    {
        const std::string httpLine = "httpd: listening on 127.0.0.1:";
        if (const size_t at = line.find(httpLine); at != std::string::npos)
            httpPort = std::stoi(line.substr(at + httpLine.size()));
    }
    /// Screenshots until `met` holds for one (each taken after more frames of the program).
    osg::ref_ptr<osg::Image> shotUntil(const std::function<bool(const osg::Image&)>& met, int attempts = 60)
    {
        osg::ref_ptr<osg::Image> shot;
        for (int i = 0; i < attempts; ++i) {
            for (int f = 0; f < 10; ++f)
                client->get("/sim/time/elapsed-sec");
            shot = avtest::screenshot((root / "shot.png").utf8Str());
            if (shot && met(*shot))
                return shot;
        }
        return shot;
    }

    std::unique_ptr<avtest::PropertyClient> client;
    int httpPort = -1;
};

TEST_F(CanvasWindowProcessTest, ThePanelScreenAndTheClockWindowShowTheirCanvases)
{
    // A winter morning at the default airport, when the sun shines on the panel: the screen
    // shows its canvas's colours unchanged by the light falling on it.
    start({"--prop:/ember/canvas-clock/enabled=true", "--httpd=0", "--start-date-gmt=2026:12:31:16:10:00"});
    ASSERT_TRUE(readUntil("Replaced texture '' for object 'screen'")) << output;
    ASSERT_TRUE(readUntil("Splash screen faded out")) << output;
    ASSERT_GT(port, 0) << output;
    client = std::make_unique<avtest::PropertyClient>(port);
    ASSERT_TRUE(client->connected());
    const avtest::WindowGeometry window = avtest::windowGeometry("Aerovane");
    ASSERT_GT(window.width, 0);

    // The clock's window at (40, 60), 200 x 200, of the main window.
    const int cx = window.x + 40, cy = window.y + 60;
    osg::ref_ptr<osg::Image> shot = shotUntil([&](const osg::Image& image) {
        return boxOf(image, kScreenBackground).count > 4000 && near(mean(image, cx + 5, cy + 5, cx + 195, cy + 30), kClockBackground);
    });
    ASSERT_TRUE(shot);
    const Box screen = boxOf(*shot, kScreenBackground);
    ASSERT_GT(screen.count, 4000) << "the panel screen shows its canvas";
    // Its left fifth holds no text: the canvas's ground alone.
    const int w = screen.x1 - screen.x0;
    EXPECT_TRUE(near(mean(*shot, screen.x0 + w / 20, screen.y0 + 10, screen.x0 + w / 5, screen.y1 - 10), kScreenBackground))
        << screen.x0 << "," << screen.y0 << " " << screen.x1 << "," << screen.y1;
    EXPECT_TRUE(near(mean(*shot, cx + 5, cy + 5, cx + 195, cy + 30), kClockBackground)) << "the clock's window";
    // Filled paths draw in the program's canvases: the face's hub in the window.
    EXPECT_TRUE(near(mean(*shot, cx + 98, cy + 103, cx + 103, cy + 108), kClockHub)) << "the clock's hub";

    // The clock's canvas as PNG from the screenshot address.
    int clock = -1;
    for (int i = 0; i < 8 && clock < 0; ++i)
        if (client->get("/canvas/by-index/texture[" + std::to_string(i) + "]/name") == "canvas-clock")
            clock = i;
    ASSERT_GE(clock, 0);
    ASSERT_GT(httpPort, 0) << output;
    const std::string png = (root / "clock.png").utf8Str();
    ASSERT_EQ(avtest::runTool({"curl", "-sf", "--max-time", "120", "-o", png, "http://127.0.0.1:" + std::to_string(httpPort)
                                   + "/screenshot?type=png&canvasindex=" + std::to_string(clock)}), 0);
    osg::ref_ptr<osgDB::Options> uncached = new osgDB::Options;
    uncached->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(png, uncached.get());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->s(), 200);
    EXPECT_EQ(image->t(), 200);
    EXPECT_TRUE(near(mean(*image, 5, 5, 195, 30), kClockBackground)) << "the clock's ground above its face";
    // The hub, and the dial between the hands' reach and the hour marks (at 45 degrees, where
    // no mark is).
    EXPECT_TRUE(near(mean(*image, 98, 103, 103, 108), kClockHub)) << "the clock's hub";
    EXPECT_TRUE(near(mean(*image, 135, 140, 139, 144), kClockDial)) << "the clock's dial";

    // A drag of the left border 30 pixels to the left: the window grows by them at the release.
    const std::string id = [] {
        std::string ids;
        avtest::runTool({"xdotool", "search", "--name", "^Aerovane$"}, &ids);
        return ids.substr(0, ids.find('\n'));
    }();
    ASSERT_EQ(avtest::runTool({"xdotool", "mousemove", "--window", id, "41", "160", "mousedown", "1"}), 0);
    for (int f = 0; f < 10; ++f)
        client->get("/sim/time/elapsed-sec");
    ASSERT_EQ(avtest::runTool({"xdotool", "mousemove", "--window", id, "25", "160"}), 0);
    for (int f = 0; f < 10; ++f)
        client->get("/sim/time/elapsed-sec");
    ASSERT_EQ(avtest::runTool({"xdotool", "mousemove", "--window", id, "11", "160", "mouseup", "1"}), 0);
    std::string width;
    for (int f = 0; f < 600 && width != "230"; ++f)
        width = client->get("/sim/gui/canvas/window/size[0]");
    EXPECT_EQ(width, "230") << output;
    EXPECT_EQ(client->get("/sim/gui/canvas/window/tf/t[0]"), "10");
}

} // namespace
