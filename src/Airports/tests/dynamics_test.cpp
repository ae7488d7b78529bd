/*
 * Drives the choice of active runways, the radio frequencies and the ATIS letter of one airport's
 * dynamics. Three clocks are involved: the wind's choice ages by the real time source, the
 * runway-use file goes by the seconds of the day, and the ATIS letter moves with elapsed
 * simulation time. Each test moves only the clock it needs. Files for an airport are written
 * before make() builds it, because make() loads the runway preferences.
 */
#include "src/Airports/dynamics.hpp"
#include "src/Airports/runwayprefloader.hpp"
#include "src/Airports/tests/airport_fixture.hpp"

#include "keelson/debug/exception.hpp"

#include <gtest/gtest.h>

namespace {

using airporttest::AirportTest;
using airporttest::End;
using navtest::LogCapture;

class Dynamics : public AirportTest
{
protected:
    // Dynamics of an airport of these ends, without a runway-use file, on a driven clock.
    AVAirportDynamicsRef make(const std::vector<End>& ends, const std::string& ident = "EHXX")
    {
        // The dynamics and the preferences are given a raw pointer, so the member holds a
        // reference to the airport while they are in use.
        apt = airport(addAirport(ident, ends));
        AVAirportDynamicsRef d(new AVAirportDynamics(apt.get()));
        d->init();
        AVRunwayPreference prefs(apt.get());
        loadRunwayPreferences(prefs);
        d->setRunwayPreferences(prefs);
        // The lambda reads the field at each call, so raising realSeconds moves the time of
        // dynamics already built.
        d->setRealTimeSource([this] { return KSTimeStamp::fromSec(realSeconds); });
        return d;
    }
    // Action 1 asks for a departure runway, 2 for an arrival runway. The ident starts empty, so
    // what comes back was filled in by the call.
    std::string runway(AVAirportDynamics& d, int action, const std::string& type = "com", double heading = 0)
    {
        std::string ident;
        d.getActiveRunway(type, action, ident, heading);
        return ident;
    }

    KSSharedPtr<AVAirport> apt;
    double realSeconds = 1000.0;
};

TEST_F(Dynamics, WithoutARunwayUseFileTheWindChoosesAGroupOfParallelEnds)
{
    const std::vector<End> equal = {{"09", 90, 3000}, {"27", 270, 3000}};
    const std::vector<End> parallels = {{"27L", 270, 3000}, {"27R", 270, 2000}, {"27C", 271, 1200}};
    const struct {
        std::vector<End> ends;
        int fromDeg, speedKt;
        const char* departure;
        const char* arrival;
    } cases[] = {
        {equal, 0, 0, "09", "09"},     // calm: the end listed first
        {equal, 270, 10, "27", "27"},  // into the wind
        {equal, 270, 35, "27", "27"},  // 35 kt from behind the 09 end: left out
        {equal, 90, 35, "09", "09"},
        {parallels, 0, 0, "27R", "27L"},  // 27C is less than half of 27L: never used
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n);
        setWind(c.fromDeg, c.speedKt);
        // Each case gets an airport of its own, EHXA to EHXE, so no choice carries over from the
        // case before.
        AVAirportDynamicsRef d = make(c.ends, "EHX" + std::string(1, char('A' + n++)));
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(runway(*d, 1), c.departure);
            EXPECT_EQ(runway(*d, 2), c.arrival);
        }
    }
}

TEST_F(Dynamics, TheEndsOfAGroupTakeTurnsAndTheChoiceLastsFifteenMinutes)
{
    setWind(270, 10);
    AVAirportDynamicsRef d = make({{"27A", 270, 3000}, {"27B", 271, 2900}, {"27C", 269, 2800}, {"09", 90, 3000}});
    std::string arrivals;
    for (int i = 0; i < 3; ++i)
        arrivals += runway(*d, 2) + " ";
    // Of the three ends in the group, 27A and 27C share the arrivals in turn and 27B is left for
    // departures, which is why the departures below repeat.
    EXPECT_EQ(arrivals, "27C 27A 27C ");
    EXPECT_EQ(runway(*d, 1), "27B");
    EXPECT_EQ(runway(*d, 1), "27B");

    setWind(90, 35);  // too much tail wind for the 27 ends
    // The choice was made at 1000 s. At 1899 s it is 899 s old and still holds; at 1901 s it has
    // passed 900 s and the new wind counts.
    realSeconds += 899;
    EXPECT_EQ(runway(*d, 1), "27B") << "still the choice of the last quarter hour";
    realSeconds += 2;
    EXPECT_EQ(runway(*d, 1), "09");
}

