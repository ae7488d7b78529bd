#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/rebuild_thread.hpp"

#include "src/Navaids/airport_makers.hpp"
#include "src/Navaids/airway_chains.hpp"
#include "src/Navaids/like_pattern.hpp"
#include "src/Navaids/navrecord.hpp"
#include "src/Navaids/octree.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/crash_report.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/option_services.hpp"
#include "src/Main/standins.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/clock.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cmath>
#include <map>
#include <unordered_map>
#include <utility>
#include <variant>

namespace {

constexpr int kSchemaVersion = 22;
constexpr int kCacheSizeKiB = 32768;
// New tree nodes written by one statement: a rebuild makes tens of thousands, and a statement
// a node cost more in the statement's own steps than in the rows it wrote.
constexpr int kOctreeRowsPerInsert = 64;
// Rows of objects written inside a transaction, a statement for this many: a rebuild writes
// some 200k, and a statement a row spent more in the statement's own steps than in the row.
constexpr int kRowsPerInsert = 64;
constexpr int64_t kMapSizeBytes = 256LL * 1024 * 1024;
// Busy selects: the first wait, the longest single wait and the most waited in all.
constexpr int kFirstBusyWaitMs = 10;
constexpr int kLongestBusyWaitMs = 5000;
constexpr int kBusyLimitMs = 30000;

// Sorts the keys in increasing order, eleven bits a pass from the lowest, over the bits the
// largest of them uses: a rebuild writes some 10^5 tree entries whose keys use about 44 bits,
// and four counting passes over them cost a fraction of a comparison sort. A short list is
// sorted by comparison.
void sortKeys(std::vector<uint64_t>& keys)
{
    constexpr int kDigitBits = 11;
    constexpr std::size_t kBuckets = std::size_t(1) << kDigitBits;
    if (keys.size() < kBuckets) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    uint64_t used = 0;
    for (uint64_t k : keys)
        used |= k;
    const int bits = 64 - std::countl_zero(used);
    std::vector<uint64_t> scratch(keys.size());
    std::vector<std::size_t> start(kBuckets);
    for (int shift = 0; shift < bits; shift += kDigitBits) {
        std::fill(start.begin(), start.end(), 0);
        for (uint64_t k : keys)
            ++start[(k >> shift) & (kBuckets - 1)];
        std::size_t at = 0;
        for (std::size_t& s : start)
            at += std::exchange(s, at);
        for (uint64_t k : keys)
            scratch[start[(k >> shift) & (kBuckets - 1)]++] = k;
        keys.swap(scratch);
    }
}

// Rows of new tree nodes, (id, child bits) each: a row the file has already keeps its bits and
// gains these.
std::string octreeMergeSql(int rows)
{
    std::string sql = "INSERT INTO octree (rowid, children) VALUES ";
    for (int row = 0; row < rows; ++row)
        sql += row == 0 ? "(?,?)" : ",(?,?)";
    return sql + " ON CONFLICT(rowid) DO UPDATE SET children=(excluded.children | children)";
}

// An insert of the given rows into a table's columns.
std::string rowsInsertSql(const std::string& table, const std::string& columns, int columnCount, int rows)
{
    std::string row = "(";
    for (int c = 0; c < columnCount; ++c)
        row += c == 0 ? "?" : ",?";
    row += ")";
    std::string sql = "INSERT INTO " + table + " (" + columns + ") VALUES ";
    for (int r = 0; r < rows; ++r)
        sql += (r == 0 ? "" : ",") + row;
    return sql;
}

const char* const kSchemaText =
    "CREATE TABLE properties (key VARCHAR, value VARCHAR);"
    "CREATE TABLE stat_cache (path VARCHAR unique, stamp INT);"
    "CREATE TABLE positioned (type INT, ident VARCHAR collate nocase,name VARCHAR collate nocase, "
    "airport INT64, lon FLOAT, lat FLOAT,elev_m FLOAT, octree_node INT, cart_x FLOAT, cart_y FLOAT, cart_z FLOAT);"
    "CREATE TABLE airport (has_metar BOOL);"
    "CREATE TABLE comm (freq_khz INT,range_nm INT);"
    "CREATE TABLE runway (heading FLOAT, length_ft FLOAT, width_m FLOAT,surface INT, "
    "displaced_threshold FLOAT,stopway FLOAT,reciprocal INT64,ils INT64);"
    "CREATE TABLE navaid (freq INT,range_nm INT,multiuse FLOAT, runway INT64,colocated INT64);"
    "CREATE TABLE octree (children INT);"
    "CREATE TABLE airway (ident VARCHAR collate nocase, network INT);"
    "CREATE TABLE airway_edge (network INT,airway INT64,a INT64,b INT64);";

// The search indexes, by name. A rebuild makes them after the airports are written: SQLite
// sorts the rows once, where keeping four indexes of the positioned rows row by row costs
// most of the airport writes.
const char* const kIndexes[][2] = {
    {"pos_octree", "positioned(octree_node)"},
    // Frequencies have no ident, runway ends and the like no name (a quarter and some 40 % of
    // the rows): the two indexes leave them out, and a search for an ident or a name that is not
    // empty carries the same condition so that SQLite uses them.
    {"pos_ident", "positioned(ident collate nocase) WHERE ident<>''"},
    {"pos_name", "positioned(name collate nocase) WHERE name<>''"},
    // Airports, navaids and fixes (a third of the rows) belong to no airport: the index of an
    // airport's objects leaves them out, and a lookup of an airport's objects carries its condition.
    {"pos_apt_type", "positioned(airport, type) WHERE airport<>0"},
    {"comm_freq", "comm(freq_khz)"},
    {"navaid_freq", "navaid(freq)"},
    {"airway_ident", "airway(ident)"},
    {"airway_edge_from", "airway_edge(a)"},
    {"airway_edge_to", "airway_edge(b)"},
};

NavDataCache* theInstance = nullptr;
std::string& versionOverride()
{
    static std::string version;
    return version;
}
void (*busyWait)(int) = nullptr;

void waitBusy(int milliseconds)
{
    if (busyWait)
        busyWait(milliseconds);
    else
        keelson::platform::sleepMilliseconds(milliseconds);
}

std::string sqlOf(sqlite3_stmt* stmt)
{
    const char* text = sqlite3_sql(stmt);
    return text ? text : "";
}

std::string columnText(sqlite3_stmt* stmt, int column)
{
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return text ? reinterpret_cast<const char*>(text) : std::string();
}

void bindText(sqlite3_stmt* stmt, int index, const std::string& text)
{
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void bindTextUnowned(sqlite3_stmt* stmt, int index, const std::string& text)
{
    sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
}

// The squared straight-line distance of two earth-centred points; NULL unless given six.
void distanceCartSqrFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc != 6) {
        sqlite3_result_null(ctx);
        return;
    }
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double delta = sqlite3_value_double(argv[i]) - sqlite3_value_double(argv[i + 3]);
        sum += delta * delta;
    }
    sqlite3_result_double(ctx, sum);
}

bool isNumberColumn(sqlite3_stmt* stmt, int column)
{
    const int kind = sqlite3_column_type(stmt, column);
    return kind == SQLITE_INTEGER || kind == SQLITE_FLOAT;
}

using navsql::escapeLike;

} // namespace

// ---- The airport makers -------------------------------------------------------------------

namespace {
AVAirportMakers& makerTable()
{
    static AVAirportMakers makers;
    return makers;
}
} // namespace

void avSetAirportMakers(const AVAirportMakers& makers) { makerTable() = makers; }
const AVAirportMakers& avAirportMakers() { return makerTable(); }

KSSharedPtr<AVPositioned> AVPositioned::loadByIdImpl(PositionedID id)
{
    NavDataCache* cache = NavDataCache::instance();
    if (!cache || id < 1)
        return {};
    return cache->loadById(id);
}

// ---- The private part -------------------------------------------------------------------

namespace {
// A lookup in its two forms. The ident index holds only the rows that have an ident, the index
// of an airport's objects only those of an airport: a lookup of an ident that is not empty, or
// of an airport, carries the index's condition; one of an empty ident or of no airport (0)
// reads the rows the index leaves out too.
struct TwoForms {
    sqlite3_stmt* indexed = nullptr;
    sqlite3_stmt* any = nullptr;
    sqlite3_stmt* operator()(const std::string& ident) const { return ident.empty() ? any : indexed; }
    sqlite3_stmt* operator()(PositionedID airport) const { return airport == 0 ? any : indexed; }
    void bindInt(int index, int value) const
    {
        sqlite3_bind_int(indexed, index, value);
        sqlite3_bind_int(any, index, value);
    }
};

// A column's value in a row waiting to be written: NULL, an integer, a real or a text.
using RowValue = std::variant<std::monostate, int64_t, double, std::string>;

void bindRowValue(sqlite3_stmt* stmt, int index, const RowValue& value)
{
    if (const auto* i = std::get_if<int64_t>(&value))
        sqlite3_bind_int64(stmt, index, *i);
    else if (const auto* r = std::get_if<double>(&value))
        sqlite3_bind_double(stmt, index, *r);
    else if (const auto* t = std::get_if<std::string>(&value))
        sqlite3_bind_text(stmt, index, t->data(), static_cast<int>(t->size()), SQLITE_STATIC);
    else
        sqlite3_bind_null(stmt, index);
}

// The rows of one table written inside the open transaction and not yet stepped: they go in
// kRowsPerInsert at a time, and the rest one a row, before any other statement runs on the
// connection (so that every read sees them) and before the commit; a rollback drops them.
struct RowBatch {
    int columns = 0;
    sqlite3_stmt* one = nullptr;  // a row
    sqlite3_stmt* many = nullptr; // kRowsPerInsert rows
    std::vector<RowValue> values; // row after row, columns values each
    // Rows whose ids SQLite gives: the id the last row must have been given (0: each row
    // carries its id). Another id would leave the rows that refer to it pointing elsewhere.
    int64_t lastId = 0;
    std::size_t rows() const { return values.size() / static_cast<std::size_t>(columns); }
};
} // namespace

class NavDataCache::NavDataCachePrivate
{
public:
    NavDataCachePrivate(NavDataCache* o, const KSPath& p) : outer(o), path(p) {}
    ~NavDataCachePrivate() { closeDatabase(); }

    void init();
    void createSchema();
    void createIndexes();
    void dropIndexes();
    void prepareAllStatements();
    void closeDatabase();

    sqlite3_stmt* prepareStatement(const std::string& sql);
    TwoForms prepareTwoForms(const std::string& sql, const std::string& term, const std::string& condition);
    bool stepStatement(sqlite3_stmt* stmt);
    void insertRunwayRow(PositionedID id, double heading, double length, double width, int surfaceCode,
                         double displacedThreshold, double stopway, PositionedID reciprocal);
    void stepExpectingRow(sqlite3_stmt* stmt);
    void resetStatement(sqlite3_stmt* stmt);
    void executeSql(const std::string& sql);
    void checkResult(int result, const std::string& sql);
    PositionedIDVec selectIds(sqlite3_stmt* stmt);
    /// The navaids on the frequency that the filter's type range holds, as (squared straight-line
    /// distance from the position, id), nearest first.
    std::vector<std::pair<double, PositionedID>> navaidsNearestFirst(int freq, const KSGeod& pos,
                                                                     AVPositioned::Filter* filter);

    /// A navaid row on a frequency: its id, type and earth-centred position.
    struct FrequencyRow {
        PositionedID id;
        int type;
        KSVec3<double> cart;
    };
    /// Every navaid row on the frequency, by id. The rows read are kept per frequency: a later
    /// call steps only the frequency's index to see that its rows are the same, and reads them
    /// again when they are not or when the database changed meanwhile (by this connection or
    /// another). The result lasts until the next call.
    const std::vector<FrequencyRow>& rowsOnFrequency(int freq);
    bool frequencyRowsCurrent() const;
    std::map<int, std::vector<FrequencyRow>> frequencyRows;
    std::vector<FrequencyRow> frequencyRowsScratch;  // in a transaction or a rebuild nothing is kept
    unsigned frequencyRowsVersion = 0;               // the file's data version when they were read
    int frequencyRowsChanges = -1;                   // and this connection's count of changed rows

    AVPositioned* loadPositionedRow(PositionedID id, PositionedID& airport);
    AVPositioned* loadNavaid(PositionedID id, AVPositioned::Type type, const std::string& ident,
                             const std::string& name, const KSGeod& pos);
    AVPositioned* loadRunway(PositionedID id, AVPositioned::Type type, const std::string& ident,
                             const KSGeod& pos, PositionedID airport);
    sqlite3_stmt* composedStatement(const std::string& sql);

    NavDataCache* outer;
    sqlite3* db = nullptr;
    KSPath path;
    bool readOnly = false;
    std::unordered_map<PositionedID, AVPositionedRef> cache;
    int32_t transactionDepth = 0;
    bool transactionAborted = false;
    // Tree nodes made inside the open transaction and the child bits they and their parents
    // gained: written, one row a node in id order, before the outermost commit or when the
    // search indexes are built (a path of new nodes is then one insert a node, where each
    // node made its own row and changed its parent's); dropped with a rollback. No node
    // listed here is ever read back before it is written: a node made in memory knows its
    // children, and its parent read its own before it made it.
    struct PendingNode {
        int64_t id;
        int mask;
        bool isNew;
    };
    std::vector<PendingNode> pendingOctree;
    void writePendingOctree();
    sqlite3_stmt* beginStmt = nullptr;
    sqlite3_stmt* commitStmt = nullptr;
    sqlite3_stmt* rollbackStmt = nullptr;

