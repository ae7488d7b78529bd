#include "src/Navaids/octree.hpp"
#include "src/Navaids/polyline.hpp"

#include "src/Navaids/navdatacache.hpp"

#include "keelson/timing/timestamp.hpp"

#include "src/Navaids/navrecord.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace aerovane::Octree {

namespace {

// A node whose cube's diagonal is shorter than this is a leaf: depth 11 below the root.
constexpr double kLeafDiagonalSqr = 219513856.0;
constexpr double kRootHalfSide = 7000000.0;

// Counts position changes of any positioned object; atomic since a moving carrier may move on
// the thread that asks for its position.
std::atomic<uint64_t> positionChanges{0};

std::unique_ptr<Branch>& rootHolder()
{
    static std::unique_ptr<Branch> root;
    return root;
}

bool byDistance(const std::pair<double, AVPositioned*>& a, const std::pair<double, AVPositioned*>& b)
{
    return a.first < b.first;
}

// Places the results from `from` on, in the order found, among the sorted ones before (each
// after those of equal distance), and keeps the nearest `count`. `scratch` is reused between
// calls.
void mergeNewResults(FindNearestResults& results, std::size_t from, std::size_t count, FindNearestResults& scratch)
{
    scratch.assign(results.begin() + static_cast<std::ptrdiff_t>(from), results.end());
    results.resize(from);
    for (const auto& found : scratch) {
        const auto at = std::upper_bound(results.begin(), results.end(), found, byDistance);
        if (static_cast<std::size_t>(at - results.begin()) >= count)
            continue;
        results.insert(at, found);
        if (results.size() > count)
            results.pop_back();
    }
}

void searchWalk(const KSVec3<double>& pos, unsigned int count, bool limited, double cutoffM,
                AVPositioned::Filter* filter, AVPositionedList& out, int maxMs, bool& partial)
{
    out.clear();
    partial = false;
    Branch* root = rootBranch();
    if (!root)
        return;
    FindNearestResults results, scratch;
    FindNearestPQueue queue;
    queue.push({0.0, root});
    const KSTimeStamp start = KSTimeStamp::now();
    // The clock is read every few nodes: a node takes well under a microsecond.
    constexpr unsigned kNodesPerClockRead = 16;
    unsigned untilClock = 0;
    while (!queue.empty()) {
        if (untilClock-- == 0) {
            if (start.elapsedMSec() >= maxMs)
                break;
            untilClock = kNodesPerClockRead - 1;
        }
        // Asked for none: nothing more to find.
        if (limited && count == 0) {
            queue = FindNearestPQueue();
            break;
        }
        // The N-th nearest found so far decides: nothing in a node farther away than it can
        // join the first N, so it bounds the rest of the walk. (The farthest result found
        // would keep the walk going through every node within the cutoff.)
        double bound = cutoffM;
        if (limited && results.size() >= count) {
            bound = std::min(bound, results[count - 1].first);
            if (bound * bound * (1.0 + 1e-12) < queue.top().distanceSqr) {
                queue = FindNearestPQueue();
                break;
            }
        }
        Node* node = queue.top().node;
        queue.pop();
        const std::size_t before = results.size();
        node->expandSearch(pos, bound, filter, results, queue);
        // The nearest N are needed in order as the walk goes; a range search sorts once at
        // the end.
        if (limited && results.size() > before)
            mergeNewResults(results, before, count, scratch);
    }
    if (!limited)
        std::stable_sort(results.begin(), results.end(), byDistance);
    partial = !queue.empty();
    const std::size_t n = limited ? std::min<std::size_t>(count, results.size()) : results.size();
    for (std::size_t i = 0; i < n; ++i)
        out.emplace_back(results[i].second);
}

} // namespace

KSVec3<double> Box::nearestPoint(const KSVec3<double>& p) const
{
    return {std::clamp(p.x(), min.x(), max.x()), std::clamp(p.y(), min.y(), max.y()),
            std::clamp(p.z(), min.z(), max.z())};
}

bool Box::contains(const Box& other) const
{
    for (int axis = 0; axis < 3; ++axis)
        if (min[axis] > other.min[axis] || other.max[axis] > max[axis])
            return false;
    return true;
}

double Node::distanceTo(const KSVec3<double>& pos) const { return std::sqrt(distanceSqrTo(pos)); }

