#pragma once
// Departure routes for AI traffic, per runway, read from a property-list file:
//
//   <PropertyList><SIDS>
//     <route><name>ALPHA1</name><runway>09</runway>
//       <wpts><wpt><name>A</name><lat>52.1</lat><lon>4.7</lon><alt>3000</alt><ktas>210</ktas></wpt>...</wpts>
//     </route>...
//   </SIDS></PropertyList>
//
// Each route becomes an AI flight plan filed under its runway (exact text: 27 and 27L are
// two runways); routeForRunway hands out one of a runway's routes at random. A waypoint
// whose name contains END is the route's end. The store only grows.
//
// Threads: main thread only.
// Errors: a file that cannot be read, or is no departure-route file (no "SIDS"), is logged
// with its path and adds nothing; a route without waypoints is logged and left out.

#include "src/AIModel/plans/ai_flightplan.hpp"

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

class AVAirport;
class KSPath;

class AVDepartureRoutes
{
public:
    explicit AVDepartureRoutes(const AVAirport* airport);
    ~AVDepartureRoutes();

    /// Adds the routes of the file.
    void load(const KSPath& path);
    /// One of the runway's routes, chosen at random; null when it has none. The store keeps
    /// the plan.
    AVAIFlightPlan* routeForRunway(const std::string& runway);
    size_t numRoutes(const std::string& runway) const;

private:
    std::string _ident;
    std::map<std::string, std::vector<std::unique_ptr<AVAIFlightPlan>>> _routesByRunway;
    std::minstd_rand _random;
};
