#pragma once
// AVAuxiliary (executive model 7): the vehicle's motion relative to the air and the ground
// each frame: true, calibrated and equivalent airspeed, Mach number, angle of attack and
// sideslip with their rates, dynamic pressures, Reynolds number, total pressure and
// temperature, flight-path and ground-track angles, load factors, the acceleration at the
// pilot's eye point, and the wind-to-body matrix of wind-axis forces.

#include "src/FDM/Tessim/math/location.hpp"
#include "src/FDM/Tessim/models/model.hpp"
#include "src/FDM/Tessim/vehicle/force.hpp"

namespace Tessim {

class AVAuxiliary : public AVModel, public AVWindAxes
{
public:
    explicit AVAuxiliary(AVFDMExec* exec);
    ~AVAuxiliary() override;
    bool ResetToStart() override;
    bool Run(bool holding) override;
    /// Debug bit 2: the life-cycle lines; bit 16: Mach and dynamic pressure out of bounds.
    void PrintDebug(int from) override;

    const AVMatrix33& GetTw2b() const override { return mTw2b; }
    const AVMatrix33& GetTb2w() const { return mTb2w; }
    double GetVcalibratedFPS() const { return vcas; }
    double GetVcalibratedKTS() const { return vcas * 0.5924837511331251; }
    double GetVequivalentFPS() const { return veas; }
    double GetVequivalentKTS() const { return veas * 0.5924837511331251; }
    double GetVtrueFPS() const { return Vt; }
    double GetVtrueKTS() const { return Vt * 0.5924837511331251; }
    double GetMach() const { return Mach; }
    double GetMachU() const { return MachU; }
    double Getqbar() const { return qbar; }
    double GetqbarUW() const { return qbarUW; }
    double GetqbarUV() const { return qbarUV; }
    double GetReynoldsNumber() const { return Re; }
    double GetTotalPressure() const { return pt; }
    double GetTotalTemperature() const { return tat; }
    double GetTAT_C() const { return tatc; }
    double Getalpha() const { return alpha; }
    double Getbeta() const { return beta; }
    double GetMagBeta() const { return std::fabs(beta); }
    double Getadot() const { return adot; }
    double Getbdot() const { return bdot; }
    double GetAngleDeg(int which) const;
    double GetGamma() const { return gamma; }
    double GetGroundTrack() const { return psigt; }
    double GetVground() const { return Vground; }
    double GetNx() const { return Nx; }
    double GetNy() const { return Ny; }
    double GetNz() const { return Nz; }
    double GetHOverBCG() const { return hoverbcg; }
    double GetHOverBMAC() const { return hoverbmac; }
    double GetLoadFactor() const;
    double GetAeroPQR(int i) const { return vAeroPQR(i); }
    double GetEulerRates(int i) const { return vEulerRates(i); }
    double GetAeroUVW(int i) const { return vAeroUVW(i); }
    double GetPilotAccel(int i) const { return vPilotAccel(i); }
    double GetNpilot(int i) const { return vPilotAccelN(i); }
    /// Great-circle distances (m) on the sea-level sphere from where the vehicle stood at the last
    /// reset (the start position): straight, along the meridian and along the parallel.
    double GetDistanceFromStart() const;
    /// Where the visual reference point is (the position the simulator shows).
    const AVLocation& GetLocationVRP() const { return vLocationVRP; }
    double GetLatitudeDistanceFromStart() const;
    double GetLongitudeDistanceFromStart() const;

    struct Inputs {
        double Pressure = 2116.228, Density = 0.0023769, DensitySL = 0.0023769, Temperature = 518.67;
        double SoundSpeed = 1116.45, KinematicViscosity = 1.57e-4, DistanceAGL = 0.0;
        double Wingspan = 0.0, Wingchord = 0.0, StandardGravity = 32.174049, Mass = 0.0;
        AVMatrix33 Tl2b{1, 0, 0, 0, 1, 0, 0, 0, 1}, Tb2l{1, 0, 0, 0, 1, 0, 0, 0, 1};
        AVColumnVector3 vPQR, vPQRi, vPQRidot, vUVW, vUVWdot, vVel, vBodyAccel, ToEyePt, VRPBody, RPBody,
            vFw, TotalWindNED, TurbPQR;
        AVLocation vLocation;
        double CosTht = 1.0, SinTht = 0.0, CosPhi = 1.0, SinPhi = 0.0;
    } in;

private:
    void Bind();
    double vcas = 0, veas = 0, pt = 2116.23, tat = 518.67, tatc = 15.0;
    AVMatrix33 mTw2b{1, 0, 0, 0, 1, 0, 0, 0, 1}, mTb2w{1, 0, 0, 0, 1, 0, 0, 0, 1};
    AVColumnVector3 vPilotAccel, vPilotAccelN, vNcg, vAeroPQR, vAeroUVW, vEulerRates;
    AVLocation vLocationVRP;
    double Vt = 0, Vground = 0, Mach = 0, MachU = 0, qbar = 0, qbarUW = 0, qbarUV = 0, Re = 0;
    double alpha = 0, beta = 0, adot = 0, bdot = 0, psigt = 0, gamma = 0, Nx = 0, Ny = 0, Nz = 0;
    double hoverbcg = 0, hoverbmac = 0;
    double startLon = 0, startLat = 0;
    double distanceFromStart(double lon, double lat) const;
};

} // namespace Tessim
