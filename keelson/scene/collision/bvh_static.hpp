#pragma once
// Static triangle geometry of a bounding-volume hierarchy: an immutable binary tree whose
// leaves are single triangles (four 32-bit indices into shared single-precision vertices
// and materials) and whose inner nodes keep a single-precision box and their split axis.
// Static nodes carry no sphere and no parents and are shared freely, so a sub-tree copy
// reuses whole subtrees of the original: its new inner nodes borrow them without counting
// them, and its geometry holds the geometry they come from. A large tree's nodes are carved
// from chunks of memory the builder takes (bvh_node_chunks.hpp), each still freed on its own.
//
// Threads: built once, then read by any number of visitors; the packed form for segment
// queries is made once, by the first of them.

#include "keelson/math/sphere.hpp"
#include "keelson/math/triangle.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/scene/collision/bvh_material.hpp"
#include "keelson/scene/collision/bvh_node.hpp"
#include "keelson/scene/collision/bvh_node_chunks.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace keelson {

class BVHStaticData : public KSReferenced
{
public:
    virtual ~BVHStaticData() = default;

    uint32_t addVertex(const KSVec3<float>& v)
    {
        _vertices.push_back(v);
        return uint32_t(_vertices.size() - 1);
    }
    uint32_t addMaterial(const BVHMaterial* material)
    {
        _materials.emplace_back(material);
        return uint32_t(_materials.size() - 1);
    }
    const KSVec3<float>& getVertex(uint32_t i) const { return _vertices[i]; }
    size_t getNumVertices() const { return _vertices.size(); }
    /// Null when the index is beyond the list.
    const BVHMaterial* getMaterial(uint32_t i) const { return i < _materials.size() ? _materials[i].get() : nullptr; }
    size_t getNumMaterials() const { return _materials.size(); }
    void reserveVertices(size_t n) { _vertices.reserve(n); }

private:
    std::vector<KSVec3<float>> _vertices;
    std::vector<KSSharedPtr<const BVHMaterial>> _materials;
};

class BVHStaticNode
{
public:
    /// What a node is, for walks that take the two kinds of this file without a virtual call
    /// (a static tree's walk is mostly calls otherwise); other kinds are kOther.
    enum Kind : uint8_t { kOther, kTriangle, kBinary };

    virtual ~BVHStaticNode() = default;
    virtual void accept(BVHVisitor& visitor, const BVHStaticData& data) const = 0;
    Kind getKind() const { return _kind; }

    /// The count of the references held (by handles and parents), as KSReferenced keeps
    /// it, but kept here so that a sub-tree copy's new node can start with its parent's
    /// reference already counted, without a locked add.
    static uint32_t ksRefGet(const BVHStaticNode* node) noexcept { return node->_refs.fetch_add(1) + 1; }
    /// The last reference (a count of one, which no other thread can raise without a
    /// reference of its own) goes without a locked subtraction: a copy's nodes are made and
    /// let go by the hundred at every ground cache refill, nearly all held once.
    static uint32_t ksRefPut(const BVHStaticNode* node) noexcept
    {
        if (node->_refs.load(std::memory_order_relaxed) == 1) {
            std::atomic_thread_fence(std::memory_order_acquire); // after the others' last uses
            node->_refs.store(0, std::memory_order_relaxed);
            return 0;
        }
        return lockedPut(node);
    }
    static uint32_t ksRefCount(const BVHStaticNode* node) noexcept
    {
        return node->_refs.load(std::memory_order_relaxed);
    }

protected:
    explicit BVHStaticNode(Kind kind = kOther, uint32_t refs = 0) : _refs(refs), _kind(kind) {}
    /// Lets go of one of several references.
    static uint32_t lockedPut(const BVHStaticNode* node) noexcept { return node->_refs.fetch_sub(1) - 1; }

private:
    mutable std::atomic<uint32_t> _refs;
    Kind _kind;
};

class BVHStaticLeaf : public BVHStaticNode
{
public:
    explicit BVHStaticLeaf(Kind kind = kOther, uint32_t refs = 0) : BVHStaticNode(kind, refs) {}
    virtual KSBox<float> computeBoundingBox(const BVHStaticData& data) const = 0;
    virtual KSVec3<float> computeCenter(const BVHStaticData& data) const = 0;
};

