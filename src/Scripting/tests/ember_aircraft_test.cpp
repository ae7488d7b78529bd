// aircraft.history(): the track the flight history recorded, as scripts read it, equals
// the recorder's own thinned track position for position; the thinning follows the given
// edge length; a missing subsystem, a missing or bad length and a wrong "me" raise their
// errors.

#include "ember_test_support.hpp"

#include "src/Aircraft/history/flight_history.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Flies a made-up track and checks that scripts see the same history as C++ callers. at() writes a
// position into the property tree and step() advances the simulation clock and updates the
// recorder, so a pair of these calls offers one sample. The thinned path is then fetched natively
// and through aircraft.history() with the same edge length and compared point by point.
// withHistory() is separate from SetUp() so that a test can first run without the subsystem.
class EmberAircraft : public avtest::EmberTest
{
protected:
    void SetUp() override
    {
        EmberTest::SetUp();
        // These properties are set before withHistory() calls init(), so the recorder finds them
        // in place from the start.
        globals->getPropRoot()->setBoolValue("/sim/history/enabled", true);
        globals->getPropRoot()->setBoolValue("/sim/history/clear-on-takeoff", false);
        at(0.0, 0.0);
    }
    void withHistory()
    {
        history = new AVFlightHistory;
        globals->addSubsystem("history", history.get(), KSSubsystemMgr::GENERAL);
        history->init();
    }
    void at(double lonDeg, double latDeg)
    {
        globals->getPropRoot()->setDoubleValue("/position/longitude-deg", lonDeg);
        globals->getPropRoot()->setDoubleValue("/position/latitude-deg", latDeg);
        globals->getPropRoot()->setDoubleValue("/position/altitude-ft", 1000.0);
    }
    void step(double dt)
    {
        // The clock moves before the update, so the recorder sees the new time together with the
        // new position.
        globals->addElapsedSimSeconds(dt);
        history->update(dt);
    }
    double number(const std::string& source) { return std::strtod(eval(source).c_str(), nullptr); }

    KSSharedPtr<AVFlightHistory> history;
};

TEST_F(EmberAircraft, PathEqualsTheRecordersThinnedTrack)
{
    withHistory();
    start();
    // With nothing recorded yet, the path is an empty vector and not an error.
    EXPECT_EQ(eval("size(aircraft.history().pathForHistory(0))"), "0");
    // A parked sample, one 1e-5 degrees (1.1058 m at 1000 ft) north, then a flight east.
    step(2.0);
    at(0.0, 1e-5);
    step(6.0);
    double lon = 0.0;
    for (int i = 0; i < 200; ++i) {
        // One degree of longitude at the equator is about 111319.49 m, so each second adds 50 m
        // and the 200 steps cover about 10 km.
        lon += 50.0 / 111319.49;  // 50 m/s in steps of 1 s
        at(lon, 1e-5);
        step(1.0);
    }
    ASSERT_GE(history->sampleCount(), 5u);

    // The script text and the number must describe the same length. The quoted 200 checks that a
    // numeric text is accepted as well.
    const struct {
        const char* edge;
        double metres;
    } edges[] = {{"0", 0.0}, {"1.105", 1.105}, {"1.106", 1.106}, {"\"200\"", 200.0}, {"1e9", 1e9}};
    for (const auto& e : edges) {
        // The native track is the reference. The sizes are asserted first, because the loop
        // indexes the script's vector by the native count.
        const std::vector<KSGeod> native = history->pathForHistory(e.metres);
        const std::string path = std::string("var p = aircraft.history().pathForHistory(") + e.edge + ");";
        ASSERT_EQ(eval(path + "size(p)"), std::to_string(native.size())) << e.edge;
        for (size_t i = 0; i < native.size(); ++i) {
            char at[64];
            std::snprintf(at, sizeof at, "p[%zu]", i);
            EXPECT_NEAR(number(path + at + ".lat"), native[i].getLatitudeDeg(), 1e-9) << e.edge << " " << i;
            EXPECT_NEAR(number(path + at + ".lon"), native[i].getLongitudeDeg(), 1e-9) << e.edge << " " << i;
            EXPECT_NEAR(number(path + at + ".elevation"), native[i].getElevationM(), 1e-6) << e.edge << " " << i;
        }
    }
    // The northward step of 1.1058 m is kept above 1.105 m, dropped at 1.106 m.
    EXPECT_EQ(number("aircraft.history().pathForHistory(1.105)[1].lon"), 0.0);
    // Index 1 is the first point kept after the start. At 1.105 m it is the northward sample,
    // still at longitude 0; at 1.106 m that sample is dropped and a point of the eastward flight
    // takes its place.
    EXPECT_NE(number("aircraft.history().pathForHistory(1.106)[1].lon"), 0.0);
    // This edge is far longer than the whole 10 km flight, so a single point remains.
    EXPECT_EQ(eval("size(aircraft.history().pathForHistory(1e9))"), "1");
    // The altitude is set in feet and read in metres: 1000 * 0.3048 = 304.8.
    EXPECT_NEAR(number("aircraft.history().pathForHistory(0)[0].elevation"), 304.8, 1e-6);
}

TEST_F(EmberAircraft, TwoCallsWrapTheSameSubsystem)
{
    withHistory();
    start();
    // Taken after start(), so references from the start-up do not count. Both ghosts stay in the
    // script's globals, and the rise by exactly 2 shows that each holds one reference to the
    // subsystem.
    const uint32_t before = KSReferenced::ksRefCount(history.get());
    EXPECT_EQ(eval("globals.h1 = aircraft.history(); globals.h2 = aircraft.history(); ghosttype(h1) ~ \" \" ~ ghosttype(h2)"),
              "AVFlightHistory AVFlightHistory");
    EXPECT_EQ(KSReferenced::ksRefCount(history.get()), before + 2);
}

TEST_F(EmberAircraft, ErrorsNameTheFault)
{
    start();
    EXPECT_EQ(errorOf("aircraft.history()"), "Failed to get 'history' subsystem");
    // The subsystem is added while the script system is already running, so the calls below
    // succeed only because aircraft.history() looks it up when called.
    withHistory();
    EXPECT_EQ(errorOf("aircraft.history().pathForHistory()"), "Missing required arg #0");
    EXPECT_NE(errorOf("aircraft.history().pathForHistory(\"far\")").find("Not a number"), std::string::npos);
    // The empty hash is passed as the object of the method, so the call has to be refused for its
    // type although its length argument is valid.
    EXPECT_NE(errorOf("var f = aircraft.history().pathForHistory; call(f, [1], {})").find("wrong type"), std::string::npos);
}

} // namespace
