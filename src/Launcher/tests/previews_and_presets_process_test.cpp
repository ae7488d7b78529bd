// Two features through the built program: a catalogue aircraft's web preview, served on
// 127.0.0.1 by Python's http.server, shows on the Summary page of `vanesim --launcher` (and
// lands in the "PreviewsCache" folder); and the launcher opened inside a flight
// ("open-launcher") flies its chosen location: Fly writes the start presets and the flight
// resets to that place.

#include "src/Launcher/location/qml_types.hpp"
#include "src/Launcher/location/units.hpp"
#include "src/Launcher/tests/launcher_process_fixture.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/platform/clock.hpp"

#include <QSettings>
#include <QVariantMap>

#include <cmath>
#include <filesystem>

namespace {

using namespace avtest::launcher_process;

TEST_F(LauncherProcessTest, ACatalogueAircraftsWebPreviewShowsOnTheSummary)
{
    // The preview, a flat colour, on a web server of the test's own.
    const KSPath www = tmp.path() / "www";
    keelson::Dir(www).create(0755);
    ASSERT_EQ(run({"convert", "-size", "320x180", "xc:#C03020", (www / "petrel-preview.png").utf8Str()}), 0);
    programs.push_back(ChildProcess::start(
        {"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", www.utf8Str()}, true));
    std::string banner;
    ASSERT_TRUE(programs.back()->readLine(banner));
    const std::string portWord = " port ";
    ASSERT_NE(banner.find(portWord), std::string::npos) << banner;
    const std::string port = std::to_string(std::atoi(banner.c_str() + banner.find(portWord) + portWord.size()));
    const std::string previewUrl = "http://127.0.0.1:" + port + "/petrel-preview.png";

    // A catalogue stored by a recent refresh lists the petrel, not installed, with that
    // preview; the last flight was with it, so the Summary shows it at once.
    const KSPath downloads = tmp.path() / "downloads";
    const KSPath catalogue = downloads / "Aircraft" / "testcat";
    keelson::Dir(catalogue).create(0755);
    const std::string version(VANESIM_VERSION);
    avtest::writeFile(catalogue / "catalog.xml",
                      "<?xml version=\"1.0\"?>\n<PropertyList><id>testcat</id><version>" +
                          version.substr(0, version.rfind('.')) + ".*</version><package><id>petrel</id>"
                          "<name>Petrel</name><dir>Petrel</dir><revision>1</revision>"
                          "<preview><type>exterior</type><url>" + previewUrl + "</url></preview>"
                          "</package></PropertyList>\n");
    avtest::writeFile(catalogue / ".timestamp", std::to_string(keelson::platform::wallClockNanoseconds() / 1000000000) + "\n");
    std::ofstream((home / "Aerovane" / "Aerovane.ini").utf8Str(), std::ios::app)
        << "recent-aircraft-2020=package:testcat.petrel\n";

    ChildProcess* program = start({"--launcher", "--download-dir=" + downloads.utf8Str()});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    const std::string shown = "launcher preview shown: " + previewUrl + " 320x180 (centre at ";
    ASSERT_TRUE(waitForLog(shown));
    const std::string text = log();
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + text.find(shown) + shown.size(), "%d,%d", &x, &y), 2);
    std::string colour;
    for (int attempt = 0; attempt < 50 && colour != "#C03020"; ++attempt)
        colour = pixel(window, x, y);
    EXPECT_EQ(colour, "#C03020");
    EXPECT_FALSE(std::filesystem::is_empty((home / "PreviewsCache").utf8Str()));

    openMenuItem(window, kQuitY);
    EXPECT_EQ(program->wait(), 0);
    EXPECT_EQ(qmlComplaints(log()), "");
}

