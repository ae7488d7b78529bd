/*
 * Computes the vehicle's accelerations from the values in `in` and leaves them in members that the
 * getters and tied properties read. Run and ComputeInitialAccelerations keep the same order:
 * rotation, translation, then ground friction, which starts from the first two results and adds
 * its correction to them. Under hold-down the earth-relative accelerations are zero, the inertial
 * ones are those of a point turning with the earth, and Run leaves the friction step out.
 */
#include "src/FDM/Tessim/vehicle/accelerations.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include <iostream>

namespace Tessim {

AVAccelerations::AVAccelerations(AVFDMExec* exec) : AVModel(exec)
{
    Name = "AVAccelerations";
    bind();
    PrintDebug(0);
}

AVAccelerations::~AVAccelerations()
{
    // The ties hold this object's address, so they have to go before it does.
    PropertyManager->UntieOwner(this);
    PrintDebug(1);
}

void AVAccelerations::bind()
{
    using A = AVAccelerations;
    using I = double (A::*)(int) const;
    using S = void (A::*)(int, double);
    AVPropertyManager* pm = PropertyManager;
    const char* const pqr[3] = {"p", "q", "r"};
    const char* const uvw[3] = {"u", "v", "w"};
    const char* const xyz = "xyz";
    const char* const lmn = "lmn";
    // Vector components count from 1 and the name tables from 0: i = 2 ties q, v, y and m.
    for (int i = 1; i <= 3; ++i) {
        const std::string x(1, xyz[i - 1]), l(1, lmn[i - 1]);
        // The getter also has an overload without an index, so the cast picks the indexed one.
        pm->Tie(std::string("accelerations/") + pqr[i - 1] + "dot-rad_sec2", this, i,
                static_cast<I>(&A::GetBodyRatesDot), static_cast<S>(nullptr));
        pm->Tie(std::string("accelerations/") + uvw[i - 1] + "dot-ft_sec2", this, i,
                static_cast<I>(&A::GetBodyVelocityDot), static_cast<S>(nullptr));
        pm->Tie("forces/fb" + x + "-weight-lbs", this, i, &A::GetWeight, static_cast<S>(nullptr));
        pm->Tie("forces/fb" + x + "-total-lbs", this, i, &A::GetForces, static_cast<S>(nullptr));
        pm->Tie("moments/" + l + "-total-lbsft", this, i, &A::GetMoments, static_cast<S>(nullptr));
        pm->Tie("moments/" + l + "-gear-lbsft", this, i, &A::GetGroundMoments, static_cast<S>(nullptr));
        pm->Tie("forces/fb" + x + "-gear-lbs", this, i, &A::GetGroundForces, static_cast<S>(nullptr));
    }
    pm->Tie("accelerations/gravity-ft_sec2", this, &A::GetGravityMagnitude);
    pm->Tie("simulation/gravitational-torque", this, &A::GetGravityTorque, &A::SetGravityTorque);
}

void AVAccelerations::PrintDebug(int from)
{
    if (DebugLevel <= 0 || !(DebugLevel & 2))
        return;
    if (from == 0)
        std::cout << "Instantiated: AVAccelerations" << std::endl;
    else if (from == 1)
        std::cout << "Destroyed:    AVAccelerations" << std::endl;
}

bool AVAccelerations::ResetToStart()
{
    if (!AVModel::ResetToStart())
        return false;
    angularAccelerationInertial = bodyVelocityDot = accelerationInertial = bodyAccel = AVColumnVector3();
    return true;
}

bool AVAccelerations::HoldDown() const { return FDMExec->GetHoldDown(); }

[[gnu::hot]] bool AVAccelerations::Run(bool holding)
{
    if (AVModel::Run(holding))
        return true;
    // While holding, the accelerations of the last run stay in place.
    if (holding)
        return false;
    ComputeRotationalAccel();
    ComputeTranslationalAccel();
    if (!HoldDown())
        ResolveGroundFriction(rate * in.timeStep);
    return false;
}

void AVAccelerations::ComputeInitialAccelerations()
{
    ComputeRotationalAccel();
    ComputeTranslationalAccel();
    ResolveGroundFriction(0.0);
}

// Between two vectors, * is the cross product, here and in the methods below.
[[gnu::hot]] void AVAccelerations::ComputeRotationalAccel()
{
    const AVColumnVector3& w = in.planetRotation;
    const AVColumnVector3 earthRateBody = in.inertialToBody * w;
    if (gravityTorque) {
        // The gravity gradient across the airframe, as the model's own input so the total
        // moment properties show it.
        const AVColumnVector3 R = in.inertialToBody * in.inertialPosition;
        const double k = 1.0 / R.Magnitude();
        const AVColumnVector3 unit = R * k;
        // With g = GM/R^2, the factor 3g/R is the usual 3GM/R^3. The torque vanishes when the
        // vertical lies along a principal axis. It is added to the input itself, so totalMoment
        // has to be set afresh before the next call or the torque would pile up.
        in.totalMoment += (3.0 * in.gravity.Magnitude() * k) * (unit * (in.inertia * unit));
    }
    const AVColumnVector3& pqri = in.bodyRatesInertial;
    // Held, the earth-relative rate cannot change. The inertial value is chosen so that the
    // free-flight relation in the other branch would also give zero.
    if (HoldDown()) {
        bodyRatesDot = AVColumnVector3();
        angularAccelerationInertial = pqri * earthRateBody;
    } else {
        angularAccelerationInertial = in.inertiaInverse * (in.totalMoment - pqri * (in.inertia * pqri));
        bodyRatesDot = angularAccelerationInertial - pqri * earthRateBody;
    }
}

[[gnu::hot]] void AVAccelerations::ComputeTranslationalAccel()
{
    const AVColumnVector3& w = in.planetRotation;
    const AVColumnVector3 earthRateBody = in.inertialToBody * w;
    const bool held = HoldDown();
    // A trim needs to know what the forces would do even while the vehicle is held, so bodyAccel
    // then stays force over mass, which needs a nonzero mass. bodyVelocityDot is still zeroed
    // below.
    if (held && !FDMExec->GetTrimStatus())
        bodyAccel = AVColumnVector3();
    else
        bodyAccel = in.totalForce / in.mass;
    // Points towards the earth's axis and is small, about 0.11 ft/s^2 at the equator.
    const AVColumnVector3 centripetal = w * (w * in.inertialPosition);
    // One earth-relative rate accounts for the turning body axes, and twice the earth rate is the
    // Coriolis term.
    bodyVelocityDot = bodyAccel - (in.bodyRatesEcef + 2.0 * earthRateBody) * in.bodyVelocity -
                      in.inertialToBody * centripetal;
    if (held) {
        accelerationInertial = centripetal;
        bodyVelocityDot = AVColumnVector3();
    } else {
        bodyVelocityDot += in.ecefToBody * in.gravity;
        accelerationInertial = in.bodyToInertial * bodyAccel + in.ecefToInertial * in.gravity;
    }
}

[[gnu::hot]] void AVAccelerations::ResolveGroundFriction(double dt)
{
    frictionForce = frictionMoment = AVColumnVector3();
    if (!in.constraints || in.constraints->empty())
        return;
    // The friction cancels what its bounds allow of the acceleration along the ground and,
    // over one step, of the motion over it.
    AVColumnVector3 linear = bodyVelocityDot, angular = bodyRatesDot;
    // A zero dt skips this, so no division by zero occurs and just the accelerations are opposed.
    // Sliding at 2 ft/s with a dt of 0.01 s adds 200 ft/s^2, which is what stopping within the
    // step takes.
    if (dt > 0.0) {
        linear += (in.bodyVelocity - in.ecefToBody * in.terrainVelocity) / dt;
        angular += (in.bodyRatesEcef - in.ecefToBody * in.terrainAngularVelocity) / dt;
    }
    const AVFrictionSolver::Result r = frictionSolver.Solve(*in.constraints, in.mass, in.inertiaInverse, linear, angular);
    frictionForce = r.force;
    frictionMoment = r.moment;
    const AVColumnVector3 dLinear = in.mass > 0.0 ? frictionForce / in.mass : AVColumnVector3();
    const AVColumnVector3 dAngular = in.inertiaInverse * frictionMoment;
    // All five results take the correction; leaving one out would make the body, earth-relative
    // and inertial values disagree.
    bodyAccel += dLinear;
    bodyVelocityDot += dLinear;
    accelerationInertial += in.bodyToInertial * dLinear;
    bodyRatesDot += dAngular;
    angularAccelerationInertial += dAngular;
}

void AVAccelerations::SetHoldDown(bool on)
{
    if (!on)
        return;
    // These match the held branches of the two compute methods, so readers see the held state
    // before the next run.
    const AVColumnVector3& w = in.planetRotation;
    accelerationInertial = w * (w * in.inertialPosition);
    bodyVelocityDot = AVColumnVector3();
    angularAccelerationInertial = in.bodyRatesInertial * (in.inertialToBody * w);
    bodyRatesDot = AVColumnVector3();
}

} // namespace Tessim
