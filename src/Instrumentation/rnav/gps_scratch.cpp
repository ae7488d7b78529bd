// The GPS's scratch area and its commands: searches of the navigation database by ident or
// name, the nearest objects of a type, stepping through results or the plan's legs, user
// waypoints, and edits of the followed plan from the scratch position.
#include "src/Instrumentation/rnav/gps.hpp"

#include "src/Airports/airport.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/navrecord.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"

#include <cctype>
#include <cmath>
#include <memory>

namespace aerovane {

namespace {

constexpr double kUnset = -9999.0;

/// The types a search without a type shows: airports, waypoints, fixes, NDBs, VORs, TACANs.
class SearchFilter : public AVPositioned::Filter
{
public:
    bool pass(AVPositioned* p) const override
    {
        switch (p->type()) {
        case AVPositioned::AIRPORT:
        case AVPositioned::WAYPOINT:
        case AVPositioned::FIX:
        case AVPositioned::NDB:
        case AVPositioned::VOR:
        case AVPositioned::TACAN:
            return true;
        default:
            return false;
        }
    }
    AVPositioned::Type minType() const override { return AVPositioned::AIRPORT; }
    AVPositioned::Type maxType() const override { return AVPositioned::VOR; }
};

// The caller owns the filter. INVALID, the result of a search with no usable type, selects the
// general set; loadNearest refuses INVALID before it gets here.
std::unique_ptr<AVPositioned::Filter> createFilter(AVPositioned::Type type)
{
    if (type == AVPositioned::INVALID)
        return std::make_unique<SearchFilter>();
    if (type == AVPositioned::AIRPORT)
        return std::make_unique<AVAirport::HardSurfaceFilter>(-1);
    return std::make_unique<AVPositioned::TypeFilter>(type);
}

/// A user waypoint's ident: 2 to 8 letters or digits.
bool goodUserIdent(const std::string& ident)
{
    if (ident.size() < 2 || ident.size() > 8)
        return false;
    // The unsigned char matters: std::isalnum is undefined for the negative values a plain char
    // may hold.
    for (unsigned char c : ident)
        if (!std::isalnum(c))
            return false;
    return true;
}

} // namespace

// Tests the coordinates themselves, while _scratchValid tells whether an object or route waypoint
// was loaded. A position entered by hand can therefore pass here with _scratchValid false. NaN
// slips through the negated comparisons, hence the separate isnan tests.
bool GPS::isScratchPositionValid() const
{
    return !(_scratchPos.getLatitudeDeg() < -9990.0) && !(_scratchPos.getLongitudeDeg() < -9990.0) &&
           !std::isnan(_scratchPos.getLatitudeRad()) && !std::isnan(_scratchPos.getLongitudeRad());
}

// A scratch coordinate is a real one or the unset marker (anything from -9990 down).
void GPS::setScratchLon(double v)
{
    // Written as a negated acceptance so that NaN, which fails every comparison, is refused too.
    // -9999 and 180 are accepted, -200 and 190 are not.
    if (!(v <= -9990.0 || (v >= -180.0 && v <= 180.0))) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS: scratch longitude out of range: " << v);
        return;
    }
    _scratchPos = KSGeod::fromDegM(v, _scratchPos.getLatitudeDeg(), _scratchPos.getElevationM());
}

void GPS::setScratchLat(double v)
{
    if (!(v <= -9990.0 || (v >= -90.0 && v <= 90.0))) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS: scratch latitude out of range: " << v);
        return;
    }
    _scratchPos = KSGeod::fromDegM(_scratchPos.getLongitudeDeg(), v, _scratchPos.getElevationM());
}

void GPS::setScratchAlt(double v)
{
    if (!std::isfinite(v)) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS: scratch altitude is not a number");
        return;
    }
    // The property is in feet and KSGeod in metres. There is no range check, so the -9999 marker
    // passes as an ordinary altitude.
    _scratchPos = KSGeod::fromDegM(_scratchPos.getLongitudeDeg(), _scratchPos.getLatitudeDeg(), v / kMetresToFeet);
}

