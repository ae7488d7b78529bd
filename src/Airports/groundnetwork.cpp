#include "src/Airports/groundnetwork.hpp"

#include "src/Airports/airport.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/strutils.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace {

constexpr double kFeetPerMetre = 3.2808398950131235;
constexpr int64_t kBlockExpirySec = 30;
constexpr double kLocalCourseLimitM = 5000.0;

double squaredDistance(const KSVec3<double>& a, const KSVec3<double>& b)
{
    const KSVec3<double> d = a - b;
    return dot(d, d);
}

// Squared distance from p to the line segment a-b (the projection clamped to the segment).
double squaredDistanceToSegment(const KSVec3<double>& p, const KSVec3<double>& a, const KSVec3<double>& b)
{
    const KSVec3<double> ab = b - a;
    const double len2 = dot(ab, ab);
    double t = len2 > 0.0 ? dot(p - a, ab) / len2 : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    return squaredDistance(p, a + ab * t);
}

} // namespace

// ---- Nodes and parkings ----------------------------------------------------------------------

AVTaxiNode::AVTaxiNode(Type type, int index, const KSGeod& pos, bool isOnRunway, int holdPointType,
                       const std::string& ident)
    : AVPositioned(-2, type, ident, pos), _index(index), _isOnRunway(isOnRunway), _holdPointType(holdPointType)
{
}

AVTaxiNode::~AVTaxiNode() = default;

double AVTaxiNode::getElevationFt()
{
    const KSGeod& pos = geod();
    if (pos.getElevationM() * kFeetPerMetre == 0.0) {
        AVScenery* scenery = theGlobalState ? theGlobalState->getScenery() : nullptr;
        double elevationM = -100.0;
        KSGeod probe = pos;
        probe.setElevationM(9000.0);
        if (scenery && scenery->get_elevation_m(probe, elevationM, nullptr)) {
            KSGeod found = pos;
            found.setElevationM(elevationM);
            modifyPosition(found);
        }
    }
    return geod().getElevationM() * kFeetPerMetre;
}

AVParking::AVParking(int index, const KSGeod& pos, double heading, double radius, const std::string& name,
                     const std::string& type, const std::string& airlineCodes)
    : AVTaxiNode(PARKING_STAND, index, pos, false, NONE, name), _heading(heading), _radius(radius), _type(type),
      _airlineCodes(airlineCodes)
{
}

AVParking::~AVParking() = default;

bool AVParking::servesAirline(const std::string& airline) const
{
    for (const std::string& code : keelson::strutils::split(_airlineCodes, ","))
        if (keelson::strutils::strip(code) == airline)
            return true;
    return false;
}

// ---- Segments ----------------------------------------------------------------------------------

AVTaxiSegment::AVTaxiSegment(AVTaxiNode* start, AVTaxiNode* end) : _start(start), _end(end)
{
    if (!start || !end)
        throw ks_exception("Missing node arguments creating AVTaxiSegment");
}

double AVTaxiSegment::getLength() const { return (_start->cart() - _end->cart()).length(); }

double AVTaxiSegment::getHeading() const
{
    // Over taxiway distances the chord's direction in the start's local level frame is the
    // geodesic's initial course to far better than 1e-7 degrees, and it does not lose the
    // digits an iterated inverse solution loses on lines of a few metres.
    const KSVec3<double> d = _end->cart() - _start->cart();
    if (d.length() > kLocalCourseLimitM)
        return KSGeodesy::courseDeg(_start->geod(), _end->geod());
    const double lat = _start->geod().getLatitudeRad(), lon = _start->geod().getLongitudeRad();
    const double east = -std::sin(lon) * d.x() + std::cos(lon) * d.y();
    const double north =
        -std::sin(lat) * std::cos(lon) * d.x() - std::sin(lat) * std::sin(lon) * d.y() + std::cos(lat) * d.z();
    if (east == 0.0 && north == 0.0)
        return 0.0;
    const double course = std::atan2(east, north) * 57.29577951308232;
    return course < 0.0 ? course + 360.0 : course;
}

KSGeod AVTaxiSegment::getCenter() const
{
    double course = 0.0, reverse = 0.0, distance = 0.0;
    if (!KSGeodesy::inverse(_start->geod(), _end->geod(), course, reverse, distance))
        return _start->geod();
    return KSGeodesy::direct(_start->geod(), course, distance / 2.0);
}

