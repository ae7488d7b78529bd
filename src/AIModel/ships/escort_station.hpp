#pragma once
// Station keeping of an escort: the station point at a range and bearing from its parent,
// and the speed and heading corrections that bring the escort onto it. Pure functions; the
// escort object reads its parent, calls these once per correction interval and hands the
// results to the ship's steering.

#include "keelson/math/geod.hpp"

/// The station bearing both ways round: true, in [0, 360), and relative to the parent's
/// heading. A true station bearing keeps its value and gets its relative form in
/// [-180, 180); a relative one keeps its value and gets its true form.
struct AVEscortBearings {
    double trueDeg = 0;
    double relativeDeg = 0;
};

AVEscortBearings avEscortBearings(double stationBearingDeg, bool bearingIsTrue, double parentHeadingDeg);

/// The station point: the WGS84 direct problem from the parent along the true bearing for
/// `rangeNm`, at `heightFt`. Non-finite input leaves the parent's own position (at the height).
KSGeod avEscortStationPoint(const KSGeod& parent, double trueBearingDeg, double rangeNm, double heightFt);

/// Range (nm) and bearing from the escort to its station point, with the bearing relative to
/// the escort's heading in [-180, 180). False, with zeros, when they cannot be computed.
struct AVEscortTarget {
    double rangeNm = 0;
    double bearingDeg = 0;
    double relativeBearingDeg = 0;
};

bool avEscortTarget(const KSGeod& escort, double escortHeadingDeg, const KSGeod& station, AVEscortTarget& out);

/// A correction: a speed offset on the parent's speed and an angle off the parent's heading.
struct AVEscortCorrection {
    double speedOffsetKt = 0;
    double angleDeg = 0;
};

/// Station keeping outside the dead band `rangeLimitNm`: steer at the target and speed up by
/// the station speed (four times it beyond four range limits), or slow down by it when the
/// target is behind the beam. Inside the band: no correction, or with `patrol` a wander of
/// 15 x `draw1` degrees and 5 x `draw2` kt (draws in [0, 1) from the caller's generator).
AVEscortCorrection avEscortCorrection(const AVEscortTarget& target, double rangeLimitNm, double stationSpeedKt,
                                      bool patrol = false, double draw1 = 0, double draw2 = 0);

/// Target speed: parent speed + offset, at least 5 kt, then at most `maxSpeedKt`.
double avEscortTargetSpeed(double parentSpeedKt, double speedOffsetKt, double maxSpeedKt);

/// Heading to steer: the angle clamped to +-`angleLimitDeg`, added to the parent's heading.
double avEscortSteerHeading(double angleDeg, double angleLimitDeg, double parentHeadingDeg);