class BVHStaticTriangle : public BVHStaticLeaf
{
public:
    BVHStaticTriangle(uint32_t material, const uint32_t indices[3])
        : BVHStaticLeaf(kTriangle), _indices{indices[0], indices[1], indices[2]}, _material(material)
    {
    }
    /// A leaf made by a builder with the one reference its parent will hold already counted
    /// (no other thread sees it yet, so no locked add counts it), its memory carved from
    /// `chunks` where given, else its own.
    static const BVHStaticTriangle* makeBuilt(uint32_t material, const uint32_t indices[3],
                                              collision_detail::NodeChunks* chunks);

    void accept(BVHVisitor& visitor, const BVHStaticData& data) const override;
    KSBox<float> computeBoundingBox(const BVHStaticData& data) const override;
    KSVec3<float> computeCenter(const BVHStaticData& data) const override;

    KSTriangle<float> getTriangle(const BVHStaticData& data) const
    {
        return {data.getVertex(_indices[0]), data.getVertex(_indices[1]), data.getVertex(_indices[2])};
    }
    uint32_t getIndex(int i) const { return _indices[i]; }
    uint32_t getMaterialIndex() const { return _material; }

protected:
    BVHStaticTriangle(uint32_t material, const uint32_t indices[3], uint32_t refs)
        : BVHStaticLeaf(kTriangle, refs), _indices{indices[0], indices[1], indices[2]}, _material(material)
    {
    }

private:
    uint32_t _indices[3];
    uint32_t _material;
};

class BVHStaticBinary : public BVHStaticNode
{
public:
    /// A node of a tree as built: it holds a reference to each child.
    BVHStaticBinary(int32_t splitAxis, KSSharedPtr<const BVHStaticNode> left, KSSharedPtr<const BVHStaticNode> right,
                    const KSBox<float>& box)
        : BVHStaticNode(kBinary), _splitAxis(int8_t(splitAxis)), _left(left.release()), _right(right.release()),
          _box(box)
    {
    }

    /// A child of a node of a sub-tree copy: one made for the copy, whose reference it holds
    /// and hands on, or a subtree of the tree copied from, borrowed without a reference.
    /// Whoever keeps such a copy keeps the tree it borrows from (a copy's geometry holds the
    /// geometry it was taken from), so the borrowed subtrees outlive it; a copy then changes
    /// no count of the tree it reads, which other threads' copies read too.
    class Child
    {
    public:
        Child() = default;
        static Child borrow(const BVHStaticNode* node)
        {
            Child c;
            c._node = node;
            return c;
        }
        Child(Child&& other) noexcept
            : _node(std::exchange(other._node, nullptr)), _held(std::exchange(other._held, false))
        {
        }
        Child& operator=(Child&& other) noexcept
        {
            if (this != &other) {
                reset();
                _node = std::exchange(other._node, nullptr);
                _held = std::exchange(other._held, false);
            }
            return *this;
        }
        ~Child() { reset(); }

        /// A child of another copy's node that copy holds (a part a copy made before and a
        /// later copy keeps again), holding a reference of its own to it; a borrowed node is
        /// borrowed again.
        static Child share(const BVHStaticNode* node, bool held)
        {
            Child c;
            c._node = node;
            if (held && node) {
                BVHStaticNode::ksRefGet(node);
                c._held = true;
            }
            return c;
        }

        const BVHStaticNode* get() const { return _node; }
        /// Whether the child holds a reference to its node (a node made for a copy).
        bool holds() const { return _held; }
        /// A handle on the node, taking this child's reference over where it holds one (so
        /// that no count changes), counting one for a borrowed node; the child is left empty.
        KSSharedPtr<const BVHStaticNode> toHandle() &&
        {
            const BVHStaticNode* node = std::exchange(_node, nullptr);
            if (std::exchange(_held, false))
                return KSSharedPtr<const BVHStaticNode>::adopt(node);
            return KSSharedPtr<const BVHStaticNode>(node);
        }
        void reset()
        {
            if (_held)
                dropHeld(_node);
            _node = nullptr;
            _held = false;
        }

    private:
        friend class BVHStaticBinary;
        const BVHStaticNode* _node = nullptr;
        bool _held = false;
    };

