// The route manager, headless: a driver sets the aircraft position, the groundspeed and the
// weight on wheels, and the published values, the route mirror, the commands and the input
// texts are read back from the property tree.
#include "src/Autopilot/route_mgr.hpp"
#include "src/Autopilot/route_gps_plan.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"
#include "src/Instrumentation/rnav/gps.hpp"
#include "src/Instrumentation/rnav/kinematic_host.hpp"
#include "src/Instrumentation/rnav/waypt_controller.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Navaids/route/level_d.hpp"
#include "src/Navaids/route/tests/route_fixture.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/debug/exception.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

using namespace aerovane;

namespace {

// SetUp() makes no manager, so a test can first put airports, fixes, files and command-line values
// in place and then call start(). The helpers basic() and idents() dereference mgr and work only
// after start().
class RouteMgrTest : public routetest::RouteTest
{
protected:
    void SetUp() override
    {
        RouteTest::SetUp();
        const KSPath data = tmp->path() / "data";
        keelson::Dir(data).create(0755);
        globals->setDataRoot(data);
        // The save and load tests depend on this call: files under Export are accepted afterwards,
        // while a file directly under the temporary directory is refused.
        avInitAllowedPaths();
        exportDir = home / "Export";
        keelson::Dir(exportDir).create(0755);
    }
    void TearDown() override
    {
        // A test that never calls start() has added nothing to remove. When there is a manager, it
        // leaves the subsystem manager before the base class takes down the rest of the
        // environment.
        if (mgr)
            globals->getSubsystemMgr()->remove("route-manager");
        mgr = nullptr;
        RouteTest::TearDown();
    }

    // A route manager made, initialised and post-initialised as start-up does.
    AVRouteMgr& start()
    {
        KSSharedPtr<KSSubsystem> made = KSSubsystemMgr::create("route-manager");
        mgr = dynamic_cast<AVRouteMgr*>(made.get());
        EXPECT_NE(mgr, nullptr) << "the route manager registers itself under its name";
        // The subsystem manager is given the shared pointer, so the object outlives the local
        // variable and the raw pointer in mgr stays usable until TearDown().
        globals->getSubsystemMgr()->add("route-manager", made, KSSubsystemMgr::GENERAL, 0.0);
        mgr->init();
        mgr->postinit();
        return *mgr;
    }

    // The altitude is pinned to 0 ft, so callers vary the horizontal position alone. Latitude
    // comes first here, whereas KSGeod::fromDeg() takes longitude first.
    void aircraftAt(double lat, double lon)
    {
        avSetDouble("/position/latitude-deg", lat);
        avSetDouble("/position/longitude-deg", lon);
        avSetDouble("/position/altitude-ft", 0.0);
    }

    // The waypoint is tied to the plan the manager holds at the moment of the call. It isn't in
    // that plan until the caller inserts it.
    WayptRef basic(const KSGeod& pos, const std::string& ident)
    {
        return new BasicWaypt(pos, ident, mgr->flightPlan().get());
    }

    // Reads any node as text, whatever its type, so a boolean such as "active" comes back as
    // "false".
    std::string rm(const std::string& path) { return avGetString("/autopilot/route-manager/" + path); }
    double rmd(const std::string& path) { return avGetDouble("/autopilot/route-manager/" + path); }

    std::vector<std::string> idents()
    {
        std::vector<std::string> out;
        mgr->flightPlan()->forEachLeg([&](FlightPlan::Leg* leg) { out.push_back(leg->waypoint()->ident()); });
        return out;
    }

    // Returns the command's own answer, which is how the tests tell a refusal from success.
    // Without args the command receives an empty argument node.
    bool run(const std::string& command, const std::function<void(KSPropertyNode*)>& args = {})
    {
        KSPropertyNode_ptr arg(new KSPropertyNode);
        // An empty std::function throws when it is called, so the default argument has to be
        // tested for first.
        if (args)
            args(arg.get());
        return KSCommandMgr::instance()->execute(command, arg.get(), nullptr);
    }

    // The manager reacts while the property is being written: tests check the plan straight after
    // this call, with no update() in between.
    void type(const std::string& text) { avSetString("/autopilot/route-manager/input", text); }

