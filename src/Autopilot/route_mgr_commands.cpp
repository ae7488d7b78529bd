// The route manager's commands and its input texts. Every command answers whether it did
// what it was asked; paths given to the load and save commands and texts are checked against
// the read and write whitelists first, and a refused path is logged and touches nothing.

#include "src/Autopilot/route_mgr.hpp"
#include "src/Autopilot/route_mgr_input.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/message_box.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/structure/command_mgr.hpp"

#include <cctype>
#include <cstdlib>

using namespace aerovane;

namespace {

// Looks the manager up again on each call, so the free command functions hold no pointer that
// could outlive it. The result is null when the globals are gone, or when no subsystem of that
// name and type is found, and the callers below turn that into false.
AVRouteMgr* routeManager()
{
    return theGlobalState ? dynamic_cast<AVRouteMgr*>(theGlobalState->getSubsystem("route-manager")) : nullptr;
}

// Tests presence, not value: a child holding 0 or an empty text still counts. This lets the insert
// code tell "not given" from a given 0, which a default passed to a getter could not do. A null
// arg has no children.
bool hasChild(const KSPropertyNode* arg, const char* name, int index = 0)
{
    return arg && arg->getChild(name, index) != nullptr;
}

bool loadFlightplan(const KSPropertyNode* arg, KSPropertyNode*)
{
    AVRouteMgr* self = routeManager();
    return self && arg && self->loadValidated(arg->getStringValue("path", ""));
}

bool saveFlightplan(const KSPropertyNode* arg, KSPropertyNode*)
{
    AVRouteMgr* self = routeManager();
    return self && arg && self->saveValidated(arg->getStringValue("path", ""));
}

bool activateFlightplan(const KSPropertyNode* arg, KSPropertyNode*)
{
    AVRouteMgr* self = routeManager();
    if (!self)
        return false;
    // The argument is optional: with no arg at all, or without an "activate" child, the command
    // activates. Only an explicit false takes the deactivate branch.
    const bool on = arg ? arg->getBoolValue("activate", true) : true;
    return on ? self->activate() : self->deactivate();
}

bool clearFlightplan(const KSPropertyNode*, KSPropertyNode*)
{
    AVRouteMgr* self = routeManager();
    if (!self || !self->flightPlan())
        return false;
    self->clearRoute();
    return true;
}

bool setActiveWaypt(const KSPropertyNode* arg, KSPropertyNode*)
{
    AVRouteMgr* self = routeManager();
    if (!self || !self->flightPlan())
        return false;
    const int index = arg ? arg->getIntValue("index", 0) : 0;
    // The range is tested here, although jumpToIndex tests it too, because jumpToIndex returns
    // nothing and the command must answer false. The command is also stricter: -1, which
    // jumpToIndex accepts, is refused. With no legs even the default index 0 fails.
    if (index < 0 || index >= self->numLegs())
        return false;
    self->jumpToIndex(index);
    return true;
}

bool deleteWaypt(const KSPropertyNode* arg, KSPropertyNode*)
{
    AVRouteMgr* self = routeManager();
    if (!self || !self->flightPlan())
        return false;
    const int index = arg ? arg->getIntValue("index", 0) : 0;
    const int count = self->numLegs();
    // A negative index counts from the end; outside the legs nothing is removed.
    if (index < -count || index >= count)
        return false;
    // The index is passed on as given, negative or not. With 5 legs, -5 to 4 get this far, while
    // -6 and 5 were refused above; with no legs nothing passes.
    self->removeLegAtIndex(index);
    return true;
}

// The waypoint "insert-waypt" describes; null (with the reason logged) when it names nothing.
WayptRef buildInsertWaypt(AVRouteMgr* self, const KSPropertyNode* arg, RouteBase* owner)
{
    KSGeod searchPos = KSGeod::fromDegM(0.0, 0.0, 0.0);
    // Longitude alone decides whether a position was given; a missing latitude then reads as 0.
    // The position serves two purposes: the centre of the search when a navaid is named, or the
    // waypoint itself when nothing else is.
    const bool hasPosition = hasChild(arg, "longitude-deg");
    if (hasPosition)
        searchPos = KSGeod::fromDegM(arg->getDoubleValue("longitude-deg", 0.0), arg->getDoubleValue("latitude-deg", 0.0), 0.0);

    // The kinds are tried in a fixed order: navaid, airport, text, bare position. The first one
    // present decides, and when it fails the result is null; there is no fall through to the next
    // kind.
    if (hasChild(arg, "navaid")) {
        const std::string ident = arg->getStringValue("navaid", "");
        // Without a position a bare ident means the one nearest the aircraft.
        const KSGeod near = hasPosition || !theGlobalState ? searchPos : theGlobalState->getAircraftPosition();
        if (!hasPosition)
            KS_LOG(KS_AUTOPILOT, KS_INFO, "insert-waypt: looking up " << ident << " nearest the aircraft");
        AVPositionedRef n1 = AVPositioned::findClosestWithIdent(ident, near);
        if (!n1) {
            KS_LOG(KS_AUTOPILOT, KS_INFO, "Unable to find AVPositioned with ident:" << ident);
            return WayptRef();
        }
        // A second "navaid" child changes the meaning of "radial": with one navaid it is the
        // direction of an offset, with two each navaid has its own radial and the waypoint lies
        // where they cross.
        if (!hasChild(arg, "navaid", 1)) {
            // Both children are needed for an offset. With only "radial" or only "offset-nm" the
            // one given is ignored and the waypoint is the navaid itself.
            if (hasChild(arg, "offset-nm") && hasChild(arg, "radial"))
                return new OffsetNavaidWaypoint(n1, owner, arg->getDoubleValue("radial", 0.0),
                                                arg->getDoubleValue("offset-nm", 0.0));
            return new NavaidWaypoint(n1, owner);
        }
        const std::string ident2 = arg->getStringValue("navaid[1]", "");
        // The second ident is searched around the same point as the first, not around the first
        // navaid found. Where idents repeat, the position given, or else the aircraft's, settles
        // both choices.
        AVPositionedRef n2 = AVPositioned::findClosestWithIdent(ident2, near);
        if (!n2) {
            KS_LOG(KS_AUTOPILOT, KS_INFO, "Unable to find AVPositioned with ident:" << ident2);
            return WayptRef();
        }
        KSGeod cross;
        // Missing radials read as 0. The call reports failure when it finds no crossing, and
        // `cross` is used only after it succeeded. Navaids ABC and DEF give a waypoint named
        // "ABC-DEF".
        if (!KSGeodesy::radialIntersection(n1->geod(), arg->getDoubleValue("radial", 0.0), n2->geod(),
                                           arg->getDoubleValue("radial[1]", 0.0), cross)) {
            KS_LOG(KS_AUTOPILOT, KS_INFO, "no valid intersection for:" << n1->ident() << "," << n2->ident());
            return WayptRef();
        }
        return new BasicWaypt(cross, n1->ident() + "-" + n2->ident(), owner);
    }

    if (hasChild(arg, "airport")) {
        const std::string ident = arg->getStringValue("airport", "");
        KSSharedPtr<AVAirport> apt = ident.empty() ? KSSharedPtr<AVAirport>() : AVAirport::findByIdent(ident);
        if (!apt) {
            KS_LOG(KS_AUTOPILOT, KS_INFO, "no such airport" << ident);
            return WayptRef();
        }
        if (hasChild(arg, "runway")) {
            const std::string runway = arg->getStringValue("runway", "");
            // An unknown runway refuses the whole waypoint instead of settling for the airport, so
            // a mistyped runway does not quietly become a different leg. The test comes before
            // getRunwayByIdent, which is then asked only for runways the airport has.
            if (!apt->hasRunwayWithIdent(runway)) {
                KS_LOG(KS_AUTOPILOT, KS_INFO, "No runway: " << runway << " at " << apt->ident());
                return WayptRef();
            }
            return new RunwayWaypt(apt->getRunwayByIdent(runway), owner);
        }
        return new NavaidWaypoint(apt, owner);
    }

    if (hasChild(arg, "text"))
        return self->waypointFromString(arg->getStringValue("text", ""));

    // A position of exactly 0, 0 counts as none given, since that is also what the defaults
    // produce. Longitude 10 without a latitude passes and gives a point on the equator.
    if (hasPosition && (searchPos.getLongitudeDeg() != 0.0 || searchPos.getLatitudeDeg() != 0.0))
        return new BasicWaypt(searchPos, arg->getStringValue("id", ""), owner);
    return WayptRef();
}

bool insertWaypt(const KSPropertyNode* arg, KSPropertyNode*)
{
    AVRouteMgr* self = routeManager();
    if (!self || !self->flightPlan() || !arg)
        return false;
    FlightPlanRef plan = self->flightPlan();
    // Without an index the waypoint goes at the end of the route.
    const int index = hasChild(arg, "index") ? arg->getIntValue("index", -1) : -1;
    // -999 stands for "not given". The tests after the insertion treat the two differently:
    // altitude 0 is a valid restriction, speed 0 is not, and negative values set nothing.
    const int altitudeFt = arg->getIntValue("altitude-ft", -999);
    const int speedKnots = arg->getIntValue("speed-knots", -999);
    WayptRef w = buildInsertWaypt(self, arg, plan.get());
    if (!w)
        return false;
    // The restrictions belong to the leg, not to the waypoint, so they can be set only once the
    // insertion has returned one. A null leg ends the command with false.
    FlightPlan::LegRef leg = plan->insertWayptAtIndex(w, index);
    if (!leg)
        return false;
    if (altitudeFt >= 0)
        leg->setAltitude(RouteRestriction::at, altitudeFt);
    if (speedKnots > 0)
        leg->setSpeed(RouteRestriction::at, speedKnots);
    // Marks the leg once for both restrictions, after the last one is set, and not at all when
    // neither was given.
    if (altitudeFt >= 0 || speedKnots > 0)
        leg->markWaypointDirty();
    return true;
}

// Reads an optionally signed decimal number after leading white space; `end` is where it
// stopped. No digits give 0.
int readIndex(const std::string& text, std::size_t start, std::size_t& end)
{
    std::size_t i = start;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long value = 0;
    // The bound is tested before each digit is added, so at most 99999999 is multiplied: 99999999
    // * 10 + 9 = 999999999, which still fits an int with either sign. Further digits stay unread
    // and `end` points at them, so "@INSERT 1234567890:X" stops at the 0, finds no colon there and
    // inserts nothing.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < 100000000)
        value = value * 10 + (text[i++] - '0');
    end = i;
    return int(negative ? -value : value);
}

} // namespace

