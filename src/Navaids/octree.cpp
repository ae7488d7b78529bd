#include "src/Navaids/octree.hpp"
#include "src/Navaids/polyline.hpp"

#include "src/Navaids/navdatacache.hpp"

#include "keelson/timing/timestamp.hpp"

#include "src/Navaids/navrecord.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <typeinfo>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The leaf the last walk from the root ended in; it belongs to the root and goes with it.
Leaf* lastLeaf = nullptr;
bool keepsLastLeaf = true;
bool goesDownFirst = true;
bool rangesByBox = true;

uint64_t layouts = 0;

// A type of its own (not a function): the sorts and searches take it inline.
struct ByDistance {
    bool operator()(const std::pair<double, AVPositioned*>& a, const std::pair<double, AVPositioned*>& b) const
    {
        return a.first < b.first;
    }
};
constexpr ByDistance byDistance{};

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

// The memory of a tree's nodes: blocks taken one after another, each node placed at the end of
// the last, and given back only all at once with the pool. A rebuild makes some hundred
// thousand nodes, and their allocations one by one (and their frees when the tree goes) cost
// more than their constructors.
class NodePool
{
public:
    NodePool() = default;
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    template <typename T, typename... Args>
    T* make(Args&&... args)
    {
        static_assert(alignof(T) <= alignof(std::max_align_t));
        constexpr std::size_t size = (sizeof(T) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
        static_assert(size <= kBlockBytes);
        if (_blocks.empty() || _used + size > kBlockBytes) {
            // Default-initialised: a node's constructor writes what it uses.
            _blocks.push_back(std::unique_ptr<Block>(new Block));
            _used = 0;
        }
        void* at = _blocks.back()->bytes + _used;
        T* node = new (at) T(std::forward<Args>(args)...);
        _used += size;
        return node;
    }

private:
    static constexpr std::size_t kBlockBytes = 64 * 1024;
    struct Block {
        alignas(std::max_align_t) unsigned char bytes[kBlockBytes];
    };
    std::vector<std::unique_ptr<Block>> _blocks;
    std::size_t _used = 0;
};

Branch::Branch(int64_t id, const Box& box) : Branch(id, box, nullptr) {}

Branch::Branch(int64_t id, const Box& box, NodePool* pool)
    : Node(id, box), _childrenAreLeaves((box.size() * 0.5).length2() < kLeafDiagonalSqr),
      _ownPool(pool ? nullptr : std::make_unique<NodePool>()), _pool(pool ? pool : _ownPool.get())
{
}

Branch::~Branch()
{
    // The children's memory is the pool's, given back with the root's pool after this body.
    for (Node* child : _children)
        if (child)
            child->~Node();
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
    // The first child (in index order) whose cube contains the box, as childBox(i).contains(box)
    // tells it, found an axis at a time: a cube is the product of its halves, and the lowest
    // index takes the high half wherever that half holds the box. The comparisons are
    // contains()' own, so a box that is not a number goes where it went there.
    ensureChildrenLoaded();
    const KSVec3<double> c = _box.centre();
    int index = 0;
    for (int axis = 0; axis < 3; ++axis) {
        const bool high = !(c[axis] > box.min[axis]) && !(box.max[axis] > _box.max[axis]);
        const bool low = !(_box.min[axis] > box.min[axis]) && !(box.max[axis] > c[axis]);
        if (high)
            continue;
        if (!low)
            return this;
        index |= 1 << axis;
    }
    return childAt(index)->smallestNodeContaining(box);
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
        return _pool->make<Leaf>(childId, box);
    return _pool->make<Branch>(childId, box, _pool);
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
        // A node made here has no rows below it yet: it need not read its children.
        if (!_childrenAreLeaves)
            static_cast<Branch*>(_children[index])->_childrenLoaded = true;
        noteTreeChanged();
        if (NavDataCache* cache = NavDataCache::instance())
            cache->recordOctreeChild(_id, _children[index]->id());
    }
    return _children[index];
}

