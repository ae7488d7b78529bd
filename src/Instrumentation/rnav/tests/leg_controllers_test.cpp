// The host interface, the factory and the controllers of plain legs, direct-to, OBS, runway
// and vectors, flown by the kinematic aircraft of rnav_fixture.hpp. Distances and courses on
// WGS84 come from GeographicLib's GeodSolve -i (Vincenty's example, Flinders Peak to
// Buninyong):
//   echo -37.95103341666667 144.4248678888889 -37.65282113888889 143.9264955833333 | GeodSolve -i
//   → azimuth -53.13183771 (306.86816229), 54972.267 m = 29.68265 nm
#include "src/Instrumentation/rnav/tests/rnav_fixture.hpp"

#include "src/Main/tests/test_support.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace rnavtest;

// fromDeg() takes the longitude first, while GeodSolve reads the latitude first, so the numbers
// stand in the opposite order to the command above.
const KSGeod kFlinders = KSGeod::fromDeg(144.4248678888889, -37.95103341666667);
const KSGeod kBuninyong = KSGeod::fromDeg(143.9264955833333, -37.65282113888889);

/// A host with nothing but the required answers.
class PlainHost : public RNAV
{
public:
    KSGeod aircraftPosition() const override { return {}; }
    double groundTrackDeg() const override { return 0; }
    // At 3°/s a full circle takes 120 s, so its circumference is gs / 30 nm and its radius gs /
    // 60π. A speed of 60π = 188.4956 kt therefore gives a radius of exactly 1 nm.
    double groundSpeedKts() const override { return 188.49555921538757; }  // one radius a nm at 3°/s
    double verticalSpeedFpm() const override { return 0; }
    double magneticVariationDeg() const override { return 0; }
    double selectedMagCourseDeg() const override { return 0; }
    double overflightDistanceM() const override { return 0; }
    double overflightArmDistanceM() const override { return 0; }
    double overflightArmAngleDeg() const override { return 0; }
    double turnRadiusNm(double gs) const override { return gs / 188.49555921538757; }
};

TEST(RnavInterface, AHostWithoutOverridesHasNoFlyByPreviousLegOrNextCourse)
{
    PlainHost host;
    EXPECT_FALSE(host.flyByEnabled());
    EXPECT_FALSE(host.previousLegData().valid);
    EXPECT_FALSE(host.previousLegData().flewBy);
    EXPECT_EQ(host.nextLegCourse(), std::make_pair(false, 0.0));
    // The host overrides turnRadiusNm() but not currentTurnRadiusNm(), so this checks that the
    // inherited answer applies the host's own radius rule to its ground speed: 188.4956 / 188.4956
    // = 1.
    EXPECT_DOUBLE_EQ(host.currentTurnRadiusNm(), 1.0);
}

TEST(RnavFactory, MakesTheControllerOfEachKindAndReportsWhatItCannotMake)
{
    TestHost host;
    struct Case {
        const char* type;
        bool made;
        // hdgToAlt counts as refused here because waypoint() sets no altitude restriction on it.
        // The same kind is made further down, once it has been given one.
        const char* controller;
    } cases[] = {{"basic", true, "leg"},         {"navaid", true, "leg"},       {"offset-navaid", true, "leg"},
                 {"runway", true, "runway"},     {"vectors", true, "vectors"},  {"hold", true, "hold"},
                 {"radialIntercept", true, "intercept"}, {"dmeIntercept", true, "dme"}, {"hdgToAlt", false, ""},
                 {"discontinuity", false, ""},   {"via", false, ""}};
    for (const Case& c : cases) {
        // The string is declared inside the loop so that text left by one refused kind cannot
        // satisfy the non-empty check of the next.
        std::string error;
        auto made = WayptController::createForWaypt(host, waypoint(c.type, at(host.position, 0, 10)), &error);
        EXPECT_EQ(bool(made), c.made) << c.type << " " << error;
        if (!made) {
            EXPECT_FALSE(error.empty()) << c.type;
            continue;
        }
        // The first cast that matches names the kind, so the order matters: a runway, hold or
        // other controller that derived from LegWayptCtl would be reported as "leg" and fail its
        // row.
        const std::string kind = dynamic_cast<LegWayptCtl*>(made.get())       ? "leg"
                                 : dynamic_cast<RunwayCtl*>(made.get())       ? "runway"
                                 : dynamic_cast<VectorsCtl*>(made.get())      ? "vectors"
                                 : dynamic_cast<HoldCtl*>(made.get())         ? "hold"
                                 : dynamic_cast<InterceptCtl*>(made.get())    ? "intercept"
                                 : dynamic_cast<DMEInterceptCtl*>(made.get()) ? "dme"
                                                                             : "?";
        EXPECT_EQ(kind, c.controller) << c.type;
    }
    std::string error;
    EXPECT_FALSE(WayptController::createForWaypt(host, nullptr, &error));
    EXPECT_EQ(error, "Passed null waypt");
    RNAVWayptRef climb = waypoint("hdgToAlt", host.position);
    EXPECT_FALSE(WayptController::createForWaypt(host, climb, &error));
    EXPECT_NE(error.find("invalid waypoint alt restriction"), std::string::npos) << error;
    // The altitude restriction is the only thing changed between the refusal above and the success
    // below, which pins the refusal on it.
    climb->setAltitude(3000, RNAVWaypt::RESTRICT_ABOVE);
    EXPECT_TRUE(WayptController::createForWaypt(host, climb, &error));
    RNAVWayptRef dynamic = waypoint("basic", host.position);
    dynamic->setFlag(RNAVWaypt::DYNAMIC);
    EXPECT_FALSE(WayptController::createForWaypt(host, dynamic, &error));
    EXPECT_NE(error.find("LegWayptCtl doesn't work with dynamic waypoints"), std::string::npos) << error;
}

