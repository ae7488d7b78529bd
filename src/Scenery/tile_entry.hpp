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
// Only the entry sets its node's ranges, so it keeps the range it set beside the node: the
// frame's fit then reads the node's child and its bound, not the node's range list.
//
// Threads: main thread only.

#include "src/Scenery/scenery_pager.hpp"

#include "keelson/bucket/bucket.hpp"

#include <osg/LOD>
#include <osg/ref_ptr>

#include <string>

class TileEntry
{
public:
    static constexpr double kInitialRange = 10000.0;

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
    /// A loaded tile stays visible out to the visibility plus its own radius.
    void fitRangeToVisibility(float visibility)
    {
        const osg::Node* child = _node->firstChild();
        if (!child)
            return;
        // Most frames change nothing: leave the node untouched then.
        const float range = visibility + child->getBound().radius();
        if (_rangeSet != range)
            setRange(range);
    }

private:
    /// The tile's level-of-detail node; its first child is found without a virtual call.
    class TileNode : public osg::LOD
    {
    public:
        const osg::Node* firstChild() const { return _children.empty() ? nullptr : _children.front().get(); }

    protected:
        ~TileNode() override = default;
    };
    static osg::ref_ptr<TileNode> makeTileNode(const std::string& name);
    void setRange(float range);

    // What the frame's walk reads first.
    osg::ref_ptr<TileNode> _node;
    float _rangeSet = float(kInitialRange); // child 0's far range, as set on the node (near 0)
    KSBucket _tileBucket;
    std::string _tileFileName;
    osg::ref_ptr<aerovane::DatabaseRequestSlot> _databaseRequest;
    float _priority;
    bool _currentView = false;
    double _timeExpired = -1.0;
};
