/*
 * Works out where the sun, moon and planets stand in the sky from orbital elements that change
 * linearly with the day. Each update refreshes the elements, solves for the place on the orbit,
 * turns it into ecliptic and then equatorial coordinates, and stores the results in the object,
 * from which position() hands them out. The sun comes first: the moon and the planets read its
 * stored angles, distance or coordinates, so the Star passed to them must already be updated for
 * the same date. Equatorial angles are stored in radians.
 */
#include "keelson/math/orbital_body.hpp"

#include <algorithm>
#include <cmath>

#include "keelson/math/geod.hpp"

using keelson::geo::kDegToRad;
using keelson::geo::kPi;
using keelson::geo::kRadToDeg;
using keelson::geo::kTwoPi;

namespace keelson::astro {

// Radians, for a day number d. Over 36525 days the angle shrinks by about 0.013 degrees, from
// 23.4393 to 23.4263.
double obliquity(double d)
{
    return (23.4393 - 3.563e-7 * d) * kDegToRad;
}

// Solves Kepler's equation E - e sin E = M, in radians. The starting value is right to second
// order in e, so up to e = 0.05 it is returned as it stands: for the sun's 0.0167 the error is of
// the order of e cubed, about 5e-6 rad.
double eccentricAnomaly(double M, double e)
{
    double E = M + e * std::sin(M) * (1.0 + e * std::cos(M));
    if (e > 0.05) {
        // Newton steps until they move by no more than 0.001 degree; bounded, since for
        // any eccentricity below 1 a few steps suffice and a NaN must not loop.
        for (int iter = 0; iter < 50; ++iter) {
            double next = E - (E - e * std::sin(E) - M) / (1.0 - e * std::cos(E));
            // The negated comparison makes a NaN step count as done.
            bool done = !(std::fabs(E - next) > 1.7453292519943296e-5);
            E = next;
            if (done)
                break;
        }
    }
    return E;
}

} // namespace keelson::astro

using keelson::astro::dayNumber;
using keelson::astro::eccentricAnomaly;
using keelson::astro::obliquity;

// Each pair is a value at day 0 and its change per day, with angles in degrees. Nothing is
// evaluated until updateOrbElements runs.
OrbitalBody::OrbitalBody(double N0, double N1, double i0, double i1, double w0, double w1, double a0, double a1,
                         double e0, double e1, double M0, double M1)
    : _N0(N0), _N1(N1), _i0(i0), _i1(i1), _w0(w0), _w1(w1), _a0(a0), _a1(a1), _e0(e0), _e1(e1), _M0(M0), _M1(M1)
{
}

// Brings the elements to the date but computes no position; updatePosition must still run before
// position() has anything to report for it.
OrbitalBody::OrbitalBody(double N0, double N1, double i0, double i1, double w0, double w1, double a0, double a1,
                         double e0, double e1, double M0, double M1, double mjd)
    : OrbitalBody(N0, N1, i0, i1, w0, w1, a0, a1, e0, e1, M0, M1)
{
    updateOrbElements(mjd);
}

void OrbitalBody::position(double& ra, double& dec) const
{
    ra = _rightAscension;
    dec = _declination;
}

// Of the updates here only the planets' write the magnitude; those of the sun and the moon leave
// it alone.
void OrbitalBody::position(double& ra, double& dec, double& mag) const
{
    position(ra, dec);
    mag = _magnitude;
}

// Returns the obliquity because each position update needs it for the same day. Angles are not
// wrapped to one turn: the sun's mean anomaly at day 1000 is about 1341.6 degrees, which the sines
// and cosines take as it is.
double OrbitalBody::updateOrbElements(double mjd)
{
    const double d = dayNumber(mjd);
    _N = (_N0 + _N1 * d) * kDegToRad;
    _i = (_i0 + _i1 * d) * kDegToRad;
    _w = (_w0 + _w1 * d) * kDegToRad;
    _a = _a0 + _a1 * d;
    _e = _e0 + _e1 * d;
    _M = (_M0 + _M1 * d) * kDegToRad;
    return obliquity(d);
}

