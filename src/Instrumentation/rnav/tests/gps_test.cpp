// The GPS on the driven clock: basic data from a scripted track, its output tables, the
// navigation modes on a plan of the list route manager flown by the kinematic aircraft, and
// the scratch commands on a navigation cache of the test's own. Distances and courses for
// WGS84 come from GeographicLib's GeodSolve -i:
//   echo 49 -123 49.166666666666667 -123 | GeodSolve -i -p 6      -> 0 0 18535.225356
//   echo -37.95103341666667 144.4248678888889 -37.65282113888889 143.9264955833333 | GeodSolve -i -p 6
//                                                                -> -53.131838 -52.826366 54972.267233
#include "src/Instrumentation/instrument_kinds.hpp"
#include "src/Instrumentation/rnav/gps.hpp"
#include "src/Instrumentation/rnav/gps_list_plan.hpp"
#include "src/Instrumentation/rnav/kinematic_host.hpp"
#include "src/Instrumentation/rnav/procedure_controllers.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace aerovane;

// fromDeg takes the longitude first and the latitude second, so Flinders Peak reads (144.42,
// -37.95). Swapped arguments would still compile.
const KSGeod kFlinders = KSGeod::fromDeg(144.4248678888889, -37.95103341666667);
const KSGeod kBuninyong = KSGeod::fromDeg(143.9264955833333, -37.65282113888889);
const KSGeod kCYVR = KSGeod::fromDeg(-123.1839, 49.1947);
const KSGeod kYVR = KSGeod::fromDeg(-123.14900207519531, 49.07720184326172);
const KSGeod kCYYJ = KSGeod::fromDeg(-123.4258, 48.6469);

// The course is in degrees true and may run past 360: arrive() passes 306.868 + 180 = 486.868. A
// negative distance goes the opposite way, which the deviation test uses to get east of its course
// with a course of 270.
KSGeod along(const KSGeod& from, double course, double nm) { return KSGeodesy::direct(from, course, nm * 1852); }
double nmBetween(const KSGeod& a, const KSGeod& b) { return KSGeodesy::distanceM(a, b) / 1852; }
// Returns a new object with no owner yet; the RNAVWayptRef return value takes the first reference,
// so callers can pass the result straight into a list.
RNAVWayptRef fix(const char* ident, const KSGeod& at) { return new RNAVWaypt("basic", ident, at); }

class GpsTest : public avtest::GlobalsTest
{
protected:
    // The base fixture comes first because the property tree and the globals have to exist before
    // the navigation cache and the GPS use them. TearDown() goes the other way round.
    void SetUp() override
    {
        avtest::GlobalsTest::SetUp();
        cache.reset(NavDataCache::createInstance());
    }
    void TearDown() override
    {
        // The GPS goes while the cache and the globals still exist. With the base TearDown()
        // called first, its destructor would run against globals that have been taken down.
        gps.reset();
        cache.reset();
        avtest::GlobalsTest::TearDown();
    }
    /// The GPS, with configuration values set on its "config" node before it binds.
    void make(const std::vector<std::pair<std::string, std::string>>& config = {})
    {
        for (const auto& [key, value] : config)
            avSetString("/instrumentation/gps/config/" + key, value);
        gps = avtest::makeBound<GPS>("");
    }
    // Every test with a route calls this before make(), so the manager is already registered under
    // "route-manager" when the GPS binds. The fixture keeps the same plan object as the manager,
    // so an index set through `plan` moves the route the GPS follows.
    void routeManager(std::vector<RNAVWayptRef> waypoints)
    {
        plan = new GPSListPlan(waypoints);
        rm = new GPSListRouteManager;
        globals->getSubsystemMgr()->add("route-manager", rm, KSSubsystemMgr::GENERAL);
        rm->setFlightPlan(plan);
    }
    // Writes the host's position properties only. The GPS takes the new position at its next
    // update(), so each move needs one before outputs are checked.
    static void place(const KSGeod& p)
    {
        avSetDouble("/position/latitude-deg", p.getLatitudeDeg());
        avSetDouble("/position/longitude-deg", p.getLongitudeDeg());
        avSetDouble("/position/altitude-ft", p.getElevationM() / 0.3048);
    }
    /// Two fixes 30 s apart at 120 kt on `course`, ending at `at`: data valid, 120 kt.
    void arrive(const KSGeod& at, double course)
    {
        // One nautical mile in 30 s is 120 kt. Two fixes are needed because a single one gives no
        // track and leaves the data invalid.
        place(along(at, course + 180, 1.0));
        gps->update(30);
        place(at);
        gps->update(30);
    }
    /// Flies the kinematic aircraft on the GPS's autopilot heading (or its bearing to the
    /// waypoint outside leg mode), recording the nearest approach to each fix.
    void fly(KinematicHost& k, double seconds, std::vector<std::pair<KSGeod, double>>* nearest = nullptr,
             std::vector<std::string>* idents = nullptr, double dt = 0.5)
    {
        for (double t = 0; t < seconds; t += dt) {
            // The heading comes from the outputs of the previous update, then the aircraft moves
            // and the GPS sees the new position. Guidance thus lags by one step of dt, as in a
            // real control loop.
            double heading = avGetDouble("/autopilot/settings/true-heading-deg");
            if (gps->mode() != "leg")
                heading = s("wp/wp[1]/bearing-true-deg") > -9000 ? s("wp/wp[1]/bearing-true-deg") : k.track;
            // Outside leg mode a bearing at or below -9000 counts as none, and the aircraft then
            // goes on along its present track.
            k.step(dt, heading);
            place(k.position);
            gps->update(dt);
            if (nearest)
                for (auto& [p, best] : *nearest)
                    best = std::min(best, nmBetween(k.position, p));
            // An ident is stored only when it is not empty and differs from the last one stored.
            // Hundreds of steps towards YVR followed by hundreds towards CYYJ give just two
            // entries, while a return to an earlier waypoint would be listed again.
            const std::string id = avGetString("/instrumentation/gps/wp/wp[1]/ID");
            if (idents && !id.empty() && (idents->empty() || idents->back() != id))
                idents->push_back(id);
        }
    }
    static double s(const std::string& path) { return avGetDouble("/instrumentation/gps/" + path); }
    static std::string text(const std::string& path) { return avGetString("/instrumentation/gps/" + path); }
    // Writing the property runs the command at once: tests check the mode and the waypoint outputs
    // directly afterwards, with no update() between.
    static void command(const char* c) { avSetString("/instrumentation/gps/command", c); }
    // Whether the scratch position counts as set is judged from its latitude, so a test that wants
    // it unset writes -9999 there and may leave the longitude and the ident alone.
    static void scratch(const KSGeod& p, const char* ident)
    {
        avSetDouble("/instrumentation/gps/scratch/latitude-deg", p.getLatitudeDeg());
        avSetDouble("/instrumentation/gps/scratch/longitude-deg", p.getLongitudeDeg());
        avSetString("/instrumentation/gps/scratch/ident", ident);
    }

