#pragma once
// The legacy core's earth and air: geocentric/geodetic conversion on an ellipsoidal earth,
// gravity with the J2 oblateness term, and a tabulated standard atmosphere evaluated by cubic
// spline. Pure functions: no state, no allocation; lengths in feet, angles in radians.
//
// Threads: any.

namespace heronsim {

/// Geocentric latitude and distance from the earth's centre to geodetic latitude, altitude
/// above sea level and the sea-level radius below the point. Within one arc second of a pole
/// the latitude is kept and the polar radius used.
void larc_geoc_to_geod(double lat_geoc, double radius, double* lat_geod, double* alt, double* sea_level_r);
/// Geodetic latitude and altitude to the sea-level radius and the geocentric latitude.
void larc_geod_to_geoc(double lat_geod, double alt, double* sea_level_r, double* lat_geoc);
/// Distance from the earth's centre (ft) of a point at a geodetic latitude and altitude.
double larc_geod_radius(double lat_geod, double alt);
/// Gravity (ft/s^2) at a distance from the earth's centre and a geocentric latitude.
void larc_gravity(double radius, double lat, double* gravity);
/// Density ratio to 0.002376888 slug/ft^3, speed of sound (ft/s), temperature (degrees
/// Rankine) and pressure (lbf/ft^2). Altitudes below sea level take the sea-level values,
/// above 240000 ft those of 240000 ft.
void larc_atmosphere(double altitude, double* density_ratio, double* v_sound, double* temperature, double* pressure);

} // namespace heronsim
