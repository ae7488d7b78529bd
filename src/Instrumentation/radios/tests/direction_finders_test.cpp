// The direction finders: the ADF on the converted Sea Island NDB (ZVR, 368 kHz) seen from
// Vancouver airport (course from GeographicLib's GeodSolve -i:
//   echo 49.1939 -123.1844 49.19139862060547 -123.22000122070312 | GeodSolve -i
//   → azimuth -96.10546636 (263.89454), 2609.81 m = 1.409 nm),
// its pointer, modes, reception and ident; and the KR-87 panel unit driven button by button
// on the test's clock.
#include "src/Instrumentation/radios/adf.hpp"
#include "src/Instrumentation/radios/kr87.hpp"
#include "src/Instrumentation/radios/tests/radio_fixture.hpp"

#include <limits>

namespace {

using avradiotest::RadioTest;

constexpr double kZvrCourse = 263.89454;  // GeodSolve -i, above

class DirectionFinderTest : public RadioTest
{
protected:
    void SetUp() override
    {
        RadioTest::SetUp();
        // The converted row: "2 49.19139862060547 -123.22000122070312 14 368 40 0.000 ZVR Sea Island NDB".
        zvr = cache->insertNavaid(AVPositioned::NDB, "ZVR", "Sea Island NDB",
                                  KSGeod::fromDegM(-123.22000122070312, 49.19139862060547, 14 * 0.3048), 36800, 40, 0, 0, 0);
        fly(49.1939, -123.1844, 3000);
        avradio::setIdentToneMaker([this](const std::string& ident, double hz) {
            tones.push_back(ident + "@" + std::to_string(int(hz)));
            return KSSharedPtr<KSSoundSample>(new KSSoundSample);
        });
    }
    void TearDown() override
    {
        avradio::setIdentToneMaker({});
        RadioTest::TearDown();
    }
    std::unique_ptr<ADF> adf(KSSampleGroup* group = nullptr)
    {
        auto a = std::make_unique<ADF>(config("").get());
        a->setRandomSource([this] { return draw; });
        a->setClock([this] { return now; });
        a->setSampleGroup(group);
        a->bind();
        a->init();
        avSetString("/instrumentation/adf/mode", "adf");
        avSetInt("/instrumentation/adf/frequencies/selected-khz", 368);
        return a;
    }
    static double bearing() { return avGetDouble("/instrumentation/adf/indicated-bearing-deg"); }

