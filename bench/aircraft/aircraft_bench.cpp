// The aircraft's hot paths against their references, in the same run:
// - 10^7 reads and writes of tied /controls nodes (through each control's clamping setter)
//   against the same through held pointers to plain double nodes;
// - 10^6 Mach-from-IAS and ground-speed queries of the performance model against the
//   closed-form standard-atmosphere formulas in a plain loop.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/bench_globals.hpp"

#include "src/Aircraft/aircraft_performance.hpp"
#include "src/Aircraft/controls.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kControlOps = 10'000'000;
constexpr int kPerfQueries = 1'000'000;

std::vector<std::string> controlPaths()
{
    std::vector<std::string> paths = {"/controls/flight/aileron-trim", "/controls/flight/elevator",
                                      "/controls/flight/rudder", "/controls/gear/brake-left"};
    for (int e = 0; e < 12; ++e)
        paths.push_back("/controls/engines/engine[" + std::to_string(e) + "]/throttle");
    return paths;
}

// Half reads, half writes, over the held nodes in turn.
void readWrite(benchmark::State& state, const std::vector<KSPropertyNode*>& nodes)
{
    for (auto _ : state) {
        double sum = 0;
        const size_t n = nodes.size();
        for (int i = 0; i < kControlOps / 2; ++i) {
            KSPropertyNode* node = nodes[size_t(i) % n];
            node->setDoubleValue((i & 1023) * 0.0009765625);
            sum += node->getDoubleValue();
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_Controls_Tied(benchmark::State& state)
{
    bench::globals();
    KSSharedPtr<AVControls> controls(new AVControls);
    controls->bind();
    std::vector<KSPropertyNode*> nodes;
    for (const std::string& path : controlPaths())
        nodes.push_back(avGetNode(path));
    readWrite(state, nodes);
    controls->unbind();
}

void BM_Controls_PlainDouble(benchmark::State& state)
{
    KSPropertyNode_ptr root(new KSPropertyNode);
    std::vector<KSPropertyNode*> nodes;
    for (const std::string& path : controlPaths()) {
        KSPropertyNode* node = root->getNode(path, true);
        node->setDoubleValue(0);
        nodes.push_back(node);
    }
    readWrite(state, nodes);
}

void BM_Perf_Model(benchmark::State& state)
{
    KSPropertyNode_ptr root(new KSPropertyNode);
    root->setStringValue("aircraft/performance/icao-category", "C");
    const AircraftPerformance perf(root.get());
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kPerfQueries / 2; ++i) {
            const int altitude = (i * 37) % 40000;
            sum += computeMachFromIAS(150 + (i & 127), altitude);
            sum += perf.groundSpeedKnotsAt(altitude);
        }
        benchmark::DoNotOptimize(sum);
    }
}

// The same formulas written out for one bracket, without lookup or logging.
void BM_Perf_ClosedForm(benchmark::State& state)
{
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < kPerfQueries / 2; ++i) {
            const int altitude = (i * 37) % 40000;
            auto pressure = [](double ft) {
                return ft <= 36089 ? 29.92126 * std::pow(1 - 6.8755856e-6 * ft, 5.2558797)
                                   : 6.683239562734 * std::exp(-4.806346e-5 * (ft - 36089));
            };
            auto mach = [&](double ias, double ft) {
                const double r = ias / 661.4786;
                const double imp = (std::pow(1 + 0.2 * r * r, 3.5) - 1) * 29.92126 / pressure(ft);
                return std::sqrt(5 * (std::pow(imp + 1, 0.2857142857142857) - 1));
            };
            sum += mach(150 + (i & 127), altitude);
            const double kelvin = (altitude <= 36089 ? 15 - 0.0019812 * altitude : -56.5) + 273.15;
            const double m = altitude > 18000 ? 0.8 : mach(altitude > 10000 ? 270 : (altitude > 4000 ? 200 : 150), altitude);
            sum += int(38.967854 * std::sqrt(kelvin) * m);
        }
        benchmark::DoNotOptimize(sum);
    }
}

} // namespace

BENCHMARK(BM_Controls_PlainDouble)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Controls_Tied)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Perf_ClosedForm)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Perf_Model)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Controls_Tied", "BM_Controls_PlainDouble", "10^7 reads and writes of tied /controls nodes",
         "held pointers to plain double nodes", 1.5},
        {"BM_Perf_Model", "BM_Perf_ClosedForm", "10^6 Mach-from-IAS and ground-speed queries",
         "closed-form ISA formulas in a plain loop", 1.0},
    });
}
