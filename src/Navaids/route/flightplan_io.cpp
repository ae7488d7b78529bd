// Flight plan files: property-list XML (version 2 written; versions 1 and 2 read), GPX route
// points and plain text, one waypoint per line. Each reader checks what it reads before it
// touches the plan, so a load in which every reader fails leaves the plan as it was.
#include "src/Navaids/route/flightplan.hpp"

#include "src/Navaids/route/node_keys.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"
#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"
#include "src/Main/crash_report.hpp"
#include "src/Main/whitelist.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/file_streams.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/misc/xml_reader.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace strutils = keelson::strutils;

namespace aerovane {

namespace {

// Feet per metre. GPX elevations are read in metres and multiplied by this for the plan, which
// keeps feet: 100 m becomes about 328 ft.
constexpr double kMetresToFeet = 3.2808398950131235;
constexpr double kNmToMetres = 1852.0;
// Marks a position or elevation that has not been read. Tests compare with the threshold below
// instead of for equality; a real longitude, never under -180, stays far above both numbers.
constexpr double kNoValue = -9999.0;
constexpr double kNoValueBelow = -9990.0;

// The message with the file, line and column it carries, on one line.
std::string where(const ks_exception& e)
{
    std::string text = e.getFormattedMessage();
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

// An empty ident gives a null airport without a lookup, and the header loader hands that null on
// to setDeparture, setDestination or setAlternate.
KSSharedPtr<AVAirport> airportNamed(const KSPropertyNode* node, std::string_view key)
{
    const std::string ident = keys::getString(node, key);
    return ident.empty() ? KSSharedPtr<AVAirport>() : AVAirport::findByIdent(ident);
}

// Asks hasRunwayWithIdent first, so getRunwayByIdent is called only for a runway the airport has.
// A null airport, an empty ident and an unknown runway all give null, which callers must test
// because the runway setters do not accept null. The pointer is borrowed and carries no ownership.
AVRunway* runwayNamed(const AVAirport* airport, const std::string& ident)
{
    return airport && !ident.empty() && airport->hasRunwayWithIdent(ident) ? airport->getRunwayByIdent(ident).get()
                                                                          : nullptr;
}

// The whole text as a finite number from `lowest` to `highest`; nothing for anything else
// ("", "x", "12abc", "nan", 1e308 where a latitude is meant).
std::optional<double> numberIn(std::string_view text, double lowest, double highest)
{
    // std::from_chars does not skip leading blanks, and blanks left at the end would fail the
    // whole-text test below, so both ends are trimmed first.
    std::string_view trimmed = text;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front())))
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back())))
        trimmed.remove_suffix(1);
    double value = 0.0;
    // The parse stops at the first character that does not fit: "12abc" yields 12 with `end` at
    // the 'a', which is why `end` is compared with the end of the text. It also accepts "nan",
    // which would pass both range comparisons, so the finite test is needed as well.
    const auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    if (trimmed.empty() || ec != std::errc() || end != trimmed.data() + trimmed.size() || !std::isfinite(value)
        || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

// Collects the route points of a GPX document: "rtept" with "lat" and "lon", and inside it
// "name" (or "cmt" until a name comes) and "ele" in metres. Everything else is ignored. A
// point without a usable position is refused, and an elevation that is no altitude is
// dropped, each with its line.
class GpxXmlVisitor : public XMLVisitor
{
public:
    explicit GpxXmlVisitor(FlightPlan* plan) : _plan(plan) {}

    // Text is collected per element: each start tag empties the buffer, so what a parent held
    // before its child began is dropped. Only "rtept" resets the point itself, which lets its
    // child elements fill in the name and elevation until its end tag.
    void startElement(const char* name, const XMLAttributes& atts) override
    {
        _element = name;
        _text.clear();
        if (_element != "rtept")
            return;
        _name.clear();
        // Without this reset a point lacking an elevation would inherit the one of the point
        // before it.
        _lat = _lon = _elevation = kNoValue;
        const char* lat = atts.getValue("lat");
        const char* lon = atts.getValue("lon");
        const std::optional<double> latitude = lat ? numberIn(lat, -90.0, 90.0) : std::nullopt;
        const std::optional<double> longitude = lon ? numberIn(lon, -180.0, 180.0) : std::nullopt;
        if (!latitude || !longitude) {
            refused("route point refused: lat '" + std::string(lat ? lat : "") + "' lon '" + std::string(lon ? lon : "")
                    + "' is no position (latitude -90 to 90, longitude -180 to 180)");
            // Leaving here keeps _lon at kNoValue. That alone marks the point as refused:
            // endElement then ignores its elevation and addPoint drops it, while the parse goes on
            // with the next point.
            return;
        }
        _lat = *latitude;
        _lon = *longitude;
    }

    // One text may arrive in several pieces; it is used when its element ends.
    void data(const char* s, int length) override { _text.append(s, size_t(length)); }

    void endElement(const char* name) override
    {
        const std::string element = name;
        // A "name" replaces a "cmt" read earlier, while a "cmt" after a non-empty name is ignored,
        // so the order in the document does not matter. A name outside a point, such as the
        // route's own, also lands in _name, but the next "rtept" clears it.
        if (element == "name" || (element == "cmt" && _name.empty()))
            _name = strutils::strip(_text);
        else if (element == "ele" && _lon > kNoValueBelow) {
            // The route limits are in feet, so they are divided into metres for the test, with the
            // same factor addPoint later multiplies by.
            if (const std::optional<double> metres =
                    numberIn(_text, kLowestRouteAltitudeFt / kMetresToFeet, kHighestRouteAltitudeFt / kMetresToFeet))
                _elevation = *metres;
            else
                refused("elevation '" + strutils::strip(_text) + "' refused: not a number of metres from " +
                        std::to_string(int(kLowestRouteAltitudeFt / kMetresToFeet)) + " to " +
                        std::to_string(int(kHighestRouteAltitudeFt / kMetresToFeet)));
        }
        _element.clear();
        _text.clear();
        // The point is built at its end tag, when its name and elevation have been read in
        // whatever order they came.
        if (element == "rtept")
            addPoint();
    }

    // The points in document order. loadGpxFormat uses them only after the whole document has
    // parsed, so a file broken halfway changes nothing in the plan.
    WayptVec waypoints;

private:
    void addPoint()
    {
        if (_lon <= kNoValueBelow || !std::isfinite(_lon) || !std::isfinite(_lat))
            return;
        const KSGeod pos = KSGeod::fromDeg(_lon, _lat);
        if (!pos.isValid())
            return;
        WayptRef w;
        // The name is looked up near the point, and the navaid is used only when it lies less than
        // 800 m away. One found 500 m off becomes a NavaidWaypoint; one at 800 m or more is taken
        // for a namesake, and the point keeps its own position and name as a BasicWaypt.
        const AVPositionedRef found = _name.empty() ? AVPositionedRef() : AVPositioned::findClosestWithIdent(_name, pos);
        if (found && KSGeodesy::distanceM(found->geod(), pos) < 800.0)
            w = new NavaidWaypoint(found, _plan);
        else
            w = new BasicWaypt(pos, _name, _plan);
        // A point without a usable elevation gets no altitude restriction at all; 300 m becomes an
        // "at" restriction of about 984 ft.
        if (_elevation > kNoValueBelow && std::isfinite(_elevation))
            w->setAltitude(_elevation * kMetresToFeet, RouteRestriction::at);
        waypoints.push_back(w);
    }

    // Only logs, with the parser's current line; the load continues. If every point is refused,
    // the list stays empty and loadGpxFormat reports the failure.
    void refused(const std::string& what)
    {
        KS_LOG(KS_NAVAID, KS_ALERT, "GPX flight-plan " << getPath() << ", line " << getLine() << ": " << what);
    }

    // Not owned. The visitor lives on the stack of the plan's own loadGpxFormat call, so the plan
    // outlives it; the pointer is passed to each waypoint made.
    FlightPlan* _plan;
    std::string _element;
    std::string _text;
    std::string _name;
    double _lat = kNoValue, _lon = kNoValue, _elevation = kNoValue;
};

} // namespace

