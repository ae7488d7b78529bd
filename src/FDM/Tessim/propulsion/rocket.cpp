/*
 * Turns propellant flow, or propellant already burned, into rocket thrust step by step.
 * UpdateEngine reads the amounts that the last ComputeFuelBurned and ComputeOxidizerBurned left
 * behind, works out the vacuum thrust and hands it to the nozzle; the two burn methods turn the
 * resulting power fraction or thrust into new amounts. The loop thus runs one step behind itself:
 * an opened throttle reaches the thrust of a liquid engine a step later. Having a thrust table is
 * what selects the solid-motor branch in UpdateEngine and ComputeFuelBurned.
 */
#include "src/FDM/Tessim/propulsion/rocket.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <cmath>
#include <iostream>
#include <numbers>
#include <sstream>

namespace Tessim {

AVRocket::AVRocket(AVFDMExec* exec, Element* el, int engineNumber, Inputs& input) : AVEngine(exec, engineNumber, input)
{
    Load(exec, el);
    EngineType = etRocket;
    // Set after Load so that they replace whatever it left; the elements read further down may
    // override them.
    MaxThrottle = 1.0;
    MinThrottle = 0.0;

    Element* isp = el->FindChild("isp");
    if (!isp)
        throw el->Error("Specific Impulse <isp> must be specified for a rocket engine");
    // A function takes the place of the fixed number and is evaluated again on each step, so a
    // value written through SetIsp lasts only for an engine without one.
    if (Element* f = isp->FindChild("function"))
        IspFunction = new AVFunction(exec, f, std::to_string(EngineNumber));
    else
        Isp = isp->GetDataNumber();
    if (el->FindChild("builduptime"))
        BuildupTime = el->FindElementNumber("builduptime");
    if (el->FindChild("maxthrottle"))
        MaxThrottle = el->FindElementNumber("maxthrottle");
    if (el->FindChild("minthrottle"))
        MinThrottle = el->FindElementNumber("minthrottle");
    if (el->FindChild("slfuelflowmax")) {
        SLFuelFlowMax = el->FindElementValueInUnit("slfuelflowmax", "LBS/SEC");
        if (el->FindChild("sloxiflowmax"))
            SLOxiFlowMax = el->FindElementValueInUnit("sloxiflowmax", "LBS/SEC");
        // Flows of 100 lb/s fuel and 500 lb/s oxidizer give a total of 600 and a mixture ratio of
        // 5. The burn methods work from these two values and recompute both maxima from them.
        PropFlowMax = SLFuelFlowMax + SLOxiFlowMax;
        MixtureRatio = SLFuelFlowMax > 0.0 ? SLOxiFlowMax / SLFuelFlowMax : 0.0;
    } else if (el->FindChild("propflowmax")) {
        // Without a mixture ratio the ratio stays 0 and the whole flow is drawn as fuel.
        PropFlowMax = el->FindElementValueInUnit("propflowmax", "LBS/SEC");
        if (el->FindChild("mixtureratio"))
            MixtureRatio = el->FindElementNumber("mixtureratio");
    }
    // Gives Isp a value before the first step, for the report below and for readers of the
    // property.
    if (IspFunction)
        Isp = IspFunction->GetValue();
    if (Element* table = el->FindChild("thrust_table")) {
        // A named table is published under this engine's path, so twin boosters do not clash.
        ThrustTable = new AVTable(exec->GetPropertyManager(), table, prefix);
        if (Element* variation = table->FindChild("variation")) {
            if (variation->FindChild("thrust"))
                ThrustVariation = variation->FindElementNumber("thrust");
            if (variation->FindChild("total_isp"))
                TotalIspVariation = variation->FindElementNumber("total_isp");
        }
    }
    // Tied once the definition is known to be whole: a refused engine leaves no accessor behind.
    AVPropertyManager* pm = exec->GetPropertyManager();
    // The destructor does not run for a constructor that throws, so it could not untie accessors
    // registered before a failure.
    pm->Tie(prefix + "/total-impulse", this, &AVRocket::GetTotalImpulse);
    pm->Tie(prefix + "/total-vac-impulse", this, &AVRocket::GetVacTotalImpulse);
    pm->Tie(prefix + "/vacuum-thrust_lbs", this, &AVRocket::GetVacThrust);
    pm->Tie(prefix + "/thrust-variation_pct", this, &AVRocket::GetThrustVariation, &AVRocket::SetThrustVariation);
    pm->Tie(prefix + "/total-isp-variation_pct", this, &AVRocket::GetTotalIspVariation,
            &AVRocket::SetTotalIspVariation);
    pm->Tie(prefix + "/oxi-flow-rate-pps", this, &AVRocket::GetOxiFlowRate);
    pm->Tie(prefix + "/mixture-ratio", this, &AVRocket::GetMixtureRatio, &AVRocket::SetMixtureRatio);
    pm->Tie(prefix + "/isp", this, &AVRocket::GetIsp, &AVRocket::SetIsp);

    if (DebugLevel > 0 && (DebugLevel & 1)) {
        std::cout << "      Engine Name: " << Name << std::endl;
        std::cout << "      Vacuum Isp = " << Isp << std::endl;
        std::cout << "      Maximum Throttle = " << MaxThrottle << std::endl;
        std::cout << "      Minimum Throttle = " << MinThrottle << std::endl;
        std::cout << "      Fuel Flow (max) = " << SLFuelFlowMax << std::endl;
        std::cout << "      Oxidizer Flow (max) = " << SLOxiFlowMax << std::endl;
        // Taken from the flows of the definition; the test keeps the division defined.
        if (SLFuelFlowMax > 0.0)
            std::cout << "      Mixture ratio = " << SLOxiFlowMax / SLFuelFlowMax << std::endl;
    }
}

AVRocket::~AVRocket()
{
    // Its own accessors go before the engine base is all that is left of it.
    FDMExec->GetPropertyManager()->UntieOwner(this);
}

void AVRocket::UpdateEngine()
{
    // Thrust, impulses and burn time all stand still while integration is suspended.
    if (FDMExec->IntegrationSuspended())
        return;
    const double dt = in.modelTimeStep;
    // An engine without an entry in the throttle list counts as throttle 0; the cast also turns a
    // negative number into an index past the end.
    const double throttle = static_cast<size_t>(EngineNumber) < in.throttlePositions.size()
                                ? in.throttlePositions[EngineNumber] : 0.0;
    EvaluatePreFunctions();
    // A step of 0 burns nothing (and divides by nothing).
    PropellantFlowRate = dt > 0.0 ? (OxidizerExpended + FuelExpended) / dt : 0.0;
    // Counted here, one step after it was burned; this running total is the key into the thrust
    // table.
    TotalPropellantExpended += OxidizerExpended + FuelExpended;
    if (IspFunction)
        Isp = IspFunction->GetValue();
    if (!ThrustTable) {
        // Below the minimum throttle, or starved, the engine is off rather than held at the
        // minimum. Zeroing the power fraction also stops the draw in the burn methods. When lit, 1
        // lb of fuel and 5 lb of oxidizer over 0.01 s make 600 lb/s, and an Isp of 300 s gives
        // 180,000 lbf.
        if (throttle >= MinThrottle && !FuelStarved) {
            PowerFraction = throttle;
            VacuumThrust = Isp * PropellantFlowRate;
        } else {
            PowerFraction = 0.0;
            VacuumThrust = 0.0;
        }
    } else if ((throttle == 1.0 || BurnTime > 0.0) && !FuelStarved) {
        // Full throttle lights the motor; after that a burn time above 0 keeps it burning whatever
        // the throttle does, until it is starved.
        VacuumThrust = ThrustTable->GetValue(TotalPropellantExpended) * (1.0 + ThrustVariation) * (1.0 + TotalIspVariation);
        // A quarter sine wave raises the thrust from 0 to the table value: halfway through the
        // build-up the factor is sin(45°), about 0.71.
        if (BuildupTime > 0.0 && BurnTime <= BuildupTime)
            VacuumThrust *= std::sin((BurnTime / BuildupTime) * std::numbers::pi / 2.0);
        // Advanced after use, so the build-up starts from a burn time of exactly 0.
        BurnTime += dt;
    } else {
        VacuumThrust = 0.0;
    }
    PassInputsToThruster();
    // The total impulse sums what the nozzle delivers, the vacuum impulse what it was given.
    TotalImpulse += Thruster->ComputeThrust(VacuumThrust) * dt;
    VacuumTotalImpulse += dt * VacuumThrust;
    EvaluatePostFunctions();
}

double AVRocket::ComputeFuelBurned()
{
    if (!ThrustTable) {
        // Recomputed on each call because the mixture ratio can be written as a property: a total
        // of 600 at ratio 5 gives 100 lb/s of fuel, and half power draws 50.
        SLFuelFlowMax = PropFlowMax / (MixtureRatio + 1.0);
        FuelFlowRate = SLFuelFlowMax * PowerFraction;
    } else {
        // Without a specific impulse (or with a dispersion of -100 %) the grain cannot burn.
        const double scale = Isp * (TotalIspVariation + 1.0);
        // The Isp dispersion in the thrust cancels here. With a table value of 1000 lbf, an Isp of
        // 250 s and a dispersion of 0.02 the thrust is 1020 lbf, but the flow remains 1020 / 255 =
        // 4 lb/s.
        FuelFlowRate = scale > 0.0 ? VacuumThrust / scale : 0.0;
    }
    FuelExpended = FuelFlowRate * in.modelTimeStep;
    // The propellant a rocket burns counts as fuel used, like any other engine's.
    FuelUsedLbs += FuelExpended;
    return FuelExpended;
}

double AVRocket::ComputeOxidizerBurned()
{
    // The other share of the same total: 500 of 600 lb/s at ratio 5. The two shares add up to the
    // full flow for any ratio from 0 up.
    SLOxiFlowMax = MixtureRatio * PropFlowMax / (MixtureRatio + 1.0);
    OxidizerFlowRate = SLOxiFlowMax * PowerFraction;
    OxidizerExpended = OxidizerFlowRate * in.modelTimeStep;
    return OxidizerExpended;
}

std::string AVRocket::GetOutputLabels(const std::string& d) const
{
    // The columns must keep the order of GetOutputValues: impulses, moments, forces, then those of
    // the thruster.
    const std::string n = std::to_string(EngineNumber);
    std::string out;
    for (const char* label : {" Total Impulse (engine ", " Total Vacuum Impulse (engine "})
        out += Name + label + n + " in lbf)" + d;
    for (const char* label : {" Roll Moment (engine ", " Pitch Moment (engine ", " Yaw Moment (engine "})
        out += Name + label + n + " in ft-lbf)" + d;
    for (const char* label : {" X Force (engine ", " Y Force (engine ", " Z Force (engine "})
        out += Name + label + n + " in lbf)" + d;
    return out + Thruster->GetOutputLabels(EngineNumber, d);
}

std::string AVRocket::GetOutputValues(const std::string& d) const
{
    std::ostringstream out;
    // Written before the precision is raised, so the impulses carry the stream's default six
    // digits and the later columns sixteen.
    out << TotalImpulse << d << VacuumTotalImpulse << d;
    out.precision(16);
    const AVColumnVector3& m = Thruster->GetMoments();
    out << m(1) << d << m(2) << d << m(3) << d;
    // The thruster keeps its force in its own frame; the transform turns it to body axes for the
    // output.
    const AVColumnVector3 f = Thruster->Transform() * Thruster->vFn;
    out << f(1) << d << f(2) << d << f(3) << d;
    return out.str() + Thruster->GetOutputValues(EngineNumber, d);
}

} // namespace Tessim
