#pragma once
// The hit of a line segment nearest to its start: point, surface normal (the triangle's
// winding, not turned toward the segment), material, and inside a moving body its velocity
// at the segment's start, its rotation rate and its id (innermost body). Every hit shortens
// the segment, so later candidates must lie nearer. Results are in the frame of the node
// the walk started at. Allocates nothing.

#include "keelson/math/line_segment.hpp"
#include "keelson/math/triangle.hpp"
#include "keelson/scene/collision/bvh_material.hpp"
#include "keelson/scene/collision/bvh_visitor.hpp"

#include <cstdint>

namespace keelson {

class BVHNode;
class BVHStaticPacked;

class BVHLineSegmentVisitor : public BVHVisitor
{
public:
    explicit BVHLineSegmentVisitor(const KSLineSegment<double>& segment, double t = 0)
        : _segment(segment), _segmentF(segment), _time(t)
    {
    }

    bool empty() const { return !_haveHit; }
    KSVec3<double> getPoint() const { return _segment.getEnd(); }
    const KSVec3<double>& getNormal() const { return _normal; }
    const KSVec3<double>& getLinearVelocity() const { return _linearVelocity; }
    const KSVec3<double>& getAngularVelocity() const { return _angularVelocity; }
    const BVHMaterial* getMaterial() const { return _material; }
    uint32_t getId() const { return _id; }
    const KSLineSegment<double>& getLineSegment() const { return _segment; }
    double getTime() const { return _time; }

    void apply(const BVHStaticTriangle& leaf, const BVHStaticData& data) override;
    void apply(const BVHStaticBinary& node, const BVHStaticData& data) override;
    void apply(BVHStaticGeometry& node) override;
    void apply(BVHLineGeometry& node) override;
    void apply(BVHMotionTransform& node) override;
    void apply(BVHTransform& node) override;
    void apply(BVHPageNode& node) override;
    void apply(BVHGroup& node) override;

private:
    /// The walk over a whole tree's packed form.
    void walkPacked(const BVHStaticPacked& packed, const BVHStaticData& data);
    /// A triangle the segment meets: the segment ends there.
    void takeHit(const KSTriangle<float>& triangle, const KSVec3<float>& hit, const BVHMaterial* material);

    void setSegment(const KSLineSegment<double>& segment)
    {
        _segment = segment;
        _segmentF = KSLineSegment<float>(segment);
    }

    KSLineSegment<double> _segment;
    // The segment narrowed once for the single-precision box and triangle tests.
    KSLineSegment<float> _segmentF;
    double _time;
    KSVec3<double> _normal;
    KSVec3<double> _linearVelocity;
    KSVec3<double> _angularVelocity;
    const BVHMaterial* _material = nullptr;
    uint32_t _id = 0;
    bool _haveHit = false;
};

} // namespace keelson
