#pragma once
// Where the sun and the moon stand relative to the earth: the point of the earth below each
// body (the body at the zenith there), the sun's angle from the zenith at a place, and the
// search for the next or previous time the sun reaches a given angle (the time-of-day
// presets). The bodies' directions come from the ephemeris values published under
// /ephemeris (equatorial x, y and z); before the ephemeris has run they read 0.
//
// Threads: main thread only (the property tree).

#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"

#include <cstdint>
#include <ctime>

class KSTime;

/// The longitude and latitude (radians) below the sun (`sun` true) or the moon, for a
/// Greenwich sidereal time in hours; the longitude lies in [-π, π).
void subBodyPoint(double gst, double& lon, double& lat, bool sun);
/// The same for a body's equatorial direction vector.
void subBodyPoint(double x, double y, double z, double gst, double& lon, double& lat);

/// The sun's angle from the zenith in degrees at an earth-centred point (metres), for the
/// sidereal time of `t`.
double sunAngleAtLocation(const KSTime& t, const KSVec3<double>& location);

/// Seconds (a multiple of 60, signed) from `time` to the sample within twelve hours either
/// side at which the sun stands nearest `angleDeg` from the zenith while rising (its angle
/// falling) or setting; 0 when no sample qualifies.
int64_t secondsUntilSunAngle(time_t time, const KSGeod& position, double angleDeg, bool rising);