    PositionedID zvr = 0;
    double draw = 0;
    time_t now = 1000;
    std::vector<std::string> tones;
};

TEST_F(DirectionFinderTest, AdfFindsSeaIslandAndItsPointerSettlesOnTheRelativeBearing)
{
    avSetDouble("/orientation/heading-deg", 100);
    auto a = adf();
    a->update(0.15);
    EXPECT_EQ(avGetString("/instrumentation/adf/ident"), "ZVR");
    EXPECT_TRUE(avGetBool("/instrumentation/adf/in-range"));
    const double target = kZvrCourse - 100;
    // Lagged: one 0.15 s step of the 2 s lag moves the pointer 7.5 % of the way.
    EXPECT_NEAR(bearing(), target * 0.075, 0.01);
    run(*a, 12, 0.15);
    EXPECT_NEAR(bearing(), target, 0.5);
    run(*a, 30, 0.15);
    EXPECT_NEAR(bearing(), target, 0.01);

    // A target of 350 with the pointer at 10 turns back through 0: above 360 meanwhile.
    avSetDouble("/orientation/heading-deg", kZvrCourse + 10);
    avSetDouble("/instrumentation/adf/indicated-bearing-deg", 10);
    a->update(0.15);
    EXPECT_GT(bearing(), 360);
    EXPECT_LT(bearing(), 370);
    run(*a, 30, 0.15);
    EXPECT_NEAR(bearing(), 350, 0.05);
}

TEST_F(DirectionFinderTest, AdfModesParkThePointerOrReceiveNothing)
{
    auto a = adf();
    avSetDouble("/instrumentation/adf/error-deg", 5);
    struct Case {
        const char* mode;
        bool received;
        double pointer;  // where it settles; NaN: stays where it was
    } cases[] = {{"ant", false, 95}, {"test", false, 95}, {"bfo", true, kZvrCourse + 5}, {"ADF", false, NAN},
                 {"off", false, NAN}, {"adf", true, kZvrCourse + 5}};
    for (const Case& c : cases) {
        avSetString("/instrumentation/adf/mode", c.mode);
        const double before = bearing();
        run(*a, 40, 0.15);
        EXPECT_EQ(avGetBool("/instrumentation/adf/in-range"), c.received) << c.mode;
        EXPECT_EQ(avGetString("/instrumentation/adf/ident"), c.received ? "ZVR" : "") << c.mode;
        EXPECT_NEAR(bearing(), std::isnan(c.pointer) ? before : c.pointer, 0.05) << c.mode;
    }
}

TEST_F(DirectionFinderTest, AdfReceptionScalesWithTheHeightAboveTheBeacon)
{
    struct Case {
        double transmitterFt, aircraftFt, nominalNm, u, rangeNm;
    } cases[] = {
        {0, 500, 25, 0, 17.678}, {500, 0, 25, 0, 11.180}, {0, 20000, 25, 0, 50.0},   {0, 3000, 25, 0, 25.0},
        {0, 1000, 25, 0, 25.0},  {0, 500, 25, 0.5, 22.097}, {0, 1e6, 25, 0, 75.0}, {0, 0, 25, 0.9, 20.236},
        {0, 100, 25, 0, 11.180}, {0, 200, 25, 0, 11.180}, {0, 300, 25, 0, 13.693},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(adfReceptionRange(c.transmitterFt, c.aircraftFt, c.nominalNm, c.u), c.rangeNm, 0.001)
            << c.transmitterFt << " " << c.aircraftFt << " " << c.u;

    // The instrument: a 25 nm beacon at sea level 17.5 nm away is received 500 ft above it,
    // not at 18 nm, and at 18 nm when the stretch is drawn.
    cache->insertNavaid(AVPositioned::NDB, "NB", "TEST", KSGeod::fromDegM(0, 0, 0), 40000, 25, 0, 0, 0);
    auto a = adf();
    avSetInt("/instrumentation/adf/frequencies/selected-khz", 400);
    struct Reach {
        double slantNm, u;
        bool received;
    } reaches[] = {{17.5, 0, true}, {18, 0, false}, {18, 0.3, true}};
    for (const Reach& r : reaches) {
        placeAtSlant(r.slantNm, 500);
        draw = r.u;
        a->update(0.15);
        EXPECT_EQ(avGetBool("/instrumentation/adf/in-range"), r.received) << r.slantNm << " " << r.u;
    }
}

TEST_F(DirectionFinderTest, AdfOnTheRunwayHearsItsAirportsBeacon)
{
    // On Vancouver's runway, level with Sea Island 1.4 nm away and below it: received with
    // no stretch drawn, as it is from the air.
    auto a = adf();
    for (double altitudeFt : {14.0, 10.0, 30.0}) {
        fly(49.1939, -123.1844, altitudeFt);
        a->update(0.15);
        EXPECT_TRUE(avGetBool("/instrumentation/adf/in-range")) << altitudeFt;
        EXPECT_EQ(avGetString("/instrumentation/adf/ident"), "ZVR") << altitudeFt;
    }
}

TEST_F(DirectionFinderTest, AdfIdentVolumeAndRepetition)
{
    KSSharedPtr<KSSampleGroup> group(new KSSampleGroup);
    auto a = adf(group.get());
    avSetBool("/instrumentation/adf/ident-audible", true);
    avSetDouble("/instrumentation/adf/volume-norm", 1.5);
    a->update(0.15);
    ASSERT_EQ(tones, std::vector<std::string>{"ZVR@1020"});
    KSSoundSample* ident = group->find(a->identSampleName());
    ASSERT_TRUE(ident);
    EXPECT_EQ(a->identSampleName(), "adf0");
    EXPECT_FLOAT_EQ(ident->get_volume(), 1.0f);
    EXPECT_TRUE(ident->is_playing());
    // Four plays back to back, then silence until the 30 s window has passed.
    int plays = 1;
    for (int i = 0; i < 10; ++i) {
        group->stop(a->identSampleName());
        a->update(0.15);
        plays += ident->is_playing();
    }
    EXPECT_EQ(plays, 4);
    now += 31;
    group->stop(a->identSampleName());
    a->update(0.15);
    EXPECT_TRUE(ident->is_playing());

    avSetDouble("/instrumentation/adf/volume-norm", -1);
    a->update(0.15);
    EXPECT_FLOAT_EQ(ident->get_volume(), 0.0f);
    // Not audible: volume 0 and the tone is not started.
    avSetDouble("/instrumentation/adf/volume-norm", 0.8);
    avSetBool("/instrumentation/adf/ident-audible", false);
    now += 31;
    group->stop(a->identSampleName());
    a->update(0.15);
    EXPECT_FLOAT_EQ(ident->get_volume(), 0.0f);
    EXPECT_FALSE(ident->is_playing());
}

TEST_F(DirectionFinderTest, AdfTunesAnotherBeaconOfTheSameIdentAnew)
{
    // Two beacons "SI" on 300 kHz, one 10 nm north of the aircraft, one 5 nm south of it
    // after it has flown south.
    const KSGeod here = KSGeod::fromDegM(10, 0, 0);
    const KSGeod north = KSGeodesy::direct(here, 0, 10 * 1852), south = KSGeodesy::direct(here, 180, 30 * 1852);
    cache->insertNavaid(AVPositioned::NDB, "SI", "NORTH", north, 30000, 50, 0, 0, 0);
    cache->insertNavaid(AVPositioned::NDB, "SI", "SOUTH", south, 30000, 50, 0, 0, 0);
    fly(0, 10, 3000);
    avSetDouble("/orientation/heading-deg", 90);
    auto a = adf();
    avSetInt("/instrumentation/adf/frequencies/selected-khz", 300);
    run(*a, 30, 0.15);
    EXPECT_NEAR(bearing(), 270, 0.05);
    const KSGeod later = KSGeodesy::direct(here, 180, 25 * 1852);
    fly(later.getLatitudeDeg(), later.getLongitudeDeg(), 3000);
    run(*a, 30, 0.15);
    EXPECT_EQ(avGetString("/instrumentation/adf/ident"), "SI");
    EXPECT_NEAR(bearing(), 90, 0.05);
    // A beacon entered into the data meanwhile is found when the receiver reads it again.
    cache->insertNavaid(AVPositioned::NDB, "NW", "NEW", KSGeodesy::direct(later, 0, 2 * 1852), 30000, 50, 0, 0, 0);
    run(*a, 3, 0.15);
    EXPECT_EQ(avGetString("/instrumentation/adf/ident"), "SI");
    run(*a, 30, 0.15);
    EXPECT_EQ(avGetString("/instrumentation/adf/ident"), "NW");
}

TEST_F(DirectionFinderTest, AdfBadInputIsLoggedOnceAndReceivesNothing)
{
    auto a = adf();  // no sample group: no "sound" subsystem
    a->update(0.15);
    ASSERT_TRUE(avGetBool("/instrumentation/adf/in-range"));
    avtest::LogCapture log;
    for (const char* khz : {"5000", "-368", "nan", "abc", "5000"}) {
        avGetNode("/instrumentation/adf/frequencies/selected-khz")->setStringValue(khz);
        run(*a, 1, 0.15);
        EXPECT_FALSE(avGetBool("/instrumentation/adf/in-range")) << khz;
    }
    avSetInt("/instrumentation/adf/frequencies/selected-khz", 368);
    avSetString("/instrumentation/adf/mode", "sideways");
    run(*a, 1, 0.15);
    avSetString("/instrumentation/adf/mode", "adf");
    avSetDouble("/orientation/heading-deg", std::numeric_limits<double>::quiet_NaN());
    const double before = bearing();
    run(*a, 1, 0.15);
    EXPECT_EQ(bearing(), before);
    a->update(-1);
    const auto messages = log.take();
    int outside = 0;
    for (const auto& m : messages)
        outside += m.text.find("5000 kHz is outside the band") != std::string::npos;
    EXPECT_EQ(outside, 2);  // once per stretch of the same bad value
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "unknown mode \"sideways\""));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "not a number"));
    // Unpowered: nothing received.
    power(0);
    a->update(0.15);
    EXPECT_FALSE(avGetBool("/instrumentation/adf/in-range"));
}

