#include "src/Navaids/octree.hpp"
#include "src/Navaids/polyline.hpp"

#include "src/Navaids/navdatacache.hpp"

#include "keelson/timing/timestamp.hpp"

#include "src/Navaids/navrecord.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <typeinfo>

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

// Bumped by every change to the tree in memory that the search index did not make itself.
uint64_t treeChanges = 0;

void noteTreeChanged() { ++treeChanges; }

bool byDistance(const std::pair<double, AVPositioned*>& a, const std::pair<double, AVPositioned*>& b)
{
    return a.first < b.first;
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
    noteTreeChanged();
}

Node* Branch::childAt(int index)
{
    if (!_children[index]) {
        _children[index] = makeChild(index);
        noteTreeChanged();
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

void Leaf::ensureContentsLoaded()
{
    if (_contentsLoaded)
        return;
    if (NavDataCache* cache = NavDataCache::instance())
        for (const auto& [type, id] : cache->octreeLeafContents(_id))
            insertSorted(type, id);
    _contentsLoaded = true;
    noteTreeChanged();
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
    if (_contentsLoaded) {
        insertSorted(type, id);
        noteTreeChanged();
    }
}

void Leaf::removeChild(PositionedID id)
{
    const auto gone =
        std::remove_if(_contents.begin(), _contents.end(), [id](const Entry& e) { return e.id == id; });
    if (gone == _contents.end())
        return;
    _contents.erase(gone, _contents.end());
    noteTreeChanged();
}

void Leaf::refreshPositions()
{
    for (Entry& e : _contents)
        if (e.object)
            e.cart = e.object->cart();
}


// Found objects with their distances, nearest first. The leaves hold the objects for the
// length of a search, so the walk counts no references until it hands the results out.
using FindNearestResults = std::vector<std::pair<double, AVPositioned*>>;

// The flat copy of the tree in memory that the searches walk. Branches and leaves live in
// two arrays, laid out depth first with the children of a branch side by side; a branch
// names its children by index (a leaf by its bitwise complement, so 0 means none: the root is
// nobody's child). Each leaf names its range of the entry array, which holds the members'
// positions and types in the leaf's order. A search reads a branch's eight child cubes from
// the branch itself, and touches an object only to filter it or to hand it out.
class SearchIndex
{
public:
    bool inStepWith(const Branch* root) const { return _root == root && _madeAt == treeChanges && !_untidy(); }
    void layOut(Branch* root);
    void search(const KSVec3<double>& pos, unsigned int count, bool limited, double cutoffM,
                AVPositioned::Filter* filter, AVPositionedList& out, int maxMs, bool& partial);

    /// Searches running now: a filter may search again while it is asked.
    static int& depth()
    {
        static int d = 0;
        return d;
    }

private:
    struct BranchRec {
        KSVec3<double> min, max;
        int32_t child[8];
        bool loaded;
    };
    struct LeafRec {
        int32_t first = 0, count = 0;
        uint64_t positionsAt = 0;
        Leaf* leaf = nullptr;
        bool loaded = false;
    };
    struct EntryRec {
        KSVec3<double> cart;
        int32_t type;
        bool asksObject;
        AVPositioned* object;
    };
    struct Pending {
        double distanceSqr;
        int32_t node;
    };
    // A min-heap on the distance, as the walk pops the nearest first.
    static bool fartherFirst(const Pending& a, const Pending& b) { return a.distanceSqr > b.distanceSqr; }

    // Appended by searches since the last layout, against the size laid out: past it the copy
    // is laid out again, so the depth-first order stays close.
    bool _untidy() const { return _appended > 4096 && _appended > _laidOut; }
    int32_t addBranch(Branch* branch);
    int32_t addLeaf(Leaf* leaf);
    void fillBranch(int32_t index);
    void copyEntries(LeafRec& rec);
    // A search's own reading from the cache: the copy takes it on and stays in step.
    void loadBranch(int32_t index);
    void loadLeaf(int32_t index);
    bool loadEntry(int32_t leafIndex, int32_t slot);
    void keepInStep(uint64_t before);
    void refreshLeaf(int32_t index, uint64_t changes);

    Branch* _root = nullptr;
    uint64_t _madeAt = ~uint64_t(0);
    std::size_t _appended = 0, _laidOut = 0;
    std::vector<BranchRec> _branches;
    std::vector<Branch*> _branchNodes;
    std::vector<LeafRec> _leaves;
    std::vector<EntryRec> _entries;
    // Reused by the outermost search.
    FindNearestResults _results;
    std::vector<Pending> _queue;
};

namespace {

SearchIndex& theIndex()
{
    static SearchIndex index;
    return index;
}

} // namespace

int32_t SearchIndex::addBranch(Branch* branch)
{
    BranchRec rec{branch->box().min, branch->box().max, {}, branch->_childrenLoaded};
    _branches.push_back(rec);
    _branchNodes.push_back(branch);
    return static_cast<int32_t>(_branches.size() - 1);
}

int32_t SearchIndex::addLeaf(Leaf* leaf)
{
    LeafRec rec;
    rec.leaf = leaf;
    rec.loaded = leaf->_contentsLoaded;
    if (rec.loaded)
        copyEntries(rec);
    _leaves.push_back(rec);
    return ~static_cast<int32_t>(_leaves.size() - 1);
}

void SearchIndex::copyEntries(LeafRec& rec)
{
    rec.first = static_cast<int32_t>(_entries.size());
    rec.count = static_cast<int32_t>(rec.leaf->_contents.size());
    rec.positionsAt = rec.leaf->_positionsAt;
    for (const Leaf::Entry& e : rec.leaf->_contents)
        _entries.push_back({e.cart, e.type, e.asksObject, e.object.get()});
}

void SearchIndex::fillBranch(int32_t index)
{
    Branch* branch = _branchNodes[static_cast<std::size_t>(index)];
    int32_t kids[8] = {};
    for (int i = 0; i < 8; ++i)
        if (Node* child = branch->_children[i])
            kids[i] = branch->_childrenAreLeaves ? addLeaf(static_cast<Leaf*>(child))
                                                 : addBranch(static_cast<Branch*>(child));
    std::copy(kids, kids + 8, _branches[static_cast<std::size_t>(index)].child);
    for (int32_t kid : kids)
        if (kid > 0)
            fillBranch(kid);
}

void SearchIndex::layOut(Branch* root)
{
    _branches.clear();
    _branchNodes.clear();
    _leaves.clear();
    _entries.clear();
    _root = root;
    _madeAt = treeChanges;
    _appended = 0;
    if (root) {
        addBranch(root);
        fillBranch(0);
    }
    _laidOut = _branches.size() + _leaves.size() + _entries.size();
}

void SearchIndex::keepInStep(uint64_t before)
{
    // In step when the copy was, and the reading (one change at most) was the tree's only one.
    if (_madeAt == before && treeChanges - before <= 1)
        _madeAt = treeChanges;
}

void SearchIndex::loadBranch(int32_t index)
{
    Branch* branch = _branchNodes[static_cast<std::size_t>(index)];
    const uint64_t before = treeChanges;
    branch->ensureChildrenLoaded();
    for (int i = 0; i < 8; ++i) {
        Node* child = branch->_children[i];
        if (!child || _branches[static_cast<std::size_t>(index)].child[i] != 0)
            continue;
        const int32_t kid = branch->_childrenAreLeaves ? addLeaf(static_cast<Leaf*>(child))
                                                       : addBranch(static_cast<Branch*>(child));
        _branches[static_cast<std::size_t>(index)].child[i] = kid;
        ++_appended;
    }
    _branches[static_cast<std::size_t>(index)].loaded = true;
    keepInStep(before);
}

void SearchIndex::loadLeaf(int32_t index)
{
    LeafRec& rec = _leaves[static_cast<std::size_t>(index)];
    const uint64_t before = treeChanges;
    rec.leaf->ensureContentsLoaded();
    copyEntries(rec);
    rec.loaded = true;
    _appended += static_cast<std::size_t>(rec.count) + 1;
    keepInStep(before);
}

bool SearchIndex::loadEntry(int32_t leafIndex, int32_t slot)
{
    const LeafRec& rec = _leaves[static_cast<std::size_t>(leafIndex)];
    Leaf::Entry& e = rec.leaf->_contents[static_cast<std::size_t>(slot)];
    const int32_t at = rec.first + slot;
    e.object = NavDataCache::instance()->loadById(e.id);
    if (!e.object)
        return false;
    e.asksObject = dynamic_cast<const AVMobileNavRecord*>(e.object.get()) != nullptr;
    e.cart = e.object->cart();
    _entries[static_cast<std::size_t>(at)] = {e.cart, e.type, e.asksObject, e.object.get()};
    return true;
}

void SearchIndex::refreshLeaf(int32_t index, uint64_t changes)
{
    LeafRec& rec = _leaves[static_cast<std::size_t>(index)];
    Leaf* leaf = rec.leaf;
    leaf->refreshPositions();
    leaf->_positionsAt = changes;
    rec.positionsAt = changes;
    for (int32_t k = 0; k < rec.count; ++k)
        _entries[static_cast<std::size_t>(rec.first + k)].cart = leaf->_contents[static_cast<std::size_t>(k)].cart;
}

void SearchIndex::search(const KSVec3<double>& pos, unsigned int count, bool limited, double cutoffM,
                         AVPositioned::Filter* filter, AVPositionedList& out, int maxMs, bool& partial)
{
    // A search from inside a filter brings its own scratch space.
    FindNearestResults ownResults;
    std::vector<Pending> ownQueue;
    const bool outermost = depth() == 1;
    FindNearestResults& results = outermost ? _results : ownResults;
    std::vector<Pending>& queue = outermost ? _queue : ownQueue;
    results.clear();
    queue.clear();

    const int32_t minType = filter ? filter->minType() : AVPositioned::INVALID;
    const int32_t maxType = filter ? filter->maxType() : AVPositioned::TYPE_COUNT;
    // A plain type filter decides on the type the leaf holds, without touching the object.
    uint64_t typeMask = 0;
    bool byType = filter && typeid(*filter) == typeid(AVPositioned::TypeFilter);
    if (byType) {
        const auto& types = static_cast<const AVPositioned::TypeFilter*>(filter)->types();
        typeMask = types.empty() ? ~uint64_t(0) : 0;
        for (AVPositioned::Type t : types) {
            if (t < 0 || t >= 64)
                byType = false;
            else
                typeMask |= uint64_t(1) << t;
        }
    }

    queue.push_back({0.0, 0});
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
            queue.clear();
            break;
        }
        // The N-th nearest found so far decides: nothing in a node farther away than it can
        // join the first N, so it bounds the rest of the walk. (The farthest result found
        // would keep the walk going through every node within the cutoff.)
        double bound = cutoffM;
        if (limited && results.size() >= count) {
            bound = std::min(bound, results[count - 1].first);
            if (bound * bound * (1.0 + 1e-12) < queue.front().distanceSqr) {
                queue.clear();
                break;
            }
        }
        const int32_t node = queue.front().node;
        std::pop_heap(queue.begin(), queue.end(), fartherFirst);
        queue.pop_back();

        if (node >= 0) {
            if (!_branches[static_cast<std::size_t>(node)].loaded)
                loadBranch(node);
            const BranchRec& b = _branches[static_cast<std::size_t>(node)];
            // A hair of slack: a cube that touches the cutoff sphere is searched even when
            // squaring rounds its distance up.
            const double cutoffSqr = bound * bound * (1.0 + 1e-12);
            // Each child's cube comes from this cube's centre. Per axis: how far the point
            // lies outside the low or the high half.
            double lowOut[3], highOut[3];
            for (int axis = 0; axis < 3; ++axis) {
                const double p = pos[axis];
                const double c = (b.min[axis] + b.max[axis]) * 0.5;
                const double below = b.min[axis] - p, above = p - b.max[axis];
                lowOut[axis] = below > 0.0 ? below : (p > c ? p - c : 0.0);
                highOut[axis] = above > 0.0 ? above : (p < c ? c - p : 0.0);
            }
            for (int i = 0; i < 8; ++i) {
                const int32_t child = b.child[i];
                if (child == 0)
                    continue;
                const double x = (i & 1) ? lowOut[0] : highOut[0];
                const double y = (i & 2) ? lowOut[1] : highOut[1];
                const double z = (i & 4) ? lowOut[2] : highOut[2];
                const double d2 = x * x + y * y + z * z;
                if (d2 <= cutoffSqr) {
                    queue.push_back({d2, child});
                    std::push_heap(queue.begin(), queue.end(), fartherFirst);
                }
            }
            continue;
        }

        const int32_t leafIndex = ~node;
        if (!_leaves[static_cast<std::size_t>(leafIndex)].loaded)
            loadLeaf(leafIndex);
        if (minType > maxType)
            continue;
        const uint64_t changes = positionChanges.load(std::memory_order_relaxed);
        if (_leaves[static_cast<std::size_t>(leafIndex)].positionsAt != changes)
            refreshLeaf(leafIndex, changes);
        const int32_t first = _leaves[static_cast<std::size_t>(leafIndex)].first;
        const int32_t end = first + _leaves[static_cast<std::size_t>(leafIndex)].count;
        int32_t k = first;
        while (k < end && _entries[static_cast<std::size_t>(k)].type < minType)
            ++k;
        for (; k < end && _entries[static_cast<std::size_t>(k)].type <= maxType; ++k) {
            if (!_entries[static_cast<std::size_t>(k)].object && !loadEntry(leafIndex, k - first))
                continue;
            const EntryRec& e = _entries[static_cast<std::size_t>(k)];
            AVPositioned* object = e.object;
            const double d = ((e.asksObject ? object->cart() : e.cart) - pos).length();
            if (d > bound)
                continue;
            if (byType ? !(typeMask >> e.type & 1) : (filter && !filter->pass(object)))
                continue;
            if (!limited) {
                results.emplace_back(d, object);
                continue;
            }
            // Placed among the nearest N directly, after those as near; the N-th bounds the
            // rest of the leaf.
            const std::pair<double, AVPositioned*> found(d, object);
            const auto at = std::upper_bound(results.begin(), results.end(), found, byDistance);
            if (static_cast<std::size_t>(at - results.begin()) >= count)
                continue;
            results.insert(at, found);
            if (results.size() > count)
                results.pop_back();
            if (results.size() >= count)
                bound = std::min(bound, results[count - 1].first);
        }
    }
    if (!limited)
        std::stable_sort(results.begin(), results.end(), byDistance);
    partial = !queue.empty();
    const std::size_t n = limited ? std::min<std::size_t>(count, results.size()) : results.size();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.emplace_back(results[i].second);
}

