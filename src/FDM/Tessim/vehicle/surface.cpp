/*
 * Keeps the ground's properties under a contact and turns a position into a bump height. The
 * values are written through setters or through the property tree, which BindProperties ties
 * straight to the members, so both ways change the same state. BumpHeight uses the position last
 * given to SetPosition, which therefore has to be refreshed as the contact moves.
 */
#include "src/FDM/Tessim/vehicle/surface.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include <cmath>
#include <limits>
#include <sstream>

namespace Tessim {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// The fractional part of a position tenth, as an angle: the pattern repeats every 10 units.
double patternAngle(double position)
{
    // floor rounds toward minus infinity, so negative positions also give a positive fraction: -3
    // becomes -0.3, then 0.7 of a turn.
    const double x = position * 0.1;
    return (x - std::floor(x)) * kTwoPi;
}

template <typename T>
void tieVariable(AVPropertyManager* pm, const std::string& path, T* variable, const void* owner)
{
    pm->TieAccessor(path, KSRawValuePointer<T>(variable), true, true, owner);
}

} // namespace

// Without an executive the manager is null and nothing gets bound; the largest double stands for
// no load limit.
AVSurface::AVSurface(AVFDMExec* exec, int index)
    : maximumForce(std::numeric_limits<double>::max()), index(index),
      propertyManager(exec ? exec->GetPropertyManager() : nullptr)
{
}

void AVSurface::ResetToDefaults()
{
    solid = true;
    staticFrictionFactor = rollingFrictionFactor = 1.0;
    maximumForce = std::numeric_limits<double>::max();
    bumpiness = 0.0;
    bumpPosition[0] = bumpPosition[1] = bumpPosition[2] = 0.0;
}

void AVSurface::SetPosition(const double position[3])
{
    for (int i = 0; i < 3; ++i)
        bumpPosition[i] = position[i];
}

double AVSurface::BumpHeight() const
{
    if (bumpiness < 0.001)
        return 0.0;
    // Computed in single precision as the pattern was defined, so heights are repeatable.
    const double x = patternAngle(bumpPosition[0]);
    const double y = patternAngle(bumpPosition[1]);
    const float a = float(std::sin(7 * x) + std::sin(x) + std::sin(8 * x) + std::sin(13 * x));
    const float h = float(std::sin(2 * y) + std::sin(5 * y) + std::sin(9 * x * y) + std::sin(17 * y) + double(a));
    // Eight sines add up to at most 8, so the factor 0.125 keeps the sum within 1 and the height
    // within 0.4 times the bumpiness, up or down.
    return float(double(h) * 0.125 * bumpiness * double(0.4f));
}

void AVSurface::BindProperties()
{
    if (!propertyManager)
        return;
    std::string prefix;
    // The kind has to be set before this call, because it picks the prefix; the index counts only
    // for contacts and gear.
    switch (surfaceKind) {
    case Ground:
        prefix = "ground";
        break;
    case Contact:
        prefix = IndexedPropertyName("contact/unit", index);
        break;
    case Gear:
        prefix = IndexedPropertyName("gear/unit", index);
        break;
    }
    tieVariable(propertyManager, prefix + "/solid", &solid, this);
    tieVariable(propertyManager, prefix + "/bumpiness", &bumpiness, this);
    tieVariable(propertyManager, prefix + "/maximum-force-lbs", &maximumForce, this);
    tieVariable(propertyManager, prefix + "/rolling_friction-factor", &rollingFrictionFactor, this);
    tieVariable(propertyManager, prefix + "/static-friction-factor", &staticFrictionFactor, this);
}

std::string AVSurface::ColumnNames(const std::string& delimiter) const
{
    return "staticFFactor" + delimiter + "rollingFFactor" + delimiter + "maximumForce" + delimiter + "bumpiness" +
           delimiter + "isSolid";
}

std::string AVSurface::ColumnValues(const std::string& delimiter) const
{
    std::ostringstream os;
    // Same order as ColumnNames, or values would land under the wrong headings.
    os << staticFrictionFactor << delimiter << rollingFrictionFactor << delimiter << maximumForce << delimiter
       << bumpiness << delimiter << (solid ? "1" : "0");
    return os.str();
}

} // namespace Tessim
