/*
 * Turns the contact between a gear leg and the ground into a force and a contact point in body
 * axes. setGlobalGround stores the surface first. calcForce then brings that plane into body axes,
 * derives the compression, adds a spring and damper force along the ground normal and a friction
 * force in the ground plane, and getForce hands out the result. With stiction on solid ground,
 * calcForce also leaves slide flags and the pose of the ground body behind, which updateStuckPoint
 * needs afterwards to move the anchor. integrate lets the wheel speed run down with time.
 */
#include "src/FDM/Zelsim/gear.hpp"

#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/rigid_body.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace zelsim {

namespace {
// A force of a magnitude that acts against the sign of a velocity component.
float against(float component, float magnitude) { return component > 0 ? -magnitude : magnitude; }
} // namespace

Gear::Gear() = default;

void Gear::setPosition(const float pos[3]) { Math::set3(pos, _pos); }
void Gear::getPosition(float out[3]) const { Math::set3(_pos, out); }
void Gear::setCompression(const float c[3]) { Math::set3(c, _cmpr); }
void Gear::getCompression(float out[3]) const { Math::set3(_cmpr, out); }
// The friction formulas use the brake as a blend share from 0 to 1, so a value outside that range
// would push the blend past its ends. calcStictionSolid may lower the stored value, and getBrake
// then returns the lowered one until the next call here.
void Gear::setBrake(float brake) { _brake = std::clamp(brake, 0.0f, 1.0f); }
// calcForce gives a force at exactly 1 and nothing below, so a leg at 0.99 still counts as moving
// and carries no load.
void Gear::setExtension(float extension) { _extension = std::clamp(extension, 0.0f, 1.0f); }

// Copies the values out of the material, so the pointer need not outlive the call. x and y feed
// the bump pattern, and body is the id with which calcForce asks the ground for the body's pose.
void Gear::setGlobalGround(const double plane[4], const float vel[3], double x, double y,
                           const GroundMaterial* material, unsigned int body)
{
    for (int i = 0; i < 4; ++i)
        _globalGround[i] = plane[i];
    Math::set3(vel, _globalVel);
    _globalX = x;
    _globalY = y;
    _body = body;
    if (material) {
        _groundIsSolid = material->solid;
        _groundFrictionFactor = material->frictionFactor;
        _groundRollingFriction = material->rollingFriction;
        _groundBumpiness = material->bumpiness;
        _groundLoadCapacity = _groundLoadResistance = material->loadResistance;
    } else {
        _groundIsSolid = true;
        _groundFrictionFactor = 1.0;
        _groundRollingFriction = 0.02;
        _groundBumpiness = 0;
        _groundLoadCapacity = _groundLoadResistance = DBL_MAX;
    }
}

void Gear::getGlobalGround(double plane[4]) const
{
    for (int i = 0; i < 4; ++i)
        plane[i] = _globalGround[i];
}

// Holds the result of the last calcForce. Both vectors are zero when that call found no contact.
void Gear::getForce(float force[3], float contact[3]) const
{
    Math::set3(_force, force);
    Math::set3(_contact, contact);
}

float Gear::getBumpAltitude() const
{
    if (_groundBumpiness < 0.001)
        return 0;
    const double twoPi = 6.2831854820251465;
    const double x = _globalX * 0.1, y = _globalY * 0.1;
    // The fractional part makes the pattern repeat every 10 units of x and y, and keeps the sine
    // arguments small however large the coordinates are.
    const double u = (x - std::floor(x)) * twoPi;
    const double w = (y - std::floor(y)) * twoPi;
    const double h = std::sin(2 * w) + std::sin(5 * w) + std::sin(9 * w * u) + std::sin(17 * w) +
                     (std::sin(7 * u) + std::sin(u) + std::sin(8 * u) + std::sin(13 * u));
    // Eight sines times 0.125 stay within -1 and 1, so the bump lies within 0.4 times the
    // bumpiness; a bumpiness of 0.5 gives at most 0.2 up or down.
    return float(h * 0.125 * _groundBumpiness * 0.4);
}

