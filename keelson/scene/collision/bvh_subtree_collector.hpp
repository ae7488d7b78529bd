#pragma once
// Copies the part of a hierarchy that lies within a sphere into a new, smaller hierarchy
// that shares everything it keeps: whole static subtrees inside the sphere, static data,
// line geometry and materials. Only groups, transforms, static geometries and inner static
// nodes over the kept pieces are new; a static geometry kept whole is the geometry itself,
// with its packed form. The ground cache fills its local tree with it.
//
// A static geometry kept in part holds the geometry it was taken from, and its new inner
// nodes borrow the kept subtrees without a reference each: a copy changes no count in the
// tree it reads. A whole tree with a packed form is walked over that form (made here if no
// query made it yet); the copy then holds the same triangles as the walk of the linked
// tree would, in a tree of another shape.
//
// Node lists: pushNodeList() moves the current list out to the caller and starts an empty
// one; popNodeList() appends what was collected to the saved list (one node as itself,
// several under a new group) and makes the saved list current again. The collector keeps the
// room of the lists it let go of for the next ones, so that a collector used again and again
// (a ground cache's) makes no list anew.
//
// Rounds: a collector used again and again around a point that moves a little each time (a
// ground cache refills every step) may be told where each round of walks starts
// (startRound()). A packed leaf kept in part is then remembered with what it kept, and the
// next round keeps the same part of the same leaf by sharing the node the last one made
// instead of making it again: the copies are the same, node for node and box for box, as a
// fresh collector's. A round holds the copies of static trees its walks made (and so the
// trees they were taken from) until the round after next starts.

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
    /// The same, taking the handle's reference over: when nothing was collected, the group
    /// is let go with the handle.
    void popNodeList(NodeList& saved, KSSharedPtr<BVHGroup>&& group);

    /// Null when nothing was collected, the single node, or a new group over all of them.
    KSSharedPtr<BVHNode> getNode() const;
    /// The same, moved out: the collected nodes' handles go to the caller (or under the new
    /// group) as they are, and the list is left empty with its room.
    KSSharedPtr<BVHNode> takeNode();
    bool haveNodes() const { return !_nodes.empty(); }
    /// Lets go of what was collected into the current list, keeping its room.
    void clearNodes();
    /// The walks that follow make a new round: the parts of leaves the last round kept are
    /// offered to them, and the round before it is let go.
    void startRound()
    {
        _rounds = true;
        _partCursor = 0;
        // Most rounds of a ground cache keep no part of a leaf, as the last ones did.
        if (!_parts.empty() || !_lastParts.empty())
            turnRound();
    }

    /// A part of a packed leaf a round kept: the leaf, which of its triangles, the node made
    /// of them (or the subtree borrowed) and its box, as the walk carries it (low and high
    /// corners, x, y and z in the first three of four).
    struct KeptLeafPart {
        const BVHStaticPacked* packed;
        uint32_t leaf;
        uint32_t kept;
        const BVHStaticNode* node;
        bool held;
        alignas(16) float lo[4];
        alignas(16) float hi[4];
    };

private:
    void addNode(const KSSharedPtr<BVHNode>& node);
    void addNode(KSSharedPtr<BVHNode>&& node);
    /// Every collected node moved under `group`, which the current list then takes; the
    /// collected list keeps its room for the next one.
    void adoptCollected(NodeList& collected, BVHGroup& group);
    /// Every node of the current list moved under `group`, which the list then holds alone.
    void groupCollected(KSSharedPtr<BVHGroup>&& group);
    /// Lists let go of keep their room for the next ones (a refill makes and drops one for
    /// every level of the scene it passes), up to kMostSpares of them.
    NodeList takeSpare();
    void giveSpare(NodeList&& list);
    /// The last round let go, this one's parts and copies its.
    void turnRound();
    /// Walks the children of a transform with the sphere in its frame; what they give goes
    /// under `copy` (held here, dropped when nothing was collected).
    void collectInFrame(BVHGroup& node, const KSSphere<double>& localSphere, KSSharedPtr<BVHGroup>&& copy);
    /// The static walk, one kind of node after the other without a virtual call; what it
    /// keeps of the node goes to _static.
    void collectStatic(const BVHStaticNode& node, const BVHStaticData& data);
    void collectBinary(const BVHStaticBinary& node, const BVHStaticData& data);
    /// The same over a whole tree's packed form, eight boxes and eight triangles at a time,
    /// keeping the same triangles (a copy of another shape over them; a triangle within
    /// rounding of the sphere's surface decided by its linked ancestors and its own test, as
    /// the linked walk decides it); false, with nothing kept, for a tree of a few triangles or
    /// a sphere too small for the walk's margin: the caller then takes the linked walk.
    bool collectPacked(const BVHStaticPacked& packed, const BVHStaticNode& root, const BVHStaticData& data);

    // What the static walk kept of the node it last visited (nothing when empty) and its box.
    BVHStaticBinary::Child _static;
    KSBox<float> _staticBox;
    NodeList _nodes;
    // The rounds' parts of leaves: the last round's and this round's (a walk's own at its
    // end until its copy is made); the copies that hold them; where the search of the last
    // round's goes on from (the walks meet the leaves in the same order round after round).
    std::vector<KeptLeafPart> _lastParts, _parts;
    std::vector<KSSharedPtr<BVHNode>> _lastCopies, _copies;
    size_t _partCursor = 0;
    bool _rounds = false;
    static constexpr size_t kMostSpares = 16;
    std::vector<NodeList> _spares;
    KSSphere<double> _sphere;
};

} // namespace keelson
