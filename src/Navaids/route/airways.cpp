/*
 * Finds airways by ident or cache id, answers questions about the points along one, and computes
 * shortest routes over the low and high networks. An airway is read from the cache when first
 * requested and then kept in a process-wide list; its points are read later still, when first
 * needed. A route runs from two waypoints to their nearest nodes, through a search over a compact
 * in-memory graph, and back to waypoints with the superfluous ends trimmed. Lookups first compare
 * the cache's database generation with the remembered one, because ids held from another database
 * would mean nothing. Storing new segments discards the graph, and the next search builds it
 * again.
 */
#include "src/Navaids/route/airways.hpp"

#include "src/Navaids/route/waypt_kinds.hpp"
#include "src/Navaids/airway_loader.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/strutils.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

namespace aerovane {

namespace {

constexpr int32_t kLowLevel = 1;
constexpr int32_t kHighLevel = 2;
// A lookup argument only: `findByIdent` turns it into one cache query per network and does not
// hand it to the cache.
constexpr int kEitherLevel = 3;
// This radius is in nautical miles, while the next constant is in metres.
constexpr double kNodeSearchNm = 800.0;
constexpr double kExactNodeM = 100.0;

// The airways loaded from the cache's current database, in the order they were made.
struct LoadedAirways {
    // Starting at the largest value makes the first sync see a difference and adopt the current
    // generation.
    uint64_t generation = std::numeric_limits<uint64_t>::max();
    std::vector<AirwayRef> list;
    // These are plain pointers; the handles in `list` keep the airways alive, so both containers
    // must be cleared together.
    std::unordered_map<int32_t, Airway*> byId;
};

// A function-local static is built at the first call, so it does not depend on the initialisation
// order of other files.
LoadedAirways& loaded()
{
    static LoadedAirways airways;
    return airways;
}

// Everything learnt of an earlier database goes when the cache opened another one.
void syncWithDatabase()
{
    const uint64_t now = NavDataCache::databaseGeneration();
    LoadedAirways& l = loaded();
    if (l.generation == now)
        return;
    // Clearing drops only the handles held here. An airway that someone else still holds lives on,
    // but lookups no longer find it.
    l.generation = now;
    l.list.clear();
    l.byId.clear();
    Airway::lowLevel()->forget();
    Airway::highLevel()->forget();
}

// The length test comes first to spare most mismatches the two lowercase copies.
bool sameIdent(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && keelson::strutils::lowercase(a) == keelson::strutils::lowercase(b);
}

// Brings the difference into the range from -180 up to but not including 180. For course 350 and
// reference 10, 340 becomes -20; exactly 180 becomes -180. Callers comparing the size of a turn
// take the absolute value.
double normalisedDifference(double courseDeg, double referenceDeg)
{
    double d = courseDeg - referenceDeg;
    while (d >= 180.0)
        d -= 360.0;
    while (d < -180.0)
        d += 360.0;
    return d;
}

} // namespace

// ---- Airway ------------------------------------------------------------------------------------

Airway::Airway(const std::string& ident, int32_t network, int32_t cacheId, int top, int bottom)
    : _ident(ident), _network(network), _cacheId(cacheId), _top(top), _bottom(bottom)
{
    // The new airway registers itself, and the list takes the first handle to it. It must
    // therefore be created with `new`, as `loadByCacheId` does. `emplace` would leave an existing
    // entry for the id in place, so the id has to be looked up before constructing.
    LoadedAirways& l = loaded();
    l.list.emplace_back(this);
    l.byId.emplace(cacheId, this);
}

Airway::~Airway() = default;

// The list of loaded airways is left alone here; emptying it is the work of `syncWithDatabase`.
void Airway::load(const KSPath& path)
{
    NavDataCache* cache = NavDataCache::instance();
    if (!cache)
        throw ks_exception("no navigation cache to load airways into");
    loadAirwayDataFile(*cache, path);
    // The networks change under what was learnt of them.
    lowLevel()->forget();
    highLevel()->forget();
}

// Looking in the list first keeps a single object per airway id within one database, so repeated
// lookups share the points already read.
AirwayRef Airway::loadByCacheId(int32_t cacheId)
{
    syncWithDatabase();
    const auto it = loaded().byId.find(cacheId);
    if (it != loaded().byId.end())
        return AirwayRef(it->second);
    NavDataCache* cache = NavDataCache::instance();
    std::string ident;
    int32_t network = 0;
    if (!cache || !cache->loadAirway(cacheId, ident, network))
        return {};
    // The constructor does the registering, so this handle is a second one beside the list's. The
    // cache supplies only ident and network here, hence the zero top and bottom.
    return AirwayRef(new Airway(ident, network, cacheId, 0, 0));
}

AirwayRef Airway::findByIdent(const std::string& ident, int level)
{
    syncWithDatabase();
    for (const AirwayRef& way : loaded().list)
        if (sameIdent(way->_ident, ident) && (level == kEitherLevel || way->_network == level))
            return way;
    NavDataCache* cache = NavDataCache::instance();
    if (!cache)
        return {};
    // Zero stands for "not found". A level other than 1, 2 or 3 makes no query, leaves the zero
    // and ends in a null handle.
    int32_t id = 0;
    if (level == kEitherLevel) {
        id = cache->findAirway(kHighLevel, ident, false);
        if (id == 0)
            id = cache->findAirway(kLowLevel, ident, false);
    } else if (level == kLowLevel || level == kHighLevel) {
        id = cache->findAirway(level, ident, false);
    }
    return id == 0 ? AirwayRef() : loadByCacheId(id);
}

// The two networks are asked separately since both may have an airway of this ident. If the high
// one lacks the object, the low one still gets its turn. A null navaid is on no airway and gives
// null.
AirwayRef Airway::findByIdentAndNavaid(const std::string& ident, const AVPositionedRef& navaid)
{
    for (int level : {kHighLevel, kLowLevel}) {
        AirwayRef way = findByIdent(ident, level);
        if (way && way->containsNavaid(navaid.get()))
            return way;
    }
    return {};
}

// An airway of the right ident is passed over when either waypoint is missing from it or a break
// lies between them. Null waypoints match nothing, so they give null rather than an exception.
AirwayRef Airway::findByIdentAndVia(const std::string& ident, const WayptRef& from, const WayptRef& to)
{
    for (int level : {kHighLevel, kLowLevel}) {
        AirwayRef way = findByIdent(ident, level);
        if (way && way->canVia(from, to))
            return way;
    }
    return {};
}

// Reads the points once per airway object, at the first question that needs them. The members it
// fills are mutable so that const queries can trigger it.
void Airway::loadWaypoints() const
{
    if (_loaded)
        return;
    _loaded = true;
    NavDataCache* cache = NavDataCache::instance();
    if (!cache)
        return;
    auto* self = const_cast<Airway*>(this);
    for (PositionedID id : cache->airwayWaypoints(_cacheId)) {
        // Id 0 marks a break and keeps its place as an empty handle. Ids 12, 15, 0, 31 give four
        // elements, so `canVia` finds the gap between 15 and 31. Code that walks the elements must
        // test each handle.
        if (id == 0) {
            _elements.emplace_back();
            continue;
        }
        WayptRef wpt(new NavaidWaypoint(cache->loadById(id), self));
        wpt->setFlag(WayptFlag::airway);
        wpt->setFlag(WayptFlag::generated);
        _elements.push_back(wpt);
    }
}

const WayptVec& Airway::elements() const
{
    loadWaypoints();
    return _elements;
}

// The element count doubles as "not found", so callers must compare with it before indexing.
// Breaks are skipped, which means a found position holds a real waypoint.
std::size_t Airway::findElement(const WayptRef& wpt) const
{
    loadWaypoints();
    if (!wpt)
        return _elements.size();
    WayptRef wanted = wpt;
    if (wpt->type() == "via")
        wanted = new NavaidWaypoint(static_cast<const Via*>(wpt.get())->navaid(), nullptr);
    for (std::size_t i = 0; i < _elements.size(); ++i)
        if (_elements[i] && _elements[i]->matches(wanted))
            return i;
    return _elements.size();
}

bool Airway::canVia(const WayptRef& from, const WayptRef& to) const
{
    const std::size_t a = findElement(from), b = findElement(to);
    if (a == _elements.size() || b == _elements.size())
        return false;
    // Only the elements strictly between the two are examined, whichever comes first. Positions 5
    // and 2 check 3 and 4; equal or neighbouring positions check nothing and succeed.
    for (std::size_t i = std::min(a, b) + 1; i < std::max(a, b); ++i)
        if (!_elements[i])
            return false;
    return true;
}

WayptVec Airway::via(const WayptRef& from, const WayptRef& to) const
{
    const std::size_t a = findElement(from), b = findElement(to);
    if (a == _elements.size() || b == _elements.size())
        throw ks_exception("bad VIA transition points");
    WayptVec out;
    if (a == b) {
        out.push_back(_elements[b]);
        return out;
    }
    const bool forwards = a < b;
    // The index steps before it is used, which leaves out `from` and includes `to`. From 4 to 2 it
    // visits 3, then 2, and stops. Since the direction comes from comparing the ends, it meets `b`
    // before the unsigned index could run below zero.
    for (std::size_t i = a;;) {
        i = forwards ? i + 1 : i - 1;
        if (_elements[i])
            out.push_back(_elements[i]);
        if (i == b)
            break;
    }
    return out;
}

bool Airway::containsNavaid(const AVPositioned* navaid) const
{
    if (!navaid)
        return false;
    loadWaypoints();
    return std::any_of(_elements.begin(), _elements.end(),
                       [navaid](const WayptRef& w) { return w && w->matches(navaid); });
}

// Here the ident must match exactly, whereas `findByIdent` ignores case among loaded airways.
WayptRef Airway::findWaypoint(const std::string& ident) const
{
    loadWaypoints();
    for (const WayptRef& w : _elements)
        if (w && w->ident() == ident)
            return w;
    return {};
}

// One object per level serves the whole run and is not the caller's to delete. A change of
// database empties it through `forget` but leaves the pointer valid.
Airway::Network* Airway::lowLevel()
{
    static Network network(kLowLevel);
    return &network;
}

Airway::Network* Airway::highLevel()
{
    static Network network(kHighLevel);
    return &network;
}

// ---- The network in memory -----------------------------------------------------------------------
// Nodes are numbered densely; each node's arcs lie together, those of segments starting at it
// first, then those ending at it, each group in the order the segments were stored.

struct Airway::Network::Graph {
    // Each stored segment becomes two arcs, one in either direction, so airways can be followed
    // both ways.
    struct Arc {
        uint32_t to;
        int32_t airway;
        double length;
    };
    // Maps a database id to its dense node number; `ids` is the reverse, and `cart` is indexed by
    // the same number.
    std::unordered_map<PositionedID, uint32_t> index;
    std::vector<PositionedID> ids;
    // Cartesian positions make the estimate to the goal a subtraction and a length instead of a
    // geodesic computation.
    std::vector<KSVec3<double>> cart;
    // Node v's arcs occupy positions `first[v]` up to but not including `first[v + 1]`. The extra
    // entry at the end gives the last node the same rule.
    std::vector<uint32_t> first;
    std::vector<Arc> arcs;

