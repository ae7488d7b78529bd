// ai-probe: runs pieces of the AI library headless from the command line, so their checks
// can be made from outside a test program.
//
//   ai-probe plan FILE      a plan file (a path ending in ".../AI/FlightPlans/NAME", whose
//                           data folder is the part before it): each waypoint with the course
//                           (degrees true) and the length (m) of the leg to the next, then
//                           "valid=1" or "valid=0"
//   ai-probe atmosphere [--speed=KT] ALT...
//                           the standard atmosphere at each altitude (ft): temperature (°F),
//                           pressure (lb/ft²), density (slug/ft³), speed of sound (ft/s) and
//                           the Mach number of an object flying KT knots (default 0)
//   ai-probe fly [--data=DIR] [--seconds=S] [--log=FILE] --add KEY=VALUE,...
//                           the AI manager on a clock driven at 60 Hz with the object the
//                           keys define (as "add-aiobject" takes them, e.g.
//                           type=aircraft,callsign=PTL101,flightplan=cyvr_circuit.xml,repeat=1),
//                           flown S seconds (default 60) over the data folder DIR (default
//                           $AV_ROOT): one CSV row a second (time, latitude, longitude,
//                           altitude ft, speed kt, heading, waypoints passed) to FILE or the
//                           output, then every valid object under /ai/models
//   ai-probe [fly] --scenario NAME [--data=DIR] [--seconds=S] [--log=FILE]
//            [--user LAT,LON,ALT_FT[,HEADING[,KT]]]
//                           the same with the objects of the registered scenario NAME (the
//                           data folder's AI/NAME.xml, say): one CSV row a second for each
//                           (time, name, latitude, longitude, altitude ft, speed kt, heading).
//                           With --user the user's aircraft flies from there (degrees, feet)
//                           straight on HEADING at KT (default 0, standing), over flat ground
//                           at sea level, and each row adds the object's range to it (nm) and
//                           what the weather objects make of the air there: the thermal lift
//                           (ft/s), the turbulence magnitude and the lightning flash (0 or 1)
//   ai-probe [drop] --aircraft NAME --trigger PATH [--data=DIR] [--seconds S] [--log FILE]
//            [--altitude-ft=FT]
//     holds the trigger of the aircraft's submodels (its "Systems/submodels.xml") from the
//     first second on, over flat ground at sea level, with the aircraft at 1000 ft (or FT)
//     flying north at 100 kt, and logs the released objects every tenth of a second (time,
//     name, latitude, longitude, altitude-ft, speed-kt) and where each lands.
//   ai-probe radar [--range=NM] [--radar=0|1] [--debug=0|1] USER OBJECT...
//                           each object's values relative to the user's aircraft, as the
//                           manager publishes them under "radar": USER and each OBJECT are
//                           LAT,LON[,ALT_FT[,HEADING]] (degrees, feet; default 0); the radar
//                           range defaults to 40 nm, the radar and its debug mode to on and off
//
// Exit status 0 when the command ran (also for an invalid plan), 1 when no object was made,
// 2 for bad usage.

#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/ballistic/ai_ballistic.hpp"
#include "src/AIModel/base/ai_base.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/perfdb/performance_db.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/AIModel/submodels/submodel_mgr.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geod.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/platform/environment.hpp"
#include "keelson/props/property_handle.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <array>
#include <cmath>
#include <iostream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: ai-probe plan FILE\n       ai-probe atmosphere [--speed=KT] ALT...\n"
                         "       ai-probe fly [--data=DIR] [--seconds=S] [--log=FILE] --add KEY=VALUE,...\n"
                         "       ai-probe [fly] --scenario NAME [--data=DIR] [--seconds=S] [--log=FILE] [--user LAT,LON,ALT_FT[,HEADING[,KT]]]\n"
                         "       ai-probe [drop] --aircraft NAME --trigger PATH [--data=DIR] [--seconds S] [--log FILE] [--altitude-ft=FT]\n"
                         "       ai-probe radar [--range=NM] [--radar=0|1] [--debug=0|1] USER OBJECT...\n");
    return 2;
}

