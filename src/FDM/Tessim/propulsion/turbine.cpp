/*
 * Advances a turbine engine frame by frame: UpdateEngine reads the throttle, settles the phase,
 * and passes the thrust returned by that phase's routine to the thruster. Phase, N1, N2 and the
 * flags Running, Cutoff and Starter carry over between frames, so a normal start passes from
 * spin-up through start to run over many of them. Load has to succeed first, because the phase
 * routines call the idle and military thrust functions without testing them. Seek limits how fast
 * speeds, nozzle and fuel flow change.
 */
#include "src/FDM/Tessim/propulsion/turbine.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"
#include "src/FDM/Tessim/xml/element.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace Tessim {

namespace {

// The default spool acceleration, in %/s: slower in thin air and at low core speed.
class AVSpoolUp : public AVParameter
{
public:
    AVSpoolUp(const AVTurbine* engine, double factor) : turbine(engine), delay(factor) {}
    double GetValue() const override
    {
        // With delay 30 and density ratio 1, idle gives n = 0.1 and 30 / (1 + 3 * 0.729), about
        // 9.4 %/s. From N2Normalized 0.9 upwards n is capped at 1 and the full 30 applies.
        const double n = std::min(turbine->GetN2Normalized() + 0.1, 1.0);
        return delay / (2.0 - turbine->GetDensityRatio() + 3.0 * std::pow(1.0 - n, 3.0));
    }
    std::string GetName() const override { return {}; }

private:
    const AVTurbine* turbine;
    double delay;
};

const char* const kFunctionNames[] = {"IdleThrust", "MilThrust", "AugThrust", "Injection",
                                      "N1SpoolUp", "N1SpoolDown", "N2SpoolUp", "N2SpoolDown"};

} // namespace

AVTurbine::AVTurbine(AVFDMExec* exec, Element* el, int engineNumber, Inputs& input) : AVEngine(exec, engineNumber, input)
{
    EngineType = etTurbine;
    Load(exec, el);
}

AVTurbine::~AVTurbine()
{
    // Its own accessors go before the engine base is all that is left of it.
    FDMExec->GetPropertyManager()->UntieOwner(this);
}

