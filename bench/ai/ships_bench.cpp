// Surface vessels and scenario files against their floors:
// - one AI manager update of 200 ships sailing their plans (motion law, waypoint logic,
//   cross-track values, user-relative values, placement) against a loop that advances the
//   same 200 ships one step each with GeographicLib's Geodesic::Direct;
// - the same update against the geodesy it cannot do without, done with GeographicLib for
//   each ship: the Direct step, the Inverse to its waypoint (range and course; the waypoint
//   logic runs every frame here, the bench having no time of day), the Inverse from the
//   user (the radar bearing) and the Geocentric position (the radar range), with the user's
//   own Geocentric position once a frame. The update's bookkeeping, placement and property
//   writes come on top of this floor;
// - registering 200 scenario files (10 MB together) against expat parsing the same files
//   read from disk, with no handlers.

#include "bench/common/ratio_reporter.hpp"

#include <benchmark/benchmark.h>

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/Geodesic.hpp>
#include <expat.h>

#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/scenarios/ai_scenarios.hpp"
#include "src/AIModel/ships/ai_ship.hpp"
#include "src/Main/globals.hpp"

#include "keelson/misc/dir.hpp"

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kShips = 200;
constexpr int kFiles = 200;

struct Ship {
    double lat, lon, course, speed;
};

// Ships in the Strait of Georgia, each on a leg of its own, the same for every run.
std::vector<Ship> fleet()
{
    std::mt19937_64 rng(20261231);
    std::uniform_real_distribution<double> dlat(49.0, 49.3), dlon(-123.7, -123.2), course(0, 360), speed(8, 20);
    std::vector<Ship> v(kShips);
    for (auto& s : v)
        s = {dlat(rng), dlon(rng), course(rng), speed(rng)};
    return v;
}

struct Folder {
    keelson::Dir dir = keelson::Dir::tempDir("ships-bench");
    Folder() { dir.setRemoveOnDestroy(); }
    KSPath path() const { return dir.path(); }
};

struct Harbour {
    Folder data;
    std::unique_ptr<AVGlobals> globals = std::make_unique<AVGlobals>();
    KSSharedPtr<AVAIManager> manager;
    Harbour()
    {
        theGlobalState = globals.get();
        globals->setDataRoot(data.path());
        keelson::Dir(data.path() / "AI" / "FlightPlans").create(0755);
        KSPropertyNode* root = globals->getPropRoot();
        root->setDoubleValue("/position/latitude-deg", 49.15);
        root->setDoubleValue("/position/longitude-deg", -123.45);
        root->setDoubleValue("/instrumentation/radar/range", 40);
        manager = new AVAIManager;
        manager->bind();
        manager->init();
        manager->postinit();
        const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
        int i = 0;
        for (const Ship& s : fleet()) {
            // A leg of 200 nm, far longer than the run: the ships sail, none arrives.
            double lat2, lon2;
            g.Direct(s.lat, s.lon, s.course, 200 * 1852.0, lat2, lon2);
            const std::string file = "leg" + std::to_string(i++) + ".xml";
            std::ofstream((data.path() / "AI" / "FlightPlans" / file).utf8Str())
                << "<PropertyList><flightplan><wpt><name>a</name><lat>" << s.lat << "</lat><lon>" << s.lon
                << "</lon><ktas>" << s.speed << "</ktas></wpt><wpt><name>b</name><lat>" << lat2 << "</lat><lon>"
                << lon2 << "</lon><ktas>" << s.speed << "</ktas></wpt><wpt><name>END</name></wpt>"
                << "</flightplan></PropertyList>";
            KSPropertyNode_ptr entry = new KSPropertyNode;
            entry->setStringValue("type", "ship");
            entry->setStringValue("flightplan", file);
            manager->addObject(entry.get());
        }
        // Settle the rudders onto their legs.
        for (int f = 0; f < 600; ++f)
            manager->update(1.0 / 60);
    }
    ~Harbour()
    {
        manager->shutdown();
        manager->unbind();
        manager.reset();
        globals.reset();
        theGlobalState = nullptr;
    }
};

void BM_ShipsOnPlansUpdate(benchmark::State& state)
{
    Harbour harbour;
    for (auto _ : state)
        harbour.manager->update(1.0 / 60);
    state.SetItemsProcessed(state.iterations() * kShips);
}

void BM_GeodesicDirectSteps(benchmark::State& state)
{
    std::vector<Ship> ships = fleet();
    const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
    for (auto _ : state) {
        for (Ship& s : ships) {
            double lat2, lon2, azi2;
            g.Direct(s.lat, s.lon, s.course, s.speed * 1852.0 / 3600 / 60, lat2, lon2, azi2);
            s.lat = lat2;
            s.lon = lon2;
            s.course = azi2;
        }
        benchmark::DoNotOptimize(ships.data());
    }
    state.SetItemsProcessed(state.iterations() * kShips);
}

