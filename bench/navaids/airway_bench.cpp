// Airway routing across a synthetic high-level network of 50k points and 100k segments (a
// jittered grid over North America, with some diagonals), coast to coast: the network's
// route search, warm (its segments already in memory), against Boost.Graph's astar_search
// with the same straight-line heuristic and against a Dijkstra with a binary heap, on the
// same graph and lengths. Before timing, all three must give the same route.
//
// Also writing 10^5 waypoints as property nodes and a property-list document and reading
// them back into waypoints, against the property-list writer and reader alone on the same
// trees (the floor).

#include "bench/common/ratio_reporter.hpp"

#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/route/airways.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"
#include "bench/common/nav_cache_fixture.hpp"
#include "bench/navaids/graph_goal.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include <benchmark/benchmark.h>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/astar_search.hpp>

#include <cstdio>
#include <memory>
#include <queue>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace aerovane;

namespace {

// Builds two data sets on first use, a generated airway network and a batch of waypoints with
// their property tree, and times operations on them. The network is written to a navigation cache
// and mirrored in a Boost graph and a plain adjacency list, where one integer per point indexes
// all copies. Its constructor compares the three searches and leaves the outcome in an error
// string that the network benchmark reads before its loop. The waypoint benchmarks share a second
// lazily built object and do not touch the network. main runs everything, pairs rows by name into
// ratios, and then releases the cache.
constexpr int kColumns = 250;
constexpr int kRows = 200;
// Grid links alone come to 249 * 200 + 250 * 199 = 99550, so 450 diagonals fill the rest. Changing
// the grid size changes that remainder, and a grid with more links than this gets no diagonals.
constexpr int kEdges = 100000;
constexpr int kWaypoints = 100000;

using BoostGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                         boost::property<boost::edge_weight_t, double>>;
using Vertex = boost::graph_traits<BoostGraph>::vertex_descriptor;

using bench::FoundGoal;
using GoalVisitor = bench::StopAtGoal<boost::default_astar_visitor, Vertex>;

// Estimates the remaining distance as the chord between two points. Edge lengths are measured
// along the surface, and a chord is no longer than that, so the estimate does not overshoot and A*
// still finds a shortest route.
class StraightLine : public boost::astar_heuristic<BoostGraph, double>
{
public:
    StraightLine(const std::vector<KSVec3<double>>& cart, Vertex goal) : _cart(cart), _goal(goal) {}
    double operator()(Vertex v) const { return (_cart[v] - _cart[_goal]).length(); }

private:
    // Held by reference because Boost takes the heuristic by value: copying it must not copy 50k
    // vectors. The vector has to outlive the search.
    const std::vector<KSVec3<double>>& _cart;
    Vertex _goal;
};

// Point (r, c) has the number r * 250 + c in ids, cart, adjacency and the Boost graph alike. The
// route comparison relies on this shared numbering.
struct World : bench::NavCacheFixture {
    std::vector<PositionedID> ids;
    std::vector<KSVec3<double>> cart;
    // For each point, its neighbours with the edge length; every edge is stored at both of its
    // ends.
    std::vector<std::vector<std::pair<int, double>>> adjacency;
    BoostGraph graph;
    int from = 0, to = 0;
    WayptRef fromWpt, toWpt;
    // Stays empty when the three searches agree; otherwise holds the first mismatch found.
    std::string error;