bool AVTurbine::Load(AVFDMExec* exec, Element* el)
{
    // The rename has to precede AVEngine::Load, because the lookups below ask for the functions by
    // their full property path.
    for (Element* f = el->FindChild("function"); f; f = el->FindNextChild("function")) {
        const std::string name = f->GetAttribute("name");
        for (const char* known : kFunctionNames)
            if (name == known)
                f->ReplaceAttribute("name", "propulsion/engine[#]/" + name);
    }
    AVEngine::Load(exec, el);
    // This clears the injection increments and the water level, so it has to run before the
    // settings are read; afterwards it would wipe them.
    ResetToInitial();
    struct Number { const char* name; double* value; };
    if (el->FindChild("milthrust"))
        MilThrust = el->FindElementValueInUnit("milthrust", "LBS");
    if (el->FindChild("maxthrust"))
        MaxThrust = el->FindElementValueInUnit("maxthrust", "LBS");
    for (const Number& n : {Number{"bypassratio", &BypassRatio}, Number{"bleed", &BleedFactor}, Number{"tsfc", &TSFC},
                            Number{"atsfc", &ATSFC}, Number{"ignitionn1", &IgnitionN1}, Number{"ignitionn2", &IgnitionN2},
                            Number{"idlen1", &IdleN1}, Number{"idlen2", &IdleN2}, Number{"maxn1", &MaxN1},
                            Number{"maxn2", &MaxN2}, Number{"n1spinup", &N1SpinUp}, Number{"n2spinup", &N2SpinUp},
                            Number{"n1startrate", &N1StartRate}, Number{"n2startrate", &N2StartRate},
                            Number{"n1spindown", &N1SpinDown}, Number{"n2spindown", &N2SpinDown},
                            Number{"injection-N1-inc", &InjN1increment}, Number{"injection-N2-inc", &InjN2increment}})
        if (el->FindChild(n.name))
            *n.value = el->FindElementNumber(n.name);
    if (el->FindChild("augmented"))
        Augmented = static_cast<int>(el->FindElementNumber("augmented"));
    if (el->FindChild("augmethod"))
        AugMethod = static_cast<int>(el->FindElementNumber("augmethod"));
    if (el->FindChild("injected"))
        Injected = static_cast<int>(el->FindElementNumber("injected"));
    if (el->FindChild("injection-time")) {
        InjectionTime = el->FindElementNumber("injection-time");
        InjWaterNorm = 1.0;
    }
    if (el->FindChild("disable-windmill"))
        DisableWindmill = el->FindElementNumber("disable-windmill") != 0.0;
    AmbientTSFC = TSFC;

    const std::string base = prefix + "/";
    auto find = [&](const char* name) -> AVParameter_ptr { return FindPreFunction(base + name); };
    IdleThrustFunction = find("IdleThrust");
    MilThrustFunction = find("MilThrust");
    AugThrustFunction = find("AugThrust");
    InjectionFunction = find("Injection");
    // Every run frame evaluates these: an engine without them cannot make thrust.
    if (!IdleThrustFunction || !MilThrustFunction)
        throw el->Error("A turbine engine needs its IdleThrust and MilThrust functions");
    // AugMethod 2 can work with Augmented at 0, which this check lets through, so the code for
    // that method tests AugThrustFunction for null itself.
    if (Augmented == 1 && !AugThrustFunction)
        throw el->Error("An augmented turbine engine needs its AugThrust function");
    if (Injected == 1 && !InjectionFunction)
        throw el->Error("A turbine engine with water injection needs its Injection function");
    // A higher bypass ratio slows the default spools. Bypass 0 gives b = 3 and factors of 30 up
    // and 72 (N1) or 90 (N2) down; bypass 6 gives b = 9 and factors of 10, 24 and 30.
    const double b = BypassRatio + 3.0;
    N1SpoolUp = find("N1SpoolUp");
    N1SpoolDown = find("N1SpoolDown");
    N2SpoolUp = find("N2SpoolUp");
    N2SpoolDown = find("N2SpoolDown");
    if (!N1SpoolUp)
        N1SpoolUp = new AVSpoolUp(this, 90.0 / b);
    if (!N1SpoolDown)
        N1SpoolDown = new AVSpoolUp(this, 216.0 / b);
    if (!N2SpoolUp)
        N2SpoolUp = new AVSpoolUp(this, 90.0 / b);
    if (!N2SpoolDown)
        N2SpoolDown = new AVSpoolUp(this, 270.0 / b);
    SetRanges();
    oilTemperatureK = in.totalTemperatureC + 273.0;
    // Depends on milthrust having been read: 10000 lbs gives 107 * 6.31, about 675 pounds per
    // hour.
    IdleFuelFlow = 107.0 * std::pow(MilThrust, 0.2);

    // The ties come after the checks that throw. If the constructor is left by an exception, the
    // destructor does not run, and accessors tied before that would stay bound to a dead object.
    AVPropertyManager* pm = exec->GetPropertyManager();
    pm->Tie(base + "n1", this, &AVTurbine::GetN1, &AVTurbine::SetN1);
    pm->Tie(base + "n2", this, &AVTurbine::GetN2, &AVTurbine::SetN2);
    pm->Tie(base + "injection_cmd", this, &AVTurbine::GetInjectionCmd, &AVTurbine::SetInjectionCmd);
    pm->Tie(base + "seized", this, &AVTurbine::GetSeized, &AVTurbine::SetSeized);
    pm->Tie(base + "stalled", this, &AVTurbine::GetStalled, &AVTurbine::SetStalled);
    pm->Tie(base + "bleed-factor", this, &AVTurbine::GetBleedFactor, &AVTurbine::SetBleedFactor);
    pm->Tie(base + "MaxN1", this, &AVTurbine::GetMaxN1, &AVTurbine::SetMaxN1);
    pm->Tie(base + "MaxN2", this, &AVTurbine::GetMaxN2, &AVTurbine::SetMaxN2);
    pm->Tie(base + "InjectionTimer", this, &AVTurbine::GetInjectionTimer, &AVTurbine::SetInjectionTimer);
    pm->Tie(base + "InjWaterNorm", this, &AVTurbine::GetInjWaterNorm, &AVTurbine::SetInjWaterNorm);
    pm->Tie(base + "InjN1increment", this, &AVTurbine::GetInjN1increment, &AVTurbine::SetInjN1increment);
    pm->Tie(base + "InjN2increment", this, &AVTurbine::GetInjN2increment, &AVTurbine::SetInjN2increment);
    return true;
}

