/*
 * Models helicopter rotors as rings of discrete parts and couples the rotors through a gear to one
 * engine and brake. Setters store raw values and control positions. calcCoefficients then builds
 * the parts once, fits the airfoil and centres the controls, so it has to run before a step has
 * parts to work on. Each step, startStep hands speed, cyclic and geometry to the parts, while the
 * ground and lift factor updates refresh values held on the rotor. The gear's balanceTorques
 * weighs engine, brake and air loads and leaves the next relative speed on the first rotor, where
 * the gear's next startStep picks it up for all rotors.
 */
#include "src/FDM/Zelsim/rotor.hpp"

#include "src/FDM/Zelsim/glue.hpp"
#include "src/FDM/Zelsim/ground.hpp"
#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/state.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace zelsim {

namespace {
// The rotor code's own constants: π as the float 3.14159, pounds as 0.453 kg, gravity 9.81.
constexpr float kPi = 3.14159f;
constexpr float kTwoPi = 6.28318f;
constexpr float kHalfPi = 1.570795f;
constexpr float kLbs = 0.453f;
constexpr float kGravity = 9.81f;
constexpr float kRad2Deg = 180.0f / kPi;
constexpr float kDeg2RadParam = 0.01745328f;
constexpr float kE = 2.7183f;
// Density of the still air the airfoil is fitted in.
constexpr float kFitDensity = 1.184f;

void out3(std::ostream& out, const char* name, const float* v)
{
    out << name << ":" << v[0] << ";" << v[1] << ";" << v[2] << ";\n";
}

// A value that is not a number fails both comparisons and passes through unchanged.
float clamp1(float v) { return v < -1 ? -1 : (v > 1 ? 1 : v); }
} // namespace

// ---- Rotor ----

Rotor::Rotor() = default;
Rotor::~Rotor() = default;

void Rotor::setAlphaoutput(int i, const std::string& name)
{
    // Slots 0 to 3 name the first output of the four quadrants and 4 to 7 the second, as
    // calcCoefficients hands them out; other indices are ignored.
    if (i >= 0 && i < 8)
        _alphaoutput[i] = name.substr(0, 254);
}

void Rotor::setBase(const float p[3]) { Math::set3(p, _base); }

void Rotor::setNormal(const float n[3])
{
    // A zero vector has no direction to scale, so the factor 1 leaves it zero instead of dividing
    // by zero.
    const float l = Math::mag3(n);
    const float k = l != 0 ? 1 / l : 1.0f;
    Math::mul3(k, n, _normal);
    Math::set3(_normal, _normal_with_yaw_roll);
}

void Rotor::setForward(const float f[3])
{
    const float l = Math::mag3(f);
    const float k = l != 0 ? 1 / l : 1.0f;
    Math::mul3(k, f, _forward);
}

void Rotor::setParameter(const std::string& name, float value)
{
    // One row ties a parameter name to the float member it sets. Rows marked degrees are converted
    // to radians on the way in, so a twist of -8 is stored as about -0.1396.
    struct Param
    {
        const char* name;
        float Rotor::*member;
        bool degrees;
    };
    static const Param kParams[] = {
        {"translift_ve", &Rotor::_translift_ve, false},
        {"translift_maxfactor", &Rotor::_translift_maxfactor, false},
        {"ground_effect_constant", &Rotor::_ground_effect_constant, false},
        {"vortex_state_lift_factor", &Rotor::_vortex_state_lift_factor, false},
        {"vortex_state_c1", &Rotor::_vortex_state_c1, false},
        {"vortex_state_c2", &Rotor::_vortex_state_c2, false},
        {"vortex_state_c3", &Rotor::_vortex_state_c3, false},
        {"vortex_state_e1", &Rotor::_vortex_state_e1, false},
        {"vortex_state_e2", &Rotor::_vortex_state_e2, false},
        {"vortex_state_e3", &Rotor::_vortex_state_e3, false},
        {"twist", &Rotor::_twist, true},
        {"rel_len_where_incidence_is_measured", &Rotor::_rel_len_where_incidence_is_measured, false},
        {"chord", &Rotor::_chord, false},
        {"taper", &Rotor::_taper, false},
        {"airfoil_incidence_no_lift", &Rotor::_airfoil_incidence_no_lift, true},
        {"rel_len_blade_start", &Rotor::_rel_len_blade_start, false},
        {"incidence_stall_zero_speed", &Rotor::_incidence_stall_zero_speed, true},
        {"incidence_stall_half_sonic_speed", &Rotor::_incidence_stall_half_sonic_speed, true},
        {"lift_factor_stall", &Rotor::_lift_factor_stall, false},
        {"stall_change_over", &Rotor::_stall_change_over, true},
        {"drag_factor_stall", &Rotor::_drag_factor_stall, false},
        {"airfoil_lift_coefficient", &Rotor::_airfoil_lift_coefficient, false},
        {"airfoil_drag_coefficient0", &Rotor::_airfoil_drag_coefficient0, false},
        {"airfoil_drag_coefficient1", &Rotor::_airfoil_drag_coefficient1, false},
        {"cyclic_factor", &Rotor::_cyclic_factor, false},
        {"rotor_correction_factor", &Rotor::_rotor_correction_factor, false},
    };
    // The two counts are integers and cannot go through the table of float members. The conversion
    // drops the fraction, so 8.9 becomes 8.
    if (name == "number_of_segments") {
        _number_of_segments = int(value);
        return;
    }
    if (name == "number_of_parts") {
        _number_of_parts = int(value);
        return;
    }
    for (const Param& p : kParams)
        if (name == p.name) {
            this->*p.member = p.degrees ? value * kDeg2RadParam : value;
            return;
        }
    // Reached only when no name matched; the rotor is left unchanged.
    KS_LOG(KS_INPUT, KS_ALERT, "internal error in parameter set up for rotor: '" << name << "'\n");
}

// ---- Controls ----

void Rotor::setCollective(float v)
{
    v = clamp1(v);
    // Maps the control range -1 to 1 linearly onto the pitch limits: with limits 0 and 0.2 an
    // input of 0.5 gives 0.75 * 0.2 = 0.15. The parts get the new pitch at once, whereas cyclic
    // waits for startStep.
    _collective = _min_pitch + (v + 1) / 2 * (_max_pitch - _min_pitch);
    for (auto& p : _parts)
        p->setCollective(_collective);
}

void Rotor::setCyclicail(float v)
{
    // The input is mirrored for a counter-clockwise rotor before mapping, and the mapped angle is
    // negated for both senses. With limits -0.1 and 0.1, full input 1 gives -0.1, or 0.1 when
    // counter-clockwise.
    v = clamp1(v);
    if (_ccw)
        v = -v;
    _cyclicail = -(_mincyclicail + (v + 1) / 2 * (_maxcyclicail - _mincyclicail));
}

