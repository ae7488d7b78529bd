#include "keelson/scene/collision/bvh_static.hpp"

#include "keelson/scene/collision/bvh_block_lists.hpp"
#include "keelson/scene/collision/bvh_bounding_box_visitor.hpp"
#include "keelson/scene/collision/bvh_line_geometry.hpp"
#include "keelson/scene/collision/bvh_visitor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace keelson {

void BVHStaticTriangle::accept(BVHVisitor& visitor, const BVHStaticData& data) const { visitor.apply(*this, data); }

KSBox<float> BVHStaticTriangle::computeBoundingBox(const BVHStaticData& data) const
{
    KSBox<float> box;
    for (uint32_t i : _indices)
        box.expandBy(data.getVertex(i));
    return box;
}

KSVec3<float> BVHStaticTriangle::computeCenter(const BVHStaticData& data) const { return getTriangle(data).getCenter(); }

void BVHStaticBinary::accept(BVHVisitor& visitor, const BVHStaticData& data) const { visitor.apply(*this, data); }

BVHStaticBinary::~BVHStaticBinary()
{
    // Only the children held: a borrowed one belongs to the tree it was taken from.
    for (const BVHStaticNode* child : {(_borrowed & kLeftBorrowed) ? nullptr : _left,
                                       (_borrowed & kRightBorrowed) ? nullptr : _right})
        if (child)
            dropHeld(child);
}

namespace {
// Inner nodes, one class of their size, up to 4096 kept (a whole tile's tree let go returns
// the rest to the heap).
constexpr std::size_t kBinaryBlock = (sizeof(BVHStaticBinary) + 15) / 16 * 16;
using BinaryBlocks = collision_detail::BlockLists<kBinaryBlock, kBinaryBlock, 4096>;

/// The nodes of a large built tree, carved from its builder's chunks and given back to them:
/// the same nodes, told apart only by where their memory comes from and goes.
template <typename Node>
class Carved final : public Node
{
public:
    template <typename... Args>
    explicit Carved(Args&&... args) : Node(std::forward<Args>(args)...)
    {
    }
    static void* operator new(std::size_t size, collision_detail::NodeChunks& chunks) { return chunks.carve(size); }
    // Called only should a constructor throw.
    static void operator delete(void* p, collision_detail::NodeChunks&) noexcept
    {
        collision_detail::NodeChunks::release(p, sizeof(Carved));
    }
    static void operator delete(void* p, std::size_t size) noexcept { collision_detail::NodeChunks::release(p, size); }
};
} // namespace

void* BVHStaticBinary::operator new(std::size_t size) { return BinaryBlocks::take(size); }

void BVHStaticBinary::operator delete(void* p, std::size_t size) noexcept { BinaryBlocks::give(p, size); }

const BVHStaticTriangle* BVHStaticTriangle::makeBuilt(uint32_t material, const uint32_t indices[3],
                                                      collision_detail::NodeChunks* chunks)
{
    if (chunks)
        return new (*chunks) Carved<BVHStaticTriangle>(material, indices, uint32_t(1));
    return new BVHStaticTriangle(material, indices, 1);
}

const BVHStaticBinary* BVHStaticBinary::makeBuilt(int32_t splitAxis, const BVHStaticNode* left,
                                                  const BVHStaticNode* right, const KSBox<float>& box,
                                                  collision_detail::NodeChunks* chunks)
{
    if (chunks)
        return new (*chunks) Carved<BVHStaticBinary>(splitAxis, left, right, box);
    return new BVHStaticBinary(splitAxis, left, right, box);
}

void BVHStaticGeometry::accept(BVHVisitor& visitor) { visitor.apply(*this); }

KSSphere<double> BVHStaticGeometry::computeBoundingSphere()
{
    BVHBoundingBoxVisitor visitor;
    _root->accept(visitor, *_dataOf);
    const KSBox<float>& box = visitor.getBox();
    if (box.empty())
        return {};
    const KSVec3<double> lo(box.getMin()), hi(box.getMax());
    return {(lo + hi) * 0.5, (hi - lo).length() * 0.5};
}