void AVRouteMgr::registerCommands()
{
    KSCommandMgr* mgr = KSCommandMgr::instance();
    mgr->addCommand("load-flightplan", loadFlightplan);
    mgr->addCommand("save-flightplan", saveFlightplan);
    mgr->addCommand("activate-flightplan", activateFlightplan);
    mgr->addCommand("clear-flightplan", clearFlightplan);
    mgr->addCommand("set-active-waypt", setActiveWaypt);
    mgr->addCommand("insert-waypt", insertWaypt);
    mgr->addCommand("delete-waypt", deleteWaypt);
    // Unlike the functions above, which look the manager up per call, these two are bound to this
    // object. They must be removed before it is destroyed, or the command manager would call into
    // a dead object.
    mgr->addCommand("define-user-waypoint", this, &AVRouteMgr::defineUserWaypoint);
    mgr->addCommand("delete-user-waypoint", this, &AVRouteMgr::deleteUserWaypoint);
}

void AVRouteMgr::removeCommands()
{
    KSCommandMgr* mgr = KSCommandMgr::instance();
    // This list must match the names in registerCommands; a command added there needs its name
    // here as well.
    for (const char* name : {"load-flightplan", "save-flightplan", "activate-flightplan", "clear-flightplan",
                             "set-active-waypt", "insert-waypt", "delete-waypt", "define-user-waypoint",
                             "delete-user-waypoint"})
        mgr->removeCommand(name);
}

