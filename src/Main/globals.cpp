/*
 * Builds the shared simulator state, swaps its property tree on a full reset and takes everything
 * down in dependency order. The constructor makes the tree first, then the locale, resource
 * providers and cached nodes that hang on it; the destructor and resetPropertyRoot release those
 * dependants before the tree itself. Position getters read cached nodes, so they are valid between
 * cachePositionNodes and releaseCachedNodes. Folder setters keep up to three records in step: the
 * member lists, the nodes published under /sim and the base-path providers that resource lookups
 * go through. Subsystem getters ask the manager by name at call time and give null when it has
 * nothing suitable.
 */
#include "src/Main/globals.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/locale.hpp"
#include "src/Main/resource_providers.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/startup_services.hpp"
#include "src/Main/views.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/resource_manager.hpp"
#include "keelson/package/root.hpp"
#include "keelson/scene/material/effect.hpp"
#include "keelson/scene/model/model_lib.hpp"
#include "keelson/props/atomic_change_listener.hpp"
#include "keelson/props/property_handle.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/event_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/timing/sim_time.hpp"

#include <algorithm>

AVGlobals* theGlobalState = nullptr;

namespace {

// Factors from the units of the property tree (degrees, feet) to those KSGeod::fromRadM takes
// (radians, metres).
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kFeetToMetres = 0.3048;

// Ends every alias below (and at) the node, children in position order, depth first.
void unlinkAliases(KSPropertyNode* node)
{
    if (node->isAlias())
        node->unalias();
    for (int i = 0; i < node->nChildren(); ++i)
        unlinkAliases(node->getChild(i));
}

// A count of one is taken as the tree's own hold on a child, so anything above it means someone
// outside still keeps the node. The root has no parent, so resetPropertyRoot logs its count
// separately.
void reportSharedNodes(const KSPropertyNode* node)
{
    for (int i = 0; i < node->nChildren(); ++i) {
        // A raw pointer on purpose: a shared one would add itself to the count read on the next
        // line.
        const KSPropertyNode* child = node->getChild(i);
        const int count = KSReferenced::ksRefCount(child);
        if (count > 1)
            KS_LOG(KS_GENERAL, KS_INFO, "\t" << child->getPath() << " refcount:" << count);
        reportSharedNodes(child);
    }
}

} // namespace

// The initialiser list runs before the body, so AVRenderer::create() is called while propRoot and
// locale are still null. A renderer that needs the property tree has to fetch it later, not while
// it is being made.
AVGlobals::AVGlobals()
    : renderer(AVRenderer::create()),
      subsystemMgr(std::make_unique<KSSubsystemMgr>()),
      eventMgr(new KSEventMgr()),
      releaseVersion(VANESIM_VERSION)
{
    // The global state makes the process-wide command manager (a new manager records
    // itself as the process-wide one) and deletes it at the end. One made earlier on
    // demand stays with its own holder: deleting that one here would free it twice.
    commandMgr = new KSCommandMgr();
    // The locale and the cached nodes below are built on this root, so it has to exist before
    // either.
    propRoot = new KSPropertyNode();
    locale = std::make_unique<AVLocale>(propRoot.get());

    keelson::ResourceManager* resources = keelson::ResourceManager::instance();
    resources->addProvider(std::make_unique<AircraftResourceProvider>());
    resources->addProvider(std::make_unique<CurrentAircraftDirProvider>());
    resources->addProvider(std::make_unique<CompositorEffectsProvider>());
    // The add-on provider is optional: an empty maker means that none is registered.
    if (const auto& makeAddonProvider = avStartupServices().makeAddonResourceProvider)
        resources->addProvider(makeAddonProvider());
    // The aircraft providers read /sim/aircraft-dir at each lookup: what callers kept of
    // earlier lookups is out of date once it changes.
    struct AircraftDirListener : KSPropertyChangeListener
    {
        void valueChanged(KSPropertyNode*) override { keelson::ResourceManager::foldersChanged(); }
    };
    aircraftDirListener = std::make_unique<AircraftDirListener>();
    // The node is created here if need be, so that the listener is in place before anyone sets the
    // folder. The listener belongs to its own member, not to ownedListeners, so cleanupListeners
    // does not delete it.
    propRoot->getNode("/sim/aircraft-dir", true)->addChangeListener(aircraftDirListener.get());

    // Also makes the new tree the default root for property handles and effects, not just the
    // source of the position nodes.
    cachePositionNodes();
}

