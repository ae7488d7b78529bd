// The air-data instruments against the standard relations: calibrated airspeed and the
// subsonic pitot Mach, the ICAO standard atmosphere's pressure altitude, SSR altitude
// encoding, the leak-case and instantaneous vertical speed indicators, the drift indicator
// and the slip ball. Figures marked so come from airdata_reference.py beside this test.
#include "src/Instrumentation/airdata/airspeed_indicator.hpp"
#include "src/Instrumentation/airdata/altimeter.hpp"
#include "src/Instrumentation/airdata/drift_and_slip.hpp"
#include "src/Instrumentation/airdata/vertical_speed_indicator.hpp"
#include "src/Instrumentation/instrument_kinds.hpp"

#include "src/Environment/atmosphere.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr double kPaPerInHg = 3386.388640341;

class AirDataTest : public avtest::GlobalsTest
{
protected:
    KSPropertyNode_ptr config(const std::string& body)
    {
        const std::string text = "<PropertyList><serviceable>true</serviceable>" + body + "</PropertyList>";
        KSPropertyNode_ptr node(new KSPropertyNode);
        readProperties(text.c_str(), int(text.size()), node.get());
        return node;
    }
    static void pressures(double total, double ambient)
    {
        avSetDouble("/systems/pitot/total-pressure-inhg", total);
        avSetDouble("/systems/static/pressure-inhg", ambient);
    }
    /// The ICAO standard atmosphere's pressure in inHg at a pressure altitude in feet (troposphere).
    static double isaInHg(double ft)
    {
        return 101325.0 * std::pow(1 - 0.0065 * ft * 0.3048 / 288.15, 5.255877) / kPaPerInHg;
    }
};

TEST_F(AirDataTest, AirspeedFollowsTheCalibratedAirspeedRelation)
{
    AirspeedIndicator asi(config("").get());
    asi.init();
    struct Case {
        double impact, knots;
    } cases[] = {{0.5, 101.900}, {1.0, 143.687}, {-0.2, 0}};  // reference: airdata_reference.py
    for (const Case& c : cases) {
        pressures(29.92 + c.impact, 29.92);
        asi.update(0.2);  // a ratio above 5: straight to the target
        EXPECT_NEAR(avGetDouble("/instrumentation/airspeed-indicator/indicated-speed-kt"), c.knots, 0.001) << c.impact;
    }
    // At 60 Hz the needle takes the exponential step of ratio 0.833 towards the target.
    asi.reinit();
    pressures(30.42, 29.92);
    asi.update(1.0 / 60);
    const double r = 50.0 / 60;
    EXPECT_NEAR(avGetDouble("/instrumentation/airspeed-indicator/indicated-speed-kt"), 101.90004021715438 * (1 - std::exp(-r)), 1e-9);
}

TEST_F(AirDataTest, MachAndTrueAirspeedFromTheStandardAtmosphere)
{
    AirspeedIndicator asi(config("").get());
    asi.init();
    struct Case {
        double ambientInHg, ratio, degc, mach;
    } cases[] = {{14.765, 1.52434, -21.2, 0.800}, {29.92, 1.0 + 0.5 / 29.92, 15, -1}};
    for (const Case& c : cases) {
        asi.setTemperatureSource([&c] { return c.degc; });
        const double t = c.degc + 273.15;
        avSetDouble("/environment/density-slugft3", c.ambientInHg * kPaPerInHg / (287.05 * t) / 515.379);
        pressures(c.ambientInHg * c.ratio, c.ambientInHg);
        asi.update(0.2);
        const double mach = avGetDouble("/instrumentation/airspeed-indicator/indicated-mach");
        if (c.mach > 0) {
            EXPECT_NEAR(mach, c.mach, 0.001);  // the subsonic pitot relation
        }
        // True airspeed is Mach times the speed of sound at that temperature.
        EXPECT_NEAR(avGetDouble("/instrumentation/airspeed-indicator/true-speed-kt"),
                    mach * std::sqrt(1.4 * 287.05 * t) * 1.9438444924406046, 1e-6);
    }
}

