#include "keelson/scene/collision/bvh_line_segment_visitor.hpp"

#include "keelson/scene/collision/bvh_intersect.hpp"
#include "keelson/scene/collision/bvh_line_geometry.hpp"
#include "keelson/scene/collision/bvh_static.hpp"
#include "keelson/scene/collision/bvh_transform.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace keelson {

void BVHLineSegmentVisitor::apply(BVHGroup& node)
{
    if (!ksSegmentMeetsSphere(_segment, node.getBoundingSphere()))
        return;
    node.traverse(*this);
}

void BVHLineSegmentVisitor::apply(BVHPageNode& node) { apply(static_cast<BVHGroup&>(node)); }

void BVHLineSegmentVisitor::apply(BVHStaticGeometry& node)
{
    if (!ksSegmentMeetsSphere(_segment, node.getBoundingSphere()))
        return;
    beginStatic();
    if (const BVHStaticPacked* packed = node.getPacked())
        walkPacked(*packed, *node.getStaticData());
    else
        node.getStaticTree()->accept(*this, *node.getStaticData());
    endStatic();
}

namespace {

/// The separating-axis test of intersects(box, segment) on a box's centre and half size.
inline bool meets(const KSVec3<float>& center, const KSVec3<float>& e, const KSLineSegment<float>& segment)
{
    const KSVec3<float> h = segment.getDirection() * 0.5f;
    const KSVec3<float> absH(std::fabs(h[0]), std::fabs(h[1]), std::fabs(h[2]));
    const KSVec3<float> d = segment.getStart() + h - center;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(d[i]) > e[i] + absH[i])
            return false;
    if (std::fabs(d[1] * h[2] - d[2] * h[1]) > e[2] * absH[1] + e[1] * absH[2])
        return false;
    if (std::fabs(d[0] * h[2] - d[2] * h[0]) > e[2] * absH[0] + e[0] * absH[2])
        return false;
    if (std::fabs(d[0] * h[1] - d[1] * h[0]) > e[1] * absH[0] + e[0] * absH[1])
        return false;
    return true;
}

/// The segment's terms of the four-lane tests, set up once per walk: its start and the
/// inverse of its direction (no component zero, so no lane computes zero times infinity),
/// per axis the byte offsets in a node of the box planes it meets first and last, and its
/// start and direction for the triangle tests.
struct RayTerms {
    explicit RayTerms(const KSLineSegment<float>& segment)
    {
        for (int a = 0; a < 3; ++a) {
            float d = segment.getDirection()[a];
            if (std::fabs(d) < 1e-20f)
                d = std::signbit(d) ? -1e-20f : 1e-20f;
            origin[a] = segment.getStart()[a];
            inverse[a] = 1.0f / d;
            nearRow[a] = d < 0 ? 3 + a : a;
            farRow[a] = d < 0 ? a : 3 + a;
#if defined(__SSE2__)
            origin4[a] = _mm_set1_ps(origin[a]);
            inverse4[a] = _mm_set1_ps(inverse[a]);
            start4[a] = _mm_set1_ps(segment.getStart()[a]);
            direction4[a] = _mm_set1_ps(segment.getDirection()[a]);
#endif
        }
    }
    float origin[3], inverse[3];
    int nearRow[3], farRow[3];
#if defined(__SSE2__)
    __m128 origin4[3], inverse4[3], start4[3], direction4[3];
#endif
};

#if defined(__SSE2__)

/// Which of a node's boxes the segment meets within [0, reach] of its length (bit k for
/// lane k), and where it enters each.
inline unsigned meetsBoxes(const BVHStaticPacked::Node& node, const RayTerms& r, __m128 reach, float enter[])
{
    unsigned mask = 0;
    for (unsigned g = 0; g < BVHStaticPacked::kWidth; g += 4) {
        __m128 lo = _mm_setzero_ps(), hi = reach;
        for (int a = 0; a < 3; ++a) {
            lo = _mm_max_ps(lo, _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.bounds[r.nearRow[a]] + g), r.origin4[a]),
                                           r.inverse4[a]));
            hi = _mm_min_ps(hi, _mm_mul_ps(_mm_sub_ps(_mm_load_ps(node.bounds[r.farRow[a]] + g), r.origin4[a]),
                                           r.inverse4[a]));
        }
        _mm_store_ps(enter + g, lo);
        mask |= unsigned(_mm_movemask_ps(_mm_cmple_ps(lo, hi))) << g;
    }
    return mask;
}

