// The Environment and Settings pages through the program: choices saved in the launcher's
// settings (as the pages save them), a multiplayer server list served on 127.0.0.1, and Fly
// handing their options, the additional arguments among them, to the simulator.

#include "src/Launcher/tests/launcher_process_fixture.hpp"

namespace {

using namespace avtest::launcher_process;

// The settings file is written first, then the server list is made available, the launcher started
// and Fly clicked. The result is read from the log line that lists the flight's options, and from
// the settings after the program has ended.
TEST_F(LauncherProcessTest, EnvironmentAndSettingsChoicesReachTheSimulatorAsOptions)
{
    const KSPath www = tmp.path() / "www";
    // Of the two servers only "local" is online, which is why the log below is expected to report
    // one listed server.
    avtest::writeFile(www / "mpstatus" / "mpservers.xml", R"(<PropertyList>
  <server><name>local</name><location>This machine</location><hostname>127.0.0.1</hostname>
    <port type="int">5999</port><online type="bool">true</online></server>
  <server><name>away</name><location>Elsewhere</location><hostname>192.0.2.1</hostname>
    <online type="bool">false</online></server>
</PropertyList>)");
    avtest::writeFile(tmp.path() / "peer.log", "");
    auto peer = ChildProcess::start(
        {"python3", KS_TEST_DIR "/updates_peer.py", www.utf8Str(), (tmp.path() / "peer.log").utf8Str()}, true);
    // The peer prints the port it listens on as a line of its output. Reading it also makes the
    // test wait until the peer is up.
    std::string port;
    ASSERT_TRUE(peer && peer->readLine(port));

    // What the pages saved at the end of an earlier run.
    const std::string ini = (home / "Aerovane" / "Aerovane.ini").utf8Str();
    // QSettings writes the file itself, so the quotes and the line break in extra-args get Qt's
    // own escaping. The doubled backslash reaches Python as \n, which puts --timeofday=dusk on a
    // line of its own, after the comment that ends the first line.
    const std::string script = "import sys\nfrom PyQt5.QtCore import QSettings\n"
                               "s = QSettings(sys.argv[1], QSettings.IniFormat)\n"
                               "s.setValue('time-of-day', 3)\ns.setValue('weather-scenario', 2)\n"
                               "s.setValue('enabled', True)\ns.setValue('callsign', 'AB-12')\n"
                               "s.setValue('mpSettings/mp-server', '127.0.0.1')\n"
                               "s.setValue('mp-server-list-url', sys.argv[2])\n"
                               "s.setValue('extra-args', '--prop:/sim/name=\"a b\"  # the name\\n--timeofday=dusk')\n"
                               "s.sync()\n";
    ASSERT_EQ(run({"/usr/bin/python3", "-c", script, ini, "http://127.0.0.1:" + port + "/mpstatus/mpservers.xml"}), 0);

    ChildProcess* program = start({"--launcher"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    // Fly must wait for the list: the saved server can be selected again only once its row exists,
    // and without it the txhost and txport options would be absent.
    ASSERT_TRUE(waitForLog("launcher: 1 MP servers listed"));
    click(window, 50, kFlyY);
    EXPECT_EQ(program->wait(), 0);

    const std::string text = log();
    const size_t at = text.find("launcher: options for the flight:");
    ASSERT_NE(at, std::string::npos) << text;
    // Cuts out the one log line, from the marker up to its line break, so that text logged
    // elsewhere cannot satisfy the checks. If the line is the last and unfinished, the length is
    // oversized and substr() stops at the end.
    const std::string options = text.substr(at, text.find('\n', at) - at);
    for (const char* expected :
         {" --disable-sentry", " --disable-tilepull", " --compositor=Compositor/als", " --timeofday=dusk",
          " --metar=XXXX 012345Z 27025G38KT 9999 SCT035 BKN060 14/06 Q1004", " --prop=/environment/weather-scenario=Strong wind",
          " --prop=/sim/multiplay/txhost=127.0.0.1", " --prop=/sim/multiplay/txport=5999", " --callsign=AB-12",
          " --prop=/sim/name=a b"})
        EXPECT_NE(options.find(expected), std::string::npos) << expected << " in " << options;
    // The saved time-of-day of 3 would give noon; the dusk from extra-args has to replace it, not
    // stand beside it.
    EXPECT_EQ(options.find("--timeofday=noon"), std::string::npos) << "the additional arguments override";
    EXPECT_EQ(options.find("--geometry"), std::string::npos);
    EXPECT_EQ(qmlComplaints(text), "");
    EXPECT_NE(avtest::readFile(tmp.path() / "peer.log").find("GET /mpstatus/mpservers.xml"), std::string::npos);
    // Fly saved the choices again; the server list restored its row.
    EXPECT_EQ(setting("time-of-day"), "3");
    EXPECT_EQ(setting("mpSettings/mp-server"), "127.0.0.1");
    // This key was not among those written above, so its value comes from the launcher's own save.
    EXPECT_EQ(setting("enable-sentry"), "false");
}

} // namespace

namespace {

using namespace avtest::launcher_process;

// Types a date and time through the real window and follows it into the options line, including
// the correction of a day that does not exist.
TEST_F(LauncherProcessTest, ACustomDateTypedBySegmentReachesTheFlight)
{
    // Appends to the settings already there, so the new line falls in whichever section ends the
    // file.
    std::ofstream((home / "Aerovane" / "Aerovane.ini").utf8Str(), std::ios::app) << "time-of-day=8\n";
    ChildProcess* program = start({"--launcher"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    // The height comes to 312, the middle of the fourth 75-pixel row counted from 50. The log line
    // awaited next confirms that the click opened the right page.
    click(window, 50, 50 + 75 * 3 + 37);
    ASSERT_TRUE(waitForLog("launcher page: Environment"));
    // The year segment of "Custom time & date" (measured on a screenshot); "/" and ":" move on,
    // the 30th of February becomes the 29th, and Tab commits the minutes.
    click(window, 320, 207);
    run({"xdotool", "key", "ctrl+a"});
    // 2024 is a leap year, so day 30 of month 2 is brought down to 29, not 28.
    run({"xdotool", "type", "--delay", "5", "2024/2/30"});
    run({"xdotool", "key", "Tab"});
    run({"xdotool", "type", "--delay", "5", "7:45"});
    run({"xdotool", "key", "Tab"});
    // Taken before Fly, while the window still exists.
    EXPECT_EQ(run({"import", "-window", window, (tmp.path() / "custom-date.png").utf8Str()}), 0);
    click(window, 50, kFlyY);
    EXPECT_EQ(program->wait(), 0);
    const std::string text = log();
    const size_t at = text.find("launcher: options for the flight:");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string options = text.substr(at, text.find('\n', at) - at);
    // The fields come out padded to two digits, 7:45 as 07:45, and the seconds, which were not
    // typed, are 00.
    EXPECT_NE(options.find(" --start-date-sys=2024:02:29:07:45:00"), std::string::npos) << options;
    EXPECT_EQ(qmlComplaints(text), "");
}

} // namespace