// Must run after the legs are in place, since it looks at their flags. A file that already holds
// departure legs needs no departureChanged, which would tell delegates to deal with them anew.
// Both flags are assigned, not or-ed, so a notice recorded earlier in the same edit is dropped:
// with SID legs but no arrival legs, only the arrival notice remains.
void FlightPlan::setNoticesFromFlags()
{
    _arrivalChanged = !hasLegWithFlags(uint16_t(WayptFlag::arrival));
    _departureChanged = !hasLegWithFlags(uint16_t(WayptFlag::departure));
}

// ---- Loading ---------------------------------------------------------------------------------

bool FlightPlan::load(const KSPath& path)
{
    if (!path.exists()) {
        KS_LOG(KS_NAVAID, KS_ALERT, "Failed to load flight-plan '" << path << "'. The file does not exist.");
        return false;
    }
    KS_LOG(KS_NAVAID, KS_INFO, "going to read flight-plan from:" << path);
    // Holds back the notices until the function returns, so delegates never see a half-loaded plan
    // or one that still has its old ident.
    Edit edit(this);
    // The order matters. The GPX reader goes by the file extension, the XML reader by whether the
    // file parses, and plain text comes last because nearly any printable line may be tried as a
    // waypoint. A reader that fails passes the file on to the next.
    if (loadGpxFormat(path)) {
        // The format has no entries for a SID or STAR, so both notices are recorded outright
        // instead of being worked out from leg flags.
        _departureChanged = _arrivalChanged = true;
    } else if (loadXmlFormat(path)) {
        setNoticesFromFlags();
    } else if (loadPlainTextFormat(path)) {
        _departureChanged = _arrivalChanged = true;
    } else {
        return false;
    }
    // Overrides any former ident with one from the file name. The stream overload has no name to
    // use and leaves the ident alone.
    _ident = path.fileBase();
    return true;
}