int printPlan(const std::string& file)
{
    static const std::string folder = "AI/FlightPlans/";
    const size_t at = file.rfind(folder);
    if (at == std::string::npos || at + folder.size() >= file.size()) {
        std::fprintf(stderr, "ai-probe: %s is not a file of a data folder's AI/FlightPlans\n", file.c_str());
        return 2;
    }
    const std::string root = at == 0 ? std::string(".") : file.substr(0, at);
    AVAIFlightPlan plan(KSPath(root), file.substr(at + folder.size()));
    const auto& wpts = plan.waypoints();
    for (size_t i = 0; i < wpts.size(); ++i) {
        const AVAIWaypoint& w = *wpts[i];
        std::printf("%zu %s lat=%.6f lon=%.6f alt=%.0f ktas=%g", i, w.getName().c_str(), w.getLatitude(),
                    w.getLongitude(), w.getAltitude(), w.getSpeed());
        if (i + 1 < wpts.size())
            std::printf(" course=%.6f length=%.3f", AVAIFlightPlan::bearingTo(w, *wpts[i + 1]),
                        AVAIFlightPlan::distanceToWaypointM(w.getLatitude(), w.getLongitude(), *wpts[i + 1]));
        std::printf("\n");
    }
    std::printf("valid=%d\n", plan.isValidPlan() ? 1 : 0);
    return 0;
}

bool parseNumber(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(out);
}

int printAtmosphere(int argc, char** argv)
{
    double speed = 0;
    int first = 2;
    if (first < argc && std::strncmp(argv[first], "--speed=", 8) == 0) {
        if (!parseNumber(argv[first] + 8, speed)) {
            std::fprintf(stderr, "ai-probe: bad speed %s\n", argv[first] + 8);
            return 2;
        }
        ++first;
    }
    if (first >= argc)
        return usage();
    KSSharedPtr<AVAIBase> object(new AVAIBase(4, false));
    object->setSpeed(speed);
    for (int i = first; i < argc; ++i) {
        double alt;
        if (!parseNumber(argv[i], alt)) {
            std::fprintf(stderr, "ai-probe: bad altitude %s\n", argv[i]);
            return 2;
        }
        object->setAltitude(alt);
        object->computeAtmosphere();
        std::printf("alt=%g T=%.1f p=%.1f rho=%.8f a=%.2f mach=%.4f\n", alt, object->getTemperatureF(),
                    object->getPressure(), object->getDensity(), object->getSoundSpeedFps(), object->getMach());
    }
    return 0;
}

// KEY=VALUE,... into the definition node; false (with a message) for a pair without a key.
bool readDefinition(const std::string& text, KSPropertyNode* definition)
{
    std::istringstream pairs(text);
    std::string pair;
    while (std::getline(pairs, pair, ',')) {
        const size_t eq = pair.find('=');
        if (eq == 0 || eq == std::string::npos) {
            std::fprintf(stderr, "ai-probe: --add wants KEY=VALUE pairs, not '%s'\n", pair.c_str());
            return false;
        }
        definition->setStringValue(pair.substr(0, eq), pair.substr(eq + 1));
    }
    return true;
}

/// The log file a run writes its rows to, or standard output without one.
class LogOutput
{
public:
    explicit LogOutput(const std::string& path)
    {
        if (!path.empty())
            _file = std::make_unique<ks_ofstream>(KSPath(path), std::ios::out | std::ios::trunc);
    }
    std::ostream& stream() { return _file ? static_cast<std::ostream&>(*_file) : std::cout; }

private:
    std::unique_ptr<ks_ofstream> _file;
};

/// Runs the manager at 60 Hz for `seconds`, calling `row` at the start and after each whole second.
void flySeconds(AVAIManager& manager, double seconds, const std::function<void(double)>& row)
{
    const int frames = static_cast<int>(std::lround(seconds * 60));
    row(0);
    for (int i = 1; i <= frames; ++i) {
        manager.update(1.0 / 60);
        if (i % 60 == 0)
            row(i / 60.0);
    }
}