void BVHLineGeometry::accept(BVHVisitor& visitor) { visitor.apply(*this); }

KSSphere<double> BVHLineGeometry::computeBoundingSphere()
{
    KSSphere<double> sphere;
    sphere.expandBy(KSVec3<double>(_line.getStart()));
    sphere.expandBy(KSVec3<double>(_line.getEnd()));
    return sphere;
}

BVHStaticGeometryBuilder::BVHStaticGeometryBuilder() : _data(new BVHStaticData) {}

BVHStaticGeometryBuilder::~BVHStaticGeometryBuilder() = default;

uint32_t BVHStaticGeometryBuilder::addVertex(const KSVec3<float>& v, uint32_t hash)
{
    bool added = false;
    const uint32_t fresh = uint32_t(_data->getNumVertices());
    const uint32_t index =
        _vertexIndex.findOrAdd(hash, fresh, [&](uint32_t i) { return _data->getVertex(i) == v; }, added);
    if (added)
        _data->addVertex(v);
    return index;
}

uint32_t BVHStaticGeometryBuilder::addMaterial(const BVHMaterial* material)
{
    auto [it, inserted] = _materialMap.emplace(material, 0);
    if (inserted)
        it->second = _data->addMaterial(material);
    return it->second;
}

void BVHStaticGeometryBuilder::setCurrentMaterial(const BVHMaterial* material)
{
    _currentMaterialPtr = material;
    _currentMaterial = addMaterial(material);
}

void BVHStaticGeometryBuilder::reserve(size_t triangles)
{
    _items.reserve(triangles);
    _data->reserveVertices(triangles);
    _vertexIndex.reserve(triangles);
    _triangleIndex.reserve(triangles);
    _triangleKeys.reserve(triangles);
    _triangleMaterials.reserve(triangles);
}

void BVHStaticGeometryBuilder::addTriangle(const KSVec3<float>& a, const KSVec3<float>& b, const KSVec3<float>& c)
{
    for (const KSVec3<float>* v : {&a, &b, &c})
        for (int i = 0; i < 3; ++i)
            if (!std::isfinite((*v)[i]))
                return;
    _pending[_numPending++] = {{a, b, c}, _currentMaterial};
    if (_numPending == kBatch)
        settle();
}

void BVHStaticGeometryBuilder::settle()
{
    const size_t n = _numPending;
    if (n == 0)
        return;
    _numPending = 0;
    // A large mesh's slots are far apart in memory: ask for all of the batch's at once.
    uint32_t vertexHashes[kBatch][3];
    _vertexIndex.makeRoom(3 * n);
    for (size_t t = 0; t < n; ++t)
        for (int k = 0; k < 3; ++k) {
            vertexHashes[t][k] = vertexHash(_pending[t].corners[k]);
            _vertexIndex.prefetch(vertexHashes[t][k]);
        }
    std::array<uint32_t, 3> keys[kBatch];
    uint32_t triangleHashes[kBatch];
    for (size_t t = 0; t < n; ++t) {
        const Pending& p = _pending[t];
        keys[t] = {addVertex(p.corners[0], vertexHashes[t][0]), addVertex(p.corners[1], vertexHashes[t][1]),
                   addVertex(p.corners[2], vertexHashes[t][2])};
        std::sort(keys[t].begin(), keys[t].end());
        triangleHashes[t] = triangleHash(keys[t]);
    }
    _triangleIndex.makeRoom(n);
    for (size_t t = 0; t < n; ++t)
        _triangleIndex.prefetch(triangleHashes[t]);
    for (size_t t = 0; t < n; ++t) {
        const std::array<uint32_t, 3>& indices = keys[t];
        bool added = false;
        const uint32_t id = uint32_t(_triangleKeys.size());
        _triangleIndex.findOrAdd(triangleHashes[t], id, [&](uint32_t i) { return _triangleKeys[i] == indices; },
                                 added);
        if (!added)
            continue;
        const Pending& p = _pending[t];
        _triangleKeys.push_back(indices);
        _triangleMaterials.push_back(p.material);
        // Sorted by the middle of its box: triangles that share a box (the two halves of a
        // mesh quad) stay on one side of every split, so that a leaf's box holds both.
        const KSVec3<float>& a = p.corners[0];
        const KSVec3<float>& b = p.corners[1];
        const KSVec3<float>& c = p.corners[2];
        const KSVec3<float> lo(std::min({a[0], b[0], c[0]}), std::min({a[1], b[1], c[1]}), std::min({a[2], b[2], c[2]}));
        const KSVec3<float> hi(std::max({a[0], b[0], c[0]}), std::max({a[1], b[1], c[1]}), std::max({a[2], b[2], c[2]}));
        _items.push_back({(lo + hi) * 0.5f, id});
    }
}

