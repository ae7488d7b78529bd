#pragma once
// "tessim-probe run": loads an aircraft definition into a full executive, applies an
// initialisation file, runs frames and answers a property query.

namespace Tessim {

/// tessim-probe run FOLDER MODEL INITFILE [--frames=N] [--dt=S] [--query=TEXT]...
///     [--catalog=TEXT]... [--set=PROPERTY=VALUE]... [--trim=MODE]
/// A query naming a property prints its value; any other text prints the catalogue entries
/// holding it. Status 1 when the aircraft or the file is refused.
int RunExecProbe(int argc, char** argv);

} // namespace Tessim
