// The KLN89's FPL page: the rows of plan 0 and of the stored plans, the value columns, the
// approach's header line, deleting, typing an identifier, "Use?", "Inverted?" and "Copy FPL 0?".
#include "src/Instrumentation/KLN89/kln89.hpp"
#include "src/Instrumentation/dclgps/tests/unit_fixture.hpp"

#include "src/Cockpit/panel/raster_area.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Puts the flight plan page of a bare unit through its keys and checks it by the text it draws and
// by the plans it leaves behind. The tests fill plans, pick one with show, turn knobs or press
// buttons on the page or the unit, and redraw before reading a row, since row returns what the
// last frame recorded. Line positions tie the tests together: on a stored plan 1 and 2 are the
// choices in the top row, 4 is the first waypoint, and the rows below count on from there.
class Kln89FplTest : public gpstest::UnitTest
{
protected:
    void SetUp() override
    {
        UnitTest::SetUp();
        vor("ABC", 0.0, 0.5);
        vor("ABD", 0.0, 2.0);
        area = std::make_shared<RasterArea2D>(158, 40, 158, 40, 0, 0);
        kln89 = new KLN89(area);
        kln89->bind();
        kln89->init();
        // The plans are emptied after init, so nothing that init may put into them reaches a test,
        // and before the first update, which then already sees empty plans.
        for (auto& plan : kln89->_flightPlans)
            plan->waypoints.clear();
        kln89->update(0.0);
        show(0);
    }
    void TearDown() override
    {
        kln89->unbind();
        kln89.reset();
        UnitTest::TearDown();
    }
    KLN89& u() { return *kln89; }
    KLN89FplPage& fpl() { return static_cast<KLN89FplPage&>(*kln89->_pages[7]); }
    void show(int plan)
    {
        // Index, page pointer and subpage are set by hand and have to agree; the subpage is the
        // plan number. The page's top row and cursor line are not touched, so they carry over from
        // whatever the test did before.
        u()._curPage = 7;
        u()._activePage = &fpl();
        fpl()._subPage = plan;
    }
    void redraw(double dt = 0.0)
    {
        u()._blink = false;
        u().beginFrame();
        u().activePage()->Update(dt);
    }
    std::string row(int r) { return u().frameText(2, r).substr(0, 16); }
    void cursor()
    {
        // The flag goes first because the page's own handler is called directly, without the
        // unit's button handler that would otherwise switch the cursor.
        u()._cursorActive = 1;
        fpl().CrsrPressed();
    }
    /// A plan of waypoints along the equator, a degree apart, with their approach roles.
    void fill(int n, std::initializer_list<std::pair<const char*, GPSAppWpType>> wps)
    {
        auto& plan = u()._flightPlans[std::size_t(n)]->waypoints;
        plan.clear();
        float lon = 0.0f;
        for (auto [id, role] : wps) {
            // Longitudes are in radians. One degree along the equator is 60 nm, so the second and
            // third waypoints lie 60 and 120 nm from the first, which are the figures the distance
            // column is expected to show.
            plan.emplace_back(id, 0.0f, lon, GPS_WP_USR);
            plan.back().appType = role;
            lon += float(kGpsDegToRad);
        }
    }
    std::vector<std::string> ids(int n)
    {
        std::vector<std::string> out;
        for (const GPSWaypoint& wp : u()._flightPlans[std::size_t(n)]->waypoints)
            out.push_back(wp.id);
        return out;
    }

    std::shared_ptr<RasterArea2D> area;
    KSSharedPtr<KLN89> kln89;
};

TEST_F(Kln89FplTest, AnEmptyPlanZeroShowsItsFirstSlotAndTheCursorGoesThere)
{
    redraw();
    EXPECT_EQ(row(3), "  1:_____       ");
    EXPECT_EQ(row(2), std::string(16, ' '));
    cursor();
    EXPECT_EQ(fpl()._uLinePos, 4);
}