float Gear::frictionReduction() const
{
    // At full compression the factor is 1, and it falls towards 1 - _reduceFrictionByExtension as
    // the leg extends. With a reduction of 0.5 and half compression it is 0.5 * 0.5 + 0.5 = 0.75.
    // The clamp keeps a reduction above 1 from turning friction into thrust.
    const float r = (1 - _reduceFrictionByExtension) * (1 - _frac) + _frac;
    return std::clamp(r, 0.0f, 1.0f);
}

float Gear::frictionSolid(float wgt, float v) const
{
    // Below 0.1 the friction grows linearly from zero, so it does not jump between full forces of
    // opposite sign around standstill. At 0.05 it is half of wgt * _sfric. The price is that a
    // gear at rest is not held, which is what the stiction model is for.
    const float a = std::fabs(v);
    return a < 0.1f ? a * 10 * wgt * _sfric : wgt * _dfric;
}

float Gear::frictionFluid(float wgt, float v) const
{
    const float a = std::fabs(v);
    return a < 0.01f ? a * 100 * wgt * _sfric : wgt * _dfric * v * v * 0.01f;
}

// Builds wheel axes in the ground plane from the ground normal and the body's forward axis. On
// level ground, up (0, 0, 1) crossed with x (1, 0, 0) gives an axle of (0, 1, 0), to the left, and
// axle crossed with up gives roll (1, 0, 0), forward.
Gear::Axes Gear::wheelAxes(const float n[3]) const
{
    Axes a;
    const float up[3] = {-n[0], -n[1], -n[2]};
    const float x[3] = {1, 0, 0};
    float tmp[3];
    Math::cross3(up, x, tmp);
    Math::unit3(tmp, a.axle);
    Math::cross3(a.axle, up, a.roll);
    // Turns both axes about the body's z axis. A positive _rot takes forward (1, 0) to (cos,
    // -sin), which is to the right, as y points left.
    if (_rot != 0) {
        const float c = std::cos(_rot), sn = std::sin(_rot);
        for (float* v : {a.roll, a.axle}) {
            const float vx = v[0], vy = v[1];
            v[0] = vx * c + vy * sn;
            v[1] = vy * c - vx * sn;
        }
    }
    return a;
}