// ---- KR-87 ---------------------------------------------------------------------------------------

class KR87Test : public DirectionFinderTest
{
protected:
    void SetUp() override
    {
        DirectionFinderTest::SetUp();
        avSetBool("/instrumentation/adf/serviceable", true);
        unit = std::make_unique<AVKR_87>(nullptr);
        unit->setRandomSource([this] { return draw; });
        unit->setClock([this] { return now; });
        unit->setSampleGroup(group.get());
        unit->bind();
        unit->init();
    }
    void TearDown() override
    {
        unit->unbind();
        unit.reset();
        DirectionFinderTest::TearDown();
    }
    static std::string kr(const std::string& path) { return "/instrumentation/kr-87/" + path; }
    /// Holds a button for `seconds` of 0.1 s updates, then lets it go for one update.
    void press(const char* button, double seconds = 0.2)
    {
        avSetBool(kr(std::string("inputs/") + button), true);
        run(*unit, seconds, 0.1);
        avSetBool(kr(std::string("inputs/") + button), false);
        unit->update(0.1);
    }
    static bool lit(const char* annunciator) { return avGetBool(kr(std::string("annunciators/") + annunciator)); }

    KSSharedPtr<KSSampleGroup> group{new KSSampleGroup};
    std::unique_ptr<AVKR_87> unit;
};

