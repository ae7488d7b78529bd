/*
 * Builds the scene graph that the world is drawn from and keeps its branches in step with
 * properties and the eye's altitude. init makes the branches, the globe and the terrain, and
 * attaches the listeners last; update moves the terrain on and swaps tiles and globe; shutdown
 * takes everything down so that init can run again. The draw mask and the globe both bear on the
 * terrain branch, so the two meet in applyTerrainSwitch. Ground queries are passed on to the
 * terrain, and a click on the ground is published as properties.
 */
#include "src/Scenery/scenery.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/crash_report.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/tile_branch.hpp"
#include "src/Scenery/stg_terrain.hpp"
#include "src/Scenery/tile_entry.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/scene/model/particles_manager.hpp"
#include "keelson/scene/model/scene_user_data.hpp"
#include "keelson/scene/sky/sky.hpp"
#include "keelson/scene/util/scene_features.hpp"

#include <osg/LOD>

namespace aerovane {

namespace {
osg::ref_ptr<SceneryPager>& nextPager()
{
    // A function-local static exists from its first use, so a pager can be set however early the
    // call comes.
    static osg::ref_ptr<SceneryPager> pager;
    return pager;
}

osg::ref_ptr<osg::Group> namedGroup(const char* name)
{
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName(name);
    return group;
}
} // namespace

// ---- Draw-mask listener -----------------------------------------------------------------------

class AVScenery::ScenerySwitchListener : public KSPropertyChangeListener
{
public:
    explicit ScenerySwitchListener(AVScenery* scenery) : _scenery(scenery)
    {
        // Has to be set before a listener is attached, because valueChanged recognises the mask's
        // children by comparing their parent with it.
        _mask = avGetNode("/sim/rendering/draw-mask", true);
        for (const char* name : {"terrain", "models", "aircraft", "clouds"})
            _mask->getNode(name, true)->addChangeListener(this, true);
        // Looked up without creating it, as is the cloud status below; a node that does not exist
        // at this moment is not followed later.
        if ((_drawOTW = avGetNode("/sim/rendering/draw-otw")))
            _drawOTW->addChangeListener(this, false);
        if ((_cloudStatus = avGetNode("/environment/clouds/status")))
            _cloudStatus->addChangeListener(this, false);
    }

    ~ScenerySwitchListener() override
    {
        // Goes over the children present now, which may be more than the four listened to.
        for (const KSPropertyNode_ptr& child : _mask->getChildrenList())
            child->removeChangeListener(this);
        if (_drawOTW)
            _drawOTW->removeChangeListener(this);
        if (_cloudStatus)
            _cloudStatus->removeChangeListener(this);
    }

    void valueChanged(KSPropertyNode* node) override
    {
        const bool on = node->getBoolValue();
        const std::string name = node->getNameString();
        osg::Switch* root = _scenery->sceneGraph.get();
        // This switch and the cloud status only write to the mask. The scene itself is changed by
        // the branches for the mask's children, so the mask shows what was last asked for.
        if (node == _drawOTW.get()) {
            _mask->setBoolValue("terrain", on);
            _mask->setBoolValue("models", on);
        } else if (node == _cloudStatus.get()) {
            _mask->setBoolValue("clouds", on);
        } else if (node->getParent() != _mask.get()) {
            return;
        } else if (name == "terrain") {
            // Remembered instead of applied directly: while the globe is shown, turning terrain on
            // must bring up the globe and not the tiles.
            _scenery->drawTerrain = on;
            _scenery->applyTerrainSwitch();
        } else if (name == "models") {
            root->setChildValue(_scenery->modelsBranch.get(), on);
        } else if (name == "aircraft") {
            root->setChildValue(_scenery->aircraftBranch.get(), on);
        } else if (name == "clouds") {
            // Globals, renderer or sky may each be absent, in which case the change has no effect
            // on the sky.
            if (theGlobalState)
                if (AVRenderer* renderer = theGlobalState->getRenderer())
                    if (KSSky* sky = renderer->getSky())
                        sky->set_clouds_enabled(on);
        }
    }

private:
    // A plain pointer, so the listener must be destroyed before its scenery is.
    AVScenery* _scenery;
    KSPropertyNode_ptr _mask, _drawOTW, _cloudStatus;
};

// ---- Texture-cache listener ---------------------------------------------------------------------

class AVScenery::TextureCacheListener : public KSPropertyChangeListener
{
public:
    TextureCacheListener()
    {
        // The cache folder comes from the start-up options (--texture-cache-dir or the
        // default below the home folder).
        if (theGlobalState && !theGlobalState->getTextureCacheDir().isNull())
            keelson::KSSceneFeatures::instance()->setTextureCacheDir(theGlobalState->getTextureCacheDir());
        _cache = avGetNode("/sim/rendering/texture-cache", true);
        for (const char* name : {"cache-enabled", "compress-transparent", "compress-solid", "compress"})
            _cache->getNode(name, true)->addChangeListener(this, true);
    }

