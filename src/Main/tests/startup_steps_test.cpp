// The start-up steps run in this process: log rotation, the configuration step and the
// aircraft resolution, each on temporary home and data folders.

#include "src/Main/aircraft.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/config.hpp"
#include "src/Main/main_init.hpp"
#include "src/Main/main_loop.hpp"
#include "src/Main/option_handlers.hpp"
#include "src/Main/options.hpp"
#include "src/Main/scene_services.hpp"
#include "src/Main/startup_services.hpp"
#include "src/Main/startup_options.hpp"
#include "src/Main/whitelist.hpp"
#include "test_support.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/scene/model/model_xml.hpp"

#include <functional>
#include <stdexcept>

namespace {

using avtest::LogCapture;
using avtest::writeFile;

// Joins the lines without their line ends. A file that cannot be opened gives an empty text, so a
// missing log fails a comparison with its expected content.
std::string readFile(const KSPath& path)
{
    ks_ifstream in(path);
    std::string text, line;
    while (std::getline(in, line))
        text += line;
    return text;
}

// ---- Log rotation --------------------------------------------------------------------------------

class LogRotationTest : public avtest::GlobalsTest
{
};

TEST_F(LogRotationTest, EachRunMovesTheOlderLogsOneNumberOn)
{
    writeFile(home / "vanesim.log", "current");
    // Fills all the numbers from 0 to 10. After the rotation "run 0" is in file 1 and "run 9" in
    // file 10, while "run 10" is gone, since no file 11 may appear.
    for (int n = 0; n <= 10; ++n)
        writeFile(home / ("vanesim_" + std::to_string(n) + ".log"), "run " + std::to_string(n));

    avRotateLogFiles();

    EXPECT_FALSE((home / "vanesim.log").exists());
    EXPECT_EQ(readFile(home / "vanesim_0.log"), "current");
    for (int n = 1; n <= 10; ++n)
        EXPECT_EQ(readFile(home / ("vanesim_" + std::to_string(n) + ".log")), "run " + std::to_string(n - 1)) << n;
    EXPECT_FALSE((home / "vanesim_11.log").exists());
}

TEST_F(LogRotationTest, GapsInTheNumberedLogsStayGaps)
{
    writeFile(home / "vanesim.log", "current");
    // Number 2 moves to 3 and the current log becomes 0. Nothing was in 0, so nothing arrives in
    // 1: files are renamed by one, not packed together.
    writeFile(home / "vanesim_2.log", "older");
    avRotateLogFiles();
    EXPECT_EQ(readFile(home / "vanesim_0.log"), "current");
    EXPECT_FALSE((home / "vanesim_1.log").exists());
    EXPECT_FALSE((home / "vanesim_2.log").exists());
    EXPECT_EQ(readFile(home / "vanesim_3.log"), "older");
}

// ---- Configuration -----------------------------------------------------------------------------------

class ConfigTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        // The data folder must carry the program's own version, or the configuration step stops
        // with status 2 before it reads the defaults.
        writeFile(data / "version", VANESIM_VERSION);
        writeFile(data / "defaults.xml",
                  "<PropertyList><sim><aircraft>ufo</aircraft><answer type=\"int\">42</answer>"
                  "<startup><xsize type=\"int\" userarchive=\"y\">800</xsize></startup></sim></PropertyList>");
    }
    // Runs the configuration step as a fresh program start would, with the program name in front
    // and the data folder as last argument. The return value is the status of the step, 0 when the
    // start may go on.
    int runConfig(std::vector<std::string> args)
    {
        // The options are shared by the whole process; without the reset, those of an earlier call
        // would still apply in tests that run the step several times.
        Options::reset();
        args.insert(args.begin(), "vanesim");
        args.push_back("--av-root=" + data.utf8Str());
        // Holds pointers into the strings of args, so args has to be complete before this point: a
        // later insertion could move the strings and leave the pointers dangling.
        std::vector<const char*> argv;
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        return avInitConfig(static_cast<int>(argv.size()), argv.data(), false);
    }
};