TEST_F(Kln89FplTest, AStoredPlanShowsThreeRowsFromItsTopRow)
{
    constexpr auto none = GPS_APP_NONE;
    // With the top row at 0 the three waypoints fill the rows below the choices. With the top row
    // at 1 the window moves down by one and the free slot after the last waypoint, number 4, comes
    // into view.
    fill(3, {{"AAA", none}, {"BBB", none}, {"CCC", none}});
    show(3);
    redraw();
    EXPECT_EQ(row(3), "Use? Inverted?  ");
    EXPECT_EQ(row(2), "  1:AAA     >Dis");
    EXPECT_EQ(row(1), "  2:BBB       60");
    EXPECT_EQ(row(0), "  3:CCC      120");
    fpl()._topRow = 1;
    redraw();
    EXPECT_EQ(row(2).substr(0, 8), "  2:BBB ");
    EXPECT_EQ(row(1).substr(0, 8), "  3:CCC ");
    EXPECT_EQ(row(0), "  4:_____       ");

    // Neither fill nor show resets the top row, which is still 1 from the plan before. One
    // waypoint and its free slot need only two of the three rows, so the list is expected to start
    // at number 1 again.
    fill(4, {{"AAA", none}});
    show(4);
    redraw();
    EXPECT_EQ(row(2).substr(0, 8), "  1:AAA ");
    EXPECT_EQ(row(1), "  2:_____       ");
}

TEST_F(Kln89FplTest, TheValueColumnsOfPlanZero)
{
    constexpr auto none = GPS_APP_NONE;
    fill(0, {{"AAA", none}, {"BBB", none}, {"CCC", none}});
    u()._activeWaypoint = u()._flightPlans[0]->waypoints[0];
    struct Case {
        int column;
        bool obs;
        std::string row2;
    };
    const Case cases[] = {{1, false, "  2:BBB         "}, {2, false, "  2:BBB         "}, {3, false, "  2:BBB      90'"},
                          {3, true, "  2:BBB      90'"}};
    // Runs parallel to cases, and the loop indexes both with i, so a new case needs its label
    // here. Column 3 appears twice because its heading depends on the OBS mode.
    const char* labels[] = {"ETE", "UTC", "Dtk", "OBS"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        fpl()._activeColumn = cases[i].column;
        fpl()._topRow = 0;
        u()._obsMode = cases[i].obs;
        redraw();
        EXPECT_EQ(row(3).substr(12), std::string(">") + labels[i]);
        // The courses are magnetic: the 90 true of the equator less the variation there.
        const std::string shown = row(2);
        // Only the number and identifier are compared with the table. The course depends on the
        // local variation, so for column 3 just the closing degree sign is required, which the
        // recorded text holds as an apostrophe.
        EXPECT_EQ(shown.substr(0, 8), cases[i].row2.substr(0, 8));
        if (cases[i].column == 3)
            EXPECT_EQ(shown.back(), '\'') << shown;
        else
            EXPECT_EQ(shown.substr(8), "        ") << labels[i];
    }
}

