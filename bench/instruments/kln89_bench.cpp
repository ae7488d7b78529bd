// The panel GPS unit's core against its references:
// - its approach file of 100,000 synthetic records (1,031 airports with 24 approaches each, every
//   fix in the cache) loaded into its table, against a bare std::getline parse of the same file
//   with the same cache queries (the nearest object of each fix's ident, each missed-approach
//   runway through its airport);
// - its update on a 20-leg plan flown leg by leg (sequencing as each waypoint is passed, one
//   reposition to the start per lap), against the same spherical formulas and the same
//   magnetic variation in a plain loop.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

#include "bench/common/nav_cache_fixture.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"
#include "src/Instrumentation/dclgps/dclgps.hpp"
#include "src/Main/av_props.hpp"

#include "keelson/math/geodesy.hpp"
#include "keelson/math/magvar.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/timing/sim_time.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kAirports = 1031;
constexpr int kApproachesPerAirport = 24;
constexpr time_t kNoon = 1780315200;

class BenchUnit : public DCLGPS
{
public:
    BenchUnit() : DCLGPS(nullptr)
    {
        _flightPlans.push_back(std::make_unique<GPSFlightPlan>());
        _activeFP = _flightPlans[0].get();
    }
    ~BenchUnit() override = default;
};

std::string airportIdent(int i)
{
    char text[8];
    std::snprintf(text, sizeof text, "X%03d", i);
    return text;
}

std::string fixIdent(int i)
{
    char text[8];
    std::snprintf(text, sizeof text, "%c%04d", 'A' + i / 10000, i % 10000);
    return text;
}

std::string record(const std::string& airport, char subsection, const std::string& approach = "", int seq = 0,
                   const std::string& fix = "", char description = ' ')
{
    std::string line(132, ' ');
    line.replace(0, 5, "SUSAP");
    line.replace(6, airport.size(), airport);
    line[12] = subsection;
    if (subsection == 'F') {
        line.replace(13, approach.size(), approach);
        line[19] = 'R';
        char digits[8];
        std::snprintf(digits, sizeof digits, "%03d", seq);
        line.replace(26, 3, digits);
        line.replace(29, fix.size(), fix);
        line[42] = description;
    }
    return line;
}

struct World : bench::NavCacheFixture {
    KSPath file;
    int records = 0;

    World() : NavCacheFixture("kln89-bench")
    {
        globals->setTimeOfDay(std::make_unique<KSTime>(KSGeod::fromDeg(0, 0), "", kNoon));
        globals->getTimeOfDay()->update(KSGeod::fromDeg(0, 0), kNoon, 0);
        // The approach file's own data folder.
        const KSPath data = home.path() / "data";
        keelson::Dir(data / "Navaids").create(0755);
        file = data / "Navaids/rnav.dat";
        std::ofstream out(file.utf8Str());
        NavDataCache::Transaction transaction(cache.get());
        int fix = 0;
        for (int a = 0; a < kAirports; ++a) {
            const std::string ident = airportIdent(a);
            const double lat = 30.0 + (a / 40) * 0.5, lon = -120.0 + (a % 40) * 0.5;
            const PositionedID apt = cache->insertAirport(AVPositioned::AIRPORT, ident, ident);
            cache->updatePosition(apt, KSGeod::fromDeg(lon, lat));
            const KSGeod start = KSGeod::fromDeg(lon - 0.01, lat);
            const PositionedID r09 = cache->insertRunway(AVPositioned::RUNWAY, "09", start, apt, 90, 2000, 45, 0, 0, 1);
            const PositionedID r27 = cache->insertRunway(AVPositioned::RUNWAY, "27", KSGeodesy::direct(start, 90, 2000), apt,
                                                         270, 2000, 45, 0, 0, 1);
            cache->setRunwayReciprocal(r09, r27);
            out << record(ident, 'A') << "\n";
            ++records;
            for (int k = 0; k < kApproachesPerAirport; ++k) {
                const std::string runway = k % 2 ? "27" : "09";
                const std::string approach = "R" + runway + "-" + char('A' + k / 2);
                const std::string iaf = fixIdent(fix++), faf = fixIdent(fix++);
                cache->insertFix(iaf, KSGeod::fromDeg(lon - 0.2 + k * 0.01, lat + 0.1));
                cache->insertFix(faf, KSGeod::fromDeg(lon - 0.1 + k * 0.01, lat + 0.05));
                out << record(ident, 'F', approach, 10, iaf, 'A') << "\n" << record(ident, 'F', approach, 20, faf, 'F') << "\n"
                    << record(ident, 'F', approach, 30, "RW" + runway, 'M') << "\n"
                    << record(ident, 'F', approach, 40, iaf, 'H') << "\n";
                records += 4;
            }
        }
        transaction.commit();
        globals->setDataRoot(data);
        avSetDouble("/position/latitude-deg", 35.0);
        avSetDouble("/position/longitude-deg", -110.0);
    }
};

