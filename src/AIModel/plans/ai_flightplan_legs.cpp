/*
 * Turns one numbered leg of an AI flight, from push-back to parking, into waypoints appended to an
 * AVAIFlightPlan. The generators in avai_legs work from plain figures and airport data, while
 * AVAIFlightPlan::create picks the airport, runway, parking and route for a leg and calls the
 * matching generator. Legs share state through the plan: the active runway, the held parking, the
 * last taxi node and the last waypoint, so the order in which they are made matters. Push-back
 * clears the runway, taxi-out chooses the next one, and cruise and descent choose the landing
 * runway that the landing then keeps. Generators that need a centre line check for it first and
 * return false before appending anything.
 */
#include "src/AIModel/plans/ai_flightplan_legs.hpp"

#include "src/AIModel/perfdb/performance_db.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kKtToMps = 0.5144444444444445;
// Feet per metre: altitudes travel in feet but KSGeod elevations are set in metres, so feet are
// divided by this.
constexpr double kMToFt = 3.2808398950131235;

// Calls the centre-line function unchecked, and an empty std::function throws, so callers test
// pointOnCenterline first. The elevation that function gives is replaced by altFt.
KSGeod at(const AVAIRunwayLine& runway, double alongM, double altFt)
{
    KSGeod p = runway.pointOnCenterline(alongM);
    p.setElevationM(altFt / kMToFt);
    return p;
}

// Rebuilds the position from longitude and latitude, so whatever elevation the input carried is
// dropped.
KSGeod ground(const KSGeod& p, double altFt)
{
    return KSGeod::fromRadM(p.getLongitudeRad(), p.getLatitudeRad(), altFt / kMToFt);
}

std::unique_ptr<AVAIWaypoint> nodeWaypoint(const AVAITaxiNode& node, double elevFt, double speedKt)
{
    auto w = avai_legs::makeGroundWaypoint(std::to_string(node.index), ground(node.pos, elevFt), elevFt, speedKt);
    w->setRouteIndex(node.routeIndex);
    return w;
}

} // namespace

