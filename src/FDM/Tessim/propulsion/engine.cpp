/*
 * Holds what the engine kinds share: loading from the XML definition, resetting, fuel bookkeeping
 * and handing flight conditions to the thruster. Load reads the name and placement, builds the
 * thruster, resets the state, collects the feed tanks and then ties the properties. In a running
 * step a derived UpdateEngine calls PassInputsToThruster before asking for thrust, while
 * ComputeFuelBurned turns a flow rate into the fuel of that step through BurnAtFlow.
 */
#include "src/FDM/Tessim/propulsion/engine.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/propulsion/nozzle.hpp"
#include "src/FDM/Tessim/propulsion/propeller.hpp"
#include "src/FDM/Tessim/propulsion/rotor.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <iostream>
#include <stdexcept>

namespace Tessim {

AVEngine::AVEngine(AVFDMExec* exec, int engineNumber, Inputs& input)
    : in(input), FDMExec(exec), EngineNumber(engineNumber),
      prefix(IndexedPropertyName("propulsion/engine", engineNumber))
{
}

AVEngine::~AVEngine()
{
    // The ties made in Load hold this object's address, so they have to go before the object does.
    FDMExec->GetPropertyManager()->UntieOwner(this);
}

int AVEngine::GetSourceTank(unsigned i) const
{
    if (i >= SourceTanks.size())
        throw std::out_of_range("No such source tank is available for this engine");
    return SourceTanks[i];
}

void AVEngine::SetPlacement(const AVColumnVector3& location, const AVColumnVector3& orientation)
{
    EngineLocation = location;
    // Components 2 and 3 are kept as pitch and yaw; the first component of the orientation is
    // dropped.
    EnginePitch = orientation(2);
    EngineYaw = orientation(3);
}

void AVEngine::ResetToInitial()
{
    Starter = FuelStarved = Running = Cranking = false;
    FuelExpended = PowerFraction = fuelFlowGph = fuelFlowPph = FuelFlowRate = 0.0;
    FuelFreeze = false;
    FuelUsedLbs = 0.0;
    if (Thruster)
        Thruster->ResetToInitial();
}

// With 0.1 lb/s and a 0.01 s step this returns 0.001 lb. A starved engine still gets that figure
// back, but its running total stays put.
double AVEngine::BurnAtFlow(double lbsPerSec)
{
    FuelFlowRate = lbsPerSec;
    FuelExpended = FuelFlowRate * in.modelTimeStep;
    if (!FuelStarved)
        FuelUsedLbs += FuelExpended;
    return FuelExpended;
}

// SLFuelFlowMax starts at zero, so this burns nothing until a derived class sets it. The piston
// engine overrides it with its own computed flow.
double AVEngine::ComputeFuelBurned()
{
    return BurnAtFlow(SLFuelFlowMax * PowerFraction);
}

void AVEngine::PassInputsToThruster()
{
    AVThruster::Inputs& t = Thruster->in;
    t.modelTimeStep = in.modelTimeStep;
    t.heightAboveGround = in.heightAboveGround;
    t.bodyRatesInertial = in.bodyRatesInertial;
    t.aeroRates = in.aeroRates;
    t.aeroVelocity = in.aeroVelocity;
    t.density = in.density;
    t.pressure = in.pressure;
    t.soundSpeed = in.soundSpeed;
    t.alpha = in.alpha;
    t.beta = in.beta;
    t.trueAirspeed = in.trueAirspeed;
}

// The first match wins in the order propeller, nozzle, rotor, direct; a second kind in the same
// element is ignored.
void AVEngine::LoadThruster(AVFDMExec* exec, Element* el)
{
    if (Element* propeller = el->FindChild("propeller"))
        Thruster = std::make_unique<AVPropeller>(exec, propeller, EngineNumber);
    else if (Element* nozzle = el->FindChild("nozzle"))
        Thruster = std::make_unique<AVNozzle>(exec, nozzle, EngineNumber);
    else if (Element* rotor = el->FindChild("rotor"))
        Thruster = std::make_unique<AVRotor>(exec, rotor, EngineNumber);
    else if (Element* direct = el->FindChild("direct"))
        Thruster = std::make_unique<AVThruster>(exec, direct, EngineNumber);
    else
        throw el->Error("Unknown thruster type. Failed to load the thruster");
}

bool AVEngine::Load(AVFDMExec* exec, Element* el)
{
    Element* parent = el->GetParent();
    Name = el->GetAttribute("name");
    const std::string number = std::to_string(EngineNumber);
    LoadPropertiesAndFunctions(el, exec, number);
    AVColumnVector3 location, orientation;
    if (Element* loc = parent ? parent->FindChild("location") : nullptr)
        location = loc->FindElementVectorInUnit("IN");
    if (Element* orient = parent ? parent->FindChild("orient") : nullptr)
        orientation = orient->FindElementVectorInUnit("RAD");
    SetPlacement(location, orientation);
    Element* thruster = parent ? parent->FindChild("thruster") : nullptr;
    if (!thruster)
        throw el->Error("No thruster definition supplied with engine definition.");
    LoadThruster(exec, thruster);
    // The call is virtual, so a derived constructor that calls Load gets its own reset here, with
    // the thruster already in place.
    ResetToInitial();
    // The parent cannot be null here, since without one no thruster is found and the throw above
    // has ended the load.
    for (Element* feed = parent->FindChild("feed"); feed; feed = parent->FindNextChild("feed"))
        SourceTanks.push_back(static_cast<int>(feed->GetDataNumber()));

    // Tying waits until LoadThruster has run because thrust-lbs is bound to the thruster object
    // itself.
    AVPropertyManager* pm = exec->GetPropertyManager();
    pm->Tie(prefix + "/set-running", this, &AVEngine::GetRunning, &AVEngine::SetRunning);
    pm->Tie(prefix + "/thrust-lbs", static_cast<AVThruster*>(Thruster.get()), &AVThruster::GetThrust);
    pm->Tie(prefix + "/fuel-flow-rate-pps", this, &AVEngine::GetFuelFlowRate);
    pm->Tie(prefix + "/fuel-flow-rate-gph", this, &AVEngine::GetFuelFlowRateGPH);
    pm->Tie(prefix + "/fuel-used-lbs", this, &AVEngine::GetFuelUsedLbs);
    LoadPostFunctions(el, exec, number);
    return true;
}

} // namespace Tessim
