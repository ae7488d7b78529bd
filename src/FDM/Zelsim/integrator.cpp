/*
 * Steps a State forward by sampling the environment's forces at trial states and blending the
 * results. The body serves as accumulator: each sample resets it, lets calcForces fill it and
 * reads the accelerations back. The blended accelerations stay in the state and seed the next
 * interval's first sample.
 */
#include "src/FDM/Zelsim/integrator.hpp"

#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/rigid_body.hpp"

namespace zelsim {

namespace {
constexpr float kFactor[4] = {1.0f, 0.5f, 0.5f, 1.0f};
constexpr float kWeight[4] = {6.0f / 18.0f, 3.0f / 18.0f, 3.0f / 18.0f, 6.0f / 18.0f};

// The position after turning from orientation a to b about the centre of gravity cg (body
// axes): pos + v·c + aᵀ·cg − bᵀ·cg.
void turnAboutCG(const double pos[3], const float v[3], float c, const float a[9], const float b[9],
                 const float cg[3], double out[3])
{
    // The centre of gravity moves by v·c while the origin swings round it. With v = 0, cg = (1, 0,
    // 0) and a half turn in yaw from the identity, wa is (1, 0, 0) and wb (−1, 0, 0), so the
    // origin moves by 2 along x.
    float wa[3], wb[3];
    Math::tmul33(a, cg, wa);
    Math::tmul33(b, cg, wb);
    for (int i = 0; i < 3; ++i)
        out[i] = pos[i] + double(v[i]) * c + (double(wa[i]) - double(wb[i]));
}
} // namespace

void Integrator::calcNewInterval()
{
    Math::orthonormalize(_s.orient);
    const float* cg = _body->cg();

    float vs[4][3], rots[4][3], accs[4][3], raccs[4][3];
    const float* v = _s.v;
    const float* rot = _s.rot;
    const float* acc = _s.acc;
    const float* racc = _s.racc;
    for (int k = 0; k < 4; ++k) {
        const float c = _dt * kFactor[k];
        State sample;
        float r[9];
        Math::rotMatrix(rot, c, r);
        Math::mmul33(_s.orient, r, sample.orient);
        turnAboutCG(_s.pos, v, c, _s.orient, sample.orient, cg, sample.pos);
        for (int i = 0; i < 3; ++i) {
            sample.v[i] = _s.v[i] + acc[i] * c;
            sample.rot[i] = _s.rot[i] + racc[i] * c;
        }
        // Time relative to the interval's end: 0 for the full-step samples, −_dt / 2 for the half
        // steps.
        sample.dt = double(c) - _dt;

        _body->reset();
        _env->calcForces(&sample);

        float a[3], alpha[3];
        _body->getAccel(a);
        _body->getAngularAccel(alpha);
        Math::tmul33(_s.orient, a, accs[k]);
        Math::tmul33(_s.orient, alpha, raccs[k]);
        Math::set3(sample.v, vs[k]);
        Math::set3(sample.rot, rots[k]);
        // The pointers aim at the arrays because sample ends with the iteration.
        v = vs[k];
        rot = rots[k];
        acc = accs[k];
        racc = raccs[k];
    }

    float vbar[3] = {0, 0, 0}, rbar[3] = {0, 0, 0}, abar[3] = {0, 0, 0}, aabar[3] = {0, 0, 0};
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 3; ++i) {
            vbar[i] += kWeight[k] * vs[k][i];
            rbar[i] += kWeight[k] * rots[k][i];
            abar[i] += kWeight[k] * accs[k][i];
            aabar[i] += kWeight[k] * raccs[k][i];
        }

    float r[9], orient[9];
    Math::rotMatrix(rbar, _dt, r);
    Math::mmul33(_s.orient, r, orient);
    double pos[3];
    turnAboutCG(_s.pos, vbar, _dt, _s.orient, orient, cg, pos);
    // Overwritten only now, since turnAboutCG above needs the old orientation.
    for (int i = 0; i < 9; ++i)
        _s.orient[i] = orient[i];
    for (int i = 0; i < 3; ++i) {
        _s.pos[i] = pos[i];
        _s.v[i] += abar[i] * _dt;
        _s.rot[i] += aabar[i] * _dt;
        _s.acc[i] = abar[i];
        _s.racc[i] = aabar[i];
    }
    _s.dt = 0;
    _env->newState(&_s);
}

} // namespace zelsim
