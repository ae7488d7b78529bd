#pragma once
// Three small start-up steps: the navigation-data step (avInitNav), which makes sure the
// navigation cache exists and is current and loads the TACAN channel table, repeated once
// per frame while a rebuild runs so that the splash shows its progress; the general
// initialisation (avInitGeneral), which checks that a data folder is known and publishes
// a few process facts; and the configuration-state log written before the main loop starts.
//
// The navigation cache is the navigation code's: AVNavDataCache is what this step (and the
// installation report) needs of it, and the navigation library installs the maker of the
// real one. A program without that library has no cache and nothing to rebuild.
//
// Threads: main thread only; a cache rebuild runs on a thread of the cache's own.

#include "keelson/misc/path.hpp"

#include <functional>
#include <memory>
#include <string>

class AVNavDataCache
{
public:
    virtual ~AVNavDataCache() = default;
    virtual bool isRebuildRequired() = 0;
    /// Starts the rebuild in the background on the first call; the phase 0 to 5, 6 when done.
    virtual int rebuild() = 0;
    virtual int rebuildProgressPercent() = 0;
    /// Mobile TACAN records let go of their AI objects (a reset removes those).
    virtual void dropMobileTacanLinks() {}
    /// The data files of a kind ("apt", "fix", "nav") the cache was built from.
    virtual PathList dataFilePaths(const std::string& /*kind*/) { return {}; }
    /// Abandons a rebuild still running and waits for its thread to end.
    virtual void stopRebuild() {}
};

/// The cache, or null before the navigation-data step made it.
AVNavDataCache* avNavDataCache();
/// The cache, made now through the installed maker when it does not exist yet; null when
/// no maker is installed.
AVNavDataCache* avEnsureNavDataCache();
/// How the navigation-data step makes the cache (null: no cache, nothing to rebuild), and
/// how it waits between polls of a running rebuild (null: 50 ms of sleep). Tests set both.
void avSetNavDataCacheFactory(std::function<std::unique_ptr<AVNavDataCache>()> factory);
void avSetNavRebuildWait(void (*wait)(int milliseconds));
class AVTacanChannelTable;
/// How the navigation-data step makes the TACAN channel table from the channel file (the
/// navigation library installs it; null: no table).
void avSetTacanChannelLoader(std::function<std::shared_ptr<AVTacanChannelTable>(const KSPath&)> loader);
/// Destroys the cache (the main initialisation does so at the end of the run).
void avDestroyNavDataCache();
/// Ends a rebuild still running; shutdown calls it before the global state goes, as the
/// rebuild's thread works on it.
void avStopNavDataRebuild();

/// True when done; false while a rebuild runs (call again on the next frame).
bool avInitNav();
/// False when no data folder is known.
bool avInitGeneral();
void avLogConfigurationState();
