// An airport's ground layer:
// - taxi route search corner to corner on jittered grids of 32 x 32, 64 x 64 and 100 x 100
//   nodes (parkings and a row of runway nodes among them), against Boost.Graph's
//   dijkstra_shortest_paths on the same graph and weights, stopped at the goal as ours is;
//   before timing both must give the same route. The reference with a goal runs on the
//   compact adjacency a user would hand it for a graph built once and searched often
//   (compressed_sparse_row_graph: each vertex's arcs and weights side by side in two
//   arrays). On an adjacency_list every vertex's arcs are a vector of their own, placed
//   wherever the allocator had room while the grid and our network were built together, so
//   its time swung up to fourfold from one process to the next (0.74 to 3.8 ms at 10^4 nodes)
//   while ours held; that search is kept as a row without a goal;
// - choosing the active runways for 10^4 wind and time pairs at an airport with a six-group
//   runway-use file, against the same selection written as a plain loop over the groups
//   (the floor), on the same runways and limits.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/nav_cache_fixture.hpp"
#include "bench/navaids/graph_goal.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/dynamics.hpp"
#include "src/Airports/groundnetwork.hpp"
#include "src/Airports/runwayprefloader.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"

#include <benchmark/benchmark.h>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/compressed_sparse_row_graph.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using BoostGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                         boost::property<boost::edge_weight_t, double>>;
using Vertex = boost::graph_traits<BoostGraph>::vertex_descriptor;
struct ArcWeight {
    double weight;
};
using CompactGraph = boost::compressed_sparse_row_graph<boost::directedS, boost::no_property, ArcWeight>;
static_assert(std::is_same_v<boost::graph_traits<CompactGraph>::vertex_descriptor, Vertex>);

using bench::FoundGoal;
using GoalVisitor = bench::StopAtGoal<boost::default_dijkstra_visitor, Vertex>;

// A side x side grid: arcs both ways to the right, down and (some) diagonal neighbours.
struct Grid {
    explicit Grid(int side) : network(nullptr)
    {
        std::mt19937 rng(side);
        std::uniform_real_distribution<double> jitter(-0.1, 0.1);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int r = 0; r < side; ++r)
            for (int c = 0; c < side; ++c) {
                const int i = r * side + c;
                const KSGeod pos = KSGeod::fromDeg(4.75 + (c + jitter(rng)) * 0.0006, 52.3 + (r + jitter(rng)) * 0.0004);
                if (i > side && unit(rng) < 0.05)
                    nodes.emplace_back(new AVParking(i, pos, 0, 30, "G" + std::to_string(i), "gate", ""));
                else
                    nodes.emplace_back(new AVTaxiNode(AVPositioned::TAXI_NODE, i, pos, r == side / 2, 0));
            }
        for (const AVTaxiNodeRef& n : nodes)
            if (n->type() == AVPositioned::PARKING_STAND)
                network.addParking(AVParkingRef(static_cast<AVParking*>(n.get())));
        graph = BoostGraph(nodes.size());
        const auto arc = [&](int a, int b) {
            network.addSegment(nodes[a], nodes[b]);
            double w = (nodes[a]->cart() - nodes[b]->cart()).length();
            if (nodes[b]->type() == AVPositioned::PARKING_STAND)
                w += AVGroundNetwork::kParkingPenalty;
            if (nodes[b]->getIsOnRunway())
                w += AVGroundNetwork::kRunwayPenalty;
            boost::add_edge(a, b, w, graph);
            arcs.emplace_back(a, b);
            weights.push_back({w});
        };
        for (int r = 0; r < side; ++r)
            for (int c = 0; c < side; ++c) {
                const int a = r * side + c;
                if (c + 1 < side)
                    arc(a, a + 1), arc(a + 1, a);
                if (r + 1 < side)
                    arc(a, a + side), arc(a + side, a);
                if (r + 1 < side && c + 1 < side && unit(rng) < 0.3)
                    arc(a, a + side + 1), arc(a + side + 1, a);
            }
        network.init();
        compact = CompactGraph(boost::edges_are_unsorted_multi_pass, arcs.begin(), arcs.end(), weights.begin(),
                               nodes.size());
        from = 0;
        to = side * side - 1;
    }

    // The route Boost finds on the compact graph, or on the adjacency list when asked.
    std::vector<int> boostRoute(bool onAdjacencyList = false)
    {
        std::vector<Vertex> previous(nodes.size());
        std::vector<double> distance(nodes.size());
        // The maps are wrapped, not bare pointers: with the compact graph's header included,
        // Boost's search no longer finds its overload of get() for a pointer.
        const auto search = [&](const auto& g, auto weights) {
            const auto index = boost::get(boost::vertex_index, g);
            boost::dijkstra_shortest_paths(g, Vertex(from),
                                           boost::predecessor_map(boost::make_iterator_property_map(previous.data(), index))
                                               .distance_map(boost::make_iterator_property_map(distance.data(), index))
                                               .weight_map(weights)
                                               .visitor(GoalVisitor(Vertex(to))));
        };
        try {
            if (onAdjacencyList)
                search(graph, boost::get(boost::edge_weight, graph));
            else
                search(compact, boost::get(&ArcWeight::weight, compact));
        } catch (const FoundGoal&) {
        }
        std::vector<int> route;
        for (Vertex v = Vertex(to); v != Vertex(from); v = previous[v])
            route.insert(route.begin(), static_cast<int>(v));
        route.insert(route.begin(), from);
        return route;
    }

    std::vector<int> ourRoute() const
    {
        const AVTaxiRoute found = network.findShortestRoute(nodes[from].get(), nodes[to].get(), false);
        std::vector<int> route;
        for (const AVTaxiNodeRef& n : found.nodes())
            route.push_back(n->getIndex());
        return route;
    }

    AVTaxiNodeList nodes;
    AVGroundNetwork network;
    BoostGraph graph;
    std::vector<std::pair<int, int>> arcs;
    std::vector<ArcWeight> weights;
    CompactGraph compact;
    int from = 0, to = 0;
};

