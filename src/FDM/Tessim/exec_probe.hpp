#pragma once
// "tessim-probe run": loads an aircraft definition into a full executive, applies an
// initialisation file, runs frames and answers a property query.

#include "keelson/misc/path.hpp"

#include <string>

namespace Tessim {

class AVFDMExec;

/// Loads the aircraft MODEL (in FOLDER or FOLDER/MODEL) into the executive and reads the
/// initialisation file ("-" or empty: none; a relative name not found as given is looked up
/// in the aircraft's folder). False, after the message, when either is refused.
bool LoadProbeAircraft(AVFDMExec& exec, const KSPath& folder, const std::string& model, const KSPath& init);

/// tessim-probe run FOLDER MODEL INITFILE [--frames=N] [--dt=S] [--query=TEXT]...
///     [--catalog=TEXT]... [--set=PROPERTY=VALUE]... [--trim=MODE]
/// A query naming a property prints its value; any other text prints the catalogue entries
/// holding it. Status 1 when the aircraft or the file is refused.
int RunExecProbe(int argc, char** argv);

} // namespace Tessim
