#pragma once
// The "trim" command of tessim-probe: trims the toy aircraft, or an aircraft definition in a
// full executive, in a mode and prints the results report, the statistics, the trimmed
// attitude, air data and controls, and the iterations, model runs and time the trim took.
//
//   tessim-probe trim MODE --toy [--speed=FT_PER_S] [--axis=STATE,CONTROL]...
//   tessim-probe trim MODE FOLDER MODEL INITFILE [--set=PROPERTY=VALUE]... [--axis=STATE,CONTROL]...
//
// MODE: longitudinal, full, ground, pullup, custom, turn, none (or its number). A definition
// is loaded as "tessim-probe run" loads it (INITFILE "-": none); the properties are set before
// the initial condition is applied. Each --axis adds an axis (its state by name, "wdot", and
// its control by name, "Pitch Trim" or "pitch-trim"); the mode becomes custom. Returns 0 when
// the trim succeeded, 1 when it failed or the aircraft was refused, 2 for a usage error.

namespace Tessim {

int RunTrimProbe(int argc, char** argv);

} // namespace Tessim
