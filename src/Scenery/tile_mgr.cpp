/*
 * Carries out the tile manager's frame in two passes over one shared tile cache. The first
 * compares the tile under the view with the previous one and, on a difference, requests the
 * surrounding tiles; the second hands entries without their tile to the pager and trims the cache.
 * reinit() has to come first, because it makes the loader options and the property listener;
 * reset() then empties scene and cache and runs one update itself. Until the scenery counts as
 * loaded, update() also tests readiness, and that test requests tiles too. Helpers at the top
 * supply a frame stamp, pager and position even when no viewer exists.
 */
#include "src/Scenery/tile_mgr.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/startup_services.hpp"

#include "keelson/bucket/tile_lod_ranges.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/scene/material/matlib.hpp"
#include "keelson/scene/model/model_lib.hpp"
#include "keelson/scene/tsync/tilepull.hpp"

#include <osgDB/Registry>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace {

// The visibility the scheduler takes at most: more than any tile reach.
constexpr double kMaxVisibilityM = 1.0e7;

// A function-local static is built on first use, so a factory can be installed during static
// initialisation of another source file without depending on the order in which files are
// initialised.
AVTileMgr::ModelDataFactory& modelDataFactory()
{
    static AVTileMgr::ModelDataFactory factory;
    return factory;
}

std::string formatDouble(double value)
{
    // "%f" writes six decimals, so 1500.0 becomes "1500.000000". Text longer than 63 characters is
    // cut off but still terminated.
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// The viewer's frame stamp; a still one while there is no viewer.
const osg::FrameStamp* viewerFrameStamp()
{
    if (theGlobalState)
        if (AVRenderer* renderer = theGlobalState->getRenderer())
            if (AVViewer* viewer = renderer->getViewer())
                return viewer->getFrameStamp();
    // This stamp is shared by all calls and nothing here advances it, so without a viewer the
    // reference time stands still and tile expiry is judged against a fixed time.
    static osg::ref_ptr<osg::FrameStamp> still = new osg::FrameStamp;
    return still.get();
}

// The viewer's own pager, used here for the paged-LOD limit; tile loads go through the manager's
// _pager instead. Null while globals, renderer or viewer are missing, so callers test it.
osgDB::DatabasePager* viewerPager()
{
    if (theGlobalState)
        if (AVRenderer* renderer = theGlobalState->getRenderer())
            if (AVViewer* viewer = renderer->getViewer())
                return viewer->getSceneryPager();
    return nullptr;
}

// Where the view is. No view manager writes the viewer's position yet in every set-up (the
// headless start has none): while its node holds no value, the aircraft's position stands in.
KSGeod viewPosition()
{
    if (!theGlobalState)
        return KSGeod();
    // Only the longitude node is tested; once it holds a value the whole position is taken from
    // the view.
    if (KSPropertyNode* lon = avGetNode("/sim/current-view/viewer-lon-deg"); lon && lon->hasValue())
        return theGlobalState->getViewPosition();
    // The altitude property is in feet and KSGeod takes metres: 1000 ft becomes 304.8 m.
    return KSGeod::fromDegM(avGetDouble("/position/longitude-deg"), avGetDouble("/position/latitude-deg"),
                            avGetDouble("/position/altitude-ft") * 0.3048);
}

} // namespace

// ---- Listener ---------------------------------------------------------------------------------