void Gear::calcForce(Ground* ground, RigidBody* body, State* s, const float v[3], const float rot[3])
{
    Math::zero3(_force);
    Math::zero3(_contact);

    if (_extension < 1) {
        _wow = 0;
        _frac = 0;
        return;
    }
    // The gear must be enabled for the kind of ground under it, water or solid; on the other kind
    // it acts as if it were in the air.
    if (!((_onWater && !_groundIsSolid) || (_onSolid && _groundIsSolid))) {
        _wow = 0;
        _frac = 0;
        _compressDist = 0;
        _casterAngle = 0;
        _rollSpeed = 0;
        return;
    }

    float plane[4];
    s->groundPlaneInBody(_globalGround, plane);
    const float* n = plane; // points into the ground
    float gvel[3];
    Math::vmul33(s->orient, _globalVel, gvel);

    // Height of the uncompressed gear point over the ground. The normal points down, so a positive
    // value means clear of the ground and a negative one means pushed in.
    float a = plane[3] - Math::dot3(n, _pos);
    float bump = 0;
    // The sines are worked out only near the ground. A bump reaches 0.4 at a bumpiness of 1, so
    // from higher up it could not bring about a contact there.
    if (a < 0.4f) {
        bump = getBumpAltitude();
        a += bump;
    }
    _compressDist = -a;
    // In the air _rollSpeed is kept on purpose of integrate, which runs it down from the last
    // speed on the ground.
    if (a > 0) {
        _wow = 0;
        _frac = 0;
        _compressDist = 0;
        _casterAngle = 0;
        return;
    }

    float full[3];
    Math::add3(_pos, _cmpr, full);
    // Height of the fully compressed end. The ground cuts the travel between the two ends: with a
    // = -0.1 and b = 0.3 the fraction is -0.1 / -0.4 = 0.25. When this end is below the ground
    // too, the travel is used up and the fraction is 1.
    const float b = plane[3] - Math::dot3(n, full) + bump;
    _frac = b < 0 ? 1.0f : a / (a - b);

    float cmpr[3];
    Math::mul3(_frac, _cmpr, cmpr);
    Math::add3(_pos, cmpr, _contact);
    const float len = Math::mag3(_cmpr);
    float cdir[3];
    Math::unit3(_cmpr, cdir); // a gear without travel has no direction and gives no force

    float cv[3];
    body->pointVelocity(_contact, rot, cv);
    Math::add3(cv, v, cv);
    // The friction and damping need the speed over the ground, so the ground's own motion, as on a
    // moving deck, is taken out here.
    Math::sub3(cv, gvel, cv);

    _frac = std::min(1.0f, _frac);
    float fraction;
    // Past a fifth of the travel the initial load simply adds to the compression: at 0.5 with a
    // load of 0.2 the spring pushes as if at 0.7.
    if (double(_frac) > 0.2 || _initialLoad == 0)
        fraction = _frac + _initialLoad;
    else
        fraction = 75 * (_initialLoad + _frac) * _frac * _frac - 250 * _frac * _frac * _frac;

    float fmag = fraction * len * _spring;
    if (_speedPlaning > 0) {
        const float vel = Math::mag3(cv);
        if (vel < _speedPlaning) {
            // Below planing speed the spring fades from _sfactor times its force at rest to its
            // full force. With a factor of 0.4 at half the planing speed it gives 0.4 * 0.5 + 0.5
            // = 0.7 of the force.
            const float k = vel / _speedPlaning;
            fmag = fmag * _sfactor * (1 - k) + fmag * k;
        }
    }

    const float cn = Math::dot3(cdir, n);
    float damp = Math::dot3(cv, n) * cn * _damp;
    // Damping may at most cancel or double the spring force. With a spring force of 1000 and a
    // damping of 1500 on rebound the sum is 0 instead of -500, so the gear never pulls the
    // aircraft towards the ground.
    damp = std::clamp(damp, -std::fabs(fmag), std::fabs(fmag));
    const float f = (fmag - damp) * cn;
    Math::mul3(f, n, _force);
    _wow = -f;

    const Axes axes = wheelAxes(n);
    const float up[3] = {-n[0], -n[1], -n[2]};
    const float fn = Math::dot3(up, _force);
    const float vr = Math::dot3(cv, axes.roll);
    const float vl = Math::dot3(cv, axes.axle);

    // A castering wheel follows the motion and leaves before any friction is added, so its force
    // is the normal one alone. Below 0.05 the direction of motion is mostly noise, and the last
    // angle is kept.
    if (_castering) {
        _rollSpeed = std::sqrt(vr * vr + vl * vl);
        if (_rollSpeed > 0.05f)
            _casterAngle = std::atan2(vl, vr);
        return;
    }
    _rollSpeed = vr;
    _casterAngle = _rot;

    float fric[3] = {0, 0, 0};
    if (!_stiction) {
        calcFriction(fn, vr, vl, axes, fric);
    } else if (!_groundIsSolid) {
        calcStictionFluid(fn, vr, vl, axes, fric);
    } else {
        // The anchor lives on the ground body under the gear: ask where that body is at the
        // time of this sample.
        double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // The identity stays in place without a ground, or when getBody fills nothing in, as in
        // the base Ground; the anchor is then simply a global point. The pose is kept in _bodyR
        // and _bodyT for updateStuckPoint.
        double lin[3], ang[3];
        if (ground)
            ground->getBody(s->dt, m, lin, ang, _body);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                _bodyR[r][c] = m[4 * r + c];
            _bodyT[r] = m[12 + r];
        }
        float anchor[3];
        stuckPointInBody(s, anchor);
        calcStictionSolid(fn, cv, axes, anchor, fric);
    }
    Math::add3(_force, fric, _force);
}

