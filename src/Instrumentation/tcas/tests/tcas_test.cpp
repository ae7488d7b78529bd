// The traffic unit on the driven clock with scripted traffic under /ai/models: its
// configuration, which objects are intruders, the sensitivity rows, a head-on encounter from
// proximate traffic to a resolution advisory, the tracker's memory, the self-test's words and
// the pause while the ground proximity computer speaks. No sound manager runs, so a word ends
// in the frame after it starts; the words are recorded as they start. Positions are placed
// with the core geodesy's direct problem (WGS84, as GeodSolve -d gives them).
#include "src/Instrumentation/tcas/tcas.hpp"

#include "src/Instrumentation/tests/frames.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/math/geodesy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kFrame = 1.0 / 60;

class TcasTest : public avtest::GlobalsTest
{
protected:
    void make(const std::string& body = "<name>tcas</name>", int mode = 3)
    {
        KSPropertyNode* p = props();
        p->setDoubleValue("/position/latitude-deg", 0);
        p->setDoubleValue("/position/longitude-deg", 0);
        p->setDoubleValue("/position/altitude-ft", 6000);
        p->setDoubleValue("/position/altitude-agl-ft", 6000);
        p->setDoubleValue("/orientation/heading-deg", 0);
        p->setDoubleValue("/velocities/airspeed-kt", 300);
        p->setDoubleValue("/velocities/vertical-speed-fps", 0);
        unit = std::make_unique<TCAS>(avtest::propertyList(body).get());
        unit->bind();
        unit->init();
        p->setBoolValue("/instrumentation/tcas/serviceable", true);
        p->setIntValue("/instrumentation/tcas/inputs/mode", mode);
        unit->announcer.voicePlayer.onWordStarted = [this](const std::string& w) { words.push_back(w); };
    }

    void TearDown() override
    {
        if (unit)
            unit->unbind();
        unit.reset();
        avtest::GlobalsTest::TearDown();
    }

    /// An object under /ai/models `nm` north of the own aircraft.
    KSPropertyNode* traffic(const char* kind, int index, double nm, double altitudeFt, double speedKt,
                            double headingDeg = 180, const char* callsign = "N1")
    {
        KSPropertyNode* o = props()->getNode("/ai/models", true)->getChild(kind, index, true);
        place(o, nm);
        o->setDoubleValue("position/altitude-ft", altitudeFt);
        o->setDoubleValue("velocities/true-airspeed-kt", speedKt);
        o->setDoubleValue("orientation/true-heading-deg", headingDeg);
        o->setStringValue("callsign", callsign);
        return o;
    }
    static void place(KSPropertyNode* o, double nm)
    {
        const KSGeod at = KSGeodesy::direct(KSGeod::fromDeg(0, 0), 0, nm * 1852);
        o->setDoubleValue("position/latitude-deg", at.getLatitudeDeg());
        o->setDoubleValue("position/longitude-deg", at.getLongitudeDeg());
    }
    void step()
    {
        unit->update(kFrame);
        globals->addElapsedSimSeconds(kFrame);
    }
    void run(double seconds) { avtest::runFrames(seconds, kFrame, [this] { step(); }); }
    /// The announcer's frames alone until its voices are said.
    void speak()
    {
        for (int i = 0; i < 100; ++i)
            unit->announcer.update();
    }
    bool trafficAlert() { return props()->getBoolValue("/instrumentation/tcas/outputs/traffic-alert"); }

    std::unique_ptr<TCAS> unit;
    std::vector<std::string> words;
};

