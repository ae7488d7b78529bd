#pragma once
// The navigation functions of the script language: geodesy, text forms of positions,
// earth-centred coordinates, magnetic variation and scenery tiles, and the reader that
// takes a position from script arguments. The functions are registered in the global
// namespace through the navigation hooks of the script system.
//
// Threads: main thread only, inside the script system.

#include "keelson/ember/value.hpp"
#include "keelson/math/geod.hpp"
#include "keelson/math/vec3.hpp"

struct emContext;
class AVPositioned;

/// Registers the global navigation functions; returns nil.
emRef initEmberPositioned(emContext* c, emRef globals);
/// Picks up the `Coord` class of the "geo" module once the modules have loaded.
void postinitEmberPositioned(emContext* c, emRef globals);
void shutdownEmberPositioned();

/// Reads a position at args[offset]: a position hash or `Coord` object (1 consumed) or two
/// numbers lat, lon in degrees (2 consumed). 0 when none is there; `out` is then untouched.
int geodFromArgs(emRef* args, int offset, int argc, KSGeod& out);
/// A hash with numeric "lat" and "lon" (degrees) or a `Coord` object ("_lat"/"_lon" in
/// radians, "_alt" in feet).
bool geodFromHash(emRef value, KSGeod& out);
/// A hash whose "x", "y" and "z" are all numbers.
bool vec3FromHash(emRef value, KSVec3<double>& out);

/// A ghost of the object's kind (airports, runways, helipads, taxiways, fixes, navaids);
/// nil for a null object and, after a log line, for a kind scripts get no ghost of.
emRef ghostForPositioned(emContext* c, AVPositioned* object);
/// The object of an airport, navaid, runway or fix ghost; null otherwise.
AVPositioned* positionedGhost(emRef value);