void Rotor::setCyclicele(float v)
{
    v = clamp1(v);
    _cyclicele = _mincyclicele + (v + 1) / 2 * (_maxcyclicele - _mincyclicele);
}

void Rotor::setTiltYaw(float v)
{
    // Only the angle is stored here. The flag makes the next updateDirectionsAndPositions
    // recompute the geometry once, however many tilt axes were set in between.
    _tilt_yaw = _min_tilt_yaw + (clamp1(v) + 1) / 2 * (_max_tilt_yaw - _min_tilt_yaw);
    _tilt_changed = true;
}

void Rotor::setTiltPitch(float v)
{
    _tilt_pitch = _min_tilt_pitch + (clamp1(v) + 1) / 2 * (_max_tilt_pitch - _min_tilt_pitch);
    _tilt_changed = true;
}

void Rotor::setTiltRoll(float v)
{
    _tilt_roll = _min_tilt_roll + (clamp1(v) + 1) / 2 * (_max_tilt_roll - _min_tilt_roll);
    _tilt_changed = true;
}

// This factor multiplies the rotor's own _balance in startStep; a product below 0.97 starts the
// wear there.
void Rotor::setRotorBalance(float v) { _balance_control = clamp1(v); }

// ---- Compilation ----

float Rotor::relamp() const
{
    // How much of the cyclic the flapping gives back: the amplitude ratio of a damped
    // flapping oscillator driven at the rotor speed. Without damping the ratio has no bound;
    // the blades then take the whole cyclic, as an undamped part does by default.
    const double w = _omegan;
    // k * w is the flapping frequency of a blade whose hinge sits off the shaft, and d is the gap
    // between its square and the square of the rotor speed. With a hinge offset of 0, k is 1, d is
    // 0 and the ratio reduces to w / (4 * _delta * _delta) times _cyclic_factor.
    const double k = std::sqrt(1.0 / (1.0 - _rel_len_hinge));
    const double d = (k * w) * (k * w) - w * w;
    const double a = w * w / (2 * _delta * std::sqrt(4 * double(_delta) * _delta * w * w + d * d)) * _cyclic_factor;
    return std::isfinite(a) ? float(a) : 1.0f;
}

// Runs part 0 alone in still air, so torque and lift are those of one part and callers scale by
// the part count. The part must exist and have its omega set. calcCoefficients changes the rotor's
// coefficients between calls to see their separate effects.
void Rotor::evaluateAtPitch(float pitch, float& torque, float& lift)
{
    const float still[3] = {0, 0, 0};
    _parts[0]->flapEquilibrium(still, kFitDensity, pitch, 0, torque, &lift);
}