namespace avai_legs {

// Base for every waypoint made here; makeAirWaypoint starts from it and overrides the ground
// settings, so a change to these defaults reaches both kinds.
std::unique_ptr<AVAIWaypoint> makeGroundWaypoint(const std::string& name, const KSGeod& pos, double altFt,
                                                 double speedKt)
{
    auto w = std::make_unique<AVAIWaypoint>();
    w->setName(name);
    w->setPos(pos);
    w->setAltitude(altFt);
    w->setSpeed(speedKt);
    // Far below any real altitude, this value stands for having no crossing altitude; callers that
    // want one set it afterwards.
    w->setCrossat(-10000.1);
    w->setGearDown(true);
    w->setFlapsDown(true);
    w->setOnGround(true);
    w->setFinished(false);
    w->setRouteIndex(0);
    return w;
}

std::unique_ptr<AVAIWaypoint> makeAirWaypoint(const std::string& name, const KSGeod& pos, double altFt,
                                              double speedKt)
{
    auto w = makeGroundWaypoint(name, pos, altFt, speedKt);
    w->setCrossat(altFt);
    w->setGearDown(false);
    w->setFlapsDown(false);
    w->setOnGround(false);
    return w;
}

// Distances run along the centre line from the runway start, and the climb-out is laid on a fixed
// 10 degree slope that begins at the rotate point.
bool createTakeOff(AVAIFlightPlan& plan, const AVAIRunwayLine& runway, double elevFt, const PerformanceRecord& perf)
{
    if (!runway.pointOnCenterline)
        return false;
    const double a = perf.acceleration() * kKtToMps, vTaxi = perf.taxiSpeed() * kKtToMps,
                 vRot = perf.rotateSpeed() * kKtToMps;
    // Mean speed times the time to accelerate, or (v² − u²) / 2a, plus the 105 m at which the
    // taxi-out places its "Accel" point. Taxiing at 15 kt, rotating at 140 kt and gaining 4 kt per
    // second gives 79.7 × 15.6 + 105, about 1351 m.
    const double d = (vRot + vTaxi) * (std::fabs(vRot - vTaxi) / a * 0.5) + 105;
    plan.appendWaypoint(makeGroundWaypoint("rotate", at(runway, d, elevFt), elevFt, perf.takeoffSpeed()));

    const double t = std::tan(0.1745329238474369);
    // 121.92 m is 400 ft, which the 10 degree slope reaches about 691 m past rotation. The
    // waypoint starts as a ground one, so its own altitude stays at field elevation and its flaps
    // stay down; only the crossing altitude, ground flag and gear are changed below.
    auto gearUp = makeGroundWaypoint("gear-up", at(runway, 121.92 / t + d, elevFt), elevFt, perf.takeoffSpeed() + 20);
    gearUp->setCrossat(elevFt + 400);
    gearUp->setOnGround(false);
    gearUp->setGearDown(false);
    plan.appendWaypoint(std::move(gearUp));

    // Caps the speed at 240 kt for the two climb-out points; a slower type keeps its own climb
    // speed.
    const double climbOut = std::min(perf.climbSpeed(), 240.0);
    plan.appendWaypoint(makeAirWaypoint("2000'", at(runway, 609.6 / t + d, elevFt + 2000), elevFt + 2000, climbOut));
    plan.appendWaypoint(makeAirWaypoint("2500'", at(runway, 762 / t + d, elevFt + 2500), elevFt + 2500, climbOut));
    return true;
}

// Both points are measured from the same origin on one course, not chained, and their altitudes
// are absolute rather than above the field. A course that is not finite is refused before anything
// is appended.
bool createClimb(AVAIFlightPlan& plan, const KSGeod& runwayEnd, const KSGeod& arrival, const PerformanceRecord& perf)
{
    // Copied before the first append, since afterwards the plan's last waypoint would be the new
    // climb point.
    const KSGeod origin = plan.empty() ? runwayEnd : plan.waypoints().back()->getPos();
    const double course = KSGeodesy::courseDeg(origin, arrival);
    if (!std::isfinite(course))
        return false;
    // Climbing through 10000 ft the aircraft is clean: gear and flaps up.
    plan.appendWaypoint(makeAirWaypoint("10000ft climb", KSGeodesy::direct(origin, course, 18520), 10000,
                                        perf.climbSpeed()));
    plan.appendWaypoint(makeAirWaypoint("18000ft climb", KSGeodesy::direct(origin, course, 37040), 18000,
                                        perf.climbSpeed()));
    return true;
}

bool createCruise(AVAIFlightPlan& plan, const KSGeod& pos, double altFt, const AVAIRunwayLine& arrivalRunway,
                  const PerformanceRecord& perf)
{
    if (!arrivalRunway.pointOnCenterline)
        return false;
    // The position is stored at elevation zero; the cruise altitude goes in separately as the
    // waypoint's altitude and crossing altitude.
    const KSGeod cruise = KSGeod::fromRadM(pos.getLongitudeRad(), pos.getLatitudeRad(), 0);
    plan.appendWaypoint(makeAirWaypoint("Cruise", cruise, altFt, perf.cruiseSpeed()));
    plan.appendWaypoint(makeAirWaypoint("BOD", at(arrivalRunway, 0, altFt), altFt, perf.cruiseSpeed()));
    plan.appendWaypoint(makeAirWaypoint("BOD2", at(arrivalRunway, -10000, altFt), altFt, perf.cruiseSpeed()));
    return true;
}

// Everything is placed relative to the touchdown point on a 3 degree slope, so moving touchdownM
// shifts the whole approach. With touchdown 500 m down the runway, the 2000 ft point lies about
// 11132 m before the start and the 500 ft point about 2408 m before it.
bool createLanding(AVAIFlightPlan& plan, const AVAIRunwayLine& runway, double elevFt, double touchdownM,
                   const PerformanceRecord& perf)
{
    if (!runway.pointOnCenterline)
        return false;
    const double g = std::tan(0.05235987715423107);
    const double vApproach = perf.approachSpeed(), vTouchdown = perf.touchdownSpeed();
    plan.appendWaypoint(makeAirWaypoint("Glideslope begin", at(runway, touchdownM - 609.6 / g, elevFt + 2000),
                                        elevFt + 2000, vApproach));
    plan.appendWaypoint(
        makeAirWaypoint("500' decel", at(runway, touchdownM - 152.4 / g, elevFt + 500), elevFt + 500, vTouchdown));
    // Height of the slope where it passes the runway start: for a touchdown at 500 m, 0.0524 × 500
    // × 3.28 is about 86 ft above the field.
    const double overThreshold = elevFt + g * touchdownM * kMToFt;
    plan.appendWaypoint(makeAirWaypoint("CrossThreshold", at(runway, 0, overThreshold), overThreshold, vTouchdown));

    const double vTd = vTouchdown * kKtToMps, vTaxi = perf.taxiSpeed() * kKtToMps;
    const double decel = perf.groundDeceleration() * kKtToMps;
    // The same mean speed times time as for the take-off run. Slowing from 135 kt to 15 kt at 5 kt
    // per second takes 24 s and about 926 m.
    const double rollOut = (vTd + vTaxi) * (std::fabs(vTaxi - vTd) / decel * 0.5);
    // Places 49 points at fiftieths of the roll-out, about 18.5 m apart for a 926 m roll. The
    // speed falls linearly with distance, not with time.
    for (int i = 1; i < 50; ++i) {
        const double s = i / 50.0;
        char name[32];
        std::snprintf(name, sizeof name, "landing03%d", i);
        auto w = makeGroundWaypoint(name, at(runway, touchdownM + s * rollOut, elevFt), elevFt,
                                    (1 - s) * vTouchdown + s * perf.taxiSpeed());
        // Replaces the "no crossing altitude" value of a ground waypoint, so the roll-out points
        // do carry one.
        w->setCrossat(elevFt);
        plan.appendWaypoint(std::move(w));
    }
    // The loop stops at 49/50, where the blend still holds 2% of the touchdown speed: 17.4 kt for
    // 135 kt down to 15 kt. This makes the roll-out end at exactly the taxi speed.
    plan.waypoints().back()->setSpeed(perf.taxiSpeed());
    return true;
}

// The sign of the speed carries the direction: negative for backing up, positive once the aircraft
// is to roll forward. For a radius of 20 m the forward point lies 44 m south.
void createDefaultPushBack(AVAIFlightPlan& plan, const KSGeod& airportRef, double elevFt, double radiusM,
                           const PerformanceRecord& perf)
{
    const double reverse = perf.taxiSpeed() * -0.6666666666666666, reduced = perf.taxiSpeed() * 0.6666666666666666;
    const KSGeod ref = ground(airportRef, elevFt);
    plan.appendWaypoint(makeGroundWaypoint("park", ref, elevFt, reverse));
    plan.appendWaypoint(makeGroundWaypoint("park2", ground(KSGeodesy::direct(ref, 180, 10), elevFt), elevFt, reverse));
    plan.appendWaypoint(makeGroundWaypoint(
        "taxiStart", ground(KSGeodesy::direct(ref, 180, radiusM * 2.2), elevFt), elevFt, reduced));
}

void createPushBack(AVAIFlightPlan& plan, const std::vector<AVAITaxiNode>& route, const KSGeod& airportRef,
                    double elevFt, double radiusM, const PerformanceRecord& perf)
{
    if (route.empty()) {
        createDefaultPushBack(plan, airportRef, elevFt, radiusM, perf);
        return;
    }
    const double reverse = perf.taxiSpeed() * -0.6666666666666666;
    for (const AVAITaxiNode& node : route)
        plan.appendWaypoint(nodeWaypoint(node, elevFt, reverse));
    // At least one node was appended, so back() is one of this route's waypoints. Its speed turns
    // positive here, ending the backward movement.
    AVAIWaypoint& last = *plan.waypoints().back();
    last.setName("PushBackPoint");
    last.setSpeed(perf.taxiSpeed());
}

// Unlike the other push-backs this one uses a positive speed, as its points lie ahead along the
// parking's heading. Only the segment's length and route index are used; its end node is kept by
// createPushBackLeg for the taxi-out.
void createSegmentPushBack(AVAIFlightPlan& plan, const AVAIParkingSpot& parking, const AVAIParkingSegment& segment,
                           double elevFt, const PerformanceRecord& perf)
{
    const double reduced = perf.taxiSpeed() * 0.6666666666666666;
    const KSGeod park = ground(parking.pos, elevFt);
    // Stops at nine tenths of the segment: a 50 m segment gives points at 5, 10 and so on up to 45
    // m.
    for (int i = 1; i <= 9; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "pushback-%02d", i);
        auto w = makeGroundWaypoint(
            name, ground(KSGeodesy::direct(park, parking.headingDeg, segment.lengthM * i / 10.0), elevFt), elevFt,
            reduced);
        w->setRouteIndex(segment.routeIndex);
        plan.appendWaypoint(std::move(w));
    }
    plan.waypoints().back()->setName("PushBackPoint");
}

