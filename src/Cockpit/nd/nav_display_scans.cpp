// The navigation display's data gathering: the objects of each kind, their type texts and
// states, the properties their labels read, and the cached navigation-data query.

#include "src/Cockpit/nd/nav_display.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"
#include "src/Autopilot/route_mgr.hpp"
#include "src/Main/av_props.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/navrecord.hpp"
#include "src/Navaids/route/flightplan.hpp"
#include "src/Navaids/route/route_path.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/strutils.hpp"

#include <cctype>
#include <cmath>

namespace {

// The reciprocal of 1852, so 37040 m becomes 20 nm.
constexpr double kMetresToNm = 0.0005399568034557235;
constexpr double kMetresToFeet = 3.2808398950131235;
constexpr double kFeetToMetres = 0.3048;

/// Lower-cased type texts of the codes 0 to 21, computed once.
const std::string& typeText(AVPositioned::Type type)
{
    // Built on the first call and not changed afterwards, so callers may keep the returned
    // reference. The index of a text equals its type code.
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        for (int t = 0; t <= AVPositioned::OBSTACLE; ++t)
            out.push_back(keelson::strutils::lowercase(AVPositioned::nameForType(AVPositioned::Type(t))));
        return out;
    }();
    static const std::string unknown = "unknown";
    return type >= 0 && type <= AVPositioned::OBSTACLE ? texts[size_t(type)] : unknown;
}

bool isTunable(AVPositioned::Type type) { return type == AVPositioned::VOR || type == AVPositioned::LOCALIZER; }

} // namespace

// ---- Rules for the kinds ----------------------------------------------------------------------

void NavDisplay::collectRules(const std::string& type, const NDStateSet& states,
                              std::vector<SymbolMatchRule*>& out) const
{
    // Matches are appended in the order of _rules and out is not cleared, so a caller that reuses
    // a vector clears it first. The pointers are borrowed from _rules. The enabled flag is the one
    // checkEnabled last stored; no condition is evaluated here.
    for (const auto& rule : _rules)
        if (rule->enabled && rule->type == type && rule->statesMatch(states))
            out.push_back(rule.get());
}

bool NavDisplay::hasEnabledRuleForType(const std::string& type) const
{
    for (const auto& rule : _rules)
        if (rule->enabled && rule->type == type)
            return true;
    return false;
}

// Works from what scanRoute and scanTunedStations stored, so both have to run first for the route
// and radio states to be current. Objects are compared by address, not by ident.
NDStateSet NavDisplay::positionedStates(AVPositioned* pos) const
{
    NDStateSet states;
    if (_routeSources.count(pos))
        states.insert("on-active-route");
    const AVPositioned::Type type = pos->type();
    aerovane::FlightPlanRef plan = _route ? _route->flightPlan() : nullptr;
    // Relies on the order of the type codes: whatever lies from AIRPORT to SEAPORT is compared
    // with the plan's airports.
    if (plan && type >= AVPositioned::AIRPORT && type <= AVPositioned::SEAPORT) {
        if (plan->departureAirport().get() == pos)
            states.insert("departure");
        // Not an else: on a flight that returns to its starting airport the object gets both
        // departure and destination.
        if (plan->destinationAirport().get() == pos)
            states.insert("destination");
    } else if (plan && type == AVPositioned::RUNWAY) {
        if (plan->departureRunway() == pos)
            states.insert("departure");
        if (plan->destinationRunway() == pos)
            states.insert("destination");
    }
    if (isTunable(type)) {
        if (_nav1Station.get() == pos) {
            states.insert("tuned");
            states.insert("nav1");
        }
        if (_nav2Station.get() == pos) {
            states.insert("tuned");
            states.insert("nav2");
        }
    }
    return states;
}

void NavDisplay::rulesForPositioned(AVPositioned* pos, std::vector<SymbolMatchRule*>& out) const
{
    const std::string& type = typeText(pos->type());
    if (!hasEnabledRuleForType(type))
        return;
    collectRules(type, positionedStates(pos), out);
}

bool NavDisplay::positionedHasRules(AVPositioned* pos) const
{
    std::vector<SymbolMatchRule*> rules;
    rulesForPositioned(pos, rules);
    return !rules.empty();
}

// Runs inside the query, so the result reflects the rules, states and runway minimum of that
// moment. A change in these reaches a complete cached list after _cachedItemsValid is cleared.
bool NavDisplay::Filter::pass(AVPositioned* pos) const
{
    if (pos->type() == AVPositioned::FIX) {
        const std::string& ident = pos->ident();
        // Drops fixes with digits in the fourth and fifth place: AB123 has 2 and 3 there and
        // fails, ABCD1 has D and stays. The size test keeps both indexes inside the ident; isdigit
        // is undefined for negative char values, hence the cast.
        if (ident.size() > 4 && std::isdigit(static_cast<unsigned char>(ident[3])) &&
            std::isdigit(static_cast<unsigned char>(ident[4])))
            return false;
    }
    if (pos->type() == AVPositioned::AIRPORT) {
        const auto* airport = dynamic_cast<const AVAirport*>(pos);
        if (!airport || !airport->hasHardRunwayOfLengthFt(_minRunwayFt))
            return false;
    }
    return _display->positionedHasRules(pos);
}

