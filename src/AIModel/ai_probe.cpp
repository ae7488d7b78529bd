// ai-probe: runs pieces of the AI library headless from the command line, so their checks
// can be made from outside a test program.
//
//   ai-probe plan FILE      a plan file (a path ending in ".../AI/FlightPlans/NAME", whose
//                           data folder is the part before it): each waypoint with the course
//                           (degrees true) and the length (m) of the leg to the next, then
//                           "valid=1" or "valid=0"
//
// Exit status 0 when the command ran (also for an invalid plan), 2 for bad usage.

#include "src/AIModel/plans/ai_flightplan.hpp"

#include "keelson/debug/logstream.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: ai-probe plan FILE\n");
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

} // namespace

int main(int argc, char** argv)
{
    ksLogStream().setLogLevels(KS_AI, KS_WARN);
    if (argc == 3 && std::strcmp(argv[1], "plan") == 0)
        return printPlan(argv[2]);
    return usage();
}
