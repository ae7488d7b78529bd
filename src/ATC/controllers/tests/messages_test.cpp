// The radio messages: their texts, station frequencies, squawks and who hears them.
#include "src/ATC/controllers/tests/atc_fixture.hpp"

#include <gtest/gtest.h>

#include <set>

using atctest::ATCTest;

TEST_F(ATCTest, MessageTextsAndStationFrequencies)
{
    writeNetwork();
    makeAirport();
    AVAIAircraft* ac = makeAircraft("PTL101");
    AVStartupController& startup = atc().startup();
    struct Case {
        int leg, step, kind;
        ATCMessageDirection direction;
        std::string text;
        int frequency;
    };
    // Legs 1 and 2 are answered by ground, and the frequency is the one at index leg plus step: 1
    // + 0 gives 12180, 1 + 1 and 2 + 0 give 12190. Leg 3 names the tower but carries no frequency,
    // and leg 5 has no station at all, so both expect 0. Kind 99 falls through to the default
    // text.
    const Case cases[] = {
        {1, 0, StartupReady, AircraftToStation, "PTL101. Ready to Start up.", 12180},
        {1, 1, StartupReady, AircraftToStation, "PTL101. Ready to Start up.", 12190},
        {1, 0, StartupStandby, StationToAircraft, "PTL101. Standby.", 12180},
        {1, 0, GroundFrequencyReadback, AircraftToStation, "EHXX Field-Ground. Switching to 121.90. PTL101.", 12180},
        {1, 0, PushbackRequest, AircraftToStation, "EHXX Field-Ground. Request Taxi clearance. PTL101.", 12180},
        {2, 0, TaxiClearance, StationToAircraft, "PTL101. Cleared to taxi. EHXX Field-Ground.", 12190},
        {2, 0, HoldShortReport, AircraftToStation, "EHXX Field-Ground. Holding short runway 09. PTL101.", 12190},
        {2, 0, TowerFrequencyOrder, StationToAircraft, "PTL101 Contact Tower at 118.10. EHXX Field-Ground.", 12190},
        {3, 0, TaxiReady, AircraftToStation, "EHXX Field-Tower. Ready to Taxi. PTL101.", 0},
        {5, 0, StartupReady, AircraftToStation, "PTL101. Ready to Start up.", 0},
        {2, 0, 99, StationToAircraft, "EHXX Field-Ground. Transmitting unknown Message.", 12190},
    };
    for (const Case& c : cases) {
        // The record is fresh for each case, while the aircraft and its plan are shared. No case
        // here is an approval, so the plan's runway stays 09 for the hold-short report.
        AVTrafficRecord rec;
        rec.setAircraft(ac);
        rec.leg = c.leg;
        rec.frequencyStep = c.step;
        heard.clear();
        startup.transmit(rec, dynamics.get(), c.kind, c.direction, true);
        ASSERT_EQ(heard.size(), 1u) << c.text;
        EXPECT_EQ(heard[0].text, c.text);
        EXPECT_EQ(heard[0].frequency, c.frequency) << c.text;
    }

    // The approval assigns the runway of the airport's choice and a squawk, and the
    // read-back repeats them.
    AVTrafficRecord rec;
    rec.setAircraft(ac);
    rec.leg = 1;
    heard.clear();
    // The order matters: the approval writes the runway into the plan and the squawk into the
    // aircraft, and the read-back only reads them from there.
    startup.transmit(rec, dynamics.get(), StartupApproval, StationToAircraft, true);
    startup.transmit(rec, dynamics.get(), StartupReadback, AircraftToStation, true);
    ASSERT_EQ(heard.size(), 2u);
    const std::string runway = ac->getFlightPlan()->getRunway();
    const std::string code = ac->getTransponderCode();
    EXPECT_FALSE(runway.empty());
    EXPECT_NE(heard[0].text.find(", fly runway heading , squawk " + code + ". For taxi clearance call 121.90. "
                                 "EHXX Field-Ground control."),
              std::string::npos)
        << heard[0].text;
    EXPECT_EQ(heard[0].text.rfind("PTL101. Start-up approved. ", 0), 0u) << heard[0].text;
    EXPECT_NE(heard[1].text.find("correct, runway " + runway + ", fly runway heading , squawk " + code),
              std::string::npos)
        << heard[1].text;

    // A schedule without a departure airport says nothing on the ground legs.
    scheduleOf(ac).from.id.clear();
    // With the id empty, transmit finds no departure airport and, as the record is on leg 1,
    // returns before the transcript is reached.
    heard.clear();
    startup.transmit(rec, dynamics.get(), StartupReady, AircraftToStation, true);
    EXPECT_TRUE(heard.empty());
}