void Rotor::calcCoefficients()
{
    // A repeat call must do nothing: _delta and _dynamic are rescaled in place below, and a second
    // pass would scale them again and append a second ring of parts.
    if (!_parts.empty())
        return;
    // The count is held to 4 to 256 and then rounded down to a multiple of 4, so that opposite and
    // quarter-turn neighbours are whole parts apart. A request for 10 gives 8, and one for 3 gives
    // 4.
    int n = std::clamp(_number_of_parts, 4, 256);
    n = n / 4 * 4;
    _number_of_parts = n;
    const float blades = float(_number_of_blades);
    const float dia = _diameter;

    // Seconds per revolution. The divisor of _dynamic is half the time between two blades plus a
    // quarter turn: at 300 rpm with 4 blades, 0.2 / 8 + 0.2 / 4 = 0.075 s.
    const float rev = 60 / _rotor_rpm;
    _dynamic = _dynamic / (rev / (2 * blades) + rev / 4);
    Math::mul3(1 / Math::mag3(_forward), _forward, _forward);
    Math::mul3(1 / Math::mag3(_normal), _normal, _normal);
    _num_ground_contact_pos = std::min(n, 16);

    // The mass of all blades is spread evenly over the parts: 4 blades of 100 pounds on 8 parts
    // give 22.65 kg each.
    const float mass = blades * _weight_per_blade / float(n) * kLbs;
    // The rod formula, one twelfth of mass times length squared, with a length of 2 * dia *
    // _rel_blade_center. For a blade centre at half the radius that length is the full diameter.
    // The value covers the whole rotor; each part later receives its share.
    _torque_of_inertia = float(double(n) * mass * (1.0 / 12) * dia * dia * _rel_blade_center * _rel_blade_center * 4);
    const float len = _rel_blade_center * dia * 0.5f;
    const float forceA = _force_at_pitch_a / float(n) * kLbs * kGravity;
    _omegan = _rotor_rpm / 60 * 2 * kPi;
    const float omega = _omegan;

    // _delta comes in as a factor on the damping derived from the reference lift and leaves as the
    // damping itself. relamp reads both _delta and _omegan, so both must be set before it is
    // called. The amplitude found here is provisional and is replaced after the airfoil is known.
    _delta = forceA / (2 * omega * _pitch_a * len * mass) * _delta;
    float amp = relamp();
    // With no hinge offset and no _delta3 this is a quarter turn, the lag of a freely flapping
    // blade. The phase terms in the geometry and in startStep then cancel to zero.
    _phase = std::acos(_rel_len_hinge) - std::atan(_delta3);

    // Power in kilowatts becomes torque per part: 100 kW on 8 parts at 31.4 rad/s gives about 398
    // Nm.
    float q0 = _power_at_pitch_0 / float(n) * 1000 / omega;
    float qb = _power_at_pitch_b / float(n) * 1000 / omega;
    // The torque at _pitch_b is extended in proportion to the largest pitch; a zero _pitch_b
    // offers no slope and gives 0.
    float qmax = _pitch_b != 0 ? qb / _pitch_b * _max_pitch : 0.0f;
    if (_ccw) {
        q0 = -q0;
        qb = -qb;
        qmax = -qmax;
    }
    if (_no_torque)
        q0 = qb = qmax = 0;

    for (int i = 0; i < n; ++i) {
        auto p = std::make_unique<Rotorpart>();
        p->setDelta3(_delta3);
        p->setDynamic(_dynamic);
        p->setTranslift(_translift);
        p->setC2(_c2);
        p->setWeight(mass);
        p->setRelLenHinge(_rel_len_hinge);
        p->setSharedFlapHinge(_shared_flap_hinge);
        p->setOmegaN(omega);
        p->setPhi(_phi0);
        // Keeps the value at or below -0.01: 0 becomes -0.01, while -0.05 passes unchanged.
        p->setAlpha0(_alpha0 > -0.01f ? -0.01f : _alpha0);
        p->setAlphamin(_alphamin);
        p->setAlphamax(_alphamax);
        p->setAlpha0factor(_alpha0factor);
        p->setLen(len);
        p->setDiameter(dia);
        p->setRotor(this);
        p->setParameter("twist", _twist);
        p->setParameter("number_of_segments", float(_number_of_segments));
        p->setParameter("rel_len_where_incidence_is_measured", _rel_len_where_incidence_is_measured);
        p->setParameter("rel_len_blade_start", _rel_len_blade_start);
        p->setParameter("rotor_correction_factor", _rotor_correction_factor);
        // The output names by quadrant; a counter-clockwise rotor swaps the front and back.
        const int q = 4 * i / n;
        // Exclusive or with 2 exchanges quadrants 0 and 2 and is not applied to 1 and 3. With 8
        // parts, part 4 lies in quadrant 2 and on a counter-clockwise rotor takes name slots 0 and
        // 4.
        const int qq = (q % 2 == 0 && _ccw) ? q ^ 2 : q;
        p->setOutputName(_alphaoutput[qq], 0);
        p->setOutputName(_alphaoutput[qq + 4], q <= 1 ? 1 : 2);
        p->setTorque(qmax, q0);
        p->setRelamp(amp);
        p->setTorqueOfInertia(_torque_of_inertia / float(n));
        p->setAzimuthOffset(float(i) * kTwoPi / float(n));
        _parts.push_back(std::move(p));
    }
    for (int i = 0; i < n; ++i) {
        // The remainder of a negative number is negative in C++, so n is added before the second
        // remainder: with 8 parts, at(-1) gives part 7. The links need their own loop because a
        // part's neighbours must all exist first. They are plain pointers; _parts keeps the
        // ownership.
        auto at = [&](int k) { return _parts[((k % n) + n) % n].get(); };
        _parts[i]->setNeighbours(at(i - 1), at(i + 1), at(i + n / 2), at(i - n / 4), at(i + n / 4));
    }
    float rotation[3];
    // Called for the positions and directions it gives the new parts; the tilt change it reports
    // is not used here.
    updateDirectionsAndPositions(rotation);
    for (auto& p : _parts)
        p->setCompiled();

    // The airfoil: from the description's coefficients, or fitted so that the reference
    // pitches give the reference lift and powers.
    Rotorpart& first = *_parts[0];
    // Part 0 needs the nominal speed for the trial evaluations below; it is set back to 0 once
    // they are done.
    first.setOmega(omega);
    float t = 0, lift = 0;
    if (_airfoil_lift_coefficient != 0) {
        // Coefficients from the description are per blade, while the calculation works per part.
        // With 4 blades on 8 parts each part carries half a blade's value.
        _liftcoef = _airfoil_lift_coefficient / float(n) * blades;
        _dragcoef0 = _airfoil_drag_coefficient0 / float(n) * blades * _c2;
        _dragcoef1 = _airfoil_drag_coefficient1 / float(n) * blades * _c2;
    } else {
        // Lift is taken as proportional to its coefficient: evaluate with 1, then scale by wanted
        // over found. A wanted 1000 N against a found 250 N gives 4. If the trial gives no lift,
        // the coefficient becomes 0.
        _liftcoef = _dragcoef0 = _dragcoef1 = 1;
        evaluateAtPitch(_pitch_a, t, lift);
        _liftcoef = lift != 0 ? forceA / lift : 0.0f;
        // The shaft torque is the lift's share (the induced power) plus the drag's, which is
        // linear in the two drag coefficients: the drag is fitted to what the lift leaves of
        // the reference torques. The air turns against the blades whichever way the rotor
        // turns, so the torques to meet are negative for both senses.
        const float target0 = _no_torque ? 0.0f : -std::fabs(q0);
        const float targetB = _no_torque ? 0.0f : -std::fabs(qb);
        float tl0, tlb, t01, t02, tb1, tb2;
        // Three probes at pitch 0 and at _pitch_b: no drag, only the constant term, only the
        // incidence term. The lift coefficient must already be final, because the torque it causes
        // is present in all six results.
        _dragcoef0 = _dragcoef1 = 0;
        evaluateAtPitch(0, tl0, lift);
        evaluateAtPitch(_pitch_b, tlb, lift);
        _dragcoef0 = 1;
        evaluateAtPitch(0, t01, lift);
        evaluateAtPitch(_pitch_b, tb1, lift);
        _dragcoef0 = 0;
        _dragcoef1 = 1;
        evaluateAtPitch(0, t02, lift);
        evaluateAtPitch(_pitch_b, tb2, lift);
        // Taking away the lift's torque leaves what one unit of each drag coefficient adds.
        t01 -= tl0;
        t02 -= tl0;
        tb1 -= tlb;
        tb2 -= tlb;
        const float r0 = target0 - tl0, rb = targetB - tlb;
        float d0, d1;
        if (t01 != 0) {
            // Solves t01 * d0 + t02 * d1 = r0 and tb1 * d0 + tb2 * d1 = rb. With t01 = -2, t02 =
            // -1, tb1 = -2, tb2 = -3, r0 = -4 and rb = -8, d1 is (2 - 4) / (0.5 - 1.5) = 2 and d0
            // is (-8 + 6) / -2 = 1. If t01 is 0 the first equation holds d1 alone, which the other
            // branch uses.
            d1 = (r0 / t01 - rb / tb1) / (t02 / t01 - tb2 / tb1);
            d0 = (rb - tb2 * d1) / tb1;
        } else {
            d1 = r0 / t02;
            d0 = (rb - d1 * tb2) / tb1;
        }
        // Reference pitches that give the same two equations leave the drag undetermined.
        _dragcoef0 = std::isfinite(d0) ? d0 : 0.0f;
        _dragcoef1 = std::isfinite(d1) ? d1 : 0.0f;
    }
    float ta, la, tb, lb, t0, l0;
    evaluateAtPitch(_pitch_a, ta, la);
    evaluateAtPitch(_pitch_b, tb, lb);
    evaluateAtPitch(0, t0, l0);
    first.setOmega(0);

    std::ostringstream report;
    // Turns per-part coefficients back into per-blade ones, so the report can be compared with the
    // values in a description.
    const float perBlade = float(n) / blades;
    const float s10 = std::sin(10 * kDeg2RadParam);
    report << "Rotor: coefficients for airfoil:\n"
           << " drag0: " << _dragcoef0 * perBlade / _c2 << " drag1: " << _dragcoef1 * perBlade / _c2
           << " lift: " << _liftcoef * perBlade << "\n"
           << "at 10 deg:\n"
           << "drag: " << (_dragcoef1 * s10 + _dragcoef0) * perBlade / _c2 << " lift: " << _liftcoef * s10 * perBlade
           << "\n"
           << "Some results (Pitch [degree], Power [kW], Lift [N])\n";
    // Torque and lift arrive per part and are multiplied by n for the whole rotor. The torque is
    // negative when it opposes the blades, so the power is shown by its size.
    auto line = [&](float pitch, float torque, float l) {
        report << pitch * kRad2Deg << "deg " << std::fabs(torque * float(n) * omega / 1000) << "kW " << l * float(n)
               << "\n";
    };
    line(0, t0, l0);
    line(_pitch_a, ta, la);
    line(_pitch_b, tb, lb);
    report << "\n";
    _coefficientReport = report.str();
    KS_LOG(KS_FLIGHT, KS_INFO, _coefficientReport);

    // The lift at _pitch_a need not equal the reference when the coefficients came from the
    // description, so the damping is corrected by the lift really reached. The amplitude depends
    // on _delta and has to be recomputed and sent to the parts again.
    _delta = forceA != 0 ? la / forceA * _delta : _delta;
    amp = relamp();
    for (auto& p : _parts)
        p->setRelamp(amp);

    // Centres the controls, giving the same values as the setters with input 0. Control positions
    // set before this point are overwritten.
    _collective = _min_pitch + 0.5f * (_max_pitch - _min_pitch);
    for (auto& p : _parts)
        p->setCollective(_collective);
    _cyclicail = -(_mincyclicail + 0.5f * (_maxcyclicail - _mincyclicail));
    _cyclicele = _mincyclicele + 0.5f * (_maxcyclicele - _mincyclicele);
}