void printRows(std::ostream& out, double t, const AVAIBase& o)
{
    const auto* aircraft = dynamic_cast<const AVAIAircraft*>(&o);
    char row[200];
    std::snprintf(row, sizeof row, "%.1f,%.6f,%.6f,%.1f,%.1f,%.1f,%d\n", t, o.getLatitude(), o.getLongitude(),
                  o.getAltitude(), o.getSpeed(), o.getHeading(), aircraft ? aircraft->getWaypointsPassed() : 0);
    out << row;
}

// LAT,LON[,ALT_FT[,HEADING]]: false unless every field given is a finite number.
bool readPlace(const std::string& text, double (&out)[4])
{
    out[0] = out[1] = out[2] = out[3] = 0;
    std::istringstream fields(text);
    std::string field;
    int n = 0;
    while (std::getline(fields, field, ',')) {
        if (n == 4 || !parseNumber(field.c_str(), out[n]))
            return false;
        ++n;
    }
    return n >= 2 && std::fabs(out[0]) <= 90;
}

int printRadar(int argc, char** argv)
{
    AVAIRadarView view;
    view.radarRangeNm = 40;
    std::vector<std::array<double, 4>> objects;
    bool haveUser = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        double value = 0;
        if (a.rfind("--range=", 0) == 0 && parseNumber(argv[i] + 8, value) && value >= 0) {
            view.radarRangeNm = value;
        } else if (a == "--radar=0" || a == "--radar=1") {
            view.radarOn = a.back() == '1';
        } else if (a == "--debug=0" || a == "--debug=1") {
            view.radarDebug = a.back() == '1';
        } else {
            double place[4];
            if (!readPlace(a, place)) {
                std::fprintf(stderr, "ai-probe: %s is no LAT,LON[,ALT_FT[,HEADING]]\n", a.c_str());
                return 2;
            }
            if (!haveUser) {
                view.userPos = KSGeod::fromDegM(place[1], place[0], place[2] * 0.3048);
                view.userHeading = place[3];
                haveUser = true;
            } else {
                objects.push_back({place[0], place[1], place[2], place[3]});
            }
        }
    }
    if (objects.empty())
        return usage();
    KSPropertyNode_ptr root(new KSPropertyNode);
    keelson::PropertyHandleBase::setDefaultRoot(root.get());
    for (const auto& o : objects) {
        KSSharedPtr<AVAIBase> object(new AVAIBase(AVAIBase::otAircraft, false));
        object->setLatitude(o[0]);
        object->setLongitude(o[1]);
        object->setAltitude(o[2]);
        object->setHeading(o[3]);
        object->updateRadarValues(view);
        std::printf("bearing=%.6f range-nm=%.6f h-offset=%.6f v-offset=%.6f rotation=%.6f ht-diff-ft=%.1f in-range=%d\n",
                    object->getBearing(), object->getRangeNm(), object->getHOffset(), object->getVOffset(),
                    object->getRotation(), object->getHtDiffFt(), object->inRange() ? 1 : 0);
    }
    keelson::PropertyHandleBase::setDefaultRoot(nullptr);
    return 0;
}

/// The user's aircraft of a scenario run: where it starts, where it flies and how fast.
struct UserFlight {
    bool on = false;
    double lat = 0, lon = 0, altFt = 0, heading = 0, kt = 0;
};

void printScenarioRows(std::ostream& out, double t, const std::vector<KSSharedPtr<AVAIBase>>& objects,
                       const UserFlight& user, const KSPropertyNode* root)
{
    for (const KSSharedPtr<AVAIBase>& o : objects) {
        if (o->isMarkedForRemoval())
            continue;
        char row[400];
        int n = std::snprintf(row, sizeof row, "%.1f,%s,%.6f,%.6f,%.1f,%.1f,%.1f", t, o->getName().c_str(),
                              o->getLatitude(), o->getLongitude(), o->getAltitude(), o->getSpeed(), o->getHeading());
        if (user.on && n > 0 && n < int(sizeof row)) {
            const KSGeod here = theGlobalState->getAircraftPosition();
            const double rangeNm = length(o->getCartesianPos() - KSGeodesy::geodToCart(here)) / 1852;
            std::snprintf(row + n, sizeof row - n, ",%.4f,%.3f,%.3f,%d", rangeNm,
                          root->getDoubleValue("/environment/thermal-lift-fps"),
                          root->getDoubleValue("/environment/turbulence/magnitude-norm"),
                          root->getBoolValue("/environment/lightning/flash") ? 1 : 0);
        }
        out << row << '\n';
    }
}

