// Geodesy on WGS84 against GeographicLib's C++ library on the same positions, in the same
// run: a million inverse and a million direct geodesic solutions (GeographicLib's Geodesic)
// and a million conversions each way between geodetic and earth-centred cartesian
// coordinates (GeographicLib's Geocentric). Beside each ratio stands the largest difference
// between the two answers over all the positions.

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Geodesic.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "keelson/math/geodesy.hpp"

namespace {

// An int, so the item counts below widen the iteration count to int64_t before multiplying; in 32
// bits the product would overflow from 2148 iterations on.
constexpr int kSolutions = 1000000;

// One entry feeds the inverse, the direct and both conversion benchmarks. problems() fills it from
// a braced list, so the order of the fields matters.
struct Problem {
    // Latitude comes first here and in GeographicLib's calls, while KSGeod::fromDeg and fromDegM
    // take longitude first. Swapped arguments would still compile, as all are doubles.
    double lat1, lon1, lat2, lon2; // degrees, for the inverse problem
    double course, distance;       // degrees and metres, for the direct problem
    double height;                 // metres, for the conversions (at lat1, lon1)
    double x, y, z;                // that position in cartesian coordinates (GeographicLib's)
};

// Positions spread over the whole globe, the same for every run.
const std::vector<Problem>& problems()
{
    // Built once. main() reaches it through differences() before any benchmark starts, and the
    // benchmarks fetch it ahead of their timed loops.
    static const std::vector<Problem> list = [] {
        // The standard fixes the output of mt19937_64 for a given seed but not the arithmetic of
        // uniform_real_distribution, so another standard library may produce other positions.
        std::mt19937_64 rng(20261221);
        // The latitudes stay a degree away from the poles, where longitude and course lose their
        // meaning. They are uniform in degrees, not in area, so positions lie denser towards the
        // poles. The longest distance, 19,000 km, is a little short of halfway round the globe.
        std::uniform_real_distribution<double> lat(-89.0, 89.0), lon(-180.0, 180.0), course(0.0, 360.0),
            dist(1.0, 1.9e7), height(-500.0, 40000.0);
        const GeographicLib::Geocentric& earth = GeographicLib::Geocentric::WGS84();
        std::vector<Problem> v(kSolutions);
        for (auto& p : v) {
            // A braced list is evaluated from left to right, so the draws from the shared
            // generator come in a fixed order. Adding or moving a draw changes all the positions
            // after it. The three zeros are x, y and z, which Forward sets next.
            p = {lat(rng), lon(rng), lat(rng), lon(rng), course(rng), dist(rng), height(rng), 0, 0, 0};
            // Both libraries later convert this same cartesian point back, and differences() uses
            // it as the reference for geodToCart.
            earth.Forward(p.lat1, p.lon1, p.height, p.x, p.y, p.z);
        }
        return v;
    }();
    return list;
}

void BM_Inverse_Keelson(benchmark::State& state)
{
    const auto& ps = problems();
    for (auto _ : state) {
        double sum = 0.0;
        for (const auto& p : ps) {
            double c1, c2, s;
            // Building the two KSGeod values from degrees is part of the timed work. The courses
            // c1 and c2 are computed but not used; only the distance goes into the sum.
            KSGeodesy::inverse(KSGeod::fromDeg(p.lon1, p.lat1), KSGeod::fromDeg(p.lon2, p.lat2), c1, c2, s);
            sum += s;
        }
        // The sum depends on each solution, so handing it over here keeps the compiler from
        // dropping the loop.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSolutions);
}

void BM_Inverse_GeographicLib(benchmark::State& state)
{
    const auto& ps = problems();
    // The shared WGS84 object is fetched before the loop, so setting up its series coefficients is
    // not timed.
    const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
    for (auto _ : state) {
        double sum = 0.0;
        for (const auto& p : ps) {
            double s, a1, a2;
            // This overload returns the distance and both azimuths, the counterpart of the
            // distance and two courses asked of KSGeodesy::inverse.
            g.Inverse(p.lat1, p.lon1, p.lat2, p.lon2, s, a1, a2);
            sum += s;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSolutions);
}

void BM_Direct_Keelson(benchmark::State& state)
{
    const auto& ps = problems();
    for (auto _ : state) {
        double sum = 0.0;
        for (const auto& p : ps) {
            KSGeod end;
            double reverse;
            KSGeodesy::direct(KSGeod::fromDeg(p.lon1, p.lat1), p.course, p.distance, end, reverse);
            // Radians here, degrees in the GeographicLib counterpart: the sums only keep the
            // results in use and are never compared with each other.
            sum += end.getLatitudeRad();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSolutions);
}

void BM_Direct_GeographicLib(benchmark::State& state)
{
    const auto& ps = problems();
    const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
    for (auto _ : state) {
        double sum = 0.0;
        for (const auto& p : ps) {
            double lat2, lon2, azi2;
            g.Direct(p.lat1, p.lon1, p.course, p.distance, lat2, lon2, azi2);
            sum += lat2;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSolutions);
}

void BM_GeodToCart_Keelson(benchmark::State& state)
{
    const auto& ps = problems();
    for (auto _ : state) {
        double sum = 0.0;
        // One component is enough for the sum. The KSGeod is built from degrees and metres inside
        // the timed loop.
        for (const auto& p : ps)
            sum += KSGeodesy::geodToCart(KSGeod::fromDegM(p.lon1, p.lat1, p.height)).x();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSolutions);
}

void BM_GeodToCart_GeographicLib(benchmark::State& state)
{
    const auto& ps = problems();
    const GeographicLib::Geocentric& earth = GeographicLib::Geocentric::WGS84();
    for (auto _ : state) {
        double sum = 0.0;
        for (const auto& p : ps) {
            double x, y, z;
            earth.Forward(p.lat1, p.lon1, p.height, x, y, z);
            sum += x;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSolutions);
}

void BM_CartToGeod_Keelson(benchmark::State& state)
{
    const auto& ps = problems();
    for (auto _ : state) {
        double sum = 0.0;
        // The input is the cartesian point stored by problems(), so neither side's time includes
        // making it.
        for (const auto& p : ps)
            sum += KSGeodesy::cartToGeod(KSVec3<double>(p.x, p.y, p.z)).getElevationM();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSolutions);
}

void BM_CartToGeod_GeographicLib(benchmark::State& state)
{
    const auto& ps = problems();
    const GeographicLib::Geocentric& earth = GeographicLib::Geocentric::WGS84();
    for (auto _ : state) {
        double sum = 0.0;
        for (const auto& p : ps) {
            double lat, lon, h;
            earth.Reverse(p.x, p.y, p.z, lat, lon, h);
            sum += h;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSolutions);
}

// The two sides of a pair have the same unit and number of repetitions: three for the geodesics,
// five for the conversions.
BENCHMARK(BM_Inverse_Keelson)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_Inverse_GeographicLib)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_Direct_Keelson)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_Direct_GeographicLib)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_GeodToCart_Keelson)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_GeodToCart_GeographicLib)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_CartToGeod_Keelson)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_CartToGeod_GeographicLib)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The largest differences between the two answers over all the positions: for the
// geodesics in metres of distance and of end position, for the conversions in metres of
// position (both answers turned into cartesian coordinates by GeographicLib).
struct Differences {
    // Each field is a running maximum of distances, which are never negative, so zero is a valid
    // start.
    double inverse = 0, direct = 0, toCart = 0, toGeod = 0;
};

