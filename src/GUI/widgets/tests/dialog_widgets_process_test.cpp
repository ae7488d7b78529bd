// The Debug menu's dialogs through the program as users start it, on a private X server.
// Debug > Property Browser: a plain click on a bool leaf makes its path the selection,
// Ctrl-click (xdotool keydown ctrl click 1) flips it, and Shift-click on "." prints the node's
// dump on standard output. The lines' places are found by clicking, as a user finds them by
// looking: upwards from the empty part of the list until the leaf answers. Debug > Canvas Demo:
// the canvas shows what its load script drew, and a click on it reaches the script.

#include "src/GUI/widgets/tests/dialog_process_fixture.hpp"

#include <algorithm>
#include <cmath>

namespace {

using DialogWidgetsProcessTest = avtest::DialogProcessTest;

TEST_F(DialogWidgetsProcessTest, ThePropertyBrowsersClicksChooseFlipAndDump)
{
    const std::string selected = "/sim/gui/dialogs/property-browser/selected";
    start({"--geometry=1024x768", "--enable-freeze", "--prop:bool:/test/browse/flag=false",
           "--prop:" + selected + "=/test/browse"});
    connect();
    openFromMenu("property-browser");
    ASSERT_TRUE(waitUntil([&] { return client->get("/sim/gui/dialogs/current-dialog") == "property-browser"; })) << output;

    // The dialog is centred on the window and its list fills its middle; the list shows ".",
    // ".." and "flag" at its top. Upwards from below them the first line that answers is flag's.
    const int x = 512;
    int flag = -1, up = -1;
    // A click on a line always writes the selection: a click that wrote nothing within a few
    // frames was past the lines.
    const auto clickedAt = [&](int y) {
        // The answer to the get comes after the set is done: the click comes after both.
        client->set(selected, "none");
        client->get(selected);
        click(x, y);
        std::string now;
        waitUntil([&] { return (now = client->get(selected)) != "none"; }, 5);
        return now;
    };
    // A click below the last line takes the last line, flag's.
    std::string seen;
    for (int y = 300; y > 150 && flag < 0; y -= 3) {
        const std::string now = clickedAt(y);
        seen += std::to_string(y) + ":" + now + " ";
        if (now == "/test/browse/flag")
            flag = y;
    }
    ASSERT_GT(flag, 0) << seen;
    EXPECT_EQ(client->get("/test/browse/flag"), "false") << "a plain click leaves the value";
    // Further up ".." walks to /test: `up` is within three pixels of its lower edge, and the
    // line below it, flag's, is "browse/" in /test.
    for (int y = flag - 3; y > 150 && up < 0; y -= 3) {
        const std::string now = clickedAt(y);
        seen += std::to_string(y) + ":" + now + " ";
        if (now == "/test")
            up = y;
    }
    ASSERT_GT(up, 0) << seen;
    const int pitch = 19; // the list line of the style's 15-point font
    ASSERT_EQ(clickedAt(up + pitch / 2), "/test/browse");

    click(x, up + pitch / 2, "ctrl");
    EXPECT_TRUE(waitUntil([&] { return client->get("/test/browse/flag") == "true"; })) << output;

    // The dump comes before the program's end, which bounds the wait for it.
    click(x, up - pitch - pitch / 2, "shift");
    client->run("exit");
    EXPECT_TRUE(readUntil("       bool  flag = true")) << output;
}

TEST_F(DialogWidgetsProcessTest, TheCanvasDemoShowsItsDrawingAndHearsClicks)
{
    start({"--geometry=1024x768", "--enable-freeze", "--timeofday=noon"});
    connect();
    openFromMenu("canvas-demo");
    ASSERT_TRUE(waitUntil([&] { return client->get("/sim/gui/dialogs/current-dialog") == "canvas-demo"; })) << output;
    passFrames(10);

    // The script's background (#182838) fills most of the 400 x 240 canvas, and its four
    // boxes show red, green, blue and yellow.
    const std::string file = (root / "canvas-demo.png").utf8Str();
    osg::ref_ptr<osg::Image> shot = avtest::screenshot(file);
    ASSERT_TRUE(shot.valid());
    int background = 0;
    int boxes[4] = {0, 0, 0, 0};
    const osg::Vec4 wanted(24 / 255.0f, 40 / 255.0f, 56 / 255.0f, 1);
    for (int y = 0; y < 768; ++y)
        for (int x = 0; x < 1024; ++x) {
            const osg::Vec4 p = shot->getColor(origin.x + x, shot->t() - 1 - (origin.y + y));
            background += std::abs(p.r() - wanted.r()) < 0.03f && std::abs(p.g() - wanted.g()) < 0.03f &&
                          std::abs(p.b() - wanted.b()) < 0.03f;
            const bool r = p.r() > 0.8f, g = p.g() > 0.8f, b = p.b() > 0.8f;
            const bool r0 = p.r() < 0.2f, g0 = p.g() < 0.2f, b0 = p.b() < 0.2f;
            boxes[0] += r && g0 && b0;
            boxes[1] += r0 && g && b0;
            boxes[2] += r0 && g0 && b;
            boxes[3] += r && g && b0;
        }
    EXPECT_GT(background, 40000) << file;
    for (int c = 0; c < 4; ++c)
        EXPECT_GT(boxes[c], 3000) << "box " << c << " (" << file << ")";

    // The canvas fills the middle of the centred dialog.
    click(512, 384);
    EXPECT_TRUE(waitUntil([&] { return !client->get("/sim/gui/dialogs/canvas-demo/clicked").empty(); })) << output;
}

// The canvas is opaque in its dialog: over the day's sky and ground behind it and over the
// night's dark, every pixel of the canvas is the same and its background is the script's
// colour. (The dialog's frame is the style's, slightly translucent, and is not compared.)
TEST_F(DialogWidgetsProcessTest, TheCanvasDemoIsOpaqueOverADayAndANightScene)
{
    // Local noon and midnight at the default airport on one summer day.
    std::vector<osg::ref_ptr<osg::Image>> shots;
    std::vector<std::string> files;
    for (const char* date : {"2026:06:21:20:12:00", "2026:06:21:08:12:00"}) {
        SCOPED_TRACE(date);
        start({"--geometry=1024x768", "--enable-freeze", std::string("--start-date-gmt=") + date});
        connect();
        openFromMenu("canvas-demo");
        ASSERT_TRUE(waitUntil([&] { return client->get("/sim/gui/dialogs/current-dialog") == "canvas-demo"; })) << output;
        passFrames(10);
        files.push_back((root / ("canvas-demo-" + std::to_string(files.size()) + ".png")).utf8Str());
        shots.push_back(avtest::screenshot(files.back()));
        ASSERT_TRUE(shots.back().valid());
        endProgram();
    }
    // In bytes, at window coordinates.
    const auto at = [&](size_t shot, int x, int y) {
        const osg::Vec4 p = shots[shot]->getColor(origin.x + x, shots[shot]->t() - 1 - (origin.y + y));
        return osg::Vec3(std::round(p.r() * 255), std::round(p.g() * 255), std::round(p.b() * 255));
    };
    const auto apart = [](const osg::Vec3& a, const osg::Vec3& b) {
        return std::max({std::abs(a.x() - b.x()), std::abs(a.y() - b.y()), std::abs(a.z() - b.z())});
    };
    // The canvas's place: its red box lies 40 and 70 pixels into the 400 x 240 canvas.
    const auto red = [&](int x, int y) {
        const osg::Vec3 p = at(1, x, y);
        return p.x() > 200 && p.y() < 40 && p.z() < 40;
    };
    int left = -1, top = -1;
    for (int y = 1; y < 768 - 80 && left < 0; ++y)
        for (int x = 1; x < 1024 - 80 && left < 0; ++x)
            if (red(x, y) && red(x + 79, y + 79) && !red(x - 1, y) && !red(x, y - 1)) {
                left = x;
                top = y;
            }
    ASSERT_GE(left, 0) << "no red box (" << files[1] << ")";
    const int x0 = left - 40, y0 = top - 70;
    ASSERT_GE(x0, 0);
    ASSERT_GE(y0, 0);
    // The scenes differ beside the dialog (a band across the window under the menu bar).
    int sceneDiffers = 0;
    for (int x = 0; x < 1024; ++x)
        sceneDiffers += apart(at(0, x, 60), at(1, x, 60)) > 30;
    EXPECT_GT(sceneDiffers, 512) << files[0] << " " << files[1];
    int differing = 0;
    std::string first;
    for (int y = y0; y < y0 + 240; ++y)
        for (int x = x0; x < x0 + 400; ++x)
            if (apart(at(0, x, y), at(1, x, y)) > 2 && differing++ == 0)
                first = std::to_string(x) + "," + std::to_string(y);
    EXPECT_EQ(differing, 0) << "of the canvas's 96000 pixels, first at " << first << " (" << files[0] << ", "
                            << files[1] << ")";
    // A point of the background between the boxes and the marker.
    for (size_t shot = 0; shot < 2; ++shot)
        EXPECT_LE(apart(at(shot, x0 + 100, y0 + 180), osg::Vec3(24, 40, 56)), 2) << files[shot];
}

} // namespace
