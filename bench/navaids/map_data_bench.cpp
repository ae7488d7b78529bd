// Map data: the background name search over 200,000 rows of the navigation cache, against
// the same bound LIKE query stepped through the sqlite3 C API on the same file, on a thread
// started for each search as ours is (the same query on the calling thread is kept as a row
// without goal: a search's thread lands on whichever core is free, and on this machine a
// core runs two to three times slower for a while now and then, so only a reference that
// moves as ours does sees the same cores); and a
// synthetic coastline shapefile of 400,000 points (written by shapelib) read into split lines
// hung on the octree, against shapelib's SHPReadObject reading the same records and copying
// their points into fresh memory kept for the run, as ours keeps its lines' points (the same
// reading that keeps no points, each record's object destroyed at once and its room handed
// back warm by malloc, is kept as a row without goal).

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/nav_cache_fixture.hpp"
#include "bench/common/shared_runs.hpp"

#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/octree.hpp"
#include "src/Navaids/polyline.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/platform/descriptor_io.hpp"

#include <benchmark/benchmark.h>
#include <shapefil.h>
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace aerovane;

namespace {

constexpr int kRows = 200000; // 500k: filling them was most of the program's time
constexpr int kShapes = 400;
constexpr int kPointsPerShape = 1000;
constexpr size_t kHeathRows = (kRows + 96) / 97; // the names "heath" is found in
// Searches of each side a repetition of the paired loop: the time the three searching
// benchmarks took before, the library's trial runs included.
constexpr int kPairedSearches = 3;

bench::NavCacheFixture& fixture()
{
    static bench::NavCacheFixture made = [] {
        ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
        bench::NavCacheFixture f("map-data-bench");
        NavDataCache::Transaction t(f.cache.get());
        for (int i = 0; i < kRows; ++i)
            f.cache->insertFix((i % 97 == 0 ? "HTH" : "F") + std::to_string(i),
                               KSGeod::fromDeg(-180.0 + 360.0 * (i % 1000) / 1000.0, -80.0 + 160.0 * (i / 1000) / 500.0));
        t.commit();
        sqlite3* db = nullptr;
        sqlite3_open(f.cache->path().c_str(), &db);
        sqlite3_exec(db, "UPDATE positioned SET name = CASE WHEN ident LIKE 'HTH%' THEN 'Heath ' || ident ELSE 'Fix ' || ident END",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return f;
    }();
    return made;
}

// The cache with one search made: the first search opens the connection the later ones take
// up again, and reads the file's pages in; timing that one would make ours the only side
// whose first run differs from the rest.
void searchedOnce()
{
    static const bool searched = [] {
        fixture();
        NavDataCache::ThreadedGUISearch search("heath", false);
        while (!search.isComplete())
            std::this_thread::yield();
        return true;
    }();
    (void)searched;
}

// Ours: the search from its start to its last result taken, and its end (the thread joined,
// the connection given back for the next). The caller looks at the search every 50
// microseconds and sleeps between looks, as the reference's caller sleeps in its join: a
// caller spinning on yield kept a second processor busy beside the search's for ours alone,
// and when the machine's processors were shared with other work the search read 11 ms in
// one run of the program and 15 ms in the next.
double nameSearchSeconds(std::string& error)
{
    const auto start = std::chrono::steady_clock::now();
    size_t found = 0;
    {
        NavDataCache::ThreadedGUISearch search("heath", false);
        while (true) {
            const bool done = search.isComplete();
            found += search.getResults().size();
            if (done)
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    const double seconds = keelson::bench::secondsSince(start);
    if (found != kHeathRows)
        error = "the search found " + std::to_string(found) + " names, not " + std::to_string(kHeathRows);
    return seconds;
}

// The reference's search: a connection of its own, the bound query stepped to its end.
size_t sqliteNameSearch(const std::string& file)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT rowid FROM positioned WHERE name LIKE ?1 AND "
                       "((type >= 1 AND type <= 3) OR (type >= 9 AND type <= 11))",
                       -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, "%heath%", -1, SQLITE_STATIC);
    std::vector<int64_t> ids;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        ids.push_back(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return ids.size();
}

void BM_NameSearch_Sqlite(benchmark::State& state)
{
    const std::string file = fixture().cache->path().utf8Str();
    size_t found = 0;
    for (auto _ : state)
        found = sqliteNameSearch(file);
    state.counters["found"] = double(found);
}

double sqliteOnAThreadSeconds(std::string& error)
{
    const std::string file = fixture().cache->path().utf8Str();
    const auto start = std::chrono::steady_clock::now();
    size_t found = 0;
    std::thread search([&] { found = sqliteNameSearch(file); });
    search.join();
    const double seconds = keelson::bench::secondsSince(start);
    if (found != kHeathRows)
        error = "the reference found " + std::to_string(found) + " names, not " + std::to_string(kHeathRows);
    return seconds;
}

// Ours and the reference on a thread are read from one loop (PairedRuns), one search of each
// in turn, which first changing at every iteration: a search is some 12 ms, and in shuffled
// repetitions of their own a slow stretch of the machine could take more of one side's few
// runs than of the other's.
keelson::bench::PairedRuns& nameSearchRuns()
{
    static keelson::bench::PairedRuns runs(keelson::bench::PairedRuns::Turns::EachIteration);
    return runs;
}

void BM_NameSearch(benchmark::State& state)
{
    searchedOnce();
    nameSearchRuns().run(state, true, nameSearchSeconds, sqliteOnAThreadSeconds);
}

void BM_NameSearch_SqliteOnAThread(benchmark::State& state)
{
    searchedOnce();
    nameSearchRuns().run(state, false, nameSearchSeconds, sqliteOnAThreadSeconds);
}

// A wavy coastline around the globe's middle latitudes: 400 records of 1000 points 2 km apart.
const std::string& coastline()
{
    static const std::string path = [] {
        const std::string base = (fixture().home.path() / "coast").utf8Str();
        SHPHandle shp = SHPCreate(base.c_str(), SHPT_ARC);
        std::vector<double> x(kPointsPerShape), y(kPointsPerShape);
        for (int s = 0; s < kShapes; ++s) {
            for (int i = 0; i < kPointsPerShape; ++i) {
                x[size_t(i)] = -170.0 + s * 0.8 + i * 0.0008;
                y[size_t(i)] = -60.0 + s * 0.3 + 0.05 * std::sin(i * 0.1);
            }
            SHPObject* o = SHPCreateSimpleObject(SHPT_ARC, kPointsPerShape, x.data(), y.data(), nullptr);
            SHPWriteObject(shp, -1, o);
            SHPDestroyObject(o);
        }
        SHPClose(shp);
        return base + ".shp";
    }();
    return path;
}

// Every run hangs the lines on the tree as the cache opened it, as a launch does: the lines of
// the run before go with their tree (pages, points and nodes given back) outside the timing. The
// tree's nodes are written to the cache by a first load before the timing, so every run reads
// the same nodes from it, as a launch after the first does. Kept from run to run, the lines
// piled up on one tree (over a gigabyte in a second of runs), and each run's time followed how
// many had run before it.
void BM_CoastlineIntoOctree(benchmark::State& state)
{
    const KSPath file = KSPath::fromUtf8(coastline());
    const auto freshTree = [] { Octree::setRootBranch(Octree::makeRootBranch()); };
    {
        PolyLineList lines;
        SHPParser::parsePolyLines(file, PolyLine::COASTLINE, lines, false);
        PolyLine::addAllToOctree(lines);
    }
    size_t pieces = 0;
    for (auto _ : state) {
        state.PauseTiming();
        freshTree();
        state.ResumeTiming();
        PolyLineList lines;
        SHPParser::parsePolyLines(file, PolyLine::COASTLINE, lines, false);
        PolyLine::addAllToOctree(lines);
        pieces = lines.size();
        state.PauseTiming();
        lines.clear();
        state.ResumeTiming();
    }
    freshTree();
    state.counters["pieces"] = double(pieces);
}

// Opens the coastline for shapelib's rows and gives its record count; a file that does not
// open stops the row with an error.
SHPHandle openRecords(const std::string& file, int& count, benchmark::State& state)
{
    SHPHandle shp = SHPOpen(file.c_str(), "rb");
    int type = 0;
    count = 0;
    if (shp)
        SHPGetInfo(shp, &count, &type, nullptr, nullptr);
    else
        state.SkipWithError("the coastline does not open");
    return shp;
}

void BM_CoastlineIntoOctree_Shapelib(benchmark::State& state)
{
    const std::string file = coastline();
    size_t points = 0;
    for (auto _ : state) {
        int count = 0;
        SHPHandle shp = openRecords(file, count, state);
        if (!shp)
            break;
        points = 0;
        for (int i = 0; i < count; ++i) {
            SHPObject* o = SHPReadObject(shp, i);
            points += size_t(o->nVertices);
            SHPDestroyObject(o);
        }
        SHPClose(shp);
    }
    state.counters["points"] = double(points);
}

// The same reading, each record's points copied as longitude and latitude pairs into room kept
// for the whole run, as ours keeps its lines' points in its image of the file: fresh pages the
// size of the file, as ours takes, put in place by one call (cheaper than a fault a page) and
// written once. They are given back outside the timing, as ours' lines are.
void BM_CoastlineIntoOctree_ShapelibKeepingPoints(benchmark::State& state)
{
    const std::string file = coastline();
    size_t points = 0;
    for (auto _ : state) {
        int count = 0;
        SHPHandle shp = openRecords(file, count, state);
        if (!shp)
            break;
        std::unique_ptr<keelson::platform::MappedPages> kept = keelson::platform::MappedPages::map(shp->nFileSize);
        if (!kept) {
            SHPClose(shp);
            state.SkipWithError("no fresh pages for the points");
            break;
        }
        double* at = static_cast<double*>(kept->data());
        size_t room = kept->size() / (2 * sizeof(double));
        points = 0;
        bool read = true;
        for (int i = 0; i < count && read; ++i) {
            SHPObject* o = SHPReadObject(shp, i);
            // A record's points take less of the file than the record does, so they always fit.
            read = o != nullptr && size_t(o->nVertices) <= room;
            const size_t n = read ? size_t(o->nVertices) : 0;
            for (size_t v = 0; v < n; ++v) {
                at[2 * v] = o->padfX[v];
                at[2 * v + 1] = o->padfY[v];
            }
            at += 2 * n;
            room -= n;
            points += n;
            if (o)
                SHPDestroyObject(o);
        }
        SHPClose(shp);
        if (!read) {
            state.SkipWithError("a record did not read into the room kept for the points");
            break;
        }
        benchmark::DoNotOptimize(kept->data());
        state.PauseTiming();
        kept.reset();
        state.ResumeTiming();
    }
    state.counters["points"] = double(points);
}

// The two shapelib rows share the time one had, so that the program takes no longer.
void halfShortRepetitions(benchmark::internal::Benchmark* b)
{
    b->Repetitions(keelson::bench::kShortRepetitions)
        ->MinTime(keelson::bench::benchMinTime() / keelson::bench::kShortRepetitions / 2);
}

} // namespace

BENCHMARK(BM_NameSearch)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kPairedSearches)
    ->Repetitions(keelson::bench::kShortRepetitions)
    ->UseManualTime();
BENCHMARK(BM_NameSearch_Sqlite)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_NameSearch_SqliteOnAThread)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kPairedSearches)
    ->Repetitions(keelson::bench::kShortRepetitions)
    ->UseManualTime();
