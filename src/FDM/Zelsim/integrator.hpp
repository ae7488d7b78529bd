#pragma once
// Advances a rigid body over fixed intervals. Four force evaluations per interval, at the
// step factors 1, 1/2, 1/2, 1, each starting from the previous sample's rates, and averaged
// with the weights 6, 3, 3, 6 (over 18); the body turns about its centre of gravity.
// Main thread only.

#include "src/FDM/Zelsim/state.hpp"

namespace zelsim {

class RigidBody;

class Integrator
{
public:
    Integrator(BodyEnvironment* env, RigidBody* body) : _env(env), _body(body) {}

    void setInterval(float dt) { _dt = dt; }
    float getInterval() const { return _dt; }
    void setState(const State& s) { _s = s; }
    State* getState() { return &_s; }

    /// Integrates one interval and hands the new state to the environment.
    void calcNewInterval();

private:
    BodyEnvironment* _env;
    RigidBody* _body;
    float _dt = 1.0f / 30.0f;
    State _s;
};

} // namespace zelsim
