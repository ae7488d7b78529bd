#pragma once
// The drive train between an engine and its rotor: an overrunning free-wheel, a clutch, a rotor
// brake, drive-train friction and the inertias of the two sides. Each frame it takes the
// engine's shaft power and the rotor's torque and moves the two speeds, rigidly coupled when
// free-wheel and clutch are engaged and slipping otherwise.

#include "src/FDM/Tessim/tes_base.hpp"

namespace Tessim {

class AVFDMExec;
class AVPropertyManager;

class AVTransmission : public AVTesBase
{
public:
    AVTransmission(AVFDMExec* exec, int engineNumber, double dt);
    ~AVTransmission() override;
    AVTransmission(const AVTransmission&) = delete;
    AVTransmission& operator=(const AVTransmission&) = delete;

    /// One step: engine power (ft·lbf/s), rotor torque (lbf·ft), time step (s).
    void Update(double enginePower, double thrusterTorque, double dt);

    void SetThrusterMoment(double m) { ThrusterMoment = m; }
    void SetEngineMoment(double m) { EngineMoment = m; }
    void SetEngineFriction(double f) { EngineFriction = f; }
    void SetMaxBrakePower(double p) { MaxBrakePower = p; }
    double GetEngineRPM() const { return EngineRPM; }
    void SetEngineRPM(double rpm) { EngineRPM = rpm; }
    double GetThrusterRPM() const { return ThrusterRPM; }
    void SetThrusterRPM(double rpm) { ThrusterRPM = rpm; }
    double GetFreeWheel() const { return FreeWheel; }
    double GetClutchCtrlNorm() const { return ClutchCtrlNorm; }
    void SetClutchCtrlNorm(double c) { ClutchCtrlNorm = c; }
    double GetBrakeCtrlNorm() const { return BrakeCtrlNorm; }
    void SetBrakeCtrlNorm(double b) { BrakeCtrlNorm = b; }

private:
    double FreeWheelLast = 0.0, FreeWheelFiltered = 0.0, FilterB = 0.0, FilterA = 0.0, FreeWheel = 1.0;
    double ThrusterMoment = 1.0, EngineMoment = 1.0, EngineFriction = 0.0;
    double ClutchCtrlNorm = 1.0, BrakeCtrlNorm = 0.0, MaxBrakePower = 0.0, EngineRPM = 0.0, ThrusterRPM = 0.0;
    AVPropertyManager* PropertyManager;
};

} // namespace Tessim
