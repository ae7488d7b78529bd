// The ground controller: separation, holds, junction claims, push-back and the exchanges.
// Distances are WGS84 geodesics (GeographicLib's GeodSolve agrees with KSGeodesy to well
// below a millimetre at these ranges).
#include "src/ATC/controllers/tests/atc_fixture.hpp"

#include "src/Airports/groundnetwork.hpp"

#include "keelson/math/geodesy.hpp"

#include <gtest/gtest.h>

using atctest::ATCTest;
using atctest::kNoon;

namespace {

class Ground : public ATCTest
{
protected:
    void SetUp() override
    {
        ATCTest::SetUp();
        writeNetwork();
        makeAirport();
        net = airport->groundNetwork();
        ASSERT_TRUE(net && net->numSegments() > 0);
    }

    const AVTaxiNode* node(int index) const
    {
        for (const AVTaxiNodeRef& n : net->allNodes())
            if (n->getIndex() == index)
                return n.get();
        return nullptr;
    }
    int segment(int from, int to) const { return net->findSegment(node(from), node(to))->getIndex(); }

    /// An aircraft on the ground controller at `pos` on segment `on`, heading `heading`.
    AVTrafficRecord& onGround(AVAIAircraft* ac, const KSGeod& pos, double heading, double speed, int on)
    {
        AVGroundController& g = atc().ground();
        g.announcePosition(ac->getID(), ac->getFlightPlan(), on, pos.getLatitudeDeg(), pos.getLongitudeDeg(),
                           heading, speed, 0, 20, 2, ac);
        AVTrafficRecord& rec = *g.searchActiveTraffic(ac->getID());
        rec.currentSegment = on;
        rec.plannedRoute.clear();
        return rec;
    }
    void report(AVAIAircraft* ac, const KSGeod& pos, double heading, double speed)
    {
        atc().ground().updateAircraftInformation(ac->getID(), pos.getLatitudeDeg(), pos.getLongitudeDeg(), heading,
                                                 speed, 0, 0.05);
    }
    AVATCInstruction instruction(const AVAIAircraft* ac) { return atc().ground().getInstruction(ac->getID()); }

    AVGroundNetwork* net = nullptr;
};

} // namespace

TEST_F(Ground, TheFollowerSlowsBehindTheLeaderOrStops)
{
    const KSGeod lead = node(2)->geod();
    AVAIAircraft* leader = makeAircraft("PTL1", 2);
    AVAIAircraft* follower = makeAircraft("PTL2", 2);
    const int s = segment(2, 3);
    onGround(leader, lead, 90, 10, s);
    onGround(follower, KSGeodesy::direct(lead, 270, 100), 90, 10, s);
    struct Case {
        double behindM, heading;
        bool change;
        double speedKt;
    };
    const Case cases[] = {
        {60, 90, true, 6.0},  // (60 / 100) x the leader's 10 kt
        {30, 90, true, 0.0},  // within 1.1 x both radii
        {100, 90, false, 0},  // beyond twice that: the last instruction is cleared
        {50, 0, false, 0},    // ahead, but 90 degrees off the heading
        {80, 90, true, 8.0},
    };
    for (const Case& c : cases) {
        report(follower, KSGeodesy::direct(lead, 270, c.behindM), c.heading, 10);
        const AVATCInstruction i = instruction(follower);
        EXPECT_EQ(i.speedChange, c.change) << c.behindM;
        if (c.change)
            EXPECT_NEAR(i.speedKt, c.speedKt, 1e-4) << c.behindM;
    }

    // The follower waits for the leader: the leader turning toward it gets nothing for it.
    report(leader, lead, 270, 10);
    EXPECT_FALSE(instruction(leader).speedChange);
}