    // Does not own the manager; it is null before start() and again after TearDown().
    AVRouteMgr* mgr = nullptr;
    KSPath exportDir;
};

// Every double and text in the subtree is a number or a text that is no "nan"/"inf".
void expectNoNaN(const KSPropertyNode* node, const std::string& where)
{
    // Only the children are checked, then their children by recursion; the value of the node
    // passed in is not looked at itself.
    for (int i = 0; i < node->nChildren(); ++i) {
        const KSPropertyNode* child = node->getChild(i);
        const std::string path = where + "/" + child->getDisplayName();
        if (child->getType() == KSPropertyNode::DOUBLE) {
            EXPECT_TRUE(std::isfinite(child->getDoubleValue())) << path;
        }
        // The text form is checked for nodes of every type, so a non-finite number stored as
        // something other than a double is caught too. It is a plain substring search: a
        // legitimate text such as "info" would fail, so idents used with this check must not
        // contain "nan" or "inf".
        const std::string text = child->getStringValue();
        EXPECT_EQ(text.find("nan"), std::string::npos) << path << " = " << text;
        EXPECT_EQ(text.find("inf"), std::string::npos) << path << " = " << text;
        expectNoNaN(child, path);
    }
}

TEST(RouteMgrETA, TextsAndSecondsForDistanceAndGroundspeed)
{
    // The text changes its unit at ten minutes. 45 nm at 300 kt is 0.15 h or 540 s, shown as
    // minutes and seconds, "9:00"; 50 nm is exactly 600 s and already shown as hours and minutes,
    // "0:10". So "0:30" for 1 nm at 120 kt means thirty seconds. 1000 nm at 5 kt is 200 h: the
    // text stops at "99:59" while the seconds stay 720000.
    struct Case {
        double nm, kt;
        const char* text;
        int seconds;
    } cases[] = {
        {150, 100, "1:30", 5400}, // hours and minutes
        {45, 300, "9:00", 540},   // under ten minutes: minutes and seconds
        {50, 300, "0:10", 600},
        {1, 120, "0:30", 30},
        {1000, 5, "99:59", 720000}, // capped text, true seconds
    };
    for (const Case& c : cases) {
        KSPropertyNode_ptr node(new KSPropertyNode);
        AVRouteMgr::setETAPropertyFromDistance(node.get(), c.nm, c.kt);
        EXPECT_EQ(std::string(node->getStringValue("eta")), c.text) << c.nm << " nm at " << c.kt << " kt";
        EXPECT_EQ(node->getIntValue("eta-seconds"), c.seconds) << c.nm << " nm at " << c.kt << " kt";
    }
    KSPropertyNode_ptr node(new KSPropertyNode);
    // A value no case would produce, so that an untouched eta-seconds can be told from one
    // rewritten as zero.
    node->setIntValue("eta-seconds", 77);
    // NaN is in the list because it compares false with everything: a plain "slower than the
    // limit" test would let it through to the division.
    for (double slow : {0.5, 0.0, -3.0, std::nan("")}) {
        AVRouteMgr::setETAPropertyFromDistance(node.get(), 10.0, slow);
        EXPECT_EQ(std::string(node->getStringValue("eta")), "--:--") << slow;
        EXPECT_EQ(node->getIntValue("eta-seconds"), 77) << "kept at " << slow;
    }
}

TEST_F(RouteMgrTest, AfterStartUpThePlanIsEmptyAndRegisteredAsTheRouteManager)
{
    // The capture has to exist before start(), as the message about current-wp is logged during
    // start-up.
    navtest::LogCapture log;
    start();
    ASSERT_TRUE(mgr->flightPlan());
    EXPECT_EQ(mgr->flightPlan()->ident(), "default-flightplan");
    // The default of 99 is what a missing node would give, so 0 here and -1 below prove that the
    // manager published the values.
    EXPECT_EQ(avGetInt("/autopilot/route-manager/route/num", 99), 0);
    EXPECT_EQ(avGetInt("/autopilot/route-manager/current-wp", 99), -1);
    EXPECT_EQ(rm("wp/id"), "");
    EXPECT_EQ(rm("wp[1]/id"), "");
    EXPECT_TRUE(log.saw("route manager, current-wp is now -1"));
    EXPECT_THROW(mgr->wayptAtIndex(0), ks_range_exception);
}

TEST_F(RouteMgrTest, ProgressToTheWaypointsWithoutNaNAtAnyGroundspeed)
{
    start();
    aircraftAt(0.0, 0.0);
    avSetDouble("/environment/magnetic-variation-deg", 10.0);
    const KSGeod here = KSGeod::fromDeg(0.0, 0.0);
    // A lies 150 nm due north and B 45 nm east of A, at 1852 m to the nautical mile. The distances
    // match the first two rows of the ETA test, so the expected texts are the same.
    const KSGeod a = KSGeodesy::direct(here, 0.0, 150.0 * 1852.0);
    const KSGeod b = KSGeodesy::direct(a, 90.0, 45.0 * 1852.0);
    FlightPlanRef plan = mgr->flightPlan();
    // An index of -1 appends, so the order of these calls is the order of the route.
    plan->insertWayptAtIndex(basic(a, "A"), -1);
    plan->insertWayptAtIndex(basic(b, "B"), -1);
    // Activation alone fills wp and wp[1] with the current and the following waypoint; the idents
    // are read before the first update().
    ASSERT_TRUE(mgr->activate());
    EXPECT_EQ(rm("wp/id"), "A");
    EXPECT_EQ(rm("wp[1]/id"), "B");

    // Nearly standing still: no time can be given and nothing turns into NaN.
    avSetDouble("/velocities/groundspeed-kt", 0.5);
    // Weight on wheels stays set, so the later 100 kt does not count as being airborne.
    avSetBool("/gear/gear[0]/wow", true);
    mgr->update(0.1);
    EXPECT_EQ(rm("wp/eta"), "--:--");
    EXPECT_EQ(rm("wp-last/eta"), "--:--");
    expectNoNaN(avGetNode("/autopilot/route-manager"), "/autopilot/route-manager");

    avSetDouble("/velocities/groundspeed-kt", 100.0);
    mgr->update(0.1);
    EXPECT_NEAR(rmd("wp/dist"), 150.0, 1e-6);
    EXPECT_EQ(rm("wp/eta"), "1:30");
    EXPECT_EQ(avGetInt("/autopilot/route-manager/wp/eta-seconds"), 5400);
    // Due north less 10 degrees of variation is 350, not -10.
    EXPECT_NEAR(rmd("wp/true-bearing-deg"), 0.0, 1e-6);
    EXPECT_NEAR(rmd("wp/bearing-deg"), 350.0, 1e-6);
    const double bearing1 = rmd("wp[1]/bearing-deg");
    EXPECT_TRUE(bearing1 >= 0.0 && bearing1 < 360.0) << bearing1;
    // The remaining distance is the direct distance to the current waypoint plus the route beyond
    // it: 150 nm to A and about 45 nm on to B, so about 195 nm. At 100 kt that makes an ete of
    // about 7020 s.
    EXPECT_NEAR(rmd("distance-remaining-nm"), 150.0 + plan->totalDistanceNm() - plan->legAtIndex(0)->distanceAlongRoute(),
                1e-6);
    EXPECT_NEAR(rmd("ete"), rmd("distance-remaining-nm") / 100.0 * 3600.0, 1e-6);

    // From A, the 45 nm to B at 300 kt shows as minutes and seconds.
    aircraftAt(a.getLatitudeDeg(), a.getLongitudeDeg());
    // Makes B current, so wp now describes B: 45 nm at 300 kt is 540 s.
    mgr->jumpToIndex(1);
    avSetDouble("/velocities/groundspeed-kt", 300.0);
    mgr->update(0.1);
    EXPECT_EQ(rm("wp/eta"), "9:00");
    expectNoNaN(avGetNode("/autopilot/route-manager"), "/autopilot/route-manager");
}

TEST_F(RouteMgrTest, TheMirrorShowsRestrictionsAndFlags)
{
    start();
    FlightPlanRef plan = mgr->flightPlan();
    // The two waypoints form a contrast: HIGH carries an altitude, a Mach speed and a flag, LOW
    // carries none, so the checks cover both what is published and what is left out.
    WayptRef restricted = basic(KSGeod::fromDeg(1, 50), "HIGH");
    restricted->setAltitude(12500, RouteRestriction::at);
    restricted->setSpeed(0.78, RouteRestriction::mach);
    restricted->setFlag(WayptFlag::departure);
    plan->insertWayptAtIndex(restricted, -1);
    plan->insertWayptAtIndex(basic(KSGeod::fromDeg(2, 50), "LOW"), -1);

    // The mirror follows each insertion at once; no update() is needed before reading it.
    EXPECT_EQ(avGetInt("/autopilot/route-manager/route/num"), 2);
    EXPECT_EQ(rm("route/wp/id"), "HIGH");
    // 12500 ft is published as flight level 120, not 125: the odd 500 ft are dropped from the
    // level, while altitude-ft keeps the exact value. In metres it is 12500 x 0.3048 = 3810.
    EXPECT_EQ(avGetInt("/autopilot/route-manager/route/wp/flight-level"), 120);
    EXPECT_DOUBLE_EQ(rmd("route/wp/altitude-ft"), 12500.0);
    EXPECT_DOUBLE_EQ(rmd("route/wp/altitude-m"), 3810.0);
    EXPECT_DOUBLE_EQ(rmd("route/wp/speed-mach"), 0.78);
    EXPECT_TRUE(avGetBool("/autopilot/route-manager/route/wp/departure"));
    EXPECT_FALSE(avGetBool("/autopilot/route-manager/route/wp/generated"));
    // -9999.9 marks a waypoint without an altitude. The same number stands in feet and in metres,
    // so it is a marker and not a converted value.
    EXPECT_DOUBLE_EQ(rmd("route/wp[1]/altitude-ft"), -9999.9);
    EXPECT_DOUBLE_EQ(rmd("route/wp[1]/altitude-m"), -9999.9);
    // Values that don't apply have no node at all, which a reader of the mirror must be ready for.
    EXPECT_EQ(avGetNode("/autopilot/route-manager/route/wp[1]/flight-level"), nullptr);
    EXPECT_EQ(avGetNode("/autopilot/route-manager/route/wp[1]/arrival"), nullptr);
    EXPECT_NEAR(rmd("total-distance"), plan->totalDistanceNm(), 1e-9);
    // The manager hands out the mirror's own node, the same pointer and not a copy.
    EXPECT_EQ(mgr->wayptAtIndex(1), avGetNode("/autopilot/route-manager/route/wp[1]"));
}

TEST_F(RouteMgrTest, JumpsActivationAndReplacingThePlan)
{
    start();
    FlightPlanRef plan = mgr->flightPlan();
    plan->insertWayptAtIndex(basic(KSGeod::fromDeg(1, 50), "A"), -1);
    plan->insertWayptAtIndex(basic(KSGeod::fromDeg(2, 50), "B"), -1);
    navtest::LogCapture log;
    // current-wp works both ways: writing it asks for a jump. With two waypoints the last valid
    // index is 1, so 3 is refused and the plan keeps -1.
    avSetInt("/autopilot/route-manager/current-wp", 3);
    EXPECT_EQ(plan->currentIndex(), -1);
    EXPECT_TRUE(log.saw("AVRouteMgr::jumpToIndex: ignoring invalid index:3"));

    navtest::LogCapture log2;
    EXPECT_TRUE(mgr->activate());
    // A second activation answers false and leaves the route as it is, so callers can't take false
    // to mean that no route is active.
    EXPECT_FALSE(mgr->activate());
    EXPECT_TRUE(log2.saw("duplicate route-activation, no-op"));
    avSetInt("/autopilot/route-manager/current-wp", 1);
    EXPECT_EQ(plan->currentIndex(), 1);
    EXPECT_EQ(rm("wp/id"), "B");

    int replaced = 0;
    struct Count : KSPropertyChangeListener {
        int* n;
        explicit Count(int* c) : n(c) {}
        void valueChanged(KSPropertyNode*) override { ++*n; }
    } counter(&replaced);
    // The node is created if need be, so the listener is attached before the signal is raised. The
    // count then shows that one replacement raises it exactly once.
    avGetNode("/autopilot/route-manager/signals/flightplan-changed", true)->addChangeListener(&counter);
    FlightPlanRef other(new FlightPlan);
    mgr->setFlightPlan(other);
    // The test's own reference keeps the old plan alive, so it can still be asked for its index
    // after the manager has let go of it.
    EXPECT_EQ(plan->currentIndex(), -1) << "the old active plan is finished";
    EXPECT_FALSE(mgr->isRouteActive());
    EXPECT_EQ(replaced, 1);
    EXPECT_EQ(avGetInt("/autopilot/route-manager/route/num", 99), 0);
}

TEST_F(RouteMgrTest, AirborneFromFortyKnotsWithoutWeightOnWheels)
{
    start();
    // With the wheels already clear, speed alone decides: 39.9 kt is too slow, and exactly 40.0 kt
    // is enough.
    avSetBool("/gear/gear[0]/wow", false);
    avSetDouble("/velocities/groundspeed-kt", 39.9);
    mgr->update(0.1);
    EXPECT_FALSE(avGetBool("/autopilot/route-manager/airborne"));
    avSetDouble("/velocities/groundspeed-kt", 40.0);
    mgr->update(0.0);
    EXPECT_FALSE(avGetBool("/autopilot/route-manager/airborne")) << "no step without time";
    mgr->update(0.1);
    EXPECT_TRUE(avGetBool("/autopilot/route-manager/airborne"));
    // The speed is still 40 kt, so weight on wheels by itself ends the airborne state.
    avSetBool("/gear/gear[0]/wow", true);
    mgr->update(0.1);
    EXPECT_FALSE(avGetBool("/autopilot/route-manager/airborne"));
}

TEST_F(RouteMgrTest, AirportAndCruiseSettingsReadAndWriteThePlan)
{
    // The airport has to be known before its ident is written to the departure property below,
    // since the lookup happens on that write.
    airport("EGLL", 51.47, -0.45);
    start();
    FlightPlanRef plan = mgr->flightPlan();
    avSetString("/autopilot/route-manager/departure/airport", "EGLL");
    ASSERT_TRUE(plan->departureAirport());
    EXPECT_EQ(rm("departure/name"), "EGLL Field");
    // The elevation is published in feet: 50 m x 3.28084 is about 164 ft.
    EXPECT_NEAR(rmd("departure/field-elevation-ft"), 50.0 * 3.2808398950131235, 1e-6);
    avSetString("/autopilot/route-manager/departure/runway", "27");
    ASSERT_NE(plan->departureRunway(), nullptr);
    EXPECT_EQ(rm("departure/runway"), "27");
    avSetString("/autopilot/route-manager/departure/runway", "18");
    EXPECT_EQ(rm("departure/runway"), "27") << "an unknown runway changes nothing";
    // "EG" is the beginning of a known ident and "ZZZZ" is not known at all; both clear the
    // airport, so there is no matching by prefix. EGLL is set again in each round, or the second
    // round would have nothing to clear.
    for (const char* gone : {"EG", "ZZZZ"}) {
        avSetString("/autopilot/route-manager/departure/airport", "EGLL");
        avSetString("/autopilot/route-manager/departure/airport", gone);
        EXPECT_FALSE(plan->departureAirport()) << gone;
    }
    avSetInt("/autopilot/route-manager/cruise/flight-level", 350);
    EXPECT_EQ(plan->cruiseFlightLevel(), 350);
    avSetInt("/autopilot/route-manager/cruise/speed-kts", 450);
    EXPECT_EQ(avGetInt("/autopilot/route-manager/cruise/speed-kts"), 450);
}

TEST_F(RouteMgrTest, ProceduresAreSelectedByNameAndTransition)
{
    airport("EGLL", 51.47, -0.45);
    airport("EGPH", 55.95, -3.37);
    // One SID with one transition. The transition's own name contains a dash, which is what makes
    // the split of "DEP1-T-1" worth testing.
    std::istringstream file("<ProceduresDB><Airport ICAOcode=\"EGLL\"><Sid Name=\"DEP1\">"
                            "<Sid_Waypoint><Name>A</Name><Type>Normal</Type><Latitude>51.5</Latitude>"
                            "<Longitude>-0.6</Longitude></Sid_Waypoint>"
                            "<Sid_Transition Name=\"T-1\"><SidTr_Waypoint><Name>T</Name><Type>Normal</Type>"
                            "<Latitude>51.8</Latitude><Longitude>-0.9</Longitude></SidTr_Waypoint></Sid_Transition>"
                            "</Sid></Airport></ProceduresDB>");
    readProcedureStream(file, "EGLL.procedures.xml", AVAirport::findByIdent("EGLL").get());
    start();
    FlightPlanRef plan = mgr->flightPlan();
    avSetString("/autopilot/route-manager/departure/airport", "EGLL");
    avSetString("/autopilot/route-manager/departure/sid", "DEP1");
    ASSERT_TRUE(plan->sid());
    EXPECT_EQ(rm("departure/sid"), "DEP1");
    // Splitting at the first dash gives "DEP1" and "T-1"; splitting at the last would look for a
    // SID called "DEP1-T".
    avSetString("/autopilot/route-manager/departure/sid", "DEP1-T-1");
    ASSERT_TRUE(plan->sid()) << "the transition name is everything after the first dash";
    EXPECT_EQ(plan->sidTransitionName(), "T-1");
    // A transition that can't be found clears the SID already selected. An unknown runway behaves
    // differently and leaves the earlier choice alone.
    avSetString("/autopilot/route-manager/departure/sid", "DEP1-NONE");
    EXPECT_FALSE(plan->sid());

    // A default SID is built from a runway and a course, so the departure runway and the
    // destination are set before "DEFAULT" is asked for.
    avSetString("/autopilot/route-manager/departure/runway", "27");
    avSetString("/autopilot/route-manager/destination/airport", "EGPH");
    avSetString("/autopilot/route-manager/departure/sid", "DEFAULT");
    ASSERT_TRUE(plan->sid());
    EXPECT_EQ(rm("departure/sid"), "DEFAULT");
    avSetString("/autopilot/route-manager/destination/approach", "DEFAULT");
    EXPECT_FALSE(plan->approach()) << "no destination runway";
    avSetString("/autopilot/route-manager/destination/runway", "09");
    // "DEFAULT" is written again because the first request was refused for want of a runway; the
    // same text now yields an approach.
    avSetString("/autopilot/route-manager/destination/approach", "DEFAULT");
    EXPECT_TRUE(plan->approach());
}

TEST_F(RouteMgrTest, DefaultDepartureAndApproachTurnInFortyFiveDegreeSteps)
{
    airport("EGLL", 51.47, -0.45);
    start();
    KSSharedPtr<AVAirport> apt = AVAirport::findByIdent("EGLL");
    AVRunway* r27 = apt->getRunwayByIdent("27").get();
    ASSERT_NE(r27, nullptr);
    // The expected angles rest on this heading, so the test stops here if the fixture's runway
    // points elsewhere.
    ASSERT_NEAR(r27->heading(), 270.0, 0.1);

    // The exact reversal of the runway heading turns through the lower headings.
    const double reversal = r27->heading() - 180.0;
    // From 270 to 90 degrees there are 180 to turn. Steps of 45 give legs on 225, 180 and 135, and
    // then it stops, because the 45 that remain need no further step. That makes three DEP points
    // after the two on the runway's line.
    SIDRef sid = mgr->createDefaultSID(r27, reversal);
    ASSERT_TRUE(sid);
    WayptVec route;
    ASSERT_TRUE(sid->route(RunwayRef(r27), TransitionRef(), route));
    std::vector<std::string> names;
    for (const WayptRef& w : route)
        names.push_back(w->ident());
    ASSERT_EQ(names, (std::vector<std::string>{"27-3", "27-6", "DEP-3", "DEP-4", "DEP-5"}));
    const double expected[] = {r27->heading() - 45.0, r27->heading() - 90.0, r27->heading() - 135.0};
    // The course is measured between neighbouring points, starting at the second: 27-6 to DEP-3
    // flies 225, DEP-3 to DEP-4 flies 180, and DEP-4 to DEP-5 flies 135.
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(KSGeodesy::courseDeg(route[size_t(i + 1)]->position(), route[size_t(i + 2)]->position()),
                    expected[i], 0.5)
            << names[size_t(i + 2)];
    for (const WayptRef& w : route)
        EXPECT_TRUE(w->flag(WayptFlag::generated) && w->flag(WayptFlag::departure)) << w->ident();

    WayptVec noCourse;
    // A course of -1 stands for no course: the departure goes straight out with three points and
    // no DEP turn.
    ASSERT_TRUE(mgr->createDefaultSID(r27, -1.0)->route(RunwayRef(r27), TransitionRef(), noCourse));
    ASSERT_EQ(noCourse.size(), 3u);
    EXPECT_EQ(noCourse.back()->ident(), "27-9");

    ApproachRef app = mgr->createDefaultApproach(r27, reversal);
    ASSERT_TRUE(app);
    names.clear();
    for (const WayptRef& w : app->primary())
        names.push_back(w->ident());
    // The list is in flying order, but the numbers count outward from the runway, so they fall:
    // APP-4 is the fourth point from the end and APP-6 the farthest out.
    EXPECT_EQ(names, (std::vector<std::string>{"APP-6", "APP-5", "APP-4", "27-12", "27-8", "27-GS"}));
    EXPECT_TRUE(app->missed().empty());
    names.clear();
    // The approach differs from the runway heading by only 20 degrees, too little for a turn, so
    // no APP points appear. Keeping it in a variable makes sure it lives throughout the loop over
    // its waypoints.
    const ApproachRef straightIn = mgr->createDefaultApproach(r27, 250.0);
    for (const WayptRef& w : straightIn->primary())
        names.push_back(w->ident());
    EXPECT_EQ(names, (std::vector<std::string>{"27-12", "27-8", "27-GS"}));
    // Without a runway there is nothing to build on, and the answer is a null reference, which
    // callers have to test.
    EXPECT_EQ(mgr->createDefaultSID(nullptr, 90.0), nullptr);

    // A course 90 degrees right of the runway wants one step of 45.
    WayptVec oneStep;
    // 270 + 90 - 360 is about 0. One step to the right gives a leg on 315, and the remaining 45
    // degrees need no second step, hence a single DEP point.
    ASSERT_TRUE(mgr->createDefaultSID(r27, r27->heading() + 90.0 - 360.0)->route(RunwayRef(r27), TransitionRef(), oneStep));
    ASSERT_EQ(oneStep.size(), 3u);
    EXPECT_EQ(oneStep.back()->ident(), "DEP-3");
    EXPECT_NEAR(KSGeodesy::courseDeg(oneStep[1]->position(), oneStep[2]->position()), r27->heading() + 45.0, 0.5);
}

TEST_F(RouteMgrTest, SaveAndLoadCommandsKeepToTheWhitelists)
{
    start();
    mgr->flightPlan()->insertWayptAtIndex(basic(KSGeod::fromDeg(1, 50), "A"), -1);
    // Directly under the temporary directory, so neither in the data root nor in Export.
    const KSPath outside = tmp->path() / "outside.xml";
    {
        navtest::LogCapture log;
        EXPECT_FALSE(run("save-flightplan", [&](KSPropertyNode* a) { a->setStringValue("path", outside.utf8Str()); }));
        // The refusal comes before anything is written: no file is left behind.
        EXPECT_FALSE(outside.exists());
        EXPECT_TRUE(log.saw("but this path is not authorized for writing"));
    }
    const KSPath inside = exportDir / "plan.xml";
    EXPECT_TRUE(run("save-flightplan", [&](KSPropertyNode* a) { a->setStringValue("path", inside.utf8Str()); }));
    ASSERT_TRUE(inside.exists());

    // A plan outside the read whitelist is refused by the command and by the input text alike.
    std::ofstream(outside.utf8Str()) << "<?xml version=\"1.0\"?><PropertyList><version>2</version></PropertyList>";
    // The first round uses the command, which takes the path as an argument; the second types
    // @LOAD, which takes it from the file-path property.
    for (int viaInput = 0; viaInput < 2; ++viaInput) {
        navtest::LogCapture log;
        // Holding a reference lets the check below compare objects: a refused load must leave the
        // very same plan in place, not an equal one.
        const FlightPlanRef before = mgr->flightPlan();
        if (viaInput) {
            avSetString("/autopilot/route-manager/file-path", outside.utf8Str());
            type("@LOAD");
        } else {
            EXPECT_FALSE(run("load-flightplan", [&](KSPropertyNode* a) { a->setStringValue("path", outside.utf8Str()); }));
        }
        EXPECT_EQ(mgr->flightPlan(), before) << viaInput;
        EXPECT_TRUE(log.saw("is not authorized for reading")) << viaInput;
    }
    type("");
    EXPECT_TRUE(run("load-flightplan", [&](KSPropertyNode* a) { a->setStringValue("path", inside.utf8Str()); }));
    EXPECT_EQ(idents(), (std::vector<std::string>{"A"}));
}

TEST_F(RouteMgrTest, CommandsAnswerWhetherTheyDidIt)
{
    start();
    fix("ABC", 50.0, 1.0);
    mgr->flightPlan()->insertWayptAtIndex(basic(KSGeod::fromDeg(1, 50), "A"), -1);
    mgr->flightPlan()->insertWayptAtIndex(basic(KSGeod::fromDeg(2, 50), "B"), -1);
    // Two legs have the indices 0 and 1, so 2 is just past the end. Negative indices count back
    // from the last leg, so -3 reaches past the front.
    EXPECT_FALSE(run("delete-waypt", [](KSPropertyNode* a) { a->setIntValue("index", 2); }));
    EXPECT_FALSE(run("delete-waypt", [](KSPropertyNode* a) { a->setIntValue("index", -3); }));
    EXPECT_EQ(mgr->numLegs(), 2);
    EXPECT_FALSE(run("set-active-waypt", [](KSPropertyNode* a) { a->setIntValue("index", -1); }));
    EXPECT_TRUE(run("activate-flightplan"));
    EXPECT_FALSE(run("activate-flightplan")) << "already active";
    EXPECT_TRUE(run("set-active-waypt", [](KSPropertyNode* a) { a->setIntValue("index", 1); }));
    // With activate set to false the same command ends the route. It answers true once and then
    // false, as nothing is active the second time.
    EXPECT_TRUE(run("activate-flightplan", [](KSPropertyNode* a) { a->setBoolValue("activate", false); }));
    EXPECT_FALSE(run("activate-flightplan", [](KSPropertyNode* a) { a->setBoolValue("activate", false); }));

    // A bare navaid ident is the one nearest the aircraft, appended without an index.
    fix("ABC", -40.0, 170.0);
    aircraftAt(49.0, 1.0);
    navtest::LogCapture log;
    EXPECT_TRUE(run("insert-waypt", [](KSPropertyNode* a) { a->setStringValue("navaid", "ABC"); }));
    EXPECT_TRUE(log.saw("nearest the aircraft"));
    ASSERT_EQ(mgr->numLegs(), 3);
    EXPECT_NEAR(mgr->flightPlan()->legAtIndex(2)->waypoint()->position().getLatitudeDeg(), 50.0, 1e-6);
    EXPECT_FALSE(run("insert-waypt", [](KSPropertyNode* a) { a->setStringValue("navaid", "NOPE"); }));
    // A position needs both coordinates; latitude alone is refused.
    EXPECT_FALSE(run("insert-waypt", [](KSPropertyNode* a) { a->setDoubleValue("latitude-deg", 10.0); }));
    // Zero is a real altitude but not a real speed: altitude-ft 0 gives an "at" restriction, while
    // speed-knots 0 gives none.
    EXPECT_TRUE(run("insert-waypt", [](KSPropertyNode* a) {
        a->setIntValue("index", 0);
        a->setDoubleValue("longitude-deg", 3.0);
        a->setDoubleValue("latitude-deg", 51.0);
        a->setStringValue("id", "USR");
        a->setIntValue("altitude-ft", 0);
        a->setIntValue("speed-knots", 0);
    }));
    FlightPlan::LegRef first = mgr->flightPlan()->legAtIndex(0);
    EXPECT_EQ(first->waypoint()->ident(), "USR");
    EXPECT_EQ(first->altitudeRestriction(), RouteRestriction::at);
    EXPECT_EQ(first->speedRestriction(), RouteRestriction::none);
    // -1 removes the last leg, the appended ABC, and takes the plan from four legs to three.
    EXPECT_TRUE(run("delete-waypt", [](KSPropertyNode* a) { a->setIntValue("index", -1); }));
    EXPECT_EQ(mgr->numLegs(), 3);
    EXPECT_TRUE(run("clear-flightplan"));
    EXPECT_EQ(mgr->numLegs(), 0);
}

TEST_F(RouteMgrTest, InputTexts)
{
    start();
    fix("ABC", 50.0, 1.5);
    for (const char* ident : {"A", "B", "C"})
        mgr->flightPlan()->insertWayptAtIndex(basic(KSGeod::fromDeg(1 + (ident[0] - 'A'), 50), ident), -1);
    // The number is the index the new waypoint will have, so ABC lands between B and C.
    type("@INSERT 2:ABC");
    EXPECT_EQ(idents(), (std::vector<std::string>{"A", "B", "ABC", "C"}));
    // A missing colon, nothing after the colon and only blanks after it each leave the plan at
    // four legs.
    for (const char* ignored : {"@INSERT 1 ABC", "@INSERT 1:", "@INSERT 1:   "})
        type(ignored);
    EXPECT_EQ(mgr->numLegs(), 4);
    // Without a number the waypoint goes to the front here, unlike the insert-waypt command, which
    // appends.
    type("@INSERT:ABC");
    EXPECT_EQ(idents().front(), "ABC");
    // -1 takes the last leg, C, and the bare @DELETE below takes the first, which leaves A, B,
    // ABC.
    type("@DELETE -1");
    EXPECT_EQ(idents(), (std::vector<std::string>{"ABC", "A", "B", "ABC"}));
    type("@DELETE");
    EXPECT_EQ(idents(), (std::vector<std::string>{"A", "B", "ABC"}));
    type("@CLEAR ");
    EXPECT_EQ(mgr->numLegs(), 3) << "a trailing space makes it a waypoint text";
    // Text after @JUMP that is no number still jumps, to index 0.
    type("@JUMPx");
    EXPECT_EQ(mgr->currentIndex(), 0);
    type("@JUMP 2");
    EXPECT_EQ(mgr->currentIndex(), 2);
    navtest::LogCapture log;
    // Index 2 is the last of three legs, so @NEXT asks for 3. The step is refused; it neither
    // wraps round nor ends the route.
    type("@NEXT");
    EXPECT_EQ(mgr->currentIndex(), 2);
    EXPECT_TRUE(log.saw("ignoring invalid index:3"));
    type("@PREVIOUS");
    EXPECT_EQ(mgr->currentIndex(), 1);
    // The last leg was already an ABC, so the count rising from three to four is what shows that
    // another was appended.
    type("ABC");
    EXPECT_EQ(idents().back(), "ABC");
    EXPECT_EQ(mgr->numLegs(), 4);
    type("@CLEAR");
    EXPECT_EQ(mgr->numLegs(), 0);
}

TEST_F(RouteMgrTest, TheCommandLinePlanAndWaypointsAreTakenAtPostInit)
{
    fix("ABC", 50.0, 1.0);
    fix("DEF", 51.0, 2.0);
    // The plan file is written by a separate plan in its own scope before the manager exists, as a
    // user's saved file would be.
    const KSPath file = exportDir / "start.xml";
    {
        FlightPlanRef plan(new FlightPlan);
        plan->insertWayptAtIndex(new BasicWaypt(KSGeod::fromDeg(0.5, 49.5), "START", plan.get()), -1);
        ASSERT_TRUE(plan->save(file));
    }
    // Both the file path and the waypoint texts have to be in place before start(), because they
    // are picked up during it.
    avSetString("/autopilot/route-manager/file-path", file.utf8Str());
    globals->createCommandLineWaypoints();
    // The unknown ident in the middle is skipped without stopping the list: DEF after it is still
    // added.
    for (const char* text : {"ABC", "NOSUCH", "DEF"})
        globals->getCommandLineWaypoints()->push_back(text);
    navtest::LogCapture log;
    start();
    EXPECT_EQ(idents(), (std::vector<std::string>{"START", "ABC", "DEF"}));
    // The lines are taken once and searched for several texts.
    const std::vector<std::string> lines = log.take();
    auto saw = [&](const std::string& part) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
    };
    EXPECT_TRUE(saw("loading flight-plan from: " + file.utf8Str()));
    // The count covers the plan's START and the two fixes that were found, not the unknown ident.
    EXPECT_TRUE(saw("loaded initial waypoints:3"));
    EXPECT_TRUE(mgr->isRouteActive()) << "a plan from the command line is activated";
    EXPECT_EQ(avGetInt("/autopilot/route-manager/route/num"), 3);
}

} // namespace