bool createDefaultTaxiOut(AVAIFlightPlan& plan, const KSGeod& airportRef, const AVAIRunwayLine& runway,
                          double elevFt, const PerformanceRecord& perf)
{
    if (!runway.pointOnCenterline)
        return false;
    plan.appendWaypoint(makeGroundWaypoint("Airport Center", ground(airportRef, elevFt), elevFt, perf.taxiSpeed()));
    plan.appendWaypoint(makeGroundWaypoint("Runway Takeoff", at(runway, 5, elevFt), elevFt, perf.taxiSpeed()));
    plan.appendWaypoint(makeGroundWaypoint("Accel", at(runway, 105, elevFt), elevFt, perf.rotateSpeed()));
    return true;
}

bool createTaxiOut(AVAIFlightPlan& plan, const std::vector<AVAITaxiNode>& route, int skip, const KSGeod& airportRef,
                   const AVAIRunwayLine& runway, double elevFt, const PerformanceRecord& perf)
{
    if (!runway.pointOnCenterline)
        return false;
    // A negative skip counts as none; clamping before the cast keeps it from wrapping to a huge
    // unsigned value.
    const size_t first = static_cast<size_t>(std::max(skip, 0));
    if (route.size() <= 1 || first >= route.size())
        return createDefaultTaxiOut(plan, airportRef, runway, elevFt, perf);
    for (size_t i = first; i < route.size(); ++i) {
        auto w = nodeWaypoint(route[i], elevFt, perf.taxiSpeed());
        // Nodes still to come, counted on the full route so that skipping does not shift the
        // special names. With five nodes and a skip of 1, nodes 1 to 4 are used, node 3 gets
        // "DepartureHold" and node 4 "Accel". If just the last node is left, no hold point is
        // made.
        const size_t after = route.size() - 1 - i;
        if (after == 1)
            w->setName(w->getName() + "DepartureHold");
        else if (after == 0)
            w->setName(w->getName() + "Accel");
        plan.appendWaypoint(std::move(w));
    }
    plan.appendWaypoint(makeGroundWaypoint("Accel", at(runway, 105, elevFt), elevFt, perf.rotateSpeed()));
    return true;
}

