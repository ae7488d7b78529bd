// The GPS-sentence protocols' two hot paths against their floors in the same run:
// building one update's RMC, GGA, GSA and PGRMZ sentences from the property tree, against
// snprintf of the same formats from values at hand plus an XOR loop for each checksum;
// and the traffic unit's scan of 1000 AI aircraft with its report, against GeographicLib's
// Geodesic::Inverse for the same 1000 pairs. Before timing, the geodesic distance of every
// pair is checked against GeographicLib's to 1 mm.

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Network/flarm.hpp"
#include "src/Network/nmea.hpp"

#include "bench/common/ratio_reporter.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <GeographicLib/Geodesic.hpp>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kAircraft = 1000;
constexpr double kOwnLat = 48.1173;
constexpr double kOwnLon = 11.516667;

// All four sentences of an update, emptied after each build.
class AllSentences : public AVGarmin
{
public:
    AllSentences() { sentence_mask = 7; }
    size_t buildOnce()
    {
        build_message();
        const size_t n = out_buffer.size();
        out_buffer.clear();
        return n;
    }
};

// A report on every call, emptied after each.
class EveryUpdateFlarm : public AVFlarm
{
public:
    EveryUpdateFlarm()
    {
        set_rate_hz(1e-9);
        sentence_mask = 0;
        altitude_sentence = 0;
    }
    size_t reportOnce()
    {
        ++process_count;
        build_message();
        const size_t n = out_buffer.size();
        out_buffer.clear();
        return n;
    }
};

struct Pair {
    double lat, lon;
};
std::vector<Pair>* pairs = nullptr;

void BM_Sentences_Build(benchmark::State& state)
{
    AllSentences p;
    for (auto _ : state)
        benchmark::DoNotOptimize(p.buildOnce());
}

void finish(char* s, std::string& out)
{
    const size_t n = std::strlen(s);
    uint8_t sum = 0;
    for (size_t i = 1; i < n; ++i)
        sum ^= uint8_t(s[i]);
    std::snprintf(s + n, 256 - n, "*%02X\r\n", unsigned(sum));
    out += s;
}

void BM_Sentences_Snprintf(benchmark::State& state)
{
    std::string out;
    char s[256];
    volatile double lat = kOwnLat, lon = kOwnLon, metres = 545.4, knots = 22.4, course = 84.4, var = 3.1;
    for (auto _ : state) {
        char time[16], la[32], lo[32], speed[32], heading[32], date[16], magvar[32];
        std::snprintf(time, sizeof time, "%02d%02d%02d", 12, 34, 56);
        const double a = lat, o = lon;
        std::snprintf(la, sizeof la, "%02d%07.4f,%c", int(a), (a - int(a)) * 60, 'N');
        std::snprintf(lo, sizeof lo, "%03d%07.4f,%c", int(o), (o - int(o)) * 60, 'E');
        std::snprintf(speed, sizeof speed, "%.1f", double(knots));
        std::snprintf(heading, sizeof heading, "%.1f", double(course));
        std::snprintf(date, sizeof date, "%02d%02d%02d", 20, 12, 26);
        std::snprintf(magvar, sizeof magvar, "%.1f,%c", double(var), 'W');
        std::snprintf(s, sizeof s, "$GPRMC,%s,A,%s,%s,%s,%s,%s,%s,A", time, la, lo, speed, heading, date, magvar);
        finish(s, out);
        std::snprintf(s, sizeof s, "$GPGGA,%s,%s,%s,1,08,0.9,%.1f,M,0.0,M,,", time, la, lo, double(metres));
        finish(s, out);
        std::snprintf(s, sizeof s, "%s%s", "$GPGSA,A,3,01,02,03,,05,,07,,09,,11,12,0.9,0.9,2.0*38", "\r\n");
        out += s;
        std::snprintf(s, sizeof s, "$PGRMZ,%.1f,M,3", double(metres));
        finish(s, out);
        benchmark::DoNotOptimize(out.size());
        out.clear();
    }
}

