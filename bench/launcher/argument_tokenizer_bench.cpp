// The additional-arguments box split into options: 1 MB of option text (options with plain,
// quoted and "=" values, comments and line breaks, as a pasted list looks) through the
// launcher's tokenizer, against Qt's QProcess::splitCommand on the same text.

#include "bench/common/ratio_reporter.hpp"
#include "src/Launcher/argument_tokenizer.hpp"

#include <QProcess>
#include <QString>

#include <benchmark/benchmark.h>

namespace {

// Builds one option text and times two splitters on it, the launcher's tokenizer and
// QProcess::splitCommand. Both benchmarks fetch the text before their timed loop, so the first to
// run pays for building it outside the timing and the second reads the same object. The table in
// main refers to the benchmarks by function name, so a rename has to reach it too.
const QString& argumentText()
{
    static const QString text = [] {
        const QString lines[] = {
            QStringLiteral("--aircraft=petrel --airport=CYVR --runway=26R\n"),
            QStringLiteral("--prop:/sim/name=\"a longer name with blanks\" --timeofday=noon\n"),
            QStringLiteral("--metar=\"XXXX 012345Z 24008KT 9999 FEW045 SCT120 20/09 Q1021\"\n"),
            QStringLiteral("--prop:/sim/rendering/multi-samples=4 --console --fg-scenery=/data/scenery\n"),
            QStringLiteral("--callsign=AB-12 --prop:/environment/weather-scenario=Fair --enable-freeze\n"),
        };
        QString all;
        // reserve counts characters, not bytes, so this is twice the 524,288 at which the loop
        // stops. The last line may run a little past that mark without a reallocation.
        all.reserve(1 << 20);
        for (int i = 0; all.size() < (1 << 20) / 2; ++i) // 2 bytes per character
            all += lines[i % 5];
        return all;
    }();
    return text;
}

void BM_LauncherArgumentTokenizer(benchmark::State& state)
{
    const QString& text = argumentText();
    // Declared outside the loop, so storage the vector holds can carry over between iterations,
    // whereas the QStringList in the other benchmark is built and destroyed in each.
    std::vector<ArgumentToken> tokens;
    for (auto _ : state) {
        LauncherArgumentTokenizer::tokenize(text, tokens);
        benchmark::DoNotOptimize(tokens.data());
    }
    // Set after the loop, when the iteration count is final; QString holds two bytes per UTF-16
    // unit.
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

void BM_QProcessSplitCommand(benchmark::State& state)
{
    const QString& text = argumentText();
    for (auto _ : state) {
        QStringList words = QProcess::splitCommand(text);
        benchmark::DoNotOptimize(words);
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

BENCHMARK(BM_LauncherArgumentTokenizer)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_QProcessSplitCommand)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_LauncherArgumentTokenizer", "BM_QProcessSplitCommand", "tokenizing 1 MB of argument text",
         "QProcess::splitCommand on the same text", 1.5},
    });
}