    /// A node of a sub-tree copy over two kept parts, made with the one reference the
    /// returned child holds (no other thread sees it yet, so no locked add counts it).
    static Child makeCopy(int32_t splitAxis, Child&& left, Child&& right, const KSBox<float>& box)
    {
        Child c;
        c._node = new BVHStaticBinary(splitAxis, std::move(left), std::move(right), box);
        c._held = true;
        return c;
    }
    /// A node made by a builder over two children made so, each with the one reference this
    /// node takes over; it starts with its own parent's reference counted, as they do. Its
    /// memory is carved from `chunks` where given, else its own.
    static const BVHStaticBinary* makeBuilt(int32_t splitAxis, const BVHStaticNode* left,
                                            const BVHStaticNode* right, const KSBox<float>& box,
                                            collision_detail::NodeChunks* chunks);
    /// A handle on the root of a tree made by makeBuilt, taking over its counted reference;
    /// letting the handle go frees the tree.
    static KSSharedPtr<const BVHStaticNode> adoptBuilt(const BVHStaticNode* node)
    {
        KSSharedPtr<const BVHStaticNode> handle(node);
        BVHStaticNode::ksRefPut(node); // the handle's own count, taken above, stands for it
        return handle;
    }
    ~BVHStaticBinary() override;
    BVHStaticBinary(const BVHStaticBinary&) = delete;
    BVHStaticBinary& operator=(const BVHStaticBinary&) = delete;

    void accept(BVHVisitor& visitor, const BVHStaticData& data) const override;

    /// Inner nodes come and go by the hundred with every ground cache refill (the copy's
    /// nodes along its sphere's edge, and the last copy's let go): each thread keeps a
    /// bounded list of freed nodes' memory for the next ones it makes.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

    /// Both children, the one on p's side of the box's middle along the split axis first
    /// (the right one on a tie).
    void traverse(BVHVisitor& visitor, const BVHStaticData& data, const KSVec3<double>& p) const
    {
        const float c = (_box.getMin()[_splitAxis] + _box.getMax()[_splitAxis]) * 0.5f;
        if (p[_splitAxis] < c) {
            _left->accept(visitor, data);
            _right->accept(visitor, data);
        } else {
            _right->accept(visitor, data);
            _left->accept(visitor, data);
        }
    }

    int32_t getSplitAxis() const { return _splitAxis; }
    const BVHStaticNode* getLeftChild() const { return _left; }
    const BVHStaticNode* getRightChild() const { return _right; }
    const KSBox<float>& getBoundingBox() const { return _box; }

private:
    BVHStaticBinary(int32_t splitAxis, Child&& left, Child&& right, const KSBox<float>& box)
        : BVHStaticNode(kBinary, 1), _splitAxis(int8_t(splitAxis)),
          _borrowed(uint8_t((left._held ? 0 : kLeftBorrowed) | (right._held ? 0 : kRightBorrowed))),
          _left(std::exchange(left._node, nullptr)), _right(std::exchange(right._node, nullptr)), _box(box)
    {
        left._held = right._held = false;
    }

protected:
    BVHStaticBinary(int32_t splitAxis, const BVHStaticNode* left, const BVHStaticNode* right, const KSBox<float>& box)
        : BVHStaticNode(kBinary, 1), _splitAxis(int8_t(splitAxis)), _left(left), _right(right), _box(box)
    {
    }

private:
    /// Lets go of a child's reference. The last holder (a count of one, which no other thread
    /// can raise without a reference of its own) deletes it without a locked subtraction.
    static void dropHeld(const BVHStaticNode* node) noexcept
    {
        if (BVHStaticNode::ksRefCount(node) == 1) {
            std::atomic_thread_fence(std::memory_order_acquire); // after the others' last uses
            delete node;
        } else if (BVHStaticNode::lockedPut(node) == 0) {
            delete node;
        }
    }

    static constexpr uint8_t kLeftBorrowed = 1, kRightBorrowed = 2;
    int8_t _splitAxis;
    uint8_t _borrowed = 0;
    const BVHStaticNode* _left;
    const BVHStaticNode* _right;
    KSBox<float> _box;
};

/// The same tree once more, packed for segment queries: eight-wide inner nodes made from the
/// linked tree's nodes (each takes the subtrees of up to eight of them, those with most
/// triangles opened first), whose subtrees of a few triangles become leaves, in the linked
/// tree's leaf order and in edge form with their material indices. A walk's cost is mostly
/// one wait for memory per level, so the nodes are wide and full and the tree shallow. The
/// walk over it meets
/// the triangles in another order than the linked walk does; the segment visitor's rule for
/// choosing among hits makes both find the same one.
class BVHStaticPacked : public KSReferenced
{
public:
    /// A child reference: a node index, or a leaf's index with this bit set.
    static constexpr uint32_t kLeaf = 0x80000000u;
    /// The most children of an inner node: groups of four, each tested at once.
    static constexpr unsigned kWidth = 8;
    /// The most triangles a leaf holds: two groups of four, each tested at once. Bigger
    /// leaves make a tree one level shallower than leaves of four.
    static constexpr uint32_t kLeafSize = 8;
    /// Most triangles packed.
    static constexpr uint32_t kMaxTriangles = 0x7FFFFFFFu;
    /// Deepest tree packed: a walk keeps its way back in a fixed stack.
    static constexpr unsigned kMaxDepth = 64;
    static constexpr unsigned kStackSize = (kWidth - 1) * kMaxDepth + kWidth;

