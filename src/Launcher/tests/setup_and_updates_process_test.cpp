// The data folder's set-up and the update check as users meet them in the program, under an X
// server of the test's own, driven with xdotool: a start with a data folder that is none asks
// for one, refuses a folder of another release and takes the project's data, which the next
// start takes without asking; Shift held at the start asks even so, and Cancel ends the
// program; the launcher asks a release-information peer on 127.0.0.1
// (updates_peer.py) and announces the point release it names. The launcher settings are read
// and written with PyQt5 (Qt's own code).

#include "src/Launcher/tests/dialog_typing.hpp"
#include "src/Launcher/tests/launcher_process_fixture.hpp"

#include "keelson/misc/strutils.hpp"

namespace {

using namespace avtest::launcher_process;

const std::string kRootKey = "av-root-" + keelson::strutils::replace(VANESIM_VERSION, ".", "-");

// Reads or writes launcher settings: "get FILE KEY" prints a value (dates as YYYY-MM-DD),
// "set FILE KEY VALUE" stores a text, "date FILE KEY YYYY-MM-DD" a date.
const char* kSettingsTool = R"(
import sys
from PyQt5.QtCore import QDate, QSettings, qInstallMessageHandler
qInstallMessageHandler(lambda *args: None)  # the launcher's own value types do not read here
s = QSettings(sys.argv[2], QSettings.IniFormat)
if sys.argv[1] == "get":
    v = s.value(sys.argv[3])
    print(v.toString("yyyy-MM-dd") if isinstance(v, QDate) else ("" if v is None else v))
elif sys.argv[1] == "set":
    s.setValue(sys.argv[3], sys.argv[4])
else:
    s.setValue(sys.argv[3], QDate.fromString(sys.argv[4], "yyyy-MM-dd"))
s.sync()
)";

int xdotool(const std::vector<std::string>& args, std::string* output = nullptr)
{
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, output);
}

class SetupAndUpdatesProcessTest : public LauncherProcessTest
{
protected:
    static bool shown(const std::string& title) { return avtest::windowShown(title); }
    /// Presses Return in the set-up dialog (its default button, "Choose folder...") until the
    /// folder chooser shows, then types `folder` there and Return until the chooser is gone.
    static bool chooseFolder(const std::string& dialog, const std::string& folder)
    {
        const std::string chooserTitle = "Choose Aerovane data folder";
        for (int attempt = 0; attempt < 200 && !shown(chooserTitle); ++attempt)
            xdotool({"windowfocus", "--sync", dialog, "key", "Return"});
        const std::string chooser = waitForWindow(chooserTitle);
        if (chooser.empty())
            return false;
        return avtest::enterInField(chooser, chooserTitle, folder);
    }
    std::string settingsFile() const { return (home / "Aerovane" / "Aerovane.ini").utf8Str(); }
    std::string settingText(const std::string& key) const
    {
        std::string output;
        run({"/usr/bin/python3", "-c", kSettingsTool, "get", settingsFile(), key}, &output);
        return trimmed(output);
    }
    void storeSetting(const char* kind, const std::string& key, const std::string& value) const
    {
        run({"/usr/bin/python3", "-c", kSettingsTool, kind, settingsFile(), key, value});
    }
    static std::string utcDay(const std::string& offset)
    {
        std::string day;
        run({"date", "-u", "-d", offset, "+%F"}, &day);
        return trimmed(day);
    }
};

