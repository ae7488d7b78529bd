#pragma once
// Frame conversions between the interface's world (geodetic position, north-east-down local
// frame, forward-right-down body axes, Euler angles) and the model's (earth-centred
// cartesian metres, orientation matrices whose rows are the body axes forward, left, up).

namespace zelsim {

struct State;

class Glue
{
public:
    /// The earth-centred-to-NED matrix at a latitude and longitude (rows north, east, down).
    static void geodUp(const double pos[3], float out[3]);
    static void calcNEDBase(double lat, double lon, float out[9]);
    /// diag(1, −1, −1) × Rx(roll) Ry(pitch) Rz(heading): NED to forward-left-up body axes.
    static void euler2orient(float roll, float pitch, float heading, float out[9]);
    /// Inverts euler2orient for a NED-to-body matrix of that convention.
    static void matToEuler(const float mat[9], float* roll, float* pitch, float* heading);
    /// alpha (positive nose above the relative wind) and beta of the air relative to the body.
    static void calcAlphaBeta(const State& s, const float wind[3], float* alpha, float* beta);
    static void calcEulerRates(const State& s, float* roll, float* pitch, float* heading);
};

} // namespace zelsim
