#pragma once
// A coarse climb, descent and speed model of the user's aircraft, made of altitude brackets:
// each bracket holds up to its at-or-below altitude and gives a climb rate, a descent rate
// and a speed (indicated knots or Mach). The brackets come from /aircraft/performance in the
// aircraft's configuration, or from a built-in table chosen by the ICAO approach category
// (/aircraft/performance/icao-category, else from the tags in /sim/tags). Speeds are turned
// into ground speeds through the standard atmosphere, without wind.
//
// Brackets from the configuration are sorted by their limit; one with a rate that is not
// positive is refused (logged with its path). A climb or descent that cannot be flown gives
// +infinity for its time or distance.
//
// Every query is a short linear scan; the model is rebuilt whenever the route path is.
// Threads: main thread (construction reads the global tree); queries are const.

#include "src/Navaids/route_performance.hpp"

#include <functional>
#include <string>
#include <vector>

class KSPropertyNode;

struct PerformanceBracket
{
    int atOrBelowAltitudeFt = 0;
    int climbRateFPM = 0;
    int descentRateFPM = 0;
    double speedIASOrMach = 0;
    bool speedIsMach = false;

    /// Ground speed without wind at the altitude, whole knots.
    int groundSpeedKnots(int altitudeFt) const;
    /// Metres flown climbing from `fromFt` up to `toFt` (or descending from `fromFt` down to
    /// `toFt`); +infinity when the rate is not positive.
    double climbDistanceM(int fromFt, int toFt) const;
    double descentDistanceM(int fromFt, int toFt) const;

    bool operator==(const PerformanceBracket&) const = default;
};

class AircraftPerformance : public AVRoutePerformance
{
public:
    using BracketVec = std::vector<PerformanceBracket>;

    /// Reads the model of the aircraft in the global tree.
    AircraftPerformance();
    /// The model of `root`, a tree laid out like the global one.
    explicit AircraftPerformance(const KSPropertyNode* root);

    double groundSpeedKnotsAt(int altitudeFt) const;
    double turnRadiusMetresAt(int altitudeFt) const;
    double distanceNmForAltitudeChange(int fromFt, int toFt) const;
    double timeSecondsForAltitudeChange(int fromFt, int toFt) const;
    double cruiseTimeSeconds(double distanceNm, int altitudeFt) const;
    int altitudeAfterClimb(double distanceM, int fromFt) const override;
    int altitudeBeforeDescent(double distanceM, int toFt) const override;

    const PerformanceBracket& bracketAt(int altitudeFt) const;
    using SegmentVisitor = std::function<void(const PerformanceBracket&, int fromFt, int toFt)>;
    void forEachSegment(int fromFt, int toFt, const SegmentVisitor& visitor) const;

    const BracketVec& brackets() const { return _brackets; }
    /// The table letter the built-in brackets came from ('A', 'B', 'C', or 'E' for any
    /// other category); 0 when the configuration gave the brackets.
    char category() const { return _category; }

    /// The built-in table of a category letter (any other letter gives the general table).
    static BracketVec tableForCategory(char category);
    /// 'C' for a turboprop, else 'A' for "ga", else 'E' for "jet", else 'C'.
    static char categoryFromTags(const std::vector<std::string>& tags);

    int trueAirspeedKts(int altitudeFt) const override { return int(groundSpeedKnotsAt(altitudeFt)); }
    double turnRadiusM(int altitudeFt) const override { return turnRadiusMetresAt(altitudeFt); }
    double climbDescentDistanceNm(int fromFt, int toFt) const override
    {
        return distanceNmForAltitudeChange(fromFt, toFt);
    }

private:
    void read(const KSPropertyNode* root);
    size_t indexAt(int altitudeFt) const;

    BracketVec _brackets;
    /// The sea-level impact pressure of each bracket's indicated speed (0 for a Mach one),
    /// the part of a ground speed that does not depend on the altitude.
    std::vector<double> _impactInHg;
    char _category = 0;
};

/// Mach number of an indicated airspeed at an altitude of the standard atmosphere.
double computeMachFromIAS(int iasKnots, int altitudeFt);
double standardPressureInHg(double altitudeFt);
double standardTemperatureC(double altitudeFt);
double standardTemperatureK(double altitudeFt);
/// Speed of sound of the standard atmosphere at the altitude, knots (not truncated).
double standardSpeedOfSoundKts(double altitudeFt);
/// Radius in metres of a rate-one turn at a true airspeed; 0 for a speed that is not positive.
double standardRateTurnRadiusM(int trueAirspeedKts);