    // Members are destroyed in reverse order of declaration, so declaring the cache ahead of the
    // GPS keeps it alive longer even without the explicit resets in TearDown().
    std::unique_ptr<NavDataCache> cache;
    std::unique_ptr<GPS> gps;
    KSSharedPtr<GPSListPlan> plan;
    KSSharedPtr<GPSListRouteManager> rm;
};

TEST_F(GpsTest, BasicDataFromAScriptedTrack)
{
    make();
    // Northbound in steps of 1/60° of latitude at 120 kt (10 steps: 18535.225356 m).
    const double dt = 18535.225356 / 10 / (120 * 1852.0 / 3600);
    // dt comes to about 30.02 s: one step of 1853.52 m at 61.73 m/s, which is 120 kt. The starting
    // fix sets the reference and adds no distance.
    place(KSGeod::fromDeg(-123, 49));
    gps->update(dt);
    EXPECT_FALSE(gps->dataValid()) << "one fix is no track";
    for (int i = 1; i <= 10; ++i) {
        place(KSGeod::fromDeg(-123, 49 + i / 60.0));
        gps->update(dt);
        ASSERT_TRUE(gps->dataValid());
        EXPECT_NEAR(s("indicated-ground-speed-kt"), 120.0, 0.01) << i;  // meridian steps differ a little
        EXPECT_NEAR(s("indicated-track-true-deg"), 0.0, 1e-9);
        EXPECT_NEAR(s("ns-velocity-msec"), 120 * 1852.0 / 3600, 0.5);
        EXPECT_NEAR(s("ew-velocity-msec"), 0.0, 1e-6);
    }
    // Ten steps add up to 18535.225 / 1852 = 10.008 nm, checked to a tenth of a percent. The trip
    // odometer must match exactly, since neither has been reset on the way.
    EXPECT_NEAR(s("odometer"), 18535.225356 / 1852, 18535.225356 / 1852 * 0.001);
    EXPECT_DOUBLE_EQ(s("trip-odometer"), s("odometer"));
    EXPECT_EQ(s("raim"), 1.0);

    // A jump of 200 km in one update: one update invalid, then valid again.
    avtest::LogCapture log(KS_DEBUG);
    place(KSGeod::fromDeg(-120, 49.2));
    gps->update(1);
    EXPECT_FALSE(gps->dataValid());
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "GPS detected reposition, resetting data"));
    // This fix is 0.0005° further north, about 56 m in 1 s or 108 kt. Such a step is plausible
    // from the new place, so the data become valid again after one update.
    place(KSGeod::fromDeg(-120, 49.2005));
    gps->update(1);
    EXPECT_TRUE(gps->dataValid());

    // Bad input: NaN positions and time steps change nothing.
    const double odometer = s("odometer");
    // The odometer is compared for exact equality, so neither the NaN latitude nor the negative
    // time step may add even a rounding error. A NaN let into the sum would stay there for good.
    avSetDouble("/position/latitude-deg", std::numeric_limits<double>::quiet_NaN());
    gps->update(1);
    gps->update(-1);
    EXPECT_EQ(s("odometer"), odometer);
    // The position is finite again and lies another 56 m on from the last good fix, so one update
    // is enough for valid data.
    place(KSGeod::fromDeg(-120, 49.2010));
    gps->update(1);
    EXPECT_TRUE(gps->dataValid());

    // A failed GPS guides nobody, default mode or not: the outputs are cleared.
    avSetBool("/instrumentation/gps/serviceable", false);
    gps->update(1);
    EXPECT_FALSE(gps->dataValid());
    // The odometer stood at more than 10 nm, so a failure also drops what had been accumulated and
    // not just the momentary values.
    EXPECT_EQ(s("odometer"), 0.0);
    EXPECT_EQ(s("raim"), 0.0);
    // Unpowered in default mode still runs: aircraft without electrics rely on it.
    avSetBool("/instrumentation/gps/serviceable", true);
    avSetBool("/systems/electrical/outputs/gps", false);
    gps->update(1);
    EXPECT_EQ(s("raim"), 1.0);
}

