#pragma once
// Cartesian forms of a run of map-line points, worked out together for splitting the line and
// boxing its pieces.
//
// The points of a map line lie close together. Each block of them is turned about the sine and
// cosine of the block's first point by short series in the small differences of longitude and
// latitude, with a series for the ellipsoid's radius of curvature in place of a root (a long
// block of points on the ellipsoid takes the distance from the axis and the height over the
// equator as series in the difference of latitude, their terms worked out for the block): no
// trig call and no branch per point, so the compiler runs the loop on vector registers. A block
// ends before the first point whose differences of longitude and latitude from the block's
// first lie farther than kMaxTurnRad together (the root of the sum of their squares; about
// 120 km), or that lies more than kMaxElevationM off the ellipsoid; a first point that is not
// finite or lies that far off is converted on its own with KSVec3<double>::fromGeod, as it
// stands.
//
// Every coordinate is within kToleranceM of the one KSVec3<double>::fromGeod gives for the same
// point (the series and their rounding stay below 2e-8 m on the earth's scale); callers that
// need the exact form of a few points, to keep results exactly as a point by point conversion
// gives them, use that bound to tell which.
//
// Threads: no shared state; any thread, each with its own Carts.

#include "keelson/math/geod.hpp"

#include <cstddef>
#include <span>
#include <vector>

namespace aerovane::polyline_cart {

inline constexpr double kToleranceM = 1e-6;
inline constexpr double kMaxTurnRad = 0.02;
inline constexpr double kMaxElevationM = 1e5;

/// The coordinates of the last run converted, one array each; kept by a caller that converts
/// many runs, so that their room is found once.
struct Carts {
    std::vector<double> x, y, z;
};

/// Whether the scans of runs of points in the shapefile reader may use the processor's
/// 256-bit lanes (where it has them; on by default). The narrower forms give the
/// same results; tests turn the wide ones off to compare the two. Any thread may call it,
/// between conversions.
void setWideLanes(bool on);
/// Whether those scans use 256-bit lanes now.
bool usesWideLanes();

/// Fills the first points.size() entries of each array of `out` (growing them as needed).
void approximate(std::span<const KSGeod> points, Carts& out);
/// The same for `count` points given as longitude and latitude pairs (radians) and their
/// elevations (metres; null when every point is on the ellipsoid, elevation +0.0).
void approximate(const double* lonLat, const double* elevations, size_t count, Carts& out);

} // namespace aerovane::polyline_cart
