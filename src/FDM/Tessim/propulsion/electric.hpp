#pragma once
// An electric motor: its shaft power is the throttle times its rated power; no fuel, no start
// sequence, no thermal state.

#include "src/FDM/Tessim/propulsion/engine.hpp"

namespace Tessim {

class AVElectric : public AVEngine
{
public:
    AVElectric(AVFDMExec* exec, Element* el, int engineNumber, Inputs& input);
    ~AVElectric() override;

    void UpdateEngine() override;
    double ComputeFuelBurned() override { return 0.0; }
    double GetAvailablePower() const override { return HP * 550.0; }
    std::string GetOutputLabels(const std::string& delimiter) const override;
    std::string GetOutputValues(const std::string& delimiter) const override;

    double GetPowerAvailable() const { return HP; }
    void SetPowerAvailable(double hp) { HP = hp; }
    double GetRPM() const { return RPM; }
    double GetPowerWatts() const { return PowerWatts; }

private:
    double WattsPerHP = 745.7, PowerWatts = 745.7, RPM = 0.0, HP = 0.0;
};

} // namespace Tessim