    ~TextureCacheListener() override
    {
        for (const KSPropertyNode_ptr& child : _cache->getChildrenList())
            child->removeChangeListener(this);
    }

    void valueChanged(KSPropertyNode* node) override
    {
        // Guards the name tests below, since a node of the same name elsewhere would otherwise
        // change the cache settings.
        if (node->getParent() != _cache.get())
            return;
        // "compress" and "compress-transparent" set the same flag, so the one written last
        // decides; "compress-solid" has a flag of its own.
        const bool on = node->getBoolValue();
        const std::string name = node->getNameString();
        keelson::KSSceneFeatures* features = keelson::KSSceneFeatures::instance();
        if (name == "cache-enabled")
            features->setTextureCacheActive(on);
        else if (name == "compress-transparent" || name == "compress")
            features->setTextureCacheCompressionActiveTransparent(on);
        else if (name == "compress-solid")
            features->setTextureCacheCompressionActive(on);
    }

private:
    KSPropertyNode_ptr _cache;
};

// ---- Scenery ------------------------------------------------------------------------------------

void AVScenery::setPagerForNextScenery(SceneryPager* pager) { nextPager() = pager; }

// A pager set with setPagerForNextScenery wins over the shared one. It is not used up here, so it
// also serves later sceneries until another, or null, is set.
AVScenery::AVScenery()
    : ::AVScenery(NoStandInScene{}), pager(nextPager() ? nextPager().get() : getPagerSingleton())
{
}

AVScenery::~AVScenery()
{
    // The listeners go first, so no property change can reach a scenery that is partly destroyed.
    switchListener.reset();
    textureCacheListener.reset();
    terrain.reset();
}

void AVScenery::init()
{
    // A second call would otherwise build a new graph while others still hold the old one;
    // shutdown resets the flag.
    if (inited)
        return;
    sceneGraph = new osg::Switch;
    sceneGraph->setName("AVScenery");

    // The tiles' collision trees are listed for the ground caches' refills; a tile node is
    // a level of detail that traverses as its base does.
    osg::ref_ptr<AVTileBranch> tiles = new AVTileBranch;
    tiles->setName("Terrain");
    tiles->listAsLevelOfDetail(typeid(TileEntry::TileNode));
    terrainBranch = tiles;
    sceneGraph->addChild(terrainBranch.get());
    // Sits on the terrain branch alone, so models and aircraft do not report ground picks through
    // it.
    KSSceneUserData::getOrCreateSceneUserData(terrainBranch.get())->setPickCallback(new AVGroundPickCallback);

    modelsBranch = namedGroup("Models");
    sceneGraph->addChild(modelsBranch.get());
    aircraftBranch = namedGroup("Aircraft");
    sceneGraph->addChild(aircraftBranch.get());
    interiorBranch = namedGroup("Interior");
    osg::ref_ptr<osg::LOD> interiorLOD = new osg::LOD;
    // The interior is drawn only with the eye within 50 m of it. As the node hangs under the
    // aircraft branch, hiding the aircraft hides the interior too.
    interiorLOD->addChild(interiorBranch.get(), 0.0f, 50.0f);
    aircraftBranch->addChild(interiorLOD.get());

    // World-fixed particle frames hang under the particle manager's common root.
    {
        const osg::ref_ptr<keelson::ParticlesGlobalManager> particles = keelson::ParticlesGlobalManager::instance();
        particlesBranch = particles->getCommonRoot();
        particlesBranch->setName("Particles");
        sceneGraph->addChild(particlesBranch.get());
        KSPropertyNode* enabled = avGetNode("/sim/rendering/particles", true);
        // Particles are on by default, but a value already set, even false, is kept.
        if (!enabled->hasValue())
            enabled->setBoolValue(true);
        particles->setSwitchNode(enabled);
        particles->initFromMainThread();
    }

    precipitationBranch = namedGroup("Precipitation");
    sceneGraph->addChild(precipitationBranch.get());

    earth = std::make_unique<AVPagedEarth>();
    // Added switched off: the tiles are shown until update finds the eye high enough.
    sceneGraph->addChild(earth->getBranch(), false);

    const std::string engine = avGetString("/sim/scenery/engine", "tilecache");
    KS_LOG(KS_TERRAIN, KS_INFO, "Selected scenery is " << engine);
    // Destroys an earlier terrain before the next is constructed; the assignment alone would build
    // the new one while the old still existed.
    terrain.reset();
    terrain = std::make_unique<AVStgTerrain>(pager.get());
    terrain->init(terrainBranch.get());

    // Made only now because valueChanged uses the graph, its branches and the globe without
    // creating them.
    switchListener = std::make_unique<ScenerySwitchListener>(this);
    textureCacheListener = std::make_unique<TextureCacheListener>();
    inited = true;
}

void AVScenery::reinit()
{
    addCrashReportBreadcrumb("reloading scenery", "info");
    // Only the terrain is reloaded. The graph, its branches and the listeners stay, so pointers to
    // them held elsewhere remain good.
    if (terrain)
        terrain->reinit();
}

void AVScenery::shutdown()
{
    // The terrain is shut down while its branch still exists, and the object itself is released at
    // the end.
    if (terrain)
        terrain->shutdown();
    // Must precede the clearing of sceneGraph, which valueChanged dereferences without a test for
    // null.
    switchListener.reset();
    textureCacheListener.reset();
    sceneGraph = nullptr;
    terrainBranch = nullptr;
    modelsBranch = nullptr;
    aircraftBranch = nullptr;
    interiorBranch = nullptr;
    particlesBranch = nullptr;
    keelson::ParticlesGlobalManager::clear();
    precipitationBranch = nullptr;
    earth.reset();
    terrain.reset();
    inited = false;
}

void AVScenery::update(double dt)
{
    if (terrain)
        terrain->update(dt);
    if (earth && theGlobalState) {
        // Kept for comparison, so the branches are switched only in the frame in which the globe
        // comes or goes.
        const bool wasShown = earth->isShown();
        auto* stg = dynamic_cast<AVStgTerrain*>(terrain.get());
        // Other kinds of terrain have no tile options to lend; the globe accepts null and then
        // makes its own.
        earth->update(theGlobalState->getViewPosition().getElevationM(),
                      stg ? stg->getTileMgr().getOptions() : nullptr);
        if (earth->isShown() != wasShown)
            applyTerrainSwitch();
    }
}

void AVScenery::applyTerrainSwitch()
{
    // Before init and after shutdown there is no graph to switch.
    if (!sceneGraph)
        return;
    const bool globe = earth && earth->isShown();
    // At most one of the two is on. With drawTerrain true and the eye high up, the tiles go off
    // and the globe on; with drawTerrain false both are off.
    sceneGraph->setChildValue(terrainBranch.get(), drawTerrain && !globe);
    if (earth)
        sceneGraph->setChildValue(earth->getBranch(), drawTerrain && globe);
}

bool AVScenery::get_elevation_m(const KSGeod& position, double& elevation, const keelson::BVHMaterial** material,
                                const osg::Node* butNotFrom)
{
    // Without a terrain the answer is false and elevation is left as the caller passed it, so
    // callers must look at the result first. The queries below also answer false then.
    return terrain && terrain->get_elevation_m(position, elevation, material, butNotFrom);
}

bool AVScenery::get_elevation_at_cart_m(const KSVec3<double>& point, double offset, double& elevation,
                                        const keelson::BVHMaterial** material, const osg::Node* butNotFrom)
{
    return terrain && terrain->get_elevation_at_cart_m(point, offset, elevation, material, butNotFrom);
}

bool AVScenery::get_cart_ground_intersection(const KSVec3<double>& start, const KSVec3<double>& direction,
                                             KSVec3<double>& hit, const osg::Node* butNotFrom)
{
    return terrain && terrain->get_cart_ground_intersection(start, direction, hit, butNotFrom);
}

bool AVScenery::scenery_available(const KSGeod& position, double range)
{
    return terrain && terrain->scenery_available(position, range);
}

bool AVScenery::schedule_scenery(const KSGeod& position, double range, double duration)
{
    return terrain && terrain->schedule_scenery(position, range, duration);
}

void AVScenery::refreshMaterialLib()
{
    if (terrain)
        terrain->refreshMaterialLib();
}

} // namespace aerovane

