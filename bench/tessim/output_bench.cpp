// Text-file output: 1e5 rows of 300 property columns with a flush after every row, against
// fprintf("%.10g") and fflush of the same property values into a file of the same run.
#include "bench/common/ratio_reporter.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/io/io_settings.hpp"
#include "src/FDM/Tessim/io/output_file.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace Tessim;

namespace {

constexpr int kRows = 100000;
constexpr int kColumns = 300;

std::string scratch()
{
    // A function-local static is initialised once, so both benchmarks share a single directory.
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is a mutable string.
    static std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessim-output-bench-XXXXXX").string();
        return std::string(mkdtemp(pattern.data()));
    }();
    return dir;
}

struct Setup {
    AVFDMExec exec;
    std::vector<KSPropertyNode*> nodes;
    Setup()
    {
        exec.SetDeltaT(1.0 / 120.0);
        for (int i = 0; i < kColumns; ++i) {
            KSPropertyNode* n = exec.GetPropertyManager()->GetNode("bench/value-" + std::to_string(i), true);
            n->setDoubleValue(1.0 / (i + 3.0) * 1234.5);
            nodes.push_back(n);
        }
    }
};

void BM_TextFileRows(benchmark::State& state)
{
    Setup s;
    IOSettings().outputFolder = KSPath::fromUtf8(scratch());
    auto out = std::make_unique<AVOutputTextFile>(&s.exec);
    out->SetOutputName("rows.csv");
    // This matches the 1/120 s step that Setup gives the executive, so one IncrTime corresponds to
    // one output period.
    out->SetRateHz(120.0);
    out->SetOutputProperties(s.nodes);
    out->ResetToStart();
    for (auto _ : state)
        for (int r = 0; r < kRows; ++r) {
            s.exec.IncrTime();
            // One column changes per row, cycling through all 300: row 301 sets column 1 to 150.5.
            // BM_FprintfRows makes the same change, so both sides format the same values.
            s.nodes[size_t(r % kColumns)]->setDoubleValue(r * 0.5);
            out->RunOutput();
        }
    // The writer goes before its file is removed, and while the executive it points to is still
    // alive.
    out.reset();
    std::filesystem::remove(scratch() + "/rows.csv");
}

void BM_FprintfRows(benchmark::State& state)
{
    Setup s;
    const std::string file = scratch() + "/reference.csv";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    for (auto _ : state)
        for (int r = 0; r < kRows; ++r) {
            s.exec.IncrTime();
            s.nodes[size_t(r % kColumns)]->setDoubleValue(r * 0.5);
            // The simulation time leads each line, so a row holds 301 fields: the time and the 300
            // properties.
            std::fprintf(f, "%.10g", s.exec.GetSimTime());
            for (KSPropertyNode* n : s.nodes)
                std::fprintf(f, ",%.10g", n->getDoubleValue());
            std::fputc('\n', f);
            std::fflush(f);
        }
    std::fclose(f);
    std::filesystem::remove(file);
}

// A fixed single iteration makes one pass of 100000 rows the whole measurement; the library would
// otherwise choose the number of passes itself.
BENCHMARK(BM_TextFileRows)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FprintfRows)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_TextFileRows", "BM_FprintfRows", "1e5 CSV rows of 300 columns, flushed", "fprintf %.10g + fflush", 1.5}});
}