World& world()
{
    // The airports' lookup table is a static the cache empties when it closes: made first, it
    // is destroyed after this world's cache at exit.
    static const bool airportsFirst = (AVAirport::clearAirportsCache(), true);
    (void)airportsFirst;
    static World w;
    return w;
}

// The load and the bare parse are read from one loop (PairedRuns): each repetition runs one
// load and one parse, one right after the other, which of them first taking turns, each timed
// in the processor time of the thread, and the row is the median of the repetitions' own
// ratios. Run apart, each side's first run paid alone for what the file's first reading
// leaves warm (the cache's airports and fixes), so that the side the shuffled order ran
// first read 40-60 ms a run slower, and the row 0.99 in one run of the program and 1.14 in
// the next; here that first reading falls in one repetition, which the median leaves out.
keelson::bench::PairedRuns& approachRuns()
{
    static keelson::bench::PairedRuns runs;
    return runs;
}

double approachLoadSeconds(std::string& error)
{
    static BenchUnit unit;
    std::size_t approaches = 0;
    const double seconds = keelson::bench::threadSeconds([&] {
        unit._approachesByAirport.clear();
        unit.LoadApproachData();
        for (const auto& entry : unit._approachesByAirport)
            approaches += entry.second.size();
    });
    if (approaches != std::size_t(kAirports * kApproachesPerAirport))
        error = "not every approach was read";
    return seconds;
}

double bareApproachParseSeconds(std::string&)
{
    const World& w = world();
    const KSGeod here = KSGeod::fromDeg(-110.0, 35.0);
    std::vector<KSGeod> found;
    const double seconds = keelson::bench::threadSeconds([&] {
        std::ifstream in(w.file.utf8Str());
        std::string airport;
        for (std::string line; std::getline(in, line);) {
            if (line.size() < 132 || line[0] != 'S' || line.compare(1, 3, "USA") != 0 || line[4] != 'P')
                continue;
            if (line[12] == 'A') {
                airport = line.substr(6, line[9] == ' ' ? 3 : 4);
                continue;
            }
            if (line[12] != 'F')
                continue;
            const std::string approach = line.substr(13, 6);
            const int seq = std::atoi(line.substr(26, 3).c_str());
            std::string fix = line.substr(29, 5);
            while (!fix.empty() && fix.back() == ' ')
                fix.pop_back();
            benchmark::DoNotOptimize(seq);
            benchmark::DoNotOptimize(approach.data());
            if (fix.compare(0, 2, "RW") == 0 && line[42] == 'M') {
                if (KSSharedPtr<AVAirport> apt = AVAirport::findByIdent(airport))
                    found.push_back(apt->getRunwayByIdent(fix.substr(2, 2))->beginPosition());
            } else if (KSSharedPtr<AVPositioned> pos = AVPositioned::findClosestWithIdent(fix, here, nullptr)) {
                found.push_back(pos->geod());
            }
        }
        benchmark::DoNotOptimize(found.data());
    });
    return seconds;
}

