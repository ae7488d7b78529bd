#pragma once
// The navigation cache: every positioned object of the simulator in one SQLite database file
// in the user folder ("navdata_<major>_<minor>.cache"), opened read-write or, when the user
// folder is read-only, read-only. A file that is not a database, is damaged or holds another
// schema version is discarded and made anew (read-only: reported, nothing deleted).
//
// Statements are prepared once per opening and reused: bind, step, read, reset. Every text
// from outside is a bound parameter; SQL text is made only of fixed pieces. A statement that
// finds the database busy is retried with doubling waits for about 30 s and then reported;
// the waits go through an injectable function so that tests drive them.
//
// Writes are grouped in nested transactions (NavDataCache::Transaction): only the outermost
// level talks to SQLite, and an abandoned inner level makes the outermost end roll back. A
// commit that fails throws and leaves no transaction open.
//
// Objects come into memory only through loadById: one object per row id, kept for the life
// of the cache. The airport code supplies the makers of airports and runways (airport_makers).
//
// Threads: one thread at a time (the main thread; a rebuild's own thread while it runs).
// Errors: SQLite failures throw ks_exception with the statement's SQL text as origin;
// "not found" is an empty list, a null handle or row id 0.

#include "src/Navaids/positioned.hpp"
#include "src/Main/general_init.hpp"

#include "keelson/misc/path.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3_stmt;

/// The kinds of data file the cache is built from.
enum class DatFileKind : int32_t {
    Apt = 0,
    Metar = 1,
    Awy = 2,
    Nav = 3,
    Fix = 4,
    Poi = 5,
    Carrier = 6,
    TacanFreq = 7,
};
const char* datFileKindName(DatFileKind kind);

/// The data files of one kind, in loading order, and their summed size in bytes.
struct DatFileGroup {
    DatFileKind kind = DatFileKind::Apt;
    PathList paths;
    uint64_t totalSize = 0;
};

/// What a running rebuild reports: the stage (the splash key of each is start-up's) and a
/// percentage.
enum RebuildStage : int32_t {
    REBUILD_STARTING = 0,
    REBUILD_READING_APT_DAT_FILES = 1,
    REBUILD_LOADING_AIRPORTS = 2,
    REBUILD_NAVAIDS = 3,
    REBUILD_FIXES = 4,
    REBUILD_POIS = 5,
    REBUILD_DONE = 6,
};

namespace aerovane {
class RebuildThread;
}

/// One airway segment seen from one of its ends: the airway's id and the other end.
struct AirwayEdge {
    int32_t airway = 0;
    PositionedID other = 0;
};

/// One airway segment as stored, with the positions of its ends (degrees).
struct AirwayNetworkEdge {
    int32_t airway = 0;
    PositionedID a = 0;
    PositionedID b = 0;
    KSGeod posA;
    KSGeod posB;
};

/// A runway ident in the cache's form: "9" is "09", "9L" "09L", "09x" "09"; an ident
/// beginning with "x" (a taxiway's) is empty.
std::string normalizeRunwayIdent(const std::string& ident);

class NavDataCache : public AVNavDataCache
{
public:
    /// The process-wide cache; null before creation and after destruction.
    static NavDataCache* instance();
    /// Opens (or makes) the cache file of the user folder and makes the new cache the
    /// process-wide one; the caller owns it. When the third attempt to open fails, the
    /// program ends through the fatal message (AVFatalError). Throws ks_exception when a
    /// cache exists already.
    static NavDataCache* createInstance();
    ~NavDataCache() override;
    NavDataCache(const NavDataCache&) = delete;
    NavDataCache& operator=(const NavDataCache&) = delete;

    /// "navdata_1_2.cache" for the version text 1.2.3; "navdata.cache" without a ".".
    static std::string fileNameForVersion(const std::string& version);
    /// The version text the file name is made from (empty: the program's own).
    static void setVersionText(const std::string& version);
    /// How a busy database is waited for (null: sleep). Tests set it.
    static void setBusyWait(void (*wait)(int milliseconds));
    /// Waits `milliseconds` for a busy database as set above (for the cache's other readers).
    static void waitWhileBusy(int milliseconds);

