/*
 * Derives secondary flight quantities from the inputs held in the "in" structure and publishes
 * them as properties. Bind ties the getters and a few member variables to property paths, so a
 * property read returns what the last Run or ResetToStart stored, or works the value out on
 * demand, as the distances from the start do. Run goes in dependency order: air-relative velocity,
 * then flow angles and dynamic pressure, Mach, total temperature and pressure, airspeeds, and
 * finally accelerations and position ratios. ResetToStart also records the start point that the
 * distance methods measure from.
 */
#include "src/FDM/Tessim/vehicle/auxiliary.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/models/ground_callback.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include <cmath>
#include <iostream>

namespace Tessim {

namespace {

constexpr double kRadToDeg = 57.29577951308232;

} // namespace

AVAuxiliary::AVAuxiliary(AVFDMExec* exec) : AVModel(exec)
{
    Name = "AVAuxiliary";
    Bind();
    PrintDebug(0);
}

AVAuxiliary::~AVAuxiliary()
{
    PropertyManager->UntieOwner(this);
    // The three VRP position properties are tied with the location member as their owner, not this
    // object, so the first call does not cover them.
    PropertyManager->UntieOwner(&vLocationVRP);
    PrintDebug(1);
}

void AVAuxiliary::PrintDebug(int from)
{
    // DebugLevel is a bit mask: 2 reports construction and destruction, 16 checks Mach and qbar,
    // and 18 does both.
    if (DebugLevel <= 0)
        return;
    if (DebugLevel & 2) {
        if (from == 0)
            std::cout << "Instantiated: AVAuxiliary" << std::endl;
        else if (from == 1)
            std::cout << "Destroyed:    AVAuxiliary" << std::endl;
    }
    if (DebugLevel & 16) {
        if (Mach > 100 || Mach < 0.0)
            std::cout << "AVPropagate::Mach is out of bounds: " << Mach << std::endl;
        if (qbar > 1e6 || qbar < 0.0)
            std::cout << "AVPropagate::qbar is out of bounds: " << qbar << std::endl;
    }
}

void AVAuxiliary::Bind()
{
    AVPropertyManager* pm = PropertyManager;
    using A = AVAuxiliary;
    using I = double (A::*)(int) const;
    pm->Tie("propulsion/tat-r", this, &A::GetTotalTemperature);
    pm->Tie("propulsion/tat-c", this, &A::GetTAT_C);
    pm->Tie("propulsion/pt-lbs_sqft", this, &A::GetTotalPressure);
    pm->Tie("velocities/vc-fps", this, &A::GetVcalibratedFPS);
    pm->Tie("velocities/vc-kts", this, &A::GetVcalibratedKTS);
    pm->Tie("velocities/ve-fps", this, &A::GetVequivalentFPS);
    pm->Tie("velocities/ve-kts", this, &A::GetVequivalentKTS);
    pm->Tie("velocities/vtrue-fps", this, &A::GetVtrueFPS);
    pm->Tie("velocities/vtrue-kts", this, &A::GetVtrueKTS);
    pm->Tie("velocities/machU", this, &A::GetMachU);
    const char* const pqr[3] = {"p", "q", "r"};
    const char* const euler[3] = {"phidot", "thetadot", "psidot"};
    const char* const uvw[3] = {"u", "v", "w"};
    const char* const xyz[3] = {"x", "y", "z"};
    // The index is 1-based to match the vector elements, while the name arrays are 0-based. For i
    // = 2 the first tie publishes "velocities/q-aero-rad_sec" from GetAeroPQR(2). The cast fixes
    // which signature of the getter is bound.
    for (int i = 1; i <= 3; ++i) {
        pm->Tie(std::string("velocities/") + pqr[i - 1] + "-aero-rad_sec", this, i, static_cast<I>(&A::GetAeroPQR));
        pm->Tie(std::string("velocities/") + euler[i - 1] + "-rad_sec", this, i, static_cast<I>(&A::GetEulerRates));
        pm->Tie(std::string("velocities/") + uvw[i - 1] + "-aero-fps", this, i, static_cast<I>(&A::GetAeroUVW));
        pm->Tie(std::string("accelerations/a-pilot-") + xyz[i - 1] + "-ft_sec2", this, i,
                static_cast<I>(&A::GetPilotAccel));
        pm->Tie(std::string("accelerations/n-pilot-") + xyz[i - 1] + "-norm", this, i, static_cast<I>(&A::GetNpilot));
    }
    pm->Tie("velocities/vt-fps", this, &A::GetVtrueFPS);
    // The values aerodynamic functions read most: published from the variables themselves.
    pm->TieAccessor("velocities/mach", AVTiedVariable(&Mach), true, false, this);
    pm->Tie("velocities/vg-fps", this, &A::GetVground);
    pm->Tie("accelerations/Nx", this, &A::GetNx);
    pm->Tie("accelerations/Ny", this, &A::GetNy);
    pm->Tie("accelerations/Nz", this, &A::GetNz);
    pm->Tie("forces/load-factor", this, &A::GetLoadFactor);
    pm->TieAccessor("aero/alpha-rad", AVTiedVariable(&alpha), true, false, this);
    pm->TieAccessor("aero/beta-rad", AVTiedVariable(&beta), true, false, this);
    pm->Tie("aero/mag-beta-rad", this, &A::GetMagBeta);
    // The integer is the position in the table inside GetAngleDeg, so the order there and the
    // indices 0 to 5 used in these ties must change together.
    pm->Tie("aero/alpha-deg", this, 0, &A::GetAngleDeg);
    pm->Tie("aero/beta-deg", this, 1, &A::GetAngleDeg);
    pm->Tie("aero/mag-beta-deg", this, 2, &A::GetAngleDeg);
    pm->Tie("aero/Re", this, &A::GetReynoldsNumber);
    pm->TieAccessor("aero/qbar-psf", AVTiedVariable(&qbar), true, false, this);
    pm->Tie("aero/qbarUW-psf", this, &A::GetqbarUW);
    pm->Tie("aero/qbarUV-psf", this, &A::GetqbarUV);
    pm->Tie("aero/alphadot-rad_sec", this, &A::Getadot);
    pm->Tie("aero/betadot-rad_sec", this, &A::Getbdot);
    pm->Tie("aero/alphadot-deg_sec", this, 3, &A::GetAngleDeg);
    pm->Tie("aero/betadot-deg_sec", this, 4, &A::GetAngleDeg);
    pm->Tie("aero/h_b-cg-ft", this, &A::GetHOverBCG);
    pm->Tie("aero/h_b-mac-ft", this, &A::GetHOverBMAC);
    pm->Tie("flight-path/gamma-rad", this, &A::GetGamma);
    pm->Tie("flight-path/gamma-deg", this, 5, &A::GetAngleDeg);
    pm->Tie("flight-path/psi-gt-rad", this, &A::GetGroundTrack);
    pm->Tie("position/distance-from-start-lon-mt", this, &A::GetLongitudeDistanceFromStart);
    pm->Tie("position/distance-from-start-lat-mt", this, &A::GetLatitudeDistanceFromStart);
    pm->Tie("position/distance-from-start-mag-mt", this, &A::GetDistanceFromStart);
    // Tied to the location itself, so a read always shows where the point is now.
    pm->Tie("position/vrp-gc-latitude_deg", &vLocationVRP, &AVLocation::GetLatitudeDeg);
    pm->Tie("position/vrp-longitude_deg", &vLocationVRP, &AVLocation::GetLongitudeDeg);
    pm->Tie("position/vrp-radius-ft", &vLocationVRP, &AVLocation::GetRadius);
}

// Returns metres from the start to the given longitude and latitude, in radians. Both points lie
// on one sphere, whose radius is the sea-level radius under the vehicle, or the vehicle's own
// radius when there is no ground callback. Callers get a single-axis distance by passing the
// start's value for the other coordinate.
double AVAuxiliary::distanceFromStart(double lon, double lat) const
{
    const AVGroundCallback* ground = FDMExec->GetGroundCallback();
    const double radius = ground ? ground->SeaLevelRadiusAt(in.vLocation) : in.vLocation.GetRadius();
    const AVLocation start(startLon, startLat, radius);
    return start.DistanceTo(lon, lat) * 0.3048;
}

double AVAuxiliary::GetDistanceFromStart() const
{
    return distanceFromStart(in.vLocation.GetLongitude(), in.vLocation.GetLatitude());
}

double AVAuxiliary::GetLatitudeDistanceFromStart() const
{
    return distanceFromStart(startLon, in.vLocation.GetLatitude());
}

double AVAuxiliary::GetLongitudeDistanceFromStart() const
{
    return distanceFromStart(in.vLocation.GetLongitude(), startLat);
}

// An index outside 0 to 5 yields 0 instead of reading past the table. Index 5 with gamma = 0.1 rad
// gives about 5.73 degrees.
double AVAuxiliary::GetAngleDeg(int which) const
{
    const double values[6] = {alpha, beta, std::fabs(beta), adot, bdot, gamma};
    return which >= 0 && which < 6 ? values[which] * kRadToDeg : 0.0;
}

// Zero mass gives 0, which avoids a division by zero before the mass is known.
double AVAuxiliary::GetLoadFactor() const { return in.Mass == 0.0 ? 0.0 : in.vFw(3) / (in.Mass * 32.174049); }

bool AVAuxiliary::ResetToStart()
{
    if (!AVModel::ResetToStart())
        return false;
    // With Mach set to zero below, total and static values coincide, so the static inputs are the
    // right starting point.
    tat = in.Temperature;
    pt = in.Pressure;
    tatc = (tat - 491.67) / 1.8;
    vcas = veas = qbar = qbarUW = qbarUV = Mach = MachU = alpha = beta = adot = bdot = Vt = Vground = gamma = psigt =
        hoverbcg = hoverbmac = Re = Ny = Nz = 0.0;
    vPilotAccel = vPilotAccelN = vAeroUVW = vAeroPQR = vEulerRates = AVColumnVector3();
    // The executive has just placed the vehicle at its initial condition: that is the start.
    startLon = in.vLocation.GetLongitude();
    startLat = in.vLocation.GetLatitude();
    return true;
}

// Returns true without computing anything when the base class does, and false otherwise. While
// holding, the results of the last computed frame stay in place.
[[gnu::hot]] bool AVAuxiliary::Run(bool holding)
{
    if (AVModel::Run(holding))
        return true;
    if (holding)
        return false;
    const AVColumnVector3& pqr = in.vPQR;
    vEulerRates(2) = in.CosPhi * pqr(2) - in.SinPhi * pqr(3);
    // Yaw and roll rates divide by the cosine of pitch, so at exactly zero they keep their
    // previous values. Yaw must come first because the roll rate is built from it.
    if (in.CosTht != 0.0) {
        vEulerRates(3) = (in.SinPhi * pqr(2) + in.CosPhi * pqr(3)) / in.CosTht;
        vEulerRates(1) = vEulerRates(3) * in.SinTht + pqr(1);
    }
    vAeroPQR = in.vPQR - in.TurbPQR;
    // The wind is given in local axes and has to be turned into body axes before it is subtracted
    // from the body velocity.
    vAeroUVW = in.vUVW - in.Tl2b * in.TotalWindNED;
    const double u = vAeroUVW(1), v = vAeroUVW(2), w = vAeroUVW(3);
    alpha = beta = adot = bdot = 0.0;
    const double uw2 = u * u + w * w;
    Vt = std::sqrt(uw2 + v * v);
    // Near zero airspeed the flow direction is meaningless, so the angles and their rates stay at
    // the zeros just set. The inner test guards the divisions by uw2: in pure sideways flow beta
    // is still found, but alpha and both rates remain zero.
    if (Vt > 0.001) {
        beta = std::atan2(v, std::sqrt(uw2));
        if (uw2 >= 1e-6) {
            alpha = std::atan2(w, u);
            const AVColumnVector3& d = in.vUVWdot;
            const double Vtdot = (u * d(1) + v * d(2) + w * d(3)) / Vt;
            // These are the time derivatives of atan2(w, u) and of asin(v / Vt).
            adot = (u * d(3) - w * d(1)) / uw2;
            bdot = (Vt * d(2) - v * Vtdot) / (std::sqrt(uw2) * Vt);
        }
    }
    const double ca = std::cos(alpha), sa = std::sin(alpha), cb = std::cos(beta), sb = std::sin(beta);
    // The first column is the direction of the air-relative velocity in body axes. With both
    // angles zero this is the identity. Being a rotation, its transpose is its inverse.
    mTw2b = AVMatrix33(ca * cb, -ca * sb, -sa, sb, cb, 0.0, sa * cb, -sa * sb, ca);
    mTb2w = mTw2b.Transposed();
    Re = Vt * in.Wingchord / in.KinematicViscosity;
    const double h = 0.5 * in.Density;
    qbar = h * Vt * Vt;
    qbarUW = h * uw2;
    qbarUV = h * (u * u + v * v);
    Mach = Vt / in.SoundSpeed;
    MachU = u / in.SoundSpeed;
    Vground = std::sqrt(in.vVel(1) * in.vVel(1) + in.vVel(2) * in.vVel(2));
    psigt = std::atan2(in.vVel(2), in.vVel(1));
    // atan2 returns -pi to pi, and the shift brings the track to 0 to 2 pi: due west, -pi/2,
    // becomes 3 pi/2.
    if (psigt < 0.0)
        psigt += 2.0 * M_PI;
    gamma = std::atan2(-in.vVel(3), Vground);
    // The factor 0.2 is (1.4 - 1) / 2 for air. At Mach 0.5 and 518.67 R the total temperature is
    // 518.67 * 1.05, about 544.6 R, or 29.4 C on the next line.
    tat = in.Temperature * (1.0 + 0.2 * Mach * Mach);
    tatc = (tat - 491.67) / 1.8;
    pt = TotalPressureFromMach(Mach, in.Pressure);
    if (std::fabs(Mach) > 0.0) {
        // The calibrated airspeed from the impact pressure of the total pressure just found.
        vcas = MachFromImpactPressure(pt - in.Pressure, StdDaySLpressure) * StdDaySLsoundspeed;
        // The speed that would produce the same qbar at sea-level density, so qbar must already be
        // this frame's value.
        veas = std::sqrt(2.0 * qbar / in.DensitySL);
    } else {
        vcas = veas = 0.0;
    }
    vNcg = in.vBodyAccel / in.StandardGravity;
    Nx = vNcg(1);
    Ny = vNcg(2);
    // Body z points down, so the sign is flipped: a z acceleration of minus one standard gravity
    // gives Nz = +1.
    Nz = -vNcg(3);
    // Vector products here are cross products: the eye point adds the angular acceleration term
    // and the centripetal term. The parentheses matter, because the cross product is not
    // associative.
    vPilotAccel = in.vBodyAccel + in.vPQRidot * in.ToEyePt + in.vPQRi * (in.vPQRi * in.ToEyePt);
    vPilotAccelN = vPilotAccel / in.StandardGravity;
    vLocationVRP = in.vLocation.FromLocalOffset(in.Tb2l * in.VRPBody);
    // Height in wingspans: 15 ft above ground with a 30 ft span gives 0.5. With a zero span both
    // ratios keep their earlier values.
    if (in.Wingspan != 0.0) {
        hoverbcg = in.DistanceAGL / in.Wingspan;
        hoverbmac = (in.DistanceAGL + (in.Tb2l * in.RPBody)(3)) / in.Wingspan;
    }
    return false;
}

} // namespace Tessim
