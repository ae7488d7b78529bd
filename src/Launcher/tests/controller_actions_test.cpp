// The launcher controller's single user actions, the boxes and file choosers answered by
// the test; packages come from a catalogue server of the test's own on 127.0.0.1.
#include "src/Launcher/tests/launcher_test_support.hpp"

#include "src/Main/scene_commands.hpp"

#include "keelson/io/http_client.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/package/install.hpp"
#include "keelson/package/package.hpp"
#include "keelson/package/root.hpp"
#include "keelson/platform/process.hpp"
#include "keelson/package/tests/catalog_server.hpp"

#include "src/Launcher/catalogue.hpp"
#include "src/Launcher/controller_actions.hpp"
#include "src/Launcher/launch_config.hpp"
#include "src/Launcher/launcher_app.hpp"
#include "src/Launcher/launcher_controller.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace pkg = keelson::pkg;
using namespace aerovane::launcher;

// Collects the last argument of each program start. The starter set by the address test captures
// nothing and reaches the list through this function. The list outlives a test, so it is cleared
// before each address.
std::vector<std::string>& openedAddresses()
{
    static std::vector<std::string> opened;
    return opened;
}

// Puts recorders in place of restarts, boxes and file choosers, then builds a controller on top.
// The answers are read from the fixture when a question comes, so a test can change `accept` or
// `chosenFile` between two calls to the same action.
class ControllerActionsTest : public avtest::LauncherTest
{
protected:
    void SetUp() override
    {
        LauncherTest::SetUp();
        // Counts the restart and reports success, so no new process is started and the test goes
        // on.
        setRestartStarter([this](const std::vector<std::string>&) {
            ++restarts;
            return true;
        });
        ActionPrompts answers;
        answers.confirm = [this](const QString& id, const QString& text) {
            questions.push_back(id + ": " + text);
            return accept;
        };
        answers.chooseFile = [this](const QString& caption, const QString& filter, bool save) {
            questions.push_back(caption + (save ? " (save) " : " (open) ") + filter);
            // An empty path stands for a chooser that the user cancelled.
            return chosenFile;
        };
        answers.inform = [this](const QString& title, const QString& text) { messages.push_back(title + ": " + text); };
        setActionPrompts(answers);
        controller = std::make_unique<LauncherController>(nullptr, nullptr);
        // An action that ends the launcher must not end the test program, so the exit code is
        // dropped.
        controller->setExitHandler([](int) {});
        controller->restoreStartupState();
    }
    void TearDown() override
    {
        // The controller goes while its prompts still work. The prompts and the starter are
        // cleared next because their lambdas hold this fixture's address, which is no longer valid
        // once the test is over.
        controller.reset();
        setActionPrompts({});
        setRestartStarter(nullptr);
        // The switch is static and one test turns it off; setting it here keeps that from reaching
        // later tests, even when that test fails half way.
        LaunchConfig::setDownloadDirUIEnabled(true);
        LauncherTest::TearDown();
    }

    std::unique_ptr<LauncherController> controller;
    // Questions are refused until a test says otherwise, so a test can check the refusal first.
    bool accept = false;
    QString chosenFile;
    QStringList questions;
    QStringList messages;
    int restarts = 0;
};

