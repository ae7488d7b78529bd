#pragma once
// Leg generators of an AI flight plan that lie along a runway: the take-off with its climb-out
// and the landing with its roll-out. The runway comes as its centre line (a point at a
// distance in metres along its heading from its start, at the start's elevation; negative
// before the start), so the plans need nothing of the airports' own classes.
//
// Speeds and rates are the aircraft's performance record's; distances from speeds convert
// knots to metres per second with 0.5144444444444445.
//
// Threads: main thread only.

#include "keelson/math/geod.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AVAIController;
class AVAIFlightPlan;
class AVAIWaypoint;
class PerformanceRecord;

struct AVAIRunwayLine {
    std::string ident;
    std::function<KSGeod(double alongM)> pointOnCenterline;
    double lengthM = 0;
};

/// What the arrival runway's approach controller answers a descent: the approach distance it
/// keeps for the runway (metres before the start) and the time slot it grants for an
/// estimated arrival (seconds since the epoch; at or after the estimate). Without a grant
/// function every estimate is granted as it stands.
struct AVAIApproach {
    double distanceM = 11112;
    std::function<double(double eta)> grantSlot;
};

/// A node of a ground route: its index in the airport's ground network, its position, and
/// the index of the route segment that leads to it.
struct AVAITaxiNode {
    int index = 0;
    KSGeod pos;
    int routeIndex = 0;
};

/// A parking position kept by a plan: where it is, the way its aircraft face, its radius (m),
/// its ground-network node and the node it is pushed back to (-1: none). `hold` keeps the
/// position occupied at its airport while any copy of the spot exists.
struct AVAIParkingSpot {
    std::string name;
    KSGeod pos;
    double headingDeg = 0;
    double radiusM = 0;
    int node = -1;
    int pushBackNode = -1;
    std::shared_ptr<const void> hold;
};

/// The first ground-network segment out of a parking: its end node, length (m) and index.
struct AVAIParkingSegment {
    int endNode = -1;
    double lengthM = 0;
    int routeIndex = 0;
};

/// What the leg generators ask of an airport. The airports fill it; a hook left empty takes
/// the airport without that service (no ground network: the default ground legs; no runway
/// choice: the plan's active runway; no parkings: none to allocate).
struct AVAILegAirport {
    std::string id;
    KSGeod reference;
    double elevationFt = 0;
    /// The runway for take-off (1) or landing (2), through the airport's runway-use rules.
    std::function<std::string(int action)> chooseRunway;
    std::function<std::optional<AVAIRunwayLine>(const std::string& ident)> runway;
    /// Distance (m) along the runway from its start to the touchdown point.
    std::function<double(const std::string& ident)> touchdownM;
    /// The ground's elevation (ft) near a point, from the ground network.
    std::function<double(const KSGeod& near)> groundElevationFt;
    AVAIApproach approach;
    /// Whether the airport has parking positions at all.
    bool hasParkings = false;
    /// A free parking for the radius (m), flight type, aircraft type and airline, taken for
    /// as long as the returned spot (or a copy) lives; nothing when none fits.
    std::function<std::optional<AVAIParkingSpot>(double radiusM, const std::string& flightType,
                                                 const std::string& aircraftType, const std::string& airline)>
        allocateParking;
    /// Set when the airport has a ground network: the routes between a parking, its push-back
    /// node, the runways and the node a push-back ended on.
    std::function<std::vector<AVAITaxiNode>(const AVAIParkingSpot& parking)> pushBackRoute;
    std::function<std::optional<AVAIParkingSegment>(const AVAIParkingSpot& parking)> parkingSegment;
    std::function<std::vector<AVAITaxiNode>(int startNode, const KSGeod& takeOffPoint)> taxiOutRoute;
    std::function<std::vector<AVAITaxiNode>(const KSGeod& runwayExit, const AVAIParkingSpot& parking)> taxiInRoute;
    /// The airport's ATC controller for an aircraft on `leg`: 1 start-up, 2 and 8 ground
    /// (only with a ground network), 3 tower, 6 approach; null when it has none.
    std::function<AVAIController*(int leg)> controllerForLeg;
};

