// The flight-plan page through the built program: a plan made on the page with the keyboard
// reaches the simulator's route manager when the user flies with it.

#include "src/Launcher/tests/launcher_process_fixture.hpp"

#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace avtest::launcher_process;

class FlightPlanProcessTest : public LauncherProcessTest
{
protected:
    /// Starts the launcher; the flight after it runs until its script ends it.
    ChildProcess* startLauncher(std::vector<std::string> args)
    {
        std::vector<std::string> argv{VANESIM_EXECUTABLE, "--launcher", "--disable-gui"};
        argv.insert(argv.end(), args.begin(), args.end());
        programs.push_back(ChildProcess::start(argv));
        return programs.back().get();
    }
    static constexpr int kFlightPlanningY = 103;
};

// On the Flight-plan page the user types CYVR as departure, Tab, CYYJ as destination, Tab, the
// route "DCT YVR", Tab, and switches the plan on with the space bar; Fly hands the written
// plan over, and in the flight the route manager holds CYVR to CYYJ by YVR.
TEST_F(FlightPlanProcessTest, APlanMadeOnThePageReachesTheRouteManager)
{
    const KSPath scripts = tmp.path() / "scripts";
    keelson::Dir(scripts).create(0755);
    std::ofstream(scripts.utf8Str() + "/route.emb")
        << "var tick = func {\n"
           "    if (getprop(\"/sim/position-finalized\")) {\n"
           "        print(sprintf(\"route manager: %s to %s, %d legs, first %s, active %d\",\n"
           "                      getprop(\"/autopilot/route-manager/departure/airport\"),\n"
           "                      getprop(\"/autopilot/route-manager/destination/airport\"),\n"
           "                      getprop(\"/autopilot/route-manager/route/num\"),\n"
           "                      getprop(\"/autopilot/route-manager/route/wp[0]/id\"),\n"
           "                      getprop(\"/autopilot/route-manager/active\")));\n"
           "        _avcommand(\"exit\");\n"
           "        return;\n"
           "    }\n"
           "    settimer(tick, 0);\n"
           "};\n"
           "settimer(tick, 0);\n";
    startLauncher({"--allow-ember-read=" + scripts.utf8Str(), "--prop:/ember/route/file=" + scripts.utf8Str() + "/route.emb",
                   "--max-frames=3000"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    ASSERT_TRUE(waitForLog("launcher: navigation cache rebuilt"));

    openMenuItem(window, kFlightPlanningY);
    ASSERT_TRUE(waitForLog("flight-plan page: shown"));
    // The departure field has the focus; an exact ident is picked without Return.
    typeText(window, "CYVR", 30);
    ASSERT_TRUE(waitForLog("flight-plan page: departure CYVR"));
    keys(window, {"Tab"});
    typeText(window, "CYYJ", 30);
    ASSERT_TRUE(waitForLog("flight-plan page: destination CYYJ"));
    keys(window, {"Tab"});
    typeText(window, "DCT YVR", 30);
    keys(window, {"Tab"});
    ASSERT_TRUE(waitForLog("flight-plan page: route taken: 1 legs"));
    keys(window, {"space"});
    ASSERT_TRUE(waitForLog("flight-plan page: enabled true"));

    click(window, 50, kFlyY);
    EXPECT_EQ(programs.back()->wait(), 0);

    const std::string text = log();
    const std::string written = (home / "launcher.avfp").utf8Str();
    const size_t options = text.find("options for the flight");
    ASSERT_NE(options, std::string::npos) << text;
    EXPECT_NE(text.find("--flight-plan=" + written, options), std::string::npos) << text.substr(options, 600);
    std::string lint;
    EXPECT_EQ(run({"xmllint", "--noout", written}, &lint), 0) << lint;
    EXPECT_NE(text.find("route manager: CYVR to CYYJ, 1 legs, first YVR, active 1"), std::string::npos)
        << text.substr(text.find("route manager"), 200);
    EXPECT_EQ(qmlComplaints(text), "");
}

} // namespace
