#pragma once
// Rotorcraft in the Zelsim model: a Rotor is one rotor disc (hub, shaft and forward
// directions, blade geometry and airfoil, control ranges, tilt, and the options that shape
// its aerodynamics: translational lift, ground effect, stall); the Rotorgear couples every
// rotor of the aircraft to one engine, one brake and one friction, balances their torque
// against the engine every force evaluation and integrates the common relative rotor speed.
//
// At compile time a rotor is cut into a ring of rotor parts (rotorpart.hpp) and its airfoil
// coefficients are fitted to the description's reference lift and powers; the fit is logged
// and kept as text (coefficientReport). The model calls, per step: Rotorgear::startStep,
// Rotor::updateGroundHeight after every new state, and in every force evaluation
// Rotor::updateLiftFactors, the parts' forces, Rotor::setAeroTorque and
// Rotorgear::balanceTorques; Rotorgear::downwashAt gives the wind the rotors blow onto the
// rest of the aircraft. Outputs are enumerated by setOutputs.
//
// The description reader checks what would make the ring or its sums meaningless (no
// segments, no speed, no size) before it builds a rotor. Nothing here throws; unknown
// parameter names are logged and dropped. Main thread only.

#include "src/FDM/Zelsim/rotorpart.hpp"

#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace zelsim {

class Ground;
struct State;

class Rotor
{
public:
    Rotor();
    ~Rotor();
    Rotor(const Rotor&) = delete;
    Rotor& operator=(const Rotor&) = delete;

    // ---- Set-up (the description reader) ----
    void setName(const std::string& name) { _name = name.substr(0, 255); }
    const std::string& getName() const { return _name; }
    void setAlphaoutput(int i, const std::string& name);
    void setBase(const float p[3]);
    void setNormal(const float n[3]);
    void setForward(const float f[3]);
    void setDiameter(float x) { _diameter = x; }
    void setWeightPerBlade(float x) { _weight_per_blade = x; }
    /// Rounded to the nearest integer.
    void setNumberOfBlades(float x) { _number_of_blades = int(x + 0.5f); }
    void setRelBladeCenter(float x) { _rel_blade_center = x; }
    void setDynamic(float x) { _dynamic = x; }
    void setDelta3(float x) { _delta3 = x; }
    void setDelta(float x) { _delta = x; }
    void setTranslift(float x) { _translift = x; }
    void setC2(float x) { _c2 = x; }
    void setStepspersecond(float x) { _stepspersecond = x; }
    void setPhi(float x) { _phi0 = x; }
    void setRotorRPM(float x) { _rotor_rpm = x; }
    void setRelLenHinge(float x) { _rel_len_hinge = x; }
    void setAlpha0(float x) { _alpha0 = x; }
    void setAlphamin(float x) { _alphamin = x; }
    void setAlphamax(float x) { _alphamax = x; }
    void setAlpha0factor(float x) { _alpha0factor = x; }
    void setTeeterdamp(float x) { _teeterdamp = x; }
    void setMaxteeterdamp(float x) { _maxteeterdamp = x; }
    void setRelLenTeeterHinge(float x) { _rellenteeterhinge = x; }
    void setBalance(float x) { _balance = x; }
    void setTiltCenterX(float x) { _tilt_center[0] = x; }
    void setTiltCenterY(float x) { _tilt_center[1] = x; }
    void setTiltCenterZ(float x) { _tilt_center[2] = x; }
    void setDownwashFactor(float x) { _downwash_factor = x; }
    void setCcw(bool ccw) { _ccw = ccw; }
    void setSharedFlapHinge(bool s) { _shared_flap_hinge = s; }
    void setForceAtPitchA(float x) { _force_at_pitch_a = x; }
    void setPowerAtPitch0(float x) { _power_at_pitch_0 = x; }
    void setPowerAtPitchB(float x) { _power_at_pitch_b = x; }
    void setNotorque(bool x) { _no_torque = x; }
    // Angles in degrees.
    void setMaxCyclicail(float deg) { _maxcyclicail = deg2rad(deg); }
    void setMaxCyclicele(float deg) { _maxcyclicele = deg2rad(deg); }
    void setMinCyclicail(float deg) { _mincyclicail = deg2rad(deg); }
    void setMinCyclicele(float deg) { _mincyclicele = deg2rad(deg); }
    void setMaxCollective(float deg) { _max_pitch = deg2rad(deg); }
    void setMinCollective(float deg) { _min_pitch = deg2rad(deg); }
    void setMinTiltYaw(float deg) { _min_tilt_yaw = deg2rad(deg); }
    void setMinTiltPitch(float deg) { _min_tilt_pitch = deg2rad(deg); }
    void setMinTiltRoll(float deg) { _min_tilt_roll = deg2rad(deg); }
    void setMaxTiltYaw(float deg) { _max_tilt_yaw = deg2rad(deg); }
    void setMaxTiltPitch(float deg) { _max_tilt_pitch = deg2rad(deg); }
    void setMaxTiltRoll(float deg) { _max_tilt_roll = deg2rad(deg); }
    void setPitchA(float deg) { _pitch_a = deg2rad(deg); }
    void setPitchB(float deg) { _pitch_b = deg2rad(deg); }
    /// The named options of the description; an unknown name is logged and dropped.
    void setParameter(const std::string& name, float value);

