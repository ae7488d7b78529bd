// The rest of the basic panel: the magnetic compass against the turning and acceleration
// errors (figures from compass_reference.py beside this test) and its damped swing, the
// clock against the time zone table, and the radar altimeter over a flat plane and, by
// default, over the scenery's ground.
#include "src/Instrumentation/instrument_kinds.hpp"
#include "src/Instrumentation/panel/clock.hpp"
#include "src/Instrumentation/panel/mag_compass.hpp"
#include "src/Instrumentation/panel/radar_altimeter.hpp"

#include "src/FDM/ground_scene_file.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/timing/sim_time.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

namespace {

class PanelTest : public avtest::GlobalsTest
{
protected:
    static KSPropertyNode_ptr config(const std::string& body)
    {
        return avtest::propertyList(body);
    }
    template <class T>
    std::unique_ptr<T> make(const std::string& body = "<serviceable>true</serviceable>")
    {
        return avtest::makeBound<T>(body);
    }
    static void run(KSSubsystem& s, double seconds, double dt)
    {
        for (int n = int(std::lround(seconds / dt)); n > 0; --n)
            s.update(dt);
    }
    static double get(const std::string& path) { return avGetDouble(path); }
};

// ---- Magnetic compass ------------------------------------------------------------------------

const std::string kCard = "/instrumentation/magnetic-compass/indicated-heading-deg";

TEST_F(PanelTest, CompassSettlesWithTheTurningAndAccelerationErrors)
{
    struct Case {
        const char* what;
        double heading, roll, dip, ax, settled;
    } cases[] = {
        // reference: compass_reference.py
        {"north, 20° right bank: shows a turn the other way", 0, 20, 60, 0, 329.358},
        {"south, 20° right bank: leads the turn", 180, 20, 60, 0, 210.642},
        {"east, 0.1 g forward: turns towards north", 90, 0, 60, 3.2, 89.305},
        {"level, no dip", 123, 0, 0, 0, 123},
        {"level, dip 30", 123, 0, 30, 0, 123},
        {"level, dip 75", 250, 0, 75, 0, 250},
        {"level, dip -65 (southern hemisphere)", 10, 0, -65, 0, 10},
    };
    for (const Case& c : cases) {
        auto compass = make<MagCompass>();
        avSetDouble(kCard, c.heading);
        avSetDouble("/orientation/heading-magnetic-deg", c.heading);
        avSetDouble("/orientation/roll-deg", c.roll);
        avSetDouble("/environment/magnetic-dip-deg", c.dip);
        avSetDouble("/accelerations/pilot/x-accel-fps_sec", c.ax);
        run(*compass, 200, 0.01);
        EXPECT_NEAR(get(kCard), c.settled, 0.001) << c.what;
    }
}

TEST_F(PanelTest, CompassCardSwingsAsTheSecondOrderSystemItIs)
{
    // 5 x'' + x' + x = u: scipy.signal.step of 1 / (5 s² + s + 1) at whole seconds (compass_reference.py).
    const double step[] = {0.00000, 0.09212, 0.32940, 0.64321, 0.96374, 1.23263, 1.41131, 1.48428, 1.45769, 1.35432, 1.20653,
                           1.04871, 0.91081, 0.81381, 0.76759, 0.77117, 0.81490, 0.88370, 0.96076, 1.03085, 1.08273, 1.11046,
                           1.11347, 1.09571, 1.06410, 1.02680, 0.99148, 0.96408, 0.94805, 0.94419, 0.95098};
    auto compass = make<MagCompass>();
    avSetDouble(kCard, 0);
    avSetDouble("/orientation/heading-magnetic-deg", 60);
    double peak = 0, peakTime = 0;
    for (int i = 0; i <= 3000; ++i) {
        if (i % 100 == 0) {
            EXPECT_NEAR(get(kCard), 60 * step[i / 100], 0.3) << "t = " << i / 100;
        }
        if (get(kCard) > peak) {
            peak = get(kCard);
            peakTime = i * 0.01;
        }
        compass->update(0.01);
    }
    EXPECT_NEAR(peak / 60 - 1, 0.486, 0.005);  // overshoot of ζ = 0.2236
    EXPECT_NEAR(peakTime, 7.21, 0.05);
    // Reinit stops the swing where the card is.
    compass->reinit();
    avSetDouble("/orientation/heading-magnetic-deg", get(kCard));
    const double card = get(kCard);
    compass->update(0.01);
    EXPECT_NEAR(get(kCard), card, 1e-12);
}

TEST_F(PanelTest, CompassDeviationAndTheCardPassingNorth)
{
    const std::string table = "<deviation><table><entry><ind>0</ind><dep>2</dep></entry>"
                              "<entry><ind>90</ind><dep>-1</dep></entry></table></deviation><serviceable>true</serviceable>";
    struct Case {
        std::string body;
        double heading, settled;
    } cases[] = {
        {table, 45, 44.5},      // 0 → 2, 90 → −1: 0.5 at 45
        {table, 200, 201},      // −1 held beyond the last entry
        {"<deviation>/test/deviation-deg</deviation><serviceable>true</serviceable>", 100, 97},
    };
    avSetDouble("/test/deviation-deg", 3);
    for (const Case& c : cases) {
        auto compass = make<MagCompass>(c.body);
        avSetDouble(kCard, c.heading);
        avSetDouble("/orientation/heading-magnetic-deg", c.heading);
        run(*compass, 200, 0.01);
        EXPECT_NEAR(get(kCard), c.settled, 1e-3) << c.heading;
    }
    // A card at 359 heading for 1 turns through north, not the long way round.
    auto compass = make<MagCompass>();
    avSetDouble(kCard, 359);
    avSetDouble("/orientation/heading-magnetic-deg", 1);
    bool crossed = false;
    for (int i = 0; i < 2000; ++i) {
        compass->update(0.01);
        const double card = get(kCard);
        ASSERT_TRUE(card >= 0 && card < 360);
        EXPECT_TRUE(card > 350 || card < 10) << card;
        crossed = crossed || card < 5;
    }
    EXPECT_TRUE(crossed);
}

TEST_F(PanelTest, CompassWithoutServiceOrWithBadDataKeepsItsCard)
{
    {
        auto compass = make<MagCompass>("");  // "serviceable" never set: the card never moves
        avSetDouble(kCard, 10);
        avSetDouble("/orientation/heading-magnetic-deg", 100);
        run(*compass, 10, 0.1);
        EXPECT_EQ(get(kCard), 10);
    }
    avtest::LogCapture log;
    auto compass = make<MagCompass>("<deviation><table><entry><ind>0</ind><dep>x</dep></entry><entry><ind>90</ind></entry>"
                                    "<entry><ind>180</ind><dep>4</dep></entry></table></deviation><serviceable>true</serviceable>");
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "2 deviation entries"));
    avSetDouble(kCard, 50);
    avSetDouble("/orientation/heading-magnetic-deg", 50);
    run(*compass, 100, 0.01);
    EXPECT_NEAR(get(kCard), 46, 1e-3);  // only 180 → 4 left, held everywhere
    avtest::LogCapture nanLog;
    avSetDouble("/orientation/roll-deg", std::numeric_limits<double>::quiet_NaN());
    run(*compass, 1, 0.01);
    EXPECT_NEAR(get(kCard), 46, 1e-3);
    EXPECT_EQ(nanLog.take().size(), 1u);
    avtest::LogCapture pathLog;
    auto badPath = make<MagCompass>("<name>c2</name><deviation>/a[x]/b</deviation><serviceable>true</serviceable>");
    EXPECT_TRUE(avtest::LogCapture::contains(pathLog.take(), "is not a property path"));
}