double Node::distanceSqrTo(const KSVec3<double>& pos) const
{
    double sum = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        const double p = pos[axis];
        const double outside = p < _box.min[axis] ? _box.min[axis] - p : (p > _box.max[axis] ? p - _box.max[axis] : 0.0);
        sum += outside * outside;
    }
    return sum;
}

Branch::Branch(int64_t id, const Box& box)
    : Node(id, box), _childrenAreLeaves((box.size() * 0.5).length2() < kLeafDiagonalSqr)
{
}

Branch::~Branch()
{
    for (Node* child : _children)
        delete child;
}

int Branch::childMask() const
{
    int mask = 0;
    for (int i = 0; i < 8; ++i)
        if (_children[i])
            mask |= 1 << i;
    return mask;
}

Box Branch::childBox(int index) const
{
    const KSVec3<double> c = _box.centre();
    const KSVec3<double> k = _box.corner(index);
    return Box{{std::min(c.x(), k.x()), std::min(c.y(), k.y()), std::min(c.z(), k.z())},
               {std::max(c.x(), k.x()), std::max(c.y(), k.y()), std::max(c.z(), k.z())}};
}

Node::Node(int64_t id, const Box& box) : _id(id), _box(box) {}

Node::~Node() = default;

void Node::attachLine(const PolyLineRef& line) { _lines.push_back(line); }

void Node::collectLines(const KSVec3<double>&, double, PolyLineList& lines, std::queue<Node*>&)
{
    lines.insert(lines.end(), _lines.begin(), _lines.end());
}

Node* Branch::smallestNodeContaining(const Box& box)
{
    ensureChildrenLoaded();
    for (int i = 0; i < 8; ++i)
        if (childBox(i).contains(box))
            return childAt(i)->smallestNodeContaining(box);
    return this;
}

void Branch::collectLines(const KSVec3<double>& pos, double rangeM, PolyLineList& lines, std::queue<Node*>& queue)
{
    Node::collectLines(pos, rangeM, lines, queue);
    for (Node* child : _children)
        if (child && child->distanceTo(pos) <= rangeM)
            queue.push(child);
}

Node* Branch::makeChild(int index) const
{
    const Box box = childBox(index);
    const int64_t childId = _id * 8 + index;
    if (_childrenAreLeaves)
        return new Leaf(childId, box);
    return new Branch(childId, box);
}

void Branch::ensureChildrenLoaded()
{
    if (_childrenLoaded)
        return;
    NavDataCache* cache = NavDataCache::instance();
    const int mask = cache ? cache->octreeChildMask(_id) : 0;
    for (int i = 0; i < 8; ++i)
        if ((mask & (1 << i)) && !_children[i])
            _children[i] = makeChild(i);
    _childrenLoaded = true;
}

Node* Branch::childAt(int index)
{
    if (!_children[index]) {
        _children[index] = makeChild(index);
        if (NavDataCache* cache = NavDataCache::instance())
            cache->recordOctreeChild(_id, _children[index]->id());
    }
    return _children[index];
}

Leaf* Branch::leafForPosition(const KSVec3<double>& pos)
{
    ensureChildrenLoaded();
    const KSVec3<double> c = _box.centre();
    const int index = (c.x() > pos.x() ? 1 : 0) + (c.y() > pos.y() ? 2 : 0) + (c.z() > pos.z() ? 4 : 0);
    return childAt(index)->leafForPosition(pos);
}

Leaf* Branch::loadedLeafFor(const KSVec3<double>& pos)
{
    const KSVec3<double> c = _box.centre();
    const int index = (c.x() > pos.x() ? 1 : 0) + (c.y() > pos.y() ? 2 : 0) + (c.z() > pos.z() ? 4 : 0);
    Node* child = _children[index];
    if (!child)
        return nullptr;
    if (_childrenAreLeaves)
        return static_cast<Leaf*>(child);
    return static_cast<Branch*>(child)->loadedLeafFor(pos);
}

