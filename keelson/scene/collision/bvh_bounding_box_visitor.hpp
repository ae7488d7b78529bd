#pragma once
// The single-precision box around what it visits: triangles by their corners, inner static
// nodes by their stored box, every other node by the cube around its bounding sphere. It
// does not descend.

#include "keelson/math/sphere.hpp"
#include "keelson/scene/collision/bvh_node.hpp"
#include "keelson/scene/collision/bvh_static.hpp"
#include "keelson/scene/collision/bvh_visitor.hpp"

namespace keelson {

class BVHBoundingBoxVisitor : public BVHVisitor
{
public:
    const KSBox<float>& getBox() const { return _box; }

    void apply(const BVHStaticTriangle& leaf, const BVHStaticData& data) override { _box.expandBy(leaf.computeBoundingBox(data)); }
    void apply(const BVHStaticBinary& node, const BVHStaticData&) override { _box.expandBy(node.getBoundingBox()); }
    void apply(BVHStaticGeometry& node) override { expandBySphere(node); }
    void apply(BVHLineGeometry& node) override;
    void apply(BVHMotionTransform& node) override;
    void apply(BVHTransform& node) override;
    void apply(BVHPageNode& node) override;
    void apply(BVHGroup& node) override { expandBySphere(node); }

private:
    void expandBySphere(BVHNode& node)
    {
        const KSSphere<double>& s = node.getBoundingSphere();
        if (s.empty())
            return;
        const KSVec3<double> r(s.getRadius(), s.getRadius(), s.getRadius());
        _box.expandBy(KSVec3<float>(s.getCenter() - r));
        _box.expandBy(KSVec3<float>(s.getCenter() + r));
    }

    KSBox<float> _box;
};

} // namespace keelson
