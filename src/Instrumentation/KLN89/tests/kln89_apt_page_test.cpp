// The KLN89's APT page: the nearest airport of a typed prefix, name, time zone, fuel line,
// runways longest first, frequencies, the inner knob through the screens, and APT 8's
// approach list, transitions, review and loading into flight plan 0.
#include "src/Instrumentation/KLN89/tests/kln89_fixture.hpp"

#include <cstdlib>
#include <map>
#include <random>

namespace {

// Indexes into the unit's _pages, which _curPage also holds; they follow the outer knob's order,
// so FPL, the eighth, is 7.
constexpr int kApt = 0, kFpl = 7;

// The aircraft at 48.80 N 122.50 W. Distances by GeographicLib, as
//   echo "48.80 -122.50 LAT LON" | GeodSolve -i -p 3
const std::map<std::string, double> kDistanceM = {
    {"KBLZ", 31341.849}, // 48.60 -122.80
    {"KBLA", 26640.344}, // 49.00 -122.30
    {"KBLI", 3142.228},  // 48.79 -122.54
};

// Takes degrees, but the waypoint holds float radians. The type is GPS_WP_INT for every role, even
// a runway's missed approach point.
GPSWaypoint fix(const char* id, double latDeg, double lonDeg, GPSAppWpType role)
{
    GPSWaypoint wp(id, float(latDeg * kGpsDegToRad), float(lonDeg * kGpsDegToRad), GPS_WP_INT);
    wp.appType = role;
    return wp;
}

// Fills the cache with a few invented and real idents, places the aircraft, then starts the unit.
// The tests mostly write the page's fields directly and redraw, so each starts from a known state
// without knob turns; presses through u() go by way of the unit, those through apt() straight to
// the page.
class Kln89AptPageTest : public kln89test::UnitPageTest
{
protected:
    void SetUp() override
    {
        UnitPageTest::SetUp();
        // Three airports share the prefix KBL so that distance has to decide between them; each
        // needs its entry in kDistanceM.
        airport("KBLZ", 48.60, -122.80);
        airport("KBLA", 49.00, -122.30);
        kbli = airport("KBLI", 48.79, -122.54);
        runwayPair(kbli, "16", "34", 48.80, -122.54, 2000.0, 1);
        // Tower goes in before ground, yet the page test expects ground first, so the expected
        // order is not that of insertion. Frequencies are in kHz: 118700 is shown as 118.70.
        for (auto [type, khz] : {std::pair{AVPositioned::TOWER, 118700}, {AVPositioned::GROUND, 121600},
                                 {AVPositioned::ATIS, 134450}, {AVPositioned::UNICOM, 122950}})
            cache->insertCommStation(type, "KBLI", KSGeod::fromDeg(-122.54, 48.79), khz, 25, kbli);
        const PositionedID rwys = airport("RWYS", 48.0, -122.0);
        for (auto [ident, length] : {std::pair{"01", 1500.0}, {"05", 2500.0}, {"09", 2000.0}})
            runway(rwys, ident, 48.0, -122.0, length, 2);
        // FAS1 and FAS2 differ by only 20 m of runway, to catch the length at which the fuel line
        // changes. FTRF is longer than both but has another surface, and FNON has no runway at
        // all.
        runway(airport("FAS1", 45.0, -122.3), "09", 45.0, -122.3, 1200.0, 1);
        runway(airport("FAS2", 45.0, 5.0), "09", 45.0, 5.0, 1220.0, 1);
        runway(airport("FTRF", 45.0, -100.0), "09", 45.0, -100.0, 1500.0, 3);
        airport("FNON", 45.0, -90.0);
        fly(48.80, -122.50);
        start();
    }
    void runway(PositionedID apt, const char* ident, double lat, double lon, double lengthM, int surface)
    {
        // KSGeod::fromDeg takes longitude first, while this helper takes latitude first; keep the
        // swap when changing either.
        cache->insertRunway(AVPositioned::RUNWAY, ident, KSGeod::fromDeg(lon, lat), apt, 90.0, lengthM, 30.0, 0.0, 0.0,
                            surface);
    }
    void runwayPair(PositionedID apt, const char* a, const char* b, double lat, double lon, double lengthM, int surface)
    {
        NavDataCache::RunwayEnd first{a, KSGeod::fromDeg(lon, lat), 160.0};
        // The far end lies 0.02 degrees south with the reciprocal heading, 160 + 180 = 340.
        NavDataCache::RunwayEnd second{b, KSGeod::fromDeg(lon, lat - 0.02), 340.0};
        cache->insertRunwayPair(first, second, apt, lengthM, 45.0, surface);
    }
    /// An approach of KBLI into the unit's table, with one transition per initial fix.
    void approach(const char* ident, std::initializer_list<const char*> initialFixes)
    {
        auto np = std::make_unique<AVNPIAP>();
        np->_aptIdent = "KBLI";
        np->_ident = ident;
        np->_rwyStr = "16";
        np->_name = "RNAV (GPS) RWY 16";
        // Every initial fix becomes a transition of its own with a single waypoint, so the number
        // of idents passed decides whether the page has a choice to offer.
        for (const char* iaf : initialFixes)
            np->_IAF.push_back({fix(iaf, 48.95, -122.58, GPS_IAF)});
        // Three waypoints follow the initial fix, so a review lists four. HOLDX lies at the
        // initial fixes' position but has its own ident.
        np->_IAP = {fix("FAFIX", 48.87, -122.56, GPS_FAF), fix("RW16", 48.80, -122.54, GPS_MAP),
                    fix("HOLDX", 48.95, -122.58, GPS_MAHP)};
        // The table takes ownership. It is written directly, so approaches can be added after
        // start().
        u()._approachesByAirport["KBLI"].push_back(std::move(np));
    }
    KLN89AptPage& apt() { return page<KLN89AptPage>(kApt); }
    // Sub-pages count from 0: subPage 7 is APT 8.
    void showAirport(const std::string& ident, int subPage)
    {
        show(kApt, subPage);
        apt()._aptIdent = ident;
        redraw();
        redraw();
    }
    std::vector<std::string> ids(const std::vector<GPSWaypoint>& wps)
    {
        std::vector<std::string> out;
        for (const GPSWaypoint& wp : wps)
            out.push_back(wp.id);
        return out;
    }
    /// APT 8 with the cursor on the first approach.
    void toApproaches()
    {
        showAirport("KBLI", 7);
        cursor();
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(apt()._uLinePos, 5);
    }

