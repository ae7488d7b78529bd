// Drawing legs and finding positions along a route path: great-circle points every half
// degree, a hold's racetrack, and positions that fall inside an airway leg.
#include "src/Navaids/route/airways.hpp"
#include "src/Navaids/route/route_path.hpp"
#include "src/Navaids/route/tests/plan_fixture.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/math/geodesy.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace aerovane;

namespace {

// Adds nothing to PlanTest but the suite's name. Tests that use a RoutePath build it after their
// last insertion, so it covers the whole plan.
class RoutePathDraw : public plantest::PlanTest
{
};

TEST_F(RoutePathDraw, GreatCirclePointsEveryHalfDegreeOfLongitude)
{
    // Latitude comes first in basic(), and index -1 appends, so W, E and E2 become entries 0, 1
    // and 2.
    plan->insertWayptAtIndex(basic(0.0, -10.0, "W"), -1);
    plan->insertWayptAtIndex(basic(0.0, 10.0, "E"), -1);
    plan->insertWayptAtIndex(basic(0.0, 10.5, "E2"), -1);
    RoutePath path(plan.get());

    const std::vector<KSGeod> first = path.pathForIndex(0);
    ASSERT_EQ(first.size(), 1u) << "a plan starting at a fix draws the fix";
    EXPECT_NEAR(first[0].getLongitudeDeg(), -10.0, 1e-9);

    const std::vector<KSGeod> leg = path.pathForIndex(1);
    // The leg is 20 degrees long, which makes 40 steps of half a degree and so 41 points. Point k
    // lies at -10 + 0.5k, for example 0 degrees at k = 20.
    ASSERT_EQ(leg.size(), 41u) << "both ends and 39 points between";
    for (int k = 1; k <= 39; ++k) {
        EXPECT_NEAR(leg[size_t(k)].getLongitudeDeg(), -10.0 + 0.5 * k, 1e-6) << k;
        EXPECT_NEAR(leg[size_t(k)].getLatitudeDeg(), 0.0, 1e-9) << k;
    }
    EXPECT_EQ(path.pathForIndex(2).size(), 2u) << "ends exactly half a degree apart: nothing between";
    // Indices outside the plan give an empty list here, whereas positionForDistanceFrom() throws
    // for an index past the end.
    EXPECT_TRUE(path.pathForIndex(3).empty());
    EXPECT_TRUE(path.pathForIndex(-1).empty());

    // Half a circle of longitude apart: no single great circle, and no NaN points.
    std::vector<KSGeod> none;
    RoutePath::appendGreatCirclePoints(KSGeod::fromDeg(0, 10), KSGeod::fromDeg(180, 20), none);
    // An empty result passes too: the check only demands that whatever points are added have
    // finite latitudes.
    for (const KSGeod& p : none)
        EXPECT_TRUE(std::isfinite(p.getLatitudeDeg()));
}

TEST_F(RoutePathDraw, AHoldIsARacetrackOfThirtyFivePoints)
{
    avSetInt("/aircraft/performance/bracket/at-or-below-ft", 40000);
    avSetInt("/aircraft/performance/bracket/climb-rate-fpm", 1000);
    avSetInt("/aircraft/performance/bracket/descent-rate-fpm", 1000);
    // An indicated airspeed is set instead of the Mach number oneBracket() uses, because the
    // lengths below follow from 150 knots: one minute covers 150 * 1852 / 60 = 4630 m.
    avSetInt("/aircraft/performance/bracket/speed-ias-knots", 150);
    plan->insertWayptAtIndex(basic(50.0, -1.0, "A"), -1);
    KSSharedPtr<Hold> hold(new Hold(KSGeod::fromDeg(0.0, 50.0), "HLD", plan.get()));
    hold->setHoldRadial(90.0);
    hold->setHoldTime(60.0);
    plan->insertWayptAtIndex(hold, -1);
    RoutePath path(plan.get());

    const std::vector<KSGeod> points = path.pathForIndex(1);
    // The list may begin with points of the leg that leads to the hold, so the racetrack is taken
    // from the end; this check keeps end() - 35 inside the vector.
    ASSERT_GE(points.size(), 35u);
    const std::vector<KSGeod> track(points.end() - 35, points.end());
    EXPECT_NEAR(KSGeodesy::distanceM(track[0], KSGeod::fromDeg(0.0, 50.0)), 0.0, 1e-3);
    // Each half is a turn of 16 steps followed by one straight leg, 17 points on from its base.
    // With the starting fix that makes 1 + 2 * 17 = 35. A half circle takes a minute at this
    // speed, so its 4630 m divided by 16 gives 289.375 m a step, and the straight leg is another
    // 4630 m.
    for (int half = 0; half < 2; ++half) {
        const int base = half * 17;
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(KSGeodesy::distanceM(track[size_t(base + k)], track[size_t(base + k + 1)]), 289.375, 1e-3);
        EXPECT_NEAR(KSGeodesy::distanceM(track[size_t(base + 16)], track[size_t(base + 17)]), 4630.0, 1e-3);
    }
    // Right-handed: the outbound leg runs against the inbound radial.
    EXPECT_NEAR(KSGeodesy::courseDeg(track[16], track[17]), 270.0, 0.1);
}

TEST_F(RoutePathDraw, PositionsAlongTheRoute)
{
    plan->insertWayptAtIndex(basic(0.0, 0.0, "A"), -1);
    plan->insertWayptAtIndex(basic(0.0, 1.0, "B"), -1);
    plan->insertWayptAtIndex(basic(0.0, 2.0, "C"), -1);
    RoutePath path(plan.get());

    // A negative distance goes back from the waypoint, here one metre from C towards B.
    const KSGeod before = path.positionForDistanceFrom(2, -1.0);
    EXPECT_NEAR(KSGeodesy::distanceM(before, KSGeod::fromDeg(2.0, 0.0)), 1.0, 0.05);
    // There is nothing before the first waypoint, so going back from it stays on it.
    EXPECT_NEAR(KSGeodesy::distanceM(path.positionForDistanceFrom(0, -1.0), KSGeod::fromDeg(0.0, 0.0)), 0.0, 1e-6);
    // Ten million metres is far more than the two degrees of route, about 223 km, so the result
    // stops at C.
    EXPECT_NEAR(KSGeodesy::distanceM(path.positionForDistanceFrom(-1, 1e7), KSGeod::fromDeg(2.0, 0.0)), 0.0, 1e-6)
        << "beyond the end: the last waypoint";
    const KSGeod along = path.positionForDistanceFrom(0, 1852.0);
    EXPECT_NEAR(KSGeodesy::distanceM(KSGeod::fromDeg(0.0, 0.0), along), 1852.0, 1.0);
    // Three waypoints have indices 0 to 2, so 3 is the first index past the end.
    EXPECT_THROW(path.positionForDistanceFrom(3, 0.0), ks_range_exception);
}

TEST_F(RoutePathDraw, ThePlanFindsPointsByMilesAndByFractionsOfALeg)
{
    plan->insertWayptAtIndex(basic(0.0, 0.0, "A"), -1);
    plan->insertWayptAtIndex(basic(0.0, 1.0, "B"), -1);
    plan->insertWayptAtIndex(basic(0.0, 3.0, "C"), -1);
    const auto metresFrom = [](const KSGeod& p, double lonDeg) {
        return KSGeodesy::distanceM(p, KSGeod::fromDeg(lonDeg, 0.0));
    };
    // 30 nm east of A along the equator, and 30 nm back from C.
    EXPECT_NEAR(KSGeodesy::distanceM(KSGeod::fromDeg(0.0, 0.0), plan->pointAlongRoute(0, 30.0)), 30.0 * 1852.0, 1.0);
    EXPECT_NEAR(KSGeodesy::distanceM(KSGeod::fromDeg(3.0, 0.0), plan->pointAlongRoute(2, -30.0)), 30.0 * 1852.0, 1.0);
    // A positive fraction is taken along the leg after the waypoint, a negative one along the leg
    // before it. From B at 1 E, 0.5 of the two-degree leg to C gives 2 E, and -0.5 of the
    // one-degree leg from A gives 0.5 E.
    struct Case {
        int index;
        double norm;
        double lonDeg;
    } cases[] = {
        {0, 0.5, 0.5},  // half way along A-B
        {1, 0.5, 2.0},  // half way along B-C, twice as long
        {1, -0.5, 0.5}, // half way back along A-B
        {1, 1.5, 1.0},  // no fraction of a leg: B itself
        {2, 0.5, 3.0},  // no leg after the last waypoint: C itself
    };
    for (const Case& c : cases)
        EXPECT_LT(metresFrom(plan->pointAlongRouteNorm(c.index, c.norm), c.lonDeg), 1.0) << c.index << " " << c.norm;
}

TEST_F(RoutePathDraw, APositionInsideAnAirwayLegIsUnknown)
{
    const PositionedID a = fix("A", 50.0, -4.0);
    // B's id is not kept because the plan never names it; the route reaches B only through the
    // airway.
    fix("B", 50.0, -3.0);
    const PositionedID d = fix("D", 50.0, -2.0);
    Airway::load(writeFile("awy.dat", "I\n640\nA 50 -4 B 50 -3 1 0 0 L1\nB 50 -3 D 50 -2 1 0 0 L1\n99\n"));
    plan->insertWayptAtIndex(new NavaidWaypoint(cache->loadById(a), plan.get()), -1);
    plan->insertWayptAtIndex(new Via(plan.get(), Airway::findByIdent("L1", 1), cache->loadById(d)), -1);
    RoutePath path(plan.get());

    // Starts as a valid place, so a call that returned false without writing its output would fail
    // the latitude check below.
    KSGeod where = KSGeod::fromDeg(0.0, 0.0);
    // 1000 m beyond A falls within the airway leg to D, and this overload reports that it has no
    // position by returning false.
    EXPECT_FALSE(path.positionForDistanceFrom(0, 1000.0, where));
    EXPECT_LT(where.getLatitudeDeg(), -90.0) << "the unknown position, not 0 N 0 E";
    // Half a degree on from A at -4 is -3.5, and half a degree on from B at -3 is -2.5. The ends
    // of the segments are not in the list.
    const std::vector<KSGeod> drawn = path.pathForIndex(1);
    ASSERT_EQ(drawn.size(), 2u) << "one point inside each degree-long airway segment";
    EXPECT_NEAR(drawn[0].getLongitudeDeg(), -3.5, 1e-6);
    EXPECT_NEAR(drawn[1].getLongitudeDeg(), -2.5, 1e-6);
}

} // namespace