TEST_F(TcasTest, ConfigurationErrorsAreLoggedAndTheDefaultsKept)
{
    avtest::LogCapture log;
    TCAS t(avtest::propertyList("<name>tcas</name><vertical-range-ft>-5</vertical-range-ft>"
                                "<lateral-range-nm>0</lateral-range-nm><ta-inhibit-alt-ft>600</ta-inhibit-alt-ft>"
                                "<colour>red</colour>").get());
    EXPECT_EQ(t.configuration().verticalRange, 10000);
    EXPECT_EQ(t.configuration().lateralRange, 10);
    EXPECT_EQ(t.configuration().taInhibitAlt, 600);
    const auto messages = log.take();
    ASSERT_GE(messages.size(), 5u);
    EXPECT_EQ(messages[0].text, "Error in TCAS config logic: value less than zero. Skipping!");
    EXPECT_EQ(messages[1].text, "Error in TCAS config logic");
    EXPECT_EQ(messages[2].text, "Section = tcas");
    EXPECT_EQ(messages.size(), 7u);  // the zero range and the unknown child: two each

    // A name is a property name: anything else binds as "tcas".
    for (const char* bad : {"../x", "a/b", "two words", "x!", "[1]"}) {
        TCAS refused(avtest::propertyList(std::string("<name>") + bad + "</name>").get());
        EXPECT_EQ(refused.unitName(), "tcas") << bad;
        refused.bind();
        refused.unbind();
    }
}

TEST_F(TcasTest, TheVerticalRangeIncludesItsBound)
{
    // Narrower than the proximate range, so that passing it shows as proximate traffic.
    make("<name>tcas</name><vertical-range-ft>1000</vertical-range-ft>", 1);
    KSPropertyNode* at = traffic("aircraft", 0, 2, 7000, 300);
    KSPropertyNode* above = traffic("aircraft", 1, 2, 7001, 300);
    step();
    EXPECT_EQ(at->getIntValue("tcas/threat-level"), 1);
    EXPECT_EQ(above->getIntValue("tcas/threat-level"), 0);
}

TEST_F(TcasTest, OnlyVisibleAircraftAtFortyKnotsAreIntrudersAndRangesBound)
{
    make("<name>tcas</name>", 1);
    KSPropertyNode* ship = traffic("ship", 0, 2, 6000, 300);
    KSPropertyNode* carrier = traffic("carrier", 0, 2, 6000, 300);
    KSPropertyNode* slow = traffic("aircraft", 0, 2, 6000, 39);
    KSPropertyNode* hidden = traffic("multiplayer", 0, 2, 6000, 300);
    hidden->setBoolValue("controls/invisible", true);
    KSPropertyNode* high = traffic("aircraft", 1, 2, 16001, 300);
    KSPropertyNode* near = traffic("aircraft", 2, 2, 6500, 300);
    KSPropertyNode* edge = traffic("aircraft", 3, 0, 6000, 300);
    // (0, 0.1°) from (0, 0): 11131.949 m (GeodSolve -i), 6.0108 nm: just outside the
    // proximate range.
    edge->setDoubleValue("position/latitude-deg", 0);
    edge->setDoubleValue("position/longitude-deg", 0.1);
    KSPropertyNode* nan = traffic("aircraft", 4, 2, 6000, 300);
    nan->setDoubleValue("position/latitude-deg", NAN);
    // 5.99 and 6.01 nm at 45° from (0, 0), placed by GeodSolve -d ("0 0 45 11093.48" and
    // "0 0 45 11130.52"; its degrees, minutes and seconds as decimal degrees).
    KSPropertyNode* inside = traffic("aircraft", 5, 0, 6000, 300);
    inside->setDoubleValue("position/latitude-deg", 0.0709412098);
    inside->setDoubleValue("position/longitude-deg", 0.0704663564);
    KSPropertyNode* outside = traffic("aircraft", 6, 0, 6000, 300);
    outside->setDoubleValue("position/latitude-deg", 0.0711780752);
    outside->setDoubleValue("position/longitude-deg", 0.0707016367);
    step();
    EXPECT_EQ(inside->getIntValue("tcas/threat-level"), 1);
    EXPECT_EQ(outside->getIntValue("tcas/threat-level"), 0);
    EXPECT_EQ(ship->getIntValue("tcas/threat-level"), -1);
    EXPECT_EQ(carrier->getIntValue("tcas/threat-level"), -1);
    EXPECT_EQ(slow->getIntValue("tcas/threat-level"), -1);
    EXPECT_EQ(hidden->getIntValue("tcas/threat-level"), -1);
    EXPECT_EQ(high->getIntValue("tcas/threat-level"), 0);  // 10001 ft above
    EXPECT_EQ(near->getIntValue("tcas/threat-level"), 1);
    EXPECT_EQ(edge->getIntValue("tcas/threat-level"), 0);
    EXPECT_EQ(nan->getIntValue("tcas/threat-level"), 0);
    edge->setDoubleValue("position/longitude-deg", 0.0998);
    run(1);
    EXPECT_EQ(edge->getIntValue("tcas/threat-level"), 1);
    EXPECT_FALSE(trafficAlert());  // standby never alerts
}

