/*
 * Computes gradient noise from one static lattice of pseudo-random tables. setNoiseFrequency only
 * stores the period and marks the tables stale; the next gradientNoise3 refills them, then finds
 * the cell around the point, hashes its eight corners to gradients and blends their dot products.
 * Both functions share that state with no lock of their own.
 */
#include "keelson/scene/util/noise.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace keelson {

namespace {

constexpr int kMaxLattice = 256;

struct NoiseLattice
{
    int size = 4;
    int mask = 3;
    bool rebuild = true;
    // The arrays run to twice the largest period plus two because corner lookups add a coordinate
    // to a permutation entry without wrapping: at period 256 the sum reaches 510.
    int permutation[2 * kMaxLattice + 2] = {};
    double value[2 * kMaxLattice + 2] = {};
    double gradient2[2 * kMaxLattice + 2][2] = {};
    double gradient3[2 * kMaxLattice + 2][3] = {};
};

NoiseLattice& lattice()
{
    static NoiseLattice state;
    return state;
}

double draw(int b)
{
    return double((std::rand() % (2 * b)) - b) / double(b);
}

template <int N>
void normalise(double (&v)[N])
{
    double length = 0.0;
    for (double c : v)
        length += c * c;
    length = std::sqrt(length);
    if (length > 0.0)
        for (double& c : v)
            c /= length;
}

void initNoiseTables(NoiseLattice& s)
{
    const int b = s.size;
    // The order of draws fixes the pattern: dropping even the draw for value shifts each number
    // after it. srand also resets the sequence for other users of rand in the process.
    std::srand(30757);
    for (int i = 0; i < b; ++i) {
        s.permutation[i] = i;
        s.value[i] = draw(b);
        for (double& c : s.gradient2[i])
            c = draw(b);
        normalise(s.gradient2[i]);
        for (double& c : s.gradient3[i])
            c = draw(b);
        normalise(s.gradient3[i]);
    }
    for (int i = b - 1; i > 0; --i)
        std::swap(s.permutation[i], s.permutation[std::rand() % b]);
    for (int i = 0; i < b + 2; ++i) {
        s.permutation[b + i] = s.permutation[i];
        s.value[b + i] = s.value[i];
        std::copy(std::begin(s.gradient2[i]), std::end(s.gradient2[i]), s.gradient2[b + i]);
        std::copy(std::begin(s.gradient3[i]), std::end(s.gradient3[i]), s.gradient3[b + i]);
    }
    s.rebuild = false;
}

struct Axis
{
    int b0, b1;
    double r0, r1;
};

Axis setup(double v, int mask)
{
    // The offset makes truncation act as floor down to -4096: with mask 3, v = -0.25 gives t =
    // 4095.75, b0 = 3, b1 = 0, r0 = 0.75 and r1 = -0.25.
    const double t = v + 4096.0;
    const int whole = int(t);
    Axis a;
    a.b0 = whole & mask;
    a.b1 = (a.b0 + 1) & mask;
    a.r0 = t - whole;
    a.r1 = a.r0 - 1.0;
    return a;
}

double curve(double t) { return t * t * (3.0 - 2.0 * t); }
double lerp(double t, double a, double b) { return a + t * (b - a); }

} // namespace

void setNoiseFrequency(int frequency)
{
    NoiseLattice& s = lattice();
    s.size = std::clamp(frequency, 1, kMaxLattice);
    s.mask = s.size - 1;
    s.rebuild = true;
}

double gradientNoise3(const double point[3])
{
    NoiseLattice& s = lattice();
    if (s.rebuild)
        initNoiseTables(s);
    const Axis x = setup(point[0], s.mask), y = setup(point[1], s.mask), z = setup(point[2], s.mask);
    const int* p = s.permutation;
    const int i = p[x.b0], j = p[x.b1];
    const int b00 = p[i + y.b0], b10 = p[j + y.b0], b01 = p[i + y.b1], b11 = p[j + y.b1];
    auto at = [&s](int index, double rx, double ry, double rz) {
        const double* q = s.gradient3[index];
        return rx * q[0] + ry * q[1] + rz * q[2];
    };
    // The smoothing curve has zero slope at 0 and 1, so neighbouring cells join without a crease.
    const double sx = curve(x.r0), sy = curve(y.r0), sz = curve(z.r0);

    double u = at(b00 + z.b0, x.r0, y.r0, z.r0), v = at(b10 + z.b0, x.r1, y.r0, z.r0);
    double a = lerp(sx, u, v);
    u = at(b01 + z.b0, x.r0, y.r1, z.r0);
    v = at(b11 + z.b0, x.r1, y.r1, z.r0);
    double b = lerp(sx, u, v);
    const double c = lerp(sy, a, b);

    u = at(b00 + z.b1, x.r0, y.r0, z.r1);
    v = at(b10 + z.b1, x.r1, y.r0, z.r1);
    a = lerp(sx, u, v);
    u = at(b01 + z.b1, x.r0, y.r1, z.r1);
    v = at(b11 + z.b1, x.r1, y.r1, z.r1);
    b = lerp(sx, u, v);
    const double d = lerp(sy, a, b);
    return lerp(sz, c, d);
}

} // namespace keelson