namespace {

void searchWalk(const KSVec3<double>& pos, unsigned int count, bool limited, double cutoffM,
                AVPositioned::Filter* filter, AVPositionedList& out, int maxMs, bool& partial)
{
    out.clear();
    partial = false;
    Branch* root = rootBranch();
    if (!root)
        return;
    struct Depth {
        Depth() { ++SearchIndex::depth(); }
        ~Depth() { --SearchIndex::depth(); }
    } running;
    SearchIndex& index = theIndex();
    if (index.inStepWith(root)) {
        index.search(pos, count, limited, cutoffM, filter, out, maxMs, partial);
    } else if (SearchIndex::depth() == 1) {
        index.layOut(root);
        index.search(pos, count, limited, cutoffM, filter, out, maxMs, partial);
    } else {
        // A filter changed the tree and searched again while an outer search walks the
        // shared copy: this search lays out its own.
        SearchIndex own;
        own.layOut(root);
        own.search(pos, count, limited, cutoffM, filter, out, maxMs, partial);
    }
}

} // namespace

void notePositionChanged() { positionChanges.fetch_add(1, std::memory_order_relaxed); }

Branch* rootBranch() { return rootHolder().get(); }

void setRootBranch(std::unique_ptr<Branch> root)
{
    noteTreeChanged();
    rootHolder() = std::move(root);
}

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