// Reads version 2 property lists only, with no attempt at GPX or plain text. The parse comes
// before the edit is opened, so malformed XML returns without any notice.
bool FlightPlan::load(std::istream& input)
{
    KSSharedPtr<KSPropertyNode> root(new KSPropertyNode);
    try {
        readProperties(input, root.get());
    } catch (const ks_exception& e) {
        KS_LOG(KS_NAVAID, KS_ALERT, "Failed to load flight-plan '" << e.getOrigin() << "'. " << where(e));
        return false;
    }
    Edit edit(this);
    bool ok = false;
    try {
        // A document without a version counts as version 1 and is refused here. Throwing sends it
        // through the same log message as the errors of the loader below.
        if (keys::getInt(root.get(), "version", 1) != 2)
            throw ks_io_exception("unsupported XML route version");
        ok = loadVersion2XMLRoute(root.get());
    } catch (const ks_exception& e) {
        KS_LOG(KS_NAVAID, KS_ALERT, "Failed to load flight-plan '" << e.getOrigin() << "'. " << where(e));
        ok = false;
    }
    setNoticesFromFlags();
    _didLoad = _cruiseDataChanged = _waypointsChanged = true;
    return ok;
}

bool FlightPlan::loadXmlFormat(const KSPath& path)
{
    KSSharedPtr<KSPropertyNode> root(new KSPropertyNode);
    try {
        // Plain text files pass through this reader before their own, so a parse failure here is
        // ordinary. Reporting must be switched on again on both ways out, after success and in the
        // handler, or it would stay off for later reads.
        setThreadReportXmlErrors(false);
        readProperties(path, root.get());
        setThreadReportXmlErrors(true);
    } catch (const ks_exception& e) {
        setThreadReportXmlErrors(true);
        KS_LOG(KS_NAVAID, KS_ALERT, "Failed to load flight-plan '" << e.getOrigin() << "'. " << where(e));
        return false;
    }
    try {
        // A missing version means 1. An unknown one returns false, after which load still tries
        // the plain text reader; that one gives up at an "<?xml" line.
        const int version = keys::getInt(root.get(), "version", 1);
        if (version == 1)
            return loadVersion1XMLRoute(root.get());
        if (version == 2)
            return loadVersion2XMLRoute(root.get());
        KS_LOG(KS_NAVAID, KS_POPUP, "Unsupported flight plan version " << version << " loading " << path);
    } catch (const ks_exception& e) {
        KS_LOG(KS_NAVAID, KS_ALERT, "Failed to load flight-plan '" << e.getOrigin() << "'. " << where(e));
    }
    return false;
}

