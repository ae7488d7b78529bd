/*
 * Implements the kinds of waypoint a plan file can name, and the factory that makes an empty one
 * from its type name. Waypt::createFromProperties calls the factory, then the new object's
 * initFromProperties, which checks required keys, reads the common keys through Waypt, and then
 * resolves idents to navaids, runways, airports or airways. When a kind returns false, the same
 * node is tried once more as a basic waypoint, so a node with "lon" and "lat" can survive an ident
 * that no longer resolves. Writing mirrors reading: the base's keys first, then the kind's own,
 * under the names the reader looks for.
 */
#include "src/Navaids/route/waypt_kinds.hpp"
#include "src/Navaids/route/node_keys.hpp"

#include "src/Navaids/route/airways.hpp"
#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/props/props.hpp"

#include <functional>
#include <map>

namespace aerovane {

namespace {

constexpr double kFeetToMetres = 0.3048;
constexpr double kNmToMetres = 1852.0;
// How far the stored position of a navaid waypoint may lie from the navaid found by ident.
constexpr double kNavaidMatchLimitM = 4000.0;

// The node's "lon" and "lat" (degrees) as a position; false when either is missing.
bool readLonLat(const KSPropertyNode* node, KSGeod& pos)
{
    // "lat" is looked up only once "lon" is found, so a null `lat` stands for either one missing.
    // `pos` is assigned after that test, and a caller's position stays as it was on false.
    const KSPropertyNode* lon = node->getChild("lon");
    const KSPropertyNode* lat = lon ? node->getChild("lat") : nullptr;
    if (!lat)
        return false;
    pos = KSGeod::fromDeg(lon->getDoubleValue(), lat->getDoubleValue());
    return true;
}

// Elevation is not written. A waypoint's altitude travels in the common "altitude-ft" key, and
// then only when it has an altitude restriction.
void writeLonLat(WayptKeys& node, const KSGeod& pos)
{
    keys::setDouble(node, "lon", pos.getLongitudeDeg());
    keys::setDouble(node, "lat", pos.getLatitudeDeg());
}

// The navigation object a node names by ident, near its "lon"/"lat" when it gives them. A
// node without a position takes the first object of that ident (logged); searching around
// 0 N, 0 E instead would find nothing useful. `searchPos` tells where the search was made
// (invalid when it was by ident alone).
AVPositionedRef findNamedObject(const std::string& ident, const KSPropertyNode* node, KSGeod& searchPos)
{
    // A deliberately impossible position: 999 degrees lies past a pole, so isValid() is false
    // until a real search position replaces it. NavaidWaypoint relies on this to know whether a
    // distance can be checked.
    searchPos = KSGeod::fromDeg(999.0, 999.0);
    if (keys::has(node, "lon")) {
        const KSGeod pos = KSGeod::fromDeg(keys::getDouble(node, "lon"), keys::getDouble(node, "lat"));
        if (pos.isValid()) {
            searchPos = pos;
            // With a valid position this answer is final. If nothing is found, null goes back to
            // the caller, and the search by ident alone is not tried, since it could pick an
            // object of the same name elsewhere in the world.
            return AVPositioned::findClosestWithIdent(ident, pos, nullptr);
        }
    }
    const AVPositionedList all = AVPositioned::findAllWithIdent(ident, nullptr, true);
    if (!all.empty())
        KS_LOG(KS_AUTOPILOT, KS_INFO,
               "waypoint " << ident << " gives no position: taking the first object of that ident");
    // Several objects may share the ident. Without a position there is nothing to choose by, so
    // the list's own order decides.
    return all.empty() ? AVPositionedRef() : all.front();
}

} // namespace

// ---- BasicWaypt -------------------------------------------------------------------------------

BasicWaypt::BasicWaypt(RouteBase* owner) : Waypt(owner) {}

BasicWaypt::BasicWaypt(const KSGeod& pos, const std::string& ident, RouteBase* owner)
    : Waypt(owner), _pos(pos), _ident(ident)
{
}

// Describes the point by its coordinates, where the base would give the ident. Latitude goes first
// in this call, while KSGeod::fromDeg takes longitude first.
std::string BasicWaypt::icaoDescription() const
{
    return keelson::strutils::formatGeodAsString(_pos.getLatitudeDeg(), _pos.getLongitudeDeg(), 11, 0);
}

// The position is read into a local before anything else, so a node without "lon" or "lat" leaves
// the waypoint unchanged. This is also the last resort of createFromProperties: when it returns
// false there, the node is left out.
bool BasicWaypt::initFromProperties(const KSPropertyNode* node)
{
    KSGeod pos;
    if (!readLonLat(node, pos)) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "missing lon/lat properties");
        return false;
    }
    Waypt::initFromProperties(node);
    _pos = pos;
    _ident = keys::getString(node, "ident");
    // The base read moved the revision before `_pos` and `_ident` were assigned. Moving it again
    // here marks the state that holds the new values.
    noteChange();
    return true;
}

