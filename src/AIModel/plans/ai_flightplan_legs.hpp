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
#include <string>

class AVAIFlightPlan;
class AVAIWaypoint;
class PerformanceRecord;

struct AVAIRunwayLine {
    std::string ident;
    std::function<KSGeod(double alongM)> pointOnCenterline;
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

} // namespace avai_legs