TEST_F(KR87Test, AFreshUnitShowsTheFrequenciesAndRunsTheFlightTimer)
{
    unit->update(0.1);
    EXPECT_EQ(avGetInt(kr("modes/ant")), 0);
    EXPECT_TRUE(lit("adf"));
    EXPECT_TRUE(lit("frq"));
    EXPECT_FALSE(lit("ant"));
    EXPECT_EQ(avGetString(kr("outputs/timer-string")), "00:00");
    run(*unit, 75, 0.1);
    EXPECT_EQ(avGetString(kr("outputs/timer-string")), "01:15");
    // Without an ADF's "serviceable" the unit stays dark and its timers at 0.
    avGetNode("/instrumentation/adf/serviceable")->clearValue();
    unit->update(0.1);
    EXPECT_FALSE(lit("adf"));
    EXPECT_EQ(avGetDouble(kr("outputs/flight-timer")), 0);
}

TEST_F(KR87Test, ButtonSequences)
{
    avSetInt(kr("outputs/selected-khz"), 368);
    avSetInt(kr("outputs/standby-khz"), 400);
    struct Step {
        const char* button;
        double holdSeconds;
        int selected, standbyWindow, stby, timer, count;
        const char* lamp;  // the one of frq, flt, et that is lit
    } steps[] = {
        {"frq-btn", 0.2, 400, 368, 0, 0, 0, "frq"},     // swapped once per press
        {"frq-btn", 3.0, 368, 400, 0, 0, 0, "frq"},     // held: still one swap
        {"flt-et-btn", 0.2, 368, -1, 1, 0, 0, "flt"},   // the flight timer
        {"flt-et-btn", 0.2, 368, -1, 1, 1, 0, "et"},    // the elapsed timer
        {"frq-btn", 0.2, 368, 400, 0, 1, 0, "frq"},     // back to the frequencies, no swap
        {"flt-et-btn", 0.2, 368, -1, 1, 0, 0, "flt"},
        {"set-rst-btn", 2.5, 368, 0, 1, 1, 2, nullptr}, // held: the elapsed timer being set
    };
    for (const Step& s : steps) {
        press(s.button, s.holdSeconds);
        EXPECT_EQ(avGetInt(kr("outputs/selected-khz")), s.selected) << s.button;
        if (s.standbyWindow >= 0)
            EXPECT_EQ(avGetInt(kr("outputs/standby-khz")), s.standbyWindow) << s.button;
        EXPECT_EQ(avGetInt(kr("modes/stby")), s.stby) << s.button;
        EXPECT_EQ(avGetInt(kr("modes/timer")), s.timer) << s.button;
        EXPECT_EQ(avGetInt(kr("modes/count")), s.count) << s.button;
        if (s.lamp)
            for (const char* lamp : {"frq", "flt", "et"})
                EXPECT_EQ(lit(lamp), std::string(lamp) == s.lamp) << s.button << " " << lamp;
    }

    // Being set, "et" blinks 0.5 s on and 0.2 s off (runs of 10 ms updates, the first and
    // last runs cut by the window).
    std::vector<std::pair<bool, int>> runs;
    for (int i = 0; i < 300; ++i) {
        unit->update(0.01);
        if (runs.empty() || runs.back().first != lit("et"))
            runs.push_back({lit("et"), 0});
        ++runs.back().second;
    }
    ASSERT_GE(runs.size(), 6u);
    for (std::size_t i = 1; i + 1 < runs.size(); ++i)
        EXPECT_NEAR(runs[i].second, runs[i].first ? 50 : 20, 1) << i;

    // A count-down from 300 s, turning into counting up below 1 s.
    avSetDouble(kr("outputs/elapsed-timer"), 300);
    press("set-rst-btn");
    EXPECT_EQ(avGetInt(kr("modes/count")), 1);
    run(*unit, 298, 0.5);  // 0.1 s of it ran in the release update
    EXPECT_NEAR(avGetDouble(kr("outputs/elapsed-timer")), 1.9, 1e-6);
    EXPECT_EQ(avGetString(kr("outputs/timer-string")), "00:01");
    unit->update(0.5);
    EXPECT_EQ(avGetInt(kr("modes/count")), 1);
    unit->update(0.5);
    EXPECT_EQ(avGetInt(kr("modes/count")), 0);
    EXPECT_EQ(avGetDouble(kr("outputs/elapsed-timer")), 0);
    run(*unit, 10, 0.5);
    EXPECT_NEAR(avGetDouble(kr("outputs/elapsed-timer")), 10, 1e-6);
    // A short press while counting up resets it.
    press("set-rst-btn", 0.1);
    EXPECT_NEAR(avGetDouble(kr("outputs/elapsed-timer")), 0.1, 1e-6);
}