    World() : NavCacheFixture("airway-bench")
    {

        // The fixed seed makes repeated runs of one build search the same network.
        std::mt19937 rng(68);
        std::uniform_real_distribution<double> jitter(-0.04, 0.04);
        std::vector<KSGeod> pos;
        // One transaction spans all the inserts and is committed before the end points are loaded
        // and the first route is searched.
        NavDataCache::Transaction all(cache.get());
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c) {
                // Columns run from longitude -125 to about -65.24 and rows from latitude 25 to
                // about 54.85. The jitter is under half the 0.15 degree row step, so neighbouring
                // rows and columns cannot swap places. It also makes edge lengths uneven, so
                // equally short routes, which the searches could resolve differently, are
                // unlikely.
                const KSGeod p = KSGeod::fromDeg(-125.0 + c * 0.24 + jitter(rng), 25.0 + r * 0.15 + jitter(rng));
                char ident[16];
                // Three digits each for row and column keep idents unique: row 12, column 7 gives
                // G012007, which is point 3007.
                std::snprintf(ident, sizeof ident, "G%03d%03d", r, c);
                ids.push_back(cache->insertFix(ident, p));
                pos.push_back(p);
                cart.push_back(KSVec3<double>::fromGeod(p));
            }
        std::vector<std::pair<int, int>> edges;
        const auto node = [](int r, int c) { return r * kColumns + c; };
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c) {
                // Linking only to the right and down adds each grid edge once; the bounds tests
                // drop links past the last column and row.
                if (c + 1 < kColumns)
                    edges.emplace_back(node(r, c), node(r, c + 1));
                if (r + 1 < kRows)
                    edges.emplace_back(node(r, c), node(r + 1, c));
            }
        // The upper bounds are inclusive, so r is at most 198 and c at most 248, and the far
        // corner (r + 1, c + 1) stays inside the grid. The same cell can be drawn twice; the
        // adjacency list and Boost graph then hold two parallel edges of equal length, which does
        // not change the shortest route.
        std::uniform_int_distribution<int> row(0, kRows - 2), column(0, kColumns - 2);
        while (static_cast<int>(edges.size()) < kEdges) {
            const int r = row(rng), c = column(rng);
            edges.emplace_back(node(r, c), node(r + 1, c + 1));
        }
        adjacency.resize(ids.size());
        graph = BoostGraph(ids.size());
        int airway = 0;
        for (std::size_t i = 0; i < edges.size(); ++i) {
            // Every 20 consecutive edges share an airway: edges 0 to 19 go to J0, 20 to 39 to J1,
            // and the last 20 to J4999. The id carries over between iterations until the next
            // multiple of 20.
            if (i % 20 == 0) {
                char name[16];
                std::snprintf(name, sizeof name, "J%d", static_cast<int>(i / 20));
                airway = cache->findAirway(2, name, true);
            }
            const auto [a, b] = edges[i];
            cache->insertEdge(2, airway, ids[a], ids[b]);
            const double length = KSGeodesy::distanceM(pos[a], pos[b]);
            // The plain list needs both directions entered by hand, while one add_edge on the
            // undirected Boost graph serves both.
            adjacency[a].emplace_back(b, length);
            adjacency[b].emplace_back(a, length);
            boost::add_edge(a, b, length, graph);
        }
        all.commit();
        // Point 25000 (row 100, column 0) to point 25999 (row 103, column 249). No edge crosses
        // more than one column, so a route has at least 249 edges.
        from = node(kRows / 2, 0);
        to = node(kRows / 2 + 3, kColumns - 1);
        fromWpt = new NavaidWaypoint(cache->loadById(ids[from]), nullptr);
        toWpt = new NavaidWaypoint(cache->loadById(ids[to]), nullptr);
        // Must come last, since it searches all the structures filled above. Its call to the
        // network's search also happens before any timing, which leaves the segments in memory for
        // the timed runs.
        checkRoutesAgree();
    }

    // Runs A* until the visitor throws at the goal, then walks the predecessors back and reverses
    // them. A normal return from the search means the goal was never reached, and gives an empty
    // route. The two work arrays are allocated per call and so count in the timing.
    std::vector<int> boostRoute() const
    {
        std::vector<Vertex> previous(boost::num_vertices(graph));
        std::vector<double> distance(boost::num_vertices(graph));
        try {
            boost::astar_search(graph, Vertex(from), StraightLine(cart, Vertex(to)),
                                boost::predecessor_map(previous.data())
                                    .distance_map(distance.data())
                                    .visitor(GoalVisitor(Vertex(to))));
        } catch (const FoundGoal&) {
            std::vector<int> path;
            for (Vertex v = Vertex(to); v != Vertex(from); v = previous[v])
                path.push_back(static_cast<int>(v));
            path.push_back(from);
            return {path.rbegin(), path.rend()};
        }
        return {};
    }

    // Dijkstra that pushes a new heap entry for each improvement instead of lowering a key. If the
    // goal were unreachable the result would be the goal alone, which differs from the empty route
    // boostRoute gives.
    std::vector<int> dijkstraRoute() const
    {
        std::vector<double> distance(ids.size(), std::numeric_limits<double>::infinity());
        std::vector<int> previous(ids.size(), -1);
        using Entry = std::pair<double, int>;
        // std::greater puts the smallest distance on top; the default order would pop the farthest
        // point first.
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
        distance[from] = 0.0;
        open.emplace(0.0, from);
        while (!open.empty()) {
            // Copied, not bound by reference, because pop destroys the top entry.
            const auto [d, v] = open.top();
            open.pop();
            // A point pushed at 900 and later improved to 700 is in the heap twice; when the 900
            // entry surfaces it exceeds distance[v] and is dropped.
            if (d > distance[v])
                continue;
            // Lengths are not negative, so a point's distance is final once it is popped with a
            // current entry. Stopping when the goal is merely discovered could return a longer
            // route.
            if (v == to)
                break;
            for (const auto& [w, length] : adjacency[v])
                if (d + length < distance[w]) {
                    distance[w] = d + length;
                    previous[w] = v;
                    open.emplace(distance[w], w);
                }
        }
        std::vector<int> path;
        // The start keeps -1 because no edge can improve on its distance of 0, and that ends the
        // walk.
        for (int v = to; v != -1; v = previous[v])
            path.push_back(v);
        return {path.rbegin(), path.rend()};
    }

    void checkRoutesAgree()
    {
        WayptVec ours;
        if (!Airway::highLevel()->route(fromWpt, toWpt, ours)) {
            error = "no airway route";
            return;
        }
        std::vector<int> reference = boostRoute();
        const std::vector<int> dijkstra = dijkstraRoute();
        // Once these two match, comparing our route with one of them covers both.
        if (reference != dijkstra) {
            error = "Boost.Graph and the Dijkstra disagree";
            return;
        }
        // Our route leaves out its two ends, which are the waypoints routed between.
        if (reference.size() != ours.size() + 2) {
            error = "routes of different lengths";
            return;
        }
        // The offset of 1 skips the start: ours[0] is compared with reference[1], and the last of
        // ours with the point before the goal.
        for (std::size_t i = 0; i < ours.size(); ++i)
            if (ours[i]->source()->guid() != ids[reference[i + 1]]) {
                error = "routes differ";
                return;
            }
        std::printf("coast-to-coast route: %zu points\n", reference.size());
    }
};

