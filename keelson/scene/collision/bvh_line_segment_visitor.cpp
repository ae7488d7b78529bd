#include "keelson/scene/collision/bvh_line_segment_visitor.hpp"

#include "keelson/scene/collision/bvh_intersect.hpp"
#include "keelson/scene/collision/bvh_line_geometry.hpp"
#include "keelson/scene/collision/bvh_static.hpp"
#include "keelson/scene/collision/bvh_transform.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace keelson {

// The walk's steps start on a cache line wherever the code before them ends: a ground
// cache's probes run through them by the thousand, and their time moved by some percent with
// the alignment that changes elsewhere in this file gave them.
#define KS_WALK_STEP __attribute__((aligned(64)))

KS_WALK_STEP void BVHLineSegmentVisitor::apply(BVHGroup& node)
{
    if (!ksSegmentMeetsSphere(_segment, node.getBoundingSphere()))
        return;
    node.traverse(*this);
}

void BVHLineSegmentVisitor::apply(BVHPageNode& node) { apply(static_cast<BVHGroup&>(node)); }

KS_WALK_STEP void BVHLineSegmentVisitor::apply(BVHStaticGeometry& node)
{
    // Where a walk of a packed form starts is looked up before the sphere test, which then
    // runs while the lookup waits for memory. A form not made yet is made after the test,
    // by the first query that reaches the geometry.
    const BVHStaticPacked* packed = node.getPackedIfMade();
    const KSLineSegment<float>& segmentF = narrowedSegment();
    const uint32_t entry = packed ? packed->entry(segmentF.getStart(), segmentF.getDirection()) : 0;
    if (!ksSegmentMeetsSphere(_segment, node.getBoundingSphere()))
        return;
    beginStatic();
    if (packed)
        walkPacked(*packed, *node.getStaticData(), entry);
    else if ((packed = node.getPacked()) != nullptr)
        walkPacked(*packed, *node.getStaticData(), packed->entry(_queryF.getStart(), _queryF.getDirection()));
    else
        node.getStaticTree()->accept(*this, *node.getStaticData());
    endStatic();
}

namespace {

/// The rows of a node's box planes a segment meets first (the first three, per axis) and
/// last (the other three), by the signs of its direction: bit a set for a negative axis a.
constexpr int kBoxRows[8][6] = {{0, 1, 2, 3, 4, 5}, {3, 1, 2, 0, 4, 5}, {0, 4, 2, 3, 1, 5}, {3, 4, 2, 0, 1, 5},
                                {0, 1, 5, 3, 4, 2}, {3, 1, 5, 0, 4, 2}, {0, 4, 5, 3, 1, 2}, {3, 4, 5, 0, 1, 2}};

/// The segment's terms of the lane tests, set up once per walk: its start and direction (as
/// the visitor holds them) for the triangle tests; its start, the inverse of its direction
/// (no component zero, so no lane computes zero times infinity; kept in the visitor) and
/// the rows of a node's box planes it meets first and last for the box tests. The lane
/// tests take each term where it lies when they need it, rather than holding them all the
/// walk long: most walks test one node and one leaf.
struct RayTerms {
    RayTerms(const KSLineSegment<float>& segment, float (&inv)[4])
        : start(segment.getStart().data()), direction(segment.getDirection().data()), inverse(inv)
    {
        unsigned negative = 0;
#if defined(__SSE2__)
        // The three axes at once, as the loop below takes them one by one.
        const __m128 d = _mm_setr_ps(direction[0], direction[1], direction[2], 1.0f);
        const __m128 signBit = _mm_set1_ps(-0.0f), least = _mm_set1_ps(1e-20f);
        const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(signBit, d), least);
        const __m128 safe =
            _mm_or_ps(_mm_and_ps(small, _mm_or_ps(_mm_and_ps(d, signBit), least)), _mm_andnot_ps(small, d));
        _mm_store_ps(inv, _mm_div_ps(_mm_set1_ps(1.0f), safe));
        negative = unsigned(_mm_movemask_ps(_mm_cmplt_ps(safe, _mm_setzero_ps()))) & 7u;
#else
        for (int a = 0; a < 3; ++a) {
            float d = direction[a];
            if (std::fabs(d) < 1e-20f)
                d = std::signbit(d) ? -1e-20f : 1e-20f;
            inv[a] = 1.0f / d;
            negative |= unsigned(d < 0) << a;
        }
#endif
        rows = kBoxRows[negative];
    }
    const float* start;
    const float* direction;
    const float* inverse;
    const int* rows;
};