AVGlobals::~AVGlobals()
{
    // Saving comes first, while the property tree, the subsystems and the folder members are all
    // still intact.
    saveUserSettings();

    // This extra reference keeps the viewer alive after the renderer is destroyed, until it is
    // reset further down; the pager steps and the subsystem shutdown run in between. Its threads
    // stop before anything they may be drawing is taken apart.
    KSSharedPtr<AVViewer> viewer;
    if (renderer && renderer->getViewer()) {
        viewer = renderer->getViewer();
        viewer->stopThreading();
    }

    // Subsystems shut down and unbind while the property tree still exists; the tree is released
    // much later.
    if (subsystemMgr) {
        subsystemMgr->shutdown();
        subsystemMgr->unbind();
    }

    // Pending tile and model loads are cancelled before the queue is emptied and before the object
    // cache goes, so that no late load puts something back.
    if (viewer && viewer->getDatabasePager()) {
        viewer->getDatabasePager()->cancel();
        viewer->getDatabasePager()->clear();
    }
    avClearObjectCache();

    // The scenery leaves ahead of the other subsystems, so that it is gone before the renderer is
    // destroyed. The rest stay registered until the manager itself is reset.
    if (subsystemMgr && subsystemMgr->get_subsystem("scenery"))
        subsystemMgr->remove("scenery");

    renderer.reset();
    avShutdownFontCache();
    releasePendingScreenshot();

    // Ends every subsystem still registered, among them the event manager once our own
    // reference goes too.
    subsystemMgr.reset();

    // The last reference held here; the renderer that supplied the viewer is already gone.
    viewer.reset();
    materialLib.reset();
    timeOfDay.reset();
    ioChannelRequests.reset();
    commandLineWaypoints.reset();
    tacanChannels.reset();
    eventMgr.reset();
    // A plain pointer made with new in the constructor, hence the explicit delete. Clearing it
    // makes getCommandMgr return null for the rest of the teardown.
    delete commandMgr;
    commandMgr = nullptr;

    // Property handles, the model library and the effects were pointed at this tree from outside
    // the object. They are detached before the root is released, so that none is left with a root
    // that no longer exists.
    keelson::PropertyHandleBase::setDefaultRoot(nullptr);
    KSModelLib::resetPropertyRoot();
    keelson::setPropertyRoot(nullptr);

    locale.reset();
    // Listeners are deleted while the nodes they were attached to still exist, and the cached
    // nodes let go of the tree just before the root does.
    cleanupListeners();
    releaseCachedNodes();
    propRoot.reset();

    // The providers go with the manager; a later lookup starts from an empty one.
    dataRootProviders.clear();
    // These vectors hold plain pointers to providers owned by the resource manager. Forgetting
    // them before the manager is reset leaves no dangling entries for dropProviders to delete.
    sceneryProviders.clear();
    providerManager = nullptr;
    keelson::ResourceManager::reset();

    packageRoot.reset();
}

void AVGlobals::releaseCachedNodes()
{
    // The list holds addresses of the members. A list of the shared pointers themselves would make
    // copies, and resetting copies would leave the members holding the old tree. Afterwards the
    // position, orientation and view getters have null nodes until cachePositionNodes runs again.
    for (KSPropertyNode_ptr* node : {&lonDeg, &latDeg, &altitudeFt, &viewLon, &viewLat, &viewAlt,
                                      &orientHeading, &orientPitch, &orientRoll})
        node->reset();
}

