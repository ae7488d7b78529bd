// Scheduled traffic:
// - parsing 10,000 generated traffic files (about 40 MB) with the traffic parser, against
//   expat alone reading and parsing the same files (goal: at most 1.5 times);
// - building the flight chains of 5000 schedules from a pool of 50,000 flights among the
//   shipped airports, against one std::sort of every key's pool list (the floor; reported).
//   The longest single call (one frame's share) is reported as "max_frame_ms" and should
//   stay within the 3 ms a call gives itself.

#include "src/Main/globals.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Traffic/traffic_files.hpp"

#include "bench/common/ratio_reporter.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/timing/sim_time.hpp"
#include "keelson/timing/timestamp.hpp"

#include <expat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace {

constexpr int64_t kWednesdaySix = 1704261600;  // 2024-01-03 06:00 UTC

// Writes the generated files into a temporary folder and keeps their paths, their total size and
// the parser's settings. The parser is given the traffic folder and expat the list of paths, so a
// file added to one must also be in the other for the ratio to compare equal work.
struct TrafficFiles {
    keelson::Dir folder = keelson::Dir::tempDir("traffic-bench");
    KSPath traffic;
    std::vector<KSPath> files;
    size_t bytes = 0;
    AVTrafficParseSettings settings;

    TrafficFiles()
    {
        folder.setRemoveOnDestroy();
        traffic = folder.path() / "AI" / "Traffic";
        keelson::Dir(folder.path() / "AI" / "Aircraft").create(0755);
        // Each generated aircraft names Aircraft/m.xml as its model; this stub puts a file of that
        // name under the AI folder listed in the settings.
        std::ofstream((folder.path() / "AI" / "Aircraft" / "m.xml").utf8Str()) << "<PropertyList/>";
        settings.aiFolders = {folder.path() / "AI"};
        settings.clock = AVTrafficClock::at(kWednesdaySix);
        const char* ports[] = {"CYVR", "CYYJ", "KBLI", "KSEA"};
        for (int f = 0; f < 10000; ++f) {
            // A hundred files go to each folder, made when its first file comes up: file 257 is
            // F2/t257.xml, and F2 was created at f = 200.
            const KSPath dir = traffic / ("F" + std::to_string(f / 100));
            if (f % 100 == 0)
                keelson::Dir(dir).create(0755);
            std::ostringstream out;
            out << "<?xml version=\"1.0\"?>\n<trafficlist>\n <aircraft>\n  <model>Aircraft/m.xml</model>\n"
                   "  <livery>PTL</livery>\n  <airline>PTL</airline>\n  <home-port>CYVR</home-port>\n"
                   "  <registration>C-G"
                << f << "</registration>\n  <heavy>false</heavy>\n  <actype>B738</actype>\n"
                        "  <required-aircraft>K" << f << "</required-aircraft>\n  <radius>18</radius>\n </aircraft>\n";
            // Each flight leaves from the port where the one before it landed, and the remainders
            // keep days within 1 to 7 and hours below 24. For i = 8 this gives CYVR to CYYJ on day
            // 2, 18:05 to 19:00; i = 9 has the latest arrival hour, 20:00.
            for (int i = 0; i < 11; ++i)
                out << " <flight>\n  <callsign>PTL" << f << "_" << i << "</callsign>\n  <fltrules>IFR</fltrules>\n"
                    << "  <departure>\n   <port>" << ports[i % 4] << "</port>\n   <time>" << (i % 7) + 1 << "/"
                    << 10 + i % 10 << ":05:00</time>\n  </departure>\n  <cruise-alt>200</cruise-alt>\n"
                    << "  <arrival>\n   <port>" << ports[(i + 1) % 4] << "</port>\n   <time>" << (i % 7) + 1 << "/"
                    << 11 + i % 10 << ":00:00</time>\n  </arrival>\n  <repeat>WEEK</repeat>\n"
                    << "  <required-aircraft>K" << f << "</required-aircraft>\n </flight>\n";
            out << "</trafficlist>\n";
            const std::string text = out.str();
            bytes += text.size();
            files.push_back(dir / ("t" + std::to_string(f) + ".xml"));
            // The temporary stream closes at the end of the statement, so the file is complete
            // before anything reads it. Binary mode keeps its size equal to what was added to
            // bytes.
            std::ofstream(files.back().utf8Str(), std::ios::binary) << text;
        }
    }
};

const TrafficFiles& trafficFiles()
{
    static const TrafficFiles files;
    return files;
}

void BM_ParseTrafficFiles(benchmark::State& state)
{
    const TrafficFiles& set = trafficFiles();
    for (auto _ : state) {
        // New containers for each iteration, so that no pass finds the aircraft of the one before.
        // They are declared before the parser that refers to them and so outlive it.
        AVTrafficContainers got;
        ScheduleParseThread parser(got, set.settings);
        benchmark::DoNotOptimize(parser.parseTrafficDir(set.traffic));
        benchmark::DoNotOptimize(got.scheduledAircraft.size());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(set.bytes));
}

