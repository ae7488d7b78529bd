/*
 * Exposes flight plans, their legs, waypoints, procedures and airways to scripts as ghosts, each
 * holding a counted reference to a native object. Reading a member goes to the getter of the
 * ghost's kind, and a name it does not know is looked up in a prototype of methods set up by
 * initEmberFlightPlan. Assignments go through setters that check the value before they change the
 * plan. Scripts may also register delegate factories, whose objects are told of changes to a plan;
 * these are attached only after the plan is built. shutdownEmberFlightPlan undoes the
 * registrations and clears the shared prototypes.
 */
#include "src/Scripting/ember_flight_plan.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"
#include "src/Main/globals.hpp"
#include "src/Main/whitelist.hpp"
#include "src/Navaids/route/airways.hpp"
#include "src/Navaids/route/procedure.hpp"
#include "src/Navaids/route/route_path.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"
#include "src/Scripting/ember_bindings.hpp"
#include "src/Scripting/ember_positioned.hpp"
#include "src/Scripting/ember_sys.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/ember/collector_hook.hpp"
#include "keelson/ember/containers.hpp"
#include "keelson/ember/context.hpp"
#include "keelson/ember/error.hpp"
#include "keelson/ember/heap.hpp"
#include "keelson/ember/vm.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/strutils.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

using namespace aerovane;