/// Moves the user's aircraft on by one frame.
void flyUser(UserFlight& user, KSPropertyNode* root, double dt)
{
    const KSGeod next = KSGeodesy::direct(KSGeod::fromDegM(user.lon, user.lat, 0), user.heading, user.kt * 1852 / 3600 * dt);
    user.lat = next.getLatitudeDeg();
    user.lon = next.getLongitudeDeg();
    root->setDoubleValue("/position/latitude-deg", user.lat);
    root->setDoubleValue("/position/longitude-deg", user.lon);
    root->setDoubleValue("/position/altitude-ft", user.altFt);
    root->setDoubleValue("/position/altitude-agl-ft", user.altFt);
    root->setDoubleValue("/orientation/heading-deg", user.heading);
    root->setDoubleValue("/velocities/uBody-fps", user.kt / 0.592484);
}

int fly(int argc, char** argv, int first)
{
    std::string data = keelson::platform::getEnv("AV_ROOT").value_or("");
    std::string log, add, scenario;
    double seconds = 60;
    UserFlight user;
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--data=", 0) == 0)
            data = a.substr(7);
        else if (a.rfind("--log=", 0) == 0)
            log = a.substr(6);
        else if (a.rfind("--seconds=", 0) == 0 && parseNumber(argv[i] + 10, seconds) && seconds >= 0)
            continue;
        else if (a == "--add" && i + 1 < argc)
            add = argv[++i];
        else if (a == "--scenario" && i + 1 < argc)
            scenario = argv[++i];
        else if (a.rfind("--scenario=", 0) == 0)
            scenario = a.substr(11);
        else if (a == "--seconds" && i + 1 < argc && parseNumber(argv[i + 1], seconds) && seconds >= 0)
            ++i;
        else if (a == "--log" && i + 1 < argc)
            log = argv[++i];
        else if ((a == "--user" && i + 1 < argc) || a.rfind("--user=", 0) == 0) {
            const std::string place = a == "--user" ? argv[++i] : a.substr(7);
            double fields[5] = {0, 0, 0, 0, 0};
            std::istringstream in(place);
            std::string field;
            int n = 0;
            while (std::getline(in, field, ',')) {
                if (n == 5 || !parseNumber(field.c_str(), fields[n])) {
                    n = -1;
                    break;
                }
                ++n;
            }
            if (n < 3 || std::fabs(fields[0]) > 90 || fields[4] < 0) {
                std::fprintf(stderr, "ai-probe: --user wants LAT,LON,ALT_FT[,HEADING[,KT]], not '%s'\n", place.c_str());
                return 2;
            }
            user = {true, fields[0], fields[1], fields[2], fields[3], fields[4]};
        } else
            return usage();
    }
    if (add.empty() == scenario.empty() || data.empty() || (user.on && scenario.empty()))
        return usage();

    auto owned = std::make_unique<AVGlobals>();
    AVGlobals& globals = *owned;
    theGlobalState = owned.get();
    globals.setDataRoot(KSPath(data));
    KSSharedPtr<PerformanceDB> db(new PerformanceDB);
    globals.addSubsystem("aircraft-performance-db", db.get(), KSSubsystemMgr::POST_FDM, 0);
    db->init();
    KSSharedPtr<AVAIManager> manager(new AVAIManager);
    globals.addSubsystem("ai-model", manager.get(), KSSubsystemMgr::POST_FDM, 0);
    manager->bind();
    manager->init();
    manager->postinit();

    KSPropertyNode_ptr definition(new KSPropertyNode);
    KSPropertyNode* root = globals.getPropRoot();
    if (user.on) {
        flyUser(user, root, 0);
        AVAIBase::setElevationQuery([](double, double, double, double& elevation) {
            elevation = 0;
            return true;
        });
    }
    int status = 0;
    if (!scenario.empty()) {
        if (!manager->loadScenario(scenario)) {
            std::fprintf(stderr, "ai-probe: no scenario %s registered\n", scenario.c_str());
            status = 1;
        } else {
            LogOutput logOutput(log);
            std::ostream& out = logOutput.stream();
            out << "time,name,latitude,longitude,altitude-ft,speed-kt,heading"
                << (user.on ? ",range-nm,thermal-lift-fps,turbulence-norm,lightning" : "") << '\n';
            const auto objects = manager->get_ai_list();
            const int frames = static_cast<int>(std::lround(seconds * 60));
            printScenarioRows(out, 0, objects, user, root);
            for (int i = 1; i <= frames; ++i) {
                if (user.on)
                    flyUser(user, root, 1.0 / 60);
                manager->update(1.0 / 60);
                if (i % 60 == 0)
                    printScenarioRows(out, i / 60.0, objects, user, root);
            }
        }
    } else if (!readDefinition(add, definition.get())) {
        status = 2;
    } else if (KSSharedPtr<AVAIBase> object = manager->addObject(definition.get());
               !object || object->isMarkedForRemoval()) {
        std::fprintf(stderr, "ai-probe: no object made of %s\n", add.c_str());
        status = 1;
    } else {
        LogOutput logOutput(log);
        std::ostream& out = logOutput.stream();
        out << "time,latitude,longitude,altitude-ft,speed-kt,heading,waypoints-passed\n";
        flySeconds(*manager, seconds, [&](double t) { printRows(out, t, *object); });
        KSPropertyNode* models = globals.getPropRoot()->getNode("/ai/models");
        for (int i = 0; models && i < models->nChildren(); ++i) {
            const KSPropertyNode* o = models->getChild(i);
            if (o->getBoolValue("valid", false))
                std::printf("%s callsign=%s lat=%.6f lon=%.6f alt=%.0f\n", o->getPath().c_str(),
                            o->getStringValue("callsign", ""), o->getDoubleValue("position/latitude-deg"),
                            o->getDoubleValue("position/longitude-deg"), o->getDoubleValue("position/altitude-ft"));
        }
    }
    AVAIBase::setElevationQuery(nullptr);
    manager->shutdown();
    manager->unbind();
    globals.getSubsystemMgr()->remove("ai-model");
    globals.getSubsystemMgr()->remove("aircraft-performance-db");
    manager.reset();
    db.reset();
    owned.reset();
    theGlobalState = nullptr;
    return status;
}