// Shared by both XML versions and run before their legs are replaced, because the version 1
// waypoint parser uses the departure read here as its starting point.
void FlightPlan::loadXMLRouteHeader(const KSPropertyNode* root)
{
    // An absent key is looked up as "V", and the type below as "X", so it does not keep the plan's
    // former value; only a letter unknown to the table does that.
    const std::string rules = keys::has(root, "flight-rules") ? keys::getString(root, "flight-rules") : "V";
    const std::string type = keys::has(root, "flight-type") ? keys::getString(root, "flight-type") : "X";
    // A letter outside its table keeps the plan's value, so the index stays in the table.
    if (const int r = flightRulesFromLetter(rules); r >= 0)
        _flightRules = ICAOFlightRules(r);
    else
        KS_LOG(KS_NAVAID, KS_WARN, "unknown flight rules '" << rules << "' in flight-plan, kept");
    if (const int t = flightTypeFromLetter(type); t >= 0)
        _flightType = ICAOFlightType(t);
    else
        KS_LOG(KS_NAVAID, KS_WARN, "unknown flight type '" << type << "' in flight-plan, kept");
    // Assigned even when the key is absent: the writer leaves out empty texts, so skipping a
    // missing key here would keep the text of the plan held before.
    _callsign = keys::getString(root, "callsign");
    _remarks = keys::getString(root, "remarks");
    _aircraftType = keys::getString(root, "aircraft-type");
    _estimatedDuration = keys::getInt(root, "estimated-duration-minutes");

    if (const KSPropertyNode* dep = root->getChild("departure")) {
        // The airport has to be set first, because the runway and the SID are looked up in it. An
        // unknown airport leaves _departure null and both are skipped; an unknown runway leaves
        // just the airport.
        setDeparture(airportNamed(dep, "airport"));
        if (_departure) {
            if (AVRunway* rw = runwayNamed(_departure.get(), keys::getString(dep, "runway")))
                setDeparture(rw);
            if (keys::has(dep, "sid"))
                setSID(_departure->findSIDWithIdent(keys::getString(dep, "sid")),
                       keys::getString(dep, "sid_trans"));
        }
    }
    if (const KSPropertyNode* dst = root->getChild("destination")) {
        setDestination(airportNamed(dst, "airport"));
        if (_destination) {
            if (AVRunway* rw = runwayNamed(_destination.get(), keys::getString(dst, "runway")))
                setDestination(rw);
            if (keys::has(dst, "star"))
                setSTAR(_destination->findSTARWithIdent(keys::getString(dst, "star")),
                        keys::getString(dst, "star_trans"));
            if (keys::has(dst, "approach"))
                setApproach(
                    _destination->findApproachWithIdent(keys::getString(dst, "approach")),
                    keys::getString(dst, "approach_trans"));
        }
    }
    if (keys::has(root, "alternate"))
        setAlternate(airportNamed(root, "alternate"));
    if (const KSPropertyNode* cruise = root->getChild("cruise")) {
        // A value that is no cruise figure is refused, never clamped into one.
        auto value = [&](const char* key, double highest) -> std::optional<double> {
            // A key that is present but blank reads as empty text, which numberIn refuses like any
            // other bad number; the plan's field then stays untouched.
            const std::string text = keys::getString(cruise, key);
            const std::optional<double> number = numberIn(text, 0.0, highest);
            if (!number)
                KS_LOG(KS_NAVAID, KS_ALERT, "flight-plan: cruise " << key << " '" << text << "' refused: not a number from 0 to "
                                                                   << highest);
            return number;
        };
        // A flight level takes precedence over an altitude, as Mach does over knots below. This
        // matches saveHeaderToProperties, which writes at most one key of each pair.
        if (keys::has(cruise, "flight-level")) {
            // A flight level counts hundreds of feet, so its limit is the altitude limit divided
            // by 100: level 350 stands for 35,000 ft. The cast truncates, making 350.9 into 350.
            if (const auto level = value("flight-level", kHighestRouteAltitudeFt / 100.0))
                _cruiseFlightLevel = int(*level);
        } else if (keys::has(cruise, "altitude-ft")) {
            if (const auto feet = value("altitude-ft", kHighestRouteAltitudeFt))
                _cruiseAltitudeFt = int(*feet);
        }
        if (keys::has(cruise, "mach")) {
            // The bound catches a figure in the wrong unit: 250 under "mach" is refused, not taken
            // as a speed.
            if (const auto mach = value("mach", 10.0))
                _cruiseSpeedMach = *mach;
        } else if (keys::has(cruise, "knots")) {
            if (const auto knots = value("knots", 2000.0))
                _cruiseSpeedKnots = int(*knots);
        }
    }
}

bool FlightPlan::loadVersion1XMLRoute(const KSPropertyNode* root)
{
    const KSPropertyNode* route = root->getChild("route");
    if (!route)
        return false;
    // Every child must be a "wp" numbered from 0: anything else is a file we do not know.
    const int count = route->nChildren();
    // Comparing the count of all children with the numbered "wp" nodes finds both gaps and
    // strangers. With wp[0], wp[1] and one other element the count is 3, wp[2] is missing, and the
    // file is refused before the plan is touched.
    for (int i = 0; i < count; ++i)
        if (!route->getChild("wp", i)) {
            KS_LOG(KS_NAVAID, KS_ALERT,
                   "Failed to load flight-plan: version 1 route has " << count << " children but no wp[" << i << "]");
            return false;
        }
    loadXMLRouteHeader(root);
    clearLegs();
    // Legs are appended one by one because the parser searches from the last leg already in the
    // list. For the same reason the old legs must be gone before the loop starts.
    for (int i = 0; i < count; ++i)
        _legs.emplace_back(new Leg(this, parseVersion1XMLWaypt(route->getChild("wp", i))));
    // The loop writes to _legs directly, so the leg list's stamp has to be moved by hand, here
    // from the first leg on.
    legsChangedFrom(0);
    _waypointsChanged = true;
    return true;
}

