/*
 * Keeps one consistent set of speed, attitude, altitude and air data, and re-derives the dependent
 * values each time a setter changes one of them. The speed setters reduce their input to true
 * airspeed vt and record in lastSpeedSet which measure was given, so that setAltitudeFt can derive
 * vt again in different air. Climb rate and flight-path angle lead to a pitch, and an imposed
 * pitch leads to an angle of attack, both through one flight-path equation solved numerically.
 * Density and sound speed come from the altitude last passed to the atmosphere model, so a speed
 * is converted with the air held when its setter runs.
 */
#include "src/FDM/Heronsim/initial_conditions.hpp"

#include "src/FDM/Heronsim/larc_core.hpp"
#include "src/FDM/Heronsim/larc_earth.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>

using namespace heronsim;

// Fills in sea-level air at once, because the speed setters divide by density_ratio and rho, which
// start at zero.
AVHeronsimInitialConditions::AVHeronsimInitialConditions(LarcCore& c) : core(c)
{
    core.generic_.Altitude = 0;
    larc_atmosphere(0, &density_ratio, &soundspeed, &T, &p);
    rho = density_ratio * kSeaLevelDensity;
    larc_geod_to_geoc(0, 0, &sea_level_radius, &latitude_gc);
}

void AVHeronsimInitialConditions::setLatitudeRad(double lat)
{
    latitude_gd = lat;
    larc_geod_to_geoc(latitude_gd, altitude, &sea_level_radius, &latitude_gc);
}

// Writes the altitude into the core as well, so a call here changes the core's state and not only
// the solver's.
void AVHeronsimInitialConditions::updateAtmosphere()
{
    core.generic_.Altitude = altitude;
    larc_atmosphere(altitude, &density_ratio, &soundspeed, &T, &p);
    rho = density_ratio * kSeaLevelDensity;
}

// A height at or below the wheels-on-runway height is replaced by it, together with the ground
// pitch. With the runway at 500 ft and a ground height of 3.758 ft, a request for 400 ft gives
// 503.758 ft.
void AVHeronsimInitialConditions::setAltitudeFt(double h)
{
    if (h > runway_altitude + groundHeight) {
        altitude = h;
        altitude_agl = h - runway_altitude;
    } else {
        // Never below the wheels: on the runway, in its ground attitude.
        altitude = runway_altitude + groundHeight;
        altitude_agl = groundHeight;
        theta = groundPitch;
    }
    lastAltSet = AltitudeMsl;
    updateAtmosphere();

    // The last speed given keeps its meaning in the new air.
    switch (lastSpeedSet) {
    case TrueSpeed:
    case BodyVelocities:
        // Body components leave vt as it is, and from here on it counts as a plain true airspeed.
        lastSpeedSet = TrueSpeed;
        break;
    case Calibrated:
        vt = std::sqrt(vc * vc / density_ratio);
        break;
    case Equivalent:
        vt = std::sqrt(kSeaLevelDensity / rho) * ve;
        break;
    case MachSet:
        vt = mach * soundspeed;
        break;
    case NedVelocities:
        // The north-east-down velocities are held; the body components and vt follow from them,
        // using the pitch that the ground branch may just have changed.
        calcBodyFromNed();
        break;
    }
}

void AVHeronsimInitialConditions::setAltitudeAglFt(double h)
{
    altitude_agl = h;
    lastAltSet = AltitudeAgl;
    altitude = h + runway_altitude;
}

// Later calls to setAltitudeFt and setPitchRad use this height and pitch as their ground limits.
void AVHeronsimInitialConditions::setGroundRest(double heightFt, double pitchRad)
{
    groundHeight = heightFt;
    groundPitch = pitchRad;
    altitude_agl = heightFt;
    altitude = runway_altitude + heightFt;
    theta = pitchRad;
    lastAltSet = AltitudeMsl;
    updateAtmosphere();
}

// The altitude measure set last stays fixed and the other follows. Raising the runway from 0 to
// 300 ft under an aircraft at 1000 ft gives 700 ft above ground if the altitude was set last, or
// an altitude of 1300 ft if the height above ground was.
void AVHeronsimInitialConditions::setRunwayAltitudeFt(double h)
{
    runway_altitude = h;
    if (lastAltSet == AltitudeAgl)
        altitude = h + altitude_agl;
    else
        altitude_agl = altitude - h;
}

void AVHeronsimInitialConditions::setTrueAirspeedFps(double speed)
{
    vt = speed;
    lastSpeedSet = TrueSpeed;
}