Leaf* Branch::leafForPosition(const KSVec3<double>& pos)
{
    // Successive objects (the ends, stands and radios of one airport) mostly fall in one leaf:
    // a walk from the root starts from the leaf it ended in last while the point lies in its
    // cube. Every face of a leaf's cube is the centre of an ancestor, the very value the walk
    // compares, so the cube taken half-open ([min, max) on each axis, as a point on a centre
    // goes to the upper child) holds exactly the points the walk sends there; a point on the
    // root's own upper faces walks.
    const bool fromRoot = this == rootHolder().get();
    if (fromRoot && lastLeaf && keepsLastLeaf) {
        const Box& b = lastLeaf->box();
        if (pos.x() >= b.min.x() && pos.x() < b.max.x() && pos.y() >= b.min.y() && pos.y() < b.max.y()
            && pos.z() >= b.min.z() && pos.z() < b.max.z())
            return lastLeaf;
    }
    ensureChildrenLoaded();
    const KSVec3<double> c = _box.centre();
    const int index = (c.x() > pos.x() ? 1 : 0) + (c.y() > pos.y() ? 2 : 0) + (c.z() > pos.z() ? 4 : 0);
    Leaf* leaf = childAt(index)->leafForPosition(pos);
    if (fromRoot)
        lastLeaf = leaf;
    return leaf;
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
// nobody's child), skipping chains of branches with one child each. Each leaf names its range of the entry array, which holds the members'
// positions and types in the leaf's order. A branch is one cache line; a search reads a
// branch's eight child cubes from the branch itself, and touches an object only to filter it
// or to hand it out.
class SearchIndex
{
public:
    bool inStepWith(const Branch* root) const { return _root == root && _madeAt == treeChanges && !untidy(); }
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
    // The cube's centre and half side (negative while the branch has not read its children);
    // every bound is a sum of halvings of the root's, so centre +- half is exact.
    struct alignas(64) BranchRec {
        KSVec3<double> centre;
        double half;
        int32_t child[8];
    };
    // The range of the entry array (count negative while the leaf has not read its
    // contents), the count of position changes its copies were taken at, the centre of the
    // cube its members were filed under, which their short copies are measured from, and the
    // box of the members' copies from that centre (see boundLeaf). One cache line.
    struct alignas(64) LeafRec {
        int32_t first;
        int32_t count;
        uint64_t positionsAt;
        KSVec3<double> origin;
        float low[3], high[3];
    };
    // A leaf the walk reaches mostly holds its members in a part of its cube, and most leaves
    // a walk visits have no member within the bound: the box of the members' copies tells it
    // before any member is measured. Each face is rounded out to single precision a
    // millimetre past the farthest member, so that the face taken back to double precision
    // from the centre (one rounding of a few nanometres) lies beyond every member still; a
    // member whose copy is no number makes the box the whole of space, and a leaf of none
    // has an empty box. Worked out anew wherever a member's copy is written.
    void boundLeaf(LeafRec& rec) const;
    // Whether the point lies beyond the reach of the leaf's box, measured as a member is
    // (x * x + y * y + z * z of the distances along the axes): the box holds every member,
    // so each axis' distance to it is at most the member's, after rounding too, and so is
    // the sum. When the box lies beyond the reach, every member does.
    static bool boxBeyond(const LeafRec& rec, const KSVec3<double>& pos, double reach);
    // What a visit asks of a member once its copy of the position lies within the bound. The
    // positions themselves lie apart, one array an axis (_xs, _ys, _zs, by the same index), so
    // that a visit measures four members at a time; each array holds kPastLast slots more
    // than the members, no number, for the four that begin at the last member.
    struct EntryRec {
        AVPositioned* object;
        int32_t type;
        bool asksObject;
    };
    static constexpr std::size_t kPastLast = 3;
    // A member's copy holds no number while it is not to be trusted (no object read yet, or
    // one that is asked for its position): a visit measures the copy first, and no bound
    // passes over a member that measures no number. Every writer of a member goes through
    // these two; `origin` is the centre of the member's leaf (LeafRec::origin).
    void appendEntry(const KSVec3<double>& cart, const KSVec3<double>& origin, int32_t type, bool asksObject,
                     AVPositioned* object);
    void setEntry(std::size_t at, const KSVec3<double>& cart, const KSVec3<double>& origin, int32_t type,
                  bool asksObject, AVPositioned* object);
    // Besides its position, each member has a short copy of it: single precision, from the
    // centre of its leaf (_xf, _yf, _zf, by the same index and with the same slots past the
    // last), so that a range's sifting measures four members a register instead of two.
    // Within kShortReach (2^21 m) of the centre on every axis, member and point alike, each
    // rounds to single precision within 2^-3 m and their difference within 2^-2 m more, so
    // each axis of the short difference lies within half a metre of the full one and the
    // short distance within sqrt(3) / 2 m of the full distance: sifted by the limit of a
    // metre (shortLimitOf), every member within the bound passes, with a few more, and each
    // that passes is measured again in full where it is visited. A member farther out has no
    // number in its short copy (it always passes); a point farther out sifts by the full
    // copies.
    static constexpr double kShortReach = 2097152.0; // 2^21 m
    static void shortCopy(const KSVec3<double>& cart, const KSVec3<double>& origin, bool trusted, float& x, float& y,
                          float& z);
    // The limit for a squared distance measured in single precision within `margin` metres
    // of the full one, allowing a few parts in ten million for its own rounding: nothing
    // whose full distance is within `reach` (squared) measures beyond it.
    static float shortLimitOf(double reach, double margin);
    // The clock is read every few branches: a branch takes well under a microsecond.
    static constexpr unsigned kBranchesPerClockRead = 16;
    // What one search needs as it goes. Made field by field: a small range's search takes a
    // fifth of a microsecond, and clearing the whole record first (as its initialisation as
    // an aggregate did) took a string instruction whose start-up alone is a good part of it.
    struct Walk {
        Walk(const KSVec3<double>& p, unsigned int n, bool isLimited, double cutoff, int32_t low, int32_t high,
             AVPositioned::Filter* f, uint64_t changeCount, FindNearestResults& finds)
            : pos(p), count(n), limited(isLimited), bound(cutoff), minType(low), maxType(high), filter(f),
              changes(changeCount), results(finds)
        {
        }
        KSVec3<double> pos;
        unsigned int count;
        bool limited;
        double bound;
        int32_t minType, maxType;
        AVPositioned::Filter* filter;
        bool byType = false;
        uint64_t typeMask = 0;
        uint64_t changes;
        FindNearestResults& results;
        // The stopwatch starts at the first clock read, a few branches into the walk: most
        // searches end before it (a clock read costs as much as a few branches), and what the
        // first branches take, well under a microsecond, is nothing against a budget counted
        // in milliseconds.
        KSTimeStamp start{};
        bool timing = false;
        int maxMs = 0;
        unsigned untilClock = kBranchesPerClockRead - 1;
        // The bound squared, with the margin the cubes are measured by (kept with the bound).
        double reach = 0.0;
        // A range's limit for the short sifting (its reach does not change as it walks).
        float shortLimit = 0.0f;
        // The box of a range's ball (see boxedChildren), corner by corner: the point less and
        // plus the bound and a margin. Set where the range walks by it, and read only there.
        double boxLow[3], boxHigh[3];
    };
    static double reachOf(double bound) { return bound * bound * (1.0 + 1e-12); }
    // Appended by searches since the last layout, against the read part laid out (the leaves
    // read and their members): past a quarter of it the copy is laid out again (so the
    // depth-first order stays close and the subtrees read since are held together), once a
    // few searches in a row read nothing new (a tree still being read is not laid out again
    // and again). Leaves not read yet do not count: a tree whose nodes were all made in memory
    // as it was written holds them by the hundred thousand, and measured against them the
    // parts read later were never laid out again.
    bool untidy() const { return _appended > 4096 && _appended * 4 > _laidOut && _searchesReadingNothing >= 8; }
    int32_t addBranch(Branch* branch, unsigned hops);
    // The branches of the copy by node id, so that a walk can start at the deepest branch on
    // the point's path that it would reach anyway, found from the point's coordinates (the
    // ids of the point's path follow from which side of each centre it lies on) instead of
    // loading each level in turn. A slot holds the id (0: empty), the count of branches
    // above the branch on the copy's path (for the walk's clock) and its index.
    static constexpr unsigned kIndexBits = 27, kHopBits = 5;
    // Node ids of branches down to depth 10 fit in 32 bits; deeper nodes are leaves.
    static constexpr int kDeepestBranch = 10;
    void noteBranchId(int64_t id, unsigned hops, int32_t index);
    // The slot of `id`, or 0 when the copy holds no branch of that id.
    uint64_t branchSlot(uint32_t id) const;
    // The point's path as far as the coordinates make it plain: the leaf cells that the
    // point less and plus `margin` lie in along each axis share their cells down to the
    // depth returned (at most 11), so the point lies in one branch at each depth above it,
    // at least `margin` (less rounding) from each of those branches' centre planes; -1 when
    // the point and margin are not wholly inside the root's cube. The path holds the child
    // the point goes to at every depth, three bits a depth from the root's down (the bits of
    // the point's leaf cells, interleaved): the id of the path's branch at a depth is those
    // of the depths above it after a leading one.
    struct PointPath {
        uint64_t children;
        uint32_t id(int depth) const
        {
            return static_cast<uint32_t>((uint64_t(1) << (3 * depth)) | children >> (3 * (11 - depth)));
        }
    };
    int pathOf(const KSVec3<double>& pos, double margin, PointPath& path) const;
    // The deepest branch of the copy among the path's branches at depths 1 to `deepest`, and
    // how many branches lie above it on the copy's path; the root when none is.
    int32_t deepestOnPath(const PointPath& path, int deepest, unsigned& hops) const;
    // The clock reads of `count` branches a walk passes over; false when the time ran out.
    static bool passBranches(unsigned count, Walk& walk);
    int32_t addLeaf(Leaf* leaf);
    // A subtree of a few objects, all read, becomes one leaf of the copy that holds them all
    // (leaf by leaf in the order of the children): a search measures them in one go. Two
    // dozen: measuring a member side by side with the others costs less than the branch
    // records, their child distances and the jumps a walk down to it would take (over 500k
    // points, a dozen left the 10 nm range and the nearest 50 walking about a tenth longer).
    static constexpr int kBucketSize = 24;
    static int bucketEntries(const Branch* branch, int limit);
    int32_t addBucket(const Branch* branch);
    void appendEntries(const Branch* branch, const KSVec3<double>& origin);
    void fillBranch(int32_t index);
    void copyEntries(int32_t leafIndex);
    // A search's own reading from the cache: the copy takes it on and stays in step.
    void loadBranch(int32_t index);
    void loadLeaf(int32_t index);
    bool loadEntry(int32_t leafIndex, int32_t slot);
    void keepInStep(uint64_t before);
    void refreshLeaf(int32_t index, uint64_t changes);
    // A range's finds by distance, equal ones in the order found.
    void sortFinds(FindNearestResults& finds, double rangeM);
    // Fewer finds than this are put in order by one insertion pass, in place.
    static constexpr std::size_t kFewFinds = 32;
    static void insertionPass(FindNearestResults& finds);

    // Depth first from the cube that holds the point, the nearer children of a branch first,
    // each entered only while it can still hold something within the bound; false when the
    // time ran out.
    // `Own`: the branch is the one the point would be filed under in its parent (or the
    // root), the point mostly inside; otherwise one of the others, the point mostly outside.
    // Two copies, so that the jumps of the one do not mislead the guesses of the other.
    template <bool Own>
    bool walkNearer(int32_t index, Walk& walk);
    // From the root: the nearest N go down the point's own path first (see walkFromRoot), a
    // range straight down to the first branch where its ball crosses a centre plane.
    bool walkFromRoot(Walk& walk);
    bool walkRange(Walk& walk);
    // A branch a range's walk entered, and which children lie within the reach, measured by
    // childDistances once a child asks. Its record is read by its index each time: visiting
    // may read more of the cache, which appends records and may move them all, but what it
    // writes into a record is only a branch's reading of its children, and this branch read
    // its own before it was entered (the copy is laid out anew only between searches), so
    // the record stays as it was; a copy of it held through the walk cost more than the
    // reads.
    struct ReachedBranch {
        ReachedBranch(const std::vector<BranchRec>& all, int32_t at) : records(all), index(at) {}
        const std::vector<BranchRec>& records;
        int32_t index;
        unsigned within = kNotMeasured;
        static constexpr unsigned kNotMeasured = ~0u;
        const BranchRec& rec() const { return records[static_cast<std::size_t>(index)]; }
        // The children that exist within the reach, as childDistances measures them.
        unsigned measured(const Walk& walk)
        {
            if (within == kNotMeasured) {
                double d2[8];
                int own;
                within = childDistances(rec(), walk.pos, walk.reach, d2, own);
            }
            return within;
        }
        bool holds(int i, const Walk& walk) { return measured(walk) >> i & 1u; }
    };
    // The branch entered, for a range: every child within it in the children's order (the
    // finds are put in order at the end), as walkBranch takes them for a range, without the
    // ordering a nearest-N walk needs. `Boxed`: the children are first picked by the ball's box
    // (boxedChildren), a few compares where the distances are a chain of sums each child waits
    // for. The box takes in a few children more, mostly leaves whose own box of members lies
    // beyond the reach: a branch among them is measured before it is entered, a leaf before
    // anything of it is read or any member of it is visited, so the walk enters, reads and
    // finds what the walk by the distances does, in its order.
    template <bool Boxed>
    bool walkRangeBranch(int32_t index, Walk& walk);
    // The children of the branch that exist and that the ball's box reaches, as a mask: the
    // box reaches a child's half of an axis when its low corner lies at or below the centre
    // (the low half) or its high corner at or above it (the high half). The box's sides lie a
    // part in a thousand million of the bound and a millimetre beyond the ball: a child
    // beyond the box on an axis lies beyond the bound, and beyond the reach, by more than the
    // rounding of any coordinate within the root's cube. Ranges walk by the box where the box
    // lies inside the root's cube (which no point or bound that is no number does) and the
    // bound is not negative; any other walks by the distances alone.
    static unsigned boxedChildren(const BranchRec& b, const Walk& walk);
    // The children of the branch that exist, as a mask.
    static unsigned heldChildren(const BranchRec& b);
    // The nearest N start at the deepest branch of the point's own path down to the depth of
    // the top table, found in one look-up by the point's cell of that depth instead of a
    // walk through each level (the levels above it are the same for every point of the cell).
    // 32 cells an axis: a table of 128 kB, and cubes of 437.5 km, which hold the ball of the
    // nearest few mostly.
    static constexpr int kTopDepth = 5;
    // The deepest a walk down goes (the tree has eleven levels).
    static constexpr int kMaxPath = 16;
    static constexpr uint32_t kTopCells = 1u << kTopDepth;
    // The table's slot of the point's cell; -1 when there is no table or the point lies
    // outside the root's cube or within a hair of a cell's face (where the walk's own
    // comparisons decide the side, not the cell's arithmetic).
    int topCell(const KSVec3<double>& pos) const;
    // The depth of a branch of the copy, from its half side.
    static int depthOf(const BranchRec& b);
    // The branch the table names for the point's cell (see _top), found by the walk down
    // from the root the first time the cell is asked for.
    int32_t topStart(int cell, const KSVec3<double>& pos);
    // The squared distance from the point, inside the branch's cube, to the nearest of its
    // faces: every centre plane of a branch above it lies on or beyond one of them.
    static double faceDistance2(const BranchRec& b, const KSVec3<double>& pos);
    // The branches above `start` on the point's path, root first, as the walk from the root
    // passes them, with the child each was left by; their count.
    int pathDownTo(int32_t start, const KSVec3<double>& pos, int32_t* path, int* owns) const;
    // The clock and the branch's reading from the cache, as a walk enters it; false when the
    // time ran out.
    bool enterBranch(int32_t index, Walk& walk);
    // The branch entered, its children in turn. `Copy` keeps apart the copies of the walk
    // for the point's own branches (1), the others (0) and the way back up to the root (2).
    template <int Copy>
    bool walkBranch(int32_t index, Walk& walk);
    // The squared distances from the point to the eight child cubes, and the child the point
    // would be filed under; the children that exist within `limit` as a mask.
    static unsigned childDistances(const BranchRec& b, const KSVec3<double>& pos, double limit, double (&d2)[8],
                                   int& own);
    // The children whose distances lie beyond `now`, as a mask.
    static unsigned beyond(const double (&d2)[8], double now);
    // The child the point would be filed under, and whether the point lies in the cube (its
    // distance to that child, measured as childDistances does, is nought).
    static int ownChild(const BranchRec& b, const KSVec3<double>& pos, bool& inside);
    // The squared distance from the point to the nearest of the branch's three centre planes.
    static double nearestPlane2(const BranchRec& b, const KSVec3<double>& pos);
    // Walks the children of `near`, nearest first for the nearest N, while the bound holds;
    // `b` is read only before the first visit.
    template <int Copy>
    bool walkChildren(const BranchRec& b, const double (&d2)[8], unsigned near, Walk& walk);
    void visitLeaf(int32_t index, Walk& walk);
    // The nearest one's visit of a leaf whose members' copies are all numbers, under a plain
    // type filter or none: what visitMembers finds, without a jump a member. Its finding is
    // the first member of the least distance that lies within the bound (and before the one
    // held, when one is): the squared distances of all, measured as visitMembers measures
    // them, and their least tell that distance (a square root rounds the least square to
    // the least root), and the first member within the reach that measures it is the one.
    // False, with nothing changed, when the filter turns that member down (the visit then
    // goes member by member).
    bool visitForNearestOne(int32_t index, int32_t first, int32_t end, Walk& walk);
    // A range's visit of a leaf, taken in the loop of the branch that names it: most leaves a
    // range visits are read and in step, with no member that passes the sifting, and their
    // visit is a look at the record and the sifting. Any other goes through visitLeaf.
    // The leaf is child i of the branch; one that was not read yet, or is not in step, is
    // measured before it is visited, and one in step before any of its members is visited.
    void visitRangeLeaf(int32_t index, ReachedBranch& parent, int i, Walk& walk);
    // The sifting of such a leaf in step whose box lies within the reach, out of the walk's
    // loop: most leaves the walk takes end at their box.
    [[gnu::noinline]] void siftReachedLeaf(int32_t index, ReachedBranch& parent, int i, Walk& walk);
    // The visit of such a leaf's members (its first at `first`) that its one sifting passed,
    // once the parent tells the leaf lies within the reach; out of the sifting's way.
    [[gnu::noinline]] void visitSifted(int32_t index, ReachedBranch& parent, int i, int32_t first, uint64_t near,
                                       Walk& walk);
    // A range's members of the leaf from `first` to `end`, sifted up to 64 at a time, and
    // those that pass visited (the leaf's record is not read again: a visit may read more of
    // the cache, which moves the records). By the short copies where the point lies within
    // their reach of the leaf's centre, by the full ones otherwise. `admits` is asked once,
    // before the first visit: false leaves the members unvisited.
    template <typename Admits>
    void siftMembers(int32_t index, int32_t first, int32_t end, Walk& walk, Admits admits);
    // The members of the leaf (its first at `first`) that the sifting passed, by the mask of
    // those from `chunk`.
    void visitNear(int32_t index, int32_t first, int32_t chunk, uint64_t near, Walk& walk);
    // The leaf's members by the mask of those from `from` (`Sifted`), or all from `from` to
    // `end`, each measured anew and held to the walk's reach of now.
    template <bool Sifted>
    void visitMembers(int32_t index, int32_t first, int32_t from, int32_t end, uint64_t near, Walk& walk);
    // Of the `count` members (1 to 64) from `at` (their positions' axes in the three
    // arrays), those whose squared distance from the point is not beyond `reach`, a copy
    // that measures no number among them, as a mask.
    static uint64_t nearMembers(const double* xs, const double* ys, const double* zs, int32_t at, int32_t count,
                                const KSVec3<double>& pos, double reach);
    // The same by the short copies, the point given from the leaf's centre, and the short
    // limit: every member within the bound among those it passes.
    static uint64_t nearShortMembers(const float* xs, const float* ys, const float* zs, int32_t at, int32_t count,
                                     const float (&point)[3], float limit);

    Branch* _root = nullptr;
    uint64_t _madeAt = ~uint64_t(0);
    // What searches appended since the last layout; the read part laid out.
    std::size_t _appended = 0, _laidOut = 0;
    unsigned _searchesReadingNothing = 0;
    std::vector<BranchRec> _branches;
    std::vector<Branch*> _branchNodes;
    std::vector<uint8_t> _hops;
    // By cell of the top depth: the deepest branch of the copy on the path of the cell's
    // points at that depth or above, -1 while no walk has asked for the cell since the
    // layout (or the path met a branch not read yet); empty while the root is not the
    // cache's own cube.
    // The branches above a cell's one are read, each holding the point and going on to the
    // next: a walk from the root passes them whatever the point in the cell.
    std::vector<int32_t> _top;
    std::vector<uint64_t> _byId;
    std::size_t _idsHeld = 0;
    std::vector<LeafRec> _leaves;
    std::vector<Leaf*> _leafNodes;
    std::vector<EntryRec> _entries;
    std::vector<double> _xs, _ys, _zs;
    std::vector<float> _xf, _yf, _zf;
    // Reused by the outermost search.
    FindNearestResults _results;
    // The short limit of the last range's reach: a caller mostly asks the same range again
    // and again, and the limit (a square root and a rounding up) is a function of the reach.
    double _shortLimitReach = std::numeric_limits<double>::quiet_NaN();
    float _shortLimit = 0.0f;
    // The range sort's slots and the finds filed in them.
    std::vector<uint32_t> _slotOf, _slotStart;
    FindNearestResults _filed;
};

namespace {

SearchIndex& theIndex()
{
    static SearchIndex index;
    return index;
}

#if defined(__SSE2__)
// How far p lies outside the low half [c - half, c] and the high half [c, c + half] of a
// branch's cube along the axes of a register; 0 inside.
inline __m128d lowOut(__m128d p, __m128d c, __m128d half)
{
    return _mm_max_pd(_mm_setzero_pd(), _mm_max_pd(_mm_sub_pd(p, c), _mm_sub_pd(_mm_sub_pd(c, half), p)));
}

inline __m128d highOut(__m128d p, __m128d c, __m128d half)
{
    return _mm_max_pd(_mm_setzero_pd(), _mm_max_pd(_mm_sub_pd(c, p), _mm_sub_pd(p, _mm_add_pd(c, half))));
}
#endif

} // namespace

int32_t SearchIndex::addBranch(Branch* branch, unsigned hops)
{
    const Box& box = branch->box();
    const double half = (box.max.x() - box.min.x()) * 0.5;
    _branches.push_back({box.centre(), branch->_childrenLoaded ? half : -half, {}});
    _branchNodes.push_back(branch);
    _hops.push_back(static_cast<uint8_t>(std::min(hops, 255u)));
    const auto index = static_cast<int32_t>(_branches.size() - 1);
    noteBranchId(branch->id(), hops, index);
    return index;
}

namespace {

inline std::size_t idHash(uint32_t id, std::size_t mask)
{
    return static_cast<std::size_t>((uint64_t(id) * 0x9E3779B97F4A7C15ULL) >> 32) & mask;
}

} // namespace

void SearchIndex::noteBranchId(int64_t id, unsigned hops, int32_t index)
{
    // Only what a slot can hold: a branch left out is found by its parent's slot instead.
    if (id <= 1 || id > int64_t(UINT32_MAX) || hops >= (1u << kHopBits) || index >= (int32_t(1) << kIndexBits))
        return;
    if ((_idsHeld + 1) * 2 > _byId.size()) {
        std::vector<uint64_t> old(std::max<std::size_t>(1024, _byId.size() * 2), 0);
        old.swap(_byId);
        _idsHeld = 0;
        for (uint64_t slot : old)
            if (slot)
                noteBranchId(int64_t(slot >> 32), unsigned(slot >> kIndexBits) & ((1u << kHopBits) - 1),
                             int32_t(slot & ((uint64_t(1) << kIndexBits) - 1)));
    }
    const std::size_t mask = _byId.size() - 1;
    std::size_t at = idHash(uint32_t(id), mask);
    while (_byId[at] != 0) {
        if ((_byId[at] >> 32) == uint64_t(id))
            return;
        at = (at + 1) & mask;
    }
    _byId[at] = uint64_t(id) << 32 | uint64_t(hops) << kIndexBits | uint64_t(index);
    ++_idsHeld;
}

inline uint64_t SearchIndex::branchSlot(uint32_t id) const
{
    if (_byId.empty())
        return 0;
    const std::size_t mask = _byId.size() - 1;
    for (std::size_t at = idHash(id, mask);; at = (at + 1) & mask) {
        const uint64_t slot = _byId[at];
        if (slot == 0 || (slot >> 32) == id)
            return slot;
    }
}

inline int SearchIndex::pathOf(const KSVec3<double>& pos, double margin, PointPath& path) const
{
    // The top table is there while the root is the cache's own cube (see layOut); the root
    // is read when its half side is positive.
    if (_top.empty() || !(_branches[0].half > 0.0))
        return -1;
    // Leaf cells along an axis: 2048 across the root's 14,000 km. The cells are worked out to
    // a few nanometres, far inside any margin given.
    // Multiplied by the cells a metre rather than divided by the side: the divisions stood
    // first in line on the walk's way to its start.
    constexpr double kLeafCellsPerMetre = 2048.0 / (2.0 * kRootHalfSide);
    uint32_t differ = 0, cell[3];
    for (int axis = 0; axis < 3; ++axis) {
        const double low = (pos[axis] - margin + kRootHalfSide) * kLeafCellsPerMetre;
        const double high = (pos[axis] + margin + kRootHalfSide) * kLeafCellsPerMetre;
        if (!(low >= 0.0 && high < 2048.0))
            return -1;
        const auto lowCell = static_cast<uint32_t>(low), highCell = static_cast<uint32_t>(high);
        differ |= lowCell ^ highCell;
        cell[axis] = lowCell;
    }
    // Cells that differ first in bit b lie on two sides of a centre plane of depth 10 - b.
    const int plain = differ == 0 ? 11 : 10 - (31 - __builtin_clz(differ));
    // A child's bit is set for the low half: the cell's bit of that depth clear. The eleven
    // bits of each axis spread to every third place, x lowest, six bits and five at a time
    // from a table of 64 (a few loads in place of a chain of shifts and masks).
    static constexpr std::array<uint32_t, 64> kSpread = [] {
        std::array<uint32_t, 64> table{};
        for (uint32_t v = 0; v < 64; ++v)
            for (int bit = 0; bit < 6; ++bit)
                table[v] |= ((v >> bit) & 1u) << (3 * bit);
        return table;
    }();
    const auto spread = [](uint32_t bits) {
        return uint64_t(kSpread[bits & 63u]) | uint64_t(kSpread[(bits >> 6) & 31u]) << 18;
    };
    path.children = spread(~cell[0]) | spread(~cell[1]) << 1 | spread(~cell[2]) << 2;
    return plain;
}

inline int32_t SearchIndex::deepestOnPath(const PointPath& path, int deepest, unsigned& hops) const
{
    // Every branch of the copy on the point's path is reached by the walk from the root
    // through the own children of the branches above it; those left out of the copy (inside
    // a chain of single children or a subtree held together) are passed over.
    for (int depth = std::min(deepest, kDeepestBranch); depth > 0; --depth)
        if (const uint64_t slot = branchSlot(path.id(depth))) {
            hops = unsigned(slot >> kIndexBits) & ((1u << kHopBits) - 1);
            return int32_t(slot & ((uint64_t(1) << kIndexBits) - 1));
        }
    hops = 0;
    return 0;
}

inline bool SearchIndex::passBranches(unsigned count, Walk& walk)
{
    if (count <= walk.untilClock) {
        walk.untilClock -= count;
        return true;
    }
    // One read for the branches passed over (at most a few, against a budget in milliseconds).
    const unsigned after = count - walk.untilClock - 1;
    if (!walk.timing) {
        walk.start = KSTimeStamp::now();
        walk.timing = true;
    } else if (walk.start.elapsedMSec() >= walk.maxMs) {
        return false;
    }
    walk.untilClock = kBranchesPerClockRead - 1 - after % kBranchesPerClockRead;
    return true;
}

int32_t SearchIndex::addLeaf(Leaf* leaf)
{
    _leaves.push_back({0, -1, 0, leaf->box().centre(), {}, {}});
    boundLeaf(_leaves.back());
    _leafNodes.push_back(leaf);
    const auto index = static_cast<int32_t>(_leaves.size() - 1);
    if (leaf->_contentsLoaded)
        copyEntries(index);
    return ~index;
}

void SearchIndex::shortCopy(const KSVec3<double>& cart, const KSVec3<double>& origin, bool trusted, float& x,
                            float& y, float& z)
{
    const KSVec3<double> d = cart - origin;
    // Written so that a difference that is not a number fails the test too.
    const bool within = trusted && std::fabs(d.x()) <= kShortReach && std::fabs(d.y()) <= kShortReach
                        && std::fabs(d.z()) <= kShortReach;
    const float none = std::numeric_limits<float>::quiet_NaN();
    x = within ? static_cast<float>(d.x()) : none;
    y = within ? static_cast<float>(d.y()) : none;
    z = within ? static_cast<float>(d.z()) : none;
}

float SearchIndex::shortLimitOf(double reach, double margin)
{
    // (sqrt(reach) + margin) squared, a part in a hundred thousand more, rounded up to single
    // precision; no number for a reach that is none (nothing is then beyond it, as with the
    // full measure).
    if (!(reach >= 0.0))
        return std::numeric_limits<float>::quiet_NaN();
    const double r = std::sqrt(reach) + margin;
    const double limit = r * r * (1.0 + 1e-5);
    if (!(limit < double(std::numeric_limits<float>::max())))
        return std::numeric_limits<float>::infinity();
    const auto rounded = static_cast<float>(limit);
    return double(rounded) >= limit ? rounded : std::nextafter(rounded, std::numeric_limits<float>::infinity());
}

void SearchIndex::appendEntry(const KSVec3<double>& cart, const KSVec3<double>& origin, int32_t type,
                              bool asksObject, AVPositioned* object)
{
    const double none = std::numeric_limits<double>::quiet_NaN();
    const float shortNone = std::numeric_limits<float>::quiet_NaN();
    const bool trusted = object && !asksObject;
    _entries.push_back({object, type, asksObject});
    // The first slot past the last member becomes this member's, and a new one follows them.
    if (_xs.empty()) {
        _xs.assign(kPastLast, none);
        _ys.assign(kPastLast, none);
        _zs.assign(kPastLast, none);
        _xf.assign(kPastLast, shortNone);
        _yf.assign(kPastLast, shortNone);
        _zf.assign(kPastLast, shortNone);
    }
    const std::size_t at = _entries.size() - 1;
    _xs[at] = trusted ? cart.x() : none;
    _ys[at] = trusted ? cart.y() : none;
    _zs[at] = trusted ? cart.z() : none;
    shortCopy(cart, origin, trusted, _xf[at], _yf[at], _zf[at]);
    _xs.push_back(none);
    _ys.push_back(none);
    _zs.push_back(none);
    _xf.push_back(shortNone);
    _yf.push_back(shortNone);
    _zf.push_back(shortNone);
}

void SearchIndex::setEntry(std::size_t at, const KSVec3<double>& cart, const KSVec3<double>& origin, int32_t type,
                           bool asksObject, AVPositioned* object)
{
    const double none = std::numeric_limits<double>::quiet_NaN();
    const bool trusted = object && !asksObject;
    _entries[at] = {object, type, asksObject};
    _xs[at] = trusted ? cart.x() : none;
    _ys[at] = trusted ? cart.y() : none;
    _zs[at] = trusted ? cart.z() : none;
    shortCopy(cart, origin, trusted, _xf[at], _yf[at], _zf[at]);
}

void SearchIndex::copyEntries(int32_t leafIndex)
{
    const Leaf* leaf = _leafNodes[static_cast<std::size_t>(leafIndex)];
    LeafRec& rec = _leaves[static_cast<std::size_t>(leafIndex)];
    rec.first = static_cast<int32_t>(_entries.size());
    rec.count = static_cast<int32_t>(leaf->_contents.size());
    rec.positionsAt = leaf->_positionsAt;
    for (const Leaf::Entry& e : leaf->_contents)
        appendEntry(e.cart, rec.origin, e.type, e.asksObject, e.object.get());
    boundLeaf(rec);
}

namespace {

// The greatest single-precision number at or below the double, for any double that is a
// number: beyond the floats' range, the largest float or minus infinity (a conversion out of
// range has no defined value).
float floatBelow(double v)
{
    constexpr float kLargest = std::numeric_limits<float>::max();
    if (v >= double(kLargest))
        return kLargest;
    if (v < -double(kLargest))
        return -std::numeric_limits<float>::infinity();
    const auto f = static_cast<float>(v);
    return double(f) > v ? std::nextafter(f, -std::numeric_limits<float>::infinity()) : f;
}

} // namespace

void SearchIndex::boundLeaf(LeafRec& rec) const
{
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const double* axes[3] = {_xs.data(), _ys.data(), _zs.data()};
    float low[3], high[3];
    for (int axis = 0; axis < 3; ++axis) {
        double least = std::numeric_limits<double>::infinity(), most = -least;
        bool finite = rec.count >= 0;
        for (int32_t k = rec.first; finite && k < rec.first + rec.count; ++k) {
            const double d = axes[axis][k] - rec.origin[axis];
            finite = std::isfinite(d);
            least = std::min(least, d);
            most = std::max(most, d);
        }
        // A leaf not read yet (it is never measured by its box) or a copy that is no number or
        // none that is finite: the whole of space.
        if (!finite) {
            std::fill(rec.low, rec.low + 3, -kInf);
            std::fill(rec.high, rec.high + 3, kInf);
            return;
        }
        if (rec.count == 0) {
            low[axis] = kInf;
            high[axis] = -kInf;
            continue;
        }
        // A millimetre, and a part in a million million of the numbers' size for positions
        // far beyond the earth's, then rounded towards the outside: the few roundings between
        // a member's copy and its face taken back never bring the face past the member.
        const double margin = 1e-3 + (std::max(std::fabs(least), std::fabs(most)) + std::fabs(rec.origin[axis])) * 1e-12;
        low[axis] = floatBelow(least - margin);
        high[axis] = -floatBelow(-(most + margin));
    }
    std::copy(low, low + 3, rec.low);
    std::copy(high, high + 3, rec.high);
}

inline bool SearchIndex::boxBeyond(const LeafRec& rec, const KSVec3<double>& pos, double reach)
{
#if defined(__SSE2__)
    // x and y side by side, z alone; max(b, a) is std::max(a, b), and a point that is no
    // number measures none (never beyond).
    const __m128d zero = _mm_setzero_pd();
    const __m128d oXY = _mm_loadu_pd(rec.origin.data()), pXY = _mm_loadu_pd(pos.data());
    const __m128d oZ = _mm_set_sd(rec.origin.z()), pZ = _mm_set_sd(pos.z());
    const auto pair = [](const float* f) {
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f))));
    };
    const __m128d lowXY = _mm_add_pd(oXY, pair(rec.low)), highXY = _mm_add_pd(oXY, pair(rec.high));
    const __m128d lowZ = _mm_add_sd(oZ, _mm_cvtss_sd(zero, _mm_load_ss(rec.low + 2)));
    const __m128d highZ = _mm_add_sd(oZ, _mm_cvtss_sd(zero, _mm_load_ss(rec.high + 2)));
    const __m128d outXY = _mm_max_pd(zero, _mm_max_pd(_mm_sub_pd(pXY, highXY), _mm_sub_pd(lowXY, pXY)));
    const __m128d outZ = _mm_max_sd(zero, _mm_max_sd(_mm_sub_sd(pZ, highZ), _mm_sub_sd(lowZ, pZ)));
    const __m128d sqXY = _mm_mul_pd(outXY, outXY);
    const __m128d sum = _mm_add_sd(_mm_add_sd(sqXY, _mm_unpackhi_pd(sqXY, sqXY)), _mm_mul_sd(outZ, outZ));
    return _mm_comigt_sd(sum, _mm_set_sd(reach));