    /// The children's boxes (grown as queryBox grows them) as minimum x, y, z then maximum
    /// x, y, z, a lane each, and their references. A lane without a child has an inverted
    /// box, which no segment meets.
    struct alignas(64) Node {
        float bounds[6][kWidth];
        uint32_t child[kWidth];
    };
    static bool isLeaf(uint32_t ref) { return (ref & kLeaf) != 0; }
    /// A leaf: its triangles in edge form, a lane each of the base corner's x, y, z, then
    /// the first edge's and the second's, tested four at a time; their material indices
    /// (kNoMaterial for none); the place of the first in the key list, and how many it
    /// holds. A lane without a triangle holds zeros. Five cache lines, starting on one: a
    /// query's cost on a busy machine goes mostly by the lines it brings from memory, and a
    /// leaf is the most of them.
    struct alignas(64) Leaf {
        float corners[9][kLeafSize];
        uint16_t material[kLeafSize];
        uint32_t first, count;
    };
    static_assert(sizeof(Leaf) == 5 * 64);
    /// A leaf's material index for none; a tree of more materials than this is not packed.
    static constexpr uint16_t kNoMaterial = 0xFFFF;

    /// The box a segment query tests for a box of the tree: grown by the reach of the
    /// triangle test beyond a triangle's edges (a small part of the triangle's size) and by
    /// the rounding of single-precision coordinates of its size, so that no rounding of a
    /// box test cuts off a box whose triangles hold a hit.
    static KSBox<float> queryBox(const KSBox<float>& box)
    {
        const KSVec3<float> extent = box.getSize() * 0.5f, center = box.getCenter();
        const float largest = std::max({extent[0], extent[1], extent[2]});
        const float far = std::max({std::fabs(center[0]), std::fabs(center[1]), std::fabs(center[2])}) + largest;
        const float grow = 2e-3f * largest + 2e-6f * far;
        const KSVec3<float> g(grow, grow, grow);
        return {box.getMin() - g, box.getMax() + g};
    }

    /// Where a walk may start instead of the root: the box of the leaves' boxes over the
    /// tree's two broadest axes, cut into cells, each with the lowest reference whose
    /// subtree holds every leaf whose box reaches into the cell (kNoEntry: no leaf does). A
    /// segment whose box over those axes lies within one cell meets no triangle outside it.
    /// Where that subtree lies well above the cell's leaves (a cell on a split line high in
    /// the tree, whose leaves hang in different subtrees), the cell holds the set of its
    /// leaves instead (kLeafSet with the set's index), at most kSetSize of them, which a walk
    /// tests straight away.
    static constexpr uint32_t kNoEntry = 0xFFFFFFFFu;
    static constexpr uint32_t kLeafSet = 0x40000000u;
    static constexpr unsigned kSetSize = 4;
    static bool isLeafSet(uint32_t ref) { return (ref & (kLeaf | kLeafSet)) == kLeafSet; }
    struct EntryGrid {
        int axis[2] = {0, 1};
        float origin[2] = {0, 0};
        /// Cells per unit of length along each grid axis.
        float scale[2] = {0, 0};
        uint32_t cells[2] = {1, 1};
        /// The cells' references, the first grid axis running fastest; empty when `narrow`
        /// holds them.
        std::vector<uint32_t> entries;
        /// The same in 16 bits where every reference fits, so that the grid takes half the
        /// cache: node i as i, leaf j as narrowNodes + j, kNoEntry as kNarrowNone.
        /// Leaf set k as narrowNodes + narrowLeaves + k.
        static constexpr uint16_t kNarrowNone = 0xFFFF;
        std::vector<uint16_t> narrow;
        uint32_t narrowNodes = 0, narrowLeaves = 0;
        /// The cells' leaf sets, each kNoEntry after its last leaf.
        std::vector<std::array<uint32_t, kSetSize>> leafSets;
        /// Each leaf's box as a walk from its parent tests it (rows as a node's bounds:
        /// minimum x, y, z then maximum x, y, z), so that a walk starting at a set passes
        /// over a leaf its segment does not meet, as the walk from the root would; empty
        /// without sets. Kept once a leaf rather than with each set: a leaf is in several
        /// sets, and the boxes of all sets took more memory than the grid and the nodes.
        struct LeafBox {
            float bounds[6];
        };
        std::vector<LeafBox> leafBoxes;

