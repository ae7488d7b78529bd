#pragma once
// AVQuaternion: an attitude, the rotation from a reference frame into a rotated frame
// (q0 the scalar part). The rotation matrix, its transpose, the Euler angles and their sines
// and cosines are cached and recomputed only on the first request after a change, since the
// models ask for them many times per frame.
//
// Threads: a value; reading a cached value may fill the cache, so one thread at a time.

#include "src/FDM/Tessim/math/column_vector3.hpp"
#include "src/FDM/Tessim/tes_base.hpp"

#include <iosfwd>
#include <string>

namespace Tessim {

class AVQuaternion : public AVTesBase
{
public:
    /// The identity.
    AVQuaternion() : data{1.0, 0.0, 0.0, 0.0} {}
    /// The components as given, not normalised.
    AVQuaternion(double q0, double q1, double q2, double q3) : data{q0, q1, q2, q3} {}
    /// From Euler angles phi, theta, psi (rad).
    AVQuaternion(double phi, double theta, double psi) { SetFromEulerAngles(phi, theta, psi); }
    explicit AVQuaternion(const AVColumnVector3& euler) { SetFromEulerAngles(euler(1), euler(2), euler(3)); }
    /// From a rotation matrix, through the best-conditioned form, so rotations near 180
    /// degrees stay finite; then normalised.
    explicit AVQuaternion(const AVMatrix33& m);
    /// The rotation by `angle` about `axis`; not normalised further.
    AVQuaternion(double angle, const AVColumnVector3& axis);
    AVQuaternion(const AVQuaternion& q);
    AVQuaternion& operator=(const AVQuaternion& q);

    double operator()(unsigned idx) const { return data[idx - 1]; }
    /// Writing a component through this reference marks the cache stale.
    double& operator()(unsigned idx)
    {
        cacheValid = anglesValid = false;
        return data[idx - 1];
    }
    double Entry(unsigned idx) const { return data[idx - 1]; }

    void SetFromEulerAngles(double phi, double theta, double psi);
    /// Scales to unit length unless the length is 0 or within 1e-10 of 1; returns the length.
    /// A change of the components marks the cache stale.
    double Normalize();

    AVQuaternion operator*(const AVQuaternion& q) const;
    AVQuaternion& operator*=(const AVQuaternion& q) { return *this = *this * q; }
    AVQuaternion operator+(const AVQuaternion& q) const { return {data[0] + q.data[0], data[1] + q.data[1], data[2] + q.data[2], data[3] + q.data[3]}; }
    AVQuaternion operator-(const AVQuaternion& q) const { return {data[0] - q.data[0], data[1] - q.data[1], data[2] - q.data[2], data[3] - q.data[3]}; }
    AVQuaternion operator*(double s) const { return {data[0] * s, data[1] * s, data[2] * s, data[3] * s}; }
    bool operator==(const AVQuaternion& q) const { return data[0] == q.data[0] && data[1] == q.data[1] && data[2] == q.data[2] && data[3] == q.data[3]; }
    AVQuaternion Conjugate() const { return {data[0], -data[1], -data[2], -data[3]}; }
    double Magnitude() const;
    /// 0.5 (this x (0, p, q, r)).
    AVQuaternion TimeDerivative(const AVColumnVector3& pqr) const;

    const AVMatrix33& GetMatrix() const { RefreshMatrix(); return matrix; }
    const AVMatrix33& GetInverseMatrix() const { RefreshMatrix(); return inverseMatrix; }
    const AVMatrix33& GetTInv() const { return GetInverseMatrix(); }
    const AVColumnVector3& GetEulerAngles() const { Refresh(); return eulerAngles; }
    double GetEuler(int i) const { Refresh(); return eulerAngles(i); }
    const AVColumnVector3& GetEulerSines() const { RefreshHeading(); return eulerSines; }
    const AVColumnVector3& GetEulerCosines() const { RefreshHeading(); return eulerCosines; }
    /// One sine or cosine (1 phi, 2 theta, 3 psi): the heading's are worked out only when
    /// they are asked for, since the body-rate conversions need the roll and pitch alone.
    double GetEulerSine(int i) const { i == 3 ? RefreshHeading() : Refresh(); return eulerSines(i); }
    double GetEulerCosine(int i) const { i == 3 ? RefreshHeading() : Refresh(); return eulerCosines(i); }
    /// The rotation matrices match the components (the angles are computed on their first
    /// request, apart from the matrices, since most users want only the matrix).
    bool IsCacheValid() const { return cacheValid; }

    /// q0 .. q3 as "%.16g" joined by the delimiter.
    std::string ToString(const std::string& delimiter) const;

private:
    void Refresh() const
    {
        RefreshMatrix();
        if (!anglesValid)
            ComputeAngles();
    }
    void RefreshHeading() const
    {
        Refresh();
        if (!headingValid)
            ComputeHeading();
    }
    void RefreshMatrix() const
    {
        if (!cacheValid)
            ComputeDerived();
    }
    void ComputeDerived() const;
    void ComputeAngles() const;
    void ComputeHeading() const;

    double data[4];
    mutable bool cacheValid = false;   // the matrices
    mutable bool anglesValid = false;  // the Euler angles, the roll's and pitch's sines and cosines
    mutable bool headingValid = false; // the heading's sine and cosine (with anglesValid)
    mutable AVMatrix33 matrix;
    mutable AVMatrix33 inverseMatrix;
    mutable AVColumnVector3 eulerAngles;
    mutable AVColumnVector3 eulerSines;
    mutable AVColumnVector3 eulerCosines;
};

inline AVQuaternion operator*(double s, const AVQuaternion& q) { return q * s; }
std::ostream& operator<<(std::ostream& os, const AVQuaternion& q);

} // namespace Tessim