#else
    double sum = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        const double p = pos[axis];
        const double low = rec.origin[axis] + double(rec.low[axis]), high = rec.origin[axis] + double(rec.high[axis]);
        const double out = std::max(std::max(low - p, p - high), 0.0);
        sum += out * out;
    }
    return sum > reach;
#endif
}

int SearchIndex::bucketEntries(const Branch* branch, int limit)
{
    if (!branch->_childrenLoaded)
        return -1;
    int total = 0;
    for (const Node* child : branch->_children) {
        if (!child)
            continue;
        if (branch->_childrenAreLeaves) {
            const auto* leaf = static_cast<const Leaf*>(child);
            if (!leaf->_contentsLoaded)
                return -1;
            for (const Leaf::Entry& e : leaf->_contents)
                if (!e.object)
                    return -1;
            total += static_cast<int>(leaf->_contents.size());
        } else {
            const int below = bucketEntries(static_cast<const Branch*>(child), limit - total);
            if (below < 0)
                return -1;
            total += below;
        }
        if (total > limit)
            return -1;
    }
    return total;
}

void SearchIndex::appendEntries(const Branch* branch, const KSVec3<double>& origin)
{
    for (const Node* child : branch->_children) {
        if (!child)
            continue;
        if (!branch->_childrenAreLeaves) {
            appendEntries(static_cast<const Branch*>(child), origin);
            continue;
        }
        // Every object is read: its position is taken from it now.
        for (const Leaf::Entry& e : static_cast<const Leaf*>(child)->_contents)
            appendEntry(e.object->cart(), origin, e.type, e.asksObject, e.object.get());
    }
}

