// One frame of the executive flying a definition in free flight (propagation, gravity,
// atmosphere, winds, mass balance, air data, aerodynamics with 60 table functions of the angle
// of attack, force sums and accelerations; no engines, no contacts) against the same forces and integration written directly with Eigen: the
// standard troposphere, air data, 60 interpolated coefficients times dynamic pressure and
// area, wind-to-body rotation, gravity, Euler's equations and Euler integration of a
// 13-value rigid body.

#include "bench/common/ratio_reporter.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/vehicle/propagate.hpp"
#include "src/FDM/Tessim/vehicle/setup.hpp"
#include "src/FDM/Tessim/xml/xml_parse.hpp"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace Tessim;

namespace {

constexpr int kFrames = 10000;
constexpr double kDt = 1.0 / 120.0;
constexpr int kBreakpoints = 10;
constexpr int kFunctionsPerAxis = 10;

// The coefficient of function `f` at breakpoint `k` (alpha from -0.2 to 0.25 rad): small and
// smooth.
double coefficient(int axis, int f, int k)
{
    const double alpha = -0.2 + 0.05 * k;
    // Moments against the angle of attack, so the vehicle weathercocks instead of tumbling.
    const double scale = axis == 2 ? 0.1 : axis < 3 ? 0.01 : -0.001;
    return scale * (std::sin(alpha * (f + 1)) + 0.01 * f);
}

std::string definition()
{
    static const char* const names[6] = {"DRAG", "SIDE", "LIFT", "ROLL", "PITCH", "YAW"};
    std::ostringstream x;
    x << "<fdm_config name=\"bench\" version=\"2.0\">\n<metrics><wingarea>200</wingarea><wingspan>35</wingspan><chord>5</chord>"
         "</metrics>\n<mass_balance><ixx>1000</ixx><iyy>2000</iyy><izz>2800</izz><emptywt>2000</emptywt>"
         "</mass_balance>\n<ground_reactions/>\n<aerodynamics>\n";
    for (int a = 0; a < 6; ++a) {
        x << "<axis name=\"" << names[a] << "\">\n";
        for (int f = 0; f < kFunctionsPerAxis; ++f) {
            x << "<function name=\"aero/c" << a << "_" << f << "\"><product><property>aero/qbar-psf</property>"
              << "<property>metrics/Sw-sqft</property><table><independentVar>aero/alpha-rad</independentVar>"
                 "<tableData>\n";
            for (int k = 0; k < kBreakpoints; ++k)
                x << -0.2 + 0.05 * k << " " << coefficient(a, f, k) << "\n";
            x << "</tableData></table></product></function>\n";
        }
        x << "</axis>\n";
    }
    x << "</aerodynamics>\n</fdm_config>\n";
    return x.str();
}

void BM_FreeFlight_Tessim(benchmark::State& state)
{
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "tessim_free_flight_bench.xml";
    std::ofstream(file) << definition();
    AVFDMExec exec(nullptr);
    exec.SetDeltaT(kDt);
    const bool loaded = LoadDefinitionFile(exec, KSPath::fromUtf8(file.string()));
    std::filesystem::remove(file);
    if (!loaded) {
        state.SkipWithError("definition refused");
        return;
    }
    // Over the equator at 5000 ft heading north, nose up 0.05 rad, 200 ft/s along the body.
    PlaceInitialCondition(exec, AVLocation(AVColumnVector3(AVFDMExec::kReferenceRadius + 5000.0, 0, 0)),
                          AVQuaternion(0, 0.05, 0), AVColumnVector3(200, 0, 10));
    for (auto _ : state) {
        // Every pass flies the same 83 s from the same start.
        if (!exec.RunIC()) {
            state.SkipWithError("the start was refused");
            return;
        }
        for (int i = 0; i < kFrames; ++i)
            exec.Run();
        benchmark::DoNotOptimize(exec.GetPropagate()->GetLocation().GetECEF());
    }
    state.counters["us_per_frame"] =
        benchmark::Counter(double(kFrames) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

struct Direct {
    std::array<std::array<double, kBreakpoints>, 6 * kFunctionsPerAxis> table;
    // Over the equator heading north, nose up 0.05 rad: body x north, z down.
    Eigen::Vector3d position{20925646.33 + 5000.0, 0, 0}, velocity{-10, 0, 200}, rates{0, 0, 0};
    Eigen::Quaterniond attitude{Eigen::AngleAxisd(-M_PI / 2 - 0.05, Eigen::Vector3d::UnitY())};
    Eigen::Matrix3d inertia = Eigen::Vector3d(1000, 2000, 2800).asDiagonal();
    Eigen::Matrix3d inertiaInverse = inertia.inverse();
    double mass = 2000 * 0.031080949743067778;
    Direct()
    {
        for (int a = 0; a < 6; ++a)
            for (int f = 0; f < kFunctionsPerAxis; ++f)
                for (int k = 0; k < kBreakpoints; ++k)
                    table[a * kFunctionsPerAxis + f][k] = coefficient(a, f, k);
    }
    double lookup(int i, double alpha) const
    {
        const double x = std::clamp((alpha + 0.2) / 0.05, 0.0, kBreakpoints - 1.0);
        if (!(x >= 0.0))
            return table[i][0];
        const int k = std::min(int(x), kBreakpoints - 2);
        const double t = x - k;
        return table[i][k] + t * (table[i][k + 1] - table[i][k]);
    }
    void step()
    {
        const double r = position.norm(), h = r - 20925646.33;
        const double T = 518.67 - 0.00356616 * h;
        const double rho = 2116.228 * std::pow(T / 518.67, 5.2559) / (1716.557 * T);
        const Eigen::Matrix3d toBody = attitude.toRotationMatrix().transpose();
        const Eigen::Vector3d uvw = toBody * velocity;
        const double vt = uvw.norm(), alpha = std::atan2(uvw.z(), uvw.x()), beta = std::atan2(uvw.y(), std::hypot(uvw.x(), uvw.z()));
        const double qs = 0.5 * rho * vt * vt * 200.0;
        Eigen::Vector3d sums[2] = {Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};
        for (int a = 0; a < 6; ++a)
            for (int f = 0; f < kFunctionsPerAxis; ++f)
                sums[a / 3][a % 3] += qs * lookup(a * kFunctionsPerAxis + f, alpha);
        const double ca = std::cos(alpha), sa = std::sin(alpha), cb = std::cos(beta), sb = std::sin(beta);
        Eigen::Matrix3d windToBody;
        windToBody << ca * cb, -ca * sb, -sa, sb, cb, 0, sa * cb, -sa * sb, ca;
        const Eigen::Vector3d force = windToBody * Eigen::Vector3d(-sums[0].x(), sums[0].y(), -sums[0].z());
        const Eigen::Vector3d gravity = -1.40764417572e16 / (r * r * r) * position;
        const Eigen::Vector3d accel = attitude * (force / mass) + gravity;
        const Eigen::Vector3d angular = inertiaInverse * (sums[1] - rates.cross(inertia * rates));
        position += kDt * velocity;
        velocity += kDt * accel;
        rates += kDt * angular;
        const Eigen::Quaterniond w(0, rates.x(), rates.y(), rates.z());
        attitude.coeffs() += 0.5 * kDt * (attitude * w).coeffs();
        attitude.normalize();
    }
};

void BM_FreeFlight_Eigen(benchmark::State& state)
{
    const Direct start;
    for (auto _ : state) {
        Direct d = start;
        for (int i = 0; i < kFrames; ++i)
            d.step();
        benchmark::DoNotOptimize(d.position);
        if (!std::isfinite(d.position.norm()))
            state.SkipWithError("the direct model diverged");
    }
}

BENCHMARK(BM_FreeFlight_Tessim)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeFlight_Eigen)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_FreeFlight_Tessim", "BM_FreeFlight_Eigen", "free-flight frame, 60 aerodynamic functions",
          "the same forces and integration in Eigen", 2.0}});
}