TEST_F(Kln89FplTest, AnApproachsHeaderAndWaypointsAreNotEditedFromThePlan)
{
    fill(0, {{"AAA", GPS_APP_NONE}, {"IAF", GPS_IAF}, {"FAF", GPS_FAF}, {"RW16", GPS_MAP}, {"HOLD", GPS_MAHP}});
    u()._approachLoaded = true;
    u()._approachAbbrev = "RNAV";
    u()._approachRwyStr = "16";
    u()._approachID = "KBLI";
    u()._activeWaypoint = u()._flightPlans[0]->waypoints[0];
    cursor();
    fpl()._topRow = 0;
    fpl()._uLinePos = 5; // the header line
    redraw();
    EXPECT_EQ(row(2).substr(0, 12), " RNAV  16   ");
    EXPECT_EQ(row(1).substr(0, 9), "  2 IAFi ") << "numbers skip the header";
    fpl().Knob2Right1();
    redraw();
    EXPECT_EQ(row(2).substr(0, 13), " CHANGE APPR?");
    fpl().EntPressed();
    EXPECT_EQ(ids(0).size(), 5u);
    fpl().Knob1Right1();
    redraw();
    EXPECT_EQ(row(2).substr(0, 12), " RNAV  16   ");

    // CLR on an approach waypoint: "Invald" / " Del  " for four seconds, nothing deleted.
    ASSERT_EQ(fpl()._uLinePos, 6);
    fpl().ClrPressed();
    redraw();
    EXPECT_EQ(u().frameText(1, 1).substr(0, 6), "Invald");
    EXPECT_EQ(u().frameText(1, 0).substr(0, 6), " Del  ");
    EXPECT_EQ(ids(0).size(), 5u);
    // 41 steps of 0.1 s make 4.1 s, just past the four seconds. The redraw above passed no time,
    // so it does not count.
    for (int i = 0; i < 41; ++i)
        redraw(0.1);
    EXPECT_FALSE(fpl()._scratchpadMsg);
    fpl().Knob2Right1();
    EXPECT_TRUE(fpl()._scratchpadMsg) << "no waypoint typed over it either";
    EXPECT_EQ(fpl()._scratchpadLine2, " Add  ");
    EXPECT_EQ(ids(0).size(), 5u);
}

TEST_F(Kln89FplTest, UseInvertedAndCopyFillPlansAndKeepTheirRoles)
{
    constexpr auto none = GPS_APP_NONE;
    fill(2, {{"A", none}, {"B", none}, {"C", none}});
    show(2);
    cursor();
    ASSERT_EQ(fpl()._uLinePos, 1);
    fpl().Knob1Right1();
    ASSERT_EQ(fpl()._uLinePos, 2);
    fpl().EntPressed();
    EXPECT_EQ(ids(0), (std::vector<std::string>{"C", "B", "A"}));
    EXPECT_EQ(ids(2), (std::vector<std::string>{"A", "B", "C"})) << "the stored plan stays";
    EXPECT_EQ(fpl().GetSubPage(), 0);
    EXPECT_EQ(u()._cursorActive, 0);

    fill(0, {{"AAA", none}, {"IAF", GPS_IAF}, {"RW16", GPS_MAP}});
    // Plan 5 has been empty since SetUp, and that is why the top row offers the copy. There is a
    // single choice here, so one step left from the first waypoint row at 4 lands on 1.
    show(5);
    redraw();
    EXPECT_EQ(row(3).substr(0, 11), "Copy FPL 0?");
    cursor();
    EXPECT_EQ(fpl()._uLinePos, 4) << "an empty plan's cursor starts on its first row";
    fpl().Knob1Left1();
    ASSERT_EQ(fpl()._uLinePos, 1);
    fpl().EntPressed();
    const auto& copied = u()._flightPlans[5]->waypoints;
    ASSERT_EQ(copied.size(), 3u);
    EXPECT_EQ(copied[1].appType, GPS_IAF);
    EXPECT_EQ(copied[2].appType, GPS_MAP);

    // Plan 5 now holds three waypoints, so the cursor starts on "Use?" this time and no knob turn
    // is needed.
    show(5);
    cursor();
    fpl().EntPressed(); // "Use?"
    EXPECT_EQ(ids(0), (std::vector<std::string>{"AAA", "IAF", "RW16"}));
}