using PackedNode = BVHStaticPacked::Node;
using PackedLeaf = BVHStaticPacked::Leaf;

/// Whether the segment meets one box (rows as a node's bounds) within [0, reach] of its
/// length, and where it enters it: a node lane's test, in the same terms and order.
inline bool meetsBox(const RayTerms& r, float reach, const float (&bounds)[6], float& enter)
{
    float lo = 0.0f, hi = reach;
    for (int a = 0; a < 3; ++a) {
        const float first = (bounds[r.rows[a]] - r.start[a]) * r.inverse[a];
        const float last = (bounds[r.rows[3 + a]] - r.start[a]) * r.inverse[a];
        lo = lo > first ? lo : first; // as _mm_max_ps(lo, first)
        hi = hi < last ? hi : last;   // as _mm_min_ps(hi, last)
    }
    enter = lo;
    return lo <= hi;
}

#if defined(__SSE2__)

/// The lane tests four at a time, in SSE2, which every x86-64 processor has.
struct FourLanes {
    FourLanes(const RayTerms& terms, float reach) : r(terms), reach(reach) {}
    void setReach(float to) { reach = to; }

    /// Which of a node's boxes the segment meets within [0, reach] of its length (bit k for
    /// lane k), and where it enters each.
    unsigned meetsBoxes(const PackedNode& node, float enter[]) const
    {
        unsigned mask = 0;
        for (unsigned g = 0; g < BVHStaticPacked::kWidth; g += 4) {
            __m128 lo = _mm_setzero_ps(), hi = _mm_set1_ps(reach);
            for (int a = 0; a < 3; ++a) {
                const __m128 s = _mm_set1_ps(r.start[a]), inv = _mm_set1_ps(r.inverse[a]);
                lo = _mm_max_ps(lo, _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.bounds[r.rows[a]] + g), s), inv));
                hi = _mm_min_ps(hi, _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.bounds[r.rows[3 + a]] + g), s), inv));
            }
            _mm_store_ps(enter + g, lo);
            mask |= unsigned(_mm_movemask_ps(_mm_cmple_ps(lo, hi))) << g;
        }
        return mask;
    }

    /// Which of the four triangles of a leaf from lane p on the segment meets (bit k for
    /// lane p + k), by the triangle's own test lane by lane: the same terms in the same
    /// order, so each lane decides as that test does. The hit of lane p + k lies at t[k] /
    /// absA[k] of the segment.
    unsigned hitsFour(const PackedLeaf& leaf, unsigned p, __m128& t, __m128& absA) const
    {
        auto mul = [](__m128 a, __m128 b) { return _mm_mul_ps(a, b); };
        auto sub = [](__m128 a, __m128 b) { return _mm_sub_ps(a, b); };
        auto add = [](__m128 a, __m128 b) { return _mm_add_ps(a, b); };
        const __m128 dx = _mm_set1_ps(r.direction[0]), dy = _mm_set1_ps(r.direction[1]),
                     dz = _mm_set1_ps(r.direction[2]);
        const __m128 e1x = _mm_load_ps(leaf.corners[6] + p), e1y = _mm_load_ps(leaf.corners[7] + p),
                     e1z = _mm_load_ps(leaf.corners[8] + p);
        const __m128 e0x = _mm_load_ps(leaf.corners[3] + p), e0y = _mm_load_ps(leaf.corners[4] + p),
                     e0z = _mm_load_ps(leaf.corners[5] + p);
        // v = d x e1, a = e0 . v
        const __m128 vx = sub(mul(dy, e1z), mul(dz, e1y)), vy = sub(mul(dz, e1x), mul(dx, e1z)),
                     vz = sub(mul(dx, e1y), mul(dy, e1x));
        const __m128 a = add(add(mul(e0x, vx), mul(e0y, vy)), mul(e0z, vz));
        const __m128 signMask = _mm_set1_ps(-0.0f);
        const __m128 sign = _mm_and_ps(a, signMask);
        absA = _mm_andnot_ps(signMask, a);
        // w = start - base, q = w x e0
        const __m128 wx = sub(_mm_set1_ps(r.start[0]), _mm_load_ps(leaf.corners[0] + p)),
                     wy = sub(_mm_set1_ps(r.start[1]), _mm_load_ps(leaf.corners[1] + p)),
                     wz = sub(_mm_set1_ps(r.start[2]), _mm_load_ps(leaf.corners[2] + p));
        const __m128 qx = sub(mul(wy, e0z), mul(wz, e0y)), qy = sub(mul(wz, e0x), mul(wx, e0z)),
                     qz = sub(mul(wx, e0y), mul(wy, e0x));
        t = _mm_xor_ps(add(add(mul(e1x, qx), mul(e1y, qy)), mul(e1z, qz)), sign);
        const __m128 u = _mm_xor_ps(add(add(mul(wx, vx), mul(wy, vy)), mul(wz, vz)), sign);
        const __m128 v = _mm_xor_ps(add(add(mul(dx, qx), mul(dy, qy)), mul(dz, qz)), sign);
        const __m128 eps = _mm_set1_ps(1e-4f);
        const __m128 slack = mul(_mm_xor_ps(absA, signMask), eps);
        __m128 out = _mm_or_ps(_mm_cmplt_ps(t, _mm_setzero_ps()), _mm_cmpgt_ps(t, absA));
        out = _mm_or_ps(out, _mm_cmplt_ps(u, slack));
        out = _mm_or_ps(out, _mm_cmplt_ps(v, slack));
        out = _mm_or_ps(out, _mm_cmpgt_ps(add(u, v), add(mul(absA, eps), absA)));
        out = _mm_or_ps(out, _mm_cmple_ps(absA, _mm_set1_ps(std::numeric_limits<float>::min())));
        return unsigned(~_mm_movemask_ps(out)) & 15u;
    }

    /// The same for all of a leaf's triangles, their hits' terms in t and absA.
    unsigned hitsLeaf(const PackedLeaf& leaf, float t[], float absA[]) const
    {
        unsigned lanes = 0;
        for (unsigned p = 0; p < leaf.count; p += 4) {
            __m128 tp, ap;
            lanes |= hitsFour(leaf, p, tp, ap) << p;
            _mm_store_ps(t + p, tp);
            _mm_store_ps(absA + p, ap);
        }
        return lanes & ((1u << leaf.count) - 1);
    }

    const RayTerms& r;
    float reach;
};