void BM_Flarm_Scan1000(benchmark::State& state)
{
    EveryUpdateFlarm p;
    for (auto _ : state)
        benchmark::DoNotOptimize(p.reportOnce());
}

void BM_GeographicLib_Inverse1000(benchmark::State& state)
{
    const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
    for (auto _ : state) {
        double total = 0;
        for (const Pair& q : *pairs) {
            double s12 = 0, azi1 = 0, azi2 = 0;
            g.Inverse(kOwnLat, kOwnLon, q.lat, q.lon, s12, azi1, azi2);
            total += s12 + azi1;
        }
        benchmark::DoNotOptimize(total);
    }
}

// Fifteen runs of a third of the time the program gives a run, so the five runs' time they
// had. The program runs its repetitions shuffled, and in short turns both sides of a ratio
// see the same spells of a slowed core. With five runs of a tenth of a second, one side's
// back to back, every run of the scan read three times its usual time in one quiet run of
// the program while the reference's runs after them read 1.4 times theirs (the ratio 0.69 in
// one run, 1.56 in the next).
void shortTurns(benchmark::internal::Benchmark* b)
{
    b->Repetitions(15)->MinTime(keelson::bench::benchMinTime() / 3)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Sentences_Build)->Apply(shortTurns);
BENCHMARK(BM_Sentences_Snprintf)->Apply(shortTurns);
BENCHMARK(BM_Flarm_Scan1000)->Apply(shortTurns);
BENCHMARK(BM_GeographicLib_Inverse1000)->Apply(shortTurns);

} // namespace

int main(int argc, char** argv)
{
    ksLogStream().setLogLevels(KS_ALL, KS_ALERT);
    AVGlobals globals;
    theGlobalState = &globals;
    avSetDouble("/position/latitude-deg", kOwnLat);
    avSetDouble("/position/longitude-deg", kOwnLon);
    avSetDouble("/position/altitude-ft", 545.4 / 0.3048);
    avSetDouble("/velocities/speed-north-fps", 3.7);
    avSetDouble("/velocities/speed-east-fps", 37.6);
    avSetDouble("/environment/magnetic-variation-deg", -3.1);

    // 1000 aircraft within 20 km, all inside the default range.
    std::mt19937 random(90);
    std::uniform_real_distribution<double> offset(-0.12, 0.12);
    std::vector<Pair> made;
    const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
    for (int i = 0; i < kAircraft; ++i) {
        const Pair q{kOwnLat + offset(random), kOwnLon + offset(random)};
        made.push_back(q);
        const std::string base = "/ai/models/aircraft[" + std::to_string(i) + "]/";
        avSetDouble(base + "position/latitude-deg", q.lat);
        avSetDouble(base + "position/longitude-deg", q.lon);
        avSetDouble(base + "position/altitude-ft", 3000);
        avSetDouble(base + "velocities/true-airspeed-kt", 120);
        avSetInt(base + "id", i);
        double ours = 0, course = 0, reverse = 0, theirs = 0, azi1 = 0, azi2 = 0;
        KSGeodesy::inverse(KSGeod::fromDeg(kOwnLon, kOwnLat), KSGeod::fromDeg(q.lon, q.lat), course, reverse, ours);
        g.Inverse(kOwnLat, kOwnLon, q.lat, q.lon, theirs, azi1, azi2);
        if (std::fabs(ours - theirs) > 0.001) {
            std::fprintf(stderr, "sentence_bench: distance %.6f m against GeographicLib's %.6f m\n", ours, theirs);
            return 1;
        }
    }
    pairs = &made;
    const int status = keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_Sentences_Build", "BM_Sentences_Snprintf", "building RMC, GGA, GSA and PGRMZ",
          "snprintf of the same formats and an XOR loop", 1.1},
         {"BM_Flarm_Scan1000", "BM_GeographicLib_Inverse1000", "FLARM scan and report of 1000 AI aircraft",
          "GeographicLib Geodesic::Inverse of the same 1000 pairs", 1.0}});
    theGlobalState = nullptr;
    return status;
}
