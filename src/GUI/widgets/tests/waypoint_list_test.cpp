// The waypoint list as a dialog builds it, over a plan of our own: row texts, moves, the
// drag of a row to a gap with the pointer's thresholds, auto-scroll on a driven clock, an
// empty list without a route manager, and the route manager's signals followed. PUI answers a fixed screen; nothing is drawn here.

#include "src/GUI/widgets/waypoint_list.hpp"
#include "src/GUI/tests/gui_fixture.hpp"

#include "src/Autopilot/route_mgr.hpp"

#include "src/Navaids/route/route_path.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"

#include <cstdio>

namespace {

using namespace aerovane;

class WaypointListTest : public guitest::GuiTest
{
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        makePlan();
    }
    void makePlan()
    {
        // Forty waypoints lie 0.1 degrees apart along one parallel, more rows than the 200-pixel
        // list can show, so tests can scroll. Waypoint 2 is the current one, so a test sees
        // whether a move carries it along.
        plan = new FlightPlan;
        for (int i = 0; i < 40; ++i)
            plan->insertWayptAtIndex(new BasicWaypt(KSGeod::fromDeg(-123 + 0.1 * i, 49), "WP" + std::to_string(i), plan.get()), i);
        plan->setCurrentIndex(2);
    }
    // A missing widget is reported here but does not end the test, so callers check the pointer
    // themselves.
    ScrolledWaypointList* openList()
    {
        AVPUIDialog* dialog = open("<name>route</name><x>0</x><y>0</y><width>600</width><height>300</height>"
                                   "<waypointlist><name>w</name><x>0</x><y>0</y><width>600</width><height>200</height>"
                                   "</waypointlist>");
        auto* container = dialog ? dynamic_cast<ScrolledWaypointList*>(find(dialog, "w")) : nullptr;
        EXPECT_TRUE(container);
        return container;
    }
    // No route manager exists in these tests, so the list starts without a model and is given the
    // fixture's plan directly. The clock reads a member, so auto-scroll advances only as far as a
    // test says.
    WaypointList* listOverPlan()
    {
        ScrolledWaypointList* container = openList();
        if (!container)
            return nullptr;
        WaypointList* list = container->list();
        list->setModel(std::make_unique<FlightPlanWaypointModel>(plan));
        list->setClock([this] { return clock; });
        return list;
    }
    /// Parent coordinates of the middle of a row (its top edge plus half a row).
    int rowY(WaypointList* list, int row) const
    {
        // PUI's y grows upwards while rows count downwards from the top edge. With rows of 20
        // pixels, a top edge at 200 and no scroll, row 2 has its middle at 200 - 40 - 10 = 150.
        const int h = list->rowHeight();
        return list->getABox()->max[1] - (row * h - list->scrollOffset()) - h / 2;
    }
    std::string identAt(int index) const { return plan->legAtIndex(index)->waypoint()->ident(); }

    // makePlan() replaces this plan, so a model built earlier would still hold the old one.
    FlightPlanRef plan;
    double clock = 100.0;
};

TEST_F(WaypointListTest, RowTexts)
{
    // The first two cases sit on either side of the rounding step: (9949 + 50) / 100 gives 99,
    // shown in feet, and (9950 + 50) / 100 gives 100, shown as a flight level. 250.9 knots is cut
    // to 250, not rounded.
    const struct {
        double altitudeFt;
        RouteRestriction altitudeKind;
        double speed;
        RouteRestriction speedKind;
        const char* altitude;
        const char* speedText;
    } cases[] = {
        {9949, RouteRestriction::above, 0, RouteRestriction::none, "9900'A", ""},
        {9950, RouteRestriction::above, 0, RouteRestriction::none, "FL100A", ""},
        {3000, RouteRestriction::at, 0, RouteRestriction::none, "3000' ", ""},
        {2500, RouteRestriction::below, 0.78, RouteRestriction::mach, "2500'B", "0.78M"},
        {0, RouteRestriction::none, 250.9, RouteRestriction::at, "", "250Kts"},
    };
    RoutePath path(plan.get());
    for (const auto& c : cases) {
        BasicWaypt wpt(KSGeod::fromDeg(-123, 49), "ABC", plan.get());
        wpt.setAltitude(c.altitudeFt, c.altitudeKind);
        wpt.setSpeed(c.speed, c.speedKind);
        const WaypointRowText text = waypointRowText(wpt, 3, path, false, 0);
        // The row has three digits and the identifier is padded to five places, which leaves two
        // blanks after "ABC".
        EXPECT_EQ(text.ident, "003   ABC  ");
        EXPECT_EQ(text.altitude, c.altitude) << c.altitudeFt;
        EXPECT_EQ(text.speed, c.speedText) << c.speed;
    }
    const WayptRef first = plan->legAtIndex(0)->waypoint();
    // No leg leads to the first row, so it has no track and distance; with positions switched on
    // it does have a second column.
    EXPECT_EQ(waypointRowText(*first, 0, path, false, 0).second, "");
    char expected[64];
    std::snprintf(expected, sizeof expected, "%03.0f %5.1fnm", path.trackForIndex(5),
                  path.distanceForIndex(5) * 0.0005399568034557235);
    EXPECT_EQ(waypointRowText(*plan->legAtIndex(5)->waypoint(), 5, path, false, 0).second, expected);
    EXPECT_NE(waypointRowText(*first, 0, path, true, 0).second, "") << "positions shown";
    // A discontinuity gets an identifier and nothing more.
    Discontinuity gap(plan.get());
    EXPECT_EQ(waypointRowText(gap, 7, path, false, 0).second, "");
}

