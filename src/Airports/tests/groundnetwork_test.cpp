#include "src/Airports/groundnetwork.hpp"
#include "src/Airports/runways.hpp"
#include "src/Navaids/tests/cache_fixture.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using navtest::LogCapture;

// A node `north` and `east` degrees from a point near Amsterdam.
AVTaxiNodeRef node(int index, double north, double east, bool onRunway = false)
{
    return new AVTaxiNode(AVPositioned::TAXI_NODE, index, KSGeod::fromDeg(4.75 + east, 52.3 + north), onRunway, 0);
}

AVParkingRef parking(int index, double north, double east, const std::string& name = "P")
{
    return new AVParking(index, KSGeod::fromDeg(4.75 + east, 52.3 + north), 0.0, 20.0, name, "gate", "");
}

double chord(const AVTaxiNodeRef& a, const AVTaxiNodeRef& b) { return (a->cart() - b->cart()).length(); }

/// The names of a route's nodes in `n`, in order, and what its steps cost by hand: each
/// step's chord, and the runway penalty for a step onto a runway node.
std::pair<std::string, double> namesAndCost(const AVTaxiRoute& route, const std::map<char, AVTaxiNodeRef>& n)
{
    std::string names;
    double cost = 0.0;
    for (const AVTaxiNodeRef& node : route.nodes())
        for (const auto& [name, candidate] : n)
            if (candidate == node) {
                if (!names.empty())
                    cost += chord(n.at(names.back()), candidate) +
                            (candidate->getIsOnRunway() ? AVGroundNetwork::kRunwayPenalty : 0.0);
                names += name;
            }
    return {names, cost};
}

TEST(GroundNetwork, InitPairsEachSegmentWithTheFirstReverseAndNumbersFromOne)
{
    AVGroundNetwork net(nullptr);
    AVTaxiNodeRef a = node(1, 0, 0), b = node(2, 0.001, 0), c = node(3, 0.002, 0);
    net.addSegment(a, b);  // 1
    net.addSegment(b, a);  // 2
    net.addSegment(b, a);  // 3: takes 1, which then points to 3; 2 keeps pointing to 1
    net.addSegment(c, c);  // 4: its own opposite
    net.addSegment(b, c);  // 5: no reverse
    net.init();
    EXPECT_TRUE(net.exists());
    EXPECT_EQ(net.getSegment(0), nullptr);
    EXPECT_EQ(net.getSegment(6), nullptr);
    ASSERT_NE(net.getSegment(5), nullptr);
    EXPECT_EQ(net.getSegment(5)->getIndex(), 5);
    EXPECT_EQ(net.getSegment(1)->opposite(), net.getSegment(3));
    EXPECT_EQ(net.getSegment(2)->opposite(), net.getSegment(1));
    EXPECT_EQ(net.getSegment(3)->opposite(), net.getSegment(1));
    EXPECT_EQ(net.getSegment(4)->opposite(), net.getSegment(4));
    EXPECT_EQ(net.findOppositeSegment(5), nullptr);
    EXPECT_EQ(net.allNodes().size(), 3u);

    LogCapture log;
    net.init();
    EXPECT_TRUE(log.saw("duplicate ground-network init"));
    EXPECT_EQ(net.getSegment(1)->opposite(), net.getSegment(3));
}