void AVGlobals::resetPropertyRoot()
{
    // Everything this object holds of the old tree goes first, so that the reference counts logged
    // below point at outside holders.
    locale.reset();
    // The directory was published in the tree being dropped. Forgetting it too keeps
    // setTilepullDir from comparing the new tree's value with one from the old tree.
    tilepullDir = KSPath();
    cleanupListeners();
    releaseCachedNodes();

    unlinkAliases(propRoot.get());
    // The walk visits the whole tree, so it is skipped when the log would discard its lines.
    if (ksLogStream().wouldLog(KS_GENERAL, KS_INFO)) {
        KS_LOG(KS_GENERAL, KS_INFO, "root props refcount:" << KSReferenced::ksRefCount(propRoot.get()));
        reportSharedNodes(propRoot.get());
    }

    // The assignment gives up the old root; parts of it live on if others still hold references.
    // The member dataRoot outlives the swap, which is why av-root can be published again below
    // without calling setDataRoot.
    propRoot = new KSPropertyNode();
    cachePositionNodes();
    locale = std::make_unique<AVLocale>(propRoot.get());
    publishReadOnly("av-root", dataRoot.utf8Str());
}

void AVGlobals::cachePositionNodes()
{
    // Has to run after every change of propRoot: both process-wide roots are set from it here, and
    // the nodes fetched below would otherwise still belong to the old tree. Each node is created
    // when absent, so the getters need no null checks.
    keelson::PropertyHandleBase::setDefaultRoot(propRoot.get());
    // Effects bind their uniforms and predicates (the fog's visibility, among others) to
    // this tree; without it they keep their defaults.
    keelson::setPropertyRoot(propRoot.get());
    KSPropertyNode* root = propRoot.get();
    lonDeg = root->getNode("position/longitude-deg", true);
    latDeg = root->getNode("position/latitude-deg", true);
    altitudeFt = root->getNode("position/altitude-ft", true);
    viewLon = root->getNode("sim/current-view/viewer-lon-deg", true);
    viewLat = root->getNode("sim/current-view/viewer-lat-deg", true);
    viewAlt = root->getNode("sim/current-view/viewer-elev-ft", true);
    orientHeading = root->getNode("orientation/heading-deg", true);
    orientPitch = root->getNode("orientation/pitch-deg", true);
    orientRoll = root->getNode("orientation/roll-deg", true);
}

void AVGlobals::addListenerToCleanup(KSPropertyChangeListener* listener)
{
    // Takes a bare pointer into a unique_ptr: the caller must have made it with new, must not
    // delete it, and must not add it twice, as each entry deletes its listener.
    ownedListeners.emplace_back(listener);
}

void AVGlobals::cleanupListeners()
{
    // Listeners go first, then the queued changes, since a change still waiting could be meant for
    // a listener that was just deleted.
    ownedListeners.clear();
    keelson::AtomicChangeListener::dropPendingChanges();
}

// Replaces /sim/<name> by a fresh read-only text node.
void AVGlobals::publishReadOnly(const char* name, const std::string& text)
{
    KSPropertyNode* sim = propRoot->getNode("/sim", true);
    // The earlier node is read-only, so it is replaced instead of written to. Anyone who kept a
    // pointer to it goes on seeing the old text and has to look the node up again. The write flag
    // is cleared last, after the value is in.
    sim->removeChild(name, 0);
    KSPropertyNode* node = sim->getChild(name, 0, true);
    node->setStringValue(text);
    node->setAttribute(KSPropertyNode::WRITE, false);
}

// ---- Subsystems ------------------------------------------------------------------------------

void AVGlobals::addSubsystem(const std::string& name, KSSubsystem* subsystem, int group, double minInterval)
{
    subsystemMgr->add(name, subsystem, static_cast<KSSubsystemMgr::GroupType>(group), minInterval);
}