/// Which of the four triangles of a leaf from lane p on the segment meets (bit k for lane
/// p + k), by the triangle's own test lane by lane: the same terms in the same order, so each
/// lane decides as that test does. The hit of lane p + k lies at t[k] / absA[k] of the
/// segment.
inline unsigned hitsFour(const BVHStaticPacked::Leaf& leaf, unsigned p, const RayTerms& r, __m128& t, __m128& absA)
{
    auto mul = [](__m128 a, __m128 b) { return _mm_mul_ps(a, b); };
    auto sub = [](__m128 a, __m128 b) { return _mm_sub_ps(a, b); };
    auto add = [](__m128 a, __m128 b) { return _mm_add_ps(a, b); };
    const __m128 dx = r.direction4[0], dy = r.direction4[1], dz = r.direction4[2];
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
    const __m128 wx = sub(r.start4[0], _mm_load_ps(leaf.corners[0] + p)),
                 wy = sub(r.start4[1], _mm_load_ps(leaf.corners[1] + p)),
                 wz = sub(r.start4[2], _mm_load_ps(leaf.corners[2] + p));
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
inline unsigned hitsLeaf(const BVHStaticPacked::Leaf& leaf, const RayTerms& r, float t[], float absA[])
{
    unsigned lanes = 0;
    for (unsigned p = 0; p < leaf.count; p += 4) {
        __m128 tp, ap;
        lanes |= hitsFour(leaf, p, r, tp, ap) << p;
        _mm_store_ps(t + p, tp);
        _mm_store_ps(absA + p, ap);
    }
    return lanes & ((1u << leaf.count) - 1);
}

#else

inline unsigned meetsBoxes(const BVHStaticPacked::Node& node, const RayTerms& r, float reach, float enter[])
{
    unsigned mask = 0;
    for (unsigned k = 0; k < BVHStaticPacked::kWidth; ++k) {
        float lo = 0, hi = reach;
        for (int a = 0; a < 3; ++a) {
            lo = std::max(lo, (node.bounds[r.nearRow[a]][k] - r.origin[a]) * r.inverse[a]);
            hi = std::min(hi, (node.bounds[r.farRow[a]][k] - r.origin[a]) * r.inverse[a]);
        }
        enter[k] = lo;
        mask |= unsigned(lo <= hi) << k;
    }
    return mask;
}

#endif

} // namespace