TEST(ATCMessages, SquawksAndFrequencyTexts)
{
    EXPECT_EQ(AVATCController::makeSquawkCode("VFR"), "1200");
    std::set<std::string> seen;
    // Only the exact text VFR gives 1200; lower case counts as other rules and draws a random
    // code.
    for (const std::string rules : {"vfr", "IFR", ""})
        for (int i = 0; i < 1000; ++i) {
            const std::string code = AVATCController::makeSquawkCode(rules);
            ASSERT_EQ(code.size(), 4u);
            EXPECT_EQ(code.find_first_not_of("01234567"), std::string::npos) << code;
            EXPECT_TRUE(code != "7500" && code != "7600" && code != "7700") << code;
            seen.insert(code);
        }
    // 3000 draws from 4093 possible codes give about 2100 different ones, so 500 leaves a wide
    // margin for chance and still catches a generator that is stuck.
    EXPECT_GT(seen.size(), 500u);

    struct Case {
        int frequency;
        const char* text;
    };
    // The width of 3 in the format is only a minimum: 0.00 already has four characters, so no text
    // is padded, and 1000.00 is not cut.
    for (const Case& c : {Case{11810, "118.10"}, Case{12190, "121.90"}, Case{0, "0.00"}, Case{-12190, "-121.90"},
                          Case{100000, "1000.00"}})
        EXPECT_EQ(AVATCController::formatFrequency(c.frequency), c.text);
}

// Heard on a comm radio tuned to the station (rounded to 10 kHz), while transmissions are
// allowed; an offer goes to the ATC dialog instead.
TEST_F(ATCTest, WhoHearsAMessage)
{
    writeNetwork();
    makeAirport();
    AVAIAircraft* ac = makeAircraft("PTL101");
    AVStartupController& startup = atc().startup();
    AVTrafficRecord rec;
    rec.setAircraft(ac);
    rec.leg = 1;
    // Leg 1 plus step 1 is index 2, the ground frequency 12190 that the radio is tuned to below.
    rec.frequencyStep = 1;

    startup.transmit(rec, dynamics.get(), StartupReady, AircraftToStation, true);
    EXPECT_EQ(avGetString("/sim/messages/atc"), "") << "no radio tuned";
    // The second radio counts as much as the first. The value lies a hair under 121.90, so it
    // matches the station only if it is rounded and not cut off.
    avSetDouble("/instrumentation/comm[1]/frequencies/selected-mhz", 121.899999);
    startup.transmit(rec, dynamics.get(), StartupReady, AircraftToStation, true);
    EXPECT_EQ(avGetString("/sim/messages/atc"), "PTL101. Ready to Start up.");
    EXPECT_TRUE(heard.back().delivered);

    avSetString("/sim/messages/atc", "");
    rec.transmissionsAllowed = false;
    startup.transmit(rec, dynamics.get(), StartupReady, AircraftToStation, true);
    EXPECT_EQ(avGetString("/sim/messages/atc"), "");
    // The transcript still gets the message, marked as not delivered, since it records what is
    // sent and not what is heard.
    EXPECT_FALSE(heard.back().delivered);

    const size_t before = heard.size();
    startup.transmit(rec, dynamics.get(), StartupReady, AircraftToStation, false);
    EXPECT_EQ(heard.size(), before) << "an offer is no transmission";
    EXPECT_EQ(AVATCDialog::instance()->entries(),
              (std::vector<std::string>{"PTL101. Ready to Start up.", "Toggle ground network visibility"}));
}

TEST_F(ATCTest, DroppingDeadTrafficKeepsTheOrder)
{
    makeAirport();
    AVTrafficRecordList records(4);
    const char* names[] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
        records[size_t(i)].setAircraft(makeAircraft(names[i]));
        records[size_t(i)].aircraftId = i + 1;
    }
    records[3].aircraftId = 4;  // no aircraft at all
    // Two records are dead in different ways: this one still has its aircraft, but marked, and the
    // last has none. Both must go while 1 and 3 stay in order.
    records[1].getAircraft()->markForRemoval();
    AVATCController::dropDeadTraffic(records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].aircraftId, 1);
    EXPECT_EQ(records[1].aircraftId, 3);
}

// The debug drawing's placement: the heading turns the local x axis (south) toward east
// first, then the frame stands at the place (on the equator at 0 E: up is +X, east +Y).
TEST(ATCPlacement, HeadingActsFirstInTheLocalFrame)
{
    // The equatorial radius of the WGS 84 ellipsoid in metres: the frame's origin at 0 N, 0 E and
    // height 0 lies this far out on +X.
    const double a = 6378137.0;
    struct Case {
        double heading, slope;
        osg::Vec3d local, ecef;
    };
    const Case cases[] = {
        {0, 0, {1, 0, 0}, {a, 0, -1}},    // x points south
        {0, 0, {0, 0, 1}, {a + 1, 0, 0}}, // z up
        {90, 0, {1, 0, 0}, {a, 1, 0}},    // x turned a quarter toward east
        {0, 90, {0, 0, 1}, {a, 0, -1}},   // up tipped toward x (south)
    };
    for (const Case& c : cases) {
        // OSG multiplies points as row vectors, so the point stands left of the matrix. At this
        // place north is +Z, which is why one step south shows as -1 in z.
        const osg::Vec3d p = c.local * AVATCController::makePlacementMatrix(0, 0, 0, c.heading, c.slope);
        EXPECT_NEAR(p.x(), c.ecef.x(), 1e-6) << c.heading << " " << c.slope;
        EXPECT_NEAR(p.y(), c.ecef.y(), 1e-6) << c.heading << " " << c.slope;
        EXPECT_NEAR(p.z(), c.ecef.z(), 1e-6) << c.heading << " " << c.slope;
    }
}
