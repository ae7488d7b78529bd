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
    _heap.clear();
    _heap.reserve(n);
    _searchStamp = 0;
    _graphValid = true;
}

namespace {

// The heap's order: the cheaper first, the lower slot first among equals, so that the
// settling order (and with it the route among equal ones) does not depend on the heap.
template <class W>
bool before(const W& a, const W& b)
{
    return a.costBits < b.costBits || (a.costBits == b.costBits && a.slot < b.slot);
}

} // namespace

void AVGroundNetwork::heapMoveUp(size_t at) const
{
    const Waiting moving = _heap[at];
    while (at > 0) {
        const size_t parent = (at - 1) / 4;
        if (!before(moving, _heap[parent]))
            break;
        _heap[at] = _heap[parent];
        _heapAt[_heap[at].slot] = static_cast<int>(at);
        at = parent;
    }
    _heap[at] = moving;
    _heapAt[moving.slot] = static_cast<int>(at);
}

void AVGroundNetwork::heapMoveDown(size_t at) const
{
    const size_t size = _heap.size();
    const Waiting moving = _heap[at];
    for (;;) {
        const size_t child = 4 * at + 1;
        if (child >= size)
            break;
        size_t best = child;
        if (child + 4 <= size) {
            // All four children: the least of them, by pairs.
            const size_t b01 = before(_heap[child + 1], _heap[child]) ? child + 1 : child;
            const size_t b23 = before(_heap[child + 3], _heap[child + 2]) ? child + 3 : child + 2;
            best = before(_heap[b23], _heap[b01]) ? b23 : b01;
        } else {
            for (size_t c = child + 1; c < size; ++c)
                if (before(_heap[c], _heap[best]))
                    best = c;
        }
        if (!before(_heap[best], moving))
            break;
        _heap[at] = _heap[best];
        _heapAt[_heap[at].slot] = static_cast<int>(at);
        at = best;
    }
    _heap[at] = moving;
    _heapAt[moving.slot] = static_cast<int>(at);
}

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
    const KSVec3<double> goal = _carts[target];
    // A node's distance is worked out when it is first reached, and kept for its later entries.
    const auto distanceLeft = [&](int slot) { return (_carts[slot] - goal).length() * kStraightShare; };
    _heap.clear();
    _far.clear();
    _labels[source] = Label{0.0, -1, stamp};
    _ahead[source] = distanceLeft(source);
    const uint64_t sourceKey = std::bit_cast<uint64_t>(_ahead[source]);
    _heap.push_back(Waiting{sourceKey, source});
    _heapAt[source] = 0;
    uint64_t limitBits = std::bit_cast<uint64_t>(std::bit_cast<double>(sourceKey) + kFarStep);
    constexpr double unknown = std::numeric_limits<double>::infinity();
    bool reached = false;
    for (;;) {
        if (_heap.empty()) {
            if (_far.empty())
                break;
            // Raise the limit one step past the least far entry and bring in those below it.
            uint64_t least = _far.front().costBits;
            for (const Waiting& w : _far)
                least = std::min(least, w.costBits);
            limitBits = std::bit_cast<uint64_t>(std::bit_cast<double>(least) + kFarStep);
            size_t kept = 0;
            for (const Waiting& w : _far) {
                if (w.costBits < limitBits) {
                    _heap.push_back(w);
                    heapMoveUp(_heap.size() - 1);
                } else {
                    _far[kept] = w;
                    _heapAt[w.slot] = farAt(kept++);
                }
            }
            _far.resize(kept);
        }
        const Waiting settled = _heap.front();
        _heapAt[settled.slot] = -1;
        if (_heap.size() > 1) {
            _heap.front() = _heap.back();
            _heap.pop_back();
            heapMoveDown(0);
        } else {
            _heap.pop_back();
        }
        if (settled.slot == target) {
            reached = true;
            break;
        }
        const double cost = _labels[settled.slot].cost;
        for (int a = _first[settled.slot], last = _first[settled.slot + 1]; a < last; ++a) {
            const Arc& arc = _arcs[a];
            Label& next = _labels[arc.to];
            const bool known = next.stamp == stamp;
            const double alt = cost + arc.cost;
            if (alt < (known ? next.cost : unknown)) {
                next = Label{alt, a, stamp};
                if (!known)
                    _ahead[arc.to] = distanceLeft(arc.to);
                const uint64_t key = std::bit_cast<uint64_t>(alt + _ahead[arc.to]);
                int waitingAt = known ? _heapAt[arc.to] : -1;
                if (waitingAt >= 0) {
                    _heap[waitingAt].costBits = key;
                    heapMoveUp(static_cast<size_t>(waitingAt));
                    continue;
                }
                if (waitingAt < -1) {
                    // Waiting far: updated there, or taken out to enter the heap.
                    const size_t at = farIndex(waitingAt);
                    if (key >= limitBits) {
                        _far[at].costBits = key;
                        continue;
                    }
                    _far[at] = _far.back();
                    _heapAt[_far[at].slot] = farAt(at);
                    _far.pop_back();
                }
                if (key < limitBits) {
                    _heap.push_back(Waiting{key, arc.to});
                    heapMoveUp(_heap.size() - 1);
                } else {
                    _heapAt[arc.to] = farAt(_far.size());
                    _far.push_back(Waiting{key, arc.to});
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
