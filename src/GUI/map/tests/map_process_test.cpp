// The map through the program as users start it, on a private X server: View > Map opens the
// dialog around the aircraft at CYVR, its runways show in magenta and the field's VOR in
// blue, the wheel zooms and a drag pans off the aircraft. Every wait is on the program's
// state, asked once a frame, with a bound.

#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/props/props_io.hpp"

namespace {

class MapProcessTest : public avtest::ProgramWindowTest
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
    }
    void passFrames(int frames)
    {
        for (int i = 0; i < frames; ++i)
            client->get("/sim/menubar/visibility");
    }
    std::pair<int, int> middleOf(const std::string& layoutPath)
    {
        const int x = std::stoi(client->get(layoutPath + "/x")), y = std::stoi(client->get(layoutPath + "/y"));
        const int w = std::stoi(client->get(layoutPath + "/width")), h = std::stoi(client->get(layoutPath + "/height"));
        return {x + w / 2, y + h / 2};
    }
    void xdotool(std::vector<std::string> args)
    {
        args.insert(args.begin(), "xdotool");
        ASSERT_EQ(avtest::runTool(args), 0);
    }
    void click(std::pair<int, int> at, int button = 1)
    {
        xdotool({"mousemove", "--window", window, std::to_string(at.first), std::to_string(at.second), "click",
                 std::to_string(button)});
    }
    /// The layout path of the bar's entry that shows the dialog.
    static std::string entryShowing(const std::string& dialog)
    {
        KSPropertyNode_ptr bar = new KSPropertyNode;
        readProperties(KSPath(VANESIM_SOURCE_DATA_DIR) / "gui/menubar.xml", bar.get());
        const PropertyList menus = bar->getChildren("menu");
        for (size_t i = 0; i < menus.size(); ++i) {
            const PropertyList items = menus[i]->getChildren("item");
            for (size_t j = 0; j < items.size(); ++j)
                for (const KSPropertyNode_ptr& binding : items[j]->getChildren("binding"))
                    if (binding->getStringValue("command") == std::string("dialog-show") &&
                        binding->getStringValue("dialog-name") == dialog)
                        return "/sim/menubar/layout/menu[" + std::to_string(i) + "]/item[" + std::to_string(j) + "]";
        }
        return {};
    }
    void openFromMenu(const std::string& dialog)
    {
        const std::string entry = entryShowing(dialog);
        ASSERT_FALSE(entry.empty());
        click(middleOf(entry.substr(0, entry.rfind('/'))));
        passFrames(3);
        click(middleOf(entry));
    }

    std::unique_ptr<avtest::PropertyClient> client;
    std::string window;
};

TEST_F(MapProcessTest, ViewMapShowsCyvrAndTheWheelZoomsAndADragPans)
{
    start({"--geometry=1024x768", "--airport=CYVR", "--enable-freeze"});
    connect();
    openFromMenu("map");
    const std::string base = "/sim/gui/dialogs/map/";
    ASSERT_TRUE(waitUntil([&] { return client->get(base + "zoom") == "6"; })) << output;
    EXPECT_EQ(client->get(base + "centre-on-aircraft"), "true");
    passFrames(5);

    const avtest::WindowGeometry g = avtest::windowGeometry("Aerovane");
    const std::string file = (root / "map.png").utf8Str();
    osg::ref_ptr<osg::Image> shot = avtest::screenshot(file);
    ASSERT_TRUE(shot.valid());
    int magenta = 0, blue = 0;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            const osg::Vec4 p = shot->getColor(g.x + x, shot->t() - 1 - (g.y + y));
            magenta += p.r() > 0.9f && p.g() < 0.1f && p.b() > 0.9f;
            blue += p.r() < 0.1f && p.g() < 0.1f && p.b() > 0.9f;
        }
    EXPECT_GT(magenta, 20) << "no runway outlines (" << file << ")";
    EXPECT_GT(blue, 5) << "no VOR (" << file << ")";

    // The wheel over the map's middle (the dialog is centred on the window).
    const std::pair<int, int> middle{g.width / 2, g.height / 2};
    click(middle, 4);
    EXPECT_TRUE(waitUntil([&] { return client->get(base + "zoom") == "7"; })) << output;
    click(middle, 5);
    EXPECT_TRUE(waitUntil([&] { return client->get(base + "zoom") == "6"; })) << output;

    xdotool({"mousemove", "--window", window, std::to_string(middle.first), std::to_string(middle.second), "mousedown", "1"});
    passFrames(2);
    xdotool({"mousemove", "--window", window, std::to_string(middle.first + 40), std::to_string(middle.second + 20)});
    passFrames(2);
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(waitUntil([&] { return client->get(base + "centre-on-aircraft") == "false"; })) << output;
}

} // namespace
