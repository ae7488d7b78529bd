#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/aircraft/ai_controller.hpp"
#include "src/AIModel/aircraft/ai_schedule.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/tests/test_support.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <memory>
#include <vector>

using avtest::LogCapture;

namespace {

using AIScheduledAircraft = avtest::GlobalsTest;

// An airport on the equator at `lonDeg` with runway 09 starting there, parkings 300 m north
// of it, and no ground network (the default ground legs).
struct Port {
    AVAILegAirport legs;
    std::weak_ptr<const void> taken;
    int parkings = 1;
    Port(const std::string& id, double lonDeg)
    {
        legs.id = id;
        legs.reference = KSGeod::fromDegM(lonDeg + 0.01, 0.003, 0);
        legs.chooseRunway = [](int) { return std::string("09"); };
        legs.runway = [lonDeg](const std::string& ident) -> std::optional<AVAIRunwayLine> {
            if (ident != "09")
                return std::nullopt;
            return AVAIRunwayLine{
                "09", [lonDeg](double along) { return KSGeodesy::direct(KSGeod::fromDegM(lonDeg, 0, 0), 90, along); },
                3000};
        };
        legs.hasParkings = true;
        legs.allocateParking = [this, lonDeg](double radius, const std::string&, const std::string&,
                                              const std::string&) -> std::optional<AVAIParkingSpot> {
            if (parkings-- <= 0)
                return std::nullopt;
            auto hold = std::make_shared<int>(0);
            taken = hold;
            return AVAIParkingSpot{"P1", KSGeod::fromDegM(lonDeg + 0.01, 0.0027, 0), 180, radius, -1, -1, hold};
        };
    }
};

struct Flight {
    std::string callsign;
    const Port* from;
    const Port* to;
    double departure;
};

class TestSchedule : public AVAIScheduleInterface
{
public:
    explicit TestSchedule(std::vector<Flight> flights) : _flights(std::move(flights)) {}
    std::string getCallsign() const override { return _flights.empty() ? "" : _flights.front().callsign; }
    const AVAILegAirport* getDepartureAirport() const override
    {
        return _flights.empty() || !_flights.front().from ? nullptr : &_flights.front().from->legs;
    }
    const AVAILegAirport* getArrivalAirport() const override
    {
        return _flights.empty() || !_flights.front().to ? nullptr : &_flights.front().to->legs;
    }
    bool next() override
    {
        if (_flights.size() < 2)
            return false;
        _flights.erase(_flights.begin());
        return true;
    }
    int getCruiseAlt() const override { return 180; }
    double getSpeed() const override { return 300; }
    double getDepartureTime() const override { return _flights.empty() ? 0 : _flights.front().departure; }
    double getRadius() const override { return 20; }
    std::string getFlightType() const override { return "gate"; }
    double getCourse() const override { return 90; }
    double getGroundOffset() const override { return 0; }

private:
    std::vector<Flight> _flights;
};

// Flies the aircraft at 20 Hz on its own clock until it is marked for removal or `seconds`
// have passed; calls `each` after every frame.
template <typename F>
double fly(AVAIAircraft& a, double& clock, double seconds, F each)
{
    const double end = clock + seconds;
    while (clock < end && !a.isMarkedForRemoval()) {
        clock += 0.05;
        a.update(0.05);
        each();
    }
    return clock;
}

} // namespace

