// The start location through the built program: a location the launcher restores from its
// recent locations goes to the simulator as its options on Fly, and the simulator starts
// there.

#include "src/Launcher/location/qml_types.hpp"
#include "src/Launcher/location/units.hpp"
#include "src/Launcher/tests/launcher_process_fixture.hpp"

#include "keelson/math/geodesy.hpp"

#include <QSettings>
#include <QVariantMap>

#include <cmath>

namespace {

using namespace avtest::launcher_process;

class LocationProcessTest : public LauncherProcessTest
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
    /// The row id of a navigation object in the program's cache.
    std::string rowId(const std::string& ident, int type) const
    {
        std::string out;
        run({"/usr/bin/python3", "-c",
             "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
             "print(c.execute('SELECT rowid FROM positioned WHERE ident=? AND type=?',(sys.argv[2],int(sys.argv[3]))).fetchone()[0])",
             (home / "navdata_0_1.cache").utf8Str(), ident, std::to_string(type)},
            &out);
        return trimmed(out);
    }
    QString settingsFile() const { return QString::fromStdString((home / "Aerovane" / "Aerovane.ini").utf8Str()); }
};

// The last launch's location (YVR VOR, 2.5 nm on bearing 100, FL85, NAV1 tuned) is offered
// at the next start; Fly hands it over as the simulator's options, and the simulator starts
// at the point 2.5 nm from the VOR on bearing 100, at 8500 ft. Then the same for CYVR's
// runway 26L: the flight starts on its threshold.
TEST_F(LocationProcessTest, TheRecentLocationFliesAsTheSimulatorsOptions)
{
    // The first start builds the navigation cache.
    startLauncher({});
    std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    openMenuItem(window, kQuitY);
    ASSERT_EQ(programs.back()->wait(), 0);
    keelson::Dir(home).file("vanesim.log").remove();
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
    startLauncher({"--allow-ember-read=" + scripts.utf8Str(), "--prop:/ember/where/file=" + scripts.utf8Str() + "/where.emb",
                   "--max-frames=3000"});
    window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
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
    ASSERT_EQ(run({"sh", "-c", "echo '49.07720184326172 -123.14900207519531 100 4630' | GeodSolve -p 9"}, &solved), 0);
    double expectedLat = NAN, expectedLon = NAN;
    std::istringstream(solved) >> expectedLat >> expectedLon;
    EXPECT_LT(KSGeodesy::distanceM(KSGeod::fromDeg(lon, lat), KSGeod::fromDeg(expectedLon, expectedLat)), 1.0)
        << lat << " " << lon << " / " << solved;
    EXPECT_NEAR(altitude, 8500, 0.5);

    // CYVR's runway 26L, picked in an earlier launch: the flight starts on its threshold.
    std::string threshold;
    run({"/usr/bin/python3", "-c",
         "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
         "a=c.execute(\"SELECT rowid FROM positioned WHERE ident='CYVR' AND type=1\").fetchone()[0]; "
         "r=c.execute(\"SELECT lat, lon FROM positioned WHERE ident='26L' AND type=4 AND airport=?\",(a,)).fetchone(); "
         "print(a, r[0], r[1])",
         (home / "navdata_0_1.cache").utf8Str()},
        &threshold);
    qlonglong cyvr = 0;
    double runwayLat = NAN, runwayLon = NAN;
    std::istringstream(threshold) >> cyvr >> runwayLat >> runwayLon;
    ASSERT_GT(cyvr, 0) << threshold;
    keelson::Dir(home).file("vanesim.log").remove();
    {
        QSettings settings(settingsFile(), QSettings::IniFormat);
        const QVariantMap runway{{"location-id", cyvr}, {"location-apt-runway", "26L"}, {"text", "CYVR 26L"}};
        settings.setValue("recent-locations-2020", QVariantList{runway});
    }
    startLauncher({"--allow-ember-read=" + scripts.utf8Str(), "--prop:/ember/where/file=" + scripts.utf8Str() + "/where.emb",
                   "--max-frames=3000"});
    window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    click(window, 50, kFlyY);
    EXPECT_EQ(programs.back()->wait(), 0);
    const std::string second = log();
    EXPECT_NE(second.find("--aircraft=petrel --airport=CYVR --runway=26L"), std::string::npos)
        << second.substr(second.find("options for the flight"), 300);
    const size_t start = second.find("start at: ");
    ASSERT_NE(start, std::string::npos);
    std::istringstream(second.substr(start + 10)) >> lat >> lon;
    EXPECT_LT(KSGeodesy::distanceM(KSGeod::fromDeg(lon, lat), KSGeod::fromDeg(runwayLon, runwayLat)), 20.0)
        << lat << " " << lon << " / " << threshold;
}

} // namespace
