// The route manager through the program as users start it, on a private X server: two
// waypoints given with --wp show as the plan's two rows in Autopilot > Route Manager, and a
// drag of the second row onto the first moves it to the top of the plan. The rows' places
// are found as a user finds them: by trying, downwards from above the list, until a drag
// answers. Every wait is on the program's state, asked once a frame, with a bound.

#include "src/GUI/widgets/tests/dialog_process_fixture.hpp"

namespace {

class RouteManagerProcessTest : public avtest::DialogProcessTest
{
protected:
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
