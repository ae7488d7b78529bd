#pragma once
// AVExecTrimPlant: the trim's view of a Tessim executive. The condition is the executive's
// initial condition; a run applies the changed quantities to it through its setters (so the
// others stay consistent, as the condition's own rules keep them) and runs the models twice
// with time frozen; the readings are the accelerations, attitude and air data of that run,
// and the controls the flight-control commands and the engines' throttles.
//
// Threads: the executive's thread.

#include "src/FDM/Tessim/trim/trim_plant.hpp"

namespace Tessim {

class AVFDMExec;

class AVExecTrimPlant : public AVTrimPlant
{
public:
    explicit AVExecTrimPlant(AVFDMExec* exec);

    /// Whether the executive has the models a trim reads (propagation, auxiliary values,
    /// accelerations, flight control).
    bool CanTrim() const;

    AVTrimCondition GetInitialCondition() const override;
    void Run(const AVTrimCondition& ic) override;
    double Read(Reading what) const override;
    double GetCommand(Command which) const override;
    void SetCommand(Command which, double value) override;
    int GetNumEngines() const override;
    double GetThrottleCommand(int i) const override;
    void SetThrottle(int i, double value) override;
    double GetThrottleMin(int i) const override;
    double GetThrottleMax(int i) const override;
    void SettleEngines() override;
    double GetAlphaLowerLimit() const override;
    double GetAlphaUpperLimit() const override;
    double GetGravity() const override;
    AVMatrix33 GetInertiaMatrix() const override;
    double GetMass() const override;
    // Ground seating over the executive's contact units and its ground callback.
    int GetNumContacts() const override;
    AVTrimContact GetContact(int i) const override;
    double GroundBelow(const AVColumnVector3& body, AVColumnVector3& normalBody, bool& solid) const override;
    AVColumnVector3 GetBodyAccel() const override;
    AVColumnVector3 GetBodyAngularAccel() const override;
    bool StructureContactOnGround() const override;
    void SetTrimStatus(bool on) override;

private:
    void Apply(const AVTrimCondition& ic);

    AVFDMExec* exec;
    AVTrimCondition applied;
};

} // namespace Tessim
