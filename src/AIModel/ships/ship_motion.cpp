/*
 * Moves a ship or ground vehicle forward by one time step, and reads clock times from text. Within
 * a step the speed is settled first and drives position, turn radius, heading and roll; the rudder
 * moves last, so a turn uses the rudder angle left by the step before. The heading lock closes the
 * loop by computing its rudder command from the heading just turned. Without the lock the step
 * leaves the rudder at the owner's angle, held within 45 degrees either way.
 */
#include "src/AIModel/ships/ship_motion.hpp"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kKtToFtPerSec = 1.686;
constexpr double kDegPerRad = 57.2957763671875;
constexpr float kMaxRudder = 45;

double wrap360(double deg)
{
    while (deg >= 360)
        deg -= 360;
    while (deg < 0)
        deg += 360;
    return deg;
}

// Difference a − b brought into (−180, 180].
double angleDiff(double a, double b)
{
    double d = wrap360(a - b);
    return d > 180 ? d - 360 : d;
}

}  // namespace

double AVShipMotion::speedCorrectedTurnRadius(AVShipHull hull, double speedKt, double fixedFt, double baseFt)
{
    const double v = std::fabs(speedKt);
    // The curve is tightest at 15 kt, where the radius equals baseFt; 25 kt adds 1000 ft, and
    // speeds just above 5 kt add almost as much.
    if (hull == AVShipHull::Vessel)
        return v <= 5 ? fixedFt : (v - 15) * (v - 15) * 10 + baseFt;
    return v <= 40 ? fixedFt : baseFt;
}

double AVShipMotion::rudderLimit(AVShipHull hull, double speedKt)
{
    if (hull != AVShipHull::Vessel)
        return 20;
    // The line falls to 2 degrees at 40 kt and so meets the constant without a jump; 20 kt allows
    // 18.5.
    return speedKt <= 40 ? 35 - 0.825 * speedKt : 2;
}

float AVShipMotion::rudderCommand(double headingDeg, double targetDeg, double speedKt)
{
    double d = std::fabs(headingDeg - targetDeg);
    if (d > 180)
        d = std::fabs(d - 360);
    // Turning right by d lands on the target exactly when right is the shorter way; the
    // comparison is made round the circle, so a target of 0 is reached from 350 as well.
    double direction = std::fabs(angleDiff(headingDeg + d, targetDeg)) < 1 ? 1 : -1;
    if (speedKt < 0)
        direction = -direction;
    return static_cast<float>(d < 15 ? direction * d : direction * kMaxRudder);
}

bool AVShipMotion::step(double dt)
{
    // Speed toward its target, then within the ahead and astern limits.
    if (std::fabs(targetSpeedKt - speedKt) > 0.1)
        speedKt += (targetSpeedKt > speedKt ? 1 : -1) * speedConstant * dt;
    else
        speedKt = targetSpeedKt;
    // Needs a speed limit of 0 or more, because std::clamp requires a lower bound no greater than
    // the upper; a limit of 100 allows -75 to 100.
    speedKt = std::clamp(speedKt, -0.75 * speedLimitKt, speedLimitKt);

    const double headingRad = headingDeg / kDegPerRad;
    if (feetPerDegLat > 0 && feetPerDegLon > 0) {
        latDeg += std::cos(headingRad) * speedKt * kKtToFtPerSec / feetPerDegLat * dt;
        lonDeg += std::sin(headingRad) * speedKt * kKtToFtPerSec / feetPerDegLon * dt;
    }
    if (!(turnRadiusFt > 0))
        turnRadiusFt = 0;

    rudderDeg = std::clamp(rudderDeg, -kMaxRudder, kMaxRudder);
    speedCorrectedRadiusFt = speedCorrectedTurnRadius(hull, speedKt, fixedTurnRadiusFt, turnRadiusFt);

    double rollTarget = 0;
    if (std::fabs(rudderDeg) >= 0.25) {
        // At 10 degrees of rudder the factor is about 2.13, so 15 kt with a 2000 ft radius turns
        // on about 4252 ft, or 0.34 degrees per second.
        const float shape = 19.0f * std::exp(-0.2485f * std::fabs(rudderDeg)) + 0.543f;
        rudderRadiusFt = shape * speedCorrectedRadiusFt;
        if (rudderRadiusFt > 0) {
            const double side = rudderDeg < 0 ? -1 : 1;
            headingDeg = wrap360(headingDeg + side * speedKt * kKtToFtPerSec * dt / rudderRadiusFt * kDegPerRad);
        }
        rollTarget = speedKt * rollFactor * rudderDeg;
    }
    if (speedKt < 0)
        rollDeg = -rollDeg;
    rollDeg = (1 - rollConstant) * rollDeg + rollConstant * rollTarget;

    double rudderError = 0;
    if (headingLock) {
        rudderTargetDeg = rudderCommand(headingDeg, targetHeadingDeg, speedKt);
        rudderError = rudderTargetDeg - rudderDeg;
    }
    if (std::fabs(rudderError) <= 0.1)
        return false;
    const double limit = rudderLimit(hull, speedKt);
    const double moved = rudderDeg + (rudderError > 0 ? 1 : -1) * rudderConstant * dt;
    // Limits only the side the rudder moves toward: at -30 with a limit of 20, a move to the right
    // comes back at the normal rate instead of jumping to -20.
    rudderDeg = static_cast<float>(rudderError > 0 ? std::min(moved, limit) : std::max(moved, -limit));
    return true;
}

namespace {

// A leading decimal integer: blanks and a sign allowed, reading stops at the first other
// character, no digits give 0. Large values saturate rather than overflow.
double leadingInteger(std::string_view field)
{
    size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || field[i] == '\t'))
        ++i;
    double sign = 1;
    if (i < field.size() && (field[i] == '+' || field[i] == '-'))
        sign = field[i++] == '-' ? -1 : 1;
    double value = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
        value = std::min(value * 10 + (field[i] - '0'), 1e9);
    return sign * value;
}

}  // namespace

double avParseTimeOfDay(std::string_view text)
{
    static constexpr double kScale[] = {3600, 60, 1};
    double seconds = 0;
    for (double scale : kScale) {
        const size_t colon = text.find(':');
        seconds += leadingInteger(text.substr(0, colon)) * scale;
        // npos + 1 wraps to 0 and would remove nothing, so without this stop a text of "9" would
        // be read again as minutes and seconds.
        if (colon == std::string_view::npos)
            break;
        text.remove_prefix(colon + 1);
    }
    return seconds;
}