    /// A name search on a thread of its own, over a read-only connection of its own, kept for
    /// the next search while the cache's file stays the same (navdata_search.cpp): the row ids of airports (and, unless airports only, of fixes,
    /// NDBs and VORs) whose name contains the text, ASCII case ignored. The caller polls
    /// getResults and isComplete and loads the objects itself. Destruction stops the search
    /// after the statement step in progress and joins the thread. Any database error but
    /// "busy" ends the search with a message; a busy database is waited for in 1 ms steps.
    class ThreadedGUISearch
    {
    public:
        ThreadedGUISearch(const std::string& text, bool onlyAirports);
        ~ThreadedGUISearch();
        ThreadedGUISearch(const ThreadedGUISearch&) = delete;
        ThreadedGUISearch& operator=(const ThreadedGUISearch&) = delete;

        /// The ids found since the previous call, in the order found.
        PositionedIDVec getResults();
        bool isComplete() const;

        class ThreadedGUISearchPrivate;

    private:
        std::unique_ptr<ThreadedGUISearchPrivate> d;
    };

    KSPath path() const;
    bool isReadOnly() const;

    // ---- Properties: a small key-value store (also used by dialog and input scans) ------
    int readIntProperty(const std::string& key);
    double readDoubleProperty(const std::string& key);
    std::string readStringProperty(const std::string& key);
    void writeIntProperty(const std::string& key, int value);
    void writeDoubleProperty(const std::string& key, double value);
    void writeStringProperty(const std::string& key, const std::string& value);
    /// One text split at the separator, the piece after the last separator dropped.
    std::vector<std::string> readStringListProperty(const std::string& key, const std::string& separator);
    void writeStringListProperty(const std::string& key, const std::vector<std::string>& values,
                                 const std::string& separator);
    /// One row per element, in order.
    std::vector<std::string> readOrderedStringListProperty(const std::string& key);
    /// readOrderedStringListProperty of every key that starts with `prefix`, by key, from one
    /// pass over the rows (a key without rows is absent): for a caller that reads the lists
    /// of many keys of a folder, where a read each would pass over the rows once a key.
    std::unordered_map<std::string, std::vector<std::string>> readOrderedStringListPropertiesUnder(
        const std::string& prefix);
    void writeOrderedStringListProperty(const std::string& key, const std::vector<std::string>& values);

    // ---- File stamps -------------------------------------------------------------------
    void stampCacheFile(const KSPath& path);
    /// True when the file has no stamp or its modification time changed; throws
    /// ks_exception when the file does not exist.
    bool isCachedFileModified(const KSPath& path, bool verbose = false);
    /// The same test against a modification time (whole seconds) the caller has already
    /// read, as a folder listing gives it: the file system is not asked again.
    bool cachedStampDiffers(const KSPath& path, int64_t modificationTime);
    /// cachedStampDiffers() of a file whose path is given as realpath() gives it (absolute,
    /// lexically normal): a folder's files are stamped as the folder's normal path, "/" and
    /// their names, so a scan makes that path once for the folder.
    bool cachedStampDiffersAtNormalPath(const std::string& normalPath, int64_t modificationTime);

    // ---- Transactions ------------------------------------------------------------------
    class Transaction
    {
    public:
        explicit Transaction(NavDataCache* cache);
        /// Without a commit the level is abandoned (the outermost end then rolls back).
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        /// Throws ks_exception when the outermost commit fails (nothing is then stored).
        void commit();

    private:
        NavDataCache* _cache;
        bool _committed = false;
    };
    void enterTransaction();
    void leaveTransaction();
    void abandonTransaction();
    /// Whether SQLite holds an open transaction on the cache's connection.
    bool sqliteTransactionOpen() const;