int32_t SearchIndex::addBucket(const Branch* branch)
{
    const uint64_t changes = positionChanges.load(std::memory_order_relaxed);
    const auto first = static_cast<int32_t>(_entries.size());
    const KSVec3<double> origin = branch->box().centre();
    appendEntries(branch, origin);
    _leaves.push_back({first, static_cast<int32_t>(_entries.size()) - first, changes, origin, {}, {}});
    boundLeaf(_leaves.back());
    _leafNodes.push_back(nullptr);
    return ~static_cast<int32_t>(_leaves.size() - 1);
}

void SearchIndex::fillBranch(int32_t index)
{
    Branch* branch = _branchNodes[static_cast<std::size_t>(index)];
    int32_t kids[8] = {};
    for (int i = 0; i < 8; ++i) {
        Node* child = branch->_children[i];
        if (!child)
            continue;
        // A chain of branches with one child each is skipped: the slot names the node at its
        // end, measured by this branch's child cube (which holds it).
        bool isLeaf = branch->_childrenAreLeaves;
        while (!isLeaf) {
            const auto* chain = static_cast<const Branch*>(child);
            if (!chain->_childrenLoaded)
                break;
            Node* only = nullptr;
            int children = 0;
            for (Node* grandchild : chain->_children)
                if (grandchild) {
                    only = grandchild;
                    ++children;
                }
            if (children != 1)
                break;
            child = only;
            isLeaf = chain->_childrenAreLeaves;
        }
        if (isLeaf) {
            kids[i] = addLeaf(static_cast<Leaf*>(child));
        } else if (bucketEntries(static_cast<const Branch*>(child), kBucketSize) >= 0) {
            kids[i] = addBucket(static_cast<const Branch*>(child));
        } else {
            kids[i] = addBranch(static_cast<Branch*>(child), _hops[static_cast<std::size_t>(index)] + 1u);
        }
    }
    std::copy(kids, kids + 8, _branches[static_cast<std::size_t>(index)].child);
    for (int32_t kid : kids)
        if (kid > 0)
            fillBranch(kid);
}

void SearchIndex::layOut(Branch* root)
{
    _branches.clear();
    _branchNodes.clear();
    _hops.clear();
    _top.clear();
    _byId.clear();
    _idsHeld = 0;
    _leaves.clear();
    _leafNodes.clear();
    _entries.clear();
    _xs.clear();
    _ys.clear();
    _zs.clear();
    _xf.clear();
    _yf.clear();
    _zf.clear();
    ++layouts;
    _root = root;
    _madeAt = treeChanges;
    _appended = 0;
    _searchesReadingNothing = 0;
    if (root) {
        addBranch(root, 0);
        fillBranch(0);
    }
    // Read or not: a branch the walk down enters is read as it enters it.
    if (root && std::fabs(_branches[0].half) == kRootHalfSide && _branches[0].centre == KSVec3<double>(0.0, 0.0, 0.0))
        _top.assign(std::size_t(kTopCells) * kTopCells * kTopCells, -1);
    _laidOut = _entries.size();
    for (const LeafRec& leaf : _leaves)
        _laidOut += leaf.count >= 0 ? 1 : 0;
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
                                                       : addBranch(static_cast<Branch*>(child), _hops[static_cast<std::size_t>(index)] + 1u);
        _branches[static_cast<std::size_t>(index)].child[i] = kid;
        ++_appended;
    }
    double& half = _branches[static_cast<std::size_t>(index)].half;
    half = std::fabs(half);
    keepInStep(before);
}