// Only the nearest aircraft ahead counts: a small one 100 m ahead (beyond its reach) hides a
// wide one 150 m ahead that alone would slow the follower.
TEST_F(Ground, OnlyTheNearestAircraftAheadCounts)
{
    const KSGeod start = node(1)->geod();
    AVAIAircraft* follower = makeAircraft("PTL1", 2);
    AVAIAircraft* small = makeAircraft("PTL2", 2);
    AVAIAircraft* wide = makeAircraft("PTL3", 2);
    const int s = segment(1, 2);
    AVGroundController& g = atc().ground();
    onGround(follower, start, 90, 10, s);
    onGround(small, KSGeodesy::direct(start, 90, 100), 90, 10, s);
    const KSGeod far = KSGeodesy::direct(start, 90, 150);
    g.announcePosition(wide->getID(), nullptr, s, far.getLatitudeDeg(), far.getLongitudeDeg(), 90, 10, 0, 60, 2, wide);
    g.searchActiveTraffic(wide->getID())->currentSegment = s;
    report(follower, start, 90, 10);
    EXPECT_FALSE(instruction(follower).speedChange);
    g.signoff(small->getID());
    report(follower, start, 90, 10);
    EXPECT_TRUE(instruction(follower).speedChange) << "150 m is within twice 1.1 x (60 + 20) m";
    EXPECT_NEAR(instruction(follower).speedKt, 15.0, 1e-3);
}

TEST_F(Ground, AClaimedSegmentAheadGetsAHoldAndItsReadback)
{
    AVAIAircraft* ac = makeAircraft("PTL1", 2);
    const KSGeod pos = KSGeodesy::direct(node(2)->geod(), 270, 50);
    AVTrafficRecord& rec = onGround(ac, pos, 90, 10, segment(1, 2));
    rec.plannedRoute = {segment(2, 3), segment(3, 4)};
    net->getSegment(unsigned(segment(2, 3)))->block(999, kNoon - 10, kNoon);
    avSetDouble("/instrumentation/comm[0]/frequencies/selected-mhz", 121.90);

    report(ac, pos, 90, 10);
    ASSERT_EQ(texts(), (std::vector<std::string>{"PTL1. Hold Position. EHXX Field-Ground."}));
    EXPECT_TRUE(heard[0].delivered);
    EXPECT_EQ(rec.transmissionState, 1);
    EXPECT_FALSE(instruction(ac).holdPosition) << "not before the read-back";

    setClock(kNoon + 1);
    report(ac, pos, 90, 10);
    EXPECT_EQ(heard.size(), 1u) << "the frequency is busy";
    setClock(kNoon + 3);
    report(ac, pos, 90, 10);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].text, "EHXX Field-Ground. Holding Position. PTL1.");
    EXPECT_EQ(rec.transmissionState, 0);
    EXPECT_TRUE(instruction(ac).holdPosition);

    // Status 1 always holds; status 2 clears hold and speed.
    ac->setTakeOffStatus(1);
    report(ac, pos, 90, 10);
    EXPECT_TRUE(instruction(ac).holdPosition);
    ac->setTakeOffStatus(2);
    report(ac, pos, 90, 10);
    EXPECT_FALSE(instruction(ac).holdPosition);
    EXPECT_FALSE(instruction(ac).speedChange);
}

// An aircraft taxiing against the route of one about to push back withholds the push-back
// (the start-up answers standby); the claims it leaves expire 30 s after their last renewal.
TEST_F(Ground, TaxiingAgainstAParkedAircraftsRouteWithholdsItsPushBack)
{
    AVAIAircraft* parked = makeAircraft("PTL1", 1, 3);
    scheduleOf(parked).departure = double(kNoon - 500);
    AVStartupController& startup = atc().startup();
    announce(startup, parked, 0);
    AVTrafficRecord& waiting = startup.getRecords()[0];
    waiting.plannedRoute = {segment(2, 3), segment(3, 4)};
    waiting.transmissionState = 8;

    AVAIAircraft* taxiing = makeAircraft("PTL2", 2);
    onGround(taxiing, node(3)->geod(), 270, 10, segment(3, 2));
    AVGroundController& g = atc().ground();
    g.update(0.05);
    EXPECT_FALSE(waiting.pushbackAllowed);
    const AVTaxiSegment* against = net->getSegment(unsigned(segment(2, 3)));
    ASSERT_EQ(against->blocks().size(), 1u);
    EXPECT_EQ(against->blocks()[0].id, parked->getID());
    startup.updateAircraftInformation(parked->getID(), 52.3, 4.75, 0, 0, 0, 1);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back().text, "PTL1. Standby. EHXX Field-Ground.");

    g.signoff(taxiing->getID());
    setClock(kNoon + 20);
    g.update(0.05);
    EXPECT_TRUE(waiting.pushbackAllowed);
    // Now it claims the junctions ahead: the other segments into nodes 3 and 4.
    const AVTaxiSegment* claimed = net->getSegment(unsigned(segment(4, 3)));
    ASSERT_EQ(claimed->blocks().size(), 1u);
    EXPECT_EQ(claimed->blocks()[0].touch, kNoon + 20);

    startup.signoff(parked->getID());
    setClock(kNoon + 50);
    g.update(0.05);
    EXPECT_FALSE(claimed->blocks().empty()) << "30 s after the last renewal it still holds";
    setClock(kNoon + 51);
    g.update(0.05);
    EXPECT_TRUE(claimed->blocks().empty());
}

