// The flapping wing: its data file, the lookup over the four-dimensional grid, and the forces
// the model takes from it along the stroke.
#include "src/FDM/avocet-model/avocet_model.hpp"
#include "src/FDM/avocet-model/tests/aircraft_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace avocet {
namespace {

using testing::AircraftFolder;

constexpr double kTwoPi = 6.283185307179586;

const double kAngle[] = {-10, 0, 20};
const double kSpeed[] = {0, 50};
const double kFrequency[] = {0.5, 2};
const double kPhase[] = {0, 3, kTwoPi};

// Each column is multilinear in the four inputs, so the lookup must give it exactly.
FlapForces expected(double a, double v, double f, double p)
{
    return {1 + 0.1 * a + 0.01 * v + f + 2 * p, a * v * 0.001, f * p, -p};
}

template <std::size_t N>
void list(std::ostringstream& out, const double (&values)[N])
{
    for (double v : values)
        out << v << ",";
    out << "\n";
}

std::string flapFile()
{
    std::ostringstream out;
    out.precision(17);
    out << "3,2,2,3\n";
    list(out, kAngle);
    list(out, kSpeed);
    list(out, kFrequency);
    list(out, kPhase);
    for (double a : kAngle)
        for (double v : kSpeed)
            for (double f : kFrequency)
                for (double p : kPhase) {
                    const FlapForces x = expected(a, v, f, p);
                    out << x.lift << " " << x.thrust << " " << x.moment << " " << x.inertia << "\n";
                }
    return out.str();
}

const std::string kAircraft = "geometry bw 3\ngeometry cbar 0.5\ngeometry Sw 1.5\nmass Weight 2\n"
                              "mass I_xx 1\nmass I_yy 1\nmass I_zz 1\nmisc flapper\n";

TEST(AvocetFlapper, LookupIsMultilinearAndClampsEveryInput)
{
    AircraftFolder f;
    f.file("flap.dat", flapFile());
    ASSERT_TRUE(f.load(kAircraft)) << f.result.report;
    ASSERT_TRUE(f.aircraft->flapper_data);
    const AvocetFlapData& data = *f.aircraft->flapper_data;
    struct Case {
        double a, v, f, p;      // asked
        double ea, ev, ef, ep;  // where the table is read
    } cases[] = {
        {5, 20, 1, 1.5, 5, 20, 1, 1.5},
        {-10, 0, 0.5, 0, -10, 0, 0.5, 0},
        {20, 50, 2, kTwoPi, 20, 50, 2, kTwoPi},
        {15.5, 33, 1.9, 4.4, 15.5, 33, 1.9, 4.4},
        // Beyond the breakpoints every input is held at the nearest one.
        {90, -5, 3.5, 7, 20, 0, 2, kTwoPi},
        {-40, 900, 0.1, -1, -10, 50, 0.5, 0},
        {NAN, 20, 1, 1, -10, 20, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a << " " << c.v << " " << c.f << " " << c.p);
        const FlapForces got = data.lookup(c.a, c.v, c.f, c.p);
        const FlapForces want = expected(c.ea, c.ev, c.ef, c.ep);
        EXPECT_NEAR(got.lift, want.lift, 1e-12);
        EXPECT_NEAR(got.thrust, want.thrust, 1e-12);
        EXPECT_NEAR(got.moment, want.moment, 1e-12);
        EXPECT_NEAR(got.inertia, want.inertia, 1e-12);
    }
}

TEST(AvocetFlapper, BadDataFilesFailTheLoadWithErrorSeven)
{
    const std::string big = "200,200,200,200\n";
    const struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"four zero lengths", "0,0,0,0\n"},
        {"a zero length", "2,0,1,1\n"},
        {"a grid too large to hold", big},
        {"no first line", ""},
        {"breakpoints that fall", "2,1,1,1\n5,1,\n0,\n1,\n0,\n1 1 1 1\n2 2 2 2\n"},
        {"a grid cut short", "2,1,1,1\n0,1,\n0,\n1,\n0,\n1 1 1 1\n2 2\n"},
        {"a word that is no number", "1,1,1,1\n0,\n0,\n1,\n0,\n1 x 1 1\n"},
        {"a list without its commas", "2,1,1,1\n0 1\n0,\n1,\n0,\n1 1 1 1\n2 2 2 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AircraftFolder f;
        f.file("flap.dat", c.text);
        EXPECT_FALSE(f.load(kAircraft));
        EXPECT_NE(f.result.report.find("AVOCET ERROR 7"), std::string::npos) << f.result.report;
    }
    AircraftFolder missing;
    EXPECT_FALSE(missing.load(kAircraft));
    EXPECT_NE(missing.result.report.find("AVOCET ERROR 7"), std::string::npos) << missing.result.report;
}

