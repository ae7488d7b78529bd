// Restoring 1,000 saved start locations (an airport, a runway, on final, with altitude and
// speed) through the location controller, against the navigation cache lookups the same
// restores need alone: the airport by row id, the pad test and the runway by ident.
#include "bench/common/nav_cache_fixture.hpp"
#include "bench/common/ratio_reporter.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"

#include "src/Launcher/location/location_controller.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Fills a navigation cache with 1,000 airports, one runway pair each, and keeps two parallel lists
// about them: the maps that the controller restores from, and the airport id and runway ident that
// the bare lookups use. Entry i of both lists names the same airport and runway, so the two
// benchmarks ask the cache about the same objects. The fixture is owned here because the ids only
// mean something in its cache.
struct Saved {
    std::unique_ptr<bench::NavCacheFixture> fixture;
    std::vector<QVariantMap> maps;
    std::vector<std::pair<PositionedID, std::string>> lookups;
};

Saved& saved()
{
    static Saved s = [] {
        Saved made;
        made.fixture = std::make_unique<bench::NavCacheFixture>("av-location-restore-bench");
        // The fixture lives on the heap, so this reference and the cache's address stay good when
        // the Saved object is returned.
        NavDataCache& cache = *made.fixture->cache;
        // One transaction spans all the inserts and is committed after the last of them, before
        // the data is handed out.
        NavDataCache::Transaction transaction(&cache);
        for (int i = 0; i < 1000; ++i) {
            // Integer division and remainder lay the airports out in 25 rows of 40, half a degree
            // apart. For i = 85 that is row 2, column 5: latitude 41.0, longitude -117.5, ident
            // X1085.
            const double lat = 40.0 + (i / 40) * 0.5, lon = -120.0 + (i % 40) * 0.5;
            const std::string ident = "X" + std::to_string(1000 + i);
            const PositionedID airport =
                cache.insertAirport(AVPositioned::AIRPORT, ident, "Airport " + ident, KSGeod::fromDeg(lon, lat));
            // The end named 09 heads east, so it lies west of the airport's position, and 27 lies
            // the same distance to the east.
            NavDataCache::RunwayEnd a{"09", KSGeod::fromDeg(lon - 0.01, lat), 90.0, 0.0, 0.0};
            NavDataCache::RunwayEnd b{"27", KSGeod::fromDeg(lon + 0.01, lat), 270.0, 0.0, 0.0};
            cache.insertRunwayPair(a, b, airport, 1500.0, 45.0, 1);
            // Odd airports use 09 and even ones 27, so both ends of the pairs get looked up.
            const std::string runway = i % 2 ? "09" : "27";
            made.lookups.emplace_back(airport, runway);
            made.maps.push_back({{"location-id", qlonglong(airport)},
                                 {"location-apt-runway", QString::fromStdString(runway)},
                                 {"location-on-final", true},
                                 {"location-apt-final-distance", QVariant::fromValue(QuantityValue(Units::NauticalMiles, 5.0))},
                                 {"abeam", false},
                                 {"altitude", QVariant::fromValue(QuantityValue(Units::FeetMSL, 3000))},
                                 {"speed", QVariant::fromValue(QuantityValue(Units::Knots, 110))},
                                 {"text", QString::fromStdString("Airport " + ident)},
                                 {"tune-nav1-radio", false}});
        }
        transaction.commit();
        return made;
    }();
    return s;
}

void BM_Launcher_RestoreSavedLocations(benchmark::State& state)
{
    // Fetched before the controller is made, so that the cache and its airports already exist by
    // then.
    Saved& s = saved();
    LocationController controller;
    for (auto _ : state) {
        for (const QVariantMap& map : s.maps)
            controller.restoreFromMap(map);
        benchmark::DoNotOptimize(controller.isAirborneStart());
    }
}

void BM_NavCache_LookupsOfTheSavedLocations(benchmark::State& state)
{
    Saved& s = saved();
    NavDataCache& cache = *s.fixture->cache;
    for (auto _ : state) {
        for (const auto& [id, runway] : s.lookups) {
            KSSharedPtr<AVPositioned> object = cache.loadById(id);
            // The unchecked cast relies on the ids in lookups having come from insertAirport. The
            // raw pointer is good only while object holds its reference, that is, to the end of
            // this pass.
            auto* airport = static_cast<AVAirport*>(object.get());
            benchmark::DoNotOptimize(airport->hasHelipadWithIdent(runway));
            benchmark::DoNotOptimize(airport->getRunwayByIdent(runway));
        }
    }
}

} // namespace

BENCHMARK(BM_Launcher_RestoreSavedLocations)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_NavCache_LookupsOfTheSavedLocations)->Unit(benchmark::kMillisecond)->Repetitions(5);

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Launcher_RestoreSavedLocations", "BM_NavCache_LookupsOfTheSavedLocations",
         "restoring 1,000 saved locations", "the navigation cache lookups they need", 1.5},
    });
}
