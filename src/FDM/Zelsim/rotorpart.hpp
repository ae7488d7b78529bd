#pragma once
// One element of a rotor's ring: the blades passing one sector of the disc. A rotor is cut
// into n such parts (n a multiple of 4, 4 to 256) at equal azimuth steps. Each part keeps
// its own flapping angle and moves it towards the equilibrium of the aerodynamic,
// centrifugal and gravity moments about the flapping hinge; from that angle it derives the
// force it puts on the airframe, and a blade-element sum along the blade gives the shaft
// torque the rotor needs.
//
// The rotor creates, links, places and drives its parts (rotor.hpp). Hot path: computeForce,
// once per part in every force evaluation; it allocates nothing and calls no virtuals.
// Body axes as in the model (x forward, y left, z up). Main thread only.

#include <ostream>
#include <string>

namespace zelsim {

class Rotor;

class Rotorpart
{
public:
    Rotorpart();

    // ---- Set-up by the rotor ----
    void setDelta3(float x) { _delta3 = x; }
    void setDynamic(float x) { _dynamic = x; }
    void setTranslift(float x) { _translift = x; }
    void setC2(float x) { _c2 = x; }
    void setWeight(float mass) { _mass = mass; }
    void setRelLenHinge(float x) { _rellenhinge = x; }
    void setSharedFlapHinge(bool s) { _shared_flap_hinge = s; }
    void setOmegaN(float x) { _omegan = x; }
    void setPhi(float x) { _phi = x; }
    /// The flapping angle at rest, never above −0.01.
    void setAlpha0(float x) { _alpha0 = x > -0.01f ? -0.01f : x; }
    void setAlphamin(float x) { _alphamin = x; }
    void setAlphamax(float x) { _alphamax = x; }
    void setAlpha0factor(float x) { _alpha0factor = x; }
    void setLen(float x) { _len = x; }
    void setDiameter(float x) { _diameter = x; }
    void setRotor(Rotor* rotor) { _rotor = rotor; }
    void setRelamp(float x) { _relamp = x; }
    void setTorqueOfInertia(float x) { _torque_of_inertia = x; }
    void setAzimuthOffset(float x) { _azimuth_offset = x; }
    void setTorque(float maxForce, float noForce)
    {
        _torque_max_force = maxForce;
        _torque_no_force = noForce;
    }
    void setCollective(float x) { _collective = x; }
    void setCyclic(float x) { _cyclic = x; }
    void setOmega(float x) { _omega = x; }
    void setDdtOmega(float x) { _ddt_omega = x; }
    void setCompiled() { _compiled = true; }
    /// "twist" (radians), "number_of_segments", "rel_len_where_incidence_is_measured",
    /// "rel_len_blade_start", "rotor_correction_factor"; any other name is logged and dropped.
    void setParameter(const char* name, float value);
    /// The first output name for kind ≤ 0, else the second one with its kind (1: half the
    /// difference to the opposite part, otherwise the mean of four parts).
    void setOutputName(const std::string& name, int kind);
    void setNeighbours(Rotorpart* previous, Rotorpart* next, Rotorpart* opposite, Rotorpart* previous90,
                       Rotorpart* next90);

    // Geometry, set by the rotor's disc placement.
    void setPosition(const float p[3]);
    void setPositionForceAttac(const float p[3]);
    void setNormal(const float n[3]);
    void setDirectionofRotorPart(const float d[3]);
    void setDirectionofCentripetalforce(const float d[3]);
    void setCentripetalForce(float f) { _centripetalforce = f; }
    /// Stores the blade-centre velocity and its direction.
    void setSpeed(const float v[3]);

    // ---- Per step ----
    /// Start of an integration step; rotation is the body's rotation over the step plus the
    /// disc's tilt change (body axes, radians).
    void startStep(float dt, const float rotation[3]);
    /// The part's force (applied at forceAttachPoint), torque vector and shaft torque for the
    /// air velocity at the part (body axes, without rotor downwash) and the air density.
    void computeForce(const float v[3], float rho, float force[3], float torque[3], float& scalarTorque);
    /// The flapping angle of equilibrium for a blade pitch and cyclic; sets torque to the
    /// shaft torque and, when lift is given, to the lift of the blade elements.
    float flapEquilibrium(const float v[3], float rho, float incidence, float cyclic, float& torque,
                          float* lift = nullptr) const;
    /// The torque that a relative angular acceleration a of the rotor gear takes; it lowers
    /// the rotor's aerodynamic torque by the same amount about the shaft.
    void accelTorque(float a, float out[3]) const;

    // ---- Getters ----
    const float* position() const { return _pos; }
    const float* forceAttachPoint() const { return _posforceattac; }
    float getAlpha() const { return _alpha; }
    float getIncidence() const { return _incidence; }
    float getPhi() const { return _phi; }
    float getDt() const { return _dt; }
    bool isCompiled() const { return _compiled; }
    /// The first output name for even k, the second for odd k.
    const std::string& outputName(int k) const { return _alphaoutputbuf[k & 1]; }
    /// Even k: the flapping angle in degrees; odd k: by the second output's kind.
    float outputValue(int k) const;
    void dumpInfo(std::ostream& out) const;

private:
    float _dt = 0;
    float _last_torque[3] = {0, 0, 0};
    bool _compiled = false;
    Rotorpart* _previous = nullptr;
    Rotorpart* _next = nullptr;
    Rotorpart* _opposite = nullptr;
    Rotorpart* _previous90 = nullptr;
    Rotorpart* _next90 = nullptr;
    Rotor* _rotor = nullptr;
    float _pos[3] = {0, 0, 0};
    float _posforceattac[3] = {0, 0, 0};
    float _normal[3] = {0, 0, 1};
    float _speed[3] = {1, 0, 0};
    float _direction_of_movement[3] = {1, 0, 0};
    float _directionofcentripetalforce[3] = {1, 0, 0};
    float _directionofrotorpart[3] = {0, 1, 0};
    float _centripetalforce = 1;
    float _cyclic = 0;
    float _collective = 0;
    float _delta3 = 0.5f;
    float _dynamic = 100;
    float _mass = 10;
    float _alpha = 0;
    float _cosalpha = 1; // cos _alpha, kept for the neighbours
    float _alphaalt = 0;
    float _alphamin = -0.1f;
    float _alphamax = 0.1f;
    float _alpha0 = -0.05f;
    float _relamp = 1;
    float _omega = 0;
    float _omegan = 1;
    float _ddt_omega = 0;
    float _phi = 0;
    float _azimuth_offset = 0;
    float _balance_factor = 1;
    float _len = 1;
    float _incidence = 0;
    float _twist = 0;
    int _number_of_segments = 1;
    float _rel_len_where_incidence_is_measured = 0.7f;
    float _rel_len_blade_start = 0;
    float _diameter = 10;
    float _torque_of_inertia = 0;
    float _rotor_correction_factor = 0.6f;
    bool _shared_flap_hinge = false;
    std::string _alphaoutputbuf[2];
    int _alpha2type = 0;
    // Kept for the dump only.
    float _translift = 0.05f;
    float _c2 = 1;
    float _torque_max_force = 0;
    float _torque_no_force = 0;
    float _alpha0factor = 1;
    float _rellenhinge = 0;
    float _torque = 0;
};

} // namespace zelsim