    // ---- Loading and queries -----------------------------------------------------------
    /// The one object of a row id; null for an id below 1 or a type without a class.
    /// Throws ks_exception "no results returned for select" for a missing row, and refuses
    /// (ks_exception naming the row) a row whose position is not a valid one.
    AVPositionedRef loadById(PositionedID id);
    /// Row ids of an airport's items whose type lies in [type, lastType] (lastType 0: type).
    PositionedIDVec airportItemsOfType(PositionedID airport, AVPositioned::Type type,
                                       AVPositioned::Type lastType = AVPositioned::INVALID);
    /// First item of the airport with that type and ident; 0 when none.
    PositionedID airportItemWithIdent(PositionedID airport, AVPositioned::Type type, const std::string& ident);
    /// First navaid of that type serving the runway; 0 when none.
    PositionedID findNavaidForRunway(PositionedID runway, AVPositioned::Type type);
    /// Objects whose ident equals the text (exact) or begins with it, ignoring ASCII case;
    /// "%" and "_" match only themselves.
    AVPositionedList findAllWithIdent(const std::string& ident, AVPositioned::Filter* filter, bool exact);
    /// Objects whose name equals the text or begins with it, as findAllWithIdent.
    AVPositionedList findAllWithName(const std::string& name, AVPositioned::Filter* filter, bool exact);
    /// The object with that ident nearest the position that the filter passes; null when none.
    AVPositionedRef findClosestWithIdent(const std::string& ident, const KSGeod& pos, AVPositioned::Filter* filter);
    /// The object whose ident begins with the text (ASCII case ignored, "%" and "_" only
    /// themselves) nearest the position that the filter passes; null when none. One query,
    /// nearest first: only the objects it reads until one passes are loaded.
    AVPositionedRef findClosestWithIdentPrefix(const std::string& prefix, const KSGeod& pos,
                                               AVPositioned::Filter* filter);
    /// The comm station on the frequency (kHz) nearest the position; null when none.
    AVPositionedRef findCommByFreq(int freqKhz, const KSGeod& pos, AVPositioned::Filter* filter);
    /// Navaids on the frequency, nearest the position first (types 10 to 14 without a filter).
    PositionedIDVec findNavaidsByFreq(int freq, const KSGeod& pos, AVPositioned::Filter* filter);
    /// The same navaids in the same order, handed one at a time to `visit` until it returns
    /// false: the caller loads only the navaids it needs. A visit may query the cache again.
    void visitNavaidsByFreq(int freq, const KSGeod& pos, AVPositioned::Filter* filter,
                            const std::function<bool(PositionedID)>& visit);
    PositionedIDVec findNavaidsByFreq(int freq, AVPositioned::Filter* filter);
    /// The ILS or localizer of that ident at the airport serving the runway; 0 when none.
    PositionedID findILS(PositionedID airport, const std::string& runway, const std::string& navIdent);
    /// (airport, runway) row ids of a name "ICAO RWY"; (0, 0) when not found.
    std::pair<PositionedID, PositionedID> findAirportRunway(const std::string& name);
    /// " Name   (IDENT)" lines of the airports (HELIPORT: heliports) whose name or ident holds
    /// the text after the first ":"; every airport for an empty text.
    std::vector<std::string> searchNamesAndIdents(const std::string& text);
    /// Mobile navaids let go of their vehicles (a reset removes the AI objects).
    void resetMobileNavaids();

    // ---- Writing records (two-row inserts are one transaction) --------------------------
    PositionedID insertAirport(AVPositioned::Type type, const std::string& ident, const std::string& name);
    /// The same, already at its place in the spatial index (no second write of its row).
    PositionedID insertAirport(AVPositioned::Type type, const std::string& ident, const std::string& name,
                               const KSGeod& pos);
    /// Moves a row (and its loaded object) into the spatial index at the position.
    void updatePosition(PositionedID item, const KSGeod& pos);
    void insertTower(PositionedID airport, const KSGeod& pos);
    /// The ident is stored normalised ("9L" as "09L"); taxiways are not spatially indexed.
    PositionedID insertRunway(AVPositioned::Type type, const std::string& ident, const KSGeod& pos,
                              PositionedID airport, double heading, double length, double width,
                              double displacedThreshold, double stopway, int surfaceCode);
    void setRunwayReciprocal(PositionedID runway, PositionedID reciprocal);
    /// One end of a runway: its threshold, the heading from there, its own displaced
    /// threshold and stopway (metres).
    struct RunwayEnd {
        std::string ident;
        KSGeod pos;
        double heading = 0.0;
        double displacedThreshold = 0.0;
        double stopway = 0.0;
    };
    /// Both ends of a runway, each the other's reciprocal, in one transaction: the same rows
    /// as two insertRunway calls and setRunwayReciprocal, each written once. The ends' ids.
    std::pair<PositionedID, PositionedID> insertRunwayPair(const RunwayEnd& first, const RunwayEnd& second,
                                                           PositionedID airport, double length, double width,
                                                           int surfaceCode);
    void setRunwayILS(PositionedID runway, PositionedID ils);
    PositionedID insertNavaid(AVPositioned::Type type, const std::string& ident, const std::string& name,
                              const KSGeod& pos, int freq, int rangeNm, double multiuse, PositionedID airport,
                              PositionedID runway);
    void setNavaidColocated(PositionedID navaid, PositionedID dme);
    PositionedID insertCommStation(AVPositioned::Type type, const std::string& name, const KSGeod& pos, int freqKhz,
                                   int rangeNm, PositionedID airport);
    void setAirportMetar(const std::string& ident, bool hasMetar);
    PositionedID insertFix(const std::string& ident, const KSGeod& pos);
    PositionedID createPOI(AVPositioned::Type type, const std::string& ident, const KSGeod& pos);
    /// Removes the points of that type and ident, from the rows and from memory; false when
    /// there was none.
    bool removePOI(AVPositioned::Type type, const std::string& ident);