Grid& grid(int side)
{
    static std::map<int, std::unique_ptr<Grid>> grids;
    auto& g = grids[side];
    if (!g) {
        ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
        g = std::make_unique<Grid>(side);
    }
    return *g;
}

void BM_TaxiRoute_Network(benchmark::State& state, int side)
{
    Grid& g = grid(side);
    if (g.ourRoute() != g.boostRoute() || g.ourRoute() != g.boostRoute(true)) {
        state.SkipWithError("the routes differ");
        return;
    }
    for (auto _ : state) {
        AVTaxiRoute route = g.network.findShortestRoute(g.nodes[g.from].get(), g.nodes[g.to].get(), false);
        benchmark::DoNotOptimize(route.getCost());
    }
}

void BM_TaxiRoute_BoostDijkstra(benchmark::State& state, int side, bool onAdjacencyList)
{
    Grid& g = grid(side);
    for (auto _ : state) {
        std::vector<int> route = g.boostRoute(onAdjacencyList);
        benchmark::DoNotOptimize(route.data());
    }
}

// ---- Runway use ---------------------------------------------------------------------------------

constexpr const char* kRunwayUse = R"(<rwyuse><schedules>
  <com><wind tail="5" cross="20"/>
    <time start="0:00" end="3:59" schedule="night"/><time start="4:00" end="7:59" schedule="early"/>
    <time start="8:00" end="11:59" schedule="morning"/><time start="12:00" end="15:59" schedule="noon"/>
    <time start="16:00" end="19:59" schedule="evening"/><time start="20:00" end="23:59" schedule="late"/>
  </com></schedules>
  <schedule name="night"><takeoff>36L,18R,27</takeoff><landing>36R,18L,09</landing></schedule>
  <schedule name="early"><takeoff>18R,36L,09</takeoff><landing>18L,36R,27</landing></schedule>
  <schedule name="morning"><takeoff>27,09,36L</takeoff><landing>36R,18L,27</landing><takeoff>36C,18C,09</takeoff></schedule>
  <schedule name="noon"><takeoff>09,27,18R</takeoff><landing>09,27,18L</landing></schedule>
  <schedule name="evening"><takeoff>36L,27,18R</takeoff><landing>36R,09,18L</landing></schedule>
  <schedule name="late"><takeoff>18C,36C,27</takeoff><landing>18L,36R,09</landing></schedule>
</rwyuse>
)";

struct Wind {
    int dir, speed;
    int64_t time;
};

struct RunwayUse {
    RunwayUse() : world("runway-use-bench")
    {
        ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
        NavDataCache* cache = world.cache.get();
        {
            NavDataCache::Transaction all(cache);
            const PositionedID apt = cache->insertAirport(AVPositioned::AIRPORT, "EHXX", "Bench Field");
            cache->updatePosition(apt, KSGeod::fromDeg(4.75, 52.3));
            for (const auto& [ident, heading] : std::vector<std::pair<std::string, double>>{
                     {"36L", 0}, {"18R", 180}, {"36C", 0}, {"18C", 180}, {"36R", 0}, {"18L", 180}, {"09", 90}, {"27", 270}})
                cache->insertRunway(AVPositioned::RUNWAY, ident, KSGeod::fromDeg(4.75, 52.3), apt, heading, 3000, 45, 0, 0, 1);
            all.commit();
        }
        const KSPath folder = world.home.path() / "scenery";
        keelson::Dir(folder / "Airports/E/H/X").create(0755);
        std::ofstream((folder / "Airports/E/H/X/EHXX.rwyuse.xml").utf8Str()) << kRunwayUse;
        world.globals->appendSceneryPath(folder);

        airport = AVAirport::findByIdent("EHXX");
        dynamics = new AVAirportDynamics(airport.get());
        AVRunwayPreference prefs(airport.get());
        loadRunwayPreferences(prefs);
        dynamics->setRunwayPreferences(prefs);
        floorPrefs = std::make_unique<AVRunwayPreference>(prefs);

        std::mt19937 rng(20);
        std::uniform_int_distribution<int> dir(0, 359), speed(0, 25);
        for (int i = 0; i < 10000; ++i)
            winds.push_back({dir(rng), speed(rng), (static_cast<int64_t>(i) * 7919) % 86400});
    }