TEST(DirectTo, FlindersPeakToBuninyongAgainstTheEllipsoid)
{
    TestHost host;
    host.position = kFlinders;
    DirectToController c(host, waypoint("basic", kBuninyong), kFlinders);
    ASSERT_TRUE(c.init());
    c.update(0.1);
    EXPECT_NEAR(c.targetTrackDeg(), 306.868162, 1e-5);
    EXPECT_NEAR(c.trueBearingDeg(), 306.868162, 1e-5);
    EXPECT_NEAR(c.distanceToWayptM() * kMetresToNm, 29.68265, 1e-4);
    // 29.68265 nm at 120 kt is 29.68265 / 120 × 3600 = 890.479 s, so the expected value relies on
    // the host starting out at 120 kt.
    EXPECT_NEAR(c.timeToWaypt(), 890.479, 0.01);
    EXPECT_NEAR(c.courseErrorNm(), 0, 1e-6);
    // No update() runs between this change and the next check, so timeToWaypt() has to look at the
    // ground speed when it is asked. Under 1 kt it answers -1 instead of a huge time.
    host.groundSpeed = 0.5;
    EXPECT_EQ(c.timeToWaypt(), -1);
    host.groundSpeed = 120;

    // Flown: the waypoint is passed within the over-flight distance.
    host.track = 306.87;
    double closest = 1e9;
    // The cap of 20000 steps is 2000 s of flight, over twice the 890 s needed. It keeps a leg that
    // never ends from hanging the test, and the assertion after the loop then reports it.
    for (int i = 0; i < 20000 && !c.isDone(); ++i) {
        host.fly(c, 0.1);
        closest = std::min(closest, nmBetween(host.position, kBuninyong) * 1852);
    }
    ASSERT_TRUE(c.isDone());
    // At 120 kt the aircraft covers about 6.2 m in a 0.1 s step, so the extra 10 m allows for a
    // little more than one step.
    EXPECT_LT(nmBetween(host.position, kBuninyong) * 1852, host.overflightM + 10);

    // A dynamic waypoint is refused.
    avtest::LogCapture log;
    RNAVWayptRef dynamic = waypoint("vectors", kBuninyong, "VECT");
    dynamic->setFlag(RNAVWaypt::DYNAMIC);
    DirectToController refused(host, dynamic, kFlinders);
    EXPECT_FALSE(refused.init());
    OBSController obs(host, dynamic);
    EXPECT_FALSE(obs.init());
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "can't use a dynamic waypoint for direct-to: VECT"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "can't use a dynamic waypoint for OBS modeVECT"));
}

class LegTest : public ::testing::Test
{
protected:
    TestHost host;
    KSGeod start = KSGeod::fromDeg(10, 45);
    // Replaces the whole record before filling it in, so that no fly-by or turn angle from an
    // earlier leg carries over. It must be called before the controller's init(), which picks the
    // start of the leg.
    void previousLeg(const KSGeod& end)
    {
        host.previous = RNAV::LegData();
        host.previous.position = end;
        host.previous.valid = true;
    }
};