void SearchIndex::loadLeaf(int32_t index)
{
    const uint64_t before = treeChanges;
    _leafNodes[static_cast<std::size_t>(index)]->ensureContentsLoaded();
    copyEntries(index);
    _appended += static_cast<std::size_t>(_leaves[static_cast<std::size_t>(index)].count) + 1;
    keepInStep(before);
}

bool SearchIndex::loadEntry(int32_t leafIndex, int32_t slot)
{
    Leaf::Entry& e = _leafNodes[static_cast<std::size_t>(leafIndex)]->_contents[static_cast<std::size_t>(slot)];
    const int32_t at = _leaves[static_cast<std::size_t>(leafIndex)].first + slot;
    e.object = NavDataCache::instance()->loadById(e.id);
    if (!e.object)
        return false;
    e.asksObject = dynamic_cast<const AVMobileNavRecord*>(e.object.get()) != nullptr;
    e.cart = e.object->cart();
    setEntry(static_cast<std::size_t>(at), e.cart, _leaves[static_cast<std::size_t>(leafIndex)].origin, e.type,
             e.asksObject, e.object.get());
    boundLeaf(_leaves[static_cast<std::size_t>(leafIndex)]);
    return true;
}

void SearchIndex::refreshLeaf(int32_t index, uint64_t changes)
{
    Leaf* leaf = _leafNodes[static_cast<std::size_t>(index)];
    LeafRec& rec = _leaves[static_cast<std::size_t>(index)];
    if (!leaf) { // a subtree's objects held together, every one read
        for (int32_t k = 0; k < rec.count; ++k) {
            const auto at = static_cast<std::size_t>(rec.first + k);
            const EntryRec e = _entries[at];
            setEntry(at, e.object->cart(), rec.origin, e.type, e.asksObject, e.object);
        }
        rec.positionsAt = changes;
        boundLeaf(rec);
        return;
    }
    leaf->refreshPositions();
    leaf->_positionsAt = changes;
    rec.positionsAt = changes;
    for (int32_t k = 0; k < rec.count; ++k) {
        const Leaf::Entry& e = leaf->_contents[static_cast<std::size_t>(k)];
        setEntry(static_cast<std::size_t>(rec.first + k), e.cart, rec.origin, e.type, e.asksObject, e.object.get());
    }
    boundLeaf(rec);
}

inline bool SearchIndex::enterBranch(int32_t index, Walk& walk)
{
    if (walk.untilClock-- == 0) {
        if (!walk.timing) {
            walk.start = KSTimeStamp::now();
            walk.timing = true;
        } else if (walk.start.elapsedMSec() >= walk.maxMs) {
            return false;
        }
        walk.untilClock = kBranchesPerClockRead - 1;
    }
    if (_branches[static_cast<std::size_t>(index)].half < 0.0)
        loadBranch(index);
    return true;
}

inline unsigned SearchIndex::childDistances(const BranchRec& b, const KSVec3<double>& pos, double limit,
                                            double (&d2)[8], int& own)
{
#if defined(__SSE2__)
    // How far the point lies outside the low and the high half of the cube along each axis,
    // x and y side by side and z alone. Which side of a centre the point lies on is a coin
    // toss from level to level: taken as the larger of the candidates by max instructions,
    // with no jump to guess (max(b, a) is std::max(a, b), equal values included).
    const __m128d half = _mm_set1_pd(b.half);
    const __m128d pXY = _mm_loadu_pd(pos.data()), cXY = _mm_loadu_pd(b.centre.data());
    const __m128d pZ = _mm_set_sd(pos.z()), cZ = _mm_set_sd(b.centre.z());
    const __m128d lowXY = lowOut(pXY, cXY, half), highXY = highOut(pXY, cXY, half);
    const __m128d lowZ = lowOut(pZ, cZ, half), highZ = highOut(pZ, cZ, half);
    const __m128d low2XY = _mm_mul_pd(lowXY, lowXY), high2XY = _mm_mul_pd(highXY, highXY);
    const __m128d low2Z = _mm_mul_pd(lowZ, lowZ), high2Z = _mm_mul_pd(highZ, highZ);
    own = _mm_movemask_pd(_mm_cmpgt_pd(cXY, pXY)) | (_mm_movemask_pd(_mm_cmpgt_sd(cZ, pZ)) & 1) << 2;
    // Two children a register, summed as x * x + y * y + z * z: the x terms of an even and an
    // odd child, plus the y term of the pair, plus the z term of the four.
    const __m128d x2 = _mm_unpacklo_pd(high2XY, low2XY);
    const __m128d xyHigh = _mm_add_pd(x2, _mm_unpackhi_pd(high2XY, high2XY));
    const __m128d xyLow = _mm_add_pd(x2, _mm_unpackhi_pd(low2XY, low2XY));
    const __m128d zHigh = _mm_unpacklo_pd(high2Z, high2Z), zLow = _mm_unpacklo_pd(low2Z, low2Z);
    const __m128d d01 = _mm_add_pd(xyHigh, zHigh), d23 = _mm_add_pd(xyLow, zHigh);
    const __m128d d45 = _mm_add_pd(xyHigh, zLow), d67 = _mm_add_pd(xyLow, zLow);
    _mm_storeu_pd(d2, d01);
    _mm_storeu_pd(d2 + 2, d23);
    _mm_storeu_pd(d2 + 4, d45);
    _mm_storeu_pd(d2 + 6, d67);
    const __m128d lim = _mm_set1_pd(limit);
    const unsigned far = static_cast<unsigned>(_mm_movemask_pd(_mm_cmpgt_pd(d01, lim))) |
                         static_cast<unsigned>(_mm_movemask_pd(_mm_cmpgt_pd(d23, lim))) << 2 |
                         static_cast<unsigned>(_mm_movemask_pd(_mm_cmpgt_pd(d45, lim))) << 4 |
                         static_cast<unsigned>(_mm_movemask_pd(_mm_cmpgt_pd(d67, lim))) << 6;
    return ~far & heldChildren(b);
#else
    double lowOut[3], highOut[3];
    for (int axis = 0; axis < 3; ++axis) {
        const double p = pos[axis];
        const double c = b.centre[axis];
        const double below = (c - b.half) - p, above = p - (c + b.half);
        lowOut[axis] = std::max(std::max(below, p - c), 0.0);
        highOut[axis] = std::max(std::max(above, c - p), 0.0);
    }
    own = (b.centre.x() > pos.x() ? 1 : 0) + (b.centre.y() > pos.y() ? 2 : 0) + (b.centre.z() > pos.z() ? 4 : 0);
    unsigned near = 0;
    for (int i = 0; i < 8; ++i) {
        const double x = (i & 1) ? lowOut[0] : highOut[0];
        const double y = (i & 2) ? lowOut[1] : highOut[1];
        const double z = (i & 4) ? lowOut[2] : highOut[2];
        d2[i] = x * x + y * y + z * z;
        near |= static_cast<unsigned>((b.child[i] != 0) & !(d2[i] > limit)) << i;
    }
    return near;
#endif
}

inline unsigned SearchIndex::heldChildren(const BranchRec& b)
{
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i none03 = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b.child)), zero);
    const __m128i none47 = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b.child + 4)), zero);
    const unsigned none = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(none03))) |
                          static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(none47))) << 4;
    return ~none & 0xffu;
#else
    unsigned held = 0;
    for (int i = 0; i < 8; ++i)
        held |= static_cast<unsigned>(b.child[i] != 0) << i;
    return held;
#endif
}

inline unsigned SearchIndex::boxedChildren(const BranchRec& b, const Walk& walk)
{
    // By the halves the box reaches, three bits of low halves and three of high: child i
    // takes the low half of the axes whose bit it has set, the high half of the others.
    static constexpr std::array<uint8_t, 64> kByHalves = [] {
        std::array<uint8_t, 64> table{};
        for (unsigned halves = 0; halves < 64; ++halves)
            for (unsigned i = 0; i < 8; ++i) {
                bool reached = true;
                for (unsigned axis = 0; axis < 3; ++axis)
                    reached = reached && ((i >> axis & 1u) ? (halves >> axis & 1u) : (halves >> (axis + 3) & 1u));
                table[halves] |= static_cast<uint8_t>(reached ? 1u << i : 0u);
            }
        return table;
    }();
#if defined(__SSE2__)
    const __m128d cXY = _mm_loadu_pd(b.centre.data()), cZ = _mm_set_sd(b.centre.z());
    const unsigned low = static_cast<unsigned>(_mm_movemask_pd(_mm_cmple_pd(_mm_loadu_pd(walk.boxLow), cXY))) |
                         (static_cast<unsigned>(_mm_movemask_pd(_mm_cmple_sd(_mm_set_sd(walk.boxLow[2]), cZ))) & 1u) << 2;
    const unsigned high = static_cast<unsigned>(_mm_movemask_pd(_mm_cmpge_pd(_mm_loadu_pd(walk.boxHigh), cXY))) |
                          (static_cast<unsigned>(_mm_movemask_pd(_mm_cmpge_sd(_mm_set_sd(walk.boxHigh[2]), cZ))) & 1u) << 2;
#else
    unsigned low = 0, high = 0;
    for (int axis = 0; axis < 3; ++axis) {
        low |= static_cast<unsigned>(walk.boxLow[axis] <= b.centre[axis]) << axis;
        high |= static_cast<unsigned>(walk.boxHigh[axis] >= b.centre[axis]) << axis;
    }
#endif
    return kByHalves[low | high << 3] & heldChildren(b);
}

inline double SearchIndex::nearestPlane2(const BranchRec& b, const KSVec3<double>& pos)
{
    const double dx = pos.x() - b.centre.x(), dy = pos.y() - b.centre.y(), dz = pos.z() - b.centre.z();
    return std::min(std::min(dx * dx, dy * dy), dz * dz);
}