void approachSide(benchmark::State& state, bool ours)
{
    const World& w = world();
    approachRuns().run(state, ours, approachLoadSeconds, bareApproachParseSeconds);
    state.counters["records"] = double(w.records);
}

void BM_ApproachFileLoad(benchmark::State& state) { approachSide(state, true); }
void BM_BareApproachParse(benchmark::State& state) { approachSide(state, false); }
BENCHMARK(BM_ApproachFileLoad)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseManualTime();
BENCHMARK(BM_BareApproachParse)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseManualTime();

// ---- The update on a 20-leg plan ------------------------------------------------------------

constexpr int kLegs = 20;
constexpr double kDt = 1.0 / 60;
constexpr double kGroundSpeedKt = 120.0;

/// The route's 21 waypoints and 4096 positions flown along it, a frame apart at 120 kt times 15.
struct Route {
    std::vector<GPSWaypoint> waypoints;
    std::vector<std::pair<double, double>> track; // lat, lon radians
    std::vector<double> courses;                  // degrees true of the segment flown
    Route()
    {
        KSGeod p = KSGeod::fromDeg(-110.0, 35.0);
        for (int i = 0; i <= kLegs; ++i) {
            char id[8];
            std::snprintf(id, sizeof id, "W%02d", i);
            waypoints.emplace_back(id, float(p.getLatitudeRad()), float(p.getLongitudeRad()), GPS_WP_USR);
            if (i < kLegs)
                p = KSGeodesy::direct(p, 60.0 + (i % 2) * 40.0, 0.5 * 1852);
        }
        const double step = kGroundSpeedKt * 15 * 1852.0 / 3600.0 * kDt; // metres a frame
        for (int leg = 0; leg < kLegs && track.size() < 4096; ++leg) {
            const KSGeod a = KSGeod::fromRad(waypoints[leg].lon, waypoints[leg].lat);
            const KSGeod b = KSGeod::fromRad(waypoints[leg + 1].lon, waypoints[leg + 1].lat);
            double course = 0, back = 0, length = 0;
            KSGeodesy::inverse(a, b, course, back, length);
            for (double s = 0; s < length && track.size() < 4096; s += step) {
                const KSGeod q = KSGeodesy::direct(a, course, s);
                track.emplace_back(q.getLatitudeRad(), q.getLongitudeRad());
                courses.push_back(course);
            }
        }
    }
};

const Route& route()
{
    static Route r;
    return r;
}

// The update and the plain loop are read from one loop (PairedRuns): each iteration flies
// kLapsPerTurn laps of the track with the unit and as many with the plain loop, which of them
// first taking turns from one iteration to the next, each timed in the processor time of the
// thread, and the row is the median of the repetitions' own ratios. Each side's figure is a
// frame's time (a turn's over its frames); a lap holds the reposition to the start and every
// sequencing, so each turn weighs the same work. Run apart, in short repetitions of their own,
// a slow stretch of the machine met one side's runs and not the other's: the row read 1.04 to
// 1.16 in nine quiet runs of one build.
constexpr int kLapsPerTurn = 2;
constexpr int kUpdateTurns = 12;
constexpr int kUpdateRepetitions = 7;

/// The unit flown along the track, the receiver's values written as it publishes them.
class UnitFlight
{
public:
    UnitFlight()
        : _lat(avGetNode("/instrumentation/gps/indicated-latitude-deg", true)),
          _lon(avGetNode("/instrumentation/gps/indicated-longitude-deg", true)),
          _track(avGetNode("/instrumentation/gps/indicated-track-true-deg", true))
    {
        _unit._activeFP->waypoints = route().waypoints;
        avSetDouble("/instrumentation/gps/indicated-ground-speed-kt", kGroundSpeedKt * 15);
    }