class AVTileMgr::TileManagerListener : public KSPropertyChangeListener
{
public:
    // All node members are set in the initialiser list, before the first registration in the body,
    // so a callback that arrives during registration finds each of them ready. The manager pointer
    // is not owned, so the listener must go before the manager does.
    explicit TileManagerListener(AVTileMgr* manager)
        : _manager(manager), _useVBOs(avGetNode("/sim/rendering/use-vbos", true)),
          _enableCache(avGetNode("/sim/tile-cache/enable", true)),
          _pagedLOD(avGetNode("/sim/rendering/max-paged-lod", true)),
          _detailed(avGetNode("/sim/rendering/static-lod/detailed", true)),
          _roughDelta(avGetNode("/sim/rendering/static-lod/rough-delta", true)),
          _bareDelta(avGetNode("/sim/rendering/static-lod/bare-delta", true)),
          _rough(avGetNode("/sim/rendering/static-lod/rough", true)),
          _bare(avGetNode("/sim/rendering/static-lod/bare", true))
    {
        _useVBOs->addChangeListener(this, true);
        if (!_enableCache->hasValue())
            _enableCache->setBoolValue(true);
        _enableCache->addChangeListener(this, true);
        // An unset limit is seeded from the pager's current target, so that the handler does not
        // later read an empty node as a limit of 0.
        if (!_pagedLOD->hasValue())
            if (osgDB::DatabasePager* pager = viewerPager())
                _pagedLOD->setIntValue(int(pager->getTargetMaximumNumberOfPageLOD()));
        _pagedLOD->addChangeListener(this, true);
        _detailed->addChangeListener(this, true);
        _bareDelta->addChangeListener(this, true);
        _roughDelta->addChangeListener(this, true);
    }

    ~TileManagerListener() override
    {
        // _rough and _bare are missing from this list because the listener writes them and never
        // registers on them.
        for (KSPropertyNode* node : {_useVBOs.get(), _enableCache.get(), _pagedLOD.get(), _detailed.get(),
                                     _bareDelta.get(), _roughDelta.get()})
            node->removeChangeListener(this);
    }

    void valueChanged(KSPropertyNode* node) override
    {
        if (node == _useVBOs.get()) {
            if (_manager->_options)
                _manager->_options->setPluginStringData("Keelson::USE_VBOS", node->getBoolValue() ? "ON" : "OFF");
        } else if (node == _enableCache.get()) {
            _manager->_cacheEnabled = node->getBoolValue();
        } else if (node == _pagedLOD.get()) {
            // Negative values become 0 before the conversion; -1 cast straight to unsigned would
            // turn into a huge limit.
            if (osgDB::DatabasePager* pager = viewerPager())
                pager->setTargetMaximumNumberOfPageLOD(unsigned(std::max(0, node->getIntValue())));
        } else if (node == _detailed.get() || node == _roughDelta.get() || node == _bareDelta.get()) {
            // A change to any of the three settings recomputes both derived distances from all
            // three. Writing the results cannot call this handler again, as it does not listen to
            // those two nodes.
            const KSTileLodRanges ranges =
                ksTileLodRanges(_detailed->getDoubleValue(), _roughDelta->getDoubleValue(), _bareDelta->getDoubleValue());
            _rough->setDoubleValue(ranges.rough);
            _bare->setDoubleValue(ranges.bare);
        }
    }

private:
    AVTileMgr* _manager;
    KSPropertyNode_ptr _useVBOs, _enableCache, _pagedLOD, _detailed, _roughDelta, _bareDelta, _rough, _bare;
};

// ---- Tile manager -----------------------------------------------------------------------------

void AVTileMgr::setModelDataFactory(ModelDataFactory factory) { modelDataFactory() = std::move(factory); }

namespace {
AVTileMgr::NewTileHook& newTileHook()
{
    static AVTileMgr::NewTileHook hook;
    return hook;
}
} // namespace

void AVTileMgr::setNewTileHook(NewTileHook hook) { newTileHook() = std::move(hook); }

// The property nodes are looked up once and held, so the per-frame code reads them without a path
// search. Options and listener do not exist yet after construction; reinit() makes them.
AVTileMgr::AVTileMgr(aerovane::SceneryPager* pager)
    : _visibilityNode(avGetNode("/environment/visibility-m", true)),
      _detailedNode(avGetNode("/sim/rendering/static-lod/detailed", true)),
      _roughDeltaNode(avGetNode("/sim/rendering/static-lod/rough-delta", true)),
      _bareDeltaNode(avGetNode("/sim/rendering/static-lod/bare-delta", true)),
      _disableScriptsNode(avGetNode("/sim/temp/disable-scenery-ember", true)),
      _loadedNode(avGetNode("/sim/sceneryloaded", true)),
      _overrideNode(avGetNode("/sim/sceneryloaded-override", true)), _pager(pager ? pager : avSceneryPager()),
      _loadingPause([] { keelson::platform::sleepMilliseconds(50); })
{
}