int drop(int argc, char** argv, int first)
{
    std::string aircraft, trigger, data, log;
    double seconds = 30, altitude = 1000;
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--aircraft" && i + 1 < argc)
            aircraft = argv[++i];
        else if (a.rfind("--aircraft=", 0) == 0)
            aircraft = a.substr(11);
        else if (a == "--trigger" && i + 1 < argc)
            trigger = argv[++i];
        else if (a.rfind("--trigger=", 0) == 0)
            trigger = a.substr(10);
        else if (a.rfind("--data=", 0) == 0)
            data = a.substr(7);
        else if (a == "--log" && i + 1 < argc)
            log = argv[++i];
        else if (a.rfind("--log=", 0) == 0)
            log = a.substr(6);
        else if (a == "--seconds" && i + 1 < argc && parseNumber(argv[i + 1], seconds) && seconds >= 0)
            ++i;
        else if (a.rfind("--seconds=", 0) == 0 && parseNumber(argv[i] + 10, seconds) && seconds >= 0)
            continue;
        else if (a.rfind("--altitude-ft=", 0) == 0 && parseNumber(argv[i] + 14, altitude))
            continue;
        else
            return usage();
    }
    if (aircraft.empty() || trigger.empty() || aircraft.find('/') != std::string::npos ||
        aircraft.find("..") != std::string::npos)
        return usage();

    auto owned = std::make_unique<AVGlobals>();
    AVGlobals& globals = *owned;
    theGlobalState = owned.get();
    if (!data.empty())
        globals.setDataRoot(KSPath(data));
    KSPropertyNode* root = globals.getPropRoot();
    root->setStringValue("/sim/submodels/path", "Aircraft/" + aircraft + "/Systems/submodels.xml");
    root->setDoubleValue("/position/latitude-deg", 49.2);
    root->setDoubleValue("/position/longitude-deg", -123.2);
    root->setDoubleValue("/position/altitude-ft", altitude);
    root->setDoubleValue("/velocities/speed-north-fps", 100 * 1.6878098571011957);
    KSSharedPtr<AVAIManager> manager(new AVAIManager);
    globals.addSubsystem("ai-model", manager.get(), KSSubsystemMgr::POST_FDM, 0);
    manager->bind();
    manager->init();
    manager->postinit();
    AVAIBallistic::setGroundQuery([](double, double, double, double& elevation, AVAIBallistic::GroundMaterial&) {
        elevation = 0;
        return true;
    });
    KSSharedPtr<AVSubmodelMgr> submodels(new AVSubmodelMgr);
    submodels->setAIManager(manager.get());
    submodels->init();
    submodels->postinit();
    int status = 0;
    if (submodels->records().empty()) {
        std::fprintf(stderr, "ai-probe: %s has no submodels\n", aircraft.c_str());
        status = 1;
    } else {
        LogOutput logOutput(log);
        std::ostream& out = logOutput.stream();
        out << "time,name,latitude,longitude,altitude-ft,speed-kt\n";
        KSPropertyNode* fire = root->getNode(trigger, true);
        const int frames = static_cast<int>(std::lround(seconds * 60));
        std::string lastImpact;
        for (int i = 1; i <= frames; ++i) {
            fire->setBoolValue(i > 60);
            manager->update(1.0 / 60);
            submodels->update(1.0 / 60);
            if (i % 6 == 0)
                for (const auto& object : manager->get_ai_list())
                    if (object->isa(AVAIBase::otBallistic) && !object->isMarkedForRemoval())
                        out << i / 60.0 << ',' << object->getName() << ',' << object->getLatitude() << ','
                            << object->getLongitude() << ',' << object->getAltitude() << ',' << object->getSpeed() << '\n';
            const std::string impact = root->getStringValue("/ai/models/model-impact", "");
            if (!impact.empty() && impact != lastImpact) {
                const KSPropertyNode* at = root->getNode(impact + "/impact");
                std::printf("impact %s type=%s lat=%.6f lon=%.6f elevation-m=%.1f at %.2f s\n", impact.c_str(),
                            at ? at->getStringValue("type", "") : "", at ? at->getDoubleValue("latitude-deg") : 0.0,
                            at ? at->getDoubleValue("longitude-deg") : 0.0, at ? at->getDoubleValue("elevation-m") : 0.0,
                            i / 60.0);
                lastImpact = impact;
                root->setStringValue("/ai/models/model-impact", "");
                lastImpact.clear();
            }
        }
    }
    AVAIBallistic::setGroundQuery(nullptr);
    submodels->shutdown();
    submodels.reset();
    manager->shutdown();
    manager->unbind();
    globals.getSubsystemMgr()->remove("ai-model");
    manager.reset();
    owned.reset();
    theGlobalState = nullptr;
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    ksLogStream().setLogLevels(KS_AI, KS_WARN);
    if (argc == 3 && std::strcmp(argv[1], "plan") == 0)
        return printPlan(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "atmosphere") == 0)
        return printAtmosphere(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "drop") == 0)
        return drop(argc, argv, 2);
    if (argc >= 2 && (std::strncmp(argv[1], "--aircraft", 10) == 0 || std::strncmp(argv[1], "--trigger", 9) == 0))
        return drop(argc, argv, 1);
    if (argc >= 3 && std::strcmp(argv[1], "fly") == 0)
        return fly(argc, argv, 2);
    if (argc >= 2 && std::strncmp(argv[1], "--scenario", 10) == 0)
        return fly(argc, argv, 1);
    if (argc >= 4 && std::strcmp(argv[1], "radar") == 0)
        return printRadar(argc, argv);
    return usage();
}
