#include "keelson/scene/material/tree_leaf_grid.hpp"

#include "keelson/scene/material/effect_geode.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace keelson {

osg::ref_ptr<osg::LOD> TreeLeafFactory::makeLeaf() const
{
    osg::ref_ptr<osg::LOD> leaf = new osg::LOD;
    // The first level's geometry is made piece by piece, the others as copies of its layout.
    const osg::ref_ptr<osg::Geometry> first = createTreeGeometry(_width, _height, _varieties, _flags);
    for (int i = 0; i < kLevels; ++i) {
        osg::ref_ptr<EffectGeode> geode = new EffectGeode;
        geode->addDrawable(i == 0 ? first.get() : createTreeGeometryLike(*first).get());
        geode->setEffect(_effect.get());
        leaf->addChild(geode.get(), 0, float(double(_range) * (1.0 + i / 9.0)));
    }
    return leaf;
}

namespace {

osg::Vec3f toOsg(const KSVec3<float>& v)
{
    return {v.x(), v.y(), v.z()};
}

// A tree's first floats (x, y, then z and the normal's x) are read as one vector below.
static_assert(sizeof(TreePlacement) == 6 * sizeof(float) && offsetof(TreePlacement, position) == 0
              && std::is_trivially_copyable_v<TreePlacement>);

// What a tree's slot is worked out from: the grid's bounds and dimension.
struct SlotGrid {
    float minX, maxX, minY, maxY;
    int n;
};

// The slot (cell and level) of trees [0, count): (row x n + column) x levels + level, as
// QuadGrid::row, QuadGrid::column and QuadLeafGrid::levelOf give them, with the same
// single-precision steps, eight trees at a time; count is a multiple of eight. Nothing but
// the slots is worked out here: counted in the same loop, the lanes taken out one by one
// held back the loads of the trees that follow, and the pass took twice as long.
using Floats = float __attribute__((vector_size(32)));
using Ints = std::int32_t __attribute__((vector_size(32)));
using Quad = float __attribute__((vector_size(16)));
using Pair = float __attribute__((vector_size(8)));

/// x and y of the eight trees from t: each tree's first four floats (x, y, z and the normal's
/// x) in one load, then x and y of all eight gathered by shuffles. Always inlined, so that it
/// is compiled in the instruction set of each function that calls it, and its vectors never
/// pass a call.
[[gnu::always_inline]] inline void xyOfEight(const TreePlacement* t, Floats& x, Floats& y)
{
    Quad q[8];
    for (int k = 0; k < 8; ++k)
        std::memcpy(&q[k], &t[k], sizeof(Quad));
    const Quad xy01 = __builtin_shufflevector(q[0], q[1], 0, 4, 1, 5);
    const Quad xy23 = __builtin_shufflevector(q[2], q[3], 0, 4, 1, 5);
    const Quad xy45 = __builtin_shufflevector(q[4], q[5], 0, 4, 1, 5);
    const Quad xy67 = __builtin_shufflevector(q[6], q[7], 0, 4, 1, 5);
    const Floats firsts = __builtin_shufflevector(xy01, xy45, 0, 1, 2, 3, 4, 5, 6, 7);
    const Floats seconds = __builtin_shufflevector(xy23, xy67, 0, 1, 2, 3, 4, 5, 6, 7);
    x = __builtin_shufflevector(firsts, seconds, 0, 1, 8, 9, 4, 5, 12, 13);
    y = __builtin_shufflevector(firsts, seconds, 2, 3, 10, 11, 6, 7, 14, 15);
}

__attribute__((target_clones("avx2", "default"))) void slotsOf(const TreePlacement* trees, size_t count,
                                                                 const SlotGrid& grid, uint16_t* out)
{
    constexpr unsigned kLevels = TreeLeafFactory::kLevels;
    const Floats zero = Floats{} + 0.0f;
    const Floats n = zero + float(grid.n);
    const Ints last = Ints{} + (grid.n - 1);
    // QuadGrid::cellOf for x (columns) and y (rows): 0 below the bounds (or NaN), n - 1 at
    // or past the top, 0 for all when the bounds are equal. Spelled out here rather than in a
    // helper, which would pass vectors outside this function's instruction set.
    const float lo[2] = {grid.minX, grid.minY};
    const bool flat[2] = {grid.maxX == grid.minX, grid.maxY == grid.minY};
    const float span[2] = {flat[0] ? 1.0f : grid.maxX - grid.minX, flat[1] ? 1.0f : grid.maxY - grid.minY};
    for (size_t first = 0; first + 8 <= count; first += 8) {
        Floats x, y;
        xyOfEight(trees + first, x, y);
        Ints cells[2];
        for (int axis = 0; axis < 2; ++axis) {
            const Floats f = n * ((axis == 0 ? x : y) - lo[axis]) / span[axis];
            const Ints above = f > 0, top = f >= n;
            const Ints whole = __builtin_convertvector((above & ~top) ? f : zero, Ints);
            const Ints cell = top ? last : above ? (whole < last ? whole : last) : Ints{};
            cells[axis] = flat[axis] ? Ints{} : cell;
        }
        // levelOf: x x 10 truncated as a signed 32-bit number (clamped; 0 when not finite).
        const Floats scaled = x * 10.0f;
        const Ints finite = (reinterpret_cast<Ints>(scaled) & 0x7fffffff) < 0x7f800000;
        const Ints high = finite & (scaled >= 2147483648.0f), low = finite & (scaled < -2147483648.0f);
        const Ints inside = finite & ~high & ~low;
        const Ints truncated = __builtin_convertvector(inside ? scaled : zero, Ints);
        const Ints whole = high ? Ints{} + INT32_MAX : low ? Ints{} + INT32_MIN : inside ? truncated : Ints{};
        // The slots of all eight at once (the level read unsigned, as levelOf reads it).
        using Unsigned = std::uint32_t __attribute__((vector_size(32)));
        const Unsigned slot = reinterpret_cast<Unsigned>(cells[1] * grid.n + cells[0]) * kLevels
                              + reinterpret_cast<Unsigned>(whole) % kLevels;
        using Slots = std::uint16_t __attribute__((vector_size(16)));
        const Slots slots = __builtin_convertvector(slot, Slots);
        std::memcpy(out + first, &slots, sizeof slots);
    }
}

// The extremes of the trees' x and y, as QuadGrid::fitBounds finds them: each point taken in
// order with strict comparisons, so NaNs never enter and the first of equal values stays.
// Eight trees at a time, each lane keeping the extremes of every eighth tree (x and y of each
// gathered by xyOfEight), then the lanes and the last trees taken together.
// One pair of extremes carried from tree to tree waited on its own comparisons, a few cycles
// a tree. Equal values differ only as zeros of either sign: where an extreme is zero, it is the
// first zero of the trees, which is what the order-keeping comparisons keep.
struct Extremes {
    float lowX, lowY, highX, highY;
};

__attribute__((target_clones("avx2", "default"))) Extremes extremesOf(const TreePlacement* trees, size_t count)
{
    const float most = std::numeric_limits<float>::max();
    Floats lowX = Floats{} + most, lowY = lowX, highX = Floats{} - most, highY = highX;
    const size_t vectored = count / 8 * 8;
    for (size_t first = 0; first < vectored; first += 8) {
        Floats x, y;
        xyOfEight(trees + first, x, y);
        lowX = x < lowX ? x : lowX;
        lowY = y < lowY ? y : lowY;
        highX = x > highX ? x : highX;
        highY = y > highY ? y : highY;
    }
    Extremes e{most, most, -most, -most};
    for (int lane = 0; lane < 8; ++lane) {
        e.lowX = lowX[lane] < e.lowX ? lowX[lane] : e.lowX;
        e.lowY = lowY[lane] < e.lowY ? lowY[lane] : e.lowY;
        e.highX = highX[lane] > e.highX ? highX[lane] : e.highX;
        e.highY = highY[lane] > e.highY ? highY[lane] : e.highY;
    }
    for (size_t i = vectored; i < count; ++i) {
        const float x = trees[i].position.x(), y = trees[i].position.y();
        e.lowX = x < e.lowX ? x : e.lowX;
        e.lowY = y < e.lowY ? y : e.lowY;
        e.highX = x > e.highX ? x : e.highX;
        e.highY = y > e.highY ? y : e.highY;
    }
    return e;
}

/// The first zero (of either sign) among the trees' x (axis 0) or y (axis 1); there is one
/// when an extreme of that axis is zero.
float firstZero(const std::vector<TreePlacement>& trees, int axis)
{
    for (const TreePlacement& t : trees) {
        const float v = axis == 0 ? t.position.x() : t.position.y();
        if (v == 0.0f)
            return v;
    }
    return 0.0f;
}

void boundsOf(const std::vector<TreePlacement>& trees, float& lowX, float& lowY, float& highX, float& highY)
{
    const Extremes e = extremesOf(trees.data(), trees.size());
    lowX = e.lowX == 0.0f ? firstZero(trees, 0) : e.lowX;
    lowY = e.lowY == 0.0f ? firstZero(trees, 1) : e.lowY;
    highX = e.highX == 0.0f ? firstZero(trees, 0) : e.highX;
    highY = e.highY == 0.0f ? firstZero(trees, 1) : e.highY;
}

// Counts each slot's trees in `counts`, in a pass of their own over the slots (2 bytes a tree;
// a function of its own, so that the loop keeps its pointers in registers), then lists the
// used slots in `firstSeen` in the order of their first trees. That order is read off the
// first trees alone: all used slots have turned up after some thousand of them, and the scan
// stops there. Looked for in the count itself, each tree's test and branch took as many
// instructions as its count.
__attribute__((noinline)) void countSlots(const uint16_t* slots, size_t count, uint32_t* counts, size_t slotCount,
                                          std::vector<uint16_t>& firstSeen)
{
    for (size_t i = 0; i < count; ++i)
        ++counts[slots[i]];
    size_t used = 0;
    for (size_t slot = 0; slot < slotCount; ++slot)
        used += counts[slot] > 0;
    firstSeen.reserve(used);
    std::vector<bool> seen(slotCount, false);
    for (size_t i = 0; firstSeen.size() < used; ++i)
        if (!seen[slots[i]]) {
            seen[slots[i]] = true;
            firstSeen.push_back(slots[i]);
        }
}

// The trees of a build grouped by slot, positions and (when asked) normals. Every entry is
// written before it is read, so the storage is not cleared first (osg::Vec3f's copies are
// trivial: its entries live in the storage as soon as it is there, as in memory from malloc).
class GroupedTrees
{
public:
    GroupedTrees(size_t count, bool withNormals)
        : _storage(static_cast<osg::Vec3f*>(::operator new(sizeof(osg::Vec3f) * count * (withNormals ? 2 : 1)))),
          _count(count), _withNormals(withNormals)
    {
    }
    osg::Vec3f* positions() const { return _storage.get(); }
    osg::Vec3f* normals() const { return _withNormals ? _storage.get() + _count : nullptr; }

private:
    struct Release {
        void operator()(osg::Vec3f* p) const { ::operator delete(p); }
    };
    std::unique_ptr<osg::Vec3f, Release> _storage;
    size_t _count;
    bool _withNormals;
};

} // namespace