TEST_F(GpsTest, ScratchPositionsAreRealOrTheUnsetMarker)
{
    make();
    struct Case {
        double latitude;
        bool valid;
    } cases[] = {{-9990.0, true}, {-9990.5, false}, {45.0, true}, {-9999.0, false}};
    // The longitude stays at 10 through the table, so the verdict follows the latitude alone. The
    // limit is exact: -9990 still counts as valid and -9990.5 does not.
    avSetDouble("/instrumentation/gps/scratch/longitude-deg", 10.0);
    for (const Case& c : cases) {
        avSetDouble("/instrumentation/gps/scratch/latitude-deg", c.latitude);
        EXPECT_EQ(gps->isScratchPositionValid(), c.valid) << c.latitude;
    }
    // Beyond the earth and not the marker: refused, the last value stays.
    avSetDouble("/instrumentation/gps/scratch/latitude-deg", 12.5);
    avtest::LogCapture log;
    // NaN needs its own case because every ordered comparison with it is false, so a plain test
    // for "below -90 or above 90" would let it through. Each refused write leaves 12.5 in place,
    // as the check below shows.
    for (double bad : {91.0, -500.0, std::numeric_limits<double>::quiet_NaN()})
        avSetDouble("/instrumentation/gps/scratch/latitude-deg", bad);
    avSetDouble("/instrumentation/gps/scratch/longitude-deg", 181.0);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "GPS: scratch latitude out of range"));
    EXPECT_DOUBLE_EQ(s("scratch/latitude-deg"), 12.5);
    EXPECT_DOUBLE_EQ(s("scratch/longitude-deg"), 10.0);
}

TEST_F(GpsTest, TimeToWaypointTexts)
{
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {{0, "--:--:--"},        {-5, "--:--:--"},         {59.4, "00:00:59"}, {59.5, "00:01:00"},
                 {356400.4, "99:00:00"}, {356400.5, "--:--:--"}, {3725, "01:02:05"}, {std::nan(""), "--:--:--"}};
    // Seconds are rounded before they are split or compared with the limit of 99 hours, 356400 s.
    // So 59.5 carries into 00:01:00, 356400.4 rounds down to 99:00:00 and 356400.5 rounds over the
    // limit to dashes. Zero, negative and NaN times give dashes as well.
    for (const Case& c : cases)
        EXPECT_EQ(makeTTWString(c.seconds), c.text) << c.seconds;
}

TEST_F(GpsTest, CourseDeviationIndicator)
{
    make();
    // The aircraft starts 10 nm south of W on a northbound course. That distance matters to the
    // angular cases of the table, where the deflection depends on the range.
    const KSGeod w = KSGeod::fromDeg(10, 45);
    const KSGeod onCourse = along(w, 180, 10);
    // Invalid data: the invalid values.
    EXPECT_EQ(s("wp/leg-true-course-deg"), -9999);
    // The invalid values differ from output to output: -9999 for the true course, 0 for the
    // magnetic course and the deflection, -1 for the distance. A reader cannot test them all for
    // one marker.
    EXPECT_EQ(s("wp/leg-mag-course-deg"), 0);
    EXPECT_EQ(s("wp/wp[1]/distance-nm"), -1);
    EXPECT_EQ(s("cdi-deflection"), 0);
    place(onCourse);
    // Two updates from the same place make the data valid; after the first there is no earlier fix
    // to compare with.
    gps->update(1);
    gps->update(1);
    scratch(w, "W");
    command("obs");
    ASSERT_EQ(gps->mode(), "obs");
    EXPECT_EQ(text("wp/wp[1]/ID"), "W");
    // Cross-track offsets west of the northbound course (positive: left of it).
    struct Case {
        double maxNm, offsetNm, deflection;
    } cases[] = {{3, 1.5, 5}, {3, -6, -10}, {3, 1, 10.0 / 3}, {0, 1, 5.7106}, {0, -3, -10}};
    // With a maximum of 3 nm the needle shows 10 * offset / 3, held to ±10: 1.5 nm gives 5, and -6
    // nm would give -20 but stops at -10. With a maximum of 0 it shows degrees off course instead:
    // 1 nm at 10 nm is atan(0.1) = 5.71, and 3 nm would be 16.7 but stops at 10.
    for (const Case& c : cases) {
        avSetDouble("/instrumentation/gps/config/cdi-max-deflection-nm", c.maxNm);
        place(along(onCourse, 270, c.offsetNm));
        gps->update(1);
        // A reposition costs one update of valid data, so a second update from the same place
        // follows before the outputs are read.
        gps->update(1);
        // The guidance's spherical cross-track against the ellipsoid's offsets: within 0.3 %.
        EXPECT_NEAR(s("wp/wp[1]/course-error-nm"), c.offsetNm, 0.03) << c.offsetNm;
        EXPECT_NEAR(s("cdi-deflection"), c.deflection, 0.03) << c.maxNm << " " << c.offsetNm;
    }
    // The figure is that of a turn at 3° per second: a full circle takes two minutes, at 100 kt
    // that is 3.333 nm of arc, and divided by 2π it gives 0.5305 nm.
    EXPECT_NEAR(gps->turnRadiusNm(100), 0.5305, 1e-4);
}

TEST_F(GpsTest, DirectToFromFlindersPeakToBuninyong)
{
    make();
    arrive(kFlinders, 306.868);
    EXPECT_NEAR(s("indicated-ground-speed-kt"), 120, 1e-4);
    // No scratch position: nothing happens.
    const std::string before = gps->mode();
    command("direct");
    EXPECT_EQ(gps->mode(), before);
    scratch(kBuninyong, "BUN");
    command("direct");
    ASSERT_EQ(gps->mode(), "dto");
    // The expected values follow from the GeodSolve line at the top: 54972.267 m is 29.683 nm,
    // which at 120 kt takes 890.5 s or 00:14:50, and the azimuth of -53.13 becomes 306.87.
    EXPECT_NEAR(s("wp/wp[1]/distance-nm"), 54972.267233 / 1852, 1e-3);
    EXPECT_NEAR(s("wp/wp[1]/bearing-true-deg"), 360 - 53.131838, 1e-3);
    EXPECT_EQ(text("wp/wp[1]/TTW"), "00:14:50");
    EXPECT_EQ(text("wp/wp[1]/ID"), "BUN");
    EXPECT_TRUE(avGetBool("/instrumentation/gps/to-flag"));
    EXPECT_FALSE(avGetBool("/autopilot/settings/gps-driving-true-heading")) << "only leg mode drives";

    // Flown to it without a plan: OBS on the waypoint once reached.
    KinematicHost k;
    // The kinematic aircraft starts where arrive() left the GPS. From anywhere else the first step
    // in fly() would be a jump in position.
    k.position = kFlinders;
    k.track = 306.868;
    avtest::LogCapture log(KS_INFO);
    fly(k, 950);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "GPS DTO reached destination point"));
    EXPECT_EQ(gps->mode(), "obs");
    EXPECT_EQ(text("wp/wp[1]/ID"), "BUN");
}

