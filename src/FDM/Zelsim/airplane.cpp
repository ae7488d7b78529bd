/*
 * Builds an airplane's rigid body, aerodynamic surfaces, gear and thrusters from parts added one
 * by one, then solves for the drag, lift and trim that match given cruise and approach conditions.
 * The add and setup calls come first; compile() then turns the parts into masses and surfaces,
 * scales them to the empty weight and runs the solver. Solver passes go through evaluate() and
 * solveHelper(), which load one configuration into the shared _model and read back its forces.
 * Since _model, the controls, the tank fills and the weights are shared, the last evaluation's
 * settings stay in place until something resets them. Afterwards runIteration() advances the same
 * model.
 */
#include "src/FDM/Zelsim/airplane.hpp"

#include "src/FDM/Zelsim/atmosphere.hpp"
#include "src/FDM/Zelsim/gear.hpp"
#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/property_root.hpp"
#include "src/FDM/Zelsim/surface.hpp"
#include "src/FDM/Zelsim/thruster.hpp"
#include "src/FDM/Zelsim/wing.hpp"

#include "keelson/debug/exception.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace zelsim {

namespace {
// Finite-difference steps: solve() nudges cruise angle of attack, tail incidence and approach
// elevator by these amounts to measure slopes, then restores the value.
constexpr float kSolveDAoA = 0.0002909f;
constexpr float kSolveDTail = 0.0002909f;
constexpr float kSolveDElev = 0.001f;
constexpr int kMaxFuselageSegments = 10000;
// Shared by all airplanes in the process, so the convergence warning is printed once, not once per
// airplane.
bool s_convergenceWarned = false;
} // namespace

Airplane::Airplane()
{
    // Each configuration carries its own index, because solveHelper() gets only a Config and still
    // has to choose the state handling and solution weights by type.
    for (int i = 0; i < 3; ++i)
        _config[i].type = i;
}

Airplane::~Airplane() = default;

// Creates the wing on first use. compile() chooses the full solver by whether wing and tail exist,
// so merely calling this getter can change how the airplane is solved.
Wing* Airplane::getWing()
{
    if (!_wing)
        _wing = std::make_unique<Wing>(this, true);
    return _wing.get();
}

Wing* Airplane::getTail()
{
    if (!_tail)
        _tail = std::make_unique<Wing>(this, true);
    return _tail.get();
}

Wing* Airplane::addVStab(bool mirror)
{
    _vstabs.push_back(std::make_unique<Wing>(this, mirror));
    return _vstabs.back().get();
}

void Airplane::addFuselage(const float front[3], const float back[3], float width, float taper, float mid, float cx,
                           float cy, float cz, float idrag)
{
    // The fuselage is cut into segments about as long as it is wide: without a width the
    // cut has no end.
    if (!(width > 0) || !std::isfinite(width))
        throw ks_exception("Fuselage width must be a number above 0 (got " + std::to_string(width) + ")");
    float d[3];
    Math::sub3(front, back, d);
    const float len = Math::mag3(d);
    // Caps the number of segments, and so of masses and surfaces, that compileFuselage() makes. A
    // length of zero passes here and is reported there through _failureMsg instead.
    if (!std::isfinite(len) || len / width > kMaxFuselageSegments)
        throw ks_exception("Fuselage is more than " + std::to_string(kMaxFuselageSegments) + " widths long");
    Fuselage f;
    Math::set3(front, f.front);
    Math::set3(back, f.back);
    f.width = width;
    f.taper = taper;
    f.mid = mid;
    f.cx = cx;
    f.cy = cy;
    f.cz = cz;
    f.idrag = idrag;
    _fuselages.push_back(std::move(f));
}

// Tanks start full. The tank gets its body mass in compile(), and the returned index is its place
// in _tanks.
int Airplane::addTank(const float pos[3], float cap, float density)
{
    Tank t;
    Math::set3(pos, t.pos);
    t.cap = cap;
    t.fill = cap;
    t.density = density;
    _tanks.push_back(t);
    return int(_tanks.size()) - 1;
}

// Takes ownership of the gear; _model later receives a plain pointer to it.
void Airplane::addGear(Gear* gear)
{
    GearRec g;
    g.gear.reset(gear);
    _gears.push_back(std::move(g));
}

void Airplane::addThruster(Thruster* thruster, float mass, const float cg[3])
{
    ThrustRec t;
    t.thruster.reset(thruster);
    t.mass = mass;
    Math::set3(cg, t.cg);
    _thrusters.push_back(std::move(t));
}

// Adds the mass to the body at once. Ballast added before compile() lies below its firstMass mark,
// so it keeps its exact value while the airframe masses are scaled, and _ballast lets compile()
// subtract it from the empty weight.
void Airplane::addBallast(const float pos[3], float mass)
{
    _model.getBody()->addMass(mass, pos, true);
    _ballast += mass;
}

// _surfs owns the surface, and the pointer stays valid as the vector grows because the elements
// are held by unique_ptr. The surface takes part in the model only after the caller pushes it onto
// getSurfaces().
Surface* Airplane::newSurface(const float pos[3], float c0)
{
    _surfs.push_back(std::make_unique<Surface>(this, pos, c0));
    return _surfs.back().get();
}

