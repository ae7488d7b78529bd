/*
 * Keeps a list of mass points, mirrors each change to the property tree, and turns accumulated
 * forces into accelerations. Changing a mass only marks or stores it; totals, centre of gravity
 * and tensors stay as they were until recalc. Run recalc before adding forces, because their lever
 * arms are taken from the current centre of gravity, and reset before each new round of sums.
 */
#include "src/FDM/Zelsim/rigid_body.hpp"

#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/property_root.hpp"

namespace zelsim {

// The node is looked up once, so the property root must be set before a body is constructed.
RigidBody::RigidBody() : _node(propertyRoot()->getNode("fdm/zelsim/model/masses", true))
{
    _masses.reserve(16);
}

int RigidBody::addMass(float mass, const float pos[3], bool isStatic)
{
    _masses.push_back({mass, {pos[0], pos[1], pos[2]}, isStatic});
    // Points are never removed, so a handle stays valid as an index for the body's lifetime.
    const int handle = int(_masses.size()) - 1;
    if (isStatic)
        _staticMass = 0;
    publish(handle, true);
    return handle;
}

void RigidBody::setMass(int handle, float mass)
{
    if (handle < 0 || handle >= numMasses() || _masses[handle].m == mass)
        return;
    _masses[handle].m = mass;
    if (_masses[handle].isStatic)
        _staticMass = 0;
    publish(handle, true);
}

void RigidBody::setMass(int handle, float mass, const float pos[3], bool isStatic)
{
    if (handle < 0 || handle >= numMasses())
        return;
    Mass& m = _masses[handle];
    const bool changed = m.m != mass;
    // Checks the old flag as well as the new one: a point that stops being static must also leave
    // the aggregate.
    if (m.isStatic || isStatic)
        _staticMass = 0;
    m = {mass, {pos[0], pos[1], pos[2]}, isStatic};
    publish(handle, changed);
}

void RigidBody::getMassPosition(int handle, float out[3]) const { Math::set3(_masses[handle].p, out); }

void RigidBody::publish(int handle, bool massChanged)
{
    if (int(_massNodes.size()) <= handle)
        _massNodes.resize(handle + 1);
    if (!_massNodes[handle])
        _massNodes[handle] = _node->getChild("mass", handle, true);
    KSPropertyNode* n = _massNodes[handle].get();
    const Mass& m = _masses[handle];
    if (massChanged)
        n->setFloatValue("mass", m.m);
    n->setBoolValue("isStatic", m.isStatic);
    n->setFloatValue("pos-x", m.p[0]);
    n->setFloatValue("pos-y", m.p[1]);
    n->setFloatValue("pos-z", m.p[2]);
}

void RigidBody::addInertia(float t[9], float m, const float d[3])
{
    const float x = d[0], y = d[1], z = d[2];
    // Point-mass inertia in a symmetric row-by-row tensor. For m = 2 at (1, 2, 0) the diagonal
    // gains 8, 2 and 10, and entries 1 and 3 lose 4.
    t[0] += m * (y * y + z * z);
    t[4] += m * (x * x + z * z);
    t[8] += m * (x * x + y * y);
    t[1] -= m * x * y;
    t[3] -= m * x * y;
    t[2] -= m * x * z;
    t[6] -= m * x * z;
    t[5] -= m * y * z;
    t[7] -= m * y * z;
}

void RigidBody::recalc()
{
    // Zero doubles as the stale mark and the starting value of the sum below. A body without
    // static mass simply passes through here on each call.
    if (_staticMass == 0) {
        _staticCount = 0;
        float sum[3] = {0, 0, 0};
        for (const Mass& m : _masses) {
            if (!m.isStatic)
                continue;
            ++_staticCount;
            _staticMass += m.m;
            for (int i = 0; i < 3; ++i)
                sum[i] += m.m * m.p[i];
        }
        const float k = _staticMass != 0 ? 1.0f / _staticMass : 0.0f;
        Math::mul3(k, sum, _staticCG);
        for (float& v : _staticTensor)
            v = 0;
        // A second pass is needed because the offsets depend on the centre that the first pass
        // completes.
        for (const Mass& m : _masses) {
            if (!m.isStatic)
                continue;
            float d[3];
            Math::sub3(m.p, _staticCG, d);
            addInertia(_staticTensor, m.m, d);
        }
        _node->setFloatValue("aggregated-mass", _staticMass);
        _node->setIntValue("aggregated-count", _staticCount);
        _node->setFloatValue("aggregated-pos-x", _staticCG[0]);
        _node->setFloatValue("aggregated-pos-y", _staticCG[1]);
        _node->setFloatValue("aggregated-pos-z", _staticCG[2]);
    }

    _totalMass = _staticMass;
    float sum[3];
    Math::mul3(_staticMass, _staticCG, sum);
    // Static points enter as one lump. With 1000 at x = 0 and a moving 200 at x = 3, the centre is
    // 600 / 1200 = 0.5.
    for (const Mass& m : _masses) {
        if (m.isStatic)
            continue;
        _totalMass += m.m;
        for (int i = 0; i < 3; ++i)
            sum[i] += m.m * m.p[i];
    }
    Math::mul3(_totalMass != 0 ? 1.0f / _totalMass : 0.0f, sum, _cg);

    // The static aggregate's tensor stays about its own centre; only the other points are
    // taken about the full centre of gravity.
    for (int i = 0; i < 9; ++i)
        _tI[i] = _staticTensor[i];
    for (const Mass& m : _masses) {
        if (m.isStatic)
            continue;
        float d[3];
        Math::sub3(m.p, _cg, d);
        addInertia(_tI, m.m, d);
    }
    Math::invert33(_tI, _invI);
}

void RigidBody::reset()
{
    Math::zero3(_force);
    Math::zero3(_torque);
}

void RigidBody::setGyro(const float gyro[3]) { Math::set3(gyro, _gyro); }
void RigidBody::setTorque(const float torque[3]) { Math::set3(torque, _torque); }
void RigidBody::getCG(float out[3]) const { Math::set3(_cg, out); }
void RigidBody::getInertiaMatrix(float out[9]) const
{
    for (int i = 0; i < 9; ++i)
        out[i] = _tI[i];
}
void RigidBody::getForce(float out[3]) const { Math::set3(_force, out); }
void RigidBody::getTorque(float out[3]) const { Math::set3(_torque, out); }

void RigidBody::getAccel(float out[3]) const
{
    // A body with no mass gets zero acceleration instead of a division by zero.
    Math::mul3(_totalMass != 0 ? 1.0f / _totalMass : 0.0f, _force, out);
}

// Uses the inverse from the last recalc, so later mass changes don't show here yet.
void RigidBody::getAngularAccel(float out[3]) const { Math::vmul33(_invI, _torque, out); }

} // namespace zelsim
