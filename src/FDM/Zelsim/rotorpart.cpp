/*
 * Computes the force and torque of one sector of a rotor disc. A step begins with startStep, which
 * turns the sector and carries its flapping angle over into _alphaalt; computeForce then starts
 * from that angle on every call, so it can run several times in a step. It gets the balancing
 * angle from flapEquilibrium, moves the flapping part of the way there and turns the centrifugal
 * pull at the new angle into lift. Sectors read each other's angles through their ring links, so
 * the whole ring must be linked and stepped before forces are computed. Stall sums and inertia
 * torque go back to the shared Rotor.
 */
#include "src/FDM/Zelsim/rotorpart.hpp"

#include "src/FDM/Zelsim/math.hpp"
#include "src/FDM/Zelsim/rotor.hpp"

#include "keelson/debug/logstream.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zelsim {

namespace {
// The rotor code's own constants: π as the float 3.14159, gravity 9.81 m/s².
constexpr float kPi = 3.14159f;
constexpr float kTwoPi = 6.28318f;
constexpr float kHalfPi = 1.570795f;
constexpr float kGravity = 9.81f;
constexpr float kRad2Deg = 180.0f / kPi;

void out3(std::ostream& out, const char* name, const float* v)
{
    out << name << ":" << v[0] << ";" << v[1] << ";" << v[2] << ";\n";
}
} // namespace

Rotorpart::Rotorpart() = default;

void Rotorpart::setParameter(const char* name, float value)
{
    if (std::strcmp(name, "twist") == 0)
        _twist = value;
    else if (std::strcmp(name, "number_of_segments") == 0)
        _number_of_segments = int(value);
    else if (std::strcmp(name, "rel_len_where_incidence_is_measured") == 0)
        _rel_len_where_incidence_is_measured = value;
    else if (std::strcmp(name, "rel_len_blade_start") == 0)
        _rel_len_blade_start = value;
    else if (std::strcmp(name, "rotor_correction_factor") == 0)
        _rotor_correction_factor = value;
    else
        KS_LOG(KS_INPUT, KS_ALERT, "internal error in parameter set up for rotorpart: '" << name << "'\n");
}

// A kind of 0 or less names the first output. A positive kind names the second and also selects
// how outputValue computes it.
void Rotorpart::setOutputName(const std::string& name, int kind)
{
    if (kind <= 0)
        _alphaoutputbuf[0] = name.substr(0, 254);
    else {
        _alphaoutputbuf[1] = name.substr(0, 254);
        _alpha2type = kind;
    }
}

// The links are plain pointers into the ring. Until all five are set, flapEquilibrium returns
// angle 0 and torque 0.
void Rotorpart::setNeighbours(Rotorpart* previous, Rotorpart* next, Rotorpart* opposite, Rotorpart* previous90,
                              Rotorpart* next90)
{
    _previous = previous;
    _next = next;
    _opposite = opposite;
    _previous90 = previous90;
    _next90 = next90;
}

void Rotorpart::setPosition(const float p[3]) { Math::set3(p, _pos); }
void Rotorpart::setPositionForceAttac(const float p[3]) { Math::set3(p, _posforceattac); }
void Rotorpart::setNormal(const float n[3]) { Math::set3(n, _normal); }
void Rotorpart::setDirectionofRotorPart(const float d[3]) { Math::set3(d, _directionofrotorpart); }
void Rotorpart::setDirectionofCentripetalforce(const float d[3]) { Math::set3(d, _directionofcentripetalforce); }

void Rotorpart::setSpeed(const float v[3])
{
    Math::set3(v, _speed);
    Math::unit3(v, _direction_of_movement);
}

