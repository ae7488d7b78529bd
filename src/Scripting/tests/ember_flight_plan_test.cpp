// Flight plans, legs, waypoints, procedures and airways as script ghosts over a navigation
// cache, airways and procedures written by the test; script delegates of new plans; the
// argument errors of each kind.
//
// Reference distances (WGS84) from GeographicLib:
//   printf "0 0 0 1\n0 1 1 1\n" | GeodSolve -i -p 6   -> 111319.490793 m, 110575.064550 m

#include "ember_test_support.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/dynamics.hpp"
#include "src/Airports/runways.hpp"
#include "src/Main/av_props.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/route/airways.hpp"
#include "src/Navaids/route/procedure.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"
#include "src/Scripting/ember_flight_plan.hpp"

#include "keelson/ember/collector_hook.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/platform/child_process.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

using namespace aerovane;

namespace {

// Metres in a foot. Runway lengths are handed to the database in metres, so 3000 * kFt stores
// 914.4.
constexpr double kFt = 0.3048;

// GeographicLib's distance in nm between two points.
double geodSolveNm(double lat1, double lon1, double lat2, double lon2)
{
    std::ostringstream input;
    // The stream writes six significant digits by default. That is exact for the whole degrees
    // passed in this file, but finer coordinates would be rounded before GeodSolve sees them.
    input << lat1 << ' ' << lon1 << ' ' << lat2 << ' ' << lon2;
    auto child = keelson::platform::ChildProcess::start({"GeodSolve", "-i", "-p", "9", "--input-string", input.str()}, true);
    std::string line;
    // GeodSolve prints both azimuths and then the distance. If no line arrives, metres stays at -1
    // and the function answers a small negative number that no real distance matches.
    double azi1 = 0, azi2 = 0, metres = -1;
    if (child && child->readLine(line))
        std::istringstream(line) >> azi1 >> azi2 >> metres;
    // The line is read before the wait, and an exit code other than 0 marks the test as failed.
    // EXPECT is used because ASSERT cannot return from a function that yields a value.
    EXPECT_TRUE(child && child->wait() == 0);
    return metres / 1852.0;
}

// Builds one small world for all the flight plan tests: six fixes, three airways and the airport
// XAAA with its runways, stations and procedures. The database comes first, then the objects that
// look things up in it, then the script system; TearDown goes the other way. The idents, positions
// and order used here are what the expected strings in the tests are made of, so a change here
// shows up in many of them.
class EmberFlightPlan : public avtest::EmberTest
{
protected:
    void SetUp() override
    {
        EmberTest::SetUp();
        NavDataCache::setVersionText("1.2.3");
        // The fixture owns the database, and the inserts, the airway load and the airport lookup
        // below all come after its creation.
        cache.reset(NavDataCache::createInstance());
        NavDataCache& db = *cache;
        // Fixes A B C D one degree apart along 50 N; airway UX1 (high) joins them in order, the
        // low airway LX2 goes from A through F to D, the high detour HX3 from A through E (far
        // north) to D is longer than UX1.
        db.insertFix("A", KSGeod::fromDeg(-4.0, 50.0));
        // KSGeod::fromDeg takes the longitude first, while the script's createWP takes the
        // latitude first. B is at 50 N 3 W here and would be written createWP(50, -3, "B") in a
        // script.
        db.insertFix("B", KSGeod::fromDeg(-3.0, 50.0));
        db.insertFix("C", KSGeod::fromDeg(-2.0, 50.0));
        db.insertFix("D", KSGeod::fromDeg(-1.0, 50.0));
        db.insertFix("E", KSGeod::fromDeg(-2.5, 53.0));
        db.insertFix("F", KSGeod::fromDeg(-2.5, 51.0));
        const KSPath airways = root / "awy.dat";
        // Each row names two fixes with latitude and longitude, then the network (2 reads back as
        // "high", 1 as "low") and the airway. The UX1 rows stand out of order, A-B, C-D, B-C, so
        // the airway only runs through if its segments are joined by their shared fixes and not by
        // row order.
        avtest::writeFile(airways, "I\n640\n"
                                   "A 50 -4 B 50 -3 2 0 0 UX1\n"
                                   "C 50 -2 D 50 -1 2 0 0 UX1\n"
                                   "B 50 -3 C 50 -2 2 0 0 UX1\n"
                                   "A 50 -4 F 51 -2.5 1 0 0 LX2\n"
                                   "F 51 -2.5 D 50 -1 1 0 0 LX2\n"
                                   "A 50 -4 E 53 -2.5 2 0 0 HX3\n"
                                   "E 53 -2.5 D 50 -1 2 0 0 HX3\n"
                                   "99\n");
        Airway::load(airways);

        // The returned id ties the runways, the helipad and the stations below to this airport.
        const PositionedID apt = db.insertAirport(AVPositioned::AIRPORT, "XAAA", "Alpha Field", KSGeod::fromDegM(-5.0, 50.0, 100.0));
        // The two ends of a pair lie on opposite sides of the field with headings 180 degrees
        // apart: 09 starts in the west and points east. The pairs have different lengths, 3000,
        // 4000 and 5000 ft, and spread headings, which is what gives findBestRunwayForPos
        // something to choose between.
        db.insertRunwayPair({"09", KSGeod::fromDegM(-5.01, 50.0, 100.0), 90.0, 0.0, 0.0},
                            {"27", KSGeod::fromDegM(-4.99, 50.0, 100.0), 270.0, 0.0, 0.0}, apt, 3000 * kFt, 45.0, 1);
        db.insertRunwayPair({"04", KSGeod::fromDegM(-5.005, 49.995, 100.0), 40.0, 0.0, 0.0},
                            {"22", KSGeod::fromDegM(-4.995, 50.005, 100.0), 220.0, 0.0, 0.0}, apt, 4000 * kFt, 45.0, 1);
        db.insertRunwayPair({"13", KSGeod::fromDegM(-5.005, 50.005, 100.0), 130.0, 0.0, 0.0},
                            {"31", KSGeod::fromDegM(-4.995, 49.995, 100.0), 310.0, 0.0, 0.0}, apt, 5000 * kFt, 45.0, 1);
        // A helipad has no reciprocal end, so it is inserted alone. Scripts still find it through
        // apt.runway("h1").
        db.insertRunway(AVPositioned::HELIPAD, "H1", KSGeod::fromDegM(-5.0, 50.001, 100.0), apt, 0.0, 20.0, 20.0, 0.0, 0.0, 1);
        // Frequencies are whole kHz: 118100 comes back to a script as 118.100. Two towers and one
        // ground station make comms("tower") two entries long and comms() three.
        db.insertCommStation(AVPositioned::TOWER, "ALPHA TWR", KSGeod::fromDeg(-5.0, 50.0), 118100, 20, apt);
        db.insertCommStation(AVPositioned::TOWER, "ALPHA TWR 2", KSGeod::fromDeg(-5.0, 50.0), 119250, 20, apt);
        db.insertCommStation(AVPositioned::GROUND, "ALPHA GND", KSGeod::fromDeg(-5.0, 50.0), 121900, 20, apt);
        // Looked up after the runways are in the database, because the procedures below ask this
        // object for its runways by ident.
        xaaa = AVAirport::findByIdent("XAAA");
        // Approaches: ILS and RNAV to 09, VOR to 27; STAR1 serves 09 and 27, STAR2 only 27.
        auto approach = [&](const char* ident, ProcedureType type, const char* runway) {
            ApproachRef app(new Approach(ident, type));
            app->setRunway(xaaa->getRunwayByIdent(runway));
            // Each approach gets a single waypoint that names the approach as its owner, and an
            // empty missed approach.
            app->setPrimaryAndMissed({new BasicWaypt(KSGeod::fromDeg(-5.2, 50.0), "FAF", app.get())}, {});
            xaaa->addApproach(app);
        };
        // Added in the order RNAV09, ILS09, VOR27, which is not alphabetical. AirportMethods
        // expects ILS09, RNAV09, VOR27 for STAR1, so a list that merely kept this order would fail
        // there.
        approach("RNAV09", ApproachRNAV, "09");
        approach("ILS09", ApproachILS, "09");
        approach("VOR27", ApproachVOR, "27");
        STARRef star1(new STAR("STAR1", xaaa.get()));
        star1->addRunway(xaaa->getRunwayByIdent("09"));
        // STAR1 serves both ends of the east-west runway. For runway 27 a script therefore sees
        // STAR1 and STAR2, for 09 only STAR1.
        star1->addRunway(xaaa->getRunwayByIdent("27"));
        star1->setCommon({new BasicWaypt(KSGeod::fromDeg(-5.5, 50.2), "AR1", star1.get())});
        xaaa->addSTAR(star1);
        STARRef star2(new STAR("STAR2", xaaa.get()));
        star2->addRunway(xaaa->getRunwayByIdent("27"));
        star2->setCommon({new BasicWaypt(KSGeod::fromDeg(-4.5, 50.2), "AR2", star2.get())});
        xaaa->addSTAR(star2);
        // SID1 from runway 09: S1 S2, then transition T1: T1A T1B.
        SIDRef sid(new SID("SID1", xaaa.get()));
        sid->addRunway(xaaa->getRunwayByIdent("09"));
        // The waypoints of the SID are handed over last one first. Route() answers S1 S2, with S1
        // nearer to the airport, and the same holds for T1A and T1B in the transition below.
        sid->setCommon({new BasicWaypt(KSGeod::fromDeg(-4.8, 50.0), "S2", sid.get()),
                        new BasicWaypt(KSGeod::fromDeg(-4.9, 50.0), "S1", sid.get())});
        // The transition names the SID as its parent and is added to it before the SID goes to the
        // airport.
        TransitionRef t1(new Transition("T1", EnrouteTransition, sid.get()));
        t1->setPrimary({new BasicWaypt(KSGeod::fromDeg(-4.5, 50.1), "T1B", t1.get()),
                        new BasicWaypt(KSGeod::fromDeg(-4.6, 50.1), "T1A", t1.get())});
        sid->addTransition(t1);
        xaaa->addSID(sid);

        // LegsAndPlans saves its plan here and reads it back. A path such as /etc/p.xml is
        // refused, as BadArgumentsRaiseTheirScriptErrors checks.
        keelson::Dir(home / "Export").create(0755);
        withNodeClass();
        // Started last, when the database, the airways and the procedures are all in place for
        // scripts to find.
        start();
    }

