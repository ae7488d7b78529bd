// The navigation cache's rebuild: which data files it is made of, whether they changed, and
// the rebuild itself on its own thread.
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/airway_loader.hpp"
#include "src/Navaids/rebuild_thread.hpp"

#include "src/Navaids/airport_makers.hpp"
#include "src/Navaids/navaid_loader.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/options.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/clock.hpp"
#include "keelson/timing/timestamp.hpp"

#include <algorithm>

namespace {

// Indexed by the value of DatFileKind, so the order must match the names in datFileKindName(): nav
// is entry 3 in both. The null entries are never used to build a path, because findDatFiles()
// looks up Apt, Nav and Fix only.
const char* const kDefaultDatFiles[] = {"Airports/apt.dat.gz", nullptr, nullptr, "Navaids/nav.dat.gz",
                                        "Navaids/fix.dat.gz", nullptr,  nullptr, nullptr};
// performRebuild() writes the list under this key and isFixedFileModified() reads it back. Should
// the two differ, every fixed file on disk would look newly added.
const char* const kFixedFilesKey = "fixed data files";

// For Apt this gives "apt.dat files". loadDatFileGroup() stores the loaded paths under it and
// areDatFilesModified() compares against them.
std::string listKey(DatFileKind kind) { return std::string(datFileKindName(kind)) + ".dat files"; }

// Data files can change while the program runs, so checks go through a copy with caching switched
// off. The copy is built from the path's text alone and takes over nothing else from the original.
KSPath fresh(const KSPath& path)
{
    KSPath copy(path.utf8Str());
    copy.setCached(false);
    return copy;
}

void removeDatabaseFilesAt(const KSPath& path)
{
    // The suffixes are those SQLite uses for its side files. One left behind could be taken for
    // part of the next database created under the same name.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        KSPath file(path.utf8Str() + suffix);
        file.setCached(false);
        if (file.exists())
            file.remove();
    }
}

PathList sceneryFolders()
{
    PathList paths = theGlobalState->getSceneryPaths();
    const KSPath ours = theGlobalState->getDataRoot() / "Scenery";
    // The data root's own folder goes last, and only if it is not listed already; twice in the
    // list, its files would be loaded twice. The order matters, since it becomes the order of the
    // file groups.
    if (fresh(ours).isDir() && std::find(paths.begin(), paths.end(), ours) == paths.end())
        paths.push_back(ours);
    return paths;
}

} // namespace

const char* datFileKindName(DatFileKind kind)
{
    static const char* const names[] = {"apt", "metar", "awy", "nav", "fix", "poi", "carrier", "TACAN_freq"};
    const auto index = static_cast<std::size_t>(kind);
    // A value beyond the table gives "unknown" instead of reading past its end. The names are also
    // used for folders and property keys, so changing one makes stored lists unfindable.
    return index < std::size(names) ? names[index] : "unknown";
}

// ---- The data files -----------------------------------------------------------------------

