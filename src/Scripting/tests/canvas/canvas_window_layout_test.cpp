// The canvas window example as users run it (beside the clock), on a private X server: the
// script's desktop window shows its canvas, where the box layout's label and buttons lie as
// Cairo draws the same rectangles; a drag of the window's right border widens the window,
// its canvas and the layout's cells; a click on a button reaches the button's listener, and
// keys reach the window that has the keyboard.
// Every wait is on the program: its log lines and its property server's answers (one a
// frame), each with a bound.

#include "src/Viewer/tests/window_fixture.hpp"

namespace {

// The example's window on the main window, and the colours its cells fill.
constexpr int kWindowX = 300, kWindowY = 60;
const char* const kBackground = "#f0f0f0";
const char* const kFills[] = {"#d8dce4", "#4a7ab8", "#b8584a"};  // the label, OK, Cancel

/// The three cells from the top at the width of the window, for the comparison below.
std::vector<std::string> cells(int width)
{
    const int top[] = {10, 39, 97}, height[] = {24, 53, 53};
    std::vector<std::string> out;
    for (int i = 0; i < 3; ++i)
        out.push_back("10," + std::to_string(top[i]) + "," + std::to_string(width - 20) + "," + std::to_string(height[i]) +
                      "," + kFills[i]);
    return out;
}

// Cairo fills the cells (antialiasing off) on the canvas's ground; the program's PNG must show
// the same pixels on a band of 3 pixels either side of every edge of every cell (the texts
// inside stay away from the edges). Prints "compared N differing M".
const char* const kCompare = R"(
import sys, cairo
from PIL import Image
png, width, height, ground = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
cells = [c.split(",") for c in sys.argv[5:]]
rgb = lambda t: tuple(int(t[i:i + 2], 16) / 255 for i in (1, 3, 5))
surface = cairo.ImageSurface(cairo.FORMAT_RGB24, width, height)
ctx = cairo.Context(surface)
ctx.set_antialias(cairo.ANTIALIAS_NONE)
ctx.set_source_rgb(*rgb(ground))
ctx.paint()
for x, y, w, h, colour in cells:
    ctx.rectangle(int(x), int(y), int(w), int(h))
    ctx.set_source_rgb(*rgb(colour))
    ctx.fill()
surface.flush()
ref = Image.frombuffer("RGB", (width, height), bytes(surface.get_data()), "raw", "BGRX", surface.get_stride(), 1)
ours = Image.open(png).convert("RGB")
if ours.size != (width, height):
    print("size", ours.size[0], ours.size[1])
    sys.exit(0)
points = set()
for x, y, w, h, _ in cells:
    x, y, w, h = int(x), int(y), int(w), int(h)
    for d in range(-3, 3):
        for i in range(x - 3, x + w + 3):
            points.update({(i, y + d), (i, y + h + d)})
        for j in range(y - 3, y + h + 3):
            points.update({(x + d, j), (x + w + d, j)})
points = [p for p in points if 0 <= p[0] < width and 0 <= p[1] < height]
differing = sum(1 for p in points if max(abs(a - b) for a, b in zip(ref.getpixel(p), ours.getpixel(p))) > 8)
print("compared", len(points), "differing", differing)
)";

class CanvasWindowLayoutTest : public avtest::ProgramWindowTest
{
protected:
    void seen(const std::string& line) override
    {
        const std::string httpLine = "httpd: listening on 127.0.0.1:";
        if (const size_t at = line.find(httpLine); at != std::string::npos)
            httpPort = std::stoi(line.substr(at + httpLine.size()));
    }
    void frames(int n)
    {
        for (int f = 0; f < n; ++f)
            client->get("/sim/time/elapsed-sec");
    }
    /// The example's canvas as PNG from the screenshot address, compared with Cairo's cells.
    std::string compared(int width, int height, const std::vector<std::string>& cells)
    {
        int index = -1;
        for (int i = 0; i < 8 && index < 0; ++i)
            if (client->get("/canvas/by-index/texture[" + std::to_string(i) + "]/name") == "canvas-window")
                index = i;
        if (index < 0)
            return "no canvas";
        frames(10);
        const std::string png = (root / "window.png").utf8Str();
        if (avtest::runTool({"curl", "-sf", "-o", png, "http://127.0.0.1:" + std::to_string(httpPort) +
                                                           "/screenshot?type=png&canvasindex=" + std::to_string(index)}) != 0)
            return "no PNG";
        std::vector<std::string> argv = {"/usr/bin/python3", "-c", kCompare, png, std::to_string(width),
                                         std::to_string(height), kBackground};
        argv.insert(argv.end(), cells.begin(), cells.end());
        std::string report;
        avtest::runTool(argv, &report);
        return report.substr(0, report.find('\n'));
    }
    std::unique_ptr<avtest::PropertyClient> client;
    int httpPort = -1;
};

