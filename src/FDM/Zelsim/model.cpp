/*
 * Gathers the forces and torques of the aircraft's parts on one body and carries what they share
 * between evaluations. updateGround, which iterate does not call, stores the ground planes;
 * iterate then advances thrusters, gear and hitches once and starts the integrator, which calls
 * calcForces for each sample and newState at the end. calcForces adds onto _body, which the
 * integrator has just reset, and leaves its figures in _out for newState to publish. The
 * thrusters' gyro and torque sums are made once in initIteration and stay fixed through the step.
 */
#include "src/FDM/Zelsim/model.hpp"

#include "src/FDM/Zelsim/gear.hpp"
#include "src/FDM/Zelsim/hitch.hpp"
#include "src/FDM/Zelsim/hook.hpp"
#include "src/FDM/Zelsim/glue.hpp"
#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/property_root.hpp"
#include "src/FDM/Zelsim/surface.hpp"
#include "src/FDM/Zelsim/thruster.hpp"
#include "src/FDM/Zelsim/turbulence.hpp"

#include <cmath>

namespace zelsim {

namespace {
constexpr float kGravity = 9.8f;
constexpr float kCrashDepth = -1.0f;
} // namespace

// Members are initialised in declaration order, so _integrator gets the address of _body before
// _body is constructed; its constructor may only store that pointer. _s must stay declared after
// _integrator, which it points into.
Model::Model() : _integrator(this, &_body), _s(_integrator.getState()), _ground(std::make_unique<Ground>())
{
    KSPropertyNode* root = propertyRoot();
    auto node = [root](const char* path) { return KSPropertyNode_ptr(root->getNode(path, true)); };
    _fDragN = node("fdm/zelsim/forces/f-x-drag");
    _fSideN = node("fdm/zelsim/forces/f-y-side");
    _fLiftN = node("fdm/zelsim/forces/f-z-lift");
    _gravXN = node("fdm/zelsim/forces/gravity-x");
    _gravYN = node("fdm/zelsim/forces/gravity-y");
    _gravZN = node("fdm/zelsim/forces/gravity-z");
    _fSumXN = node("fdm/zelsim/forces/f-sum-x");
    _fSumYN = node("fdm/zelsim/forces/f-sum-y");
    _fSumZN = node("fdm/zelsim/forces/f-sum-z");
    _geFxN = node("fdm/zelsim/debug/ground-effect/ge-f-x");
    _geFyN = node("fdm/zelsim/debug/ground-effect/ge-f-y");
    _geFzN = node("fdm/zelsim/debug/ground-effect/ge-f-z");
    _wingGndDistN = node("fdm/zelsim/debug/ground-effect/wing-gnd-dist");
}

// Defaulted here, where Hitch is a complete type: the header only declares it, and the unique_ptr
// elements could not delete it there.
Model::~Model() = default;

void Model::setState(const State& s)
{
    _integrator.setState(s);
    // newState may have pointed _s at a caller's object; this returns it to the integrator's own
    // copy.
    _s = _integrator.getState();
}

void Model::setGroundCallback(std::unique_ptr<Ground> ground)
{
    // A null argument installs a plain Ground, so _ground is never null and the queries need no
    // check. The old object is deleted, and pointers from getGroundCallback end with it.
    _ground = ground ? std::move(ground) : std::make_unique<Ground>();
}

void Model::setGroundEffect(const float pos[3], float span, float mul)
{
    Math::set3(pos, _wingCenter);
    _groundEffectSpan = span;
    _groundEffect = mul;
}

void Model::setAir(float pressure, float temperature, float density)
{
    _air.pressure = pressure;
    _air.temperature = temperature;
    _air.density = density;
}

void Model::setWind(const float wind[3]) { Math::set3(wind, _wind); }

int Model::addThruster(Thruster* thruster)
{
    ThrustRec t{thruster, {0, 0, 0}};
    // The position is read once, here: a thruster moved later keeps its old point for wind and
    // force.
    thruster->getPosition(t.cg);
    _thrusters.push_back(t);
    return int(_thrusters.size()) - 1;
}

Hitch* Model::addHitch(std::unique_ptr<Hitch> hitch)
{
    _hitches.push_back(std::move(hitch));
    return _hitches.back().get();
}

int Model::addGear(Gear* gear)
{
    _gears.push_back(gear);
    return int(_gears.size()) - 1;
}

void Model::getGroundPlane(double plane[4]) const
{
    for (int i = 0; i < 4; ++i)
        plane[i] = _groundPlane[i];
}

// Signed distance from the plane stored by the last updateGround, negative below it. The initial
// plane (0, 0, 1, −100000) gives 100000 for a position with z = 0, so before the first query that
// point counts as high up.
float Model::groundHeight(const State* s) const
{
    return float(_groundPlane[0] * s->pos[0] + _groundPlane[1] * s->pos[1] + _groundPlane[2] * s->pos[2] -
                 _groundPlane[3]);
}

void Model::getThrust(float out[3]) const
{
    Math::zero3(out);
    for (const ThrustRec& t : _thrusters) {
        float thrust[3];
        t.thruster->getThrust(thrust);
        Math::add3(out, thrust, out);
    }
}

void Model::initIteration()
{
    Math::zero3(_gyro);
    Math::zero3(_torque);

    const float alt = std::fabs(groundHeight(_s));
    const float dt = _integrator.getInterval();
    for (const ThrustRec& t : _thrusters) {
        float wind[3];
        localWind(t.cg, _s, wind, alt);
        // Wind and air go in before integrate, and torque and gyro are read after it, so the sums
        // belong to the thruster's new state.
        t.thruster->setWind(wind);
        t.thruster->setAir(_air.pressure, _air.temperature, _air.density);
        t.thruster->integrate(dt);

        float v[3];
        t.thruster->getTorque(v);
        Math::add3(_torque, v, _torque);
        t.thruster->getGyro(v);
        Math::add3(_gyro, v, _gyro);
    }

    if (_turb) {
        float drift[3];
        // The turbulence drifts with the steady wind: 10 m/s over a step of 0.05 s shifts it by
        // 0.5 m.
        Math::mul3(dt, _wind, drift);
        _turb->offset(drift);
    }

    for (Gear* g : _gears)
        g->integrate(dt);
    for (auto& h : _hitches)
        h->update(dt);
}

void Model::iterate()
{
    initIteration();
    if (_rotorgear.isInUse()) {
        float rot[3];
        Math::vmul33(_s->orient, _s->rot, rot);
        // Rate times interval: the angle the body turns through in this step, as a vector in body
        // axes.
        Math::mul3(_integrator.getInterval(), rot, rot);
        _rotorgear.startStep(rot, _integrator.getInterval());
    }
    _body.recalc();
    _integrator.calcNewInterval();
}

void Model::bodyMotion(const State* s, BodyMotion& m) const
{
    Math::vmul33(s->orient, _wind, m.air);
    Math::vmul33(s->orient, s->rot, m.rot);
    Math::vmul33(s->orient, s->v, m.v);
}

void Model::localWind(const float pos[3], const State* s, float out[3], float alt, bool isRotorPart) const
{
    BodyMotion m;
    bodyMotion(s, m);
    localWind(pos, s, m, out, alt, isRotorPart);
}

// The result is the air's velocity less that of the body point. Flying forward at 50 m/s into a
// headwind of 10 m/s gives −60 along x.
void Model::localWind(const float pos[3], const State* s, const BodyMotion& m, float out[3], float alt,
                      bool isRotorPart) const
{
    float bodyAir[3];
    if (_turb) {
        // Turbulence depends on the place and comes in earth axes, so it joins _wind before the
        // turn into body axes, and m.air goes unused on this path.
        double gpos[3];
        s->posLocalToGlobal(pos, gpos);
        float up[3], air[3];
        Glue::geodUp(gpos, up);
        _turb->getTurbulence(gpos, alt, up, air);
        Math::add3(air, _wind, air);
        Math::vmul33(s->orient, air, bodyAir);
    } else {
        Math::set3(m.air, bodyAir);
    }
    float pv[3];
    _body.pointVelocity(pos, m.rot, pv);
    for (int i = 0; i < 3; ++i)
        out[i] = bodyAir[i] - pv[i] - m.v[i];
    // The rotors blow onto everything but themselves.
    if (_rotorgear.isInUse() && !isRotorPart) {
        float down[3];
        _rotorgear.downwashAt(pos, m.v, down);
        Math::add3(out, down, out);
    }
}

void Model::rotorForces(State* s, const BodyMotion& m, float alt)
{
    const float rho = _air.density;
    for (const auto& rp : _rotorgear.rotors()) {
        Rotor& r = *rp;
        float hub[3], wind[3];
        r.hubPosition(hub);
        localWind(hub, s, m, wind, alt);
        r.updateLiftFactors(wind, rho, s);
        float sum = 0;
        for (int i = 0; i < r.partCount(); ++i) {
            Rotorpart* p = r.part(i);
            float force[3], torque[3], scalar;
            // The wind is taken at the part's own position, while its force acts at
            // forceAttachPoint, which may be elsewhere.
            localWind(p->position(), s, m, wind, alt, true);
            p->computeForce(wind, rho, force, torque, scalar);
            _body.addForce(p->forceAttachPoint(), force);
            _body.addTorque(torque);
            sum += scalar;
        }
        r.setAeroTorque(sum);
    }
    if (_rotorgear.isInUse()) {
        float torque[3];
        // Comes after the loop, when each rotor has received the aerodynamic torque of this
        // evaluation.
        _rotorgear.balanceTorques(torque);
        _body.addTorque(torque);
    }
}

void Model::calcForces(State* s)
{
    _body.setGyro(_gyro);
    _body.setTorque(_torque);

    for (const ThrustRec& t : _thrusters) {
        float thrust[3];
        t.thruster->getThrust(thrust);
        _body.addForce(t.cg, thrust);
    }

    const float e = groundHeight(s);
    const float alt = std::fabs(e);
    const float ng[3] = {-float(_groundPlane[0]), -float(_groundPlane[1]), -float(_groundPlane[2])};
    float down[3];
    Math::vmul33(s->orient, ng, down);

    // Gravity along the geodetic down, at the centre of gravity.
    float up[3], grav[3], gravity[3];
    Glue::geodUp(s->pos, up);
    Math::mul3(-kGravity * _body.getTotalMass(), up, grav);
    Math::vmul33(s->orient, grav, gravity);
    _body.addForce(_body.cg(), gravity);

    float aero[3] = {0, 0, 0};
    BodyMotion m;
    bodyMotion(s, m);
    if (!_surfaces.empty()) {
        const float origin[3] = {0, 0, 0};
        float w0[3];
        localWind(origin, s, m, w0, alt);
        // One Mach number, taken at the reference origin, serves all surfaces. The temperature
        // must be above zero for the division to hold.
        const float mach = Math::mag3(w0) / std::sqrt(Atmosphere::kGammaR * _air.temperature);
        // Without turbulence or rotors the local wind is the body's air less the point's
        // motion, as localWind gives it, worked out here for every surface without a call.
        const bool stillAir = !_turb && !_rotorgear.isInUse();
        // The body's sums, the motion and the air as values of this loop: the surfaces store
        // their outputs as they go, and the compiler cannot tell that those stores leave the
        // body and the motion alone.
        RigidBody::Sums sums = _body.sums();
        const BodyMotion motion = m;
        const float rho = _air.density;
        for (Surface* sf : _surfaces) {
            float pos[3], wind[3], force[3], torque[3];
            sf->getPosition(pos);
            // Both branches must agree: a term added to localWind has to be added here too, or
            // stillAir made false for it.
            if (stillAir) {
                // pointVelocity, about the same centre of gravity.
                const float d[3] = {pos[0] - sums.cg[0], pos[1] - sums.cg[1], pos[2] - sums.cg[2]};
                // The cross product rot × d. A yaw rate of 1 rad/s and a point 2 m left of the
                // centre of gravity give pv[0] = −1 · 2 = −2: the point moves backwards, and its
                // wind gains +2 along x.
                const float pv[3] = {motion.rot[1] * d[2] - motion.rot[2] * d[1],
                                     motion.rot[2] * d[0] - motion.rot[0] * d[2],
                                     motion.rot[0] * d[1] - motion.rot[1] * d[0]};
                for (int i = 0; i < 3; ++i)
                    wind[i] = motion.air[i] - pv[i] - motion.v[i];
            } else {
                localWind(pos, s, m, wind, alt);
            }
            sf->calcForce(wind, rho, mach, force, torque);
            Math::add3(aero, force, aero);
            sums.addForce(pos, force);
            sums.addTorque(torque);
        }
        // Replaces the body's sums with the local copy, which started with thrust and gravity
        // already in it. A force added straight to _body inside the loop would be lost here.
        _body.setSums(sums);
    }
    if (_rotorgear.isInUse())
        rotorForces(s, m, alt);

    // Ground effect: near the ground the wing gets more lift along the downward normal.
    if (_groundEffectSpan != 0 && _groundEffect != 0) {
        // down is the negated ground normal in body axes. In level attitude a wing centre 1 m
        // above the origin gives a dot product of −1, hence a height of e + 1.
        const float wingHeight = e - Math::dot3(down, _wingCenter);
        float ge[3] = {0, 0, 0};
        if (wingHeight > 0 && wingHeight < _groundEffectSpan) {
            // The gain fades linearly to nothing at one span of height. With 10000 N of lift in
            // level flight, a span of 10, a height of 2.5 and a factor of 0.4, fz = −10000 · 0.75
            // · 0.4 = −3000; times down, that is 3000 N upwards.
            const float fz = Math::dot3(down, aero) * ((_groundEffectSpan - wingHeight) / _groundEffectSpan) *
                             _groundEffect;
            Math::mul3(fz, down, ge);
            _body.addForce(_body.cg(), ge);
        }
        // Stored even when zero, so that the published values fall back to 0 once the wing leaves
        // the range.
        Math::set3(ge, _out.ge);
        _out.wingHeight = wingHeight;
        _out.groundEffect = true;
    }
    Math::set3(aero, _out.aero);
    Math::set3(gravity, _out.gravity);

    float lv[3], lrot[3];
    Math::vmul33(s->orient, s->v, lv);
    Math::vmul33(s->orient, s->rot, lrot);
    for (Gear* g : _gears) {
        float force[3], contact[3];
        g->calcForce(_ground.get(), &_body, s, lv, lrot);
        g->getForce(force, contact);
        _body.addForce(contact, force);
    }
    if (_hook) {
        float force[3], contact[3];
        // The hook takes rotation before velocity, the reverse of the gear call above. Both are
        // float pointers, so the compiler would not notice a swap.
        _hook->calcForce(_ground.get(), &_body, s, lrot, lv);
        _hook->getForce(force, contact);
        _body.addForce(contact, force);
    }
    if (_launchbar) {
        float forceBar[3], offBar[3], forceHold[3], offHold[3];
        _launchbar->calcForce(_ground.get(), &_body, s);
        _launchbar->getForce(forceBar, offBar, forceHold, offHold);
        _body.addForce(offBar, forceBar);
        _body.addForce(offHold, forceHold);
    }
    for (auto& h : _hitches) {
        float force[3], pos[3];
        h->computeForce(_ground.get(), &_body, s);
        h->forceAndPosition(force, pos);
        _body.addForce(pos, force);
    }
}

void Model::publishOutputs()
{
    // These are plain body-axis components. As x points forward, drag in level flight shows as a
    // negative number.
    _fDragN->setFloatValue(_out.aero[0]);
    _fSideN->setFloatValue(_out.aero[1]);
    _fLiftN->setFloatValue(_out.aero[2]);
    _gravXN->setFloatValue(_out.gravity[0]);
    _gravYN->setFloatValue(_out.gravity[1]);
    _gravZN->setFloatValue(_out.gravity[2]);
    // The sum covers gravity and the surfaces only; thrust, rotors, contact forces and ground
    // effect are left out.
    _fSumXN->setFloatValue(_out.gravity[0] + _out.aero[0]);
    _fSumYN->setFloatValue(_out.gravity[1] + _out.aero[1]);
    _fSumZN->setFloatValue(_out.gravity[2] + _out.aero[2]);
    if (_out.groundEffect) {
        _geFxN->setFloatValue(_out.ge[0]);
        _geFyN->setFloatValue(_out.ge[1]);
        _geFzN->setFloatValue(_out.ge[2]);
        _wingGndDistN->setFloatValue(_out.wingHeight);
    }
    for (Surface* sf : _surfaces)
        sf->publishDebug();
}

void Model::newState(State* s)
{
    _s = s;
    // The outputs of the step are those of its last force evaluation, at the end of the
    // interval; they are published once here.
    publishOutputs();

    float lowest = 1e8f;
    for (Gear* g : _gears) {
        // Over ground that is not solid only contact points count. If no gear qualifies, lowest
        // stays at 1e8 and no crash can follow.
        if (!g->getGroundIsSolid() && !g->isContactPoint())
            continue;
        float pos[3], cmpr[3], c[3];
        g->getPosition(pos);
        g->getCompression(cmpr);
        Math::mul3(g->getCompressFraction(), cmpr, cmpr);
        Math::add3(pos, cmpr, c);
        double plane[4];
        g->getGlobalGround(plane);
        float cw[3];
        Math::tmul33(s->orient, c, cw);
        // The origin's height over this gear's own plane plus the wheel offset's share along the
        // normal. An origin 2 m up with the wheel 2.5 m below it gives −0.5.
        const double height = (plane[0] * s->pos[0] + plane[1] * s->pos[1] + plane[2] * s->pos[2] - plane[3]) +
                              (plane[0] * cw[0] + plane[1] * cw[1] + plane[2] * cw[2]);
        if (height < lowest)
            lowest = float(height);
    }
    for (Gear* g : _gears)
        g->updateStuckPoint(s);

    _agl = lowest;
    // A height of −1.2 is a crash, −0.5 is not. The flag is not cleared here and lasts until
    // setCrashed(false).
    if (lowest < kCrashDepth)
        _crashed = true;
}

void Model::updateGround(State* s)
{
    float vel[3];
    unsigned int body;
    _ground->getGroundPlane(s->pos, _groundPlane, vel, body);

    for (Gear* g : _gears) {
        float pos[3], cmpr[3];
        g->getPosition(pos);
        g->getCompression(cmpr);
        // The ground is looked up under the wheel as currently compressed, the same point whose
        // height newState measures.
        Math::mul3(g->getCompressFraction(), cmpr, cmpr);
        Math::add3(pos, cmpr, pos);
        double gpos[3];
        s->posLocalToGlobal(pos, gpos);

        double plane[4];
        float gvel[3] = {0, 0, 0};
        const GroundMaterial* material = nullptr;
        unsigned int id = 0;
        _ground->getGroundPlane(gpos, plane, gvel, &material, id);
        g->setGlobalGround(plane, gvel, gpos[0], gpos[1], material, id);
    }
    for (auto& h : _hitches) {
        float pos[3], gvel[3];
        h->position(pos);
        double gpos[3], plane[4];
        s->posLocalToGlobal(pos, gpos);
        unsigned int id;
        _ground->getGroundPlane(gpos, plane, gvel, id);
        h->setGroundPlane(plane, gvel);
    }
    for (const auto& r : _rotorgear.rotors())
        r->updateGroundHeight(_ground.get(), s);
    // The hook and the launch bar see the ground under their tips.
    auto groundUnder = [this](const double tip[3], double plane[4]) {
        float gvel[3];
        unsigned int id;
        // Only the plane is passed on; the ground's velocity, which gear and hitches do receive,
        // is dropped for these two.
        _ground->getGroundPlane(tip, plane, gvel, id);
    };
    double tip[3], plane[4];
    if (_hook) {
        _hook->getTipGlobalPosition(s, tip);
        groundUnder(tip, plane);
        _hook->setGlobalGround(plane);
    }
    if (_launchbar) {
        _launchbar->getTipGlobalPosition(s, tip);
        groundUnder(tip, plane);
        _launchbar->setGlobalGround(plane);
    }
}

} // namespace zelsim