    // Search state, reused: a node belongs to the current search when its run number is it.
    // A node's whole state lies together (32 bytes, half a cache line): a step to a
    // neighbour reads its marks and its distance, and the network is too large for separate
    // arrays of each to stay in the cache.
    struct NodeState {
        // Zero means "no search yet", which works because a search's run number is at least 1.
        uint32_t openRun = 0, closedRun = 0;
        double fromStart = 0.0, toGoal = 0.0;
        uint32_t previous = std::numeric_limits<uint32_t>::max();
        int32_t reachedBy = 0;
    };
    uint32_t run = 0;
    std::vector<NodeState> state;
    // An open-list entry: the total through the node, and the entry's number in the search,
    // which orders equal totals (first entered, first taken). The total is kept as its bits:
    // totals are never negative and never NaN, and so order as their bits do, which lets
    // the heap compare without branching on the floating-point compare's unordered case.
    struct Open {
        uint64_t totalBits;
        uint32_t node;
        uint32_t order;
    };
    // Kept between searches so that its storage is reused.
    std::vector<Open> heap;

    explicit Graph(const std::vector<AirwayNetworkEdge>& edges);
    uint32_t nodeOf(PositionedID id, const KSGeod& pos);
    static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    /// The nodes from start to goal with the airway of the arc each was reached by; empty
    /// when the goal cannot be reached.
    std::vector<std::pair<uint32_t, int32_t>> search(uint32_t start, uint32_t goal);
};

// The next free number is offered with the id. A known id keeps its old number and the position
// first seen; a new one must be appended to both vectors at once, so that the third distinct id
// gets number 2 and sits at index 2.
uint32_t Airway::Network::Graph::nodeOf(PositionedID id, const KSGeod& pos)
{
    const auto [it, added] = index.emplace(id, static_cast<uint32_t>(ids.size()));
    if (added) {
        ids.push_back(id);
        cart.push_back(KSVec3<double>::fromGeod(pos));
    }
    return it->second;
}

// Lays the arcs out by counting: degrees first, then running sums, then filling. Segments 0-1 and
// 1-2 give out-degrees 1, 1, 0 and in-degrees 0, 1, 1, so `first` becomes 0, 1, 3, 4, and four
// arcs are stored for two segments.
Airway::Network::Graph::Graph(const std::vector<AirwayNetworkEdge>& edges)
{
    // Remembers the node numbers so that the filling pass need not look the ids up again.
    std::vector<std::pair<uint32_t, uint32_t>> ends;
    ends.reserve(edges.size());
    for (const AirwayNetworkEdge& e : edges) {
        const uint32_t a = nodeOf(e.a, e.posA);
        const uint32_t b = nodeOf(e.b, e.posB);
        ends.emplace_back(a, b);
    }
    const std::size_t n = ids.size();
    std::vector<uint32_t> outDegree(n, 0), inDegree(n, 0);
    for (const auto& [a, b] : ends) {
        ++outDegree[a];
        ++inDegree[b];
    }
    first.assign(n + 1, 0);
    for (std::size_t v = 0; v < n; ++v)
        first[v + 1] = first[v] + outDegree[v] + inDegree[v];
    // The next free slot of each group. In the example above, node 1 writes its outgoing arc at 1
    // and its incoming one at 2. Segments are filled in stored order, which keeps each group in
    // that order.
    std::vector<uint32_t> outNext(n), inNext(n);
    for (std::size_t v = 0; v < n; ++v) {
        outNext[v] = first[v];
        inNext[v] = first[v] + outDegree[v];
    }
    arcs.resize(first[n]);
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const auto [a, b] = ends[i];
        // The geodesic is computed once per segment and shared by both arcs.
        const double length = KSGeodesy::distanceM(edges[i].posA, edges[i].posB);
        arcs[outNext[a]++] = {b, edges[i].airway, length};
        arcs[inNext[b]++] = {a, edges[i].airway, length};
    }
    state.assign(n, NodeState{});
}

