#include "keelson/scene/collision/bvh_node.hpp"

#include "keelson/scene/collision/bvh_visitor.hpp"

#include <algorithm>
#include <atomic>

namespace keelson {

void BVHNode::invalidateBound()
{
    if (_dirty)
        return;
    invalidateParentBound();
    _dirty = true;
}

void BVHNode::invalidateParentBound()
{
    for (BVHNode* parent : _parents)
        parent->invalidateBound();
}

uint32_t BVHNode::getNewId()
{
    static std::atomic<uint32_t> counter{0};
    return ++counter;
}

void BVHNode::addParent(BVHNode* parent)
{
    if (std::find(_parents.begin(), _parents.end(), parent) == _parents.end())
        _parents.push_back(parent);
}

void BVHNode::removeParent(BVHNode* parent)
{
    auto it = std::find(_parents.begin(), _parents.end(), parent);
    if (it != _parents.end())
        _parents.erase(it);
}

BVHGroup::~BVHGroup()
{
    for (const KSSharedPtr<BVHNode>& child : _children)
        child->removeParent(this);
}

void BVHGroup::accept(BVHVisitor& visitor) { visitor.apply(*this); }

void BVHGroup::addChild(const KSSharedPtr<BVHNode>& child)
{
    if (!child || std::find(_children.begin(), _children.end(), child) != _children.end())
        return;
    invalidateBound();
    child->addParent(this);
    _children.push_back(child);
}

void BVHGroup::removeChild(BVHNode* child)
{
    auto it = std::find_if(_children.begin(), _children.end(),
                           [child](const KSSharedPtr<BVHNode>& c) { return c.get() == child; });
    if (!child || it == _children.end())
        return;
    invalidateBound();
    child->removeParent(this);
    _children.erase(it);
}

void BVHGroup::clear()
{
    while (!_children.empty())
        removeChild(_children.back().get());
    invalidateBound();
}

void BVHGroup::traverse(BVHVisitor& visitor)
{
    for (const KSSharedPtr<BVHNode>& child : _children)
        child->accept(visitor);
}

KSSphere<double> BVHGroup::childrenSphere()
{
    KSSphere<double> sphere;
    for (const KSSharedPtr<BVHNode>& child : _children)
        sphere.expandBy(child->getBoundingSphere());
    return sphere;
}

KSSphere<double> BVHGroup::computeBoundingSphere() { return childrenSphere(); }

void BVHPageNode::accept(BVHVisitor& visitor) { visitor.apply(*this); }

} // namespace keelson