void NavDataCache::findDatFiles()
{
    // Only these three kinds can have several files across the scenery folders. The others handled
    // here are single files with the fixed paths set at the end.
    for (DatFileKind kind : {DatFileKind::Apt, DatFileKind::Nav, DatFileKind::Fix}) {
        DatFileGroup group;
        group.kind = kind;
        for (const KSPath& folder : sceneryFolders()) {
            if (!fresh(folder).isDir()) {
                KS_LOG(KS_NAVAID, KS_WARN, folder << ": given as a scenery path, but is not a directory");
                continue;
            }
            const KSPath kindFolder = folder / "NavData" / datFileKindName(kind);
            if (!fresh(kindFolder).isDir())
                continue;
            for (const KSPath& file : keelson::Dir(kindFolder).children(keelson::Dir::FilterFiles)) {
                const std::string name = file.file();
                // "a.dat" and "a.dat.gz" are taken, "a.dat.bak" is not.
                if (!keelson::strutils::endsWith(name, ".dat") && !keelson::strutils::endsWith(name, ".dat.gz"))
                    continue;
                group.paths.push_back(file);
                // A negative size counts as 0. Cast to unsigned it would become a huge number and
                // spoil the progress percentages computed from the total.
                group.totalSize += static_cast<uint64_t>(std::max<int64_t>(0, fresh(file).sizeInBytes()));
            }
        }
        const KSPath byDefault = theGlobalState->getDataRoot() / kDefaultDatFiles[static_cast<int>(kind)];
        // The default file comes after all scenery files. It is left out when it is missing or
        // already the last entry of the group.
        if (fresh(byDefault).isFile() && (group.paths.empty() || !(group.paths.back() == byDefault))) {
            group.paths.push_back(byDefault);
            group.totalSize += static_cast<uint64_t>(std::max<int64_t>(0, fresh(byDefault).sizeInBytes()));
        }
        // The group is assigned whole, so calling this again replaces the earlier result instead
        // of adding to it.
        _datFileGroups[kind] = group;
    }
    const KSPath& root = theGlobalState->getDataRoot();
    _metarPath = root / "Airports/metar.dat.gz";
    _poiPath = root / "Navaids/poi.dat.gz";
    _carrierPath = root / "Navaids/carrier_nav.dat.gz";
    _airwayPath = root / "Navaids/awy.dat.gz";
}

DatFileGroup NavDataCache::datFileGroup(DatFileKind kind) const
{
    const auto it = _datFileGroups.find(kind);
    // Only kinds that findDatFiles() has put in the map can be asked for, so it must have run
    // before a rebuild starts.
    if (it == _datFileGroups.end())
        throw ks_exception(std::string("NavCache: requesting info about the list of ") + datFileKindName(kind)
                           + " dat files, however this is not implemented yet!");
    return it->second;
}

// Compares the files found now with the list stored by the last rebuild, position by position, so
// a changed order counts as a change too. `verbose` affects only the log level, not the answer.
bool NavDataCache::areDatFilesModified(DatFileKind kind, bool verbose)
{
    const ksDebugPriority priority = verbose ? KS_WARN : KS_DEBUG;
    const auto it = _datFileGroups.find(kind);
    const DatFileGroup group = it == _datFileGroups.end() ? DatFileGroup{kind, {}, 0} : it->second;
    const std::vector<std::string> stored = readStringListProperty(listKey(kind), ";");
    const std::string name = datFileKindName(kind);
    // Nothing stored and nothing found is a match; nothing stored but files found means they have
    // yet to be loaded.
    if (stored.empty()) {
        if (group.paths.empty()) {
            KS_LOG(KS_NAVAID, KS_DEBUG, "NavCache: no rebuild required for " << name << ".dat files");
            return false;
        }
        KS_LOG(KS_NAVAID, priority,
               "NavCache: rebuild required for " << name << ".dat files (no file in cache, but "
                                                 << group.paths.size() << " such file"
                                                 << (group.paths.size() > 1 ? "s" : "")
                                                 << " found in scenery paths)");
        return true;
    }
    std::size_t i = 0;
    for (const KSPath& file : group.paths) {
        // The group was collected earlier, so a file may have vanished since. That is thrown as an
        // error, not answered with true or false.
        if (!fresh(file).exists())
            throw ks_exception("NavCache: non-existent file '" + file.utf8Str() + "'",
                               "NavDataCache::NavDataCachePrivate::areDatFilesModified()");
        // Guards stored[i] below. With A stored and A, B found, the second round stops here with i
        // at 1.
        if (i >= stored.size()) {
            KS_LOG(KS_NAVAID, priority,
                   "NavCache: rebuild required for " << name << ".dat files (less files in cache than in scenery paths)");
            return true;
        }
        // loadDatFileGroup() stores resolved paths, so this side must be resolved too; otherwise a
        // symbolic link would differ from its stored target every time.
        const std::string real = fresh(file).realpath().utf8Str();
        if (stored[i] != real) {
            KS_LOG(KS_NAVAID, priority,
                   "NavCache: rebuild required because '" << stored[i] << "' (in cache) != '" << real << "' (on disk)");
            return true;
        }
        // The same path may hold new contents, which is checked only once the path itself has
        // matched.
        if (isCachedFileModified(file, verbose))
            return true;
        ++i;
    }
    // With A, B stored and only A found, the loop ends with i at 1, below 2: a file was removed
    // from the end.
    if (i < stored.size()) {
        KS_LOG(KS_NAVAID, priority,
               "NavCache: rebuild required for " << name << ".dat files (more files in cache than in scenery paths)");
        return true;
    }
    KS_LOG(KS_NAVAID, KS_DEBUG, "NavCache: no rebuild required for " << name << ".dat files");
    return false;
}