TEST_F(Ground, BadInputIsLoggedAndSkipped)
{
    AVGroundController& g = atc().ground();
    g.announcePosition(77, nullptr, 3, 52.3, 4.75, 0, 0, 0, 20, 2, nullptr);
    EXPECT_TRUE(g.getRecords().empty()) << "no aircraft, no record";
    g.updateAircraftInformation(77, 52.3, 4.75, 0, 0, 0, 0.05);
    g.signoff(77);
    EXPECT_FALSE(g.hasInstruction(77));

    // Segments the network does not know are skipped.
    AVAIAircraft* ac = makeAircraft("PTL1", 2);
    AVTrafficRecord& rec = onGround(ac, node(2)->geod(), 90, 10, 4000);
    rec.plannedRoute = {-3, 0, 5000};
    g.update(0.05);
    report(ac, node(2)->geod(), 90, 10);
    EXPECT_FALSE(instruction(ac).holdPosition);
}

// The user speaks for the own aircraft: the step is offered at every update until picked.
TEST_F(Ground, TheUsersTaxiRequestWaitsForTheirChoice)
{
    // A traffic aircraft flying under the user's callsign is still traffic.
    avSetString("/sim/multiplay/callsign", "USER");
    AVAIAircraft* namesake = makeAircraft("USER", 2);
    EXPECT_FALSE(AVATCController::isUserAircraft(namesake));

    AVAIAircraft* user = makeAircraft("USER", 2);
    AVATCControllerList::instance().setUserAircraft(user);
    EXPECT_TRUE(AVATCController::isUserAircraft(user));
    user->setTaxiClearanceRequest(true);
    AVTrafficRecord& rec = onGround(user, node(2)->geod(), 90, 0, segment(2, 3));
    avSetInt("/sim/atc/transmission-num", -1);
    AVATCDialog* dialog = AVATCDialog::instance();
    for (int i = 0; i < 3; ++i)
        report(user, node(2)->geod(), 90, 0);
    EXPECT_EQ(dialog->addCount(), 3);
    EXPECT_EQ(dialog->entries().front(), "EHXX Field-Ground. Ready to Taxi. USER.");
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(rec.transmissionState, 0);

    avSetInt("/sim/atc/transmission-num", 0);
    report(user, node(2)->geod(), 90, 0);
    EXPECT_EQ(texts(), (std::vector<std::string>{"EHXX Field-Ground. Ready to Taxi. USER."}));
    EXPECT_EQ(avGetInt("/sim/atc/transmission-num"), -1);
    EXPECT_TRUE(dialog->entries().empty());
    EXPECT_EQ(rec.transmissionState, 3);
    EXPECT_TRUE(instruction(user).holdPosition);

    setClock(kNoon + 15);
    report(user, node(2)->geod(), 90, 0);
    EXPECT_EQ(heard.size(), 1u) << "not within 15 s";
    setClock(kNoon + 16);
    report(user, node(2)->geod(), 90, 0);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].text, "USER. Cleared to taxi. EHXX Field-Ground.");
    EXPECT_EQ(rec.transmissionState, 4);
}
