// The ATC manager puts the user's aircraft (the AI manager's user aircraft) under the start
// airport's controllers, follows the controller it is under, toggles the ground network's
// drawing on the user's request and takes over a destination entered later.

#include "src/ATC/controllers/tests/atc_fixture.hpp"

#include "src/AIModel/manager/ai_manager.hpp"

#include <gtest/gtest.h>

namespace {

using namespace atctest;

/// A controller that records what the manager asks of it.
class Recorder : public AVATCController
{
public:
    std::vector<bool> renders;
    int updates = 0, informed = 0;
    void announcePosition(int, AVAIFlightPlan*, int, double, double, double, double, double, double, int,
                          AVAIAircraft*) override
    {
    }
    void signoff(int) override {}
    void updateAircraftInformation(int, double, double, double, double, double, double) override { ++informed; }
    AVATCInstruction getInstruction(int) override { return {}; }
    bool hasInstruction(int) override { return false; }
    void render(bool visible) override { renders.push_back(visible); }
    std::string getName() const override { return "recorder"; }
    void update(double) override { ++updates; }
};

// Builds the surroundings of one manager: an airport with a ground network, an AI manager that
// holds the user's aircraft, and presets for a parked start. The tests then either call postinit
// and reposition to place the user through the presets, or put it under a recorder with
// underController and call update.
class Manager : public ATCTest
{
protected:
    void SetUp() override
    {
        ATCTest::SetUp();
        // The radii tell size from type: the widest stand, 40, is cargo, so the best gate is G30
        // with 30. Frequencies are in hundredths of a MHz. Arcs run both ways, so each stand can
        // be left and reached through node 10.
        writeFile("EHXX", "groundnet", R"(<groundnet>
  <frequencies><GROUND>12170</GROUND><GROUND>12190</GROUND><TOWER>11870</TOWER></frequencies>
  <parkingList>
    <Parking index="1" type="gate" name="G10" lat="N52 18.000" lon="E004 45.000" radius="10"/>
    <Parking index="2" type="gate" name="G30" lat="N52 18.050" lon="E004 45.000" radius="30"/>
    <Parking index="3" type="cargo" name="C40" lat="N52 18.100" lon="E004 45.000" radius="40"/>
  </parkingList>
  <TaxiNodes>
    <node index="10" lat="N52 17.900" lon="E004 45.000"/>
    <node index="11" lat="N52 17.900" lon="E004 45.100"/>
  </TaxiNodes>
  <TaxiWaySegments>
    <arc begin="1" end="10"/><arc begin="10" end="1"/><arc begin="2" end="10"/><arc begin="10" end="2"/>
    <arc begin="3" end="10"/><arc begin="10" end="3"/><arc begin="10" end="11"/><arc begin="11" end="10"/>
  </TaxiWaySegments>
</groundnet>)");
        makeAirport();
        ai = new AVAIManager;
        // isUserAircraft asks the globals' subsystem manager for the AI manager, so it has to be
        // registered there and not just created.
        globals->addSubsystem("ai-model", ai.get(), KSSubsystemMgr::POST_FDM);
        ai->bind();
        ai->init();
        avSetString("/sim/presets/airport-id", "EHXX");
        avSetBool("/sim/presets/onground", true);
        avSetString("/sim/presets/parkpos", "AVAILABLE");
        // This is the place of G10, since 18.000 minutes make 0.3 and 45.000 minutes 0.75 degrees.
        // The user thus starts on the smallest gate, and being given G30 cannot come from
        // nearness.
        avSetDouble("/position/latitude-deg", 52.3);
        avSetDouble("/position/longitude-deg", 4.75);
        manager = new AVATCManager;
    }
    void TearDown() override
    {
        // The manager goes first, because its shutdown takes the schedule off the user's aircraft,
        // which the AI manager must still hold at that point.
        manager->shutdown();
        manager.reset();
        ai->shutdown();
        globals->getSubsystemMgr()->remove("ai-model");
        ai.reset();
        ATCTest::TearDown();
    }
    AVAIAircraft* user() const { return ai->getUserAircraft(); }
    /// Puts the user under `controller` on a plan of `waypoints` waypoints.
    void underController(AVAIController* controller, int waypoints = 3)
    {
        userSchedule.from.id = "EHXX";
        // Leg 1 belongs to recorder a and any other leg to b, so a test hands the user over by
        // changing the plan's leg and reporting again.
        userSchedule.from.controllerForLeg = [this](int leg) -> AVAIController* { return leg == 1 ? &a : &b; };
        user()->setSchedule(&userSchedule);
        auto plan = std::make_unique<AVAIFlightPlan>();
        for (int i = 0; i < waypoints; ++i)
            plan->appendWaypoint(avai_legs::makeGroundWaypoint(std::to_string(i), KSGeod::fromDeg(4.75, 52.3), 0, 10));
        // The leg must be set before reportToController, as it picks the controller that the
        // schedule answers with.
        plan->setLeg(controller == &a ? 1 : 2);
        user()->setFlightPlan(std::move(plan));
        user()->reportToController();
    }