void BasicWaypt::writeToProperties(WayptKeys& node) const
{
    Waypt::writeToProperties(node);
    keys::setString(node, "ident", _ident);
    writeLonLat(node, _pos);
}

// ---- Hold ---------------------------------------------------------------------------------------

Hold::Hold(RouteBase* owner) : BasicWaypt(owner) {}

Hold::Hold(const KSGeod& pos, const std::string& ident, RouteBase* owner) : BasicWaypt(pos, ident, owner) {}

// `_holdTD` holds either a distance or a time, and `_isDistance` tells which, so the two must
// change together. setHoldDistance(4) is stored as "is-distance" true with "td" 4, and
// setHoldTime(60) as false with "td" 60; reading "td" without the flag would confuse miles with
// seconds.
void Hold::setHoldDistance(double nm)
{
    _isDistance = true;
    _holdTD = nm;
}

void Hold::setHoldTime(double seconds)
{
    _isDistance = false;
    _holdTD = seconds;
}

bool Hold::initFromProperties(const KSPropertyNode* node)
{
    // The position and ident are settled first, so a node that fails there leaves the holding
    // members untouched. The basic attempt that follows needs the same "lon" and "lat" and fails
    // as well.
    if (!BasicWaypt::initFromProperties(node))
        return false;
    _righthanded = keys::getBool(node, "right-handed");
    _isDistance = keys::getBool(node, "is-distance");
    _bearing = keys::getDouble(node, "inbound-radial-deg");
    _holdTD = keys::getDouble(node, "td");
    return true;
}

void Hold::writeToProperties(WayptKeys& node) const
{
    BasicWaypt::writeToProperties(node);
    keys::setBool(node, "right-handed", _righthanded);
    keys::setBool(node, "is-distance", _isDistance);
    keys::setDouble(node, "inbound-radial-deg", _bearing);
    keys::setDouble(node, "td", _holdTD);
}

// ---- NavaidWaypoint --------------------------------------------------------------------------

NavaidWaypoint::NavaidWaypoint(RouteBase* owner) : Waypt(owner) {}

NavaidWaypoint::NavaidWaypoint(const AVPositionedRef& navaid, RouteBase* owner) : Waypt(owner), _navaid(navaid)
{
    // Only a warning: the runway is still kept as the navaid, and the waypoint works from its
    // geod() and ident().
    if (navaid && AVPositioned::isRunwayType(navaid.get()))
        KS_LOG(KS_NAVAID, KS_WARN, "sure you don't want to be building a runway waypt here?");
}

// Takes the place from the navaid but the height from the waypoint's own altitude, so the navaid's
// elevation does not show through. At 10,000 ft the elevation is 10000 * 0.3048 = 3048 m. Without
// a navaid the result is a default KSGeod.
KSGeod NavaidWaypoint::position() const
{
    if (!_navaid)
        return KSGeod();
    const KSGeod& at = _navaid->geod();
    return KSGeod::fromRadM(at.getLongitudeRad(), at.getLatitudeRad(), altitudeFt() * kFeetToMetres);
}

std::string NavaidWaypoint::ident() const { return _navaid ? _navaid->ident() : std::string(); }

bool NavaidWaypoint::initFromProperties(const KSPropertyNode* node)
{
    if (!keys::has(node, "ident")) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "missing navaid ident");
        return false;
    }
    Waypt::initFromProperties(node);
    const std::string ident = keys::getString(node, "ident");
    KSGeod searchPos;
    AVPositionedRef found = findNamedObject(ident, node, searchPos);
    if (!found) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "unknown navdaid ident:" << ident);
        return false;
    }
    // Guards against a namesake: the closest object of that ident may still be a different one. A
    // navaid 5,000 m from the stored position is refused, one at exactly 4,000 m is accepted. The
    // validity test comes first because a search by ident alone has no position to measure from.
    if (searchPos.isValid() && KSGeodesy::distanceM(searchPos, found->geod()) > kNavaidMatchLimitM) {
        KS_LOG(KS_AUTOPILOT, KS_WARN,
               "Waypoint navaid for ident:" << ident << " is too far from the specified lat/lon");
        // The refusal need not lose the point: the node may still be read as a basic waypoint at
        // its stored position.
        return false;
    }
    // Assigned only after both checks, so a failed read keeps the earlier navaid, although the
    // common keys have by then been taken over.
    _navaid = found;
    return true;
}

