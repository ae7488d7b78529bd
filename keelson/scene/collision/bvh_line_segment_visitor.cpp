#include "keelson/scene/collision/bvh_line_segment_visitor.hpp"

#include "keelson/scene/collision/bvh_intersect.hpp"
#include "keelson/scene/collision/bvh_line_geometry.hpp"
#include "keelson/scene/collision/bvh_static.hpp"
#include "keelson/scene/collision/bvh_transform.hpp"

#include <algorithm>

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

/// The segment's terms of the box test, worked out once per segment.
struct BoxTerms {
    explicit BoxTerms(const KSLineSegment<float>& segment)
        : h(segment.getDirection() * 0.5f), m(segment.getStart() + h),
          absH(std::fabs(h[0]), std::fabs(h[1]), std::fabs(h[2]))
    {
    }
    KSVec3<float> h, m, absH;
};

/// The separating-axis test of intersects(box, segment), on a box's centre and half size
/// (grown as queryExtent grows them): the same terms in the same order.
inline bool meets(const KSVec3<float>& center, const KSVec3<float>& e, const BoxTerms& s)
{
    const KSVec3<float> d = s.m - center;
    for (int i = 0; i < 3; ++i)
        if (std::fabs(d[i]) > e[i] + s.absH[i])
            return false;
    const KSVec3<float>& h = s.h;
    if (std::fabs(d[1] * h[2] - d[2] * h[1]) > e[2] * s.absH[1] + e[1] * s.absH[2])
        return false;
    if (std::fabs(d[0] * h[2] - d[2] * h[0]) > e[2] * s.absH[0] + e[0] * s.absH[2])
        return false;
    if (std::fabs(d[0] * h[1] - d[1] * h[0]) > e[1] * s.absH[0] + e[0] * s.absH[1])
        return false;
    return true;
}

} // namespace

void BVHLineSegmentVisitor::walkPacked(const BVHStaticPacked& packed, const BVHStaticData& data)
{
    // As the linked tree's walk: a node's box is tested when the walk reaches it, with the
    // segment as it is then; its children follow, the one on the start's side first.
    const BVHStaticPacked::Node* nodes = packed.nodes().data();
    const BVHStaticPacked::Triangle* triangles = packed.triangles().data();
    const KSVec3<double> start = _segment.getStart();
    BoxTerms terms(_segmentF);
    uint32_t stack[BVHStaticPacked::kMaxDepth];
    unsigned top = 0;
    uint32_t ref = packed.root();
    for (;;) {
        if (ref & BVHStaticPacked::kLeaf) {
            const uint32_t i = ref & ~BVHStaticPacked::kLeaf;
            const BVHStaticPacked::Triangle& t = triangles[i];
            if (offerTriangle(t.triangle, packed.keys()[i], data.getMaterial(t.material)))
                terms = BoxTerms(_segmentF);
        } else {
            const BVHStaticPacked::Node& node = nodes[ref];
            if (meets(node.center, node.extent, terms)) {
                // The box's middle along the split axis is its centre there.
                const uint32_t axis = BVHStaticPacked::axisOf(node), left = BVHStaticPacked::leftOf(node);
                const bool leftFirst = start[axis] < node.center[axis];
                const uint32_t later = leftFirst ? node.child[1] : left;
                // The child that waits is read when the walk comes back: ask for it now.
                if (later & BVHStaticPacked::kLeaf)
                    __builtin_prefetch(&triangles[later & ~BVHStaticPacked::kLeaf]);
                else
                    __builtin_prefetch(&nodes[later]);
                stack[top++] = later;
                ref = leftFirst ? left : node.child[1];
                if (ref & BVHStaticPacked::kLeaf)
                    __builtin_prefetch(&triangles[ref & ~BVHStaticPacked::kLeaf]);
                continue;
            }
        }
        if (top == 0)
            return;
        ref = stack[--top];
    }
}

void BVHLineSegmentVisitor::apply(const BVHStaticBinary& node, const BVHStaticData& data)
{
    const KSBox<float>& box = node.getBoundingBox();
    if (box.empty() || !meets(box.getCenter(), BVHStaticPacked::queryExtent(box), BoxTerms(_segmentF)))
        return;
    node.traverse(*this, data, _segment.getStart());
}

void BVHLineSegmentVisitor::apply(const BVHStaticTriangle& leaf, const BVHStaticData& data)
{
    offerTriangle(leaf.getTriangle(data), {leaf.getIndex(0), leaf.getIndex(1), leaf.getIndex(2)},
                  data.getMaterial(leaf.getMaterialIndex()));
}

bool BVHLineSegmentVisitor::offerTriangle(const KSTriangle<float>& triangle, const TriangleKey& key,
                                          const BVHMaterial* material)
{
    KSVec3<float> hit;
    if (!triangle.intersects(_queryF, hit, 1e-4f))
        return false;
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
    if (t > _bestT || (t == _bestT && key >= _bestKey))
        return false;
    _bestT = t;
    _bestKey = key;
    _segment = KSLineSegment<double>(start, start + direction * t);
    // Boxes are tested on a segment a little longer than the hit, by more than the rounding
    // of single-precision coordinates of this size.
    const double length = std::sqrt(length2);
    if (length > 0.0) {
        const double scale = std::max({std::fabs(start.x()), std::fabs(start.y()), std::fabs(start.z())}) + length;
        const double reach = std::min(1.0, t + (1e-5 * length + 1e-6 * scale) / length);
        _segmentF = KSLineSegment<float>(KSLineSegment<double>(start, start + direction * reach));
    }
    _normal = KSVec3<double>(triangle.getNormal());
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
