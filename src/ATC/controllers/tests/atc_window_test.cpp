// The user at a CYVR gate answers ATC through the dialog's keys, as users do, on a private X
// server: ATC > Dialog opens the replies, key 2 draws the ground network into the scene (read
// back through a dump of the terrain branch) and key 1 makes the start-up call, which the
// ground controller answers. The ground networks come from tools/make_groundnets.py.

#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/props/props_io.hpp"

#include <fstream>

namespace {

class ATCWindowTest : public avtest::ProgramWindowTest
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
    void click(std::pair<int, int> at)
    {
        ASSERT_EQ(avtest::runTool({"xdotool", "mousemove", "--window", window, std::to_string(at.first),
                                   std::to_string(at.second), "click", "1"}),
                  0);
    }
    /// A key pressed with the pointer in the window's lower half, clear of the dialog, as a
    /// user flying holds it (without a window manager the window under the pointer has the
    /// keyboard).
    void key(const std::string& name)
    {
        ASSERT_EQ(avtest::runTool({"xdotool", "mousemove", "--window", window, "512", "700", "key", name}), 0);
    }
    /// The bar's entry that runs `command`, as "/sim/menubar/layout/menu[i]/item[j]".
    static std::string entryRunning(const std::string& command)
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
    /// The terrain branch as the program dumps it into the user's Export folder (in the
    /// plain .osg form, which names images instead of writing their pixels).
    std::string dumpedTerrain(int n)
    {
        const std::string name = "atc-terrain-" + std::to_string(n) + ".osg";
        client->run("dump-terrainbranch filename=" + name);
        client->get("/sim/menubar/visibility");  // answered after the dump
        std::ifstream in((home / "Export" / name).utf8Str());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::unique_ptr<avtest::PropertyClient> client;
    std::string window;
};

TEST_F(ATCWindowTest, KeyTwoDrawsTheGroundNetworkAndKeyOneMakesTheStartUpCall)
{
    const std::string entry = entryRunning("ATC-dialog");
    ASSERT_FALSE(entry.empty());
    const KSPath scenery = root / "scenery";
    std::string said;
    ASSERT_EQ(avtest::runTool({"/usr/bin/python3", KS_TEST_DIR "/../../../../tools/make_groundnets.py", "--out",
                               scenery.utf8Str()},
                              &said),
              0)
        << said;
    const KSPath scripts = root / "scripts";
    keelson::Dir(scripts).create(0755);
    std::ofstream(scripts.utf8Str() + "/atc.emb")
        << "_setlistener(\"/sim/messages/atc\", func { print(\"atc: \" ~ getprop(\"/sim/messages/atc\")); });\n";

    start({"--speed=4", "--geometry=1024x768", "--airport=CYVR", "--parkpos=AVAILABLE", "--callsign=USER", "--enable-ai-traffic",
           "--start-date-gmt=2024:01:03:06:19:30", "--av-scenery=" + scenery.utf8Str(),
           "--allow-ember-read=" + scripts.utf8Str(), "--prop:/ember/atc/file=" + scripts.utf8Str() + "/atc.emb"});
    connect();

    // ATC > Dialog: the replies show once the start-up controller offers the call.
    click(middleOf(entry.substr(0, entry.rfind('/'))));
    passFrames(3);
    click(middleOf(entry));
    ASSERT_TRUE(waitUntil([&] { return client->get("/sim/atc/opt[1]") == "false"; }, 3000)) << output;
    EXPECT_EQ(dumpedTerrain(0).find("ATC ground network"), std::string::npos) << "nothing drawn before key 2";

    key("2");
    int dumps = 0;
    ASSERT_TRUE(waitUntil([&] { return dumpedTerrain(++dumps).find("ATC ground network") != std::string::npos; }, 20))
        << output;
    EXPECT_EQ(client->get("/sim/atc/transmission-num"), "-1") << "the toggle is taken once";

    // The controller takes the call once it is due and the frequency is free; before that a
    // reply goes unheard and the offer stands again, so the user presses 1 again. What is
    // said is read from the log (the script prints every message): the next message replaces
    // one in the property tree within seconds, sooner than a loaded machine's frames let the
    // test ask.
    EXPECT_TRUE(waitUntil(
        [&] {
            if (client->get("/sim/atc/transmission-num") == "-1")
                key("1");
            return logHolds("atc: CYVR-Ground, This is USER. Position G");
        },
        3000))
        << output;
    EXPECT_TRUE(waitUntil(
        [&] {
            client->get("/sim/menubar/visibility");
            return logHolds("atc: USER. Start-up approved.");
        },
        3000))
        << output;
}

} // namespace
