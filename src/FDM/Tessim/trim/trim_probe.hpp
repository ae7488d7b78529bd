#pragma once
// The "trim" command of tessim-probe: trims the toy aircraft in a mode and prints the results
// report, the statistics and the trimmed angle of attack, pitch angle and controls.
//
//   tessim-probe trim MODE --toy [--speed=FT_PER_S]
//
// MODE: longitudinal, full, ground, pullup, custom, turn, none (or its number). Returns 0
// when the trim succeeded, 1 when it failed, 2 for a usage error.

namespace Tessim {

int RunTrimProbe(int argc, char** argv);

} // namespace Tessim
