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

// Freed nodes' memory, a list through the blocks themselves for each size up to kLargest
// (in steps of kStep), kept per thread up to a bound. The lists give their blocks back when
// their thread ends; nodes freed on that thread after then go to the heap at once.
struct NodeFreeLists {
    static constexpr size_t kStep = 16, kLargest = 1024, kMostKept = 256;
    void* head[kLargest / kStep] = {};
    size_t count[kLargest / kStep] = {};
    ~NodeFreeLists();
};
thread_local NodeFreeLists nodeFreeLists;
thread_local bool nodeFreeListsGone = false;

NodeFreeLists::~NodeFreeLists()
{
    nodeFreeListsGone = true;
    for (void*& list : head)
        while (list) {
            void* next = *static_cast<void**>(list);
            ::operator delete(list);
            list = next;
        }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepFreedNodes = false; // the address checker is to see every node's memory freed
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeepFreedNodes = false;
#else
constexpr bool kKeepFreedNodes = true;
#endif
#else
constexpr bool kKeepFreedNodes = true;
#endif

/// The list of blocks for nodes of `size` bytes (each block of the size rounded up to a
/// step); none for a size beyond the last step.
inline bool nodeListOf(std::size_t size, std::size_t& index)
{
    if (!kKeepFreedNodes || size == 0 || size > NodeFreeLists::kLargest)
        return false;
    index = (size + NodeFreeLists::kStep - 1) / NodeFreeLists::kStep - 1;
    return true;
}

} // namespace

void* BVHNode::operator new(std::size_t size)
{
    std::size_t i = 0;
    if (nodeListOf(size, i) && !nodeFreeListsGone && nodeFreeLists.head[i]) {
        NodeFreeLists& lists = nodeFreeLists;
        void* p = lists.head[i];
        lists.head[i] = *static_cast<void**>(p);
        --lists.count[i];
        return p;
    }
    return ::operator new(nodeListOf(size, i) ? (i + 1) * NodeFreeLists::kStep : size);
}

void BVHNode::operator delete(void* p, std::size_t size) noexcept
{
    if (!p)
        return;
    std::size_t i = 0;
    if (nodeListOf(size, i) && !nodeFreeListsGone) {
        NodeFreeLists& lists = nodeFreeLists;
        if (lists.count[i] < NodeFreeLists::kMostKept) {
            *static_cast<void**>(p) = lists.head[i];
            lists.head[i] = p;
            ++lists.count[i];
            return;
        }
    }
    ::operator delete(p);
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