BENCHMARK(BM_CoastlineIntoOctree)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_CoastlineIntoOctree_Shapelib)->Unit(benchmark::kMillisecond)->Apply(halfShortRepetitions);
BENCHMARK(BM_CoastlineIntoOctree_ShapelibKeepingPoints)->Unit(benchmark::kMillisecond)->Apply(halfShortRepetitions);

int main(int argc, char** argv)
{
    std::vector<keelson::bench::RatioPair> pairs;
    pairs.push_back({"BM_NameSearch", "BM_NameSearch_SqliteOnAThread", "background name search over 200k rows",
                     "the same LIKE query through the sqlite3 C API, on a thread started for it", 1.0, {}, true});
    pairs.push_back({"BM_NameSearch", "BM_NameSearch_Sqlite", "background name search over 200k rows",
                     "the same LIKE query through the sqlite3 C API on the calling thread (no goal)"});
    pairs.push_back({"BM_CoastlineIntoOctree", "BM_CoastlineIntoOctree_ShapelibKeepingPoints",
                     "400k-point coastline read, split and hung on the octree",
                     "shapelib SHPReadObject of the same records, their points copied into fresh memory kept for the run",
                     2.0});
    pairs.push_back({"BM_CoastlineIntoOctree", "BM_CoastlineIntoOctree_Shapelib",
                     "400k-point coastline read, split and hung on the octree",
                     "shapelib SHPReadObject of the same records, keeping no points (no goal)"});
    return keelson::bench::runBenchmarksWithRatios(argc, argv, pairs);
}