        /// The reference of cell i (the first grid axis running fastest).
        uint32_t at(size_t i) const
        {
            if (narrow.empty())
                return entries[i];
            const uint32_t c = narrow[i];
            if (c == kNarrowNone)
                return kNoEntry;
            if (c < narrowNodes)
                return c;
            return c < narrowNodes + narrowLeaves ? (kLeaf | (c - narrowNodes))
                                                  : (kLeafSet | (c - narrowNodes - narrowLeaves));
        }
        /// The same terms per axis of the tree's frame, for a lookup of all axes at once:
        /// origin, scale and the last cell's index (cells - 1, exact as a float; all 0 for the
        /// axis off the grid and for the fourth lane, whose cell is then always 0), and which
        /// axes are the grid's (bit a for axis a).
        alignas(16) float frameOrigin[4] = {0, 0, 0, 0};
        alignas(16) float frameScale[4] = {0, 0, 0, 0};
        alignas(16) float frameLast[4] = {0, 0, 0, 0};
        int frameAxes = 3;

        /// The cell of coordinate x along grid axis i; beyond the grid (and for NaN) the edge
        /// cell, so that the mapping never runs backwards.
        uint32_t cellOf(int i, float x) const
        {
            const float f = (x - origin[i]) * scale[i];
            if (!(f >= 1.0f))
                return 0;
            if (!(f < float(cells[i])))
                return cells[i] - 1;
            return uint32_t(f);
        }
    };

    /// The reference a walk of the segment from `start` along `direction` (its whole length)
    /// starts at: the root, a subtree's, a leaf set, or kNoEntry for a segment that meets no
    /// leaf's box.
    /// Every segment query asks: where there are vector lanes, the three axes go at once, the
    /// cells clamped as floats, which maps every coordinate to the cell cellOf gives it; so
    /// this finds the reference plainEntry finds.
    uint32_t entry(const KSVec3<float>& start, const KSVec3<float>& direction) const
    {
#if defined(__SSE2__)
        const __m128 s = _mm_setr_ps(start[0], start[1], start[2], 0.0f);
        const __m128 d = _mm_setr_ps(direction[0], direction[1], direction[2], 0.0f);
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        const __m128 pad =
            _mm_mul_ps(_mm_set1_ps(1e-6f), _mm_add_ps(_mm_and_ps(s, magnitude), _mm_and_ps(d, magnitude)));
        const __m128 e = _mm_add_ps(s, d);
        // For finite s and d (the others go to the root), min(e, s) is the lower end as
        // d < 0 ? e : s is, max the upper.
        const __m128 lo = _mm_sub_ps(_mm_min_ps(e, s), pad), hi = _mm_add_ps(_mm_max_ps(e, s), pad);
        const __m128 origin = _mm_load_ps(_grid.frameOrigin), scale = _mm_load_ps(_grid.frameScale),
                     last = _mm_load_ps(_grid.frameLast);
        auto cells = [&](__m128 x) {
            // max(f, 0) is 0 for NaN; below 1 all go to cell 0, from cells - 1 on to the last.
            const __m128 f = _mm_mul_ps(_mm_sub_ps(x, origin), scale);
            return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(f, _mm_setzero_ps()), last));
        };
        const __m128i first = cells(lo);
        const int finite =
            _mm_movemask_ps(_mm_cmplt_ps(pad, _mm_set1_ps(std::numeric_limits<float>::infinity())));
        const int oneCell = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(first, cells(hi))));
        if ((finite & _grid.frameAxes) != _grid.frameAxes || oneCell != 15)
            return _root;
        alignas(16) int32_t cell[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(cell), first);
        return _grid.at(size_t(uint32_t(cell[_grid.axis[1]])) * _grid.cells[0] + uint32_t(cell[_grid.axis[0]]));
#else
        return plainEntry(start, direction);