namespace {

// One nautical mile is 1852 m, so this is 1 / 1852: 18520 m come out as 10.
constexpr double kMetresToNm = 0.0005399568034557235;

// Needs a string value. The length is taken from the value and not from a terminator, so zero
// bytes inside the text are kept.
std::string textOf(emRef v) { return std::string(emStr_data(v), size_t(emStr_len(v))); }

// A key that is no string becomes an empty text, which equals none of the member names compared
// below.
std::string keyText(emRef key) { return emIsString(key) ? textOf(key) : std::string(); }

emRef newText(emContext* c, const std::string& text)
{
    return emStr_fromData(emNewString(c), text.data(), int(text.size()));
}

// Toward zero, and within the range of an int (NaN gives 0), as the model stores whole numbers.
int wholeNumber(double v)
{
    // NaN is the one value that differs from itself.
    if (!(v == v))
        return 0;
    // The limits are tested before the cast, because casting a double outside the range of int is
    // undefined. 3e9 gives 2147483647 and -2.7 gives -2.
    if (v >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(v);
}

// An index argument: numbers and numeric strings, anything else 0; NaN is no index at all
// (`valid` false).
int indexArg(emRef v, bool& valid)
{
    // "2.9" gives 2, and a text such as "abc" gives index 0 with `valid` still true. Only NaN
    // clears `valid`, and the callers then answer nil without looking at the returned 0.
    const emRef n = emNumValue(v);
    valid = emIsNil(n) || !std::isnan(n.u.num);
    return emIsNil(n) || !valid ? 0 : wholeNumber(n.u.num);
}

// Only latitude and longitude are passed on; a script does not see the altitude of the point.
emRef geodHash(emContext* c, const KSGeod& g)
{
    emRef h = emNewHash(c);
    emHash_putSymbol(c, h, "lat", emNum(g.getLatitudeDeg()));
    emHash_putSymbol(c, h, "lon", emNum(g.getLongitudeDeg()));
    return h;
}

// Null while there is no global state, and also when the subsystem of that name is missing or of
// another class. Callers have to test the result.
AVEmberSys* scriptSystem()
{
    return theGlobalState ? dynamic_cast<AVEmberSys*>(theGlobalState->getSubsystem("ember")) : nullptr;
}

// ---- Roles and restrictions ----

uint16_t wayptFlagFromString(const std::string& text)
{
    if (text == "sid")
        return uint16_t(WayptFlag::departure);
    if (text == "star")
        return uint16_t(WayptFlag::arrival);
    if (text == "approach")
        return uint16_t(WayptFlag::approach);
    if (text == "missed")
        return uint16_t(WayptFlag::miss);
    if (text == "pseudo")
        return uint16_t(WayptFlag::pseudo);
    // No role has the value 0, so callers use it as the sign of an unknown text and raise their
    // own error.
    return 0;
}

emRef wayptFlagToEmber(emContext* c, uint16_t flags)
{
    // The order decides when several flags are set, since the first match wins: a waypoint flagged
    // both pseudo and departure answers "pseudo".
    static const std::pair<WayptFlag, const char*> order[] = {
        {WayptFlag::pseudo, "pseudo"}, {WayptFlag::departure, "sid"},     {WayptFlag::arrival, "star"},
        {WayptFlag::miss, "missed"},   {WayptFlag::approach, "approach"},
    };
    for (const auto& [bit, name] : order)
        if (flags & uint16_t(bit))
            return newText(c, name);
    return emNil();
}

emRef routeRestrictionToEmber(emContext* c, RouteRestriction kind)
{
    // Indexed by the restriction's numeric value. Slot 0 only fills the place of "none", which the
    // range test has already turned into nil; a value above 7 gives nil as well.
    static const char* const names[] = {nullptr, "at", "above", "below", "mach", "delete", "computed", "computed-mach"};
    const int code = int(kind);
    if (code <= 0 || code > 7)
        return emNil();
    return newText(c, names[code]);
}

RouteRestriction routeRestrictionFromEmber(emRef v)
{
    if (!emIsString(v))
        return RouteRestriction::none;
    // The same names as in routeRestrictionToEmber without the empty slot, hence the i + 1:
    // "below" stands at index 2 and becomes 3, which the other table reads back as "below". The
    // two lists must stay in step. Case is ignored, and an unknown text counts as no restriction.
    static const char* const names[] = {"at", "above", "below", "mach", "delete", "computed", "computed-mach"};
    const std::string text = keelson::strutils::lowercase(textOf(v));
    for (int i = 0; i < 7; ++i)
        if (text == names[i])
            return RouteRestriction(i + 1);
    return RouteRestriction::none;
}

// ---- Ghost kinds ----

template <class T>
void releaseReferenced(void* object)
{
    // Gives back the reference that makeGhost took. The object is deleted only if that was the
    // last one, so a plan or waypoint still used natively lives on.
    auto* p = static_cast<T*>(object);
    if (KSReferenced::ksRefPut(p) == 0)
        delete p;
}

// The collector runs these: the reference goes later, on the main loop, so that a plan (and
// its delegates, which call scripts) never dies inside the collector.
void flightPlanGhostDestroy(void* object) { ember::deferGhostDelete(releaseReferenced<FlightPlan>, object); }
void procedureGhostDestroy(void* object) { ember::deferGhostDelete(releaseReferenced<Procedure>, object); }
void airwayGhostDestroy(void* object) { ember::deferGhostDelete(releaseReferenced<Airway>, object); }
void waypointGhostDestroy(void* object) { ember::deferGhostDelete(releaseReferenced<Waypt>, object); }
void legGhostDestroy(void* object) { ember::deferGhostDelete(releaseReferenced<FlightPlan::Leg>, object); }

// Declared ahead because the ghost types below need their addresses, while the functions
// themselves make ghosts of those types.
const char* flightplanGhostGetMember(emContext* c, void* g, emRef key, emRef* out);
void flightplanGhostSetMember(emContext* c, void* g, emRef key, emRef value);
const char* legGhostGetMember(emContext* c, void* g, emRef key, emRef* out);
void legGhostSetMember(emContext* c, void* g, emRef key, emRef value);
const char* waypointGetMemberAdapter(emContext* c, void* g, emRef key, emRef* out);
void waypointSetMemberAdapter(emContext* c, void* g, emRef key, emRef value);
const char* procedureGhostGetMember(emContext* c, void* g, emRef key, emRef* out);
const char* airwayGhostGetMember(emContext* c, void* g, emRef key, emRef* out);

// The address of each of these objects is the identity of its kind, which ghostOf compares. The
// setters of plan and leg stand here unwrapped and are replaced by their guarded forms when
// hookFiller is built. Procedures and airways have no setter.
emGhostType flightPlanGhostType = {flightPlanGhostDestroy, "flightplan", flightplanGhostGetMember, flightplanGhostSetMember};
emGhostType legGhostType = {legGhostDestroy, "flightplan-leg", legGhostGetMember, legGhostSetMember};
emGhostType wayptGhostType = {waypointGhostDestroy, "waypoint", waypointGetMemberAdapter, waypointSetMemberAdapter};
emGhostType procedureGhostType = {procedureGhostDestroy, "procedure", procedureGhostGetMember, nullptr};
emGhostType airwayGhostType = {airwayGhostDestroy, "airway", airwayGhostGetMember, nullptr};

// Each prototype is a hash of methods shared by all ghosts of its kind. They are nil until
// initEmberFlightPlan has run, and again after shutdown.
emRef flightPlanPrototype = emNil();
emRef legPrototype = emNil();
emRef procedurePrototype = emNil();
emRef airwayPrototype = emNil();

template <class T>
emRef makeGhost(emContext* c, emGhostType* type, T* object)
{
    // Null becomes nil, so callers can pass on the result of a lookup without testing it: a plan
    // with no SID simply answers nil for `sid`.
    if (!object)
        return emNil();
    // This reference belongs to the ghost and is given back by its destroy function. Without it
    // the ghost would point at freed memory once the last native holder let go.
    KSReferenced::ksRefGet(object);
    return emNewGhost(c, type, object);
}

template <class T>
T* ghostOf(emRef v, const emGhostType* type)
{
    // The type is compared by address before the cast, so a ghost of another kind gives nullptr
    // and is not misread as a T. The pointer is borrowed from the ghost; whoever keeps it needs a
    // reference of its own.
    return emIsGhost(v) && emGhost_type(v) == type ? static_cast<T*>(emGhost_ptr(v)) : nullptr;
}

Airway* airwayGhost(emRef v) { return ghostOf<Airway>(v, &airwayGhostType); }

// The "parents" of each kind with methods: one vector holding its prototype, made with the
// prototype, so a method call does not build one each time.
emRef flightPlanParents = emNil();
emRef legParents = emNil();
emRef procedureParents = emNil();
emRef airwayParents = emNil();

emRef parentsOf(emContext*, emRef parents) { return parents; }

// The vector takes the prototype as it is now, so the prototype must have been made before. emSave
// keeps the vector from the collector, which does not look into these static variables.
emRef newParents(emContext* c, emRef prototype)
{
    emRef v = emNewVector(c);
    emVec_append(v, prototype);
    emSave(v);
    return v;
}

// The names a getter knows, for turning the others (the methods a script calls, found through
// "parents") away before any text is compared. The prototype's own keys are the interned
// symbols scripts use for member names, so they are recognised by identity.
class MemberNames
{
public:
    // The names are kept as views, so they must be string literals or other texts that outlive
    // this object.
    MemberNames(std::initializer_list<std::string_view> names) : _names(names) {}
    // Method names are recognised by the address of the key and cost no text comparison. A key
    // with the same text but held in another string object misses that test and is turned away by
    // the second one, because its text is not among the getter's names.
    bool knows(emRef key) const
    {
        if (!emIsString(key))
            return false;
        if (_methods.count(key.u.obj))
            return false;
        return _names.count(std::string_view(emStr_data(key), size_t(emStr_len(key)))) != 0;
    }
    /// The keys of a prototype: its method names, never members of the getter.
    void addMethods(emContext* c, emRef prototype)
    {
        // Only the addresses are stored. They stay good after this temporary vector is gone,
        // because the prototype holds the same keys and is itself kept alive.
        emRef keys = emNewVector(c);
        emHash_keys(prototype, keys);
        for (int i = 0; i < emVec_size(keys); ++i)
            _methods.insert(emVec_get(keys, i).u.obj);
    }
    // Needed at shutdown: a later script system may put other strings at the old addresses, and
    // these would then be mistaken for methods.
    void forgetMethods() { _methods.clear(); }

private:
    std::unordered_set<std::string_view> _names;
    std::unordered_set<const void*> _methods;
};

MemberNames& flightPlanMembers()
{
    // This list has to hold every name that flightplanGhostGetMember compares. A name added there
    // but not here is refused before the comparisons are reached, and scripts find no such member.
    static MemberNames known = {
        "parents", "id", "departure", "destination", "departure_runway", "destination_runway", "sid", "sid_trans",
        "star", "star_trans", "approach", "approach_trans", "current", "aircraftCategory", "followLegTrackToFix",
        "active", "cruiseAltitudeFt", "cruiseFlightLevel", "cruiseSpeedKt", "cruiseSpeedMach", "remarks", "callsign",
        "estimatedDurationMins", "firstNonDepartureLeg", "firstArrivalLeg", "firstApproachLeg",
        "destination_runway_leg", "totalDistanceNm"};
    return known;
}

// Compares with the interned symbol by address, the cheapest test there is. A "parents" key held
// in another string object fails here and is caught by text in the getter.
bool isParentsKey(emRef key) { return emIsString(key) && key.u.obj == emGlobals()->parents.u.obj; }

emRef wayptsToEmber(emContext* c, const WayptVec& list)
{
    emRef v = emNewVector(c);
    // Sized once, then filled by index, so the script vector keeps the order of the route and has
    // one element per waypoint.
    emVec_setsize(c, v, int(list.size()));
    for (size_t i = 0; i < list.size(); ++i)
        emVec_set(v, int(i), ghostForWaypt(c, list[i].get()));
    return v;
}

KSSharedPtr<AVAirport> airportOf(emRef v)
{
    // Heliports and seaports count as airports here. The type test is what makes the cast below
    // valid, and any other object, a runway included, gives an empty pointer.
    AVPositioned* p = positionedGhost(v);
    if (!p || !(p->type() == AVPositioned::AIRPORT || p->type() == AVPositioned::HELIPORT
                || p->type() == AVPositioned::SEAPORT))
        return {};
    return KSSharedPtr<AVAirport>(static_cast<AVAirport*>(p));
}

AVRunway* runwayOf(emRef v)
{
    // Null for anything but a runway. The setters and procedure.route use that to tell a runway
    // argument from the other kinds they take.
    AVPositioned* p = positionedGhost(v);
    return p && p->type() == AVPositioned::RUNWAY ? static_cast<AVRunway*>(p) : nullptr;
}

WayptRef newWayptOn(AVPositioned* p)
{
    // A runway gets its own waypoint class, and every other object becomes a navaid waypoint. `p`
    // must not be null.
    if (p->type() == AVPositioned::RUNWAY)
        return new RunwayWaypt(KSSharedPtr<AVRunway>(static_cast<AVRunway*>(p)), nullptr);
    return new NavaidWaypoint(AVPositionedRef(p), nullptr);
}

// A waypoint from a waypoint or leg ghost, or a new one on a positioned ghost's object.
WayptRef wayptFromArg(emRef v)
{
    // A waypoint or leg ghost yields the very waypoint it stands on, not a copy. A positioned
    // ghost makes a new waypoint at every call, so two calls with the same ghost give two
    // different waypoints.
    if (Waypt* w = wayptGhost(v))
        return WayptRef(w);
    if (AVPositioned* p = positionedGhost(v))
        return newWayptOn(p);
    return {};
}

// The object of a positioned ghost, or the object a waypoint or leg ghost stands on.
AVPositionedRef positionedFromArg(emRef v)
{
    // Used where the object matters and not the waypoint, as for airway membership. The result can
    // be empty, and callers test it before use.
    if (AVPositioned* p = positionedGhost(v))
        return AVPositionedRef(p);
    if (Waypt* w = wayptGhost(v))
        return w->source();
    return {};
}

// ---- Waypoint members ----

const char* waypointGhostGetMember(emContext* c, Waypt* wpt, const std::string& k, emRef* out)
{
    // The answer follows the getters' rule: an empty text means that the name was found and *out
    // is set, nullptr that the name is unknown. Legs pass their unknown names on to this function
    // too, so what is added here appears on both kinds of ghost.
    const std::string type = wpt->type();
    if (k == "wp_name" || k == "id") {
        *out = newText(c, wpt->ident());
    } else if (k == "wp_type") {
        *out = newText(c, type);
    } else if (k == "wp_role") {
        *out = wayptFlagToEmber(c, wpt->flags());
    } else if (k == "wp_lat" || k == "lat") {
        *out = emNum(wpt->position().getLatitudeDeg());
    } else if (k == "wp_lon" || k == "lon") {
        *out = emNum(wpt->position().getLongitudeDeg());
    } else if (k == "wp_parent_name") {
        *out = wpt->owner() ? newText(c, wpt->owner()->ident()) : emNil();
    } else if (k == "wp_parent") {
        // The owner is known only by its base class, so its real kind decides which ghost is made.
        // An owner that is neither procedure nor airway gives nil.
        RouteBase* owner = wpt->owner();
        if (auto* proc = dynamic_cast<Procedure*>(owner))
            *out = ghostForProcedure(c, proc);
        else if (auto* awy = dynamic_cast<Airway*>(owner))
            *out = ghostForAirway(c, awy);
        else
            *out = emNil();
    } else if (k == "fly_type") {
        *out = newText(c, type == "hold" ? "Hold" : wpt->flag(WayptFlag::overflight) ? "flyOver" : "flyBy");
    } else if (k == "heading_course") {
        *out = emNum(wpt->headingRadialDeg());
    } else if (k == "navaid") {
        AVPositionedRef src = wpt->source();
        *out = src && (AVPositioned::isNavaidType(src.get()) || src->type() == AVPositioned::FIX)
                   ? ghostForPositioned(c, src.get())
                   : emNil();
    } else if (k == "airport") {
        // A waypoint on a runway answers with the airport of that runway, and one on an airport
        // with the airport itself. Everything else has no airport.
        AVPositionedRef src = wpt->source();
        if (src && src->type() == AVPositioned::RUNWAY)
            *out = ghostForPositioned(c, static_cast<AVRunway*>(src.get())->airport().get());
        else if (src && AVPositioned::isAirportType(src.get()))
            *out = ghostForPositioned(c, src.get());
        else
            *out = emNil();
    } else if (k == "runway") {
        AVPositionedRef src = wpt->source();
        *out = src && src->type() == AVPositioned::RUNWAY ? ghostForPositioned(c, src.get()) : emNil();
    } else if (k == "airway") {
        auto* via = type == "via" ? dynamic_cast<Via*>(wpt) : nullptr;
        *out = via ? ghostForAirway(c, via->airway().get()) : emNil();
    } else if (k == "hidden") {
        *out = emNum(wpt->flag(WayptFlag::hidden) ? 1 : 0);
    } else if (type == "hold") {
        // The type name has been tested, which is what allows the static cast. `hold_is_time` is
        // the opposite of `hold_is_distance`, as both read one flag. The two radial names give the
        // same value, but only `hold_heading_radial_deg` can be assigned.
        auto* hold = static_cast<Hold*>(wpt);
        if (k == "hold_is_left_handed")
            *out = emNum(hold->isLeftHanded() ? 1 : 0);
        else if (k == "hold_is_distance")
            *out = emNum(hold->isDistance() ? 1 : 0);
        else if (k == "hold_is_time")
            *out = emNum(hold->isDistance() ? 0 : 1);
        else if (k == "hold_inbound_radial" || k == "hold_heading_radial_deg")
            *out = emNum(hold->inboundRadial());
        else if (k == "hold_time_or_distance")
            *out = emNum(hold->timeOrDistance());
        else
            return nullptr;
    } else {
        return nullptr;
    }
    return "";
}

// True when the name was handled.
bool waypointGhostSetMember(emContext* c, Waypt* wpt, const std::string& k, emRef value)
{
    if (k == "wp_role") {
        if (!emIsString(value))
            emRuntimeError(c, "wp_role must be a string");
        // A waypoint that belongs to a procedure or airway keeps the role it has there; only free
        // waypoints can be given one.
        if (wpt->owner())
            emRuntimeError(c, "cannot override wp_role on waypoint with parent");
        const uint16_t bit = wayptFlagFromString(textOf(value));
        // 0 means that the text is none of the five role names. It is refused here, since setting
        // no bit at all would look like success.
        if (!bit)
            emRuntimeError(c, "unrecognized wp_role value %s", textOf(value).c_str());
        wpt->setFlag(bit, true);
        return true;
    }
    if (k == "fly_type") {
        if (!emIsString(value))
            emRuntimeError(c, "fly_type must be a string");
        // Only the exact text "flyOver" sets the flag; "flyBy" and any other text clear it.
        wpt->setFlag(WayptFlag::overflight, textOf(value) == "flyOver");
        return true;
    }
    if (k == "hidden") {
        if (!emIsNum(value))
            emRuntimeError(c, "wpt.hidden must be a number");
        // Truncated before the test, so 0.9 still counts as not hidden.
        wpt->setFlag(WayptFlag::hidden, wholeNumber(value.u.num) != 0);
        return true;
    }
    // The names below exist on holds alone. On any other waypoint false tells the caller that
    // nothing was changed.
    if (wpt->type() != "hold")
        return false;
    auto* hold = static_cast<Hold*>(wpt);
    if (k == "hold_heading_radial_deg") {
        // NaN and infinities are numbers to the script language, so they need their own test
        // before they reach the hold's geometry.
        if (!emIsNum(value) || !std::isfinite(value.u.num))
            emRuntimeError(c, "set hold_heading_radial_deg: invalid hold radial");
        hold->setHoldRadial(value.u.num);
    } else if (k == "hold_is_left_handed") {
        if (!emIsNum(value))
            emRuntimeError(c, "hold_is_left_handed must be a number");
        // Zero and negative numbers mean right-handed, and so does 0.5, which truncates to 0.
        if (wholeNumber(value.u.num) > 0)
            hold->setLeftHanded();
        else
            hold->setRightHanded();
    }
    return true;
}

// Fits the untyped getter of the ghost layer to the typed one. The cast is valid because this
// function is installed for the waypoint kind alone.
const char* waypointGetMemberAdapter(emContext* c, void* g, emRef key, emRef* out)
{
    return waypointGhostGetMember(c, static_cast<Waypt*>(g), keyText(key), out);
}

void waypointSetMemberAdapter(emContext* c, void* g, emRef key, emRef value)
{
    waypointGhostSetMember(c, static_cast<Waypt*>(g), keyText(key), value);
}

// ---- Leg members and methods ----

Waypt* wayptOfMe(emRef me)
{
    // Takes a leg as well as a waypoint ghost, so the functions below also work when a script
    // calls them on a waypoint.
    return wayptGhost(me);
}

// On a leg `airport` is a function to call, while on a waypoint it is a plain value. Both end in
// the same lookup, so they cannot drift apart; a waypoint with no airport gives nil.
emRef f_leg_airport(emContext* c, emRef me, int, emRef*)
{
    Waypt* w = wayptOfMe(me);
    if (!w)
        emRuntimeError(c, "flightplan-leg.airport() called, but can't find the underlying waypoint for the flightplan-leg object");
    emRef out = emNil();
    waypointGhostGetMember(c, w, "airport", &out);
    return out;
}

emRef f_leg_navaid(emContext* c, emRef me, int, emRef*)
{
    Waypt* w = wayptOfMe(me);
    if (!w)
        emRuntimeError(c, "flightplan-leg.navaid() called, but can't find the underlying waypoint for the flightplan-leg object");
    emRef out = emNil();
    waypointGhostGetMember(c, w, "navaid", &out);
    return out;
}

// The same arrangement as for the airport: a call on the leg, answered by the waypoint's member,
// and nil where the waypoint does not stand on a runway.
emRef f_leg_runway(emContext* c, emRef me, int, emRef*)
{
    Waypt* w = wayptOfMe(me);
    if (!w)
        emRuntimeError(c, "flightplan-leg.runway() called, but can't find the underlying waypoint for the flightplan-leg object");
    emRef out = emNil();
    waypointGhostGetMember(c, w, "runway", &out);
    return out;
}

const char* legGhostGetMember(emContext* c, void* g, emRef key, emRef* out)
{
    auto* leg = static_cast<FlightPlan::Leg*>(g);
    // The leg's methods are asked for by name first: straight to "parents" with them.
    static const MemberNames methods = {"setSpeed", "setAltitude", "path", "courseAndDistanceFrom"};
    // The list is a shortcut and not the definition of the methods. For a leg with a waypoint, an
    // unlisted method also ends as nullptr, only after all the comparisons below.
    if (methods.knows(key))
        return nullptr;
    const std::string k = keyText(key);
    if (k == "parents") {
        *out = parentsOf(c, legParents);
    } else if (k == "index") {
        *out = emNum(leg->owner() ? leg->index() : -1);
    } else if (k == "alt_cstr") {
        *out = emNum(leg->altitudeFt());
    } else if (k == "alt_cstr_type") {
        *out = routeRestrictionToEmber(c, leg->altitudeRestriction());
    } else if (k == "speed_cstr") {
        *out = emNum(isMachRestrict(leg->speedRestriction()) ? leg->speedMach() : double(leg->speed()));
    } else if (k == "speed_cstr_type") {
        *out = routeRestrictionToEmber(c, leg->speedRestriction());
    } else if (k == "leg_distance") {
        *out = emNum(leg->distanceNm());
    } else if (k == "leg_bearing") {
        *out = emNum(leg->courseDeg());
    } else if (k == "distance_along_route") {
        *out = emNum(leg->distanceAlongRoute());
    } else if (k == "airport") {
        *out = emNewFunc(c, emNewCCode(c, f_leg_airport));
    } else if (k == "navaid") {
        *out = emNewFunc(c, emNewCCode(c, f_leg_navaid));
    } else if (k == "runway") {
        *out = emNewFunc(c, emNewCCode(c, f_leg_runway));
    } else if (k == "hold_count") {
        *out = emNum(leg->holdCount());
    } else {
        // Names the leg does not know are asked of its waypoint, so `wp_name`, `lat` or `fly_type`
        // can be read from a leg directly. Names handled above hide those of the waypoint, which
        // is how `airport`, `navaid` and `runway` become functions here.
        if (!leg->waypoint())
            emRuntimeError(c, "leg ghost member fetched, but no underlying waypoint object found");
        return waypointGhostGetMember(c, leg->waypoint().get(), k, out);
    }
    return "";
}

void legGhostSetMember(emContext* c, void* g, emRef key, emRef value)
{
    auto* leg = static_cast<FlightPlan::Leg*>(g);
    const std::string k = keyText(key);
    if (k == "hold_count") {
        // Handled before anything is passed to the waypoint, because the count belongs to the leg.
        // A refusal by the leg becomes a script error, so a script does not go on believing that
        // the hold was set.
        if (!emIsNum(value))
            emRuntimeError(c, "hold_count must be a number");
        if (!leg->setHoldCount(wholeNumber(value.u.num)))
            emRuntimeError(c, "unable to set hold on leg waypoint: maybe unsuitable waypt type?");
        return;
    }
    // Has to come before the waypoint's setter, which knows this name only on a hold. It is the
    // one assignment that converts; `hold_is_left_handed` on an ordinary waypoint changes nothing.
    if (k == "hold_heading_radial_deg" && !leg->convertWaypointToHold())
        emRuntimeError(c, "couldn't convert leg waypoint into a hold");
    // The waypoint is fetched after a possible conversion, so the value goes to the hold and not
    // to the waypoint it replaced. The plan is told only if the name was handled and the leg still
    // belongs to a plan.
    if (waypointGhostSetMember(c, leg->waypoint().get(), k, value) && leg->owner())
        leg->markWaypointDirty();
}

FlightPlan::Leg* legOfMe(emContext* c, emRef me, const char* error)
{
    // emRuntimeError does not return, so callers get a leg that is not null. The message comes
    // from the caller and names the method the script used.
    FlightPlan::Leg* leg = legGhost(me);
    if (!leg)
        emRuntimeError(c, "%s", error);
    return leg;
}

emRef f_leg_setSpeed(emContext* c, emRef me, int argc, emRef* args)
{
    FlightPlan::Leg* leg = legOfMe(c, me, "leg.setSpeed called on non-flightplan-leg object");
    if (argc < 1)
        emRuntimeError(c, "bad arguments to setSpeed");
    // These starting values are what a nil argument leaves in place: setSpeed(nil) removes the
    // restriction, while setSpeed(250, "at") sets one. Nothing is changed on the leg until all
    // arguments have been accepted.
    RouteRestriction kind = RouteRestriction::none;
    double value = 0;
    if (!emIsNil(args[0])) {
        const emRef n = emNumValue(args[0]);
        // A value that is no number (NaN and infinities included) is refused rather than set
        // as a restriction at 0.
        if (emIsNil(n) || !std::isfinite(n.u.num) || argc < 2 || !emIsString(args[1]))
            emRuntimeError(c, "bad arguments to setSpeed");
        value = n.u.num;
        kind = routeRestrictionFromEmber(args[1]);
    }
    leg->setSpeed(kind, value);
    return emNil();
}

emRef f_leg_setAltitude(emContext* c, emRef me, int argc, emRef* args)
{
    FlightPlan::Leg* leg = legOfMe(c, me, "leg.setAltitude called on non-flightplan-leg object");
    if (argc < 1)
        emRuntimeError(c, "bad arguments to setleg.setAltitude");
    RouteRestriction kind = RouteRestriction::none;
    double value = 0;
    if (!emIsNil(args[0])) {
        const emRef n = emNumValue(args[0]);
        if (emIsNil(n) || !std::isfinite(n.u.num) || argc < 2)
            emRuntimeError(c, "bad arguments to leg.setAltitude");
        value = n.u.num;
        kind = routeRestrictionFromEmber(args[1]);
    }
    // Altitudes are stored as whole numbers, so 4999.9 becomes 4999. The speed above is passed on
    // as a double, because a Mach number would lose its meaning without its fraction.
    leg->setAltitude(kind, wholeNumber(value));
    return emNil();
}

emRef f_leg_path(emContext* c, emRef me, int, emRef*)
{
    FlightPlan::Leg* leg = legOfMe(c, me, "leg.path called on non-flightplan-leg object");
    // The path is computed from the whole plan, so a leg that a script still holds after its
    // removal has none.
    if (!leg->owner())
        emRuntimeError(c, "leg.path called on a leg that belongs to no flightplan");
    // Built anew at each call from the plan as it is now. A script that needs the points
    // repeatedly should keep the returned vector.
    const RoutePath path(leg->owner());
    const std::vector<KSGeod> points = path.pathForIndex(leg->index());
    emRef v = emNewVector(c);
    for (const KSGeod& p : points)
        emVec_append(v, geodHash(c, p));
    return v;
}

emRef f_leg_courseAndDistanceFrom(emContext* c, emRef me, int argc, emRef* args)
{
    FlightPlan::Leg* leg = legOfMe(c, me, "leg.courseAndDistanceFrom called on non-flightplan-leg object");
    if (!leg->owner())
        emRuntimeError(c, "leg.courseAndDistanceFrom called on a leg that belongs to no flightplan");
    // The start point is read from the script's arguments; the end point is the place of this leg
    // on the computed path, which is why the plan is needed here too.
    KSGeod from = KSGeod::fromDegM(0, 0, 0);
    geodFromArgs(args, 0, argc, from);
    const RoutePath path(leg->owner());
    const KSGeod to = path.positionForIndex(leg->index());
    double course = 0, reverse = 0, distance = 0;
    // A failed or non-finite solution becomes a script error, so that NaN does not travel on into
    // the script's own sums.
    if (!KSGeodesy::inverse(from, to, course, reverse, distance) || !std::isfinite(course) || !std::isfinite(distance))
        emRuntimeError(c, "leg.courseAndDistanceFrom: no solution");
    emRef v = emNewVector(c);
    emVec_append(v, emNum(course));
    // The answer is [course, distance], with the distance turned from metres into nautical miles.
    // The reverse course is computed along the way and dropped.
    emVec_append(v, emNum(distance * kMetresToNm));
    return v;
}

// ---- Procedure and airway ghosts ----

emRef procedureTypeToEmber(emContext* c, ProcedureType type)
{
    // The four kinds of approach share the name "IAP", and the `radio` member tells them apart:
    // type 1 reads as "IAP" with radio "ILS", while a SID reads as "sid" with radio nil.
    switch (int(type)) {
    case 1:
    case 2:
    case 3:
    case 4: return newText(c, "IAP");
    case 5: return newText(c, "sid");
    case 6: return newText(c, "star");
    case 7: return newText(c, "transition");
    case 8: return newText(c, "rwy_transition");
    default: return emNil();
    }
}

emRef approachRadioToEmber(emContext* c, ProcedureType type)
{
    // Only the values 1 to 4 are approaches, so departures, arrivals and transitions answer nil.
    switch (int(type)) {
    case 1: return newText(c, "ILS");
    case 2: return newText(c, "VOR");
    case 3: return newText(c, "NDB");
    case 4: return newText(c, "RNAV");
    default: return emNil();
    }
}

emRef textVector(emContext* c, const std::vector<std::string>& list)
{
    emRef v = emNewVector(c);
    for (const std::string& s : list)
        emVec_append(v, newText(c, s));
    return v;
}

const char* procedureGhostGetMember(emContext* c, void* g, emRef key, emRef* out)
{
    auto* proc = static_cast<Procedure*>(g);
    const std::string k = keyText(key);
    const ProcedureType type = proc->type();
    if (k == "parents") {
        *out = parentsOf(c, procedureParents);
    } else if (k == "id") {
        *out = newText(c, proc->ident());
    } else if (k == "airport") {
        *out = ghostForPositioned(c, proc->airport());
    } else if (k == "tp_type") {
        *out = procedureTypeToEmber(c, type);
    } else if (k == "radio") {
        *out = approachRadioToEmber(c, type);
    } else if (k == "runways") {
        // Runways are given by name and not as ghosts. Empty references are passed over, so the
        // vector can be shorter than the native list.
        emRef v = emNewVector(c);
        for (const RunwayRef& r : proc->runways())
            if (r)
                emVec_append(v, newText(c, r->ident()));
        *out = v;
    } else if (k == "transitions") {
        // Approaches keep their transitions in one class, departures and arrivals in another, so
        // the type decides the cast. A transition has none of its own and answers nil.
        if (Approach::isApproach(type))
            *out = textVector(c, static_cast<Approach*>(proc)->transitionIdents());
        else if (type == ProcedureType::Sid || type == ProcedureType::Star)
            *out = textVector(c, static_cast<ArrivalDeparture*>(proc)->transitionIdents());
        else
            *out = emNil();
    } else {
        return nullptr;
    }
    return "";
}

emRef f_procedure_transition(emContext* c, emRef me, int argc, emRef* args)
{
    Procedure* proc = procedureGhost(me);
    if (!proc)
        emRuntimeError(c, "procedure.transition called on non-procedure object");
    const ProcedureType type = proc->type();
    const bool approach = Approach::isApproach(type);
    // Only these types have named transitions. The test also guards the casts below, where
    // everything that is no approach is taken for an ArrivalDeparture.
    if (!approach && type != ProcedureType::Sid && type != ProcedureType::Star)
        emRuntimeError(c, "procedure.transition called on non-SID or -STAR");
    if (argc < 1 || !emIsString(args[0]))
        emRuntimeError(c, "Missing required arg #0");
    const std::string name = textOf(args[0]);
    TransitionRef t = approach ? static_cast<Approach*>(proc)->findTransitionByName(name)
                               : static_cast<ArrivalDeparture*>(proc)->findTransitionByName(name);
    // An unknown name gives an empty reference and so nil; a script can probe for a transition
    // without having to catch an error.
    return ghostForProcedure(c, t.get());
}

TransitionRef transitionOf(emRef v)
{
    // Accepts en-route transitions and type 8, the one reported as "rwy_transition". Any other
    // value gives an empty reference, which callers read as "not a transition".
    Procedure* p = procedureGhost(v);
    return p && (p->type() == ProcedureType::EnrouteTransition || int(p->type()) == 8)
               ? TransitionRef(static_cast<Transition*>(p))
               : TransitionRef();
}

emRef f_procedure_route(emContext* c, emRef me, int argc, emRef* args)
{
    Procedure* proc = procedureGhost(me);
    if (!proc)
        emRuntimeError(c, "procedure.route called on non-procedure object");
    // The runway is optional and comes first, and `next` is the position of whatever follows it.
    // For route(runway, transition) it is 1, for route(transition) it is 0.
    AVRunway* runway = argc > 0 ? runwayOf(args[0]) : nullptr;
    const int next = runway ? 1 : 0;
    const ProcedureType type = proc->type();
    WayptVec out;
    if (Approach::isApproach(type)) {
        auto* app = static_cast<Approach*>(proc);
        bool ok = false;
        // A procedure ghost is taken as a transition, anything else as the waypoint at which the
        // approach is entered. With no further argument the entry is empty. A runway given first
        // is only stepped over here, as it is not passed to the approach.
        if (next < argc && procedureGhost(args[next])) {
            ok = app->routeWithTransition(transitionOf(args[next]), out);
        } else {
            const WayptRef entry = next < argc ? wayptFromArg(args[next]) : WayptRef();
            ok = app->route(entry, out);
        }
        return ok ? wayptsToEmber(c, out) : emNil();
    }
    if (type == ProcedureType::Sid || type == ProcedureType::Star) {
        auto* ad = static_cast<ArrivalDeparture*>(proc);
        // An argument that is no transition counts as none given. Runway and transition may both
        // be empty; whether a route exists without them is up to the procedure, and a failure
        // gives nil.
        const TransitionRef transition = next < argc ? transitionOf(args[next]) : TransitionRef();
        if (!ad->route(RunwayRef(runway), transition, out)) {
            KS_LOG(KS_EMBER, KS_WARN, "procedure.route failed for ArrivalDeparture somehow");
            return emNil();
        }
        return wayptsToEmber(c, out);
    }
    emRuntimeError(c, "procedure.route called on unsuitable procedure type");
}

const char* airwayGhostGetMember(emContext* c, void* g, emRef key, emRef* out)
{
    auto* awy = static_cast<Airway*>(g);
    const std::string k = keyText(key);
    if (k == "parents") {
        *out = parentsOf(c, airwayParents);
    } else if (k == "id") {
        *out = newText(c, awy->ident());
    } else if (k == "level") {
        // A network number other than 1, 2 and 3 gives nil.
        const int level = awy->network();
        *out = level == 1 ? newText(c, "low") : level == 2 ? newText(c, "high") : level == 3 ? newText(c, "both") : emNil();
    } else {
        return nullptr;
    }
    return "";
}

emRef f_airway_contains(emContext* c, emRef me, int argc, emRef* args)
{
    Airway* awy = airwayGhost(me);
    if (!awy)
        emRuntimeError(c, "airway.contains called on non-airway object");
    if (argc < 1)
        emRuntimeError(c, "missing arg to airway.contains");
    // An argument that stands on no object answers 0, the same as an object that is not on the
    // airway.
    const AVPositionedRef p = positionedFromArg(args[0]);
    return emNum(p && awy->containsNavaid(p.get()) ? 1 : 0);
}

// ---- Flight-plan members ----

const char* flightplanGhostGetMember(emContext* c, void* g, emRef key, emRef* out)
{
    // Each method call on a plan asks for "parents" first, so this is answered before anything
    // else is looked at.
    if (isParentsKey(key)) {
        *out = flightPlanParents;
        return "";
    }
    // Turns method names and unknown names away before a std::string is made and the long chain of
    // comparisons is entered.
    if (!flightPlanMembers().knows(key))
        return nullptr;
    auto* fp = static_cast<FlightPlan*>(g);
    const std::string k = keyText(key);
    if (k == "parents")
        *out = parentsOf(c, flightPlanParents);
    else if (k == "id")
        *out = newText(c, fp->ident());
    else if (k == "departure")
        *out = ghostForPositioned(c, fp->departureAirport().get());
    else if (k == "destination")
        *out = ghostForPositioned(c, fp->destinationAirport().get());
    else if (k == "departure_runway")
        *out = ghostForPositioned(c, fp->departureRunway());
    else if (k == "destination_runway")
        *out = ghostForPositioned(c, fp->destinationRunway());
    else if (k == "sid")
        *out = ghostForProcedure(c, fp->sid().get());
    else if (k == "sid_trans")
        *out = ghostForProcedure(c, fp->sidTransition().get());
    else if (k == "star")
        *out = ghostForProcedure(c, fp->star().get());
    else if (k == "star_trans")
        *out = ghostForProcedure(c, fp->starTransition().get());
    else if (k == "approach")
        *out = ghostForProcedure(c, fp->approach().get());
    else if (k == "approach_trans")
        *out = ghostForProcedure(c, fp->approachTransition().get());
    else if (k == "current")
        *out = emNum(fp->currentIndex());
    else if (k == "aircraftCategory")
        *out = newText(c, fp->icaoAircraftCategory());
    else if (k == "followLegTrackToFix")
        *out = emNum(fp->followLegTrackToFix() ? 1 : 0);
    else if (k == "active")
        *out = emNum(fp->isActive() ? 1 : 0);
    else if (k == "cruiseAltitudeFt")
        *out = emNum(fp->cruiseAltitudeFt());
    else if (k == "cruiseFlightLevel")
        *out = emNum(fp->cruiseFlightLevel());
    else if (k == "cruiseSpeedKt")
        *out = emNum(fp->cruiseSpeedKnots());
    else if (k == "cruiseSpeedMach")
        *out = emNum(fp->cruiseSpeedMach());
    else if (k == "remarks")
        *out = newText(c, fp->remarks());
    else if (k == "callsign")
        *out = newText(c, fp->callsign());
    else if (k == "estimatedDurationMins")
        *out = emNum(fp->estimatedDurationMinutes());
    else if (k == "firstNonDepartureLeg")
        *out = emNum(fp->indexOfFirstNonDepartureWaypoint());
    else if (k == "firstArrivalLeg")
        *out = emNum(fp->indexOfFirstArrivalWaypoint());
    else if (k == "firstApproachLeg")
        *out = emNum(fp->indexOfFirstApproachWaypoint());
    else if (k == "destination_runway_leg")
        *out = emNum(fp->indexOfDestinationRunwayWaypoint());
    else if (k == "totalDistanceNm")
        *out = emNum(fp->totalDistanceNm());
    else
        return nullptr;
    return "";
}

const AVAirport& departureOf(emContext* c, FlightPlan* fp)
{
    // For the setters that look a procedure up by name, which is only possible once the plan has
    // an airport. The reference is valid while the plan keeps that airport.
    if (!fp->departureAirport())
        emRuntimeError(c, "flightplan: no departure airport");
    return *fp->departureAirport();
}

const AVAirport& destinationOf(emContext* c, FlightPlan* fp)
{
    // Arrivals and approaches are looked up at the destination, so its absence is reported here
    // before any search.
    if (!fp->destinationAirport())
        emRuntimeError(c, "flightplan: no destination airport");
    return *fp->destinationAirport();
}

void setSidMember(emContext* c, FlightPlan* fp, emRef value)
{
    // Takes a SID ghost, a transition ghost, the name of a SID at the departure airport, or nil. A
    // procedure of another type leaves this branch without a return and meets the error at the end
    // of the function.
    if (Procedure* p = procedureGhost(value)) {
        if (p->type() == ProcedureType::Sid) {
            // The second argument is an empty transition name: choosing a SID by itself names no
            // transition.
            fp->setSID(SIDRef(static_cast<SID*>(p)), std::string());
            return;
        }
        if (p->type() == ProcedureType::EnrouteTransition) {
            fp->setSID(static_cast<Transition*>(p));
            return;
        }
    } else if (emIsString(value)) {
        const AVAirport& apt = departureOf(c, fp);
        SIDRef sid = apt.findSIDWithIdent(textOf(value));
        // Raised before the plan is touched, so a misspelt name leaves the selected SID in place.
        if (!sid)
            emRuntimeError(c, "Unknown SID %s at %s", textOf(value).c_str(), apt.ident().c_str());
        fp->setSID(sid, std::string());
        return;
    } else if (emIsNil(value)) {
        fp->clearSID();
        return;
    }
    emRuntimeError(c, "bad argument type setting SID");
}

void setStarMember(emContext* c, FlightPlan* fp, emRef value)
{
    // The mirror of setSidMember for arrivals: the same four kinds of value, but names are looked
    // up at the destination airport. A departure ghost is refused by the error at the end.
    if (Procedure* p = procedureGhost(value)) {
        if (p->type() == ProcedureType::Star) {
            fp->setSTAR(STARRef(static_cast<STAR*>(p)), std::string());
            return;
        }
        if (p->type() == ProcedureType::EnrouteTransition) {
            fp->setSTAR(static_cast<Transition*>(p));
            return;
        }
    } else if (emIsString(value)) {
        const AVAirport& apt = destinationOf(c, fp);
        STARRef star = apt.findSTARWithIdent(textOf(value));
        if (!star)
            emRuntimeError(c, "Unknown STAR %s at %s", textOf(value).c_str(), apt.ident().c_str());
        fp->setSTAR(star, std::string());
        return;
    } else if (emIsNil(value)) {
        fp->clearSTAR();
        return;
    }
    emRuntimeError(c, "bad argument type setting STAR");
}

void setSidTransMember(emContext* c, FlightPlan* fp, emRef value)
{
    // A transition ghost is passed to the plan as it is, without a check against the SID now
    // selected.
    if (TransitionRef t = transitionOf(value)) {
        fp->setSID(t.get());
        return;
    }
    if (emIsNil(value)) {
        // nil takes the transition away and keeps the SID, by selecting the same SID again with no
        // transition named.
        fp->setSID(fp->sid(), std::string());
        return;
    }
    if (!emIsString(value))
        emRuntimeError(c, "bad argument type setting sid_trans");
    const std::string name = textOf(value);
    const AVAirport& apt = departureOf(c, fp);
    TransitionRef t;
    // With a SID selected, the name is searched in that SID alone. Without one, the airport is
    // asked for a SID with such a transition for the departure runway, so assigning `sid_trans`
    // alone can be enough to choose the departure.
    if (fp->sid()) {
        t = fp->sid()->findTransitionByName(name);
        if (!t)
            emRuntimeError(c, "No such transition %s for SID %s at %s", name.c_str(), fp->sid()->ident().c_str(),
                           apt.ident().c_str());
    } else {
        t = apt.selectSIDByTransition(fp->departureRunway(), name);
        if (!t)
            emRuntimeError(c, "Couldn't find SID transition to %s at %s", name.c_str(), apt.ident().c_str());
    }
    fp->setSID(t.get());
}

void setStarTransMember(emContext* c, FlightPlan* fp, emRef value)
{
    // Works as setSidTransMember does, for the arrival side: a ghost is taken directly, and nil
    // keeps the STAR without a transition.
    if (TransitionRef t = transitionOf(value)) {
        fp->setSTAR(t.get());
        return;
    }
    if (emIsNil(value)) {
        fp->setSTAR(fp->star(), std::string());
        return;
    }
    if (!emIsString(value))
        emRuntimeError(c, "bad argument type setting star_trans");
    const std::string name = textOf(value);
    const AVAirport& apt = destinationOf(c, fp);
    TransitionRef t;
    // A selected STAR limits the search to its own transitions; otherwise the destination airport
    // picks one by transition name for the destination runway.
    if (fp->star()) {
        t = fp->star()->findTransitionByName(name);
        if (!t)
            emRuntimeError(c, "No such transition %s for STAR %s at %s", name.c_str(), fp->star()->ident().c_str(),
                           apt.ident().c_str());
    } else {
        t = apt.selectSTARByTransition(fp->destinationRunway(), name);
        if (!t)
            emRuntimeError(c, "Couldn't find STAR transition to %s at %s", name.c_str(), apt.ident().c_str());
    }
    fp->setSTAR(t.get());
}

void setApproachMember(emContext* c, FlightPlan* fp, emRef value)
{
    // Any kind of approach is accepted, or a transition of the en-route type. Other procedures
    // fall through to the error at the end.
    if (Procedure* p = procedureGhost(value)) {
        if (Approach::isApproach(p->type())) {
            fp->setApproach(ApproachRef(static_cast<Approach*>(p)), std::string());
            return;
        }
        if (p->type() == ProcedureType::EnrouteTransition) {
            fp->setApproach(static_cast<Transition*>(p));
            return;
        }
    } else if (emIsString(value)) {
        const AVAirport& apt = destinationOf(c, fp);
        ApproachRef app = apt.findApproachWithIdent(textOf(value));
        // An unknown ident keeps the selected approach: a typo should not drop it silently.
        if (!app)
            emRuntimeError(c, "Unknown approach %s at %s", textOf(value).c_str(), apt.ident().c_str());
        fp->setApproach(app, std::string());
        return;
    } else if (emIsNil(value)) {
        // Selecting an empty reference is how the approach is removed; unlike for SID and STAR, no
        // separate clearing call is used.
        fp->setApproach(ApproachRef(), std::string());
        return;
    }
    emRuntimeError(c, "bad argument type setting approach");
}

void setApproachTransMember(emContext* c, FlightPlan* fp, emRef value)
{
    if (TransitionRef t = transitionOf(value)) {
        fp->setApproach(t.get());
        return;
    }
    if (emIsNil(value)) {
        fp->setApproach(fp->approach(), std::string());
        return;
    }
    if (!emIsString(value))
        emRuntimeError(c, "bad argument type setting approach_trans");
    // There is no search by transition name as there is for SID and STAR, so the approach has to
    // be chosen first.
    if (!fp->approach())
        emRuntimeError(c, "No approach selected, can't set approach_trans");
    const std::string name = textOf(value);
    TransitionRef t = fp->approach()->findTransitionByName(name);
    if (!t)
        emRuntimeError(c, "No such transition %s for approach %s at %s", name.c_str(), fp->approach()->ident().c_str(),
                       fp->destinationAirport() ? fp->destinationAirport()->ident().c_str() : "");
    fp->setApproach(t.get());
}

void flightplanGhostSetMember(emContext* c, void* g, emRef key, emRef value)
{
    auto* fp = static_cast<FlightPlan*>(g);
    const std::string k = keyText(key);
    // The numeric settings below, from `followLegTrackToFix` on, ignore a value that is no number,
    // while texts of the wrong kind raise an error. `current` is the exception among the numbers,
    // as a bad index is refused.
    const bool number = emIsNum(value);
    if (k == "id") {
        if (!emIsString(value))
            emRuntimeError(c, "flightplan.id must be a string");
        fp->setIdent(textOf(value));
    } else if (k == "current") {
        // Written with negated comparisons so that NaN, which fails every comparison, is refused
        // too. With 3 legs, -1 to just under 3 is accepted and 2.7 selects leg 2; -1 means no
        // current leg.
        if (!number || !(value.u.num >= -1) || !(value.u.num < fp->numLegs()))
            emRuntimeError(c, "flightplan.current must be a valid index or -1");
        fp->setCurrentIndex(wholeNumber(value.u.num));
    } else if (k == "departure") {
        // An airport ghost chooses the airport, a runway ghost goes to the overload for runways,
        // and nil clears the departure. Airports are tried first, but the two tests exclude each
        // other, so the order does not matter.
        if (KSSharedPtr<AVAirport> apt = airportOf(value))
            fp->setDeparture(apt);
        else if (AVRunway* rwy = runwayOf(value))
            fp->setDeparture(rwy);
        else if (emIsNil(value))
            fp->clearDeparture();
        else
            emRuntimeError(c, "bad argument type setting departure");
    } else if (k == "destination") {
        if (KSSharedPtr<AVAirport> apt = airportOf(value))
            fp->setDestination(apt);
        else if (AVRunway* rwy = runwayOf(value))
            fp->setDestination(rwy);
        else if (emIsNil(value))
            fp->clearDestination();
        else
            emRuntimeError(c, "bad argument type setting destination");
    } else if (k == "departure_runway") {
        // nil is refused here, whereas `destination_runway` below accepts it to drop the runway.
        AVRunway* rwy = runwayOf(value);
        if (!rwy)
            emRuntimeError(c, "bad argument type setting departure runway");
        fp->setDeparture(rwy);
    } else if (k == "destination_runway") {
        AVRunway* rwy = runwayOf(value);
        if (rwy)
            fp->setDestination(rwy);
        else if (emIsNil(value))
            fp->setDestination(static_cast<AVRunway*>(nullptr));  // the airport stays
        else
            emRuntimeError(c, "bad argument type setting destination runway");
    } else if (k == "sid") {
        setSidMember(c, fp, value);
    } else if (k == "sid_trans") {
        setSidTransMember(c, fp, value);
    } else if (k == "star") {
        setStarMember(c, fp, value);
    } else if (k == "star_trans") {
        setStarTransMember(c, fp, value);
    } else if (k == "approach") {
        setApproachMember(c, fp, value);
    } else if (k == "approach_trans") {
        setApproachTransMember(c, fp, value);
    } else if (k == "aircraftCategory") {
        if (!emIsString(value))
            emRuntimeError(c, "aircraftCategory must be a string");
        fp->setIcaoAircraftCategory(textOf(value));
    } else if (k == "followLegTrackToFix") {
        if (number)
            fp->setFollowLegTrackToFix(value.u.num != 0);
    } else if (k == "cruiseAltitudeFt") {
        // The cruise numbers other than Mach are truncated to whole numbers and held in the range
        // of int: 35000.9 is stored as 35000.
        if (number)
            fp->setCruiseAltitudeFt(wholeNumber(value.u.num));
    } else if (k == "cruiseFlightLevel") {
        if (number)
            fp->setCruiseFlightLevel(wholeNumber(value.u.num));
    } else if (k == "cruiseSpeedKt") {
        if (number)
            fp->setCruiseSpeedKnots(wholeNumber(value.u.num));
    } else if (k == "cruiseSpeedMach") {
        if (number)
            fp->setCruiseSpeedMach(value.u.num);
    } else if (k == "callsign") {
        if (!emIsString(value))
            emRuntimeError(c, "flightplan.callsign must be a string");
        fp->setCallsign(textOf(value));
    } else if (k == "remarks") {
        if (!emIsString(value))
            emRuntimeError(c, "flightplan.remarks must be a string");
        fp->setRemarks(textOf(value));
    } else if (k == "estimatedDurationMins") {
        if (number)
            fp->setEstimatedDurationMinutes(wholeNumber(value.u.num));
    }
}

// ---- Flight-plan methods ----

void attachPendingDelegates(FlightPlan* plan);

FlightPlan* planOfMe(emContext* c, emRef me, const char* error)
{
    // The common entry of the plan's methods. It either gives a plan that is not null or raises
    // the caller's message, so the methods go on without a test.
    FlightPlan* fp = flightPlanGhost(me);
    if (!fp)
        emRuntimeError(c, "%s", error);
    return fp;
}

void requireArgs(emContext* c, int argc, int needed)
{
    // With fewer arguments than needed, argc is the position of the first missing one: a call
    // without arguments reports #0.
    if (argc < needed)
        emRuntimeError(c, "Missing required arg #%d", argc);
}

emRef legGhostAt(emContext* c, FlightPlan* fp, int index)
{
    // An index outside the plan gives nil and no error, so scripts can walk along the legs until
    // they meet nil. -1, the index of a plan without a current leg, ends here as well.
    if (index < 0 || index >= fp->numLegs())
        return emNil();
    return ghostForLeg(c, fp->legAtIndex(index).get());
}

emRef f_fp_getWP(emContext* c, emRef me, int argc, emRef* args)
{
    FlightPlan* fp = planOfMe(c, me, "flightplan.getWP called on non-flightplan object");
    bool valid = true;
    // Without an argument the current leg is meant. NaN gives nil, since it must not be taken for
    // leg 0.
    const int index = argc > 0 ? indexArg(args[0], valid) : fp->currentIndex();
    return valid ? legGhostAt(c, fp, index) : emNil();
}

emRef f_fp_currentWP(emContext* c, emRef me, int argc, emRef* args)
{
    FlightPlan* fp = planOfMe(c, me, "flightplan.currentWP called on non-flightplan object");
    bool valid = true;
    // The offset counts from the current leg: with leg 2 current, currentWP(1) gives leg 3 and
    // currentWP(-1) gives leg 1.
    const int offset = argc > 0 ? indexArg(args[0], valid) : 0;
    return valid ? legGhostAt(c, fp, fp->currentIndex() + offset) : emNil();
}

emRef f_fp_nextWP(emContext* c, emRef me, int, emRef*)
{
    FlightPlan* fp = planOfMe(c, me, "flightplan.nextWP called on non-flightplan object");
    // With no next leg the pointer is null, and the script gets nil.
    return ghostForLeg(c, fp->nextLeg().get());
}

emRef f_fp_numWaypoints(emContext* c, emRef me, int, emRef*)
{
    return emNum(planOfMe(c, me, "flightplan.numWaypoints called on non-flightplan object")->numLegs());
}

emRef f_fp_numRemainingWaypoints(emContext* c, emRef me, int, emRef*)
{
    FlightPlan* fp = planOfMe(c, me, "flightplan.f_flightplan_numRemainingWaypoints called on non-flightplan object");
    const int current = fp->currentIndex();
    // The current leg is counted among the remaining ones: with 5 legs and leg 2 current the
    // answer is 3. With no current leg all of them remain.
    return emNum(current >= 0 ? fp->numLegs() - current : fp->numLegs());
}

emRef f_fp_appendWP(emContext* c, emRef me, int argc, emRef* args)
{
    FlightPlan* fp = planOfMe(c, me, "flightplan.appendWP called on non-flightplan object");
    requireArgs(c, argc, 1);
    Waypt* w = wayptGhost(args[0]);
    if (!w)
        emRuntimeError(c, "flightplan.appendWP expects a waypoint or leg");
    // Read before the insertion: the old number of legs is the index at which the new leg will
    // stand, and that is returned to the script.
    const int index = fp->numLegs();
    fp->insertWayptAtIndex(WayptRef(w), index);
    return emNum(index);
}

emRef insertWP(emContext* c, FlightPlan* fp, int argc, emRef* args, int shift)
{
    requireArgs(c, argc, 1);
    Waypt* w = wayptGhost(args[0]);
    // A value that is no waypoint gives nil here, whereas appendWP raises an error for it.
    if (!w)
        return emNil();
    int index = argc >= 2 && emIsNum(args[1]) ? wholeNumber(args[1].u.num) : -1;
    index += shift;
    // The script gets a ghost of the new leg, not of the waypoint it passed in, so it can go on to
    // set restrictions on it.
    return ghostForLeg(c, fp->insertWayptAtIndex(WayptRef(w), index).get());
}

emRef f_fp_insertWP(emContext* c, emRef me, int argc, emRef* args)
{
    return insertWP(c, planOfMe(c, me, "flightplan.insertWP called on non-flightplan object"), argc, args, 0);
}

emRef f_fp_insertWPAfter(emContext* c, emRef me, int argc, emRef* args)
{
    return insertWP(c, planOfMe(c, me, "flightplan.insertWPAfter called on non-flightplan object"), argc, args, 1);
}

emRef f_fp_deleteWP(emContext* c, emRef me, int argc, emRef* args)
{
    FlightPlan* fp = planOfMe(c, me, "flightplan.deleteWP called on non-flightplan object");
    // Numeric strings are refused here, unlike in getWP: a misread text must not delete leg 0.
    if (argc < 1 || !emIsNum(args[0]))
        emRuntimeError(c, "bad argument to flightplan.deleteWP");
    fp->removeAtIndex(wholeNumber(args[0].u.num));
    return emNil();
}

emRef f_fp_insertWaypoints(emContext* c, emRef me, int argc, emRef* args)
{
    FlightPlan* fp = planOfMe(c, me, "flightplan.insertWaypoints called on non-flightplan object");
    requireArgs(c, argc, 1);
    if (emIsNil(args[0]))
        return emNil();
    if (!emIsVector(args[0]))
        emRuntimeError(c, "flightplan.insertWaypoints expects vector as first arg");
    WayptVec list;
    const int n = emVec_size(args[0]);
    list.reserve(size_t(n));
    // Elements that are neither waypoint nor leg are passed over without a message, so fewer
    // waypoints may be inserted than the vector holds. Their order is kept.
    for (int i = 0; i < n; ++i)
        if (Waypt* w = wayptGhost(emVec_get(args[0], i)))
            list.emplace_back(w);
    const int index = argc >= 2 && emIsNum(args[1]) ? wholeNumber(args[1].u.num) : -1;
    // Handed over in one call, so the plan sees one insertion and not one for each waypoint.
    fp->insertWayptsAtIndex(list, index);
    return emNil();
}

emRef f_fp_clearLegs(emContext* c, emRef me, int, emRef*)
{
    planOfMe(c, me, "flightplan.clearLegs called on non-flightplan object")->clear();
    return emNil();
}

emRef f_fp_clearAll(emContext* c, emRef me, int, emRef*)
{
    planOfMe(c, me, "flightplan.clearAll called on non-flightplan object")->clearAll();
    return emNil();
}

emRef f_fp_clearWPType(emContext* c, emRef me, int argc, emRef* args)
{
    FlightPlan* fp = planOfMe(c, me, "flightplan.clearWPType called on non-flightplan object");
    if (argc < 1)
        emRuntimeError(c, "insufficent args to flightplan.clearWPType");
    // Accepts the same role names as `wp_role`. A value that is no string is treated like an
    // unknown name and refused, as clearing by an empty flag would have no meaning.
    const uint16_t bit = emIsString(args[0]) ? wayptFlagFromString(textOf(args[0])) : 0;
    if (!bit)
        emRuntimeError(c, "clearWPType: bad waypoint role");
    fp->clearWayptsWithFlag(WayptFlag(bit));
    return emNil();
}

emRef f_fp_clone(emContext* c, emRef me, int, emRef*)
{
    FlightPlan* fp = planOfMe(c, me, "flightplan.clone called on non-flightplan object");
    // Creating the copy may also create delegates for it. They get their script objects in the
    // next step, before the script can use the copy and cause notices.
    FlightPlanRef copy = fp->clone();
    attachPendingDelegates(copy.get());
    return ghostForFlightPlan(c, copy.get());
}

emRef f_fp_pathGeod(emContext* c, emRef me, int argc, emRef* args)
{
    FlightPlan* fp = planOfMe(c, me, "flightplan.pathGeod called on non-flightplan object");
    // A distance that is no finite number has no point on the route.
    if (argc < 1 || !emIsNum(args[0]) || (argc > 1 && !(emIsNum(args[1]) && std::isfinite(args[1].u.num))))
        emRuntimeError(c, "bad argument to flightplan.pathGeod");
    // The index must name an existing leg, and the error is raised here before the plan is asked.
    // The optional second argument is the distance from that leg and defaults to 0.
    const int index = wholeNumber(args[0].u.num);
    if (index < 0 || index >= fp->numLegs())
        emRuntimeError(c, "bad argument to flightplan.pathGeod");
    return geodHash(c, fp->pointAlongRoute(index, argc > 1 ? args[1].u.num : 0.0));
}

emRef f_fp_finish(emContext* c, emRef me, int, emRef*)
{
    planOfMe(c, me, "flightplan.finish called on non-flightplan object")->finish();
    return emNil();
}

emRef f_fp_activate(emContext* c, emRef me, int, emRef*)
{
    planOfMe(c, me, "activate called on non-flightplan object")->activate();
    return emNil();
}

emRef f_fp_indexOfWP(emContext* c, emRef me, int argc, emRef* args)
{
    FlightPlan* fp = planOfMe(c, me, "flightplan.indexOfWP called on non-flightplan object");
    requireArgs(c, argc, 1);
    // The kinds of argument are tried from the most exact to the least: a positioned object, then
    // a leg, then anything that can be read as a position. A waypoint ghost that is no leg is
    // handled by the last. -1 means not found.
    if (AVPositioned* p = positionedGhost(args[0]))
        return emNum(fp->findWayptIndex(AVPositionedRef(p)));
    if (FlightPlan::Leg* leg = legGhost(args[0])) {
        // The index of a leg from another plan would be a plausible but wrong answer, so it is an
        // error and not -1. A leg that was removed from its plan is refused in the same way.
        if (leg->owner() != fp)
            emRuntimeError(c, "flightplan.indexOfWP called on leg from different flightplan");
        return emNum(leg->index());
    }
    KSGeod pos;
    // No waypoint stands at a position that is none (NaN).
    if (geodFromArgs(args, 0, argc, pos) && std::isfinite(pos.getLatitudeDeg()) && std::isfinite(pos.getLongitudeDeg()))
        return emNum(fp->findWayptIndex(pos));
    return emNum(-1);
}

emRef f_fp_computeDuration(emContext* c, emRef me, int, emRef*)
{
    FlightPlan* fp = planOfMe(c, me, "computeDuration called on non-flightplan object");
    // The calculation stores its result in the plan, from where it is read back. After this call
    // `estimatedDurationMins` gives the new value too and no longer one the script had set.
    fp->computeDurationMinutes();
    return emNum(fp->estimatedDurationMinutes());
}

emRef f_fp_parseICAORoute(emContext* c, emRef me, int argc, emRef* args)
{
    FlightPlan* fp = planOfMe(c, me, "parseICAORoute called on non-flightplan object");
    if (argc < 1 || !emIsString(args[0]))
        emRuntimeError(c, "flightplan.parseICAORoute, no route argument");
    // A route that cannot be parsed is reported as 0, not as a script error; only a missing or
    // non-text argument raises one.
    return emNum(fp->parseICAORouteString(textOf(args[0])) ? 1 : 0);
}

emRef f_fp_toICAORoute(emContext* c, emRef me, int, emRef*)
{
    return newText(c, planOfMe(c, me, "toICAORoute called on non-flightplan object")->asICAORoute());
}

emRef f_fp_save(emContext* c, emRef me, int argc, emRef* args)
{
    FlightPlan* fp = planOfMe(c, me, "save called on non-flightplan object");
    if (argc < 1 || !emIsString(args[0]))
        emRuntimeError(c, "flightplan.save, no file path argument");
    // The `true` asks for permission to write; f_createFlightplan passes false to read. The plan
    // is saved to the path the check returned and not to the text the script gave, so what was
    // checked is what is written.
    const KSPath allowed = avValidatePath(KSPath(textOf(args[0])), true);
    if (allowed.isNull())
        emRuntimeError(c, "flightplan.save, writing to path is not permitted");
    return emNum(fp->save(allowed) ? 1 : 0);
}

// ---- Script delegates ----

// The script system's life as the delegates see it: a delegate does nothing once the system
// it was made for has shut down (its collector keys died with it).
struct ScriptLink {
    // Weak, so delegates and factories do not prolong the life of the script system. They may
    // outlast it, as plans belong to the native side.
    std::weak_ptr<AVEmberSys> sys;
    AVEmberSys* live() const
    {
        // The second test covers the time between the shutdown of the system and its destruction,
        // when the object still exists but can no longer run scripts.
        std::shared_ptr<AVEmberSys> s = sys.lock();
        return s && s->isInitialized() ? s.get() : nullptr;
    }
};

class EmberFPDelegateFactory;

// Passes the notices of one plan on to one script object. That object is what the factory's script
// function returns for the plan; it is fetched once by attach() and kept from the collector until
// the delegate dies. Each notice calls the method of the same name on it, if it has one.
class EmberFPDelegate : public FlightPlan::Delegate
{
public:
    EmberFPDelegate(ScriptLink link, FlightPlan* plan, EmberFPDelegateFactory* factory)
        : _link(std::move(link)), _plan(plan), _factory(factory)
    {
    }
    ~EmberFPDelegate() override;

    // Every notice takes the same path and differs only in the method name looked up on the script
    // object.
    void departureChanged() override { callDelegateMethod(Notice::departureChanged); }
    void arrivalChanged() override { callDelegateMethod(Notice::arrivalChanged); }
    void waypointsChanged() override { callDelegateMethod(Notice::waypointsChanged); }
    void cleared() override { callDelegateMethod(Notice::cleared); }
    void activated() override { callDelegateMethod(Notice::activated); }
    void sequence() override { callDelegateMethod(Notice::sequence); }
    void currentWaypointChanged() override { callDelegateMethod(Notice::currentWaypointChanged); }
    void endOfFlightPlan() override { callDelegateMethod(Notice::endOfFlightPlan); }
    void loaded() override { callDelegateMethod(Notice::loaded); }

    /// Runs the factory function for the plan, once, now that the plan is built.
    void attach();
    FlightPlan* plan() const { return _plan; }

private:
    // The order must match the list of names in noticeName, which is indexed by these values.
    // `count` stays last, as it gives the size of that list.
    enum class Notice {
        departureChanged,
        arrivalChanged,
        waypointsChanged,
        cleared,
        activated,
        sequence,
        currentWaypointChanged,
        endOfFlightPlan,
        loaded,
        count
    };
    // The method's name as a symbol; the names are interned at the first notice (symbols live
    // for good): a member read by symbol is answered from the delegate object's hash at
    // once, where one by text hashed and compared the name at every notice.
    static emRef noticeName(emContext* c, Notice notice);
    // Calls the script object's method for this notice with the plan as its argument. A missing
    // object or method means that the script does not care for this notice.
    void callDelegateMethod(Notice notice);

    ScriptLink _link;
    FlightPlan* _plan;
    EmberFPDelegateFactory* _factory;  // kept alive by the base's reference
    bool _attached = false;
    // What the factory function returned; nil until attach() has run, and also when the function
    // gave nil. The notices then go nowhere.
    emRef _object = emNil();
    // The key under which the collector keeps `_object`. -1 means that nothing was saved, and the
    // destructor then has nothing to release.
    int _key = -1;
};

// Delegates made while a plan is being constructed; their factory function runs once the
// plan is complete (the plan's maker attaches them, or the first notice does).
std::vector<EmberFPDelegate*>& pendingDelegates()
{
    // Plain pointers without ownership. They cannot dangle, because a delegate takes itself out
    // both when it is attached and when it is destroyed.
    static std::vector<EmberFPDelegate*> list;
    return list;
}

// Stands for one registered script function and makes a delegate for each plan it is asked for.
// The function is not called at that moment, as the plan is still being built.
class EmberFPDelegateFactory : public FlightPlan::DelegateFactory
{
public:
    EmberFPDelegateFactory(AVEmberSys* sys, emRef function, const std::string& id)
        : _id(id), _function(function)
    {
        _link.sys = sys->weakSelf();
        // The function is held only from native code, so it has to be saved, or the collector
        // would free it while it is still registered.
        _key = sys->gcSave(function);
    }
    ~EmberFPDelegateFactory() override
    {
        // The key is released only in the system that issued it, and only while that system still
        // runs.
        if (AVEmberSys* sys = _link.live())
            sys->gcRelease(_key);
    }

    FlightPlan::Delegate* createFlightPlanDelegate(FlightPlan* plan) override
    {
        // After the script system has gone, new plans get no delegate from this factory.
        if (!_link.live())
            return nullptr;
        auto* d = new EmberFPDelegate(_link, plan, this);
        // Queued so that attachPendingDelegates finds it once the plan is complete.
        pendingDelegates().push_back(d);
        return d;
    }

    const std::string& id() const { return _id; }
    emRef function() const { return _function; }

private:
    std::string _id;
    ScriptLink _link;
    emRef _function;
    int _key = -1;
};

std::vector<KSSharedPtr<EmberFPDelegateFactory>>& delegateFactories()
{
    // A second reference beside the registry of FlightPlan. It allows factories to be found by
    // their ID and all of them to be unregistered at shutdown.
    static std::vector<KSSharedPtr<EmberFPDelegateFactory>> list;
    return list;
}

EmberFPDelegate::~EmberFPDelegate()
{
    // Covers a plan that dies before its delegates were attached, such as one whose file failed to
    // load. Without this line the waiting list would keep a pointer to freed memory.
    std::erase(pendingDelegates(), this);
    if (_key >= 0)
        if (AVEmberSys* sys = _link.live())
            sys->gcRelease(_key);
}

void EmberFPDelegate::attach()
{
    if (_attached)
        return;
    // Set before the script function runs: that function may change the plan, which sends a notice
    // and leads back into attach(). Were it set afterwards, the function would be called again
    // from within itself.
    _attached = true;
    std::erase(pendingDelegates(), this);
    AVEmberSys* sys = _link.live();
    if (!sys)
        return;
    // The context is borrowed for this one call and has to be given back at the end, so each path
    // that takes one runs on to giveCallContext.
    emContext* c = sys->takeCallContext();
    emRef arg = ghostForFlightPlan(c, _plan);
    const emRef result = sys->callWithContext(c, _factory->function(), 1, &arg, emNil());
    // nil is a valid answer for a function that wants no notices for this plan. Any other result
    // is saved from the collector, as only this delegate holds it.
    if (!emIsNil(result)) {
        _object = result;
        _key = sys->gcSave(result);
    }
    sys->giveCallContext(c);
}

emRef EmberFPDelegate::noticeName(emContext* c, Notice notice)
{
    // Made by the first notice on any thread (a static's initialisation is thread-safe).
    using Names = std::array<emRef, size_t(Notice::count)>;
    static const Names symbols = [c] {
        const char* const names[] = {"departureChanged", "arrivalChanged", "waypointsChanged",
                                     "cleared",          "activated",      "sequence",
                                     "currentWaypointChanged", "endOfFlightPlan", "loaded"};
        // Stops the build if a notice is added without a name. It checks the number alone, so the
        // order is up to whoever edits the list.
        static_assert(std::size(names) == size_t(Notice::count));
        Names made;
        for (size_t i = 0; i < made.size(); ++i)
            made[i] = emInternSymbol(emStr_fromData(emNewString(c), names[i], int(std::strlen(names[i]))));
        return made;
    }();
    return symbols[size_t(notice)];
}

void EmberFPDelegate::callDelegateMethod(Notice notice)
{
    // A notice can arrive before the maker of the plan has attached its delegates, for instance
    // while a file is loading. The script object is then fetched here; later calls return at once.
    attach();
    if (emIsNil(_object))
        return;
    AVEmberSys* sys = _link.live();
    if (!sys)
        return;
    emContext* c = sys->takeCallContext();
    emRef method = emNil();
    bool found = false;
    // Looking up the member may itself raise a script error. It counts as a missing method, so an
    // odd delegate object does not disturb the change to the plan that caused the notice.
    try {
        found = emMember_get(c, _object, noticeName(c, notice), &method) && !emIsNil(method);
    } catch (const emScriptError&) {
        found = false;
    }
    if (found) {
        emRef arg = ghostForFlightPlan(c, _plan);
        // The object is passed as `me`, so the method can reach its own data, and the plan is the
        // only argument.
        sys->callMethodWithContext(c, method, _object, 1, &arg, emNil());
    }
    // Reached with and without a method found, as the context was taken in both cases.
    sys->giveCallContext(c);
}

// The delegates of a plan just made by a script get their objects before the plan is handed out.
void attachPendingDelegates(FlightPlan* plan)
{
    // Collected into a list of their own first, because attach() removes entries from the waiting
    // list and would upset a loop over it. Delegates of other plans stay where they are; those
    // plans may still be under construction.
    std::vector<EmberFPDelegate*> mine;
    for (EmberFPDelegate* d : pendingDelegates())
        if (d->plan() == plan)
            mine.push_back(d);
    for (EmberFPDelegate* d : mine)
        d->attach();
}

emRef f_registerFlightPlanDelegate(emContext* c, emRef, int argc, emRef* args)
{
    if (argc < 1 || !(emIsFunc(args[0]) || emIsCCode(args[0])))
        emRuntimeError(c, "non-function argument to registerFlightPlanDelegate");
    std::string id;
    if (argc > 1) {
        // A number is accepted as an ID as well and turned into its text, so an ID of 5 is later
        // found under "5".
        if (!emIsScalar(args[1]))
            emRuntimeError(c, "non-string delegate ID at registerFlightPlanDelegate");
        const emRef text = emStringValue(c, args[1]);
        id = textOf(text);
    }
    // Only named delegates have to be unique. Registrations without an ID are not compared, and
    // any number of them can exist side by side.
    if (!id.empty())
        for (const auto& f : delegateFactories())
            if (f->id() == id)
                emRuntimeError(c, "duplicate delegate ID at registerFlightPlanDelegate: %s", id.c_str());
    AVEmberSys* sys = scriptSystem();
    if (!sys)
        emRuntimeError(c, "registerFlightPlanDelegate: no script system");
    // The factory saves the function from the collector in its constructor, before FlightPlan
    // learns of the factory and can ask it for delegates.
    KSSharedPtr<EmberFPDelegateFactory> factory(new EmberFPDelegateFactory(sys, args[0], id));
    FlightPlan::registerDelegateFactory(factory);
    delegateFactories().push_back(factory);
    return emNil();
}

emRef f_unregisterFlightPlanDelegate(emContext* c, emRef, int argc, emRef* args)
{
    if (argc < 1 || !emIsString(args[0]))
        emRuntimeError(c, "non-string argument to unregisterFlightPlanDelegate");
    const std::string id = textOf(args[0]);
    auto& list = delegateFactories();
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& f) { return f->id() == id; });
    if (it == list.end()) {
        // An unknown ID is only logged, so a script can clean up without knowing whether its
        // registration ever took place.
        KS_LOG(KS_EMBER, KS_DEV_WARN, "f_unregisterFPDelegate: no delegate with ID:" << id);
        return emNil();
    }
    // Comes before the erase, which would make the iterator invalid and drop the reference used
    // here.
    FlightPlan::unregisterDelegateFactory(*it);
    list.erase(it);
    return emNil();
}

