// The vanesim program with a window, as users start it: placement on the screen, camera
// windows from the configuration, and the ways a windowed run ends. Each test starts its
// own X server and the real program, waits for the program's own line that its windows are
// mapped, looks at them with xwininfo and ends the program through the window or a signal.

#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/platform/child_process.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"
#include "keelson/platform/filesystem.hpp"

#include <osg/Image>
#include <osgDB/ReadFile>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

using keelson::platform::ChildProcess;

class WindowProcessTest : public avtest::DisplayTest
{
protected:
    void SetUp() override
    {
        DisplayTest::SetUp();
        startDisplay("1920x1200x24");
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"HOME", root.utf8Str()},
                                          {"AV_HOME", home.utf8Str()},
                                          {"AV_ROOT", VANESIM_SOURCE_DATA_DIR}}) {
            saved.emplace_back(name, keelson::platform::getEnv(name.c_str()));
            keelson::platform::setEnv(name, value);
        }
        // A headless run first makes the navigation cache, so that no window run ends while
        // the cache is still being built.
        std::string primed;
        ASSERT_EQ(avtest::runTool({VANESIM_EXECUTABLE, "--disable-gui", "--max-frames=1"}, &primed), 0) << primed;
        removeAutosave();
    }
    void removeAutosave() { keelson::platform::removeFile((home / "autosave_0_1.xml").utf8Str()); }
    void TearDown() override
    {
        program.reset();
        for (const auto& [name, value] : saved) {
            if (value)
                keelson::platform::setEnv(name, *value);
            else
                keelson::platform::unsetEnv(name);
        }
        DisplayTest::TearDown();
    }

    /// Starts vanesim and reads its output until `windows` windows are mapped; false when
    /// it ended first.
    bool start(std::vector<std::string> args, int windows = 1)
    {
        args.insert(args.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", VANESIM_EXECUTABLE, "--log-level=info"});
        // The safety net ends a program whose test lost track of it within a minute (the
        // first --max-frames counts, so a test's own comes before it).
        args.push_back("--max-frames=3600");
        program = ChildProcess::start(args, true);
        if (!program)
            return false;
        int mapped = 0;
        std::string line;
        while (mapped < windows && program->readLine(line)) {
            output += line + "\n";
            if (line.find("' mapped") != std::string::npos)
                ++mapped;
        }
        return mapped == windows;
    }
    /// The rest of the output and the exit status.
    int finish()
    {
        std::string line;
        while (program->readLine(line))
            output += line + "\n";
        const int status = program->wait();
        program.reset();
        return status;
    }
    bool autosaved() const { return !(avtest::readFile(home / "autosave_0_1.xml")).empty(); }

    std::unique_ptr<ChildProcess> program;
    std::string output;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(WindowProcessTest, WindowIsPlacedOnTheScreenAndClosingItEndsTheRun)
{
    struct {
        const char* option;
        avtest::WindowGeometry expected;
    } cases[] = {
        {"--geometry=1024x768", {298, 144, 1024, 768}},
        {"--enable-fullscreen", {0, 0, 1920, 1200}},
        {"--geometry=2400x900", {0, 100, 2400, 900}},  // wider than the screen: at x 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        output.clear();
        removeAutosave();
        ASSERT_TRUE(start({c.option})) << output;
        const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
        EXPECT_EQ(g.x, c.expected.x);
        EXPECT_EQ(g.y, c.expected.y);
        EXPECT_EQ(g.width, c.expected.width);
        EXPECT_EQ(g.height, c.expected.height);
        std::string id;
        avtest::runTool({"xdotool", "search", "--name", "^Aerovane$"}, &id);
        ASSERT_FALSE(id.empty());
        avtest::runTool({"xdotool", "windowclose", id.substr(0, id.find('\n'))});
        EXPECT_EQ(finish(), 0) << output;
        EXPECT_TRUE(autosaved());
    }
}

TEST_F(WindowProcessTest, AfterTheSplashTheChaseViewShowsTheSkyAboveTheHorizon)
{
    ASSERT_TRUE(start({"--geometry=800x600", "--timeofday=noon", "--prop:/sim/current-view/view-number=1"})) << output;
    std::string line;
    bool shown = false;
    while (!shown && program->readLine(line)) {
        output += line + "\n";
        shown = line.find("Splash screen faded out") != std::string::npos;
    }
    ASSERT_TRUE(shown) << output;
    const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
    const std::string file = (root / "chase.png").utf8Str();
    // The frame after the fade reaches the screen within a few of the program's frames.
    osg::Vec4 top, bottom;
    for (int attempt = 0; attempt < 50; ++attempt) {
        ASSERT_EQ(avtest::runTool({"import", "-window", "root", file}), 0);
        osg::ref_ptr<osg::Image> shot = osgDB::readRefImageFile(file);
        ASSERT_TRUE(shot);
        const auto at = [&](int x, int y) { return shot->getColor(unsigned(x), unsigned(shot->t() - 1 - y)); };
        top = at(g.x + g.width / 2, g.y + 10);
        bottom = at(g.x + g.width / 2, g.y + g.height - 10);
        if (top.b() > top.r() + 0.1)
            break;
    }
    // Blue sky at the top; below the horizon the ground (or the sea's fog) is another colour.
    EXPECT_GT(top.b(), top.r() + 0.1) << top.r() << " " << top.g() << " " << top.b();
    EXPECT_GT(std::fabs(top.b() - bottom.b()) + std::fabs(top.r() - bottom.r()), 0.1);
    // The land beside the runway is drawn with its material's effect, texture and lit fog:
    // green-brown, neither white (tiles without effects) nor the fog's grey (a visibility
    // the effects never read).
    EXPECT_LT(std::min({bottom.r(), bottom.g(), bottom.b()}), 0.85)
        << "white terrain " << bottom.r() << " " << bottom.g() << " " << bottom.b();
    EXPECT_GT(bottom.g(), bottom.b() + 0.05) << bottom.r() << " " << bottom.g() << " " << bottom.b();
    program->terminate();
    EXPECT_EQ(finish(), 0) << output;
}

TEST_F(WindowProcessTest, SignalAndFrameLimitEndTheRunCleanly)
{
    for (const bool signal : {true, false}) {
        SCOPED_TRACE(signal ? "SIGTERM" : "--max-frames");
        output.clear();
        removeAutosave();
        ASSERT_TRUE(start({signal ? "--max-frames=3600" : "--max-frames=30"})) << output;
        if (signal)
            program->terminate();
        EXPECT_EQ(finish(), 0) << output;
        EXPECT_TRUE(autosaved());
    }
}

TEST_F(WindowProcessTest, CamerasOpenTheirWindowsAndBadOnesAreSkipped)
{
    const std::string group = "--prop:/sim/rendering/camera-group/";
    ASSERT_TRUE(start({group + "camera[0]/name=left", group + "camera[0]/window/name=left",
                       group + "camera[0]/window/width=640", group + "camera[0]/window/height=480",
                       // The parent of a relative camera must come before it.
                       group + "camera[1]/right-of-perspective/parent-camera=right",
                       group + "camera[2]/name=right", group + "camera[2]/window/name=right",
                       group + "camera[2]/window/x=640", group + "camera[2]/window/width=640",
                       group + "camera[2]/window/height=480", group + "camera[3]/window/width=0",
                       group + "gui/window/name=left"},
                      2))
        << output;
    std::string tree;
    avtest::runTool({"xwininfo", "-root", "-tree"}, &tree);
    EXPECT_NE(tree.find("\"left\""), std::string::npos) << tree;
    EXPECT_NE(tree.find("\"right\""), std::string::npos) << tree;
    EXPECT_EQ(avtest::windowGeometry("right").x, 640);
    program->terminate();
    EXPECT_EQ(finish(), 0);
    EXPECT_NE(output.find("CameraGroup::buildCamera: failed to find parent camera for relative camera!"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("impossible size"), std::string::npos) << output;
}

TEST_F(WindowProcessTest, WithoutADisplayTheRunEndsWithAHint)
{
    display.reset();
    // A display nobody serves (without DISPLAY the library would try :0, which another
    // test's server may hold).
    keelson::platform::setEnv("DISPLAY", ":65535");
    std::string out;
    const int status = avtest::runTool({"sh", "-c", "exec \"$0\" \"$@\" 2>&1", VANESIM_EXECUTABLE}, &out);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("Unable to create window"), std::string::npos) << out;
    EXPECT_NE(out.find("--disable-gui"), std::string::npos) << out;
}

} // namespace