bool AVRouteMgr::saveValidated(const std::string& pathText)
{
    const KSPath requested = KSPath::fromUtf8(pathText);
    const KSPath allowed = requested.isNull() ? KSPath() : avValidatePath(requested, true);
    // The refusal comes before the test for a plan, so a bad path is reported even when there is
    // nothing to save. What gets written is the path the check returned, not the one requested.
    if (allowed.isNull()) {
        const std::string exportDir = theGlobalState ? (theGlobalState->getHomeDir() / "Export").utf8Str() : "Export";
        const std::string text = "The route manager was asked to write the flightplan to '" + requested.utf8Str() +
                                 "', but this path is not authorized for writing. Please choose another location, "
                                 "for instance in the $AV_HOME/Export folder (" + exportDir + ").";
        KS_LOG(KS_AUTOPILOT, KS_ALERT, text);
        modalMessageBox("Aerovane", "Unable to write to the specified file", text);
        return false;
    }
    return _plan && _plan->save(allowed);
}

bool AVRouteMgr::loadValidated(const std::string& pathText)
{
    const KSPath requested = KSPath::fromUtf8(pathText);
    const KSPath allowed = requested.isNull() ? KSPath() : avValidatePath(requested, false);
    if (allowed.isNull()) {
        KS_LOG(KS_AUTOPILOT, KS_ALERT,
               "The route manager was asked to read a flightplan from '" << requested.utf8Str()
                                                                        << "', but this path is not authorized for reading.");
        return false;
    }
    return loadRoute(allowed);
}