// ---- Clock -------------------------------------------------------------------------------------

class ClockTest : public PanelTest
{
protected:
    /// The simulated time at a place, with its zone from the system's zone table.
    void at(double lonDeg, double latDeg, time_t utc)
    {
        const KSGeod where = KSGeod::fromDeg(lonDeg, latDeg);
        auto time = std::make_unique<KSTime>(where, "/usr/share/zoneinfo", utc);
        time->update(where, utc, 0);
        time->updateLocalOffset(where, "/usr/share/zoneinfo");
        globals->setTimeOfDay(std::move(time));
    }
    static std::string text(const char* name) { return avGetString(std::string("/instrumentation/clock/") + name); }
};

TEST_F(ClockTest, ZoneTimeMatchesTheZoneTable)
{
    // 2026-01-15; references: TZ=<zone> date -d @<utc> "+%z %H:%M".
    const time_t t12 = 1768478400;  // 12:00:00 UTC
    const time_t t20 = 1768507200;  // 20:00:00 UTC
    struct Case {
        const char* zone;
        double lon, lat;
        time_t utc;
        const char* local;
        int localHour;
    } cases[] = {
        {"America/Lima -0500", -77.05, -12.05, t12, "07:00", 7},
        {"Asia/Kolkata +0530", 88.3667, 22.5333, t20, "01:30", 1},
        {"Asia/Kathmandu +0545", 85.3167, 27.7167, t20, "01:45", 1},
        {"Pacific/Marquesas -0930", -139.5, -9.0, t12, "02:30", 2},
        {"Europe/London +0000", -0.1167, 51.5083, t20, "20:00", 20},
    };
    for (const Case& c : cases) {
        at(c.lon, c.lat, c.utc);
        auto clock = make<Clock>();
        clock->update(0.25);
        EXPECT_EQ(text("local-short-string"), c.local) << c.zone;
        EXPECT_EQ(avGetLong("/instrumentation/clock/local-hour"), c.localHour) << c.zone;
        EXPECT_EQ(text("indicated-short-string"), c.utc == t12 ? "12:00" : "20:00") << c.zone;
    }
}

