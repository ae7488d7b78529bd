// The ship as the AI manager makes and runs it: scenario keys, plan following with its
// commands, the catch-up with the time of day, and the values it publishes every frame.
//
// Reference positions from GeographicLib:
//   echo "49.0 -123.5 49.0 -123.3" | GeodSolve -i -p 9   -> 14634.354438470 m (A-B)
//   echo "49.0 -123.3 49.4 -123.3" | GeodSolve -i -p 9   -> 44485.444192484 m (B-C)
//   two hours at 12 kt with a 600 s wait at B leave 18375.798630954 m to C:
//   echo "49.4 -123.3 180 18375.798630954" | GeodSolve -p 9  -> 49.23477361132931 -123.3
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/AIModel/ships/ai_ship.hpp"
#include "src/AIModel/ships/tests/vessel_fixture.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/math/geodesy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

using avtest::LogCapture;

namespace {

struct Wpt {
    const char* name;
    double lat, lon, ktas;
    double timeSec = 0;
    const char* time = "";
};

class AIShipTest : public avtest::VesselManagerTest
{
protected:
    void writePlan(const std::string& file, const std::vector<Wpt>& wpts)
    {
        std::ofstream out((data / "AI" / "FlightPlans" / file).utf8Str());
        out << "<?xml version=\"1.0\"?>\n<PropertyList><flightplan>\n";
        for (const Wpt& w : wpts)
            out << "<wpt><name>" << w.name << "</name><lat>" << w.lat << "</lat><lon>" << w.lon << "</lon><ktas>"
                << w.ktas << "</ktas><time-sec>" << w.timeSec << "</time-sec><time>" << w.time << "</time></wpt>\n";
        out << "</flightplan></PropertyList>\n";
    }
    /// A ship made by the manager from an entry with `keys`, on a clock at `now`.
    KSSharedPtr<AVAIShip> make(const std::map<std::string, std::string>& keys, double now = 43200)
    {
        KSPropertyNode_ptr scenarioEntry = entry("ship", keys);
        // The clock must be in place before attach starts the plan: build by hand, attach.
        KSSharedPtr<AVAIShip> ship = new AVAIShip;
        ship->setClock([this] { return clock; });
        clock = now;
        ship->readFromScenario(scenarioEntry.get());
        manager->attach(ship.get());
        return ship;
    }
    double rangeNm(const AVAIShip& s, double lat, double lon)
    {
        return AVAIShip::rangeTo(s.getLatitude(), s.getLongitude(), lat, lon);
    }

    double clock = 43200;
};

} // namespace

// The factory makes ships from "type" ship; the keys' defaults; without a plan the ship
// keeps its scenario heading and speed, rudder at 0 and heading lock off.
TEST_F(AIShipTest, ScenarioShipWithoutPlanHoldsItsCourse)
{
    KSPropertyNode_ptr entry = new KSPropertyNode;
    entry->setStringValue("type", "ship");
    entry->setDoubleValue("latitude", 49.1);
    entry->setDoubleValue("longitude", -123.4);
    entry->setDoubleValue("heading", 90);
    entry->setDoubleValue("speed", 10);
    KSSharedPtr<AVAIBase> made = manager->addObject(entry.get());
    auto* ship = dynamic_cast<AVAIShip*>(made.get());
    ASSERT_NE(ship, nullptr);
    EXPECT_EQ(ship->getName(), "Titanic");
    KSPropertyNode* p = props()->getNode("/ai/models/ship[0]");
    ASSERT_EQ(ship->getProps(), p);
    EXPECT_EQ(p->getStringValue("name"), std::string("Titanic"));
    EXPECT_DOUBLE_EQ(p->getDoubleValue("controls/turn-radius-ft"), 2000);
    EXPECT_DOUBLE_EQ(p->getDoubleValue("controls/fixed-turn-radius-ft"), 500);
    EXPECT_NEAR(p->getDoubleValue("controls/constants/roll-factor"), -0.0083335, 1e-12);
    EXPECT_FALSE(ship->getHeadingLock());
    EXPECT_EQ(ship->getRudder(), 0);

    for (int i = 0; i < 600; ++i)
        manager->update(0.1);
    EXPECT_DOUBLE_EQ(ship->getHeading(), 90);
    EXPECT_DOUBLE_EQ(p->getDoubleValue("velocities/speed-kts"), 10);
    EXPECT_NEAR(ship->getLatitude(), 49.1, 1e-9);
    // 60 s at 10 kt: 1011.6 ft east.
    const double ft = (ship->getLongitude() + 123.4) * ship->getFtPerDegLon();
    EXPECT_NEAR(ft, 1011.6, 2);
}