TEST_F(GpsTest, RouteDistanceAndTimeLeaveOutMissedApproachLegs)
{
    const KSGeod a = KSGeod::fromDeg(10, 45);
    // The legs are 20, 10, 7 and 20 nm long, all different from their neighbours, so a wrongly
    // counted leg shows up in the sum.
    const KSGeod b = along(a, 0, 20), c = along(b, 0, 10), d = along(c, 0, 7), e = along(d, 0, 20);
    RNAVWayptRef missed = fix("D", d);
    missed->setFlag(RNAVWaypt::MISSED_APPROACH);
    routeManager({fix("A", a), fix("B", b), fix("C", c), missed, fix("E", e)});
    plan->setCurrentIndex(1);
    rm->setActive(true);
    make();
    arrive(along(b, 180, 5), 0);
    gps->update(0.001);
    ASSERT_EQ(gps->mode(), "leg");
    EXPECT_EQ(text("wp/wp[1]/ID"), "B");
    EXPECT_EQ(text("wp/wp[0]/ID"), "A");
    // From 5 nm short of B the sum is 5 to B, 10 to C and 20 for the leg into E. The 7 nm into D
    // are left out because D carries the missed approach flag, while E after it still counts. At
    // 120 kt, 35 nm take 17.5 minutes.
    EXPECT_NEAR(s("route-distance-nm"), 35.0, 0.01);
    EXPECT_EQ(text("ETE"), "00:17:30");
    // At a crawl the time to go is not rewritten.
    place(along(b, 180, 4.99999));
    // The aircraft has moved 0.00001 nm in 30 s, roughly 0.001 kt. Dividing the distance by such a
    // speed would give a useless time, so the earlier text stays.
    gps->update(30);
    EXPECT_LT(s("indicated-ground-speed-kt"), 1.0);
    EXPECT_EQ(text("ETE"), "00:17:30");
}

TEST_F(GpsTest, LegModeFliesThePlanSteeringTheAutopilot)
{
    routeManager({fix("CYVR", kCYVR), fix("YVR", kYVR), fix("CYYJ", kCYYJ)});
    rm->setActive(true);
    make({{"enable-fly-by", "true"}});
    const double course = KSGeodesy::courseDeg(kCYVR, kYVR);
    arrive(kCYVR, course);
    gps->update(0.5);
    ASSERT_EQ(gps->mode(), "leg");
    EXPECT_TRUE(avGetBool("/autopilot/settings/gps-driving-true-heading"));

    KinematicHost k;
    k.position = kCYVR;
    k.track = course;
    // The distances start at 1e9 so that the first step of fly() replaces them.
    std::vector<std::pair<KSGeod, double>> nearest{{kCYVR, 1e9}, {kYVR, 1e9}, {kCYYJ, 1e9}};
    std::vector<std::string> idents;
    avtest::LogCapture log(KS_INFO);
    fly(k, 1500, &nearest, &idents);
    // CYVR is absent because the aircraft starts on top of it, and the plan has gone on to YVR by
    // the time the first ident is recorded.
    EXPECT_EQ(idents, (std::vector<std::string>{"YVR", "CYYJ"}));
    for (const auto& [p, best] : nearest)
        EXPECT_LT(best, 0.5);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "GPS built-in sequencing, reached end of route,"));
    // The plan finished: OBS on the last waypoint, and the autopilot holds the heading it
    // was last given.
    EXPECT_EQ(gps->mode(), "obs");
    // Stops the test here when there is no controller, because the next line dereferences it.
    ASSERT_TRUE(gps->controller());
    EXPECT_EQ(gps->controller()->waypoint()->ident(), "CYYJ");
    EXPECT_TRUE(avGetBool("/autopilot/settings/gps-driving-true-heading"));
    const double held = avGetDouble("/autopilot/settings/true-heading-deg");
    EXPECT_GT(held, -9000);
    // The aircraft has not moved since the heading was read, and the comparison is exact: the held
    // heading is kept as it was, not computed afresh.
    gps->update(0.5);
    EXPECT_EQ(avGetDouble("/autopilot/settings/true-heading-deg"), held);
    // Any mode the pilot selects ends the hold.
    command("obs");
    gps->update(0.5);
    EXPECT_FALSE(avGetBool("/autopilot/settings/gps-driving-true-heading"));
}