std::vector<std::pair<uint32_t, int32_t>> Airway::Network::Graph::search(uint32_t start, uint32_t goal)
{
    // Raising the run number makes every mark of the previous search stale without touching the
    // nodes. Zero has to be avoided, since untouched nodes carry it and would look already
    // visited.
    if (++run == 0) {
        // The run counter wrapped: start the marks afresh.
        for (NodeState& node : state)
            node.openRun = node.closedRun = 0;
        run = 1;
    }
    const KSVec3<double> goalCart = cart[goal];
    // The open list: a 4-ary heap on (total, entry number), the smallest first. A node whose
    // way got shorter enters again and its older entry is passed over when it comes off (the
    // node is closed by then). Among equal totals the one entered first comes off first, so
    // the order in which nodes close (and with it the route among equal ones) does not
    // depend on the heap's layout; four children a level halve the levels a pop walks.
    // Bitwise, not short-circuit: the heap's walk picks among children by the result, and
    // a choice made by select rather than by branch costs the same whichever child wins.
    const auto before = [](const Open& x, const Open& y) -> bool {
        return (x.totalBits < y.totalBits) | ((x.totalBits == y.totalBits) & (x.order < y.order));
    };
    uint32_t entered = 0;
    const auto push = [&](double total, uint32_t node) {
        std::size_t at = heap.size();
        heap.push_back(Open{std::bit_cast<uint64_t>(total), node, entered++});
        // The entry is held aside while larger parents move down, and is written once at its final
        // place. The parent of 6 is (6 - 1) / 4 = 1, whose children are 5 to 8.
        const Open moving = heap[at];
        while (at > 0) {
            const std::size_t parent = (at - 1) / 4;
            if (!before(moving, heap[parent]))
                break;
            heap[at] = heap[parent];
            at = parent;
        }
        heap[at] = moving;
    };
    const auto pop = [&]() {
        const uint32_t top = heap.front().node;
        // The last entry fills the hole at the root and sinks from there. The heap must not be
        // empty on entry; if the entry taken was the only one, nothing is left to sink.
        const Open moving = heap.back();
        heap.pop_back();
        const std::size_t size = heap.size();
        if (size == 0)
            return top;
        std::size_t at = 0;
        for (;;) {
            const std::size_t child = 4 * at + 1;
            if (child >= size)
                break;
            std::size_t best = child;
            if (child + 4 <= size) {
                // All four children: the least of them, by pairs.
                const std::size_t b01 = child + before(heap[child + 1], heap[child]);
                const std::size_t b23 = child + 2 + before(heap[child + 3], heap[child + 2]);
                // By mask, not by ?: (which compiles to a branch here).
                const std::size_t later = before(heap[b23], heap[b01]);
                // With b01 = 5 and b23 = 8, `later` = 1 gives a mask of all ones and 5 ^ (5 ^ 8) =
                // 8; `later` = 0 gives a zero mask and leaves 5.
                best = b01 ^ ((b01 ^ b23) & (0 - later));
            } else {
                // Fewer than four children occur only at the heap's end, where the pairwise
                // comparison would read past it.
                for (std::size_t c = child + 1; c < size; ++c)
                    if (before(heap[c], heap[best]))
                        best = c;
            }
            if (!before(heap[best], moving))
                break;
            heap[at] = heap[best];
            at = best;
        }
        heap[at] = moving;
        return top;
    };
    // A search that reached its goal returned with entries still queued; they must not leak into
    // this one.
    heap.clear();
    NodeState& startState = state[start];
    startState.openRun = run;
    startState.fromStart = 0.0;
    startState.toGoal = (cart[start] - goalCart).length();
    startState.previous = kNone;
    startState.reachedBy = 0;
    heap.push_back(Open{std::bit_cast<uint64_t>(startState.toGoal), start, entered++});
    while (!heap.empty()) {
        const uint32_t node = pop();
        NodeState& at = state[node];
        if (at.closedRun == run)
            continue; // an entry left behind by a shorter way found later
        at.closedRun = run;
        // The goal is accepted when it comes off the heap, not when first reached, because a
        // shorter way to it may turn up while it is still open. The walk back ends at the start,
        // whose `previous` is `kNone` and whose airway is 0. With start equal to goal, the path is
        // that one node.
        if (node == goal) {
            std::vector<std::pair<uint32_t, int32_t>> path;
            for (uint32_t v = goal; v != kNone; v = state[v].previous)
                path.emplace_back(v, state[v].reachedBy);
            std::reverse(path.begin(), path.end());
            return path;
        }
        const double base = at.fromStart;
        for (uint32_t i = first[node], last = first[node + 1]; i < last; ++i) {
            const Arc& arc = arcs[i];
            const uint32_t other = arc.to;
            NodeState& next = state[other];
            if (next.closedRun == run)
                continue;
            const double distance = base + arc.length;
            if (next.openRun == run) {
                // A longer way is ignored. An equally long one replaces the predecessor and the
                // airway but needs no new entry, as the node's total is unchanged and its queued
                // entry still fits. Only a shorter way is pushed again.
                if (distance > next.fromStart)
                    continue;
                const bool shorter = distance < next.fromStart;
                next.fromStart = distance;
                next.previous = node;
                next.reachedBy = arc.airway;
                if (shorter)
                    push(distance + next.toGoal, other);
                continue;
            }
            next.openRun = run;
            next.fromStart = distance;
            // The estimate depends on the node and goal alone, so it is computed once per search
            // and reused when a shorter way is found.
            next.toGoal = (cart[other] - goalCart).length();
            next.previous = node;
            next.reachedBy = arc.airway;
            push(distance + next.toGoal, other);
        }
    }
    return {};
}