// The fixed files (stations with weather reports, carrier navaids, airways) are optional: a
// rebuild is needed when one came, went or changed since the last one.
bool NavDataCache::isFixedFileModified(const KSPath& path, bool verbose)
{
    // These paths are stored as plain text, unlike the groups' resolved ones, so the comparison
    // uses the plain text as well.
    const std::vector<std::string> loaded = readStringListProperty(kFixedFilesKey, ";");
    const bool wasLoaded = std::find(loaded.begin(), loaded.end(), path.utf8Str()) != loaded.end();
    const bool exists = fresh(path).isFile();
    if (exists != wasLoaded) {
        KS_LOG(KS_NAVAID, verbose ? KS_WARN : KS_DEBUG,
               "NavCache: rebuild required because '" << path.utf8Str() << "' "
                                                      << (exists ? "was added" : "was removed"));
        return true;
    }
    // A file that is absent now and was absent at the last rebuild ends up here and needs nothing.
    return exists && isCachedFileModified(path, verbose);
}

bool NavDataCache::isRebuildRequired()
{
    // This comes first, so a read-only cache is not rebuilt even when restore-defaults is set.
    if (isReadOnly())
        return false;
    if (Options::instance()->isOptionSet("restore-defaults")) {
        KS_LOG(KS_NAVAID, KS_INFO, "NavCache: restore-defaults requested, will rebuild cache");
        return true;
    }
    // Evaluation stops at the first change, so the log names one reason even if several files
    // differ.
    const bool changed = areDatFilesModified(DatFileKind::Apt, true) || isFixedFileModified(_metarPath, true)
                         || areDatFilesModified(DatFileKind::Nav, true) || areDatFilesModified(DatFileKind::Fix, true)
                         || isFixedFileModified(_carrierPath, true) || isFixedFileModified(_airwayPath, true);
    if (changed) {
        KS_LOG(KS_NAVAID, KS_INFO, "NavCache: main cache rebuild required");
        return true;
    }
    KS_LOG(KS_NAVAID, KS_INFO, "NavCache: no main cache rebuild required");
    return false;
}

// ---- The lock -----------------------------------------------------------------------------

KSPath NavDataCache::rebuildLockPath() const { return theGlobalState->getHomeDir() / "navdata-rebuild.lock"; }

// Returns 2 when the lock is ours, 1 when it is busy and 0 when locking failed. rebuild() relies
// on these numbers: it polls again on 1 and gives up on 0.
int NavDataCache::takeRebuildLock()
{
    if (!_rebuildLock)
        _rebuildLock = std::make_unique<RebuildLock>();
    int error = 0;
    switch (_rebuildLock->lock.tryLock(rebuildLockPath().utf8Str(), error)) {
    case keelson::platform::FileLock::State::Taken:
        return 2;
    case keelson::platform::FileLock::State::Busy:
        return 1;
    default:
        KS_LOG(KS_IO, KS_ALERT,
               "Failed to lock NavCache rebuild lock " << rebuildLockPath() << ": "
                                                        << keelson::strutils::errorString(error));
        return 0;
    }
}

void NavDataCache::releaseRebuildLock()
{
    if (_rebuildLock)
        _rebuildLock->lock.release();
}