AVTileMgr::~AVTileMgr()
{
    // Loads still out would fill nodes nobody holds any more.
    for (const auto& [key, entry] : _tileCache.entries())
        if (entry)
            _pager->cancelRequest(entry->getDatabaseRequest());
    // Some members the handler reaches through the manager, such as _cacheEnabled, are declared
    // after _listener and would be destroyed before it, hence the explicit reset here.
    _listener.reset();
}

KSTilepull* AVTileMgr::tilepull() const
{
    // Null when there are no globals, no such subsystem, or one of another type. Callers take null
    // to mean that no synchronisation runs and no tile has to wait for it.
    return theGlobalState ? dynamic_cast<KSTilepull*>(theGlobalState->getSubsystem("tilepull")) : nullptr;
}

void AVTileMgr::reinit()
{
    KS_LOG(KS_TERRAIN, KS_INFO, "Initializing Tile Manager subsystem.");
    // The options are made before the listener because its handler writes the buffer-object
    // setting into them. Both are renewed even when the reset below is skipped.
    _options = new keelson::KSReaderWriterOptions;
    _listener = std::make_unique<TileManagerListener>(this);
    fillOptions();

    if (_state == Start || _loadedNode->getBoolValue()) {
        reset();
    } else {
        KS_LOG(KS_TERRAIN, KS_INFO,
               "/sim/sceneryloaded already false, avoiding duplicate re-init of tile manager");
    }
}

void AVTileMgr::fillOptions()
{
    if (!theGlobalState)
        return;
    _options->setPropertyRoot(theGlobalState->getPropRoot());
    _options->setMaterialLib(theGlobalState->getMaterialLibrary());
    osgDB::FilePathList& paths = _options->getDatabasePathList();
    paths.clear();
    for (const KSPath& folder : theGlobalState->getSceneryPaths())
        paths.push_back(folder.utf8Str());
    _options->setPluginStringData("Keelson::AV_ROOT", theGlobalState->getDataRoot().utf8Str());
    if (tilepull())
        _options->setPluginStringData("Keelson::TILEPULL_ROOT", theGlobalState->getTilepullDir().utf8Str());

    // Models of downloaded scenery run scripts only when the user has allowed it: what a
    // scenery server ships is not the user's own code. Aircraft models are loaded elsewhere.
    const bool scriptsAllowed = avGetBool("/sim/scenery/allow-scripts", false) && !_disableScriptsNode->getBoolValue();
    // Without permission no model data is set at all. With it, an installed factory takes
    // precedence over the library's default model data.
    if (scriptsAllowed)
        _options->setModelData(modelDataFactory() ? modelDataFactory()().get() : KSModelLib::makeModelData().get());

    // The three settings go to the readers as they stand; ksTileLodRanges turns them into
    // distances on both sides.
    _options->setPluginStringData("Keelson::LOD_RANGE_DETAILED", formatDouble(avGetDouble("/sim/rendering/static-lod/detailed", 1500.0)));
    _options->setPluginStringData("Keelson::LOD_RANGE_ROUGH", formatDouble(avGetDouble("/sim/rendering/static-lod/rough-delta", 9000.0)));
    _options->setPluginStringData("Keelson::LOD_RANGE_BARE", formatDouble(avGetDouble("/sim/rendering/static-lod/bare-delta", 30000.0)));
    _options->setPluginStringData("Keelson::PAGED_LOD_EXPIRY",
                                  formatDouble(avGetDouble("/sim/rendering/plod-minimum-expiry-time-secs", 180.0)));
    _options->setPluginStringData("Keelson::USE_VBOS", avGetBool("/sim/rendering/use-vbos") ? "ON" : "OFF");

    std::vector<std::string> suffixes;
    if (KSPropertyNode* rendering = avGetNode("/sim/rendering")) {
        // A suffix entry counts as enabled unless it says otherwise. If none is left, whether none
        // was configured or all were disabled, the two default suffixes apply.
        for (const KSPropertyNode_ptr& suffix : rendering->getChildren("scenery-path-suffix"))
            if (suffix->getBoolValue("enabled", true))
                suffixes.push_back(suffix->getStringValue("name", ""));
    }
    if (suffixes.empty())
        suffixes = {"Objects", "Terrain"};
    _options->setSceneryPathSuffixes(suffixes);
}

