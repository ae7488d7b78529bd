// The vanesim program with a window, as users start it: placement on the screen, camera
// windows from the configuration, and the ways a windowed run ends. Each test starts its
// own X server and the real program, waits for the program's own line that its windows are
// mapped, looks at them with xwininfo and screenshots, asks the program's own property
// server (on 127.0.0.1) what it holds, and ends it through the window or a signal.

#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/platform/child_process.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/platform/socket.hpp"
#include "keelson/platform/x_window.hpp"

#include <osg/Image>
#include <osgDB/ReadFile>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using keelson::platform::ChildProcess;
namespace kp = keelson::platform;

using avtest::PropertyClient;

class WindowProcessTest : public avtest::ProgramWindowTest
{
protected:
    WindowProcessTest() : ProgramWindowTest("1920x1200x24") {}
    void SetUp() override
    {
        ProgramWindowTest::SetUp();
        primeNavigationCache();
    }
    /// A headless run makes the navigation cache for the scenery in use, so that no window
    /// run ends while the cache is still being built.
    void primeNavigationCache()
    {
        std::string primed;
        ASSERT_EQ(avtest::runTool({VANESIM_EXECUTABLE, "--disable-gui", "--max-frames=1"}, &primed), 0) << primed;
        removeAutosave();
    }
    /// Converts the land and sea of the tile holding CYVR and its runways from the public
    /// 2' grid and GSHHG's shore, as `make scenery` does for the whole area, into a scenery
    /// folder of the test's own, and points the program at it: without it the aircraft stands
    /// on the generated sea.
    void useConvertedCYVR(const std::string& area = "-123.25,49.125,-123,49.25")
    {
        const std::string grid = (root / "cyvr.asc").utf8Str(), scenery = (root / "Scenery").utf8Str();
        std::string out;
        ASSERT_EQ(avtest::runTool({"/usr/bin/python3", VANESIM_DEM_FROM_NPZ, "topobathy",
                                   "/usr/share/matplotlib/mpl-data/sample_data/topobathy.npz", grid},
                                  &out),
                  0)
            << out;
        ASSERT_EQ(avtest::runTool({VANESIM_TERRAIN_EXECUTABLE, "--dem", grid, "--area", area, "--shoreline", "/usr/share/gmt-gshhg/binned_GSHHS_f.nc", "--out", scenery},
                                  &out),
                  0)
            << out;
        setEnvSaved("AV_SCENERY", scenery);
        primeNavigationCache();
    }
    void removeAutosave() { keelson::platform::removeFile((home / "autosave_0_1.xml").utf8Str()); }