void Rotor::updateDirectionsAndPositions(float rotation[3])
{
    // Without a new tilt the geometry still holds and the reported turn is zero.
    if (!_tilt_changed) {
        Math::zero3(rotation);
        return;
    }
    // Reports the old angles minus the new ones, so a pitch tilt going from 0.1 to 0.15 yields
    // -0.05. startStep adds this to the body's rotation before passing it to the parts.
    rotation[0] = _old_tilt_roll - _tilt_roll;
    rotation[1] = _old_tilt_pitch - _tilt_pitch;
    rotation[2] = _old_tilt_yaw - _tilt_yaw;
    _old_tilt_roll = _tilt_roll;
    _old_tilt_pitch = _tilt_pitch;
    _old_tilt_yaw = _tilt_yaw;

    float m[9];
    Glue::euler2orient(_tilt_roll, _tilt_pitch, _tilt_yaw, m);
    for (int i = 3; i < 9; ++i)
        m[i] = -m[i];
    float n[3], f[3], b[3], rel[3];
    Math::vmul33(m, _normal, n);
    Math::vmul33(m, _forward, f);
    // The hub swings about _tilt_center: shift to that point, rotate, shift back. _base, _normal
    // and _forward themselves stay untilted, and the matrix comes from the full angles, so
    // repeated tilting does not pile up rounding errors.
    Math::sub3(_base, _tilt_center, rel);
    Math::vmul33(m, rel, b);
    Math::add3(b, _tilt_center, b);

    // Four directions in the disc, a quarter turn apart in the sense of rotation: e0 the
    // forward direction across the shaft, e2 = −e0, e3 = −e1.
    const float s = _ccw ? 1.0f : -1.0f;
    float e[4][3];
    Math::cross3(n, f, e[1]);
    Math::mul3(s, e[1], e[1]);
    Math::cross3(n, e[1], e[2]);
    Math::mul3(s, e[2], e[2]);
    Math::cross3(n, e[2], e[3]);
    Math::mul3(s, e[3], e[3]);
    Math::cross3(n, e[3], e[0]);
    Math::mul3(s, e[0], e[0]);

    const float dia = _diameter;
    for (int i = 0; i < _num_ground_contact_pos; ++i) {
        const float a = float(i) * kTwoPi / float(_num_ground_contact_pos);
        const float ca = std::cos(a), sa = std::sin(a);
        for (int k = 0; k < 3; ++k)
            _ground_contact_pos[i][k] = b[k] + dia / 2 * (ca * e[0][k] + sa * e[1][k]);
    }
    // Four points around the disc at 1.4 radii from the hub, stored in order around it.
    // findGroundEffectAltitude relies on that order, since it takes points 0 and 2 as opposite
    // corners.
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 3; ++k)
            _groundeffectpos[j][k] = b[k] + 0.7f * dia * e[j][k];

    const int parts = int(_parts.size());
    const float blades = float(_number_of_blades);
    // Speed of the blade centre on its circle: 300 rpm, a 10 m diameter and a relative centre of
    // 0.5 give 5 * 10 * 0.5 * 3.14159, about 78.5 m/s. The centripetal force is then mass times
    // speed squared over radius, per part.
    const float vc = _rotor_rpm / 60 * dia * _rel_blade_center * kPi;
    const float radius = _rel_blade_center * dia / 2;
    const float centripetal = parts > 0 ? (blades * _weight_per_blade / float(parts) * kLbs) * vc * vc / radius : 0;
    for (int i = 0; i < parts; ++i) {
        Rotorpart& p = *_parts[i];
        const float a = float(i) * kTwoPi / float(parts);
        // The force acts at an angle shifted by the flapping phase. With a phase of a quarter turn
        // a2 equals a, and part 0, which sits towards e0, has its force attached towards e1, a
        // quarter turn further on.
        const float a2 = a - kHalfPi + _phase;
        const float sa = std::sin(a), ca = std::cos(a), sa2 = std::sin(a2), ca2 = std::cos(a2);
        float d[3], pos[3], attach[3], dir[3], speed[3];
        for (int k = 0; k < 3; ++k) {
            d[k] = sa * e[1][k] + ca * e[0][k];
            pos[k] = b[k] + d[k] * radius;
            dir[k] = sa2 * e[2][k] + ca2 * e[1][k];
            attach[k] = b[k] + dir[k] * (dia * _rel_len_hinge / 2);
            speed[k] = (sa * e[2][k] + ca * e[1][k]) * vc;
        }
        p.setPosition(pos);
        p.setNormal(n);
        p.setDirectionofRotorPart(d);
        p.setCentripetalForce(centripetal);
        p.setPositionForceAttac(attach);
        p.setDirectionofCentripetalforce(dir);
        p.setSpeed(speed);
    }
    _tilt_changed = false;
}

// ---- Per step ----

