// kln89-probe: runs the KLN89 panel GPS unit on its own against a script of property writes,
// button and knob commands and flown seconds, on the driven clock, and prints the unit's
// properties and state.
//
//   kln89-probe [--home DIR] --script FILE [--dt SECONDS] [--utc SECONDS] [--pbm FILE] [--ascii]
//
// --pbm writes the screen as the last frame queued it, 158 x 40 pixels, as a plain PBM; --ascii
// prints the screen after every step of the script, its text by cell and its pixels ('#' lit).
//
// --home opens the navigation cache of that folder (as the simulator leaves it); without it
// the unit finds nothing. The simulated time starts at --utc, seconds since 1970 (default
// 2026-06-01 12:00 UTC), for the magnetic variation. Script lines (blank lines and lines
// starting with # are skipped):
//
//   at LAT LON            the receiver's position, degrees
//   PATH=VALUE            a property write (also "set PATH=VALUE")
//   cmd NAME              a command, such as kln89_dto_pressed
//   id IDENT              the identifier the shown page offers (as if typed on it), shown at once
//   type IDENT            types an identifier with the inner knob (the outer knob moving on to
//                         the next character), each step followed by a frame: on the FPL page's
//                         row under the cursor, or on the APT, VOR, NDB or INT page from the
//                         cursor's first position on
//   steer SECONDS         as run, the aircraft steered on the unit's desired track (its true
//                         course, corrected by 45 degrees a mile of cross-track, at most 30)
//   approach APT IDENT    loads the airport's approach into the active plan, as its APT page does
//   run SECONDS           updates the unit every --dt (default 0.1) for that long, flying the
//                         aircraft along the receiver's track at its ground speed
//   print                 the properties, the state and the flight plans that are not empty, and
//                         for each waypoint of plan 0 where the flight came closest to it so far
//
// A line that cannot be read is reported with its number and skipped.

#include "src/Cockpit/panel/raster_area.hpp"
#include "src/Instrumentation/KLN89/kln89.hpp"
#include "src/Instrumentation/KLN89/kln89_picture.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/globals.hpp"
#include "src/Navaids/navdatacache.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/dir.hpp"
#include "keelson/platform/filesystem.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"
#include "keelson/timing/sim_time.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: kln89-probe [--home DIR] --script FILE [--dt SECONDS] [--utc SECONDS] [--pbm FILE] "
                         "[--ascii]\n");
    return 2;
}

void setPosition(double lat, double lon)
{
    avSetDouble("/instrumentation/gps/indicated-latitude-deg", lat);
    avSetDouble("/instrumentation/gps/indicated-longitude-deg", lon);
    avSetDouble("/position/latitude-deg", lat);
    avSetDouble("/position/longitude-deg", lon);
}

/// Moves the aircraft along the receiver's true track at its ground speed.
void fly(double dt)
{
    const double kt = avGetDouble("/instrumentation/gps/indicated-ground-speed-kt");
    if (kt <= 0.0)
        return;
    const KSGeod from = KSGeod::fromDeg(avGetDouble("/instrumentation/gps/indicated-longitude-deg"),
                                        avGetDouble("/instrumentation/gps/indicated-latitude-deg"));
    KSGeod to;
    double finalCourse = 0;
    if (KSGeodesy::direct(from, avGetDouble("/instrumentation/gps/indicated-track-true-deg"), kt * 1852.0 / 3600.0 * dt,
                          to, finalCourse))
        setPosition(to.getLatitudeDeg(), to.getLongitudeDeg());
}

/// Where the flight came closest to each waypoint of plan 0 (by the unit's spherical distance;
/// the positions are printed for a geodesic check).
struct Closest {
    double nm = 1e9, t = 0, lat = 0, lon = 0, wpLat = 0, wpLon = 0, cdiScale = 0;
};
std::map<std::string, Closest> closest;

void trackClosest(const KLN89& unit, double t)
{
    const double lat = avGetDouble("/instrumentation/gps/indicated-latitude-deg");
    const double lon = avGetDouble("/instrumentation/gps/indicated-longitude-deg");
    for (const GPSWaypoint& wp : unit._flightPlans[0]->waypoints) {
        const double nm = DCLGPS::GetGreatCircleDistance(lat * kGpsDegToRad, lon * kGpsDegToRad, wp.lat, wp.lon);
        Closest& c = closest[wp.id];
        if (nm < c.nm)
            c = {nm, t, lat, lon, wp.lat * kGpsRadToDeg, wp.lon * kGpsRadToDeg, unit._currentCdiScale};
    }
}