#else

/// The lane tests one lane at a time, where there are no vector lanes to take.
struct FourLanes {
    FourLanes(const RayTerms& terms, float reach) : r(terms), reach(reach) {}
    void setReach(float to) { reach = to; }

    unsigned meetsBoxes(const PackedNode& node, float enter[]) const
    {
        unsigned mask = 0;
        for (unsigned k = 0; k < BVHStaticPacked::kWidth; ++k) {
            float lo = 0, hi = reach;
            for (int a = 0; a < 3; ++a) {
                lo = std::max(lo, (node.bounds[r.rows[a]][k] - r.start[a]) * r.inverse[a]);
                hi = std::min(hi, (node.bounds[r.rows[3 + a]][k] - r.start[a]) * r.inverse[a]);
            }
            enter[k] = lo;
            mask |= unsigned(lo <= hi) << k;
        }
        return mask;
    }

    /// Each triangle by its own test, the hit's terms as that test finds them.
    unsigned hitsLeaf(const PackedLeaf& leaf, float t[], float absA[]) const
    {
        const KSVec3<float> s(r.start[0], r.start[1], r.start[2]);
        const KSVec3<float> d(r.direction[0], r.direction[1], r.direction[2]);
        const float(&c)[9][BVHStaticPacked::kLeafSize] = leaf.corners;
        unsigned lanes = 0;
        for (unsigned k = 0; k < leaf.count; ++k) {
            const KSVec3<float> base(c[0][k], c[1][k], c[2][k]), e0(c[3][k], c[4][k], c[5][k]),
                e1(c[6][k], c[7][k], c[8][k]);
            const KSVec3<float> v = d.cross(e1);
            const float a = e0.dot(v);
            const float sign = std::signbit(a) ? -1.0f : 1.0f;
            absA[k] = std::fabs(a);
            const KSVec3<float> w = s - base;
            const KSVec3<float> q = w.cross(e0);
            t[k] = e1.dot(q) * sign;
            const float u = w.dot(v) * sign, rr = d.dot(q) * sign, eps = 1e-4f;
            if (t[k] < 0 || t[k] > absA[k] || u < -absA[k] * eps || rr < -absA[k] * eps ||
                u + rr > absA[k] * eps + absA[k] || absA[k] <= std::numeric_limits<float>::min())
                continue;
            lanes |= 1u << k;
        }
        return lanes;
    }