bool NavDataCache::otherProcessIsRebuilding()
{
    // Our own lock must not count as another process's, so it is ruled out before the lock file is
    // asked.
    if (_rebuildLock && _rebuildLock->lock.held())
        return false;
    int error = 0;
    const bool held = keelson::platform::FileLock::isHeldElsewhere(rebuildLockPath().utf8Str(), error);
    if (error != 0)
        KS_LOG(KS_IO, KS_WARN,
               "Unable to check whether another copy is rebuilding the navigation cache: "
                   << keelson::strutils::errorString(error));
    return held;
}

// ---- Starting and polling -----------------------------------------------------------------

aerovane::RebuildThread::~RebuildThread() = default;

// Called on the worker while other threads read, hence the mutex in every accessor. The history
// grows only when the stage changes: reports of stages 1, 1, 2, 1 leave 1, 2, 1.
void aerovane::RebuildThread::setStageAndPercent(int stage, int percent)
{
    std::lock_guard<std::mutex> guard(_mutex);
    if (_history.empty() || _history.back() != stage)
        _history.push_back(stage);
    _stage = stage;
    _percent = std::clamp(percent, 0, 100);
}

int aerovane::RebuildThread::stage() const
{
    std::lock_guard<std::mutex> guard(_mutex);
    return _stage;
}

int aerovane::RebuildThread::percent() const
{
    std::lock_guard<std::mutex> guard(_mutex);
    return _percent;
}

std::vector<int> aerovane::RebuildThread::history() const
{
    std::lock_guard<std::mutex> guard(_mutex);
    return _history;
}

void aerovane::RebuildThread::run()
{
    KSTimeStamp started = KSTimeStamp::now();
    _cache->performRebuild();
    KS_LOG(KS_NAVAID, KS_INFO, "cache rebuild took:" << started.elapsedMSec() << "msec");
    // This has to be the last step, because rebuild() takes REBUILD_DONE as the sign that the
    // thread can be joined and the lock released. It is also reached after a failed rebuild, whose
    // exceptions performRebuild() catches and records in _rebuildError.
    setStageAndPercent(REBUILD_DONE, 100);
}

// Meant to be called repeatedly until it returns REBUILD_DONE. The first call that gets the lock
// starts the thread, and later ones only report its stage. REBUILD_DONE is returned for failures
// too; _rebuildError tells them apart.
int NavDataCache::rebuild()
{
    if (!_rebuildThread) {
        const int lock = takeRebuildLock();
        if (lock == 0) {
            _rebuildError = "the rebuild lock could not be taken";
            KS_LOG(KS_NAVAID, KS_ALERT, "NavCache: rebuild not possible: " << _rebuildError);
            return REBUILD_DONE;
        }
        if (lock == 1) {
            // Polling comes through here again and again, so the message is logged only on the
            // first wait.
            if (!_waitingForOtherProcess)
                KS_LOG(KS_NAVAID, KS_INFO, "NavCache: another process is rebuilding the cache, waiting for it");
            _waitingForOtherProcess = true;
            return REBUILD_STARTING;
        }
        if (_waitingForOtherProcess) {
            // The other process has put its result in the cache file's place: use that one,
            // and rebuild only when it is still not current (its rebuild failed).
            _waitingForOtherProcess = false;
            try {
                openDatabaseAt(_cachePath, false);
                if (!isRebuildRequired()) {
                    releaseRebuildLock();
                    return REBUILD_DONE;
                }
            } catch (const ks_exception& e) {
                // The exception goes no further: the lock is still held, and control falls through
                // to a rebuild of our own.
                KS_LOG(KS_NAVAID, KS_WARN, "NavCache: the other process's cache is not usable: " << e.getMessage());
            }
        }
        // The error text, the cancel flag and the scenery paths are set before the thread exists,
        // because the worker uses all three. A cancel flag left over from an earlier stop would
        // end the new rebuild at its first report.
        _rebuildError.clear();
        _cancelRebuild = false;
        _rebuildSceneryPaths = theGlobalState->getSceneryPaths();
        _rebuildThread = std::make_unique<aerovane::RebuildThread>(this);
        // Set before start(), so that it cannot overwrite a stage the worker has already reported.
        _rebuildThread->setStageAndPercent(REBUILD_STARTING, 0);
        if (!_rebuildThread->start()) {
            // Everything taken for the start is given back, so a later call can try again and
            // other processes are not kept waiting.
            _rebuildThread.reset();
            releaseRebuildLock();
            _rebuildError = "the rebuild thread could not be started";
            KS_LOG(KS_NAVAID, KS_ALERT, "NavCache: " << _rebuildError);
            return REBUILD_DONE;
        }
    }
    const int stage = _rebuildThread->stage();
    if (stage != REBUILD_DONE)
        return stage;
    _rebuildThread->join();
    // The history lives in the thread object, so it is copied before that is destroyed;
    // rebuildStageHistory() answers from the copy afterwards.
    _lastStages = _rebuildThread->history();
    _rebuildThread.reset();
    // Released only once the worker has ended, so a process waiting for the lock finds the cache
    // file already replaced or left as it was.
    releaseRebuildLock();
    return REBUILD_DONE;
}

