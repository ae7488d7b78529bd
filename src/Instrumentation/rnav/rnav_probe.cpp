// rnav-probe: flies the kinematic aircraft along a route with the guidance controllers and
// prints their guidance once a second of simulated time; or, with "gps", flies it on the GPS
// following the route as the route manager's active plan, steered by the GPS's autopilot
// heading, and prints the GPS's outputs.
//
//   rnav-probe [--home DIR] fly ROUTE [--gs KT] [--dt SECONDS] [--no-fly-by] [--magvar DEG]
//              [--altitude FT] [--vs FPM] [--max-seconds N]
//   rnav-probe [--home DIR] gps ROUTE|--flight-plan FILE [--print PATH,PATH...] [--command TEXT]...
//              [--set PATH=VALUE]... [--every SECONDS] (and the options of fly)
//
// With gps, PATHs are below "/instrumentation/gps" unless they start with "/"; a line is printed
// at each change of the current waypoint and every --every seconds (60 by default), and the
// closest approach to each waypoint at the end. --set values are written before the GPS starts
// (its "config/..." among them), --command texts to its "command" after its first fix. A
// flight-plan file is either one of the simulator's flight plans (XML or GPX, as --flight-plan
// of the program takes them), loaded and activated by the route manager as in the program, or
// a text of route words, "#" starting a comment.
//
// ROUTE is a list of words; "DCT" between them is skipped. A word is an airport or navaid
// ident (with --home, from that folder's navigation cache; the nearest to the previous point),
// "LAT,LON" in degrees, or a procedure leg given by its fields:
//   hold:FIX:INBOUND:R|L:SECONDS[:COUNT]   (a distance leg: "5nm" for SECONDS; count 1 by default)
//   radial:NAVAID:RADIAL:COURSE            (magnetic degrees)
//   dme:STATION:COURSE:NM
//   hdg:HEADING:ALTITUDE-FT                (climb or descend to it on the heading)
//   vectors
// The aircraft starts over the first point, headed for the second. Each line shows the
// waypoint, the target track, the cross-track error (nm, positive left), the distance (nm)
// and the time to go (s); each passage is announced.

#include "src/Instrumentation/rnav/gps.hpp"
#include "src/Instrumentation/rnav/gps_list_plan.hpp"
#include "src/Instrumentation/rnav/kinematic_host.hpp"
#include "src/Instrumentation/rnav/procedure_controllers.hpp"
#include "src/Instrumentation/rnav/waypt_controller.hpp"

#include "src/Airports/airport.hpp"
#include "src/Autopilot/route_mgr.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace aerovane;

namespace {

int usage()
{
    std::fprintf(stderr, "usage: rnav-probe [--home DIR] fly ROUTE [--gs KT] [--dt SECONDS] [--no-fly-by] [--magvar DEG]\n"
                         "                  [--altitude FT] [--vs FPM] [--max-seconds N]\n"
                         "       rnav-probe [--home DIR] gps ROUTE|--flight-plan FILE [--print PATH,...] [--command TEXT]...\n"
                         "                  [--set PATH=VALUE]... [--every SECONDS] (and the options of fly)\n");
    return 2;
}

bool number(const std::string& text, double& out)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

std::vector<std::string> split(const std::string& text, char by)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, by))
        parts.push_back(part);
    return parts;
}

/// An ident or "LAT,LON"; false when it names nothing.
bool place(const std::string& word, const KSGeod& near, KSGeod& out)
{
    const std::vector<std::string> ll = split(word, ',');
    double lat = 0, lon = 0;
    if (ll.size() == 2 && number(ll[0], lat) && number(ll[1], lon)) {
        out = KSGeod::fromDeg(lon, lat);
        return out.isValid();
    }
    if (!NavDataCache::instance())
        return false;
    try {
        if (KSSharedPtr<AVAirport> airport = AVAirport::findByIdent(word)) {
            out = airport->geod();
            return true;
        }
        AVPositioned::TypeFilter navaids(std::vector<AVPositioned::Type>{
            AVPositioned::FIX, AVPositioned::NDB, AVPositioned::VOR, AVPositioned::DME, AVPositioned::TACAN, AVPositioned::WAYPOINT});
        if (KSSharedPtr<AVPositioned> p = AVPositioned::findClosestWithIdent(word, near.isValid() ? near : KSGeod(), &navaids)) {
            out = p->geod();
            return true;
        }
    } catch (const ks_exception& e) {
        std::fprintf(stderr, "rnav-probe: %s: %s\n", word.c_str(), e.getFormattedMessage().c_str());
    }
    return false;
}

