// The hold, intercept and heading-to-altitude controllers flown by the kinematic aircraft of
// rnav_fixture.hpp. Hold entries and legs as the FAA's Aeronautical Information Manual (5-3-8)
// and ICAO Doc 8168 describe them: a standard (right-hand) hold turns right at the fix onto the
// outbound leg, one minute long at or below 14000 ft, and the entry follows the aircraft's
// course to the fix against the inbound course.
#include "src/Instrumentation/rnav/tests/rnav_fixture.hpp"

#include "src/Main/tests/test_support.hpp"

#include "keelson/debug/exception.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace rnavtest;

class HoldTest : public ::testing::Test
{
protected:
    TestHost host;
    KSGeod fix = KSGeod::fromDeg(-2, 52);
    RNAVWayptRef hold(double inbound, bool right, double td = 60, bool distance = false)
    {
        RNAVWayptRef w = waypoint("hold", fix, "HLD");
        w->inboundRadialDeg = inbound;
        w->rightHanded = right;
        w->timeOrDistance = td;
        w->isDistance = distance;
        return w;
    }
    /// East and north of the fix, nm (flat: the pattern spans a few miles).
    std::pair<double, double> local(const KSGeod& p) const
    {
        const double d = nmBetween(fix, p), c = KSGeodesy::courseDeg(fix, p) * M_PI / 180;
        return {d * std::sin(c), d * std::cos(c)};
    }
};

TEST_F(HoldTest, EntriesBySectorAndLegLengths)
{
    struct Case {
        bool right;
        double courseToFix;
        HoldCtl::State entry;
    } cases[] = {{true, 360, HoldCtl::ENTRY_DIRECT},   {true, 290, HoldCtl::ENTRY_PARALLEL},
                 {true, 120, HoldCtl::ENTRY_TEARDROP}, {true, 60, HoldCtl::ENTRY_DIRECT},
                 {true, 200, HoldCtl::ENTRY_PARALLEL}, {true, 150, HoldCtl::ENTRY_TEARDROP}, {true, 250, HoldCtl::ENTRY_PARALLEL},
                 {false, 360, HoldCtl::ENTRY_DIRECT},  {false, 70, HoldCtl::ENTRY_PARALLEL},
                 {false, 240, HoldCtl::ENTRY_TEARDROP}, {false, 300, HoldCtl::ENTRY_DIRECT}};
    for (const Case& c : cases) {
        host.position = approaching(fix, c.courseToFix, 3);
        HoldCtl h(host, hold(360, c.right));
        EXPECT_EQ(h.computeEntry(), c.entry) << c.right << " " << c.courseToFix;
    }
    // A 60-second leg at the aircraft's speed, a distance leg whatever the speed.
    HoldCtl timed(host, hold(360, true));
    host.groundSpeed = 120;
    EXPECT_DOUBLE_EQ(timed.legLengthNm(), 2.0);
    host.groundSpeed = 180;
    EXPECT_DOUBLE_EQ(timed.legLengthNm(), 3.0);
    HoldCtl measured(host, hold(360, true, 5, true));
    EXPECT_DOUBLE_EQ(measured.legLengthNm(), 5.0);
    // Geometry of a right-hand hold inbound 360: the holding side is east.
    host.groundSpeed = 120;
    const double r = host.turnRadiusNm(120);
    const auto [ex, ny] = local(timed.outboundEndPoint());
    EXPECT_NEAR(ex, 2 * r, 1e-3);
    EXPECT_NEAR(ny, -2.0, 1e-3);
    const auto [cx, cy] = local(timed.outboundTurnCentre());
    EXPECT_NEAR(cx, r, 1e-3);
    EXPECT_NEAR(cy, 0, 1e-3);
}