// The false result does not mean an empty result: without a parking two waypoints are already in
// the plan, and create relies on that to let the aircraft stop at the centre.
bool createDefaultTaxiIn(AVAIFlightPlan& plan, const KSGeod& airportRef, double elevFt,
                         const AVAIParkingSpot* parking, const PerformanceRecord& perf)
{
    const KSGeod exit = plan.empty() ? airportRef : plan.waypoints().back()->getPos();
    plan.appendWaypoint(makeGroundWaypoint("Runway Exit", ground(exit, elevFt), elevFt, perf.taxiSpeed()));
    plan.appendWaypoint(makeGroundWaypoint("Airport Center", ground(airportRef, elevFt), elevFt, perf.taxiSpeed()));
    if (!parking)
        return false;
    plan.appendWaypoint(makeGroundWaypoint("ENDtaxi", ground(parking->pos, elevFt), elevFt, perf.taxiSpeed()));
    return true;
}

bool createTaxiIn(AVAIFlightPlan& plan, const std::vector<AVAITaxiNode>& route, const KSGeod& airportRef,
                  double elevFt, const AVAIParkingSpot* parking, const PerformanceRecord& perf)
{
    if (!parking || route.empty())
        return createDefaultTaxiIn(plan, airportRef, elevFt, parking, perf);
    // Written as i + 2 < size because size() − 2 would wrap for a one-node route. Routes of one or
    // two nodes append nothing and still count as success.
    for (size_t i = 0; i + 2 < route.size(); ++i)
        plan.appendWaypoint(nodeWaypoint(route[i], elevFt, perf.taxiSpeed()));
    return true;
}

void createParking(AVAIFlightPlan& plan, const KSGeod& airportRef, double elevFt, const AVAIParkingSpot* parking,
                   const PerformanceRecord& perf)
{
    const double speed = perf.taxiSpeed() * 0.6666666666666666;
    if (!parking) {
        plan.appendWaypoint(makeGroundWaypoint("END-Parking", ground(airportRef, elevFt), elevFt, speed));
        return;
    }
    // fmod keeps the sign of its first argument, hence the correction below. A heading of 270
    // gives 450 and then 90; a heading of -200 gives -20 and then 340.
    double reverse = std::fmod(parking->headingDeg + 180, 360.0);
    if (reverse < 0)
        reverse += 360;
    const KSGeod park = ground(parking->pos, elevFt);
    plan.appendWaypoint(makeGroundWaypoint(
        "taxiStart", ground(KSGeodesy::direct(park, reverse, 2.2 * parking->radiusM), elevFt), elevFt, speed));
    plan.appendWaypoint(makeGroundWaypoint(
        "taxiStart2", ground(KSGeodesy::direct(park, reverse, 0.1 * parking->radiusM), elevFt), elevFt, speed));
    plan.appendWaypoint(makeGroundWaypoint("END-Parking", park, elevFt, speed));
}

std::vector<int> turnCourses(double fromDeg, double toDeg, bool leftTurn)
{
    std::vector<int> out;
    // Converting NaN or infinity to int is undefined, so such a turn comes back empty.
    if (!std::isfinite(fromDeg) || !std::isfinite(toDeg))
        return out;
    if (leftTurn) {
        // Start and end are rounded into the turn so that no course falls outside it. Turning left
        // from 10.7 to 350.4 starts at 10, the end 351 becomes -9, and the list runs from 10 down
        // to -8. Equal whole courses give an empty list.
        const int start = static_cast<int>(std::floor(fromDeg));
        int end = static_cast<int>(std::ceil(toDeg));
        if (end > start)
            end -= 360;
        for (int k = start; k > end; --k)
            out.push_back(k);
    } else {
        const int start = static_cast<int>(std::ceil(fromDeg));
        int end = static_cast<int>(std::floor(toDeg));
        // The end is lifted by a full circle when the turn passes north, so values may exceed 359;
        // createDescent keeps them in its names, as in "turn369".
        if (end < start)
            end += 360;
        for (int k = start; k < end; ++k)
            out.push_back(k);
    }
    return out;
}

