#include "src/FDM/Zelsim/turbulence.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace zelsim;

namespace {

const Turbulence& field()
{
    static const Turbulence t(10, 0);
    return t;
}

TEST(ZelsimTurbulence, FieldRepeatsAndScales)
{
    Turbulence t(10, 0);
    EXPECT_EQ(t.size(), 512);
    EXPECT_EQ(t.seed(), 2);
    const float up[3] = {1, 0, 0};
    const double p[3] = {6378137.3, 1234.6, 77.2};
    float g1[3], g2[3];
    t.getTurbulence(p, 1000, up, g1);
    const double q[3] = {p[0], p[1] + 512, p[2]};
    t.getTurbulence(q, 1000, up, g2);
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(g1[i], g2[i]) << "512 m along y";
    EXPECT_GT(std::fabs(g1[0]) + std::fabs(g1[1]) + std::fabs(g1[2]), 0);

    // Strength: magnitude² × 20.
    t.setMagnitude(0);
    t.getTurbulence(p, 1000, up, g2);
    EXPECT_EQ(g2[0] + g2[1] + g2[2], 0);
    t.setMagnitude(0.5);
    t.getTurbulence(p, 1000, up, g2);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(g2[i], g1[i] * 0.25f, 1e-5f);

    // A rate of 1 Hz moves the field 2 m a second along its second coordinate.
    Turbulence moving(10, 0);
    moving.update(1.5, 1);
    const double shifted[3] = {p[0], p[1] + 3, p[2]};
    moving.getTurbulence(p, 1000, up, g1);
    field().getTurbulence(shifted, 1000, up, g2);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(g1[i], g2[i], 1e-4f);

    // Drifting with the wind is the same as sampling elsewhere.
    const float drift[3] = {10, 0, 0};
    Turbulence drifted(10, 0);
    drifted.offset(drift);
    const double ahead[3] = {p[0] + 10, p[1], p[2]};
    drifted.getTurbulence(p, 1000, up, g1);
    field().getTurbulence(ahead, 1000, up, g2);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(g1[i], g2[i], 1e-4f);
}

TEST(ZelsimTurbulence, GustsFadeNearTheGround)
{
    const float up[3] = {0, 0, 1};
    const double p[3] = {3.25, 100.75, 4000000};
    float full[3], low[3];
    field().getTurbulence(p, 300, up, full);
    field().getTurbulence(p, 50, up, low);
    const float k = 50.0f / 600 + 0.5f;
    EXPECT_NEAR(low[0], full[0] * k, 1e-5f);
    EXPECT_NEAR(low[1], full[1] * k, 1e-5f);
    EXPECT_NEAR(low[2], full[2] * 0.5f, 1e-5f); // the vertical part to altitude / 100
    field().getTurbulence(p, 0, up, low);
    EXPECT_NEAR(low[2], 0, 1e-6f);

    // The noise stays in [-1, 1] over the grid.
    for (uint32_t x = 0; x < 4000000000u; x += 397000001u)
        EXPECT_LE(std::fabs(field().noise(x, x * 7u)), 1.0);
}

} // namespace

namespace {

TEST(ZelsimTurbulence, GridCellsHoldTheNoiseAtTheirCentres)
{
    // A cell's third component is the last plane's noise at the cell centre, scaled by
    // max / length of its vector (between 1/sqrt(3) and 1) and quantised to a byte.
    const Turbulence& t = field();
    Turbulence probe(10, 0); // its seed is the last plane's, as the noise of the third component
    const float up[3] = {0, 0, 1};
    const double q = 2.0 / 256;
    int signs = 0;
    for (int i = 0; i < 200; ++i) {
        const int c = (i * 37) % 512, r = (i * 91 + 5) % 512;
        const double p[3] = {double(c), double(r), 0.0}; // exactly on the cell: no blending
        float g[3];
        t.getTurbulence(p, 1000, up, g);
        const double n = probe.noise(uint32_t((c + 0.5) / 512 * 4294967296.0),
                                     uint32_t((r + 0.5) / 512 * 4294967296.0));
        const double v = g[2] / 20.0;
        EXPECT_LE(std::fabs(v), std::fabs(n) + q) << c << "," << r;
        EXPECT_GE(std::fabs(v), std::fabs(n) / std::sqrt(3.0) - q) << c << "," << r;
        if (std::fabs(n) > 2 * q) {
            EXPECT_EQ(v > 0, n > 0) << c << "," << r;
            ++signs;
        }
    }
    EXPECT_GT(signs, 100);
}

} // namespace