// ---- Global functions ----

emRef newPlanGhost(emContext* c)
{
    // `fp` holds the plan until the ghost has taken its own reference. The constructor may already
    // have put delegates on the waiting list, and the next line attaches them before the script
    // sees the plan.
    FlightPlanRef fp(new FlightPlan);
    attachPendingDelegates(fp.get());
    return ghostForFlightPlan(c, fp.get());
}

emRef f_createFlightplan(emContext* c, emRef, int argc, emRef* args)
{
    // No argument and nil both ask for an empty plan; only a text is read as a path.
    if (argc < 1 || emIsNil(args[0]))
        return newPlanGhost(c);
    if (!emIsString(args[0]))
        emRuntimeError(c, "bad arguments to createFlightplan()");
    const std::string asked = textOf(args[0]);
    // Scripts read only where the read whitelist allows; the check comes before any look at
    // the file, so a refused path tells nothing of what is there.
    const KSPath path = avValidatePath(KSPath(asked), false);
    if (path.isNull())
        emRuntimeError(c, "createFlightplan, reading from path is not permitted");
    if (!path.exists())
        emRuntimeError(c, "createFlightplan, no file at path %s", asked.c_str());
    FlightPlanRef fp(new FlightPlan);
    // On failure the half-read plan is dropped when `fp` goes out of scope. A file that exists but
    // cannot be read thus gives a log line and nil, while a refused or missing path raises an
    // error.
    if (!fp->load(path)) {
        KS_LOG(KS_EMBER, KS_WARN, "failed to load flight-plan from " << path);
        return emNil();
    }
    // Has an effect only on delegates that no notice has attached yet during the load.
    attachPendingDelegates(fp.get());
    return ghostForFlightPlan(c, fp.get());
}