TEST_F(ControllerActionsTest, MetarTextsValidateAsTheParserReadsThem)
{
    // A station code alone is not a report, while an empty text passes.
    const std::pair<const char*, bool> cases[] = {
        {"XXXX 012345Z 28035G50KT 250V300 9999 TSRA SCT022CB BKN030 13/09 Q1005", true},
        {"KSFO 121756Z 28012KT 10SM FEW008 SCT250 18/12 A3002", true},
        {"", true},
        {"hello world", false},
        {"KSFO", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(controller->validateMetarString(QString::fromLatin1(text)), valid) << text;
}

TEST_F(ControllerActionsTest, PageHelpersAnswerAsThePagesExpect)
{
    const QStringList keywords{QStringLiteral("Petrel"), QStringLiteral("Light aircraft")};
    EXPECT_TRUE(controller->matchesSearch(QStringLiteral("petr"), keywords));
    EXPECT_TRUE(controller->matchesSearch(QStringLiteral("AIRCRAFT"), keywords));
    EXPECT_FALSE(controller->matchesSearch(QStringLiteral("jet"), keywords));
    // An empty search matches as long as there are keywords, but with an empty keyword list
    // nothing matches, not even the empty search. Otherwise part of one keyword is enough,
    // whatever its case: "petr" finds "Petrel".
    EXPECT_TRUE(controller->matchesSearch(QString(), keywords));
    EXPECT_FALSE(controller->matchesSearch(QString(), {}));

    // A leading slash makes no difference: both forms name the same file below the data folder.
    EXPECT_EQ(controller->urlToDataPath(QStringLiteral("Textures/Splash1.png")),
              controller->urlToDataPath(QStringLiteral("/Textures/Splash1.png")));
    EXPECT_EQ(controller->urlToDataPath(QStringLiteral("Textures")).toLocalFile(),
              QString::fromUtf8(VANESIM_SOURCE_DATA_DIR) + "/Textures");

    const QVariant fallback(QStringLiteral("fallback"));
    EXPECT_EQ(controller->loadUISetting(QStringLiteral("page-width"), fallback), fallback);
    controller->saveUISetting(QStringLiteral("page-width"), 321);
    EXPECT_EQ(controller->loadUISetting(QStringLiteral("page-width"), fallback).toInt(), 321);

    // Only "Splash*" images with a lower-case png or jpg extension.
    const QVariantList splashes = controller->defaultSplashUrls();
    // Without this check an empty list would pass, as the loop below would have nothing to look
    // at.
    ASSERT_FALSE(splashes.isEmpty());
    for (const QVariant& url : splashes) {
        const QString name = QFileInfo(url.toUrl().toLocalFile()).fileName();
        EXPECT_TRUE(name.startsWith("Splash") && (name.endsWith(".png") || name.endsWith(".jpg"))) << name.toStdString();
    }
}

TEST_F(ControllerActionsTest, SavedConfigurationsGoThroughTheChooserWithTheirSuffix)
{
    const QString folder = QString::fromStdString(home.utf8Str());
    // The suffix is added unless the name already ends in exactly ".avlaunch". The comparison
    // minds case, so "flight3.AVLAUNCH" is written as "flight3.AVLAUNCH.avlaunch".
    const std::pair<const char*, const char*> names[] = {
        {"flight", "flight.avlaunch"},
        {"flight2.avlaunch", "flight2.avlaunch"},
        {"flight3.AVLAUNCH", "flight3.AVLAUNCH.avlaunch"},
    };
    for (const auto& [chosen, written] : names) {
        chosenFile = folder + "/" + chosen;
        controller->saveConfigAs();
        EXPECT_TRUE(QFileInfo::exists(folder + "/" + written)) << written;
    }
    EXPECT_EQ(questions.first(), "Save the current configuration (save) *.avlaunch");

    // Opening restores the selection saved; a cancelled chooser changes nothing.
    const QUrl saved = controller->selectedAircraft();
    // Moves the selection away from the saved one. Otherwise the cancelled and the successful
    // opening would leave the same address, and the checks could not tell them apart.
    controller->setSelectedAircraft(QUrl(QStringLiteral("package:org.example.other")));
    chosenFile.clear();
    controller->openConfig();
    EXPECT_EQ(controller->selectedAircraft(), QUrl(QStringLiteral("package:org.example.other")));
    chosenFile = folder + "/flight.avlaunch";
    controller->openConfig();
    EXPECT_EQ(questions.last(), "Choose a saved configuration (open) *.avlaunch");
    EXPECT_EQ(controller->selectedAircraft(), saved);
    EXPECT_TRUE(messages.isEmpty());

    // A file that is not there, and a folder that cannot be written, say so in a box.
    chosenFile = folder + "/missing.avlaunch";
    controller->openConfig();
    // The stream is a temporary that closes at the end of the statement, so the file is on disk
    // before the save below tries to use it as a folder.
    std::ofstream((home / "plain-file").utf8Str()) << "x";
    chosenFile = folder + "/plain-file/flight"; // below a file: no folder can be made
    controller->saveConfigAs();
    // Exactly two boxes, in the order of the two failures; the count is asserted because both
    // entries are indexed next.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[0].startsWith("Configuration not opened")) << messages[0].toStdString();
    EXPECT_TRUE(messages[1].startsWith("Configuration not saved")) << messages[1].toStdString();
}

TEST_F(ControllerActionsTest, RestoringDefaultsClearsTheLauncherKeysButNotTheDataFolder)
{
    {
        // The block destroys the settings object, which writes the keys out before the controller
        // acts on them.
        QSettings settings;
        settings.setValue("window-geometry", QRect(1, 2, 3, 4));
        settings.setValue("GettingStarted-DontShow/summary", true);
        settings.setValue(dataRootSettingsKey(), "/srv/av-data");
    }
    controller->requestRestoreDefaults();
    // `accept` is still false here: the question was asked, but nothing was cleared and no restart
    // followed.
    EXPECT_EQ(restarts, 0);
    EXPECT_TRUE(QSettings().contains("window-geometry"));
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], "restore-defaults: Restore all settings to defaults?");

    accept = true;
    controller->requestRestoreDefaults();
    EXPECT_EQ(restarts, 1);
    QSettings settings;
    // Comparing the whole key list catches any key left behind. The window geometry and the tip
    // dismissal are gone; what stays is the data folder and the flag set for the next start.
    EXPECT_EQ(settings.allKeys(), QStringList({dataRootSettingsKey(), "restore-defaults-on-run"}));
    EXPECT_EQ(settings.value(dataRootSettingsKey()).toString(), "/srv/av-data");
    EXPECT_TRUE(settings.value("restore-defaults-on-run").toBool());
}

