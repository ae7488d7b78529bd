#pragma once
// AVPropagate: the vehicle's kinematic state (executive model 0) in every frame the other
// models use (ECI, ECEF, local north-east-down, body), advanced once per step from the
// accelerations of the previous step: four groups (attitude, body rates, inertial position,
// inertial velocity), each with its own integrator and five-entry derivative history.
//
// Hot path: Run does four integrations on plain component arrays, one sine and cosine of the
// earth position angle and each frame matrix once (three 3x3 products; the transposes are
// copies); no virtual call, property or allocation. The ground is asked for the height above
// it only when someone reads it after a step.
// Errors: an integrator a group cannot use is refused when it is chosen.

#include "src/FDM/Tessim/math/location.hpp"
#include "src/FDM/Tessim/math/quaternion.hpp"
#include "src/FDM/Tessim/models/model.hpp"
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"

#include <array>

namespace Tessim {

class AVPropagate : public AVModel, public AVLocationShift
{
public:
    enum eIntegrateType {
        eNone = 0, eRectEuler, eTrapezoidal, eAdamsBashforth2, eAdamsBashforth3, eAdamsBashforth4, eBuss1, eBuss2,
        eLocalLinearization, eAdamsBashforth5
    };

    /// The last five derivatives of an integrated group (N components), newest first, as
    /// plain values at fixed places: a push moves 4 N doubles, and a method reads each age at
    /// a constant offset.
    template <int N>
    struct History {
        double d[5][N] = {};
        const double* operator[](unsigned age) const { return d[age]; }
        void Push(const double* v)
        {
            for (int age = 4; age > 0; --age)
                for (int i = 0; i < N; ++i)
                    d[age][i] = d[age - 1][i];
            for (int i = 0; i < N; ++i)
                d[0][i] = v[i];
        }
        void Fill(const double* v)
        {
            for (auto& entry : d)
                for (int i = 0; i < N; ++i)
                    entry[i] = v[i];
        }
    };

    struct VehicleState {
        AVLocation vLocation;
        AVColumnVector3 vUVW, vPQR, vPQRi;
        AVQuaternion qAttitudeLocal, qAttitudeECI, vQtrndot;
        AVColumnVector3 vInertialVelocity, vInertialPosition;
        History<3> dqPQRidot, dqUVWidot, dqInertialVelocity;
        History<4> dqQtrndot;
    };

    struct Inputs {
        AVColumnVector3 vPQRidot;      // rad/s^2, body axes, relative to ECI
        AVColumnVector3 vUVWidot;      // ft/s^2, ECI axes
        AVColumnVector3 vOmegaPlanet{0.0, 0.0, 7.292115e-5};
        double SemiMajor = 20925646.32546;
        double SemiMinor = 20855486.5951;
        double DeltaT = 0.0;
    } in;

    explicit AVPropagate(AVFDMExec* exec);
    ~AVPropagate() override;
    bool ResetToStart() override;
    bool Run(bool holding) override;

    // --- setting the state ------------------------------------------------------------------
    void SetInertialState(const AVLocation& location, const AVQuaternion& localAttitude, const AVColumnVector3& uvw,
                          const AVColumnVector3& pqr, double earthPositionAngle = 0.0);
    void InitializeDerivatives();
    /// Takes another vehicle's location, attitude, body velocity, body rates, inertial
    /// position and inertial velocity (a child vehicle starts each frame where and as its
    /// carrier is); the integrator histories and the earth position angle stay its own.
    void CopyStateFrom(const VehicleState& source);
    void ApplyHoldDown(bool on);
    void SetInertialOrientation(const AVQuaternion& q);
    void SetInertialVelocity(const AVColumnVector3& v);
    void SetInertialRates(const AVColumnVector3& v);
    void SetLatitude(double lat);
    void SetLongitude(double lon);
    void SetLatitudeDeg(double lat) { SetLatitude(lat * 0.017453292519943295); }
    void SetLongitudeDeg(double lon) { SetLongitude(lon * 0.017453292519943295); }
    void SetLocation(const AVLocation& l);
    void SetAltitudeASL(double h);
    void SetAltitudeAGL(double h);
    void ShiftLocationInBodyAxes(const AVColumnVector3& delta) override;
    void CalculateInertialVelocity();
    /// Sets one body velocity component (1 u, 2 v, 3 w; ft/s) and the inertial velocity
    /// that goes with it.
    void SetUVWComponent(int i, double v)
    {
        VState.vUVW(unsigned(i)) = v;
        CalculateInertialVelocity();
    }

