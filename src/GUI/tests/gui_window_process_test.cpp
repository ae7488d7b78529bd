// The simulator as users start it, on a private X server: the menu bar across the top of the
// window opens a dialog and the dialog's key closes it; an error notice shows in a message
// pop-up whose OK removes it; a bad option is shown in the system's box, which Return closes.
// Where the bar's titles and entries lie is the program's own layout (it publishes it under
// /sim/menubar/layout); the program's property server tells what it did. Every wait is on the
// program's state, asked once a frame, with a bound.

#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/props/props_io.hpp"

#include <functional>

namespace {

class GuiWindowProcessTest : public avtest::ProgramWindowTest
{
protected:
    /// Connects to the property server once the window is up and PUI has built the bar.
    void connect()
    {
        ASSERT_TRUE(readUntil("Splash screen faded out")) << output;
        ASSERT_GT(port, 0) << output;
        client = std::make_unique<avtest::PropertyClient>(port);
        ASSERT_TRUE(client->connected());
        // The bar is at the top once PUI has drawn it.
        ASSERT_TRUE(waitUntil([&] { return client->get("/sim/menubar/layout/menu/y") == "0"; })) << output;
        std::string ids;
        avtest::xdotoolSearch({"--name", "^Aerovane$"}, &ids);
        window = ids.substr(0, ids.find('\n'));
        ASSERT_FALSE(window.empty());
    }
    /// Lets the program run `frames` frames (one answer each).
    void passFrames(int frames)
    {
        for (int i = 0; i < frames; ++i)
            client->get("/sim/menubar/visibility");
    }
    /// The middle of a widget the bar published, in window pixels.
    std::pair<int, int> middleOf(const std::string& layoutPath)
    {
        const int x = std::stoi(client->get(layoutPath + "/x")), y = std::stoi(client->get(layoutPath + "/y"));
        const int w = std::stoi(client->get(layoutPath + "/width")), h = std::stoi(client->get(layoutPath + "/height"));
        return {x + w / 2, y + h / 2};
    }
    void click(std::pair<int, int> at)
    {
        ASSERT_EQ(avtest::runTool({"xdotool", "mousemove", "--window", window, std::to_string(at.first),
                                   std::to_string(at.second), "click", "1"}),
                  0);
    }
    void key(const std::string& name) { ASSERT_EQ(avtest::runTool({"xdotool", "key", name}), 0); }