struct Leg {
    RNAVWayptRef waypoint;
    int holdCount = 1;
};

/// The legs of a route; an empty list (with the reason printed) when a word names nothing.
std::vector<Leg> parseRoute(const std::string& route, KSGeod& start, std::string* startIdent = nullptr)
{
    std::vector<Leg> legs;
    KSGeod last;
    bool haveStart = false;
    std::istringstream in(route);
    for (std::string word; in >> word;) {
        if (word == "DCT")
            continue;
        const std::vector<std::string> f = split(word, ':');
        KSGeod at;
        auto fail = [&word](const char* why) {
            std::fprintf(stderr, "rnav-probe: \"%s\": %s\n", word.c_str(), why);
            return std::vector<Leg>();
        };
        Leg leg;
        if (f[0] == "vectors") {
            leg.waypoint = new RNAVWaypt("vectors", "VECTORS", last);
            leg.waypoint->setFlag(RNAVWaypt::DYNAMIC);
        } else if (f[0] == "hdg") {
            double heading = 0, altitude = 0;
            if (f.size() != 3 || !number(f[1], heading) || !number(f[2], altitude))
                return fail("hdg:HEADING:ALTITUDE-FT");
            leg.waypoint = new RNAVWaypt("hdgToAlt", "HDG" + f[1], last);
            leg.waypoint->headingDeg = heading;
            leg.waypoint->setAltitude(altitude, RNAVWaypt::RESTRICT_AT);
        } else if (f[0] == "hold" || f[0] == "radial" || f[0] == "dme") {
            if (f.size() < 2 || !place(f[1], last, at))
                return fail("no such fix, navaid or station");
            double a = 0, b = 0;
            if (f[0] == "hold") {
                const bool distance = f.size() >= 5 && f[4].size() > 2 && f[4].substr(f[4].size() - 2) == "nm";
                const std::string td = distance ? f[4].substr(0, f[4].size() - 2) : (f.size() >= 5 ? f[4] : "");
                if (f.size() < 5 || !number(f[2], a) || (f[3] != "R" && f[3] != "L") || !number(td, b))
                    return fail("hold:FIX:INBOUND:R|L:SECONDS[:COUNT]");
                leg.waypoint = new RNAVWaypt("hold", f[1], at);
                leg.waypoint->inboundRadialDeg = a;
                leg.waypoint->rightHanded = f[3] == "R";
                leg.waypoint->timeOrDistance = b;
                leg.waypoint->isDistance = distance;
                double count = 1;
                if (f.size() >= 6 && !number(f[5], count))
                    return fail("the hold count is not a number");
                leg.holdCount = int(count);
            } else {
                if (f.size() != 4 || !number(f[2], a) || !number(f[3], b))
                    return fail(f[0] == "radial" ? "radial:NAVAID:RADIAL:COURSE" : "dme:STATION:COURSE:NM");
                leg.waypoint = new RNAVWaypt(f[0] == "radial" ? "radialIntercept" : "dmeIntercept", f[1], at);
                if (f[0] == "radial") {
                    leg.waypoint->radialDeg = a;
                    leg.waypoint->courseDeg = b;
                } else {
                    leg.waypoint->courseDeg = a;
                    leg.waypoint->dmeDistanceNm = b;
                }
            }
        } else {
            if (!place(word, last, at))
                return fail("no such airport, navaid or fix (give --home for the navigation data)");
            if (!haveStart) {
                if (startIdent)
                    *startIdent = word;
                start = at;
                haveStart = true;
                last = at;
                continue;
            }
            leg.waypoint = new RNAVWaypt("basic", word, at);
        }
        if (!haveStart)
            return fail("the route starts with a place");
        last = leg.waypoint->position();
        legs.push_back(leg);
    }
    return legs;
}

double courseOf(const KSGeod& a, const KSGeod& b)
{
    double c = 0, d = 0;
    return courseAndDistance(a, b, c, d) ? c : 0;
}

struct GpsRun {
    std::vector<std::string> print, commands, sets;
    double every = 60;
};

/// Absolute paths stand; others are below the GPS node, or below its current waypoint when the
/// GPS node has no such child ("TTW", "ID").
std::string gpsPath(const std::string& path)
{
    if (path.rfind('/', 0) == 0)
        return path;
    if (path.find('/') == std::string::npos && !avGetNode("/instrumentation/gps/" + path) &&
        avGetNode("/instrumentation/gps/wp/wp[1]/" + path))
        return "/instrumentation/gps/wp/wp[1]/" + path;
    return "/instrumentation/gps/" + path;
}