// Calibrated speed is treated like equivalent speed, as vc divided by the root of the density
// ratio: at a ratio of 0.64, 160 ft/s becomes 200 ft/s true. vc is kept in ft/s.
void AVHeronsimInitialConditions::setCalibratedAirspeedKts(double kts)
{
    lastSpeedSet = Calibrated;
    vc = kts * kKtsToFps;
    vt = std::sqrt(vc * vc / density_ratio);
}

void AVHeronsimInitialConditions::setEquivalentAirspeedKts(double kts)
{
    lastSpeedSet = Equivalent;
    ve = kts * kKtsToFps;
    vt = std::sqrt(kSeaLevelDensity / rho) * ve;
}

void AVHeronsimInitialConditions::setMach(double m)
{
    mach = m;
    lastSpeedSet = MachSet;
    vt = m * soundspeed;
}

void AVHeronsimInitialConditions::setBodyVelocitiesFps(double bu, double bv, double bw)
{
    u = bu;
    v = bv;
    w = bw;
    vt = std::sqrt(u * u + v * v + w * w);
    lastSpeedSet = BodyVelocities;
}

void AVHeronsimInitialConditions::setNedVelocitiesFps(double n, double e, double d)
{
    vnorth = n;
    veast = e;
    vdown = d;
    // Pitch is solved first, with the old vt, because calcBodyFromNed rotates through theta.
    if (vt + vw > 0.1)
        setClimbRateFps(-d);
    lastSpeedSet = NedVelocities;
    calcBodyFromNed();
}

void AVHeronsimInitialConditions::setClimbRateFps(double r)
{
    vtplusvw = vt + vw;
    // The division below needs a speed; without one nothing changes. The negated test also turns
    // away a NaN.
    if (!(vtplusvw > 0.1))
        return;
    climb_rate = r - vdownwind;
    const double ratio = climb_rate / vtplusvw;
    // The clamp keeps asin in its domain: a climb of 200 ft/s at 150 ft/s gives 1.33, which is
    // taken as 1, straight up.
    gamma = std::asin(std::fmax(-1.0, std::fmin(1.0, ratio)));
    solvePitchFromFlightPath();
    vdown = -climb_rate;
}

void AVHeronsimInitialConditions::setFlightPathAngleRad(double g)
{
    gamma = g;
    solvePitchFromFlightPath();
    climb_rate = std::sin(g) * (vt + vw);
    vdown = -climb_rate;
}

void AVHeronsimInitialConditions::setPitchRad(double t)
{
    // Within 0.1 ft of the ground height, or slower than 10 ft/s, the requested pitch is ignored
    // and the ground pitch is used.
    theta = (altitude_agl < groundHeight + 0.1 || vt < 10) ? groundPitch : t;
    solveAlphaFromPitch();
}

void AVHeronsimInitialConditions::setWindNedFps(double n, double e, double d)
{
    vnorthwind = n;
    veastwind = e;
    vdownwind = d;
    vw = std::sqrt(n * n + e * e + d * d);
    if (vt + vw > 0.1)
        setClimbRateFps(-(vdown + vdownwind));
}

// u, v and w are rebuilt from vt, alpha and beta, so their earlier values are lost. They are
// relative to the air; the wind is added after the rotation to north-east-down.
void AVHeronsimInitialConditions::calcNedFromBody()
{
    u = vt * std::cos(alpha) * std::cos(beta);
    v = vt * std::sin(beta);
    w = vt * std::sin(alpha) * std::cos(beta);
    const double ct = std::cos(theta), st = std::sin(theta), cp = std::cos(phi), sp = std::sin(phi);
    const double cs = std::cos(psi), ss = std::sin(psi);
    vnorth = u * ct * cs + v * (sp * st * cs - cp * ss) + w * (cp * st * cs + sp * ss) + vnorthwind;
    veast = u * ct * ss + v * (cp * cs + sp * st * ss) + w * (cp * st * ss - sp * cs) + veastwind;
    vdown = -u * st + v * sp * ct + w * cp * ct + vdownwind;
}

// The reverse rotation: the wind is taken off first, so vt comes out as speed through the air and
// not over the ground.
double AVHeronsimInitialConditions::calcBodyFromNed()
{
    const double n = vnorth - vnorthwind, e = veast - veastwind, d = vdown - vdownwind;
    const double ct = std::cos(theta), st = std::sin(theta), cp = std::cos(phi), sp = std::sin(phi);
    const double cs = std::cos(psi), ss = std::sin(psi);
    u = n * ct * cs + e * ct * ss - d * st;
    v = n * (sp * st * cs - cp * ss) + e * (sp * st * ss + cp * cs) + d * sp * ct;
    w = n * (cp * st * cs + sp * ss) + e * (cp * st * ss - sp * cs) + d * cp * ct;
    vt = std::sqrt(u * u + v * v + w * w);
    return vt;
}