    sqlite3_stmt* propertyReadStmt = nullptr;
    sqlite3_stmt* propertyWriteStmt = nullptr;
    sqlite3_stmt* propertyDeleteStmt = nullptr;
    sqlite3_stmt* propertyAppendStmt = nullptr;
    sqlite3_stmt* propertyRangeReadStmt = nullptr;
    sqlite3_stmt* stampReadStmt = nullptr;
    sqlite3_stmt* stampWriteStmt = nullptr;
    sqlite3_stmt* loadPositioned = nullptr;
    sqlite3_stmt* loadAirportStmt = nullptr;
    sqlite3_stmt* loadNavaidStmt = nullptr;
    sqlite3_stmt* loadCommStation = nullptr;
    sqlite3_stmt* loadRunwayStmt = nullptr;
    TwoForms getAirportItems;
    TwoForms getAirportItemByIdent;
    sqlite3_stmt* findNavaidForRunway = nullptr;
    sqlite3_stmt* insertPositionedStmt = nullptr;
    sqlite3_stmt* setAirportPos = nullptr;
    sqlite3_stmt* setRunwayReciprocalStmt = nullptr;
    sqlite3_stmt* setRunwayILSStmt = nullptr;
    sqlite3_stmt* setNavaidColocatedStmt = nullptr;
    TwoForms setAirportMetarStmt;
    TwoForms selectPOIStmt;
    TwoForms removePOIStmt;
    sqlite3_stmt* octreeChildren = nullptr;
    sqlite3_stmt* octreeInsert = nullptr;
    sqlite3_stmt* octreeAddChild = nullptr;
    sqlite3_stmt* octreeMerge = nullptr;     // one new node's row, or its bits added to a row there
    sqlite3_stmt* octreeMergeMany = nullptr; // the same for kOctreeRowsPerInsert nodes
    sqlite3_stmt* octreeLeafQuery = nullptr;
    TwoForms findClosestWithIdentStmt;
    sqlite3_stmt* findCommByFreqStmt = nullptr;
    sqlite3_stmt* findNavaidsByFreqNear = nullptr;
    sqlite3_stmt* navaidIdsByFreq = nullptr;
    sqlite3_stmt* findNavaidsByFreqAny = nullptr;
    TwoForms findILSStmt;
    sqlite3_stmt* findAirportRunwayStmt = nullptr;
    sqlite3_stmt* searchAirportsStmt = nullptr;
    sqlite3_stmt* getAllAirportsStmt = nullptr;
    sqlite3_stmt* findAirwayStmt = nullptr;
    sqlite3_stmt* insertAirwayStmt = nullptr;
    sqlite3_stmt* findAirwayAnyStmt = nullptr;
    sqlite3_stmt* insertAirwayEdgeStmt = nullptr;
    sqlite3_stmt* isPosInAirwayStmt = nullptr;
    sqlite3_stmt* loadAirwayStmt = nullptr;
    sqlite3_stmt* airwayEdgesFromStmt = nullptr;
    sqlite3_stmt* airwayEdgesToStmt = nullptr;
    sqlite3_stmt* airwayNetworkEdgesStmt = nullptr;
    sqlite3_stmt* airwayEdgesStmt = nullptr;

    PositionedID insertPositioned(AVPositioned::Type type, const std::string& ident, const std::string& name,
                                  const KSGeod& pos, PositionedID airport, bool spatialIndex);
    void stepOnce(sqlite3_stmt* stmt);

    // Rows written inside a transaction (see RowBatch). Positioned rows then get their ids
    // here, as SQLite would give them: one more than the largest id the table holds, read
    // when the first such row of a transaction is written and again after any other
    // statement that may change the table.
    RowBatch positionedRows, airportRows, runwayRows, navaidRows, commRows;
    int64_t nextPositionedId = 0; // 0: not known
    bool flushingRows = false;
    RowBatch* batches[5] = {&positionedRows, &airportRows, &runwayRows, &navaidRows, &commRows};
    void prepareBatch(RowBatch& batch, const std::string& table, const std::string& columns, int columnCount);
    /// Writes the row now outside a transaction; inside one it waits in the batch.
    template <class... Values> void writeRow(RowBatch& batch, Values&&... row)
    {
        (batch.values.emplace_back(std::forward<Values>(row)), ...);
        if (transactionDepth == 0 || batch.rows() >= static_cast<std::size_t>(kRowsPerInsert))
            flushBatch(batch);
    }
    void flushBatch(RowBatch& batch);
    void flushPendingRows();
    void dropPendingRows();
    bool rowsPending() const;
    PositionedID firstId(sqlite3_stmt* stmt);

    std::map<std::string, sqlite3_stmt*> findByStringDict;
    std::vector<sqlite3_stmt*> preparedStatements;
};

void NavDataCache::NavDataCachePrivate::checkResult(int result, const std::string& sql)
{
    if (result == SQLITE_OK)
        return;
    std::string message;
    if (result == SQLITE_MISUSE) {
        message = "Sqlite API abuse";
        KS_LOG(KS_NAVAID, KS_ALERT, "Sqlite API abuse");
    } else {
        message = db ? sqlite3_errmsg(db) : sqlite3_errstr(result);
        KS_LOG(KS_NAVAID, KS_ALERT, "Sqlite error:" << message << " running:\n\t" << sql);
    }
    throw ks_exception("Sqlite error:" + message, sql);
}

sqlite3_stmt* NavDataCache::NavDataCachePrivate::prepareStatement(const std::string& sql)
{
    sqlite3_stmt* stmt = nullptr;
    const int result = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (result != SQLITE_OK)
        sqlite3_finalize(stmt);
    checkResult(result, sql);
    preparedStatements.push_back(stmt);
    return stmt;
}

TwoForms NavDataCache::NavDataCachePrivate::prepareTwoForms(const std::string& sql, const std::string& term,
                                                            const std::string& condition)
{
    const std::size_t at = sql.find(term);
    if (at == std::string::npos)
        throw ks_exception("no term " + term + " in", sql);
    std::string indexed = sql;
    indexed.insert(at + term.size(), " AND " + condition);
    return {prepareStatement(indexed), prepareStatement(sql)};
}

bool NavDataCache::NavDataCachePrivate::stepStatement(sqlite3_stmt* stmt)
{
    if (!flushingRows) {
        if (rowsPending())
            flushPendingRows();
        if (!sqlite3_stmt_readonly(stmt))
            nextPositionedId = 0;
    }
    int waitMs = kFirstBusyWaitMs;
    int waitedMs = 0;
    int retries = 0;
    for (;;) {
        const int result = sqlite3_step(stmt);
        if (result == SQLITE_ROW)
            return true;
        if (result == SQLITE_DONE)
            return false;
        if (result == SQLITE_BUSY) {
            // Another connection holds the database: wait and try again, but not forever.
            if (waitedMs >= kBusyLimitMs) {
                const std::string message = "database busy for " + std::to_string(waitedMs / 1000) + " s after "
                                            + std::to_string(retries) + " retries";
                KS_LOG(KS_NAVAID, KS_ALERT, "Sqlite error:" << message << " while running:\n\t" << sqlOf(stmt));
                sqlite3_reset(stmt);
                throw ks_exception("Sqlite error:" + message, sqlOf(stmt));
            }
            ++retries;
            KS_LOG(KS_NAVAID, KS_ALERT, "NavCache contention on select, will retry:" << retries);
            waitBusy(waitMs);
            waitedMs += waitMs;
            waitMs = std::min(waitMs * 2, kLongestBusyWaitMs);
            continue;
        }
        if (result == SQLITE_MISUSE) {
            KS_LOG(KS_NAVAID, KS_ALERT, "Sqlite API abuse");
            throw ks_exception("Sqlite error:Sqlite API abuse", sqlOf(stmt));
        }
        const std::string message = sqlite3_errmsg(db);
        KS_LOG(KS_NAVAID, KS_ALERT,
               "Sqlite error:" << message << " (" << result << ") while running:\n\t" << sqlOf(stmt));
        throw ks_exception("Sqlite error:" + message, sqlOf(stmt));
    }
}

void NavDataCache::NavDataCachePrivate::stepExpectingRow(sqlite3_stmt* stmt)
{
    if (stepStatement(stmt))
        return;
    KS_LOG(KS_NAVAID, KS_WARN, "empty SELECT running:\n\t" << sqlOf(stmt));
    reportExceptionToCrashReports("empty SELECT running:" + sqlOf(stmt), "");
    sqlite3_reset(stmt);
    throw ks_exception("no results returned for select", sqlOf(stmt));
}

void NavDataCache::NavDataCachePrivate::resetStatement(sqlite3_stmt* stmt)
{
    if (sqlite3_reset(stmt) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db);
        KS_LOG(KS_NAVAID, KS_ALERT, "Sqlite error resetting:" << message);
        throw ks_exception("Sqlite error resetting:" + message, sqlOf(stmt));
    }
}

void NavDataCache::NavDataCachePrivate::executeSql(const std::string& sql)
{
    sqlite3_stmt* stmt = nullptr;
    const int result = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (result != SQLITE_OK)
        sqlite3_finalize(stmt);
    checkResult(result, sql);
    try {
        stepStatement(stmt);
    } catch (...) {
        sqlite3_finalize(stmt);
        throw;
    }
    sqlite3_finalize(stmt);
}

PositionedIDVec NavDataCache::NavDataCachePrivate::selectIds(sqlite3_stmt* stmt)
{
    PositionedIDVec ids;
    try {
        while (stepStatement(stmt))
            ids.push_back(sqlite3_column_int64(stmt, 0));
    } catch (...) {
        sqlite3_reset(stmt);
        throw;
    }
    resetStatement(stmt);
    return ids;
}

PositionedID NavDataCache::NavDataCachePrivate::firstId(sqlite3_stmt* stmt)
{
    PositionedID id = 0;
    try {
        if (stepStatement(stmt))
            id = sqlite3_column_int64(stmt, 0);
    } catch (...) {
        sqlite3_reset(stmt);
        throw;
    }
    resetStatement(stmt);
    return id;
}

void NavDataCache::NavDataCachePrivate::stepOnce(sqlite3_stmt* stmt)
{
    try {
        stepStatement(stmt);
    } catch (...) {
        sqlite3_reset(stmt);
        throw;
    }
    resetStatement(stmt);
}

void NavDataCache::NavDataCachePrivate::createSchema()
{
    for (const std::string& piece : keelson::strutils::split(kSchemaText, ";"))
        if (!piece.empty())
            executeSql(piece);
    createIndexes();
}

void NavDataCache::NavDataCachePrivate::createIndexes()
{
    for (const auto& index : kIndexes)
        executeSql(std::string("CREATE INDEX IF NOT EXISTS ") + index[0] + " ON " + index[1]);
}

void NavDataCache::NavDataCachePrivate::dropIndexes()
{
    for (const auto& index : kIndexes)
        executeSql(std::string("DROP INDEX IF EXISTS ") + index[0]);
}

namespace {
std::atomic<uint64_t> openedDatabases{0};
std::atomic<uint64_t> contentChanges{0};
} // namespace

uint64_t NavDataCache::databaseGeneration() { return openedDatabases.load(); }
uint64_t NavDataCache::contentGeneration() { return contentChanges.load(); }

