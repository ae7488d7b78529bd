#include "src/AIModel/perfdb/performance_db.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/AIModel/plans/ai_flightplan_legs.hpp"
#include "src/AIModel/plans/tests/plan_names.hpp"

#include "keelson/math/geodesy.hpp"

#include <gtest/gtest.h>

namespace {

// A runway starting at 0 N 0 E on heading 090: its centre line is the equator.
AVAIRunwayLine equatorRunway()
{
    const KSGeod start = KSGeod::fromDegM(0, 0, 0);
    return {"09", [start](double along) { return KSGeodesy::direct(start, along < 0 ? 270 : 90, std::fabs(along)); }};
}

double along(const AVAIWaypoint& w)
{
    const double d = KSGeodesy::distanceM(KSGeod::fromDegM(0, 0, 0), KSGeod::fromRadM(w.getPos().getLongitudeRad(), w.getPos().getLatitudeRad(), 0));
    return w.getLongitude() < 0 ? -d : d;
}

PerformanceRecord record(const std::string& xml)
{
    KSPropertyNode_ptr node(new KSPropertyNode);
    for (size_t at = 0; at < xml.size();) {
        const size_t eq = xml.find('=', at), end = xml.find(',', at);
        node->setStringValue(xml.substr(at, eq - at), xml.substr(eq + 1, end == std::string::npos ? end : end - eq - 1));
        at = end == std::string::npos ? xml.size() : end + 1;
    }
    PerformanceRecord r;
    r.readFromNode(node.get());
    return r;
}

} // namespace

// Take-off: the rotation point from the acceleration between taxi and rotation speed, the
// gear coming up 400 ft up a 10-degree climb line with the flaps still down, and climb-out
// at the climb speed, at most 240 kt.
TEST(AIFlightPlanLegs, TakeOffAlongTheRunway)
{
    AVAIFlightPlan plan;
    ASSERT_TRUE(avai_legs::createTakeOff(plan, equatorRunway(), 13,
                                         record("acceleration-kts-hour=4,taxi-speed-kts=15,rotate-speed-kts=150")));
    ASSERT_EQ(plan.getNrOfWayPoints(), 4);
    const auto& w = plan.waypoints();
    EXPECT_EQ(w[0]->getName(), "rotate");
    // (150 + 15) * 0.5144444 * (135 * 0.5144444 / (4 * 0.5144444)) * 0.5 + 105
    EXPECT_NEAR(along(*w[0]), 1537.41, 0.01);
    EXPECT_TRUE(w[0]->getOnGround());
    EXPECT_EQ(w[1]->getName(), "gear-up");
    EXPECT_NEAR(along(*w[1]) - along(*w[0]), 691.44, 0.01) << "121.92 / tan 10 degrees";
    EXPECT_FALSE(w[1]->getGearDown());
    EXPECT_TRUE(w[1]->getFlapsDown());
    EXPECT_FALSE(w[1]->getOnGround());
    EXPECT_NEAR(w[1]->getCrossat(), 413, 1e-9);
    EXPECT_NEAR(w[1]->getAltitude(), 13, 1e-6);
    EXPECT_EQ(w[2]->getName(), "2000'");
    EXPECT_NEAR(w[2]->getAltitude(), 2013, 1e-6);
    struct Case {
        const char* climb;
        double speed;
    };
    for (const Case& c : {Case{"climb-speed-kts=300", 240}, Case{"climb-speed-kts=200", 200}}) {
        AVAIFlightPlan p;
        ASSERT_TRUE(avai_legs::createTakeOff(p, equatorRunway(), 0, record(c.climb)));
        EXPECT_EQ(p.waypoints()[2]->getSpeed(), c.speed);
        EXPECT_EQ(p.waypoints()[3]->getSpeed(), c.speed);
    }
    AVAIFlightPlan none;
    EXPECT_FALSE(avai_legs::createTakeOff(none, AVAIRunwayLine{}, 0, PerformanceRecord()));
}