void AVTaxiSegment::block(int id, int64_t blockTime, int64_t now)
{
    auto same = std::find_if(_blocks.begin(), _blocks.end(), [id](const Block& b) { return b.id == id; });
    if (same != _blocks.end()) {
        same->blockTime = std::min(same->blockTime, blockTime);
        same->touch = now;
    } else {
        _blocks.push_back({id, blockTime, now});
    }
    // A lowered block time may move its block forward: unblock takes the first one.
    std::stable_sort(_blocks.begin(), _blocks.end(),
                     [](const Block& a, const Block& b) { return a.blockTime < b.blockTime; });
}

bool AVTaxiSegment::hasBlock(int64_t now) const
{
    return std::any_of(_blocks.begin(), _blocks.end(), [now](const Block& b) { return b.blockTime < now; });
}

void AVTaxiSegment::unblock(int64_t now)
{
    if (!_blocks.empty() && _blocks.front().touch < now - kBlockExpirySec)
        _blocks.erase(_blocks.begin());
}

// ---- Routes ------------------------------------------------------------------------------------

AVTaxiRoute::AVTaxiRoute(AVTaxiNodeList nodes, std::vector<int> routes, double distance, double cost)
    : _nodes(std::move(nodes)), _routes(std::move(routes)), _distance(distance), _cost(cost)
{
}

AVTaxiRoute::AVTaxiRoute(const AVTaxiRoute& other)
    : _nodes(other._nodes), _routes(other._routes), _distance(other._distance), _cost(other._cost)
{
}

AVTaxiRoute& AVTaxiRoute::operator=(const AVTaxiRoute& other)
{
    if (this != &other) {
        _nodes = other._nodes;
        _routes = other._routes;
        _distance = other._distance;
        _cost = other._cost;
    }
    _currNode = 0;
    _currRoute = 0;
    return *this;
}

bool AVTaxiRoute::next(AVTaxiNodeRef& node, int& routeIndex)
{
    if (_nodes.size() != _routes.size() + 1) {
        KS_LOG(KS_GENERAL, KS_ALERT, "ALERT: Misconfigured TaxiRoute : " << _nodes.size() << " " << _routes.size());
        throw ks_range_exception("Misconfigured taxi route");
    }
    if (_currNode == _nodes.size())
        return false;
    node = _nodes[_currNode];
    if (_currNode == 0) {
        // A route of one node has no segment: its one node comes with index 0.
        routeIndex = _routes.empty() ? 0 : -_routes.front();
    } else {
        routeIndex = _routes[_currRoute];
        ++_currRoute;
    }
    ++_currNode;
    return true;
}

// ---- The network -------------------------------------------------------------------------------

AVGroundNetwork::AVGroundNetwork(const AVAirport* airport) : _airport(airport) {}

AVGroundNetwork::~AVGroundNetwork() = default;

std::string AVGroundNetwork::airportIdent() const { return _airport ? _airport->ident() : std::string("(none)"); }

void AVGroundNetwork::addNode(AVTaxiNode* node)
{
    if (_slotOf.emplace(node, static_cast<int>(_nodes.size())).second)
        _nodes.emplace_back(node);
}

void AVGroundNetwork::addParking(const AVParkingRef& parking)
{
    if (!parking)
        return;
    _parkings.push_back(parking);
    addNode(parking.get());
    _graphValid = false;
}

void AVGroundNetwork::addSegment(const AVTaxiNodeRef& from, const AVTaxiNodeRef& to)
{
    _segments.push_back(std::make_unique<AVTaxiSegment>(from.get(), to.get()));
    addNode(from.get());
    addNode(to.get());
    _graphValid = false;
}

void AVGroundNetwork::init()
{
    if (_initialized) {
        KS_LOG(KS_GENERAL, KS_WARN, "duplicate ground-network init");
        return;
    }
    _exists = true;
    // The first segment of each (start, end) pair, so that pairing is one lookup per segment
    // and not a scan of the list.
    std::unordered_map<const AVTaxiNode*, std::vector<AVTaxiSegment*>> byStart;
    for (const auto& s : _segments)
        byStart[s->_start].push_back(s.get());
    for (size_t i = 0; i < _segments.size(); ++i) {
        AVTaxiSegment* segment = _segments[i].get();
        segment->_index = static_cast<int32_t>(i + 1);
        if (segment->_opposite)
            continue;
        auto candidates = byStart.find(segment->_end);
        if (candidates == byStart.end())
            continue;
        for (AVTaxiSegment* reverse : candidates->second) {
            if (reverse->_end == segment->_start) {
                segment->_opposite = reverse;
                reverse->_opposite = segment;
                break;
            }
        }
    }
    _initialized = true;
}