TEST_F(GpsTest, ModeSwitches)
{
    const KSGeod a = KSGeod::fromDeg(10, 45);
    const KSGeod b = along(a, 0, 10), c = along(b, 0, 10), elsewhere = along(a, 90, 5);
    routeManager({fix("A", a), fix("B", b), fix("C", c)});
    rm->setActive(true);
    make();
    arrive(along(a, 180, 2), 0);
    gps->update(0.5);
    ASSERT_EQ(gps->mode(), "leg");
    // "leg" again: nothing rebuilt.
    WayptController* before = gps->controller();
    command("leg");
    EXPECT_EQ(gps->controller(), before);

    // Direct-to a waypoint of the plan resumes leg mode at its leg; another falls back to OBS.
    struct Case {
        KSGeod target;
        const char* ident;
        const char* mode;
        int index;
    } cases[] = {{c, "C", "leg", 2}, {elsewhere, "X", "obs", 0}};
    // C is the plan's third waypoint, so reaching it sets index 2 and leg mode. X belongs to no
    // leg, so the plan's index stays at 0 and the GPS ends in OBS on X.
    for (const Case& t : cases) {
        // The first case leaves the plan at C, so the index is put back before each direct-to.
        plan->setCurrentIndex(0);
        KinematicHost k;
        k.position = along(a, 180, 2);
        k.track = 0;
        place(k.position);
        // The aircraft goes back to its start before the command is given, so the reposition is
        // dealt with ahead of the direct-to.
        gps->update(0.5);
        scratch(t.target, t.ident);
        command("direct");
        ASSERT_EQ(gps->mode(), "dto") << t.ident;
        // Nothing in the cache: a free waypoint at the scratch position.
        EXPECT_EQ(text("wp/wp[1]/name"), "");
        avtest::LogCapture log(KS_INFO);
        // Each call flies a single step of 0.5 s, so the loop ends with the step that leaves "dto"
        // and the checks below see the state right at the switch. The bound of 4000 steps, 2000 s,
        // ends the loop if the waypoint is never reached.
        for (int i = 0; i < 4000 && gps->mode() == "dto"; ++i)
            fly(k, 0.5);
        EXPECT_EQ(gps->mode(), std::string(t.mode)) << t.ident;
        EXPECT_EQ(plan->currentIndex(), t.index) << t.ident;
        EXPECT_EQ(gps->controller()->waypoint()->ident(), t.ident);
        if (t.index == 2)
            EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "GPS DTO resuming LEG mode at C"));
    }

    // Deactivated in leg mode: OBS on the current waypoint.
    command("leg");
    // Moving the plan's index while in leg mode takes the GPS along, which is why the OBS after
    // the deactivation stands on B and not on A.
    plan->setCurrentIndex(1);
    ASSERT_EQ(gps->mode(), "leg");
    rm->setActive(false);
    EXPECT_EQ(gps->mode(), "obs");
    EXPECT_EQ(text("wp/wp[1]/ID"), "B");
    EXPECT_EQ(text("wp/wp[0]/ID"), "") << "no previous waypoint outside leg mode";
    // "obs" with no scratch position keeps the current waypoint and flies the selected course.
    avSetDouble("/instrumentation/gps/scratch/latitude-deg", -9999);
    // With the scratch unset, "obs" has only the current waypoint and this course to go by; both
    // the desired course and the leg's true course must then read 45.
    avSetDouble("/instrumentation/gps/selected-course-deg", 45);
    command("obs");
    EXPECT_EQ(text("wp/wp[1]/ID"), "B");
    EXPECT_DOUBLE_EQ(s("desired-course-deg"), 45);
    EXPECT_NEAR(s("wp/leg-true-course-deg"), 45, 1e-6);
    command("exit-hold");
}

TEST_F(GpsTest, ActivatedPastTheFirstWaypointSequencesAtOnce)
{
    const KSGeod a = KSGeod::fromDeg(10, 45);
    const KSGeod b = along(a, 0, 10), c = along(b, 0, 10);
    routeManager({fix("A", a), fix("B", b), fix("C", c)});
    make();
    arrive(along(b, 0, 1), 0);  // past B
    gps->update(0.5);
    EXPECT_EQ(gps->mode(), "obs");
    // The index is set while the plan is still inactive, so the GPS stays in OBS; the activation
    // below is what makes it look at B.
    plan->setCurrentIndex(1);
    avtest::LogCapture log(KS_INFO);
    // The switch to leg mode and the step from B to C both happen inside this call. B already lies
    // 1 nm behind, so the checks need no update().
    rm->setActive(true);
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "GPS::route activated, switching to LEG mode"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "GPS::route activated, FROM wp1, sequencing"));
    EXPECT_EQ(plan->currentIndex(), 2);
    EXPECT_EQ(text("wp/wp[1]/ID"), "C");
}

TEST_F(GpsTest, AfterVectorsTheLegStartsAtTheAircraft)
{
    const KSGeod a = KSGeod::fromDeg(10, 45);
    RNAVWayptRef vectors = new RNAVWaypt("vectors", "VECTORS", a);
    vectors->setFlag(RNAVWaypt::DYNAMIC);
    const KSGeod b = along(a, 0, 20);
    routeManager({fix("A", a), vectors, fix("B", b)});
    rm->setActive(true);
    make();
    const KSGeod here = along(a, 90, 3);
    arrive(here, 0);
    gps->update(0.5);
    // The aircraft is 3 nm east of A when the vectors leg becomes current.
    plan->setCurrentIndex(1);
    gps->update(0.5);  // vectors are done at once
    EXPECT_EQ(plan->currentIndex(), 2);
    // The vectors waypoint was made at A, yet the leg to B starts at the aircraft. A leg drawn
    // from the waypoint's own position would begin 3 nm to the west.
    EXPECT_NEAR(s("wp/wp[0]/latitude-deg"), here.getLatitudeDeg(), 1e-9);
    EXPECT_NEAR(s("wp/wp[0]/longitude-deg"), here.getLongitudeDeg(), 1e-9);
}

TEST_F(GpsTest, APlanReplacedMidLegIsFollowed)
{
    const KSGeod a = KSGeod::fromDeg(10, 45);
    routeManager({fix("A", a), fix("B", along(a, 0, 10))});
    rm->setActive(true);
    make();
    arrive(along(a, 180, 2), 0);
    gps->update(0.5);
    ASSERT_EQ(text("wp/wp[1]/ID"), "A");
    // The new plan is active at its second leg: the GPS leaves the old plan's legs.
    KSSharedPtr<GPSListPlan> other = new GPSListPlan(std::vector<RNAVWayptRef>{fix("P", along(a, 90, 5)), fix("Q", along(a, 45, 8))});
    // The index is set before the manager gets the plan, so the GPS meets it already at Q and has
    // to take P as the previous waypoint.
    other->setCurrentIndex(1);
    rm->setFlightPlan(other);
    EXPECT_EQ(gps->mode(), "leg");
    EXPECT_EQ(gps->flightPlan().get(), other.get());
    EXPECT_EQ(text("wp/wp[1]/ID"), "Q");
    EXPECT_EQ(text("wp/wp[0]/ID"), "P");
    plan->setCurrentIndex(1);  // the old plan no longer reaches the GPS
    EXPECT_EQ(text("wp/wp[1]/ID"), "Q");
}