/// The receiver's track set to the unit's desired track, turned back toward the leg.
void steer(const KLN89& unit)
{
    if (unit._navFlagged || unit._activeWaypoint.id.empty())
        return;
    const double correction = std::clamp(unit.CalcCrossTrackDeviation() * 45.0, -30.0, 30.0);
    avSetDouble("/instrumentation/gps/indicated-track-true-deg", std::fmod(unit._dtkTrue - correction + 360.0, 360.0));
}

bool loadApproach(KLN89& unit, const std::string& airport, const std::string& ident)
{
    auto it = unit._approachesByAirport.find(airport);
    if (it == unit._approachesByAirport.end())
        return false;
    for (const auto& approach : it->second) {
        auto* np = dynamic_cast<AVNPIAP*>(approach.get());
        if (!np || np->_ident != ident)
            continue;
        // From the first transition's initial fix (the approach's own first fix without one),
        // then the approach's waypoints that are not that fix.
        std::vector<GPSWaypoint>& built = unit._approachFP->waypoints;
        built.clear();
        if (!np->_IAF.empty() && !np->_IAF.front().empty())
            built.push_back(np->_IAF.front().front());
        else if (!np->_IAP.empty())
            built.push_back(np->_IAP.front());
        for (const GPSWaypoint& wp : np->_IAP)
            if (!built.empty() && wp.id != built.front().id)
                built.push_back(wp);
        unit._activeFP->waypoints = unit._approachFP->waypoints;
        unit._approachID = airport;
        unit._approachAbbrev = np->_ident;
        unit._approachRwyStr = np->_rwyStr;
        unit._approachLoaded = true;
        unit.OrientateToActiveFlightPlan();
        return true;
    }
    return false;
}

void print(KLN89& unit, double t)
{
    const auto flag = [](const char* path) { return avGetBool(path) ? "true" : "false"; };
    std::printf("t=%.1f\n", t);
    for (const char* path : {"/instrumentation/gps/leg-mode", "/instrumentation/gps/obs-mode",
                             "/instrumentation/gps/waypoint-alert", "/instrumentation/gps/approach-arm",
                             "/instrumentation/gps/approach-active", "/instrumentation/gps/message-alert",
                             "/instrumentation/kln89/to-flag"})
        std::printf("%s %s\n", path, flag(path));
    std::printf("/instrumentation/kln89/cdi-deflection %.3f\n", avGetDouble("/instrumentation/kln89/cdi-deflection"));
    std::printf("page %s %d%s\n", unit.activePage()->GetName().c_str(), unit.activePage()->GetSubPage() + 1,
                unit._cursorActive ? " cursor" : "");
    std::printf("leg %s -> %s%s%s\n", unit._fromWaypoint.GetAprId().c_str(), unit._activeWaypoint.GetAprId().c_str(),
                unit._dto ? " direct-to" : "", unit._navFlagged ? " flagged" : "");
    std::printf("distance %.2f nm, desired track %.1f true %.1f magnetic, cross-track %.3f nm, cdi scale %.2f nm\n",
                unit.GetDistToActiveWaypoint() / 1852.0, unit._dtkTrue, unit._dtkMag, unit.CalcCrossTrackDeviation(),
                unit._currentCdiScale);
    for (const std::string& m : unit._messageStack)
        std::printf("message %s\n", m.c_str());
    for (int row = KLN89::kRows - 1; row >= 0; --row)
        std::printf("screen |%s|%s|\n", unit.frameText(1, row).substr(0, 6).c_str(), unit.frameText(2, row).substr(0, 16).c_str());
    std::printf("active waypoint %.6f %.6f\n", unit._activeWaypoint.lat * kGpsRadToDeg, unit._activeWaypoint.lon * kGpsRadToDeg);
    // The CDI needle's column on the screen: its two columns alone are lit at y 22.
    const KLN89Picture picture(unit.display() ? unit.display()->queued() : std::vector<RasterArea2D::DrawCommand>{});
    for (int x = 47; x < KLN89Picture::kWidth - 1; ++x) {
        if (picture.at(x, 22) && picture.at(x + 1, 22) && picture.at(x, 30)) {
            std::printf("needle x %d\n", x);
            break;
        }
    }
    for (const GPSWaypoint& wp : unit._flightPlans[0]->waypoints) {
        auto c = closest.find(wp.id);
        if (c != closest.end())
            std::printf("closest %s at %.1f s: aircraft %.6f %.6f, waypoint %.6f %.6f, cdi scale %.2f nm\n", wp.id.c_str(),
                        c->second.t, c->second.lat, c->second.lon, c->second.wpLat, c->second.wpLon,
                        c->second.cdiScale);
    }
    for (std::size_t n = 0; n < unit._flightPlans.size(); ++n) {
        if (unit._flightPlans[n]->waypoints.empty())
            continue;
        std::printf("plan %zu", n);
        for (const GPSWaypoint& wp : unit._flightPlans[n]->waypoints)
            std::printf(" %s", wp.GetAprId().c_str());
        std::printf("\n");
    }
}