// Builds a straight line tangent to a turning circle, then follows that circle onto the extended
// centre line. The circle touches the centre line at the target point, and its side depends on the
// direction the aircraft comes from.
bool createDescent(AVAIFlightPlan& plan, const KSGeod& pos, double altFt, double requiredDistM,
                   const AVAIRunwayLine& arrivalRunway, double groundElevFt, const AVAIApproach& approach,
                   double now, const PerformanceRecord& perf, bool* repositioned)
{
    // Cleared before the checks, so a failed call never leaves an old true behind.
    if (repositioned)
        *repositioned = false;
    if (!arrivalRunway.pointOnCenterline || !std::isfinite(altFt) || !std::isfinite(requiredDistM) ||
        !std::isfinite(groundElevFt) || !std::isfinite(pos.getLatitudeRad()) || !std::isfinite(pos.getLongitudeRad()))
        return false;
    const double vDescent = perf.descentSpeed();
    const double vMps = vDescent * 1852.0 / 3600.0;
    // Written as a negation so that NaN is rejected along with zero and negative speeds; the speed
    // is a divisor below.
    if (!(vMps > 0))
        return false;
    // Turn radius in metres for a speed in knots: 200 kt gives 7644 m.
    const double r = 0.1911 * vDescent * vDescent;
    double approachDist = approach.distanceM;

    const KSGeod reference = arrivalRunway.pointOnCenterline(0);
    // The runway's heading is measured between two of its own centre-line points, so it always
    // agrees with the line the turn must join.
    const double heading = KSGeodesy::courseDeg(reference, arrivalRunway.pointOnCenterline(1000));
    const KSGeod current = KSGeod::fromRadM(pos.getLongitudeRad(), pos.getLatitudeRad(), 0);
    KSGeod target = arrivalRunway.pointOnCenterline(-approachDist);
    const double distance = KSGeodesy::distanceM(current, target);
    double azimuth = KSGeodesy::courseDeg(current, target);
    if (!std::isfinite(heading) || !std::isfinite(distance) || !std::isfinite(azimuth))
        return false;

    // With 50 km required, an aircraft 39 km from the target is moved and one at 40 km stays.
    const bool reposition = distance < 0.8 * requiredDistM;
    // The negative distance steps back from the target against the approach course, which keeps
    // the new start on roughly the aircraft's own side but farther out.
    const KSGeod origin = reposition ? KSGeodesy::direct(target, azimuth, -requiredDistM) : current;
    const double dAlt = altFt - (groundElevFt + 2000);

    // Angle from the runway heading to the inbound course, brought up to 0 or more. Inbound 90
    // onto runway heading 0 gives 90, a left turn; inbound 350 onto heading 10 gives -20, then
    // 340, a right turn.
    double side = azimuth - heading;
    if (side < 0)
        side += 360;
    const bool leftTurn = side < 180;
    const double lateral = leftTurn ? -r : r;

    const double remaining = std::trunc((2 * M_PI * r * side / 360 + distance) / vMps);
    const double eta = now + remaining;
    // A repositioned descent skips the request here and makes it further down with its own
    // estimate, so grantSlot is called at most once per descent. Its slot then equals the estimate
    // and the approach is not lengthened.
    const double slot = (!reposition && approach.grantSlot) ? approach.grantSlot(eta) : eta;
    plan.setArrivalTime(slot);

    // A delay is flown off as extra final approach: 60 s at 140 kt adds about 4321 m, taking 11112
    // m to 15433 m. The target must be recomputed from this before the circle is placed.
    approachDist += perf.approachSpeed() * 1852.0 / 3600.0 * (slot - eta);
    target = arrivalRunway.pointOnCenterline(-approachDist);
    // Centre of the turning circle, one radius off the target at right angles to the runway; the
    // negative lateral of a left turn puts it on the left.
    const KSGeod secondary = KSGeodesy::direct(target, heading + 90, lateral);

    const double toSecondary = KSGeodesy::distanceM(origin, secondary);
    azimuth = KSGeodesy::courseDeg(origin, secondary);
    // The tangent from the start to the circle leaves the line to its centre by asin(r / d). With
    // r 7644 m and d 15288 m that is 30 degrees and a straight part of about 13240 m. If the start
    // lies inside the circle, the clamp holds the angle at 90 degrees and the straight part
    // shrinks to about zero instead of turning NaN.
    const double ratio = toSecondary > 0 ? std::clamp(r / toSecondary, -1.0, 1.0) : 1.0;
    const double turn = std::asin(ratio) * 57.2957763671875;
    const double straight = std::cos(turn * M_PI / 180) * toSecondary;
    // In a left turn the centre lies to the left, so the path must pass to the right of it and the
    // course grows; a right turn mirrors this.
    azimuth += leftTurn ? turn : -turn;
    const KSGeod tertiary = KSGeodesy::direct(origin, azimuth, straight);

    // The hundredth step is left out because it is the tangent point where the turn begins. From
    // 12000 ft over ground at 0 ft, "descent050" is at 7000 ft and "descent099" at 2100 ft.
    for (int i = 1; i < 100; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "descent%03d", i);
        const double a = altFt - i * dAlt / 100;
        auto w = makeAirWaypoint(name, KSGeodesy::direct(origin, azimuth, i * straight / 100), a, vDescent);
        w->setTrackLength(straight / 100);
        plan.appendWaypoint(std::move(w));
    }
    const double turnAlt = groundElevFt + 2000;
    // These are bearings seen from the circle's centre, not the aircraft's headings, so each one
    // with radius r gives a point on the arc. The whole turn is flown level at 2000 ft above the
    // ground elevation.
    for (int k : turnCourses(KSGeodesy::courseDeg(secondary, tertiary), KSGeodesy::courseDeg(secondary, target),
                             leftTurn)) {
        char name[32];
        // A left turn through north counts on below 0; its names stay courses.
        std::snprintf(name, sizeof name, "turn%03d", k < 0 ? k + 360 : k);
        auto w = makeAirWaypoint(name, KSGeodesy::direct(secondary, k, r), turnAlt, vDescent);
        // Length of one degree of arc, about 133 m for a 7644 m radius.
        w->setTrackLength(2 * M_PI * r / 360);
        plan.appendWaypoint(std::move(w));
    }

    // The drops come after all appends and before the "legend" mark, which is meant for the second
    // waypoint that remains. In a plan that was empty before, the descent thus begins at
    // "descent003", or "descent004" when repositioned.
    plan.incrementWaypoint(true);
    plan.incrementWaypoint(true);
    if (reposition) {
        const double etaDirect = now + std::trunc(KSGeodesy::distanceM(current, target) / vMps);
        // Overwrites the arrival time set earlier, which for a repositioned descent was only the
        // ungranted estimate.
        plan.setArrivalTime(approach.grantSlot ? approach.grantSlot(etaDirect) : etaDirect);
        plan.incrementWaypoint(true);
        if (repositioned)
            *repositioned = true;
    }
    if (plan.getNrOfWayPoints() > 1) {
        AVAIWaypoint& second = *plan.waypoints()[1];
        second.setName(second.getName() + "legend");
    }
    return true;
}

} // namespace avai_legs