    // ---- Controls ----
    void setCollective(float v);
    void setCyclicail(float v);
    void setCyclicele(float v);
    void setTiltYaw(float v);
    void setTiltPitch(float v);
    void setTiltRoll(float v);
    void setRotorBalance(float v);

    // ---- Model side ----
    /// Cuts the rotor into its parts and fits the airfoil; nothing once it has parts.
    void calcCoefficients();
    void startStep(float dt, float relSpeed, float relAccel, const float rotation[3]);
    void updateGroundHeight(Ground* ground, const State* s);
    void updateLiftFactors(const float v[3], float density, const State* s);
    /// The wind the rotor blows at a body point for the body's velocity (body axes).
    void downwashAt(const float pos[3], const float v[3], float out[3]) const;
    void hubPosition(float out[3]) const;
    void setAeroTorque(float t) { _torque = t; }
    void addAeroTorque(float t) { _torque += t; }
    float liftFactor() const { return _lift_factor; }
    int partCount() const { return int(_parts.size()); }
    Rotorpart* part(int i) { return _parts[i].get(); }
    const Rotorpart* part(int i) const { return _parts[i].get(); }
    /// Fills output `index` and returns index + 1, or returns 0 when there is none (more).
    int setOutputs(int index, std::string& name, float& value);
    void dumpInfo(std::ostream& out) const;
    /// The coefficient fit's text as it was logged at compilation (empty before).
    const std::string& coefficientReport() const { return _coefficientReport; }

    // ---- What the parts read ----
    /// The airfoil: each query counts in the step's stall sums (the stall output).
    float stallFraction(float incidence, float speed);
    float liftCoefficient(float incidence, float speed);
    float dragCoefficient(float incidence, float speed);
    // The same split for the blade-element loop: the stall fraction without counting it,
    // the coefficients for a known fraction, and the sums a part adds once.
    float stallOnly(float incidence, float speed) const
    {
        return stallFrom(incidence, stallIncidence(speed), 1 / _stall_change_over);
    }
    /// The incidence at which the stall begins at a speed.
    float stallIncidence(float speed) const
    {
        return _incidence_stall_zero_speed +
               (_incidence_stall_half_sonic_speed - _incidence_stall_zero_speed) * speed / 171.5f;
    }
    /// The stall fraction for a stall incidence and 1 / the width of the transition.
    float stallFrom(float incidence, float stallAt, float perWidth) const
    {
        float a = incidence < 0 ? -incidence : incidence;
        if (a > kHalfPi)
            a = kPi - a;
        const float s = (a - stallAt) * perWidth;
        return s < 0 ? 0 : (s > 1 ? 1 : s);
    }
    float stallChangeOver() const { return _stall_change_over; }
    float liftWithStall(float incidence, float s) const
    {
        float i = incidence;
        if (i > kHalfPi)
            i -= kPi;
        else if (i < -kHalfPi)
            i += kPi;
        const float c = (i - _airfoil_incidence_no_lift) * _liftcoef;
        if (s == 0)
            return c;
        return std::sin(2 * (incidence - _airfoil_incidence_no_lift)) * _liftcoef * _lift_factor_stall * s +
               (1 - s) * c;
    }
    /// absSine: |sin(incidence − zero-lift incidence)|.
    float dragWithStall(float absSine, float s) const
    {
        const float d = absSine * _dragcoef1 + _dragcoef0;
        return d * _drag_factor_stall * s + (1 - s) * d;
    }
    void addStall(float sum, float v2sum)
    {
        _stall_sum += sum;
        _stall_v2sum += v2sum;
    }
    const float* upBody() const { return _up_body; }
    bool isCcw() const { return _ccw; }
    float balance() const { return _balance; }
    float balanceControl() const { return _balance_control; }
    float chord() const { return _chord; }
    float taper() const { return _taper; }
    int numberOfBlades() const { return _number_of_blades; }
    float airfoilIncidenceNoLift() const { return _airfoil_incidence_no_lift; }