TEST_F(ConfigTest, DefaultsThenUserSettingsFillTheTree)
{
    // Written before the run because the step reads it. The defaults say 800 and are read first,
    // so 1280 afterwards shows that the user's settings were laid over them.
    writeFile(home / globals->autosaveFileName(),
              "<PropertyList><sim><startup><xsize type=\"int\">1280</xsize></startup></sim></PropertyList>");
    ASSERT_EQ(runConfig({}), 0);
    EXPECT_EQ(avGetInt("/sim/answer"), 42);
    EXPECT_EQ(avGetInt("/sim/startup/xsize"), 1280);
    EXPECT_EQ(avGetString("/sim/av-home"), home.realpath().utf8Str());
    EXPECT_FALSE(avSetString("/sim/av-home", "/elsewhere")) << "the home is published read-only";
    EXPECT_EQ(avGetDouble("/sim/presets/latitude-deg"), 9999.0);
}

TEST_F(ConfigTest, IgnoreAutosaveKeepsTheDefaults)
{
    writeFile(home / globals->autosaveFileName(),
              "<PropertyList><sim><startup><xsize type=\"int\">1280</xsize></startup></sim></PropertyList>");
    LogCapture log(KS_ALERT);
    ASSERT_EQ(runConfig({"--ignore-autosave"}), 0);
    // The autosave file with 1280 exists, yet the value stays at the 800 of "defaults.xml".
    EXPECT_EQ(avGetInt("/sim/startup/xsize"), 800);
    EXPECT_TRUE(LogCapture::contains(log.take(), "Ignoring user settings. Restoring defaults."));
}

TEST_F(ConfigTest, ModelDebugOutputGoesToTheExportFolderOnlyWhenTheUserTurnsItOn)
{
    ASSERT_EQ(runConfig({}), 0);
    avInitAllowedPaths();
    EXPECT_TRUE(keelson::modelDebugOutputFile("model.osgt").isNull()) << "off by default";

    writeFile(home / globals->autosaveFileName(),
              "<PropertyList><sim><model-debug-output type=\"bool\">true</model-debug-output>"
              "</sim></PropertyList>");
    ASSERT_EQ(runConfig({}), 0);
    avInitAllowedPaths();
    // Folders in the requested name are dropped and the last part is kept, so "../../model.osgt"
    // cannot lead out of the export folder.
    EXPECT_EQ(keelson::modelDebugOutputFile("../../model.osgt").utf8Str(), (home / "Export" / "model.osgt").utf8Str());
    // The output folder is a process-wide setting and has to be switched off again, or later tests
    // would start with it on.
    keelson::setModelDebugOutput({});
}

TEST_F(ConfigTest, TheExportFoldersAreNotWritableByOthers)
{
    ASSERT_EQ(runConfig({}), 0);
    for (const KSPath& folder : {home / "Export", home / "Export" / "Addons"}) {
        const auto status = keelson::platform::fileStatus(folder.utf8Str());
        ASSERT_TRUE(status && status->isDirectory) << folder.utf8Str();
        // The mask picks the write bits of group and others. Mode 0755 gives 0 and passes; 0775
        // would give 0020 and fail.
        EXPECT_EQ(status->permissions & 0022u, 0u) << folder.utf8Str();
    }
}

TEST_F(ConfigTest, AnAddOnStorageThatIsAFileStopsTheStart)
{
    // Puts a plain file where the step needs a folder. It must stop with an error that names the
    // path, not replace the file.
    writeFile(home / "Export" / "Addons", "not a folder");
    try {
        runConfig({});
        FAIL() << "no error";
    } catch (const ks_error& e) {
        EXPECT_NE(std::string(e.getMessage()).find("already exists but is not a directory"), std::string::npos);
        EXPECT_NE(std::string(e.getMessage()).find((home / "Export" / "Addons").utf8Str()), std::string::npos);
    }
}

TEST_F(ConfigTest, DeveloperModeFollowsTheOption)
{
    // The bare option counts as yes, and an explicit value is honoured. The preserve mark is
    // expected in all four cases, also when the mode is off, so that a reset keeps either choice.
    struct Case {
        std::vector<std::string> args;
        bool developer;
    } cases[] = {{{}, false}, {{"--developer"}, true}, {{"--developer=no"}, false}, {{"--developer=true"}, true}};
    for (const Case& c : cases) {
        ASSERT_EQ(runConfig(c.args), 0);
        EXPECT_EQ(avGetBool("/sim/developer-mode"), c.developer) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_TRUE(avGetNode("/sim/developer-mode")->getAttribute(KSPropertyNode::PRESERVE));
    }
    // The last case turned the mode on, and the log stream outlives this test.
    ksLogStream().setDeveloperMode(false);
}

