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
//
// Exit status 0 when the command ran (also for an invalid plan), 2 for bad usage.

#include "src/AIModel/base/ai_base.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: ai-probe plan FILE\n       ai-probe atmosphere [--speed=KT] ALT...\n");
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

} // namespace

int main(int argc, char** argv)
{
    ksLogStream().setLogLevels(KS_AI, KS_WARN);
    if (argc == 3 && std::strcmp(argv[1], "plan") == 0)
        return printPlan(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "atmosphere") == 0)
        return printAtmosphere(argc, argv);
    return usage();
}
