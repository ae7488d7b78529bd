#pragma once
// The surface point nearest to a centre within a search radius. Each find shrinks the
// radius to the distance found, and inner static nodes are entered near side first, so
// later subtrees are rejected early. Inside a moving body the point's velocity (at the
// centre's place in the body), rotation rate and the body id are reported. Results are in
// the frame of the node the walk started at. Allocates nothing.

#include "keelson/math/sphere.hpp"
#include "keelson/scene/collision/bvh_material.hpp"
#include "keelson/scene/collision/bvh_visitor.hpp"

#include <cstdint>

namespace keelson {

class BVHNearestPointVisitor : public BVHVisitor
{
public:
    BVHNearestPointVisitor(const KSSphere<double>& sphere, double t) : _sphere(sphere), _time(t) {}

    bool empty() const { return !_havePoint; }
    const KSVec3<double>& getPoint() const { return _point; }
    const KSVec3<double>& getLinearVelocity() const { return _linearVelocity; }
    const KSVec3<double>& getAngularVelocity() const { return _angularVelocity; }
    const BVHMaterial* getMaterial() const { return _material; }
    uint32_t getId() const { return _id; }
    const KSSphere<double>& getSphere() const { return _sphere; }

    void apply(const BVHStaticTriangle& leaf, const BVHStaticData& data) override;
    void apply(const BVHStaticBinary& node, const BVHStaticData& data) override;
    void apply(BVHStaticGeometry& node) override;
    void apply(BVHLineGeometry& node) override;
    void apply(BVHMotionTransform& node) override;
    void apply(BVHTransform& node) override;
    void apply(BVHPageNode& node) override;
    void apply(BVHGroup& node) override;

private:
    KSSphere<double> _sphere;
    double _time;
    KSVec3<double> _point;
    KSVec3<double> _linearVelocity;
    KSVec3<double> _angularVelocity;
    const BVHMaterial* _material = nullptr;
    uint32_t _id = 0;
    bool _havePoint = false;
};

} // namespace keelson