    // --- reading the state ------------------------------------------------------------------
    const VehicleState& GetState() const { return VState; }
    const AVLocation& GetLocation() const { return VState.vLocation; }
    const AVColumnVector3& GetUVW() const { return VState.vUVW; }
    const AVColumnVector3& GetPQR() const { return VState.vPQR; }
    const AVColumnVector3& GetPQRi() const { return VState.vPQRi; }
    const AVColumnVector3& GetVel() const { return vVel; }
    const AVColumnVector3& GetInertialPosition() const { return VState.vInertialPosition; }
    const AVColumnVector3& GetInertialVelocity() const { return VState.vInertialVelocity; }
    const AVMatrix33& GetTl2b() const { return Tl2b; }
    const AVMatrix33& GetTb2l() const { return Tb2l; }
    const AVMatrix33& GetTec2b() const { return Tec2b; }
    const AVMatrix33& GetTb2ec() const { return Tb2ec; }
    const AVMatrix33& GetTi2b() const { return Ti2b; }
    const AVMatrix33& GetTi2l() const { return Ti2l; }
    const AVQuaternion& GetQuaternionLocal() const { return VState.qAttitudeLocal; }
    const AVMatrix33& GetTb2i() const { return Tb2i; }
    const AVMatrix33& GetTec2i() const { return Tec2i; }
    const AVMatrix33& GetTi2ec() const { return Ti2ec; }
    double GetEarthPositionAngle() const { return epa; }
    /// The ECEF-to-body attitude, from its matrix on request.
    AVQuaternion GetQuaternionECEF() const { return Tec2b.ToQuaternion(); }
    double GetAltitudeASL() const;
    double GetDistanceAGL() const;
    /// The height above ground at the end of the last step (asked of the ground on the first
    /// read after the step), or at the last state setter; later reads do not ask again.
    double GetLastDistanceAGL() const
    {
        if (terrainStale)
            QueryTerrain();
        return lastDistanceAGL;
    }
    double GetRadius() const { return VState.vLocation.GetRadius() == 0.0 ? 1.0 : VState.vLocation.GetRadius(); }
    double GetEuler(int i) const { return VState.qAttitudeLocal.GetEuler(i); }
    double GetUVWComponent(int i) const { return VState.vUVW(i); }
    double GetPQRComponent(int i) const { return VState.vPQR(i); }
    double GetPQRiComponent(int i) const { return VState.vPQRi(i); }
    double GetInertialPositionComponent(int i) const { return VState.vInertialPosition(i); }
    double GetInertialVelocityComponent(int i) const { return VState.vInertialVelocity(i); }
    double GetECEFComponent(int i) const { return VState.vLocation(i); }
    double GetVelComponent(int i) const { return vVel(i); }
    double GetLatitude() const { return VState.vLocation.GetLatitude(); }
    double GetLatitudeDeg() const { return VState.vLocation.GetLatitudeDeg(); }
    double GetLongitude() const { return VState.vLocation.GetLongitude(); }
    double GetLongitudeDeg() const { return VState.vLocation.GetLongitudeDeg(); }
    double GetGeodLatitudeRad() const { return VState.vLocation.GetGeodLatitudeRad(); }
    double GetGeodAltitude() const { return VState.vLocation.GetGeodAltitude(); }
    double GetInertialVelocityMagnitude() const { return VState.vInertialVelocity.Magnitude(); }

    /// Writes the state as an initial-condition file (version 1 or 2) into the host's state
    /// folder; false, after a message, when it cannot be written. Version 0 does nothing.
    bool WriteStateFile(int version);
    /// The state in every frame (position, orientation, velocity, body rates) as text.
    std::string StateReport() const;
    void PrintStateReport() const;
    /// The propagation report of debug bit 8: velocities, position and the twelve frame
    /// matrices with their Euler angles.
    std::string PropagationReport() const;
    /// The text of the state file of a version (1 or 2).
    std::string StateFileText(int version) const;

    double GetClimbRate() const { return -vVel(3); }
    double GetNEDVelocityMagnitude() const { return VState.vUVW.Magnitude(); }
    double GetAltitudeASLmeters() const { return GetAltitudeASL() * 0.3048; }
    void SetAltitudeASLmeters(double h) { SetAltitudeASL(h / 0.3048); }
    double GetDistanceAGLKm() const { return GetDistanceAGL() * 0.0003048; }
    void SetDistanceAGLKm(double h) { SetAltitudeAGL(h * 3280.8399); }
    double GetGeodLatitudeDeg() const { return VState.vLocation.GetGeodLatitudeDeg(); }
    double GetGeodAltitudeKm() const { return GetGeodAltitude() * 0.0003048; }
    double GetTerrainElevation() const;
    void SetTerrainElevation(double e);
    double GetTerrainRadius() const;
    double GetEulerDeg(int i) const { return GetEuler(i) * 57.29577951308232; }

    int GetIntegrator(int group) const { return integrators[group]; }
    /// Chooses the integrator of a group (0 rotational rate, 1 translational rate, 2 rotational
    /// position, 3 translational position); a method the group cannot use is refused.
    void SetIntegrator(int group, int kind);

private:
    void Integrate(AVColumnVector3& integrand, const AVColumnVector3& val, History<3>& history, double dt, int kind);
    void IntegrateAttitude(double dt, int kind);
    static AVQuaternion QExp(const AVColumnVector3& omega);
    void UpdateLocationMatrices();
    void UpdateBodyMatrices();
    void ComputeAttitudeRate();
    void RefreshDerivedState();
    void QueryTerrain() const;
    void Bind();
    void CheckSanity();

    VehicleState VState;
    AVColumnVector3 vVel;
    AVMatrix33 Tec2b, Tb2ec, Tl2b, Tb2l, Tl2ec, Tec2l, Tec2i, Ti2ec, Ti2b, Tb2i, Ti2l, Tl2i;
    double epa = 0.0;
    mutable AVColumnVector3 LocalTerrainVelocity, LocalTerrainAngularVelocity;
    mutable double lastDistanceAGL = 0.0;
    mutable bool terrainStale = false;  // a step moved the vehicle since the last query
    int integrators[4] = {eRectEuler, eAdamsBashforth2, eRectEuler, eAdamsBashforth3};
};

} // namespace Tessim
