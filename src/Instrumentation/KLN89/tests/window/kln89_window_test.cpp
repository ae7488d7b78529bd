// The panel GPS unit in the program as a user runs it: `vanesim --enable-panel --airport=KBLI`
// in a virtual display. The petrel's panel makes the unit, its commands reach it over the
// telnet property server's "run", and a click on the panel's OBS button turns OBS mode off
// again; an approach loaded on its APT page arms. The unit's screen on the panel is compared with kln89-probe's picture of the same
// state.
#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/platform/child_process.hpp"
#include "keelson/platform/filesystem.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using avtest::PropertyClient;
using keelson::platform::ChildProcess;

class Kln89WindowTest : public avtest::ProgramWindowTest
{
protected:
    Kln89WindowTest() : ProgramWindowTest("1920x1200x24") {}
    void SetUp() override
    {
        ProgramWindowTest::SetUp();
        // A run without a window makes the navigation cache first.
        std::string primed;
        ASSERT_EQ(avtest::runTool({VANESIM_EXECUTABLE, "--disable-gui", "--max-frames=1"}, &primed), 0) << primed;
        keelson::platform::removeFile((home / "autosave_0_1.xml").utf8Str());
    }
    bool start(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", VANESIM_EXECUTABLE, "--log-level=info"});
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        args.insert(args.begin(), {"env", std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0"});
        args.push_back("--max-frames=36000");
        args.push_back("--prop:/sim/menubar/visibility=false");
        program = ChildProcess::start(args, true);
        if (!program)
            return false;
        std::string line;
        while (program->readLine(line)) {
            output += line + "\n";
            if (line.find("' mapped") != std::string::npos)
                return true;
        }
        return false;
    }
    int finish()
    {
        std::string line;
        while (program->readLine(line))
            output += line + "\n";
        const int status = program->wait();
        program.reset();
        return status;
    }
    /// Asks until the property reads `value` (each answer takes the program a frame or more).
    static bool waitFor(PropertyClient& props, const std::string& path, const std::string& value, int attempts = 3000)
    {
        for (int i = 0; i < attempts; ++i)
            if (props.get(path) == value)
                return true;
        return false;
    }
};

TEST_F(Kln89WindowTest, ThePetrelsPanelMakesTheUnitAndItsCommandsAndButtonsDriveIt)
{
    ASSERT_TRUE(start({"--geometry=800x600", "--timeofday=noon", "--telnet=0", "--enable-panel", "--airport=KBLI"}))
        << output;
    ASSERT_TRUE(readUntil("Splash screen faded out")) << output;
    ASSERT_GT(port, 0) << output;
    PropertyClient props(port);
    ASSERT_TRUE(props.connected());

    // The panel is read on its first frames: the unit then publishes its modes.
    ASSERT_TRUE(waitFor(props, "/instrumentation/gps/leg-mode", "true")) << output;
    EXPECT_EQ(props.get("/instrumentation/gps/obs-mode"), "false");
    EXPECT_EQ(props.get("/instrumentation/gps/message-alert"), "false");
    EXPECT_FALSE(props.get("/instrumentation/kln89/cdi-deflection").empty());

    props.run("kln89_obs_pressed");
    EXPECT_TRUE(waitFor(props, "/instrumentation/gps/obs-mode", "true")) << output;

    // The OBS button under the screen, units 739..757 x 87..102 of the 1024-unit panel.
    const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
    const int x = int(748 * g.width / 1024.0), y = g.height - 1 - int(95 * g.width / 1024.0);
    avtest::runTool({"xdotool", "mousemove", std::to_string(g.x + x), std::to_string(g.y + y), "click", "1"});
    EXPECT_TRUE(waitFor(props, "/instrumentation/gps/obs-mode", "false")) << output;
    EXPECT_EQ(output.find("no panel GPS unit exists"), std::string::npos);
    program->terminate();
    EXPECT_EQ(finish(), 0) << output;
}

// Bellingham's RNAV (GPS) RWY 16 loaded on the APT page as a pilot does it on the petrel's
// panel at KBLI: CRSR, the outer knob to the identifier's second character and the inner knob
// from H back to B ("KB", which the page completes to the nearest, KBLI), CRSR off, the inner
// knob from APT 1 to APT 8, CRSR on the first approach, ENT for its review and ENT on
// "ADD TO FPL 0?". Within 30 nm of the airport the loaded approach arms at once.
TEST_F(Kln89WindowTest, AnApproachLoadedOnTheAptPageArmsAtTheAirport)
{
    ASSERT_TRUE(start({"--geometry=800x600", "--timeofday=noon", "--telnet=0", "--enable-panel", "--airport=KBLI"}))
        << output;
    ASSERT_TRUE(readUntil("Splash screen faded out")) << output;
    PropertyClient props(port);
    ASSERT_TRUE(props.connected());
    ASSERT_TRUE(waitFor(props, "/instrumentation/gps/leg-mode", "true")) << output;
    EXPECT_EQ(props.get("/instrumentation/gps/approach-arm"), "false");
    std::vector<std::string> commands = {"kln89_crsr_pressed", "kln89_knob1right1"};
    commands.insert(commands.end(), 6, "kln89_knob2left1");
    for (const char* c : {"kln89_crsr_pressed", "kln89_knob2left1", "kln89_crsr_pressed", "kln89_ent_pressed",
                          "kln89_ent_pressed"})
        commands.push_back(c);
    for (const std::string& command : commands) {
        props.run(command);
        // An answer takes a frame or more: the page draws (and completes its entry) in between.
        props.get("/instrumentation/gps/leg-mode");
    }
    EXPECT_TRUE(waitFor(props, "/instrumentation/gps/approach-arm", "true")) << output;
    program->terminate();
    EXPECT_EQ(finish(), 0) << output;
}

/// The number of pixels ImageMagick's `compare -metric AE` finds different, or -1.
int differentPixels(const std::string& a, const std::string& b)
{
    std::string report;
    avtest::runTool({"sh", "-c", "compare -metric AE \"$0\" \"$1\" null: 2>&1", a, b}, &report);
    try {
        return std::stoi(report);
    } catch (const std::exception&) {
        return -1;
    }
}

// The same commands to the program and to kln89-probe: the panel's screen must show the
// probe's last frame. The probe's 158 x 40 PBM is scaled with ImageMagick's nearest-pixel
// -scale to the area's size in the window (1024 wide: one pixel for one panel unit) and
// compared with the area cut from a screenshot, its red channel thresholded at half. At most
// 1 pixel in 400 may differ (15 of the 6320, against some 300 lit). The commands first empty
// plan 0 (the petrel's start at KBLI loads one, the probe's unit has its own), so that no leg
// is shown; a cursor item that blinks is hidden in a fifth of the frames only.
class Kln89ScreenTest : public Kln89WindowTest
{
protected:
    void expectSameScreen(const std::vector<std::string>& commands, const std::string& probeShows)
    {
        const std::string script = (root / "commands.txt").utf8Str(), picture = (root / "probe.pbm").utf8Str();
        {
            std::ofstream out(script);
            out << "at 48.7927 -122.5375\n";
            for (const std::string& command : commands)
                out << "cmd " << command << "\n";
        }
        std::string probeOutput;
        ASSERT_EQ(avtest::runTool({KLN89_PROBE_EXECUTABLE, "--script", script, "--ascii", "--pbm", picture}, &probeOutput),
                  0)
            << probeOutput;
        ASSERT_NE(probeOutput.rfind(probeShows), std::string::npos) << probeOutput;

        ASSERT_TRUE(start({"--geometry=1024x768", "--timeofday=noon", "--telnet=0", "--enable-panel", "--airport=KBLI"}))
            << output;
        ASSERT_TRUE(readUntil("Splash screen faded out")) << output;
        PropertyClient props(port);
        ASSERT_TRUE(props.connected());
        ASSERT_TRUE(waitFor(props, "/instrumentation/gps/leg-mode", "true")) << output;
        for (const std::string& command : commands)
            props.run(command);
        ASSERT_FALSE(props.get("/instrumentation/kln89/cdi-deflection").empty());

        // The screen's area: panel units 720..878 x 105..145 from the panel's bottom left.
        const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
        ASSERT_GT(g.width, 0);
        const double scale = g.width / 1024.0;
        const int w = int(158 * scale), h = int(40 * scale);
        const int x = g.x + int(720 * scale), y = g.y + g.height - int(145 * scale);
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        const std::string expected = (root / "expected.pbm").utf8Str();
        ASSERT_EQ(avtest::runTool({"convert", picture, "-negate", "-scale", size + "!", expected}), 0);
        std::string lit;
        avtest::runTool({"convert", expected, "-format", "%[fx:int(mean*w*h+0.5)]", "info:"}, &lit);
        const int tolerance = w * h / 400;
        ASSERT_GT(std::stoi(lit), 10 * tolerance);

        // The frame after the commands may not be drawn yet: a few screenshots until one matches.
        const std::string shot = (root / "shot.png").utf8Str(), area = (root / "area.pbm").utf8Str();
        int different = -1;
        for (int attempt = 0; attempt < 20 && !(different >= 0 && different <= tolerance); ++attempt) {
            ASSERT_EQ(avtest::runTool({"import", "-window", "root", shot}), 0);
            ASSERT_EQ(avtest::runTool({"convert", shot, "-crop", size + "+" + std::to_string(x) + "+" + std::to_string(y),
                                       "+repage", "-channel", "R", "-separate", "-threshold", "50%", area}),
                      0);
            different = differentPixels(area, expected);
        }
        EXPECT_GE(different, 0);
        EXPECT_LE(different, tolerance) << "of " << w * h << " pixels; lit in the probe's picture: " << lit;
        program->terminate();
        EXPECT_EQ(finish(), 0) << output;
    }

    /// From the APT page to FPL 0, emptied (CLR, ENT).
    static std::vector<std::string> emptyPlanZero()
    {
        std::vector<std::string> commands(7, "kln89_knob1right1");
        commands.insert(commands.end(), {"kln89_clr_pressed", "kln89_ent_pressed"});
        return commands;
    }
};

// The FPL page with plan 0 emptied and the cursor on the left page: nothing on it blinks.
TEST_F(Kln89ScreenTest, ThePanelsScreenShowsTheProbesPictureOfTheSameState)
{
    std::vector<std::string> commands = emptyPlanZero();
    commands.push_back("kln89_crsr_pressed");
    expectSameScreen(commands, "|  1:_____       |");
}

// Millibars chosen on SET 8 (two pages on from FPL, seven screens on from SET 1, CRSR, the
// inner knob on the baro unit, CRSR off), then the ALT button: ALT 1 shows 29.92 inches as
// 1013 millibars.
TEST_F(Kln89ScreenTest, TheAltPageShowsTheBaroSettingInTheUnitChosenOnSetEight)
{
    std::vector<std::string> commands = emptyPlanZero();
    commands.insert(commands.end(), 2, "kln89_knob1right1");
    commands.insert(commands.end(), 7, "kln89_knob2right1");
    commands.insert(commands.end(), {"kln89_crsr_pressed", "kln89_knob2right1", "kln89_crsr_pressed", "kln89_alt_pressed"});
    expectSameScreen(commands, "|  BARO: 1013mB  |");
}

} // namespace
