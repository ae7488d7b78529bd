// The Aircraft page as users run it: `vanesim --launcher` lists the data folder's aircraft and
// the packages of the user's catalogues, and a star set there is kept across a restart.

#include "src/Launcher/tests/launcher_process_fixture.hpp"

#include "keelson/platform/clock.hpp"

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
    constexpr int kAircraftPageY = 162, kStarX = 525, kFirstRowY = 147, kRowHeight = 50;

    // The rows: the data folder's aircraft as the scan found them, then the package.
    ChildProcess* program = start(args);
    std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog(scanned));
    std::string text = log();
    const int local = std::atoi(text.c_str() + text.find(scanned) + scanned.size());
    ASSERT_GE(local, 2);
    ASSERT_LE(local, 10);  // every row on the page
    click(window, 50, kAircraftPageY);
    ASSERT_TRUE(waitForLog("launcher page: Aircraft"));
    for (int row = 0; row <= local; ++row)
        click(window, kStarX, kFirstRowY + kRowHeight * row);
    openMenuItem(window, kQuitY);
    EXPECT_EQ(program->wait(), 0);
    const std::string root = KSPath(VANESIM_SOURCE_DATA_DIR).realpath().utf8Str() + "/Aircraft/";
    std::string stars = setting("favourite-aircraft");
    for (const std::string& uri : {"file://" + root + "petrel/petrel-set.xml", "file://" + root + "ufo/ufo-set.xml",
                                   std::string("package:testcat.heron")})
        EXPECT_NE(stars.find("'" + uri + "'"), std::string::npos) << uri << " not starred: " << stars;
    EXPECT_EQ(qmlComplaints(log()), "");

    // The next start shows the package's star lit: a click puts it out, the others stay.
    ChildProcess* again = start(args);
    window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog(scanned));
    click(window, 50, kAircraftPageY);
    ASSERT_TRUE(waitForLog("launcher page: Aircraft"));
    click(window, kStarX, kFirstRowY + kRowHeight * local);
    openMenuItem(window, kQuitY);
    EXPECT_EQ(again->wait(), 0);
    stars = setting("favourite-aircraft");
    EXPECT_EQ(stars.find("package:testcat.heron"), std::string::npos) << stars;
    EXPECT_NE(stars.find("'file://" + root + "ufo/ufo-set.xml'"), std::string::npos) << stars;
}

} // namespace
