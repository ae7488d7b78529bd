/*
 * Finds the "-set.xml" file of the aircraft named in /sim/aircraft and reads it into the global
 * property tree. avInitAircraft() lets the startup options act first, then publishes the search
 * paths and hands over to loadAircraft(), which uses a given directory if there is one, otherwise
 * the path cache, and a scan of the folders last. The steps communicate through properties and the
 * global state, so the search paths must be in place before the aircraft is loaded. In the folder
 * walk a nonzero result from visit() means "stop" and is passed up unchanged.
 */
#include "src/Main/aircraft.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/crash_report.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/message_box.hpp"
#include "src/Main/option_defaults.hpp"
#include "src/Main/option_services.hpp"
#include "src/Main/standins.hpp"
#include "src/Main/startup_options.hpp"
#include "src/Main/user_settings.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/package/root.hpp"
#include "keelson/props/props_io.hpp"

#include <string>
#include <utility>
#include <vector>

namespace {

constexpr const char* kSetSuffix = "-set.xml";

// A function-local static is built on first use, so the hook can be set at any point of startup,
// even from another static's constructor.
std::function<void()>& initialStateHook()
{
    static std::function<void()> hook;
    return hook;
}

void applyInitialStateHook()
{
    // The hook is optional: an empty std::function tests false, while calling it would throw.
    if (const auto& hook = initialStateHook())
        hook();
}

std::string wantedFileName() { return avGetString("/sim/aircraft") + kSetSuffix; }

void setArchived(KSPropertyNode* node, const char* name, const std::string& value)
{
    KSPropertyNode* child = node->getChild(name, 0, true);
    child->setStringValue(value);
    child->setAttribute(KSPropertyNode::USERARCHIVE, true);
}

// Reads the -set file into the root; false after the user was told. What the file says of
// the settings only the user gives (servers, downloads, files the flight model writes) is
// undone.
bool readSetFile(const KSPath& file, const std::string& folderForLog, ksDebugClass logClass)
{
    // The guard has to exist before the file is read. restore() runs on the failure path too,
    // because a read that throws may already have changed part of the tree.
    AVUserSettingsGuard userSettings("The aircraft");
    try {
        readProperties(file, theGlobalState->getPropRoot());
        userSettings.restore();
    } catch (const ks_exception& e) {
        userSettings.restore();
        KS_LOG(logClass, KS_ALERT, "Error reading aircraft: " << e.getFormattedMessage());
        // The folder is given only when the user named a directory; it serves this log line and
        // does not affect the reading.
        if (!folderForLog.empty())
            KS_LOG(logClass, KS_ALERT, "aircraft dir is:" << folderForLog);
        fatalMessageBox("Error reading aircraft",
                        "An error occured reading the requested aircraft (" + avGetString("/sim/aircraft") + ")",
                        e.getFormattedMessage());
        return false;
    }
    return true;
}

} // namespace

void avSetInitialStateHook(std::function<void()> hook) { initialStateHook() = std::move(hook); }

// ---- Package root and search paths -------------------------------------------------------------

void avInitPackageRoot()
{
    // The package root is made once; later calls keep it, even if the download directory option
    // has changed since.
    if (theGlobalState->getPackageRoot())
        return;
    KSPath download = KSPath::fromUtf8(avStartupOptions().valueForOption("download-dir", ""));
    if (download.isNull())
        download = defaultDownloadDir();
    const KSPath root = download / "Aircraft";
    KS_LOG(KS_GENERAL, KS_INFO, "init package root at:" << root);
    theGlobalState->setPackageRoot(KSSharedPtr<pkg::Root>(new pkg::Root(root, avReleaseVersion())));
}

void avInitAircraftPaths(bool reset)
{
    avInitPackageRoot();
    avGetNode("/sim/aircraft", true)->setAttribute(KSPropertyNode::PRESERVE, true);
    // On a reset the startup options are not applied again, and the search paths already in the
    // global state stay as they are.
    if (!reset)
        avStartupOptions().initAircraftPaths();
}

// Besides being logged, this text is compared with the one stored in the path cache, so the order
// of the paths counts: "a;b" and "b;a" are different and cause a new scan.
std::string joinedAircraftPaths() { return KSPath::join(theGlobalState->getAircraftPaths(), ";"); }

void avPublishAircraftPaths()
{
    KSPropertyNode* sim = avGetNode("/sim", true);
    // Old nodes are removed first so that a shorter list leaves nothing behind: going from three
    // paths to two would otherwise keep av-aircraft[2]. It also means that nodes made read-only
    // earlier are replaced and not rewritten.
    sim->removeChildren("av-aircraft");
    int index = 0;
    for (const KSPath& path : theGlobalState->getAircraftPaths()) {
        KSPropertyNode* node = sim->getChild("av-aircraft", index++, true);
        node->setStringValue(path.utf8Str());
        // Write access is taken away only after the value is in place.
        node->setAttribute(KSPropertyNode::WRITE, false);
    }
}

