#pragma once
// The rigid-body state of the model, handed to every force source. Positions are doubles in
// the earth-centred frame (metres); the orientation matrix has the body axes forward, left
// and up as its rows; velocities, rotations and accelerations are earth-centred floats.

namespace zelsim {

struct State
{
    double pos[3] = {0, 0, 0};
    float orient[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float v[3] = {0, 0, 0};
    float rot[3] = {0, 0, 0};
    float acc[3] = {0, 0, 0};
    float racc[3] = {0, 0, 0};
    /// For an integrator sample: its time relative to the end of the interval (0 or a
    /// negative value); moving ground is asked for at that time.
    double dt = 0;

    /// A global plane (unit normal, distance: n·x = d) in body terms: the normal O·(−n),
    /// which points into the ground, and the distance x·n − d, so that for a body point p
    /// db − nb·p is its height above the plane.
    void groundPlaneInBody(const double global[4], float body[4]) const
    {
        const float n[3] = {-float(global[0]), -float(global[1]), -float(global[2])};
        body[0] = orient[0] * n[0] + orient[1] * n[1] + orient[2] * n[2];
        body[1] = orient[3] * n[0] + orient[4] * n[1] + orient[5] * n[2];
        body[2] = orient[6] * n[0] + orient[7] * n[1] + orient[8] * n[2];
        body[3] = float(pos[0] * global[0] + pos[1] * global[1] + pos[2] * global[2] - global[3]);
    }
    /// The earth-centred point of a body point.
    void posLocalToGlobal(const float local[3], double out[3]) const
    {
        out[0] = pos[0] + orient[0] * local[0] + orient[3] * local[1] + orient[6] * local[2];
        out[1] = pos[1] + orient[1] * local[0] + orient[4] * local[1] + orient[7] * local[2];
        out[2] = pos[2] + orient[2] * local[0] + orient[5] * local[1] + orient[8] * local[2];
    }
    /// A body point of an earth-centred point.
    void posGlobalToLocal(const double global[3], float out[3]) const
    {
        const double d[3] = {global[0] - pos[0], global[1] - pos[1], global[2] - pos[2]};
        for (int r = 0; r < 3; ++r)
            out[r] = float(orient[3 * r] * d[0] + orient[3 * r + 1] * d[1] + orient[3 * r + 2] * d[2]);
    }
};

/// Whatever supplies forces to the integrator for a state and hears of every new state.
class BodyEnvironment
{
public:
    virtual void calcForces(State* state) = 0;
    virtual void newState(State* state) = 0;
    virtual ~BodyEnvironment() = default;
};

} // namespace zelsim
