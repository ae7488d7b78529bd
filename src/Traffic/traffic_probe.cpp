// traffic-probe: runs the scheduled traffic headless on a driven UTC clock, with the AI
// manager and the airports of the navigation cache, and logs every traffic aircraft.
//
//   traffic-probe --airport ID --utc YYYY-MM-DDTHH:MM:SSZ [--hours H] [--log FILE]
//                 [--data DIR] [--home DIR] [--scenery DIR[:DIR...]] [--datafile FILE]
//                 [--atc-log FILE]
//
// The user stands at the airport (which is also the start airport of the heuristics); the
// clock starts at the given UTC time and runs at 20 frames a second of simulated time for H
// hours (default 1). Every 10 s each traffic aircraft gives one CSV row (UTC seconds,
// registration, callsign, from, to, latitude, longitude, altitude ft, speed kt, heading, leg)
// to FILE or the output; each aircraft made and each one gone is told on the output.
// The airports' controllers run with the traffic; with --atc-log every radio transmission goes to FILE,
// one line each: UTC time, frequency in MHz ("-" for none), station, text.
// The data folder is DIR or $AV_ROOT or the installed one; the home (and its navigation
// cache) a temporary folder unless given.
//
// Exit status 0 when the run finished, 1 when the airport or the cache could not be had,
// 2 for bad usage.

#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/perfdb/performance_db.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/ATC/controllers/atc_manager.hpp"
#include "src/ATC/controllers/trafficcontrol.hpp"
#include "src/Airports/airport.hpp"
#include "src/Airports/dynamics_manager.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/default_paths.hpp"
#include "src/Main/globals.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Traffic/traffic_mgr.hpp"

#include "keelson/misc/dir.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/timing/sim_time.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// Returns the exit status along with printing, so main can leave with "return usage()" at any
// point before the globals exist.
int usage()
{
    std::fprintf(stderr, "usage: traffic-probe --airport ID --utc YYYY-MM-DDTHH:MM:SSZ [--hours H] [--log FILE]\n"
                         "                     [--data DIR] [--home DIR] [--scenery DIR[:DIR...]] [--datafile FILE]\n"
                         "                     [--atc-log FILE]\n");
    return 2;
}

// Reads the six numbers and the closing Z, checks their ranges and converts to seconds since the
// epoch. t is written on success alone, so a refused text leaves the caller's value as it was.
bool parseUtc(const std::string& text, int64_t& t)
{
    int y, mo, d, h, mi, s;
    char z = 0;
    // Seven conversions are six numbers and one character: a text without its zone letter yields
    // six and is refused, and so is a letter other than Z.
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &z) != 7 || z != 'Z')
        return false;
    // Second 60 is let through so that a leap second can be named.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60)
        return false;
    // The call takes struct tm conventions, years since 1900 and months from 0: January 2024 goes
    // in as 124 and 0.
    const time_t v = ksTimeGetGMT(y - 1900, mo - 1, d, h, mi, s);
    // -1 counts as failure, so the last second before the epoch cannot be used as a start time.
    if (v == time_t(-1))
        return false;
    t = v;
    return true;
}

/// "2024-01-03T06:20:01Z" for seconds since the epoch (proleptic Gregorian days).
std::string utcText(int64_t t)
{
    // Rounds towards minus infinity, because plain division rounds towards zero. For t = -1 this
    // gives day -1 and 86399 seconds, which is 23:59:59 of the day before the epoch.
    int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    const int64_t secs = t - days * 86400;
    // Moves day zero from 1970-01-01 to 1 March of year 0. With years starting in March the leap
    // day comes last, so it never shifts the months before it.
    days += 719468;
    // The calendar repeats after 400 years, or 146097 days; the negative branch again rounds down
    // so that doe stays within 0 to 146096.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    // Takes the leap days out before dividing by 365. For 2024-01-03 the shifted day is 739193, so
    // era is 5, doe 8708, yoe 23 and doy 308.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, and five of them in a row take 153 days. Day 308 gives mp 10,
    // d 3 and m 1, the third of January.
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year:
    // 23 + 2000 + 1 = 2024.
    const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    char out[32];
    std::snprintf(out, sizeof out, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", (long long)y, (long long)m,
                  (long long)d, (long long)(secs / 3600), (long long)(secs / 60 % 60), (long long)(secs % 60));
    return out;
}