void BVHStaticGeometryBuilder::partition(size_t begin, size_t end, const KSBox<float>& centers)
{
    if (end - begin == 1)
        return;
    const int axis = centers.getBroadestAxis();
    const float middle = centers.getCenter()[axis];

    // Partition the items around the middle of their centres' box, then gather each side's
    // centres in a pass of its own; when every centre falls on one side, split at the median
    // instead. The items move as a swap with the first right one would move them, without
    // branches. The left side keeps the order its items were met in, and each side's box is
    // grown in the order the side holds its items, with the same min and max as growing it
    // during the partition would take: the same boxes (their corners are only ever compared
    // and averaged, so a zero's sign on the right side, met in another order, changes
    // nothing). Blending four running boxes item by item took half the partition's
    // instructions.
    Item* items = _items.data();
    KSBox<float> leftCenters, rightCenters;
    size_t split = begin;
#if defined(__SSE2__)
    {
        for (size_t i = begin; i < end; ++i) {
            float* here = reinterpret_cast<float*>(items + i);
            float* first = reinterpret_cast<float*>(items + split);
            const __m128 c = _mm_load_ps(here), at = _mm_load_ps(first);
            const bool left = here[axis] < middle;
            const __m128 mask = _mm_castsi128_ps(_mm_set1_epi32(-int32_t(left)));
            _mm_store_ps(first, _mm_or_ps(_mm_and_ps(mask, c), _mm_andnot_ps(mask, at)));
            _mm_store_ps(here, _mm_or_ps(_mm_and_ps(mask, at), _mm_andnot_ps(mask, c)));
            split += size_t(left);
        }
        const auto centersOf = [items](size_t from, size_t to) {
            const float big = std::numeric_limits<float>::max();
            __m128 lo = _mm_set1_ps(big), hi = _mm_set1_ps(-big);
            for (size_t i = from; i < to; ++i) {
                const __m128 c = _mm_load_ps(reinterpret_cast<const float*>(items + i));
                // min(c, m) is c only where c < m, as the box's own growth takes it.
                lo = _mm_min_ps(c, lo);
                hi = _mm_max_ps(c, hi);
            }
            alignas(16) float l[4], h[4];
            _mm_store_ps(l, lo);
            _mm_store_ps(h, hi);
            return KSBox<float>(KSVec3<float>(l[0], l[1], l[2]), KSVec3<float>(h[0], h[1], h[2]));
        };
        leftCenters = centersOf(begin, split);
        rightCenters = centersOf(split, end);
    }
#else
    for (size_t i = begin; i < end; ++i) {
        const KSVec3<float> c = items[i].center;
        if (c[axis] < middle) {
            leftCenters.expandBy(c);
            std::swap(items[i], items[split]);
            ++split;
        } else {
            rightCenters.expandBy(c);
        }
    }
#endif
    if (split == begin || split == end) {
        split = begin + (end - begin) / 2;
        std::nth_element(items + begin, items + split, items + end,
                         [axis](const Item& x, const Item& y) { return x.center[axis] < y.center[axis]; });
        leftCenters = rightCenters = KSBox<float>();
        for (size_t i = begin; i < split; ++i)
            leftCenters.expandBy(items[i].center);
        for (size_t i = split; i < end; ++i)
            rightCenters.expandBy(items[i].center);
    }
    _splits.push_back({uint32_t(split), axis});
    partition(begin, split, leftCenters);
    partition(split, end, rightCenters);
}