WayptRef FlightPlan::parseVersion1XMLWaypt(const KSPropertyNode* node)
{
    // Idents are not unique, so the search for the closest one starts at the previous waypoint, or
    // at the departure for the first. With neither, the default position is used.
    KSGeod origin;
    if (!_legs.empty())
        origin = _legs.back()->waypoint()->position();
    else if (_departure)
        origin = _departure->geod();
    const std::string ident = keys::getString(node, "ident");
    WayptRef w;
    // A longitude in the node settles the position without any lookup.
    if (keys::has(node, "longitude-deg")) {
        w = new BasicWaypt(KSGeod::fromDeg(keys::getDouble(node, "longitude-deg"), keys::getDouble(node, "latitude-deg")),
                           ident, this);
    } else {
        // "navid" names the navaid to look up, while "ident" remains the waypoint's name. The two
        // differ where a waypoint is given by an offset from a navaid.
        const std::string navid = keys::has(node, "navid") ? keys::getString(node, "navid") : ident;
        KSGeod pos;
        if (const AVPositionedRef found = AVPositioned::findClosestWithIdent(navid, origin)) {
            pos = found->geod();
        } else {
            KS_LOG(KS_GENERAL, KS_WARN, "unknown navaid in flightplan:" << navid);
            pos = KSGeod::fromDeg(keys::getDouble(node, "longitude-deg"), keys::getDouble(node, "latitude-deg"));
        }
        if (keys::has(node, "offset-nm") && keys::has(node, "offset-radial")) {
            // The radial is magnetic and the geodesic needs a true course, so the variation at the
            // navaid is added before the offset is applied: radial 90 with a variation of 5 gives
            // 95, and 10 nm become 18520 m.
            const double radial = keys::getDouble(node, "offset-radial") + magvarDegAt(pos);
            pos = KSGeodesy::direct(pos, radial, keys::getDouble(node, "offset-nm") * kNmToMetres);
        }
        w = new BasicWaypt(pos, ident, this);
    }
    // The default lies below kNoValueBelow, so a node without an altitude passes silently. One
    // that has an altitude outside the route limits is logged, and the waypoint is kept without a
    // restriction.
    const double altitude = keys::getDouble(node, "altitude-ft", -9999.9);
    if (altitude > kNoValueBelow) {
        if (isRouteAltitudeFt(altitude))
            w->setAltitude(altitude, RouteRestriction::at);
        else
            KS_LOG(KS_NAVAID, KS_ALERT, "waypoint " << ident << ": altitude-ft '" << keys::getString(node, "altitude-ft")
                                                    << "' refused: not a number from " << kLowestRouteAltitudeFt << " to "
                                                    << kHighestRouteAltitudeFt);
    }
    return w;
}

bool FlightPlan::loadVersion2XMLRoute(const KSPropertyNode* root)
{
    const KSPropertyNode* route = root->getChild("route");
    if (!route)
        return false;
    loadXMLRouteHeader(root);
    clearLegs();
    // Unlike version 1, children other than "wp" are ignored, and a node that gives no waypoint is
    // skipped while the rest keep their order.
    for (const KSSharedPtr<KSPropertyNode>& wp : route->getChildren("wp")) {
        const WayptRef w = Waypt::createFromProperties(this, wp.get());
        if (!w)
            continue;
        LegRef leg(new Leg(this, w));
        // The restrictions read with the waypoint are copied to the leg as its own overrides,
        // which writeToProperties saves again. The altitude is cut to whole feet, 4999.7 becoming
        // 4999.
        if (w->speedRestriction() != RouteRestriction::none)
            leg->setSpeed(w->speedRestriction(), w->speed());
        if (w->altitudeRestriction() != RouteRestriction::none)
            leg->setAltitude(w->altitudeRestriction(), int(w->altitudeFt()));
        // A count other than 0 also turns the waypoint into a hold. The result is not examined, so
        // a waypoint that cannot become one still gets its leg.
        if (keys::has(wp.get(), "hold-count"))
            leg->setHoldCount(keys::getInt(wp.get(), "hold-count"));
        _legs.push_back(leg);
    }
    legsChangedFrom(0);
    _waypointsChanged = true;
    return true;
}

bool FlightPlan::loadGpxFormat(const KSPath& path)
{
    // Returns without a message, since any other extension merely means that the next reader
    // should try.
    if (path.lowerExtension() != "gpx")
        return false;
    GpxXmlVisitor visitor(this);
    try {
        readXML(path, visitor);
    } catch (const ks_exception& e) {
        KS_LOG(KS_NAVAID, KS_ALERT,
               "Failed to load flight-plan in GPX format: '" << e.getOrigin() << "'. " << where(e));
        return false;
    }
    WayptVec& points = visitor.waypoints;
    if (points.empty()) {
        KS_LOG(KS_NAVAID, KS_ALERT, "Failed to load flight-plan in GPX format. No route found.");
        return false;
    }
    // Reached only with at least one point, which also makes front() and back() below valid. Old
    // airports and procedures go too, so nothing of the former route remains beside the new
    // points.
    clearAll();
    // Both ends are looked up before either is removed. End points that name an airport become
    // departure and destination, not legs: EGPH, TLA, EGLL leaves the single leg TLA.
    const KSSharedPtr<AVAirport> first = AVAirport::findByIdent(points.front()->ident());
    const KSSharedPtr<AVAirport> last = AVAirport::findByIdent(points.back()->ident());
    if (first) {
        points.erase(points.begin());
        setDeparture(first);
    }
    // A route of one airport point is empty by now, so that point serves as the departure only and
    // pop_back is never called on an empty list.
    if (last && !points.empty()) {
        points.pop_back();
        setDestination(last);
    }
    // An index of -1 appends.
    insertWayptsAtIndex(points, -1);
    return true;
}