TEST_F(TcasTest, TheSmoothedRadarAltitudeSelectsTheSensitivityRow)
{
    make();
    struct Case {
        float agl;
        int level;
    };
    for (const Case& c : {Case{900, 2}, Case{1000, 2}, Case{2350, 3}, Case{2350.1f, 4}, Case{10000, 5}, Case{50000, 8}}) {
        unit->own.radarAltFt = c.agl;
        props()->setFloatValue("/position/altitude-agl-ft", c.agl);
        unit->threat.updateOwnState();
        EXPECT_EQ(unit->threat.row->level, c.level) << c.agl;
    }
}

TEST_F(TcasTest, AHeadOnIntruderBecomesTrafficThenAResolutionAdvisory)
{
    make();
    run(15);  // the own radar altitude settles at 6000 ft: level 5
    ASSERT_EQ(unit->threat.row->level, 5);
    // Closing at 600 kt: 300 kt each, on reciprocal headings at the same altitude.
    KSPropertyNode* other = traffic("aircraft", 0, 8, 6000, 300);
    std::vector<std::pair<double, int>> scans;  // distance, level
    int last = -2;
    double d = 8;
    bool sawTA = false, sawRA = false;
    for (int i = 0; i < 60 * 60 && d > 1; ++i) {
        d -= 600.0 / 3600 * kFrame;
        place(other, d);
        const double before = unit->nextUpdateTime;
        step();
        if (unit->nextUpdateTime > before) {  // a scan ran
            const int level = other->getIntValue("tcas/threat-level");
            if (level != last)
                scans.emplace_back(d, level);
            last = level;
            if (level == 2 && !sawTA) {
                sawTA = true;
                EXPECT_TRUE(trafficAlert());
            }
            if (level == 3)
                sawRA = true;
        }
    }
    ASSERT_GE(scans.size(), 4u);
    EXPECT_EQ(scans[0].second, 0);
    EXPECT_EQ(scans[1].second, 1);
    EXPECT_LT(scans[1].first, 6.0);
    EXPECT_GT(scans[1].first, 6.0 - 600.0 / 3600 - 1e-6);  // the first scan inside 6 nm
    EXPECT_EQ(scans[2].second, 2);
    EXPECT_NEAR(scans[2].first, scans[1].first - 600.0 / 3600, 0.01);  // the next scan
    EXPECT_EQ(scans[3].second, 3);
    EXPECT_LT(scans[3].first, 600.0 * 25 / 3600);
    EXPECT_TRUE(sawTA && sawRA);
    ASSERT_GE(words.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 4),
              (std::vector<std::string>{"traffic", "traffic", "climb", "climb"}));
    EXPECT_EQ(other->getIntValue("tcas/ra-sense"), -1);  // the other aircraft is asked to descend

    // Gone: the RA is held 7 s, the TA until 10 s after the last TA scan; "clear" once the
    // advisory has been over for 5 s.
    props()->getNode("/ai/models")->removeChild("aircraft", 0);
    words.clear();
    run(4.5);
    EXPECT_TRUE(trafficAlert());
    EXPECT_TRUE(words.empty());
    run(1.5);
    EXPECT_FALSE(trafficAlert());
    EXPECT_EQ(words, (std::vector<std::string>{"clear"}));
}