TEST_F(ControllerActionsTest, ChangingTheDataFolderAsksAgainAtTheNextStart)
{
    // The key carries the program's version with dashes for dots, so a version 1.2.3 would use
    // "av-root-1-2-3" and each version keeps a data folder of its own.
    EXPECT_EQ(dataRootSettingsKey(), QString("av-root-") + QString(VANESIM_VERSION).replace('.', '-'));
    controller->requestChangeDataPath();
    EXPECT_EQ(restarts, 0);
    EXPECT_FALSE(QSettings().contains(dataRootSettingsKey()));
    accept = true;
    controller->requestChangeDataPath();
    EXPECT_EQ(restarts, 1);
    // The marker takes the place of a path under the same key, so a folder stored there before
    // would be overwritten.
    EXPECT_EQ(QSettings().value(dataRootSettingsKey()).toString(), "!ask");
}

TEST_F(ControllerActionsTest, ANewDownloadFolderRestartsAndTheDefaultIsStoredEmpty)
{
    Options* options = Options::instance();
    const QString elsewhere = QString::fromStdString((home / "downloads").utf8Str());
    controller->downloadDirChanged(elsewhere);
    EXPECT_EQ(restarts, 1);
    // The new folder goes to two places, the running options and the stored settings, and both
    // must agree.
    EXPECT_EQ(options->valueForOption("download-dir", ""), elsewhere.toStdString());
    EXPECT_EQ(QSettings().value("download-dir").toString(), elsewhere);
    EXPECT_FALSE(QFileInfo::exists(elsewhere)); // nothing is made or moved

    controller->downloadDirChanged(elsewhere); // the folder the option holds already
    EXPECT_EQ(restarts, 1);

    controller->downloadDirChanged(controller->config()->defaultDownloadDir());
    EXPECT_EQ(restarts, 2);
    // Choosing the default folder unsets the option instead of setting it to the default path, and
    // the stored text is empty, so no fixed path is kept.
    EXPECT_FALSE(options->isOptionSet("download-dir"));
    EXPECT_EQ(QSettings().value("download-dir").toString(), "");

    // A folder given on the command line is not changed from the page.
    LaunchConfig::setDownloadDirUIEnabled(false);
    controller->downloadDirChanged(elsewhere);
    EXPECT_EQ(restarts, 2);
}

