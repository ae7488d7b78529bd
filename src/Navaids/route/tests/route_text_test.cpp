// Waypoints typed as text and the coordinate tokens of route strings, as one table of cases
// on a small cache. Moved positions come from GeographicLib:
//   echo 50.25 -3.5 90 18520 | GeodSolve -p 9   ->  50.249709934 -3.240338298
#include "src/Navaids/route/route_text.hpp"
#include "src/Navaids/route/tests/route_fixture.hpp"

#include "src/Main/av_props.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace aerovane;

namespace {

// Gives the shared fixture a suite name of its own, so these cases are reported apart from the
// other suites built on RouteTest.
class RouteText : public routetest::RouteTest
{
};

// Each row parses one text near the search position and checks either the waypoint or the null
// result. Lower-case idents are found too: abc gives ABC.
TEST_F(RouteText, WaypointsFromText)
{
    fix("ABC", 50.5, -3.0);
    fix("ABC", 10.0, 20.0);  // the same ident far away: the nearer one is meant
    vor("DEF", 50.0, -4.0);
    airport("EGXX", 50.3, -3.6);
    // fromDeg takes longitude before latitude, and so do signed texts such as -3.5,50.25, while
    // the expected columns below hold latitude first. Swapping a pair here would move the search
    // point and could change which ABC is nearer.
    const KSGeod search = KSGeod::fromDeg(-3.5, 50.25);

    struct Case {
        const char* text;
        const char* units;
        const char* type;  // null: no waypoint
        // A bare position is named from its whole degrees, longitude first: -3.5,50.25 gives
        // W003N050. An airport with a runway takes the runway's name, so egxx/09 gives 09.
        const char* ident;
        // Feet, whatever unit the text was typed in: 3000 under "meter" is 3000 / 0.3048 =
        // 9842.52, and under "" it stays 3000. The limit applies after conversion, so 40000 m,
        // about 131234 ft, is refused.
        double lat, lon, altitudeFt;
        RouteRestriction restriction;
        const char* logged;  // part of the message logged, or ""
    } cases[] = {
        {"-3.5,50.25", "", "basic", "W003N050", 50.25, -3.5, 0, RouteRestriction::none, ""},
        {"50.25N,3.5W", "", "basic", "W003N050", 50.25, -3.5, 0, RouteRestriction::none, ""},
        {"-3.5,50.25/090/10", "", "basic", "W003N050", 50.249709934, -3.240338298, 0, RouteRestriction::none, ""},
        {"-0.5,-0.25", "", "basic", "E000N000", -0.25, -0.5, 0, RouteRestriction::none, ""},  // truncated first
        {"-3.5,50.25@1500", "", "basic", "W003N050", 50.25, -3.5, 1500, RouteRestriction::at, ""},
        {"abc@3000", "", "navaid", "ABC", 50.5, -3.0, 3000, RouteRestriction::at, ""},
        {"abc@3000", "meter", "navaid", "ABC", 50.5, -3.0, 9842.52, RouteRestriction::at, ""},
        {"abc@3000", "feet", "navaid", "ABC", 50.5, -3.0, 3000, RouteRestriction::at, ""},
        {"ABC@", "", "navaid", "ABC", 50.5, -3.0, 0, RouteRestriction::at, ""},
        {"abc", "", "navaid", "ABC", 50.5, -3.0, 0, RouteRestriction::none, ""},
        {"egxx/09@500", "", "navaid", "09", 50.3, -3.6, 500, RouteRestriction::at, ""},
        {"EGXX/18", "", nullptr, "", 0, 0, 0, RouteRestriction::none, "No runway: 18 at EGXX"},
        {"DEF/09", "", nullptr, "", 0, 0, 0, RouteRestriction::none, "Waypoint is not an airport:DEF"},
        {"NOWHERE", "", nullptr, "", 0, 0, 0, RouteRestriction::none, "Unable to find AVPositioned with ident:NOWHERE"},
        {"-3.5,50.25/east/10", "", nullptr, "", 0, 0, 0, RouteRestriction::none, "Unable to parse waypoint:"},
        {"-3.5,50.25/090", "", nullptr, "", 0, 0, 0, RouteRestriction::none, "Unable to find AVPositioned with ident:-3.5,50.25"},
        {"VIA ABC", "", nullptr, "", 0, 0, 0, RouteRestriction::none, "Unable to parse waypoint:VIA ABC"},
        {"", "", nullptr, "", 0, 0, 0, RouteRestriction::none, "Unable to find AVPositioned with ident:"},
        {"abc@150000", "", nullptr, "", 0, 0, 0, RouteRestriction::none, "(impossible altitude)"},
        {"abc@40000", "meter", nullptr, "", 0, 0, 0, RouteRestriction::none, "(impossible altitude)"},
        {"abc@1e999", "", nullptr, "", 0, 0, 0, RouteRestriction::none, "(impossible altitude)"},
        // positions off the earth's ranges are no places (a huge longitude overflowed the name)
        {"-355555555555555555555555.5,50.25/090/10", "", nullptr, "", 0, 0, 0, RouteRestriction::none, ""},
        {"10,95", "", nullptr, "", 0, 0, 0, RouteRestriction::none, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " units " + c.units);
        // The property outlives a row, so each row sets it, even to "". Otherwise the "meter" of
        // one row would still convert the altitudes of the rows after it.
        avSetString("/sim/startup/units", c.units);
        // A new capture for each row, made before the parse, so that a message from an earlier row
        // cannot satisfy this one.
        navtest::LogCapture log;
        const WayptRef w = waypointFromText(c.text, search, nullptr);
        if (*c.logged)
            EXPECT_TRUE(log.saw(c.logged)) << c.logged;
        if (!c.type) {
            EXPECT_FALSE(w);
            continue;
        }
        // A failed ASSERT leaves the whole test, so the rows after it are not run; the EXPECT
        // checks below let the loop go on.
        ASSERT_TRUE(w);
        EXPECT_EQ(w->type(), c.type);
        EXPECT_EQ(w->ident(), c.ident);
        // 1e-9 degrees of latitude is about 0.1 mm. The GeodLib figures are rounded to nine
        // decimals, which costs at most half of that.
        EXPECT_NEAR(w->position().getLatitudeDeg(), c.lat, 1e-9);
        EXPECT_NEAR(w->position().getLongitudeDeg(), c.lon, 1e-9);
        EXPECT_NEAR(w->altitudeFt(), c.altitudeFt, 0.005);
        EXPECT_EQ(w->altitudeRestriction(), c.restriction);
        EXPECT_EQ(w->owner(), nullptr);
    }
}

// Seven characters hold whole degrees, eleven hold degrees and minutes: 5230N01045W is 52 + 30/60
// = 52.5 and -(10 + 45/60) = -10.75. The range check counts the minutes, so 9001N fails although
// its degrees alone would pass.
TEST(RouteTextTokens, IcaoCoordinates)
{
    struct Case {
        const char* token;
        bool read;
        double lat, lon;
    } cases[] = {
        {"52N010W", true, 52, -10},
        {"5230N01045W", true, 52.5, -10.75},
        {"5230S01045E", true, -52.5, 10.75},
        {"52X010Y", true, 52, 10},  // only S and W change the sign
        {"00N000E", true, 0, 0},
        {"90S180W", true, -90, -180},
        {"93N010W", false, 0, 0},      // beyond a pole
        {"9001N01000W", false, 0, 0},
        {"45N181E", false, 0, 0},      // beyond the antimeridian
        {"4500N18001W", false, 0, 0},
        {"5230N0104W", false, 0, 0},  // ten characters
        {"52N01AW", false, 0, 0},
        {"5A30N01045W", false, 0, 0},
        {"", false, 0, 0},
        {"EGKK", false, 0, 0},
    };
    for (const Case& c : cases) {
        // Start values that no good row expects: a refused token must leave latitude 2 in place,
        // and a token that is read must replace elevation 3 with 0.
        KSGeod pos = KSGeod::fromDegM(1, 2, 3);
        EXPECT_EQ(parseICAOLatLon(c.token, pos), c.read) << c.token;
        if (!c.read) {
            EXPECT_DOUBLE_EQ(pos.getLatitudeDeg(), 2) << c.token << ": left untouched";
            continue;
        }
        EXPECT_NEAR(pos.getLatitudeDeg(), c.lat, 1e-12) << c.token;
        EXPECT_NEAR(pos.getLongitudeDeg(), c.lon, 1e-12) << c.token;
        EXPECT_EQ(pos.getElevationM(), 0) << c.token;
    }
}

} // namespace