TEST(GroundNetwork, RoutesCostPenaltiesButReportTheirPhysicalLength)
{
    // a - b - c along a row, b on the runway, p a parking beside c.
    AVGroundNetwork net(nullptr);
    AVTaxiNodeRef a = node(1, 0, 0), b = node(2, 0, 0.001, true), c = node(3, 0, 0.002);
    AVParkingRef p = parking(4, 0.0005, 0.002);
    AVTaxiNodeRef lone = node(9, 0.01, 0.01);
    net.addParking(p);
    net.addSegment(a, b);
    net.addSegment(a, b);  // a second a->b: the first one's index enters the route
    net.addSegment(b, c);
    net.addSegment(c, p);
    net.init();

    AVTaxiRoute route = net.findShortestRoute(a.get(), p.get(), true);
    ASSERT_EQ(route.size(), 4u);
    EXPECT_EQ(route.routes(), (std::vector<int>{1, 3, 4}));
    const double length = chord(a, b) + chord(b, c) + chord(c, AVTaxiNodeRef(p.get()));
    EXPECT_NEAR(route.getDistance(), length, 1e-9);
    EXPECT_NEAR(route.getCost(), length + 10000.0 + 1000.0, 1e-9);

    AVTaxiRoute self = net.findShortestRoute(c.get(), c.get());
    EXPECT_EQ(self.size(), 1u);
    EXPECT_TRUE(self.routes().empty());
    EXPECT_EQ(self.getDistance(), 0.0);

    LogCapture log;
    EXPECT_TRUE(net.findShortestRoute(p.get(), a.get(), true).empty());
    EXPECT_TRUE(log.saw("Failed to find route from waypoint 4 to 1 at"));
    LogCapture quiet;
    EXPECT_TRUE(net.findShortestRoute(a.get(), lone.get(), false).empty());
    EXPECT_FALSE(quiet.saw("Failed to find route"));
    EXPECT_THROW(net.findShortestRoute(nullptr, a.get()), ks_exception);
}

TEST(GroundNetwork, SearchesOnOneNetworkAnswerAsOnAFreshOne)
{
    // A search stops at its goal and leaves its scratch behind: the nodes still waiting, the
    // labels of the last search. Each route asked in turn of one network must be the one a
    // network that never searched gives, on a jittered 6 x 6 grid with a runway row, a
    // parking and arcs both ways (a few one way only).
    constexpr int side = 6;
    auto build = [](AVGroundNetwork& net, std::vector<AVTaxiNodeRef>& nodes) {
        for (int r = 0; r < side; ++r)
            for (int c = 0; c < side; ++c) {
                const int i = r * side + c;
                const double north = r * 0.0004 + 0.00003 * ((i * 7) % 5), east = c * 0.0006 + 0.00004 * ((i * 3) % 7);
                if (i == 14)
                    nodes.emplace_back(parking(i, north, east).get());
                else
                    nodes.emplace_back(node(i, north, east, r == 3));
            }
        net.addParking(AVParkingRef(static_cast<AVParking*>(nodes[14].get())));
        for (int r = 0; r < side; ++r)
            for (int c = 0; c < side; ++c) {
                const int a = r * side + c;
                if (c + 1 < side) {
                    net.addSegment(nodes[a], nodes[a + 1]);
                    if (a % 5 != 0)
                        net.addSegment(nodes[a + 1], nodes[a]);
                }
                if (r + 1 < side) {
                    net.addSegment(nodes[a], nodes[a + side]);
                    net.addSegment(nodes[a + side], nodes[a]);
                }
                if (r + 1 < side && c + 1 < side && (a % 3) == 0)
                    net.addSegment(nodes[a], nodes[a + side + 1]);
            }
        net.init();
    };
    AVGroundNetwork used(nullptr);
    std::vector<AVTaxiNodeRef> usedNodes;
    build(used, usedNodes);
    const std::pair<int, int> asks[] = {{0, 35}, {35, 0}, {0, 14}, {14, 20}, {5, 30}, {30, 5}, {7, 7},
                                        {0, 35}, {12, 23}, {33, 2}, {20, 14}, {1, 34}, {35, 0}, {18, 17}};
    for (const auto& [from, to] : asks) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        AVGroundNetwork fresh(nullptr);
        std::vector<AVTaxiNodeRef> freshNodes;
        build(fresh, freshNodes);
        const AVTaxiRoute expected = fresh.findShortestRoute(freshNodes[from].get(), freshNodes[to].get(), false);
        const AVTaxiRoute got = used.findShortestRoute(usedNodes[from].get(), usedNodes[to].get(), false);
        ASSERT_FALSE(expected.empty());
        std::vector<int> expectedIndices, gotIndices;
        for (const AVTaxiNodeRef& n : expected.nodes())
            expectedIndices.push_back(n->getIndex());
        for (const AVTaxiNodeRef& n : got.nodes())
            gotIndices.push_back(n->getIndex());
        EXPECT_EQ(gotIndices, expectedIndices);
        EXPECT_EQ(got.routes(), expected.routes());
        EXPECT_EQ(got.getDistance(), expected.getDistance());
        EXPECT_EQ(got.getCost(), expected.getCost());
        EXPECT_EQ(gotIndices.front(), from);
        EXPECT_EQ(gotIndices.back(), to);
    }
}

