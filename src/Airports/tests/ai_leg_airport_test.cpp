#include "src/Airports/ai_leg_airport.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Airports/dynamics.hpp"
#include "src/Airports/groundnetwork.hpp"
#include "src/Airports/runways.hpp"
#include "src/Airports/tests/airport_fixture.hpp"
#include "src/AIModel/perfdb/performance_db.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/AIModel/plans/tests/plan_names.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

namespace {

using airporttest::AirportTest;

using aiplantest::names;

} // namespace

// A gate with a push-back node, a taxiway node and a node on runway 09: the plan's ground
// legs follow the network's routes node by node, at the nodes' own positions.
TEST_F(AirportTest, AiGroundLegsFollowTheGroundNetwork)
{
    writeFile("EHXX", "groundnet", R"(<groundnet>
  <Parking index="1" type="gate" name="G1" lat="N52 18.300" lon="E004 45.000" heading="180" radius="20" pushBackRoute="2"/>
  <node index="2" lat="N52 18.250" lon="E004 45.000" holdPointType="PushBack"/>
  <node index="3" lat="N52 18.100" lon="E004 45.000"/>
  <node index="4" lat="N52 18.000" lon="E004 45.060" isOnRunway="1"/>
  <arc begin="1" end="2"/><arc begin="2" end="1"/><arc begin="2" end="3"/><arc begin="3" end="2"/>
  <arc begin="3" end="4"/><arc begin="4" end="3"/>
</groundnet>)");
    const auto apt = airport(addAirport("EHXX", {{"09", 90, 3000}}));
    AVGroundNetwork* net = apt->groundNetwork();
    ASSERT_TRUE(net && net->exists());
    AVParking* gate = net->findParkingByName("G1").get();
    ASSERT_TRUE(gate);
    AVAirportDynamicsRef dynamics(new AVAirportDynamics(apt.get()));
    KSSharedPtr<AVAIManager> ai(new AVAIManager);  // the parking search looks for traffic nearby
    globals->addSubsystem("ai-model", ai.get(), KSSubsystemMgr::POST_FDM);

    const PerformanceRecord perf;
    const AVAILegAirport port = avLegAirportFor(*apt, dynamics.get(), "gate", 90);
    AVAILegRequest req;
    req.departure = req.arrival = &port;
    req.perf = &perf;
    req.callsign = "PTL101";
    req.flightType = "gate";
    req.radiusM = 20;
    req.firstFlight = true;
    AVAIFlightPlan plan;
    using Names = std::vector<std::string>;
    ASSERT_TRUE(plan.create(1, req));
    EXPECT_EQ(names(plan), (Names{"1", "PushBackPointlegend"}));
    EXPECT_LT(plan.waypoints()[0]->getSpeed(), 0);
    EXPECT_TRUE(req.needsTaxiClearance);
    EXPECT_FALSE(dynamics->isParkingFree(gate)) << "the push-back holds its gate";
    AVAIFlightPlan other;
    EXPECT_FALSE(other.create(1, req)) << "the only gate is taken";
    req.firstFlight = false;
    ASSERT_TRUE(plan.create(2, req));
    EXPECT_EQ(names(plan), (Names{"1", "PushBackPointlegend", "3DepartureHold", "4Accel", "Accellegend"}));
    EXPECT_EQ(plan.getRunway(), "09");
    const KSGeod node4 = plan.waypoints()[3]->getPos();
    EXPECT_NEAR(KSGeodesy::distanceM(KSGeod::fromRadM(node4.getLongitudeRad(), node4.getLatitudeRad(), 0),
                                     KSGeod::fromDegM(4.751, 52.3, 0)),
                0, 1e-3);

    plan.releaseParking();
    EXPECT_TRUE(dynamics->isParkingFree(gate));

    AVAIFlightPlan arrival;
    arrival.appendWaypoint(avai_legs::makeGroundWaypoint("landing0349", KSGeod::fromDegM(4.7512, 52.3, 0), 0, 15));
    arrival.setRunway("09");
    ASSERT_TRUE(arrival.create(8, req));
    EXPECT_EQ(names(arrival), (Names{"landing0349", "4", "3legend"}));
    EXPECT_FALSE(dynamics->isParkingFree(gate)) << "the taxi-in takes its gate";
    ASSERT_TRUE(arrival.create(9, req));
    EXPECT_EQ(arrival.waypoints().back()->getName(), "END-Parkinglegend");

    const AVRunway* rwy = apt->findRunwayByIdent("09");
    ASSERT_TRUE(rwy);
    EXPECT_NEAR(avGlideSlopeTouchdownDistance(*rwy), rwy->length() * 0.25, 1e-9);
    EXPECT_FALSE(port.runway("27"));
    globals->getSubsystemMgr()->remove("ai-model");
}
