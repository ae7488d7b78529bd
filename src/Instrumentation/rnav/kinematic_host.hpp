#pragma once
// A guidance host that flies itself: a point at a set ground speed whose track turns toward
// the commanded course at the standard rate (3°/s) and whose altitude follows a set vertical
// speed, stepped on a clock its user drives. The probe flies routes with it and the tests fly
// the controllers with it; its standard turn has the radius V/ω of that rate.
//
// fly() steers by a controller: its target track, corrected by 30° a nautical mile of
// cross-track error (positive: left of the path, so to the right), at most 30°.
//
// Threads: its user's.

#include "src/Instrumentation/rnav/rnav.hpp"

namespace aerovane {

class WayptController;

class KinematicHost : public RNAV
{
public:
    static constexpr double kTurnRateDeg = 3.0;

    KSGeod position = KSGeod::fromDegM(0, 0, 0);
    double track = 0, groundSpeed = 120, verticalSpeed = 0, magvar = 0, obs = 0;
    bool flyBy = false;
    double overflightM = 100, armM = 1852, armAngle = 90;
    LegData previous;
    std::pair<bool, double> next{false, 0.0};

    KSGeod aircraftPosition() const override { return position; }
    double groundTrackDeg() const override { return track; }
    double groundSpeedKts() const override { return groundSpeed; }
    double verticalSpeedFpm() const override { return verticalSpeed; }
    double magneticVariationDeg() const override { return magvar; }
    double selectedMagCourseDeg() const override { return obs; }
    bool flyByEnabled() const override { return flyBy; }
    double overflightDistanceM() const override { return overflightM; }
    double overflightArmDistanceM() const override { return armM; }
    double overflightArmAngleDeg() const override { return armAngle; }
    LegData previousLegData() const override { return previous; }
    std::pair<bool, double> nextLegCourse() const override { return next; }
    double turnRadiusNm(double groundSpeedKts) const override;

    /// Turns toward `commandedDeg` at the standard rate, then moves `dt` seconds on.
    void step(double dt, double commandedDeg);
    /// One update of the controller, then one step on its corrected target track.
    void fly(WayptController& controller, double dt);
};

} // namespace aerovane
