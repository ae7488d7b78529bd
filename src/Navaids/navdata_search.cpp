// The background name search of the navigation cache: one read-only connection and one
// prepared LIKE statement (the text is bound, never pasted into the SQL, and the "%" and "_"
// it holds are escaped), stepped on a thread of its own until it is done, fails, or is told
// to quit.
//
// A dialog searches again at every letter typed, so the connection of a search that ended is
// kept for the next one, with its page cache and its prepared statements: the next search
// scans pages already read instead of reading the file again. It is kept for one file only,
// and dropped when that name no longer leads to the same file (a rebuilt cache is a new file
// put in place). Changes written to the same file are seen as by any other connection.
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/like_pattern.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/threads/thread.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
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

// ASCII letters to lower case, every other byte as it is: the folding LIKE does.
constexpr std::array<unsigned char, 256> kFold = [] {
    std::array<unsigned char, 256> fold{};
    for (int c = 0; c < 256; ++c)
        fold[size_t(c)] = (c >= 'A' && c <= 'Z') ? (unsigned char)(c + ('a' - 'A')) : (unsigned char)c;
    return fold;
}();

// The name of the function below in the connection's SQL.
constexpr const char* kContainsFunction = "av_name_holds";

// Whether the text can be matched by av_name_holds: ASCII other than NUL and the wildcards,
// and the pattern LIKE would be given within the connection's pattern length limit.
bool isPlainText(sqlite3* db, const std::string& text)
{
    for (const char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b == 0 || b >= 0x80 || b == '%' || b == '_')
            return false;
    }
    return int64_t(text.size()) + 2 <= sqlite3_limit(db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
}

// Whether the library's LIKE leaves blobs unmatched (a build option) or reads them as text.
const bool kBlobsNeverMatch = sqlite3_compileoption_used("LIKE_DOESNT_MATCH_BLOBS") != 0;

// The folded text of a statement's run, kept by SQLite with the bound argument.
struct Needle {
    std::string text;
    uint64_t firstEveryByte = 0; // its first byte in each byte of a word
    uint64_t foldMask = 0;       // 0x20 in each byte when that first byte is a letter
};

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Whether a byte of the word is zero.
inline bool anyZeroByte(uint64_t w) { return ((w - kOnes) & ~w & kHighs) != 0; }

// av_name_holds(name, folded): name LIKE '%text%' for a plain text, given folded (kFold). LIKE
// reads the name up to its first NUL, folds ASCII letters only and reads any other byte (of
// UTF-8 or not) as something no ASCII character of the pattern equals, so the pattern matches
// exactly when the name holds the text's bytes at some byte, ASCII letters in either case. A
// NULL name gives NULL, as LIKE; a blob matches nothing when the library's LIKE says so, and is
// read as text otherwise, as LIKE reads it.
void nameHolds(sqlite3_context* context, int, sqlite3_value** argv)
{
    if (kBlobsNeverMatch && sqlite3_value_type(argv[0]) == SQLITE_BLOB) {
        sqlite3_result_int(context, 0);
        return;
    }
    const Needle* needle = static_cast<const Needle*>(sqlite3_get_auxdata(context, 1));
    if (!needle) {
        const unsigned char* folded = sqlite3_value_text(argv[1]);
        if (!folded)
            return;
        auto* made = new Needle;
        made->text.assign(reinterpret_cast<const char*>(folded), size_t(sqlite3_value_bytes(argv[1])));
        if (!made->text.empty()) {
            const unsigned char first = static_cast<unsigned char>(made->text[0]);
            made->firstEveryByte = kOnes * first;
            made->foldMask = (first >= 'a' && first <= 'z') ? kOnes * 0x20 : 0;
        }
        sqlite3_set_auxdata(context, 1, made, [](void* p) { delete static_cast<Needle*>(p); });
        needle = static_cast<const Needle*>(sqlite3_get_auxdata(context, 1));
        if (!needle) {
            sqlite3_result_error_nomem(context);
            return;
        }
    }
    const unsigned char* name = sqlite3_value_text(argv[0]);
    if (!name)
        return;
    const size_t n = size_t(sqlite3_value_bytes(argv[0]));
    const size_t m = needle->text.size();
    if (m == 0) {
        sqlite3_result_int(context, 1);
        return;
    }
    const unsigned char* text = reinterpret_cast<const unsigned char*>(needle->text.data());
    // Word by word while a whole word lies inside the name: a word with neither a NUL nor a
    // byte that may be the text's first (folded by setting 0x20, which for a letter makes
    // only its two cases equal it) is passed over; any other is looked at byte by byte.
    size_t i = 0;
    while (i + m <= n) {
        if (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, name + i, sizeof w);
            if (!anyZeroByte(w) && !anyZeroByte((w | needle->foldMask) ^ needle->firstEveryByte)) {
                i += 8;
                continue;
            }
        }
        for (const size_t end = std::min(n - m + 1, i + 8); i < end; ++i) {
            const unsigned char c = name[i];
            if (kFold[c] != text[0]) {
                if (c == 0)
                    return sqlite3_result_int(context, 0);
                continue;
            }
            size_t k = 1;
            while (k < m && kFold[name[i + k]] == text[k])
                ++k;
            if (k == m)
                return sqlite3_result_int(context, 1);
        }
    }
    sqlite3_result_int(context, 0);
}

// A connection of the search: read only, with a page cache as large as the cache's own and the
// name function; null when the file does not open.
sqlite3* openConnection(const std::string& file)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        KS_LOG(KS_NAVAID, KS_WARN, "threaded search: cannot open " << file << ": " << sqlite3_errmsg(db));
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_exec(db, kPageCachePragma, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, kContainsFunction, 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                               nameHolds, nullptr, nullptr, nullptr);
    return db;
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
        if (!d->db)
            d->db = openConnection(d->file);
    }
    const bool plain = d->db && isPlainText(d->db, text);
    const std::string types = onlyAirports ? "type >= 1 AND type <= 3" : "((type >= 1 AND type <= 3) OR (type >= 9 AND type <= 11))";
    if (plain) {
        d->sql = std::string("SELECT rowid FROM positioned WHERE ") + kContainsFunction + "(name, ?1) AND " + types;
        d->pattern.resize(text.size());
        for (size_t i = 0; i < text.size(); ++i)
            d->pattern[i] = char(kFold[static_cast<unsigned char>(text[i])]);
    } else {
        // "%" and "_" typed are matched as themselves, as by the plain search.
        d->sql = std::string("SELECT rowid FROM positioned WHERE name LIKE ?1") + navsql::kLikeEscape + " AND " + types;
        d->pattern = "%" + navsql::escapeLike(text) + "%";
    }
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