// Measured from the aircraft's indicated position. 0 stands both for a true zero distance and for
// nothing loaded or no computable course; getScratchValid tells an empty scratch area apart.
double GPS::getScratchDistance() const
{
    double course = 0, d = 0;
    return _scratchValid && courseAndDistance(_indicatedPos, _scratchPos, course, d) ? d * kMetresToNm : 0.0;
}

double GPS::getScratchTrueBearing() const
{
    double course = 0, d = 0;
    return _scratchValid && courseAndDistance(_indicatedPos, _scratchPos, course, d) ? course : 0.0;
}

double GPS::getScratchMagBearing() const
{
    double course = 0, d = 0;
    // Variation is subtracted from the true bearing: 5 degrees true with a variation of 10 gives
    // -5, which wraps to 355.
    return _scratchValid && courseAndDistance(_indicatedPos, _scratchPos, course, d) ? wrap360(course - magneticVariationDeg())
                                                                                  : 0.0;
}

// While route legs are being browsed the count comes from the plan at each call, so edits to the
// route show at once; search results are a stored list.
int GPS::scratchEntryCount() const
{
    if (_searchIsRoute)
        return _plan ? _plan->numLegs() : 0;
    return int(_searchResults.size());
}

bool GPS::getScratchHasNext() const
{
    const int n = scratchEntryCount();
    // With three entries this holds at index 0 and 1 but not at 2. An empty list has no next
    // entry.
    return n - 1 >= 0 && _searchResultIndex < n - 1;
}

// Wipes the position, "type" and "query" but leaves "ident", "name" and "index". loadRouteWaypoint
// depends on "index" surviving, and anyone needing the type, query or position must read it before
// calling this. The result list and its index also stay, so stepping can go on.
void GPS::clearScratch()
{
    // The altitude marker is divided so that it reads back in feet as -9999, like the two
    // coordinates.
    _scratchPos = KSGeod::fromDegM(kUnset, kUnset, kUnset / kMetresToFeet);
    _scratchValid = false;
    _scratchNode->setStringValue("type", "");
    _scratchNode->setStringValue("query", "");
}

// Idents are not unique, so the scratch position picks the closest object bearing this one. A
// database error is logged and returned as no object, which lets waypointFromScratch fall back to
// a plain position.
AVPositionedRef GPS::positionedFromScratch() const
{
    if (!isScratchPositionValid() || !NavDataCache::instance())
        return {};
    try {
        return AVPositioned::findClosestWithIdent(_scratchNode->getStringValue("ident"), _scratchPos);
    } catch (const ks_exception& e) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS: no object at the scratch position: " << e.getFormattedMessage());
        return {};
    }
}

RNAVWayptRef GPS::waypointFromScratch() const
{
    // When an object is found, the waypoint takes the object's own ident and position in place of
    // the scratch values.
    if (AVPositionedRef p = positionedFromScratch())
        return new GPSWaypt(p->ident(), p->geod(), p);
    return new GPSWaypt(_scratchNode->getStringValue("ident"), _scratchPos);
}

// The caller must keep p alive, normally through _searchResults, and must have that list up to
// date, because its size is published as "result-count". A negative index leaves the "index"
// property as it was.
void GPS::setScratchFromPositioned(AVPositioned* p, int index)
{
    clearScratch();
    _scratchPos = p->geod();
    _scratchNode->setStringValue("name", p->name());
    _scratchNode->setStringValue("ident", p->ident());
    _scratchNode->setStringValue("type", AVPositioned::nameForType(p->type()));
    if (index >= 0)
        _scratchNode->setIntValue("index", index);
    _scratchValid = true;
    _scratchNode->setIntValue("result-count", int(_searchResults.size()));
    if (p->type() == AVPositioned::AIRPORT) {
        addAirportToScratch(p);
    } else if (p->type() == AVPositioned::NDB || p->type() == AVPositioned::VOR) {
        // The record holds hundredths of the published unit: 11630 on a VOR reads 116.3 MHz.
        if (auto* nav = dynamic_cast<AVNavRecord*>(p))
            _scratchNode->setDoubleValue(p->type() == AVPositioned::NDB ? "frequency-khz" : "frequency-mhz", nav->frequency() / 100.0);
    }
}