// Reserves a massless point and a surface of size squared (size 2 gives 4); setWeight() fills in
// the load later through the returned index.
int Airplane::addWeight(const float pos[3], float size)
{
    WeightRec wr;
    wr.handle = _model.getBody()->addMass(0, pos);
    wr.surf = newSurface(pos, size * size);
    _model.getSurfaces().push_back(wr.surf);
    _weights.push_back(wr);
    return int(_weights.size()) - 1;
}

void Airplane::setWeight(int handle, float mass)
{
    if (handle < 0 || handle >= int(_weights.size()))
        return;
    WeightRec& wr = _weights[handle];
    _model.getBody()->setMass(wr.handle, mass);
    // An empty station must have no drag either, so the three coefficients go to 0 with the mass
    // and back to 1 with any load. The solver's drag factor is kept in the total force
    // coefficient, which is not set here.
    const float on = mass != 0 ? 1.0f : 0.0f;
    wr.surf->setDragCoefficient(on);
    wr.surf->setSideCoefficient(on);
    wr.surf->setLiftCoefficient(on);
}

void Airplane::addSolutionWeight(int type, int idx, float weight) { _solveWeights.push_back({type, idx, weight}); }

void Airplane::addControlInput(const std::string& prop, ControlMap::ControlType control,
                               const ControlMap::Target& target, int subObj, int options, float src0, float src1,
                               float dst0, float dst1)
{
    _controls.addMapping(prop, control, target, subObj, options, src0, src1, dst0, dst1);
    // A control that drives the tail incidence gets one setting per configuration, both starting
    // at 0. The configurations own them; the two raw pointers let solve() change both values
    // together, so cruise and approach fly with the same incidence.
    if (control == ControlMap::INCIDENCE && isTail(target.object)) {
        const int h = _controls.getInputPropertyHandle(prop);
        auto a = std::make_unique<ControlSetting>(ControlSetting{h, 0});
        auto c = std::make_unique<ControlSetting>(ControlSetting{h, 0});
        _tailIncidence = a.get();
        _tailIncidenceCopy = c.get();
        _config[APPROACH].controls.push_back(std::move(a));
        _config[CRUISE].controls.push_back(std::move(c));
    }
}

void Airplane::addControlSetting(int type, const std::string& prop, float value)
{
    auto s = std::make_unique<ControlSetting>(ControlSetting{_controls.getInputPropertyHandle(prop), value});
    _config[type].controls.push_back(std::move(s));
}

// The state is built here once from the given angle of attack. For the approach, solveHelper()
// later keeps this orientation and refreshes only position, velocity and rates; for cruise it
// rebuilds everything, since the solver varies that angle.
void Airplane::setupConfiguration(int type, float speed, float altitude, float fuel, float glide, float aoa)
{
    Config& c = _config[type];
    c.speed = speed;
    c.altitude = altitude;
    c.fuel = fuel;
    c.glideAngle = glide;
    c.aoa = aoa;
    setupState(aoa, speed, glide, c.state);
}

void Airplane::setPilotPos(const float pos[3]) { Math::set3(pos, _pilotPos); }
void Airplane::getPilotPos(float out[3]) const { Math::set3(_pilotPos, out); }

// Gives 0 until a tail incidence control is added or solve() has run.
float Airplane::getTailIncidence() const { return _tailIncidence ? _tailIncidence->value : 0; }
float Airplane::getApproachElevator() const { return _approachElevator ? _approachElevator->value : 0; }

// Builds a steady state flying along global +x: the angle of attack tilts the body axes, while the
// glide angle tilts the velocity downwards. At speed 100 and glide 0.05 the velocity is about
// (99.9, -5.0, 0).
void Airplane::setupState(float aoa, float speed, float glide, State& s) const
{
    const float cosA = std::cos(aoa), sinA = std::sin(aoa);
    // The position must not be zero, because the up direction is taken from it, as in
    // getPilotAccel(); here up becomes +z.
    s.pos[0] = 0;
    s.pos[1] = 0;
    s.pos[2] = 1;
    const float o[9] = {cosA, 0, sinA, 0, 1, 0, -sinA, 0, cosA};
    for (int i = 0; i < 9; ++i)
        s.orient[i] = o[i];
    s.v[0] = speed * std::cos(glide);
    s.v[1] = -speed * std::sin(glide);
    s.v[2] = 0;
    Math::zero3(s.rot);
    Math::zero3(s.acc);
    Math::zero3(s.racc);
}

void Airplane::addContactPoint(const float pos[3])
{
    ContactRec c;
    Math::set3(pos, c.p);
    _contacts.push_back(c);
}

// Returns the wing's unscaled weight, which compile() adds to the airframe total. The tip becomes
// a ground contact point, and a mirrored wing gets a second one with y negated: (0, 8, 1) also
// gives (0, -8, 1).
float Airplane::compileWing(Wing* w)
{
    w->compile();
    float tip[3];
    w->getTip(tip);
    addContactPoint(tip);
    if (w->isMirrored()) {
        tip[1] = -tip[1];
        addContactPoint(tip);
    }
    return w->publishSurfaces(&_model);
}