void AVTurbine::ResetToInitial()
{
    AVEngine::ResetToInitial();
    InjN1increment = InjN2increment = 0.0;
    N1 = N2 = N2Normalized = 0.0;
    InjWaterNorm = 0.0;
    AugmentationCommand = 0.0;
    Stalled = Seized = InjectionCmd = Augmentation = Reversed = false;
    Phase = tpOff;
    AmbientTSFC = TSFC;
    NozzlePosition = InletPosition = 1.0;
    Cutoff = true;
    exhaustTemperatureC = in.totalTemperatureC;
    oilTemperatureK = in.totalTemperatureC + 273.0;
}

// Moves var by at most rate times time step and clamps it, so it lands exactly on target and does
// not overshoot. From 50 towards 60 at accel 30 and a step of 0.1 s the result is 53. A rate of 0
// holds var, as does a zero time step.
double AVTurbine::Seek(double var, double target, double accel, double decel) const
{
    const double dt = in.modelTimeStep;
    if (var > target)
        return std::max(target, var - decel * dt);
    if (var < target)
        return std::min(target, var + accel * dt);
    return var;
}

void AVTurbine::UpdateEngine()
{
    EvaluatePreFunctions();
    const double dt = in.modelTimeStep;
    throttlePosition = static_cast<size_t>(EngineNumber) < in.throttlePositions.size()
                           ? in.throttlePositions[EngineNumber] : 0.0;
    // Throttle travel above 1 is the afterburner command: 1.4 becomes throttle 1.0 and command
    // 0.4.
    if (throttlePosition > 1.0) {
        AugmentationCommand = throttlePosition - 1.0;
        throttlePosition = 1.0;
    } else {
        AugmentationCommand = 0.0;
    }
    // First frame with a real time step after trim. A running engine is put straight at the speeds
    // its throttle calls for, so it does not have to spool up from its earlier N1 and N2.
    if (Phase == tpTrim && dt > 0.0) {
        if (Running && !FuelStarved) {
            Phase = tpRun;
            SetRanges();
            N1 = IdleN1 + throttlePosition * N1Range;
            N2 = IdleN2 + throttlePosition * N2Range;
            oilTemperatureK = 366.0;
            Cutoff = false;
        } else {
            Phase = tpOff;
            Cutoff = true;
            exhaustTemperatureC = in.totalTemperatureC;
        }
    }
    // From here each test may overwrite the one before, so their order is their priority: seizure
    // beats stall, stall beats fuel starvation, and starvation beats trim. Spin-up is the one
    // phase that a set Cutoff does not turn into off.
    if (!Running && Cutoff && Starter && Phase == tpOff)
        Phase = tpSpinUp;
    // Light-up needs fuel on, N2 above 15, and either the starter or enough dynamic pressure.
    // Windmilling settles N2 at qbar / 15, so it holds N2 above 15 only with qbar over 225.
    if ((Starter || in.qbar > 30.0) && !Running && !Cutoff && N2 > 15.0)
        Phase = tpStart;
    if (Cutoff && Phase != tpSpinUp)
        Phase = tpOff;
    if (dt == 0.0)
        Phase = tpTrim;
    if (FuelStarved)
        Phase = tpOff;
    if (Stalled)
        Phase = tpStall;
    if (Seized)
        Phase = tpSeize;

    double thrust = 0.0;
    switch (Phase) {
    case tpOff: thrust = UpdateOff(); break;
    case tpRun: thrust = UpdateRun(); break;
    case tpSpinUp: thrust = UpdateSpinUp(); break;
    case tpStart: thrust = UpdateStart(); break;
    case tpStall: thrust = UpdateStall(); break;
    case tpSeize: thrust = UpdateSeize(); break;
    case tpTrim: thrust = ComputeTrimThrust(); break;
    default: break;
    }
    Thruster->ComputeThrust(thrust);
    EvaluatePostFunctions();
}

