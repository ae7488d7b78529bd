#pragma once
// The "script" command of tessim-probe: runs a run script on the stand-in executive (which
// has no vehicle models: the aircraft and initialization files are only checked to exist),
// printing the notifications and, after every frame, the chosen properties as CSV.
//
//   tessim-probe script FILE [--dt=S] [--print=PROPERTY,...]
//
// Returns the process status: 0 when the script ran to its end, 1 when it was refused or
// stopped on an error, 2 for a usage error.

namespace Tessim {

int RunScriptProbe(int argc, char** argv);

} // namespace Tessim