TEST_F(AirDataTest, OverspeedLimitTurnsFromIndicatedToMachAboveTheThreshold)
{
    AirspeedIndicator asi(config("<has-overspeed-indicator>true</has-overspeed-indicator>").get());
    asi.init();
    const double impact = 0.5;
    pressures(29.92 + impact, 29.92);
    struct Case {
        double altitude, mach, limit;
    } cases[] = {{10000, 0.45, 248}, {15000, 0.45, -1}, {15000, 0, 248}};
    for (const Case& c : cases) {
        avSetDouble("/instrumentation/altimeter/pressure-alt-ft", c.altitude);
        avSetDouble("/instrumentation/airspeed-indicator/indicated-mach", c.mach);
        asi.update(0.2);
        const double ias = avGetDouble("/instrumentation/airspeed-indicator/indicated-speed-kt");
        const double expected = c.limit > 0 ? c.limit : ias / c.mach * 0.48;
        EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/airspeed-indicator/airspeed-limit-kt"), expected) << c.altitude << " " << c.mach;
    }
    // The limits are properties a panel may change: 250 kt at Mach 0.45 with a 0.48 limit.
    avSetDouble("/instrumentation/airspeed-indicator/mach-limit", 0.48);
    EXPECT_NEAR(250 / 0.45 * 0.48, 266.6667, 1e-4);
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/airspeed-indicator/ias-limit"), 248);
}

TEST_F(AirDataTest, BadPressuresKeepTheLastIndicationAndAreLoggedOnce)
{
    AirspeedIndicator asi(config("").get());
    Altimeter alt(config("<tau>0</tau>").get(), "altimeter");
    VerticalSpeedIndicator vsi(config("").get());
    pressures(30.42, 29.92);
    asi.init();
    alt.bind();
    alt.init();
    vsi.init();
    for (KSSubsystem* s : std::initializer_list<KSSubsystem*>{&asi, &alt, &vsi})
        s->update(0.2);
    const double ias = avGetDouble("/instrumentation/airspeed-indicator/indicated-speed-kt");
    const double ft = avGetDouble("/instrumentation/altimeter/indicated-altitude-ft");
    avtest::LogCapture log(KS_ALERT);
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), 0.0, -5.0}) {
        pressures(30, bad);
        for (KSSubsystem* s : std::initializer_list<KSSubsystem*>{&asi, &alt, &vsi})
            s->update(0.2);
        EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/airspeed-indicator/indicated-speed-kt"), ias) << bad;
        EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/altimeter/indicated-altitude-ft"), ft) << bad;
        EXPECT_TRUE(std::isfinite(avGetDouble("/instrumentation/vertical-speed-indicator/indicated-speed-fpm")));
    }
    int reports = 0;
    for (const avtest::LoggedMessage& m : log.take())
        reports += m.text.find("is not usable") != std::string::npos;
    EXPECT_EQ(reports, 3);  // once per instrument
    alt.unbind();
}

TEST_F(AirDataTest, AltimeterFollowsTheStandardAtmosphere)
{
    Altimeter alt(config("<tau>0</tau>").get(), "altimeter");
    alt.bind();
    alt.init();
    struct Case {
        double hpa, feet;
    } cases[] = {{1013.25, 0}, {1000, 364}, {700, 9883}, {500, 18289}, {300, 30066}, {200, 38662}};  // reference
    for (const Case& c : cases) {
        avSetDouble("/systems/static/pressure-inhg", c.hpa * 100 / kPaPerInHg);
        alt.update(0.1);
        // The table is piecewise linear between its 500 m and 1000 m steps.
        EXPECT_NEAR(avGetDouble("/instrumentation/altimeter/pressure-alt-ft"), c.feet, 70) << c.hpa;
        // At the standard setting the indicated altitude is the pressure altitude.
        EXPECT_NEAR(avGetDouble("/instrumentation/altimeter/indicated-altitude-ft"),
                    avGetDouble("/instrumentation/altimeter/pressure-alt-ft"), 0.5);
    }
    // The flat table reads exactly what the standard atmosphere's table reads.
    AVPressureAltitudeTable table;
    avairdata::PressureAltitude flat;
    for (double inhg : {31.5, 29.92, 28.1, 20.0, 11.3, 5.0, 0.5})
        EXPECT_NEAR(flat.feet(inhg), table.table()->interpolate(inhg), 1e-9) << inhg;

    avSetDouble("/instrumentation/altimeter/setting-hpa", 1013.25);
    EXPECT_NEAR(avGetDouble("/instrumentation/altimeter/setting-inhg"), 29.921, 0.0005);
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/altimeter/setting-inhg"), 1013.25 * 0.000295299833010101 * 100);
    avSetDouble("/instrumentation/altimeter/setting-inhg", 30.92);
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/altimeter/setting-hpa"), 30.92 * kPaPerInHg / 100);
    alt.unbind();
    EXPECT_FALSE(avGetNode("/instrumentation/altimeter/setting-inhg")->isTied());
}