double AVTurbine::UpdateOff()
{
    const double qbar = in.qbar;
    Running = false;
    fuelFlowPph = Seek(fuelFlowPph, 0.0, 1000.0, 10000.0);
    const double n1Target = DisableWindmill ? 0.0 : qbar / 10.0;
    const double n2Target = DisableWindmill ? 0.0 : qbar / 15.0;
    // A rate proportional to speed makes the run-down exponential: with N1SpinDown 2, N1 loses 40
    // %/s at 80 but only 10 %/s at 20. The test for a positive divisor avoids dividing by zero.
    N1 = Seek(N1, n1Target, 0.5 * N1, N1SpinDown > 0.0 ? N1 / N1SpinDown : N1);
    N2 = Seek(N2, n2Target, 0.5 * N2, N2SpinDown > 0.0 ? N2 / N2SpinDown : N2);
    exhaustTemperatureC = Seek(exhaustTemperatureC, in.totalTemperatureC, 11.7, 7.3);
    oilTemperatureK = Seek(oilTemperatureK, in.totalTemperatureC + 273.0, 0.2, 0.2);
    oilPressurePsi = N2 * 0.62;
    NozzlePosition = Seek(NozzlePosition, 1.0, 0.8, 0.8);
    EPR = Seek(EPR, 1.0, 0.2, 0.2);
    Augmentation = false;
    return 0.0;
}

// The starter drives both spools at fixed rates with no fuel. By default N2 gains 3 %/s, so from
// rest it reaches the light-up limit of 15 after 5 s and levels off at 25.18 after about 8.4 s.
double AVTurbine::UpdateSpinUp()
{
    Running = false;
    fuelFlowPph = 0.0;
    N2 = Seek(N2, IgnitionN2, N2SpinUp, N2 * 0.5);
    N1 = Seek(N1, IgnitionN1, N1SpinUp, N1 * 0.5);
    exhaustTemperatureC = Seek(exhaustTemperatureC, in.totalTemperatureC, 11.7, 7.3);
    oilPressurePsi = N2 * 0.62;
    oilTemperatureK = Seek(oilTemperatureK, in.totalTemperatureC + 273.0, 0.2, 0.2);
    EPR = 1.0;
    NozzlePosition = 1.0;
    if (!Starter)
        Phase = tpOff;
    return 0.0;
}

// Carries N2 up to idle, then hands over to run. Because Seek lands exactly on IdleN2, the test N2
// < IdleN2 fails on the frame after idle is reached. From 25.18 to 60 at 2 %/s this takes about
// 17.4 s.
double AVTurbine::UpdateStart()
{
    if (N2 > 15.0 && !FuelStarved) {
        Cranking = true;
        if (N2 < IdleN2) {
            N2 = Seek(N2, IdleN2, N2StartRate, 0.0);
            N1 = Seek(N1, IdleN1, N1StartRate, N1 * 0.5);
            exhaustTemperatureC = Seek(exhaustTemperatureC, in.totalTemperatureC + 363.1, 21.3, 7.3);
            fuelFlowPph = IdleN2 > 0.0 ? N2 * IdleFuelFlow / IdleN2 : IdleFuelFlow;
            oilPressurePsi = N2 * 0.62;
            if (!Starter && in.qbar < 30.0)
                Phase = tpOff;
        } else {
            Phase = tpRun;
            Running = true;
            Cranking = false;
            Starter = false;
        }
    } else {
        Starter = false;
        Phase = tpOff;
    }
    return 0.0;
}