TEST_F(WaypointListTest, MovesKeepTheCurrentWaypoint)
{
    // `to` names the gap above that row, counted before the row is taken out. From 2 to 5
    // therefore lands at 4, and from 5 to 1 lands at 1 and pushes the current waypoint from 2 to
    // 3.
    const struct {
        int from, to;
        int landsAt;
        int current;
    } cases[] = {{2, 5, 4, 4}, {5, 1, 1, 3}, {0, 3, 2, 1}, {2, 2, 2, 2}};
    for (const auto& c : cases) {
        // A fresh plan for each case puts the current index back to 2 and undoes the previous
        // move.
        makePlan();
        FlightPlanWaypointModel model(plan);
        const std::string moved = identAt(c.from);
        model.moveWaypoint(c.from, c.to);
        EXPECT_EQ(identAt(c.landsAt), moved) << c.from << " " << c.to;
        EXPECT_EQ(plan->currentIndex(), c.current) << c.from << " " << c.to;
        EXPECT_EQ(plan->numLegs(), 40);
    }
}

TEST_F(WaypointListTest, DraggingRowTwoAboveRowFiveMovesItToFour)
{
    WaypointList* list = listOverPlan();
    ASSERT_TRUE(list);
    const int x = list->getABox()->min[0] + 50;
    const int from = rowY(list, 2);
    list->doHit(PU_LEFT_BUTTON, PU_DOWN, x, from);
    // The distance is the sum of both offsets, 2 + 2 here and 2 + 3 in the next step, where the
    // drag begins.
    list->doHit(PU_LEFT_BUTTON, PU_DRAG, x + 2, from - 2); // 4 pixels: no drag yet
    EXPECT_FALSE(list->dragging());
    list->doHit(PU_LEFT_BUTTON, PU_DRAG, x + 2, from - 3); // 5 pixels
    EXPECT_TRUE(list->dragging());
    // The gap above row 5 is its top edge.
    const int gap = list->getABox()->max[1] - 5 * list->rowHeight();
    list->doHit(PU_LEFT_BUTTON, PU_DRAG, x, gap);
    EXPECT_EQ(list->dragTargetRow(), 5);
    list->doHit(PU_LEFT_BUTTON, PU_UP, x, gap);
    EXPECT_FALSE(list->dragging());
    // Row 5 moves up to 4 when row 2 is taken out, so the dropped row lands at 4; the selection
    // and the current waypoint go with it.
    EXPECT_EQ(identAt(4), "WP2");
    EXPECT_EQ(list->selectedRow(), 4);
    EXPECT_EQ(plan->currentIndex(), 4);
}

TEST_F(WaypointListTest, GeneratedWaypointsAndDiscontinuitiesDoNotMove)
{
    // Both rows are prepared before the list opens: row 1 is flagged as generated and row 3
    // becomes a discontinuity.
    plan->legAtIndex(1)->waypoint()->setFlag(WayptFlag::generated);
    plan->insertWayptAtIndex(new Discontinuity(plan.get()), 3);
    WaypointList* list = listOverPlan();
    ASSERT_TRUE(list);
    const int x = list->getABox()->min[0] + 50;
    for (int row : {1, 3}) {
        list->doHit(PU_LEFT_BUTTON, PU_DOWN, x, rowY(list, row));
        // Five pixels are enough to start a drag, so only the kind of waypoint can prevent it
        // here.
        list->doHit(PU_LEFT_BUTTON, PU_DRAG, x, rowY(list, row) - 5);
        EXPECT_FALSE(list->dragging()) << row;
        list->doHit(PU_LEFT_BUTTON, PU_UP, x, rowY(list, row) - 5);
    }
}

TEST_F(WaypointListTest, ARowHeldBelowTheListScrollsAt200PixelsASecond)
{
    WaypointList* list = listOverPlan();
    ASSERT_TRUE(list);
    // The steps below scroll by 150 pixels in total, so the list needs room to move.
    ASSERT_GT(list->maxScroll(), 100);
    const int x = list->getABox()->min[0] + 50;
    list->doHit(PU_LEFT_BUTTON, PU_DOWN, x, rowY(list, 0));
    list->doHit(PU_LEFT_BUTTON, PU_DRAG, x, rowY(list, 0) - 10);
    ASSERT_TRUE(list->dragging());
    // Leaving through the lower edge starts the auto-scroll and notes the time; the scrolling
    // itself happens in draw().
    list->doHit(PU_LEFT_BUTTON, PU_DRAG, x, list->getABox()->min[1] - 10);
    // A quarter of a second at 200 pixels a second is 50 pixels, and the half second after it adds
    // 100, which makes 150.
    clock += 0.25;
    list->draw(0, 0);
    EXPECT_EQ(list->scrollOffset(), 50);
    clock += 0.5;
    list->draw(0, 0);
    EXPECT_EQ(list->scrollOffset(), 150);
    EXPECT_EQ(list->dragTargetRow(), list->lastFullyVisibleRow() + 1);
    // Released below the list: nothing moves.
    list->doHit(PU_LEFT_BUTTON, PU_UP, x, list->getABox()->min[1] - 10);
    EXPECT_FALSE(list->dragging());
    EXPECT_EQ(identAt(0), "WP0");
}