emRef f_flightplan(emContext* c, emRef me, int argc, emRef* args)
{
    // flightplan(path) loads a new plan, while flightplan() gives the one in use by the route
    // manager. An explicit nil is refused here, although createFlightplan(nil) makes an empty
    // plan.
    if (argc > 0) {
        if (!emIsString(args[0]))
            emRuntimeError(c, "bad arguments to flightplan()");
        return f_createFlightplan(c, me, argc, args);
    }
    auto* holder = theGlobalState ? dynamic_cast<FlightPlanHolder*>(theGlobalState->getSubsystem("route-manager")) : nullptr;
    if (!holder)
        emRuntimeError(c, "flightplan: no route manager");
    // This is the shared plan itself and not a copy: what a script changes through the ghost is
    // changed for the route manager too.
    return ghostForFlightPlan(c, holder->flightPlan().get());
}

emRef f_createWP(emContext* c, emRef, int argc, emRef* args)
{
    KSGeod pos = KSGeod::fromDegM(0, 0, 0);
    // The position can take a varying number of arguments, so everything after it is counted from
    // `n`. If it used two, args[2] is the identifier and args[3] the optional role.
    const int n = geodFromArgs(args, 0, argc, pos);
    if (n >= argc || !emIsString(args[n]))
        emRuntimeError(c, "createWP: no identifier supplied");
    if (!std::isfinite(pos.getLatitudeDeg()) || !std::isfinite(pos.getLongitudeDeg()))
        emRuntimeError(c, "createWP: invalid position");
    uint16_t bit = 0;
    if (n + 1 < argc) {
        // A role that was given but is not known is an error; leaving it out is fine. The check
        // comes before the waypoint is made.
        bit = emIsString(args[n + 1]) ? wayptFlagFromString(textOf(args[n + 1])) : 0;
        if (!bit)
            emRuntimeError(c, "createWP: bad waypoint role");
    }
    WayptRef w(new BasicWaypt(pos, textOf(args[n]), nullptr));
    if (bit)
        w->setFlag(bit, true);
    return ghostForWaypt(c, w.get());
}

