#pragma once
// One frame of the stand-in executive for a vehicle that can stand on the ground: the
// propagation, the planet's gravity, the mass balance, the flight control (when there is one)
// and the ground reactions run in the executive's order, then the accelerations from gravity,
// the ground's strut forces, any external force given and the tyre friction, which the
// propagation integrates in the next frame. It fills the ground reactions' inputs as the
// executive does. Without aerodynamics or engines this is enough for a vehicle to stand, roll,
// brake, slide and drop onto its wheels.
//
// Hot path: Run allocates nothing.
// Threads: the executive's thread.

#include "src/FDM/Tessim/vehicle/friction_solver.hpp"

namespace Tessim {

class AVFDMExec;
class AVFCS;
class AVGroundReactions;
class AVInertial;
class AVMassBalance;
class AVPropagate;

class AVGroundFrame
{
public:
    AVGroundFrame(AVFDMExec& exec, AVPropagate& propagate, AVInertial& inertial, AVMassBalance& massBalance,
                  AVGroundReactions& ground, AVFCS* fcs = nullptr);

    /// After the state is set: the accelerations of the state and the propagation's histories.
    void Initialize();
    /// One frame (the time advances unless the executive holds).
    void Run();
    /// Moves the vehicle, keeping its attitude and ground position, to the height at which its
    /// contact units carry its weight at rest; the units' reports start afresh. False when no
    /// height between its lowest unit touching and 100 ft deeper does.
    bool SeatOnGround();

    /// A force (lbs) and moment (lbs ft) in body axes added to the ground's, as the other
    /// force models would.
    AVColumnVector3 externalForce, externalMoment;

    const AVColumnVector3& GetBodyVelocityDot() const { return bodyVelocityDot; }
    const AVColumnVector3& GetFrictionForce() const { return friction.force; }
    int GetFrictionSweeps() const { return friction.sweeps; }

private:
    void LoadGroundInputs();
    void ComputeAccelerations(double dt);

    AVFDMExec& exec;
    AVPropagate& propagate;
    AVInertial& inertial;
    AVMassBalance& massBalance;
    AVGroundReactions& ground;
    AVFCS* fcs;
    AVFrictionSolver solver;
    AVFrictionSolver::Result friction;
    AVColumnVector3 bodyVelocityDot;
};

} // namespace Tessim
