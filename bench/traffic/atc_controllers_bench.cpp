// The ATC controllers against their floors:
// - one frame of a ground controller with 50, 100 and 200 aircraft at one airport (each
//   aircraft's report, which checks it against every other one, then the controller's
//   update) against GeographicLib's Geodesic::Inverse solved for every ordered pair of the
//   same aircraft, the one thing the speed check needs of each pair;
// - 100,000 arrival-slot requests on a queue of 1000 slots (each granted slot given back,
//   so the queue keeps its size) against the same walk, insertion and removal on a bare
//   std::multiset of the same times.

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <GeographicLib/Geodesic.hpp>

#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/ATC/controllers/ground_controller.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/timing/sim_time.hpp"

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

constexpr int64_t kNoon = 1704283200;

struct Taxiing {
    double lat, lon, heading, speed;
};

// Aircraft on a 1.5 km square apron at 49.19 N 123.18 W, the same for every run.
std::vector<Taxiing> apron(int n)
{
    std::mt19937_64 rng(20261231);
    std::uniform_real_distribution<double> dlat(0, 0.0135), dlon(0, 0.0206), hdg(0, 360), kt(0, 20);
    std::vector<Taxiing> v(static_cast<size_t>(n));
    for (Taxiing& t : v)
        t = {49.19 + dlat(rng), -123.18 + dlon(rng), hdg(rng), kt(rng)};
    return v;
}

struct Airport {
    std::unique_ptr<AVGlobals> globals;
    AVGroundController ground;
    std::vector<KSSharedPtr<AVAIAircraft>> aircraft;
    std::vector<Taxiing> where;

    explicit Airport(int n) : globals(std::make_unique<AVGlobals>()), where(apron(n))
    {
        theGlobalState = globals.get();
        globals->setTimeOfDay(std::make_unique<KSTime>(KSGeod(), "", time_t(kNoon)));
        globals->getTimeOfDay()->update(KSGeod(), time_t(kNoon), 0);
        ksLogStream().setLogLevels(KS_ALL, KS_POPUP);
        for (const Taxiing& t : where) {
            KSSharedPtr<AVAIAircraft> ac(new AVAIAircraft);
            ground.announcePosition(ac->getID(), nullptr, 0, t.lat, t.lon, t.heading, t.speed, 0, 20, 2, ac.get());
            aircraft.push_back(ac);
        }
    }
    ~Airport()
    {
        aircraft.clear();
        theGlobalState = nullptr;
    }
};

void BM_GroundControllerFrame(benchmark::State& state)
{
    Airport airport(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (size_t i = 0; i < airport.aircraft.size(); ++i) {
            const Taxiing& t = airport.where[i];
            airport.ground.updateAircraftInformation(airport.aircraft[i]->getID(), t.lat, t.lon, t.heading, t.speed, 0,
                                                     0.05);
        }
        airport.ground.update(0.05);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_InverseForEveryPair(benchmark::State& state)
{
    const std::vector<Taxiing> where = apron(static_cast<int>(state.range(0)));
    const GeographicLib::Geodesic& geodesic = GeographicLib::Geodesic::WGS84();
    for (auto _ : state) {
        double sum = 0;
        for (size_t i = 0; i < where.size(); ++i)
            for (size_t j = 0; j < where.size(); ++j) {
                if (i == j)
                    continue;
                double s12, azi1, azi2;
                geodesic.Inverse(where[i].lat, where[i].lon, where[j].lat, where[j].lon, s12, azi1, azi2);
                sum += s12 + azi1;
            }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// 1000 slots three minutes apart and 100,000 estimates among them.
std::vector<int64_t> storedSlots()
{
    std::vector<int64_t> v(1000);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = kNoon + 180 * int64_t(i);
    return v;
}
std::vector<int64_t> estimates()
{
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int64_t> t(kNoon - 600, kNoon + 180 * 1000 + 600);
    std::vector<int64_t> v(100000);
    for (int64_t& e : v)
        e = t(rng);
    return v;
}

void BM_ArrivalSlotRequests(benchmark::State& state)
{
    std::unique_ptr<AVGlobals> globals = std::make_unique<AVGlobals>();
    theGlobalState = globals.get();
    globals->setTimeOfDay(std::make_unique<KSTime>(KSGeod(), "", time_t(kNoon - 3600)));
    globals->getTimeOfDay()->update(KSGeod(), time_t(kNoon - 3600), 0);
    ksLogStream().setLogLevels(KS_ALL, KS_POPUP);
    const std::vector<int64_t> etas = estimates();
    AVRunwayQueue queue("08L");
    const std::vector<int64_t> stored = storedSlots();
    queue.arrivalSlots = {stored.begin(), stored.end()};
    for (auto _ : state) {
        int64_t sum = 0;
        for (int64_t eta : etas) {
            const int64_t granted = queue.requestArrivalSlot(eta);
            sum += granted;
            // Given back, so that every request meets the same 1000 slots.
            queue.arrivalSlots.erase(queue.arrivalSlots.find(granted));
        }
        benchmark::DoNotOptimize(sum);
    }
    theGlobalState = nullptr;
    state.SetItemsProcessed(state.iterations() * int64_t(etas.size()));
}

// The same three tree operations a granted slot costs the queue: finding the first slot at
// or after the estimate, storing the slot there and giving it back.
void BM_MultisetLowerBoundInsertErase(benchmark::State& state)
{
    const std::vector<int64_t> stored = storedSlots();
    std::multiset<int64_t> slots(stored.begin(), stored.end());
    const std::vector<int64_t> etas = estimates();
    for (auto _ : state) {
        int64_t sum = 0;
        for (int64_t eta : etas) {
            auto it = slots.lower_bound(eta);
            const int64_t granted = it == slots.end() ? eta : *it;
            slots.insert(it, granted);
            sum += granted;
            slots.erase(slots.find(granted));
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(etas.size()));
}

BENCHMARK(BM_GroundControllerFrame)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_InverseForEveryPair)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_ArrivalSlotRequests)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_MultisetLowerBoundInsertErase)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    using keelson::bench::RatioPair;
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {RatioPair{"BM_GroundControllerFrame/50", "BM_InverseForEveryPair/50", "ground controller frame, 50 aircraft",
                   "GeographicLib inverse, every pair", 1.5},
         RatioPair{"BM_GroundControllerFrame/100", "BM_InverseForEveryPair/100",
                   "ground controller frame, 100 aircraft", "GeographicLib inverse, every pair", 1.5},
         RatioPair{"BM_GroundControllerFrame/200", "BM_InverseForEveryPair/200",
                   "ground controller frame, 200 aircraft", "GeographicLib inverse, every pair", 1.5},
         RatioPair{"BM_ArrivalSlotRequests", "BM_MultisetLowerBoundInsertErase",
                   "100,000 arrival-slot requests, 1000 slots",
                   "std::multiset lower_bound + insert + erase", 2.0}});
}
