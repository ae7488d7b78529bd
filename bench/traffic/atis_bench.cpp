// 10,000 ATIS texts of CYVR from the shipped template and words against concatenating the
// same words into a string (the floor of any encoder), both sides read from one loop.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"
#include "src/ATC/atis/atis_encoder.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/locale.hpp"
#include "src/Navaids/navdatacache.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Fixture {
    std::unique_ptr<AVGlobals> globals;
    std::unique_ptr<NavDataCache> cache;
    std::vector<std::string> words;

    Fixture()
    {
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        globals->setDataRoot(KSPath::fromUtf8(VANESIM_SOURCE_DATA_DIR));
        avSetString("/sim/intl/locale[0]/lang", "en");
        avSetString("/sim/intl/locale[0]/strings/atc", "Translations/default/atc.xml");
        globals->getLocale()->chooseLanguage("en");
        cache.reset(NavDataCache::createInstance());
        const KSGeod cyvr = KSGeod::fromDegM(-123.1844, 49.1939, 4);
        const PositionedID yvr = cache->insertAirport(AVPositioned::AIRPORT, "CYVR", "Vancouver", cyvr);
        cache->insertRunwayPair({"26L", KSGeod::fromDeg(-123.15, 49.19), 260},
                                {"08R", KSGeod::fromDeg(-123.2, 49.19), 80}, yvr, 3000, 60, 1);
        avGetNode("/environment", true);
        avSetDouble("/environment/config/boundary/entry[0]/wind-from-heading-deg", 263);
        avSetDouble("/environment/config/boundary/entry[0]/wind-speed-kt", 9.6);
        avSetDouble("/environment/ground-visibility-m", 24000);
        avSetString("/environment/clouds/layer[0]/coverage", "broken");
        avSetDouble("/environment/clouds/layer[0]/elevation-ft", 4520);
        avSetDouble("/environment/temperature-sea-level-degc", 11.2);
        avSetDouble("/environment/dewpoint-sea-level-degc", 6.4);
        avSetDouble("/environment/pressure-sea-level-inhg", 29.92);
        CurrentWeatherATISInformationProvider p("CYVR");
        std::istringstream in(ATISEncoder().encodeATIS(p));
        for (std::string w; in >> w;)
            words.push_back(w);
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

constexpr int kTexts = 10000;
constexpr int kTurns = 16;        // iterations of a repetition, each one loop of each side
constexpr int kRepetitions = 9;

// Both sides are read from one loop (PairedRuns): each iteration encodes the 10,000 texts and
// concatenates the 10,000 texts' words, which of them first taking turns from one iteration
// to the next, each timed in the processor time of this thread, and the row is the median of
// the repetitions' own ratios. Run apart, each side in short repetitions of its own timed by
// the wall clock, each met a stretch of the machine of its own (a busier neighbour, a core
// sharing its caches with another program), and the row read 2.51 to 3.14 across quiet runs
// of make bench for one build.
keelson::bench::PairedRuns& textRuns()
{
    static keelson::bench::PairedRuns runs{keelson::bench::PairedRuns::Turns::EachIteration};
    return runs;
}

void textSide(benchmark::State& state, bool ours)
{
    if (textRuns().report(state, ours))
        return;
    const Fixture& f = fixture();
    ATISEncoder encoder;
    CurrentWeatherATISInformationProvider p("CYVR");
    const auto encode = [&] {
        for (int i = 0; i < kTexts; ++i)
            benchmark::DoNotOptimize(encoder.encodeATIS(p));
    };
    const auto concatenate = [&] {
        for (int i = 0; i < kTexts; ++i) {
            std::string text;
            for (const std::string& w : f.words) {
                text += w;
                text += ' ';
            }
            benchmark::DoNotOptimize(text);
        }
    };
    // The template compiled and the words looked up before the clock starts, as the
    // concatenation's words were.
    benchmark::DoNotOptimize(encoder.encodeATIS(p));
    textRuns().runLoop(
        state, ours, [&](std::string&) { return keelson::bench::threadSeconds(encode); },
        [&](std::string&) { return keelson::bench::threadSeconds(concatenate); });
}

void BM_EncodeAtisTexts(benchmark::State& state) { textSide(state, true); }

void BM_ConcatenateTheSameWords(benchmark::State& state) { textSide(state, false); }

} // namespace

BENCHMARK(BM_EncodeAtisTexts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kTurns)->Repetitions(kRepetitions);
BENCHMARK(BM_ConcatenateTheSameWords)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kTurns)->Repetitions(kRepetitions);

int main(int argc, char** argv)
{
    using keelson::bench::RatioPair;
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {RatioPair{"BM_EncodeAtisTexts", "BM_ConcatenateTheSameWords", "10,000 ATIS texts of CYVR",
                   "concatenating the same words", 3.0, {}, true}});
}
