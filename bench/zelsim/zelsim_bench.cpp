// Zelsim physics core:
//  - one model step (four force evaluations) of a body with 170 surfaces, 3 gear and 8
//    contact points rolling on flat ground, against a minimal rigid-body integrator on Eigen
//    with the same number of point forces; the real-time factor at 120 Hz is a counter;
//  - building the turbulence field (3 planes of 512 x 512, 7 octaves) and 1e7 samples of it,
//    against libnoise filling the same grid with 7-octave Perlin noise.

#include "bench/common/ratio_reporter.hpp"

#include "src/FDM/Zelsim/gear.hpp"
#include "src/FDM/Zelsim/glue.hpp"
#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/model.hpp"
#include "src/FDM/Zelsim/turbulence.hpp"
#include "src/FDM/Zelsim/wing.hpp"

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <benchmark/benchmark.h>
#include <libnoise/noise.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace zelsim;

namespace {

constexpr int kSteps = 100000;
constexpr float kHz = 120;
constexpr int kPointForces = 170 + 3 + 8;

// A light aircraft: a mirrored wing of 2 x 75 surfaces, a tail of 2 x 10, three gear on the
// ground and eight contact points on the airframe, rolling at 30 m/s.
struct Aircraft
{
    Version version;
    Model model;
    Wing wing{&version, true};
    Wing tail{&version, true};
    std::vector<std::unique_ptr<Gear>> gear;