// Brings the manager back to its starting condition from any state. The loaded flag is cleared
// first, so the update at the end goes through the readiness test again.
void AVTileMgr::reset()
{
    _loadedNode->setBoolValue(false);
    avSetDouble("/sim/startup/splash-alpha", 1.0);
    refreshMaterialLib();
    if (_terrainBranch)
        _terrainBranch->removeChildren(0, _terrainBranch->getNumChildren());
    _tileCache.init();
    // The tiles still loading would load under nodes that left the scene and keep their
    // entries for ever: their loads are cancelled and their entries go as well.
    std::vector<int32_t> loading;
    // The keys are copied out first because freeEntry() changes the container, which must not
    // happen while it is being iterated.
    for (const auto& [key, entry] : _tileCache.entries())
        loading.push_back(key);
    for (int32_t key : loading) {
        if (TileEntry* entry = _tileCache.getTile(key))
            _pager->cancelRequest(entry->getDatabaseRequest());
        _tileCache.freeEntry(key);
    }
    // From Start there is nothing to clear: either nothing was loaded before, or shutdown() has
    // already emptied the object cache.
    if (_state != Start)
        osgDB::Registry::instance()->clearObjectCache();
    _state = Inited;
    _previousBucket.make_bad();
    _currentBucket.make_bad();
    _scheduledVisibility = 100.0;
    // This pass finds the state Inited, so it moves to Running without scheduling the
    // surroundings; they are scheduled on the next update.
    update(0.0);
}

void AVTileMgr::shutdown()
{
    _listener.reset();
    if (_terrainBranch)
        _terrainBranch->removeChildren(0, _terrainBranch->getNumChildren());
    osgDB::Registry::instance()->clearObjectCache();
    // Back in Start, the next reinit() does a full reset whatever the loaded flag says.
    _state = Start;
}

void AVTileMgr::refreshMaterialLib()
{
    if (_options && theGlobalState)
        _options->setMaterialLib(theGlobalState->getMaterialLibrary());
}

double AVTileMgr::sanitizeVisibility(double visibility)
{
    // This test must precede the clamp, since comparisons with NaN are false and std::clamp would
    // hand it through. The warning appears once per run of bad values; the next usable number arms
    // it again. Infinity is clamped to 1.0e7 m and -5 to 0.
    if (std::isnan(visibility)) {
        if (!_badVisibilityReported)
            KS_LOG(KS_TERRAIN, KS_WARN, "AVTileMgr: visibility is not a number, keeping " << _scheduledVisibility << " m");
        _badVisibilityReported = true;
        return _scheduledVisibility;
    }
    _badVisibilityReported = false;
    return std::clamp(visibility, 0.0, kMaxVisibilityM);
}

double AVTileMgr::reach(double range) const
{
    const KSTileLodRanges ranges = ksTileLodRanges(_detailedNode->getDoubleValue(), _roughDeltaNode->getDoubleValue(),
                                                   _bareDeltaNode->getDoubleValue());
    double bare = ranges.bare;
    // The negated comparison catches NaN as well as negative distances, and isfinite catches
    // infinity. A reach of 0 does not stop scheduling, because scheduleTilesAround() still covers
    // one tile in each direction.
    if (!(bare >= 0.0) || !std::isfinite(bare))
        bare = 0.0;
    if (std::isnan(range) || range < 0.0)
        range = 0.0;
    return std::min(bare, range);
}

void AVTileMgr::update(double)
{
    const double visibility = _visibilityNode->getDoubleValue();
    // Scheduling runs before the queues are serviced, so entries made in this frame can be handed
    // to the pager in the same frame.
    updateViewPosition(viewPosition(), visibility);

    bool downloading = false;
    serviceTileQueues(downloading);

    if (_loadedNode->getBoolValue())
        return;
    const bool fdmInited = avGetBool("sim/fdm-initialized", false);
    const bool positionFinalized = avGetBool("sim/position-finalized", false);
    const bool sceneryOverride = _overrideNode->getBoolValue();
    // The order inside the condition matters: viewSceneryReady() stands before fdmInited, so it
    // keeps requesting the tiles at the view position while the flight model is still starting.
    // With the override set, neither is consulted.
    if (positionFinalized && (sceneryOverride || (viewSceneryReady() && fdmInited))) {
        _loadedNode->setBoolValue(true);
        avSplashProgress("");
        return;
    }
    if (!positionFinalized)
        avSplashProgress("finalize-position");
    else if (downloading)
        avSplashProgress("downloading-scenery");
    else
        avSplashProgress("loading-scenery");
    if (_loadingPause)
        _loadingPause();
}