void NavDataCache::NavDataCachePrivate::init()
{
    ++openedDatabases;
    ++contentChanges;
    KS_LOG(KS_NAVAID, KS_INFO, "NavCache at:" << path);
    // A rebuild runs only on a writable cache, and its thread never reads the global state
    // (which may be going while the thread ends).
    readOnly = outer->rebuildRunning ? false : avGetBool("/sim/avhome-readonly", false);
    KS_LOG(KS_NAVAID, KS_INFO, "NavCache read-only flags is:" << (readOnly ? 1 : 0));

    if (!readOnly && !path.canWrite())
        throw ks_exception("Nav-cache file is not writeable");

    const int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    const int openResult = sqlite3_open_v2(path.utf8Str().c_str(), &db, flags, nullptr);
    if (openResult == SQLITE_MISUSE) {
        sqlite3_close(db);
        db = nullptr;
        KS_LOG(KS_NAVAID, KS_WARN, "Failed to open DB at " << path << ": misuse of Sqlite API");
        throw ks_exception("Navcache failed to open: Sqlite API misuse");
    }
    if (openResult != SQLITE_OK) {
        const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(openResult);
        sqlite3_close(db);
        db = nullptr;
        KS_LOG(KS_NAVAID, KS_WARN, "Failed to open DB at " << path << " with error:\n\t" << message);
        throw ks_exception("Navcache failed to open:" + message);
    }
    if (!readOnly && sqlite3_db_readonly(db, "main") == 1)
        throw ks_exception("Nav-cache file opened but is not writeable");

    sqlite3_stmt* checkTables = prepareStatement("SELECT count(*) FROM sqlite_master WHERE name='properties'");
    sqlite3_create_function(db, "distanceCartSqr", -1, SQLITE_ANY, nullptr, distanceCartSqrFunction, nullptr,
                            nullptr);
    stepExpectingRow(checkTables);
    bool didCreate = false;
    if (!readOnly && sqlite3_column_int(checkTables, 0) == 0) {
        KS_LOG(KS_NAVAID, KS_INFO, "will create tables");
        createSchema();
        // The spatial index's root: every other node hangs below it.
        executeSql("INSERT INTO octree (rowid, children) VALUES (1, 0)");
        didCreate = true;
    }
    resetStatement(checkTables);

    propertyReadStmt = prepareStatement("SELECT value FROM properties WHERE key=?");
    propertyWriteStmt = prepareStatement("INSERT INTO properties (key, value) VALUES (?,?)");
    propertyDeleteStmt = prepareStatement("DELETE FROM properties WHERE key=?1");

    if (didCreate) {
        outer->writeIntProperty("schema-version", kSchemaVersion);
    } else if (outer->readIntProperty("schema-version") != kSchemaVersion) {
        KS_LOG(KS_NAVAID, KS_INFO, "Navcache schema mismatch, will rebuild");
        throw ks_exception("Navcache schema has changed");
    }

    executeSql("PRAGMA cache_size=-" + std::to_string(kCacheSizeKiB) + ";");
    // Reads go through a map of the file rather than a copy a page: most queries read far more
    // than they write, and a large cache does not fit the page cache. No program but SQLite
    // writes the file (a rebuild writes a new one and puts it in place).
    executeSql("PRAGMA mmap_size=" + std::to_string(kMapSizeBytes) + ";");
    prepareAllStatements();
}

void NavDataCache::NavDataCachePrivate::prepareAllStatements()
{
    propertyAppendStmt = prepareStatement("INSERT INTO properties (key, value) VALUES(?1,?2)");
    // The keys from ?1 up to (not including) ?2, in the order their rows were written.
    propertyRangeReadStmt =
        prepareStatement("SELECT key, value FROM properties WHERE key>=?1 AND key<?2 ORDER BY rowid");
    beginStmt = prepareStatement("BEGIN");
    commitStmt = prepareStatement("COMMIT");
    rollbackStmt = prepareStatement("ROLLBACK");
    stampReadStmt = prepareStatement("SELECT stamp FROM stat_cache WHERE path=?");
    stampWriteStmt = prepareStatement("INSERT OR REPLACE INTO stat_cache (path, stamp) VALUES (?,?)");

    loadPositioned = prepareStatement(
        "SELECT rowid, type, ident, name, airport, lon, lat, elev_m, octree_node FROM positioned WHERE rowid=?");
    loadAirportStmt = prepareStatement("SELECT has_metar FROM airport WHERE rowid=?");
    loadNavaidStmt = prepareStatement("SELECT range_nm, freq, multiuse, runway, colocated FROM navaid WHERE rowid=?");
    loadCommStation = prepareStatement("SELECT freq_khz, range_nm FROM comm WHERE rowid=?");
    loadRunwayStmt = prepareStatement("SELECT heading, length_ft, width_m, surface, displaced_threshold,stopway, "
                                      "reciprocal, ils FROM runway WHERE rowid=?1");
    // The order of the index: by type, then id.
    getAirportItems = prepareTwoForms(
        "SELECT rowid FROM positioned WHERE airport=?1 AND type>=?2 AND type <=?3 ORDER BY type, rowid", "airport=?1",
        "airport<>0");
    getAirportItemByIdent = prepareTwoForms(
        "SELECT rowid FROM positioned WHERE airport=?1 AND ident=?2 AND type=?3 ORDER BY rowid", "airport=?1",
        "airport<>0");
    findNavaidForRunway = prepareStatement("SELECT positioned.rowid FROM positioned, navaid WHERE "
                                           "positioned.rowid=navaid.rowid AND runway=?1 AND type=?2");

    insertPositionedStmt =
        prepareStatement("INSERT INTO positioned (type, ident, name, airport, lon, lat, elev_m, octree_node, "
                         "cart_x, cart_y, cart_z) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    setAirportPos = prepareStatement("UPDATE positioned SET lon=?2, lat=?3, elev_m=?4, octree_node=?5, "
                                     "cart_x=?6, cart_y=?7, cart_z=?8 WHERE rowid=?1");
    // Positioned rows take the ids SQLite gives them (each one past the largest), the ids
    // insertPositioned handed out: a row given its id makes SQLite look that id up first.
    prepareBatch(positionedRows, "positioned",
                 "type, ident, name, airport, lon, lat, elev_m, octree_node, cart_x, cart_y, cart_z", 11);
    prepareBatch(airportRows, "airport", "rowid, has_metar", 2);
    prepareBatch(runwayRows, "runway",
                 "rowid, heading, length_ft, width_m, surface, displaced_threshold, stopway, reciprocal", 8);
    prepareBatch(navaidRows, "navaid", "rowid, freq, range_nm, multiuse, runway, colocated", 6);
    prepareBatch(commRows, "comm", "rowid, freq_khz, range_nm", 3);
    setRunwayReciprocalStmt = prepareStatement("UPDATE runway SET reciprocal=?2 WHERE rowid=?1");
    setRunwayILSStmt = prepareStatement("UPDATE runway SET ils=?2 WHERE rowid=?1");
    setNavaidColocatedStmt = prepareStatement("UPDATE navaid SET colocated=?2 WHERE rowid=?1");
    setAirportMetarStmt = prepareTwoForms("UPDATE airport SET has_metar=?2 WHERE rowid="
                                         "(SELECT rowid FROM positioned WHERE ident=?1 AND type>=?3 AND type <=?4)",
                                         "ident=?1", "ident<>''");
    setAirportMetarStmt.bindInt(3, AVPositioned::AIRPORT);
    setAirportMetarStmt.bindInt(4, AVPositioned::SEAPORT);
    selectPOIStmt = prepareTwoForms("SELECT rowid, cart_x, cart_y, cart_z, octree_node FROM positioned "
                                   "WHERE type=?1 AND ident=?2",
                                   "ident=?2", "ident<>''");
    removePOIStmt = prepareTwoForms("DELETE FROM positioned WHERE type=?1 AND ident=?2", "ident=?2", "ident<>''");

    octreeChildren = prepareStatement("SELECT children FROM octree WHERE rowid=?1");
    octreeInsert = prepareStatement("INSERT OR IGNORE INTO octree (rowid, children) VALUES (?1, ?2)");
    octreeAddChild = prepareStatement("UPDATE octree SET children=(?2 | children) WHERE rowid=?1");
    octreeMerge = prepareStatement(octreeMergeSql(1));
    octreeMergeMany = prepareStatement(octreeMergeSql(kOctreeRowsPerInsert));
    octreeLeafQuery = prepareStatement("SELECT rowid, type FROM positioned WHERE octree_node=?1");

    findClosestWithIdentStmt =
        prepareTwoForms("SELECT rowid FROM positioned WHERE ident=?1 AND type>=?2 AND type <=?3 "
                       "ORDER BY distanceCartSqr(cart_x, cart_y, cart_z, ?4, ?5, ?6)",
                       "ident=?1", "ident<>''");
    findCommByFreqStmt = prepareStatement(
        "SELECT positioned.rowid FROM positioned, comm WHERE positioned.rowid=comm.rowid AND freq_khz=?1 "
        "AND type>=?2 AND type <=?3 ORDER BY distanceCartSqr(cart_x, cart_y, cart_z, ?4, ?5, ?6)");
    // Every type and unordered: the few rows of a frequency are filtered and put nearest first
    // in memory (see rowsOnFrequency and navaidsNearestFirst).
    findNavaidsByFreqNear = prepareStatement(
        "SELECT positioned.rowid, type, cart_x, cart_y, cart_z FROM positioned, navaid "
        "WHERE positioned.rowid=navaid.rowid AND navaid.freq=?1");
    navaidIdsByFreq = prepareStatement("SELECT rowid FROM navaid WHERE freq=?1");
    findNavaidsByFreqAny = prepareStatement("SELECT positioned.rowid FROM positioned, navaid WHERE "
                                            "positioned.rowid=navaid.rowid AND freq=?1 AND type>=?2 AND type <=?3");
    findILSStmt = prepareTwoForms(
        "SELECT nav.rowid FROM positioned AS nav, positioned AS rwy, navaid WHERE nav.ident=?1 AND nav.airport=?2 "
        "AND rwy.ident=?3 AND rwy.rowid = navaid.runway AND navaid.rowid=nav.rowid AND (nav.type=?4 OR nav.type=?5) "
        "ORDER BY nav.type, nav.rowid",
        "nav.airport=?2", "nav.airport<>0");
    findILSStmt.bindInt(4, AVPositioned::ILS);
    findILSStmt.bindInt(5, AVPositioned::LOCALIZER);
    // The airport's ident is a word of the runway's full name, never empty, and its id is never 0.
    findAirportRunwayStmt = prepareStatement(
        "SELECT airport, rowid FROM positioned WHERE ident=?2 AND type=?3 AND "
        "airport=(SELECT rowid FROM positioned WHERE type=?4 AND ident=?1 AND ident<>'') AND airport<>0");
    sqlite3_bind_int(findAirportRunwayStmt, 3, AVPositioned::RUNWAY);
    sqlite3_bind_int(findAirportRunwayStmt, 4, AVPositioned::AIRPORT);
    searchAirportsStmt = prepareStatement("SELECT ident, name FROM positioned WHERE (name LIKE ?1 ESCAPE '\\' OR "
                                          "ident LIKE ?1 ESCAPE '\\') AND type>=?2 AND type <=?3");
    getAllAirportsStmt = prepareStatement("SELECT ident, name FROM positioned WHERE type>=?1 AND type <=?2");
    sqlite3_bind_int(getAllAirportsStmt, 1, AVPositioned::AIRPORT);
    sqlite3_bind_int(getAllAirportsStmt, 2, AVPositioned::SEAPORT);

    findAirwayStmt = prepareStatement("SELECT rowid FROM airway WHERE network=?1 AND ident=?2");
    insertAirwayStmt = prepareStatement("INSERT INTO airway (ident, network) VALUES (?1, ?2)");
    findAirwayAnyStmt = prepareStatement("SELECT rowid FROM airway WHERE ident=?1");
    insertAirwayEdgeStmt = prepareStatement("INSERT INTO airway_edge (network, airway, a, b) VALUES (?1, ?2, ?3, ?4)");
    isPosInAirwayStmt = prepareStatement("SELECT rowid FROM airway_edge WHERE network=?1 AND (a=?2 OR b=?2)");
    loadAirwayStmt = prepareStatement("SELECT ident, network FROM airway WHERE rowid=?1");
    airwayEdgesFromStmt = prepareStatement("SELECT airway, b FROM airway_edge WHERE network=?1 AND a=?2");
    airwayEdgesToStmt = prepareStatement("SELECT airway, a FROM airway_edge WHERE network=?1 AND b=?2");
    airwayNetworkEdgesStmt = prepareStatement(
        "SELECT e.airway, e.a, e.b, pa.lon, pa.lat, pb.lon, pb.lat FROM airway_edge AS e, positioned AS pa, "
        "positioned AS pb WHERE e.network=?1 AND pa.rowid=e.a AND pb.rowid=e.b ORDER BY e.rowid");
    airwayEdgesStmt = prepareStatement("SELECT a, b FROM airway_edge WHERE airway=?1");
}

void NavDataCache::NavDataCachePrivate::closeDatabase()
{
    dropPendingRows();
    for (sqlite3_stmt* stmt : preparedStatements)
        sqlite3_finalize(stmt);
    preparedStatements.clear();
    findByStringDict.clear();
    if (db) {
        sqlite3_close(db);
        db = nullptr;
    }
}

sqlite3_stmt* NavDataCache::NavDataCachePrivate::composedStatement(const std::string& sql)
{
    auto it = findByStringDict.find(sql);
    if (it != findByStringDict.end())
        return it->second;
    sqlite3_stmt* stmt = prepareStatement(sql);
    findByStringDict.emplace(sql, stmt);
    return stmt;
}

