#pragma once
// The thruster of rockets (and of turbines that name one): the vacuum thrust less the ambient
// pressure on the exit area, never negative.

#include "src/FDM/Tessim/propulsion/thruster.hpp"

namespace Tessim {

class AVNozzle : public AVThruster
{
public:
    /// A nozzle without `area` is an AVElementError at its element.
    AVNozzle(AVFDMExec* exec, Element* el, int engineNumber);

    double ComputeThrust(double vacuumThrust) override;
    double GetExitArea() const { return ExitArea; }

private:
    double ExitArea = 0.0;
};

} // namespace Tessim