/// One leg to make: the airports, the aircraft's figures and where it is. `repositioned` is
/// set when a descent moved the aircraft's start (the caller places it at the plan's start).
struct AVAILegRequest {
    const AVAILegAirport* departure = nullptr;
    const AVAILegAirport* arrival = nullptr;
    const PerformanceRecord* perf = nullptr;
    std::string callsign;
    std::string flightType, aircraftType, airline;
    double altitudeFt = 0;
    double latDeg = 0, lonDeg = 0;
    bool firstFlight = false;
    double radiusM = 0;
    double requiredDistM = 0;
    double now = 0;
    /// Where a first flight's taxi-out starts along its route: (random() % nodes) - 3 nodes
    /// are left out when that is positive. Empty: std::rand.
    std::function<int()> random;
    bool repositioned = false;
    /// Set by the push-back: whether the aircraft must ask for a taxi clearance after it.
    bool needsTaxiClearance = false;
};

namespace avai_legs {

/// A waypoint on the ground: no crossing altitude, gear and flaps down.
std::unique_ptr<AVAIWaypoint> makeGroundWaypoint(const std::string& name, const KSGeod& pos, double altFt,
                                                 double speedKt);
/// In the air: crossing altitude the altitude, gear and flaps up.
std::unique_ptr<AVAIWaypoint> makeAirWaypoint(const std::string& name, const KSGeod& pos, double altFt,
                                              double speedKt);

/// "rotate", "gear-up", "2000'" and "2500'" along the runway from an airport at `elevFt`;
/// false without a centre line.
bool createTakeOff(AVAIFlightPlan& plan, const AVAIRunwayLine& runway, double elevFt, const PerformanceRecord& perf);
/// "10000ft climb" and "18000ft climb", 10 and 20 nm from the plan's last waypoint (or the
/// departure runway's far end `runwayEnd` when the plan is empty) toward `arrival`.
bool createClimb(AVAIFlightPlan& plan, const KSGeod& runwayEnd, const KSGeod& arrival, const PerformanceRecord& perf);
/// "Cruise" at `pos` and `altFt`, then "BOD" and "BOD2" at the arrival runway's start and
/// 10 km before it; false without a centre line.
bool createCruise(AVAIFlightPlan& plan, const KSGeod& pos, double altFt, const AVAIRunwayLine& arrivalRunway,
                  const PerformanceRecord& perf);
/// The approach from "Glideslope begin" over the threshold and the roll-out "landing031" to
/// "landing0349" from the touchdown point `touchdownM` along the runway at `elevFt`; false
/// without a centre line.
bool createLanding(AVAIFlightPlan& plan, const AVAIRunwayLine& runway, double elevFt, double touchdownM,
                   const PerformanceRecord& perf);

/// The push-back without a ground network: "park" at the airport's reference point and
/// "park2" 10 m south of it backwards at two thirds of the taxi speed, "taxiStart" 2.2 ×
/// `radiusM` south at two thirds of it forwards.
void createDefaultPushBack(AVAIFlightPlan& plan, const KSGeod& airportRef, double elevFt, double radiusM,
                           const PerformanceRecord& perf);
/// The push-back along a ground route from the parking to its push-back node: one waypoint
/// per node, named by its index, backwards at two thirds of the taxi speed; the last is
/// "PushBackPoint" at the taxi speed. An empty route gives the default push-back.
void createPushBack(AVAIFlightPlan& plan, const std::vector<AVAITaxiNode>& route, const KSGeod& airportRef,
                    double elevFt, double radiusM, const PerformanceRecord& perf);
/// The taxi-out without a usable route: "Airport Center", "Runway Takeoff" 5 m down the
/// runway and "Accel" 105 m down it at the rotation speed. False without a centre line.
bool createDefaultTaxiOut(AVAIFlightPlan& plan, const KSGeod& airportRef, const AVAIRunwayLine& runway,
                          double elevFt, const PerformanceRecord& perf);
/// The taxi-out along `route` to the runway, leaving out its first `skip` nodes: one waypoint
/// per node named by its index, the last but one "…DepartureHold", the last "…Accel", then
/// "Accel" 105 m down the runway at the rotation speed. A route of at most one node (or
/// nothing left after the skip) gives the default taxi-out. False without a centre line.
bool createTaxiOut(AVAIFlightPlan& plan, const std::vector<AVAITaxiNode>& route, int skip, const KSGeod& airportRef,
                   const AVAIRunwayLine& runway, double elevFt, const PerformanceRecord& perf);
/// The taxi-in without a route: "Runway Exit" at the plan's last waypoint, "Airport Center",
/// and "ENDtaxi" at the parking; false (the first two kept) without a parking.
bool createDefaultTaxiIn(AVAIFlightPlan& plan, const KSGeod& airportRef, double elevFt,
                         const AVAIParkingSpot* parking, const PerformanceRecord& perf);
/// The taxi-in along `route` from the runway exit to the parking: its first n − 2 nodes (the
/// parking leg takes the rest). Without a route, or without a parking, the default taxi-in.
bool createTaxiIn(AVAIFlightPlan& plan, const std::vector<AVAITaxiNode>& route, const KSGeod& airportRef,
                  double elevFt, const AVAIParkingSpot* parking, const PerformanceRecord& perf);
/// The push-back of a parking without a push-back node, along the first segment out of it:
/// "pushback-01" ... "pushback-09" at tenths of the segment's length from the parking on its
/// heading at two thirds of the taxi speed, the last renamed "PushBackPoint".
void createSegmentPushBack(AVAIFlightPlan& plan, const AVAIParkingSpot& parking, const AVAIParkingSegment& segment,
                           double elevFt, const PerformanceRecord& perf);
/// The parking: "taxiStart" and "taxiStart2" 2.2 and 0.1 radii out of the parking on its
/// reverse heading, then "END-Parking" on it, at two thirds of the taxi speed; without a
/// parking only "END-Parking" at the airport's reference point.
void createParking(AVAIFlightPlan& plan, const KSGeod& airportRef, double elevFt, const AVAIParkingSpot* parking,
                   const PerformanceRecord& perf);

/// Whole-degree courses of the turn at the end of a descent from course `fromDeg` to `toDeg`:
/// down from floor(from) when `leftTurn`, up from ceil(from) otherwise, the end itself left
/// out (350.4 to 10.7 turning right: 351 ... 369).
std::vector<int> turnCourses(double fromDeg, double toDeg, bool leftTurn);

/// The descent from `pos` at `altFt` to 2000 ft over `groundElevFt` on the arrival runway's
/// extended centre line, `approach.distanceM` (grown by the slot's delay) before its start:
/// "descent001" ... "descent099" on a straight line, then "turn<course>" onto the centre line
/// at radius 0.1911 V² (V the descent speed). The plan's arrival time becomes the granted
/// slot; two waypoints are dropped from the front and "legend" is appended to the second one
/// left. When `pos` is closer to the target than 0.8 × `requiredDistM` the descent starts
/// `requiredDistM` before the target instead, one more waypoint is dropped, and
/// `*repositioned` is set so the caller places the aircraft at the plan's start.
/// False, with nothing appended, without a centre line or for positions or altitudes that
/// are not finite.
bool createDescent(AVAIFlightPlan& plan, const KSGeod& pos, double altFt, double requiredDistM,
                   const AVAIRunwayLine& arrivalRunway, double groundElevFt, const AVAIApproach& approach,
                   double now, const PerformanceRecord& perf, bool* repositioned = nullptr);

} // namespace avai_legs
