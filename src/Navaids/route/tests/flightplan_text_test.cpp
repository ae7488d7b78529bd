// Route strings of a plan: waypoints from text with the forms that need the plan (radial and
// distance, two radials, airway segments), ICAO route strings read and written. Moved
// positions from GeographicLib:
//   echo 50.25 -3.5 90 18520 | GeodSolve -p 9   ->  50.249709934 -3.240338298
#include "src/Navaids/route/airways.hpp"
#include "src/Navaids/route/tests/plan_fixture.hpp"

#include "src/Airports/airport.hpp"

#include "keelson/math/geodesy.hpp"

#include <gtest/gtest.h>

using namespace aerovane;

namespace {

// Fixes ABC, MID and DEF along 50 N on the low airway X, a VOR GHI to the north, the
// airport EGKK south of ABC.
class RouteStrings : public plantest::PlanTest
{
protected:
    // The geometry serves the expected results: ABC, MID and DEF follow one another along X, GHI
    // lies off the airway so that a VIA to it must fail, and EGKK can act as a departure airport.
    void SetUp() override
    {
        PlanTest::SetUp();
        fix("ABC", 50.0, -3.0);
        fix("MID", 50.0, -2.0);
        fix("DEF", 50.0, -1.0);
        vor("GHI", 51.0, -2.0);
        vor("ZZZ", 10.0, 10.0);
        airport("EGKK", 49.5, -3.0);
        // The two rows share MID, so together they form the chain ABC, MID, DEF that activation
        // later expands.
        Airway::load(writeFile("awy.dat", "I\n640\n"
                                          "ABC 50 -3 MID 50 -2 1 0 0 X\n"
                                          "MID 50 -2 DEF 50 -1 1 0 0 X\n"
                                          "99\n"));
    }
};

TEST_F(RouteStrings, WaypointsFromTextOnThePlan)
{
    plan->insertWayptAtIndex(basic(50.0, -3.5, "START"), -1);  // the search position
    // KSGeod::fromDeg takes the longitude first, while the basic() helper takes the latitude
    // first. Both calls mean the same point.
    const double magvar = magvarDegAt(KSGeod::fromDeg(-3.5, 50.0));
    const KSGeod abc = KSGeod::fromDeg(-3.0, 50.0), ghi = KSGeod::fromDeg(-2.0, 51.0);
    KSGeod crossing;
    // Radials from a navaid are typed as magnetic values, so the variation is added to get true
    // ones. The assertion stops the test if its own expected crossing does not exist.
    ASSERT_TRUE(KSGeodesy::radialIntersection(abc, 45.0 + magvar, ghi, 180.0 + magvar, crossing));
    // One text, the units setting it is read under, and the waypoint or log message expected. In
    // "abc@3000" the ident is found in upper case, and under "meter" 3000 / 0.3048 gives 9842.52
    // ft. Distances are nautical miles, 10 being 18520 m. The form that starts from a coordinate
    // takes its bearing as true, whereas ABC/090/10 adds the variation.
    struct Case {
        const char* text;
        const char* units;
        const char* type;  // null: no waypoint
        const char* ident;
        KSGeod position;
        double altitudeFt;
        RouteRestriction restriction;
        const char* logged;
    } cases[] = {
        {"-3.5,50.25/090/10", "", "basic", "W003N050", KSGeod::fromDeg(-3.240338298, 50.249709934), 0,
         RouteRestriction::none, ""},
        {"abc@3000", "", "navaid", "ABC", abc, 3000, RouteRestriction::at, ""},
        {"abc@3000", "meter", "navaid", "ABC", abc, 9842.52, RouteRestriction::at, ""},
        {"ABC/090/10", "", "offset-navaid", "ABC", KSGeodesy::direct(abc, 90 + magvar, 18520), 0,
         RouteRestriction::none, ""},
        {"ABC/045/GHI/180", "", "basic", "ABC-GHI", crossing, 0, RouteRestriction::none, ""},
        {"ABC/270/GHI/090", "", nullptr, "", {}, 0, RouteRestriction::none, "no valid intersection for:ABC/GHI"},
        {"ABC/045/NOPE/180", "", nullptr, "", {}, 0, RouteRestriction::none,
         "Unable to find AVPositioned with ident:NOPE"},
        {"ABC/east/10", "", nullptr, "", {}, 0, RouteRestriction::none, "Unable to parse waypoint:ABC/EAST/10"},
        {"VIA X/TO/DEF", "", nullptr, "", {}, 0, RouteRestriction::none, "Malformed VIA specification string:"},
        {"VIA ANY/X/TO/DEF", "", "via", "VIA X TO DEF", KSGeod::fromDeg(-1.0, 50.0), 0, RouteRestriction::none, ""},
        {"VIA ANY/X/TO/GHI", "", nullptr, "", {}, 0, RouteRestriction::none, "Unknown airway:X"},
        {"VIA ANY/X/TO/NOPE", "", nullptr, "", {}, 0, RouteRestriction::none, "TO navaid:NOPE unknown"},
        {"EGKK/27", "", "navaid", "27", KSGeodesy::direct(KSGeod::fromDeg(-3.0, 49.5), 90, 3000), 0, RouteRestriction::none, ""},
        {"EGKK/18", "", nullptr, "", {}, 0, RouteRestriction::none, "No runway: 18 at EGKK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.units);
        // Set for each row, so that "meter" does not carry over into the next one.
        avSetString("/sim/startup/units", c.units);
        navtest::LogCapture log;
        const WayptRef w = plan->waypointFromString(c.text);
        if (*c.logged)
            EXPECT_TRUE(log.saw(c.logged));
        // A refused text must give a null waypoint. Leaving the round here keeps the checks below
        // from dereferencing it.
        if (!c.type) {
            EXPECT_FALSE(w);
            continue;
        }
        ASSERT_TRUE(w);
        EXPECT_EQ(w->type(), c.type);
        EXPECT_EQ(w->ident(), c.ident);
        // Within one centimetre, which leaves room for the rounded GeographicLib figures.
        EXPECT_LT(KSGeodesy::distanceM(w->position(), c.position), 0.01);
        EXPECT_NEAR(w->altitudeFt(), c.altitudeFt, 0.005);
        EXPECT_EQ(w->altitudeRestriction(), c.restriction);
    }
    EXPECT_EQ(plan->numLegs(), 1) << "reading text never changes the plan";
}

TEST_F(RouteStrings, ICAORoutesAreReadIntoLegs)
{
    // The leading airport becomes the departure and not a leg. DCT ABC gives a navaid leg, and X
    // DEF together gives one via leg, so there are two legs.
    ASSERT_TRUE(plan->parseICAORouteString("EGKK DCT ABC X DEF"));
    ASSERT_TRUE(plan->departureAirport());
    EXPECT_EQ(plan->departureAirport()->ident(), "EGKK");
    ASSERT_EQ(plan->numLegs(), 2);
    EXPECT_EQ(plan->legAtIndex(0)->waypoint()->type(), "navaid");
    EXPECT_EQ(plan->legAtIndex(0)->waypoint()->ident(), "ABC");
    // The cast gives null for another kind of waypoint, so the assertion has to come before the
    // airway and the exit are read.
    const auto* via = dynamic_cast<const Via*>(plan->legAtIndex(1)->waypoint().get());
    ASSERT_TRUE(via);
    EXPECT_EQ(via->airway()->ident(), "X");
    EXPECT_EQ(via->navaid()->ident(), "DEF");

    EXPECT_FALSE(plan->parseICAORouteString("52N010W 5230N0104")) << "nine characters: an airway without its exit";
    ASSERT_EQ(plan->numLegs(), 2);

    // Each text breaks a different rule. Tokens are counted from one in the message: in "DCT NOPE"
    // the unknown ident is token 2. In the row with 93N010W the latitude exceeds 90, so the token
    // is taken for an airway and the following DCT for its exit.
    struct Case {
        const char* text;
        const char* logged;
    } refused[] = {
        {"EGXX DCT ABC", "ICAO route waypoint not found:DCT"},  // EGXX is no airport: an airway
        {"DCT", "ICAO route DIRECT segment missing waypoint"},
        {"DCT NOPE", "ICAO route waypoint not found:NOPE (token 2)"},
        {"DCT ABC Y DEF", "ICAO route unknown airway:Y"},
        {"DCT ABC X", "ICAO route airway segment missing transition:X"},
        {"X DEF", "initial airway needs anchor point from SID:X"},
        {"DCT ABC 93N010W DCT GHI", "ICAO route waypoint not found:DCT"}, // beyond a pole: no coordinate
        {"", ""},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.text);
        navtest::LogCapture log;
        EXPECT_FALSE(plan->parseICAORouteString(c.text));
        if (*c.logged)
            EXPECT_TRUE(log.saw(c.logged));
        // The two legs are still those of the first route, so legs read before the bad token are
        // not kept either.
        ASSERT_EQ(plan->numLegs(), 2) << "a refused route leaves the legs";
    }

    // Created this late so that EGLL is a known airport, unlike EGXX above. The plan still has
    // EGKK as its departure from the first route, and a route starting at another airport is
    // refused instead of replacing it.
    airport("EGLL", 51.5, -0.5);
    navtest::LogCapture log;
    EXPECT_FALSE(plan->parseICAORouteString("EGLL DCT ABC"));
    EXPECT_TRUE(log.saw("ICAO route begins with an airport which is not the departure airport:EGLL"));
}

TEST_F(RouteStrings, CoordinateTokensOfARoute)
{
    // Coordinates may follow one another without DCT. The first has whole degrees and the second
    // degrees and minutes: 5230N is 52 + 30/60 = 52.5 and 01045W is -(10 + 45/60) = -10.75.
    ASSERT_TRUE(plan->parseICAORouteString("52N010W 5230N01045W DCT GHI"));
    ASSERT_EQ(plan->numLegs(), 3);
    // The ident is the token as it was written.
    EXPECT_EQ(plan->legAtIndex(0)->waypoint()->ident(), "52N010W");
    EXPECT_DOUBLE_EQ(plan->legAtIndex(0)->waypoint()->position().getLatitudeDeg(), 52.0);
    EXPECT_DOUBLE_EQ(plan->legAtIndex(0)->waypoint()->position().getLongitudeDeg(), -10.0);
    EXPECT_NEAR(plan->legAtIndex(1)->waypoint()->position().getLatitudeDeg(), 52.5, 1e-12);
    EXPECT_NEAR(plan->legAtIndex(1)->waypoint()->position().getLongitudeDeg(), -10.75, 1e-12);
}

TEST_F(RouteStrings, AnAirwayRunIsWrittenOnceAsItsIdentAndLastPoint)
{
    // Lies off airway X, so the leg to it has to be written with DCT.
    fix("EEE", 51.0, 0.0);
    ASSERT_TRUE(plan->parseICAORouteString("DCT ABC X DEF DCT EEE"));
    // Three legs become four, since one placeholder gives way to two points.
    plan->activate();  // the via becomes the airway's legs MID, DEF
    ASSERT_EQ(plan->numLegs(), 4);
    EXPECT_TRUE(plan->legAtIndex(1)->waypoint()->flag(WayptFlag::airway));
    // The run MID, DEF is folded back into "X DEF"; MID does not appear, and the text ends with a
    // blank.
    EXPECT_EQ(plan->asICAORoute(), "DCT ABC X DEF DCT EEE ");
    // The reader accepts that trailing blank and replaces the legs instead of adding to them.
    ASSERT_TRUE(plan->parseICAORouteString(plan->asICAORoute()));
    EXPECT_EQ(plan->numLegs(), 3) << "read back: ABC, the via on X to DEF, EEE";

    // A placeholder whose leg before is off its airway stays, said so, when activated.
    plan->insertWayptAtIndex(plan->waypointFromString("VIA ANY/X/TO/DEF"), -1);
    navtest::LogCapture log;
    plan->activate();
    // The placeholder was appended at index 3, but the first via expands into two legs and pushes
    // it to 4. The leg before it is EEE, which is not on X.
    EXPECT_TRUE(log.saw("cannot expand VIA X TO DEF at leg 4"));
    EXPECT_EQ(plan->numLegs(), 5);
    EXPECT_EQ(plan->legAtIndex(4)->waypoint()->type(), "via");
}

} // namespace
