/*
 * Owns the navigation-data cache and carries out two start-up steps, avInitNav() and
 * avInitGeneral(). The cache factory and the channel loader are installed from outside and must be
 * in place before avInitNav() needs them. That step is called again for as long as it returns
 * false, so the splash can refresh between pieces of a rebuild. The state here is process-wide and
 * has no lock.
 */
#include "src/Main/general_init.hpp"

#include "src/Main/options.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/reset.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/startup_services.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/platform/environment.hpp"

namespace {

// The sole owner: pointers handed out by the functions below dangle once avDestroyNavDataCache()
// has run.
std::unique_ptr<AVNavDataCache> cache;
// A function-local static: the navigation library installs its maker from a static object.
std::function<std::unique_ptr<AVNavDataCache>()>& cacheFactory()
{
    static std::function<std::unique_ptr<AVNavDataCache>()> factory;
    return factory;
}
// avInitNav() runs many times during a rebuild; this makes it create the cache and ask about a
// rebuild only once.
bool cacheChecked = false;
void (*rebuildWait)(int) = nullptr;
bool rebuildRequired = false;

// Indexed by the phase number that rebuild() returns, 0 to 5, so the order matters. Phase 6 means
// finished and has no text.
const char* const kPhaseKeys[] = {
    "loading-nav-dat", "navdata-reading-apt-dat-files", "navdata-loading-airports",
    "navdata-navaids", "navdata-fixes", "navdata-pois",
};

std::function<std::shared_ptr<AVTacanChannelTable>(const KSPath&)>& tacanLoader()
{
    static std::function<std::shared_ptr<AVTacanChannelTable>(const KSPath&)> loader;
    return loader;
}

std::string joinPaths(const PathList& paths)
{
    return KSPath::join(paths, "\n\t");
}

} // namespace

AVNavDataCache* avNavDataCache() { return cache.get(); }

AVNavDataCache* avEnsureNavDataCache()
{
    // Without a factory the result stays null. A factory that returns null is asked again on the
    // next call.
    if (!cache && cacheFactory())
        cache = cacheFactory()();
    return cache.get();
}

void avSetNavDataCacheFactory(std::function<std::unique_ptr<AVNavDataCache>()> factory)
{
    cacheFactory() = std::move(factory);
}

void avSetNavRebuildWait(void (*wait)(int)) { rebuildWait = wait; }

void avSetTacanChannelLoader(std::function<std::shared_ptr<AVTacanChannelTable>(const KSPath&)> loader)
{
    tacanLoader() = std::move(loader);
}

void avStopNavDataRebuild()
{
    if (cache)
        cache->stopRebuild();
}

void avDestroyNavDataCache()
{
    cache.reset();
    // Makes the next avInitNav() create a new cache and ask it afresh whether it needs a rebuild.
    // The factory stays installed.
    cacheChecked = false;
}

bool avInitNav()
{
    if (!cacheChecked) {
        AVNavDataCache* made = avEnsureNavDataCache();
        // Having no cache counts as needing no rebuild, so start-up goes on without one.
        rebuildRequired = made && made->isRebuildRequired();
        cacheChecked = true;
    }
    if (rebuildRequired && cache) {
        const int phase = cache->rebuild();
        if (phase != 6) {
            // Phase 3 shows "navdata-navaids"; a number outside 0 to 5, such as -1 or 7, falls
            // back to the first text instead of reading past the array.
            const int index = phase >= 0 && phase < 6 ? phase : 0;
            avSplashProgress(kPhaseKeys[index], cache->rebuildProgressPercent());
            // Leave the processor to the rebuild while the splash still refreshes.
            if (rebuildWait)
                rebuildWait(50);
            else
                keelson::platform::sleepMilliseconds(50);
            return false;
        }
    }
    const KSPath channels = theGlobalState->getDataRoot() / "Navaids" / "TACAN_freq.dat";
    // Reached only when no rebuild is pending. Without a loader the table is set to null, so users
    // of it must allow for that.
    theGlobalState->setTacanChannels(tacanLoader() ? tacanLoader()(channels) : nullptr);
    return true;
}

bool avInitGeneral()
{
    KS_LOG(KS_GENERAL, KS_INFO, "General Initialization");
    KS_LOG(KS_GENERAL, KS_INFO, "======= ==============");

    const KSPath& root = theGlobalState->getDataRoot();
    // The only condition that makes this step fail; later problems are logged and start-up goes
    // on.
    if (root.isNull()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Cannot continue without a path to the base package being defined.");
        return false;
    }
    KS_LOG(KS_GENERAL, KS_INFO, "AV_ROOT = '" << root.utf8Str() << "'");

    // The program that opens web pages is the user's own choice: it comes from the command
    // line or the user's option files only, never from the property tree, which aircraft
    // files, saved flights and the autosave can write. The published property is only a
    // report of it and is never archived. The desktop's opener is the default.
    std::string browser = "xdg-open";
    if (const Options* options = Options::instance(); options->isOptionSet("browser-app"))
        browser = options->valueForOption("browser-app");
    theGlobalState->setBrowserApp(browser);
    avSetString("/sim/startup/browser-app", browser);
    if (KSPropertyNode* report = avGetNode("/sim/startup/browser-app")) {
        report->setAttribute(KSPropertyNode::ARCHIVE, false);
        report->setAttribute(KSPropertyNode::USERARCHIVE, false);
    }

    KSPropertyNode* sim = avGetNode("/sim", true);
    // The node is write-protected below, so a repeated call drops the old one and fills a new one
    // that can still be written.
    sim->removeChild("av-current", 0);
    KSPropertyNode* current = sim->getChild("av-current", 0, true);
    // The current folder may have been deleted or be unreadable; the node then stays empty, and is
    // still protected.
    try {
        current->setStringValue(keelson::Dir::current().path().utf8Str());
    } catch (const ks_exception& e) {
        KS_LOG(KS_GENERAL, KS_WARN, "No current folder: " << e.getMessage());
    }
    current->setAttribute(KSPropertyNode::WRITE, false);

    // 1 and 2 are the file descriptors of standard output and standard error.
    avSetBool("/sim/startup/stdout-to-terminal", keelson::platform::isTerminal(1));
    avSetBool("/sim/startup/stderr-to-terminal", keelson::platform::isTerminal(2));

    // The effect system takes the property root once it exists.
    if (!avResetInProgress())
        avSetCrashReportTag("have-reset", "no");
    return true;
}

// Prints the values as they stand at the time of the call, so it belongs after the paths have been
// set. Search paths go one to a line, indented by a tab.
void avLogConfigurationState()
{
    KS_LOG(KS_GENERAL, KS_INFO, "Configuration State");
    KS_LOG(KS_GENERAL, KS_INFO, "============= =====");
    KS_LOG(KS_GENERAL, KS_INFO, "aircraft-dir = " << avGetString("/sim/aircraft-dir"));
    KS_LOG(KS_GENERAL, KS_INFO, "avhome-dir = " << theGlobalState->getHomeDir().utf8Str());
    KS_LOG(KS_GENERAL, KS_INFO, "download-dir = " << avGetString("/sim/paths/download-dir"));
    KS_LOG(KS_GENERAL, KS_INFO, "tilepull-dir = " << avGetString("/sim/tilepull/scenery-dir"));
    KS_LOG(KS_GENERAL, KS_INFO, "aircraft-search-paths = \n\t" << joinPaths(theGlobalState->getAircraftPaths()));
    KS_LOG(KS_GENERAL, KS_INFO, "scenery-search-paths = \n\t" << joinPaths(theGlobalState->getSceneryPaths()));
}