// Reads the neighbours' _alpha but writes only _alphaalt, so the order in which the sectors of a
// ring are stepped does not matter.
void Rotorpart::startStep(float dt, const float rotation[3])
{
    _dt = dt;
    _phi += dt * _omega;
    while (_phi > kTwoPi)
        _phi -= kTwoPi;
    while (_phi < 0)
        _phi += kTwoPi;

    // The flapping state is carried along with the body's rotation: turning about the shaft
    // hands the sector the angle of its neighbour, tilting the shaft tips the whole ring.
    const float a = Math::dot3(_normal, rotation);
    // The quarter-turn neighbour is weighted by the sine and the sector itself by the cosine: for
    // a = 0.1 rad the result is 0.0998 of the _next90 angle plus 0.995 of its own. A negative a
    // takes _previous90 instead, with the sine kept positive.
    const Rotorpart* n = a > 0 ? _next90 : _previous90;
    const float s = std::sin(a > 0 ? a : -a);
    _alphaalt = (n ? s * n->_alpha : 0.0f) + std::cos(a) * _alpha;
    float axis[3];
    Math::cross3(_directionofcentripetalforce, _normal, axis);
    _alphaalt -= Math::dot3(axis, rotation);
    _alphaalt = std::clamp(_alphaalt, _alphamin, _alphamax);

    // An imbalanced rotor loses force on one half of each turn; a destroyed one on both.
    float b = _rotor ? _rotor->balance() : 1.0f;
    // Only a positive balance is scaled by the control; a destroyed rotor's zero or negative value
    // passes through unchanged.
    if (b > 0 && _rotor)
        b *= _rotor->balanceControl();
    // With b = 0.6 and r = 0.5 the factor is 1 - 0.4 * 0.5 = 0.8, and 1 on the other half of the
    // turn. With b = -0.5 it is 0.5 * 0.5 = 0.25 and 0.5 on the other half; at b = -1 no force is
    // left anywhere.
    const float r = std::sin(_azimuth_offset + _phi);
    if (r > 0)
        _balance_factor = b > 0 ? 1 - (1 - b) * r : (1 - r) * (b + 1);
    else
        _balance_factor = b > 0 ? 1 : b + 1;
}

void Rotorpart::computeForce(const float v[3], float rho, float force[3], float torque[3], float& scalarTorque)
{
    if (!_compiled || !_rotor) {
        Math::zero3(force);
        Math::zero3(torque);
        scalarTorque = 0;
        return;
    }
    // Must be set before flapEquilibrium, which reads it as the stiffening of the blade. The
    // balance factor is applied only afterwards, so imbalance weakens the forces without shifting
    // the equilibrium angle.
    _centripetalforce = _len * _mass * _omega * _omega;
    // On a shared hinge only half the difference to the opposite blade feeds back into pitch, so
    // both blades rising together change nothing. With angles 0.06 and -0.02 and _delta3 = 0.5 the
    // incidence drops by 0.02 rad; on its own hinge the blade would lose 0.03.
    if (_shared_flap_hinge && _opposite)
        _incidence = _collective + _cyclic - (_alphaalt - _opposite->_alphaalt) * _delta3 * 0.5f;
    else
        _incidence = _collective + _cyclic - _delta3 * _alphaalt;

    float t = 0;
    const float alphaEq = std::clamp(flapEquilibrium(v, rho, _incidence, _cyclic, t), _alphamin, _alphamax);
    // A first-order lag: with _dynamic * _dt = 0.2, an old angle of 0.02 and an equilibrium of
    // 0.07 give 0.03. The cap at 1 keeps a long step from overshooting the equilibrium.
    _alpha = _alphaalt + std::min(1.0f, _dynamic * _dt) * (alphaEq - _alphaalt);
    _cosalpha = std::cos(_alpha);

    const float f = _balance_factor;
    _centripetalforce *= f;
    const float c = _centripetalforce;
    scalarTorque = t * f;

    // The lift the flapping carries, corrected for how the ring's angles differ around it.
    const float ca = _cosalpha;
    auto cosOf = [this](const Rotorpart* p) { return p ? p->_cosalpha : _cosalpha; };
    const float m = (cosOf(_previous90) + cosOf(_next90) + cosOf(_opposite) + ca) * 0.25f;
    // When the whole ring flaps by the same angle, the previous sector's cosine equals the mean
    // and k is 1, so the correction vanishes.
    const float k = 1 - (cosOf(_previous) - m) * float(_rotor->partCount()) * 0.25f;
    // Lift is the pull's component along the normal, not the summed blade lift, which acts only
    // through the flapping angle. A rotor at rest has no pull and so gives no force.
    const float share = std::sin(_alpha) * k * c;

    const float s = _rotor->isCcw() ? 1.0f : -1.0f;
    Math::mul3(s * t * f, _normal, torque);
    Math::set3(torque, _last_torque);
    const float lift = _rotor->liftFactor() * share;
    for (int i = 0; i < 3; ++i)
        force[i] = ca * c * _directionofcentripetalforce[i] + lift * _normal[i];
}

