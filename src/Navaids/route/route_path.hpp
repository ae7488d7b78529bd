#pragma once
// The geometry an aircraft flies along a flight plan: a position for every leg's waypoint
// (fixed, or computed for the waypoints that only exist in flight: heading to an altitude,
// radial and DME intercepts, vectors), the true course of the leg ending at each waypoint,
// the turn at each waypoint (fly-by, starting before the waypoint; or fly-over, after it,
// with a return onto the next leg) and each leg's length including its turn arcs.
//
// A path is built in one go by its constructor and never changes; a plan builds a fresh one
// whenever its legs change, handing it the path it built before: the new path keeps the
// leading entries whose legs and turns cannot have changed (see keptEntries), and the trailing
// ones after an edit in the middle once the first of them comes out as it was (buildWithTail),
// and builds the rest, entry for entry as a path built from nothing would. Turns use one radius, the aircraft performance model's standard
// rate turn at sea level (straight corners when no model is linked into the program); the
// climb figures of the model place heading-to-altitude legs.
//
// Angles are degrees (courses true, turn angles signed, positive to the right), distances
// metres. A fly-by turn is counted half in the leg before its waypoint and half in the leg
// after it; a fly-over turn wholly in the leg after it.
//
// Errors: a leg whose end could not be placed (a runway or vectors position that could not
// be found, a dynamic leg without a placed leg before it) has no length and no course
// (`isMeasured` false) and is logged; geodesy errors and failed airway expansions throw.
// Threads: the main thread (building reads the property tree and the navigation cache).

#include "src/Navaids/route/waypt.hpp"

#include "keelson/math/geod.hpp"

#include <memory>
#include <string>
#include <vector>

class AVRoutePerformance;

namespace aerovane {

class FlightPlan;

struct RoutePathEntry {
    explicit RoutePathEntry(const WayptRef& w);

    WayptRef waypoint;
    // The waypoint's type, asked once: building and drawing test it many times per entry.
    std::string type;
    // The waypoint's ident and flags when the entry was made, by which a later build knows
    // the entry still stands for what the waypoint is.
    std::string ident;
    uint16_t wayptFlags = 0;
    // The waypoint's revision when the entry was made, and whether it answers from itself:
    // then an unchanged revision shows the ident, flags and position are as the entry saw
    // them without asking the waypoint again.
    uint64_t wayptRevision = 0;
    bool answersFromItself = false;
    // A fixed position, which a later build may keep (route_path.cpp).
    bool fixedKind = false;
    bool hasEntryTurn = false;
    bool positionValid = false;
    bool legCourseValid = false;
    bool skipped = false;
    KSGeod position;
    KSGeod turnEntryPos;
    KSGeod turnExitPos;
    KSGeod entryTurnCenter;
    KSGeod exitTurnCenter;
    double entryTurnAngle = 0.0;
    double turnAngle = 0.0;
    double turnRadius = 0.0;
    double legCourse = 0.0;
    double pathDistance = 0.0;
    double turnDistance = 0.0;
    double compensationAngle = 0.0;
    bool flyOver = false;
    // Whether turnEntryPos and turnExitPos were placed (a zero position is no place).
    bool entryKnown = false;
    bool exitKnown = false;
    // Whether the leg ending here has a length and a course.
    bool measured = true;

    // Drawing (route_path_draw.cpp): the points of the turn into and out of the waypoint,
    // one every 3 degrees of turn, and the point a distance (metres) into either turn.
    void appendEntryTurn(std::vector<KSGeod>& out) const;
    void appendExitTurn(std::vector<KSGeod>& out) const;
    KSGeod pointOnEntryTurn(double distanceM) const;
    KSGeod pointOnExitTurn(double distanceM) const;
};

class RoutePath
{
public:
    explicit RoutePath(const FlightPlan* plan);
    /// The same path, taking what still holds from `previous`, a path the same plan built
    /// before (null: built from nothing).
    RoutePath(const FlightPlan* plan, std::unique_ptr<RoutePath> previous);
    ~RoutePath();
    RoutePath(const RoutePath&) = delete;
    RoutePath& operator=(const RoutePath&) = delete;

