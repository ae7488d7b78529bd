#pragma once
// Aircraft resolution: turns the aircraft name in /sim/aircraft into its "-set.xml" file —
// from an explicitly given folder (/sim/aircraft-dir), from the path cache of earlier
// searches, or by scanning the aircraft search paths — reads the file into the property
// tree, applies the aircraft's selected starting state (through the initial-state hook),
// checks the aircraft's version requirements and publishes its folder in /sim/aircraft-dir.
//
// The scan looks at each search path and its direct sub-folders (depth limit 2), then at the
// data folder's "Aircraft" folder. A folder that holds "-set.xml" files (matched without
// regard to case) hides its sub-folders. Every "-set.xml" file met on the way is recorded in
// the path cache /sim/startup/path-cache, which carries the user-archive attribute and so
// lives on in the autosave file; the cache is valid while the data folder and the search
// paths stay the same.
//
// Threads: main thread.

#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"

#include <functional>
#include <string>

/// Results of avInitAircraft.
enum AVAircraftResult : int {
    AVAircraftOk = 0,
    /// No aircraft, not found or unreadable; the fatal message was shown. The property tree
    /// may hold part of the aircraft: the caller ends the start (or the reset) here.
    AVAircraftFailed = 2,
    AVAircraftListed = 5,  ///< the option system printed the aircraft list
};

/// What applies the aircraft's selected starting state once its -set file has been read
/// (the aircraft-state code's applyInitialState); nothing while none is installed.
void avSetInitialStateHook(std::function<void()> hook);

void avInitPackageRoot();
void avInitAircraftPaths(bool reset);
int avInitAircraft(bool reset);

bool aircraftDirHasSetFile();
/// Republishes /sim/av-aircraft[n] (read-only) from the search paths.
void avPublishAircraftPaths();
/// The aircraft search paths joined with ";".
std::string joinedAircraftPaths();
/// False when the program is older than the aircraft's /sim/minimum-av-version (the user is
/// told); also warns about a /sim/compatible-av-version list that does not name this version.
bool checkAircraftMinVersion();

/// Walks folders looking for "-set.xml" files.
class AircraftDirVistorBase
{
public:
    explicit AircraftDirVistorBase(int maxDepth) : _maxDepth(maxDepth) {}
    virtual ~AircraftDirVistorBase() = default;
    /// One "-set.xml" file; non-zero stops the walk.
    virtual int visit(const KSPath& file) = 0;

    /// Each search path, then the data folder's "Aircraft"; the first non-zero result.
    int visitAircraftPaths();
    int visitDir(const KSPath& folder, int depth);

private:
    int _maxDepth;
};

class FindAndCacheAircraft : public AircraftDirVistorBase
{
public:
    explicit FindAndCacheAircraft(KSPropertyNode* cache);
    /// True when the aircraft was found and read.
    bool loadAircraft();
    int visit(const KSPath& file) override;
    /// True when the cache names an existing file of the wanted name.
    bool checkCache();
    const KSPath& foundPath() const { return _found; }

private:
    std::string _wanted;
    KSPath _found;
    KSPropertyNode_ptr _cache;
};