    // The order matters. The script system ends first, then the deferred deletes let go of the C++
    // objects that ghosts still held, then the airport and the airport cache are dropped. The
    // database goes after all of them, so that nothing released on the way finds it already gone.
    void TearDown() override
    {
        EmberTest::TearDown();
        ember::runDeferredGhostDeletes();
        xaaa.reset();
        AVAirport::clearAirportsCache();
        cache.reset();
        NavDataCache::setVersionText("");
    }

    /// The idents of a vector of waypoint or leg ghosts, joined with " ".
    std::string idents(const std::string& setup, const std::string& call)
    {
        // Setup and call run in one eval, so the call can use the variables of the setup. The
        // separator is added only when out already holds text, so there is no leading blank, and
        // an empty vector gives "".
        return eval(setup + "var out = \"\"; foreach (var w; " + call + ") out = out ~ (size(out) ? \" \" : \"\") ~ w.id; out");
    }

    // Declared before xaaa. Members are destroyed in reverse order, so even without TearDown the
    // airport would go before the database.
    std::unique_ptr<NavDataCache> cache;
    KSSharedPtr<AVAirport> xaaa;
};

// Script text of a function that turns an ident into a fix ghost. It searches from 50 N 3 W and
// takes the first hit, which is enough because each ident belongs to one fix here. Only idents
// inserted in SetUp may be passed, since an empty result has no element 0.
const char* const kFix = "func(id) findFixesByID(50, -3, id)[0]";

// Checks values by joining them into one string. Truth values print as 1 or 0, so "LONEbasic001"
// reads as id LONE, type basic, latitude 0, longitude 0, and 1 for the role being nil. In the same
// way "T11" is the transition T1 followed by the size 1 of its list.
TEST_F(EmberFlightPlan, WaypointsAirwaysAndProcedures)
{
    EXPECT_EQ(eval(std::string("var fix = ") + kFix + "; 1"), "1");
    struct Case {
        const char* expr;
        const char* value;
    };
    // Setting hidden cuts the number to a whole one first: 0.7 reads back as 0 and 2 as 1. The
    // spelling "flyover" does not count as "flyOver" and puts the waypoint back to flyBy without
    // an error. Contains(1) answers 0 although 1 is no position. Course and distance from 0N 0E to
    // 0N 1E are 90 degrees and 111319.49 m / 1852 = 60.1077 nm. Setting sid_trans alone also
    // selects the SID that owns the transition.
    const Case cases[] = {
        {"var w = createWP(51.4775, -0.461389, \"LHR1\", \"sid\"); w.wp_role ~ \" \" ~ w.lat ~ \" \" ~ w.lon", "sid 51.4775 -0.461389"},
        {"var w = createWP(\"LONE\"); w.id ~ w.wp_type ~ w.lat ~ w.lon ~ (w.wp_role == nil)", "LONEbasic001"},
        {"var w = createWP({lat: 1, lon: 2}, \"H\", \"missed\"); w.wp_role ~ w.lat", "missed1"},
        {"var w = createDiscontinuity(); w.wp_type ~ \" \" ~ w.id", "discontinuity DISCONTINUITY"},
        {"var w = createWPFrom(airportinfo(\"XAAA\").runways[\"09\"]); w.wp_type ~ \" \" ~ w.runway.id ~ \" \" ~ w.airport.id",
         "runway 09 XAAA"},
        {"var w = createWPFrom(airportinfo(\"XAAA\"), \"star\"); w.wp_type ~ \" \" ~ w.airport.id ~ \" \" ~ w.wp_role",
         "navaid XAAA star"},
        {"var w = createWPFrom(fix(\"B\")); w.navaid.id ~ w.fly_type ~ w.hidden", "BflyBy0"},
        {"var w = createWP(1, 2, \"X\"); w.hidden = 0.7; w.hidden", "0"},
        // Waypoints and legs are positions to the navigation functions.
        {"var l = createFlightplan(); l.appendWP(createWP(0, 1, \"B\")); "
         "courseAndDistance(createWP(0, 0, \"A\"), l.getWP(0))[0] ~ \" \" ~ sprintf(\"%.4f\", courseAndDistance(createWP(0, 0, \"A\"), createWP(0, 1, \"B\"))[1])",
         "90 60.1077"},
        {"var w = createWP(1, 2, \"X\"); w.hidden = 2; w.fly_type = \"flyOver\"; w.hidden ~ w.fly_type", "1flyOver"},
        {"var w = createWP(1, 2, \"X\"); w.fly_type = \"flyOver\"; w.fly_type = \"flyover\"; w.fly_type", "flyBy"},
        {"var w = createWP(1, 2, \"X\"); w.wp_role = \"pseudo\"; w.wp_role", "pseudo"},
        // Airways: the high network's shortest way is A B C D; only "lowlevel" takes the low one.
        {"ghosttype(airway(\"UX1\")) ~ \" \" ~ airway(\"UX1\").level ~ \" \" ~ airway(\"LX2\").level", "airway high low"},
        {"airway(\"NONE\") == nil", "1"},
        {"airway(\"UX1\").contains(fix(\"C\")) ~ airway(\"UX1\").contains(fix(\"E\")) ~ airway(\"UX1\").contains(1)", "100"},
        {"var v = createViaTo(\"UX1\", \"D\"); v.wp_type ~ \" \" ~ v.airway.id ~ \" \" ~ v.navaid.id", "via UX1 D"},
        {"createViaFromTo(fix(\"A\"), \"HX3\", fix(\"D\")).airway.id", "HX3"},
        {"airwaysRoute(fix(\"A\"), createWP(-40, 100, \"FAR\")) == nil", "1"},
        // Procedures.
        {"var fp = createFlightplan(); fp.departure = airportinfo(\"XAAA\"); fp.sid = \"SID1\"; var s = fp.sid; "
         "s.id ~ \" \" ~ s.tp_type ~ \" \" ~ (s.radio == nil) ~ \" \" ~ s.transitions[0] ~ size(s.transitions) ~ \" \" ~ s.airport.id "
         "~ \" \" ~ s.runways[0]",
         "SID1 sid 1 T11 XAAA 09"},
        {"var fp = createFlightplan(); fp.departure = airportinfo(\"XAAA\"); fp.sid = \"SID1\"; var t = fp.sid.transition(\"T1\"); "
         "t.tp_type ~ \" \" ~ (t.transitions == nil) ~ \" \" ~ (fp.sid.transition(\"nope\") == nil)",
         "transition 1 1"},
        {"var fp = createFlightplan(); fp.departure = airportinfo(\"XAAA\"); fp.sid_trans = \"T1\"; fp.sid.id ~ \" \" ~ fp.sid_trans.id",
         "SID1 T1"},
    };
    // Each case runs with its own definition of fix in front, so no case relies on a variable of
    // another.
    for (const Case& c : cases)
        EXPECT_EQ(eval(std::string("var fix = ") + kFix + "; " + c.expr), c.value) << c.expr;

    const std::string withFix = std::string("var fix = ") + kFix + "; ";
    // The route between the ends (the ends are the caller's own): B C on the high network.
    EXPECT_EQ(idents(withFix, "airwaysRoute(fix(\"A\"), fix(\"D\"))"), "B C");
    // The keyword is compared with its case: "LOWLEVEL" is not recognised and the route stays on
    // the high network.
    EXPECT_EQ(idents(withFix, "airwaysRoute(fix(\"A\"), fix(\"D\"), \"LOWLEVEL\")"), "B C");
    // The low network reaches D only through F, by LX2.
    EXPECT_EQ(idents(withFix, "airwaysRoute(fix(\"A\"), fix(\"D\"), \"lowlevel\")"), "F");
    // From user points short of the ends the whole way is flown: A B C D.
    EXPECT_EQ(idents(withFix, "airwaysRoute(createWP(50, -4.2, \"W\"), createWP(50, -0.8, \"E\"))"), "A B C D");
    const std::string withSid = "var fp = createFlightplan(); fp.departure = airportinfo(\"XAAA\"); fp.sid = \"SID1\"; ";
    // Given a runway and a transition, the route is the common part followed by the transition.
    // Without arguments it is the common part alone.
    EXPECT_EQ(idents(withSid, "fp.sid.route(airportinfo(\"XAAA\").runways[\"09\"], fp.sid.transition(\"T1\"))"),
              "S1 S2 T1A T1B");
    EXPECT_EQ(idents(withSid, "fp.sid.route()"), "S1 S2");
    // A waypoint of a procedure knows its parent.
    EXPECT_EQ(eval("var fp = createFlightplan(); fp.departure = airportinfo(\"XAAA\"); fp.sid = \"SID1\"; "
                   "var w = fp.sid.route()[0]; w.wp_parent_name ~ \" \" ~ w.wp_parent.tp_type"),
              "SID1 sid");
}

// Covers plans and legs from creation through editing, distances and saving. Most expressions
// build their own plan, so the cases may stand in any order; the part that saves and reads back
// goes through files and does depend on its order.
TEST_F(EmberFlightPlan, LegsAndPlans)
{
    // P0, P1 and P2 make one leg of a degree east along the equator and one of a degree north, the
    // two reference distances at the top of the file. The text ends in a blank so that more script
    // can follow directly.
    const std::string three = "var fp = createFlightplan(); fp.appendWP(createWP(0, 0, \"P0\")); "
                              "fp.appendWP(createWP(0, 1, \"P1\")); fp.appendWP(createWP(1, 1, \"P2\")); ";
    // The expression is a std::string here because many cases are the sum of the three-leg setup
    // and their own text, which a plain pointer could not keep alive.
    struct Case {
        std::string expr;
        const char* value;
    };
    // Some results traced: appendWP answers the new index, so two appends and the count give
    // "012". With current at 1, currentWP(1) is an offset and means P2, and currentWP(2) lies past
    // the end and is nil. Without an index, insertWPAfter on a new plan puts F first, while
    // insertWP puts L last. In "211-1", deleteWP(-1) removed one leg and deleteWP(9) none, leaving
    // 2; the leg and the position 0, 1 are both found at 1, and 9, 9 gives -1.
    const Case cases[] = {
        {"var fp = createFlightplan(); ghosttype(fp) ~ \" \" ~ fp.current ~ \" \" ~ fp.active ~ \" \" ~ fp.getPlanSize()", "flightplan -1 0 0"},
        // One function under two names; two functions of one behaviour.
        {"var fp = createFlightplan(); (fp.cleanPlan == fp.clearLegs) ~ (fp.getPlanSize == fp.numWaypoints) ~ "
         "(fp.pathGeod == fp.pointAlongRoute) ~ (fp.parents[0].getWP == fp.getWP)",
         "1001"},
        {"var fp = createFlightplan(); fp.appendWP(createWP(1, 2, \"X\")) ~ fp.appendWP(createWP(1, 3, \"Y\")) ~ fp.numWaypoints()",
         "012"},
        {"var l = createFlightplan(); l.appendWP(createWP(1, 2, \"X\")); var g = l.getWP(0); g.setAltitude(5000, \"AT\"); "
         "g.alt_cstr_type ~ \" \" ~ g.alt_cstr",
         "at 5000"},
        {"var l = createFlightplan(); l.appendWP(createWP(1, 2, \"X\")); var g = l.getWP(0); g.setSpeed(0.78, \"mach\"); "
         "g.speed_cstr_type ~ \" \" ~ g.speed_cstr",
         "mach 0.78"},
        {"var l = createFlightplan(); l.appendWP(createWP(1, 2, \"X\")); var g = l.getWP(0); g.setSpeed(250, \"at\"); "
         "g.setAltitude(nil); g.speed_cstr ~ \" \" ~ (g.alt_cstr_type == nil)",
         "250 1"},
        {"var l = createFlightplan(); l.appendWP(createWP(1, 2, \"X\")); var g = l.getWP(0); g.setAltitude(3000, 7); "
         "g.alt_cstr_type == nil",
         "1"},
        // The leg shows its waypoint's members.
        {"var l = createFlightplan(); l.appendWP(createWP(1, 2, \"X\", \"sid\")); var g = l.getWP(0); "
         "ghosttype(g) ~ \" \" ~ g.id ~ \" \" ~ g.wp_role ~ \" \" ~ g.index ~ \" \" ~ typeof(g.airport) ~ \" \" ~ (g.airport() == nil)",
         "flightplan-leg X sid 0 func 1"},
        {"var l = createFlightplan(); l.appendWP(createWP(1, 2, \"X\")); var g = l.getWP(0); g.hold_heading_radial_deg = 45; "
         "g.wp_type ~ \" \" ~ g.hold_inbound_radial ~ \" \" ~ g.hold_is_time",
         "hold 45 1"},
        {(three + "fp.current = 1; fp.getWP().id ~ fp.currentWP(1).id ~ (fp.currentWP(2) == nil) ~ fp.nextWP().id ~ fp.numRemainingWaypoints()"),
         "P1P21P22"},
        {(three + "fp.insertWPAfter(createWP(5, 5, \"F\")); fp.insertWP(createWP(6, 6, \"L\")); fp.getWP(0).id ~ fp.getWP(4).id"),
         "FL"},
        {(three + "fp.insertWaypoints([createWP(5, 5, \"M1\"), 7, createWP(5, 6, \"M2\")], 1); fp.insertWaypoints(nil); "
                  "fp.getPlanSize() ~ fp.getWP(1).id ~ fp.getWP(2).id"),
         "5M1M2"},
        {(three + "fp.deleteWP(-1); fp.deleteWP(9); fp.getPlanSize() ~ fp.indexOfWP(fp.getWP(1)) ~ fp.indexOfWP(0, 1) ~ fp.indexOfWP(9, 9)"),
         "211-1"},
        {(three + "var c = fp.clone(); fp.clearLegs(); c.getPlanSize() ~ fp.getPlanSize()"), "30"},
        {(three + "fp.appendWP(createWP(2, 2, \"S\", \"sid\")); fp.clearWPType(\"sid\"); fp.getPlanSize()"), "3"},
        {"var fp = createFlightplan(); fp.id = \"PLAN\"; fp.callsign = \"VS1\"; fp.remarks = \"r\"; fp.cruiseFlightLevel = 350.9; "
         "fp.aircraftCategory = \"D\"; fp.active = 1; fp.totalDistanceNm = 5; "
         "fp.id ~ fp.callsign ~ fp.remarks ~ fp.cruiseFlightLevel ~ fp.aircraftCategory ~ fp.active ~ fp.totalDistanceNm",
         "PLANVS1r350D00"},
        {"var l = createFlightplan(); l.appendWP(createWP(1, 2, \"X\")); var g = l.getWP(0); g.hold_count = 2; "
         "g.hold_count ~ g.wp_type ~ g.hold_is_left_handed",
         "2hold0"},
        {"var fp = createFlightplan(); fp.departure = airportinfo(\"XAAA\"); var d = fp.departure.id; fp.departure = nil; "
         "d ~ (fp.departure == nil)",
         "XAAA1"},
        {"var fp = createFlightplan(); fp.departure_runway = airportinfo(\"XAAA\").runways[\"27\"]; fp.departure_runway.id ~ fp.departure.id",
         "27XAAA"},
        // Arrival procedures by text and by ghost; an approach by ghost; clearing them again.
        {"var fp = createFlightplan(); var apt = airportinfo(\"XAAA\"); fp.destination = apt; fp.star = \"STAR1\"; "
         "fp.approach = apt.getIAP(\"VOR27\"); var s = fp.star.id ~ \" \" ~ fp.approach.id ~ \" \" ~ fp.approach.radio; "
         "fp.star = nil; fp.approach = nil; s ~ \" \" ~ (fp.star == nil) ~ (fp.approach == nil)",
         "STAR1 VOR27 VOR 11"},
        {"var fp = createFlightplan(); var apt = airportinfo(\"XAAA\"); fp.destination = apt.runways[\"27\"]; "
         "var r = fp.destination_runway.id ~ fp.destination.id; fp.destination_runway = nil; "
         "r ~ (fp.destination_runway == nil) ~ fp.destination.id",
         "27XAAA1XAAA"},
    };
    // The cases also pin down what a write may change. A flight level of 350.9 is kept as 350, and
    // writing active or totalDistanceNm raises no error but has no effect, so "PLANVS1r350D00"
    // ends in two zeros. Non-waypoints in the vector given to insertWaypoints are skipped: 3 legs
    // and two of the three elements make 5.
    for (const Case& c : cases)
        EXPECT_EQ(eval(c.expr), c.value) << c.expr;
    // 30 nm on from P1 (0N 1E) along the leg north to P2.
    EXPECT_EQ(eval(three + "var p = fp.pathGeod(1, 30); (p.lat > 0.49 and p.lat < 0.51 and (p.lon - 1) * (p.lon - 1) < 1e-6)"), "1");

    // Distances against GeographicLib.
    const double total = geodSolveNm(0, 0, 0, 1) + geodSolveNm(0, 1, 1, 1);
    // The sum is about 60.1077 + 59.7058 = 119.8135 nm. The tolerance of 0.001 nm is a little
    // under two metres.
    EXPECT_NEAR(std::stod(eval(three + "fp.totalDistanceNm")), total, 1e-3);
    // The result is a pair with the course in degrees at index 0 and the distance in nautical
    // miles at index 1. The start can be given as two numbers or as a hash with lat and lon.
    EXPECT_NEAR(std::stod(eval(three + "fp.getWP(2).courseAndDistanceFrom(0, 0)[1]")), geodSolveNm(0, 0, 1, 1), 1e-6);
    // echo "0 0 1 1" | GeodSolve -i -p 9: azimuth 45.188040229 degrees.
    EXPECT_NEAR(std::stod(eval(three + "fp.getWP(2).courseAndDistanceFrom({lat: 0, lon: 0})[0]")), 45.188040229, 1e-6);
    // Asked of the second leg, which has a leg before it to start from; its path must hold more
    // than a single point.
    EXPECT_EQ(eval(three + "size(fp.getWP(1).path()) > 1"), "1");

    // Saved under the export folder and read back; the ICAO route parses back to the same idents.
    const std::string file = (home / "Export" / "plan.xml").utf8Str();
    // The departure is set before saving so that reading back shows the airport survives along
    // with the legs.
    EXPECT_EQ(eval(three + "fp.departure = airportinfo(\"XAAA\"); fp.save(\"" + file + "\")"), "1");
    EXPECT_EQ(eval("var fp = createFlightplan(\"" + file + "\"); fp.getPlanSize() ~ \" \" ~ fp.departure.id ~ \" \" ~ "
                   "fp.getWP(0).id ~ fp.getWP(1).id ~ fp.getWP(2).id"),
              "3 XAAA P0P1P2");
    // With a path, flightplan() loads a file just as createFlightplan() does. Without one it asks
    // the route manager, as TheRouteManagersPlan shows.
    EXPECT_EQ(eval("var fp = flightplan(\"" + file + "\"); fp.getPlanSize()"), "3");
    // A missing file is an error; one that holds no plan gives nil after a warning.
    const std::string missing = (home / "Export" / "none.xml").utf8Str();
    EXPECT_EQ(errorOf("createFlightplan(\"" + missing + "\")"), "createFlightplan, no file at path " + missing);
    const std::string bad = (home / "Export" / "bad.xml").utf8Str();
    // The closing tag is cut off, so the file exists and may be read, but its XML cannot be
    // parsed.
    avtest::writeFile(home / "Export" / "bad.xml", "<PropertyList><version>2</ver");
    {
        // The capture has to exist before the call, or the warning would have passed already.
        avtest::LogCapture log(KS_WARN);
        EXPECT_EQ(eval("createFlightplan(\"" + bad + "\") == nil"), "1");
        bool warned = false;
        // rfind with position 0 tests only the start of the text, so whatever follows the prefix
        // does not matter.
        for (const avtest::LoggedMessage& m : log.take())
            warned = warned || m.text.rfind("failed to load flight-plan from ", 0) == 0;
        EXPECT_TRUE(warned);
    }
    // The route text carries both ends: parsing answers 1 for success, and the new plan has the 2
    // legs A and D.
    EXPECT_EQ(eval(std::string("var fix = ") + kFix + "; var fp = createFlightplan(); fp.appendWP(createWPFrom(fix(\"A\"))); "
                   "fp.appendWP(createWPFrom(fix(\"D\"))); var r = fp.toICAORoute(); var back = createFlightplan(); "
                   "back.parseICAORoute(r) ~ \" \" ~ back.getPlanSize() ~ back.getWP(0).id ~ back.getWP(1).id"),
              "1 2AD");
}

// Factories are called once for each new plan, and what they return becomes that plan's delegate.
// The counters live in a global hash, so they carry over from one eval to the next and later steps
// compare differences. In the step with f registered twice, x and both f add 3 for the first plan;
// each call with an empty id removes one f, so the second plan adds 1, hence "31".
TEST_F(EmberFlightPlan, DelegatesOfNewPlans)
{
    ASSERT_EQ(eval("1"), "1");
    {
        // Held while C++ builds script values by hand, and given up at the end of the block,
        // before the next eval runs script code.
        emInterpScope counted;
        emRef counts = emNewHash(sys->context());
        // The hash is put into the globals before it is filled, so from here on the script system
        // can reach it and does not take it for garbage.
        emHash_putSymbol(sys->context(), sys->globals(), "counts", counts);
        // Here n counts the waypointsChanged calls and plans the calls of the factories.
        emHash_putSymbol(sys->context(), counts, "n", emNum(0));
        emHash_putSymbol(sys->context(), counts, "plans", emNum(0));
    }
    EXPECT_EQ(eval("registerFlightPlanDelegate(func(fp) { counts.plans += 1; "
                   "return {waypointsChanged: func(p) { counts.n += 1 }}; }, \"x\"); 1"),
              "1");
    // The factory has run by the time createFlightplan returns, so made is 1. Three appends must
    // give at least three notices; a plan may send more, so the test asks for no exact number.
    EXPECT_EQ(eval("var fp = createFlightplan(); var made = counts.plans; foreach (var i; [1, 2, 3]) fp.appendWP(createWP(i, i, \"W\")); "
                   "made ~ \" \" ~ (counts.n >= 3)"),
              "1 1");
    // An id that is in use is refused, and the factory registered first stays in place. Factories
    // without id do not clash.
    EXPECT_EQ(errorOf("registerFlightPlanDelegate(func(fp) nil, \"x\")"), "duplicate delegate ID at registerFlightPlanDelegate: x");
    // One function registered twice without id: two delegates on every new plan (beside the
    // factory "x", still registered).
    EXPECT_EQ(eval("var f = func(fp) { counts.plans += 1; return nil; }; registerFlightPlanDelegate(f); "
                   "registerFlightPlanDelegate(f); var before = counts.plans; createFlightplan(); "
                   "unregisterFlightPlanDelegate(\"\"); unregisterFlightPlanDelegate(\"\"); var mid = counts.plans; "
                   "createFlightplan(); (mid - before) ~ (counts.plans - mid)"),
              "31");
    // A factory may decline a plan; any number of factories without id.
    EXPECT_EQ(eval("registerFlightPlanDelegate(func(fp) nil); registerFlightPlanDelegate(func(fp) nil); 1"), "1");
    // Unregistering affects only plans made afterwards. The plan fresh has no counting delegate
    // and leaves n as it was, while old keeps the delegate it got at its creation and still raises
    // n.
    EXPECT_EQ(eval("var old = createFlightplan(); unregisterFlightPlanDelegate(\"x\"); var fresh = createFlightplan(); "
                   "var before = counts.n; fresh.appendWP(createWP(1, 1, \"N\")); var mid = counts.n; "
                   "old.appendWP(createWP(1, 1, \"O\")); (mid == before) ~ \" \" ~ (counts.n > mid)"),
              "1 1");
    {
        // The capture goes down to debug level, so messages below a warning are caught as well.
        avtest::LogCapture log(KS_DEBUG);
        // An unknown id is no error for the script: the call answers nil and leaves only a log
        // line.
        EXPECT_EQ(eval("unregisterFlightPlanDelegate(\"never\") == nil"), "1");
        bool logged = false;
        for (const avtest::LoggedMessage& m : log.take())
            logged = logged || m.text == "f_unregisterFPDelegate: no delegate with ID:never";
        EXPECT_TRUE(logged);
    }
    // The factory sees the plan built: a clone with its legs, not the empty plan of the moment
    // the model made its delegates.
    EXPECT_EQ(eval("var fp = createFlightplan(); fp.appendWP(createWP(1, 1, \"A\")); fp.appendWP(createWP(2, 2, \"B\")); "
                   "registerFlightPlanDelegate(func(p) { counts.seen = p.getPlanSize(); return nil; }, \"size\"); "
                   "var copy = fp.clone(); unregisterFlightPlanDelegate(\"size\"); counts.seen ~ copy.getPlanSize()"),
              "22");
    // A plan that outlives the script system: its delegate does nothing, and nothing crashes.
    EXPECT_EQ(eval("registerFlightPlanDelegate(func(fp) { return {waypointsChanged: func(p) { counts.n += 1 }}; }, \"y\"); "
                   "counts.kept = createFlightplan(); 1"),
              "1");
    KSSharedPtr<FlightPlan> kept;
    emRef keptGhost = emHash_get(emHash_get(sys->globals(), "counts"), "kept");
    // Null here would mean that the value is no flight plan ghost, and the lines below could not
    // go on.
    ASSERT_NE(flightPlanGhost(keptGhost), nullptr);
    // This reference keeps the plan alive when the shutdown lets go of the ghost that scripts
    // held.
    kept = flightPlanGhost(keptGhost);
    // From here on the delegate of the kept plan has no script system behind it.
    sys->shutdown();
    sys.reset();
    // Index -1 appends. The insertion notifies the delegates, so the script delegate is called
    // with its system gone and must return without touching it.
    kept->insertWayptAtIndex(new BasicWaypt(KSGeod::fromDeg(1, 1), "LATE", nullptr), -1);
    EXPECT_EQ(kept->numLegs(), 1);
    // The reference is dropped in the test body, while the navigation database of the fixture
    // still exists.
    kept.reset();
}

// Each notice a plan gives reaches the script delegate's method of the same name: a delegate
// object with a method for every notice writes the names it is called by, and a C++ delegate
// on the same plan writes the notices it gets, through the same edits.
TEST_F(EmberFlightPlan, EachNoticeCallsTheDelegateMethodOfItsName)
{
    ASSERT_EQ(eval("1"), "1");
    // The vector is reachable both as a local for the closures and as globals.called for the later
    // eval that reads it.
    std::string methods = "var called = []; globals.called = called; var d = {}; ";
    const char* const names[] = {"departureChanged", "arrivalChanged", "waypointsChanged", "cleared",
                                 "activated", "sequence", "currentWaypointChanged", "endOfFlightPlan", "loaded"};
    // The name is written into each function's text as a literal. Every method therefore appends
    // its own name and does not depend on a shared loop variable.
    for (const char* name : names)
        methods += std::string("d.") + name + " = func(p) { append(called, \"" + name + "\") }; ";
    // The factory returns the same object d whichever plan it is given. It is unregistered right
    // after one plan was made, so only globals.plan reports to d.
    ASSERT_EQ(eval(methods + "registerFlightPlanDelegate(func(fp) d, \"notices\"); "
                             "globals.plan = createFlightplan(); unregisterFlightPlanDelegate(\"notices\"); 1"),
              "1");
    // A plain pointer is enough, because the script variable globals.plan keeps the plan alive
    // through the test.
    FlightPlan* plan = flightPlanGhost(emHash_get(sys->globals(), "plan"));
    ASSERT_NE(plan, nullptr);
    // Writes each name followed by a blank, the same form the script builds from its vector below.
    // The final comparison thus covers the order and the number of the notices as well as their
    // names.
    struct Recorder : FlightPlan::Delegate {
        std::string seen;
        void departureChanged() override { seen += "departureChanged "; }
        void arrivalChanged() override { seen += "arrivalChanged "; }
        void waypointsChanged() override { seen += "waypointsChanged "; }
        void cleared() override { seen += "cleared "; }
        void activated() override { seen += "activated "; }
        void sequence() override { seen += "sequence "; }
        void currentWaypointChanged() override { seen += "currentWaypointChanged "; }
        void endOfFlightPlan() override { seen += "endOfFlightPlan "; }
        void loaded() override { seen += "loaded "; }
    } recorder;
    // Added after the plan was created, before the first edit, so both delegates watch the same
    // edits.
    plan->addDelegate(&recorder);
    const std::string called = eval("var p = globals.plan; p.appendWP(createWP(1, 1, \"A\")); "
                                    "p.appendWP(createWP(2, 2, \"B\")); p.activate(); p.finish(); p.clearAll(); "
                                    "var out = \"\"; foreach (var n; globals.called) out ~= n ~ \" \"; out");
    // The recorder lives on the stack while the plan lives on in the script globals, so it must be
    // taken off before the function returns.
    plan->removeDelegate(&recorder);
    EXPECT_EQ(called, recorder.seen);
    // Two empty strings would also be equal. These names make sure that the edits really sent
    // notices.
    for (const char* name : {"waypointsChanged", "activated", "cleared", "departureChanged"})
        EXPECT_NE(recorder.seen.find(name), std::string::npos) << name;
}

// The route manager's part as the plans see it: the subsystem "route-manager" holding the
// active plan.
class PlanHolder : public KSSubsystem, public FlightPlanHolder
{
public:
    // The plan changes only through setFlightPlan, so there is no work to do per frame.
    void update(double) override {}
    FlightPlanRef flightPlan() const override { return _plan; }
    void setFlightPlan(const FlightPlanRef& plan) override { _plan = plan; }

private:
    // A counted reference: the active plan stays alive even when no script variable holds it any
    // longer.
    FlightPlanRef _plan;
};

TEST_F(EmberFlightPlan, TheRouteManagersPlan)
{
    KSSharedPtr<PlanHolder> holder = new PlanHolder;
    // The name is how the bindings find the holder. Without a subsystem of this name, flightplan()
    // raises "no route manager", which BadArgumentsRaiseTheirScriptErrors checks.
    globals->addSubsystem("route-manager", holder.get(), KSSubsystemMgr::GENERAL);
    // A route manager that has no plan yet is no error; the answer is nil.
    EXPECT_EQ(eval("flightplan() == nil"), "1");
    // Activating the plan hands it to the holder, so flightplan() finds it. It starts at leg 0
    // with both legs still to fly, which gives "ACTIVE 1 0 2".
    EXPECT_EQ(eval("var fp = createFlightplan(); fp.id = \"ACTIVE\"; fp.appendWP(createWP(0, 0, \"P0\")); "
                   "fp.appendWP(createWP(0, 1, \"P1\")); fp.activate(); var a = flightplan(); "
                   "a.id ~ \" \" ~ a.active ~ \" \" ~ a.current ~ \" \" ~ a.numRemainingWaypoints()"),
              "ACTIVE 1 0 2");
    ASSERT_TRUE(holder->flightPlan());
    EXPECT_EQ(holder->flightPlan()->ident(), "ACTIVE");
    // The first activation left the plan with the holder, so a new eval gets the same plan.
    // Finishing it sets current to -1 and active to 0.
    EXPECT_EQ(eval("var a = flightplan(); a.current = 1; a.finish(); a.current ~ \" \" ~ a.active"), "-1 0");
    globals->getSubsystemMgr()->remove("route-manager");
    // The holder lets go of the plan here, while the fixture's database and script system are
    // still up.
    holder->setFlightPlan({});
}

// The other tests run without ground data. This one adds it and the dynamics subsystem by itself,
// and takes the subsystem out again at the end.
TEST_F(EmberFlightPlan, ParkingFromTheGroundNetwork)
{
    // XAAA's ground network in a scenery folder, and the airport dynamics subsystem.
    const KSPath folder = root / "scenery" / "Airports" / "X" / "A" / "A";
    // The folders under Airports are the first three letters of the airport ident, X, A and A.
    keelson::Dir(folder).create(0755);
    // Positions are degrees and decimal minutes: N50 00.200 is 50 + 0.2 / 60 = 50.0033 degrees,
    // the latitude expected for G2 below.
    avtest::writeFile(folder / "XAAA.groundnet.xml", R"(<groundnet>
  <Parking index="1" type="gate" name="G1" lat="N50 00.100" lon="W005 00.000" radius="20"/>
  <Parking index="2" type="gate" name="G2" lat="N50 00.200" lon="W005 00.000" radius="30"/>
  <Parking index="3" type="cargo" name="C1" lat="N50 00.300" lon="W005 00.000" radius="40"/>
</groundnet>)");
    globals->appendSceneryPath(root / "scenery");
    // The manager is made by its registered name, so the test needs no header of its class.
    KSSharedPtr<KSSubsystem> manager = KSSubsystemMgr::create("airport-dynamics");
    ASSERT_TRUE(manager);
    globals->addSubsystem("airport-dynamics", manager.get(), KSSubsystemMgr::GENERAL);

    EXPECT_EQ(eval("var out = \"\"; foreach (var p; airportinfo(\"XAAA\").parking()) out = out ~ p.name ~ \" \"; out"),
              "G1 G2 C1 ");
    // The type filter leaves out the cargo position C1 and keeps the order of the file, so G2 is
    // at index 1.
    EXPECT_EQ(eval("var p = airportinfo(\"XAAA\").parking(\"gate\"); size(p) ~ \" \" ~ p[1].name ~ \" \" ~ "
                   "sprintf(\"%.4f %.4f\", p[1].lat, p[1].lon)"),
              "2 G2 50.0033 -5.0000");
    // Only the available ones: as many as the dynamics call free.
    const size_t free = xaaa->getDynamics()->getParkings(true, "gate").size();
    // The number comes from the dynamics themselves and not from a constant, so the check holds
    // whatever they count as available.
    EXPECT_EQ(eval("size(airportinfo(\"XAAA\").parking(\"gate\", 1))"), std::to_string(free));
    globals->getSubsystemMgr()->remove("airport-dynamics");
}

// Works through the methods of an airport ghost in three parts: fixed results, the best runway
// compared with a separate Python program, and the errors.
TEST_F(EmberFlightPlan, AirportMethods)
{
    const std::string apt = "var apt = airportinfo(\"XAAA\"); ";
    struct Case {
        const char* expr;
        const char* value;
    };
    // Idents of runways ignore case, so "h1" finds H1. "SID11SID101" is SID1 and size 1, SID1 for
    // runway 09, size 0 for 27, and 1 for the unknown runway "9" giving nil. A type does not
    // narrow the list of a STAR: STAR2 with "ils" still gives VOR27. For the airport, "rnav"
    // leaves one approach, while "GPS", which is not recognised, leaves all 3.
    const Case cases[] = {
        {"apt.runway(\"08r\") == nil", "1"},
        {"var r = apt.runway(\"09\"); ghosttype(r) ~ \" \" ~ r.id ~ \" \" ~ apt.runway(\"h1\").id ~ ghosttype(apt.runway(\"h1\"))",
         "runway 09 H1helipad"},
        {"ghosttype(apt.helipad(\"27\"))", "runway"},
        {"var out = \"\"; foreach (var r; apt.runwaysWithoutReciprocals()) out = out ~ r.id ~ \" \"; out", "09 04 13 "},
        {"apt.tostring()", "an airport XAAA"},
        {"var t = apt.tower(); (t.lat > 49.9 and t.lat < 50.1) ~ (t.lon > -5.1 and t.lon < -4.9)", "11"},
        {"var c = apt.comms(); size(c) ~ \" \" ~ c[0].frequency ~ \" \" ~ c[0].ident", nullptr},
        {"var c = apt.comms(\"tower\"); sprintf(\"%.3f %.3f %d\", c[0], c[1], size(c))", "118.100 119.250 2"},
        {"size(apt.comms(\"village\"))", "0"},
        {"apt.sids()[0] ~ size(apt.sids()) ~ apt.sids(\"09\")[0] ~ size(apt.sids(\"27\")) ~ (apt.sids(\"9\") == nil)", "SID11SID101"},
        {"var s = apt.stars(apt.runway(\"27\")); s[0] ~ s[1] ~ size(apt.stars(\"09\"))", "STAR1STAR21"},
        // Approaches: sorted and without duplicates for a STAR; by type for the airport.
        {"var l = apt.getApproachList(apt.getStar(\"STAR1\")); l[0] ~ \",\" ~ l[1] ~ \",\" ~ l[2] ~ \",\" ~ size(l)", "ILS09,RNAV09,VOR27,3"},
        {"var l = apt.getApproachList(apt.getStar(\"STAR2\"), \"ils\"); l[0] ~ size(l)", "VOR271"},
        {"apt.getApproachList(apt.getSid(\"SID1\")) == nil", "1"},
        {"var l = apt.getApproachList(nil, \"rnav\"); l[0] ~ size(l) ~ size(apt.getApproachList(nil, \"GPS\"))", "RNAV0913"},
        {"var l = apt.getApproachList(\"09\"); size(l) ~ size(apt.getApproachList(\"09\", \"ILS\")) ~ (apt.getApproachList(\"9\") == nil)", "211"},
        {"var p = apt.getIAP(\"ILS09\"); p.tp_type ~ \" \" ~ p.radio ~ \" \" ~ p.runways[0] ~ \" \" ~ (apt.getApproach == apt.getIAP)", "IAP ILS 09 1"},
        {"apt.getApproach(\"VOR27\").radio ~ (apt.getIAP(\"NOPE\") == nil) ~ apt.getSid(\"SID1\").id ~ apt.getStar(\"STAR2\").id", "VOR1SID1STAR2"},
        {"size(apt.getIAP(\"RNAV09\").transitions)", "0"},
        // No ground data: no dynamics, no parking positions.
        {"size(apt.parking()) ~ size(apt.parking(\"gate\", 1))", "00"},
    };
    // A case without an expected value is passed over, since a null pointer cannot be compared as
    // a string. The communication list it stands for is checked by the next statement.
    for (const Case& c : cases)
        if (c.value)
            EXPECT_EQ(eval(apt + c.expr), c.value) << c.expr;
    EXPECT_EQ(eval(apt + "var c = apt.comms(); size(c) ~ \" \" ~ typeof(c[0])"), "3 hash");

    // The best runway for positions all round, against an independent reading of the rule.
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(KS_TEST_DIR) + "/best_runway.py"};
    std::vector<std::pair<double, double>> positions;
    // Directions in degrees from the airport, spread round the compass so that different runways
    // come out best.
    for (double bearing : {5.0, 50.0, 100.0, 160.0, 205.0, 262.0, 300.0, 345.0}) {
        KSGeod at;
        double reverse = 0;
        // The point lies 15 nm out on that bearing. The reverse azimuth is an output the call
        // demands and the test does not use.
        ASSERT_TRUE(KSGeodesy::direct(xaaa->geod(), bearing, 15 * 1852.0, at, reverse));
        positions.emplace_back(at.getLatitudeDeg(), at.getLongitudeDeg());
        char text[64];
        // Nine decimals are about a tenth of a millimetre. The script call below is written with
        // the same format, so both sides decide on the same rounded position.
        std::snprintf(text, sizeof text, "%.9f,%.9f", at.getLatitudeDeg(), at.getLongitudeDeg());
        argv.push_back(text);
    }
    // Divides the positions from the runways that follow, as both lists vary in length.
    argv.push_back("--");
    for (const AVRunwayRef& r : xaaa->getRunways()) {
        char text[128];
        // Each runway goes over as ident, heading, and the latitude and longitude of its end,
        // joined by colons.
        std::snprintf(text, sizeof text, "%s:%.9f:%.9f:%.9f", r->ident().c_str(), r->heading(),
                      r->endPosition().getLatitudeDeg(), r->endPosition().getLongitudeDeg());
        argv.push_back(text);
    }
    auto child = keelson::platform::ChildProcess::start(argv, true);
    ASSERT_TRUE(child);
    std::vector<std::string> picked;
    // The output is read to its end before the wait. A child that is still writing into a full
    // pipe would not exit, and the wait would then hang.
    for (std::string line; child->readLine(line);)
        picked.push_back(line);
    ASSERT_EQ(child->wait(), 0);
    // One answer for each position, in the same order. The check must come before the loop, which
    // indexes picked by position.
    ASSERT_EQ(picked.size(), positions.size());
    std::set<std::string> distinct;
    for (size_t i = 0; i < positions.size(); ++i) {
        char call[128];
        std::snprintf(call, sizeof call, "apt.findBestRunwayForPos(%.9f, %.9f).id", positions[i].first, positions[i].second);
        EXPECT_EQ(eval(apt + call), picked[i]) << call;
        distinct.insert(picked[i]);
    }
    // Agreement alone would mean little if one runway won everywhere, so at least four of them
    // have to be picked.
    EXPECT_GE(distinct.size(), 4u) << "the positions should call for several runways";
    // The position is west of the field on its latitude, so the runway pointing east, 09, fits
    // best. A hash with lat and lon is taken like two numbers.
    EXPECT_EQ(eval(apt + "apt.findBestRunwayForPos({lat: 50, lon: -5.3}).id"), "09");