// What the GPS hears of the plan it follows, in order.
struct GPSNotices : GPSPlan::Delegate {
    // Kept in the order of the calls, so a test can check the sequence as well as the number of
    // notices.
    std::vector<std::string> seen;
    void waypointsChanged() override { seen.push_back("waypoints"); }
    void cleared() override { seen.push_back("cleared"); }
    void currentWaypointChanged() override { seen.push_back("current"); }
    void endOfFlightPlan() override { seen.push_back("end"); }
    void sequence() override { seen.push_back("sequence"); }
    // Leaves the list empty, so each check sees only what happened since the one before.
    std::vector<std::string> take() { return std::exchange(seen, {}); }
};

TEST_F(RouteMgrTest, TheGPSReadsTheHeldPlanAsRNAVLegs)
{
    start();
    auto* rmForGPS = dynamic_cast<GPSRouteManager*>(globals->getSubsystem("route-manager"));
    ASSERT_NE(rmForGPS, nullptr) << "the GPS finds the route manager under its name";
    FlightPlanRef plan = mgr->flightPlan();
    const KSGeod a = KSGeod::fromDeg(1, 50), b = KSGeod::fromDeg(2, 50.5);
    WayptRef first = basic(a, "A");
    first->setFlag(WayptFlag::overflight);
    first->setAltitude(4000, RouteRestriction::above);
    plan->insertWayptAtIndex(first, -1);
    KSSharedPtr<Hold> hold = new Hold(b, "H", plan.get());
    hold->setHoldRadial(270);
    hold->setLeftHanded();
    hold->setHoldDistance(4);
    plan->insertWayptAtIndex(hold, -1);
    // The hold count belongs to the leg, not to the waypoint, so it can be set only once the
    // waypoint is in the plan.
    plan->legAtIndex(1)->setHoldCount(2);
    plan->insertWayptAtIndex(new HeadingToAltitude(plan.get(), "UP", 123), -1);
    plan->legAtIndex(2)->setAltitude(RouteRestriction::at, 6000);  // the leg's own wins

    const GPSPlanRef view = rmForGPS->gpsPlan();
    ASSERT_TRUE(view);
    ASSERT_EQ(view->numLegs(), 3);
    EXPECT_EQ(view->currentIndex(), -1);
    EXPECT_FALSE(view->isActive());
    // The legs are copies that hold references to their waypoints, so they can be compared with
    // what the view returns later.
    const GPSPlan::Leg l0 = view->legAtIndex(0), l1 = view->legAtIndex(1), l2 = view->legAtIndex(2);
    EXPECT_EQ(l0.waypoint->type(), "basic");
    EXPECT_EQ(l0.waypoint->ident(), "A");
    EXPECT_NEAR(l0.waypoint->position().getLatitudeDeg(), 50, 1e-9);
    EXPECT_TRUE(l0.waypoint->flag(RNAVWaypt::OVERFLIGHT));
    EXPECT_EQ(l0.waypoint->altitudeRestriction(), RNAVWaypt::RESTRICT_ABOVE);
    EXPECT_DOUBLE_EQ(l0.waypoint->altitudeFt(), 4000);
    EXPECT_EQ(l1.waypoint->type(), "hold");
    EXPECT_DOUBLE_EQ(l1.waypoint->inboundRadialDeg, 270);
    EXPECT_FALSE(l1.waypoint->rightHanded);
    EXPECT_TRUE(l1.waypoint->isDistance);
    EXPECT_DOUBLE_EQ(l1.waypoint->timeOrDistance, 4);
    EXPECT_EQ(l1.holdCount, 2);
    EXPECT_NEAR(l1.courseDeg, plan->legAtIndex(1)->courseDeg(), 1e-9);
    EXPECT_NEAR(l1.distanceNm, plan->legAtIndex(1)->distanceNm(), 1e-9);
    // B is half a degree north (30 nm) and one degree east (about 38 nm) of A, so roughly 49 nm
    // away. The bound makes sure that the two equal distances above aren't both zero.
    EXPECT_GT(l1.distanceNm, 30);
    EXPECT_EQ(l2.waypoint->type(), "hdgToAlt");
    // A leg flown on a heading up to an altitude ends at no fixed place, hence the dynamic flag.
    EXPECT_TRUE(l2.waypoint->flag(RNAVWaypt::DYNAMIC));
    EXPECT_DOUBLE_EQ(l2.waypoint->headingDeg, 123);
    EXPECT_EQ(l2.waypoint->altitudeRestriction(), RNAVWaypt::RESTRICT_AT);
    EXPECT_DOUBLE_EQ(l2.waypoint->altitudeFt(), 6000);
    EXPECT_EQ(view->legAtIndex(0).waypoint, l0.waypoint) << "one object per waypoint, frame after frame";
    // An index out of range gives a leg without a waypoint. The manager's wayptAtIndex() throws in
    // that case, so code using the view must test the waypoint instead.
    EXPECT_FALSE(view->legAtIndex(3).waypoint);
    EXPECT_FALSE(view->legAtIndex(-1).waypoint);
    // The lookup goes by position, and -1 means that no waypoint lies there.
    EXPECT_EQ(view->findWayptIndex(b), 1);
    EXPECT_EQ(view->findWayptIndex(KSGeod::fromDeg(9, 9)), -1);
}