float Airplane::compileFuselage(Fuselage& f)
{
    float fwd[3];
    Math::sub3(f.front, f.back, fwd);
    const float len = Math::mag3(fwd);
    // Without length there is no direction to lay segments along. The message also makes compile()
    // skip gear scaling, solving and contact points.
    if (len == 0) {
        _failureMsg = "Zero length fuselage";
        return 0;
    }
    addContactPoint(f.front);
    addContactPoint(f.back);

    const float wid = f.width;
    // Rounding up makes the segments no longer than the width: length 10 and width 3 give 4
    // segments, each with a base area of 10 * 3 / 4 = 7.5.
    const int segs = int(std::ceil(len / wid));
    const float segWgt = len * wid / segs;
    float wgt = 0;
    for (int j = 0; j < segs; ++j) {
        // The segment's centre as a fraction of the length, counted from the back. It stays
        // strictly between 0 and 1, so a mid of exactly 0 or 1 never reaches a division by zero
        // below.
        const float frac = (j + 0.5f) / segs;
        float scale = 1;
        // Behind mid the segment widens from taper at the tail to full size. Ahead of it, newer
        // versions narrow back to taper at the nose, while older ones start again at taper and
        // grow to full size. With taper 0.2 and mid 0.5, fraction 0.875 gives 0.4 in the newer
        // form and 0.8 in the older.
        if (frac < f.mid)
            scale = f.taper + (1 - f.taper) * (frac / f.mid);
        else if (isVersionOrNewer(ZELSIM_VERSION_32))
            scale = 1 - (frac - f.mid) * (1 - f.taper) / (1 - f.mid);
        else
            scale = f.taper + (1 - f.taper) * (frac - f.mid) / (1 - f.mid);

        float pos[3];
        for (int k = 0; k < 3; ++k)
            pos[k] = f.back[k] + frac * fwd[k];
        const float mass = scale * segWgt;
        // Mass grows with area to the power 1.5, so an area of 4 weighs 8. These are relative
        // weights that compile() scales later; the returned sum must match what is added to the
        // body here.
        _model.getBody()->addMass(mass * std::sqrt(mass), pos, true);
        wgt += mass * std::sqrt(mass);

        // The original version folds cx into the surface's size, so it affects every force; the
        // others keep the plain area and apply cx as the drag coefficient alone.
        Surface* s = newSurface(pos, isVersion(ZELSIM_VERSION_ORIGINAL) ? scale * segWgt * f.cx : scale * segWgt);
        if (!isVersion(ZELSIM_VERSION_ORIGINAL))
            s->setDragCoefficient(f.cx);
        const float sideDrag = isVersion(ZELSIM_VERSION_ORIGINAL) ? len / wid : 0.5f;
        s->setSideCoefficient(sideDrag * f.cy);
        s->setLiftCoefficient(sideDrag * f.cz);
        s->setInducedDrag(f.idrag);

        float o[9];
        float e[3];
        // Builds the segment's axes as matrix rows: x along the fuselage towards the front, z
        // perpendicular to x and the y axis, then y from z and x so that the three are orthogonal.
        Math::unit3(fwd, e);
        Math::set3(e, o);
        const float y[3] = {0, 1, 0};
        float z[3];
        Math::cross3(e, y, z);
        Math::unit3(z, o + 6);
        Math::cross3(o + 6, o, o + 3);
        s->setOrientation(o);

        _model.getSurfaces().push_back(s);
        f.surfs.push_back(s);
    }
    return wgt;
}

// Gives the gear leg a drag surface halfway along its compression travel. The side is three times
// the travel, so 0.3 of travel gives 0.9 squared, or 0.81. The surface is kept in the record so
// its drag can follow the extension.
void Airplane::compileGear(GearRec& gr)
{
    Gear* g = gr.gear.get();
    float pos[3], cmp[3];
    g->getPosition(pos);
    g->getCompression(cmp);
    const float length = 3 * Math::mag3(cmp);
    for (int i = 0; i < 3; ++i)
        pos[i] += 0.5f * cmp[i];
    gr.surf = newSurface(pos, length * length);
    _model.addGear(g);
    _model.getSurfaces().push_back(gr.surf);
}

// Turns the collected wing tips and fuselage ends into stiff, braked gears. compile() calls this
// last, so they are absent from the model while solve() runs and are not touched by scaleGear().
void Airplane::compileContactPoints()
{
    const float mass = _model.getBody()->getTotalMass();
    const float spring = 490.0f * mass;
    // Twice the root of spring times mass is critical damping for the whole airplane resting on
    // one contact point.
    const float damp = 2 * std::sqrt(spring * mass);
    for (ContactRec& c : _contacts) {
        auto g = std::make_unique<Gear>();
        g->setPosition(c.p);
        const float cmp[3] = {0, 0, 0.2f};
        g->setCompression(cmp);
        g->setSpring(spring);
        g->setDamping(damp);
        g->setBrake(1);
        g->setStaticFriction(0.6f);
        g->setDynamicFriction(0.5f);
        g->setContactPoint(true);
        c.gear = g.get();
        _model.addGear(g.get());
        _contactGears.push_back(std::move(g));
    }
}