double AVTurbine::UpdateRun()
{
    const double dt = in.modelTimeStep;
    // The military factor scales only the thrust above idle. With MilThrust 10000 and factors 0.05
    // and 1, idle is 500 and mil 9500, so N2Normalized 0.5 yields 500 + 9500 * 0.25 = 2875.
    const double idle = IdleThrustFunction->GetValue() * MilThrust;
    const double mil = MilThrustFunction->GetValue() * (MilThrust - idle);
    Running = true;
    Starter = false;
    // The ranges are rebuilt each run frame, since properties can change MaxN1 and MaxN2, and
    // since the injection increments added below would otherwise pile up from frame to frame.
    SetRanges();
    const bool injecting = Injected == 1 && InjectionCmd && InjWaterNorm > 0.0;
    if (injecting) {
        N1Range += InjN1increment;
        N2Range += InjN2increment;
    }
    // A default spool function reads N2Normalized, which still holds the previous value here and
    // is refreshed only after both spools have moved.
    N2 = Seek(N2, IdleN2 + throttlePosition * N2Range, N2SpoolUp->GetValue(), N2SpoolDown->GetValue());
    N1 = Seek(N1, IdleN1 + throttlePosition * N1Range, N1SpoolUp->GetValue(), N1SpoolDown->GetValue());
    N2Normalized = N2Range != 0.0 ? (N2 - IdleN2) / N2Range : 0.0;
    exhaustTemperatureC = in.totalTemperatureC + 363.1 + throttlePosition * 357.1;
    oilPressurePsi = N2 * 0.62;
    double thrust = idle + mil * N2Normalized * N2Normalized;
    oilTemperatureK = Seek(oilTemperatureK, 366.0, 1.2, 0.1);

    if (!Augmentation) {
        const double theta = in.temperature > 0.0 ? std::sqrt(in.temperature / 389.7) : 0.0;
        // The speed term falls from 1.84 at idle to 0.84 at full N2, so TSFC 0.8 with theta 1 goes
        // from 1.47 to 0.67.
        AmbientTSFC = theta * TSFC * ((1.0 - N2Normalized) * (1.0 - N2Normalized) + 0.84);
        fuelFlowPph = Seek(fuelFlowPph, thrust * AmbientTSFC, 1000.0, 10000.0);
        fuelFlowPph = std::max(fuelFlowPph, IdleFuelFlow);
        NozzlePosition = Seek(NozzlePosition, 1.0 - N2Normalized, 0.8, 0.8);
        // Bleed comes off after the fuel flow was set from the full thrust, so it costs thrust
        // without saving fuel.
        thrust *= 1.0 - BleedFactor;
        EPR = 1.0 + thrust / MilThrust;
    }
    // AugMethod 0 leaves Augmentation to its setter, 1 derives it here from throttle and N2, and 2
    // blends the afterburner in by AugmentationCommand.
    if (AugMethod == 1)
        Augmentation = throttlePosition > 0.99 && N2 > 97.0;
    if (Augmented == 1 && Augmentation && AugMethod < 2) {
        thrust = AugThrustFunction->GetValue() * MaxThrust;
        fuelFlowPph = Seek(fuelFlowPph, thrust * ATSFC, 5000.0, 10000.0);
        NozzlePosition = Seek(NozzlePosition, 1.0, 0.8, 0.8);
    }
    if (AugMethod == 2) {
        if (AugmentationCommand > 0.0 && AugThrustFunction) {
            Augmentation = true;
            // Dry thrust 10000, augmented thrust 16000 and a command of 0.5 give 13000.
            thrust += (AugThrustFunction->GetValue() * MaxThrust - thrust) * AugmentationCommand;
            fuelFlowPph = Seek(fuelFlowPph, thrust * ATSFC, 5000.0, 10000.0);
            NozzlePosition = Seek(NozzlePosition, 1.0, 0.8, 0.8);
        } else {
            Augmentation = false;
        }
    }
    if (injecting) {
        // With InjectionTime 30, a timer at 12 leaves InjWaterNorm at 0.6. When time is up,
        // command and water are cleared but the timer keeps its value, so another injection needs
        // all three set again.
        InjectionTimer += dt;
        if (InjectionTimer < InjectionTime) {
            thrust *= InjectionFunction->GetValue();
            InjWaterNorm = 1.0 - InjectionTimer / InjectionTime;
        } else {
            InjectionCmd = false;
            InjWaterNorm = 0.0;
        }
    }
    if (Cutoff || FuelStarved)
        Phase = tpOff;
    return thrust;
}