TEST_F(HoldTest, TwoCircuitsStayOnTheRacetrackAndExitAtTheFix)
{
    host.groundSpeed = 120;
    host.position = at(fix, 180, 8);
    host.track = 0;
    auto made = WayptController::createForWaypt(host, hold(360, true));
    auto* h = dynamic_cast<HoldCtl*>(made.get());
    ASSERT_TRUE(h && h->init());
    h->setHoldCount(2);
    EXPECT_EQ(h->statusText(), "leg-to-hold");
    const double r = host.turnRadiusNm(120), L = 2.0;
    // The nominal racetrack east of the inbound course: distance of a point from it.
    auto offTrack = [&](double x, double y) {
        double best = 1e9;
        if (y <= 0 && y >= -L) {
            best = std::min(std::fabs(x), std::fabs(x - 2 * r));
        }
        if (y >= 0)
            best = std::min(best, std::fabs(std::hypot(x - r, y) - r));
        if (y <= -L)
            best = std::min(best, std::fabs(std::hypot(x - r, y + L) - r));
        if (best == 1e9)
            best = std::min(std::hypot(x, y), std::hypot(x - 2 * r, y));
        return best;
    };
    int outboundTurns = 0;
    int last = -1;
    double worst = 0;
    std::vector<std::string> states;
    for (int i = 0; i < 30000 && !h->isDone(); ++i) {
        host.fly(*h, 0.1);
        if (h->state() != last) {
            states.push_back(h->statusText());
            outboundTurns += h->state() == HoldCtl::HOLD_OUTBOUND;
            last = h->state();
        }
        if (h->state() >= HoldCtl::HOLD_OUTBOUND) {
            const auto [x, y] = local(host.position);
            worst = std::max(worst, offTrack(x, y));
        }
    }
    ASSERT_TRUE(h->isDone());
    EXPECT_EQ(outboundTurns, 2);
    EXPECT_EQ(states.front(), "leg-to-hold");
    EXPECT_EQ(states.back(), "hold-inbound");
    EXPECT_LT(worst, 1.0);
    EXPECT_LT(nmBetween(host.position, fix), 0.25);
    EXPECT_EQ(h->holdCount(), 0);
    EXPECT_EQ(h->distanceToWayptM(), -1);
}

TEST_F(HoldTest, CountZeroPassesTheFixAndExitHoldEndsAtTheFix)
{
    host.position = at(fix, 180, 5);
    host.track = 0;
    HoldCtl passing(host, hold(360, true));
    ASSERT_TRUE(passing.init());
    for (int i = 0; i < 3000 && passing.state() != HoldCtl::HOLD_EXITING; ++i)
        host.fly(passing, 0.1);
    EXPECT_EQ(passing.statusText(), "hold-exiting");
    EXPECT_FALSE(passing.isDone());  // the leg to the fix is still being flown
    for (int i = 0; i < 3000 && !passing.isDone(); ++i)
        host.fly(passing, 0.1);
    EXPECT_TRUE(passing.isDone());
    EXPECT_LT(nmBetween(host.position, fix), 0.1);
    EXPECT_FALSE(passing.inTurn());

    // Holding until told: exit-hold on the outbound leg goes on to the fix and ends there.
    host.position = at(fix, 180, 5);
    host.track = 0;
    HoldCtl holding(host, hold(360, true));
    ASSERT_TRUE(holding.init());
    holding.setHoldCount(-1);
    int i = 0;
    for (; i < 20000 && !(holding.state() == HoldCtl::HOLD_OUTBOUND && !holding.inTurn()); ++i)
        host.fly(holding, 0.1);
    ASSERT_EQ(holding.statusText(), "hold-outbound");
    holding.exitHold();
    for (i = 0; i < 20000 && !holding.isDone(); ++i)
        host.fly(holding, 0.1);
    EXPECT_TRUE(holding.isDone());
    EXPECT_LT(nmBetween(host.position, fix), 0.25);
    EXPECT_EQ(holding.statusText(), "hold-inbound");
    EXPECT_EQ(HoldCtl::stateText(42), std::string("unknown"));

    // Holds of no length are refused.
    for (double td : {0.0, -60.0, std::numeric_limits<double>::quiet_NaN()}) {
        HoldCtl bad(host, hold(360, true, td));
        EXPECT_FALSE(bad.init()) << td;
        EXPECT_EQ(bad.courseErrorNm(), kNoGuidance);
    }
}

