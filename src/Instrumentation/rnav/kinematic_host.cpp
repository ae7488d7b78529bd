/*
 * Moves a simulated aircraft in steps of time, turning first and then advancing along the new
 * track.
 */
#include "src/Instrumentation/rnav/kinematic_host.hpp"

#include "src/Instrumentation/rnav/waypt_controller.hpp"

#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <cmath>

namespace aerovane {

// At 120 kt this gives about 0.64 nm.
double KinematicHost::turnRadiusNm(double gs) const { return gs / 3600 / (kTurnRateDeg * M_PI / 180); }

void KinematicHost::step(double dt, double commanded)
{
    if (!std::isfinite(commanded))
        commanded = track;
    // The short way round, limited by rate: from 350 toward 10 in one second, the track becomes
    // 353. `dt` must not be negative, or the clamp's bounds cross.
    const double turn = std::clamp(wrap180(commanded - track), -kTurnRateDeg * dt, kTurnRateDeg * dt);
    track = wrap360(track + turn);
    const double elevation = position.getElevationM() + verticalSpeed / 60 * dt * 0.3048;
    position = KSGeodesy::direct(position, track, groundSpeed * kKnotsToMps * dt);
    position.setElevationM(elevation);
}

void KinematicHost::fly(WayptController& c, double dt)
{
    // The update comes first because the error and target track read below are its results.
    c.update(dt);
    const double error = c.courseErrorNm();
    const double correction = error == kNoGuidance || !std::isfinite(error) ? 0.0 : std::clamp(error * 30, -30.0, 30.0);
    step(dt, c.targetTrackDeg() + correction);
}

} // namespace aerovane
