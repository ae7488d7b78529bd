// The text forms of a flight plan: one waypoint typed as text, and ICAO route strings
// ("EGKK DCT ABC X DEF"). Idents resolve to the object nearest a search position that moves
// along the route while it is read.
#include "src/Navaids/route/flightplan.hpp"

#include "src/Navaids/route/airways.hpp"
#include "src/Navaids/route/route_text.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"
#include "src/Airports/airport.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/misc/strutils.hpp"

#include <cctype>

namespace strutils = keelson::strutils;

namespace aerovane {

// The order matters: the last leg wins, so an ident shared by several objects resolves near the
// end of the plan as built so far. The departure serves while there are no legs, then the
// aircraft's own position, and a default KSGeod when there is no global state either.
KSGeod FlightPlan::searchPosition() const
{
    if (!_legs.empty())
        return _legs.back()->waypoint()->position();
    if (_departure)
        return _departure->geod();
    return theGlobalState ? theGlobalState->getAircraftPosition() : KSGeod();
}

WayptRef FlightPlan::waypointFromString(const std::string& text) { return waypointFromText(text, searchPosition(), this); }

// Writes a form that parseICAORouteString can read token by token. With ABC a navaid that is not
// generated, followed by generated legs P, Q and R on airway X, P and Q are skipped because the
// next leg has the same owner, and the result is "DCT ABC X R ". The trailing space stays when
// there is no STAR transition to follow it.
std::string FlightPlan::asICAORoute() const
{
    std::string result;
    if (!_sidTransition.empty())
        result += _sidTransition + " ";
    for (size_t i = 0; i < _legs.size(); ++i) {
        const Waypt& w = *_legs[i]->waypoint();
        const RouteBase* nextAirway = nullptr;
        // Looking one leg ahead is how the end of an airway run is found. The pointer stays null
        // at the last leg and before a leg that is not on an airway, so it differs from the owner
        // of the run's last point and that point gets written.
        if (i + 1 < _legs.size() && _legs[i + 1]->waypoint()->flag(WayptFlag::airway))
            nextAirway = _legs[i + 1]->waypoint()->owner();
        if (!w.flag(WayptFlag::generated)) {
            if (w.type() == "navaid")
                result += "DCT ";
            result += w.icaoDescription() + " ";
        } else if (w.flag(WayptFlag::airway)) {
            // A run of legs on one airway is written once: the airway and the run's last point.
            if (w.owner() == nextAirway)
                continue;
            result += (w.owner() ? w.owner()->ident() : std::string()) + " " + w.icaoDescription() + " ";
        } else {
            result += w.icaoDescription() + " ";
        }
    }
    if (!_starTransition.empty())
        result += _starTransition;
    return result;
}

// Reads one or two tokens per step into a local list and returns false, after logging, at the
// first one it cannot place. In "EGKK DCT ABC X DEF" the airport is token 0, "DCT ABC" becomes a
// navaid waypoint, and "X DEF" becomes a Via that leaves airway X at DEF.
bool FlightPlan::parseICAORouteString(const std::string& text)
{
    std::vector<std::string> tokens;
    for (const std::string& t : strutils::split(text))
        if (!t.empty())
            tokens.push_back(t);
    if (tokens.empty())
        return false;

    // A first token that is no known airport is not an error: start stays 0 and the loop reads it
    // as part of the route. A matching departure is skipped, and a plan without a departure takes
    // this one.
    size_t start = 0;
    if (const KSSharedPtr<AVAirport> airport = AVAirport::findByIdent(tokens[0])) {
        if (!_departure) {
            setDeparture(airport);
        } else if (_departure != airport) {
            KS_LOG(KS_AUTOPILOT, KS_WARN,
                   "ICAO route begins with an airport which is not the departure airport:" << tokens[0]);
            return false;
        }
        start = 1;
    }

    WayptVec route;
    // The points read so far are in route, not yet in _legs, which still holds the previous plan.
    // Using searchPosition() here would therefore look near the end of the old route.
    const auto searchPos = [&]() -> KSGeod {
        if (!route.empty())
            return route.back()->position();
        return _departure ? _departure->geod() : KSGeod();
    };

    for (size_t i = start; i < tokens.size(); ++i) {
        const std::string& a = tokens[i];
        const std::string b = i + 1 < tokens.size() ? tokens[i + 1] : std::string();
        KSGeod pos;
        // The cast is needed because isdigit is undefined for negative char values. A token that
        // starts with a digit but is no valid position falls through and is tried as a keyword or
        // an airway.
        if (std::isdigit(static_cast<unsigned char>(a[0])) && parseICAOLatLon(a, pos)) {
            route.push_back(new BasicWaypt(pos, a, this));
            continue;
        }
        if (a == "DCT") {
            if (b.empty()) {
                // Token numbers in the messages count from 1 and include a leading airport, so a
                // is number i + 1 and b is number i + 2.
                KS_LOG(KS_AUTOPILOT, KS_WARN, "ICAO route DIRECT segment missing waypoint" << " (token " << i + 1 << ")");
                return false;
            }
            const AVPositionedRef found = AVPositioned::findClosestWithIdent(b, searchPos());
            if (!found) {
                KS_LOG(KS_AUTOPILOT, KS_WARN, "ICAO route waypoint not found:" << b << " (token " << i + 2 << ")");
                return false;
            }
            route.push_back(new NavaidWaypoint(found, this));
            ++i;
            continue;
        }
        if (a == "STAR") {
            // The STAR is picked by the object behind the last point read, so the word must come
            // after the enroute part. Failing to find one is only logged and the rest of the route
            // is still read.
            const AVPositionedRef from = route.empty() ? AVPositionedRef() : route.back()->source();
            const TransitionRef t = _destination ? _destination->selectSTARByEnroutePoint(from.get()) : TransitionRef();
            if (t)
                setSTAR(t.get());
            else
                KS_LOG(KS_AUTOPILOT, KS_WARN,
                       "ICAO route couldn't find STAR transitioning from " << (from ? from->ident() : std::string()));
            continue;
        }
        // The ident after the word only selects the transition. It is consumed whether or not a
        // SID is found, and it is not added to the route as a point of its own.
        if (a == "SID") {
            const AVPositionedRef to = b.empty() ? AVPositionedRef() : AVPositioned::findClosestWithIdent(b, searchPos());
            const TransitionRef t = _departure ? _departure->selectSIDByEnroutePoint(to.get()) : TransitionRef();
            if (t)
                setSID(t.get());
            else
                KS_LOG(KS_AUTOPILOT, KS_WARN, "ICAO route couldn't find SID transitioning to " << b);
            ++i;
            continue;
        }
        // An airway, then the point where the route leaves it.
        if (b.empty()) {
            KS_LOG(KS_AUTOPILOT, KS_WARN, "ICAO route airway segment missing transition:" << a << " (token " << i + 1 << ")");
            return false;
        }
        // The exit has to be a node of an airway network, unlike a DCT target, which may be any
        // positioned object. The low level network is asked only when the high level one has no
        // such node.
        AVPositionedRef exit = Airway::highLevel()->findNodeByIdent(b, searchPos());
        if (!exit)
            exit = Airway::lowLevel()->findNodeByIdent(b, searchPos());
        if (!exit) {
            KS_LOG(KS_AUTOPILOT, KS_WARN, "ICAO route waypoint not found:" << b << " (token " << i + 2 << ")");
            return false;
        }
        // An airway needs a known point to join it at. With nothing read yet that point comes from
        // the SID, and a transition that is named but not found leaves entry null rather than
        // falling back to the common route.
        WayptRef entry;
        if (!route.empty()) {
            entry = route.back();
        } else if (_sid) {
            if (!_sidTransition.empty()) {
                if (const TransitionRef t = _sid->findTransitionByName(_sidTransition))
                    entry = t->enroute();
            } else if (!_sid->common().empty()) {
                // A SID stores its common route from the enroute end back to the runway.
                entry = _sid->common().front();
            }
        }
        if (!entry) {
            KS_LOG(KS_AUTOPILOT, KS_WARN, "initial airway needs anchor point from SID:" << a << " (token " << i + 1 << ")");
            return false;
        }
        // This waypoint only serves the airway lookup, hence the null owner. The route itself
        // receives the Via.
        const WayptRef exitWpt(new NavaidWaypoint(exit, nullptr));
        const AirwayRef airway = Airway::findByIdentAndVia(a, entry, exitWpt);
        if (!airway) {
            KS_LOG(KS_AUTOPILOT, KS_WARN, "ICAO route unknown airway:" << a << " (token " << i + 1 << ")");
            return false;
        }
        route.push_back(new Via(this, airway, exit));
        ++i;
    }

    // Reached only once the last token has been read, so a route refused above never gets as far
    // as clearLegs(). The legs are cleared first so that index 0 is the start of an empty plan.
    Edit edit(this);
    _waypointsChanged = true;
    KS_LOG(KS_AUTOPILOT, KS_INFO, "adding waypoints from string");
    clearLegs();
    insertWayptsAtIndex(route, 0);
    KS_LOG(KS_AUTOPILOT, KS_INFO, "legs now:" << numLegs());
    return true;
}

} // namespace aerovane
