#pragma once
// The balance of steady straight flight, level or along an asked climb or descent, for a solved
// aircraft at a speed, a place and an air (for an aircraft without a throttle that acts, its
// steady straight glide): the attitude (pitch, bank and, without a rudder trim, the nose's
// offset from the flight path, i.e. a steady sideslip), the throttle of every engine and the
// trim controls that hold it hands-off against gravity, drag and the propeller's torque.
//
// The controls are set through the properties the description maps (the elevator, aileron
// and rudder trims, where the description has them, else the elevator and aileron
// themselves; "/controls/engines/engine[n]/throttle"), so the pilot finds them where the
// trim left them. Each evaluation is one force evaluation of the running model; the unknowns
// are solved together by Newton steps on a finite-difference Jacobian (the propeller's
// torque couples roll, yaw and power).
//
// Main thread only.

#include "src/FDM/Zelsim/state.hpp"

#include <string>

namespace zelsim {

class AVFDM;

class Trim
{
public:
    struct Request
    {
        double lat = 0, lon = 0; // radians
        double altitude = 0;     // metres above the ellipsoid
        float track = 0;         // the direction of flight through the air, radians from north
        float airspeed = 0;      // true airspeed, m/s
        float wind[3] = {0, 0, 0}; // the air's velocity, earth-centred axes, m/s
        float flightPath = 0;      // the climb (+) or descent (−) asked for, radians; a glider
                                   // finds its own
    };
    struct Result
    {
        bool ok = false;
        std::string failure;
        int iterations = 0;
        float pitch = 0, roll = 0, heading = 0; // the body's Euler angles, radians
        float throttle = 0, elevator = 0, aileron = 0, rudder = 0;
        float flightPath = 0; // radians, up; 0 unless the aircraft glides
        std::string elevatorProp, aileronProp, rudderProp; // what was set (rudder empty: sideslip)
        float residual = 0; // the largest remaining acceleration, m/s² or rad/s²
        State state;        // the trimmed state (earth-centred)

        /// The balance in one line: attitude, flight path, throttle, each trim control set
        /// (by its property) and the iterations.
        std::string summary() const;
    };

    /// Solves the balance and leaves the model and the control properties at it; on a
    /// failure the controls are put back as they were and the result says why.
    static Result solve(AVFDM& fdm, const Request& request);
};

} // namespace zelsim
