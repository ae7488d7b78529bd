/*
 * Sums the aerodynamic functions of a definition into one force and one moment about the centre of
 * gravity, in body axes. Load settles a force and a moment axis system, sorts the functions into
 * six slots and hands these to blocks. Run publishes the scalars the functions may read, evaluates
 * the forces, turns them to body axes, carries them to the centre of gravity and then adds the
 * moments. The wind-axis forces come last and supply the squared lift coefficient of the next run,
 * so that value lags by one run.
 */
#include "src/FDM/Tessim/vehicle/aerodynamics.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include <cmath>
#include <iostream>
#include <sstream>

namespace Tessim {

AVAerodynamics::AVAerodynamics(AVFDMExec* exec) : AVModel(exec)
{
    Name = "AVAerodynamics";
    // Slots 0 to 2 hold forces and 3 to 5 moments. Names from different axis systems share a slot:
    // DRAG, AXIAL and X are all 0, and the axis system decides how Run reads the sum.
    axisIndex = {{"DRAG", 0}, {"SIDE", 1}, {"LIFT", 2}, {"ROLL", 3}, {"PITCH", 4}, {"YAW", 5},
                 {"AXIAL", 0}, {"NORMAL", 2}, {"X", 0}, {"Y", 1}, {"Z", 2}};
    stabilityToBody = bodyToStability = AVMatrix33(1, 0, 0, 0, 1, 0, 0, 0, 1);
    bind();
    PrintDebug(0);
}

AVAerodynamics::~AVAerodynamics()
{
    PropertyManager->UntieOwner(this);
    // qbarArea is tied by its own address without naming this object, so it has to be untied
    // separately.
    PropertyManager->UntieOwner(&qbarArea);
    PrintDebug(1);
}

void AVAerodynamics::bind()
{
    using A = AVAerodynamics;
    using I = double (A::*)(int) const;
    using S = void (A::*)(int, double);
    AVPropertyManager* pm = PropertyManager;
    const char* const axes = "xyz";
    const char* const lmn[3] = {"l", "m", "n"};
    const char* const stab[3] = {"roll", "pitch", "yaw"};
    for (int i = 1; i <= 3; ++i) {
        const std::string c(1, axes[i - 1]);
        pm->Tie("forces/fb" + c + "-aero-lbs", this, i, static_cast<I>(&A::GetForces), static_cast<S>(nullptr));
        pm->Tie(std::string("moments/") + lmn[i - 1] + "-aero-lbsft", this, i, static_cast<I>(&A::GetMoments),
                static_cast<S>(nullptr));
        pm->Tie("forces/fw" + c + "-aero-lbs", this, i, static_cast<I>(&A::GetvFw), static_cast<S>(nullptr));
        pm->Tie("forces/fs" + c + "-aero-lbs", this, i, &A::GetForcesInStabilityAxes, static_cast<S>(nullptr));
        pm->Tie(std::string("moments/") + stab[i - 1] + "-stab-aero-lbsft", this, i, &A::GetMomentsInStabilityAxes,
                static_cast<S>(nullptr));
        pm->Tie(std::string("moments/") + stab[i - 1] + "-wind-aero-lbsft", this, i, &A::GetMomentsInWindAxes,
                static_cast<S>(nullptr));
    }
    pm->Tie("forces/lod-norm", this, &A::GetLoD);
    pm->Tie("aero/cl-squared", this, &A::GetClSquared);
    pm->Tie("aero/qbar-area", &qbarArea);
    pm->Tie("aero/alpha-max-rad", this, &A::GetAlphaCLMax, &A::SetAlphaCLMax);
    pm->Tie("aero/alpha-min-rad", this, &A::GetAlphaCLMin, &A::SetAlphaCLMin);
    // Read by the damping terms of most aerodynamic functions: published from the variables.
    pm->TieAccessor("aero/bi2vel", AVTiedVariable(&spanOverTwoV), true, false, this);
    pm->TieAccessor("aero/ci2vel", AVTiedVariable(&chordOverTwoV), true, false, this);
    pm->Tie("aero/alpha-wing-rad", this, &A::GetAlphaW);
    pm->Tie("systems/stall-warn-norm", this, &A::GetStallWarn);
    pm->Tie("aero/stall-hyst-norm", this, &A::GetHysteresisParm);
}

// `from` tells the caller: 0 the constructor, 1 the destructor, 2 Load once the axis systems are
// known. DebugLevel is a bit mask: 1 prints the axis system, 2 the lifetime messages, 3 both.
void AVAerodynamics::PrintDebug(int from)
{
    if (DebugLevel <= 0)
        return;
    if ((DebugLevel & 1) && from == 2) {
        static const char* const names[5] = {"  Aerodynamics (undefined axes):", "  Aerodynamics (Lift|Side|Drag axes):",
                                             "  Aerodynamics (Axial|Side|Normal axes):",
                                             "  Aerodynamics (Body X|Y|Z axes):",
                                             "  Aerodynamics (Stability X|Y|Z axes):"};
        // A value out of range falls back to the undefined entry, which keeps the index inside the
        // table. The names follow the order of the axis system constants.
        const int s = forceAxisSystem >= Undefined && forceAxisSystem <= StabilityXYZ ? forceAxisSystem : Undefined;
        std::cout << std::endl << names[s] << std::endl << std::endl;
    }
    if (DebugLevel & 2) {
        if (from == 0)
            std::cout << "Instantiated: AVAerodynamics" << std::endl;
        else if (from == 1)
            std::cout << "Destroyed:    AVAerodynamics" << std::endl;
    }
}

void AVAerodynamics::Warn(Element* at, const std::string& first, const std::string& second)
{
    std::cerr << std::endl << at->SourceLocation() << std::endl << first << second << std::endl;
}

// Lets the first axis decide: `system` refers to the force or the moment setting and is written
// only while undefined. A later axis with another frame draws a warning and the first choice
// stands. A missing frame counts as BODY, so X in WIND followed by a plain Y keeps the wind system
// and warns.
void AVAerodynamics::ProcessAxisNameAndFrame(int& system, const std::string& frame, Element* axis,
                                             const std::string& label)
{
    int kind;
    const char* suffix;
    if (frame == "BODY" || frame.empty()) {
        kind = BodyXYZ;
        suffix = " - BODY";
    } else if (frame == "STABILITY") {
        kind = StabilityXYZ;
        suffix = " - STABILITY";
    } else if (frame == "WIND") {
        // The wind frame shares the lift/side/drag system. X and Z forces given in it therefore
        // have their signs turned in Run, so X counts as drag; moments are just rotated.
        kind = LiftSideDrag;
        suffix = " - WIND";
    } else {
        throw axis->Error("Unknown axis frame type of - " + frame);
    }
    if (system == Undefined)
        system = kind;
    else if (system != kind)
        Warn(axis, " Mixed aerodynamic axis systems have been used in the ",
             " aircraft config file." + label + suffix);
}

void AVAerodynamics::DetermineAxisSystem(Element* el)
{
    static const std::string mixed = "  Mixed aerodynamic axis systems have been used in the";
    for (Element* axis = el->FindChild("axis"); axis; axis = el->FindNextChild("axis")) {
        const std::string name = axis->GetAttribute("name");
        const std::string frame = axis->GetAttribute("frame");
        if (name == "X" || name == "Y" || name == "Z") {
            ProcessAxisNameAndFrame(forceAxisSystem, frame, axis, "(X Y Z)");
        } else if (name == "ROLL" || name == "PITCH" || name == "YAW") {
            ProcessAxisNameAndFrame(momentAxisSystem, frame, axis, "(ROLL PITCH YAW)");
        } else if (name == "LIFT" || name == "DRAG") {
            if (forceAxisSystem == Undefined)
                forceAxisSystem = LiftSideDrag;
            else if (forceAxisSystem != LiftSideDrag)
                Warn(axis, mixed, " aircraft config file. (LIFT DRAG)");
        } else if (name == "SIDE") {
            // SIDE fits both the lift/drag and the axial/normal system, so it does not choose one.
            // It is compared with the axes read before it.
            if (forceAxisSystem == BodyXYZ || forceAxisSystem == StabilityXYZ)
                Warn(axis, mixed, " aircraft config file. (SIDE)");
        } else if (name == "AXIAL" || name == "NORMAL") {
            if (forceAxisSystem == Undefined)
                forceAxisSystem = AxialSideNormal;
            else if (forceAxisSystem != AxialSideNormal)
                Warn(axis, mixed, " aircraft config file. (NORMAL AXIAL)");
        } else {
            // Reading on would put the functions of an axis nobody knows nowhere: refused.
            throw axis->Error("An unknown axis type, " + name + " has been specified in the aircraft configuration file.");
        }
    }
    // Reached when the definition has no force axis, or SIDE alone.
    if (forceAxisSystem == Undefined) {
        forceAxisSystem = LiftSideDrag;
        std::cerr << std::endl
                  << "  The aerodynamic axis system has been set by default to the Lift/Side/Drag system." << std::endl;
    }
    if (momentAxisSystem == Undefined) {
        momentAxisSystem = BodyXYZ;
        std::cerr << std::endl
                  << "  The aerodynamic moment axis system has been set by default to the bodyXYZ system." << std::endl;
    }
}

// Returns false when the merge or a function fails to load, and throws when the definition's
// structure is wrong, such as an unknown axis or frame. Both axis systems are settled before any
// function is read.
bool AVAerodynamics::Load(Element* el)
{
    Name = "Aerodynamics Model: " + el->GetAttribute("name");
    if (!MergeModelElement(el))
        return false;
    DetermineAxisSystem(el);
    PrintDebug(2);
    if (forceAxisSystem == Undefined || momentAxisSystem == Undefined)
        throw el->Error("A proper axis type has NOT been selected. Check your aerodynamics definition.");

    // Leaves the outputs untouched when the element is absent. The unit applies to both numbers:
    // with DEG, a max of 18 is stored as about 0.314 rad.
    auto limits = [el](const char* name, double& lower, double& upper) {
        Element* limit = el->FindChild(name);
        if (!limit)
            return false;
        std::string unit = limit->GetAttribute("unit");
        if (unit.empty())
            unit = "RAD";
        lower = limit->FindElementNumberFromTo("min", unit, "RAD");
        upper = limit->FindElementNumberFromTo("max", unit, "RAD");
        return true;
    };
    // The loaded limits are kept apart from the working ones, which have property setters, so that
    // ResetToStart can bring the definition's values back.
    if (limits("alphalimits", alphaMinLoaded, alphaMaxLoaded)) {
        alphaMin = alphaMinLoaded;
        alphaMax = alphaMaxLoaded;
    }
    limits("hysteresis_limits", hysteresisMin, hysteresisMax);

    if (Element* shift = el->FindChild("aero_ref_pt_shift_x")) {
        Element* f = shift->FindChild("function");
        if (!f)
            throw shift->Error("aero_ref_pt_shift_x holds no function.");
        rpShiftFunction = new AVFunction(FDMExec, f, "");
    }

    // The blocks let go of the functions they ran before any list is replaced.
    forceBlock.Assign(nullptr);
    forceAtCGBlock.Assign(nullptr);
    momentBlock.Assign(nullptr);
    for (Element* axis = el->FindChild("axis"); axis; axis = el->FindNextChild("axis")) {
        const int index = axisIndex.at(axis->GetAttribute("name"));  // every name was checked above
        FunctionList normal, atCG;
        for (Element* f = axis->FindChild("function"); f; f = axis->FindNextChild("function")) {
            try {
                // Functions marked apply_at_cg go to a list whose forces Run adds after the moment
                // transfer, so they cause no moment.
                AVFunction_ptr function = new AVFunction(FDMExec, f, "");
                (f->GetAttribute("apply_at_cg") == "true" ? atCG : normal).push_back(std::move(function));
            } catch (const ks_exception& e) {
                std::cerr << std::endl
                          << axis->SourceLocation() << std::endl
                          << "Error loading aerodynamic function in " << f->GetAttribute("name") << ":"
                          << e.getFormattedMessage() << " Aborting." << std::endl;
                // The blocks were emptied above and are filled only after this loop, so a failed
                // load leaves them without functions.
                return false;
            }
        }
        // A slot keeps one axis element's functions: a later element that maps to the same slot
        // replaces the earlier one's.
        axisFunctions[index] = std::move(normal);
        axisFunctionsAtCG[index] = std::move(atCG);
    }
    // Coefficient tables over the same breakpoints of one key find their rows once a frame.
    FunctionList all;
    for (int i = 0; i < 6; ++i) {
        all.insert(all.end(), axisFunctions[i].begin(), axisFunctions[i].end());
        all.insert(all.end(), axisFunctionsAtCG[i].begin(), axisFunctionsAtCG[i].end());
    }
    ShareTableCursors(all);
    // A block fills a three-component vector, so the pointer marks the first of its three slots: 0
    // for the forces, 3 for the moments.
    forceBlock.Assign(axisFunctions);
    forceAtCGBlock.Assign(axisFunctionsAtCG);
    momentBlock.Assign(axisFunctions + 3);
    LoadPostFunctions(el, FDMExec, "");
    return true;
}

bool AVAerodynamics::ResetToStart()
{
    if (!AVModel::ResetToStart())
        return false;
    alphaMin = alphaMinLoaded;
    alphaMax = alphaMaxLoaded;
    stallWarning = stallHysteresis = spanOverTwoV = chordOverTwoV = alphaWing = clSquared = liftOverDrag = 0.0;
    rpShift = bodyForces = bodyMoments = AVColumnVector3();
    return true;
}

// Works from stabilityAlpha, the angle Run stored when it raised the stale flag, and lowers the
// flag. The sine and cosine are thus needed once per run at most, however often the matrices are
// used.
void AVAerodynamics::BuildStabilityMatrices() const
{
    stabilityStale = false;
    const double ca = std::cos(stabilityAlpha), sa = std::sin(stabilityAlpha);
    // A rotation about the body y axis. At alpha 0.1 a lift of 100 lbs, (0, 0, -100) after the
    // sign change, becomes about (9.98, 0, -99.5): lift tilts forward. The transpose is the
    // inverse because this is a pure rotation.
    stabilityToBody = AVMatrix33(ca, 0, -sa, 0, 1, 0, sa, 0, ca);
    bodyToStability = stabilityToBody.Transposed();
}

[[gnu::hot]] bool AVAerodynamics::Run(bool holding)
{
    if (AVModel::Run(holding))
        return true;
    if (holding)
        return false;
    // Without a wing area there is no lift coefficient to form.
    if (in.qbar > 1.0 && in.wingArea != 0.0) {
        // windForces still holds the previous run's result, with lift positive. A lift of 2000 lbs
        // at qbar 50 over 100 ft^2 gives 0.4, squared 0.16. At a qbar of 1 or less the old value
        // stays, which avoids a huge coefficient from a tiny divisor.
        const double cl = windForces(3) / (in.qbar * in.wingArea);
        clSquared = cl * cl;
    }
    EvaluatePreFunctions();
    // At zero airspeed the last values stay, since the division has no result. A span of 30 ft at
    // 150 ft/s gives 0.1.
    if (in.vt != 0.0) {
        spanOverTwoV = in.wingSpan / (2.0 * in.vt);
        chordOverTwoV = in.wingChord / (2.0 * in.vt);
    }
    alphaWing = in.alpha + in.wingIncidence;
    qbarArea = in.wingArea * in.qbar;
    // Rises from 0 at 85% of alphaMax to 1 at 95% and 1.5 at 100%, with no upper clamp. An
    // alphaMax of 0 means no limit was given and leaves the warning as it was.
    if (alphaMax != 0.0)
        stallWarning = in.alpha > 0.85 * alphaMax ? 10.0 * (in.alpha / alphaMax - 0.85) : 0.0;
    // Between the two limits the flag keeps its value. With limits 0.2 and 0.3 it turns 1 above
    // 0.3, is still 1 on the way back at 0.25, and drops to 0 below 0.2. A limit of 0 turns the
    // update off.
    if (hysteresisMax != 0.0 && hysteresisMin != 0.0) {
        if (in.alpha > hysteresisMax)
            stallHysteresis = 1.0;
        else if (in.alpha < hysteresisMin)
            stallHysteresis = 0.0;
    }

    // windForces may be cleared only after the lift coefficient above has been taken from it.
    nativeForces = windForces = nativeForcesAtCG = AVColumnVector3();
    stabilityAlpha = in.alpha;
    stabilityStale = true;
    forceBlock.CacheInto(nativeForces);
    forceAtCGBlock.CacheInto(nativeForcesAtCG);

    // Drag, axial force and the X sums of the stability frame count positive backwards, lift,
    // normal force and stability Z positive upwards.
    auto flip = [](AVColumnVector3& v) {
        v(1) = -v(1);
        v(3) = -v(3);
    };
    // Brings both sums into body axes, x forward and z down. A drag of 100 and a lift of 1000
    // become -100 and -1000 before the rotation; the side force keeps its sign.
    switch (forceAxisSystem) {
    case LiftSideDrag:
        flip(nativeForces);
        flip(nativeForcesAtCG);
        bodyForces = in.windToBody * nativeForces;
        bodyForcesAtCG = in.windToBody * nativeForcesAtCG;
        break;
    case AxialSideNormal:
        flip(nativeForces);
        flip(nativeForcesAtCG);
        // Axial and normal force already lie along the body axes, so the sign change is enough and
        // no rotation follows.
        bodyForces = nativeForces;
        bodyForcesAtCG = nativeForcesAtCG;
        break;
    case BodyXYZ:
        bodyForces = nativeForces;
        bodyForcesAtCG = nativeForcesAtCG;
        break;
    case StabilityXYZ:
        flip(nativeForces);
        flip(nativeForcesAtCG);
        bodyForces = StabilityToBody() * nativeForces;
        bodyForcesAtCG = StabilityToBody() * nativeForcesAtCG;
        break;
    default:
        // Nothing loaded (the check at load refuses a definition without a system).
        bodyForces = bodyForcesAtCG = AVColumnVector3();
        break;
    }

    // The function gives a fraction of the chord: 0.05 with a 5 ft chord is a shift of 0.25 ft.
    // The other two components stay zero.
    if (rpShiftFunction)
        rpShift(1) = rpShiftFunction->GetValue() * in.wingChord;
    // The shift counts x backwards while body x points forwards, hence the subtraction: 1.0 ft
    // ahead of the centre of gravity with a shift of 0.25 ft leaves an arm of 0.75 ft.
    cgToRP = AVColumnVector3(in.rpBody(1) - rpShift(1), in.rpBody(2) + rpShift(2), in.rpBody(3) - rpShift(3));

    nativeMoments = AVColumnVector3();
    momentBlock.CacheInto(nativeMoments);
    // Moments are rotated without a sign change in every system.
    switch (momentAxisSystem) {
    case LiftSideDrag:
        nativeMomentsInBody = in.windToBody * nativeMoments;
        break;
    case BodyXYZ:
        nativeMomentsInBody = nativeMoments;
        break;
    case StabilityXYZ:
        nativeMomentsInBody = StabilityToBody() * nativeMoments;
        break;
    default:
        nativeMomentsInBody = AVColumnVector3();
        break;
    }
    // Arm cross force: with the reference point 0.5 ft ahead and 1000 lbs upwards (z = -1000), the
    // pitching moment grows by 500 lbs ft, nose up. This has to come before the next line, because
    // the forces added there act at the centre of gravity and have no arm.
    bodyMoments = nativeMomentsInBody + cgToRP * bodyForces;
    bodyForces += bodyForcesAtCG;

    windForces = in.bodyToWind * bodyForces;
    // Back to drag and lift counted positive, the form in which the next run reads its lift.
    windForces(1) = -windForces(1);
    windForces(3) = -windForces(3);
    // With no drag the last ratio stays, which avoids dividing by zero. The ratio is a magnitude,
    // so negative lift also gives a positive value.
    if (std::fabs(windForces(1)) > 0.0)
        liftOverDrag = std::fabs(windForces(3) / windForces(1));
    // Runs last so that post functions see the finished forces and moments.
    EvaluatePostFunctions();
    return false;
}

// Walks slots 0 to 5 and then the model's own functions, the same order as GetAeroFunctionValues,
// so names and values line up as columns; change both together. Functions applied at the centre of
// gravity appear in neither. The delimiter goes in only between two non-empty parts.
std::string AVAerodynamics::GetAeroFunctionNames(const std::string& delimiter) const
{
    std::string names;
    for (const FunctionList& list : axisFunctions)
        for (const AVFunction_ptr& f : list) {
            if (!names.empty())
                names += delimiter;
            names += f->GetName();
        }
    const std::string own = GetFunctionNames(delimiter);
    if (!names.empty() && !own.empty())
        names += delimiter;
    return names + own;
}

std::string AVAerodynamics::GetAeroFunctionValues(const std::string& delimiter) const
{
    // The stream keeps its default of six significant digits: 0.123456789 is written as 0.123457.
    std::ostringstream values;
    bool first = true;
    for (const FunctionList& list : axisFunctions)
        for (const AVFunction_ptr& f : list) {
            if (!first)
                values << delimiter;
            values << f->GetValue();
            first = false;
        }
    const std::string own = GetFunctionValues(delimiter);
    if (!first && !own.empty())
        values << delimiter;
    values << own;
    return values.str();
}

} // namespace Tessim
