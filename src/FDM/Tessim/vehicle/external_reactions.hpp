#pragma once
// AVExternalReactions (executive model 11): the named forces and moments of the
// `external_reactions` element that come from neither aerodynamics, engines, gear nor gas
// (AVExternalForce); each frame it lets each compute its body force and moment and sums them
// for the aircraft's totals. It has no inputs: everything it reads is in properties.
//
// Hot path: Run walks a fixed list; nothing allocates.
// Errors: see AVExternalForce; a malformed function or unit is a located error
// (AVElementError).
// Threads: the executive's thread.

#include "src/FDM/Tessim/models/model.hpp"
#include "src/FDM/Tessim/vehicle/external_force.hpp"

#include <memory>
#include <vector>

namespace Tessim {

class AVExternalReactions : public AVModel
{
public:
    explicit AVExternalReactions(AVFDMExec* exec);
    ~AVExternalReactions() override;

    /// Reads the `external_reactions` element: every `force`, then every `moment`.
    bool Load(Element* el);
    bool ResetToStart() override;
    bool Run(bool holding) override;
    void PrintDebug(int from) override;

    const AVColumnVector3& GetForces() const { return forceSum; }
    const AVColumnVector3& GetMoments() const { return momentSum; }
    double GetForces(int i) const { return forceSum(i); }
    double GetMoments(int i) const { return momentSum(i); }
    size_t NumForces() const { return externalForces.size(); }
    AVExternalForce* GetForce(size_t i) const { return externalForces[i].get(); }

private:
    void bind();

    std::vector<std::unique_ptr<AVExternalForce>> externalForces;
    AVColumnVector3 forceSum, momentSum;
};

} // namespace Tessim
