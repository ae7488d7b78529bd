#pragma once
// The tile manager keeps the scenery tiles around the viewer. Every frame it finds the tile
// under the view position; when that tile changes, or the visibility has grown by more than
// 5000 m since the last scheduling, it schedules every tile within reach: each gets an entry
// in the tile cache, a priority that falls with the square of its distance in tiles, and a
// place under the terrain branch. Entries whose tiles are not loaded yet are handed to the
// scenery pager every frame; the pager loads each tile's file (its index and ".stg")
// through the scene graph's registry in its own threads. Entries that fell out of use are
// dropped and their nodes handed to the pager for deletion.
//
// It also answers whether the scenery around a position is there (schedule_scenery, which
// can also keep tiles loaded for a time), sets "/sim/sceneryloaded" once the start
// position's scenery and the flight model are ready, shows the start-up progress meanwhile,
// and fills the loader options that go with every tile load.
//
// The hot path is the per-frame walk over the cache (serviceTileQueues); scheduling runs only
// when the view's tile changes. On frames when no tile changed, the walk reads only the
// cache's compact record of its tiles, not the entries (see TileCache::fitLoadedTiles).
//
// Bad values (positions or visibilities that are not numbers, negative ranges) are clamped
// or refused with a warning; a tile that fails to load stays unloaded and is asked for again
// while it is wanted.
//
// Threads: main thread only. The terrain (AVStgTerrain) holds exactly one tile manager.

#include "src/Scenery/scenery_pager.hpp"
#include "src/Scenery/tile_cache.hpp"

#include "keelson/bucket/bucket.hpp"
#include "keelson/math/geod.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/scene/util/reader_writer_options.hpp"

#include <osg/FrameStamp>
#include <osg/Group>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class KSTilepull;

class AVTileMgr
{
public:
    enum TileMgrState : int32_t { Start = 0, Inited = 1, Running = 2 };

    /// Makes the model data every tile's models get (their script context). Installed by the
    /// scripting code; none: models load without one.
    using ModelDataFactory = std::function<osg::ref_ptr<keelson::KSModelData>()>;
    static void setModelDataFactory(ModelDataFactory factory);
    /// Called on the main thread for each tile the manager takes on, before the pager is asked
    /// to read it: installed by the airport library, which names the airports the tile reader
    /// grounds where no terrain is converted. None: nothing is called.
    using NewTileHook = std::function<void(const KSBucket&)>;
    static void setNewTileHook(NewTileHook hook);

    /// Takes the pager (the process-wide scenery pager by default) and creates the nodes it
    /// reads.
    explicit AVTileMgr(aerovane::SceneryPager* pager = nullptr);
    ~AVTileMgr();
    AVTileMgr(const AVTileMgr&) = delete;
    AVTileMgr& operator=(const AVTileMgr&) = delete;

    /// The branch loaded tiles hang under (the scenery's terrain branch).
    void setTerrainBranch(osg::Group* branch) { _terrainBranch = branch; }
    osg::Group* getTerrainBranch() const { return _terrainBranch.get(); }

    void init() { reinit(); }
    /// New loader options and listener, then a reset unless the scenery of an earlier reset
    /// is still being awaited.
    void reinit();
    void shutdown();
    /// The per-frame entry.
    void update(double dt);

    void updateViewPosition(const KSGeod& position, double visibility);
    void scheduleTilesAround(const KSBucket& bucket, double range);
    /// Makes (and connects) the tile's entry if needed and requests it; true when loaded.
    bool sched_tile(const KSBucket& bucket, float priority, bool currentView, double duration);
    /// Whether every tile within `range` of the position is loaded; with a positive duration
    /// it also asks for them to stay loaded that long.
    bool schedule_scenery(const KSGeod& position, double range, double duration);
    bool viewSceneryReady();
    /// Hands unloaded wanted tiles to the pager and drops what the cache must lose; sets
    /// `downloading` when a tile waits for the scenery synchronisation.
    void serviceTileQueues(bool& downloading);
    bool tileSyncPending(const std::string& tileFileName) const;
    void refreshMaterialLib();

    TileMgrState getState() const { return _state; }
    TileCache& getTileCache() { return _tileCache; }
    keelson::KSReaderWriterOptions* getOptions() const { return _options.get(); }
    aerovane::SceneryPager* getPager() const { return _pager.get(); }
    /// What the manager does at the end of a frame while the start scenery is awaited: sleep
    /// 50 ms by default (tests drive frames without it).
    void setLoadingPause(std::function<void()> pause) { _loadingPause = std::move(pause); }

private:
    class TileManagerListener;
    friend class TileManagerListener;

    void reset();
    void fillOptions();
    double sanitizeVisibility(double visibility);
    double reach(double range) const;
    void dropTile(int32_t key);
    KSTilepull* tilepull() const;
    static bool tileSyncPending(KSTilepull* sync, const std::string& tileFileName);

    TileMgrState _state = Start;
    TileMgrState _lastState = Running;
    KSBucket _previousBucket;
    KSBucket _currentBucket;
    osg::ref_ptr<keelson::KSReaderWriterOptions> _options;
    double _scheduledVisibility = 100.0;
    TileCache _tileCache;
    std::vector<TileEntry*> _waitingTiles; // the frame's entries without their tile
    std::unique_ptr<TileManagerListener> _listener;
    KSPropertyNode_ptr _visibilityNode;
    KSPropertyNode_ptr _detailedNode, _roughDeltaNode, _bareDeltaNode;
    KSPropertyNode_ptr _disableScriptsNode;
    KSPropertyNode_ptr _loadedNode;
    KSPropertyNode_ptr _overrideNode;
    osg::ref_ptr<aerovane::SceneryPager> _pager;
    bool _cacheEnabled = true;
    osg::ref_ptr<osg::Group> _terrainBranch;
    std::function<void()> _loadingPause;
    bool _badVisibilityReported = false;
};