const BVHStaticNode* BVHStaticGeometryBuilder::makeNodes(size_t begin, size_t end, KSBox<float>& box)
{
    // A tile's tree has hundreds of thousands of nodes, made here on one thread before any
    // other sees them: each starts with its parent's reference counted, where a handle
    // taking it would pay a locked add per node.
    if (end - begin == 1) {
        // The leaves come in the items' order, which is space's, while the triangles' records
        // are in the order they came: ask for a record, then for its corners, some leaves
        // ahead. They are read here rather than gathered into a list first, which for a large
        // mesh is tens of megabytes written and mapped fresh for one pass.
        constexpr size_t kAhead = 16;
        const size_t n = _items.size();
        if (begin + 2 * kAhead < n) {
            const uint32_t t = _items[begin + 2 * kAhead].triangle;
            __builtin_prefetch(&_triangleKeys[t]);
            __builtin_prefetch(&_triangleMaterials[t]);
        }
        if (begin + kAhead < n)
            for (uint32_t v : _triangleKeys[_items[begin + kAhead].triangle])
                __builtin_prefetch(&_data->getVertex(v));
        const uint32_t t = _items[begin].triangle;
        const std::array<uint32_t, 3>& indices = _triangleKeys[t];
        box = KSBox<float>();
        for (uint32_t v : indices)
            box.expandBy(_data->getVertex(v));
        return BVHStaticTriangle::makeBuilt(_triangleMaterials[t], indices.data(), _chunksOfBuild);
    }
    // Each subtree hands its box up, so no level walks the leaves below it again.
    const Split s = _splits[_nextSplit++];
    KSBox<float> leftBox, rightBox;
    const BVHStaticNode* left = makeNodes(begin, s.split, leftBox);
    const BVHStaticNode* right = nullptr;
    try {
        right = makeNodes(s.split, end, rightBox);
        box = leftBox;
        box.expandBy(rightBox);
        return BVHStaticBinary::makeBuilt(s.axis, left, right, box, _chunksOfBuild);
    } catch (...) {
        // Out of memory part way: the subtrees made so far are let go, as handles would.
        BVHStaticBinary::adoptBuilt(left);
        if (right)
            BVHStaticBinary::adoptBuilt(right);
        throw;
    }
}

KSSharedPtr<BVHStaticGeometry> BVHStaticGeometryBuilder::buildTree()
{
    settle();
    KSSharedPtr<BVHStaticGeometry> result;
    if (!_items.empty()) {
        KSBox<float> centers, box;
        for (const Item& item : _items)
            centers.expandBy(item.center);
        _splits.clear();
        _splits.reserve(_items.size() - 1);
        partition(0, _items.size(), centers);
        _nextSplit = 0;
        _chunksOfBuild = _items.size() >= kChunkedTriangles ? &_nodeChunks : nullptr;
        KSSharedPtr<const BVHStaticNode> tree;
        try {
            tree = BVHStaticBinary::adoptBuilt(makeNodes(0, _items.size(), box));
        } catch (...) {
            _nodeChunks.seal();
            throw;
        }
        // The tree owns its chunks from here: the last one is freed with its last node.
        _nodeChunks.seal();
        result = new BVHStaticGeometry(tree, _data, _items.size());
    }
    reset();
    return result;
}

void BVHStaticGeometryBuilder::reset()
{
    _numPending = 0;
    _items.clear();
    _splits.clear();
    _vertexIndex.clear();
    _triangleIndex.clear();
    _triangleKeys.clear();
    _triangleMaterials.clear();
    _materialMap.clear();
    _data = new BVHStaticData;
    _currentMaterial = UINT32_MAX;
    _currentMaterialPtr = nullptr;
}

/// Packs a linked tree: first its nodes in a flat list (a node before its subtrees, the
/// triangles in leaf order), then the wide nodes over them.
class BVHStaticPacker : public BVHVisitor
{
public:
    explicit BVHStaticPacker(BVHStaticPacked& packed) : _packed(packed) {}

    /// A node of the linked tree: its box, its triangles [first, first + count), for an
    /// inner node its children in the flat list, and the node itself.
    struct Flat {
        KSBox<float> box;
        uint32_t first, count;
        uint32_t left, right;
        const BVHStaticNode* linked;
    };