TEST_F(ConfigTest, AnOptionErrorLeavesDefaultsUnread)
{
    struct Case {
        std::string version;  // empty: no version file
        std::string message;
    } cases[] = {
        {"7.7.0", "are of version 7.7.0 and do not match version"},  // data of another release
        {"", "has no version file: '" + (data / "version").utf8Str() + "' is missing"},
    };
    for (const Case& c : cases) {
        // Starts from a global state without a data folder, so that the folder is taken from the
        // option and checked again in each case.
        globals = std::make_unique<AVGlobals>();  // no data folder chosen yet
        theGlobalState = globals.get();
        globals->setHomeDir(home);
        // Removed first, so that the case with an empty version really runs without the file;
        // otherwise the one from the set-up or the previous case would remain.
        KSPath(data / "version").remove();
        if (!c.version.empty())
            writeFile(data / "version", c.version);
        LogCapture log(KS_ALERT);
        EXPECT_EQ(runConfig({}), 2) << c.version;
        // The node comes from "defaults.xml", so its absence proves that the step stopped before
        // reading the defaults.
        EXPECT_FALSE(avHasNode("/sim/answer"));
        EXPECT_TRUE(LogCapture::contains(log.take(), c.message)) << c.version;
    }
}

TEST_F(ConfigTest, TheSecureFlagCannotBeChangedAfterStartUp)
{
    ASSERT_EQ(runConfig({}), 0);
    avApplySecureFlag();
    ASSERT_TRUE(avGetBool("/sim/secure-flag"));
    KSPropertyNode_ptr overlay(new KSPropertyNode);
    overlay->setBoolValue("sim/secure-flag", false);
    // Five routes to the same property: the plain setter, an untyped write on the node, the option
    // in its untyped and typed forms, and a copy of a whole tree. The flag must still be true
    // after each of them.
    const std::function<void()> attempts[] = {
        [] { avSetBool("/sim/secure-flag", false); },
        [] { avGetNode("/sim/secure-flag")->setUnspecifiedValue("0"); },
        [] { EXPECT_EQ(handleProp("/sim/secure-flag=false"), OptionResult::Error); },
        [] { EXPECT_EQ(handleProp("b:/sim/secure-flag=0"), OptionResult::Error); },
        [&] { copyProperties(overlay.get(), globals->getPropRoot()); },  // an aircraft state's overlay
    };
    int n = 0;
    for (const auto& attempt : attempts) {
        attempt();
        EXPECT_TRUE(avGetBool("/sim/secure-flag")) << "attempt " << n++;
    }
}

TEST_F(ConfigTest, AirportRunwayAndTowerIdsGivenInLowerCaseAreUpperCased)
{
    // From here on, text written to these paths is changed to upper case. Digits and blanks stay:
    // "ksfo 28l" is read back as "KSFO 28L".
    avUpperCaseStartProperties();
    const char* paths[] = {"/sim/presets/airport-id", "/sim/presets/runway", "/sim/tower/airport-id",
                           "/autopilot/route-manager/input"};
    for (const char* path : paths) {
        EXPECT_EQ(avGetString(path), "") << path;
        avSetString(path, "ksfo 28l");
        EXPECT_EQ(avGetString(path), "KSFO 28L") << path;
    }
    // As the --airport option writes it.
    EXPECT_EQ(handleProp("/sim/presets/airport-id=egll"), OptionResult::Ok);
    EXPECT_EQ(avGetString("/sim/presets/airport-id"), "EGLL");
}

// ---- The process entry's guards -----------------------------------------------------------------

