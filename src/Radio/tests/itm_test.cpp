// The terrain propagation model against the reference transcription beside these tests
// (itm_reference.py; itm_cases.py prints the table below from it).

#include "src/Radio/itm.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using aerovane::ItmDetail;
using aerovane::itmPointToPoint;
namespace itm = aerovane::itm;

namespace {

// A bell-shaped bump that falls to 1/e of its height at width times the path length from its
// centre. On a 40 km path, {300, 0.45, 0.03} peaks at 18 km and is down to about 110 m at 1.2 km
// either side. The width must not be 0: the sample at the centre would divide 0 by 0.
struct Hill {
    double height, at, width;  // metres, fractions of the path
};

/// A profile of `length` metres at `spacing`: base + ripple of 2500 m wavelength + hills.
std::vector<double> makeProfile(double length, double spacing, double base, double ripple,
                                const std::vector<Hill>& hills)
{
    // Counts intervals, not points: 20 km at 100 m gives 200, followed by the spacing and 201
    // elevations. Rounding keeps a quotient that lands just under a whole number from losing an
    // interval.
    const int n = static_cast<int>(std::lround(length / spacing));
    std::vector<double> pfl = {static_cast<double>(n), spacing};
    for (int i = 0; i <= n; ++i) {
        const double x = i * spacing;
        double z = base + ripple * std::sin(2.0 * 3.141592653589793 * x / 2500.0);
        for (const Hill& h : hills)
            z += h.height * std::exp(-std::pow((x - h.at * length) / (h.width * length), 2));
        pfl.push_back(z);
    }
    return pfl;
}

// The mode number and error start at -1, which no test expects, so a call that leaves them unset
// fails the comparison.
struct Result {
    double loss = 0;
    std::string mode;
    int modeNumber = -1, error = -1;
    std::array<double, 2> horizons{};
    ItmDetail detail;
};

// The fixed arguments are part of what the expected tables mean: change one here and the expected
// losses no longer apply. Only the profile, the two antenna heights and the frequency vary.
Result run(const std::vector<double>& pfl, double ht, double hr, double f)
{
    Result r;
    itmPointToPoint(pfl, ht, hr, 15.0, 0.005, 301.0, f, 5, 1, 0.9, 0.9, r.loss, r.mode, r.modeNumber, r.horizons,
                    r.error, &r.detail);
    return r;
}

// Three names share the same flat ground and differ only in the antenna heights from heightsOf.
// Any name not listed gets the two-ridge profile, so a new row in the table needs a branch both
// here and there. The two ridges peak at 18 km and 42 km of the 60 km path, which is why both
// horizons come out near 18 km.
std::vector<double> caseProfile(const std::string& name)
{
    if (name == "flat" || name == "flatlow" || name == "nearhorizon")
        return makeProfile(20e3, 100, 5, 0, {});
    if (name == "ridge")
        return makeProfile(40e3, 100, 20, 0, {{300, 0.45, 0.03}});
    return makeProfile(60e3, 100, 10, 0, {{250, 0.3, 0.02}, {350, 0.7, 0.03}});
}

// The last five fields are compared with the model's intermediate values. The horizons are 0 in
// the line-of-sight rows, while dl1 and dl2 still hold distances there: 32 m against 2 m of height
// gives 23310 m against 5827.5 m, a factor of 4 for 16 times the height.
struct Case {
    const char* profile;
    double frequency, loss;
    const char* mode;
    int modeNumber;
    double horizon1, horizon2;
    int error;
    double dh, he1, he2, dl1, dl2;
};

// Printed by itm_cases.py.
const Case kCases[] = {
    {"flat", 118, 146.096022, "Line-Of-Sight Mode", 0, 0.0000, 0.0000, 0, 0.000000, 32.000000, 2.000000, 23310.0209, 5827.5052},
    {"flat", 400, 149.322808, "Line-Of-Sight Mode", 0, 0.0000, 0.0000, 0, 0.000000, 32.000000, 2.000000, 23310.0209, 5827.5052},
    {"ridge", 118, 132.910570, "Single Horizon, Diffraction Dominant", 1, 18000.0000, 0.0000, 0, 43.213903, 33.398911, 300.459335, 18000.0000, 22000.0000},
    {"ridge", 400, 152.998884, "Single Horizon, Diffraction Dominant", 1, 18000.0000, 0.0000, 0, 43.213903, 33.398911, 300.459335, 18000.0000, 22000.0000},
    {"flatlow", 118, 170.566572, "Double Horizon, Diffraction Dominant", 1, 5800.0000, 5800.0000, 0, 0.000000, 2.000000, 2.000000, 5800.0000, 5800.0000},
    {"flatlow", 400, 176.367107, "Double Horizon, Diffraction Dominant", 1, 5800.0000, 5800.0000, 0, 0.000000, 2.000000, 2.000000, 5800.0000, 5800.0000},
    {"nearhorizon", 118, 156.324490, "Single Horizon, Diffraction Dominant", 1, 10000.1586, 0.0000, 0, 0.000000, 5.889500, 5.889500, 10000.1586, 10000.1586},
    {"nearhorizon", 400, 156.851834, "Single Horizon, Diffraction Dominant", 1, 10000.1586, 0.0000, 0, 0.000000, 5.889500, 5.889500, 10000.1586, 10000.1586},
    {"tworidges", 118, 166.739151, "Double Horizon, Diffraction Dominant", 1, 18000.0000, 17900.0000, 0, 182.501513, 33.165759, 164.619081, 18000.0000, 17900.0000},
    {"tworidges", 400, 190.866232, "Double Horizon, Diffraction Dominant", 1, 18000.0000, 17900.0000, 0, 182.501513, 33.165759, 164.619081, 18000.0000, 17900.0000},
};

// Index 0 is the first antenna, any other the second. On the 20 km flat path the heights decide
// the mode: 32 m and 2 m reach 29.1 km together and see each other, while 2 m at both ends reaches
// 11.7 km and does not. At 5.8895 m each end reaches 10000.16 m, so the pair only just spans the
// path.
double heightsOf(const std::string& name, int which)
{
    if (name == "flat")
        return which == 0 ? 32 : 2;
    if (name == "flatlow")
        return 2;
    if (name == "nearhorizon")
        return 5.8895;
    if (name == "ridge")
        return which == 0 ? 32 : 300;
    return which == 0 ? 32 : 150;
}

} // namespace