TEST(GroundNetwork, EqualRoutesAreChosenByTheOrderTheNodesJoined)
{
    // Two ways of exactly the same cost: nodes at one place, reached by the same steps. The
    // way chosen is the one through the node that joined the network first, whatever order
    // its segments were added in; a chain of ties keeps that rule at every step. Nodes are
    // named by letter: s the start, g the goal, b and c one place, e and f another.
    const struct {
        const char* what;
        std::vector<std::pair<char, char>> segments;
        char from, to;
        std::string route;
    } cases[] = {
        {"b joins first", {{'s', 'b'}, {'s', 'c'}, {'b', 'g'}, {'c', 'g'}}, 's', 'g', "sbg"},
        {"c joins first", {{'s', 'c'}, {'s', 'b'}, {'b', 'g'}, {'c', 'g'}}, 's', 'g', "scg"},
        {"c joins first through the goal's side", {{'c', 'g'}, {'b', 'g'}, {'s', 'b'}, {'s', 'c'}}, 's', 'g', "scg"},
        {"the way back", {{'g', 'b'}, {'g', 'c'}, {'b', 's'}, {'c', 's'}}, 'g', 's', "gbs"},
        {"two ties in a row",
         {{'s', 'c'}, {'s', 'b'}, {'b', 'f'}, {'b', 'e'}, {'c', 'e'}, {'c', 'f'}, {'e', 'g'}, {'f', 'g'}},
         's', 'g', "scfg"},
        {"a tie behind a cheaper way is not taken", {{'s', 'b'}, {'s', 'c'}, {'b', 'g'}, {'c', 'g'}, {'s', 'g'}},
         's', 'g', "sg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // b and c share a place, as do e and f.
        std::map<char, AVTaxiNodeRef> nodes = {{'s', node(1, 0, 0)},          {'b', node(2, 0.001, 0.001)},
                                               {'c', node(3, 0.001, 0.001)},  {'e', node(4, 0.0005, 0.002)},
                                               {'f', node(5, 0.0005, 0.002)}, {'g', node(6, 0, 0.003)}};
        AVGroundNetwork net(nullptr);
        for (const auto& [from, to] : c.segments)
            net.addSegment(nodes.at(from), nodes.at(to));
        net.init();
        const AVTaxiRoute route = net.findShortestRoute(nodes.at(c.from).get(), nodes.at(c.to).get(), false);
        std::string names;
        for (const AVTaxiNodeRef& n : route.nodes())
            for (const auto& [name, candidate] : nodes)
                if (candidate == n)
                    names += name;
        EXPECT_EQ(names, c.route);
        // The same answer from a search after others on the same network.
        net.findShortestRoute(nodes.at(c.to).get(), nodes.at(c.from).get(), false);
        const AVTaxiRoute again = net.findShortestRoute(nodes.at(c.from).get(), nodes.at(c.to).get(), false);
        EXPECT_EQ(again.routes(), route.routes());
    }
}

TEST(GroundNetwork, PenalisedStepsCostWhatAPlainSearchFinds)
{
    // Runway rows and parkings make steps that cost far more than their length, so costs
    // are entered, lowered and taken out far ahead of those being settled. On a jittered
    // 9 x 9 grid with two runway rows, a column of parkings and arcs both ways (some one
    // way), each route's cost must be the one a plain search over every node finds.
    constexpr int side = 9;
    AVGroundNetwork net(nullptr);
    std::vector<AVTaxiNodeRef> nodes;
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            const int i = r * side + c;
            const double north = r * 0.0004 + 0.00005 * ((i * 5) % 7), east = c * 0.0006 + 0.00003 * ((i * 3) % 11);
            if (c == 4 && r % 2 == 1)
                nodes.emplace_back(parking(i, north, east).get());
            else
                nodes.emplace_back(node(i, north, east, r == 2 || r == 6));
        }
    for (const AVTaxiNodeRef& n : nodes)
        if (n->type() == AVPositioned::PARKING_STAND)
            net.addParking(AVParkingRef(static_cast<AVParking*>(n.get())));
    std::vector<std::vector<std::pair<int, double>>> out(nodes.size());
    const auto arc = [&](int a, int b) {
        net.addSegment(nodes[a], nodes[b]);
        double w = chord(nodes[a], nodes[b]);
        if (nodes[b]->type() == AVPositioned::PARKING_STAND)
            w += AVGroundNetwork::kParkingPenalty;
        if (nodes[b]->getIsOnRunway())
            w += AVGroundNetwork::kRunwayPenalty;
        out[a].emplace_back(b, w);
    };
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            const int a = r * side + c;
            if (c + 1 < side) {
                arc(a, a + 1);
                if (a % 4 != 0)
                    arc(a + 1, a);
            }
            if (r + 1 < side) {
                arc(a, a + side);
                arc(a + side, a);
            }
            if (r + 1 < side && c + 1 < side && a % 3 == 0)
                arc(a, a + side + 1), arc(a + side + 1, a);
        }
    net.init();
    const auto plain = [&](int from, int to) {
        std::vector<double> cost(nodes.size(), std::numeric_limits<double>::infinity());
        std::vector<bool> done(nodes.size(), false);
        cost[from] = 0.0;
        for (;;) {
            int u = -1;
            for (int v = 0; v < static_cast<int>(nodes.size()); ++v)
                if (!done[v] && cost[v] < std::numeric_limits<double>::infinity() && (u < 0 || cost[v] < cost[u]))
                    u = v;
            if (u < 0 || u == to)
                return cost[to];
            done[u] = true;
            for (const auto& [v, w] : out[u])
                cost[v] = std::min(cost[v], cost[u] + w);
        }
    };
    const std::pair<int, int> asks[] = {{0, 80}, {80, 0}, {0, 13}, {13, 67}, {8, 72}, {72, 8},
                                        {40, 40}, {22, 58}, {31, 49}, {76, 4}, {0, 80}, {5, 75}};
    for (const auto& [from, to] : asks) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        const AVTaxiRoute route = net.findShortestRoute(nodes[from].get(), nodes[to].get(), false);
        ASSERT_FALSE(route.empty());
        EXPECT_DOUBLE_EQ(route.getCost(), plain(from, to));
        EXPECT_EQ(route.nodes().front(), nodes[from]);
        EXPECT_EQ(route.nodes().back(), nodes[to]);
    }
}

