/*
 * Checks how an airport's parkings are chosen, held and released, against one small airport set up
 * anew for each test. SetUp writes the ground network, creates the dynamics and registers the AI
 * manager, whose aircraft can block a gate by standing on it. The selection checks go through
 * gate(), which stores the handle it gets, so a gate once given stays taken for later calls in the
 * same test and the order of the calls decides the results. Other tests keep handles in nested
 * scopes to see a gate come free when the last copy ends.
 */
#include "src/Airports/dynamics.hpp"
#include "src/Airports/tests/airport_fixture.hpp"
#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Main/option_services.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

namespace {

using airporttest::AirportTest;
using navtest::LogCapture;

// An airport with three gates (radius and airline codes as named) and the AI manager running.
class Parking : public AirportTest
{
protected:
    void SetUp() override
    {
        AirportTest::SetUp();
        // Neighbouring parkings are 0.05 minutes of latitude apart, about 93 m. That is more than
        // any two neighbouring radii together, so an aircraft on one parking does not touch the
        // next.
        writeFile("EHXX", "groundnet", R"(<groundnet>
  <Parking index="1" type="gate" name="G10" lat="N52 18.000" lon="E004 45.000" radius="10" airlineCodes="ABC"/>
  <Parking index="2" type="gate" name="G20" lat="N52 18.050" lon="E004 45.000" radius="20" airlineCodes="ABC,XYZ"/>
  <Parking index="3" type="gate" name="G30" lat="N52 18.100" lon="E004 45.000" radius="30"/>
  <Parking index="4" type="cargo" name="C40" lat="N52 18.150" lon="E004 45.000" radius="40"/>
</groundnet>)");
        apt = airport(addAirport("EHXX", {{"09", 90, 3000}}));
        dynamics = new AVAirportDynamics(apt.get());
        ai = new AVAIManager;
        globals->addSubsystem("ai-model", ai.get(), KSSubsystemMgr::POST_FDM);
    }
    void TearDown() override
    {
        globals->getSubsystemMgr()->remove("ai-model");
        AirportTest::TearDown();
    }

    // The bare pointer is usable only while the ground network keeps the parking alive.
    AVParking* byName(const std::string& name) { return apt->groundNetwork()->findParkingByName(name).get(); }
    // Asks for a parking and gives its name, or "none". The handle goes into held, since a local
    // one would free the gate again on return.
    std::string gate(double radius, const std::string& airline, const std::string& type = "gate")
    {
        ParkingAssignment a = dynamics->getAvailableParking(radius, type, "B738", airline);
        held.push_back(a);
        return a.isValid() ? a.parking()->getName() : "none";
    }
    void aircraftAt(const KSGeod& pos)
    {
        KSSharedPtr<AVAIAircraft> plane(new AVAIAircraft);
        plane->setGeodPos(pos);
        ai->attach(plane.get());
    }

