#pragma once

// The earth's main magnetic field from the World Magnetic Model 2015 (degree and order 12,
// epoch 2015.0, linear secular change): magnetic variation (declination) and dip
// (inclination) at a position and date, and the full field vector.
//
// Every function is pure and may be called from any thread; a KSMagVar belongs to its owner.

#include "keelson/math/geod.hpp"

// The components computeMagneticField writes, in this order, all in nanotesla.
enum ksMagneticFieldComponent : int {
    KS_FIELD_BR = 0,     // radial, outward
    KS_FIELD_BTHETA = 1, // along the geocentric colatitude, southward
    KS_FIELD_BPHI = 2,   // eastward
    KS_FIELD_X = 3,      // north, geodetic frame
    KS_FIELD_Y = 4,      // east
    KS_FIELD_Z = 5,      // down, geodetic frame
    KS_FIELD_COUNT = 6,
};

class KSMagVar {
public:
    KSMagVar() = default;

    // Recomputes variation and dip for the position (elevation above the ellipsoid) at the
    // Julian date; the date's fraction is dropped (the model works in whole day numbers).
    void update(const KSGeod& position, double julianDate);
    void update(double lonRad, double latRad, double altitudeM, double julianDate);

    // Angle from true north to magnetic north, radians, positive east.
    double magVar() const { return _magVar; }
    // Angle of the field below the horizontal, radians, positive downwards.
    double magDip() const { return _magDip; }

private:
    double _magVar = 0.0;
    double _magDip = 0.0;
};

// Magnetic variation in radians at a position and Julian date.
double ksGetMagVar(const KSGeod& position, double julianDate);
double ksGetMagVar(double lonRad, double latRad, double altitudeM, double julianDate);

// Field at geodetic latitude and longitude (radians), height above the ellipsoid (km) and
// Julian day number; fills field[KS_FIELD_COUNT] and returns the variation in radians.
double computeMagneticField(double latRad, double lonRad, double heightKm, long julianDay, double* field);

// Julian day number of a calendar date; two-digit years below 50 are 20xx, others count
// from 1900 (so 120 is 2020 as well).
long yymmddToJulianDays(int yy, int mm, int dd);