inline int SearchIndex::ownChild(const BranchRec& b, const KSVec3<double>& pos, bool& inside)
{
#if defined(__SSE2__)
    // The point's side of each centre, and how far it lies outside the cube on that side, as
    // childDistances measures it; no jump on either. On the point's own side of a centre the
    // other face lies behind it, so the distance outside the cube along an axis is the same
    // number: max(0, low face - p, p - high face), one subtraction a face.
    const __m128d half = _mm_set1_pd(b.half), zeroes = _mm_setzero_pd();
    const __m128d pXY = _mm_loadu_pd(pos.data()), cXY = _mm_loadu_pd(b.centre.data());
    const __m128d pZ = _mm_set_sd(pos.z()), cZ = _mm_set_sd(b.centre.z());
    const __m128d lowXY = _mm_cmpgt_pd(cXY, pXY), lowZ = _mm_cmpgt_sd(cZ, pZ);
    const auto outside = [&](__m128d p, __m128d c) {
        return _mm_max_pd(zeroes, _mm_max_pd(_mm_sub_pd(_mm_sub_pd(c, half), p), _mm_sub_pd(p, _mm_add_pd(c, half))));
    };
    const __m128d outXY = outside(pXY, cXY), outZ = outside(pZ, cZ);
    const int noughtXY = _mm_movemask_pd(_mm_cmpeq_pd(_mm_mul_pd(outXY, outXY), zeroes));
    const int noughtZ = _mm_movemask_pd(_mm_cmpeq_sd(_mm_mul_sd(outZ, outZ), zeroes)) & 1;
    inside = (noughtXY | noughtZ << 2) == 7;
    return _mm_movemask_pd(lowXY) | (_mm_movemask_pd(lowZ) & 1) << 2;
#else
    double d2[8];
    int own;
    childDistances(b, pos, 0.0, d2, own);
    inside = d2[own] == 0.0;
    return own;
#endif
}

inline unsigned SearchIndex::beyond(const double (&d2)[8], double now)
{
#if defined(__SSE2__)
    const __m128d nowPair = _mm_set1_pd(now);
    const auto beyondPair = [&](int i) {
        return static_cast<unsigned>(_mm_movemask_pd(_mm_cmpgt_pd(_mm_loadu_pd(d2 + i), nowPair))) << i;
    };
    return beyondPair(0) | beyondPair(2) | beyondPair(4) | beyondPair(6);
#else
    unsigned mask = 0;
    for (int i = 0; i < 8; ++i)
        mask |= static_cast<unsigned>(d2[i] > now) << i;
    return mask;
#endif
}

template <int Copy>
inline bool SearchIndex::walkChildren(const BranchRec& b, const double (&d2)[8], unsigned near, Walk& walk)
{
    // The children within the bound; nearest first for the nearest N, whose bound falls as
    // they are found (equal distances keep the children's order).
    struct Near {
        double d2;
        int32_t child;
    } order[8];
    int n = 0;
    // The children's records are fetched while this branch is finished (a walk waits mostly
    // for memory), from an address chosen without a jump: which child is a branch is a coin
    // toss.
    const auto branches = reinterpret_cast<std::uintptr_t>(_branches.data());
    const std::uintptr_t toLeaves = reinterpret_cast<std::uintptr_t>(_leaves.data()) - branches;
    for (; near != 0; near &= near - 1) {
        const int i = __builtin_ctz(near);
        const int32_t child = b.child[i];
        // All ones for a leaf (named by its complement), none for a branch.
        const auto leaf = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(child >> 31));
        const auto slot = static_cast<std::uintptr_t>(static_cast<uint32_t>(child ^ (child >> 31)));
        const std::uintptr_t size = sizeof(BranchRec) - ((sizeof(BranchRec) - sizeof(LeafRec)) & leaf);
        __builtin_prefetch(reinterpret_cast<const void*>(branches + (toLeaves & leaf) + slot * size));
        int at = n++;
        if (walk.limited)
            for (; at > 0 && order[at - 1].d2 > d2[i]; --at)
                order[at] = order[at - 1];
        order[at] = {d2[i], child};
    }
    for (int k = 0; k < n; ++k) {
        if (walk.limited && order[k].d2 > walk.reach)
            break;
        if (order[k].child < 0)
            visitLeaf(~order[k].child, walk);
        else if (!walkNearer<false>(order[k].child, walk))
            return false;
    }
    return true;
}

template <bool Own>
bool SearchIndex::walkNearer(int32_t index, Walk& walk)
{
    return enterBranch(index, walk) && walkBranch<Own ? 1 : 0>(index, walk);
}

template <int Copy>
inline bool SearchIndex::walkBranch(int32_t index, Walk& walk)
{
    // Taken anew after a visit: visiting may read more of the cache (and a filter may search
    // again), which moves the records as they grow; a record read already never changes.
    const BranchRec* b = &_branches[static_cast<std::size_t>(index)];
    // All eight distances first, and the children that exist within the bound as a mask,
    // without a jump on either: which children a branch has, and which are near, change
    // from branch to branch and would be guessed wrong.
    double d2[8];
    // The child the point would be filed under.
    int own;
    unsigned near = childDistances(*b, walk.pos, walk.reach, d2, own);
    // A point inside the cube lies in the child it would be filed under: that child is the
    // first of the nearest (on a centre plane, of those at no distance, the first in the
    // children's order), and is walked before the others are ordered. The bound it brings
    // leaves fewer to order; what it leaves out would have been passed over unvisited.
    if (walk.limited) {
        // One jump for both: whether the child exists is a coin toss, whether the point lies
        // in the cube mostly is not.
        if ((near >> own & 1u) & static_cast<unsigned>(d2[own] == 0.0)) {
            const int32_t child = b->child[own];
            if (child < 0)
                visitLeaf(~child, walk);
            else if (!walkNearer<true>(child, walk))
                return false;
            b = &_branches[static_cast<std::size_t>(index)];
            near &= ~(1u << own);
            near &= ~beyond(d2, walk.reach);
        }
    }
    return walkChildren<Copy>(*b, d2, near, walk);
}

inline int SearchIndex::topCell(const KSVec3<double>& pos) const
{
    if (_top.empty())
        return -1;
    constexpr double kPerCell = double(kTopCells) / (2.0 * kRootHalfSide);
    // A millionth of a cell (under half a millimetre) from a face: far beyond the rounding
    // of the arithmetic, which is a few parts in 1e15 of a cell.
    constexpr double kHair = 1e-6;
    uint32_t cell[3];
    for (int axis = 0; axis < 3; ++axis) {
        const double t = (pos[axis] + kRootHalfSide) * kPerCell;
        if (!(t >= 0.0 && t < double(kTopCells)))
            return -1;
        const auto at = static_cast<uint32_t>(t);
        const double within = t - double(at);
        if (!(within > kHair && within < 1.0 - kHair))
            return -1;
        cell[axis] = at;
    }
    return static_cast<int>((cell[2] * kTopCells + cell[1]) * kTopCells + cell[0]);
}

inline int SearchIndex::depthOf(const BranchRec& b)
{
    // Every half side is the root's halved so many times: their exponents tell the depth.
    uint64_t root, half;
    const double rootHalf = kRootHalfSide, ownHalf = b.half;
    std::memcpy(&root, &rootHalf, sizeof root);
    std::memcpy(&half, &ownHalf, sizeof half);
    return static_cast<int>((root >> 52) & 0x7ff) - static_cast<int>((half >> 52) & 0x7ff);
}

int32_t SearchIndex::topStart(int cell, const KSVec3<double>& pos)
{
    int32_t& slot = _top[static_cast<std::size_t>(cell)];
    if (slot >= 0)
        return slot;
    int32_t index = 0;
    for (;;) {
        const BranchRec& b = _branches[static_cast<std::size_t>(index)];
        // A branch not read yet is where this walk starts; the cell is asked for again until
        // it is read, and the walks go on below it.
        if (b.half < 0.0)
            return index;
        bool inside;
        const int32_t child = b.child[ownChild(b, pos, inside)];
        if (child <= 0 || depthOf(_branches[static_cast<std::size_t>(child)]) > kTopDepth)
            break;
        index = child;
    }
    slot = index;
    return index;
}

inline double SearchIndex::faceDistance2(const BranchRec& b, const KSVec3<double>& pos)
{
    double face = b.half;
    for (int axis = 0; axis < 3; ++axis) {
        const double p = pos[axis], c = b.centre[axis];
        face = std::min(face, std::min(p - (c - b.half), (c + b.half) - p));
    }
    return face * face;
}

int SearchIndex::pathDownTo(int32_t start, const KSVec3<double>& pos, int32_t* path, int* owns) const
{
    int depth = 0;
    int32_t index = 0;
    do {
        const BranchRec& b = _branches[static_cast<std::size_t>(index)];
        bool inside;
        const int own = ownChild(b, pos, inside);
        path[depth] = index;
        owns[depth] = own;
        ++depth;
        index = b.child[own];
    } while (index > 0 && index != start && depth < kMaxPath);
    return depth;
}

bool SearchIndex::walkFromRoot(Walk& walk)
{
    if (!walk.limited)
        return walkRange(walk);
    if (!goesDownFirst)
        return walkNearer<true>(0, walk);
    // The nearest N: each branch the point lies in walks first the child the point lies in
    // (see walkBranch), so the walk goes straight down the point's own path first, and the
    // other children of each branch on it are seen to on the way back up, the deepest first.
    // Down, only the point's side of each centre is needed; up, a branch whose centre planes
    // all lie beyond the bound has no other child within it (a child on another side of a
    // plane is at least as far as the plane), and its eight distances are not measured.
    // The same nodes in the same order as the walk through walkBranch all the way.
    // The way down starts at the branch the top table names for the point's cell, the
    // branches above it passed as the walk would pass them (every one holds the point, and
    // goes on to the next); they are seen to last, on the way up, as they would be.
    int32_t path[kMaxPath];
    int owns[kMaxPath];
    int depth = 0;
    const int cell = topCell(walk.pos);
    int32_t index = cell >= 0 ? topStart(cell, walk.pos) : 0;
    if (index > 0 && !passBranches(_hops[static_cast<std::size_t>(index)], walk))
        return false;
    const int32_t start = index;
    for (;;) {
        if (!enterBranch(index, walk))
            return false;
        const BranchRec& b = _branches[static_cast<std::size_t>(index)];
        bool inside;
        const int own = ownChild(b, walk.pos, inside);
        const int32_t child = b.child[own];
        if (!inside || child == 0 || depth == kMaxPath) {
            if (!walkBranch<2>(index, walk))
                return false;
            break;
        }
        path[depth] = index;
        owns[depth] = own;
        ++depth;
        if (child < 0) {
            visitLeaf(~child, walk);
            break;
        }
        index = child;
    }
    const auto walkUp = [&]() {
        while (depth > 0) {
            --depth;
            // Read before any visit (walkChildren orders the children first).
            const BranchRec& b = _branches[static_cast<std::size_t>(path[depth])];
            const double now = walk.reach;
            if (nearestPlane2(b, walk.pos) > now)
                continue;
            double d2[8];
            int own;
            unsigned near = childDistances(b, walk.pos, now, d2, own);
            near &= ~(1u << owns[depth]);
            if (!walkChildren<2>(b, d2, near, walk))
                return false;
        }
        return true;
    };
    if (!walkUp())
        return false;
    if (start == 0)
        return true;
    // The branches above the start: every centre plane of theirs lies on or beyond a face of
    // the start's cube, which holds the point; while the bound lies within every face, none
    // has a child within it.
    if (faceDistance2(_branches[static_cast<std::size_t>(start)], walk.pos) > walk.reach)
        return true;
    depth = pathDownTo(start, walk.pos, path, owns);
    return walkUp();
}