emRef f_createWPFrom(emContext* c, emRef, int argc, emRef* args)
{
    if (argc < 1)
        emRuntimeError(c, "createWPFrom: need at least one argument");
    // Only positioned ghosts are accepted here. A waypoint or leg is refused, although
    // wayptFromArg would take one elsewhere.
    AVPositioned* p = positionedGhost(args[0]);
    if (!p)
        emRuntimeError(c, "createWPFrom: couldn't convert arg[0] to AVPositioned");
    uint16_t bit = 0;
    if (argc > 1) {
        bit = emIsString(args[1]) ? wayptFlagFromString(textOf(args[1])) : 0;
        if (!bit)
            emRuntimeError(c, "createWPFrom: bad waypoint role");
    }
    // The waypoint is new and held by nothing else, so setting the role below affects no other
    // user of the object.
    WayptRef w = newWayptOn(p);
    if (bit)
        w->setFlag(bit, true);
    return ghostForWaypt(c, w.get());
}

emRef f_createDiscontinuity(emContext* c, emRef, int, emRef*)
{
    WayptRef w(new Discontinuity(nullptr));
    return ghostForWaypt(c, w.get());
}

// The end point of an airway leg: a point of the airway named by text, or a positioned
// object (checked by the caller against the airway).
AVPositionedRef airwayEnd(emContext* c, const Airway& awy, emRef arg, const char* notNavaid)
{
    // A text is searched among the points of this airway, so the same identifier elsewhere in the
    // world cannot be picked by mistake. A ghost may stand anywhere, and therefore both callers
    // test the result against the airway again.
    if (emIsString(arg)) {
        WayptRef point = awy.findWaypoint(textOf(arg));
        if (!point)
            emRuntimeError(c, "unknown waypoint on airway %s: %s", awy.ident().c_str(), textOf(arg).c_str());
        return point->source();
    }
    AVPositionedRef end = positionedFromArg(arg);
    if (!end)
        emRuntimeError(c, "%s", notNavaid);
    return end;
}

