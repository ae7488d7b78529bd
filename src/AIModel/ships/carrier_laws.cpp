/*
 * Turns wind, heading and eye position into steering commands, deck-lift motion and a landing-aid
 * reading. The relative wind gives the angle off the bow that the recovery turn branches on. The
 * lift alone carries state, its position and step sum, from one step to the next; the other
 * results depend on their arguments only.
 */
#include "src/AIModel/ships/carrier_laws.hpp"

#include "src/AIModel/ships/heading_wrap.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

namespace {
constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr double kLightWindKt = 3.0;
}

AVCarrierCommand avCarrierLaunchTurn(double baseCourseDeg, double windFromDeg, double windSpeedKt)
{
    AVCarrierCommand c;
    c.headingDeg = windSpeedKt < kLightWindKt ? baseCourseDeg : windFromDeg;
    c.speedKt = std::max(10.0, 25.0 - windSpeedKt);
    return c;
}

AVCarrierCommand avCarrierRecoveryTurn(double baseCourseDeg, double headingDeg, double windFromDeg,
                                       double windSpeedKt, double relWindFromCarrierDeg)
{
    const double r = relWindFromCarrierDeg;
    double goal = headingDeg;
    if (windSpeedKt < kLightWindKt)
        goal = baseCourseDeg + 60;
    else if (r >= -180 && r < -9)
        goal = windFromDeg;
    else if (r > -7 && r < 45)
        goal = windFromDeg + 60;
    else if (r >= 45 && r < 180)
        goal = windFromDeg + 45;
    AVCarrierCommand c;
    // Adding 60 or 45 can pass north: wind from 330 with r = 20 makes 390, which wraps to 30.
    c.headingDeg = avWrap360(goal);
    c.speedKt = std::max(10.0, 26.0 - windSpeedKt);
    return c;
}

AVRelativeWind avCarrierRelativeWind(double headingDeg, double speedKt, double windFromDeg, double windSpeedKt)
{
    const double h = headingDeg * kDegToRad;
    const double w = windFromDeg * kDegToRad;
    // The ship's own motion acts as a wind from dead ahead, so the two vectors add: heading 0 at
    // 10 kt with 10 kt from 090 gives 14.1 kt from 45.
    const double x = std::cos(h) * speedKt + std::cos(w) * windSpeedKt;
    const double y = std::sin(h) * speedKt + std::sin(w) * windSpeedKt;
    AVRelativeWind rel;
    rel.speedKt = std::hypot(x, y);
    rel.fromDeg = std::atan2(y, x) / kDegToRad;
    rel.fromCarrierHeadingDeg = avWrap180(rel.fromDeg - headingDeg);
    rel.inToWind = std::fabs(rel.fromCarrierHeadingDeg) < 10;
    return rel;
}

void AVCarrierLift::step(double dt, bool up)
{
    if (!(dt > 0) || (up && position >= 1) || (!up && position <= 0))
        return;
    // A zero or broken transition time moves the whole way in one step.
    double s = transitionTimeS > 0 ? dt / transitionTimeS : 1.0;
    if (!std::isfinite(s))
        s = 1.0;
    s = up ? std::min(s, 1.0) : std::max(-s, -1.0);
    stepSum += s;
    // Uses the sum before it is clamped. While rising it can stand slightly above 1, which lets
    // the lagging position reach 1 instead of only creeping towards it; lowering to 0 works the
    // same way.
    position = (1 - timeConstant) * position + timeConstant * stepSum;
    stepSum = std::clamp(stepSum, 0.0, 1.0);
    position = std::clamp(position, 0.0, 1.0);
}

AVFlolsReading avFlolsReading(double x, double y, double z)
{
    AVFlolsReading r;
    r.distanceM = std::sqrt(x * x + y * y + z * z);
    // z points down, hence the minus: 6 m up at 100 m gives asin(0.06) = 3.44 degrees. The clamp
    // keeps a rounded ratio inside the domain of asin.
    if (r.distanceM >= DBL_MIN)
        r.angleDeg = std::asin(std::clamp(-z / r.distanceM, -1.0, 1.0)) / kDegToRad;
    r.sourceLight = avFlolsSourceLight(r.angleDeg);
    return r;
}

int avFlolsSourceLight(double a)
{
    if (std::isnan(a) || a > 4.35)
        return 0;
    if (a > 4.01)
        return 1;
    if (a > 3.67)
        return 2;
    if (a > 3.33)
        return 3;
    if (a > 2.99)
        return 4;
    if (a > 2.65)
        return 5;
    return 6;
}