// Sums lift, drag and weight moments along the blade and returns the flapping angle, not yet
// clamped, at which the centrifugal moment holds them. The torque is negative where drag brakes
// the rotor. Although const, each call adds to the rotor's stall sums.
float Rotorpart::flapEquilibrium(const float v[3], float rho, float incidence, float cyclic, float& torque,
                                 float* lift) const
{
    torque = 0;
    if (!_previous || !_next || !_previous90 || !_next90 || !_opposite || !_rotor)
        return 0;
    Rotor& rotor = *_rotor;
    // The flapping moment starts with the blades' weight.
    float moment = -_mass * _len * kGravity * Math::dot3(_normal, rotor.upBody());
    if (lift)
        *lift = 0;

    // The two neighbours lie half a turn apart, which takes pi / _omega seconds, so their
    // difference times _omega / pi is the flapping rate. A difference of 0.02 rad at 40 rad/s
    // gives about 0.25 rad/s.
    const float flapSpeed = (_next90->_alpha - _previous90->_alpha) * _omega / kPi;
    const int n = _number_of_segments;
    const float span = (1 - _rel_len_blade_start) * _diameter * 0.5f;
    // With a diameter of 10, a blade start of 0.1 and 9 segments, the span is 4.5 and each segment
    // 0.5 long; the first element's middle lies at radius 0.75. The segment count must be at least
    // 1.
    const float seg = span / float(n);
    const float i0 = rotor.airfoilIncidenceNoLift();
    const float blades = float(rotor.numberOfBlades());
    const float chordRoot = rotor.chord() * rotor.taper();
    const float chordTip = rotor.chord();
    const float rcf = _rotor_correction_factor;
    // Chosen so that adding the twist at the measuring point gives back exactly the commanded
    // incidence. That point is a fraction of the span from the blade start, not from the hub.
    const float pitch0 = incidence - _twist * _rel_len_where_incidence_is_measured;
    const float halfRho = rho * 0.5f;
    float stallSum = 0, v2Sum = 0;

    // The elements are taken in blocks, each step of the sum a pass over the block: the math
    // calls then run in tight loops and the values between them stay in arrays instead of
    // being saved around every call.
    constexpr int kBlock = 16;
    float q[kBlock], sn[kBlock], phi[kBlock], x[kBlock], tip[kBlock], eff[kBlock], sd[kBlock], sb[kBlock],
        cb[kBlock], rr[kBlock], area[kBlock], frac[kBlock];
    const float perWidth = 1 / rotor.stallChangeOver();
    for (int j0 = 0; j0 < n; j0 += kBlock) {
        // The last block may be shorter: 20 segments run as 16 and 4.
        const int m = std::min(kBlock, n - j0);
        for (int k = 0; k < m; ++k) {
            const float rho01 = (float(j0 + k) + 0.5f) / float(n);
            frac[k] = rho01;
            const float r = ((1 - _rel_len_blade_start) * rho01 + _rel_len_blade_start) * _diameter * 0.5f;
            rr[k] = r;
            area[k] = (chordRoot * (1 - rho01) + chordTip * rho01) * seg;
            // The air at the element, without its radial part.
            float u[3];
            const float rw = r * _omega, rk = r * flapSpeed;
            for (int i = 0; i < 3; ++i)
                u[i] = v[i] - (rw * _direction_of_movement[i] + rk * _normal[i]);
            const float radial = Math::dot3(u, _directionofrotorpart);
            for (int i = 0; i < 3; ++i)
                u[i] -= radial * _directionofrotorpart[i];
            q[k] = Math::mag3(u);
            // Rounding can push the ratio just past 1, where asin would return NaN; an element in
            // still air gets an inflow angle of 0.
            sn[k] = std::clamp(q[k] != 0 ? Math::dot3(u, _normal) / q[k] : 0.0f, -1.0f, 1.0f);
            // The tip loss's √(1 + tan²φ) is the secant of the inflow angle, 1 / √(1 − sin²φ).
            const float cos2 = 1 - sn[k] * sn[k];
            // For flow straight along the normal the infinite secant makes the exponential 0 and
            // the tip factor 1. As rho01 stays below 1 at segment middles, infinity is not
            // multiplied by zero here.
            const float secant = cos2 > 0 ? 1 / std::sqrt(cos2) : std::numeric_limits<float>::infinity();
            x[k] = -blades * 0.5f * (1 - rho01) * secant;
        }
        for (int k = 0; k < m; ++k)
            phi[k] = std::asin(sn[k]);
        for (int k = 0; k < m; ++k)
            tip[k] = std::exp(x[k]);
        // The constant is 2 / pi, which brings the factor into 0 to 1. With 4 blades and no inflow
        // it is about 0.76 at mid-span and 0.28 at 0.95 of the span.
        for (int k = 0; k < m; ++k)
            tip[k] = 0.6366203f * std::acos(tip[k]);
        for (int k = 0; k < m; ++k) {
            const float a1 = phi[k] + (frac[k] * _twist + pitch0);
            eff[k] = (i0 + a1) * tip[k] * rcf - i0;
        }
        for (int k = 0; k < m; ++k)
            sd[k] = std::sin(eff[k] - i0);
        for (int k = 0; k < m; ++k) {
            const float beta = eff[k] - incidence;
            cb[k] = std::cos(beta);
            sb[k] = std::sin(beta);
        }
        for (int k = 0; k < m; ++k) {
            // One stall fraction for each incidence asked for; the sums count every
            // coefficient asked for, two at a and one at the incidence without the cyclic.
            const float v2 = q[k] * q[k];
            // Takes the cyclic out with the same tip and correction factors it went in with, so
            // that only its own share is removed.
            const float withoutCyclic = eff[k] - rcf * cyclic * tip[k];
            const float stallAt = rotor.stallIncidence(q[k]);
            const float stall = rotor.stallFrom(eff[k], stallAt, perWidth);
            const float stallWithout =
                withoutCyclic == eff[k] ? stall : rotor.stallFrom(withoutCyclic, stallAt, perWidth);
            stallSum += (2 * stall + stallWithout) * v2;
            // Three fractions went into the stall sum, so the weight counts three times; changing
            // one without the other would distort their ratio.
            v2Sum += 3 * v2;

            const float dyn = v2 * area[k] * halfRho;
            const float l2 = rotor.liftWithStall(eff[k], stall) * dyn;
            const float l1 = withoutCyclic == eff[k] ? l2 : rotor.liftWithStall(withoutCyclic, stallWithout) * dyn;
            // _relamp scales only the lift that the cyclic adds: 100 without it and 120 with it
            // give 110 at 0.5. Drag keeps the full incidence.
            const float liftJ = l1 + _relamp * (l2 - l1);
            const float dragJ = -rotor.dragWithStall(std::fabs(sd[k]), stall) * dyn;

            moment += (cb[k] * liftJ - sb[k] * dragJ) * rr[k];
            torque += (sb[k] * liftJ + cb[k] * dragJ) * rr[k];
            if (lift)
                *lift += liftJ;
        }
    }
    rotor.addStall(stallSum, v2Sum);

    // The angle at which the centrifugal moment balances the others.
    if (!_shared_flap_hinge) {
        // A negative _alpha0 makes the second term add stiffness. At rest in still air with the
        // shaft upright, only weight is left and the quotient is _alpha0 itself, the droop of the
        // standing blade.
        const float e = _len * _centripetalforce - _len * _mass * kGravity / _alpha0;
        return std::fabs(double(e)) > 1e-6 ? moment / e : _alphaalt;
    }
    const float a = _alphaalt, b = _opposite->_alphaalt;
    const float g = Math::dot3(_normal, rotor.upBody());
    float e = 0;
    // With opposite angles, such as 0.04 and -0.04, the weight term cancels as on a seesaw; with
    // equal ones it counts in full. Near a = 0 the division is skipped, and e stays 0 to select
    // the fallback below.
    if (std::fabs(double(a)) > 1e-6)
        e = _len * _centripetalforce - _len * _mass * kGravity * g / _alpha0 * (a + b) / (2 * a);
    float result;
    if (std::fabs(double(e)) > 1e-6)
        result = moment / e;
    else {
        const float e2 = (_len * _centripetalforce - _len * _mass * kGravity * 0.5f * g) * (a + b);
        if (std::fabs(double(a + b)) > 1e-6 && std::fabs(double(e2)) > 1e-6)
            result = moment / e2 * a + b;
        else
            result = a;
    }
    // A teetering rotor that barely turns follows its hinge's angle.
    if (double(_omega) / double(_omegan) < 0.2) {
        // The weight reaches 1 at a speed ratio of 0.2, so the angle does not jump where this
        // branch ends; at 0.1 it is about 0.5. Clamping first keeps a huge quotient from a tiny
        // divisor out of the blend.
        const float w = 4.995f * _omega / _omegan + 0.001f;
        result = (1 - w) * a + w * std::clamp(result, _alphamin, _alphamax);
    }
    return result;
}