void Gear::calcFriction(float wgt, float vr, float vl, const Axes& axes, float out[3]) const
{
    float fr, fl;
    if (_groundIsSolid) {
        // The brake blends rolling into sliding friction: with 0.02, 1.0 and half brake the factor
        // is 0.51. Sideways the wheel cannot roll, so the full friction factor applies there.
        fr = float(((1 - _brake) * _groundRollingFriction + _brake * _groundFrictionFactor) * frictionSolid(wgt, vr));
        fl = float(_groundFrictionFactor * frictionSolid(wgt, vl));
    } else {
        fr = float(_groundFrictionFactor * frictionFluid(wgt, vr));
        fl = float(10 * _groundFrictionFactor * frictionFluid(wgt, vl));
    }
    const float r = frictionReduction();
    for (int i = 0; i < 3; ++i)
        out[i] = (against(vr, fr) * axes.roll[i] + against(vl, fl) * axes.axle[i]) * r;
}

// A fluid has no point to hold on to, so no anchor is used. The drag is that of calcFriction on
// fluid ground, without the reduction by extension.
void Gear::calcStictionFluid(float wgt, float vr, float vl, const Axes& axes, float out[3]) const
{
    const float fr = float(_groundFrictionFactor * frictionFluid(wgt, vr));
    const float fl = float(10 * _groundFrictionFactor * frictionFluid(wgt, vl));
    for (int i = 0; i < 3; ++i)
        out[i] = against(vr, fr) * axes.roll[i] + against(vl, fl) * axes.axle[i];
}

void Gear::stuckPointInBody(const State* s, float out[3]) const
{
    // Row-vector convention, as in Ground::getBody: world = _stuck * R + T. The pose is the one
    // stored by the last calcForce.
    double w[3];
    for (int c = 0; c < 3; ++c)
        w[c] = _stuck[0] * _bodyR[0][c] + _stuck[1] * _bodyR[1][c] + _stuck[2] * _bodyR[2][c] + _bodyT[c];
    s->posGlobalToLocal(w, out);
}

