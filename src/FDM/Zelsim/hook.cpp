/*
 * Computes the forces of an arresting hook and of a catapult launch bar with its holdback, all in
 * the aircraft's body frame. Each calcForce swings its arm to the commanded extension, lets the
 * ground push it back up, then takes the tip to global coordinates to ask Ground about wires or
 * catapults. Ground's answer is turned into the body frame, where the pull is worked out and
 * stored for getForce. So setGlobalGround comes before calcForce, and getForce after it. Whether a
 * wire is caught, and how far a launch has got, carries over between calls.
 */
#include "src/FDM/Zelsim/hook.hpp"

#include "src/FDM/Zelsim/ground.hpp"
#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/rigid_body.hpp"

#include <algorithm>
#include <cmath>

namespace zelsim {

namespace {
constexpr float kHalfPi = 1.5707964f;

// The extension that puts a device's tip on the ground: `sign` picks the hook's (backwards,
// +1) or the bar's (forwards, -1) geometry. Returns false when the ground does not limit it.
bool groundLimit(const float g[4], const float hinge[3], float length, float up, float down, bool backwards,
                 float& out)
{
    // Without length there is no tip to limit, and equal angles would divide by zero below.
    if (length <= 0 || down == up)
        return false;
    // The plane's normal points into the ground, so the height is positive while the hinge is
    // above it. On level ground r equals this height; roll lengthens it, since the arm swings in
    // the body's own x-z plane.
    const float height = g[3] - Math::dot3(g, hinge);
    const float r = g[2] == 0 ? length : -(std::sqrt(g[2] * g[2] + g[1] * g[1]) * height / g[2]);
    // The arm cannot touch ground that is at least its own length away. The negated test also
    // turns away a NaN.
    if (!(r < length))
        return false;
    const float a = std::atan2(g[2], g[0]);
    // The upper bound already holds here; the lower one keeps asin defined when the hinge itself
    // is far under the plane.
    const float s = std::asin(std::max(-1.0f, r / length));
    // On level ground both forms reduce to (s - up) / (down - up). With length 2, height 1, up 0
    // and down 60 degrees, s is 30 degrees and the extension is 0.5.
    out = backwards ? (a + s + kHalfPi - up) / (down - up) : (-(a - s + kHalfPi) - up) / (down - up);
    return true;
}

bool below(const float g[4], const float q[3]) { return g[3] - Math::dot3(g, q) < 0; }

void toBody(const State* s, const double global[3], float out[3]) { s->posGlobalToLocal(global, out); }
} // namespace

// ---- Hook ----

void Hook::setPosition(const float pos[3]) { Math::set3(pos, _pos); }

void Hook::setGlobalGround(const double plane[4])
{
    for (int i = 0; i < 4; ++i)
        _globalGround[i] = plane[i];
}

void Hook::getForce(float force[3], float off[3]) const
{
    Math::set3(_force, force);
    Math::set3(_pos, off);
}

void Hook::tip(float out[3]) const
{
    // The angle is measured from straight back, and a positive one lowers the tip.
    out[0] = _pos[0] - std::cos(_ang) * _length;
    out[1] = _pos[1];
    out[2] = _pos[2] - std::sin(_ang) * _length;
}

void Hook::getTipGlobalPosition(const State* s, double out[3])
{
    // Refreshes _ang from _frac, so the result includes the ground limit found by the last
    // calcForce.
    _ang = _upAng + (_downAng - _upAng) * _frac;
    float t[3];
    tip(t);
    s->posLocalToGlobal(t, out);
}

void Hook::calcForce(Ground* ground, const RigidBody* body, const State* s, const float lrot[3], const float lv[3])
{
    Math::zero3(_force);
    if (_extension <= 0) {
        _frac = 0;
        _ang = _upAng;
        return;
    }
    _frac = _extension;
    float g[4];
    s->groundPlaneInBody(_globalGround, g);
    _ang = _upAng + (_downAng - _upAng) * _frac;
    float t[3];
    tip(t);
    float limited;
    // The ground can only raise the hook: the clamp never lets it go lower than the commanded
    // extension.
    if (below(g, t) && groundLimit(g, _pos, _length, _upAng, _downAng, true, limited))
        _frac = std::clamp(limited, 0.0f, _extension);
    _ang = _upAng + (_downAng - _upAng) * _frac;
    tip(t);

    double newHinge[3], newTip[3];
    s->posLocalToGlobal(_pos, newHinge);
    s->posLocalToGlobal(t, newTip);
    // The quad is the area swept by the hook since the previous call, its corners in order around
    // the edge. Testing the area rather than the tip keeps a fast hook from jumping over a wire
    // between two calls, but needs one earlier position.
    if (!_caught && _hasOld) {
        double quad[4][3];
        for (int i = 0; i < 3; ++i) {
            quad[0][i] = newTip[i];
            quad[1][i] = newHinge[i];
            quad[2][i] = _oldHinge[i];
            quad[3][i] = _oldTip[i];
        }
        if (ground->caughtWire(quad))
            _caught = true;
    }
    for (int i = 0; i < 3; ++i) {
        _oldHinge[i] = newHinge[i];
        _oldTip[i] = newTip[i];
    }
    _hasOld = true;
    if (!_caught)
        return;

    double end[2][3];
    float vel[2][3];
    ground->getWire(end, vel);
    float e0[3], e1[3], v0[3], v1[3];
    toBody(s, end[0], e0);
    toBody(s, end[1], e1);
    Math::vmul33(s->orient, vel[0], v0);
    Math::vmul33(s->orient, vel[1], v1);
    float u0[3], u1[3];
    Math::sub3(_pos, e0, u0);
    Math::sub3(_pos, e1, u1);
    const float l0 = Math::mag3(u0), l1 = Math::mag3(u1);
    if (l0 > 0)
        Math::mul3(1 / l0, u0, u0);
    if (l1 > 0)
        Math::mul3(1 / l1, u1, u1);
    float hv[3];
    body->pointVelocity(_pos, lrot, hv);
    Math::add3(hv, lv, hv);
    float d0[3], d1[3];
    Math::sub3(hv, v0, d0);
    Math::sub3(hv, v1, d1);
    // Mean speed at which the hook moves away from the two wire ends. Once it is no longer
    // positive the wire has stopped the aircraft and is let go.
    const float payout = (Math::dot3(d1, u1) + Math::dot3(d0, u0)) * 0.5f;
    if (payout <= 0) {
        _caught = false;
        ground->releaseWire();
        return;
    }
    // The pull grows with mass, wire length and payout speed. With both lengths 35 and payout 50
    // the factor is 1 + 1 + 10 = 12 times the mass, applied along each unit vector towards its
    // wire end.
    const float f = -body->getTotalMass() * ((l0 + l1) / 70 + 1 + 0.2f * payout);
    float sum[3];
    Math::add3(u0, u1, sum);
    Math::mul3(f, sum, _force);
    _force[1] = 0;
}

// ---- Launch bar ----

void Launchbar::setLaunchbarMount(const float pos[3]) { Math::set3(pos, _launchbarMount); }
void Launchbar::setHoldbackMount(const float pos[3]) { Math::set3(pos, _holdbackMount); }

void Launchbar::setGlobalGround(const double plane[4])
{
    for (int i = 0; i < 4; ++i)
        _globalGround[i] = plane[i];
}

const char* Launchbar::getState() const
{
    switch (_state) {
    case ENGAGED: return "Engaged";
    case LAUNCH: return "Launching";
    case COMPLETED: return "Completed";
    default: return "Disengaged";
    }
}

void Launchbar::getForce(float forceBar[3], float offBar[3], float forceHold[3], float offHold[3]) const
{
    Math::set3(_forceBar, forceBar);
    Math::set3(_launchbarMount, offBar);
    Math::set3(_forceHold, forceHold);
    Math::set3(_holdbackMount, offHold);
}

void Launchbar::barTip(float out[3]) const
{
    out[0] = _launchbarMount[0] + std::cos(_ang) * _length;
    out[1] = _launchbarMount[1];
    out[2] = _launchbarMount[2] - std::sin(_ang) * _length;
}

void Launchbar::holdbackTip(float out[3]) const
{
    out[0] = _holdbackMount[0] - std::cos(_hbAng) * _holdbackLength;
    out[1] = _holdbackMount[1];
    out[2] = _holdbackMount[2] - std::sin(_hbAng) * _holdbackLength;
}

void Launchbar::getTipGlobalPosition(const State* s, double out[3])
{
    _ang = _upAng + (_downAng - _upAng) * _frac;
    float t[3];
    barTip(t);
    s->posLocalToGlobal(t, out);
}

void Launchbar::calcForce(Ground* ground, const RigidBody* body, const State* s)
{
    Math::zero3(_forceBar);
    Math::zero3(_forceHold);
    // From engagement until the bar is free again the commanded extension is overridden, so
    // raising the bar cannot skip the launch through the early return below.
    if (_state != UNMOUNTED)
        _extension = 1;
    if (_extension <= 0) {
        _frac = _holdbackFrac = 0;
        _ang = _hbAng = _upAng;
        return;
    }
    float g[4];
    s->groundPlaneInBody(_globalGround, g);

    _frac = _extension;
    _ang = _upAng + (_downAng - _upAng) * _frac;
    float t[3];
    barTip(t);
    float limited;
    if (below(g, t) && groundLimit(g, _launchbarMount, _length, _upAng, _downAng, false, limited))
        _frac = std::clamp(limited, 0.0f, _extension);

    _holdbackFrac = _extension;
    // _ang still holds the angle at full extension here. It must not take the bar's ground limit
    // before this copy, because the holdback has its own mount, length and limit.
    _hbAng = _ang;
    float h[3];
    holdbackTip(h);
    if (below(g, h) && groundLimit(g, _holdbackMount, _holdbackLength, _upAng, _downAng, true, limited))
        _holdbackFrac = std::clamp(limited, 0.0f, _extension);
    _hbAng = _upAng + (_downAng - _upAng) * _holdbackFrac;
    _ang = _upAng + (_downAng - _upAng) * _frac;
    barTip(t);

    double gtip[3];
    s->posLocalToGlobal(t, gtip);
    double end[2][3];
    float vel[2][3];
    const float dist = ground->getCatapult(gtip, end, vel);
    // With no catapult this near, the forces stay zero and the state is kept.
    if (dist > 1000)
        return;

    float c0[3], c1[3], w0[3], w1[3], d[3];
    toBody(s, end[0], c0);
    toBody(s, end[1], c1);
    Math::vmul33(s->orient, vel[0], w0);
    Math::vmul33(s->orient, vel[1], w1);
    Math::sub3(c1, c0, d);
    const float dl = Math::mag3(d);
    if (dl <= 0)
        return;
    float tc[3];
    Math::sub3(t, c0, tc);
    // Position of the bar tip along the catapult, 0 at end[0] and 1 at end[1], held within the
    // track.
    const float frac = std::clamp(Math::dot3(tc, d) / dl / dl, 0.0f, 1.0f);
    float catVel[3];
    for (int i = 0; i < 3; ++i)
        catVel[i] = frac * w0[i] + (1 - frac) * w1[i];
    float onCat[3], u[3];
    for (int i = 0; i < 3; ++i)
        onCat[i] = c0[i] + frac * d[i];
    Math::sub3(onCat, _launchbarMount, u);
    Math::unit3(u, u);

    float lrot[3], lv[3];
    Math::vmul33(s->orient, s->rot, lrot);
    Math::vmul33(s->orient, s->v, lv);
    const float m = body->getTotalMass();

    if (_state == UNMOUNTED) {
        if (dist >= 0.6f)
            return;
        float tv[3], rel[3];
        body->pointVelocity(t, lrot, tv);
        Math::add3(tv, lv, tv);
        Math::sub3(tv, catVel, rel);
        if (Math::mag3(rel) > 0.2f)
            return;
        double ghb[3];
        s->posLocalToGlobal(_holdbackMount, ghb);
        double hend[2][3];
        float hvel[2][3];
        const float ch = ground->getCatapult(ghb, hend, hvel);
        // Pythagoras with the holdback as hypotenuse and the mount's distance from the catapult as
        // one side; a negative value means the holdback is too short to reach.
        const float reach = _holdbackLength * _holdbackLength - ch * ch;
        if (reach < 0)
            return;
        float hc[3];
        Math::sub3(_holdbackMount, c0, hc);
        // Anchors the holdback behind its mount, as a fraction of the track. With length 2 and
        // distance 1.2 it reaches back 1.6; a mount 11.6 along a track of 100 gives 0.1, which
        // engages.
        _pos_on_cat = (Math::dot3(hc, d) / dl - std::sqrt(reach)) / dl;
        if (_pos_on_cat >= 0 && _pos_on_cat <= 0.4f)
            _state = ENGAGED;
        return;
    }

    const float q = std::clamp(_pos_on_cat, 0.0f, 1.0f);
    float hbVel[3], hbVec[3];
    for (int i = 0; i < 3; ++i) {
        hbVel[i] = q * w0[i] + (1 - q) * w1[i];
        hbVec[i] = c0[i] + q * d[i] - _holdbackMount[i];
    }
    const float hbLen = Math::mag3(hbVec);
    if (_state == ENGAGED) {
        // Forces in these branches are per unit of mass until the scaling at the end.
        Math::mul3(2, u, _forceBar);
        // The holdback only pulls, as a damped spring, once stretched past its length. At rest, a
        // stretch of 0.2 gives 2, which matches the size of the bar's pull.
        if (hbLen > _holdbackLength) {
            float pv[3];
            body->pointVelocity(_holdbackMount, lrot, pv);
            Math::add3(pv, lv, pv);
            for (int i = 0; i < 3; ++i)
                _forceHold[i] = 10 * (hbLen - _holdbackLength) * hbVec[i] / hbLen - 2 * (pv[i] - hbVel[i]);
        }
        if (_launchCmd) {
            _state = LAUNCH;
            _strop = false;
        }
    } else if (_state == LAUNCH) {
        // The holdback force stays at the zero set above, so nothing opposes the bar during the
        // launch.
        Math::mul3(100 * _acceleration, u, _forceBar);
        if (dist > 1.0f)
            _state = COMPLETED;
    } else if (_state == COMPLETED) {
        // The extension is forced to 1 here, so _frac passes 0.8 only when the ground no longer
        // holds the bar up. Until then the bar cannot engage again.
        if (_frac > 0.8f) {
            _state = UNMOUNTED;
            _strop = true;
        }
    }
    Math::mul3(m, _forceBar, _forceBar);
    Math::mul3(m, _forceHold, _forceHold);
}

} // namespace zelsim