// The sign is the reverse of the one in computeForce, since the airframe feels the reaction to
// speeding the rotor up. Each call adds to the rotor's torque, so call it once per sector and
// evaluation, after Rotor::setAeroTorque, which would overwrite the sum.
void Rotorpart::accelTorque(float a, float out[3]) const
{
    const float s = _rotor && _rotor->isCcw() ? -1.0f : 1.0f;
    const float t = a * _omegan * _torque_of_inertia;
    Math::mul3(s * t, _normal, out);
    // About the shaft the speed change takes its torque once.
    if (_rotor)
        _rotor->addAeroTorque(-t);
}

// Even k gives the sector's own flapping in degrees, odd k the second output. With 4 here, 2
// opposite and 3 on both sides, kind 1 gives the tilt, 1, and other kinds the mean, 3. Without its
// links the sector reports its own angle.
float Rotorpart::outputValue(int k) const
{
    if ((k & 1) == 0)
        return _alpha * kRad2Deg;
    if (!_opposite || !_next90 || !_previous90)
        return _alpha * kRad2Deg;
    if (_alpha2type == 1)
        return (_alpha * kRad2Deg - _opposite->_alpha * kRad2Deg) * 0.5f;
    return (_opposite->_alpha * kRad2Deg + _alpha * kRad2Deg + _next90->_alpha * kRad2Deg +
            _previous90->_alpha * kRad2Deg) *
           0.25f;
}