void OrbitalBody::updatePlanetPosition(double mjd, const Star& sun)
{
    const double ecl = updateOrbElements(mjd);
    const double E = eccentricAnomaly(_M, _e);
    // Coordinates in the orbit's plane, with the sun at the origin and x towards perihelion. For
    // Mercury at E = 0, xv is 0.387098 * (1 - 0.205635) = 0.3075 and yv is 0, the perihelion
    // distance.
    const double xv = _a * (std::cos(E) - _e);
    const double yv = _a * std::sqrt(1.0 - _e * _e) * std::sin(E);
    const double v = std::atan2(yv, xv);
    _r = std::sqrt(xv * xv + yv * yv);

    // Angle from the ascending node; the next three lines tilt the orbit by _i and turn it by _N
    // into ecliptic axes centred on the sun.
    const double vw = v + _w;
    const double xh = _r * (std::cos(_N) * std::cos(vw) - std::sin(_N) * std::sin(vw) * std::cos(_i));
    const double yh = _r * (std::sin(_N) * std::cos(vw) + std::cos(_N) * std::sin(vw) * std::cos(_i));
    const double zh = _r * std::sin(vw) * std::sin(_i);
    _lonEcl = std::atan2(yh, xh);
    _latEcl = std::atan2(zh, std::sqrt(xh * xh + yh * yh));

    // Adding the sun's position as seen from the earth moves the origin to the earth. The sun lies
    // in the ecliptic plane, so z needs no shift.
    const double xg = xh + sun.xs();
    const double yg = yh + sun.ys();
    const double zg = zh;
    const double xe = xg;
    const double ye = yg * std::cos(ecl) - zg * std::sin(ecl);
    const double ze = yg * std::sin(ecl) + zg * std::cos(ecl);
    _rightAscension = std::atan2(ye, xe);
    _declination = std::atan2(ze, std::sqrt(xe * xe + ye * ye));

    _R = std::sqrt(xg * xg + yg * yg + zg * zg);
    _s = sun.distance();
    // Law of cosines in the triangle of sun, planet and earth, giving the angle at the planet:
    // three equal sides give 0.5, so 60 degrees. The clamp keeps rounding from pushing acos out of
    // its domain. The result is in degrees, as the magnitude formulas expect.
    const double cosFV = (_R * _R + _r * _r - _s * _s) / (2.0 * _r * _R);
    _FV = std::acos(std::clamp(cosFV, -1.0, 1.0)) * kRadToDeg;
}

// --- the sun ---

#define KS_SUN_ELEMENTS 0.0, 0.0, 0.0, 0.0, 282.9404, 4.70935e-5, 1.0, 0.0, 0.016709, -1.151e-9, 356.047, 0.9856002585

Star::Star() : OrbitalBody(KS_SUN_ELEMENTS) {}
Star::Star(double mjd) : OrbitalBody(KS_SUN_ELEMENTS, mjd) {}

void Star::updatePosition(double mjd)
{
    const double ecl = updateOrbElements(mjd);
    const double E = eccentricAnomaly(_M, _e);
    // The semi-major axis is left out because it is 1.0 in the sun's elements, which also makes
    // this the unit of the planets' distances.
    const double xv = std::cos(E) - _e;
    const double yv = std::sqrt(1.0 - _e * _e) * std::sin(E);
    _distance = std::sqrt(xv * xv + yv * yv);
    const double v = std::atan2(yv, xv);
    _latEcl = 0.0;
    // With node and inclination zero, longitude is simply anomaly plus perihelion. It is not
    // wrapped; the moon's phase code wraps the difference itself.
    _sunLonEcl = v + _w;
    _xs = _distance * std::cos(_sunLonEcl);
    _ys = _distance * std::sin(_sunLonEcl);
    _ye = _ys * std::cos(ecl);
    _ze = _ys * std::sin(ecl);
    _rightAscension = std::atan2(_ye, _xs);
    _declination = std::atan2(_ze, std::sqrt(_xs * _xs + _ye * _ye));
}

// --- the moon ---

#define KS_MOON_ELEMENTS                                                                                               \
    125.1228, -0.0529538083, 5.1454, 0.0, 318.0634, 0.1643573223, 60.2666, 0.0, 0.0549, 0.0, 115.3654, 13.0649929509

// The semi-major axis is in earth radii, which the parallax asin(1 / _r) relies on.
MoonPos::MoonPos() : OrbitalBody(KS_MOON_ELEMENTS) {}
MoonPos::MoonPos(double mjd) : OrbitalBody(KS_MOON_ELEMENTS, mjd) {}

