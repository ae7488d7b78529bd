#include "src/Scenery/tile_entry.hpp"

#include "keelson/debug/logstream.hpp"

#include <limits>

namespace {
osg::ref_ptr<osg::LOD> makeTileNode(const std::string& name)
{
    osg::ref_ptr<osg::LOD> node = new osg::LOD;
    node->setName(name);
    node->setRange(0, 0.0f, float(TileEntry::kInitialRange));
    return node;
}
} // namespace

TileEntry::TileEntry(const KSBucket& bucket)
    : _tileBucket(bucket), _tileFileName(bucket.indexString() + ".stg"), _node(makeTileNode(_tileFileName)),
      _databaseRequest(new aerovane::DatabaseRequestSlot), _priority(-std::numeric_limits<float>::max())
{
}

TileEntry::TileEntry(const TileEntry& other)
    : _tileBucket(other._tileBucket), _tileFileName(other._tileFileName), _node(makeTileNode(_tileFileName)),
      _databaseRequest(new aerovane::DatabaseRequestSlot), _priority(other._priority),
      _currentView(other._currentView), _timeExpired(other._timeExpired)
{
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
    if (_node->getNumParents() > 0)
        _node->getParent(0)->removeChild(_node.get());
}

void TileEntry::fitRangeToVisibility(float visibility)
{
    if (!isLoaded())
        return;
    // Most frames change nothing: leave the node untouched then.
    const float range = visibility + _node->getChild(0)->getBound().radius();
    if (_node->getMinRange(0) != 0.0f || _node->getMaxRange(0) != range)
        _node->setRange(0, 0.0f, range);
}