TEST_F(RouteMgrTest, TheGPSSequencesAndEditsTheHeldPlan)
{
    start();
    vor("VVV", 51.0, 3.0);
    FlightPlanRef plan = mgr->flightPlan();
    plan->insertWayptAtIndex(basic(KSGeod::fromDeg(1, 50), "A"), -1);
    plan->insertWayptAtIndex(basic(KSGeod::fromDeg(2, 50), "B"), -1);
    GPSPlanRef view = mgr->gpsPlan();
    GPSNotices notices;
    // The view is given the address of a local object, so the delegate is taken off again further
    // down while it still exists.
    view->addDelegate(&notices);

    // Activation, the GPS stepping on, a step to where it already is, a bad index, the end.
    ASSERT_TRUE(mgr->activate());
    EXPECT_EQ(notices.take(), std::vector<std::string>{"current"});
    EXPECT_TRUE(view->isActive());
    view->setCurrentIndex(1);
    EXPECT_EQ(plan->currentIndex(), 1);
    EXPECT_EQ(rm("wp/id"), "B") << "the route manager hears the GPS's step";
    EXPECT_EQ(notices.take(), std::vector<std::string>{"current"});
    // A step to the present index is announced like any other, so a listener can't conclude from
    // the notice that the index changed.
    view->setCurrentIndex(1);
    EXPECT_EQ(notices.take(), std::vector<std::string>{"current"});
    {
        navtest::LogCapture log;
        // With two legs both 2 and -2 are refused: the index stays at 1 and no notice goes out.
        view->setCurrentIndex(2);
        view->setCurrentIndex(-2);
        EXPECT_TRUE(log.saw("ignoring invalid leg index 2"));
    }
    EXPECT_EQ(plan->currentIndex(), 1);
    EXPECT_TRUE(notices.take().empty());
    // sequence() only passes the request on to the delegates. The plan doesn't move: B remains the
    // current leg, as is checked after the insertions.
    view->sequence();
    EXPECT_EQ(notices.take(), std::vector<std::string>{"sequence"});

    // Waypoints from the scratch area: a navaid stays one, the GPS's own object is shown back.
    const RNAVWayptRef navaid = new GPSWaypt("VVV", KSGeod::fromDeg(3.0, 51.0), AVPositioned::findFirstWithIdent("VVV", nullptr));
    // Goes in before the current leg, so the current index has to rise from 1 to 2 to stay with B.
    view->insertWayptAtIndex(navaid, 1);
    const RNAVWayptRef user = new GPSWaypt("USR", KSGeod::fromDeg(4.0, 52.0));
    // Index 3 equals the number of legs at this point, so the waypoint is appended.
    view->insertWayptAtIndex(user, 3);
    EXPECT_EQ(idents(), (std::vector<std::string>{"A", "VVV", "B", "USR"}));
    EXPECT_EQ(plan->legAtIndex(1)->waypoint()->type(), "navaid");
    EXPECT_EQ(plan->legAtIndex(3)->waypoint()->type(), "basic");
    EXPECT_EQ(view->legAtIndex(1).waypoint, navaid);
    EXPECT_EQ(view->legAtIndex(3).waypoint, user);
    EXPECT_EQ(view->currentIndex(), 2) << "B is still the current leg";
    view->removeAtIndex(3);
    // There is no leg 9, so nothing is removed and no notice is sent: the three notices below are
    // the two insertions and the one removal.
    view->removeAtIndex(9);
    EXPECT_EQ(idents(), (std::vector<std::string>{"A", "VVV", "B"}));
    EXPECT_EQ(notices.take(), (std::vector<std::string>{"waypoints", "waypoints", "waypoints"}));

    // The end of the route is announced first and the change of the current index to -1 after it.
    // A delegate reacting to both has to expect that order.
    view->finish();
    EXPECT_EQ(notices.take(), (std::vector<std::string>{"end", "current"}));
    EXPECT_EQ(view->currentIndex(), -1);
    plan->clear();
    EXPECT_EQ(notices.take().front(), "cleared");
    EXPECT_EQ(view->numLegs(), 0);

    // A new plan gets a view of its own; the old one stays usable for whoever still holds it.
    FlightPlanRef other(new FlightPlan);
    mgr->setFlightPlan(other);
    ASSERT_TRUE(mgr->gpsPlan());
    EXPECT_NE(mgr->gpsPlan(), view);
    EXPECT_EQ(dynamic_cast<AVRouteGPSPlan*>(mgr->gpsPlan().get())->plan(), other);
    // After this the old view still follows its old plan, as the count of one leg shows, but the
    // test object hears nothing more.
    view->removeDelegate(&notices);
    plan->insertWayptAtIndex(basic(KSGeod::fromDeg(1, 50), "A"), -1);
    EXPECT_TRUE(notices.take().empty());
    EXPECT_EQ(view->numLegs(), 1);
}

