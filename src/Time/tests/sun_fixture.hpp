// Publishes the sun's direction at an instant where the ephemeris subsystem puts it, so that
// the body-position functions can be driven without running the ephemeris.
#pragma once

#include "src/Main/av_props.hpp"

#include "keelson/math/ephemeris.hpp"
#include "keelson/timing/sim_time.hpp"

namespace avtest {

inline void publishSunAt(time_t when)
{
    KSEphemeris eph("");
    KSTime t(KSGeod(), "", when);
    t.update(KSGeod(), when, 0);
    eph.update(t.modifiedJulianDate(), t.localSiderealTime(), 0.0);
    avSetDouble("/ephemeris/sun/xs", eph.sun().xs());
    avSetDouble("/ephemeris/sun/ye", eph.sun().ye());
    avSetDouble("/ephemeris/sun/ze", eph.sun().ze());
}

} // namespace avtest
