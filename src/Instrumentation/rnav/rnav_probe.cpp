// rnav-probe: flies the kinematic aircraft along a route with the guidance controllers and
// prints their guidance once a second of simulated time.
//
//   rnav-probe [--home DIR] fly ROUTE [--gs KT] [--dt SECONDS] [--no-fly-by] [--magvar DEG]
//              [--altitude FT] [--vs FPM] [--max-seconds N]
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

#include "src/Instrumentation/rnav/kinematic_host.hpp"
#include "src/Instrumentation/rnav/procedure_controllers.hpp"
#include "src/Instrumentation/rnav/waypt_controller.hpp"

#include "src/Airports/airport.hpp"
#include "src/Main/globals.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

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
                         "                  [--altitude FT] [--vs FPM] [--max-seconds N]\n");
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
std::vector<Leg> parseRoute(const std::string& route, KSGeod& start)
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

} // namespace

int main(int argc, char** argv)
{
    std::string home, route;
    double gs = 120, dt = 0.1, magvar = 0, altitude = 3000, vs = 0, maxSeconds = 4 * 3600;
    bool flyBy = true;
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
        } else if (arg == "fly" && more && route.empty()) {
            route = argv[++i];
        } else {
            return usage();
        }
    }
    if (route.empty() || !(gs >= 0) || !(dt > 0) || dt > 10 || !(maxSeconds > 0))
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
