#pragma once
// A free-turbine turboprop (or turboshaft): gas generator speed N1 lagging the power lever,
// shaft power from tables against shaft speed, N1 and flight condition, fuel flow from the
// power-specific consumption, the start sequence, interturbine and engine temperatures, oil,
// reverse through the propeller's beta range and a torque limiter that pulls the lever back.

#include "src/FDM/Tessim/math/table.hpp"
#include "src/FDM/Tessim/propulsion/engine.hpp"

namespace Tessim {

class AVTurboProp : public AVEngine
{
public:
    enum TurboPropPhase { tpOff = 0, tpRun, tpSpinUp, tpStart, tpTrim };

    /// A turboprop without maxpower, startern1, psfc or its EnginePowerRPM_N1, EnginePowerVC and
    /// ITT_N1 is an AVElementError at its element.
    AVTurboProp(AVFDMExec* exec, Element* el, int engineNumber, Inputs& input);
    ~AVTurboProp() override;

    bool StartRunning() override;
    void UpdateEngine() override;
    double ComputeFuelBurned() override;
    std::string GetOutputLabels(const std::string& delimiter) const override;
    std::string GetOutputValues(const std::string& delimiter) const override;
    bool Load(AVFDMExec* exec, Element* el) override;

    int GetPhase() const { return Phase; }
    double GetN1() const { return N1; }
    void SetN1(double v) { N1 = v; }
    bool GetReversed() const { return Reversed; }
    void SetReversed(bool r) { Reversed = r; }
    bool GetCutoff() const { return Cutoff; }
    void SetCutoff(bool c) { Cutoff = c; }
    double GetPowerHP() const { return HP; }
    void SetPowerHP(double v) { HP = v; }
    double GetITT() const { return interTurbineTemperatureC; }
    void SetITT(double v) { interTurbineTemperatureC = v; }
    double GetEngineTemperature() const { return engineTemperatureC; }
    void SetEngineTemperature(double v) { engineTemperatureC = v; }
    bool GetIeluIntervent() const { return IeluIntervent; }
    void SetIeluIntervent(bool b) { IeluIntervent = b; }
    double GetCombustionEfficiency() const { return CombustionEfficiency; }
    void SetCombustionEfficiency(double v) { CombustionEfficiency = v; }
    void SetGeneratorPower(bool g) { GeneratorPower = g; }
    bool GetGeneratorPower() const { return GeneratorPower; }
    bool GetStarting() const { return Starting; }
    int GetCondition() const { return Condition; }
    void SetCondition(int c) { Condition = c; }
    double GetThrottlePosition() const { return throttlePosition; }
    double GetBetaRangeThrottleEnd() const { return BetaRangeThrottleEnd; }
    double GetOilPressure() const { return oilPressurePsi; }
    double GetOilTemperatureK() const { return oilTemperatureK; }

private:
    double ExpSeek(double x, double target, double up, double down) const;
    void OilPressureFromTemp();
    double ShaftPower() const;
    double UpdateOff();
    double UpdateRun();
    double UpdateSpinUp();
    double UpdateStart();
    void RunThermal(double power, double n1Before);

    int Phase = tpOff;
    double IdleN1 = 30.0, N1 = 0.0, MaxN1 = 100.0, N1Range = 70.0, throttlePosition = 0.0;
    bool Reversed = false, Cutoff = true;
    double oilPressurePsi = 0.0, oilTemperatureK = 0.0, IeluMaxTorque = -1.0;
    bool IeluIntervent = false;
    double OldThrottle = 0.0, BetaRangeThrottleEnd = 0.0, ReverseMaxPower = 0.0, IdleMaxDelay = 1.0;
    double MaxPower = 0.0, StarterN1 = 0.0, MaxStartingTime = 999999.0, RPM = 0.0, PSFC = 0.0;
    double CombustionEfficiency = 1.0, HP = 0.0, StartTime = -1.0, ITTDelay = 0.05;
    double interTurbineTemperatureC = 0.0, engineTemperatureC = 0.0;
    bool Starting = false, GeneratorPower = true;
    int Condition = 0, ThrusterType = 0;
    KSSharedPtr<AVTable> ITT_N1, EnginePowerRPM_N1, CombustionEfficiency_N1;
    AVParameter_ptr EnginePowerVC;
};

} // namespace Tessim
