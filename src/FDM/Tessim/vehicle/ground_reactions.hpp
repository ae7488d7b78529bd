#pragma once
// AVGroundReactions (executive model 10): the vehicle's contact units, one per "contact"
// element of the ground_reactions definition, run once per frame. It hands on the sum of their
// strut forces and moments (body axes, about the centre of gravity) and the list of this
// frame's friction constraints, which the accelerations resolve afterwards; tyre friction thus
// reaches the vehicle through the constraints, not through the totals. Its surface part is the
// ground under the whole vehicle, written by the host's ground query from the terrain material.
// It keeps the steering command and says whether the vehicle has weight on its wheels (a wheel,
// never a structure point, touches the ground).
//
// Hot path: Run walks the units and refills a constraint list whose storage is reserved at
// load, so nothing allocates.
// Errors: a malformed contact throws AVElementError from Load, located at its element; a
// definition file that cannot be read makes Load false.
// Threads: the executive's thread.

#include "src/FDM/Tessim/models/model.hpp"
#include "src/FDM/Tessim/vehicle/lgear.hpp"
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"
#include "src/FDM/Tessim/vehicle/surface.hpp"

#include <memory>
#include <string>
#include <vector>

namespace Tessim {

class AVGroundReactions : public AVModel, public AVSurface, public AVWeightOnWheels
{
public:
    using Inputs = AVGroundInputs;

    explicit AVGroundReactions(AVFDMExec* exec);
    ~AVGroundReactions() override;

    bool Load(Element* el);
    bool ResetToStart() override;
    bool Run(bool holding) override;
    /// Debug bits 1 (the section header, from 2) and 2 (life).
    void PrintDebug(int from) override;

    const AVColumnVector3& GetTotalForce() const { return totalForce; }
    const AVColumnVector3& GetTotalMoment() const { return totalMoment; }
    double GetTotalForceComponent(int i) const { return totalForce(i); }
    double GetTotalMomentComponent(int i) const { return totalMoment(i); }
    /// This frame's friction constraints, in the order the units handed them over; the
    /// accelerations write the solved values into the records.
    std::vector<AVFrictionConstraint*>& GetFrictionConstraints() { return constraints; }
    /// Called by a unit while it runs.
    void AddFrictionConstraint(AVFrictionConstraint* c) { constraints.push_back(c); }

    bool HasWeightOnWheels() const override;
    int GetNumUnits() const { return static_cast<int>(units.size()); }
    AVLGear* GetUnit(int i) const { return i >= 0 && size_t(i) < units.size() ? units[i].get() : nullptr; }
    double GetSteerCommand() const { return steerCommand; }
    void SetSteerCommand(double command);

    /// The labels and values of the units' columns and the totals for text and socket
    /// outputs. The totals include the friction the accelerations resolved this frame.
    std::string ColumnNames(const std::string& delimiter) const;
    std::string ColumnValues(const std::string& delimiter);
    /// The friction the units' constraints apply this frame (body axes, about the CG).
    AVColumnVector3 FrictionForce() const;
    AVColumnVector3 FrictionMoment() const;

    Inputs in;

private:
    void BindProperties();

    std::vector<std::unique_ptr<AVLGear>> units;
    AVColumnVector3 totalForce, totalMoment;
    std::vector<AVFrictionConstraint*> constraints;
    double steerCommand = 0.0;
};

} // namespace Tessim
