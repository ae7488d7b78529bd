// environment-probe: prints what the environment computes for given inputs, for checking
// values by hand against published tables.
//
//   environment-probe atmosphere <height-m> [sea-level-pa] [sea-level-k]
//   environment-probe atmosphere-check | altimetry-table
//   environment-probe gravity <latitude-deg> [elevation-m]
//   environment-probe environment <temperature-degc> <dewpoint-degc> [elevation-ft]
//   environment-probe wind <from-north-fps> <from-east-fps>
//   environment-probe sun <YYYY-MM-DDTHH:MM:SSZ>
//   environment-probe noon <YYYY-MM-DD> <longitude-deg> [latitude-deg]
//   environment-probe steps <model-hz> <frame-ms> <frames>

#include "src/Environment/atmosphere.hpp"
#include "src/Environment/environment.hpp"
#include "src/Environment/gravity.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Time/body_positions.hpp"
#include "src/Time/time_manager.hpp"

#include "keelson/math/ephemeris.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/timing/calendar.hpp"
#include "keelson/timing/sim_time.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr double kRadToDeg = 180.0 / M_PI;

// Answers 2, which the commands return and main passes on as the exit status. The text goes to
// stderr, so stdout carries results only.
int usage()
{
    std::fprintf(stderr,
                 "usage: environment-probe atmosphere <height-m> [sea-level-pa] [sea-level-k]\n"
                 "       environment-probe atmosphere-check | altimetry-table\n"
                 "       environment-probe gravity <latitude-deg> [elevation-m]\n"
                 "       environment-probe environment <temperature-degc> <dewpoint-degc> [elevation-ft]\n"
                 "       environment-probe wind <from-north-fps> <from-east-fps>\n"
                 "       environment-probe sun <YYYY-MM-DDTHH:MM:SSZ>\n"
                 "       environment-probe noon <YYYY-MM-DD> <longitude-deg> [latitude-deg]\n"
                 "       environment-probe steps <model-hz> <frame-ms> <frames>\n");
    return 2;
}

// Accepts a text only when the whole of it is one finite number: an empty text, "12ft", "nan" and
// "inf" all fail. On failure value may already be overwritten, so callers must stop using it.
bool number(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == 0 && std::isfinite(value);
}