TEST(GroundNetwork, AFarAheadCostLoweredLaterIsSettledInItsTurn)
{
    // x is first reached through v at about 1500 m, far ahead of everything then waiting,
    // and lowered through w to about 891 m; g is reached through x at about 901 m and by
    // its own way at about 969 m. Settled out of turn, x would leave g to its own way.
    const double m = 1.0 / 111250.0, e = 1.0 / 68100.0;  // degrees a metre north, east
    std::map<char, AVTaxiNodeRef> n = {{'s', node(1, 0, 0)},         {'m', node(2, 0, 300 * e)},
                                       {'M', node(3, 0, 350 * e)},   {'v', node(4, -500 * m, 0)},
                                       {'w', node(5, 450 * m, 0)},   {'x', node(6, 500 * m, 0)},
                                       {'g', node(7, 510 * m, 0)}};
    AVGroundNetwork net(nullptr);
    for (const char* step : {"sm", "sM", "sv", "mw", "wx", "vx", "xg", "Mg"})
        net.addSegment(n.at(step[0]), n.at(step[1]));
    net.init();
    const struct {
        char to;
        std::string route;
    } cases[] = {{'x', "smwx"}, {'g', "smwxg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        const AVTaxiRoute route = net.findShortestRoute(n.at('s').get(), n.at(c.to).get(), false);
        const auto [names, cost] = namesAndCost(route, n);
        EXPECT_EQ(names, c.route);
        EXPECT_DOUBLE_EQ(route.getCost(), cost);
    }
}

TEST(GroundNetwork, AWayThatFirstLeadsAwayFromTheGoalIsTakenWhenCheaper)
{
    // The search orders nodes by their cost so far plus their distance to the goal: a way
    // whose first steps lead away from the goal, or wide of it, must still win when it is
    // the cheaper. s to g is 1000 m north, straight through r, a runway node (1000 m more);
    // the other way first goes 100 m south to a, then east to b, north to c and back west
    // to g: 1800 m when b and c are 300 m east, 2400 m when they are 600 m east.
    const double m = 1.0 / 111250.0, e = 1.0 / 68100.0;  // degrees a metre north, east
    const struct {
        const char* what;
        double eastM;
        std::string there, back;
    } cases[] = {
        {"the way round is cheaper", 300.0, "sabcg", "gcbas"},
        {"the runway is cheaper", 600.0, "srg", "grs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<char, AVTaxiNodeRef> n = {{'s', node(1, 0, 0)},
                                           {'r', node(2, 500 * m, 0, true)},
                                           {'g', node(3, 1000 * m, 0)},
                                           {'a', node(4, -100 * m, 0)},
                                           {'b', node(5, -100 * m, c.eastM * e)},
                                           {'c', node(6, 1000 * m, c.eastM * e)}};
        AVGroundNetwork net(nullptr);
        for (const char* step : {"sr", "rg", "sa", "ab", "bc", "cg"}) {
            net.addSegment(n.at(step[0]), n.at(step[1]));
            net.addSegment(n.at(step[1]), n.at(step[0]));
        }
        net.init();
        for (const auto& [from, to, expected] : {std::tuple{'s', 'g', c.there}, std::tuple{'g', 's', c.back}}) {
            const AVTaxiRoute route = net.findShortestRoute(n.at(from).get(), n.at(to).get(), false);
            const auto [names, cost] = namesAndCost(route, n);
            EXPECT_EQ(names, expected);
            EXPECT_DOUBLE_EQ(route.getCost(), cost);
        }
    }
}

TEST(GroundNetwork, RouteSteppingGivesTheFirstSegmentNegated)
{
    AVGroundNetwork net(nullptr);
    AVTaxiNodeRef a = node(1, 0, 0), b = node(2, 0, 0.001), c = node(3, 0, 0.002);
    net.addSegment(b, c);
    net.addSegment(a, b);
    net.init();
    AVTaxiRoute route = net.findShortestRoute(a.get(), c.get());
    std::vector<std::pair<int, int>> steps;
    AVTaxiNodeRef n;
    int index = 0;
    while (route.next(n, index))
        steps.emplace_back(n->getIndex(), index);
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{1, -2}, {2, 2}, {3, 1}}));
    AVTaxiRoute copy(route);
    ASSERT_TRUE(copy.next(n, index));
    EXPECT_EQ(n->getIndex(), 1);

    AVTaxiRoute empty;
    LogCapture log;
    EXPECT_THROW(empty.next(n, index), ks_range_exception);
    EXPECT_TRUE(log.saw("Misconfigured TaxiRoute : 0 0"));
}

