#pragma once
// What a route path asks of the aircraft to lay its vertical profile and its turns: ground
// speed and turn radius at an altitude, the distance a climb or descent takes, and the
// altitude reached after (or needed before) a given distance. The aircraft's model registers
// a maker; a route path makes a fresh model each time it is built, so it always sees the
// aircraft's present configuration.
//
// A distance of +infinity means the altitude change cannot be flown (a rate of zero).
//
// Threads: main thread.

#include <memory>

class AVRoutePerformance
{
public:
    virtual ~AVRoutePerformance() = default;
    /// Ground speed without wind at the altitude, whole knots.
    virtual int trueAirspeedKts(int altitudeFt) const = 0;
    /// Radius of a rate-one turn at the altitude, metres.
    virtual double turnRadiusM(int altitudeFt) const = 0;
    /// Horizontal distance covered while climbing or descending between the two altitudes.
    virtual double climbDescentDistanceNm(int fromFt, int toFt) const = 0;
    /// Whole feet reached after climbing over `distanceM` from `fromFt`.
    virtual int altitudeAfterClimb(double distanceM, int fromFt) const = 0;
    /// Whole feet from which a descent over `distanceM` ends at `toFt`.
    virtual int altitudeBeforeDescent(double distanceM, int toFt) const = 0;
};

using AVRoutePerformanceMaker = std::unique_ptr<AVRoutePerformance> (*)();

/// Installs the maker of the aircraft's model; null removes it.
void avSetRoutePerformanceMaker(AVRoutePerformanceMaker maker);
/// A new model of the user's aircraft; null when no model is linked into the program.
std::unique_ptr<AVRoutePerformance> avMakeRoutePerformance();
