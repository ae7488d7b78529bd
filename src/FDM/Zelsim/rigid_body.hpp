#pragma once
// The aircraft's mass points and the sums of the forces on them. The static points (the
// airframe's structure, fixed for a flight) are aggregated once, and again only when one of
// them changes; the others (fuel, payload) are added every recalc. Everything is in body
// axes (x forward, y left, z up); the torque sum is about the centre of gravity.
// Main thread only.

#include "keelson/props/props.hpp"

#include <vector>

namespace zelsim {

class RigidBody
{
public:
    RigidBody();

    /// Adds a mass point and returns its index; publishes it.
    int addMass(float mass, const float pos[3], bool isStatic = false);
    void setMass(int handle, float mass);
    void setMass(int handle, float mass, const float pos[3], bool isStatic = false);
    int numMasses() const { return int(_masses.size()); }
    float getMass(int handle) const { return _masses[handle].m; }
    void getMassPosition(int handle, float out[3]) const;

    /// Total mass, centre of gravity, inertia tensor and its inverse.
    void recalc();
    /// Zeroes the force and torque sums.
    void reset();
    void addForce(const float pos[3], const float force[3])
    {
        const float d[3] = {pos[0] - _cg[0], pos[1] - _cg[1], pos[2] - _cg[2]};
        for (int i = 0; i < 3; ++i)
            _force[i] += force[i];
        _torque[0] += d[1] * force[2] - d[2] * force[1];
        _torque[1] += d[2] * force[0] - d[0] * force[2];
        _torque[2] += d[0] * force[1] - d[1] * force[0];
    }
    void addTorque(const float torque[3])
    {
        for (int i = 0; i < 3; ++i)
            _torque[i] += torque[i];
    }
    /// The force and torque sums and the centre of gravity as values, for a loop that adds
    /// many forces: it adds to this copy, which can stay in registers while the loop stores
    /// elsewhere, with the same operations in the same order as addForce and addTorque, and
    /// stores it back with setSums.
    struct Sums
    {
        float force[3], torque[3], cg[3];
        void addForce(const float pos[3], const float f[3])
        {
            const float d[3] = {pos[0] - cg[0], pos[1] - cg[1], pos[2] - cg[2]};
            for (int i = 0; i < 3; ++i)
                force[i] += f[i];
            torque[0] += d[1] * f[2] - d[2] * f[1];
            torque[1] += d[2] * f[0] - d[0] * f[2];
            torque[2] += d[0] * f[1] - d[1] * f[0];
        }
        void addTorque(const float t[3])
        {
            for (int i = 0; i < 3; ++i)
                torque[i] += t[i];
        }
    };
    Sums sums() const
    {
        return {{_force[0], _force[1], _force[2]}, {_torque[0], _torque[1], _torque[2]}, {_cg[0], _cg[1], _cg[2]}};
    }
    void setSums(const Sums& s)
    {
        for (int i = 0; i < 3; ++i) {
            _force[i] = s.force[i];
            _torque[i] = s.torque[i];
        }
    }
    void setGyro(const float gyro[3]);
    void setTorque(const float torque[3]);

    float getTotalMass() const { return _totalMass; }
    void getCG(float out[3]) const;
    const float* cg() const { return _cg; }
    void getInertiaMatrix(float out[9]) const;
    void getForce(float out[3]) const;
    void getTorque(float out[3]) const;
    /// Force sum / total mass (body axes).
    void getAccel(float out[3]) const;
    /// The inverse tensor applied to the torque sum; the gyro takes no part.
    void getAngularAccel(float out[3]) const;
    /// The velocity of a body point from a rotation (body axes): rotation × (point − CG).
    void pointVelocity(const float pos[3], const float rot[3], float out[3]) const
    {
        const float d[3] = {pos[0] - _cg[0], pos[1] - _cg[1], pos[2] - _cg[2]};
        out[0] = rot[1] * d[2] - rot[2] * d[1];
        out[1] = rot[2] * d[0] - rot[0] * d[2];
        out[2] = rot[0] * d[1] - rot[1] * d[0];
    }

private:
    struct Mass
    {
        float m;
        float p[3];
        bool isStatic;
    };
    void publish(int handle, bool massChanged);
    static void addInertia(float tensor[9], float m, const float d[3]);

    std::vector<Mass> _masses;
    float _totalMass = 0;
    float _cg[3] = {0, 0, 0};
    float _staticMass = 0; // 0: the static aggregate must be recomputed
    float _staticCG[3] = {0, 0, 0};
    int _staticCount = 0;
    float _staticTensor[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    float _tI[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    float _invI[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    float _gyro[3] = {0, 0, 0};
    float _force[3] = {0, 0, 0};
    float _torque[3] = {0, 0, 0};

    KSPropertyNode_ptr _node;
    std::vector<KSPropertyNode_ptr> _massNodes;
};

} // namespace zelsim