// ---- The scans --------------------------------------------------------------------------------

void NavDisplay::scanRoute()
{
    // Cleared before the early returns, so that losing the route or plan also removes the
    // on-active-route state from the objects.
    _routeSources.clear();
    if (!_route)
        return;
    aerovane::FlightPlanRef plan = _route->flightPlan();
    if (!plan)
        return;
    const aerovane::RoutePath path(plan.get());
    const int current = _route->currentIndex();
    std::vector<SymbolMatchRule*> rules;
    for (int i = 0; i < plan->numLegs(); ++i) {
        aerovane::FlightPlan::LegRef leg = plan->legAtIndex(i);
        if (!leg || !leg->waypoint())
            continue;
        // Recorded before the rules are looked at, so a navaid on the route gets its state even if
        // no waypoint rule matches. A waypoint without a source adds nothing.
        if (AVPositionedRef source = leg->waypoint()->source())
            _routeSources.insert(source.get());

        NDStateSet states{"on-active-route"};
        // With current at 2, leg 1 is passed, leg 2 is current-wp, leg 3 is future and next-wp,
        // and leg 4 is just future.
        if (i < current)
            states.insert("passed");
        else if (i == current)
            states.insert("current-wp");
        else
            states.insert("future");
        if (i == current + 1)
            states.insert("next-wp");
        rules.clear();
        collectRules("waypoint", states, rules);
        if (rules.empty())
            continue;

        const KSGeod pos = path.positionForIndex(i);
        KSPropertyNode* node = nullptr;
        try {
            node = _route->wayptAtIndex(i);
        } catch (const ks_exception&) {
            node = nullptr;
        }
        if (!node)
            continue;
        const double heading = fillWaypointProperties(pos, node);
        const osg::Vec2f point = projectPosition(pos);
        for (SymbolMatchRule* rule : rules) {
            placeSymbol(point, heading, rule->definition, node);
            if (!rule->definition->drawRouteLeg)
                continue;
            // Fetched after the drawRouteLeg test, so rules without a leg line skip the cost. A
            // path of n points gives n - 1 segments, and fewer than two points give none.
            const std::vector<KSGeod> legPath = path.pathForIndex(i);
            if (legPath.size() < 2)
                continue;
            osg::Vec2f previous = projectPosition(legPath[0]);
            for (size_t k = 1; k < legPath.size(); ++k) {
                const osg::Vec2f next = projectPosition(legPath[k]);
                addLineSegment(previous, next, rule->definition->lineColour);
                previous = next;
            }
        }
    }
}

// Writes into the route manager's own node and returns the leg bearing stored there, not the
// course just computed. If the inverse solution fails, radial and distance-nm keep their earlier
// values. The radial is cut, not rounded: 359.7 becomes 359.
double NavDisplay::fillWaypointProperties(const KSGeod& pos, KSPropertyNode* node) const
{
    double course = 0, back = 0, distance = 0;
    if (KSGeodesy::inverse(_pos, pos, course, back, distance)) {
        node->setIntValue("radial", int(course));
        node->setDoubleValue("distance-nm", distance * kMetresToNm);
    }
    return node->getDoubleValue("leg-bearing-true-deg", 0.0);
}

AVNavRecordRef NavDisplay::tunedStation(KSPropertyNode* radio) const
{
    const double mhz = radio->getDoubleValue("frequencies/selected-mhz", 0.0);
    if (!(mhz > 0) || !std::isfinite(mhz) || !NavDataCache::instance())
        return nullptr;
    AVNavRecordRef station;
    try {
        station = AVNavList::findByFreq(mhz, _pos, AVNavList::navFilter());
    } catch (const ks_exception& e) {
        KS_LOG(KS_INSTRUMENTS, KS_DEBUG, "navigation display: no tuned station: " << e.getFormattedMessage());
        return nullptr;
    }
    // The search goes by frequency and position, so its result is accepted just when the ident
    // equals the nav-id the radio reports.
    if (!station || station->ident() != radio->getStringValue("nav-id", ""))
        return nullptr;
    return station;
}