// ---- Airway::Network -----------------------------------------------------------------------------

Airway::Network::Network(int32_t id) : _id(id) {}

Airway::Network::~Network() = default;

void Airway::Network::forget()
{
    _nodeMemo.clear();
    _graph.reset();
}

// The cache is dereferenced without a test, so callers must know that one exists; `search` checks
// before calling.
Airway::Network::Graph& Airway::Network::graph()
{
    if (!_graph)
        _graph = std::make_unique<Graph>(NavDataCache::instance()->airwayNetworkEdges(_id));
    return *_graph;
}

// Negative answers are remembered too, so a new segment must erase the entries of its ends, as
// `addEdge` does.
bool Airway::Network::inNetwork(PositionedID pos) const
{
    syncWithDatabase();
    const auto it = _nodeMemo.find(pos);
    if (it != _nodeMemo.end())
        return it->second;
    NavDataCache* cache = NavDataCache::instance();
    const bool result = cache && cache->isInAirwayNetwork(_id, pos);
    _nodeMemo[pos] = result;
    return result;
}

AVPositionedRef Airway::Network::findNodeByIdent(const std::string& ident, const KSGeod& pos) const
{
    InAirwayFilter filter(this);
    return AVPositioned::findClosestWithIdent(ident, pos, &filter);
}

