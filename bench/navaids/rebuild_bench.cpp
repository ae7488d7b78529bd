// The navigation cache's rebuild of the shipped airport and navaid data and the radios'
// frequency search, each against its floor in the same run:
// - the whole rebuild against the sqlite3 shell importing the same rows (the tables of the
//   cache the rebuild made, written out as CSV) into the same schema in one transaction,
//   plus zcat of the two data files;
// - the airport reader (both passes, its writes rolled back after each run; and its first
//   pass alone) against zcat | awk splitting every line plus GeographicLib's
//   Geodesic::Inverse for every runway; and, as the floor of its writes, SQLite itself
//   copying the rows the reader writes (airports, runways, frequencies and the spatial
//   tree's nodes, taken from a cache the reader filled) into an empty cache (one INSERT ...
//   SELECT a table) and making the same indexes, rolled back;
// - AVNavList::findByFreq, 10k warm tunings at the shipped navaids, against the same query
//   (with the same distance function) in a bare SQLite C loop.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include "src/Airports/apt_loader.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/navlist.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/vec3.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/child_process.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <GeographicLib/Geodesic.hpp>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kTunings = 10000;
const char* const kTables[] = {"positioned", "airport", "runway", "navaid", "comm"};

std::string csvField(sqlite3_stmt* stmt, int column)
{
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL)
        return "";
    if (sqlite3_column_type(stmt, column) != SQLITE_TEXT)
        return reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    std::string text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return "\"" + keelson::strutils::replace(text, "\"", "\"\"") + "\"";
}

void distanceCartSqr(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double delta = sqlite3_value_double(argv[i]) - sqlite3_value_double(argv[i + 3]);
        sum += delta * delta;
    }
    sqlite3_result_double(ctx, sum);
}

int runShell(const std::string& command)
{
    auto child = keelson::platform::ChildProcess::start({"sh", "-c", command});
    return child ? child->wait() : -1;
}

struct Tuning {
    double mhz;
    int stored;
    KSGeod pos;
};

// A user folder whose cache holds the shipped data, the floor's CSV files and scripts, and
// the tunings.
struct World {
    std::unique_ptr<keelson::Dir> tmp;
    std::unique_ptr<AVGlobals> globals;
    std::unique_ptr<NavDataCache> cache;
    KSPath data;
    std::string importScript, zcatCommand, awkCommand;
    std::vector<std::array<double, 4>> runwayEnds;
    std::vector<Tuning> tunings;
    std::unique_ptr<keelson::Dir> readerHome; // a cache holding only what the airport reader wrote
    KSPath readerRows;
    // The empty cache the airport reader writes into, made once: each run's writes are rolled
    // back, so it stays empty, and a run does not pay for making its tables anew (a commit and
    // its syncs a statement) outside the timed part.
    std::unique_ptr<keelson::Dir> emptyHome;

    World()
    {
        ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
        tmp = std::make_unique<keelson::Dir>(keelson::Dir::tempDir("nav-rebuild-bench"));
        tmp->setRemoveOnDestroy();
        data = KSPath(VANESIM_SOURCE_DATA_DIR);
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        globals->setHomeDir(tmp->path());
        globals->setDataRoot(data);
        NavDataCache::setVersionText("1.0");
        cache.reset(NavDataCache::createInstance());
        cache->rebuildNow();
        writeFloorFiles();
        readRunwayEnds();
        pickTunings();
    }

    void writeFloorFiles()
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2(cache->path().utf8Str().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        std::string script;
        sqlite3_stmt* schema = nullptr;
        sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL", -1, &schema, nullptr);
        while (sqlite3_step(schema) == SQLITE_ROW)
            script += std::string(reinterpret_cast<const char*>(sqlite3_column_text(schema, 0))) + ";\n";
        sqlite3_finalize(schema);
        script += "BEGIN;\n.mode csv\n";
        for (const char* table : kTables) {
            const KSPath csv = tmp->path() / (std::string(table) + ".csv");
            ks_ofstream out(csv);
            sqlite3_stmt* rows = nullptr;
            sqlite3_prepare_v2(db, (std::string("SELECT rowid, * FROM ") + table).c_str(), -1, &rows, nullptr);
            while (sqlite3_step(rows) == SQLITE_ROW) {
                // The rowid twice: as rowid and as the table's own first column when it has one.
                for (int c = 1; c < sqlite3_column_count(rows); ++c)
                    out << (c > 1 ? "," : "") << csvField(rows, c);
                out << "\n";
            }
            sqlite3_finalize(rows);
            script += ".import " + csv.utf8Str() + " " + table + "\n";
        }
        script += "COMMIT;\n";
        sqlite3_close(db);
        const KSPath scriptFile = tmp->path() / "import.sql";
        ks_ofstream(scriptFile) << script;
        const std::string apt = (data / "Airports/apt.dat.gz").utf8Str(), nav = (data / "Navaids/nav.dat.gz").utf8Str();
        const std::string target = (tmp->path() / "import.db").utf8Str();
        importScript = "rm -f '" + target + "' && zcat '" + apt + "' '" + nav + "' > /dev/null && sqlite3 '" + target
                       + "' < '" + scriptFile.utf8Str() + "'";
        awkCommand = "zcat '" + apt + "' | awk '{ n += NF } END { print n }' > /dev/null";
    }