AVPositioned* NavDataCache::NavDataCachePrivate::loadPositionedRow(PositionedID id, PositionedID& airport)
{
    sqlite3_bind_int64(loadPositioned, 1, id);
    stepExpectingRow(loadPositioned);
    const auto type = static_cast<AVPositioned::Type>(sqlite3_column_int(loadPositioned, 1));
    const std::string ident = columnText(loadPositioned, 2);
    const std::string name = columnText(loadPositioned, 3);
    airport = sqlite3_column_int64(loadPositioned, 4);
    const bool numeric = isNumberColumn(loadPositioned, 5) && isNumberColumn(loadPositioned, 6);
    const double lonDeg = sqlite3_column_double(loadPositioned, 5);
    const double latDeg = sqlite3_column_double(loadPositioned, 6);
    const double elevM = sqlite3_column_double(loadPositioned, 7);
    resetStatement(loadPositioned);

    // A row written by something else than the cache may hold anything: refuse a position
    // that is no place on the earth rather than hand it to every distance computation.
    if (!numeric || !std::isfinite(lonDeg) || !std::isfinite(latDeg) || !std::isfinite(elevM)
        || std::fabs(latDeg) > 90.0 || std::fabs(lonDeg) > 180.0) {
        KS_LOG(KS_NAVAID, KS_WARN, "NavCache: invalid position in row " << id);
        throw ks_exception("invalid position in navigation cache row " + std::to_string(id), "NavDataCache::loadById");
    }
    const KSGeod pos = KSGeod::fromDegM(lonDeg, latDeg, elevM);
    const AVAirportMakers& makers = avAirportMakers();

    switch (type) {
    case AVPositioned::AIRPORT:
    case AVPositioned::HELIPORT:
    case AVPositioned::SEAPORT: {
        sqlite3_bind_int64(loadAirportStmt, 1, id);
        stepExpectingRow(loadAirportStmt);
        const bool hasMetar = sqlite3_column_int(loadAirportStmt, 0) > 0;
        resetStatement(loadAirportStmt);
        return makers.airport ? makers.airport(id, ident, pos, name, hasMetar, type) : nullptr;
    }
    case AVPositioned::RUNWAY:
    case AVPositioned::HELIPAD:
    case AVPositioned::TAXIWAY:
        return loadRunway(id, type, ident, pos, airport);
    case AVPositioned::WAYPOINT:
    case AVPositioned::COUNTRY:
    case AVPositioned::CITY:
    case AVPositioned::TOWN:
    case AVPositioned::VILLAGE:
        return new AVPositioned(id, type, ident, pos);
    case AVPositioned::FIX:
        return new AVFix(id, ident, pos);
    case AVPositioned::TOWER_LOCATION:
        return new aerovane::AirportTower(id, type, ident, pos);
    case AVPositioned::GROUND:
    case AVPositioned::TOWER:
    case AVPositioned::ATIS:
    case AVPositioned::AWOS:
    case AVPositioned::APPROACH_DEPARTURE:
    case AVPositioned::CLEARANCE:
    case AVPositioned::UNICOM: {
        sqlite3_bind_int64(loadCommStation, 1, id);
        stepExpectingRow(loadCommStation);
        const int32_t freqKhz = sqlite3_column_int(loadCommStation, 0);
        const int32_t rangeNm = sqlite3_column_int(loadCommStation, 1);
        resetStatement(loadCommStation);
        auto* station = new CommStation(id, name, type, pos, rangeNm, freqKhz);
        station->setAirport(airport);
        return station;
    }
    default:
        if (type >= AVPositioned::NDB && type <= AVPositioned::MOBILE_TACAN)
            return loadNavaid(id, type, ident, name, pos);
        return nullptr;
    }
}

AVPositioned* NavDataCache::NavDataCachePrivate::loadNavaid(PositionedID id, AVPositioned::Type type,
                                                            const std::string& ident, const std::string& name,
                                                            const KSGeod& pos)
{
    sqlite3_bind_int64(loadNavaidStmt, 1, id);
    stepExpectingRow(loadNavaidStmt);
    const PositionedID runway = sqlite3_column_int64(loadNavaidStmt, 3);
    if (type >= AVPositioned::OUTER_MARKER && type <= AVPositioned::INNER_MARKER) {
        resetStatement(loadNavaidStmt);
        return new AVMarkerBeaconRecord(id, type, runway, pos);
    }
    const int32_t rangeNm = sqlite3_column_int(loadNavaidStmt, 0);
    const int32_t freq = sqlite3_column_int(loadNavaidStmt, 1);
    const double multiuse = sqlite3_column_double(loadNavaidStmt, 2);
    const PositionedID colocated = sqlite3_column_int64(loadNavaidStmt, 4);
    resetStatement(loadNavaidStmt);

    AVNavRecord* record = type == AVPositioned::MOBILE_TACAN
                              ? new AVMobileNavRecord(id, type, ident, name, pos, freq, rangeNm, multiuse, runway)
                              : new AVNavRecord(id, type, ident, name, pos, freq, rangeNm, multiuse, runway);
    if (colocated != 0)
        record->setColocatedDME(colocated);
    return record;
}

AVPositioned* NavDataCache::NavDataCachePrivate::loadRunway(PositionedID id, AVPositioned::Type type,
                                                            const std::string& ident, const KSGeod& pos,
                                                            PositionedID airport)
{
    sqlite3_bind_int64(loadRunwayStmt, 1, id);
    stepExpectingRow(loadRunwayStmt);
    AVRunwayRow row;
    row.heading = sqlite3_column_double(loadRunwayStmt, 0);
    // Lengths are read as the reals they are stored as: whole metres would move the far end
    // and the runway's score by up to a metre.
    row.lengthM = sqlite3_column_double(loadRunwayStmt, 1);
    row.widthM = sqlite3_column_double(loadRunwayStmt, 2);
    row.surface = sqlite3_column_int(loadRunwayStmt, 3);
    row.displacedThresholdM = sqlite3_column_double(loadRunwayStmt, 4);
    row.stopwayM = sqlite3_column_double(loadRunwayStmt, 5);
    row.reciprocal = sqlite3_column_int64(loadRunwayStmt, 6);
    row.ils = sqlite3_column_int64(loadRunwayStmt, 7);
    resetStatement(loadRunwayStmt);
    const AVAirportMakers& makers = avAirportMakers();
    return makers.runway ? makers.runway(id, type, ident, pos, airport, row) : nullptr;
}

// ---- The cache object -------------------------------------------------------------------

NavDataCache* NavDataCache::instance() { return theInstance; }

NavDataCache* NavDataCache::createInstance()
{
    if (theInstance)
        throw ks_exception("the navigation cache exists already", "NavDataCache::createInstance");
    auto* cache = new NavDataCache;
    theInstance = cache;
    // The in-memory tree belongs to the open cache: a cache opened later reads its own.
    aerovane::Octree::setRootBranch(aerovane::Octree::makeRootBranch());
    // Idents looked up while no cache was open were remembered as misses; the new cache
    // answers them itself.
    if (avAirportMakers().clearAirports)
        avAirportMakers().clearAirports();
    return cache;
}

std::string NavDataCache::fileNameForVersion(const std::string& version)
{
    const std::vector<std::string> parts = keelson::strutils::split(version, ".");
    if (parts.size() >= 2)
        return "navdata_" + parts[0] + "_" + parts[1] + ".cache";
    return "navdata.cache";
}

void NavDataCache::setVersionText(const std::string& version) { versionOverride() = version; }

void NavDataCache::setBusyWait(void (*wait)(int)) { busyWait = wait; }

void NavDataCache::waitWhileBusy(int milliseconds) { waitBusy(milliseconds); }

NavDataCache::NavDataCache()
{
    if (!theGlobalState)
        throw ks_exception("no global state for the navigation cache", "NavDataCache");
    const KSPath homeDir = theGlobalState->getHomeDir();
    const std::string version = versionOverride().empty() ? avReleaseVersion() : versionOverride();
    const std::string fileName = fileNameForVersion(version);

    // Multi-thread mode must be chosen before SQLite starts; when it has started already
    // the call fails and the mode in force stays.
    sqlite3_config(SQLITE_CONFIG_MULTITHREAD);

    for (int attempt = 0; attempt < 3; ++attempt) {
        const KSPath cachePath = homeDir / fileName;
        d.reset();
        d = std::make_unique<NavDataCachePrivate>(this, cachePath);
        try {
            d->init();
            break;
        } catch (const ks_exception& e) {
            KS_LOG(KS_NAVAID, attempt == 0 ? KS_WARN : KS_ALERT,
                   "NavCache: init failed:" << e.getMessage() << " (attempt " << attempt << ")");
            if (attempt == 2) {
                d.reset();
                fatalMessageBoxThenThrow("Unable to open navigation cache",
                                         std::string("The navigation data cache could not be opened:")
                                             + e.getMessage(),
                                         e.getOrigin() ? e.getOrigin() : "");
            }
            d.reset();
            if (!avGetBool("/sim/avhome-readonly", false) && KSPath(cachePath.utf8Str()).exists()) {
                KSPath file(cachePath.utf8Str());
                if (!file.remove()) {
                    KS_LOG(KS_NAVAID, KS_ALERT, "NavCache: failed to remove previous cache file");
                    fatalMessageBoxThenThrow("Unable to re-create navigation cache",
                                             "Attempting to remove the old cache failed.",
                                             "Location: " + cachePath.utf8Str());
                }
                // A journal left beside the old file would otherwise be played into the new one.
                for (const char* suffix : {"-journal", "-wal", "-shm"}) {
                    KSPath side(cachePath.utf8Str() + suffix);
                    if (side.exists())
                        side.remove();
                }
            }
        }
    }
    _cachePath = d->path;
    findDatFiles();
}

namespace {
void removeDatabaseFiles(const KSPath& path)
{
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        KSPath file(path.utf8Str() + suffix);
        file.setCached(false);
        if (file.exists())
            file.remove();
    }
}
} // namespace

void NavDataCache::closeDatabase()
{
    d.reset();
    if (theInstance == this)
        aerovane::Octree::setRootBranch(nullptr);
}

void NavDataCache::openDatabaseAt(const KSPath& path, bool fresh)
{
    d.reset();
    // The tree in memory and the objects loaded belong to the database that goes.
    if (theInstance == this)
        aerovane::Octree::setRootBranch(nullptr);
    if (avAirportMakers().clearAirports)
        avAirportMakers().clearAirports();
    if (fresh)
        removeDatabaseFiles(path);
    d = std::make_unique<NavDataCachePrivate>(this, path);
    try {
        d->init();
    } catch (...) {
        d.reset();
        throw;
    }
    if (theInstance == this)
        aerovane::Octree::setRootBranch(aerovane::Octree::makeRootBranch());
}

NavDataCache::~NavDataCache()
{
    // A rebuild still running uses this cache: it is abandoned and ends before the cache goes.
    stopRebuild();
    _rebuildLock.reset();
    if (theInstance == this) {
        theInstance = nullptr;
        aerovane::Octree::setRootBranch(nullptr);
    }
    d.reset();
    if (avAirportMakers().clearAirports)
        avAirportMakers().clearAirports();
}

KSPath NavDataCache::path() const { return d ? d->path : _cachePath; }
bool NavDataCache::isReadOnly() const
{
    if (d)
        return d->readOnly;
    return rebuildRunning ? false : avGetBool("/sim/avhome-readonly", false);
}

// ---- Properties ---------------------------------------------------------------------------

int NavDataCache::readIntProperty(const std::string& key)
{
    bindText(d->propertyReadStmt, 1, key);
    int result = 0;
    if (d->stepStatement(d->propertyReadStmt))
        result = sqlite3_column_int(d->propertyReadStmt, 0);
    else
        KS_LOG(KS_NAVAID, KS_WARN, "readIntProperty: unknown:" << key);
    d->resetStatement(d->propertyReadStmt);
    return result;
}

double NavDataCache::readDoubleProperty(const std::string& key)
{
    bindText(d->propertyReadStmt, 1, key);
    double result = 0.0;
    if (d->stepStatement(d->propertyReadStmt))
        result = sqlite3_column_double(d->propertyReadStmt, 0);
    else
        KS_LOG(KS_NAVAID, KS_WARN, "readDoubleProperty: unknown:" << key);
    d->resetStatement(d->propertyReadStmt);
    return result;
}

std::string NavDataCache::readStringProperty(const std::string& key)
{
    bindText(d->propertyReadStmt, 1, key);
    std::string result;
    if (d->stepStatement(d->propertyReadStmt))
        result = columnText(d->propertyReadStmt, 0);
    else
        KS_LOG(KS_NAVAID, KS_WARN, "readStringProperty: unknown:" << key);
    d->resetStatement(d->propertyReadStmt);
    return result;
}

void NavDataCache::writeIntProperty(const std::string& key, int value)
{
    if (d->readOnly)
        return;
    bindText(d->propertyDeleteStmt, 1, key);
    d->stepStatement(d->propertyDeleteStmt);
    d->resetStatement(d->propertyDeleteStmt);
    bindText(d->propertyWriteStmt, 1, key);
    sqlite3_bind_int(d->propertyWriteStmt, 2, value);
    d->stepStatement(d->propertyWriteStmt);
    d->resetStatement(d->propertyWriteStmt);
}

void NavDataCache::writeDoubleProperty(const std::string& key, double value)
{
    if (d->readOnly)
        return;
    bindText(d->propertyDeleteStmt, 1, key);
    d->stepStatement(d->propertyDeleteStmt);
    d->resetStatement(d->propertyDeleteStmt);
    bindText(d->propertyWriteStmt, 1, key);
    sqlite3_bind_double(d->propertyWriteStmt, 2, value);
    d->stepStatement(d->propertyWriteStmt);
    d->resetStatement(d->propertyWriteStmt);
}

