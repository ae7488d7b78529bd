// The HUD's label formatting: 100 labels of the usual formats (whole numbers, decimals, long
// values, prefixes and postfixes) reading their inputs and printing through their screened
// formats, against snprintf of the same formats with the same values.
#include "bench/common/ratio_reporter.hpp"

#include "src/Instrumentation/HUD/hud.hpp"
#include "src/Instrumentation/HUD/hud_items.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/props/props_io.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Setup shared by both benchmarks. The vectors run in parallel: entry i of labels, formats, inputs
// and whole describes the same read-out, so they must be filled together.
struct Context {
    std::unique_ptr<AVGlobals> globals;
    std::unique_ptr<HUD> hud;
    std::vector<KSPropertyNode_ptr> nodes;
    std::vector<std::unique_ptr<HUD::Label>> labels;
    std::vector<std::string> formats;
    std::vector<KSPropertyNode_ptr> inputs;
    std::vector<bool> whole;
};

// Builds the setup once, on the first call, and returns the same object afterwards. Moving it out
// of the lambda leaves the heap objects where they are, so theGlobalState and the HUD pointer
// given to each label stay valid.
Context& ctx()
{
    static Context c = [] {
        Context made;
        made.globals = std::make_unique<AVGlobals>();
        theGlobalState = made.globals.get();
        made.hud = std::make_unique<HUD>();
        const char* formats[] = {"%d", "%5.1f", "%3.0f", "%ld", "%05d"};
        const char* prefixes[] = {"", "ALT ", "G ", "", "HDG "};
        const char* postfixes[] = {"", " FT", "", " FPM", ""};
        for (int i = 0; i < 100; ++i) {
            const std::string path = "/bench/hud/v" + std::to_string(i);
            // Values climb from about 176.37 at i = 0 to about 17636.67 at i = 99, so the printed
            // widths vary.
            const double value = 1234.567 * (i + 1) / 7.0;
            avSetDouble(path, value);
            // Cycles through the five formats, 20 labels each: i = 7 gives k = 2, and its value of
            // about 1410.93 prints as "G 1411".
            const int k = i % 5;
            const std::string xml = std::string("<PropertyList><label><format>") + formats[k] + "</format><prefix>" +
                                    prefixes[k] + "</prefix><postfix>" + postfixes[k] + "</postfix><input><property>" +
                                    path + "</property></input></label></PropertyList>";
            KSPropertyNode_ptr root(new KSPropertyNode);
            readProperties(xml.c_str(), int(xml.size()), root.get());
            made.labels.push_back(std::make_unique<HUD::Label>(made.hud.get(), root->getChild(0), 0.0f, 0.0f));
            // Holds a reference to the root, keeping the label's configuration tree alive as long
            // as the context.
            made.nodes.push_back(root);
            made.formats.push_back(std::string(prefixes[k]) + formats[k] + postfixes[k]);
            made.inputs.push_back(avGetNode(path, true));
            made.whole.push_back(k == 0 || k == 3 || k == 4);
        }
        return made;
    }();
    return c;
}

// One iteration formats all 100 labels, so the reported time is for the whole set.
void BM_Hud_FormatLabels(benchmark::State& state)
{
    Context& c = ctx();
    for (auto _ : state)
        for (auto& label : c.labels) {
            std::string text = label->text();
            benchmark::DoNotOptimize(text.data());
        }
}

void BM_Hud_Snprintf(benchmark::State& state)
{
    Context& c = ctx();
    char buf[256];
    for (auto _ : state)
        for (std::size_t i = 0; i < c.formats.size(); ++i) {
            // Read inside the timed loop, so the baseline pays for the property lookup too.
            const double v = c.inputs[i]->getDoubleValue();
            if (c.whole[i])
                std::snprintf(buf, sizeof buf, c.formats[i].c_str(), int(v));
            else
                std::snprintf(buf, sizeof buf, c.formats[i].c_str(), v);
            // Copied into a string because text() returns one as well.
            std::string text = buf;
            benchmark::DoNotOptimize(text.data());
        }
}

BENCHMARK(BM_Hud_FormatLabels)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Hud_Snprintf)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    // Builds the setup before any benchmark starts, keeping its cost out of the timings.
    ctx();
    const int status = keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_Hud_FormatLabels", "BM_Hud_Snprintf", "100 HUD labels read and formatted",
          "snprintf of the same formats with the same values read from their nodes", 1.2}});
    // Labels hold a raw pointer to the HUD, so they go first, then the HUD, then the globals.
    ctx().labels.clear();
    ctx().hud.reset();
    ctx().globals.reset();
    theGlobalState = nullptr;
    return status;
}