    PositionedID kbli = 0;
};

TEST_F(Kln89AptPageTest, ThreeCharactersShowTheNearestAirportBeginningWithThemAndFourAreExact)
{
    navtest::Sql sql(cacheFile().utf8Str());
    std::string nearest;
    // The expected airport is worked out from the cache's own rows and the independent distances,
    // not from the unit. A KBL airport missing from kDistanceM makes at() throw.
    for (const std::string& ident : sql.rows("SELECT ident FROM positioned WHERE type=1 AND ident LIKE 'KBL%'"))
        if (nearest.empty() || kDistanceM.at(ident) < kDistanceM.at(nearest))
            nearest = ident;
    ASSERT_EQ(nearest, "KBLI");
    show(kApt, 0);
    apt()._aptIdent = "KBL";
    redraw();
    // The page replaces the typed prefix with the full ident it found, here KBLI at 3.1 km against
    // 26.6 and 31.3 km.
    EXPECT_EQ(apt()._aptIdent, nearest);
    EXPECT_EQ(right(3).substr(0, 5), " KBLI");
    EXPECT_EQ(right(2).substr(0, 4), "KBLI") << "its name";
    EXPECT_EQ(right(1), "                ") << "not in the town table";

    // KBLA is farther away than KBLI, so keeping it shows that a full ident is not swapped for a
    // nearer neighbour.
    apt()._aptIdent = "KBLA";
    redraw();
    EXPECT_EQ(apt()._aptIdent, "KBLA");
    apt()._aptIdent = "KBLQ";
    redraw();
    EXPECT_EQ(rows(), (std::vector<std::string>{" KBLQ", "", "", ""})) << "no match keeps the typed text alone";
}

TEST_F(Kln89AptPageTest, RunwaysAreListedLongestFirstTwoAScreen)
{
    showAirport("RWYS", 3);
    // Three runways at two a screen need two screens.
    EXPECT_EQ(apt()._rwyScreenCount, 2);
    EXPECT_EQ(rows(), (std::vector<std::string>{" RWYS    05 /", " 8202ft  HRD", "         01 /", " 4921ft  HRD"}));
    EXPECT_EQ(left(0).substr(3, 1), "+") << "more screens";
    apt().Knob2Right1();
    redraw();
    // Lengths are stored in metres and shown in rounded feet: 2000 / 0.3048 = 6561.7, shown as
    // 6562.
    EXPECT_EQ(rows(), (std::vector<std::string>{" RWYS    09 /", " 6562ft  HRD", "", ""}));
    // The altitude unit setting also governs runway lengths, so the same runway now reads in
    // metres.
    u()._altUnits = 1;
    redraw();
    EXPECT_EQ(rows()[1], " 2000m   HRD");

    showAirport("KBLI", 3);
    EXPECT_EQ(rows()[0], " KBLI    16 /34") << "with the reciprocal end";
}

// The zone is the longitude over 15, to the nearest hour: -122.3 gives -8.15 and so UTC-08, -100
// gives -6.67 and so UTC-07. At 5 degrees east it is zero, shown as plain UTC with no daylight
// time.
TEST_F(Kln89AptPageTest, TheTimeZoneFollowsFifteenDegreeBandsAndTheFuelLineTheFirstRunway)
{
    struct Case {
        const char* airport;
        std::vector<std::string> rows;
    } cases[] = {
        {"FAS1", {" FAS1", "UTC-08(-07DT)", "100L", "NO APR"}},
        {"FAS2", {" FAS2", "UTC", "JET 100L", "NO APR"}},
        {"FTRF", {" FTRF", "UTC-07(-06DT)", "", "NO APR"}},
        {"FNON", {" FNON", "UTC-06(-05DT)", "", "NO APR"}},
    };
    for (const Case& c : cases) {
        showAirport(c.airport, 2);
        EXPECT_EQ(rows(), c.rows) << c.airport;
    }
    // The same airport line turns from NO APR to NP APR once the table holds an approach for it.
    approach("R16", {"INIFX"});
    showAirport("KBLI", 2);
    EXPECT_EQ(rows()[3], "NP APR");
    // right() counts rows from the bottom and rows() from the top, so right(2) is the line
    // rows()[1] gives.
    EXPECT_EQ(right(2).substr(3, 3), "-08");
}

TEST_F(Kln89AptPageTest, TheInnerKnobGoesThroughTheRunwayAndFrequencyScreens)
{
    showAirport("KBLI", 2);
    apt().Knob2Right1();
    EXPECT_EQ(apt()._subPage, 3);
    // With a single runway screen the next click leaves the sub-page; with more, as at RWYS, it
    // would turn the runway screen first.
    apt().Knob2Right1();
    EXPECT_EQ(apt()._subPage, 4) << "one runway screen";
    // Four stations at three a screen make two screens. The count is checked before the next
    // redraw, so it must already be known by now.
    EXPECT_EQ(apt()._freqScreenCount, 2);
    redraw();
    // In the order of the cache: by type.
    EXPECT_EQ(rows(), (std::vector<std::string>{" KBLI", "GRND*  121.60", "TWR *  118.70", "ATIS*  134.45"}));
    apt().Knob2Right1();
    EXPECT_EQ(apt()._freqScreen, 1);
    redraw();
    EXPECT_EQ(rows()[1], "       122.95") << "a station of another type has no label";
    apt().Knob2Right1();
    EXPECT_EQ(apt()._subPage, 5);
    // Going back enters the frequencies at their last screen, so the knob retraces its way: two
    // more clicks, one for the first screen and one to leave, reach the runways.
    apt().Knob2Left1();
    EXPECT_EQ(apt()._subPage, 4);
    EXPECT_EQ(apt()._freqScreen, 1);
    apt().Knob2Left1();
    apt().Knob2Left1();
    EXPECT_EQ(apt()._subPage, 3);
    apt().Knob2Left1();
    EXPECT_EQ(apt()._subPage, 2);

    show(kApt, 0);
    apt().Knob2Left1();
    EXPECT_EQ(apt()._subPage, 7) << "from APT 1 straight to the approaches";
}

TEST_F(Kln89AptPageTest, TheEntryIsCutAtTheCursorAndNeverWrittenPastItsEnd)
{
    show(kApt, 0);
    apt()._aptIdent = "KB";
    cursor();
    EXPECT_EQ(apt()._maxULinePos, 32);
    // Cursor position n stands on character n, counted from 1. With "KB" entered, position 3 may
    // append a character, but position 4 would leave a gap and is ignored.
    apt()._uLinePos = 4;
    apt().Knob2Right1();
    EXPECT_EQ(apt()._aptIdent, "KB") << "two past the end";
    apt()._uLinePos = 3;
    apt().Knob2Right1();
    EXPECT_EQ(apt()._aptIdent, "KBA");
    // Changing the first character drops all that follow: K steps back to J and "KBA" becomes "J".
    apt()._uLinePos = 1;
    apt().Knob2Left1();
    EXPECT_EQ(apt()._aptIdent, "J");
    apt()._uLinePos = 9;
    apt().Knob2Left1();
    EXPECT_EQ(apt()._aptIdent, "J");
}

TEST_F(Kln89AptPageTest, OneTransitionGoesStraightToTheReviewAndEntLoadsTheApproachBeforeTheAirport)
{
    approach("R16", {"INIFX"});
    // A reference into plan 0, so the checks after loading read the live plan; it holds only as
    // long as the unit keeps that plan object.
    auto& plan = u()._flightPlans[0]->waypoints;
    // KBLI is already the destination, so the load has to find it and insert before it instead of
    // appending.
    plan = {GPSWaypoint("KSEA", 0.8f, -2.1f, GPS_WP_APT), GPSWaypoint("KBLI", 0.85f, -2.14f, GPS_WP_APT)};
    toApproaches();
    redraw();
    EXPECT_EQ(rows(), (std::vector<std::string>{" KBLI      IAP", " 1 R16   16", "", ""}));
    u().EntPressed();
    ASSERT_TRUE(apt()._reviewingApproach);
    // The waypoints take positions 1 to 4 and the ADD line comes next, at 5.
    EXPECT_EQ(apt()._uLinePos, 5) << "on ADD TO FPL 0? (four waypoints)";
    redraw();
    EXPECT_EQ(rows(), (std::vector<std::string>{" R16   16   KBLI", " 1  INIFX", " 4  HOLDX", "  ADD TO FPL 0?"}));
    apt().Knob1Left1();
    EXPECT_EQ(apt()._reviewTop, 2);
    apt().Knob1Right1();
    EXPECT_EQ(apt()._uLinePos, 5);

    u().EntPressed();
    // The chosen initial fix and the approach's three waypoints go in as one run, and KSEA and
    // KBLI stay as they were.
    EXPECT_EQ(ids(plan), (std::vector<std::string>{"KSEA", "INIFX", "FAFIX", "RW16", "HOLDX", "KBLI"}));
    EXPECT_TRUE(u()._approachLoaded);
    EXPECT_EQ(u()._approachID, "KBLI");
    EXPECT_EQ(u()._approachAbbrev, "R16");
    // Loading hands over to the FPL page; activePage() and _curPage must agree on it, and the
    // cursor is off.
    EXPECT_EQ(u().activePage(), u()._pages[kFpl].get());
    EXPECT_EQ(u()._curPage, kFpl);
    EXPECT_EQ(u()._cursorActive, 0);

    // Plan 0 owns its copies: emptied, the approach table and the approach plan keep theirs.
    u().ClearFlightPlan(0);
    const auto& table = u()._approachesByAirport.at("KBLI");
    // The cast is unchecked and relies on approach() putting nothing but AVNPIAP entries in the
    // table.
    EXPECT_EQ(static_cast<const AVNPIAP&>(*table.front())._IAP.size(), 3u);
    EXPECT_EQ(u()._approachFP->waypoints.size(), 4u);
}

// More than one transition puts a choosing step before the review. ENT goes forward from choosing
// to review to confirmation, and CLR takes one step back at a time.
TEST_F(Kln89AptPageTest, TwoTransitionsAreChosenFirstAndALoadedApproachAsksForApproval)
{
    approach("R16", {"INIFX", "OTHER"});
    toApproaches();
    u().EntPressed();
    ASSERT_TRUE(apt()._choosingTransition);
    redraw();
    EXPECT_EQ(rows(), (std::vector<std::string>{" R16   16   KBLI", "  IAF 1 INIFX", "      2 OTHER", ""}));
    apt()._uLinePos = 2;
    u().EntPressed();
    ASSERT_TRUE(apt()._reviewingApproach);
    // The approach plan is built on entering the review, led by the transition under the cursor.
    EXPECT_EQ(u()._approachFP->waypoints.front().id, "OTHER");
    u().ClrPressed();
    EXPECT_TRUE(apt()._choosingTransition) << "CLR goes back to the transitions";
    EXPECT_EQ(apt()._uLinePos, 2);
    u().EntPressed();

    // Set by hand, with plan 0 still empty, so the later check can tell that nothing was written
    // to it.
    u()._approachLoaded = true;
    u().EntPressed();
    ASSERT_TRUE(apt()._confirmingReplace);
    redraw();
    EXPECT_EQ(rows(), (std::vector<std::string>{" R16   16   KBLI", "Replace Existing", "    Approach", "    APPROVE?"}));
    u().EntPressed();
    EXPECT_TRUE(apt()._confirmingReplace) << "approval goes no further";
    EXPECT_TRUE(u()._flightPlans[0]->waypoints.empty());
    u().ClrPressed();
    EXPECT_TRUE(apt()._reviewingApproach);
    cursor(false);
    EXPECT_FALSE(apt()._reviewingApproach) << "the cursor off closes every dialog";
}

// Drives the unit with a long random mix of presses, frames, idents and knob pulls, and checks
// every plan after every step. The two approaches give it both the direct review and the
// transition choice.
TEST_F(Kln89AptPageTest, AnyCommandsOnAnyPageLoseNoPlan)
{
    approach("R16", {"INIFX"});
    approach("S16", {"INIFX", "OTHER", "THIRD"});
    void (KLN89::*const buttons[])() = {
        &KLN89::MsgPressed, &KLN89::OBSPressed,  &KLN89::AltPressed, &KLN89::NrstPressed,
        &KLN89::DtoPressed, &KLN89::ClrPressed,  &KLN89::EntPressed, &KLN89::CrsrPressed,
        &KLN89::Knob1Left1, &KLN89::Knob1Right1, &KLN89::Knob2Left1, &KLN89::Knob2Right1};
    // Covers a full airport, one without runways, one without approaches, a single letter, an
    // empty ident, one with no match and a shared prefix. The modulo 7 below must follow this
    // array's size.
    const char* idents[] = {"KBLI", "FNON", "RWYS", "K", "", "QQQQ", "KBL"};
    // A fixed seed with plain modulo gives the same sequence with every standard library, so a
    // failing step number can be reproduced.
    std::mt19937 random(157);
    for (int i = 0; i < 6000; ++i) {
        // Of 20 values, 0 to 11 index the twelve buttons, 12 to 15 run a frame, 16 and 17 set an
        // ident, and 18 and 19 set the scan-pull property. A new button needs these bounds
        // shifted.
        const unsigned r = random() % 20;
        if (r < 12)
            (u().*buttons[r])();
        else if (r < 16)
            u().update(0.3);
        else if (r < 18)
            u().activePage()->SetId(idents[random() % 7]);
        else
            avSetBool("/instrumentation/kln89/scan-pull", random() % 2);
        for (const auto& plan : u()._flightPlans)
            for (const GPSWaypoint& wp : plan->waypoints)
                ASSERT_FALSE(wp.id.empty()) << "step " << i;
    }
}

} // namespace