KSSubsystem* AVGlobals::getSubsystem(const std::string& name) const
{
    // During teardown unique_ptr::reset nulls the pointer before deleting the manager, so a
    // subsystem that asks for another one from its destructor gets null here instead of a
    // half-destroyed manager.
    return subsystemMgr ? subsystemMgr->get_subsystem(name) : nullptr;
}

// Null both when no such subsystem is registered and when the one registered under that name is of
// another type.
AVScenery* AVGlobals::getScenery() const { return dynamic_cast<AVScenery*>(getSubsystem("scenery")); }


AVViewMgrInterface* AVGlobals::getViewManager() const
{
    return dynamic_cast<AVViewMgrInterface*>(getSubsystem("view-manager"));
}

AVViewInterface* AVGlobals::getCurrentView() const
{
    AVViewMgrInterface* views = getViewManager();
    return views ? views->current_view() : nullptr;
}

// ---- Owned services ---------------------------------------------------------------------------

AVRenderer* AVGlobals::getRenderer() const { return renderer.get(); }

void AVGlobals::setRenderer(AVRenderer* newRenderer)
{
    // Without this test, passing the current renderer would delete it and keep a pointer to the
    // deleted object. Any other renderer passed in is owned from here on.
    if (newRenderer == renderer.get())
        return;
    renderer.reset(newRenderer);
}

// The tile readers hold the library they were given: the scenery takes each new one, so the
// library read while the subsystems are created (after the tile manager's start) and a
// reloaded one reach the tiles loaded from then on.
void AVGlobals::setMaterialLibrary(const KSSharedPtr<KSMaterialLib>& library)
{
    // Stored before the scenery is told, because adoptMaterialLibrary is not handed the library.
    // With no scenery registered yet, storing it is all that happens.
    materialLib = library;
    if (AVScenery* scenery = getScenery())
        scenery->adoptMaterialLibrary();
}

KSSharedPtr<pkg::Root> AVGlobals::getPackageRoot() const { return packageRoot; }

void AVGlobals::setPackageRoot(const KSSharedPtr<pkg::Root>& root) { packageRoot = root; }

void AVGlobals::setHeadless(bool headless) { setHeadlessMode(headless); }

bool AVGlobals::isHeadless() const { return isHeadlessMode(); }

void AVGlobals::setTimeOfDay(std::unique_ptr<KSTime> time) { timeOfDay = std::move(time); }

void AVGlobals::createChannelRequests()
{
    // A second call keeps the existing list and its entries. Until the first call the getter
    // returns null, which differs from an empty list; the waypoint list below works the same way.
    if (!ioChannelRequests)
        ioChannelRequests = std::make_unique<std::vector<std::string>>();
}

void AVGlobals::createCommandLineWaypoints()
{
    if (!commandLineWaypoints)
        commandLineWaypoints = std::make_unique<std::vector<std::string>>();
}

void AVGlobals::setTacanChannels(std::shared_ptr<AVTacanChannelTable> table) { tacanChannels = std::move(table); }

// ---- Position and time ---------------------------------------------------------------------

KSGeod AVGlobals::getAircraftPosition() const
{
    // Longitude comes first. For example, longitude -122.5, latitude 45 and 1000 ft become about
    // -2.138 rad, 0.785 rad and 304.8 m.
    return KSGeod::fromRadM(lonDeg->getDoubleValue() * kDegToRad, latDeg->getDoubleValue() * kDegToRad,
                            altitudeFt->getDoubleValue() * kFeetToMetres);
}

KSVec3<double> AVGlobals::getAircraftPositionCart() const { return KSVec3<double>::fromGeod(getAircraftPosition()); }

void AVGlobals::getAircraftOrientation(double& heading, double& pitch, double& roll) const
{
    // Passed on in degrees as stored, unlike the position, which is converted.
    heading = orientHeading->getDoubleValue();
    pitch = orientPitch->getDoubleValue();
    roll = orientRoll->getDoubleValue();
}