World& world()
{
    // Built on the first call, which the airway benchmarks make ahead of their loops, so
    // construction is not timed.
    static World w;
    return w;
}

void BM_AirwayRoute_Network(benchmark::State& state)
{
    World& w = world();
    if (!w.error.empty()) {
        state.SkipWithError(w.error.c_str());
        return;
    }
    for (auto _ : state) {
        // A new vector per iteration puts its allocation in the timing, as with the two reference
        // searches, which also return new vectors.
        WayptVec route;
        Airway::highLevel()->route(w.fromWpt, w.toWpt, route);
        benchmark::DoNotOptimize(route.data());
    }
}

void BM_AirwayRoute_BoostAstar(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        std::vector<int> route = w.boostRoute();
        benchmark::DoNotOptimize(route.data());
    }
}

void BM_AirwayRoute_BinaryHeapDijkstra(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        std::vector<int> route = w.dijkstraRoute();
        benchmark::DoNotOptimize(route.data());
    }
}

// ---- Waypoints through a property-list document ------------------------------------------------

// Kinds that stand on no navigation object, so the read measures the waypoint code and not the
// cache's ident searches.
WayptVec manyWaypoints()
{
    WayptVec all;
    all.reserve(kWaypoints);
    for (int i = 0; i < kWaypoints; ++i) {
        const KSGeod pos = KSGeod::fromDeg(-120.0 + i * 0.0005, 40.0 + (i % 100) * 0.01);
        const std::string ident = "W" + std::to_string(i);
        WayptRef w;
        // Cycles through five kinds, 20000 of each; the default branch takes remainder 4, so w is
        // set on every path.
        switch (i % 5) {
        case 0:
            w = new BasicWaypt(pos, ident, nullptr);
            // Evaluates as 5000 + (i % 30) * 100: i = 35 gives 5500. Only multiples of 5 get here,
            // so altitudes run from 5000 to 7500.
            w->setAltitude(5000 + i % 30 * 100, RouteRestriction::at);
            break;
        case 1: {
            // Keeps the Hold type until its own setters have run, then passes to the general
            // pointer. The braces limit the scope of hold, since later case labels may not jump
            // past its initialisation.
            KSSharedPtr<Hold> hold(new Hold(pos, ident, nullptr));
            hold->setHoldRadial(i % 360);
            hold->setHoldTime(60);
            w = hold;
            break;
        }
        case 2:
            w = new HeadingToAltitude(nullptr, ident, i % 360);
            w->setAltitude(3000, RouteRestriction::above);
            break;
        case 3:
            w = new DMEIntercept(nullptr, ident, pos, i % 360, 12.0);
            w->setSpeed(250, RouteRestriction::below);
            break;
        default:
            w = new RadialIntercept(nullptr, ident, pos, i % 360, (i + 90) % 360);
            break;
        }
        all.push_back(w);
    }
    return all;
}

// Members are initialised in declaration order, and tree is built from waypoints, so waypoints
// must stay declared first.
struct WaypointDocument {
    WayptVec waypoints = manyWaypoints();
    KSSharedPtr<KSPropertyNode> tree = [this] {
        KSSharedPtr<KSPropertyNode> root(new KSPropertyNode);
        for (std::size_t i = 0; i < waypoints.size(); ++i)
            waypoints[i]->saveAsNode(root->getChild("wp", static_cast<int>(i), true));
        return root;
    }();
    std::string text = [this] {
        std::ostringstream out;
        writeProperties(out, tree.get(), true);
        return out.str();
    }();
};

