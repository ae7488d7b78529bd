#pragma once
// A rocket motor: liquid (thrust = Isp × the propellant flow the throttle commands) or solid
// (thrust from a table against the propellant burned, with build-up and dispersions). Its
// nozzle takes the ambient pressure off the vacuum thrust.

#include "src/FDM/Tessim/math/function.hpp"
#include "src/FDM/Tessim/math/table.hpp"
#include "src/FDM/Tessim/propulsion/engine.hpp"

namespace Tessim {

class AVRocket : public AVEngine
{
public:
    AVRocket(AVFDMExec* exec, Element* el, int engineNumber, Inputs& input);
    ~AVRocket() override;

    void UpdateEngine() override;
    double ComputeFuelBurned() override;
    double ComputeOxidizerBurned() override;
    std::string GetOutputLabels(const std::string& delimiter) const override;
    std::string GetOutputValues(const std::string& delimiter) const override;

    double GetTotalImpulse() const { return TotalImpulse; }
    double GetVacTotalImpulse() const { return VacuumTotalImpulse; }
    double GetVacThrust() const { return VacuumThrust; }
    double GetThrustVariation() const { return ThrustVariation; }
    void SetThrustVariation(double v) { ThrustVariation = v; }
    double GetTotalIspVariation() const { return TotalIspVariation; }
    void SetTotalIspVariation(double v) { TotalIspVariation = v; }
    double GetOxiFlowRate() const { return OxidizerFlowRate; }
    double GetMixtureRatio() const { return MixtureRatio; }
    void SetMixtureRatio(double v) { MixtureRatio = v; }
    double GetIsp() const { return Isp; }
    void SetIsp(double v) { Isp = v; }
    double GetBurnTime() const { return BurnTime; }

private:
    double Isp = 0.0, TotalImpulse = 0.0, VacuumTotalImpulse = 0.0, MixtureRatio = 0.0, BurnTime = 0.0;
    double ThrustVariation = 0.0, TotalIspVariation = 0.0, VacuumThrust = 0.0, OxidizerExpended = 0.0;
    double TotalPropellantExpended = 0.0, SLOxiFlowMax = 0.0, PropFlowMax = 0.0, OxidizerFlowRate = 0.0;
    double PropellantFlowRate = 0.0, BuildupTime = 0.0;
    KSSharedPtr<AVTable> ThrustTable;
    KSSharedPtr<AVFunction> IspFunction;
};

} // namespace Tessim