namespace {

// Always returns false, so a caller can log and fail in one statement; airport may be null.
bool legFailed(const AVAILegRequest& req, int leg, const AVAILegAirport* airport, const std::string& why)
{
    KS_LOG(KS_AI, KS_WARN,
           "AVAIFlightPlan::create: leg " << leg << " of " << req.callsign << " at "
                                          << (airport ? airport->id : std::string("(no airport)")) << ": " << why);
    return false;
}

} // namespace

// Any type not matched here, an unknown or empty one included, falls into "com".
std::string AVAIFlightPlan::runwayClassFor(const std::string& flightType)
{
    if (flightType == "ga")
        return "gen";
    if (flightType == "ul")
        return "ul";
    if (flightType == "mil-fighter" || flightType == "mil-transport")
        return "mil";
    return "com";
}

// On failure the plan keeps the parking it already had. The priority is the caller's, since a
// missing parking stops a first push-back but not a taxi-out.
bool AVAIFlightPlan::allocateParking(const AVAILegAirport& airport, const AVAILegRequest& req, int priority)
{
    std::optional<AVAIParkingSpot> spot;
    if (airport.allocateParking)
        spot = airport.allocateParking(req.radiusM, req.flightType, req.aircraftType, req.airline);
    if (!spot) {
        KS_LOG(KS_AI, static_cast<ksDebugPriority>(priority),
               "Could not find parking for a " << req.aircraftType << " of flight type " << req.flightType
                                               << " of airline     " << req.airline << " at airport     " << airport.id);
        return false;
    }
    // Replacing the old spot also drops this plan's hold on it.
    _parking = std::move(spot);
    return true;
}

