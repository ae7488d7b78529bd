#pragma once
// nav-probe's commands of the route layer (waypoints, airways, procedures); they run on the
// probe's cache, which is open and the process-wide one.
//   wpt-roundtrip FILE                      one waypoint of every kind written to FILE and read back
//   add-airways FILE                        store an airway data file's segments
//   airway NAME [--level N]                 an airway's points (level 1 low, 2 high, 3 either)
//   airway-route FROM TO [--level N]        the shortest route along the airways; FROM and TO are
//                                           idents or LAT,LON
//   procedure AIRPORT RUNWAY NAME [TRANSITION] --procedures FILE
//                                           the waypoints a procedure of FILE gives for the runway

#include <string>
#include <vector>

struct RouteProbeOptions {
    int level = 3;
    std::string procedures;
};

bool isRouteProbeCommand(const std::string& command);
/// The exit code; 2 for wrong arguments (after printing the usage).
int runRouteProbeCommand(const std::string& command, const std::vector<std::string>& words,
                         const RouteProbeOptions& options);
const char* routeProbeUsage();