TEST_F(LegTest, CrossTrackAndWhereTheLegStarts)
{
    const KSGeod fix = at(start, 0, 20);
    // 1 nm left of the leg, halfway.
    previousLeg(start);
    host.position = at(at(start, 0, 10), 270, 1);
    LegWayptCtl leg(host, waypoint("basic", fix));
    ASSERT_TRUE(leg.init());
    leg.update(0.1);
    // The course error is positive when the aircraft is left of the leg, that is, when it must
    // turn right to regain it. From here the bearing to the fix is only about 6° off the leg, too
    // little to restart it.
    EXPECT_NEAR(leg.courseErrorNm(), 1.0, 0.01);
    EXPECT_NEAR(nmBetween(leg.legStart(), start), 0, 1e-9);
    EXPECT_TRUE(leg.toFlag());

    // No previous leg: the leg starts at the aircraft on the course to the waypoint.
    host.previous = RNAV::LegData();
    LegWayptCtl fresh(host, waypoint("basic", fix));
    ASSERT_TRUE(fresh.init());
    fresh.update(0.1);
    EXPECT_NEAR(nmBetween(fresh.legStart(), host.position), 0, 1e-9);
    EXPECT_NEAR(fresh.courseErrorNm(), 0, 1e-6);
    EXPECT_NEAR(fresh.targetTrackDeg(), KSGeodesy::courseDeg(host.position, fix), 1e-6);

    // A previous leg 45° or more off restarts the leg at the aircraft; 359 against 1 is 2° off.
    struct Case {
        double courseStartToFix, courseAircraftToFix;
        bool restarted;
    } cases[] = {{0, 50, true}, {0, 44, false}, {359, 1, false}, {1, 359, false}, {300, 350, true}, {10, 320, true}};
    for (const Case& c : cases) {
        const KSGeod target = at(start, 0, 10);
        // Stepping back from the target on the reciprocal gives a leg that arrives on the wanted
        // course. The previous fix is put 10 nm out and the aircraft 8 nm out, so the two possible
        // leg starts are at least 2 nm apart and cannot be confused.
        previousLeg(at(target, c.courseStartToFix + 180, 10));
        host.position = at(target, c.courseAircraftToFix + 180, 8);
        LegWayptCtl l(host, waypoint("basic", target));
        ASSERT_TRUE(l.init());
        // legStart() is read straight after init() with no update() between, so the choice between
        // the previous fix and the aircraft must already have been made there.
        EXPECT_EQ(nmBetween(l.legStart(), host.position) < 1e-6, c.restarted) << c.courseStartToFix << " " << c.courseAircraftToFix;
    }
}

TEST_F(LegTest, AFlyByTurnStartsBeforeTheFixAndFollowsItsArc)
{
    host.groundSpeed = 100;
    host.flyBy = true;
    const KSGeod fix = at(start, 0, 10), end = at(fix, 90, 10);
    host.position = start;
    host.next = {true, KSGeodesy::courseDeg(fix, end)};
    auto leg = std::make_unique<LegWayptCtl>(host, waypoint("basic", fix));
    ASSERT_TRUE(leg->init());
    const double r = host.turnRadiusNm(100);
    // A turn of angle a begins r·tan(a/2) before the fix. For 90° the tangent is 1, so the lead
    // equals the radius: 100 / 188.4956 = 0.5305 nm.
    EXPECT_NEAR(r * std::tan(M_PI / 4), 0.5305, 1e-4);
    double turnStartNm = -1, worst = 0;
    for (int i = 0; i < 10000 && !leg->isDone(); ++i) {
        // Taken before update() and the step, so it is the distance at the very position where the
        // controller decides to start the turn. That is why update() and step() are called
        // separately in this loop.
        const double before = nmBetween(host.position, fix);
        leg->update(0.1);
        if (leg->inExitTurn() && turnStartNm < 0)
            turnStartNm = before;
        if (leg->inExitTurn())
            worst = std::max(worst, std::fabs(nmBetween(host.position, leg->turnCentre()) - r));
        // Steers 30° for each nm off the leg, at most 30° either way: 0.1 nm left of it adds 3° to
        // the right. The sign works because a positive error means the aircraft is to the left.
        host.step(0.1, leg->targetTrackDeg() + std::clamp(leg->courseErrorNm() * 30, -30.0, 30.0));
    }
    ASSERT_TRUE(leg->isDone());
    ASSERT_TRUE(leg->flewBy());
    EXPECT_NEAR(turnStartNm, 0.5305, 0.02);
    // The next leg carries on the turn from the record.
    host.previous = leg->legData();
    // The second leg learns of the turn only through this record, so it has to be stored in the
    // host before that leg's init().
    ASSERT_TRUE(host.previous.valid && host.previous.flewBy);
    EXPECT_NEAR(host.previous.turnAngleDeg, 90, 0.2);
    host.next = {false, 0};
    LegWayptCtl second(host, waypoint("basic", end));
    ASSERT_TRUE(second.init());
    ASSERT_TRUE(second.inEntryTurn());
    // 600 steps are 60 s. A whole 90° turn at 3°/s takes 30 s, which leaves at least as long again
    // to settle on the new leg before the checks below.
    for (int i = 0; i < 600; ++i) {
        host.fly(second, 0.1);
        if (second.inEntryTurn())
            worst = std::max(worst, std::fabs(nmBetween(host.position, leg->turnCentre()) - r));
    }
    EXPECT_FALSE(second.inEntryTurn());
    EXPECT_LT(worst, 0.05);
    EXPECT_NEAR(wrap180(host.track - KSGeodesy::courseDeg(host.position, end)), 0, 1);
    EXPECT_NEAR(second.courseErrorNm(), 0, 0.05);
}