void Gear::calcStictionSolid(float wgt, const float u[3], const Axes& axes, const float anchor[3], float out[3])
{
    const float K = _stictionLimit;
    const float ms = _sfric, md = _dfric;
    const float phi = float(_groundFrictionFactor), rho = float(_groundRollingFriction);
    float B = _brake;

    float d[3];
    Math::sub3(_contact, anchor, d);
    const float dR = Math::dot3(axes.roll, d), dA = Math::dot3(axes.axle, d);
    const float vR = Math::dot3(u, axes.roll), vA = Math::dot3(u, axes.axle);
    _rollingSlide = _fullSlide = false;

    // The offset along the roll direction counts by the brake share, as a free wheel rolls away
    // from its anchor without sliding. An anchor left far behind, as after a new touchdown,
    // exceeds the limit and is caught up by updateStuckPoint.
    if (std::sqrt((B / ms) * dR * dR + dA * dA) > K) {
        if (_stictionAbsolute && std::fabs(dA) < K) {
            // Hold laterally by easing the brake rather than letting the wheel slide.
            const float limit = ms - (std::fabs(dA) / K) * ms;
            if (B > limit) {
                _brake = limit;
                B = limit;
            }
        } else {
            _fullSlide = true;
        }
    }

    float rolling = 0, lateral = 0;
    if (!_fullSlide) {
        const float Q = B > ms ? 1.0f : B / ms;
        const float P = std::fabs(dR / K * wgt * ms);
        // P exceeds the brake's hold when |dR| / K is greater than Q. At half hold, an offset of
        // 0.2 K is held by the brake and one of 0.6 K rolls.
        if (std::fabs(dR) > K || P > Q * wgt * ms) {
            _rollingSlide = true;
            rolling = against(vR, wgt * ms * (rho + B * phi));
        } else {
            // The hold is a spring towards the anchor plus damping: sigma adds to the pull while
            // the wheel moves away from the anchor and takes from it on the way back.
            const float sigma = vR * dR > 0 ? 1.0f : -1.0f;
            rolling = against(dR, (sigma * std::fabs(vR * wgt * ms) + P) * ((1 - Q) * rho + Q * phi));
        }
        const float sigmaA = vA * dA > 0 ? 1.0f : -1.0f;
        lateral = against(dA, (sigmaA * std::fabs(vA * wgt * ms) + std::fabs(dA / K * wgt * ms)) * phi);
        float total[3];
        for (int i = 0; i < 3; ++i)
            total[i] = axes.roll[i] * rolling + axes.axle[i] * lateral;
        // The two directions share one friction limit, so a wheel that holds in each alone can
        // still break away when both are added.
        if (Math::mag3(total) > wgt * ms * phi) {
            _rollingSlide = false;
            _fullSlide = true;
        }
    }
    if (_fullSlide) {
        float e[3];
        Math::unit3(d, e);
        const float Q = B > md ? 1.0f : B / md;
        rolling = against(vR, std::fabs(Math::dot3(e, axes.roll)) * wgt * md * ((1 - Q) * rho + Q * phi));
        lateral = against(vA, (std::fabs(Math::dot3(e, axes.axle)) * Q + 1 - Q) * wgt * md * phi);
    }
    const float r = frictionReduction();
    for (int i = 0; i < 3; ++i)
        out[i] = (axes.roll[i] * rolling + axes.axle[i] * lateral) * r;
}

void Gear::updateStuckPoint(const State* s)
{
    // While the wheel holds, the anchor must stay put; moving it would let the aircraft creep
    // under a steady load.
    if (!_rollingSlide && !_fullSlide)
        return;
    float anchor[3];
    stuckPointInBody(s, anchor);
    float plane[4];
    s->groundPlaneInBody(_globalGround, plane);
    const Axes axes = wheelAxes(plane);

    if (_rollingSlide) {
        float d[3];
        Math::sub3(_contact, anchor, d);
        const float dA = Math::dot3(axes.axle, d), dR = Math::dot3(axes.roll, d);
        // A rolling wheel works off its sideways offset at up to 5 degrees, reached at the
        // stiction limit. There tan is about 0.087, so 0.1 of rolling takes 0.0087 off the offset.
        // The sign of t follows dA, so the offset shrinks on either side.
        const float t = std::tan(dA / _stictionLimit * 5 * 0.01745329238474369f);
        for (int i = 0; i < 3; ++i)
            anchor[i] = _contact[i] - axes.axle[i] * (dA - std::fabs(dR) * t);
    } else {
        Math::set3(_contact, anchor);
    }

    double w[3];
    s->posLocalToGlobal(anchor, w);
    for (int i = 0; i < 3; ++i)
        w[i] -= _bodyT[i];
    // Back into the ground body's frame: the transpose of its rotation.
    for (int r = 0; r < 3; ++r)
        _stuck[r] = w[0] * _bodyR[r][0] + w[1] * _bodyR[r][1] + w[2] * _bodyR[r][2];
}

void Gear::integrate(float dt)
{
    // Unbraked, a wheel loses 13 per second, so one at 26 stops after two seconds; the full brake
    // takes 1313 per second. The floor at 0 keeps it from spinning backwards.
    if (_rollSpeed > 0)
        _rollSpeed = std::max(0.0f, _rollSpeed - (_brake * 1300 + 13) * dt);
}

} // namespace zelsim