void Branch::expandSearch(const KSVec3<double>& pos, double cutoffM, AVPositioned::Filter*, FindNearestResults&,
                          FindNearestPQueue& queue)
{
    ensureChildrenLoaded();
    // A hair of slack: a cube that touches the cutoff sphere is searched even when squaring
    // rounds its distance up.
    const double cutoffSqr = cutoffM * cutoffM * (1.0 + 1e-12);
    // Each child's cube comes from this cube's centre, so a child is not touched (a cache
    // miss each) until it is searched. Per axis: how far the point lies outside the low or
    // the high half.
    const KSVec3<double> c = _box.centre();
    double lowOut[3], highOut[3];
    for (int axis = 0; axis < 3; ++axis) {
        const double p = pos[axis];
        const double below = _box.min[axis] - p, above = p - _box.max[axis];
        lowOut[axis] = below > 0.0 ? below : (p > c[axis] ? p - c[axis] : 0.0);
        highOut[axis] = above > 0.0 ? above : (p < c[axis] ? c[axis] - p : 0.0);
    }
    for (int i = 0; i < 8; ++i) {
        Node* child = _children[i];
        if (!child)
            continue;
        const double x = (i & 1) ? lowOut[0] : highOut[0];
        const double y = (i & 2) ? lowOut[1] : highOut[1];
        const double z = (i & 4) ? lowOut[2] : highOut[2];
        const double d2 = x * x + y * y + z * z;
        if (d2 <= cutoffSqr)
            queue.push({d2, child});
    }
}

void Leaf::ensureContentsLoaded()
{
    if (_contentsLoaded)
        return;
    if (NavDataCache* cache = NavDataCache::instance())
        for (const auto& [type, id] : cache->octreeLeafContents(_id))
            insertSorted(type, id);
    _contentsLoaded = true;
}

void Leaf::insertSorted(int32_t type, PositionedID id)
{
    auto at = std::upper_bound(_contents.begin(), _contents.end(), type,
                               [](int32_t t, const Entry& e) { return t < e.type; });
    Entry entry;
    entry.type = type;
    entry.id = id;
    _contents.insert(at, std::move(entry));
}

void Leaf::insertChild(AVPositioned::Type type, PositionedID id)
{
    if (_contentsLoaded)
        insertSorted(type, id);
}

void Leaf::removeChild(PositionedID id)
{
    _contents.erase(std::remove_if(_contents.begin(), _contents.end(), [id](const Entry& e) { return e.id == id; }),
                    _contents.end());
}

void Leaf::refreshPositions()
{
    for (Entry& e : _contents)
        if (e.object)
            e.cart = e.object->cart();
}

void Leaf::expandSearch(const KSVec3<double>& pos, double cutoffM, AVPositioned::Filter* filter,
                        FindNearestResults& results, FindNearestPQueue&)
{
    ensureContentsLoaded();
    const int32_t minType = filter ? filter->minType() : AVPositioned::INVALID;
    const int32_t maxType = filter ? filter->maxType() : AVPositioned::TYPE_COUNT;
    if (minType > maxType)
        return;
    const uint64_t changes = positionChanges.load(std::memory_order_relaxed);
    if (_positionsAt != changes) {
        refreshPositions();
        _positionsAt = changes;
    }
    NavDataCache* cache = NavDataCache::instance();
    auto it = std::lower_bound(_contents.begin(), _contents.end(), minType,
                               [](const Entry& e, int32_t t) { return e.type < t; });
    for (; it != _contents.end() && it->type <= maxType; ++it) {
        if (!it->object) {
            it->object = cache->loadById(it->id);
            if (!it->object)
                continue;
            it->asksObject = dynamic_cast<const AVMobileNavRecord*>(it->object.get()) != nullptr;
            it->cart = it->object->cart();
        }
        const double d = ((it->asksObject ? it->object->cart() : it->cart) - pos).length();
        if (d <= cutoffM && (!filter || filter->pass(it->object.get())))
            results.emplace_back(d, it->object.get());
    }
}

void notePositionChanged() { positionChanges.fetch_add(1, std::memory_order_relaxed); }

Branch* rootBranch() { return rootHolder().get(); }

void setRootBranch(std::unique_ptr<Branch> root) { rootHolder() = std::move(root); }

std::unique_ptr<Branch> makeRootBranch()
{
    const KSVec3<double> half(kRootHalfSide, kRootHalfSide, kRootHalfSide);
    return std::make_unique<Branch>(1, Box{-half, half});
}

bool findNearestN(const KSVec3<double>& pos, unsigned int count, double cutoffM, AVPositioned::Filter* filter,
                  AVPositionedList& results, int maxMs)
{
    bool partial = false;
    searchWalk(pos, count, true, cutoffM, filter, results, maxMs, partial);
    return partial;
}

bool findAllWithinRange(const KSVec3<double>& pos, double rangeM, AVPositioned::Filter* filter,
                        AVPositionedList& results, int maxMs)
{
    bool partial = false;
    searchWalk(pos, 0, false, rangeM, filter, results, maxMs, partial);
    return partial;
}

} // namespace aerovane::Octree
