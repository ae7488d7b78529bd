#pragma once
// One landing-gear leg, skid, float or contact point: a point of the airframe that, on the
// ground, gives a spring-damper force along its compression direction and a friction force in
// the ground plane. Friction is either the plain sliding model or the stiction model, which
// holds the wheel at an anchor point on the ground body until the force needed exceeds what
// static friction can give.
//
// Positions and vectors are in body axes; the ground plane, the ground velocity and the
// stiction anchor are global (the anchor in the frame of the ground body under the gear).
// Main thread only.

#include "src/FDM/Zelsim/ground.hpp"
#include "src/FDM/Zelsim/state.hpp"

namespace zelsim {

class RigidBody;

class Gear
{
public:
    Gear();

    void setPosition(const float pos[3]);
    void getPosition(float out[3]) const;
    void setCompression(const float compression[3]);
    void getCompression(float out[3]) const;
    void setSpring(float spring) { _spring = spring; }
    float getSpring() const { return _spring; }
    void setDamping(float damping) { _damp = damping; }
    float getDamping() const { return _damp; }
    void setStaticFriction(float sfric) { _sfric = sfric; }
    void setDynamicFriction(float dfric) { _dfric = dfric; }
    void setBrake(float brake);
    float getBrake() const { return _brake; }
    void setRotation(float rotation) { _rot = rotation; }
    void setExtension(float extension);
    float getExtension() const { return _extension; }
    void setCastering(bool castering) { _castering = castering; }
    bool getCastering() const { return _castering; }
    void setOnWater(bool onWater) { _onWater = onWater; }
    void setOnSolid(bool onSolid) { _onSolid = onSolid; }
    void setSpringFactorNotPlaning(float f) { _sfactor = f; }
    void setSpeedPlaning(float s) { _speedPlaning = s; }
    void setReduceFrictionByExtension(float s) { _reduceFrictionByExtension = s; }
    void setInitialLoad(float load) { _initialLoad = load; }
    float getInitialLoad() const { return _initialLoad; }
    void setIgnoreWhileSolving(bool ignore) { _ignoreWhileSolving = ignore; }
    bool getIgnoreWhileSolving() const { return _ignoreWhileSolving; }
    void setContactPoint(bool isContact) { _isContactPoint = isContact; }
    bool isContactPoint() const { return _isContactPoint; }
    void setStiction(bool stiction) { _stiction = stiction; }
    void setStictionAbsolute(bool absolute) { _stictionAbsolute = absolute; }
    void setStictionLimit(float limit) { _stictionLimit = limit; }

    /// The ground under the gear before a step; without a material the ground is solid with
    /// the standard friction.
    void setGlobalGround(const double plane[4], const float vel[3], double x, double y,
                         const GroundMaterial* material, unsigned int body);
    void getGlobalGround(double plane[4]) const;

    void calcForce(Ground* ground, RigidBody* body, State* s, const float v[3], const float rot[3]);
    void getForce(float force[3], float contact[3]) const;
    /// Wheel spin-down at the start of a step.
    void integrate(float dt);
    void updateStuckPoint(const State* s);

    float getWoW() const { return _wow; }
    float getCompressFraction() const { return _frac; }
    float getCompressDist() const { return _compressDist; }
    float getCasterAngle() const { return _casterAngle; }
    float getRollSpeed() const { return _rollSpeed; }
    bool getGroundIsSolid() const { return _groundIsSolid; }
    float getGroundFrictionFactor() const { return float(_groundFrictionFactor); }
    float getBumpAltitude() const;

private:
    struct Axes
    {
        float roll[3];
        float axle[3];
    };
    Axes wheelAxes(const float n[3]) const;
    void calcFriction(float wgt, float vr, float vl, const Axes& axes, float out[3]) const;
    void calcStictionSolid(float wgt, const float u[3], const Axes& axes, const float anchor[3], float out[3]);
    void calcStictionFluid(float wgt, float vr, float vl, const Axes& axes, float out[3]) const;
    float frictionSolid(float wgt, float v) const;
    float frictionFluid(float wgt, float v) const;
    float frictionReduction() const;
    void stuckPointInBody(const State* s, float out[3]) const;

    float _stictionLimit = 0.005f;
    bool _castering = false;
    bool _rollingSlide = false, _fullSlide = false;
    float _pos[3] = {0, 0, 0};
    double _stuck[3] = {0, 0, 0};
    float _cmpr[3] = {0, 0, 0};
    float _spring = 1;
    float _damp = 0;
    float _sfric = 0.8f;
    float _dfric = 0.7f;
    float _brake = 0;
    float _rot = 0;
    float _extension = 1;
    float _force[3] = {0, 0, 0};
    float _contact[3] = {0, 0, 0};
    float _wow = 0;
    float _frac = 0;
    float _initialLoad = 0;
    float _compressDist = 0;
    double _globalGround[4] = {0, 0, 1, -1000};
    float _globalVel[3] = {0, 0, 0};
    float _casterAngle = 0;
    float _rollSpeed = 0;
    bool _isContactPoint = false;
    bool _onWater = false, _onSolid = true;
    float _sfactor = 1;
    float _speedPlaning = 0;
    float _reduceFrictionByExtension = 0;
    bool _ignoreWhileSolving = false;
    bool _stiction = false, _stictionAbsolute = false;
    double _groundFrictionFactor = 1.0;
    double _groundRollingFriction = 0.02;
    double _groundLoadCapacity = 1e30, _groundLoadResistance = 1e30;
    double _groundBumpiness = 0;
    bool _groundIsSolid = true;
    double _globalX = 0, _globalY = 0;
    unsigned int _body = 0;
    double _bodyR[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double _bodyT[3] = {0, 0, 0};
};

} // namespace zelsim
