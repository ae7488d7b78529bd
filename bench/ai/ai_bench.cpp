// The AI manager's frame against its floor: one update of 500 and of 2000 objects, each
// taking the base step and its values relative to the user's aircraft (range, bearing,
// offsets), against a plain loop that solves GeographicLib's inverse geodesic problem and
// the earth-centred chord between the user and each object, the two things those values
// are made of.

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Geodesic.hpp>

#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Main/globals.hpp"

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// An object that takes only the base step and the user-relative values each frame.
class Traffic : public AVAIBase
{
public:
    Traffic() : AVAIBase(otShip, true) {}
    const char* getTypeString() const override { return "ship"; }
    void update(double dt) override
    {
        AVAIBase::update(dt);
        updateRadarValues(getManager()->radarView());
    }
};

struct Position {
    double lat, lon, alt;  // degrees, feet
};

// Objects within 40 nm of the user's aircraft at 45 N 7 E, the same for every run.
std::vector<Position> positions(int n)
{
    std::mt19937_64 rng(20261230);
    std::uniform_real_distribution<double> dlat(-0.6, 0.6), dlon(-0.8, 0.8), alt(0, 30000);
    std::vector<Position> v(n);
    for (auto& p : v)
        p = {45 + dlat(rng), 7 + dlon(rng), alt(rng)};
    return v;
}

struct World {
    std::unique_ptr<AVGlobals> globals;
    KSSharedPtr<AVAIManager> manager;
    explicit World(int n) : globals(std::make_unique<AVGlobals>())
    {
        theGlobalState = globals.get();
        KSPropertyNode* root = globals->getPropRoot();
        root->setDoubleValue("/position/latitude-deg", 45);
        root->setDoubleValue("/position/longitude-deg", 7);
        root->setDoubleValue("/instrumentation/radar/range", 40);
        manager = new AVAIManager;
        manager->bind();
        manager->init();
        manager->postinit();
        for (const Position& p : positions(n)) {
            KSSharedPtr<AVAIBase> t(new Traffic);
            t->setLatitude(p.lat);
            t->setLongitude(p.lon);
            t->setAltitude(p.alt);
            manager->attach(t);
        }
    }
    ~World()
    {
        manager->shutdown();
        manager->unbind();
        manager.reset();
        globals.reset();
        theGlobalState = nullptr;
    }
};

void BM_ManagerUpdate(benchmark::State& state)
{
    World world(static_cast<int>(state.range(0)));
    for (auto _ : state)
        world.manager->update(1.0 / 60);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_InverseAndChord(benchmark::State& state)
{
    const std::vector<Position> list = positions(static_cast<int>(state.range(0)));
    const GeographicLib::Geodesic& geodesic = GeographicLib::Geodesic::WGS84();
    const GeographicLib::Geocentric& earth = GeographicLib::Geocentric::WGS84();
    const double userLat = 45, userLon = 7, userAlt = 0;
    for (auto _ : state) {
        double ux, uy, uz;
        earth.Forward(userLat, userLon, userAlt, ux, uy, uz);
        double sum = 0;
        for (const Position& p : list) {
            double s12, azi1, azi2, x, y, z;
            geodesic.Inverse(userLat, userLon, p.lat, p.lon, s12, azi1, azi2);
            earth.Forward(p.lat, p.lon, p.alt * 0.3048, x, y, z);
            sum += azi1 + std::sqrt((x - ux) * (x - ux) + (y - uy) * (y - uy) + (z - uz) * (z - uz));
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_ManagerUpdate)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_InverseAndChord)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    using keelson::bench::RatioPair;
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {RatioPair{"BM_ManagerUpdate/500", "BM_InverseAndChord/500", "AI manager update, 500 objects",
                   "GeographicLib inverse + chord", 1.5},
         RatioPair{"BM_ManagerUpdate/2000", "BM_InverseAndChord/2000", "AI manager update, 2000 objects",
                   "GeographicLib inverse + chord", 1.5}});
}