bool SearchIndex::walkRange(Walk& walk)
{
    // The walk starts at the deepest branch of the copy on the point's path down to the first
    // centre plane within reach, found by the ids of that path: every branch above it holds
    // the whole ball in the one child the path goes on to, the only child within reach, so
    // the walk through walkRangeBranch from the root would pass straight down to it. Below
    // it, walkRangeBranch takes every child within reach in the children's order; where the
    // ball still lies in one child, that child is the only one it finds. The same nodes in
    // the same order: a range of a few miles crosses no plane of the top half of the tree.
    int32_t index = 0;
    PointPath path;
    // The margin takes in the range, its bound's margin and the cells' rounding, so that the
    // walk from the root would pass every branch above the one it starts at; it is the
    // margin of the ball's box too.
    const double margin = std::fabs(walk.bound) * (1.0 + 1e-9) + 1e-3;
    const int plain = pathOf(walk.pos, margin, path);
    if (plain > 0) {
        unsigned hops;
        index = deepestOnPath(path, plain, hops);
        if (!passBranches(hops, walk))
            return false;
    }
    if (!enterBranch(index, walk))
        return false;
    // The ball and the margin inside the root's cube (see boxedChildren).
    if (!(plain >= 0 && walk.bound >= 0.0 && rangesByBox))
        return walkRangeBranch<false>(index, walk);
    for (int axis = 0; axis < 3; ++axis) {
        walk.boxLow[axis] = walk.pos[axis] - margin;
        walk.boxHigh[axis] = walk.pos[axis] + margin;
    }
    return walkRangeBranch<true>(index, walk);
}

inline uint64_t SearchIndex::nearMembers(const double* xs, const double* ys, const double* zs, int32_t at,
                                         int32_t count, const KSVec3<double>& pos, double reach)
{
    uint64_t near = 0;
    const auto from = static_cast<std::size_t>(at);
    const auto n = static_cast<unsigned>(count);
#if defined(__SSE2__)
    // Two members a register and two registers a pass, summed as a member's own squared
    // length is, x * x + y * y + z * z: the same number. Four that begin at the last member
    // read the slots past it. Only the mask is kept: the few members that pass are measured
    // again where they are visited, so the pass stores nothing.
    const __m128d px = _mm_set1_pd(pos.x()), py = _mm_set1_pd(pos.y()), pz = _mm_set1_pd(pos.z());
    const __m128d limit = _mm_set1_pd(reach);
    const auto pairAt = [&](std::size_t i) {
        const __m128d dx = _mm_sub_pd(_mm_loadu_pd(xs + i), px);
        const __m128d dy = _mm_sub_pd(_mm_loadu_pd(ys + i), py);
        const __m128d dz = _mm_sub_pd(_mm_loadu_pd(zs + i), pz);
        const __m128d sum = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz));
        return static_cast<uint64_t>(_mm_movemask_pd(_mm_cmpngt_pd(sum, limit)));
    };
    for (unsigned i = 0; i < n; i += 4)
        near |= (pairAt(from + i) | pairAt(from + i + 2) << 2) << i;
#else
    for (unsigned i = 0; i < n; ++i)
        near |= static_cast<uint64_t>(!((KSVec3<double>(xs[from + i], ys[from + i], zs[from + i]) - pos).length2() > reach))
                << i;
#endif
    // The first `count` (1 to 64) of the bits.
    return near & (~uint64_t(0) >> (64 - n));
}

inline uint64_t SearchIndex::nearShortMembers(const float* xs, const float* ys, const float* zs, int32_t at,
                                              int32_t count, const float (&point)[3], float limit)
{
    uint64_t near = 0;
    const auto from = static_cast<std::size_t>(at);
    const auto n = static_cast<unsigned>(count);
#if defined(__SSE2__)
    // Four members a register, the slots past the last member read as the full sifting reads
    // its own; a short copy that is no number passes.
    const __m128 px = _mm_set1_ps(point[0]), py = _mm_set1_ps(point[1]), pz = _mm_set1_ps(point[2]);
    const __m128 lim = _mm_set1_ps(limit);
    for (unsigned i = 0; i < n; i += 4) {
        const __m128 dx = _mm_sub_ps(_mm_loadu_ps(xs + from + i), px);
        const __m128 dy = _mm_sub_ps(_mm_loadu_ps(ys + from + i), py);
        const __m128 dz = _mm_sub_ps(_mm_loadu_ps(zs + from + i), pz);
        const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)), _mm_mul_ps(dz, dz));
        near |= static_cast<uint64_t>(_mm_movemask_ps(_mm_cmpngt_ps(sum, lim))) << i;
    }
#else
    for (unsigned i = 0; i < n; ++i) {
        const float dx = xs[from + i] - point[0], dy = ys[from + i] - point[1], dz = zs[from + i] - point[2];
        near |= static_cast<uint64_t>(!(dx * dx + dy * dy + dz * dz > limit)) << i;
    }
#endif
    // The first `count` (1 to 64) of the bits.
    return near & (~uint64_t(0) >> (64 - n));
}

template <bool Boxed>
bool SearchIndex::walkRangeBranch(int32_t index, Walk& walk)
{
    ReachedBranch reached(_branches, index);
    unsigned near = Boxed ? boxedChildren(reached.rec(), walk) : reached.measured(walk);
    for (; near != 0; near &= near - 1) {
        const int i = __builtin_ctz(near);
        const int32_t child = reached.rec().child[i];
        if (child < 0) {
            visitRangeLeaf(~child, reached, i, walk);
            continue;
        }
        // A branch read already is entered by the box alone: what it may give is its leaves,
        // and a leaf is measured before it is visited; one within the reach lies in cubes
        // within it all the way up (each cube holds the ones below it, and their distances
        // are measured from the same exact faces), so the walk by the distances entered each
        // of them too. A branch not read yet is measured before the walk reads it.
        if (Boxed && _branches[static_cast<std::size_t>(child)].half < 0.0 && !reached.holds(i, walk))
            continue;
        if (!enterBranch(child, walk) || !walkRangeBranch<Boxed>(child, walk))
            return false;
    }
    return true;
}

inline void SearchIndex::visitRangeLeaf(int32_t index, ReachedBranch& parent, int i, Walk& walk)
{
    const LeafRec& leaf = _leaves[static_cast<std::size_t>(index)];
    if (leaf.count < 0 || leaf.positionsAt != walk.changes || walk.minType > walk.maxType) {
        if (parent.holds(i, walk))
            visitLeaf(index, walk);
        return;
    }
    if (!boxBeyond(leaf, walk.pos, walk.reach))
        siftReachedLeaf(index, parent, i, walk);
}

void SearchIndex::siftReachedLeaf(int32_t index, ReachedBranch& parent, int i, Walk& walk)
{
    // Most leaves sifted hold a few dozen members at most, round a centre the point lies
    // within the short copies' reach of: one sifting, held here with few values live, and
    // most of them end with no member that passes. The others go through siftMembers.
    const LeafRec& leaf = _leaves[static_cast<std::size_t>(index)];
    const int32_t first = leaf.first, count = leaf.count;
    const KSVec3<double> from = walk.pos - leaf.origin;
    if (count <= 64 && (std::fabs(from.x()) <= kShortReach) & (std::fabs(from.y()) <= kShortReach)
        & (std::fabs(from.z()) <= kShortReach)) {
        if (count <= 0)
            return;
        const float point[3] = {static_cast<float>(from.x()), static_cast<float>(from.y()),
                                static_cast<float>(from.z())};
        if (const uint64_t near = nearShortMembers(_xf.data(), _yf.data(), _zf.data(), first, count, point,
                                                   walk.shortLimit))
            visitSifted(index, parent, i, first, near, walk);
        return;
    }
    siftMembers(index, first, first + count, walk, [&] { return parent.holds(i, walk); });
}

void SearchIndex::visitSifted(int32_t index, ReachedBranch& parent, int i, int32_t first, uint64_t near, Walk& walk)
{
    if (parent.holds(i, walk))
        visitNear(index, first, first, near, walk);
}

template <typename Admits>
inline void SearchIndex::siftMembers(int32_t index, int32_t first, int32_t end, Walk& walk, Admits admits)
{
    bool asked = false;
    const auto visit = [&](int32_t chunk, uint64_t near) {
        if (!asked) {
            if (!admits())
                return false;
            asked = true;
        }
        visitNear(index, first, chunk, near, walk);
        return true;
    };
    const KSVec3<double> from = walk.pos - _leaves[static_cast<std::size_t>(index)].origin;
    // One jump for the three axes (the point mostly lies within reach on all of them).
    if ((std::fabs(from.x()) <= kShortReach) & (std::fabs(from.y()) <= kShortReach)
        & (std::fabs(from.z()) <= kShortReach)) {
        const float point[3] = {static_cast<float>(from.x()), static_cast<float>(from.y()),
                                static_cast<float>(from.z())};
        for (int32_t chunk = first; chunk < end; chunk += 64)
            if (const uint64_t near = nearShortMembers(_xf.data(), _yf.data(), _zf.data(), chunk,
                                                       std::min(end - chunk, int32_t(64)), point, walk.shortLimit))
                if (!visit(chunk, near))
                    return;
        return;
    }
    for (int32_t chunk = first; chunk < end; chunk += 64)
        if (const uint64_t near = nearMembers(_xs.data(), _ys.data(), _zs.data(), chunk,
                                              std::min(end - chunk, int32_t(64)), walk.pos, walk.reach))
            if (!visit(chunk, near))
                return;
}

void SearchIndex::visitLeaf(int32_t index, Walk& walk)
{
    if (_leaves[static_cast<std::size_t>(index)].count < 0)
        loadLeaf(index);
    if (walk.minType > walk.maxType)
        return;
    if (_leaves[static_cast<std::size_t>(index)].positionsAt != walk.changes)
        refreshLeaf(index, walk.changes);
    if (boxBeyond(_leaves[static_cast<std::size_t>(index)], walk.pos, walk.reach))
        return;
    const int32_t first = _leaves[static_cast<std::size_t>(index)].first;
    const int32_t end = first + _leaves[static_cast<std::size_t>(index)].count;
    // Most members a walk looks at lie beyond the bound: the squared distances of the copies,
    // two members at a time, tell it (the reach's margin keeps every square root within the
    // bound on), with no root and before anything else of a member is asked. A copy not to be
    // trusted measures no number and goes on to be measured where the member is. The members
    // are sifted by the reach at the start, up to 64 at a time; most leaves a walk visits have
    // none that passes. Every member is looked at (a leaf holds one or two as a rule): whether
    // the members are a leaf's own, sorted by type, or a subtree's held together, would be one
    // more record to fetch.
    // A nearest-N walk's reach falls as it finds, most in the first leaves it visits, where
    // a sifting by the reach at the start would pass nearly every member: its members are
    // each held to the reach of now, one after another.
    if (walk.limited) {
        if (walk.count == 1 && visitForNearestOne(index, first, end, walk))
            return;
        visitMembers<false>(index, first, first, end, 0, walk);
        return;
    }
    siftMembers(index, first, end, walk, [] { return true; });
}