void Rotor::startStep(float dt, float relSpeed, float relAccel, const float rotation[3])
{
    // The stall sums collect during one step, so they are cleared first; the stall output is their
    // ratio.
    _stall_sum = _stall_v2sum = 0;
    _omega = _omegan * relSpeed;
    _omegarel = relSpeed;
    _ddt_omega = _omegan * relAccel;

    float tilt[3];
    // Must precede the loop, so that the parts start the step with positions and directions for
    // the current tilt.
    updateDirectionsAndPositions(tilt);
    float r[3];
    Math::add3(tilt, rotation, r);
    const int n = int(_parts.size());
    const float s = _ccw ? 1.0f : -1.0f;
    for (int i = 0; i < n; ++i) {
        Rotorpart& p = *_parts[i];
        p.setOmega(_omega);
        p.setDdtOmega(_ddt_omega);
        p.startStep(dt, r);
        // With a phase of a quarter turn psi is just the part's azimuth: part 0 gets _cyclicail,
        // the part a quarter on gets _cyclicele, and the opposite one gets -_cyclicail. Other
        // phases shift this pattern around the disc.
        const float psi = s * (_phase - kHalfPi) + float(i) * kTwoPi / float(n);
        p.setCyclic(std::sin(psi) * _cyclicele + std::cos(psi) * _cyclicail);
    }

    float side[3];
    // Leans the shaft direction by the disc's flapping, for use in downwashAt. _yaw and _roll are
    // refreshed only when setOutputs is asked for indices 2 and 1, so this uses the angles from
    // the latest such call.
    Math::cross3(_normal, _forward, side);
    const float cy = std::cos(_yaw), sy = std::sin(_yaw), cr = std::cos(_roll), sr = std::sin(_roll);
    for (int k = 0; k < 3; ++k)
        _normal_with_yaw_roll[k] = cy * cr * _normal[k] + sy * _forward[k] + sr * side[k];

    // An imbalanced rotor shakes itself apart.
    const float b = _balance * _balance_control;
    // A product of 0.9 costs 0.07 * 0.07 * 0.005 = 0.0000245 per step. Lost balance lowers the
    // product further, so the wear speeds up by itself. The value -1 marks a destroyed rotor and
    // is the floor.
    if (b < 0.97f && _balance > -1) {
        _balance -= (0.97f - b) * (0.97f - b) * 0.005f;
        if (_balance < -1)
            _balance = -1;
    }
}

float Rotor::heightOverGround(Ground* ground, const State* s, const float p[3]) const
{
    double gpos[3], plane[4];
    s->posLocalToGlobal(p, gpos);
    float vel[3];
    unsigned int body = 0;
    ground->getGroundPlane(gpos, plane, vel, body);
    float bp[4];
    s->groundPlaneInBody(plane, bp);
    // Positive above the ground plane and negative below it, which updateGroundHeight uses to
    // detect a blade strike.
    return bp[3] - Math::dot3(bp, p);
}

// Estimates the mean height over a four-sided patch by sampling its corners and centre, and splits
// the patch into four when the ground is uneven. Corners must run in order around the patch.
// Heights already measured by the caller come in through known, so they are not looked up again.
float Rotor::findGroundEffectAltitude(Ground* ground, const State* s, const float corner[4][3], int level,
                                      const float known[4], const bool isKnown[4]) const
{
    float centre[3];
    for (int k = 0; k < 3; ++k)
        centre[k] = (corner[0][k] + corner[2][k]) * 0.5f;
    float h[5];
    // The start value also caps the result when the whole patch is very high.
    float lowest = 100 * _diameter, sum = 0;
    for (int i = 0; i < 4; ++i)
        h[i] = isKnown[i] ? known[i] : heightOverGround(ground, s, corner[i]);
    h[4] = heightOverGround(ground, s, centre);
    for (float x : h) {
        lowest = std::min(lowest, x);
        sum += x;
    }
    // If no sample is below ten diameters the exact height hardly matters, and the lowest one is
    // returned without refining.
    if (lowest >= 10 * _diameter)
        return lowest;
    const float mean = sum * 0.2f;
    // Splitting needs the centre to differ from the mean by 15 percent of it at level 0, 30 at
    // level 1 and 60 at level 2; level 3 never splits. Corners at 10 and a centre at 5 give a mean
    // of 9 and a gap of 4 against 1.35, so the patch is split. The negated test makes a height
    // that is not a number end the recursion and be returned.
    if (!(level <= 2 && std::fabs(mean - h[4]) >= float(1 << level) * sum * 0.03f))
        return mean;

    // Uneven ground under the disc: the mean over its four quadrants.
    float mid[4][3], hm[4];
    for (int i = 0; i < 4; ++i) {
        for (int k = 0; k < 3; ++k)
            mid[i][k] = (corner[i][k] + corner[(i + 1) % 4][k]) * 0.5f;
        hm[i] = heightOverGround(ground, s, mid[i]);
    }
    float total = 0;
    const bool allKnown[4] = {true, true, true, true};
    for (int i = 0; i < 4; ++i) {
        // Each quadrant runs from its corner to the next edge midpoint, the centre and the
        // previous edge midpoint. That keeps corners 0 and 2 opposite, as the recursion requires,
        // and all four heights are already known.
        const int prev = (i + 3) % 4;
        float q[4][3];
        Math::set3(corner[i], q[0]);
        Math::set3(mid[i], q[1]);
        Math::set3(centre, q[2]);
        Math::set3(mid[prev], q[3]);
        const float qh[4] = {h[i], hm[i], h[4], hm[prev]};
        total += findGroundEffectAltitude(ground, s, q, level + 1, qh, allKnown);
    }
    return total * 0.25f;
}

void Rotor::updateGroundHeight(Ground* ground, const State* s)
{
    const float none[4] = {0, 0, 0, 0};
    const bool unknown[4] = {false, false, false, false};
    _ground_effect_altitude = findGroundEffectAltitude(ground, s, _groundeffectpos, 0, none, unknown);

    // Blade tips striking the ground wear the rotor down.
    for (int i = 0; i < _num_ground_contact_pos; ++i) {
        const float h = heightOverGround(ground, s, _ground_contact_pos[i]);
        if (h < 0) {
            // Each point below ground takes its depth relative to the diameter, shared over all
            // points: 0.5 m deep with a 10 m disc and 16 points costs 0.003125.
            _balance += h / _diameter / float(_num_ground_contact_pos);
            if (_balance < -1)
                _balance = -1;
        }
    }
}

void Rotor::updateLiftFactors(const float v[3], float, const State* s)
{
    _f_vs = 1;
    // Ground effect grows as the disc nears the ground, up to its value at the lowest height
    // counted; unknown ground (a height that is not a number) gives none.
    const float h = _ground_effect_altitude;
    const float lowest = kMinGroundEffectHeight * _diameter;
    // Tested first because the comparison below would be false for such a height and would pick
    // the lowest height, giving the strongest effect. For a usable height, a constant of 0.1, a 10
    // m disc and a height of 5 m give 1.2.
    if (std::isnan(h))
        _f_ge = 1;
    else
        _f_ge = 1 + _ground_effect_constant * _diameter / (h > lowest ? h : lowest);
    float side[3];
    Math::cross3(_normal, v, side);
    const float vlat = Math::mag3(side);
    // vlat is the speed across the shaft, since the cross product drops the part along it. At rest
    // g is 1 and _f_tl is 1 / _translift_maxfactor, for example 0.77 for 1.3; with growing speed
    // it rises towards 1.
    const float g = std::pow(kE, -vlat / _translift_ve);
    _f_tl = ((1 - g) * (_translift_maxfactor - 1) + 1) / _translift_maxfactor;
    _lift_factor = _f_tl * _f_ge;
    float up[3];
    Glue::geodUp(s->pos, up);
    Math::vmul33(s->orient, up, _up_body);
}