bool AVRouteMgr::defineUserWaypoint(const KSPropertyNode* arg, KSPropertyNode*)
{
    const std::string ident = arg ? arg->getStringValue("ident", "") : std::string();
    if (ident.empty()) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "missing ident defining user waypoint");
        return false;
    }
    AVPositioned::TypeFilter filter(AVPositioned::WAYPOINT);
    // The search is limited to the WAYPOINT type, and a match refuses the new definition instead
    // of moving the existing waypoint.
    if (!AVPositioned::findAllWithIdent(ident, &filter, true).empty()) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "defineUserWaypoint: non-unique waypoint identifier:" << ident);
        return false;
    }
    // Reading arg without a null test is fine here: a null arg gave an empty ident and returned
    // above. Missing coordinates read as 0.
    const KSGeod pos = KSGeod::fromDegM(arg->getDoubleValue("longitude-deg", 0.0), arg->getDoubleValue("latitude-deg", 0.0), 0.0);
    return AVPositioned::createUserWaypoint(ident, pos) != nullptr;
}

bool AVRouteMgr::deleteUserWaypoint(const KSPropertyNode* arg, KSPropertyNode*)
{
    const std::string ident = arg ? arg->getStringValue("ident", "") : std::string();
    if (ident.empty()) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "missing ident deleting user waypoint");
        return false;
    }
    return AVPositioned::deleteUserWaypoint(ident);
}

void AVRouteMgr::InputListener::valueChanged(KSPropertyNode* node)
{
    const std::string text = node->getStringValue();
    if (text.empty())
        return;
    // A text that cannot be carried out is reported; it never escapes into the property write.
    try {
        run(text);
    } catch (const ks_throwable& e) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "route-manager input '" << text << "' failed: " << e.getFormattedMessage());
    } catch (const std::exception& e) {
        KS_LOG(KS_AUTOPILOT, KS_WARN, "route-manager input '" << text << "' failed: " << e.what());
    }
}

void AVRouteMgr::InputListener::run(const std::string& text)
{
    AVRouteMgr* mgr = _mgr;
    // Whole words are compared first, then prefixes, and whatever matches none is taken as a
    // waypoint text. The match is case-sensitive, so "@clear" is looked up as a waypoint.
    if (text == "@CLEAR") {
        mgr->clearRoute();
    } else if (text == "@ACTIVATE") {
        mgr->activate();
    } else if (text == "@LOAD") {
        mgr->loadValidated(mgr->_pathNode ? mgr->_pathNode->getStringValue() : std::string());
    } else if (text == "@SAVE") {
        mgr->saveValidated(mgr->_pathNode ? mgr->_pathNode->getStringValue() : std::string());
    } else if (text == "@NEXT") {
        // No range test here: jumpToIndex refuses what is out of range, so "@NEXT" on the last leg
        // changes nothing. "@PREVIOUS" on leg 0 asks for -1, which is accepted.
        mgr->jumpToIndex(mgr->_plan ? mgr->currentIndex() + 1 : 1);
    } else if (text == "@PREVIOUS") {
        mgr->jumpToIndex(mgr->_plan ? mgr->currentIndex() - 1 : -1);
    } else if (text.compare(0, 5, "@JUMP") == 0) {
        std::size_t end = 0;
        // Without digits readIndex gives 0, so a plain "@JUMP" goes to the first leg; "@DELETE"
        // below reads its number the same way.
        mgr->jumpToIndex(readIndex(text, 5, end));
    } else if (text.compare(0, 7, "@DELETE") == 0) {
        std::size_t end = 0;
        mgr->removeLegAtIndex(readIndex(text, 7, end));
    } else if (text.compare(0, 7, "@INSERT") == 0) {
        std::size_t end = 0;
        const int index = readIndex(text, 7, end);
        // "@INSERT 2: ABC" reads index 2, stops at the colon, skips the space and looks up "ABC".
        // "@INSERT:ABC" has no digits and inserts at 0. Without the colon the text is dropped
        // silently.
        if (end >= text.size() || text[end] != ':')
            return;
        std::size_t start = end + 1;
        while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
            ++start;
        if (start >= text.size() || !mgr->_plan)
            return;
        if (WayptRef w = mgr->waypointFromString(text.substr(start)))
            mgr->_plan->insertWayptAtIndex(w, index);
    } else if (mgr->_plan) {
        if (WayptRef w = mgr->waypointFromString(text))
            mgr->_plan->insertWayptAtIndex(w, -1);
    }
}
