// Small AI objects against their floors:
// - one AI manager update of 1000 thermals and 100 thunderstorms around the user's aircraft
//   (each thermal's lift at the user, each storm's drift, lightning and turbulence, the
//   nearest thermal's lift published), against a plain loop of GeographicLib's
//   Geodesic::Inverse from each object to the user;
// - one update of 1000 wingmen in formation on the user's aircraft, against
//   GeographicLib's LocalCartesian::Reverse of the same offsets turned into the user's axes.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include <benchmark/benchmark.h>

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/LocalCartesian.hpp>

#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Main/globals.hpp"

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kThermals = 1000, kStorms = 100, kWingmen = 1000;
constexpr double kUserLat = 49.1, kUserLon = -123.0, kUserFt = 2000;

struct Place {
    double lat, lon;
};

// Objects within about 30 nm of the user, the same for every run.
std::vector<Place> places(int n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> dlat(-0.5, 0.5), dlon(-0.7, 0.7);
    std::vector<Place> v(n);
    for (auto& p : v)
        p = {kUserLat + dlat(rng), kUserLon + dlon(rng)};
    return v;
}

// Formation offsets (ft): ahead, right, up.
struct Offset {
    double x, y, z;
};

std::vector<Offset> offsets(int n)
{
    std::mt19937_64 rng(20261231);
    std::uniform_real_distribution<double> d(-500, 500);
    std::vector<Offset> v(n);
    for (auto& o : v)
        o = {d(rng), d(rng), d(rng) / 5};
    return v;
}

struct World {
    std::unique_ptr<AVGlobals> globals = std::make_unique<AVGlobals>();
    KSSharedPtr<AVAIManager> manager;
    World()
    {
        theGlobalState = globals.get();
        KSPropertyNode* root = globals->getPropRoot();
        root->setDoubleValue("/position/latitude-deg", kUserLat);
        root->setDoubleValue("/position/longitude-deg", kUserLon);
        root->setDoubleValue("/position/altitude-ft", kUserFt);
        root->setDoubleValue("/position/altitude-agl-ft", kUserFt);
        root->setDoubleValue("/orientation/heading-deg", 285);
        root->setDoubleValue("/velocities/uBody-fps", 120 / 0.592484);
        root->setDoubleValue("/environment/config/boundary/entry[0]/wind-from-heading-deg", 350);
        root->setDoubleValue("/environment/config/boundary/entry[0]/wind-speed-kt", 8);
        root->setDoubleValue("/environment/config/aloft/entry[2]/wind-from-heading-deg", 10);
        root->setDoubleValue("/environment/config/aloft/entry[2]/wind-speed-kt", 20);
        AVAIBase::setElevationQuery([](double, double, double, double& e) {
            e = 0;
            return true;
        });
        manager = new AVAIManager;
        manager->bind();
        manager->init();
        manager->postinit();
    }
    ~World()
    {
        AVAIBase::setElevationQuery(nullptr);
        manager->shutdown();
        manager->unbind();
        manager.reset();
        globals.reset();
        theGlobalState = nullptr;
    }
    void add(const std::string& keys)
    {
        KSPropertyNode_ptr entry(new KSPropertyNode);
        size_t from = 0;
        while (from < keys.size()) {
            const size_t comma = keys.find(',', from);
            const std::string pair = keys.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            const size_t eq = pair.find('=');
            entry->setStringValue(pair.substr(0, eq), pair.substr(eq + 1));
            from = comma == std::string::npos ? keys.size() : comma + 1;
        }
        manager->addObject(entry.get());
    }
};

void BM_ThermalsAndStorms(benchmark::State& state)
{
    World world;
    for (const Place& p : places(kThermals, 1))
        world.add("type=thermal,latitude=" + std::to_string(p.lat) + ",longitude=" + std::to_string(p.lon) +
                  ",strength-fps=6,diameter-ft=4000,height-msl=5000");
    for (const Place& p : places(kStorms, 2))
        world.add("type=thunderstorm,latitude=" + std::to_string(p.lat) + ",longitude=" + std::to_string(p.lon) +
                  ",altitude=2500,heading=90,speed=30,diameter-ft=20000,height-msl=30000");
    // Past the first ground probe, so that every thermal gives lift.
    for (int i = 0; i < 10; ++i)
        world.manager->update(1.0);
    for (auto _ : state)
        world.manager->update(1.0 / 60);
    state.SetItemsProcessed(state.iterations() * (kThermals + kStorms));
}