TEST(EntryTest, AnExceptionEscapingTheMainLoopEndsWithStatusOneAndTheFatalTexts)
{
    // Exceptions with a message, and a thrown std::string, end in the fatal message box. A bare C
    // string or another type is reported on standard error instead, so each case fills in one of
    // the two texts.
    struct Case {
        std::function<void()> toss;
        std::string logged;  // in the fatal message box
        std::string printed;  // on standard error
    } cases[] = {
        {[] { throw ks_exception("the gear fell off", "gear"); }, "the gear fell off", ""},
        {[] { throw std::runtime_error("out of fuel"); }, "out of fuel", ""},
        {[] { throw std::string("lost the horizon"); }, "lost the horizon", ""},
        {[] { throw "a bare text"; }, "", "Fatal error (const char*): a bare text"},
        {[] { throw 42; }, "", "Unknown exception in the main loop. Aborting..."},
    };
    // Static because the idle handler is a plain function pointer: a lambda that captures cannot
    // be converted to one, while a static variable can be used without capturing.
    static std::function<void()> toss;
    for (const Case& c : cases) {
        toss = c.toss;
        avRegisterIdleHandler([] { toss(); });
        LogCapture log(KS_ALERT);
        testing::internal::CaptureStderr();
        const int status = avRunReportingFatalErrors([] { return avOSMainLoop(); });
        // Both captures are ended before the checks, so that a failure report from the test
        // framework is not swallowed with the output.
        const std::string printed = testing::internal::GetCapturedStderr();
        const auto messages = log.take();
        EXPECT_EQ(status, 1) << c.logged << c.printed;
        if (!c.logged.empty()) {
            EXPECT_TRUE(LogCapture::contains(messages, "Fatal Error: \"Fatal exception\"")) << c.logged;
            EXPECT_TRUE(LogCapture::contains(messages, c.logged)) << c.logged;
        }
        if (!c.printed.empty()) {
            EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        }
    }
    // Takes the throwing handler out of the process-wide slot, so that no later loop runs it.
    avRegisterIdleHandler(nullptr);
    EXPECT_EQ(avRunReportingFatalErrors([] { return 7; }), 7) << "a normal end keeps its status";
}

TEST(EntryTest, EnableFpeTrapsADivisionByZero)
{
    // In this style the child process starts the test program anew and runs this test up to the
    // death check, which avoids forking a process that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::vector<const char*> argv;
        bool traps;
    } cases[] = {{{"vanesim", "--enable-fpe"}, true}, {{"vanesim", "--disable-gui"}, false}};
    for (const Case& c : cases) {
        auto divide = [&] {
            avEnableFloatingPointTrapsWhenAsked(static_cast<int>(c.argv.size()), c.argv.data());
            // Volatile keeps the compiler from working out the quotient in advance; the division
            // has to happen at run time for a trap to fire.
            volatile double zero = 0.0;
            volatile double result = 1.0 / zero;
            // Untrapped, 1.0 / 0.0 is positive infinity, so the child exits with 0. The status 3
            // would mean that the division gave something else.
            std::exit(result > 0 ? 0 : 3);
        };
        // Trapped, the child dies of SIGFPE (the sanitizer build reports it and fails).
        if (c.traps)
            EXPECT_EXIT(divide(), [](int waitStatus) { return waitStatus != 0; }, "");  // anything but exit(0)
        else
            EXPECT_EXIT(divide(), testing::ExitedWithCode(0), "");
    }
}

TEST(DataVersionTest, TheFirstWordOfTheVersionFile)
{
    keelson::Dir tmp = keelson::Dir::tempDir("av-version");
    tmp.setRemoveOnDestroy();
    // The folder has no version file yet; that gives an empty text, not an error.
    EXPECT_EQ(readDataVersion(tmp.path()), "");
    writeFile(tmp.path() / "version", "2024.1.3 extra words\n");
    EXPECT_EQ(readDataVersion(tmp.path()), "2024.1.3");
}

// ---- Aircraft resolution -----------------------------------------------------------------------------

class AircraftTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        GlobalsTest::SetUp();
        globals->setDataRoot(data);
        keelson::Dir(data / "Aircraft").create(0755);
        paths = root / "aircraft";
        keelson::Dir(paths).create(0755);
        globals->appendAircraftPath(paths);
    }
    // The description repeats the file name, so a test can tell which file was loaded. The low
    // minimum version lets it pass the version check, and extra is placed inside the "sim"
    // element, so its paths begin with "/sim".
    void addSetFile(const KSPath& folder, const std::string& file, const std::string& extra = "")
    {
        writeFile(folder / file, "<PropertyList><sim><description>" + file + "</description>"
                                     "<minimum-av-version>0.1</minimum-av-version>" + extra + "</sim></PropertyList>");
    }
    bool resolve(const std::string& aircraft)
    {
        avSetString("/sim/aircraft", aircraft);
        // Cleared so that the aircraft is searched for by name. The folder left by an earlier call
        // would otherwise be taken as an explicit choice, and no scan would follow.
        avSetString("/sim/aircraft-dir", "");
        return avInitAircraft(true) == AVAircraftOk;
    }
    KSPath paths;
};