TEST_F(AirDataTest, EncoderRoundsForModeCAndModeSAndTheDisplayStep)
{
    // A setting present before bind is the first setting.
    avSetDouble("/instrumentation/encoder/setting-inhg", 30.12);
    Altimeter enc(config("<tau>0</tau><quantum>20</quantum><encode-mode-s>true</encode-mode-s>").get(), "encoder");
    enc.bind();
    enc.init();
    EXPECT_DOUBLE_EQ(enc.settingInHg(), 30.12);
    // Each encoding changes half a step above its level.
    struct Rounding {
        double raw, step, rounded;
    } roundings[] = {{1249.9, 100, 1200}, {1250.0, 100, 1300}, {1249.9, 25, 1250}, {1262.4, 25, 1250},
                     {1262.5, 25, 1275}, {1009, 20, 1000}, {-49.9, 100, 0}};
    for (const Rounding& r : roundings)
        EXPECT_DOUBLE_EQ(Altimeter::roundTo(r.raw, r.step), r.rounded) << r.raw << " " << r.step;
    struct Case {
        double raw, modeC, modeS, display;
    } cases[] = {{1249.9, 1200, 1250, 1240}, {1250.3, 1300, 1250, 1260}, {1009, 1000, 1000, 1000}, {1262.4, 1300, 1250, 1260}};
    avairdata::PressureAltitude table;
    for (const Case& c : cases) {
        // The pressure at which the table reads the raw altitude, found by bisection.
        double lo = 20, hi = 32;
        for (int i = 0; i < 200; ++i)
            (table.feet((lo + hi) / 2) > c.raw ? lo : hi) = (lo + hi) / 2;
        avSetDouble("/systems/static/pressure-inhg", hi);
        enc.update(0.15);
        EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/encoder/mode-c-alt-ft"), c.modeC) << c.raw;
        EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/encoder/mode-s-alt-ft"), c.modeS) << c.raw;
        EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/encoder/pressure-alt-ft"), c.display) << c.raw;
    }
    enc.unbind();
    // Mode C off: no mode C altitude at all.
    Altimeter sOnly(config("<name>enc2</name><encode-mode-c>false</encode-mode-c><encode-mode-s>true</encode-mode-s>").get(), "encoder");
    sOnly.bind();
    sOnly.init();
    sOnly.update(0.15);
    EXPECT_FALSE(avHasNode("/instrumentation/enc2/mode-c-alt-ft"));
    EXPECT_TRUE(avHasNode("/instrumentation/enc2/mode-s-alt-ft"));
    sOnly.unbind();
}

TEST_F(AirDataTest, AltimeterLagsWithItsTimeConstant)
{
    Altimeter alt(config("").get(), "altimeter");  // tau 0.1
    alt.bind();
    alt.init();
    avSetDouble("/systems/static/pressure-inhg", isaInHg(3000));
    alt.update(0.01);  // ratio 0.1: a tenth of the way from 0
    const double target = avairdata::PressureAltitude().feet(isaInHg(3000));
    EXPECT_NEAR(avGetDouble("/instrumentation/altimeter/pressure-alt-ft"), 0.1 * target, 1e-9);
    for (int i = 0; i < 200; ++i)
        alt.update(0.01);
    EXPECT_NEAR(avGetDouble("/instrumentation/altimeter/indicated-altitude-ft"), 3000, 20);  // the table's linear steps
    alt.unbind();
}