TEST_F(GpsTest, HoldLegsTakeThePlansCountAndExitOnCommand)
{
    const KSGeod a = KSGeod::fromDeg(10, 45);
    // The fix lies 3 nm north of A with an inbound course of 0, so the aircraft arrives on the
    // inbound course. isDistance stays false, which makes the 60 below seconds and not miles.
    RNAVWayptRef hold = new RNAVWaypt("hold", "HLD", along(a, 0, 3));
    hold->inboundRadialDeg = 0;
    hold->timeOrDistance = 60;
    routeManager({fix("A", a), hold});
    plan->setHoldCount(1, -1);  // until told
    rm->setActive(true);
    make();
    arrive(along(a, 180, 0.5), 0);
    gps->update(0.5);
    avtest::LogCapture log;
    // The aircraft is still on its way to A, so there is no hold to leave: the command logs a
    // message and changes nothing.
    command("exit-hold");
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "GPS:exit hold requested, but not currently in a hold"));
    KinematicHost k;
    k.position = along(a, 180, 0.5);
    fly(k, 600);
    ASSERT_EQ(plan->currentIndex(), 1) << "held at the fix";
    // The index alone would also be 1 on the way to the fix; the type of the controller shows that
    // a hold is being flown.
    ASSERT_TRUE(dynamic_cast<HoldCtl*>(gps->controller()));
    avtest::LogCapture quiet;
    // The command only asks for the exit. The hold ends when the aircraft is next at the fix,
    // hence the further 400 s of flight. It is the last leg, so leaving it also ends the plan.
    command("exit-hold");
    EXPECT_FALSE(avtest::LogCapture::contains(quiet.take(), "not currently in a hold"));
    fly(k, 400);
    EXPECT_FALSE(plan->isActive()) << "the hold exited at the fix and the plan ended";
    EXPECT_EQ(gps->mode(), "obs");
}

TEST_F(GpsTest, DelegateSequencingOnlyAsksThePlan)
{
    struct CountingPlan : GPSListPlan {
        using GPSListPlan::GPSListPlan;
        // Counts the request and still runs the list plan's own sequence(), so the plan behaves
        // just as it would without the counter.
        void sequence() override
        {
            ++sequences;
            GPSListPlan::sequence();
        }
        int sequences = 0;
    };
    const KSGeod a = KSGeod::fromDeg(10, 45);
    KSSharedPtr<CountingPlan> counting = new CountingPlan(std::vector<RNAVWayptRef>{fix("A", a), fix("B", along(a, 0, 10))});
    // routeManager() makes a plain list plan of its own, so it is called with no waypoints and its
    // plan is then replaced by the counting one. The fixture's `plan` still points to the empty
    // one, so this test reads `counting`.
    routeManager({});
    rm->setFlightPlan(counting);
    rm->setActive(true);
    make({{"delegate-sequencing", "true"}});
    arrive(along(a, 180, 0.5), 0);
    gps->update(0.5);
    ASSERT_EQ(gps->mode(), "leg");
    KinematicHost k;
    k.position = along(a, 180, 0.5);
    fly(k, 30);
    // Passing A makes the GPS ask the plan to sequence, but the index stays at 0: under delegation
    // the GPS does not move the plan on by itself.
    EXPECT_GT(counting->sequences, 0);
    EXPECT_EQ(counting->currentIndex(), 0);
    rm->setActive(false);
    EXPECT_EQ(gps->mode(), "leg") << "deactivation is the delegates' business";
}

TEST_F(GpsTest, AControllerThatCannotBeBuiltLeavesNoGuidance)
{
    const KSGeod a = KSGeod::fromDeg(10, 45);
    RNAVWayptRef gap = new RNAVWaypt("discontinuity", "DISCON", a);
    gap->setFlag(RNAVWaypt::DYNAMIC);
    routeManager({fix("A", a), gap, fix("B", along(a, 0, 20))});
    rm->setActive(true);
    make();
    arrive(along(a, 180, 0.5), 0);
    KinematicHost k;
    k.position = along(a, 180, 0.5);
    avtest::LogCapture log;
    // The flight passes A after half a mile. The plan then goes on to the discontinuity, for which
    // no controller can be made; the index stays there while the guidance outputs fall back to
    // their invalid values.
    fly(k, 60);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "GPS failed to init RNAV controller for waypoint DISCON"));
    EXPECT_EQ(plan->currentIndex(), 1);
    EXPECT_EQ(gps->mode(), "");
    EXPECT_FALSE(gps->controller());
    EXPECT_EQ(text("rnav-controller-status"), "");
    EXPECT_EQ(s("wp/leg-true-course-deg"), -9999);
    EXPECT_EQ(s("wp/wp[1]/distance-nm"), -1);
    // The GPS runs on; a waypoint change without a controller builds nothing; "leg" recovers.
    fly(k, 10);
    plan->setCurrentIndex(2);
    EXPECT_FALSE(gps->controller());
    command("leg");
    EXPECT_EQ(gps->mode(), "leg");
    EXPECT_EQ(text("wp/wp[1]/ID"), "B");
}

// Starts each test with a bound GPS that has valid data at `home`, and with no route manager, so
// the route commands find no flight plan.
class GpsCommandTest : public GpsTest
{
protected:
    void SetUp() override
    {
        GpsTest::SetUp();
        make();
        arrive(home, 0);
    }
    // Stores a navaid named after its ident, such as "YVB NAME". The 11000 passed here reads back
    // from the scratch as a frequency of 110.
    PositionedID navaid(AVPositioned::Type type, const char* ident, const KSGeod& at)
    {
        return cache->insertNavaid(type, ident, std::string(ident) + " NAME", at, 11000, 100, 0, 0, 0);
    }
    const KSGeod home = KSGeod::fromDeg(10, 45);
};