TEST_F(ClockTest, OffsetStandstillAndMidnight)
{
    const time_t midnight = 1768435200;  // 2026-01-15 00:00:00 UTC
    at(0, 0, midnight + 1800);
    auto clock = make<Clock>();
    avSetLong("/instrumentation/clock/offset-sec", -3600);
    clock->update(0.25);
    EXPECT_EQ(text("indicated-string"), "23:30:00");
    EXPECT_EQ(avGetLong("/instrumentation/clock/indicated-hour"), 23);
    EXPECT_EQ(avGetLong("/instrumentation/clock/indicated-min"), 30);
    EXPECT_EQ(avGetLong("/instrumentation/clock/indicated-sec"), 1800 - 3600);

    // Unserviceable from 10:00 to 10:05: no text meanwhile, then the seconds resume where they stopped.
    avSetLong("/instrumentation/clock/offset-sec", 0);
    at(0, 0, midnight + 36000);
    clock->update(0.25);
    EXPECT_EQ(avGetLong("/instrumentation/clock/indicated-sec"), 36000);
    avSetBool("/instrumentation/clock/serviceable", false);
    for (int s = 1; s <= 300; ++s) {
        at(0, 0, midnight + 36000 + s);
        clock->update(0.25);
        ASSERT_EQ(text("indicated-string"), "");
    }
    avSetBool("/instrumentation/clock/serviceable", true);
    clock->update(0.25);
    EXPECT_EQ(avGetLong("/instrumentation/clock/indicated-sec"), 36000);
    EXPECT_EQ(text("indicated-string"), "10:05:00");
    at(0, 0, midnight + 36301);
    clock->update(0.25);
    EXPECT_EQ(avGetLong("/instrumentation/clock/indicated-sec"), 36001);

    // Midnight: the seconds of the day start again, a day lower.
    at(0, 0, midnight + 86399);
    clock->update(0.25);
    const int64_t before = avGetLong("/instrumentation/clock/indicated-sec");
    at(0, 0, midnight + 86400);
    clock->update(0.25);
    EXPECT_EQ(avGetLong("/instrumentation/clock/indicated-sec") - before, 1 - 86400);
    EXPECT_EQ(text("indicated-string"), "00:00:00");
}

TEST_F(ClockTest, AClockNeverMadeServiceableStaysBlank)
{
    at(0, 0, 1768435200 + 3600);
    auto clock = make<Clock>("");
    avSetString("/instrumentation/clock/indicated-string", "stale");
    clock->update(0.25);
    EXPECT_EQ(text("indicated-string"), "");
    EXPECT_FALSE(avGetNode("/instrumentation/clock/indicated-sec")->hasValue());
    // Made serviceable at 08:00: the seconds count from the offset, 0.
    at(0, 0, 1768435200 + 8 * 3600);
    avSetBool("/instrumentation/clock/serviceable", true);
    clock->update(0.25);
    EXPECT_EQ(avGetLong("/instrumentation/clock/indicated-sec"), 0);
    EXPECT_EQ(text("indicated-string"), "08:00:00");
}

// ---- Radar altimeter ---------------------------------------------------------------------------

class RadarTest : public PanelTest
{
protected:
    std::unique_ptr<RadarAltimeter> radar(const std::string& body = "")
    {
        auto r = make<RadarAltimeter>(body);
        avSetBool("/instrumentation/radar-altimeter/serviceable", true);
        avSetBool("/sim/sceneryloaded", true);
        r->setGroundQuery(RadarAltimeter::planeGround(KSGeod::fromDegM(kLon, kLat, 0)));
        return r;
    }
    static void fly(double altitudeFt)
    {
        avSetDouble("/position/longitude-deg", kLon);
        avSetDouble("/position/latitude-deg", kLat);
        avSetDouble("/position/altitude-ft", altitudeFt);
    }
    static constexpr double kLon = 8.5, kLat = 47.4;
};

