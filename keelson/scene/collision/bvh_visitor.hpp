#pragma once
// The reader of a bounding-volume hierarchy: one apply per node kind. Groups, transforms
// and static inner nodes descend only when the visitor calls their traverse, so each
// visitor chooses where to go. Static nodes come with the static data they index.

namespace keelson {

class BVHGroup;
class BVHLineGeometry;
class BVHMotionTransform;
class BVHPageNode;
class BVHStaticBinary;
class BVHStaticData;
class BVHStaticGeometry;
class BVHStaticTriangle;
class BVHTransform;

class BVHVisitor
{
public:
    virtual ~BVHVisitor() = default;
    virtual void apply(const BVHStaticTriangle& leaf, const BVHStaticData& data) = 0;
    virtual void apply(const BVHStaticBinary& node, const BVHStaticData& data) = 0;
    virtual void apply(BVHStaticGeometry& node) = 0;
    virtual void apply(BVHLineGeometry& node) = 0;
    virtual void apply(BVHMotionTransform& node) = 0;
    virtual void apply(BVHTransform& node) = 0;
    virtual void apply(BVHPageNode& node) = 0;
    virtual void apply(BVHGroup& node) = 0;
};

} // namespace keelson