// Landing: down the 3-degree glide slope to the threshold, then 49 roll-out waypoints from
// the touchdown point slowing from touchdown to taxi speed, named without leading zeros.
TEST(AIFlightPlanLegs, LandingAndRollOut)
{
    AVAIFlightPlan plan;
    const PerformanceRecord perf;  // touchdown 150 kt, taxi 15 kt, deceleration 2 kt/s
    ASSERT_TRUE(avai_legs::createLanding(plan, equatorRunway(), 10, 300, perf));
    const auto& w = plan.waypoints();
    ASSERT_EQ(w.size(), 3u + 49u);
    EXPECT_EQ(w[0]->getName(), "Glideslope begin");
    EXPECT_NEAR(along(*w[0]), 300 - 609.6 / std::tan(3 * M_PI / 180), 0.01);
    EXPECT_EQ(w[2]->getName(), "CrossThreshold");
    EXPECT_NEAR(w[2]->getAltitude(), 10 + std::tan(3 * M_PI / 180) * 300 * 3.2808398950131235, 1e-6);
    EXPECT_EQ(w[3]->getName(), "landing031");
    EXPECT_EQ(w[11]->getName(), "landing039");
    EXPECT_EQ(w[12]->getName(), "landing0310");
    EXPECT_EQ(w.back()->getName(), "landing0349");
    EXPECT_EQ(w.back()->getSpeed(), 15);
    EXPECT_TRUE(w[3]->getOnGround());
    // The roll-out: (v_td + v_taxi) * (|v_taxi - v_td| / (1.6 * deceleration)) * 0.5.
    const double rollOut = (150 + 15) * 0.5144444444444445 * (135 / 3.2) * 0.5;
    EXPECT_NEAR(along(*w[27]) - 300, 25 / 50.0 * rollOut, 0.01);
    EXPECT_NEAR(w[27]->getSpeed(), 0.5 * 150 + 0.5 * 15, 1e-9);
}

// Climb: 10 and 20 nm from the last waypoint toward the destination, clean (gear and flaps
// up) through 10000 ft; cruise toward the arrival runway's extended centre line.
TEST(AIFlightPlanLegs, ClimbAndCruise)
{
    AVAIFlightPlan plan;
    const PerformanceRecord perf;
    ASSERT_TRUE(avai_legs::createTakeOff(plan, equatorRunway(), 0, perf));
    const KSGeod last = plan.waypoints().back()->getPos();
    ASSERT_TRUE(avai_legs::createClimb(plan, KSGeod::fromDegM(0.03, 0, 0), KSGeod::fromDegM(5, 0, 0), perf));
    ASSERT_EQ(plan.getNrOfWayPoints(), 6);
    const AVAIWaypoint& ten = *plan.waypoints()[4];
    EXPECT_EQ(ten.getName(), "10000ft climb");
    EXPECT_FALSE(ten.getGearDown());
    EXPECT_FALSE(ten.getFlapsDown());
    EXPECT_NEAR(ten.getAltitude(), 10000, 1e-6);
    EXPECT_NEAR(KSGeodesy::distanceM(KSGeod::fromRadM(last.getLongitudeRad(), last.getLatitudeRad(), 0),
                                     KSGeod::fromRadM(ten.getPos().getLongitudeRad(), ten.getPos().getLatitudeRad(), 0)),
                18520, 0.01);
    EXPECT_EQ(plan.waypoints()[5]->getName(), "18000ft climb");
    EXPECT_EQ(ten.getSpeed(), 300);

    ASSERT_TRUE(avai_legs::createCruise(plan, KSGeod::fromDegM(2, 0, 0), 30000, equatorRunway(), perf));
    EXPECT_EQ(plan.waypoints()[6]->getName(), "Cruise");
    EXPECT_EQ(plan.waypoints()[6]->getSpeed(), 430);
    EXPECT_EQ(plan.waypoints()[8]->getName(), "BOD2");
    EXPECT_NEAR(along(*plan.waypoints()[8]), -10000, 0.01);
    EXPECT_FALSE(avai_legs::createCruise(plan, KSGeod(), 0, AVAIRunwayLine{}, perf));
}

