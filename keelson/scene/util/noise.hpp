#pragma once
// Three-dimensional gradient noise of the classic lattice kind, periodic along each axis.
// The lattice gradients and permutation are drawn from the C library's generator with a
// fixed seed, so a given period always gives the same noise on one C library.
//
// Threads: the lattice is process-wide; callers serialise (the noise texture builder holds
// its lock around a whole build).

namespace keelson {

/// Sets the lattice period (clamped to 1 .. 256); the next gradientNoise3 draws the lattice
/// again.
void setNoiseFrequency(int frequency);
/// The noise at a point, about -1 to 1; 0 at lattice points.
double gradientNoise3(const double point[3]);

} // namespace keelson
