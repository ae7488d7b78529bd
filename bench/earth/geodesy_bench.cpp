// Geodesic problems on WGS84: a million inverse and a million direct solutions, ours
// against GeographicLib's C++ library on the same positions, reported as time ratios.

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <GeographicLib/Geodesic.hpp>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "keelson/math/geodesy.hpp"

namespace {

constexpr int kSolutions = 1000000;

struct Problem {
    double lat1, lon1, lat2, lon2; // degrees, for the inverse problem
    double course, distance;       // degrees and metres, for the direct problem
};

// Positions spread over the whole globe, the same for every run.
const std::vector<Problem>& problems()
{
    static const std::vector<Problem> list = [] {
        std::mt19937_64 rng(20261221);
        std::uniform_real_distribution<double> lat(-89.0, 89.0), lon(-180.0, 180.0), course(0.0, 360.0),
            dist(1.0, 1.9e7);
        std::vector<Problem> v(kSolutions);
        for (auto& p : v)
            p = {lat(rng), lon(rng), lat(rng), lon(rng), course(rng), dist(rng)};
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
            KSGeodesy::inverse(KSGeod::fromDeg(p.lon1, p.lat1), KSGeod::fromDeg(p.lon2, p.lat2), c1, c2, s);
            sum += s;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kSolutions);
}

void BM_Inverse_GeographicLib(benchmark::State& state)
{
    const auto& ps = problems();
    const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
    for (auto _ : state) {
        double sum = 0.0;
        for (const auto& p : ps) {
            double s, a1, a2;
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

BENCHMARK(BM_Inverse_Keelson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inverse_GeographicLib)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Direct_Keelson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Direct_GeographicLib)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Inverse_Keelson", "BM_Inverse_GeographicLib"},
        {"BM_Direct_Keelson", "BM_Direct_GeographicLib"},
    });
}
