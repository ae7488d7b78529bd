#pragma once
// AVTrimAxis: one state a trim drives to its target (a body acceleration, heading minus
// ground track, or the load factor) paired with the control it varies to get there. The axis
// reads its state, applies its control to the trim's initial condition or the flight-control
// commands, settles the models, tells whether it is within tolerance, and prints its report
// line. A value type: the trim keeps its axes by value.

#include "src/FDM/Tessim/tes_base.hpp"
#include "src/FDM/Tessim/trim/trim_plant.hpp"

#include <cmath>
#include <string>

namespace Tessim {

enum TrimStateKind { tAll, tUdot, tVdot, tWdot, tQdot, tPdot, tRdot, tHmgt, tNlf };
enum TrimControlKind { tThrottle, tBeta, tAlpha, tElevator, tAileron, tRudder, tAltAGL, tTheta, tPhi, tGamma,
                       tPitchTrim, tRollTrim, tYawTrim, tHeading };

class AVTrimAxis : public AVTesBase
{
public:
    AVTrimAxis(AVTrimPlant* plant, AVTrimCondition* ic, int state, int control);

    void readState();
    void applyControl();
    void readControl();
    void settle();
    bool withinTolerance() const { return std::abs(stateValue) <= stateTolerance; }
    void printReport();
    std::string stateName() const;
    std::string controlName() const;
    /// The state or control kind a name stands for ("wdot"; a control by its report name,
    /// "Pitch Trim", or its short one, "alpha", "beta", "theta", "phi", "altagl"; case, spaces,
    /// hyphens and underscores do not matter), or -1.
    static int StateKindNamed(const std::string& name);
    static int ControlKindNamed(const std::string& name);
    double meanSettleRuns() const { return settleCount ? double(totalSettlePasses) / settleCount : 0.0; }

    int getStateType() const { return state; }
    int getControlType() const { return control; }
    double getState() const { return stateValue; }
    double getStateTarget() const { return stateTarget; }
    void setStateTarget(double t) { stateTarget = t; }
    double getControl() const { return controlValue; }
    void setControl(double v) { controlValue = v; }
    double getControlMin() const { return controlMin; }
    double getControlMax() const { return controlMax; }
    void setControlLimits(double lo, double hi)
    {
        controlMin = lo;
        controlMax = hi;
    }
    double getTolerance() const { return stateTolerance; }
    double getSolverEps() const { return controlTolerance; }
    int getRunCount() const { return lastSettlePasses; }
    int getTotalSettlePasses() const { return totalSettlePasses; }

private:
    void applyThrottleFraction();
    double headingMinusTrack() const;

    AVTrimPlant* plant;
    AVTrimCondition* ic;
    int state;
    int control;
    double stateTarget = 0.0;
    double stateValue = 0.0;
    double controlValue = 0.0;
    double controlMin = 0.0;
    double controlMax = 0.0;
    double stateTolerance = 0.0;
    double controlTolerance = 0.0;
    double displayFactor = 1.0;
    int lastSettlePasses = 0;
    int totalSettlePasses = 0;
    int settleCount = 0;
};

} // namespace Tessim
