#pragma once
// The carrier's own laws: where it steers for a launch or a recovery, the wind over its deck,
// the lag its deck-edge elevators and jet-blast deflectors move with, and what the optical
// landing aid shows an eye at a given place. Pure functions and plain state; the carrier
// object feeds them its heading, speed, the surface wind and the eye's body-frame offset.

/// A heading and speed for the ship's steering.
struct AVCarrierCommand {
    double headingDeg = 0;
    double speedKt = 0;
};

/// Launch turn: into the wind-from direction at max(10, 25 - wind) kt; below 3 kt of wind
/// the base course is kept.
AVCarrierCommand avCarrierLaunchTurn(double baseCourseDeg, double windFromDeg, double windSpeedKt);

/// Recovery turn at max(10, 26 - wind) kt. The heading goal, in [0, 360): base course + 60
/// below 3 kt of wind; otherwise by the relative wind off the bow `relWindFromCarrierDeg`:
/// the wind-from direction below -9, wind-from + 60 between -7 and 45, wind-from + 45 from 45
/// on, and the current heading in the -9 ... -7 band (the deck is already lined up).
AVCarrierCommand avCarrierRecoveryTurn(double baseCourseDeg, double headingDeg, double windFromDeg,
                                       double windSpeedKt, double relWindFromCarrierDeg);

/// The apparent wind over the deck.
struct AVRelativeWind {
    double fromDeg = 0;            // true direction it comes from, as atan2 gives it
    double speedKt = 0;
    double fromCarrierHeadingDeg = 0;  // off the bow, in [-180, 180)
    bool inToWind = false;         // within 10 degrees of the bow
};

AVRelativeWind avCarrierRelativeWind(double headingDeg, double speedKt, double windFromDeg, double windSpeedKt);

/// A deck lift (elevator) or a blast deflector: a normalised position that lags behind a
/// step sum driven up or down at 1 / transition time per second. The step sum is clamped to
/// 0 ... 1 after every step, so lowering starts at once when the command changes.
struct AVCarrierLift {
    double position = 0;
    double stepSum = 0;
    double transitionTimeS = 150;
    double timeConstant = 0.005;

    void step(double dt, bool up);
};

/// What the landing aid shows an eye at `offset` metres from it in the carrier's body frame
/// (x forward, y right, z down).
struct AVFlolsReading {
    double distanceM = 0;
    double angleDeg = 0;   // elevation of the eye seen from the aid
    int sourceLight = 0;   // 1 high ... 6 low, 0 above the top cell
};

AVFlolsReading avFlolsReading(double x, double y, double z);

/// The source light cell for an elevation angle: 1 above 4.01 up to 4.35, then one cell per
/// 0.34 degrees down to 6 at and below 2.65; 0 above 4.35 or for no angle at all.
int avFlolsSourceLight(double angleDeg);