TEST(TerrainModel, ProfilesAsTheReferenceComputesThem)
{
    for (const Case& c : kCases) {
        // Adds the profile and frequency to any failure, since all rows run through the same
        // expectations.
        SCOPED_TRACE(std::string(c.profile) + " at " + std::to_string(c.frequency));
        const Result r = run(caseProfile(c.profile), heightsOf(c.profile, 0), heightsOf(c.profile, 1), c.frequency);
        EXPECT_NEAR(r.loss, c.loss, 0.01);
        EXPECT_EQ(r.mode, c.mode);
        EXPECT_EQ(r.modeNumber, c.modeNumber);
        EXPECT_NEAR(r.horizons[0], c.horizon1, 0.01);
        EXPECT_NEAR(r.horizons[1], c.horizon2, 0.01);
        EXPECT_EQ(r.error, c.error);
        EXPECT_NEAR(r.detail.dh, c.dh, 1e-4);
        EXPECT_NEAR(r.detail.he[0], c.he1, 1e-4);
        EXPECT_NEAR(r.detail.he[1], c.he2, 1e-4);
        EXPECT_NEAR(r.detail.dl[0], c.dl1, 1e-3);
        EXPECT_NEAR(r.detail.dl[1], c.dl2, 1e-3);
    }
}

// The reference's three worked examples, troposcatter among them, with their intermediate values.
TEST(TerrainModel, WorkedExamplesOfTheReference)
{
    // Filled by position from the rows below. The frequency comes before the hill, and as all
    // these fields are doubles, a swapped pair would still compile.
    struct Example {
        double length, spacing, f, hill, at, width;
        double loss, aref, dh, he1, he2, dlsa, dla;
        const char* mode;
        int modeNumber;
    };
    const Example examples[] = {
        {10e3, 100, 100, 0, 0.5, 0.1, 119.0018, 16.6448, 54.3007, 30.0, 12.2178, 36871.32, 32877.70,
         "Line-Of-Sight Mode", 0},
        {50e3, 100, 1000, 150, 0.6, 0.08, 187.6447, 49.6623, 158.6290, 41.6251, 28.5500, 48432.66, 49800.00,
         "Double Horizon, Diffraction Dominant", 1},
        {200e3, 500, 1000, 150, 0.3, 0.05, 214.0130, 62.7355, 64.3069, 41.2113, 19.4885, 44500.01, 60000.00,
         "Double Horizon, Troposcatter Dominant", 2},
    };
    for (const Example& e : examples) {
        SCOPED_TRACE(e.length);
        // In the first example the hill has height 0, so only the ripple shapes the ground. Its 10
        // km path is shorter than the expected dlsa of 36.9 km and is line of sight; the 50 km and
        // 200 km paths are longer than theirs and are not. The third is the only row in these
        // tests that expects mode 2.
        const auto pfl = makeProfile(e.length, e.spacing, 100, 10, {{e.hill, e.at, e.width}});
        const Result r = run(pfl, 30, 10, e.f);
        EXPECT_NEAR(r.loss, e.loss, 0.0001);
        EXPECT_NEAR(r.detail.aref, e.aref, 0.0001);
        EXPECT_NEAR(r.detail.dh, e.dh, 0.0001);
        EXPECT_NEAR(r.detail.he[0], e.he1, 0.0001);
        EXPECT_NEAR(r.detail.he[1], e.he2, 0.0001);
        EXPECT_NEAR(r.detail.dlsa, e.dlsa, 0.01);
        EXPECT_NEAR(r.detail.dla, e.dla, 0.01);
        EXPECT_EQ(r.mode, e.mode);
        EXPECT_EQ(r.modeNumber, e.modeNumber);
        EXPECT_EQ(r.error, 0);
    }
}