bool AVGroundPickCallback::buttonPressed(int button, const osgGA::GUIEventAdapter&, const Info& info)
{
    // Other buttons are left unhandled, so that they can still serve something else.
    if (button != 0)
        return false;
    // The hit point is earth-centred and is turned into longitude, latitude and elevation for the
    // properties.
    const KSGeod geod = KSGeodesy::cartToGeod(info.wgs84);
    KS_LOG(KS_TERRAIN, KS_INFO,
           "Got ground pick at lon = " << geod.getLongitudeDeg() << "deg, lat = " << geod.getLatitudeDeg()
                                       << "deg, elev = " << geod.getElevationM() << "m");
    KSPropertyNode* click = avGetNode("/sim/input/click", true);
    click->setDoubleValue("longitude-deg", geod.getLongitudeDeg());
    click->setDoubleValue("latitude-deg", geod.getLatitudeDeg());
    click->setDoubleValue("elevation-m", geod.getElevationM());
    // The factor is 1 / 0.3048, so 100 m is published as 328.08 ft.
    click->setDoubleValue("elevation-ft", geod.getElevationM() * 3.2808398950131235);
    // Raised after the coordinates are written, so whoever reacts to the signal reads this click
    // and not the one before.
    avSetBool("/sim/signals/click", true);
    return true;
}
