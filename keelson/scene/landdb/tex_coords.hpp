#pragma once
// Texture coordinates of surface points from their geodetic position alone, so a texture
// repeats at a fixed size in metres on the ground whatever the triangulation: longitude and
// latitude become metres east and north at the latitude of the area (on a sphere of
// 6378138.12 m), are scaled, and are shifted toward the origin by a whole number of texture
// repeats so the single-precision values stay small. Neighbouring areas therefore meet with
// coordinates that differ by whole repeats.
//
// Plain functions; any thread.

#include "keelson/math/geod.hpp"
#include "keelson/math/vec2.hpp"

#include <cstdint>
#include <vector>

namespace keelson {

/// Metres in one degree of latitude on the texture sphere.
inline constexpr double kTexMetresPerDegree = 111319.51034096119;

/// One coordinate per index, in index order; positions' longitude and latitude in radians,
/// `scale` texture repeats per 1000 m. An index outside the positions gives (0, 0).
std::vector<KSVec2<float>> ksCalcTexCoords(double centreLatDeg, const std::vector<KSGeod>& positions,
                                           const std::vector<int32_t>& indices, double scale);

} // namespace keelson
