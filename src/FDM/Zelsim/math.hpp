#pragma once
// Small fixed-size vector and matrix operations of the Zelsim model. Vectors are float[3]
// (double[3] for earth-centred positions); a matrix is float[9] in row-major order. The
// orientation matrix of a body has the body axes (forward, left, up) as its rows, so
// vmul33(O, v) turns an earth-centred vector into body axes and tmul33(O, v) turns it back.
//
// Everything is inline and allocation-free: these run inside every force evaluation.

#include <cmath>

namespace zelsim::Math {

inline void set3(const float* a, float* out) { out[0] = a[0]; out[1] = a[1]; out[2] = a[2]; }
inline void zero3(float* out) { out[0] = out[1] = out[2] = 0.0f; }
inline void add3(const float* a, const float* b, float* out)
{
    out[0] = a[0] + b[0]; out[1] = a[1] + b[1]; out[2] = a[2] + b[2];
}
inline void sub3(const float* a, const float* b, float* out)
{
    out[0] = a[0] - b[0]; out[1] = a[1] - b[1]; out[2] = a[2] - b[2];
}
inline void mul3(float s, const float* a, float* out) { out[0] = s * a[0]; out[1] = s * a[1]; out[2] = s * a[2]; }
inline float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float mag3(const float* a) { return std::sqrt(dot3(a, a)); }
/// The cross product; out may alias neither input.
inline void cross3(const float* a, const float* b, float* out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}
/// a / |a|; a zero vector stays zero.
inline void unit3(const float* a, float* out)
{
    const float m = mag3(a);
    const float k = m > 0.0f ? 1.0f / m : 0.0f;
    mul3(k, a, out);
}

/// M·v; out may be v (the solver and the adapter turn vectors in place).
inline void vmul33(const float* m, const float* v, float* out)
{
    const float x = v[0], y = v[1], z = v[2];
    out[0] = m[0] * x + m[1] * y + m[2] * z;
    out[1] = m[3] * x + m[4] * y + m[5] * z;
    out[2] = m[6] * x + m[7] * y + m[8] * z;
}
/// Mᵀ·v; out may not alias v.
inline void tmul33(const float* m, const float* v, float* out)
{
    out[0] = m[0] * v[0] + m[3] * v[1] + m[6] * v[2];
    out[1] = m[1] * v[0] + m[4] * v[1] + m[7] * v[2];
    out[2] = m[2] * v[0] + m[5] * v[1] + m[8] * v[2];
}
/// a × b; out may not alias either.
inline void mmul33(const float* a, const float* b, float* out)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}
inline void trans33(const float* m, float* out)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[3 * c + r] = m[3 * r + c];
}
inline void identity33(float* m)
{
    for (int i = 0; i < 9; ++i)
        m[i] = (i % 4 == 0) ? 1.0f : 0.0f;
}
/// The inverse by cofactors over the determinant; a singular matrix gives the zero matrix
/// (a degenerate body then gets no rotational response instead of not-a-number states).
inline void invert33(const float* m, float* out)
{
    const float c00 = m[4] * m[8] - m[5] * m[7];
    const float c01 = m[5] * m[6] - m[3] * m[8];
    const float c02 = m[3] * m[7] - m[4] * m[6];
    const float det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    if (det == 0.0f || !std::isfinite(det)) {
        for (int i = 0; i < 9; ++i)
            out[i] = 0.0f;
        return;
    }
    const float k = 1.0f / det;
    out[0] = k * c00;
    out[1] = k * (m[2] * m[7] - m[1] * m[8]);
    out[2] = k * (m[1] * m[5] - m[2] * m[4]);
    out[3] = k * c01;
    out[4] = k * (m[0] * m[8] - m[2] * m[6]);
    out[5] = k * (m[2] * m[3] - m[0] * m[5]);
    out[6] = k * c02;
    out[7] = k * (m[1] * m[6] - m[0] * m[7]);
    out[8] = k * (m[0] * m[4] - m[1] * m[3]);
}

/// The matrix that turns a body by the rotation vector w over the time dt: the angle
/// |w|·dt about w / |w|, as (1 − cos θ) k kᵀ + cos θ I − sin θ [k]ₓ, the transpose of the
/// usual right-hand rotation, because orientation rows are body axes. The identity when the
/// angle is below 1e-6 rad.
inline void rotMatrix(const float* w, float dt, float* out)
{
    const float mag = mag3(w);
    const float angle = mag * dt;
    if (!(angle >= 1e-6f)) {
        identity33(out);
        return;
    }
    const float k[3] = {w[0] / mag, w[1] / mag, w[2] / mag};
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    out[0] = t * k[0] * k[0] + c;
    out[1] = t * k[0] * k[1] + s * k[2];
    out[2] = t * k[0] * k[2] - s * k[1];
    out[3] = t * k[1] * k[0] - s * k[2];
    out[4] = t * k[1] * k[1] + c;
    out[5] = t * k[1] * k[2] + s * k[0];
    out[6] = t * k[2] * k[0] + s * k[1];
    out[7] = t * k[2] * k[1] - s * k[0];
    out[8] = t * k[2] * k[2] + c;
}

/// Re-orthonormalises an orientation: row 0 normalised, row 2 made perpendicular to it and
/// normalised, row 1 = row 2 × row 0.
inline void orthonormalize(float* m)
{
    unit3(m, m);
    const float d = dot3(m, m + 6);
    for (int i = 0; i < 3; ++i)
        m[6 + i] -= d * m[i];
    unit3(m + 6, m + 6);
    cross3(m + 6, m, m + 3);
}

} // namespace zelsim::Math