// The turn at the end of the descent runs over whole degrees, the end itself left out, on
// either side of north.
TEST(AIFlightPlanLegs, DescentTurnCourses)
{
    struct Case {
        double from, to;
        bool left;
        int first, last;
        size_t count;
    };
    const Case cases[] = {
        {350.4, 10.7, false, 351, 369, 19},
        {30.2, 10.7, true, 30, 12, 19},
        {10.2, 350.3, true, 10, -8, 19},
        {90.2, 92.5, false, 91, 91, 1},
        {90, 90.5, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        const std::vector<int> k = avai_legs::turnCourses(c.from, c.to, c.left);
        ASSERT_EQ(k.size(), c.count);
        if (k.empty())
            continue;
        EXPECT_EQ(k.front(), c.first);
        EXPECT_EQ(k.back(), c.last);
    }
    EXPECT_TRUE(avai_legs::turnCourses(NAN, 10, false).empty());
}

// The descent from north-west of a runway on the equator: a straight line of 99 waypoints
// losing height evenly to 2000 ft over the ground, then a right turn onto the centre line
// ending at the approach distance, grown by the slot's delay at the approach speed.
TEST(AIFlightPlanLegs, DescentOntoTheCentreLine)
{
    const PerformanceRecord perf;  // vDescent 300, vApproach 170
    AVAIApproach approach;
    std::vector<double> asked;
    approach.grantSlot = [&](double eta) {
        asked.push_back(eta);
        return eta + 60;
    };
    AVAIFlightPlan plan;
    bool moved = true;
    ASSERT_TRUE(avai_legs::createDescent(plan, KSGeod::fromDegM(-1.5, 1.0, 9000), 30000, 40000, equatorRunway(), 100,
                                         approach, 1000, perf, &moved));
    EXPECT_FALSE(moved);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_GT(asked[0], 1000);
    EXPECT_EQ(plan.getArrivalTime(), asked[0] + 60);

    std::vector<const AVAIWaypoint*> descent, turn;
    for (const auto& w : plan.waypoints())
        (w->nameContains("descent") ? descent : turn).push_back(w.get());
    ASSERT_EQ(descent.size(), 98u);  // the first was dropped with the plan's front
    EXPECT_EQ(descent[0]->getName(), "descent002");
    EXPECT_EQ(descent[1]->getName(), "descent003legend");
    EXPECT_NEAR(descent.back()->getAltitude(), 30000 - 99 * (30000 - 2100) / 100.0, 1e-6);
    for (size_t i = 1; i < descent.size(); ++i)
        EXPECT_LT(descent[i]->getAltitude(), descent[i - 1]->getAltitude());
    ASSERT_FALSE(turn.empty());
    EXPECT_EQ(turn.front()->getName().rfind("turn", 0), 0u);
    for (const AVAIWaypoint* w : turn) {
        EXPECT_NEAR(w->getAltitude(), 2100, 1e-6);
        EXPECT_NEAR(w->getTrackLength(), 2 * M_PI * 0.1911 * 300 * 300 / 360, 1e-6);
    }
    // The turn ends on the centre line heading east, at 11112 m plus 60 s at 170 kt.
    const double targetAlong = -(11112 + 170 * 1852.0 / 3600 * 60);
    EXPECT_NEAR(along(*turn.back()), targetAlong, 400);
    EXPECT_NEAR(turn.back()->getLatitude(), 0, 0.01);
}

// Closer to the target than 0.8 of the required distance the descent starts that distance
// before the target: no slot for the first estimate, one for the direct one, one waypoint
// more dropped and the caller told to move the aircraft. Bad input fails with nothing added.
TEST(AIFlightPlanLegs, DescentRepositionsAndRefusesBadInput)
{
    const PerformanceRecord perf;
    AVAIApproach approach;
    int grants = 0;
    approach.grantSlot = [&](double eta) {
        ++grants;
        return eta;
    };
    AVAIFlightPlan plan;
    bool moved = false;
    ASSERT_TRUE(avai_legs::createDescent(plan, KSGeod::fromDegM(-0.3, 0.1, 3000), 10000, 60000, equatorRunway(), 0,
                                         approach, 0, perf, &moved));
    EXPECT_TRUE(moved);
    EXPECT_EQ(grants, 1);
    EXPECT_EQ(plan.waypoints()[0]->getName(), "descent003");
    EXPECT_EQ(plan.waypoints()[1]->getName(), "descent004legend");

    AVAIFlightPlan bad;
    EXPECT_FALSE(avai_legs::createDescent(bad, KSGeod::fromDegM(NAN, 0, 0), 10000, 0, equatorRunway(), 0, approach, 0,
                                          perf));
    EXPECT_FALSE(avai_legs::createDescent(bad, KSGeod::fromDegM(1, 1, 0), NAN, 0, equatorRunway(), 0, approach, 0,
                                          perf));
    EXPECT_FALSE(avai_legs::createDescent(bad, KSGeod::fromDegM(1, 1, 0), 10000, 0, AVAIRunwayLine{}, 0, approach, 0,
                                          perf));
    EXPECT_TRUE(bad.empty());
}

namespace {

// Nodes 11, 12, 13, ... 200 m apart north of the runway, the last on it.
std::vector<AVAITaxiNode> routeOf(int count)
{
    std::vector<AVAITaxiNode> route;
    for (int i = 0; i < count; ++i)
        route.push_back({11 + i, KSGeod::fromDegM(0.0001 * i, 0.001 * (count - 1 - i), 0), 100 + i});  // lon, lat
    return route;
}

using aiplantest::names;

} // namespace

// Ground legs over a route: the push-back backwards by node index to "PushBackPoint", the
// taxi-out to the hold and the acceleration point 105 m down the runway, the taxi-in leaving
// the last two nodes to the parking leg; without a route the defaults.
TEST(AIFlightPlanLegs, GroundLegsFollowTheRoute)
{
    const PerformanceRecord perf;  // vTaxi 15, vRotate 150
    const KSGeod ref = KSGeod::fromDegM(0.002, 0.003, 0);
    using Names = std::vector<std::string>;

    AVAIFlightPlan push;
    avai_legs::createPushBack(push, routeOf(3), ref, 10, 20, perf);
    EXPECT_EQ(names(push), (Names{"11", "12", "PushBackPoint"}));
    EXPECT_NEAR(push.waypoints()[0]->getSpeed(), -10, 1e-9);
    EXPECT_EQ(push.waypoints()[1]->getRouteIndex(), 101);
    EXPECT_EQ(push.waypoints()[2]->getSpeed(), 15);
    EXPECT_NEAR(push.waypoints()[1]->getLongitude(), 0.0001, 1e-12);
    EXPECT_NEAR(push.waypoints()[1]->getAltitude(), 10, 1e-9);

    AVAIFlightPlan pushDefault;
    avai_legs::createPushBack(pushDefault, {}, ref, 0, 20, perf);
    EXPECT_EQ(names(pushDefault), (Names{"park", "park2", "taxiStart"}));
    EXPECT_NEAR(KSGeodesy::distanceM(ref, pushDefault.waypoints()[2]->getPos()), 44, 1e-3);

    AVAIFlightPlan taxi;
    ASSERT_TRUE(avai_legs::createTaxiOut(taxi, routeOf(5), 1, ref, equatorRunway(), 0, perf));
    EXPECT_EQ(names(taxi), (Names{"12", "13", "14DepartureHold", "15Accel", "Accel"}));
    EXPECT_NEAR(along(*taxi.waypoints().back()), 105, 1e-3);
    EXPECT_EQ(taxi.waypoints().back()->getSpeed(), 150);

    for (int count : {0, 1}) {
        AVAIFlightPlan single;
        ASSERT_TRUE(avai_legs::createTaxiOut(single, routeOf(count), 0, ref, equatorRunway(), 0, perf));
        EXPECT_EQ(names(single), (Names{"Airport Center", "Runway Takeoff", "Accel"}));
        EXPECT_NEAR(along(*single.waypoints()[1]), 5, 1e-3);
    }
    AVAIFlightPlan noRunway;
    EXPECT_FALSE(avai_legs::createTaxiOut(noRunway, routeOf(5), 0, ref, AVAIRunwayLine{}, 0, perf));
    EXPECT_TRUE(noRunway.empty());

    const AVAIParkingSpot gate{"A1", KSGeod::fromDegM(0.001, 0.004, 0), 270, 20, -1, -1, nullptr};
    AVAIFlightPlan in;
    ASSERT_TRUE(avai_legs::createTaxiIn(in, routeOf(4), ref, 0, &gate, perf));
    EXPECT_EQ(names(in), (Names{"11", "12"}));
    avai_legs::createParking(in, ref, 0, &gate, perf);
    EXPECT_EQ(names(in), (Names{"11", "12", "taxiStart", "taxiStart2", "END-Parking"}));
    EXPECT_NEAR(KSGeodesy::distanceM(gate.pos, in.waypoints()[2]->getPos()), 44, 1e-3);
    EXPECT_GT(in.waypoints()[2]->getLongitude(), 0.001);  // out of the gate on 090
    EXPECT_NEAR(in.waypoints()[4]->getSpeed(), 10, 1e-9);

    AVAIFlightPlan lost;
    lost.appendWaypoint(avai_legs::makeGroundWaypoint("landing0349", KSGeod::fromDegM(0, 0.01, 0), 0, 15));
    EXPECT_FALSE(avai_legs::createTaxiIn(lost, routeOf(4), ref, 0, nullptr, perf));
    EXPECT_EQ(names(lost), (Names{"landing0349", "Runway Exit", "Airport Center"}));
    EXPECT_NEAR(lost.waypoints()[1]->getLatitude(), 0.01, 1e-12);
    AVAIFlightPlan parkNowhere;
    avai_legs::createParking(parkNowhere, ref, 0, nullptr, perf);
    EXPECT_EQ(names(parkNowhere), (Names{"END-Parking"}));
}

// A whole flight made leg by leg at one fixture airport with a runway on the equator: each
// leg ends "legend", the current position stays where it was, and an unknown leg, a missing
// airport or an unknown runway fails with nothing added.
TEST(AIFlightPlanLegs, CreateMakesEveryLegAndRefusesBadOnes)
{
    const PerformanceRecord perf;
    AVAILegAirport port;
    port.id = "XFIX";
    port.reference = KSGeod::fromDegM(0.01, 0.01, 0);
    port.elevationFt = 0;
    port.chooseRunway = [](int) { return std::string("09"); };
    port.runway = [](const std::string& id) -> std::optional<AVAIRunwayLine> {
        if (id != "09")
            return std::nullopt;
        AVAIRunwayLine line = equatorRunway();
        line.lengthM = 3000;
        return line;
    };
    port.pushBackRoute = [](const AVAIParkingSpot&) { return routeOf(2); };
    port.taxiOutRoute = [](int, const KSGeod&) { return routeOf(4); };
    port.taxiInRoute = [](const KSGeod&, const AVAIParkingSpot&) { return routeOf(4); };
    port.hasParkings = true;
    port.allocateParking = [](double, const std::string&, const std::string&, const std::string&) {
        return std::optional<AVAIParkingSpot>(AVAIParkingSpot{"A1", KSGeod::fromDegM(0.01, 0.01, 0), 180, 20, 10, 12, nullptr});
    };

    AVAIFlightPlan plan;
    AVAILegRequest req;
    req.departure = req.arrival = &port;
    req.perf = &perf;
    req.callsign = "PTL101";
    req.firstFlight = true;
    req.random = [] { return 0; };
    req.radiusM = 20;
    req.altitudeFt = 12000;
    req.lonDeg = -0.5;
    req.latDeg = 0.3;
    req.requiredDistM = 10000;
    req.now = 100;
    const char* lastOfLeg[] = {"", "PushBackPointlegend", "Accellegend", "2500'legend", "18000ft climblegend",
                               "BOD2legend", "", "landing0349legend", "12legend", "END-Parkinglegend"};
    for (int leg = 1; leg <= 9; ++leg) {
        SCOPED_TRACE(leg);
        const int current = plan.getCurrentIndex();
        ASSERT_TRUE(plan.create(leg, req));
        if (*lastOfLeg[leg])
            EXPECT_EQ(plan.waypoints().back()->getName(), lastOfLeg[leg]);
        else
            EXPECT_EQ(plan.waypoints().back()->getName().rfind("turn", 0), 0u);
        EXPECT_LE(plan.getCurrentIndex(), std::max(current, plan.getNrOfWayPoints()));
        EXPECT_EQ(plan.getRunway(), leg == 1 ? "" : "09");
    }
    EXPECT_GT(plan.getArrivalTime(), 100);

    AVAIFlightPlan bad;
    EXPECT_FALSE(bad.create(0, req));
    EXPECT_FALSE(bad.create(10, req));
    AVAILegRequest none = req;
    none.arrival = nullptr;
    EXPECT_FALSE(bad.create(7, none));
    port.chooseRunway = [](int) { return std::string("27"); };
    EXPECT_FALSE(bad.create(3, req));
    EXPECT_FALSE(bad.create(6, req));
    EXPECT_TRUE(bad.empty());
}

// Parkings through the airport: a first flight takes one for its push-back (and fails without
// one), a gate without a push-back node backs out along its first segment and taxis on from
// that segment's end, and a first flight's taxi-out starts (random % nodes) - 3 nodes down
// its route and frees its parking.
TEST(AIFlightPlanLegs, ParkingsComeFromTheAirport)
{
    using Names = std::vector<std::string>;
    const PerformanceRecord perf;
    AVAILegAirport port;
    port.id = "XFIX";
    port.reference = KSGeod::fromDegM(0.01, 0.01, 0);
    port.chooseRunway = [](int) { return std::string("09"); };
    port.runway = [](const std::string&) -> std::optional<AVAIRunwayLine> { return equatorRunway(); };
    int freeSpots = 0, taxiStart = -2;
    std::weak_ptr<const void> held;
    port.hasParkings = true;
    port.allocateParking = [&](double radius, const std::string& type, const std::string&, const std::string&) {
        EXPECT_EQ(radius, 20);
        EXPECT_EQ(type, "gate");
        std::optional<AVAIParkingSpot> spot;
        if (freeSpots-- > 0) {
            auto hold = std::make_shared<int>(1);
            held = hold;
            spot = AVAIParkingSpot{"B2", KSGeod::fromDegM(0.01, 0.01, 0), 90, 20, 30, -1, hold};
        }
        return spot;
    };
    port.pushBackRoute = [](const AVAIParkingSpot&) { return routeOf(2); };
    port.parkingSegment = [](const AVAIParkingSpot& p) -> std::optional<AVAIParkingSegment> {
        if (p.node != 30)
            return std::nullopt;
        return AVAIParkingSegment{31, 50, 7};
    };
    port.taxiOutRoute = [&](int start, const KSGeod&) {
        taxiStart = start;
        return routeOf(6);
    };
    AVAILegRequest req;
    req.departure = req.arrival = &port;
    req.perf = &perf;
    req.callsign = "PTL102";
    req.flightType = "gate";
    req.radiusM = 20;
    req.firstFlight = true;

    AVAIFlightPlan none;
    EXPECT_FALSE(none.create(1, req)) << "no free parking on a first push-back";

    freeSpots = 1;
    AVAIFlightPlan plan;
    ASSERT_TRUE(plan.create(1, req));
    EXPECT_EQ(names(plan), (Names{"pushback-01", "pushback-02", "pushback-03", "pushback-04", "pushback-05",
                                  "pushback-06", "pushback-07", "pushback-08", "PushBackPointlegend"}));
    EXPECT_FALSE(req.needsTaxiClearance);
    EXPECT_EQ(plan.getLastTaxiNode(), 31);
    const AVAIWaypoint& fifth = *plan.waypoints()[4];
    EXPECT_GT(fifth.getSpeed(), 0);
    EXPECT_EQ(fifth.getRouteIndex(), 7);
    EXPECT_NEAR(KSGeodesy::distanceM(KSGeod::fromRadM(fifth.getPos().getLongitudeRad(), fifth.getPos().getLatitudeRad(), 0),
                                     KSGeod::fromDegM(0.01, 0.01, 0)),
                25, 1e-6);
    ASSERT_TRUE(plan.getParking());
    EXPECT_FALSE(held.expired());

    // Later flights taxi on from the segment's end, one node (the push-back's) left out.
    AVAILegRequest later = req;
    later.firstFlight = false;
    AVAIFlightPlan second;
    second.setParking(plan.getParking());
    ASSERT_TRUE(second.create(1, later));
    ASSERT_TRUE(second.create(2, later));
    EXPECT_EQ(taxiStart, 31);
    EXPECT_EQ(names(second).at(9), "12");

    // A first flight starting on its taxi-out: the parking node starts the route.
    struct Case {
        int random;
        const char* firstName;
    } cases[] = {{0, "11"}, {5, "13"}, {4, "12"}, {11, "13"}, {3, "11"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.random);
        freeSpots = 1;
        AVAIFlightPlan taxi;
        req.random = [&c] { return c.random; };
        ASSERT_TRUE(taxi.create(2, req));
        EXPECT_EQ(taxiStart, 30);
        EXPECT_EQ(taxi.waypoints().front()->getName(), c.firstName);
        EXPECT_FALSE(taxi.getParking()) << "the parking is left to others";
        EXPECT_TRUE(held.expired());
    }

    // A gate without routes backs out to "taxiStart" 2 m along its heading.
    port.parkingSegment = nullptr;
    freeSpots = 1;
    AVAIFlightPlan stray;
    ASSERT_TRUE(stray.create(1, req));
    EXPECT_EQ(names(stray), (Names{"park", "taxiStartlegend"}));
}
