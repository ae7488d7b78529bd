// The background name search of the navigation cache: one read-only connection and one
// prepared LIKE statement (the text is bound, never pasted into the SQL), stepped on a thread
// of its own until it is done, fails, or is told to quit.
//
// A dialog searches again at every letter typed, so the connection of a search that ended is
// kept for the next one, with its page cache and its prepared statements: the next search
// scans pages already read instead of reading the file again. It is kept for one file only,
// and dropped when that name no longer leads to the same file (a rebuilt cache is a new file
// put in place). Changes written to the same file are seen as by any other connection.
#include "src/Navaids/navdatacache.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/threads/thread.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <string>

namespace {

// The cache's own connection reads through a page cache of this size as well.
constexpr const char* kPageCachePragma = "PRAGMA cache_size=-32768";

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

bool identify(const std::string& file, FileIdentity& id)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

void closeConnection(sqlite3* db)
{
    if (!db)
        return;
    while (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr))
        sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
}

// The one connection kept between searches (at most one: two searches at once each have
// their own, and the one that ends last is kept).
class KeptConnection
{
public:
    static KeptConnection& instance()
    {
        static KeptConnection kept;
        return kept;
    }

    ~KeptConnection() { closeConnection(_db); }

    /// The kept connection when it reads `file` as `id`; null otherwise (a connection kept for
    /// another file, or for what the name led to before, is closed).
    sqlite3* take(const std::string& file, const FileIdentity& id)
    {
        sqlite3* stale = nullptr;
        sqlite3* db = nullptr;
        {
            std::lock_guard<std::mutex> guard(_lock);
            if (_db && _file == file && _id == id)
                db = _db;
            else
                stale = _db;
            _db = nullptr;
        }
        closeConnection(stale);
        return db;
    }

    void give(sqlite3* db, const std::string& file, const FileIdentity& id)
    {
        sqlite3* replaced = nullptr;
        {
            std::lock_guard<std::mutex> guard(_lock);
            replaced = _db;
            _db = db;
            _file = file;
            _id = id;
        }
        closeConnection(replaced);
    }

private:
    std::mutex _lock;
    sqlite3* _db = nullptr;
    std::string _file;
    FileIdentity _id;
};

// The statement of `sql` the connection prepared for an earlier search, if any.
sqlite3_stmt* preparedBefore(sqlite3* db, const std::string& sql)
{
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr); stmt; stmt = sqlite3_next_stmt(db, stmt)) {
        if (sql == sqlite3_sql(stmt))
            return stmt;
    }
    return nullptr;
}

} // namespace

class NavDataCache::ThreadedGUISearch::ThreadedGUISearchPrivate : public KSThread
{
public:
    ~ThreadedGUISearchPrivate() override = default;

    void run() override
    {
        if (db && (query = preparedBefore(db, sql)))
            sqlite3_bind_text(query, 1, pattern.c_str(), int(pattern.size()), SQLITE_TRANSIENT);
        // Preparing reads the schema, which a writer may hold locked as well.
        while (db && !query && !quitting()) {
            const int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr);
            if (rc == SQLITE_OK) {
                sqlite3_bind_text(query, 1, pattern.c_str(), int(pattern.size()), SQLITE_TRANSIENT);
                break;
            }
            sqlite3_finalize(query);
            query = nullptr;
            if (rc != SQLITE_BUSY) {
                KS_LOG(KS_NAVAID, KS_ALERT, "Sqlite error:" << sqlite3_errmsg(db) << " preparing threaded search query");
                failed = true;
                break;
            }
            NavDataCache::waitWhileBusy(1);
        }
        // Matches are handed over in batches, so that a caller polling all the while seldom
        // meets the thread at the lock; a batch is handed over at the end in any case.
        PositionedIDVec batch;
        batch.reserve(kBatch);
        while (query && !quitting()) {
            const int rc = sqlite3_step(query);
            if (rc == SQLITE_ROW) {
                batch.push_back(sqlite3_column_int64(query, 0));
                if (batch.size() == kBatch)
                    handOver(batch);
            } else if (rc == SQLITE_DONE) {
                break;
            } else if (rc == SQLITE_BUSY) {
                NavDataCache::waitWhileBusy(1);
            } else {
                // Anything else will not go away by stepping again: end the search.
                KS_LOG(KS_NAVAID, KS_ALERT, "Sqlite error:" << sqlite3_errmsg(db) << " running threaded search query");
                failed = true;
                break;
            }
        }
        handOver(batch);
        complete.store(true, std::memory_order_release);
    }

    bool quitting() const { return quit.load(std::memory_order_relaxed); }

    void handOver(PositionedIDVec& batch)
    {
        if (batch.empty())
            return;
        std::lock_guard<std::mutex> guard(lock);
        results.insert(results.end(), batch.begin(), batch.end());
        batch.clear();
    }

    static constexpr size_t kBatch = 256;
    mutable std::mutex lock;
    sqlite3* db = nullptr;
    sqlite3_stmt* query = nullptr;
    std::string file;
    FileIdentity fileId;
    bool identified = false;
    bool failed = false; // an error ended the search: the connection is not kept
    std::string sql;
    std::string pattern;
    PositionedIDVec results;           // under lock
    std::atomic<bool> complete{false}; // set after the last hand-over
    std::atomic<bool> quit{false};
};

NavDataCache::ThreadedGUISearch::ThreadedGUISearch(const std::string& text, bool onlyAirports)
    : d(std::make_unique<ThreadedGUISearchPrivate>())
{
    if (NavDataCache* cache = NavDataCache::instance()) {
        d->file = cache->path().utf8Str();
        d->identified = identify(d->file, d->fileId);
        if (d->identified)
            d->db = KeptConnection::instance().take(d->file, d->fileId);
        if (!d->db) {
            if (sqlite3_open_v2(d->file.c_str(), &d->db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
                KS_LOG(KS_NAVAID, KS_WARN, "threaded search: cannot open " << d->file << ": " << sqlite3_errmsg(d->db));
                sqlite3_close_v2(d->db);
                d->db = nullptr;
            } else {
                sqlite3_exec(d->db, kPageCachePragma, nullptr, nullptr, nullptr);
            }
        }
    }
    d->sql = onlyAirports ? "SELECT rowid FROM positioned WHERE name LIKE ?1 AND type >= 1 AND type <= 3"
                          : "SELECT rowid FROM positioned WHERE name LIKE ?1 AND "
                            "((type >= 1 AND type <= 3) OR (type >= 9 AND type <= 11))";
    d->pattern = "%" + text + "%";
    if (!d->start())
        d->complete.store(true, std::memory_order_release);
}

NavDataCache::ThreadedGUISearch::~ThreadedGUISearch()
{
    d->quit.store(true, std::memory_order_relaxed);
    d->join();
    if (!d->db)
        return;
    if (d->identified && !d->failed) {
        if (d->query) {
            sqlite3_reset(d->query);
            sqlite3_clear_bindings(d->query);
        }
        KeptConnection::instance().give(d->db, d->file, d->fileId);
    } else {
        closeConnection(d->db);
    }
}

PositionedIDVec NavDataCache::ThreadedGUISearch::getResults()
{
    std::lock_guard<std::mutex> guard(d->lock);
    PositionedIDVec out;
    out.swap(d->results);
    return out;
}

bool NavDataCache::ThreadedGUISearch::isComplete() const
{
    return d->complete.load(std::memory_order_acquire);
}