// In a flight, "open-launcher" offers the last launch's location (2.5 nm from the YVR VOR on
// bearing 100, FL85, heading 270, 150 kt); Fly writes it into the start presets and the
// flight resets to that point.
TEST_F(LauncherProcessTest, InAFlightTheLaunchersLocationIsWhereTheFlightResets)
{
    // A script of the flight tells where each start (the first and the reset) placed the
    // aircraft: read as the position is declared final, before the flight model moves it (a
    // frame later it has flown on by as far as the frame was long, tens of metres on a busy
    // machine).
    const KSPath scripts = tmp.path() / "scripts";
    keelson::Dir(scripts).create(0755);
    std::ofstream(scripts.utf8Str() + "/where.emb")
        << "var told = 0;\n"
           "_setlistener(\"/sim/position-finalized\", func {\n"
           "    if (told) return;\n"
           "    if (!getprop(\"/sim/position-finalized\")) return;\n"
           "    told = 1;\n"
           "    print(sprintf(\"start at: %.8f %.8f %.1f\", getprop(\"/position/latitude-deg\"),\n"
           "                  getprop(\"/position/longitude-deg\"), getprop(\"/position/altitude-ft\")));\n"
           "}, 1, 1);\n";
    std::vector<std::string> argv{VANESIM_EXECUTABLE, "--disable-gui", "--telnet=0", "--aircraft=ufo",
                                  "--allow-ember-read=" + scripts.utf8Str(),
                                  "--prop:/ember/where/file=" + scripts.utf8Str() + "/where.emb"};
    programs.push_back(ChildProcess::start(argv));
    const std::string portLine = "Props server started on port ";
    ASSERT_TRUE(waitForLog(portLine));
    int port = std::stoi(log().substr(log().find(portLine) + portLine.size()));

    // The flight built the navigation cache: the VOR's row id from it.
    std::string vor;
    run({"/usr/bin/python3", "-c",
         "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
         "print(c.execute(\"SELECT rowid FROM positioned WHERE ident='YVR' AND type=11\").fetchone()[0])",
         (home / "navdata_0_1.cache").utf8Str()},
        &vor);
    vor = trimmed(vor);
    ASSERT_FALSE(vor.empty());
    aerovane::launcher::registerLocationQmlTypes("Aerovane", 1, 0);
    {
        QSettings settings(QString::fromStdString((home / "Aerovane" / "Aerovane.ini").utf8Str()), QSettings::IniFormat);
        const QVariantMap location{
            {"location-id", qlonglong(std::stoll(vor))},
            {"offset-enabled", true},
            {"offset-bearing", QVariant::fromValue(QuantityValue(Units::DegreesTrue, 100))},
            {"offset-distance", QVariant::fromValue(QuantityValue(Units::NauticalMiles, 2.5))},
            {"altitude", QVariant::fromValue(QuantityValue(Units::FlightLevel, 85))},
            {"heading", QVariant::fromValue(QuantityValue(Units::DegreesTrue, 270))},
            {"speed", QVariant::fromValue(QuantityValue(Units::Knots, 150))},
            {"text", "near the VOR"}};
        settings.setValue("recent-locations-2020", QVariantList{location});
    }

    {
        avtest::PropertyClient opener(port);
        ASSERT_TRUE(opener.connected());
        opener.run("open-launcher");
    }
    const std::string window = waitForLauncher();
    ASSERT_FALSE(window.empty());
    click(window, 50, kFlyY);
    ASSERT_TRUE(waitForLog("launcher: closed in the flight, flying the new choice"));
    ASSERT_TRUE(waitForLog(portLine, 2));
    const std::string text = log();
    port = std::stoi(text.substr(text.rfind(portLine) + portLine.size()));
    avtest::PropertyClient after(port);
    ASSERT_TRUE(after.connected());
    EXPECT_EQ(after.get("/sim/presets/vor-id"), "YVR");
    EXPECT_EQ(after.get("/sim/presets/navaid-id"), vor);
    EXPECT_EQ(after.get("/sim/presets/airport-id"), "");
    EXPECT_DOUBLE_EQ(std::stod(after.get("/sim/presets/offset-distance-nm")), 2.5);
    EXPECT_DOUBLE_EQ(std::stod(after.get("/sim/presets/offset-azimuth-deg")), -80.0);
    EXPECT_EQ(after.get("/sim/presets/speed-set"), "knots");
    EXPECT_DOUBLE_EQ(std::stod(after.get("/sim/presets/airspeed-kt")), 150.0);

    // The reset placed the aircraft at the point GeographicLib's solver gives, at 8500 ft.
    ASSERT_TRUE(waitForLog("start at: ", 2));
    const std::string placed = log();
    double lat = NAN, lon = NAN, altitude = NAN;
    std::istringstream(placed.substr(placed.rfind("start at: ") + 10)) >> lat >> lon >> altitude;
    std::string solved;
    ASSERT_EQ(run({"sh", "-c", "echo '49.07720184326172 -123.14900207519531 100 4630' | GeodSolve -p 9"}, &solved), 0);
    double expectedLat = NAN, expectedLon = NAN;
    std::istringstream(solved) >> expectedLat >> expectedLon;
    EXPECT_LT(KSGeodesy::distanceM(KSGeod::fromDeg(lon, lat), KSGeod::fromDeg(expectedLon, expectedLat)), 1.0)
        << lat << " " << lon << " / " << solved;
    EXPECT_NEAR(altitude, 8500, 2.0);
    EXPECT_NEAR(std::stod(after.get("/sim/presets/altitude-ft")), 8500, 0.5);
    EXPECT_NEAR(std::stod(after.get("/sim/presets/heading-deg")), 270, 1e-9);
}

} // namespace