void NavDisplay::scanTunedStations()
{
    // Both members are set before either symbol is placed, because positionedStates looks at both:
    // a station newly tuned on both radios would otherwise be judged against the old nav2 station.
    _nav1Station = tunedStation(_navRadio1Node.get());
    _nav2Station = tunedStation(_navRadio2Node.get());
    placePositioned(_nav1Station.get());
    placePositioned(_nav2Station.get());
}

// Shared by traffic and custom symbols, which differ in their property paths. Rules are matched
// first, so a model without a match is neither read further nor given a flight-level.
void NavDisplay::placeTypedSymbols(const std::string& type, const NDStateSet& states, KSPropertyNode* model,
                                   const char* headingPath, const char* lonPath, const char* latPath,
                                   const char* altPath, bool writeFlightLevel)
{
    std::vector<SymbolMatchRule*> rules;
    collectRules(type, states, rules);
    if (rules.empty())
        return;
    const double heading = model->getDoubleValue(headingPath, 0.0);
    const double elevationM = model->getDoubleValue(altPath, 0.0) * kFeetToMetres;
    const KSGeod pos = KSGeod::fromDegM(model->getDoubleValue(lonPath, 0.0), model->getDoubleValue(latPath, 0.0),
                                        elevationM);
    // Whole thousands of feet, expressed in hundreds: 35400 ft gives 35.4, cut to 35, written as
    // 350. It is set before placeSymbol receives the model, so that labels can read it.
    if (writeFlightLevel)
        model->setIntValue("flight-level", 10 * int(std::trunc(elevationM * kMetresToFeet / 1000.0)));
    const osg::Vec2f point = projectPosition(pos);
    for (SymbolMatchRule* rule : rules)
        placeSymbol(point, heading, rule->definition, model);
}

void NavDisplay::scanTraffic()
{
    KSPropertyNode* models = avGetNode("/ai/models", true);
    for (int i = models->nChildren() - 1; i >= 0; --i) {
        KSPropertyNode* model = models->getChild(i);
        if (!model || model->nChildren() == 0)
            continue;
        NDStateSet states{"tcas"};
        // A missing or negative level counts as 0, so a threat level state is set in any case: 2
        // gives tcas-threat-level-2, -1 gives tcas-threat-level-0.
        const int threat = model->getIntValue("tcas/threat-level", -1);
        states.insert("tcas-threat-level-" + std::to_string(threat >= 1 ? threat : 0));
        const double vs = model->getDoubleValue("velocities/vertical-speed-fps", 0.0);
        // From -3 to 3 ft/s, which is 180 ft per minute either way, neither state is set, so small
        // speed changes in level flight do not show as a climb or descent.
        if (vs < -3.0)
            states.insert("descending");
        if (vs > 3.0)
            states.insert("climbing");
        const std::string name = model->getName();
        const std::string type = name == "multiplayer" ? "ai-aircraft" : "ai-" + name;
        placeTypedSymbols(type, states, model, "orientation/true-heading-deg", "position/longitude-deg",
                          "position/latitude-deg", "position/altitude-ft", true);
    }
}

void NavDisplay::scanCustomSymbols()
{
    for (int i = _customSymbols->nChildren() - 1; i >= 0; --i) {
        KSPropertyNode* entry = _customSymbols->getChild(i);
        if (!entry || entry->nChildren() == 0)
            continue;
        NDStateSet states;
        for (const KSPropertyNode_ptr& state : entry->getChildren("state"))
            states.insert(state->getStringValue());
        // The node's name serves as the type. Rule types are stored in lower case and compared
        // exactly, so the name has to be in lower case to match.
        placeTypedSymbols(entry->getName(), states, entry, "true-heading-deg", "longitude-deg", "latitude-deg",
                          "altitude-ft", false);
    }
}

void NavDisplay::scanNavData()
{
    if (!_cachedItemsValid && NavDataCache::instance()) {
        Filter filter(this, avGetDouble("/sim/navdb/min-runway-length-ft", 2000.0));
        bool partial = false;
        try {
            // The lower bound of 0 matters for the cast: a negative limit would become a huge
            // unsigned count.
            _itemsInRange = AVPositioned::findClosestNPartial(_pos, unsigned(std::max(0, _maxSymbols)), _rangeNm,
                                                              &filter, partial);
            ++_queries;
            _queryPartial = partial;
            // A partial result is shown but not accepted as final, so the next scan queries again.
            _cachedItemsValid = !partial;
            _cachedPos = KSVec3<double>::fromGeod(_pos);
        } catch (const ks_exception& e) {
            KS_LOG(KS_INSTRUMENTS, KS_WARN, "navigation display: navigation data query failed: "
                   << e.getFormattedMessage());
            // _cachedItemsValid is still false here, so the next scan tries the query again.
            _itemsInRange.clear();
            _queryPartial = false;
        }
    }
    try {
        // Sorted again at each scan, since _pos can move while the cached list stays the same. If
        // sorting fails, nothing from the list is placed.
        AVPositioned::sortByRange(_itemsInRange, _pos);
    } catch (const ks_exception&) {
        return;
    }
    for (const AVPositionedRef& pos : _itemsInRange)
        placePositioned(pos.get());
}

