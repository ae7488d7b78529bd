/*
 * Restarts a running session in one of two depths. The full reset saves the marked properties,
 * takes down subsystems and renderer, replaces the property tree and configures the new one, then
 * restores what was saved. The reposition keeps tree, renderer and subsystems and only places the
 * aircraft again, reinitialising what depends on its position. Both raise the reinit signal and
 * the master freeze while they work, and in both the order of steps matters. Optional work goes
 * through the startup services, whose unset entries are skipped or replaced by a default.
 */
#include "src/Main/reset.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/general_init.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/initial_position.hpp"
#include "src/Main/locale.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/startup_services.hpp"
#include "src/Main/subsystem_creation.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/embedded_resources.hpp"
#include "keelson/props/props_io.hpp"
#include "keelson/props/props_listener.hpp"
#include "keelson/scene/material/effect_parameters.hpp"
#include "keelson/scene/material/tree_geometry.hpp"
#include "keelson/scene/model/model_lib.hpp"
#include "keelson/scene/tsync/tilepull.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/event_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace {

bool resetRunning = false;
// Pointers held without ownership, each with the path it listens on. An owner must call
// avForgetListenerOverResets before deleting its listener, or the next reset would attach a dead
// pointer.
std::vector<std::pair<KSPropertyChangeListener*, std::string>> keptListeners;

// These survive the general removal. Scenery is listed only to postpone it: avStartReset removes
// it itself after the viewer's threads have stopped.
constexpr const char* kKeptSubsystems[] = {"time", "tilepull", "events", "lighting", "scenery"};

bool isKept(const std::string& name)
{
    return std::find(std::begin(kKeptSubsystems), std::end(kKeptSubsystems), name) != std::end(kKeptSubsystems);
}

void call(const std::function<void()>& f)
{
    if (f)
        f();
}

// Exceptions are caught for each subsystem separately, so one that fails to go does not keep the
// others from being removed.
void removeUnkeptSubsystems(KSSubsystemMgr* mgr)
{
    for (int code = 0; code < KSSubsystemMgr::MAX_GROUPS; ++code) {
        KSSubsystemGroup* group = mgr->get_group(static_cast<KSSubsystemMgr::GroupType>(code));
        for (const std::string& name : group->member_names()) {
            if (isKept(name))
                continue;
            try {
                mgr->remove(name);
            } catch (const std::exception& e) {
                KS_LOG(KS_GENERAL, KS_INFO, "caught " << e.what() << " << shutting down:" << name);
            } catch (...) {
                KS_LOG(KS_GENERAL, KS_INFO, "caught generic exception shutting down:" << name);
            }
        }
    }
}

// Paths absent from the new tree are created, so a listener is attached even if the configuration
// never mentions its property.
void reattachKeptListeners()
{
    for (const auto& [listener, path] : keptListeners) {
        KSPropertyNode* node = avGetNode(path, true);
        node->addChangeListener(listener, true);
    }
}

} // namespace

bool avResetInProgress() { return resetRunning; }

// Only records the pair for later resets; it attaches nothing to the present tree. A listener that
// follows two paths needs two calls.
void avKeepListenerOverResets(KSPropertyChangeListener* listener, const std::string& path)
{
    keptListeners.emplace_back(listener, path);
}

// Drops every path recorded for the listener, but does not detach it from nodes it is listening on
// now.
void avForgetListenerOverResets(KSPropertyChangeListener* listener)
{
    std::erase_if(keptListeners, [listener](const auto& entry) { return entry.first == listener; });
}