void BM_ExpatParsesTheSameFiles(benchmark::State& state)
{
    const TrafficFiles& set = trafficFiles();
    for (auto _ : state) {
        for (const KSPath& file : set.files) {
            std::ifstream in(file.utf8Str(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // An expat parser handles one document, so each file needs its own. No handlers are
            // set, which leaves just reading and well-formedness checking as the floor; the final
            // 1 marks the text as the whole document.
            XML_Parser parser = XML_ParserCreate(nullptr);
            benchmark::DoNotOptimize(XML_Parse(parser, text.data(), int(text.size()), 1));
            XML_ParserFree(parser);
        }
    }
    state.SetBytesProcessed(state.iterations() * int64_t(set.bytes));
}

// The shipped airports in a navigation cache of a temporary home, the clock at Wednesday 06:00.
struct World {
    // Members are destroyed in reverse order, so the cache and the globals are gone before the
    // temporary home is removed. Keep home declared first.
    keelson::Dir home = keelson::Dir::tempDir("traffic-bench-home");
    std::unique_ptr<AVGlobals> globals = std::make_unique<AVGlobals>();
    std::unique_ptr<NavDataCache> cache;
    World()
    {
        home.setRemoveOnDestroy();
        // The global pointer, home and data root are set before the cache is created and, where
        // required, rebuilt from them.
        theGlobalState = globals.get();
        globals->setHomeDir(home.path());
        globals->setDataRoot(KSPath(VANESIM_SOURCE_DATA_DIR));
        globals->setTimeOfDay(std::make_unique<KSTime>(KSGeod(), "", time_t(kWednesdaySix)));
        globals->getTimeOfDay()->update(KSGeod(), time_t(kWednesdaySix), 0);
        cache.reset(NavDataCache::createInstance());
        if (cache->isRebuildRequired())
            cache->rebuildNow();
    }
};

World& world()
{
    static World w;
    return w;
}

// 5000 schedules of 10 keyed flights each: a day of hops around the four airports, one a
// turnaround (30 min for the radius 18) after the other.
void makeTraffic(AVTrafficContainers& c)
{
    const char* ports[] = {"CYVR", "CYYJ", "KBLI", "KSEA"};
    const AVTrafficClock clock = AVTrafficClock::at(kWednesdaySix);
    for (int s = 0; s < 5000; ++s) {
        const std::string key = "K" + std::to_string(s);
        c.scheduledAircraft.push_back(std::make_unique<AVAISchedule>(
            "Aircraft/m.xml", "PTL", "NONE", "C-G" + std::to_string(s), key, false, "B738", "PTL", "", "gate", 18, 0));
        // The schedule gets a pointer to the container's own flight map, so the container must
        // stay in place for as long as its schedules are used.
        c.scheduledAircraft.back()->setFlightPool(&c.flights);
        auto& list = c.flights[key];
        for (int i = 9; i >= 0; --i) {  // written last first, so the sort has work
            // Minutes after midnight. Flight 0 leaves at 380 (06:20), after the 06:00 clock, and
            // lands at 425 (07:05); flight 1 leaves at 460 (07:40). The 35 minutes between them
            // exceed the 30 minute turnaround, so all ten can chain. Flight 9 lands at 19:05,
            // still the same day.
            const int dep = 6 * 60 + 20 + i * 80, arr = dep + 45;
            char d[16], a[16];
            std::snprintf(d, sizeof d, "%02d:%02d:00", dep / 60, dep % 60);
            std::snprintf(a, sizeof a, "%02d:%02d:00", arr / 60, arr % 60);
            list.push_back(std::make_unique<AVScheduledFlight>("PTL" + std::to_string(i), "IFR", ports[i % 4],
                                                               ports[(i + 1) % 4], 200, d, a, "24Hr", key, clock));
        }
    }
}

void BM_BuildChains(benchmark::State& state)
{
    world();
    double longest = 0;
    size_t chained = 0;
    for (auto _ : state) {
        // Creating the 50,000 flights, and freeing them below, is kept off the clock, so the time
        // is that of chaining alone.
        state.PauseTiming();
        AVTrafficContainers c;
        makeTraffic(c);
        state.ResumeTiming();
        for (auto& s : c.scheduledAircraft) {
            // One call may leave a schedule unfinished, so it is called again until it returns
            // true. Each call is timed by itself, because a single call is what one frame has to
            // bear.
            for (;;) {
                const auto t0 = std::chrono::steady_clock::now();
                const bool done = s->scheduleFlights(kWednesdaySix);
                longest = std::max(
                    longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                if (done)
                    break;
            }
            // Reported so that a run whose chains came out short or empty shows up, rather than
            // passing for a fast one.
            chained = std::max(chained, s->flights().size());
        }
        state.PauseTiming();
        c.clear();
        state.ResumeTiming();
    }
    state.counters["max_frame_ms"] = longest;
    state.counters["longest_chain"] = double(chained);
}

void BM_SortEachKeysPool(benchmark::State& state)
{
    world();
    for (auto _ : state) {
        state.PauseTiming();
        AVTrafficContainers c;
        makeTraffic(c);
        state.ResumeTiming();
        // Each list holds ten flights in reverse order of departure. Sorting moves just the owning
        // pointers, not the flights.
        for (auto& [key, list] : c.flights)
            std::sort(list.begin(), list.end(),
                      [](const auto& a, const auto& b) { return AVScheduledFlight::departsBefore(a.get(), b.get()); });
        state.PauseTiming();
        c.clear();
        state.ResumeTiming();
    }
}

// One pass is already long, so each repetition is a single iteration. The files and the world are
// built before the timed loops begin.
BENCHMARK(BM_ParseTrafficFiles)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_ExpatParsesTheSameFiles)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_BuildChains)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SortEachKeysPool)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    using keelson::bench::RatioPair;
    // The parser's pair carries its 1.5 goal; the chains' pair has no number, since the sort is a
    // floor to report against and not a limit.
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {RatioPair{"BM_ParseTrafficFiles", "BM_ExpatParsesTheSameFiles", "parsing 10,000 traffic files (40 MB)",
                   "expat alone", 1.5},
         RatioPair{"BM_BuildChains", "BM_SortEachKeysPool", "chains of 5000 schedules from 50,000 flights",
                   "one std::sort per key's pool"}});
}