TEST(GroundNetwork, BlocksKeepTheEarliestTimeAndExpireOneAtATime)
{
    AVGroundNetwork net(nullptr);
    AVTaxiNodeRef a = node(1, 0, 0), b = node(2, 0, 0.001), c = node(3, 0.001, 0.001), d = node(4, 0.001, 0);
    net.addSegment(a, b);
    net.addSegment(c, b);
    net.addSegment(d, b);
    net.addSegment(a, d);
    net.init();
    AVTaxiSegment* ab = net.getSegment(1);
    AVTaxiSegment* cb = net.getSegment(2);

    net.blockSegmentsEndingAt(ab, 7, 200, 100);  // cb and db, not ab
    EXPECT_TRUE(ab->blocks().empty());
    ASSERT_EQ(cb->blocks().size(), 1u);
    cb->block(8, 150, 110);
    EXPECT_EQ(cb->blocks().front().id, 8);
    // Lowering 7's time puts it first again, with the new touch.
    cb->block(7, 120, 120);
    cb->block(7, 300, 125);
    ASSERT_EQ(cb->blocks().size(), 2u);
    EXPECT_EQ(cb->blocks().front().id, 7);
    EXPECT_EQ(cb->blocks().front().blockTime, 120);
    EXPECT_EQ(cb->blocks().front().touch, 125);
    EXPECT_FALSE(cb->hasBlock(120));
    EXPECT_TRUE(cb->hasBlock(121));

    net.unblockAllSegments(155);  // touched at 125: not yet 30 s old
    EXPECT_EQ(cb->blocks().size(), 2u);
    net.unblockAllSegments(156);
    ASSERT_EQ(cb->blocks().size(), 1u);
    EXPECT_EQ(cb->blocks().front().id, 8);
    EXPECT_EQ(net.getSegment(3)->blocks().size(), 0u);  // db's only block went the same call

    net.blockSegmentsEndingAt(net.getSegment(4), 9, 0, 0);  // the only segment into d
    EXPECT_TRUE(net.getSegment(4)->blocks().empty());
    EXPECT_THROW(net.blockSegmentsEndingAt(nullptr, 1, 0, 0), ks_exception);
}

