// The mouse in a real window on a private X server: switching into a constrained mode warps
// the pointer to the window's middle, and a pointer moved by the server to the window's
// right quarter is warped back, as xdotool sees it.
#include "src/Input/mouse_cursor.hpp"
#include "src/Input/mouse_input.hpp"

#include "src/Main/av_props.hpp"
#include "src/Viewer/av_os.hpp"
#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/props/props_io.hpp"

namespace {

class MouseWindowTest : public avtest::DisplayTest
{
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        startDisplay("1024x768x24");
        props()->setIntValue("/sim/startup/xsize", 800);
        props()->setIntValue("/sim/startup/ysize", 600);
    }
    void TearDown() override
    {
        if (mouse)
            mouse->shutdown();
        mouse.reset();
        avOSCloseWindow();
        DisplayTest::TearDown();
    }

    /// The pointer in window pixels, as the X server reports it.
    std::pair<int, int> pointer(const avtest::WindowGeometry& window)
    {
        std::string report;
        avtest::runTool({"xdotool", "getmouselocation"}, &report);
        auto value = [&](const std::string& label) {
            const size_t at = report.find(label + ":");
            return at == std::string::npos ? -100000 : std::stoi(report.substr(at + label.size() + 1));
        };
        return {value("x") - window.x, value("y") - window.y};
    }

    KSSharedPtr<AVMouseInput> mouse;
};

TEST_F(MouseWindowTest, ConstrainedModesWarpThePointerInTheWindow)
{
    const std::string xml = "<PropertyList><mouse><mode-count>2</mode-count>"
                            "<mode n='1'><cursor>crosshair</cursor><constrained>true</constrained></mode>"
                            "</mouse></PropertyList>";
    readProperties(xml.data(), int(xml.size()), avGetNode("/input/mice", true));
    avOSOpenWindow(0, nullptr);
    avOSCreateViewer(true);
    avOSInit();
    mouse = new AVMouseInput;
    mouse->init();
    avOSFrame(nullptr);
    const avtest::WindowGeometry window = avtest::windowGeometry("Aerovane");
    ASSERT_EQ(window.width, 800);

    avSetInt("/devices/status/mice/mouse/mode", 1);
    mouse->update(0.01);
    for (int frame = 0; frame < 3; ++frame)
        avOSFrame(nullptr);
    EXPECT_EQ(pointer(window), std::make_pair(400, 300));
    EXPECT_EQ(AVMouseCursor::instance()->cursor(), AVMouseCursor::CROSSHAIR);

    std::string id;
    avtest::runTool({"xdotool", "search", "--sync", "--name", "^Aerovane$"}, &id);
    id = id.substr(0, id.find('\n'));
    ASSERT_EQ(avtest::runTool({"xdotool", "mousemove", "--sync", "--window", id, "650", "250"}), 0);
    std::pair<int, int> seen;
    for (int frame = 0; frame < 2000; ++frame) {
        avOSFrame(nullptr);
        seen = pointer(window);
        if (seen == std::make_pair(400, 250))
            break;
    }
    EXPECT_EQ(seen, std::make_pair(400, 250)) << "x at three quarters goes back to the middle";
}

} // namespace