void NavDataCache::writeStringProperty(const std::string& key, const std::string& value)
{
    if (d->readOnly)
        return;
    bindText(d->propertyDeleteStmt, 1, key);
    d->stepStatement(d->propertyDeleteStmt);
    d->resetStatement(d->propertyDeleteStmt);
    bindText(d->propertyWriteStmt, 1, key);
    bindText(d->propertyWriteStmt, 2, value);
    d->stepStatement(d->propertyWriteStmt);
    d->resetStatement(d->propertyWriteStmt);
}

std::vector<std::string> NavDataCache::readStringListProperty(const std::string& key, const std::string& separator)
{
    std::vector<std::string> parts = keelson::strutils::split(readStringProperty(key), separator.c_str());
    if (!parts.empty())
        parts.pop_back();
    return parts;
}

void NavDataCache::writeStringListProperty(const std::string& key, const std::vector<std::string>& values,
                                           const std::string& separator)
{
    std::string text;
    for (const std::string& value : values)
        text += value + separator;
    writeStringProperty(key, text);
}

std::vector<std::string> NavDataCache::readOrderedStringListProperty(const std::string& key)
{
    std::vector<std::string> values;
    bindText(d->propertyReadStmt, 1, key);
    while (d->stepStatement(d->propertyReadStmt))
        values.push_back(columnText(d->propertyReadStmt, 0));
    d->resetStatement(d->propertyReadStmt);
    return values;
}

std::unordered_map<std::string, std::vector<std::string>> NavDataCache::readOrderedStringListPropertiesUnder(
    const std::string& prefix)
{
    std::unordered_map<std::string, std::vector<std::string>> lists;
    // Keys compare by their bytes: those that start with the prefix lie between the prefix
    // and the first text after every one of them, the prefix without its trailing 0xff
    // bytes and its last other byte one higher. Where there is no such text (a prefix of
    // 0xff bytes alone, or none), every text below a blob bounds the range: SQLite orders
    // every text before every blob.
    std::string end = prefix;
    while (!end.empty() && static_cast<unsigned char>(end.back()) == 0xff)
        end.pop_back();
    sqlite3_stmt* stmt = d->propertyRangeReadStmt;
    bindText(stmt, 1, prefix);
    if (end.empty()) {
        sqlite3_bind_zeroblob(stmt, 2, 0);
    } else {
        end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
        bindText(stmt, 2, end);
    }
    while (d->stepStatement(stmt)) {
        std::string key = columnText(stmt, 0);
        if (key.compare(0, prefix.size(), prefix) == 0)
            lists[std::move(key)].push_back(columnText(stmt, 1));
    }
    d->resetStatement(stmt);
    return lists;
}

void NavDataCache::writeOrderedStringListProperty(const std::string& key, const std::vector<std::string>& values)
{
    if (d->readOnly)
        return;
    bindText(d->propertyDeleteStmt, 1, key);
    d->stepStatement(d->propertyDeleteStmt);
    d->resetStatement(d->propertyDeleteStmt);
    for (const std::string& value : values) {
        bindText(d->propertyAppendStmt, 1, key);
        bindText(d->propertyAppendStmt, 2, value);
        d->stepStatement(d->propertyAppendStmt);
        d->resetStatement(d->propertyAppendStmt);
    }
}

// ---- File stamps --------------------------------------------------------------------------

void NavDataCache::stampCacheFile(const KSPath& path)
{
    if (d->readOnly)
        return;
    KSPath file(path.utf8Str());
    file.setCached(false);
    bindText(d->stampWriteStmt, 1, file.realpath().utf8Str());
    sqlite3_bind_int64(d->stampWriteStmt, 2, file.modTime());
    d->stepStatement(d->stampWriteStmt);
    d->resetStatement(d->stampWriteStmt);
}

bool NavDataCache::isCachedFileModified(const KSPath& path, bool verbose)
{
    KSPath file(path.utf8Str());
    file.setCached(false);
    if (!file.exists())
        throw ks_exception("NavCache: missing file '" + path.utf8Str() + "'",
                           "NavDataCache::NavDataCachePrivate::isCachedFileModified()");
    return stampDiffers(file, file.modTime(), verbose);
}

bool NavDataCache::cachedStampDiffers(const KSPath& path, int64_t modificationTime)
{
    return stampDiffers(path, modificationTime, false);
}

bool NavDataCache::cachedStampDiffersAtNormalPath(const std::string& normalPath, int64_t modificationTime)
{
    return stampDiffersAt(normalPath, modificationTime, false);
}

bool NavDataCache::stampDiffers(const KSPath& path, int64_t modificationTime, bool verbose)
{
    return stampDiffersAt(path.realpath().utf8Str(), modificationTime, verbose);
}

bool NavDataCache::stampDiffersAt(const std::string& path, int64_t modificationTime, bool verbose)
{
    const ksDebugPriority priority = verbose ? KS_WARN : KS_DEBUG;
    bindText(d->stampReadStmt, 1, path);
    bool modified = true;
    if (d->stepStatement(d->stampReadStmt)) {
        const auto stamp = static_cast<int32_t>(sqlite3_column_int64(d->stampReadStmt, 0));
        const auto modTime = static_cast<int32_t>(modificationTime);
        if (stamp == modTime) {
            KS_LOG(KS_NAVAID, KS_DEBUG, "NavCache: no rebuild required for " << path);
            modified = false;
        } else {
            KS_LOG(KS_NAVAID, priority,
                   "NavCache: rebuild required for " << path << ". Timestamps: " << stamp << " != " << modTime);
        }
    } else {
        KS_LOG(KS_NAVAID, priority,
               "NavCache: (re-)build required because '" << path << "' is not in the cache");
    }
    d->resetStatement(d->stampReadStmt);
    return modified;
}

// ---- Transactions -------------------------------------------------------------------------

NavDataCache::Transaction::Transaction(NavDataCache* cache) : _cache(cache)
{
    if (!_cache->isReadOnly())
        _cache->enterTransaction();
}

NavDataCache::Transaction::~Transaction()
{
    if (_cache->isReadOnly() || _committed)
        return;
    KS_LOG(KS_NAVAID, KS_INFO, "aborting cache transaction!");
    try {
        _cache->abandonTransaction();
    } catch (const ks_exception& e) {
        KS_LOG(KS_NAVAID, KS_ALERT, "NavCache: rollback failed:" << e.getMessage());
    }
}

void NavDataCache::Transaction::commit()
{
    if (_committed)
        return;
    _committed = true;
    if (!_cache->isReadOnly())
        _cache->leaveTransaction();
}

void NavDataCache::enterTransaction()
{
    if (d->transactionDepth == 0) {
        d->transactionAborted = false;
        d->nextPositionedId = 0;
        d->stepStatement(d->beginStmt);
        sqlite3_reset(d->beginStmt);
    }
    ++d->transactionDepth;
}

namespace {
// Nodes recorded inside a transaction that was rolled back are gone from the rows; the tree
// in memory is read anew, so that the next insert records its path again.
void forgetSpatialTreeAfterRollback(const NavDataCache* cache)
{
    ++contentChanges; // what the transaction inserted is gone
    if (NavDataCache::instance() == cache && aerovane::Octree::rootBranch())
        aerovane::Octree::setRootBranch(aerovane::Octree::makeRootBranch());
}
} // namespace

void NavDataCache::leaveTransaction()
{
    if (d->transactionDepth <= 0)
        throw ks_exception("no cache transaction to leave", "NavDataCache::leaveTransaction");
    if (--d->transactionDepth > 0)
        return;

    d->nextPositionedId = 0;
    if (d->transactionAborted) {
        d->dropPendingRows();
        d->pendingOctree.clear();
    } else if (d->rowsPending() || !d->pendingOctree.empty()) {
        try {
            d->flushPendingRows();
            d->writePendingOctree();
        } catch (...) {
            d->dropPendingRows();
            d->pendingOctree.clear();
            sqlite3_step(d->rollbackStmt);
            sqlite3_reset(d->rollbackStmt);
            forgetSpatialTreeAfterRollback(this);
            throw;
        }
    }
    sqlite3_stmt* stmt = d->transactionAborted ? d->rollbackStmt : d->commitStmt;
    int retries = 0;
    int waitMs = 0;
    int result = SQLITE_OK;
    for (;;) {
        result = sqlite3_step(stmt);
        if (result == SQLITE_DONE) {
            sqlite3_reset(stmt);
            if (stmt == d->rollbackStmt)
                forgetSpatialTreeAfterRollback(this);
            return;
        }
        if (sqlite3_get_autocommit(d->db)) {
            KS_LOG(KS_NAVAID, KS_ALERT, "commit: was rolled back!" << retries);
            reportExceptionToCrashReports("DB commit was rolled back", "");
            d->transactionAborted = true;
            break;
        }
        if (result != SQLITE_BUSY)
            break;
        ++retries;
        waitMs += 100;
        waitBusy(waitMs);
        KS_LOG(KS_NAVAID, KS_ALERT, "NavCache contention on commit, will retry:" << retries);
        if (waitMs >= 1000)
            break;
    }

    // The commit failed: report it, and leave no transaction open behind it, so that what
    // was written is not kept half-done and the next BEGIN works.
    const std::string message = sqlite3_errmsg(d->db);
    const std::string sql = sqlOf(stmt);
    sqlite3_reset(stmt);
    reportExceptionToCrashReports("DB error:" + message + " running " + sql, "");
    KS_LOG(KS_NAVAID, KS_ALERT, "Sqlite error:" << message << " for  " << result << " while running:\n\t" << sql);
    if (!sqlite3_get_autocommit(d->db)) {
        sqlite3_step(d->rollbackStmt);
        sqlite3_reset(d->rollbackStmt);
    }
    forgetSpatialTreeAfterRollback(this);
    throw ks_exception("Sqlite error:" + message, sql);
}

void NavDataCache::abandonTransaction()
{
    KS_LOG(KS_NAVAID, KS_WARN, "NavCache: aborting transaction");
    reportExceptionToCrashReports("DB aborting transaction", "");
    if (d->transactionDepth <= 0)
        throw ks_exception("no cache transaction to abandon", "NavDataCache::abandonTransaction");
    d->transactionAborted = true;
    if (--d->transactionDepth == 0) {
        d->dropPendingRows();
        d->nextPositionedId = 0;
        d->pendingOctree.clear();
        try {
            d->stepStatement(d->rollbackStmt);
        } catch (...) {
            sqlite3_reset(d->rollbackStmt);
            forgetSpatialTreeAfterRollback(this);
            throw;
        }
        sqlite3_reset(d->rollbackStmt);
        forgetSpatialTreeAfterRollback(this);
    }
}

bool NavDataCache::sqliteTransactionOpen() const { return d->db && !sqlite3_get_autocommit(d->db); }

// ---- Loading and queries ------------------------------------------------------------------

AVPositionedRef NavDataCache::loadById(PositionedID id)
{
    if (id <= 0)
        return {};
    auto it = d->cache.find(id);
    if (it != d->cache.end())
        return it->second;

    PositionedID airport = 0;
    AVPositionedRef object(d->loadPositionedRow(id, airport));
    if (!object || rebuildRunning)
        return object;

    d->cache.emplace(id, object);
    if (object->type() == AVPositioned::ILS && airport > 0) {
        // The airport's ILS corrections look their localizers up through this cache, so
        // they reach the object entered just above.
        AVPositionedRef apt = loadById(airport);
        if (apt && avAirportMakers().applyILSData)
            avAirportMakers().applyILSData(*apt);
    }
    return object;
}

PositionedIDVec NavDataCache::airportItemsOfType(PositionedID airport, AVPositioned::Type type,
                                                 AVPositioned::Type lastType)
{
    if (lastType == AVPositioned::INVALID)
        lastType = type;
    sqlite3_stmt* stmt = d->getAirportItems(airport);
    sqlite3_bind_int64(stmt, 1, airport);
    sqlite3_bind_int(stmt, 2, type);
    sqlite3_bind_int(stmt, 3, lastType);
    return d->selectIds(stmt);
}

PositionedID NavDataCache::airportItemWithIdent(PositionedID airport, AVPositioned::Type type,
                                                const std::string& ident)
{
    sqlite3_stmt* stmt = d->getAirportItemByIdent(airport);
    sqlite3_bind_int64(stmt, 1, airport);
    bindText(stmt, 2, ident);
    sqlite3_bind_int(stmt, 3, type);
    PositionedID result = 0;
    if (d->stepStatement(stmt))
        result = sqlite3_column_int64(stmt, 0);
    d->resetStatement(stmt);
    return result;
}

PositionedID NavDataCache::findNavaidForRunway(PositionedID runway, AVPositioned::Type type)
{
    sqlite3_bind_int64(d->findNavaidForRunway, 1, runway);
    sqlite3_bind_int(d->findNavaidForRunway, 2, type);
    PositionedID result = 0;
    if (d->stepStatement(d->findNavaidForRunway))
        result = sqlite3_column_int64(d->findNavaidForRunway, 0);
    d->resetStatement(d->findNavaidForRunway);
    return result;
}

