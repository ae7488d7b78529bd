#include "src/FDM/Tessim/vehicle/propagate.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include <cmath>
#include <iostream>

namespace Tessim {

namespace {

const AVQuaternion kIdentity(1.0, 0.0, 0.0, 0.0);
const char* const kIntegratorProperties[4] = {"simulation/integrator/rate/rotational",
                                              "simulation/integrator/rate/translational",
                                              "simulation/integrator/position/rotational",
                                              "simulation/integrator/position/translational"};

AVQuaternion scaled(const AVQuaternion& q, double s) { return q * s; }

} // namespace

AVPropagate::AVPropagate(AVFDMExec* exec) : AVModel(exec)
{
    Name = "AVPropagate";
    Ti2ec = Tec2i = AVMatrix33(1, 0, 0, 0, 1, 0, 0, 0, 1);  // no earth rotation yet
    VState.dqPQRidot.Fill({});
    VState.dqUVWidot.Fill({});
    VState.dqInertialVelocity.Fill({});
    VState.dqQtrndot.Fill(kIdentity);
    Bind();
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Instantiated: AVPropagate" << std::endl;
}

AVPropagate::~AVPropagate()
{
    PropertyManager->UntieOwner(this);
    if (DebugLevel > 0 && (DebugLevel & 2))
        std::cout << "Destroyed:    AVPropagate" << std::endl;
}

void AVPropagate::Bind()
{
    AVPropertyManager* pm = PropertyManager;
    using Indexed = double (AVPropagate::*)(int) const;
    const char* const axes[3] = {"x", "y", "z"};
    for (int i = 1; i <= 3; ++i) {
        pm->Tie(std::string("position/eci-") + axes[i - 1] + "-ft", this, i,
                static_cast<Indexed>(&AVPropagate::GetInertialPositionComponent));
        pm->Tie(std::string("position/ecef-") + axes[i - 1] + "-ft", this, i,
                static_cast<Indexed>(&AVPropagate::GetECEFComponent));
        pm->Tie(std::string("velocities/eci-") + axes[i - 1] + "-fps", this, i,
                static_cast<Indexed>(&AVPropagate::GetInertialVelocityComponent));
    }
    const char* const uvw[3] = {"u", "v", "w"};
    const char* const pqr[3] = {"p", "q", "r"};
    const char* const ned[3] = {"north", "east", "down"};
    const char* const euler[3] = {"phi", "theta", "psi"};
    for (int i = 1; i <= 3; ++i) {
        pm->Tie(std::string("velocities/") + uvw[i - 1] + "-fps", this, i,
                static_cast<Indexed>(&AVPropagate::GetUVWComponent));
        pm->Tie(std::string("velocities/") + pqr[i - 1] + "-rad_sec", this, i,
                static_cast<Indexed>(&AVPropagate::GetPQRComponent));
        pm->Tie(std::string("velocities/") + pqr[i - 1] + "i-rad_sec", this, i,
                static_cast<Indexed>(&AVPropagate::GetPQRiComponent));
        pm->Tie(std::string("velocities/v-") + ned[i - 1] + "-fps", this, i,
                static_cast<Indexed>(&AVPropagate::GetVelComponent));
        pm->Tie(std::string("attitude/") + euler[i - 1] + "-rad", this, i, static_cast<Indexed>(&AVPropagate::GetEuler));
    }
    pm->Tie("velocities/eci-velocity-mag-fps", this, &AVPropagate::GetInertialVelocityMagnitude);
    pm->Tie("position/h-sl-ft", this, &AVPropagate::GetAltitudeASL, &AVPropagate::SetAltitudeASL);
    pm->Tie("position/h-agl-ft", this, &AVPropagate::GetDistanceAGL, &AVPropagate::SetAltitudeAGL);
    pm->Tie("position/lat-gc-rad", this, &AVPropagate::GetLatitude, &AVPropagate::SetLatitude);
    pm->Tie("position/long-gc-rad", this, &AVPropagate::GetLongitude, &AVPropagate::SetLongitude);
    pm->Tie("position/lat-gc-deg", this, &AVPropagate::GetLatitudeDeg, &AVPropagate::SetLatitudeDeg);
    pm->Tie("position/long-gc-deg", this, &AVPropagate::GetLongitudeDeg, &AVPropagate::SetLongitudeDeg);
    pm->Tie("position/lat-geod-rad", this, &AVPropagate::GetGeodLatitudeRad);
    pm->Tie("position/geod-alt-ft", this, &AVPropagate::GetGeodAltitude);
    pm->Tie("position/radius-to-vehicle-ft", this, &AVPropagate::GetRadius);
    pm->Tie("position/epa-rad", this, &AVPropagate::GetEarthPositionAngle);
    for (int g = 0; g < 4; ++g)
        pm->Tie(kIntegratorProperties[g], this, g, &AVPropagate::GetIntegrator, &AVPropagate::SetIntegrator);
}

void AVPropagate::SetIntegrator(int group, int kind)
{
    if (group < 0 || group > 3)
        return;
    // Only the attitude can use the exponential and local-linearisation methods; choosing them
    // for a vector group is refused here rather than failing halfway through a step.
    if (group != 2 && (kind == eBuss1 || kind == eBuss2 || kind == eLocalLinearization)) {
        std::cerr << "Can only use Buss (1 & 2) or local linearization integration methods in for rotational "
                     "position! ("
                  << kIntegratorProperties[group] << " stays " << integrators[group] << ")" << std::endl;
        return;
    }
    integrators[group] = kind;
}

bool AVPropagate::ResetToStart()
{
    if (!AVModel::ResetToStart())
        return false;
    VState.vLocation.SetEllipse(in.SemiMajor, in.SemiMinor);
    VState.vLocation.SetRadius(FDMExec->GetGroundCallback()->GetTerrainGeoCentRadius(VState.vLocation) + 4.0);
    integrators[0] = eRectEuler;
    integrators[1] = eAdamsBashforth2;
    integrators[2] = eRectEuler;
    integrators[3] = eAdamsBashforth3;
    epa = 0.0;
    Ti2ec = Tec2i = AVMatrix33(1, 0, 0, 0, 1, 0, 0, 0, 1);
    return true;
}

void AVPropagate::UpdateLocationMatrices()
{
    Tl2ec = VState.vLocation.GetTl2ec();
    Tec2l = Tl2ec.Transposed();
    Ti2l = Tec2l * Ti2ec;
    Tl2i = Ti2l.Transposed();
}

void AVPropagate::UpdateBodyMatrices()
{
    Ti2b = VState.qAttitudeECI.GetMatrix();
    Tb2i = Ti2b.Transposed();
    Tl2b = Ti2b * Tl2i;
    Tb2l = Tl2b.Transposed();
    Tec2b = Ti2b * Tec2i;
    Tb2ec = Tec2b.Transposed();
    Qec2b = Tec2b.ToQuaternion();
}

void AVPropagate::ComputeAttitudeRate() { VState.vQtrndot = VState.qAttitudeECI.TimeDerivative(VState.vPQRi); }

void AVPropagate::QueryTerrain()
{
    AVLocation contact;
    AVColumnVector3 normal;
    FDMExec->GetGroundCallback()->GetAGLevel(VState.vLocation, contact, normal, LocalTerrainVelocity,
                                             LocalTerrainAngularVelocity);
}

void AVPropagate::RefreshDerivedState()
{
    QueryTerrain();
    VState.vInertialPosition = Tec2i * VState.vLocation.GetECEF();
    UpdateLocationMatrices();
    UpdateBodyMatrices();
    vVel = Tb2l * VState.vUVW;
    VState.qAttitudeLocal = AVQuaternion(Tl2b);
}

void AVPropagate::SetInertialState(const AVLocation& location, const AVQuaternion& localAttitude,
                                   const AVColumnVector3& uvw, const AVColumnVector3& pqr, double earthPositionAngle)
{
    VState.vLocation = location;
    VState.vLocation.SetEllipse(in.SemiMajor, in.SemiMinor);
    epa = earthPositionAngle;
    const double ce = std::cos(epa), se = std::sin(epa);
    Ti2ec = AVMatrix33(ce, se, 0, -se, ce, 0, 0, 0, 1);
    Tec2i = Ti2ec.Transposed();
    VState.vInertialPosition = Tec2i * VState.vLocation.GetECEF();
    UpdateLocationMatrices();
    VState.qAttitudeLocal = localAttitude;
    VState.qAttitudeECI = AVQuaternion(Ti2l) * VState.qAttitudeLocal;
    UpdateBodyMatrices();
    VState.vUVW = uvw;
    vVel = Tb2l * VState.vUVW;
    QueryTerrain();
    VState.vPQR = pqr;
    VState.vPQRi = VState.vPQR + Ti2b * in.vOmegaPlanet;
    CalculateInertialVelocity();
    ComputeAttitudeRate();
}

void AVPropagate::InitializeDerivatives()
{
    VState.dqPQRidot.Fill(in.vPQRidot);
    VState.dqUVWidot.Fill(in.vUVWidot);
    VState.dqInertialVelocity.Fill(VState.vInertialVelocity);
    VState.dqQtrndot.Fill(VState.vQtrndot);
}

void AVPropagate::ApplyHoldDown(bool on)
{
    if (!on)
        return;
    VState.vUVW = AVColumnVector3();
    CalculateInertialVelocity();
    VState.vPQR = AVColumnVector3();
    VState.vPQRi = Ti2b * in.vOmegaPlanet;
    ComputeAttitudeRate();
    InitializeDerivatives();
}

void AVPropagate::CalculateInertialVelocity()
{
    VState.vInertialVelocity = Tb2i * VState.vUVW + in.vOmegaPlanet * VState.vInertialPosition;
}

void AVPropagate::SetInertialOrientation(const AVQuaternion& q)
{
    VState.qAttitudeECI = q;
    VState.qAttitudeECI.Normalize();
    UpdateBodyMatrices();
    VState.qAttitudeLocal = AVQuaternion(Tl2b);
    ComputeAttitudeRate();
}

void AVPropagate::SetInertialVelocity(const AVColumnVector3& v)
{
    VState.vInertialVelocity = v;
    VState.vUVW = Ti2b * (VState.vInertialVelocity - in.vOmegaPlanet * VState.vInertialPosition);
    vVel = Tb2l * VState.vUVW;
}

void AVPropagate::SetInertialRates(const AVColumnVector3& v)
{
    VState.vPQRi = Ti2b * v;
    VState.vPQR = VState.vPQRi - Ti2b * in.vOmegaPlanet;
    ComputeAttitudeRate();
}

void AVPropagate::SetLatitude(double lat)
{
    VState.vLocation.SetLatitude(lat);
    RefreshDerivedState();
}

void AVPropagate::SetLongitude(double lon)
{
    VState.vLocation.SetLongitude(lon);
    RefreshDerivedState();
}

void AVPropagate::SetLocation(const AVLocation& l)
{
    VState.vLocation = l;
    VState.vLocation.SetEllipse(in.SemiMajor, in.SemiMinor);
    RefreshDerivedState();
}

void AVPropagate::SetAltitudeASL(double h)
{
    VState.vLocation.SetRadius(FDMExec->GetGroundCallback()->SeaLevelRadiusAt(VState.vLocation) + h);
    RefreshDerivedState();
}

void AVPropagate::SetAltitudeAGL(double h)
{
    VState.vLocation.SetRadius(FDMExec->GetGroundCallback()->GetTerrainGeoCentRadius(VState.vLocation) + h);
    RefreshDerivedState();
}

double AVPropagate::GetAltitudeASL() const
{
    return VState.vLocation.GetRadius() - FDMExec->GetGroundCallback()->SeaLevelRadiusAt(VState.vLocation);
}

double AVPropagate::GetDistanceAGL() const
{
    AVLocation contact;
    AVColumnVector3 normal, v, w;
    return FDMExec->GetGroundCallback()->GetAGLevel(VState.vLocation, contact, normal, v, w);
}

void AVPropagate::ShiftLocationInBodyAxes(const AVColumnVector3& delta)
{
    VState.vInertialPosition -= Tb2i * delta;
    VState.vLocation = VState.vLocation.GetECEF() - Tb2ec * delta;
}

AVQuaternion AVPropagate::QExp(const AVColumnVector3& omega)
{
    const double angle = omega.Magnitude();
    const double k = angle == 0.0 ? 1.0 : std::sin(angle) / angle;
    return AVQuaternion(std::cos(angle), omega(1) * k, omega(2) * k, omega(3) * k);
}

void AVPropagate::Integrate(AVColumnVector3& integrand, const AVColumnVector3& val, History<AVColumnVector3>& h,
                            double dt, int kind)
{
    h.Push(val);
    const auto& d = h.d;
    switch (kind) {
    case eRectEuler:
        integrand += d[0] * dt;
        break;
    case eTrapezoidal:
        integrand += (d[0] + d[1]) * (dt * 0.5);
        break;
    case eAdamsBashforth2:
        integrand += (d[0] * 1.5 - d[1] * 0.5) * dt;
        break;
    case eAdamsBashforth3:
        integrand += (d[0] * 23.0 - d[1] * 16.0 + d[2] * 5.0) * (dt / 12.0);
        break;
    case eAdamsBashforth4:
        integrand += (d[0] * 55.0 - d[1] * 59.0 + d[2] * 37.0 - d[3] * 9.0) * (dt / 24.0);
        break;
    case eAdamsBashforth5:
        integrand += (d[0] * 2.640277777777778 - d[1] * 3.852777777777778 + d[2] * 3.6333333333333333 -
                      d[3] * 1.7694444444444444 + d[4] * 0.3486111111111111) *
                     dt;
        break;
    default:
        break;  // None and anything else keep the value (the exponential methods are refused for vectors)
    }
}

void AVPropagate::Integrate(AVQuaternion& q, const AVQuaternion& val, History<AVQuaternion>& h, double dt, int kind)
{
    h.Push(val);
    const auto& d = h.d;
    switch (kind) {
    case eRectEuler:
        q = q + scaled(d[0], dt);
        break;
    case eTrapezoidal:
        q = q + scaled(d[0] + d[1], dt * 0.5);
        break;
    case eAdamsBashforth2:
        q = q + scaled(scaled(d[0], 1.5) - scaled(d[1], 0.5), dt);
        break;
    case eAdamsBashforth3:
        q = q + scaled(scaled(d[0], 23.0) - scaled(d[1], 16.0) + scaled(d[2], 5.0), dt / 12.0);
        break;
    case eAdamsBashforth4:
        q = q + scaled(scaled(d[0], 55.0) - scaled(d[1], 59.0) + scaled(d[2], 37.0) - scaled(d[3], 9.0), dt / 24.0);
        break;
    case eAdamsBashforth5:
        q = q + scaled(scaled(d[0], 2.640277777777778) - scaled(d[1], 3.852777777777778) +
                           scaled(d[2], 3.6333333333333333) - scaled(d[3], 1.7694444444444444) +
                           scaled(d[4], 0.3486111111111111),
                       dt);
        break;
    case eBuss1:
        q = q * QExp(VState.vPQRi * (0.5 * dt));
        return;
    case eBuss2: {
        const AVColumnVector3& w = VState.vPQRi;
        const AVColumnVector3& wd = in.vPQRidot;
        const AVColumnVector3 W = w + wd * (0.5 * dt) + (wd * w) * (dt * dt / 12.0);
        q = q * QExp(W * (0.5 * dt));
        return;
    }
    case eLocalLinearization: {
        const AVColumnVector3 a = VState.vPQRi * 0.5, b = in.vPQRidot * 0.5;
        const double s2 = VState.vPQRi.Magnitude() * VState.vPQRi.Magnitude();
        const double s = s2 > 1e-6 ? std::sqrt(s2) : 1e-6;
        const double r = 0.5 * dt * s;
        const double C1 = std::cos(r), C2 = 2.0 * std::sin(r) / s, C3 = 4.0 * (1.0 - C1) / (s * s),
                     C4 = 4.0 * (dt - C2) / (s * s);
        const AVColumnVector3 V = a * C2 + b * C3 + (a * b) * C4;
        q = q * AVQuaternion(C1 - C4 * DotProduct(a, b), V(1), V(2), V(3));
        break;
    }
    default:
        break;
    }
    q.Normalize();
}

bool AVPropagate::Run(bool holding)
{
    if (AVModel::Run(holding))
        return true;
    if (holding)
        return false;
    const double dt = rate * in.DeltaT;
    if (FDMExec->GetDeltaT() != 0.0) {
        Integrate(VState.qAttitudeECI, VState.vQtrndot, VState.dqQtrndot, dt, integrators[2]);
        Integrate(VState.vPQRi, in.vPQRidot, VState.dqPQRidot, dt, integrators[0]);
        Integrate(VState.vInertialPosition, VState.vInertialVelocity, VState.dqInertialVelocity, dt, integrators[3]);
        Integrate(VState.vInertialVelocity, in.vUVWidot, VState.dqUVWidot, dt, integrators[1]);
    }
    epa += in.vOmegaPlanet(3) * dt;
    const double ce = std::cos(epa), se = std::sin(epa);
    Ti2ec = AVMatrix33(ce, se, 0, -se, ce, 0, 0, 0, 1);
    Tec2i = Ti2ec.Transposed();
    VState.vLocation = Ti2ec * VState.vInertialPosition;
    UpdateLocationMatrices();
    UpdateBodyMatrices();
    VState.vUVW = Ti2b * (VState.vInertialVelocity - in.vOmegaPlanet * VState.vInertialPosition);
    QueryTerrain();
    VState.vPQR = VState.vPQRi - Ti2b * in.vOmegaPlanet;
    ComputeAttitudeRate();
    VState.qAttitudeLocal = AVQuaternion(Tl2b);
    vVel = Tb2l * VState.vUVW;
    return false;
}

} // namespace Tessim
