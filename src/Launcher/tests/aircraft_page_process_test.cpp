// The Aircraft page as users run it: `vanesim --launcher` lists the data folder's aircraft and
// the packages of the user's catalogues, and a star set there is kept across a restart; a
// search finds an aircraft, the Summary page shows it with its start states, and Fly hands
// the choice to the simulator. An aircraft with variants is switched to one from its list
// row, shown in its details, and again from the grid; Fly takes the chosen variant.

#include "src/Launcher/tests/launcher_process_fixture.hpp"

#include "keelson/platform/clock.hpp"

#include <QSettings>
#include <QString>
#include <QVariantMap>

namespace {

using namespace avtest::launcher_process;

TEST_F(LauncherProcessTest, TheAircraftPageListsTheDataFolderAndTheCataloguesAndAStarSurvivesARestart)
{
    // A catalogue of the user's package root, stored by a recent refresh (nothing is fetched).
    const KSPath downloads = tmp.path() / "downloads";
    const KSPath catalogue = downloads / "Aircraft" / "testcat";
    keelson::Dir(catalogue).create(0755);
    const std::string version(VANESIM_VERSION);
    avtest::writeFile(catalogue / "catalog.xml",
                      "<?xml version=\"1.0\"?>\n<PropertyList><id>testcat</id><version>" +
                          version.substr(0, version.rfind('.')) + ".*</version><package><id>heron</id>"
                          "<name>Heron Trainer</name><dir>Heron</dir><revision>1</revision></package></PropertyList>\n");
    avtest::writeFile(catalogue / ".timestamp", std::to_string(keelson::platform::wallClockNanoseconds() / 1000000000) + "\n");
    const std::vector<std::string> args{"--launcher", "--download-dir=" + downloads.utf8Str()};
    const std::string scanned = "aircraft scan completed: ";
    constexpr int kAircraftPageY = 162, kStarX = 567, kFirstRowY = 130, kRowHeight = 144, kSearchX = 530, kSearchY = 25;

    // The rows: the data folder's aircraft as the scan found them, then the package.
    ChildProcess* program = start(args);
    std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog(scanned));
    std::string text = log();
    const int local = std::atoi(text.c_str() + text.find(scanned) + scanned.size());
    ASSERT_GE(local, 2);
    ASSERT_LE(local, 5);  // every row on the page
    click(window, 50, kAircraftPageY);
    ASSERT_TRUE(waitForLog("launcher page: Aircraft"));
    // Without favourites the page opens on the installed aircraft; the package is found by
    // a search.
    for (int row = 0; row < local; ++row)
        click(window, kStarX, kFirstRowY + kRowHeight * row);
    click(window, kSearchX, kSearchY);
    run({"xdotool", "type", "--window", window, "heron"});
    run({"xdotool", "key", "--window", window, "Return"});
    click(window, kStarX, kFirstRowY);
    openMenuItem(window, kQuitY);
    EXPECT_EQ(program->wait(), 0);
    const std::string root = KSPath(VANESIM_SOURCE_DATA_DIR).realpath().utf8Str() + "/Aircraft/";
    std::string stars = setting("favourite-aircraft");
    for (const std::string& uri : {"file://" + root + "petrel/petrel-set.xml", "file://" + root + "ufo/ufo-set.xml",
                                   std::string("package:testcat.heron")})
        EXPECT_NE(stars.find("'" + uri + "'"), std::string::npos) << uri << " not starred: " << stars;
    EXPECT_EQ(qmlComplaints(log()), "");

    // The next start shows the package's star lit: a click puts it out, the others stay.
    // The first run's log goes first, so that the waits below hear this run.
    KSPath(home / "vanesim.log").remove();
    ChildProcess* again = start(args);
    window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog(scanned));
    click(window, 50, kAircraftPageY);
    ASSERT_TRUE(waitForLog("launcher page: Aircraft"));
    click(window, kSearchX, kSearchY);
    run({"xdotool", "type", "--window", window, "heron"});
    run({"xdotool", "key", "--window", window, "Return"});
    click(window, kStarX, kFirstRowY);
    openMenuItem(window, kQuitY);
    EXPECT_EQ(again->wait(), 0);
    stars = setting("favourite-aircraft");
    EXPECT_EQ(stars.find("package:testcat.heron"), std::string::npos) << stars;
    EXPECT_NE(stars.find("'file://" + root + "ufo/ufo-set.xml'"), std::string::npos) << stars;
}

