#pragma once
// Copies the part of a hierarchy that lies within a sphere into a new, smaller hierarchy
// that shares everything it keeps: whole static subtrees inside the sphere, static data,
// line geometry and materials. Only groups, transforms, static geometries and inner static
// nodes on the paths to kept pieces are new; a static geometry kept whole is the geometry
// itself, with its packed form. The ground cache fills its local tree with it.
//
// A static geometry kept in part holds the geometry it was taken from, and its new inner
// nodes borrow the kept subtrees without a reference each: a copy changes no count in the
// tree it reads.
//
// Node lists: pushNodeList() moves the current list out to the caller and starts an empty
// one; popNodeList() appends what was collected to the saved list (one node as itself,
// several under a new group) and makes the saved list current again.

#include "keelson/math/sphere.hpp"
#include "keelson/scene/collision/bvh_node.hpp"
#include "keelson/scene/collision/bvh_static.hpp"
#include "keelson/scene/collision/bvh_visitor.hpp"

#include <vector>

namespace keelson {

class BVHSubTreeCollector : public BVHVisitor
{
public:
    using NodeList = std::vector<KSSharedPtr<BVHNode>>;

    explicit BVHSubTreeCollector(const KSSphere<double>& sphere = KSSphere<double>()) : _sphere(sphere) {}

    void setSphere(const KSSphere<double>& sphere) { _sphere = sphere; }
    const KSSphere<double>& getSphere() const { return _sphere; }

    void apply(const BVHStaticTriangle& leaf, const BVHStaticData& data) override;
    void apply(const BVHStaticBinary& node, const BVHStaticData& data) override;
    void apply(BVHStaticGeometry& node) override;
    void apply(BVHLineGeometry& node) override;
    void apply(BVHMotionTransform& node) override;
    void apply(BVHTransform& node) override;
    void apply(BVHPageNode& node) override;
    void apply(BVHGroup& node) override;

    /// The current list moves out to `saved`; a new, empty one starts.
    void pushNodeList(NodeList& saved);
    /// Appends what was collected to `saved` (one node as itself, several under a new
    /// group); `saved` becomes current again.
    void popNodeList(NodeList& saved);
    /// When something was collected, all of it becomes children of `group`, which is
    /// appended to `saved`; `saved` becomes current again.
    void popNodeList(NodeList& saved, BVHGroup* group);

    /// Null when nothing was collected, the single node, or a new group over all of them.
    KSSharedPtr<BVHNode> getNode() const;
    bool haveNodes() const { return !_nodes.empty(); }

private:
    void addNode(const KSSharedPtr<BVHNode>& node);
    /// Walks the children of a transform with the sphere in its frame; what they give goes
    /// under `copy` (held here, dropped when nothing was collected).
    void collectInFrame(BVHGroup& node, const KSSphere<double>& localSphere, BVHGroup* copy);
    /// The static walk, one kind of node after the other without a virtual call; what it
    /// keeps of the node goes to _static.
    void collectStatic(const BVHStaticNode& node, const BVHStaticData& data);
    void collectBinary(const BVHStaticBinary& node, const BVHStaticData& data);

    // What the static walk kept of the node it last visited (nothing when empty) and its box.
    BVHStaticBinary::Child _static;
    KSBox<float> _staticBox;
    NodeList _nodes;
    KSSphere<double> _sphere;
};

} // namespace keelson