TEST_F(CanvasWindowLayoutTest, TheLayoutPlacesTheCellsAndFollowsTheWindow)
{
    start({"--prop:/ember/canvas-clock/enabled=true",
           "--prop:/ember/dialogdemo/file=" + std::string(VANESIM_SOURCE_DATA_DIR) + "/Ember/Examples/canvas-window.emb",
           "--httpd=0"});
    ASSERT_TRUE(readUntil("cancel at 10 97 220 53")) << output;
    ASSERT_TRUE(readUntil("Splash screen faded out")) << output;
    ASSERT_GT(port, 0) << output;
    client = std::make_unique<avtest::PropertyClient>(port);
    ASSERT_TRUE(client->connected());
    ASSERT_GT(httpPort, 0) << output;

    // 240 x 160 less the margin of 10: the label 24 high, then the buttons sharing the rest
    // with the spacing of 5 before each.
    const std::string first = compared(240, 160, cells(240));
    EXPECT_NE(first.find("compared "), std::string::npos) << first;
    EXPECT_NE(first.find(" differing 0"), std::string::npos) << first;

    // The right border dragged 60 pixels to the right: at the release the window, its canvas
    // and the cells are 60 wider.
    std::string ids;
    avtest::runTool({"xdotool", "search", "--name", "^Aerovane$"}, &ids);
    const std::string id = ids.substr(0, ids.find('\n'));
    const int edge = kWindowX + 240, y = kWindowY + 120;
    ASSERT_EQ(avtest::runTool({"xdotool", "mousemove", "--window", id, std::to_string(edge + 1), std::to_string(y),
                               "mousedown", "1"}),
              0);
    frames(10);
    ASSERT_EQ(avtest::runTool({"xdotool", "mousemove", "--window", id, std::to_string(edge + 31), std::to_string(y)}), 0);
    frames(10);
    ASSERT_EQ(avtest::runTool({"xdotool", "mousemove", "--window", id, std::to_string(edge + 61), std::to_string(y),
                               "mouseup", "1"}),
              0);
    ASSERT_TRUE(readUntil("cancel at 10 97 280 53")) << output;
    std::string window;
    for (int i = 0; i < 4 && window.empty(); ++i)
        if (client->get("/sim/gui/canvas/window[" + std::to_string(i) + "]/id") == "canvas-window")
            window = "/sim/gui/canvas/window[" + std::to_string(i) + "]";
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(client->get(window + "/size[0]"), "300");
    EXPECT_EQ(client->get(window + "/tf/t[0]"), std::to_string(kWindowX)) << "the left edge stays";
    const std::string wider = compared(300, 160, cells(300));
    EXPECT_NE(wider.find(" differing 0"), std::string::npos) << wider;

    // A click on the OK button, now reaching further right than before.
    ASSERT_EQ(avtest::runTool({"xdotool", "mousemove", "--window", id, std::to_string(kWindowX + 260),
                               std::to_string(kWindowY + 60), "click", "1"}),
              0);
    ASSERT_TRUE(readUntil("ok pressed (1)")) << output;
    // The window has the keyboard: Escape presses Cancel, Return OK.
    ASSERT_EQ(avtest::runTool({"xdotool", "key", "--window", id, "Escape", "Return"}), 0);
    ASSERT_TRUE(readUntil("cancel pressed (1)")) << output;
    ASSERT_TRUE(readUntil("ok pressed (2)")) << output;
}

} // namespace