void NavDisplay::placePositioned(AVPositioned* pos)
{
    if (!pos)
        return;
    std::vector<SymbolMatchRule*> rules;
    rulesForPositioned(pos, rules);
    if (rules.empty())
        return;
    KSPropertyNode_ptr node = new KSPropertyNode;
    const double heading = fillPositionedProperties(pos, node.get());
    auto* runway = pos->type() == AVPositioned::RUNWAY ? dynamic_cast<AVRunway*>(pos) : nullptr;
    // Runways are anchored at the threshold and get the far end as endPos; the result of
    // placeSymbol is tested for null before that is written.
    const osg::Vec2f point = projectPosition(runway ? runway->thresholdPosition() : pos->geod());
    for (SymbolMatchRule* rule : rules) {
        PlacedSymbol* placed = placeSymbol(point, heading, rule->definition, node.get());
        if (placed && runway)
            placed->endPos = projectPosition(runway->endPosition());
    }
}

double NavDisplay::fillPositionedProperties(AVPositioned* pos, KSPropertyNode* node) const
{
    node->setStringValue("id", pos->ident());
    node->setStringValue("name", pos->name());
    node->setDoubleValue("elevation-ft", pos->elevationM() * kMetresToFeet);
    node->setIntValue("heading-deg", 0);
    double heading = 0;
    const AVPositioned::Type type = pos->type();
    if (type == AVPositioned::RUNWAY) {
        if (auto* runway = dynamic_cast<AVRunway*>(pos)) {
            heading = runway->heading();
            node->setIntValue("heading-deg", int(heading));
            node->setIntValue("length-ft", int(runway->length() * kMetresToFeet));
            KSSharedPtr<AVAirport> airport = runway->airport();
            node->setStringValue("airport", airport ? airport->ident() : std::string());
        }
    } else if (type == AVPositioned::VOR || type == AVPositioned::LOCALIZER || type == AVPositioned::TACAN) {
        // The stored frequency is in hundredths of a MHz: 11030 becomes 110.3.
        if (auto* navaid = dynamic_cast<AVNavRecord*>(pos))
            node->setDoubleValue("frequency-mhz", navaid->frequency() / 100.0);
        // The symbol turns to the radial selected on the radio; with the station on both radios,
        // nav1 wins. Other stations keep 0.
        if (pos == _nav1Station.get())
            heading = _navRadio1Node->getDoubleValue("radials/target-radial-deg", 0.0);
        else if (pos == _nav2Station.get())
            heading = _navRadio2Node->getDoubleValue("radials/target-radial-deg", 0.0);
        node->setIntValue("heading-deg", int(heading));
    }
    return heading;
}

// ---- Test pattern -----------------------------------------------------------------------------

void NavDisplay::placeTestSymbols()
{
    // Overwrites the display position with a fixed one, longitude first and in radians, so the
    // pattern does not depend on where the aircraft is. _pos has to be set again before real
    // scans.
    _pos = KSGeod::fromRad(-2.1358447330672616, 0.6565749261062148);
    // Distances are in metres: 37040 is 20 nm, 148160 is 80 nm. The symbols still go through the
    // rules, so an entry that no enabled rule matches does not appear.
    const struct {
        const char* type;
        const char* states;
        double course, distanceM;
    } pattern[] = {{"airport", "", 45, 37040},  {"vor", "", 95, 74080},  {"airport", "destination", 120, 148160},
                   {"fix", "", 80, 37040},      {"fix", "", 140, 37040}, {"fix", "", 110, 18520},
                   {"fix", "", 110, 9260}};
    for (const auto& p : pattern) {
        KSGeod at;
        double finalCourse = 0;
        if (KSGeodesy::direct(_pos, p.course, p.distanceM, at, finalCourse))
            placeTestSymbol(p.type, p.states, at, 0.0, nullptr);
    }
}

void NavDisplay::placeTestSymbol(const std::string& type, const std::string& states, const KSGeod& pos,
                                 double headingDeg, KSPropertyNode* node)
{
    NDStateSet stateSet;
    for (const std::string& s : keelson::strutils::split(states, ","))
        if (!s.empty())
            stateSet.insert(s);
    std::vector<SymbolMatchRule*> rules;
    collectRules(type, stateSet, rules);
    if (rules.empty())
        return;
    const osg::Vec2f point = projectPosition(pos);
    for (SymbolMatchRule* rule : rules)
        placeSymbol(point, headingDeg, rule->definition, node);
}