// A schedule's first flight starts with the leg its time since departure calls for: the
// push-back up to a minute, the taxi-out below 1500 s, the climb below 2000 s, then the
// cruise; the choice is logged with the route and the callsign.
TEST_F(AIScheduledAircraft, TheFirstLegFollowsTheTimeSinceDeparture)
{
    const std::pair<double, int> cases[] = {{60, 1}, {61, 2}, {1499, 2}, {1500, 4}, {2000, 5}};
    for (const auto& [since, leg] : cases) {
        SCOPED_TRACE(since);
        Port a("XAAA", 0), b("XBBB", 2);
        TestSchedule schedule({{"PTL101", &a, &b, 1000}});
        KSSharedPtr<AVAIAircraft> ac(new AVAIAircraft(&schedule));
        ac->setClock([t = 1000 + since] { return t; });
        LogCapture log(KS_BULK);
        EXPECT_TRUE(ac->startSchedule());
        ASSERT_NE(ac->getFlightPlan(), nullptr);
        EXPECT_EQ(ac->getFlightPlan()->getLeg(), leg);
        EXPECT_TRUE(ac->getFlightPlan()->isValidPlan());
        EXPECT_EQ(ac->getFlightPlan()->getCurrentIndex(), 0);
        EXPECT_FALSE(ac->getFlightPlan()->empty());
        EXPECT_TRUE(LogCapture::contains(log.take(), "Route from XAAA to XBBB. Set leg to : " + std::to_string(leg)
                                                         + " PTL101"));
    }
    // Without airports nothing can be made: the plan is invalid and the aircraft leaves.
    TestSchedule nowhere({{"PTL102", nullptr, nullptr, 1000}});
    KSSharedPtr<AVAIAircraft> lost(new AVAIAircraft(&nowhere));
    lost->setClock([] { return 1000.0; });
    EXPECT_FALSE(lost->startSchedule());
    EXPECT_FALSE(lost->getFlightPlan()->isValidPlan());
    EXPECT_TRUE(lost->isMarkedForRemoval());
}