TEST_F(LegTest, WithoutAFlyByTheFixIsPassedByDistanceAndAngle)
{
    const KSGeod fix = at(start, 0, 6);
    struct Case {
        const char* what;
        bool flyBy, overflight, next;
        double nextCourse;
    } cases[] = {{"over 120°", true, false, true, 130}, {"over-flight", true, true, true, 90},
                 {"fly-by off", false, false, true, 90}, {"last leg", true, false, false, 0}};
    for (const Case& c : cases) {
        host.position = start;
        host.track = 0;
        // One host serves all the cases, so position, track and previous leg are put back each
        // time. With an empty record each leg starts at the aircraft, 6 nm south of the fix.
        host.previous = RNAV::LegData();
        host.flyBy = c.flyBy;
        host.next = {c.next, c.nextCourse};
        RNAVWayptRef w = waypoint("basic", fix);
        w->setFlag(RNAVWaypt::OVERFLIGHT, c.overflight);
        LegWayptCtl leg(host, w);
        ASSERT_TRUE(leg.init());
        for (int i = 0; i < 5000 && !leg.isDone(); ++i)
            host.fly(leg, 0.1);
        EXPECT_TRUE(leg.isDone()) << c.what;
        EXPECT_FALSE(leg.flewBy()) << c.what;
        EXPECT_FALSE(leg.legData().flewBy) << c.what;
        EXPECT_LT(nmBetween(host.position, fix) * 1852, host.overflightM + 10) << c.what;
    }
    // Below 1 kt there is no time to go.
    host.groundSpeed = 0.9;
    LegWayptCtl slow(host, waypoint("basic", fix));
    ASSERT_TRUE(slow.init());
    slow.update(0.1);
    EXPECT_EQ(slow.timeToWaypt(), -1);
}

TEST_F(LegTest, TheFlyByIsSetUpOnceWithinFourMiles)
{
    host.flyBy = true;
    host.next = {true, 60};
    const KSGeod fix = at(start, 0, 5);
    host.position = start;
    LegWayptCtl leg(host, waypoint("basic", fix));
    ASSERT_TRUE(leg.init());
    host.fly(leg, 0.1);
    EXPECT_FALSE(leg.flewBy());  // 5 nm out
    // 5 - 1.2 = 3.8 nm to go, just inside the four miles. flewBy() becomes true as soon as the
    // turn is set up, well before it is flown.
    host.position = at(start, 0, 1.2);
    host.fly(leg, 0.1);
    ASSERT_TRUE(leg.flewBy());
    EXPECT_NEAR(leg.legData().turnAngleDeg, 60, 0.1);
    host.next = {true, 100};  // a later change of the next leg does not redo it
    host.fly(leg, 0.1);
    EXPECT_NEAR(leg.legData().turnAngleDeg, 60, 0.1);
}