    // ---- Airways ------------------------------------------------------------------------------
    // Two networks (1 low, 2 high); an airway is one row per network and ident (any ASCII
    // case), a segment one row between two positioned objects, stored in the direction given
    // and used in both. Airway ids are 32-bit.

    /// The airway of that network and ident; made when absent and `create`, else 0.
    int32_t findAirway(int32_t network, const std::string& ident, bool create);
    /// The first airway of that ident in any network; 0 when none.
    int32_t findAirway(const std::string& ident);
    void insertEdge(int32_t network, int32_t airwayId, PositionedID from, PositionedID to);
    /// Whether a segment of the network ends at the object.
    bool isInAirwayNetwork(int32_t network, PositionedID pos);
    /// The ident and network of an airway row; false when there is no such row.
    bool loadAirway(int32_t airwayId, std::string& ident, int32_t& network);
    /// The segments at an object: those starting there, then those ending there (row order).
    std::vector<AirwayEdge> airwayEdgesFrom(int32_t network, PositionedID pos);
    /// Every segment of a network in row order, with its ends' positions (the route search
    /// keeps the network in memory). Segments whose ends have no row are left out.
    std::vector<AirwayNetworkEdge> airwayNetworkEdges(int32_t network);
    /// The airway's points in airway order, 0 between pieces that do not join (see
    /// airway_chains.hpp for how the segments are put together).
    PositionedIDVec airwayWaypoints(int32_t airwayId);
    /// Counts the databases opened in this process: objects built from an earlier one
    /// (airways, their network's memos) are stale once it changes.
    static uint64_t databaseGeneration();
    /// Counts, in this process, every change to what the spatial searches can find: a row
    /// inserted, moved or removed, a transaction rolled back, a database opened. An answer to
    /// a search still holds while this count is the one it was found under.
    static uint64_t contentGeneration();

    // ---- The spatial index's rows --------------------------------------------------------
    int octreeChildMask(int64_t node);
    std::vector<std::pair<int32_t, PositionedID>> octreeLeafContents(int64_t leaf);
    void recordOctreeChild(int64_t parent, int64_t child);

    /// Runs one SQL statement and returns its rows as text (NULL as "NULL"). A developer's
    /// tool for the probe: the statement is the caller's own; the simulator never uses it.
    std::vector<std::vector<std::string>> runDeveloperSql(const std::string& sql);

    // ---- Rebuild ----------------------------------------------------------------------------
    // The cache is a copy of the data files of the scenery folders and the data folder. A
    // rebuild writes a new database beside the cache file on a thread of its own and puts it
    // in the cache file's place only when it is complete, so a rebuild that fails or is
    // killed leaves the last good cache. One process at a time rebuilds: an advisory lock
    // in the user folder ("navdata-rebuild.lock") says which; another process that needs a
    // rebuild waits for it and then uses the result.