namespace {
// The composed ident and name searches: fixed pieces only, the text is always bound.
// An ident or a name that is not empty is looked up in its index, which holds only the rows
// that have one: the search carries the index's condition. An empty text matches the other
// rows too and reads the table; its prefix search over all types lists the rows by the column
// then id, as the other prefix searches over all types do.
std::string columnSearchSql(const char* column, bool exact, bool withTypes, bool emptyText)
{
    std::string sql = std::string("SELECT rowid FROM positioned WHERE ") + column
                      + (exact ? "=?1" : " LIKE ?1 ESCAPE '\\'");
    if (!emptyText)
        sql += std::string(" AND ") + column + "<>''";
    if (withTypes)
        sql += " AND type>=?2 AND type <=?3";
    else if (emptyText && !exact)
        sql += std::string(" ORDER BY ") + column + ", rowid";
    return sql;
}
} // namespace

AVPositionedList NavDataCache::findAllWithIdent(const std::string& ident, AVPositioned::Filter* filter, bool exact)
{
    return findAllByColumn("ident", ident, filter, exact);
}

AVPositionedList NavDataCache::findAllWithName(const std::string& name, AVPositioned::Filter* filter, bool exact)
{
    return findAllByColumn("name", name, filter, exact);
}

AVPositionedList NavDataCache::findAllByColumn(const char* column, const std::string& text,
                                               AVPositioned::Filter* filter, bool exact)
{
    sqlite3_stmt* stmt = d->composedStatement(columnSearchSql(column, exact, filter != nullptr, text.empty()));
    bindText(stmt, 1, exact ? text : escapeLike(text) + "%");
    if (filter) {
        sqlite3_bind_int(stmt, 2, filter->minType());
        sqlite3_bind_int(stmt, 3, filter->maxType());
    }
    const PositionedIDVec ids = d->selectIds(stmt);
    AVPositionedList result;
    for (PositionedID id : ids) {
        AVPositionedRef object = loadById(id);
        if (object && (!filter || filter->pass(object.get())))
            result.push_back(object);
    }
    return result;
}

namespace {
void bindCart(sqlite3_stmt* stmt, int first, const KSGeod& pos)
{
    const KSVec3<double> cart = KSVec3<double>::fromGeod(pos);
    sqlite3_bind_double(stmt, first, cart.x());
    sqlite3_bind_double(stmt, first + 1, cart.y());
    sqlite3_bind_double(stmt, first + 2, cart.z());
}
void bindTypes(sqlite3_stmt* stmt, int first, AVPositioned::Filter* filter, int minType, int maxType)
{
    sqlite3_bind_int(stmt, first, filter ? filter->minType() : minType);
    sqlite3_bind_int(stmt, first + 1, filter ? filter->maxType() : maxType);
}
} // namespace

AVPositionedRef NavDataCache::findClosestWithIdent(const std::string& ident, const KSGeod& pos,
                                                   AVPositioned::Filter* filter)
{
    sqlite3_stmt* stmt = d->findClosestWithIdentStmt(ident);
    bindText(stmt, 1, ident);
    bindTypes(stmt, 2, filter, AVPositioned::INVALID, AVPositioned::TYPE_COUNT);
    bindCart(stmt, 4, pos);
    return firstPassing(stmt, filter);
}

AVPositionedRef NavDataCache::findClosestWithIdentPrefix(const std::string& prefix, const KSGeod& pos,
                                                         AVPositioned::Filter* filter)
{
    sqlite3_stmt* stmt = d->composedStatement("SELECT rowid FROM positioned WHERE ident LIKE ?1 ESCAPE '\\' AND "
                                              "ident<>'' AND type>=?2 AND type <=?3 "
                                              "ORDER BY distanceCartSqr(cart_x, cart_y, cart_z, ?4, ?5, ?6)");
    bindText(stmt, 1, escapeLike(prefix) + "%");
    bindTypes(stmt, 2, filter, AVPositioned::INVALID, AVPositioned::TYPE_COUNT);
    bindCart(stmt, 4, pos);
    return firstPassing(stmt, filter);
}

AVPositionedRef NavDataCache::firstPassing(sqlite3_stmt* stmt, AVPositioned::Filter* filter)
{
    // Row by row, nearest first: the first row is usually the answer.
    AVPositionedRef found;
    try {
        while (!found && d->stepStatement(stmt)) {
            AVPositionedRef object = loadById(sqlite3_column_int64(stmt, 0));
            if (object && (!filter || filter->pass(object.get())))
                found = object;
        }
    } catch (...) {
        sqlite3_reset(stmt);
        throw;
    }
    d->resetStatement(stmt);
    return found;
}

AVPositionedRef NavDataCache::findCommByFreq(int freqKhz, const KSGeod& pos, AVPositioned::Filter* filter)
{
    sqlite3_stmt* stmt = d->findCommByFreqStmt;
    sqlite3_bind_int(stmt, 1, freqKhz);
    bindTypes(stmt, 2, filter, AVPositioned::GROUND, AVPositioned::UNICOM);
    bindCart(stmt, 4, pos);
    return firstPassing(stmt, filter);
}

bool NavDataCache::NavDataCachePrivate::frequencyRowsCurrent() const
{
    // The data version changes with every commit to the file, this connection's or another's,
    // as seen from the last read; the change count with each row this connection writes, in a
    // transaction not yet committed too.
    unsigned version = 0;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version);
    return version == frequencyRowsVersion && sqlite3_total_changes(db) == frequencyRowsChanges;
}

const std::vector<NavDataCache::NavDataCachePrivate::FrequencyRow>&
NavDataCache::NavDataCachePrivate::rowsOnFrequency(int freq)
{
    auto known = frequencyRows.find(freq);
    if (known != frequencyRows.end() && !outer->rebuildRunning) {
        sqlite3_stmt* stmt = navaidIdsByFreq;
        sqlite3_bind_int(stmt, 1, freq);
        const std::vector<FrequencyRow>& rows = known->second;
        bool same = true;
        size_t count = 0;
        try {
            for (; stepStatement(stmt); ++count)
                same = same && count < rows.size() && rows[count].id == sqlite3_column_int64(stmt, 0);
        } catch (...) {
            sqlite3_reset(stmt);
            throw;
        }
        resetStatement(stmt);
        if (same && count == rows.size() && frequencyRowsCurrent())
            return rows;
    }
    std::vector<FrequencyRow> rows;
    sqlite3_stmt* stmt = findNavaidsByFreqNear;
    sqlite3_bind_int(stmt, 1, freq);
    try {
        // A missing position reads as 0 in each axis, as the distance function takes it.
        while (stepStatement(stmt))
            rows.push_back({sqlite3_column_int64(stmt, 0), sqlite3_column_int(stmt, 1),
                            KSVec3<double>(sqlite3_column_double(stmt, 2), sqlite3_column_double(stmt, 3),
                                           sqlite3_column_double(stmt, 4))});
    } catch (...) {
        sqlite3_reset(stmt);
        throw;
    }
    resetStatement(stmt);
    std::sort(rows.begin(), rows.end(), [](const FrequencyRow& a, const FrequencyRow& b) { return a.id < b.id; });
    if (outer->rebuildRunning || !sqlite3_get_autocommit(db)) {
        // What a transaction reads may yet be rolled back, which no count shows.
        frequencyRows.clear();
        frequencyRowsScratch = std::move(rows);
        return frequencyRowsScratch;
    }
    if (!frequencyRowsCurrent())  // as of this read: the rows kept of other frequencies may be stale
        frequencyRows.clear();
    sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &frequencyRowsVersion);
    frequencyRowsChanges = sqlite3_total_changes(db);
    return frequencyRows[freq] = std::move(rows);
}

std::vector<std::pair<double, PositionedID>> NavDataCache::NavDataCachePrivate::navaidsNearestFirst(
    int freq, const KSGeod& pos, AVPositioned::Filter* filter)
{
    // Sorting in the statement costs more than the query itself (a sorter and a function call
    // per row); a frequency has a few dozen rows, sorted here in no time.
    const int minType = filter ? filter->minType() : AVPositioned::NDB;
    const int maxType = filter ? filter->maxType() : AVPositioned::GLIDESLOPE;
    const KSVec3<double> here = KSVec3<double>::fromGeod(pos);
    std::vector<std::pair<double, PositionedID>> nearest;
    for (const FrequencyRow& row : rowsOnFrequency(freq))
        if (row.type >= minType && row.type <= maxType)
            nearest.emplace_back((row.cart - here).length2(), row.id);
    std::sort(nearest.begin(), nearest.end());  // nearest first; at one distance, the older row first
    return nearest;
}

PositionedIDVec NavDataCache::findNavaidsByFreq(int freq, const KSGeod& pos, AVPositioned::Filter* filter)
{
    PositionedIDVec ids;
    for (const auto& row : d->navaidsNearestFirst(freq, pos, filter))
        ids.push_back(row.second);
    return ids;
}

void NavDataCache::visitNavaidsByFreq(int freq, const KSGeod& pos, AVPositioned::Filter* filter,
                                      const std::function<bool(PositionedID)>& visit)
{
    // The statement is done with before the first visit, so a visit may query the cache again.
    for (const auto& row : d->navaidsNearestFirst(freq, pos, filter))
        if (!visit(row.second))
            return;
}

PositionedIDVec NavDataCache::findNavaidsByFreq(int freq, AVPositioned::Filter* filter)
{
    sqlite3_stmt* stmt = d->findNavaidsByFreqAny;
    sqlite3_bind_int(stmt, 1, freq);
    bindTypes(stmt, 2, filter, AVPositioned::NDB, AVPositioned::GLIDESLOPE);
    return d->selectIds(stmt);
}

PositionedID NavDataCache::findILS(PositionedID airport, const std::string& runway, const std::string& navIdent)
{
    sqlite3_stmt* stmt = d->findILSStmt(airport);
    bindText(stmt, 1, navIdent);
    sqlite3_bind_int64(stmt, 2, airport);
    bindText(stmt, 3, runway.empty() ? runway : normalizeRunwayIdent(runway));
    return d->firstId(stmt);
}

std::pair<PositionedID, PositionedID> NavDataCache::findAirportRunway(const std::string& name)
{
    if (name.empty())
        return {0, 0};
    const std::vector<std::string> parts = keelson::strutils::split(name);
    if (parts.size() < 2) {
        KS_LOG(KS_NAVAID, KS_WARN, "findAirportRunway: malformed name:" << name);
        return {0, 0};
    }
    sqlite3_stmt* stmt = d->findAirportRunwayStmt;
    bindText(stmt, 1, parts[0]);
    bindText(stmt, 2, normalizeRunwayIdent(parts[1]));
    std::pair<PositionedID, PositionedID> result{0, 0};
    if (d->stepStatement(stmt))
        result = {sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1)};
    else
        KS_LOG(KS_NAVAID, KS_WARN, "findAirportRunway: unknown airport/runway:" << name);
    d->resetStatement(stmt);
    return result;
}

std::vector<std::string> NavDataCache::searchNamesAndIdents(const std::string& text)
{
    const bool heliports = text.compare(0, 8, "HELIPORT") == 0;
    const std::size_t colon = text.find(':');
    const std::string term = colon == std::string::npos ? text : text.substr(colon + 1);
    sqlite3_stmt* stmt = d->getAllAirportsStmt;
    if (!term.empty() || heliports) {
        stmt = d->searchAirportsStmt;
        bindText(stmt, 1, "%" + escapeLike(term) + "%");
        sqlite3_bind_int(stmt, 2, heliports ? AVPositioned::HELIPORT : AVPositioned::AIRPORT);
        sqlite3_bind_int(stmt, 3, heliports ? AVPositioned::HELIPORT : AVPositioned::SEAPORT);
    }
    std::vector<std::string> lines;
    try {
        while (d->stepStatement(stmt))
            lines.push_back(" " + columnText(stmt, 1) + "   (" + columnText(stmt, 0) + ")");
    } catch (...) {
        sqlite3_reset(stmt);
        throw;
    }
    d->resetStatement(stmt);
    return lines;
}

void NavDataCache::resetMobileNavaids()
{
    for (auto& [id, object] : d->cache)
        if (object->type() == AVPositioned::MOBILE_TACAN)
            static_cast<AVMobileNavRecord*>(object.get())->forgetVehicle();
}

std::vector<std::vector<std::string>> NavDataCache::runDeveloperSql(const std::string& sql)
{
    sqlite3_stmt* stmt = nullptr;
    const int result = sqlite3_prepare_v2(d->db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (result != SQLITE_OK)
        sqlite3_finalize(stmt);
    d->checkResult(result, sql);
    std::vector<std::vector<std::string>> rows;
    try {
        while (stmt && d->stepStatement(stmt)) {
            std::vector<std::string> row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c)
                row.push_back(sqlite3_column_type(stmt, c) == SQLITE_NULL ? "NULL" : columnText(stmt, c));
            rows.push_back(std::move(row));
        }
    } catch (...) {
        sqlite3_finalize(stmt);
        throw;
    }
    sqlite3_finalize(stmt);
    return rows;
}

// ---- Airways ------------------------------------------------------------------------------