// Takes lst in hours and latitude in degrees. The perturbations correct the ecliptic coordinates
// before the turn to equatorial axes, and parallax then shifts the result to the observer.
void MoonPos::updatePosition(double mjd, double lst, double latDeg, const Star& sun)
{
    const double ecl = updateOrbElements(mjd);
    const double E = eccentricAnomaly(_M, _e);
    const double xv = _a * (std::cos(E) - _e);
    const double yv = _a * std::sqrt(1.0 - _e * _e) * std::sin(E);
    const double v = std::atan2(yv, xv);
    _r = std::sqrt(xv * xv + yv * yv);

    const double vw = v + _w;
    const double xh = _r * (std::cos(_N) * std::cos(vw) - std::sin(_N) * std::sin(vw) * std::cos(_i));
    const double yh = _r * (std::sin(_N) * std::cos(vw) + std::cos(_N) * std::sin(vw) * std::cos(_i));
    const double zh = _r * std::sin(vw) * std::sin(_i);
    _lonEcl = std::atan2(yh, xh);
    _latEcl = std::atan2(zh, std::sqrt(xh * xh + yh * yh));

    // Main periodic perturbations.
    const double Ms = sun.M();
    const double Mm = _M;
    // Mean longitudes of moon and sun; D is their difference and F the moon's distance from its
    // node.
    const double Lm = _N + _w + _M;
    const double Ls = sun.M() + sun.w();
    const double D = Lm - Ls;
    const double F = Lm - _N;
    _lonEcl += (-1.274 * std::sin(Mm - 2 * D) + 0.658 * std::sin(2 * D) - 0.186 * std::sin(Ms)
                - 0.059 * std::sin(2 * Mm - 2 * D) - 0.057 * std::sin(Mm - 2 * D + Ms) + 0.053 * std::sin(Mm + 2 * D)
                + 0.046 * std::sin(2 * D - Ms) + 0.041 * std::sin(Mm - Ms) - 0.035 * std::sin(D)
                - 0.031 * std::sin(Mm + Ms) - 0.015 * std::sin(2 * F - 2 * D) + 0.011 * std::sin(Mm - 4 * D))
               * kDegToRad;
    _latEcl += (-0.173 * std::sin(F - 2 * D) - 0.055 * std::sin(Mm - F - 2 * D) - 0.046 * std::sin(Mm + F - 2 * D)
                + 0.033 * std::sin(F + 2 * D) + 0.017 * std::sin(2 * Mm + F))
               * kDegToRad;
    _r -= 0.58 * std::cos(Mm - 2 * D) + 0.46 * std::cos(2 * D);
    _distance = _r;

    _xg = _r * std::cos(_lonEcl) * std::cos(_latEcl);
    _yg = _r * std::sin(_lonEcl) * std::cos(_latEcl);
    const double zg = _r * std::sin(_latEcl);
    _ye = _yg * std::cos(ecl) - zg * std::sin(ecl);
    _ze = _yg * std::sin(ecl) + zg * std::cos(ecl);
    double gRa = std::atan2(_ye, _xg);
    const double gDec = std::atan2(_ze, std::sqrt(_xg * _xg + _ye * _ye));

    // From the earth's centre to the observer (parallax).
    const double mpar = std::asin(1.0 / _r);
    const double phi = latDeg * kDegToRad;
    // Geocentric latitude and distance from the centre in earth radii, allowing for the
    // flattening: rho is 1.0 on the equator and 0.99666 at the poles.
    const double gclat = phi - 0.003358 * std::sin(2.0 * phi);
    const double rho = 0.99833 + 0.00167 * std::cos(2.0 * phi);
    // The moon's right ascension thus starts in 0 to 2 pi before the parallax shift, while the
    // sun's and planets' stay within -pi to pi.
    if (gRa < 0.0)
        gRa += kTwoPi;
    constexpr double kHoursPerRadian = 3.8197186;
    const double HA = (lst - kHoursPerRadian * gRa) / kHoursPerRadian;
    _rightAscension = gRa - mpar * rho * std::cos(gclat) * std::sin(HA) / std::cos(gDec);
    // The declination shift in the form without the auxiliary angle, so that it holds on the
    // equator too.
    _declination = gDec
                   - mpar * rho
                         * (std::sin(gclat) * std::cos(gDec) - std::cos(gclat) * std::cos(HA) * std::sin(gDec));

    // Phase and brightness.
    _age = _lonEcl - sun.lonEcl();
    // 0 at new moon, 1 when the longitudes differ by pi.
    _phase = (1.0 - std::cos(_age)) / 2.0;
    const double y = _age + kPi;
    // Wraps to -pi up to pi with full moon at 0: an age of pi gives y = 2 pi and x = 0. New moon
    // falls on the edge, where rounding, or a NaN, ends at -pi.
    double x = y - std::floor((y + kPi) / kTwoPi) * kTwoPi;
    if (!(x > -kPi && x < kPi))
        x = -kPi;
    const double X = x * kRadToDeg;
    _logBrightness = 1.0319696543787917 - 0.4 * (3.84 + 0.026 * std::fabs(X) + 4e-9 * std::pow(X, 4.0));
    // Scales the logarithm so that full moon gives 1; at new moon, X = -180, it is about 0.09.
    _brightnessFactor = std::clamp((_logBrightness + 0.504030345621) / 3.895615999999 + 1.0, 0.0, 1.0);
}