float Rotor::stallFraction(float incidence, float speed)
{
    // Besides returning the fraction, this adds it to the step's sums weighted by speed squared,
    // so fast parts count more in the stall output. Lift and drag lookups each add their own
    // entry.
    const float s = stallOnly(incidence, speed);
    addStall(s * speed * speed, speed * speed);
    return s;
}

float Rotor::liftCoefficient(float incidence, float speed)
{
    return liftWithStall(incidence, stallFraction(incidence, speed));
}

float Rotor::dragCoefficient(float incidence, float speed)
{
    const float s = stallFraction(incidence, speed);
    // The absolute value makes drag grow with the distance from the no-lift angle on either side.
    return dragWithStall(std::fabs(std::sin(incidence - _airfoil_incidence_no_lift)), s);
}

void Rotor::downwashAt(const float pos[3], const float v[3], float out[3]) const
{
    Math::zero3(out);
    const float dia = _diameter;
    const float rlw = _rel_len_where_incidence_is_measured;
    // Blade pitch at 0.7 of the radius. The collective is the pitch at
    // _rel_len_where_incidence_is_measured, and the twist adds the difference between the two
    // stations.
    const float theta = 0.7f * _twist + _collective - _twist * rlw;
    float r[3];
    Math::sub3(_base, pos, r);
    // Distance from the point up to the hub along the shaft. Negative pitch sends the air the
    // other way, so the sign is turned and the points above the disc are then the ones in the
    // wake.
    float h = Math::dot3(r, _normal_with_yaw_roll);
    if (theta < 0)
        h = -h;
    if (h < 0)
        return;
    // Wake speed estimated from the blade at 0.7 of the radius. The floor of 1 keeps the travel
    // time h / w finite when the rotor stands still or the pitch is negative.
    const float w = std::max(1.0f, std::sin(theta) * _omega * 0.35f * dia * 0.8f);
    // The point is carried with the air while the wake reaches it.
    for (int k = 0; k < 3; ++k)
        r[k] -= h / w * v[k];
    h = Math::dot3(r, _normal_with_yaw_roll);
    if (theta < 0)
        h = -h;
    // Checked again because the shift by the air's motion can move the point out of the wake side.
    if (h < 0)
        return;
    float c[3];
    Math::cross3(r, _normal_with_yaw_roll, c);
    // Distance from the shaft axis. Only within the disc does the local blade pitch and speed at
    // that radius give a flow of its own; outside it vi stays 0.
    const float rho = Math::mag3(c);
    float vi = 0;
    if (2 * rho / dia < 1)
        vi = std::sin(2 * _twist * rho / dia + _collective - _twist * rlw) * _omega * rho * 0.8f;
    // Blends two flow pictures: close to the disc e is near 1 and the blade flow vi rules; one
    // diameter away e is about 0.14 and the bell-shaped wake takes over. That bell widens with
    // distance, sigma being half a diameter at the disc and 1.5 diameters at two diameters away.
    const float e = std::pow(kE, -2 * h / dia);
    const float sigma = h * h / dia * 0.25f + dia * 0.5f;
    const float g = std::pow(kE, -0.5f * rho * rho / (sigma * sigma));
    const float u =
        -(g * (dia * w / (std::sqrt(kTwoPi) * sigma)) * dia * 0.5f / sigma * (1 - e) + e * vi) * _downwash_factor;
    Math::mul3(u, _normal_with_yaw_roll, out);
}

void Rotor::hubPosition(float out[3]) const { Math::set3(_base, out); }

// Delivers one named value per call and returns the index to ask for next, or 0 when there is
// nothing at this index. A caller can walk through all outputs by feeding the result back in.
int Rotor::setOutputs(int index, std::string& name, float& value)
{
    const int n = int(_parts.size());
    // Without a name there is no path to write to, and the quarter-turn readings below need at
    // least four parts.
    if (_name.empty() || n < 4 || index < 0)
        return 0;
    const bool destroyed = _balance <= -1;
    auto alpha = [this](int k) { return _parts[k]->getAlpha(); };
    char path[301];
    auto fmt = [&](const char* leaf) {
        std::snprintf(path, sizeof path, "/rotors/%s/%s", _name.c_str(), leaf);
        name = path;
    };
    switch (index) {
    case 0:
        fmt("cone-deg");
        value = destroyed ? 0 : (alpha(0) + alpha(n / 4) + alpha(n / 2) + alpha(3 * n / 4)) / 4 * kRad2Deg;
        return 1;
    case 1:
        fmt("roll-deg");
        // Stored as well as reported: startStep leans the wake with it. A destroyed rotor reports
        // 0, but the stored angle is still updated.
        _roll = (_ccw ? -1.0f : 1.0f) * (alpha(0) - alpha(n / 2)) / 2;
        value = destroyed ? 0 : _roll * kRad2Deg;
        return 2;
    case 2:
        fmt("yaw-deg");
        _yaw = (alpha(n / 4) - alpha(3 * n / 4)) / 2;
        value = destroyed ? 0 : _yaw * kRad2Deg;
        return 3;
    case 3:
        fmt("rpm");
        value = destroyed ? 0 : _omega * 0.5f / kPi * 60;
        return 4;
    case 4: fmt("tilt/pitch-deg"); value = _tilt_pitch * kRad2Deg; return 5;
    case 5: fmt("tilt/roll-deg"); value = _tilt_roll * kRad2Deg; return 6;
    case 6: fmt("tilt/yaw-deg"); value = _tilt_yaw * kRad2Deg; return 7;
    case 7: fmt("balance"); value = _balance; return 8;
    case 8: fmt("stall"); value = _stall_v2sum != 0 ? _stall_sum / _stall_v2sum : 0; return 9;
    case 9: fmt("torque"); value = -_torque; return 10;
    default: break;
    }
    // Blade outputs start at index 10, three to a blade. Indices 10, 11 and 12 belong to blade 0
    // and give flap, incidence and position, because the kind is the remainder by 3: 1, 2 and 0.
    const int blade = (index - 10) / 3;
    if (blade >= _number_of_blades)
        return 0;
    const int kind = index % 3;
    float p = float(360 * blade / _number_of_blades) * (_ccw ? 1.0f : -1.0f) + _parts[0]->getPhi() * kRad2Deg;
    if (p > 360)
        p -= 360;
    if (p < 0)
        p += 360;
    if (destroyed)
        p = 0;
    static const char* const kLeaf[3] = {"position-deg", "flap-deg", "incidence-deg"};
    std::snprintf(path, sizeof path, "/rotors/%s/blade[%i]/%s", _name.c_str(), blade, kLeaf[kind]);
    name = path;
    if (kind == 0) {
        value = p;
        return index + 1;
    }
    // Interpolates between the two quarter-turn parts around the blade. At 120 degrees f is 1 and
    // w is 2 - 120 / 90 = 0.67. For flap the parts at n / 2 and 3 * n / 4 then count 0.67 and
    // 0.33; incidence uses the pair one quarter further on.
    int f = int(p / 90);
    const float w = std::clamp(float(f) + 1 - p / 90, 0.0f, 1.0f);
    f += kind == 1 ? 2 : 3;
    const int j1 = ((f - 1) % 4 + 4) % 4, j2 = (f % 4 + 4) % 4;
    auto x = [&](int j) {
        const Rotorpart* part = _parts[j * n / 4].get();
        return kind == 1 ? part->getAlpha() : part->getIncidence();
    };
    value = (x(j1) * w + x(j2) * (1 - w)) * kRad2Deg;
    return index + 1;
}