void GPS::addAirportToScratch(AVPositioned* p)
{
    auto* airport = dynamic_cast<AVAirport*>(p);
    if (!airport)
        return;
    for (unsigned i = 0; i < airport->numRunways(); ++i) {
        AVRunwayRef rwy = airport->getRunwayByIndex(i);
        if (!rwy)
            continue;
        // The child carries the runway's own index, so a runway skipped above leaves a gap in the
        // numbering.
        KSPropertyNode* r = _scratchNode->getChild("runways", int(i), true);
        r->setStringValue("id", rwy->ident());
        // The casts cut off the fraction: 1000 m is 3280.84 ft and is published as 3280.
        r->setIntValue("length-ft", int(rwy->length() * kMetresToFeet));
        r->setIntValue("width-ft", int(rwy->width() * kMetresToFeet));
        r->setIntValue("heading-deg", int(rwy->heading()));
        if (KSSharedPtr<AVNavRecord> ils = rwy->ils())
            r->setDoubleValue("ils-frequency-mhz", ils->frequency() / 100.0);
    }
}

void GPS::setScratchFromCachedSearchResult()
{
    if (_searchResultIndex >= 0 && _searchResultIndex < int(_searchResults.size())) {
        setScratchFromPositioned(_searchResults[std::size_t(_searchResultIndex)].get(), _searchResultIndex);
        return;
    }
    KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS:setScratchFromCachedSearchResult: index out of bounds:" << _searchResultIndex);
}

// Also the range check for loadRouteWaypoint, which passes -1 when the plan has no current leg;
// that is logged and loads nothing.
void GPS::setScratchFromRouteWaypoint(int index)
{
    if (!_plan || index < 0 || index >= _plan->numLegs()) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS:setScratchFromRouteWaypoint: route-index out of bounds");
        return;
    }
    const GPSPlan::Leg leg = _plan->legAtIndex(index);
    if (!leg.waypoint)
        return;
    // Stepping with "next" and "previous" continues from the leg loaded here.
    _searchResultIndex = index;
    _scratchNode->setStringValue("ident", leg.waypoint->ident());
    _scratchPos = leg.waypoint->position();
    _scratchValid = true;
    _scratchNode->setIntValue("index", index);
}

// Type and query are copied to members first, because filling or clearing the scratch area erases
// both properties. An empty query clears the area but keeps the earlier result list.
void GPS::search(bool byName)
{
    _searchNames = byName;
    _searchType = AVPositioned::typeFromName(_scratchNode->getStringValue("type"));
    _searchQuery = _scratchNode->getStringValue("query");
    if (_searchQuery.empty()) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "empty GPS search query");
        clearScratch();
        return;
    }
    _searchExact = _scratchNode->getBoolValue("exact", true);
    _searchResultIndex = 0;
    _searchIsRoute = false;
    const std::unique_ptr<AVPositioned::Filter> filter = createFilter(_searchType);
    _searchResults = byName ? AVPositioned::findAllWithName(_searchQuery, filter.get(), _searchExact)
                            : AVPositioned::findAllWithIdent(_searchQuery, filter.get(), _searchExact);
    // Sorted by distance from the aircraft, not from the scratch position. Index 0, loaded below,
    // is then the nearest match.
    if (_scratchNode->getBoolValue("order-by-distance", true))
        AVPositioned::sortByRange(_searchResults, _indicatedPos);
    if (_searchResults.empty())
        clearScratch();
    else
        setScratchFromCachedSearchResult();
}

