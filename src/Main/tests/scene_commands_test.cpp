// The scene and interface commands: what they do themselves (models, cockpit buttons, the
// browser, the tile reload around a pause) and what they hand to the parts that draw and
// present the simulation while those are missing (recorded, reported as not done).

#include "command_test_support.hpp"

#include "src/Main/scene_services.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/startup_state.hpp"

#include "keelson/platform/canonical_path.hpp"
#include "keelson/platform/child_process.hpp"

#include <filesystem>
#include <fstream>

namespace {

using avtest::LogCapture;

// Runs interface commands by name and checks their three kinds of effect: changes in the property
// tree, requests recorded by the scene services, and programs that would be started. For the last
// kind a recording function replaces the real program starter and collects argument lists here.
// The services and the starter are process-wide, so the fixture resets both around each test. Some
// tests install their own services or change files in the temporary data folder to steer a
// command, and the closing test starts real child processes without the fixture.
std::vector<std::vector<std::string>> startedPrograms;

// Answers true as if the program had started, so the command takes its success path while nothing
// runs. It is a plain function and reaches the list through the variable above.
bool recordProgram(const std::vector<std::string>& argv)
{
    startedPrograms.push_back(argv);
    return true;
}

class SceneCommandsTest : public avtest::CommandsTest
{
protected:
    void SetUp() override
    {
        CommandsTest::SetUp();
        // Installing null does not leave the program without services: avSceneServices() still
        // gives an object, which records requests and reports them as not done.
        avSetSceneServices(nullptr);
        startedPrograms.clear();
        avSetProgramStarter(recordProgram);
    }
    void TearDown() override
    {
        // Both go back to their defaults before the base class takes the globals down, so nothing
        // installed by one test reaches the next.
        avSetProgramStarter(nullptr);
        avSetSceneServices(nullptr);
        CommandsTest::TearDown();
    }
    // Asks for the current services on every call and returns their live list, so it follows
    // clearRequests().
    const std::vector<std::string>& requests() { return avSceneServices().requests(); }
};

TEST_F(SceneCommandsTest, AddModelTakesTheFirstFreeIndexAndReportsItsPath)
{
    // Indexes 0 and 2 are taken, which leaves a gap at 1. The three additions below must land on
    // 1, 3 and 4: first the gap, then the end.
    props()->setStringValue("/models/model[0]/path", "a.xml");
    props()->setStringValue("/models/model[2]/path", "c.xml");
    KSPropertyNode_ptr args = avtest::makeArgs({{"path", "b.xml"}, {"elevation-m", "100"}});
    ASSERT_TRUE(run("add-model", args));
    EXPECT_STREQ(args->getStringValue("property"), "/models/model[1]");
    EXPECT_STREQ(props()->getStringValue("/models/model[1]/path"), "b.xml");
    // 100 m / 0.3048 = 328.0839895 ft.
    EXPECT_DOUBLE_EQ(props()->getDoubleValue("/models/model[1]/elevation-ft"), 328.08398950131235);
    EXPECT_EQ(props()->getNode("/models/model[1]/load"), nullptr);

    // Without an argument node the command still works, on an empty definition.
    EXPECT_TRUE((*globals->getCommandMgr()->getCommand("add-model"))(nullptr, nullptr));
    // Called directly with a null argument node, the command has nowhere to report the path, so
    // the node itself is looked up.
    EXPECT_NE(props()->getNode("/models/model[3]"), nullptr);

    KSPropertyNode_ptr next = avtest::makeArgs({{"path", "d.xml"}});
    ASSERT_TRUE(run("add-model", next));
    EXPECT_STREQ(next->getStringValue("property"), "/models/model[4]");
    // No elevation was given, so none may be made up.
    EXPECT_FALSE(props()->hasValue("/models/model[4]/elevation-ft"));
}

TEST_F(SceneCommandsTest, CockpitButtonsFollowGuardsAndLatches)
{
    // The last three fields are the state expected after the command. The rows build on one
    // another and cannot be reordered: the guard lifted by the second row is what lets the third
    // one press the button.
    struct Step {
        const char* command;
        bool latching;
        double button;
        double guard;
        bool discrete;
    } steps[] = {
        // Guarded: the first press does nothing, the first release lifts the guard.
        {"press-cockpit-button", false, 0, 0, false},
        {"release-cockpit-button", false, 0, 1, false},
        {"press-cockpit-button", false, 1, 1, true},
        {"release-cockpit-button", false, 0, 1, false},
        // Latching: presses toggle, releases keep.
        {"press-cockpit-button", true, 1, 1, true},
        {"release-cockpit-button", true, 1, 1, true},
        {"press-cockpit-button", true, 0, 1, false},
        {"release-cockpit-button", true, 0, 1, false},
    };
    // The guard starts closed. Once lifted it stays at 1, so "guarded" can be passed in every step
    // without blocking the later presses.
    props()->setDoubleValue("/b/start-guard", 0);
    int n = 0;
    for (const Step& s : steps) {
        EXPECT_TRUE(run(s.command, {{"prefix", "/b/start"},
                                    {"guarded", "true"},
                                    {"latching", s.latching ? "true" : "false"},
                                    {"discrete", "/b/start-on"}}));
        EXPECT_DOUBLE_EQ(props()->getDoubleValue("/b/start-button"), s.button) << "step " << n;
        EXPECT_DOUBLE_EQ(props()->getDoubleValue("/b/start-guard"), s.guard) << "step " << n;
        EXPECT_EQ(props()->getBoolValue("/b/start-on"), s.discrete) << "step " << n;
        ++n;
    }
}

TEST_F(SceneCommandsTest, OpenBrowserPassesTheTextAsOneArgument)
{
    // A shell would break this text up at its quotes, semicolons and substitutions. It has to
    // arrive as a single argument, character for character.
    const std::string hostile = "http://x/\"; rm -rf ~; $(touch pwned) `id` 'q'";
    EXPECT_TRUE(run("open-browser", {{"url", hostile.c_str()}}));
    keelson::Dir(data / "Docs").create(0755);
    std::ofstream(KSPath(data / "Docs" / "a b.html").utf8Str()) << "<p>doc</p>";
    // With both given, the path wins over the address. A relative path is looked up under the data
    // folder, and the space in its name does not split it.
    EXPECT_TRUE(run("open-browser", {{"path", "Docs/a b.html"}, {"url", "http://ignored"}}));
    globals->setBrowserApp("/opt/browser/bin/firefox");
    EXPECT_TRUE(run("open-browser", {{"url", "https://example.org/"}}));
    {
        LogCapture log(KS_ALERT);
        EXPECT_FALSE(run("open-browser", {}));
        // A browser would take a text with leading dashes as an option, not as an address.
        EXPECT_FALSE(run("open-browser", {{"url", "--remote-debugging-port=9222"}}));
        EXPECT_TRUE(LogCapture::contains(log.take(), "open-browser: refusing '--remote-debugging-port=9222'"));
    }
    // Three entries for five calls: the two refused ones started nothing. The document appears by
    // its resolved path, which can differ from the one given when the temporary folder is reached
    // through a link.
    const std::vector<std::vector<std::string>> expected = {
        {"xdg-open", hostile},
        {"xdg-open", keelson::platform::resolvePath((data / "Docs" / "a b.html").utf8Str()).value()},
        {"/opt/browser/bin/firefox", "https://example.org/"},
    };
    EXPECT_EQ(startedPrograms, expected);
}

TEST_F(SceneCommandsTest, OpenBrowserHandsOnOnlyWebAddressesAndDocumentsInsideOurFolders)
{
    const KSPath aircraft = root / "aircraft";
    const KSPath outside = root / "outside";
    for (const KSPath& folder : {data / "Docs", aircraft / "c172", outside})
        std::filesystem::create_directories(folder.utf8Str());
    globals->appendAircraftPath(aircraft);
    // The data, aircraft and home folders count as ours. The script lies inside one of them but is
    // no document, and the page is a document but lies outside.
    for (const KSPath& file : {data / "Docs" / "index.html", aircraft / "c172" / "manual.PDF",
                               home / "notes.txt", aircraft / "c172" / "setup.sh", outside / "page.html"})
        std::ofstream(file.utf8Str()) << "x";
    // The link sits in an accepted folder but leads out of it, so the decision has to be made on
    // the resolved path. The ".." case below tests the same rule.
    std::filesystem::create_symlink((outside / "page.html").utf8Str(), (data / "Docs" / "link.html").utf8Str());
    const std::string resolvedData = keelson::platform::resolvePath(data.utf8Str()).value();
    const std::string resolvedAircraft = keelson::platform::resolvePath(aircraft.utf8Str()).value();
    const std::string resolvedHome = keelson::platform::resolvePath(home.utf8Str()).value();

    struct Case {
        const char* key;
        std::string text;
        std::string passed; // empty: refused
        const char* message;
    };
    // Upper case matters neither in the extension (manual.PDF) nor in the scheme (HTTP). A space
    // in an address is passed on unchanged, while a line break causes a refusal in paths and
    // addresses alike.
    const std::vector<Case> cases = {
        {"path", "Docs/index.html", resolvedData + "/Docs/index.html", nullptr},
        {"path", (aircraft / "c172" / "manual.PDF").utf8Str(), resolvedAircraft + "/c172/manual.PDF", nullptr},
        {"path", (home / "notes.txt").utf8Str(), resolvedHome + "/notes.txt", nullptr},
        {"path", "Docs/missing.html", "", "Sorry, file not found!"},
        {"path", (aircraft / "c172" / "setup.sh").utf8Str(), "", "only documents"},
        {"path", (outside / "page.html").utf8Str(), "", "only documents"},
        {"path", "Docs/link.html", "", "only documents"},
        {"path", "Docs/../../outside/page.html", "", "only documents"},
        {"path", "Docs/index.html\n", "", "control characters"},
        {"url", "https://example.org/a b", "https://example.org/a b", nullptr},
        {"url", "HTTP://example.org/", "HTTP://example.org/", nullptr},
        {"url", "file:///etc/passwd", "", "only http and https"},
        {"url", "javascript:alert(1)", "", "only http and https"},
        {"url", "/usr/bin/xterm", "", "only http and https"},
        {"url", "https://example.org/\nX-Injected: 1", "", "only http and https"},
    };
    for (const Case& c : cases) {
        startedPrograms.clear();
        LogCapture log(KS_ALERT);
        const bool started = run("open-browser", {{c.key, c.text.c_str()}});
        const auto logged = log.take();
        // Accepted cases carry a null message, so it may be used in this branch alone.
        if (c.passed.empty()) {
            EXPECT_FALSE(started) << c.text;
            EXPECT_TRUE(startedPrograms.empty()) << c.text;
            EXPECT_TRUE(LogCapture::contains(logged, c.message)) << c.text;
        } else {
            EXPECT_TRUE(started) << c.text;
            EXPECT_EQ(startedPrograms, (std::vector<std::vector<std::string>>{{"xdg-open", c.passed}})) << c.text;
        }
    }
}

TEST_F(SceneCommandsTest, AbsentPartsRecordTheRequestAndFail)
{
    // A request is the command's name followed by its arguments as name=value. An argument the
    // caller left out is still written, with nothing after the equals sign, as in "dialog-close
    // dialog-name=".
    struct Case {
        const char* command;
        avtest::Args args;
        const char* request;
    } cases[] = {
        {"toggle-fullscreen", {}, "toggle-fullscreen"},
        {"screen-capture", {}, "screen-capture"},
        {"hires-screen-capture", {}, "hires-screen-capture"},
        {"dialog-new", {{"name", "about"}}, "dialog-new name=about"},
        {"dialog-show", {{"dialog-name", "about"}}, "dialog-show dialog-name=about"},
        {"dialog-close", {}, "dialog-close dialog-name="},
        {"dialog-close", {{"dialog-name", "about"}}, "dialog-close dialog-name=about"},
        {"dialog-update", {{"object-name", "slider"}}, "dialog-update dialog-name= object-name=slider"},
        {"dialog-apply", {{"dialog-name", "d"}}, "dialog-apply dialog-name=d object-name="},
        {"gui-redraw", {}, "gui-redraw"},
        {"dump-scenegraph", {}, "dump-scenegraph"},
        {"dump-terrainbranch", {}, "dump-terrainbranch"},
        {"print-visible-scene", {}, "print-visible-scene"},
        {"open-launcher", {}, "open-launcher"},
    };
    for (const Case& c : cases) {
        // Clearing first makes the count of one belong to this command. The assertion on the size
        // also protects the index after it.
        avSceneServices().clearRequests();
        EXPECT_FALSE(run(c.command, c.args)) << c.command;
        ASSERT_EQ(requests().size(), 1u) << c.command;
        EXPECT_EQ(requests()[0], c.request) << c.command;
    }

    // The shader reload exists: it is done and records nothing.
    avSceneServices().clearRequests();
    EXPECT_TRUE(run("reload-shaders", {}));
    EXPECT_TRUE(requests().empty());

    // A materials file that does not load keeps the library; one that loads replaces it.
    KSSharedPtr<KSMaterialLib> old = new KSMaterialLib;
    theGlobalState->setMaterialLibrary(old);
    avSceneServices().clearRequests();
    LogCapture log(KS_ALERT);
    // The first name has no file written for it, and the second file breaks off inside an open
    // element. Both must be reported in the same way and leave the old library in place.
    for (const char* broken : {"Materials/regions/materials.xml", "Materials/broken.xml"}) {
        avtest::writeFile(data / "Materials/broken.xml", "<PropertyList><region>");
        props()->setStringValue("/sim/rendering/materials-file", broken);
        EXPECT_FALSE(run("reload-materials", {})) << broken;
        EXPECT_TRUE(LogCapture::contains(log.take(), "Error loading materials file Path \"")) << broken;
        EXPECT_EQ(theGlobalState->getMaterialLibrary(), old.get()) << broken;
    }
    avtest::writeFile(data / "Materials/good.xml",
                      "<PropertyList><region><material><name>Grass</name></material></region></PropertyList>");
    props()->setStringValue("/sim/rendering/materials-file", "Materials/good.xml");
    EXPECT_TRUE(run("reload-materials", {}));
    ASSERT_NE(theGlobalState->getMaterialLibrary(), old.get());
    EXPECT_TRUE(theGlobalState->getMaterialLibrary()->find("Grass", 0.0f, 0.0f));
    EXPECT_TRUE(requests().empty());
}

TEST_F(SceneCommandsTest, ReloadedMaterialsLookForTheirTexturesAgain)
{
    // The content is no image; for these checks it matters just that the file is there.
    avtest::writeFile(data / "Textures/Terrain/moss.png", "x");
    avtest::writeFile(data / "Materials/moss.xml", "<PropertyList><region><material><name>Moss</name>"
                                                   "<texture>Terrain/moss.png</texture></material></region>"
                                                   "</PropertyList>");
    props()->setStringValue("/sim/rendering/materials-file", "Materials/moss.xml");
    const char* const missing = "Cannot find texture \"Terrain/moss.png\"";
    {
        // The block ends this capture before the second one begins, so each sees the messages of
        // its own reload.
        LogCapture log(KS_ALERT);
        EXPECT_TRUE(run("reload-materials", {}));
        EXPECT_FALSE(LogCapture::contains(log.take(), missing));
    }
    // The file goes while the simulator runs: the reload no longer finds it.
    std::filesystem::remove((data / "Textures/Terrain/moss.png").utf8Str());
    LogCapture log(KS_ALERT);
    // Succeeds even so: a texture that cannot be found is logged but does not fail the reload. The
    // message also shows that the earlier find was not remembered.
    EXPECT_TRUE(run("reload-materials", {}));
    EXPECT_TRUE(LogCapture::contains(log.take(), missing));
}

TEST_F(SceneCommandsTest, OnlyTheLatestRequestsAreKept)
{
    // Sends more requests than are expected to stay. The newest is at the back, so the oldest are
    // dropped from the front. The temporary string lives until run() returns, which keeps its
    // c_str() valid.
    for (int i = 0; i < 200; ++i)
        run("dialog-show", {{"dialog-name", std::to_string(i).c_str()}});
    ASSERT_EQ(requests().size(), AVSceneServices::kMaxRequests);
    EXPECT_EQ(requests().back(), "dialog-show dialog-name=199");
}

TEST_F(SceneCommandsTest, ResetAndRepositionGoToTheStartUpCode)
{
    const int32_t state = avIdleState();
    EXPECT_TRUE(run("switch-aircraft", {{"aircraft", "petrel"}}));
    EXPECT_STREQ(props()->getStringValue("/sim/aircraft"), "petrel");
    EXPECT_EQ(avIdleState(), 2000);
    // Put back after each command, so that the next check of the idle state cannot pass on a value
    // left over from the one before.
    avSetIdleState(state);

    props()->setBoolValue("/sim/initialized", true);
    EXPECT_TRUE(run("presets-commit", {}));
    EXPECT_EQ(avIdleState(), 2000);
    avSetIdleState(state);

    props()->setBoolValue("/sim/freeze/master", false);
    props()->setBoolValue("/sim/sceneryloaded", true);
    EXPECT_TRUE(run("reposition", {}));
    EXPECT_FALSE(props()->getBoolValue("/sim/sceneryloaded"));  // the scenery is awaited anew
    EXPECT_FALSE(props()->getBoolValue("/sim/freeze/master"));
    EXPECT_TRUE(requests().empty());
}

TEST_F(SceneCommandsTest, InstalledServicesAreCalled)
{
    // Overrides just what the commands below need and notes the calls. exitMainLoop() returns
    // instead of ending the process, so the test can look at the status afterwards.
    class Services : public AVSceneServices
    {
    public:
        // exchange() returns the old flag while setting it: the first call finds false and
        // succeeds, the second finds true and fails. The command's result follows suit.
        bool queueScreenCapture() override { return !std::exchange(pending, true); }
        bool exitMainLoop(int status) override
        {
            exitStatus = status;
            return true;
        }
        bool resetIdleState() override { return ++resets > 0; }
        bool runInAppLauncher(bool& accepted) override
        {
            accepted = true;
            return true;
        }
        bool pending = false;
        int exitStatus = -1;
        int resets = 0;
    };
    auto owned = std::make_unique<Services>();
    // Ownership passes to the global holder on the next line, so this plain pointer stays good
    // until TearDown() replaces the services.
    Services* services = owned.get();
    avSetSceneServices(std::move(owned));

    EXPECT_TRUE(run("screen-capture", {}));
    EXPECT_FALSE(run("screen-capture", {}));

    EXPECT_TRUE(run("open-launcher", {}));
    // The launcher reported acceptance, and that must lead to exactly one reset.
    EXPECT_EQ(services->resets, 1);

    globals->loadUserSettings();
    props()->setBoolValue("/sim/startup/save-on-exit", true);
    // The status travels through to exitMainLoop(), the exit signal is raised in the tree, and
    // with save-on-exit set the autosave file appears in the home folder.
    EXPECT_TRUE(run("exit", {{"status", "3"}}));
    EXPECT_EQ(services->exitStatus, 3);
    EXPECT_TRUE(props()->getBoolValue("/sim/signals/exit"));
    EXPECT_TRUE(globals->autosaveFilePath(home).exists());
}

TEST_F(SceneCommandsTest, TileCacheReloadKeepsThePauseItFound)
{
    EXPECT_FALSE(run("tile-cache-reload", {}));  // no scenery yet
    globals->addSubsystem("scenery", new AVScenery(), KSSubsystemMgr::DISPLAY);
    EXPECT_TRUE(run("tile-cache-reload", {}));
    // Where no pause flag existed, the reload must not leave one behind.
    EXPECT_EQ(props()->getNode("/sim/freeze/master"), nullptr);
    // Both values are tried, because a reload that simply cleared the pause at its end would pass
    // with false alone.
    for (bool frozen : {true, false}) {
        props()->setBoolValue("/sim/freeze/master", frozen);
        EXPECT_TRUE(run("tile-cache-reload", {}));
        EXPECT_EQ(props()->getBoolValue("/sim/freeze/master"), frozen);
    }
}

TEST_F(SceneCommandsTest, SmallCommandsDoWhatTheySay)
{
    EXPECT_TRUE(run("panel-load", {{"path", "Aircraft/petrel/Panels/panel.xml"}}));
    EXPECT_STREQ(props()->getStringValue("/sim/panel/path"), "Aircraft/petrel/Panels/panel.xml");
    // Without a path the command succeeds and the path set before stays.
    EXPECT_TRUE(run("panel-load", {}));
    EXPECT_STREQ(props()->getStringValue("/sim/panel/path"), "Aircraft/petrel/Panels/panel.xml");
    EXPECT_FALSE(run("preferences-load", {}));

    // At longitude and latitude 0 the point lies on the x axis at the Earth's equatorial radius of
    // 6378137 m, which prints as 6.37814e+06 with six digits. The command's own result is ignored,
    // since the default services report it as not done.
    props()->setDoubleValue("/position/longitude-deg", 0);
    props()->setDoubleValue("/position/latitude-deg", 0);
    LogCapture log(KS_INFO);
    run("dump-terrainbranch", {});
    const auto messages = log.take();
    EXPECT_TRUE(LogCapture::contains(messages, "Center: 6.37814e+06, 0, 0"));
    EXPECT_TRUE(LogCapture::contains(messages, "Rotation: 0, 0"));
}

TEST(ChildProcess, ArgumentsReachTheProgramUnchangedAndNoShellRuns)
{
    const std::string tricky = "a; echo injected $(echo sub) `id` \"q\" 'r' | cat > x";
    // The program receives a backslash and an "n" and turns them into the line end itself. The
    // text is an argument rather than the format, so nothing in it is interpreted.
    auto child = keelson::platform::ChildProcess::start({"printf", "%s\\n", tricky}, true);
    ASSERT_NE(child, nullptr);
    std::string line;
    ASSERT_TRUE(child->readLine(line));
    EXPECT_EQ(line, tricky);
    // A shell would have run the embedded echo and produced more output; here the stream ends
    // after one line.
    EXPECT_FALSE(child->readLine(line));
    EXPECT_EQ(child->wait(), 0);

    // A program that cannot be found shows up at the start call, as null here and as false from
    // startDetached(), which refuses an empty argument list too.
    EXPECT_EQ(keelson::platform::ChildProcess::start({"no-such-program-vanesim"}), nullptr);
    EXPECT_FALSE(keelson::platform::startDetached({"no-such-program-vanesim", "x"}));
    EXPECT_FALSE(keelson::platform::startDetached({}));
}

} // namespace
