/*
 * Turns a rocket's vacuum thrust into net thrust by taking off ambient pressure times the exit
 * area read at construction.
 */
#include "src/FDM/Tessim/propulsion/nozzle.hpp"

#include "src/FDM/Tessim/xml/element.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace Tessim {

AVNozzle::AVNozzle(AVFDMExec* exec, Element* el, int engineNumber) : AVThruster(exec, el, engineNumber)
{
    if (!el->FindChild("area"))
        throw el->Error("Fatal Error: Nozzle exit area must be given in nozzle config file.");
    ExitArea = el->FindElementValueInUnit("area", "FT2");
    Thrust = 0.0;
    ThrusterKind = ttNozzle;
    if (DebugLevel > 0 && (DebugLevel & 1)) {
        std::cout << "      Nozzle Name: " << Name << std::endl;
        std::cout << "      Nozzle Exit Area = " << ExitArea << std::endl;
    }
}

double AVNozzle::ComputeThrust(double vacuumThrust)
{
    // With 1000 lbs in vacuum, 0.1 ft2 and 2116 psf, 788.4 lbs remain. The reverser angle turns
    // only the force vector, not the returned value.
    Thrust = std::max(0.0, vacuumThrust - ExitArea * in.pressure);
    vFn = AVColumnVector3(std::cos(ReverserAngle) * Thrust, 0.0, 0.0);
    return Thrust;
}

} // namespace Tessim