    // Cases of the form "var m = apt.runway; m(...)" take the method off its object, so it runs
    // without an airport to work on. Passing a fix as the object through call() must fail in the
    // same way.
    const Case errors[] = {
        {"apt.runway(1)", "airport.runway expects a runway ident argument"},
        {"apt.comms(1)", "airport.comms argument must be a frequency type name"},
        {"apt.getIAP()", "airport.getIAP passed invalid argument"},
        {"apt.getApproach(\"A\", \"B\")", "airport.getIAP passed invalid argument"},
        {"apt.getSid(1)", "airport.getSid passed invalid argument"},
        {"apt.getStar()", "airport.getStar passed invalid argument"},
        {"apt.findBestRunwayForPos()", "findBestRunway must be passed a position"},
        {"var m = apt.runway; m(\"09\")", "airport.runway called on non-airport object"},
        {"var m = apt.tostring; call(m, [], navinfo(\"fix\", \"A\")[0])", "airport.tostring called on non-airport object"},
        {"var m = apt.parking; m()", "airport.parking called on non-airport object"},
        {"var m = apt.getApproachList; m()", "airport.getApproachList called on non-airport object"},
        {"var m = apt.findBestRunwayForPos; m(1, 2)", "findBestRunway called on non-airport object"},
    };
    // Only the start of the message is compared. An error shorter than the expected text still
    // fails, because substr then returns all of it.
    for (const Case& c : errors)
        EXPECT_EQ(errorOf(apt + c.expr).substr(0, std::string(c.value).size()), c.value) << c.expr;
}