    const RayTerms& r;
    float reach;
};

#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KS_EIGHT_LANES 1
// Functions of 256-bit lanes: compiled for AVX2 whatever the build's baseline, and reached
// only when the processor has it. No FMA: each lane rounds as the plain tests do.
#define KS_AVX2 __attribute__((target("avx2")))

bool processorHasAvx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

KS_AVX2 inline __m256 mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
KS_AVX2 inline __m256 sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
KS_AVX2 inline __m256 add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
KS_AVX2 inline __m256 lt(__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
/// Row i of a leaf's corners (a leaf starts on a cache line, so each row on 32 bytes).
KS_AVX2 inline __m256 row(const PackedLeaf& leaf, int i) { return _mm256_load_ps(leaf.corners[i]); }

/// The lane tests eight at a time, in AVX2: the same operations in the same order as
/// FourLanes, lane for lane.
struct EightLanes {
    KS_AVX2 EightLanes(const RayTerms& terms, float reach) : r(terms), reach(reach) {}
    KS_AVX2 void setReach(float to) { reach = to; }

    KS_AVX2 unsigned meetsBoxes(const PackedNode& node, float enter[]) const
    {
        static_assert(BVHStaticPacked::kWidth == 8 && alignof(PackedNode) % 32 == 0);
        __m256 lo = _mm256_setzero_ps(), hi = _mm256_set1_ps(reach);
        for (int a = 0; a < 3; ++a) {
            const __m256 s = _mm256_broadcast_ss(r.start + a), inv = _mm256_broadcast_ss(r.inverse + a);
            lo = _mm256_max_ps(lo, _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(node.bounds[r.rows[a]]), s), inv));
            hi = _mm256_min_ps(hi, _mm256_mul_ps(_mm256_sub_ps(_mm256_load_ps(node.bounds[r.rows[3 + a]]), s), inv));
        }
        _mm256_store_ps(enter, lo);
        return unsigned(_mm256_movemask_ps(_mm256_cmp_ps(lo, hi, _CMP_LE_OS)));
    }

    KS_AVX2 unsigned hitsLeaf(const PackedLeaf& leaf, float t[], float absA[]) const
    {
        static_assert(BVHStaticPacked::kLeafSize == 8);
        const __m256 dx = _mm256_broadcast_ss(r.direction), dy = _mm256_broadcast_ss(r.direction + 1),
                     dz = _mm256_broadcast_ss(r.direction + 2);
        const __m256 e1x = row(leaf, 6), e1y = row(leaf, 7), e1z = row(leaf, 8);
        const __m256 e0x = row(leaf, 3), e0y = row(leaf, 4), e0z = row(leaf, 5);
        // v = d x e1, a = e0 . v
        const __m256 vx = sub(mul(dy, e1z), mul(dz, e1y)), vy = sub(mul(dz, e1x), mul(dx, e1z)),
                     vz = sub(mul(dx, e1y), mul(dy, e1x));
        const __m256 a = add(add(mul(e0x, vx), mul(e0y, vy)), mul(e0z, vz));
        const __m256 signMask = _mm256_set1_ps(-0.0f);
        const __m256 sign = _mm256_and_ps(a, signMask);
        const __m256 absA8 = _mm256_andnot_ps(signMask, a);
        // w = start - base, q = w x e0
        const __m256 wx = sub(_mm256_broadcast_ss(r.start), row(leaf, 0)),
                     wy = sub(_mm256_broadcast_ss(r.start + 1), row(leaf, 1)),
                     wz = sub(_mm256_broadcast_ss(r.start + 2), row(leaf, 2));
        const __m256 qx = sub(mul(wy, e0z), mul(wz, e0y)), qy = sub(mul(wz, e0x), mul(wx, e0z)),
                     qz = sub(mul(wx, e0y), mul(wy, e0x));
        const __m256 t8 = _mm256_xor_ps(add(add(mul(e1x, qx), mul(e1y, qy)), mul(e1z, qz)), sign);
        const __m256 u = _mm256_xor_ps(add(add(mul(wx, vx), mul(wy, vy)), mul(wz, vz)), sign);
        const __m256 v = _mm256_xor_ps(add(add(mul(dx, qx), mul(dy, qy)), mul(dz, qz)), sign);
        const __m256 eps = _mm256_set1_ps(1e-4f);
        const __m256 slack = mul(_mm256_xor_ps(absA8, signMask), eps);
        __m256 out = _mm256_or_ps(lt(t8, _mm256_setzero_ps()), lt(absA8, t8));
        out = _mm256_or_ps(out, lt(u, slack));
        out = _mm256_or_ps(out, lt(v, slack));
        out = _mm256_or_ps(out, lt(add(mul(absA8, eps), absA8), add(u, v)));
        out = _mm256_or_ps(out,
                           _mm256_cmp_ps(absA8, _mm256_set1_ps(std::numeric_limits<float>::min()), _CMP_LE_OS));
        _mm256_store_ps(t, t8);
        _mm256_store_ps(absA, absA8);
        return unsigned(~_mm256_movemask_ps(out)) & ((1u << leaf.count) - 1);
    }

    const RayTerms& r;
    float reach;
};

