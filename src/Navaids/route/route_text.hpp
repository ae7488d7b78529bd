#pragma once
// Waypoints typed as text: what a user enters in the route manager, a line of a plain-text
// plan, or a coordinate token of an ICAO route string. These readers stand apart from the
// flight plan: the plan hands in the position to search from and itself as the owner of what
// it gets back.
//
// Forms read here: coordinates ("-3.5,50.25", or with hemisphere letters in either order),
// coordinates moved along a true course by a distance ("-3.5,50.25/090/10", nautical miles),
// a single ident looked up nearest the search position, an airport ident and one of its
// runways ("EGKK/26L"), an ident with a magnetic radial and a distance ("ABC/090/10"), the
// meeting point of two magnetic radials ("ABC/090/DEF/180", named "ABC-DEF") and an airway
// segment up to a navaid ("VIA X/J80/TO/ABC"), each with an optional "@altitude" suffix (feet,
// metres when "/sim/startup/units" is "meter"); and the ICAO coordinate tokens "52N010W" and
// "5230N01045W". Magnetic radials are turned true with the variation at the search position.
//
// Errors: a text that gives no waypoint returns null and logs why (navaid/info); nothing
// throws on bad text.
// Threads: main thread (the ident lookup reads the navigation cache).

#include "src/Navaids/route/waypt.hpp"

#include "keelson/math/geod.hpp"

#include <string>
#include <vector>

namespace aerovane {

/// The coordinate forms (one or three "/"-separated pieces): a `BasicWaypt` without owner,
/// named from its whole degrees ("W003N050"); null when the text is no coordinate form.
WayptRef waypointFromLatLonString(const std::string& text);

/// An ICAO coordinate token of 7 ("52N010W") or 11 ("5230N01045W") characters; elevation 0.
/// False, with `out` untouched, for any other token.
bool parseICAOLatLon(const std::string& token, KSGeod& out);

/// The meeting point of two radials: `pieces` are ident, radial, ident, radial (upper case);
/// `first` is the object of the first ident. Null, logged, when they do not meet.
WayptRef intersectionFromString(const AVPositionedRef& first, const KSGeod& searchPos,
                                const std::vector<std::string>& pieces);

/// "VIA <anything>/AIRWAY/TO/NAVAID" (upper case): a `Via` without owner; null, logged, for a
/// malformed text, an unknown navaid or an airway that does not reach it.
WayptRef viaFromString(const KSGeod& searchPos, const std::string& target);

/// One waypoint from text (any case). `searchPos` decides which of several objects of one
/// ident is meant; idents become `NavaidWaypoint`s owned by `owner`.
WayptRef waypointFromText(const std::string& text, const KSGeod& searchPos, RouteBase* owner);

} // namespace aerovane