void printGps(double t, const GpsRun& run)
{
    std::printf("t=%6.0f", t);
    for (const std::string& p : run.print)
        std::printf(" %s", avGetString(gpsPath(p)).c_str());
    std::printf("\n");
}

/// The plan's waypoints, flown from the first on the GPS's autopilot heading until the plan
/// ends, then printed with the closest approach to each. `routeManager` is updated each step
/// before the GPS, as in the program's frame. 0 when the plan was flown to its end.
int flyPlan(const GPSPlanRef& plan, KSSubsystem& routeManager, const GpsRun& run, KinematicHost& host, double dt,
            double maxSeconds, bool flyBy)
{
    std::vector<RNAVWayptRef> waypoints;
    for (int n = 0; n < plan->numLegs(); ++n)
        waypoints.push_back(plan->legAtIndex(n).waypoint);
    if (waypoints.size() < 2 || !waypoints[0] || !waypoints[1]) {
        std::fprintf(stderr, "rnav-probe: nothing to fly\n");
        return 1;
    }
    const KSGeod start = waypoints[0]->position();

    avSetBool("/instrumentation/gps/config/enable-fly-by", flyBy);
    for (const std::string& set : run.sets) {
        const std::size_t eq = set.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::fprintf(stderr, "rnav-probe: --set needs PATH=VALUE: %s\n", set.c_str());
            return 2;
        }
        avSetString(gpsPath(set.substr(0, eq)), set.substr(eq + 1));
    }
    auto place = [](const KSGeod& p) {
        avSetDouble("/position/latitude-deg", p.getLatitudeDeg());
        avSetDouble("/position/longitude-deg", p.getLongitudeDeg());
        avSetDouble("/position/altitude-ft", p.getElevationM() * kMetresToFeet);
    };
    GPS gps(nullptr);
    gps.bind();
    gps.init();
    host.position = KSGeod::fromRadM(start.getLongitudeRad(), start.getLatitudeRad(), host.position.getElevationM());
    host.track = courseOf(start, waypoints[1]->position());
    std::vector<double> closest(waypoints.size(), 1e9);
    std::string lastIdent;
    bool commanded = false, followed = false;
    double t = 0, nextPrint = 0;
    place(host.position);
    gps.update(dt);
    for (; t < maxSeconds; t += dt) {
        double heading = avGetDouble("/autopilot/settings/true-heading-deg");
        if (!avGetBool("/autopilot/settings/gps-driving-true-heading") || heading < -9000) {
            const double bearing = avGetDouble("/instrumentation/gps/wp/wp[1]/bearing-true-deg");
            heading = bearing > -9000 ? bearing : host.track;
        }
        host.step(dt, heading);
        place(host.position);
        routeManager.update(dt);
        gps.update(dt);
        if (gps.dataValid() && !commanded) {
            commanded = true;
            for (const std::string& c : run.commands)
                avSetString("/instrumentation/gps/command", c);
        }
        for (std::size_t n = 0; n < waypoints.size(); ++n)
            if (waypoints[n] && !waypoints[n]->flag(RNAVWaypt::DYNAMIC))
                closest[n] = std::min(closest[n], KSGeodesy::distanceM(host.position, waypoints[n]->position()) * kMetresToNm);
        const std::string ident = avGetString("/instrumentation/gps/wp/wp[1]/ID");
        if (ident != lastIdent || t + 1e-9 >= nextPrint) {
            if (t + 1e-9 >= nextPrint)
                nextPrint += run.every;
            lastIdent = ident;
            printGps(t, run);
        }
        // The plan has ended once it was followed and has no current leg any more.
        const bool following = plan->isActive() && plan->currentIndex() >= 0;
        followed = followed || following;
        if (followed && !following)
            break;
    }
    printGps(t, run);
    std::printf("mode %s at t=%.1f\n", gps.mode().c_str(), t);
    for (std::size_t n = 0; n < waypoints.size(); ++n)
        if (waypoints[n] && !waypoints[n]->flag(RNAVWaypt::DYNAMIC))
            std::printf("closest to %s: %.3f nm\n", waypoints[n]->ident().c_str(), closest[n]);
    gps.unbind();
    return followed && !(plan->isActive() && plan->currentIndex() >= 0) ? 0 : 1;
}

