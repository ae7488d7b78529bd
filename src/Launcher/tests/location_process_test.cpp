// The start location through the built program: a location the launcher restores from its
// recent locations goes to the simulator as its options on Fly, and the simulator starts
// there. The launcher runs under an X server of the test's own and is driven with xdotool.

#include "src/Launcher/location/qml_types.hpp"
#include "src/Launcher/location/units.hpp"

#include "src/Main/tests/test_support.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"
#include "keelson/platform/process.hpp"
#include "keelson/platform/virtual_display.hpp"

#include <QSettings>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using keelson::platform::ChildProcess;
using keelson::platform::runProgram;

const std::string kTitle = std::string("Aerovane ") + VANESIM_VERSION;

class LocationProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tmp = keelson::Dir::tempDir("av-location-process");
        ASSERT_FALSE(tmp.isNull());
        tmp.setRemoveOnDestroy();
        home = tmp.path() / "home";
        keelson::Dir(home).create(0755);
        for (const char* name : {"AV_HOME", "AV_ROOT", "AV_LAUNCHER", "DBUS_SESSION_BUS_ADDRESS"})
            saved[name] = keelson::platform::getEnv(name);
        keelson::platform::setEnv("AV_HOME", home.utf8Str());
        keelson::platform::setEnv("AV_ROOT", VANESIM_SOURCE_DATA_DIR);
        keelson::platform::unsetEnv("AV_LAUNCHER");
        keelson::platform::setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp.path() / "no-session-bus").utf8Str());
        display = keelson::platform::VirtualDisplay::start();
        ASSERT_TRUE(display) << "Xvfb could not be started";
    }
    void TearDown() override
    {
        programs.clear();
        display.reset();
        for (const auto& [name, value] : saved) {
            if (value)
                keelson::platform::setEnv(name, *value);
            else
                keelson::platform::unsetEnv(name);
        }
    }
    ChildProcess* start(std::vector<std::string> args)
    {
        std::vector<std::string> argv{VANESIM_EXECUTABLE, "--launcher", "--disable-gui"};
        argv.insert(argv.end(), args.begin(), args.end());
        programs.push_back(ChildProcess::start(argv));
        return programs.back().get();
    }
    static std::string waitForWindow()
    {
        std::string ids;
        if (runProgram({"timeout", "600", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + kTitle + "$"}, &ids) != 0)
            return {};
        return ids.substr(0, ids.find('\n'));
    }
    static void click(const std::string& window, int x, int y)
    {
        runProgram({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
    }
    std::string log() const { return avtest::readFile(home / "vanesim.log"); }
    /// The row id of a navigation object in the program's cache.
    std::string rowId(const std::string& ident, int type) const
    {
        std::string out;
        runProgram({"/usr/bin/python3", "-c",
                    "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                    "print(c.execute('SELECT rowid FROM positioned WHERE ident=? AND type=?',(sys.argv[2],int(sys.argv[3]))).fetchone()[0])",
                    (home / "navdata_0_1.cache").utf8Str(), ident, std::to_string(type)},
                   &out);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    QString settingsFile() const { return QString::fromStdString((home / "Aerovane" / "Aerovane.ini").utf8Str()); }

    static constexpr int kQuitY = 165;
    static constexpr int kFlyY = 762;

    keelson::Dir tmp;
    KSPath home;
    std::unique_ptr<keelson::platform::VirtualDisplay> display;
    std::map<std::string, std::optional<std::string>> saved;
    std::vector<std::unique_ptr<ChildProcess>> programs;
};

// The last launch's location (YVR VOR, 2.5 nm on bearing 100, FL85, NAV1 tuned) is offered
// at the next start; Fly hands it over as the simulator's options, and the simulator starts
// at the point 2.5 nm from the VOR on bearing 100, at 8500 ft.
TEST_F(LocationProcessTest, TheRecentLocationFliesAsTheSimulatorsOptions)
{
    // The first start builds the navigation cache.
    start({});
    std::string window = waitForWindow();
    ASSERT_FALSE(window.empty());
    click(window, 50, 25);
    click(window, 40, kQuitY);
    ASSERT_EQ(programs.back()->wait(), 0);
    const std::string vor = rowId("YVR", 11);
    ASSERT_FALSE(vor.empty());

    aerovane::launcher::registerLocationQmlTypes("Aerovane", 1, 0);
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        const QVariantMap location{
            {"location-id", qlonglong(std::stoll(vor))},
            {"offset-enabled", true},
            {"offset-bearing", QVariant::fromValue(QuantityValue(Units::DegreesTrue, 100))},
            {"offset-distance", QVariant::fromValue(QuantityValue(Units::NauticalMiles, 2.5))},
            {"altitude", QVariant::fromValue(QuantityValue(Units::FlightLevel, 85))},
            {"tune-nav1-radio", true},
            {"text", "a place"}};
        settings.setValue("recent-locations-2020", QVariantList{location});
    }

    const KSPath scripts = tmp.path() / "scripts";
    keelson::Dir(scripts).create(0755);
    std::ofstream(scripts.utf8Str() + "/where.emb")
        << "var tick = func {\n"
           "    if (getprop(\"/sim/position-finalized\")) {\n"
           "        print(sprintf(\"start at: %.8f %.8f %.1f\", getprop(\"/position/latitude-deg\"),\n"
           "                      getprop(\"/position/longitude-deg\"), getprop(\"/sim/presets/altitude-ft\")));\n"
           "        _avcommand(\"exit\");\n"
           "        return;\n"
           "    }\n"
           "    settimer(tick, 0);\n"
           "};\n"
           "settimer(tick, 0);\n";
    start({"--allow-ember-read=" + scripts.utf8Str(), "--prop:/ember/where/file=" + scripts.utf8Str() + "/where.emb",
           "--max-frames=3000"});
    window = waitForWindow();
    ASSERT_FALSE(window.empty());
    click(window, 50, kFlyY);
    EXPECT_EQ(programs.back()->wait(), 0);

    const std::string text = log();
    EXPECT_NE(text.find(" --vor=YVR --nav1=0:115.9 --prop=/sim/presets/navaid-id=" + vor
                        + " --offset-azimuth=-80 --offset-distance=2.5 --altitude=8500"),
              std::string::npos)
        << text.substr(text.find("options for the flight"), 600);
    const size_t at = text.find("start at: ");
    ASSERT_NE(at, std::string::npos);
    double lat = NAN, lon = NAN, altitude = NAN;
    std::istringstream(text.substr(at + 10)) >> lat >> lon >> altitude;

    // The same point from GeographicLib's own solver.
    std::string solved;
    ASSERT_EQ(runProgram({"sh", "-c", "echo '49.07720184326172 -123.14900207519531 100 4630' | GeodSolve -p 9"}, &solved), 0);
    double expectedLat = NAN, expectedLon = NAN;
    std::istringstream(solved) >> expectedLat >> expectedLon;
    EXPECT_LT(KSGeodesy::distanceM(KSGeod::fromDeg(lon, lat), KSGeod::fromDeg(expectedLon, expectedLat)), 1.0)
        << lat << " " << lon << " / " << solved;
    EXPECT_NEAR(altitude, 8500, 0.5);
}

} // namespace
