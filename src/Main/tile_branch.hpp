#pragma once
// AVTileBranch: the group the scenery hangs its terrain tiles under, keeping a flat list of
// the collision trees its tiles hold, each with the frame it lies in (relative to the
// branch). A ground cache refill reads the list instead of walking the nodes of every tile:
// a tile the refill's capsule does not reach costs one bound test, one it reaches costs a
// change of frame and the root tests of its trees, without the visitor's dispatch, node
// paths and user-data lookups of a walk.
//
// The list follows the scene without being told. The branch's children are compared with
// the tiles it listed at each look (a tile added, removed or replaced is seen), and each
// tile carries a bound callback that counts the recomputations of its bound: anything that
// changes below a tile (a loaded subgraph merged into it, a child added or removed, a
// transform moved) marks the tile's bound stale, the next look at it recomputes it, and the
// tile is listed again from its nodes. Listing a tile reads every bound below it, so that
// the next change below it reaches the tile's bound again.
//
// What the list stands for exactly, as the walk would find it: groups, geodes and drawables,
// matrix and position-attitude transforms in their parent's frame, levels of detail sized by
// distance (the children active at distance 0; their ranges, which change without a change of
// bound, are checked at each look). Below anything else in a tile (a moving body's velocity,
// a switch, a camera, another kind of transform or level of detail, a bound callback of its
// own) the list holds the node itself, in its frame, and the refill walks it as before; a
// tile whose own node has a bound callback of its own is walked whole. Node masks and the
// collision trees of the listed nodes are read when the tile is listed; the scenery sets
// both before a tile is merged.
//
// Beside the list, each tile listed in full of static trees (nothing walked, every tree with
// a root box, every frame rigid) gets a cull box: where its trees can be met, in one frame
// the branch shares among its tiles (the frame of the first tile listed). A refill over
// several tiles takes its sphere and probe into that frame once and turns away at once every
// tile whose cull box neither can reach, instead of changing into each tile's frame to test
// each tree's root box there; most tiles a refill's bound test lets through at the corner of
// tiles are such tiles. The box holds every tree's root box (the sphere's test) and the box
// its probe must meet (segmentBox), mapped corner by corner, grown by more than either test's
// rounding, so that a tile it turns away is one those tests turn away too.
//
// Between changes a refill need not look at each tile: the branch counts the recomputations
// of its own bound too, and anything that changes a tile's bound or the branch's children
// marks the branch's bound stale as well (a tile's bound, recomputed at the look, marks its
// parents stale when it goes stale again). A look that found every tile in view listed (none
// walked, none with levels of detail, every node mask letting the refill in) stamps the
// branch with its count; while the count stays, the tiles and their lists stand as that look
// left them, and a refill reads them without asking listed() of each (steady()). Node masks
// change without a change of bound, so a refill still reads each tile's mask.
//
// Threads: the main thread, which changes the scene and refills the caches; a tile's bound
// or the branch's may also be recomputed by a thread that culls the scene (the counts are
// atomic).

#include "keelson/math/matrix4.hpp"
#include "keelson/threads/referenced.hpp"
#include "keelson/scene/collision/bvh_node.hpp"
#include "keelson/scene/collision/bvh_static.hpp"
#include "keelson/scene/collision/bvh_transform.hpp"

#include <osg/Group>
#include <osg/LOD>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <typeindex>
#include <vector>

class AVTileBranch : public osg::Group
{
public:
    /// Counts the recomputations of one tile node's bound; shared by every branch that holds
    /// the node.
    class BoundWatch : public osg::Node::ComputeBoundingSphereCallback
    {
    public:
        osg::BoundingSphere computeBound(const osg::Node& node) const override
        {
            _count.fetch_add(1, std::memory_order_relaxed);
            return node.computeBound();
        }
        uint64_t count() const { return _count.load(std::memory_order_relaxed); }

    private:
        mutable std::atomic<uint64_t> _count{0};
    };

