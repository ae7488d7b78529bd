#pragma once
// AVGlobals: the state the whole simulator shares. One instance exists while the simulator
// runs, reached through theGlobalState: the root of the global property tree, the locale,
// the renderer, the folders and search lists of the installation, the lists option
// processing hands to later start-up steps, cached position nodes, listeners to delete at
// the end and the package root.
//
// Folders: every folder member holds the absolute, normalised form of what it was given.
// The data root, the extra data folders and the scenery folders each have a base-path
// resource provider; replacing the data root or clearing the scenery folders takes their
// old providers out of the search, so a folder that is no longer configured is never
// searched again.
//
// Threads: main thread only; no locks.

#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/threads/referenced.hpp"

#include <memory>
#include <string>
#include <vector>

class AVControls;
class AVLocale;
class AVRenderer;
class AVScenery;
class AVViewMgrInterface;
class KSCommandMgr;
class KSEventMgr;
class KSSubsystem;
class KSSubsystemMgr;
class AVViewInterface;
class AVTacanChannelTable;
class KSMaterialLib;
class KSPropertyChangeListener;
class KSTime;
namespace keelson {
class ResourceProvider;
}
namespace keelson::pkg {
class Root;
}
namespace pkg = keelson::pkg;

class AVGlobals
{
public:
    AVGlobals();
    /// Saves the user settings, then tears the shared state down in a fixed order.
    virtual ~AVGlobals();
    AVGlobals(const AVGlobals&) = delete;
    AVGlobals& operator=(const AVGlobals&) = delete;

    // ---- Property root ------------------------------------------------------------------
    KSPropertyNode* getPropRoot() const { return propRoot.get(); }
    /// Replaces the property root by a fresh one (the full reset): listeners and the locale
    /// go with the old tree, aliases in it are undone, "/sim/av-root" is published again.
    void resetPropertyRoot();
    void cachePositionNodes();
    /// The global state owns the listener from now on.
    void addListenerToCleanup(KSPropertyChangeListener* listener);
    void cleanupListeners();

    AVLocale* getLocale() const { return locale.get(); }

    // ---- Subsystems -----------------------------------------------------------------------
    KSSubsystemMgr* getSubsystemMgr() const { return subsystemMgr.get(); }
    KSEventMgr* getEventManager() const { return eventMgr.get(); }
    KSCommandMgr* getCommandMgr() const { return commandMgr; }
    /// Adds to the manager's group (a KSSubsystemMgr::GroupType code).
    void addSubsystem(const std::string& name, KSSubsystem* subsystem, int group, double minInterval = 0);
    /// The subsystem of that name, or null (also once destruction began).
    KSSubsystem* getSubsystem(const std::string& name) const;
    AVScenery* getScenery() const;
    AVControls* getControls() const;
    AVViewMgrInterface* getViewManager() const;
    AVViewInterface* getCurrentView() const;

    // ---- Owned services -------------------------------------------------------------------
    virtual AVRenderer* getRenderer() const;
    /// Deletes the current renderer unless it is the one given.
    void setRenderer(AVRenderer* renderer);
    void setMaterialLibrary(const KSSharedPtr<KSMaterialLib>& library);
    KSMaterialLib* getMaterialLibrary() const { return materialLib.get(); }
    KSSharedPtr<pkg::Root> getPackageRoot() const;
    void setPackageRoot(const KSSharedPtr<pkg::Root>& root);
    void setHeadless(bool headless);
    bool isHeadless() const;

    double getElapsedSimSeconds() const { return elapsedSimSeconds; }
    void addElapsedSimSeconds(double dt) { elapsedSimSeconds += dt; }
    const std::string& getBrowserApp() const { return browserApp; }
    void setBrowserApp(const std::string& app) { browserApp = app; }
    /// The simulation's time of day; null before the time manager set it.
    KSTime* getTimeOfDay() const { return timeOfDay.get(); }
    void setTimeOfDay(std::unique_ptr<KSTime> time);
    std::vector<std::string>* getChannelRequests() const { return ioChannelRequests.get(); }
    void createChannelRequests();
    std::vector<std::string>* getCommandLineWaypoints() const { return commandLineWaypoints.get(); }
    void createCommandLineWaypoints();
    AVTacanChannelTable* getTacanChannels() const { return tacanChannels.get(); }
    void setTacanChannels(std::shared_ptr<AVTacanChannelTable> table);

    // ---- Position and time ------------------------------------------------------------------
    KSGeod getAircraftPosition() const;
    KSVec3<double> getAircraftPositionCart() const;
    void getAircraftOrientation(double& heading, double& pitch, double& roll) const;
    KSGeod getViewPosition() const;
    KSVec3<double> getViewPositionCart() const;
    int getWarp() const;
    void setWarp(int warp);
    int getWarpDelta() const;
    void setWarpDelta(int delta);