// Converts the gears' spring and damping from relative multipliers into physical values. It
// multiplies what is already stored, so it must run once per airplane, after the body's centre of
// gravity and the approach mass are known.
void Airplane::scaleGear()
{
    float cg[3];
    _model.getBody()->getCG(cg);
    float total = 0, all = 0;
    for (GearRec& gr : _gears) {
        float pos[3];
        gr.gear->getPosition(pos);
        const float dx = pos[0] - cg[0], dy = pos[1] - cg[1];
        // Gears nearer the centre of gravity carry more: a horizontal distance of 0.5 gives weight
        // 1, and 1.5 gives 0.5. The offset keeps a gear directly at the centre from dividing by
        // zero.
        gr.wgt = 1.0f / (0.5f + std::sqrt(dx * dx + dy * dy));
        all += gr.wgt;
        if (!gr.gear->getIgnoreWhileSolving())
            total += gr.wgt;
    }
    // With every gear left out of the solution, the weights are shared over all of them
    // instead of being divided by nothing.
    if (total == 0)
        total = all;
    // Gears ignored while solving are scaled too, but do not count in the total, so it is the
    // remaining shares that add up to 1.
    for (GearRec& gr : _gears)
        gr.wgt /= total;

    const float m = _config[APPROACH].mass;
    const float v = _config[APPROACH].speed;
    const float energy = 0.5f * m * (2 * v / 19.1f) * (2 * v / 19.1f);
    for (GearRec& gr : _gears) {
        Gear* g = gr.gear.get();
        float cmp[3];
        g->getCompression(cmp);
        const float c = Math::mag3(cmp);
        const float q = 2 * g->getInitialLoad() + 1;
        if (c <= 0)
            continue; // no travel: the gear gives no force anyway
        // With no initial load, the spring stores its share of the energy at full travel, since k
        // * c * c / 2 equals energy * wgt. For energy 2000, share 0.5 and travel 0.2, k is 2000 /
        // 0.04 = 50000. An initial load raises q and lowers k.
        const float k = 2 * energy * gr.wgt / (c * c * q * q);
        g->setSpring(k * g->getSpring());
        g->setDamping(2 * std::sqrt(k * m * gr.wgt) * g->getDamping());
    }
}

void Airplane::compile(bool verbose)
{
    RigidBody* body = _model.getBody();
    // Masses from this index up to the scaling loop are airframe masses with relative weights.
    // Nothing with a real mass may be added in between, or it would be scaled as well.
    const int firstMass = body->numMasses();
    _wingsN = propertyRoot()->getNode("fdm/zelsim/model/wings", true);

    float aeroWgt = 0;
    if (_wing) {
        if (_wingsN)
            _wing->setPropertyNode(_wingsN->getChild("wing", 0, true));
        aeroWgt += compileWing(_wing.get());
        // x grows forwards, so moving aft along the chord subtracts from the MAC's x; getCGMAC()
        // uses the same convention in reverse.
        _cgRangeFront = _wing->getMACx() - _wing->getMACLength() * _cgMin;
        _cgRangeAft = _wing->getMACx() - _wing->getMACLength() * _cgMax;
        KSPropertyNode* n = propertyRoot()->getNode("fdm/zelsim/model", true);
        n->setFloatValue("cg-x-range-front", _cgRangeFront);
        n->setFloatValue("cg-x-range-aft", _cgRangeAft);
    }
    if (_tail) {
        if (_wingsN)
            _tail->setPropertyNode(_wingsN->getChild("tail", 0, true));
        aeroWgt += compileWing(_tail.get());
    }
    for (size_t i = 0; i < _vstabs.size(); ++i) {
        if (_wingsN)
            _vstabs[i]->setPropertyNode(_wingsN->getChild("stab", int(i), true));
        aeroWgt += compileWing(_vstabs[i].get());
    }
    for (Fuselage& f : _fuselages)
        aeroWgt += compileFuselage(f);

    float nonAero = _ballast;
    for (ThrustRec& t : _thrusters)
        nonAero += t.mass;
    // Whatever ballast and thrusters leave of the empty weight is spread over the airframe. An
    // empty weight of 5000, ballast 200, thrusters 800 and a relative total of 2000 give a scale
    // of 2. An airframe without weight gets 0 rather than a division by zero.
    const float scale = aeroWgt > 0 ? (_emptyWeight - nonAero) / aeroWgt : 0;
    for (int i = firstMass; i < body->numMasses(); ++i)
        body->setMass(i, body->getMass(i) * scale);
    if (_wing)
        _wing->publishMass(scale);
    if (_tail)
        _tail->publishMass(scale);
    for (auto& v : _vstabs)
        v->publishMass(scale);

    // Thrusters and tanks join the body after the scaling loop, so their masses remain as given.
    for (ThrustRec& t : _thrusters)
        body->addMass(t.mass, t.cg, true);

    float capacity = 0;
    for (Tank& t : _tanks) {
        t.handle = body->addMass(0, t.pos);
        capacity += t.cap;
    }
    // Target masses the solver balances against: empty weight plus the configured share of the
    // fuel. evaluate() rescales its forces to these.
    _config[APPROACH].mass = capacity * _config[APPROACH].fuel + _emptyWeight;
    _config[CRUISE].mass = capacity * _config[CRUISE].fuel + _emptyWeight;

    // Must follow the mass changes above, because scaleGear() reads the centre of gravity.
    body->recalc();

    for (GearRec& g : _gears)
        compileGear(g);
    for (ThrustRec& t : _thrusters)
        t.handle = _model.addThruster(t.thruster.get());

    if (_wing) {
        float tip[3], base[3];
        _wing->getTip(tip);
        _wing->getBase(base);
        // Newer versions measure from tip to tip. With tip y 10, base y 1 and base z 0.5, that is
        // 20, while older versions take 20 - 2 + 1 = 19.
        float span = 2 * tip[1];
        if (!isVersionOrNewer(ZELSIM_VERSION_2017_2))
            span = span - 2 * base[1] + 2 * std::fabs(base[2]);
        if (_wingsN)
            _wingsN->getChild("wing", 0, true)->setFloatValue("gnd-eff-span", span);
        _model.setGroundEffect(base, span, 0.15f);
    }

    if (!_failureMsg) {
        scaleGear();
        // Starting values for the search over gear positions; an airplane without gears keeps
        // them, leaving the maximum below the minimum.
        _cgDesiredMax = -1000000;
        _cgDesiredMin = 1000000;
        for (GearRec& g : _gears) {
            float pos[3];
            g.gear->getPosition(pos);
            _cgDesiredMax = std::max(_cgDesiredMax, pos[0]);
            _cgDesiredMin = std::min(_cgDesiredMin, pos[0]);
        }
        // solve() uses the wing and tail together. An airplane lacking either takes the rotor
        // path, where the rotors must be compiled first.
        if (_wing && _tail)
            solve(verbose);
        else {
            _model.getRotorgear()->compileRotors();
            solveHelicopter();
        }
        compileContactPoints();
    }
}

