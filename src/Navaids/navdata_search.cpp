// The background name search of the navigation cache: one read-only connection and one
// prepared LIKE statement (the text is bound, never pasted into the SQL), stepped on a thread
// of its own until it is done, fails, or is told to quit.
#include "src/Navaids/navdatacache.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/threads/thread.hpp"

#include <sqlite3.h>

#include <mutex>
#include <string>

class NavDataCache::ThreadedGUISearch::ThreadedGUISearchPrivate : public KSThread
{
public:
    ~ThreadedGUISearchPrivate() override = default;

    void run() override
    {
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
                break;
            }
            NavDataCache::waitWhileBusy(1);
        }
        while (query && !quitting()) {
            const int rc = sqlite3_step(query);
            if (rc == SQLITE_ROW) {
                const PositionedID id = sqlite3_column_int64(query, 0);
                std::lock_guard<std::mutex> guard(lock);
                results.push_back(id);
            } else if (rc == SQLITE_DONE) {
                break;
            } else if (rc == SQLITE_BUSY) {
                NavDataCache::waitWhileBusy(1);
            } else {
                // Anything else will not go away by stepping again: end the search.
                KS_LOG(KS_NAVAID, KS_ALERT, "Sqlite error:" << sqlite3_errmsg(db) << " running threaded search query");
                break;
            }
        }
        std::lock_guard<std::mutex> guard(lock);
        isComplete = true;
    }

    bool quitting()
    {
        std::lock_guard<std::mutex> guard(lock);
        return quit;
    }

    mutable std::mutex lock;
    sqlite3* db = nullptr;
    sqlite3_stmt* query = nullptr;
    std::string sql;
    std::string pattern;
    PositionedIDVec results;
    bool isComplete = false;
    bool quit = false;
};

NavDataCache::ThreadedGUISearch::ThreadedGUISearch(const std::string& text, bool onlyAirports)
    : d(std::make_unique<ThreadedGUISearchPrivate>())
{
    if (NavDataCache* cache = NavDataCache::instance()) {
        const std::string file = cache->path().utf8Str();
        if (sqlite3_open_v2(file.c_str(), &d->db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            KS_LOG(KS_NAVAID, KS_WARN, "threaded search: cannot open " << file << ": " << sqlite3_errmsg(d->db));
            sqlite3_close_v2(d->db);
            d->db = nullptr;
        }
    }
    d->sql = onlyAirports ? "SELECT rowid FROM positioned WHERE name LIKE ?1 AND type >= 1 AND type <= 3"
                          : "SELECT rowid FROM positioned WHERE name LIKE ?1 AND "
                            "((type >= 1 AND type <= 3) OR (type >= 9 AND type <= 11))";
    d->pattern = "%" + text + "%";
    if (!d->start()) {
        std::lock_guard<std::mutex> guard(d->lock);
        d->isComplete = true;
    }
}

NavDataCache::ThreadedGUISearch::~ThreadedGUISearch()
{
    {
        std::lock_guard<std::mutex> guard(d->lock);
        d->quit = true;
    }
    d->join();
    sqlite3_finalize(d->query);
    sqlite3_close_v2(d->db);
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
    std::lock_guard<std::mutex> guard(d->lock);
    return d->isComplete;
}
