#pragma once
// When values that follow the simulated time and place slowly are worked out again: the
// bodies' positions, the magnetic field, the precipitation seen from the aircraft. They move
// far slower than a frame, so each is recomputed once per interval of simulated time
// (the setting "/sim/time/slow-update-interval-sec") instead of every frame, and at once
// when the time or the place jumps.
//
// Between two recomputations a value lags the present by less than the interval of
// simulated time and belongs to a place within kJumpDegrees of latitude and longitude and
// kJumpMetres of height of the aircraft's (a larger move counts as a jump). A step back in
// time of any size is a jump.
//
// Main thread only, like the subsystems that hold one.

#include "keelson/math/geod.hpp"

class KSSlowUpdate
{
public:
    /// The interval when the setting holds no usable value, simulated seconds.
    static constexpr double kDefaultInterval = 1.0;
    /// Moves in latitude or longitude above this many degrees (about 1 km) are jumps.
    static constexpr double kJumpDegrees = 0.01;
    /// Moves in height above this many metres are jumps.
    static constexpr double kJumpMetres = 1000.0;
    /// The property that holds the interval, simulated seconds; 0 recomputes every frame.
    static constexpr const char* kIntervalProperty = "/sim/time/slow-update-interval-sec";

    /// True when the values are due for simulated time `seconds` (on any steady scale) at
    /// `where`: the first time, after invalidate(), once `interval` seconds passed since the
    /// last recomputation, on a step back in time and on a jump in place. A true answer
    /// counts as the recomputation.
    bool due(double seconds, const KSGeod& where, double interval);

    /// The same without a place.
    bool due(double seconds, double interval) { return due(seconds, _where, interval); }

    /// The next call is due whatever the time and place.
    void invalidate() { _valid = false; }

private:
    bool _valid = false;
    double _seconds = 0;
    KSGeod _where;
};