void Airplane::initEngines()
{
    for (ThrustRec& t : _thrusters)
        t.thruster->init();
}

void Airplane::loadTanks()
{
    for (Tank& t : _tanks)
        if (t.handle >= 0)
            _model.getBody()->setMass(t.handle, t.fill);
}

// Overwrites the tank fills as well as the body masses. The solver calls this on every evaluation,
// so after solve() the tanks hold the fraction last evaluated and not the full load from
// addTank().
void Airplane::setFuelFraction(float frac)
{
    for (Tank& t : _tanks) {
        t.fill = frac * t.cap;
        if (t.handle >= 0)
            _model.getBody()->setMass(t.handle, t.fill);
    }
}

void Airplane::runIteration()
{
    for (GearRec& g : _gears) {
        // The gear's drag follows its extension, so a retracted leg at extension 0 adds no force.
        // This has to be set before iterate() computes the forces.
        const float ext = g.gear->getExtension();
        g.surf->setDragCoefficient(ext);
        g.surf->setSideCoefficient(ext);
        g.surf->setLiftCoefficient(ext);
    }
    _model.iterate();
}

void Airplane::getPilotAccel(float out[3])
{
    State* s = _model.getState();
    float up[3] = {float(s->pos[0] * 0.9966471893352525), float(s->pos[1] * 0.9966471893352525),
                   float(s->pos[2] * 1.0033640898209764)};
    // Up is the direction of the position after its x and y are slightly reduced and its z
    // slightly enlarged. Gravity is laid against it and rotated into body axes together with the
    // acceleration. With an identity orientation on the +z axis and no acceleration, the result is
    // (0, 0, -9.8).
    Math::unit3(up, up);
    float g[3];
    Math::mul3(-9.8f, up, g);
    float og[3], oa[3];
    Math::vmul33(s->orient, g, og);
    Math::vmul33(s->orient, s->acc, oa);
    out[0] = oa[0] - og[0];
    out[1] = og[1] - oa[1];
    out[2] = og[2] - oa[2];
}

float Airplane::getCGMAC()
{
    if (!_wing || _wing->getMACLength() == 0)
        return 0;
    float cg[3];
    _model.getBody()->getCG(cg);
    // The centre of gravity as a fraction of the mean chord, growing aft: MAC x 2, chord 4 and
    // centre at 1 give 0.25.
    return (_wing->getMACx() - cg[0]) / _wing->getMACLength();
}

// Resets first, so inputs from the configuration evaluated before do not leak into this one.
void Airplane::applyControlSettings(const Config& cfg)
{
    _controls.reset();
    for (const auto& c : cfg.controls)
        if (c->propHandle >= 0)
            _controls.setInput(c->propHandle, c->value);
    _controls.applyControls(1000000);
}

void Airplane::applySolutionWeights(int type)
{
    // All stations are emptied before this type's loads are set; otherwise cruise loads would
    // remain during an approach evaluation.
    for (int i = 0; i < int(_weights.size()); ++i)
        setWeight(i, 0);
    for (const SolveWeight& w : _solveWeights)
        if (w.type == type)
            setWeight(w.idx, w.wgt);
}

