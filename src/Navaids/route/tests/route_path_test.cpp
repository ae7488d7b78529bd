// The route path of a plan: leg lengths against GeographicLib, the fly-by corner, the limit
// between fly-by and fly-over, a heading-to-altitude leg placed by the climb figures, and a
// leg whose end cannot be placed. Reference lengths:
//   printf "0 0 0 1\n0 1 0 2\n0 2 0 3.5\n" | GeodSolve -i -p 6
//     -> 111319.490793, 111319.490793, 166979.236190
//   printf "0 0 0 1\n0 1 1 1\n" | GeodSolve -i -p 3  -> 111319.491, 110574.389
#include "src/Navaids/route/route_path.hpp"
#include "src/Navaids/route/tests/plan_fixture.hpp"

#include "src/Aircraft/aircraft_performance.hpp"
#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/props/props.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>

using namespace aerovane;

namespace {

constexpr double kNm = 1852.0;

class RoutePathTest : public plantest::PlanTest
{
public:
    // For the change table of the kept-path test.
    using PlanTest::basic;
    using PlanTest::oneBracket;
    using PlanTest::plan;
};

TEST_F(RoutePathTest, CollinearLegsAddUpToTheGeodesics)
{
    oneBracket(0.2);
    plan->insertWayptsAtIndex({basic(0, 0, "A"), basic(0, 1, "B"), basic(0, 2, "C"), basic(0, 3.5, "D")}, -1);
    const double legs[] = {0.0, 111319.490793, 111319.490793, 166979.236190};
    double along = 0.0;
    for (int i = 0; i < 4; ++i) {
        along += legs[i];
        EXPECT_NEAR(plan->legAtIndex(i)->distanceNm() * kNm, legs[i], 1.0) << i;
        EXPECT_NEAR(plan->legAtIndex(i)->distanceAlongRoute() * kNm, along, 1.0) << i;
        EXPECT_NEAR(plan->legAtIndex(i)->courseDeg(), 90.0, 1e-9) << i;
    }
    EXPECT_NEAR(plan->totalDistanceNm() * kNm, 389618.217776, 1.0);

    // One leg: no length, its turn points on the waypoint.
    FlightPlanRef single(new FlightPlan);
    single->insertWayptAtIndex(basic(0, 0, "A"), -1);
    const RoutePath path(single.get());
    EXPECT_EQ(path.distanceForIndex(0), 0.0);
    EXPECT_LT(KSGeodesy::distanceM(path.entry(0).turnExitPos, path.entry(0).position), 1e-6);
    EXPECT_LT(KSGeodesy::distanceM(path.entry(0).turnEntryPos, path.entry(0).position), 1e-6);
}

TEST_F(RoutePathTest, ARightAngleCornerIsFlownByAndCutsItsArc)
{
    oneBracket(0.2);  // 132 kt true: a rate-one radius of 1289.91 m
    const double r = AircraftPerformance().turnRadiusM(0);
    ASSERT_NEAR(r, 1289.91, 0.005);
    plan->insertWayptsAtIndex({basic(0, 0, "A"), basic(0, 1, "B"), basic(1, 1, "C")}, -1);
    const RoutePath path(plan.get());
    const RoutePathEntry& corner = path.entry(1);
    EXPECT_FALSE(corner.flyOver);
    EXPECT_NEAR(corner.turnAngle, -45.0, 1e-6) << "the second half of a 90 degree left turn";
    EXPECT_NEAR(KSGeodesy::distanceM(corner.position, corner.entryTurnCenter), r / std::cos(M_PI / 4), 0.01);
    EXPECT_NEAR(corner.turnDistance, r * M_PI / 4, 0.01);
    const double cut = 2 * r - M_PI * r / 2;
    EXPECT_NEAR(cut, 553.633, 0.001);
    EXPECT_NEAR(plan->totalDistanceNm() * kNm, 111319.491 + 110574.389 - cut, 3.0);
    EXPECT_NEAR(plan->totalDistanceNm() * kNm, 221340.25, 3.0);
}

TEST_F(RoutePathTest, OneHundredTwentyDegreesIsTheLastFlyByTurn)
{
    oneBracket(0.2);
    struct Case {
        double outboundCourse;
        bool flyOver;
    } cases[] = {{210.0, false}, {210.001, true}, {330.0, false}, {329.999, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outboundCourse);
        FlightPlanRef p(new FlightPlan);
        const KSGeod b = KSGeod::fromDeg(1, 0);
        p->insertWayptsAtIndex({new BasicWaypt(KSGeod::fromDeg(0, 0), "A", p.get()), new BasicWaypt(b, "B", p.get()),
                                new BasicWaypt(KSGeodesy::direct(b, c.outboundCourse, 50000), "C", p.get())},
                               -1);
        const RoutePath path(p.get());
        EXPECT_EQ(path.entry(1).flyOver, c.flyOver);
        EXPECT_GT(path.distanceForIndex(2), 0.0);
    }
}

TEST_F(RoutePathTest, AHeadingToAltitudeLegEndsWhereTheClimbEnds)
{
    oneBracket(0.2);
    WayptRef gate = basic(0, 0.5, "GATE");
    gate->setAltitude(2000, RouteRestriction::at);
    WayptRef climb(new HeadingToAltitude(plan.get(), "5000", 90.0));
    climb->setAltitude(5000, RouteRestriction::at);
    plan->insertWayptsAtIndex({basic(0, 0, "A"), gate, climb}, -1);
    const RoutePath path(plan.get());

    const double nm = AircraftPerformance().climbDescentDistanceNm(2000, 5000);
    EXPECT_NEAR(nm, 3.0 * 132 / 60, 0.1) << "three minutes at 132 kt";
    const KSGeod expected =
        KSGeodesy::direct(path.entry(1).turnExitPos, 90.0 + magvarDegAt(path.entry(1).position), nm * kNm);
    EXPECT_TRUE(path.entry(2).positionValid);
    EXPECT_LT(KSGeodesy::distanceM(path.positionForIndex(2), expected), 0.01);
    EXPECT_TRUE(path.entry(2).flyOver);
}

TEST_F(RoutePathTest, InterceptsFindTheirPointOrFallBackOnTheirNavaid)
{
    oneBracket(0.2);
    const KSGeod a = KSGeod::fromDeg(0, 0), navaid = KSGeod::fromDeg(0.5, 1.0), dme = KSGeod::fromDeg(0.2, 0.0);
    struct Case {
        const char* name;
        WayptRef (*make)(FlightPlan*, const KSGeod&);
        bool fallsBack;
        const char* logged;
    } cases[] = {
        {"radial 180 crossed eastbound",
         [](FlightPlan* p, const KSGeod& n) -> WayptRef { return new RadialIntercept(p, "R180", n, 90, 180); }, false,
         ""},
        {"radial 360 never crossed",
         [](FlightPlan* p, const KSGeod& n) -> WayptRef { return new RadialIntercept(p, "R360", n, 90, 0); }, true,
         "couldn't compute interception for radial:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlightPlanRef p(new FlightPlan);
        p->insertWayptsAtIndex({new BasicWaypt(a, "A", p.get()), c.make(p.get(), navaid)}, -1);
        navtest::LogCapture log;
        const RoutePath path(p.get());
        if (*c.logged)
            EXPECT_TRUE(log.saw(c.logged));
        const KSGeod at = path.positionForIndex(1);
        if (c.fallsBack) {
            EXPECT_LT(KSGeodesy::distanceM(at, navaid), 1e-3);
        } else {
            EXPECT_NEAR(KSGeodesy::courseDeg(navaid, at), 180.0 + magvarDegAt(a), 0.2);
            EXPECT_NEAR(at.getLatitudeDeg(), 0.0, 0.05) << "on the eastbound course line";
        }
    }

    // A DME arc 5 nm around a point 12 nm ahead is met after about 7 nm; one 1 nm around a
    // point far to the side never is.
    for (const double distanceNm : {5.0, 1.0}) {
        SCOPED_TRACE(distanceNm);
        FlightPlanRef p(new FlightPlan);
        const KSGeod station = distanceNm > 2 ? dme : KSGeod::fromDeg(0.0, 1.0);
        p->insertWayptsAtIndex({new BasicWaypt(a, "A", p.get()),
                                new DMEIntercept(p.get(), "D", station, 90.0 - magvarDegAt(station), distanceNm)},
                               -1);
        navtest::LogCapture log;
        const RoutePath path(p.get());
        const KSGeod at = path.positionForIndex(1);
        if (distanceNm > 2) {
            EXPECT_NEAR(KSGeodesy::distanceM(at, station), distanceNm * kNm, 50.0);
            EXPECT_LT(at.getLongitudeDeg(), station.getLongitudeDeg()) << "the nearer of the two points";
        } else {
            EXPECT_TRUE(log.saw("dmeIntercept failed"));
            EXPECT_LT(KSGeodesy::distanceM(at, station), 1e-3);
        }
    }
}

TEST_F(RoutePathTest, AFinalRunwayIsCapturedByATurnOntoItsCentreline)
{
    oneBracket(0.2);
    airport("EGTT", 0.0, 1.0);  // runway 09 from (0, 1 E), threshold 300 m along
    const KSSharedPtr<AVAirport> apt = AVAirport::findByIdent("EGTT");
    const AVRunwayRef rw09 = apt->getRunwayByIdent("09");
    plan->insertWayptsAtIndex({basic(0.2, 0.7, "A"), new RunwayWaypt(rw09, plan.get())}, -1);
    const RoutePath path(plan.get());
    const RoutePathEntry& runway = path.entry(1);
    EXPECT_TRUE(runway.flyOver);
    EXPECT_TRUE(runway.hasEntryTurn);
    EXPECT_TRUE(path.isMeasured(1));
    const double straight = KSGeodesy::distanceM(KSGeod::fromDeg(0.7, 0.2), rw09->thresholdPosition());
    EXPECT_GT(path.distanceForIndex(1), 0.5 * straight);
    EXPECT_LT(path.distanceForIndex(1), straight) << "the leg ends where the capture turn begins";
}

TEST_F(RoutePathTest, ALegWhoseEndCannotBePlacedHasNoLengthNorCourse)
{
    airport("EGTT", 0.0, 1.0);
    plan->insertWayptsAtIndex({basic(0, 0, "A"), new ATCVectors(plan.get(), AVAirport::findByIdent("EGTT"))}, -1);
    navtest::LogCapture log;
    plan->insertWayptAtIndex(basic(0, 0, "A"), 0);  // rebuilds the leg data
    EXPECT_TRUE(log.saw("could not be placed: it has no length and no course"));
    const FlightPlan::LegRef vectors = plan->legAtIndex(2);
    EXPECT_EQ(vectors->distanceNm(), 0.0) << "not the thousands of miles to 0 N 0 E";
    EXPECT_EQ(vectors->courseDeg(), -1.0);
    EXPECT_LT(plan->totalDistanceNm(), 1.0);

    // A fix repeated is skipped: no length, the course of the leg before it.
    FlightPlanRef twice(new FlightPlan);
    twice->insertWayptsAtIndex({basic(0, 0, "A"), basic(0, 1, "B"), basic(0, 1, "B"), basic(1, 1, "C")}, -1);
    const RoutePath path(twice.get());
    EXPECT_TRUE(path.entry(2).skipped);
    EXPECT_EQ(path.distanceForIndex(2), 0.0);
    EXPECT_NEAR(path.trackForIndex(2), 90.0, 1e-9);
    EXPECT_NEAR(path.trackForIndex(3), 0.0, 0.01);
}

// A path built on the plan's former path is the path built from nothing, field for field and
// bit for bit, through a run of edits: appends, inserts and removals anywhere, fixes repeated
// or within 100 m of the one before (skipped), waypoints whose flags change without an edit,
// a dynamic leg and a discontinuity, another turn radius, and turns that correct the next
// leg's course. The plan's own leg data, built on its kept path, is checked the same way.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameBits(const KSGeod& a, const KSGeod& b)
{
    return sameBits(a.getLongitudeRad(), b.getLongitudeRad()) && sameBits(a.getLatitudeRad(), b.getLatitudeRad()) &&
           sameBits(a.getElevationM(), b.getElevationM());
}

void expectSamePath(const RoutePath& kept, const RoutePath& fresh, int step)
{
    ASSERT_EQ(kept.numEntries(), fresh.numEntries()) << "step " << step;
    for (int i = 0; i < fresh.numEntries(); ++i) {
        const RoutePathEntry& a = kept.entry(i);
        const RoutePathEntry& b = fresh.entry(i);
        const bool same = a.waypoint == b.waypoint && a.type == b.type && a.hasEntryTurn == b.hasEntryTurn &&
                          a.positionValid == b.positionValid && a.legCourseValid == b.legCourseValid &&
                          a.skipped == b.skipped && a.flyOver == b.flyOver && a.entryKnown == b.entryKnown &&
                          a.exitKnown == b.exitKnown && a.measured == b.measured && sameBits(a.position, b.position) &&
                          sameBits(a.turnEntryPos, b.turnEntryPos) && sameBits(a.turnExitPos, b.turnExitPos) &&
                          sameBits(a.entryTurnCenter, b.entryTurnCenter) && sameBits(a.exitTurnCenter, b.exitTurnCenter) &&
                          sameBits(a.entryTurnAngle, b.entryTurnAngle) && sameBits(a.turnAngle, b.turnAngle) &&
                          sameBits(a.turnRadius, b.turnRadius) && sameBits(a.legCourse, b.legCourse) &&
                          sameBits(a.pathDistance, b.pathDistance) && sameBits(a.turnDistance, b.turnDistance) &&
                          sameBits(a.compensationAngle, b.compensationAngle);
        EXPECT_TRUE(same) << "step " << step << ", entry " << i << " of " << fresh.numEntries();
    }
}

void expectLegDataOf(const FlightPlan& plan, const RoutePath& fresh, int step)
{
    constexpr double kMetresToNm = 0.0005399568034557235;
    double along = 0.0, total = 0.0;
    for (int i = 0; i < plan.numLegs(); ++i) {
        const FlightPlan::LegRef leg = plan.legAtIndex(i);
        const bool measured = fresh.isMeasured(i);
        const double distance = measured ? fresh.distanceForIndex(i) * kMetresToNm : 0.0;
        along += distance;
        if (!leg->waypoint()->flag(WayptFlag::miss))
            total += distance;
        EXPECT_TRUE(sameBits(leg->courseDeg(), measured ? fresh.trackForIndex(i) : -1.0)) << "step " << step << ", leg " << i;
        EXPECT_TRUE(sameBits(leg->distanceNm(), distance)) << "step " << step << ", leg " << i;
        EXPECT_TRUE(sameBits(leg->distanceAlongRoute(), along)) << "step " << step << ", leg " << i;
    }
    EXPECT_TRUE(sameBits(plan.totalDistanceNm(), total)) << "step " << step;
}

TEST_F(RoutePathTest, EachChangeAFormerPathCannotHoldIsBuiltAgain)
{
    struct Case {
        const char* name;
        void (*change)(RoutePathTest& t);
    } cases[] = {
        {"a fix appended", [](RoutePathTest& t) { t.plan->insertWayptAtIndex(t.basic(0.3, 1.0, "E"), -1); }},
        {"a fix inserted", [](RoutePathTest& t) { t.plan->insertWayptAtIndex(t.basic(0.3, 0.45, "M"), 3); }},
        {"the last fix removed", [](RoutePathTest& t) { t.plan->removeAtIndex(-1); }},
        {"a fix removed", [](RoutePathTest& t) { t.plan->removeAtIndex(2); }},
        {"a fix flown over, without an edit",
         [](RoutePathTest& t) { const_cast<Waypt*>(t.plan->waypointAtIndex(3))->setFlag(WayptFlag::overflight); }},
        {"the last but one flown over",
         [](RoutePathTest& t) { const_cast<Waypt*>(t.plan->waypointAtIndex(5))->setFlag(WayptFlag::overflight); }},
        {"a fix read again from a node, without an edit",
         [](RoutePathTest& t) {
             KSSharedPtr<KSPropertyNode> node(new KSPropertyNode);
             node->setDoubleValue("lon", 0.32);
             node->setDoubleValue("lat", 0.05);
             node->setStringValue("ident", "D");
             ASSERT_TRUE(const_cast<Waypt*>(t.plan->waypointAtIndex(3))->initFromProperties(node.get()));
         }},
        {"the navaid of a fix moved, without an edit",
         [](RoutePathTest& t) {
             const auto* w = dynamic_cast<const NavaidWaypoint*>(t.plan->waypointAtIndex(4));
             ASSERT_TRUE(w);
             w->navaid()->setPosition(KSGeod::fromDeg(0.42, 0.03));
         }},
        {"another turn radius", [](RoutePathTest& t) { t.oneBracket(0.35); }},
        {"turns that correct the next course", [](RoutePathTest& t) { t.plan->setFollowLegTrackToFix(false); }},
        {"a repeated fix, then one after it",
         [](RoutePathTest& t) {
             t.plan->insertWayptAtIndex(t.basic(0.1, 0.7, "F"), -1);
             t.plan->insertWayptAtIndex(t.basic(0.3, 0.9, "G"), -1);
         }},
        {"a climb appended",
         [](RoutePathTest& t) {
             WayptRef climb(new HeadingToAltitude(t.plan.get(), "5000", 90.0));
             climb->setAltitude(5000, RouteRestriction::at);
             t.plan->insertWayptAtIndex(climb, -1);
         }},
        {"nothing", [](RoutePathTest&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        oneBracket(0.2);
        plan = new FlightPlan;
        // A zigzag flown by, its last fix repeated: every entry turns, and one is skipped. The
        // fifth fix is a navaid's: its place is the navaid's, which can move on its own.
        for (int i = 0; i < 7; ++i) {
            const KSGeod at = KSGeod::fromDeg(i * 0.1, i % 2 ? 0.1 : 0.0);
            const std::string ident(1, char('A' + i));
            plan->insertWayptAtIndex(i == 4 ? WayptRef(new NavaidWaypoint(new AVPositioned(1, AVPositioned::FIX, ident, at), plan.get()))
                                            : basic(at.getLatitudeDeg(), at.getLongitudeDeg(), ident),
                                     -1);
        }
        plan->insertWayptAtIndex(basic(0.0, 0.6, "G"), -1);
        auto former = std::make_unique<RoutePath>(plan.get());
        ASSERT_GT(former->entry(1).turnRadius, 1000.0);
        ASSERT_FALSE(former->entry(3).flyOver);
        ASSERT_TRUE(former->entry(7).skipped);
        c.change(*this);
        const RoutePath kept(plan.get(), std::move(former));
        expectSamePath(kept, RoutePath(plan.get()), 0);
    }
}

// A leg made again for the same waypoint at the same place, or moved to another place, by a
// delegate's nested edits (rebuilt together at the next edit) gets its values written: it is
// not the leg the kept values were written for.
TEST_F(RoutePathTest, LegsRemadeByNestedEditsGetTheirValues)
{
    oneBracket(0.2);
    for (int i = 0; i < 6; ++i)
        plan->insertWayptAtIndex(basic(i % 2 ? 0.1 : 0.0, i * 0.1, std::string(1, char('A' + i))), -1);
    struct Remaker : FlightPlan::Delegate {
        FlightPlan* plan;
        bool moved;
        bool done = false;
        void waypointsChanged() override
        {
            if (done)
                return;
            done = true;
            if (moved) {
                // The same waypoint twice, then the first taken away: the second leg moves up.
                plan->insertWayptAtIndex(plan->legAtIndex(3)->waypoint(), 4);
                plan->removeAtIndex(3);
            } else {
                const WayptRef w = plan->legAtIndex(3)->waypoint();
                plan->removeAtIndex(3);
                plan->insertWayptAtIndex(w, 3);
            }
        }
    };
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved" : "made again");
        Remaker remaker;
        remaker.plan = plan.get();
        remaker.moved = moved;
        plan->addDelegate(&remaker);
        plan->insertWayptAtIndex(basic(0.0, 0.6, "G"), -1);
        plan->removeDelegate(&remaker);
        plan->insertWayptAtIndex(basic(0.1, 0.7, "H"), -1);
        expectLegDataOf(*plan, RoutePath(plan.get()), 0);
    }
}

// The plan changes its legs beside inserting and removing them too: flagged legs cleared, a
// leg made a hold. With no waypoint changed since the rebuild before, the next rebuild still
// finds the legs changed and writes the values a path built from nothing gives.
TEST_F(RoutePathTest, LegChangesBesideInsertsAndRemovalsReachTheLegData)
{
    struct Case {
        const char* name;
        void (*change)(FlightPlan& plan);
    } cases[] = {
        {"flagged legs cleared", [](FlightPlan& p) { EXPECT_EQ(p.clearWayptsWithFlag(WayptFlag::arrival), 2); }},
        {"a leg made a hold", [](FlightPlan& p) { EXPECT_TRUE(p.legAtIndex(3)->convertWaypointToHold()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        oneBracket(0.2);
        plan = new FlightPlan;
        for (int i = 0; i < 7; ++i)
            plan->insertWayptAtIndex(basic(i % 2 ? 0.1 : 0.0, i * 0.1, std::string(1, char('A' + i))), -1);
        const_cast<Waypt*>(plan->waypointAtIndex(3))->setFlag(WayptFlag::arrival);
        const_cast<Waypt*>(plan->waypointAtIndex(5))->setFlag(WayptFlag::arrival);
        // An edit after the flags: the plan's path has seen every waypoint as it is now.
        plan->insertWayptAtIndex(basic(0.0, 0.7, "H"), -1);
        c.change(*plan);
        expectLegDataOf(*plan, RoutePath(plan.get()), 0);
    }
}

TEST_F(RoutePathTest, APathBuiltOnTheFormerOneIsThePathBuiltFromNothing)
{
    oneBracket(0.2);
    std::mt19937 random(20270101);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    std::unique_ptr<RoutePath> former;
    int keptSome = 0;
    for (int step = 0; step < 400; ++step) {
        const int n = plan->numLegs();
        const int at = pick(n + 1);
        const int action = pick(20);
        WayptRef w;
        if (action < 8 || n < 3) {
            w = basic(uniform(0, 0.5), uniform(0, 0.5), "W" + std::to_string(pick(4)));
        } else if (action < 10) {
            const Waypt* before = plan->waypointAtIndex(std::max(at - 1, 0));
            const KSGeod p = KSGeodesy::direct(before->position(), uniform(0, 360), action == 8 ? 0.0 : uniform(0, 150));
            w = new BasicWaypt(p, before->ident(), plan.get());
        } else if (action < 12) {
            plan->removeAtIndex(pick(n));
        } else if (action < 14) {
            const WayptFlag flag = action == 12 ? WayptFlag::overflight : WayptFlag::miss;
            const_cast<Waypt*>(plan->waypointAtIndex(pick(n)))->setFlag(flag, pick(2) == 1);
        } else if (action == 14) {
            w = new Discontinuity(plan.get());
        } else if (action == 15) {
            w = new HeadingToAltitude(plan.get(), "3000", uniform(0, 360));
            w->setAltitude(3000, RouteRestriction::at);
        } else if (action == 16) {
            oneBracket(pick(2) ? 0.2 : 0.35);
        } else if (action == 17) {
            plan->setFollowLegTrackToFix(pick(4) != 0);
        } else {
            w = basic(uniform(0, 0.5), uniform(0, 0.5), "X");
            plan->insertWayptAtIndex(w, at);
            w = basic(uniform(0, 0.5), uniform(0, 0.5), "Y");
        }
        if (w)
            plan->insertWayptAtIndex(w, action < 8 && pick(2) ? -1 : at);

        const int kept = former ? former->numEntries() : 0;
        auto path = std::make_unique<RoutePath>(plan.get(), std::move(former));
        const RoutePath fresh(plan.get());
        expectSamePath(*path, fresh, step);
        // A flag changed without an edit waits for the next one: a leg appended and taken
        // away again rebuilds the leg data on the plan's kept path.
        plan->insertWayptAtIndex(basic(0.25, 0.25, "Z"), -1);
        plan->removeAtIndex(-1);
        expectLegDataOf(*plan, RoutePath(plan.get()), step);
        keptSome += kept > 0;
        former = std::move(path);
        if (::testing::Test::HasFailure())
            break;
    }
    EXPECT_GT(keptSome, 300);
}

// Edits in the middle of a long plan of fixes: runs inserted, legs and runs removed, fixes
// repeated (skipped), flown over, appended, the plan cleared. After each edit the plan's legs
// and a path built on the former one are, leg for leg and to the bit, those of a path built
// from nothing; the listeners are told once per edit, in order, and read the new values.
TEST_F(RoutePathTest, EditsInTheMiddleOfALongPlanGiveThePathBuiltFromNothing)
{
    oneBracket(0.2);
    std::mt19937 random(20270103);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    int made = 0;
    auto fix = [&]() {
        ++made;
        return basic(uniform(-0.5, 0.5) + made * 0.05, uniform(-0.5, 0.5), "F" + std::to_string(pick(3)));
    };
    struct Listener : FlightPlan::Delegate {
        FlightPlan* plan = nullptr;
        std::string heard;
        int mismatches = 0;
        void waypointsChanged() override
        {
            heard += 'w';
            // What a listener reads is already the new leg data.
            double total = 0.0;
            const RoutePath fresh(plan);
            for (int i = 0; i < plan->numLegs(); ++i) {
                const bool measured = fresh.isMeasured(i);
                const double course = measured ? fresh.trackForIndex(i) : -1.0;
                const FlightPlan::LegRef leg = plan->legAtIndex(i);
                mismatches += !sameBits(leg->courseDeg(), course);
                if (!leg->waypoint()->flag(WayptFlag::miss))
                    total += measured ? fresh.distanceForIndex(i) * 0.0005399568034557235 : 0.0;
            }
            mismatches += !sameBits(plan->totalDistanceNm(), total);
        }
        void cleared() override { heard += 'c'; }
    } listener;
    listener.plan = plan.get();
    plan->addDelegate(&listener);
    for (int i = 0; i < 40; ++i)
        plan->insertWayptAtIndex(fix(), -1);
    std::unique_ptr<RoutePath> former = std::make_unique<RoutePath>(plan.get());
    std::string expected(40, 'w');
    int tails = 0;
    for (int step = 0; step < 300; ++step) {
        const int n = plan->numLegs();
        const int action = pick(20);
        if (action < 6 || n < 4) {
            WayptVec run;
            for (int k = 1 + pick(6); k > 0; --k)
                run.push_back(fix());
            plan->insertWayptsAtIndex(run, pick(n + 1));
            expected += 'w';
        } else if (action < 10) {
            plan->removeAtIndex(pick(n));
            expected += 'w';
        } else if (action < 12) {
            // A run taken away in one edit: the legs of its flag cleared.
            const int at = pick(n - 2);
            for (int i = at; i < at + 3; ++i)
                const_cast<Waypt*>(plan->waypointAtIndex(i))->setFlag(WayptFlag::approach);
            EXPECT_EQ(plan->clearWayptsWithFlag(WayptFlag::approach), 3);
            expected += 'w';
        } else if (action < 14) {
            // The fix before repeated, or one near it: the entry is skipped.
            const int at = 1 + pick(n - 1);
            const Waypt* before = plan->waypointAtIndex(at - 1);
            const KSGeod p = KSGeodesy::direct(before->position(), uniform(0, 360), action == 12 ? 0.0 : uniform(0, 150));
            plan->insertWayptAtIndex(new BasicWaypt(p, before->ident(), plan.get()), at);
            expected += 'w';
        } else if (action < 16) {
            // Flown over, then an edit elsewhere.
            const_cast<Waypt*>(plan->waypointAtIndex(pick(n)))->setFlag(WayptFlag::overflight, pick(2) == 1);
            plan->insertWayptAtIndex(fix(), pick(n + 1));
            expected += 'w';
        } else if (action < 19) {
            plan->insertWayptAtIndex(fix(), -1);
            expected += 'w';
        } else {
            plan->clear();
            expected += "cw";
            for (int i = 0; i < 12; ++i)
                plan->insertWayptAtIndex(fix(), -1);
            expected += std::string(12, 'w');
        }
        auto path = std::make_unique<RoutePath>(plan.get(), std::move(former));
        tails += path->keptTailCount() > 0;
        const RoutePath fresh(plan.get());
        expectSamePath(*path, fresh, step);
        expectLegDataOf(*plan, fresh, step);
        former = std::move(path);
        if (::testing::Test::HasFailure())
            break;
    }
    plan->removeDelegate(&listener);
    EXPECT_EQ(listener.heard, expected);
    EXPECT_EQ(listener.mismatches, 0);
    EXPECT_GT(tails, 100);
}

// Legs that go back and forth over the same fixes, with no turns to fly: each leg's course is
// the geodesic course from the fix before, and its length the geodesic between its turn points,
// to the bit. The same pairs come up in both directions and beside pairs that differ in one
// coordinate alone (a latitude, a longitude, the sign of a zero), so a course or length handed
// back for the wrong pair, or for the pair the other way round, shows here.
TEST_F(RoutePathTest, LegCoursesAndLengthsAreTheGeodesicsOfTheirOwnFixes)
{
    const struct {
        double lat, lon;
    } fixes[] = {{0.0, 0.0}, {0.0, 1.0}, {0.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}, {1.0, 0.0}, {-0.0, 0.0},
                 {1.0, 0.0}, {0.0, 0.0}, {0.0, -0.0}, {1.0, 1.0}, {0.0, 1.0}, {1.0, 1.0}, {0.5, 0.25}};
    for (size_t i = 0; i < std::size(fixes); ++i)
        plan->insertWayptAtIndex(basic(fixes[i].lat, fixes[i].lon, "F" + std::to_string(i)), -1);
    for (int round = 0; round < 2; ++round) {
        const RoutePath path(plan.get());
        ASSERT_EQ(path.numEntries(), int(std::size(fixes)));
        for (int i = 1; i < path.numEntries(); ++i) {
            const RoutePathEntry& prev = path.entry(i - 1);
            const RoutePathEntry& e = path.entry(i);
            ASSERT_FALSE(e.skipped) << i;
            const double course = KSGeodesy::courseDeg(prev.position, e.position);
            const double length = KSGeodesy::distanceM(prev.turnExitPos, e.turnEntryPos) + prev.turnDistance +
                                  (e.flyOver ? 0.0 : e.turnDistance);
            EXPECT_EQ(std::memcmp(&e.legCourse, &course, sizeof course), 0)
                << "round " << round << " leg " << i << ": " << e.legCourse << " against " << course;
            EXPECT_EQ(std::memcmp(&e.pathDistance, &length, sizeof length), 0)
                << "round " << round << " leg " << i << ": " << e.pathDistance << " against " << length;
        }
    }
}

} // namespace