// [A, B, WAIT 60, C, END]: the ship sails to B, stops within 1.25 turn radii of it for 60 s of
// run time, sails on toward C at B's speed and is removed near C; its subtree reads valid
// false after the next update.
TEST_F(AIShipTest, WaitAtAWaypointThenSailOnAndEnd)
{
    writePlan("wait.xml", {{"A", 49.0, -123.5, 10}, {"B", 49.0, -123.45, 6}, {"WAIT", 0, 0, 0, 60},
                           {"C", 49.03, -123.45, 6}, {"END", 0, 0, 0}});
    auto ship = make({{"flightplan", "wait.xml"}});
    ASSERT_TRUE(ship->isStarted());
    EXPECT_NEAR(ship->getLatitude(), 49.0, 1e-9);
    EXPECT_NEAR(ship->getLongitude(), -123.5, 1e-9);
    EXPECT_DOUBLE_EQ(ship->getSpeed(), 10);
    EXPECT_NEAR(ship->getHeading(), 90, 0.1);

    const double dt = 0.25;
    double t = 0, stoppedAt = -1, sailedAt = -1, removedAt = -1;
    KSPropertyNode* p = ship->getProps();
    for (; t < 4000 && removedAt < 0; t += dt) {
        manager->update(dt);
        if (stoppedAt < 0 && ship->isWaiting()) {
            stoppedAt = t;
            EXPECT_EQ(ship->getSpeed(), 0) << "stops at once";
            EXPECT_LT(rangeNm(*ship, 49.0, -123.45), 1.25 * 2250 / 6076.1155 + 0.01);
        }
        if (stoppedAt >= 0 && sailedAt < 0 && !ship->isWaiting()) {
            sailedAt = t;
            EXPECT_DOUBLE_EQ(ship->getTargetSpeed(), 6) << "B's speed";
            EXPECT_EQ(ship->currentWaypoint()->getName(), "C");
            EXPECT_EQ(ship->previousWaypoint()->getName(), "B");
        }
        if (ship->isMarkedForRemoval())
            removedAt = t;
    }
    ASSERT_GE(stoppedAt, 0);
    ASSERT_GE(sailedAt, 0);
    EXPECT_NEAR(sailedAt - stoppedAt, 60, 0.5);
    ASSERT_GE(removedAt, 0);
    EXPECT_LT(rangeNm(*ship, 49.03, -123.45), 1.25 * 2810 / 6076.1155 + 0.01);
    manager->update(dt);
    EXPECT_FALSE(p->getBoolValue("valid"));
    EXPECT_EQ(manager->getNumAiObjects(), 0);
}

