/*
 * Keeps the tile entries and their walk slots as two arrays in step: insertAt() and eraseAt()
 * change both at the same index. An entry comes in through insertTile(), stays wanted through
 * requestTile() and releaseCurrentView(), and goes out through freeEntry() or eraseEntry(). Expiry
 * is judged against _currentTime, so the clock must be set before tiles are requested or picked.
 * pickTileToDrop() and firstExpiredTile() only name a key; removing that entry is up to the
 * caller.
 */
#include "src/Scenery/tile_cache.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <limits>
#include <vector>

TileCache::~TileCache()
{
    // A parent group holds its own reference to a tile's node, so destroying the entry alone would
    // leave the tile in the scene.
    for (auto& [key, entry] : _tiles)
        if (entry)
            entry->disconnectFromSceneGraph();
    _tiles.clear();
    _walk.clear();
}

void TileCache::init()
{
    KS_LOG(KS_TERRAIN, KS_INFO, "Initializing the tile cache.");
    KS_LOG(KS_TERRAIN, KS_INFO, "  max cache size = " << _maxCacheSize);
    KS_LOG(KS_TERRAIN, KS_INFO, "  current cache size = " << _tiles.size());
    clearLoaded();
    KS_LOG(KS_TERRAIN, KS_INFO, "  done with init()");
}

void TileCache::clearLoaded()
{
    // The keys are gathered first because freeEntry() erases from _tiles, which would invalidate
    // the iterators of a loop over it.
    std::vector<int32_t> loaded;
    for (auto& [key, entry] : _tiles) {
        if (entry && entry->isLoaded()) {
            entry->makeBucketBad();
            loaded.push_back(key);
        }
    }
    for (int32_t key : loaded)
        freeEntry(key);
}

namespace {
bool keyBelow(const TileCache::Map::value_type& entry, int32_t key) { return entry.first < key; }
} // namespace

TileCache::Map::const_iterator TileCache::find(int32_t key) const
{
    // With keys 10, 20 and 30, a search for 25 stops at 30; the key test turns that into the end.
    const auto it = std::lower_bound(_tiles.begin(), _tiles.end(), key, keyBelow);
    return it != _tiles.end() && it->first == key ? it : _tiles.end();
}

TileCache::Map::iterator TileCache::find(int32_t key)
{
    const auto it = std::lower_bound(_tiles.begin(), _tiles.end(), key, keyBelow);
    return it != _tiles.end() && it->first == key ? it : _tiles.end();
}

void TileCache::freeEntry(int32_t key)
{
    auto it = find(key);
    if (it == _tiles.end())
        return;
    KS_LOG(KS_TERRAIN, KS_DEBUG, "FREEING CACHE ENTRY = " << key);
    if (it->second)
        it->second->disconnectFromSceneGraph();
    eraseAt(it);
}

// Unlike freeEntry(), this leaves the node under its parents. The node stops counting, or its
// bound changes would still force full walks here.
std::unique_ptr<TileEntry> TileCache::eraseEntry(int32_t key)
{
    auto it = find(key);
    if (it == _tiles.end())
        return nullptr;
    std::unique_ptr<TileEntry> entry = std::move(it->second);
    eraseAt(it);
    entry->countBoundChanges(nullptr);
    return entry;
}

TileCache::Map::iterator TileCache::insertAt(Map::const_iterator at, int32_t key, std::unique_ptr<TileEntry> entry)
{
    // The offset is taken before _tiles grows, which may invalidate `at`. The new slot is
    // unsettled, so the next walk looks at the entry even if the bound count stood still.
    _walk.emplace(_walk.begin() + (at - _tiles.cbegin()));
    return _tiles.emplace(at, key, std::move(entry));
}

void TileCache::eraseAt(Map::iterator at)
{
    _walk.erase(_walk.begin() + (at - _tiles.begin()));
    _tiles.erase(at);
}

bool TileCache::insertTile(std::unique_ptr<TileEntry> entry)
{
    if (!entry || !entry->getTileBucket().isValid())
        return false;
    const int32_t key = entry->getTileBucket().index();
    const auto at = std::lower_bound(_tiles.begin(), _tiles.end(), key, keyBelow);
    if (at != _tiles.end() && at->first == key)
        return false;
    // At clock 50 a new entry's expiry of -1 becomes 50; isExpired() needs a later clock, so the
    // tile is not up for dropping yet.
    entry->setTimeExpired(std::max(entry->getTimeExpired(), _currentTime));
    entry->countBoundChanges(_boundCount.get());
    insertAt(at, key, std::move(entry));
    return true;
}

