// Parsing weather reports with their descriptions, against one std::regex pass that only
// splits the same lines into groups. Each side reads its 1e5 reports as five runs of a fifth
// of them each, in the same order, the median its figure: as one run each, a slow spell of a
// core that fell on one side decided the ratio (1.75 in one quiet run, 2.28 in the next). The
// reports are made before either side's timing.

#include "bench/common/ratio_reporter.hpp"
#include "keelson/weather/metar.hpp"

#include <cstdio>
#include <regex>
#include <span>
#include <string>
#include <vector>

namespace {

// 1e5 lines: the examples, and generated ones with varied wind, visibility, clouds and weather.
const std::vector<std::string>& reports()
{
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> v = {
            "KSFO 121756Z 28012G20KT 10SM FEW010 SCT200 18/11 A3002",
            "METAR LFPG 011230Z AUTO 24008KT 9999 -RA BKN012 OVC025 09/07 Q0998 NOSIG",
            "KJFK 201151Z 18005KT 1 1/2SM BR OVC003 M01/M02 A2992",
            "EGLL 201150Z 27010KT 9999 R24L/P1500VM0800FT/D +TSRAGR FEW040CB 12/05 Q1013 88290135",
        };
        const char* weather[] = {"", "-RA ", "+SN ", "BR ", "VCSH ", "-DZ FG "};
        const char* cover[] = {"FEW", "SCT", "BKN", "OVC"};
        char line[160];
        for (int i = 0; v.size() < 100000; ++i) {
            std::snprintf(line, sizeof line, "K%03d %02d%02d%02dZ %03d%02dKT %04d %s%s%03d %s%03d %02d/%02d A%04d",
                          i % 1000, 1 + i % 28, i % 24, i % 60, (i * 10) % 360, i % 40, 1000 + (i * 37) % 8999,
                          weather[i % 6], cover[i % 4], 5 + i % 200, cover[(i + 1) % 4], 50 + i % 300, i % 35,
                          i % 20, 2900 + i % 150);
            v.emplace_back(line);
        }
        return v;
    }();
    return lines;
}

constexpr int kRuns = 5;

// The fifth of the reports a side's next run reads: each side counts its own runs, so both
// read the same fifths in the same order whatever order the runs interleave in.
std::span<const std::string> nextFifth(int& run)
{
    const std::vector<std::string>& all = reports();
    const size_t n = all.size() / kRuns, first = size_t(run++ % kRuns) * n;
    return {all.data() + first, n};
}

void BM_Metar_ParseAndDescribe(benchmark::State& state)
{
    static int run = 0;
    const std::span<const std::string> lines = nextFifth(run);
    size_t chars = 0;
    for (auto _ : state) {
        for (const std::string& r : lines) {
            KSMetar m(r);
            chars += m.getDescription(-1).size();
        }
    }
    benchmark::DoNotOptimize(chars);
}

void BM_Metar_RegexSplit(benchmark::State& state)
{
    static int run = 0;
    const std::span<const std::string> lines = nextFifth(run);
    const std::regex group("[^ ]+");
    size_t groups = 0;
    for (auto _ : state) {
        for (const std::string& r : lines)
            for (auto it = std::sregex_iterator(r.begin(), r.end(), group); it != std::sregex_iterator(); ++it)
                ++groups;
    }
    benchmark::DoNotOptimize(groups);
}

BENCHMARK(BM_Metar_ParseAndDescribe)->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Metar_RegexSplit)->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_Metar_ParseAndDescribe", "BM_Metar_RegexSplit", "1e5 reports parsed and described",
          "std::regex group split of the same reports", 2.0}});
}
