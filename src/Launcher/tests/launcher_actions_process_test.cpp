// The launcher menu's actions in the built program: saving and opening a configuration
// through Qt's file dialog, restoring the defaults and choosing the data folder anew, each
// restart bringing up a new launcher.

#include "src/Launcher/tests/dialog_typing.hpp"
#include "src/Launcher/tests/launcher_process_fixture.hpp"

namespace {

using namespace avtest::launcher_process;

class LauncherActionsProcessTest : public LauncherProcessTest
{
protected:
    /// Types into the focused field of the window titled `title` and presses Return.
    static bool answerFileDialog(const std::string& title, const std::string& path)
    {
        const std::string dialog = waitForWindow(title);
        if (dialog.empty())
            return false;
        return avtest::enterInField(dialog, title, path);
    }
    /// Moves to the box's other button (the accepting one; Cancel is the default) and presses it.
    static bool acceptBox(const std::string& title)
    {
        const std::string box = waitForWindow(title);
        if (box.empty())
            return false;
        run({"xdotool", "windowfocus", "--sync", box, "key", "Tab", "key", "space"});
        return true;
    }
    /// This release's settings key of the chosen data folder.
    static std::string dataKey()
    {
        std::string version = VANESIM_VERSION;
        for (char& c : version)
            c = c == '.' ? '-' : c;
        return "av-root-" + version;
    }
    std::string settingKeys() const
    {
        std::string output;
        run({"/usr/bin/python3", kReference, "keys", (home / "Aerovane" / "Aerovane.ini").utf8Str()}, &output);
        return output;
    }
    void writeSettings(const std::string& text) const
    {
        keelson::Dir(home / "Aerovane").create(0755);
        std::ofstream((home / "Aerovane" / "Aerovane.ini").utf8Str()) << text;
    }
    /// The window of the launcher a restart started (not a child of the test's; its log is
    /// a new one), waited for until its first frame is drawn.
    std::string restartedLauncher() const { return waitForLauncher(); }
    void quit(const std::string& window)
    {
        openMenuItem(window, kQuitY);
        EXPECT_TRUE(waitForLog("launcher: closed with 0"));
    }
};

TEST_F(LauncherActionsProcessTest, AConfigurationIsSavedAndOpenedThroughTheFileDialog)
{
    ChildProcess* program = start({"--launcher"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    const std::string saved = (tmp.path() / "flight").utf8Str();
    openMenuItem(window, kSaveConfigY);
    ASSERT_TRUE(answerFileDialog("Save the current configuration", saved));
    ASSERT_TRUE(waitForLog("launcher: configuration saved to " + saved + ".avlaunch"));
    std::string entries;
    run({"/usr/bin/python3", kReference, "read", saved + ".avlaunch"}, &entries);
    EXPECT_NE(entries.find("selected-aircraft\tQUrl\tfile://"), std::string::npos) << entries;

    openMenuItem(window, kOpenConfigY);
    ASSERT_TRUE(answerFileDialog("Choose a saved configuration", saved + ".avlaunch"));
    ASSERT_TRUE(waitForLog("launcher: configuration read from " + saved + ".avlaunch"));
    openMenuItem(window, kQuitY);
    EXPECT_EQ(program->wait(), 0);
    EXPECT_EQ(qmlComplaints(log()), "");
}

TEST_F(LauncherActionsProcessTest, RestoringDefaultsAsksThenRestartsWithTheLauncherKeysCleared)
{
    writeSettings("[General]\naircraftGridMode=true\nlaunch-count=7\nlaunch-count-" + firstRunKeyVersion() + "=3\n" + dataKey() + "=" + VANESIM_SOURCE_DATA_DIR + "\n");
    ChildProcess* program = start({"--launcher"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));

    // Cancel, the default button, changes nothing.
    openMenuItem(window, kRestoreDefaultsY);
    const std::string box = waitForWindow("Restore defaults");
    ASSERT_FALSE(box.empty());
    run({"xdotool", "windowfocus", "--sync", box, "key", "Return"});
    EXPECT_EQ(setting("aircraftGridMode"), "true");

    openMenuItem(window, kRestoreDefaultsY);
    ASSERT_TRUE(acceptBox("Restore defaults"));
    EXPECT_EQ(program->wait(), 0);
    const std::string restarted = restartedLauncher();
    ASSERT_FALSE(restarted.empty());
    // The new launcher counts its first launch; the chosen data folder stayed.
    const std::string keys = settingKeys();
    EXPECT_EQ(keys.find("aircraftGridMode"), std::string::npos) << keys;
    EXPECT_NE(keys.find("restore-defaults-on-run"), std::string::npos) << keys;
    EXPECT_EQ(setting("launch-count"), "1");
    EXPECT_EQ(setting(dataKey()), VANESIM_SOURCE_DATA_DIR);
    // The release's launches were forgotten too: its first-run page shows again.
    dismissFirstRun(restarted);
    quit(restarted);
}

TEST_F(LauncherActionsProcessTest, ChangingTheDataFolderRestartsAndAsksAtTheNextStart)
{
    ChildProcess* program = start({"--launcher"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    openMenuItem(window, kChangeDataPathY);
    ASSERT_TRUE(acceptBox("Data files"));
    EXPECT_EQ(program->wait(), 0);
    EXPECT_EQ(setting(dataKey()), "!ask");
    const std::string restarted = restartedLauncher();
    ASSERT_FALSE(restarted.empty());
    quit(restarted);
}

TEST_F(LauncherActionsProcessTest, AMetarTextThatDoesNotParseIsSaidSoAndNotPassed)
{
    // The report field shows with the custom-report weather scenario (row 0).
    writeSettings("[General]\nlaunch-count-" + firstRunKeyVersion() + "=1\nweather-scenario=0\n");
    ChildProcess* program = start({"--launcher"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    click(window, 50, 50 + 75 * 3 + 37);
    ASSERT_TRUE(waitForLog("launcher page: Environment"));
    click(window, 370, 635);
    typeText(window, "hello world", 5);
    ASSERT_TRUE(waitForLog("launcher METAR: The entered METAR string doesn't seem to be valid."));
    click(window, 50, kFlyY);
    EXPECT_EQ(program->wait(), 0);
    const std::string text = log();
    ASSERT_NE(text.find("launcher: options for the flight:"), std::string::npos);
    EXPECT_EQ(text.find("--metar"), std::string::npos);
    EXPECT_EQ(qmlComplaints(text), "");

    // The next start has the text back; a report that parses is passed on.
    program = start({"--launcher"});
    const std::string again = waitForWindow(kTitle);
    ASSERT_FALSE(again.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    click(again, 50, 50 + 75 * 3 + 37);
    click(again, 370, 635);
    keys(again, {"ctrl+a"});
    typeText(again, "KSFO 121756Z 28012KT 10SM FEW008 SCT250 18/12 A3002", 5);
    ASSERT_TRUE(waitForLog("launcher METAR: Enter a custom METAR string"));
    click(again, 50, kFlyY);
    EXPECT_EQ(program->wait(), 0);
    EXPECT_NE(log().find("--metar=KSFO 121756Z 28012KT 10SM FEW008 SCT250 18/12 A3002"), std::string::npos);
}

} // namespace
