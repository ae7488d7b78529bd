/*
 * Drives AI flight plans and schedules against airports written by the fixture. The first test
 * builds ground legs one after the other and checks waypoint names and gate occupancy; its steps
 * depend on their order, since each finds the gate as the step before left it. The second checks
 * the figures a schedule derives from its flights, then runs an aircraft on a simulated clock
 * until it is marked for removal.
 */
#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/Airports/ai_airport_schedule.hpp"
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
    // The file must be in place before groundNetwork is asked for. Positions are degrees and
    // minutes: node 4 at E004 45.060 is 4 + 45.060/60 = 4.751 degrees, the value checked further
    // down.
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
    // One airport is both ends of the trip, so the same request serves the taxi-out and the
    // taxi-in.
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
    // A negative speed marks the push-back: the aircraft leaves the gate backwards.
    EXPECT_LT(plan.waypoints()[0]->getSpeed(), 0);
    EXPECT_TRUE(req.needsTaxiClearance);
    EXPECT_FALSE(dynamics->isParkingFree(gate)) << "the push-back holds its gate";
    AVAIFlightPlan other;
    // The first plan still holds G1, so a second plan for the same request finds no gate and
    // create reports failure.
    EXPECT_FALSE(other.create(1, req)) << "the only gate is taken";
    req.firstFlight = false;
    // Leg 2 is appended to the same plan. The two push-back waypoints stay at the front and the
    // list grows from two names to five.
    ASSERT_TRUE(plan.create(2, req));
    EXPECT_EQ(names(plan), (Names{"1", "PushBackPointlegend", "3DepartureHold", "4Accel", "Accellegend"}));
    EXPECT_EQ(plan.getRunway(), "09");
    const KSGeod node4 = plan.waypoints()[3]->getPos();
    // Both heights are set to 0, so the distance compares the horizontal position alone, to a
    // millimetre.
    EXPECT_NEAR(KSGeodesy::distanceM(KSGeod::fromRadM(node4.getLongitudeRad(), node4.getLatitudeRad(), 0),
                                     KSGeod::fromDegM(4.751, 52.3, 0)),
                0, 1e-3);

    // Frees the gate for the arrival plan below, which could not take it otherwise.
    plan.releaseParking();
    EXPECT_TRUE(dynamics->isParkingFree(gate));

    AVAIFlightPlan arrival;
    // This plan has flown no earlier legs, so its landing waypoint and runway are given by hand.
    // The waypoint lies about 14 m east of node 4, and the taxi-in accordingly starts with node 4
    // and goes on to node 3.
    arrival.appendWaypoint(avai_legs::makeGroundWaypoint("landing0349", KSGeod::fromDegM(4.7512, 52.3, 0), 0, 15));
    arrival.setRunway("09");
    ASSERT_TRUE(arrival.create(8, req));
    EXPECT_EQ(names(arrival), (Names{"landing0349", "4", "3legend"}));
    EXPECT_FALSE(dynamics->isParkingFree(gate)) << "the taxi-in takes its gate";
    ASSERT_TRUE(arrival.create(9, req));
    EXPECT_EQ(arrival.waypoints().back()->getName(), "END-Parkinglegend");

    const AVRunway* rwy = apt->findRunwayByIdent("09");
    ASSERT_TRUE(rwy);
    // A quarter of the 3000 length: 750.
    EXPECT_NEAR(avGlideSlopeTouchdownDistance(*rwy), rwy->length() * 0.25, 1e-9);
    EXPECT_FALSE(port.runway("27"));
    // Undoes the addSubsystem above, so the manager does not stay registered after the test.
    globals->getSubsystemMgr()->remove("ai-model");
}

// A schedule over the airport database: speed from the trip's length and duration within
// 300..500 kt, the course for the runway choice, no airports for an unknown ident; an AI
// aircraft flies its flight from the one airport to the other and parks there.
TEST_F(AirportTest, AiScheduleFliesBetweenDatabaseAirports)
{
    addAirport("EHXX", {{"09", 90, 9000}, {"27", 270, 9000}});
    addAirport("EHYY", {{"09", 90, 9000}, {"27", 270, 9000}}, 6.0, 52.3);
    const double tripNm = KSGeodesy::distanceNm(KSGeod::fromDeg(4.75, 52.3), KSGeod::fromDeg(6.0, 52.3));
    struct Case {
        // The trip is about 46 nm. In 3600 s that is 46 kt, raised to 300; in 300 s it is about
        // 552 kt, cut to 500. The durations 0 and 0.005 s give the lower limit rather than the
        // upper one, so a near-zero duration is not simply divided by. The last case is worked
        // back from 400 kt and lies within the limits.
        double duration;
        double speed;
    } cases[] = {{0, 300}, {0.005, 300}, {3600, 300}, {300, 500}, {tripNm / 400 * 3600, 400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        AVAIAirportSchedule s({{"PTL1", "EHXX", "EHYY", 1000, 1000 + c.duration, 200}});
        EXPECT_NEAR(s.getSpeed(), c.speed, 1e-6);
        // The great circle between two points on one northern parallel sets out slightly north of
        // east: here about 89.5 degrees, not 90.
        EXPECT_NEAR(s.getCourse(), 89.5, 0.5);
        ASSERT_TRUE(s.getDepartureAirport() && s.getArrivalAirport());
        EXPECT_EQ(s.getArrivalAirport()->id, "EHYY");
    }
    AVAIAirportSchedule unknown({{"PTL2", "EHXX", "ZZZZ", 0, 3600, 100}, {"PTL3", "EHYY", "EHXX", 7200, 9000, 100}});
    EXPECT_FALSE(unknown.getArrivalAirport());
    // A flight to an unknown airport does not block the schedule: next moves on to PTL3, and
    // returns false once the list is used up.
    EXPECT_TRUE(unknown.next());
    EXPECT_EQ(unknown.getCallsign(), "PTL3");
    EXPECT_EQ(unknown.getDepartureAirport()->id, "EHYY");
    EXPECT_FALSE(unknown.next());

    AVAIAirportSchedule schedule({{"PTL4", "EHXX", "EHYY", 1000, 1600, 150}});
    double clock = 1000;
    KSSharedPtr<AVAIAircraft> ac(new AVAIAircraft(&schedule));
    // The lambda holds a reference, so adding to clock in the loop below moves the aircraft's time
    // too. It starts at 1000, the departure time.
    ac->setClock([&clock] { return clock; });
    ASSERT_TRUE(ac->startSchedule(1)) << "no ground network: the default push-back, no parking needed";
    int lastLeg = 0;
    // Three simulated hours bound the loop, at most about 216000 steps, so an aircraft that gets
    // stuck fails the checks instead of hanging the test.
    while (clock < 1000 + 3 * 3600 && !ac->isMarkedForRemoval()) {
        clock += 0.05;
        ac->update(0.05);
        lastLeg = std::max(lastLeg, ac->getFlightPlan()->getLeg());
    }
    EXPECT_EQ(lastLeg, 9);
    EXPECT_TRUE(ac->isMarkedForRemoval()) << "parked, no next flight";
    // The airports are about 85 km apart, so 3 km is enough to tell arrival from departure.
    EXPECT_LT(KSGeodesy::distanceM(ac->getGeodPos(), KSGeod::fromDeg(6.0, 52.3)), 3000)
        << ac->getFlightPlan()->getCurrentWaypoint()->getName() << " " << clock;
}