TEST_F(TcasTest, WithoutAMotionAnIntruderIsProximateOnlyAndTheOwnMotionKeepsItsLastValue)
{
    make();
    run(15);
    // Both would be resolution advisories with a motion: 900 ft above and closing head-on at
    // 2 nm, and at the same height 0.5 nm ahead.
    KSPropertyNode* above = traffic("aircraft", 0, 2, 6900, 300);
    above->setDoubleValue("velocities/vertical-speed-fps", NAN);
    KSPropertyNode* ahead = traffic("aircraft", 1, 0.5, 6000, 300);
    ahead->setDoubleValue("orientation/true-heading-deg", NAN);
    run(3);
    EXPECT_EQ(above->getIntValue("tcas/threat-level"), 1);
    EXPECT_EQ(ahead->getIntValue("tcas/threat-level"), 1);
    EXPECT_FALSE(trafficAlert());

    // The own vertical speed lost: the last one stands, and 900 ft of separation stays more
    // than the RA and TA thresholds.
    above->setDoubleValue("velocities/vertical-speed-fps", 0);
    props()->getNode("/ai/models")->removeChild("aircraft", 1);
    props()->setDoubleValue("/velocities/vertical-speed-fps", NAN);
    run(3);
    EXPECT_EQ(above->getIntValue("tcas/threat-level"), 1);
    EXPECT_FALSE(trafficAlert());
    EXPECT_TRUE(words.empty());
}

TEST_F(TcasTest, AModeAboveTaRaWorksAsTaOnlyAndANegativeOneAsStandby)
{
    struct Case {
        int mode, level;
        bool alert;
        std::vector<std::string> words;
    };
    for (const Case& k : {Case{4, 2, true, {"traffic", "traffic"}}, Case{-1, 1, false, {}}}) {
        make("<name>tcas</name>", k.mode);
        words.clear();
        run(15);
        KSPropertyNode* other = traffic("aircraft", 0, 2, 6000, 300);
        run(1);
        speak();
        EXPECT_EQ(other->getIntValue("tcas/threat-level"), k.level) << k.mode;
        EXPECT_EQ(trafficAlert(), k.alert) << k.mode;
        EXPECT_EQ(words, k.words) << k.mode;
        props()->getNode("/ai/models")->removeChild("aircraft", 0);
        unit->unbind();
        unit.reset();
    }
}

TEST_F(TcasTest, AtOrBelowTheTaInhibitHeightNothingIsSaidNotEvenClear)
{
    make();
    TCAS::AdvisoryCombiner& c = unit->advisoryGenerator;
    unit->own.radarAltFt = 3000;
    c.reset();
    c.add({2, 1, 0});
    c.update(3);
    speak();
    ASSERT_EQ(words, (std::vector<std::string>{"traffic", "traffic"}));
    words.clear();
    // Down to 500 ft: the advisory stays in force unspoken, then ends without "clear".
    unit->own.radarAltFt = 500;
    c.reset();
    c.add({2, 1, 0});
    c.update(3);
    EXPECT_TRUE(trafficAlert());
    c.reset();
    globals->addElapsedSimSeconds(6);
    c.update(3);
    speak();
    EXPECT_FALSE(trafficAlert());
    EXPECT_TRUE(words.empty());
    // Forgotten: the next traffic is announced from its start.
    unit->own.radarAltFt = 3000;
    c.reset();
    c.add({2, 1, 0});
    c.update(3);
    speak();
    EXPECT_EQ(words, (std::vector<std::string>{"traffic", "traffic"}));
}

TEST_F(TcasTest, TheTrackerHoldsAnRaSevenSecondsAndATaTen)
{
    TCAS::IntruderTracker tracker;
    tracker.update();
    tracker.add("", 3);
    tracker.add("", 1);  // a second intruder without callsign shares the entry
    EXPECT_EQ(tracker.intruders.size(), 1u);
    EXPECT_EQ(tracker.getThreatLevel(""), 3);
    globals->addElapsedSimSeconds(7.5);
    tracker.update();
    EXPECT_EQ(tracker.getThreatLevel(""), 2);
    globals->addElapsedSimSeconds(3);
    tracker.update();
    EXPECT_FALSE(tracker.isTracked(""));
}