// Acceleration is 0, so the spools can only slow down, by a tenth of their speed per second.
// Closing the throttle below 0.01 clears the stall, and the next frame runs normally.
double AVTurbine::UpdateStall()
{
    fuelFlowPph = IdleFuelFlow;
    exhaustTemperatureC = in.totalTemperatureC + 903.14;
    N1 = Seek(N1, in.qbar / 10.0, 0.0, N1 / 10.0);
    N2 = Seek(N2, in.qbar / 15.0, 0.0, N2 / 10.0);
    if (throttlePosition < 0.01) {
        Phase = tpRun;
        Stalled = false;
    }
    return 0.0;
}

// The core stops at once while N1 runs down gradually. Nothing here clears Seized; that takes its
// setter or ResetToInitial.
double AVTurbine::UpdateSeize()
{
    N2 = 0.0;
    N1 = Seek(N1, in.qbar / 20.0, 0.0, N1 / 15.0);
    fuelFlowPph = Cutoff ? 0.0 : IdleFuelFlow;
    oilPressurePsi = 0.0;
    oilTemperatureK = Seek(oilTemperatureK, in.totalTemperatureC + 273.0, 0.0, 0.2);
    Running = false;
    return 0.0;
}

// Gives the steady thrust for the throttle with no time passing. t is the N2Normalized the engine
// would settle at, which comes to the throttle position itself; N1, N2 and fuel flow are left
// alone.
double AVTurbine::ComputeTrimThrust()
{
    const double idle = IdleThrustFunction->GetValue() * MilThrust;
    const double mil = MilThrustFunction->GetValue() * (MilThrust - idle);
    const double speed = N2Range * throttlePosition + IdleN2;
    const double t = N2Range != 0.0 ? (speed - IdleN2) / N2Range : 0.0;
    double thrust = (1.0 - BleedFactor) * (idle + mil * t * t);
    if (AugMethod == 1)
        Augmentation = throttlePosition > 0.99 && speed > 97.0;
    if (Augmented == 1 && Augmentation && AugMethod < 2)
        thrust = AugThrustFunction->GetValue() * MaxThrust;
    if (AugMethod == 2 && AugmentationCommand > 0.0 && AugThrustFunction)
        thrust += (AugThrustFunction->GetValue() * MaxThrust - thrust) * AugmentationCommand;
    if (Injected == 1 && InjectionCmd)
        thrust *= InjectionFunction->GetValue();
    return thrust;
}

double AVTurbine::ComputeFuelBurned()
{
    return BurnAtFlow(fuelFlowPph / 3600.0);
}

// Two straight lines that meet at throttle 0.77, where both give about 50; the upper one reaches
// 100 at full throttle.
double AVTurbine::GetAvailablePower() const
{
    if (throttlePosition <= 0.77)
        return 64.94 * throttlePosition;
    return 217.38 * throttlePosition - 117.38;
}

bool AVTurbine::StartRunning()
{
    FDMExec->SuspendIntegration();
    Cutoff = false;
    Running = true;
    SetRanges();
    N1 = IdleN1 + throttlePosition * N1Range;
    N2 = IdleN2 + throttlePosition * N2Range;
    UpdateEngine();
    FDMExec->ResumeIntegration();
    // Set after UpdateEngine, because that call leaves the phase at trim when the time step is
    // zero.
    Phase = tpRun;
    return true;
}

std::string AVTurbine::GetOutputLabels(const std::string& d) const
{
    const std::string n = std::to_string(EngineNumber);
    return Name + "_N1[" + n + "]" + d + Name + "_N2[" + n + "]" + d + Thruster->GetOutputLabels(EngineNumber, d);
}

// The order of the values has to match the columns of GetOutputLabels.
std::string AVTurbine::GetOutputValues(const std::string& d) const
{
    std::ostringstream out;
    out << N1 << d << N2 << d;
    return out.str() + Thruster->GetOutputValues(EngineNumber, d);
}

} // namespace Tessim
