// Traffic records and runway queues.
#include "src/ATC/controllers/tests/atc_fixture.hpp"

#include <gtest/gtest.h>

using atctest::ATCTest;
using atctest::kNoon;

namespace {

// Gives waypoint i the route index 10 + i, so a route index cannot be mistaken for a waypoint's
// position in the plan.
std::unique_ptr<AVAIFlightPlan> planOf(int waypoints)
{
    auto plan = std::make_unique<AVAIFlightPlan>();
    for (int i = 0; i < waypoints; ++i) {
        auto w = avai_legs::makeGroundWaypoint(std::to_string(i), KSGeod::fromDeg(4.75, 52.3), 0, 10);
        w->setRouteIndex(10 + i);
        plan->appendWaypoint(std::move(w));
    }
    return plan;
}

} // namespace

TEST(TrafficRecord, ANewRecordAllowsTransmissionsAndPushBackOnly)
{
    const AVTrafficRecord r;
    EXPECT_TRUE(r.transmissionsAllowed);
    EXPECT_TRUE(r.pushbackAllowed);
    EXPECT_EQ(r.aircraftId + r.blockerId + r.currentSegment + r.leg + r.frequencyStep + r.transmissionState +
                  r.priority,
              0);
    EXPECT_TRUE(r.plannedRoute.empty());
    EXPECT_FALSE(r.instruction.hasInstruction());
    EXPECT_EQ(r.latitudeDeg + r.longitudeDeg + r.headingDeg + r.speedKt + r.altitudeFt + r.radiusM, 0);
    EXPECT_TRUE(r.runway.empty());
    EXPECT_EQ(r.getAircraft(), nullptr);

    AVATCInstruction holding;
    holding.holdingPattern = true;
    EXPECT_TRUE(holding.hasInstruction()) << "every flag counts, also one nothing here sets";
}

// The planned route is built once from waypoints 2..n-1, then consumed one segment per
// report; a report off the plan is logged and still drops the head.
TEST(TrafficRecord, PlannedRouteIsBuiltOnceThenConsumed)
{
    AVTrafficRecord r;
    // The route indexes of the five waypoints are 10 to 14; the first two are skipped, which
    // leaves 12, 13 and 14. Position 3 is not looked up in the plan.
    r.setPositionAndIntentions(3, *planOf(5));
    EXPECT_EQ(r.currentSegment, 3);
    EXPECT_EQ(r.plannedRoute, (std::vector<int32_t>{12, 13, 14}));

    AVTrafficRecord two;
    two.setPositionAndIntentions(1, *planOf(2));
    EXPECT_TRUE(two.plannedRoute.empty());

    AVTrafficRecord off;
    off.plannedRoute = {5, 6};
    off.setPositionAndIntentions(7, *planOf(5));
    EXPECT_EQ(off.currentSegment, 7);
    EXPECT_EQ(off.plannedRoute, (std::vector<int32_t>{6})) << "the plan is not consulted";
}

TEST(TrafficRecord, ConflictCheckSearchesOnlyTheOwnRoute)
{
    AVTrafficRecord a, b;
    a.currentSegment = 3;
    a.plannedRoute = {4, 9};
    b.currentSegment = 9;
    // a is heading for 9, where b stands, but b has no route and stands elsewhere than a, so the
    // answer depends on who asks.
    EXPECT_TRUE(a.checkPositionAndIntentions(b));
    EXPECT_FALSE(b.checkPositionAndIntentions(a));
    b.plannedRoute = {3};
    EXPECT_TRUE(b.checkPositionAndIntentions(a));
    b.currentSegment = 3;
    b.plannedRoute.clear();
    EXPECT_TRUE(b.checkPositionAndIntentions(a)) << "same segment";
}