std::pair<AVPositionedRef, bool> Airway::Network::findClosestNode(const WayptRef& wpt) const
{
    // The waypoint's own object is preferred even if another node lies nearer its position.
    // Without a source, or with one outside the network, the position decides.
    if (const AVPositionedRef own = wpt->source())
        if (inNetwork(own->guid()))
            return {own, true};
    return findClosestNode(wpt->position());
}

std::pair<AVPositionedRef, bool> Airway::Network::findClosestNode(const KSGeod& pos) const
{
    InAirwayFilter filter(this);
    AVPositionedRef node = AVPositioned::findClosest(pos, kNodeSearchNm, &filter);
    if (!node)
        return {{}, false};
    return {node, KSGeodesy::distanceM(node->geod(), pos) < kExactNodeM};
}

bool Airway::Network::route(const WayptRef& from, const WayptRef& to, WayptVec& out)
{
    if (!from || !to)
        throw ks_exception("invalid waypoints to route between");
    // This comes before the nodes are chosen, so that memo, graph and node ids belong to the same
    // database.
    syncWithDatabase();
    const auto [start, exactFrom] = findClosestNode(from);
    const auto [goal, exactTo] = findClosestNode(to);
    if (!start || !goal)
        return false;
    // Building in a local list leaves `out` untouched on failure. Success can still produce an
    // empty list: if both waypoints are the same node, the path's single entry is trimmed away.
    WayptVec path;
    if (!search(start, goal, path))
        return false;
    trimEnds(from, to, exactFrom, exactTo, path);
    out.swap(path);
    return true;
}