TEST_F(KR87Test, TimerTexts)
{
    struct Case {
        double seconds;
        const char* text;
    } cases[] = {{3725, "01:02"}, {59, "00:59"}, {400000, "99:06"}, {3600, "01:00"}, {0, "00:00"}, {-5, "00:00"},
                 {std::numeric_limits<double>::quiet_NaN(), "00:00"}};
    for (const Case& c : cases)
        EXPECT_EQ(AVKR_87::timerText(c.seconds), c.text) << c.seconds;
}

TEST_F(KR87Test, NeedleSettlesWithoutOvershootAndAntennaModeParksIt)
{
    avSetInt(kr("outputs/selected-khz"), 368);
    unit->update(0.1);  // the search
    ASSERT_TRUE(avGetBool(kr("internal/valid")));
    ASSERT_TRUE(avGetBool(kr("internal/inrange")));
    EXPECT_NEAR(avGetDouble(kr("internal/heading")), kZvrCourse, 1e-4);
    // The straight line from 2986 ft above the beacon's height: √(2609.8² + 910.1²) m.
    EXPECT_NEAR(avGetDouble(kr("internal/dist")), 2764, 3);
    const double course = avGetDouble(kr("internal/heading"));
    // At 0.5 s and 0.25 s a step lands on the goal; at 0.1 s it covers 40 % of the way.
    for (double dt : {0.5, 0.25}) {
        avSetDouble("/orientation/heading-deg", 0);
        run(*unit, 5, 0.1);
        avSetDouble("/orientation/heading-deg", 40);
        unit->update(dt);
        EXPECT_NEAR(avGetDouble(kr("outputs/needle-deg")), course - 40, 1e-9) << dt;
        unit->update(dt);
        EXPECT_NEAR(avGetDouble(kr("outputs/needle-deg")), course - 40, 1e-9) << dt;
    }
    // Through 0: from 350 to 10 the needle steps forward past 360.
    avSetDouble("/orientation/heading-deg", course + 10);
    run(*unit, 5, 0.1);
    EXPECT_NEAR(avGetDouble(kr("outputs/needle-deg")), 350, 1e-3);
    avSetDouble("/orientation/heading-deg", course - 10);
    unit->update(0.1);
    EXPECT_NEAR(avGetDouble(kr("outputs/needle-deg")), 358, 1e-3);
    unit->update(0.1);
    EXPECT_NEAR(avGetDouble(kr("outputs/needle-deg")), 2.8, 1e-3);

    // Antenna mode: the needle at 90, the ident at full volume; ADF mode: a quarter.
    avSetDouble(kr("inputs/volume"), 0.8);
    avSetBool(kr("inputs/adf-btn"), false);
    run(*unit, 2, 0.1);
    EXPECT_NEAR(avGetDouble(kr("outputs/needle-deg")), 90, 0.01);
    EXPECT_TRUE(lit("ant"));
    KSSoundSample* ident = group->find("adf-ident");
    ASSERT_TRUE(ident);
    EXPECT_EQ(tones.back(), "ZVR@1020");
    EXPECT_FLOAT_EQ(ident->get_volume(), 0.8f);
    EXPECT_TRUE(ident->is_playing());
    avSetBool(kr("inputs/adf-btn"), true);
    unit->update(0.1);
    EXPECT_FLOAT_EQ(ident->get_volume(), 0.2f);
    // Without power the ident stops, the needle returns toward 0 and the lamps go dark.
    power(0);
    unit->update(0.1);
    EXPECT_FALSE(ident->is_playing());
    EXPECT_FALSE(lit("adf"));
    run(*unit, 5, 0.1);
    EXPECT_NEAR(avGetDouble(kr("outputs/needle-deg")), 0, 1e-6);
}