    Aircraft()
    {
        const float wingBase[3] = {0, 0.5f, 0.3f}, tailBase[3] = {-5, 0.2f, 0.8f};
        wing.addSection(wingBase, 0.08f, 6, 1, 0, 0.05f);
        wing.setSectionStall(0, 0.28f, 0.05f, 1.5f);
        tail.addSection(tailBase, 0.2f, 2);
        tail.setSectionStall(0, 0.3f, 0.05f, 1.5f);
        wing.compile();
        tail.compile();
        wing.publishSurfaces(&model);
        tail.publishSurfaces(&model);

        const float gearPos[3][3] = {{1.5f, 0, -1}, {-0.3f, 1.2f, -1}, {-0.3f, -1.2f, -1}};
        const float contacts[8][3] = {{2, 0, 0.5f}, {-6, 0, 1},  {0, 6.5f, 0.3f}, {0, -6.5f, 0.3f},
                                      {-5, 2.2f, 0.8f}, {-5, -2.2f, 0.8f}, {1, 0, 1}, {-2, 0, -0.5f}};
        const float cmpr[3] = {0, 0, 0.4f};
        for (int i = 0; i < 11; ++i) {
            auto g = std::make_unique<Gear>();
            g->setPosition(i < 3 ? gearPos[i] : contacts[i - 3]);
            g->setCompression(cmpr);
            g->setSpring(40000);
            g->setDamping(5000);
            g->setContactPoint(i >= 3);
            model.addGear(g.get());
            gear.push_back(std::move(g));
        }
        const float fuselage[3] = {0, 0, 0};
        model.getBody()->addMass(800, fuselage, true);
        model.setInterval(1 / kHz);

        State s;
        s.pos[0] = 6378137 + 1.0;
        float ned[9], e2o[9];
        Glue::calcNEDBase(0, 0, ned);
        Glue::euler2orient(0, 0, 0, e2o);
        Math::mmul33(e2o, ned, s.orient);
        const float bodyV[3] = {30, 0, 0};
        Math::tmul33(s.orient, bodyV, s.v);
        model.setState(s);
        const double plane[4] = {1, 0, 0, 6378137.0};
        model.setGroundCallback(std::make_unique<PlaneGround>(plane, plane[3]));
    }
};

void BM_Step_Zelsim(benchmark::State& state)
{
    Aircraft ac;
    for (auto _ : state) {
        ac.model.updateGround(ac.model.getState());
        ac.model.iterate();
        benchmark::DoNotOptimize(ac.model.getState()->pos[0]);
    }
    state.counters["surfaces"] = double(ac.model.getSurfaces().size());
    state.counters["real-time factor"] = benchmark::Counter(double(state.iterations()) / kHz, benchmark::Counter::kIsRate);
}

// The reference: a rigid body with point forces of a simple drag law and a spring, integrated
// with four evaluations per step in double precision on Eigen.
void BM_Step_EigenMinimal(benchmark::State& state)
{
    using Eigen::Vector3d;
    std::vector<Vector3d> points(kPointForces);
    for (int i = 0; i < kPointForces; ++i)
        points[i] = Vector3d(std::sin(i * 0.7) * 3, std::cos(i * 1.3) * 6, std::sin(i * 0.2));
    const double mass = 1000;
    const Eigen::Matrix3d inertia = Eigen::Vector3d(1200, 1500, 2500).asDiagonal();
    const Eigen::Matrix3d invInertia = inertia.inverse();
    Vector3d pos(6378138, 0, 0), vel(0, 0, 30), omega(0, 0, 0);
    Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
    const double dt = 1 / kHz;

    auto derivative = [&](const Eigen::Quaterniond& qk, const Vector3d& v, const Vector3d& w, Vector3d& acc,
                          Vector3d& alpha) {
        const Eigen::Matrix3d rot = qk.toRotationMatrix();
        const Vector3d vb = rot.transpose() * v, wb = rot.transpose() * w;
        Vector3d force = rot.transpose() * Vector3d(-9.8 * mass, 0, 0), torque = Vector3d::Zero();
        for (const Vector3d& r : points) {
            const Vector3d pv = vb + wb.cross(r);
            const Vector3d f = -0.5 * pv.norm() * pv + Vector3d(0, 0, -r.z() * 10);
            force += f;
            torque += r.cross(f);
        }
        acc = rot * (force / mass);
        alpha = rot * (invInertia * torque);
    };

    for (auto _ : state) {
        const double factor[4] = {0, 0.5, 0.5, 1};
        const double weight[4] = {1.0 / 6, 1.0 / 3, 1.0 / 3, 1.0 / 6};
        Vector3d accSum = Vector3d::Zero(), alphaSum = Vector3d::Zero(), vSum = Vector3d::Zero(),
                 wSum = Vector3d::Zero();
        Vector3d acc = Vector3d::Zero(), alpha = Vector3d::Zero();
        for (int k = 0; k < 4; ++k) {
            const double c = dt * factor[k];
            const Vector3d vk = vel + acc * c, wk = omega + alpha * c;
            const double angle = wk.norm() * c;
            const Eigen::Quaterniond qk =
                angle > 1e-9 ? Eigen::Quaterniond(Eigen::AngleAxisd(angle, wk.normalized())) * q : q;
            derivative(qk, vk, wk, acc, alpha);
            accSum += weight[k] * acc;
            alphaSum += weight[k] * alpha;
            vSum += weight[k] * vk;
            wSum += weight[k] * wk;
        }
        pos += vSum * dt;
        vel += accSum * dt;
        omega += alphaSum * dt;
        const double angle = wSum.norm() * dt;
        if (angle > 1e-9)
            q = (Eigen::Quaterniond(Eigen::AngleAxisd(angle, wSum.normalized())) * q).normalized();
        benchmark::DoNotOptimize(pos.x());
    }
}

void BM_Turbulence_Zelsim(benchmark::State& state)
{
    for (auto _ : state) {
        Turbulence t(10, 0);
        const float up[3] = {0, 0, 1};
        float sum = 0, g[3];
        for (int i = 0; i < 10000000; ++i) {
            const double p[3] = {i * 0.37, i * 0.011, 100.0};
            t.getTurbulence(p, 500, up, g);
            sum += g[0];
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_Turbulence_LibnoiseGrid(benchmark::State& state)
{
    for (auto _ : state) {
        noise::module::Perlin perlin;
        perlin.SetOctaveCount(7);
        std::vector<float> grid(3 * 512 * 512);
        for (int k = 0; k < 3; ++k) {
            perlin.SetSeed(k);
            for (int r = 0; r < 512; ++r)
                for (int c = 0; c < 512; ++c)
                    grid[size_t(k) * 512 * 512 + size_t(r) * 512 + c] =
                        float(perlin.GetValue((c + 0.5) / 64, (r + 0.5) / 64, 0.5));
        }
        benchmark::DoNotOptimize(grid.data());
    }
}

BENCHMARK(BM_Step_Zelsim)->Iterations(kSteps)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Step_EigenMinimal)->Iterations(kSteps)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Turbulence_Zelsim)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Turbulence_LibnoiseGrid)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Step_Zelsim", "BM_Step_EigenMinimal", "model step, 181 point forces",
         "minimal Eigen integrator (a stated limit: the reference has no surfaces, gear or solver state)", 12.0},
        {"BM_Turbulence_Zelsim", "BM_Turbulence_LibnoiseGrid", "turbulence field and 1e7 samples",
         "libnoise grid (a stated limit: a different noise)", 2.0},
    });
}
