#pragma once
// Great-circle geometry of the guidance controllers, on the sphere of one nautical mile per
// minute of arc, and safe forms of the ellipsoid's inverse problem.
//
// Threads: pure functions, any thread.

#include "keelson/math/geod.hpp"

namespace aerovane {

/// The intersection of the great circles from `a` on `courseA` and from `b` on `courseB`
/// (degrees); false when there is no single one ahead of both.
bool geocRadialIntersection(const KSGeoc& a, double courseADeg, const KSGeoc& b, double courseBDeg, KSGeoc& result);

/// Along the great circle from `a` through `b`: the smaller distance (nm, 0 or more) from `a`
/// to the points at `distanceRad` of arc from `d`; -1 when the circle never comes that near
/// or far, or both such points lie behind `a` (logged).
double pointsKnownDistanceFromGC(const KSGeoc& a, const KSGeoc& b, const KSGeoc& d, double distanceRad);

/// The cross-track distance (nm) of a point `distanceNm` away at `angleDeg` off the path.
double crossTrackErrorNm(double distanceNm, double angleDeg);

/// The centre of the turn of `turnAngleDeg` (positive right) and radius `radiusM` at a fix
/// reached on `legCourseDeg`: inside the turn, on the bisector of the two legs.
KSGeod flyByTurnCentre(const KSGeod& fix, double legCourseDeg, double turnAngleDeg, double radiusM);

/// Into [0, 360) and [-180, 180); NaN and infinities stay what they are.
double wrap360(double x);
double wrap180(double x);

/// The initial course (degrees true) and the distance (metres) from `a` to `b`; false, with
/// both left alone, when the positions are not valid or the problem has no solution.
bool courseAndDistance(const KSGeod& a, const KSGeod& b, double& courseDeg, double& distanceM);

KSGeoc toGeoc(const KSGeod& g);
KSGeod toGeod(const KSGeoc& g);

inline constexpr double kMetresToNm = 0.0005399568034557235;
inline constexpr double kKnotsToMps = 0.5144444444444445;
inline constexpr double kNmToRad = 0.0002908882086657216;
inline constexpr double kRadToNm = 3437.746770784939;
inline constexpr double kDegToRadF = 0.01745329238474369;  // the single-precision π/180 of the turn geometry
inline constexpr double kMetresToFeet = 3.2808398950131235;

} // namespace aerovane
