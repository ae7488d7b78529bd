// The AI aircraft on generated legs against their floors:
// - one AI manager update of 500 scheduled aircraft flying legs made by the leg generators
//   (taxiing, climbing, cruising, descending), against a plain loop that steps each with
//   GeographicLib's Geodesic::Direct, the least a moving aircraft costs;
// - 1000 taxi-out legs over a 2000-node ground network (a jittered grid with a runway row),
//   against Boost.Graph's dijkstra_shortest_paths (stopped at the goal, as ours is) for the
//   same routes plus a Geodesic::Direct call for each of their waypoints.

#include "bench/common/ratio_reporter.hpp"
#include "bench/navaids/graph_goal.hpp"

#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/aircraft/ai_schedule.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/perfdb/performance_db.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/Airports/ai_leg_airport.hpp"
#include "src/Airports/groundnetwork.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <benchmark/benchmark.h>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <GeographicLib/Geodesic.hpp>

#include <memory>
#include <random>
#include <vector>

namespace {

// An airport on the equator at `lonDeg` with runway 09 and no ground network.
AVAILegAirport airportAt(const std::string& id, double lonDeg)
{
    AVAILegAirport a;
    a.id = id;
    a.reference = KSGeod::fromDegM(lonDeg + 0.01, 0.003, 0);
    a.chooseRunway = [](int) { return std::string("09"); };
    // The lambdas hold lonDeg by value, since they are called after airportAt has returned. The
    // runway is a line from longitude lonDeg on the equator heading east: along = 1500 is the
    // middle of its 3000.
    a.runway = [lonDeg](const std::string&) -> std::optional<AVAIRunwayLine> {
        return AVAIRunwayLine{
            "09", [lonDeg](double along) { return KSGeodesy::direct(KSGeod::fromDegM(lonDeg, 0, 0), 90, along); }, 3000};
    };
    a.hasParkings = true;
    a.allocateParking = [lonDeg](double radius, const std::string&, const std::string&, const std::string&) {
        return std::optional<AVAIParkingSpot>(
            AVAIParkingSpot{"P1", KSGeod::fromDegM(lonDeg + 0.01, 0.0027, 0), 180, radius, -1, -1, nullptr});
    };
    return a;
}

// A timetable that never runs out: next() swaps the two airports and reports success, so XAAA to
// XBBB is followed by XBBB to XAAA, and so on. It does not own the airports, which must outlive
// it.
class Schedule : public AVAIScheduleInterface
{
public:
    Schedule(const AVAILegAirport* from, const AVAILegAirport* to) : _from(from), _to(to) {}
    std::string getCallsign() const override { return "BNC1"; }
    const AVAILegAirport* getDepartureAirport() const override { return _from; }
    const AVAILegAirport* getArrivalAirport() const override { return _to; }
    bool next() override
    {
        std::swap(_from, _to);
        return true;
    }
    int getCruiseAlt() const override { return 180; }
    double getSpeed() const override { return 300; }
    double getDepartureTime() const override { return 0; }
    double getRadius() const override { return 20; }
    std::string getFlightType() const override { return "gate"; }
    double getCourse() const override { return 90; }
    double getGroundOffset() const override { return 0; }

private:
    const AVAILegAirport* _from;
    const AVAILegAirport* _to;
};

constexpr int kAircraft = 500;

// Owns the 500 aircraft and what they depend on. The schedules point at a and b, and the aircraft
// point at the schedules and, through the clock lambda, at this object. It must therefore stay at
// one address, and the airports are declared before the members that use them.
struct Traffic {
    std::unique_ptr<AVGlobals> globals;
    KSSharedPtr<AVAIManager> manager;
    AVAILegAirport a = airportAt("XAAA", 0), b = airportAt("XBBB", 2);
    std::vector<std::unique_ptr<Schedule>> schedules;
    std::vector<KSSharedPtr<AVAIAircraft>> aircraft;
    double clock = 0;

