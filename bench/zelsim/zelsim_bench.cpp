// Zelsim physics core:
//  - one model step (four force evaluations) of a body with 170 surfaces, 3 gear and 8
//    contact points rolling on flat ground, against the same surface and contact laws and the
//    same step written directly on Eigen; the real-time factor at 120 Hz is a counter;
//  - building the turbulence field (3 planes of 512 x 512, 7 octaves) and 1e7 samples of it,
//    against libnoise's value noise filling the same grid and the same samples blended from it.

#include "bench/common/ratio_reporter.hpp"
#include "bench/common/shared_runs.hpp"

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

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using namespace zelsim;

namespace {

constexpr int kSteps = 100000;
constexpr float kHz = 120;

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
        // 800 kg in three pairs of points about the centre of gravity, for the reference's
        // inertia: 1200, 1500 and 2500 kg m² about x, y and z.
        const float m = 800.0f / 6;
        const float x = std::sqrt(1400 / (2 * m)), y = std::sqrt(1100 / (2 * m)), z = std::sqrt(100 / (2 * m));
        const float points[6][3] = {{x, 0, 0}, {-x, 0, 0}, {0, y, 0}, {0, -y, 0}, {0, 0, z}, {0, 0, -z}};
        for (const auto& p : points)
            model.getBody()->addMass(m, p, true);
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
    // A state that is no longer finite takes other branches everywhere and measures nothing.
    const State* end = ac.model.getState();
    if (!std::isfinite(end->pos[0]) || !std::isfinite(end->v[0]) || !std::isfinite(end->rot[1]))
        state.SkipWithError("the Zelsim state is not finite at the end of the run");
    state.counters["surfaces"] = double(ac.model.getSurfaces().size());
    state.counters["real-time factor"] = benchmark::Counter(double(state.iterations()) / kHz, benchmark::Counter::kIsRate);
}

// The reference does the same work on Eigen in single precision: each of the four force
// evaluations of a step takes the wind at 170 surfaces, turns it into each surface's axes
// and applies the same lift, stall, induced-drag and pitching-moment law, with the same
// incidence and twist, spoiler, flap (lift fading out past the stall), control-drag and
// compressibility terms (the controls are neutral and the wings not transonic here, as on
// the Zelsim side, but each surface's values are read and tested as there); 11 contact points
// test the ground plane and push back with a spring, a damper and rolling and side friction;
// gravity acts at the centre of gravity; the step combines the evaluations with the same
// weights, turning the orientation by rotation matrices.
struct EigenSurface
{
    Eigen::Vector3f pos;
    Eigen::Matrix3f orient; // rows: chord, span and lift axes
    float c0, cz, cz0, cx, cy, inducedDrag, chord;
    float stall[4], width[4], stallScale[2];
    float incidence = 0, twist = 0;
    float flapPos = 0, flapLift = 0, flapDrag = 1, flapEffectiveness = 1;
    float spoilerPos = 0, spoilerLift = 1, spoilerDrag = 1, slatPos = 0, slatAlpha = 0, slatDrag = 1;
    bool transonic = false;
};

struct EigenContact
{
    Eigen::Vector3f pos, compression;
    float spring, damping;
};

float eigenStallFactor(const EigenSurface& sf, const Eigen::Vector3f& w)
{
    if (w.x() == 0)
        return 1;
    const float alpha = std::fabs(w.z() / w.x());
    const int fwdBack = w.x() > 0 ? 1 : 0;
    const int i = 2 * fwdBack + (w.z() < 0 ? 1 : 0);
    const float stall = sf.stall[i] + (i == 0 ? sf.slatAlpha : 0.0f); // the first version's slat law
    if (sf.stall[i] == 0 || alpha > stall + sf.width[i])
        return 1;
    if (alpha <= stall)
        return sf.stallScale[fwdBack];
    const float frac = (alpha - stall) / sf.width[i];
    const float h = (3 - 2 * frac) * frac * frac;
    return (1 - h) * sf.stallScale[fwdBack] + h;
}

// The flap's lift, fading out over the stall width past the stall.
float eigenFlapLift(const EigenSurface& sf, float alpha)
{
    const float lift = sf.flapPos * sf.cz * (sf.flapLift - 1) * sf.flapEffectiveness;
    const float a = std::fabs(alpha);
    if (sf.stall[0] == 0 || a > sf.stall[0] + sf.width[0])
        return 0;
    if (a < sf.stall[0])
        return lift;
    const float frac = (a - sf.stall[0]) / sf.width[0];
    return (1 - (3 - 2 * frac) * frac * frac) * lift;
}