namespace {

// The node nearest to the position among those the test accepts; the first of equally near
// nodes in list order wins.
template <class Accept>
AVTaxiNodeRef nearestOf(const AVTaxiNodeList& nodes, const KSGeod& pos, Accept accept)
{
    const KSVec3<double> cart = KSVec3<double>::fromGeod(pos);
    double best = std::numeric_limits<double>::max();
    AVTaxiNodeRef result;
    for (const AVTaxiNodeRef& node : nodes) {
        if (!accept(*node))
            continue;
        const double d = squaredDistance(cart, node->cart());
        if (d < best) {
            best = d;
            result = node;
        }
    }
    return result;
}

} // namespace

AVTaxiNodeRef AVGroundNetwork::findNearestNode(const KSGeod& pos) const
{
    return nearestOf(_nodes, pos, [](const AVTaxiNode&) { return true; });
}

AVTaxiNodeRef AVGroundNetwork::findNearestNodeOnRunway(const KSGeod& pos, const AVRunway*) const
{
    return nearestOf(_nodes, pos, [](const AVTaxiNode& n) { return n.getIsOnRunway(); });
}

AVTaxiNodeRef AVGroundNetwork::findNearestNodeOffRunway(const KSGeod& pos, const AVRunway* runway, double marginM) const
{
    KSVec3<double> lineStart, lineEnd;
    if (runway) {
        lineStart = runway->cart();
        lineEnd = KSVec3<double>::fromGeod(runway->endPosition());
    }
    const double margin2 = marginM * marginM;
    return nearestOf(_nodes, pos, [&](const AVTaxiNode& n) {
        if (n.getIsOnRunway() || n.type() == AVPositioned::PARKING_STAND)
            return false;
        return !runway || squaredDistanceToSegment(n.cart(), lineStart, lineEnd) >= margin2;
    });
}

AVTaxiSegment* AVGroundNetwork::getSegment(unsigned index) const
{
    if (index == 0 || index > _segments.size())
        return nullptr;
    return _segments[index - 1].get();
}

AVTaxiSegment* AVGroundNetwork::findOppositeSegment(unsigned index) const
{
    AVTaxiSegment* segment = getSegment(index);
    return segment ? segment->opposite() : nullptr;
}

AVTaxiSegment* AVGroundNetwork::findSegment(const AVTaxiNode* from, const AVTaxiNode* to) const
{
    if (!from)
        return nullptr;
    for (const auto& s : _segments)
        if (s->_start == from && (!to || s->_end == to))
            return s.get();
    return nullptr;
}

AVParkingRef AVGroundNetwork::findParkingByName(const std::string& name) const
{
    for (const AVParkingRef& parking : _parkings)
        if (parking->getName() == name)
            return parking;
    return {};
}

AVTaxiNodeList AVGroundNetwork::findNeighbours(const AVTaxiNode* node) const
{
    AVTaxiNodeList result;
    for (const auto& s : _segments)
        if (s->_start == node)
            result.emplace_back(s->_end);
    return result;
}

void AVGroundNetwork::buildSearchGraph() const
{
    const int n = static_cast<int>(_nodes.size());
    std::vector<int> outDegree(n + 1, 0);
    for (const auto& s : _segments)
        ++outDegree[_slotOf.at(s->_start)];
    _first.assign(n + 1, 0);
    for (int i = 0; i < n; ++i)
        _first[i + 1] = _first[i] + outDegree[i];
    _arcs.assign(_segments.size(), Arc{});
    _arcTails.assign(_segments.size(), ArcTail{});
    std::vector<int> fill(_first.begin(), _first.end() - 1);
    for (size_t i = 0; i < _segments.size(); ++i) {
        const AVTaxiSegment& s = *_segments[i];
        const int from = _slotOf.at(s._start);
        const int to = _slotOf.at(s._end);
        const double length = (s._start->cart() - s._end->cart()).length();
        double cost = length;
        if (s._end->type() == AVPositioned::PARKING_STAND)
            cost += kParkingPenalty;
        if (s._end->getIsOnRunway())
            cost += kRunwayPenalty;
        const int at = fill[from]++;
        _arcs[at] = Arc{cost, to};
        _arcTails[at] = ArcTail{from, static_cast<int>(i), length};
    }
    _carts.resize(n);
    for (int i = 0; i < n; ++i)
        _carts[i] = _nodes[i]->cart();
    _labels.assign(n, Label{0.0, -1, 0});
    _ahead.assign(n, 0.0);
    _heapAt.assign(n, -1);
    _heap.assign(n, WaitKey{0});
    _far.assign(n, WaitKey{0});
    _searchStamp = 0;
    _graphValid = true;
}