emRef f_createViaTo(emContext* c, emRef, int argc, emRef* args)
{
    if (argc != 2)
        emRuntimeError(c, "createViaTo: needs exactly two arguments");
    if (!emIsString(args[0]))
        emRuntimeError(c, "createViaTo: airway name must be a string");
    const std::string name = textOf(args[0]);
    AirwayRef awy = Airway::findByIdent(name, 3);
    if (!awy)
        emRuntimeError(c, "createViaTo: couldn't find airway with provided name: %s", name.c_str());
    const AVPositionedRef end = airwayEnd(c, *awy, args[1], "createViaTo: arg[1] is not a navaid");
    // Also catches an empty result, which is possible when the point found by name has no object
    // behind it.
    if (!end || !awy->containsNavaid(end.get()))
        emRuntimeError(c, "createViaTo: navaid not on airway");
    WayptRef w(new Via(nullptr, awy, end));
    return ghostForWaypt(c, w.get());
}

emRef f_createViaFromTo(emContext* c, emRef, int argc, emRef* args)
{
    if (argc != 3)
        emRuntimeError(c, "createViaFromTo: needs exactly three arguments");
    const AVPositionedRef from = positionedFromArg(args[0]);
    if (!from)
        emRuntimeError(c, "createViaFromTo: from wp not found");
    if (!emIsString(args[1]))
        emRuntimeError(c, "createViaFromTo: airway name must be a string");
    const std::string name = textOf(args[1]);
    // Several airways can share a name, so the starting point is used to choose the right one;
    // createViaTo has only the name to go by.
    AirwayRef awy = Airway::findByIdentAndNavaid(name, from);
    if (!awy)
        emRuntimeError(c, "createViaFromTo: couldn't find airway with provided name: %s from wp %s", name.c_str(),
                       from->ident().c_str());
    const AVPositionedRef end = airwayEnd(c, *awy, args[2], "createViaFromTo: arg[2] is not a navaid");
    if (!end || !awy->containsNavaid(end.get()))
        emRuntimeError(c, "createViaFromTo: navaid not on airway");
    WayptRef w(new Via(nullptr, awy, end));
    return ghostForWaypt(c, w.get());
}