    /// The processor seconds a frame of `laps` laps takes.
    double fly(int laps)
    {
        const Route& r = route();
        const double seconds = keelson::bench::threadSeconds([&] {
            for (int lap = 0; lap < laps; ++lap)
                for (std::size_t k = 0; k < r.track.size(); ++k) {
                    _lat->setDoubleValue(r.track[k].first / kGpsDegToRad);
                    _lon->setDoubleValue(r.track[k].second / kGpsDegToRad);
                    _track->setDoubleValue(r.courses[k]);
                    _unit.update(kDt);
                    _sequenced += double(_unit._messageStack.size());
                    _unit._messageStack.clear();
                }
        });
        _frames += double(laps) * double(r.track.size());
        return seconds / (double(laps) * double(r.track.size()));
    }

    double sequencedPerFrame() const { return _frames > 0 ? _sequenced / _frames : 0; }

private:
    BenchUnit _unit;
    KSPropertyNode* _lat;
    KSPropertyNode* _lon;
    KSPropertyNode* _track;
    double _sequenced = 0, _frames = 0;
};

/// The core's per-frame work written out: reposition test, orientation after a jump, bearing
/// and TO/FROM, desired tracks with the variation, distance, time, alert and sequencing. Its
/// state lives in locals while it flies, as a loop of its own keeps it, and is kept between turns.
class PlainFlight
{
public:
    /// The processor seconds a frame of `laps` laps takes.
    double fly(int laps)
    {
        const Route& r = route();
        const double seconds = keelson::bench::threadSeconds([&] {
            const std::vector<GPSWaypoint>& wps = r.waypoints;
            const double julian = _julian;
            const double gsMs = kGroundSpeedKt * 15 * 0.5144444444;
            double lastLat = _lastLat, lastLon = _lastLon, dtkMag = 0;
            std::size_t from = _from, active = _active;
            bool toFlag = _toFlag, alert = _alert;
            std::vector<std::string>& messages = _messages;
            const auto dist = DCLGPS::GetGreatCircleDistance;
            const auto course = DCLGPS::GetGreatCircleCourse;
            const auto norm = [](double d) {
                while (d >= 180)
                    d -= 360;
                while (d < -180)
                    d += 360;
                return d;
            };
            for (int lap = 0; lap < laps; ++lap)
                for (std::size_t k = 0; k < r.track.size(); ++k) {
                    const double lat = r.track[k].first / kGpsDegToRad * kGpsDegToRad,
                                 lon = r.track[k].second / kGpsDegToRad * kGpsDegToRad;
                    if (dist(lat, lon, lastLat, lastLon) > 1.0) {
                        double best = 1e6;
                        for (std::size_t j = 0; j + 1 < wps.size(); ++j) {
                            const GPSWaypoint &a = wps[j], &b = wps[j + 1];
                            const double xa = course(a.lat, a.lon, lat, lon), xb = course(a.lat, a.lon, b.lat, b.lon);
                            double score = std::fabs(std::asin(std::sin(xa - xb) *
                                                               std::sin(dist(a.lat, a.lon, lat, lon) * DCLGPS::kRadPerNm)) *
                                                     DCLGPS::kNmPerRad);
                            const double e = norm((xb - course(lat, lon, b.lat, b.lon)) * kGpsRadToDegCourse);
                            const double g =
                                norm((course(b.lat, b.lon, a.lat, a.lon) - course(lat, lon, a.lat, a.lon)) * kGpsRadToDegCourse);
                            if (std::fabs(e) > 90)
                                score = std::max(score, dist(lat, lon, b.lat, b.lon));
                            else if (std::fabs(g) > 90)
                                score = std::max(score, dist(lat, lon, a.lat, a.lon));
                            if (score < best)
                                best = score, from = j, active = j + 1;
                        }
                    }
                    lastLat = lat, lastLon = lon;
                    const GPSWaypoint &a = wps[from], &b = wps[active];
                    const double bearing = course(lat, lon, b.lat, b.lon) * kGpsRadToDegCourse;
                    toFlag = std::fabs(norm(r.courses[k] - bearing)) <= 90;
                    const double variation = ksGetMagVar(lon, lat, 0.0, julian) * kGpsRadToDegCourse;
                    const double dtk = course(a.lat, a.lon, b.lat, b.lon) * kGpsRadToDegCourse;
                    dtkMag = std::fmod(dtk - variation + 720.0, 360.0);
                    const float d = float(dist(lat, lon, b.lat, b.lon) * 1852.0);
                    const double eta = d / gsMs;
                    if (eta <= 36 && toFlag)
                        alert = true;
                    if (eta < 60 && !toFlag) {
                        if (active + 1 < wps.size()) {
                            from = active++;
                            const double next =
                                course(wps[from].lat, wps[from].lon, wps[active].lat, wps[active].lon) * kGpsRadToDegCourse;
                            const double mag =
                                std::fmod(next - ksGetMagVar(lon, lat, 0.0, julian) * kGpsRadToDegCourse + 720.0, 360.0);
                            char digits[16];
                            std::snprintf(digits, sizeof digits, "%03i", int(mag + 0.5));
                            messages.push_back(std::string("GPS Course is ") + digits);
                        }
                        alert = false;
                    }
                    messages.clear();
                    benchmark::DoNotOptimize(dtkMag);
                    benchmark::DoNotOptimize(alert);
                }
            _lastLat = lastLat, _lastLon = lastLon, _from = from, _active = active, _toFlag = toFlag, _alert = alert;
        });
        return seconds / (double(laps) * double(r.track.size()));
    }

private:
    const double _julian = theGlobalState->getTimeOfDay()->julianDate();
    double _lastLat = 0, _lastLon = 0;
    std::size_t _from = 0, _active = 1;
    bool _toFlag = true, _alert = false;
    std::vector<std::string> _messages;
};

