/*
 * Steps a vehicle on the ground by handing results from model to model through their public
 * inputs. Propagation integrates the accelerations left in its inputs by the frame before, the new
 * position and attitude feed gravity and the contact units, and ComputeAccelerations turns the
 * resulting forces into the next accelerations. Initialize therefore has to come before the first
 * Run, once the state is set. SeatOnGround drives the same chain at trial heights and leaves the
 * accelerations of the last trial in the propagation's inputs, so Initialize belongs after it.
 */
#include "src/FDM/Tessim/vehicle/ground_frame.hpp"

#include "src/FDM/Tessim/fcs/fcs.hpp"
#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/vehicle/ground_reactions.hpp"
#include "src/FDM/Tessim/vehicle/inertial.hpp"
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"
#include "src/FDM/Tessim/vehicle/propagate.hpp"

#include <algorithm>
#include <cmath>

namespace Tessim {

AVGroundFrame::AVGroundFrame(AVFDMExec& exec, AVPropagate& propagate, AVInertial& inertial,
                             AVMassBalance& massBalance, AVGroundReactions& ground, AVFCS* fcs)
    : exec(exec), propagate(propagate), inertial(inertial), massBalance(massBalance), ground(ground), fcs(fcs)
{
    exec.SetModel(AVFDMExec::ePropagate, &propagate);
    exec.SetModel(AVFDMExec::eInertial, &inertial);
    exec.SetModel(AVFDMExec::eMassBalance, &massBalance);
    exec.SetModel(AVFDMExec::eGroundReactions, &ground);
    if (fcs)
        exec.SetModel(AVFDMExec::eSystems, fcs);
    // The planet's rotation and axes are copied once, here; the frame methods refresh only the
    // time step and the accelerations.
    propagate.in.vOmegaPlanet = inertial.GetPlanetRotation();
    propagate.in.SemiMajor = inertial.GetSemiMajorAxis();
    propagate.in.SemiMinor = inertial.GetSemiMinorAxis();
}

// The mass balance runs first because the ground inputs need its centre of gravity and the
// accelerations its mass and inertia. A dt of zero lets friction oppose acceleration alone, and
// the histories start only after both accelerations are written.
void AVGroundFrame::Initialize()
{
    propagate.in.DeltaT = exec.GetDeltaT();
    massBalance.Run(false);
    inertial.in.Position = propagate.GetLocation();
    inertial.Run(false);
    LoadGroundInputs();
    ground.Run(false);
    ComputeAccelerations(0.0);
    propagate.InitializeDerivatives();
}

void AVGroundFrame::Run()
{
    const bool holding = exec.Holding();
    exec.IncrTime();
    propagate.in.DeltaT = exec.GetDeltaT();
    // Everything after the propagation sees the new state. The flight control runs before the
    // ground inputs are loaded, so brakes and gear command are this frame's. On hold the
    // accelerations already stored stay in place.
    propagate.Run(holding);
    inertial.in.Position = propagate.GetLocation();
    inertial.Run(holding);
    massBalance.Run(holding);
    if (fcs)
        fcs->Run(holding);
    LoadGroundInputs();
    ground.Run(holding);
    if (!holding)
        ComputeAccelerations(exec.GetDeltaT());
}

// Bisects on the body z acceleration, positive downwards. If the lowest unit hangs 5 ft below the
// centre of gravity in local axes, the bracket is 5 to -95 ft and the first trial is -45; a
// negative result there moves the lower end up to -45. Without a sign change across the bracket
// the vehicle is left just touching.
bool AVGroundFrame::SeatOnGround()
{
    // The vertical acceleration at a height, with the struts at rest: positive while the
    // units carry less than the weight.
    auto sinking = [this](double height) {
        propagate.SetAltitudeAGL(height);
        inertial.in.Position = propagate.GetLocation();
        inertial.Run(false);
        LoadGroundInputs();
        ground.Run(false);
        ComputeAccelerations(0.0);
        return bodyVelocityDot(3);
    };
    const bool trimming = exec.GetTrimStatus();
    exec.SetTrimStatus(true);  // no bumps, no damping, no reports
    massBalance.Run(false);
    LoadGroundInputs();
    double touching = 0.0;
    for (int i = 0; i < ground.GetNumUnits(); ++i) {
        AVLGear* unit = ground.GetUnit(i);
        touching = std::max(touching, (propagate.GetTb2l() * unit->GetBodyOffset())(3));
    }
    double high = touching, low = touching - 100.0;
    const bool found = sinking(high) > 0.0 && sinking(low) < 0.0;
    for (int i = 0; found && i < 80; ++i) {
        const double middle = 0.5 * (high + low);
        (sinking(middle) > 0.0 ? high : low) = middle;
    }
    propagate.SetAltitudeAGL(found ? 0.5 * (high + low) : touching);
    propagate.CalculateInertialVelocity();
    exec.SetTrimStatus(trimming);
    // Drops what the trials left in the units and totals; it also zeroes the stored steering
    // command.
    ground.ResetToStart();
    return found;
}

void AVGroundFrame::LoadGroundInputs()
{
    AVGroundInputs& in = ground.in;
    const AVColumnVector3& vel = propagate.GetVel();
    in.groundSpeed = std::sqrt(vel(1) * vel(1) + vel(2) * vel(2));
    in.heightAboveGround = propagate.GetDistanceAGL();
    in.altitudeAsl = propagate.GetAltitudeASL();
    in.frameTime = ground.GetRate() * exec.GetDeltaT();
    // Still the contact state of the units' previous run, since they run after this.
    in.onGround = ground.HasWeightOnWheels();
    in.bodyToLocal = propagate.GetTb2l();
    in.ecefToLocal = propagate.GetLocation().GetTec2l();
    in.ecefToBody = propagate.GetTec2b();
    in.bodyRatesEcef = propagate.GetPQR();
    in.bodyVelocity = propagate.GetUVW();
    in.cgLocation = massBalance.GetXYZcg();
    in.location = propagate.GetLocation();
    in.emptyWeight = massBalance.GetEmptyWeight();
    // Without a flight control these inputs keep the values they had.
    if (fcs) {
        in.takeoffThrottle = fcs->NumEngines() > 0 && fcs->GetThrottlePos(0) > 0.9;
        for (int group = 1; group <= 3; ++group)
            in.brakePositions[group] = fcs->GetBrake(group);
        in.gearCommand = fcs->GetGearPos();
    }
}

void AVGroundFrame::ComputeAccelerations(double dt)
{
    const double mass = massBalance.GetMass();
    const AVMatrix33& J = massBalance.GetJ();
    const AVMatrix33& Jinv = massBalance.GetJinv();
    const AVColumnVector3& omega = inertial.GetPlanetRotation();
    const AVMatrix33& Ti2b = propagate.GetTi2b();
    const AVColumnVector3 omegaBody = Ti2b * omega;
    const AVColumnVector3& pqri = propagate.GetPQRi();
    const AVColumnVector3& pqr = propagate.GetPQR();
    const AVColumnVector3& uvw = propagate.GetUVW();
    const AVColumnVector3& r = propagate.GetInertialPosition();
    const AVColumnVector3 gravityBody = propagate.GetTec2b() * inertial.GetGravity();

    const AVColumnVector3 moment = ground.GetTotalMoment() + externalMoment;
    AVColumnVector3 angularInertial = Jinv * (moment - pqri * (J * pqri));
    AVColumnVector3 bodyRatesDot = angularInertial - pqri * omegaBody;
    // Gravity stays out of this term because it is added separately, in body axes to
    // bodyVelocityDot and in inertial axes for the propagation. A mass of zero gives no
    // acceleration instead of a division by zero.
    AVColumnVector3 bodyAccel = mass > 0.0 ? (ground.GetTotalForce() + externalForce) / mass : AVColumnVector3();
    // The star between two vectors is the cross product. uvw is measured over the turning earth,
    // hence the Coriolis and centripetal terms, which the inertial acceleration at the end does
    // not carry.
    bodyVelocityDot = bodyAccel - (pqr + omegaBody * 2.0) * uvw - Ti2b * (omega * (omega * r)) + gravityBody;

    // The friction cancels what the bounds allow of the acceleration and, over one step, of
    // the velocity over the ground.
    AVColumnVector3 linear = bodyVelocityDot, angular = bodyRatesDot;
    // At 0.5 ft/s and a step of 0.01 s this adds 50 ft/s2, the deceleration that would stop the
    // vehicle within the step.
    if (dt > 0.0) {
        linear += uvw / dt;
        angular += pqr / dt;
    }
    friction = solver.Solve(ground.GetFrictionConstraints(), mass, Jinv, linear, angular);
    const AVColumnVector3 deltaLinear = mass > 0.0 ? friction.force / mass : AVColumnVector3();
    const AVColumnVector3 deltaAngular = Jinv * friction.moment;
    bodyAccel += deltaLinear;
    bodyVelocityDot += deltaLinear;
    angularInertial += deltaAngular;

    propagate.in.vPQRidot = angularInertial;
    propagate.in.vUVWidot = propagate.GetTb2i() * bodyAccel + propagate.GetTec2i() * inertial.GetGravity();
}

} // namespace Tessim