// Writes the raw fields, so flapping angles appear in radians here but in degrees from
// outputValue. The ring links are not written.
void Rotorpart::dumpInfo(std::ostream& out) const
{
    out << "Writing Info on Rotorpart \n";
    out << "_dt:" << _dt << "\n";
    out3(out, "_last_torque", _last_torque);
    out << "_compiled:" << _compiled << "\n";
    out3(out, "_pos", _pos);
    out3(out, "_posforceattac", _posforceattac);
    out3(out, "_normal", _normal);
    out3(out, "_speed", _speed);
    out3(out, "_direction_of_movement", _direction_of_movement);
    out3(out, "_directionofcentripetalforce", _directionofcentripetalforce);
    out3(out, "_directionofrotorpart", _directionofrotorpart);
    out << "_centripetalforce:" << _centripetalforce << "\n";
    out << "_cyclic:" << _cyclic << "\n";
    out << "_collective:" << _collective << "\n";
    out << "_delta3:" << _delta3 << "\n";
    out << "_dynamic:" << _dynamic << "\n";
    out << "_mass:" << _mass << "\n";
    out << "_alpha:" << _alpha << "\n";
    out << "_alphaalt:" << _alphaalt << "\n";
    out << "_alphamin:" << _alphamin << "\n";
    out << "_alphamax:" << _alphamax << "\n";
    out << "_alpha0:" << _alpha0 << "\n";
    out << "_relamp:" << _relamp << "\n";
    out << "_omega:" << _omega << "\n";
    out << "_omegan:" << _omegan << "\n";
    out << "_ddt_omega:" << _ddt_omega << "\n";
    out << "_phi:" << _phi << "\n";
    out << "_azimuth_offset:" << _azimuth_offset << "\n";
    out << "_balance_factor:" << _balance_factor << "\n";
    out << "_len:" << _len << "\n";
    out << "_incidence:" << _incidence << "\n";
    out << "_twist:" << _twist << "\n";
    out << "_number_of_segments:" << _number_of_segments << "\n";
    out << "_rel_len_where_incidence_is_measured:" << _rel_len_where_incidence_is_measured << "\n";
    out << "_rel_len_blade_start:" << _rel_len_blade_start << "\n";
    out << "_diameter:" << _diameter << "\n";
    out << "_torque_of_inertia:" << _torque_of_inertia << "\n";
    out << "_rotor_correction_factor:" << _rotor_correction_factor << "\n";
    out << "_shared_flap_hinge:" << _shared_flap_hinge << "\n";
    out << "_alphaoutputbuf[0]:" << _alphaoutputbuf[0] << "\n";
    out << "_alphaoutputbuf[1]:" << _alphaoutputbuf[1] << "\n";
    out << "_alpha2type:" << _alpha2type << "\n";
    out << "_translift:" << _translift << "\n";
    out << "_c2:" << _c2 << "\n";
    out << "_torque_max_force:" << _torque_max_force << "\n";
    out << "_torque_no_force:" << _torque_no_force << "\n";
    out << "_alpha0factor:" << _alpha0factor << "\n";
    out << "_rellenhinge:" << _rellenhinge << "\n";
    out << "_torque:" << _torque << "\n";
    out << "\n";
}

} // namespace zelsim