TEST_F(EmberFlightPlan, BadArgumentsRaiseTheirScriptErrors)
{
    // Put in front of every case, so each one starts from new plans with one leg and an earlier
    // refused call cannot influence it. The plan other supplies a leg that is foreign to fp.
    const std::string setup = std::string("var fix = ") + kFix + "; var fp = createFlightplan(); "
                              "fp.appendWP(createWP(1, 2, \"X\")); var other = createFlightplan(); other.appendWP(createWP(1, 2, \"Y\")); ";
    // Scripts get the not-a-number value as a global named nan. A comparison with it is false, so
    // a range check written only with < and > would let it through.
    emHash_putSymbol(sys->context(), sys->globals(), "nan", emNum(std::nan("")));
    struct Case {
        const char* source;
        const char* error;
    };
    // With one leg the valid values of current are 0 and -1, so getPlanSize(), which is 1, is just
    // out of range. 1e400 is too large for a double and arrives as infinity. The die() case turns
    // results into an error text: "i", then -1 for a position of nan, then 1 and 1 for two nil
    // legs, gives "i-111". A leg taken before clearLegs() still exists but belongs to no plan, and
    // its methods must say so.
    const Case cases[] = {
        // Global functions.
        {"createWP(1, 2, \"X\", \"SID\")", "createWP: bad waypoint role"},
        {"createWP(1, 2)", "createWP: no identifier supplied"},
        {"createWP(nan, 2, \"N\")", "createWP: invalid position"},
        {"createWPFrom()", "createWPFrom: need at least one argument"},
        {"createWPFrom(1)", "createWPFrom: couldn't convert arg[0] to AVPositioned"},
        {"createWPFrom(fix(\"A\"), 5)", "createWPFrom: bad waypoint role"},
        {"createViaTo(\"UX1\")", "createViaTo: needs exactly two arguments"},
        {"createViaTo(\"NOPE\", \"A\")", "createViaTo: couldn't find airway with provided name: NOPE"},
        {"createViaTo(\"UX1\", \"NOPE\")", "unknown waypoint on airway UX1: NOPE"},
        {"createViaTo(\"UX1\", 5)", "createViaTo: arg[1] is not a navaid"},
        {"createViaTo(\"UX1\", fix(\"E\"))", "createViaTo: navaid not on airway"},
        {"createViaFromTo(fix(\"A\"), \"UX1\")", "createViaFromTo: needs exactly three arguments"},
        {"createViaFromTo(1, \"UX1\", \"D\")", "createViaFromTo: from wp not found"},
        {"createViaFromTo(fix(\"E\"), \"UX1\", \"D\")", "createViaFromTo: couldn't find airway with provided name: UX1 from wp E"},
        {"airwaysRoute(fix(\"A\"))", "airwaysSearch needs at least two arguments"},
        {"airway(1)", "findAirway needs at least one string arguments"},
        {"flightplan(1)", "bad arguments to flightplan()"},
        {"flightplan()", "flightplan: no route manager"},
        {"createFlightplan(123)", "bad arguments to createFlightplan()"},
        {"createFlightplan(\"/etc/passwd\")", "createFlightplan, reading from path is not permitted"},
        {"registerFlightPlanDelegate(1)", "non-function argument to registerFlightPlanDelegate"},
        {"unregisterFlightPlanDelegate(1)", "non-string argument to unregisterFlightPlanDelegate"},
        // Flight-plan ghosts.
        {"fp.save(\"/etc/p.xml\")", "flightplan.save, writing to path is not permitted"},
        {"fp.save()", "flightplan.save, no file path argument"},
        {"fp.current = fp.getPlanSize()", "flightplan.current must be a valid index or -1"},
        {"fp.current = nan", "flightplan.current must be a valid index or -1"},
        {"fp.id = 1", "flightplan.id must be a string"},
        {"fp.departure = 1", "bad argument type setting departure"},
        {"fp.departure_runway = nil", "bad argument type setting departure runway"},
        {"fp.sid = \"SID1\"", "flightplan: no departure airport"},
        {"fp.star = \"S\"", "flightplan: no destination airport"},
        {"fp.approach = \"ILS09\"", "flightplan: no destination airport"},
        {"fp.departure = airportinfo(\"XAAA\"); fp.sid = \"NOPE\"", "Unknown SID NOPE at XAAA"},
        {"fp.destination = airportinfo(\"XAAA\"); fp.approach = \"NOPE\"", "Unknown approach NOPE at XAAA"},
        {"fp.destination = airportinfo(\"XAAA\"); fp.approach_trans = \"T\"", "No approach selected, can't set approach_trans"},
        {"fp.departure = airportinfo(\"XAAA\"); fp.sid = \"SID1\"; fp.sid_trans = \"T9\"", "No such transition T9 for SID SID1 at XAAA"},
        {"fp.departure = airportinfo(\"XAAA\"); fp.sid_trans = \"T9\"", "Couldn't find SID transition to T9 at XAAA"},
        {"fp.sid = 1", "bad argument type setting SID"},
        {"fp.destination = airportinfo(\"XAAA\"); fp.star = \"STAR1\"; fp.star_trans = \"T9\"", "No such transition T9 for STAR STAR1 at XAAA"},
        {"fp.destination = airportinfo(\"XAAA\"); fp.star_trans = \"T9\"", "Couldn't find STAR transition to T9 at XAAA"},
        {"fp.destination = airportinfo(\"XAAA\"); fp.star = \"NOPE\"", "Unknown STAR NOPE at XAAA"},
        {"fp.destination = airportinfo(\"XAAA\"); fp.approach = \"ILS09\"; fp.approach_trans = \"X\"", "No such transition X for approach ILS09 at XAAA"},
        {"fp.star = 1", "bad argument type setting STAR"},
        {"fp.approach = 1", "bad argument type setting approach"},
        {"fp.star_trans = 1", "bad argument type setting star_trans"},
        {"fp.sid_trans = 1", "bad argument type setting sid_trans"},
        {"fp.approach_trans = 1", "bad argument type setting approach_trans"},
        {"fp.destination = 1", "bad argument type setting destination"},
        {"fp.destination_runway = 1", "bad argument type setting destination runway"},
        {"fp.aircraftCategory = 1", "aircraftCategory must be a string"},
        {"fp.callsign = 1", "flightplan.callsign must be a string"},
        {"fp.remarks = nil", "flightplan.remarks must be a string"},
        {"fp.aircraftCategory = \"Z\"", "Fatal error in Ember call:"},
        {"fp.appendWP()", "Missing required arg #0"},
        {"fp.appendWP(fix(\"A\"))", "flightplan.appendWP expects a waypoint or leg"},
        {"fp.insertWP()", "Missing required arg #0"},
        {"fp.insertWaypoints(1)", "flightplan.insertWaypoints expects vector as first arg"},
        {"fp.indexOfWP(other.getWP(0))", "flightplan.indexOfWP called on leg from different flightplan"},
        {"fp.deleteWP(\"x\")", "bad argument to flightplan.deleteWP"},
        {"fp.clearWPType()", "insufficent args to flightplan.clearWPType"},
        {"fp.clearWPType(\"SID\")", "clearWPType: bad waypoint role"},
        {"fp.pathGeod(\"x\")", "bad argument to flightplan.pathGeod"},
        {"fp.pathGeod(7)", "bad argument to flightplan.pathGeod"},
        {"fp.pathGeod(0, nan)", "bad argument to flightplan.pathGeod"},
        {"fp.getWP(0).courseAndDistanceFrom(nan, nan)", "leg.courseAndDistanceFrom: no solution"},
        {"fp.getWP(0).setAltitude(nan, \"at\")", "bad arguments to leg.setAltitude"},
        {"fp.getWP(0).setAltitude(1e400, \"at\")", "bad arguments to leg.setAltitude"},
        {"fp.getWP(0).setSpeed(nan, \"at\")", "bad arguments to setSpeed"},
        {"die(\"i\" ~ fp.indexOfWP(nan, nan) ~ (fp.getWP(nan) == nil) ~ (fp.getWP(99) == nil))", "i-111"},
        {"fp.parseICAORoute()", "flightplan.parseICAORoute, no route argument"},
        {"var m = fp.getWP; m()", "flightplan.getWP called on non-flightplan object"},
        {"var m = fp.save; call(m, [\"x\"], {})", "save called on non-flightplan object"},
        // Legs and waypoints.
        {"fp.getWP(0).setSpeed(250)", "bad arguments to setSpeed"},
        {"fp.getWP(0).setSpeed()", "bad arguments to setSpeed"},
        {"fp.getWP(0).setSpeed(\"fast\", \"at\")", "bad arguments to setSpeed"},
        {"fp.getWP(0).setAltitude()", "bad arguments to setleg.setAltitude"},
        {"fp.getWP(0).setAltitude({}, \"at\")", "bad arguments to leg.setAltitude"},
        {"var m = fp.getWP(0).setSpeed; m(1, \"at\")", "leg.setSpeed called on non-flightplan-leg object"},
        {"var l = fp.getWP(0); fp.clearLegs(); l.courseAndDistanceFrom(0, 0)", "leg.courseAndDistanceFrom called on a leg that belongs to no flightplan"},
        {"var l = fp.getWP(0); fp.clearLegs(); l.path()", "leg.path called on a leg that belongs to no flightplan"},
        {"fp.getWP(0).hold_is_time", "No such member: hold_is_time"},
        {"fp.appendWP(createDiscontinuity()); fp.getWP(1).hold_count = 1", "unable to set hold on leg waypoint: maybe unsuitable waypt type?"},
        {"fp.getWP(0).wp_role = 1", "wp_role must be a string"},
        {"fp.getWP(0).wp_role = \"boss\"", "unrecognized wp_role value boss"},
        {"fp.getWP(0).hidden = \"x\"", "wpt.hidden must be a number"},
        {"var w = createDiscontinuity(); w.fly_type = 1", "fly_type must be a string"},
        {"createWP(1, 2, \"X\").nonsense", "No such member: nonsense"},
        {"var m = fp.getWP(0).airport; m()", "flightplan-leg.airport() called, but can't find the underlying waypoint for the flightplan-leg object"},
        {"fp.departure = airportinfo(\"XAAA\"); fp.sid = \"SID1\"; fp.sid.route()[0].wp_role = \"sid\"", "cannot override wp_role on waypoint with parent"},
        // Procedures and airways.
        {"fp.departure = airportinfo(\"XAAA\"); fp.sid = \"SID1\"; fp.sid.transition(\"T1\").transition(\"x\")", "procedure.transition called on non-SID or -STAR"},
        {"fp.departure = airportinfo(\"XAAA\"); fp.sid = \"SID1\"; fp.sid.transition()", "Missing required arg #0"},
        {"fp.departure = airportinfo(\"XAAA\"); fp.sid = \"SID1\"; fp.sid.transition(\"T1\").route()", "procedure.route called on unsuitable procedure type"},
        {"fp.departure = airportinfo(\"XAAA\"); fp.sid = \"SID1\"; fp.sid.id = \"x\"", "ghost does not support member access"},
        {"var m = airway(\"UX1\").contains; m(1)", "airway.contains called on non-airway object"},
        {"airway(\"UX1\").contains()", "missing arg to airway.contains"},
        {"airway(\"UX1\").level = 1", "ghost does not support member access"},
    };
    for (const Case& c : cases) {
        // The case runs behind the common setup, and errorOf gives the text of the error it
        // raises.
        const std::string error = errorOf(setup + c.source);
        EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << c.source;
    }
    // Nothing was changed by the refused calls.
    EXPECT_EQ(eval(setup + "fp.current = -1; fp.current ~ fp.getPlanSize()"), "-11");
    // The vector passed as last argument to call() takes up the error, so the script goes on after
    // each refused call. The altitude must still be 5000 "at", with neither the nan nor "below"
    // written, and the speed, which was never set, must still have no type.
    EXPECT_EQ(eval(setup + "var l = fp.getWP(0); l.setAltitude(5000, \"at\"); call(l.setAltitude, [nan, \"below\"], l, nil, []); "
                           "call(l.setSpeed, [nan, \"at\"], l, nil, []); l.alt_cstr ~ \" \" ~ l.alt_cstr_type ~ \" \" ~ (l.speed_cstr_type == nil)"),
              "5000 at 1");
}

} // namespace