void NavaidWaypoint::writeToProperties(WayptKeys& node) const
{
    Waypt::writeToProperties(node);
    keys::setString(node, "ident", ident());
    // Writes the navaid's own place, not position(), because the reader searches around it. An
    // offset waypoint shares this code: if its offset point were written, one 10 nm out would lie
    // about 18,520 m from the navaid and fail the 4,000 m check on reading.
    writeLonLat(node, _navaid ? _navaid->geod() : KSGeod());
}

// ---- OffsetNavaidWaypoint --------------------------------------------------------------------

OffsetNavaidWaypoint::OffsetNavaidWaypoint(RouteBase* owner) : NavaidWaypoint(owner) {}

OffsetNavaidWaypoint::OffsetNavaidWaypoint(const AVPositionedRef& navaid, RouteBase* owner, double radial,
                                           double distanceNm)
    : NavaidWaypoint(navaid, owner), _radial(radial), _distanceNm(distanceNm)
{
    computePosition();
}

// Works out `_geod` from the navaid, radial, distance and altitude, so all four must be in place
// before the call. Without a navaid `_geod` keeps its value. A distance of 10 nm goes in as 10 *
// 1852 = 18520 m.
void OffsetNavaidWaypoint::computePosition()
{
    if (!_navaid)
        return;
    // The radial is a true course here: the offset is a point fixed on the ground.
    _geod = KSGeodesy::direct(_navaid->geod(), _radial, _distanceNm * kNmToMetres);
    // Set after the line above, which replaces `_geod` as a whole and would discard an elevation
    // set earlier.
    _geod.setElevationM(altitudeFt() * kFeetToMetres);
}

bool OffsetNavaidWaypoint::initFromProperties(const KSPropertyNode* node)
{
    // Both keys are tested before the navaid is looked up, so an incomplete node is refused
    // without a search and without changing the waypoint.
    if (!keys::has(node, "radial-deg") || !keys::has(node, "distance-nm")) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "missing radial/offset distance creating offset waypoint");
        return false;
    }
    if (!NavaidWaypoint::initFromProperties(node))
        return false;
    _radial = keys::getDouble(node, "radial-deg");
    _distanceNm = keys::getDouble(node, "distance-nm");
    // Last on purpose: the base read has supplied the navaid and the altitude, and the two lines
    // above the radial and distance.
    computePosition();
    return true;
}

void OffsetNavaidWaypoint::writeToProperties(WayptKeys& node) const
{
    NavaidWaypoint::writeToProperties(node);
    keys::setDouble(node, "radial-deg", _radial);
    keys::setDouble(node, "distance-nm", _distanceNm);
}

// ---- RunwayWaypt --------------------------------------------------------------------------------

RunwayWaypt::RunwayWaypt(RouteBase* owner) : Waypt(owner) {}

RunwayWaypt::RunwayWaypt(const KSSharedPtr<AVRunway>& runway, RouteBase* owner) : Waypt(owner), _runway(runway) {}

RunwayWaypt::~RunwayWaypt() = default;

KSGeod RunwayWaypt::position() const { return _runway ? _runway->thresholdPosition() : KSGeod(); }

AVPositionedRef RunwayWaypt::source() const { return AVPositionedRef(_runway.get()); }

// Joins airport and runway, as in "ABCD-27". A runway without an airport gives "-27", and no
// runway gives an empty text.
std::string RunwayWaypt::ident() const
{
    if (!_runway)
        return {};
    const KSSharedPtr<AVAirport> airport = _runway->airport();
    return (airport ? airport->ident() : std::string()) + "-" + _runway->ident();
}

double RunwayWaypt::headingRadialDeg() const { return _runway ? _runway->heading() : 0.0; }

