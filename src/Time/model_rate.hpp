#pragma once
// The rate of the flight model's fixed step, /sim/model-hz, as every reader takes it: the time
// manager quantises the frame to its steps, the flight-model shell hands its step to the model.
// A rate that is not a finite number above 0 (a script set it, an autosave kept it) is refused
// here, once for all of them: a warning names the value (once per value) and the last good
// rate is used, 120 Hz to begin with.
//
// Main thread only.

/// The model rate in Hz: always finite and above 0.
double avModelHz();
