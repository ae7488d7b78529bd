/*
 * Turns throttle, starter and fuel state into shaft power for a propeller or rotor. UpdateEngine
 * reads the shaft speed back from the thruster, settles the phase, lets the torque limiter trim
 * the throttle, and sends the power from the phase routine to the thruster. N1 is the state the
 * rest hangs on: power, fuel flow, turbine temperature and oil pressure are all worked out from
 * it. N1 and the temperatures follow their targets through ExpSeek, with time constants in
 * seconds. Load has to finish first, because the phase routines use the tables without testing
 * them.
 */
#include "src/FDM/Tessim/propulsion/turboprop.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/propulsion/propeller.hpp"
#include "src/FDM/Tessim/propulsion/rotor.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

namespace Tessim {

AVTurboProp::AVTurboProp(AVFDMExec* exec, Element* el, int engineNumber, Inputs& input) : AVEngine(exec, engineNumber, input)
{
    EngineType = etTurboprop;
    Load(exec, el);
}

AVTurboProp::~AVTurboProp()
{
    FDMExec->GetPropertyManager()->UntieOwner(this);
}

bool AVTurboProp::Load(AVFDMExec* exec, Element* el)
{
    // Both are set before the keywords are read, so an absent element keeps them: practically no
    // starting time limit, and a negative torque that turns the limiter off.
    MaxStartingTime = 999999.0;
    IeluMaxTorque = -1.0;
    for (Element* f = el->FindChild("function"); f; f = el->FindNextChild("function"))
        if (f->GetAttribute("name") == "EnginePowerVC")
            f->ReplaceAttribute("name", "propulsion/engine[#]/EnginePowerVC");
    AVEngine::Load(exec, el);
    ThrusterType = Thruster->GetType();
    EnginePowerVC = FindPreFunction(prefix + "/EnginePowerVC");

    struct Keyword { const char* name; double* value; double scale; };
    bool hasMaxPower = false, hasStarterN1 = false, hasPSFC = false;
    // The scale 0.01 turns percentages into fractions, so a betarangeend of 60 is stored as 0.6.
    const Keyword keywords[] = {{"idlen1", &IdleN1, 1.0}, {"maxn1", &MaxN1, 1.0},
                                {"betarangeend", &BetaRangeThrottleEnd, 0.01}, {"reversemaxpower", &ReverseMaxPower, 0.01},
                                {"maxpower", &MaxPower, 1.0}, {"psfc", &PSFC, 1.0}, {"n1idle_max_delay", &IdleMaxDelay, 1.0},
                                {"maxstartingtime", &MaxStartingTime, 1.0}, {"startern1", &StarterN1, 1.0},
                                {"ielumaxtorque", &IeluMaxTorque, 1.0}, {"itt_delay", &ITTDelay, 1.0}};
    for (const Keyword& k : keywords)
        if (el->FindChild(k.name)) {
            *k.value = el->FindElementNumber(k.name) * k.scale;
            hasMaxPower |= k.value == &MaxPower;
            hasStarterN1 |= k.value == &StarterN1;
            hasPSFC |= k.value == &PSFC;
        }
    // Reverse throttle is divided by 1 - BetaRangeThrottleEnd, so the value has to stay below 1.
    BetaRangeThrottleEnd = std::clamp(BetaRangeThrottleEnd, 0.0, 0.99999);
    if (el->FindChild("idlefuelflow"))
        std::cerr << el->SourceLocation() << "Note: 'idlefuelflow' is obsolete, "
                  << "use the 'CombustionEfficiency_N1' table instead." << std::endl;
    AVPropertyManager* pm = exec->GetPropertyManager();
    for (Element* t = el->FindChild("table"); t; t = el->FindNextChild("table")) {
        const std::string name = t->GetAttribute("name");
        if (name == "EnginePowerVC" && !EnginePowerVC) {
            // The table is built under the engine's property path and the element then gets its
            // own name back, so the change does not outlast the construction. A function of the
            // same name takes precedence.
            t->ReplaceAttribute("name", "propulsion/engine[#]/EnginePowerVC");
            EnginePowerVC = new AVTable(pm, t, std::to_string(EngineNumber));
            t->ReplaceAttribute("name", name);
            std::cerr << el->SourceLocation() << "Note: Using the EnginePowerVC without enclosed <function> tag is deprecated"
                      << std::endl;
        } else if (name == "EnginePowerRPM_N1") {
            // These too are published under this engine's path, as EnginePowerVC is: the
            // engines of a twin must not claim one property.
            EnginePowerRPM_N1 = new AVTable(pm, t, prefix);
        } else if (name == "ITT_N1") {
            ITT_N1 = new AVTable(pm, t, prefix);
        } else if (name == "CombustionEfficiency_N1") {
            CombustionEfficiency_N1 = new AVTable(pm, t, prefix);
        } else {
            std::cerr << el->SourceLocation() << "Unknown table type: " << name << " in turboprop definition." << std::endl;
        }
    }
    // Every frame of every phase uses these; without them the engine has no power to give.
    if (!hasMaxPower || !hasStarterN1 || !hasPSFC)
        throw el->Error("A turboprop engine needs its maxpower, startern1 and psfc");
    if (!EnginePowerRPM_N1 || !EnginePowerVC || !ITT_N1)
        throw el->Error("A turboprop engine needs its EnginePowerRPM_N1, EnginePowerVC and ITT_N1");
    N1Range = MaxN1 - IdleN1;
    oilTemperatureK = in.totalTemperatureC + 273.0;
    if (!CombustionEfficiency_N1) {
        // Fallback of six pairs, N1 followed by efficiency: 60 gives about 0.23, 100 gives 1.0 and
        // 110 gives 6.0.
        CombustionEfficiency_N1 = new AVTable(6);
        for (double v : {60.0, 0.23076923076923078, 82.0, 0.4, 96.0, 0.75, 100.0, 1.0, 104.0, 1.5, 110.0, 6.0})
            *CombustionEfficiency_N1 << v;
    }
    const std::string p = prefix + "/";
    pm->Tie(p + "n1", this, &AVTurboProp::GetN1, &AVTurboProp::SetN1);
    pm->Tie(p + "reverser", this, &AVTurboProp::GetReversed, &AVTurboProp::SetReversed);
    pm->Tie(p + "power-hp", this, &AVTurboProp::GetPowerHP, &AVTurboProp::SetPowerHP);
    pm->Tie(p + "itt-c", this, &AVTurboProp::GetITT, &AVTurboProp::SetITT);
    pm->Tie(p + "engtemp-c", this, &AVTurboProp::GetEngineTemperature, &AVTurboProp::SetEngineTemperature);
    pm->Tie(p + "ielu_intervent", this, &AVTurboProp::GetIeluIntervent, &AVTurboProp::SetIeluIntervent);
    pm->Tie(p + "combustion_efficiency", this, &AVTurboProp::GetCombustionEfficiency,
            &AVTurboProp::SetCombustionEfficiency);
    return true;
}

// Exponential approach, with up and down as time constants in seconds. From 0 towards 100 with up
// = 2 and a step of 0.1 s, x gains 100 * (1 - exp(-0.05)), about 4.9. The target is approached but
// not reached in a normal step; a constant of zero or less jumps straight to it.
double AVTurboProp::ExpSeek(double x, double target, double up, double down) const
{
    const double dt = in.modelTimeStep;
    if (x > target)
        return down > 0.0 ? target + (x - target) * std::exp(-dt / down) : target;
    if (x < target)
        return up > 0.0 ? x + (1.0 - std::exp(-dt / up)) * (target - x) : target;
    return x;
}

void AVTurboProp::OilPressureFromTemp()
{
    // Pressure rises with N1 and drops as the oil warms. At N1 100 it is 0.35 / 0.007692, about
    // 45.5 psi, at 273.15 K, and 0.25 / 0.007692, about 32.5 psi, at 353.15 K.
    oilPressurePsi = ((0.1 - (oilTemperatureK - 273.15) * 0.1 / 80.0) * N1 / 100.0 + N1 / 100.0 * 0.25) / 0.007692;
}

// Horsepower from shaft speed and N1, scaled by the EnginePowerVC function and capped at MaxPower.
// RPM and N1 have to be current, so where a caller moves N1 matters.
double AVTurboProp::ShaftPower() const
{
    return std::min(MaxPower, EnginePowerRPM_N1->GetValue(RPM, N1) * EnginePowerVC->GetValue());
}

void AVTurboProp::UpdateEngine()
{
    EvaluatePreFunctions();
    const double dt = in.modelTimeStep;
    const size_t n = static_cast<size_t>(EngineNumber);
    throttlePosition = n < in.throttlePositions.size() ? in.throttlePositions[n] : 0.0;
    // Taken before ComputeThrust runs, so this frame's power rests on the shaft speed the thruster
    // had reached earlier.
    RPM = Thruster->GetEngineRPM();
    if (ThrusterType == AVThruster::ttPropeller) {
        auto* prop = static_cast<AVPropeller*>(Thruster.get());
        prop->SetAdvance(n < in.propellerAdvance.size() ? in.propellerAdvance[n] : 0.0);
        prop->SetFeather(n < in.propellerFeather.size() && in.propellerFeather[n]);
        prop->SetReverse(Reversed);
        prop->SetReverseCoef(Reversed ? throttlePosition : 0.0);
        // The propeller has already been given the raw throttle as its reverse coefficient; only
        // engine power is remapped. With a beta range end of 0.6 and ReverseMaxPower 0.5, throttle
        // 0.8 becomes 0.2 / 0.4 * 0.5 = 0.25, and anything below 0.6 gives idle.
        if (Reversed)
            throttlePosition = throttlePosition < BetaRangeThrottleEnd
                                   ? 0.0
                                   : (throttlePosition - BetaRangeThrottleEnd) / (1.0 - BetaRangeThrottleEnd) * ReverseMaxPower;
    }
    if (Phase == tpTrim && dt > 0.0) {
        if (Running && !FuelStarved) {
            N1 = IdleN1;
            oilTemperatureK = 366.0;
            Phase = tpRun;
            Cutoff = false;
        } else {
            Phase = tpOff;
            Cutoff = true;
            interTurbineTemperatureC = engineTemperatureC = in.totalTemperatureC;
            oilTemperatureK = in.totalTemperatureC + 273.15;
        }
    }
    if (!Running && Starter && Phase == tpOff) {
        Phase = tpSpinUp;
        // A negative StartTime means the starting clock is stopped; setting it to zero lets
        // UpdateSpinUp count.
        if (StartTime < 0.0)
            StartTime = 0.0;
    }
    if (!Running && !Cutoff && N1 > 15.0) {
        Phase = tpStart;
        StartTime = -1.0;
    }
    // Later tests override earlier ones: a zero time step selects trim even with the fuel cut off,
    // while fuel starvation or a Condition of 10 and above forces the engine off regardless.
    // Spin-up is spared here because it runs without fuel.
    if (Cutoff && Phase != tpSpinUp)
        Phase = tpOff;
    if (dt == 0.0)
        Phase = tpTrim;
    if (FuelStarved)
        Phase = tpOff;
    if (Condition >= 10) {
        Phase = tpOff;
        StartTime = -1.0;
    }
    // Torque limiter, off unless IeluMaxTorque is positive. Over the limit it lowers the throttle
    // by 0.1 per second from its last value; back under it, the throttle creeps up by 0.05 per
    // second. With OldThrottle 0.8 and a step of 0.1 s that means 0.79 or 0.805. A commanded
    // throttle below OldThrottle ends the intervention, and a Condition of 1 or more disables it.
    if (IeluMaxTorque > 0.0) {
        const double torque = ThrusterType == AVThruster::ttPropeller
                                  ? static_cast<AVPropeller*>(Thruster.get())->GetTorqueVector()(1)
                              : ThrusterType == AVThruster::ttRotor ? static_cast<AVRotor*>(Thruster.get())->GetTorque()
                                                                    : 0.0;
        if (Condition >= 1) {
            IeluIntervent = false;
        } else if (std::fabs(torque) > IeluMaxTorque && throttlePosition >= OldThrottle) {
            IeluIntervent = true;
            throttlePosition = OldThrottle - 0.1 * dt;
        } else if (IeluIntervent && throttlePosition >= OldThrottle) {
            throttlePosition = OldThrottle + 0.05 * dt;
        } else {
            IeluIntervent = false;
        }
        OldThrottle = throttlePosition;
    }
    switch (Phase) {
    case tpOff: HP = UpdateOff(); break;
    case tpRun: HP = UpdateRun(); break;
    case tpSpinUp: HP = UpdateSpinUp(); break;
    case tpStart: HP = UpdateStart(); break;
    default: HP = 0.0; break;
    }
    PassInputsToThruster();
    // One horsepower is 550 ft·lbf/s, so 1000 HP goes out as 550000.
    Thruster->ComputeThrust(HP * 550.0);
    EvaluatePostFunctions();
}

double AVTurboProp::UpdateOff()
{
    Running = Starting = false;
    fuelFlowPph = std::max(0.0, fuelFlowPph - 800.0 * in.modelTimeStep);
    N1 = ExpSeek(N1, in.qbar / 15.0, 2.5 * IdleMaxDelay, 5.0 * IdleMaxDelay);
    oilTemperatureK = ExpSeek(oilTemperatureK, in.totalTemperatureC + 273.15, 400.0, 400.0);
    engineTemperatureC = ExpSeek(engineTemperatureC, in.totalTemperatureC, 300.0, 400.0);
    // Heat from the engine body soaks into the turbine reading as airflow dies away. At N1 5 and
    // an engine temperature of 400, w is 0.75 * 400 = 300; above N1 20 it is zero.
    const double w = N1 <= 20.0 ? (20.0 - N1) / 20.0 * engineTemperatureC : 0.0;
    interTurbineTemperatureC = ExpSeek(interTurbineTemperatureC, ITT_N1->GetValue(N1, 0.1) + w, ITTDelay, 1.2 * ITTDelay);
    OilPressureFromTemp();
    // A small negative power acts as drag on a shaft that is still turning.
    return RPM > 5.0 ? -0.012 : 0.0;
}

double AVTurboProp::UpdateSpinUp()
{
    Running = false;
    Starting = true;
    fuelFlowPph = 0.0;
    if (!GeneratorPower) {
        Starting = false;
        StartTime = -1.0;
        Phase = tpOff;
        return 0.0;
    }
    // N1 only approaches StarterN1, so with StarterN1 at 15 or less the starter cannot lift N1
    // past the limit of 15 that UpdateEngine requires for light-up.
    N1 = ExpSeek(N1, StarterN1, 6.0 * IdleMaxDelay, 2.4 * IdleMaxDelay);
    engineTemperatureC = ExpSeek(engineTemperatureC, in.totalTemperatureC, 300.0, 400.0);
    const double w = N1 <= 20.0 ? (20.0 - N1) / 20.0 * engineTemperatureC : 0.0;
    interTurbineTemperatureC = ExpSeek(interTurbineTemperatureC, ITT_N1->GetValue(N1, 0.1) + w, ITTDelay, 1.2 * ITTDelay);
    oilTemperatureK = ExpSeek(oilTemperatureK, in.totalTemperatureC + 273.15, 400.0, 400.0);
    OilPressureFromTemp();
    const double power = ShaftPower();
    if (StartTime >= 0.0)
        StartTime += in.modelTimeStep;
    // A MaxStartingTime of zero or less switches the time limit off.
    if (MaxStartingTime > 0.0 && StartTime > MaxStartingTime) {
        Phase = tpOff;
        StartTime = -1.0;
    }
    return power;
}

void AVTurboProp::RunThermal(double power, double n1Before)
{
    CombustionEfficiency = CombustionEfficiency_N1->GetValue(N1);
    // Poor combustion at low N1 raises consumption: PSFC 0.5, efficiency 0.75 and 900 HP give 600
    // pounds per hour. A zero efficiency yields no flow instead of a division by zero.
    fuelFlowPph = CombustionEfficiency > 0.0 ? PSFC / CombustionEfficiency * power : 0.0;
    engineTemperatureC = ExpSeek(engineTemperatureC, interTurbineTemperatureC, 300.0, 400.0);
    // The table is read ahead of the real N1 while it is changing, so acceleration shows as a
    // temperature surge: a rise from 80 to 80.05 in one step looks up 95.05.
    interTurbineTemperatureC =
        ExpSeek(interTurbineTemperatureC, ITT_N1->GetValue(N1 + 300.0 * (N1 - n1Before), 1.0), ITTDelay, 1.2 * ITTDelay);
    OilPressureFromTemp();
    const double dt = in.modelTimeStep;
    // Oil settles at 353.15 K from either side, and the clamps keep a step from crossing it. Below
    // that it warms more slowly at high N1: 0.34 K/s at N1 60.
    if (oilTemperatureK > 353.15)
        oilTemperatureK = std::max(353.15, oilTemperatureK - 0.04 * dt);
    else
        oilTemperatureK = std::min(353.15, oilTemperatureK + (0.4 - 0.001 * N1) * dt);
}

double AVTurboProp::UpdateStart()
{
    Starting = false;
    if (N1 > 15.0 && !FuelStarved) {
        Cranking = true;
        if (N1 < IdleN1) {
            const double power = ShaftPower();
            const double before = N1;
            // The target lies 10 percent above idle because an exponential approach does not
            // arrive at its target; aimed at IdleN1 itself, N1 would stay just below and the start
            // would not end.
            N1 = ExpSeek(N1, 1.1 * IdleN1, 4.0 * IdleMaxDelay, 2.4 * IdleMaxDelay);
            RunThermal(power, before);
            return power;
        }
        Phase = tpRun;
        Running = true;
        Cranking = false;
        fuelFlowPph = 0.0;
        Starter = false;
        return 0.0;
    }
    Phase = tpOff;
    Starter = false;
    return 0.0;
}

double AVTurboProp::UpdateRun()
{
    Running = true;
    Starter = Starting = false;
    const double before = N1;
    // With idle at 60 and maximum at 100, throttle 0.5 aims for N1 80. Power is worked out after
    // this move, whereas UpdateStart works it out before.
    N1 = ExpSeek(N1, throttlePosition * N1Range + IdleN1, IdleMaxDelay, 2.4 * IdleMaxDelay);
    const double power = ShaftPower();
    RunThermal(power, before);
    if (Cutoff || FuelStarved)
        Phase = tpOff;
    return power;
}

bool AVTurboProp::StartRunning()
{
    const double saved = in.modelTimeStep;
    in.modelTimeStep = 0.0;
    Cutoff = false;
    Running = true;
    UpdateEngine();
    in.modelTimeStep = saved;
    return Phase == tpRun;
}

double AVTurboProp::ComputeFuelBurned()
{
    // fuelFlowPph is per hour and BurnAtFlow is handed a flow per second: 720 becomes 0.2.
    return BurnAtFlow(fuelFlowPph / 3600.0);
}

std::string AVTurboProp::GetOutputLabels(const std::string& d) const
{
    const std::string n = std::to_string(EngineNumber);
    return Name + "_N1[" + n + "]" + d + Name + "_PwrAvail[" + n + "]" + d + Thruster->GetOutputLabels(EngineNumber, d);
}

// N1, power and then the thruster's values, in the same order as the labels.
std::string AVTurboProp::GetOutputValues(const std::string& d) const
{
    std::ostringstream out;
    out << N1 << d << HP << d;
    return out.str() + Thruster->GetOutputValues(EngineNumber, d);
}

} // namespace Tessim
