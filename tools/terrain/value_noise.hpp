#pragma once
// Smooth value noise for the converter's made-up detail: random values at the corners of a
// square lattice, blended with a smooth step in between. The same seed, salt and position
// give the same value on every machine (integer hashing only; no library generator).
//
// Plain functions; any thread.

#include <cmath>
#include <cstdint>
#include <string>

namespace vanesim::terrain {

inline uint32_t noiseMix(uint32_t h)
{
    h ^= h >> 16;
    h *= 0x7feb352dU;
    h ^= h >> 15;
    h *= 0x846ca68bU;
    h ^= h >> 16;
    return h;
}

/// A seed from a name (FNV-1a, then mixed).
inline uint32_t noiseSeed(const std::string& name)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
    return noiseMix(h);
}

inline double noiseSmooth(double t)
{
    return t * t * (3 - 2 * t);
}

/// Noise in -1..1 at (x, y) for a lattice `wavelength` apart (same units as x and y).
inline double valueNoise(double x, double y, double wavelength, uint32_t seed, uint32_t salt)
{
    const double fx = x / wavelength, fy = y / wavelength;
    const double ix = std::floor(fx), iy = std::floor(fy);
    auto corner = [&](double cx, double cy) {
        const uint32_t h = noiseMix(seed ^ salt ^ noiseMix(uint32_t(int64_t(cx)) * 0x9E3779B1u ^ uint32_t(int64_t(cy))));
        return h / 4294967295.0 * 2 - 1;
    };
    const double u = noiseSmooth(fx - ix), v = noiseSmooth(fy - iy);
    const double a = corner(ix, iy), b = corner(ix + 1, iy), c = corner(ix, iy + 1), d = corner(ix + 1, iy + 1);
    return (a * (1 - u) + b * u) * (1 - v) + (c * (1 - u) + d * u) * v;
}

} // namespace vanesim::terrain