#endif
    }
    /// The same, one grid axis after the other: the terms by which the grid was filled.
    uint32_t plainEntry(const KSVec3<float>& start, const KSVec3<float>& direction) const
    {
        uint32_t cell[2];
        for (int i = 0; i < 2; ++i) {
            // Padded by more than the rounding of the segment's end, so that the cells cover
            // every point the triangle tests can take as on the segment.
            const float s = start[_grid.axis[i]], d = direction[_grid.axis[i]];
            const float pad = 1e-6f * (std::fabs(s) + std::fabs(d));
            if (!std::isfinite(pad)) // the root's box tests turn such a segment away
                return _root;
            const float lo = d < 0 ? s + d : s, hi = d < 0 ? s : s + d;
            cell[i] = _grid.cellOf(i, lo - pad);
            if (_grid.cellOf(i, hi + pad) != cell[i])
                return _root;
        }
        return _grid.at(size_t(cell[1]) * _grid.cells[0] + cell[0]);
    }
    const EntryGrid& entryGrid() const { return _grid; }

    /// The packed form of a whole linked tree of `triangles` leaves; null for a tree the
    /// packed walk does not take (deeper than kMaxDepth, more triangles than an index holds,
    /// an empty box).
    static KSSharedPtr<const BVHStaticPacked> pack(const BVHStaticNode& root, const BVHStaticData& data,
                                                   size_t triangles);

    uint32_t root() const { return _root; }
    /// The union of the leaves' boxes as the walk grows them (queryBox): a segment that
    /// misses it finds no hit in the tree, whichever way the walk goes. A tile's is its box
    /// grown by a part of its largest leaf's size, where queryBox of the tile's own box grows
    /// it by that part of the tile's.
    const KSBox<float>& hitBox() const { return _hitBox; }
    const std::vector<Node>& nodes() const { return _nodes; }
    const std::vector<Leaf>& leaves() const { return _leaves; }
    /// The linked subtree each lane of node i was made from (null for a lane without a
    /// child), and each leaf's: the sphere collector decides on the packed boxes and
    /// triangles and keeps these subtrees. The linked tree outlives its packed form (the
    /// geometry holds both).
    const std::vector<std::array<const BVHStaticNode*, kWidth>>& laneSources() const { return _laneSources; }
    const std::vector<const BVHStaticNode*>& leafSources() const { return _leafSources; }
    /// Each triangle's vertex indices (ascending), which settle ties between equal hits;
    /// apart from the triangles, as a walk reads them seldom.
    const std::vector<std::array<uint32_t, 3>>& keys() const { return _keys; }

private:
    friend class BVHStaticPacker;
    uint32_t _root = kLeaf;
    KSBox<float> _hitBox;
    std::vector<Node> _nodes;
    std::vector<Leaf> _leaves;
    std::vector<std::array<const BVHStaticNode*, kWidth>> _laneSources;
    std::vector<const BVHStaticNode*> _leafSources;
    std::vector<std::array<uint32_t, 3>> _keys;
    EntryGrid _grid;
};

class BVHStaticGeometry : public BVHNode
{
public:
    /// `wholeTreeTriangles`: the number of triangles of a whole tree as built, which the first
    /// segment query packs (see getPacked); 0 for a copy of part of a tree, never packed.
    BVHStaticGeometry(KSSharedPtr<const BVHStaticNode> root, KSSharedPtr<const BVHStaticData> data,
                      size_t wholeTreeTriangles = 0)
        : _root(std::move(root)), _data(std::move(data)), _dataOf(_data.get()), _wholeTreeTriangles(wholeTreeTriangles)
    {
    }
    /// A copy of part of `lender`'s tree whose nodes may borrow subtrees of it (see
    /// BVHStaticBinary::Child): the copy holds `lender`, and so those subtrees, while it lives.
    BVHStaticGeometry(KSSharedPtr<const BVHStaticNode> root, KSSharedPtr<const BVHStaticData> data,
                      KSSharedPtr<BVHStaticGeometry> lender)
        : _lender(std::move(lender)), _root(std::move(root)), _data(std::move(data)), _dataOf(_data.get()),
          _wholeTreeTriangles(0)
    {
    }
    /// The same over `lender`'s own data, which the copy reaches through the lender it holds
    /// rather than by a reference of its own (a ground cache makes and drops such a copy for
    /// every tile at every refill, and each reference is two locked count changes).
    BVHStaticGeometry(KSSharedPtr<const BVHStaticNode> root, KSSharedPtr<BVHStaticGeometry> lender)
        : _lender(std::move(lender)), _root(std::move(root)), _dataOf(_lender ? _lender->getStaticData() : nullptr),
          _wholeTreeTriangles(0)
    {
    }