bool RunwayWaypt::initFromProperties(const KSPropertyNode* node)
{
    // "ident" is the runway's name alone and means nothing without the airport, so both keys are
    // required.
    if (!keys::has(node, "icao") || !keys::has(node, "ident")) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "missing ICAO/ident on runway waypoint");
        return false;
    }
    Waypt::initFromProperties(node);
    const std::string icao = keys::getString(node, "icao");
    const std::string ident = keys::getString(node, "ident");
    const KSSharedPtr<AVAirport> airport = AVAirport::findByIdent(icao);
    if (!airport) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "Unknown airport:" << icao);
        return false;
    }
    // Asked before the runway is fetched, so that an unknown one ends in a logged false. Nodes
    // written by this kind carry no "lon" or "lat", so the basic attempt cannot rescue them and
    // the waypoint is left out.
    if (!airport->hasRunwayWithIdent(ident)) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "Unknown runway " << ident << " at " << icao);
        return false;
    }
    _runway = airport->getRunwayByIdent(ident);
    return true;
}

void RunwayWaypt::writeToProperties(WayptKeys& node) const
{
    Waypt::writeToProperties(node);
    if (!_runway)
        return;
    // The runway's own ident, not this waypoint's ident(): the reader passes it to
    // hasRunwayWithIdent, which is asked about "27" and not "ABCD-27".
    keys::setString(node, "ident", _runway->ident());
    const KSSharedPtr<AVAirport> airport = _runway->airport();
    keys::setString(node, "icao", airport ? airport->ident() : std::string());
}

// ---- HeadingToAltitude -----------------------------------------------------------------------

HeadingToAltitude::HeadingToAltitude(RouteBase* owner) : Waypt(owner) { setFlag(WayptFlag::dynamic); }

HeadingToAltitude::HeadingToAltitude(RouteBase* owner, const std::string& ident, double headingDeg)
    : Waypt(owner), _ident(ident), _magHeading(headingDeg)
{
    // The dynamic bit is not among the flags stored in a node, so each constructor has to set it.
    // It survives a later read because Waypt::initFromProperties changes only bits whose keys it
    // finds.
    setFlag(WayptFlag::dynamic);
}

bool HeadingToAltitude::initFromProperties(const KSPropertyNode* node)
{
    // The heading is the one key this kind insists on, and it is checked before any member
    // changes. An altitude, if given, comes with the common keys.
    const KSPropertyNode* heading = node->getChild("heading-deg");
    if (!heading) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "Missing heading property creating HdgToAlt waypoint");
        return false;
    }
    Waypt::initFromProperties(node);
    _magHeading = heading->getDoubleValue();
    _ident = keys::getString(node, "ident");
    return true;
}

void HeadingToAltitude::writeToProperties(WayptKeys& node) const
{
    Waypt::writeToProperties(node);
    keys::setString(node, "ident", _ident);
    keys::setDouble(node, "heading-deg", _magHeading);
}

// ---- DMEIntercept --------------------------------------------------------------------------------

DMEIntercept::DMEIntercept(RouteBase* owner) : Waypt(owner) { setFlag(WayptFlag::dynamic); }

DMEIntercept::DMEIntercept(RouteBase* owner, const std::string& ident, const KSGeod& dmePos, double courseDeg,
                           double dmeDistanceNm)
    : Waypt(owner), _ident(ident), _pos(dmePos), _magCourse(courseDeg), _dmeDistanceNm(dmeDistanceNm)
{
    setFlag(WayptFlag::dynamic);
}

bool DMEIntercept::initFromProperties(const KSPropertyNode* node)
{
    KSGeod pos;
    // "lon" and "lat" give the DME station's place, as in the constructor. They are required,
    // while the ident, course and distance are read without a check for presence.
    if (!readLonLat(node, pos)) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "Missing lat/lom properties creating DMEIntc waypoint");
        return false;
    }
    Waypt::initFromProperties(node);
    _pos = pos;
    _ident = keys::getString(node, "ident");
    _magCourse = keys::getDouble(node, "course-deg");
    _dmeDistanceNm = keys::getDouble(node, "dme-distance-nm");
    return true;
}

void DMEIntercept::writeToProperties(WayptKeys& node) const
{
    Waypt::writeToProperties(node);
    keys::setString(node, "ident", _ident);
    writeLonLat(node, _pos);
    keys::setDouble(node, "course-deg", _magCourse);
    keys::setDouble(node, "dme-distance-nm", _dmeDistanceNm);
}

// ---- RadialIntercept -----------------------------------------------------------------------------

RadialIntercept::RadialIntercept(RouteBase* owner) : Waypt(owner) { setFlag(WayptFlag::dynamic); }

RadialIntercept::RadialIntercept(RouteBase* owner, const std::string& ident, const KSGeod& navaidPos,
                                 double courseDeg, double radialDeg)
    : Waypt(owner), _ident(ident), _pos(navaidPos), _magCourse(courseDeg), _radial(radialDeg)
{
    setFlag(WayptFlag::dynamic);
}