bool FlightPlan::loadPlainTextFormat(const KSPath& path)
{
    // Every line is read before the plan changes: a bad line leaves the plan as it was.
    WayptVec read;
    try {
        ks_gzifstream in(path);
        if (!in.is_open())
            throw ks_io_exception("Cannot open file for reading.");
        std::string line;
        int lineNumber = 0;
        while (std::getline(in, line)) {
            // Counted before blank lines and "#" comments are skipped, so the number in a message
            // matches the line in the file.
            ++lineNumber;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            line = strutils::strip(line);
            if (line.empty() || line[0] == '#')
                continue;
            // An XML file that the XML reader turned down ends up here; it is left without a
            // second message, as that reader has already logged its reason.
            if (line.rfind("<?xml", 0) == 0)
                return false;
            for (const char c : line)
                if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
                    KS_LOG(KS_NAVAID, KS_ALERT,
                           "Failed to load route from: '" << path << "'. line " << lineNumber << " holds binary data");
                    return false;
                }
            const WayptRef w = waypointFromString(line);
            if (!w) {
                KS_LOG(KS_NAVAID, KS_ALERT,
                       "Failed to create waypoint from '" << line << "' in " << path << " (line " << lineNumber << ")");
                return false;
            }
            read.push_back(w);
        }
        // getline ends the loop at the end of the file and on a read error alike; only this test
        // keeps a partly read route from being loaded as a complete one.
        if (in.bad())
            throw ks_io_exception("Cannot read the file.");
    } catch (const ks_exception& e) {
        KS_LOG(KS_NAVAID, KS_ALERT, "Failed to load route from: '" << path << "'. " << e.getMessage());
        return false;
    }
    clearLegs();
    for (const WayptRef& w : read)
        _legs.emplace_back(new Leg(this, w));
    legsChangedFrom(0);
    _waypointsChanged = true;
    return true;
}

// ---- Saving ----------------------------------------------------------------------------------

void FlightPlan::Leg::writeToProperties(WayptKeys& node) const
{
    // Runs after the waypoint has written its own keys. A kind of none writes nothing and lets
    // those stand, while an override sets the same keys again and so replaces them.
    if (_speedRestrict != RouteRestriction::none) {
        keys::setString(node, "speed-restrict", restrictToString(_speedRestrict));
        // A Mach number is held as a negative whole number of hundredths, so a stored -82 is
        // written as 0.82; other kinds are written as they are.
        keys::setDouble(node, "speed", _speedRestrict == RouteRestriction::mach ? -_speed / 100.0 : double(_speed));
    }
    if (_altRestrict != RouteRestriction::none) {
        keys::setString(node, "alt-restrict", restrictToString(_altRestrict));
        keys::setDouble(node, "altitude-ft", double(_altitudeFt));
    }
    if (_holdCount > 0)
        keys::setDouble(node, "hold-count", double(_holdCount));
}

// Builds the route as nodes, for callers that want a tree and as the fallback when writeDocument
// declines. Both ways must call saveAsKeys before writeToProperties, or the waypoint's values
// would replace the leg's overrides.
void FlightPlan::saveToProperties(KSPropertyNode* root) const
{
    saveHeaderToProperties(root);
    KSPropertyNode* route = root->getChild("route", 0, true);
    for (int i = 0; i < numLegs(); ++i) {
        keys::NodeKeys wp(route->getChild("wp", i, true));
        _legs[size_t(i)]->waypoint()->saveAsKeys(wp);
        _legs[size_t(i)]->writeToProperties(wp);
    }
}

namespace {

// A waypoint's keys as the property-list writer puts out a "wp" node's children: in the order
// each was first set, with its last value, as text of its type. Taken only for printable
// ASCII texts and a type that stays the same, which need no more than the three markup
// escapes; anything else is left to the node tree.
class XmlKeys final : public WayptKeys
{
public:
    void setString(std::string_view key, const std::string& value) override
    {
        // Bytes above 0x7e fail the test whether char is signed or not: they are negative in one
        // case and too large in the other. The value is stored all the same, since the caller
        // discards the text once plain() is false.
        for (const char c : value)
            if (c < 0x20 || c > 0x7e)
                _plain = false;
        slot(key, "string").assign(value);
    }
    void setDouble(std::string_view key, double value) override
    {
        char buf[64];
        // Ten significant digits, independent of the locale: 51.123456789012 becomes 51.12345679.
        // The buffer is ample for that, so the error code is not looked at.
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 10);
        slot(key, "double").assign(buf, end);
    }
    void setInt(std::string_view key, int value) override
    {
        char buf[16];
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
        slot(key, "int").assign(buf, end);
    }
    void setBool(std::string_view key, bool value) override { slot(key, "bool").assign(value ? "true" : "false"); }

    bool plain() const { return _plain; }
    // Forgets the keys but keeps the entries, so their strings can be reused for the next leg.
    // _plain is deliberately not reset by this call; one unsuitable value rules out the whole
    // document.
    void clear() { _used = 0; }