bool Airway::Network::search(const AVPositionedRef& start, const AVPositionedRef& goal, WayptVec& path)
{
    NavDataCache* cache = NavDataCache::instance();
    if (!cache)
        return false;
    Graph& g = graph();
    const auto s = g.index.find(start->guid());
    const auto t = g.index.find(goal->guid());
    std::vector<std::pair<uint32_t, int32_t>> nodes;
    // An end absent from the graph leaves `nodes` empty and is reported like an unreachable goal.
    if (s != g.index.end() && t != g.index.end())
        nodes = g.search(s->second, t->second);
    if (nodes.empty()) {
        KS_LOG(KS_NAVAID, KS_INFO, "A* failed to find route");
        return false;
    }
    path.clear();
    path.reserve(nodes.size());
    for (const auto& [node, airwayId] : nodes) {
        // Airway 0 belongs to the start node, which no arc led to; its waypoint gets neither an
        // owner nor the airway flag.
        const AirwayRef way = airwayId ? loadByCacheId(airwayId) : AirwayRef();
        WayptRef wpt(new NavaidWaypoint(cache->loadById(g.ids[node]), way.get()));
        if (way)
            wpt->setFlag(WayptFlag::airway);
        wpt->setFlag(WayptFlag::generated);
        path.push_back(wpt);
    }
    return true;
}

