#pragma once
// The rules by which the simulator's Tessim adapter turns the simulator's controls,
// environment and tank settings into executive inputs and the executive's results into
// simulator properties, each as a small function of plain values, so every rule is checked
// on its own and the adapter's per-step exchange is a sequence of these calls over nodes it
// resolved once.
//
// Units: feet, seconds, pounds, radians unless a name says otherwise; temperatures in
// kelvin or degrees Celsius as named.
// Threads: the main thread (the turbulence model table is process-wide and unguarded).

#include "src/FDM/Tessim/math/column_vector3.hpp"
#include "src/FDM/Tessim/math/table.hpp"

#include "keelson/props/props.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <string>

namespace Tessim {

/// The severity of the military and Tustin turbulence over the simulator's normalised
/// turbulence magnitude: 0 → 0, 1/9 → 3, 4/9 → 4, 1 → 7, linear between, clamped at both ends.
class AVTurbulenceSeverityTable : public AVTable
{
public:
    AVTurbulenceSeverityTable();
    /// The table's value rounded to the nearest whole severity.
    int Severity(double magnitudeNorm) const;
};

/// The turbulence type of the winds model for a model name ("ttNone" 0, "ttStandard" 1,
/// "ttCulp" 2, "ttMilspec" 3, "ttTustin" 4). An unknown name is added with 0 on its first
/// lookup and means no turbulence from then on.
int TurbulenceModelNumber(const std::string& name);
/// The gain of the standard and Culp turbulence: magnitude² × 100.
inline double TurbulenceGain(double magnitudeNorm) { return magnitudeNorm * magnitudeNorm * 100.0; }

/// The left and right brake commands: the pilot's brakes (or the autobrake's outputs while
/// it is engaged), each at least the parking brake.
struct AVBrakeCommands
{
    double left = 0.0;
    double right = 0.0;
};
AVBrakeCommands BrakeCommands(double left, double right, double parking, bool autobrakeEngaged,
                              double autobrakeLeft, double autobrakeRight);

/// The speed of sound (ft/s) in air of the given temperature in degrees Celsius.
double SpeedOfSoundFps(double temperatureDegC);

/// Kelvin to degrees Fahrenheit.
inline double KelvinToFahrenheit(double kelvin) { return kelvin * 1.8 - 459.67; }

/// A tank's capacity in US gallons: 0 for a density that is not positive.
double TankCapacityGallons(double capacityLbs, double densityPpg);
/// A tank's centre of gravity along x (inches): the drain location moving towards the tank's
/// location as it fills; the tank's location itself for a capacity that is not positive.
double TankArm(double drainX, double locationX, double contentsLbs, double capacityLbs);
/// The density the exchange hands the tank: 6.0 lb/gal for anything below 0.1.
inline double TankDensityIn(double densityPpg) { return densityPpg < 0.1 ? 6.0 : densityPpg; }

/// An earth-centred point's longitude, geocentric latitude (rad) and radius, bit for bit as
/// an AVLocation holding the point gives them (GetLongitude, GetLatitude, GetRadius). The
/// exchange wants only these of the reference point each step; asking a location for its
/// longitude works out its geodetic latitude and height and its local frame besides.
struct AVGeocentric
{
    double lon = 0.0, lat = 0.0, radius = 0.0;
};
AVGeocentric GeocentricOf(const AVColumnVector3& ecef);

/// A gear unit's normalised steering: the steer angle over the maximum (degrees); 0 for a
/// maximum of 0.
double SteeringNorm(double steerAngleRad, double maxSteerDeg);
/// The speed along a wheel's rolling direction, m/s, from its strut velocity (ft/s).
double RollSpeedMs(double steerAngleRad, double strutVx, double strutVy);

/// The tail hook as the adapter moves it: the pivot in body axes (ft from the CG), the hook's
/// length and its angle below the body's x axis (degrees, negative down).
struct AVHookGeometry
{
    AVColumnVector3 root;
    double length = 6.75;
    /// The tip in body axes at `angleDeg`.
    AVColumnVector3 Tip(double angleDeg) const;
};

/// The hook angle for a lever position between the angles at lever 0 and lever 1.
inline double HookLeverAngleDeg(double leverNorm, double minDeg, double maxDeg)
{
    return leverNorm * (maxDeg - minDeg) + minDeg;
}

/// Where the hook rests on a ground plane n·X + d = 0 (body axes): the angle nearest the lever
/// angle at which the tip touches the plane. False (the hook stays at the lever angle) unless
/// exactly two touching angles exist.
bool HookRestingAngleDeg(const AVHookGeometry& hook, const AVColumnVector3& normal, double d, double leverAngleDeg,
                         double& restingAngleDeg);

/// The direction of an arresting wire's pull from the normal of the plane through the hook
/// root and the wire's two ends (body axes): (−k, 0, √(1 − k²)) with k = |n.z|, and the hook
/// angle that goes with it.
struct AVWirePull
{
    AVColumnVector3 direction;
    double angleDeg = 0.0;
};
AVWirePull WirePull(const AVColumnVector3& planeNormal);

/// Publishes a result only when it differs from what the node already holds (bit for bit, so
/// −0 replaces 0 and a NaN is always written): an unchanged value costs a read, not a store
/// and a round of its listeners. A node of another type (one made but never written) is
/// always written, so it takes the value's type. Always inline: a call costs about as much
/// as the check itself, and the exchange makes some two hundred of them a step.
[[gnu::always_inline]] inline void PublishDouble(KSPropertyNode* node, double value)
{
    // The type is asked only for an equal value: reading a double node is inline, its type is not.
    if (std::bit_cast<std::uint64_t>(node->getDoubleValue()) != std::bit_cast<std::uint64_t>(value) ||
        node->getType() != KSPropertyNode::DOUBLE)
        node->setDoubleValue(value);
}
[[gnu::always_inline]] inline void PublishDouble(const KSPropertyNode_ptr& node, double value)
{
    PublishDouble(node.get(), value);
}
[[gnu::always_inline]] inline void PublishBool(KSPropertyNode* node, bool value)
{
    if (node->getBoolValue() != value || node->getType() != KSPropertyNode::BOOL)
        node->setBoolValue(value);
}
[[gnu::always_inline]] inline void PublishBool(const KSPropertyNode_ptr& node, bool value)
{
    PublishBool(node.get(), value);
}

} // namespace Tessim
