// 10,000 ATIS texts of CYVR from the shipped template and words against concatenating the
// same words into a string (the floor of any encoder).

#include "bench/common/ratio_reporter.hpp"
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

void BM_EncodeAtisTexts(benchmark::State& state)
{
    fixture();
    ATISEncoder encoder;
    CurrentWeatherATISInformationProvider p("CYVR");
    for (auto _ : state)
        for (int i = 0; i < 10000; ++i)
            benchmark::DoNotOptimize(encoder.encodeATIS(p));
}

void BM_ConcatenateTheSameWords(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state)
        for (int i = 0; i < 10000; ++i) {
            std::string text;
            for (const std::string& w : f.words) {
                text += w;
                text += ' ';
            }
            benchmark::DoNotOptimize(text);
        }
}

} // namespace

BENCHMARK(BM_EncodeAtisTexts)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_ConcatenateTheSameWords)->Unit(benchmark::kMillisecond)->Apply(keelson::bench::shortRepetitions);

int main(int argc, char** argv)
{
    using keelson::bench::RatioPair;
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {RatioPair{"BM_EncodeAtisTexts", "BM_ConcatenateTheSameWords", "10,000 ATIS texts of CYVR",
                   "concatenating the same words", 3.0}});
}
