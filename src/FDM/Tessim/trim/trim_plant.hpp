#pragma once
// What the trim needs of the executive and its models, as one interface: the initial
// condition it starts from, running the models from a condition with time frozen, the state
// quantities it drives to their targets, and the controls it varies (flight-control commands
// and engine throttles). The executive provides it over its models (exec_trim_plant.hpp); the
// toy aircraft (toy_aircraft.hpp) provides it without them.
//
// Threads: the executive's thread.

#include "src/FDM/Tessim/math/column_vector3.hpp"

#include <string>

namespace Tessim {

/// The initial-condition values the trim reads and varies (angles in radians, speeds in ft/s,
/// heights in ft, rates in rad/s).
struct AVTrimCondition
{
    double alpha = 0.0;
    double beta = 0.0;
    double altitudeAGL = 0.0;
    double phi = 0.0;
    double theta = 0.0;
    double psi = 0.0;
    double trueAirspeed = 0.0;
    double climbRate = 0.0;
    double p = 0.0, q = 0.0, r = 0.0;
    double u = 0.0;  // body x velocity
    double targetNlf = 1.0;
};

/// A contact unit of the ground reactions (a gear or a structure point) as the ground
/// seating needs it.
struct AVTrimContact
{
    AVColumnVector3 location;  // body axes from the centre of gravity, ft
    bool retractable = false;
    double extension = 1.0;  // 0 retracted .. 1 down
    bool structure = false;
};

class AVTrimPlant
{
public:
    enum Command { cmdElevator, cmdAileron, cmdRudder, cmdPitchTrim };
    enum Reading { rdUdot, rdVdot, rdWdot, rdQdot, rdPdot, rdRdot, rdPsi, rdGroundTrack, rdLoadFactor, rdAlpha,
                   rdBeta, rdGamma, rdAltitudeAGL, rdPhi, rdTheta };

    virtual ~AVTrimPlant() = default;
    /// The executive's own initial condition.
    virtual AVTrimCondition GetInitialCondition() const = 0;
    /// Applies the condition and runs the models twice with time frozen.
    virtual void Run(const AVTrimCondition& ic) = 0;
    virtual double Read(Reading what) const = 0;
    /// Brings the quantities of the condition that follow the ones the trim varies (the
    /// attitude follows the angle of attack, the body velocity the aerodynamic angles) up to
    /// date with the condition as last run.
    virtual void Refresh(AVTrimCondition&) const {}
    virtual double GetCommand(Command which) const = 0;
    virtual void SetCommand(Command which, double value) = 0;
    virtual int GetNumEngines() const { return 0; }
    virtual double GetThrottleCommand(int) const { return 0.0; }
    /// Sets engine i's throttle command and throttle input.
    virtual void SetThrottle(int, double) {}
    virtual double GetThrottleMin(int) const { return 0.0; }
    virtual double GetThrottleMax(int) const { return 1.0; }
    virtual void SettleEngines() {}
    /// The aircraft's angle-of-attack limits (both 0 when it gives none).
    virtual double GetAlphaLowerLimit() const { return 0.0; }
    virtual double GetAlphaUpperLimit() const { return 0.0; }
    virtual double GetGravity() const { return 32.174; }
    // Ground seating: the contact units, the ground below a body point after the last run
    // (height in ft, the surface normal in body axes, whether it is solid), and the mass
    // properties and accelerations of the last run.
    virtual int GetNumContacts() const { return 0; }
    virtual AVTrimContact GetContact(int) const { return {}; }
    virtual double GroundBelow(const AVColumnVector3& body, AVColumnVector3& normalBody, bool& solid) const
    {
        normalBody = AVColumnVector3(0.0, 0.0, -1.0);
        solid = true;
        (void)body;
        return 0.0;
    }
    virtual AVMatrix33 GetInertiaMatrix() const { return {}; }
    virtual double GetMass() const { return 0.0; }
    virtual AVColumnVector3 GetBodyAccel() const { return {}; }
    virtual AVColumnVector3 GetBodyAngularAccel() const { return {}; }
    virtual bool StructureContactOnGround() const { return false; }
    /// Trim status and frozen time are set around a trim run.
    virtual void SetTrimStatus(bool) {}
};

} // namespace Tessim
