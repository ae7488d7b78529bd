// The navigation cache's ident lookup (its prepared statement: bind, step, reset, then the
// object built once and reused) against the same SQL in a bare SQLite C loop on 100k rows,
// and the cartesian positions of a million positioned objects against GeographicLib's
// Geocentric::Forward on the same positions.

#include "bench/common/ratio_reporter.hpp"

#include "src/Navaids/navdatacache.hpp"
#include "src/Main/av_props.hpp"
#include "bench/common/nav_cache_fixture.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/dir.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <GeographicLib/Geocentric.hpp>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 100000;
constexpr int kLookups = 10000;
constexpr int kPositions = 1000000;

std::string identOf(int i)
{
    char text[16];
    std::snprintf(text, sizeof text, "F%05d", i);
    return text;
}

// A user folder with a cache of kRows fixes, opened once for the whole program.
struct CacheWorld : bench::NavCacheFixture {
    std::vector<std::string> lookups; // idents in a shuffled order

    CacheWorld() : NavCacheFixture("nav-bench")
    {
        const std::string file = cache->path().utf8Str();
        cache.reset();

        sqlite3* db = nullptr;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO positioned (type, ident, name, airport, lon, lat, elev_m) VALUES (9, ?1, '', 0, ?2, ?3, 0)",
                           -1, &insert, nullptr);
        std::mt19937 rng(62);
        std::uniform_real_distribution<double> lat(-80, 80), lon(-180, 180);
        for (int i = 0; i < kRows; ++i) {
            const std::string ident = identOf(i);
            sqlite3_bind_text(insert, 1, ident.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 2, lon(rng));
            sqlite3_bind_double(insert, 3, lat(rng));
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);

        cache.reset(NavDataCache::createInstance());
        std::uniform_int_distribution<int> pick(0, kRows - 1);
        for (int i = 0; i < kLookups; ++i)
            lookups.push_back(identOf(pick(rng)));
    }
};

CacheWorld& world()
{
    static CacheWorld w;
    return w;
}

// Timed warm, as the simulator looks idents up: one untimed pass, once, builds the objects
// every later lookup reuses. Left in the first run, that pass made it twice as long as the
// rest, and the library then gave every run a single pass.
void BM_IdentLookup_NavCache(benchmark::State& state)
{
    CacheWorld& w = world();
    static const bool warmed = [&w] {
        for (const std::string& ident : w.lookups)
            w.cache->findAllWithIdent(ident, nullptr, true);
        return true;
    }();
    (void)warmed;
    for (auto _ : state) {
        int64_t sum = 0;
        for (const std::string& ident : w.lookups) {
            const AVPositionedList found = w.cache->findAllWithIdent(ident, nullptr, true);
            sum += found.empty() ? 0 : found.front()->guid();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_IdentLookup_BareSqlite(benchmark::State& state)
{
    CacheWorld& w = world();
    sqlite3* db = nullptr;
    sqlite3_open_v2(w.cache->path().utf8Str().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_exec(db, "PRAGMA cache_size=-32768;", nullptr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    // The ident index holds only rows with an ident: the lookup repeats its condition, as the
    // cache's own lookup of an ident that is not empty does.
    sqlite3_prepare_v2(db, "SELECT rowid FROM positioned WHERE ident=?1 AND ident<>''", -1, &stmt, nullptr);
    for (auto _ : state) {
        int64_t sum = 0;
        for (const std::string& ident : w.lookups) {
            sqlite3_bind_text(stmt, 1, ident.data(), static_cast<int>(ident.size()), SQLITE_TRANSIENT);
            while (sqlite3_step(stmt) == SQLITE_ROW)
                sum += sqlite3_column_int64(stmt, 0);
            sqlite3_reset(stmt);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

struct Positions {
    std::vector<KSGeod> geods;
    std::vector<double> lat, lon, elev;
    Positions()
    {
        std::mt19937 rng(1000000);
        std::uniform_real_distribution<double> la(-89.9, 89.9), lo(-180, 180), el(-400, 9000);
        for (int i = 0; i < kPositions; ++i) {
            lat.push_back(la(rng));
            lon.push_back(lo(rng));
            elev.push_back(el(rng));
            geods.push_back(KSGeod::fromDegM(lon.back(), lat.back(), elev.back()));
        }
    }
};

const Positions& positions()
{
    static const Positions p;
    return p;
}

void BM_CartPositions_Positioned(benchmark::State& state)
{
    const Positions& p = positions();
    std::vector<KSSharedPtr<AVPositioned>> objects;
    for (int i = 0; i < kPositions; ++i)
        objects.emplace_back(new AVPositioned(i + 1, AVPositioned::FIX, "FIX", KSGeod()));
    for (auto _ : state) {
        for (int i = 0; i < kPositions; ++i)
            objects[i]->setPosition(p.geods[i]);
        benchmark::DoNotOptimize(objects.back()->cart());
    }
    state.SetItemsProcessed(state.iterations() * kPositions);
}

void BM_CartPositions_GeographicLib(benchmark::State& state)
{
    const Positions& p = positions();
    const GeographicLib::Geocentric& earth = GeographicLib::Geocentric::WGS84();
    std::vector<double> x(kPositions), y(kPositions), z(kPositions);
    for (auto _ : state) {
        for (int i = 0; i < kPositions; ++i)
            earth.Forward(p.lat[i], p.lon[i], p.elev[i], x[i], y[i], z[i]);
        benchmark::DoNotOptimize(x.back());
    }
    state.SetItemsProcessed(state.iterations() * kPositions);
}

BENCHMARK(BM_IdentLookup_NavCache)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_IdentLookup_BareSqlite)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_CartPositions_Positioned)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_CartPositions_GeographicLib)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    const int rc = keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_IdentLookup_NavCache", "BM_IdentLookup_BareSqlite", "navcache ident lookup, 100k rows",
         "bare SQLite C loop", 1.1},
        {"BM_CartPositions_Positioned", "BM_CartPositions_GeographicLib", "positioned cartesian positions, 1e6",
         "GeographicLib Geocentric::Forward", 1.0},
    });
    world().cache.reset();
    return rc;
}
