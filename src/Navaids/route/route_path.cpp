#include "src/Navaids/route/route_path.hpp"

#include "src/Navaids/route/flightplan.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"
#include "src/Navaids/route_performance.hpp"
#include "src/Airports/runways.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

namespace aerovane {

namespace {

// The route path's own degree factors (single-precision values of pi / 180 and 180 / pi).
constexpr double kD2R = 0.01745329238474369;
constexpr double kR2D = 57.2957763671875;
constexpr double kNmToM = 1852.0;
constexpr double kMetresToFeet = 3.2808398950131235;
constexpr double kPi = 3.141592653589793;

// Straight corners and level legs: what a path gets when no aircraft model is linked.
class NoPerformance : public AVRoutePerformance
{
public:
    int trueAirspeedKts(int) const override { return 0; }
    double turnRadiusM(int) const override { return 0.0; }
    double climbDescentDistanceNm(int, int) const override { return 0.0; }
    int altitudeAfterClimb(double, int fromFt) const override { return fromFt; }
    int altitudeBeforeDescent(double, int toFt) const override { return toFt; }
};

double side(double a) { return std::signbit(a) ? -90.0 : 90.0; }

double norm180(double a)
{
    while (a < -180.0)
        a += 360.0;
    while (a >= 180.0)
        a -= 360.0;
    return a;
}

double normPi(double x)
{
    x -= std::floor((x + kPi) / (2.0 * kPi)) * 2.0 * kPi;
    if (x <= -kPi || x >= kPi)
        x = -kPi;
    return x;
}

KSGeod direct(const KSGeod& p, double course, double distance) { return KSGeodesy::direct(p, course, distance); }
// The last few geodesic inverses of this thread's path builds, each under the bits of its two
// positions' latitudes and longitudes (the inverse reads nothing else of them). A build asks
// the same pair more than once: an entry's course from the one before and, when the leg has
// no turn at either end, the leg's length. An inverse costs some thousands of instructions, a
// look here a few compares, and what it gives back is the inverse's own answer, so every
// course and length is the same to the bit. A failed inverse is not kept: the question goes
// to the geodesy again, which throws as before.
struct KeptInverse {
    uint64_t key[4] = {};
    double course = 0, distance = 0;
    bool kept = false;
};

struct KeptInverses {
    KeptInverse slot[4];
    unsigned next = 0;
};

thread_local KeptInverses t_inverses;

uint64_t bitsOf(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The kept inverse of a to b, or the one made now; null when the inverse fails.
const KeptInverse* inverseOf(const KSGeod& a, const KSGeod& b)
{
    const uint64_t key[4] = {bitsOf(a.getLatitudeRad()), bitsOf(a.getLongitudeRad()), bitsOf(b.getLatitudeRad()),
                             bitsOf(b.getLongitudeRad())};
    KeptInverses& kept = t_inverses;
    for (const KeptInverse& k : kept.slot)
        if (k.kept && k.key[0] == key[0] && k.key[1] == key[1] && k.key[2] == key[2] && k.key[3] == key[3])
            return &k;
    double course, reverse, distance;
    if (!KSGeodesy::inverse(a, b, course, reverse, distance))
        return nullptr;
    KeptInverse& k = kept.slot[kept.next];
    kept.next = (kept.next + 1) % std::size(kept.slot);
    std::memcpy(k.key, key, sizeof key);
    k.course = course;
    k.distance = distance;
    k.kept = true;
    return &k;
}

double course(const KSGeod& a, const KSGeod& b)
{
    const KeptInverse* k = inverseOf(a, b);
    return k ? k->course : KSGeodesy::courseDeg(a, b);
}

double distance(const KSGeod& a, const KSGeod& b)
{
    const KeptInverse* k = inverseOf(a, b);
    return k ? k->distance : KSGeodesy::distanceM(a, b);
}
double magvar(const KSGeod& p) { return magvarDegAt(p); }

KSGeoc toGeoc(const KSGeod& p) { return KSGeodesy::cartToGeoc(KSGeodesy::geodToCart(p)); }
KSGeod toGeod(const KSGeoc& p) { return KSGeodesy::cartToGeod(KSGeodesy::geocToCart(p)); }

const AVRunway* runwayOf(const RoutePathEntry& e)
{
    const auto* rw = dynamic_cast<const RunwayWaypt*>(e.waypoint.get());
    return rw ? rw->runway().get() : nullptr;
}

bool isType(const RoutePathEntry& e, std::string_view type) { return e.type == type; }

bool isCourseDefined(const RoutePathEntry& e)
{
    return isType(e, "hdgToAlt") || isType(e, "radialIntercept") || isType(e, "dmeIntercept");
}

struct TurnFromExit {
    KSGeod centre;
    double tangentCourse = 0.0;
    double turnAngle = 0.0;
};

// The circle of radius r tangent to the exit course at the exit point, on the side the
// aircraft must turn towards, and the tangent to it from the origin.
bool turnCenterAndAngleFromExit(const KSGeod& exitPoint, double exitCourse, double r, const KSGeod& origin,
                                TurnFromExit& out)
{
    const double t = norm180(exitCourse - course(origin, exitPoint));
    out.centre = direct(exitPoint, exitCourse + side(t), r);
    double toCentre = 0, reverse = 0, d = 0;
    KSGeodesy::inverse(origin, out.centre, toCentre, reverse, d);
    if (r > d) {
        KS_LOG(KS_NAVAID, KS_WARN, "turnCenterAndAngleFromExit: origin point too close to turn center");
        return false;
    }
    double g = toCentre - std::copysign(std::asin(r / d) * kR2D, t);
    while (g < 0.0)
        g += 360.0;
    while (g >= 360.0)
        g -= 360.0;
    double a = exitCourse - g;
    if (a > 0 && t < 0)
        a -= 360.0;
    if (a <= 0 && t > 0)
        a += 360.0;
    out.tangentCourse = g;
    out.turnAngle = a;
    return true;
}

// Where two great-circle courses meet on the sphere (geocentric points, courses in degrees).
bool geocRadialIntersection(const KSGeoc& p1, double course1, const KSGeoc& p2, double course2, KSGeoc& result)
{
    const double d12 = KSGeodesy::distanceRad(p1, p2);
    const double c12 = KSGeodesy::courseRad(p1, p2);
    const double c21 = KSGeodesy::courseRad(p2, p1);
    const double crs1 = course1 * kD2R;
    double a1 = normPi(crs1 - c12);
    double a2 = normPi(c21 - course2 * kD2R);
    if (std::sin(a1) == 0.0 && std::sin(a2) == 0.0) {
        KS_LOG(KS_INSTRUMENTS, KS_INFO, "geocRadialIntersection: infinity of intersections");
        return false;
    }
    if (std::sin(a1) * std::sin(a2) < 0.0)
        return false;
    a1 = std::fabs(a1);
    a2 = std::fabs(a2);
    const double a3 = std::acos(std::sin(a1) * std::sin(a2) * std::cos(d12) - std::cos(a1) * std::cos(a2));
    const double d13 = std::atan2(std::sin(d12) * std::sin(a1) * std::sin(a2), std::cos(a2) + std::cos(a1) * std::cos(a3));
    const double lat1 = p1.getLatitudeRad();
    const double lon1 = p1.getLongitudeRad();
    const double lat3 = std::asin(std::sin(lat1) * std::cos(d13) + std::cos(lat1) * std::sin(d13) * std::cos(crs1));
    const double dlon =
        std::atan2(std::sin(crs1) * std::sin(d13) * std::cos(lat1), std::cos(d13) - std::sin(lat1) * std::sin(lat3));
    const double lon3 = -normPi(-lon1 - dlon);
    result = KSGeoc::fromRadM(lon3, lat3, p1.getRadiusM());
    return true;
}

// Along the great circle from a through b, the nearer of the two points at angular distance
// `dist` from d: its distance from a in nautical miles, or -1 when there is none.
double pointsKnownDistanceFromGC(const KSGeoc& a, const KSGeoc& b, const KSGeoc& d, double dist)
{
    const double A = KSGeodesy::courseRad(a, d);
    const double B = KSGeodesy::courseRad(a, b);
    const double x = KSGeodesy::distanceRad(a, d);
    const double cosAB = std::cos(A - B);
    const double s = std::sqrt(cosAB * cosAB * std::sin(x) * std::sin(x) + std::cos(x) * std::cos(x));
    const double e = std::atan2(cosAB * std::sin(x), std::cos(x));
    if (std::cos(dist) * std::cos(dist) > s * s) {
        KS_LOG(KS_NAVAID, KS_INFO, "pointsKnownDistanceFromGC, no points exist");
        return -1.0;
    }
    const double w = std::acos(std::cos(dist) / s);
    return std::min(std::fabs(e + w), std::fabs(e - w)) * 3437.746770784939;
}

} // namespace

namespace {

// A fixed position (a user waypoint, a navaid or an offset from one): its entry is placed from
// its own waypoint, and its course, turn and length come from its neighbours alone, the
// entries before it settled by then. The other kinds place themselves from what lies further
// along (altitudes, intercepts), or from runways and airways.
bool isFixedKind(const std::string& type, uint16_t flags)
{
    return !(flags & uint16_t(WayptFlag::dynamic)) && (type == "basic" || type == "navaid" || type == "offset-navaid");
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameBits(const KSGeod& a, const KSGeod& b)
{
    return sameBits(a.getLongitudeRad(), b.getLongitudeRad()) && sameBits(a.getLatitudeRad(), b.getLatitudeRad()) &&
           sameBits(a.getElevationM(), b.getElevationM());
}

// Every field of the two entries to the bit, but for the length of the leg ending at them and
// whether it could be measured, which come from the entry before: the rest is what an entry
// hands on to those after it.
bool handsOnTheSame(const RoutePathEntry& a, const RoutePathEntry& b)
{
    return a.waypoint == b.waypoint && a.type == b.type && a.ident == b.ident && a.wayptFlags == b.wayptFlags &&
           a.wayptRevision == b.wayptRevision && a.answersFromItself == b.answersFromItself && a.fixedKind == b.fixedKind &&
           a.hasEntryTurn == b.hasEntryTurn && a.positionValid == b.positionValid && a.skipped == b.skipped &&
           sameBits(a.position, b.position) && sameBits(a.turnEntryPos, b.turnEntryPos) &&
           sameBits(a.turnExitPos, b.turnExitPos) && sameBits(a.entryTurnCenter, b.entryTurnCenter) &&
           sameBits(a.exitTurnCenter, b.exitTurnCenter) && sameBits(a.entryTurnAngle, b.entryTurnAngle) &&
           sameBits(a.turnAngle, b.turnAngle) && sameBits(a.turnRadius, b.turnRadius) && sameBits(a.legCourse, b.legCourse) &&
           sameBits(a.turnDistance, b.turnDistance) && sameBits(a.compensationAngle, b.compensationAngle) &&
           a.flyOver == b.flyOver && a.entryKnown == b.entryKnown && a.exitKnown == b.exitKnown;
}

} // namespace

RoutePathEntry::RoutePathEntry(const WayptRef& w)
    : waypoint(w), type(w->type()), ident(w->ident()), wayptFlags(w->flags()), wayptRevision(w->revision()),
      answersFromItself(w->answersFromItself()), fixedKind(isFixedKind(type, wayptFlags)), flyOver(w->flag(WayptFlag::overflight))
{
}

RoutePath::RoutePath(const FlightPlan* plan) : RoutePath(plan, nullptr) {}

RoutePath::RoutePath(const FlightPlan* plan, std::unique_ptr<RoutePath> previous)
{
    _performance = avMakeRoutePerformance();
    if (!_performance)
        _performance = std::make_unique<NoPerformance>();
    _followLegTrackToFix = plan->followLegTrackToFix();
    _turnRadius = _performance->turnRadiusM(0);
    _legsRevision = plan->legsRevision();
    _wayptChanges = Waypt::changesEverywhere();
    const int count = plan->numLegs();
    const int from = previous ? previous->keptEntries(*plan, _turnRadius, _followLegTrackToFix) : 0;
    _kept = std::min(from, count);
    _selfAnswered = from > 0 ? std::min(previous->_selfAnswered, from) : 0;
    // The former path's trailing entries that stand for the plan's last legs, unchanged: the
    // first two of them are built again, and when the second hands on what it did, the rest
    // are kept where they are.
    int tail = previous ? previous->keptTailEntries(*plan, from, _turnRadius, _followLegTrackToFix) : 0;
    for (int i = from; tail >= 3 && i < count - tail + 3; ++i)
        if (!plan->waypointAtIndex(i))
            tail = 0;
    if (tail >= 3) {
        _entries = std::move(previous->_entries);
        const int at = count - tail;
        // The former entries the first two of the tail hand on to, kept aside for the
        // comparison; the others of the tail stay in place.
        const int formerAt = numEntries() - tail;
        RoutePathEntry second = _entries[size_t(formerAt + 1)];
        RoutePathEntry third = _entries[size_t(formerAt + 2)];
        _entries.erase(_entries.begin() + from, _entries.begin() + formerAt + 3);
        std::vector<RoutePathEntry> fresh;
        fresh.reserve(size_t(at + 3 - from));
        for (int i = from; i < at + 3; ++i)
            fresh.emplace_back(plan->legAtIndex(i)->waypoint());
        _entries.insert(_entries.begin() + from, std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
        buildWithTail(*plan, from, at, second, third);
    } else {
        if (from > 0) {
            _entries = std::move(previous->_entries);
            _entries.erase(_entries.begin() + from, _entries.end());
        }
        // A kept vector grows as it is filled: reserving the count would move every kept entry
        // at each leg appended.
        if (from == 0)
            _entries.reserve(size_t(count));
        addEntries(*plan, count);
        build(from);
    }
    if (_selfAnswered == from)
        while (_selfAnswered < numEntries() && _entries[size_t(_selfAnswered)].fixedKind &&
               _entries[size_t(_selfAnswered)].answersFromItself)
            ++_selfAnswered;
}

// Entries for the plan's legs from numEntries() up to `to`; false when one has no waypoint.
bool RoutePath::addEntries(const FlightPlan& plan, int to)
{
    const int count = plan.numLegs();
    for (int i = numEntries(); i < std::min(to, count); ++i) {
        const WayptRef w = plan.legAtIndex(i)->waypoint();
        if (!w) {
            KS_LOG(KS_NAVAID, KS_DEV_ALERT, "Waypoint " << i << " of " << count << "is NULL");
            return false;
        }
        _entries.emplace_back(w);
    }
    return true;
}

RoutePath::~RoutePath() = default;

// How many leading entries of this path a new one for the plan keeps: none, or all when the
// plan is as this path saw it, or those before the last unskipped entry ahead of the first
// leg that changed (a different waypoint, or one whose position, ident or flags moved; a kind
// that is not a fixed position counts as changed). An entry is settled by its own waypoint,
// the entry before it and the one after it; the last unskipped entry before the change has a
// new one after it, so it is built again with everything behind it. A path whose turns
// correct the next leg's course (not following the leg track to the fix), or another turn
// radius, keeps nothing.
int RoutePath::keptEntries(const FlightPlan& plan, double radius, bool followLegTrackToFix) const
{
    if (!followLegTrackToFix || !_followLegTrackToFix || !sameBits(radius, _turnRadius))
        return 0;
    const int count = plan.numLegs();
    const int n = std::min(count, numEntries());
    // Legs before the plan's first change since this path was built stand on the same
    // waypoints; when no waypoint changed anywhere since either, the leading fixed ones that
    // answer from themselves answer as they did.
    int same = 0;
    if (_wayptChanges == Waypt::changesEverywhere())
        same = std::min({plan.legsUnchangedSince(_legsRevision), _selfAnswered, n});
    while (same < n && standsFor(_entries[size_t(same)], plan.waypointAtIndex(same)))
        ++same;
    if (same == count && same == numEntries())
        return count;
    for (int i = same - 1; i > 0; --i)
        if (!_entries[size_t(i)].skipped)
            return i;
    return 0;
}

// Whether the entry still stands for the waypoint: the same fixed waypoint, its position, ident
// and flags as the entry saw them.
bool RoutePath::standsFor(const RoutePathEntry& e, const Waypt* w)
{
    if (w != e.waypoint.get() || !e.fixedKind)
        return false;
    // The entry's position was read in the build that made it, with no change between.
    if (e.answersFromItself && w->revision() == e.wayptRevision)
        return true;
    return w->flags() == e.wayptFlags && sameBits(w->position(), e.position) && w->hasIdent(e.ident);
}

// How many trailing entries of this path stand for the plan's last legs, none of them among
// the `from` leading entries a new path keeps; none when keptEntries would keep nothing for
// the turns.
int RoutePath::keptTailEntries(const FlightPlan& plan, int from, double radius, bool followLegTrackToFix) const
{
    if (!followLegTrackToFix || !_followLegTrackToFix || !sameBits(radius, _turnRadius))
        return 0;
    const int count = plan.numLegs();
    const int old = numEntries();
    const int most = std::min(count, old) - from;
    int s = 0;
    while (s < most && standsFor(_entries[size_t(old - 1 - s)], plan.waypointAtIndex(count - 1 - s)))
        ++s;
    return s;
}

int RoutePath::previousValidIndex(int index) const
{
    for (int i = index - 1; i >= 0; --i)
        if (!_entries[size_t(i)].skipped && !isType(_entries[size_t(i)], "discontinuity"))
            return i;
    return -1;
}

int RoutePath::nextValidIndex(int index) const
{
    for (int i = index + 1; i < numEntries(); ++i)
        if (!_entries[size_t(i)].skipped && !isType(_entries[size_t(i)], "discontinuity"))
            return i;
    return -1;
}

void RoutePath::build(int from)
{
    place(from, numEntries());
    initCourses(from, numEntries());
    measure(from, numEntries());
}

// An entry of a fixed position is settled by its own waypoint, the entry before it and the one
// after it; what it hands on to those after it (its place, its turn out, whether it is skipped)
// by its own waypoint and its neighbours' places alone. The entries from `from` to `at` + 2 are
// fresh, those after them a former path's trailing entries in place, `second` and `third` the
// former entries at `at` + 1 and `at` + 2. When the fresh ones are all fixed positions, the one
// at `at` + 1 hands on what `second` handed on, and neither it nor the one after it is skipped,
// every entry after it comes out as it was: each has the same waypoint, the same entry before
// it and the same one after. Then those are kept; otherwise the build goes on over the plan's
// other legs, each entry as the full build makes it (the entries up to `at` + 2 read nothing
// of those after them).
void RoutePath::buildWithTail(const FlightPlan& plan, int from, int at, const RoutePathEntry& second,
                              RoutePathEntry& third)
{
    const int k = at + 1;
    const int end = k + 2;
    bool fixed = true;
    for (int i = from; fixed && i < end; ++i)
        fixed = _entries[size_t(i)].fixedKind;
    if (fixed) {
        place(from, end);
        initCourses(from, end);
    }
    const bool apart = fixed && !_entries[size_t(k)].skipped && !_entries[size_t(k + 1)].skipped;
    if (apart) {
        measure(from, k + 1);
        if (handsOnTheSame(_entries[size_t(k)], second)) {
            _entries[size_t(k + 1)] = std::move(third);
            _keptTail = numEntries() - k - 1;
            return;
        }
    }
    // The former entries after the fresh ones go: the rest of the plan's legs are built.
    _entries.erase(_entries.begin() + end, _entries.end());
    addEntries(plan, plan.numLegs());
    if (!fixed) {
        build(from);
        return;
    }
    place(end, numEntries());
    initCourses(end, numEntries());
    measure(apart ? k + 1 : from, numEntries());
}

void RoutePath::place(int from, int to)
{
    for (int i = from; i < to; ++i) {
        RoutePathEntry& e = _entries[size_t(i)];
        if (e.waypoint->flag(WayptFlag::dynamic)) {
            if (isType(e, "hdgToAlt"))
                e.flyOver = true;
        } else if (!isType(e, "discontinuity")) {
            e.position = e.waypoint->position();
            e.positionValid = true;
        }
    }
}

void RoutePath::initCourses(int from, int to)
{
    for (int i = std::max(from, 1); i < to; ++i)
        initCourse(i);
}

void RoutePath::measure(int from, int to)
{
    const double r = _turnRadius;
    for (int j = from; j < to; ++j) {
        RoutePathEntry& e = _entries[size_t(j)];
        if (e.skipped)
            continue;
        if (j > 0) {
            const int p = previousValidIndex(j);
            computeLegCourse(e, p >= 0 ? &_entries[size_t(p)] : nullptr, r);
            computeDynamicPosition(j);
        }
        const int n = nextValidIndex(j);
        if (n < 0) {
            // A final runway keeps the start of its capture turn: its leg ends there.
            if (!e.hasEntryTurn) {
                e.turnEntryPos = e.position;
                e.entryKnown = e.positionValid;
            }
            e.turnExitPos = e.position;
            e.exitKnown = e.positionValid;
        } else {
            RoutePathEntry& next = _entries[size_t(n)];
            computeLegCourse(next, &e, r);
            if (next.legCourseValid) {
                computeTurn(e, r, next);
            } else {
                e.turnEntryPos = e.turnExitPos = e.position;
                e.entryKnown = e.exitKnown = e.positionValid;
            }
        }
        e.pathDistance = computeDistanceForIndex(j);
    }
}

void RoutePath::initCourse(int i)
{
    RoutePathEntry& e = _entries[size_t(i)];
    const int p = previousValidIndex(i);
    const RoutePathEntry* prev = p >= 0 ? &_entries[size_t(p)] : nullptr;
    const RoutePathEntry* next = i + 1 < numEntries() ? &_entries[size_t(i + 1)] : nullptr;
    if ((isType(e, "vectors") || isType(e, "discontinuity")) && next && next->positionValid) {
        e.position = next->position;
        e.positionValid = true;
    }
    if (isType(e, "via") || !e.positionValid || e.legCourseValid || !prev || !prev->positionValid)
        return;
    e.skipped = e.waypoint->matches(prev->waypoint);
    if (isType(*prev, "runway")) {
        if (const AVRunway* rw = runwayOf(*prev))
            e.legCourse = course(rw->endPosition(), e.position);
    } else if (!isType(e, "discontinuity") && !isType(e, "runway")) {
        e.legCourse = course(prev->position, e.position);
        e.legCourseValid = true;
    }
}

void RoutePath::computeLegCourse(RoutePathEntry& e, const RoutePathEntry* prev, double r)
{
    if (e.legCourseValid || isType(e, "via") || isType(e, "discontinuity"))
        return;
    if (!prev || !prev->positionValid) {
        KS_LOG(KS_NAVAID, KS_WARN, "RoutePath: Asked to compute leg course, but, previous is invalid");
        return;
    }
    if (isType(e, "runway")) {
        e.flyOver = true;
        const AVRunway* rw = runwayOf(e);
        if (!rw) {
            e.measured = false;
            return;
        }
        TurnFromExit turn;
        if (turnCenterAndAngleFromExit(rw->thresholdPosition(), rw->heading(), r, prev->position, turn)) {
            e.legCourse = turn.tangentCourse;
            e.entryTurnAngle = turn.turnAngle;
            e.entryTurnCenter = turn.centre;
            e.turnRadius = r;
            e.hasEntryTurn = true;
            e.turnEntryPos = direct(e.entryTurnCenter, e.legCourse - side(e.entryTurnAngle), r);
        } else {
            // Without a capture turn the leg ends at the threshold.
            e.legCourse = course(prev->position, rw->thresholdPosition());
            e.turnEntryPos = rw->thresholdPosition();
        }
        e.entryKnown = true;
    } else if (!e.positionValid) {
        if (isCourseDefined(e)) {
            e.legCourse = e.waypoint->headingRadialDeg() + magvar(prev->position);
            e.legCourseValid = true;
        }
        return;
    } else {
        e.legCourse = course(prev->position, e.position);
    }
    e.legCourseValid = true;
}

void RoutePath::computeDynamicPosition(int index)
{
    RoutePathEntry& e = _entries[size_t(index)];
    const int p = previousValidIndex(index);
    if (p < 0 || !_entries[size_t(p)].positionValid) {
        KS_LOG(KS_NAVAID, KS_WARN, "couldn't compute position for dynamic waypoint: no preceeding valid waypoint");
        return;
    }
    const RoutePathEntry& prev = _entries[size_t(p)];
    const std::string& type = e.type;
    if (type == "hdgToAlt") {
        const int from = computeAltitudeForIndex(index - 1);
        const int to = int(e.waypoint->altitudeFt());
        const double nm = _performance->climbDescentDistanceNm(from, to);
        const double heading = e.waypoint->headingRadialDeg() + magvar(prev.position);
        e.position = direct(prev.turnExitPos, heading, std::isfinite(nm) ? nm * kNmToM : 0.0);
        e.positionValid = true;
    } else if (type == "radialIntercept") {
        const auto* w = static_cast<const RadialIntercept*>(e.waypoint.get());
        const double m = magvar(prev.position);
        const double crs = w->courseDegMagnetic() + m;
        const double radial = w->radialDegMagnetic() + m;
        const KSGeoc start = toGeoc(prev.turnExitPos);
        const KSGeoc navaid = toGeoc(w->position());
        KSGeoc hit;
        bool ok = geocRadialIntersection(start, crs, navaid, radial, hit);
        if (!ok)
            ok = geocRadialIntersection(start, crs, KSGeodesy::advanceDeg(navaid, radial, -18520.0), radial, hit);
        if (ok) {
            e.position = toGeod(hit);
        } else {
            const KSGeod a = prev.turnExitPos, b = w->position();
            KS_LOG(KS_NAVAID, KS_WARN,
                   "couldn't compute interception for radial:" << a.getLongitudeDeg() << "," << a.getLatitudeDeg() << " / " << crs
                                                        << "/" << b.getLongitudeDeg() << "," << b.getLatitudeDeg()
                                                        << "/" << radial);
            e.position = w->position();
        }
        e.positionValid = true;
    } else if (type == "dmeIntercept") {
        const auto* w = static_cast<const DMEIntercept*>(e.waypoint.get());
        const double c = w->courseDegMagnetic() + magvar(w->position());
        const KSGeoc a = toGeoc(prev.turnExitPos);
        const KSGeoc dme = toGeoc(w->position());
        const KSGeoc b = KSGeodesy::advanceDeg(a, c, 100000.0);
        const double t = pointsKnownDistanceFromGC(a, b, dme, w->dmeDistanceNm() * 0.0002908882086657216);
        if (t >= 0.0) {
            e.position = direct(prev.turnExitPos, c, t * kNmToM);
        } else {
            KS_LOG(KS_NAVAID, KS_WARN, "dmeIntercept failed");
            e.position = w->position();
        }
        e.positionValid = true;
    } else if (type == "vectors") {
        // Vectors take their place from the leg after them; without one there is no leg.
        if (!e.positionValid)
            return;
        e.legCourse = course(prev.turnExitPos, e.position);
        e.legCourseValid = true;
    }
}

void RoutePath::computeTurn(RoutePathEntry& e, double r, RoutePathEntry& next)
{
    const bool isRunway = isType(e, "runway");
    const AVRunway* rw = isRunway ? runwayOf(e) : nullptr;
    if (isRunway && !rw) {
        e.turnEntryPos = e.turnExitPos = e.position;
        return;
    }
    if (!e.legCourseValid) {
        e.legCourseValid = true;
        if (!isRunway) {
            e.legCourse = next.legCourse;
            e.turnEntryPos = e.turnExitPos = e.position;
            e.entryKnown = e.exitKnown = e.positionValid;
            e.turnAngle = 0.0;
            e.flyOver = true;
            return;
        }
        e.turnAngle = next.legCourse - rw->heading();
        e.legCourse = rw->heading();
        e.flyOver = true;
    } else {
        e.turnAngle = next.legCourse - (isRunway ? rw->heading() : e.legCourse);
    }
    e.turnAngle = norm180(e.turnAngle);
    e.turnRadius = r;
    if (!e.flyOver && std::fabs(e.turnAngle) > 120.0)
        e.flyOver = true;

    if (!e.flyOver) {
        e.hasEntryTurn = true;
        const double h = e.turnAngle / 2.0;
        const KSGeod centre = direct(e.position, e.legCourse + h + side(e.turnAngle), r / std::cos(h * kD2R));
        e.entryTurnCenter = e.exitTurnCenter = centre;
        e.entryTurnAngle = e.turnAngle = h;
        e.turnEntryPos = direct(centre, e.legCourse - side(h), r);
        e.turnExitPos = direct(centre, next.legCourse - side(h), r);
        e.entryKnown = e.exitKnown = e.positionValid;
        e.turnDistance = std::fabs(h) * kD2R * r;
        return;
    }

    if (!isRunway) {
        e.turnEntryPos = e.position;
        e.entryKnown = e.positionValid;
        e.exitTurnCenter = direct(e.position, e.legCourse + side(e.turnAngle), r);
    } else {
        e.exitTurnCenter = direct(rw->endPosition(), rw->heading() + side(e.turnAngle), r);
    }
    e.turnExitPos = direct(e.exitTurnCenter, next.legCourse - side(e.turnAngle), r);
    e.exitKnown = isRunway || e.positionValid;
    if (next.waypoint->flag(WayptFlag::dynamic)) {
        e.turnDistance = std::fabs(e.turnAngle) * kD2R * r;
        return;
    }
    const double q = (1.0 - std::cos(e.turnAngle * kD2R)) * r;
    if (!_followLegTrackToFix && !isCourseDefined(next)) {
        // Direct to the next fix from where the turn ends.
        const double p = std::min(std::sin(std::fabs(e.turnAngle) * kD2R), 1.0) * r;
        const double ext = std::copysign(std::atan2(q, distance(e.position, next.position) - p) * kR2D, e.turnAngle);
        e.turnAngle += ext;
        e.turnExitPos = direct(e.exitTurnCenter, e.legCourse + e.turnAngle - side(e.turnAngle), r);
        next.legCourse = course(e.turnExitPos, next.position);
        e.turnDistance = std::fabs(e.turnAngle) * kD2R * r;
    } else {
        // Turn past the next leg's course and come back onto it.
        const double u = std::copysign(std::acos((r - q / 2.0) / r) * kR2D, e.turnAngle);
        e.turnAngle += u;
        e.turnExitPos = direct(e.turnExitPos, next.legCourse, std::sin(u * kD2R) * 2.0 * r);
        e.compensationAngle = -u;
        e.turnDistance = (std::fabs(e.turnAngle) + std::fabs(u)) * kD2R * r;
    }
}

double RoutePath::computeDistanceForIndex(int index)
{
    if (index <= 0 || index >= numEntries())
        return 0.0;
    RoutePathEntry& e = _entries[size_t(index)];
    if (e.skipped || isType(e, "discontinuity"))
        return 0.0;
    if (isType(e, "via"))
        return distanceForVia(index);
    const int p = previousValidIndex(index);
    if (p < 0)
        return 0.0;
    const RoutePathEntry& prev = _entries[size_t(p)];
    if (!e.entryKnown || !prev.exitKnown || !e.measured) {
        KS_LOG(KS_NAVAID, KS_WARN,
               "RoutePath: the end of leg " << index << " (" << e.waypoint->ident()
                                            << ") could not be placed: it has no length and no course");
        e.measured = false;
        e.legCourseValid = false;
        return 0.0;
    }
    return distance(prev.turnExitPos, e.turnEntryPos) + prev.turnDistance + (e.flyOver ? 0.0 : e.turnDistance);
}

double RoutePath::distanceForVia(int index) const
{
    const int p = previousValidIndex(index);
    if (p < 0)
        return 0.0;
    const auto* via = dynamic_cast<const Via*>(_entries[size_t(index)].waypoint.get());
    if (!via)
        return 0.0;
    const WayptRef& from = _entries[size_t(p)].waypoint;
    double total = 0.0;
    KSGeod last = from->position();
    for (const WayptRef& w : via->expandToWaypoints(from)) {
        total += distance(last, w->position());
        last = w->position();
    }
    return total;
}

double RoutePath::altitudeForIndex(int index) const
{
    const RoutePathEntry& e = _entries[size_t(index)];
    if (e.waypoint->altitudeRestriction() != RouteRestriction::none)
        return e.waypoint->altitudeFt();
    if (const AVRunway* rw = isType(e, "runway") ? runwayOf(e) : nullptr)
        return rw->thresholdPosition().getElevationM() * kMetresToFeet;
    KS_LOG(KS_NAVAID, KS_WARN, "altitudeForIndex: waypoint has no explicit altitude");
    return 0.0;
}

namespace {
bool hasKnownAltitude(const RoutePathEntry& e)
{
    return e.waypoint->altitudeRestriction() == RouteRestriction::at || isType(e, "runway");
}
} // namespace

int RoutePath::findNextKnownAltitude(int index) const
{
    for (int i = std::max(index, 0); i < numEntries(); ++i)
        if (hasKnownAltitude(_entries[size_t(i)]))
            return i;
    KS_LOG(KS_NAVAID, KS_WARN, "findNextKnownAltitude: no next altitude value found");
    return -1;
}

int RoutePath::findPreceedingKnownAltitude(int index) const
{
    for (int i = std::min(index, numEntries() - 1); i >= 0; --i)
        if (hasKnownAltitude(_entries[size_t(i)]))
            return i;
    KS_LOG(KS_NAVAID, KS_WARN, "findPreceedingKnownAltitude: no preceding altitude value found");
    return -1;
}

int RoutePath::computeAltitudeForIndex(int index) const
{
    if (index < 0 || index >= numEntries())
        return 0;
    const Waypt& w = *_entries[size_t(index)].waypoint;
    const bool descending = (w.flag(WayptFlag::approach) && !w.flag(WayptFlag::miss)) || w.flag(WayptFlag::arrival);
    if (descending) {
        const int b = findNextKnownAltitude(index);
        if (b < 0)
            return 0;
        return _performance->altitudeBeforeDescent(distanceBetweenIndices(index, b), int(altitudeForIndex(b)));
    }
    const int b = findPreceedingKnownAltitude(index);
    if (b < 0)
        return 0;
    return _performance->altitudeAfterClimb(distanceBetweenIndices(b, index), int(altitudeForIndex(b)));
}

double RoutePath::distanceBetweenIndices(int a, int b) const
{
    double total = 0.0;
    for (int i = std::max(a + 1, 0); i <= b && i < numEntries(); ++i)
        total += _entries[size_t(i)].pathDistance;
    return total;
}

KSGeod RoutePath::positionForIndex(int index) const
{
    return index >= 0 && index < numEntries() ? _entries[size_t(index)].position : KSGeod();
}


} // namespace aerovane