    // ---- What the rotor gear reads ----
    float omegaN() const { return _omegan; }
    float omegaRel() const { return _omegarel; }
    float omegaRelNeu() const { return _omegarelneu; }
    void setOmegaRelNeu(float x) { _omegarelneu = x; }
    float torqueOfInertia() const { return _torque_of_inertia; }
    float aeroTorque() const { return _torque; }
    float groundEffectAltitude() const { return _ground_effect_altitude; }
    float omega() const { return _omega; }
    float diameter() const { return _diameter; }
    float rpm() const { return _rotor_rpm; }
    int numberOfSegments() const { return _number_of_segments; }
    int numberOfParts() const { return _number_of_parts; }

    /// Below this height over the ground (as a share of the diameter) the disc's ground
    /// effect stops growing: a rotor at or under the ground keeps a bounded factor.
    static constexpr float kMinGroundEffectHeight = 0.1f;

private:
    // The rotor code's π, as a float.
    static constexpr float kPi = 3.14159f;
    static constexpr float kHalfPi = 1.570795f;
    static float deg2rad(float deg) { return deg / 180.0f * 3.14159f; }
    /// The blade-element sum of part 0 at a pitch, at rest in still air.
    void evaluateAtPitch(float pitch, float& torque, float& lift);
    void updateDirectionsAndPositions(float rotation[3]);
    float relamp() const;
    float heightOverGround(Ground* ground, const State* s, const float p[3]) const;
    float findGroundEffectAltitude(Ground* ground, const State* s, const float corner[4][3], int level,
                                   const float known[4], const bool isKnown[4]) const;

    std::string _name;
    float _base[3] = {0, 0, 0};
    float _normal[3] = {0, 0, 1};
    float _normal_with_yaw_roll[3] = {0, 0, 1};
    float _forward[3] = {1, 0, 0};
    float _diameter = 10;
    int _number_of_blades = 4;
    float _weight_per_blade = 42;
    float _rel_blade_center = 0.7f;
    float _rotor_rpm = 442;
    float _omegan = 0;
    float _omega = 0, _omegarel = 0, _ddt_omega = 0;
    float _omegarelneu = 0;
    float _min_pitch = deg2rad(-0.5f), _max_pitch = deg2rad(13);
    float _mincyclicail = deg2rad(-10), _maxcyclicail = deg2rad(10);
    float _mincyclicele = deg2rad(-10), _maxcyclicele = deg2rad(10);
    float _collective = 0, _cyclicail = 0, _cyclicele = 0;
    float _rel_len_hinge = 0.01f;
    float _delta3 = 0;
    float _delta = 0;
    float _dynamic = 1;
    float _translift = 0.05f;
    float _c2 = 1;
    float _phi0 = 0;
    float _alpha0 = -0.05f, _alphamin = -0.1f, _alphamax = 0.1f, _alpha0factor = 1;
    float _pitch_a = 0, _force_at_pitch_a = 0;
    float _pitch_b = 0, _power_at_pitch_0 = 0, _power_at_pitch_b = 0;
    bool _no_torque = false;
    bool _ccw = false;
    bool _shared_flap_hinge = false;
    float _balance = 1;
    float _balance_control = 1;
    float _downwash_factor = 1;
    float _tilt_yaw = 0, _tilt_pitch = 0, _tilt_roll = 0;
    float _old_tilt_yaw = 0, _old_tilt_pitch = 0, _old_tilt_roll = 0;
    float _min_tilt_yaw = 0, _min_tilt_pitch = 0, _min_tilt_roll = 0;
    float _max_tilt_yaw = 0, _max_tilt_pitch = 0, _max_tilt_roll = 0;
    float _tilt_center[3] = {0, 0, 0};
    bool _tilt_changed = true;
    float _chord = 0.3f, _taper = 1;
    float _twist = 0, _rel_len_where_incidence_is_measured = 0.7f;
    float _rel_len_blade_start = 0;
    int _number_of_segments = 1;
    int _number_of_parts = 4;
    float _airfoil_incidence_no_lift = 0;
    float _airfoil_lift_coefficient = 0, _airfoil_drag_coefficient0 = 0, _airfoil_drag_coefficient1 = 0;
    float _liftcoef = 0.1f, _dragcoef0 = 0.1f, _dragcoef1 = 0.1f;
    float _incidence_stall_zero_speed = deg2rad(18), _incidence_stall_half_sonic_speed = deg2rad(14);
    float _stall_change_over = deg2rad(2);
    float _lift_factor_stall = 0.28f, _drag_factor_stall = 8;
    float _stall_sum = 0, _stall_v2sum = 0;
    float _translift_ve = 20, _translift_maxfactor = 1.3f;
    float _ground_effect_constant = 0.1f;
    float _vortex_state_lift_factor = 0.4f;
    float _vortex_state_c1 = 0.1f, _vortex_state_c2 = 0, _vortex_state_c3 = 0;
    float _vortex_state_e1 = 1, _vortex_state_e2 = 1, _vortex_state_e3 = 1;
    float _teeterdamp = 1e-5f, _maxteeterdamp = 0, _rellenteeterhinge = 0.01f, _stepspersecond = 0;
    float _cyclic_factor = 1;
    float _rotor_correction_factor = 0.65f;
    float _lift_factor = 1, _f_ge = 1, _f_tl = 1, _f_vs = 1;
    float _ground_effect_altitude = 1;
    float _groundeffectpos[4][3] = {};
    float _ground_contact_pos[16][3] = {};
    int _num_ground_contact_pos = 0;
    float _phase = 0;
    float _up_body[3] = {0, 0, 1};
    float _torque_of_inertia = 1;
    float _torque = 0;
    float _yaw = 0, _roll = 0;
    std::string _alphaoutput[8];
    std::vector<std::unique_ptr<Rotorpart>> _parts;
    std::string _coefficientReport;
};