int NavDataCache::rebuildProgressPercent() { return _rebuildThread ? _rebuildThread->percent() : 0; }

// The exception thrown here passes up through the reader and skips the pending commit.
// performRebuild() catches it and discards the work file.
void NavDataCache::reportRebuildProgress(int stage, int percent)
{
    // The readers report at every step: a cancelled rebuild ends there, as a failed one does.
    if (_cancelRebuild)
        throw ks_exception("the rebuild was cancelled");
    if (_rebuildThread)
        _rebuildThread->setStageAndPercent(stage, percent);
}

std::vector<int> NavDataCache::rebuildStageHistory() const
{
    return _rebuildThread ? _rebuildThread->history() : _lastStages;
}

// Only sets a flag, which takes effect at the next progress report. A rebuild already past its
// last report still completes.
void NavDataCache::cancelRebuild() { _cancelRebuild = true; }

void NavDataCache::stopRebuild()
{
    if (!_rebuildThread)
        return;
    // Cancelling has to precede the join, which would otherwise wait for the whole rebuild to
    // finish.
    cancelRebuild();
    _rebuildThread->join();
    // From here on these are the same closing steps as in rebuild(), which may not be polled again
    // after a stop.
    _lastStages = _rebuildThread->history();
    _rebuildThread.reset();
    releaseRebuildLock();
}

bool NavDataCache::rebuildNow()
{
    // Another process's rebuild is waited for in steps; ours runs on its own thread.
    while (rebuild() != REBUILD_DONE) {
        // Once the thread has ended, the next rebuild() call finds REBUILD_DONE and does the
        // clean-up.
        if (_rebuildThread)
            _rebuildThread->join();
        else
            keelson::platform::sleepMilliseconds(100);
    }
    // REBUILD_DONE alone does not mean success, so the error text decides.
    return _rebuildError.empty();
}

// ---- The rebuild --------------------------------------------------------------------------