bool RadialIntercept::initFromProperties(const KSPropertyNode* node)
{
    // Read into a local so that a node without a position changes nothing. The point is that of
    // the navaid whose radial is to be met, stored beside the course to fly.
    KSGeod pos;
    if (!readLonLat(node, pos)) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "Missing lat/lom properties creating RadialIntercept waypoint");
        return false;
    }
    Waypt::initFromProperties(node);
    _pos = pos;
    _ident = keys::getString(node, "ident");
    _magCourse = keys::getDouble(node, "course-deg");
    _radial = keys::getDouble(node, "radial-deg");
    return true;
}

void RadialIntercept::writeToProperties(WayptKeys& node) const
{
    Waypt::writeToProperties(node);
    keys::setString(node, "ident", _ident);
    writeLonLat(node, _pos);
    keys::setDouble(node, "course-deg", _magCourse);
    keys::setDouble(node, "radial-deg", _radial);
}

// ---- ATCVectors ------------------------------------------------------------------------------------

ATCVectors::ATCVectors(RouteBase* owner) : Waypt(owner) { setFlag(WayptFlag::dynamic); }

ATCVectors::ATCVectors(RouteBase* owner, const KSSharedPtr<AVAirport>& facility) : Waypt(owner), _facility(facility)
{
    setFlag(WayptFlag::dynamic);
}

ATCVectors::~ATCVectors() = default;

KSGeod ATCVectors::position() const { return _facility ? _facility->geod() : KSGeod(); }

// The brackets around the choice matter: + binds tighter than ?:, so without them the text would
// be joined to the condition. With no facility the ident is "VECTORS-".
std::string ATCVectors::ident() const { return "VECTORS-" + (_facility ? _facility->ident() : std::string()); }

bool ATCVectors::initFromProperties(const KSPropertyNode* node)
{
    Waypt::initFromProperties(node);
    // A node without an airport, or with one the cache does not know, is left out rather
    // than failing the whole plan it belongs to.
    if (!keys::has(node, "icao")) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "vectors waypoint without an ICAO airport ident: left out");
        return false;
    }
    // getByIdent reports an unknown airport by throwing, unlike the findByIdent used for runways.
    // Turning the exception into false keeps to the contract of initFromProperties, and
    // `_facility` keeps its earlier value.
    try {
        _facility = AVAirport::getByIdent(keys::getString(node, "icao"));
    } catch (const ks_range_exception& e) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "vectors waypoint: " << e.getMessage());
        return false;
    }
    return true;
}

void ATCVectors::writeToProperties(WayptKeys& node) const
{
    Waypt::writeToProperties(node);
    if (_facility)
        keys::setString(node, "icao", _facility->ident());
}

// ---- Discontinuity -------------------------------------------------------------------------------

Discontinuity::Discontinuity(RouteBase* owner) : Waypt(owner)
{
    // Of these two bits only generated has a key in a node; dynamic comes from this constructor
    // alone.
    setFlag(WayptFlag::dynamic);
    setFlag(WayptFlag::generated);
}

// No key is required, so reading cannot fail; the flags come from the constructor.
bool Discontinuity::initFromProperties(const KSPropertyNode*) { return true; }

void Discontinuity::writeToProperties(WayptKeys& node) const { Waypt::writeToProperties(node); }

// ---- Via -----------------------------------------------------------------------------------------

Via::Via(RouteBase* owner) : Waypt(owner) {}

Via::Via(RouteBase* owner, const KSSharedPtr<Airway>& airway, const AVPositionedRef& to)
    : Waypt(owner), _airway(airway), _to(to)
{
}

Via::~Via() = default;

KSGeod Via::position() const { return _to ? _to->geod() : KSGeod(); }

std::string Via::ident() const
{
    return "VIA " + (_airway ? _airway->ident() : std::string()) + " TO " + (_to ? _to->ident() : std::string());
}