TEST_F(RadarTest, SlantRangeOverAPlane)
{
    auto r = radar();
    struct Case {
        double altitudeFt, readsFt;
        int alarm;
    } cases[] = {
        {500, 500 / std::sin(85 * M_PI / 180), 9999},  // the centre ray, 5° off the vertical: 501.91
        {6000, 1500 * 3.2808398950131235, 9999},        // beyond 1500 m: the largest range
        {2000, 2000 / std::sin(85 * M_PI / 180), 9999},
    };
    for (const Case& c : cases) {
        fly(c.altitudeFt);
        r->update(1.0);
        EXPECT_NEAR(get("/instrumentation/radar-altimeter/radar-altitude-ft"), c.readsFt, 0.01) << c.altitudeFt;
        EXPECT_EQ(avGetInt("/sim/alarms/rad-alt-warning"), c.alarm);
    }
    EXPECT_NEAR(get("/instrumentation/radar-altimeter/radar-altitude-ft"), 2007.64, 0.01);
    // Banked, pitched and turned: the fan leans with the aircraft. Each ray's body vector
    // (yaw a, pitch p about the antenna) has the down component −sin θ x + cos θ sin φ y +
    // cos θ cos φ z; the reading is the height over the largest one.
    struct Attitude {
        double heading, pitch, roll;
    } attitudes[] = {{0, 0, 10}, {37, 3, -20}, {250, -8, 25}};
    for (const Attitude& a : attitudes) {
        avSetDouble("/orientation/heading-deg", a.heading);
        avSetDouble("/orientation/pitch-deg", a.pitch);
        avSetDouble("/orientation/roll-deg", a.roll);
        fly(500);
        r->update(1.0);
        const double d2r = M_PI / 180, th = a.pitch * d2r, ph = a.roll * d2r;
        double best = 0;
        for (double az : {-15.0, 0.0, 15.0})
            for (double el : {15.0, 0.0, -15.0}) {
                const double p = (el - 85) * d2r, y = az * d2r;
                const double x = std::cos(p) * std::cos(y), yy = std::cos(p) * std::sin(y), z = -std::sin(p);
                best = std::max(best, -std::sin(th) * x + std::cos(th) * std::sin(ph) * yy + std::cos(th) * std::cos(ph) * z);
            }
        EXPECT_NEAR(get("/instrumentation/radar-altimeter/radar-altitude-ft"), 500 / best, 0.01) << a.heading;
    }
}

// Left to its default, the radar asks the scenery for the ground along each ray: over the
// scenery's sea it reads as over the plane; over a slope rising 1 in 5 toward the nose the
// reading is the shortest of the rays' ranges to the slope, not the height over the level
// ground below the aircraft.
TEST_F(RadarTest, ByDefaultTheGroundIsTheScenerysAlongEachRay)
{
    KSSharedPtr<AVScenery> scenery(new AVScenery);
    globals->addSubsystem("scenery", scenery.get(), KSSubsystemMgr::DISPLAY);
    auto r = make<RadarAltimeter>("");
    avSetBool("/instrumentation/radar-altimeter/serviceable", true);
    avSetBool("/sim/sceneryloaded", true);
    fly(500);
    r->update(1.0);
    EXPECT_NEAR(get("/instrumentation/radar-altimeter/radar-altitude-ft"), 500 / std::sin(85 * M_PI / 180), 0.01);

    std::istringstream slope("tile 47.4 8.5 0\nquad -2000 -2000 -400 2000 -2000 -400 2000 2000 400 -2000 2000 400\n");
    scenery->get_scene_graph()->addChild(avReadGroundScene(slope, "slope").get());
    r->update(1.0);
    // A ray of body vector (x forward, z down) from 500 ft over the slope's foot meets it
    // after 500 / (0.2 x + z) ft.
    const double d2r = M_PI / 180;
    double shortest = std::numeric_limits<double>::max();
    for (double az : {-15.0, 0.0, 15.0})
        for (double el : {15.0, 0.0, -15.0}) {
            const double p = (el - 85) * d2r;
            shortest = std::min(shortest, 500 / (0.2 * std::cos(p) * std::cos(az * d2r) - std::sin(p)));
        }
    EXPECT_NEAR(shortest, 493.28, 0.01);
    EXPECT_NEAR(get("/instrumentation/radar-altimeter/radar-altitude-ft"), shortest, 0.05);
    globals->getSubsystemMgr()->remove("scenery");
}