// An untimed pass over the same positions as the benchmarks, solving each problem once per library
// and keeping the worst disagreement of each kind.
Differences differences()
{
    const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
    const GeographicLib::Geocentric& earth = GeographicLib::Geocentric::WGS84();
    // Gives the straight-line distance in metres between two geodetic positions. Comparing in
    // cartesian space avoids the jump in longitude: 180 and -180 degrees are the same point and
    // come out about 0 m apart, not 360 degrees.
    auto apart = [&](double lat1, double lon1, double h1, double lat2, double lon2, double h2) {
        double a[3], b[3];
        earth.Forward(lat1, lon1, h1, a[0], a[1], a[2]);
        earth.Forward(lat2, lon2, h2, b[0], b[1], b[2]);
        return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    };
    Differences d;
    for (const auto& p : problems()) {
        double c1, c2, s, gs, ga1, ga2;
        KSGeodesy::inverse(KSGeod::fromDeg(p.lon1, p.lat1), KSGeod::fromDeg(p.lon2, p.lat2), c1, c2, s);
        g.Inverse(p.lat1, p.lon1, p.lat2, p.lon2, gs, ga1, ga2);
        // Only the distances are compared; the courses at the two ends do not enter the figure.
        d.inverse = std::max(d.inverse, std::fabs(s - gs));

        KSGeod end;
        double reverse, lat2, lon2, azi2;
        KSGeodesy::direct(KSGeod::fromDeg(p.lon1, p.lat1), p.course, p.distance, end, reverse);
        g.Direct(p.lat1, p.lon1, p.course, p.distance, lat2, lon2, azi2);
        // Both end points are placed at height 0, so this measures the horizontal error alone.
        d.direct = std::max(d.direct, apart(end.getLatitudeDeg(), end.getLongitudeDeg(), 0, lat2, lon2, 0));

        const KSVec3<double> cart = KSGeodesy::geodToCart(KSGeod::fromDegM(p.lon1, p.lat1, p.height));
        // Both points are already cartesian, so they are subtracted directly without apart().
        d.toCart = std::max(d.toCart, std::hypot(cart.x() - p.x, cart.y() - p.y, cart.z() - p.z));

        const KSGeod back = KSGeodesy::cartToGeod(KSVec3<double>(p.x, p.y, p.z));
        // The reference is the position from which x, y and z were computed, not a call to
        // Reverse. The figure is thus the error of a round trip: out with GeographicLib's Forward,
        // back with cartToGeod.
        d.toGeod = std::max(d.toGeod, apart(back.getLatitudeDeg(), back.getLongitudeDeg(), back.getElevationM(),
                                            p.lat1, p.lon1, p.height));
    }
    return d;
}

std::string withDifference(const char* work, double metres)
{
    char text[160];
    // snprintf cuts a longer text to 159 characters and a terminator. A difference of 0.000000123
    // prints as 1.2e-07.
    std::snprintf(text, sizeof text, "%s (largest difference %.1e m)", work, metres);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come first, since the labels below contain its results. It therefore runs in full
    // whatever the command line asks for.
    const Differences d = differences();
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Inverse_Keelson", "BM_Inverse_GeographicLib", withDifference("geodesic inverse, 1e6", d.inverse),
         "GeographicLib Geodesic", 1.0},
        {"BM_Direct_Keelson", "BM_Direct_GeographicLib", withDifference("geodesic direct, 1e6", d.direct),
         "GeographicLib Geodesic", 1.0},
        {"BM_GeodToCart_Keelson", "BM_GeodToCart_GeographicLib", withDifference("geodetic to cartesian, 1e6", d.toCart),
         "GeographicLib Geocentric", 1.0},
        {"BM_CartToGeod_Keelson", "BM_CartToGeod_GeographicLib", withDifference("cartesian to geodetic, 1e6", d.toGeod),
         "GeographicLib Geocentric", 1.0},
    });
}
