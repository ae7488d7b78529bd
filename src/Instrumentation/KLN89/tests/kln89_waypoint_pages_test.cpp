// The KLN89's INT, VOR, NDB and USR pages (typing an identifier under the cursor, the nearest
// match of a prefix, the reference VOR, the placeholders of an identifier without a match),
// the direct-to page (proposal, typing, scanning the plan, review, cancel) and the ACT page.
#include "src/Instrumentation/KLN89/tests/kln89_fixture.hpp"

#include <cstdlib>
#include <map>

namespace {

// Indices into the unit's page list, with APT at 0. They have to keep step with the order of the
// pages there.
constexpr int kVor = 1, kNdb = 2, kInt = 3, kUsr = 4, kAct = 5;

// The aircraft at 37.50 N 122.50 W. Distances from there by GeographicLib, as
//   echo "37.50 -122.50 LAT LON" | GeodSolve -i -p 3
// (azimuth, final azimuth, metres):
const std::map<std::string, double> kDistanceM = {
    {"PORTO", 69286.269}, {"PORKY", 31348.054}, {"PORTE", 28739.500}, // fixes
    {"POR", 2837.967},                                                // a VOR
    {"ABC", 22197.784},   {"AXE", 213656.614},  {"AAPT", 10442.114},  // VOR, NDB, airport
};
// PORTE from OSI (37.39 N 122.28 W): azimuth 16.86040543, 24357.273 m.

class Kln89WaypointPagesTest : public kln89test::UnitPageTest
{
protected:
    void SetUp() override
    {
        UnitPageTest::SetUp();
        // Inserted farthest first, so that the cache's row order is not the answer.
        cache->insertFix("PORTO", KSGeod::fromDeg(-121.90, 37.10));
        // KSGeod::fromDeg takes longitude first, whereas vor(), airport() and fly() take latitude
        // first.
        cache->insertFix("PORKY", KSGeod::fromDeg(-122.75, 37.30));
        cache->insertFix("PORTE", KSGeod::fromDeg(-122.20, 37.60));
        // Far from every VOR in the cache, for the case of a fix without a reference VOR.
        cache->insertFix("LONLY", KSGeod::fromDeg(100.0, -60.0));
        // POR is the nearest object beginning with POR but is no fix, so a search of fixes alone
        // and one of all kinds give different answers. ABC, AXE and AAPT do the same for the
        // letter A with a VOR, an NDB and an airport.
        vor("POR", 37.52, -122.48);
        vor("OSI", 37.39, -122.28);
        vor("ABC", 37.70, -122.50);
        cache->insertNavaid(AVPositioned::NDB, "AXE", "AXE BEACON", KSGeod::fromDegM(-121.0, 36.0, 0.0), 362, 50, 0.0, 0, 0);
        airport("AAPT", 37.45, -122.60);
        fly(37.50, -122.50);
        start();
    }
    KLN89IntPage& intPage() { return page<KLN89IntPage>(kInt); }
    KLN89DirPage& dir() { return *u()._dirPage; }