void AVTileMgr::updateViewPosition(const KSGeod& position, double visibility)
{
    visibility = sanitizeVisibility(visibility);
    _currentBucket.set_bucket(position);
    // Making the previous tile bad forces the comparison below to differ, so the same surroundings
    // are scheduled again with the larger range. With 10000 m scheduled, 15001 m triggers this and
    // 15000 m does not. Growth is measured from the last scheduling, so slow increases add up; a
    // falling visibility triggers nothing.
    if (visibility - _scheduledVisibility > 5000.0)
        _previousBucket.make_bad();
    if (_currentBucket.isValid())
        avSetInt("/environment/current-tile-id", _currentBucket.index());

    if (_state == Running) {
        if (_lastState != Running)
            KS_LOG(KS_TERRAIN, KS_DEBUG, "State == Running");
        if (_currentBucket != _previousBucket) {
            KS_LOG(KS_TERRAIN, KS_INFO,
                   "AVTileMgr: at " << position.getLongitudeDeg() << ", " << position.getLatitudeDeg() << ", "
                                    << position.getElevationM() << ", scheduling needed for:" << _currentBucket
                                    << ", visibility=" << visibility);
            _scheduledVisibility = visibility;
            scheduleTilesAround(_currentBucket, visibility);
        }
        _previousBucket = _currentBucket;
    } else {
        // The first pass after a reset only switches to Running. With the previous tile bad, the
        // next pass schedules around the view even if it has not moved.
        KS_LOG(KS_TERRAIN, KS_DEBUG, "State == Start || Inited");
        _state = Running;
        _previousBucket.make_bad();
    }
    _lastState = _state;
}

void AVTileMgr::scheduleTilesAround(const KSBucket& bucket, double range)
{
    if (!bucket.isValid()) {
        KS_LOG(KS_TERRAIN, KS_ALERT, "Attempting to schedule tiles for invalid bucket");
        return;
    }
    const double w = bucket.widthMeters();
    const double h = bucket.heightMeters();
    KS_LOG(KS_TERRAIN, KS_INFO,
           "scheduling needed tiles for " << bucket << ", tile-width-m:" << w << ", tile-height-m:" << h);
    const double reachM = reach(range);
    // One tile is added because the view may be anywhere inside its own tile. With a reach of
    // 20000 m and tiles 10000 m wide and 14000 m high, xrange is 3 and yrange is 2: 7 x 5 = 35
    // tiles are visited, and the cache limit becomes 8 * 4 * 3 = 96, which leaves room for tiles
    // just flown over.
    const int32_t xrange = std::max<int32_t>(1, int32_t(reachM / w) + 1);
    const int32_t yrange = std::max<int32_t>(1, int32_t(reachM / h) + 1);
    _tileCache.setMaxCacheSize(8 * (xrange + 1) * (yrange + 1));
    // The old view is released before the loop, so that the requests below, which mark their tiles
    // as current view, are not undone.
    _tileCache.releaseCurrentView();
    _tileCache.setCurrentTime(viewerFrameStamp()->getReferenceTime());

    KSTilepull* sync = tilepull();
    for (int32_t dx = -xrange; dx <= xrange; ++dx) {
        for (int32_t dy = -yrange; dy <= yrange; ++dy) {
            const KSBucket b = bucket.sibling(dx, dy);
            if (!b.isValid())
                continue;
            // The view's own tile gets priority 0 and the others less: dx = 2, dy = -1 gives -5.
            sched_tile(b, -float(dx * dx + dy * dy), true, 0.0);
            if (sync)
                sync->scheduleTile(b);
        }
    }
}

