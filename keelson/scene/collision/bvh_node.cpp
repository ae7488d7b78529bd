/*
 * Keeps the links between groups and children in step in both directions, and the cached bounding
 * spheres with them. A change to a group's children marks it and its ancestors dirty; the next
 * sphere query recomputes on the way down, through the children that are dirty too. Node memory is
 * taken from and given back to shared block lists by size.
 */
#include "keelson/scene/collision/bvh_node.hpp"

#include "keelson/scene/collision/bvh_block_lists.hpp"
#include "keelson/scene/collision/bvh_visitor.hpp"

#include <algorithm>
#include <atomic>

namespace keelson {

void BVHNode::invalidateBound()
{
    // A dirty node's ancestors are dirty already: a group becomes clean only by asking its
    // children for their spheres, which cleans them first, and adding a child dirties the group.
    if (_dirty)
        return;
    invalidateParentBound();
    _dirty = true;
}

void BVHNode::invalidateParentBound()
{
    if (_parent)
        _parent->invalidateBound();
    for (BVHNode* parent : _moreParents)
        parent->invalidateBound();
}

uint32_t BVHNode::getNewId()
{
    static std::atomic<uint32_t> counter{0};
    return ++counter;
}

void BVHNode::addParent(BVHNode* parent)
{
    if (_parent == parent || std::find(_moreParents.begin(), _moreParents.end(), parent) != _moreParents.end())
        return;
    if (!_parent)
        _parent = parent;
    else
        _moreParents.push_back(parent);
}

void BVHNode::removeParent(BVHNode* parent)
{
    if (_parent == parent) {
        // The next of the others, if any, becomes the first.
        if (_moreParents.empty()) {
            _parent = nullptr;
        } else {
            // Keeps `_parent` set while any parent is left, as addParent() expects: with parents
            // A, B and C, removing A makes B the first and leaves C in the list.
            _parent = _moreParents.front();
            _moreParents.erase(_moreParents.begin());
        }
        return;
    }
    auto it = std::find(_moreParents.begin(), _moreParents.end(), parent);
    if (it != _moreParents.end())
        _moreParents.erase(it);
}

namespace {
// Nodes of every kind, in 16-byte classes up to 1 KB, 256 kept a class.
using NodeBlocks = collision_detail::BlockLists<16, 1024, 256>;
} // namespace

void* collision_detail::takeNodeBlock(std::size_t bytes) { return NodeBlocks::take(bytes); }

void collision_detail::giveNodeBlock(void* p, std::size_t bytes) noexcept { NodeBlocks::give(p, bytes); }

void* BVHNode::operator new(std::size_t size) { return NodeBlocks::take(size); }

// The virtual destructor makes `size` that of the whole derived object, the same size its block
// was taken with.
void BVHNode::operator delete(void* p, std::size_t size) noexcept { NodeBlocks::give(p, size); }

BVHGroup::~BVHGroup()
{
    // A child held elsewhere outlives this group, and its plain pointer here would dangle at its
    // next invalidation.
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

void BVHGroup::addChild(KSSharedPtr<BVHNode>&& child)
{
    if (!child || std::find(_children.begin(), _children.end(), child) != _children.end())
        return;
    invalidateBound();
    child->addParent(this);
    _children.push_back(std::move(child));
}

void BVHGroup::removeChild(BVHNode* child)
{
    auto it = std::find_if(_children.begin(), _children.end(),
                           [child](const KSSharedPtr<BVHNode>& c) { return c.get() == child; });
    if (!child || it == _children.end())
        return;
    invalidateBound();
    // Must come before the erase, which may drop the last reference and free the child.
    child->removeParent(this);
    _children.erase(it);
}

void BVHGroup::clear()
{
    // The children go from the last back, as removeChild() of each would let them go.
    while (!_children.empty()) {
        _children.back()->removeParent(this);
        _children.pop_back();
    }
    invalidateBound();
}

void BVHGroup::traverse(BVHVisitor& visitor)
{
    // A visitor must not add or remove children of this group during the walk, as that would
    // invalidate the loop's iterators.
    for (const KSSharedPtr<BVHNode>& child : _children)
        child->accept(visitor);
}

KSSphere<double> BVHGroup::childrenSphere()
{
    KSSphere<double> sphere;
    // Asking a dirty child recomputes and caches its sphere as well, so one query at the top
    // refreshes the dirty nodes below.
    for (const KSSharedPtr<BVHNode>& child : _children)
        sphere.expandBy(child->getBoundingSphere());
    return sphere;
}

KSSphere<double> BVHGroup::computeBoundingSphere() { return childrenSphere(); }

void BVHPageNode::accept(BVHVisitor& visitor) { visitor.apply(*this); }

} // namespace keelson
