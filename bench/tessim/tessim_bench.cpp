// Tessim documents and geometry:
//  - loading a generated 2 MB aircraft (1000 tables spread over included system files)
//    into element trees, against a raw expat parse of the same bytes;
//  - 1e7 ECEF-to-geodetic conversions against GeographicLib's Geocentric::Reverse, with
//    the largest difference between the two printed after the ratios.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include "keelson/platform/filesystem.hpp"
#include "src/FDM/Tessim/math/location.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include <GeographicLib/Geocentric.hpp>
#include <benchmark/benchmark.h>
#include <expat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace Tessim;

namespace {

constexpr int kSystems = 20;
constexpr int kTablesPerSystem = 50;
constexpr int kConversions = 10000000;
constexpr double kFt = 0.3048;

struct Aircraft {
    std::string folder;
    std::string mainFile;
    std::vector<std::string> bytes;  // every file's text, for the reference parse
    size_t total = 0;
};

std::string table(int n, std::mt19937& rng)
{
    std::uniform_real_distribution<double> v(-1.0, 1.0);
    std::ostringstream os;
    os << "      <function name=\"aero/coefficient/C" << n << "\">\n        <description>Coefficient " << n
       << "</description>\n        <product>\n          <property>aero/qbar-psf</property>\n"
       << "          <table>\n            <independentVar lookup=\"row\">aero/alpha-rad</independentVar>\n"
       << "            <independentVar lookup=\"column\">fcs/elevator-pos-rad</independentVar>\n            <tableData>\n"
       << "                  -0.5    0.0     0.5\n";
    for (int row = 0; row < 30; ++row) {
        os << "              " << (row - 4) * 0.05;
        for (int col = 0; col < 3; ++col)
            os << "   " << v(rng);
        os << "\n";
    }
    os << "            </tableData>\n          </table>\n        </product>\n      </function>\n";
    return os.str();
}

const Aircraft& aircraft()
{
    static const Aircraft a = [] {
        Aircraft ac;
        int error = 0;
        ac.folder = keelson::platform::makeTemporaryDirectory("tessim-bench-", error).value_or("/tmp");
        std::filesystem::create_directories(ac.folder + "/systems");
        std::mt19937 rng(2026);
        std::ostringstream main;
        main << "<?xml version=\"1.0\"?>\n<fdm_config name=\"bench\" version=\"2.0\">\n  <metrics>\n"
             << "    <wingarea unit=\"FT2\">174</wingarea>\n  </metrics>\n";
        int n = 0;
        for (int s = 0; s < kSystems; ++s) {
            std::ostringstream sys;
            sys << "<?xml version=\"1.0\"?>\n<system name=\"sys" << s << "\">\n  <channel name=\"c\">\n";
            for (int t = 0; t < kTablesPerSystem; ++t)
                sys << table(n++, rng);
            sys << "  </channel>\n</system>\n";
            const std::string name = "systems/sys" + std::to_string(s) + ".xml";
            std::ofstream(ac.folder + "/" + name) << sys.str();
            ac.bytes.push_back(sys.str());
            main << "  <system file=\"systems/sys" << s << "\"/>\n";
        }
        main << "</fdm_config>\n";
        ac.mainFile = ac.folder + "/bench.xml";
        std::ofstream(ac.mainFile) << main.str();
        ac.bytes.push_back(main.str());
        for (const std::string& b : ac.bytes)
            ac.total += b.size();
        return ac;
    }();
    return a;
}

// The three loads of the aircraft, each a whole round of its work.
void loadTessim(const Aircraft& ac)
{
    AVXMLParse parser;
    Element_ptr root = LoadTessimDocument(KSPath(ac.mainFile), parser);
    AVFolderIncludeOwner owner{KSPath(ac.folder)};
    AVIncludeLoader loader(&owner);
    for (Element* sys = root->FindChild("system"); sys; sys = root->FindNextChild("system")) {
        benchmark::DoNotOptimize(loader.Open(sys));
    }
    benchmark::DoNotOptimize(root.get());
}

void loadRawExpat(const Aircraft& ac)
{
    // Read the same files and parse their bytes with handlers that keep nothing.
    for (int s = 0; s <= kSystems; ++s) {
        const std::string file = s < kSystems ? ac.folder + "/systems/sys" + std::to_string(s) + ".xml" : ac.mainFile;
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        const std::string bytes = text.str();
        XML_Parser p = XML_ParserCreate(nullptr);
        XML_SetElementHandler(p, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
        XML_SetCharacterDataHandler(p, [](void*, const XML_Char*, int) {});
        benchmark::DoNotOptimize(XML_Parse(p, bytes.data(), int(bytes.size()), 1));
        XML_ParserFree(p);
    }
}

// The core front end alone, with a visitor that keeps nothing: what the trees add on top.
void loadFrontEnd(const Aircraft& ac)
{
    struct Null : XMLVisitor {};
    for (int s = 0; s <= kSystems; ++s) {
        Null v;
        readXML(KSPath(s < kSystems ? ac.folder + "/systems/sys" + std::to_string(s) + ".xml" : ac.mainFile), v);
    }
}

// The three loads are read from one loop (SharedRuns): each iteration runs one load of each,
// one right after the other, which of them first turning from one iteration to the next, each
// in the processor time of the thread, and each row is the median of the repetitions' own
// ratios. Run apart, in short shuffled repetitions of wall time, the sides met stretches of
// the machine of their own, and the element-trees row read 1.37, 1.42 and 1.50 in three quiet
// runs of one build; with the trees and the front end paired and the raw parse in a loop of
// its own, the trees against the raw parse still went with the state of the machine's memory
// while the raw parse was timed, apart from the trees' own.
enum LoadSide { kLoadTessim, kLoadFrontEnd, kLoadRawExpat, kLoadSides };
constexpr int kLoadIterations = 9;  // a multiple of the three sides' turns
using LoadTimes = keelson::bench::SideTimes<kLoadSides>;

void loadSide(benchmark::State& state, int side)
{
    static keelson::bench::SharedRuns<LoadTimes> runs;
    static int turn = 0;
    if (!runs.reportSide(state, side)) {
        const Aircraft& ac = aircraft();
        runs.runTurns(state, side, turn, [&ac](int s) {
            return keelson::bench::threadSeconds([&] {
                if (s == kLoadTessim)
                    loadTessim(ac);
                else if (s == kLoadFrontEnd)
                    loadFrontEnd(ac);
                else
                    loadRawExpat(ac);
            });
        });
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(aircraft().total));
}

void BM_LoadAircraft_Tessim(benchmark::State& state) { loadSide(state, kLoadTessim); }
void BM_LoadAircraft_FrontEnd(benchmark::State& state) { loadSide(state, kLoadFrontEnd); }
void BM_LoadAircraft_RawExpat(benchmark::State& state) { loadSide(state, kLoadRawExpat); }

struct Ecef {
    double x, y, z;  // metres
};

const std::vector<Ecef>& positions()
{
    static const std::vector<Ecef> list = [] {
        std::mt19937_64 rng(20261227);
        std::uniform_real_distribution<double> lat(-89.9, 89.9), lon(-180.0, 180.0), h(0.0, 900000.0 * kFt);
        const GeographicLib::Geocentric& g = GeographicLib::Geocentric::WGS84();
        std::vector<Ecef> v(kConversions);
        for (Ecef& p : v)
            g.Forward(lat(rng), lon(rng), h(rng), p.x, p.y, p.z);
        return v;
    }();
    return list;
}

double largestLatitudeDifference = 0.0;  // rad
double largestHeightDifference = 0.0;    // ft

void BM_EcefToGeodetic_Tessim(benchmark::State& state)
{
    const auto& ps = positions();
    AVLocation l;
    l.SetEllipse(6378137.0 / kFt, 6356752.314245179 / kFt);
    for (auto _ : state) {
        double sum = 0.0;
        for (const Ecef& p : ps) {
            l = AVColumnVector3(p.x / kFt, p.y / kFt, p.z / kFt);
            sum += l.GetGeodLatitudeRad() + l.GetGeodAltitude() + l.GetLongitude();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kConversions);
}

void BM_EcefToGeodetic_GeographicLib(benchmark::State& state)
{
    const auto& ps = positions();
    const GeographicLib::Geocentric& g = GeographicLib::Geocentric::WGS84();
    for (auto _ : state) {
        double sum = 0.0;
        for (const Ecef& p : ps) {
            double lat = 0, lon = 0, h = 0;
            g.Reverse(p.x, p.y, p.z, lat, lon, h);
            sum += lat + lon + h;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kConversions);
}

void measureDifference()
{
    const auto& ps = positions();
    const GeographicLib::Geocentric& g = GeographicLib::Geocentric::WGS84();
    AVLocation l;
    l.SetEllipse(6378137.0 / kFt, 6356752.314245179 / kFt);
    for (size_t i = 0; i < ps.size(); i += 10) {
        const Ecef& p = ps[i];
        double lat, lon, h;
        g.Reverse(p.x, p.y, p.z, lat, lon, h);
        l = AVColumnVector3(p.x / kFt, p.y / kFt, p.z / kFt);
        largestLatitudeDifference = std::max(largestLatitudeDifference, std::fabs(l.GetGeodLatitudeRad() - lat * M_PI / 180));
        largestHeightDifference = std::max(largestHeightDifference, std::fabs(l.GetGeodAltitude() - h / kFt));
    }
}

// The loads run a few milliseconds each: their time split into short runs, the median their
// figure, so that one busy moment of a shared machine does not decide a ratio: five
// repetitions of nine rounds of the three, about as many runs of each as the library chose
// for a fifth of the tenth of a second under make bench (7 of the trees, 9 of the front end).
BENCHMARK(BM_LoadAircraft_Tessim)->Unit(benchmark::kMillisecond)->Iterations(kLoadIterations)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_LoadAircraft_FrontEnd)->Unit(benchmark::kMillisecond)->Iterations(kLoadIterations)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_LoadAircraft_RawExpat)->Unit(benchmark::kMillisecond)->Iterations(kLoadIterations)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_EcefToGeodetic_Tessim)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EcefToGeodetic_GeographicLib)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    aircraft();  // the files are written before any timing (and outside a profiler's count)
    // One untimed round of each load first. The allocator maps a block of its threshold's
    // size or more on its own, faulted in page by page, and raises the threshold only when
    // such a block is freed: the reference's file-sized buffers were mapped anew for every
    // file until then, and whichever load ran first read up to twice its time in its first
    // runs (the raw parse 6.5-7.0 ms against 3.7 ms, when it came first).
    loadTessim(aircraft());
    loadFrontEnd(aircraft());
    loadRawExpat(aircraft());
    const int status = keelson::bench::runBenchmarksWithRatios(argc, argv, {
        // Expat does the parsing on every side; ours adds the element trees: stated limits.
        {"BM_LoadAircraft_Tessim", "BM_LoadAircraft_RawExpat", "aircraft file into element trees",
         "raw expat parse of the same files", 1.5, {}, true},
        {"BM_LoadAircraft_FrontEnd", "BM_LoadAircraft_RawExpat", "core XML front end alone",
         "raw expat parse of the same files", 1.5, {}, true},
        {"BM_LoadAircraft_Tessim", "BM_LoadAircraft_FrontEnd", "element trees", "core XML front end alone", 1.5, {}, true},
        {"BM_EcefToGeodetic_Tessim", "BM_EcefToGeodetic_GeographicLib", "ECEF to geodetic",
         "GeographicLib Geocentric::Reverse, same points", 1.0},
    });
    measureDifference();
    std::printf("aircraft bytes: %zu\n", aircraft().total);
    std::printf("largest difference from Geocentric::Reverse (every 10th position): latitude %.3g rad, height %.3g ft\n",
                largestLatitudeDifference, largestHeightDifference);
    std::error_code ignored;
    std::filesystem::remove_all(aircraft().folder, ignored);
    return status;
}