    /// Whether the packed walk takes the tree seen so far.
    bool fits() const { return _fits; }

    void apply(const BVHStaticTriangle& leaf, const BVHStaticData& data) override
    {
        if (_triangles.size() >= BVHStaticPacked::kMaxTriangles) {
            _fits = false;
            return;
        }
        const KSTriangle<float> triangle = leaf.getTriangle(data);
        KSBox<float> box;
        for (int i = 0; i < 3; ++i)
            box.expandBy(triangle.getVertex(i));
        _flat.push_back({box, uint32_t(_triangles.size()), 1, 0, 0, &leaf});
        _triangles.push_back(triangle);
        _materials.push_back(leaf.getMaterialIndex());
        _packed._keys.push_back({leaf.getIndex(0), leaf.getIndex(1), leaf.getIndex(2)});
    }
    void apply(const BVHStaticBinary& node, const BVHStaticData& data) override
    {
        // Finite triangles never make an empty box.
        if (_depth + 1 >= BVHStaticPacked::kMaxDepth || node.getBoundingBox().empty()) {
            _fits = false;
            return;
        }
        const uint32_t self = uint32_t(_flat.size());
        _flat.push_back({node.getBoundingBox(), uint32_t(_triangles.size()), 0, 0, 0, &node});
        ++_depth;
        _flat[self].left = uint32_t(_flat.size());
        node.getLeftChild()->accept(*this, data);
        _flat[self].right = uint32_t(_flat.size());
        if (_fits)
            node.getRightChild()->accept(*this, data);
        --_depth;
        _flat[self].count = uint32_t(_triangles.size()) - _flat[self].first;
    }
    void apply(BVHStaticGeometry&) override { _fits = false; }
    void apply(BVHLineGeometry&) override { _fits = false; }
    void apply(BVHMotionTransform&) override { _fits = false; }
    void apply(BVHTransform&) override { _fits = false; }
    void apply(BVHPageNode&) override { _fits = false; }
    void apply(BVHGroup&) override { _fits = false; }

    /// The reference to the packed form of flat node `i`.
    uint32_t wide(uint32_t i)
    {
        const Flat& f = _flat[i];
        if (f.count <= BVHStaticPacked::kLeafSize) {
            BVHStaticPacked::Leaf leaf{};
            leaf.first = f.first;
            leaf.count = f.count;
            for (uint32_t k = 0; k < f.count; ++k) {
                const KSTriangle<float>& t = _triangles[f.first + k];
                // Every index past the data's materials (at most kNoMaterial of them) is none.
                const uint32_t material = _materials[f.first + k];
                leaf.material[k] = material < BVHStaticPacked::kNoMaterial ? uint16_t(material)
                                                                           : BVHStaticPacked::kNoMaterial;
                for (int a = 0; a < 3; ++a) {
                    leaf.corners[a][k] = t.getBaseVertex()[a];
                    leaf.corners[3 + a][k] = t.getEdge0()[a];
                    leaf.corners[6 + a][k] = t.getEdge1()[a];
                }
            }
            _packed._leaves.push_back(leaf);
            _packed._leafSources.push_back(f.linked);
            _packed._hitBox.expandBy(BVHStaticPacked::queryBox(f.box));
            _leafParent.push_back(BVHStaticPacked::kNoEntry);
            return BVHStaticPacked::kLeaf | uint32_t(_packed._leaves.size() - 1);
        }
        // A subtree of L leaves needs ceil(log_w L) levels of nodes w wide. The children
        // are opened, the most triangles first, until none is bigger than a subtree one level
        // lower can hold, so that the nodes near the leaves come out full and the tree no
        // deeper than it must be.
        const uint64_t leaves = (uint64_t(f.count) + BVHStaticPacked::kLeafSize - 1) / BVHStaticPacked::kLeafSize;
        uint64_t below = 1;
        while (below * BVHStaticPacked::kWidth < leaves)
            below *= BVHStaticPacked::kWidth;
        const uint64_t target = below * BVHStaticPacked::kLeafSize;
        uint32_t children[BVHStaticPacked::kWidth] = {f.left, f.right};
        unsigned n = 2;
        while (n < BVHStaticPacked::kWidth) {
            int open = -1;
            uint32_t most = 0;
            for (unsigned k = 0; k < n; ++k) {
                const Flat& c = _flat[children[k]];
                if (c.count > target && c.count > most) {
                    most = c.count;
                    open = int(k);
                }
            }
            if (open < 0)
                break;
            const Flat& c = _flat[children[open]];
            children[open] = c.left;
            children[n++] = c.right;
        }
        const uint32_t self = uint32_t(_packed._nodes.size());
        _packed._nodes.emplace_back();
        _packed._laneSources.emplace_back();
        _nodeParent.push_back(BVHStaticPacked::kNoEntry);
        uint32_t refs[BVHStaticPacked::kWidth];
        for (unsigned k = 0; k < n; ++k) {
            refs[k] = wide(children[k]);
            if (BVHStaticPacked::isLeaf(refs[k]))
                _leafParent[refs[k] & ~BVHStaticPacked::kLeaf] = self;
            else
                _nodeParent[refs[k]] = self;
        }
        BVHStaticPacked::Node& node = _packed._nodes[self];
        const float big = std::numeric_limits<float>::infinity();
        for (unsigned k = 0; k < BVHStaticPacked::kWidth; ++k) {
            if (k < n) {
                const KSBox<float> box = BVHStaticPacked::queryBox(_flat[children[k]].box);
                for (int a = 0; a < 3; ++a) {
                    node.bounds[a][k] = box.getMin()[a];
                    node.bounds[3 + a][k] = box.getMax()[a];
                }
                node.child[k] = refs[k];
                _packed._laneSources[self][k] = _flat[children[k]].linked;
            } else {
                for (int a = 0; a < 3; ++a) {
                    node.bounds[a][k] = big;
                    node.bounds[3 + a][k] = -big;
                }
                node.child[k] = BVHStaticPacked::kLeaf;
                _packed._laneSources[self][k] = nullptr;
            }
        }
        return self;
    }