void GPS::loadNearest()
{
    // Read before clearScratch empties the property.
    const std::string typeText = _scratchNode->getStringValue("type");
    const AVPositioned::Type type = AVPositioned::typeFromName(typeText);
    if (type == AVPositioned::INVALID) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS:loadNearest: request type is invalid:" << typeText);
        return;
    }
    const int count = _scratchNode->getIntValue("max-results", 1);
    const double cutoff = _scratchNode->getDoubleValue("cutoff-nm", 400.0);
    // The negated test refuses a NaN cutoff along with zero and negative ones. A count of at least
    // 1 also makes the cast to unsigned below harmless.
    if (count < 1 || !(cutoff > 0)) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS:loadNearest: bad max-results " << count << " or cutoff-nm " << cutoff);
        return;
    }
    // A copy taken before clearScratch overwrites _scratchPos with the unset marker. A position in
    // the scratch area takes precedence over the aircraft's as the centre of the search.
    const KSGeod centre = isScratchPositionValid() ? _scratchPos : _indicatedPos;
    clearScratch();
    const std::unique_ptr<AVPositioned::Filter> filter = createFilter(type);
    _searchResults = AVPositioned::findClosestN(centre, unsigned(count), cutoff, filter.get());
    _searchResultIndex = 0;
    _searchIsRoute = false;
    if (!_searchResults.empty())
        setScratchFromCachedSearchResult();
}

void GPS::loadRouteWaypoint()
{
    _scratchValid = false;
    clearScratch();
    if (!_plan) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS:loadRouteWaypoint: no flight plan");
        return;
    }
    _searchIsRoute = true;
    // An absent or out-of-range index falls back to the current leg: in a five-leg plan 2 loads
    // leg 2, while 7 loads the current one.
    const int index = _scratchNode->getIntValue("index", -9999);
    setScratchFromRouteWaypoint(index >= 0 && index < _plan->numLegs() ? index : _plan->currentIndex());
}

void GPS::nextResult()
{
    const int n = scratchEntryCount();
    // Returns before clearing, so at the last entry the result on show stays in place.
    if (!(n - 1 >= 0 && _searchResultIndex < n - 1))
        return;
    clearScratch();
    ++_searchResultIndex;
    if (_searchIsRoute)
        setScratchFromRouteWaypoint(_searchResultIndex);
    else
        setScratchFromCachedSearchResult();
}

void GPS::previousResult()
{
    // At the first entry nothing is cleared, and the index never goes below 0.
    if (!(_searchResultIndex > 0))
        return;
    clearScratch();
    --_searchResultIndex;
    if (_searchIsRoute)
        setScratchFromRouteWaypoint(_searchResultIndex);
    else
        setScratchFromCachedSearchResult();
}

void GPS::defineWaypoint()
{
    if (!isScratchPositionValid()) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS:defineWaypoint: invalid lat/lon");
        return;
    }
    const std::string ident = _scratchNode->getStringValue("ident");
    // Gives short idents their own message; goodUserIdent then catches those that are too long or
    // hold other characters.
    if (ident.size() < 2) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS:defineWaypoint: waypoint identifier must be at least two characters");
        return;
    }
    if (!goodUserIdent(ident)) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS:defineWaypoint: waypoint identifier must be 2 to 8 letters or digits: " << ident);
        return;
    }
    AVPositioned::TypeFilter waypoints(AVPositioned::WAYPOINT);
    // A duplicate ident is only warned about and the waypoint is still created. Lookups by ident
    // then choose between the two by distance from the scratch position.
    if (!AVPositioned::findAllWithIdent(ident, &waypoints, true).empty())
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS:defineWaypoint: non-unique waypoint identifier, ho-hum");
    KS_LOG(KS_INSTRUMENTS, KS_INFO, "GPS:defineWaypoint: creating waypoint:" << ident);
    AVPositionedRef wp = AVPositioned::createUserWaypoint(ident, _scratchPos);
    if (!wp) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS:defineWaypoint: the waypoint could not be stored: " << ident);
        return;
    }
    // The list is replaced before the scratch area is filled, so "result-count" reads 1. It also
    // holds a reference to the new waypoint.
    _searchResults = {wp};
    setScratchFromPositioned(wp.get(), -1);
}

