// Drawing a route path and finding positions along it. A leg is drawn from the exit turn of
// the waypoint before it, along the great circle, into the entry turn of its own waypoint;
// turns are drawn one point every 3 degrees, great circles one point every half degree of
// longitude. Positions along the route walk the legs' path distances and then the turn or
// straight part the distance falls on.
#include "src/Navaids/route/route_path.hpp"

#include "src/Airports/runways.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"
#include "src/Navaids/route_performance.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <cmath>
#include <string_view>

namespace aerovane {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kR2D = 57.29577951308232;
constexpr double kKtToMps = 0.5144444444444445;
constexpr double kEquatorialRadiusM = 6378137.0;

// The quarter turn towards the side a turn goes (right for positive angles).
double side(double a) { return std::signbit(a) ? -90.0 : 90.0; }

KSGeod direct(const KSGeod& p, double course, double distance) { return KSGeodesy::direct(p, course, distance); }

// Into -pi .. pi.
double wrapPi(double x)
{
    x = std::fmod(x + kPi, 2.0 * kPi);
    if (x < 0.0)
        x += 2.0 * kPi;
    return x - kPi;
}

// Steps of about 3 degrees for a turn of `angle` degrees, at least one.
int turnSteps(double angle)
{
    const int n = int(std::floor(std::fabs(angle) / 3.0 + 0.5));
    return n < 1 ? 1 : n;
}

bool isType(const RoutePathEntry& e, std::string_view type) { return e.type == type; }

const AVRunway* runwayOf(const RoutePathEntry& e)
{
    const auto* rw = dynamic_cast<const RunwayWaypt*>(e.waypoint.get());
    return rw ? rw->runway().get() : nullptr;
}

} // namespace

void RoutePathEntry::appendEntryTurn(std::vector<KSGeod>& out) const
{
    if (!hasEntryTurn || std::fabs(entryTurnAngle) < 0.5) {
        out.push_back(position);
        return;
    }
    const int n = turnSteps(entryTurnAngle);
    for (int k = 0; k < n; ++k)
        out.push_back(direct(entryTurnCenter, legCourse + k * entryTurnAngle / n - side(entryTurnAngle), turnRadius));
}

void RoutePathEntry::appendExitTurn(std::vector<KSGeod>& out) const
{
    if (std::fabs(turnAngle) < 0.5) {
        out.push_back(turnExitPos);
        return;
    }
    const int n = turnSteps(turnAngle);
    double start = legCourse + (flyOver ? 0.0 : entryTurnAngle);
    if (const AVRunway* rw = type == "runway" ? runwayOf(*this) : nullptr)
        start = rw->heading();
    for (int k = 0; k < n; ++k)
        out.push_back(direct(exitTurnCenter, start + k * turnAngle / n - side(turnAngle), turnRadius));

    if (flyOver && compensationAngle != 0.0) {
        // The return onto the next leg's course, in chords from the last point.
        const int m = turnSteps(compensationAngle);
        const double s = compensationAngle / m;
        const double chord = std::fabs(s) / 360.0 * 6.283185307179586 * turnRadius;
        double c = start + turnAngle;
        for (int k = 0; k < m; ++k) {
            c += s;
            out.push_back(direct(out.back(), c, chord));
        }
    }
}

KSGeod RoutePathEntry::pointOnEntryTurn(double distanceM) const
{
    const double a = std::copysign(distanceM / turnRadius * kR2D, entryTurnAngle);
    return direct(entryTurnCenter, legCourse + a - side(entryTurnAngle), turnRadius);
}

KSGeod RoutePathEntry::pointOnExitTurn(double distanceM) const
{
    const double a = distanceM / turnRadius * kR2D;
    if (flyOver && compensationAngle != 0.0 && a > std::fabs(turnAngle)) {
        // On the return turn: around the circle tangent to the main one, on the far side.
        const KSGeod o = direct(exitTurnCenter, legCourse - compensationAngle - side(turnAngle), 2.0 * turnRadius);
        return direct(o,
                      legCourse - compensationAngle + std::copysign(a - std::fabs(turnAngle), compensationAngle) +
                          side(turnAngle),
                      turnRadius);
    }
    const double b = flyOver ? 0.0 : turnAngle;
    return direct(exitTurnCenter, b + legCourse + std::copysign(a, turnAngle) - side(turnAngle), turnRadius);
}

void RoutePath::appendGreatCirclePoints(const KSGeod& from, const KSGeod& to, std::vector<KSGeod>& out)
{
    const KSGeoc a = KSGeodesy::cartToGeoc(KSGeodesy::geodToCart(from));
    const KSGeoc b = KSGeodesy::cartToGeoc(KSGeodesy::geodToCart(to));
    const double lon1 = a.getLongitudeRad(), lat1 = a.getLatitudeRad();
    const double lon2 = b.getLongitudeRad(), lat2 = b.getLatitudeRad();
    if (std::fabs(lon1 - lon2) < 0.001)
        return;
    const double d = wrapPi(lon2 - lon1);
    // Half degrees, counted with the exact factor and a hair of slack, so that 20 degrees are
    // 40 steps and not 39.99999.
    const int n = int(std::fabs(d) * kR2D * 2.0 + 1e-9);
    if (n < 2)
        return;
    const double denominator = std::sin(lon1 - lon2) * std::cos(lat1) * std::cos(lat2);
    // Ends half a circle apart in longitude lie on a meridian: no single great circle.
    if (std::fabs(denominator) < 1e-12)
        return;
    for (int k = 1; k < n; ++k) {
        const double lon = wrapPi(lon1 + k * d / n);
        const double lat = std::atan((std::sin(lon - lon2) * std::sin(lat1) * std::cos(lat2) -
                                      std::sin(lon - lon1) * std::sin(lat2) * std::cos(lat1)) /
                                     denominator);
        out.push_back(KSGeodesy::cartToGeod(KSGeodesy::geocToCart(KSGeoc::fromRadM(lon, lat, kEquatorialRadiusM))));
    }
}

