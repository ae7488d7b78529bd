#pragma once
// The dynamic heart of the flight model: the force sources of one aircraft (thrusters,
// aerodynamic surfaces, gear, hook and launch bar, tow hitches, rotors), the air and wind
// around it, the ground under it and one rigid body. It sums all forces and torques for a state and integrates the state over fixed
// intervals, four force evaluations per step.
//
// Frames: positions earth-centred (metres, doubles); every force source works in body axes
// (x forward, y left, z up, metres from the aircraft's reference origin). The thrusters,
// surfaces and gear belong to whoever built the aircraft; the model owns its ground object,
// its rotor gear (with the rotors) and its hitches.
// Main thread only.

#include "src/FDM/Zelsim/atmosphere.hpp"
#include "src/FDM/Zelsim/ground.hpp"
#include "src/FDM/Zelsim/integrator.hpp"
#include "src/FDM/Zelsim/rigid_body.hpp"
#include "src/FDM/Zelsim/rotor.hpp"
#include "src/FDM/Zelsim/state.hpp"

#include "keelson/props/props.hpp"

#include <memory>
#include <vector>

namespace zelsim {

class Gear;
class Hitch;
class Hook;
class Launchbar;
class Surface;
class Thruster;
class Turbulence;

class Model : public BodyEnvironment
{
public:
    struct ThrustRec
    {
        Thruster* thruster;
        float cg[3];
    };

    Model();
    ~Model() override;
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    RigidBody* getBody() { return &_body; }
    Integrator* getIntegrator() { return &_integrator; }
    State* getState() { return _s; }
    void setState(const State& s);

    /// Replaces the ground object (the model owns the new one).
    void setGroundCallback(std::unique_ptr<Ground> ground);
    Ground* getGroundCallback() { return _ground.get(); }
    void setGroundEffect(const float pos[3], float span, float mul);
    void setTurbulence(Turbulence* turb) { _turb = turb; }
    void setAir(float pressure, float temperature, float density);
    const Air& getAir() const { return _air; }
    void setWind(const float wind[3]);
    void setInterval(float dt) { _integrator.setInterval(dt); }

    int addThruster(Thruster* thruster);
    std::vector<ThrustRec>& getThrusters() { return _thrusters; }
    std::vector<Surface*>& getSurfaces() { return _surfaces; }
    int addGear(Gear* gear);
    std::vector<Gear*>& getGears() { return _gears; }

    void setHook(Hook* hook) { _hook = hook; }
    Hook* getHook() { return _hook; }
    void setLaunchbar(Launchbar* bar) { _launchbar = bar; }
    Launchbar* getLaunchbar() { return _launchbar; }
    Rotorgear* getRotorgear() { return &_rotorgear; }
    /// The model owns the hitch.
    Hitch* addHitch(std::unique_ptr<Hitch> hitch);
    const std::vector<std::unique_ptr<Hitch>>& getHitches() const { return _hitches; }

    bool isCrashed() const { return _crashed; }
    void setCrashed(bool crashed) { _crashed = crashed; }
    float getAgl() const { return _agl; }
    void getGroundPlane(double plane[4]) const;

    /// One model step.
    void iterate();
    /// The sum of all thrust vectors (body axes).
    void getThrust(float out[3]) const;
    /// The air velocity relative to a body point, body axes.
    void localWind(const float pos[3], const State* s, float out[3], float alt, bool isRotorPart = false) const;
    /// Ground queries for every part that touches the ground.
    void updateGround(State* s);

    void calcForces(State* s) override;
    void newState(State* s) override;

    /// Thruster integration, gyro and torque sums and turbulence drift before a step (the
    /// solver calls it before its single force evaluations).
    void initIteration();

private:
    float groundHeight(const State* s) const;
    /// What every point's local wind shares in one evaluation: the state's velocity, rotation
    /// and (without turbulence) the wind, all in body axes.
    struct BodyMotion
    {
        float air[3];
        float rot[3];
        float v[3];
    };
    void bodyMotion(const State* s, BodyMotion& m) const;
    void localWind(const float pos[3], const State* s, const BodyMotion& m, float out[3], float alt,
                   bool isRotorPart = false) const;
    void rotorForces(State* s, const BodyMotion& m, float alt);

    Integrator _integrator;
    State* _s;
    RigidBody _body;
    std::vector<ThrustRec> _thrusters;
    std::vector<Surface*> _surfaces;
    std::vector<Gear*> _gears;
    Turbulence* _turb = nullptr;
    Hook* _hook = nullptr;
    Launchbar* _launchbar = nullptr;
    Rotorgear _rotorgear;
    std::vector<std::unique_ptr<Hitch>> _hitches;
    std::unique_ptr<Ground> _ground;
    double _groundPlane[4] = {0, 0, 1, -100000};
    Air _air;
    float _wind[3] = {0, 0, 0};
    float _wingCenter[3] = {0, 0, 0};
    float _groundEffectSpan = 0;
    float _groundEffect = 0;
    bool _crashed = false;
    float _agl = 0;
    float _gyro[3] = {0, 0, 0};
    float _torque[3] = {0, 0, 0};
    // The last evaluation's force outputs, published once a step.
    struct Outputs
    {
        float aero[3] = {0, 0, 0};
        float gravity[3] = {0, 0, 0};
        float ge[3] = {0, 0, 0};
        float wingHeight = 0;
        bool groundEffect = false;
    } _out;
    void publishOutputs();

    KSPropertyNode_ptr _fDragN, _fSideN, _fLiftN, _gravXN, _gravYN, _gravZN, _fSumXN, _fSumYN, _fSumZN;
    KSPropertyNode_ptr _geFxN, _geFyN, _geFzN, _wingGndDistN;
};

} // namespace zelsim
