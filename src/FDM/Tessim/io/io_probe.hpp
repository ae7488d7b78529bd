#pragma once
// The "io" command of tessim-probe: runs the stand-in executive with the outputs and inputs
// of a definition for a number of frames, so the data streams can be checked from outside.
//
//   tessim-probe io FILE [--frames=N] [--dt=S] [--hold] [--out=FOLDER]
//
// FILE holds "output" and "input" elements (or is one). Output files go below FOLDER (the
// current folder by default). With --hold the run starts holding; only frames that run
// count, so a command-server client decides when they go ("iterate 10", "resume"). While a
// definition has inputs, frames are paced at the time step so a person can follow.
// Returns the process status: 0, 1 for a refused definition, 2 for a usage error.

namespace Tessim {

int RunIOProbe(int argc, char** argv);

} // namespace Tessim
