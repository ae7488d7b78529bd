#include "keelson/scene/collision/bvh_subtree_collector.hpp"

#include "keelson/scene/collision/bvh_intersect.hpp"
#include "keelson/scene/collision/bvh_line_geometry.hpp"
#include "keelson/scene/collision/bvh_transform.hpp"

#include <utility>

namespace keelson {

void BVHSubTreeCollector::addNode(const KSSharedPtr<BVHNode>& node)
{
    if (_nodes.empty())
        _nodes.reserve(64);
    _nodes.push_back(node);
}

void BVHSubTreeCollector::pushNodeList(NodeList& saved)
{
    saved = std::move(_nodes);
    _nodes = NodeList();
}

void BVHSubTreeCollector::popNodeList(NodeList& saved)
{
    NodeList collected = std::move(_nodes);
    _nodes = std::move(saved);
    saved = NodeList();
    if (collected.size() == 1) {
        addNode(collected.front());
    } else if (!collected.empty()) {
        KSSharedPtr<BVHGroup> group(new BVHGroup);
        group->reserve(collected.size());
        for (const KSSharedPtr<BVHNode>& n : collected)
            group->addChild(n);
        addNode(group);
    }
}

void BVHSubTreeCollector::popNodeList(NodeList& saved, BVHGroup* group)
{
    NodeList collected = std::move(_nodes);
    _nodes = std::move(saved);
    saved = NodeList();
    if (collected.empty())
        return;
    group->reserve(collected.size());
    for (const KSSharedPtr<BVHNode>& n : collected)
        group->addChild(n);
    addNode(group);
}

KSSharedPtr<BVHNode> BVHSubTreeCollector::getNode() const
{
    if (_nodes.empty())
        return {};
    if (_nodes.size() == 1)
        return _nodes.front();
    KSSharedPtr<BVHGroup> group(new BVHGroup);
    group->reserve(_nodes.size());
    for (const KSSharedPtr<BVHNode>& n : _nodes)
        group->addChild(n);
    return group;
}

void BVHSubTreeCollector::apply(BVHGroup& node)
{
    if (!intersects(_sphere, node.getBoundingSphere()))
        return;
    NodeList parent;
    pushNodeList(parent);
    node.traverse(*this);
    popNodeList(parent);
}

void BVHSubTreeCollector::apply(BVHPageNode& node) { apply(static_cast<BVHGroup&>(node)); }

void BVHSubTreeCollector::apply(BVHStaticGeometry& node)
{
    if (!intersects(_sphere, node.getBoundingSphere()))
        return;
    _static.reset();
    collectStatic(*node.getStaticTree(), *node.getStaticData());
    const BVHStaticBinary::Child kept = std::move(_static);
    const BVHStaticNode* root = kept.get();
    if (!root)
        return;
    // The whole tree kept: the geometry itself, whose packed form (made or not) the copy's
    // segment queries then walk, as queries of the original do.
    if (root == node.getStaticTree())
        addNode(&node);
    else
        addNode(new BVHStaticGeometry(root, node.getStaticDataPtr(), KSSharedPtr<BVHStaticGeometry>(&node)));
}

void BVHSubTreeCollector::apply(BVHLineGeometry& node)
{
    if (!intersects(_sphere, node.getBoundingSphere()))
        return;
    addNode(&node);
}

void BVHSubTreeCollector::collectInFrame(BVHGroup& node, const KSSphere<double>& localSphere, BVHGroup* copy)
{
    KSSharedPtr<BVHGroup> holder(copy);
    const KSSphere<double> kept = _sphere;
    _sphere = localSphere;
    NodeList parent;
    pushNodeList(parent);
    node.traverse(*this);
    // A frame whose children give nothing adds nothing.
    if (_nodes.empty())
        _nodes = std::move(parent);
    else
        popNodeList(parent, copy);
    _sphere = kept;
}

void BVHSubTreeCollector::apply(BVHTransform& node)
{
    if (!intersects(_sphere, node.getBoundingSphere()))
        return;
    BVHTransform* copy = new BVHTransform;
    copy->setTransform(node);
    collectInFrame(node, node.sphereToLocal(_sphere), copy);
}

void BVHSubTreeCollector::apply(BVHMotionTransform& node)
{
    if (!intersects(_sphere, node.getBoundingSphere()))
        return;
    KSSphere<double> local = node.sphereToLocal(_sphere, node.getStartTime());
    local.expandBy(node.sphereToLocal(_sphere, node.getEndTime()));
    BVHMotionTransform* copy = new BVHMotionTransform;
    copy->setTransform(node);
    collectInFrame(node, local, copy);
}

void BVHSubTreeCollector::collectStatic(const BVHStaticNode& node, const BVHStaticData& data)
{
    switch (node.getKind()) {
    case BVHStaticNode::kBinary:
        collectBinary(static_cast<const BVHStaticBinary&>(node), data);
        break;
    case BVHStaticNode::kTriangle: {
        const BVHStaticTriangle& leaf = static_cast<const BVHStaticTriangle&>(node);
        if (intersects(leaf.getTriangle(data), _sphere)) {
            _static = BVHStaticBinary::Child::borrow(&leaf);
            _staticBox = leaf.computeBoundingBox(data);
        }
        break;
    }
    default:
        node.accept(*this, data);
        break;
    }
}

void BVHSubTreeCollector::collectBinary(const BVHStaticBinary& node, const BVHStaticData& data)
{
    if (!intersects(node.getBoundingBox(), _sphere))
        return;
    if (_sphere.contains(farthestCorner(node.getBoundingBox(), _sphere.getCenter()))) {
        _static = BVHStaticBinary::Child::borrow(&node);
        _staticBox = node.getBoundingBox();
        return;
    }
    collectStatic(*node.getLeftChild(), data);
    BVHStaticBinary::Child left = std::move(_static);
    const KSBox<float> leftBox = _staticBox;
    collectStatic(*node.getRightChild(), data);
    if (left.get() && _static.get()) {
        // The box around both kept parts, as a box visitor of the two would make it.
        KSBox<float> box;
        box.expandBy(leftBox);
        box.expandBy(_staticBox);
        BVHStaticBinary::Child right = std::move(_static);
        _static = BVHStaticBinary::makeCopy(node.getSplitAxis(), std::move(left), std::move(right), box);
        _staticBox = box;
    } else if (left.get()) {
        _static = std::move(left);
        _staticBox = leftBox;
    }
}

void BVHSubTreeCollector::apply(const BVHStaticBinary& node, const BVHStaticData& data) { collectBinary(node, data); }

void BVHSubTreeCollector::apply(const BVHStaticTriangle& leaf, const BVHStaticData& data) { collectStatic(leaf, data); }

} // namespace keelson