void BVHLineSegmentVisitor::walkPacked(const BVHStaticPacked& packed, const BVHStaticData& data)
{
    // Nearest box first; a box is passed over when the segment has been cut short of it.
    const BVHStaticPacked::Node* nodes = packed.nodes().data();
    const BVHStaticPacked::Leaf* leaves = packed.leaves().data();
    const RayTerms terms(_queryF);
    float reach = float(_reachT);
#if defined(__SSE2__)
    __m128 reach4 = _mm_set1_ps(reach);
#endif
    struct Entry {
        uint32_t ref;
        float enter;
    };
    Entry stack[BVHStaticPacked::kStackSize];
    unsigned top = 0;
    uint32_t ref = packed.root();
    for (;;) {
        if (BVHStaticPacked::isLeaf(ref)) {
            const uint32_t index = ref & ~BVHStaticPacked::kLeaf;
#if defined(__SSE2__)
            alignas(16) float ts[BVHStaticPacked::kLeafSize], as[BVHStaticPacked::kLeafSize];
            if (const unsigned lanes = hitsLeaf(leaves[index], terms, ts, as)) {
                if (offerLeafHits(packed, index, data, lanes, ts, as)) {
                    reach = float(_reachT);
                    reach4 = _mm_set1_ps(reach);
                }
            }
#else
            if (offerLeaf(packed, index, data))
                reach = float(_reachT);
#endif
        } else {
            const BVHStaticPacked::Node& node = nodes[ref];
            alignas(16) float enter[BVHStaticPacked::kWidth];
#if defined(__SSE2__)
            unsigned mask = meetsBoxes(node, terms, reach4, enter);
#else
            unsigned mask = meetsBoxes(node, terms, reach, enter);
#endif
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

void BVHLineSegmentVisitor::apply(const BVHStaticBinary& node, const BVHStaticData& data)
{
    const KSBox<float>& box = node.getBoundingBox();
    if (box.empty())
        return;
    const KSBox<float> grown = BVHStaticPacked::queryBox(box);
    if (_segmentFStale) {
        const KSVec3<double>& start = _query.getStart();
        _segmentF = KSLineSegment<float>(KSLineSegment<double>(start, start + _query.getDirection() * _reachT));
        _segmentFStale = false;
    }
    if (!meets(grown.getCenter(), grown.getSize() * 0.5f, _segmentF))
        return;
    node.traverse(*this, data, _segment.getStart());
}

void BVHLineSegmentVisitor::apply(const BVHStaticTriangle& leaf, const BVHStaticData& data)
{
    // The key is kept where it stays while it is the best one's.
    TriangleKey& key = _keys[_keyInUse ^ 1];
    key = {leaf.getIndex(0), leaf.getIndex(1), leaf.getIndex(2)};
    if (offerTriangle(leaf.getTriangle(data), key, data.getMaterial(leaf.getMaterialIndex())))
        _keyInUse ^= 1;
}

bool BVHLineSegmentVisitor::offerTriangle(const KSTriangle<float>& triangle, const TriangleKey& key,
                                          const BVHMaterial* material)
{
    KSVec3<float> hit;
    if (!triangle.intersects(_queryF, hit, 1e-4f))
        return false;
    return offerHit(triangle, hit, key, material);
}

namespace {

/// Lane k of a packed leaf as a triangle, bit for bit as the tree's own.
KSTriangle<float> leafTriangle(const BVHStaticPacked::Leaf& leaf, unsigned k)
{
    const float(&c)[9][BVHStaticPacked::kLeafSize] = leaf.corners;
    return KSTriangle<float>::fromEdges({c[0][k], c[1][k], c[2][k]}, {c[3][k], c[4][k], c[5][k]},
                                        {c[6][k], c[7][k], c[8][k]});
}

} // namespace

bool BVHLineSegmentVisitor::offerLeaf(const BVHStaticPacked& packed, uint32_t index, const BVHStaticData& data)
{
    const BVHStaticPacked::Leaf& leaf = packed.leaves()[index];
    const std::array<uint32_t, 3>* keys = packed.keys().data() + leaf.first;
    bool taken = false;
    for (uint32_t k = 0; k < leaf.count; ++k)
        taken |= offerTriangle(leafTriangle(leaf, k), keys[k], data.getMaterial(leaf.material[k]));
    return taken;
}

bool BVHLineSegmentVisitor::offerLeafHits(const BVHStaticPacked& packed, uint32_t index, const BVHStaticData& data,
                                          unsigned lanes, const float* t, const float* absA)
{
    const BVHStaticPacked::Leaf& leaf = packed.leaves()[index];
    const std::array<uint32_t, 3>* keys = packed.keys().data() + leaf.first;
    const KSVec3<float>& s = _queryF.getStart();
    const KSVec3<float>& dir = _queryF.getDirection();
    bool taken = false;
    while (lanes != 0) {
        const unsigned k = unsigned(__builtin_ctz(lanes));
        lanes &= lanes - 1;
        const KSVec3<float> hit = s + dir * (t[k] / absA[k]);
        taken |= offerHit(leafTriangle(leaf, k), hit, keys[k], data.getMaterial(leaf.material[k]));
    }
    return taken;
}

bool BVHLineSegmentVisitor::offerHit(const KSTriangle<float>& triangle, const KSVec3<float>& hit,
                                     const TriangleKey& key, const BVHMaterial* material)
{
    // The test runs in single precision; the point itself is placed on the triangle's plane
    // in double precision, so elevations come out to the precision of the frames above.
    const KSVec3<double>& start = _query.getStart();
    const KSVec3<double>& direction = _query.getDirection();
    const KSVec3<double> a(triangle.getBaseVertex());
    const KSVec3<double> n = KSVec3<double>(triangle.getEdge0()).cross(KSVec3<double>(triangle.getEdge1()));
    const double denom = n.dot(direction);
    const double length2 = direction.length2();
    double t;
    if (denom != 0.0)
        t = std::clamp(n.dot(a - start) / denom, 0.0, 1.0);
    else // in the triangle's plane: where the single-precision test met it
        t = length2 > 0.0 ? std::clamp((KSVec3<double>(hit) - start).dot(direction) / length2, 0.0, 1.0) : 0.0;
    // The key is read on a tie only: it lies apart from the triangles.
    if (t > _bestT || (t == _bestT && key >= *_bestKey))
        return false;
    _bestT = t;
    _bestKey = &key;
    _segment = KSLineSegment<double>(start, start + direction * t);
    if (_reachPad < 0.0) {
        // Boxes are tested on a segment a little longer than the hit, by more than the
        // rounding of single-precision coordinates of this size.
        const double length = std::sqrt(length2);
        const double scale = std::max({std::fabs(start.x()), std::fabs(start.y()), std::fabs(start.z())}) + length;
        _reachPad = length > 0.0 ? (1e-5 * length + 1e-6 * scale) / length : 1.0;
    }
    _reachT = std::min(1.0, t + _reachPad);
    _segmentFStale = true;
    const double n2 = n.length2();
    _normal = n2 > 0.0 ? n / std::sqrt(n2) : KSVec3<double>(triangle.getNormal());
    _linearVelocity = KSVec3<double>();
    _angularVelocity = KSVec3<double>();
    _material = material;
    _id = 0;
    _haveHit = true;
    return true;
}

void BVHLineSegmentVisitor::apply(BVHLineGeometry&) {}

void BVHLineSegmentVisitor::apply(BVHTransform& node)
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
        _normal = node.vecToWorld(_normal);
    } else {
        setSegment(kept);
        _haveHit = keptHit;
    }
}

void BVHLineSegmentVisitor::apply(BVHMotionTransform& node)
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
        _normal = toWorld.xformVec(_normal);
        if (_id == 0)
            _id = node.getId();
    } else {
        setSegment(kept);
        _haveHit = keptHit;
    }
}

} // namespace keelson
