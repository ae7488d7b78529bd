/*
 * Works out a ground vehicle's attitude from two terrain heights, and a towed car's speed and tow
 * angle from where its parent's hitch lies. The tow command picks its case by hitch range first
 * and then by the parent's direction of travel, and the speed and angle laws supply the numbers.
 * Nothing is stored, so the caller keeps the filtered value that smoothing starts from.
 */
#include "src/AIModel/ships/ground_vehicle_laws.hpp"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kRadToDegF = 57.2957763671875;
constexpr double kFeetPerMetre = 3.2808398950131235;
constexpr double kMetresPerFoot = 0.3048;

double signOf(double v) { return v < 0 ? -1.0 : 1.0; }
}

AVContactTerrain avContactTerrain(double frontElevM, double rearElevM, double x1Ft, double x2Ft, double hitchZFt,
                                  double speedKt)
{
    const double base = (std::fabs(x1Ft) + std::fabs(x2Ft)) * kMetresPerFoot;
    const double front = frontElevM + hitchZFt * kMetresPerFoot;
    const double rear = rearElevM;
    AVContactTerrain t;
    if (speedKt >= 0) {
        const double d = front - rear;
        t.pitchDeg = std::atan2(d, base) * kRadToDegF;
        // The height is midway between the contacts: 2 m in front and 1 m behind with no hitch
        // height give 1.5 m, or 4.92 ft.
        t.elevationFt = (rear + d / 2) * kFeetPerMetre;
    } else {
        const double d = rear - front;
        t.elevationFt = (front + d / 2) * kFeetPerMetre;
        t.pitchDeg = -std::atan2(d, base) * kRadToDegF;
    }
    return t;
}

double avSmoothToward(double filtered, double target, double elapsedS, double coefficientS)
{
    // Returning the target directly drops a non-finite filtered value; blending with a share of 1
    // would still multiply it by 0 and give NaN.
    if (coefficientS == 0 && elapsedS > 0)
        return target;
    const double f = elapsedS / (elapsedS + coefficientS);
    if (!(f >= 0 && f <= 1))
        return filtered;
    return (1 - f) * filtered + f * target;
}

double avTowAngle(double angleDeg, double gain, double limitDeg, double speedKt)
{
    const double a = angleDeg * gain;
    const double f = 1 - speedKt * 0.0045;
    const double bound = std::fabs(f * limitDeg);
    const double angle = signOf(a) * a * a * f;
    if (std::isnan(angle) || std::isnan(bound))
        return 0;
    return std::min(std::max(angle, -bound), bound);
}

double avTowSpeed(double parentSpeedKt, double hitchRangeFt, double hitchRelBearingDeg, double ownHitchXFt)
{
    const double x = ownHitchXFt;
    const double r = hitchRangeFt;
    const double b = hitchRelBearingDeg;
    const double extra = r > 3 * x ? 50 : 0;
    if (b < -90 || b > 90)
        return parentSpeedKt - 5 - extra;
    // The step is signed, so it also serves in reverse: at -5 kt with the hitch 0.5 ft too far,
    // the car backs more slowly, at -4 kt.
    if (r > x + 0.25)
        return parentSpeedKt + 1 + extra;
    if (r < x - 0.25)
        return parentSpeedKt - 1 - extra;
    return parentSpeedKt;
}

AVTowCommand avTowCommand(const AVTowInput& in)
{
    AVTowCommand c;
    const double v = in.parentSpeedKt;
    const double b = in.hitchRelBearingDeg;
    if (in.hitchRangeFt > (in.parentHitchXFt + in.ownHitchXFt) * 4) {
        c.rescue = true;
        c.setTowAngle = true;
        c.towAngleDeg = avTowAngle(0, in.towAngleGain, in.towAngleLimitDeg, in.ownSpeedKt);
        // signOf counts 0 as positive, so a stopped parent still gives 10 kt.
        c.speedKt = v + 10 * signOf(v);
    } else if (v > 1) {
        c.speedKt = avTowSpeed(v, in.hitchRangeFt, b, in.ownHitchXFt);
        c.setTowAngle = true;
        c.towAngleDeg = avTowAngle(b, in.towAngleGain, in.towAngleLimitDeg, in.ownSpeedKt);
    } else if (v < -1) {
        c.speedKt = avTowSpeed(v, in.hitchRangeFt, b, in.ownHitchXFt);
        c.setTowAngle = true;
        const double b2 = b < 0 ? b + 360 : b;
        // Measures the hitch from the stern: 170 becomes -10, while -170 is first turned to 190
        // and becomes 10.
        c.towAngleDeg = avTowAngle(-(180 - b2), in.towAngleGain, in.towAngleLimitDeg, in.ownSpeedKt);
    } else {
        c.speedKt = v;
    }
    return c;
}
