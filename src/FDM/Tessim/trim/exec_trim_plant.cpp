/*
 * Lets a trim search try out flight conditions on the executive's own models. Each trial is
 * written into a working copy of the initial condition, the models run one pass with integration
 * suspended, and the resulting angles and accelerations are read back. The executive's initial
 * condition is only read, while `applied` remembers the values last written to or read from the
 * copy, so that the next trial touches just what differs. Control and throttle commands bypass the
 * copy and go straight to the flight controls and the propulsion.
 */
#include "src/FDM/Tessim/trim/exec_trim_plant.hpp"

#include "src/FDM/Tessim/fcs/fcs.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/initial_condition.hpp"
#include "src/FDM/Tessim/propulsion/propulsion.hpp"
#include "src/FDM/Tessim/vehicle/accelerations.hpp"
#include "src/FDM/Tessim/vehicle/aerodynamics.hpp"
#include "src/FDM/Tessim/vehicle/auxiliary.hpp"
#include "src/FDM/Tessim/vehicle/ground_reactions.hpp"
#include "src/FDM/Tessim/vehicle/lgear.hpp"
#include "src/FDM/Tessim/vehicle/inertial.hpp"
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"
#include "src/FDM/Tessim/vehicle/propagate.hpp"

namespace Tessim {

namespace {

// Reads the values together, so that those which depend on each other belong to the same state.
// The Euler indices 1, 2 and 3 are phi, theta and psi.
AVTrimCondition readCondition(const AVInitialCondition& ic)
{
    AVTrimCondition c;
    c.alpha = ic.GetAlphaRad();
    c.beta = ic.GetBetaRad();
    c.altitudeAGL = ic.GetAltitudeAboveGroundFt();
    c.phi = ic.GetEulerAngle(1);
    c.theta = ic.GetEulerAngle(2);
    c.psi = ic.GetEulerAngle(3);
    c.trueAirspeed = ic.GetTrueAirspeedFps();
    c.climbRate = ic.GetClimbRateFps();
    c.p = ic.GetBodyRate(1);
    c.q = ic.GetBodyRate(2);
    c.r = ic.GetBodyRate(3);
    c.u = ic.GetBodyVelocity(1);
    c.targetNlf = ic.GetTargetNlf();
    return c;
}

} // namespace

// The executive is dereferenced at once, so it must not be null. Taking the copy here lets Run
// work without an earlier call to GetInitialCondition.
AVExecTrimPlant::AVExecTrimPlant(AVFDMExec* e) : exec(e)
{
    GetInitialCondition();
}

AVExecTrimPlant::~AVExecTrimPlant() = default;

// These are the models a trial cannot be set, run or read without. The others are optional, and
// their getters below fall back to a default.
bool AVExecTrimPlant::CanTrim() const
{
    return exec->GetIC() && exec->GetPropagate() && exec->GetAuxiliary() && exec->GetFCS() &&
           exec->GetAccelerations();
}

// Although const, this restarts the working copy from the executive's condition and drops what
// earlier trials wrote into it. Without an initial condition it returns a default one and leaves
// the copy as it was.
AVTrimCondition AVExecTrimPlant::GetInitialCondition() const
{
    const AVInitialCondition* ic = exec->GetIC();
    if (!ic)
        return {};
    if (working)
        *working = *ic;
    else
        working = std::make_unique<AVInitialCondition>(*ic);
    applied = readCondition(*ic);
    return applied;
}

void AVExecTrimPlant::Apply(const AVTrimCondition& c)
{
    // Only what the trim changed goes through the condition's setters, in the order of its
    // dependencies: height, speed, attitude, the aerodynamic angles, the climb, the rates.
    AVInitialCondition* ic = working.get();
    // The comparisons are exact. If only alpha differs from the last trial, SetAlphaRad is the one
    // guarded setter called, and an attitude it moves along the way is not put back.
    if (c.altitudeAGL != applied.altitudeAGL)
        ic->SetAltitudeAboveGroundFt(c.altitudeAGL);
    if (c.trueAirspeed != applied.trueAirspeed)
        ic->SetTrueAirspeedFps(c.trueAirspeed);
    if (c.u != applied.u)
        ic->SetBodyVelocity(1, c.u);
    if (c.phi != applied.phi)
        ic->SetEulerAngle(1, c.phi);
    if (c.theta != applied.theta)
        ic->SetEulerAngle(2, c.theta);
    if (c.psi != applied.psi)
        ic->SetEulerAngle(3, c.psi);
    if (c.alpha != applied.alpha)
        ic->SetAlphaRad(c.alpha);
    if (c.beta != applied.beta)
        ic->SetBetaRad(c.beta);
    if (c.climbRate != applied.climbRate)
        ic->SetClimbRateFps(c.climbRate);
    // The rates are written every time and after the guarded setters, so whatever those did to the
    // rates is overwritten.
    ic->SetBodyRate(1, c.p);
    ic->SetBodyRate(2, c.q);
    ic->SetBodyRate(3, c.r);
    ic->SetTargetNlf(c.targetNlf);
    // This records what was asked for, not what the setters made of it; Refresh reads the latter.
    applied = c;
}

void AVExecTrimPlant::Run(const AVTrimCondition& c)
{
    if (!working)
        return;
    Apply(c);
    // Suspended integration lets the pass work out the accelerations at the trial condition
    // without carrying the state forward in time. It has to be resumed before normal flight goes
    // on.
    exec->SuspendIntegration();
    exec->ApplyInitialCondition(working.get());
    exec->Run();
    exec->ResumeIntegration();
}

// A missing model also reads as 0.0, which looks the same as a balanced acceleration, so CanTrim
// has to be asked beforehand.
double AVExecTrimPlant::Read(Reading what) const
{
    const AVPropagate* p = exec->GetPropagate();
    const AVAuxiliary* aux = exec->GetAuxiliary();
    if (!p || !aux)
        return 0.0;
    switch (what) {
    case rdPsi: return p->GetEuler(3);
    case rdPhi: return p->GetEuler(1);
    case rdTheta: return p->GetEuler(2);
    case rdGroundTrack: return aux->GetGroundTrack();
    case rdLoadFactor: return aux->GetNz();
    case rdAlpha: return aux->Getalpha();
    case rdBeta: return aux->Getbeta();
    case rdGamma: return aux->GetGamma();
    case rdAltitudeAGL: return p->GetDistanceAGL();
    // What remains are the accelerations. Their model is fetched only now, so the angles and the
    // height can be read without it.
    default:
        break;
    }
    const AVAccelerations* a = exec->GetAccelerations();
    if (!a)
        return 0.0;
    switch (what) {
    case rdUdot: return a->GetBodyVelocityDot(1);
    case rdVdot: return a->GetBodyVelocityDot(2);
    case rdWdot: return a->GetBodyVelocityDot(3);
    case rdPdot: return a->GetBodyRatesDot(1);
    case rdQdot: return a->GetBodyRatesDot(2);
    case rdRdot: return a->GetBodyRatesDot(3);
    default: return 0.0;
    }
}

// Brings the caller's condition and `applied` level with the copy. If setting alpha moved theta to
// 0.07, both then hold 0.07, and the next Apply leaves theta alone unless the caller changes it.
void AVExecTrimPlant::Refresh(AVTrimCondition& c) const
{
    if (working)
        c = applied = readCondition(*working);
}

double AVExecTrimPlant::GetCommand(Command which) const
{
    const AVFCS* fcs = exec->GetFCS();
    if (!fcs)
        return 0.0;
    switch (which) {
    case cmdElevator: return fcs->GetDeCmd();
    case cmdAileron: return fcs->GetDaCmd();
    case cmdRudder: return fcs->GetDrCmd();
    case cmdPitchTrim: return fcs->GetPitchTrimCmd();
    }
    return 0.0;
}

void AVExecTrimPlant::SetCommand(Command which, double value)
{
    AVFCS* fcs = exec->GetFCS();
    if (!fcs)
        return;
    switch (which) {
    case cmdElevator: fcs->SetDeCmd(value); break;
    case cmdAileron: fcs->SetDaCmd(value); break;
    case cmdRudder: fcs->SetDrCmd(value); break;
    case cmdPitchTrim: fcs->SetPitchTrimCmd(value); break;
    }
}

int AVExecTrimPlant::GetNumEngines() const
{
    return exec->GetPropulsion() ? int(exec->GetPropulsion()->GetNumEngines()) : 0;
}

double AVExecTrimPlant::GetThrottleCommand(int i) const { return exec->GetFCS() ? exec->GetFCS()->GetThrottleCmd(i) : 0.0; }

// Command and position get the same value, in the flight controls and in the propulsion's inputs
// alike, so no pass is needed to carry the throttle across. The range check looks at
// throttleCommands only and relies on throttlePositions being as long. With two entries, i = 2
// leaves both untouched.
void AVExecTrimPlant::SetThrottle(int i, double value)
{
    if (AVFCS* fcs = exec->GetFCS()) {
        fcs->SetThrottleCmd(i, value);
        fcs->SetThrottlePos(i, value);
    }
    if (AVPropulsion* propulsion = exec->GetPropulsion())
        if (i >= 0 && size_t(i) < propulsion->in.throttleCommands.size()) {
            propulsion->in.throttleCommands[size_t(i)] = value;
            propulsion->in.throttlePositions[size_t(i)] = value;
        }
}

// Without an engine the limits are 0.0 here and 1.0 in GetThrottleMax, the full throttle range.
double AVExecTrimPlant::GetThrottleMin(int i) const
{
    const AVPropulsion* propulsion = exec->GetPropulsion();
    const AVEngine* engine = propulsion ? propulsion->GetEngine(unsigned(i)) : nullptr;
    return engine ? engine->GetMinThrottle() : 0.0;
}

double AVExecTrimPlant::GetThrottleMax(int i) const
{
    const AVPropulsion* propulsion = exec->GetPropulsion();
    const AVEngine* engine = propulsion ? propulsion->GetEngine(unsigned(i)) : nullptr;
    return engine ? engine->GetMaxThrottle() : 1.0;
}

void AVExecTrimPlant::SettleEngines()
{
    if (AVPropulsion* propulsion = exec->GetPropulsion()) {
        // The inputs are loaded first, so the engines settle at the present condition and not at
        // that of an earlier pass.
        exec->LoadInputs(AVFDMExec::ePropulsion);
        propulsion->RunEnginesToSteadyThrust();
    }
}

double AVExecTrimPlant::GetAlphaLowerLimit() const
{
    return exec->GetAerodynamics() ? exec->GetAerodynamics()->GetAlphaCLMin() : 0.0;
}

double AVExecTrimPlant::GetAlphaUpperLimit() const
{
    return exec->GetAerodynamics() ? exec->GetAerodynamics()->GetAlphaCLMax() : 0.0;
}

double AVExecTrimPlant::GetGravity() const
{
    // The fallback is standard gravity in ft/s².
    return exec->GetInertial() ? exec->GetInertial()->GetGravity().Magnitude() : 32.174;
}

AVMatrix33 AVExecTrimPlant::GetInertiaMatrix() const
{
    return exec->GetMassBalance() ? exec->GetMassBalance()->GetJ() : AVMatrix33();
}

double AVExecTrimPlant::GetMass() const { return exec->GetMassBalance() ? exec->GetMassBalance()->GetMass() : 0.0; }

int AVExecTrimPlant::GetNumContacts() const
{
    return exec->GetGroundReactions() ? exec->GetGroundReactions()->GetNumUnits() : 0;
}

AVTrimContact AVExecTrimPlant::GetContact(int i) const
{
    AVTrimContact c;
    const AVGroundReactions* ground = exec->GetGroundReactions();
    AVLGear* unit = ground ? ground->GetUnit(i) : nullptr;
    if (!unit)
        return c;
    c.location = unit->GetBodyOffset();
    c.retractable = unit->GetRetractable();
    // Fixed gear counts as fully extended, and its extension is not asked for.
    c.extension = unit->GetRetractable() ? unit->GetGearExtension() : 1.0;
    c.structure = unit->GetContactKind() == AVLGear::Structure;
    return c;
}

// Returns the height above ground of a point given in body axes. The offset is turned into local
// axes and added to the vehicle's location; the ground's normal comes back in earth-centred axes
// and is turned into body axes.
double AVExecTrimPlant::GroundBelow(const AVColumnVector3& body, AVColumnVector3& normalBody, bool& solid) const
{
    const AVPropagate* p = exec->GetPropagate();
    AVGroundCallback* ground = exec->GetGroundCallback();
    solid = true;
    if (!p || !ground) {
        // Body z points down, so this normal is straight up for a level aircraft.
        normalBody = AVColumnVector3(0.0, 0.0, -1.0);
        return 0.0;
    }
    const AVLocation point = p->GetLocation().LocalToLocation(p->GetTb2l() * body);
    AVLocation contact;
    AVColumnVector3 normal, velocity, angularVelocity;
    const double h = ground->GetHeightAboveGround(exec->GetSimTime(), point, contact, normal, velocity, angularVelocity);
    normalBody = p->GetTec2b() * normal;
    if (const AVGroundReactions* reactions = exec->GetGroundReactions())
        solid = reactions->GetSolid();
    return h;
}

AVColumnVector3 AVExecTrimPlant::GetBodyAccel() const
{
    return exec->GetAccelerations() ? exec->GetAccelerations()->GetBodyVelocityDot() : AVColumnVector3();
}

AVColumnVector3 AVExecTrimPlant::GetBodyAngularAccel() const
{
    return exec->GetAccelerations() ? exec->GetAccelerations()->GetBodyRatesDot() : AVColumnVector3();
}

// One structural contact bearing weight is enough; wheels do not count. The null test sits in the
// loop condition, so without ground reactions the answer is false.
bool AVExecTrimPlant::StructureContactOnGround() const
{
    const AVGroundReactions* ground = exec->GetGroundReactions();
    for (int i = 0; ground && i < ground->GetNumUnits(); ++i)
        if (ground->GetUnit(i)->GetContactKind() == AVLGear::Structure && ground->GetUnit(i)->GetWOW())
            return true;
    return false;
}

void AVExecTrimPlant::SetTrimStatus(bool on)
{
    exec->SetTrimStatus(on);
    if (on)
        return;
    // The multi-step integrators start from the trimmed state's derivatives, not from those of
    // the condition the trim started from.
    if (AVPropagate* propagate = exec->GetPropagate()) {
        // The inputs must be loaded before the derivatives are initialised, and the trimmed state
        // must already have been run.
        exec->LoadInputs(AVFDMExec::ePropagate);
        propagate->InitializeDerivatives();
    }
}

} // namespace Tessim
