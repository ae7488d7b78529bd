// The petrel's whole model step in flight (propulsion, ground reactions, aerodynamics,
// flight controls, integration: one executive frame as the simulator runs it) against the
// simulated time that step covers. The reference reports, as its time, a thousandth of the
// model seconds that the measured frames fly, so that the ratio is 1000 x wall time over
// model time: at or under 1.0 means at least 1000 times real time (0.5: 2000 times).

#include "bench/common/ratio_reporter.hpp"

#include "src/FDM/Tessim/exec_probe.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

using namespace Tessim;

namespace {

constexpr int kFrames = 1200; // ten seconds at the simulator's 120 model steps a second
constexpr double kDt = 1.0 / 120.0;

// The petrel trimmed at 3000 ft and 100 kt with its engine running, or null when it
// cannot be loaded or trimmed.
std::unique_ptr<AVFDMExec> trimmedPetrel()
{
    auto exec = std::make_unique<AVFDMExec>(nullptr);
    exec->Setdt(kDt);
    const KSPath aircraft = KSPath(std::string(VANESIM_SOURCE_DATA_DIR) + "/Aircraft");
    if (!LoadProbeAircraft(*exec, aircraft, "petrel", KSPath("-")))
        return nullptr;
    auto set = [&](const char* path, double value) { exec->GetPropertyManager()->GetNode(path, true)->setDoubleValue(value); };
    set("ic/h-sl-ft", 3000.0);
    set("ic/vc-kts", 100.0);
    set("ic/lat-geod-deg", 37.6);
    set("ic/long-gc-deg", -122.4);
    set("fcs/throttle-cmd-norm", 0.7);
    set("fcs/mixture-cmd-norm", 1.0);
    if (!exec->RunIC())
        return nullptr;
    set("propulsion/set-running", -1);
    set("propulsion/magneto_cmd", 3);
    if (!exec->DoTrim(1))
        return nullptr;
    return exec;
}

void BM_Petrel_ModelStep(benchmark::State& state)
{
    std::unique_ptr<AVFDMExec> exec = trimmedPetrel();
    if (!exec) {
        state.SkipWithError("the petrel did not load or trim");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i)
            exec->Run();
        benchmark::DoNotOptimize(exec->GetSimTime());
    }
    const double altitude = exec->GetPropertyManager()->GetNode("position/h-sl-ft", true)->getDoubleValue();
    if (!(std::fabs(altitude - 3000.0) < 2000.0))
        state.SkipWithError("the petrel left its trimmed flight");
    state.counters["model_s_per_wall_s"] =
        benchmark::Counter(double(kFrames) * kDt * state.iterations(), benchmark::Counter::kIsRate);
}

// A thousandth of the model time the same frames fly, reported as this benchmark's time.
void BM_Petrel_ModelTime(benchmark::State& state)
{
    for (auto _ : state)
        state.SetIterationTime(kFrames * kDt / 1000.0);
}

BENCHMARK(BM_Petrel_ModelStep)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_Petrel_ModelTime)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_Petrel_ModelStep", "BM_Petrel_ModelTime",
          "petrel whole model step in flight, wall time",
          "a thousandth of the model time flown (1.0: 1000x real time)", 1.0}});
}
