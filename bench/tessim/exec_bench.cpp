// The executive's frame and its property catalogue.
//
// Frame: one frame of a test aircraft with 4 engines, 8 tanks and 20 contact units at rest on
// its wheels, against the sixteen models' runs alone in the same frames: the frame is made
// step by step as the executive makes it (input copies, then the run, for each model), and
// only the runs are timed, so the models see the inputs and states a real frame gives them;
// the ratio is the share of the input copies and the frame's own work (goal: under 10 % of
// the frame). The cost of an empty timed window (the two clock reads) is measured first and
// taken off each run's time.
// The models run again and again on the inputs of one frame (no copies at all) are reported
// beside it for comparison: stale inputs let the ground friction solve start from its last
// answer and keep derived values cached, so those runs do less than a frame's. The
// propulsion model's share of the frame is reported too.
//
// Catalogue: the catalogue of 20k to 100k nodes against a plain recursive walk that builds the
// same entry strings (goal: within 2x at every size, so it stays linear).

#include "bench/common/ratio_reporter.hpp"
#include "bench/tessim/quad_aircraft.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/initial_condition.hpp"
#include "src/FDM/Tessim/models/model.hpp"
#include "src/FDM/Tessim/propulsion/propulsion.hpp"
#include "src/FDM/Tessim/vehicle/propagate.hpp"

#include "keelson/platform/filesystem.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

using namespace Tessim;

namespace {

std::string folder() { return tessimbench::quadAircraftFolder(); }

std::unique_ptr<AVFDMExec> loadedQuad()
{
    auto exec = std::make_unique<AVFDMExec>(nullptr);
    const KSPath dir = KSPath::fromUtf8(folder());
    if (!exec->LoadModel(dir, dir / "quad" / "Engines", dir / "quad" / "Systems", "quad", true))
        std::abort();
    exec->GetIC()->SetAltitudeAboveGroundFt(4.9);
    exec->RunIC();
    for (int i = 0; i < 240; ++i)
        exec->Run();
    return exec;
}

void BM_Exec_Frame(benchmark::State& state)
{
    auto exec = loadedQuad();
    for (auto _ : state)
        exec->Run();
}

void BM_Exec_ModelsAlone(benchmark::State& state)
{
    auto exec = loadedQuad();
    for (auto _ : state) {
        exec->IncrTime();
        for (int i = 0; i < AVFDMExec::eNumStandardModels; ++i)
            if (AVModel* m = exec->GetModel(i))
                m->Run(false);
    }
}

void BM_Exec_ModelsInFrame(benchmark::State& state)
{
    auto exec = loadedQuad();
    AVModel* propagate = exec->GetModel(AVFDMExec::ePropagate);
    constexpr int kWindows = 200000;
    std::chrono::steady_clock::duration empty{};
    for (int i = 0; i < kWindows; ++i) {
        const auto start = std::chrono::steady_clock::now();
        empty += std::chrono::steady_clock::now() - start;
    }
    const double window = std::chrono::duration<double>(empty).count() / kWindows;
    int runs = 0;
    for (int i = 0; i < AVFDMExec::eNumStandardModels; ++i)
        runs += exec->GetModel(i) != nullptr;
    for (auto _ : state) {
        exec->IncrTime();
        std::chrono::steady_clock::duration models{};
        for (int i = 0; i < AVFDMExec::eNumStandardModels; ++i) {
            AVModel* m = exec->GetModel(i);
            if (!m)
                continue;
            exec->LoadInputs(unsigned(i));
            const auto start = std::chrono::steady_clock::now();
            m->Run(false);
            models += std::chrono::steady_clock::now() - start;
            if (m == propagate)
                benchmark::DoNotOptimize(exec->GetPropagate()->GetLastDistanceAGL());
        }
        state.SetIterationTime(std::max(0.0, std::chrono::duration<double>(models).count() - runs * window));
    }
}

void BM_Exec_PropulsionAlone(benchmark::State& state)
{
    auto exec = loadedQuad();
    AVModel* propulsion = exec->GetModel(AVFDMExec::ePropulsion);
    for (auto _ : state)
        propulsion->Run(false);
}

// A tree of `n` leaves below the executive: groups of ten, some indexed.
void fillTree(AVFDMExec& exec, int n)
{
    KSPropertyNode* root = exec.GetPropertyRoot();
    for (int i = 0; i < n; ++i)
        root->getNode("bench/group" + std::to_string(i / 10) + "/leaf", i % 10, true)->setDoubleValue(i);
}

void BM_Catalog_Build(benchmark::State& state)
{
    AVFDMExec exec;
    fillTree(exec, int(state.range(0)));
    for (auto _ : state) {
        exec.BuildPropertyCatalog();
        benchmark::DoNotOptimize(exec.GetPropertyCatalog().data());
    }
}

void walk(const KSPropertyNode* node, const std::string& base, std::vector<std::string>& out)
{
    for (int i = 0; i < node->nChildren(); ++i) {
        const KSPropertyNode* child = node->getChild(i);
        std::string path = base + "/" + child->getNameString();
        if (child->getIndex() != 0)
            path += "[" + std::to_string(child->getIndex()) + "]";
        if (child->nChildren() == 0)
            out.push_back(path.substr(path.rfind("/fdm/tessim/", 0) == 0 ? 12 : 0) + " (RW)");
        else
            walk(child, path, out);
    }
}

void BM_Catalog_PlainWalk(benchmark::State& state)
{
    AVFDMExec exec;
    fillTree(exec, int(state.range(0)));
    for (auto _ : state) {
        std::vector<std::string> out;
        walk(exec.GetPropertyRoot(), "/fdm/tessim", out);
        benchmark::DoNotOptimize(out.data());
    }
}

} // namespace

BENCHMARK(BM_Exec_Frame)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_Exec_ModelsAlone)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_Exec_ModelsInFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_Exec_PropulsionAlone)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_Catalog_Build)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Catalog_PlainWalk)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_Exec_Frame", "BM_Exec_ModelsInFrame", "executive frame (4 engines, 8 tanks, 20 contacts)",
          "the sixteen models' runs in the same frames", 1.1},
         {"BM_Exec_Frame", "BM_Exec_ModelsAlone", "executive frame", "the models on one frame's inputs (a stated limit)", 1.5},
         {"BM_Exec_PropulsionAlone", "BM_Exec_Frame", "propulsion run", "the whole frame (its share: a stated limit)", 0.1},
         {"BM_Catalog_Build/20000", "BM_Catalog_PlainWalk/20000", "property catalogue, 20k nodes",
          "plain recursive walk", 2.0},
         {"BM_Catalog_Build/100000", "BM_Catalog_PlainWalk/100000", "property catalogue, 100k nodes",
          "plain recursive walk", 2.0}});
}