void avStartReset()
{
    resetRunning = true;
    AVStartupServices& services = avStartupServices();
    KSSubsystemMgr* mgr = theGlobalState->getSubsystemMgr();

    avSetCrashReportTag("have-reset", "yes");
    theGlobalState->saveUserSettings();

    // A detached tree receives the properties flagged PRESERVE, since the main tree is about to be
    // replaced. A copying error is logged and the reset goes on.
    KSPropertyNode_ptr preserved(new KSPropertyNode);
    if (!copyProperties(theGlobalState->getPropRoot(), preserved.get(), KSPropertyNode::PRESERVE))
        KS_LOG(KS_GENERAL, KS_ALERT, "Error saving preserved state");

    // Set on the old tree while its listeners and subsystems still exist to react.
    avSetBool("/sim/signals/reinit", true);
    avSetBool("/sim/freeze/master", true);

    if (mgr->get_subsystem("ember"))
        mgr->remove("ember");
    // Subsystems shut down while their properties are still bound, and unbinding precedes the
    // change of root, so no tie into the old tree remains in use.
    mgr->shutdown();
    mgr->unbind();

    call(services.destroyAtcDialog);
    removeUnkeptSubsystems(mgr);
    if (AVNavDataCache* cache = avNavDataCache())
        cache->dropMobileTacanLinks();

    // The viewer's threads stop before the scenery and the pager go.
    if (services.stopViewerThreads)
        services.stopViewerThreads();
    else if (AVRenderer* renderer = theGlobalState->getRenderer(); renderer && renderer->getViewer())
        renderer->getViewer()->stopThreading();
    if (mgr->get_subsystem("scenery"))
        mgr->remove("scenery");
    // Pending load requests are cancelled and cleared while the viewer still exists, because
    // dropping the renderer below ends this access to its pager.
    if (AVRenderer* renderer = theGlobalState->getRenderer(); renderer && renderer->getViewer()) {
        renderer->getViewer()->getDatabasePager()->cancel();
        renderer->getViewer()->getDatabasePager()->clear();
    }
    avClearObjectCache();

    theGlobalState->setRenderer(nullptr);
    theGlobalState->setMaterialLibrary(KSSharedPtr<KSMaterialLib>());
    call(services.releaseMainLoopNodes);
    KSModelLib::resetPropertyRoot();
    // The effects of the old scene let go of their property listeners and shared uniforms.
    keelson::UniformCache::instance()->reset();
    // The next scenery's trees get a new shared template; the old scene's geometries keep theirs.
    keelson::clearSharedTreeGeometry();

    call(services.resetAddonManager);
    // From here on the global state hands out the new tree; node pointers fetched earlier still
    // refer to the old one.
    theGlobalState->resetPropertyRoot();
    if (std::vector<std::string>* channels = theGlobalState->getChannelRequests())
        channels->clear();
    call(services.createAddonManager);

    call(services.reloadConfiguration);
    avInitGeneral();

    // Moved before the options are processed, so that commands work on the new tree from then on.
    KSCommandMgr::instance()->setImplicitRoot(theGlobalState->getPropRoot());
    call(services.processOptions);
    avInitAllowedPaths();

    if (AVLocale* locale = theGlobalState->getLocale()) {
        const std::string language = locale->getCurrentLanguage();
        if (keelson::EmbeddedResourceManager* resources = keelson::EmbeddedResourceManager::instance())
            resources->selectLocale(language);
        KS_LOG(KS_GENERAL, KS_INFO, "EmbeddedResourceManager: selected locale '" << language << "'");
    }

    // Runs after configuration and options, so for a property set in several places the preserved
    // value wins.
    if (copyProperties(preserved.get(), theGlobalState->getPropRoot()))
        KS_LOG(KS_GENERAL, KS_INFO, "Preserved state restored successfully");
    else
        KS_LOG(KS_GENERAL, KS_INFO, "Some errors restoring preserved state (read-only props?)");

    // Process-wide listeners follow the tree: the new one is what the program reads now.
    reattachKeptListeners();

    // Removed before the aircraft is resolved, so a directory carried over from the configuration
    // or the preserved state does not linger.
    avGetNode("/sim", true)->removeChild("aircraft-dir", 0);
    call(services.resolveAircraft);

    if (services.rebuildRenderer)
        services.rebuildRenderer();
    else
        theGlobalState->setRenderer(AVRenderer::create());

    // The event manager is kept over the reset, so it must be given the new tree's real-time node;
    // it would otherwise go on using the one from the old tree.
    KSEventMgr* events = theGlobalState->getEventManager();
    events->init();
    events->setRealtimeProperty(avGetNode("/sim/time/delta-realtime-sec", true));

    theGlobalState->setMaterialLibrary(KSSharedPtr<KSMaterialLib>(new KSMaterialLib));
    // The kept scenery synchronisation reads and writes the new tree from here on.
    if (auto* tilepull = dynamic_cast<KSTilepull*>(mgr->get_subsystem("tilepull")))
        tilepull->setRoot(theGlobalState->getPropRoot());

    // These land on the new tree. The scenery flag goes back to false because the old scenery has
    // been removed.
    avSetBool("/sim/signals/reinit", false);
    avSetBool("/sim/freeze/master", false);
    avSetBool("/sim/sceneryloaded", false);
    avAddCrashBreadcrumb("end of reset", "info");
    resetRunning = false;
}

// Each subsystem is looked up by name and skipped when absent, so this also works in a session
// that runs without some of them.
void avStartReposition()
{
    KSPropertyNode* freeze = avGetNode("/sim/freeze/master");
    KS_LOG(KS_GENERAL, KS_INFO, "avStartReposition()");
    avAddCrashBreadcrumb("start reposition", "info");

    // Remembers whether the simulation was already paused; a missing freeze node counts as not
    // paused.
    const bool wasFrozen = freeze && freeze->getBoolValue();
    if (!wasFrozen)
        avSetBool("/sim/freeze/master", true);
    avSetBool("/sim/signals/reinit", true);
    avSetBool("/sim/crashed", false);

    // The flight model is unbound before the new position is written, reinitialised from that
    // position, and bound again only afterwards. Binding earlier would tie the position properties
    // to a model still holding the old place.
    KSSubsystem* flight = theGlobalState->getSubsystem("flight");
    if (flight)
        flight->unbind();
    initPosition();
    // The scenery synchronisation's reposition hook has nothing to do yet.
    if (flight)
        flight->reinit();
    if (KSSubsystem* replay = theGlobalState->getSubsystem("replay"))
        replay->reinit();
    if (KSSubsystem* realwx = theGlobalState->getSubsystem("realwx"))
        realwx->reinit();
    // ATC puts the user's aircraft under the controllers of its new place.
    if (KSSubsystem* atc = theGlobalState->getSubsystem("ATC"))
        atc->reinit();
    if (flight)
        flight->bind();
    // These come after the flight model is bound again, so they start with its properties in place
    // for the new position.
    for (const char* name : {"systems", "instrumentation", "xml-autopilot"})
        if (KSSubsystem* s = theGlobalState->getSubsystem(name))
            s->reinit();

    // The freeze is lifted only if this function set it: a user who had paused before the
    // reposition stays paused.
    avSetBool("/sim/signals/reinit", false);
    if (!wasFrozen)
        avSetBool("/sim/freeze/master", false);
    avSetBool("/sim/sceneryloaded", false);
    avAddCrashBreadcrumb("end of reposition", "info");
}
