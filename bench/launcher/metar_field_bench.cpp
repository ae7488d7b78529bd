// The Environment page's METAR check over 10,000 texts as the field hands them over (Qt
// strings, checked by the launcher), against the environment's METAR parser alone on the same
// texts as standard strings. Three texts in four are reports, the rest do not parse.

#include "bench/common/ratio_reporter.hpp"
#include "keelson/debug/logstream.hpp"
#include "src/Launcher/metar_check.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Makes 10,000 texts once, each as a standard string and as a QString, and counts how many pass
// the launcher's check and how many the bare parser accepts. The conversion to QString happens
// while the set is built, so it is in neither timing.
constexpr int kTexts = 10000;

struct Texts {
    Texts()
    {
        // The log level is set for the whole process and not put back, so it covers both
        // benchmarks, whichever runs first.
        ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
        const char* stations[] = {"KSFO", "CYVR", "EGLL", "LFPG", "RJTT"};
        for (int i = 0; i < kTexts; ++i) {
            std::string text;
            // Every fourth text, from i = 3 on, is plain words: 2,500 in all.
            if (i % 4 == 3) {
                text = "hello world " + std::to_string(i);
            } else {
                char buffer[160];
                // For i = 1 this gives "CYVR 020101Z 01006KT 10SM FEW009 SCT250 06/01 A2951". The
                // remainders keep the fields in range: days 1 to 28, hours below 24, wind
                // directions below 360.
                std::snprintf(buffer, sizeof buffer, "%s %02d%02d%02dZ %03d%02dKT %s FEW%03d SCT250 %02d/%02d A%04d",
                              stations[i % 5], 1 + i % 28, i % 24, i % 60, (i * 10) % 360, 5 + i % 20,
                              i % 2 ? "10SM" : "9999", 8 + i % 40, 5 + i % 25, i % 15, 2950 + i % 100);
                text = buffer;
            }
            plain.push_back(text);
            qt.push_back(QString::fromStdString(text));
        }
    }
    std::vector<std::string> plain;
    std::vector<QString> qt;
};

const Texts& texts()
{
    static const Texts instance;
    return instance;
}

void BM_MetarField_Validate(benchmark::State& state)
{
    const Texts& t = texts();
    for (auto _ : state) {
        int valid = 0;
        for (const QString& text : t.qt)
            valid += aerovane::launcher::isValidMetarText(text) ? 1 : 0;
        benchmark::DoNotOptimize(valid);
    }
}

void BM_MetarParser_Alone(benchmark::State& state)
{
    const Texts& t = texts();
    for (auto _ : state) {
        int valid = 0;
        for (const std::string& text : t.plain) {
            // The constructor reports a text it cannot parse by throwing, so the count is raised
            // only after it returns. The cost of throwing and catching is part of this timing.
            try {
                const KSMetar parsed(text);
                benchmark::DoNotOptimize(&parsed);
                ++valid;
            } catch (const ks_exception&) {
            }
        }
        benchmark::DoNotOptimize(valid);
    }
}

} // namespace

// Wall-clock time, not the thread's CPU time, decides the iteration count in both benchmarks.
BENCHMARK(BM_MetarField_Validate)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_MetarParser_Alone)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_MetarField_Validate", "BM_MetarParser_Alone", "the METAR field's check of 10,000 texts",
         "the METAR parser alone on the same texts", 1.2},
    });
}
