// The vanesim executable as users start it: uninstall, a data folder without defaults,
// a headless run to the frame loop, and two processes sharing one user-data folder. Each
// test starts the built program as a real second process on temporary folders.

#include "src/Main/av_home.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/options.hpp"
#include "test_support.hpp"

#include "keelson/platform/child_process.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/platform/process.hpp"

#include <cstdio>
#include <iterator>
#include <optional>
#include <sstream>

namespace {

using avtest::writeFile;

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv
{
public:
    /// Without a value the variable is removed for the life of the object.
    ScopedEnv(const std::string& name, const std::optional<std::string>& value)
        : _name(name), _old(keelson::platform::getEnv(name.c_str()))
    {
        // The old value was read in the initializer list, before this change. Reading it
        // afterwards would make the destructor restore the new value.
        if (value)
            keelson::platform::setEnv(name, *value);
        else
            keelson::platform::unsetEnv(name);
    }
    // Objects nest: a test that overrides AV_HOME inside the fixture's own override gets the
    // fixture's value back at the end of its scope. A variable that was unset before is removed
    // again, not left as an empty string.
    ~ScopedEnv()
    {
        if (_old)
            keelson::platform::setEnv(_name, *_old);
        else
            keelson::platform::unsetEnv(_name);
    }

private:
    std::string _name;
    std::optional<std::string> _old;
};

// The exit status of a finished child together with the text captured from it. Which streams the
// text holds depends on the helper that filled it.
struct RunResult {
    int status;
    std::string output;
};

// The test process has its own globals on the same `home` as the children it starts. It can
// therefore hold the instance lock against them, or work out file names that they use. Settings
// reach the children through the environment and the command line.
class VanesimProcessTest : public avtest::GlobalsTest
{
protected:
    void SetUp() override
    {
        // Has to come first, because the paths below are built from the `root` and `home` that the
        // base fixture prepares.
        GlobalsTest::SetUp();
        userHome = root / "user";
        keelson::Dir(userHome).create(0755);
        // HOME and AV_HOME are separate folders, so a test can tell what is written to the user's
        // own home from what goes to the user-data folder.
        env.emplace_back(std::make_unique<ScopedEnv>("HOME", userHome.utf8Str()));
        env.emplace_back(std::make_unique<ScopedEnv>("AV_HOME", home.utf8Str()));
        env.emplace_back(std::make_unique<ScopedEnv>("AV_ROOT", VANESIM_SOURCE_DATA_DIR));
        // A desktop session's runtime folder: without one the sound server's client library
        // keeps its socket link under the home's .config, which is none of the simulator's doing.
        const KSPath runtime = root / "runtime";
        // The XDG base directory rules ask for a runtime folder that its owner alone can enter,
        // hence 0700 and not the 0755 used above.
        keelson::Dir(runtime).create(0700);
        env.emplace_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtime.utf8Str()));
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test before its own call to close the lock, so it is released
        // here too, before the base fixture tears down. Tests that never took the lock also pass
        // through this call.
        avCloseInstanceLock();
        GlobalsTest::TearDown();
        // Restores the variables after the base teardown has run with the test's values still in
        // place. The entries name different variables, so the order of their destruction does not
        // matter.
        env.clear();
    }

    // Takes the arguments by value, so the executable can be put in front as the program name
    // without changing the caller's list.
    RunResult run(std::vector<std::string> args)
    {
        args.insert(args.begin(), VANESIM_EXECUTABLE);
        RunResult result;
        result.status = keelson::platform::runProgram(args, &result.output);
        return result;
    }
    /// The same, keeping only what the program writes on standard error.
    RunResult runForErrors(const std::vector<std::string>& args)
    {
        // With `exec` the program replaces the shell, so the status returned is the program's own.
        // Single quotes keep spaces in paths together, which means an argument must not hold a
        // single quote itself.
        std::string command = "exec '" + std::string(VANESIM_EXECUTABLE) + "'";
        for (const std::string& arg : args)
            command += " '" + arg + "'";
        // The order matters: standard error is first pointed at the captured output, then standard
        // output alone goes to /dev/null. The other way round, both would be discarded.
        command += " 2>&1 >/dev/null";
        RunResult result;
        result.status = keelson::platform::runProgram({"/bin/sh", "-c", command}, &result.output);
        return result;
    }
    // Gives the whole log of the latest run. If there is no file the result is an empty string, so
    // a search for an expected entry fails instead of crashing.
    std::string logFile() const
    {
        ks_ifstream in(home / "vanesim.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The ASSERT returns from this helper, not from the calling test, which goes on after the
    // failure is recorded.
    void makeFifo(const KSPath& path) { ASSERT_EQ(keelson::platform::runProgram({"mkfifo", path.utf8Str()}), 0); }

    KSPath userHome;
    // Held through pointers so that growth of the vector moves no ScopedEnv. A copied object would
    // restore its variable as soon as the copy's source was destroyed.
    std::vector<std::unique_ptr<ScopedEnv>> env;
};

TEST_F(VanesimProcessTest, UninstallRemovesAMarkedHomeAndTheDownloadFolders)
{
    // Without the marker file the folder counts as unmarked and --uninstall refuses it, as
    // UninstallRefusesFoldersThatAreNoSimulatorHome shows.
    writeFile(home / kHomeMarkerFile, "x");
    writeFile(home / "Export" / "autosave.xml", "<PropertyList/>");
    writeFile(home / "Downloads" / "TextureCache" / "t.dds", "t");
    // Where earlier builds kept the downloads, beside a folder of the user's own.
    const KSPath downloads = userHome / "Aerovane" / "Downloads";
    writeFile(downloads / "Tilepull" / "a.txt", "a");
    writeFile(downloads / "Aircraft" / "b.txt", "b");
    writeFile(downloads / "TextureCache" / "d.dds", "d");
    // Stands for the user's own content. It must outlive the first uninstall, and with it the
    // parent folders that hold it.
    writeFile(downloads / "Other" / "c.txt", "c");

    const RunResult result = run({"--uninstall"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_FALSE(home.exists());
    for (const char* made : {"Tilepull", "Aircraft", "TextureCache"})
        EXPECT_FALSE(KSPath(downloads / made).exists()) << made;
    EXPECT_TRUE((downloads / "Other" / "c.txt").exists());

    // Emptied of what the simulator made, the old folders go as well.
    writeFile(home / kHomeMarkerFile, "x");
    keelson::Dir(downloads / "Other").remove(true);
    // The first uninstall removed `home`, so the marker was written anew for this run to accept
    // the folder. With `Other` gone nothing is left to keep, and the parent `Aerovane` is removed
    // too.
    EXPECT_EQ(run({"--uninstall"}).status, 0);
    EXPECT_FALSE(KSPath(userHome / "Aerovane").exists());
}

TEST_F(VanesimProcessTest, ARunMakesNothingOutsideTheUserDataFolder)
{
    const RunResult result = run({"--disable-gui", "--max-frames=1"});
    EXPECT_EQ(result.status, 0) << result.output;
    // SetUp created this folder and put nothing in it, so whatever is found here came from the
    // child.
    EXPECT_TRUE(keelson::Dir(userHome).isEmpty()) << "a run wrote into the user's own home";
    for (const char* made : {"Downloads/Tilepull", "Downloads/TextureCache"})
        EXPECT_TRUE(KSPath(home / made).isDir()) << made;
}

TEST_F(VanesimProcessTest, UninstallRefusesFoldersThatAreNoSimulatorHome)
{
    // Has content but no marker file, the sign by which a user-data folder is recognised.
    const KSPath unmarked = root / "documents";
    writeFile(unmarked / "thesis.txt", "precious");
    // The third case spells the user's home as `user/../user`. Comparing the path text would miss
    // it, so the refusal has to work on the resolved folder.
    struct Case {
        std::string home;
        std::string reason;
    } cases[] = {
        {"/", "it is the root folder"},
        {userHome.utf8Str(), "it is your home folder"},
        {(userHome / ".." / "user").utf8Str(), "it is your home folder"},
        {unmarked.utf8Str(), "does not look like a Vanesim user-data folder"},
    };
    for (const Case& c : cases) {
        // Overrides the fixture's AV_HOME for one round. The destructor puts it back before the
        // next case sets its own.
        ScopedEnv avHome("AV_HOME", c.home);
        const RunResult result = run({"--uninstall"});
        EXPECT_EQ(result.status, 1) << c.home;
        EXPECT_NE(result.output.find("Refusing to remove AV_HOME"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(c.reason), std::string::npos) << result.output;
    }
    // The refusals must leave the disk alone as well as print a message, so the contents are
    // checked after the last case.
    EXPECT_TRUE((unmarked / "thesis.txt").exists());
    EXPECT_TRUE(userHome.isDir());
}

TEST_F(VanesimProcessTest, UninstallRefusesAHomeARunningSimulatorUses)
{
    // This test process is the running simulator.
    ASSERT_EQ(avInitHome(), AVHomeWritable);
    const RunResult refused = run({"--uninstall"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("a running simulator uses it"), std::string::npos) << refused.output;
    // The test writes no marker itself: avInitHome made it, and the refused uninstall must have
    // left it there.
    EXPECT_TRUE(KSPath(home / kHomeMarkerFile).exists());

    // Releasing the lock is the one change between the two runs, so the second result shows that
    // the lock was the reason for the refusal.
    avCloseInstanceLock();
    const RunResult removed = run({"--uninstall"});
    EXPECT_EQ(removed.status, 0) << removed.output;
    EXPECT_FALSE(KSPath(home.utf8Str()).exists());
}

TEST_F(VanesimProcessTest, UninstallOfAMissingHomeSucceeds)
{
    // Missing is not an error: nothing is left to remove, so the status is 0, unlike the status 1
    // of a refusal.
    ScopedEnv avHome("AV_HOME", (root / "never-made").utf8Str());
    EXPECT_EQ(run({"--uninstall"}).status, 0);
}

TEST_F(VanesimProcessTest, AFailedRemovalIsReportedWithStatusOne)
{
    writeFile(home / kHomeMarkerFile, "x");
    // The function is called in this process with a replacement remover, which reaches both
    // failure paths without a folder that really resists deletion. The second remover reports
    // success, so the message depends on checking the disk and not on the returned value.
    struct Case {
        std::function<bool(const KSPath&)> remover;
        std::string message;
    } cases[] = {
        {[](const KSPath&) { return false; }, "Errors occurred trying to remove AV_HOME"},
        {[](const KSPath&) { return true; }, "unable to remove AV_HOME"},  // claims success, leaves it
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const int status = avUninstall(c.remover);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1);
        // Compares the whole of standard error, so an extra message or a trailing newline would
        // also fail.
        EXPECT_EQ(err, c.message);
        EXPECT_TRUE(home.exists());
    }
}

TEST_F(VanesimProcessTest, ADataFolderWithoutDefaultsIsFatal)
{
    struct Case {
        std::string folder;
        bool fifo;  // defaults.xml is a FIFO, which must not block the start
        // Text expected straight after the path of defaults.xml. For the FIFO the search is for
        // ".../fifo-data/defaults.xml is not a regular file"; for the empty folder the path alone
        // is enough.
        std::string more;
    } cases[] = {{"empty-data", false, ""}, {"fifo-data", true, " is not a regular file"}};
    for (const Case& c : cases) {
        const KSPath emptyData = root / c.folder;
        // Both folders have a version file, which leaves defaults.xml as the thing at fault.
        writeFile(emptyData / "version", "0.1.0\n");
        if (c.fifo)
            makeFifo(emptyData / "defaults.xml");
        ScopedEnv avRoot("AV_ROOT", emptyData.utf8Str());
        const RunResult result = run({"--disable-gui", "--max-frames=1"});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.output.find("Fatal Error: \"Missing file\""), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("Couldn't load an essential simulator data file."), std::string::npos);
        EXPECT_NE(result.output.find((emptyData / "defaults.xml").utf8Str() + c.more), std::string::npos)
            << result.output;
    }
}

TEST_F(VanesimProcessTest, BadInputIsNamedWithItsReasonOnStandardError)
{
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here. The file
    // type must be checked before the open, or the child would hang and the test with it.
    makeFifo(root / "fifo.rc");
    const std::string missing = (root / "missing.rc").utf8Str();
    // Each case needs at least one argument, since args[0] selects the options added below and
    // labels the failures. `said` is a fragment of the message, not the full text.
    struct Case {
        std::vector<std::string> args;
        std::string said;
    } cases[] = {
        {{"--prop:/../../x=1"}, "Option --prop:/../../x=1 rejected: '/../../x' is not a property path"},
        {{"--prop:bogus:/a=1"}, "Option --prop:bogus:/a=1 rejected: unknown type 'bogus'"},
        {{"--prop:/a[-1]=1"}, "Option --prop:/a[-1]=1 rejected: '/a[-1]' is not a property path"},
        {{"--prop:=1"}, "Option --prop:=1 rejected: the property path is missing"},
        {{"--prop:/sim/secure-flag=false"}, "'/sim/secure-flag' cannot be changed"},
        {{"--max-frames=99999999999999999999999"}, "--max-frames=99999999999999999999999 is out of range"},
        {{"--frame-times="}, "--frame-times needs the name of the file to write"},
        {{"--config=" + missing}, "the file '" + missing + "' does not exist"},
        {{"--config=" + (root / "fifo.rc").utf8Str()}, "'" + (root / "fifo.rc").utf8Str() + "' is not a regular file"},
        {{(root / "fifo.rc").utf8Str()}, "is not a regular file"},  // a bare property-file argument
        // Ports are read whole, never cut to 16 bits; a server may ask for any free one (0).
        {{"--telnet=-1"}, "Option --telnet=-1 refused: the port '-1' is not a number from 0 to 65535"},
        {{"--telnet=99999999"}, "the port '99999999' is not a number from 0 to 65535"},
        {{"--props=socket,bi,5,0.0.0.0,65536,tcp"}, "the port '65536' is not a number from 0 to 65535"},
        {{"--generic=socket,out,10,127.0.0.1,0,udp,playback"}, "the port '0' is not a number from 1 to 65535"},
        {{"--multiplay=out,10,127.0.0.1,5x"}, "the port '5x' is not a number from 1 to 65535"},
        {{"--httpd=127.0.0.1:70000"}, "Option --httpd=127.0.0.1:70000 refused: the port '70000'"},
        {{"--proxy=user:secret@proxy.example:-8080"}, "the port '-8080' is not a number from 1 to 65535"},
        {{"--flight-plan=" + missing}, "Option --flight-plan=" + missing + " refused: the file does not exist"},
        {{"--flight-plan=" + root.utf8Str()}, "refused: it is not a regular file"},
        {{"--aero=../../../../etc/passwd"}, "Option --aero=../../../../etc/passwd refused: the flight model must be"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--disable-gui"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // `rfind` with position 0 is a prefix test. The case that checks --max-frames itself must
        // not get a second, valid one; the others get a limit, so a wrongly accepted option ends
        // the run instead of leaving it going.
        if (c.args[0].rfind("--max-frames", 0) != 0)
            args.push_back("--max-frames=1");
        // Standard output is dropped, so a reason printed there does not count.
        const RunResult result = runForErrors(args);
        EXPECT_EQ(result.status, 1) << c.args[0];
        EXPECT_NE(result.output.find(c.said), std::string::npos) << c.args[0] << ":\n" << result.output;
        // The proxy case carries a password, and its refusal may name the port but must not repeat
        // the password. The check runs for all cases, as it costs nothing.
        EXPECT_EQ(result.output.find("secret"), std::string::npos) << result.output;
    }
}

TEST_F(VanesimProcessTest, AUserOptionFileThatIsNoRegularFileIsRefusedWithoutBlocking)
{
    // HOME points at this folder, so the file is picked up without being named on the command
    // line.
    makeFifo(userHome / ".vanesimrc");
    const RunResult result = runForErrors({"--disable-gui", "--max-frames=1"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("Option file not read: '" + (userHome / ".vanesimrc").utf8Str()
                                 + "' is not a regular file"),
              std::string::npos)
        << result.output;
}

TEST_F(VanesimProcessTest, VerboseHelpListsEveryOptionInItsFormAndNeverWaits)
{
    const RunResult brief = run({"--help"});
    EXPECT_EQ(brief.status, 0) << brief.output;
    EXPECT_NE(brief.output.find("--prop:[type:]name=value"), std::string::npos) << brief.output;
    // The help must show the colon form that the option parser takes, as in the line above, and
    // not an equals sign.
    EXPECT_EQ(brief.output.find("--prop="), std::string::npos) << brief.output;
    EXPECT_EQ(brief.output.find("Hit a key"), std::string::npos) << brief.output;

    const RunResult verbose = run({"--help", "--verbose"});
    EXPECT_EQ(verbose.status, 0) << verbose.output;
    // The table ends with a row whose name is null. Going through it makes an option added there
    // without a line in the verbose help fail this test.
    for (const OptionEntry* row = kOptionTable; row->name; ++row)
        EXPECT_NE(verbose.output.find(std::string("   --") + row->name), std::string::npos) << row->name;
    for (const char* described : {"--max-fps=hz", "--json-report", "--enable-sentry"})
        EXPECT_NE(verbose.output.find(described), std::string::npos) << described;
}

TEST_F(VanesimProcessTest, TheLogFileTakesTheLevelOfLogLevelButNeverLessThanInfo)
{
    // `debug` says whether debug entries are expected in the file. For "warn" and "alert" the info
    // entry must still be there while the debug entry is not.
    struct Case {
        std::string level;  // empty: no --log-level
        bool debug;
    } cases[] = {{"", false}, {"debug", true}, {"bulk", true}, {"warn", false}, {"alert", false}};
    for (const Case& c : cases) {
        std::vector<std::string> args{"--disable-gui", "--max-frames=1"};
        if (!c.level.empty())
            args.push_back("--log-level=" + c.level);
        const RunResult result = run(args);
        ASSERT_EQ(result.status, 0) << c.level << result.output;
        // Read anew after each run. The cases without debug entries follow ones with them, so the
        // test relies on a log that does not carry over the previous run's text.
        const std::string log = logFile();
        EXPECT_NE(log.find("Aerovane:  Version"), std::string::npos) << c.level << ": info entries are kept";
        // Both sides are booleans, so this one line demands the entry at debug and bulk and its
        // absence at the other levels.
        EXPECT_EQ(log.find("Reading global defaults") != std::string::npos, c.debug) << c.level;
    }
}

TEST_F(VanesimProcessTest, TheChosenAircraftStateIsApplied)
{
    const KSPath aircraft = root / "glider";
    // The file name is the value of --aircraft followed by "-set.xml", inside the folder given by
    // --aircraft-dir. The overlay belongs to the state named by --state.
    writeFile(aircraft / "glider-set.xml",
              "<PropertyList><sim><state><name>aloft</name><overlay><position>"
              "<altitude-ft type=\"double\">4000</altitude-ft></position></overlay></state></sim></PropertyList>");
    const RunResult result = run({"--disable-gui", "--max-frames=1", "--aircraft=glider",
                                  "--aircraft-dir=" + aircraft.utf8Str(), "--state=aloft"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(logFile().find("Applying aircraft state:aloft"), std::string::npos) << logFile();
}

// The petrel of the legacy flight model starts in the states its Tessim sibling has.
TEST_F(VanesimProcessTest, TheLegacyPetrelStartsParkedOrCruising)
{
    for (const char* state : {"parked", "cruise"}) {
        const RunResult result = run({"--disable-gui", "--max-frames=2", "--aircraft=petrel-avocet",
                                      std::string("--state=") + state, "--log-level=info"});
        EXPECT_EQ(result.status, 0) << state << result.output;
        const std::string log = logFile();
        EXPECT_NE(log.find(std::string("Applying aircraft state:") + state), std::string::npos) << state << log;
        // An unknown state does not have to change the exit status, so its message is looked for
        // separately.
        EXPECT_EQ(log.find("does not have a state"), std::string::npos) << state;
    }
}

TEST_F(VanesimProcessTest, ACorruptedDefaultsFileIsFatal)
{
    const KSPath badData = root / "bad-data";
    writeFile(badData / "version", VANESIM_VERSION);
    // The file exists and is regular, but its elements are never closed. That must give "Corrupted
    // file", not the "Missing file" of the test with no defaults.
    writeFile(badData / "defaults.xml", "<PropertyList><sim>");
    ScopedEnv avRoot("AV_ROOT", badData.utf8Str());
    const RunResult result = run({"--disable-gui", "--max-frames=1"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("Fatal Error: \"Corrupted file\""), std::string::npos) << result.output;
}

TEST_F(VanesimProcessTest, AHeadlessRunReachesTheFrameLoopAndSavesTheSettings)
{
    const RunResult result = run({"--disable-gui", "--max-frames=3", "--prop:/sim/frame-rate-throttle-hz=0"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE((home / "vanesim.log").exists());
    EXPECT_TRUE((home / kHomeMarkerFile).exists());
    // The settings are written as the run ends, so their presence shows a complete shutdown and
    // not just that the frames were reached.
    EXPECT_TRUE((home / globals->autosaveFileName()).exists()) << result.output;
}

// The frame loop's stopwatch: one line per simulated frame (wall and main-thread processor
// nanoseconds, whether the scenery was loaded); a file that cannot be written costs the run
// nothing but a message.
TEST_F(VanesimProcessTest, FrameTimesHoldOneLinePerSimulatedFrame)
{
    const KSPath times = root / "frames.txt";
    const RunResult result = run({"--disable-gui", "--max-frames=5", "--prop:/sim/frame-rate-throttle-hz=0",
                                  "--frame-times=" + times.utf8Str()});
    ASSERT_EQ(result.status, 0) << result.output;
    std::istringstream in(avtest::readFile(times));
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) {
        // The starting values of -1 fail the checks below, so a field that sscanf did not fill is
        // not taken for a good reading.
        long long wall = -1, cpu = -1;
        int loaded = -1;
        char extra = 0;
        // Exactly three conversions are wanted. "900 400 1" gives 3, "900 400" gives 2, and "900
        // 400 1 x" gives 4, because the last conversion skips blanks and takes any further
        // character.
        EXPECT_EQ(std::sscanf(line.c_str(), "%lld %lld %d %c", &wall, &cpu, &loaded, &extra), 3) << line;
        EXPECT_GT(wall, 0) << line;
        EXPECT_GE(cpu, 0) << line;
        EXPECT_TRUE(loaded == 0 || loaded == 1) << line;
        ++lines;
    }
    EXPECT_EQ(lines, 5);

    // The parent folder is missing, so the file cannot be created.
    const std::string unwritable = (root / "no-such-folder" / "frames.txt").utf8Str();
    const RunResult failed = run({"--disable-gui", "--max-frames=2", "--frame-times=" + unwritable});
    EXPECT_EQ(failed.status, 0) << failed.output;
    // The run still ends with status 0, so the message in the log is the sign that the file was
    // not written.
    EXPECT_NE(logFile().find("--frame-times: cannot write"), std::string::npos) << failed.output;
}

// The log file takes what the shutdown reports after the user settings are written, to the
// last subsystem's end, whichever way the run ends.
TEST_F(VanesimProcessTest, TheLogGoesOnPastTheAutosaveToTheEndOfTheShutdown)
{
    // The first run ends after its frames, the second at an aircraft that does not exist. args[1]
    // tells them apart below.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--disable-gui", "--max-frames=3", "--log-level=debug"},
          std::vector<std::string>{"--disable-gui", "--aircraft=no-such-aircraft", "--log-level=debug"}}) {
        // The status is not checked here, because one of the two runs is meant to fail. The log is
        // what both have in common.
        run(args);
        const std::string log = logFile();
        const size_t end = log.find("Aerovane: shut down, every subsystem has ended");
        // Shows just the tail of a long log: for 5000 characters it starts at 3000, and a log of
        // up to 2000 is shown whole.
        ASSERT_NE(end, std::string::npos) << args[1] << "\n" << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
        // The first newline after the closing message must be the last character of the file, so
        // no entry may follow it.
        EXPECT_EQ(log.find('\n', end), log.size() - 1) << args[1] << ": the closing line is the last";
        if (args[1] == "--max-frames=3") {
            const size_t saved = log.find("Finished Saving user settings");
            // Asserted before the comparison, since npos is the largest size_t and says nothing
            // about order.
            ASSERT_NE(saved, std::string::npos);
            EXPECT_LT(saved, end);
        }
    }
}

TEST_F(VanesimProcessTest, WithoutADataRootSettingTheBuildTreesDataFolderIsFound)
{
    // As `make run` starts it: no AV_ROOT and no --av-root, from a folder that has no data
    // of its own beside it.
    ScopedEnv noRoot("AV_ROOT", std::nullopt);
    // A run without usable defaults ends with status 1, so status 0 here means that the data
    // folder was found.
    const RunResult result = run({"--disable-gui", "--max-frames=1", "--prop:/sim/frame-rate-throttle-hz=0"});
    EXPECT_EQ(result.status, 0) << result.output;
}

TEST_F(VanesimProcessTest, AnUnknownAircraftEndsWithStatusOne)
{
    const RunResult result = run({"--disable-gui", "--max-frames=1", "--aircraft=no-such-plane"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("Aircraft not found"), std::string::npos) << result.output;
}

TEST_F(VanesimProcessTest, ASecondInstanceRunsReadOnlyAndTheNextOneAfterBothEndedIsWritable)
{
    // An earlier run left the navigation cache in the user folder: a read-only instance
    // opens it but could not make it. Its log and settings go, so that the read-only
    // instance below is seen to write neither.
    const RunResult earlier = run({"--disable-gui", "--max-frames=1", "--prop:/sim/frame-rate-throttle-hz=0"});
    // The later steps need the navigation cache that this run leaves behind, so going on after a
    // failure would only give misleading errors.
    ASSERT_EQ(earlier.status, 0) << earlier.output;
    (home / "vanesim.log").remove();
    (home / globals->autosaveFileName()).remove();

    // This test process is the first instance.
    ASSERT_EQ(avInitHome(), AVHomeWritable);
    // The flag is set in this process's own property tree. It confirms that the test holds the
    // writable instance before a second one is started.
    EXPECT_FALSE(avGetBool("/sim/avhome-readonly"));

    // Kept in one place because it is searched for twice: it must appear while the lock is held
    // and be absent once it is released.
    const std::string readOnlyLine = "aerovane instance already running, switching to AV_HOME read-only.";
    const RunResult second = run({"--disable-gui", "--max-frames=1", "--prop:/sim/frame-rate-throttle-hz=0"});
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_NE(second.output.find(readOnlyLine), std::string::npos) << second.output;
    EXPECT_FALSE((home / "vanesim.log").exists()) << "a read-only instance opened a log file";
    EXPECT_FALSE((home / globals->autosaveFileName()).exists()) << "a read-only instance wrote the settings";

    avCloseInstanceLock();
    // With both earlier instances gone, this run must be writable again. The log removed above has
    // to reappear, which rules out a stale lock.
    const RunResult third = run({"--disable-gui", "--max-frames=1", "--prop:/sim/frame-rate-throttle-hz=0"});
    EXPECT_EQ(third.status, 0) << third.output;
    EXPECT_EQ(third.output.find(readOnlyLine), std::string::npos) << third.output;
    EXPECT_TRUE((home / "vanesim.log").exists());
}

// A termination signal while the first start rebuilds the navigation cache: the rebuild
// ends before the global state and the log go, and the process ends cleanly (a sanitizer
// build ends with its report and a failure status when the rebuild's thread outlives them).
TEST_F(VanesimProcessTest, EndingTheProcessDuringTheCacheRebuildStopsTheRebuildFirst)
{
    // `exec` gives the simulator the shell's process id, so terminate() below signals the
    // simulator itself. Both streams are merged, so progress lines and messages arrive through one
    // pipe.
    const std::string command = "exec '" + std::string(VANESIM_EXECUTABLE)
                                + "' --disable-gui --log-level=info --prop:/sim/frame-rate-throttle-hz=0 2>&1";
    auto child = keelson::platform::ChildProcess::start({"/bin/sh", "-c", command}, true);
    ASSERT_TRUE(child);
    std::string line, output;
    bool rebuilding = false;
    // Stops at the first line that shows the rebuild under way, so that the signal lands in the
    // middle of it. `home` is new and has no cache yet, which is why a rebuild happens. The loop
    // also ends if the output does, and the assertion below then reports what was read.
    while (!rebuilding && child->readLine(line)) {
        output += line + "\n";
        rebuilding = line.find("Loading apt.dat file:") != std::string::npos;
    }
    ASSERT_TRUE(rebuilding) << output;
    child->terminate();
    // Reading on to the end of the output collects the shutdown messages, and keeps the child from
    // blocking on a full pipe before wait() is called.
    while (child->readLine(line))
        output += line + "\n";
    EXPECT_EQ(child->wait(), 0) << output;
    EXPECT_NE(output.find("termination signal"), std::string::npos) << output;
    EXPECT_NE(output.find("Aerovane: shut down, every subsystem has ended"), std::string::npos) << output;
    // This is the wording of the undefined-behaviour sanitizer, which can report and carry on with
    // status 0, so the exit status alone would not show it.
    EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
}

} // namespace
