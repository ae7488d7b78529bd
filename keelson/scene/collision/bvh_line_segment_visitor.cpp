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
    node.getStaticTree()->accept(*this, *node.getStaticData());
}

void BVHLineSegmentVisitor::apply(const BVHStaticBinary& node, const BVHStaticData& data)
{
    if (!intersects(node.getBoundingBox(), _segmentF))
        return;
    node.traverse(*this, data, _segment.getStart());
}

void BVHLineSegmentVisitor::apply(const BVHStaticTriangle& leaf, const BVHStaticData& data)
{
    const KSTriangle<float> triangle = leaf.getTriangle(data);
    KSVec3<float> hit;
    if (!triangle.intersects(_segmentF, hit, 1e-4f))
        return;
    // The test runs in single precision; the point itself is placed on the triangle's plane
    // in double precision, so elevations come out to the precision of the frames above.
    const KSVec3<double> a(triangle.getBaseVertex());
    const KSVec3<double> n = KSVec3<double>(triangle.getEdge0()).cross(KSVec3<double>(triangle.getEdge1()));
    const double denom = n.dot(_segment.getDirection());
    KSVec3<double> point(hit);
    if (denom != 0.0) {
        const double t = std::clamp(n.dot(a - _segment.getStart()) / denom, 0.0, 1.0);
        point = _segment.getStart() + _segment.getDirection() * t;
    }
    setSegment(KSLineSegment<double>(_segment.getStart(), point));
    _normal = KSVec3<double>(triangle.getNormal());
    _linearVelocity = KSVec3<double>();
    _angularVelocity = KSVec3<double>();
    _material = data.getMaterial(leaf.getMaterialIndex());
    _id = 0;
    _haveHit = true;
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
