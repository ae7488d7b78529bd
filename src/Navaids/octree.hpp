#pragma once
// The spatial index of the navigation cache: earth-centred space cut into cubes, eleven
// levels deep from a root cube of 14,000 km, so that every leaf is a cube of 6835.9375 m.
// Every spatially indexed object of the cache sits in the leaf that contains its cartesian
// position (the `octree_node` column); the tree's nodes are rows of the `octree` table, each
// with the mask of its children. In memory the tree grows lazily as searches and inserts
// reach it: a branch reads its mask once, a leaf its contents once.
//
// Node ids: the root is 1; child i of node P is P * 8 + i. Child i spans from the parent's
// centre to its corner i: bit 0 set is the low-x half, bit 1 low y, bit 2 low z.
//
// Searches walk the nodes nearest first and measure straight-line distances in metres; a
// time budget in milliseconds bounds interactive searches. They walk a flat copy of the part
// of the tree in memory (branches, leaf ranges and the members' positions in contiguous
// arrays, laid out depth first, addressed by index), so a search follows no node pointers.
// The copy keeps in step with the tree: what a search reads from the cache it appends as it
// goes; any other change (an object written or removed, a node made on the way down, a new
// root) lays the copy out anew at the next search.
//
// Threads: the thread that owns the cache. The root belongs to the open cache: it is made
// when the cache opens and goes with it.

#include "src/Navaids/positioned.hpp"

#include "keelson/math/vec3.hpp"

#include <boost/container/small_vector.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <queue>
#include <vector>

namespace aerovane {

class PolyLine;
using PolyLineRef = KSSharedPtr<PolyLine>;
using PolyLineList = std::vector<PolyLineRef>;

namespace Octree {

struct Box {
    KSVec3<double> min, max;
    KSVec3<double> centre() const { return (min + max) * 0.5; }
    KSVec3<double> size() const { return max - min; }
    KSVec3<double> corner(int i) const
    {
        return {(i & 1) ? min.x() : max.x(), (i & 2) ? min.y() : max.y(), (i & 4) ? min.z() : max.z()};
    }
    KSVec3<double> nearestPoint(const KSVec3<double>& p) const;
    bool contains(const Box& other) const;
};

class Leaf;
class Node;
class NodePool;
class SearchIndex;

class Node
{
public:
    Node(int64_t id, const Box& box);
    virtual ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    virtual Leaf* leafForPosition(const KSVec3<double>& pos) = 0;

    int64_t id() const { return _id; }
    const Box& box() const { return _box; }
    /// Straight-line distance from the point to the nearest point of the node's cube.
    double distanceTo(const KSVec3<double>& pos) const;
    /// Its square.
    double distanceSqrTo(const KSVec3<double>& pos) const;

    // Map lines (polyline.hpp) hang off the smallest node whose cube holds them, in memory
    // only. New nodes made on the way down are recorded in the cache like any other.
    virtual Node* smallestNodeContaining(const Box& box) { return this; }
    void attachLine(const PolyLineRef& line);
    /// Appends this node's lines, and queues every existing child whose cube comes within
    /// `rangeM` of the point.
    virtual void collectLines(const KSVec3<double>& pos, double rangeM, PolyLineList& lines,
                              std::queue<Node*>& queue);

protected:
    int64_t _id;
    Box _box;
    PolyLineList _lines;
};

// A branch made with its public constructor (a root) owns the memory of every node made below
// it: they are laid out one after the other in large blocks, not one allocation a node, and
// the blocks go with the root.
class Branch : public Node
{
public:
    Branch(int64_t id, const Box& box);
    ~Branch() override;

    Leaf* leafForPosition(const KSVec3<double>& pos) override;
    /// The leaf of the position when it is in memory already; null otherwise (nothing is
    /// read or made).
    Leaf* loadedLeafFor(const KSVec3<double>& pos);
    /// Bit i set when child i exists in memory.
    int childMask() const;
    Node* smallestNodeContaining(const Box& box) override;
    void collectLines(const KSVec3<double>& pos, double rangeM, PolyLineList& lines,
                      std::queue<Node*>& queue) override;

private:
    friend class SearchIndex;
    friend class NodePool;
    void ensureChildrenLoaded();
    Node* childAt(int index);
    Branch(int64_t id, const Box& box, NodePool* pool);
    Node* makeChild(int index) const;
    Box childBox(int index) const;

    std::array<Node*, 8> _children{};
    bool _childrenLoaded = false;
    bool _childrenAreLeaves;
    // The root's pool, where this branch's children are made; only the root owns it.
    std::unique_ptr<NodePool> _ownPool;
    NodePool* _pool;
};

class Leaf : public Node
{
public:
    using Node::Node;

    Leaf* leafForPosition(const KSVec3<double>&) override { return this; }

    /// An object written under this leaf joins the contents when they are in memory already.
    void insertChild(AVPositioned::Type type, PositionedID id);
    void removeChild(PositionedID id);
    bool contentsLoaded() const { return _contentsLoaded; }

private:
    friend class SearchIndex;
    void ensureContentsLoaded();
    void insertSorted(int32_t type, PositionedID id);
    void refreshPositions();

    // Sorted by type, equal types in the order found; each object is kept once loaded, so a
    // warm search touches no map. Each loaded entry keeps a copy of its object's cartesian
    // position (the search index copies it on); an object that computes its position as it
    // goes (a moving carrier) is always asked.
    struct Entry {
        int32_t type = 0;
        bool asksObject = false;
        PositionedID id = 0;
        KSVec3<double> cart;
        AVPositionedRef object;
    };
    bool _contentsLoaded = false;
    // The count of position changes the copies were taken at.
    uint64_t _positionsAt = 0;
    // Most leaves hold one object or two: those sit in the leaf itself.
    boost::container::small_vector<Entry, 2> _contents;
};

/// Called whenever a positioned object's position changes: the leaves take their copies of
/// the positions anew at their next search.
void notePositionChanged();

/// How many times the searches' copy of the tree was laid out, anew or again, since the
/// process began (for tests and diagnostics).
uint64_t searchCopyLayouts();

/// Whether a walk from the root to a point's leaf may start from the leaf it ended in last
/// (on unless turned off; tests compare the trees built both ways).
void setWalksFromLastLeaf(bool on);

/// Whether the nearest-N searches go straight down to the point's own leaf first and see to
/// the rest of the tree on the way back up (on unless turned off; tests compare the finds
/// both ways).
void setNearestGoesDownFirst(bool on);

/// Whether a range's walk picks a branch's children by the box of its ball before it measures
/// them (on unless turned off; tests compare the finds and what the walk reads both ways).
void setRangesPickChildrenByBox(bool on);

/// The root of the open cache's tree; null while no cache is open.
Branch* rootBranch();
void setRootBranch(std::unique_ptr<Branch> root);
/// The root's id and cube.
std::unique_ptr<Branch> makeRootBranch();

/// The nearest `count` objects within `cutoffM` that the filter passes, nearest first.
/// True when the time budget ran out first (the results are then the nearest found so far).
bool findNearestN(const KSVec3<double>& pos, unsigned int count, double cutoffM, AVPositioned::Filter* filter,
                  AVPositionedList& results, int maxMs);
/// Every object within `rangeM` that the filter passes, nearest first; the same flag.
bool findAllWithinRange(const KSVec3<double>& pos, double rangeM, AVPositioned::Filter* filter,
                        AVPositionedList& results, int maxMs);

} // namespace Octree
} // namespace aerovane