TEST(GroundNetwork, NearestNodeQueriesSkipWhatTheyMust)
{
    AVGroundNetwork net(nullptr);
    // A runway along the equator of this grid, 09 starting at the origin, 2 km long.
    const AVRunway runway(1, 0, "09", KSGeod::fromDeg(4.75, 52.3), 90.0, 2000.0, 45.0, 0.0, 0.0, 1);
    AVTaxiNodeRef onRunway = node(1, 0, 0.005, true);
    AVTaxiNodeRef beside = node(2, 0.0002, 0.005);     // about 22 m from the centreline
    AVTaxiNodeRef farther = node(3, 0.001, 0.005);     // about 111 m
    AVParkingRef stand = parking(4, 0.0001, 0.0051);
    net.addParking(stand);
    net.addSegment(onRunway, beside);
    net.addSegment(beside, farther);
    net.init();

    const KSGeod here = onRunway->geod();
    EXPECT_EQ(net.findNearestNode(here), onRunway);
    EXPECT_EQ(net.findNearestNodeOnRunway(KSGeod::fromDeg(4.76, 52.31)), onRunway);
    EXPECT_EQ(net.findNearestNodeOffRunway(here, &runway, 10.0), beside);
    EXPECT_EQ(net.findNearestNodeOffRunway(here, &runway, 50.0), farther);
    EXPECT_EQ(net.findNearestNodeOffRunway(here, &runway, 500.0), nullptr);
    EXPECT_EQ(net.findParkingByName("P"), stand);
    EXPECT_EQ(net.findParkingByName("p"), nullptr);

    AVGroundNetwork empty(nullptr);
    empty.init();
    EXPECT_TRUE(empty.exists());
    EXPECT_EQ(empty.findNearestNode(here), nullptr);
    EXPECT_TRUE(empty.findShortestRoute(onRunway.get(), beside.get(), false).empty());
}

TEST(GroundNetwork, SegmentWithoutBothNodesIsRefused)
{
    AVTaxiNodeRef a = node(1, 0, 0);
    EXPECT_THROW(AVTaxiSegment(a.get(), nullptr), ks_exception);
}

// The ground below a node comes from the scenery while the file gave it none.
class SceneryAt : public AVScenery
{
public:
    bool get_elevation_m(const KSGeod& pos, double& elevation, const keelson::BVHMaterial**, const osg::Node*) override
    {
        asked = pos.getElevationM();
        if (!answer)
            return false;
        elevation = 12.0;
        return true;
    }
    bool answer = false;
    double asked = 0;
};

TEST(GroundNetwork, NodeElevationComesFromTheSceneryOnceItAnswers)
{
    AVGlobals globals;
    theGlobalState = &globals;
    KSSharedPtr<SceneryAt> scenery(new SceneryAt);
    globals.addSubsystem("scenery", scenery.get(), KSSubsystemMgr::GENERAL, 0.0);
    AVTaxiNodeRef n = node(1, 0, 0);
    EXPECT_EQ(n->getElevationFt(), 0.0);
    EXPECT_EQ(scenery->asked, 9000.0);
    scenery->answer = true;
    EXPECT_NEAR(n->getElevationFt(), 12.0 * 3.2808398950131235, 1e-9);
    EXPECT_NEAR(n->getElevationM(), 12.0, 1e-9);
    scenery->answer = false;
    EXPECT_NEAR(n->getElevationM(), 12.0, 1e-9);
    globals.getSubsystemMgr()->remove("scenery");
    theGlobalState = nullptr;
}

} // namespace