keelson::bench::PairedRuns& updateRuns()
{
    static keelson::bench::PairedRuns runs(keelson::bench::PairedRuns::Turns::EachIteration);
    return runs;
}

void updateSide(benchmark::State& state, bool ours)
{
    keelson::bench::PairedRuns& runs = updateRuns();
    // The course messages a frame of the unit's last loop, wherever that loop ran.
    static double sequenced = 0;
    if (!runs.report(state, ours)) {
        world();
        UnitFlight unit;
        PlainFlight plain;
        runs.runLoop(
            state, ours, [&](std::string&) { return unit.fly(kLapsPerTurn); },
            [&](std::string&) { return plain.fly(kLapsPerTurn); });
        sequenced = unit.sequencedPerFrame();
    }
    if (ours)
        state.counters["sequenced"] = sequenced;
}

void BM_CoreUpdate20Legs(benchmark::State& state) { updateSide(state, true); }
void BM_PlainSphericalFrame(benchmark::State& state) { updateSide(state, false); }
BENCHMARK(BM_CoreUpdate20Legs)
    ->UseManualTime()
    ->Iterations(kUpdateTurns)
    ->Repetitions(kUpdateRepetitions)
    ->Unit(benchmark::kNanosecond);
BENCHMARK(BM_PlainSphericalFrame)
    ->UseManualTime()
    ->Iterations(kUpdateTurns)
    ->Repetitions(kUpdateRepetitions)
    ->Unit(benchmark::kNanosecond);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_ApproachFileLoad", "BM_BareApproachParse", "the approach file, 100,000 records, into the unit's table",
          "a bare std::getline parse of the same file with the same cache queries", 1.2, {}, true},
         {"BM_CoreUpdate20Legs", "BM_PlainSphericalFrame", "the GPS unit core's update on a 20-leg plan",
          "the same spherical formulas in a plain loop", 1.2, {}, true}});
}