namespace {

// The waiting nodes' heap, over arrays the search sized: 4 children a place, each node's
// place kept in `at` as it moves. The keys order by cost, then by slot (their low bits), so
// the settling order, and with it the route among equal ones, does not depend on the heap.
template <class Key>
int slotOfKey(Key key)
{
    return static_cast<int>(static_cast<uint32_t>(key));
}

template <class Key>
void heapMoveUp(Key* heap, int* at, size_t place)
{
    const Key moving = heap[place];
    while (place > 0) {
        const size_t parent = (place - 1) / 4;
        if (!(moving < heap[parent]))
            break;
        heap[place] = heap[parent];
        at[slotOfKey(heap[place])] = static_cast<int>(place);
        place = parent;
    }
    heap[place] = moving;
    at[slotOfKey(moving)] = static_cast<int>(place);
}

template <class Key>
void heapMoveDown(Key* heap, int* at, size_t size, size_t place)
{
    const Key moving = heap[place];
    for (;;) {
        const size_t child = 4 * place + 1;
        if (child >= size)
            break;
        size_t best = child;
        if (child + 4 <= size) {
            // All four children: the least of them, by pairs, each pick a select.
            const size_t b01 = child + (heap[child + 1] < heap[child]);
            const size_t b23 = child + 2 + (heap[child + 3] < heap[child + 2]);
            best = heap[b23] < heap[b01] ? b23 : b01;
        } else {
            for (size_t c = child + 1; c < size; ++c)
                if (heap[c] < heap[best])
                    best = c;
        }
        if (!(heap[best] < moving))
            break;
        heap[place] = heap[best];
        at[slotOfKey(heap[place])] = static_cast<int>(place);
        place = best;
    }
    heap[place] = moving;
    at[slotOfKey(moving)] = static_cast<int>(place);
}

} // namespace

