// The launcher as users run it: `vanesim --launcher` under an X server of the test's own,
// driven with xdotool, read back with xwininfo, ImageMagick, xclip and PyQt5.

#include "src/Launcher/tests/launcher_process_fixture.hpp"

#include <filesystem>

namespace {

using namespace avtest::launcher_process;

TEST_F(LauncherProcessTest, TheFirstStartBuildsTheNavigationCacheShowsTheSidebarAndQuitFliesNothing)
{
    ChildProcess* program = start({"--launcher"});
    ASSERT_NE(program, nullptr);
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    std::string info;
    run({"xwininfo", "-id", window}, &info);
    EXPECT_NE(info.find("Width: 600"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 800"), std::string::npos) << info;
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    // The sidebar is theme-coloured below its buttons (once the first frame is drawn).
    std::string colour;
    for (int attempt = 0; attempt < 100 && colour != "#1B7AD3"; ++attempt)
        colour = pixel(window, 10, 650);
    EXPECT_EQ(colour, "#1B7AD3");

    openMenuItem(window, kQuitY);
    EXPECT_EQ(program->wait(), 0);
    const std::string text = log();
    // The driver probe passed on Mesa's software renderer; Qt's own messages reach the log.
    EXPECT_NE(text.find("launcher: OpenGL renderer llvmpipe"), std::string::npos);
    const size_t languages = text.find("UI languages:");
    ASSERT_NE(languages, std::string::npos);
    EXPECT_EQ(text.substr(text.rfind('\n', languages) + 1).find("[WARN]:gui"), 9u);
    // The progress dialog polls the rebuild every 100 ms, and the data folder's few files can be
    // read before its first poll: a phase label is logged only when a poll caught the rebuild in
    // one, and then before the end.
    const size_t rebuilt = text.find("launcher: navigation cache rebuilt");
    EXPECT_NE(rebuilt, std::string::npos);
    const size_t phase = text.find("launcher: navigation cache: ");
    if (phase != std::string::npos)
        EXPECT_LT(phase, rebuilt);
    EXPECT_TRUE((home / "navdata_0_1.cache").exists());
    // The maps' line loader ran beside the window: the data folder ships no map lines.
    EXPECT_NE(text.find("launcher: 0 map lines read from " + std::string(VANESIM_SOURCE_DATA_DIR) + "/Geodata"),
              std::string::npos);
    EXPECT_NE(text.find("launcher: closed with 0"), std::string::npos);
    EXPECT_EQ(text.find("options for the flight"), std::string::npos);
    EXPECT_EQ(qmlComplaints(text), "");
    EXPECT_EQ(setting("launch-count"), "1");
}

TEST_F(LauncherProcessTest, TheDataFoldersMapLinesLoadBesideTheLauncher)
{
    // A copy of the source data folder with map lines of its own: shapefiles written by
    // shapelib's shpcreate and shpadd, three coastline pieces and two lakes about CYVR.
    const KSPath data = tmp.path() / "data";
    std::filesystem::copy(VANESIM_SOURCE_DATA_DIR, data.utf8Str(), std::filesystem::copy_options::recursive);
    std::filesystem::create_directories((data / "Geodata").utf8Str());
    const struct {
        const char* stem;
        const char* kind;
        std::vector<std::string> shapes;
    } files[] = {
        {"ne_10m_coastline", "arc", {"-123.20 49.10 -123.18 49.12", "-123.18 49.12 -123.16 49.13", "-123.30 49.30 -123.28 49.31"}},
        {"ne_10m_lakes", "polygon", {"-122.90 49.20 -122.88 49.20 -122.88 49.22 -122.90 49.20",
                                     "-122.80 49.25 -122.78 49.25 -122.78 49.27 -122.80 49.25"}},
    };
    for (const auto& file : files) {
        const std::string stem = (data / "Geodata" / file.stem).utf8Str();
        ASSERT_EQ(run({"shpcreate", stem, file.kind}), 0);
        for (const std::string& shape : file.shapes) {
            std::vector<std::string> argv {"shpadd", stem};
            std::istringstream words(shape);
            for (std::string w; words >> w;)
                argv.push_back(w);
            ASSERT_EQ(run(argv), 0) << shape;
        }
    }
    setEnv("AV_ROOT", data.utf8Str());
    ChildProcess* program = start({"--launcher"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    EXPECT_TRUE(waitForLog("launcher: 5 map lines read from "));
    openMenuItem(window, kQuitY);
    EXPECT_EQ(program->wait(), 0);
    const std::string text = log();
    EXPECT_NE(text.find("launcher: 5 map lines read from " + (data / "Geodata").utf8Str()), std::string::npos);
    EXPECT_EQ(text.find("map lines of "), std::string::npos); // no file failed
}

TEST_F(LauncherProcessTest, EveryPageOpensAndFlyHandsTheChoiceToTheSimulator)
{
    setEnv("AV_LAUNCHER", "1");
    ChildProcess* program = start({});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    const char* pages[] = {"Aircraft", "Location", "Environment", "Settings", "Add-ons", "Help", "Summary"};
    const int order[] = {1, 2, 3, 4, 5, 6, 0};
    for (size_t i = 0; i < std::size(pages); ++i) {
        click(window, 50, 50 + 75 * order[i] + 37);
        EXPECT_TRUE(waitForLog(std::string("launcher page: ") + pages[i])) << pages[i];
    }
    openMenuItem(window, kViewCommandLineY);
    ASSERT_TRUE(waitForLog("launcher page: command line"));
    click(window, 200, 68);
    const std::string folder = KSPath(VANESIM_SOURCE_DATA_DIR).realpath().utf8Str() + "/Aircraft/petrel";
    const std::string launcherArgs = "--aircraft-dir=" + folder + " --aircraft=petrel --airport=CYVR ";
    // The program owns the clipboard once it says it copied; xclip's request is answered then.
    ASSERT_TRUE(waitForLog("launcher: command line copied"));
    std::string copied;
    run({"xclip", "-o", "-selection", "clipboard"}, &copied);
    // The given options first; the Environment and Settings pages add options of their own.
    EXPECT_EQ(copied.rfind("--disable-gui --max-frames=3 ", 0), 0u) << copied;
    EXPECT_NE(copied.find(" " + launcherArgs), std::string::npos) << copied;

    click(window, 50, kFlyY);
    EXPECT_EQ(program->wait(), 0);
    const std::string text = log();
    const size_t options = text.find("launcher: options for the flight:");
    ASSERT_NE(options, std::string::npos);
    EXPECT_NE(text.substr(options, text.find('\n', options) - options).find(" " + launcherArgs.substr(0, launcherArgs.size() - 1)),
              std::string::npos);
    EXPECT_NE(text.find("launcher: closed with 1"), std::string::npos);
    EXPECT_EQ(text.find("the user interface failed to load"), std::string::npos);
    EXPECT_EQ(qmlComplaints(text), "");
    EXPECT_EQ(setting("launch-count"), "1");
    EXPECT_EQ(setting("selected-aircraft"), "file://" + folder + "/petrel-set.xml");

    // The next start counts on.
    ChildProcess* again = start({"--launcher"});
    const std::string second = waitForWindow(kTitle);
    ASSERT_FALSE(second.empty());
    openMenuItem(second, kQuitY);
    EXPECT_EQ(again->wait(), 0);
    EXPECT_EQ(setting("launch-count"), "2");
}

TEST_F(LauncherProcessTest, ASecondCopyAsksAboutTheLockOnlyWithTheLauncher)
{
    ChildProcess* first = start({"--launcher"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());

    // Without the launcher the second copy runs read-only and asks nothing.
    std::string output;
    EXPECT_EQ(run({VANESIM_EXECUTABLE, "--disable-gui", "--max-frames=3"}, &output), 0);
    EXPECT_NE(output.find("switching to AV_HOME read-only"), std::string::npos);
    EXPECT_EQ(output.find("another copy holds the user folder"), std::string::npos);

    ChildProcess* second = start({"--launcher"});
    const std::string box = waitForWindow("Multiple copies of Aerovane running");
    ASSERT_FALSE(box.empty());
    // Close ends the second copy.
    run({"xdotool", "windowfocus", "--sync", box, "key", "Escape"});
    EXPECT_EQ(second->wait(), 0);

    openMenuItem(window, kQuitY);
    EXPECT_EQ(first->wait(), 0);
}

TEST_F(LauncherProcessTest, WithoutAGraphicsDriverTheBoxShowsAndNothingFlies)
{
    setEnv("LIBGL_ALWAYS_SOFTWARE", "1");
    setEnv("LIBGL_DRIVERS_PATH", (tmp.path() / "no-drivers").utf8Str());
    ChildProcess* program = start({"--launcher"});
    const std::string box = waitForWindow("Failed to find graphics drivers");
    ASSERT_FALSE(box.empty());
    run({"xdotool", "windowfocus", "--sync", box, "key", "Return"});
    EXPECT_EQ(program->wait(), 0);
    const std::string text = log();
    EXPECT_NE(text.find("launcher: no usable OpenGL driver"), std::string::npos);
    EXPECT_EQ(text.find("launcher: window shown"), std::string::npos);
}

TEST_F(LauncherProcessTest, OpenLauncherInAFlightResetsItToTheNewChoice)
{
    std::vector<std::string> argv{VANESIM_EXECUTABLE, "--disable-gui", "--telnet=0", "--aircraft=ufo"};
    programs.push_back(ChildProcess::start(argv));
    const std::string portLine = "Props server started on port ";
    ASSERT_TRUE(waitForLog(portLine));
    const int port = std::stoi(log().substr(log().find(portLine) + portLine.size()));
    auto opener = std::make_unique<avtest::PropertyClient>(port);
    avtest::PropertyClient watcher(port);
    ASSERT_TRUE(opener->connected() && watcher.connected());
    EXPECT_EQ(opener->get("/sim/aircraft"), "ufo");
    opener->run("open-launcher");
    const std::string window = waitForLauncher();
    ASSERT_FALSE(window.empty());
    // While the launcher is open the flight's servers are still served, and the client
    // that opened it may hang up under its running command.
    EXPECT_EQ(watcher.get("/sim/aircraft"), "ufo");
    opener.reset();
    EXPECT_EQ(watcher.get("/sim/aircraft"), "ufo");
    // Asked for again while it is open, the launcher stays the one window.
    watcher.run("open-launcher");
    EXPECT_EQ(watcher.get("/sim/aircraft"), "ufo");
    EXPECT_TRUE(waitForLog("launcher: already open in the flight"));
    std::string windows;
    avtest::xdotoolSearch({"--onlyvisible", "--name", "^" + kTitle + "$"}, &windows);
    EXPECT_EQ(std::count(windows.begin(), windows.end(), '\n'), 1) << windows;
    // The launcher offers the aircraft it would fly first: the default one, at the default
    // airport; Fly writes them into the start properties and the flight resets to them (its
    // new start makes a new property server).
    click(window, 50, kFlyY);
    EXPECT_TRUE(waitForLog("launcher: the flight resets to petrel at CYVR"));
    EXPECT_TRUE(waitForLog("launcher: closed in the flight, flying the new choice"));
    ASSERT_TRUE(waitForLog(portLine, 2));
    const std::string text = log();
    avtest::PropertyClient after(std::stoi(text.substr(text.rfind(portLine) + portLine.size())));
    EXPECT_EQ(after.get("/sim/aircraft"), "petrel");
}

} // namespace
