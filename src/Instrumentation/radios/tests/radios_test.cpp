// The navigation receivers on small navigation caches of the tests' own: the frequency
// formatter and the localizer channels (ICAO Annex 10 Vol I, 3.1.3.2 and 3.3.2), the VOR
// radial against WGS84 (Vincenty's 1975 example, Flinders Peak and Buninyong; and the
// Vancouver VORTAC of the converted data; references from GeographicLib's GeodSolve -i),
// reception and its range tables, the localizer's false courses and the glideslope, the DME's
// display, speed and flicker, the marker cones, and bad input.
#include "src/Instrumentation/instrument_kinds.hpp"
#include "src/Instrumentation/radios/dme.hpp"
#include "src/Instrumentation/radios/frequency_formatter.hpp"
#include "src/Instrumentation/radios/marker_beacon.hpp"
#include "src/Instrumentation/radios/nav_radio.hpp"
#include "src/Instrumentation/radios/radio_navaids.hpp"
#include "src/Instrumentation/radios/tests/radio_fixture.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/tests/test_support.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/navlist.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/math/random.hpp"
#include "keelson/props/props_io.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <memory>
#include <string>

namespace {

using avradiotest::RadioTest;
using avradiotest::kDt;

// ---- Frequencies -------------------------------------------------------------------------------

TEST_F(RadioTest, FormatterSnapsToChannelsAndHoldsTheBand)
{
    KSPropertyNode* f = avGetNode("/test/f", true);
    KSPropertyNode* text = avGetNode("/test/f-fmt", true);
    f->setDoubleValue(110.5);
    KSSharedPtr<FrequencyFormatter> formatter(new FrequencyFormatter(f, text, 0.05, 108.0, 118.0));
    EXPECT_EQ(std::string(text->getStringValue()), "110.50");  // written at construction
    struct Case {
        double in;
        const char* out;
    } cases[] = {{109.93, "109.95"}, {117.97, "117.95"}, {107.0, "108.00"}, {118.0, "118.00"}, {135.0, "118.00"},
                 {110.475, "110.45"}, {-5, "108.00"}, {std::numeric_limits<double>::quiet_NaN(), "108.00"}, {1e300, "118.00"}};
    for (const Case& c : cases) {
        f->setDoubleValue(c.in);
        EXPECT_EQ(std::string(text->getStringValue()), c.out) << c.in;  // at once, by the listener
    }
    f->setStringValue("not a frequency");
    EXPECT_EQ(std::string(text->getStringValue()), "108.00");
    EXPECT_EQ(FrequencyFormatter::text(9.5), "09.50");
    formatter.reset();
    f->setDoubleValue(112.0);  // no listener left behind
    EXPECT_EQ(std::string(text->getStringValue()), "108.00");
}

TEST_F(RadioTest, LocalizerChannelsAreTheOddTenthsOf108To112)
{
    struct Case {
        double mhz;
        bool localizer;
    } cases[] = {{108.10, true}, {108.15, true}, {109.95, true}, {111.95, true}, {108.00, false}, {108.20, false},
                 {112.10, false}, {107.95, false}, {110.30, true}, {110.25, false}};
    for (const Case& c : cases)
        EXPECT_EQ(AVNavRadio::isLocalizerFrequency(c.mhz), c.localizer) << c.mhz;
    auto nav = make<AVNavRadio>();
    avSetDouble("/instrumentation/nav/frequencies/selected-mhz", 109.95);
    EXPECT_TRUE(avGetBool("/instrumentation/nav/frequencies/is-localizer-frequency"));
    EXPECT_EQ(avGetString("/instrumentation/nav/frequencies/selected-mhz-fmt"), "109.95");
}

// ---- VOR ---------------------------------------------------------------------------------------

TEST_F(RadioTest, VorRadialOnTheEllipsoid)
{
    // Buninyong and Flinders Peak; GeodSolve -i: azi1 -53.13184079711937, azi2 -52.82636937097780.
    navaid(AVPositioned::VOR, "BUN", -37.65282113888889, 143.92649552777777, 0, 11300, 130, 0.0);
    fly(-37.95103341666667, 144.42486788888888, 5000);
    auto nav = make<AVNavRadio>();
    avSetDouble("/instrumentation/nav/frequencies/selected-mhz", 113.0);
    struct Case {
        double course;
        bool to;
    } cases[] = {{127, false}, {307, true}};
    for (const Case& c : cases) {
        avSetDouble("/instrumentation/nav/radials/selected-deg", c.course);
        run(*nav, 10);
        EXPECT_EQ(avGetString("/instrumentation/nav/nav-id"), "BUN");
        EXPECT_NEAR(get("/instrumentation/nav/heading-deg"), 306.86815920288063, 0.001);
        EXPECT_NEAR(get("/instrumentation/nav/radials/actual-deg"), 127.1736306290222, 0.001);
        EXPECT_EQ(avGetBool("/instrumentation/nav/to-flag"), c.to) << c.course;
        EXPECT_EQ(avGetBool("/instrumentation/nav/from-flag"), !c.to) << c.course;
        EXPECT_NEAR(get("/instrumentation/nav/heading-needle-deflection"), c.to ? 0.174 : -0.174, 0.01) << c.course;
    }
}

TEST_F(RadioTest, VancouverVortacAtThreeThousandFeet)
{
    // The converted data's row: "3 49.07720184326172 -123.14900207519531 17 11590 130 21.001 YVR Vancouver VORTAC".
    navaid(AVPositioned::VOR, "YVR", 49.07720184326172, -123.14900207519531, 17, 11590, 130, 21.001, "Vancouver VORTAC");
    navaid(AVPositioned::DME, "YVR", 49.07720184326172, -123.14900207519531, 17, 11590, 130, 0.0, "Vancouver VORTAC DME");
    fly(49.1939, -123.1844, 3000);
    auto nav = make<AVNavRadio>();
    auto dme = make<DME>();
    avSetString("/instrumentation/dme/frequencies/source", "/instrumentation/nav/frequencies/selected-mhz");
    avSetDouble("/instrumentation/nav/frequencies/selected-mhz", 115.9);
    avSetDouble("/instrumentation/nav/radials/selected-deg", 148);
    run(*nav, 10);
    run(*dme, 3, 1.0);
    // GeodSolve -i 49.1939 -123.1844 49.0772018 -123.1490021: azi1 168.73001532312, azi2 168.75678535706.
    EXPECT_EQ(avGetString("/instrumentation/nav/nav-id"), "YVR");
    EXPECT_NEAR(get("/instrumentation/nav/heading-deg"), 168.730, 0.001);
    EXPECT_NEAR(get("/instrumentation/nav/radials/actual-deg"), 348.75678535706 - 21.001, 0.001);
    EXPECT_TRUE(avGetBool("/instrumentation/nav/to-flag"));
    EXPECT_NEAR(get("/instrumentation/nav/heading-needle-deflection"), 0, 1.0);
    EXPECT_TRUE(avGetBool("/instrumentation/nav/in-range"));
    EXPECT_TRUE(avGetBool("/instrumentation/nav/dme-in-range"));
    EXPECT_NEAR(get("/instrumentation/dme/indicated-distance-nm"), 7.16, 0.005);
    EXPECT_EQ(avGetString("/instrumentation/dme/KDI572-574/nm"), "7.2");
    const int ascii[] = {32, 'Y', 'V', 'R'};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(avGetInt("/instrumentation/nav/nav-id_asc" + std::to_string(i + 1)), ascii[i]);
}

TEST_F(RadioTest, OnTheRunwayTheAirportsStationIsInRange)
{
    // Vancouver's VORTAC from the runway 7.2 nm north of it, and a terminal VOR on an
    // airfield 1 nm from the aircraft, level with it and above it: the station's antenna is
    // seen over the horizon from the ground.
    navaid(AVPositioned::VOR, "YVR", 49.07720184326172, -123.14900207519531, 17, 11590, 130, 21.001, "Vancouver VORTAC");
    navaid(AVPositioned::VOR, "TRM", 10.0 + 1.0 / 60, 20, 400, 11000, 25, 0.0, "Field VOR");
    struct Case {
        double lat, lon, altitudeFt, mhz;
        const char* ident;
    } cases[] = {
        {49.1939, -123.1844, 18, 115.90, "YVR"},
        {49.1939, -123.1844, 12, 115.90, "YVR"},
        {10, 20, 404, 110.00, "TRM"},
        {10, 20, 380, 110.00, "TRM"},
    };
    for (const Case& c : cases) {
        fly(c.lat, c.lon, c.altitudeFt);
        auto nav = make<AVNavRadio>();
        avSetDouble("/instrumentation/nav/frequencies/selected-mhz", c.mhz);
        run(*nav, 10);
        EXPECT_EQ(avGetString("/instrumentation/nav/nav-id"), c.ident);
        EXPECT_TRUE(avGetBool("/instrumentation/nav/in-range")) << c.ident << " at " << c.altitudeFt << " ft";
        EXPECT_GT(get("/instrumentation/nav/signal-quality-norm"), 0.5) << c.ident << " at " << c.altitudeFt << " ft";
        EXPECT_TRUE(avGetBool("/instrumentation/nav/to-flag") || avGetBool("/instrumentation/nav/from-flag"));
    }
}

TEST_F(RadioTest, ReceptionRangeAndSignalQuality)
{
    EXPECT_NEAR(AVNavRadio::stationRangeNm(20000, 130), 169, 1e-9);   // high table 130 × 130/130 × 1.3
    EXPECT_NEAR(AVNavRadio::stationRangeNm(5000, 0), 40 * 50 / 40.0 * 1.3, 1e-9);  // range 0 counts 50
    EXPECT_NEAR(AVNavRadio::stationRangeNm(5000, 25), 25 * 1.3, 1e-9);
    // The radio horizon between the station's antenna, 15 ft up, and the aircraft's.
    EXPECT_NEAR(AVNavRadio::stationRangeNm(100, 25), 1.23 * (std::sqrt(100.0) + std::sqrt(15.0)) * 1.3, 0.01);
    EXPECT_NEAR(AVNavRadio::stationRangeNm(400, 25), 25 * 1.3, 1e-9);
    EXPECT_NEAR(AVNavRadio::stationRangeNm(0, 130), 1.23 * std::sqrt(15.0) * 1.3, 0.01);

    // A VOR 30 nm away: the quality rises with the one-second lag, "in-range" from above 0.2.
    navaid(AVPositioned::VOR, "VVV", 0.5, 0, 0, 11200, 130, 0.0);
    fly(0, 0, 10000);
    auto nav = make<AVNavRadio>();
    avSetDouble("/instrumentation/nav/frequencies/selected-mhz", 112.0);
    nav->update(kDt);
    EXPECT_NEAR(get("/instrumentation/nav/signal-quality-norm"), kDt, 1e-9);
    EXPECT_FALSE(avGetBool("/instrumentation/nav/in-range"));
    double t = kDt;
    while (!avGetBool("/instrumentation/nav/in-range")) {
        nav->update(kDt);
        t += kDt;
    }
    EXPECT_GT(get("/instrumentation/nav/signal-quality-norm"), 0.2);
    EXPECT_NEAR(t, -std::log(0.8), 2 * kDt);
    // Beyond the range the quality falls as the square of range over distance.
    fly(0.5, 200.0 / 60, 500);  // about 200 nm east of it, low: the horizon of 32.27 nm × 1.3
    run(*nav, 20);
    const double distanceNm = get("/instrumentation/nav/nav-distance") / 1852;
    EXPECT_NEAR(distanceNm, 200, 1);
    EXPECT_NEAR(get("/instrumentation/nav/signal-quality-norm"), std::pow(32.27 * 1.3 / distanceNm, 2), 1e-4);
    EXPECT_FALSE(avGetBool("/instrumentation/nav/in-range"));

    // Without its table no VOR of that table is ever in range.
    avtest::LogCapture log;
    AVNavRadio::loadRangeTables(root / "no-such-folder");
    EXPECT_TRUE(avtest::LogCapture::contains(log.take(), "Cannot open file: "));
    fly(0, 0.1, 10000);
    run(*nav, 10);
    EXPECT_FALSE(avGetBool("/instrumentation/nav/in-range"));
    EXPECT_LT(get("/instrumentation/nav/signal-quality-norm"), 1e-4);
    AVNavRadio::loadRangeTables(globals->getDataRoot() / "Navaids");
}

TEST_F(RadioTest, TheStationOnAFrequencyFollowsTheAircraftFlownOrMoved)
{
    // Two VORs on one frequency 1200 nm apart on the equator.
    navaid(AVPositioned::VOR, "EEE", 0, 10, 0, 11300, 130, 0.0);
    navaid(AVPositioned::VOR, "WWW", 0, -10, 0, 11300, 130, 0.0);
    AVNavList::TypeFilter vors(AVPositioned::VOR);
    avradio::FrequencySearch search;
    auto identAt = [&](double lon) {
        KSSharedPtr<AVNavRecord> found = search.nearest(113.0, KSGeod::fromDegM(lon, 0, 1000), &vors);
        return found ? found->ident() : std::string("none");
    };
    EXPECT_EQ(identAt(9.5), "EEE");
    // Moved next to the other one, the very next search finds it, and the first one again.
    EXPECT_EQ(identAt(-9.5), "WWW");
    EXPECT_EQ(identAt(9.5), "EEE");
    // Flown from halfway (600 nm from each) to the east one in 6 nm steps: found from 300 nm in.
    for (int step = 0; step <= 95; ++step) {
        const double lon = step * 0.1;
        const std::string ident = identAt(lon);
        if (lon < 4.95)
            EXPECT_EQ(ident, "none") << lon;
        else if (lon > 5.05)
            EXPECT_EQ(ident, "EEE") << lon;
    }
}

TEST_F(RadioTest, SlavedToTheGpsAndTheTimeToIntercept)
{
    navaid(AVPositioned::VOR, "VVV", 0.1, 0, 0, 11200, 130, 0.0);
    fly(0, 0, 5000);
    auto nav = make<AVNavRadio>();
    avSetDouble("/instrumentation/nav/frequencies/selected-mhz", 112.0);
    avSetDouble("/instrumentation/nav/radials/selected-deg", 170);
    run(*nav, 10);
    EXPECT_TRUE(avGetBool("/instrumentation/nav/in-range"));
    EXPECT_NEAR(get("/instrumentation/nav/time-to-intercept-sec"), 9999.9, 1e-9);  // a steady cross-track
    avSetBool("/instrumentation/nav/slaved-to-gps", true);
    run(*nav, 1);
    EXPECT_FALSE(avGetBool("/instrumentation/nav/in-range"));
    EXPECT_EQ(get("/instrumentation/nav/signal-quality-norm"), 0);
    avSetBool("/instrumentation/gps/to-flag", true);
    avSetDouble("/instrumentation/gps/cdi-deflection", 14);
    avSetDouble("/instrumentation/gps/desired-course-deg", 95);
    run(*nav, 1);
    EXPECT_TRUE(avGetBool("/instrumentation/nav/in-range"));
    EXPECT_EQ(get("/instrumentation/nav/heading-needle-deflection"), 10);  // clamped
    EXPECT_EQ(get("/instrumentation/nav/radials/selected-deg"), 95);
}

// ---- Localizer and glideslope ---------------------------------------------------------------------

TEST_F(RadioTest, LocalizerFalseCoursesAndGlideslope)
{
    // A localizer at the origin on course 090 (the runway runs east), a 3° glideslope beside it.
    navaid(AVPositioned::LOCALIZER, "ITST", 0, 0, 0, 10950, 18, 90.0);
    navaid(AVPositioned::GLIDESLOPE, "ITST", 0, 0, 0, 10950, 10, 300000 + 90.0);
    auto nav = make<AVNavRadio>();
    avSetDouble("/instrumentation/nav/frequencies/selected-mhz", 109.5);
    const double width = 6.0;  // no runway: the widest sector
    struct Case {
        double bearingFromStation;  // where the aircraft is, seen from the localizer
    } cases[] = {{270}, {269.5}, {268}, {273}, {300}, {330}, {210}, {180}, {90}};
    for (const Case& c : cases) {
        const KSGeod at = KSGeodesy::direct(KSGeod::fromDegM(0, 0, 0), c.bearingFromStation, 8000);
        fly(at.getLatitudeDeg(), at.getLongitudeDeg(), 1500);
        run(*nav, 10);
        double r = 90 - c.bearingFromStation;
        while (r >= 180)
            r -= 360;
        while (r < -180)
            r += 360;
        const double x = r / 120;
        const double expected = std::clamp((std::fabs(x + 0.25 - std::floor(x + 0.75)) * 4 - 1) * 30 * 20 / width, -10.0, 10.0);
        EXPECT_NEAR(get("/instrumentation/nav/heading-needle-deflection"), expected * get("/instrumentation/nav/signal-quality-norm"), 0.05)
            << c.bearingFromStation;
        EXPECT_TRUE(avGetBool("/instrumentation/nav/to-flag"));
    }
    // The glideslope: on the path, below it (clamped to 0.7), above it, and on the false path
    // at twice the angle.
    const KSGeod west = KSGeodesy::direct(KSGeod::fromDegM(0, 0, 0), 270, 6000);
    struct Slope {
        double angleDeg, deviation;
    } slopes[] = {{3, 0}, {1, 0.7}, {2.5, 0.5}, {3.4, -0.4}, {4.5, -0.7}, {6, 0}};
    for (const Slope& s : slopes) {
        fly(west.getLatitudeDeg(), west.getLongitudeDeg(), std::tan(s.angleDeg * M_PI / 180) * 6000 / 0.3048);
        run(*nav, 10);
        ASSERT_TRUE(avGetBool("/instrumentation/nav/gs-in-range"));
        EXPECT_NEAR(get("/instrumentation/nav/gs-direct-deg"), s.angleDeg, 0.05);
        EXPECT_NEAR(get("/instrumentation/nav/gs-needle-deflection-norm") / get("/instrumentation/nav/signal-quality-norm") * 0.7,
                    s.deviation, 0.05)
            << s.angleDeg;
    }
}

// ---- DME ---------------------------------------------------------------------------------------

TEST_F(RadioTest, DmeDisplayAndSpeed)
{
    navaid(AVPositioned::DME, "DDD", 0, 0, 0, 11100, 400, 0.0);
    auto dme = make<DME>();
    avSetDouble("/instrumentation/dme/frequencies/selected-mhz", 111.0);
    dme->setRandomSource([] { return 0.9999; });  // received out to twice the range
    struct Case {
        double slantNm, altitudeFt;
        const char* text;
    } cases[] = {{12.34, 0, "12.3"}, {150, 30000, "150"}, {299, 30000, "299"}};
    for (const Case& c : cases) {
        placeAtSlant(c.slantNm, c.altitudeFt);
        dme->reinit();
        dme->update(1.0);
        EXPECT_NEAR(get("/instrumentation/dme/indicated-distance-nm"), c.slantNm, 0.001);
        EXPECT_EQ(avGetString("/instrumentation/dme/KDI572-574/nm"), c.text) << c.slantNm;
        // After a reset no speed is shown until the second reception.
        EXPECT_EQ(avGetString("/instrumentation/dme/KDI572-574/kt"), "---");
        EXPECT_EQ(get("/instrumentation/dme/indicated-ground-speed-kt"), 0);
    }
    // Stations are searched within 300 nm; the window shows at most 389.
    for (const auto& [nm, text] : {std::pair{400.0, "389"}, {389.0, "389"}, {99.96, "100.0"}, {100.0, "100"}, {0.0, "0.0"}})
        EXPECT_EQ(DME::distanceText(nm), text) << nm;
    // The window's digits are printf's, ties and the doubles just beside them included.
    for (double nm : {0.05, 0.15, 0.25, 0.35, 2.45, 12.25, 99.95, 100.5, 101.5, 102.5, 250.5, 388.5}) {
        for (double near : {std::nextafter(nm, 0.0), nm, std::nextafter(nm, 1000.0)}) {
            char printed[16];
            std::snprintf(printed, sizeof printed, near >= 100 ? "%3.0f" : "%2.1f", near);
            EXPECT_EQ(DME::distanceText(near), printed) << std::setprecision(17) << near;
        }
    }
    for (double nm = 0; nm < 389; nm += 0.0137) {
        char printed[16];
        std::snprintf(printed, sizeof printed, nm >= 100 ? "%3.0f" : "%2.1f", nm);
        ASSERT_EQ(DME::distanceText(nm), printed) << std::setprecision(17) << nm;
    }
    // 0.05 nm closer in one second: 180 kt.
    placeAtSlant(10, 0);
    dme->reinit();
    dme->update(1.0);
    placeAtSlant(9.95, 0);
    dme->update(1.0);
    EXPECT_NEAR(get("/instrumentation/dme/indicated-ground-speed-kt"), 180, 0.01);
    EXPECT_EQ(avGetString("/instrumentation/dme/KDI572-574/kt"), "180");
    EXPECT_NEAR(get("/instrumentation/dme/indicated-time-min"), 9.95 / 180 * 60, 1e-4);
    EXPECT_EQ(avGetString("/instrumentation/dme/KDI572-574/min"), " 3");
    // A station's bias is taken off the distance shown, not below 0.
    navaid(AVPositioned::DME, "BIAS", 0, 0, 0, 11120, 40, 0.5);
    avSetDouble("/instrumentation/dme/frequencies/selected-mhz", 111.2);
    placeAtSlant(0.3, 0);
    dme->update(1.0);
    EXPECT_EQ(get("/instrumentation/dme/indicated-distance-nm"), 0);
}

TEST_F(RadioTest, DmeRangeFlickerAndLocalizerFallback)
{
    navaid(AVPositioned::DME, "DDD", 0, 0, 0, 11100, 10, 0.0);
    auto dme = make<DME>();
    avSetDouble("/instrumentation/dme/frequencies/selected-mhz", 111.0);
    double draw = 0;
    dme->setRandomSource([&draw] { return draw; });
    struct Case {
        double distanceNm, altitudeFt, draw;
        bool received;
    } cases[] = {
        {19.9, 0, 0, true},      // at the station's height: 20 nm whatever the stored 10
        {20.5, 0, 0, false},
        {9.9, 30000, 0, true},   // far above: the stored 10 nm
        {12, 30000, 0, false},
        {12, 30000, 0.5, true},  // 12 ≤ 10 + 10 × 0.25
        {15, 30000, 0.7, false}, // 15 > 10 + 10 × 0.49
        {15, 30000, 0.71, true},
    };
    for (const Case& c : cases) {
        placeAtSlant(c.distanceNm, c.altitudeFt);
        draw = c.draw;
        dme->update(1.0);
        EXPECT_EQ(avGetBool("/instrumentation/dme/in-range"), c.received) << c.distanceNm << " " << c.altitudeFt;
    }
    // Over many updates between the range and twice it: received with probability 1 − √(d/r − 1).
    ksSeedRandom(104);
    dme->setRandomSource([] { return ksRandom(); });
    placeAtSlant(12.5, 30000);
    int received = 0;
    for (int i = 0; i < 4000; ++i) {
        dme->update(1.0);
        received += avGetBool("/instrumentation/dme/in-range");
    }
    EXPECT_NEAR(received / 4000.0, 1 - std::sqrt(12.5 / 10 - 1), 0.03);

    // A localizer on the frequency is used only with the fallback.
    navaid(AVPositioned::LOCALIZER, "ILOC", 0, 0.01, 0, 10810, 18, 90.0);
    fly(0, 0.05, 1000);
    avSetDouble("/instrumentation/dme/frequencies/selected-mhz", 108.1);
    avSetBool("/sim/realism/dme-fallback-to-loc", false);
    dme->setRandomSource([] { return 0.0; });
    dme->update(1.0);
    EXPECT_FALSE(avGetBool("/instrumentation/dme/in-range"));
    avSetBool("/sim/realism/dme-fallback-to-loc", true);
    dme->reinit();
    dme->update(1.0);
    EXPECT_TRUE(avGetBool("/instrumentation/dme/in-range"));
}

// ---- Marker beacon -------------------------------------------------------------------------------

TEST_F(RadioTest, MarkerConesAndTones)
{
    navaid(AVPositioned::OUTER_MARKER, "OM", 0, 0, 0, 0, 0, 0.0);
    KSSharedPtr<KSSampleGroup> group(new KSSampleGroup);
    auto beacon = make<AVMarkerBeacon>();
    beacon->setSampleGroup(group.get());
    beacon->setToneSource([](int) { return KSSharedPtr<KSSoundSample>(new KSSoundSample); });
    avSetBool("/sim/sound/working", true);
    struct Case {
        double heightFt, offsetFt;  // above the marker, and off it horizontally
        bool received;
    } cases[] = {{1000, 2390, true}, {1000, 2410, false}, {3000, 2640, true}, {3000, 2655, false},
                 {2000, 3460, true}, {2000, 3470, false}, {4000, 0, false}, {500, 0, true}};
    for (const Case& c : cases) {
        const KSGeod at = KSGeodesy::direct(KSGeod::fromDegM(0, 0, 0), 45, c.offsetFt * 0.3048);
        fly(at.getLatitudeDeg(), at.getLongitudeDeg(), c.heightFt);
        beacon->update(1.1);  // a search
        EXPECT_EQ(group->is_playing("outer-marker"), c.received) << c.heightFt << " " << c.offsetFt;
    }
    // At 1500 ft the cone reaches 3600 ft, at 1490 ft 3576 ft.
    AVPositioned marker(1, AVPositioned::OUTER_MARKER, "OM", KSGeod::fromDegM(0, 0, 0));
    KSGeod near = KSGeodesy::direct(KSGeod::fromDegM(0, 0, 0), 0, 3590 * 0.3048);
    near.setElevationM(1500 * 0.3048);
    EXPECT_TRUE(AVMarkerBeacon::insideCone(near, marker));
    near.setElevationM(1490 * 0.3048);
    EXPECT_FALSE(AVMarkerBeacon::insideCone(near, marker));
}

TEST_F(RadioTest, EveryMarkerReceiverSoundsItsToneAndLightsNeedSound)
{
    navaid(AVPositioned::MIDDLE_MARKER, "MM", 0, 0, 0, 0, 0, 0.0);
    fly(0, 0, 800);
    KSSharedPtr<KSSampleGroup> first(new KSSampleGroup), second(new KSSampleGroup);
    auto tone = [](int) { return KSSharedPtr<KSSoundSample>(new KSSoundSample); };
    auto a = make<AVMarkerBeacon>();
    auto b = make<AVMarkerBeacon>("<number>1</number><power-supply>/test/volts-b</power-supply>");
    a->setSampleGroup(first.get());
    b->setSampleGroup(second.get());
    a->setToneSource(tone);
    b->setToneSource(tone);
    // The second receiver is unpowered at the first find, then powered.
    a->update(1.1);
    b->update(1.1);
    EXPECT_TRUE(first->is_playing("middle-marker"));
    EXPECT_FALSE(second->is_playing("middle-marker-1"));
    avSetDouble("/test/volts-b", 28);
    b->update(1.1);
    EXPECT_TRUE(second->is_playing("middle-marker-1"));
    // In one group, a receiver without power leaves the other's tone sounding.
    b->setSampleGroup(first.get());
    avSetDouble("/test/volts-b", 0);
    a->update(1.1);
    b->update(1.1);
    EXPECT_TRUE(first->is_playing("middle-marker"));
    avSetDouble("/test/volts-b", 28);
    b->update(1.1);
    EXPECT_TRUE(first->is_playing("middle-marker-1"));

    // The light blinks 0.4 s on, 0.1 s off, on the wall clock, and only with sound working.
    KSTimeStamp now = KSTimeStamp::fromSec(1000);
    a->setClock([&now] { return now; });
    a->reinit();
    a->update(1.1);
    EXPECT_FALSE(avGetBool("/instrumentation/marker-beacon/middle"));  // "/sim/sound/working" unset
    avSetBool("/sim/sound/working", true);
    now += KSTimeStamp::fromSec(0.2);
    a->update(0.2);
    EXPECT_TRUE(avGetBool("/instrumentation/marker-beacon/middle"));
    EXPECT_FALSE(avGetBool("/instrumentation/marker-beacon/outer"));
    now += KSTimeStamp::fromSec(0.3);
    a->update(0.2);
    EXPECT_TRUE(avGetBool("/instrumentation/marker-beacon/middle"));
    now += KSTimeStamp::fromSec(0.2);
    a->update(0.2);
    EXPECT_FALSE(avGetBool("/instrumentation/marker-beacon/middle"));
    // With "audio-btn" off the tone stops while the light goes on blinking.
    avSetBool("/instrumentation/marker-beacon/audio-btn", false);
    a->update(1.1);
    EXPECT_FALSE(first->is_playing("middle-marker"));
    // Without a group every tone is skipped.
    auto c = make<AVMarkerBeacon>("<number>2</number>");
    c->update(1.1);
    EXPECT_TRUE(avHasNode("/instrumentation/marker-beacon[2]/middle"));
}

// ---- Bad input -----------------------------------------------------------------------------------

TEST_F(RadioTest, BadFrequenciesAndPositionsFindNothingAndCrashNothing)
{
    navaid(AVPositioned::VOR, "VVV", 0, 0.1, 0, 11200, 130, 0.0);
    fly(0, 0, 5000);
    auto nav = make<AVNavRadio>();
    auto dme = make<DME>();
    avSetString("/instrumentation/dme/frequencies/source", "/instrumentation/nav/frequencies/selected-mhz");
    for (const char* f : {"nan", "-112", "inf", "1e300", "abc", "", "112.0"}) {
        avGetNode("/instrumentation/nav/frequencies/selected-mhz", true)->setStringValue(f);
        run(*nav, 2);
        dme->update(1.0);
        const bool tuned = std::string(f) == "112.0";
        EXPECT_EQ(avGetString("/instrumentation/nav/nav-id"), tuned ? "VVV" : "") << f;
        EXPECT_EQ(avGetBool("/instrumentation/nav/data-is-valid"), tuned) << f;
    }
    avSetDouble("/position/latitude-deg", std::numeric_limits<double>::quiet_NaN());
    run(*nav, 2);
    dme->update(1.0);
    avSetString("/instrumentation/dme/frequencies/source", "/bad[path");
    dme->update(1.0);
    EXPECT_FALSE(avGetBool("/instrumentation/dme/in-range"));
}

TEST_F(RadioTest, TheKindsTableMakesTheRadios)
{
    KSSharedPtr<KSSubsystemGroup> group(new KSSubsystemGroup);
    KSPropertyNode_ptr root = config("<nav-radio><name>nav</name><number>1</number></nav-radio><dme/><marker-beacon/>");
    EXPECT_EQ(avBuildInstruments(*group, root.get()), 3);
    EXPECT_TRUE(group->has_subsystem("instrument-0-nav[1]"));
    EXPECT_EQ(avFindInstrumentKind("dme")->minInterval, 1.0);
    EXPECT_EQ(avFindInstrumentKind("marker-beacon")->minInterval, 0.2);
}

} // namespace