    /// The "wp" element of index `index`, at the depth of the route's children.
    void appendTo(std::string& out, int index) const
    {
        out += "    <wp";
        // The first element carries no number; the third leg gets n="2".
        if (index != 0) {
            char buf[16];
            const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, index);
            out += " n=\"";
            out.append(buf, end);
            out += '"';
        }
        out += ">\n";
        for (size_t i = 0; i < _used; ++i) {
            const Key& k = _keys[i];
            out += "      <";
            out += k.name;
            out += " type=\"";
            out += k.type;
            out += "\">";
            for (const char c : k.text) {
                // Each source character is handled once, so the ampersand of an escape just
                // written is not escaped again. Quotes may stay as they are in element text.
                if (c == '&')
                    out += "&amp;";
                else if (c == '<')
                    out += "&lt;";
                else if (c == '>')
                    out += "&gt;";
                else
                    out += c;
            }
            out += "</";
            out += k.name;
            out += ">\n";
        }
        out += "    </wp>\n";
    }

private:
    struct Key {
        // A view that owns nothing: the characters of a key must live until appendTo has run, as
        // string literals do.
        std::string_view name;
        const char* type = nullptr;
        std::string text;
    };

    // The text of a key, set before or not; the texts' room is kept from one waypoint to the next.
    std::string& slot(std::string_view name, const char* type)
    {
        // Finding an existing entry is what lets a leg's override replace the waypoint's value
        // while keeping its place in the output.
        for (size_t i = 0; i < _used; ++i)
            if (_keys[i].name == name) {
                // Compared by content, since two equal literals need not share one address.
                if (std::string_view(_keys[i].type) != type)
                    _plain = false;
                // The reference holds only until the next call of slot, which may grow the vector
                // and move its entries; the setters assign to it at once.
                return _keys[i].text;
            }
        // Entries beyond _used are left over from an earlier waypoint and are taken again before
        // the vector grows.
        if (_used == _keys.size())
            _keys.emplace_back();
        Key& k = _keys[_used++];
        k.name = name;
        k.type = type;
        return k.text;
    }

    std::vector<Key> _keys;
    size_t _used = 0;
    bool _plain = true;
};

// The text written to `file` as the property-list writer writes a file: its folder made, the
// text written beside it and put in its place, so that a failed write leaves the old file.
void writeWholeFile(const KSPath& file, const std::string& text)
{
    KSPath(file).createDir(0755);
    // Beside the target, so that the rename stays within one folder and replaces the old file only
    // with a complete new one.
    const KSPath temporary(file.utf8Str() + ".tmp");
    {
        ks_ofstream output(temporary, std::ios::out | std::ios::binary | std::ios::trunc);
        if (!output.is_open())
            throw ks_io_exception("Cannot open file", ks_location(file, -1, -1), "writeProperties");
        output.write(text.data(), std::streamsize(text.size()));
        // Closed before the check, because buffered data may fail to reach the disk only at this
        // point. The enclosing block also ends the stream's life before the rename.
        output.close();
        if (output.fail()) {
            KSPath(temporary.utf8Str()).remove();
            throw ks_io_exception("Failed to write file", ks_location(file, -1, -1), "writeProperties");
        }
    }
    if (!KSPath(temporary.utf8Str()).rename(file)) {
        // The old file has not been replaced, so just the temporary one is removed before the
        // error goes to save, which logs it.
        KSPath(temporary.utf8Str()).remove();
        throw ks_io_exception("Failed to replace file", ks_location(file, -1, -1), "writeProperties");
    }
}

} // namespace

bool FlightPlan::writeDocument(std::string& text) const
{
    // The header through the node tree and the writer (a few nodes), up to the close of the list.
    KSSharedPtr<KSPropertyNode> root(new KSPropertyNode);
    saveHeaderToProperties(root.get());
    std::ostringstream header;
    writeProperties(header, root.get(), true, KSPropertyNode::ARCHIVE);
    text = std::move(header).str();
    constexpr std::string_view kClose = "</PropertyList>\n";
    // The cut below is right only if the writer ended with exactly this text. Otherwise the direct
    // way is given up and the caller builds the node tree.
    if (text.size() < kClose.size() || std::string_view(text).substr(text.size() - kClose.size()) != kClose)
        return false;
    text.resize(text.size() - kClose.size());
    if (numLegs() > 0) {
        // An estimate of 200 bytes a leg to spare repeated growth; longer legs merely cause
        // another allocation.
        text.reserve(text.size() + size_t(numLegs()) * 200);
        text += "  <route>\n";
        XmlKeys keys;
        for (int i = 0; i < numLegs(); ++i) {
            keys.clear();
            _legs[size_t(i)]->waypoint()->saveAsKeys(keys);
            _legs[size_t(i)]->writeToProperties(keys);
            // One unsuitable leg, such as one with an accented name, abandons the whole document.
            // The text is then incomplete and must not be used, which both save functions respect.
            if (!keys.plain())
                return false;
            keys.appendTo(text, i);
        }
        text += "  </route>\n";
    }
    text += kClose;
    return true;
}