bool aircraftDirHasSetFile()
{
    const std::string dir = avGetString("/sim/aircraft-dir");
    return !dir.empty() && (KSPath::fromUtf8(dir) / wantedFileName()).exists();
}

int avInitAircraft(bool reset)
{
    // When the options report a listing, no aircraft is loaded and the caller gets that result. A
    // reset skips the options and goes straight to loading.
    if (!reset && avStartupOptions().initAircraft() == AVAircraftListed)
        return AVAircraftListed;

    FindAndCacheAircraft finder(avGetNode("/sim/startup/path-cache", true));
    // The id is used only for the crash report tag; the search itself goes by /sim/aircraft.
    std::string id = avGetString("/sim/aircraft-id");
    if (id.empty())
        id = avGetString("/sim/aircraft");
    setCrashReportTag("aircraft", id);
    // Installed packages are looked up here once the package manager exists.

    avPublishAircraftPaths();
    if (finder.loadAircraft())
        return AVAircraftOk;
    // Nothing may go on with a folder that belongs to no readable aircraft.
    avSetString("/sim/aircraft-dir", "");
    return AVAircraftFailed;
}

// ---- Visitors ---------------------------------------------------------------------------------------

int AircraftDirVistorBase::visitAircraftPaths()
{
    // The configured paths come before the data folder and are tried in their order, so when two
    // places hold a matching set file, the earlier one wins.
    for (const KSPath& path : theGlobalState->getAircraftPaths())
        if (const int result = visitDir(path, 0))
            return result;
    return visitDir(theGlobalState->getDataRoot() / "Aircraft", 0);
}

// Walks depth first. With a _maxDepth of 2 the starting folder is depth 0 and its subfolders depth
// 1; a folder at depth 2 is refused before it is read. A missing folder gives a warning and 0, so
// one bad search path does not end the whole search.
int AircraftDirVistorBase::visitDir(const KSPath& folder, int depth)
{
    if (!folder.exists()) {
        KS_LOG(KS_GENERAL, KS_WARN, "visitDir: no such path:" << folder);
        return 0;
    }
    if (depth >= _maxDepth)
        return 0;

    const keelson::Dir dir(folder);
    const PathList setFiles = dir.children(keelson::Dir::FilterFiles, kSetSuffix);
    if (!setFiles.empty()) {
        for (const KSPath& file : setFiles)
            if (const int result = visit(file))
                return result;
        // Zero lets the walk go on with the neighbouring folders, although none of the set files
        // here was accepted.
        return 0;
    }
    for (const KSPath& sub : dir.children(keelson::Dir::FilterDirs | keelson::Dir::FilterNoDots))
        if (const int result = visitDir(sub, depth + 1))
            return result;
    return 0;
}

FindAndCacheAircraft::FindAndCacheAircraft(KSPropertyNode* cache) : AircraftDirVistorBase(2), _cache(cache)
{
    _wanted = wantedFileName();
}

// Each file met is added to the cache before it is compared, so a scan also records the aircraft
// it passes on the way. Because a match ends the walk, the cache lists files only up to that match
// and is not a complete inventory.
int FindAndCacheAircraft::visit(const KSPath& file)
{
    const KSPath canonical = file.realpath();
    int index = 0;
    // Finds the first free index: with entries 0 to 2 present, the new one becomes 3.
    while (_cache->getChild("aircraft", index))
        ++index;
    KSPropertyNode* entry = _cache->getChild("aircraft", index, true);
    setArchived(entry, "file", canonical.file());
    setArchived(entry, "path", canonical.dir());

    // The file system may hold the name in another case than the option gave it.
    if (keelson::strutils::lowercase(canonical.file()) == keelson::strutils::lowercase(_wanted)) {
        _found = canonical;
        return 1;
    }
    return 0;
}

// The cached list counts only for the data root and search paths it was made with; a change in
// either makes it a miss. _wanted must be set before the call.
bool FindAndCacheAircraft::checkCache()
{
    if (_cache->getStringValue("av-root", "") != theGlobalState->getDataRoot().utf8Str()
        || _cache->getStringValue("av-aircraft", "") != joinedAircraftPaths())
        return false;
    for (const KSPropertyNode_ptr& entry : _cache->getChildren("aircraft")) {
        if (keelson::strutils::lowercase(entry->getStringValue("file", ""))
            != keelson::strutils::lowercase(_wanted))
            continue;
        const KSPath file = KSPath::fromUtf8(entry->getStringValue("path", "")) / entry->getStringValue("file", "");
        // One vanished file makes the whole cache a miss, so the caller scans again and rebuilds
        // the list instead of trying further entries.
        if (!file.exists())
            return false;
        addCrashReportBreadcrumb("Found aircraft via cache", "info");
        _found = file;
        return true;
    }
    return false;
}