TEST_F(RadarTest, DecisionHeightAlarm)
{
    auto r = radar();
    avSetDouble("/instrumentation/radar-altimeter/set-height-ft", 200);
    avSetDouble("/instrumentation/radar-altimeter/set-excursion-percent", 10);
    const double k = std::sin(85 * M_PI / 180);  // the reading is altitude / k
    struct Case {
        double readsFt;
        int alarm;
    } cases[] = {{170, -1}, {179.9, -1}, {180.1, 0}, {200, 0}, {219.9, 0}, {220.1, 1}, {400, 1}};
    for (const Case& c : cases) {
        fly(c.readsFt * k);
        r->update(1.0);
        EXPECT_EQ(avGetInt("/sim/alarms/rad-alt-warning"), c.alarm) << c.readsFt;
    }
}

TEST_F(RadarTest, SweepsOncePerIntervalAndOnlyOnceTheSceneryIsLoaded)
{
    auto r = radar("<update-interval-sec>0.5</update-interval-sec>");
    avSetBool("/sim/sceneryloaded", false);
    fly(500);
    for (int i = 0; i < 120; ++i)
        r->update(1.0 / 60);
    EXPECT_FALSE(avGetNode("/instrumentation/radar-altimeter/radar-altitude-ft")->hasValue());
    EXPECT_FALSE(avHasNode("/sim/alarms/rad-alt-warning") && avGetNode("/sim/alarms/rad-alt-warning")->hasValue());
    avSetBool("/sim/sceneryloaded", true);
    int sweeps = 0;
    for (int i = 0; i < 600; ++i) {
        fly(500 + i);  // a new height every frame: a sweep shows as a changed reading
        const double before = get("/instrumentation/radar-altimeter/radar-altitude-ft");
        r->update(1.0 / 60);
        if (get("/instrumentation/radar-altimeter/radar-altitude-ft") != before)
            ++sweeps;
    }
    EXPECT_NEAR(sweeps, 20, 1);  // every 30 frames
    // Unserviceable: "status" empties and stays empty; the measurements resume.
    EXPECT_EQ(avGetString("/instrumentation/radar-altimeter/status"), "RA");
    avSetBool("/instrumentation/radar-altimeter/serviceable", false);
    r->update(1.0);
    EXPECT_EQ(avGetString("/instrumentation/radar-altimeter/status"), "");
    avSetBool("/instrumentation/radar-altimeter/serviceable", true);
    fly(700);
    r->update(1.0);
    EXPECT_EQ(avGetString("/instrumentation/radar-altimeter/status"), "");
    EXPECT_NEAR(get("/instrumentation/radar-altimeter/radar-altitude-ft"), 700 / std::sin(85 * M_PI / 180), 0.01);
}

TEST_F(RadarTest, AFanStepOfZeroIsRefusedAndTheDefaultUsed)
{
    avtest::LogCapture log;
    auto r = radar();
    avSetDouble("/instrumentation/radar-altimeter/az-step-deg", 0);
    avSetDouble("/instrumentation/radar-altimeter/elev-step-deg", -5);
    fly(500);
    r->update(1.0);  // would never return with a step of 0
    EXPECT_NEAR(get("/instrumentation/radar-altimeter/radar-altitude-ft"), 501.91, 0.01);
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "would never end the sweep"));

    // Steps so fine that the sweep would run for hours: the first 4096 rays are cast, all on
    // the fan's left edge from its top down, which meet the ground after 500 / sin 70° ft.
    avtest::LogCapture fine;
    avSetDouble("/instrumentation/radar-altimeter/az-step-deg", 1e-9);
    avSetDouble("/instrumentation/radar-altimeter/elev-step-deg", 1e-9);
    r->update(1.0);
    EXPECT_TRUE(avtest::LogCapture::contains(fine.take(), "the first 4096 are cast"));
    EXPECT_NEAR(get("/instrumentation/radar-altimeter/radar-altitude-ft"), 500 / std::sin(70 * M_PI / 180), 0.01);
}

TEST_F(PanelTest, TheKindsTableMakesThePanelInstruments)
{
    KSSharedPtr<KSSubsystemGroup> group(new KSSubsystemGroup);
    KSPropertyNode_ptr root = config("<magnetic-compass/><clock/><radar-altimeter/>");
    EXPECT_EQ(avBuildInstruments(*group, root.get()), 3);
    EXPECT_TRUE(group->has_subsystem("instrument-1-clock"));
    EXPECT_EQ(avFindInstrumentKind("clock")->minInterval, 0.25);
}

} // namespace
