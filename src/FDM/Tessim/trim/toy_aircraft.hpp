#pragma once
// A toy aircraft for the trim: linear lift, drag polar and pitching moment, a thrust that
// follows the throttle, lateral accelerations from roll angle, sideslip, ailerons and rudder,
// and three spring gear points (nose and two mains) for the ground trim. Its closed forms
// (steady level flight: alpha = (W/(qbar S) - CL0)/CLalpha, pitch trim = -(Cm0 + Cmalpha
// alpha)/Cmdelta) let the trim's results be checked without the vehicle models. Used by the
// tests and by "tessim-probe trim --toy"; definitions trim through the executive
// (exec_trim_plant.hpp).

#include "src/FDM/Tessim/trim/trim_plant.hpp"

namespace Tessim {

class AVToyAircraft : public AVTrimPlant
{
public:
    // Flight.
    double weight = 2000.0;           // lbs
    double wingArea = 170.0;          // ft^2
    double chord = 5.0;               // ft
    double density = 0.0023769;       // slug/ft^3
    double CL0 = 0.3, CLalpha = 5.0;  // per rad
    double CD0 = 0.03, CDk = 0.05;
    double Cm0 = 0.05, Cmalpha = -1.0, Cmdelta = -1.2;  // delta: pitch trim plus elevator
    double maxThrust = 500.0;         // lbs
    double Iyy = 1500.0, Ixx = 1000.0;
    // Ground: gear points (body x forward, y right, z down, ft) and their spring.
    double gearX[3] = {5.0, -1.0, -1.0};
    double gearY[3] = {0.0, -3.0, 3.0};
    double gearZ[3] = {4.2, 4.5, 4.5};
    double gearSpring = 1.0e5;  // lbs/ft

    AVToyAircraft();
    /// Steady level flight at a true airspeed (ft/s), or at rest on the ground at a height.
    void Fly(double trueAirspeed);
    void Rest(double altitudeAGL);

    AVTrimCondition GetInitialCondition() const override { return initial; }
    void Run(const AVTrimCondition& ic) override;
    double Read(Reading what) const override;
    double GetCommand(Command which) const override { return commands[which]; }
    void SetCommand(Command which, double value) override { commands[which] = value; }
    int GetNumEngines() const override { return 1; }
    double GetThrottleCommand(int) const override { return throttle; }
    void SetThrottle(int, double t) override { throttle = t; }
    int GetNumContacts() const override { return 3; }
    AVTrimContact GetContact(int i) const override;
    double GroundBelow(const AVColumnVector3& body, AVColumnVector3& normalBody, bool& solid) const override;
    AVMatrix33 GetInertiaMatrix() const override { return {Ixx, 0, 0, 0, Iyy, 0, 0, 0, 2000.0}; }
    double GetMass() const override { return weight / GetGravity(); }
    AVColumnVector3 GetBodyAccel() const override { return {state[rdUdot], state[rdVdot], state[rdWdot]}; }
    AVColumnVector3 GetBodyAngularAccel() const override { return {state[rdPdot], state[rdQdot], state[rdRdot]}; }
    double GetGravity() const override { return 32.174; }
    double qbar() const { return 0.5 * density * initial.trueAirspeed * initial.trueAirspeed; }
    /// The load a gear point carries after the last run, lbs.
    double GearLoad(int i) const { return gearLoad[i]; }
    int Runs() const { return runs; }

    AVTrimCondition initial;

private:
    double commands[4] = {};
    double throttle = 0.0;
    double state[15] = {};
    double gearLoad[3] = {};
    AVTrimCondition last;
    int runs = 0;
};

} // namespace Tessim