bool FindAndCacheAircraft::loadAircraft()
{
    const std::string aircraft = avGetString("/sim/aircraft");
    if (aircraft.empty()) {
        fatalMessageBox("No aircraft", "No aircraft was specified", "");
        KS_LOG(KS_GENERAL, KS_ALERT, "no aircraft specified");
        return false;
    }
    // Taken afresh because /sim/aircraft may have changed since the constructor read it; both
    // checkCache() and visit() compare against this name.
    _wanted = aircraft + kSetSuffix;

    const std::string givenDir = avGetString("/sim/aircraft-dir");
    // A given directory is final: if the file is not in it, loading fails without a look at the
    // cache or the search paths.
    if (!givenDir.empty()) {
        // Matched without regard to case, like the scan.
        KSPath file;
        for (const KSPath& candidate : keelson::Dir(KSPath::fromUtf8(givenDir)).children(keelson::Dir::FilterFiles, kSetSuffix))
            if (keelson::strutils::lowercase(candidate.file()) == keelson::strutils::lowercase(_wanted))
                file = candidate;
        if (file.isNull()) {
            KS_LOG(KS_GENERAL, KS_ALERT, "aircraft '" << _wanted << "' not found in specified dir:" << givenDir);
            fatalMessageBox("Aircraft not found",
                            "The requested aircraft (" + aircraft + ") could not be found in the specified location.",
                            givenDir);
            return false;
        }
        KS_LOG(KS_GENERAL, KS_INFO, "found aircraft in dir: " << givenDir);
        if (!readSetFile(file, givenDir, KS_IO))
            return false;
        checkAircraftMinVersion();
        applyInitialStateHook();
        return true;
    }

    if (!checkCache()) {
        addCrashReportBreadcrumb("Scanning aircraft paths", "info");
        // On a miss the cache is rebuilt: both keys are stored for the next checkCache(), and the
        // old entries go before the scan, so that visit() numbers the new ones from 0. The scan's
        // return value is not needed, since its result is in _found.
        setArchived(_cache.get(), "av-root", theGlobalState->getDataRoot().utf8Str());
        setArchived(_cache.get(), "av-aircraft", joinedAircraftPaths());
        _cache->removeChildren("aircraft");
        visitAircraftPaths();
    }

    if (_found.isNull()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Cannot find the specified aircraft: '" << aircraft << "'");
        KS_LOG(KS_GENERAL, KS_ALERT, "\tin paths:" << joinedAircraftPaths());
        fatalMessageBox("Aircraft not found",
                        "The requested aircraft (" + aircraft + ") could not be found in any of the search paths.", "");
        return false;
    }

    KS_LOG(KS_GENERAL, KS_INFO, "Loading aircraft -set file from:" << _found);
    // Records the folder that was found. If loading fails after this point, avInitAircraft()
    // empties the property again.
    avSetString("/sim/aircraft-dir", _found.dir());
    // Tested again just before reading, because the file can disappear after it was found.
    if (!_found.exists()) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Unable to find -set file:" << _found);
        return false;
    }
    if (!readSetFile(_found, "", KS_INPUT))
        return false;
    applyInitialStateHook();
    checkAircraftMinVersion();
    return true;
}

// Must run after the set file is read, since the requirements it checks come from the property
// tree which that file fills. Both calls in loadAircraft() ignore the result, so an unsuitable
// version warns the user but does not stop the aircraft from loading.
bool checkAircraftMinVersion()
{
    const std::string version = theGlobalState->getReleaseVersion();
    if (avHasNode("/sim/minimum-av-version")) {
        const std::string minimum = avGetString("/sim/minimum-av-version");
        if (keelson::strutils::compareVersions(version, minimum, 2) < 0) {
            KS_LOG(KS_AIRCRAFT, KS_DEV_ALERT,
                   "Aircraft minimum version (" << minimum << ") is higher than AV version:" << version);
            modalMessageBox("Aircraft requires newer version of Aerovane",
                            "The selected aircraft requires Aerovane version " + minimum
                                + " to work correctly. Some features may not work as expected, or the aircraft may "
                                  "not load at all.",
                            "");
            // Returning here skips the compatibility patterns, so the user sees one message at
            // most.
            return false;
        }
    } else {
        // A missing minimum version is logged but is not a failure; the patterns below are still
        // tested.
        KS_LOG(KS_AIRCRAFT, KS_DEV_ALERT,
               "Aircraft does not specify a minimum AV version: please add one at /sim/minimum-av-version");
    }

    const auto compatible = avGetNode("/sim", true)->getChildren("compatible-av-version");
    // Without any pattern there is nothing to check. With several, one match is enough, and a
    // complete mismatch shows a message but still returns true.
    if (!compatible.empty()) {
        bool matched = false;
        for (const KSPropertyNode_ptr& pattern : compatible)
            matched = matched || keelson::strutils::compareVersionToWildcard(version, pattern->getStringValue());
        if (!matched)
            modalMessageBox("Aircraft not compatible with this version",
                            "The selected aircraft has not been checked for compatability with this version of "
                            "Aerovane ("
                                + version
                                + "). Some aircraft features might not work, or might be displayed incorrectly.",
                            "");
    }
    return true;
}