    /// Collects the apt, nav and fix files of the scenery folders and the data folder, and the
    /// fixed files (metar, points of interest, carrier navaids, airways).
    void findDatFiles();
    /// Throws ks_exception for a kind that is not collected as a group.
    DatFileGroup datFileGroup(DatFileKind kind) const;
    /// Whether a data file changed since the last rebuild (or "restore-defaults" was given).
    bool isRebuildRequired() override;
    /// Starts the rebuild on the first call and answers its stage; REBUILD_DONE once finished
    /// (also when it failed: lastRebuildError then says why, and the old cache stays).
    int rebuild() override;
    int rebuildProgressPercent() override;
    /// Called by the readers on the rebuild's thread.
    void reportRebuildProgress(int stage, int percent);
    /// Rebuilds on the calling thread; false when it failed (lastRebuildError says why).
    bool rebuildNow();
    /// Bulk writes: the search indexes go, and come back (made in one sort each) with
    /// buildSearchIndexes, which also writes the tree rows the open transaction holds back.
    /// Searches by ident, name, place, airport or frequency between the two read whole
    /// tables; the rebuild drops them on its empty database and builds them once the
    /// airports are written.
    void dropSearchIndexes();
    void buildSearchIndexes();
    /// Asks a running rebuild to give up at its next step (it then leaves the last good
    /// cache, as a failed one does); returns at once. Any thread may call it.
    void cancelRebuild();
    /// Cancels a running rebuild and waits for its thread to end (shutdown calls it before
    /// the global state goes). Nothing happens when no rebuild runs.
    void stopRebuild() override;
    /// Every stage the last rebuild reported, in order, repeats left out.
    std::vector<int> rebuildStageHistory() const;
    std::string lastRebuildError() const { return _rebuildError; }
    bool isRebuildRunning() const { return rebuildRunning; }
    /// Whether rebuild() waits for another process's rebuild to end.
    bool isWaitingForOtherProcess() const { return _waitingForOtherProcess; }
    /// Whether another process holds the rebuild lock now.
    bool otherProcessIsRebuilding();
    /// 2: the lock is this process's (taken now or before), 1: another process has it, 0: failure.
    int takeRebuildLock();
    void releaseRebuildLock();
    KSPath rebuildLockPath() const;

    void dropMobileTacanLinks() override { resetMobileNavaids(); }
    /// The data files of a kind ("apt", "fix", "nav") the cache was built from.
    PathList dataFilePaths(const std::string& kind) override;

    class NavDataCachePrivate;

private:
    friend class aerovane::RebuildThread;
    NavDataCache();
    void performRebuild();
    void loadDatFileGroup(DatFileKind kind, int stage,
                          const std::function<void(const KSPath&, uint64_t, uint64_t)>& loader);
    bool areDatFilesModified(DatFileKind kind, bool verbose);
    bool isFixedFileModified(const KSPath& path, bool verbose);
    bool stampDiffers(const KSPath& path, int64_t modificationTime, bool verbose);
    bool stampDiffersAt(const std::string& normalPath, int64_t modificationTime, bool verbose);
    /// Closes the database and opens the one at `path` (fresh: deleted first and made anew).
    void openDatabaseAt(const KSPath& path, bool fresh);
    void closeDatabase();
    AVPositionedRef firstPassing(sqlite3_stmt* stmt, AVPositioned::Filter* filter);
    /// An object's ident for a log line; its row id when it has no row.
    std::string identForLog(PositionedID id);
    AVPositionedList findAllByColumn(const char* column, const std::string& text, AVPositioned::Filter* filter,
                                     bool exact);

    std::unique_ptr<NavDataCachePrivate> d;
    bool rebuildRunning = false;
    KSPath _cachePath;
    std::map<DatFileKind, DatFileGroup> _datFileGroups;
    KSPath _metarPath, _poiPath, _carrierPath, _airwayPath;
    std::unique_ptr<aerovane::RebuildThread> _rebuildThread;
    std::atomic<bool> _cancelRebuild{false};
    // Taken from the global state on the main thread when a rebuild starts.
    PathList _rebuildSceneryPaths;
    struct RebuildLock;
    std::unique_ptr<RebuildLock> _rebuildLock;
    bool _waitingForOtherProcess = false;
    std::string _rebuildError;
    std::vector<int> _lastStages;
};