KSGeod AVGlobals::getViewPosition() const
{
    // Same conversion as for the aircraft, but from the current view's nodes, so the two differ
    // whenever the viewer is away from the aircraft.
    return KSGeod::fromRadM(viewLon->getDoubleValue() * kDegToRad, viewLat->getDoubleValue() * kDegToRad,
                            viewAlt->getDoubleValue() * kFeetToMetres);
}

KSVec3<double> AVGlobals::getViewPositionCart() const { return KSVec3<double>::fromGeod(getViewPosition()); }

// Warp and warp delta have no member here: the property tree holds them, so a change made through
// the properties shows up at the next call.
int AVGlobals::getWarp() const { return avGetInt("/sim/time/warp"); }
void AVGlobals::setWarp(int warp) { avSetInt("/sim/time/warp", warp); }
int AVGlobals::getWarpDelta() const { return avGetInt("/sim/time/warp-delta"); }
void AVGlobals::setWarpDelta(int delta) { avSetInt("/sim/time/warp-delta", delta); }

// ---- Folders and search lists ------------------------------------------------------------------

void AVGlobals::registerBasePath(const KSPath& path, int priority,
                                 std::vector<keelson::ResourceProvider*>* owners)
{
    auto provider = std::make_unique<keelson::BasePathProvider>(path, priority);
    keelson::ResourceManager* resources = keelson::ResourceManager::instance();
    // With null owners the provider is not remembered, so dropProviders cannot take it out later.
    // The extra data folders are registered that way.
    if (owners) {
        if (providerManager != resources) {
            // The manager was replaced behind our back: what we remembered went with it.
            dataRootProviders.clear();
            sceneryProviders.clear();
            providerManager = resources;
        }
        // The plain pointer has to be taken before the move below, which leaves the local
        // unique_ptr empty.
        owners->push_back(provider.get());
    }
    resources->addProvider(std::move(provider));
}

void AVGlobals::dropProviders(std::vector<keelson::ResourceProvider*>& providers)
{
    // Providers are deleted only if the manager they were given to is still the current one.
    // Otherwise they went with the old manager, and deleting them here would free them twice, so
    // the pointers are merely forgotten. haveInstance is asked first so that a mere cleanup does
    // not bring a new manager into being.
    if (!keelson::ResourceManager::haveInstance()
        || keelson::ResourceManager::instance() != providerManager) {
        providers.clear();
        return;
    }
    keelson::ResourceManager* resources = keelson::ResourceManager::instance();
    for (keelson::ResourceProvider* provider : providers) {
        resources->removeProvider(provider);
        delete provider;  // handed back to us by removeProvider
    }
    providers.clear();
}

void AVGlobals::setDataRoot(const KSPath& root)
{
    dataRoot = root.realpath();
    // Example: given /opt/sim where /opt/sim/data/version exists, the data root becomes
    // /opt/sim/data, and both forms are recorded in the tree. When the marker is absent, the
    // folder is taken as given.
    if ((root / "data" / "version").exists()) {
        // The parent of the real data folder was given: use the folder below it.
        propRoot->setStringValue("BAD_AV_ROOT", dataRoot.utf8Str());
        dataRoot.append("data");
        propRoot->setStringValue("GOOD_AV_ROOT", dataRoot.utf8Str());
        KS_LOG(KS_GENERAL, KS_ALERT,
               "***\n***\n*** Warning: changing bad AV_ROOT/--av-root to '" << dataRoot.utf8Str() << "'\n***\n***");
    }
    publishReadOnly("av-root", dataRoot.utf8Str());

    // Only the current data root is searched: the providers of earlier roots go.
    dropProviders(dataRootProviders);
    // Priority 0 sits between the 10 and -10 that appendDataPath uses for folders before and after
    // the root.
    registerBasePath(dataRoot, 0, &dataRootProviders);
}

void AVGlobals::setHomeDir(const KSPath& path) { homeDir = path.realpath(); }

void AVGlobals::setTextureCacheDir(const KSPath& path) { textureCacheDir = path.realpath(); }

