#pragma once
// The "script" command of tessim-probe: runs a run script on a full executive, which loads
// the aircraft and the initialization file the script names through its own loaders (the
// aircraft from FOLDER/AIRCRAFT, FOLDER being --aircraft or else the script's folder; the
// initialization file from the aircraft's folder), then flies it frame by frame, printing the
// notifications and, after every frame, the chosen properties as CSV ("time" first).
//
//   tessim-probe script FILE [--aircraft=FOLDER] [--dt=S] [--print=PROPERTY,...]
//
// Outputs the script names are written below the script's folder. Returns the process
// status: 0 when the script ran to its end, 1 when it or its aircraft was refused or it
// stopped on an error, 2 for a usage error.

namespace Tessim {

int RunScriptProbe(int argc, char** argv);

} // namespace Tessim