bool AVTileMgr::sched_tile(const KSBucket& b, float priority, bool currentView, double duration)
{
    TileEntry* entry = _tileCache.getTile(b);
    if (!entry) {
        auto created = std::make_unique<TileEntry>(b);
        entry = created.get();
        KS_LOG(KS_TERRAIN, KS_INFO, "sched_tile: new tile entry for:" << b);
        if (newTileHook())
            newTileHook()(b);
        // Ownership goes into the call with the move, so on a refusal the raw pointer may no
        // longer be good and the method returns without touching it. On success the pointer stays
        // usable through the cache.
        if (!_tileCache.insertTile(std::move(created)))
            return false;
        entry->connectToSceneGraph(_terrainBranch.get());
        KS_LOG(KS_TERRAIN, KS_DEBUG, "  New tile cache size " << _tileCache.getSize());
    }
    // Existing entries are requested again too, which renews their priority and expiry. The return
    // value tells the state at this moment and does not wait for a load.
    _tileCache.requestTile(entry, priority, currentView, duration);
    return entry->isLoaded();
}

bool AVTileMgr::schedule_scenery(const KSGeod& position, double range, double duration)
{
    const double lon = position.getLongitudeDeg(), lat = position.getLatitudeDeg();
    // Non-finite or out-of-range positions are refused before a bucket is made from them, so no
    // entry is created for a place that does not exist.
    if (!std::isfinite(lon) || !std::isfinite(lat) || lat < -90.0 || lat > 90.0 || lon < -180.0 || lon > 180.0)
        return false;
    if (std::isnan(range) || range < 0.0)
        range = 0.0;
    // The cap also keeps an infinite range away from the integer conversions below, where it would
    // be undefined.
    range = std::min(range, kMaxVisibilityM);
    const KSBucket b(position);
    bool available = sched_tile(b, 0.0f, false, duration);
    // With a duration of 0 this is a plain question, and the first missing tile answers it. With a
    // positive duration the loop goes on, so that the remaining tiles are requested as well.
    if (!available && duration == 0.0) {
        KS_LOG(KS_TERRAIN, KS_DEBUG, "schedule_scenery: Scheduling tile at bucket:" << b << " return false");
        return false;
    }
    const KSVec3<double> c = KSGeodesy::geodToCart(position);
    const double w = b.widthMeters(), h = b.heightMeters();
    const double radius = 0.5 * std::sqrt(w * w + h * h);
    // A tile counts when its centre lies within the range plus half a tile diagonal; both sides
    // are compared squared. For 6000 m by 8000 m tiles, radius is 5000 m, so a range of 100 m
    // accepts centres up to 5100 m away.
    const double limit = (radius + range) * (radius + range);
    const int32_t xrange = int32_t(std::fabs(range / w)) + 1;
    const int32_t yrange = int32_t(std::fabs(range / h)) + 1;
    for (int32_t dx = -xrange; dx <= xrange; ++dx) {
        for (int32_t dy = -yrange; dy <= yrange; ++dy) {
            if (dx == 0 && dy == 0)
                continue;
            const KSBucket s = b.sibling(dx, dy);
            if (!s.isValid())
                continue;
            // Rows are 1/8 degree high, and 1/16 leads to the middle: latitude 50 with row 3 gives
            // 50.4375. In longitude, a span of 0.25 and column 2 gives 0.625 degrees past the
            // whole degree. Spans of a degree or more have no column offset.
            const double centreLat = s.getLatitude() + s.getY() / 8.0 + 1.0 / 16.0;
            const double span = bucketSpan(centreLat);
            const double centreLon =
                span >= 1.0 ? s.getLongitude() + span / 2.0 : s.getLongitude() + s.getX() * span + span / 2.0;
            const KSVec3<double> centre = KSGeodesy::geodToCart(KSGeod::fromDegM(centreLon, centreLat, 0.0));
            const KSVec3<double> d = centre - c;
            if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > limit)
                continue;
            // The call has a statement of its own because, written behind `available &&`, it would
            // be skipped after the first missing tile and the rest would not be requested.
            const bool loaded = sched_tile(s, 0.0f, false, duration);
            available = available && loaded;
            if (!available && duration == 0.0)
                return false;
        }
    }
    return available;
}