void Rotor::dumpInfo(std::ostream& out) const
{
    out << "Writing Info on Rotor " << _name << "\n";
    out << "_name:" << _name << "\n";
    out3(out, "_base", _base);
    out3(out, "_normal", _normal);
    out3(out, "_normal_with_yaw_roll", _normal_with_yaw_roll);
    out3(out, "_forward", _forward);
    out << "_diameter:" << _diameter << "\n";
    out << "_number_of_blades:" << _number_of_blades << "\n";
    out << "_weight_per_blade:" << _weight_per_blade << "\n";
    out << "_rel_blade_center:" << _rel_blade_center << "\n";
    out << "_rotor_rpm:" << _rotor_rpm << "\n";
    out << "_omegan:" << _omegan << "\n";
    out << "_omega:" << _omega << "\n";
    out << "_omegarel:" << _omegarel << "\n";
    out << "_ddt_omega:" << _ddt_omega << "\n";
    out << "_omegarelneu:" << _omegarelneu << "\n";
    out << "_min_pitch:" << _min_pitch << "\n";
    out << "_max_pitch:" << _max_pitch << "\n";
    out << "_mincyclicail:" << _mincyclicail << "\n";
    out << "_maxcyclicail:" << _maxcyclicail << "\n";
    out << "_mincyclicele:" << _mincyclicele << "\n";
    out << "_maxcyclicele:" << _maxcyclicele << "\n";
    out << "_collective:" << _collective << "\n";
    out << "_cyclicail:" << _cyclicail << "\n";
    out << "_cyclicele:" << _cyclicele << "\n";
    out << "_rel_len_hinge:" << _rel_len_hinge << "\n";
    out << "_delta3:" << _delta3 << "\n";
    out << "_delta:" << _delta << "\n";
    out << "_dynamic:" << _dynamic << "\n";
    out << "_translift:" << _translift << "\n";
    out << "_c2:" << _c2 << "\n";
    out << "_phi0:" << _phi0 << "\n";
    out << "_alpha0:" << _alpha0 << "\n";
    out << "_alphamin:" << _alphamin << "\n";
    out << "_alphamax:" << _alphamax << "\n";
    out << "_alpha0factor:" << _alpha0factor << "\n";
    out << "_pitch_a:" << _pitch_a << "\n";
    out << "_force_at_pitch_a:" << _force_at_pitch_a << "\n";
    out << "_pitch_b:" << _pitch_b << "\n";
    out << "_power_at_pitch_0:" << _power_at_pitch_0 << "\n";
    out << "_power_at_pitch_b:" << _power_at_pitch_b << "\n";
    out << "_no_torque:" << _no_torque << "\n";
    out << "_ccw:" << _ccw << "\n";
    out << "_shared_flap_hinge:" << _shared_flap_hinge << "\n";
    out << "_balance:" << _balance << "\n";
    out << "_balance_control:" << _balance_control << "\n";
    out << "_downwash_factor:" << _downwash_factor << "\n";
    out << "_tilt_yaw:" << _tilt_yaw << "\n";
    out << "_tilt_pitch:" << _tilt_pitch << "\n";
    out << "_tilt_roll:" << _tilt_roll << "\n";
    out << "_min_tilt_yaw:" << _min_tilt_yaw << "\n";
    out << "_min_tilt_pitch:" << _min_tilt_pitch << "\n";
    out << "_min_tilt_roll:" << _min_tilt_roll << "\n";
    out << "_max_tilt_yaw:" << _max_tilt_yaw << "\n";
    out << "_max_tilt_pitch:" << _max_tilt_pitch << "\n";
    out << "_max_tilt_roll:" << _max_tilt_roll << "\n";
    out3(out, "_tilt_center", _tilt_center);
    out << "_chord:" << _chord << "\n";
    out << "_taper:" << _taper << "\n";
    out << "_twist:" << _twist << "\n";
    out << "_rel_len_where_incidence_is_measured:" << _rel_len_where_incidence_is_measured << "\n";
    out << "_rel_len_blade_start:" << _rel_len_blade_start << "\n";
    out << "_number_of_segments:" << _number_of_segments << "\n";
    out << "_number_of_parts:" << _number_of_parts << "\n";
    out << "_airfoil_incidence_no_lift:" << _airfoil_incidence_no_lift << "\n";
    out << "_liftcoef:" << _liftcoef << "\n";
    out << "_dragcoef0:" << _dragcoef0 << "\n";
    out << "_dragcoef1:" << _dragcoef1 << "\n";
    out << "_incidence_stall_zero_speed:" << _incidence_stall_zero_speed << "\n";
    out << "_incidence_stall_half_sonic_speed:" << _incidence_stall_half_sonic_speed << "\n";
    out << "_stall_change_over:" << _stall_change_over << "\n";
    out << "_lift_factor_stall:" << _lift_factor_stall << "\n";
    out << "_drag_factor_stall:" << _drag_factor_stall << "\n";
    out << "_stall_sum:" << _stall_sum << "\n";
    out << "_stall_v2sum:" << _stall_v2sum << "\n";
    out << "_translift_ve:" << _translift_ve << "\n";
    out << "_translift_maxfactor:" << _translift_maxfactor << "\n";
    out << "_ground_effect_constant:" << _ground_effect_constant << "\n";
    out << "_vortex_state_lift_factor:" << _vortex_state_lift_factor << "\n";
    out << "_vortex_state_c1:" << _vortex_state_c1 << "\n";
    out << "_vortex_state_c2:" << _vortex_state_c2 << "\n";
    out << "_vortex_state_c3:" << _vortex_state_c3 << "\n";
    out << "_vortex_state_e1:" << _vortex_state_e1 << "\n";
    out << "_vortex_state_e2:" << _vortex_state_e2 << "\n";
    out << "_vortex_state_e3:" << _vortex_state_e3 << "\n";
    out << "_teeterdamp:" << _teeterdamp << "\n";
    out << "_maxteeterdamp:" << _maxteeterdamp << "\n";
    out << "_rellenteeterhinge:" << _rellenteeterhinge << "\n";
    out << "_stepspersecond:" << _stepspersecond << "\n";
    out << "_cyclic_factor:" << _cyclic_factor << "\n";
    out << "_rotor_correction_factor:" << _rotor_correction_factor << "\n";
    out << "_lift_factor:" << _lift_factor << "\n";
    out << "_f_ge:" << _f_ge << "\n";
    out << "_f_tl:" << _f_tl << "\n";
    out << "_f_vs:" << _f_vs << "\n";
    out << "_ground_effect_altitude:" << _ground_effect_altitude << "\n";
    out << "_num_ground_contact_pos:" << _num_ground_contact_pos << "\n";
    out << "_phase:" << _phase << "\n";
    out3(out, "_up_body", _up_body);
    out << "_torque_of_inertia:" << _torque_of_inertia << "\n";
    out << "_torque:" << _torque << "\n";
    out << "_yaw:" << _yaw << "\n";
    out << "_roll:" << _roll << "\n";
    for (const auto& p : _parts)
        p->dumpInfo(out);
    out << "\n\n";
}

