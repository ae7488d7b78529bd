#include "src/Environment/gravity.hpp"

#include <cmath>

namespace Environment {

const Gravity* Gravity::instance()
{
    static const Somigliana somigliana;
    return &somigliana;
}

double Somigliana::getGravity(const KSGeod& position) const
{
    // GRS 80: a·γa, b·γb, a² and b² of the equatorial and polar radius and normal gravity.
    constexpr double a_ga = 62380264.0533947;
    constexpr double b_gb = 62500773.45062485;
    constexpr double a2 = 40680631590769.0;
    constexpr double b2 = 40408299982815.7;
    const double s = std::sin(position.getLatitudeRad());
    const double c = std::cos(position.getLatitudeRad());
    const double s2 = s * s, c2 = c * c;
    const double onEllipsoid = (a_ga * c2 + b_gb * s2) / std::sqrt(a2 * c2 + b2 * s2);
    const double h = position.getElevationM();
    return onEllipsoid * (1.0 - (3.15704e-7 - 2.10269e-9 * s2) * h + 7.37452e-14 * h * h);
}

} // namespace Environment