TEST_F(HoldTest, TeardropAndParallelEntriesReachTheRacetrack)
{
    for (double course : {150.0, 250.0}) {
        host.position = at(fix, course + 180, 5);
        host.track = course;
        HoldCtl h(host, hold(360, true));
        ASSERT_TRUE(h.init());
        h.setHoldCount(1);
        std::vector<std::string> states;
        for (int i = 0; i < 30000 && !h.isDone(); ++i) {
            host.fly(h, 0.1);
            if (states.empty() || states.back() != h.statusText())
                states.push_back(h.statusText());
        }
        EXPECT_TRUE(h.isDone()) << course;
        EXPECT_EQ(states[1], course == 150 ? "entry-teardrop" : "entry-parallel") << course;
        EXPECT_LT(nmBetween(host.position, fix), 0.25) << course;
    }
}

TEST(Intercepts, RadialInterceptWithAndWithoutFlyBy)
{
    const KSGeod navaid = KSGeod::fromDeg(8, 47);
    for (bool flyBy : {false, true}) {
        TestHost host;
        host.groundSpeed = 150;
        host.flyBy = flyBy;
        host.magvar = 2;
        // North-east of the navaid, flying 180 to meet its 090 radial (magnetic 088).
        host.position = at(at(navaid, 90, 20), 0, 8);
        host.track = 180;
        RNAVWayptRef w = waypoint("radialIntercept", navaid, "RAD");
        w->radialDeg = 88;
        w->courseDeg = 178;
        InterceptCtl c(host, w);
        ASSERT_TRUE(c.init());
        EXPECT_DOUBLE_EQ(c.trueRadialDeg(), 90);
        double turnStartNm = -1;
        for (int i = 0; i < 20000 && !c.isDone(); ++i) {
            const KSGeod intercept = c.position();
            host.fly(c, 0.1);
            if (c.inTurn() && turnStartNm < 0)
                turnStartNm = nmBetween(host.position, intercept);
        }
        ASSERT_TRUE(c.isDone()) << flyBy;
        EXPECT_LT(std::fabs(wrap180(KSGeodesy::courseDeg(navaid, host.position) - 90)), 0.5) << flyBy;
        if (flyBy) {
            // The turn onto the reciprocal begins abeam the centre: r·tan(45°) before the intercept.
            EXPECT_NEAR(turnStartNm, host.turnRadiusNm(150), 0.05);
            EXPECT_NEAR(wrap180(c.targetTrackDeg() - 270), 0, 50);
        } else {
            EXPECT_LT(turnStartNm, 0);
            EXPECT_NEAR(host.track, 180, 0.5);
        }
    }
    // No intersection even 10 nm back along the radial: logged, and the leg declares itself done.
    TestHost host;
    // North of the navaid flying north-east, away from its 270 radial.
    host.position = at(navaid, 0, 5);
    RNAVWayptRef parallel = waypoint("radialIntercept", navaid, "PAR");
    parallel->radialDeg = 270;
    parallel->courseDeg = 45;
    InterceptCtl c(host, parallel);
    ASSERT_TRUE(c.init());
    avtest::LogCapture log;
    c.update(0.1);
    EXPECT_TRUE(c.isDone());
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "InterceptCtl, bad intersection, skipping waypt"));
    RNAVWayptRef wrong = waypoint("basic", navaid);
    EXPECT_THROW(InterceptCtl refused(host, wrong), ks_exception);
    EXPECT_THROW(DMEInterceptCtl refused(host, wrong), ks_exception);
}

