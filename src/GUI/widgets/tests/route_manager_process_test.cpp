// The route manager through the program as users start it, on a private X server: two
// waypoints given with --wp show as the plan's two rows in Autopilot > Route Manager, and a
// drag of the second row onto the first moves it to the top of the plan. The rows' places
// are found as a user finds them: by trying, downwards from above the list, until a drag
// answers. Every wait is on the program's state, asked once a frame, with a bound.

#include "src/Viewer/tests/window_fixture.hpp"

#include "keelson/props/props_io.hpp"

namespace {

class RouteManagerProcessTest : public avtest::ProgramWindowTest
{
protected:
    void connect()
    {
        ASSERT_TRUE(readUntil("Splash screen faded out")) << output;
        ASSERT_GT(port, 0) << output;
        client = std::make_unique<avtest::PropertyClient>(port);
        ASSERT_TRUE(client->connected());
        ASSERT_TRUE(waitUntil([&] { return client->get("/sim/menubar/layout/menu/y") == "0"; })) << output;
        origin = avtest::windowGeometry("Aerovane");
        ASSERT_GE(origin.x, 0);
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
        std::string said;
        ASSERT_EQ(avtest::runTool(args, &said), 0) << args[1] << " " << said;
    }
    void moveTo(int x, int y) { xdotool({"mousemove", std::to_string(origin.x + x), std::to_string(origin.y + y)}); }
    void click(int x, int y)
    {
        moveTo(x, y);
        xdotool({"click", "1"});
        passFrames(2);
    }
    void openFromMenu(const std::string& dialog)
    {
        KSPropertyNode_ptr bar = new KSPropertyNode;
        readProperties(KSPath(VANESIM_SOURCE_DATA_DIR) / "gui/menubar.xml", bar.get());
        const PropertyList menus = bar->getChildren("menu");
        for (size_t i = 0; i < menus.size(); ++i) {
            const PropertyList items = menus[i]->getChildren("item");
            for (size_t j = 0; j < items.size(); ++j)
                for (const KSPropertyNode_ptr& binding : items[j]->getChildren("binding"))
                    if (binding->getStringValue("dialog-name") == dialog) {
                        const std::string menu = "/sim/menubar/layout/menu[" + std::to_string(i) + "]";
                        const auto m = middleOf(menu);
                        click(m.first, m.second);
                        const auto e = middleOf(menu + "/item[" + std::to_string(j) + "]");
                        click(e.first, e.second);
                        return;
                    }
        }
        FAIL() << "no menu entry shows " << dialog;
    }
    /// A drag with the left button from (x, y) `rise` pixels up, a frame between its steps.
    void dragUp(int x, int y, int rise)
    {
        moveTo(x, y);
        passFrames(1);
        xdotool({"mousedown", "1"});
        passFrames(2);
        for (int step = 1; step <= 4; ++step) {
            moveTo(x, y - rise * step / 4);
            passFrames(2);
        }
        xdotool({"mouseup", "1"});
        passFrames(3);
    }

    std::unique_ptr<avtest::PropertyClient> client;
    avtest::WindowGeometry origin;
};

TEST_F(RouteManagerProcessTest, DraggingTheSecondWaypointOntoTheFirstMovesItToTheTop)
{
    start({"--geometry=1024x768", "--airport=CYVR", "--enable-freeze", "--wp=YVR", "--wp=YYJ"});
    connect();
    const std::string route = "/autopilot/route-manager/route/";
    ASSERT_EQ(client->get(route + "num"), "2") << output;
    ASSERT_EQ(client->get(route + "wp[0]/id"), "YVR");
    ASSERT_EQ(client->get(route + "wp[1]/id"), "YYJ");

    openFromMenu("route-manager");
    ASSERT_TRUE(waitUntil([&] { return client->get("/sim/gui/dialogs/current-dialog") == "route-manager"; }))
        << output;
    passFrames(3);

    // The list starts under the dialog's title (its first row near y 230 in a 1024x768
    // window); its rows are some 20 pixels high. A drag
    // from the upper part of the second row to the first row's upper part moves it; one
    // from the first row or from below the rows moves nothing.
    const int x = 300;
    int movedFrom = -1;
    for (int y = 220; y < 420 && movedFrom < 0; y += 4) {
        dragUp(x, y, 22);
        if (client->get(route + "wp[0]/id") == "YYJ")
            movedFrom = y;
        ASSERT_EQ(client->get(route + "num"), "2") << "at " << y;
    }
    ASSERT_GT(movedFrom, 0) << "no drag moved a waypoint";
    EXPECT_EQ(client->get(route + "wp[1]/id"), "YVR");
    client->run("exit");
    EXPECT_TRUE(readUntil("moveWaypoint: from 1 to 0")) << output;
}

} // namespace
