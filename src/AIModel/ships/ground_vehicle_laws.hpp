#pragma once
// The ground vehicle's own laws: its pitch and elevation from the terrain under two contact
// points, the smoothing both follow, and the speed and tow angle a towed car keeps behind its
// parent's hitch. Pure functions; the vehicle object queries the terrain and the parent and
// hands the results to the ship's steering.

/// Pitch (degrees) and elevation (ft) the terrain gives a vehicle whose contacts sit
/// `x1Ft` and `x2Ft` along the body axis. Elevations are metres; the front one is raised by
/// the parent's hitch height `hitchZFt`. Driving backwards (`speedKt` < 0) measures from the
/// front contact instead of the rear one and gives the same pitch and elevation.
struct AVContactTerrain {
    double pitchDeg = 0;
    double elevationFt = 0;
};

AVContactTerrain avContactTerrain(double frontElevM, double rearElevM, double x1Ft, double x2Ft, double hitchZFt,
                                  double speedKt);

/// One smoothing run over `elapsedS` seconds toward `target` with smoothing time
/// `coefficientS`: the share elapsed / (elapsed + coefficient) of the way. A broken share
/// keeps `filtered`; no smoothing time at all goes straight to the target.
double avSmoothToward(double filtered, double target, double elapsedS, double coefficientS);

/// The tow angle for an angle `angleDeg` off the hitch: the scaled angle squared, with its
/// sign, reduced by 0.45 % per knot of the vehicle's own speed and clamped to the limit
/// reduced the same way.
double avTowAngle(double angleDeg, double gain, double limitDeg, double speedKt);

/// The speed that keeps the hitch range at the own hitch offset: parent speed + 1 when
/// beyond a 0.25 ft band, - 1 inside it, - 5 when the hitch is behind the beam, with 50 more
/// either way beyond three hitch lengths.
double avTowSpeed(double parentSpeedKt, double hitchRangeFt, double hitchRelBearingDeg, double ownHitchXFt);

/// What a towed car does this run.
struct AVTowCommand {
    double speedKt = 0;      // for both the speed and the target speed
    bool setTowAngle = false;
    double towAngleDeg = 0;  // when set
    bool rescue = false;     // the train is broken: close up at 10 kt over the parent
};

struct AVTowInput {
    double parentSpeedKt = 0;
    double hitchRangeFt = 0;
    double hitchRelBearingDeg = 0;
    double ownHitchXFt = 35;
    double parentHitchXFt = 0;
    double towAngleGain = 1;
    double towAngleLimitDeg = 2;
    double ownSpeedKt = 0;
};

AVTowCommand avTowCommand(const AVTowInput& in);