void Airway::Network::trimEnds(const WayptRef& from, const WayptRef& to, bool exactFrom, bool exactTo,
                               WayptVec& path) const
{
    if (path.empty())
        return;
    const double overall = KSGeodesy::courseDeg(from->position(), to->position());
    // Tells whether going on from the last node to the destination means turning back. With an
    // overall course of 90 and a last leg of 280, the difference 190 becomes -170, beyond 90
    // either way, and the node is dropped.
    const double atEnd = normalisedDifference(KSGeodesy::courseDeg(path.back()->position(), to->position()), overall);
    if (exactTo || std::fabs(atEnd) > 90.0)
        path.pop_back();
    // A path of one node may just have been emptied, and `front()` below needs an element.
    if (path.empty())
        return;
    const double atStart =
        normalisedDifference(KSGeodesy::courseDeg(from->position(), path.front()->position()), overall);
    if (exactFrom || std::fabs(atStart) > 90.0)
        path.erase(path.begin());
}

void Airway::Network::addEdge(int32_t airwayCacheId, const KSGeod& startPos, const std::string& startIdent,
                              const KSGeod& endPos, const std::string& endIdent)
{
    NavDataCache* cache = NavDataCache::instance();
    if (!cache)
        throw ks_exception("no navigation cache to store airways in");
    // An ident the database does not know gets a user waypoint at the given position, so the
    // segment is stored rather than lost.
    const auto endPoint = [](const std::string& ident, const KSGeod& pos, const char* which) {
        if (AVPositionedRef found = AVPositioned::findClosestWithIdent(ident, pos, nullptr))
            return found;
        KS_LOG(KS_NAVAID, KS_DEBUG, "unknown airways " << which << " pt: '" << ident << "'");
        return AVPositioned::createUserWaypoint(ident, pos);
    };
    const AVPositionedRef a = endPoint(startIdent, startPos, "start");
    const AVPositionedRef b = endPoint(endIdent, endPos, "end");
    cache->insertEdge(_id, airwayCacheId, a->guid(), b->guid());
    // Either end may have been remembered as outside the network, and the graph lacks the new
    // segment. Discarding the graph costs little during a long import, since it is rebuilt only at
    // the next search.
    _nodeMemo.erase(a->guid());
    _nodeMemo.erase(b->guid());
    _graph.reset();
}

} // namespace aerovane