// The drag of deflected flaps, spoilers and slats.
float eigenControlDrag(const EigenSurface& sf, float lift, float drag)
{
    if (sf.flapPos == 0 && sf.spoilerPos == 0 && sf.slatPos == 0)
        return drag;
    float fp = sf.flapPos;
    if (fp < 0) {
        const float denom = sf.flapLift - 1;
        fp = denom != 0 ? std::max(0.0f, -fp - sf.cz0 / denom) : 0.0f;
    }
    const float x = std::copysign(std::fabs((sf.flapLift - 1 - sf.cz0) * sf.stall[0] * lift * fp), drag);
    return ((sf.flapDrag - 1) * fp + 1) * (x + drag) * ((sf.spoilerDrag - 1) * sf.spoilerPos + 1) *
           ((sf.slatDrag - 1) * sf.slatPos + 1);
}

void BM_Step_EigenSameLaws(benchmark::State& state)
{
    using Eigen::Matrix3f;
    using Eigen::Vector3f;
    std::vector<EigenSurface> surfaces;
    for (int i = 0; i < 170; ++i) {
        const bool tail = i >= 150;
        const int k = tail ? i - 150 : i;
        const float side = (k % 2 == 0) ? 1.0f : -1.0f;
        const float span = tail ? 0.2f + 0.2f * (k / 2) : 0.5f + 0.08f * (k / 2);
        EigenSurface sf;
        sf.pos = Vector3f(tail ? -5.0f : 0.0f, side * span, tail ? 0.8f : 0.3f);
        sf.orient = Eigen::AngleAxisf(side * 0.05f, Vector3f::UnitX()).toRotationMatrix().transpose();
        sf.c0 = 0.08f * 6 / 75;
        sf.cz = 5.7f, sf.cz0 = 0.02f, sf.cx = 0.02f, sf.cy = 0.01f, sf.inducedDrag = 0.01f, sf.chord = 1;
        for (int j = 0; j < 4; ++j)
            sf.stall[j] = tail ? 0.3f : 0.28f, sf.width[j] = 0.05f;
        sf.stallScale[0] = sf.stallScale[1] = 1.5f;
        surfaces.push_back(sf);
    }
    const float gearPos[11][3] = {{1.5f, 0, -1},    {-0.3f, 1.2f, -1}, {-0.3f, -1.2f, -1}, {2, 0, 0.5f},
                                  {-6, 0, 1},       {0, 6.5f, 0.3f},   {0, -6.5f, 0.3f},   {-5, 2.2f, 0.8f},
                                  {-5, -2.2f, 0.8f}, {1, 0, 1},        {-2, 0, -0.5f}};
    std::vector<EigenContact> contacts;
    for (const auto& g : gearPos)
        contacts.push_back({Vector3f(g[0], g[1], g[2]), Vector3f(0, 0, 0.4f), 40000, 5000});

    const float mass = 800, rho = 1.225f, temperature = 288.11f, dt = 1 / kHz;
    const Matrix3f inertia = Vector3f(1200, 1500, 2500).asDiagonal();
    const Matrix3f invInertia = inertia.inverse();
    const Vector3f cg = Vector3f::Zero();
    // The ground plane 1 m under the centre of gravity, the body level (z up) rolling along x.
    Eigen::Vector3d pos(0, 0, 1);
    Vector3f vel(30, 0, 0), rot = Vector3f::Zero(), acc = Vector3f::Zero(), racc = Vector3f::Zero();
    Matrix3f orient = Matrix3f::Identity();
    const Eigen::Vector3d groundNormal(0, 0, 1); // global, pointing up
    const double groundDistance = 0;

    auto rotation = [](const Vector3f& w, float c) -> Matrix3f {
        const float angle = w.norm() * c;
        return angle > 1e-9f ? Matrix3f(Eigen::AngleAxisf(angle, w.normalized())) : Matrix3f::Identity();
    };
    // Forces and moments in body axes, returned as accelerations in global axes.
    auto evaluate = [&](const Eigen::Vector3d& p, const Matrix3f& o, const Vector3f& v, const Vector3f& w,
                        Vector3f& a, Vector3f& alpha) {
        const Vector3f vb = o * v, wb = o * w;
        const float mach = (-(wb.cross(-cg)) - vb).norm() / std::sqrt(401.88123f * temperature);
        Vector3f force = o * Vector3f(0, 0, -9.80665f * mass), torque = Vector3f::Zero();
        for (const EigenSurface& sf : surfaces) {
            const Vector3f wind = -(wb.cross(sf.pos - cg)) - vb;
            const float speed = wind.norm();
            if (speed == 0)
                continue;
            Vector3f lw = sf.orient * (wind / speed);
            const float incidence = sf.incidence + sf.twist;
            lw.z() += incidence * lw.x();
            const float stall = eigenStallFactor(sf, lw);
            const float stallLift = (((sf.spoilerLift - 1) * sf.spoilerPos + 1) * stall - 1) * sf.cz * lw.z();
            const float flap = eigenFlapLift(sf, lw.z());
            float lift = sf.cz * sf.cz0 + sf.cz * lw.z() + stallLift + flap;
            if (sf.transonic)
                lift *= 1.0f / std::sqrt(1 - mach * mach);
            const float induced = -sf.inducedDrag * lift * lw.z();
            Vector3f f(eigenControlDrag(sf, lift, sf.cx * lw.x()) + lw.x() * induced,
                       sf.cy * lw.y() + lw.y() * induced, lift + lw.z() * induced);
            f.z() -= f.x() * incidence; // the first version's incidence law
            const float scale = 0.5f * rho * speed * speed * sf.c0;
            const Vector3f fb = sf.orient.transpose() * f * scale;
            const float m = (flap - (sf.cz0 * sf.cz + stallLift)) * sf.chord * 0.1667f;
            force += fb;
            torque += (sf.pos - cg).cross(fb) + sf.orient.row(1).transpose() * (m * scale);
        }
        const Vector3f n = o * (-groundNormal).cast<float>(); // into the ground, body axes
        const float height = float(groundNormal.dot(p) - groundDistance); // of the centre of gravity
        for (const EigenContact& c : contacts) {
            const float a0 = height - n.dot(c.pos);
            if (a0 > 0)
                continue;
            const float b0 = height - n.dot(c.pos + c.compression);
            const float frac = std::min(1.0f, b0 < 0 ? 1.0f : a0 / (a0 - b0));
            const Vector3f contact = c.pos + frac * c.compression;
            const Vector3f cv = wb.cross(contact - cg) + vb;
            const float cn = c.compression.normalized().dot(n);
            float fmag = frac * c.compression.norm() * c.spring;
            const float damp = std::clamp(cv.dot(n) * cn * c.damping, -fmag, fmag);
            const Vector3f normal = (fmag - damp) * cn * n;
            // Rolling and side friction in the ground plane.
            const Vector3f roll = (Vector3f::UnitX() - n * n.x()).normalized(), axle = n.cross(roll);
            const float load = normal.norm();
            const float vr = cv.dot(roll), vl = cv.dot(axle);
            const Vector3f f = normal - roll * (0.02f * load * (vr > 0 ? 1 : -1)) -
                               axle * (std::clamp(vl * 10, -1.0f, 1.0f) * 0.8f * load);
            force += f;
            torque += (contact - cg).cross(f);
        }
        a = o.transpose() * (force / mass);
        alpha = o.transpose() * (invInertia * torque);
    };

    const float factor[4] = {1.0f, 0.5f, 0.5f, 1.0f};
    const float weight[4] = {6.0f / 18, 3.0f / 18, 3.0f / 18, 6.0f / 18};
    for (auto _ : state) {
        Vector3f vs[4], rots[4], accs[4], raccs[4];
        Vector3f v = vel, w = rot, a = acc, alpha = racc;
        for (int k = 0; k < 4; ++k) {
            const float c = dt * factor[k];
            const Matrix3f o = orient * rotation(w, c);
            const Eigen::Vector3d p = pos + (v * c).cast<double>();
            vs[k] = vel + a * c;
            rots[k] = rot + alpha * c;
            evaluate(p, o, vs[k], rots[k], accs[k], raccs[k]);
            v = vs[k], w = rots[k], a = accs[k], alpha = raccs[k];
        }
        Vector3f vbar = Vector3f::Zero(), rbar = Vector3f::Zero(), abar = Vector3f::Zero(),
                 aabar = Vector3f::Zero();
        for (int k = 0; k < 4; ++k) {
            vbar += weight[k] * vs[k];
            rbar += weight[k] * rots[k];
            abar += weight[k] * accs[k];
            aabar += weight[k] * raccs[k];
        }
        orient = orient * rotation(rbar, dt);
        pos += (vbar * dt).cast<double>();
        vel += abar * dt;
        rot += aabar * dt;
        acc = abar;
        racc = aabar;
        benchmark::DoNotOptimize(pos.x());
    }
    if (!pos.allFinite() || !vel.allFinite() || !rot.allFinite())
        state.SkipWithError("the reference's state is not finite at the end of the run");
}