// The takeoff and landing lists are read by position: 27L goes with 27R, 09R with 09L. The
// "departures" schedule has no landing list, and "nowhere" is defined by no schedule.
constexpr const char* kRunwayUse = R"(<rwyuse>
  <schedules>
    <com><wind tail="5" cross="20"/><time start="0:00" end="23:59" schedule="day"/></com>
    <gen><wind tail="5" cross="20"/><time start="0:00" end="23:59" schedule="departures"/></gen>
    <mil><time start="0:00" end="23:59" schedule="nowhere"/></mil>
  </schedules>
  <schedule name="day"><takeoff>27L,09R</takeoff><landing>27R,09L</landing></schedule>
  <schedule name="departures"><takeoff>09L</takeoff></schedule>
</rwyuse>
)";

TEST_F(Dynamics, TheRunwayUseFileDecidesAndItsChoiceIsKeptPerTrafficType)
{
    writeFile("EHXX", "rwyuse", kRunwayUse);
    setWind(0, 0);
    // 43200 s is 12:00, inside the 0:00 to 23:59 span of the schedules.
    avSetLong("/sim/time/utc/day-seconds", 43200);
    AVAirportDynamicsRef d =
        make({{"09L", 90, 3000}, {"27R", 270, 3000}, {"09R", 90, 3000}, {"27L", 270, 3000}, {"18", 180, 800}});
    ASSERT_TRUE(d->runwayPreferences().isLoaded());
    EXPECT_EQ(runway(*d, 1, "com", 270), "27L");
    EXPECT_EQ(runway(*d, 2, "com", 270), "27R");

    // A tail wind on 27 past the limit: the next evaluation (another type, then com) turns.
    setWind(90, 10);
    EXPECT_EQ(runway(*d, 1, "com", 270), "27L") << "kept for 600 s of the day";
    EXPECT_EQ(runway(*d, 1, "gen", 90), "09L");
    // The request for gen displaced the kept com choice, so the wind is weighed again: 10 kt from
    // behind on 27 exceeds the tail limit of 5, and the second position of both lists comes into
    // force.
    EXPECT_EQ(runway(*d, 1, "com", 90), "09R");
    EXPECT_EQ(runway(*d, 2, "com", 90), "09L");

    // No landing runway in force for gen: no answer from the file; the airport's best runway
    // for the wind instead (270 without a weather subsystem), not what the caller passed in.
    std::string ident = "36";
    EXPECT_FALSE(d->activeRunwayFromPreferences("gen", 2, ident, 90));
    d->getActiveRunway("gen", 2, ident, 90);
    // Both 27 ends have the same heading and length, so either is a valid answer; "36" would mean
    // the ident was left untouched.
    EXPECT_TRUE(ident == "27L" || ident == "27R") << ident;

    // A schedule naming no group, or a type without a schedule: the file has no answer.
    ident.clear();
    EXPECT_FALSE(d->activeRunwayFromPreferences("mil", 1, ident, 90));
    EXPECT_FALSE(d->activeRunwayFromPreferences("glider", 1, ident, 90));
}

TEST_F(Dynamics, AnAirportWithoutRunwaysHasNoActiveRunway)
{
    AVAirportDynamicsRef d = make({});
    LogCapture log;
    std::string ident;
    // Caught by hand rather than with EXPECT_THROW because the message is compared too.
    try {
        d->getActiveRunway("com", 1, ident, 0);
        ADD_FAILURE() << "no exception";
    } catch (const ks_exception& e) {
        EXPECT_STREQ(e.getMessage(), "No runways available at airport");
    }
    EXPECT_TRUE(log.saw("fallbackGetActiveRunway: airport EHXX has no runways"));
    EXPECT_TRUE(log.saw("asked for runway at probable heliport"));
}