    std::unique_ptr<avtest::PropertyClient> client;
    std::string window;
};

/// The layout path of the bar's entry whose binding runs `command` (with `dialog` as its
/// dialog-name when given), from the bar's description; empty when there is none.
std::string entryRunning(const std::string& command, const std::string& dialog = "")
{
    KSPropertyNode_ptr bar = new KSPropertyNode;
    readProperties(KSPath(VANESIM_SOURCE_DATA_DIR) / "gui/menubar.xml", bar.get());
    const PropertyList menus = bar->getChildren("menu");
    for (size_t i = 0; i < menus.size(); ++i) {
        const PropertyList items = menus[i]->getChildren("item");
        for (size_t j = 0; j < items.size(); ++j)
            for (const KSPropertyNode_ptr& binding : items[j]->getChildren("binding"))
                if (binding->getStringValue("command") == command &&
                    (dialog.empty() || binding->getStringValue("dialog-name") == dialog))
                    return "/sim/menubar/layout/menu[" + std::to_string(i) + "]/item[" + std::to_string(j) + "]";
    }
    return {};
}

TEST_F(GuiWindowProcessTest, TheMenuBarOpensTheAirportListAndItsKeyClosesItAndTakesAScreenshot)
{
    const std::string entry = entryRunning("dialog-show", "airports");
    const std::string screenshot = entryRunning("screen-capture");
    ASSERT_FALSE(entry.empty());
    ASSERT_FALSE(screenshot.empty());

    start({});
    connect();
    EXPECT_EQ(client->get("/sim/menubar/visibility"), "true");
    click(middleOf(entry.substr(0, entry.rfind('/'))));
    // The menu opens in the frame that reads the click.
    passFrames(3);
    click(middleOf(entry));
    EXPECT_TRUE(waitUntil([&] { return client->get("/sim/gui/dialogs/airports/open") == "true"; })) << output;
    EXPECT_EQ(client->get("/sim/gui/dialogs/current-dialog"), "airports");

    // Esc is the Close button's key.
    key("Escape");
    EXPECT_TRUE(waitUntil([&] { return client->get("/sim/gui/dialogs/airports/open") == "false"; })) << output;

    // File > Screenshot: a PNG in the user's Export folder, named in screenshot-last.
    click(middleOf(screenshot.substr(0, screenshot.rfind('/'))));
    passFrames(3);
    click(middleOf(screenshot));
    EXPECT_TRUE(waitUntil([&] { return client->get("/sim/signals/screenshot") == "true"; })) << output;
    const std::string file = client->get("/sim/paths/screenshot-last");
    EXPECT_EQ(KSPath(file).dir(), (home / "Export").realpath().utf8Str());
    osg::ref_ptr<osg::Image> shot = osgDB::readRefImageFile(file);
    EXPECT_TRUE(shot.valid()) << file;
}

TEST_F(GuiWindowProcessTest, AScriptsNoticeShowsInAPopUpThatOkRemovesAndSetCursorMovesThePointer)
{
    // The test's properties start the script's requests: a document that is not there, and
    // the pointer moved to x 200.
    const std::string script =
        "_setlistener(\"/test/ask-document\", func {"
        "  var n = props.Node.new(); n.setValue(\"path\", \"Docs/no-such-page.html\");"
        "  _avcommand(\"open-browser\", n._g);"
        "});"
        "_setlistener(\"/test/move-pointer\", func {"
        "  var n = props.Node.new(); n.setValue(\"x\", 200);"
        "  _avcommand(\"set-cursor\", n._g);"
        "});"
        "_setlistener(\"/test/dump\", func {"
        "  var n = props.Node.new(); n.setValue(\"filename\", \"/proc/refused.osgt\");"
        "  _avcommand(\"dump-scenegraph\", n._g);"
        "});";
    start({"--prop:/ember/guitest/script=" + script});
    connect();
    client->set("/test/ask-document", "1");
    const std::string text = "/sim/gui/dialogs/message-0/message";
    EXPECT_TRUE(waitUntil([&] { return client->get(text) == "Sorry, file not found!"; })) << output;
    EXPECT_EQ(client->get("/sim/gui/dialogs/current-dialog"), "message-0");
    EXPECT_EQ(client->get("/sim/gui/dialogs/message-0/dialog/text/label"), "Sorry, file not found!");
    key("Escape");
    EXPECT_TRUE(waitUntil([&] { return client->get(text).empty(); })) << output;

    // The pointer is somewhere in the window, as the program saw it; set-cursor keeps its y.
    ASSERT_EQ(avtest::runTool({"xdotool", "mousemove", "--window", window, "500", "400"}), 0);
    ASSERT_TRUE(waitUntil([&] { return client->get("/devices/status/mice/mouse/y") == "400"; })) << output;
    client->set("/test/move-pointer", "1");
    std::string location;
    EXPECT_TRUE(waitUntil([&] {
        passFrames(1);
        location.clear();
        avtest::runTool({"xdotool", "getmouselocation", "--shell"}, &location);
        return location.find("X=200\n") != std::string::npos;
    })) << location;
    EXPECT_NE(location.find("X=200\nY=400\n"), std::string::npos) << location;
    EXPECT_EQ(client->get("/devices/status/mice/mouse/x"), "200");

    // A dump to a place the whitelist refuses says so in a pop-up.
    client->set("/test/dump", "1");
    EXPECT_TRUE(waitUntil([&] { return client->get(text) == "Failed to save to \"/proc/refused.osgt\"."; })) << output;
}

TEST_F(GuiWindowProcessTest, ABadOptionIsShownInTheSystemBoxThatReturnCloses)
{
    start({"--no-such-option"});
    // The box is the program's first window.
    ASSERT_TRUE(avtest::closeBoxWithReturn("Unknown option")) << output;
    readUntil("no line says this");
    EXPECT_NE(program->wait(), 0);
    program.reset();
}

} // namespace