    KSSharedPtr<AVAirport> apt;
    AVAirportDynamicsRef dynamics;
    KSSharedPtr<AVAIManager> ai;
    // Declared after dynamics, so the handles are destroyed before the fixture's reference to it.
    std::vector<ParkingAssignment> held;
};

TEST_F(Parking, TheSmallestFittingGateOfTheAirlineFirst)
{
    EXPECT_TRUE(dynamics->hasParkingPositions());
    // G10 is too small for 18 m; G20 and G30 fit, and G20 carries the code ABC.
    EXPECT_EQ(gate(18, "ABC"), "G20");
    EXPECT_EQ(gate(18, "ABC"), "G30") << "no coded gate left: one without codes";
    EXPECT_EQ(gate(10, "XYZ"), "G10") << "nothing for XYZ left: the airline is ignored last";
    EXPECT_EQ(gate(10, ""), "none");
    held.clear();
    // With all gates free again, G20 wins over the smaller G10 because its list has XYZ: the
    // airline's code counts before the size.
    EXPECT_EQ(gate(10, "XYZ"), "G20");
    EXPECT_EQ(gate(10, "AB"), "G30") << "AB is no code of G10's list";
    EXPECT_EQ(gate(5, "ABC"), "G10");
    EXPECT_EQ(gate(50, ""), "none");
    // A radius equal to the parking's own still fits.
    EXPECT_EQ(gate(40, "", "cargo"), "C40");
    EXPECT_EQ(gate(1, "", "fuel"), "none");
}

TEST_F(Parking, AnAircraftStandingOnAGateKeepsItFree)
{
    aircraftAt(byName("G20")->geod());
    aircraftAt(KSGeodesy::direct(byName("G10")->geod(), 0.0, 15.0));  // outside G10's 10 m
    // G10 is too small for 15 m and G20 is occupied, which leaves G30 although it has no ABC code.
    EXPECT_EQ(gate(15, "ABC"), "G30");
    EXPECT_EQ(gate(10, "ABC"), "G10");
}

TEST_F(Parking, AssignmentsHoldTheirGateUntilTheLastCopyGoes)
{
    AVParking* g20 = byName("G20");
    {
        ParkingAssignment first = dynamics->getAvailableParking(18, "gate", "", "ABC");
        ASSERT_EQ(first.parking(), g20);
        EXPECT_FALSE(dynamics->isParkingFree(g20));
        {
            ParkingAssignment second = first;
            ParkingAssignment third;
            // Assigning over a handle that already holds the same gate must leave the count
            // balanced, or the gate would come free too early or never.
            third = second;
            third = first;
        }
        EXPECT_FALSE(dynamics->isParkingFree(g20)) << "one copy still holds it";
    }
    EXPECT_TRUE(dynamics->isParkingFree(g20));

    // By name: the gate is occupied while its handle lives, and only one handle gets it.
    {
        ParkingAssignment named = dynamics->assignParkingByName("G20");
        ASSERT_TRUE(named.isValid());
        EXPECT_FALSE(dynamics->isParkingFree(g20));
        EXPECT_FALSE(dynamics->assignParkingByName("G20").isValid());
        // G10 and G30 are left; C40 is free too but is no gate.
        EXPECT_EQ(dynamics->getParkings(true, "gate").size(), 2u);
    }
    EXPECT_TRUE(dynamics->isParkingFree(g20));

    // A handle that outlives its dynamics frees nothing and does not crash.
    ParkingAssignment orphan = dynamics->assignParkingByName("G30");
    dynamics.reset();
    EXPECT_TRUE(orphan.isValid());
    orphan = ParkingAssignment();
    EXPECT_FALSE(orphan.isValid());
}

TEST_F(Parking, ListsAndExplicitOccupation)
{
    auto names = [](const AVParkingList& list) {
        std::string text;
        for (const AVParkingRef& p : list)
            text += p->getName() + " ";
        return text;
    };
    EXPECT_EQ(names(dynamics->getParkings(false, "")), "G10 G20 G30 C40 ");
    dynamics->setParkingFree(byName("G10"), false);
    // Occupying twice is not counted: the single release below is enough to free the gate.
    dynamics->setParkingFree(byName("G10"), false);
    EXPECT_EQ(names(dynamics->getParkings(true, "gate")), "G20 G30 ");
    dynamics->setParkingFree(byName("G10"), true);
    EXPECT_TRUE(dynamics->isParkingFree(byName("G10")));
    dynamics->freeParking(byName("G10"));  // freeing a free gate changes nothing
    EXPECT_EQ(names(dynamics->getParkings(true, "")), "G10 G20 G30 C40 ");
}

TEST_F(Parking, WithoutTheAiManagerNoParkingIsGiven)
{
    globals->getSubsystemMgr()->remove("ai-model");
    LogCapture log;
    EXPECT_EQ(gate(10, "ABC"), "none");
    EXPECT_TRUE(log.saw("no AI manager, no parking given"));
    EXPECT_TRUE(dynamics->assignParkingByName("G10").isValid()) << "naming a gate needs no traffic picture";
    // Registered again because TearDown removes the manager by this name; the fixture's own
    // reference kept it alive meanwhile.
    globals->addSubsystem("ai-model", ai.get(), KSSubsystemMgr::POST_FDM);
}

} // namespace