    /// A collision tree of a tile, and the node that holds it (whose bound, in the tree's
    /// frame, culls a tree without a root box).
    struct Tree {
        KSSharedPtr<keelson::BVHNode> node;
        const osg::Node* holder = nullptr;
    };
    /// The trees of one frame: the branch's own (inBranchFrame) or a transform's below it.
    struct Frame {
        bool inBranchFrame = true;
        KSMatrix4<double> toLocal, toWorld; // from and to the branch's frame
        // The frame as a collision transform, whose matrices and their inverses a refill
        // copies into the transform it gathers below, instead of inverting them anew.
        KSSharedPtr<keelson::BVHTransform> transform;
        std::vector<Tree> trees;
        // Nodes below which the list does not stand for the scene exactly (see above): a
        // refill walks them, in this frame, as it would have.
        std::vector<osg::Node*> walked;
    };
    /// A level of detail inside a tile and which of its children were active when listed.
    struct LevelOfDetail {
        const osg::LOD* node = nullptr;
        uint64_t active = 0;
    };
    /// Where a tile's trees lie in the branch's cull frame (see above).
    struct Cull {
        bool usable = false; // false: the tile is never turned away by its cull box
        // false: a tree's packed form was not made when the box was, and the box its probe
        // must meet shrinks once it is (see settleCull)
        bool settled = true;
        // The box, rounded outwards to single precision (a fourth lane of zeros); an empty
        // one meets nothing.
        alignas(16) float lo[4] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                                   std::numeric_limits<float>::max(), 0};
        alignas(16) float hi[4] = {-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                                   -std::numeric_limits<float>::max(), 0};
    };
    /// A double as a float below (down) or above (up) it: moved first by more than the
    /// rounding to single precision (a relative 6e-8) can take back.
    static float floatDown(double v) { return float(v - (std::fabs(v) * 1e-6 + 1e-6)); }
    static float floatUp(double v) { return float(v + (std::fabs(v) * 1e-6 + 1e-6)); }
    /// One child of the branch.
    struct Tile {
        osg::ref_ptr<osg::Node> node;
        osg::ref_ptr<BoundWatch> watch; // null: the tile is walked
        uint64_t listedAt = ~uint64_t(0);  // the watch's count when last listed
        bool walk = false; // the whole tile is walked
        std::vector<Frame> frames;
        std::vector<LevelOfDetail> levels;
        Cull cull;
    };

    AVTileBranch() = default;

    /// A kind of osg::LOD that traverses as its base does (the scenery's tile nodes): listed
    /// like an osg::LOD.
    void listAsLevelOfDetail(const std::type_info& type) { _levelTypes.emplace_back(type); }

    /// The tiles in child order, after following changes of the children. Main thread.
    std::vector<Tile>& tiles();
    /// Whether the tile's list stands for it (false: walk it), listing it again first where
    /// it changed. Main thread. A refill asks it of every tile: a tile without levels of
    /// detail whose bound was not recomputed since it was listed is answered here.
    bool listed(Tile& tile)
    {
        if (tile.watch && tile.levels.empty()) {
            tile.node->getBound(); // a stale bound is recomputed here, which the watch counts
            if (tile.watch->count() == tile.listedAt)
                return !tile.walk;
        }
        return listedInFull(tile);
    }

    /// Whether the tiles and their lists stand as the last whole look left them (see above):
    /// then every tile is listed, and tiles() and listed() would change nothing. Main thread.
    bool steady()
    {
        getBound(); // a stale bound is recomputed here, which the count counts
        return _steadyAt == _boundCount.load(std::memory_order_relaxed) && !getComputeBoundingSphereCallback();
    }
    /// The tiles as the last look left them; only while steady().
    std::vector<Tile>& listedTiles() { return _tiles; }
    /// Starts a whole look at the tiles (tiles(), then listed() of each): the count it stands
    /// for.
    uint64_t startLook()
    {
        getBound();
        return _boundCount.load(std::memory_order_relaxed);
    }
    /// Ends the look started at `at`; `whole`: every tile was in view and listed, none with
    /// levels of detail. Stamps the branch steady where nothing changed during the look.
    void endLook(uint64_t at, bool whole)
    {
        const bool still = _boundingSphereComputed && at == _boundCount.load(std::memory_order_relaxed)
                           && !getComputeBoundingSphereCallback();
        _steadyAt = whole && still ? at : kNever;
        if (_steadyAt != kNever)
            _cullStamp = newCullStamp();
    }
    /// A number no branch had before, made anew whenever a look stamps the branch steady and
    /// whenever a tile's cull box is made again: while steady() and it stays, the tiles and
    /// their cull boxes stand as they were when a refill read it. Main thread.
    uint64_t cullStamp() const { return _cullStamp; }

    /// Which children of a level of detail a walk at distance 0 enters (bit i for child i).
    static uint64_t activeChildren(const osg::LOD& lod);

    /// The matrix from the branch's frame to the frame of its tiles' cull boxes, chosen when
    /// the first tile is listed (identity before) and kept.
    const KSMatrix4<double>& cullToLocal() const { return _cullToLocal; }
    /// Makes the tile's cull box again where a packed form was made since (listed tiles only).
    void settleCull(Tile& tile) { makeCull(tile); }

    /// The root box of a whole static tree (a static geometry over a binary root), whose
    /// tests stand for the tree's; null for any other node.
    static const KSBox<float>* rootBoxOf(const keelson::BVHNode& node)
    {
        if (typeid(node) != typeid(keelson::BVHStaticGeometry))
            return nullptr;
        const keelson::BVHStaticNode* root = static_cast<const keelson::BVHStaticGeometry&>(node).getStaticTree();
        if (!root || root->getKind() != keelson::BVHStaticNode::kBinary)
            return nullptr;
        return &static_cast<const keelson::BVHStaticBinary*>(root)->getBoundingBox();
    }
    /// The box a segment must meet to find anything in a static tree of root box `root`: its
    /// packed form's box of grown leaves where the form is made (`packed`), else the root box
    /// grown as the walk grows it.
    static KSBox<float> segmentBox(const keelson::BVHStaticPacked* packed, const KSBox<float>& root)
    {
        return packed ? packed->hitBox() : keelson::BVHStaticPacked::queryBox(root);
    }

protected:
    ~AVTileBranch() override;
    osg::BoundingSphere computeBound() const override
    {
        _boundCount.fetch_add(1, std::memory_order_relaxed);
        return osg::Group::computeBound();
    }

private:
    /// The whole look of listed(): levels of detail, a changed tile listed again.
    bool listedInFull(Tile& tile);
    void followChildren();
    void list(Tile& tile);
    void makeCull(Tile& tile);
    void listNode(Tile& tile, osg::Node& node, size_t frame, const osg::Matrixd& toWorld, const osg::Matrixd& toLocal);
    bool isLevelOfDetail(const osg::Node& node) const;
    static void release(Tile& tile);
    static uint64_t newCullStamp();

    std::vector<Tile> _tiles;
    std::vector<std::type_index> _levelTypes;
    KSMatrix4<double> _cullToLocal;
    bool _haveCullFrame = false;
    static constexpr uint64_t kNever = ~uint64_t(0);
    mutable std::atomic<uint64_t> _boundCount{0}; // recomputations of the branch's own bound
    uint64_t _steadyAt = kNever;                  // the count the last whole look stamped
    uint64_t _cullStamp = newCullStamp();
};
