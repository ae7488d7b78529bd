#pragma once
// The tile entries of every scenery tile the tile manager knows, keyed by tile index in
// ascending order, with the cache's own clock and its size limit. When the tile manager
// finds the cache over its limit, the cache chooses which tile goes first: a tile that never
// loaded and expired over a second ago; else the tile wanted longest ago; on equal expiry
// the one with the lower priority (the farther one); on a full tie the lower tile index.
// Tiles of the current view are never chosen.
//
// The walks are linear in the number of entries, which lie side by side in key order. The
// frame's walk (fitLoadedTiles) reads beside them, in step with them, what it last found of
// each tile: whether it is loaded, its radius and whether its node hangs under the terrain
// branch. The nodes count their bounds' recomputations in the cache's count; on a frame when
// that count and the visibility stand still, a loaded tile under the branch is as it was and
// the walk reads nothing of its entry or node: the frame's working set stays a small array
// however many tiles the cache keeps.
//
// Threads: main thread only.

#include "src/Scenery/tile_entry.hpp"

#include <osg/Group>
#include <osg/observer_ptr>

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

class TileCache
{
public:
    /// Entries by ascending key, one per key.
    using Map = std::vector<std::pair<int32_t, std::unique_ptr<TileEntry>>>;

    TileCache() = default;
    TileCache(const TileCache&) = delete;
    TileCache& operator=(const TileCache&) = delete;
    /// Disconnects and destroys every entry.
    ~TileCache();

    /// Frees the loaded entries (with messages); entries still loading stay.
    void init();
    void clearLoaded();
    /// Disconnects, removes and destroys the entry of `key`; a missing key is ignored.
    void freeEntry(int32_t key);
    /// Takes the entry of `key` out of the cache and hands it to the caller (null if none).
    std::unique_ptr<TileEntry> eraseEntry(int32_t key);

    bool hasTile(const KSBucket& bucket) const { return find(bucket.index()) != _tiles.end(); }
    /// Stores the entry under its tile index, wanted at least until now. Refuses (false, the
    /// entry is destroyed) an entry without a valid bucket or whose index is taken.
    bool insertTile(std::unique_ptr<TileEntry> entry);
    /// Asks for the tile: for the current view (marked until the next release), or for
    /// `duration` seconds past the clock. Neither only asks whether it is there.
    void requestTile(TileEntry* entry, float priority, bool currentView, double duration);
    /// Every current-view entry is wanted until now and loses its mark.
    void releaseCurrentView();
    /// Fits every loaded tile's range to the visibility (TileEntry::fitRangeToVisibility) and
    /// lists in `waiting`, in key order, the entries whose tile is not loaded. Entries under
    /// `branch` whose tiles were loaded and unchanged at the last call are not looked at again
    /// while nothing under the branch has changed; with a new visibility only their ranges are
    /// set again, from the radius found then.
    void fitLoadedTiles(float visibility, osg::Group* branch, std::vector<TileEntry*>& waiting);
    /// The key of the tile to drop first, or -1.
    int32_t pickTileToDrop() const;
    /// The lowest key whose entry is expired, or -1.
    int32_t firstExpiredTile() const;

    size_t getSize() const { return _tiles.size(); }
    int32_t getMaxCacheSize() const { return _maxCacheSize; }
    /// Negative sizes are refused (kept at 0).
    void setMaxCacheSize(int32_t size) { _maxCacheSize = size < 0 ? 0 : size; }
    double getCurrentTime() const { return _currentTime; }
    void setCurrentTime(double time) { _currentTime = time; }
    TileEntry* getTile(int32_t key) const;
    TileEntry* getTile(const KSBucket& bucket) const { return getTile(bucket.index()); }
    const Map& entries() const { return _tiles; }

private:
    /// The entry of `key`, or the end.
    Map::const_iterator find(int32_t key) const;
    Map::iterator find(int32_t key);

    /// What the frame's walk last found of an entry, at the same place as the entry in _tiles.
    struct WalkSlot
    {
        TileEntry::TileNode* node = nullptr;
        float radius = 0.0f; // the loaded tile's radius
        bool settled = false; // loaded, and the node's only parent is the walk's branch
    };
    /// Fits the range of entry `i` and records what it found in its slot; an entry without
    /// its tile goes to `waiting`.
    void lookAtTile(size_t i, float visibility, const osg::Group* branch, std::vector<TileEntry*>& waiting);
    /// Inserts or erases an entry and its walk slot together.
    Map::iterator insertAt(Map::const_iterator at, int32_t key, std::unique_ptr<TileEntry> entry);
    void eraseAt(Map::iterator at);

    Map _tiles;
    std::vector<WalkSlot> _walk;
    osg::ref_ptr<TileBoundCount> _boundCount = new TileBoundCount;
    // What the last walk saw: the count, the visibility and the branch.
    uint64_t _walkBoundCount = 0;
    float _walkVisibility = std::numeric_limits<float>::quiet_NaN();
    osg::observer_ptr<osg::Group> _walkBranch;
    int32_t _maxCacheSize = 100;
    double _currentTime = 0.0;
};
