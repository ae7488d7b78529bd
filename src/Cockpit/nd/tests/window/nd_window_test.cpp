// The moving map in the program as a user runs it: `vanesim --enable-panel --airport=CYVR` in
// a virtual display, parked on the runway, nav 1 tuned to Vancouver's VORTAC over the
// telnet property server. The cockpit display manager makes the petrel's navigation display;
// the map's region of a screenshot of the panel is compared with cockpit-probe nd's picture of
// the same state (position, heading, radios), which shows CYVR and YVR.
#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/platform/filesystem.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using avtest::PropertyClient;

class NdWindowTest : public avtest::ProgramWindowTest
{
protected:
    void SetUp() override
    {
        ProgramWindowTest::SetUp();
        // A run without a window makes the navigation cache first.
        std::string primed;
        ASSERT_EQ(avtest::runTool({VANESIM_EXECUTABLE, "--disable-gui", "--max-frames=1"}, &primed), 0) << primed;
        keelson::platform::removeFile((home / "autosave_0_1.xml").utf8Str());
    }
    static bool waitFor(PropertyClient& props, const std::string& path, const std::string& value, int attempts = 600)
    {
        for (int i = 0; i < attempts; ++i)
            if (props.get(path) == value)
                return true;
        return false;
    }
};

TEST_F(NdWindowTest, ThePanelsMapShowsTheProbesPictureOfTheSameState)
{
    start({"--geometry=1024x768", "--timeofday=noon", "--enable-panel", "--airport=CYVR",
           "--disable-ai-traffic", "--prop:/sim/ai/enabled=false", "--prop:/sim/menubar/visibility=false"});
    ASSERT_TRUE(readUntil("Splash screen faded out")) << output;
    ASSERT_GT(port, 0) << output;
    PropertyClient props(port);
    ASSERT_TRUE(props.connected());
    EXPECT_NE(output.find("Reading cockpit displays from "), std::string::npos) << output;

    props.set("/instrumentation/nav[0]/frequencies/selected-mhz", "115.90");
    ASSERT_TRUE(waitFor(props, "/instrumentation/nav[0]/nav-id", "YVR")) << output;
    ASSERT_TRUE(waitUntil([&] { return !props.get("/instrumentation/nd/view-heading-deg").empty(); })) << output;

    // The state the probe draws: the aircraft, the radios as the receivers report them, the
    // route's airports (CYVR is the departure once the aircraft stands there), and the
    // petrel's settings of its display (petrel-set.xml).
    // On the program's display, as the program, without the sanitizer's leak check (the GL
    // driver's threads trouble it at exit).
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> args = {"env", std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0",
                                     COCKPIT_PROBE_EXECUTABLE, "nd",
                                     VANESIM_SOURCE_DATA_DIR "/Aircraft/petrel/Systems/instrumentation.xml",
                                     "--home", home.utf8Str(), "--out", (root / "probe.png").utf8Str()};
    for (const char* path : {"/position/latitude-deg", "/position/longitude-deg", "/position/altitude-ft",
                             "/orientation/heading-deg", "/instrumentation/nav[0]/frequencies/selected-mhz",
                             "/instrumentation/nav[0]/nav-id", "/instrumentation/nav[0]/radials/target-radial-deg",
                             "/instrumentation/nav[1]/frequencies/selected-mhz", "/instrumentation/nav[1]/nav-id",
                             "/instrumentation/nav[1]/radials/target-radial-deg", "/instrumentation/nd/range",
                             "/instrumentation/nd/texture-size", "/instrumentation/nd/font/size",
                             "/autopilot/route-manager/departure/airport",
                             "/autopilot/route-manager/destination/airport"}) {
        args.push_back("--set");
        args.push_back(std::string(path) + "=" + props.get(path));
    }
    std::string probe;
    ASSERT_EQ(avtest::runTool(args, &probe), 0) << probe;
    EXPECT_NE(probe.find(" CYVR\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("symbol vor-tuned "), std::string::npos) << probe;
    EXPECT_NE(probe.find(" YVR 115.90\n"), std::string::npos) << probe;

    // The map's area: panel units 880..1020 x 250..390 from the panel's bottom left, one
    // pixel a unit in a 1024-wide window.
    const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
    ASSERT_GT(g.width, 0);
    const double scale = g.width / 1024.0;
    const int size = int(140 * scale), x = g.x + int(880 * scale), y = g.y + g.height - int(390 * scale);
    const std::string shot = (root / "shot.png").utf8Str();
    std::string compared;
    int status = -1;
    // The first frames after the tuning may not be drawn yet: a few screenshots until one matches.
    for (int attempt = 0; attempt < 20 && status != 0; ++attempt) {
        ASSERT_EQ(avtest::runTool({"import", "-window", "root", shot}), 0);
        compared.clear();
        status = avtest::runTool({"/usr/bin/python3", ND_COMPARE_SCRIPT, shot, (root / "probe.png").utf8Str(),
                                  std::to_string(x), std::to_string(y), std::to_string(size), std::to_string(size)},
                                 &compared);
    }
    EXPECT_EQ(status, 0) << compared;
    program->terminate();
    std::string line;
    while (program->readLine(line))
        output += line + "\n";
    EXPECT_EQ(program->wait(), 0) << output;
}

} // namespace