TEST_F(ControllerActionsTest, ResettingTheTipsForgetsEveryDismissal)
{
    {
        QSettings settings;
        settings.setValue("GettingStarted-DontShow/summary", true);
        settings.setValue("GettingStarted-DontShow/aircraftStateTip", true);
        // A key outside the tips' group, there to show that the reset touches nothing else.
        settings.setValue("launch-count", 4);
    }
    QSignalSpy reset(controller.get(), &LauncherController::didResetGettingStartedTips);
    controller->resetGettingStartedTips();
    EXPECT_EQ(reset.count(), 1);
    QSettings settings;
    settings.beginGroup("GettingStarted-DontShow");
    EXPECT_TRUE(settings.allKeys().isEmpty());
    // The group must be closed before the next read, or "launch-count" would be looked up below
    // "GettingStarted-DontShow" and not be found.
    settings.endGroup();
    EXPECT_EQ(settings.value("launch-count").toInt(), 4);
}

TEST_F(ControllerActionsTest, OnlyWebAddressesAndFilesOfTheSimulatorsFoldersAreOpened)
{
    // Records the address instead of starting a program. Returning true tells the caller that the
    // start worked.
    avSetProgramStarter([](const std::vector<std::string>& argv) {
        openedAddresses().push_back(argv.back());
        return true;
    });
    // Lies beside the home folder, not in it, and so in none of the folders that may be opened.
    const KSPath outside = home.dirPath() / "outside.txt";
    std::ofstream(outside.utf8Str()) << "x";
    const KSPath link = home / "link.txt";
    std::filesystem::create_symlink(outside.utf8Str(), link.utf8Str());
    const QString data = QString::fromUtf8(VANESIM_SOURCE_DATA_DIR);
    // What counts for a file is where its path finally leads. The link lies in the home folder and
    // the "/../CMakeLists.txt" address begins with the data folder, yet both lead outside and
    // start nothing. Of the other schemes here only http and https are opened.
    const std::pair<QString, bool> cases[] = {
        {"https://www.example.org/manual.html", true},
        {"http://127.0.0.1:8080/", true},
        {"ftp://example.org/file", false},
        {"javascript:alert(1)", false},
        {"smb://server/share", false},
        {QUrl::fromLocalFile(data + "/Textures").toString(), true},
        {QUrl::fromLocalFile(QString::fromStdString(home.utf8Str())).toString(), true},
        {QUrl::fromLocalFile(QString::fromStdString(outside.utf8Str())).toString(), false},
        {QUrl::fromLocalFile(QString::fromStdString(link.utf8Str())).toString(), false},
        {QUrl::fromLocalFile(data + "/../CMakeLists.txt").toString(), false},
        {"file:///etc/passwd", false},
    };
    for (const auto& [address, opened] : cases) {
        openedAddresses().clear();
        controller->launchUrl(QUrl(address));
        EXPECT_EQ(openedAddresses().size(), opened ? 1u : 0u) << address.toStdString();
    }
    // The starter is global, so it is taken out again before other tests run.
    avSetProgramStarter(nullptr);
}

// ---- Packages -------------------------------------------------------------------------------