TEST_F(AirDataTest, LeakCaseVerticalSpeed)
{
    avSetDouble("/systems/static/pressure-inhg", 101325.0 / kPaPerInHg);
    avSetDouble("/environment/temperature-degc", 15);
    VerticalSpeedIndicator vsi(config("").get());
    vsi.init();
    EXPECT_DOUBLE_EQ(vsi.casePressure(), 101325.0);
    // Equal pressures: no leak flow, no rate.
    vsi.update(0.01);
    EXPECT_DOUBLE_EQ(vsi.leakFlow(), 0);
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/vertical-speed-indicator/indicated-speed-fpm"), 0);
    // The static port 100 Pa below the case: a climb of sqrt(100) x 189.145628 ft/min in that
    // frame, then the leak equalises the case and the needle decays.
    avSetDouble("/systems/static/pressure-inhg", (101325.0 - 100) / kPaPerInHg);
    vsi.update(0.01);
    EXPECT_NEAR(avGetDouble("/instrumentation/vertical-speed-indicator/indicated-speed-fpm"), 1891.45628, 1e-6);
    EXPECT_NEAR(avGetDouble("/instrumentation/vertical-speed-indicator/indicated-speed-kts"), 18.677620112656584, 1e-9);
    EXPECT_NEAR(avGetDouble("/instrumentation/vertical-speed-indicator/indicated-speed-mps"), 9.6085979024, 1e-9);
    double last = 1891.45628;
    for (int i = 0; i < 5; ++i) {
        vsi.update(0.01);
        const double now = avGetDouble("/instrumentation/vertical-speed-indicator/indicated-speed-fpm");
        EXPECT_LT(now, last);
        EXPECT_GT(now, 0);
        last = now;
    }
}

TEST_F(AirDataTest, LeakCaseShowsASteadyClimbOnceSettled)
{
    avSetDouble("/environment/temperature-degc", 15);
    avSetDouble("/systems/static/pressure-inhg", isaInHg(2000));
    VerticalSpeedIndicator vsi(config("").get());
    vsi.init();
    const double dt = 1.0 / 60;
    for (int i = 0; i < 60 * 60; ++i) {
        avSetDouble("/systems/static/pressure-inhg", isaInHg(2000 + 500.0 * i * dt / 60));
        vsi.update(dt);
    }
    EXPECT_NEAR(avGetDouble("/instrumentation/vertical-speed-indicator/indicated-speed-fpm"), 500, 50);
}

TEST_F(AirDataTest, LeakCaseReseedsFromAnEmptyCase)
{
    avSetDouble("/environment/temperature-degc", 15);
    avSetDouble("/systems/static/pressure-inhg", 0.0002 / kPaPerInHg);
    VerticalSpeedIndicator vsi(config("").get());
    vsi.init();
    EXPECT_NEAR(vsi.casePressure(), 0.0002, 1e-12);
    // Still no real pressure: nothing happens.
    vsi.update(0.01);
    EXPECT_NEAR(vsi.casePressure(), 0.0002, 1e-12);
    // A static pressure above 1000 Pa re-seeds the empty case from it.
    avSetDouble("/systems/static/pressure-inhg", 29.92);
    vsi.update(0.01);
    EXPECT_NEAR(vsi.casePressure(), 29.92 * kPaPerInHg, 1e-6);
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/vertical-speed-indicator/indicated-speed-fpm"), 0);
}

TEST_F(AirDataTest, InstantaneousVerticalSpeed)
{
    avSetDouble("/environment/pressure-inhg", 29.92);
    avSetDouble("/environment/pressure-sea-level-inhg", 29.92);
    InstVerticalSpeedIndicator ivsi(config("").get());
    ivsi.init();
    ivsi.update(0.1);
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/inst-vertical-speed-indicator/indicated-speed-fps"), 0);
    // 29.92 to 29.919 inHg in 0.1 s: 0.968 ft from the drop table, a gradient of 3.32991 and
    // a target of 8.8674 ft/s; the lag ratio 0.5 moves the rate 39 % of the way.
    avSetDouble("/environment/pressure-inhg", 29.919);
    ivsi.update(0.1);
    const double target = 0.001 / 0.1 * 2952.75591 / (3.33 - (3.33 - 3.05) * (0.001 / 3.05 * 2952.76) / 2952.76);
    EXPECT_NEAR(target, 8.8674, 1e-4);
    const double rate = avGetDouble("/instrumentation/inst-vertical-speed-indicator/indicated-speed-fps");
    EXPECT_NEAR(rate, target * (1 - std::exp(-0.5)), 1e-6);
    EXPECT_NEAR(rate / target, 0.39, 0.01);
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/inst-vertical-speed-indicator/indicated-speed-fpm"), rate * 60);

    // A sea-level pressure change above 0.0002 inHg/s keeps the rate through a real climb.
    avSetDouble("/environment/pressure-inhg", 29.9);
    avSetDouble("/environment/pressure-sea-level-inhg", 29.921);
    ivsi.update(0.1);
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/inst-vertical-speed-indicator/indicated-speed-fps"), rate);

    // Frozen: nothing changes, and the first frame afterwards compares with the old pressures.
    avSetBool("/sim/freeze/master", true);
    avSetDouble("/environment/pressure-inhg", 29.0);
    ivsi.update(0.1);
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/inst-vertical-speed-indicator/indicated-speed-fps"), rate);
    avSetBool("/sim/freeze/master", false);
    ivsi.update(0.1);
    EXPECT_GT(avGetDouble("/instrumentation/inst-vertical-speed-indicator/indicated-speed-fps"), rate * 10);
}

