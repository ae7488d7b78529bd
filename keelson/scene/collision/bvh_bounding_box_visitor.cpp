#include "keelson/scene/collision/bvh_bounding_box_visitor.hpp"

#include "keelson/scene/collision/bvh_line_geometry.hpp"
#include "keelson/scene/collision/bvh_transform.hpp"

namespace keelson {

void BVHBoundingBoxVisitor::apply(BVHLineGeometry& node) { expandBySphere(node); }
void BVHBoundingBoxVisitor::apply(BVHMotionTransform& node) { expandBySphere(node); }
void BVHBoundingBoxVisitor::apply(BVHTransform& node) { expandBySphere(node); }
void BVHBoundingBoxVisitor::apply(BVHPageNode& node) { expandBySphere(node); }

} // namespace keelson
