// A tied flight-state property read, by path and through a held node, against a plain
// member read of the same value, in the same run.

#include "src/FDM/flight.hpp"
#include "src/Main/globals.hpp"

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

class BenchModel : public AVInterface
{
public:
    void update(double) override {}
};

struct Fixture {
    std::unique_ptr<AVGlobals> globals;
    KSSharedPtr<BenchModel> model;
    KSPropertyNode* node = nullptr;
    Fixture()
    {
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        model = new BenchModel;
        model->bind();
        model->set_Altitude(5000);
        node = globals->getPropRoot()->getNode("/position/altitude-ft");
    }
    ~Fixture() { model->unbind(); }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_TiedReadByPath(benchmark::State& state)
{
    KSPropertyNode* root = fixture().globals->getPropRoot();
    for (auto _ : state)
        benchmark::DoNotOptimize(root->getDoubleValue("/position/altitude-ft"));
}
BENCHMARK(BM_TiedReadByPath)->Apply(keelson::bench::shortRepetitions);

void BM_TiedReadByNode(benchmark::State& state)
{
    KSPropertyNode* node = fixture().node;
    for (auto _ : state)
        benchmark::DoNotOptimize(node->getDoubleValue());
}
BENCHMARK(BM_TiedReadByNode)->Apply(keelson::bench::shortRepetitions);

void BM_MemberRead(benchmark::State& state)
{
    AVInterface* model = fixture().model.get();
    benchmark::DoNotOptimize(model);
    for (auto _ : state) {
        benchmark::DoNotOptimize(model->get_Altitude());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemberRead)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        // The property is tied to the model's elevation times the unit factor, as its getter
        // works it out: a held node reads the member in place, a path adds the tree's look-up.
        {{"BM_TiedReadByNode", "BM_MemberRead", "altitude-ft through the held node", "the same getter called directly", 2.0},
         {"BM_TiedReadByPath", "BM_MemberRead", "altitude-ft by path", "the same getter called directly", 40.0}});
}
