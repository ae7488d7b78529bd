#include "keelson/timing/slow_update.hpp"

#include <cmath>

bool KSSlowUpdate::due(double seconds, const KSGeod& where, double interval)
{
    const double passed = seconds - _seconds;
    // NaN differences (a place or time not known yet) count as due, as does a non-positive interval.
    const bool steady = _valid && interval > 0 && passed >= 0 && passed < interval &&
                        std::fabs(where.getLatitudeDeg() - _where.getLatitudeDeg()) <= kJumpDegrees &&
                        std::fabs(where.getLongitudeDeg() - _where.getLongitudeDeg()) <= kJumpDegrees &&
                        std::fabs(where.getElevationM() - _where.getElevationM()) <= kJumpMetres;
    if (steady)
        return false;
    _valid = true;
    _seconds = seconds;
    _where = where;
    return true;
}
