#pragma once
// What the trim needs of the executive and its models, as one interface: the initial
// condition it starts from, running the models from a condition with time frozen, the state
// quantities it drives to their targets, and the controls it varies (flight-control commands
// and engine throttles). The executive provides it over its models; until the vehicle models
// are all in place the toy aircraft (toy_aircraft.hpp) provides it.
//
// Threads: the executive's thread.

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
    /// Trim status and frozen time are set around a trim run.
    virtual void SetTrimStatus(bool) {}
};

} // namespace Tessim
