#include "src/FDM/Heronsim/larc_earth.hpp"

#include "src/FDM/Heronsim/larc_state.hpp"

#include <algorithm>
#include <cmath>

namespace heronsim {

namespace {

constexpr double kEquatorialRadius = 20925650.0;
constexpr double kEquatorialRadiusSq = 4.378828279225e14;
constexpr double kEccentricitySq = 0.006694384925046841;
constexpr double kPolarRadius = 20855490.1877209;
constexpr double kOneMinusFlattening = 0.996647186;
constexpr double kOneMinusFlatteningSq = 0.9933056133617186;
constexpr double kSecondEccentricitySq = 0.006739503480328812;
// The meridian radius of curvature is a (1 - e^2) / (1 - e^2 sin^2)^(3/2).
constexpr double kMeridianNumerator = kEquatorialRadius * (1.0 - kEccentricitySq);
constexpr double kOneArcSecond = 4.848136811e-6;
constexpr double kGravitationalParameter = 1.4076431e16;
constexpr double kJ2 = 0.00108263;
constexpr double kHalfPi = 1.5707963267948966;

struct AtmosphereRow {
    double density, sound, density2, sound2;
};
constexpr AtmosphereRow kAtmosphere[121] = {
#include "src/FDM/Heronsim/atmosphere_table.inc"
};
constexpr double kRowStep = 2000.0;
// Standard sea-level pressure, lbf/ft^2 (101325 Pa).
constexpr double kSeaLevelPressure = 2116.2166;

/// sin and cos of the latitude of the ellipsoid's point below a geodetic latitude, as seen
/// from the earth's centre: atan((1 - f)^2 tan lat), without the angle itself.
void surfaceAngle(double lat_geod, double& s, double& c)
{
    const double t = kOneMinusFlatteningSq * std::tan(lat_geod);
    c = 1.0 / std::sqrt(1.0 + t * t);
    s = t * c;
}

double seaLevelRadiusFrom(double sinLambdaS)
{
    return std::sqrt(kEquatorialRadiusSq / (1.0 + kSecondEccentricitySq * sinLambdaS * sinLambdaS));
}

double seaLevelRadius(double lat_geod)
{
    double s, c;
    surfaceAngle(lat_geod, s, c);
    return seaLevelRadiusFrom(s);
}

} // namespace

void larc_geoc_to_geod(double lat_geoc, double radius, double* lat_geod, double* alt, double* sea_level_r)
{
    if (kHalfPi - lat_geoc < kOneArcSecond || lat_geoc + kHalfPi < kOneArcSecond) {
        *lat_geod = lat_geoc;
        *sea_level_r = kPolarRadius;
        *alt = radius - *sea_level_r;
        return;
    }
    // The point where the geocentric ray meets the ellipsoid, and the geodetic latitude mu
    // there; sines and cosines are carried instead of re-taken from the angles.
    const double sLat = std::sin(lat_geoc), cLat = std::cos(lat_geoc);
    const double t = sLat / cLat;
    const double x = kPolarRadius / std::sqrt(t * t + kOneMinusFlatteningSq);
    const double y = std::sqrt(kEquatorialRadiusSq - x * x), xs = kOneMinusFlattening * x;
    double mu = std::atan2(y, xs);
    const double h = std::hypot(y, xs);
    double sMu = y / h;
    const double cMu = xs / h;
    if (lat_geoc < 0) {
        mu = -mu;
        sMu = -sMu;
    }
    // dLambda = mu - lat_geoc, the angle between the normal and the ray.
    const double cD = cMu * cLat + sMu * sLat, sD = sMu * cLat - cMu * sLat;
    const double l = radius - x / cLat;
    *alt = l * cD;
    const double d = std::sqrt(1.0 - kEccentricitySq * sMu * sMu);
    const double rho = kMeridianNumerator / (d * d * d);
    const double dMu = std::atan2(l * sD, rho + *alt);
    *lat_geod = mu - dMu;
    *sea_level_r = seaLevelRadius(*lat_geod);
}

void larc_geod_to_geoc(double lat_geod, double alt, double* sea_level_r, double* lat_geoc)
{
    double sS, cS;
    surfaceAngle(lat_geod, sS, cS);
    *sea_level_r = seaLevelRadiusFrom(sS);
    *lat_geoc = std::atan2(std::sin(lat_geod) * alt + *sea_level_r * sS, *sea_level_r * cS + std::cos(lat_geod) * alt);
}

double larc_geod_radius(double lat_geod, double alt)
{
    double sS, cS;
    surfaceAngle(lat_geod, sS, cS);
    const double r = seaLevelRadiusFrom(sS);
    return std::hypot(r * cS + std::cos(lat_geod) * alt, r * sS + std::sin(lat_geod) * alt);
}

void larc_gravity(double radius, double lat, double* gravity)
{
    // The oblateness terms scale with the equatorial radius over the vehicle's radius.
    const double ratio = kEquatorialRadius / radius;
    const double x = ratio * ratio;
    const double s = std::sin(lat) * std::sin(lat);
    *gravity = kGravitationalParameter / (radius * radius) *
               std::sqrt(1.0 + 3.0 * kJ2 * x * (1.0 - 3.0 * s) + 2.25 * kJ2 * kJ2 * x * x * (5.0 * s * s - 2.0 * s + 1.0));
}

void larc_atmosphere(double altitude, double* density_ratio, double* v_sound, double* temperature, double* pressure)
{
    double a = std::max(0.0, altitude);
    if (!(a == a)) // NaN: the sea-level row rather than an index from nothing
        a = 0.0;
    int i = a / kRowStep < 120.0 ? int(a / kRowStep) : 120;
    if (i > 119) {
        i = 119;
        a = 240000.0;
    }
    i = std::max(i, 0);
    const AtmosphereRow& lo = kAtmosphere[i];
    const AtmosphereRow& hi = kAtmosphere[i + 1];
    const double h = kRowStep;
    const double c = kRowStep * (i + 1) - a;
    const double d = a - kRowStep * i;
    const double wc = (c * c * c / h - c * h) / 6.0;
    const double wd = (d * d * d / h - d * h) / 6.0;
    const double density = lo.density2 * wc + hi.density2 * wd + (c * lo.density + d * hi.density) / h;
    *v_sound = lo.sound2 * wc + hi.sound2 * wd + (c * lo.sound + d * hi.sound) / h;
    *density_ratio = density / kSeaLevelDensity;
    double theta;
    if (a < 36089.0) {
        theta = 1.0 - a * 6.875e-6;
        *pressure = std::pow(theta, 5.256) * kSeaLevelPressure;
    } else {
        theta = 0.751895;
        *pressure = 0.2234 * std::exp(-4.806e-5 * (a - 36089.0)) * kSeaLevelPressure;
    }
    *temperature = theta * 518.7;
}

} // namespace heronsim