/// Turns the inner knob until each character of the identifier stands in the entry, the outer
/// knob moving on to the next; every step is followed by a frame, as in the unit's panel, so
/// that a waypoint page completes its entry. False when a character cannot be reached.
bool type(AVGlobals& globals, KLN89& unit, const std::string& ident)
{
    auto run = [&](const char* command) {
        globals.getCommandMgr()->execute(command, nullptr, nullptr);
        unit.update(0.0);
    };
    auto* fpl = dynamic_cast<KLN89FplPage*>(unit.activePage());
    const bool waypointPage = unit._curPage <= 3 && unit.activePage() == unit._pages[std::size_t(unit._curPage)].get();
    if ((!fpl && !waypointPage) || ident.size() > 5 || unit._cursorActive != 1)
        return false;
    // The FPL page's entry text, or the identifier a waypoint page shows.
    auto entry = [&]() -> std::string { return fpl ? fpl->_entryText : unit.activePage()->GetId(); };
    for (std::size_t i = 0; i < ident.size(); ++i) {
        if (i > 0)
            run("kln89_knob1right1");
        for (int step = 0; step < 40 && !(entry().size() > i && entry()[i] == ident[i]); ++step)
            run("kln89_knob2right1");
        if (entry().size() <= i || entry()[i] != ident[i])
            return false;
    }
    return true;
}

void printScreen(KLN89& unit, const RasterArea2D& area, int number, const std::string& line)
{
    std::printf("after %d: %s\n", number, line.c_str());
    for (int row = KLN89::kRows - 1; row >= 0; --row)
        std::printf("screen |%s|%s|\n", unit.frameText(1, row).substr(0, 6).c_str(), unit.frameText(2, row).substr(0, 16).c_str());
    std::fputs(KLN89Picture(area.queued()).ascii().c_str(), stdout);
}