emRef f_airwaysRoute(emContext* c, emRef, int argc, emRef* args)
{
    if (argc < 2)
        emRuntimeError(c, "airwaysSearch needs at least two arguments");
    const WayptRef from = wayptFromArg(args[0]);
    const WayptRef to = wayptFromArg(args[1]);
    // Logged and answered with nil, where a wrong number of arguments raises an error. Both ends
    // can be waypoints, legs or positioned objects.
    if (!from || !to) {
        KS_LOG(KS_EMBER, KS_WARN, "airwaysSearch: start or end points are invalid");
        return emNil();
    }
    // Only the exact text "lowlevel" chooses the low network. Any other third argument, or none,
    // means the high one.
    const bool low = argc > 2 && emIsString(args[2]) && textOf(args[2]) == "lowlevel";
    Airway::Network* net = low ? Airway::lowLevel() : Airway::highLevel();
    WayptVec route;
    // A search that found no way gives nil, never the part of a route it had.
    if (!net || !net->route(from, to, route))
        return emNil();
    return wayptsToEmber(c, route);
}

emRef f_airway(emContext* c, emRef, int argc, emRef* args)
{
    if (argc < 1 || !emIsString(args[0]))
        emRuntimeError(c, "findAirway needs at least one string arguments");
    const std::string ident = textOf(args[0]);
    // A second argument that stands on no object counts as absent, and the search then goes by
    // name alone. An airway that is not found gives nil.
    AVPositionedRef navaid = argc > 1 ? positionedFromArg(args[1]) : AVPositionedRef();
    AirwayRef awy;
    if (navaid) {
        KS_LOG(KS_EMBER, KS_INFO, "Pevious navaid for airway():" << navaid->ident());
        awy = Airway::findByIdentAndNavaid(ident, navaid);
    } else {
        awy = Airway::findByIdent(ident, 3);
    }
    return ghostForAirway(c, awy.get());
}

