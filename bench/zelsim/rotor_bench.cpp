// Zelsim rotors: the force evaluations of one model step of a rotor cut into 256 parts of 10
// blade elements (four evaluations, as the integrator asks), against a plain loop that makes
// the same number of square roots and trigonometric, exponential and inverse trigonometric
// calls on the same kind of arguments (the rotor's own count: the tip loss takes the secant
// of the inflow angle from its sine, each part keeps the cosine of its flapping angle). The
// real-time factor at 120 Hz is a counter.

#include "bench/common/ratio_reporter.hpp"

#include "src/FDM/Zelsim/glue.hpp"
#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/rotor.hpp"
#include "src/FDM/Zelsim/state.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace zelsim;

namespace {

constexpr float kHz = 120;
constexpr int kParts = 256;
constexpr int kSegments = 10;
constexpr int kEvaluations = 4;

// A rotor of the description's defaults, finer cut, turning at its nominal speed in a light
// forward wind (so every element sees its own air).
struct RotorRig
{
    Rotor rotor;
    State state;
    float wind[3] = {-12, 1.5f, -3};

    RotorRig()
    {
        rotor.setName("bench");
        rotor.setPitchA(10);
        rotor.setPitchB(10);
        rotor.setForceAtPitchA(3000);
        rotor.setPowerAtPitch0(300);
        rotor.setPowerAtPitchB(3000);
        rotor.setDelta(0.3f);
        rotor.setParameter("number_of_parts", kParts);
        rotor.setParameter("number_of_segments", kSegments);
        rotor.setParameter("twist", -8);
        rotor.calcCoefficients();
        rotor.setCollective(0.2f);
        rotor.setCyclicele(0.1f);
        state.pos[0] = 6378137 + 100.0;
        float ned[9], e2o[9];
        Glue::calcNEDBase(0, 0, ned);
        Glue::euler2orient(0, 0, 0, e2o);
        Math::mmul33(e2o, ned, state.orient);
    }

    float step()
    {
        const float rotation[3] = {0.0001f, 0, 0};
        rotor.startStep(1 / kHz, 1, 0, rotation);
        float sum = 0;
        for (int k = 0; k < kEvaluations; ++k) {
            rotor.updateLiftFactors(wind, 1.225f, &state);
            for (int i = 0; i < rotor.partCount(); ++i) {
                float force[3], torque[3], scalar;
                rotor.part(i)->computeForce(wind, 1.225f, force, torque, scalar);
                sum += force[2] + scalar;
            }
        }
        return sum;
    }
};

void BM_RotorStep_Zelsim(benchmark::State& state)
{
    RotorRig rig;
    for (int i = 0; i < 240; ++i)
        rig.step(); // the flapping settles
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.step());
    state.counters["elements"] = double(kParts) * kSegments * kEvaluations;
    state.counters["real-time factor"] = benchmark::Counter(double(state.iterations()) / kHz, benchmark::Counter::kIsRate);
}

// The same calls without the model around them: per element two square roots and one each
// of asin, exp, acos, sin, and sin and cos of one angle; per part and evaluation the sine and
// cosine of one angle; per part and step two sines and a cosine.
void BM_RotorStep_PlainLoop(benchmark::State& state)
{
    float x = 0.1f;
    for (auto _ : state) {
        float sum = 0;
        for (int i = 0; i < kParts; ++i) {
            const float a = float(i) * 0.0245f;
            sum += std::sin(a + x) + std::cos(a) + std::sin(a * 0.5f);
        }
        for (int k = 0; k < kEvaluations; ++k)
            for (int i = 0; i < kParts; ++i) {
                const float a = float(i) * 0.0245f + x;
                for (int j = 0; j < kSegments; ++j) {
                    const float r = 0.35f + 0.06f * float(j);
                    const float q = std::sqrt(r * r * 2000 + a);
                    const float sn = std::clamp(r * 0.1f - 0.03f + a * 1e-3f, -1.0f, 1.0f);
                    const float secant = 1 / std::sqrt(1 - sn * sn);
                    const float phi = std::asin(sn);
                    const float f = std::acos(std::exp(-(1 - r) * secant));
                    const float b = (phi + 0.1f) * f;
                    sum += std::cos(b) * q + std::sin(b) + std::fabs(std::sin(b - 0.01f));
                }
                sum += std::cos(a) * std::sin(a);
            }
        x += 1e-7f;
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(BM_RotorStep_Zelsim)->Iterations(3000 / keelson::bench::kShortRepetitions)->Repetitions(keelson::bench::kShortRepetitions)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RotorStep_PlainLoop)->Iterations(3000 / keelson::bench::kShortRepetitions)->Repetitions(keelson::bench::kShortRepetitions)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(
        argc, argv,
        {{"BM_RotorStep_Zelsim", "BM_RotorStep_PlainLoop",
          "rotor step, 256 parts x 10 elements x 4 evaluations / plain loop of its math calls", "", 1.5}});
}