class PackageActionsTest : public ControllerActionsTest
{
protected:
    void SetUp() override
    {
        ControllerActionsTest::SetUp();
        // The server hands out this folder, which is made before the server starts; offer() puts
        // the archive into it later.
        www = home / "www";
        keelson::Dir(www).create(0755);
        server = std::make_unique<kstest::CatalogServer>(
            std::string(VANESIM_SOURCE_DIR) + "/keelson/package/tests/catalog_server.py", www);
        // A fatal failure in SetUp skips the test body, but TearDown still runs, then without a
        // package root.
        ASSERT_TRUE(server->running());
    }
    void TearDown() override
    {
        // The root exists only once offer() has run. It lets go of the client first, then globals
        // and the fixture drop their references to it.
        if (root)
            root->setHTTPClient(nullptr);
        globals->setPackageRoot({});
        root.reset();
        server.reset();
        ControllerActionsTest::TearDown();
    }
    /// Serves Petrel's archive at `revision` (a folder "Petrel" holding a file with the
    /// revision) and writes the catalogue that offers it; opens the package root anew.
    void offer(int revision)
    {
        const KSPath build = home / "build" / "Petrel";
        keelson::Dir(build).create(0755);
        std::ofstream((build / "petrel-set.xml").utf8Str()) << "<PropertyList><rev>" << revision << "</rev></PropertyList>";
        const std::string archive = (www / "petrel.tar.gz").utf8Str();
        // With -C the archive's paths begin at "Petrel", the folder that the catalogue names in
        // <dir>. A failed ASSERT here leaves offer() only, not the test that called it.
        ASSERT_EQ(keelson::platform::runProgram({"tar", "czf", archive, "-C", (home / "build").utf8Str(), "Petrel"}), 0);
        QFile file(QString::fromStdString(archive));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Taken from the archive just packed, so the checksum and size in the catalogue fit what
        // the server hands out, until a test overwrites the archive.
        const QByteArray md5 = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex();
        const KSPath catalogue = home / "packages" / "org.test";
        keelson::Dir(catalogue).create(0755);
        // The catalogue is written straight into the package folder, before the root is opened on
        // it below. Only the archive has to come through the server.
        std::ofstream((catalogue / "catalog.xml").utf8Str())
            << "<?xml version=\"1.0\"?>\n<PropertyList><id>org.test</id><version>" << VANESIM_VERSION << "</version>"
            << "<package><id>petrel</id><name>Petrel</name><dir>Petrel</dir><revision>" << revision << "</revision>"
            << "<md5>" << md5.toStdString() << "</md5><file-size-bytes>" << file.size() << "</file-size-bytes>"
            << "<url>" << server->url("/petrel.tar.gz") << "</url></package></PropertyList>\n";
        // The old root gives up the shared client before a new root takes its place.
        if (root)
            root->setHTTPClient(nullptr);
        root = pkg::RootRef(new pkg::Root(home / "packages", VANESIM_VERSION));
        root->setLocale("");
        root->setHTTPClient(&client);
        globals->setPackageRoot(root);
    }
    void pump()
    {
        // Downloads move on only while the client is updated, so nothing is installed until a test
        // calls this. The limit of 400 rounds lets a stuck download end in a failed check instead
        // of a test that hangs.
        for (int i = 0; i < 400 && (root->hasQueuedInstalls() || client.hasActiveRequests()); ++i)
            client.update(50);
    }
    // The folder is named by the catalogue's <dir>, "Petrel", not by the package's id "petrel".
    KSPath installed() const { return home / "packages" / "org.test" / "Aircraft" / "Petrel"; }
    // Returns the file's whole text, line end included, hence "1\n" in the tests.
    std::string installedRevision() const { return avtest::readFile(installed() / ".revision"); }

    // The address joins the catalogue's id and the package's id with a dot: "org.test" and
    // "petrel".
    const QUrl petrel{QStringLiteral("package:org.test.petrel")};
    KSPath www;
    std::unique_ptr<kstest::CatalogServer> server;
    // Declared before `root`, so it is destroyed after it: members go in reverse order, and the
    // root holds a pointer to this client.
    HTTP::Client client;
    pkg::RootRef root;
};

