#include "src/FDM/Tessim/tessim_exchange.hpp"

#include <algorithm>
#include <cmath>
#include <map>

namespace Tessim {

namespace {

// The degree the hook's geometry is written with (single precision of π/180 and its inverse).
constexpr double kHookDegToRad = 0.01745329238474369;
constexpr double kHookRadToDeg = 57.2957763671875;

} // namespace

AVTurbulenceSeverityTable::AVTurbulenceSeverityTable() : AVTable(4)
{
    *this << 0.0 << 0.0;
    *this << 0.1111111111111111 << 3.0;
    *this << 0.4444444444444444 << 4.0;
    *this << 1.0 << 7.0;
}

int AVTurbulenceSeverityTable::Severity(double magnitudeNorm) const
{
    return static_cast<int>(std::floor(GetValue(magnitudeNorm) + 0.5));
}

int TurbulenceModelNumber(const std::string& name)
{
    static std::map<std::string, int> table = {
        {"ttNone", 0}, {"ttStandard", 1}, {"ttCulp", 2}, {"ttMilspec", 3}, {"ttTustin", 4}};
    return table[name];
}

AVBrakeCommands BrakeCommands(double left, double right, double parking, bool autobrakeEngaged,
                              double autobrakeLeft, double autobrakeRight)
{
    if (autobrakeEngaged) {
        left = autobrakeLeft;
        right = autobrakeRight;
    }
    return {std::max(left, parking), std::max(right, parking)};
}

double SpeedOfSoundFps(double temperatureDegC)
{
    // sqrt(gamma R T) with R in ft lbf/(slug °R) and T in rankine.
    return std::sqrt((temperatureDegC + 273.15) * 1.8 * 2402.3999999999996);
}

double TankCapacityGallons(double capacityLbs, double densityPpg)
{
    return densityPpg > 0.0 ? capacityLbs / densityPpg : 0.0;
}

double TankArm(double drainX, double locationX, double contentsLbs, double capacityLbs)
{
    if (!(capacityLbs > 0.0))
        return locationX;
    return drainX + (contentsLbs / capacityLbs) * (locationX - drainX);
}

AVGeocentric GeocentricOf(const AVColumnVector3& ecef)
{
    // The same operations as AVLocation's derived values, in the same order.
    const double x = ecef(1), y = ecef(2), z = ecef(3);
    const double rxy = ecef.Magnitude(1, 2);
    return {(x == 0.0 && y == 0.0) ? 0.0 : std::atan2(y, x), (rxy == 0.0 && z == 0.0) ? 0.0 : std::atan2(z, rxy),
            ecef.Magnitude()};
}

double SteeringNorm(double steerAngleRad, double maxSteerDeg)
{
    return maxSteerDeg != 0.0 ? steerAngleRad * 57.29577951308232 / maxSteerDeg : 0.0;
}

double RollSpeedMs(double steerAngleRad, double strutVx, double strutVy)
{
    // Most units do not steer: sin(±0) is ±0 and cos(±0) is 1, so this is the same value
    // (signs, infinities and NaN included) without the two calls.
    if (steerAngleRad == 0.0)
        return (steerAngleRad * strutVy + strutVx) * 0.3048;
    return (std::sin(steerAngleRad) * strutVy + std::cos(steerAngleRad) * strutVx) * 0.3048;
}

AVColumnVector3 AVHookGeometry::Tip(double angleDeg) const
{
    const double a = angleDeg * kHookDegToRad;
    return AVColumnVector3(root(1) - length * std::cos(a), root(2), root(3) + length * std::sin(a));
}

bool HookRestingAngleDeg(const AVHookGeometry& hook, const AVColumnVector3& n, double d, double leverAngleDeg,
                         double& restingAngleDeg)
{
    // Only a tip that the lever would push below the ground comes to rest on it.
    if (DotProduct(n, hook.Tip(leverAngleDeg)) + d >= 0.0)
        return false;
    const double l = hook.length;
    const double v = DotProduct(n, hook.root) + d;
    // The tip touches where v - l n.x cos(a) + l n.z sin(a) = 0: a quadratic in sin(a).
    const double D = (n(3) * n(3) + n(1) * n(1)) * l * l;
    const double Y = 2.0 * v * n(3) * l;
    const double C = v * v - (n(1) * l) * (n(1) * l);
    const double disc = Y * Y - 4.0 * D * C;
    if (D == 0.0 || disc < 0.0)
        return false;
    std::array<double, 4> found{};
    int count = 0;
    // A double root (level ground seen from a level hook) gives each angle twice: it counts
    // once, so the hook still comes to rest.
    auto test = [&](double s, double c) {
        if (std::fabs(v - l * n(1) * c + l * n(3) * s) >= 0.0001)
            return;
        const double angle = std::atan2(s, c) * kHookRadToDeg;
        for (int i = 0; i < count; ++i)
            if (std::fabs(found[i] - angle) < 1e-9)
                return;
        found[count++] = angle;
    };
    for (double s : {(-Y - std::sqrt(disc)) / (2.0 * D), (-Y + std::sqrt(disc)) / (2.0 * D)}) {
        if (s < -1.0 || s > 1.0)
            continue;
        const double c = std::sqrt(1.0 - s * s);
        test(s, c);
        if (std::fabs(c) > 1e-7)
            test(s, -c);
    }
    if (count != 2)
        return false;
    auto distance = [leverAngleDeg](double a) {
        const double dist = std::fabs(leverAngleDeg - a);
        return dist > 180.0 ? 360.0 - dist : dist;
    };
    restingAngleDeg = distance(found[0]) < distance(found[1]) ? found[0] : found[1];
    return true;
}

AVWirePull WirePull(const AVColumnVector3& planeNormal)
{
    const double k = std::fabs(planeNormal(3));
    const double z = std::sqrt(std::max(0.0, 1.0 - k * k));
    AVWirePull pull;
    pull.direction = AVColumnVector3(-k, 0.0, z);
    pull.angleDeg = std::atan2(z, k) * kHookRadToDeg;
    return pull;
}

} // namespace Tessim
