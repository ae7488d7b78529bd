// The Add-ons page in the built program: scenery folders and an add-on module added through
// Qt's folder dialog, reordered and unticked on the page, reach the flight as options, and
// the simulator registers the module.

#include "src/Launcher/tests/dialog_typing.hpp"
#include "src/Launcher/tests/launcher_process_fixture.hpp"

namespace {

using namespace avtest::launcher_process;

class AddOnsPageProcessTest : public LauncherProcessTest
{
protected:
    static bool chooseFolder(const std::string& title, const std::string& path)
    {
        const std::string dialog = waitForWindow(title);
        if (dialog.empty())
            return false;
        return avtest::enterInField(dialog, title, path);
    }
    // Where the page's controls are with two scenery folders listed (the window's own
    // coordinates), below the hangars group that lists no hangar.
    static constexpr int kAddOnsPageY = 50 + 75 * 5 + 37;
    static constexpr int kHangarsHeight = 147;
    static constexpr int kAddModuleX = 360, kAddModuleY = 202 + kHangarsHeight;
    static constexpr int kAddSceneryX = 390, kAddSceneryY = 331 + kHangarsHeight;
    static constexpr int kSecondSceneryRowY = 467 + kHangarsHeight, kUpOfLastRowX = 409, kCheckX = 141;
    // The first module row's label, and the details view's Back (measured on screenshots).
    static constexpr int kModuleLabelX = 250, kModuleRowY = 286 + kHangarsHeight, kBackX = 150, kBackY = 33;
};

TEST_F(AddOnsPageProcessTest, FoldersAddedOnThePageReachTheFlight)
{
    const std::string sceneryA = (tmp.path() / "sceneryA").utf8Str();
    const std::string sceneryB = (tmp.path() / "sceneryB").utf8Str();
    keelson::Dir(tmp.path() / "sceneryA" / "Terrain").create(0755);
    keelson::Dir(tmp.path() / "sceneryB" / "Objects").create(0755);
    const std::string demo = std::string(VANESIM_SOURCE_DATA_DIR) + "/Addons/demo";

    ChildProcess* program = start({"--launcher"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    click(window, 50, kAddOnsPageY);
    ASSERT_TRUE(waitForLog("launcher page: Add-ons"));

    click(window, kAddSceneryX, kAddSceneryY);
    ASSERT_TRUE(chooseFolder("Choose scenery folder", sceneryA));
    click(window, kAddSceneryX, kAddSceneryY);
    ASSERT_TRUE(chooseFolder("Choose scenery folder", sceneryB));
    const std::string added = setting("scenery-paths-v2");
    EXPECT_LT(added.find("sceneryA"), added.find("sceneryB")) << added;

    // The demo module has no main script: the page asks, and Yes adds it all the same.
    click(window, kAddModuleX, kAddModuleY);
    ASSERT_TRUE(chooseFolder("Choose addon module folder", demo));
    const std::string box = waitForWindow("Add-ons");
    ASSERT_FALSE(box.empty());
    run({"xdotool", "windowfocus", "--sync", box, "key", "alt+y"});
    // The module is stored once the box has closed and the page took the folder.
    for (int tries = 0; tries < 200 && setting("addon-modules/1/path") != demo; ++tries) {
    }
    ASSERT_EQ(setting("addon-modules/1/path"), demo);

    // The second scenery row moves up (its up button sits left of Remove), then the new
    // second row, A, is unticked.
    click(window, kUpOfLastRowX, kSecondSceneryRowY);
    click(window, kCheckX, kSecondSceneryRowY);
    const std::string stored = setting("scenery-paths-v2");
    EXPECT_LT(stored.find("sceneryB"), stored.find("sceneryA")) << stored;
    const std::string shot = keelson::platform::getEnv("AV_TEST_SCREENSHOT").value_or((tmp.path() / "addons-page.png").utf8Str());
    EXPECT_EQ(run({"import", "-window", window, shot}), 0);

    click(window, 50, kFlyY);
    EXPECT_EQ(program->wait(), 0);
    const std::string text = log();
    const size_t options = text.find("launcher: options for the flight:");
    ASSERT_NE(options, std::string::npos) << text;
    const std::string line = text.substr(options, text.find('\n', options) - options);
    EXPECT_NE(line.find(" --av-scenery=" + sceneryB), std::string::npos) << line;
    EXPECT_EQ(line.find("sceneryA"), std::string::npos) << line;
    EXPECT_NE(line.find(" --addon=" + demo), std::string::npos) << line;
    EXPECT_LT(line.find("--av-scenery="), line.find("--addon=")) << line;
    EXPECT_NE(text.find("Registered add-on 'Demo' (org.example.demo)"), std::string::npos);
    EXPECT_EQ(qmlComplaints(text), "");
}

TEST_F(AddOnsPageProcessTest, AModulesLabelOpensItsDetailsAndBackReturnsToTheLists)
{
    const std::string demo = std::string(VANESIM_SOURCE_DATA_DIR) + "/Addons/demo";
    std::ofstream((home / "Aerovane" / "Aerovane.ini").utf8Str(), std::ios::app)
        << "[addon-modules]\n1\\path=" << demo << "\n1\\enable=true\nsize=1\n";
    ChildProcess* program = start({"--launcher"});
    const std::string window = waitForWindow(kTitle);
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(waitForLog("launcher: window shown"));
    click(window, 50, kAddOnsPageY);
    ASSERT_TRUE(waitForLog("launcher page: Add-ons"));
    click(window, kModuleLabelX, kModuleRowY);
    ASSERT_TRUE(waitForLog("launcher add-on details: org.example.demo"));
    EXPECT_EQ(run({"import", "-window", window, (tmp.path() / "addon-details.png").utf8Str()}), 0);
    click(window, kBackX, kBackY);
    // The lists are back: the row opens the details again.
    click(window, kModuleLabelX, kModuleRowY);
    ASSERT_TRUE(waitForLog("launcher add-on details: org.example.demo", 2));
    openMenuItem(window, kQuitY);
    EXPECT_EQ(program->wait(), 0);
    EXPECT_EQ(qmlComplaints(log()), "");
}

} // namespace
