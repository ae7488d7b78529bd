#pragma once
// How a standing wheel's tyre holds the aircraft still, for the legacy core's gear laws. A
// wheel whose friction took the side of the sign of its speed alone would be pushed back and
// forth past zero speed every step when it stands, and one without friction below some speed
// would drift under the smallest force. Instead a tyre gives up to kTyreGiveFt, along its
// wheel and sideways, before it slides, its give damped over kTyreDampingFps: a standing
// wheel takes the friction that holds it, up to its whole friction. At the full give, or
// moving the way it has given at any speed, it takes its whole friction against the motion,
// as a sliding law does.

#include <algorithm>
#include <cmath>

namespace heronsim {

constexpr double kTyreGiveFt = 0.03, kTyreDampingFps = 0.5;

// How far a tyre has given (ft), along its wheel and sideways.
struct TyreGive {
    double along = 0, side = 0;

    // A step of dt seconds at these speeds over the ground (ft/s): a loaded tyre gives with
    // them up to its limit, one off the ground has no give.
    void step(bool loaded, double forward, double sideways, double dt)
    {
        if (!loaded) {
            along = side = 0;
            return;
        }
        along = std::clamp(along + forward * dt, -kTyreGiveFt, kTyreGiveFt);
        side = std::clamp(side + sideways * dt, -kTyreGiveFt, kTyreGiveFt);
    }
};

// The share of its friction, from -1 to 1 and with the speed's sign, that a tyre which has
// given this far and moves at this speed takes against the motion.
inline double tyreHeld(double given, double speed)
{
    return std::clamp(given / kTyreGiveFt + speed / kTyreDampingFps, -1.0, 1.0);
}

// A wheel's sideways friction coefficient below the speed where the sideways ramp starts:
// the tyre's grip standing, fading into the ramp's start.
inline double standingSideGrip(double grip, double sideSpeed, double rampStart)
{
    return grip * (1 - std::min(1.0, std::abs(sideSpeed) / rampStart));
}

} // namespace heronsim
