#pragma once

// 4x4 matrix of an affine map: a point p maps to M·p with the translation column, a vector
// through the 3x3 part only; the product A * B maps by B first, then A. Stored column by
// column: element (row r, column c) is value number 4c + r.
//
// Plain value; any thread.

#include "keelson/math/quat.hpp"
#include "keelson/math/vec3.hpp"

#include <algorithm>
#include <cmath>

template <typename T>
class KSMatrix4 {
public:
    /// The identity.
    constexpr KSMatrix4()
    {
        for (int i = 0; i < 4; ++i)
            (*this)(i, i) = T(1);
    }

    static constexpr KSMatrix4 translate(const KSVec3<T>& t)
    {
        KSMatrix4 m;
        for (int i = 0; i < 3; ++i)
            m(i, 3) = t[i];
        return m;
    }

    /// The map v -> q.rotate(v).
    static KSMatrix4 rotate(const KSQuat<T>& q) { return fromColumns(q.rotate({1, 0, 0}), q.rotate({0, 1, 0}), q.rotate({0, 0, 1})); }
    /// The map v -> q.rotateBack(v).
    static KSMatrix4 rotateBack(const KSQuat<T>& q)
    {
        return fromColumns(q.rotateBack({1, 0, 0}), q.rotateBack({0, 1, 0}), q.rotateBack({0, 0, 1}));
    }
    /// The rotation by `angle` radians about `axis` (normalised here).
    static KSMatrix4 rotate(T angle, const KSVec3<T>& axis) { return rotate(KSQuat<T>::fromAngleAxis(normalize(axis) * angle)); }

    static KSMatrix4 fromColumns(const KSVec3<T>& c0, const KSVec3<T>& c1, const KSVec3<T>& c2,
                                 const KSVec3<T>& translation = KSVec3<T>())
    {
        KSMatrix4 m;
        for (int r = 0; r < 3; ++r) {
            m(r, 0) = c0[r];
            m(r, 1) = c1[r];
            m(r, 2) = c2[r];
            m(r, 3) = translation[r];
        }
        return m;
    }

    constexpr T& operator()(int row, int col) { return _m[4 * col + row]; }
    constexpr const T& operator()(int row, int col) const { return _m[4 * col + row]; }
    constexpr const T* data() const { return _m; }

    constexpr KSVec3<T> xformPt(const KSVec3<T>& p) const
    {
        return {(*this)(0, 0) * p[0] + (*this)(0, 1) * p[1] + (*this)(0, 2) * p[2] + (*this)(0, 3),
                (*this)(1, 0) * p[0] + (*this)(1, 1) * p[1] + (*this)(1, 2) * p[2] + (*this)(1, 3),
                (*this)(2, 0) * p[0] + (*this)(2, 1) * p[1] + (*this)(2, 2) * p[2] + (*this)(2, 3)};
    }
    constexpr KSVec3<T> xformVec(const KSVec3<T>& v) const
    {
        return {(*this)(0, 0) * v[0] + (*this)(0, 1) * v[1] + (*this)(0, 2) * v[2],
                (*this)(1, 0) * v[0] + (*this)(1, 1) * v[1] + (*this)(1, 2) * v[2],
                (*this)(2, 0) * v[0] + (*this)(2, 1) * v[1] + (*this)(2, 2) * v[2]};
    }
    constexpr KSVec3<T> getTranslation() const { return {(*this)(0, 3), (*this)(1, 3), (*this)(2, 3)}; }

    constexpr KSMatrix4 operator*(const KSMatrix4& o) const
    {
        KSMatrix4 r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                T s = 0;
                for (int k = 0; k < 4; ++k)
                    s += (*this)(i, k) * o(k, j);
                r(i, j) = s;
            }
        return r;
    }

    constexpr KSMatrix4 transpose() const
    {
        KSMatrix4 r;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                r(i, j) = (*this)(j, i);
        return r;
    }

    /// The inverse of the affine map; false (and `out` untouched) when the 3x3 part is
    /// singular or the bottom row is not (0, 0, 0, 1).
    bool invertAffine(KSMatrix4& out) const
    {
        if ((*this)(3, 0) != 0 || (*this)(3, 1) != 0 || (*this)(3, 2) != 0 || (*this)(3, 3) != 1)
            return false;
        const T a = (*this)(0, 0), b = (*this)(0, 1), c = (*this)(0, 2);
        const T d = (*this)(1, 0), e = (*this)(1, 1), f = (*this)(1, 2);
        const T g = (*this)(2, 0), h = (*this)(2, 1), i = (*this)(2, 2);
        const T A = e * i - f * h, B = f * g - d * i, C = d * h - e * g;
        const T det = a * A + b * B + c * C;
        if (!std::isfinite(det) || std::fabs(det) <= std::numeric_limits<T>::min())
            return false;
        const T s = T(1) / det;
        KSMatrix4 r;
        r(0, 0) = A * s;
        r(0, 1) = (c * h - b * i) * s;
        r(0, 2) = (b * f - c * e) * s;
        r(1, 0) = B * s;
        r(1, 1) = (a * i - c * g) * s;
        r(1, 2) = (c * d - a * f) * s;
        r(2, 0) = C * s;
        r(2, 1) = (b * g - a * h) * s;
        r(2, 2) = (a * e - b * d) * s;
        const KSVec3<T> t = r.xformVec(getTranslation());
        for (int k = 0; k < 3; ++k)
            r(k, 3) = -t[k];
        out = r;
        return true;
    }

    /// The largest factor by which the map stretches a length (the longest column of the
    /// 3x3 part; exact for rotations with per-axis scaling).
    T amplification() const
    {
        T best = 0;
        for (int c = 0; c < 3; ++c)
            best = std::max(best, (*this)(0, c) * (*this)(0, c) + (*this)(1, c) * (*this)(1, c) + (*this)(2, c) * (*this)(2, c));
        return std::sqrt(best);
    }

    constexpr bool operator==(const KSMatrix4&) const = default;

private:
    T _m[16] = {};
};

using KSMatrix4d = KSMatrix4<double>;
using KSMatrix4f = KSMatrix4<float>;