bool instant(const char* text, time_t& t)
{
    int y, mo, d, h = 0, mi = 0, s = 0;
    char tail = 0;
    // The count of converted fields tells the forms apart: 3 is a date alone, meaning midnight, 6
    // a full time, and 7 a full time with one more character, which must be Z. A time without
    // seconds gives 5 and is refused.
    const int n = std::sscanf(text, "%d-%d-%dT%d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &tail);
    if (n != 3 && !(n == 7 && tail == 'Z') && n != 6)
        return false;
    // The call wants years since 1900 and months from 0, so March 2024 goes in as 124 and 2.
    t = ksTimeGetGMT(y - 1900, mo - 1, d, h, mi, s);
    return t != time_t(-1);
}

// The sun's direction at an instant, published where the ephemeris subsystem puts it.
void publishSun(time_t t)
{
    KSEphemeris eph(VANESIM_SOURCE_DATA_DIR "/Astro");
    KSTime time(KSGeod(), "", t);
    time.update(KSGeod(), t, 0);
    eph.update(time.modifiedJulianDate(), time.localSiderealTime(), 0.0);
    avSetDouble("/ephemeris/sun/xs", eph.sun().xs());
    avSetDouble("/ephemeris/sun/ye", eph.sun().ye());
    avSetDouble("/ephemeris/sun/ze", eph.sun().ze());
}

// Handing out a reference to the static lets steps advance the time that fakeClock reports.
int64_t& fakeNs()
{
    static int64_t ns = 0;
    return ns;
}
int64_t fakeClock() { return fakeNs(); }

int atmosphere(int argc, char** argv)
{
    double h, ps = atmodel::P0, ts = atmodel::T0;
    // The tests run left to right, so an argument is parsed only after its presence is known.
    // Optional arguments that are absent leave the standard sea-level values in place.
    if (argc < 1 || !number(argv[0], h) || (argc > 1 && !number(argv[1], ps)) || (argc > 2 && !number(argv[2], ts)))
        return usage();
    const auto [P, T] = PT_vs_hpt(h, ps, ts);
    std::printf("height %.2f m: %.2f Pa (%.4f inHg), %.3f K\n", h, P, P / atmodel::inHg, T);
    // Feeds the computed pressure back with the same height, so the result can be compared with
    // the sea-level pressure that went in.
    std::printf("QNH of that field pressure: %.2f Pa\n", qnhFromFieldPressure(h, P));
    AVPressureAltitudeTable table;
    // The reference setting is the standard pressure, even when another sea-level pressure was
    // given.
    std::printf("pressure altitude: %.1f ft\n", table.reading(P / atmodel::inHg, atmodel::P0 / atmodel::inHg));
    return 0;
}

int atmosphereCheck(int, char**)
{
    printAtmosphereCheck();
    return 0;
}

int altimetryTable(int, char**)
{
    printAtmosphereReport();
    return 0;
}

int gravity(int argc, char** argv)
{
    double lat, elevation = 0;
    if (argc < 1 || !number(argv[0], lat) || (argc > 1 && !number(argv[1], elevation)))
        return usage();
    std::printf("normal gravity at %.4f deg, %.1f m: %.10f m/s2\n", lat, elevation,
                Environment::Gravity::instance()->getGravity(KSGeod::fromDegM(0, lat, elevation)));
    return 0;
}

int environment(int argc, char** argv)
{
    double t, d, elevation = 0;
    if (argc < 2 || !number(argv[0], t) || !number(argv[1], d) || (argc > 2 && !number(argv[2], elevation)))
        return usage();
    AVEnvironment env;
    // The elevation goes first so that the temperature and dew point that follow count as values
    // at that height; the sea-level figures printed below are derived from them.
    env.set_elevation_ft(elevation);
    env.set_temperature_degc(t);
    env.set_dewpoint_degc(d);
    std::printf("temperature %.2f degC (%.2f degF), sea level %.2f degC\n", env.get_temperature_degc(),
                env.get_temperature_degf(), env.get_temperature_sea_level_degc());
    std::printf("dew point %.2f degC, relative humidity %.2f %%\n", env.get_dewpoint_degc(), env.get_relative_humidity());
    std::printf("pressure %.4f inHg, sea level %.4f inHg\n", env.get_pressure_inhg(), env.get_pressure_sea_level_inhg());
    std::printf("density %.6f slug/ft3\n", env.get_density_slugft3());
    return 0;
}

int wind(int argc, char** argv)
{
    double north, east;
    if (argc < 2 || !number(argv[0], north) || !number(argv[1], east))
        return usage();
    AVEnvironment env;
    // Both components say where the wind comes from, in feet per second: about 16.88 from the east
    // alone is 10 kt from 90 degrees.
    env.set_wind_from_north_fps(north);
    env.set_wind_from_east_fps(east);
    std::printf("wind from %.2f deg at %.2f kt\n", env.get_wind_from_heading_deg(), env.get_wind_speed_kt());
    return 0;
}

int sun(int argc, char** argv)
{
    time_t t;
    if (argc < 1 || !instant(argv[0], t))
        return usage();
    publishSun(t);
    KSTime time(KSGeod(), "", t);
    time.update(KSGeod(), t, 0);
    double lon = 0, lat = 0;
    // Fills in both angles in radians, hence the conversion when printing.
    subBodyPoint(time.greenwichSiderealTime(), lon, lat, true);
    std::printf("sub-solar point: latitude %+.2f deg, longitude %+.2f deg\n", lat * kRadToDeg, lon * kRadToDeg);
    return 0;
}

int noon(int argc, char** argv)
{
    time_t day;
    double lon, lat = 0;
    if (argc < 2 || !instant(argv[0], day) || !number(argv[1], lon) || (argc > 2 && !number(argv[2], lat)))
        return usage();
    // Starts the search near local mean noon, with 15 degrees of longitude to the hour: 30 east
    // starts at 10:00 UTC, 75 west at 17:00 UTC, given a plain date.
    const time_t start = day + 12 * 3600 - time_t(lon / 15.0 * 3600);
    // Publishes the sun for the start of the search; the position is not renewed while the search
    // runs.
    publishSun(start);
    const time_t t = start + time_t(secondsUntilSunAngle(start, KSGeod::fromDeg(lon, lat), 0.0, true));
    std::tm utc{};
    keelson::calendar::splitTime(int64_t(t), 0, utc);
    std::printf("solar noon (one-minute search): %02d:%02d:%02d UTC\n", utc.tm_hour, utc.tm_min, utc.tm_sec);
    return 0;
}

int steps(int argc, char** argv)
{
    double hz, frameMs, frames;
    if (argc < 3 || !number(argv[0], hz) || !number(argv[1], frameMs) || !number(argv[2], frames))
        return usage();
    // Installed before the manager is created, so its time steps come from the simulated clock and
    // the output is repeatable.
    TimeManager::setClock(fakeClock);
    avSetDouble("/sim/model-hz", hz);
    avSetBool("/sim/sceneryloaded", true);
    KSSharedPtr<TimeManager> manager(new TimeManager);
    theGlobalState->getSubsystemMgr()->add("time", manager, KSSubsystemMgr::INIT);
    manager->init();
    double simDt = 0, realDt = 0;
    // This first call sets the starting point and its result is not printed; frame 1 then measures
    // exactly one frame of simulated clock time.
    manager->computeTimeDeltas(simDt, realDt);
    for (int i = 0; i < int(frames); ++i) {
        // Milliseconds to whole nanoseconds, rounded: 16.667 ms advances the clock by 16667000.
        fakeNs() += int64_t(std::llround(frameMs * 1e6));
        manager->computeTimeDeltas(simDt, realDt);
        // Real step times model rate gives the whole number of model steps: 0.025 s at 120 Hz
        // prints 3.
        std::printf("frame %d: real step %.6f s (%g model steps), simulated %.6f s\n", i + 1, realDt,
                    std::round(realDt * avGetDouble("/sim/model-hz")), simDt);
    }
    // The manager is taken out and the clock override cleared, so neither outlives this command.
    theGlobalState->getSubsystemMgr()->remove("time");
    TimeManager::setClock(nullptr);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    // The commands use the property tree and the subsystem manager, so the global state must exist
    // before one of them runs.
    auto globals = std::make_unique<AVGlobals>();
    theGlobalState = globals.get();
    struct Command {
        const char* name;
        int (*run)(int, char**);
    };
    const Command commands[] = {{"atmosphere", atmosphere}, {"gravity", gravity},   {"environment", environment},
                                {"wind", wind},             {"sun", sun},           {"noon", noon},
                                {"steps", steps}, {"atmosphere-check", atmosphereCheck},
                                {"altimetry-table", altimetryTable}};
    // Negative means that no name matched; the commands themselves return 0 or 2.
    int status = -1;
    // The program and command names are cut off, so a command finds its first own argument in
    // argv[0].
    for (const Command& c : commands)
        if (command == c.name)
            status = c.run(argc - 2, argv + 2);
    if (status < 0)
        status = usage();
    // Cleared before globals is destroyed at the return, so the global pointer never refers to a
    // deleted object.
    theGlobalState = nullptr;
    return status;
}