/// Written beside the target first, then renamed over it.
bool writePbm(const RasterArea2D& area, const std::string& path)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << KLN89Picture(area.queued()).pbm();
        if (!out.flush())
            return false;
    }
    return keelson::platform::renamePath(temporary, path) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string homeDir, scriptFile, pbmFile;
    bool ascii = false;
    double dt = 0.1, utc = 1780315200;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool more = i + 1 < argc;
        if (arg == "--home" && more)
            homeDir = argv[++i];
        else if (arg == "--script" && more)
            scriptFile = argv[++i];
        else if (arg == "--dt" && more)
            dt = std::atof(argv[++i]);
        else if (arg == "--utc" && more)
            utc = std::atof(argv[++i]);
        else if (arg == "--pbm" && more)
            pbmFile = argv[++i];
        else if (arg == "--ascii")
            ascii = true;
        else
            return usage();
    }
    if (scriptFile.empty() || !(dt > 0))
        return usage();
    std::ifstream script(scriptFile);
    if (!script) {
        std::fprintf(stderr, "kln89-probe: cannot read the script %s\n", scriptFile.c_str());
        return 1;
    }

    AVGlobals globals;
    theGlobalState = &globals;
    std::unique_ptr<keelson::Dir> tempHome;
    if (homeDir.empty()) {
        tempHome = std::make_unique<keelson::Dir>(keelson::Dir::tempDir("kln89-probe"));
        tempHome->setRemoveOnDestroy();
        homeDir = tempHome->path().utf8Str();
    }
    globals.setHomeDir(KSPath::fromUtf8(homeDir));
    const char* root = std::getenv("AV_ROOT");
    globals.setDataRoot(KSPath::fromUtf8(root && *root ? root : VANESIM_SOURCE_DATA_DIR));
    std::unique_ptr<NavDataCache> navCache;
    if (!tempHome) {
        try {
            navCache.reset(NavDataCache::createInstance());
        } catch (const ks_exception& e) {
            std::fprintf(stderr, "kln89-probe: no navigation cache: %s\n", e.getFormattedMessage().c_str());
        }
    }
    globals.setTimeOfDay(std::make_unique<KSTime>(KSGeod::fromDeg(0, 0), "", time_t(utc)));
    globals.getTimeOfDay()->update(KSGeod::fromDeg(0, 0), time_t(utc), 0);

    // Where the script starts: the unit resolves its approaches from there.
    std::string line;
    std::streampos start = script.tellg();
    while (std::getline(script, line)) {
        std::istringstream words(line);
        std::string verb;
        double lat = 0, lon = 0;
        if (words >> verb && verb == "at" && words >> lat >> lon) {
            setPosition(lat, lon);
            break;
        }
    }
    script.clear();
    script.seekg(start);

    auto area = std::make_shared<RasterArea2D>(158, 40, 158, 40, 0, 0);
    KSSharedPtr<KLN89> unit = new KLN89(area);
    globals.addSubsystem("kln89", unit.get(), KSSubsystemMgr::GENERAL);
    unit->bind();
    unit->init();
    double t = 0;
    int status = 0;
    try {
        unit->update(0.0);
        for (int number = 1; std::getline(script, line); ++number) {
            std::istringstream words(line);
            std::string verb;
            if (!(words >> verb) || verb[0] == '#')
                continue;
            std::string a, b;
            double value = 0;
            bool ok = true;
            if (verb == "at") {
                double lat = 0, lon = 0;
                ok = bool(words >> lat >> lon);
                if (ok)
                    setPosition(lat, lon);
            } else if (verb == "cmd") {
                ok = words >> a && globals.getCommandMgr()->execute(a, nullptr, nullptr);
            } else if (verb == "id") {
                ok = bool(words >> a);
                if (ok) {
                    // Shown at once, as a page takes up what it is given on its next frame.
                    unit->activePage()->SetId(a);
                    unit->update(0.0);
                }
            } else if (verb == "type") {
                ok = words >> a && type(globals, *unit, a);
            } else if (verb == "approach") {
                ok = words >> a >> b && loadApproach(*unit, a, b);
            } else if (verb == "run") {
                ok = words >> value && value >= 0;
                for (double end = t + value - 1e-9; ok && t < end; t += dt) {
                    fly(dt);
                    unit->update(dt);
                }
            } else if (verb == "steer") {
                ok = words >> value && value >= 0;
                for (double end = t + value - 1e-9; ok && t < end; t += dt) {
                    steer(*unit);
                    fly(dt);
                    unit->update(dt);
                    trackClosest(*unit, t + dt);
                }
            } else if (verb == "print") {
                print(*unit, t);
            } else {
                std::string assignment = verb == "set" && words >> a ? a : verb;
                const std::size_t eq = assignment.find('=');
                ok = eq != std::string::npos && eq > 0;
                if (ok) {
                    try {
                        ok = avGetNode(assignment.substr(0, eq), true)->setUnspecifiedValue(assignment.substr(eq + 1).c_str());
                    } catch (const std::string& error) {
                        std::fprintf(stderr, "kln89-probe: %s\n", error.c_str());
                        ok = false;
                    }
                }
            }
            if (!ok) {
                std::fprintf(stderr, "kln89-probe: %s:%d: cannot do \"%s\"\n", scriptFile.c_str(), number, line.c_str());
                status = 1;
            }
            if (ascii) {
                unit->update(0.0);
                printScreen(*unit, *area, number, line);
            }
        }
        if (!pbmFile.empty()) {
            unit->update(0.0);
            if (!writePbm(*area, pbmFile)) {
                std::fprintf(stderr, "kln89-probe: cannot write %s\n", pbmFile.c_str());
                status = 1;
            }
        }
    } catch (const ks_exception& e) {
        std::fprintf(stderr, "kln89-probe: %s\n", e.getFormattedMessage().c_str());
        status = 1;
    }
    unit->unbind();
    globals.getSubsystemMgr()->remove("kln89");
    return status;
}