TEST_F(RouteMgrTest, TheGPSFliesTheHeldPlanLegByLegToItsEnd)
{
    start();
    // Three legs of 10 nm, turning 60 degrees right, then left, at the middle fixes.
    const KSGeod a = KSGeod::fromDeg(1, 50);
    const KSGeod b = KSGeodesy::direct(a, 0, 10 * 1852), c = KSGeodesy::direct(b, 60, 10 * 1852),
                 d = KSGeodesy::direct(c, 0, 10 * 1852);
    FlightPlanRef plan = mgr->flightPlan();
    // The first pair is spelt out so that the list has an element type; the remaining braces are
    // converted to it.
    for (const auto& [at, ident] : {std::pair{a, "A"}, {b, "B"}, {c, "C"}, {d, "D"}})
        plan->insertWayptAtIndex(basic(at, ident), -1);
    ASSERT_TRUE(mgr->activate());

    // Fly-by lets the GPS begin a turn before the fix, which is why the closest passes are checked
    // with a margin below.
    avSetBool("/instrumentation/gps/config/enable-fly-by", true);
    GPS gps(nullptr);
    gps.bind();
    gps.init();
    KinematicHost k;
    k.position = a;
    // The flight starts over A and already on the course to B, so no joining turn comes into the
    // results.
    k.track = KSGeodesy::courseDeg(a, b);
    auto place = [&] {
        avSetDouble("/position/latitude-deg", k.position.getLatitudeDeg());
        avSetDouble("/position/longitude-deg", k.position.getLongitudeDeg());
        avSetDouble("/position/altitude-ft", 3000);
    };
    // The first GPS update needs a position to read, so the aircraft is placed before it.
    place();
    gps.update(0.5);

    // Flown on the GPS's autopilot heading while it drives, as the petrel's heading hold does.
    std::vector<std::string> gpsNext, routeNext;
    std::vector<double> nearest(4, 1e9);
    const KSGeod fixes[4] = {a, b, c, d};
    bool drove = false;
    // Negative until the GPS first reports "obs" mode; afterwards the flight time at which the
    // route ended.
    double endedAt = -1;
    navtest::LogCapture log;
    constexpr double kFlown = 1500;
    for (double t = 0; t < kFlown; t += 0.5) {
        // As long as the GPS isn't driving, the aircraft holds its present track.
        double heading = k.track;
        if (avGetBool("/autopilot/settings/gps-driving-true-heading")) {
            heading = avGetDouble("/autopilot/settings/true-heading-deg");
            drove = true;
        }
        // The order matters: the aircraft moves and its position is published, then the route
        // manager and the GPS both work on that same position.
        k.step(0.5, heading);
        place();
        mgr->update(0.5);
        gps.update(0.5);
        // The closest pass to each fix so far, in nautical miles.
        for (int i = 0; i < 4; ++i)
            nearest[size_t(i)] = std::min(nearest[size_t(i)], KSGeodesy::distanceM(k.position, fixes[i]) / 1852);
        const std::string next = avGetString("/instrumentation/gps/wp/wp[1]/ID"), leg = rm("wp/id");
        // An ident is recorded only when it differs from the last one, so thousands of steps
        // shrink to the order in which the fixes became current. Empty idents are skipped, as
        // there are none to show once the route is over.
        if (!next.empty() && (gpsNext.empty() || gpsNext.back() != next))
            gpsNext.push_back(next);
        if (!leg.empty() && (routeNext.empty() || routeNext.back() != leg))
            routeNext.push_back(leg);
        if (endedAt < 0 && gps.mode() == "obs")
            endedAt = t;
    }
    EXPECT_TRUE(drove);
    // Activated over A, the GPS steps through every leg, and the route manager with it.
    EXPECT_EQ(gpsNext, (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(routeNext, gpsNext) << "the route manager follows the GPS's sequencing";
    // Starts at 1 because the flight begins over A. Half a mile leaves room for cutting the
    // corners at B and C.
    for (int i = 1; i < 4; ++i)
        EXPECT_LT(nearest[size_t(i)], 0.5) << i;
    EXPECT_TRUE(log.saw("GPS built-in sequencing, reached end of route,"));
    EXPECT_EQ(gps.mode(), "obs");
    ASSERT_TRUE(gps.controller());
    EXPECT_EQ(gps.controller()->waypoint()->ident(), "D");
    // The route has ended: the route manager says so and is no longer active, and the
    // autopilot flies on along the last leg's track instead of circling over D.
    EXPECT_TRUE(log.saw("route-manager, end of route reached"));
    EXPECT_FALSE(mgr->isRouteActive());
    EXPECT_EQ(rm("active"), "false");
    EXPECT_EQ(plan->currentIndex(), -1);
    // The distance check below uses this time, so the test stops if the end was never reached.
    ASSERT_GT(endedAt, 0);
    EXPECT_TRUE(avGetBool("/autopilot/settings/gps-driving-true-heading"));
    double finalCourse = 0, reverse = 0, legM = 0;
    ASSERT_TRUE(KSGeodesy::inverse(c, d, finalCourse, reverse, legM));
    // The reverse course points from D back to C; turned by 180 it is the course on which the
    // aircraft arrives at D. For this northbound leg that is 180 + 180 = 360, which fmod turns
    // into 0.
    const double lastCourse = std::fmod(reverse + 180, 360);
    // Folds the difference into -180 to 180, so that headings either side of north compare
    // properly: 358 against 0 gives 898, then 178, then -2 degrees, not 358.
    double error = std::fmod(avGetDouble("/autopilot/settings/true-heading-deg") - lastCourse + 540, 360) - 180;
    EXPECT_LT(std::fabs(error), 5) << avGetDouble("/autopilot/settings/true-heading-deg");
    const double beyondNm = KSGeodesy::distanceM(k.position, d) / 1852;
    // Flying straight on covers the ground speed times the time since the end, less a tenth as a
    // margin. At 120 kt with 600 s left that would be 20 nm flown and 18 required, which an
    // aircraft circling near D could not reach.
    EXPECT_GT(beyondNm, 0.9 * (kFlown - endedAt) * k.groundSpeed / 3600) << "flown away from D, not around it";
    EXPECT_NE(avGetString("/instrumentation/gps/rnav-controller-status").find("end of route"), std::string::npos);
    // The GPS is a local object, so its binding is undone before it goes out of scope and before
    // TearDown() runs.
    gps.unbind();
}