TEST_F(Kln89FplTest, TypingFindsTheNearestMatchAndAPrefixWithoutOneKeepsTheCharacters)
{
    // ABC and ABD from SetUp share their first two letters, so A and AB both have two candidates
    // and distance decides. AC fits neither.
    cursor();
    ASSERT_EQ(fpl()._uLinePos, 4);
    fpl().Knob2Right1(); // 'A'
    EXPECT_EQ(fpl()._entryText, "ABC") << "the nearest A...";
    EXPECT_EQ(ids(0), std::vector<std::string>{"ABC"}) << "put in the plan at once";
    fpl().Knob1Right1();
    // The entry shows ABC with the cursor on its second character, so one click turns B into C and
    // the completed third letter drops away.
    fpl().Knob2Right1(); // "AC": nothing
    EXPECT_EQ(fpl()._entryText, "AC");
    EXPECT_EQ(ids(0), std::vector<std::string>{"ABC"}) << "the last found stays";
    fpl().Knob2Left1(); // "AB" again
    EXPECT_EQ(fpl()._entryText, "ABC");
    redraw();
    EXPECT_EQ(row(3).substr(0, 8), "  1:ABC ");

    // ENT sends it to its waypoint page; CLR there takes it out of the plan again.
    fpl().EntPressed();
    EXPECT_EQ(u().activePage()->GetName(), "VOR");
    redraw();
    EXPECT_EQ(u().activePage()->GetId(), "ABC");
    // Sent through the unit, because the VOR page is now the active one and has to receive the
    // key.
    u().ClrPressed();
    EXPECT_EQ(u().activePage(), &fpl());
    EXPECT_TRUE(ids(0).empty());

    // Deleting a waypoint asks first.
    fill(0, {{"AAA", GPS_APP_NONE}, {"BBB", GPS_APP_NONE}});
    fpl()._uLinePos = 4;
    fpl()._topRow = 0;
    fpl().ClrPressed();
    EXPECT_TRUE(fpl()._confirmDeleteWp);
    EXPECT_EQ(ids(0).size(), 2u);
    fpl().EntPressed();
    EXPECT_EQ(ids(0), std::vector<std::string>{"BBB"});
}

TEST_F(Kln89FplTest, AnyCommandsInAnyOrderAndOddReceiverValuesLoseNoPlan)
{
    fill(3, {{"A", GPS_APP_NONE}, {"B", GPS_APP_NONE}});
    // These are the unit's own entry points, not the page's, so a key goes to whichever page the
    // earlier keys have opened.
    void (KLN89::*ops[])() = {&KLN89::Knob1Left1, &KLN89::Knob1Right1, &KLN89::Knob2Left1, &KLN89::Knob2Right1,
                              &KLN89::CrsrPressed, &KLN89::EntPressed, &KLN89::ClrPressed};
    unsigned seed = 7;
    for (int i = 0; i < 3000; ++i) {
        // A fixed seed makes a failing run repeatable. Unsigned arithmetic wraps by definition,
        // and the picks use shifted bits because the lowest bits of such a generator repeat after
        // very few steps.
        seed = seed * 1103515245u + 12345u;
        (u().*ops[(seed >> 16) % std::size(ops)])();
        if (i % 7 == 0)
            u().update(0.1);
        if (i % 53 == 0) {
            // Receiver values no receiver should give, and the map's modes.
            const double odd[] = {std::nan(""), HUGE_VAL, -1e300, 49.0, 0.0};
            const char* paths[] = {"/instrumentation/gps/indicated-latitude-deg",
                                   "/instrumentation/gps/indicated-longitude-deg",
                                   "/instrumentation/gps/indicated-ground-speed-kt",
                                   "/instrumentation/gps/indicated-track-true-deg"};
            // A value stays in its property until a later round overwrites it, so the updates in
            // between run on it. The list also holds two ordinary numbers, 49 and 0, which takes a
            // reading back from NaN or infinity to something usable.
            avSetDouble(paths[(seed >> 8) % 4], odd[(seed >> 12) % 5]);
            avSetBool("/instrumentation/kln89/scan-pull", (seed >> 20) & 1);
            u()._mapOrientation = int((seed >> 24) % 3);
        }
    }
    // The keys may edit or empty a plan, so contents are not compared. What has to hold is that a
    // waypoint left in a plan still has an identifier.
    for (const auto& plan : u()._flightPlans)
        for (const GPSWaypoint& wp : plan->waypoints)
            EXPECT_FALSE(wp.id.empty());
}

} // namespace