void TileCache::requestTile(TileEntry* entry, float priority, bool currentView, double duration)
{
    if (!entry || (!currentView && !(duration > 0.0)))
        return;
    // An expired entry takes the new priority even if it is lower, a wanted one only moves up: at
    // -5, a request of -9 counts only after expiry. This must come before the expiry is extended
    // below.
    if (entry->isExpired(_currentTime) || priority > entry->getPriority())
        entry->setPriority(priority);
    entry->setTimeExpired(std::max(entry->getTimeExpired(), _currentTime + duration));
    if (currentView)
        entry->setCurrentView(true);
}

void TileCache::releaseCurrentView()
{
    for (auto& [key, entry] : _tiles) {
        if (entry && entry->isCurrentView()) {
            entry->setTimeExpired(std::max(entry->getTimeExpired(), _currentTime));
            entry->setCurrentView(false);
        }
    }
}

void TileCache::lookAtTile(size_t i, float visibility, const osg::Group* branch, std::vector<TileEntry*>& waiting)
{
    TileEntry* entry = _tiles[i].second.get();
    if (!entry) {
        KS_LOG(KS_TERRAIN, KS_ALERT, "Warning: empty tile in cache!");
        return;
    }
    entry->fitRangeToVisibility(visibility);
    const bool loaded = entry->isLoaded();
    WalkSlot& slot = _walk[i];
    slot.node = entry->getTileNode();
    slot.radius = entry->tileRadius();
    // The walk's look at the branch's bound covers only nodes under it, so a tile hanging
    // elsewhere is looked at every time.
    slot.settled = loaded && entry->isOnlyChildOf(branch);
    if (!loaded)
        waiting.push_back(entry);
}

void TileCache::fitLoadedTiles(float visibility, osg::Group* branch, std::vector<TileEntry*>& waiting)
{
    waiting.clear();
    // Looking at the branch's bound recomputes the bounds of the tile nodes under it that
    // changed since the last look (or since a cull looked), which raises the count.
    if (branch)
        branch->getBound();
    const uint64_t count = _boundCount->value();
    // Without a branch every entry is looked at. The observer pointer becomes null when its group
    // dies, so a new group at the same address cannot pass for the old one.
    const bool unchanged = branch && branch == _walkBranch.get() && count == _walkBoundCount;
    const WalkSlot* const slots = _walk.data();
    const size_t size = _walk.size();
    if (unchanged && visibility == _walkVisibility) {
        // The usual frame: only the tiles still loading (or outside the branch) are looked at.
        for (size_t i = 0; i < size; ++i)
            if (!slots[i].settled)
                lookAtTile(i, visibility, branch, waiting);
    } else if (unchanged) {
        // Only the visibility moved: at 20000 with a stored radius of 700 the far range becomes
        // 20700, without reading the entry.
        for (size_t i = 0; i < size; ++i) {
            if (slots[i].settled)
                slots[i].node->fitFarRange(visibility + slots[i].radius);
            else
                lookAtTile(i, visibility, branch, waiting);
        }
    } else {
        for (size_t i = 0; i < size; ++i)
            lookAtTile(i, visibility, branch, waiting);
    }
    // A walk of its own changes no bound: the count read above stands for every tile as this
    // walk left it.
    _walkBoundCount = count;
    _walkVisibility = visibility;
    _walkBranch = branch;
}

int32_t TileCache::pickTileToDrop() const
{
    double minTime = std::numeric_limits<double>::max();
    float minPriority = std::numeric_limits<float>::max();
    int32_t result = -1;
    for (const auto& [key, entry] : _tiles) {
        if (!entry || !entry->isExpired(_currentTime))
            continue;
        // At clock 50 an unloaded tile that expired at 48.5 ends the search at once, even if an
        // older loaded one was found before it; one that expired at 49.2 competes like the rest.
        if (!entry->isLoaded() && entry->getTimeExpired() < _currentTime - 1.0) {
            KS_LOG(KS_TERRAIN, KS_DEBUG, "    dropping an unused and empty tile");
            result = key;
            break;
        }
        if (entry->getTimeExpired() < minTime
            || (entry->getTimeExpired() == minTime && entry->getPriority() < minPriority)) {
            minTime = entry->getTimeExpired();
            minPriority = entry->getPriority();
            result = key;
        }
    }
    KS_LOG(KS_TERRAIN, KS_DEBUG, "    index = " << result);
    KS_LOG(KS_TERRAIN, KS_DEBUG, "    min_time = " << minTime);
    return result;
}

int32_t TileCache::firstExpiredTile() const
{
    for (const auto& [key, entry] : _tiles)
        if (entry && entry->isExpired(_currentTime))
            return key;
    return -1;
}

// The pointer outlives insertions and removals of other entries, since those move only the owning
// pointers.
TileEntry* TileCache::getTile(int32_t key) const
{
    auto it = find(key);
    return it == _tiles.end() ? nullptr : it->second.get();
}