bool AVAIFlightPlan::createPushBackLeg(const AVAILegAirport& airport, AVAILegRequest& req,
                                       const PerformanceRecord& perf)
{
    // An empty runway is what makes the taxi-out leg choose a new one, so the last flight's
    // landing runway is not reused.
    setRunway("");
    const double elev = airport.elevationFt;
    // Without a ground network the aircraft backs out south of the airport's centre.
    if (!airport.pushBackRoute) {
        avai_legs::createDefaultPushBack(*this, airport.reference, elev, req.radiusM, perf);
        return true;
    }
    // Only a first flight needs a parking allocated; later flights leave from the one the plan
    // already holds, or take the default push-back below if there is none.
    if (req.firstFlight && (!airport.hasParkings || !allocateParking(airport, req, KS_DEV_WARN)))
        return false;
    if (!_parking) {
        avai_legs::createDefaultPushBack(*this, airport.reference, elev, req.radiusM, perf);
        return true;
    }
    const AVAIParkingSpot& parking = *_parking;
    if (parking.pushBackNode >= 0) {
        const std::vector<AVAITaxiNode> route = airport.pushBackRoute(parking);
        // A short route is logged but still used: one node gives a single waypoint, and none makes
        // createPushBack fall back to the default.
        if (route.size() < 2) {
            KS_LOG(KS_AI, KS_DEV_WARN,
                   "Push back route from gate " << parking.name << " has only " << route.size() << " nodes.");
            KS_LOG(KS_AI, KS_DEV_WARN, "Using  " << parking.pushBackNode);
        }
        avai_legs::createPushBack(*this, route, airport.reference, elev, req.radiusM, perf);
        req.needsTaxiClearance = true;
        return true;
    }
    req.needsTaxiClearance = false;
    const auto segment = airport.parkingSegment ? airport.parkingSegment(parking) : std::nullopt;
    if (segment) {
        // Remembered for leg 2, which starts its route here when the parking has no push-back node
        // and this is not a first flight.
        _lastTaxiNode = segment->endNode;
        avai_legs::createSegmentPushBack(*this, parking, *segment, elev, perf);
        return true;
    }
    KS_LOG(KS_AI, KS_DEV_WARN,
           "Gate " << parking.name << "/" << parking.name << " at " << airport.id
                   << " doesn't seem to have routes associated with it.");
    const double reduced = perf.taxiSpeed() * 0.6666666666666666;
    KSGeod ref = airport.reference;
    ref.setElevationM(elev / kMToFt);
    appendWaypoint(avai_legs::makeGroundWaypoint("park", ref, elev, reduced));
    KSGeod start = KSGeodesy::direct(ref, parking.headingDeg, 2.0);
    start.setElevationM(elev / kMToFt);
    appendWaypoint(avai_legs::makeGroundWaypoint("taxiStart", start, elev, reduced));
    return true;
}

// Joins the flight at whatever leg the time elapsed since _startTime calls for, so an aircraft can
// begin in mid-route. The outcome is kept in _valid as well as returned.
bool AVAIFlightPlan::createFirstLeg(AVAILegRequest& req)
{
    const int leg = firstLegFor(req.now - _startTime);
    KS_LOG(KS_AI, KS_BULK, "Route from " << (req.departure ? req.departure->id : std::string()) << " to "
                                         << (req.arrival ? req.arrival->id : std::string()) << ". Set leg to : " << leg
                                         << " " << req.callsign);
    _leg = leg;
    _current = 0;
    _valid = create(leg, req);
    _current = 0;
    return _valid;
}