TEST(Intercepts, DmeInterceptTowardAndAwayFromTheStation)
{
    const KSGeod station = KSGeod::fromDeg(-70, 40);
    struct Case {
        double startNm, course, targetNm;
    } cases[] = {{20, 180, 10}, {5, 0, 12}, {3, 90, 15}};
    for (const Case& c : cases) {
        TestHost host;
        host.position = at(station, 0, c.startNm);
        host.track = c.course;
        RNAVWayptRef w = waypoint("dmeIntercept", station, "DME");
        w->courseDeg = c.course;
        w->dmeDistanceNm = c.targetNm;
        DMEInterceptCtl d(host, w);
        ASSERT_TRUE(d.init());
        d.update(0.1);
        const KSGeod predicted = d.position();
        EXPECT_NEAR(nmBetween(predicted, station), c.targetNm, 0.05) << c.startNm;
        for (int i = 0; i < 20000 && !d.isDone(); ++i)
            host.fly(d, 0.1);
        ASSERT_TRUE(d.isDone());
        EXPECT_NEAR(nmBetween(host.position, station), c.targetNm, 0.1) << c.startNm;
        EXPECT_LT(nmBetween(host.position, predicted), 0.2) << c.startNm;
    }
    // A course that never comes within the distance: logged when the position is asked for.
    TestHost host;
    host.position = at(station, 90, 20);
    RNAVWayptRef w = waypoint("dmeIntercept", station, "DME");
    w->courseDeg = 0;
    w->dmeDistanceNm = 5;
    DMEInterceptCtl d(host, w);
    ASSERT_TRUE(d.init());
    avtest::LogCapture log;
    d.position();
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "DMEInterceptCtl::position failed"));
}

TEST(HeadingToAltitude, ClimbsAndTimeToGo)
{
    RNAVWayptRef w = waypoint("hdgToAlt", KSGeod(), "ALT");
    w->headingDeg = 270;
    w->setAltitude(2000, RNAVWaypt::RESTRICT_ABOVE);
    TestHost host;
    host.position = KSGeod::fromDegM(0, 0, 1000 * 0.3048);
    host.verticalSpeed = 500;
    host.magvar = -5;
    ConstHdgToAltCtl c(host, w);
    ASSERT_TRUE(c.init());
    EXPECT_DOUBLE_EQ(c.targetTrackDeg(), 265);
    c.update(0.1);
    EXPECT_NEAR(c.timeToWaypt(), 120, 0.05);
    EXPECT_NEAR(c.distanceToWayptM(), 120 * 120 * kKnotsToMps, 10);
    double t = 0;
    while (!c.isDone() && t < 300) {
        host.fly(c, 0.1);
        t += 0.1;
    }
    EXPECT_TRUE(c.isDone());
    EXPECT_NEAR(t, 120, 1.0);

    // Level, or climbing away from a lower altitude: no time to go; "above" is done at once
    // when started above the altitude.
    host.position.setElevationM(3000 * 0.3048);
    host.verticalSpeed = 0;
    ConstHdgToAltCtl level(host, w);
    ASSERT_TRUE(level.init());
    level.update(0.1);
    EXPECT_EQ(level.timeToWaypt(), -1);
    EXPECT_TRUE(level.isDone());
    RNAVWayptRef below = waypoint("hdgToAlt", KSGeod(), "LOW");
    below->setAltitude(1000, RNAVWaypt::RESTRICT_AT);
    host.verticalSpeed = 700;
    ConstHdgToAltCtl away(host, below);
    ASSERT_TRUE(away.init());
    for (int i = 0; i < 20; ++i)
        away.update(0.1);
    EXPECT_EQ(away.timeToWaypt(), -1);
    EXPECT_FALSE(away.isDone());
    // The time follows the filtered vertical speed: a jump from 700 to -1000 ft/min.
    host.verticalSpeed = -1000;
    away.update(0.1);
    EXPECT_EQ(away.timeToWaypt(), -1);  // still climbing on the filter
    for (int i = 0; i < 100; ++i)
        away.update(0.1);
    EXPECT_NEAR(away.timeToWaypt(), 2000.0 / 1000 * 60, 0.5);
}

} // namespace