bool SearchIndex::visitForNearestOne(int32_t index, int32_t first, int32_t end, Walk& walk)
{
    // A box that is not the whole of space: every member's copy is a number (each object
    // read, none asked for its position).
    const LeafRec& rec = _leaves[static_cast<std::size_t>(index)];
    const int32_t n = end - first;
    if (!(rec.low[0] > -std::numeric_limits<float>::infinity()) || (!walk.byType && walk.filter) || n <= 0 || n > 64
        || std::isnan(walk.reach))
        return false;
    const double *xs = _xs.data() + first, *ys = _ys.data() + first, *zs = _zs.data() + first;
    const KSVec3<double> pos = walk.pos;
    double d2[64];
    double least = std::numeric_limits<double>::infinity();
    int32_t k = 0;
#if defined(__SSE2__)
    // Two members a register, summed as a member's own squared length is: the same numbers.
    const __m128d px = _mm_set1_pd(pos.x()), py = _mm_set1_pd(pos.y()), pz = _mm_set1_pd(pos.z());
    __m128d low = _mm_set1_pd(least);
    for (; k + 2 <= n; k += 2) {
        const __m128d dx = _mm_sub_pd(_mm_loadu_pd(xs + k), px);
        const __m128d dy = _mm_sub_pd(_mm_loadu_pd(ys + k), py);
        const __m128d dz = _mm_sub_pd(_mm_loadu_pd(zs + k), pz);
        const __m128d sum = _mm_add_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy)), _mm_mul_pd(dz, dz));
        _mm_storeu_pd(d2 + k, sum);
        low = _mm_min_pd(low, sum);
    }
    least = std::min(_mm_cvtsd_f64(low), _mm_cvtsd_f64(_mm_unpackhi_pd(low, low)));
#endif
    for (; k < n; ++k) {
        d2[k] = (KSVec3<double>(xs[k], ys[k], zs[k]) - pos).length2();
        least = std::min(least, d2[k]);
    }
    // A point that is no number measures none: member by member, as ever.
    if (std::isnan(least))
        return false;
    // None within the reach, the bound or before the one held: nothing to find, as member by
    // member.
    if (!(least <= walk.reach))
        return true;
    const double d = std::sqrt(least);
    FindNearestResults& results = walk.results;
    if (d > walk.bound || (!results.empty() && !(d < results.back().first)))
        return true;
    // The squares whose root rounds to d lie within a few parts in 1e16 of the least.
    const double near = least + least * 0x1p-48;
    for (k = 0; k < n; ++k)
        if (d2[k] <= near && d2[k] <= walk.reach && std::sqrt(d2[k]) == d)
            break;
    const EntryRec& e = _entries[static_cast<std::size_t>(first + k)];
    const int32_t type = e.type;
    if (walk.byType ? (static_cast<uint32_t>(type) >= 64 || !(walk.typeMask >> type & 1))
                    : (type < walk.minType || type > walk.maxType))
        return false;
    if (results.empty())
        results.emplace_back(d, e.object);
    else
        results.back() = {d, e.object};
    walk.bound = std::min(walk.bound, d);
    walk.reach = reachOf(walk.bound);
    return true;
}

// Kept out of the visit: most leaves a range visits have no member that passes the sifting,
// and their visit keeps to a few registers.
[[gnu::noinline]] void SearchIndex::visitNear(int32_t index, int32_t first, int32_t chunk, uint64_t near,
                                              Walk& walk)
{
    visitMembers<true>(index, first, chunk, 0, near, walk);
}

template <bool Sifted>
inline void SearchIndex::visitMembers(int32_t index, int32_t first, int32_t from, int32_t end, uint64_t near,
                                      Walk& walk)
{
    // What the walk asks of every member, held here: the finds written below could otherwise
    // be the walk's own fields or records as far as the compiler knows, and each member would
    // read them all again. A plain type filter is decided on its mask alone (its types lie
    // within its range); any other filter on the range first.
    const bool byType = walk.byType;
    const uint64_t typeMask = walk.typeMask;
    const int32_t minType = walk.minType, maxType = walk.maxType;
    const KSVec3<double> pos = walk.pos;
    // The records move only when the cache is read or a filter searches again: taken anew
    // after either.
    const EntryRec* entries = _entries.data();
    const double *xs = _xs.data(), *ys = _ys.data(), *zs = _zs.data();
    // Each member is measured (the sifting's own sum, for those it passed) and held to the
    // reach of now (a nearest-N walk's falls as it finds).
    int32_t k = from - 1;
    for (;;) {
        if constexpr (Sifted) {
            if (near == 0)
                break;
            k = from + __builtin_ctzll(near);
            near &= near - 1;
        } else {
            if (++k >= end)
                break;
        }
        double d2 = (KSVec3<double>(xs[k], ys[k], zs[k]) - pos).length2();
        const auto slot = static_cast<std::size_t>(k);
        if (d2 > walk.reach)
            continue;
        const int32_t type = entries[k].type;
        if (byType ? (static_cast<uint32_t>(type) >= 64 || !(typeMask >> type & 1)) : (type < minType || type > maxType))
            continue;
        if (!entries[k].object) {
            const bool loaded = loadEntry(index, k - first);
            entries = _entries.data();
            xs = _xs.data();
            ys = _ys.data();
            zs = _zs.data();
            if (!loaded)
                continue;
        }
        const EntryRec& e = entries[k];
        AVPositioned* object = e.object;
        if (std::isnan(d2)) {
            d2 = ((e.asksObject ? object->cart() : KSVec3<double>(xs[slot], ys[slot], zs[slot])) - pos).length2();
            if (d2 > walk.reach)
                continue;
        }
        const double d = std::sqrt(d2);
        if (d > walk.bound)
            continue;
        if (!byType && walk.filter) {
            const bool passes = walk.filter->pass(object);
            entries = _entries.data();
            xs = _xs.data();
            ys = _ys.data();
            zs = _zs.data();
            if (!passes)
                continue;
        }
        FindNearestResults& results = walk.results;
        if (!walk.limited) {
            results.emplace_back(d, object);
            continue;
        }
        // Placed among the nearest N directly, after those as near (when all N are found, one
        // as far as the N-th is left out), moving the farther ones up one by one; the N-th
        // bounds the rest of the walk.
        std::size_t at = results.size();
        if (at < walk.count) {
            results.emplace_back();
        } else if (d < results.back().first) {
            --at;
        } else {
            continue;
        }
        for (; at > 0 && results[at - 1].first > d; --at)
            results[at] = results[at - 1];
        results[at] = {d, object};
        if (results.size() == walk.count) {
            walk.bound = std::min(walk.bound, results.back().first);
            walk.reach = reachOf(walk.bound);
        }
    }
}

inline void SearchIndex::insertionPass(FindNearestResults& finds)
{
    // A find moves only past farther ones: equal ones keep the order they came in.
    for (std::size_t i = 1; i < finds.size(); ++i) {
        const std::pair<double, AVPositioned*> next = finds[i];
        std::size_t at = i;
        for (; at > 0 && finds[at - 1].first > next.first; --at)
            finds[at] = finds[at - 1];
        finds[at] = next;
    }
}

void SearchIndex::sortFinds(FindNearestResults& finds, double rangeM)
{
    // The finds of a range lie about evenly over the area round the point: filed by their
    // squared distance into as many slots as there are finds (in the order found, a slot of
    // nearer finds before one of farther), most slots hold one or none, and one insertion pass
    // puts each slot in order, with few jumps to guess. A few finds are put in order by the
    // insertion pass alone; finds crowded into a few slots take the plain stable sort.
    constexpr std::size_t kCrowdedSlot = 16;
    const std::size_t n = finds.size();
    if (n < kFewFinds || !(rangeM > 0.0) || !std::isfinite(rangeM)) {
        if (n < kFewFinds)
            insertionPass(finds);
        else
            std::stable_sort(finds.begin(), finds.end(), byDistance);
        return;
    }
    const double last = static_cast<double>(n - 1);
    const double scale = static_cast<double>(n) / (rangeM * rangeM);
    _slotOf.resize(n);
    _slotStart.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const double d = finds[i].first;
        const auto slot = static_cast<uint32_t>(std::min(d * d * scale, last));
        _slotOf[i] = slot;
        ++_slotStart[slot + 1];
    }
    uint32_t crowd = 0;
    for (std::size_t s = 1; s <= n; ++s) {
        crowd = std::max(crowd, _slotStart[s]);
        _slotStart[s] += _slotStart[s - 1];
    }
    if (crowd > kCrowdedSlot) {
        std::stable_sort(finds.begin(), finds.end(), byDistance);
        return;
    }
    _filed.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        _filed[_slotStart[_slotOf[i]]++] = finds[i];
    // Within its own slot only: the finds of the slots before are nearer.
    insertionPass(_filed);
    std::copy(_filed.begin(), _filed.end(), finds.begin());
}

void SearchIndex::search(const KSVec3<double>& pos, unsigned int count, bool limited, double cutoffM,
                         AVPositioned::Filter* filter, AVPositionedList& out, int maxMs, bool& partial)
{
    // A search from inside a filter brings its own scratch space.
    FindNearestResults ownResults;
    const bool outermost = depth() == 1;
    const std::size_t appendedBefore = _appended;
    // A plain type filter decides on the type the leaf holds, without touching the object;
    // its range is read from it directly rather than through two calls by its table.
    const AVPositioned::TypeFilter* typeFilter = plainTypeFilter(filter);
    const int32_t minType = typeFilter ? typeFilter->AVPositioned::TypeFilter::minType()
                                       : (filter ? filter->minType() : AVPositioned::INVALID);
    const int32_t maxType = typeFilter ? typeFilter->AVPositioned::TypeFilter::maxType()
                                       : (filter ? filter->maxType() : AVPositioned::TYPE_COUNT);
    Walk walk(pos, count, limited, cutoffM, minType, maxType, filter, positionChanges.load(std::memory_order_relaxed),
              outermost ? _results : ownResults);
    walk.reach = reachOf(cutoffM);
    if (!limited) {
        // Written so that a reach that is no number is worked out every time (it never
        // equals the last).
        if (!(walk.reach == _shortLimitReach)) {
            _shortLimit = shortLimitOf(walk.reach, 1.0);
            _shortLimitReach = walk.reach;
        }
        walk.shortLimit = _shortLimit;
    }
    walk.results.clear();
    if (typeFilter) {
        walk.byType = typeFilter->maskHoldsEveryType();
        walk.typeMask = typeFilter->typeMask();
    }

    bool outOfTime = false;
    if (!(limited && count == 0)) {
        walk.maxMs = maxMs;
        // A range goes to its own walk directly: the nearest N's walk is a larger function.
        outOfTime = maxMs <= 0 || !(limited ? walkFromRoot(walk) : walkRange(walk));
    }
    // Most ranges find a few objects or none: put in order here, without the call.
    if (!limited && walk.results.size() > 1) {
        if (walk.results.size() < kFewFinds)
            insertionPass(walk.results);
        else
            sortFinds(walk.results, cutoffM);
    }
    partial = outOfTime;
    _searchesReadingNothing = _appended == appendedBefore ? _searchesReadingNothing + 1 : 0;
    const std::size_t n = limited ? std::min<std::size_t>(count, walk.results.size()) : walk.results.size();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        out.emplace_back(walk.results[i].second);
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

uint64_t searchCopyLayouts() { return layouts; }

void setWalksFromLastLeaf(bool on)
{
    keepsLastLeaf = on;
    lastLeaf = nullptr;
}

void setNearestGoesDownFirst(bool on) { goesDownFirst = on; }

void setRangesPickChildrenByBox(bool on) { rangesByBox = on; }

void notePositionChanged() { positionChanges.fetch_add(1, std::memory_order_relaxed); }

Branch* rootBranch() { return rootHolder().get(); }

void setRootBranch(std::unique_ptr<Branch> root)
{
    noteTreeChanged();
    lastLeaf = nullptr;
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