AVTaxiRoute AVGroundNetwork::findShortestRoute(const AVTaxiNode* start, const AVTaxiNode* end, bool report) const
{
    if (!start || !end)
        throw ks_exception("Bad arguments to findShortestRoute");
    if (!_graphValid)
        buildSearchGraph();

    const auto startSlot = _slotOf.find(start);
    const auto endSlot = _slotOf.find(end);
    const auto failed = [&]() {
        if (report)
            KS_LOG(KS_GENERAL, KS_ALERT,
                   "Failed to find route from waypoint " << start->getIndex() << " to " << end->getIndex() << " at "
                                                         << airportIdent());
        return AVTaxiRoute();
    };
    if (startSlot == _slotOf.end() || endSlot == _slotOf.end())
        return failed();
    const int source = startSlot->second;
    const int target = endSlot->second;

    if (++_searchStamp == 0) {
        for (Label& l : _labels)
            l.stamp = 0;
        _searchStamp = 1;
    }
    const uint32_t stamp = _searchStamp;

    // Dijkstra's, each node waiting on its cost so far plus its straight-line distance to
    // the target (A*): no way to the target is shorter than that line, so the first time the
    // target comes off, its cost is the least, while the nodes whose cost plus distance
    // exceeds it are never settled (on a network crossed corner to corner, most of those
    // behind the start and beside the way). The distance is shortened by a part in 10^9,
    // far more than the rounding of any sum of steps, so that it never overstates what is
    // left; a step's cost is at least its chord, so what a node waits on never falls along
    // a way, and a node is settled once. Should rounding still lower a settled node's cost,
    // it waits again and is settled afresh.
    // A node's label counts once its stamp is this search's; before that its cost is taken
    // as infinite, and its first entry writes it whole (a look alone writes nothing).
    // The arrays are read through local pointers: the search writes labels and places
    // through pointers of the same types, and the compiler would otherwise load every
    // vector's data again after each write.
    const KSVec3<double>* const carts = _carts.data();
    const Arc* const arcs = _arcs.data();
    const int* const first = _first.data();
    Label* const labels = _labels.data();
    double* const ahead = _ahead.data();
    int* const heapAt = _heapAt.data();
    WaitKey* const heap = _heap.data();
    WaitKey* const far = _far.data();
    size_t heapSize = 0, farSize = 0;
    const auto keyOf = [](double cost, int slot) {
        return (WaitKey(std::bit_cast<uint64_t>(cost)) << 32) | static_cast<uint32_t>(slot);
    };
    // The least key of at least the given cost.
    const auto leastKeyOf = [](double cost) { return WaitKey(std::bit_cast<uint64_t>(cost)) << 32; };

    const KSVec3<double> goal = carts[target];
    // A node's distance is worked out when it is first reached, and kept for its later entries.
    const auto distanceLeft = [&](int slot) { return (carts[slot] - goal).length() * kStraightShare; };
    labels[source] = Label{0.0, -1, stamp};
    ahead[source] = distanceLeft(source);
    heap[heapSize++] = keyOf(ahead[source], source);
    heapAt[source] = 0;
    WaitKey limit = leastKeyOf(ahead[source] + kFarStep);
    constexpr double unknown = std::numeric_limits<double>::infinity();
    bool reached = false;
    for (;;) {
        if (heapSize == 0) {
            if (farSize == 0)
                break;
            // Raise the limit one step past the least far entry and bring in those below it.
            WaitKey least = far[0];
            for (size_t i = 1; i < farSize; ++i)
                least = std::min(least, far[i]);
            limit = leastKeyOf(std::bit_cast<double>(static_cast<uint64_t>(least >> 32)) + kFarStep);
            size_t kept = 0;
            for (size_t i = 0; i < farSize; ++i) {
                const WaitKey w = far[i];
                if (w < limit) {
                    heap[heapSize] = w;
                    heapMoveUp(heap, heapAt, heapSize++);
                } else {
                    far[kept] = w;
                    heapAt[slotOfKey(w)] = farAt(kept++);
                }
            }
            farSize = kept;
        }
        const int settled = slotOfKey(heap[0]);
        heapAt[settled] = -1;
        if (--heapSize > 0) {
            heap[0] = heap[heapSize];
            heapMoveDown(heap, heapAt, heapSize, 0);
        }
        if (settled == target) {
            reached = true;
            break;
        }
        const double cost = labels[settled].cost;
        const int last = first[settled + 1];
        for (int a = first[settled]; a < last; ++a) {
            const Arc& arc = arcs[a];
            Label& next = labels[arc.to];
            const bool known = next.stamp == stamp;
            const double alt = cost + arc.cost;
            if (alt < (known ? next.cost : unknown)) {
                next = Label{alt, a, stamp};
                if (!known)
                    ahead[arc.to] = distanceLeft(arc.to);
                const WaitKey key = keyOf(alt + ahead[arc.to], arc.to);
                int waitingAt = known ? heapAt[arc.to] : -1;
                if (waitingAt >= 0) {
                    heap[waitingAt] = key;
                    heapMoveUp(heap, heapAt, static_cast<size_t>(waitingAt));
                    continue;
                }
                if (waitingAt < -1) {
                    // Waiting far: updated there, or taken out to enter the heap.
                    const size_t at = farIndex(waitingAt);
                    if (key >= limit) {
                        far[at] = key;
                        continue;
                    }
                    far[at] = far[--farSize];
                    heapAt[slotOfKey(far[at])] = farAt(at);
                }
                if (key < limit) {
                    heap[heapSize] = key;
                    heapMoveUp(heap, heapAt, heapSize++);
                } else {
                    heapAt[arc.to] = farAt(farSize);
                    far[farSize++] = key;
                }
            }
        }
    }
    if (!reached)
        return failed();

    // The steps back from the target, then written out from the source on, the length
    // summed in that order.
    std::vector<int> steps;
    for (int slot = target; _labels[slot].prevArc >= 0; slot = _arcTails[_labels[slot].prevArc].from)
        steps.push_back(_labels[slot].prevArc);
    AVTaxiNodeList nodes;
    std::vector<int> routes;
    nodes.reserve(steps.size() + 1);
    routes.reserve(steps.size());
    nodes.push_back(_nodes[source]);
    double length = 0.0;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        const ArcTail& tail = _arcTails[*it];
        nodes.push_back(_nodes[_arcs[*it].to]);
        routes.push_back(tail.segment + 1);
        length += tail.length;
    }
    return AVTaxiRoute(std::move(nodes), std::move(routes), length, _labels[target].cost);
}

void AVGroundNetwork::blockSegmentsEndingAt(const AVTaxiSegment* segment, int id, int64_t blockTime, int64_t now)
{
    if (!segment)
        throw ks_exception("Passed invalid segment");
    for (const auto& s : _segments)
        if (s.get() != segment && s->_end == segment->_end)
            s->block(id, blockTime, now);
}

void AVGroundNetwork::unblockAllSegments(int64_t now)
{
    for (const auto& s : _segments)
        s->unblock(now);
}
