#pragma once
// The propeller of piston, electric and turboprop engines: thrust and absorbed power from
// coefficient tables against advance ratio (and blade angle), a governor for constant-speed
// propellers with feather and reverse, its own shaft speed from the power balance, the
// slipstream's induced velocity, the p-factor and the gyroscopic and reaction moments.

#include "src/FDM/Tessim/math/table.hpp"
#include "src/FDM/Tessim/propulsion/thruster.hpp"

namespace Tessim {

class AVPropeller : public AVThruster
{
public:
    /// A propeller without ixx, diameter, numblades or its C_THRUST and C_POWER tables is an
    /// AVElementError at its element.
    AVPropeller(AVFDMExec* exec, Element* el, int engineNumber);
    ~AVPropeller() override;

    double ComputeThrust(double enginePower) override;
    void SetRPM(double rpm) override { RPM = rpm; }
    void SetEngineRPM(double rpm) override { RPM = rpm / GearRatio; }
    double GetPowerRequired() override;
    double GetRPM() const override { return RPM; }
    double GetEngineRPM() const override { return RPM * GearRatio; }
    std::string GetOutputLabels(int engineNumber, const std::string& delimiter) const override;
    std::string GetOutputValues(int engineNumber, const std::string& delimiter) const override;
    void ResetToInitial() override;

    AVColumnVector3 GetPFactorMoments() const;
    double GetThrustCoefficient() const { return ThrustCoefficient; }
    double GetHelicalTipMach() const { return HelicalTipMach; }
    double GetInducedVelocity() const { return InducedVelocity; }
    void SetInducedVelocity(double v) { InducedVelocity = v; }
    int GetConstantSpeedMode() const { return ConstantSpeedMode; }
    void SetConstantSpeedMode(int m) { ConstantSpeedMode = m; }
    double GetAdvanceRatio() const { return AdvanceRatio; }
    void SetAdvanceRatio(double j) { AdvanceRatio = j; }
    double GetPitch() const { return Pitch; }
    void SetPitch(double p) { Pitch = p; }
    double GetMinPitch() const { return MinPitch; }
    double GetMaxPitch() const { return MaxPitch; }
    double GetIxx() const { return Ixx; }
    double GetDiameter() const { return Diameter; }
    const AVColumnVector3& GetTorqueVector() const { return TorqueVector; }
    void SetAdvance(double a) { Advance = a; }
    void SetFeather(bool f) { Feathered = f; }
    bool GetFeather() const { return Feathered; }
    void SetReverse(bool r) { Reversed = r; }
    void SetReverseCoef(double c) { ReverseCoefficient = c; }

private:
    int NumBlades = 0;
    double AdvanceRatio = 0.0, RPM = 0.0, Ixx = 0.0, Diameter = 0.0, MaxPitch = 0.0, MinPitch = 0.0;
    double MinRPM = 0.0, MaxRPM = 0.0, Pitch = 0.0, PFactor = 0.0, Sense = 1.0, GyroSense = 1.0, Advance = 0.0;
    double ExcessTorque = 0.0, D4 = 0.0, D5 = 0.0, HelicalTipMach = 0.0, InducedVelocity = 0.0;
    AVColumnVector3 TorqueVector;
    KSSharedPtr<AVTable> ThrustTable, PowerTable, ThrustMachTable, PowerMachTable;
    double ThrustFactor = 1.0, PowerFactor = 1.0;
    int ConstantSpeedMode = 0;
    double ReversePitch = 0.0;
    bool Reversed = false, Feathered = false;
    double ReverseCoefficient = 0.0;
};

} // namespace Tessim