// Needs a plan, which routeEdit has checked. An index equal to numLegs appends. The waypoint takes
// the scratch ident and position as they stand, without the database lookup of
// waypointFromScratch.
bool GPS::insertWaypointAtIndex(int index)
{
    if (index < 0 || index > _plan->numLegs())
        throw ks_range_exception("GPS::insertWaypointAtIndex: index out of bounds");
    if (!isScratchPositionValid()) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS:insertWaypointAtIndex: invalid lat/lon");
        return false;
    }
    // This reference keeps the plan alive through the call: the edit notifies delegates, the GPS
    // among them, and _plan could be replaced meanwhile.
    GPSPlanRef plan = _plan;
    plan->insertWayptAtIndex(new GPSWaypt(_scratchNode->getStringValue("ident"), _scratchPos), index);
    return true;
}

bool GPS::removeWaypointAtIndex(int index)
{
    // Deleting from an empty plan with a negative index arrives here as -1 and throws; setCommand
    // logs it.
    if (index < 0 || index >= _plan->numLegs())
        throw ks_range_exception("GPS::removeWaypointAtIndex: index out of bounds");
    GPSPlanRef plan = _plan;
    plan->removeAtIndex(index);
    return true;
}

void GPS::routeEdit(const std::string& command)
{
    if (!_plan) {
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS:" << command << ": no flight plan");
        return;
    }
    // A negative index means the end of the route: delete takes the last leg and both inserts
    // append. A missing index counts as 0.
    const int i = _scratchNode->getIntValue("index", 0);
    const int n = _plan->numLegs();
    if (command == "route-delete") {
        if (i < 0)
            removeWaypointAtIndex(n - 1);
        else if (i < n)
            removeWaypointAtIndex(i);
        else
            KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS:route-delete, bad index:" << i);
        return;
    }
    const bool after = command == "route-insert-after";
    // With four legs and index 1, "route-insert-before" inserts at 1 and "route-insert-after" at
    // 2. Index 4 is refused for both. An empty plan takes the waypoint at 0 whatever non-negative
    // index is given.
    if (i < 0)
        insertWaypointAtIndex(n);
    else if (n == 0)
        insertWaypointAtIndex(0);
    else if (i < n)
        insertWaypointAtIndex(after ? i + 1 : i);
    else
        KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS:" << command << ", bad index:" << i);
}

void GPS::setCommand(const char* text)
{
    // A null text becomes the empty command, which ends as an unrecognized one.
    const std::string command = text ? text : "";
    KS_LOG(KS_INSTRUMENTS, KS_DEBUG, "GPS command:" << command);
    // Errors stay inside the GPS: whoever wrote "command" gets a log line, not an exception,
    // and a refused edit leaves the plan as it was.
    try {
        // Matching is exact and case-sensitive. For "obs", a valid scratch position passes no
        // waypoint to selectOBSMode; otherwise the current waypoint is passed.
        if (command == "direct")
            directTo();
        else if (command == "obs")
            selectOBSMode(isScratchPositionValid() ? RNAVWayptRef() : _wp1);
        else if (command == "leg")
            selectLegMode();
        else if (command == "exit-hold")
            exitHold();
        else if (command == "load-route-wpt")
            loadRouteWaypoint();
        else if (command == "nearest")
            loadNearest();
        else if (command == "search")
            search(false);
        else if (command == "search-names")
            search(true);
        else if (command == "next")
            nextResult();
        else if (command == "previous")
            previousResult();
        else if (command == "define-user-wpt")
            defineWaypoint();
        else if (command == "route-insert-before" || command == "route-insert-after" || command == "route-delete")
            routeEdit(command);
        else
            KS_LOG(KS_INSTRUMENTS, KS_WARN, "GPS:unrecognized command:" << command);
    } catch (const ks_exception& e) {
        // The range errors of the insert and remove helpers end here; they are thrown before the
        // plan is touched.
        KS_LOG(KS_INSTRUMENTS, KS_WARN, e.getFormattedMessage());
    }
}

} // namespace aerovane
