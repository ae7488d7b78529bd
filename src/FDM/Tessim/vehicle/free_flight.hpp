#pragma once
// AVFreeFlight: the models of one vehicle in free flight, created and wired on the stand-in
// executive in the executive's order: propagation, gravity, atmosphere, flight control, mass
// balance, air data, propulsion, aerodynamics, ground reactions, external and buoyant forces,
// the force sums and the accelerations. Before each model runs it receives its inputs from the
// models before it (and
// from the previous frame for those after it), as the executive's input copies do; the
// propagation therefore integrates the accelerations of the previous frame. A definition with
// ground_reactions stands, rolls and brakes on its contacts. The probe's `vehicle` command,
// the tests of the vehicle models and the benchmarks fly definitions through it.
//
// Hot path: RunFrame copies the inputs and runs each model once; nothing allocates.
// Errors: Load reports a malformed or missing element on standard error and gives false, or
// throws the located AVElementError of the element at fault.
// Threads: the executive's thread.

#include "src/FDM/Tessim/fcs/fcs.hpp"
#include "src/FDM/Tessim/propulsion/propulsion.hpp"
#include "src/FDM/Tessim/vehicle/accelerations.hpp"
#include "src/FDM/Tessim/vehicle/aerodynamics.hpp"
#include "src/FDM/Tessim/vehicle/aircraft.hpp"
#include "src/FDM/Tessim/vehicle/atmosphere.hpp"
#include "src/FDM/Tessim/vehicle/auxiliary.hpp"
#include "src/FDM/Tessim/vehicle/external_reactions.hpp"
#include "src/FDM/Tessim/vehicle/gas_cell.hpp"
#include "src/FDM/Tessim/vehicle/ground_reactions.hpp"
#include "src/FDM/Tessim/vehicle/inertial.hpp"
#include "src/FDM/Tessim/vehicle/mass_balance.hpp"
#include "src/FDM/Tessim/vehicle/propagate.hpp"
#include "src/FDM/Tessim/vehicle/winds.hpp"

namespace Tessim {

class AVFreeFlight
{
public:
    /// Creates the models on `exec` (which must outlive them) and resets them.
    explicit AVFreeFlight(AVFDMExec* exec);
    AVFreeFlight(const AVFreeFlight&) = delete;
    AVFreeFlight& operator=(const AVFreeFlight&) = delete;

    /// Reads a definition (`fdm_config` root): metrics, mass_balance (required),
    /// external_reactions, buoyant_forces, propulsion, the systems and aerodynamics. A
    /// definition without `metrics` or `aerodynamics` is refused unless `aeroRequired` is off.
    bool Load(Element* root, const std::string& fileName, bool aeroRequired = true);
    /// Places the vehicle (attitude local to body; velocity and rates relative to the earth,
    /// body axes) and runs two frames with time frozen, so every model and the accelerations
    /// start from that state.
    void Start(const AVLocation& location, const AVQuaternion& attitude, const AVColumnVector3& uvw,
               const AVColumnVector3& pqr);
    /// One frame of every model.
    void RunFrame();
    /// The place over `where` (same ground position) at which the contacts carry the vehicle's
    /// weight at rest in the attitude `attitude`; the contacts' reports start afresh. When no
    /// height between the lowest contact touching and 100 ft deeper does, the place with the
    /// lowest contact touching, and `seated` false.
    AVLocation SeatOnGround(const AVLocation& where, const AVQuaternion& attitude, bool* seated = nullptr);

    AVFDMExec* exec;
    AVPropagate propagate;
    AVInertial inertial;
    AVStandardAtmosphere atmosphere;
    AVWinds winds;
    AVFCS fcs;
    AVMassBalance massBalance;
    AVAuxiliary auxiliary;
    AVPropulsion propulsion;
    AVAerodynamics aerodynamics;
    AVGroundReactions groundReactions;
    AVExternalReactions externalReactions;
    AVBuoyantForces buoyantForces;
    AVAircraft aircraft;
    AVAccelerations accelerations;

private:
    void CopyPlanetConstants();
    void CopyAirframeConstants();
    void LoadInputs(int index);
    void Step(int index, AVModel& model);
};

} // namespace Tessim