TEST_F(AircraftTest, TheScanLooksOneFolderDeepAndMatchesWithoutCase)
{
    addSetFile(paths / "petrel", "petrel-set.xml");
    addSetFile(paths / "group" / "deep", "deep-set.xml");
    addSetFile(paths / "Shouty", "SHOUTY-SET.XML");
    addSetFile(data / "Aircraft" / "ufo", "ufo-set.xml");

    struct Case {
        std::string aircraft;
        bool found;
        std::string folder;
    } cases[] = {
        {"petrel", true, (paths / "petrel").realpath().utf8Str()},
        {"deep", false, ""},  // two folders below the search path
        {"shouty", true, (paths / "Shouty").realpath().utf8Str()},
        {"ufo", true, (data / "Aircraft" / "ufo").realpath().utf8Str()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolve(c.aircraft), c.found) << c.aircraft;
        // Also checked for the aircraft that is not found: the folder property must then be empty,
        // not that of the case before.
        EXPECT_EQ(avGetString("/sim/aircraft-dir"), c.folder) << c.aircraft;
    }
    EXPECT_EQ(avGetString("/sim/description"), "ufo-set.xml");
}

TEST_F(AircraftTest, AFolderWithSetFilesHidesItsSubFolders)
{
    addSetFile(paths / "family", "base-set.xml");
    // The folder above has a -set file of its own, so the scan takes it as an aircraft and does
    // not go down to this one. Without "base-set.xml" the variant would be one level deep and
    // found.
    addSetFile(paths / "family" / "variant", "variant-set.xml");
    EXPECT_TRUE(resolve("base"));
    EXPECT_FALSE(resolve("variant"));
}

TEST_F(AircraftTest, AnAircraftCannotNameTheFlightModelsOutputDirectives)
{
    addSetFile(paths / "sender", "sender-set.xml",
               "<tessim><output-directive-file>/tmp/out.xml</output-directive-file></tessim>");
    // Whatever the user had before the aircraft is read must be there afterwards; the path from
    // the -set file may not replace it.
    for (const char* user : {"", "mine.xml"}) {
        avSetString("/sim/tessim/output-directive-file", user);
        ASSERT_TRUE(resolve("sender"));
        EXPECT_EQ(avGetString("/sim/tessim/output-directive-file"), user);
    }
}

TEST_F(AircraftTest, AnAircraftCannotStartDownloadsOrNameServers)
{
    writeFile(paths / "fetcher" / "fetcher-set.xml",
              "<PropertyList><sim><description>fetcher</description>"
              "<tilepull><enabled type=\"bool\">true</enabled><http-server>http://mirror.example/</http-server></tilepull>"
              "<multiplay><txhost>mp.example</txhost><server-list><server><host>x.example</host></server></server-list>"
              "</multiplay><package-system><default-catalog><url>http://cat.example/</url></default-catalog>"
              "</package-system><model-hz>240</model-hz></sim>"
              "<environment><realwx><enabled type=\"bool\">true</enabled></realwx></environment></PropertyList>");
    // The user's values are set before the aircraft is read. Those that exist must keep their
    // value, and the paths checked as absent below must not be created.
    avSetBool("/sim/tilepull/enabled", false);
    avSetBool("/environment/realwx/enabled", false);
    avSetString("/sim/multiplay/txhost", "");
    avtest::LogCapture log(KS_WARN);
    ASSERT_TRUE(resolve("fetcher"));
    EXPECT_FALSE(avGetBool("/sim/tilepull/enabled"));
    EXPECT_FALSE(avGetBool("/environment/realwx/enabled"));
    EXPECT_EQ(avGetString("/sim/multiplay/txhost"), "");
    for (const char* absent : {"/sim/tilepull/http-server", "/sim/multiplay/server-list", "/sim/package-system/default-catalog"})
        EXPECT_EQ(avGetNode(absent), nullptr) << absent;
    EXPECT_EQ(avGetInt("/sim/model-hz"), 240);  // the rest of the file is taken
    const auto messages = log.take();
    // One warning is expected for each refused path. A list such as "server-list" is refused as a
    // whole branch, so the warning names the branch and not the host inside it.
    for (const char* path : {"/sim/tilepull/enabled", "/sim/tilepull/http-server", "/environment/realwx/enabled",
                             "/sim/multiplay/txhost", "/sim/multiplay/server-list", "/sim/package-system/default-catalog"})
        EXPECT_TRUE(avtest::LogCapture::contains(
            messages, std::string("The aircraft may not set ") + path + "; it is left as the user set it"))
            << path;
}

