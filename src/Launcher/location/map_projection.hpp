#pragma once
// The launcher maps' projection: azimuthal equidistant about a centre, on a sphere of the
// ellipsoid's local radius at the projected latitude. Plane metres, x east and y south (down
// the screen), the centre at (0, 0). Good to a fraction of a percent over the few hundred
// kilometres a launcher map shows; pure functions, callable from any thread.
//
// The inverse solves for the latitude whose local radius the forward projection used, so a
// position projected and taken back returns within millimetres near the centre.
#include "keelson/math/geod.hpp"

#include <QPointF>

namespace aerovane::launcher {

// Local radius of the WGS84 ellipsoid at a latitude, in metres.
double mapLocalRadius(double latitudeRad);

QPointF geodToPlane(const KSGeod& position, const KSGeod& centre);
// Elevation 0, except for the centre itself, which comes back whole.
KSGeod planeToGeod(const QPointF& plane, const KSGeod& centre);

} // namespace aerovane::launcher