TEST_F(ATCTest, AnAircraftMarkedForRemovalIsNeverDue)
{
    makeAirport();
    AVAIAircraft* ac = makeAircraft("PTL1");
    scheduleOf(ac).departure = kNoon - 3600;
    AVTrafficRecord r;
    r.setAircraft(ac);
    EXPECT_TRUE(r.isDueForDeparture(0));
    // With the clock at kNoon, 30 s are still to go: margin 0 falls short, and margin 31 reaches
    // just past the departure.
    scheduleOf(ac).departure = kNoon + 30;
    EXPECT_FALSE(r.isDueForDeparture(0));
    EXPECT_TRUE(r.isDueForDeparture(31));
    scheduleOf(ac).departure = kNoon - 3600;
    // The departure is an hour overdue here, so only the mark can make the answer false.
    ac->markForRemoval();
    EXPECT_FALSE(r.isDueForDeparture(0));
}

// Slots 60 s apart from the slots before and after them; a gap counts when over 120 s.
TEST_F(ATCTest, ArrivalSlots)
{
    // The clock stands before all the stored slots, so none is dropped as past and each grant adds
    // exactly one.
    setClock(100);
    struct Case {
        std::vector<int64_t> stored;
        int64_t eta, granted;
    };
    // Two cases traced: 950 on 1000 and 1100 finds the gap of 100 s too narrow and goes behind the
    // last slot, to 1160. 1000 on 1000 and 1200 equals a stored slot, so it is neither inside the
    // gap nor before it, and goes to 1260.
    const Case cases[] = {
        {{}, 1234, 1234},
        {{1000}, 1030, 1060},
        {{1000}, 1061, 1061},
        {{1000, 1100}, 900, 900},
        {{1000, 1100}, 950, 1160},
        {{1000, 1200}, 1030, 1060},
        {{1000, 1200}, 1100, 1100},
        {{1000, 1200}, 1180, 1260},  // not 20 s before the next slot
        {{1000, 1200}, 1000, 1260},
        {{1000, 1300, 1400}, 990, 1060},
        {{1000, 1300, 1400}, 1250, 1460},
    };
    for (const Case& c : cases) {
        AVRunwayQueue q("09");
        q.arrivalSlots = {c.stored.begin(), c.stored.end()};
        EXPECT_EQ(q.requestArrivalSlot(c.eta), c.granted) << "eta " << c.eta << " on " << c.stored.size();
        EXPECT_EQ(q.arrivalSlots.count(c.granted), 1u) << "stored";
        EXPECT_EQ(q.arrivalSlots.size(), c.stored.size() + 1);
    }

    setClock(1500);
    AVRunwayQueue q("09");
    q.arrivalSlots = {1000, 1200, 1600};
    // 1100 fits between 1000 and 1200, then everything before 1500 is erased, the new slot
    // included; 1600 remains.
    EXPECT_EQ(q.requestArrivalSlot(1100), 1100) << "granted, although past";
    EXPECT_EQ(std::vector<int64_t>(q.arrivalSlots.begin(), q.arrivalSlots.end()), (std::vector<int64_t>{1600}))
        << "the past is forgotten";
}

TEST_F(ATCTest, ApproachQueuesAreKeptByExactRunwayName)
{
    makeAirport();
    AVApproachController& app = atc().approach();
    AVRunwayQueue& first = app.getRunwayQueue("09L");
    EXPECT_EQ(first.clearedId, 0);
    EXPECT_DOUBLE_EQ(first.finalApproachDistanceM, 11112.0);
    first.arrivalSlots.insert(kNoon);
    // The slot put in through the first reference shows up here, so the controller hands out the
    // stored queue and not a copy.
    EXPECT_EQ(app.getRunwayQueue("09L").arrivalSlots.size(), 1u);
    EXPECT_TRUE(app.getRunwayQueue("09l").arrivalSlots.empty()) << "a second queue";
    // The grant comes from the same queue: kNoon is taken, so kNoon + 30 moves to 60 s after it.
    EXPECT_EQ(atc().grantArrivalSlot("09L", kNoon + 30), kNoon + 60);
}
