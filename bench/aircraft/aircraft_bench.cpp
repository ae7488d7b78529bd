// The aircraft's hot paths against their references, in the same run:
// - 10^7 reads and writes of tied /controls nodes (through each control's clamping setter)
//   against the same through held pointers to plain double nodes;
// - 10^6 Mach-from-IAS and ground-speed queries of the performance model against the
//   closed-form standard-atmosphere formulas in a plain loop.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/bench_globals.hpp"
#include "bench/common/shared_runs.hpp"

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

// Half reads, half writes, over the held nodes in turn; the processor time of the thread.
double readWriteSeconds(const std::vector<KSPropertyNode*>& nodes)
{
    return keelson::bench::threadSeconds([&] {
        double sum = 0;
        const size_t n = nodes.size();
        for (int i = 0; i < kControlOps / 2; ++i) {
            KSPropertyNode* node = nodes[size_t(i) % n];
            node->setDoubleValue((i & 1023) * 0.0009765625);
            sum += node->getDoubleValue();
        }
        benchmark::DoNotOptimize(sum);
    });
}

// Both sides of the controls row are read from one loop (PairedRuns): each iteration runs
// the 10^7 operations over the tied nodes and over the plain ones, which of them first taking
// turns from one iteration to the next, each timed in the processor time of the thread, and
// the row is the median of the repetitions' own ratios. Run apart, each in five repetitions of
// its own beside three other programs, a slow spell of the core took both sides, but not
// alike (plain 9.2 -> 11.1 ms, tied 11.0 -> 18.9), and the row read 1.70 where three quiet
// runs read 1.18-1.20. A tied store and read-back take thirteen loads (the accessor, its
// variable and bounds) where a plain one takes five: with the index counted on instead of
// divided, the tied side reads 8.6 ms against 4.0, and the division each operation pays on
// both sides is what keeps the row near 1.2; a spell that leaves the core fewer loads a cycle
// takes that margin first. Eleven repetitions of three turns take 0.65 s (shuffled among the
// performance row's, as make bench runs the program, they spread over its 1.25 s), so that
// the median is a spell's only when the spell holds most of that.
constexpr int kControlTurns = 3;
constexpr int kControlRepetitions = 11;

keelson::bench::PairedRuns& controlRuns()
{
    static keelson::bench::PairedRuns runs(keelson::bench::PairedRuns::Turns::EachIteration);
    return runs;
}

void controlsSide(benchmark::State& state, bool tied)
{
    keelson::bench::PairedRuns& runs = controlRuns();
    if (runs.report(state, tied))
        return;
    bench::globals();
    KSSharedPtr<AVControls> controls(new AVControls);
    controls->bind();
    std::vector<KSPropertyNode*> tiedNodes;
    for (const std::string& path : controlPaths())
        tiedNodes.push_back(avGetNode(path));
    KSPropertyNode_ptr root(new KSPropertyNode);
    std::vector<KSPropertyNode*> plainNodes;
    for (const std::string& path : controlPaths()) {
        KSPropertyNode* node = root->getNode(path, true);
        node->setDoubleValue(0);
        plainNodes.push_back(node);
    }
    runs.runLoop(
        state, tied, [&](std::string&) { return readWriteSeconds(tiedNodes); },
        [&](std::string&) { return readWriteSeconds(plainNodes); });
    controls->unbind();
}

void BM_Controls_Tied(benchmark::State& state) { controlsSide(state, true); }

void BM_Controls_PlainDouble(benchmark::State& state) { controlsSide(state, false); }

double perfModelSeconds(const AircraftPerformance& perf)
{
    return keelson::bench::threadSeconds([&] {
        double sum = 0;
        for (int i = 0; i < kPerfQueries / 2; ++i) {
            const int altitude = (i * 37) % 40000;
            sum += computeMachFromIAS(150 + (i & 127), altitude);
            sum += perf.groundSpeedKnotsAt(altitude);
        }
        benchmark::DoNotOptimize(sum);
    });
}

// The same formulas written out for one bracket, without lookup or logging.
double closedFormSeconds()
{
    return keelson::bench::threadSeconds([] {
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
    });
}

// The performance row's sides are read from one loop as well: each repetition runs each side
// once, in the processor time of the thread, which of them first turning from one repetition
// to the next, and the row is the median of the repetitions' ratios. Run apart in wall time,
// one side's repetitions lost a quarter of their time to other programs' time slices and the
// other's did not (beside a loaded machine's builds), and the row read 1.12 where it reads 0.85.
constexpr int kPerfRepetitions = 9;

keelson::bench::PairedRuns& perfRuns()
{
    static keelson::bench::PairedRuns runs;
    return runs;
}

void perfSide(benchmark::State& state, bool model)
{
    keelson::bench::PairedRuns& runs = perfRuns();
    if (runs.report(state, model))
        return;
    KSPropertyNode_ptr root(new KSPropertyNode);
    root->setStringValue("aircraft/performance/icao-category", "C");
    const AircraftPerformance perf(root.get());
    runs.runLoop(
        state, model, [&](std::string&) { return perfModelSeconds(perf); },
        [](std::string&) { return closedFormSeconds(); });
}

void BM_Perf_Model(benchmark::State& state) { perfSide(state, true); }

void BM_Perf_ClosedForm(benchmark::State& state) { perfSide(state, false); }

} // namespace

BENCHMARK(BM_Controls_PlainDouble)
    ->UseManualTime()
    ->Iterations(kControlTurns)
    ->Repetitions(kControlRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Controls_Tied)
    ->UseManualTime()
    ->Iterations(kControlTurns)
    ->Repetitions(kControlRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Perf_ClosedForm)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(kPerfRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Perf_Model)->UseManualTime()->Iterations(1)->Repetitions(kPerfRepetitions)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    using keelson::bench::RatioPair;
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        RatioPair{"BM_Controls_Tied", "BM_Controls_PlainDouble", "10^7 reads and writes of tied /controls nodes",
                  "held pointers to plain double nodes", 1.5, {}, true},
        RatioPair{"BM_Perf_Model", "BM_Perf_ClosedForm", "10^6 Mach-from-IAS and ground-speed queries",
                  "closed-form ISA formulas in a plain loop", 1.0, {}, true},
    });
}