    // ---- Folders and search lists --------------------------------------------------------------
    const KSPath& getDataRoot() const { return dataRoot; }
    void setDataRoot(const KSPath& root);
    const KSPath& getHomeDir() const { return homeDir; }
    void setHomeDir(const KSPath& path);
    const KSPath& getTextureCacheDir() const { return textureCacheDir; }
    void setTextureCacheDir(const KSPath& path);
    const KSPath& getDownloadDir() const { return downloadDir; }
    void setDownloadDir(const KSPath& path);
    const KSPath& getTilepullDir() const { return tilepullDir; }
    void setTilepullDir(const KSPath& path);

    void appendDataPath(const KSPath& path, bool afterBase = false);
    PathList getDataPaths() const;
    KSPath findDataPath(const std::string& relative) const;
    PathList findDataPaths(const std::string& relative) const;

    void appendAircraftPath(const KSPath& path);
    void appendAircraftPaths(const PathList& paths);
    void setPackageAircraftPath(const KSPath& path) { packageAircraftPath = path; }
    PathList getAircraftPaths() const;

    const PathList& getSceneryPaths() const { return sceneryPaths; }
    void appendSceneryPath(const KSPath& path);
    void appendSceneryPaths(const PathList& paths);
    void clearSceneryPaths();

    const PathList& getReadAllowedPaths() const { return readAllowedPaths; }
    void appendReadAllowedPath(const KSPath& path);

    // ---- Resource resolution ---------------------------------------------------------------------
    KSPath resolveAircraftPath(const std::string& resource) const;
    KSPath resolveResourcePath(const std::string& resource) const;
    /// Looks in the current aircraft folder (/sim/aircraft-dir) before every provider.
    KSPath resolveInAircraftDir(const std::string& resource) const;

    // ---- User settings ------------------------------------------------------------------------
    /// The release whose autosave file is read and written: the build's version unless
    /// set (tests and tools name others).
    const std::string& getReleaseVersion() const { return releaseVersion; }
    void setReleaseVersion(const std::string& version) { releaseVersion = version; }
    std::string autosaveFileName() const;
    KSPath autosaveFilePath(const KSPath& folder) const;
    void loadUserSettings(const KSPath& folder = {});
    void saveUserSettings(const KSPath& folder = {});
    void migrateUserSettings(const KSPath& folder, KSPropertyNode* target);
    bool userSettingsWereLoaded() const { return userSettingsLoaded; }

private:
    void publishReadOnly(const char* name, const std::string& text);
    void registerBasePath(const KSPath& path, int priority,
                          std::vector<keelson::ResourceProvider*>* owners);
    void dropProviders(std::vector<keelson::ResourceProvider*>& providers);
    void releaseCachedNodes();

    KSPropertyNode_ptr propRoot;
    std::unique_ptr<AVLocale> locale;
    std::unique_ptr<AVRenderer> renderer;
    std::unique_ptr<KSSubsystemMgr> subsystemMgr;
    // Shared: once start-up adds it to the manager as "events", the manager's reference
    // keeps it alive as well; whichever lets go last deletes it.
    KSSharedPtr<KSEventMgr> eventMgr;

    double elapsedSimSeconds = 0;
    KSPath dataRoot;
    PathList dataPathsBefore;
    PathList dataPathsAfter;
    KSPath homeDir;
    KSPath textureCacheDir;
    KSPath downloadDir;
    KSPath tilepullDir;
    PathList sceneryPaths;
    PathList readAllowedPaths;
    std::string browserApp;
    std::unique_ptr<KSTime> timeOfDay;
    KSSharedPtr<KSMaterialLib> materialLib;
    KSCommandMgr* commandMgr = nullptr;  // the process-wide manager, made and deleted here
    std::unique_ptr<std::vector<std::string>> ioChannelRequests;
    std::unique_ptr<std::vector<std::string>> commandLineWaypoints;
    // Shared so that the table's class, the navigation code's, need not be known here.
    std::shared_ptr<AVTacanChannelTable> tacanChannels;
    PathList aircraftPaths;
    KSPath packageAircraftPath;
    bool userSettingsLoaded = false;
    std::string releaseVersion;

    KSPropertyNode_ptr lonDeg, latDeg, altitudeFt;
    KSPropertyNode_ptr viewLon, viewLat, viewAlt;
    KSPropertyNode_ptr orientHeading, orientPitch, orientRoll;

    std::vector<std::unique_ptr<KSPropertyChangeListener>> ownedListeners;
    // Tells the resource manager that the aircraft folders its providers answer from moved.
    std::unique_ptr<KSPropertyChangeListener> aircraftDirListener;
    KSSharedPtr<pkg::Root> packageRoot;

    // The base-path providers this object registered, so that a replaced data root or
    // cleared scenery folders stop being searched. The resource manager owns them.
    std::vector<keelson::ResourceProvider*> dataRootProviders;
    std::vector<keelson::ResourceProvider*> sceneryProviders;
    const void* providerManager = nullptr;  // the manager those providers were given to
};

/// The one global state object, or null before start-up made it and after shutdown.
extern AVGlobals* theGlobalState;