    void accept(BVHVisitor& visitor) override;
    const BVHStaticNode* getStaticTree() const { return _root.get(); }
    const KSSharedPtr<const BVHStaticNode>& getStaticTreePtr() const { return _root; }
    const BVHStaticData* getStaticData() const { return _dataOf; }
    const KSSharedPtr<const BVHStaticData>& getStaticDataPtr() const
    {
        return _data || !_lender ? _data : _lender->getStaticDataPtr();
    }
    /// The packed form if it is made already (null otherwise); never makes it.
    const BVHStaticPacked* getPackedIfMade() const { return _packedReady.load(std::memory_order_acquire); }
    /// The packed form of the whole tree, made by the first call (once, whichever thread
    /// comes first; the others wait for it); null when there is none (not packable, or a
    /// tree the packed walk does not take).
    const BVHStaticPacked* getPacked() const
    {
        // Every query asks: once made, the form is read without taking the once-guard.
        if (const BVHStaticPacked* packed = _packedReady.load(std::memory_order_acquire))
            return packed;
        if (_wholeTreeTriangles == 0)
            return nullptr;
        std::call_once(_packOnce, [this] {
            _packed = BVHStaticPacked::pack(*_root, *_dataOf, _wholeTreeTriangles);
            _packedReady.store(_packed.get(), std::memory_order_release);
        });
        return _packed.get();
    }

protected:
    KSSphere<double> computeBoundingSphere() override;

private:
    KSSharedPtr<BVHStaticGeometry> _lender; // let go last, after the nodes that borrow from it
    KSSharedPtr<const BVHStaticNode> _root;
    KSSharedPtr<const BVHStaticData> _data; // null where the lender's data is the copy's
    const BVHStaticData* _dataOf;           // the data either way
    size_t _wholeTreeTriangles;
    mutable std::once_flag _packOnce;
    mutable KSSharedPtr<const BVHStaticPacked> _packed;
    mutable std::atomic<const BVHStaticPacked*> _packedReady{nullptr};
};

/// Builds a static tree from triangles: one leaf per triangle, vertices and materials in one
/// shared data record; each inner node splits its leaves at the middle of the box of their
/// boxes' centres along its longest axis (at the median along it when all fall on one side).
/// Gathers triangles into a static tree. Vertices are shared: one entry per distinct
/// position (coordinates compared as floats, so 0 and -0 are one). The same three vertices
/// in any order make one triangle, whose vertices are kept in ascending index order; a
/// triangle with a coordinate that is not finite is left out. Each distinct material is
/// stored once.
class BVHStaticGeometryBuilder
{
public:
    BVHStaticGeometryBuilder();
    ~BVHStaticGeometryBuilder();

    /// Triangles that follow use this material (null: none).
    void setCurrentMaterial(const BVHMaterial* material);
    const BVHMaterial* getCurrentMaterial() const { return _currentMaterialPtr; }
    void addTriangle(const KSVec3<float>& a, const KSVec3<float>& b, const KSVec3<float>& c);
    void reserve(size_t triangles);
    /// Distinct triangles and vertices added so far (settles the triangles added last).
    size_t getNumTriangles()
    {
        settle();
        return _triangleKeys.size();
    }
    size_t getNumVertices()
    {
        settle();
        return _data->getNumVertices();
    }

    /// The geometry over every triangle added so far (packed at its first segment query);
    /// null for none. The builder is empty afterwards.
    KSSharedPtr<BVHStaticGeometry> buildTree();

private:
    // Vertices are equal when their coordinates compare equal as floats (so 0 and -0 are
    // one vertex); non-finite ones never get here.
    static uint32_t vertexHash(const KSVec3<float>& v)
    {
        uint64_t h = 0;
        for (int i = 0; i < 3; ++i) {
            const float f = v[i] == 0.0f ? 0.0f : v[i];
            uint32_t bits;
            std::memcpy(&bits, &f, sizeof bits);
            h = (h + bits) * 0x9E3779B97F4A7C15ull;
        }
        return uint32_t(h ^ (h >> 29) ^ (h >> 47));
    }
    static uint32_t triangleHash(const std::array<uint32_t, 3>& t)
    {
        const uint64_t h = (uint64_t(t[0]) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(t[1]) * 0xC2B2AE3D27D4EB4Full) ^
                           (uint64_t(t[2]) * 0x165667B19E3779F9ull);
        return uint32_t(h ^ (h >> 31) ^ (h >> 47));
    }