    void readRunwayEnds()
    {
        ks_gzifstream in(data / "Airports/apt.dat.gz");
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, 4, "100 ") != 0)
                continue;
            const std::vector<std::string> f = keelson::strutils::split(line);
            runwayEnds.push_back({std::stod(f[9]), std::stod(f[10]), std::stod(f[18]), std::stod(f[19])});
        }
    }

    // Runs fn with an empty cache in home as the instance; the cache of the shipped data is
    // opened again after it (its file is left as it was: fn works on another folder's).
    template <class Fn> void withEmptyCache(const KSPath& home, Fn fn)
    {
        cache.reset();
        globals->setHomeDir(home);
        {
            std::unique_ptr<NavDataCache> empty(NavDataCache::createInstance());
            fn(*empty);
        }
        globals->setHomeDir(tmp->path());
        cache.reset(NavDataCache::createInstance());
        if (cache->isRebuildRequired())
            cache->rebuildNow();
    }

    // The airport reader's two passes into the cache, then its search indexes, as the
    // rebuild runs them (after it dropped them).
    void readAirports(NavDataCache& into)
    {
        aerovane::APTLoader loader;
        loader.readDataFile(data / "Airports/apt.dat.gz", 0, 1);
        loader.storeAirports();
        into.buildSearchIndexes();
    }

    KSPath emptyCacheHome()
    {
        if (!emptyHome) {
            emptyHome = std::make_unique<keelson::Dir>(keelson::Dir::tempDir("nav-rebuild-bench-empty"));
            emptyHome->setRemoveOnDestroy();
        }
        return emptyHome->path();
    }

    const KSPath& readerRowsFile()
    {
        if (readerHome)
            return readerRows;
        readerHome = std::make_unique<keelson::Dir>(keelson::Dir::tempDir("nav-rebuild-bench-reader"));
        readerHome->setRemoveOnDestroy();
        withEmptyCache(readerHome->path(), [&](NavDataCache& empty) {
            NavDataCache::Transaction kept(&empty);
            empty.dropSearchIndexes();
            readAirports(empty);
            kept.commit();
            readerRows = empty.path();
        });
        return readerRows;
    }

    void pickTunings()
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2(cache->path().utf8Str().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* rows = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT type, freq, lon, lat FROM positioned, navaid WHERE positioned.rowid=navaid.rowid "
                           "AND type IN (10, 11)",
                           -1, &rows, nullptr);
        std::vector<Tuning> all;
        while (sqlite3_step(rows) == SQLITE_ROW) {
            const int freq = sqlite3_column_int(rows, 1);
            // Stored in hundredths: of a kHz for NDBs (tuned in kHz), of a MHz for VORs.
            all.push_back({freq / 100.0, freq,
                           KSGeod::fromDeg(sqlite3_column_double(rows, 2) + 0.1, sqlite3_column_double(rows, 3) + 0.1)});
        }
        sqlite3_finalize(rows);
        sqlite3_close(db);
        std::mt19937 rng(64);
        std::uniform_int_distribution<std::size_t> pick(0, all.size() - 1);
        for (int i = 0; i < kTunings; ++i)
            tunings.push_back(all[pick(rng)]);
    }
};

World& world()
{
    static World w;
    return w;
}

void BM_Rebuild_NavCache(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state)
        benchmark::DoNotOptimize(w.cache->rebuildNow());
}

void BM_Rebuild_SqliteImport(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state)
        benchmark::DoNotOptimize(runShell(w.importScript));
}

// The airport reader and its writes' floor run in the same iterations, taking turns to go
// first (PairedRuns).
keelson::bench::PairedRuns& airportWriteRuns()
{
    static keelson::bench::PairedRuns runs;
    return runs;
}

