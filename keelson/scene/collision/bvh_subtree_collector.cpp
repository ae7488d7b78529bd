#include "keelson/scene/collision/bvh_subtree_collector.hpp"

#include "keelson/scene/collision/bvh_intersect.hpp"
#include "keelson/scene/collision/bvh_line_geometry.hpp"
#include "keelson/scene/collision/bvh_line_segment_visitor.hpp"
#include "keelson/scene/collision/bvh_transform.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace keelson {

namespace {

// ---- The walk over a packed form -----------------------------------------------------------
// The linked walk keeps a triangle where an ancestor's box lies within the sphere, or where
// every ancestor's box meets it and the triangle test passes. The packed walk decides on other
// boxes (the packed lanes', grown a little) and on a leaf's triangles eight at a time (every
// corner within the sphere, or the triangle's box beyond it), and takes the linked walk's own
// triangle test for a triangle that crosses the surface. It keeps the same triangles wherever
// each decision is clear by a margin that covers the rounding of every box and triangle test:
// a triangle within the sphere by the margin has every ancestor's box meeting it and passes
// the test, one beyond it by the margin has no ancestor's box within the sphere and fails it.
// A triangle nearer the sphere's surface than that is decided as the linked walk decides it:
// by its linked ancestors' boxes from the root down, then by its own test, rather than by
// handing the whole tree to the linked walk: one such triangle among a refill's thousands
// would cost it the linked walk of the tree on top of the packed one.

using PackedNode = BVHStaticPacked::Node;
using PackedLeaf = BVHStaticPacked::Leaf;

/// A box as the copy's walk carries it: its low and high corners, x, y and z in the first
/// three of four lanes. Pieces' boxes are written and read whole, a lane vector at a time, as
/// the copy joins them: a box kept as single coordinates and read back as wider words (or the
/// other way round) waits for each store to reach memory first.
#if defined(__SSE2__)
using Lanes = __m128;
inline Lanes lanesOf(float x, float y, float z) { return _mm_setr_ps(x, y, z, 0.0f); }
/// The lanes' least and greatest as std::min(a, b) and std::max(a, b) take them.
inline Lanes least(Lanes a, Lanes b) { return _mm_min_ps(b, a); }
inline Lanes greatest(Lanes a, Lanes b) { return _mm_max_ps(b, a); }
inline float lane(Lanes v, int i)
{
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[i];
}
#else
struct Lanes {
    float v[4];
};
inline Lanes lanesOf(float x, float y, float z) { return {{x, y, z, 0.0f}}; }
inline Lanes least(Lanes a, Lanes b) { return {{std::min(a.v[0], b.v[0]), std::min(a.v[1], b.v[1]), std::min(a.v[2], b.v[2]), 0.0f}}; }
inline Lanes greatest(Lanes a, Lanes b) { return {{std::max(a.v[0], b.v[0]), std::max(a.v[1], b.v[1]), std::max(a.v[2], b.v[2]), 0.0f}}; }
inline float lane(Lanes v, int i) { return v.v[i]; }
#endif

struct Bounds {
    Lanes lo, hi;
};

inline Bounds boundsOf(const KSBox<float>& box)
{
    const KSVec3<float>&lo = box.getMin(), &hi = box.getMax();
    return {lanesOf(lo[0], lo[1], lo[2]), lanesOf(hi[0], hi[1], hi[2])};
}

/// The box around both, as expanding the first by the second makes it.
inline Bounds around(const Bounds& a, const Bounds& b) { return {least(a.lo, b.lo), greatest(a.hi, b.hi)}; }

#if defined(__SSE2__)
inline void storeBounds(const Bounds& b, float lo[4], float hi[4])
{
    _mm_store_ps(lo, b.lo);
    _mm_store_ps(hi, b.hi);
}
inline Bounds loadBounds(const float lo[4], const float hi[4]) { return {_mm_load_ps(lo), _mm_load_ps(hi)}; }
#else
inline void storeBounds(const Bounds& b, float lo[4], float hi[4])
{
    std::copy(b.lo.v, b.lo.v + 4, lo);
    std::copy(b.hi.v, b.hi.v + 4, hi);
}
inline Bounds loadBounds(const float lo[4], const float hi[4]) { return {{{lo[0], lo[1], lo[2], lo[3]}}, {{hi[0], hi[1], hi[2], hi[3]}}}; }
#endif

inline KSBox<float> boxOf(const Bounds& b)
{
    return {{lane(b.lo, 0), lane(b.lo, 1), lane(b.lo, 2)}, {lane(b.hi, 0), lane(b.hi, 1), lane(b.hi, 2)}};
}

/// A kept part of a tree: a subtree borrowed whole or a copy's node, and its box.
struct Piece {
    BVHStaticBinary::Child node;
    Bounds box;
};

struct SphereTerms {
    float center[3];
    /// The squares of the radius less and more the margin: a squared distance up to `within`
    /// is inside, one beyond `beyond` outside.
    float within, beyond;
};

/// A triangle's box as the linked walk keeps it: its box expanded by each corner in turn.
inline Bounds triangleBounds(const BVHStaticTriangle& triangle, const BVHStaticData& data)
{
    const KSVec3<float>&a = data.getVertex(triangle.getIndex(0)), &b = data.getVertex(triangle.getIndex(1)),
                        &c = data.getVertex(triangle.getIndex(2));
    const Lanes va = lanesOf(a[0], a[1], a[2]), vb = lanesOf(b[0], b[1], b[2]), vc = lanesOf(c[0], c[1], c[2]);
    return {least(least(va, vb), vc), greatest(greatest(va, vb), vc)};
}

/// The box of a linked subtree, as the linked walk would keep it.
Bounds boundsOf(const BVHStaticNode& node, const BVHStaticData& data)
{
    if (node.getKind() == BVHStaticNode::kBinary)
        return boundsOf(static_cast<const BVHStaticBinary&>(node).getBoundingBox());
    if (node.getKind() == BVHStaticNode::kTriangle)
        return triangleBounds(static_cast<const BVHStaticTriangle&>(node), data);
    return boundsOf(static_cast<const BVHStaticLeaf&>(node).computeBoundingBox(data));
}

Piece borrowWhole(const BVHStaticNode& node, const BVHStaticData& data)
{
    return {BVHStaticBinary::Child::borrow(&node), boundsOf(node, data)};
}

// The lanes' operations of one width, by the prefix of its intrinsics (_mm, _mm256), for the
// tests of bvh_sphere_lanes.inc.
#define KS_SPHERE_LANE_OPS(P)                                                                     \
    inline V add(V a, V b) { return P##_add_ps(a, b); }                                           \
    inline V sub(V a, V b) { return P##_sub_ps(a, b); }                                           \
    inline V mul(V a, V b) { return P##_mul_ps(a, b); }                                           \
    inline V div(V a, V b) { return P##_div_ps(a, b); }                                           \
    inline V vmin(V a, V b) { return P##_min_ps(a, b); }                                          \
    inline V vmax(V a, V b) { return P##_max_ps(a, b); }                                          \
    inline V andv(V a, V b) { return P##_and_ps(a, b); }                                          \
    inline V orv(V a, V b) { return P##_or_ps(a, b); }                                            \
    inline V andnotv(V a, V b) { return P##_andnot_ps(a, b); }                                    \
    inline unsigned mask(V a) { return unsigned(P##_movemask_ps(a)); }                            \
    inline V splat(float f) { return P##_set1_ps(f); }                                            \
    inline V zero() { return P##_setzero_ps(); }

#if defined(__SSE2__)
// The tests four lanes at a time, in SSE.
namespace four {
using V = __m128;
constexpr unsigned kLanes = 4;
KS_SPHERE_LANE_OPS(_mm)
inline V le(V a, V b) { return _mm_cmple_ps(a, b); }
inline V gt(V a, V b) { return _mm_cmpgt_ps(a, b); }
inline V ge(V a, V b) { return _mm_cmpge_ps(a, b); }
/// Rows of nodes and leaves lie on 16-byte boundaries.
inline V rowAt(const float* row, unsigned h) { return _mm_load_ps(row + h); }
#include "keelson/scene/collision/bvh_sphere_lanes.inc"
} // namespace four
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KS_SPHERE_EIGHT_LANES 1
// The same tests eight lanes at a time: compiled for AVX2 whatever the build's baseline, and
// reached only where packed walks use the processor's 256-bit lanes. No FMA: each lane
// rounds as the four-lane tests round it, so the walk keeps the same triangles either way.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace eight {
using V = __m256;
constexpr unsigned kLanes = 8;
KS_SPHERE_LANE_OPS(_mm256)
inline V le(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_LE_OS); }
inline V gt(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GT_OS); }
inline V ge(V a, V b) { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
/// A row of a node or a leaf lies on a 32-byte boundary; the loads ask for none.
inline V rowAt(const float* row, unsigned h) { return _mm256_loadu_ps(row + h); }
#include "keelson/scene/collision/bvh_sphere_lanes.inc"

void boxLanes(const PackedNode& node, const SphereTerms& s, unsigned& met, unsigned& held)
{
    static_assert(BVHStaticPacked::kWidth == kLanes);
    boxGroup(node, 0, s, met, held);
    held &= met;
}

void leafLanes(const PackedLeaf& leaf, const SphereTerms& s, unsigned& in, unsigned& out)
{
    static_assert(BVHStaticPacked::kLeafSize == kLanes);
    leafGroup(leaf, 0, (1u << leaf.count) - 1, s, in, out);
}
} // namespace eight
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

/// Lanes of a node whose grown box comes within the margin of the sphere (`met`), and those
/// whose grown box lies within the sphere by the margin (`held`, all of whose triangles are
/// kept). A lane without a child has an inverted box: never met.
void boxLanes(const PackedNode& node, const SphereTerms& s, unsigned& met, unsigned& held)
{
    met = held = 0;
#if defined(__SSE2__)
    for (unsigned h = 0; h < BVHStaticPacked::kWidth; h += four::kLanes) {
        unsigned groupMet = 0, groupHeld = 0;
        four::boxGroup(node, h, s, groupMet, groupHeld);
        met |= groupMet << h;
        held |= groupHeld << h;
    }
#else
    for (unsigned k = 0; k < BVHStaticPacked::kWidth; ++k) {
        float near2 = 0, far2 = 0;
        for (int a = 0; a < 3; ++a) {
            const float lo = node.bounds[a][k], hi = node.bounds[3 + a][k], c = s.center[a];
            const float d = std::min(std::max(c, lo), hi) - c;
            near2 += d * d;
            const float f = std::max(std::fabs(c - lo), std::fabs(hi - c));
            far2 += f * f;
        }
        met |= unsigned(near2 <= s.beyond) << k;
        held |= unsigned(far2 <= s.within) << k;
    }
#endif
    held &= met;
}

/// Which of a leaf's triangles reach within the sphere by the margin (`in`), and which lie
/// beyond it by the margin (`out`); a triangle in neither is left to the nearest-point test.
/// First by every corner within the sphere or the triangle's box beyond it; where vector
/// lanes are, a triangle that crosses the surface so is in when a corner is within (its
/// nearest point is no farther, as the nearest-point test finds it for a triangle not too
/// thin), and is else measured exactly, four at a time.
/// The distances are taken from the centre in single precision, as the nearest-point test
/// takes them, and are as close to the true distance as its: a decision clear by the margin
/// is the one the nearest-point test makes.
void leafLanes(const PackedLeaf& leaf, const SphereTerms& s, unsigned& in, unsigned& out)
{
    in = out = 0;
    const unsigned used = (1u << leaf.count) - 1;
#if defined(__SSE2__)
    for (unsigned h = 0; h < BVHStaticPacked::kLeafSize && (used >> h); h += four::kLanes) {
        unsigned groupIn = 0, groupOut = 0;
        four::leafGroup(leaf, h, (used >> h) & 15u, s, groupIn, groupOut);
        in |= groupIn << h;
        out |= groupOut << h;
    }
#else
    for (unsigned k = 0; k < BVHStaticPacked::kLeafSize; ++k) {
        float far[3] = {0, 0, 0}, near2 = 0;
        for (int a = 0; a < 3; ++a) {
            const float v0 = leaf.corners[a][k] - s.center[a];
            const float v[3] = {v0, v0 + leaf.corners[3 + a][k], v0 + leaf.corners[6 + a][k]};
            for (int i = 0; i < 3; ++i)
                far[i] += v[i] * v[i];
            const float lo = std::min({v[0], v[1], v[2]}), hi = std::max({v[0], v[1], v[2]});
            const float d = std::max(lo, 0.0f) + std::min(hi, 0.0f);
            near2 += d * d;
        }
        in |= unsigned(std::max({far[0], far[1], far[2]}) <= s.within) << k;
        out |= unsigned(near2 > s.beyond) << k;
    }
    in &= used;
    out &= used & ~in;
#endif
}

/// Whether a walk tests a node's boxes and a leaf's triangles eight lanes at a time: where
/// packed walks use the processor's 256-bit lanes (BVHLineSegmentVisitor::setWideLanes()).
bool wideLaneTests()
{
#if defined(KS_SPHERE_EIGHT_LANES)
    return BVHLineSegmentVisitor::usesWideLanes();
#else
    return false;
#endif
}

/// The pieces joined under new nodes, into the first: each node over the two halves of its
/// list, split along its box's longest axis with the lower side first, as a built tree's
/// nodes are.
void join(Piece* pieces, unsigned n)
{
    if (n < 2)
        return;
    const unsigned half = n / 2;
    join(pieces, half);
    join(pieces + half, n - half);
    Piece& left = pieces[0];
    Piece& right = pieces[half];
    const Bounds box = around(left.box, right.box);
    const float sx = lane(box.hi, 0) - lane(box.lo, 0), sy = lane(box.hi, 1) - lane(box.lo, 1),
                sz = lane(box.hi, 2) - lane(box.lo, 2);
    const int axis = sx >= sy ? (sx >= sz ? 0 : 2) : (sy >= sz ? 1 : 2);
    const bool swap = lane(right.box.lo, axis) + lane(right.box.hi, axis) < lane(left.box.lo, axis) + lane(left.box.hi, axis);
    left.node = BVHStaticBinary::makeCopy(axis, std::move(swap ? right.node : left.node),
                                          std::move(swap ? left.node : right.node), boxOf(box));
    left.box = box;
}

class PackedSphereWalk
{
public:
    using KeptLeafPart = BVHSubTreeCollector::KeptLeafPart;

    /// `exact`: the sphere as the linked walk tests it; `sphere`: its terms with the margin.
    /// With rounds, `last` holds the parts of leaves the last round kept (searched on from
    /// `cursor`), and the parts this walk keeps are appended to `made`.
    PackedSphereWalk(const BVHStaticPacked& packed, const BVHStaticData& data, const KSSphere<double>& exact,
                     const SphereTerms& sphere, const std::vector<KeptLeafPart>* last = nullptr,
                     size_t* cursor = nullptr, std::vector<KeptLeafPart>* made = nullptr)
        : _packed(packed), _data(data), _exact(exact), _sphere(sphere), _last(last), _cursor(cursor), _made(made),
          _wide(wideLaneTests())
    {
    }

    /// What node `index` (made from `linked`) keeps, in `out`; whether it keeps all of it.
    /// False in `ok` where the walk could not tell what the linked walk keeps.
    bool node(uint32_t index, const BVHStaticNode& linked, Piece& out)
    {
        unsigned met = 0, held = 0;
#if defined(KS_SPHERE_EIGHT_LANES)
        if (_wide)
            eight::boxLanes(_packed.nodes()[index], _sphere, met, held);
        else
#endif
            boxLanes(_packed.nodes()[index], _sphere, met, held);
        if (met == 0)
            return false;
        _path[_depth++] = {index, &linked};
        const std::array<const BVHStaticNode*, BVHStaticPacked::kWidth>& sources = _packed.laneSources()[index];
        const PackedNode& n = _packed.nodes()[index];
        Piece pieces[BVHStaticPacked::kWidth];
        unsigned count = 0;
        bool whole = true;
        // The lanes met, in order (a lane without a child is never met).
        for (unsigned lanes = met; lanes; lanes &= lanes - 1) {
            const unsigned k = unsigned(__builtin_ctz(lanes));
            if (held & (1u << k)) {
                pieces[count++] = borrowWhole(*sources[k], _data);
                continue;
            }
            // Kept straight into the next free place (which stays free when nothing is kept).
            Piece& piece = pieces[count];
            const uint32_t child = n.child[k];
            const bool all = BVHStaticPacked::isLeaf(child) ? leaf(child & ~BVHStaticPacked::kLeaf, *sources[k], piece)
                                                            : node(child, *sources[k], piece);
            if (!_ok) {
                --_depth;
                return false;
            }
            whole = whole && all;
            count += piece.node.get() != nullptr;
        }
        --_depth;
        // All of it kept where every lane with a child was met and kept whole.
        for (unsigned k = 0; whole && k < BVHStaticPacked::kWidth && sources[k]; ++k)
            whole = (met >> k) & 1u;
        if (whole) {
            out = borrowWhole(linked, _data);
            return true;
        }
        if (count) {
            join(pieces, count);
            out = std::move(pieces[0]);
        }
        return false;
    }

    bool ok() const { return _ok; }

private:
    bool leaf(uint32_t index, const BVHStaticNode& linked, Piece& out)
    {
        const PackedLeaf& l = _packed.leaves()[index];
        const unsigned all = (1u << l.count) - 1;
        unsigned in = 0, beyond = 0;
#if defined(KS_SPHERE_EIGHT_LANES)
        if (_wide)
            eight::leafLanes(l, _sphere, in, beyond);
        else
#endif
            leafLanes(l, _sphere, in, beyond);
        // The triangles left undecided (without vector lanes, every one crossing the surface;
        // with them, a thin triangle or one within rounding of the surface): the triangle test
        // itself, whose nearest point the linked walk's test finds to the bit.
        for (unsigned crossing = all & ~(in | beyond); crossing; crossing &= crossing - 1) {
            const unsigned k = unsigned(__builtin_ctz(crossing));
            const KSTriangle<float> t = KSTriangle<float>::fromEdges(
                {l.corners[0][k], l.corners[1][k], l.corners[2][k]}, {l.corners[3][k], l.corners[4][k], l.corners[5][k]},
                {l.corners[6][k], l.corners[7][k], l.corners[8][k]});
            const KSVec3<float> c(_sphere.center[0], _sphere.center[1], _sphere.center[2]);
            const float dist2 = (t.closestPoint(c) - c).length2();
            bool keep = dist2 <= _sphere.within;
            if (!keep && !(dist2 > _sphere.beyond)) { // within rounding of the surface (or not a number)
                if (!keptByLinkedWalk(linked, k, keep)) {
                    _ok = false;
                    return false;
                }
            }
            (keep ? in : beyond) |= 1u << k;
        }
        if (in == all) {
            out = borrowWhole(linked, _data);
            return true;
        }
        if (in == 0)
            return false;
        if (!_made) {
            unsigned next = 0;
            return linkedPart(linked, in, all, next, out);
        }
        // The same part of the same leaf the last round kept is the node it made; a part made
        // here is remembered for the next round.
        if (const KeptLeafPart* part = lastPart(index, in)) {
            out = {BVHStaticBinary::Child::share(part->node, part->held), loadBounds(part->lo, part->hi)};
        } else {
            unsigned next = 0;
            linkedPart(linked, in, all, next, out);
        }
        KeptLeafPart& made = _made->emplace_back();
        made.packed = &_packed;
        made.leaf = index;
        made.kept = in;
        made.node = out.node.get();
        made.held = out.node.holds();
        storeBounds(out.box, made.lo, made.hi);
        return false; // some of the leaf's triangles are not kept
    }

    /// The part of leaf `index` the last round kept, if it kept the triangles `kept` of it:
    /// looked for a few places on from where the last one was found.
    const KeptLeafPart* lastPart(uint32_t index, unsigned kept)
    {
        constexpr size_t kAhead = 8;
        const size_t end = std::min(_last->size(), *_cursor + kAhead);
        for (size_t i = *_cursor; i < end; ++i) {
            const KeptLeafPart& part = (*_last)[i];
            if (part.leaf == index && part.packed == &_packed) {
                *_cursor = i + 1;
                return part.kept == kept ? &part : nullptr;
            }
        }
        return nullptr;
    }

    /// What a leaf's linked subtree keeps of its triangles (bit i: the leaf's triangle i, in
    /// the linked tree's order, of `all`), shaped as the linked walk shapes it; whether all
    /// of it. `next` is the first triangle of `node`; once every triangle from it on is kept,
    /// or none is, the subtrees that follow are kept whole or not at all, and are not entered
    /// to count their triangles.
    bool linkedPart(const BVHStaticNode& node, unsigned kept, unsigned all, unsigned& next, Piece& out)
    {
        const unsigned rest = kept >> next;
        if (rest == 0)
            return false;
        if (rest == all >> next) {
            out = borrowWhole(node, _data);
            return true;
        }
        if (node.getKind() != BVHStaticNode::kBinary) {
            const bool keep = (kept >> next++) & 1u;
            if (keep)
                out = borrowWhole(node, _data);
            return keep;
        }
        // The left part is kept straight in `out` (empty when called), the right one beside it.
        const BVHStaticBinary& binary = static_cast<const BVHStaticBinary&>(node);
        Piece right;
        const bool leftAll = childPart(*binary.getLeftChild(), kept, all, next, out);
        const bool rightAll = childPart(*binary.getRightChild(), kept, all, next, right);
        if (leftAll && rightAll) {
            // Both borrowed whole: the node itself.
            out = {BVHStaticBinary::Child::borrow(&binary), boundsOf(binary.getBoundingBox())};
            return true;
        }
        if (out.node.get() && right.node.get()) {
            const Bounds box = around(out.box, right.box);
            out = {BVHStaticBinary::makeCopy(binary.getSplitAxis(), std::move(out.node), std::move(right.node),
                                             boxOf(box)),
                   box};
        } else if (right.node.get()) {
            out = std::move(right);
        }
        return false;
    }

    /// linkedPart() of a child: a triangle is told here, by its own bit, without a call (half
    /// the nodes of a leaf's subtree are its triangles). Once every triangle from `next` on is
    /// kept, or none is, the bit says the same.
    bool childPart(const BVHStaticNode& node, unsigned kept, unsigned all, unsigned& next, Piece& out)
    {
        if (node.getKind() != BVHStaticNode::kTriangle)
            return linkedPart(node, kept, all, next, out);
        const bool keep = (kept >> next++) & 1u;
        if (keep)
            out = {BVHStaticBinary::Child::borrow(&node), triangleBounds(static_cast<const BVHStaticTriangle&>(node), _data)};
        return keep;
    }

    /// The linked ancestors of a leaf's subtree (made from `leaf`), from the root down, and
    /// what the first of them that decides tells (its box missing the sphere or lying within
    /// it), found once for all the leaf's triangles near the sphere's surface.
    struct LeafAncestors {
        const BVHStaticNode* leaf = nullptr;
        bool ok = false;
        bool decided = false;
        bool keep = false;
        unsigned n = 0;
        const BVHStaticNode* chain[BVHStaticPacked::kMaxDepth];
    };

    /// Whether the linked walk keeps triangle `k` (in the linked order) of the leaf made from
    /// `leafSource`, in `keep`: the first of its linked ancestors from the root down whose box
    /// misses the sphere drops it, the first whose box lies within keeps it whole, and else
    /// its own test decides, as collectBinary() and collectStatic() decide. False where its
    /// ancestors cannot be found (a packed form not made from this tree). The ancestors above
    /// the leaf's subtree are found and tested by the first call for the leaf.
    [[gnu::noinline, gnu::cold]] bool keptByLinkedWalk(const BVHStaticNode& leafSource, unsigned k, bool& keep)
    {
        LeafAncestors& above = _above;
        if (above.leaf != &leafSource) {
            above.leaf = &leafSource;
            above.ok = above.decided = false;
            above.n = 0;
            for (unsigned d = 0; d < _depth; ++d) {
                const BVHStaticNode* below = d + 1 < _depth ? _path[d + 1].linked : &leafSource;
                if (!pathDown(*_path[d].linked, *below, _packed.laneSources()[_path[d].index], true, above.chain,
                              above.n))
                    return false;
            }
            above.ok = true;
            above.decided = decidedByBoxes(above.chain, above.n, above.keep);
        }
        if (!above.ok)
            return false;
        const BVHStaticNode* chain[BVHStaticPacked::kMaxDepth];
        unsigned n = 0;
        const BVHStaticNode* triangle = nthTriangle(leafSource, k, chain, n);
        if (!triangle || triangle->getKind() != BVHStaticNode::kTriangle || above.n + n > BVHStaticPacked::kMaxDepth)
            return false;
        if (above.decided) {
            keep = above.keep;
            return true;
        }
        if (!decidedByBoxes(chain, n, keep))
            keep = intersects(static_cast<const BVHStaticTriangle*>(triangle)->getTriangle(_data), _exact);
        return true;
    }

    /// The linked walk's decision by the boxes of `chain` (inner nodes from the top down): the
    /// first whose box misses the sphere drops what lies below it, the first whose box lies
    /// within keeps it; false where none decides.
    bool decidedByBoxes(const BVHStaticNode* const* chain, unsigned n, bool& keep) const
    {
        for (unsigned i = 0; i < n; ++i) {
            const KSBox<float>& box = static_cast<const BVHStaticBinary*>(chain[i])->getBoundingBox();
            if (!intersects(box, _exact)) {
                keep = false;
                return true;
            }
            if (_exact.contains(farthestCorner(box, _exact.getCenter()))) {
                keep = true;
                return true;
            }
        }
        return false;
    }

    /// Whether `target` lies below `from` within the linked nodes a packed node was made of
    /// (down to its lanes' subtrees, `lanes`); the inner nodes passed on the way, `from` first
    /// and `target` left out, are appended to `chain`.
    static bool pathDown(const BVHStaticNode& from, const BVHStaticNode& target,
                         const std::array<const BVHStaticNode*, BVHStaticPacked::kWidth>& lanes, bool top,
                         const BVHStaticNode** chain, unsigned& n)
    {
        if (&from == &target)
            return true;
        if (from.getKind() != BVHStaticNode::kBinary || n == BVHStaticPacked::kMaxDepth)
            return false;
        if (!top && std::find(lanes.begin(), lanes.end(), &from) != lanes.end())
            return false;
        chain[n++] = &from;
        const BVHStaticBinary& binary = static_cast<const BVHStaticBinary&>(from);
        if (pathDown(*binary.getLeftChild(), target, lanes, false, chain, n)
            || pathDown(*binary.getRightChild(), target, lanes, false, chain, n))
            return true;
        --n;
        return false;
    }

    /// The k-th triangle below `node` in the linked order (counting down in `k`); the inner
    /// nodes passed on the way to it are appended to `chain`.
    static const BVHStaticNode* nthTriangle(const BVHStaticNode& node, unsigned& k, const BVHStaticNode** chain,
                                            unsigned& n)
    {
        if (node.getKind() != BVHStaticNode::kBinary)
            return k-- == 0 ? &node : nullptr;
        if (n == BVHStaticPacked::kMaxDepth)
            return nullptr;
        chain[n++] = &node;
        const BVHStaticBinary& binary = static_cast<const BVHStaticBinary&>(node);
        if (const BVHStaticNode* found = nthTriangle(*binary.getLeftChild(), k, chain, n))
            return found;
        if (const BVHStaticNode* found = nthTriangle(*binary.getRightChild(), k, chain, n))
            return found;
        --n;
        return nullptr;
    }

    /// A packed node on the way down from the root, and the linked node it was made from.
    struct Step {
        uint32_t index;
        const BVHStaticNode* linked;
    };

    const BVHStaticPacked& _packed;
    const BVHStaticData& _data;
    const KSSphere<double>& _exact;
    const SphereTerms _sphere;
    const std::vector<KeptLeafPart>* _last;
    size_t* _cursor;
    std::vector<KeptLeafPart>* _made;
    const bool _wide;
    // The packed nodes from the root down to the one being walked.
    Step _path[BVHStaticPacked::kMaxDepth];
    unsigned _depth = 0;
    // The last leaf whose triangles near the surface were decided, and its ancestors.
    LeafAncestors _above;
    bool _ok = true;
};

} // namespace

// The lists and groups below hand their handles on by moving them: each handle copied and
// then dropped would be two locked count changes, and a refill passes a handful of nodes
// through every level of the scene it walks.
void BVHSubTreeCollector::addNode(const KSSharedPtr<BVHNode>& node)
{
    if (_nodes.capacity() == 0) {
        _nodes = takeSpare();
        _nodes.reserve(64);
    }
    _nodes.push_back(node);
}

void BVHSubTreeCollector::addNode(KSSharedPtr<BVHNode>&& node)
{
    if (_nodes.capacity() == 0) {
        _nodes = takeSpare();
        _nodes.reserve(64);
    }
    _nodes.push_back(std::move(node));
}

void BVHSubTreeCollector::adoptCollected(NodeList& collected, BVHGroup& group)
{
    group.reserve(collected.size());
    for (KSSharedPtr<BVHNode>& n : collected)
        group.addChild(std::move(n));
}

void BVHSubTreeCollector::groupCollected(KSSharedPtr<BVHGroup>&& group)
{
    adoptCollected(_nodes, *group);
    _nodes.clear();
    _nodes.push_back(std::move(group));
}

BVHSubTreeCollector::NodeList BVHSubTreeCollector::takeSpare()
{
    if (_spares.empty())
        return {};
    NodeList list = std::move(_spares.back());
    _spares.pop_back();
    return list;
}

void BVHSubTreeCollector::giveSpare(NodeList&& list)
{
    list.clear();
    if (list.capacity() != 0 && _spares.size() < kMostSpares)
        _spares.push_back(std::move(list));
}

void BVHSubTreeCollector::pushNodeList(NodeList& saved)
{
    // An empty list stays current, with its room: the saved one is as empty.
    if (_nodes.empty()) {
        saved = NodeList();
        return;
    }
    saved = std::move(_nodes);
    _nodes = takeSpare();
}

void BVHSubTreeCollector::popNodeList(NodeList& saved)
{
    // Nothing saved (what came before gave nothing, as for most levels of a refill): what
    // was collected stays the current list, one node as itself, several under a new group.
    if (saved.empty()) {
        if (_nodes.size() > 1)
            groupCollected(KSSharedPtr<BVHGroup>(new BVHGroup));
        return;
    }
    NodeList collected = std::move(_nodes);
    _nodes = std::move(saved);
    saved = NodeList();
    if (collected.size() == 1) {
        addNode(std::move(collected.front()));
    } else if (!collected.empty()) {
        KSSharedPtr<BVHGroup> group(new BVHGroup);
        adoptCollected(collected, *group);
        addNode(std::move(group));
    }
    giveSpare(std::move(collected));
}

void BVHSubTreeCollector::popNodeList(NodeList& saved, BVHGroup* group)
{
    if (saved.empty()) {
        if (!_nodes.empty())
            groupCollected(KSSharedPtr<BVHGroup>(group));
        return;
    }
    NodeList collected = std::move(_nodes);
    _nodes = std::move(saved);
    saved = NodeList();
    if (!collected.empty()) {
        adoptCollected(collected, *group);
        addNode(group);
    }
    giveSpare(std::move(collected));
}

void BVHSubTreeCollector::popNodeList(NodeList& saved, KSSharedPtr<BVHGroup>&& group)
{
    if (saved.empty()) {
        if (!_nodes.empty())
            groupCollected(std::move(group));
        return;
    }
    NodeList collected = std::move(_nodes);
    _nodes = std::move(saved);
    saved = NodeList();
    if (!collected.empty()) {
        adoptCollected(collected, *group);
        addNode(std::move(group));
    }
    giveSpare(std::move(collected));
}

void BVHSubTreeCollector::clearNodes()
{
    _nodes.clear();
}

KSSharedPtr<BVHNode> BVHSubTreeCollector::getNode() const
{
    if (_nodes.empty())
        return {};
    if (_nodes.size() == 1)
        return _nodes.front();
    KSSharedPtr<BVHGroup> group(new BVHGroup);
    group->reserve(_nodes.size());
    for (const KSSharedPtr<BVHNode>& n : _nodes)
        group->addChild(n);
    return group;
}

KSSharedPtr<BVHNode> BVHSubTreeCollector::takeNode()
{
    KSSharedPtr<BVHNode> node;
    if (_nodes.size() == 1) {
        node = std::move(_nodes.front());
    } else if (!_nodes.empty()) {
        KSSharedPtr<BVHGroup> group(new BVHGroup);
        adoptCollected(_nodes, *group);
        node = std::move(group);
    }
    _nodes.clear();
    return node;
}

void BVHSubTreeCollector::apply(BVHGroup& node)
{
    if (!intersects(_sphere, node.getBoundingSphere()))
        return;
    NodeList parent;
    pushNodeList(parent);
    node.traverse(*this);
    popNodeList(parent);
}

void BVHSubTreeCollector::apply(BVHPageNode& node) { apply(static_cast<BVHGroup&>(node)); }

void BVHSubTreeCollector::apply(BVHStaticGeometry& node)
{
    if (!intersects(_sphere, node.getBoundingSphere()))
        return;
    _static.reset();
    // The packed form is made here if no segment query has made it yet: a tree the sphere
    // reaches is one the cache's queries are about to walk.
    const BVHStaticPacked* packed = node.getPacked();
    // The walk appends the parts of leaves it keeps to the round's; they stay there only
    // with the copy made of them.
    const size_t firstPart = _parts.size();
    if (!packed || !collectPacked(*packed, *node.getStaticTree(), *node.getStaticData())) {
        _parts.resize(firstPart);
        collectStatic(*node.getStaticTree(), *node.getStaticData());
    }
    BVHStaticBinary::Child kept = std::move(_static);
    const BVHStaticNode* root = kept.get();
    // Nothing kept, or the whole tree kept: the geometry itself, whose packed form (made or
    // not) the copy's segment queries then walk, as queries of the original do.
    if (!root || root == node.getStaticTree()) {
        _parts.resize(firstPart);
        if (root)
            addNode(&node);
        return;
    }
    KSSharedPtr<BVHNode> copy(new BVHStaticGeometry(std::move(kept).toHandle(), KSSharedPtr<BVHStaticGeometry>(&node)));
    // The round keeps the parts of leaves this copy holds (and the tree they borrow from)
    // while it offers them.
    if (_parts.size() != firstPart)
        _copies.push_back(copy);
    addNode(std::move(copy));
}

void BVHSubTreeCollector::turnRound()
{
    _lastParts.swap(_parts);
    _parts.clear();
    _lastCopies.swap(_copies);
    _copies.clear();
}

void BVHSubTreeCollector::apply(BVHLineGeometry& node)
{
    if (!intersects(_sphere, node.getBoundingSphere()))
        return;
    addNode(&node);
}

void BVHSubTreeCollector::collectInFrame(BVHGroup& node, const KSSphere<double>& localSphere,
                                         KSSharedPtr<BVHGroup>&& copy)
{
    const KSSphere<double> kept = _sphere;
    _sphere = localSphere;
    NodeList parent;
    pushNodeList(parent);
    node.traverse(*this);
    // A frame whose children give nothing adds nothing.
    if (_nodes.empty()) {
        giveSpare(std::move(_nodes));
        _nodes = std::move(parent);
    } else
        popNodeList(parent, std::move(copy));
    _sphere = kept;
}

void BVHSubTreeCollector::apply(BVHTransform& node)
{
    if (!intersects(_sphere, node.getBoundingSphere()))
        return;
    KSSharedPtr<BVHTransform> copy(new BVHTransform);
    copy->setTransform(node);
    collectInFrame(node, node.sphereToLocal(_sphere), std::move(copy));
}

void BVHSubTreeCollector::apply(BVHMotionTransform& node)
{
    if (!intersects(_sphere, node.getBoundingSphere()))
        return;
    KSSphere<double> local = node.sphereToLocal(_sphere, node.getStartTime());
    local.expandBy(node.sphereToLocal(_sphere, node.getEndTime()));
    KSSharedPtr<BVHMotionTransform> copy(new BVHMotionTransform);
    copy->setTransform(node);
    collectInFrame(node, local, std::move(copy));
}

void BVHSubTreeCollector::collectStatic(const BVHStaticNode& node, const BVHStaticData& data)
{
    switch (node.getKind()) {
    case BVHStaticNode::kBinary:
        collectBinary(static_cast<const BVHStaticBinary&>(node), data);
        break;
    case BVHStaticNode::kTriangle: {
        const BVHStaticTriangle& leaf = static_cast<const BVHStaticTriangle&>(node);
        if (intersects(leaf.getTriangle(data), _sphere)) {
            _static = BVHStaticBinary::Child::borrow(&leaf);
            _staticBox = leaf.computeBoundingBox(data);
        }
        break;
    }
    default:
        node.accept(*this, data);
        break;
    }
}

void BVHSubTreeCollector::collectBinary(const BVHStaticBinary& node, const BVHStaticData& data)
{
    if (!intersects(node.getBoundingBox(), _sphere))
        return;
    if (_sphere.contains(farthestCorner(node.getBoundingBox(), _sphere.getCenter()))) {
        _static = BVHStaticBinary::Child::borrow(&node);
        _staticBox = node.getBoundingBox();
        return;
    }
    collectStatic(*node.getLeftChild(), data);
    BVHStaticBinary::Child left = std::move(_static);
    const KSBox<float> leftBox = _staticBox;
    collectStatic(*node.getRightChild(), data);
    if (left.get() && _static.get()) {
        // The box around both kept parts, as a box visitor of the two would make it.
        KSBox<float> box;
        box.expandBy(leftBox);
        box.expandBy(_staticBox);
        BVHStaticBinary::Child right = std::move(_static);
        _static = BVHStaticBinary::makeCopy(node.getSplitAxis(), std::move(left), std::move(right), box);
        _staticBox = box;
    } else if (left.get()) {
        _static = std::move(left);
        _staticBox = leftBox;
    }
}

bool BVHSubTreeCollector::collectPacked(const BVHStaticPacked& packed, const BVHStaticNode& root,
                                        const BVHStaticData& data)
{
    if (BVHStaticPacked::isLeaf(packed.root()) || root.getKind() != BVHStaticNode::kBinary)
        return false; // a few triangles: the linked walk is as short
    // The root as the linked walk decides on it; below, the packed lanes and leaves.
    const KSBox<float>& box = static_cast<const BVHStaticBinary&>(root).getBoundingBox();
    if (!intersects(box, _sphere))
        return true;
    if (_sphere.contains(farthestCorner(box, _sphere.getCenter()))) {
        _static = BVHStaticBinary::Child::borrow(&root);
        _staticBox = box;
        return true;
    }
    // The margin: a few hundred times the rounding of a coordinate of the tree or the sphere,
    // which bounds how far a triangle test's nearest point lies off its triangle and how far
    // the sphere's centre moves in single precision.
    const KSVec3<double>& c = _sphere.getCenter();
    const double r = _sphere.getRadius();
    double largest = std::max({std::fabs(c[0]), std::fabs(c[1]), std::fabs(c[2])});
    for (int a = 0; a < 3; ++a)
        largest = std::max({largest, double(std::fabs(box.getMin()[a])), double(std::fabs(box.getMax()[a]))});
    const double margin = 4e-6 * (largest + r);
    if (!(r > 2 * margin) || !std::isfinite(margin))
        return false;
    SphereTerms terms{{float(c[0]), float(c[1]), float(c[2])},
                      float((r - margin) * (r - margin)),
                      float((r + margin) * (r + margin))};
    PackedSphereWalk walk(packed, data, _sphere, terms, _rounds ? &_lastParts : nullptr, &_partCursor,
                          _rounds ? &_parts : nullptr);
    Piece kept;
    walk.node(packed.root(), root, kept);
    if (!walk.ok())
        return false;
    if (kept.node.get())
        _staticBox = boxOf(kept.box); // a piece's box is set only with its node
    _static = std::move(kept.node);
    return true;
}

void BVHSubTreeCollector::apply(const BVHStaticBinary& node, const BVHStaticData& data) { collectBinary(node, data); }

void BVHSubTreeCollector::apply(const BVHStaticTriangle& leaf, const BVHStaticData& data) { collectStatic(leaf, data); }

} // namespace keelson
