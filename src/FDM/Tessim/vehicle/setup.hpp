#pragma once
// Setting up an executive's vehicle outside a run script: a definition read from a file of its
// own, the vehicle started at a place with an attitude, velocity and rates through the initial
// condition, or seated on its contacts. The probe, the vehicle tests and the benchmarks set up
// their vehicles so.
//
// Threads: the executive's thread.

#include "keelson/misc/path.hpp"
#include "src/FDM/Tessim/math/column_vector3.hpp"
#include "src/FDM/Tessim/math/location.hpp"
#include "src/FDM/Tessim/math/quaternion.hpp"

namespace Tessim {

class AVFDMExec;

/// Loads the definition in `file` (the model is the file's name without ".xml"; engines and
/// systems beside it). False after the executive's message when it is missing or refused.
bool LoadDefinitionFile(AVFDMExec& exec, const KSPath& file);

/// Puts `where` (the height above the ground callback's sea level there), `attitude` (local to
/// body) and the body velocity and rates relative to the earth into the executive's initial
/// condition.
void PlaceInitialCondition(AVFDMExec& exec, const AVLocation& where, const AVQuaternion& attitude = {},
                           const AVColumnVector3& uvw = {}, const AVColumnVector3& pqr = {});

/// Starts the vehicle at `where` (the height above the ground callback's sea level there) in
/// `attitude` (local to body), with body velocity and rates relative to the earth: the
/// executive's initial condition takes them and its initial run (time frozen) makes every
/// model start from that state. False when the run refuses the aircraft.
bool StartVehicleAt(AVFDMExec& exec, const AVLocation& where, const AVQuaternion& attitude = {},
                    const AVColumnVector3& uvw = {}, const AVColumnVector3& pqr = {});

/// The place over `where` (same ground position) at which the contacts carry the vehicle's
/// weight at rest in `attitude`, found with time frozen; the contacts' reports start afresh.
/// When no height between the lowest contact touching and 100 ft deeper does, the place with
/// the lowest contact touching, and `seated` false (also for an executive without models).
AVLocation SeatOnGround(AVFDMExec& exec, const AVLocation& where, const AVQuaternion& attitude,
                        bool* seated = nullptr);

} // namespace Tessim
