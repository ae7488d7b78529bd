#pragma once
// One scenery tile the tile manager knows: its bucket, the file name the pager asks the
// tile readers for (the decimal tile index and ".stg"), and the level-of-detail node under
// which the loaded tile hangs as child 0. The entry connects its node to the terrain branch
// and disconnects it again, and fits the node's visibility range to the current visibility.
// With the node goes the tile's scheduling state: a priority (higher is more urgent), a
// mark that the tile belongs to the current view, and an expiry time on the tile cache's
// clock.
//
// A tile counts as loaded once the pager has merged the loaded subgraph as the node's child,
// which happens during the viewer's update of the scene graph.
//
// The node can count its bound's recomputations in a TileBoundCount. A change anywhere under
// the node (the loaded tile arriving or leaving, objects added to it) marks its bound and its
// parents' bounds stale, and the next look at a parent's bound recomputes the node's: while
// the count of every tile node under a branch stands still, the branch's tiles are as they
// were (loaded or not, and of the same radius).
//
// Threads: main thread only; the count may also be raised by a thread that culls the scene.

#include "src/Scenery/scenery_pager.hpp"

#include "keelson/bucket/bucket.hpp"

#include <osg/LOD>
#include <osg/Referenced>
#include <osg/ref_ptr>

#include <atomic>
#include <cstdint>
#include <string>

/// How often tile nodes recomputed their bounds.
class TileBoundCount : public osg::Referenced
{
public:
    uint64_t value() const { return _value.load(std::memory_order_relaxed); }
    void raise() { _value.fetch_add(1, std::memory_order_relaxed); }

protected:
    ~TileBoundCount() override = default;

private:
    std::atomic<uint64_t> _value{0};
};

class TileEntry
{
public:
    static constexpr double kInitialRange = 10000.0;

    /// The tile's level-of-detail node; its first child is found without a virtual call.
    class TileNode : public osg::LOD
    {
    public:
        const osg::Node* firstChild() const { return _children.empty() ? nullptr : _children.front().get(); }
        osg::BoundingSphere computeBound() const override
        {
            if (boundCount)
                boundCount->raise();
            return osg::LOD::computeBound();
        }
        /// Sets child 0's far range (its near one is 0). Only this sets the node's ranges, so
        /// the range it set is kept beside the node: most frames change nothing, and then
        /// leave the node's range list unread.
        void fitFarRange(float range)
        {
            if (_farRange != range) {
                _farRange = range;
                setRange(0, 0.0f, range);
            }
        }

        osg::ref_ptr<TileBoundCount> boundCount;

    protected:
        ~TileNode() override = default;

    private:
        float _farRange = float(kInitialRange);
    };

    explicit TileEntry(const KSBucket& bucket);
    /// Bucket, name and scheduling state copied; a node of its own (no children) and an
    /// empty request slot.
    TileEntry(const TileEntry& other);
    TileEntry& operator=(const TileEntry&) = delete;
    ~TileEntry();

    const KSBucket& getTileBucket() const { return _tileBucket; }
    /// Invalidates the bucket (the cache marks entries it is about to free).
    void makeBucketBad() { _tileBucket.make_bad(); }
    const std::string& getTileFileName() const { return _tileFileName; }
    osg::LOD* getNode() const { return _node.get(); }
    TileNode* getTileNode() const { return _node.get(); }
    aerovane::DatabaseRequestSlot* getDatabaseRequest() const { return _databaseRequest.get(); }

    bool isLoaded() const { return _node->firstChild() != nullptr; }
    /// Not marked for the current view and wanted only until before `now`.
    bool isExpired(double now) const { return !_currentView && now > _timeExpired; }

    float getPriority() const { return _priority; }
    void setPriority(float priority) { _priority = priority; }
    bool isCurrentView() const { return _currentView; }
    void setCurrentView(bool current) { _currentView = current; }
    double getTimeExpired() const { return _timeExpired; }
    void setTimeExpired(double time) { _timeExpired = time; }

    void connectToSceneGraph(osg::Group* parent);
    void disconnectFromSceneGraph();
    /// Whether the node hangs under `parent` alone.
    bool isOnlyChildOf(const osg::Group* parent) const
    {
        return parent && _node->getNumParents() == 1 && _node->getParent(0) == parent;
    }
    /// The node raises `count` whenever it recomputes its bound (null: it counts nothing).
    void countBoundChanges(TileBoundCount* count) { _node->boundCount = count; }

    /// A loaded tile stays visible out to the visibility plus its own radius.
    void fitRangeToVisibility(float visibility)
    {
        if (const osg::Node* child = _node->firstChild())
            fitRange(visibility + child->getBound().radius());
    }
    /// The loaded tile's radius (negative for an empty one); 0 while none is loaded.
    float tileRadius() const
    {
        const osg::Node* child = _node->firstChild();
        return child ? child->getBound().radius() : 0.0f;
    }
    /// Sets child 0's far range.
    void fitRange(float range) { _node->fitFarRange(range); }

private:
    static osg::ref_ptr<TileNode> makeTileNode(const std::string& name);

    // What the frame's walk reads first.
    osg::ref_ptr<TileNode> _node;
    KSBucket _tileBucket;
    std::string _tileFileName;
    osg::ref_ptr<aerovane::DatabaseRequestSlot> _databaseRequest;
    float _priority;
    bool _currentView = false;
    double _timeExpired = -1.0;
};