int32_t NavDataCache::findAirway(int32_t network, const std::string& ident, bool create)
{
    sqlite3_bind_int(d->findAirwayStmt, 1, network);
    bindText(d->findAirwayStmt, 2, ident);
    const auto found = static_cast<int32_t>(d->firstId(d->findAirwayStmt));
    if (found != 0 || !create)
        return found;
    sqlite3_bind_text(d->insertAirwayStmt, 1, ident.data(), static_cast<int>(ident.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(d->insertAirwayStmt, 2, network);
    d->stepOnce(d->insertAirwayStmt);
    return static_cast<int32_t>(sqlite3_last_insert_rowid(d->db));
}

int32_t NavDataCache::findAirway(const std::string& ident)
{
    bindText(d->findAirwayAnyStmt, 1, ident);
    return static_cast<int32_t>(d->firstId(d->findAirwayAnyStmt));
}

void NavDataCache::insertEdge(int32_t network, int32_t airwayId, PositionedID from, PositionedID to)
{
    sqlite3_bind_int(d->insertAirwayEdgeStmt, 1, network);
    sqlite3_bind_int(d->insertAirwayEdgeStmt, 2, airwayId);
    sqlite3_bind_int64(d->insertAirwayEdgeStmt, 3, from);
    sqlite3_bind_int64(d->insertAirwayEdgeStmt, 4, to);
    d->stepOnce(d->insertAirwayEdgeStmt);
}

bool NavDataCache::isInAirwayNetwork(int32_t network, PositionedID pos)
{
    sqlite3_bind_int(d->isPosInAirwayStmt, 1, network);
    sqlite3_bind_int64(d->isPosInAirwayStmt, 2, pos);
    return d->firstId(d->isPosInAirwayStmt) != 0;
}

bool NavDataCache::loadAirway(int32_t airwayId, std::string& ident, int32_t& network)
{
    sqlite3_stmt* stmt = d->loadAirwayStmt;
    sqlite3_bind_int(stmt, 1, airwayId);
    bool found = false;
    try {
        if (d->stepStatement(stmt)) {
            ident = columnText(stmt, 0);
            network = sqlite3_column_int(stmt, 1);
            found = true;
        }
    } catch (...) {
        sqlite3_reset(stmt);
        throw;
    }
    d->resetStatement(stmt);
    return found;
}

std::vector<AirwayEdge> NavDataCache::airwayEdgesFrom(int32_t network, PositionedID pos)
{
    std::vector<AirwayEdge> edges;
    for (sqlite3_stmt* stmt : {d->airwayEdgesFromStmt, d->airwayEdgesToStmt}) {
        sqlite3_bind_int(stmt, 1, network);
        sqlite3_bind_int64(stmt, 2, pos);
        try {
            while (d->stepStatement(stmt))
                edges.push_back({sqlite3_column_int(stmt, 0), sqlite3_column_int64(stmt, 1)});
        } catch (...) {
            sqlite3_reset(stmt);
            throw;
        }
        d->resetStatement(stmt);
    }
    return edges;
}

std::vector<AirwayNetworkEdge> NavDataCache::airwayNetworkEdges(int32_t network)
{
    sqlite3_stmt* stmt = d->airwayNetworkEdgesStmt;
    sqlite3_bind_int(stmt, 1, network);
    std::vector<AirwayNetworkEdge> edges;
    try {
        while (d->stepStatement(stmt)) {
            AirwayNetworkEdge e;
            e.airway = sqlite3_column_int(stmt, 0);
            e.a = sqlite3_column_int64(stmt, 1);
            e.b = sqlite3_column_int64(stmt, 2);
            e.posA = KSGeod::fromDeg(sqlite3_column_double(stmt, 3), sqlite3_column_double(stmt, 4));
            e.posB = KSGeod::fromDeg(sqlite3_column_double(stmt, 5), sqlite3_column_double(stmt, 6));
            edges.push_back(e);
        }
    } catch (...) {
        sqlite3_reset(stmt);
        throw;
    }
    d->resetStatement(stmt);
    return edges;
}

std::string NavDataCache::identForLog(PositionedID id)
{
    try {
        const AVPositionedRef p = loadById(id);
        return p ? p->ident() : "#" + std::to_string(id);
    } catch (const ks_exception&) {
        return "#" + std::to_string(id) + " (no row)";
    }
}

PositionedIDVec NavDataCache::airwayWaypoints(int32_t airwayId)
{
    sqlite3_stmt* stmt = d->airwayEdgesStmt;
    d->resetStatement(stmt);
    sqlite3_bind_int(stmt, 1, airwayId);
    std::vector<std::pair<PositionedID, PositionedID>> segments;
    try {
        while (d->stepStatement(stmt))
            segments.emplace_back(sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1));
    } catch (...) {
        sqlite3_reset(stmt);
        throw;
    }
    d->resetStatement(stmt);
    const PositionedIDVec points = assembleAirwayChains(segments);
    if (!points.empty() && ksLogStream().wouldLog(KS_AUTOPILOT, KS_DEBUG)) {
        KS_LOG(KS_AUTOPILOT, KS_DEBUG, "Airway:" << airwayId);
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (points[i] == 0)
                KS_LOG(KS_AUTOPILOT, KS_DEBUG, i << " <break>");
            else
                KS_LOG(KS_AUTOPILOT, KS_DEBUG, i << " " << identForLog(points[i]));
        }
    }
    return points;
}

PathList NavDataCache::dataFilePaths(const std::string& kind)
{
    PathList paths;
    for (const std::string& text : readStringListProperty(kind + ".dat files", ";"))
        paths.emplace_back(text);
    return paths;
}

// ---- Writing records ----------------------------------------------------------------------

std::string normalizeRunwayIdent(const std::string& ident)
{
    if (!ident.empty() && ident[0] == 'x')
        return {};
    std::string result = ident;
    if (result.size() == 1 || (result.size() >= 2 && !std::isdigit(static_cast<unsigned char>(result[1]))))
        result.insert(result.begin(), '0');
    if (result.size() > 2 && std::toupper(static_cast<unsigned char>(result[2])) == 'X')
        result.resize(2);
    return result;
}

namespace {
// A place on the earth, or a clear error: a bad position would corrupt every search.
void checkInsertPosition(const KSGeod& pos, const std::string& ident)
{
    const double lat = pos.getLatitudeDeg(), lon = pos.getLongitudeDeg();
    if (!std::isfinite(lat) || !std::isfinite(lon) || !std::isfinite(pos.getElevationM()) || std::fabs(lat) > 90.0
        || std::fabs(lon) > 180.0)
        throw ks_range_exception("position is invalid for '" + ident + "'", "NavDataCache::insertPositioned");
}
} // namespace

PositionedID NavDataCache::NavDataCachePrivate::insertPositioned(AVPositioned::Type type, const std::string& ident,
                                                                 const std::string& name, const KSGeod& pos,
                                                                 PositionedID airport, bool spatialIndex)
{
    checkInsertPosition(pos, ident);
    ++contentChanges;
    const KSVec3<double> cart = KSVec3<double>::fromGeod(pos);
    aerovane::Octree::Leaf* leaf = nullptr;
    if (spatialIndex && aerovane::Octree::rootBranch())
        leaf = aerovane::Octree::rootBranch()->leafForPosition(cart);

    if (transactionDepth > 0) {
        if (nextPositionedId == 0) {
            sqlite3_stmt* last = composedStatement("SELECT max(rowid) FROM positioned");
            nextPositionedId = firstId(last) + 1;
        }
        const PositionedID id = nextPositionedId++;
        positionedRows.lastId = id;
        writeRow(positionedRows, int64_t(type), ident, name, int64_t(airport), pos.getLongitudeDeg(),
                 pos.getLatitudeDeg(), pos.getElevationM(), leaf ? RowValue(int64_t(leaf->id())) : RowValue(),
                 cart.x(), cart.y(), cart.z());
        if (leaf)
            leaf->insertChild(type, id);
        return id;
    }

    sqlite3_stmt* stmt = insertPositionedStmt;
    sqlite3_bind_int(stmt, 1, type);
    // Both strings outlive the step and both are bound again before the next one: SQLite
    // need not copy them.
    bindTextUnowned(stmt, 2, ident);
    bindTextUnowned(stmt, 3, name);
    sqlite3_bind_int64(stmt, 4, airport);
    sqlite3_bind_double(stmt, 5, pos.getLongitudeDeg());
    sqlite3_bind_double(stmt, 6, pos.getLatitudeDeg());
    sqlite3_bind_double(stmt, 7, pos.getElevationM());
    if (leaf)
        sqlite3_bind_int64(stmt, 8, leaf->id());
    else
        sqlite3_bind_null(stmt, 8);
    sqlite3_bind_double(stmt, 9, cart.x());
    sqlite3_bind_double(stmt, 10, cart.y());
    sqlite3_bind_double(stmt, 11, cart.z());
    PositionedID id = 0;
    try {
        stepStatement(stmt);
        id = sqlite3_last_insert_rowid(db);
    } catch (...) {
        sqlite3_reset(stmt);
        throw;
    }
    resetStatement(stmt);
    // A leaf already read into memory learns of its new object at once.
    if (leaf)
        leaf->insertChild(type, id);
    return id;
}

PositionedID NavDataCache::insertAirport(AVPositioned::Type type, const std::string& ident, const std::string& name)
{
    Transaction both(this);
    const PositionedID id = d->insertPositioned(type, ident, name, KSGeod(), 0, false);
    d->writeRow(d->airportRows, int64_t(id), RowValue());
    both.commit();
    return id;
}

PositionedID NavDataCache::insertAirport(AVPositioned::Type type, const std::string& ident, const std::string& name,
                                         const KSGeod& pos)
{
    Transaction both(this);
    const PositionedID id = d->insertPositioned(type, ident, name, pos, 0, true);
    d->writeRow(d->airportRows, int64_t(id), RowValue());
    both.commit();
    return id;
}

void NavDataCache::updatePosition(PositionedID item, const KSGeod& pos)
{
    checkInsertPosition(pos, std::to_string(item));
    ++contentChanges;
    auto it = d->cache.find(item);
    if (it != d->cache.end()) {
        KS_LOG(KS_NAVAID, KS_DEBUG, "updating position of an item in the cache");
        // The leaf in memory that holds it lets it go; the new leaf takes it below, so it is
        // neither found twice nor measured from where it was.
        if (aerovane::Octree::rootBranch())
            if (aerovane::Octree::Leaf* old = aerovane::Octree::rootBranch()->loadedLeafFor(it->second->cart()))
                old->removeChild(item);
        it->second->setPosition(pos);
    }
    const KSVec3<double> cart = KSVec3<double>::fromGeod(pos);
    aerovane::Octree::Leaf* leaf =
        aerovane::Octree::rootBranch() ? aerovane::Octree::rootBranch()->leafForPosition(cart) : nullptr;
    sqlite3_stmt* stmt = d->setAirportPos;
    sqlite3_bind_int64(stmt, 1, item);
    sqlite3_bind_double(stmt, 2, pos.getLongitudeDeg());
    sqlite3_bind_double(stmt, 3, pos.getLatitudeDeg());
    sqlite3_bind_double(stmt, 4, pos.getElevationM());
    if (leaf)
        sqlite3_bind_int64(stmt, 5, leaf->id());
    else
        sqlite3_bind_null(stmt, 5);
    sqlite3_bind_double(stmt, 6, cart.x());
    sqlite3_bind_double(stmt, 7, cart.y());
    sqlite3_bind_double(stmt, 8, cart.z());
    d->stepOnce(stmt);
    if (leaf && it != d->cache.end()) {
        leaf->removeChild(item);
        leaf->insertChild(it->second->type(), item);
    }
}

void NavDataCache::insertTower(PositionedID airport, const KSGeod& pos)
{
    d->insertPositioned(AVPositioned::TOWER_LOCATION, std::string(), std::string(), pos, airport, true);
}

PositionedID NavDataCache::insertRunway(AVPositioned::Type type, const std::string& ident, const KSGeod& pos,
                                        PositionedID airport, double heading, double length, double width,
                                        double displacedThreshold, double stopway, int surfaceCode)
{
    Transaction both(this);
    const bool indexed = type == AVPositioned::RUNWAY || type == AVPositioned::HELIPAD;
    const PositionedID id = d->insertPositioned(type, normalizeRunwayIdent(ident), std::string(), pos, airport, indexed);
    d->insertRunwayRow(id, heading, length, width, surfaceCode, displacedThreshold, stopway, 0);
    both.commit();
    return id;
}

std::pair<PositionedID, PositionedID> NavDataCache::insertRunwayPair(const RunwayEnd& first, const RunwayEnd& second,
                                                                     PositionedID airport, double length,
                                                                     double width, int surfaceCode)
{
    Transaction all(this);
    const PositionedID id1 = d->insertPositioned(AVPositioned::RUNWAY, normalizeRunwayIdent(first.ident),
                                                 std::string(), first.pos, airport, true);
    const PositionedID id2 = d->insertPositioned(AVPositioned::RUNWAY, normalizeRunwayIdent(second.ident),
                                                 std::string(), second.pos, airport, true);
    d->insertRunwayRow(id1, first.heading, length, width, surfaceCode, first.displacedThreshold, first.stopway, id2);
    d->insertRunwayRow(id2, second.heading, length, width, surfaceCode, second.displacedThreshold, second.stopway,
                       id1);
    all.commit();
    return {id1, id2};
}

