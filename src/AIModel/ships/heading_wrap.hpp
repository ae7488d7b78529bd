#pragma once
// Headings and bearings brought onto one turn of the circle. Non-finite values come back
// unchanged (they stay non-finite) instead of looping forever.

#include <cmath>

/// `deg` in [0, 360).
inline double avWrap360(double deg)
{
    if (!std::isfinite(deg))
        return deg;
    double r = std::fmod(deg, 360.0);
    if (r < 0)
        r += 360.0;
    return r >= 360.0 ? 0.0 : r;
}

/// `deg` in [-180, 180).
inline double avWrap180(double deg)
{
    if (!std::isfinite(deg))
        return deg;
    double r = avWrap360(deg + 180.0) - 180.0;
    return r >= 180.0 ? -180.0 : r;
}