TEST_F(KR87Test, ReceptionRangeScalesWithTheHeightDifference)
{
    // A 25 nm beacon at sea level seen from 5000 ft: the nominal range, then a fading second one.
    cache->insertNavaid(AVPositioned::NDB, "NB", "TEST", KSGeod::fromDegM(0, 0, 0), 40000, 25, 0, 0, 0);
    avSetInt(kr("outputs/selected-khz"), 400);
    struct Case {
        double slantNm, u;
        bool received;
    } cases[] = {{24.5, 0.99, true}, {26, 0.99, false}, {26, 0.9, true}, {49, 0.02, true}, {49, 0.05, false}, {51, 0, false}};
    for (const Case& c : cases) {
        placeAtSlant(c.slantNm, 5000);
        draw = c.u;
        unit->reinit();
        unit->update(0.1);
        EXPECT_EQ(avGetBool(kr("internal/inrange")), c.received) << c.slantNm << " " << c.u;
    }
}

TEST_F(KR87Test, BadInputIsRefused)
{
    avSetInt(kr("outputs/selected-khz"), 368);
    avtest::LogCapture log;
    struct Case {
        const char* path;
        const char* value;
        double kept;
    } cases[] = {{"outputs/selected-khz", "5000", 368},   {"outputs/selected-khz", "-3", 368},
                 {"outputs/elapsed-timer", "-10", 0},     {"outputs/elapsed-timer", "nan", 0},
                 {"inputs/volume", "nan", 0.5},           {"inputs/volume", "2", 1.0},
                 {"inputs/volume", "-1", 0.0}};
    for (const Case& c : cases) {
        avGetNode(kr(c.path))->setStringValue(c.value);
        EXPECT_EQ(avGetDouble(kr(c.path)), c.kept) << c.path << " " << c.value;
    }
    unit->update(-1);
    unit->update(std::numeric_limits<double>::quiet_NaN());
    run(*unit, 1, 0.1);
    const auto messages = log.take();
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "5000 kHz is outside the band"));
    EXPECT_TRUE(avtest::LogCapture::contains(messages, "elapsed timer"));
    // Without a sample group (no "sound" subsystem) the unit works silently.
    unit->setSampleGroup(nullptr);
    run(*unit, 2, 0.1);
    EXPECT_TRUE(avGetBool(kr("internal/inrange")));
}

} // namespace