void NavDataCache::NavDataCachePrivate::insertRunwayRow(PositionedID id, double heading, double length, double width,
                                                        int surfaceCode, double displacedThreshold, double stopway,
                                                        PositionedID reciprocal)
{
    // An end without a reciprocal (yet) stores none.
    writeRow(runwayRows, int64_t(id), heading, length, width, int64_t(surfaceCode), displacedThreshold, stopway,
             reciprocal ? RowValue(int64_t(reciprocal)) : RowValue());
}

void NavDataCache::NavDataCachePrivate::prepareBatch(RowBatch& batch, const std::string& table,
                                                     const std::string& columns, int columnCount)
{
    batch.columns = columnCount;
    batch.one = prepareStatement(rowsInsertSql(table, columns, columnCount, 1));
    batch.many = prepareStatement(rowsInsertSql(table, columns, columnCount, kRowsPerInsert));
    batch.values.clear();
    batch.values.reserve(static_cast<std::size_t>(columnCount) * kRowsPerInsert);
}

void NavDataCache::NavDataCachePrivate::flushBatch(RowBatch& batch)
{
    // The rows leave the batch whether or not they are written: a failure throws, and the
    // transaction they belong to is rolled back at its end even when the caller goes on.
    const std::vector<RowValue>& values = batch.values;
    const std::size_t columns = static_cast<std::size_t>(batch.columns);
    const std::size_t rows = values.size() / columns;
    const bool wasFlushing = flushingRows;
    flushingRows = true;
    try {
        std::size_t row = 0;
        for (; rows - row >= static_cast<std::size_t>(kRowsPerInsert); row += kRowsPerInsert) {
            for (std::size_t v = 0; v < columns * kRowsPerInsert; ++v)
                bindRowValue(batch.many, static_cast<int>(v + 1), values[row * columns + v]);
            stepOnce(batch.many);
        }
        for (; row < rows; ++row) {
            for (std::size_t c = 0; c < columns; ++c)
                bindRowValue(batch.one, static_cast<int>(c + 1), values[row * columns + c]);
            stepOnce(batch.one);
        }
        if (batch.lastId != 0 && rows > 0 && sqlite3_last_insert_rowid(db) != batch.lastId)
            throw ks_exception("rows were given other ids than " + std::to_string(batch.lastId - int64_t(rows) + 1)
                                   + "-" + std::to_string(batch.lastId),
                               "NavDataCache::flushBatch");
    } catch (...) {
        flushingRows = wasFlushing;
        sqlite3_clear_bindings(batch.many);
        sqlite3_clear_bindings(batch.one);
        batch.values.clear();
        if (transactionDepth > 0)
            transactionAborted = true;
        throw;
    }
    flushingRows = wasFlushing;
    // The texts bound go with the rows, and the statements keep pointers to them: harmless, as
    // no statement of a batch is stepped before each of its values is bound again, and a
    // finalize never reads a text it does not own. Clearing them here cost a pass over every
    // value of the batch.
    batch.values.clear();
}

void NavDataCache::NavDataCachePrivate::flushPendingRows()
{
    for (RowBatch* batch : batches)
        if (!batch->values.empty())
            flushBatch(*batch);
}

void NavDataCache::NavDataCachePrivate::dropPendingRows()
{
    for (RowBatch* batch : batches)
        batch->values.clear();
}

bool NavDataCache::NavDataCachePrivate::rowsPending() const
{
    for (const RowBatch* batch : batches)
        if (!batch->values.empty())
            return true;
    return false;
}

void NavDataCache::setRunwayReciprocal(PositionedID runway, PositionedID reciprocal)
{
    for (auto [a, b] : {std::pair{runway, reciprocal}, std::pair{reciprocal, runway}}) {
        sqlite3_bind_int64(d->setRunwayReciprocalStmt, 1, a);
        sqlite3_bind_int64(d->setRunwayReciprocalStmt, 2, b);
        d->stepOnce(d->setRunwayReciprocalStmt);
    }
}

void NavDataCache::setRunwayILS(PositionedID runway, PositionedID ils)
{
    sqlite3_bind_int64(d->setRunwayILSStmt, 1, runway);
    sqlite3_bind_int64(d->setRunwayILSStmt, 2, ils);
    d->stepOnce(d->setRunwayILSStmt);
    auto it = d->cache.find(runway);
    if (it != d->cache.end() && avAirportMakers().setRunwayIls)
        avAirportMakers().setRunwayIls(*it->second, ils);
}

PositionedID NavDataCache::insertNavaid(AVPositioned::Type type, const std::string& ident, const std::string& name,
                                        const KSGeod& pos, int freq, int rangeNm, double multiuse, PositionedID airport,
                                        PositionedID runway)
{
    Transaction both(this);
    const PositionedID id =
        d->insertPositioned(type, ident, name, pos, airport, type != AVPositioned::MOBILE_TACAN);
    d->writeRow(d->navaidRows, int64_t(id), int64_t(freq), int64_t(rangeNm), multiuse, int64_t(runway), int64_t(0));
    both.commit();
    return id;
}

void NavDataCache::setNavaidColocated(PositionedID navaid, PositionedID dme)
{
    sqlite3_bind_int64(d->setNavaidColocatedStmt, 1, navaid);
    sqlite3_bind_int64(d->setNavaidColocatedStmt, 2, dme);
    d->stepOnce(d->setNavaidColocatedStmt);
    auto it = d->cache.find(navaid);
    if (it != d->cache.end())
        if (auto* record = dynamic_cast<AVNavRecord*>(it->second.get()))
            record->setColocatedDME(dme);
}

PositionedID NavDataCache::insertCommStation(AVPositioned::Type type, const std::string& name, const KSGeod& pos,
                                             int freqKhz, int rangeNm, PositionedID airport)
{
    Transaction both(this);
    const PositionedID id = d->insertPositioned(type, std::string(), name, pos, airport, true);
    d->writeRow(d->commRows, int64_t(id), int64_t(freqKhz), int64_t(rangeNm));
    both.commit();
    return id;
}

void NavDataCache::setAirportMetar(const std::string& ident, bool hasMetar)
{
    sqlite3_stmt* stmt = d->setAirportMetarStmt(ident);
    bindText(stmt, 1, ident);
    sqlite3_bind_int(stmt, 2, hasMetar ? 1 : 0);
    d->stepOnce(stmt);
}

PositionedID NavDataCache::insertFix(const std::string& ident, const KSGeod& pos)
{
    return d->insertPositioned(AVPositioned::FIX, ident, std::string(), pos, 0, true);
}

PositionedID NavDataCache::createPOI(AVPositioned::Type type, const std::string& ident, const KSGeod& pos)
{
    return d->insertPositioned(type, ident, std::string(), pos, 0, true);
}

bool NavDataCache::removePOI(AVPositioned::Type type, const std::string& ident)
{
    // What is removed leaves memory too: a deleted waypoint must not stay findable by id
    // or by the spatial searches of this run.
    sqlite3_stmt* select = d->selectPOIStmt(ident);
    sqlite3_bind_int(select, 1, type);
    bindText(select, 2, ident);
    std::vector<std::pair<PositionedID, KSVec3<double>>> removed;
    try {
        while (d->stepStatement(select))
            removed.emplace_back(sqlite3_column_int64(select, 0),
                                 KSVec3<double>(sqlite3_column_double(select, 1), sqlite3_column_double(select, 2),
                                                sqlite3_column_double(select, 3)));
    } catch (...) {
        sqlite3_reset(select);
        throw;
    }
    d->resetStatement(select);

    sqlite3_stmt* remove = d->removePOIStmt(ident);
    sqlite3_bind_int(remove, 1, type);
    bindText(remove, 2, ident);
    d->stepOnce(remove);
    ++contentChanges;
    for (const auto& [id, cart] : removed) {
        d->cache.erase(id);
        if (aerovane::Octree::rootBranch())
            aerovane::Octree::rootBranch()->leafForPosition(cart)->removeChild(id);
    }
    return !removed.empty();
}

// ---- The spatial index's rows -------------------------------------------------------------

void NavDataCache::dropSearchIndexes() { d->dropIndexes(); }

void NavDataCache::buildSearchIndexes()
{
    if (d->transactionDepth > 0 && !d->transactionAborted) {
        d->flushPendingRows();
        d->writePendingOctree();
    }
    d->createIndexes();
}

int NavDataCache::octreeChildMask(int64_t node)
{
    sqlite3_bind_int64(d->octreeChildren, 1, node);
    int mask = 0;
    try {
        if (d->stepStatement(d->octreeChildren))
            mask = sqlite3_column_int(d->octreeChildren, 0);
    } catch (...) {
        sqlite3_reset(d->octreeChildren);
        throw;
    }
    d->resetStatement(d->octreeChildren);
    return mask;
}

std::vector<std::pair<int32_t, PositionedID>> NavDataCache::octreeLeafContents(int64_t leaf)
{
    std::vector<std::pair<int32_t, PositionedID>> contents;
    sqlite3_bind_int64(d->octreeLeafQuery, 1, leaf);
    try {
        while (d->stepStatement(d->octreeLeafQuery))
            contents.emplace_back(sqlite3_column_int(d->octreeLeafQuery, 1), sqlite3_column_int64(d->octreeLeafQuery, 0));
    } catch (...) {
        sqlite3_reset(d->octreeLeafQuery);
        throw;
    }
    d->resetStatement(d->octreeLeafQuery);
    return contents;
}

void NavDataCache::NavDataCachePrivate::writePendingOctree()
{
    std::vector<PendingNode> nodes;
    nodes.swap(pendingOctree);
    // In any order of a node's entries: their bits and marks only add up. Ids of a tree of
    // any depth we make fit 55 bits: an entry is then sorted as one integer (id, mark, bits),
    // by its digits rather than by comparisons.
    constexpr int kEntryBits = 9;
    const bool packable = std::all_of(nodes.begin(), nodes.end(), [](const PendingNode& n) {
        return n.id >= 0 && n.id < (int64_t(1) << (63 - kEntryBits)) && n.mask >= 0 && n.mask < 256;
    });
    if (packable) {
        std::vector<uint64_t> keys(nodes.size());
        for (std::size_t i = 0; i < nodes.size(); ++i)
            keys[i] = (uint64_t(nodes[i].id) << kEntryBits) | (nodes[i].isNew ? 256u : 0u) | uint64_t(nodes[i].mask);
        sortKeys(keys);
        for (std::size_t i = 0; i < keys.size(); ++i)
            nodes[i] = {int64_t(keys[i] >> kEntryBits), int(keys[i] & 255u), (keys[i] & 256u) != 0};
    } else {
        std::sort(nodes.begin(), nodes.end(), [](const PendingNode& a, const PendingNode& b) { return a.id < b.id; });
    }
    // Each node once, its bits merged. A new node is inserted (or its bits added to the row
    // there); a node only gaining children changes its row if it has one, as before.
    std::vector<PendingNode> made;
    made.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size();) {
        PendingNode node = nodes[i];
        for (++i; i < nodes.size() && nodes[i].id == node.id; ++i) {
            node.mask |= nodes[i].mask;
            node.isNew = node.isNew || nodes[i].isNew;
        }
        if (node.isNew) {
            made.push_back(node);
            continue;
        }
        if (node.mask == 0)
            continue;
        sqlite3_bind_int64(octreeAddChild, 1, node.id);
        sqlite3_bind_int64(octreeAddChild, 2, node.mask);
        stepOnce(octreeAddChild);
    }
    std::size_t next = 0;
    for (; made.size() - next >= kOctreeRowsPerInsert; next += kOctreeRowsPerInsert) {
        for (int row = 0; row < kOctreeRowsPerInsert; ++row) {
            sqlite3_bind_int64(octreeMergeMany, 2 * row + 1, made[next + row].id);
            sqlite3_bind_int64(octreeMergeMany, 2 * row + 2, made[next + row].mask);
        }
        stepOnce(octreeMergeMany);
    }
    for (; next < made.size(); ++next) {
        sqlite3_bind_int64(octreeMerge, 1, made[next].id);
        sqlite3_bind_int64(octreeMerge, 2, made[next].mask);
        stepOnce(octreeMerge);
    }
}

void NavDataCache::recordOctreeChild(int64_t parent, int64_t child)
{
    if (d->readOnly)
        return;
    if (d->transactionDepth > 0) {
        d->pendingOctree.push_back({child, 0, true});
        d->pendingOctree.push_back({parent, 1 << (child % 8), false});
        return;
    }
    sqlite3_bind_int64(d->octreeInsert, 1, child);
    sqlite3_bind_int64(d->octreeInsert, 2, 0);
    d->stepOnce(d->octreeInsert);
    sqlite3_bind_int64(d->octreeAddChild, 1, parent);
    sqlite3_bind_int64(d->octreeAddChild, 2, int64_t(1) << (child % 8));
    d->stepOnce(d->octreeAddChild);
}
