#include "src/FDM/Tessim/vehicle/winds.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/property_manager.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Tessim;

namespace {

struct Air {
    AVFDMExec exec;
    AVWinds winds{&exec};
    explicit Air(double dt = 1.0 / 120.0)
    {
        exec.SetDeltaT(dt);
        winds.ResetToStart();
        winds.in.totalDeltaT = dt;
        winds.in.wingSpan = 30.0;
    }
    void set(const char* path, double v) { exec.GetPropertyManager()->GetNode(path)->setDoubleValue(v); }
    double get(const char* path) { return exec.GetPropertyManager()->GetNode(path)->getDoubleValue(); }
};

} // namespace

TEST(Winds, OneMinusCosineGust)
{
    Air a(0.25);
    a.set("atmosphere/cosine-gust/startup-duration-sec", 2);
    a.set("atmosphere/cosine-gust/steady-duration-sec", 4);
    a.set("atmosphere/cosine-gust/end-duration-sec", 2);
    a.set("atmosphere/cosine-gust/magnitude-ft_sec", 10);
    a.set("atmosphere/cosine-gust/X-velocity-ft_sec", 3);  // a northward gust, normalised
    a.set("atmosphere/cosine-gust/frame", 3);
    a.set("atmosphere/cosine-gust/start", 1);
    a.winds.SetWindNED(0, 5, 0);
    // The gust's strength at each elapsed time, read after the frame that started at it.
    std::vector<double> strength;
    for (int f = 0; f < 40; ++f) {
        a.winds.Run(false);
        strength.push_back(a.get("atmosphere/total-wind-north-fps") / 10.0);
        EXPECT_EQ(a.get("atmosphere/total-wind-east-fps"), 5.0);
    }
    EXPECT_NEAR(strength[4], 0.5, 1e-12);   // 1 s
    for (int f = 8; f <= 24; ++f)            // 2 s to 6 s
        EXPECT_NEAR(strength[f], 1.0, 1e-12) << f;
    EXPECT_NEAR(strength[28], 0.5, 1e-12);  // 7 s
    for (int f = 32; f < 40; ++f)            // 8 s and after
        EXPECT_NEAR(strength[f], 0.0, 1e-12) << f;
    EXPECT_FALSE(a.winds.GustRunning());

    // A gust given in body axes keeps its local direction while the vehicle turns.
    Air b(0.25);
    b.winds.in.localToBody = AVMatrix33(0, 1, 0, -1, 0, 0, 0, 0, 1);  // heading east
    b.winds.SetGustFrame(AVWinds::BodyFrame);
    b.winds.GustXComponent(1);
    b.winds.StartGust(true);
    for (int f = 0; f < 12; ++f) {  // into its steady part
        b.winds.Run(false);
        b.winds.in.localToBody = AVMatrix33(1, 0, 0, 0, 1, 0, 0, 0, 1);  // turned north
    }
    EXPECT_NEAR(b.winds.GetTotalWindNED(2), 1.0, 1e-12);
    EXPECT_NEAR(b.winds.GetTotalWindNED(1), 0.0, 1e-12);
}

TEST(Winds, SteadyWindDirectionAndSpeed)
{
    Air a;
    struct Case {
        AVColumnVector3 wind;
        double psi;
    } cases[] = {{{0, 10, 0}, M_PI / 2}, {{0, -10, 0}, 3 * M_PI / 2}, {{-10, 0, 0}, M_PI}, {{3, 4, 5}, std::atan2(4, 3)},
                 {{0, 0, 5}, std::atan2(4, 3)}};  // a vertical wind keeps the last direction
    for (const Case& c : cases) {
        a.winds.SetWindNED(c.wind);
        a.winds.Run(false);
        EXPECT_NEAR(a.get("atmosphere/psiw-rad"), c.psi, 1e-12) << c.wind;
        EXPECT_EQ(a.winds.GetTotalWindNED(), c.wind);  // no turbulence by default: severity 0
    }
    a.set("atmosphere/wind-north-fps", 3);
    a.set("atmosphere/wind-east-fps", 4);
    a.set("atmosphere/wind-down-fps", 5);
    a.set("atmosphere/wind-mag-fps", 10);
    EXPECT_NEAR((a.winds.GetWindNED() - AVColumnVector3(6, 8, 0)).Magnitude(), 0.0, 1e-12);
    a.set("atmosphere/psiw-rad", M_PI);
    EXPECT_NEAR((a.winds.GetWindNED() - AVColumnVector3(-10, 0, 0)).Magnitude(), 0.0, 1e-12);
    // Each frame after a change the direction is the one the wind now gives.
    a.winds.Run(false);
    EXPECT_EQ(a.get("atmosphere/psiw-rad"), std::atan2(a.winds.GetWindNED(2), a.winds.GetWindNED(1)));
    a.set("atmosphere/wind-east-fps", -10);
    a.winds.Run(false);
    a.winds.Run(false);
    EXPECT_NEAR(a.get("atmosphere/psiw-rad"), 1.25 * M_PI, 1e-12);
    Air calm;
    calm.set("atmosphere/psiw-rad", 1.0);
    EXPECT_EQ(calm.get("atmosphere/psiw-rad"), 0.0);
}

