// The KLN89's page framework (subpages and OBS course on knob 2, the left field's name,
// number, distance, placeholders and scratch-pad message) and the NAV page (leg, tracks and
// times of NAV 1, the flag layout, the arrival time of NAV 3, the map, menu and scan of NAV 4).
#include "src/Instrumentation/KLN89/kln89.hpp"
#include "src/Instrumentation/KLN89/kln89_picture.hpp"
#include "src/Instrumentation/dclgps/tests/unit_fixture.hpp"

#include "src/Cockpit/panel/raster_area.hpp"

#include <gtest/gtest.h>

namespace {

// Checks what the pages have in common and the NAV page by setting the unit's state directly,
// redrawing and reading back text or pixels. show selects a page, redraw draws it from the values
// the test wrote, and left, right and picture then read that one frame. Rows count from the
// bottom, so 3 is the top row. In pixel checks 47 is the left edge of the right field, and the
// number added to it is the column within that field.
class Kln89PagesTest : public gpstest::UnitTest
{
protected:
    void SetUp() override
    {
        UnitTest::SetUp();
        area = std::make_shared<RasterArea2D>(158, 40, 158, 40, 0, 0);
        kln89 = new KLN89(area);
        kln89->bind();
        kln89->init();
        kln89->update(0.0);
    }
    void TearDown() override
    {
        // The switch is a property outside the unit and would outlast it, so it is put back before
        // the next test starts.
        avSetBool("/instrumentation/kln89/scan-pull", false);
        kln89->unbind();
        kln89.reset();
        UnitTest::TearDown();
    }
    KLN89& u() { return *kln89; }
    KLN89NavPage& nav() { return static_cast<KLN89NavPage&>(*kln89->_pages[6]); }
    void show(int page, int subPage = 0)
    {
        // Index, pointer and subpage belong together: the index picks the page, and the pointer is
        // what redraw uses.
        kln89->_curPage = page;
        kln89->_activePage = kln89->_pages[std::size_t(page)].get();
        kln89->_activePage->_subPage = subPage;
    }
    /// Draws the active page again from the state as the test left it.
    void redraw(double dt = 0.0)
    {
        // Starting a frame discards the text and pixels of the one before, so checks made after a
        // redraw see this draw alone. The unit's update is left out, and with it any new
        // computation of the values a test has set.
        kln89->beginFrame();
        kln89->activePage()->Update(dt);
    }
    std::string right(int row) { return kln89->frameText(2, row).substr(0, 16); }
    std::string left(int row) { return kln89->frameText(1, row).substr(0, 6); }
    KLN89Picture picture() const { return KLN89Picture(area->queued()); }
    /// Plan 0 of waypoints along the equator, one degree apart.
    void plan(std::initializer_list<const char*> ids)
    {
        auto& wps = kln89->_flightPlans[0]->waypoints;
        wps.clear();
        float lon = 0.0f;
        for (const char* id : ids) {
            wps.emplace_back(id, 0.0f, lon, GPS_WP_USR);
            lon += float(kGpsDegToRad);
        }
    }

