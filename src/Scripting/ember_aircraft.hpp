#pragma once
// The flown track for scripts: aircraft.history() gives the running flight history
// ("history") as an "AVFlightHistory" object whose pathForHistory(minEdgeLengthM) answers
// a new vector of {lat, lon, elevation} hashes (degrees, degrees, metres) in recording
// order: the first sample, then each later one farther than the given length from the
// last kept point. The hash "aircraft" is made afresh in the globals, so a script module
// named aircraft loaded later adds to it.
//
// Threads: main thread only, inside the script system.

#include "keelson/ember/value.hpp"

struct emContext;

/// Registers the class "AVFlightHistory" and puts the hash "aircraft" into the globals.
void initEmberAircraft(emRef globals, emContext* c);