    /// The entry grid of the packed tree made by wide(0).
    void makeEntryGrid()
    {
        BVHStaticPacked::EntryGrid& grid = _packed._grid;
        const uint32_t root = _packed._root;
        if (BVHStaticPacked::isLeaf(root)) {
            grid.entries.assign(1, root);
            return;
        }
        // Depths from the root; a node comes before its subtrees.
        std::vector<uint32_t> depth(_packed._nodes.size(), 0);
        for (size_t i = 1; i < depth.size(); ++i)
            depth[i] = depth[_nodeParent[i]] + 1;
        auto parentOf = [&](uint32_t ref) {
            return BVHStaticPacked::isLeaf(ref) ? _leafParent[ref & ~BVHStaticPacked::kLeaf] : _nodeParent[ref];
        };
        auto depthOf = [&](uint32_t ref) {
            return BVHStaticPacked::isLeaf(ref) ? depth[_leafParent[ref & ~BVHStaticPacked::kLeaf]] + 1 : depth[ref];
        };
        auto lowestCommon = [&](uint32_t a, uint32_t b) {
            if (a == BVHStaticPacked::kNoEntry)
                return b;
            uint32_t da = depthOf(a), db = depthOf(b);
            for (; da > db; --da)
                a = parentOf(a);
            for (; db > da; --db)
                b = parentOf(b);
            while (a != b) {
                a = parentOf(a);
                b = parentOf(b);
            }
            return a;
        };
        // The leaves' boxes as the walk tests them, each in its parent's lane.
        struct LeafBox {
            uint32_t ref;
            float lo[3], hi[3];
        };
        std::vector<LeafBox> boxes;
        boxes.reserve(_packed._leaves.size());
        KSBox<float> all;
        for (const BVHStaticPacked::Node& node : _packed._nodes)
            for (unsigned k = 0; k < BVHStaticPacked::kWidth; ++k) {
                if (node.child[k] == BVHStaticPacked::kLeaf && node.bounds[0][k] > node.bounds[3][k])
                    continue; // an empty lane
                if (!BVHStaticPacked::isLeaf(node.child[k]))
                    continue;
                LeafBox b{node.child[k], {}, {}};
                for (int a = 0; a < 3; ++a) {
                    b.lo[a] = node.bounds[a][k];
                    b.hi[a] = node.bounds[3 + a][k];
                }
                all.expandBy(KSVec3<float>(b.lo[0], b.lo[1], b.lo[2]));
                all.expandBy(KSVec3<float>(b.hi[0], b.hi[1], b.hi[2]));
                boxes.push_back(b);
            }
        // The two broadest axes, cut into about eight cells for every leaf (at most 2^20):
        // a cell that lies within one leaf's box starts a walk at that leaf, and fine cells
        // do more often than they cost in lookups that miss the cache.
        const KSVec3<float> size = all.getSize();
        int axes[3] = {0, 1, 2};
        std::sort(axes, axes + 3, [&](int a, int b) { return size[a] > size[b] || (size[a] == size[b] && a < b); });
        const double target = std::clamp(double(boxes.size()) * 8.0, 1.0, 1048576.0);
        const double extent[2] = {size[axes[0]], size[axes[1]]};
        uint32_t cells[2] = {1, 1};
        if (extent[1] > 0.0) {
            cells[0] = uint32_t(std::clamp(std::sqrt(target * extent[0] / extent[1]), 1.0, target));
            cells[1] = uint32_t(std::clamp(target / cells[0], 1.0, target));
        } else if (extent[0] > 0.0) {
            cells[0] = uint32_t(target);
        }
        for (int i = 0; i < 2; ++i) {
            grid.axis[i] = axes[i];
            grid.origin[i] = all.getMin()[axes[i]];
            grid.cells[i] = cells[i];
            grid.scale[i] = extent[i] > 0.0 ? float(cells[i] / extent[i]) : 0.0f;
            grid.frameOrigin[axes[i]] = grid.origin[i];
            grid.frameScale[axes[i]] = grid.scale[i];
            grid.frameLast[axes[i]] = float(cells[i] - 1);
        }
        grid.frameAxes = (1 << axes[0]) | (1 << axes[1]);
        // Each cell's lowest common subtree, and its first leaves (up to one more than a set
        // holds, to tell a cell with too many).
        constexpr unsigned kSet = BVHStaticPacked::kSetSize;
        using LeafList = std::array<uint32_t, kSet + 1>;
        const size_t cellCount = size_t(cells[0]) * cells[1];
        grid.entries.assign(cellCount, BVHStaticPacked::kNoEntry);
        std::vector<LeafList> cellLeaves(cellCount);
        std::vector<uint8_t> leafCount(cellCount, 0);
        for (const LeafBox& b : boxes) {
            const uint32_t u0 = grid.cellOf(0, b.lo[axes[0]]), u1 = grid.cellOf(0, b.hi[axes[0]]);
            const uint32_t v0 = grid.cellOf(1, b.lo[axes[1]]), v1 = grid.cellOf(1, b.hi[axes[1]]);
            for (uint32_t v = v0; v <= v1; ++v)
                for (uint32_t u = u0; u <= u1; ++u) {
                    const size_t i = size_t(v) * cells[0] + u;
                    grid.entries[i] = lowestCommon(grid.entries[i], b.ref);
                    if (leafCount[i] <= kSet)
                        cellLeaves[i][leafCount[i]++] = b.ref;
                }
        }
        // A cell whose subtree lies more than one level above some of its leaves starts at
        // its leaves: a walk from the subtree would test a box at every level down to them.
        // Equal sets are kept once.
        std::map<std::array<uint32_t, kSet>, uint32_t> setIndex;
        std::vector<std::array<uint32_t, kSet>> sets;
        std::vector<uint32_t> cellSet(cellCount, BVHStaticPacked::kNoEntry);
        for (size_t i = 0; i < cellCount; ++i) {
            const uint32_t entry = grid.entries[i];
            if (entry == BVHStaticPacked::kNoEntry || BVHStaticPacked::isLeaf(entry) || leafCount[i] > kSet)
                continue;
            bool deeper = false;
            for (unsigned k = 0; k < leafCount[i]; ++k)
                deeper |= parentOf(cellLeaves[i][k]) != entry;
            if (!deeper)
                continue;
            std::array<uint32_t, kSet> set;
            set.fill(BVHStaticPacked::kNoEntry);
            std::copy(cellLeaves[i].begin(), cellLeaves[i].begin() + leafCount[i], set.begin());
            std::sort(set.begin(), set.begin() + leafCount[i]);
            auto [it, added] = setIndex.emplace(set, uint32_t(sets.size()));
            if (added)
                sets.push_back(set);
            cellSet[i] = it->second;
        }
        // The references fit 16 bits where there are few enough nodes, leaves and sets; else
        // the grid keeps 32 bits a cell, whose sets need room below the set bit.
        const size_t nodes = _packed._nodes.size(), leaves = _packed._leaves.size();
        const bool narrow = nodes + leaves + sets.size() < BVHStaticPacked::EntryGrid::kNarrowNone;
        if (narrow || (nodes < BVHStaticPacked::kLeafSet && sets.size() < BVHStaticPacked::kLeafSet)) {
            for (size_t i = 0; i < cellCount; ++i)
                if (cellSet[i] != BVHStaticPacked::kNoEntry)
                    grid.entries[i] = BVHStaticPacked::kLeafSet | cellSet[i];
            if (!sets.empty()) {
                // A leaf without a box of its own (the root as a leaf) is in no set.
                grid.leafBoxes.assign(_packed._leaves.size(), {{1.0f, 1.0f, 1.0f, -1.0f, -1.0f, -1.0f}});
                for (const LeafBox& b : boxes)
                    for (int a = 0; a < 3; ++a) {
                        grid.leafBoxes[b.ref & ~BVHStaticPacked::kLeaf].bounds[a] = b.lo[a];
                        grid.leafBoxes[b.ref & ~BVHStaticPacked::kLeaf].bounds[3 + a] = b.hi[a];
                    }
            }
            grid.leafSets = std::move(sets);
        }
        if (narrow) {
            grid.narrowNodes = uint32_t(nodes);
            grid.narrowLeaves = uint32_t(leaves);
            grid.narrow.resize(grid.entries.size());
            for (size_t i = 0; i < grid.entries.size(); ++i) {
                const uint32_t ref = grid.entries[i];
                grid.narrow[i] = ref == BVHStaticPacked::kNoEntry ? BVHStaticPacked::EntryGrid::kNarrowNone
                                 : BVHStaticPacked::isLeaf(ref)
                                     ? uint16_t(nodes + (ref & ~BVHStaticPacked::kLeaf))
                                 : BVHStaticPacked::isLeafSet(ref)
                                     ? uint16_t(nodes + leaves + (ref & ~BVHStaticPacked::kLeafSet))
                                     : uint16_t(ref);
            }
            std::vector<uint32_t>().swap(grid.entries);
        }
    }

private:
    BVHStaticPacked& _packed;
    std::vector<Flat> _flat;
    std::vector<KSTriangle<float>> _triangles;
    std::vector<uint32_t> _materials;
    // Each packed node's and leaf's parent node (kNoEntry for the root).
    std::vector<uint32_t> _nodeParent, _leafParent;
    unsigned _depth = 0;
    bool _fits = true;
};

KSSharedPtr<const BVHStaticPacked> BVHStaticPacked::pack(const BVHStaticNode& root, const BVHStaticData& data,
                                                         size_t triangles)
{
    if (triangles >= kMaxTriangles || data.getNumMaterials() > kNoMaterial)
        return {};
    KSSharedPtr<BVHStaticPacked> packed = new BVHStaticPacked;
    packed->_nodes.reserve(triangles / 8 + 1);
    packed->_laneSources.reserve(triangles / 8 + 1);
    packed->_leaves.reserve(triangles / 4 + 1);
    packed->_leafSources.reserve(triangles / 4 + 1);
    packed->_keys.reserve(triangles);
    BVHStaticPacker packer(*packed);
    root.accept(packer, data);
    if (!packer.fits())
        return {};
    packed->_root = packer.wide(0);
    packer.makeEntryGrid();
    return packed;
}

} // namespace keelson