// The command line as given. An empty string means the option was left out; airport and utc must
// not stay empty.
struct Options {
    std::string airport, utc, log, data, home, datafile, atcLog;
    std::vector<std::string> scenery;
    double hours = 1;
};

} // namespace

// Works in stages that depend on one another: options, globals with home, data and clock,
// navigation cache and airport, subsystems, the frame loop, then teardown in reverse. A failed
// cache or airport sets status, and the later stages are skipped on it.
int main(int argc, char** argv)
{
    Options o;
    // Read before the options so that --data overrides the environment.
    o.data = keelson::platform::getEnv("AV_ROOT").value_or("");
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that stands last without its value matches no branch below and ends in the
        // usage text.
        const bool hasValue = i + 1 < argc;
        if (a == "--airport" && hasValue)
            o.airport = argv[++i];
        else if (a == "--utc" && hasValue)
            o.utc = argv[++i];
        else if (a == "--hours" && hasValue) {
            char* end = nullptr;
            o.hours = std::strtod(argv[++i], &end);
            // The whole value must be a number, so "2h" is refused. Writing the test as !(hours >=
            // 0) turns away NaN as well as negatives. The limit of 336 hours keeps the run at
            // about 24 million frames.
            if (!end || *end || !(o.hours >= 0) || o.hours > 24 * 14)
                return usage();
        } else if (a == "--log" && hasValue)
            o.log = argv[++i];
        else if (a == "--data" && hasValue)
            o.data = argv[++i];
        else if (a == "--home" && hasValue)
            o.home = argv[++i];
        else if (a == "--atc-log" && hasValue)
            o.atcLog = argv[++i];
        else if (a == "--datafile" && hasValue)
            o.datafile = argv[++i];
        else if (a == "--scenery" && hasValue) {
            // Unlike the other options, a repeated --scenery adds to the list instead of replacing
            // it. Empty pieces are dropped, so "a::b" gives two folders in that order.
            for (const std::string& f : keelson::strutils::split(argv[++i], ":"))
                if (!f.empty())
                    o.scenery.push_back(f);
        } else
            return usage();
    }
    int64_t start = 0;
    if (o.airport.empty() || !parseUtc(o.utc, start))
        return usage();

    // Declared ahead of the globals, and therefore destroyed after them: the temporary folder must
    // outlive whatever still has files in it.
    std::unique_ptr<keelson::Dir> tmp;
    KSPath home(o.home);
    if (o.home.empty()) {
        tmp = std::make_unique<keelson::Dir>(keelson::Dir::tempDir("traffic-probe"));
        tmp->setRemoveOnDestroy();
        home = tmp->path();
    } else {
        keelson::Dir(home).create(0755);
    }
    // The global pointer and the home, data and scenery paths are set before the cache is created,
    // as the cache lives in the home folder.
    auto globals = std::make_unique<AVGlobals>();
    theGlobalState = globals.get();
    globals->setHomeDir(home);
    globals->setDataRoot(o.data.empty() ? avDefaultDataRoot() : KSPath(o.data));
    for (const std::string& f : o.scenery)
        globals->appendSceneryPath(KSPath(f));
    globals->setTimeOfDay(std::make_unique<KSTime>(KSGeod(), "", time_t(start)));
    globals->getTimeOfDay()->update(KSGeod(), time_t(start), 0);

    // The block below ends before the globals are released, so the cache and the local subsystem
    // references go first.
    int status = 0;
    {
        std::unique_ptr<NavDataCache> cache(NavDataCache::createInstance());
        // The rebuild runs here and now, and only when the cache asks for it. On failure the
        // airport lookup is skipped, since it needs the cache.
        if (!cache || (cache->isRebuildRequired() && !cache->rebuildNow())) {
            std::fprintf(stderr, "traffic-probe: the navigation cache cannot be built\n");
            status = 1;
        }
        KSSharedPtr<AVAirport> airport = status ? nullptr : AVAirport::findByIdent(o.airport);
        if (!status && !airport) {
            std::fprintf(stderr, "traffic-probe: no airport %s\n", o.airport.c_str());
            status = 1;
        }
        if (!status) {
            // The user's position and the start airport have to be in the properties before the
            // subsystems start. The elevation is turned from metres into feet: 300 m becomes about
            // 984 ft.
            avSetDouble("/position/latitude-deg", airport->latitude());
            avSetDouble("/position/longitude-deg", airport->longitude());
            avSetDouble("/position/altitude-ft", airport->elevationM() / 0.3048);
            avSetString("/sim/presets/airport-id", o.airport);
            // No flight model runs in the probe, so its ready signal is set by hand; the traffic
            // manager would otherwise go on waiting for it.
            avSetBool("/sim/signals/fdm-initialized", true);
            avSetBool("/sim/traffic-manager/enabled", true);
            avSetDouble("/sim/traffic-manager/proportion", 1.0);
            avSetBool("/sim/ai/enabled", true);
            if (!o.datafile.empty())
                avSetString("/sim/traffic-manager/datafile", o.datafile);

            // The subsystems are brought up by hand, one after another, and the frame loop also
            // updates them by hand. The teardown removes them in the opposite order, so a new one
            // needs its place in both.
            KSSharedPtr<PerformanceDB> db(new PerformanceDB);
            globals->addSubsystem("aircraft-performance-db", db.get(), KSSubsystemMgr::POST_FDM, 0);
            db->init();
            KSSharedPtr<aerovane::AirportDynamicsManager> dynamics(new aerovane::AirportDynamicsManager);
            globals->addSubsystem(aerovane::AirportDynamicsManager::staticSubsystemClassId(), dynamics.get(),
                                  KSSubsystemMgr::GENERAL);
            KSSharedPtr<AVAIManager> ai(new AVAIManager);
            globals->addSubsystem("ai-model", ai.get(), KSSubsystemMgr::POST_FDM, 0);
            ai->bind();
            ai->init();
            ai->postinit();
            KSSharedPtr<AVTrafficManager> traffic(new AVTrafficManager);
            globals->addSubsystem("traffic-manager", traffic.get(), KSSubsystemMgr::POST_FDM, 0);
            traffic->init();

            std::unique_ptr<ks_ofstream> file;
            if (!o.log.empty())
                file = std::make_unique<ks_ofstream>(KSPath(o.log), std::ios::out | std::ios::trunc);
            // Without --log the rows go to the standard output, mixed with the made and gone
            // messages.
            std::ostream& out = file ? static_cast<std::ostream&>(*file) : std::cout;
            out << "utc,registration,callsign,from,to,latitude,longitude,altitude-ft,speed-kt,heading,leg\n";

            std::unique_ptr<ks_ofstream> atcFile;
            if (!o.atcLog.empty()) {
                atcFile = std::make_unique<ks_ofstream>(KSPath(o.atcLog), std::ios::out | std::ios::trunc);
                if (!*atcFile) {
                    std::fprintf(stderr, "traffic-probe: cannot write %s\n", o.atcLog.c_str());
                    return 1;
                }
                // The callback holds a reference to the local atcFile, so it has to be taken out
                // again before this block ends.
                AVATCController::setTranscript([&atcFile](const AVATCTransmission& t) {
                    *atcFile << utcText(t.time) << ' '
                             << (t.frequency > 0 ? AVATCController::formatFrequency(t.frequency) : std::string("-"))
                             << ' ' << t.station << ": " << t.text << '\n';
                });
            }

            const double dt = 0.05;
            // Adding 0.5 rounds to the nearest frame instead of cutting off, in case the division
            // lands just below a whole number. One hour is 72000 frames; the loop includes both
            // ends and so makes 72001 passes.
            const int64_t frames = int64_t(o.hours * 3600 / dt + 0.5);
            // The aircraft last reported for each schedule. The stored pointers are compared but
            // not followed, so an entry may outlast its aircraft.
            std::map<const AVAISchedule*, const AVAIAircraft*> flying;
            char row[512];
            for (int64_t frame = 0; frame <= frames; ++frame) {
                // Computed from the frame number rather than summed up, so rounding errors do not
                // pile up over a long run.
                const double t = double(start) + double(frame) * dt;
                // The clock moves before the subsystems so that they see this frame's time. It is
                // cut to whole seconds and thus steps once in 20 frames.
                globals->getTimeOfDay()->update(KSGeod(), time_t(t), 0);
                traffic->update(dt);
                if (frame == 0) {
                    // The parse runs on its thread; the probe waits for it to keep runs alike.
                    traffic->joinParseThread();
                    // A second update in frame 0 gives the manager the chance to take up the
                    // finished parse before the first rows are written.
                    traffic->update(dt);
                }
                ai->update(dt);
                AVATCControllerList::instance().update(dt);
                // 200 frames of 0.05 s make the 10 s between rows; frame 0 is logged too.
                const bool logRow = frame % 200 == 0;
                for (const auto& s : traffic->containers().scheduledAircraft) {
                    const AVAIAircraft* ac = s->aircraft();
                    const auto known = flying.find(s.get());
                    // A different pointer under a known schedule is a new aircraft and is told as
                    // made, without a gone line for the old one. An aircraft marked for removal
                    // already counts as gone, though the schedule may still hold it.
                    if (ac && !ac->isMarkedForRemoval() && (known == flying.end() || known->second != ac)) {
                        flying[s.get()] = ac;
                        std::printf("%lld made %s %s %s-%s\n", (long long)t, s->getRegistration().c_str(),
                                    s->getCallsign().c_str(),
                                    s->currentFlight() ? s->currentFlight()->getDepartureId().c_str() : "",
                                    s->currentFlight() ? s->currentFlight()->getArrivalId().c_str() : "");
                    } else if (known != flying.end() && (!ac || ac->isMarkedForRemoval())) {
                        std::printf("%lld gone %s\n", (long long)t, s->getRegistration().c_str());
                        // The iterator is still good here, because the branch that inserts into
                        // the map was not taken.
                        flying.erase(known);
                    }
                    if (!logRow || !ac || ac->isMarkedForRemoval())
                        continue;
                    // Flight and flight plan may both be null; the airports are then left empty
                    // and the leg is 0, so the row keeps its number of columns.
                    const AVScheduledFlight* f = s->currentFlight();
                    const AVAIFlightPlan* fp = ac->getFlightPlan();
                    std::snprintf(row, sizeof row, "%lld,%s,%s,%s,%s,%.6f,%.6f,%.0f,%.1f,%.1f,%d\n", (long long)t,
                                  s->getRegistration().c_str(), ac->getCallsign(),
                                  f ? f->getDepartureId().c_str() : "", f ? f->getArrivalId().c_str() : "",
                                  ac->getLatitude(), ac->getLongitude(), ac->getAltitude(), ac->getSpeed(),
                                  ac->getHeading(), fp ? fp->getLeg() : 0);
                    out << row;
                }
            }
            std::printf("schedules %zu flights %zu\n", traffic->containers().scheduledAircraft.size(),
                        traffic->containers().flightCount());
            // Drops the callback while atcFile still exists. From here on, transmissions are not
            // written.
            AVATCController::setTranscript(nullptr);
            // Shutting down writes the heuristics cache, so this comes while the home folder, the
            // properties and the other subsystems are still there.
            traffic->shutdown();
            globals->getSubsystemMgr()->remove("traffic-manager");
            traffic.reset();
            ai->shutdown();
            ai->unbind();
            globals->getSubsystemMgr()->remove("ai-model");
            globals->getSubsystemMgr()->remove(aerovane::AirportDynamicsManager::staticSubsystemClassId());
            globals->getSubsystemMgr()->remove("aircraft-performance-db");
        }
    }
    // The global pointer is cleared after the globals are destroyed, so destructors that look it
    // up still find it.
    globals.reset();
    theGlobalState = nullptr;
    return status;
}