TEST_F(PackageActionsTest, InstallUpdateAndUninstallOfACataloguePackage)
{
    offer(1);
    // The request only queues the install; pump() carries it out.
    controller->requestInstallUpdate(petrel);
    pump();
    ASSERT_TRUE(installed().exists());
    EXPECT_EQ(installedRevision(), "1\n");

    // Installed and current: nothing to do.
    controller->requestInstallUpdate(petrel);
    EXPECT_FALSE(root->hasQueuedInstalls());

    // The new root reads a catalogue at revision 2 while the folder on disk is still at 1, which
    // makes the same request an update this time.
    offer(2);
    controller->requestInstallUpdate(petrel);
    pump();
    EXPECT_EQ(installedRevision(), "2\n");
    // The content is checked as well as the revision file, so a new number over old files would
    // fail.
    EXPECT_NE(avtest::readFile(installed() / "petrel-set.xml").find("<rev>2</rev>"), std::string::npos);

    // Removal asks first; a refusal keeps the folder.
    controller->requestUninstall(petrel);
    // The first request is refused, as `accept` is still false; the accepted one further down
    // removes the folder at once, with no pump() needed.
    EXPECT_TRUE(installed().exists());
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], "uninstall: Remove the aircraft Petrel?");
    accept = true;
    controller->requestUninstall(petrel);
    EXPECT_FALSE(installed().exists());
}

TEST_F(PackageActionsTest, RemovalNeverFollowsALinkOutOfTheInstallFolder)
{
    offer(1);
    controller->requestInstallUpdate(petrel);
    pump();
    ASSERT_TRUE(installed().exists());
    const KSPath keep = home / "keep";
    keelson::Dir(keep).create(0755);
    std::ofstream((keep / "precious.txt").utf8Str()) << "mine";
    // The link sits inside the package's folder and leads to a folder outside it. Removal must
    // delete the link itself; going through it would delete precious.txt.
    std::filesystem::create_directory_symlink(keep.utf8Str(), (installed() / "liveries").utf8Str());
    accept = true;
    controller->requestUninstall(petrel);
    EXPECT_FALSE(installed().exists());
    EXPECT_EQ(avtest::readFile(keep / "precious.txt"), "mine");
}

TEST_F(PackageActionsTest, UnknownPackagesAndOtherAddressesDoNothing)
{
    offer(1);
    accept = true;
    // Three ways to miss: a known catalogue without such a package, an address that is no package,
    // and a package address without an id. `accept` is true, so a removal that got as far as
    // asking would not be stopped by the answer.
    for (const char* address : {"package:org.test.nothing", "file:///tmp/petrel-set.xml", "package:"}) {
        controller->requestInstallUpdate(QUrl(QString::fromLatin1(address)));
        controller->requestUninstall(QUrl(QString::fromLatin1(address)));
        controller->requestInstallCancel(QUrl(QString::fromLatin1(address)));
    }
    EXPECT_FALSE(root->hasQueuedInstalls());
    EXPECT_TRUE(questions.isEmpty());
    controller->requestUpdateAllAircraft(); // nothing installed needs an update
    EXPECT_FALSE(root->hasQueuedInstalls());
}

TEST_F(PackageActionsTest, UpdateAllQueuesEveryInstalledPackageWithAnUpdate)
{
    offer(1);
    controller->requestInstallUpdate(petrel);
    pump();
    // Revision 3 follows 1 directly: an update goes to the revision offered, with no need for
    // those between.
    offer(3);
    controller->requestUpdateAllAircraft();
    EXPECT_TRUE(root->hasQueuedInstalls());
    pump();
    EXPECT_EQ(installedRevision(), "3\n");
}

TEST_F(PackageActionsTest, AFailedInstallIsToldInABoxAndInstallsNothing)
{
    offer(1);
    // The archive served is not the one the catalogue's checksum names.
    std::ofstream((www / "petrel.tar.gz").utf8Str(), std::ios::trunc) << "not the archive";
    // The fixture's own controller was built in SetUp, before offer() gave globals a package root.
    // This one is built with the root in place, and the failure box is expected from it.
    auto withRoot = std::make_unique<LauncherController>(nullptr, nullptr);
    withRoot->setExitHandler([](int) {});
    withRoot->requestInstallUpdate(petrel);
    pump();
    EXPECT_FALSE(installed().exists());
    // One failure gives one box, even with two controllers alive.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "Aircraft installation failed: An error occurred installing the aircraft Petrel: Invalid package checksum");
    // Goes before TearDown takes the package root and the prompts away.
    withRoot.reset();
}

} // namespace
