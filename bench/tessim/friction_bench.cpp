// The tyre-friction solve of the ground contacts: 6, 12 and 30 bounded constraints (the
// rolling and side constraints of 3, 6 and 15 wheels of a braking, side-slipping vehicle),
// up to 50 projected Gauss-Seidel sweeps to a summed change of 1e-5 lbs, each solve started
// from zero. The reference is the same projected Gauss-Seidel written densely on Eigen
// storage allocated once (A = D'D/m + K'J^-1 K). A third run builds a fresh solver for every
// call, so its matrix is allocated every time, to show what that costs.

#include "bench/common/ratio_reporter.hpp"

#include "src/FDM/Tessim/vehicle/friction_solver.hpp"

#include <Eigen/Dense>
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

using namespace Tessim;

namespace {

constexpr double kMass = 500.0;  // slug
const AVMatrix33 kJinv(1.0 / 8000, 0, 0, 0, 1.0 / 12000, 0, 0, 0, 1.0 / 18000);
const AVColumnVector3 kLinear(-40.0, 6.0, 0.0);  // ft/s^2 before friction, with the velocity term
const AVColumnVector3 kAngular(0.02, -0.01, 0.3);

// Wheels on a ring under the centre of gravity, each with a rolling and a side constraint.
std::vector<AVFrictionConstraint> makeConstraints(int n)
{
    std::vector<AVFrictionConstraint> c(n);
    for (int i = 0; i < n; ++i) {
        const int wheel = i / 2;
        const double angle = 2.0 * M_PI * wheel / (n / 2);
        const double steer = 0.1 * std::sin(3.0 * wheel);
        c[i].contactPoint = AVColumnVector3(12.0 * std::cos(angle), 8.0 * std::sin(angle), 5.0);
        c[i].direction = i % 2 == 0 ? AVColumnVector3(std::cos(steer), std::sin(steer), 0.0)
                                    : AVColumnVector3(-std::sin(steer), std::cos(steer), 0.0);
        const double normal = 2.0 * kMass * 32.2 / n;
        c[i].upper = (i % 2 == 0 ? 0.6 : 0.9) * normal;
        c[i].lower = -c[i].upper;
    }
    return c;
}

std::vector<AVFrictionConstraint*> pointers(std::vector<AVFrictionConstraint>& c)
{
    std::vector<AVFrictionConstraint*> p;
    for (AVFrictionConstraint& r : c)
        p.push_back(&r);
    return p;
}

void BM_Friction_Tessim(benchmark::State& state)
{
    std::vector<AVFrictionConstraint> c = makeConstraints(int(state.range(0)));
    const std::vector<AVFrictionConstraint*> p = pointers(c);
    AVFrictionSolver solver;
    int sweeps = 0;
    for (auto _ : state) {
        for (AVFrictionConstraint& r : c)
            r.value = 0.0;
        const AVFrictionSolver::Result result = solver.Solve(p, kMass, kJinv, kLinear, kAngular);
        sweeps = result.sweeps;
        benchmark::DoNotOptimize(result.force);
    }
    state.counters["sweeps"] = sweeps;
}

void BM_Friction_TessimAllocating(benchmark::State& state)
{
    std::vector<AVFrictionConstraint> c = makeConstraints(int(state.range(0)));
    const std::vector<AVFrictionConstraint*> p = pointers(c);
    for (auto _ : state) {
        for (AVFrictionConstraint& r : c)
            r.value = 0.0;
        AVFrictionSolver solver;
        const AVFrictionSolver::Result result = solver.Solve(p, kMass, kJinv, kLinear, kAngular);
        benchmark::DoNotOptimize(result.force);
    }
}

// The reference: dense matrices allocated once, rows scaled to a unit diagonal, the same sweep.
void BM_Friction_Eigen(benchmark::State& state)
{
    const int n = int(state.range(0));
    std::vector<AVFrictionConstraint> c = makeConstraints(n);
    Eigen::Matrix<double, 3, Eigen::Dynamic> D(3, n), K(3, n);
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> A(n, n);
    Eigen::VectorXd b(n), x(n), lo(n), hi(n);
    Eigen::Matrix3d Jinv;
    Eigen::Vector3d a, alpha;
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k)
            Jinv(r, k) = kJinv(r + 1, k + 1);
        a(r) = kLinear(r + 1);
        alpha(r) = kAngular(r + 1);
    }
    int sweeps = 0;
    for (auto _ : state) {
        for (int j = 0; j < n; ++j) {
            const Eigen::Vector3d d(c[j].direction(1), c[j].direction(2), c[j].direction(3));
            const Eigen::Vector3d l(c[j].contactPoint(1), c[j].contactPoint(2), c[j].contactPoint(3));
            D.col(j) = d;
            K.col(j) = l.cross(d);
            b(j) = -d.dot(a + alpha.cross(l));
            lo(j) = c[j].lower;
            hi(j) = c[j].upper;
        }
        A.noalias() = D.transpose() * D / kMass;
        A.noalias() += K.transpose() * (Jinv * K);
        for (int i = 0; i < n; ++i) {
            const double diagonal = A(i, i);
            b(i) /= diagonal;
            A.row(i) /= diagonal;
        }
        x.setZero();
        for (sweeps = 1; sweeps <= AVFrictionSolver::kMaxSweeps; ++sweeps) {
            double change = 0.0;
            for (int i = 0; i < n; ++i) {
                const double start = x(i);
                const double value = std::min(std::max(start + b(i) - A.row(i).dot(x), lo(i)), hi(i));
                x(i) = value;
                change += std::fabs(value - start);
            }
            if (change < AVFrictionSolver::kTolerance)
                break;
        }
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["sweeps"] = std::min(sweeps, AVFrictionSolver::kMaxSweeps);
}

BENCHMARK(BM_Friction_Tessim)->Arg(6)->Arg(12)->Arg(30)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Friction_TessimAllocating)->Arg(6)->Arg(12)->Arg(30)->Apply(keelson::bench::shortRepetitions);
BENCHMARK(BM_Friction_Eigen)->Arg(6)->Arg(12)->Arg(30)->Apply(keelson::bench::shortRepetitions);

} // namespace

int main(int argc, char** argv)
{
    std::vector<keelson::bench::RatioPair> pairs;
    for (const char* n : {"6", "12", "30"}) {
        const std::string size = n;
        pairs.push_back({"BM_Friction_Tessim/" + size, "BM_Friction_Eigen/" + size,
                         "tyre friction solve, " + size + " constraints", "dense Eigen projected Gauss-Seidel", 2.0});
        pairs.push_back({"BM_Friction_TessimAllocating/" + size, "BM_Friction_Tessim/" + size,
                         "tyre friction solve allocating per call, " + size + " constraints",
                         "preallocated solve (a stated limit)", 1.2});
    }
    return keelson::bench::runBenchmarksWithRatios(argc, argv, pairs);
}