// --- the planets ---

#define KS_DEFINE_PLANET(NAME, ELEMENTS, MAGNITUDE)                                                                     \
    NAME::NAME() : OrbitalBody(ELEMENTS) {}                                                                            \
    NAME::NAME(double mjd) : OrbitalBody(ELEMENTS, mjd) {}                                                             \
    void NAME::updatePosition(double mjd, const Star& sun)                                                             \
    {                                                                                                                  \
        updatePlanetPosition(mjd, sun);                                                                                \
        const double FV = _FV;                                                                                         \
        (void)FV;                                                                                                      \
        _magnitude = MAGNITUDE;                                                                                        \
    }

// Uses the local FV of KS_DEFINE_PLANET, so it expands only inside that macro's function. Smaller
// is brighter: doubling both distances adds about 3 magnitudes.
#define KS_BASE_MAG(BASE, K) (BASE) + 5.0 * std::log10(_r * _R) + (K) * FV

// Order as in the constructor: node, inclination, perihelion, semi-major axis, eccentricity, mean
// anomaly. Passed by name, a list counts as one macro argument despite its commas.
#define KS_MERCURY 48.3313, 3.24587e-5, 7.0047, 5e-8, 29.1241, 1.01444e-5, 0.387098, 0.0, 0.205635, 5.59e-10, 168.6562, 4.0923344368
#define KS_VENUS 76.6799, 2.4659e-5, 3.3946, 2.75e-8, 54.891, 1.38374e-5, 0.72333, 0.0, 0.006773, -1.302e-9, 48.0052, 1.6021302244
#define KS_MARS 49.5574, 2.11081e-5, 1.8497, -1.78e-8, 286.5016, 2.92961e-5, 1.523688, 0.0, 0.093405, 2.516e-9, 18.6021, 0.5240207766
#define KS_JUPITER 100.4542, 2.76854e-5, 1.303, -1.557e-7, 273.8777, 1.64505e-5, 5.20256, 0.0, 0.048498, 4.469e-9, 19.895, 0.0830853001
#define KS_SATURN 113.6634, 2.3898e-5, 2.4886, -1.081e-7, 339.3939, 2.97661e-5, 9.55475, 0.0, 0.055546, -9.499e-9, 316.967, 0.0334442282
#define KS_URANUS 74.0005, 1.3978e-5, 0.7733, 1.9e-8, 96.6612, 3.0565e-5, 19.18171, -1.55e-8, 0.047318, 7.45e-9, 142.5905, 0.011725806
#define KS_NEPTUNE 131.7806, 3.0173e-5, 1.77, -2.55e-7, 272.8461, -6.027e-6, 30.05826, 3.313e-8, 0.008606, 2.15e-9, 260.2471, 0.005995147

namespace {
// Saturn's rings brighten it by up to 1.2 magnitudes as their tilt towards us grows.
double saturnRingTerm(double ra, double dec, double mjd)
{
    const double d = dayNumber(mjd);
    const double B = std::asin(std::sin(dec) * std::cos(0.4897394)
                               - std::cos(dec) * std::sin(0.4897394) * std::sin(ra - (2.9585076 + 6.6672e-7 * d)));
    // Zero with the rings edge-on, and the same for either face; a sine of 0.4 gives -1.04 + 0.192
    // = -0.848.
    return -2.6 * std::sin(std::fabs(B)) + 1.2 * std::sin(B) * std::sin(B);
}
} // namespace

// The magnitude expression is evaluated after updatePlanetPosition, so it sees the new distances,
// phase angle and, for Saturn, right ascension and declination.
KS_DEFINE_PLANET(Mercury, KS_MERCURY, KS_BASE_MAG(-0.36, 0.027) + 2.2e-13 * std::pow(FV, 6.0))
KS_DEFINE_PLANET(Venus, KS_VENUS, KS_BASE_MAG(-4.34, 0.013) + 4.2e-7 * std::pow(FV, 3.0))
KS_DEFINE_PLANET(Mars, KS_MARS, KS_BASE_MAG(-1.51, 0.016))
KS_DEFINE_PLANET(Jupiter, KS_JUPITER, KS_BASE_MAG(-9.25, 0.014))
KS_DEFINE_PLANET(Saturn, KS_SATURN, KS_BASE_MAG(-9.0, 0.044) + saturnRingTerm(_rightAscension, _declination, mjd))
KS_DEFINE_PLANET(Uranus, KS_URANUS, KS_BASE_MAG(-7.15, 0.001))
KS_DEFINE_PLANET(Neptune, KS_NEPTUNE, KS_BASE_MAG(-6.90, 0.001))
