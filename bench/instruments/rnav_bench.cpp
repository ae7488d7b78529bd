// The guidance controllers against their references:
// - a leg controller's update (three inverse geodesics and one direct), on positions along
//   and beside a 20 nm leg, against the same geodesics with GeographicLib's Geodesic in a
//   plain loop;
// - a hold controller flying its racetrack, update and one step of the kinematic aircraft,
//   against a leg controller flying its leg the same way.

#include "bench/common/ratio_reporter.hpp"

#include "src/Instrumentation/rnav/kinematic_host.hpp"
#include "src/Instrumentation/rnav/procedure_controllers.hpp"
#include "src/Instrumentation/rnav/waypt_controller.hpp"

#include "keelson/math/geodesy.hpp"

#include <GeographicLib/Geodesic.hpp>
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace aerovane;

const KSGeod kStart = KSGeod::fromDeg(-2, 52);
const KSGeod kFix = KSGeodesy::direct(kStart, 30, 20 * 1852);

/// Points along the leg's first 15 nm, up to 1 nm either side.
const std::vector<KSGeod>& points()
{
    static const std::vector<KSGeod> p = [] {
        std::vector<KSGeod> out;
        for (int i = 0; i < 4096; ++i) {
            const KSGeod along = KSGeodesy::direct(kStart, 30, (i % 1500) * 10.0);
            out.push_back(KSGeodesy::direct(along, 120, ((i * 37) % 200 - 100) * 18.52));
        }
        return out;
    }();
    return p;
}

RNAVWayptRef fix(const char* type)
{
    RNAVWayptRef w(new RNAVWaypt(type, "FIX", kFix));
    w->inboundRadialDeg = 30;
    w->timeOrDistance = 60;
    return w;
}

void BM_LegUpdate(benchmark::State& state)
{
    KinematicHost host;
    host.position = kStart;
    host.previous.position = kStart;
    host.previous.valid = true;
    LegWayptCtl leg(host, fix("basic"));
    leg.init();
    const std::vector<KSGeod>& p = points();
    std::size_t i = 0;
    for (auto _ : state) {
        host.position = p[i++ & 4095];
        leg.update(0.1);
        benchmark::DoNotOptimize(leg.courseErrorNm());
    }
}
BENCHMARK(BM_LegUpdate)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

/// The leg update's geodesics by hand: start to aircraft, aircraft to fix, the point abeam,
/// and abeam to fix.
void BM_PlainLegGeodesics(benchmark::State& state)
{
    const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
    const std::vector<KSGeod>& p = points();
    const double slat = kStart.getLatitudeDeg(), slon = kStart.getLongitudeDeg();
    const double flat = kFix.getLatitudeDeg(), flon = kFix.getLongitudeDeg();
    std::size_t i = 0;
    for (auto _ : state) {
        const KSGeod& a = p[i++ & 4095];
        double s1 = 0, az1 = 0, az2 = 0, s2 = 0, bz1 = 0, bz2 = 0, lat = 0, lon = 0, s3 = 0, cz1 = 0, cz2 = 0;
        g.Inverse(slat, slon, a.getLatitudeDeg(), a.getLongitudeDeg(), s1, az1, az2);
        g.Inverse(a.getLatitudeDeg(), a.getLongitudeDeg(), flat, flon, s2, bz1, bz2);
        g.Direct(slat, slon, 30, s1, lat, lon);
        g.Inverse(lat, lon, flat, flon, s3, cz1, cz2);
        benchmark::DoNotOptimize(az1 + bz1 + cz1 + s2);
    }
}
BENCHMARK(BM_PlainLegGeodesics)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

/// A controller flown by the kinematic aircraft, made anew when it is done.
template <class Make>
void flyForEver(benchmark::State& state, Make make)
{
    KinematicHost host;
    host.groundSpeed = 120;
    std::unique_ptr<WayptController> c;
    for (auto _ : state) {
        if (!c || c->isDone()) {
            host.position = kStart;
            host.track = 30;
            c = make(host);
            c->init();
        }
        host.fly(*c, 0.1);
    }
}

void BM_HoldFlown(benchmark::State& state)
{
    flyForEver(state, [](KinematicHost& host) {
        auto h = std::make_unique<HoldCtl>(host, fix("hold"));
        h->setHoldCount(-1);  // circuits until the benchmark ends
        return std::unique_ptr<WayptController>(std::move(h));
    });
}
BENCHMARK(BM_HoldFlown)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

void BM_LegFlown(benchmark::State& state)
{
    flyForEver(state, [](KinematicHost& host) { return std::unique_ptr<WayptController>(new LegWayptCtl(host, fix("basic"))); });
}
BENCHMARK(BM_LegFlown)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_LegUpdate", "BM_PlainLegGeodesics", "a leg controller's update",
          "the same geodesics with GeographicLib in a plain loop", 1.2},
         {"BM_HoldFlown", "BM_LegFlown", "a hold controller flown round its racetrack",
          "a leg controller flown along its leg", 1.3}});
}