/// The route words as the list route manager's active plan.
int flyGps(const std::string& route, const GpsRun& run, KinematicHost& host, double dt, double maxSeconds, bool flyBy)
{
    KSGeod start;
    std::string startIdent;
    const std::vector<Leg> legs = parseRoute(route, start, &startIdent);
    if (legs.empty()) {
        std::fprintf(stderr, "rnav-probe: nothing to fly\n");
        return 1;
    }
    std::vector<RNAVWayptRef> waypoints{new RNAVWaypt("basic", startIdent, start)};
    for (const Leg& leg : legs)
        waypoints.push_back(leg.waypoint);
    KSSharedPtr<GPSListPlan> plan = new GPSListPlan(waypoints);
    for (std::size_t n = 0; n < legs.size(); ++n)
        plan->setHoldCount(int(n + 1), legs[n].holdCount);
    KSSharedPtr<GPSListRouteManager> rm = new GPSListRouteManager;
    theGlobalState->getSubsystemMgr()->add("route-manager", rm, KSSubsystemMgr::GENERAL);
    rm->setFlightPlan(plan);
    rm->setActive(true);
    const int status = flyPlan(plan, *rm, run, host, dt, maxSeconds, flyBy);
    theGlobalState->getSubsystemMgr()->remove("route-manager");
    return status;
}

/// One of the simulator's flight-plan files, loaded and activated by its route manager, which
/// the GPS then follows as in the program.
int flyFlightPlanFile(const std::string& file, const GpsRun& run, KinematicHost& host, double dt, double maxSeconds,
                      bool flyBy)
{
    KSSharedPtr<KSSubsystem> made = KSSubsystemMgr::create("route-manager");
    auto* mgr = dynamic_cast<AVRouteMgr*>(made.get());
    if (!mgr) {
        std::fprintf(stderr, "rnav-probe: no route manager in this program\n");
        return 1;
    }
    theGlobalState->getSubsystemMgr()->add("route-manager", made, KSSubsystemMgr::GENERAL, 0.0);
    mgr->init();
    int status = 1;
    if (!mgr->loadRoute(KSPath::fromUtf8(file)) || mgr->numLegs() < 2) {
        std::fprintf(stderr, "rnav-probe: cannot load the flight plan %s\n", file.c_str());
    } else if (!mgr->activate()) {
        std::fprintf(stderr, "rnav-probe: the route manager cannot activate %s\n", file.c_str());
    } else {
        status = flyPlan(mgr->gpsPlan(), *mgr, run, host, dt, maxSeconds, flyBy);
    }
    theGlobalState->getSubsystemMgr()->remove("route-manager");
    return status;
}

/// Whether a file is one of the simulator's flight plans (an XML or GPX document) rather than
/// route words.
bool isFlightPlanDocument(const std::string& file)
{
    ks_ifstream in(KSPath::fromUtf8(file), std::ios::in);
    char c = 0;
    while (in.get(c) && std::isspace(static_cast<unsigned char>(c))) {
    }
    return in && c == '<';
}

