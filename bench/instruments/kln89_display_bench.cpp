// The KLN89's screen against its references:
// - a full NAV 4 frame (the moving map with a 20-waypoint plan, its labels, the range and the
//   left field) queued by the unit's update and rendered into the 158 x 40 picture the panel's
//   texture is made from; its time is reported against a copy of that picture into an RGBA
//   buffer of the panel's quad, the texture upload's own work;
// - a screen of inverted text (22 cells by 4 rows) queued, against writing the same pixels into
//   a 158 x 40 byte buffer with the same glyph tables.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include "src/Cockpit/panel/raster_area.hpp"
#include "src/Instrumentation/KLN89/kln89.hpp"
#include "src/Instrumentation/KLN89/kln89_glyphs.hpp"
#include "src/Instrumentation/KLN89/kln89_picture.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/timing/sim_time.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr time_t kNoon = 1780315200;
const char* kText[4] = {"NAV 4 KBLI  CYVR  1234", "INVERTED TEXT FRAME 99", "abcdefghijklmnopqrstuv", "0123456789:.-+*/ABCDEF"};

struct Unit {
    Unit()
    {
        ksLogStream().setLogLevels(KS_NONE, KS_MANDATORY_INFO + 1);
        globals = std::make_unique<AVGlobals>();
        theGlobalState = globals.get();
        globals->setTimeOfDay(std::make_unique<KSTime>(KSGeod::fromDeg(0, 0), "", kNoon));
        globals->getTimeOfDay()->update(KSGeod::fromDeg(0, 0), kNoon, 0);
        area = std::make_shared<RasterArea2D>(158, 40, 158, 40, 0, 0);
        unit = new KLN89(area);
        unit->bind();
        unit->init();
    }
    ~Unit()
    {
        unit->unbind();
        unit.reset();
        theGlobalState = nullptr;
    }
    std::unique_ptr<AVGlobals> globals;
    std::shared_ptr<RasterArea2D> area;
    KSSharedPtr<KLN89> unit;
};

void BM_Nav4Frame20Waypoints(benchmark::State& state)
{
    Unit u;
    KLN89& k = *u.unit;
    avSetDouble("/instrumentation/gps/indicated-latitude-deg", 48.8);
    avSetDouble("/instrumentation/gps/indicated-longitude-deg", -122.5);
    avSetDouble("/instrumentation/gps/indicated-ground-speed-kt", 120);
    auto& plan = k._flightPlans[0]->waypoints;
    plan.clear();
    for (int i = 0; i < 20; ++i) {
        const double lat = 48.8 + 0.05 * ((i % 5) - 2), lon = -122.5 + 0.06 * (i / 5 - 2);
        plan.emplace_back("WP" + std::to_string(i), float(lat * kGpsDegToRad), float(lon * kGpsDegToRad), GPS_WP_USR);
    }
    k.OrientateToActiveFlightPlan();
    k._curPage = 6;
    k._activePage = k._pages[6].get();
    k._activePage->_subPage = 3;
    k._mapScaleIndex = 9; // 20 nm: the whole plan on the map
    std::size_t commands = 0;
    for (auto _ : state) {
        k.update(0.05);
        const KLN89Picture picture(u.area->queued());
        benchmark::DoNotOptimize(picture.pixels().data());
        commands = u.area->queued().size();
    }
    state.counters["commands"] = double(commands);
}
BENCHMARK(BM_Nav4Frame20Waypoints)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

void BM_TextureUpload158x40(benchmark::State& state)
{
    // The picture turned into the RGBA texels of the area's texture, as an upload copies them.
    const KLN89Picture picture;
    std::array<std::uint32_t, 158 * 40> texels{};
    for (auto _ : state) {
        const auto& px = picture.pixels();
        for (std::size_t i = 0; i < px.size(); ++i)
            texels[i] = px[i] ? 0xff0000ffu : 0xff000000u;
        benchmark::DoNotOptimize(texels.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TextureUpload158x40)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);

// Both sides of the inverted text row are read from one loop (PairedRuns): each iteration
// queues a batch of screens and writes the same batch of screens into the byte buffer, which
// of them first taking turns from one iteration to the next, each batch timed in the
// processor time of the thread, and the row is the median of the repetitions' own ratios.
// Read apart, in short repetitions of wall time each, the sides met different moments of a
// shared machine, and the row spread over 1.75 to 1.94 across quiet runs of the same code.
constexpr int kTextTurns = 60, kScreensPerTurn = 200;

keelson::bench::PairedRuns& invertedTextRuns()
{
    static keelson::bench::PairedRuns runs(keelson::bench::PairedRuns::Turns::EachIteration);
    return runs;
}

void writeInvertedText(std::array<std::uint8_t, 158 * 40>& screen)
{
    screen.fill(0);
    for (int row = 0; row < 4; ++row) {
        const int y = 4 + 9 * row;
        for (int c = 0; c < 22; ++c) {
            const int x = 7 * c;
            for (int j = 0; j < 9; ++j)
                std::memset(&screen[std::size_t((y + j) * 158 + x)], 1, 7);
            const auto ch = static_cast<unsigned char>(kText[row][c]);
            if (ch < '!' || ch > 'z')
                continue;
            const std::uint8_t* glyph = kln89_glyphs::normal[ch - '!'];
            for (int i = 0; i < 8; ++i)
                for (int b = 0; b < 6; ++b)
                    if (glyph[i] & (0x20u >> b))
                        screen[std::size_t((y + 8 - i) * 158 + x + b)] = 0;
        }
    }
}

void invertedTextSide(benchmark::State& state, bool ours)
{
    keelson::bench::PairedRuns& runs = invertedTextRuns();
    if (runs.report(state, ours))
        return;
    Unit u;
    KLN89& k = *u.unit;
    std::array<std::uint8_t, 158 * 40> screen{};
    auto queue = [&] {
        for (int n = 0; n < kScreensPerTurn; ++n) {
            k.beginFrame();
            for (int row = 0; row < 4; ++row)
                k.DrawText(kText[row], 0, 0, row, false, 99);
            benchmark::DoNotOptimize(u.area->queued().data());
        }
    };
    auto write = [&] {
        for (int n = 0; n < kScreensPerTurn; ++n) {
            writeInvertedText(screen);
            benchmark::DoNotOptimize(screen.data());
            benchmark::ClobberMemory();
        }
    };
    // One batch of each first, so that the queue has its room and both sides' code is warm.
    queue();
    write();
    runs.runLoop(
        state, ours, [&](std::string&) { return keelson::bench::threadSeconds(queue) / kScreensPerTurn; },
        [&](std::string&) { return keelson::bench::threadSeconds(write) / kScreensPerTurn; });
}

void BM_QueueInvertedText(benchmark::State& state) { invertedTextSide(state, true); }

void BM_BytesInvertedText(benchmark::State& state) { invertedTextSide(state, false); }

BENCHMARK(BM_QueueInvertedText)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(kTextTurns)->Repetitions(5);
BENCHMARK(BM_BytesInvertedText)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(kTextTurns)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_Nav4Frame20Waypoints", "BM_TextureUpload158x40",
          "a full NAV 4 frame (moving map, 20-waypoint plan) queued and rendered to the 158 x 40 picture",
          "one texture upload's copy of the same picture", 0},
         {"BM_QueueInvertedText", "BM_BytesInvertedText", "a screen of inverted text queued",
          "the same pixels written into a 158 x 40 byte buffer with the same glyph tables", 2.0, {}, true}});
}