using keelson::bench::secondsSince;

// The airport reader as the rebuild runs it: both passes into an empty cache, then its
// search indexes made over the rows written; rolled back after the clock stops.
double airportReaderRun(World& w)
{
    double seconds = 0;
    w.withEmptyCache(w.emptyCacheHome(), [&](NavDataCache& empty) {
        NavDataCache::Transaction undone(&empty);
        empty.dropSearchIndexes();
        const auto start = std::chrono::steady_clock::now();
        w.readAirports(empty);
        seconds = secondsSince(start);
    });
    return seconds;
}

// The writes' floor: the rows the airport reader writes, every one of them (taken from a cache
// it filled), copied by SQLite into an empty one in one statement a table (no statement per
// row, no parsing), then the same indexes made; rolled back after the clock stops. A failure
// is left in `error`.
double sqliteCopyRun(World& w, std::string& error)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(w.readerRowsFile().utf8Str().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db, "PRAGMA cache_size=-32768;", nullptr, nullptr, nullptr);
    // The same empty copy for every run, as the reader's: its tables are made by the first run
    // and left empty by each run's rollback.
    const std::string target = (w.tmp->path() / "floor.db").utf8Str();
    const auto failed = [&](const char* what) {
        error = what ? what : "copy failed";
        sqlite3_close(db);
        return 0.0;
    };
    if (sqlite3_exec(db, ("ATTACH '" + target + "' AS floor; PRAGMA floor.cache_size=-32768;").c_str(), nullptr,
                     nullptr, nullptr) != SQLITE_OK)
        return failed(sqlite3_errmsg(db));
    std::string tables, indexes;
    sqlite3_stmt* schema = nullptr;
    sqlite3_prepare_v2(db, "SELECT type, sql FROM main.sqlite_master WHERE sql IS NOT NULL", -1, &schema, nullptr);
    while (sqlite3_step(schema) == SQLITE_ROW) {
        const std::string kind = reinterpret_cast<const char*>(sqlite3_column_text(schema, 0));
        const std::string sql = reinterpret_cast<const char*>(sqlite3_column_text(schema, 1));
        if (kind == "table")
            tables += keelson::strutils::replace(sql, "CREATE TABLE ", "CREATE TABLE IF NOT EXISTS floor.") + ";";
        else if (kind == "index")
            indexes += keelson::strutils::replace(sql, "CREATE INDEX ", "CREATE INDEX floor.") + ";";
    }
    sqlite3_finalize(schema);
    if (sqlite3_exec(db, tables.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return failed(sqlite3_errmsg(db));
    // Every table the reader writes rows to, row ids kept.
    std::string copy = "BEGIN;";
    for (const char* table : {"positioned", "airport", "runway", "navaid", "comm", "octree"}) {
        std::string columns = "rowid";
        sqlite3_stmt* info = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?1)", -1, &info, nullptr);
        sqlite3_bind_text(info, 1, table, -1, SQLITE_STATIC);
        while (sqlite3_step(info) == SQLITE_ROW)
            columns += std::string(", ") + reinterpret_cast<const char*>(sqlite3_column_text(info, 0));
        sqlite3_finalize(info);
        copy += "INSERT INTO floor." + std::string(table) + " (" + columns + ") SELECT " + columns + " FROM main."
                + table + ";";
    }
    copy += indexes;
    char* message = nullptr;
    const auto start = std::chrono::steady_clock::now();
    const int rc = sqlite3_exec(db, copy.c_str(), nullptr, nullptr, &message);
    const double seconds = secondsSince(start);
    if (rc != SQLITE_OK) {
        const std::string what = message ? message : "copy failed";
        sqlite3_free(message);
        return failed(what.c_str());
    }
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return seconds;
}

void airportWrites(benchmark::State& state, bool reader)
{
    World& w = world();
    airportWriteRuns().run(
        state, reader, [&](std::string&) { return airportReaderRun(w); },
        [&](std::string& error) { return sqliteCopyRun(w, error); });
}

void BM_AirportRead_APTLoader(benchmark::State& state) { airportWrites(state, true); }
void BM_AirportRead_SqliteCopiesItsRows(benchmark::State& state) { airportWrites(state, false); }

// The reading alone: the first pass, every line read and grouped by airport.
void BM_AirportRead_FirstPass(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        aerovane::APTLoader loader;
        loader.readDataFile(w.data / "Airports/apt.dat.gz", 0, 1);
        benchmark::DoNotOptimize(loader.pendingAirportCount());
    }
}

