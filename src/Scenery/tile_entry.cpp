/*
 * Gives each entry a childless level-of-detail node of its own, so it starts as not loaded, and
 * links that node into the scene graph or takes it out. The entry keeps its reference throughout,
 * so a disconnected node lives on and can be connected again.
 */
#include "src/Scenery/tile_entry.hpp"

#include "keelson/debug/logstream.hpp"

#include <limits>

osg::ref_ptr<TileEntry::TileNode> TileEntry::makeTileNode(const std::string& name)
{
    osg::ref_ptr<TileNode> node = new TileNode;
    node->setName(name);
    // Must equal the initial _farRange of TileNode: fitFarRange() skips a range it believes is
    // already set.
    node->setRange(0, 0.0f, float(TileEntry::kInitialRange));
    return node;
}

TileEntry::TileEntry(const KSBucket& bucket)
    : _tileBucket(bucket), _tileFileName(bucket.indexString() + ".stg"),
      _databaseRequest(new aerovane::DatabaseRequestSlot), _priority(-std::numeric_limits<float>::max())
{
    // Bound changes are not counted until TileCache::insertTile() hands the node a count.
    _node = makeTileNode(_tileFileName);
}

TileEntry::TileEntry(const TileEntry& other)
    : _tileBucket(other._tileBucket), _tileFileName(other._tileFileName),
      _databaseRequest(new aerovane::DatabaseRequestSlot), _priority(other._priority),
      _currentView(other._currentView), _timeExpired(other._timeExpired)
{
    _node = makeTileNode(_tileFileName);
}

TileEntry::~TileEntry() = default;

void TileEntry::connectToSceneGraph(osg::Group* parent)
{
    if (!parent)
        return;
    parent->addChild(_node.get());
    KS_LOG(KS_TERRAIN, KS_DEBUG, "connected a tile into scene graph.  _node = " << _node.get());
    KS_LOG(KS_TERRAIN, KS_DEBUG, "num parents now = " << _node->getNumParents());
}

void TileEntry::disconnectFromSceneGraph()
{
    if (isLoaded())
        KS_LOG(KS_TERRAIN, KS_DEBUG, "removing a fully loaded tile!  _node = " << _node.get());
    else
        KS_LOG(KS_TERRAIN, KS_DEBUG, "removing a not-fully loaded tile!");
    // getParent(0) needs a parent to exist; the test lets an entry that was never connected be
    // disconnected too.
    if (_node->getNumParents() > 0)
        _node->getParent(0)->removeChild(_node.get());
}