osg::Group* QuadLeafGrid::leafOf(int column, int row)
{
    osg::Node* cell = _grid.leaf(column, row);
    if (!cell) {
        osg::ref_ptr<osg::LOD> leaf = _factory.makeLeaf();
        _grid.setLeaf(column, row, leaf.get());
        cell = leaf.get();
    }
    osg::Group* leaf = cell->asGroup();
    return leaf && leaf->getNumChildren() > 0 ? leaf : nullptr;
}

void QuadLeafGrid::build(const std::vector<TreePlacement>& trees)
{
    float lowX = 0, lowY = 0, highX = 0, highY = 0;
    boundsOf(trees, lowX, lowY, highX, highY);
    _grid.resetBounds();
    _grid.extendBounds(lowX, lowY);
    _grid.extendBounds(highX, highY);
    const size_t n = size_t(_grid.dimension());
    const size_t slots = n * n * TreeLeafFactory::kLevels;
    if (slots > (1u << 16)) {
        for (const TreePlacement& t : trees)
            insert(t);
        return;
    }
    // The slot (cell and level) of every tree and how many each slot gets; a cell's leaf is
    // made on its first tree, so leaves are made in the order of their first trees. Then one
    // writer per slot, told how many trees it gets, so every geometry's arrays are allocated
    // once at their final size. Every slot entry is written below, so none is cleared first.
    const std::unique_ptr<uint16_t[]> slotOf = std::make_unique_for_overwrite<uint16_t[]>(trees.size());
    std::vector<uint32_t> counts(slots, 0);
    std::vector<uint16_t> firstSeen;
    const size_t vectored = trees.size() / 8 * 8;
    slotsOf(trees.data(), vectored, {_grid.minX(), _grid.maxX(), _grid.minY(), _grid.maxY(), int(n)}, slotOf.get());
    for (size_t i = vectored; i < trees.size(); ++i) {
        const KSVec3<float>& p = trees[i].position;
        const size_t cell = size_t(_grid.row(p.y())) * n + size_t(_grid.column(p.x()));
        slotOf[i] = uint16_t(cell * TreeLeafFactory::kLevels + levelOf(p.x(), TreeLeafFactory::kLevels));
    }
    countSlots(slotOf.get(), trees.size(), counts.data(), slots, firstSeen);
    std::vector<osg::Geode*> geodes(slots, nullptr);
    for (const uint16_t slot : firstSeen) {
        const size_t cell = slot / TreeLeafFactory::kLevels;
        const unsigned level = unsigned(slot % TreeLeafFactory::kLevels);
        osg::Group* leaf = leafOf(int(cell % n), int(cell / n));
        geodes[slot] = leaf && level < leaf->getNumChildren() ? leaf->getChild(level)->asGeode() : nullptr;
    }
    const std::unique_ptr<std::optional<TreeGeodeWriter>[]> writers(new std::optional<TreeGeodeWriter>[slots]);
    for (size_t slot = 0; slot < slots; ++slot)
        if (counts[slot] > 0) {
            writers[slot].emplace(geodes[slot]);
            writers[slot]->expect(counts[slot]);
        }
    // The trees go to their writers grouped by slot (in input order within a slot) in one
    // buffer, so that each writer fills its arrays from start to end in one stretch. Grouped
    // a run of some thousand trees at a time instead (a buffer within a core's second-level
    // cache), every run wrote a short piece into each of hundreds of arrays by turns, and
    // those scattered writes took twice as long as the same bytes written in long stretches.
    // The buffer takes a quarter of what the arrays take (12 bytes a tree, 24 with normals)
    // and lives only for the build. Normals only where the geometries carry them (their
    // layout is the factory's, the same for every leaf).
    bool normals = false;
    for (size_t slot = 0; slot < slots; ++slot)
        normals |= writers[slot] && writers[slot]->withNormals();
    std::vector<uint32_t> next(slots);
    for (size_t slot = 0, at = 0; slot < slots; at += counts[slot++])
        next[slot] = uint32_t(at);
    const GroupedTrees grouped(trees.size(), normals);
    osg::Vec3f* const positions = grouped.positions();
    osg::Vec3f* const groupedNormals = grouped.normals();
    if (normals) {
        for (size_t i = 0; i < trees.size(); ++i) {
            const uint32_t at = next[slotOf[i]]++;
            positions[at] = toOsg(trees[i].position);
            groupedNormals[at] = toOsg(trees[i].normal);
        }
    } else {
        for (size_t i = 0; i < trees.size(); ++i)
            positions[next[slotOf[i]]++] = toOsg(trees[i].position);
    }
    for (size_t slot = 0, first = 0; slot < slots; first += counts[slot++])
        if (counts[slot] > 0)
            writers[slot]->addRun(positions + first, normals ? groupedNormals + first : nullptr, counts[slot]);
}