// Loads a whole configuration into the shared model and computes its forces. State, air, controls,
// fuel and weights must all be in place before the force calculation at the end.
void Airplane::solveHelper(Config& cfg)
{
    if (cfg.type != APPROACH)
        setupState(cfg.aoa, cfg.speed, cfg.glideAngle, cfg.state);
    else {
        State& s = cfg.state;
        s.pos[0] = 0;
        s.pos[1] = 0;
        s.pos[2] = 1;
        s.v[0] = cfg.speed * std::cos(cfg.glideAngle);
        s.v[1] = -cfg.speed * std::sin(cfg.glideAngle);
        s.v[2] = 0;
        Math::zero3(s.rot);
        Math::zero3(s.acc);
        Math::zero3(s.racc);
    }
    _model.setState(cfg.state);
    const Air air = Atmosphere::calcStdAir(cfg.altitude);
    _model.setAir(air.pressure, air.temperature, air.density);
    applyControlSettings(cfg);
    setFuelFraction(cfg.fuel);
    applySolutionWeights(cfg.type);

    float wind[3];
    // In still air the wind the airplane feels is its own velocity reversed, turned into body axes
    // for the thrusters.
    Math::mul3(-1, cfg.state.v, wind);
    Math::vmul33(cfg.state.orient, wind, wind);
    for (ThrustRec& t : _thrusters) {
        t.thruster->setWind(wind);
        t.thruster->setAir(air.pressure, air.temperature, air.density);
        t.thruster->stabilize();
    }
    calcForcesWithGearDrag();
}

// The forces of the model's present state, the gear's drag set by its extension.
void Airplane::calcForcesWithGearDrag()
{
    for (GearRec& g : _gears) {
        const float ext = g.gear->getExtension();
        g.surf->setDragCoefficient(ext);
        g.surf->setSideCoefficient(ext);
        g.surf->setLiftCoefficient(ext);
    }
    RigidBody* body = _model.getBody();
    // recalc() comes first because fuel and weights may just have changed the masses; reset() then
    // clears the body before new forces are summed.
    body->recalc();
    body->reset();
    _model.initIteration();
    _model.calcForces(_model.getState());
}

// Solves one configuration and returns net forces along global x and z, pitch acceleration and
// thrust. The body-axis vectors are turned back to global axes with the transposed orientation.
Airplane::Evaluation Airplane::evaluate(int type)
{
    Config& cfg = _config[type];
    solveHelper(cfg);
    RigidBody* body = _model.getBody();
    float f[3], a[3];
    body->getForce(f);
    body->getAngularAccel(a);
    const float* o = cfg.state.orient;
    const float m = body->getTotalMass();
    // Scales the forces to the configuration's target mass, since the body may weigh something
    // else, for example with solution weights loaded. The ratio is 0 for a massless body.
    const float ratio = m > 0 ? cfg.mass / m : 0;
    Evaluation e;
    e.drag = (f[0] * o[0] + f[1] * o[3] + f[2] * o[6]) * ratio;
    e.lift = (f[0] * o[2] + f[1] * o[5] + f[2] * o[8]) * ratio;
    e.pitch = a[0] * o[1] + a[1] * o[4] + a[2] * o[7];
    float thrust[3];
    _model.getThrust(thrust);
    e.thrust = thrust[0];
    return e;
}

// Evaluates an arbitrary state with the air, controls, fuel and weights the model currently holds.
// Unlike solveHelper(), it takes the wind at each thruster's own position.
Airplane::Accelerations Airplane::evaluateState(const State& s)
{
    _model.setState(s);
    const Air& air = _model.getAir();
    for (ThrustRec& t : _thrusters) {
        float wind[3];
        _model.localWind(t.cg, _model.getState(), wind, _model.getAgl());
        t.thruster->setWind(wind);
        t.thruster->setAir(air.pressure, air.temperature, air.density);
        t.thruster->stabilize();
    }
    calcForcesWithGearDrag();
    RigidBody* body = _model.getBody();
    Accelerations a;
    body->getAccel(a.linear);
    body->getAngularAccel(a.angular);
    return a;
}

float Airplane::normFactor(float f) const
{
    f = std::fabs(f);
    // Makes deviations in both directions comparable: 0.8 and 1.25 both become 1.25, so one upper
    // limit tests closeness to 1.
    return f < 1 ? 1 / f : f;
}

float Airplane::checkConvergence(float prev, float current) const
{
    // Two steps of opposite sign that nearly cancel mean the solver is swinging around the answer,
    // so the step is shrunk: 0.02 followed by -0.015 gives -0.000225. Other steps pass unchanged.
    if (prev * current < 0 && std::fabs(prev + current) < 0.01f) {
        if (!s_convergenceWarned) {
            std::fprintf(stderr, "Zelsim warning: possible convergence problem.\n");
            s_convergenceWarned = true;
        }
        return current < 1 ? current * std::fabs(current) : std::sqrt(current);
    }
    return current;
}

void Airplane::applyDragFactor(float factor)
{
    // The tweak exponent softens the correction: a factor of 4 with a tweak of 0.5 applies 2.
    // Parts receive this step's factor, while _dragFactor accumulates the product for the report
    // and the bounds check.
    const float applied = std::pow(factor, _solverTweak);
    _dragFactor *= applied;
    if (_wing)
        _wing->setDragScale(applied);
    if (_tail)
        _tail->setDragScale(applied);
    for (auto& v : _vstabs)
        v->setDragScale(applied);
    for (Fuselage& f : _fuselages)
        for (Surface* s : f.surfs) {
            if (isVersion(ZELSIM_VERSION_ORIGINAL))
                s->setTotalForceCoefficient(applied * s->getTotalForceCoefficient());
            else
                s->setDragCoefficient(applied * s->getDragCoefficient());
        }
    for (WeightRec& w : _weights)
        w.surf->setTotalForceCoefficient(applied * w.surf->getTotalForceCoefficient());
    for (GearRec& g : _gears)
        g.surf->setTotalForceCoefficient(applied * g.surf->getTotalForceCoefficient());
}