TEST_F(GpsCommandTest, SearchesListNearestFirst)
{
    struct Row {
        const char* ident;
        AVPositioned::Type type;
        double course, nm;
    } rows[] = {{"YVA", AVPositioned::VOR, 0, 30},  {"YVB", AVPositioned::NDB, 90, 10},  {"YVC", AVPositioned::FIX, 180, 50},
                {"YV", AVPositioned::VOR, 270, 20}, {"YVD", AVPositioned::ILS, 10, 1},   {"YXA", AVPositioned::VOR, 0, 2},
                {"YVE", AVPositioned::VOR, 45, 500}, {"ZZZ", AVPositioned::NDB, 0, 5}};
    // Pairs compare by distance first, so sorting gives the order the search must return: YVB at
    // 10 nm, YV at 20, YVA at 30, YVC at 50 and YVE at 500. YVD would come first at 1 nm but is an
    // ILS, and YXA at 2 nm does not have the prefix.
    std::vector<std::pair<double, std::string>> expected;
    for (const Row& r : rows) {
        const KSGeod at = along(home, r.course, r.nm);
        if (r.type == AVPositioned::FIX)
            cache->insertFix(r.ident, at);
        else
            navaid(r.type, r.ident, at);
        if (std::string(r.ident).rfind("YV", 0) == 0 && r.type != AVPositioned::ILS)
            expected.push_back({nmBetween(home, at), r.ident});
    }
    std::sort(expected.begin(), expected.end());

    avSetString("/instrumentation/gps/scratch/query", "YV");
    avSetBool("/instrumentation/gps/scratch/exact", false);
    command("search");
    // The search has already put its first result into the scratch, so that one is read before the
    // loop starts stepping with "next".
    std::vector<std::string> seen{avGetString("/instrumentation/gps/scratch/ident")};
    EXPECT_EQ(avGetInt("/instrumentation/gps/scratch/result-count"), int(expected.size()));
    while (avGetBool("/instrumentation/gps/scratch/has-next")) {
        command("next");
        seen.push_back(avGetString("/instrumentation/gps/scratch/ident"));
    }
    std::vector<std::string> ranked;
    for (const auto& [nm, ident] : expected)
        ranked.push_back(ident);
    EXPECT_EQ(seen, ranked);
    EXPECT_EQ(avGetString("/instrumentation/gps/scratch/type"), std::string("VOR")) << "YVE, the farthest";
    // At the last result "next" has nowhere to go and the scratch stays on YVE. Likewise the seven
    // "previous" commands below, more than there are results, stop at YVB.
    command("next");
    EXPECT_EQ(avGetString("/instrumentation/gps/scratch/ident"), std::string("YVE"));
    for (std::size_t i = 0; i < ranked.size() + 2; ++i)
        command("previous");
    EXPECT_EQ(avGetString("/instrumentation/gps/scratch/ident"), std::string("YVB"));
    EXPECT_NEAR(s("scratch/distance-nm"), 10, 1e-6);
    EXPECT_NEAR(s("scratch/true-bearing-deg"), 90, 1e-6);
    EXPECT_DOUBLE_EQ(s("scratch/frequency-khz"), 110);

    // LIKE wildcards in a prefix match only themselves; an empty query clears the scratch.
    avSetString("/instrumentation/gps/scratch/query", "_V");
    command("search");
    EXPECT_FALSE(avGetBool("/instrumentation/gps/scratch/valid"));
    avtest::LogCapture log;
    avSetString("/instrumentation/gps/scratch/query", "");
    command("search");
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "empty GPS search query"));
    EXPECT_LT(s("scratch/latitude-deg"), -9990);

    // Nearest VORs within 400 nm, at most three.
    avSetString("/instrumentation/gps/scratch/type", "vor");
    // The three nearest are YXA at 2 nm, YV at 20 and YVA at 30. YVE is a VOR too but lies at 500
    // nm; the plain search above listed it, so the 400 nm limit belongs to "nearest" alone.
    avSetInt("/instrumentation/gps/scratch/max-results", 3);
    command("nearest");
    EXPECT_EQ(avGetInt("/instrumentation/gps/scratch/result-count"), 3);
    EXPECT_EQ(avGetString("/instrumentation/gps/scratch/ident"), std::string("YXA"));
    EXPECT_DOUBLE_EQ(s("scratch/frequency-mhz"), 110);
    avtest::LogCapture log2;
    avSetString("/instrumentation/gps/scratch/type", "");
    command("nearest");
    EXPECT_TRUE(avtest::LogCapture::contains(log2.take(), "GPS:loadNearest: request type is invalid:"));
}