TEST_F(TcasTest, AdvisoriesCombineAndInhibitByHeight)
{
    make();
    TCAS::AdvisoryCombiner& c = unit->advisoryGenerator;
    // One intruder asks climb, another descend: traffic only.
    c.reset();
    c.add({3, 3, 0});
    c.add({3, 5, 0});
    unit->own.radarAltFt = 3000;
    c.update(3);
    speak();
    EXPECT_EQ(c.previous.RA, 1);
    EXPECT_EQ(words, (std::vector<std::string>{"traffic", "traffic"}));
    // A running climb with a new combined 11 stays a climb; 3 to 5 is a reversal.
    c.clear();
    unit->announcer.forget();
    c.add({3, 3, 0});
    c.update(3);
    speak();
    c.reset();
    c.add({3, 11, 0});
    c.update(3);
    EXPECT_EQ(c.previous.RA, 3);
    words.clear();
    c.reset();
    c.add({3, 5, 0});
    c.update(3);
    speak();
    EXPECT_EQ(words, (std::vector<std::string>{"descend_now", "descend_now"}));

    // Height inhibitions of the resolution logic, by the own smoothed radar altitude.
    struct Case {
        float radarAlt;
        int mode, level, bits;
    };
    for (const Case& k : {Case{999, 3, 2, 1}, Case{1000, 3, 3, 1}, Case{1099, 3, 3, 1}, Case{1100, 3, 3, 5},
                          Case{3000, 2, 2, 1}}) {
        unit->own.radarAltFt = k.radarAlt;
        unit->own.verticalFps = 0;
        unit->intruder = {};
        unit->intruder.relativeAltitudeFt = 100;  // 100 ft above: descending keeps more apart
        unit->intruder.horizontalTau = 20;
        c.reset();
        const int level = unit->resolution.resolve(k.mode, 3, 2, 6000, 0, 300);
        EXPECT_EQ(level, k.level) << k.radarAlt;
        EXPECT_EQ(c.current.RA, k.bits) << k.radarAlt;
    }
}

TEST_F(TcasTest, TheGroundSelfTestSpeaksEveryAdvisoryAndInFlightItIsDropped)
{
    make();
    props()->setDoubleValue("/velocities/airspeed-kt", 0);
    props()->setDoubleValue("/position/altitude-agl-ft", 0);
    props()->setBoolValue("/instrumentation/tcas/inputs/self-test", true);
    run(30);
    EXPECT_FALSE(props()->getBoolValue("/instrumentation/tcas/inputs/self-test"));
    EXPECT_EQ(words, (std::vector<std::string>{"traffic", "traffic", "climb", "climb", "increase_climb", "climb_crossing",
                                               "climb_crossing", "descend_now", "descend_now", "increase_descent",
                                               "descend_crossing", "descend_crossing", "adjust_vertical_speed",
                                               "maintain_vertical_speed", "monitor_vertical_speed", "test_ok"}));
    words.clear();
    props()->setDoubleValue("/velocities/airspeed-kt", 120);
    props()->setBoolValue("/instrumentation/tcas/inputs/self-test", true);
    run(2);
    EXPECT_FALSE(props()->getBoolValue("/instrumentation/tcas/inputs/self-test"));
    EXPECT_TRUE(words.empty());
}

TEST_F(TcasTest, WhileTheGroundProximityComputerSpeaksTheMessageWaitsAndThenRestarts)
{
    make();
    KSPropertyNode* audioOn = props()->getNode("/instrumentation/mk-viii/outputs/discretes/audio-on", true);
    unit->own.radarAltFt = 3000;
    TCAS::AdvisoryCombiner& c = unit->advisoryGenerator;
    c.reset();
    c.add({2, 1, 0});
    c.update(3);  // "traffic, traffic"
    ASSERT_EQ(words, (std::vector<std::string>{"traffic"}));
    audioOn->setBoolValue(true);
    unit->announcer.update();
    const size_t paused = words.size();
    speak();
    EXPECT_EQ(words.size(), paused);  // no word while the computer speaks
    audioOn->setBoolValue(false);
    speak();
    // The message is said again whole, from its first word.
    ASSERT_EQ(words.size(), paused + 2);
    EXPECT_EQ(words[paused], "traffic");
    EXPECT_EQ(words[paused + 1], "traffic");
}

} // namespace