TEST_F(LauncherProcessTest, ASearchedAircraftAndItsStateShowOnTheSummaryAndFlyHandsThemOver)
{
    // The last flight was the UFO's: the launcher starts with it selected.
    const std::string root = KSPath(VANESIM_SOURCE_DATA_DIR).realpath().utf8Str() + "/Aircraft/";
    std::ofstream((home / "Aerovane" / "Aerovane.ini").utf8Str(), std::ios::app)
        << "recent-aircraft-2020=file://" << root << "ufo/ufo-set.xml\n";
    ChildProcess* program = start({"--launcher"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("aircraft scan completed: "));
    click(window, 50, 162);
    ASSERT_TRUE(waitForLog("launcher page: Aircraft"));
    // The search lists the petrel first by name; a click selects it.
    click(window, 530, 25);
    run({"xdotool", "type", "--window", window, "petrel"});
    run({"xdotool", "key", "--window", window, "Return"});
    click(window, 400, 130);
    click(window, 50, 87);
    ASSERT_TRUE(waitForLog("launcher page: Summary"));
    // The states: the default, then the aircraft's own with the automatic one first; the
    // chosen row is drawn in the theme colour (the panel grows by the state's description).
    ASSERT_TRUE(waitForLog("launcher summary states: (default) at "));
    std::optional<Point> cruise = lastLoggedPosition("launcher summary states: ", "cruise at ");
    ASSERT_TRUE(cruise);
    EXPECT_NE(pixel(window, cruise->x, cruise->y), "#1B7AD3");
    click(window, cruise->x, cruise->y);
    std::string colour;
    for (int attempt = 0; attempt < 50 && colour != "#1B7AD3"; ++attempt) {
        cruise = lastLoggedPosition("launcher summary states: ", "cruise at ");
        colour = pixel(window, cruise->x, cruise->y);
    }
    EXPECT_EQ(colour, "#1B7AD3");
    EXPECT_TRUE(waitForLog("launcher summary shows: Petrel (four-seat light aircraft) | state Cruise | location "));

    click(window, 50, kFlyY);
    EXPECT_EQ(program->wait(), 0);
    const std::string text = log();
    const std::string folder = root + "petrel";
    const size_t options = text.find("launcher: options for the flight: ");
    ASSERT_NE(options, std::string::npos);
    const std::string line = text.substr(options, text.find('\n', options) - options);
    EXPECT_NE(line.find(" --aircraft-dir=" + folder + " --aircraft=petrel --state=cruise"), std::string::npos) << line;
    EXPECT_EQ(setting("selected-aircraft-state"), "cruise");
    const std::string recent = setting("recent-aircraft-2020");
    EXPECT_LT(recent.find("petrel-set.xml"), recent.find("ufo-set.xml")) << recent;
    EXPECT_EQ(qmlComplaints(text), "");
}

TEST_F(LauncherProcessTest, TheRecentAircraftMenuPicksTheAircraftFlownAndNoLocationsLeaveTheirsDisabled)
{
    const std::string root = KSPath(VANESIM_SOURCE_DATA_DIR).realpath().utf8Str() + "/Aircraft/";
    std::ofstream((home / "Aerovane" / "Aerovane.ini").utf8Str(), std::ios::app)
        << "recent-aircraft-2020=file://" << root << "ufo/ufo-set.xml, file://" << root << "petrel/petrel-set.xml\n";
    ChildProcess* program = start({"--launcher"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher summary shows: UFO"));
    // Two recent aircraft, no recent location.
    const std::string buttons = "launcher summary buttons: ";
    ASSERT_TRUE(waitForLog(buttons));
    std::string text = log();
    const std::string line = text.substr(text.rfind(buttons), text.find('\n', text.rfind(buttons)) - text.rfind(buttons));
    EXPECT_NE(line.find(" enabled, locations at "), std::string::npos) << line;
    EXPECT_NE(line.find(" disabled"), std::string::npos) << line;
    const std::optional<Point> recent = lastLoggedPosition(buttons, "aircraft at ");
    ASSERT_TRUE(recent);

    // The menu lists them newest first; the second is the petrel.
    click(window, recent->x, recent->y);
    ASSERT_TRUE(waitForLog("launcher summary menu: "));
    const std::vector<Point> entries = lastLoggedPositions("launcher summary menu: ");
    ASSERT_EQ(entries.size(), 2u);
    click(window, entries[1].x, entries[1].y);
    ASSERT_TRUE(waitForLog("launcher summary shows: Petrel (four-seat light aircraft) | state Default state | location "));

    click(window, 50, kFlyY);
    EXPECT_EQ(program->wait(), 0);
    text = log();
    const size_t options = text.find("launcher: options for the flight: ");
    ASSERT_NE(options, std::string::npos);
    EXPECT_NE(text.substr(options, text.find('\n', options) - options).find(" --aircraft=petrel"), std::string::npos);
    EXPECT_EQ(qmlComplaints(text), "");
}

// An aircraft folder of the test's own: "gannet" with a second variant, "gannet-floats", both
// the petrel's set file under other names (its files linked, so that the flight runs).
std::string makeGannet(const KSPath& folder)
{
    const KSPath petrel = KSPath(VANESIM_SOURCE_DATA_DIR).realpath() / "Aircraft" / "petrel";
    keelson::Dir(folder).create(0755);
    const KSPath gannet = folder / "gannet";
    if (run({"cp", "-rs", petrel.utf8Str(), gannet.utf8Str()}) != 0)
        return {};
    for (const char* name : {"petrel-set.xml", "petrel-avocet-set.xml", "petrel-zelsim-set.xml"})
        (gannet / name).remove();
    const std::string set = avtest::readFile(petrel / "petrel-set.xml");
    const size_t from = set.find("<description>"), to = set.find("</description>") + 14;
    avtest::writeFile(gannet / "gannet-set.xml",
                      set.substr(0, from) + "<description>Gannet (test aircraft)</description>" + set.substr(to));
    avtest::writeFile(gannet / "gannet-floats-set.xml",
                      set.substr(0, from) + "<description>Gannet Floats (test variant)</description>"
                          "<variant-of>gannet</variant-of>" + set.substr(to));
    return gannet.utf8Str();
}

TEST_F(LauncherProcessTest, AVariantChosenInTheListTheDetailsAndTheGridIsTheOneFlown)
{
    const std::string gannet = makeGannet(tmp.path() / "air");
    ASSERT_FALSE(gannet.empty());
    {
        QSettings settings(QString::fromStdString((home / "Aerovane" / "Aerovane.ini").utf8Str()), QSettings::IniFormat);
        settings.setValue("aircraft-paths-v2",
                          QVariantList{QVariantMap{{"path", QString::fromStdString((tmp.path() / "air").utf8Str())},
                                                   {"enabled", true}}});
    }
    ChildProcess* program = start({"--launcher"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    // Wide enough for two grid columns of 272 pixels beside the sidebar.
    run({"xdotool", "windowsize", window, "900", "800"});
    ASSERT_TRUE(waitForLog("aircraft scan completed: "));
    click(window, 50, 162);
    ASSERT_TRUE(waitForLog("launcher page: Aircraft"));
    ASSERT_TRUE(waitForLog("launcher aircraft view: list"));

    // The list: the gannet leads by name; its title opens the menu of its two variants.
    click(window, 330, 117);
    ASSERT_TRUE(waitForLog("launcher variant menu: 2 variants at "));
    std::vector<Point> entries = lastLoggedPositions("launcher variant menu: 2 variants at ");
    ASSERT_EQ(entries.size(), 2u);
    click(window, entries[1].x, entries[1].y);
    // A second click on the selected row opens its details, named by the chosen variant.
    click(window, 250, 180);
    ASSERT_TRUE(waitForLog("launcher aircraft details: Gannet Floats (test variant)"));
    click(window, 133, 33);  // back

    // The grid: two columns; another aircraft selected, then the gannet's variant again from
    // the title of its cell.
    click(window, 125, 25);
    ASSERT_TRUE(waitForLog("launcher aircraft view: grid, 2 columns"));
    constexpr int kCellWidth = 392, kCellHeight = 178, kLeft = 108, kTop = 58;
    click(window, kLeft + kCellWidth + kCellWidth / 2, kTop + kCellHeight / 2);  // the petrel
    click(window, kLeft + kCellWidth / 2, kTop + 8 + 128 + 12);
    ASSERT_TRUE(waitForLog("launcher variant menu: 2 variants at ", 2));
    entries = lastLoggedPositions("launcher variant menu: 2 variants at ");
    ASSERT_EQ(entries.size(), 2u);
    click(window, entries[1].x, entries[1].y);

    click(window, 50, kFlyY);
    EXPECT_EQ(program->wait(), 0);
    const std::string text = log();
    const size_t options = text.find("launcher: options for the flight: ");
    ASSERT_NE(options, std::string::npos);
    const std::string line = text.substr(options, text.find('\n', options) - options);
    EXPECT_NE(line.find(" --aircraft-dir=" + gannet + " --aircraft=gannet-floats"), std::string::npos) << line;
    EXPECT_EQ(setting("aircraftGridMode"), "true");
    EXPECT_EQ(qmlComplaints(text), "");
}

} // namespace