TEST_F(WaypointListTest, ClicksSelectAndTheSelectedRowSwitchesTheSecondColumn)
{
    WaypointList* list = listOverPlan();
    ASSERT_TRUE(list);
    const int x = list->getABox()->min[0] + 50;
    // Nothing is selected at first, so the first click selects row 3; the second finds it already
    // selected and switches the column instead.
    list->doHit(PU_LEFT_BUTTON, PU_DOWN, x, rowY(list, 3));
    list->doHit(PU_LEFT_BUTTON, PU_UP, x, rowY(list, 3));
    EXPECT_EQ(list->selectedRow(), 3);
    EXPECT_FALSE(list->showPositions());
    list->doHit(PU_LEFT_BUTTON, PU_DOWN, x, rowY(list, 3));
    list->doHit(PU_LEFT_BUTTON, PU_UP, x, rowY(list, 3));
    EXPECT_TRUE(list->showPositions());
}

TEST_F(WaypointListTest, WithoutRouteManagerTheListIsEmptyAndTakesNoDrag)
{
    ScrolledWaypointList* container = openList();
    ASSERT_TRUE(container);
    WaypointList* list = container->list();
    // The list's constructor finds no active plan and sets no model, so every call below must cope
    // with a null model.
    EXPECT_EQ(list->waypointCount(), 0);
    EXPECT_FALSE(container->showsScrollBar());
    const int x = list->getABox()->min[0] + 50, y = list->getABox()->max[1] - 5;
    list->doHit(PU_LEFT_BUTTON, PU_DOWN, x, y);
    list->doHit(PU_LEFT_BUTTON, PU_DRAG, x, y - 30);
    EXPECT_FALSE(list->dragging());
    list->doHit(PU_LEFT_BUTTON, PU_UP, x, y - 30);
    list->draw(0, 0);
    EXPECT_EQ(list->selectedRow(), -1);
}

TEST_F(WaypointListTest, FollowsTheRouteManagersEditsAndItsNewPlan)
{
    // The manager is registered under the name the list looks up, and before the dialog opens,
    // because the list asks for the active plan in its constructor.
    KSSharedPtr<AVRouteMgr> mgr = new AVRouteMgr;
    globals->getSubsystemMgr()->add("route-manager", mgr, KSSubsystemMgr::GENERAL, 0.0);
    mgr->init();
    // Three rows fit into the 200 pixels, so the container starts without a scroll bar.
    FlightPlanRef shown = new FlightPlan;
    for (int i = 0; i < 3; ++i)
        shown->insertWayptAtIndex(new BasicWaypt(KSGeod::fromDeg(-123 + 0.1 * i, 49), "A" + std::to_string(i), shown.get()), i);
    mgr->setFlightPlan(shown);
    ScrolledWaypointList* container = openList();
    ASSERT_TRUE(container);
    WaypointList* list = container->list();
    EXPECT_EQ(list->waypointCount(), 3);
    EXPECT_FALSE(container->showsScrollBar());

    // The plan edited elsewhere ("edited"): the list is laid out anew and now scrolls.
    for (int i = 3; i < 40; ++i)
        shown->insertWayptAtIndex(new BasicWaypt(KSGeod::fromDeg(-123 + 0.1 * i, 49), "A" + std::to_string(i), shown.get()), i);
    // Nothing here calls the list: the count and the scroll bar follow from the manager's signal
    // alone.
    EXPECT_EQ(list->waypointCount(), 40);
    EXPECT_TRUE(container->showsScrollBar());

    // Another plan made the active one ("flightplan-changed"): the list shows it.
    FlightPlanRef other = new FlightPlan;
    other->insertWayptAtIndex(new BasicWaypt(KSGeod::fromDeg(-122, 48), "B0", other.get()), 0);
    other->insertWayptAtIndex(new BasicWaypt(KSGeod::fromDeg(-122, 48.5), "B1", other.get()), 1);
    mgr->setFlightPlan(other);
    EXPECT_EQ(list->waypointCount(), 2);
    ASSERT_TRUE(list->model());
    EXPECT_EQ(list->model()->waypointAt(1)->ident(), "B1");
    EXPECT_FALSE(container->showsScrollBar());

    // The manager is taken out again, so tests that expect none do not find this one.
    globals->getSubsystemMgr()->remove("route-manager");
}

} // namespace