#endif

} // namespace

namespace {

/// Asks for every cache line of a node or leaf.
template <class T>
inline void prefetchWhole(const T* p)
{
    for (size_t offset = 0; offset < sizeof(T); offset += 64)
        __builtin_prefetch(reinterpret_cast<const char*>(p) + offset);
}

} // namespace

/// The packed walk, whichever lanes test the boxes and triangles.
struct BVHPackedWalk {
    template <class Lanes>
    static void run(BVHLineSegmentVisitor& visitor, const BVHStaticPacked& packed, const BVHStaticData& data,
                    uint32_t entry);
};

template <class Lanes>
inline void BVHPackedWalk::run(BVHLineSegmentVisitor& visitor, const BVHStaticPacked& packed,
                               const BVHStaticData& data, uint32_t entry)
{
    // Nearest box first; a box is passed over when the segment has been cut short of it.
    const PackedNode* nodes = packed.nodes().data();
    const PackedLeaf* leaves = packed.leaves().data();
    struct Entry {
        uint32_t ref;
        float enter;
    };
    Entry stack[BVHStaticPacked::kStackSize];
    unsigned top = 0;
    // A short segment starts low in the tree, at the subtree that holds all it can meet,
    // which the caller has looked up already.
    uint32_t ref = entry;
    if (ref == BVHStaticPacked::kNoEntry)
        return;
    const RayTerms terms(visitor._queryF, visitor._inverse);
    float reach = float(visitor.reachT());
    if (BVHStaticPacked::isLeafSet(ref)) {
        // A cell's leaves whose boxes the segment meets, as the walk from their parents
        // would find them: the first now, the others from the stack. A segment within a
        // cell on a split line meets the boxes of the leaves on one side of it only.
        const uint32_t set = ref & ~BVHStaticPacked::kLeafSet;
        const std::array<uint32_t, BVHStaticPacked::kSetSize>& setLeaves = packed.entryGrid().leafSets[set];
        const BVHStaticPacked::EntryGrid::LeafBox* leafBoxes = packed.entryGrid().leafBoxes.data();
        ref = BVHStaticPacked::kNoEntry;
        float refEnter = 0.0f;
        for (unsigned k = BVHStaticPacked::kSetSize; k-- > 0;) {
            float enter;
            if (setLeaves[k] == BVHStaticPacked::kNoEntry ||
                !meetsBox(terms, reach, leafBoxes[setLeaves[k] & ~BVHStaticPacked::kLeaf].bounds, enter))
                continue;
            if (ref != BVHStaticPacked::kNoEntry)
                stack[top++] = Entry{ref, refEnter};
            ref = setLeaves[k];
            refEnter = enter;
        }
        if (ref == BVHStaticPacked::kNoEntry)
            return;
    }
    if (BVHStaticPacked::isLeaf(ref))
        prefetchWhole(&leaves[ref & ~BVHStaticPacked::kLeaf]);
    else
        prefetchWhole(&nodes[ref]);
    Lanes lanes(terms, reach);
    // Set when a hit has cut the segment short: the reach is made anew before the walk goes
    // on, if it does.
    bool reachStale = false;
    for (;;) {
        if (BVHStaticPacked::isLeaf(ref)) {
            const uint32_t index = ref & ~BVHStaticPacked::kLeaf;
            alignas(32) float ts[BVHStaticPacked::kLeafSize], as[BVHStaticPacked::kLeafSize];
            if (const unsigned met = lanes.hitsLeaf(leaves[index], ts, as)) {
                reachStale |= visitor.offerLeafHits(packed, index, data, met, ts, as);
            }
        } else {
            const PackedNode& node = nodes[ref];
            alignas(32) float enter[BVHStaticPacked::kWidth];
            unsigned mask = lanes.meetsBoxes(node, enter);
            if (mask != 0) {
                unsigned k = unsigned(__builtin_ctz(mask));
                mask &= mask - 1;
                if (mask == 0) {
                    ref = node.child[k];
                    continue;
                }
                // Several met: onto the stack farthest first, then the nearest taken off
                // again to be walked now.
                Entry* met = stack + top;
                unsigned n = 0;
                for (;;) {
                    const Entry e{node.child[k], enter[k]};
                    unsigned j = n++;
                    for (; j > 0 && met[j - 1].enter < e.enter; --j)
                        met[j] = met[j - 1];
                    met[j] = e;
                    if (mask == 0)
                        break;
                    k = unsigned(__builtin_ctz(mask));
                    mask &= mask - 1;
                }
                for (unsigned j = 0; j + 1 < n; ++j) {
                    const uint32_t later = met[j].ref;
                    if (BVHStaticPacked::isLeaf(later))
                        __builtin_prefetch(&leaves[later & ~BVHStaticPacked::kLeaf]);
                    else
                        __builtin_prefetch(&nodes[later]);
                }
                top += n - 1;
                ref = met[n - 1].ref;
                continue;
            }
        }
        if (top == 0)
            return;
        if (reachStale) {
            reach = float(visitor.reachT());
            lanes.setReach(reach);
            reachStale = false;
        }
        for (;;) {
            if (top == 0)
                return;
            const Entry& e = stack[--top];
            if (e.enter <= reach) {
                ref = e.ref;
                break;
            }
        }
    }
}