    static void publish(const Wind& w)
    {
        avSetLong("/sim/time/utc/day-seconds", w.time);
        avSetInt("/environment/metar/base-wind-dir-deg", w.dir);
        avSetInt("/environment/metar/base-wind-speed-kt", w.speed);
    }

    // The same choice as a plain loop: the window, its group, the most preferred usable set.
    std::string floorTakeoff(const Wind& w)
    {
        const RunwaySchedule* schedule = floorPrefs->scheduleFor("com");
        const RunwayGroup* group = floorPrefs->groupByName(schedule->scheduleNameAt(w.time));
        if (!group)
            return {};
        const std::vector<RunwayUseList>& lists = group->lists();
        for (size_t k = 0; k < lists.front().idents().size(); ++k) {
            bool usable = true;
            for (const RunwayUseList& list : lists) {
                AVRunwayRef runway;
                if (k < list.idents().size())
                    for (const AVRunwayRef& r : airport->getRunways())
                        if (r->ident() == list.idents()[k])
                            runway = r;
                if (!runway) {
                    usable = false;
                    break;
                }
                const RunwayWind c = runwayWindComponents(w.speed, w.dir, runway->heading());
                if (-c.headKt > schedule->getTailWind() || c.crossKt > schedule->getCrossWind()) {
                    usable = false;
                    break;
                }
            }
            if (usable)
                for (const RunwayUseList& list : lists)
                    if (list.getType() == "takeoff")
                        return list.idents()[k];
        }
        return {};
    }

    bench::NavCacheFixture world;
    KSSharedPtr<AVAirport> airport;
    AVAirportDynamicsRef dynamics;
    std::unique_ptr<AVRunwayPreference> floorPrefs;
    std::vector<Wind> winds;
};

RunwayUse& runwayUse()
{
    static RunwayUse r;
    return r;
}

void BM_RunwayUse_Dynamics(benchmark::State& state)
{
    RunwayUse& r = runwayUse();
    for (auto _ : state) {
        size_t chosen = 0;
        for (const Wind& w : r.winds) {
            RunwayUse::publish(w);
            std::string runway;
            chosen += r.dynamics->activeRunwayFromPreferences("com", 1, runway, w.dir);
        }
        benchmark::DoNotOptimize(chosen);
    }
}

void BM_RunwayUse_PlainLoop(benchmark::State& state)
{
    RunwayUse& r = runwayUse();
    for (auto _ : state) {
        size_t chosen = 0;
        for (const Wind& w : r.winds) {
            RunwayUse::publish(w);
            chosen += !r.floorTakeoff(w).empty();
        }
        benchmark::DoNotOptimize(chosen);
    }
}

} // namespace

BENCHMARK(BM_RunwayUse_Dynamics)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunwayUse_PlainLoop)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // One name per grid, so that the ratios pair the medians of repeated runs too.
    std::vector<keelson::bench::RatioPair> pairs;
    for (int side : {32, 64, 100}) {
        const std::string n = std::to_string(side * side);
        const std::string ours = "BM_TaxiRoute_Network_" + n, reference = "BM_TaxiRoute_BoostDijkstra_" + n,
                          listed = "BM_TaxiRoute_BoostDijkstraAdjacencyList_" + n;
        benchmark::RegisterBenchmark(ours.c_str(), BM_TaxiRoute_Network, side)
            ->Unit(benchmark::kMicrosecond)
            ->Apply(keelson::bench::shortRepetitions);
        benchmark::RegisterBenchmark(reference.c_str(), BM_TaxiRoute_BoostDijkstra, side, false)
            ->Unit(benchmark::kMicrosecond)
            ->Apply(keelson::bench::shortRepetitions);
        benchmark::RegisterBenchmark(listed.c_str(), BM_TaxiRoute_BoostDijkstra, side, true)
            ->Unit(benchmark::kMicrosecond)
            ->Apply(keelson::bench::shortRepetitions);
        pairs.push_back({ours, reference, "taxi route, " + n + " nodes",
                         "Boost.Graph dijkstra_shortest_paths, compressed sparse row graph", 1.0});
        pairs.push_back({ours, listed, "taxi route, " + n + " nodes",
                         "Boost.Graph dijkstra_shortest_paths, adjacency_list as before (no goal)"});
    }
    pairs.push_back({"BM_RunwayUse_Dynamics", "BM_RunwayUse_PlainLoop", "active runways, 10^4 wind and time pairs",
                     "plain loop over the groups (floor)", 1.5});
    const int rc = keelson::bench::runBenchmarksWithRatios(argc, argv, pairs);
    runwayUse().dynamics.reset();
    runwayUse().airport.reset();
    runwayUse().world.cache.reset();
    return rc;
}