void FlightPlan::saveHeaderToProperties(KSPropertyNode* root) const
{
    // Every document written carries version 2, the one version the stream loader accepts.
    keys::setInt(root, "version", 2);
    keys::setString(root, "flight-rules", flightRulesLetter(_flightRules));
    keys::setString(root, "flight-type", flightTypeLetter(_flightType));
    if (!_callsign.empty())
        keys::setString(root, "callsign", _callsign);
    if (!_remarks.empty())
        keys::setString(root, "remarks", _remarks);
    if (!_aircraftType.empty())
        keys::setString(root, "aircraft-type", _aircraftType);
    keys::setInt(root, "estimated-duration-minutes", _estimatedDuration);
    // The runway and the procedures are stored under their airport, and are left out without one,
    // because loading looks them up in that airport.
    if (_departure) {
        KSPropertyNode* dep = root->getChild("departure", 0, true);
        keys::setString(dep, "airport", _departure->ident());
        if (_sid) {
            keys::setString(dep, "sid", _sid->ident());
            if (!_sidTransition.empty())
                keys::setString(dep, "sid_trans", _sidTransition);
        }
        if (_departureRunway)
            keys::setString(dep, "runway", _departureRunway->ident());
    }
    if (_destination) {
        KSPropertyNode* dst = root->getChild("destination", 0, true);
        keys::setString(dst, "airport", _destination->ident());
        if (_star) {
            keys::setString(dst, "star", _star->ident());
            if (!_starTransition.empty())
                keys::setString(dst, "star_trans", _starTransition);
        }
        if (_approach) {
            keys::setString(dst, "approach", _approach->ident());
            if (!_approachTransition.empty())
                keys::setString(dst, "approach_trans", _approachTransition);
        }
        if (_destinationRunway)
            keys::setString(dst, "runway", _destinationRunway->ident());
    }
    if (_alternate)
        keys::setString(root, "alternate", _alternate->ident());
    // The node is made only when at least one figure is above zero; zero stands for "not set" and
    // is never written.
    if (_cruiseFlightLevel > 0 || _cruiseAltitudeFt > 0 || _cruiseSpeedMach > 0 || _cruiseSpeedKnots > 0) {
        KSPropertyNode* cruise = root->getChild("cruise", 0, true);
        if (_cruiseFlightLevel > 0)
            keys::setInt(cruise, "flight-level", _cruiseFlightLevel);
        else if (_cruiseAltitudeFt > 0)
            keys::setInt(cruise, "altitude-ft", _cruiseAltitudeFt);
        if (_cruiseSpeedMach > 0)
            keys::setDouble(cruise, "mach", _cruiseSpeedMach);
        else if (_cruiseSpeedKnots > 0)
            keys::setInt(cruise, "knots", _cruiseSpeedKnots);
    }
}

bool FlightPlan::save(const KSPath& path) const
{
    // Every caller (commands, scripts, the launcher) goes through the write whitelist.
    const KSPath allowed = avValidatePath(path, true);
    // From here on the file is written to the path the whitelist returned, while the messages name
    // the path the caller gave.
    if (allowed.isNull()) {
        KS_LOG(KS_NAVAID, KS_ALERT,
               "Failed to save flight-plan '" << path << "'. This path is not authorized for writing.");
        return false;
    }
    try {
        std::string text;
        if (writeDocument(text)) {
            writeWholeFile(allowed, text);
            return true;
        }
        // Takes over when the direct writing declined: the full node tree is built and the
        // property-list writer does the escaping. Its errors end in the same handler as those of
        // writeWholeFile.
        KSSharedPtr<KSPropertyNode> root(new KSPropertyNode);
        saveToProperties(root.get());
        writeProperties(allowed, root.get(), true, KSPropertyNode::ARCHIVE);
        return true;
    } catch (const ks_exception& e) {
        KS_LOG(KS_NAVAID, KS_ALERT, "Failed to save flight-plan '" << path << "'. " << e.getMessage());
        return false;
    }
}

bool FlightPlan::save(std::ostream& output) const
{
    try {
        std::string text;
        if (writeDocument(text)) {
            output.write(text.data(), std::streamsize(text.size()));
            // Flushed before the state is tested, so an error that shows only when the buffer is
            // emptied is still reported as a failed save.
            output.flush();
            if (!output)
                throw ks_io_exception("Failed to write properties", "writeProperties");
            return true;
        }
        // Nothing has gone to the stream when writeDocument returns false, so this second way
        // starts on an untouched output.
        KSSharedPtr<KSPropertyNode> root(new KSPropertyNode);
        saveToProperties(root.get());
        writeProperties(output, root.get(), true, KSPropertyNode::ARCHIVE);
        return true;
    } catch (const ks_exception& e) {
        KS_LOG(KS_NAVAID, KS_ALERT, "Failed to save flight-plan " << e.getMessage());
        return false;
    }
}

} // namespace aerovane
