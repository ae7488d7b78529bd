#pragma once
// The guidance controllers' test bench: the kinematic host (a point at a set ground speed
// whose track turns toward the commanded course at 3°/s and whose altitude follows a set
// vertical speed) on the driven clock, and places to fly between.
#include "src/Instrumentation/rnav/kinematic_host.hpp"
#include "src/Instrumentation/rnav/procedure_controllers.hpp"
#include "src/Instrumentation/rnav/waypt_controller.hpp"

#include "keelson/math/geodesy.hpp"

#include <cmath>

namespace rnavtest {

using namespace aerovane;

using TestHost = KinematicHost;

/// A waypoint of a kind at a place.
inline RNAVWayptRef waypoint(const char* type, const KSGeod& at, const char* ident = "WPT")
{
    return RNAVWayptRef(new RNAVWaypt(type, ident, at));
}

/// The point `nm` from `from` on `courseDeg`.
inline KSGeod at(const KSGeod& from, double courseDeg, double nm) { return KSGeodesy::direct(from, courseDeg, nm * 1852); }

/// The point `nm` from `fix` whose course to the fix is exactly `courseDeg`.
inline KSGeod approaching(const KSGeod& fix, double courseDeg, double nm)
{
    double out = courseDeg + 180, back = 0;
    KSGeod p;
    for (int i = 0; i < 5; ++i) {
        KSGeodesy::direct(fix, out, nm * 1852, p, back);
        out += wrap180(courseDeg - back);
    }
    return p;
}

inline double nmBetween(const KSGeod& a, const KSGeod& b) { return KSGeodesy::distanceM(a, b) * kMetresToNm; }

} // namespace rnavtest