    /// Starts vanesim and reads its output until `windows` windows are mapped; false when
    /// it ended first.
    bool start(std::vector<std::string> args, int windows = 1)
    {
        args.insert(args.begin(), {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", VANESIM_EXECUTABLE, "--log-level=info"});
        // A windowed run ends with the GL driver's threads still coming and going, and the leak
        // checker's stop-the-world tracer has been seen to crash on them at exit: these runs
        // check no leaks (the runs without a display and the unit tests do).
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        args.insert(args.begin(), {"env", std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0"});
        // The safety net ends a program whose test lost track of it (the first --max-frames
        // counts, so a test's own comes before it): ten minutes of frames at the 60 Hz
        // throttle, the longest a test may take under `make test`. A minute was too short on
        // a loaded machine, where a test took longer than that to ask the program its first
        // question and found it gone.
        args.push_back("--max-frames=36000");
        // These runs look at the scene: the menu bar stays out of their pictures.
        args.push_back("--prop:/sim/menubar/visibility=false");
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
    /// Starts the program (as start() does) and reads its output to the end of the splash's
    /// fade, when the window shows the scene; false when the run ended first.
    bool startToTheScene(const std::vector<std::string>& args)
    {
        return start(args) && readUntil("Splash screen faded out");
    }
    /// Starts the program with its property server on a free port, reads its output to the
    /// end of the splash's fade and connects a client to the server: the client, or null
    /// with the test failed saying which step failed.
    std::unique_ptr<PropertyClient> startConnected(std::vector<std::string> args)
    {
        args.push_back("--telnet=0");
        int serverPort = -1;
        if (!start(args) || !readUntil("Splash screen faded out", serverPort)) {
            ADD_FAILURE() << "the run ended before its splash faded out";
            return nullptr;
        }
        if (serverPort <= 0) {
            ADD_FAILURE() << "the run started no property server";
            return nullptr;
        }
        auto client = std::make_unique<PropertyClient>(serverPort);
        if (!client->connected()) {
            ADD_FAILURE() << "no connection to the property server on port " << serverPort;
            return nullptr;
        }
        return client;
    }
    bool autosaved() const { return !(avtest::readFile(home / "autosave_0_1.xml")).empty(); }
    /// Reads the program's output up to the line holding `text`, showing each line to
    /// `seen`; false when the output ended first.
    /// Reads the output up to `text`, noting the telnet server's port on the way (it stays
    /// -1 when none started).
    bool readUntil(const std::string& text, int& port)
    {
        const std::string portLine = "Props server started on port ";
        return readUntil(text, [&](const std::string& line) {
            if (const size_t at = line.find(portLine); at != std::string::npos)
                port = std::stoi(line.substr(at + portLine.size()));
        });
    }

    bool readUntil(const std::string& text, const std::function<void(const std::string&)>& seen = {})
    {
        std::string line;
        while (program->readLine(line)) {
            output += line + "\n";
            if (seen)
                seen(line);
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    struct Screenshot {
        osg::ref_ptr<osg::Image> image;
        avtest::WindowGeometry window;
        /// The colour at a window position (origin top left).
        osg::Vec4 at(int x, int y) const
        {
            return image->getColor(unsigned(window.x + x), unsigned(image->t() - 1 - (window.y + y)));
        }
        /// Petrel's white paint and blue trim near the centre, which neither the ground, the
        /// pavement, its markings nor the sky have.
        bool petrelAtCentre() const
        {
            bool white = false, trim = false;
            for (int y = window.height / 2 - 30; y <= window.height / 2 + 30; ++y)
                for (int x = window.width / 2 - 60; x <= window.width / 2 + 60; ++x) {
                    const osg::Vec4 p = at(x, y);
                    white = white || std::min({p.r(), p.g(), p.b()}) > 0.6;
                    trim = trim || (p.b() > p.g() + 0.15 && p.b() > p.r() + 0.2);
                }
            return white && trim;
        }
    };
    /// The pixels of the window that differ by more than `tolerance` (0 to 255) in a
    /// channel between two screenshots of it.
    static int differingPixels(const Screenshot& a, const Screenshot& b, float tolerance)
    {
        int differing = 0;
        for (int y = 0; y < a.window.height; ++y)
            for (int x = 0; x < a.window.width; ++x) {
                const osg::Vec4 d = (a.at(x, y) - b.at(x, y)) * 255.0f;
                differing += std::max({std::fabs(d.r()), std::fabs(d.g()), std::fabs(d.b())}) > tolerance;
            }
        return differing;
    }
    /// The screen once the window shows the scene and it holds still. The first frames
    /// after the splash's fade still move (the aircraft and the chase view behind it come
    /// to rest), for longer in real time the more loaded the machine is: a picture is taken
    /// once two screenshots in a row show the same scene, so whatever the test compares with
    /// it later (the tiled capture, made after seconds more) sees that scene too.
    Screenshot chaseViewShot(const avtest::WindowGeometry& window)
    {
        const std::string file = (root / "chase.png").utf8Str();
        Screenshot shot{nullptr, window}, previous{nullptr, window};
        // Each attempt is one screenshot (a second or more on a loaded machine); the scene
        // is still within a few of them.
        for (int attempt = 0; attempt < 200; ++attempt) {
            shot.image = avtest::screenshot(file);
            if (!shot.image)
                continue;
            // The sky at the top, at the bottom not the white foot of the splash picture, and
            // petrel at the centre once the chase view has settled behind it.
            const osg::Vec4 top = shot.at(window.width / 2, 10), bottom = shot.at(window.width / 2, window.height - 10);
            if (!(top.b() > top.r() + 0.1 && std::min({bottom.r(), bottom.g(), bottom.b()}) < 0.85 &&
                  shot.petrelAtCentre())) {
                previous.image = nullptr;
                continue;
            }
            if (previous.image && differingPixels(shot, previous, 8) < window.width * window.height / 500)
                break;
            previous.image = shot.image;
        }
        return shot;
    }
    /// Whether two colours agree within `tolerance` in each channel.
    static bool similar(const osg::Vec4& a, const osg::Vec4& b, float tolerance)
    {
        return std::fabs(a.r() - b.r()) < tolerance && std::fabs(a.g() - b.g()) < tolerance &&
               std::fabs(a.b() - b.b()) < tolerance;
    }
    static std::string colour(const osg::Vec4& c)
    {
        std::ostringstream text;
        text << "(" << c.r() << ", " << c.g() << ", " << c.b() << ")";
        return text.str();
    }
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
        // Destroyed by another client (not asked to close): the program finds it gone, draws
        // in it no more and ends as after a close (drawing on it made the GL driver write
        // past its buffers, and the run aborted at exit).
        avtest::runTool({"xdotool", "windowclose", id.substr(0, id.find('\n'))});
        EXPECT_EQ(finish(), 0) << output;
        EXPECT_NE(output.find("window 'Aerovane' is gone"), std::string::npos) << output;
        EXPECT_TRUE(autosaved());
    }
}

TEST_F(WindowProcessTest, AWindowDestroyedBeforeItIsShownEndsTheRunCleanly)
{
    // Another client destroys the window as soon as it has its name, before it is mapped:
    // the scene-graph library never hears of it, so the program has to find it gone itself,
    // neither map it, bind it nor draw in it, and end. (It drew on for every frame until the
    // frame limit, and a release build aborted at exit with the heap overwritten.)
    const auto destroyer = keelson::platform::XWindowDestroyer::start("Aerovane");
    ASSERT_TRUE(destroyer);
    ASSERT_TRUE(start({"--geometry=1024x768", "--max-frames=60"}, 0)) << output;
    EXPECT_EQ(finish(), 0) << output;
    EXPECT_NE(destroyer->destroyed(), 0u) << output;
    EXPECT_NE(output.find("window 'Aerovane' is gone"), std::string::npos) << output;
    EXPECT_EQ(output.find("' mapped"), std::string::npos) << output;
}

TEST_F(WindowProcessTest, TheChaseViewShowsPetrelOnThePavementAndAPickReadsTheRunway)
{
    const struct {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {
        {"petrel's own flight model", {}},
        {"the legacy flight model", {"--fdm=heronsim", "--aero=c172"}},
    };
    useConvertedCYVR();
    if (HasFatalFailure())
        return;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        output.clear();
        removeAutosave();
        // Noon of a summer day: the scene is lit by the sun, so the day of the run must not
        // decide how bright the grass and the pavement are.
        std::vector<std::string> options = {"--geometry=800x600", "--start-date-gmt=2026:06:21:20:12:00",
                                            "--prop:/sim/current-view/view-number=1"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const std::unique_ptr<PropertyClient> props = startConnected(options);
        ASSERT_TRUE(props) << output;

        const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
        const Screenshot shot = chaseViewShot(g);
        ASSERT_TRUE(shot.image);
        // Blue sky at the top; below the horizon the land beside the runway, drawn with its
        // material's effect, texture and lit fog: green, neither white (tiles without
        // effects), the fog's grey (a visibility the effects never read) nor the sea's blue
        // (no converted land).
        const osg::Vec4 top = shot.at(g.width / 2, 10), bottom = shot.at(g.width / 2, g.height - 10);
        EXPECT_GT(top.b(), top.r() + 0.1) << colour(top);
        EXPECT_GT(std::fabs(top.b() - bottom.b()) + std::fabs(top.r() - bottom.r()), 0.1);
        EXPECT_LT(std::min({bottom.r(), bottom.g(), bottom.b()}), 0.85) << "white terrain " << colour(bottom);
        const auto green = [](const osg::Vec4& p) { return p.g() > p.r() + 0.04 && p.g() > p.b() + 0.04; };
        // The grass before the threshold at the bottom, the field beside the runway ahead.
        for (const osg::Vec4& land : {bottom, shot.at(g.width / 20, g.height * 42 / 100),
                                      shot.at(g.width * 19 / 20, g.height * 42 / 100)})
            EXPECT_TRUE(green(land)) << "land is not green: " << colour(land);
        // Pavement under and around the aircraft, beside its wing tips, and on the runway
        // ahead: grey, the three channels alike (the runway's own material or the paint of
        // its threshold stripes, not the grass nor the sea drawn where the runway should be,
        // nor the white of a surface drawn without its effect).
        const auto grey = [](const osg::Vec4& p) {
            const float low = std::min({p.r(), p.g(), p.b()}), high = std::max({p.r(), p.g(), p.b()});
            return high - low < 0.05 && low > 0.2 && high < 0.85;
        };
        for (const osg::Vec4& pavement : {shot.at(g.width / 4, g.height * 55 / 100),
                                          shot.at(g.width * 3 / 4, g.height * 55 / 100),
                                          shot.at(g.width / 2, g.height * 42 / 100)})
            EXPECT_TRUE(grey(pavement)) << "no pavement: " << colour(pavement);
        // Petrel at the centre: its white paint and its blue trim, which neither the pavement,
        // its markings nor the grass have.
        EXPECT_TRUE(shot.petrelAtCentre()) << "no petrel at the centre: " << colour(shot.at(g.width / 2, g.height / 2));
        // A click on the runway ahead goes through the mouse's pick to the ground, which
        // writes where it met the terrain.
        avtest::runTool({"xdotool", "mousemove", std::to_string(g.x + g.width / 2),
                         std::to_string(g.y + g.height * 42 / 100), "click", "1"});
        ASSERT_TRUE(readUntil("Got ground pick")) << output;
        const std::string clicked = props->get("/sim/input/click/elevation-ft");
        const std::string ground = props->get("/position/ground-elev-ft");
        ASSERT_FALSE(clicked.empty()) << output;
        ASSERT_FALSE(ground.empty());
        // The runway is level: the point ahead lies at the height of the ground under the
        // aircraft (within a few metres of the sea at CYVR).
        EXPECT_NEAR(std::stod(clicked), std::stod(ground), 1.0);
        EXPECT_LT(std::stod(clicked), 50.0);
        // The high-resolution screenshot command draws the view again, three times the
        // window's width and height, into the Export folder.
        if (c.options.empty()) {
            props->run("hires-screen-capture");
            // Answered once the capture is done: the simulation runs again.
            EXPECT_EQ(props->get("/sim/freeze/master"), "false") << output;
            const avtest::PPM ppm = avtest::PPM::read(home / "Export" / "vanesim-screen-001.ppm");
            ASSERT_EQ(ppm.width, 3 * g.width) << output;
            ASSERT_EQ(ppm.height, 3 * g.height);
            ASSERT_EQ(ppm.pixels.size(), size_t(ppm.width) * size_t(ppm.height) * 3);
            int differing = 0;
            for (int y = 0; y < g.height; ++y)
                for (int x = 0; x < g.width; ++x) {
                    const osg::Vec4 p = shot.at(x, y);
                    const osg::Vec3 d = ppm.mean(3 * x, 3 * y, 3) - osg::Vec3(p.r(), p.g(), p.b()) * 255.0f;
                    differing += std::max({std::fabs(d.x()), std::fabs(d.y()), std::fabs(d.z())}) > 24;
                }
            // Scaled back it is the window's picture, but for edges the larger one draws
            // finer (tiles out of place differ on a third of the picture and more).
            EXPECT_LT(differing, g.width * g.height / 25);
        }
        program->terminate();
        EXPECT_EQ(finish(), 0) << output;
    }
}

TEST_F(WindowProcessTest, AnAirportWithoutConvertedTerrainStandsOnGeneratedGroundWithItsRunwayDrawn)
{
    // No scenery folder has terrain for Heathrow: the tile is generated sea, and the airport
    // of the navigation data gets its ground, runways and lights from the generated tiles.
    ASSERT_TRUE(startToTheScene({"--geometry=800x600", "--airport=EGLL", "--start-date-gmt=2026:06:21:12:00:00",
                                 "--prop:/sim/current-view/view-number=1"})) << output;
    const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
    const Screenshot shot = chaseViewShot(g);
    ASSERT_TRUE(shot.image);
    // The lower half is the ground, never a black void: nearly every pixel has some light.
    int dark = 0;
    for (int y = g.height / 2; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            const osg::Vec4 p = shot.at(x, y);
            dark += std::max({p.r(), p.g(), p.b()}) < 0.06;
        }
    EXPECT_LT(dark, g.width * g.height / 2 / 20) << "dark pixels in the lower half";
    // The runway's pavement beside the aircraft, grey, and the aircraft on it.
    const auto grey = [](const osg::Vec4& p) {
        const float low = std::min({p.r(), p.g(), p.b()}), high = std::max({p.r(), p.g(), p.b()});
        return high - low < 0.06 && low > 0.15 && high < 0.8;
    };
    for (const osg::Vec4& pavement : {shot.at(g.width / 4, g.height * 55 / 100), shot.at(g.width * 3 / 4, g.height * 55 / 100)})
        EXPECT_TRUE(grey(pavement)) << "no pavement: " << colour(pavement);
    EXPECT_TRUE(shot.petrelAtCentre());
    program->terminate();
    EXPECT_EQ(finish(), 0) << output;
}

TEST_F(WindowProcessTest, TheHUDsTapesAndLadderShowOverTheViewAndTheHorizonBarFollowsThePitch)
{
    // The default layout's green (palette entry 0), drawn without blending it away.
    const auto hudGreen = [](const osg::Vec4& p) { return p.g() > 0.9f && p.r() < 0.5f && p.b() < 0.35f; };
    std::vector<double> horizons, pitches;
    for (const char* pitch : {"8", "-4"}) {
        SCOPED_TRACE(pitch);
        output.clear();
        removeAutosave();
        ASSERT_TRUE(startToTheScene({"--geometry=800x600", "--airport=EGLL", "--in-air", "--altitude=3000",
                                     "--enable-freeze", "--enable-hud", std::string("--pitch=") + pitch, "--roll=0",
                                     "--prop:/sim/current-view/view-number=1"})) << output;
        const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
        // The plane of 640 x 480 units fills the 4:3 window: 1.25 pixels a unit, y down.
        const auto px = [&](double ux) { return int(g.width / 2 + ux * 1.25); };
        const auto py = [&](double uy) { return int(g.height / 2 - uy * 1.25); };
        Screenshot shot{nullptr, g};
        double horizon = -1;
        // The first frames after the splash still fade: a few screenshots find the HUD drawn.
        for (int attempt = 0; attempt < 60 && horizon < 0; ++attempt) {
            shot.image = avtest::screenshot((root / "hud.png").utf8Str());
            if (!shot.image)
                continue;
            // Only the horizon bar reaches past the other bars' ends (its overlength): the
            // rows lit there, at 96 to 106 units right of the centre.
            int rows = 0;
            double sum = 0;
            for (int y = py(130); y <= py(-130); ++y)
                for (int x = px(96); x <= px(106); ++x)
                    if (hudGreen(shot.at(x, y))) {
                        sum += y;
                        ++rows;
                        break;
                    }
            if (rows > 0)
                horizon = sum / rows;
        }
        ASSERT_GE(horizon, 0) << "no horizon bar of the HUD in the window";
        // The tapes: speed marks on the left, altitude marks on the right (a column through
        // their ticks crosses a dozen of each).
        int left = 0, right = 0;
        for (int y = py(100); y <= py(-100); ++y) {
            left += hudGreen(shot.at(px(-210), y));
            right += hudGreen(shot.at(px(210), y));
        }
        EXPECT_GT(left, 8);
        EXPECT_GT(right, 8);
        horizons.push_back(horizon);
        program->terminate();
        EXPECT_EQ(finish(), 0) << output;
    }
    // Twelve degrees less pitch: the horizon bar 12 x 8 units (x 1.25 pixels) higher up.
    EXPECT_NEAR(horizons[0] - horizons[1], 12 * 8 * 1.25, 6);
}

TEST_F(WindowProcessTest, AtNightTheRunwayEdgeLightsShineAndThePapiShowsTwoWhiteTwoRedOnTheGlidePath)
{
    useConvertedCYVR();
    if (HasFatalFailure())
        return;
    // Held 3 nm out at 1000 ft: about 2.9 degrees above the lights 300 m past the threshold,
    // between the aims of the middle two units. The eye looks a little left and down at them
    // through a narrow field of view.
    const std::unique_ptr<PropertyClient> props =
        startConnected({"--geometry=800x600", "--airport=CYVR", "--timeofday=midnight", "--in-air", "--altitude=1000",
                        "--offset-distance=3", "--enable-freeze", "--fov=3"});
    ASSERT_TRUE(props) << output;
    for (const auto& [path, value] : {std::pair<std::string, std::string>{"heading-offset-deg", "0.6"},
                                      {"pitch-offset-deg", "-3.4"}}) {
        props->set("/sim/current-view/goal-" + path, value);
        props->set("/sim/current-view/" + path, value);
    }
    ASSERT_FALSE(props->get("/sim/current-view/pitch-offset-deg").empty());

    const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
    const auto lit = [](const osg::Vec4& p) { return std::max({p.r(), p.g(), p.b()}) > 0.5f; };
    // Each row's lit runs, and the colour at each run's middle: 'W' white, 'R' red, '?' else.
    const auto runs = [&](const Screenshot& s, int y) {
        std::string seen;
        for (int x = 0, start = -1; x <= g.width; ++x) {
            const bool on = x < g.width && lit(s.at(x, y));
            if (on && start < 0)
                start = x;
            if (!on && start >= 0) {
                const osg::Vec4 c = s.at((start + x - 1) / 2, y);
                seen += c.g() > 0.6f && c.b() > 0.5f ? 'W' : c.r() > 0.5f && c.g() < 0.35f && c.b() < 0.35f ? 'R' : '?';
                start = -1;
            }
        }
        return seen;
    };
    const std::string file = (root / "night.png").utf8Str();
    Screenshot shot{nullptr, g};
    std::string papi;
    int edgeRows = 0;
    for (int attempt = 0; attempt < 50 && papi.find("WWRR") == std::string::npos; ++attempt) {
        if (!(shot.image = avtest::screenshot(file)))
            continue;
        papi.clear();
        edgeRows = 0;
        for (int y = 0; y < g.height; ++y) {
            const std::string row = runs(shot, y);
            edgeRows += std::count(row.begin(), row.end(), 'W') >= 2;
            if (papi.find("WWRR") == std::string::npos &&
                (row.find("WWRR") != std::string::npos || row.size() > papi.size()))
                papi = row;
        }
    }
    ASSERT_TRUE(shot.image);
    // From the left: the two outer units white, the two inner ones red.
    EXPECT_NE(papi.find("WWRR"), std::string::npos) << "the fullest row of lights reads " << papi;
    // The edge lights run up the picture on both sides of the runway: many rows with two
    // white lights or more, the night around them dark.
    EXPECT_GT(edgeRows, 100);
    EXPECT_LT(std::max({shot.at(10, 10).r(), shot.at(10, 10).g(), shot.at(10, 10).b()}), 0.2) << colour(shot.at(10, 10));

    // The eye raised onto the far end of the runway, with the threshold near the bottom of the
    // picture. Each end has green lights facing out along its approach and red ones facing back
    // along the runway, at the same spots: from here the far end shows its red lights only, and
    // the threshold its green ones.
    for (const char* path : {"goal-pitch-offset-deg", "pitch-offset-deg"})
        props->set(std::string("/sim/current-view/") + path, "-2.7");
    const auto red = [](const osg::Vec4& p) { return p.r() > 0.4f && p.g() < 0.5f * p.r(); };
    const auto green = [](const osg::Vec4& p) { return p.g() > 0.4f && p.r() < 0.5f * p.g(); };
    int top = -1, farRed = 0, farGreen = 0, nearGreen = 0;
    // Until the highest coloured light lies in the picture's upper third: the view has turned.
    for (int attempt = 0; attempt < 50 && !(top >= 0 && top < g.height / 3); ++attempt) {
        if (!(shot.image = avtest::screenshot(file)))
            continue;
        top = -1;
        farRed = farGreen = nearGreen = 0;
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                const osg::Vec4 p = shot.at(x, y);
                if (!red(p) && !green(p))
                    continue;
                if (top < 0)
                    top = y;
                if (y <= top + 12) {
                    farRed += red(p);
                    farGreen += green(p);
                } else if (y > top + 40) {
                    nearGreen += green(p);
                }
            }
    }
    ASSERT_TRUE(top >= 0 && top < g.height / 3) << "the highest coloured light is at row " << top;
    EXPECT_GT(farRed, 0) << "the far end shows " << farRed << " red and " << farGreen << " green pixels";
    EXPECT_EQ(farGreen, 0) << "the far end shows " << farRed << " red and " << farGreen << " green pixels";
    EXPECT_GT(nearGreen, 0) << "the threshold shows no green";
    program->terminate();
    EXPECT_EQ(finish(), 0) << output;
}

TEST_F(WindowProcessTest, AtMidnightTheChaseViewShowsTheAircraftsLightsUnderADarkSky)
{
    // Behind the aircraft on the runway: its tail light below the fin, its beacon flashing red
    // on top, under a near-black sky. Every part of the model is drawn through its effect
    // here (the instrument lights' material animation asks for effects), so a part that loses
    // its own material or samples a texture it does not have shows up dark.
    ASSERT_TRUE(startToTheScene({"--geometry=800x600", "--airport=CYVR", "--timeofday=midnight",
                                 "--prop:/sim/current-view/view-number=1"})) << output;
    const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
    const std::string file = (root / "midnight.png").utf8Str();
    Screenshot shot{nullptr, g};
    int tail = 0, beacon = 0;
    // The beacon shows a third of each second: a few screenshots catch it.
    for (int attempt = 0; attempt < 40 && !(tail >= 10 && beacon > 0); ++attempt) {
        if (!(shot.image = avtest::screenshot(file)))
            continue;
        tail = 0;
        for (int y = g.height * 52 / 100; y < g.height * 65 / 100; ++y)
            for (int x = g.width * 45 / 100; x < g.width * 55 / 100; ++x) {
                const osg::Vec4 p = shot.at(x, y);
                tail += std::min({p.r(), p.g(), p.b()}) > 0.7f;
            }
        for (int y = g.height * 43 / 100; y < g.height * 52 / 100; ++y)
            for (int x = g.width * 46 / 100; x < g.width * 54 / 100; ++x) {
                const osg::Vec4 p = shot.at(x, y);
                beacon += p.r() > 0.5f && p.g() < 0.35f && p.b() < 0.35f;
            }
    }
    ASSERT_TRUE(shot.image);
    EXPECT_GE(tail, 10) << "no tail light below the fin (" << file << ")";
    EXPECT_GT(beacon, 0) << "no red beacon on top (" << file << ")";
    const osg::Vec4 sky = shot.at(g.width / 2, 10);
    EXPECT_LT(std::max({sky.r(), sky.g(), sky.b()}), 0.2) << colour(sky);
    program->terminate();
    EXPECT_EQ(finish(), 0) << output;
}

TEST_F(WindowProcessTest, AtDuskTheSeaMirrorsTheHorizonsSky)
{
    // Over the strait west of CYVR after sunset, looking west from behind the aircraft: the sea
    // lit by the twilight alone is nearly black, and halfway down the picture it shows the
    // sky's horizon colour, which its surface mirrors at such flat angles.
    ASSERT_TRUE(startToTheScene({"--geometry=800x600", "--lat=49.17", "--lon=-123.30", "--altitude=1500",
                                 "--heading=270", "--in-air", "--vc=100", "--enable-freeze",
                                 "--start-date-gmt=2026:06:22:03:30:00",
                                 "--prop:/sim/current-view/view-number=1"})) << output;
    const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
    const std::string file = (root / "sea.png").utf8Str();
    Screenshot shot{nullptr, g};
    const auto luminance = [&](int x, int y) {
        const osg::Vec4 p = shot.at(x, y);
        return 0.2126 * p.r() + 0.7152 * p.g() + 0.0722 * p.b();
    };
    double sky = 0, sea = 0;
    for (int attempt = 0; attempt < 20 && !(sky > 0.2 && sea > 0.3 * sky); ++attempt) {
        if (!(shot.image = avtest::screenshot(file)))
            continue;
        sky = luminance(g.width / 6, g.height / 10);
        sea = luminance(g.width / 6, g.height / 2);
    }
    ASSERT_TRUE(shot.image);
    EXPECT_GT(sky, 0.2) << colour(shot.at(g.width / 6, g.height / 10)) << " (" << file << ")";
    EXPECT_GT(sea, 0.3 * sky) << colour(shot.at(g.width / 6, g.height / 2)) << " (" << file << ")";
    program->terminate();
    EXPECT_EQ(finish(), 0) << output;
}

// The petrel's cockpit as its files place it: the eye of petrel-views.xml and the dials of
// tools/make_aircraft_model.py, in the model's frame (x aft, y right, z up, metres).
struct Cockpit {
    static constexpr double kEyeX = 0.30, kEyeZ = 0.62, kPitchOffsetDeg = -10, kFovDeg = 55;
    static constexpr double kPanelX = -0.42, kPanelZ = 0.28, kPanelTiltDeg = 20;
    static constexpr double kDeg = 0.017453292519943295;
    int width, height;

    /// The window position (origin top left) of a model point seen from the eye.
    osg::Vec2d project(double x, double y, double z) const
    {
        const double forward = kEyeX - x, up = z - kEyeZ, p = kPitchOffsetDeg * kDeg;
        const double depth = forward * std::cos(p) + up * std::sin(p);
        const double high = up * std::cos(p) - forward * std::sin(p);
        const double scale = width / 2.0 / std::tan(kFovDeg / 2 * kDeg);
        return {width / 2.0 + y / depth * scale, height / 2.0 - high / depth * scale};
    }
    /// A point of the panel, a to the right and b up its face from its origin.
    osg::Vec2d panel(double a, double b) const
    {
        const double t = kPanelTiltDeg * kDeg;
        return project(kPanelX - b * std::sin(t), a, kPanelZ + b * std::cos(t));
    }
    /// The window position of a point seen `deg` above the eye's level, straight ahead.
    double rowAt(double deg) const { return project(kEyeX - 10, 0, kEyeZ + 10 * std::tan(deg * kDeg)).y(); }
};

/// The angle (degrees clockwise from twelve o'clock) of the needle of the dial at `centre`
/// (window pixels) of radius `radius`: the light pixels of the ring between 0.45 and 0.58 of
/// the radius, which the faces keep free of marks: the direction of their mean from the
/// centre. NaN when fewer than a dozen pixels are lit.
double needleAngle(const std::function<osg::Vec4(int, int)>& at, const osg::Vec2d& centre, double radius)
{
    std::vector<osg::Vec2d> lit;
    for (int y = int(centre.y() - radius); y <= int(centre.y() + radius); ++y)
        for (int x = int(centre.x() - radius); x <= int(centre.x() + radius); ++x) {
            const double r = (osg::Vec2d(x, y) - centre).length();
            const osg::Vec4 p = at(x, y);
            if (r > 0.45 * radius && r < 0.58 * radius && std::min({p.r(), p.g(), p.b()}) > 0.5f)
                lit.emplace_back(x, y);
        }
    if (lit.size() < 12)
        return std::nan("");
    osg::Vec2d mean;
    for (const osg::Vec2d& p : lit)
        mean += p;
    mean /= double(lit.size());
    const osg::Vec2d direction = mean - centre;
    const double deg = std::atan2(direction.x(), -direction.y()) / Cockpit::kDeg;
    return deg < 0 ? deg + 360 : deg;
}

/// The smaller difference of two angles in degrees.
double angleBetween(double a, double b)
{
    const double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360 - d);
}

TEST_F(WindowProcessTest, FromTheCockpitTheSkyShowsOverTheGlareshieldPastTheStoppedBladeAndTheTurningDisc)
{
    const struct {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {
        {"engine stopped", {}},
        {"engine running", {"--prop:/sim/presets/running=true", "--prop:/controls/engines/engine[0]/throttle=0.6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        output.clear();
        removeAutosave();
        std::vector<std::string> options = {"--geometry=1024x768", "--start-date-gmt=2026:06:21:20:12:00"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const std::unique_ptr<PropertyClient> props = startConnected(options);
        ASSERT_TRUE(props) << output;
        const bool running = !c.options.empty();
        // Until the engine has come up to speed (the disc shows above 800 rpm).
        for (int frame = 0; running && frame < 2000; ++frame) {
            const std::string rpm = props->get("/engines/engine/rpm");
            ASSERT_FALSE(rpm.empty()) << output;
            if (std::stod(rpm) > 1200)
                break;
        }

        const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
        const Cockpit cockpit{g.width, g.height};
        const std::string file = (root / "cockpit-view.png").utf8Str();
        Screenshot shot{nullptr, g};
        const auto luminance = [&](int x, int y) {
            const osg::Vec4 p = shot.at(x, y);
            return 0.2126 * p.r() + 0.7152 * p.g() + 0.0722 * p.b();
        };
        // The sky above the horizon, straight ahead: from the top of the picture down to two
        // degrees above the eye's level, over the middle three fifths of the width.
        const int top = g.height / 25, bottom = int(cockpit.rowAt(2));
        ASSERT_GT(bottom, top + 50);
        double stripes = 1;
        int dark = -1;
        for (int attempt = 0; attempt < 10 && !(stripes < 0.0015 && dark == 0); ++attempt) {
            if (!(shot.image = avtest::screenshot(file)))
                continue;
            // Stripes: how far each pixel stands from the mean of the rows above and below it,
            // which a smooth sky keeps near nothing.
            double sum = 0;
            int count = 0;
            for (int y = top; y < bottom; ++y)
                for (int x = g.width / 5; x < g.width * 4 / 5; ++x, ++count)
                    sum += std::fabs(luminance(x, y) - (luminance(x, y - 1) + luminance(x, y + 1)) / 2);
            stripes = sum / count;
            // A blade standing before the eye: dark pixels in the middle column down to two
            // degrees below the eye's level, just above the cowling.
            dark = 0;
            for (int y = top; y < int(cockpit.rowAt(-2)); ++y)
                dark += luminance(g.width / 2, y) < 0.12;
        }
        ASSERT_TRUE(shot.image);
        EXPECT_LT(stripes, 0.0015) << "the sky through the propeller is striped (" << file << ")";
        EXPECT_EQ(dark, 0) << "a blade stands in the middle of the view (" << file << ")";
        // Blue sky over the glareshield; below it the panel.
        const osg::Vec4 sky = shot.at(g.width / 2, top);
        EXPECT_GT(sky.b(), sky.r() + 0.1) << colour(sky);
        program->terminate();
        EXPECT_EQ(finish(), 0) << output;
    }
}

TEST_F(WindowProcessTest, TheCockpitInstrumentsShowTheirPropertiesOnTheRunwayAndInTheAir)
{
    const struct {
        const char* name;
        std::vector<std::string> options;
    } cases[] = {
        {"on the runway", {}},
        {"at 3300 ft and 100 kt", {"--in-air", "--altitude=3300", "--vc=100", "--trim"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        output.clear();
        removeAutosave();
        std::vector<std::string> options = {"--geometry=1280x960", "--start-date-gmt=2026:06:21:20:12:00"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const std::unique_ptr<PropertyClient> props = startConnected(options);
        ASSERT_TRUE(props) << output;
        // Three seconds of flight for the instruments to settle.
        const std::string startSec = props->get("/sim/time/elapsed-sec");
        ASSERT_FALSE(startSec.empty()) << output;
        for (int poll = 0; poll < 5000; ++poll) {
            const std::string now = props->get("/sim/time/elapsed-sec");
            ASSERT_FALSE(now.empty()) << output;
            if (std::stod(now) > std::stod(startSec) + 3)
                break;
        }

        const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
        const Cockpit cockpit{g.width, g.height};
        const double radius = (cockpit.panel(0.04, 0) - cockpit.panel(-0.04, 0)).length() / 2;
        const struct {
            const char* dial;
            double a, b;
            const char* property;
            std::function<double(double)> angle;
        } dials[] = {
            {"airspeed", -0.095, 0.06, "/instrumentation/airspeed-indicator/indicated-speed-kt",
             [](double kt) { return kt < 40 ? std::max(kt, 0.0) * 30 / 40 : 30 + (std::min(kt, 200.0) - 40) * 1.875; }},
            {"altimeter", 0.095, 0.06, "/instrumentation/altimeter/indicated-altitude-ft",
             [](double ft) { return std::fmod(ft * 0.36 + 360000, 360.0); }},
        };
        const std::string file = (root / "cockpit.png").utf8Str();
        for (const auto& d : dials) {
            SCOPED_TRACE(d.dial);
            // The needle's angle on the dial, as the eye sees it: off the view's centre the
            // panel's up leans in the picture.
            const auto seenAngle = [&](double value) {
                const double onDial = d.angle(value) * Cockpit::kDeg, arm = 0.022;
                const osg::Vec2d tip = cockpit.panel(d.a + arm * std::sin(onDial), d.b + arm * std::cos(onDial)) -
                                       cockpit.panel(d.a, d.b);
                const double deg = std::atan2(tip.x(), -tip.y()) / Cockpit::kDeg;
                return deg < 0 ? deg + 360 : deg;
            };
            double seen = std::nan(""), expected = std::nan("");
            std::string value;
            // The property read before and after each picture; a picture is taken as it is
            // once the needle's property held within half a degree of its travel.
            for (int attempt = 0; attempt < 20 && !(angleBetween(seen, expected) <= 3); ++attempt) {
                const std::string before = props->get(d.property);
                Screenshot shot{avtest::screenshot(file), g};
                value = props->get(d.property);
                ASSERT_FALSE(before.empty() || value.empty()) << output;
                if (!shot.image || angleBetween(seenAngle(std::stod(before)), seenAngle(std::stod(value))) > 0.5)
                    continue;
                expected = seenAngle((std::stod(before) + std::stod(value)) / 2);
                seen = needleAngle([&](int x, int y) { return shot.at(x, y); }, cockpit.panel(d.a, d.b), radius);
            }
            EXPECT_LE(angleBetween(seen, expected), 3.0)
                << d.property << " = " << value << ": the needle should stand at " << expected << " degrees, seen at "
                << seen << " (" << file << ")";
        }
        program->terminate();
        EXPECT_EQ(finish(), 0) << output;
    }
}

TEST_F(WindowProcessTest, FromOrbitTheWindowShowsTheGlobeWithTheWorldImage)
{
    // 6500000 ft (about 2000 km) over the Pacific at noon, the aircraft hidden; the eye
    // looks down 40 degrees, where the limb of the earth lies from that height.
    ASSERT_TRUE(start({"--geometry=800x600", "--in-air", "--altitude=6500000", "--lon=-150", "--lat=20",
                       "--timeofday=noon", "--prop:/sim/rendering/draw-mask/aircraft=false", "--telnet=0"}))
        << output;
    const std::string portLine = "Props server started on port ";
    int port = -1;
    bool globe = false, faded = false;
    for (std::string line; !(globe && faded) && program->readLine(line);) {
        output += line + "\n";
        if (const size_t at = line.find(portLine); at != std::string::npos)
            port = std::stoi(line.substr(at + portLine.size()));
        globe = globe || line.find("Drawing the globe") != std::string::npos;
        faded = faded || line.find("Splash screen faded out") != std::string::npos;
    }
    ASSERT_TRUE(globe && faded) << output;
    ASSERT_GT(port, 0) << output;
    PropertyClient props(port);
    ASSERT_TRUE(props.connected());
    props.set("/sim/current-view/goal-pitch-offset-deg", "-40");
    props.set("/sim/current-view/pitch-offset-deg", "-40");
    ASSERT_EQ(props.get("/sim/scenery/paged-earth/shown"), "true");

    // The world image's ocean there (720 x 360, equirectangular, row 0 at the north pole).
    osg::ref_ptr<osgDB::Options> uncached = new osgDB::Options;
    uncached->setObjectCacheHint(osgDB::Options::CACHE_NONE);
    osg::ref_ptr<osg::Image> world = osgDB::readRefImageFile(
        std::string(VANESIM_SOURCE_DATA_DIR) + "/Textures/Globe/world.topo.bathy.200407.3x4096x2048.png", uncached.get());
    ASSERT_TRUE(world);
    const osg::Vec4 ocean = world->getColor(unsigned((-150 + 180) * world->s() / 360),
                                            unsigned(world->t() - 1 - (90 - 20) * world->t() / 180));
    const auto near = [](const osg::Vec4& a, const osg::Vec4& b) { return similar(a, b, 0.08f); };

    // Black space above the limb, the ocean of the image below it.
    const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
    const std::string file = (root / "orbit.png").utf8Str();
    Screenshot shot{nullptr, g};
    osg::Vec4 sky, sea;
    for (int attempt = 0; attempt < 50; ++attempt) {
        shot.image = avtest::screenshot(file);
        if (!shot.image)
            continue;
        sky = shot.at(g.width / 2, 20);
        sea = shot.at(g.width / 2, g.height * 7 / 8);
        if (near(sea, ocean))
            break;
    }
    ASSERT_TRUE(shot.image);
    EXPECT_TRUE(near(sea, ocean)) << "below the limb " << colour(sea) << ", the image's ocean " << colour(ocean);
    EXPECT_LT(std::max({sky.r(), sky.g(), sky.b()}), 0.15) << "above the limb " << colour(sky);
    // The limb: down the middle of the window, space gives way to the earth once.
    int changes = 0;
    bool wasEarth = false;
    for (int y = 20; y < g.height * 7 / 8; y += 4) {
        const osg::Vec4 p = shot.at(g.width / 2, y);
        const bool earth = std::max({p.r(), p.g(), p.b()}) > 0.3;
        changes += earth != wasEarth;
        wasEarth = earth;
    }
    EXPECT_EQ(changes, 1);
    program->terminate();
    EXPECT_EQ(finish(), 0) << output;
}

TEST_F(WindowProcessTest, TheStandInPanelIsDrawnItsButtonSetsTheParkingBrakeAndOtherViewsHideIt)
{
    // The petrel keeps its own panel hidden until asked for.
    const std::unique_ptr<PropertyClient> props =
        startConnected({"--geometry=800x600", "--timeofday=noon", "--enable-panel",
                        "--prop:/sim/panel/path=Aircraft/Generic/Panels/standin-panel.xml"});
    ASSERT_TRUE(props) << output;

    // The panel is 1024 units wide across the 800 pixels of the window; its face is the
    // bottom 192 units, slate grey, with the orange button at units 448..575 x 48..143.
    const osg::Vec4 face(64 / 255.0f, 64 / 255.0f, 72 / 255.0f, 1), button(230 / 255.0f, 120 / 255.0f, 20 / 255.0f, 1);
    const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
    const int faceX = 60, faceY = g.height - 20, buttonX = g.width / 2, buttonY = g.height - 75;
    const std::string file = (root / "panel.png").utf8Str();
    const auto shoot = [&](const std::function<bool(const Screenshot&)>& done) {
        Screenshot shot{nullptr, g};
        for (int attempt = 0; attempt < 50; ++attempt)
            if ((shot.image = avtest::screenshot(file)) && done(shot))
                break;
        return shot;
    };
    const Screenshot shown = shoot([&](const Screenshot& s) {
        return similar(s.at(faceX, faceY), face, 0.06f) && similar(s.at(buttonX, buttonY), button, 0.06f);
    });
    ASSERT_TRUE(shown.image);
    EXPECT_TRUE(similar(shown.at(faceX, faceY), face, 0.06f)) << colour(shown.at(faceX, faceY));
    EXPECT_TRUE(similar(shown.at(buttonX, buttonY), button, 0.06f)) << colour(shown.at(buttonX, buttonY));

    // A click on the button runs its binding: the parking brake changes.
    const std::string before = props->get("/controls/gear/brake-parking");
    ASSERT_FALSE(before.empty());
    avtest::runTool({"xdotool", "mousemove", std::to_string(g.x + buttonX), std::to_string(g.y + buttonY), "click", "1"});
    std::string after = before;
    for (int frame = 0; frame < 500 && after == before; ++frame)
        after = props->get("/controls/gear/brake-parking");
    ASSERT_FALSE(after.empty()) << output;
    EXPECT_NE(std::stod(after) != 0, std::stod(before) != 0) << "before " << before << ", after " << after;

    // Outside the cockpit view the panel goes when the aircraft asks for it.
    props->set("/sim/panel/hide-nonzero-view", "true");
    props->set("/sim/current-view/view-number", "1");
    ASSERT_EQ(props->get("/sim/current-view/view-number"), "1");
    const Screenshot hidden = shoot([&](const Screenshot& s) { return !similar(s.at(buttonX, buttonY), button, 0.2f); });
    ASSERT_TRUE(hidden.image);
    EXPECT_FALSE(similar(hidden.at(buttonX, buttonY), button, 0.2f)) << colour(hidden.at(buttonX, buttonY));
    program->terminate();
    EXPECT_EQ(finish(), 0) << output;
}

TEST_F(WindowProcessTest, ThePetrelsPanelShowsWithEnablePanelAndItsKnobSetsTheAltimeter)
{
    const std::unique_ptr<PropertyClient> props =
        startConnected({"--geometry=800x600", "--timeofday=noon", "--enable-panel"});
    ASSERT_TRUE(props) << output;
    ASSERT_EQ(props->get("/sim/panel/path"), "Aircraft/petrel/Panels/petrel-panel.xml");

    // The panel's 1024 units span the 800 pixels: its grey sheet fills the bottom 443 units,
    // the GPS unit's blank screen lies at units 720..878 x 105..145.
    const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
    const auto pixel = [&](double ux, double uy) {
        return std::pair<int, int>{int(ux * g.width / 1024.0), g.height - 1 - int(uy * g.width / 1024.0)};
    };
    const auto [sheetX, sheetY] = pixel(980, 40);
    const auto [gpsX, gpsY] = pixel(800, 125);
    const std::string file = (root / "panel.png").utf8Str();
    const auto drawn = [&](const Screenshot& s) {
        const osg::Vec4 sheet = s.at(sheetX, sheetY), gps = s.at(gpsX, gpsY);
        return std::max({gps.r(), gps.g(), gps.b()}) < 0.05 && sheet.r() > 0.08 && sheet.r() < 0.4 &&
               std::abs(sheet.r() - sheet.b()) < 0.08;
    };
    Screenshot shot{nullptr, g};
    for (int attempt = 0; attempt < 50; ++attempt)
        if ((shot.image = avtest::screenshot(file)) && drawn(shot))
            break;
    ASSERT_TRUE(shot.image);
    EXPECT_TRUE(drawn(shot)) << "sheet " << colour(shot.at(sheetX, sheetY)) << ", GPS screen "
                             << colour(shot.at(gpsX, gpsY));

    // A click on the right half of the altimeter's knob (units 700..718 x 232..268) raises
    // the setting by 0.01 inHg (a press held across a slow frame repeats: 0.01 a step).
    const std::string before = props->get("/instrumentation/altimeter/setting-inhg");
    ASSERT_FALSE(before.empty()) << output;
    const auto [knobX, knobY] = pixel(709, 250);
    avtest::runTool({"xdotool", "mousemove", std::to_string(g.x + knobX), std::to_string(g.y + knobY), "click", "1"});
    std::string after = before;
    for (int frame = 0; frame < 500 && after == before; ++frame)
        after = props->get("/instrumentation/altimeter/setting-inhg");
    ASSERT_FALSE(after.empty()) << output;
    const double steps = (std::stod(after) - std::stod(before)) / 0.01;
    EXPECT_GE(steps, 0.99) << "before " << before << ", after " << after;
    EXPECT_NEAR(steps, std::round(steps), 1e-4) << "before " << before << ", after " << after;
    program->terminate();
    EXPECT_EQ(finish(), 0) << output;
}

TEST_F(WindowProcessTest, PageUpAndDownMoveTheThrottleByTheStepsOfTheKeyBindings)
{
    const std::unique_ptr<PropertyClient> props = startConnected({"--geometry=800x600"});
    ASSERT_TRUE(props) << output;
    std::string id;
    avtest::runTool({"xdotool", "search", "--name", "^Aerovane$"}, &id);
    id = id.substr(0, id.find('\n'));
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(avtest::runTool({"xdotool", "windowfocus", "--sync", id}), 0);

    const std::string throttle = "/controls/engines/engine[0]/throttle";
    const struct {
        const char* keysym;
        const char* binding;
    } keys[] = {{"Page_Up", "/input/keyboard/key[360]/binding/step"},
                {"Page_Up", "/input/keyboard/key[360]/binding/step"},
                {"Page_Down", "/input/keyboard/key[361]/binding/step"}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.keysym);
        const std::string step = props->get(k.binding), before = props->get(throttle);
        ASSERT_FALSE(step.empty()) << output;
        ASSERT_FALSE(before.empty()) << output;
        const double expected = std::clamp(std::stod(before) + std::stod(step), 0.0, 1.0);
        ASSERT_EQ(avtest::runTool({"xdotool", "key", k.keysym}), 0);
        // Each answer comes from a later frame of the program.
        std::string after = before;
        for (int frame = 0; frame < 500 && after == before; ++frame)
            after = props->get(throttle);
        ASSERT_FALSE(after.empty()) << output;
        EXPECT_NEAR(std::stod(after), expected, 1e-6) << "before " << before << ", step " << step;
    }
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
    // No DISPLAY at all (no window is tried then, not even on display 0), and a display
    // nobody serves: the run ends with status 1 (no crash on the way out) and the hint.
    for (const char* name : {"", ":65535"}) {
        SCOPED_TRACE(name);
        if (*name)
            keelson::platform::setEnv("DISPLAY", name);
        else
            keelson::platform::unsetEnv("DISPLAY");
        std::string out;
        const int status =
            avtest::runTool({"sh", "-c", "exec \"$0\" \"$@\" 2>&1", VANESIM_EXECUTABLE, "--log-level=info"}, &out);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("Unable to create window"), std::string::npos) << out;
        EXPECT_NE(out.find("--disable-gui"), std::string::npos) << out;
        if (!*name)
            EXPECT_NE(out.find("DISPLAY is not set"), std::string::npos) << out;
        // The sanitizer's own status is 1 too, so its report is looked for.
        EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
        // What the start built is torn down as after a normal end, before the process's
        // exit handlers (where the global state went after statics it uses, and a release
        // build crashed after the error).
        EXPECT_NE(out.find("Aerovane: shut down, every subsystem has ended"), std::string::npos) << out;
    }
}

TEST_F(WindowProcessTest, ANavigationCacheThatCannotBeMadeEndsTheRunWithTheError)
{
    // A home where the cache's name is taken by a folder: the cache can neither be opened
    // nor removed and made again. The window is open when the error comes.
    const KSPath otherHome = root / "other-home";
    std::vector<keelson::platform::DirectoryEntry> primed;
    ASSERT_EQ(keelson::platform::listDirectory(home.utf8Str(), "navdata_*.cache", primed), 0);
    ASSERT_EQ(primed.size(), 1u);
    const std::string cacheName = primed[0].name;
    ASSERT_EQ((otherHome / cacheName / "inside").createDir(0755), 0);
    setEnvSaved("AV_HOME", otherHome.utf8Str());
    // With a display the fatal error is shown in the system's box, which the user closes.
    bool boxClosed = false;
    std::thread user([&] { boxClosed = avtest::closeBoxWithReturn("Unable to re-create navigation cache"); });
    // The box's toolkit leaves its session-bus client's blocks at exit, as the window runs'
    // GL drivers do: this run checks no leaks either.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    std::string out;
    const int status = avtest::runTool({"env", std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer : "") + ":detect_leaks=0",
                                        "sh", "-c", "exec \"$0\" \"$@\" 2>&1", VANESIM_EXECUTABLE, "--log-level=info"},
                                       &out);
    user.join();
    EXPECT_TRUE(boxClosed);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("Unable to re-create navigation cache"), std::string::npos) << out;
    EXPECT_NE(out.find(cacheName), std::string::npos) << out;
    EXPECT_NE(out.find("Aerovane: shut down, every subsystem has ended"), std::string::npos) << out;
    EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
}

/// Luminance of a colour (Rec. 709 weights).
float luminance(const osg::Vec4& p)
{
    return 0.2126f * p.r() + 0.7152f * p.g() + 0.0722f * p.b();
}

/// A glyph's shape: its bright pixels' bounding box cut into 6 x 18 cells, each set when
/// most of it is bright.
using GlyphShape = std::vector<bool>;

GlyphShape glyphShape(int x0, int y0, int x1, int y1, const std::function<bool(int, int)>& bright)
{
    GlyphShape shape;
    for (int j = 0; j < 18; ++j)
        for (int i = 0; i < 6; ++i) {
            const int ax = x0 + (x1 - x0 + 1) * i / 6, bx = x0 + (x1 - x0 + 1) * (i + 1) / 6;
            const int ay = y0 + (y1 - y0 + 1) * j / 18, by = y0 + (y1 - y0 + 1) * (j + 1) / 18;
            int on = 0, all = 0;
            for (int y = ay; y < std::max(by, ay + 1); ++y)
                for (int x = ax; x < std::max(bx, ax + 1); ++x)
                    on += bright(x, y), ++all;
            shape.push_back(2 * on > all);
        }
    return shape;
}

/// The designator glyphs of the runways' paint atlas ("0" to "9", "L", "C", "R", one cell
/// 64 texels wide each along its top 192 rows), as shapes.
std::vector<std::pair<char, GlyphShape>> atlasGlyphs()
{
    osg::ref_ptr<osg::Image> atlas =
        osgDB::readRefImageFile(std::string(VANESIM_SOURCE_DATA_DIR) + "/Textures/Terrain/runway-markings.png");
    std::vector<std::pair<char, GlyphShape>> glyphs;
    if (!atlas)
        return glyphs;
    const char* names = "0123456789LCR";
    for (int cell = 0; cell < 13; ++cell) {
        // Image rows count from the bottom; the cells fill the top.
        auto paint = [&](int x, int y) {
            return atlas->getColor(unsigned(cell * 64 + x), unsigned(atlas->t() - 1 - y)).a() > 0.5f;
        };
        int x0 = 64, y0 = 192, x1 = -1, y1 = -1;
        for (int y = 0; y < 192; ++y)
            for (int x = 0; x < 64; ++x)
                if (paint(x, y))
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        glyphs.emplace_back(names[cell], glyphShape(x0, y0, x1, y1, paint));
    }
    return glyphs;
}

TEST_F(WindowProcessTest, FromAboveTheThresholdTheRunwayShowsItsDesignator)
{
    useConvertedCYVR();
    if (HasFatalFailure())
        return;
    // 100 m above runway 26L's centreline, 60 m in from its threshold (between its letter
    // and its number), facing down the runway, the eye looking straight down; the aircraft
    // is not drawn. Noon of a summer day.
    const std::unique_ptr<PropertyClient> props =
        startConnected({"--geometry=800x600", "--start-date-gmt=2026:06:21:20:12:00", "--in-air", "--altitude=335",
                        "--lat=49.1844953", "--lon=-123.1618142", "--heading=280.3", "--enable-freeze",
                        "--prop:/sim/rendering/draw-mask/aircraft=false"});
    ASSERT_TRUE(props) << output;
    props->set("/sim/current-view/goal-pitch-offset-deg", "-90");
    props->set("/sim/current-view/pitch-offset-deg", "-90");
    ASSERT_FALSE(props->get("/sim/current-view/pitch-offset-deg").empty());

    const std::vector<std::pair<char, GlyphShape>> glyphs = atlasGlyphs();
    ASSERT_EQ(glyphs.size(), 13u);
    const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
    const std::string file = (root / "designator.png").utf8Str();
    struct Read {
        char glyph;
        int x, y; // the centre of its box
        double score;
    };
    std::vector<Read> read;
    std::string text;
    for (int attempt = 0; attempt < 30 && text != "26L"; ++attempt) {
        Screenshot shot{avtest::screenshot(file), g};
        if (!shot.image)
            continue;
        // Paint: bright against the pavement. Each four-connected patch of it whose box is
        // glyph sized (the 9 m glyphs are about 80 pixels tall from here) is read as the
        // atlas glyph whose shape it matches best.
        std::vector<int> patch(size_t(g.width * g.height), -1);
        auto bright = [&](int x, int y) { return luminance(shot.at(x, y)) > 0.6f; };
        read.clear();
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                if (patch[size_t(y * g.width + x)] >= 0 || !bright(x, y))
                    continue;
                const int id = y * g.width + x;
                std::vector<std::pair<int, int>> stack{{x, y}};
                patch[size_t(id)] = id;
                int x0 = x, y0 = y, x1 = x, y1 = y;
                while (!stack.empty()) {
                    const auto [px, py] = stack.back();
                    stack.pop_back();
                    x0 = std::min(x0, px), y0 = std::min(y0, py), x1 = std::max(x1, px), y1 = std::max(y1, py);
                    for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                        const int nx = px + dx, ny = py + dy;
                        if (nx >= 0 && ny >= 0 && nx < g.width && ny < g.height &&
                            patch[size_t(ny * g.width + nx)] < 0 && bright(nx, ny)) {
                            patch[size_t(ny * g.width + nx)] = id;
                            stack.emplace_back(nx, ny);
                        }
                    }
                }
                const int w = x1 - x0 + 1, h = y1 - y0 + 1;
                if (h < 30 || h > 300 || w > h)
                    continue;
                const GlyphShape shape =
                    glyphShape(x0, y0, x1, y1, [&](int px, int py) { return patch[size_t(py * g.width + px)] == id; });
                Read best{'?', (x0 + x1) / 2, (y0 + y1) / 2, 0};
                for (const auto& [name, want] : glyphs) {
                    int same = 0;
                    for (size_t k = 0; k < want.size(); ++k)
                        same += want[k] == shape[k];
                    const double score = double(same) / double(want.size());
                    if (score > best.score)
                        best = {name, best.x, best.y, score};
                }
                if (best.score >= 0.85)
                    read.push_back(best);
            }
        // Read as a pilot does: the number (further from the threshold, so higher in the
        // picture), left to right, then the letter below it.
        std::sort(read.begin(), read.end(), [](const Read& a, const Read& b) {
            return std::abs(a.y - b.y) > 20 ? a.y < b.y : a.x < b.x;
        });
        text.clear();
        for (const Read& r : read)
            text += r.glyph;
    }
    EXPECT_EQ(text, "26L") << output;
    program->terminate();
    EXPECT_EQ(finish(), 0) << output;
}

TEST_F(WindowProcessTest, OverEnglishBayTheSeaMeetsPointGreyAlongItsShore)
{
    // 3000 ft over English Bay, looking east-north-east from behind the aircraft: the sea
    // below on the left, Point Grey's land on the right. The 2' grid alone made all of it sea.
    useConvertedCYVR("-123.5,49.125,-123,49.375");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(startToTheScene({"--geometry=800x600", "--start-date-gmt=2026:06:21:20:12:00", "--lat=49.27",
                                 "--lon=-123.30", "--altitude=3000", "--heading=75", "--in-air", "--vc=100",
                                 "--enable-freeze", "--prop:/sim/current-view/view-number=1"})) << output;
    const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
    const std::string file = (root / "coast.png").utf8Str();
    Screenshot shot{nullptr, g};
    // The sea is blue over green, the land green over blue. Where the grid's coast ran, the
    // picture showed land at the first point (north of the bay) and sea at the second.
    const auto sea = [&](int x, int y) { return shot.at(x, y).b() > shot.at(x, y).g() + 0.02f; };
    const auto land = [&](int x, int y) { return shot.at(x, y).g() > shot.at(x, y).b() + 0.02f; };
    const int seaX = g.width * 20 / 100, seaY = g.height * 47 / 100;
    const int landX = g.width * 80 / 100, landY = g.height * 65 / 100;
    for (int attempt = 0; attempt < 20 && !(shot.image && sea(seaX, seaY) && land(landX, landY)); ++attempt)
        shot.image = avtest::screenshot(file);
    ASSERT_TRUE(shot.image);
    EXPECT_TRUE(sea(seaX, seaY)) << colour(shot.at(seaX, seaY)) << " (" << file << ")";
    EXPECT_TRUE(land(landX, landY)) << colour(shot.at(landX, landY)) << " (" << file << ")";
    program->terminate();
    EXPECT_EQ(finish(), 0) << output;
}

TEST_F(WindowProcessTest, AtNoonTheGroundReadsBesideTheSkyAndShowsItsTextureFromTheAir)
{
    useConvertedCYVR();
    if (HasFatalFailure())
        return;
    const struct {
        const char* name;
        std::vector<std::string> options;
        bool detail; // whether the ground's texture must show near the aircraft
    } cases[] = {
        {"on the runway", {}, false},
        // Over the land east of the field (Richmond), 3000 ft, level.
        {"at 3000 ft",
         {"--in-air", "--altitude=3000", "--lat=49.17", "--lon=-123.08", "--heading=280", "--vc=100", "--enable-freeze"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        output.clear();
        removeAutosave();
        std::vector<std::string> options = {"--geometry=800x600", "--start-date-gmt=2026:06:21:20:12:00",
                                            "--prop:/sim/current-view/view-number=1", "--telnet=0"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        ASSERT_TRUE(startToTheScene(options)) << output;
        const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
        const Screenshot shot = chaseViewShot(g);
        ASSERT_TRUE(shot.image);
        // The horizon: the first row from the top whose middle is no longer sky-blue.
        auto sky = [](const osg::Vec4& p) { return p.b() > p.r() + 0.08f; };
        int horizon = 0;
        while (horizon < g.height - 1 && sky(shot.at(g.width / 2 - 200, horizon)) && sky(shot.at(g.width / 2 + 200, horizon)))
            ++horizon;
        ASSERT_GT(horizon, 10);
        ASSERT_LT(horizon, g.height * 3 / 4);
        double skyLight = 0, groundLight = 0;
        int skyPixels = 0, groundPixels = 0;
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                if (y < horizon - 5)
                    skyLight += luminance(shot.at(x, y)), ++skyPixels;
                else if (y > (horizon + g.height) / 2)
                    groundLight += luminance(shot.at(x, y)), ++groundPixels;
            }
        skyLight /= skyPixels;
        groundLight /= groundPixels;
        std::cout << c.name << ": sky " << skyLight << ", ground " << groundLight << " (" << groundLight / skyLight
                  << " of the sky)\n";
        EXPECT_GE(groundLight, 0.35 * skyLight);
        // Texture near the aircraft: the ground's local contrast, the mean over 16 x 16 pixel
        // blocks below the horizon, beside the aircraft, of the luminance's spread in each.
        double contrast = 0;
        int blocks = 0;
        for (int by = (horizon + g.height) / 2; by + 16 <= g.height; by += 16)
            for (int bx = 0; bx + 16 <= g.width; bx += 16) {
                if (std::abs(bx + 8 - g.width / 2) < 120 && std::abs(by + 8 - g.height / 2) < 80)
                    continue; // the aircraft
                double sum = 0, squares = 0;
                for (int y = by; y < by + 16; ++y)
                    for (int x = bx; x < bx + 16; ++x) {
                        const double l = luminance(shot.at(x, y));
                        sum += l, squares += l * l;
                    }
                const double mean = sum / 256;
                contrast += std::sqrt(std::max(0.0, squares / 256 - mean * mean)) / std::max(mean, 0.01);
                ++blocks;
            }
        contrast /= std::max(blocks, 1);
        std::cout << c.name << ": local contrast " << contrast << " over " << blocks << " blocks\n";
        if (c.detail)
            EXPECT_GE(contrast, 0.03);
        program->terminate();
        EXPECT_EQ(finish(), 0) << output;
    }
}

/// The mean luminance of the window's pixels in the box of fractions [x0, x1) x [y0, y1) of
/// its width and height.
double meanLuminance(const std::function<osg::Vec4(int, int)>& at, int width, int height, double x0, double y0,
                     double x1, double y1)
{
    double sum = 0;
    int pixels = 0;
    for (int y = int(y0 * height); y < int(y1 * height); ++y)
        for (int x = int(x0 * width); x < int(x1 * width); ++x)
            sum += luminance(at(x, y)), ++pixels;
    return pixels ? sum / pixels : 0.0;
}

TEST_F(WindowProcessTest, AtDuskAndAtMidnightTheGroundStillReads)
{
    // From behind the aircraft, once the sun is down: at dusk only the sky lights the ground,
    // and it must still read beside the sky (it was near black under a bright orange sky); at
    // midnight the runway's pavement must show faintly under the black sky. The boxes: the
    // sky's band at the top, the ground's band at the bottom, and the pavement on both sides
    // of the aircraft between the horizon and its wings.
    useConvertedCYVR();
    if (HasFatalFailure())
        return;
    const struct {
        const char* name;
        std::vector<std::string> options;
        double groundFloor;    // the ground's band at least this bright
        double groundOfSky;    // and at least this share of the sky's band
        double pavementFloor;  // the pavement beside the aircraft at least this bright
    } cases[] = {
        {"dusk on the runway", {"--airport=CYVR", "--timeofday=dusk"}, 0.04, 0.1, 0.1},
        {"dusk at 3000 ft",
         {"--timeofday=dusk", "--in-air", "--altitude=3000", "--lat=49.17", "--lon=-123.08", "--heading=280", "--vc=100",
          "--enable-freeze"},
         0.075, 0.2, 0.0},
        {"midnight on the runway", {"--airport=CYVR", "--timeofday=midnight"}, 0.0, 0.0, 0.025},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        output.clear();
        removeAutosave();
        std::vector<std::string> options = {"--geometry=800x600", "--prop:/sim/current-view/view-number=1", "--telnet=0",
                                            "--prop:/controls/lighting/strobe=false"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        ASSERT_TRUE(startToTheScene(options)) << output;
        const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
        const std::string file = (root / "after-sunset.png").utf8Str();
        Screenshot shot{nullptr, g};
        const auto at = [&](int x, int y) { return shot.at(x, y); };
        double sky = -1, ground = -1, pavement = -1;
        // The first frames after the splash still settle (the time of day, the view): the
        // figures count once two screenshots in a row agree on them.
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (!(shot.image = avtest::screenshot(file)))
                continue;
            const double s = meanLuminance(at, g.width, g.height, 0.0, 0.02, 1.0, 0.15);
            const double l = meanLuminance(at, g.width, g.height, 0.0, 0.75, 1.0, 1.0);
            const double p = (meanLuminance(at, g.width, g.height, 0.1, 0.36, 0.35, 0.44) +
                              meanLuminance(at, g.width, g.height, 0.65, 0.36, 0.9, 0.44)) / 2;
            const bool settled = std::fabs(s - sky) < 0.005 && std::fabs(l - ground) < 0.005 && std::fabs(p - pavement) < 0.005;
            sky = s, ground = l, pavement = p;
            if (settled)
                break;
        }
        ASSERT_TRUE(shot.image);
        std::cout << c.name << ": sky " << sky << ", ground " << ground << " (" << ground / std::max(sky, 1e-6)
                  << " of the sky), pavement " << pavement << "\n";
        EXPECT_GE(ground, c.groundFloor) << file;
        EXPECT_GE(ground, c.groundOfSky * sky) << file;
        EXPECT_GE(pavement, c.pavementFloor) << file;
        // Midnight stays night: the sky over the pavement is near black.
        if (c.pavementFloor > 0 && c.groundFloor == 0)
            EXPECT_LT(sky, 0.05) << file;
        program->terminate();
        EXPECT_EQ(finish(), 0) << output;
    }
}

TEST_F(WindowProcessTest, AtMidnightTheLandingAndTaxiLightsLightTheGroundAhead)
{
    // Behind the aircraft on the runway at midnight: switched on at /controls/lighting/*, the
    // landing and taxi lights' beams light the pavement ahead of it (the lights' electrical
    // outputs once went to a property their model did not read, and they never came on).
    const std::unique_ptr<PropertyClient> props =
        startConnected({"--geometry=800x600", "--airport=CYVR", "--timeofday=midnight",
                        "--prop:/sim/current-view/view-number=1", "--prop:/controls/lighting/strobe=false"});
    ASSERT_TRUE(props) << output;
    const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
    const std::string file = (root / "landing-lights.png").utf8Str();
    Screenshot shot{nullptr, g};
    const auto at = [&](int x, int y) { return shot.at(x, y); };
    // The pavement before the aircraft, between the horizon's runway lights and its wings.
    const auto ahead = [&] { return meanLuminance(at, g.width, g.height, 0.38, 0.38, 0.62, 0.47); };
    double off = 1;
    for (int attempt = 0; attempt < 5; ++attempt)
        if ((shot.image = avtest::screenshot(file)))
            off = std::min(off, ahead());
    ASSERT_TRUE(shot.image);
    props->set("/controls/lighting/landing-lights", "true");
    props->set("/controls/lighting/taxi-light", "true");
    ASSERT_EQ(props->get("/controls/lighting/taxi-light"), "true");
    double on = 0;
    for (int attempt = 0; attempt < 20 && on < off + 0.1; ++attempt)
        if ((shot.image = avtest::screenshot(file)))
            on = ahead();
    std::cout << "ahead of the aircraft: " << off << " with the lights off, " << on << " on\n";
    EXPECT_GE(on, off + 0.1) << file;
    program->terminate();
    EXPECT_EQ(finish(), 0) << output;
}

TEST_F(WindowProcessTest, AnAirStartFliesLevelWithTheHorizonOverTheCowling)
{
    // 3000 ft over Richmond at noon, looking east from the cockpit, started as a user types it
    // (no --trim): the start is trimmed, so the aircraft flies level at its speed and the
    // horizon (where the eye's level falls at the aircraft's pitch) stands over the cowling's
    // top edge in the picture. Left untrimmed it pitched up 14 degrees at idle, slowed to
    // 65 kt, and the cowling hid the horizon.
    useConvertedCYVR();
    if (HasFatalFailure())
        return;
    const std::unique_ptr<PropertyClient> props =
        startConnected({"--geometry=800x600", "--start-date-gmt=2026:06:21:20:12:00", "--in-air", "--altitude=3000",
                        "--vc=100", "--lat=49.17", "--lon=-123.08", "--heading=90"});
    ASSERT_TRUE(props) << output;
    const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
    const Cockpit cockpit{g.width, g.height};
    const std::string file = (root / "air-start.png").utf8Str();
    Screenshot shot{nullptr, g};
    // The cowling's top edge: the first white-grey row down the middle of the picture.
    const auto cowlingRow = [&] {
        int y = 0;
        while (y < g.height - 1 && std::min({shot.at(g.width / 2, y).r(), shot.at(g.width / 2, y).g(),
                                             shot.at(g.width / 2, y).b()}) <= 0.6f)
            ++y;
        return y;
    };
    int cowling = 0;
    for (int attempt = 0; attempt < 20 && !(cowling > g.height / 4 && cowling < g.height - 1); ++attempt)
        if ((shot.image = avtest::screenshot(file)))
            cowling = cowlingRow();
    ASSERT_TRUE(shot.image);
    const double pitch = std::stod(props->get("/orientation/pitch-deg"));
    const double speed = std::stod(props->get("/velocities/airspeed-kt"));
    const double horizon = cockpit.rowAt(-pitch);
    std::cout << "pitch " << pitch << " deg, " << speed << " kt; horizon at row " << horizon << ", cowling at row "
              << cowling << " of " << g.height << "\n";
    EXPECT_EQ(props->get("/sim/presets/trim"), "true");
    EXPECT_LT(std::fabs(pitch), 6.0);
    EXPECT_GT(speed, 85.0);
    // At least two degrees of the world below the horizon show over the cowling.
    EXPECT_LT(horizon + 2 * g.width / 2.0 / std::tan(Cockpit::kFovDeg / 2 * Cockpit::kDeg) * Cockpit::kDeg, cowling)
        << "the horizon is under the cowling (" << file << ")";
    program->terminate();
    EXPECT_EQ(finish(), 0) << output;
}

TEST_F(WindowProcessTest, TheTowerViewStandsAtTheTowerAndFramesTheAircraftUnderTheSky)
{
    // Noon at CYVR from the tower view: its eye stands at the airport's tower (the navigation
    // data's, or one beside the longest runway), above the ground and within the field, and
    // its picture holds the sky over the horizon and the aircraft on the ground below it.
    useConvertedCYVR();
    if (HasFatalFailure())
        return;
    const std::unique_ptr<PropertyClient> props =
        startConnected({"--geometry=800x600", "--airport=CYVR", "--start-date-gmt=2026:06:21:20:12:00",
                        "--prop:/sim/current-view/view-number=2"});
    ASSERT_TRUE(props) << output;
    ASSERT_EQ(props->get("/sim/current-view/name"), "Tower View");
    ASSERT_EQ(props->get("/sim/tower/airport-id"), "CYVR");
    const std::string towerLat = props->get("/sim/tower/latitude-deg"), towerLon = props->get("/sim/tower/longitude-deg"),
                      towerFt = props->get("/sim/tower/altitude-ft"), lat = props->get("/position/latitude-deg"),
                      lon = props->get("/position/longitude-deg"), groundFt = props->get("/position/ground-elev-ft");
    ASSERT_FALSE(towerLat.empty() || towerLon.empty() || towerFt.empty() || lat.empty() || lon.empty() || groundFt.empty())
        << output;
    const double north = (std::stod(towerLat) - std::stod(lat)) * 111120.0;
    const double east = (std::stod(towerLon) - std::stod(lon)) * 111120.0 * std::cos(std::stod(lat) * M_PI / 180);
    const double distanceM = std::hypot(north, east), heightM = (std::stod(towerFt) - std::stod(groundFt)) * 0.3048;
    std::cout << "tower " << distanceM << " m from the aircraft, " << heightM << " m above its ground\n";
    EXPECT_GT(distanceM, 100.0);
    EXPECT_LT(distanceM, 4000.0);
    EXPECT_GT(heightM, 10.0);
    EXPECT_LT(heightM, 150.0);

    const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
    const std::string file = (root / "tower.png").utf8Str();
    Screenshot shot{nullptr, g};
    const auto sky = [](const osg::Vec4& p) { return p.b() > p.r() + 0.08f; };
    // The aircraft: its white paint beside its blue trim, anywhere below the horizon.
    int horizon = 0, white = 0, trim = 0;
    for (int attempt = 0; attempt < 20 && !(horizon > 10 && white > 0 && trim > 0); ++attempt) {
        if (!(shot.image = avtest::screenshot(file)))
            continue;
        horizon = 0;
        while (horizon < g.height - 1 && sky(shot.at(g.width / 4, horizon)) && sky(shot.at(g.width * 3 / 4, horizon)))
            ++horizon;
        white = trim = 0;
        for (int y = horizon + 2; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                const osg::Vec4 p = shot.at(x, y);
                white += std::min({p.r(), p.g(), p.b()}) > 0.6f;
                trim += p.b() > p.g() + 0.15f && p.b() > p.r() + 0.2f;
            }
    }
    ASSERT_TRUE(shot.image);
    std::cout << "horizon at row " << horizon << " of " << g.height << "\n";
    // Blue sky over the top tenth at least, the horizon in the picture, the ground below it.
    EXPECT_GT(horizon, g.height / 10) << "no sky at the top (" << file << ")";
    EXPECT_LT(horizon, g.height * 4 / 5) << "no ground below (" << file << ")";
    EXPECT_FALSE(sky(shot.at(g.width / 2, g.height - 5))) << colour(shot.at(g.width / 2, g.height - 5));
    EXPECT_GT(white, 0) << "no aircraft below the horizon (" << file << ")";
    EXPECT_GT(trim, 0) << "no aircraft below the horizon (" << file << ")";
    program->terminate();
    EXPECT_EQ(finish(), 0) << output;
}

TEST_F(WindowProcessTest, AtMidnightTheNavigationLightsShowRedOnTheLeftWingAndGreenOnTheRightUntilSwitchedOff)
{
    // Behind the aircraft on the runway at midnight: the left wing's tip glows red and the
    // right one's green. Switched off at /controls/lighting/nav-lights they go, and only they:
    // the counts taken with them off are what the runway's own lights give in the same boxes.
    const std::unique_ptr<PropertyClient> props =
        startConnected({"--geometry=800x600", "--airport=CYVR", "--timeofday=midnight",
                        "--prop:/sim/current-view/view-number=1", "--prop:/controls/lighting/strobe=false"});
    ASSERT_TRUE(props) << output;
    const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
    const std::string file = (root / "nav-lights.png").utf8Str();
    struct Counts {
        int leftRed = 0, leftGreen = 0, rightRed = 0, rightGreen = 0;
    };
    // Each wing's half of the picture, in the band around the wings' height.
    const auto count = [&](const Screenshot& shot) {
        Counts c;
        for (int y = g.height * 40 / 100; y < g.height * 60 / 100; ++y)
            for (int x = g.width * 10 / 100; x < g.width * 90 / 100; ++x) {
                if (std::abs(x - g.width / 2) < g.width / 20)
                    continue; // the fin, the tail light and the beacon
                const osg::Vec4 p = shot.at(x, y);
                const bool red = p.r() > 0.3f && p.r() > p.g() + 0.1f && p.r() > p.b() + 0.1f;
                const bool green = p.g() > 0.3f && p.g() > p.r() + 0.1f;
                (x < g.width / 2 ? c.leftRed : c.rightRed) += red;
                (x < g.width / 2 ? c.leftGreen : c.rightGreen) += green;
            }
        return c;
    };
    const auto same = [](const Counts& a, const Counts& b) {
        return a.leftRed == b.leftRed && a.leftGreen == b.leftGreen && a.rightRed == b.rightRed
               && a.rightGreen == b.rightGreen;
    };
    // The counts of a settled picture: two shots in a row alike. On a loaded machine the first
    // frames with both lamps in them can still hold more of the airport's lights than the
    // parked view does, and counts taken from such a frame let a later frame with the lamps
    // still on pass for one with them off.
    Screenshot shot{nullptr, g};
    Counts on, before;
    bool settled = false;
    for (int attempt = 0; attempt < 40 && !(settled && on.leftRed >= 3 && on.rightGreen >= 3); ++attempt)
        if ((shot.image = avtest::screenshot(file))) {
            before = on;
            on = count(shot);
            settled = attempt > 0 && same(on, before);
        }
    ASSERT_TRUE(shot.image);
    props->set("/controls/lighting/nav-lights", "false");
    ASSERT_EQ(props->get("/controls/lighting/nav-lights"), "false");
    Counts off = on;
    settled = false;
    for (int attempt = 0;
         attempt < 40 && !(settled && off.leftRed * 2 <= on.leftRed && off.rightGreen * 2 <= on.rightGreen); ++attempt)
        if ((shot.image = avtest::screenshot(file))) {
            before = off;
            off = count(shot);
            settled = same(off, before);
        }
    std::cout << "on: left " << on.leftRed << " red " << on.leftGreen << " green, right " << on.rightRed << " red "
              << on.rightGreen << " green; off: left " << off.leftRed << " red " << off.leftGreen << " green, right "
              << off.rightRed << " red " << off.rightGreen << " green\n";
    EXPECT_GE(on.leftRed - off.leftRed, 3) << "no red light on the left wing (" << file << ")";
    EXPECT_GE(on.rightGreen - off.rightGreen, 3) << "no green light on the right wing (" << file << ")";
    // Neither colour on the other wing. (A lamp is a few pixels from here at 800 x 600.)
    EXPECT_LE(on.rightRed - off.rightRed, 1);
    EXPECT_LE(on.leftGreen - off.leftGreen, 1);
    program->terminate();
    EXPECT_EQ(finish(), 0) << output;
}

TEST_F(WindowProcessTest, AtMidnightTheAttitudeAndHeadingCardsGlowWithTheInstrumentLights)
{
    // From the cockpit at midnight: the attitude indicator's sky and the heading card's
    // marks show in the instrument lights as the faces around them do, and go dark with
    // the dimmer at 0 (the cards were left out of the lights, black on a lit panel).
    const std::unique_ptr<PropertyClient> props =
        startConnected({"--geometry=1280x960", "--airport=CYVR", "--timeofday=midnight"});
    ASSERT_TRUE(props) << output;
    const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
    const Cockpit cockpit{g.width, g.height};
    const std::string file = (root / "cards.png").utf8Str();
    // Blue pixels in the attitude card's upper half; light grey ones (not the face's orange
    // marks) in the heading card's ring of numbers and ticks.
    const auto count = [&](const Screenshot& shot, int& sky, int& marks) {
        sky = marks = 0;
        const auto box = [&](double a, double b, double r, const std::function<void(const osg::Vec4&)>& f) {
            const osg::Vec2d lo = cockpit.panel(a - r, b + r), hi = cockpit.panel(a + r, b - r);
            for (int y = int(lo.y()); y <= int(hi.y()); ++y)
                for (int x = int(lo.x()); x <= int(hi.x()); ++x)
                    f(shot.at(x, y));
        };
        box(0.0, 0.075, 0.01, [&](const osg::Vec4& p) { sky += p.b() > p.r() + 0.1f && p.b() > 0.2f; });
        box(0.0, -0.035, 0.034, [&](const osg::Vec4& p) {
            marks += std::min({p.r(), p.g(), p.b()}) > 0.2f && p.b() > p.r() - 0.1f;
        });
    };
    Screenshot shot{nullptr, g};
    int sky = 0, marks = 0;
    for (int attempt = 0; attempt < 20 && !(sky > 50 && marks > 30); ++attempt)
        if ((shot.image = avtest::screenshot(file)))
            count(shot, sky, marks);
    ASSERT_TRUE(shot.image);
    std::cout << "lit: " << sky << " sky pixels, " << marks << " mark pixels\n";
    EXPECT_GT(sky, 50) << "the attitude card is dark (" << file << ")";
    EXPECT_GT(marks, 30) << "the heading card is dark (" << file << ")";
    props->set("/controls/lighting/instruments-norm", "0");
    int darkSky = sky, darkMarks = marks;
    for (int attempt = 0; attempt < 20 && !(darkSky * 5 < sky && darkMarks * 5 < marks); ++attempt)
        if ((shot.image = avtest::screenshot(file)))
            count(shot, darkSky, darkMarks);
    std::cout << "dimmed: " << darkSky << " sky pixels, " << darkMarks << " mark pixels\n";
    EXPECT_LT(darkSky * 5, sky) << file;
    EXPECT_LT(darkMarks * 5, marks) << file;
    program->terminate();
    EXPECT_EQ(finish(), 0) << output;
}

} // namespace
