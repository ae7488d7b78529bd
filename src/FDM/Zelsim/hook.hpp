#pragma once
// The carrier devices: an arresting hook that swings down, catches a wire the ground offers
// and is pulled back by it, and a nose-gear launch bar with holdback that engages a catapult
// shuttle, is held until the launch command, is pulled along the stroke and lets go after it.
// Both work in body axes, are limited by the ground plane under them, and scale their forces
// by the aircraft's mass (their constants are accelerations).
//
// Main thread only.

#include "src/FDM/Zelsim/state.hpp"

namespace zelsim {

class Ground;
class RigidBody;

class Hook
{
public:
    void setPosition(const float pos[3]);
    void setLength(float length) { _length = length; }
    void setDownAngle(float angle) { _downAng = angle; }
    void setUpAngle(float angle) { _upAng = angle; }
    void setExtension(float extension) { _extension = extension; }
    void setGlobalGround(const double plane[4]);

    float getHookPos() const { return _frac; }
    bool isCaught() const { return _caught; }
    void getForce(float force[3], float off[3]) const;
    void getTipGlobalPosition(const State* s, double out[3]);
    void calcForce(Ground* ground, const RigidBody* body, const State* s, const float lrot[3], const float lv[3]);

private:
    void tip(float out[3]) const;
    float _pos[3] = {0, 0, 0};
    float _length = 0;
    float _downAng = 0, _upAng = 0;
    float _ang = 0;
    float _extension = 0;
    float _force[3] = {0, 0, 0};
    float _frac = 0;
    bool _caught = false;
    bool _hasOld = false;
    double _globalGround[4] = {0, 0, 1, -100000};
    double _oldHinge[3] = {0, 0, 0};
    double _oldTip[3] = {0, 0, 0};
};

class Launchbar
{
public:
    enum LBState { ENGAGED = 0, LAUNCH = 1, UNMOUNTED = 2, COMPLETED = 3 };

    void setLaunchbarMount(const float pos[3]);
    void setHoldbackMount(const float pos[3]);
    void setLength(float length) { _length = length; }
    void setHoldbackLength(float length) { _holdbackLength = length; }
    void setDownAngle(float angle) { _downAng = angle; }
    void setUpAngle(float angle) { _upAng = angle; }
    void setExtension(float extension) { _extension = extension; }
    void setAcceleration(float acceleration) { _acceleration = acceleration; }
    void setLaunchCmd(bool cmd) { _launchCmd = cmd; }
    void setGlobalGround(const double plane[4]);

    float getLaunchbarPos() const { return _frac; }
    float getHoldbackPos() const { return _holdbackFrac; }
    const char* getState() const;
    int state() const { return _state; }
    bool getStrop() const { return _strop; }
    void getForce(float forceBar[3], float offBar[3], float forceHold[3], float offHold[3]) const;
    void getTipGlobalPosition(const State* s, double out[3]);
    void calcForce(Ground* ground, const RigidBody* body, const State* s);

private:
    void barTip(float out[3]) const;
    void holdbackTip(float out[3]) const;
    float _launchbarMount[3] = {0, 0, 0};
    float _holdbackMount[3] = {0, 0, 0};
    float _length = 0, _holdbackLength = 2;
    float _downAng = 0, _upAng = 0;
    float _ang = 0, _hbAng = 0;
    float _extension = 0;
    float _forceBar[3] = {0, 0, 0}, _forceHold[3] = {0, 0, 0};
    float _frac = 0, _holdbackFrac = 0;
    float _pos_on_cat = 0;
    bool _launchCmd = false;
    bool _strop = false;
    double _globalGround[4] = {0, 0, 1, -100000};
    int _state = UNMOUNTED;
    float _acceleration = 0.25f;
};

} // namespace zelsim