TEST(AvocetFlapper, PhaseAdvancesWithTheThrottleAndForcesFollowTheStroke)
{
    AircraftFolder f;
    f.file("flap.dat", flapFile());
    ASSERT_TRUE(f.load(kAircraft + "misc flapper_phi_init 90\n")) << f.result.report;
    AvocetModelState st;
    avocet_decode(*f.aircraft, st);
    heronsim::GenericRecord& g = f.generic_;
    g.Alpha = 0.1;
    g.V_rel_wind = 20;
    g.Cos_alpha = std::cos(g.Alpha);
    g.Sin_alpha = std::sin(g.Alpha);
    g.Cos_beta = 1;

    // At time 0 the phase starts where the file puts it.
    avocet_flapper_step(*f.aircraft, g, f.controls_, st, 0, 0.01);
    EXPECT_DOUBLE_EQ(st.flapper.phi, 90 * kDegToRad);
    EXPECT_DOUBLE_EQ(st.flapper.freq, 0.8);

    // A step past a full stroke wraps the phase once.
    st.flapper.phi = 6.2;
    avocet_flapper_step(*f.aircraft, g, f.controls_, st, 1, 0.2 / (0.8 * kTwoPi));
    EXPECT_NEAR(st.flapper.phi, 6.4 - kTwoPi, 1e-12);

    // Along the stroke at full throttle the forces are the table's at each phase, turned from
    // wind to body axes at the angle of attack.
    f.controls_.Throttle_pct = 1;
    const double dt = 0.01, a = g.Alpha * 180 / 3.14159265358979323846;
    double previous = st.flapper.phi;
    for (int i = 1; i <= 100; ++i) {
        avocet_flapper_step(*f.aircraft, g, f.controls_, st, 1 + i * dt, dt);
        EXPECT_DOUBLE_EQ(st.flapper.freq, 1.25);
        const double step = std::fmod(st.flapper.phi - previous + kTwoPi, kTwoPi);
        EXPECT_NEAR(step, 1.25 * kTwoPi * dt, 1e-9) << i;
        previous = st.flapper.phi;
        const FlapForces x = expected(a, 20, 1.25, st.flapper.phi);
        ASSERT_NEAR(st.flapper.Lift, x.lift, 1e-9) << i;
        EXPECT_NEAR(st.flapper.F_X, std::cos(g.Alpha) * x.thrust - std::sin(g.Alpha) * x.lift, 1e-9) << i;
        EXPECT_NEAR(st.flapper.F_Z, -std::cos(g.Alpha) * x.lift - std::sin(g.Alpha) * x.thrust - x.inertia, 1e-9)
            << i;
    }

    // The force step adds them to the aerodynamic forces and the pitching moment.
    avocet_force_moment_step(*f.aircraft, g, f.controls_, st, 3, dt);
    EXPECT_NEAR(g.F_X_aero, st.flapper.F_X, 1e-12);
    EXPECT_NEAR(g.F_Z_aero, st.flapper.F_Z, 1e-12);
    EXPECT_NEAR(g.M_m_aero, st.flapper.Moment, 1e-12);
}

} // namespace
} // namespace avocet