TEST_F(AircraftTest, TheCacheRemembersEveryFileMetAndIsDroppedWhenThePathsChange)
{
    addSetFile(paths / "a", "a-set.xml");
    addSetFile(paths / "b", "b-set.xml");
    ASSERT_TRUE(resolve("b"));
    KSPropertyNode* cache = avGetNode("/sim/startup/path-cache");
    ASSERT_TRUE(cache);
    // Only "b" was asked for, but the scan passed "a" on its way and stored it too, which lets the
    // next lookup do without a scan.
    ASSERT_EQ(cache->getChildren("aircraft").size(), 2u);
    EXPECT_STREQ(cache->getChildren("aircraft")[0]->getStringValue("file", ""), "a-set.xml");
    EXPECT_TRUE(cache->getChild("aircraft", 1)->getChild("path")->getAttribute(KSPropertyNode::USERARCHIVE));
    // The search paths are stored beside the entries. The cache counts as valid while this text
    // equals the current joined paths, which is why adding a folder at the end makes it miss.
    EXPECT_EQ(std::string(cache->getStringValue("av-aircraft", "")), joinedAircraftPaths());

    avSetString("/sim/aircraft", "a");
    EXPECT_TRUE(FindAndCacheAircraft(cache).checkCache());

    // A file moved since the scan: the cache misses, and a full scan finds it again.
    keelson::platform::renamePath((paths / "a").utf8Str(), (paths / "moved").utf8Str());
    // The entry for "a" is still there but its file is not, so a cached path is checked on disk
    // before it is used.
    EXPECT_FALSE(FindAndCacheAircraft(cache).checkCache());
    EXPECT_TRUE(resolve("a"));
    EXPECT_EQ(avGetString("/sim/aircraft-dir"), (paths / "moved").realpath().utf8Str());

    const KSPath other = root / "more-aircraft";
    keelson::Dir(other).create(0755);
    globals->appendAircraftPath(other);
    EXPECT_FALSE(FindAndCacheAircraft(cache).checkCache()) << "new search paths invalidate the cache";
}

TEST_F(AircraftTest, AnExplicitFolderWithoutTheFileFailsWithoutAScan)
{
    addSetFile(paths / "petrel", "petrel-set.xml");
    LogCapture log(KS_ALERT);
    avSetString("/sim/aircraft", "petrel");
    // The search path does hold this aircraft, but a folder given explicitly is the one place
    // looked at, so the resolution has to fail.
    avSetString("/sim/aircraft-dir", (root / "empty").utf8Str());
    keelson::Dir(root / "empty").create(0755);
    EXPECT_EQ(avInitAircraft(true), AVAircraftFailed);
    const auto messages = log.take();
    EXPECT_TRUE(LogCapture::contains(messages, "could not be found in the specified location."));
    EXPECT_TRUE(LogCapture::contains(messages, (root / "empty").utf8Str()));
    // A scan would have stored "petrel" in the cache, so an empty cache shows that none took
    // place.
    EXPECT_FALSE(avGetNode("/sim/startup/path-cache")->getChild("aircraft")) << "scanned anyway";
    EXPECT_EQ(avGetString("/sim/aircraft-dir"), "") << "a failed resolution leaves a folder behind";
}

TEST_F(AircraftTest, TheInitialStateHookRunsOnceTheSetFileIsRead)
{
    addSetFile(paths / "petrel", "petrel-set.xml", "<flaps-seen>1</flaps-seen>");
    struct Case {
        std::string aircraftDir;  // empty: found by the scan
    } cases[] = {{""}, {(paths / "petrel").utf8Str()}};
    for (const Case& c : cases) {
        std::vector<int> seen;
        avSetInitialStateHook([&] { seen.push_back(avGetInt("/sim/flaps-seen")); });
        avSetString("/sim/aircraft", "petrel");
        avSetString("/sim/aircraft-dir", c.aircraftDir);
        // Put back to 0 before each run, so a 1 seen by the hook can come only from the -set file.
        // A call made too early would record 0, and a second call would add another entry.
        avSetInt("/sim/flaps-seen", 0);
        EXPECT_EQ(avInitAircraft(true), AVAircraftOk) << c.aircraftDir;
        EXPECT_EQ(seen, std::vector<int>{1}) << "the hook must run once, after the -set file was read: "
                                             << c.aircraftDir;
        // The hook refers to the vector of this pass and has to be removed before that goes out of
        // scope.
        avSetInitialStateHook(nullptr);
    }
    EXPECT_FALSE(resolve("nowhere")) << "without a hook a failed resolution still fails";
}