void QuadLeafGrid::insert(const TreePlacement& tree)
{
    osg::Group* leaf = leafOf(_grid.column(tree.position.x()), _grid.row(tree.position.y()));
    if (!leaf)
        return;
    const unsigned level = levelOf(tree.position.x(), leaf->getNumChildren());
    addTreeToLeafGeode(leaf->getChild(level)->asGeode(), toOsg(tree.position), toOsg(tree.normal));
}

TreePlacement TreePointTransform::operator()(const TreePlacement& tree) const
{
    const osg::Vec3d p = _m.preMult(osg::Vec3d(tree.position.x(), tree.position.y(), tree.position.z()));
    osg::Vec3d n = osg::Matrixd::transform3x3(osg::Vec3d(tree.normal.x(), tree.normal.y(), tree.normal.z()), _m);
    if (n.length2() > 0)
        n.normalize();
    return {KSVec3<float>(float(p.x()), float(p.y()), float(p.z())),
            KSVec3<float>(float(n.x()), float(n.y()), float(n.z()))};
}

std::vector<TreePlacement>& transformTrees(const std::vector<TreePlacement>& trees, std::vector<TreePlacement>& out,
                                           osg::Matrixd m)
{
    out.reserve(out.size() + trees.size());
    if (m.isIdentity()) {
        out.insert(out.end(), trees.begin(), trees.end());
        return out;
    }
    const TreePointTransform map(m);
    for (const TreePlacement& t : trees)
        out.push_back(map(t));
    return out;
}

} // namespace keelson