WaypointDocument& document()
{
    static WaypointDocument d;
    return d;
}

void BM_Waypoints_WriteRead(benchmark::State& state)
{
    // Times the full path: waypoints to nodes, nodes to text, text to new nodes, and those back to
    // waypoints. Building and freeing both trees counts too.
    WaypointDocument& d = document();
    for (auto _ : state) {
        // Saving and loading are separate: the saved tree is gone before the file is read.
        std::string text;
        {
            KSSharedPtr<KSPropertyNode> root(new KSPropertyNode);
            for (std::size_t i = 0; i < d.waypoints.size(); ++i)
                d.waypoints[i]->saveAsNode(root->getChild("wp", static_cast<int>(i), true));
            std::ostringstream out;
            writeProperties(out, root.get(), true);
            text = out.str();
        }
        KSSharedPtr<KSPropertyNode> read(new KSPropertyNode);
        readProperties(text.data(), static_cast<int>(text.size()), read.get());
        WayptVec back;
        back.reserve(d.waypoints.size());
        for (const KSSharedPtr<KSPropertyNode>& n : read->getChildren("wp"))
            back.push_back(Waypt::createFromProperties(nullptr, n.get()));
        if (back.size() != d.waypoints.size() || !back.back())
            state.SkipWithError("waypoints lost on the way");
    }
}

void BM_Waypoints_PropsWriteRead(benchmark::State& state)
{
    // Starts from the tree built beforehand, so neither saveAsNode nor createFromProperties is in
    // the timing; what BM_Waypoints_WriteRead takes beyond this is the cost of the waypoint side.
    WaypointDocument& d = document();
    for (auto _ : state) {
        std::ostringstream out;
        writeProperties(out, d.tree.get(), true);
        const std::string text = out.str();
        KSSharedPtr<KSPropertyNode> read(new KSPropertyNode);
        readProperties(text.data(), static_cast<int>(text.size()), read.get());
        benchmark::DoNotOptimize(read->nChildren());
    }
}

// The two halves of the waypoint work alone, to show where its time goes.
void BM_Waypoints_SaveAsNodes(benchmark::State& state)
{
    WaypointDocument& d = document();
    for (auto _ : state) {
        KSSharedPtr<KSPropertyNode> root(new KSPropertyNode);
        for (std::size_t i = 0; i < d.waypoints.size(); ++i)
            d.waypoints[i]->saveAsNode(root->getChild("wp", static_cast<int>(i), true));
        benchmark::DoNotOptimize(root->nChildren());
    }
}

void BM_Waypoints_CreateFromNodes(benchmark::State& state)
{
    WaypointDocument& d = document();
    // Collected once outside the loop, so the child lookup is not timed here, unlike in
    // BM_Waypoints_WriteRead. These nodes come straight from saveAsNode and have not passed
    // through text.
    const PropertyList nodes = d.tree->getChildren("wp");
    for (auto _ : state) {
        WayptVec back;
        back.reserve(nodes.size());
        for (const KSSharedPtr<KSPropertyNode>& n : nodes)
            back.push_back(Waypt::createFromProperties(nullptr, n.get()));
        benchmark::DoNotOptimize(back.data());
    }
}

} // namespace

BENCHMARK(BM_Waypoints_SaveAsNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Waypoints_CreateFromNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AirwayRoute_Network)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AirwayRoute_BoostAstar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AirwayRoute_BinaryHeapDijkstra)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Waypoints_WriteRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Waypoints_PropsWriteRead)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Rows are matched by these strings, so they must equal the function names given to BENCHMARK.
    // The trailing number is the goal for the ratio; the Dijkstra pair has none. The two half-work
    // waypoint rows are in no pair and get no ratio.
    const std::vector<keelson::bench::RatioPair> pairs = {
        {"BM_AirwayRoute_Network", "BM_AirwayRoute_BoostAstar", "airway route, 50k points / 100k segments",
         "Boost.Graph astar_search", 1.0},
        {"BM_AirwayRoute_Network", "BM_AirwayRoute_BinaryHeapDijkstra", "airway route, 50k points / 100k segments",
         "Dijkstra with a binary heap"},
        {"BM_Waypoints_WriteRead", "BM_Waypoints_PropsWriteRead", "10^5 waypoints written and read back",
         "property-list writer and reader (floor)", 1.5},
    };
    const int rc = keelson::bench::runBenchmarksWithRatios(argc, argv, pairs);
    // Releases the cache while main is still running instead of leaving it to the destruction of
    // the static World after main returns.
    world().cache.reset();
    return rc;
}
