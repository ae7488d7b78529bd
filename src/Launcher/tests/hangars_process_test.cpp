// Aircraft hangars on the Add-ons page of the built program: a catalogue made by the test and
// served on 127.0.0.1 is added by its address (after a forbidden one, which the panel
// reports), its row shows it usable, and its aircraft are offered on the Aircraft page. The
// address's password and token stay out of the log.

#include "src/Launcher/tests/launcher_process_fixture.hpp"

#include "keelson/package/tests/catalog_server.hpp"

namespace {

using namespace avtest::launcher_process;

class HangarsProcessTest : public LauncherProcessTest
{
protected:
    void SetUp() override
    {
        LauncherProcessTest::SetUp();
        www = tmp.path() / "www";
        keelson::Dir(www / "hangar").create(0755);
        server = std::make_unique<kstest::CatalogServer>(
            std::string(VANESIM_SOURCE_DIR) + "/keelson/package/tests/catalog_server.py", www);
        ASSERT_TRUE(server->running());
    }
    void TearDown() override
    {
        LauncherProcessTest::TearDown();
        server.reset();
    }
    /// Waits for a log line beginning with `line`; the first "x,y" after `label` in it.
    bool waitForPosition(const std::string& line, const std::string& label, int& x, int& y)
    {
        if (!waitForLog(line))
            return false;
        const std::string text = log();
        const size_t start = text.rfind(line);
        const size_t at = text.find(label, start) + label.size();
        x = std::stoi(text.substr(at));
        y = std::stoi(text.substr(text.find(',', at) + 1));
        return true;
    }

    KSPath www;
    std::unique_ptr<kstest::CatalogServer> server;
};

TEST_F(HangarsProcessTest, AHangarAddedByItsAddressListsItsAircraft)
{
    std::ofstream((www / "hangar" / "catalog.xml").utf8Str())
        << "<?xml version=\"1.0\"?>\n<PropertyList><id>org.test</id><version>" << VANESIM_VERSION
        << "</version><name>Test Hangar</name><description>Aircraft of the test</description>"
        << "<package><id>glider</id><name>Test Glider</name><dir>Glider</dir><revision>1</revision>"
        << "<md5>0123456789abcdef0123456789abcdef</md5><file-size-bytes>100</file-size-bytes><url>"
        << server->url("/glider.tar.gz") << "</url></package></PropertyList>\n";
    const std::string address = "http://ann:secret@127.0.0.1:" + std::to_string(server->port()) + "/hangar/catalog.xml?token=hidden";

    ChildProcess* program = start({"--launcher"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    click(window, 50, 50 + 75 * 5 + 37);
    ASSERT_TRUE(waitForLog("launcher page: Add-ons"));

    int x = 0, y = 0;
    ASSERT_TRUE(waitForPosition("launcher hangar panel: start", "link at ", x, y));
    click(window, x, y);
    int addX = 0, addY = 0;
    ASSERT_TRUE(waitForPosition("launcher hangar panel: enter-url", "field at ", x, y));
    ASSERT_TRUE(waitForPosition("launcher hangar panel: enter-url", "add at ", addX, addY));
    // A forbidden address first: the panel says so and keeps the address for another try.
    click(window, x, y);
    run({"xdotool", "type", "--window", window, "--delay", "5", server->url("/code/403/catalog.xml")});
    click(window, addX, addY);
    ASSERT_TRUE(waitForPosition("launcher hangar panel: add-failed-retry", "field at ", x, y));
    ASSERT_TRUE(waitForPosition("launcher hangar panel: add-failed-retry", "add at ", addX, addY));
    EXPECT_NE(log().find("There was a problem adding the hangar: Access to the hangar data was forbidden by the server."),
              std::string::npos);
    click(window, x, y);
    run({"xdotool", "key", "--window", window, "ctrl+a"});
    run({"xdotool", "type", "--window", window, "--delay", "5", address});
    click(window, addX, addY);
    ASSERT_TRUE(waitForLog("launcher hangar Test Hangar: Ok"));
    ASSERT_TRUE(waitForLog("launcher hangar panel: start", 2));
    EXPECT_TRUE((home / "Downloads" / "Aircraft" / "org.test" / "catalog.xml").exists());

    // The hangar's aircraft are offered.
    click(window, 50, 50 + 75 + 37);
    ASSERT_TRUE(waitForLog("launcher page: Aircraft"));
    click(window, 530, 25);
    run({"xdotool", "type", "--window", window, "glider"});
    run({"xdotool", "key", "--window", window, "Return"});
    EXPECT_TRUE(waitForLog("launcher aircraft Test Glider: not installed"));

    openMenuItem(window, kQuitY);
    EXPECT_EQ(program->wait(), 0);
    const std::string text = log();
    EXPECT_EQ(qmlComplaints(text), "");
    for (const char* secret : {"secret", "hidden"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

} // namespace