TEST_F(Dynamics, FrequenciesComeFromTheGroundNetwork)
{
    writeFile("EHXX", "groundnet",
              "<groundnet><GROUND>12190</GROUND><GROUND>12170</GROUND><TOWER>11810</TOWER></groundnet>");
    AVAirportDynamicsRef d = make({{"09", 90, 3000}});
    LogCapture log;
    EXPECT_EQ(d->groundFrequency(0), 0);
    EXPECT_TRUE(log.saw("Leg value is smaller than one at "));
    // Ground legs count from one and stop at the last entry: leg 3 of two gives the second, 12170,
    // where wrapping round would give 12190. Tower legs count from two.
    EXPECT_EQ(d->groundFrequency(1), 12190);
    EXPECT_EQ(d->groundFrequency(3), 12170);
    LogCapture towerLog;
    EXPECT_EQ(d->towerFrequency(1), 0);
    EXPECT_TRUE(towerLog.saw("Leg value is smaller than two at "));
    EXPECT_EQ(d->towerFrequency(2), 11810);
    EXPECT_EQ(d->towerFrequency(5), 11810);
    // Without a ground network file the frequency is 0 and there is no parking, but nothing is
    // thrown.
    AVAirportDynamicsRef none = make({{"09", 90, 3000}}, "EHYY");
    EXPECT_EQ(none->groundFrequency(1), 0);
    EXPECT_FALSE(none->hasParkingPositions());
}

TEST_F(Dynamics, TheAtisLetterMovesWithItsIntervalAndStaysInTheAlphabet)
{
    // The "atc" translations name the letters.
    const char* words[] = {"Alfa",  "Bravo",   "Charlie", "Delta",  "Echo",   "Foxtrot", "Golf",
                           "Hotel", "India",   "Juliett", "Kilo",   "Lima",   "Mike",    "November",
                           "Oscar", "Papa",    "Quebec",  "Romeo",  "Sierra", "Tango",   "Uniform",
                           "Victor", "Whiskey", "X-ray",  "Yankee", "Zulu"};
    for (int i = 0; i < 26; ++i)
        avSetString(std::string("/sim/intl/locale/strings/atc/") + char('a' + i), words[i]);
    AVAirportDynamicsRef d = make({{"09", 90, 3000}});
    // The starting letter is not fixed, so its index is found by its word and later letters are
    // checked relative to it.
    const std::string first = d->atisSequenceLetter();
    int index = -1;
    for (int i = 0; i < 26; ++i)
        if (first == words[i])
            index = i;
    ASSERT_GE(index, 0) << first;

    globals->addElapsedSimSeconds(100);
    // Only 100 of 1800 s have passed, so the letter stays. An unchanged letter is reported with
    // 26000 added: index 3 comes back as 26003.
    EXPECT_EQ(d->advanceAtisSequence(1800, false), index + 26000);
    globals->addElapsedSimSeconds(3500);  // 3600 s after the letter was picked
    // 3600 s make two steps of 1800 s, wrapping past Zulu: from index 25 to 27 % 26 = 1. The
    // forced call that follows adds one step with no time passed.
    EXPECT_EQ(d->advanceAtisSequence(1800, false), (index + 2) % 26);
    EXPECT_EQ(d->advanceAtisSequence(1800, true), (index + 3) % 26);
    EXPECT_EQ(d->atisSequenceLetter(), words[(index + 3) % 26]);

    // Time that runs backwards (a reset), a huge gap or no interval keep the letter a letter.
    for (double step : {-100000.0, 1e12, 5.0}) {
        globals->addElapsedSimSeconds(step);
        for (int interval : {1800, 1, 0}) {
            // The remainder removes the 26000 of an unchanged letter. It keeps the sign in C++, so
            // a negative index would still fail the check below.
            const int result = d->advanceAtisSequence(interval, interval == 0) % 26000;
            EXPECT_GE(result, 0);
            EXPECT_LT(result, 26);
        }
        bool known = false;
        for (const char* w : words)
            known = known || d->atisSequenceLetter() == w;
        EXPECT_TRUE(known);
    }
}

} // namespace