bool Via::initFromProperties(const KSPropertyNode* node)
{
    if (!keys::has(node, "airway") || !keys::has(node, "to")) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "Missingairway/to properties on Via wp");
        return false;
    }
    // The "airway" key here names the Via's own airway: it does not make the waypoint one
    // taken from an airway.
    const bool fromAirway = flag(WayptFlag::airway);
    // The base read sets the airway bit whenever it meets an "airway" key, and this kind always
    // has one. The state noted beforehand decides: a bit that was clear is cleared again, one
    // already set stays.
    Waypt::initFromProperties(node);
    if (!fromAirway)
        setFlag(WayptFlag::airway, false);
    const std::string name = keys::getString(node, "airway");
    // The airway's network is kept under "level", apart from the "network" key that the base
    // writes for an owner airway, so both can stand in one node.
    _airway = Airway::findByIdent(name, keys::getInt(node, "level", 3));
    if (!_airway) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "VIA: unknown airway:" << name);
        return false;
    }
    const std::string target = keys::getString(node, "to");
    KSGeod searchPos;
    _to = findNamedObject(target, node, searchPos);
    if (!_to) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "VIA TO navaid: " << target << " not found");
        return false;
    }
    // A target off the airway is logged but accepted, so a successful read does not prove that the
    // target lies on the airway.
    if (!_airway->containsNavaid(_to.get()))
        KS_LOG(KS_AUTOPILOT, KS_WARN, "VIA TO navaid: " << target << " not found on airway " << _airway->ident());
    return true;
}

void Via::writeToProperties(WayptKeys& node) const
{
    Waypt::writeToProperties(node);
    // When the airway flag is set and there is an owner, the base has already written "airway"
    // with the owner's ident. Setting the key again keeps its place but takes the Via's own
    // airway, which is the one the reader needs.
    keys::setString(node, "airway", _airway ? _airway->ident() : std::string());
    keys::setInt(node, "level", _airway ? _airway->network() : 0);
    keys::setString(node, "to", _to ? _to->ident() : std::string());
    // position() is the place of the target, which findNamedObject uses on reading to pick the
    // right one among objects of the same ident.
    writeLonLat(node, position());
}

// Replaces the shorthand "along this airway to that point" by the waypoints Airway::via gives from
// `preceding` to the target. The target is wrapped in a temporary waypoint without an owner, and
// the Via itself is unchanged. A null `preceding` or a missing airway throws, so callers must be
// ready for ks_exception.
WayptVec Via::expandToWaypoints(const WayptRef& preceding) const
{
    if (!preceding)
        throw ks_exception("invalid preceeding waypoint");
    if (!_airway)
        throw ks_exception("VIA without an airway");
    const WayptRef target(new NavaidWaypoint(_to, nullptr));
    return _airway->via(preceding, target);
}

// ---- The factory -----------------------------------------------------------------------------------

WayptRef Waypt::createInstance(RouteBase* owner, const std::string& typeName)
{
    using Maker = WayptRef (*)(RouteBase*);
    // Built once, at the first call. The lambdas capture nothing and so convert to plain function
    // pointers. A new kind needs an entry here, and its key must equal the text its type()
    // returns.
    static const std::map<std::string, Maker> makers = {
        {"basic", [](RouteBase* o) { return WayptRef(new BasicWaypt(o)); }},
        {"navaid", [](RouteBase* o) { return WayptRef(new NavaidWaypoint(o)); }},
        {"offset-navaid", [](RouteBase* o) { return WayptRef(new OffsetNavaidWaypoint(o)); }},
        {"hold", [](RouteBase* o) { return WayptRef(new Hold(o)); }},
        {"runway", [](RouteBase* o) { return WayptRef(new RunwayWaypt(o)); }},
        {"hdgToAlt", [](RouteBase* o) { return WayptRef(new HeadingToAltitude(o)); }},
        {"dmeIntercept", [](RouteBase* o) { return WayptRef(new DMEIntercept(o)); }},
        {"radialIntercept", [](RouteBase* o) { return WayptRef(new RadialIntercept(o)); }},
        {"vectors", [](RouteBase* o) { return WayptRef(new ATCVectors(o)); }},
        {"discontinuity", [](RouteBase* o) { return WayptRef(new Discontinuity(o)); }},
        {"via", [](RouteBase* o) { return WayptRef(new Via(o)); }},
    };
    const auto it = makers.find(typeName);
    // An unknown name gives null here and falls into the check below, so both failures end in the
    // same exception.
    WayptRef made = it == makers.end() ? WayptRef() : it->second(owner);
    // Comparing type() with the requested name catches an entry whose key and kind disagree; such
    // a waypoint would be saved under a name other than the one it was read by. Names are
    // case-sensitive: "Navaid" throws, "navaid" does not. createFromProperties catches the
    // exception and leaves the node out.
    if (!made || made->type() != typeName)
        throw ks_exception("broken factory method for type:" + typeName, "Waypt::createInstance");
    return made;
}

} // namespace aerovane