void NavDataCache::loadDatFileGroup(DatFileKind kind, int stage,
                                    const std::function<void(const KSPath&, uint64_t, uint64_t)>& loader)
{
    // Progress is measured in bytes of the files already finished. With files of 300 and 100
    // bytes, the second one starts at 300 * 100 / 400 = 75 percent.
    const DatFileGroup group = datFileGroup(kind);
    std::vector<std::string> loaded;
    KSTimeStamp started = KSTimeStamp::now();
    uint64_t before = 0;
    for (const KSPath& file : group.paths) {
        const std::string real = fresh(file).realpath().utf8Str();
        loaded.push_back(real);
        KS_LOG(KS_GENERAL, KS_INFO, "Loading " << datFileKindName(kind) << ".dat file: '" << real << "'");
        // A group of empty files has a total of 0, which must not be divided by.
        reportRebuildProgress(stage, group.totalSize ? static_cast<int>(before * 100 / group.totalSize) : 0);
        loader(file, before, group.totalSize);
        // The stamp follows the load, so a file whose loader throws is not recorded as loaded.
        stampCacheFile(file);
        before += static_cast<uint64_t>(std::max<int64_t>(0, fresh(file).sizeInBytes()));
    }
    // Written even when the group is empty, which replaces any earlier list for this kind.
    writeStringListProperty(listKey(kind), loaded, ";");
    KS_LOG(KS_NAVAID, KS_INFO, datFileKindName(kind) << ".dat files load took: " << started.elapsedMSec() << "msec");
}