TEST_F(AirDataTest, DriftIndicatorAndSlipBall)
{
    GSDI gsdi(config("").get());
    gsdi.init();
    avSetDouble("/velocities/uBody-fps", 169);
    avSetDouble("/velocities/vBody-fps", 10);
    gsdi.update(0.1);
    EXPECT_NEAR(avGetDouble("/instrumentation/gsdi/drift-u-kt"), 100.129762, 1e-6);
    EXPECT_NEAR(avGetDouble("/instrumentation/gsdi/drift-v-kt"), 5.924838012958963, 1e-12);
    EXPECT_NEAR(avGetDouble("/instrumentation/gsdi/drift-speed-kt"), 100.304900, 1e-6);
    EXPECT_NEAR(avGetDouble("/instrumentation/gsdi/drift-angle-deg"), 3.386334, 1e-6);
    avSetDouble("/velocities/uBody-fps", -50);
    avSetDouble("/velocities/vBody-fps", 0);
    gsdi.update(0.1);
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/gsdi/drift-angle-deg"), 180);

    SlipSkidBall ball(config("").get());
    avSetDouble("/instrumentation/slip-skid-ball/indicated-slip-skid", 0.7);
    ball.init();  // starts from 0
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/slip-skid-ball/indicated-slip-skid"), 0);
    struct Case {
        double y, z, target;
    } cases[] = {{3.2, -32, 1.0}, {0, -45, 0}, {0, -32, 0}, {0.5, -0.2, 5.0}};  // no lateral acceleration: centred at any bank
    for (const Case& c : cases) {
        avSetDouble("/accelerations/pilot/y-accel-fps_sec", c.y);
        avSetDouble("/accelerations/pilot/z-accel-fps_sec", c.z);
        ball.reinit();
        ball.update(0.1);  // ratio dt from 0
        EXPECT_NEAR(avGetDouble("/instrumentation/slip-skid-ball/indicated-slip-skid"), 0.1 * c.target, 1e-12) << c.y << " " << c.z;
        ball.update(10);
        EXPECT_NEAR(avGetDouble("/instrumentation/slip-skid-ball/indicated-slip-skid"), c.target, 1e-12);
    }
    avSetBool("/instrumentation/slip-skid-ball/override", true);
    avSetDouble("/instrumentation/slip-skid-ball/indicated-slip-skid", -0.3);
    ball.update(10);
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/slip-skid-ball/indicated-slip-skid"), -0.3);
}

TEST_F(AirDataTest, KindsJoinTheTableAndStayInertWithoutServiceable)
{
    for (const char* kind : {"airspeed-indicator", "altimeter", "encoder", "vertical-speed-indicator",
                             "inst-vertical-speed-indicator", "gsdi", "slip-skid-ball"})
        EXPECT_NE(avFindInstrumentKind(kind), nullptr) << kind;
    EXPECT_DOUBLE_EQ(avFindInstrumentKind("encoder")->minInterval, 0.15);
    EXPECT_DOUBLE_EQ(avFindInstrumentKind("slip-skid-ball")->minInterval, 0.03);
    // Without a "serviceable" value an instrument leaves its outputs alone.
    KSPropertyNode_ptr bare(new KSPropertyNode);
    AirspeedIndicator asi(bare.get());
    asi.init();
    avSetDouble("/instrumentation/airspeed-indicator/indicated-speed-kt", 42);
    pressures(30.42, 29.92);
    asi.update(0.2);
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/airspeed-indicator/indicated-speed-kt"), 42);
}

} // namespace