// Legs 1 to 4 use the departure airport and 5 to 9 the arrival one. Waypoints are added behind
// those already in the plan, and the current index is put back afterwards.
bool AVAIFlightPlan::create(int leg, AVAILegRequest& req)
{
    if (leg < 1 || leg > 9) {
        KS_LOG(KS_AI, KS_ALERT,
               "AIFlightPlan::create() attempting to create unknown leg " << leg << " for " << req.callsign
                                                                          << "; this is probably an internal program error");
        return false;
    }
    const bool departing = leg <= 4;
    const AVAILegAirport* airport = departing ? req.departure : req.arrival;
    if (!airport)
        return legFailed(req, leg, nullptr, "no airport");
    if (!req.perf)
        return legFailed(req, leg, airport, "no performance record");
    const PerformanceRecord& perf = *req.perf;
    // The request is reused between legs, so a flag left from an earlier descent must not reach
    // the caller.
    req.repositioned = false;

    // The runway the leg lies along: chosen for take-off (first flights) or landing, else
    // the plan's active one.
    auto runwayFor = [&](int action, bool choose) -> std::optional<AVAIRunwayLine> {
        // Without a chooser the plan's active runway stays as it is.
        if (choose && airport->chooseRunway)
            setRunway(airport->chooseRunway(action));
        std::optional<AVAIRunwayLine> line;
        if (airport->runway && !getRunway().empty())
            line = airport->runway(getRunway());
        // The cause is logged here, so the cases below return a plain false when no line comes
        // back.
        if (!line || !line->pointOnCenterline)
            legFailed(req, leg, airport, "unknown runway \"" + getRunway() + "\"");
        return line;
    };

    const size_t keep = _current;
    const double elev = airport->elevationFt;
    const KSGeod here = KSGeod::fromDegM(req.lonDeg, req.latDeg, 0);
    bool ok = false;
    switch (leg) {
    case 1:
        ok = createPushBackLeg(*airport, req, perf);
        if (!ok)
            return legFailed(req, leg, airport, "no parking for the push-back");
        break;
    case 2: {
        // Without a free parking the taxi-out goes on without one.
        if (req.firstFlight && airport->hasParkings)
            allocateParking(*airport, req, KS_WARN);
        // Chooses only when no runway is set, which is the state the push-back leaves behind.
        const auto line = runwayFor(1, getRunway().empty());
        if (!line)
            return false;
        const KSGeod takeOff = line->pointOnCenterline(5);
        // The taxi starts where the push-back ended: the parking's push-back node, the
        // parking itself on a first flight, else the node the segment push-back ended on.
        int start = -1;
        if (_parking)
            start = _parking->pushBackNode >= 0 ? _parking->pushBackNode
                                                : (req.firstFlight ? _parking->node : _lastTaxiNode);
        std::vector<AVAITaxiNode> route;
        if (airport->taxiOutRoute && start >= 0)
            route = airport->taxiOutRoute(start, takeOff);
        // The first node is left out by default, as the aircraft already stands there.
        int skip = 1;
        if (req.firstFlight && route.size() > 1) {
            // A first flight starts somewhere along its route, and leaves its parking to others.
            const int r = (req.random ? req.random() : std::rand()) % static_cast<int>(route.size()) - 3;
            // With ten nodes the draw gives -3 to 6, so 0 to 6 nodes are skipped and at least four
            // remain, which keeps the hold and the final node in the route.
            skip = std::max(r, 0);
            // Must follow the route lookup, which takes its start node from the parking.
            releaseParking();
        }
        ok = avai_legs::createTaxiOut(*this, route, skip, airport->reference, *line, elev, perf);
        break;
    }
    case 3: {
        const auto line = runwayFor(1, req.firstFlight);
        // From here on a later flight uses the runway its taxi-out chose; only a first flight
        // starting on this leg picks one.
        if (!line)
            return false;
        ok = avai_legs::createTakeOff(*this, *line, elev, perf);
        break;
    }
    case 4: {
        const auto line = runwayFor(1, req.firstFlight);
        if (!line)
            return false;
        // The climb belongs to the departure airport but is aimed at the arrival, so this leg
        // needs both.
        if (!req.arrival)
            return legFailed(req, leg, airport, "no arrival airport");
        ok = avai_legs::createClimb(*this, line->pointOnCenterline(line->lengthM), req.arrival->reference, perf);
        break;
    }
    case 5: {
        const auto line = runwayFor(2, true);
        if (!line)
            return false;
        ok = avai_legs::createCruise(*this, here, req.altitudeFt, *line, perf);
        break;
    }
    case 6: {
        // Chosen afresh although the cruise leg did so too, so the landing runway can change
        // between them.
        const auto line = runwayFor(2, true);
        if (!line)
            return false;
        const double ground =
            airport->groundElevationFt ? airport->groundElevationFt(line->pointOnCenterline(0)) : elev;
        // A ground elevation that is not finite falls back to the airport's, as createDescent
        // would refuse it.
        ok = avai_legs::createDescent(*this, here, req.altitudeFt, req.requiredDistM, *line,
                                      std::isfinite(ground) ? ground : elev, airport->approach, req.now, perf,
                                      &req.repositioned);
        break;
    }
    case 7: {
        // No new choice here: the landing has to use the runway the descent was lined up with.
        const auto line = runwayFor(2, false);
        if (!line)
            return false;
        // Without touchdown data a quarter of the length is taken, 750 m on a 3000 m runway.
        const double touchdown = airport->touchdownM ? airport->touchdownM(line->ident) : line->lengthM * 0.25;
        ok = avai_legs::createLanding(*this, *line, elev, touchdown, perf);
        break;
    }
    case 8: {
        if (airport->allocateParking) {
            // If nothing is free, a parking the plan already holds stays in use.
            auto spot = airport->allocateParking(req.radiusM, req.flightType, req.aircraftType, req.airline);
            if (spot)
                _parking = std::move(spot);
        }
        const AVAIParkingSpot* parking = _parking ? &*_parking : nullptr;
        const KSGeod exit = empty() ? airport->reference : waypoints().back()->getPos();
        std::vector<AVAITaxiNode> route;
        if (airport->taxiInRoute && parking)
            route = airport->taxiInRoute(exit, *parking);
        // The count tells a default taxi-in that merely lacked a parking, which still added
        // waypoints, from one that made nothing.
        const size_t before = _waypoints.size();
        ok = avai_legs::createTaxiIn(*this, route, airport->reference, elev, parking, perf);
        if (!ok && _waypoints.size() > before) {
            // No parking for it: the aircraft taxis to the airport's centre and stops there.
            KS_LOG(KS_AI, KS_INFO,
                   "AI traffic " << req.callsign << " at " << airport->id << ": no parking, taxiing to the centre");
            ok = true;
        }
        break;
    }
    case 9:
        // Uses the parking taken on leg 8; with none held the aircraft ends at the airport's
        // reference point.
        avai_legs::createParking(*this, airport->reference, elev, _parking ? &*_parking : nullptr, perf);
        ok = true;
        break;
    }
    // The descent drops waypoints from the front, so the kept index may now be past the end.
    _current = std::min(keep, _waypoints.size());
    if (!ok)
        return legFailed(req, leg, airport, "its waypoints could not be made");
    // Marks the end of the leg, so it must follow every append: after leg 9 the last name is
    // "END-Parkinglegend".
    if (!_waypoints.empty())
        _waypoints.back()->setName(_waypoints.back()->getName() + "legend");
    return true;
}