TEST_F(GpsCommandTest, UserWaypointsAndUnknownCommands)
{
    struct Case {
        const char* command;
        const char* ident;
        const char* logged;
    } cases[] = {
        {"define-user-wpt", "A", "GPS:defineWaypoint: waypoint identifier must be at least two characters"},
        {"define-user-wpt", "BAD-ID", "GPS:defineWaypoint: waypoint identifier must be 2 to 8 letters or digits"},
        {"define-user-wpt", "X'); --", "GPS:defineWaypoint: waypoint identifier must be 2 to 8 letters or digits"},
        {"define-user-wpt", "USR1", "GPS:defineWaypoint: creating waypoint:USR1"},
        {"define-user-wpt", "USR1", "GPS:defineWaypoint: non-unique waypoint identifier, ho-hum"},
        {"foo", "", "GPS:unrecognized command:foo"},
        {"dto", "", "GPS:unrecognized command:dto"},
        {"Leg ", "", "GPS:unrecognized command:Leg "},
        {"route-delete", "", "GPS:route-delete: no flight plan"},
        {"load-route-wpt", "", "GPS:loadRouteWaypoint: no flight plan"},
    };
    // The order of the rows matters: USR1 has to be created before its repetition can be reported
    // as a duplicate. "BAD-ID" has an acceptable length and fails on its hyphen. Command names
    // must match exactly, so "Leg " with its capital and trailing space is unknown, and "dto" is a
    // mode whose command is "direct".
    for (const Case& c : cases) {
        scratch(along(home, 45, 3), c.ident);
        avtest::LogCapture log(KS_INFO);
        command(c.command);
        EXPECT_TRUE(avtest::LogCapture::contains(log.take(), c.logged)) << c.command << " " << c.ident;
        // Compares the pointers, not the texts, to pick out the row that creates USR1; afterwards
        // the scratch must hold the new waypoint.
        if (c.logged == cases[3].logged)
            EXPECT_EQ(avGetString("/instrumentation/gps/scratch/ident"), std::string("USR1"));
    }
    // The command property reads back empty once a command has been handled.
    EXPECT_EQ(avGetString("/instrumentation/gps/command"), std::string());
    AVPositioned::TypeFilter waypoints(AVPositioned::WAYPOINT);
    // USR1 was defined twice, yet one record is found: the repetition added none.
    EXPECT_EQ(AVPositioned::findAllWithIdent("USR1", &waypoints).size(), 1u);
    EXPECT_EQ(AVPositioned::findAllWithIdent("BAD-ID", nullptr).size(), 0u);
    EXPECT_EQ(gps->mode(), "obs") << "unknown commands change nothing";
}

TEST_F(GpsTest, RouteEditsFromTheScratch)
{
    const KSGeod a = KSGeod::fromDeg(10, 45);
    // Builds new waypoints A to D, 10 nm apart, for each case, so that no edit carries over into
    // the next one.
    auto fresh = [&] {
        std::vector<RNAVWayptRef> w;
        for (int i = 0; i < 4; ++i)
            w.push_back(fix(std::string(1, char('A' + i)).c_str(), along(a, 0, 10 * i)));
        return w;
    };
    routeManager(fresh());
    make();
    arrive(a, 0);
    struct Case {
        const char* command;
        int index;
        int legs;         // afterwards
        int newAt;        // where "NEW" stands, -1 when nowhere
        const char* logged;
    } cases[] = {
        {"route-insert-before", 2, 5, 2, nullptr},
        {"route-insert-after", 2, 5, 3, nullptr},
        {"route-insert-before", 4, 4, -1, "GPS:route-insert-before, bad index:4"},
        {"route-insert-after", 4, 4, -1, "GPS:route-insert-after, bad index:4"},
        {"route-insert-before", -1, 5, 4, nullptr},
        {"route-insert-after", -1, 5, 4, nullptr},
        {"route-delete", -1, 3, -1, nullptr},
        {"route-delete", 4, 4, -1, "GPS:route-delete, bad index:4"},
    };
    // "before" 2 puts NEW at 2 and "after" 2 puts it at 3. An index of -1 means the end: both
    // insertions append at 4, and the deletion removes D, leaving C last. With four legs, 4 is out
    // of range for each command, and the plan stays as it was.
    for (const Case& c : cases) {
        plan = new GPSListPlan(fresh());
        rm->setFlightPlan(plan);
        scratch(along(a, 90, 5), "NEW");
        avSetInt("/instrumentation/gps/scratch/index", c.index);
        avtest::LogCapture log;
        command(c.command);
        ASSERT_EQ(plan->numLegs(), c.legs) << c.command << " " << c.index;
        if (c.newAt >= 0)
            EXPECT_EQ(plan->legAtIndex(c.newAt).waypoint->ident(), "NEW") << c.command << " " << c.index;
        if (c.command == std::string("route-delete") && c.index < 0)
            EXPECT_EQ(plan->legAtIndex(2).waypoint->ident(), "C");
        if (c.logged)
            EXPECT_TRUE(avtest::LogCapture::contains(log.take(), c.logged));
    }
    // An empty plan: insertions go to 0, a deletion is a range error caught and logged.
    plan = new GPSListPlan();
    rm->setFlightPlan(plan);
    avSetInt("/instrumentation/gps/scratch/index", -1);
    avtest::LogCapture log;
    command("route-delete");
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "GPS::removeWaypointAtIndex: index out of bounds"));
    avSetInt("/instrumentation/gps/scratch/index", 7);
    // With no legs the index is not checked against the count: 7 is accepted here and NEW becomes
    // the only leg, whereas 4 was refused on a plan of four. The scratch still holds NEW from the
    // last case of the table.
    command("route-insert-after");
    ASSERT_EQ(plan->numLegs(), 1);

    // Stepping through the plan's legs in the scratch.
    avSetInt("/instrumentation/gps/scratch/index", 0);
    command("load-route-wpt");
    EXPECT_EQ(avGetString("/instrumentation/gps/scratch/ident"), std::string("NEW"));
    EXPECT_FALSE(avGetBool("/instrumentation/gps/scratch/has-next"));
}

TEST_F(GpsTest, KindsTableMakesTheGPS)
{
    const AVInstrumentKind* kind = avFindInstrumentKind("gps");
    ASSERT_TRUE(kind);
    // The number becomes the index of the property node, so everything below is found under gps[1]
    // and not under gps.
    KSPropertyNode_ptr element = avtest::propertyList("<name>gps</name><number>1</number>");
    KSSharedPtr<KSSubsystem> made = kind->make(element.get());
    made->bind();
    made->init();
    EXPECT_TRUE(avGetBool("/instrumentation/gps[1]/serviceable"));
    // No update() has run yet, so the mode is still the one set at initialisation.
    EXPECT_EQ(avGetString("/instrumentation/gps[1]/mode"), std::string("init"));
    // Unbinding comes before the shared pointer lets go of the GPS, so its properties are released
    // while the object still exists.
    made->unbind();
}

} // namespace
