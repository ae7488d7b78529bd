// One propagation step of the full vehicle state with the default integrators (attitude and
// body rates by Euler, velocity by Adams-Bashforth 2, position by Adams-Bashforth 3, then every
// frame matrix and derived value), against boost::numeric::odeint's Adams-Bashforth stepper
// with an Eigen quaternion on the same rigid body (integration and normalisation only).

#include "bench/common/ratio_reporter.hpp"

#include "src/FDM/Tessim/fdm_exec.hpp"
#include "src/FDM/Tessim/vehicle/propagate.hpp"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>
#include <boost/numeric/odeint.hpp>

#include <array>

using namespace Tessim;

namespace {

constexpr int kSteps = 1000000;
constexpr double kDt = 1.0 / 120.0;

void BM_Propagate_Tessim(benchmark::State& state)
{
    AVFDMExec exec;
    exec.SetDeltaT(kDt);
    AVPropagate p(&exec);
    p.in.DeltaT = kDt;
    p.ResetToStart();
    p.SetInertialState(AVLocation(AVColumnVector3(20925646.33, 0, 0)), AVQuaternion(0.1, 0.05, 1.0),
                       AVColumnVector3(200, 0, 0), AVColumnVector3(0.01, 0.02, 0.03));
    p.in.vUVWidot = AVColumnVector3(-32.2, 0.1, 0.2);
    p.in.vPQRidot = AVColumnVector3(1e-4, -1e-4, 2e-4);
    p.InitializeDerivatives();
    for (auto _ : state) {
        for (int i = 0; i < kSteps; ++i)
            p.Run(false);
        benchmark::DoNotOptimize(p.GetLocation().GetECEF());
    }
}

// position (3), velocity (3), attitude quaternion w, x, y, z (4), body rates (3)
using RigidBody = std::array<double, 13>;

struct Dynamics {
    Eigen::Vector3d acceleration{-32.2, 0.1, 0.2};
    Eigen::Vector3d angularAcceleration{1e-4, -1e-4, 2e-4};
    void operator()(const RigidBody& x, RigidBody& dxdt, double) const
    {
        for (int i = 0; i < 3; ++i) {
            dxdt[i] = x[3 + i];
            dxdt[3 + i] = acceleration[i];
            dxdt[10 + i] = angularAcceleration[i];
        }
        const Eigen::Quaterniond q(x[6], x[7], x[8], x[9]);
        const Eigen::Quaterniond w(0.0, x[10], x[11], x[12]);
        const Eigen::Quaterniond dq = q * w;
        dxdt[6] = 0.5 * dq.w();
        dxdt[7] = 0.5 * dq.x();
        dxdt[8] = 0.5 * dq.y();
        dxdt[9] = 0.5 * dq.z();
    }
};

void BM_Propagate_Odeint(benchmark::State& state)
{
    boost::numeric::odeint::adams_bashforth<3, RigidBody> stepper;
    Dynamics dynamics;
    RigidBody x{20925646.33, 0, 0, 0, 25936.0, 0, 1, 0, 0, 0, 0.01, 0.02, 0.03};
    double t = 0.0;
    for (auto _ : state) {
        for (int i = 0; i < kSteps; ++i) {
            stepper.do_step(dynamics, x, t, kDt);
            t += kDt;
            Eigen::Map<Eigen::Vector4d> q(&x[6]);
            q.normalize();
        }
        benchmark::DoNotOptimize(x);
    }
}

BENCHMARK(BM_Propagate_Tessim)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Propagate_Odeint)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv, {{"BM_Propagate_Tessim", "BM_Propagate_Odeint", "propagation step",
                         "odeint Adams-Bashforth 3 on the state vector alone (a stated limit: ours also rebuilds the "
                         "frames, the location and the published values)", 6.0}});
}