TEST_F(SetupAndUpdatesProcessTest, AStartWithoutDataAsksForAFolderAndRemembersTheChoice)
{
    // A data folder of another release: the five files, and version 7.7.0.
    const KSPath other = tmp.path() / "other-release";
    avtest::writeFile(other / "version", "7.7.0\n");
    for (const char* file : {"defaults.xml", "Materials/base/materials-base.xml", "gui/menubar.xml", "Timezone/zone.tab"})
        avtest::writeFile(other / file, "x");
    const std::string data = KSPath(VANESIM_SOURCE_DATA_DIR).realpath().utf8Str();
    keelson::platform::unsetEnv("AV_ROOT");

    ChildProcess* program = start({"--av-root=/nonexistent"});
    const std::string dialog = waitForWindow("Setup required data files");
    ASSERT_FALSE(dialog.empty());
    EXPECT_TRUE(waitForLog("data folder set-up: The requested location '/nonexistent' does not appear to be a valid "
                           "set of data files for Aerovane"));
    ASSERT_TRUE(chooseFolder(dialog, other.utf8Str()));
    EXPECT_TRUE(waitForLog("data folder set-up: The choosen location (" + other.utf8Str()
                           + ") contains files for version 7.7.0, but this is Aerovane " VANESIM_VERSION));
    ASSERT_TRUE(chooseFolder(dialog, data));
    EXPECT_EQ(program->wait(), 0) << log();
    EXPECT_EQ(settingText(kRootKey), data);

    // The next start without a data folder takes the remembered one, without asking.
    ChildProcess* again = start({});
    EXPECT_EQ(again->wait(), 0);
    const std::string text = log();
    EXPECT_NE(text.find("Qt launcher set av_root = Path \"" + data + "\""), std::string::npos) << text;
    EXPECT_EQ(text.find("data folder set-up:"), std::string::npos);
}

TEST_F(SetupAndUpdatesProcessTest, ShiftHeldAtTheStartAsksAndCancelEndsTheProgram)
{
    keelson::platform::unsetEnv("AV_ROOT");
    xdotool({"keydown", "shift"});
    ChildProcess* program = start({});
    const std::string dialog = waitForWindow("Setup required data files");
    xdotool({"keyup", "shift"});
    ASSERT_FALSE(dialog.empty());
    EXPECT_TRUE(waitForLog("data folder set-up: Please select or download a copy of the Aerovane data files."));
    for (int attempt = 0; attempt < 200 && shown("Setup required data files"); ++attempt)
        xdotool({"windowfocus", "--sync", dialog, "key", "Escape"});
    EXPECT_EQ(program->wait(), 0);
    const std::string text = log();
    EXPECT_NE(text.find("Alt/shift pressed during launch"), std::string::npos);
    EXPECT_EQ(text.find("frame limit of 3 frames reached"), std::string::npos) << "the program flew";
}

TEST_F(SetupAndUpdatesProcessTest, TheLauncherAnnouncesAPointReleaseAndClosingItIgnoresIt)
{
    const std::vector<std::string> parts = keelson::strutils::split(VANESIM_VERSION, ".");
    const std::string line = parts[0] + "." + parts[1];
    const std::string point = line + ".9999";
    const KSPath www = tmp.path() / "www";
    avtest::writeFile(www / "builds" / line / "updates.xml",
                      "<?xml version=\"1.0\"?>\n<PropertyList>\n  <current-major-release>" + line
                          + "</current-major-release>\n  <current-point-release>" + point
                          + "</current-point-release>\n  <download-uri>https://example.org/download</download-uri>\n"
                            "</PropertyList>\n");
    const KSPath peerLog = tmp.path() / "peer.log";
    avtest::writeFile(peerLog, "");
    std::unique_ptr<ChildProcess> peer =
        ChildProcess::start({"python3", KS_TEST_DIR "/updates_peer.py", www.utf8Str(), peerLog.utf8Str()}, true);
    std::string port;
    ASSERT_TRUE(peer && peer->readLine(port));
    storeSetting("set", "release-info-url", "http://127.0.0.1:" + port + "/builds/");
    storeSetting("date", "next-update-check", utcDay("today"));

    ChildProcess* program = start({"--launcher"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher notification: aerovane-update-point"));
    EXPECT_EQ(avtest::readFile(peerLog),
              "GET /builds/" + line + "/updates.xml HTTP/1.1\nAerovane-Version: " VANESIM_VERSION "\n");

    // The box's close icon, at the top right of the first box of the notification area.
    for (int attempt = 0; attempt < 50 && log().find("update check: release " + point + " ignored") == std::string::npos;
         ++attempt)
        click(window, 530, 70);
    EXPECT_TRUE(waitForLog("update check: release " + point + " ignored"));
    openMenuItem(window, kQuitY);
    EXPECT_EQ(program->wait(), 0);
    EXPECT_EQ(settingText("next-update-check"), utcDay("+7 days"));
    EXPECT_EQ(settingText("ignored-point-release"), point);
    EXPECT_EQ(qmlComplaints(log()), "");
}

} // namespace
