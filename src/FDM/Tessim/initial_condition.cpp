/*
 * Holds a vehicle's starting condition and keeps position, attitude, velocities and aerodynamic
 * angles consistent while they are set one at a time. Wind is not stored: it is the airspeed
 * vector in local axes, which AirspeedLocal rebuilds from trueAirspeed, windToBody and the
 * attitude, minus groundVelocityNED. Setters therefore take the vectors they mean to hold before
 * changing what those derive from, and usually finish in UpdateAeroAngles or
 * SolveAttitudeForAlpha. The speed, altitude and latitude references record how a value was given
 * and decide what later setters hold. Format 1 files go mostly through these setters; format 2
 * writes most of the state directly.
 */
#include "src/FDM/Tessim/initial_condition.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/models/ground_callback.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/vehicle/atmosphere.hpp"
#include "src/FDM/Tessim/vehicle/inertial.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include "keelson/misc/strutils.hpp"

#include <cmath>
#include <iostream>
#include <limits>

namespace Tessim {

namespace {

const AVMatrix33 kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// The first column is the airspeed direction in body axes, so multiplying by (V, 0, 0) gives u, v
// and w. With V 100, alpha 30 degrees and beta 0 that is 86.6, 0 and 50.
AVMatrix33 WindToBodyMatrix(double ca, double sa, double cb, double sb)
{
    return AVMatrix33(ca * cb, -ca * sb, -sa, sb, cb, 0.0, sa * cb, -sa * sb, ca);
}

// Takes its argument by value, so the caller's vector keeps its length.
AVColumnVector3 Normalized(AVColumnVector3 v)
{
    v.Normalize();
    return v;
}

} // namespace

// A null executive is reported but accepted: the ground and air helpers below then answer with
// fixed fallback values.
AVInitialCondition::AVInitialCondition(AVFDMExec* exec) : fdmex(exec)
{
    if (!exec)
        std::cout << "AVInitialCondition: This class requires a pointer to a valid AVFDMExec object" << std::endl;
    ResetToDefaults();
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Instantiated: AVInitialCondition" << std::endl;
}

AVInitialCondition::~AVInitialCondition()
{
    // The tied properties point at this object, so they have to go before it does. The executive
    // declares its instance node before its initial condition, so the node is still alive when
    // this runs as a member of the executive is destroyed.
    if (fdmex)
        fdmex->GetPropertyManager()->UntieOwner(this);
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Destroyed:    AVInitialCondition" << std::endl;
}

// Still air, at rest on the ellipsoid at latitude and longitude zero, facing north with wings
// level. Trim request 6 means no trim.
void AVInitialCondition::ResetToDefaults()
{
    alpha = beta = earthPositionAngle = 0.0;
    // Fallback semi-minor axis in feet. Without an inertial model semiMajorAxis keeps the value it
    // already has, and the eccentricity is computed from that pair.
    double b = 20855486.5951;
    if (fdmex && fdmex->GetInertial()) {
        semiMajorAxis = fdmex->GetInertial()->GetSemiMajorAxis();
        b = fdmex->GetInertial()->GetSemiMinorAxis();
    }
    eccentricitySquared = 1.0 - (b / semiMajorAxis) * (b / semiMajorAxis);
    // The ellipse goes in before the geodetic position, whose conversion depends on it.
    position.SetEllipse(semiMajorAxis, b);
    position.SetPositionGeodetic(0.0, 0.0, 0.0);
    SetEulerAngles(0.0, 0.0, 0.0);
    groundVelocityNED = bodyRates = AVColumnVector3();
    trueAirspeed = 0.0;
    targetNlf = 1.0;
    windToBody = bodyToWind = kIdentity;
    speedReference = svTrue;
    altitudeReference = arSeaLevel;
    latitudeReference = lrGeocentric;
    runningEngines = 0;
    trimRequest = 6;
}

// Sets the whole state from body velocities (u, v, w), body rates (p, q, r), angles in radians and
// a height above the terrain. Everything not passed in returns to its default first.
void AVInitialCondition::SetCompleteState(double u, double v, double w, double p, double q, double r, double a,
                                          double b, double phi, double theta, double psi, double latitude,
                                          double longitude, double heightAboveGround, double gamma)
{
    ResetToDefaults();
    bodyRates = AVColumnVector3(p, q, r);
    alpha = a;
    beta = b;
    position.SetLongitude(longitude);
    position.SetLatitude(latitude);
    // Longitude and latitude are already in place, because the terrain radius is looked up at the
    // current position.
    position.SetRadius(TerrainRadius() + heightAboveGround);
    altitudeReference = arGround;
    latitudeReference = lrGeocentric;
    SetEulerAngles(phi, theta, psi);
    // The attitude must be set by now, since it turns the body velocity into local axes.
    groundVelocityNED = orientation.GetInverseMatrix() * AVColumnVector3(u, v, w);
    trueAirspeed = groundVelocityNED.Magnitude();
    speedReference = svBody;
    // The airspeed takes the ground speed's magnitude but the direction of the given alpha and
    // beta. Where these disagree with u, v and w, the difference between the two vectors counts as
    // wind.
    SetWindToBody(alpha, beta);
    // The sine keeps the climb rate within the airspeed, so the setter does not refuse it. That
    // call solves the pitch again for this climb rate at the given alpha, so the theta passed in
    // may be replaced.
    SetClimbRateFps(trueAirspeed * std::sin(gamma));
}

// --- ground and air -----------------------------------------------------------------------------

double AVInitialCondition::SeaLevelRadius() const
{
    // Without a ground callback this and TerrainRadius both return the reference radius, which
    // makes the terrain elevation zero.
    const AVGroundCallback* ground = fdmex ? fdmex->GetGroundCallback() : nullptr;
    return ground ? ground->SeaLevelRadiusAt(position) : AVFDMExec::kReferenceRadius;
}

double AVInitialCondition::TerrainRadius() const
{
    const AVGroundCallback* ground = fdmex ? fdmex->GetGroundCallback() : nullptr;
    return ground ? ground->GetTerrainGeoCentRadius(position) : AVFDMExec::kReferenceRadius;
}

double AVInitialCondition::Pressure(double h) const
{
    // Without an atmosphere model the standard sea-level value is returned whatever the height;
    // SoundSpeed does the same.
    const AVAtmosphere* atm = fdmex ? fdmex->GetAtmosphere() : nullptr;
    return atm ? atm->GetPressure(h) : StdDaySLpressure;
}

double AVInitialCondition::SoundSpeed(double h) const
{
    const AVAtmosphere* atm = fdmex ? fdmex->GetAtmosphere() : nullptr;
    return atm ? atm->GetSoundSpeed(h) : StdDaySLsoundspeed;
}

double AVInitialCondition::Density(double h) const
{
    const AVAtmosphere* atm = fdmex ? fdmex->GetAtmosphere() : nullptr;
    // The same figure as the fallback in DensitySL, so without an atmosphere the density ratio is
    // 1 and equivalent airspeed equals true airspeed.
    return atm ? atm->GetDensity(h) : 0.0023769;
}

double AVInitialCondition::DensitySL() const
{
    const AVAtmosphere* atm = fdmex ? fdmex->GetAtmosphere() : nullptr;
    // A density that is not positive is replaced as well, because callers divide by this result.
    return atm && atm->GetDensitySL() > 0.0 ? atm->GetDensitySL() : 0.0023769;
}

// --- the airspeed vector and the aerodynamic angles ---------------------------------------------

AVColumnVector3 AVInitialCondition::AirspeedLocal() const
{
    // The airspeed lies along the first wind axis by definition; it is turned into body axes and
    // from there into local ones. The result is valid only while windToBody and the attitude
    // belong together, so callers read it before changing either.
    return orientation.GetInverseMatrix() * (windToBody * AVColumnVector3(trueAirspeed, 0.0, 0.0));
}

// Updates the matrix pair only; the alpha and beta members are left to the caller. The transpose
// serves as the inverse because the matrix is a rotation.
void AVInitialCondition::SetWindToBody(double a, double b)
{
    windToBody = WindToBodyMatrix(std::cos(a), std::sin(a), std::cos(b), std::sin(b));
    bodyToWind = windToBody.Transposed();
}

// Derives alpha, beta and the wind matrices from the airspeed vector A in local axes and the
// current attitude. The caller must already have stored the length of A in trueAirspeed, since the
// sideslip terms divide by it.
void AVInitialCondition::UpdateAeroAngles(const AVColumnVector3& A)
{
    const AVColumnVector3 body = orientation.GetMatrix() * A;
    const double ua = body(1), va = body(2), wa = body(3);
    const double uwa = std::sqrt(ua * ua + wa * wa);
    alpha = wa != 0.0 ? std::atan2(wa, ua) : 0.0;
    beta = va != 0.0 ? std::atan2(va, uwa) : 0.0;
    // The sines and cosines come straight from the components, not from the angles. For body
    // components 3, 12 and 4 with trueAirspeed 13, uwa is 5, so ca and sa are 0.6 and 0.8, cb and
    // sb are 5/13 and 12/13, and the matrix times (13, 0, 0) gives back 3, 12 and 4. With no
    // airspeed the defaults amount to an identity matrix.
    double ca = 1.0, sa = 0.0, cb = 1.0, sb = 0.0;
    if (uwa != 0.0) {
        ca = ua / uwa;
        sa = wa / uwa;
    }
    if (trueAirspeed != 0.0) {
        cb = uwa / trueAirspeed;
        sb = va / trueAirspeed;
    }
    windToBody = WindToBodyMatrix(ca, sa, cb, sb);
    bodyToWind = windToBody.Transposed();
}

// Finds the pitch angle at which the airspeed vector A, fixed in local axes, meets the body at
// newAlpha. Roll and heading stay; beta follows and can change when the aircraft is banked. It
// does not touch the ground velocity or trueAirspeed.
void AVInitialCondition::SolveAttitudeForAlpha(double newAlpha, const AVColumnVector3& A)
{
    const double phi = orientation.GetEuler(1), psi = orientation.GetEuler(3);
    const double cpsi = std::cos(psi), spsi = std::sin(psi);
    const double cphi = std::cos(phi), sphi = std::sin(phi);
    const double ca = std::cos(newAlpha), sa = std::sin(newAlpha);
    const AVMatrix33 Tpsi(cpsi, spsi, 0.0, -spsi, cpsi, 0.0, 0.0, 0.0, 1.0);
    const AVMatrix33 Tphi(1.0, 0.0, 0.0, 0.0, cphi, sphi, 0.0, -sphi, cphi);
    const AVMatrix33 Talpha(ca, 0.0, sa, 0.0, 1.0, 0.0, -sa, 0.0, ca);

    // k0 is the airspeed with the heading taken out, so only the pitch rotation about y still has
    // to be found before roll and alpha are applied.
    const AVColumnVector3 k0 = Tpsi * A;
    // After pitch, roll and alpha the airspeed must have no third component. Carried back through
    // alpha and roll, this means that the pitched vector must be perpendicular to n.
    const AVColumnVector3 n = (Talpha * Tphi).Transposed() * AVColumnVector3(0.0, 0.0, 1.0);
    const AVColumnVector3 y(0.0, 1.0, 0.0);
    // u and p span the plane perpendicular to n: u is the part of y lying in that plane, and p is
    // perpendicular to y as well. The sign of p is chosen so that the solution points the same way
    // as k0.
    AVColumnVector3 u = y - n * DotProduct(y, n);
    AVColumnVector3 p = y * n;
    if (DotProduct(p, k0) < 0.0)
        p = -p;
    p.Normalize();
    const double uy = DotProduct(u, y);
    // Pitching about y cannot change the y component, so u is scaled until it carries the whole y
    // component of k0.
    if (uy != 0.0)
        u *= DotProduct(k0, y) / uy;
    const double k0k0 = DotProduct(k0, k0), uu = DotProduct(u, u);
    // Pitching cannot change the length either. If u alone is already longer than k0, no pitch
    // gives this alpha, and the method returns with attitude and angles as they were.
    if (uu > k0k0) {
        std::cerr << "Cannot modify angle 'alpha' from " << alpha << " to " << newAlpha << std::endl;
        return;
    }
    // p supplies the rest of the length. With wings level, airspeed V along the heading and
    // newAlpha 5 degrees, u is zero and k1 is V times (cos 5, 0, sin 5).
    const AVColumnVector3 k1 = u + p * std::sqrt(k0k0 - uu);
    const AVColumnVector3 k0xz = Normalized(AVColumnVector3(k0(1), 0.0, k0(3)));
    const AVColumnVector3 k1xz = Normalized(AVColumnVector3(k1(1), 0.0, k1(3)));
    // The pitch is the angle about y between the two vectors in the x-z plane; in the example
    // above it comes out as 5 degrees. The clamp keeps rounding from pushing the argument outside
    // the domain of asin.
    const double theta = std::asin(std::clamp((k1xz * k0xz)(2), -1.0, 1.0));
    SetEulerAngles(phi, theta, psi);

    // The airspeed seen from the new attitude with alpha taken out: its third component is zero,
    // so the first two alone give beta and the matrix terms.
    const AVColumnVector3 k2 = Talpha * (orientation.GetMatrix() * A);
    alpha = newAlpha;
    beta = std::atan2(k2(2), k2(1));
    double cb = 1.0, sb = 0.0;
    if (trueAirspeed != 0.0) {
        cb = k2(1) / trueAirspeed;
        sb = k2(2) / trueAirspeed;
    }
    windToBody = WindToBodyMatrix(ca, sa, cb, sb);
    bodyToWind = windToBody.Transposed();
}

// Airspeed and ground velocity are both held, so the wind stays too and only the attitude and the
// angles move.
void AVInitialCondition::SetAlphaRad(double a) { SolveAttitudeForAlpha(a, AirspeedLocal()); }

// Turns the aircraft in heading and pitch so that the unchanged airspeed vector meets it at
// sideslip b, with roll and alpha held.
void AVInitialCondition::SetBetaRad(double b)
{
    // Taken before windToBody changes, because AirspeedLocal would otherwise return a vector that
    // already includes the new sideslip.
    const AVColumnVector3 A = AirspeedLocal();
    const double phi = orientation.GetEuler(1);
    beta = b;
    SetWindToBody(alpha, b);
    const double cphi = std::cos(phi), sphi = std::sin(phi);
    const AVMatrix33 Rphi(1.0, 0.0, 0.0, 0.0, cphi, -sphi, 0.0, sphi, cphi);
    // The wanted airspeed in body axes with the roll undone, leaving only pitch and heading
    // between it and A.
    const AVColumnVector3 vf = Rphi * (windToBody * AVColumnVector3(trueAirspeed, 0.0, 0.0));
    AVColumnVector3 k0xy = Normalized(AVColumnVector3(A(1), A(2), 0.0));
    // Pitch does not alter the y component, so the horizontal part of A must contain vf(2) once
    // the heading is right; the rest of its length lies forward. The floor at zero covers a
    // sideways component longer than the horizontal airspeed.
    const double horizontal = std::max(0.0, A(1) * A(1) + A(2) * A(2) - vf(2) * vf(2));
    const AVColumnVector3 k1xy = Normalized(AVColumnVector3(std::sqrt(horizontal), vf(2), 0.0));
    if (vf(1) < 0.0)
        k0xy(1) = -k0xy(1);
    const double psi = std::atan2((k1xy * k0xy)(3), DotProduct(k0xy, k1xy));
    const double cpsi = std::cos(psi), spsi = std::sin(psi);
    const AVMatrix33 Tpsi(cpsi, spsi, 0.0, -spsi, cpsi, 0.0, 0.0, 0.0, 1.0);
    // With the heading applied, the remaining difference lies in the x-z plane, where the angle
    // between the two unit vectors is the pitch.
    AVColumnVector3 k2xz = Tpsi * A;
    k2xz(2) = 0.0;
    k2xz.Normalize();
    AVColumnVector3 vfxz = vf;
    vfxz(2) = 0.0;
    vfxz.Normalize();
    const double theta = -std::asin(std::clamp((k2xz * vfxz)(2), -1.0, 1.0));
    SetEulerAngles(phi, theta, psi);
}

// --- speeds ---------------------------------------------------------------------------------

void AVInitialCondition::SetTrueAirspeedFps(double v)
{
    AVColumnVector3 A = AirspeedLocal();
    // The wind is taken from the old state and held, so the ground velocity absorbs the change.
    // With 200 ft/s of airspeed over 180 ft/s of ground speed on the same line, asking for 300
    // gives a ground speed of 280.
    const AVColumnVector3 W = A - groundVelocityNED;
    // Near zero speed the old vector is no use for scaling. windToBody still holds a direction
    // there, so the new vector is built from it.
    if (trueAirspeed > 0.1)
        A *= v / trueAirspeed;
    else
        A = orientation.GetInverseMatrix() * (windToBody * AVColumnVector3(v, 0.0, 0.0));
    trueAirspeed = v;
    groundVelocityNED = A - W;
    UpdateAeroAngles(A);
    speedReference = svTrue;
}

void AVInitialCondition::SetCalibratedAirspeedKts(double vc)
{
    // The conversion uses pressure and sound speed at the current altitude, so the altitude should
    // be set before the speed. The sign of vc is dropped.
    const double h = GetAltitudeAboveSeaFt();
    const double mach = MachFromCalibratedSpeed(std::fabs(vc) * kKtsToFps, Pressure(h));
    SetTrueAirspeedFps(mach * SoundSpeed(h));
    // Must follow the call above, which records the speed as a true airspeed.
    // SetAltitudeAboveSeaFt reads this reference to decide which speed to hold.
    speedReference = svCalibrated;
}

void AVInitialCondition::SetEquivalentAirspeedKts(double ve)
{
    const double h = GetAltitudeAboveSeaFt();
    // At a quarter of the sea-level density the root is 2, so 100 knots equivalent become 200
    // knots true.
    SetTrueAirspeedFps(std::sqrt(DensitySL() / Density(h)) * ve * kKtsToFps);
    speedReference = svEquivalent;
}

void AVInitialCondition::SetMachNumber(double mach)
{
    SetTrueAirspeedFps(mach * SoundSpeed(GetAltitudeAboveSeaFt()));
    speedReference = svMach;
}

double AVInitialCondition::GetCalibratedAirspeedKts() const
{
    const double h = GetAltitudeAboveSeaFt();
    return CalibratedSpeedFromMach(trueAirspeed / SoundSpeed(h), Pressure(h)) * kFpsToKts;
}

double AVInitialCondition::GetEquivalentAirspeedKts() const
{
    return trueAirspeed * std::sqrt(Density(GetAltitudeAboveSeaFt()) / DensitySL()) * kFpsToKts;
}

double AVInitialCondition::GetMachNumber() const { return trueAirspeed / SoundSpeed(GetAltitudeAboveSeaFt()); }

// Horizontal components only; a vertical speed does not count.
double AVInitialCondition::GetGroundSpeedFps() const { return groundVelocityNED.Magnitude(1, 2); }

// The third local axis points down, hence the sign. This is the climb of the airspeed vector, so a
// vertical wind component makes it differ from the climb over the ground.
double AVInitialCondition::GetClimbRateFps() const { return -AirspeedLocal()(3); }

double AVInitialCondition::GetFlightPathAngleRad() const
{
    // There is no direction at zero speed, and the division below would fail. Otherwise 100 ft/s
    // of climb at 200 ft/s gives asin(0.5), or 30 degrees.
    if (trueAirspeed == 0.0)
        return 0.0;
    return std::asin(std::clamp(GetClimbRateFps() / trueAirspeed, -1.0, 1.0));
}

// Replaces one body component of the ground velocity (1 to 3; any other index is ignored) and
// holds the other two. The wind is held in local axes, so the airspeed and its angles follow.
void AVInitialCondition::SetBodyVelocity(int index, double v)
{
    if (index < 1 || index > 3)
        return;
    const AVColumnVector3 W = AirspeedLocal() - groundVelocityNED;
    AVColumnVector3 B = orientation.GetMatrix() * groundVelocityNED;
    B(unsigned(index)) = v;
    groundVelocityNED = orientation.GetInverseMatrix() * B;
    const AVColumnVector3 A = groundVelocityNED + W;
    trueAirspeed = A.Magnitude();
    UpdateAeroAngles(A);
    speedReference = svBody;
}

// Like SetBodyVelocity, but the component replaced is north, east or down, so the attitude plays
// no part in the new ground velocity.
void AVInitialCondition::SetLocalVelocity(int index, double v)
{
    if (index < 1 || index > 3)
        return;
    const AVColumnVector3 W = AirspeedLocal() - groundVelocityNED;
    groundVelocityNED(unsigned(index)) = v;
    const AVColumnVector3 A = groundVelocityNED + W;
    trueAirspeed = A.Magnitude();
    UpdateAeroAngles(A);
    speedReference = svLocal;
}

void AVInitialCondition::SetGroundSpeedFps(double g)
{
    const AVColumnVector3 W = AirspeedLocal() - groundVelocityNED;
    const double psi = orientation.GetEuler(3);
    // The speed is laid along the heading, so any earlier drift or vertical velocity is dropped:
    // 100 ft/s at heading 90 degrees becomes (0, 100, 0).
    groundVelocityNED = AVColumnVector3(g * std::cos(psi), g * std::sin(psi), 0.0);
    const AVColumnVector3 A = groundVelocityNED + W;
    trueAirspeed = A.Magnitude();
    UpdateAeroAngles(A);
    speedReference = svGround;
}

// Tilts the airspeed vector to the wanted climb rate, holding its length, the wind and alpha. The
// pitch angle is what gives way.
void AVInitialCondition::SetClimbRateFps(double h)
{
    if (std::fabs(h) > trueAirspeed) {
        std::cerr << "The climb rate cannot be higher than the true speed." << std::endl;
        return;
    }
    AVColumnVector3 A = AirspeedLocal();
    const AVColumnVector3 W = A - groundVelocityNED;
    const double v2 = trueAirspeed * trueAirspeed;
    if (std::fabs(A(3)) < trueAirspeed) {
        // Shrinks or stretches the horizontal part so that the total length stays the same. For A
        // = (80, 0, -60) and a climb rate of 0, the factor is sqrt(10000 / 6400) = 1.25, which
        // gives (100, 0, 0). The condition above keeps the divisor from being zero in vertical
        // flight.
        const double scale = std::sqrt((v2 - h * h) / (v2 - A(3) * A(3)));
        A(1) *= scale;
        A(2) *= scale;
    }
    A(3) = -h;
    groundVelocityNED = A - W;
    // The new vector has to be passed in: AirspeedLocal would still rebuild the old one from the
    // attitude not yet corrected.
    SolveAttitudeForAlpha(alpha, A);
}

// Sets roll (1), pitch (2) or heading (3); any other index is ignored. What happens to the
// velocity depends on how the speed was last given.
void AVInitialCondition::SetEulerAngle(int index, double angle)
{
    if (index < 1 || index > 3)
        return;
    // These three vectors depend on the attitude and must be read before it changes.
    AVColumnVector3 A = AirspeedLocal();
    const AVColumnVector3 W = A - groundVelocityNED;
    const AVColumnVector3 B = orientation.GetMatrix() * groundVelocityNED;
    AVColumnVector3 angles = orientation.GetEulerAngles();
    angles(unsigned(index)) = angle;
    SetEulerAngles(angles(1), angles(2), angles(3));
    // With a body velocity of 100 ft/s forward, turning from north to east moves the ground
    // velocity to (0, 100, 0). Had the speed been given in local axes, it would stay (100, 0, 0),
    // and the turn would show up as a sideslip of -90 degrees.
    if (speedReference != svLocal && speedReference != svGround) {
        // The body velocity stays; the local one turns with the body.
        groundVelocityNED = orientation.GetInverseMatrix() * B;
        A = groundVelocityNED + W;
        trueAirspeed = A.Magnitude();
    }
    UpdateAeroAngles(A);
}

// --- wind -------------------------------------------------------------------------------------

AVColumnVector3 AVInitialCondition::GetLocalWindVector() const { return AirspeedLocal() - groundVelocityNED; }

// The same difference as in GetLocalWindVector, expressed in body axes.
AVColumnVector3 AVInitialCondition::GetBodyWindVector() const
{
    return windToBody * AVColumnVector3(trueAirspeed, 0.0, 0.0) - orientation.GetMatrix() * groundVelocityNED;
}

double AVInitialCondition::GetWindSpeedFps() const { return GetLocalWindVector().Magnitude(1, 2); }

double AVInitialCondition::GetWindDirectionDeg() const
{
    const AVColumnVector3 W = GetLocalWindVector();
    // The angle runs from north towards east and lies between -180 and 180 degrees; it is not
    // wrapped to 0 to 360.
    return W(2) == 0.0 ? 0.0 : std::atan2(W(2), W(1)) * kRadToDeg;
}

void AVInitialCondition::SetWindLocalFps(double north, double east, double down)
{
    // The wind setters hold the ground velocity and let the airspeed change, the opposite of
    // SetTrueAirspeedFps. The sign convention follows from this sum: the stored wind is what has
    // to be added to the ground velocity to get the airspeed vector.
    const AVColumnVector3 A = groundVelocityNED + AVColumnVector3(north, east, down);
    trueAirspeed = A.Magnitude();
    UpdateAeroAngles(A);
}

void AVInitialCondition::SetWindSpeedKts(double mag)
{
    AVColumnVector3 W = GetLocalWindVector();
    AVColumnVector3 H(W(1), W(2), 0.0);
    const double length = H.Magnitude();
    // Rescales the horizontal wind along its present direction. Below 0.001 ft/s there is no
    // usable direction, so the wind is put on the north axis. The vertical component is kept in
    // both cases.
    if (length > 0.001)
        H *= mag * kKtsToFps / length;
    else
        H = AVColumnVector3(mag * kKtsToFps, 0.0, 0.0);
    W(1) = H(1);
    W(2) = H(2);
    const AVColumnVector3 A = groundVelocityNED + W;
    trueAirspeed = A.Magnitude();
    UpdateAeroAngles(A);
}

void AVInitialCondition::SetWindDirectionDeg(double dir)
{
    AVColumnVector3 W = GetLocalWindVector();
    // Only the direction turns; the present horizontal strength is reused. In still air m is zero
    // and the direction is lost, so the wind speed has to be set first.
    const double m = W.Magnitude(1, 2);
    W(1) = m * std::cos(dir * kDegToRad);
    W(2) = m * std::sin(dir * kDegToRad);
    const AVColumnVector3 A = groundVelocityNED + W;
    trueAirspeed = A.Magnitude();
    UpdateAeroAngles(A);
}

void AVInitialCondition::SetHeadwindKts(double head)
{
    const double psi = orientation.GetEuler(3);
    const AVColumnVector3 e(-std::cos(psi), -std::sin(psi), 0.0);
    AVColumnVector3 W = GetLocalWindVector();
    // Takes out the wind's present component along e before adding the new one, which leaves the
    // crosswind and the vertical wind as they were. Repeated calls therefore replace the value and
    // do not add up.
    W = W - e * DotProduct(W, e) + e * (head * kKtsToFps);
    const AVColumnVector3 A = groundVelocityNED + W;
    trueAirspeed = A.Magnitude();
    UpdateAeroAngles(A);
}

void AVInitialCondition::SetCrosswindKts(double cross)
{
    const double psi = orientation.GetEuler(3);
    // Horizontal unit vector at right angles to the heading, pointing to the right: at heading 0
    // it is due east. As in SetHeadwindKts, only the component along it is replaced.
    const AVColumnVector3 e(-std::sin(psi), std::cos(psi), 0.0);
    AVColumnVector3 W = GetLocalWindVector();
    W = W - e * DotProduct(W, e) + e * (cross * kKtsToFps);
    const AVColumnVector3 A = groundVelocityNED + W;
    trueAirspeed = A.Magnitude();
    UpdateAeroAngles(A);
}

void AVInitialCondition::SetWindDownComponent(double down)
{
    AVColumnVector3 A = AirspeedLocal();
    // The airspeed is the ground velocity plus the wind, so setting this one component changes the
    // vertical wind and keeps the horizontal one.
    A(3) = groundVelocityNED(3) + down;
    trueAirspeed = A.Magnitude();
    UpdateAeroAngles(A);
}

// --- altitude ---------------------------------------------------------------------------------

double AVInitialCondition::GetAltitudeAboveSeaFt() const { return position.GetRadius() - SeaLevelRadius(); }

double AVInitialCondition::GetAltitudeAboveGroundFt() const
{
    const AVGroundCallback* ground = fdmex ? fdmex->GetGroundCallback() : nullptr;
    if (!ground)
        return position.GetRadius() - TerrainRadius();
    // Only the returned height is wanted; the contact point, normal and velocities are outputs
    // that the call requires.
    AVLocation contact;
    AVColumnVector3 normal, v, w;
    return ground->GetAGLevel(position, contact, normal, v, w);
}

double AVInitialCondition::GetTerrainElevationFt() const { return TerrainRadius() - SeaLevelRadius(); }

// Moves the aircraft to h feet above sea level. A calibrated, equivalent or Mach speed is held
// through the move by recomputing the true airspeed; with the other references the true airspeed
// itself stays.
void AVInitialCondition::SetAltitudeAboveSeaFt(double h)
{
    const double oldAltitude = GetAltitudeAboveSeaFt();
    // Air data and speeds must be taken at the old altitude, before the radius changes.
    const double P0 = Pressure(oldAltitude), a0 = SoundSpeed(oldAltitude), rho0 = Density(oldAltitude);
    const double rhoSL = DensitySL();
    const double M0 = trueAirspeed / a0;
    const double Vc0 = CalibratedSpeedFromMach(M0, P0);
    const double Ve0 = trueAirspeed * std::sqrt(rho0 / rhoSL);
    // On an ellipsoid, moving along the radius changes the geodetic latitude, so it is saved here
    // and put back below if the latitude was given that way.
    const double geodLatitude = position.GetGeodLatitudeRad();

    position.SetRadius(SeaLevelRadius() + h);
    if (latitudeReference == lrGeodetic)
        SetGeodeticLatitudeRad(geodLatitude);

    const double a1 = SoundSpeed(h), rho1 = Density(h), P1 = Pressure(h);
    switch (speedReference) {
    case svCalibrated: SetTrueAirspeedFps(MachFromCalibratedSpeed(Vc0, P1) * a1); break;
    // Starting at sea level with 200 ft/s, a climb to where the density is a quarter gives 400
    // ft/s true.
    case svEquivalent: SetTrueAirspeedFps(Ve0 * std::sqrt(rhoSL / rho1)); break;
    case svMach: SetTrueAirspeedFps(M0 * a1); break;
    default: break;
    }
    altitudeReference = arSeaLevel;
}

void AVInitialCondition::SetAltitudeAboveGroundFt(double h)
{
    // Adds the terrain elevation at the current position: 50 ft over terrain at 1000 ft is 1050 ft
    // above sea level.
    SetAltitudeAboveSeaFt(TerrainRadius() - SeaLevelRadius() + h);
    // Has to come after the call, which leaves the reference at sea level.
    altitudeReference = arGround;
}

void AVInitialCondition::SetTerrainElevationFt(double e)
{
    // The height is measured against the old terrain. If the altitude was given above ground, the
    // aircraft then moves with the terrain to regain that height; otherwise its height above sea
    // level stays. The callback is shared with child executives, so they see the new terrain too.
    const double agl = GetAltitudeAboveGroundFt();
    if (fdmex && fdmex->GetGroundCallback())
        fdmex->GetGroundCallback()->SetTerrainGeoCentRadius(SeaLevelRadius() + e);
    if (altitudeReference == arGround)
        SetAltitudeAboveGroundFt(agl);
}

// --- latitude and longitude -------------------------------------------------------------------

void AVInitialCondition::SetGeocentricLatitudeRad(double lat)
{
    // Set before the altitude is put back: with a geodetic reference the altitude setter would
    // hold that latitude and shift the geocentric one requested here.
    latitudeReference = lrGeocentric;
    if (altitudeReference == arGround) {
        const double agl = GetAltitudeAboveGroundFt();
        position.SetLatitude(lat);
        SetAltitudeAboveGroundFt(agl);
    } else {
        position.SetLatitude(lat);
    }
}

void AVInitialCondition::SetLongitudeRad(double lon)
{
    if (altitudeReference == arGround) {
        // Terrain and sea-level radius may differ at the new longitude, so the height is measured
        // before the move and applied again after it, against whichever reference is in force.
        const double agl = GetAltitudeAboveGroundFt();
        position.SetLongitude(lon);
        SetAltitudeAboveGroundFt(agl);
    } else {
        const double asl = GetAltitudeAboveSeaFt();
        position.SetLongitude(lon);
        position.SetRadius(SeaLevelRadius() + asl);
    }
}

// Height above the ellipsoid that keeps the present distance R from the centre at geodetic
// latitude phi. With X = RN + h, the distance condition is the quadratic X*X - 2*p1*X + p2 = 0,
// and its larger root minus RN is returned. At the equator this reduces to R minus the semi-major
// axis, at a pole to R minus the semi-minor axis.
double AVInitialCondition::GeodeticAltitudeFor(double phi) const
{
    const double R = position.GetRadius();
    const double s = std::sin(phi);
    const double RN = semiMajorAxis / std::sqrt(1.0 - eccentricitySquared * s * s);
    const double p1 = eccentricitySquared * RN * s * s;
    const double p2 = eccentricitySquared * eccentricitySquared * RN * RN * s * s - R * R;
    // A radius far inside the ellipsoid has no height at this latitude: keep the nearest one.
    return p1 + std::sqrt(std::max(0.0, p1 * p1 - p2)) - RN;
}

void AVInitialCondition::SetGeodeticLatitudeRad(double lat)
{
    // Computed from the current radius, so it must come before the position is overwritten. The
    // move then keeps the distance from the centre, not the height above the ellipsoid.
    const double h = GeodeticAltitudeFor(lat);
    position.SetPositionGeodetic(position.GetLongitude(), lat, h);
    latitudeReference = lrGeodetic;
}

// Case does not matter, and "1" means the same as "ground". An unknown word leaves the earlier
// request in place.
void AVInitialCondition::SetTrimMode(const std::string& word)
{
    const std::string mode = keelson::strutils::lowercase(word);
    if (mode == "1")
        trimRequest = 2;
    else if (mode == "longitudinal")
        trimRequest = 0;
    else if (mode == "full")
        trimRequest = 1;
    else if (mode == "ground")
        trimRequest = 2;
    else if (mode == "pullup")
        trimRequest = 3;
    else if (mode == "custom")
        trimRequest = 4;
    else if (mode == "turn")
        trimRequest = 5;
}

// Body rates, still in local axes, of an aircraft that holds its attitude relative to the local
// frame. That frame turns as the aircraft moves over the curved surface. Flying east at 1000 ft/s
// at 45 degrees north with a radius of 20,000,000 ft gives 0.00005, 0 and -0.00005 rad/s.
AVColumnVector3 AVInitialCondition::LocalRatesAtRest() const
{
    const double R = position.GetRadius();
    const AVMatrix33& Tec2l = position.GetTec2l();
    const double m13 = Tec2l(1, 3), m33 = Tec2l(3, 3);
    // The matrix elements are the cosine of the latitude and minus its sine. At a pole the cosine
    // is zero and the tangent is taken as 0.
    const double tanLat = m13 != 0.0 ? -m33 / m13 : 0.0;
    const AVColumnVector3& G = groundVelocityNED;
    return AVColumnVector3(G(2) / R, -G(1) / R, -G(2) * tanLat / R);
}

// --- properties -------------------------------------------------------------------------------

void AVInitialCondition::TieProperties(AVPropertyManager* pm)
{
    using IC = AVInitialCondition;
    using Indexed = double (IC::*)(int) const;
    using IndexedSet = void (IC::*)(int, double);
    // A write to one of these runs its setter at once, with all the side effects on coupled
    // values. Writing ic/h-sl-ft after ic/vc-kts, for example, recomputes the true airspeed for
    // the new altitude.
    pm->Tie("ic/vc-kts", this, &IC::GetCalibratedAirspeedKts, &IC::SetCalibratedAirspeedKts);
    pm->Tie("ic/ve-kts", this, &IC::GetEquivalentAirspeedKts, &IC::SetEquivalentAirspeedKts);
    pm->Tie("ic/vg-kts", this, &IC::GetGroundSpeedKts, &IC::SetGroundSpeedKts);
    pm->Tie("ic/vt-kts", this, &IC::GetTrueAirspeedKts, &IC::SetTrueAirspeedKts);
    pm->Tie("ic/mach", this, &IC::GetMachNumber, &IC::SetMachNumber);
    pm->Tie("ic/roc-fpm", this, &IC::GetClimbRateFpm, &IC::SetClimbRateFpm);
    pm->Tie("ic/gamma-deg", this, &IC::GetFlightPathAngleDeg, &IC::SetFlightPathAngleDeg);
    pm->Tie("ic/alpha-deg", this, &IC::GetAlphaDeg, &IC::SetAlphaDeg);
    pm->Tie("ic/beta-deg", this, &IC::GetBetaDeg, &IC::SetBetaDeg);
    // The number is the index handed to the accessor: 1 is roll, 2 is pitch, 3 is heading. The
    // casts pick the member signature that takes an index.
    pm->Tie("ic/theta-deg", this, 2, static_cast<Indexed>(&IC::GetEulerAngleDeg),
            static_cast<IndexedSet>(&IC::SetEulerAngleDeg));
    pm->Tie("ic/phi-deg", this, 1, static_cast<Indexed>(&IC::GetEulerAngleDeg),
            static_cast<IndexedSet>(&IC::SetEulerAngleDeg));
    pm->Tie("ic/psi-true-deg", this, 3, static_cast<Indexed>(&IC::GetEulerAngleDeg),
            static_cast<IndexedSet>(&IC::SetEulerAngleDeg));
    pm->Tie("ic/lat-gc-deg", this, &IC::GetGeocentricLatitudeDeg, &IC::SetGeocentricLatitudeDeg);
    pm->Tie("ic/long-gc-deg", this, &IC::GetLongitudeDeg, &IC::SetLongitudeDeg);
    pm->Tie("ic/h-sl-ft", this, &IC::GetAltitudeAboveSeaFt, &IC::SetAltitudeAboveSeaFt);
    pm->Tie("ic/h-agl-ft", this, &IC::GetAltitudeAboveGroundFt, &IC::SetAltitudeAboveGroundFt);
    pm->Tie("ic/terrain-elevation-ft", this, &IC::GetTerrainElevationFt, &IC::SetTerrainElevationFt);
    pm->Tie("ic/vg-fps", this, &IC::GetGroundSpeedFps, &IC::SetGroundSpeedFps);
    pm->Tie("ic/vt-fps", this, &IC::GetTrueAirspeedFps, &IC::SetTrueAirspeedFps);
    const char* const bodyWind[3] = {"ic/vw-bx-fps", "ic/vw-by-fps", "ic/vw-bz-fps"};
    const char* const localWind[3] = {"ic/vw-north-fps", "ic/vw-east-fps", "ic/vw-down-fps"};
    // Tied without a setter, so the wind components can only be read here; the wind direction
    // below can also be written.
    for (int i = 1; i <= 3; ++i)
        pm->Tie(bodyWind[i - 1], this, i, static_cast<Indexed>(&IC::GetBodyWind));
    for (int i = 1; i <= 3; ++i)
        pm->Tie(localWind[i - 1], this, i, static_cast<Indexed>(&IC::GetLocalWind));
    pm->Tie("ic/vw-mag-fps", this, &IC::GetWindSpeedFps);
    pm->Tie("ic/vw-dir-deg", this, &IC::GetWindDirectionDeg, &IC::SetWindDirectionDeg);
    pm->Tie("ic/roc-fps", this, &IC::GetClimbRateFps, &IC::SetClimbRateFps);
    const char* const body[3] = {"ic/u-fps", "ic/v-fps", "ic/w-fps"};
    const char* const local[3] = {"ic/vn-fps", "ic/ve-fps", "ic/vd-fps"};
    for (int i = 1; i <= 3; ++i)
        pm->Tie(body[i - 1], this, i, static_cast<Indexed>(&IC::GetBodyVelocity),
                static_cast<IndexedSet>(&IC::SetBodyVelocity));
    for (int i = 1; i <= 3; ++i)
        pm->Tie(local[i - 1], this, i, static_cast<Indexed>(&IC::GetLocalVelocity),
                static_cast<IndexedSet>(&IC::SetLocalVelocity));
    pm->Tie("ic/gamma-rad", this, &IC::GetFlightPathAngleRad, &IC::SetFlightPathAngleRad);
    pm->Tie("ic/alpha-rad", this, &IC::GetAlphaRad, &IC::SetAlphaRad);
    pm->Tie("ic/theta-rad", this, 2, static_cast<Indexed>(&IC::GetEulerAngle), static_cast<IndexedSet>(&IC::SetEulerAngle));
    pm->Tie("ic/beta-rad", this, &IC::GetBetaRad, &IC::SetBetaRad);
    pm->Tie("ic/phi-rad", this, 1, static_cast<Indexed>(&IC::GetEulerAngle), static_cast<IndexedSet>(&IC::SetEulerAngle));
    pm->Tie("ic/psi-true-rad", this, 3, static_cast<Indexed>(&IC::GetEulerAngle),
            static_cast<IndexedSet>(&IC::SetEulerAngle));
    pm->Tie("ic/lat-gc-rad", this, &IC::GetGeocentricLatitudeRad, &IC::SetGeocentricLatitudeRad);
    pm->Tie("ic/long-gc-rad", this, &IC::GetLongitudeRad, &IC::SetLongitudeRad);
    const char* const rates[3] = {"ic/p-rad_sec", "ic/q-rad_sec", "ic/r-rad_sec"};
    for (int i = 1; i <= 3; ++i)
        pm->Tie(rates[i - 1], this, i, static_cast<Indexed>(&IC::GetBodyRate), static_cast<IndexedSet>(&IC::SetBodyRate));
    pm->Tie("ic/lat-geod-rad", this, &IC::GetGeodeticLatitudeRad, &IC::SetGeodeticLatitudeRad);
    pm->Tie("ic/lat-geod-deg", this, &IC::GetGeodeticLatitudeDeg, &IC::SetGeodeticLatitudeDeg);
    pm->Tie("ic/geod-alt-ft", this, &IC::GetGeodeticAltitudeFt);
    pm->Tie("ic/targetNlf", this, &IC::GetTargetNlf, &IC::SetTargetNlf);
}

// --- initialisation files ---------------------------------------------------------------------

bool AVInitialCondition::LoadInitFile(const KSPath& path, bool useAircraftPath)
{
    // The file's values are laid over the present condition, which is not reset first. A false
    // result can come after some of them have been applied.
    KSPath file = path;
    if (useAircraftPath && !path.isAbsolute() && fdmex)
        file = fdmex->GetFullAircraftPath() / path.utf8Str();
    AVXMLParse parser;
    Element_ptr document;
    try {
        document = LoadTessimDocument(file, parser, true);
    } catch (const ks_exception& e) {
        std::cerr << e.getFormattedMessage() << std::endl;
        document = nullptr;
    }
    if (!document) {
        std::cerr << "File: " << file << " could not be read." << std::endl;
        return false;
    }
    if (document->GetName() != "initialize") {
        std::cerr << "File: " << file << " is not a reset file." << std::endl;
        return false;
    }
    bool result = false;
    try {
        // Infinity stands for a missing version attribute and selects format 1. It has to be
        // tested before the comparison with 3.0, which it would also satisfy. So 1.5 is read as
        // format 1, 2.0 as format 2, and 3.0 or above is refused.
        double version = std::numeric_limits<double>::infinity();
        if (document->HasAttribute("version"))
            version = document->GetAttributeNumber("version");
        if (std::isinf(version) || (version >= 1.0 && version < 2.0))
            result = ReadFormat1(document.get());
        else if (version >= 3.0) {
            std::cerr << document->SourceLocation() << "Only initialization file formats 1 and 2 are currently supported"
                      << std::endl;
            return false;
        } else if (version >= 2.0)
            result = ReadFormat2(document.get());
        else
            result = false;

        // One bit for each engine, and repeated elements add up: engines 0 and 2 give the value 5,
        // while -1 sets all 32 bits. A number out of range is reported but does not make the load
        // fail.
        for (Element* running = document->FindChild("running"); running; running = document->FindNextChild("running")) {
            const double value = running->GetDataNumber();
            const long n = static_cast<long>(value);
            if (n == -1)
                runningEngines = 0xffffffffu;
            else if (n >= 0 && n < 32)
                runningEngines |= 1u << unsigned(n);
            else
                std::cerr << running->SourceLocation() << "There is no engine " << n << " to start running." << std::endl;
        }
    } catch (const ks_exception& e) {
        std::cerr << e.getFormattedMessage() << std::endl;
        return false;
    }
    return result;
}

// True when there is no latitude or it was applied; false, with the position left alone, when it
// lies beyond a quarter turn.
bool AVInitialCondition::ReadLatitudeElement(Element* holder)
{
    Element* latitude = holder->FindChild("latitude");
    if (!latitude)
        return true;
    const double value = holder->FindElementValueInUnit("latitude", "RAD");
    if (std::fabs(value) > 1.5707963267948966) {
        std::string unit = latitude->GetAttribute("unit");
        std::cerr << latitude->SourceLocation() << "The latitude value " << latitude->GetDataLine() << " "
                  << (unit.empty() ? std::string("RAD") : unit) << " is outside the range ["
                  << (unit == "DEG" ? "-90 DEG ; +90 DEG]" : "-PI/2 RAD; +PI/2 RAD]") << std::endl;
        return false;
    }
    const std::string type = latitude->GetAttribute("type");
    if (type == "geod" || type == "geodetic") {
        // Keeps the current radius, so callers read the altitude before the latitude.
        SetGeodeticLatitudeRad(value);
    } else {
        position.SetLatitude(value);
        latitudeReference = lrGeocentric;
    }
    return true;
}

// The reading order is fixed here and does not follow the order in the file. Later steps build on
// earlier ones, and where two elements set the same quantity the later step wins, so mach
// overrides vc.
bool AVInitialCondition::ReadFormat1(Element* document)
{
    if (document->FindChild("longitude"))
        SetLongitudeRad(document->FindElementValueInUnit("longitude", "RAD"));
    // Comes before the altitude, because a height above ground is added to this terrain.
    if (document->FindChild("elevation"))
        SetTerrainElevationFt(document->FindElementValueInUnit("elevation", "FT"));
    // A plain altitude means height above ground. Only the first of the three names that is
    // present is used.
    if (document->FindChild("altitude"))
        SetAltitudeAboveGroundFt(document->FindElementValueInUnit("altitude", "FT"));
    else if (document->FindChild("altitudeAGL"))
        SetAltitudeAboveGroundFt(document->FindElementValueInUnit("altitudeAGL", "FT"));
    else if (document->FindChild("altitudeMSL"))
        SetAltitudeAboveSeaFt(document->FindElementValueInUnit("altitudeMSL", "FT"));

    const bool result = ReadLatitudeElement(document);

    AVColumnVector3 angles = orientation.GetEulerAngles();
    const char* const names[3] = {"phi", "theta", "psi"};
    for (unsigned i = 0; i < 3; ++i)
        if (document->FindChild(names[i]))
            angles(i + 1) = document->FindElementValueInUnit(names[i], "RAD");
    // The attitude must be known before the body velocities, which are turned into local axes with
    // it.
    SetEulerAngles(angles(1), angles(2), angles(3));

    const char* const body[3] = {"ubody", "vbody", "wbody"};
    for (int i = 0; i < 3; ++i)
        if (document->FindChild(body[i]))
            SetBodyVelocity(i + 1, document->FindElementValueInUnit(body[i], "FT/SEC"));
    const char* const local[3] = {"vnorth", "veast", "vdown"};
    for (int i = 0; i < 3; ++i)
        if (document->FindChild(local[i]))
            SetLocalVelocity(i + 1, document->FindElementValueInUnit(local[i], "FT/SEC"));
    // The altitude is settled by now, as the calibrated and Mach conversions need the air data at
    // that height.
    if (document->FindChild("vc"))
        SetCalibratedAirspeedKts(document->FindElementValueInUnit("vc", "KTS"));
    if (document->FindChild("vt"))
        SetTrueAirspeedFps(document->FindElementValueInUnit("vt", "KTS") * kKtsToFps);
    if (document->FindChild("mach"))
        SetMachNumber(document->FindElementNumber("mach"));
    if (document->FindChild("gamma"))
        SetFlightPathAngleDeg(document->FindElementValueInUnit("gamma", "DEG"));
    if (document->FindChild("roc"))
        SetClimbRateFps(document->FindElementValueInUnit("roc", "FT/SEC"));
    if (document->FindChild("vground"))
        SetGroundSpeedFps(document->FindElementValueInUnit("vground", "KTS") * kKtsToFps);
    if (document->FindChild("alpha"))
        SetAlphaRad(document->FindElementValueInUnit("alpha", "DEG") * kDegToRad);
    // Follows alpha on purpose: solving for alpha can move beta in a bank, whereas SetBetaRad
    // holds alpha.
    if (document->FindChild("beta"))
        SetBetaRad(document->FindElementValueInUnit("beta", "DEG") * kDegToRad);
    // Speed before direction, because the direction setter only turns the wind that is already
    // there.
    if (document->FindChild("vwind"))
        SetWindSpeedKts(document->FindElementValueInUnit("vwind", "KTS"));
    if (document->FindChild("winddir"))
        SetWindDirectionDeg(document->FindElementValueInUnit("winddir", "DEG"));
    if (document->FindChild("hwind"))
        SetHeadwindKts(document->FindElementValueInUnit("hwind", "KTS"));
    if (document->FindChild("xwind"))
        SetCrosswindKts(document->FindElementValueInUnit("xwind", "KTS"));
    if (document->FindChild("targetNlf"))
        targetNlf = document->FindElementNumber("targetNlf");
    if (document->FindChild("trim"))
        SetTrimMode(document->FindElementText("trim"));

    // This format has no element for rates, so they are always derived, and last, when velocity
    // and attitude are final.
    bodyRates = orientation.GetMatrix() * LocalRatesAtRest();
    return result;
}

// Reads position, attitude, velocity and rates, each in the frame its element names. A missing
// position ends the read at once; an unsupported frame in a later element only makes the result
// false, and reading goes on.
bool AVInitialCondition::ReadFormat2(Element* document)
{
    if (document->FindChild("earth_position_angle"))
        earthPositionAngle = document->FindElementValueInUnit("earth_position_angle", "RAD");
    if (document->FindChild("planet_position_angle"))
        earthPositionAngle = document->FindElementValueInUnit("planet_position_angle", "RAD");
    // Earth's rotation in rad/s, used when there is no inertial model to ask.
    AVColumnVector3 omega(0.0, 0.0, 7.292115e-5);
    if (fdmex && fdmex->GetInertial())
        omega = fdmex->GetInertial()->GetPlanetRotation();
    if (document->FindChild("planet_rotation_rate")) {
        // A rate from the file is also passed to the executive, so the models turn with the same
        // planet as the conversions below.
        omega = AVColumnVector3(0.0, 0.0, document->FindElementValueInUnit("planet_rotation_rate", "RAD"));
        if (fdmex)
            fdmex->SetPlanetRotation(omega);
    }
    // Done before the position is read, since altitudeAGL is measured from this terrain. Without a
    // ground callback the element is ignored.
    if (document->FindChild("elevation") && fdmex && fdmex->GetGroundCallback())
        fdmex->GetGroundCallback()->SetTerrainGeoCentRadius(SeaLevelRadius() +
                                                           document->FindElementValueInUnit("elevation", "FT"));

    // Rotation about the polar axis from inertial to earth-fixed axes by the position angle; the
    // transpose goes back.
    const double ce = std::cos(earthPositionAngle), se = std::sin(earthPositionAngle);
    const AVMatrix33 Ti2ec(ce, se, 0.0, -se, ce, 0.0, 0.0, 0.0, 1.0);
    const AVMatrix33 Tec2i = Ti2ec.Transposed();

    bool result = true;
    Element* positionEl = document->FindChild("position");
    if (!positionEl) {
        std::cerr << std::endl << "  Initial position not specified in this initialization file." << std::endl;
        return false;
    }
    const std::string positionFrame = keelson::strutils::lowercase(positionEl->GetAttribute("frame"));
    if (positionFrame == "eci") {
        position = Ti2ec * positionEl->FindElementVectorInUnit("FT");
    } else if (positionFrame == "ecef") {
        // One Cartesian component is enough to choose this form; otherwise the position is read as
        // longitude, height and latitude.
        if (positionEl->FindChild("x") || positionEl->FindChild("y") || positionEl->FindChild("z")) {
            position = positionEl->FindElementVectorInUnit("FT");
        } else {
            if (positionEl->FindChild("longitude"))
                position.SetLongitude(positionEl->FindElementValueInUnit("longitude", "RAD"));
            // The radius takes precedence over altitudeAGL, and that over altitudeMSL. The
            // longitude is set first because terrain and sea level are looked up at the position.
            // With none of the three, the old radius stays after the message.
            if (positionEl->FindChild("radius"))
                position.SetRadius(positionEl->FindElementValueInUnit("radius", "FT"));
            else if (positionEl->FindChild("altitudeAGL"))
                position.SetRadius(TerrainRadius() + positionEl->FindElementValueInUnit("altitudeAGL", "FT"));
            else if (positionEl->FindChild("altitudeMSL"))
                position.SetRadius(SeaLevelRadius() + positionEl->FindElementValueInUnit("altitudeMSL", "FT"));
            else
                std::cerr << std::endl << "  No altitude or radius initial condition is given." << std::endl;
            result = ReadLatitudeElement(positionEl);
        }
    } else {
        std::cerr << std::endl << "  Neither ECI nor ECEF frame is specified for initial position." << std::endl;
        return false;
    }

    auto unsupported = [&](const char* what, const std::string& frame) {
        std::cerr << std::endl
                  << highint << "  " << what << " frame type: \"" << frame << "\" is not supported!" << resetint
                  << std::endl
                  << std::endl;
        return false;
    };

    if (Element* orientationEl = document->FindChild("orientation")) {
        const std::string frame = keelson::strutils::lowercase(orientationEl->GetAttribute("frame"));
        const AVColumnVector3 angles = orientationEl->FindElementVectorInUnit("RAD");
        AVQuaternion qAngles(angles(1), angles(2), angles(3));
        qAngles.Normalize();
        if (frame == "eci") {
            // The file gives angles relative to inertial axes, while orientation is kept relative
            // to local ones. The rotation from local to inertial axes is therefore put in front of
            // them; the earth-fixed case does the same with its own matrix.
            AVQuaternion q(Tec2i * position.GetTl2ec());
            q.Normalize();
            orientation = q * qAngles;
        } else if (frame == "ecef") {
            AVQuaternion q(position.GetTl2ec());
            q.Normalize();
            orientation = q * qAngles;
        } else if (frame == "local") {
            orientation = qAngles;
        } else {
            result = unsupported("Orientation", frame);
        }
    }

    // The position must be final here, as this matrix turns both the velocity and the rates into
    // local axes.
    const AVMatrix33& Tec2l = position.GetTec2l();
    if (Element* velocityEl = document->FindChild("velocity")) {
        const std::string frame = keelson::strutils::lowercase(velocityEl->GetAttribute("frame"));
        const AVColumnVector3 v = velocityEl->FindElementVectorInUnit("FT/SEC");
        if (frame == "eci") {
            groundVelocityNED = Tec2l * (v - omega * (Tec2i * position.GetECEF()));
            speedReference = svLocal;
        } else if (frame == "ecef") {
            groundVelocityNED = Tec2l * v;
            speedReference = svLocal;
        } else if (frame == "local") {
            groundVelocityNED = v;
            speedReference = svLocal;
        } else if (frame == "body") {
            groundVelocityNED = orientation.GetInverseMatrix() * v;
            // The reference chosen with each frame decides what a later attitude change holds:
            // here the body components, in the other cases the local ones.
            speedReference = svBody;
        } else {
            result = unsupported("Velocity", frame);
        }
    } else {
        groundVelocityNED = AVColumnVector3();
    }
    // Still air: the airspeed vector is the ground velocity.
    trueAirspeed = groundVelocityNED.Magnitude();
    UpdateAeroAngles(groundVelocityNED);

    const AVMatrix33& L2B = orientation.GetMatrix();
    const AVColumnVector3 omegaL = LocalRatesAtRest();
    if (Element* rateEl = document->FindChild("attitude_rate")) {
        const std::string frame = keelson::strutils::lowercase(rateEl->GetAttribute("frame"));
        const AVColumnVector3 w = rateEl->FindElementVectorInUnit("RAD/SEC");
        if (frame == "eci")
            bodyRates = L2B * ((Tec2l * Ti2ec) * (w - omega));
        else if (frame == "ecef")
            bodyRates = L2B * (Tec2l * w);
        else if (frame == "local")
            bodyRates = L2B * (w + omegaL);
        else if (frame == "body")
            bodyRates = w;
        else if (frame.empty())
            bodyRates = L2B * omegaL;
        else
            result = unsupported("Attitude rate", frame);
    } else {
        bodyRates = L2B * omegaL;
    }
    return result;
}

} // namespace Tessim