// A start time in the past puts the ship where sailing the legs and the waits since then
// takes it; with repeat a start later than now is a start of the day before; a start ahead
// without repeat leaves the ship at its scenario position, not following.
TEST_F(AIShipTest, StartTimeCatchesUpWithTheClock)
{
    writePlan("catch.xml", {{"A", 49.0, -123.5, 12}, {"B", 49.0, -123.3, 12}, {"WAIT", 0, 0, 0, 600},
                            {"C", 49.4, -123.3, 12}, {"D", 49.4, -123.0, 12}, {"END", 0, 0, 0}});
    struct Case {
        const char* time;
        double now;
        bool repeat;
        bool started, waiting;
        double lat, lon, waitCount;
    } cases[] = {
        {"10:00:00", 12 * 3600, false, true, false, 49.23477361132931, -123.3, 0},
        {"23:00:00", 1 * 3600, true, true, false, 49.23477361132931, -123.3, 0},
        // 2700 s: 2370.58 s to B, then 329.42 s of the wait gone.
        {"11:15:00", 12 * 3600, false, true, true, 49.0, -123.3, 2700 - 14634.354438470 / 1852 * 300},
        {"13:00:00", 12 * 3600, false, false, false, 48.0, -124.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        auto ship = make({{"flightplan", "catch.xml"}, {"time", c.time}, {"repeat", c.repeat ? "1" : "0"},
                          {"latitude", "48"}, {"longitude", "-124"}},
                         c.now);
        EXPECT_EQ(ship->isStarted(), c.started);
        EXPECT_EQ(ship->isWaiting(), c.waiting);
        // 1 m of latitude is 9e-6 degrees.
        EXPECT_NEAR(ship->getLatitude(), c.lat, 9e-6);
        EXPECT_NEAR(ship->getLongitude(), c.lon, 1.4e-5);
        EXPECT_NEAR(ship->getWaitCount(), c.waitCount, 1e-6);
        if (c.started && !c.waiting) {
            EXPECT_DOUBLE_EQ(ship->getSpeed(), 12);
        }
        ship->markForRemoval();
        manager->update(0);
    }
}

// A leg that starts at speed 0 ends the catch-up at its first waypoint rather than never;
// a WAITUNTIL whose time has passed is logged as done and the ship sails on.
TEST_F(AIShipTest, ZeroSpeedLegAndPassedWaitUntil)
{
    writePlan("still.xml", {{"A", 49.0, -123.5, 0}, {"B", 49.0, -123.45, 5}, {"END", 0, 0, 0}});
    auto still = make({{"flightplan", "still.xml"}, {"time", "06:00:00"}});
    EXPECT_TRUE(still->isStarted());
    EXPECT_NEAR(still->getLongitude(), -123.5, 1e-9);
    EXPECT_EQ(still->getSpeed(), 0);

    writePlan("until.xml", {{"A", 49.0, -123.5, 10}, {"B", 49.0, -123.45, 8}, {"WAITUNTIL", 0, 0, 0, 0, "06:00:00"},
                            {"C", 49.03, -123.45, 8}, {"END", 0, 0, 0}});
    auto ship = make({{"flightplan", "until.xml"}});
    LogCapture log(KS_INFO);
    for (int i = 0; i < 4000 && ship->currentWaypoint()->getName() != "C"; ++i)
        manager->update(0.25);
    EXPECT_EQ(ship->currentWaypoint()->getName(), "C");
    EXPECT_FALSE(ship->isWaiting());
    EXPECT_TRUE(LogCapture::contains(log.take(), "wait until done"));
}

// The user-relative values follow a ship on a straight leg every frame, though its rudder
// does not move.
TEST_F(AIShipTest, RadarValuesEveryFrame)
{
    props()->setDoubleValue("/position/latitude-deg", 49.0);
    props()->setDoubleValue("/position/longitude-deg", -123.6);
    props()->setDoubleValue("/instrumentation/radar/range", 100);
    auto ship = make({{"latitude", "49.0"}, {"longitude", "-123.5"}, {"heading", "90"}, {"speed", "20"}});
    manager->update(0.5);
    const double first = ship->getProps()->getDoubleValue("radar/range-nm");
    EXPECT_NEAR(first, AVAIShip::rangeTo(49.0, -123.6, 49.0, -123.5), 0.05);
    for (int i = 0; i < 120; ++i)
        manager->update(0.5);
    EXPECT_EQ(ship->getRudder(), 0);
    // A minute at 20 kt: a third of a mile further off.
    EXPECT_NEAR(ship->getProps()->getDoubleValue("radar/range-nm") - first, 20.0 / 60, 0.01);
}
