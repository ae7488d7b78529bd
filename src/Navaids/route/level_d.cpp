/*
 * Reads Level-D procedure XML and adds the SIDs, STARs and approaches it describes to one airport.
 * A visitor keeps a stack of open elements and refuses those found under the wrong parent. Value
 * elements fill a set of scratch fields, the end of a waypoint element turns these into a
 * waypoint, and the end of a transition or procedure element hands the collected waypoints to its
 * object. Since a procedure reaches the airport only at its end tag, an error part way through a
 * file keeps the procedures completed before it. Both entry points log parse exceptions instead of
 * passing them on.
 */
#include "src/Navaids/route/level_d.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"
#include "src/Navaids/route/procedure.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/xml_reader.hpp"

#include <algorithm>
#include <cstdlib>
#include <istream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace aerovane {

namespace {

constexpr double kNmToMetres = 1852.0;

// Points of a procedure's own body, which endElement collects in _waypoints with the procedure as
// owner. Each name here also needs an entry in allowedParents(), or it would be accepted under any
// open element.
const std::set<std::string>& procedureWaypointElements()
{
    static const std::set<std::string> names{"Sid_Waypoint", "App_Waypoint", "Star_Waypoint"};
    return names;
}

// Points of a transition, collected in _transitionWaypoints and owned by the open transition. They
// are kept apart from the body's points because a transition is nested inside its procedure while
// that body is still being gathered.
const std::set<std::string>& transitionWaypointElements()
{
    static const std::set<std::string> names{"AppTr_Waypoint", "SidTr_Waypoint", "RwyTr_Waypoint", "StarTr_Waypoint"};
    return names;
}

// Elements whose text is a property of a waypoint. placeAllowed() takes them only directly inside
// a waypoint element, so a stray "Name" or "Altitude" elsewhere cannot alter the scratch fields.
const std::set<std::string>& valueElements()
{
    static const std::set<std::string> names{
        "Name",         "Type",           "Latitude",         "Longitude",     "Altitude",     "Speed",
        "AltitudeRestriction", "Flytype", "Hld_Rad_or_Inbd",  "Hld_Rad_value", "Hld_Time_or_Dist",
        "Hld_td_value", "Hld_Turn",       "Hdg_Crs_value",    "DMEtoIntercept", "RadialtoIntercept",
        "Hdg_Crs",      "AltitudeCons",   "BankLimit",        "Sp_Turn"};
    return names;
}

// Where each structural element may stand: the names of its possible parents.
const std::map<std::string, std::set<std::string>>& allowedParents()
{
    // The empty parent name stands for an empty stack, so "ProceduresDB" can only be the root.
    // "RunwayTransition" is the one entry shared by SIDs and STARs, which is why endElement has to
    // work out which of the two is open.
    static const std::map<std::string, std::set<std::string>> table{
        {"ProceduresDB", {""}},
        {"Airport", {"ProceduresDB"}},
        {"Sid", {"Airport"}},
        {"Star", {"Airport"}},
        {"Approach", {"Airport"}},
        {"Sid_Waypoint", {"Sid"}},
        {"Star_Waypoint", {"Star"}},
        {"App_Waypoint", {"Approach"}},
        {"Sid_Transition", {"Sid"}},
        {"Star_Transition", {"Star"}},
        {"App_Transition", {"Approach"}},
        {"RunwayTransition", {"Sid", "Star"}},
        {"SidTr_Waypoint", {"Sid_Transition", "RunwayTransition"}},
        {"StarTr_Waypoint", {"Star_Transition", "RunwayTransition"}},
        {"AppTr_Waypoint", {"App_Transition"}},
        {"RwyTr_Waypoint", {"RunwayTransition"}},
    };
    return table;
}

bool isWaypointElement(const std::string& name)
{
    return procedureWaypointElements().count(name) || transitionWaypointElements().count(name);
}

class NavdataVisitor : public XMLVisitor
{
public:
    NavdataVisitor(AVAirport* airport, const std::string& path) : _airport(airport), _path(path) {}

    void startElement(const char* rawName, const XMLAttributes& atts) override;
    void endElement(const char* rawName) override;
    // The parser may deliver one element's text in several pieces, so they are appended here. The
    // text is cleared at each start and end tag and is complete only when the end tag arrives.
    void data(const char* s, int length) override { _text.append(s, size_t(length)); }

private:
    bool placeAllowed(const std::string& name) const;
    void processRunways(ArrivalDeparture* procedure, const XMLAttributes& atts);
    void finishApproach();
    void valueEnded(const std::string& name);
    WayptRef buildWaypoint(RouteBase* owner);
    // fromDeg takes the longitude first.
    KSGeod position() const { return KSGeod::fromDeg(_longitude, _latitude); }