    Traffic() : globals(std::make_unique<AVGlobals>())
    {
        theGlobalState = globals.get();
        ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
        KSPropertyNode* root = globals->getPropRoot();
        root->setDoubleValue("/position/latitude-deg", 0);
        root->setDoubleValue("/position/longitude-deg", 1);
        manager = new AVAIManager;
        manager->bind();
        manager->init();
        manager->postinit();
        for (int i = 0; i < kAircraft; ++i) {
            schedules.push_back(std::make_unique<Schedule>(&a, &b));
            KSSharedPtr<AVAIAircraft> ac(new AVAIAircraft(schedules.back().get()));
            // Aircraft time comes from the clock member, not from real time, so whoever updates
            // the aircraft must also move clock forward by the same step.
            ac->setClock([this] { return clock; });
            ac->startSchedule(1);
            manager->attach(ac);
            aircraft.push_back(ac);
        }
        // Spread the aircraft over their trips: the n-th is n simulated seconds into it.
        for (int s = 0; s < kAircraft * 20; ++s) {
            clock += 0.05;
            // s / 20 is the whole second reached, as 20 steps of 0.05 make one. Aircraft i takes
            // part until that passes i: number 0 gets 20 steps (1 s), number 499 all 10,000 (500
            // s). Together that is about 2.5 million aircraft updates.
            for (int i = s / 20; i < kAircraft; ++i)
                aircraft[i]->update(0.05);
        }
    }
    ~Traffic()
    {
        // Drops this object's own references first, then shuts down and releases the manager while
        // the schedules and the global state still exist.
        aircraft.clear();
        manager->shutdown();
        manager->unbind();
        manager.reset();
        globals.reset();
        theGlobalState = nullptr;
    }
};

// Made once per program: spreading the aircraft over their trips takes seconds, and Google
// Benchmark calls the function again for each trial count.
Traffic& traffic()
{
    static Traffic t;
    return t;
}

void BM_ScheduledTraffic(benchmark::State& state)
{
    Traffic& t = traffic();
    for (auto _ : state) {
        t.clock += 1.0 / 60;
        t.manager->update(1.0 / 60);
    }
    // Counted after the timed loop: a value under 500 shows that some aircraft were marked for
    // removal, while the item rate still assumes 500.
    int flying = 0;
    for (const auto& ac : t.aircraft)
        flying += !ac->isMarkedForRemoval();
    state.counters["aircraft"] = flying;
    state.SetItemsProcessed(state.iterations() * kAircraft);
}

void BM_GeodesicSteps(benchmark::State& state)
{
    const GeographicLib::Geodesic& geodesic = GeographicLib::Geodesic::WGS84();
    std::vector<double> lat(kAircraft), lon(kAircraft), hdg(kAircraft);
    for (int i = 0; i < kAircraft; ++i)
        lon[i] = 0.004 * i, hdg[i] = i % 360;
    for (auto _ : state) {
        for (int i = 0; i < kAircraft; ++i) {
            double lat2, lon2, azi2;
            // The distance is one frame at the schedule's speed of 300, taken as knots: 300 *
            // 0.5144 is 154.3 m/s, and a sixtieth of that is 2.57 m.
            geodesic.Direct(lat[i], lon[i], hdg[i], 300 * 0.5144444444444445 / 60, lat2, lon2, azi2);
            lat[i] = lat2, lon[i] = lon2;
        }
        benchmark::DoNotOptimize(lat.data());
    }
    state.SetItemsProcessed(state.iterations() * kAircraft);
}

using BoostGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                         boost::property<boost::edge_weight_t, double>>;
using Vertex = boost::graph_traits<BoostGraph>::vertex_descriptor;
using GoalVisitor = bench::StopAtGoal<boost::default_dijkstra_visitor, Vertex>;

// A 45 x 45 grid (2025 nodes, the middle row on the runway) with arcs both ways, and 1000
// routes from random nodes to the runway's east end.
struct Ground {
    static constexpr int kSide = 45;
    AVTaxiNodeList nodes;
    AVGroundNetwork network{nullptr};
    BoostGraph graph;
    std::vector<int> starts;
    int runwayEnd = 0;
    AVAILegAirport airport;
    PerformanceRecord perf;

    Ground()
    {
        std::mt19937 rng(2000);
        // A shift is at most a tenth of the spacing, so neighbours in a row stay at least 0.8 of a
        // cell apart and rows and columns keep their order. A cell is about 41 m by 45 m at this
        // latitude.
        std::uniform_real_distribution<double> jitter(-0.1, 0.1);
        for (int r = 0; r < kSide; ++r)
            for (int c = 0; c < kSide; ++c)
                nodes.emplace_back(new AVTaxiNode(
                    AVPositioned::TAXI_NODE, r * kSide + c,
                    KSGeod::fromDeg(4.75 + (c + jitter(rng)) * 0.0006, 52.3 + (r + jitter(rng)) * 0.0004),
                    r == kSide / 2, 0));
        graph = BoostGraph(nodes.size());
        // Adds the same arc to both graphs so that they cannot drift apart; a node's index is also
        // its Boost vertex. Boost gets the straight distance between the nodes, plus the network's
        // own penalty constant when the arc ends on a runway node. An arc that leaves the runway
        // carries no penalty.
        const auto arc = [&](int a, int b) {
            network.addSegment(nodes[a], nodes[b]);
            double w = (nodes[a]->cart() - nodes[b]->cart()).length();
            if (nodes[b]->getIsOnRunway())
                w += AVGroundNetwork::kRunwayPenalty;
            boost::add_edge(a, b, w, graph);
        };
        for (int r = 0; r < kSide; ++r)
            for (int c = 0; c < kSide; ++c) {
                // Linking to the next column and the next row covers each neighbouring pair once,
                // in both directions: node 0 gives 0 to 1, 1 to 0, 0 to 45 and 45 to 0. The whole
                // grid has 7,920 arcs.
                const int a = r * kSide + c;
                if (c + 1 < kSide)
                    arc(a, a + 1), arc(a + 1, a);
                if (r + 1 < kSide)
                    arc(a, a + kSide), arc(a + kSide, a);
            }
        network.init();
        // 22 * 45 + 44 = 1034, the last node of the middle row.
        runwayEnd = (kSide / 2) * kSide + kSide - 1;
        std::uniform_int_distribution<int> pick(0, kSide * kSide - 1);
        // Draws until 1000 starts are accepted; runway nodes, the goal among them, are refused. A
        // node can be drawn twice, which gives the same route again.
        while (starts.size() < 1000) {
            const int s = pick(rng);
            if (s != runwayEnd && !nodes[s]->getIsOnRunway())
                starts.push_back(s);
        }
        const KSGeod end = nodes[runwayEnd]->geod();
        airport.id = "XGRD";
        airport.reference = nodes[0]->geod();
        airport.chooseRunway = [](int) { return std::string("27"); };
        airport.runway = [end](const std::string&) -> std::optional<AVAIRunwayLine> {
            return AVAIRunwayLine{"27", [end](double along) { return KSGeodesy::direct(end, 270, along - 5); }, 2000};
        };
        // Holds a pointer to this Ground, which must therefore stay at its address. The route ends
        // at the fixed runway end, whatever position is passed as the second argument.
        airport.taxiOutRoute = [this](int start, const KSGeod&) {
            return avLegRouteBetween(&network, nodes[start].get(), nodes[runwayEnd].get());
        };
        airport.pushBackRoute = [](const AVAIParkingSpot&) { return std::vector<AVAITaxiNode>{}; };
    }

