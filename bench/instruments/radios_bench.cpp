// The navigation receivers on the converted navaids of data/Navaids/nav.dat.gz (its VORs and
// DMEs loaded into a navigation cache of a temporary folder), against their references:
// - one frame of two navigation radios, a DME and a marker receiver near Vancouver, against
//   the same geodesic and Cartesian work in a plain loop with GeographicLib's
//   Geodesic::Inverse (two inverses, the DME's and the radios' straight-line distances);
// - a retune through the radio (a frequency change and the search it sets off), against the
//   same frequency query on the same cache file in bare SQLite C.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include "src/Instrumentation/radios/dme.hpp"
#include "src/Instrumentation/radios/marker_beacon.hpp"
#include "src/Instrumentation/radios/nav_radio.hpp"

#include "bench/common/nav_cache_fixture.hpp"

#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Navaids/navdatacache.hpp"

#include <GeographicLib/Geodesic.hpp>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kDt = 1.0 / 60;
constexpr double kLat = 49.1939, kLon = -123.1844;

struct World : bench::NavCacheFixture {
    int navaids = 0;
    World() : NavCacheFixture("radios-bench")
    {
        navaids = loadNavaids(
            [](int code) { return code == 3 ? AVPositioned::VOR : code == 12 || code == 13 ? AVPositioned::DME : AVPositioned::INVALID; },
            bench::FileFrequency{},
            [](NavDataCache& c) {
                // An outer marker on the approach, so the marker receiver has one to find.
                c.insertNavaid(AVPositioned::OUTER_MARKER, "OM", "OM", KSGeod::fromDegM(kLon + 0.01, kLat, 0), 0, 0, 0, 0, 0);
            });
        for (const char* out : {"nav[0]", "nav[1]", "dme"})
            avSetDouble(std::string("/systems/electrical/outputs/") + out, 28);
    }
};

KSGeod globalsPosition() { return theGlobalState->getAircraftPosition(); }

World& world()
{
    static World w;
    return w;
}

KSPropertyNode_ptr element(const char* name, int number)
{
    KSPropertyNode_ptr c(new KSPropertyNode);
    c->setStringValue("name", name);
    c->setIntValue("number", number);
    return c;
}

struct Receivers {
    std::vector<KSSharedPtr<KSSubsystem>> all;
    KSPropertyNode *lat, *lon, *alt;
    int frame = 0;
    Receivers()
    {
        world();
        auto* nav1 = new AVNavRadio(element("nav", 0).get());
        KSPropertyNode_ptr second = element("nav", 1);
        second->setStringValue("power-supply", "/systems/electrical/outputs/nav[1]");
        auto* nav2 = new AVNavRadio(second.get());
        KSPropertyNode_ptr d = element("dme", 0);
        d->setStringValue("frequencies/source", "/instrumentation/nav[0]/frequencies/selected-mhz");
        auto* dme = new DME(d.get());
        auto* marker = new AVMarkerBeacon(element("marker-beacon", 0).get());
        all = {nav1, nav2, dme, marker};
        for (auto& r : all) {
            r->bind();
            r->init();
        }
        avSetDouble("/instrumentation/nav[0]/frequencies/selected-mhz", 115.9);  // YVR
        avSetDouble("/instrumentation/nav[1]/frequencies/selected-mhz", 113.9);
        lat = avGetNode("/position/latitude-deg", true);
        lon = avGetNode("/position/longitude-deg", true);
        alt = avGetNode("/position/altitude-ft", true);
        lat->setDoubleValue(kLat);
        lon->setDoubleValue(kLon);
        alt->setDoubleValue(3000);
    }
    void move()
    {
        const double t = (frame++ & 4095) * kDt;
        lat->setDoubleValue(kLat - t * 0.0004);
        lon->setDoubleValue(kLon + t * 0.0002);
    }
};

Receivers& receivers()
{
    static Receivers r;
    return r;
}

// One frame of the receivers.
void radiosFrame(Receivers& r)
{
    r.move();
    for (auto& s : r.all)
        s->update(kDt);
}

/// The geodesic and Cartesian work of that frame, by hand: two inverses on WGS84 and the
/// straight-line distances to the two stations, the DME's and the marker's.
struct PlainGeodesicWork {
    const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
    const KSGeod yvr = KSGeod::fromDegM(-123.14900207519531, 49.07720184326172, 17 * 0.3048);
    const KSVec3<double> yvrCart = KSVec3<double>::fromGeod(yvr), omCart = KSVec3<double>::fromGeod(KSGeod::fromDegM(kLon + 0.01, kLat, 0));
    KSPropertyNode* out[6] = {avGetNode("/plain/nav0/heading-deg", true), avGetNode("/plain/nav0/radial", true),
                              avGetNode("/plain/nav1/heading-deg", true), avGetNode("/plain/nav1/radial", true),
                              avGetNode("/plain/dme/distance", true), avGetNode("/plain/marker/d2", true)};