// A native failure (a model throwing) becomes a script error here instead of crossing the
// interpreter's frames.
template <emNativeFn F>
emRef guarded(emContext* c, emRef me, int argc, emRef* args)
{
    std::string failure;
    try {
        return F(c, me, argc, args);
    } catch (const emScriptError&) {
        // Script errors pass through unchanged and keep their own message. Only the other
        // exceptions are given the text below.
        throw;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // Raised after the handler has ended, from a copy of the message, so no native exception is
    // still being handled when the script error leaves.
    emRuntimeError(c, "Fatal error in Ember call: %s", failure.c_str());
}

// initEmberFlightPlan walks this table up to the row with the null name, so that row has to stay
// last.
const emCFuncEntry kFunctions[] = {
    {"flightplan", guarded<f_flightplan>},
    {"createFlightplan", guarded<f_createFlightplan>},
    {"registerFlightPlanDelegate", guarded<f_registerFlightPlanDelegate>},
    {"unregisterFlightPlanDelegate", guarded<f_unregisterFlightPlanDelegate>},
    {"createWP", guarded<f_createWP>},
    {"createWPFrom", guarded<f_createWPFrom>},
    {"createViaTo", guarded<f_createViaTo>},
    {"createViaFromTo", guarded<f_createViaFromTo>},
    {"createDiscontinuity", guarded<f_createDiscontinuity>},
    {"airwaysRoute", guarded<f_airwaysRoute>},
    {"airway", guarded<f_airway>},
    {nullptr, nullptr},
};

void putMethod(emContext* c, emRef hash, const char* name, emNativeFn fn)
{
    emHash_putSymbol(c, hash, name, emNewFunc(c, emNewCCode(c, fn)));
}

emRef newPrototype(emContext* c)
{
    // Saved for good, because the prototype is held from a static variable that the collector does
    // not see.
    emRef h = emNewHash(c);
    emSave(h);
    return h;
}

// Setters of the ghosts run outside the guarded functions: the model's exceptions (a bad
// aircraft category) become script errors there too.
template <void (*F)(emContext*, void*, emRef, emRef)>
void guardedSetter(emContext* c, void* g, emRef key, emRef value)
{
    // Works as `guarded` does for functions, but a setter has no result, so success is a plain
    // return.
    std::string failure;
    try {
        F(c, g, key, value);
        return;
    } catch (const emScriptError&) {
        throw;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    emRuntimeError(c, "Fatal error in Ember call: %s", failure.c_str());
}

// Runs during static initialisation and therefore touches no script system. It also puts the
// guarded setters into the ghost types: the types are defined further up, where guardedSetter does
// not exist yet.
struct HookFiller {
    HookFiller()
    {
        flightPlanGhostType.setMember = guardedSetter<flightplanGhostSetMember>;
        legGhostType.setMember = guardedSetter<legGhostSetMember>;
        AVEmberBindingHooks& hooks = avEmberBindingHooks();
        hooks.flightPlan = [](emRef globals, emContext* c) { initEmberFlightPlan(c, globals); };
        hooks.shutdownFlightPlan = [] { shutdownEmberFlightPlan(); };
    }
} hookFiller;

} // namespace

// These five are the way native objects reach scripts. Each takes a reference for the new ghost
// and turns null into nil. Two calls for one object give two ghosts, so scripts must not rely on
// comparing ghosts by identity.
emRef ghostForFlightPlan(emContext* c, FlightPlan* plan) { return makeGhost(c, &flightPlanGhostType, plan); }
emRef ghostForLeg(emContext* c, FlightPlan::Leg* leg) { return makeGhost(c, &legGhostType, leg); }
emRef ghostForWaypt(emContext* c, Waypt* waypoint) { return makeGhost(c, &wayptGhostType, waypoint); }
emRef ghostForProcedure(emContext* c, Procedure* procedure) { return makeGhost(c, &procedureGhostType, procedure); }
emRef ghostForAirway(emContext* c, Airway* airway) { return makeGhost(c, &airwayGhostType, airway); }

Waypt* wayptGhost(emRef value)
{
    // A leg counts as its waypoint, so functions that take a waypoint accept both. The pointer is
    // borrowed and may change for a leg whose waypoint is converted to a hold; callers that keep
    // it wrap it in a reference.
    if (Waypt* w = ghostOf<Waypt>(value, &wayptGhostType))
        return w;
    if (FlightPlan::Leg* leg = legGhost(value))
        return leg->waypoint().get();
    return nullptr;
}

FlightPlan::Leg* legGhost(emRef value) { return ghostOf<FlightPlan::Leg>(value, &legGhostType); }
Procedure* procedureGhost(emRef value) { return ghostOf<Procedure>(value, &procedureGhostType); }
FlightPlan* flightPlanGhost(emRef value) { return ghostOf<FlightPlan>(value, &flightPlanGhostType); }

emRef initEmberFlightPlan(emContext* c, emRef globals)
{
    // Builds the four prototypes first and the vectors and name lists that depend on them
    // afterwards.
    flightPlanPrototype = newPrototype(c);
    const emRef fp = flightPlanPrototype;
    putMethod(c, fp, "getWP", guarded<f_fp_getWP>);
    putMethod(c, fp, "currentWP", guarded<f_fp_currentWP>);
    putMethod(c, fp, "nextWP", guarded<f_fp_nextWP>);
    // The same function under two names; pathGeod and pointAlongRoute below are another such pair.
    putMethod(c, fp, "getPlanSize", guarded<f_fp_numWaypoints>);
    putMethod(c, fp, "numWaypoints", guarded<f_fp_numWaypoints>);
    putMethod(c, fp, "numRemainingWaypoints", guarded<f_fp_numRemainingWaypoints>);
    putMethod(c, fp, "appendWP", guarded<f_fp_appendWP>);
    putMethod(c, fp, "insertWP", guarded<f_fp_insertWP>);
    putMethod(c, fp, "deleteWP", guarded<f_fp_deleteWP>);
    putMethod(c, fp, "insertWPAfter", guarded<f_fp_insertWPAfter>);
    putMethod(c, fp, "insertWaypoints", guarded<f_fp_insertWaypoints>);
    // One function object under both names.
    const emRef clearLegs = emNewFunc(c, emNewCCode(c, guarded<f_fp_clearLegs>));
    emHash_putSymbol(c, fp, "cleanPlan", clearLegs);
    emHash_putSymbol(c, fp, "clearLegs", clearLegs);
    putMethod(c, fp, "clearAll", guarded<f_fp_clearAll>);
    putMethod(c, fp, "clearWPType", guarded<f_fp_clearWPType>);
    putMethod(c, fp, "clone", guarded<f_fp_clone>);
    putMethod(c, fp, "pathGeod", guarded<f_fp_pathGeod>);
    putMethod(c, fp, "pointAlongRoute", guarded<f_fp_pathGeod>);
    putMethod(c, fp, "finish", guarded<f_fp_finish>);
    putMethod(c, fp, "activate", guarded<f_fp_activate>);
    putMethod(c, fp, "indexOfWP", guarded<f_fp_indexOfWP>);
    putMethod(c, fp, "computeDuration", guarded<f_fp_computeDuration>);
    putMethod(c, fp, "parseICAORoute", guarded<f_fp_parseICAORoute>);
    putMethod(c, fp, "toICAORoute", guarded<f_fp_toICAORoute>);
    putMethod(c, fp, "save", guarded<f_fp_save>);

    procedurePrototype = newPrototype(c);
    putMethod(c, procedurePrototype, "transition", guarded<f_procedure_transition>);
    putMethod(c, procedurePrototype, "route", guarded<f_procedure_route>);

    legPrototype = newPrototype(c);
    putMethod(c, legPrototype, "setSpeed", guarded<f_leg_setSpeed>);
    putMethod(c, legPrototype, "setAltitude", guarded<f_leg_setAltitude>);
    putMethod(c, legPrototype, "path", guarded<f_leg_path>);
    putMethod(c, legPrototype, "courseAndDistanceFrom", guarded<f_leg_courseAndDistanceFrom>);

    airwayPrototype = newPrototype(c);
    putMethod(c, airwayPrototype, "contains", guarded<f_airway_contains>);

    // Comes after the last method has been added: addMethods records the keys present at that
    // moment, and a method put in later would miss the quick test by address.
    flightPlanParents = newParents(c, flightPlanPrototype);
    flightPlanMembers().addMethods(c, flightPlanPrototype);
    legParents = newParents(c, legPrototype);
    procedureParents = newParents(c, procedurePrototype);
    airwayParents = newParents(c, airwayPrototype);

    for (const emCFuncEntry* row = kFunctions; row->name; ++row)
        emHash_putSymbol(c, globals, row->name, emNewFunc(c, emNewCCode(c, row->fn)));
    return emNil();
}

void shutdownEmberFlightPlan()
{
    // Unregistered before the list is cleared, as the loop still needs the references. From then
    // on new plans get no script delegates.
    for (const auto& factory : delegateFactories())
        FlightPlan::unregisterDelegateFactory(factory);
    delegateFactories().clear();
    // The values belong to the script system that is going away. With nil in their place nothing
    // here refers to it, and a later initEmberFlightPlan sets them afresh.
    flightPlanPrototype = legPrototype = procedurePrototype = airwayPrototype = emNil();
    flightPlanParents = legParents = procedureParents = airwayParents = emNil();
    flightPlanMembers().forgetMethods();
}

// Named by the library's link options, so the hooks above are filled in every program.
extern "C" void av_link_ember_flight_plan() {}