class Rotorgear
{
public:
    Rotorgear();
    ~Rotorgear();
    Rotorgear(const Rotorgear&) = delete;
    Rotorgear& operator=(const Rotorgear&) = delete;

    /// Takes the rotor; the gear is in use from then on.
    void attachRotor(std::unique_ptr<Rotor> rotor);
    bool isInUse() const { return _in_use; }
    void setInUse() { _in_use = true; }
    int numRotors() const { return int(_rotors.size()); }
    Rotor* rotor(int i) { return _rotors[i].get(); }
    const std::vector<std::unique_ptr<Rotor>>& rotors() const { return _rotors; }
    /// The named options of the description; an unknown name is logged and dropped.
    void setParameter(const std::string& name, float value);

    // Controls.
    void setEngineOn(int on) { _engine_on = on != 0; }
    void setRotorBrake(float v) { _brake_control = v < 0 ? 0 : (v > 1 ? 1 : v); }
    void setRotorEngineMaxRelTorque(float v) { _max_rel_engine_torque = v; }
    void setRotorRelTarget(float v) { _target_rel_speed = v; }

    void compileRotors();
    /// rotation: the body's rotation over the step (body axes, radians).
    void startStep(const float rotation[3], float dt);
    /// After every part has produced its force: the torque on the airframe.
    void balanceTorques(float torque[3]);
    void downwashAt(const float pos[3], const float v[3], float out[3]) const;
    int setOutputs(int index, std::string& name, float& value) const;

    float getZelsimDragFactor() const { return _zelsimdragfactor; }
    float getZelsimLiftFactor() const { return _zelsimliftfactor; }
    float totalTorque() const { return _total_torque; }
    float relAccel() const { return _rel_accel; }
    bool engineOn() const { return _engine_on; }
    float targetRelSpeed() const { return _target_rel_speed; }

private:
    bool _in_use = false;
    bool _engine_on = false;
    float _max_power_engine = 450000;
    float _engine_prop_factor = 0.05f;
    float _zelsimdragfactor = 1, _zelsimliftfactor = 1;
    float _brake_control = 0;
    float _max_power_rotor_brake = 1;
    float _rotorgear_friction = 1;
    float _rel_accel = 0;
    float _engine_accel_limit = 0.05f;
    float _total_torque = 0;
    std::vector<std::unique_ptr<Rotor>> _rotors;
    float _target_rel_speed = 1;
    float _max_rel_engine_torque = 1;
};

} // namespace zelsim
