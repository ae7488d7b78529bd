#pragma once
// The tile entries of every scenery tile the tile manager knows, keyed by tile index in
// ascending order, with the cache's own clock and its size limit. When the tile manager
// finds the cache over its limit, the cache chooses which tile goes first: a tile that never
// loaded and expired over a second ago; else the tile wanted longest ago; on equal expiry
// the one with the lower priority (the farther one); on a full tie the lower tile index.
// Tiles of the current view are never chosen.
//
// The walks are linear in the number of entries, which lie side by side in key order, so a
// frame's walk over them reads one array.
//
// Threads: main thread only.

#include "src/Scenery/tile_entry.hpp"

#include <cstdint>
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

    Map _tiles;
    int32_t _maxCacheSize = 100;
    double _currentTime = 0.0;
};
