// The KLN89's airport page against its references, on a cache of 40,000 synthetic airports
// (20,000 of them "K" followed by three letters or digits, spread over the United States):
// - one inner-knob step that makes the entry "K" and the page's next frame, which finds the
//   nearest of the 20,000 airports beginning with K and loads its data, against the same
//   indexed LIKE 'K%' query ranked by distance (a C function of the squared distance) through
//   bare SQLite C on the cache file;
// - a frame of APT 4 (runways) of an airport with ten runways, against formatting the same two
//   runway lines with snprintf.

#include "bench/common/ratio_reporter.hpp"

#include "bench/common/nav_cache_fixture.hpp"

#include "src/Cockpit/panel/raster_area.hpp"
#include "src/Instrumentation/KLN89/kln89.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/math/vec3.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr double kLat = 39.0, kLon = -98.0; // the aircraft, in Kansas

std::string ident(char first, int i)
{
    const char* symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s(1, first);
    for (int d : {i / 1296, (i / 36) % 36, i % 36})
        s.push_back(symbols[d]);
    return s;
}

struct World : bench::NavCacheFixture {
    std::shared_ptr<RasterArea2D> area = std::make_shared<RasterArea2D>(158, 40, 158, 40, 0, 0);
    KSSharedPtr<KLN89> unit;

    World() : NavCacheFixture("kln89-pages-bench")
    {
        {
            NavDataCache::Transaction transaction(cache.get());
            std::mt19937 random(89);
            std::uniform_real_distribution<double> lat(25.0, 49.0), lon(-125.0, -67.0);
            for (char first : {'K', 'C'})
                for (int i = 0; i < 20000; ++i)
                    cache->insertAirport(AVPositioned::AIRPORT, ident(first, i), "SYNTHETIC",
                                         KSGeod::fromDeg(lon(random), lat(random)));
            const PositionedID ten = cache->insertAirport(AVPositioned::AIRPORT, "QTEN", "TEN RUNWAYS",
                                                          KSGeod::fromDeg(kLon + 0.1, kLat));
            for (int r = 0; r < 5; ++r) {
                char a[8], b[8];
                std::snprintf(a, sizeof a, "%02d", r + 1);
                std::snprintf(b, sizeof b, "%02d", r + 19);
                const KSGeod start = KSGeod::fromDeg(kLon + 0.1, kLat + 0.001 * r);
                cache->insertRunwayPair({a, start, 10.0 * (r + 1)}, {b, start, 10.0 * (r + 1) + 180.0}, ten,
                                        1000.0 + 300.0 * r, 30.0, 1 + r % 3);
            }
            transaction.commit();
        }
        avSetDouble("/instrumentation/gps/indicated-latitude-deg", kLat);
        avSetDouble("/instrumentation/gps/indicated-longitude-deg", kLon);
        avSetDouble("/position/latitude-deg", kLat);
        avSetDouble("/position/longitude-deg", kLon);
        unit = new KLN89(area);
        unit->bind();
        unit->update(0.0);
    }
    ~World() { unit->unbind(); }
    KLN89AptPage& apt() { return static_cast<KLN89AptPage&>(*unit->_pages[0]); }
};

World& world()
{
    static World w;
    return w;
}

void BM_KnobStepOnK(benchmark::State& state)
{
    World& w = world();
    KLN89& u = *w.unit;
    KLN89AptPage& apt = w.apt();
    apt._subPage = 0;
    u._cursorActive = 1;
    apt._uLinePos = 1;
    std::string found;
    for (auto _ : state) {
        // As after a frame of the entry "J", which no airport begins with.
        apt._aptIdent = apt._lastAptIdent = "J";
        u.Knob2Right1();
        u.beginFrame();
        apt.Update(0.0);
        found = apt._aptIdent;
    }
    u._cursorActive = 0;
    state.SetLabel(found);
}
BENCHMARK(BM_KnobStepOnK)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);

/// The squared distance of two earth-centred points, as a C function of the connection.
void distanceSquared(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double d = sqlite3_value_double(argv[i]) - sqlite3_value_double(argv[i + 3]);
        sum += d * d;
    }
    sqlite3_result_double(ctx, sum);
}

void BM_BareLikeRanking(benchmark::State& state)
{
    World& w = world();
    sqlite3* db = nullptr;
    sqlite3_open_v2(w.cache->path().utf8Str().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_create_function(db, "dist2", 6, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, distanceSquared, nullptr,
                            nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT ident FROM positioned WHERE ident LIKE ?1 AND ident<>'' AND type>=1 AND type<=1 "
                       "ORDER BY dist2(cart_x, cart_y, cart_z, ?2, ?3, ?4)",
                       -1, &stmt, nullptr);
    const KSVec3<double> c = KSVec3<double>::fromGeod(KSGeod::fromDeg(kLon, kLat));
    std::string found;
    for (auto _ : state) {
        sqlite3_bind_text(stmt, 1, "K%", -1, SQLITE_STATIC);
        sqlite3_bind_double(stmt, 2, c.x());
        sqlite3_bind_double(stmt, 3, c.y());
        sqlite3_bind_double(stmt, 4, c.z());
        if (sqlite3_step(stmt) == SQLITE_ROW)
            found = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    state.SetLabel(found);
}
BENCHMARK(BM_BareLikeRanking)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);

/// Puts APT 4 of the airport with ten runways on the unit, its runways loaded. Each runway
/// benchmark does so itself: the line formatting read the runways the frame benchmark had
/// left loaded, and crashed on an empty list when it ran first.
KLN89AptPage& showTenRunways(World& w)
{
    KLN89& u = *w.unit;
    KLN89AptPage& apt = w.apt();
    apt._aptIdent = "QTEN";
    apt._subPage = 3;
    u.beginFrame();
    apt.Update(0.0);
    apt.Update(0.0);
    apt._rwyScreen = 2;
    return apt;
}

void BM_Apt4TenRunways(benchmark::State& state)
{
    World& w = world();
    KLN89& u = *w.unit;
    KLN89AptPage& apt = showTenRunways(w);
    for (auto _ : state) {
        u.beginFrame();
        apt.Update(0.0);
    }
    state.SetLabel(std::to_string(apt._runways.size()) + " runway ends, " + u.frameText(2, 3).substr(0, 16));
}
BENCHMARK(BM_Apt4TenRunways)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

void BM_FormatTwoRunwayLines(benchmark::State& state)
{
    const auto& runways = showTenRunways(world())._runways;
    char lines[4][32];
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const AVRunway& r = *runways[std::size_t(4 + k)];
            KSSharedPtr<AVRunway> other = r.reciprocalRunway();
            std::snprintf(lines[2 * k], sizeof lines[0], "%9s%s/%s", "", r.ident().c_str(),
                          other ? other->ident().c_str() : "");
            std::snprintf(lines[2 * k + 1], sizeof lines[0], "%5ift  %s", int(float(r.lengthFt()) + 0.5f),
                          r.surfaceCode() <= 2 ? "HRD" : "TRF");
        }
        benchmark::DoNotOptimize(lines);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FormatTwoRunwayLines)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_KnobStepOnK", "BM_BareLikeRanking",
          "one inner-knob step to \"K\" on APT 1 and its frame (nearest of 20,000 K airports, its data loaded)",
          "the indexed LIKE 'K%' query ranked by distance in bare SQLite C", 1.1},
         {"BM_Apt4TenRunways", "BM_FormatTwoRunwayLines", "a frame of APT 4 of an airport with ten runways",
          "the same two runway lines formatted with snprintf", 0}});
}
