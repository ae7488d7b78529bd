// Colour texts: 10^6 parseColor calls on a mix of the three notations, against a hand-written
// sscanf parser of the same forms (the floor: no trimming, no table of names beyond a loop of
// string compares).

#include "bench/common/ratio_reporter.hpp"
#include "keelson/scene/util/color.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The vector is built on the first call, which both benchmarks make before their timed loop, so
// its allocations stay out of the measurement.
const std::vector<std::string>& texts()
{
    static const std::vector<std::string> t = {
        "#ff8000", "rgb(255, 128, 0)", "red", "#10203040", "rgba(12,34,56,0.5)", "silver", "#0a0b0c",
        "rgb(1 2 3)", "navy", "teal",
    };
    return t;
}

// A multiple of the ten texts, so each pass parses every text equally often, 100000 times.
constexpr int kCalls = 1000000;

// Tries hex, then the two function forms, then the names; on false, `out` is left as it was.
bool scanColor(const char* text, osg::Vec4& out)
{
    static const struct {
        const char* name;
        float r, g, b;
    } names[] = {{"black", 0, 0, 0},       {"silver", 0.75f, 0.75f, 0.75f}, {"gray", 0.5f, 0.5f, 0.5f},
                 {"white", 1, 1, 1},       {"maroon", 0.5f, 0, 0},          {"red", 1, 0, 0},
                 {"purple", 0.5f, 0, 0.5f}, {"fuchsia", 1, 0, 1},           {"green", 0, 0.5f, 0},
                 {"lime", 0, 1, 0},        {"olive", 0.5f, 0.5f, 0},        {"yellow", 1, 1, 0},
                 {"navy", 0, 0, 0.5f},     {"blue", 0, 0, 1},               {"teal", 0, 0.5f, 0.5f},
                 {"aqua", 0, 1, 1}};
    // Alpha starts opaque because a six-digit hex text converts only three fields: "#ff8000"
    // leaves a at 255 and gives (1, 0.502, 0, 1).
    unsigned r = 0, g = 0, b = 0, a = 255;
    float fr = 0, fg = 0, fb = 0, fa = 1;
    if (text[0] == '#') {
        if (std::sscanf(text, "#%2x%2x%2x%2x", &r, &g, &b, &a) < 3)
            return false;
        out.set(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f);
        return true;
    }
    // `%*[, ]` skips a run of commas and spaces without adding to the count, so "rgb(1 2 3)" and
    // "rgb(255, 128, 0)" both convert three numbers. A text starting "rgb(" fails the first format
    // at its 'a' and goes on to the second.
    if (std::sscanf(text, "rgba(%f%*[, ]%f%*[, ]%f%*[, ]%f)", &fr, &fg, &fb, &fa) >= 3 ||
        std::sscanf(text, "rgb(%f%*[, ]%f%*[, ]%f)", &fr, &fg, &fb) == 3) {
        // Only the colour channels are scaled from 0-255; alpha is already a fraction, 0.5 in
        // "rgba(12,34,56,0.5)".
        out.set(fr / 255, fg / 255, fb / 255, fa);
        return true;
    }
    // Names are reached after both scans have failed, and "teal" then takes fifteen compares.
    for (const auto& n : names)
        if (std::strcmp(text, n.name) == 0) {
            out.set(n.r, n.g, n.b, 1);
            return true;
        }
    return false;
}

void BM_ParseColor(benchmark::State& state)
{
    const auto& t = texts();
    osg::Vec4 sum;
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            osg::Vec4 c;
            keelson::parseColor(t[size_t(i) % t.size()], c);
            // Summing uses every result, so the compiler cannot drop the parsing as dead work.
            sum += c;
        }
    }
    benchmark::DoNotOptimize(sum);
}

void BM_SscanfParser(benchmark::State& state)
{
    const auto& t = texts();
    osg::Vec4 sum;
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            osg::Vec4 c;
            scanColor(t[size_t(i) % t.size()].c_str(), c);
            sum += c;
        }
    }
    benchmark::DoNotOptimize(sum);
}

} // namespace

BENCHMARK(BM_ParseColor)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_SscanfParser)->Unit(benchmark::kMillisecond)->Repetitions(5);

int main(int argc, char** argv)
{
    // The first two strings must match the names registered above, as the ratio is formed from
    // those two benchmarks.
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_ParseColor", "BM_SscanfParser", "10^6 colour texts (hex, rgb(), names)",
          "a hand-written sscanf parser of the same forms", 1.0}});
}
