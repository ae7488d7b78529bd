#pragma once
// The bounding-volume hierarchy (BVH): the collision structure beside the scene graph. Each
// terrain tile or model node carries its hierarchy in its scene user data; ground, contact
// and ray queries walk it with visitors (one apply per node kind). Nodes cache a bounding
// sphere, computed on demand and invalidated upward through the parents.
//
// Ownership: a group owns its children through shared handles; a child knows its parents
// by plain pointers, which a group removes when it lets the child go or dies. Nearly every
// node has one parent, kept in the node itself; only the others take a list.
//
// Memory: a ground cache makes a local tree of groups, transforms and geometries at every
// refill and lets the last one go, so each thread keeps the memory of the nodes it frees, a
// bounded list for each size, for the next ones it makes; a group's list of children comes
// from the same lists (a refill's groups hold a child or two each).
//
// Threads: a hierarchy is built by one thread and queried afterwards; nodes lock nothing
// (the bounding-sphere cache fills on the first query of a dirty node). Ids are atomic.

#include "keelson/math/sphere.hpp"
#include "keelson/threads/referenced.hpp"

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace keelson {

class BVHVisitor;

namespace collision_detail {
// A block of `bytes` from the nodes' lists of freed blocks (or the heap), and back.
void* takeNodeBlock(std::size_t bytes);
void giveNodeBlock(void* p, std::size_t bytes) noexcept;

// The allocator of a group's list of children: the nodes' own freed blocks.
template <class T>
struct ChildListAllocator {
    using value_type = T;
    ChildListAllocator() = default;
    template <class U>
    ChildListAllocator(const ChildListAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n)
    {
        if (n > std::size_t(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(takeNodeBlock(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { giveNodeBlock(p, n * sizeof(T)); }
    friend bool operator==(const ChildListAllocator&, const ChildListAllocator&) { return true; }
};
} // namespace collision_detail

class BVHNode : public KSReferenced
{
public:
    BVHNode() = default;
    BVHNode(const BVHNode&) = delete;
    BVHNode& operator=(const BVHNode&) = delete;
    virtual ~BVHNode() = default;

    virtual void accept(BVHVisitor& visitor) = 0;

    /// The cached sphere, recomputed first when dirty; radius < 0 means empty.
    const KSSphere<double>& getBoundingSphere()
    {
        if (_dirty) {
            _sphere = computeBoundingSphere();
            _dirty = false;
        }
        return _sphere;
    }
    /// Marks this node and every ancestor dirty (stops at a node already dirty).
    virtual void invalidateBound();
    void invalidateParentBound();

    /// A process-wide id for a moving body: 1, 2, 3, ... (0 stands for ground that does not
    /// move). Any thread.
    static uint32_t getNewId();

    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

protected:
    virtual KSSphere<double> computeBoundingSphere() = 0;

private:
    friend class BVHGroup;
    void addParent(BVHNode* parent);
    void removeParent(BVHNode* parent);

    bool _dirty = true;
    KSSphere<double> _sphere;
    BVHNode* _parent = nullptr;          // the first parent
    std::vector<BVHNode*> _moreParents; // any others
};

class BVHGroup : public BVHNode
{
public:
    BVHGroup() = default;
    ~BVHGroup() override;

    void accept(BVHVisitor& visitor) override;

    /// A null child or one already held is ignored.
    void addChild(const KSSharedPtr<BVHNode>& child);
    /// The same, taking the handle's reference over (the handle is left as it was where the
    /// child is ignored).
    void addChild(KSSharedPtr<BVHNode>&& child);
    /// A null child or one not held is ignored.
    void removeChild(BVHNode* child);
    void clear();
    void reserve(size_t n) { _children.reserve(n); }

    size_t getNumChildren() const { return _children.size(); }
    BVHNode* getChild(size_t i) const { return _children[i].get(); }
    void traverse(BVHVisitor& visitor);

protected:
    KSSphere<double> computeBoundingSphere() override;
    KSSphere<double> childrenSphere();

private:
    std::vector<KSSharedPtr<BVHNode>, collision_detail::ChildListAllocator<KSSharedPtr<BVHNode>>> _children;
};

/// A group kind for hierarchies paged in on demand. This program never makes one; every
/// visitor treats it exactly like a group.
class BVHPageNode : public BVHGroup
{
public:
    void accept(BVHVisitor& visitor) override;
};

} // namespace keelson
