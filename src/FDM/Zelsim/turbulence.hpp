#pragma once
// A gust field: a velocity that varies smoothly from place to place, drifts with the wind and
// changes with time. It is a square grid of three-component samples made once from value
// noise (seven octaves) and stored as bytes; it repeats every grid size in metres. A sample is
// four grid look-ups and a bilinear blend, scaled by the strength and faded near the ground.
//
// Built once per aircraft; its strength, time and drift change every step. Main thread only.

#include <cstdint>
#include <vector>

namespace zelsim {

class Turbulence
{
public:
    /// A grid of 2^(lbits − 1) cells a side; lbits is limited to 8..12 (the noise needs seven
    /// octaves below the grid's finest).
    Turbulence(int lbits, int seed);

    void setMagnitude(double mag) { _mag = float(mag) * float(mag); }
    /// Moves along the time coordinate of the grid: 2 m per second at a rate of 1 Hz.
    void update(double dt, double rate) { _timeOff += 2.0 * dt * rate; }
    /// Drifts the field by a distance (m, earth-centred).
    void offset(const float d[3]);
    /// The gust velocity (m/s, earth-centred) at a point for the aircraft's height above the
    /// ground and the local up.
    void getTurbulence(const double pos[3], float altitude, const float up[3], float out[3]) const;

    int size() const { return _size; }
    int seed() const { return _seed; }

    /// The value-noise sum at a point of the unit square given as 32-bit fixed-point fractions.
    double noise(uint32_t x, uint32_t y) const;

private:
    double lattice(uint32_t x, uint32_t y) const;

    int _lbits;
    int _size;
    int _seed;
    double _x = 0, _y = 0, _z = 0;
    double _timeOff = 0;
    float _mag = 1.0f;
    float _min[3] = {0, 0, 0};
    float _max[3] = {0, 0, 0};
    float _decodeScale[3] = {0, 0, 0};
    float _decodeOffset[3] = {0, 0, 0};
    double _invSize = 0;
    std::vector<uint8_t> _grid; // 3 bytes a cell, cell (i, j) at i + size × j
};

} // namespace zelsim
