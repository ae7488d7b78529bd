/*
 * Converts between the earth-centred frame, the local north-east-down frame and the body frame,
 * and derives flight angles and their rates from a model state. The functions keep no state of
 * their own; angles are in radians and matrices are stored row by row. calcEulerRates builds on
 * geodUp for the local vertical.
 */
#include "src/FDM/Zelsim/glue.hpp"

#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/state.hpp"

#include <cmath>

namespace zelsim {

// Scaling x and y by b/a and z by a/b is proportional to (x/a², y/a², z/b²), the normal of an
// ellipsoid. The centre of the earth has no direction and gives a zero vector.
void Glue::geodUp(const double pos[3], float out[3])
{
    // The ratios of the WGS 84 polar and equatorial radii squash the radial direction into
    // the ellipsoid normal.
    const double v[3] = {pos[0] * 0.9966471893352525, pos[1] * 0.9966471893352525, pos[2] * 1.0033640898209764};
    const double m = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const double k = m > 0.0 ? 1.0 / m : 0.0;
    out[0] = float(v[0] * k);
    out[1] = float(v[1] * k);
    out[2] = float(v[2] * k);
}

// At latitude and longitude 0 the rows are north (0, 0, 1), east (0, 1, 0) and down (-1, 0, 0).
void Glue::calcNEDBase(double lat, double lon, float out[9])
{
    const double slat = std::sin(lat), clat = std::cos(lat);
    const double slon = std::sin(lon), clon = std::cos(lon);
    out[0] = float(-slat * clon); out[1] = float(-slat * slon); out[2] = float(clat);
    out[3] = float(-slon);        out[4] = float(clon);         out[5] = 0.0f;
    out[6] = float(-clat * clon); out[7] = float(-clat * slon); out[8] = float(-slat);
}

void Glue::euler2orient(float roll, float pitch, float heading, float out[9])
{
    const float sr = std::sin(roll), cr = std::cos(roll);
    const float sp = std::sin(pitch), cp = std::cos(pitch);
    const float sh = std::sin(heading), ch = std::cos(heading);
    // The NED-to-body matrix of aerospace practice, with the y and z rows negated to turn
    // right-down into left-up.
    out[0] = cp * ch;
    out[1] = cp * sh;
    out[2] = -sp;
    out[3] = -(sr * sp * ch - cr * sh);
    out[4] = -(sr * sp * sh + cr * ch);
    out[5] = -(sr * cp);
    out[6] = -(cr * sp * ch + sr * sh);
    out[7] = -(cr * sp * sh - sr * ch);
    out[8] = -(cr * cp);
}

// The y and z rows are negated in this convention, hence the minus signs in the roll. Pitch stays
// within a quarter turn either way. Near a vertical nose both arguments for heading and roll
// approach zero, and those two angles lose their meaning.
void Glue::matToEuler(const float m[9], float* roll, float* pitch, float* heading)
{
    *heading = std::atan2(m[1], m[0]);
    *pitch = -std::atan2(m[2], std::sqrt(m[0] * m[0] + m[1] * m[1]));
    *roll = std::atan2(-m[5], -m[8]);
}

void Glue::calcAlphaBeta(const State& s, const float wind[3], float* alpha, float* beta)
{
    float rel[3], a[3];
    Math::sub3(s.v, wind, rel);
    // In body axes z points up, so sinking through the air gives a negative a[2] and a positive
    // alpha: 50 forward and 5 down give about 0.1. Beta is positive when moving to the left
    // through the air.
    Math::vmul33(s.orient, rel, a);
    *alpha = -std::atan2(a[2], a[0]);
    *beta = std::atan2(a[1], a[0]);
}

void Glue::calcEulerRates(const State& s, float* roll, float* pitch, float* heading)
{
    float up[3], side[3], unitSide[3];
    geodUp(s.pos, up);
    const float* nose = s.orient;
    *roll = Math::dot3(nose, s.rot);
    // Nose crossed with up points to the right, and a positive spin about it raises the nose.
    // Heading grows clockwise seen from above, against the spin about up, hence its minus sign.
    Math::cross3(nose, up, side);
    Math::unit3(side, unitSide);
    *pitch = Math::dot3(s.rot, unitSide);
    *heading = -Math::dot3(up, s.rot);
}

} // namespace zelsim