// Works like applyDragFactor() but reaches only wings, tail and stabilisers; fuselage, gear and
// weight surfaces keep their lift.
void Airplane::applyLiftRatio(float factor)
{
    const float applied = std::pow(factor, _solverTweak);
    _liftRatio *= applied;
    if (_wing)
        _wing->setLiftRatio(applied);
    if (_tail)
        _tail->setLiftRatio(applied);
    for (auto& v : _vstabs)
        v->setLiftRatio(applied);
}

void Airplane::solve(bool verbose)
{
    _solutionIterations = 0;
    _failureMsg = nullptr;
    Config& approach = _config[APPROACH];
    Config& cruise = _config[CRUISE];
    // The trim setting is added to the approach only, so cruise is always solved without it. The
    // check keeps a repeated solve from adding it twice.
    if (!_approachElevator) {
        auto s = std::make_unique<ControlSetting>(
            ControlSetting{_controls.getInputPropertyHandle("/controls/flight/elevator-trim"), 0});
        _approachElevator = s.get();
        approach.controls.push_back(std::move(s));
    }
    // With no control driving the tail incidence, free-standing settings hold the solver's value,
    // and the tail is moved through setIncidence() directly.
    if (!_tailIncidence) {
        _freeIncidence[0] = std::make_unique<ControlSetting>();
        _freeIncidence[1] = std::make_unique<ControlSetting>();
        _tailIncidence = _freeIncidence[0].get();
        _tailIncidenceCopy = _freeIncidence[1].get();
    }
    if (verbose)
        std::printf("i\tdAoa\tdTail\tcl0\tcp1\n");

    float prevTail = 0;
    const long long surfaces = std::max<long long>(1, (long long)_model.getSurfaces().size());
    while (true) {
        // Bounds both the number of passes and the passes times surfaces; a work limit of 0 or
        // less disables the second. With 200 surfaces and a limit of 100000, 500 passes are within
        // it and 501 are not.
        if (_solutionIterations > _maxIterations ||
            (_solverWorkLimit > 0 && _solutionIterations * surfaces > _solverWorkLimit)) {
            ++_solutionIterations;
            _failureMsg = "Solution failed to converge!";
            return;
        }
        ++_solutionIterations;

        // Base values for this pass. The slopes below are differences against them, so each nudge
        // is undone before the next one is tried.
        const Evaluation c = evaluate(CRUISE);
        const Evaluation a = evaluate(APPROACH);

        const float aoa = cruise.aoa;
        cruise.aoa = aoa + kSolveDAoA;
        const float liftC2 = evaluate(CRUISE).lift;
        cruise.aoa = aoa;

        const float tail = _tailIncidence->value;
        _tailIncidence->value = tail + kSolveDTail;
        _tailIncidenceCopy->value = tail + kSolveDTail;
        if (!_tail->setIncidence(tail + kSolveDTail)) {
            _failureMsg = "Tail incidence out of bounds.";
            return;
        }
        const float pitchC2 = evaluate(CRUISE).pitch;
        _tailIncidence->value = tail;
        _tailIncidenceCopy->value = tail;
        _tail->setIncidence(tail);

        const float thrust = cruise.mass * 9.81f * std::sin(cruise.glideAngle) + c.thrust;
        const float excess = thrust - c.drag;
        // Thrust equal to the corrected drag leaves no drag factor that balances them.
        if (excess == 0 || !std::isfinite(excess)) {
            _failureMsg = "Cruise thrust equals drag: no drag factor balances them.";
            break;
        }
        // c.drag is the net force along the flight path, so thrust minus it is the drag itself.
        // Thrust 1000 with net force 200 means drag 800 and a factor of 1.25.
        const float dragFactor = thrust / excess;
        // Weight divided by the lift produced, with a.lift as the net vertical force: weight 9800
        // and net -1960 mean lift 7840 and a factor of 1.25.
        const float liftFactor = 9.8f * approach.mass / (9.8f * approach.mass + a.lift);
        if (dragFactor <= 0) {
            _failureMsg = "dragFactor < 0 (drag > thrust)";
            break;
        }
        if (liftFactor <= 0) {
            _failureMsg = "liftFactor < 0";
            break;
        }

        float& elev = _approachElevator->value;
        elev += kSolveDElev;
        // Measured before the new factors are applied, so that it differs from a.pitch by the
        // elevator nudge alone.
        const float pitchA2 = evaluate(APPROACH).pitch;
        elev -= kSolveDElev;

        applyDragFactor(dragFactor);
        applyLiftRatio(liftFactor);

        // Angles are left alone until both factors are close to 1, because rescaled drag and lift
        // would make the slopes measured in this pass stale.
        if (normFactor(dragFactor) > _solverThreshold * 1.0001f || normFactor(liftFactor) > _solverThreshold * 1.0001f)
            continue;

        // A Newton step towards zero net lift: -300 rising to -290 under the nudge calls for 30
        // nudges, about 0.0087 rad. The tail step does the same for pitch.
        const float dAoa = -kSolveDAoA * c.lift / (liftC2 - c.lift);
        float dTail = -kSolveDTail * c.pitch / (pitchC2 - c.pitch);
        if (_solverMode > 0) {
            dTail = checkConvergence(prevTail, dTail);
            prevTail = dTail;
        }
        if (verbose)
            std::printf("%4d\t%f\t%f\t%f\t%f\n", _solutionIterations, dAoa, dTail, c.lift, pitchC2);

        // The clamp of 0.175 lies just above the 0.17453293 limit tested after the loop, so a
        // value stuck at the clamp is reported as a failure.
        cruise.aoa = std::clamp(cruise.aoa + dAoa * _solverTweak, -0.175f, 0.175f);
        _tailIncidence->value = std::clamp(_tailIncidence->value + dTail * _solverTweak, -0.175f, 0.175f);

        // Cruise force along the path and approach lift must be small relative to mass, and the
        // angle steps small too, before the elevator is trimmed. The negated form also sends NaN
        // round again until the pass limit stops it.
        if (!(_solverThreshold * 0.0001f > std::fabs(c.drag / cruise.mass) &&
              _solverThreshold * 0.0001f > std::fabs(a.lift / approach.mass)))
            continue;
        if (!(std::fabs(dAoa) < _solverThreshold * 0.000017f && std::fabs(dTail) < _solverThreshold * 0.000017f))
            continue;

        const double dElev = -double(kSolveDElev) * a.pitch / (double(pitchA2) - a.pitch);
        if (verbose)
            std::printf("%4d dElev %f, ap0 %f,ap1 %f \n", _solutionIterations, dElev, a.pitch, pitchA2);
        // The last condition to be met, and the successful way out. Otherwise the elevator moves
        // and another full pass checks that everything still balances.
        if (_solverThreshold * 0.0001 > std::fabs(dElev))
            break;
        elev = float(elev + dElev * _solverTweak);
        if (std::fabs(elev) > 1) {
            _failureMsg = "Insufficient elevator to trim for approach.";
            break;
        }
    }

    // These checks also run after a break, and a bounds message replaces the one set in the loop.
    // Written as negated ranges, they catch NaN as well.
    if (!(_dragFactor >= 0.000001f && _dragFactor <= 1000000))
        _failureMsg = "Drag factor beyond reasonable bounds.";
    else if (!(_liftRatio >= 0.0001f && _liftRatio <= 10000))
        _failureMsg = "Lift ratio beyond reasonable bounds.";
    else if (!(std::fabs(cruise.aoa) < 0.17453293f))
        _failureMsg = "Cruise AoA > 10 degrees";
    else if (!(std::fabs(_tailIncidence->value) < 0.17453293f))
        _failureMsg = "Tail incidence > 10 degrees";
    // A failed solution leaves the tail incidence property as the user set it.
    else if (!_failureMsg && _wingsN && _tailIncidence->propHandle >= 0)
        propertyRoot()->setFloatValue(_controls.getProperty(_tailIncidence->propHandle).name,
                                      _tailIncidence->value);
}