// ---- The flight-path equation and its root ----------------------------------------------------

double AVHeronsimInitialConditions::flightPath(double x) const
{
    const double a = unknown == Alpha ? x : alpha;
    const double t = unknown == Pitch ? x : theta;
    return (std::sin(a) * std::cos(beta) * std::cos(phi) + std::sin(phi) * std::sin(beta)) * std::cos(t) +
           std::sin(gamma) - std::cos(a) * std::cos(beta) * std::sin(t);
}

bool AVHeronsimInitialConditions::solve(Unknown which, double guess, double& angle)
{
    unknown = which;
    xmin = -89;
    xmax = 89;
    double result = angle;
    // bracketRoot must run first, since it leaves the interval in xlo and xhi for solveRoot. The
    // angle is written only when both succeed.
    if (bracketRoot(0, float(guess)) && solveRoot(result, 0)) {
        angle = result;
        return true;
    }
    KS_LOG(KS_FLIGHT, KS_WARN,
           "Heronsim initial conditions: no " << (which == Pitch ? "pitch" : "angle of attack")
                                              << " gives the flight path (gamma " << gamma << " rad, roll " << phi
                                              << " rad); keeping " << angle);
    return false;
}

bool AVHeronsimInitialConditions::solvePitchFromFlightPath() { return solve(Pitch, gamma + alpha, theta); }

bool AVHeronsimInitialConditions::solveAlphaFromPitch() { return solve(Alpha, theta - gamma, alpha); }

bool AVHeronsimInitialConditions::bracketRoot(float target, float guess)
{
    float step = 0.1f;
    float lo = guess, hi = guess;
    const float f0 = float(flightPath(guess) - target);
    bool found = false;
    for (int i = 0; i < 101 && !found; ++i) {
        // Doubling before use puts the ends 0.2, then 0.6, then 1.4 from the guess, until the
        // limits stop them.
        step *= 2;
        lo = std::fmax(lo - step, xmin);
        hi = std::fmin(hi + step, xmax);
        const float flo = float(flightPath(lo) - target);
        const float fhi = float(flightPath(hi) - target);
        // A product of zero or less means a sign change between the ends, or a root on one of
        // them.
        if (flo * fhi <= 0) {
            found = true;
            // Comparing with the sign at the guess shows which side holds the root, and the
            // interval shrinks to the strip just added there. For a root 0.5 above the guess, the
            // second pass keeps 0.2 to 0.6 above it.
            if (flo * f0 <= 0)
                hi = lo + step;
            else if (fhi * f0 <= 0)
                lo = hi - step;
        }
    }
    xlo = lo;
    xhi = hi;
    return found;
}

bool AVHeronsimInitialConditions::solveRoot(double& result, float target)
{
    float x1 = xlo, x3 = xhi, x2 = x1;
    float f1 = float(flightPath(x1) - target), f3 = float(flightPath(x3) - target);
    const float width = std::fabs(x3 - x1);
    // An empty interval would make the division by width fail, and a value that is not finite
    // cannot steer the search.
    if (!(width > 0) || !std::isfinite(f1) || !std::isfinite(f3))
        return false;
    int i = 0;
    float d = 1;
    do {
        if (i == 100)
            return false;
        // Equal end values would make the secant's denominator zero.
        if (x3 != x1 && f3 == f1)
            return false;
        d = (x3 - x1) / width;
        x2 = x3 == x1 ? x1 : x1 - (x3 - x1) * f1 / (f3 - f1);
        const float f2 = float(flightPath(x2) - target);
        if (std::fabs(f2) <= 0.001f) {
            // Close enough: joining both ends makes d zero on the next pass, which ends the loop
            // with this x2.
            x1 = x3 = x2;
        } else if (f1 * f2 <= 0) {
            x3 = x2;
            f3 = f2;
            // The end that stays has its value shrunk by a tenth, which pulls the next secant
            // point towards it. Without this, one end could stay put for many passes and
            // convergence would be slow.
            f1 = 0.9f * f1;
        } else if (f3 * f2 <= 0) {
            x1 = x2;
            f1 = f2;
            f3 = 0.9f * f3;
        }
        ++i;
    } while (std::fabs(d) > 1e-5f);
    if (!std::isfinite(x2))
        return false;
    result = x2;
    return true;
}