// ---- Rotor gear ----

Rotorgear::Rotorgear() = default;
Rotorgear::~Rotorgear() = default;

// The gear takes ownership. The first rotor attached becomes the reference whose relative speed
// drives all the others.
void Rotorgear::attachRotor(std::unique_ptr<Rotor> rotor)
{
    _rotors.push_back(std::move(rotor));
    _in_use = true;
}

void Rotorgear::setParameter(const std::string& name, float value)
{
    // Powers are given in kilowatts and kept in watts, and the acceleration limit is given in
    // percent, so 5 becomes 0.05.
    if (name == "max_power_engine")
        _max_power_engine = value * 1000;
    else if (name == "engine_prop_factor")
        _engine_prop_factor = value;
    else if (name == "zelsimdragfactor")
        _zelsimdragfactor = value;
    else if (name == "zelsimliftfactor")
        _zelsimliftfactor = value;
    else if (name == "max_power_rotor_brake")
        _max_power_rotor_brake = value * 1000;
    else if (name == "rotorgear_friction")
        _rotorgear_friction = value * 1000;
    else if (name == "engine_accel_limit")
        _engine_accel_limit = value * 0.01f;
    else
        KS_LOG(KS_INPUT, KS_ALERT, "internal error in parameter set up for rotorgear: '" << name << "'\n");
}

void Rotorgear::compileRotors()
{
    for (auto& r : _rotors)
        r->calcCoefficients();
}

void Rotorgear::startStep(const float rotation[3], float dt)
{
    if (_rotors.empty())
        return;
    // Geared rotors share one relative speed, the one balanceTorques last stored on the first
    // rotor. The acceleration is passed as 0 here; balanceTorques collects its torque from the
    // parts separately.
    const float rel = _rotors[0]->omegaRelNeu();
    for (auto& r : _rotors)
        r->startStep(dt, rel, 0, rotation);
}

void Rotorgear::balanceTorques(float torque[3])
{
    Math::zero3(torque);
    if (_rotors.empty())
        return;
    Rotor& first = *_rotors[0];
    float omegaRel = first.omegaRel();
    float inertia = 0, aero = 0;
    for (const auto& r : _rotors) {
        // Everything is counted as power at nominal speed, so rotors of different speeds can be
        // added. A rotor at 30 rad/s with 1000 kg m² contributes 900000, and a surplus of 90 kW
        // then raises the relative speed by 0.1 per second.
        inertia += r->omegaN() * r->omegaN() * r->torqueOfInertia();
        aero -= r->omegaN() * r->aeroTorque();
    }
    float power = 0;
    // Proportional governor: with a target of 1, a factor of 0.05 and a speed of 0.98 the engine
    // gives 0.4 of its power. At or above the target it gives none.
    if (_engine_on)
        power = std::clamp((_target_rel_speed - omegaRel) / _engine_prop_factor, 0.0f, 1.0f) * _max_power_engine *
                _max_rel_engine_torque;
    _rel_accel = 0;
    const float dt = first.partCount() > 0 ? first.part(0)->getDt() : 0.1f;

    float brake = _max_power_rotor_brake * _brake_control + _rotorgear_friction;
    if (brake < 0)
        brake = 0;
    // Limits the brake to what would bring the rotor to rest in one step, so braking cannot throw
    // it into reverse.
    if (dt > 0 && brake > inertia / dt * omegaRel)
        brake = inertia / dt * omegaRel;
    power -= brake;

    // With the target reached, surplus power and a braking airflow, no branch applies: the speed
    // stays as stored and the torque remains zero.
    if (power < aero || (power > aero && omegaRel < _target_rel_speed) || aero < 0) {
        // Without inertia there is nothing to accelerate: the speed stays.
        float a = inertia > 0 ? (power - aero) / inertia : 0.0f;
        // The engine may not spin the rotor up faster than its limit, but air that drives the
        // blades, which makes aero negative, may.
        if (power > aero && inertia > 0)
            a = std::min(a, std::max(_engine_accel_limit, -aero / inertia));
        a = std::clamp(a, -5.5f, 5.5f);
        // With practically no engine power configured, the rotors are simply held at nominal
        // speed.
        if (_max_power_engine < 0.001f) {
            a = 0;
            omegaRel = 1;
        }
        first.setOmegaRelNeu(std::clamp(omegaRel + dt * a, -0.5f, 2.5f));
        _rel_accel = a;
        // Changing the speed needs a reaction from the airframe, so the parts' acceleration
        // torques are summed into the result.
        for (auto& r : _rotors)
            for (int i = 0; i < r->partCount(); ++i) {
                float t[3];
                r->part(i)->accelTorque(a, t);
                Math::add3(torque, t, torque);
            }
    }
    // Where no limit changed the acceleration this equals the net power; where the speed was left
    // alone it is the aerodynamic load alone.
    _total_torque = inertia * _rel_accel + aero;
}

void Rotorgear::downwashAt(const float pos[3], const float v[3], float out[3]) const
{
    Math::zero3(out);
    for (const auto& r : _rotors) {
        float w[3];
        r->downwashAt(pos, v, w);
        Math::add3(out, w, out);
    }
}

int Rotorgear::setOutputs(int index, std::string& name, float& value) const
{
    // Same protocol as the rotor's outputs: index 0 is the only entry, and the returned 1 ends the
    // walk on the next call.
    if (index != 0)
        return 0;
    name = "/rotors/gear/total-torque";
    value = _total_torque;
    return 1;
}

} // namespace zelsim