    /// An open-addressed index of entries kept elsewhere: each slot holds an entry's hash
    /// (high half) and its position + 1 (low half), 0 marking an empty slot. Flat, so a
    /// mesh of many vertices costs no allocation per entry.
    class SlotIndex
    {
    public:
        /// The position of an entry equal by `same`, or `fresh` recorded as new.
        template <typename Same>
        uint32_t findOrAdd(uint32_t hash, uint32_t fresh, Same&& same, bool& added)
        {
            if ((size_t(_count) + 1) * 2 > _slots.size())
                grow();
            const size_t mask = _slots.size() - 1;
            size_t s = hash & mask;
            while (_slots[s] != 0) {
                if (uint32_t(_slots[s] >> 32) == hash && same(uint32_t(_slots[s]) - 1)) {
                    added = false;
                    return uint32_t(_slots[s]) - 1;
                }
                s = (s + 1) & mask;
            }
            _slots[s] = uint64_t(hash) << 32 | (uint64_t(fresh) + 1);
            ++_count;
            added = true;
            return fresh;
        }
        void reserve(size_t n)
        {
            while (_slots.size() < n * 2)
                grow();
        }
        /// Room for `more` entries beyond those held, so that findOrAdd grows nothing.
        void makeRoom(size_t more)
        {
            while ((size_t(_count) + more) * 2 > _slots.size())
                grow();
        }
        /// Asks for the slot a search for `hash` starts at.
        void prefetch(uint32_t hash) const { __builtin_prefetch(&_slots[hash & (_slots.size() - 1)]); }
        void clear()
        {
            _slots.clear();
            _count = 0;
        }

    private:
        void grow()
        {
            std::vector<uint64_t> slots(_slots.empty() ? 1024 : _slots.size() * 2, 0);
            const size_t mask = slots.size() - 1;
            for (uint64_t slot : _slots) {
                if (slot == 0)
                    continue;
                size_t s = (slot >> 32) & mask;
                while (slots[s] != 0)
                    s = (s + 1) & mask;
                slots[s] = slot;
            }
            _slots.swap(slots);
        }

        std::vector<uint64_t> _slots;
        uint32_t _count = 0;
    };

    /// Triangles are taken in batches: the slots each batch needs are asked for together,
    /// then the triangles are entered one after the other as they came.
    static constexpr size_t kBatch = 32;
    struct Pending {
        KSVec3<float> corners[3];
        uint32_t material;
    };
    void settle();
    uint32_t addVertex(const KSVec3<float>& v, uint32_t hash);
    uint32_t addMaterial(const BVHMaterial* material);
    /// A triangle as the build sorts it: its centre and its place in the lists below.
    struct alignas(16) Item {
        KSVec3<float> center;
        uint32_t triangle;
    };
    /// How an inner node splits its items: those before `split` go left.
    struct Split {
        uint32_t split;
        int32_t axis;
    };
    /// Orders items [begin, end), whose centres span `centers`, as the tree's leaves below
    /// them, noting each inner node's split in the order a depth-first walk meets them.
    void partition(size_t begin, size_t end, const KSBox<float>& centers);
    /// The subtree over leaves [begin, end), taking the splits in order; its box in `box`.
    /// Its root comes with one reference counted, for the parent that takes it over.
    const BVHStaticNode* makeNodes(size_t begin, size_t end, KSBox<float>& box);
    void reset();

    /// Trees of at least this many triangles take their nodes from chunks (a few hundred kB
    /// and more of nodes, so that a chunk's unused end is a small part); smaller ones, of
    /// which a scene has many, a heap block each.
    static constexpr size_t kChunkedTriangles = 4096;

    KSSharedPtr<BVHStaticData> _data;
    std::vector<Item> _items;
    std::vector<Split> _splits;
    size_t _nextSplit = 0;
    collision_detail::NodeChunks _nodeChunks;
    collision_detail::NodeChunks* _chunksOfBuild = nullptr; // the above, for a tree chunked
    SlotIndex _vertexIndex;
    SlotIndex _triangleIndex;
    std::vector<std::array<uint32_t, 3>> _triangleKeys;
    std::vector<uint32_t> _triangleMaterials;
    Pending _pending[kBatch];
    size_t _numPending = 0;
    std::map<const BVHMaterial*, uint32_t> _materialMap;
    uint32_t _currentMaterial = UINT32_MAX;
    const BVHMaterial* _currentMaterialPtr = nullptr;
};

} // namespace keelson