TEST(ObsRunwayVectors, ObsIsNeverDoneRunwaysFlyToTheThresholdVectorsEndAtOnce)
{
    TestHost host;
    const KSGeod fix = KSGeod::fromDeg(5, 50);
    host.obs = 80;
    host.magvar = 10;  // true course 090
    host.position = at(fix, 270, 10);
    host.track = 90;
    OBSController obs(host, waypoint("navaid", fix));
    ASSERT_TRUE(obs.init());
    obs.update(0.1);
    EXPECT_TRUE(obs.toFlag());
    bool everDone = false;
    // 600 s at 120 kt is 20 nm: 10 nm to the fix and 10 nm beyond it, so the check that it is
    // never done includes the passage.
    for (int i = 0; i < 6000; ++i) {
        host.fly(obs, 0.1);
        everDone |= obs.isDone();
    }
    EXPECT_NEAR(obs.targetTrackDeg(), 90, 1e-9);
    EXPECT_FALSE(everDone);
    EXPECT_FALSE(obs.toFlag());  // 10 nm past the fix: the bearing is 180° off the course

    // A runway: 09 of 3000 m, its threshold displaced 300 m.
    KSSharedPtr<AVRunway> runway(new AVRunway(1, 0, "09", fix, 90, 3000, 45, 300, 0, 1));
    RNAVWayptRef w = waypoint("runway", fix, "09");
    w->runway = runway;
    host.position = at(fix, 270, 8);
    host.track = 90;
    RunwayCtl rw(host, w);
    ASSERT_TRUE(rw.init());
    rw.update(0.1);
    // The runway begins at the fix and the aircraft is 8 nm before it on the centreline, so the
    // displaced threshold lies 300 m further: 14816 + 300 = 15116 m.
    EXPECT_NEAR(rw.distanceToWayptM(), 8 * 1852 + 300, 1);
    EXPECT_NEAR(nmBetween(rw.position(), runway->thresholdPosition()), 0, 1e-9);
    EXPECT_NEAR(rw.targetTrackDeg(), 90, 1e-9);
    for (int i = 0; i < 4000 && !rw.isDone(); ++i)
        host.fly(rw, 0.1);
    EXPECT_TRUE(rw.isDone());
    // The displaced threshold is 2700 m, about 1.46 nm, before the far end. Being within 1 nm of
    // that end means that guidance went on past the threshold before the leg was done.
    EXPECT_LT(nmBetween(host.position, runway->endPosition()), 1.0);
    RNAVWayptRef none = waypoint("runway", fix, "XX");
    RunwayCtl noRunway(host, none);
    EXPECT_FALSE(noRunway.init());

    VectorsCtl vectors(host, waypoint("vectors", fix));
    ASSERT_TRUE(vectors.init());
    // init() alone must not finish the leg; it takes the first update() to do so.
    EXPECT_FALSE(vectors.isDone());
    vectors.update(0.1);
    EXPECT_TRUE(vectors.isDone());
    EXPECT_EQ(vectors.distanceToWayptM(), -1);
}

TEST(BadGeometry, IsLoggedAndGivesNoGuidance)
{
    TestHost host;
    avtest::LogCapture log;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A waypoint with no valid position: no controller can guide to it.
    RNAVWayptRef lost = waypoint("basic", KSGeod::fromDeg(nan, 10));
    LegWayptCtl leg(host, lost);
    EXPECT_FALSE(leg.init());
    DirectToController direct(host, lost, host.position);
    EXPECT_FALSE(direct.init());
    // A zero-length leg: the aircraft at the fix, passed at once.
    const KSGeod fix = KSGeod::fromDeg(20, 20);
    host.position = fix;
    LegWayptCtl zero(host, waypoint("basic", fix));
    ASSERT_TRUE(zero.init());
    zero.update(0.1);
    EXPECT_TRUE(zero.isDone());
    EXPECT_TRUE(std::isfinite(zero.courseErrorNm()));
    // Antipodal points and a position that goes bad in flight: sentinels, nothing thrown.
    host.position = KSGeod::fromDeg(0, 0);
    // There is no single shortest course between antipodal points. Either answer from init() is
    // accepted, but a leg that does start must give a finite course error.
    LegWayptCtl far(host, waypoint("basic", KSGeod::fromDeg(180, 0)));
    if (far.init()) {
        far.update(0.1);
        EXPECT_TRUE(std::isfinite(far.courseErrorNm()));
    }
    host.position = KSGeod::fromDeg(10, 10);
    LegWayptCtl flying(host, waypoint("basic", KSGeod::fromDeg(10, 11)));
    ASSERT_TRUE(flying.init());
    // The position goes bad only after a good init(), so this tests update() on a running leg.
    // Distance and course error then become kNoGuidance, while the time to go uses its own
    // sentinel, -1.
    host.position = KSGeod::fromDeg(nan, nan);
    flying.update(0.1);
    EXPECT_FALSE(flying.hasGuidance());
    EXPECT_EQ(flying.distanceToWayptM(), kNoGuidance);
    EXPECT_EQ(flying.courseErrorNm(), kNoGuidance);
    EXPECT_EQ(flying.timeToWaypt(), -1);
    // A good position followed by a plain update() must bring guidance back without another
    // init(), so one bad sample does not end the leg.
    host.position = KSGeod::fromDeg(10, 10.5);
    flying.update(0.1);
    EXPECT_TRUE(flying.hasGuidance());
    // Zero ground speed: no time to go.
    host.groundSpeed = 0;
    EXPECT_EQ(flying.timeToWaypt(), -1);
    // The capture has been open since the top of the test, so this shows that at least one of the
    // cases above logged the message, not which one.
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "cannot be solved"));
}

} // namespace
