#pragma once
// The kinematic law surface vessels move by: the speed approaches its target at a fixed rate
// within an ahead and an astern limit, the rudder moves at a fixed rate toward the angle the
// heading lock commands, the turn radius follows speed and rudder, and the roll follows both.
// Ships, carriers and escorts share one set of radius and rudder-limit curves; ground
// vehicles use their own flatter ones.
//
// It is plain state and arithmetic: no scene, no properties, no clock of its own. The owning
// object feeds it a time step and reads the new state back. Main thread only, like the
// objects that own it.

#include <string_view>

/// Which curves the turn radius and rudder limit follow.
enum class AVShipHull { Vessel, GroundVehicle };

struct AVShipMotion {
    // Constants (scenario settings).
    AVShipHull hull = AVShipHull::Vessel;
    double rudderConstant = 0.5;      // deg/s
    double speedConstant = 0.5;       // kt/s
    double rollConstant = 0.001;      // smoothing per step
    double rollFactor = -0.0083335;   // already scaled
    double fixedTurnRadiusFt = 500;   // turn radius at low speed
    double turnRadiusFt = 2000;       // base turn radius
    double speedLimitKt = 100;        // ahead; astern is 0.75 of it
    double feetPerDegLat = 364000;    // set by the owner for its latitude
    double feetPerDegLon = 364000;

    // State.
    double latDeg = 0, lonDeg = 0;
    double headingDeg = 0, targetHeadingDeg = 0;
    double speedKt = 0, targetSpeedKt = 0;
    double rollDeg = 0;
    float rudderDeg = 0, rudderTargetDeg = 0;
    bool headingLock = false;
    double speedCorrectedRadiusFt = 0;
    double rudderRadiusFt = 0;

    /// Advances the state by `dt` seconds. True when the rudder moved this step.
    bool step(double dt);

    /// Turn radius (ft) for speed alone, before the rudder is taken into account.
    static double speedCorrectedTurnRadius(AVShipHull hull, double speedKt, double fixedFt, double baseFt);
    /// The largest rudder angle (deg) the hull may use at `speedKt`.
    static double rudderLimit(AVShipHull hull, double speedKt);
    /// The rudder angle the heading lock commands to bring `headingDeg` onto `targetDeg`: the
    /// error itself below 15 degrees, full rudder (45) beyond, to the shorter side (the other
    /// side when going astern).
    static float rudderCommand(double headingDeg, double targetDeg, double speedKt);
};

/// Seconds of the day of an "H:MM:SS" time text. The fields are split at the colons, so
/// "9:30:00" and "09:30:00" read alike; each field is a leading decimal integer (blanks and a
/// sign allowed, no digits read as 0) and a missing field counts as 0.
double avParseTimeOfDay(std::string_view text);
