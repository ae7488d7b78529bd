#pragma once
// AVAccelerations (executive model 14): turns the summed forces and moments of the vehicle
// into the derivatives the propagation integrates in the next frame: the angular
// acceleration relative to the earth and to inertial space (Euler's equations with the
// gyroscopic term), and the translational acceleration in body axes relative to the earth
// and in the inertial frame, with gravity, the Coriolis and centripetal terms of the turning
// earth, an optional gravity-gradient torque and the hold-down state in which the vehicle is
// fixed to the ground. The ground-friction step comes last, once every force is known
// (ResolveGroundFriction): the friction constraints the contact units handed to the ground
// reactions are solved together so the contacts hold where their bounds allow, and the
// friction they give is added to the accelerations.
//
// Hot path: Run does a fixed number of 3x3 products and the friction solve, whose storage
// only grows; nothing allocates once the number of contacts is steady.
// Threads: the executive's thread.

#include "src/FDM/Tessim/models/model.hpp"
#include "src/FDM/Tessim/vehicle/friction_solver.hpp"

#include <vector>

namespace Tessim {

class AVAccelerations : public AVModel
{
public:
    struct Inputs {
        AVMatrix33 inertia;                   // about the CG, slug ft^2
        AVMatrix33 inertiaInverse;
        AVMatrix33 inertialToBody{1, 0, 0, 0, 1, 0, 0, 0, 1};
        AVMatrix33 bodyToInertial{1, 0, 0, 0, 1, 0, 0, 0, 1};
        AVMatrix33 ecefToBody{1, 0, 0, 0, 1, 0, 0, 0, 1};
        AVMatrix33 ecefToInertial{1, 0, 0, 0, 1, 0, 0, 0, 1};
        AVColumnVector3 totalMoment;          // lbs ft, the aircraft's sum
        AVColumnVector3 groundMoment;         // lbs ft, the ground reactions'
        AVColumnVector3 totalForce;           // lbs
        AVColumnVector3 groundForce;          // lbs
        AVColumnVector3 gravity;              // ft/s^2, ECEF axes
        AVColumnVector3 bodyRatesInertial;    // rad/s
        AVColumnVector3 bodyRatesEcef;        // rad/s
        AVColumnVector3 bodyVelocity;         // ft/s, relative to the earth
        AVColumnVector3 inertialPosition;     // ft, ECI
        AVColumnVector3 planetRotation{0.0, 0.0, 7.292115e-5};  // rad/s, copied with the planet constants
        AVColumnVector3 terrainVelocity;      // ft/s, ECEF axes: the ground under the vehicle
        AVColumnVector3 terrainAngularVelocity;  // rad/s, ECEF axes
        double timeStep = 0.0;                // s
        double mass = 0.0;                    // slug
        // The ground reactions' friction constraints of this frame (not owned; the solved
        // values are written into the records). Null without ground reactions.
        std::vector<AVFrictionConstraint*>* constraints = nullptr;
    } in;

    explicit AVAccelerations(AVFDMExec* exec);
    ~AVAccelerations() override;

    bool ResetToStart() override;
    bool Run(bool holding) override;
    void PrintDebug(int from) override;

    /// The accelerations of the current state with no ground-relative motion to cancel (an
    /// initial condition being applied).
    void ComputeInitialAccelerations();
    /// Switching on fixes the vehicle to the turning earth at once; switching off changes
    /// nothing until the next run.
    void SetHoldDown(bool on);

    const AVColumnVector3& GetBodyRatesDot() const { return bodyRatesDot; }
    double GetBodyRatesDot(int i) const { return bodyRatesDot(i); }
    const AVColumnVector3& GetBodyVelocityDot() const { return bodyVelocityDot; }
    double GetBodyVelocityDot(int i) const { return bodyVelocityDot(i); }
    const AVColumnVector3& GetAngularAccelerationInertial() const { return angularAccelerationInertial; }
    const AVColumnVector3& GetAccelerationInertial() const { return accelerationInertial; }
    const AVColumnVector3& GetBodyAccel() const { return bodyAccel; }
    double GetWeight(int i) const { return (in.ecefToBody * in.gravity)(i) * in.mass; }
    double GetGravityMagnitude() const { return in.gravity.Magnitude(); }
    /// Totals with the ground friction, lbs and lbs ft.
    double GetForces(int i) const { return in.totalForce(i) + frictionForce(i); }
    double GetMoments(int i) const { return in.totalMoment(i) + frictionMoment(i); }
    double GetGroundForces(int i) const { return in.groundForce(i) + frictionForce(i); }
    double GetGroundMoments(int i) const { return in.groundMoment(i) + frictionMoment(i); }
    const AVColumnVector3& GetFrictionForce() const { return frictionForce; }
    const AVColumnVector3& GetFrictionMoment() const { return frictionMoment; }
    bool GetGravityTorque() const { return gravityTorque; }
    void SetGravityTorque(bool on) { gravityTorque = on; }

private:
    void bind();
    void ComputeRotationalAccel();
    void ComputeTranslationalAccel();
    /// The ground-friction step: the bounded friction forces that keep the contacts from
    /// sliding, solved against the accelerations of every other force and added to them,
    /// with the ground-relative motion cancelled within `dt` when it is above 0. Without
    /// friction constraints the friction force and moment are zero.
    void ResolveGroundFriction(double dt);
    bool HoldDown() const;

    AVColumnVector3 bodyRatesDot, angularAccelerationInertial, bodyVelocityDot, accelerationInertial, bodyAccel;
    AVColumnVector3 frictionForce, frictionMoment;
    AVFrictionSolver frictionSolver;
    bool gravityTorque = false;
};

} // namespace Tessim