    AVAirport* _airport;
    std::string _path;
    std::string _text;

    std::vector<std::string> _stack; // open elements (accepted ones only)
    // Counts the refused element and its open descendants. A refused element with one child goes
    // 1, 2, 1, 0, and normal reading resumes after its own end tag.
    int _skipDepth = 0;              // > 0 while inside a refused element

    KSSharedPtr<SID> _sid;
    KSSharedPtr<STAR> _star;
    KSSharedPtr<Approach> _approach;
    TransitionRef _transition;
    // A plain pointer to the procedure being read, which _sid, _star or _approach keeps alive. It
    // is cleared together with them at the end tag.
    Procedure* _procedure = nullptr;
    WayptVec _waypoints;
    WayptVec _transitionWaypoints;

    std::string _wayptName, _wayptType, _approachName, _transitionName;
    double _longitude = 0.0, _latitude = 0.0, _altitude = 0.0, _speed = 0.0;
    RouteRestriction _altRestrict = RouteRestriction::none;
    bool _overflight = false;
    double _holdRadial = 0.0, _holdTD = 0.0;
    bool _holdRightHanded = true, _holdDistance = false;
    double _course = 0.0, _radial = 0.0, _dmeDistance = 0.0;
};

// Gives an empty string for an absent attribute, since building a std::string from a null pointer
// is undefined.
std::string attr(const XMLAttributes& atts, const char* name)
{
    const char* v = atts.getValue(name);
    return v ? std::string(v) : std::string();
}

// Three rules in turn: structural elements follow the table, value elements need a waypoint as
// parent, and unknown names pass anywhere but at the root. An unknown element goes on the stack as
// well, so a structural element inside it is refused for having the wrong parent.
bool NavdataVisitor::placeAllowed(const std::string& name) const
{
    const std::string parent = _stack.empty() ? std::string() : _stack.back();
    const auto it = allowedParents().find(name);
    if (it != allowedParents().end())
        return it->second.count(parent) > 0;
    if (valueElements().count(name))
        return isWaypointElement(parent);
    return !_stack.empty(); // anything else is only looked at (and logged) at its end
}

void NavdataVisitor::startElement(const char* rawName, const XMLAttributes& atts)
{
    _text.clear();
    const std::string name(rawName);
    if (_skipDepth > 0) {
        ++_skipDepth;
        return;
    }
    // A refused element is not pushed, and endElement accordingly returns before popping while
    // _skipDepth is above zero. Both sides must stay in step, or the stack would no longer name
    // the true parent.
    if (!placeAllowed(name)) {
        KS_LOG(KS_NAVAID, KS_WARN,
               "Procedure file " << _path << ": element " << name << " outside its place at line " << getLine()
                                 << "; ignored with its contents");
        _skipDepth = 1;
        return;
    }
    _stack.push_back(name);

    if (name == "Airport") {
        const std::string icao = attr(atts, "ICAOcode");
        // Throwing ends the reading of the whole file, which keeps procedures meant for another
        // airport from being added to this one.
        if (icao != _airport->ident())
            throw ks_format_exception("Airport and ICAO mismatch", icao, _path);
    } else if (name == "Sid" || name == "Star") {
        KSSharedPtr<ArrivalDeparture> procedure;
        if (name == "Sid") {
            _sid = new SID(attr(atts, "Name"), _airport);
            procedure = _sid;
        } else {
            _star = new STAR(attr(atts, "Name"), _airport);
            procedure = _star;
        }
        _procedure = procedure.get();
        _waypoints.clear();
        processRunways(procedure.get(), atts);
    } else if (name == "Approach") {
        _approachName = attr(atts, "Name");
        _waypoints.clear();
        _approach = new Approach(_approachName, ProcedureType::ApproachRNAV);
        _procedure = _approach.get();
    } else if (name == "Sid_Transition" || name == "Star_Transition" || name == "App_Transition") {
        _transitionName = attr(atts, "Name");
        _transition = new Transition(_transitionName, ProcedureType::EnrouteTransition, _procedure);
        _transitionWaypoints.clear();
    } else if (name == "RunwayTransition") {
        _transitionName = attr(atts, "Runway");
        _transitionWaypoints.clear();
        // A transition for a runway the airport lacks leaves _transition null. Its waypoints are
        // still read, with a null owner, and endElement then drops them. The element is already on
        // the stack at this point, so returning early keeps the stack balanced.
        if (!_airport->hasRunwayWithIdent(_transitionName)) {
            _transitionName.clear();
            _transition = nullptr;
            return;
        }
        _transition = new Transition(_transitionName, ProcedureType::RunwayTransition, _procedure);
    } else if (isWaypointElement(name)) {
        // A waypoint may omit these elements. Without the reset it would take over the altitude,
        // speed or fly-over setting of the waypoint before it.
        _altitude = 0.0;
        _speed = 0.0;
        _altRestrict = RouteRestriction::none;
        _overflight = false;
    }
}

// A missing "Runways" attribute means the same as "All". Otherwise the names may be separated by
// spaces, commas or both: in "09L, 27R" the comma ends the first name and the space finds nothing
// to end, so two are counted. An unknown runway is logged and skipped but still counts as named.
void NavdataVisitor::processRunways(ArrivalDeparture* procedure, const XMLAttributes& atts)
{
    const char* given = atts.getValue("Runways");
    const std::string runways = given ? given : "All";
    if (runways == "All") {
        for (unsigned int i = 0; i < _airport->numRunways(); ++i)
            procedure->addRunway(_airport->getRunwayByIndex(i));
        return;
    }
    int named = 0;
    std::string ident;
    auto flush = [&] {
        if (ident.empty())
            return;
        ++named;
        if (_airport->hasRunwayWithIdent(ident))
            procedure->addRunway(_airport->getRunwayByIdent(ident));
        else
            KS_LOG(KS_NAVAID, KS_DEV_WARN,
                   "Procedure file " << _path << " references unknown airport runway:" << ident);
        ident.clear();
    };
    for (char c : runways) {
        if (c == ' ' || c == ',')
            flush();
        else
            ident += c;
    }
    // The last name has no separator after it, so it is added here.
    flush();
    if (named == 0)
        KS_LOG(KS_NAVAID, KS_WARN,
               "Procedure file " << _path << ": " << procedure->ident() << " names no runway at line " << getLine());
}

void NavdataVisitor::endElement(const char* rawName)
{
    if (_skipDepth > 0) {
        --_skipDepth;
        _text.clear();
        return;
    }
    const std::string name(rawName);
    if (!_stack.empty())
        _stack.pop_back();

    if (procedureWaypointElements().count(name)) {
        _waypoints.push_back(buildWaypoint(_procedure));
    } else if (transitionWaypointElements().count(name)) {
        _transitionWaypoints.push_back(buildWaypoint(_transition.get()));
    } else if (name == "Sid_Transition") {
        if (_transition && _sid) {
            // SID points come in flying order, away from the runway, but are stored from the
            // enroute end back. The points A, B, C are thus kept as C, B, A. STAR and approach
            // transitions keep the order of the file.
            std::reverse(_transitionWaypoints.begin(), _transitionWaypoints.end());
            _transition->setPrimary(_transitionWaypoints);
            _sid->addTransition(_transition);
        }
        _transition = nullptr;
    } else if (name == "Star_Transition") {
        if (_transition && _star) {
            _transition->setPrimary(_transitionWaypoints);
            _star->addTransition(_transition);
        }
        _transition = nullptr;
    } else if (name == "App_Transition") {
        if (_transition && _approach) {
            _transition->setPrimary(_transitionWaypoints);
            _approach->addTransition(_transition);
        }
        _transition = nullptr;
    } else if (name == "RunwayTransition") {
        if (_transition) {
            // At most one of the two is set here, because each is reset at its own end tag. A
            // leftover _sid would claim the runway transitions of a later STAR and reverse their
            // points.
            ArrivalDeparture* owner = _sid ? static_cast<ArrivalDeparture*>(_sid.get()) : _star.get();
            if (_sid)
                std::reverse(_transitionWaypoints.begin(), _transitionWaypoints.end());
            _transition->setPrimary(_transitionWaypoints);
            if (owner)
                owner->addRunwayTransition(_airport->getRunwayByIdent(_transitionName), _transition);
        }
        _transition = nullptr;
    } else if (name == "Approach") {
        finishApproach();
    } else if (name == "Sid") {
        if (_sid) {
            // The common part is reversed like the transitions, so the enroute end is at the
            // front. FlightPlan::parseICAORouteString relies on this when it takes
            // common().front() as the point where the first airway begins.
            std::reverse(_waypoints.begin(), _waypoints.end());
            _sid->setCommon(_waypoints);
            _airport->addSID(_sid);
        }
        _sid = nullptr;
        _procedure = nullptr;
    } else if (name == "Star") {
        if (_star) {
            _star->setCommon(_waypoints);
            _airport->addSTAR(_star);
        }
        _star = nullptr;
        _procedure = nullptr;
    } else if (valueElements().count(name)) {
        valueEnded(name);
    } else if (name != "Airport" && name != "ProceduresDB") {
        KS_LOG(KS_IO, KS_INFO, "unrecognized Level-D XML element:" << name);
    }
    _text.clear();
}

// Stores the text for buildWaypoint(), which runs when the surrounding waypoint element ends, so
// the order of most values does not matter. Text that is not a number reads as 0, and a speed such
// as "250.5" is cut to 250.
void NavdataVisitor::valueEnded(const std::string& name)
{
    const char* t = _text.c_str();
    if (name == "Name")
        _wayptName = _text;
    else if (name == "Type")
        _wayptType = _text;
    else if (name == "Latitude")
        _latitude = std::strtod(t, nullptr);
    else if (name == "Longitude")
        _longitude = std::strtod(t, nullptr);
    else if (name == "Altitude")
        _altitude = std::strtod(t, nullptr);
    else if (name == "Speed")
        _speed = double(std::atoi(t));
    else if (name == "AltitudeRestriction") {
        // Any other text, including none, raises an exception and so ends the reading of the file.
        if (_text == "at")
            _altRestrict = RouteRestriction::at;
        else if (_text == "above")
            _altRestrict = RouteRestriction::above;
        else if (_text == "below")
            _altRestrict = RouteRestriction::below;
        else
            throw ks_format_exception("Unrecognized altitude restriction", _text);
    } else if (name == "Flytype")
        _overflight = _text == "Fly-over";
    else if (name == "Hld_Rad_or_Inbd") {
        if (_text == "Inbd")
            _holdRadial = -1.0;
    } else if (name == "Hld_Rad_value")
        _holdRadial = std::strtod(t, nullptr);
    else if (name == "Hld_Time_or_Dist")
        _holdDistance = _text == "Dist";
    else if (name == "Hld_td_value")
        _holdTD = std::strtod(t, nullptr);
    else if (name == "Hld_Turn")
        _holdRightHanded = _text == "Right";
    else if (name == "Hdg_Crs_value")
        _course = std::strtod(t, nullptr);
    else if (name == "DMEtoIntercept")
        _dmeDistance = std::strtod(t, nullptr);
    else if (name == "RadialtoIntercept")
        _radial = std::strtod(t, nullptr);
    // Hdg_Crs, AltitudeCons, BankLimit and Sp_Turn carry nothing the procedures use.
}

// Turns the scratch fields into one waypoint of the type the file names, then applies the limits
// common to all types. The owner is the open procedure or transition and is null inside a
// transition for an unknown runway. An unknown type raises an exception, which stops the file.
WayptRef NavdataVisitor::buildWaypoint(RouteBase* owner)
{
    WayptRef w;
    if (_wayptType == "Normal") {
        w = new BasicWaypt(position(), _wayptName, owner);
    } else if (_wayptType == "Runway") {
        // The first two characters are a prefix, so "RW27L" gives "27L". If the airport has no
        // such runway, a plain point at the given coordinates takes its place and the route keeps
        // its shape.
        const std::string ident = _wayptName.size() > 2 ? _wayptName.substr(2) : std::string();
        if (!ident.empty() && _airport->hasRunwayWithIdent(ident)) {
            w = new RunwayWaypt(_airport->getRunwayByIdent(ident), owner);
        } else {
            KS_LOG(KS_NAVAID, KS_DEV_WARN, "Missing runway " << ident << " reading " << _path);
            w = new BasicWaypt(position(), _wayptName, owner);
        }
    } else if (_wayptType == "Hold") {
        KSSharedPtr<Hold> hold(new Hold(position(), _wayptName, owner));
        if (_holdRightHanded)
            hold->setRightHanded();
        else
            hold->setLeftHanded();
        if (_holdDistance)
            hold->setHoldDistance(_holdTD);
        else
            hold->setHoldTime(_holdTD * 60.0);
        if (_holdRadial >= 0.0)
            hold->setHoldRadial(_holdRadial);
        w = hold;
    } else if (_wayptType == "Vectors") {
        w = new ATCVectors(owner, KSSharedPtr<AVAirport>(_airport));
    } else if (_wayptType == "Intc" || _wayptType == "VorRadialIntc") {
        w = new RadialIntercept(owner, _wayptName, position(), _course, _radial);
    } else if (_wayptType == "DmeIntc") {
        w = new DMEIntercept(owner, _wayptName, position(), _course, _dmeDistance);
    } else if (_wayptType == "ConstHdgtoAlt") {
        w = new HeadingToAltitude(owner, _wayptName, _course);
    } else if (_wayptType == "PBD") {
        // The DME distance is in nautical miles, as for the DME intercepts.
        w = new BasicWaypt(KSGeodesy::direct(position(), _course, _dmeDistance * kNmToMetres), _wayptName, owner);
    } else {
        KS_LOG(KS_NAVAID, KS_ALERT, "implement waypoint type:" << _wayptType);
        throw ks_format_exception("Unrecognized waypt type", _wayptType);
    }

    // An altitude counts only when it is above zero and came with a restriction. Either one alone
    // leaves the waypoint without an altitude limit.
    if (_altitude > 0.0 && _altRestrict != RouteRestriction::none)
        w->setAltitude(_altitude, _altRestrict);
    if (_speed > 0.0)
        w->setSpeed(_speed, RouteRestriction::at);
    if (_overflight)
        w->setFlag(WayptFlag::overflight);
    return w;
}

// Splits the collected points at the first one that stands for a runway: those before it form the
// primary part, those after it the missed approach, and the runway point itself is in neither. For
// A, B, runway, C the parts are A, B and C. Without a runway point the approach is logged and not
// added to the airport.
void NavdataVisitor::finishApproach()
{
    if (!_approach)
        return;
    WayptVec::iterator runway = std::find_if(_waypoints.begin(), _waypoints.end(), [](const WayptRef& w) {
        const AVPositionedRef source = w->source();
        return source && source->type() == AVPositioned::RUNWAY;
    });
    if (runway == _waypoints.end()) {
        KS_LOG(KS_NAVAID, KS_DEV_WARN, "Parsing:" << _path << " found approach without a runway:" << _approachName);
    } else {
        const WayptVec primary(_waypoints.begin(), runway);
        const WayptVec missed(runway + 1, _waypoints.end());
        // The cast rests on buildWaypoint(), where RunwayWaypt is the only type constructed from a
        // runway.
        _approach->setRunway(static_cast<RunwayWaypt*>(runway->get())->runway());
        _approach->setPrimaryAndMissed(primary, missed);
        _airport->addApproach(_approach);
    }
    _approach = nullptr;
    _procedure = nullptr;
}

// Runs one read and turns both kinds of exception into a log entry, so the caller gets no sign of
// failure. The first handler also reports the location the exception carries. Exceptions of other
// types still reach the caller.
template <class Read>
void guarded(const std::string& path, Read read)
{
    try {
        read();
    } catch (const ks_io_exception& e) {
        KS_LOG(KS_NAVAID, KS_WARN,
               "failure parsing procedures: " << path << "\n\t" << e.getMessage() << "\n\tat:" << e.getLocation().asString());
    } catch (const ks_exception& e) {
        KS_LOG(KS_NAVAID, KS_WARN, "failure parsing procedures: " << path << "\n\t" << e.getMessage());
    }
}

} // namespace

// A null airport makes the call do nothing, since the visitor uses the pointer without checking
// it. A fresh visitor for each file means no half-read procedure carries over from a failed one.
void readProcedureFile(const KSPath& path, AVAirport* airport)
{
    if (!airport)
        return;
    guarded(path.utf8Str(), [&] {
        NavdataVisitor visitor(airport, path.utf8Str());
        readXML(path, visitor);
    });
}

// Here name only labels the input in messages and for the parser; the content comes from the
// stream.
void readProcedureStream(std::istream& input, const std::string& name, AVAirport* airport)
{
    if (!airport)
        return;
    guarded(name, [&] {
        NavdataVisitor visitor(airport, name);
        readXML(input, visitor, name);
    });
}

} // namespace aerovane