    /// The nearest of the cache's objects of the types whose ident begins with the prefix,
    /// by a plain query of the cache file and the distances above.
    std::string nearestInCache(const std::string& prefix, int minType, int maxType)
    {
        // The expected answer comes from the cache file and the table of distances, without the
        // unit's own search, so the two can be compared. The range of types is inclusive and takes
        // in the kinds numbered between its ends.
        navtest::Sql sql(cacheFile().utf8Str());
        std::string best;
        for (const std::string& ident :
             sql.rows("SELECT ident FROM positioned WHERE ident LIKE '" + prefix + "%' AND type BETWEEN " +
                      std::to_string(minType) + " AND " + std::to_string(maxType))) {
            // An identifier without a distance makes the test fail instead of being passed over.
            // An object added to the cache needs an entry in the table as soon as a prefix used
            // here matches it.
            auto d = kDistanceM.find(ident);
            EXPECT_NE(d, kDistanceM.end()) << ident << " has no reference distance";
            if (d != kDistanceM.end() && (best.empty() || d->second < kDistanceM.at(best)))
                best = ident;
        }
        // Empty when nothing in the cache matches.
        return best;
    }
};

TEST_F(Kln89WaypointPagesTest, AShortIdentifierShowsTheNearestFixBeginningWithItAndAFullOneIsExact)
{
    show(kInt);
    // The text is put in as if typed; the search for the nearest match runs with the redraw, which
    // then replaces the text by the whole identifier.
    intPage()._intIdent = "POR";
    redraw();
    const std::string nearest = nearestInCache("POR", AVPositioned::FIX, AVPositioned::FIX);
    ASSERT_EQ(nearest, "PORTE");
    EXPECT_EQ(intPage()._intIdent, nearest) << "the VOR POR is nearer but no fix";
    EXPECT_EQ(right(3).substr(0, 6), " PORTE");
    // 37.60 degrees is 37 degrees 36.00 minutes and 122.20 is 122 degrees 12.00 minutes; the
    // apostrophe stands where the degree sign would be.
    EXPECT_EQ(right(2), "   N 37'36.00'  ");
    EXPECT_EQ(right(1), "   W122'12.00'  ");
    const double nm = std::atof(right(0).substr(8, 4).c_str());
    // 28739.5 m is 15.5 nm. The margin covers the rounding of the text.
    EXPECT_NEAR(nm, kDistanceM.at("PORTE") / 1852.0, 0.1);

    // PORKY is farther away than PORTE, but five characters are a whole identifier and no nearer
    // fix takes its place.
    intPage()._intIdent = "PORKY";
    redraw();
    EXPECT_EQ(intPage()._intIdent, "PORKY");
    EXPECT_EQ(u().activePage()->GetId(), "PORKY");
}

TEST_F(Kln89WaypointPagesTest, TheKnobCutsTheEntryAtTheCursorAndStepsItsLastCharacter)
{
    show(kInt);
    redraw();
    ASSERT_EQ(intPage()._intIdent, "PORTE");
    cursor();
    ASSERT_EQ(intPage()._maxULinePos, 6);
    // Positions 1 to 5 are the identifier's characters. At position 3 the R of PORTE steps to S
    // and what follows is cut, which leaves POS.
    intPage()._uLinePos = 3;
    intPage().Knob2Right1();
    EXPECT_EQ(intPage()._intIdent, "POS") << "the rest of PORTE is lost";
    redraw();
    EXPECT_EQ(intPage()._intIdent, "POS") << "no match keeps the typed text";
    EXPECT_EQ(right(3).substr(0, 4), " POS");
    EXPECT_EQ(right(2), "   - --'--.--'  ");
    cursor(false);
    redraw();
    EXPECT_EQ(right(0), ">---'To ----nm  ");
    show(kInt, 1);
    redraw();
    EXPECT_EQ(rows(), (std::vector<std::string>{" POS", "", "", ""})) << "placeholders on the first subpage only";

    // A step one place past the end adds a character, A to the right or 9 to the left: P at
    // position 2 becomes PA or P9. Farther out nothing happens, so PO at position 4 stays. A later
    // character steps from 9 to a blank, as PO9 does, while the first goes straight between 9 and
    // A. Text behind the cursor is cut: POA at position 2 becomes PP.
    struct Case {
        std::string before;
        int position, step;
        std::string after;
    } cases[] = {
        {"A", 1, -1, "9"},  {"9", 1, 1, "A"},   {"P", 2, 1, "PA"}, {"P", 2, -1, "P9"}, {"PO", 4, 1, "PO"},
        {"PO", 3, 1, "POA"}, {"PO9", 3, 1, "PO "}, {"POA", 2, 1, "PP"},
    };
    cursor();
    for (const Case& c : cases) {
        // There is no redraw between setting the text and checking it, since the search would
        // complete PO to a fix.
        intPage()._intIdent = c.before;
        intPage()._uLinePos = c.position;
        c.step < 0 ? intPage().Knob2Left1() : intPage().Knob2Right1();
        EXPECT_EQ(intPage()._intIdent, c.after) << c.before << " at " << c.position;
    }
    intPage()._uLinePos = 6;
    intPage().Knob2Right1();
    // PP is what the last case left behind, so this check depends on the order of the cases.
    EXPECT_EQ(intPage()._intIdent, "PP") << "past the identifier the knob does nothing";
}

TEST_F(Kln89WaypointPagesTest, IntTwoGivesTheRadialAndDistanceFromTheNearestVor)
{
    show(kInt, 1);
    redraw();
    // The reference is the VOR nearest to the fix, not to the aircraft. OSI is 24.4 km from PORTE;
    // POR, only 2.8 km from the aircraft, is about 26 km from the fix.
    EXPECT_EQ(intPage()._refVor->ident(), "OSI");
    EXPECT_EQ(right(2), " Ref:    OSI    ");
    const double radial = std::atof(right(1).substr(8, 5).c_str());
    // The radial is the true azimuth from OSI to the fix less the magnetic variation, taken here
    // at the aircraft's position.
    EXPECT_NEAR(radial, 16.86040543 - variationDeg(37.50, -122.50), 0.3);
    EXPECT_EQ(right(1).substr(13, 1), "'");
    // 24357.273 m is 13.15 nm.
    EXPECT_NEAR(std::atof(right(0).substr(5, 7).c_str()), 24357.273 / 1852.0, 0.1);
    EXPECT_EQ(right(0).substr(12, 2), "nm");

    intPage()._intIdent = "LONLY";
    redraw();
    // The pointer is null when no VOR is found, so code that uses it has to test it first. The
    // page then shows its labels without values.
    EXPECT_FALSE(intPage()._refVor);
    EXPECT_EQ(rows(), (std::vector<std::string>{" LONLY", " Ref:", " Rad:", " Dis:"}));
}

TEST_F(Kln89WaypointPagesTest, VorAndNdbPagesShowFrequencyNamePositionAndVariation)
{
    auto& vor = page<KLN89VorPage>(kVor);
    show(kVor);
    vor._vorIdent = "OSI";
    redraw();
    EXPECT_EQ(right(3), " OSI     116.20 ");
    EXPECT_EQ(right(2).substr(0, 7), "OSI VOR");
    cursor();
    EXPECT_EQ(vor._maxULinePos, 17);
    cursor(false);
    show(kVor, 1);
    redraw();
    EXPECT_EQ(right(2), "Mag Var  E  0'  ") << "every VOR shows E 0";
    cursor();
    EXPECT_EQ(vor._maxULinePos, 4);
    vor._uLinePos = 4;
    // At position 4, the bearing line, CLR switches between the bearing to the station and the one
    // from it, and the text changes from To to Fr.
    vor.ClrPressed();
    EXPECT_FALSE(vor._to);
    redraw();
    EXPECT_EQ(right(0).substr(4, 3), "'Fr");

    cursor(false);
    auto& ndb = page<KLN89NDBPage>(kNdb);
    show(kNdb);
    // The nearest NDB completes a short entry here just as a fix does on the INT page: AX becomes
    // AXE.
    ndb._ndbIdent = "AX";
    redraw();
    EXPECT_EQ(right(3), " AXE      362.0 ");
    EXPECT_EQ(right(2).substr(0, 10), "AXE BEACON");
    ndb._ndbIdent = "QQ";
    redraw();
    // The typed QQ stays in place, and frequency, name and position turn into placeholders of
    // their usual width.
    EXPECT_EQ(rows(), (std::vector<std::string>{" QQ      ----.-", "--------------", "   - --'--.--'", "   ----'--.--'"}));
}

TEST_F(Kln89WaypointPagesTest, TheUserPageShowsItsPromptsAndTheyDoNothing)
{
    show(kUsr);
    cursor();
    // Both keys are pressed with the cursor on and before the redraw, so that anything they did
    // would show in the rows.
    u().EntPressed();
    u().ClrPressed();
    redraw();
    EXPECT_EQ(rows(), (std::vector<std::string>{" 0     USR at:", " User Pos L/L?", " User Pos R/D?", " Present Pos?"}));
    EXPECT_EQ(page<KLN89UsrPage>(kUsr)._maxULinePos, 1);
}

TEST_F(Kln89WaypointPagesTest, DirectToWithoutAProposalShowsABlankAndEntCancelsTheDirectTo)
{
    u().DtoInitiate("OSI");
    ASSERT_TRUE(u()._dto);
    show(kUsr);
    // D-> falls back on the active waypoint when the page has no identifier to propose, so this
    // one is emptied too. _dto stays true, which leaves ENT something to cancel.
    u()._activeWaypoint.id.clear();
    u().DtoPressed();
    ASSERT_EQ(u().activePage(), u()._dirPage.get());
    redraw();
    EXPECT_EQ(right(3), "  DIRECT TO:    ");
    // Five underscores, one for each character of the longest identifier, stand for an empty
    // proposal.
    EXPECT_EQ(right(1), "    _____       ");
    EXPECT_EQ(u()._cursorActive, 1);
    u().EntPressed();
    EXPECT_FALSE(u()._dto);
    EXPECT_EQ(u().activePage(), u()._pages[kUsr].get()) << "back to the page shown before";
    EXPECT_EQ(u()._cursorActive, 0);
}

TEST_F(Kln89WaypointPagesTest, TheFirstStepReplacesAProposalByTheNearestIdentifierOfItsFirstCharacter)
{
    dir().SetId("KSFO");
    // The page is put up by hand instead of through D->, so the proposal is exactly the identifier
    // set above and not one taken from another page.
    u()._activePage = &dir();
    u()._cursorActive = 1;
    redraw();
    EXPECT_EQ(right(1), "    KSFO        ");
    // KSFO is dropped as a whole and the entry starts over at A. The nearest object beginning with
    // A is the airport AAPT at 10.4 km, ahead of ABC at 22.2 km and AXE at 213.7 km.
    dir().Knob2Right1();
    const std::string nearest = nearestInCache("A", AVPositioned::AIRPORT, AVPositioned::VOR);
    ASSERT_EQ(nearest, "AAPT");
    EXPECT_EQ(dir()._id, nearest);
    // Positions count from 0 on this page, unlike the INT page, where the first character is 1.
    EXPECT_EQ(dir()._uLinePos, 0);
    // State 1 marks an identifier entered with the knob, which ENT sends to review first; a
    // scanned one keeps state 0.
    EXPECT_EQ(dir()._entryState, 1);
    dir().Knob2Left1();
    // The step changes the first character and keeps the rest, where the INT page would have cut
    // it.
    EXPECT_EQ(dir()._id, "9APT") << "nothing begins with 9: the typed text stays";

    // A two-character entry at position 3 is padded and its fourth character stepped.
    dir()._id = "AB";
    dir()._uLinePos = 3;
    dir().Knob2Left1();
    EXPECT_EQ(dir()._id, "AB 9");
    dir()._id = "PN";
    dir()._uLinePos = 1;
    dir().Knob2Right1();
    // The VOR POR at 2.8 km wins over the fixes PORKY, PORTE and PORTO, as this page looks through
    // all kinds together.
    ASSERT_EQ(nearestInCache("PO", AVPositioned::AIRPORT, AVPositioned::VOR), "POR");
    EXPECT_EQ(dir()._id, "POR") << "PO completed to the nearest of any kind";
}

TEST_F(Kln89WaypointPagesTest, ScanPullStepsThroughPlanZeroAndATypedIdentifierIsReviewedFirst)
{
    auto& wps = u()._flightPlans[0]->waypoints;
    wps = {GPSWaypoint("A", 0, 0, GPS_WP_USR), GPSWaypoint("B", 0, 0.01f, GPS_WP_USR), GPSWaypoint("C", 0, 0.02f, GPS_WP_USR)};
    avSetBool("/instrumentation/kln89/scan-pull", true);
    // The empty identifier set in each pass puts the scan at the last waypoint, C. A step to the
    // right wraps to A and one to the left goes to B.
    for (int step : {1, -1}) {
        dir().SetId("");
        u()._activePage = &dir();
        u()._cursorActive = 1;
        step < 0 ? dir().Knob2Left1() : dir().Knob2Right1();
        EXPECT_EQ(dir()._id, step < 0 ? "B" : "A") << "from the last index, wrapping";
        EXPECT_EQ(dir()._entryState, 0);
    }
    avSetBool("/instrumentation/kln89/scan-pull", false);

    // A typed identifier that matches nothing is reviewed on the USR page.
    dir()._id = "ZZZZ ";
    dir()._entryState = 1;
    // ENT does not fly to a typed identifier at once. It moves to a waypoint page with ENT pending
    // there, and _dtoReview records that a direct-to waits for that second ENT.
    u().EntPressed();
    EXPECT_EQ(u().activePage(), u()._pages[kUsr].get());
    EXPECT_TRUE(u()._pages[kUsr]->_entPending);
    EXPECT_TRUE(u()._dtoReview);

    // One that matches is reviewed on its page, where ENT flies to it.
    u().DtoPressed();
    dir()._id = "PORTE";
    dir()._entryState = 1;
    u().EntPressed();
    ASSERT_EQ(u().activePage(), &intPage());
    redraw();
    EXPECT_EQ(right(3).substr(0, 6), " PORTE");
    // The second ENT, on the INT page under review, starts the direct-to.
    u().EntPressed();
    EXPECT_TRUE(u()._dto);
    EXPECT_EQ(u()._activeWaypoint.id, "PORTE");
    EXPECT_EQ(u().activePage()->GetName(), "NAV");
}

TEST_F(Kln89WaypointPagesTest, TheActPageShowsTheActiveWaypointOnItsOwnPageOrOnlyTheLeftField)
{
    auto& wps = u()._flightPlans[0]->waypoints;
    std::unique_ptr<GPSWaypoint> porte = u().FindFirstById("PORTE"), osi = u().FindFirstById("OSI");
    // FindFirstById may return null, and both results are dereferenced below.
    ASSERT_TRUE(porte && osi);
    wps = {*osi, *porte};
    // The plan was written directly, so the unit has to pick its active leg anew; it takes the one
    // from OSI to PORTE, which makes the second waypoint the active one.
    u().OrientateToActiveFlightPlan();
    ASSERT_EQ(u()._activeWaypoint.id, "PORTE");
    show(kAct);
    redraw();
    EXPECT_EQ(right(3).substr(0, 12), "~ 2 PORTE  I") << "the arrow, its number in the plan and the mark";
    EXPECT_EQ(left(0).substr(0, 3), "ACT");
    EXPECT_EQ(intPage()._intIdent, "PORTE") << "the page list's own INT page is not used";
    u().Knob2Right1();
    redraw();
    // The ACT page draws a fix through an INT page of its own, so one step shows what INT 2 shows,
    // the reference VOR.
    EXPECT_EQ(right(2), " Ref:    OSI    ") << "the inner knob steps the private page";

    // A virtual waypoint has no page of its own kind to be drawn on, so the right field stays
    // empty.
    u()._activeWaypoint = GPSWaypoint("_DTOWP_", 0, 0, GPS_WP_VIRT);
    redraw();
    EXPECT_EQ(rows(), (std::vector<std::string>{"", "", "", ""}));
    EXPECT_EQ(left(0).substr(0, 3), "ACT");
}

} // namespace