TEST(TerrainModel, RangeBoundariesOfTheSpecialFunctions)
{
    // F(theta d): continuous at 10 km from both first ranges, the third range just above 70 km.
    EXPECT_NEAR(itm::scatterF(10e3), 96.72, 0.005);
    // Works out the next range's formula by hand at the shared boundary: 104.6 + 2.12 - 10.00 =
    // 96.72.
    EXPECT_NEAR(104.6 + 0.212e-3 * 10e3 - 1.086 * std::log(10e3), 96.72, 0.01);
    EXPECT_NEAR(itm::scatterF(70e3), 107.32, 0.005);
    // Here the ranges do not meet: the value drops by 0.31 just past 70 km, so these two lines fix
    // that exactly 70 km belongs to the lower range.
    EXPECT_NEAR(itm::scatterF(70e3 + 1e-6), 107.01, 0.005);
    // The knife edge at 5.76 and the height gain at 200 take the lower forms.
    EXPECT_DOUBLE_EQ(itm::knifeEdge(5.76), 6.02 + 9.11 * std::sqrt(5.76) - 1.27 * 5.76);
    // The two forms nearly agree around the switch, 20.569 against 20.557 at 5.76, so only an
    // exact comparison tells which one was used.
    EXPECT_DOUBLE_EQ(itm::knifeEdge(5.77), 12.953 + 4.343 * std::log(5.77));
    const double pk = 0.01;  // x w^3 above 5495 at 200: the low range's logarithmic form
    EXPECT_DOUBLE_EQ(itm::heightGain(200, pk), 17.372 * std::log(200.0) - 117.0);
    const double high = 0.05751 * 200.5 - 4.343 * std::log(200.5);
    // Above 200 the two forms are blended. At 200.5 the weight is about 0.986, so the result is
    // still almost wholly the logarithmic form, and the high form takes over gradually.
    const double wt = 0.0134 * 200.5 * std::exp(-0.005 * 200.5);
    EXPECT_DOUBLE_EQ(itm::heightGain(200.5, pk), (1 - wt) * high + wt * (17.372 * std::log(200.5) - 117.0));
    // H0: column five from eta_s 5 up, between columns four and five from 4.
    const double x = 1.0 / (2.0 * 2.0);
    // With x = 0.25 the logarithms are of 45.6875 and 71.3125, giving about 16.60 and 18.53. At
    // 4.25 the blend is a quarter of the way to column five, about 17.08; at 7.5 it stays on
    // column five rather than extrapolating.
    const double col4 = 4.343 * std::log((395 * x + 80) * x + 1), col5 = 4.343 * std::log((705 * x + 105) * x + 1);
    EXPECT_DOUBLE_EQ(itm::frequencyGain(2.0, 5.0), col5);
    EXPECT_DOUBLE_EQ(itm::frequencyGain(2.0, 7.5), col5);
    EXPECT_NEAR(itm::frequencyGain(2.0, 4.25), 0.75 * col4 + 0.25 * col5, 1e-12);
    // The negative sign shows the convention: the argument is the probability of exceeding the
    // returned value, so anything above 0.5 gives a negative deviate.
    EXPECT_NEAR(itm::inverseNormal(0.9), -1.2817, 1e-4);
}

TEST(TerrainModel, ProfilesThatCannotBeModelledGiveInvalidResults)
{
    // In order: no header, no elevations, zero intervals, three elevations where three intervals
    // need four, a negative spacing, an elevation that is not a number, and a count far beyond
    // both the data and the range of an int.
    const std::vector<std::vector<double>> bad = {
        {}, {1, 100}, {0, 100, 5, 5}, {3, 100, 5, 5, 5}, {2, -100, 5, 5, 5}, {2, 100, 5, NAN, 5}, {1e12, 1, 1, 1}};
    for (const auto& pfl : bad) {
        Result r;
        itmPointToPoint(pfl, 10, 10, 15, 0.005, 301, 118, 5, 1, 0.9, 0.9, r.loss, r.mode, r.modeNumber, r.horizons,
                        r.error);
        // The mode text still reads as line of sight on failure and the loss is 0, so a caller has
        // to look at the error to tell a refused profile from a result.
        EXPECT_EQ(r.error, 4);
        EXPECT_EQ(r.loss, 0);
        EXPECT_EQ(r.mode, "Line-Of-Sight Mode");
    }
}