    size_t boostRoute(int from) const
    {
        std::vector<Vertex> previous(boost::num_vertices(graph));
        std::vector<double> distance(boost::num_vertices(graph));
        try {
            // The visitor ends the search by throwing FoundGoal, so the empty catch is the normal
            // way out. The predecessors on the way to the goal are final by then.
            boost::dijkstra_shortest_paths(
                graph, Vertex(from),
                boost::predecessor_map(previous.data()).distance_map(distance.data()).visitor(GoalVisitor(Vertex(runwayEnd))));
        } catch (const bench::FoundGoal&) {
        }
        // Counts the nodes from the goal back to the start, both included: a start next to the
        // goal can give 2. The walk ends because the grid is connected; Boost leaves an unreached
        // vertex as its own predecessor, which would never lead back to the start.
        size_t n = 1;
        for (Vertex v = Vertex(runwayEnd); v != Vertex(from); v = previous[v])
            ++n;
        return n;
    }
};

Ground& ground()
{
    static Ground g;
    return g;
}

void BM_TaxiOutLegs(benchmark::State& state)
{
    Ground& g = ground();
    AVAILegRequest req;
    req.departure = req.arrival = &g.airport;
    req.perf = &g.perf;
    req.callsign = "BNC2";
    size_t waypoints = 0;
    for (auto _ : state) {
        waypoints = 0;
        for (const int start : g.starts) {
            AVAIFlightPlan plan;
            // The spot lies on the start node and carries its index. It is set, like the runway,
            // before create builds the leg.
            AVAIParkingSpot spot{"S", g.nodes[start]->geod(), 0, 20, start, start, nullptr};
            plan.setParking(spot);
            plan.setRunway("27");
            plan.create(2, req);
            waypoints += plan.getNrOfWayPoints();
        }
        benchmark::DoNotOptimize(waypoints);
    }
    state.counters["waypoints"] = static_cast<double>(waypoints);
    state.SetItemsProcessed(state.iterations() * g.starts.size());
}

void BM_BoostDijkstraAndDirect(benchmark::State& state)
{
    Ground& g = ground();
    const GeographicLib::Geodesic& geodesic = GeographicLib::Geodesic::WGS84();
    for (auto _ : state) {
        double sum = 0;
        for (const int start : g.starts) {
            const size_t n = g.boostRoute(start);
            for (size_t i = 0; i < n; ++i) {
                double lat2, lon2, azi2;
                geodesic.Direct(52.3, 4.75, 90, 5.0 * i, lat2, lon2, azi2);
                sum += lat2;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * g.starts.size());
}

BENCHMARK(BM_ScheduledTraffic)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_GeodesicSteps)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_TaxiOutLegs)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_BoostDijkstraAndDirect)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    using keelson::bench::RatioPair;
    // The names must match the registered functions. The 0 leaves the traffic row without a goal,
    // while the taxi-out row has a goal of 1.2.
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {RatioPair{"BM_ScheduledTraffic", "BM_GeodesicSteps", "500 AI aircraft on generated legs, one update",
                   "GeographicLib Direct per aircraft", 0},
         RatioPair{"BM_TaxiOutLegs", "BM_BoostDijkstraAndDirect", "1000 taxi-out legs, 2000-node network",
                   "Boost.Graph Dijkstra + Direct per waypoint", 1.2}});
}
