// A global state with a temporary user folder, the navigation cache opened in it, a second
// SQLite connection on the same file (the tests' independent reader and writer), the busy
// waits recorded instead of slept, and the warnings of the log collected.
#pragma once

#include "src/Navaids/navdatacache.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logcallback.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace navtest {

// Every message of the log (all priorities), in order. Removing the sink delivers what was
// queued before, so take() sees everything logged until then.
class LogSink : public keelson::LogCallback
{
public:
    LogSink() : LogCallback(KS_ALL, KS_BULK) {}
    std::vector<std::string> seen;

protected:
    bool doProcessEntry(const keelson::LogEntry& e) override
    {
        seen.push_back(e.message);
        return true;
    }
};

// One capture covers one span of the log: it starts with the constructor and ends at the first
// take(). Later messages are not collected and further calls return the same list, so call take()
// or saw() after the code under test and make a new capture for the next span.
class LogCapture
{
public:
    LogCapture() : _sink(std::make_unique<LogSink>())
    {
        ksLogStream().setLogLevels(KS_ALL, KS_BULK);
        ksLogStream().addCallback(_sink.get());
    }
    // The stream was given a plain pointer to the sink, so the sink must be detached before _sink
    // frees it.
    ~LogCapture() { take(); }
    std::vector<std::string> take()
    {
        if (_attached)
            ksLogStream().removeCallback(_sink.get());
        _attached = false;
        return _sink->seen;
    }
    bool saw(const std::string& part)
    {
        for (const std::string& line : take())
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

private:
    std::unique_ptr<LogSink> _sink;
    bool _attached = true;
};

inline std::vector<int>& recordedWaits()
{
    // One list for the whole test program, since the static of an inline function is shared by
    // every file that includes it; SetUp() clears it so that a test counts only its own waits.
    static std::vector<int> waits;
    return waits;
}
// Called on each busy wait (after it is recorded); tests use it to release a lock.
inline std::function<void()>& onWait()
{
    static std::function<void()> hook;
    return hook;
}
inline void recordWait(int ms)
{
    // Recorded before the hook runs, so the hook can tell from the size of the list which wait it
    // is on: size 1 means the first.
    recordedWaits().push_back(ms);
    if (onWait())
        onWait()();
}

// A plain connection on a database file, for reading and writing behind the cache's back.
class Sql
{
public:
    explicit Sql(const std::string& path) { sqlite3_open(path.c_str(), &_db); }
    ~Sql() { sqlite3_close(_db); }
    sqlite3* db() const { return _db; }
    bool exec(const std::string& sql) { return sqlite3_exec(_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    // The rows of a query, columns joined with "|".
    std::vector<std::string> rows(const std::string& sql)
    {
        std::vector<std::string> out;
        sqlite3_stmt* stmt = nullptr;
        // A query that does not compile comes back as one row starting with "error: ", so a
        // comparison with the expected rows fails and shows SQLite's message.
        if (sqlite3_prepare_v2(_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
            return {"error: " + std::string(sqlite3_errmsg(_db))};
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::string row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                // SQLite gives a null pointer for an SQL NULL, and a std::string cannot be built
                // from that; the row 1, NULL, 'a' becomes "1|NULL|a".
                const unsigned char* text = sqlite3_column_text(stmt, c);
                row += (c ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
            }
            out.push_back(row);
        }
        sqlite3_finalize(stmt);
        return out;
    }
    std::string value(const std::string& sql)
    {
        std::vector<std::string> r = rows(sql);
        // No row at all and a first row holding empty text both give an empty string.
        return r.empty() ? std::string() : r.front();
    }

private:
    sqlite3* _db = nullptr;
};

// Each test gets its own folder, globals and version text, but no open cache: a test or a derived
// fixture calls open() once the state it needs is in place.
class CacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tmp = std::make_unique<keelson::Dir>(keelson::Dir::tempDir("av-navcache-test"));
        tmp->setRemoveOnDestroy();
        home = tmp->path() / "home";
        keelson::Dir(home).create(0755);
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        globals->setHomeDir(home);
        // The name in cacheFile() carries the first two numbers of this version, so the two must
        // be changed together.
        NavDataCache::setVersionText("1.2.3");
        recordedWaits().clear();
        onWait() = nullptr;
        NavDataCache::setBusyWait(recordWait);
    }

    void TearDown() override
    {
        // The cache goes first, while the globals and the busy wait it worked with are still in
        // place. The folder is removed later, when the fixture itself is destroyed.
        cache.reset();
        onWait() = nullptr;
        NavDataCache::setBusyWait(nullptr);
        NavDataCache::setVersionText("");
        globals.reset();
        theGlobalState = nullptr;
    }

    KSPath cacheFile() const { return home / "navdata_1_2.cache"; }

    // Rows written behind the cache's back, as the cache's writers will write them.
    PositionedID insert(int type, const std::string& ident, const std::string& name, double lon, double lat,
                        double elev = 0.0, PositionedID airport = 0)
    {
        // The connection lives for this call only and the insert commits on its own, so no lock is
        // left behind to hold up the cache.
        Sql sql(cacheFile().utf8Str());
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(sql.db(),
                           "INSERT INTO positioned (type, ident, name, airport, lon, lat, elev_m) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                           -1, &stmt, nullptr);
        sqlite3_bind_int(stmt, 1, type);
        sqlite3_bind_text(stmt, 2, ident.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 4, airport);
        sqlite3_bind_double(stmt, 5, lon);
        sqlite3_bind_double(stmt, 6, lat);
        sqlite3_bind_double(stmt, 7, elev);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_finalize(stmt);
        // SQLite keeps the last rowid per connection, so it must be read from this one before it
        // closes.
        return sqlite3_last_insert_rowid(sql.db());
    }
    // SQL cannot bind table and column names, so they are pasted in as text while the values are
    // bound. Two values give the marks "?1,?2,?3", where ?1 is the rowid; values must follow the
    // order of columns.
    void row(const std::string& table, const std::string& columns, PositionedID id, const std::vector<double>& values)
    {
        Sql sql(cacheFile().utf8Str());
        std::string marks = "?1";
        for (std::size_t i = 0; i < values.size(); ++i)
            marks += ",?" + std::to_string(i + 2);
        sqlite3_stmt* stmt = nullptr;
        const std::string text = "INSERT INTO " + table + " (rowid," + columns + ") VALUES (" + marks + ")";
        ASSERT_EQ(sqlite3_prepare_v2(sql.db(), text.c_str(), -1, &stmt, nullptr), SQLITE_OK) << text;
        sqlite3_bind_int64(stmt, 1, id);
        for (std::size_t i = 0; i < values.size(); ++i)
            sqlite3_bind_double(stmt, static_cast<int>(i + 2), values[i]);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_finalize(stmt);
    }
    void navaidRow(PositionedID id, int freq, int range, double multiuse, PositionedID runway, PositionedID colocated)
    {
        row("navaid", "freq, range_nm, multiuse, runway, colocated", id,
            {double(freq), double(range), multiuse, double(runway), double(colocated)});
    }
    NavDataCache& open()
    {
        // createInstance() runs before reset() frees the old cache, so call close() first when
        // reopening, or two caches are open at once for a moment.
        cache.reset(NavDataCache::createInstance());
        return *cache;
    }
    void close() { cache.reset(); }
    void setReadOnly(bool readOnly) { avSetBool("/sim/avhome-readonly", readOnly); }

    std::unique_ptr<keelson::Dir> tmp;
    KSPath home;
    std::unique_ptr<AVGlobals> globals;
    std::unique_ptr<NavDataCache> cache;
};

} // namespace navtest
