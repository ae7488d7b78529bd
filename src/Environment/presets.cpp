/*
 * Writes weather presets into the property tree, each as plain values followed by an override
 * flag. The values go in first, so a reader that finds the flag raised finds them complete.
 * Lowering the flag through disable leaves the values where they are.
 */
#include "src/Environment/presets.hpp"

#include "src/Main/av_props.hpp"

#include <cmath>

namespace Environment::Presets {

namespace {
constexpr const char* kPresets = "/environment/config/presets/";

void setValue(const char* name, double value) { avSetDouble(std::string(kPresets) + name, value); }

// The headings' mean on the circle, radians in [0, 2π): the mean of the two unit vectors,
// so that headings on either side of north or of south meet between them.
double meanHeadingRad(double aDeg, double bDeg)
{
    constexpr double kDegToRad = M_PI / 180.0;
    const double x = std::cos(aDeg * kDegToRad) + std::cos(bDeg * kDegToRad);
    const double y = std::sin(aDeg * kDegToRad) + std::sin(bDeg * kDegToRad);
    // Opposite headings have no mean: the first one stands.
    double mean = (std::fabs(x) < 1e-12 && std::fabs(y) < 1e-12) ? aDeg * kDegToRad : std::atan2(y, x);
    // Brings atan2's negative half round: 300 and 20 degrees give -20, which becomes 340.
    mean -= 2.0 * M_PI * std::floor(mean / (2.0 * M_PI));
    // A tiny negative angle can round up to exactly 2π in the step above, and NaN fails the first
    // test; both become 0.
    if (!(mean > 0.0) || mean >= 2.0 * M_PI)
        mean = 0.0;
    return mean;
}

} // namespace

void PresetBase::setOverrideFlag(bool override) { avSetBool(_overridePath, override); }

Ceiling::Ceiling() : PresetBase("/environment/config/presets/ceiling-override") {}
Ceiling* Ceiling::instance()
{
    static Ceiling preset;
    return &preset;
}
void Ceiling::apply(double elevationFt, double thicknessFt)
{
    setValue("ceiling-elevation-ft", elevationFt);
    setValue("ceiling-thickness-ft", thicknessFt);
    setOverrideFlag(true);
}

Turbulence::Turbulence() : PresetBase("/environment/config/presets/turbulence-magnitude-norm-override") {}
Turbulence* Turbulence::instance()
{
    static Turbulence preset;
    return &preset;
}
void Turbulence::apply(double magnitudeNorm)
{
    setValue("turbulence-magnitude-norm", magnitudeNorm);
    setOverrideFlag(true);
}

Visibility::Visibility() : PresetBase("/environment/config/presets/visibility-m-override") {}
Visibility* Visibility::instance()
{
    static Visibility preset;
    return &preset;
}
void Visibility::apply(double metres)
{
    setValue("visibility-m", metres);
    setOverrideFlag(true);
}

Wind::Wind() : PresetBase("/environment/config/presets/wind-override") {}
Wind* Wind::instance()
{
    static Wind preset;
    return &preset;
}
void Wind::apply(double minHeadingDeg, double maxHeadingDeg, double speedKt)
{
    const double heading = meanHeadingRad(minHeadingDeg, maxHeadingDeg);
    // Knots to feet per second, about 1.688 each. The components are positive for wind from north
    // and from east: 10 kt from 270 degrees gives north 0 and east about -16.9.
    const double fps = speedKt * 1852.0 * 3.2808398950131235 / 3600.0;
    setValue("wind-from-north-fps", fps * std::cos(heading));
    setValue("wind-from-east-fps", fps * std::sin(heading));
    setOverrideFlag(true);
}

} // namespace Environment::Presets