// Two flights of one schedule, A to B and B to C, 120 nm apart along the equator: the plan is
// made a leg at a time (1 to 9, then the next flight's push-back), the aircraft takes off,
// lands at B and waits at its parking there until 20 minutes after its arrival, flies the
// second flight under the second callsign and is removed when the schedule has no third.
TEST_F(AIScheduledAircraft, FliesItsScheduleLegByLeg)
{
    Port a("XAAA", 0), b("XBBB", 2), c("XCCC", 4);
    TestSchedule schedule({{"PTL101", &a, &b, 1000}, {"PTL102", &b, &c, 1000}});
    double clock = 1000;
    KSSharedPtr<AVAIAircraft> ac(new AVAIAircraft(&schedule));
    ac->setClock([&clock] { return clock; });
    EXPECT_STREQ(ac->getCallsign(), "PTL101");
    ASSERT_TRUE(ac->startSchedule(1));
    EXPECT_EQ(ac->getParkingName(), "") << "without a ground network no parking is taken for the push-back";
    EXPECT_EQ(ac->getFlightPlan()->getDepartureIdent(), "XAAA");
    EXPECT_EQ(ac->getFlightPlan()->getArrivalIdent(), "XBBB");

    std::vector<int> legs;
    double maxAltitude = 0, arrivedAtB = 0, leftB = 0;
    bool tookOff = false;
    fly(*ac, clock, 4 * 3600, [&] {
        const AVAIFlightPlan* fp = ac->getFlightPlan();
        if (legs.empty() || legs.back() != fp->getLeg())
            legs.push_back(fp->getLeg());
        maxAltitude = std::max(maxAltitude, ac->getAltitude());
        tookOff = tookOff || ac->getTakeOffStatus() == 3;
        const bool atB = std::string(ac->getCallsign()) == "PTL102" && ac->getSpeed() == 0;
        if (atB && arrivedAtB == 0) {
            arrivedAtB = clock;
            EXPECT_EQ(ac->getParkingName(), "P1") << "the taxi-in's parking, kept for the next push-back";
        }
        if (arrivedAtB > 0 && leftB == 0 && ac->getSpeed() != 0)
            leftB = clock;
    });
    EXPECT_EQ(legs, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(tookOff);
    EXPECT_GT(maxAltitude, 17000);
    EXPECT_STREQ(ac->getCallsign(), "PTL102");
    EXPECT_TRUE(ac->isMarkedForRemoval()) << "no third flight";
    EXPECT_EQ(ac->getFlightPlan()->getDepartureIdent(), "XBBB") << "the plan names the second flight's airports";
    EXPECT_EQ(ac->getFlightPlan()->getArrivalIdent(), "XCCC");
    EXPECT_LT(clock, 1000 + 4 * 3600);
    ASSERT_GT(arrivedAtB, 0);
    EXPECT_NEAR(leftB - arrivedAtB, 1200, 10) << "held at the parking for 20 minutes";
    EXPECT_LT(KSGeodesy::distanceM(ac->getGeodPos(), KSGeod::fromDegM(4.01, 0.0027, ac->getGeodPos().getElevationM())),
              100)
        << "parked at C";
    EXPECT_TRUE(b.taken.expired()) << "B's parking is freed once the plan holds C's";
    EXPECT_FALSE(c.taken.expired());
}

// Flights that cannot be flown: an arrival without the runway its rules choose fails the
// cruise leg, a schedule without an arrival airport, and a first push-back over a ground
// network without a free parking; each aircraft is marked for removal and says which leg failed.
TEST_F(AIScheduledAircraft, UnflyableFlightsAreRemoved)
{
    Port a("XAAA", 0), b("XBBB", 2);
    b.legs.chooseRunway = [](int) { return std::string("27"); };
    struct Case {
        const char* name;
        Port* to;
        int parkingsAtA;
        const char* message;
    } cases[] = {{"unknown runway", &b, 1, "Failed to create waypoints for leg:5"},
                 {"no arrival", nullptr, 1, ""},
                 {"no parking", &b, 0, "Failed to create waypoints for leg:1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        a.parkings = c.parkingsAtA;
        if (c.parkingsAtA == 0)
            a.legs.pushBackRoute = [](const AVAIParkingSpot&) { return std::vector<AVAITaxiNode>{}; };
        TestSchedule schedule({{"PTL201", &a, c.to, 1000}});
        double clock = 1000;
        LogCapture log;
        KSSharedPtr<AVAIAircraft> ac(new AVAIAircraft(&schedule));
        ac->setClock([&clock] { return clock; });
        if (ac->startSchedule(1))
            fly(*ac, clock, 3600, [] {});
        EXPECT_TRUE(ac->isMarkedForRemoval());
        EXPECT_LT(clock, 1000 + 3600);
        const auto messages = log.take();
        if (*c.message) {
            EXPECT_TRUE(LogCapture::contains(messages, c.message));
        }
    }
}

namespace {

// A plan from "from" at the origin north to "to" 1 km on and on to "after".
std::unique_ptr<AVAIFlightPlan> northPlan(double speedKt, bool onGround, const char* toName = "to")
{
    auto fp = std::make_unique<AVAIFlightPlan>();
    const char* names[] = {"from", toName, "after"};
    for (int i = 0; i < 3; ++i) {
        auto w = onGround ? avai_legs::makeGroundWaypoint(names[i], KSGeod::fromDegM(0, 0.009 * i, 0), 0, speedKt)
                          : avai_legs::makeAirWaypoint(names[i], KSGeod::fromDegM(0, 0.009 * i, 3000), 3000, speedKt);
        w->setCrossat(-10000);
        fp->appendWaypoint(std::move(w));
    }
    return fp;
}

} // namespace

// The plan is looked at once its timer passes 0.1 s (the seventh frame at 60 Hz): then the
// heading error first seen toward the waypoint, 20 degrees, makes the speed fraction
// cos 20 x 0.5 + 0.5; a push-back within 10 x |speed| metres of its "PushBackPoint" slows to
// -d/10 knots.
TEST_F(AIScheduledAircraft, PlanFollowing)
{
    KSSharedPtr<AVAIAircraft> ac(new AVAIAircraft);
    ac->setFlightPlan(northPlan(200, false));
    ac->update(1.0 / 60);
    EXPECT_NEAR(ac->getLatitude(), 0, 2e-5) << "placed on the plan's first waypoint, one frame flown";
    EXPECT_NEAR(ac->getHeading(), 0, 1e-3);
    ac->setHeading(20);
    int frames = 1;
    while (ac->getSpeedFraction() == 1 && frames < 20) {
        ac->update(1.0 / 60);
        ++frames;
    }
    EXPECT_GE(frames, 6);
    EXPECT_LE(frames, 8);
    EXPECT_NEAR(ac->getSpeedFraction(), std::cos(20 * M_PI / 180) * 0.5 + 0.5, 1e-3);

    KSSharedPtr<AVAIAircraft> pushed(new AVAIAircraft);
    auto fp = northPlan(-5, true, "PushBackPoint");
    fp->waypoints()[1]->setPos(KSGeod::fromDegM(0, -0.00018, 0));  // 20 m behind
    pushed->setFlightPlan(std::move(fp));
    for (int i = 0; i < 8; ++i)
        pushed->update(1.0 / 60);
    const double d = AVAIFlightPlan::distanceToWaypointM(pushed->getLatitude(), pushed->getLongitude(),
                                                         *pushed->getFlightPlan()->getCurrentWaypoint());
    ASSERT_LT(d, 10 * std::fabs(pushed->getSpeed()));
    EXPECT_NEAR(pushed->getTargetSpeed(), -d / 10, 0.05);
}

// Without a plan the subtree steers: "roll" (exactly) banks to the target roll without the
// heading lock, anything else holds the target heading.
TEST_F(AIScheduledAircraft, ControlPropertiesWithoutAPlan)
{
    struct Case {
        const char* mode;
        bool rollMode;
    } cases[] = {{"roll", true}, {"Roll", false}, {"", false}, {"hdg", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        KSSharedPtr<AVAIAircraft> ac(new AVAIAircraft);
        KSPropertyNode_ptr props(new KSPropertyNode);
        props->setStringValue("controls/flight/lateral-mode", c.mode);
        props->setDoubleValue("controls/flight/target-roll", 15);
        props->setDoubleValue("controls/flight/target-hdg", 45);
        props->setDoubleValue("controls/flight/target-spd", 250);
        ac->setProps(props.get());
        ac->setSpeed(250);
        ac->update(0.05);
        EXPECT_EQ(ac->getHeadingLock(), !c.rollMode);
        if (c.rollMode)
            EXPECT_EQ(ac->getTargetRoll(), 15);
        else
            EXPECT_EQ(ac->getTargetHeading(), 45);
        EXPECT_EQ(ac->getTargetSpeed(), 250);
    }
}

// A scheduled aircraft (standing on its plan's first waypoint) more than 200 nm from the
// user's aircraft is removed; at 199.9 nm it stays.
TEST_F(AIScheduledAircraft, TrafficRange)
{
    KSSharedPtr<AVAIManager> manager(new AVAIManager);
    manager->bind();
    manager->init();
    manager->postinit();
    Port a("XAAA", 0), b("XBBB", 2);
    TestSchedule schedule({{"PTL301", &a, &b, 0}});
    for (const double nm : {199.9, 200.1}) {
        SCOPED_TRACE(nm);
        const KSGeod user = KSGeodesy::direct(KSGeod::fromDegM(0, 0, 3000 * 0.3048), 0, nm * 1852);
        props()->setDoubleValue("/position/latitude-deg", user.getLatitudeDeg());
        props()->setDoubleValue("/position/longitude-deg", user.getLongitudeDeg());
        props()->setDoubleValue("/position/altitude-ft", 3000);
        KSSharedPtr<AVAIAircraft> ac(new AVAIAircraft(&schedule));
        ac->setClock([] { return 0.0; });
        ac->setFlightPlan(northPlan(0, false));
        manager->attach(ac);
        manager->update(0.05);
        manager->update(0.05);
        EXPECT_EQ(ac->isMarkedForRemoval(), nm > 200);
        ac->markForRemoval(true);
        manager->update(0.05);
    }
    manager->shutdown();
    manager->unbind();
}

namespace {

class GroundAt : public AVScenery
{
public:
    bool schedule_scenery(const KSGeod&, double rangeM, double) override
    {
        scheduledRange = rangeM;
        return true;
    }
    bool get_elevation_m(const KSGeod& pos, double& elevation, const keelson::BVHMaterial**, const osg::Node*) override
    {
        ++asked;
        askedFrom = pos.getElevationM();
        elevation = 100;
        return true;
    }
    int asked = 0;
    double askedFrom = 0, scheduledRange = 0;
};

} // namespace

// A taxiing aircraft asks the scenery for the ground below it every 3 to 12 seconds, from
// 20 km up, when it is visible within the visibility of the viewer, and settles onto the
// answer a tenth per step; an invisible one or one out of sight of the viewer does not ask.
TEST_F(AIScheduledAircraft, TaxiingAircraftFollowTheScenery)
{
    KSSharedPtr<GroundAt> scenery(new GroundAt);
    globals->addSubsystem("scenery", scenery.get(), KSSubsystemMgr::GENERAL, 0.0);
    props()->setDoubleValue("/environment/visibility-m", 5000);
    struct Case {
        const char* name;
        bool invisible;
        double viewerLat;
        bool asks;
    } cases[] = {{"in sight", false, 0.001, true}, {"invisible", true, 0.001, false}, {"far", false, 0.2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        props()->setDoubleValue("/sim/current-view/viewer-lat-deg", c.viewerLat);
        scenery->asked = 0;
        KSSharedPtr<AVAIAircraft> ac(new AVAIAircraft);
        ac->setFlightPlan(northPlan(10, true));
        ac->update(0.05);
        ac->setInvisible(c.invisible);
        for (int i = 0; i < 20 * 15; ++i)
            ac->update(0.05);
        EXPECT_EQ(scenery->asked > 0, c.asks);
        if (c.asks) {
            EXPECT_EQ(scenery->askedFrom, 20000);
            EXPECT_EQ(scenery->scheduledRange, 500);
            EXPECT_NEAR(ac->getTargetAltitude(), 328.084, 1e-3);
            EXPECT_NEAR(ac->getAltitude(), 328.084, 1);
        } else {
            EXPECT_NEAR(ac->getAltitude(), 0, 1e-9);
        }
    }
    globals->getSubsystemMgr()->remove("scenery");
}

namespace {

// A controller that writes down what it hears and answers with `instruction`.
class RecordingController : public AVAIController
{
public:
    void announcePosition(int, AVAIFlightPlan*, int, double, double, double, double, double, double, int leg,
                          AVAIAircraft*) override
    {
        announced.push_back(leg);
    }
    void signoff(int) override { ++signoffs; }
    void updateAircraftInformation(int, double, double, double, double, double, double) override { ++updates; }
    AVATCInstruction getInstruction(int) override { return instruction; }
    std::vector<int> announced;
    int signoffs = 0, updates = 0;
    AVATCInstruction instruction;
};

} // namespace

// The controllers of the legs: the departure's start-up (leg 1), ground (2) and tower (3)
// hear the aircraft announce itself, get its reports and are signed off in turn; the tower
// also hears it from the departure hold on. Their instructions steer it: holding stops it,
// a circular wait removes it.
TEST_F(AIScheduledAircraft, ControllersOfTheLegs)
{
    Port a("XAAA", 0), b("XBBB", 2);
    RecordingController startup, groundCtl, tower;
    a.legs.controllerForLeg = [&](int leg) -> AVAIController* {
        return leg == 1 ? &startup : leg == 2 ? &groundCtl : leg == 3 ? &tower : nullptr;
    };
    TestSchedule schedule({{"PTL401", &a, &b, 0}});
    double clock = 0;
    KSSharedPtr<AVAIAircraft> ac(new AVAIAircraft(&schedule));
    ac->setClock([&clock] { return clock; });
    ASSERT_TRUE(ac->startSchedule(1));
    fly(*ac, clock, 1200, [&] {});
    EXPECT_EQ(startup.announced, (std::vector<int>{1, 1}));  // at the start and at "park2"
    EXPECT_GE(startup.signoffs, 1);
    ASSERT_FALSE(groundCtl.announced.empty());
    EXPECT_EQ(groundCtl.announced.front(), 2);
    EXPECT_GT(groundCtl.updates, 0);
    EXPECT_FALSE(tower.announced.empty());
    EXPECT_GT(tower.updates, 0);
    EXPECT_GT(ac->getAltitude(), 1000) << "airborne";

    // A second aircraft told to hold stays where it is, and one in a circular wait goes.
    startup.instruction.holdPosition = true;
    KSSharedPtr<AVAIAircraft> held(new AVAIAircraft(&schedule));
    held->setClock([&clock] { return clock; });
    ASSERT_TRUE(held->startSchedule(1));
    fly(*held, clock, 60, [&] {});
    EXPECT_TRUE(held->getHoldPosition());
    EXPECT_NEAR(held->getSpeed(), 0, 1e-6);
    EXPECT_FALSE(held->isMarkedForRemoval());
    startup.instruction = {};
    startup.instruction.circularWaitResolution = true;
    fly(*held, clock, 1, [&] {});
    EXPECT_TRUE(held->isMarkedForRemoval());
    const int before = startup.signoffs;
    held.reset();
    EXPECT_EQ(startup.signoffs, before + 1) << "signed off when it goes";
}