    void frame(Receivers& r) const
    {
        r.move();
        const KSGeod here = globalsPosition();
        const KSVec3<double> cart = KSVec3<double>::fromGeod(here);
        double s12 = 0, azi1 = 0, azi2 = 0;
        for (int radio = 0; radio < 2; ++radio) {
            wgs84.Inverse(here.getLatitudeDeg(), here.getLongitudeDeg(), yvr.getLatitudeDeg(), yvr.getLongitudeDeg(), s12, azi1, azi2);
            out[radio * 2]->setDoubleValue(azi1);
            out[radio * 2 + 1]->setDoubleValue(azi2 + 180 - 21.001);
            benchmark::DoNotOptimize((cart - yvrCart).length());
        }
        out[4]->setDoubleValue((cart - yvrCart).length() * 0.0005399568034557235);
        out[5]->setDoubleValue(distSqr(cart, omCart));
    }
};

// The frame and its plain work are read from one loop (SharedRuns): each iteration runs a
// batch of frames of each side, the one that goes first turning from one iteration to the
// next, each batch timed on the processor time of the thread, and the row is the median of
// the repetitions' own ratios. A batch is the 4,096 frames of the receivers' path, so both
// sides fly all of it in every batch. Run apart, each side's five short runs were read at
// moments of their own: in one quiet run three of our five read 1.38-1.52 us a frame, in a
// slow stretch the reference's runs missed, and the row read 1.13 where it reads 0.87-0.92.
enum FrameSide { kFrameRadios, kFramePlain, kFrameSides };
using FrameTimes = keelson::bench::SideTimes<kFrameSides>;
constexpr int kFramesABatch = 4096;
constexpr int kFrameBatches = 6;  // a repetition's iterations, a multiple of the sides' turns

void frameSide(benchmark::State& state, int side)
{
    static keelson::bench::SharedRuns<FrameTimes> runs;
    static int turn = 0;
    if (!runs.reportSide(state, side)) {
        Receivers& r = receivers();
        const PlainGeodesicWork plain;
        runs.runTurns(state, side, turn, [&](int s) {
            return keelson::bench::threadSeconds([&] {
                for (int f = 0; f < kFramesABatch; ++f) {
                    if (s == kFrameRadios)
                        radiosFrame(r);
                    else
                        plain.frame(r);
                }
            }) / kFramesABatch;
        });
    }
}

void BM_RadiosPerFrame(benchmark::State& state) { frameSide(state, kFrameRadios); }
void BM_PlainGeodesicWork(benchmark::State& state) { frameSide(state, kFramePlain); }
BENCHMARK(BM_RadiosPerFrame)->Unit(benchmark::kNanosecond)->Iterations(kFrameBatches)->Repetitions(5)->UseManualTime();
BENCHMARK(BM_PlainGeodesicWork)->Unit(benchmark::kNanosecond)->Iterations(kFrameBatches)->Repetitions(5)->UseManualTime();

void BM_RadioRetune(benchmark::State& state)
{
    Receivers& r = receivers();
    KSPropertyNode* f = avGetNode("/instrumentation/nav[0]/frequencies/selected-mhz", true);
    const double frequencies[] = {115.9, 113.9, 112.6, 116.8};
    int i = 0;
    for (auto _ : state) {
        f->setDoubleValue(frequencies[i++ & 3]);  // the listener asks for a search at the next update
        r.all[0]->update(kDt);
    }
    f->setDoubleValue(115.9);
}
BENCHMARK(BM_RadioRetune)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

void distanceCartSqr(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    double sum = 0;
    for (int i = 0; i < 3 && argc == 6; ++i) {
        const double d = sqlite3_value_double(argv[i]) - sqlite3_value_double(argv[i + 3]);
        sum += d * d;
    }
    sqlite3_result_double(ctx, sum);
}

void BM_BareSqliteFindByFreq(benchmark::State& state)
{
    receivers();
    sqlite3* db = nullptr;
    sqlite3_open_v2(world().cache->path().utf8Str().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_create_function(db, "distanceCartSqr", -1, SQLITE_ANY, nullptr, distanceCartSqr, nullptr, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT positioned.rowid FROM positioned, navaid WHERE positioned.rowid=navaid.rowid AND navaid.freq=?1 "
                       "AND type>=?2 AND type <=?3 ORDER BY distanceCartSqr(cart_x, cart_y, cart_z, ?4, ?5, ?6)",
                       -1, &stmt, nullptr);
    const int frequencies[] = {11590, 11390, 11260, 11680};
    int i = 0;
    for (auto _ : state) {
        const KSVec3<double> here = KSVec3<double>::fromGeod(globalsPosition());
        sqlite3_bind_int(stmt, 1, frequencies[i++ & 3]);
        sqlite3_bind_int(stmt, 2, AVPositioned::VOR);
        sqlite3_bind_int(stmt, 3, AVPositioned::LOCALIZER);
        sqlite3_bind_double(stmt, 4, here.x());
        sqlite3_bind_double(stmt, 5, here.y());
        sqlite3_bind_double(stmt, 6, here.z());
        int64_t id = 0;
        if (sqlite3_step(stmt) == SQLITE_ROW)
            id = sqlite3_column_int64(stmt, 0);
        benchmark::DoNotOptimize(id);
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}
BENCHMARK(BM_BareSqliteFindByFreq)->Unit(benchmark::kNanosecond)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_RadiosPerFrame", "BM_PlainGeodesicWork", "two navigation radios, a DME and a marker receiver per frame",
          "the same geodesic (GeographicLib Geodesic::Inverse) and Cartesian work in a plain loop", 1.2, {}, true},
         {"BM_RadioRetune", "BM_BareSqliteFindByFreq", "a retune through the navigation radio",
          "the same frequency query in bare SQLite C", 1.1}});
}
