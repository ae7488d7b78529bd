// The simulator as users start it with a root QML, on a private X server: the layer draws the
// QML over the view in the main window, a click on a QML button runs its command, and after
// an edit of the file the Debug menu's Reload QML shows the edit. The shipped main.qml opens
// its about box in the window. Every wait is on the program's state, asked once a frame.

#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/props/props_io.hpp"

#include <string>

namespace {

/// A red square at the window's top left and, below it, a button that opens the PUI map.
const char* const kTestRoot = R"(
import QtQuick 2.15
import Aerovane 1.0
Item {
    Rectangle { x: 0; y: 0; width: 100; height: 100; color: "#ff0000" }
    Rectangle {
        x: 0; y: 200; width: 100; height: 50; color: "#ffff00"
        MouseArea { anchors.fill: parent; onClicked: System.command("dialog-show", {"dialog-name": "map"}) }
    }
}
)";

class QuickProcessTest : public avtest::ProgramWindowTest
{
protected:
    void connect()
    {
        ASSERT_TRUE(readUntil("Splash screen faded out")) << output;
        ASSERT_GT(port, 0) << output;
        client = std::make_unique<avtest::PropertyClient>(port);
        ASSERT_TRUE(client->connected());
        ASSERT_TRUE(waitUntil([&] { return client->get("/sim/menubar/layout/menu/y") == "0"; })) << output;
        std::string ids;
        avtest::runTool({"xdotool", "search", "--name", "^Aerovane$"}, &ids);
        window = ids.substr(0, ids.find('\n'));
        ASSERT_FALSE(window.empty());
        geometry = avtest::windowGeometry("Aerovane");
    }
    void passFrames(int frames)
    {
        for (int i = 0; i < frames; ++i)
            client->get("/sim/menubar/visibility");
    }
    void click(int x, int y)
    {
        ASSERT_EQ(avtest::runTool({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y),
                                   "click", "1"}),
                  0);
    }
    /// The mean colour of an n x n block at (x, y) of the window, from a screenshot now.
    osg::Vec3 colourAt(int x, int y, int n)
    {
        const KSPath file = root / "shot.ppm";
        EXPECT_EQ(avtest::runTool({"import", "-window", "root", "-depth", "8", file.utf8Str()}), 0);
        const avtest::PPM screen = avtest::PPM::read(file);
        if (screen.width <= 0)
            return {-1, -1, -1};
        return screen.mean(geometry.x + x, geometry.y + y, n);
    }
    /// Waits (a frame per look) until the block's colour is near `want`.
    bool waitForColour(int x, int y, int n, osg::Vec3 want)
    {
        return waitUntil(
            [&] {
                passFrames(2);
                return (colourAt(x, y, n) - want).length() < 30;
            },
            60);
    }
    /// The middle of the bar entry that runs `command`, in window pixels, and its menu's.
    std::pair<int, int> middleOf(const std::string& layoutPath)
    {

        const int x = std::stoi(client->get(layoutPath + "/x")), y = std::stoi(client->get(layoutPath + "/y"));
        const int w = std::stoi(client->get(layoutPath + "/width")), h = std::stoi(client->get(layoutPath + "/height"));
        return {x + w / 2, y + h / 2};
    }
    std::string entryRunning(const std::string& command)
    {
        KSPropertyNode_ptr bar = new KSPropertyNode;
        readProperties(KSPath(VANESIM_SOURCE_DATA_DIR) / "gui/menubar.xml", bar.get());
        const PropertyList menus = bar->getChildren("menu");
        for (size_t i = 0; i < menus.size(); ++i) {
            const PropertyList items = menus[i]->getChildren("item");
            for (size_t j = 0; j < items.size(); ++j)
                for (const KSPropertyNode_ptr& binding : items[j]->getChildren("binding"))
                    if (binding->getStringValue("command") == command)
                        return "/sim/menubar/layout/menu[" + std::to_string(i) + "]/item[" + std::to_string(j) + "]";
        }
        return {};
    }

    std::unique_ptr<avtest::PropertyClient> client;
    std::string window;
    avtest::WindowGeometry geometry;
};

TEST_F(QuickProcessTest, TheRootQmlIsDrawnClickedAndReloadedFromTheDebugMenu)
{
    const std::string reload = entryRunning("reload-quick-gui");

    ASSERT_FALSE(reload.empty());
    // The root QML lies in the user's folder, which the simulator may read.
    const KSPath qml = home / "qml" / "main.qml";
    avtest::writeFile(qml, kTestRoot);
    start({"--prop:/sim/gui/qml-root-path=" + qml.utf8Str()});
    connect();

    // Red in the top left corner, over the sky; the sky beside it.
    EXPECT_TRUE(waitForColour(10, 10, 80, osg::Vec3(255, 0, 0))) << output;
    const osg::Vec3 sky = colourAt(300, 40, 20);
    EXPECT_LT(sky.x(), 200) << sky.x() << " " << sky.y() << " " << sky.z();

    // The QML button runs its command: the PUI map opens.
    click(50, 225);
    EXPECT_TRUE(waitUntil([&] { return client->get("/sim/gui/dialogs/current-dialog") == "map"; })) << output;

    // After an edit, Debug > Reload QML shows it.
    std::string edited = kTestRoot;
    edited.replace(edited.find("#ff0000"), 7, "#00ff00");
    avtest::writeFile(qml, edited);
    const std::string menu = reload.substr(0, reload.rfind('/'));
    const auto title = middleOf(menu);
    click(title.first, title.second);
    passFrames(3);
    const auto entry = middleOf(reload);
    click(entry.first, entry.second);
    EXPECT_TRUE(waitForColour(10, 10, 80, osg::Vec3(0, 255, 0))) << output;
    EXPECT_EQ(output.find("root object not a QQuickItem"), std::string::npos);
}

TEST_F(QuickProcessTest, TheShippedQmlOpensItsAboutBoxInTheWindow)
{
    start({"--prop:/sim/gui/qml-root-path=" + std::string(VANESIM_SOURCE_DATA_DIR) + "/gui/qml/main.qml"});
    connect();
    // The About button at the lower left; the box opens at (100, 100) with 400 x 400.
    const osg::Vec3 before = colourAt(250, 250, 20);
    click(30, geometry.height - 21);
    EXPECT_TRUE(waitForColour(250, 250, 20, osg::Vec3(0xe8, 0xeb, 0xf0)))
        << before.x() << " " << before.y() << " " << before.z() << "\n"
        << output;
    // No QML warning: every file of the shipped QML loads.
    EXPECT_EQ(output.find(".qml:"), std::string::npos) << output;
}

} // namespace