    /// The zero position outside the entries.
    KSGeod positionForIndex(int index) const;
    /// Metres; 0 outside the entries.
    double distanceForIndex(int index) const
    {
        return index >= 0 && index < numEntries() ? _entries[size_t(index)].pathDistance : 0.0;
    }
    /// The course of the leg ending at the waypoint; a skipped entry answers with the one
    /// before it; 0 outside the entries or without a course.
    double trackForIndex(int index) const
    {
        if (index < 0 || index >= numEntries())
            return 0.0;
        while (index > 0 && _entries[size_t(index)].skipped)
            --index;
        const RoutePathEntry& e = _entries[size_t(index)];
        return e.legCourseValid ? e.legCourse : 0.0;
    }
    /// False for a leg whose end could not be placed: it has no length and no course.
    bool isMeasured(int index) const { return index >= 0 && index < numEntries() && _entries[size_t(index)].measured; }
    /// Sum of the path distances of the entries a+1 to b (metres).
    double distanceBetweenIndices(int a, int b) const;

    // ---- Drawing and positions along the route (route_path_draw.cpp) ----------------------
    /// The points that draw the leg ending at the entry: the turn out of the waypoint before,
    /// the great circle between, the turn into this one (and a hold's racetrack, a runway's
    /// far end). Empty for an index it cannot draw.
    std::vector<KSGeod> pathForIndex(int index) const;
    /// The point `distanceM` metres along the route from the entry (backwards when negative;
    /// a negative index means the last entry). Throws ks_range_exception for an index that
    /// is no entry. False, with `out` the unknown position, inside an airway (Via) leg.
    bool positionForDistanceFrom(int index, double distanceM, KSGeod& out) const;
    /// The same; KSGeodesy::unknownPosition() where no position is known.
    KSGeod positionForDistanceFrom(int index, double distanceM) const;
    /// The points strictly between the two positions on their great circle, one for each
    /// half degree of longitude.
    static void appendGreatCirclePoints(const KSGeod& from, const KSGeod& to, std::vector<KSGeod>& out);

    int numEntries() const { return int(_entries.size()); }
    /// How many leading entries were kept from the former path, unchanged.
    int keptEntryCount() const { return _kept; }
    /// How many trailing entries were kept from the former path, unchanged.
    int keptTailCount() const { return _keptTail; }
    const RoutePathEntry& entry(int index) const { return _entries[size_t(index)]; }

private:
    std::vector<KSGeod> pathForVia(int index) const;
    std::vector<KSGeod> pathForHold(const RoutePathEntry& hold) const;

    // The entries from `from` on are new; those before it are kept from a former path.
    void build(int from);
    void buildWithTail(const FlightPlan& plan, int from, int at, const RoutePathEntry& second, RoutePathEntry& third);
    bool addEntries(const FlightPlan& plan, int to);
    // The three passes of a build over the entries from..to-1: the fixed positions, the leg
    // courses between fixed positions, then the courses, turns and lengths in order.
    void place(int from, int to);
    void initCourses(int from, int to);
    void measure(int from, int to);
    int keptEntries(const FlightPlan& plan, double radius, bool followLegTrackToFix) const;
    int keptTailEntries(const FlightPlan& plan, int from, double radius, bool followLegTrackToFix) const;
    static bool standsFor(const RoutePathEntry& e, const Waypt* w);
    void initCourse(int i);
    void computeLegCourse(RoutePathEntry& e, const RoutePathEntry* prev, double r);
    void computeTurn(RoutePathEntry& e, double r, RoutePathEntry& next);
    void computeDynamicPosition(int index);
    double computeDistanceForIndex(int index);
    double distanceForVia(int index) const;
    int computeAltitudeForIndex(int index) const;
    double altitudeForIndex(int index) const;
    int findNextKnownAltitude(int index) const;
    int findPreceedingKnownAltitude(int index) const;
    int previousValidIndex(int index) const;
    int nextValidIndex(int index) const;

    std::vector<RoutePathEntry> _entries;
    std::unique_ptr<AVRoutePerformance> _performance;
    bool _followLegTrackToFix = true;
    double _turnRadius = 0.0;
    int _kept = 0;
    int _keptTail = 0;
    // The plan's leg-list stamp and the waypoints' change count when the path was built, and
    // how many leading entries are fixed waypoints that answer from themselves: while both
    // stay, those entries still hold without asking their waypoints (keptEntries).
    uint64_t _legsRevision = 0;
    uint64_t _wayptChanges = 0;
    int _selfAnswered = 0;
};

} // namespace aerovane