    std::shared_ptr<RasterArea2D> area;
    KSSharedPtr<KLN89> kln89;
};

TEST_F(Kln89PagesTest, KnobTwoWrapsTheSubpagesOrTurnsTheObsCourse)
{
    KLN89Page& apt = *u()._pages[8]; // the CAL page steps its subpages as every page does
    ASSERT_EQ(apt.GetNSubPages(), 8);
    // The eight subpages run from 0 to 7, so a left turn from 0 gives 7 and a right turn from 7
    // gives 0.
    apt.Knob2Left1();
    EXPECT_EQ(apt.GetSubPage(), 7);
    apt.Knob2Right1();
    EXPECT_EQ(apt.GetSubPage(), 0);
    apt._subPage = 7;
    apt.Knob2Right1();
    EXPECT_EQ(apt.GetSubPage(), 0);

    avSetBool("/instrumentation/kln89/scan-pull", true);
    apt.Knob2Left1();
    EXPECT_EQ(apt.GetSubPage(), 0) << "scan-pull with the cursor off keeps the subpage";
    // With OBS mode on as well, the same knob turns the course. It is a whole number of degrees
    // from 0 to 359, so one step left of 0 is 359.
    u()._obsMode = true;
    u()._obsHeading = 0;
    apt._uLinePos = 0;
    apt.Knob2Left1();
    EXPECT_EQ(u()._obsHeading, 359);
    apt.Knob2Right1();
    EXPECT_EQ(u()._obsHeading, 0);
}

TEST_F(Kln89PagesTest, TheLeftFieldNamesThePageAndShowsPlaceholdersWithoutALeg)
{
    struct Case {
        int page;
        int subPage;
        std::string row0;
    };
    // APT and NAV show the subpage plus one, so subpage 2 reads NAV 3, while FPL shows the plan
    // number itself, starting at 0.
    for (const Case& c : {Case{0, 0, "APT 1 "}, Case{7, 0, "FPL 0 "}, Case{6, 2, "NAV 3 "}}) {
        show(c.page, c.subPage);
        redraw();
        EXPECT_EQ(left(0), c.row0);
    }
    // The direct-to page is held apart from the numbered pages, so show cannot select it. Its name
    // stands without a number.
    u()._activePage = u()._dirPage.get();
    redraw();
    EXPECT_EQ(left(0), "DIR   ");

    u()._navFlagged = true;
    show(0);
    redraw();
    EXPECT_EQ(left(3), "--.-nm");
    EXPECT_EQ(left(2), "------");
    show(6, 0);
    redraw();
    EXPECT_EQ(left(2), "      ") << "NAV 1 leaves the row for the speed";
}

TEST_F(Kln89PagesTest, TheDistanceKeepsFourCharacters)
{
    // The flag has to be off, or the field shows dashes instead of the distance.
    u()._navFlagged = false;
    u()._activeWaypoint = GPSWaypoint("FAR", 0.0f, 0.0f, GPS_WP_USR);
    struct Case {
        double nm;
        std::string shown;
    };
    // 99.97 is below 100 and so gets a decimal; it rounds to 100.0, and four characters of that
    // are "100.". From 100 on the number is whole, so 100.4 reads 100 with a leading blank.
    for (const Case& c : {Case{99.97, "100.nm"}, Case{100.4, " 100nm"}, Case{9.44, " 9.4nm"}, Case{1234.0, "1234nm"}}) {
        u()._dist2Act = float(c.nm * 1852.0);
        show(0);
        redraw();
        EXPECT_EQ(left(3), c.shown) << c.nm;
    }
}

TEST_F(Kln89PagesTest, AScratchpadMessageEndsAfterJustOverFourSeconds)
{
    show(0);
    KLN89Page& page = *u().activePage();
    page.ShowScratchpadMessage("Invald", " Del  ");
    for (int i = 0; i < 40; ++i)
        redraw(0.1);
    EXPECT_EQ(left(1), "Invald") << "4.0 s is not yet over four";
    EXPECT_EQ(left(0), " Del  ");
    // This step brings the total to 4.1 s and clears the flag. The page's name is looked for only
    // after one more redraw.
    redraw(0.1);
    EXPECT_FALSE(page._scratchpadMsg);
    redraw(0.1);
    EXPECT_EQ(left(0), "APT 1 ");
}

TEST_F(Kln89PagesTest, Nav1ShowsTruncatedTracksAndTheTimeOnlyAbove30Knots)
{
    show(6, 0);
    u()._navFlagged = false;
    u()._fromWaypoint = GPSWaypoint("VRA", 0.0f, 0.0f, GPS_WP_VOR);
    u()._activeWaypoint = GPSWaypoint("VRB", 0.0f, float(kGpsDegToRad), GPS_WP_VOR);
    // Tracks are cut, not rounded: 95.9 reads 95 and 93.99 reads 93. The time is rounded up to the
    // minute, so 3661 s, or 1:01:01, reads 1:02.
    u()._dtkMag = 95.9;
    u()._magTrackDeg = 93.99;
    u()._groundSpeed_ms = 15.5;
    u()._eta = 3661;
    struct Case {
        double kts;
        std::string row0End;
    };
    // The limit itself does not count: exactly 30 knots still gives dashes.
    for (const Case& c : {Case{30.0, "--:--"}, Case{30.5, " 1:02"}}) {
        u()._groundSpeed_kts = c.kts;
        redraw();
        EXPECT_EQ(right(3), " VRA    ~ VRB   ");
        EXPECT_EQ(right(1), "DTK  95' TK  93'");
        EXPECT_EQ(right(0).substr(11), c.row0End) << c.kts;
    }
    // The flagged leg: the fixed layout, whatever the modes and the cursor.
    u()._navFlagged = true;
    // These modes and the cursor would alter an unflagged page, so the fixed rows below show that
    // the flag overrides them.
    nav()._nav1DeviationMode = 1;
    nav()._nav1BearingMode = 2;
    u()._cursorActive = 1;
    nav()._uLinePos = 1;
    redraw();
    EXPECT_EQ(right(3), std::string(16, ' '));
    EXPECT_EQ(right(2), ">  ~~F~L A~G~~  ");
    EXPECT_EQ(right(1), "DTK ---' TK ---'");
    EXPECT_EQ(right(0), ">---'To    --:--");
}

TEST_F(Kln89PagesTest, ArrivalTimesCarryTheHourAndWrapTheDay)
{
    // 22:50 is minute 1370 of the day and 7000 s are 116 full minutes, which makes 1486; less the
    // 1440 of a day that is 46, or 0046. Seconds short of a minute are dropped, so 59 s after
    // 23:59 is still 2359.
    EXPECT_EQ(KLN89NavPage::ArrivalTime("22", "50", 7000), "0046");
    EXPECT_EQ(KLN89NavPage::ArrivalTime("9", "5", 60), "0906");
    EXPECT_EQ(KLN89NavPage::ArrivalTime("23", "59", 59), "2359");
    // A negative or undefined time to go has no arrival time and gives an empty string.
    EXPECT_EQ(KLN89NavPage::ArrivalTime("12", "00", -1), "");
    EXPECT_EQ(KLN89NavPage::ArrivalTime("12", "00", std::nan("")), "");
}

TEST_F(Kln89PagesTest, TrackUpBelowTwoKnotsDrawsNoMapButTheRange)
{
    show(6, 3);
    u()._mapOrientation = 2;
    u()._groundSpeed_kts = 1.5;
    u()._mapScaleIndex = 7;
    redraw();
    const KLN89Picture p = picture();
    EXPECT_EQ(p.lit(47 + 50, 12, 47 + 62, 39), 0) << "no aircraft";
    EXPECT_GT(p.lit(47, 0, 47 + 14, 8), 10) << "the range 15";

    // Exactly 2 knots is enough for the map. In this orientation the aircraft sits low in the
    // field, at height 10, which leaves more of the map ahead of it.
    u()._groundSpeed_kts = 2.0;
    redraw();
    EXPECT_GT(picture().lit(47 + 53, 7, 47 + 59, 13), 5) << "the aircraft at 56, 10";
}

TEST_F(Kln89PagesTest, TheScanStaysWithinThePlanAndDirectToOffersTheScannedWaypoint)
{
    show(6, 3);
    avSetBool("/instrumentation/kln89/scan-pull", true);
    // This fixture does not empty the plans in SetUp, so the test does it here.
    plan({});
    nav().Knob2Right1();
    EXPECT_FALSE(nav()._scanValid) << "an empty plan is not scanned";
    redraw();
    EXPECT_EQ(picture().lit(47 + 70, 0, 47 + 111, 0), 0) << "no scan line";

    plan({"AAA", "BBB", "CCC"});
    u()._activeWaypoint = GPSWaypoint("ZZZ", 0.5f, 0.5f, GPS_WP_USR); // a direct-to off the plan
    ASSERT_EQ(u().GetActiveWaypointIndex(), -1);
    EXPECT_EQ(nav().GetNav4WpId(), "ZZZ");
    // The active waypoint is not in the plan, so there is no index to start from and the scan
    // begins at 0. One step left wraps to 2, and two steps right pass 0 and end on 1, BBB.
    nav().Knob2Right1();
    EXPECT_EQ(nav()._scanIndex, 0) << "starts at the plan's first waypoint";
    nav().Knob2Left1();
    EXPECT_EQ(nav()._scanIndex, 2);
    nav().Knob2Right1();
    nav().Knob2Right1();
    EXPECT_EQ(nav().GetNav4WpId(), "BBB");
    redraw();
    EXPECT_EQ(u()._cursorActive, 0) << "no cursor while scanning";
    // Right of the scanned id's box, up to the screen's edge (x 157).
    EXPECT_EQ(picture().lit(47 + 92, 0, 157, 0), 19);

    // The direct-to page takes the scanned BBB and not the active ZZZ.
    u().DtoPressed();
    EXPECT_EQ(u()._dirPage->GetId(), "BBB");
    show(6, 0);
    EXPECT_EQ(nav().GetNav4WpId(), "") << "only on NAV 4";
}

TEST_F(Kln89PagesTest, TheMapMenuSwitchesLayersOrientationAndRange)
{
    show(6, 3);
    u()._cursorActive = 1;
    nav().CrsrPressed();
    EXPECT_EQ(nav()._uLinePos, 3);
    nav().Knob2Left1();
    EXPECT_EQ(u()._mapScaleIndex, 6);
    u()._mapScaleIndex = 0;
    nav().Knob2Left1();
    EXPECT_EQ(u()._mapScaleIndex, 20);
    // One step left of the range is the menu prompt, where ENT opens the menu. Its first item is
    // the SUA layer, which a turn of knob 2 switches on.
    nav().Knob1Left1();
    nav().EntPressed();
    ASSERT_TRUE(nav()._menuActive);
    nav().Knob2Right1();
    EXPECT_TRUE(u()._drawSUA);
    // Five steps from item 0 end on 3 because the menu stops at its last item; four items that
    // wrapped would end on 1.
    for (int i = 0; i < 5; ++i)
        nav().Knob1Right1();
    EXPECT_EQ(nav()._menuItem, 3);
    nav().Knob2Left1();
    EXPECT_EQ(u()._mapOrientation, 2);
    redraw();
    nav().ClrPressed();
    EXPECT_FALSE(nav()._menuActive);
}

} // namespace