void BM_AirportRead_AwkGeodesic(benchmark::State& state)
{
    World& w = world();
    const GeographicLib::Geodesic& earth = GeographicLib::Geodesic::WGS84();
    for (auto _ : state) {
        runShell(w.awkCommand);
        double sum = 0;
        for (const auto& e : w.runwayEnds) {
            double s12 = 0, azi1 = 0, azi2 = 0;
            earth.Inverse(e[0], e[1], e[2], e[3], s12, azi1, azi2);
            sum += s12 + azi1 + azi2;
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_FindByFreq_NavList(benchmark::State& state)
{
    World& w = world();
    for (const Tuning& t : w.tunings)  // warm: every object loaded once
        AVNavList::findByFreq(t.mhz, t.pos);
    for (auto _ : state) {
        int64_t sum = 0;
        for (const Tuning& t : w.tunings) {
            AVNavRecordRef found = AVNavList::findByFreq(t.mhz, t.pos);
            sum += found ? found->guid() : 0;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kTunings);
}

void BM_FindByFreq_BareSqlite(benchmark::State& state)
{
    World& w = world();
    sqlite3* db = nullptr;
    sqlite3_open_v2(w.cache->path().utf8Str().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(db, "PRAGMA cache_size=-32768;", nullptr, nullptr, nullptr);
    sqlite3_create_function(db, "distanceCartSqr", 6, SQLITE_ANY, nullptr, distanceCartSqr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT positioned.rowid FROM positioned, navaid WHERE positioned.rowid=navaid.rowid AND "
                       "navaid.freq=?1 AND type>=10 AND type <=14 ORDER BY distanceCartSqr(cart_x, cart_y, cart_z, ?2, "
                       "?3, ?4)",
                       -1, &stmt, nullptr);
    for (auto _ : state) {
        int64_t sum = 0;
        for (const Tuning& t : w.tunings) {
            const KSVec3<double> cart = KSVec3<double>::fromGeod(t.pos);
            sqlite3_bind_int(stmt, 1, t.stored);
            sqlite3_bind_double(stmt, 2, cart.x());
            sqlite3_bind_double(stmt, 3, cart.y());
            sqlite3_bind_double(stmt, 4, cart.z());
            if (sqlite3_step(stmt) == SQLITE_ROW)
                sum += sqlite3_column_int64(stmt, 0);
            sqlite3_reset(stmt);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kTunings);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

BENCHMARK(BM_Rebuild_NavCache)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_Rebuild_SqliteImport)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
// Nine repetitions of the reader and its floor, each repetition one run a side.
BENCHMARK(BM_AirportRead_APTLoader)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9);
BENCHMARK(BM_AirportRead_SqliteCopiesItsRows)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(9);
BENCHMARK(BM_AirportRead_FirstPass)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_AirportRead_AwkGeodesic)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_FindByFreq_NavList)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_FindByFreq_BareSqlite)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    const int rc = keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Rebuild_NavCache", "BM_Rebuild_SqliteImport", "navcache rebuild of the shipped data",
         "sqlite3 .import of its rows + zcat", 3.0},
        // Against the reading alone no goal: the reader's writes are most of its time, and
        // zcat | awk runs as two processes on cores of their own, so its wall time follows how
        // many cores are free (5x-13x on the same build). SQLite copying the same rows is the
        // writes' floor and the row's reference.
        {"BM_AirportRead_APTLoader", "BM_AirportRead_AwkGeodesic", "airport reader with its cache writes",
         "zcat | awk + Geodesic::Inverse per runway (reading only; a stated limit)"},
        {"BM_AirportRead_SqliteCopiesItsRows", "BM_AirportRead_AwkGeodesic",
         "SQLite copying the airport reader's rows into an empty cache (its writes' floor)",
         "zcat | awk + Geodesic::Inverse per runway"},
        {"BM_AirportRead_APTLoader", "BM_AirportRead_SqliteCopiesItsRows", "airport reader with its cache writes",
         "SQLite copying the same rows into an empty cache (INSERT ... SELECT)", 1.5},
        {"BM_AirportRead_FirstPass", "BM_AirportRead_AwkGeodesic", "airport reader, first pass (read, group)",
         "zcat | awk + Geodesic::Inverse per runway", 2.0},
        {"BM_FindByFreq_NavList", "BM_FindByFreq_BareSqlite", "AVNavList::findByFreq, 10k warm tunings",
         "same query, bare SQLite C", 1.0},
    });
    world().cache.reset();
    return rc;
}