std::vector<std::string> Airplane::reportLines()
{
    constexpr float RAD2DEG = 57.295776f;
    float cg[3];
    _model.getBody()->getCG(cg);
    char buf[128];
    std::vector<std::string> lines;
    auto line = [&](const char* fmt, double v) {
        std::snprintf(buf, sizeof buf, fmt, v);
        lines.push_back(buf);
    };
    lines.push_back("Zelsim solution results:");
    lines.push_back("       Iterations: " + std::to_string(_solutionIterations));
    // Shown times 1000, matching the division by 1000 that solveHelicopter() applies to the rotor
    // gear's drag factor.
    line(" Drag Coefficient: %g", _dragFactor * 1000);
    line("       Lift Ratio: %g", _liftRatio);
    line("       Cruise AoA: %g", getCruiseAoA() * RAD2DEG);
    line("   Tail Incidence: %g", -getTailIncidence() * RAD2DEG);
    line("Approach Elevator: %g", getApproachElevator());
    std::snprintf(buf, sizeof buf, "            CG: %.3f, %.3f, %.3f", cg[0], cg[1], cg[2]);
    lines.push_back(buf);
    return lines;
}

void Airplane::solveHelicopter()
{
    // Without a main wing and a tail nothing is solved: the rotor gear's factors scale the
    // airframe's drag and lift (given so that the solver's tweak exponent cancels).
    _solutionIterations = 0;
    _failureMsg = nullptr;
    const Rotorgear* gear = _model.getRotorgear();
    applyDragFactor(std::pow(gear->getZelsimDragFactor() / 1000, 1 / _solverTweak));
    applyLiftRatio(std::pow(gear->getZelsimLiftFactor(), 1 / _solverTweak));
    Config& cruise = _config[CRUISE];
    // Leaves the model at rest and level, with approach weights, cleared controls and the air of
    // the cruise altitude; no forces are evaluated here.
    setupState(0, 0, 0, cruise.state);
    _model.setState(cruise.state);
    applySolutionWeights(APPROACH);
    _controls.reset();
    _model.getBody()->reset();
    const Air air = Atmosphere::calcStdAir(cruise.altitude);
    _model.setAir(air.pressure, air.temperature, air.density);
}

} // namespace zelsim