// Runs on the worker thread and builds the new database in a file of its own, which replaces the
// cache only at the end. Failures are caught and kept in _rebuildError, and whatever the outcome,
// the cache at _cachePath is opened again.
void NavDataCache::performRebuild()
{
    rebuildRunning = true;
    // The work file sits beside the cache, so the final rename stays within one folder.
    const KSPath work(_cachePath.utf8Str() + ".rebuild");
    bool complete = false;
    try {
        openDatabaseAt(work, true);
        std::vector<std::string> fixedFiles;
        {
            Transaction first(this);
            // Bulk inserts are quicker without indexes to maintain, so they are dropped for the
            // airports and built again before the first lookups.
            dropSearchIndexes();
            std::unique_ptr<AVAirportDataReader> airports;
            // The maker is optional. Without it the airports and the station file are skipped,
            // while fixes, navaids and the second stage still load.
            if (avAirportMakers().airportDataReader)
                airports = avAirportMakers().airportDataReader();
            if (airports) {
                loadDatFileGroup(DatFileKind::Apt, REBUILD_READING_APT_DAT_FILES,
                                 [&](const KSPath& file, uint64_t before, uint64_t total) {
                                     airports->readDataFile(file, before, total);
                                 });
                reportRebuildProgress(REBUILD_STARTING, 0);
                KS_LOG(KS_NAVAID, KS_DEBUG, "Processing airports");
                KSTimeStamp started = KSTimeStamp::now();
                reportRebuildProgress(REBUILD_LOADING_AIRPORTS, 0);
                // Runs once, after all airport files have been read, not once per file.
                airports->storeAirports();
                KS_LOG(KS_NAVAID, KS_INFO, "processing airports took:" << started.elapsedMSec());
                reportRebuildProgress(REBUILD_STARTING, 0);
            }
            // The navaid and station readers look airports and idents up.
            buildSearchIndexes();
            if (airports) {
                if (fresh(_metarPath).isFile()) {
                    airports->readMetarFile(_metarPath);
                    stampCacheFile(_metarPath);
                    fixedFiles.push_back(_metarPath.utf8Str());
                }
            } else {
                KS_LOG(KS_NAVAID, KS_WARN, "NavCache: no airport data reader, airports are not loaded");
            }
            {
                FixDatReader fixes;
                loadDatFileGroup(DatFileKind::Fix, REBUILD_FIXES,
                                 [&](const KSPath& file, uint64_t before, uint64_t total) {
                                     fixes.readFixFile(file, before, total);
                                 });
            }
            {
                NavaidDatReader navaids;
                loadDatFileGroup(DatFileKind::Nav, REBUILD_NAVAIDS,
                                 [&](const KSPath& file, uint64_t before, uint64_t total) {
                                     navaids.readNavaidFile(file, before, total);
                                 });
            }
            reportRebuildProgress(REBUILD_STARTING, 0);
            KSTimeStamp started = KSTimeStamp::now();
            // The airports, fixes and navaids are committed before the second stage begins. The
            // work file still does not count as complete, so a failure in that stage discards this
            // part too.
            first.commit();
            KS_LOG(KS_NAVAID, KS_INFO, "stage 1 commit took:" << started.elapsedMSec());
        }
        {
            Transaction second(this);
            if (fresh(_poiPath).isFile()) {
                reportRebuildProgress(REBUILD_POIS, 0);
                readPOIFile(_poiPath);
                reportRebuildProgress(REBUILD_STARTING, 0);
            }
            if (fresh(_carrierPath).isFile()) {
                NavaidDatReader carriers;
                carriers.readCarrierNavaidFile(_carrierPath);
                stampCacheFile(_carrierPath);
                fixedFiles.push_back(_carrierPath.utf8Str());
            }
            if (fresh(_airwayPath).isFile()) {
                KSTimeStamp started = KSTimeStamp::now();
                loadAirwayDataFile(*this, _airwayPath);
                stampCacheFile(_airwayPath);
                KS_LOG(KS_NAVAID, KS_INFO, "awy.dat load took:" << started.elapsedMSec());
                fixedFiles.push_back(_airwayPath.utf8Str());
            }
            // Holds only the files loaded in this run, and goes into the same transaction as the
            // second stage's data.
            writeStringListProperty(kFixedFilesKey, fixedFiles, ";");
            writeStringProperty("scenery_paths", KSPath::join(_rebuildSceneryPaths, ";"));
            KSTimeStamp started = KSTimeStamp::now();
            second.commit();
            KS_LOG(KS_NAVAID, KS_INFO, "final commit took:" << started.elapsedMSec());
        }
        // Reached only after both commits. An exception anywhere above leaves the flag false, and
        // the work file is then deleted.
        complete = true;
    } catch (const ks_exception& e) {
        _rebuildError = e.getFormattedMessage();
        KS_LOG(KS_NAVAID, KS_ALERT, "caught exception rebuilding navCache:" << _rebuildError);
    } catch (const std::exception& e) {
        _rebuildError = e.what();
        KS_LOG(KS_NAVAID, KS_ALERT, "caught exception rebuilding navCache:" << _rebuildError);
    }

    // The new database takes the cache file's place only when complete; otherwise the last
    // good cache stays and the next start tries again.
    try {
        // The work file must be closed before it is renamed: some platforms refuse to rename an
        // open file.
        closeDatabase();
        if (complete) {
            KSPath target = fresh(_cachePath);
            // These belong to the old cache. Left in place, they would sit beside the new database
            // under its name, and SQLite could try to apply them to it.
            for (const char* suffix : {"-journal", "-wal", "-shm"}) {
                KSPath side(_cachePath.utf8Str() + suffix);
                side.setCached(false);
                if (side.exists())
                    side.remove();
            }
            KSPath built = fresh(work);
            if (!built.rename(target)) {
                complete = false;
                _rebuildError = "the new cache could not replace " + _cachePath.utf8Str();
                KS_LOG(KS_NAVAID, KS_ALERT, "NavCache: " << _rebuildError);
            }
        }
        // Covers a failed rename as well as a failed build, so no half-used work file remains for
        // the next attempt.
        if (!complete)
            removeDatabaseFilesAt(work);
        // Opens the new database after a successful rename, and the previous one otherwise.
        openDatabaseAt(_cachePath, false);
    } catch (const ks_exception& e) {
        // An error from the build itself is kept, since it is the cause; the reopening error is
        // stored only when there was none before.
        if (_rebuildError.empty())
            _rebuildError = e.getFormattedMessage();
        KS_LOG(KS_NAVAID, KS_ALERT, "NavCache: reopening the cache failed: " << e.getFormattedMessage());
        // The cache stays usable, empty, and the next start rebuilds it.
        try {
            openDatabaseAt(_cachePath, true);
        } catch (const ks_exception& again) {
            KS_LOG(KS_NAVAID, KS_ALERT, "NavCache: making an empty cache failed: " << again.getFormattedMessage());
        }
    }
    // Cleared last, after the reopening attempts, so the flag covers the time in which the
    // database is closed and swapped.
    rebuildRunning = false;
}
