// Aircraft packages from the Aircraft page's buttons in the built program: a catalogue and
// its package archives made by the test and served on 127.0.0.1, installed, updated and
// removed (after the question) into the download folder's package root.

#include "src/Launcher/tests/launcher_process_fixture.hpp"

#include "keelson/package/tests/catalog_server.hpp"

#include <QCryptographicHash>
#include <QFile>

namespace {

using namespace avtest::launcher_process;

class LauncherPackagesProcessTest : public LauncherProcessTest
{
protected:
    void SetUp() override
    {
        LauncherProcessTest::SetUp();
        www = tmp.path() / "www";
        keelson::Dir(www).create(0755);
        server = std::make_unique<kstest::CatalogServer>(
            std::string(VANESIM_SOURCE_DIR) + "/keelson/package/tests/catalog_server.py", www);
        ASSERT_TRUE(server->running());
    }
    void TearDown() override
    {
        LauncherProcessTest::TearDown();
        server.reset();
    }
    /// Serves the glider's archive at `revision` and its catalogue, and stores the catalogue in
    /// the package root as a user who added it has it.
    void offer(int revision)
    {
        const KSPath build = tmp.path() / "build" / "Glider";
        keelson::Dir(build).create(0755);
        std::ofstream((build / "glider-set.xml").utf8Str()) << "<PropertyList><rev>" << revision << "</rev></PropertyList>\n";
        const std::string archive = (www / "glider.tar.gz").utf8Str();
        ASSERT_EQ(run({"tar", "czf", archive, "-C", (tmp.path() / "build").utf8Str(), "Glider"}), 0);
        QFile file(QString::fromStdString(archive));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray md5 = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex();
        std::ostringstream catalogue;
        catalogue << "<?xml version=\"1.0\"?>\n<PropertyList><id>org.test</id><version>" << VANESIM_VERSION
                  << "</version><url>" << server->url("/catalog.xml") << "</url>"
                  << "<package><id>glider</id><name>Test Glider</name><dir>Glider</dir><revision>" << revision
                  << "</revision><md5>" << md5.toStdString() << "</md5><file-size-bytes>" << file.size()
                  << "</file-size-bytes><url>" << server->url("/glider.tar.gz") << "</url></package></PropertyList>\n";
        std::ofstream((www / "catalog.xml").utf8Str()) << catalogue.str();
        const KSPath stored = downloads() / "Aircraft" / "org.test";
        keelson::Dir(stored).create(0755);
        std::ofstream((stored / "catalog.xml").utf8Str()) << catalogue.str();
    }
    KSPath downloads() const { return home / "Downloads"; }
    KSPath installed() const { return downloads() / "Aircraft" / "org.test" / "Aircraft" / "Glider"; }
    std::string installedRevision() const { return trimmed(avtest::readFile(installed() / ".revision")); }
    /// Opens the Aircraft page of a launcher (its package root is the default download folder's)
    /// and searches for the glider.
    std::string openAircraftPage(ChildProcess*& program)
    {
        program = start({"--launcher"});
        const std::string window = waitForWindow(kTitle);
        if (window.empty() || !waitForLog("launcher: window shown"))
            return {};
        click(window, 50, 50 + 75 + 37);
        if (!waitForLog("launcher page: Aircraft"))
            return {};
        // The search lists the glider whatever its install state.
        click(window, 530, 25);
        run({"xdotool", "type", "--window", window, "glider"});
        run({"xdotool", "key", "--window", window, "Return"});
        return window;
    }
    /// Waits for the glider's row to report `status`; where its button is, from the report.
    bool waitForGlider(const std::string& status, int times = 1)
    {
        const std::string line = "launcher aircraft Test Glider: " + status + " (button at ";
        if (!waitForLog(line, times))
            return false;
        const std::string text = log();
        const size_t at = text.rfind(line) + line.size();
        buttonX = std::stoi(text.substr(at));
        buttonY = std::stoi(text.substr(text.find(',', at) + 1));
        return true;
    }
    void pressButton(const std::string& window) { click(window, buttonX, buttonY); }

    int buttonX = 0;
    int buttonY = 0;

    KSPath www;
    std::unique_ptr<kstest::CatalogServer> server;
};

TEST_F(LauncherPackagesProcessTest, APackageInstallsUpdatesAndIsRemovedAfterTheQuestion)
{
    offer(1);
    ChildProcess* program = nullptr;
    std::string window = openAircraftPage(program);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForGlider("not installed"));
    pressButton(window);
    EXPECT_TRUE(waitForGlider("downloading"));
    ASSERT_TRUE(waitForGlider("installed"));
    EXPECT_EQ(installedRevision(), "1");
    openMenuItem(window, kQuitY);
    EXPECT_EQ(program->wait(), 0);

    // A newer revision in the catalogue: Update replaces the folder's contents.
    offer(2);
    window = openAircraftPage(program);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForGlider("update available"));
    pressButton(window);
    ASSERT_TRUE(waitForGlider("installed"));
    EXPECT_EQ(installedRevision(), "2");
    EXPECT_NE(avtest::readFile(installed() / "glider-set.xml").find("<rev>2</rev>"), std::string::npos);

    // Uninstall asks; Cancel keeps the folder, the removing button removes it.
    pressButton(window);
    std::string box = waitForWindow("Remove aircraft");
    ASSERT_FALSE(box.empty());
    run({"xdotool", "windowfocus", "--sync", box, "key", "Return"});
    EXPECT_TRUE(installed().exists());
    pressButton(window);
    box = waitForWindow("Remove aircraft");
    ASSERT_FALSE(box.empty());
    run({"xdotool", "windowfocus", "--sync", box, "key", "Tab", "key", "space"});
    ASSERT_TRUE(waitForGlider("not installed"));
    EXPECT_FALSE(installed().exists());
    openMenuItem(window, kQuitY);
    EXPECT_EQ(program->wait(), 0);
    EXPECT_EQ(qmlComplaints(log()), "");
}

} // namespace