TEST_F(AircraftTest, FailuresAreReportedAndLeaveNoAircraftFolder)
{
    // Cut off in the middle, so the scan finds the file by name but reading it fails. That gives a
    // different message from an aircraft that is not found.
    writeFile(paths / "broken" / "broken-set.xml", "<PropertyList><sim>");
    struct Case {
        std::string aircraft;
        std::string message;
    } cases[] = {
        {"", "No aircraft was specified"},
        {"nowhere", "could not be found in any of the search paths."},
        {"broken", "An error occured reading the requested aircraft (broken)"},
    };
    for (const Case& c : cases) {
        LogCapture log(KS_ALERT);
        EXPECT_FALSE(resolve(c.aircraft)) << c.aircraft;
        EXPECT_TRUE(LogCapture::contains(log.take(), c.message)) << c.aircraft;
        EXPECT_EQ(avGetString("/sim/aircraft-dir"), "");
    }
}

TEST_F(AircraftTest, AResetWithoutItsAircraftEndsTheProgram)
{
    avInstallStartupServices();
    addSetFile(paths / "petrel", "petrel-set.xml");
    avSetString("/sim/aircraft", "petrel");
    avStartupServices().resolveAircraft();
    EXPECT_FALSE(avExitRequested());

    // Deletes the aircraft after a good resolution, as if it had vanished before a reset. The
    // folder property is cleared next, so the second call has to search again.
    keelson::Dir(paths / "petrel").remove(true);
    avSetString("/sim/aircraft-dir", "");
    avStartupServices().resolveAircraft();
    // Must be fatal: without an exit request the main loop called below might not return.
    ASSERT_TRUE(avExitRequested());
    avRegisterIdleHandler(nullptr);
    EXPECT_EQ(avOSMainLoop(), 1) << "the loop ends at once with the error status";

    EXPECT_TRUE(avSceneServices().exitMainLoop(4)) << "the exit command reaches the frame loop";
    // The status of the later request replaces the 1 left by the failed resolution.
    EXPECT_EQ(avOSMainLoop(), 4);
}

TEST_F(AircraftTest, VersionRequirementsOfTheAircraft)
{
    struct Case {
        std::string minimum;     // empty: none given
        std::string compatible;  // empty: no list
        bool accepted;
        std::string message;  // empty: no message box
    } cases[] = {
        {"0.1.7", "", true, ""},  // a later patch only
        {"0.2", "", false, "requires Aerovane version 0.2"},
        {"0.1", "0.*", true, ""},
        {"0.1", "7.*", true, "has not been checked for compatability"},
    };
    // The table is read against this release. A minimum of 0.1.7 is accepted because the patch
    // number is not compared, while 0.2 is refused. A compatibility list that does not match, as
    // 7.*, brings a message but the aircraft is still accepted.
    globals->setReleaseVersion("0.1.0");
    KSPropertyNode* sim = avGetNode("/sim", true);
    for (const Case& c : cases) {
        // Both entries are removed first, so a case that leaves one out is not judged by the value
        // of the case before.
        sim->removeChildren("compatible-av-version");
        sim->removeChildren("minimum-av-version");
        if (!c.minimum.empty())
            sim->setStringValue("minimum-av-version", c.minimum);
        if (!c.compatible.empty())
            sim->getChild("compatible-av-version", 0, true)->setStringValue(c.compatible);
        LogCapture log(KS_ALERT);
        EXPECT_EQ(checkAircraftMinVersion(), c.accepted) << c.minimum << " " << c.compatible;
        const auto messages = log.take();
        if (c.message.empty())
            EXPECT_FALSE(LogCapture::contains(messages, "Aircraft")) << c.minimum << " " << c.compatible;
        else
            EXPECT_TRUE(LogCapture::contains(messages, c.message)) << c.minimum << " " << c.compatible;
    }
}

} // namespace