// The Dryden turbulence at 500 ft under a 20-ft wind of 30 ft/s has the published low-altitude
// intensities: sigma w = 0.1 W20 and sigma u = sigma w / (0.177 + 0.000823 h)^0.4. A fast
// vehicle keeps the filters' correlation times short, so 1e5 frames hold many independent
// samples.
TEST(Winds, DrydenTurbulenceIntensities)
{
    for (int type : {AVWinds::ttMilspec, AVWinds::ttTustin}) {
        Air a;
        a.exec.SetRandomSeed(7);
        a.winds.SetTurbType(type);
        a.winds.SetProbabilityOfExceedence(3);
        a.winds.SetWindspeed20ft(30.0);
        a.winds.in.vt = 2000.0;
        a.winds.in.altitudeASL = a.winds.in.distanceAGL = 500.0;
        const int n = 100000;
        double su = 0, suu = 0, sw = 0, sww = 0;
        for (int f = 0; f < n; ++f) {
            a.winds.Run(false);
            const double u = a.get("atmosphere/turb-north-fps"), w = a.get("atmosphere/turb-down-fps");
            su += u;
            suu += u * u;
            sw += w;
            sww += w * w;
        }
        const double sigmaU = std::sqrt((suu - su * su / n) / (n - 1)), sigmaW = std::sqrt((sww - sw * sw / n) / (n - 1));
        EXPECT_NEAR(sigmaW, 3.0, 0.05 * 3.0) << type;
        EXPECT_NEAR(sigmaU, 3.0 / std::pow(0.177 + 0.000823 * 500, 0.4), 0.05 * 3.71) << type;
        EXPECT_NEAR(3.0 / std::pow(0.177 + 0.000823 * 500, 0.4), 3.71, 0.005);
    }
}

// Each winds model keeps its own filter history and the executive's own generator: a second
// vehicle does not change the first one's turbulence, and a reset starts it afresh.
TEST(Winds, TurbulenceBelongsToEachVehicle)
{
    auto configure = [](Air& a) {
        a.exec.SetRandomSeed(3);
        a.winds.SetTurbType(AVWinds::ttMilspec);
        a.winds.SetProbabilityOfExceedence(4);
        a.winds.SetWindspeed20ft(20.0);
        a.winds.in.vt = 150.0;
        a.winds.in.altitudeASL = 1500.0;
    };
    Air alone;
    configure(alone);
    std::vector<AVColumnVector3> reference;
    for (int f = 0; f < 200; ++f) {
        alone.winds.Run(false);
        reference.push_back(alone.winds.GetTotalWindNED());
    }
    Air first, second;
    configure(first);
    configure(second);
    for (int f = 0; f < 200; ++f) {
        second.winds.Run(false);
        first.winds.Run(false);
        ASSERT_EQ(first.winds.GetTotalWindNED(), reference[f]) << f;
    }
    first.winds.ResetToStart();
    first.exec.SetRandomSeed(3);
    first.winds.Run(false);
    EXPECT_EQ(first.winds.GetTotalWindNED(), reference[0]);
    EXPECT_NE(first.winds.GetTurbPQR(), AVColumnVector3());
    EXPECT_NEAR(first.winds.GetTurbDirection(),
                std::atan2(first.winds.GetTurbNED(2), first.winds.GetTurbNED(1)) * 57.29577951308232, 1e-12);
}

TEST(Winds, CulpSpikesAndLimits)
{
    Air a;
    a.winds.SetTurbType(AVWinds::ttCulp);
    a.set("atmosphere/turb-gain", 2);
    a.set("atmosphere/turb-rate", 40);
    a.winds.in.distanceAGL = 1000.0;
    double strongest = 0.0;
    for (int f = 0; f < 240; ++f) {
        a.exec.IncrTime();
        a.winds.Run(false);
        strongest = std::max(strongest, std::fabs(a.winds.GetTurbNED(3)));
    }
    EXPECT_EQ(a.get("atmosphere/turb-gain"), 1.0);
    EXPECT_EQ(a.get("atmosphere/turb-rate"), 30.0);
    EXPECT_GT(strongest, 0.0);
    EXPECT_LE(strongest, 40.0);
    // No gain: nothing is computed.
    a.set("atmosphere/turb-gain", 0);
    const AVColumnVector3 before = a.winds.GetTotalWindNED();
    a.winds.Run(false);
    EXPECT_EQ(a.winds.GetTotalWindNED(), before);
}