void AVGlobals::setDownloadDir(const KSPath& path)
{
    downloadDir = path.realpath();
    // appendReadAllowedPath skips folders that do not exist, so a subfolder counts here only if it
    // is already present when the download folder is set.
    for (const char* sub : {"Aircraft", "AI", "Liveries"})
        appendReadAllowedPath(downloadDir / sub);
    KSPropertyNode* n = propRoot->getNode("/sim/paths/download-dir", true);
    // A previous call left the node read-only, so writing is opened for the new value and closed
    // again. The node stays the same one, so pointers to it remain valid, unlike with
    // publishReadOnly.
    n->setAttribute(KSPropertyNode::WRITE, true);
    n->setStringValue(downloadDir.utf8Str());
    n->setAttribute(KSPropertyNode::WRITE, false);
}

void AVGlobals::setTilepullDir(const KSPath& path)
{
    // The node normally mirrors the member. A difference means that something other than this
    // method set the property; that value is reported and then overwritten below.
    const KSPath published = KSPath::fromUtf8(avGetString("/sim/tilepull/scenery-dir")).realpath();
    if (published != tilepullDir.realpath())
        KS_LOG(KS_GENERAL, KS_WARN,
               "/sim/tilepull/scenery-dir is no longer stored across runs: if you wish to keep using a "
               "non-standard Tilepull directory, use --tilepull-dir or the launcher's settings");
    tilepullDir = path.realpath();
    KSPropertyNode* n = propRoot->getNode("/sim/tilepull/scenery-dir", true);
    n->setAttribute(KSPropertyNode::WRITE, true);
    n->setStringValue(tilepullDir.utf8Str());
    n->setAttribute(KSPropertyNode::WRITE, false);
}

void AVGlobals::appendDataPath(const KSPath& path, bool afterBase)
{
    // A missing folder draws a warning but is still added, so it takes effect if it appears later.
    // Aircraft and scenery folders are refused in that case.
    if (!path.exists())
        KS_LOG(KS_GENERAL, KS_WARN, "adding non-existant data path:" << path);
    (afterBase ? dataPathsAfter : dataPathsBefore).push_back(path);
    // The priorities mirror the order of getDataPaths: 10 for folders ahead of the data root, -10
    // for those behind it.
    registerBasePath(path, afterBase ? -10 : 10, nullptr);
}

PathList AVGlobals::getDataPaths() const
{
    // With A added before the base, root R and B added after it, the result is A, R, B.
    // findDataPath relies on this order to let A override R.
    PathList result = dataPathsBefore;
    result.push_back(dataRoot);
    result.insert(result.end(), dataPathsAfter.begin(), dataPathsAfter.end());
    return result;
}

KSPath AVGlobals::findDataPath(const std::string& relative) const
{
    for (const KSPath& dir : getDataPaths()) {
        KSPath candidate = dir / relative;
        // The first match wins; an empty path tells the caller that no folder has the file.
        if (candidate.exists())
            return candidate;
    }
    KS_LOG(KS_IO, KS_WARN, "not found in any data path: '" << relative << "'");
    return KSPath();
}

PathList AVGlobals::findDataPaths(const std::string& relative) const
{
    PathList result;
    // Collects every match in search order and, unlike findDataPath, logs nothing when there is
    // none.
    for (const KSPath& dir : getDataPaths()) {
        KSPath candidate = dir / relative;
        if (candidate.exists())
            result.push_back(candidate);
    }
    return result;
}

void AVGlobals::appendAircraftPath(const KSPath& path)
{
    if (!path.exists()) {
        KS_LOG(KS_GENERAL, KS_WARN, "aircraft path not found:" << path);
        return;
    }
    KSPath folder = path;
    // Example: for /addons holding /addons/Aircraft, the child folder is what gets listed and
    // allowed for reading, not /addons.
    const KSPath child = path / "Aircraft";
    if (child.exists()) {
        KS_LOG(KS_GENERAL, KS_WARN,
               "Specified an aircraft-dir with an 'Aircraft' subdirectory:" << path
                   << ", will instead use child directory:" << child);
        folder = child;
    }
    const KSPath canonical = folder.realpath();
    aircraftPaths.push_back(canonical);
    readAllowedPaths.push_back(canonical);
    keelson::ResourceManager::foldersChanged();  // the aircraft provider answers from it now
}

