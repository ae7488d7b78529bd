#include "src/AIModel/plans/ai_flightplan_legs.hpp"

#include "src/AIModel/perfdb/performance_db.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"

#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kKtToMps = 0.5144444444444445;
constexpr double kMToFt = 3.2808398950131235;

KSGeod at(const AVAIRunwayLine& runway, double alongM, double altFt)
{
    KSGeod p = runway.pointOnCenterline(alongM);
    p.setElevationM(altFt / kMToFt);
    return p;
}

} // namespace

namespace avai_legs {

std::unique_ptr<AVAIWaypoint> makeGroundWaypoint(const std::string& name, const KSGeod& pos, double altFt,
                                                 double speedKt)
{
    auto w = std::make_unique<AVAIWaypoint>();
    w->setName(name);
    w->setPos(pos);
    w->setAltitude(altFt);
    w->setSpeed(speedKt);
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

bool createTakeOff(AVAIFlightPlan& plan, const AVAIRunwayLine& runway, double elevFt, const PerformanceRecord& perf)
{
    if (!runway.pointOnCenterline)
        return false;
    const double a = perf.acceleration() * kKtToMps, vTaxi = perf.taxiSpeed() * kKtToMps,
                 vRot = perf.rotateSpeed() * kKtToMps;
    const double d = (vRot + vTaxi) * (std::fabs(vRot - vTaxi) / a * 0.5) + 105;
    plan.appendWaypoint(makeGroundWaypoint("rotate", at(runway, d, elevFt), elevFt, perf.takeoffSpeed()));

    const double t = std::tan(0.1745329238474369);
    auto gearUp = makeGroundWaypoint("gear-up", at(runway, 121.92 / t + d, elevFt), elevFt, perf.takeoffSpeed() + 20);
    gearUp->setCrossat(elevFt + 400);
    gearUp->setOnGround(false);
    gearUp->setGearDown(false);
    plan.appendWaypoint(std::move(gearUp));

    const double climbOut = std::min(perf.climbSpeed(), 240.0);
    plan.appendWaypoint(makeAirWaypoint("2000'", at(runway, 609.6 / t + d, elevFt + 2000), elevFt + 2000, climbOut));
    plan.appendWaypoint(makeAirWaypoint("2500'", at(runway, 762 / t + d, elevFt + 2500), elevFt + 2500, climbOut));
    return true;
}

bool createClimb(AVAIFlightPlan& plan, const KSGeod& runwayEnd, const KSGeod& arrival, const PerformanceRecord& perf)
{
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
    const KSGeod cruise = KSGeod::fromRadM(pos.getLongitudeRad(), pos.getLatitudeRad(), 0);
    plan.appendWaypoint(makeAirWaypoint("Cruise", cruise, altFt, perf.cruiseSpeed()));
    plan.appendWaypoint(makeAirWaypoint("BOD", at(arrivalRunway, 0, altFt), altFt, perf.cruiseSpeed()));
    plan.appendWaypoint(makeAirWaypoint("BOD2", at(arrivalRunway, -10000, altFt), altFt, perf.cruiseSpeed()));
    return true;
}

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
    const double overThreshold = elevFt + g * touchdownM * kMToFt;
    plan.appendWaypoint(makeAirWaypoint("CrossThreshold", at(runway, 0, overThreshold), overThreshold, vTouchdown));

    const double vTd = vTouchdown * kKtToMps, vTaxi = perf.taxiSpeed() * kKtToMps;
    const double decel = perf.groundDeceleration() * kKtToMps;
    const double rollOut = (vTd + vTaxi) * (std::fabs(vTaxi - vTd) / decel * 0.5);
    for (int i = 1; i < 50; ++i) {
        const double s = i / 50.0;
        char name[32];
        std::snprintf(name, sizeof name, "landing03%d", i);
        auto w = makeGroundWaypoint(name, at(runway, touchdownM + s * rollOut, elevFt), elevFt,
                                    (1 - s) * vTouchdown + s * perf.taxiSpeed());
        w->setCrossat(elevFt);
        plan.appendWaypoint(std::move(w));
    }
    plan.waypoints().back()->setSpeed(perf.taxiSpeed());
    return true;
}

} // namespace avai_legs
