/*
 * Models an electric engine whose power is the throttle position times a rated wattage, turned
 * into horsepower and handed to the thruster. UpdateEngine does the work of a step between the
 * pre- and post-functions, and the output methods report its result.
 */
#include "src/FDM/Tessim/propulsion/electric.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/propulsion/propeller.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <iostream>
#include <sstream>

namespace Tessim {

AVElectric::AVElectric(AVFDMExec* exec, Element* el, int engineNumber, Inputs& input) : AVEngine(exec, engineNumber, input)
{
    Load(exec, el);
    EngineType = etElectric;
    if (el->FindChild("power"))
        PowerWatts = el->FindElementValueInUnit("power", "WATTS");
    exec->GetPropertyManager()->Tie(prefix + "/power-hp", this, &AVElectric::GetPowerAvailable,
                                    &AVElectric::SetPowerAvailable);
    if (DebugLevel > 0 && (DebugLevel & 1))
        std::cout << "\n    Engine Name: " << Name << "\n      Power Watts: " << PowerWatts << std::endl;
}

AVElectric::~AVElectric()
{
    // The tie made in the constructor calls methods of this object, so it has to go before the
    // object does.
    FDMExec->GetPropertyManager()->UntieOwner(this);
}

void AVElectric::UpdateEngine()
{
    EvaluatePreFunctions();
    const size_t n = static_cast<size_t>(EngineNumber);
    // The cast is made only after the type check; other thrusters skip the propeller settings.
    if (auto* prop = Thruster->GetType() == AVThruster::ttPropeller ? static_cast<AVPropeller*>(Thruster.get()) : nullptr) {
        prop->SetAdvance(n < in.propellerAdvance.size() ? in.propellerAdvance[n] : 0.0);
        prop->SetFeather(n < in.propellerFeather.size() && in.propellerFeather[n]);
    }
    RPM = Thruster->GetRPM() * Thruster->GetGearRatio();
    // An engine with no throttle entry gets 0 and so no power; a throttle of 0.5 gives half the
    // rated power.
    HP = (n < in.throttlePositions.size() ? in.throttlePositions[n] : 0.0) * PowerWatts / WattsPerHP;
    PassInputsToThruster();
    // One horsepower is 550 foot-pounds per second, so 100 HP is passed as 55000.
    Thruster->ComputeThrust(HP * 550.0);
    EvaluatePostFunctions();
}

std::string AVElectric::GetOutputLabels(const std::string& d) const
{
    return Name + " HP (engine " + std::to_string(EngineNumber) + ")" + d + Thruster->GetOutputLabels(EngineNumber, d);
}

std::string AVElectric::GetOutputValues(const std::string& d) const
{
    std::ostringstream out;
    // Power comes first and the thruster's values follow, matching the order of the labels.
    out << HP << d;
    return out.str() + Thruster->GetOutputValues(EngineNumber, d);
}

} // namespace Tessim
