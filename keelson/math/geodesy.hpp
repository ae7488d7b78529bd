#pragma once

// Conversions between the three position forms on the WGS84 ellipsoid (earth-centred
// cartesian, geodetic, geocentric), the direct and inverse geodesic problems on the
// ellipsoid, and great-circle helpers on a sphere of one nautical mile per minute of arc.
//
// All functions are pure and may be called from any thread. Courses are in degrees (or
// radians where the name says so), clockwise from true north.

#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"

class KSGeodesy {
public:
    // Ellipsoid conversions.
    static void cartToGeod(const KSVec3<double>& cart, KSGeod& geod);
    static void geodToCart(const KSGeod& geod, KSVec3<double>& cart);
    static void cartToGeoc(const KSVec3<double>& cart, KSGeoc& geoc);
    static void geocToCart(const KSGeoc& geoc, KSVec3<double>& cart);
    static KSGeod cartToGeod(const KSVec3<double>& cart);
    static KSVec3<double> geodToCart(const KSGeod& geod);
    static KSGeoc cartToGeoc(const KSVec3<double>& cart);
    static KSVec3<double> geocToCart(const KSGeoc& geoc);
    // The elevation cartToGeod gives, the same to the last bit, without the angles.
    static double cartToElevationM(const KSVec3<double>& cart);
    // cartToGeod, and the unit vector straight down there (along the ellipsoid's normal at
    // that latitude and longitude), from the same terms without turning the angles back
    // into a direction; within 5 m of the centre the down of latitude and longitude 0.
    static void cartToGeodAndDown(const KSVec3<double>& cart, KSGeod& geod, KSVec3<double>& down);

    // Distance from the centre to the ellipsoid at the position's geodetic latitude (m).
    static double seaLevelRadius(const KSGeod& geod);

    // The position standing for "no valid position known yet" (longitude -999.9 degrees,
    // latitude -999 degrees, elevation 0).
    static KSGeod unknownPosition();

    // Direct problem: the end of the geodesic that leaves `start` on `courseDeg` and runs
    // `distanceM` metres (end elevation 0). The second form also gives the course from the
    // end back to the start, in [0, 360); it answers false only for non-finite input.
    static KSGeod direct(const KSGeod& start, double courseDeg, double distanceM);
    static bool direct(const KSGeod& start, double courseDeg, double distanceM, KSGeod& end,
                       double& reverseCourseDeg);

    // Inverse problem: initial course at `a`, course from `b` back to `a` (both degrees in
    // [0, 360)) and the geodesic distance in metres. False for non-finite input.
    static bool inverse(const KSGeod& a, const KSGeod& b, double& courseDeg, double& reverseCourseDeg,
                        double& distanceM);

    // Inverse-problem shortcuts; they throw ks_exception when no solution can be computed.
    static double courseDeg(const KSGeod& a, const KSGeod& b);
    static double distanceM(const KSGeod& a, const KSGeod& b);
    static double distanceNm(const KSGeod& a, const KSGeod& b);

    // Great-circle helpers (sphere, 1852 m per minute of arc).
    static double distanceRad(const KSGeoc& a, const KSGeoc& b);
    static double distanceM(const KSGeoc& a, const KSGeoc& b);
    static double courseRad(const KSGeoc& a, const KSGeoc& b);
    static KSGeoc advanceRad(const KSGeoc& start, double courseRad, double distanceM);
    static KSGeoc advanceDeg(const KSGeoc& start, double courseDeg, double distanceM);

    // Where the radial from `a` on `courseA` meets the radial from `b` on `courseB`
    // (courses in degrees). False, with a warning logged, when there is no single point.
    static bool radialIntersection(const KSGeoc& a, double courseADeg, const KSGeoc& b, double courseBDeg,
                                   KSGeoc& result);
    static bool radialIntersection(const KSGeod& a, double courseADeg, const KSGeod& b, double courseBDeg,
                                   KSGeod& result);
};