std::vector<KSGeod> RoutePath::pathForIndex(int index) const
{
    std::vector<KSGeod> out;
    if (index < 0 || index >= numEntries())
        return out;
    const RoutePathEntry& e = _entries[size_t(index)];
    if (e.skipped || e.waypoint->flag(WayptFlag::hidden) || isType(e, "vectors") || isType(e, "discontinuity"))
        return out;
    const int p = previousValidIndex(index);
    if (p >= 0 && _entries[size_t(p)].waypoint->flag(WayptFlag::hidden))
        return out;
    if (isType(e, "via"))
        return pathForVia(index);

    if (p >= 0) {
        const RoutePathEntry& prev = _entries[size_t(p)];
        prev.appendExitTurn(out);
        if (std::fabs(prev.turnExitPos.getLongitudeRad() - e.turnEntryPos.getLongitudeRad()) * kR2D > 0.5)
            appendGreatCirclePoints(prev.turnExitPos, e.turnEntryPos, out);
    }
    e.appendEntryTurn(out);
    if (isType(e, "hold")) {
        const std::vector<KSGeod> racetrack = pathForHold(e);
        out.insert(out.end(), racetrack.begin(), racetrack.end());
    }
    if (const AVRunway* rw = isType(e, "runway") ? runwayOf(e) : nullptr)
        out.push_back(rw->endPosition());
    return out;
}

std::vector<KSGeod> RoutePath::pathForVia(int index) const
{
    std::vector<KSGeod> out;
    const int p = previousValidIndex(index);
    const auto* via = dynamic_cast<const Via*>(_entries[size_t(index)].waypoint.get());
    if (p < 0 || !via)
        return out;
    const WayptRef& from = _entries[size_t(p)].waypoint;
    KSGeod last = from->position();
    for (const WayptRef& w : via->expandToWaypoints(from)) {
        appendGreatCirclePoints(last, w->position(), out);
        last = w->position();
    }
    return out;
}

std::vector<KSGeod> RoutePath::pathForHold(const RoutePathEntry& entry) const
{
    std::vector<KSGeod> out;
    const auto* hold = dynamic_cast<const Hold*>(entry.waypoint.get());
    if (!hold)
        return out;
    const double tas = _performance ? _performance->trueAirspeedKts(0) : 0.0;
    const double step = tas * kKtToMps * 3.75; // 3.75 seconds of flight: 11.25 degrees of a rate-one turn
    const double legNm = hold->isDistance() ? hold->timeOrDistance() : hold->timeOrDistance() / 3600.0 * tas;
    const double legM = legNm * 1852.0;
    const double g = hold->isLeftHanded() ? -11.25 : 11.25;
    double c = hold->inboundRadial();
    out.push_back(hold->position());
    for (int half = 0; half < 2; ++half) {
        for (int k = 0; k < 16; ++k) {
            c += g;
            out.push_back(direct(out.back(), c, step));
        }
        out.push_back(direct(out.back(), c, legM));
    }
    return out;
}

bool RoutePath::positionForDistanceFrom(int index, double distanceM, KSGeod& out) const
{
    out = KSGeodesy::unknownPosition();
    if (index < 0)
        index = numEntries() - 1;
    if (index < 0 || index >= numEntries())
        throw ks_range_exception("waypt index out of range", "RoutePath::positionForDistanceFrom");
    if (!std::isfinite(distanceM))
        return false;

    double x = distanceM;
    int i = index;
    if (x >= 0.0) {
        while (i + 1 < numEntries() && x > _entries[size_t(i + 1)].pathDistance) {
            ++i;
            x -= _entries[size_t(i)].pathDistance;
        }
    } else {
        while (x < 0.0 && i > 0) {
            x += _entries[size_t(i)].pathDistance;
            --i;
        }
        if (x < 0.0) {
            out = _entries.front().position;
            return true;
        }
    }

    const int n = nextValidIndex(i);
    if (n < 0) {
        out = _entries.back().position;
        return true;
    }
    const int p = previousValidIndex(n);
    const RoutePathEntry& next = _entries[size_t(n)];
    if (p < 0) {
        KS_LOG(KS_NAVAID, KS_WARN, "Couldn't find valid preceeding waypoint " << i);
        out = next.position;
        return true;
    }
    if (isType(next, "via")) {
        // Points inside an airway leg are not known: say so rather than give a place.
        KS_LOG(KS_NAVAID, KS_INFO, "RoutePath: no position inside the airway leg " << next.waypoint->ident());
        return false;
    }
    const RoutePathEntry& prev = _entries[size_t(p)];
    if (x < prev.turnDistance) {
        out = prev.pointOnExitTurn(x);
        return true;
    }
    x -= prev.turnDistance;
    const double straight = KSGeodesy::distanceM(prev.turnExitPos, next.turnEntryPos);
    if (next.hasEntryTurn && x > straight)
        out = next.pointOnEntryTurn(x - straight);
    else
        out = direct(prev.turnExitPos, next.legCourse, x);
    return true;
}

KSGeod RoutePath::positionForDistanceFrom(int index, double distanceM) const
{
    KSGeod out;
    positionForDistanceFrom(index, distanceM, out);
    return out;
}

} // namespace aerovane