bool AVTileMgr::viewSceneryReady()
{
    // At most 100 m is asked for, so the start waits for the tiles close to the view and not for
    // the whole visible range.
    return schedule_scenery(viewPosition(), std::min(_scheduledVisibility, 100.0), 0.0);
}

void AVTileMgr::dropTile(int32_t key)
{
    std::unique_ptr<TileEntry> entry = _tileCache.eraseEntry(key);
    if (!entry)
        return;
    KS_LOG(KS_TERRAIN, KS_DEBUG, "Dropping:" << entry->getTileBucket());
    // A load still out for the tile is stopped: the node is on its way to deletion.
    _pager->cancelRequest(entry->getDatabaseRequest());
    // This reference keeps the node alive while it leaves the scene and its entry is destroyed, so
    // that the pager can be given it last.
    osg::ref_ptr<osg::Object> node = entry->getNode();
    entry->disconnectFromSceneGraph();
    entry.reset();
    _pager->queueDeleteRequest(node);
}

void AVTileMgr::serviceTileQueues(bool& downloading)
{
    const osg::FrameStamp* frameStamp = viewerFrameStamp();
    const double now = frameStamp->getReferenceTime();
    const float visibility = float(sanitizeVisibility(_visibilityNode->getDoubleValue()));
    int loading = 0;
    _tileCache.setCurrentTime(now);

    const int64_t n = int64_t(_tileCache.getSize());
    _tileCache.fitLoadedTiles(visibility, _terrainBranch.get(), _waitingTiles);
    // The subsystem lookup is skipped when nothing waits, and otherwise done once for the whole
    // loop.
    KSTilepull* sync = _waitingTiles.empty() ? nullptr : tilepull();
    for (TileEntry* entry : _waitingTiles) {
        const bool keep = entry->isCurrentView() || !entry->isExpired(now);
        // Pending is checked even for entries that will not be loaded, so `downloading` reports
        // them too. A pending tile is not sent to the pager until its files have arrived.
        const bool pending = tileSyncPending(sync, entry->getTileFileName());
        downloading = downloading || pending;
        if (!pending && keep) {
            _pager->queueLoadRequest(entry->getTileFileName(), entry->getNode(), entry->getPriority(), frameStamp,
                                     entry->getDatabaseRequest(), _options.get());
            ++loading;
        }
    }

    int64_t drop = 0;
    if (_cacheEnabled) {
        // Only the surplus over the limit is dropped, and a surplus of up to 10 is left alone
        // while loads are being requested. With a limit of 96, 103 entries stay during loading,
        // whereas 120 lose up to 24.
        drop = n - _tileCache.getMaxCacheSize();
        if (drop <= 0 || (loading > 0 && drop <= 10))
            return;
    }
    // With the cache enabled the cache picks victims until the surplus is used up; with it
    // disabled every expired tile goes. A negative key means there is no candidate and ends the
    // loop.
    int32_t key = _cacheEnabled ? _tileCache.pickTileToDrop() : _tileCache.firstExpiredTile();
    while (key >= 0) {
        dropTile(key);
        if (_cacheEnabled) {
            --drop;
            key = drop > 0 ? _tileCache.pickTileToDrop() : -1;
        } else {
            key = _tileCache.firstExpiredTile();
        }
    }
}

bool AVTileMgr::tileSyncPending(const std::string& tileFileName) const
{
    return tileSyncPending(tilepull(), tileFileName);
}

bool AVTileMgr::tileSyncPending(KSTilepull* sync, const std::string& tileFileName)
{
    if (!sync)
        return false;
    // Pending shared models hold back every tile, as any of them may refer to those models.
    if (sync->isDataDirPending("Models"))
        return true;
    if (tileFileName.size() <= 4)
        return false;
    char* end = nullptr;
    // The last four characters are the extension, so "958401.stg" leaves "958401". Names with no
    // digits, trailing characters such as "12ab.stg", or a negative number name no tile directory
    // and count as not pending.
    const std::string digits = tileFileName.substr(0, tileFileName.size() - 4);
    const long index = std::strtol(digits.c_str(), &end, 10);
    if (end == digits.c_str() || *end != '\0' || index < 0)
        return false;
    return sync->isTileDirPending(KSBucket(index).basePath());
}