void AVGlobals::appendAircraftPaths(const PathList& paths)
{
    for (const KSPath& p : paths)
        appendAircraftPath(p);
}

PathList AVGlobals::getAircraftPaths() const
{
    PathList result;
    // The package folder is kept apart from the configured ones and leads the list when set.
    if (!packageAircraftPath.isNull())
        result.push_back(packageAircraftPath);
    result.insert(result.end(), aircraftPaths.begin(), aircraftPaths.end());
    return result;
}

void AVGlobals::appendSceneryPath(const KSPath& path)
{
    KSPropertyNode* sim = propRoot->getNode("/sim", true);
    // Finds the first free index: with av-scenery[0] and [1] present it stops at 2. The lookup
    // creates nothing, so a path rejected below leaves no empty node behind.
    int index = 0;
    while (sim->getChild("av-scenery", index))
        ++index;

    const KSPath canonical = path.realpath();
    if (!canonical.exists()) {
        KS_LOG(KS_GENERAL, KS_WARN, "scenery path not found:" << path);
        return;
    }
    // Compared in normalised form, so a second spelling of a listed folder is recognised as a
    // duplicate and gets neither a second provider nor a second node.
    if (std::find(sceneryPaths.begin(), sceneryPaths.end(), canonical) != sceneryPaths.end()) {
        KS_LOG(KS_GENERAL, KS_INFO, "skipping duplicate add of scenery path:" << path);
        return;
    }
    registerBasePath(canonical, 0, &sceneryProviders);
    sceneryPaths.push_back(canonical);
    readAllowedPaths.push_back(canonical);

    KSPropertyNode* entry = sim->getChild("av-scenery", index, true);
    entry->setStringValue(canonical.utf8Str());
    entry->setAttribute(KSPropertyNode::WRITE, false);
    entry->setAttribute(KSPropertyNode::PRESERVE, true);
}

void AVGlobals::appendSceneryPaths(const PathList& paths)
{
    for (const KSPath& p : paths)
        appendSceneryPath(p);
}

void AVGlobals::clearSceneryPaths()
{
    // The list, the published nodes and the providers are emptied together, so the next
    // appendSceneryPath numbers its node from 0 again.
    sceneryPaths.clear();
    propRoot->getNode("/sim", true)->removeChildren("av-scenery");
    // The cleared folders are no longer searched for resources either.
    dropProviders(sceneryProviders);
}

void AVGlobals::appendReadAllowedPath(const KSPath& path)
{
    const KSPath canonical = path.realpath();
    // A missing folder is ignored with just a debug message, since callers such as setDownloadDir
    // pass folders that may not exist yet.
    if (!canonical.exists()) {
        KS_LOG(KS_IO, KS_DEBUG, "read-allowed path not found:" << path);
        return;
    }
    readAllowedPaths.push_back(canonical);
}

// ---- Resource resolution --------------------------------------------------------------------------

KSPath AVGlobals::resolveAircraftPath(const std::string& resource) const
{
    // The same lookup as resolveResourcePath: the aircraft providers registered in the constructor
    // take part in both.
    return keelson::ResourceManager::instance()->findPath(resource);
}

KSPath AVGlobals::resolveResourcePath(const std::string& resource) const
{
    return keelson::ResourceManager::instance()->findPath(resource);
}

KSPath AVGlobals::resolveInAircraftDir(const std::string& resource) const
{
    // The folder is read from the property at each call, so a change of aircraft applies to the
    // next lookup.
    return keelson::ResourceManager::instance()->findPath(resource,
                                                          KSPath::fromUtf8(avGetString("/sim/aircraft-dir")));
}