void BM_GeodesicInverseFloor(benchmark::State& state)
{
    std::vector<Place> all = places(kThermals, 1);
    const std::vector<Place> storms = places(kStorms, 2);
    all.insert(all.end(), storms.begin(), storms.end());
    const GeographicLib::Geodesic& geodesic = GeographicLib::Geodesic::WGS84();
    for (auto _ : state) {
        double sum = 0;
        for (const Place& p : all) {
            double s12, azi1, azi2;
            geodesic.Inverse(p.lat, p.lon, kUserLat, kUserLon, s12, azi1, azi2);
            sum += s12;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * (kThermals + kStorms));
}

// Both sides of the wingmen row are read from one loop (PairedRuns): each iteration runs an
// update of the formation and a pass of the reference over the same offsets, which of them
// first taking turns from one iteration to the next, each timed in the processor time of the
// thread, and the row is the median of the repetitions' own ratios. Run apart, each in
// repetitions of its own beside three other programs, a slower stretch of a core met more of
// one side's runs than of the other's, and the row read 1.44 to 1.49 for one build.
constexpr int kWingmenTurns = 500;

keelson::bench::PairedRuns& wingmenRuns()
{
    static keelson::bench::PairedRuns runs(keelson::bench::PairedRuns::Turns::EachIteration);
    return runs;
}

void wingmenSide(benchmark::State& state, bool ours)
{
    keelson::bench::PairedRuns& runs = wingmenRuns();
    if (runs.report(state, ours))
        return;
    World world;
    const std::vector<Offset> list = offsets(kWingmen);
    for (const Offset& o : list)
        world.add("type=wingman,latitude=" + std::to_string(kUserLat) + ",longitude=" + std::to_string(kUserLon) +
                  ",altitude=2000,azimuth=285,x-offset=" + std::to_string(o.x) + ",y-offset=" + std::to_string(o.y) +
                  ",z-offset=" + std::to_string(o.z));
    // The user flies on at 120 kt, so that every wingman moves with it.
    KSPropertyNode* lat = world.globals->getPropRoot()->getNode("/position/latitude-deg");
    KSPropertyNode* lon = world.globals->getPropRoot()->getNode("/position/longitude-deg");
    const double h = 285 * M_PI / 180, step = 120 * 1.6878098571011957 / 60;
    auto fly = [&] {
        lat->setDoubleValue(lat->getDoubleValue() + std::cos(h) * step / 364000);
        lon->setDoubleValue(lon->getDoubleValue() + std::sin(h) * step / 239000);
        world.manager->update(1.0 / 60);
    };
    fly();
    const double s = std::sin(h), c = std::cos(h);
    double sum = 0;
    auto reverse = [&] {
        GeographicLib::LocalCartesian local(kUserLat, kUserLon, kUserFt * 0.3048);
        for (const Offset& o : list) {
            // Ahead and right in the user's axes to east and north.
            const double x = o.x * 0.3048, y = o.y * 0.3048;
            double plat, plon, palt;
            local.Reverse(x * s + y * c, x * c - y * s, o.z * 0.3048, plat, plon, palt);
            sum += plat + plon + palt;
        }
        benchmark::DoNotOptimize(sum);
    };
    reverse();
    runs.runLoop(
        state, ours, [&](std::string&) { return keelson::bench::threadSeconds(fly); },
        [&](std::string&) { return keelson::bench::threadSeconds(reverse); });
    state.SetItemsProcessed(state.iterations() * kWingmen);
}

void BM_Wingmen(benchmark::State& state) { wingmenSide(state, true); }

void BM_LocalCartesianFloor(benchmark::State& state) { wingmenSide(state, false); }

BENCHMARK(BM_ThermalsAndStorms)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_GeodesicInverseFloor)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_Wingmen)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(kWingmenTurns)->Repetitions(5);
BENCHMARK(BM_LocalCartesianFloor)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(kWingmenTurns)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    using keelson::bench::RatioPair;
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {RatioPair{"BM_ThermalsAndStorms", "BM_GeodesicInverseFloor", "1000 thermals and 100 storms, one update",
                   "GeographicLib Geodesic::Inverse to the user", 1.5},
         RatioPair{"BM_Wingmen", "BM_LocalCartesianFloor", "1000 wingmen in formation, one update",
                   "GeographicLib LocalCartesian::Reverse of the offsets", 1.5, {}, true}});
}