void BM_GeodesicShipFloor(benchmark::State& state)
{
    struct Sailing {
        Ship ship;
        double wptLat, wptLon;
    };
    std::vector<Sailing> ships;
    const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
    for (const Ship& s : fleet()) {
        Sailing sailing{s, 0, 0};
        g.Direct(s.lat, s.lon, s.course, 200 * 1852.0, sailing.wptLat, sailing.wptLon);
        ships.push_back(sailing);
    }
    const GeographicLib::Geocentric& earth = GeographicLib::Geocentric::WGS84();
    const double userLat = 49.15, userLon = -123.45;
    double sink = 0;
    for (auto _ : state) {
        double ux, uy, uz;
        earth.Forward(userLat, userLon, 0, ux, uy, uz);
        for (Sailing& s : ships) {
            double lat2, lon2, azi2;
            g.Direct(s.ship.lat, s.ship.lon, s.ship.course, s.ship.speed * 1852.0 / 3600 / 60, lat2, lon2, azi2);
            s.ship.lat = lat2;
            s.ship.lon = lon2;
            double metres, ahead, back;
            g.Inverse(s.ship.lat, s.ship.lon, s.wptLat, s.wptLon, metres, ahead, back);
            s.ship.course = ahead;
            double bearing, there, range;
            g.Inverse(userLat, userLon, s.ship.lat, s.ship.lon, range, bearing, there);
            double x, y, z;
            earth.Forward(s.ship.lat, s.ship.lon, 0, x, y, z);
            sink += bearing + std::hypot(x - ux, y - uy, z - uz) + metres;
        }
        benchmark::DoNotOptimize(sink);
    }
    state.SetItemsProcessed(state.iterations() * kShips);
}

// 200 files of 50 KB: a scenario element with a name, a description, a carrier with deck
// spots and ships with their keys, the way scenario files are written.
struct ScenarioFiles {
    Folder folder;
    std::vector<KSPath> files;
    size_t bytes = 0;
    ScenarioFiles()
    {
        for (int f = 0; f < kFiles; ++f) {
            std::ostringstream out;
            out << "<?xml version=\"1.0\"?>\n<PropertyList>\n <scenario>\n  <name>Scenario " << f
                << "</name>\n  <description>Ships and a carrier group, file " << f << "</description>\n"
                << "  <entry><type>carrier</type><name>Carrier " << f << "</name><pennant-number>CV-" << f
                << "</pennant-number><latitude>49.1</latitude><longitude>-123.5</longitude>"
                   "<parking-pos><name>cat-1</name><x-offset-m>60</x-offset-m></parking-pos>"
                   "<parking-pos><name>cat-2</name><x-offset-m>70</x-offset-m></parking-pos></entry>\n";
            for (int e = 0; out.tellp() < 50 * 1024; ++e)
                out << "  <entry>\n   <type>ship</type>\n   <name>Ship " << e << "</name>\n   <callsign>S" << e
                    << "</callsign>\n   <model>AI/Ships/ferry/Models/ferry.ac</model>\n   <latitude>49." << e % 97
                    << "</latitude>\n   <longitude>-123." << e % 89 << "</longitude>\n   <speed>12</speed>\n"
                    << "   <heading>" << e % 360 << "</heading>\n   <flightplan>harbour_ferry_west.xml</flightplan>\n"
                    << "   <repeat>true</repeat>\n  </entry>\n";
            out << " </scenario>\n</PropertyList>\n";
            const std::string text = out.str();
            bytes += text.size();
            files.push_back(folder.path() / ("scenario_" + std::to_string(f) + ".xml"));
            std::ofstream(files.back().utf8Str(), std::ios::binary) << text;
        }
    }
};

const ScenarioFiles& scenarioFiles()
{
    static const ScenarioFiles files;
    return files;
}

void BM_RegisterScenarioFiles(benchmark::State& state)
{
    const ScenarioFiles& set = scenarioFiles();
    for (auto _ : state) {
        KSPropertyNode_ptr root = new KSPropertyNode;
        for (const KSPath& file : set.files)
            benchmark::DoNotOptimize(AVAIScenarios::registerScenarioFile(root.get(), file).get());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(set.bytes));
}

void BM_ExpatParsesTheSameFiles(benchmark::State& state)
{
    const ScenarioFiles& set = scenarioFiles();
    for (auto _ : state) {
        for (const KSPath& file : set.files) {
            std::ifstream in(file.utf8Str(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            XML_Parser parser = XML_ParserCreate(nullptr);
            benchmark::DoNotOptimize(XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1));
            XML_ParserFree(parser);
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(set.bytes));
}

BENCHMARK(BM_ShipsOnPlansUpdate)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_GeodesicDirectSteps)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_GeodesicShipFloor)->Unit(benchmark::kMicrosecond)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_RegisterScenarioFiles)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_ExpatParsesTheSameFiles)->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    using keelson::bench::RatioPair;
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {RatioPair{"BM_ShipsOnPlansUpdate", "BM_GeodesicDirectSteps", "AI manager update, 200 ships on plans",
                   "GeographicLib Direct steps (a floor: less work than a ship's update, see the next row)"},
         RatioPair{"BM_ShipsOnPlansUpdate", "BM_GeodesicShipFloor", "AI manager update, 200 ships on plans",
                   "GeographicLib Direct, two Inverse and Geocentric per ship", 1.0},
         RatioPair{"BM_RegisterScenarioFiles", "BM_ExpatParsesTheSameFiles", "registering 200 scenario files (10 MB)",
                   "expat alone", 1.5}});
}