    KSSharedPtr<AVAIManager> ai;
    KSSharedPtr<AVATCManager> manager;
    Schedule userSchedule;
    Recorder a, b;
};

TEST_F(Manager, TheUserGetsTheLargestFreeGateAndTheFirstGroundFrequency)
{
    manager->postinit();
    EXPECT_EQ(avGetString("/sim/presets/parkpos"), "G30") << "the largest gate, not the larger cargo stand";
    // The first GROUND entry is 12170, which is 121.70 MHz; the second, 12190, would read 121.9.
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/comm[0]/frequencies/selected-mhz"), 121.7);
    EXPECT_EQ(manager->currentController(), static_cast<AVATCController*>(&atc().startup()));
    EXPECT_FALSE(dynamics->isParkingFree(airport->groundNetwork()->findParkingByName("G30").get()));
    ASSERT_NE(user()->getFlightPlan(), nullptr);
    EXPECT_EQ(user()->getFlightPlan()->getLeg(), 1);
    EXPECT_EQ(user()->getFlightPlan()->getParking()->name, "G30");
    EXPECT_EQ(user()->getSchedule(), manager->userSchedule());
    EXPECT_EQ(avFindRecord(atc().startup().getRecords(), user()->getID())->getAircraft(), user());
    EXPECT_EQ(avGetString("/sim/atc/freq-airport"), "EHXX");

    // After a reposition the gate is given up and taken again.
    manager->reposition();
    EXPECT_EQ(avGetString("/sim/presets/parkpos"), "G30");

    // The forgotten schedule is not left with the aircraft.
    manager->shutdown();
    EXPECT_EQ(user()->getSchedule(), nullptr);
}

TEST_F(Manager, OtherStarts)
{
    // A named stand.
    avSetString("/sim/presets/parkpos", "G10");
    manager->postinit();
    EXPECT_EQ(user()->getFlightPlan()->getParking()->name, "G10");
    manager->reposition();

    // On the runway: the tower and its first frequency.
    avSetString("/sim/presets/parkpos", "");
    avSetString("/sim/atc/runway", "09");
    manager->reposition();
    EXPECT_EQ(manager->currentController(), static_cast<AVATCController*>(&atc().tower()));
    EXPECT_DOUBLE_EQ(avGetDouble("/instrumentation/comm[0]/frequencies/selected-mhz"), 118.7);
    EXPECT_EQ(user()->getTakeOffStatus(), 2);
    EXPECT_EQ(user()->getFlightPlan()->getLeg(), 3);

    // Neither stand nor runway: an invalid plan and no controller.
    avSetString("/sim/atc/runway", "");
    manager->reposition();
    EXPECT_EQ(manager->currentController(), nullptr);
    EXPECT_FALSE(user()->getFlightPlan()->isValidPlan());

    // In the air, or at an unknown airport: no controller, the schedule kept.
    for (auto [airportId, onGround] : {std::pair{"EHXX", false}, std::pair{"ZZZZ", true}}) {
        // Each pair breaks one condition: EHXX is known but the user is in the air, ZZZZ is on the
        // ground but unknown. The stand is asked for again because the start before left the
        // preset empty.
        avSetString("/sim/presets/parkpos", "AVAILABLE");
        avSetString("/sim/presets/airport-id", airportId);
        avSetBool("/sim/presets/onground", onGround);
        manager->reposition();
        EXPECT_EQ(manager->currentController(), nullptr) << airportId;
        EXPECT_EQ(user()->getSchedule(), manager->userSchedule());
    }
}

TEST_F(Manager, ALaterDestinationBecomesTheUsersArrival)
{
    manager->postinit();
    EXPECT_EQ(manager->userSchedule()->arrivalId, "EHXX");
    // The rounds build on each other: the empty entry keeps the EHYY of the round before, while
    // ZZZZ replaces it as typed.
    for (auto [entered, arrival] : {std::pair{"EHYY", "EHYY"}, std::pair{"", "EHYY"}, std::pair{"ZZZZ", "ZZZZ"}}) {
        avSetString("/autopilot/route-manager/destination/airport", entered);
        manager->update(0.1);
        EXPECT_EQ(manager->userSchedule()->arrivalId, arrival) << entered;
    }
    EXPECT_EQ(manager->userSchedule()->getArrivalAirport(), nullptr) << "ZZZZ names no airport";
    avSetString("/autopilot/route-manager/destination/airport", "EHYY");
    manager->update(0.1);
    ASSERT_NE(manager->userSchedule()->getArrivalAirport(), nullptr);
    EXPECT_EQ(manager->userSchedule()->getArrivalAirport()->id, "EHYY");
}

TEST_F(Manager, FollowsTheUsersControllerAndTogglesItsDrawing)
{
    // Only a is put on the controller list in this test. Recorder b stays off it and is still told
    // to draw after the hand-over.
    a.registerWithManager();
    underController(&a);
    avSetInt("/sim/atc/transmission-num", 1);
    manager->update(0.1);
    EXPECT_EQ(manager->currentController(), &a);
    EXPECT_EQ(a.informed, 1);
    EXPECT_EQ(a.updates, 1);
    EXPECT_EQ(a.renders, std::vector<bool>{true});
    // The request is used up: the property goes back to -1, the value that runTransmissionStep
    // also leaves there. A 0 would mean a picked reply.
    EXPECT_EQ(avGetInt("/sim/atc/transmission-num"), -1);

    // Handed over: the first stops drawing, the second draws as the user asked.
    user()->getFlightPlan()->setLeg(2);
    user()->reportToController();
    manager->update(0.1);
    EXPECT_EQ(a.renders, (std::vector<bool>{true, false}));
    // b is told to draw without a new request, so the on or off state is kept by the manager and
    // outlives a change of controller.
    EXPECT_EQ(b.renders, std::vector<bool>{true});

    // Without a controller the request waits.
    user()->clearATCController();
    avSetInt("/sim/atc/transmission-num", 1);
    manager->update(0.1);
    EXPECT_EQ(avGetInt("/sim/atc/transmission-num"), 1);
    EXPECT_EQ(b.renders.size(), 1u);
}

// Two waypoints are too few: update leaves before it informs, updates or draws anything. The three
// that underController gives by default are enough, as the test above shows.
TEST_F(Manager, APlanOfTwoWaypointsStopsTheUpdate)
{
    a.registerWithManager();
    underController(&a, 2);
    manager->update(0.1);
    EXPECT_EQ(a.updates, 0);
    EXPECT_EQ(a.informed, 0);
    EXPECT_TRUE(a.renders.empty());
}

} // namespace
