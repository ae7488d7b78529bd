#pragma once
// AVExecTrimPlant: the trim's view of a Tessim executive. The trim starts from the executive's
// initial condition and works on a copy of it: a run applies the changed quantities to the
// copy through its setters (so the others stay consistent, as the condition's own rules keep
// them) and runs the models twice from it with time frozen; the executive's own condition is
// never changed, so a reset after a trim starts where the user set it. The readings are the
// accelerations, attitude and air data of that run, and the controls the flight-control
// commands and the engines' throttles. When the trim ends, the integrators are reseeded from
// the trimmed state, so the first frames after it continue it smoothly.
//
// Threads: the executive's thread.

#include "src/FDM/Tessim/trim/trim_plant.hpp"

#include <memory>

namespace Tessim {

class AVFDMExec;
class AVInitialCondition;

class AVExecTrimPlant : public AVTrimPlant
{
public:
    explicit AVExecTrimPlant(AVFDMExec* exec);
    ~AVExecTrimPlant() override;

    /// Whether the executive has the models a trim reads (propagation, auxiliary values,
    /// accelerations, flight control).
    bool CanTrim() const;

    /// The executive's initial condition; the working copy starts over from it.
    AVTrimCondition GetInitialCondition() const override;
    void Run(const AVTrimCondition& ic) override;
    double Read(Reading what) const override;
    void Refresh(AVTrimCondition& ic) const override;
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
    // The condition the runs start from (a copy of the executive's), and the trim's values
    // last applied to it.
    mutable std::unique_ptr<AVInitialCondition> working;
    mutable AVTrimCondition applied;
};

} // namespace Tessim
