// Projecting a million coastline points about a map centre, as the launcher maps do on each
// paint, against GeographicLib's AzimuthalEquidistant::Forward on the same points.
#include "bench/common/ratio_reporter.hpp"
#include "src/Launcher/location/map_projection.hpp"

#include <GeographicLib/AzimuthalEquidistant.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Times the projection of one shared set of random points about a fixed centre, once through the
// launcher's geodToPlane and once through GeographicLib. The points are made on first use, ahead
// of the timed loops, and both loops add up the plane coordinates so that the work has a result
// the compiler must keep. The two sums are not compared with each other.
constexpr double kDeg = 0.017453292519943295;
constexpr double kCentreLat = 49.19;
constexpr double kCentreLon = -123.18;

struct Point { double latDeg; double lonDeg; };

// A ragged shore within about 150 km of the centre, the reach of a launcher map.
const std::vector<Point>& coastline()
{
    static const std::vector<Point> points = [] {
        // The fixed seed gives the same points on each run with the same standard library.
        std::mt19937 rng(11);
        std::uniform_real_distribution<double> off(-1.3, 1.3);
        std::vector<Point> out(1000000);
        // Latitude is drawn before longitude, as a braced list is evaluated left to right.
        // Longitude reaches 1.3 * 1.5 = 1.95 degrees, which at 49.19 north spans about as much
        // ground as 1.27 degrees of latitude, so the patch is nearly square.
        for (Point& p : out)
            p = {kCentreLat + off(rng), kCentreLon + off(rng) * 1.5};
        return out;
    }();
    return points;
}

void BM_Launcher_ProjectCoastline(benchmark::State& state)
{
    const auto& points = coastline();
    const KSGeod centre = KSGeod::fromDeg(kCentreLon, kCentreLat);
    for (auto _ : state) {
        double sum = 0;
        for (const Point& p : points) {
            // fromDeg takes longitude first, unlike Point and Forward. Building the KSGeod is part
            // of the timed work.
            const QPointF q = aerovane::launcher::geodToPlane(KSGeod::fromDeg(p.lonDeg, p.latDeg), centre);
            sum += q.x() + q.y();
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_GeographicLib_AzimuthalEquidistantForward(benchmark::State& state)
{
    const auto& points = coastline();
    const GeographicLib::AzimuthalEquidistant projection(GeographicLib::Geodesic::WGS84());
    for (auto _ : state) {
        double sum = 0;
        for (const Point& p : points) {
            // Forward also returns an azimuth and a reciprocal scale; they need somewhere to go
            // but stay out of the sum.
            double x = 0, y = 0, azi = 0, rk = 0;
            projection.Forward(kCentreLat, kCentreLon, p.latDeg, p.lonDeg, x, y, azi, rk);
            sum += x - y;
        }
        benchmark::DoNotOptimize(sum);
    }
}

} // namespace

BENCHMARK(BM_Launcher_ProjectCoastline)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_GeographicLib_AzimuthalEquidistantForward)->Unit(benchmark::kMillisecond)->Repetitions(5);

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Launcher_ProjectCoastline", "BM_GeographicLib_AzimuthalEquidistantForward",
         "projecting 10^6 coastline points", "GeographicLib AzimuthalEquidistant::Forward", 1.0},
    });
}