bool readPlanFile(const std::string& file, std::string& route)
{
    ks_ifstream in(KSPath::fromUtf8(file), std::ios::in);
    if (!in)
        return false;
    for (std::string line; std::getline(in, line);) {
        const std::size_t hash = line.find('#');
        route += " " + (hash == std::string::npos ? line : line.substr(0, hash));
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string home, route, planFile;
    double gs = 120, dt = 0.1, magvar = 0, altitude = 3000, vs = 0, maxSeconds = 4 * 3600;
    bool flyBy = true, useGps = false;
    GpsRun run;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool more = i + 1 < argc;
        double* target = arg == "--gs"            ? &gs
                         : arg == "--dt"          ? &dt
                         : arg == "--magvar"      ? &magvar
                         : arg == "--altitude"    ? &altitude
                         : arg == "--vs"          ? &vs
                         : arg == "--max-seconds" ? &maxSeconds
                         : arg == "--every"       ? &run.every
                                                  : nullptr;
        if (target && more) {
            if (!number(argv[++i], *target)) {
                std::fprintf(stderr, "rnav-probe: %s needs a number\n", arg.c_str());
                return 2;
            }
        } else if (arg == "--home" && more) {
            home = argv[++i];
        } else if (arg == "--no-fly-by") {
            flyBy = false;
        } else if ((arg == "fly" || arg == "gps") && more && route.empty() && !useGps) {
            useGps = arg == "gps";
            if (std::string(argv[i + 1]).rfind("--", 0) != 0)
                route = argv[++i];
        } else if (arg == "--flight-plan" && more) {
            planFile = argv[++i];
        } else if (arg == "--print" && more) {
            run.print = split(argv[++i], ',');
        } else if (arg == "--command" && more) {
            run.commands.push_back(argv[++i]);
        } else if (arg == "--set" && more) {
            run.sets.push_back(argv[++i]);
        } else {
            return usage();
        }
    }
    const bool planDocument = !planFile.empty() && isFlightPlanDocument(planFile);
    if (!planFile.empty() && !planDocument && !readPlanFile(planFile, route)) {
        std::fprintf(stderr, "rnav-probe: cannot read the flight plan %s\n", planFile.c_str());
        return 1;
    }
    if ((route.empty() && !(planDocument && useGps)) || !(gs >= 0) || !(dt > 0) || dt > 10 || !(maxSeconds > 0) || !(run.every > 0))
        return usage();

    AVGlobals globals;
    theGlobalState = &globals;
    std::unique_ptr<NavDataCache> cache;
    if (!home.empty()) {
        globals.setHomeDir(KSPath::fromUtf8(home));
        try {
            cache.reset(NavDataCache::createInstance());
        } catch (const ks_exception& e) {
            std::fprintf(stderr, "rnav-probe: no navigation cache: %s\n", e.getFormattedMessage().c_str());
        }
    }

    if (useGps) {
        KinematicHost host;
        host.position = KSGeod::fromDegM(0, 0, altitude * 0.3048);
        host.groundSpeed = gs;
        host.verticalSpeed = vs;
        avSetDouble("/environment/magnetic-variation-deg", magvar);
        return planDocument ? flyFlightPlanFile(planFile, run, host, dt, maxSeconds, flyBy)
                            : flyGps(route, run, host, dt, maxSeconds, flyBy);
    }
    KSGeod start;
    const std::vector<Leg> legs = parseRoute(route, start);
    if (legs.empty()) {
        std::fprintf(stderr, "rnav-probe: nothing to fly\n");
        return 1;
    }
    KinematicHost host;
    host.position = KSGeod::fromRadM(start.getLongitudeRad(), start.getLatitudeRad(), altitude * 0.3048);
    host.groundSpeed = gs;
    host.verticalSpeed = vs;
    host.magvar = magvar;
    host.flyBy = flyBy;
    host.track = courseOf(start, legs.front().waypoint->position());

    double t = 0, nextPrint = 0;
    for (std::size_t n = 0; n < legs.size(); ++n) {
        const RNAVWayptRef& w = legs[n].waypoint;
        host.next = n + 1 < legs.size() && !legs[n + 1].waypoint->flag(RNAVWaypt::DYNAMIC)
                        ? std::make_pair(true, courseOf(w->position(), legs[n + 1].waypoint->position()))
                        : std::make_pair(false, 0.0);
        std::string error;
        std::unique_ptr<WayptController> c = WayptController::createForWaypt(host, w, &error);
        if (!c) {
            std::printf("%s: %s\n", w->ident().c_str(), error.c_str());
            host.previous = RNAV::LegData();
            continue;
        }
        if (auto* hold = dynamic_cast<HoldCtl*>(c.get()))
            hold->setHoldCount(legs[n].holdCount);
        if (!c->init()) {
            std::printf("%s: cannot be flown from here\n", w->ident().c_str());
            host.previous = RNAV::LegData();
            continue;
        }
        while (!c->isDone() && t < maxSeconds) {
            host.fly(*c, dt);
            t += dt;
            if (t + 1e-9 >= nextPrint) {
                nextPrint += 1;
                const std::string status = c->statusText();
                std::printf("t=%6.0f to=%-6s track=%6.1f xtk=%+7.3f dist=%8.2f time=%6.0f%s%s\n", t, w->ident().c_str(),
                            c->targetTrackDeg(), c->courseErrorNm(),
                            c->distanceToWayptM() < 0 ? -1.0 : c->distanceToWayptM() * kMetresToNm, c->timeToWaypt(),
                            status.empty() ? "" : " ", status.c_str());
            }
        }
        if (!c->isDone()) {
            std::printf("%s: not reached within %.0f s\n", w->ident().c_str(), maxSeconds);
            return 1;
        }
        double off = 0, course = 0;
        courseAndDistance(host.position, c->position(), course, off);
        std::printf("passed %s at t=%.1f, %.3f nm from it\n", w->ident().c_str(), t, off * kMetresToNm);
        host.previous = c->legData();
    }
    return 0;
}