namespace {

// Each walk is one function, with its lane tests and the hits' bookkeeping inlined.
KS_WALK_STEP __attribute__((flatten)) void walkFourLanes(BVHLineSegmentVisitor& visitor, const BVHStaticPacked& packed,
                                            const BVHStaticData& data, uint32_t entry)
{
    BVHPackedWalk::run<FourLanes>(visitor, packed, data, entry);
}

#if defined(KS_EIGHT_LANES)
KS_WALK_STEP KS_AVX2 __attribute__((flatten)) void walkEightLanes(BVHLineSegmentVisitor& visitor, const BVHStaticPacked& packed,
                                                     const BVHStaticData& data, uint32_t entry)
{
    BVHPackedWalk::run<EightLanes>(visitor, packed, data, entry);
}

const bool kProcessorHasAvx2 = processorHasAvx2();
std::atomic<bool> wideLanes{kProcessorHasAvx2};
#endif

} // namespace

void BVHLineSegmentVisitor::setWideLanes(bool on)
{
#if defined(KS_EIGHT_LANES)
    wideLanes.store(on && kProcessorHasAvx2, std::memory_order_relaxed);
#else
    (void)on;
#endif
}

bool BVHLineSegmentVisitor::usesWideLanes()
{
#if defined(KS_EIGHT_LANES)
    return wideLanes.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

void BVHLineSegmentVisitor::walkPacked(const BVHStaticPacked& packed, const BVHStaticData& data, uint32_t entry)
{
#if defined(KS_EIGHT_LANES)
    if (wideLanes.load(std::memory_order_relaxed)) {
        walkEightLanes(*this, packed, data, entry);
        return;
    }
#endif
    walkFourLanes(*this, packed, data, entry);
}

KS_WALK_STEP void BVHLineSegmentVisitor::apply(const BVHStaticBinary& node, const BVHStaticData& data)
{
    const KSBox<float>& box = node.getBoundingBox();
    if (box.empty())
        return;
    const KSBox<float> grown = BVHStaticPacked::queryBox(box);
    if (_segmentFStale) {
        const KSVec3<double>& start = _query.getStart();
        _segmentF = KSLineSegment<float>(KSLineSegment<double>(start, start + _query.getDirection() * reachT()));
        _segmentFStale = false;
    }
    if (!ksSegmentMeetsBox(grown.getCenter(), grown.getSize() * 0.5f, _segmentF))
        return;
    node.traverse(*this, data, _segment.getStart());
}

KS_WALK_STEP void BVHLineSegmentVisitor::apply(const BVHStaticTriangle& leaf, const BVHStaticData& data)
{
    // The key is kept where it stays while it is the best one's.
    TriangleKey& key = _keys[_keyInUse ^ 1];
    key = {leaf.getIndex(0), leaf.getIndex(1), leaf.getIndex(2)};
    if (offerTriangle(leaf.getTriangle(data), key, data.getMaterial(leaf.getMaterialIndex())))
        _keyInUse ^= 1;
}

template <class Hit>
inline bool BVHLineSegmentVisitor::offerCrossing(const KSVec3<float>& base, const KSVec3<float>& e0,
                                                 const KSVec3<float>& e1, Hit&& hit, const TriangleKey& key,
                                                 const BVHMaterial* material)
{
    // The test runs in single precision; the point itself is placed on the triangle's plane
    // in double precision, so elevations come out to the precision of the frames above.
    const KSVec3<double>& start = _query.getStart();
    const KSVec3<double>& direction = _query.getDirection();
    const KSVec3<double> a(base);
    const KSVec3<double> n = KSVec3<double>(e0).cross(KSVec3<double>(e1));
    const double denom = n.dot(direction);
    double t;
    if (denom != 0.0) {
        t = std::clamp(n.dot(a - start) / denom, 0.0, 1.0);
    } else { // in the triangle's plane: where the single-precision test met it
        const double length2 = direction.length2();
        t = length2 > 0.0 ? std::clamp((KSVec3<double>(hit()) - start).dot(direction) / length2, 0.0, 1.0) : 0.0;
    }
    // The key is read on a tie only: it lies apart from the triangles.
    if (t > _bestT || (t == _bestT && key >= *_bestKey))
        return false;
    _bestT = t;
    _bestKey = &key;
    _segment = KSLineSegment<double>(start, start + direction * t);
    _segmentFStale = true;
    if (_makeNormal) {
        const double n2 = n.length2();
        _normal = n2 > 0.0 ? n / std::sqrt(n2) : KSVec3<double>(normalize(e0.cross(e1)));
    }
    _linearVelocity = KSVec3<double>();
    _angularVelocity = KSVec3<double>();
    _material = material;
    _id = 0;
    _haveHit = true;
    return true;
}

KS_WALK_STEP bool BVHLineSegmentVisitor::offerTriangle(const KSTriangle<float>& triangle, const TriangleKey& key,
                                          const BVHMaterial* material)
{
    KSVec3<float> hit;
    if (!triangle.intersects(_queryF, hit, 1e-4f))
        return false;
    return offerHit(triangle, hit, key, material);
}

KS_WALK_STEP bool BVHLineSegmentVisitor::offerHit(const KSTriangle<float>& triangle, const KSVec3<float>& hit,
                                     const TriangleKey& key, const BVHMaterial* material)
{
    return offerCrossing(
        triangle.getBaseVertex(), triangle.getEdge0(), triangle.getEdge1(), [&] { return hit; }, key, material);
}

bool BVHLineSegmentVisitor::offerLeafHits(const BVHStaticPacked& packed, uint32_t index, const BVHStaticData& data,
                                          unsigned lanes, const float* t, const float* absA)
{
    const BVHStaticPacked::Leaf& leaf = packed.leaves()[index];
    const std::array<uint32_t, 3>* keys = packed.keys().data() + leaf.first;
    const float(&c)[9][BVHStaticPacked::kLeafSize] = leaf.corners;
    bool taken = false;
    while (lanes != 0) {
        const unsigned k = unsigned(__builtin_ctz(lanes));
        lanes &= lanes - 1;
        // Where the lane's test met the segment, as the triangle's own test places it.
        auto hit = [&] { return _queryF.getStart() + _queryF.getDirection() * (t[k] / absA[k]); };
        taken |= offerCrossing(KSVec3<float>(c[0][k], c[1][k], c[2][k]), KSVec3<float>(c[3][k], c[4][k], c[5][k]),
                               KSVec3<float>(c[6][k], c[7][k], c[8][k]), hit, keys[k],
                               data.getMaterial(leaf.material[k]));
    }
    return taken;
}

void BVHLineSegmentVisitor::apply(BVHLineGeometry&) {}

KS_WALK_STEP void BVHLineSegmentVisitor::apply(BVHTransform& node)
{
    if (!ksSegmentMeetsSphere(_segment, node.getBoundingSphere()))
        return;
    const KSLineSegment<double> kept = _segment;
    const bool keptHit = _haveHit;
    _haveHit = false;
    setSegment(node.lineSegmentToLocal(_segment));
    node.traverse(*this);
    if (_haveHit) {
        _linearVelocity = node.vecToWorld(_linearVelocity);
        _angularVelocity = node.vecToWorld(_angularVelocity);
        setSegment(KSLineSegment<double>(kept.getStart(), node.ptToWorld(_segment.getEnd())));
        if (_makeNormal)
            _normal = node.vecToWorld(_normal);
    } else {
        setSegment(kept);
        _haveHit = keptHit;
    }
}

KS_WALK_STEP void BVHLineSegmentVisitor::apply(BVHMotionTransform& node)
{
    if (!ksSegmentMeetsSphere(_segment, node.getBoundingSphere()))
        return;
    const KSLineSegment<double> kept = _segment;
    const bool keptHit = _haveHit;
    _haveHit = false;
    setSegment(_segment.transform(node.getToLocalTransform(_time)));
    const KSVec3<double> localStart = _segment.getStart();
    node.traverse(*this);
    if (_haveHit) {
        const KSMatrix4<double> toWorld = node.getToWorldTransform(_time);
        _linearVelocity += node.getLinearVelocityAt(localStart);
        _angularVelocity += node.getAngularVelocity();
        _linearVelocity = toWorld.xformVec(_linearVelocity);
        _angularVelocity = toWorld.xformVec(_angularVelocity);
        setSegment(KSLineSegment<double>(kept.getStart(), toWorld.xformPt(_segment.getEnd())));
        if (_makeNormal)
            _normal = toWorld.xformVec(_normal);
        if (_id == 0)
            _id = node.getId();
    } else {
        setSegment(kept);
        _haveHit = keptHit;
    }
}

} // namespace keelson