// One run of our field: its grid, then 1e7 samples.
void turbulenceZelsim()
{
    {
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

// The same work with libnoise: three planes of 512 x 512 cells of 7-octave value noise
// (s-curve blends, octaves of 8 to 512 lattice cells across the plane), then 1e7 samples
// blended from the four cells around each point, the plane wrapping at its edges.
void turbulenceLibnoiseGrid()
{
    constexpr int kSize = 512;
    {
        std::vector<float> grid(3 * kSize * kSize);
        for (int k = 0; k < 3; ++k)
            for (int r = 0; r < kSize; ++r)
                for (int c = 0; c < kSize; ++c) {
                    double sum = 0, amp = 0.5, freq = 8;
                    for (int octave = 0; octave < 7; ++octave, amp *= 0.5, freq *= 2)
                        sum += amp * noise::ValueCoherentNoise3D((c + 0.5) / kSize * freq,
                                                                 (r + 0.5) / kSize * freq, 0.5, k);
                    grid[3 * (size_t(r) * kSize + c) + k] = float(sum);
                }
        float sum = 0;
        for (int i = 0; i < 10000000; ++i) {
            double u = i * 0.37 + 100.0, w = i * 0.011;
            u -= std::floor(u / kSize) * kSize;
            w -= std::floor(w / kSize) * kSize;
            const double u0 = std::floor(u), w0 = std::floor(w);
            const int a = int(u0) & (kSize - 1), b = int(w0) & (kSize - 1);
            const int a1 = (a + 1) & (kSize - 1), b1 = (b + 1) & (kSize - 1);
            const float fu = float(u - u0), fw = float(w - w0);
            const float* s00 = &grid[3 * (size_t(b) * kSize + a)];
            const float* s10 = &grid[3 * (size_t(b) * kSize + a1)];
            const float* s01 = &grid[3 * (size_t(b1) * kSize + a)];
            const float* s11 = &grid[3 * (size_t(b1) * kSize + a1)];
            float g[3];
            for (int c = 0; c < 3; ++c)
                g[c] = ((1 - fu) * (1 - fw) * s00[c] + fu * (1 - fw) * s10[c] + (1 - fu) * fw * s01[c] +
                        fu * fw * s11[c]) *
                       20.0f;
            sum += g[0];
        }
        benchmark::DoNotOptimize(sum);
    }
}

BENCHMARK(BM_Step_Zelsim)->Iterations(kSteps)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Step_EigenSameLaws)->Iterations(kSteps)->Unit(benchmark::kMicrosecond);
// The two fields are read from one loop (SharedRuns): each repetition runs each side's field
// and samples once, the one that goes first turning from one repetition to the next, each
// timed on the processor time of the thread, and the row is the median of the repetitions' own
// ratios. Run as one run of three iterations, one side's second and more after the other's,
// the ratio read 1.10 in one quiet run and 0.94 in the next; as three shuffled repetitions of
// each side, each side's median was still read at moments of its own, and the row went from
// 0.79 to 0.94 over nine quiet runs (libnoise's grid from 212 to 229 ms a run, ours from 199
// to 207, not together).
enum TurbulenceSide { kTurbulenceZelsim, kTurbulenceLibnoise, kTurbulenceSides };
using TurbulenceTimes = keelson::bench::SideTimes<kTurbulenceSides>;

void turbulenceSide(benchmark::State& state, int side)
{
    static keelson::bench::SharedRuns<TurbulenceTimes> runs;
    static int turn = 0;
    if (runs.reportSide(state, side))
        return;
    runs.runTurns(state, side, turn, [](int s) {
        return keelson::bench::threadSeconds(s == kTurbulenceZelsim ? turbulenceZelsim : turbulenceLibnoiseGrid);
    });
}

void BM_Turbulence_Zelsim(benchmark::State& state) { turbulenceSide(state, kTurbulenceZelsim); }
void BM_Turbulence_LibnoiseGrid(benchmark::State& state) { turbulenceSide(state, kTurbulenceLibnoise); }

BENCHMARK(BM_Turbulence_Zelsim)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Turbulence_LibnoiseGrid)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return keelson::bench::runBenchmarksWithRatios(argc, argv, {
        {"BM_Step_Zelsim", "BM_Step_EigenSameLaws", "model step, 170 surfaces and 11 contacts",
         "the same force laws and step on Eigen", 1.5},
        {"BM_Turbulence_Zelsim", "BM_Turbulence_LibnoiseGrid", "turbulence field and 1e7 samples",
         "libnoise value noise, the same grid and samples", 1.0, {}, true},
    });
}
