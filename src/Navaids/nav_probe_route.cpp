/*
 * Checks waypoints, airways and procedures against the navigation cache and prints the outcome.
 * The round trip stores its own objects in the cache, writes waypoints that refer to them to a
 * property file and compares what comes back. The airway commands load, list or search the high
 * and low networks, while the procedure command builds its procedures from a file and asks them
 * for a route. runRouteProbeCommand chooses the runner, and a runner's -1 turns into the usage
 * text and exit code 2. The open cache is shared by all of this, and the runners expect it to be
 * there already.
 */
#include "src/Navaids/nav_probe_route.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/runways.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/route/airways.hpp"
#include "src/Navaids/route/procedure.hpp"
#include "src/Navaids/route/waypt_kinds.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include <cstdio>
#include <iostream>
#include <map>

using namespace aerovane;

namespace {

// Builds one line from a fixed part and the extras the waypoint really has, so a plain waypoint
// stays short. The round trip prints it for the written waypoint and, after a mismatch, for the
// one read back, which lets the two be compared by eye.
std::string describe(const WayptRef& w)
{
    const KSGeod pos = w->position();
    char text[512];
    std::snprintf(text, sizeof text, "%s %s %.9f %.9f flags %u", w->type().c_str(), w->ident().c_str(),
                  pos.getLatitudeDeg(), pos.getLongitudeDeg(), unsigned(w->flags()));
    std::string out = text;
    if (w->altitudeRestriction() != RouteRestriction::none) {
        std::snprintf(text, sizeof text, " alt %s %.2f ft", restrictToString(w->altitudeRestriction()).c_str(),
                      w->altitudeFt());
        out += text;
    }
    if (w->speedRestriction() != RouteRestriction::none) {
        // Both formats take the same two arguments, so only the text changes: a Mach limit prints
        // as 0.780, a speed as 250.00 kt.
        const bool mach = isMachRestrict(w->speedRestriction());
        std::snprintf(text, sizeof text, mach ? " speed %s %.3f" : " speed %s %.2f kt",
                      restrictToString(w->speedRestriction()).c_str(), w->speed());
        out += text;
    }
    // Zero counts as no heading or radial, so a value of exactly 0 is not shown.
    if (w->headingRadialDeg() != 0.0) {
        std::snprintf(text, sizeof text, " hdg %.3f", w->headingRadialDeg());
        out += text;
    }
    // The cast gives null for other kinds of waypoint. A left-hand hold of 4.5 measured as a
    // distance adds "left 4.50 nm"; measured as a time it would end in "s".
    if (const auto* hold = dynamic_cast<const Hold*>(w.get())) {
        std::snprintf(text, sizeof text, " %s %.2f %s", hold->isLeftHanded() ? "left" : "right",
                      hold->timeOrDistance(), hold->isDistance() ? "nm" : "s");
        out += text;
    }
    return out;
}

// ---- wpt-roundtrip --------------------------------------------------------------------------------

// What the waypoints of the round trip stand on: a VOR, two fixes on a high airway, an
// airport with its runway pair.
void storeRoundTripObjects(NavDataCache& cache)
{
    // One transaction covers all the inserts, and commit() comes last, once the objects and the
    // links between them are complete.
    NavDataCache::Transaction t(&cache);
    // KSGeod::fromDeg takes the longitude first, so this VOR lies at latitude 50.25 and longitude
    // -3.5.
    cache.insertNavaid(AVPositioned::VOR, "BRI", "BRISTOW VOR", KSGeod::fromDeg(-3.5, 50.25), 11500, 130, 0.0, 0, 0);
    const PositionedID wpa = cache.insertFix("WPA", KSGeod::fromDeg(-2.0, 50.5));
    const PositionedID wpb = cache.insertFix("WPB", KSGeod::fromDeg(-1.0, 50.75));
    // The edge needs the ids of both fixes, so they are inserted first. oneOfEachKind finds the
    // airway again by the same name and the same network number 2.
    cache.insertEdge(2, cache.findAirway(2, "UL1", true), wpa, wpb);
    const PositionedID apt = cache.insertAirport(AVPositioned::AIRPORT, "EGTT", "Test Field");
    const KSGeod west = KSGeod::fromDegM(-1.0, 51.0, 50.0);
    // The east end is computed from the west end, 3000 m away on a course of 90 degrees. The
    // inverse then yields the course as seen from each end, so each runway gets the heading and
    // length that match its stored position.
    const KSGeod east = KSGeodesy::direct(west, 90.0, 3000.0);
    cache.updatePosition(apt, west);
    double course = 0, reverse = 0, length = 0;
    KSGeodesy::inverse(west, east, course, reverse, length);
    const PositionedID r09 = cache.insertRunway(AVPositioned::RUNWAY, "09", west, apt, course, length, 45, 300, 0, 1);
    const PositionedID r27 = cache.insertRunway(AVPositioned::RUNWAY, "27", east, apt, reverse, length, 45, 0, 0, 1);
    // Each runway names the other, which takes the ids of both; hence the two calls after both
    // inserts.
    cache.setRunwayReciprocal(r09, r27);
    cache.setRunwayReciprocal(r27, r09);
    t.commit();
}

// Relies on storeRoundTripObjects having run: the VOR, the airport, the runway and the airway are
// looked up by ident and used without a test.
WayptVec oneOfEachKind()
{
    const AVPositionedRef bri = AVPositioned::findFirstWithIdent("BRI", nullptr);
    const KSSharedPtr<AVAirport> egtt = AVAirport::getByIdent("EGTT");
    // The hold is made ahead of the list because its radial, turn direction and distance are set
    // through Hold itself, which the list's general waypoint references do not offer.
    KSSharedPtr<Hold> hold(new Hold(bri->geod(), "BRI", nullptr));
    hold->setHoldRadial(275.0);
    hold->setLeftHanded();
    hold->setHoldDistance(4.5);
    WayptVec all = {
        new BasicWaypt(KSGeod::fromDeg(-0.5, 51.5), "USR1", nullptr),
        hold,
        new NavaidWaypoint(bri, nullptr),
        new OffsetNavaidWaypoint(bri, nullptr, 90.0, 10.0),
        new RunwayWaypt(egtt->getRunwayByIdent("09"), nullptr),
        new HeadingToAltitude(nullptr, "H270", 270.0),
        new DMEIntercept(nullptr, "D090", bri->geod(), 90.0, 12.0),
        new RadialIntercept(nullptr, "R123", bri->geod(), 45.0, 123.0),
        new ATCVectors(nullptr, egtt),
        new Discontinuity(nullptr),
        new Via(nullptr, Airway::findByIdent("UL1", 2), AVPositioned::findFirstWithIdent("WPB", nullptr)),
    };
    all[0]->setFlag(WayptFlag::hidden); // a bit that is not stored
    // The settings here address the list by position, for example 4 for the runway and 10 for the
    // Via. A new kind belongs at the end of the list, or the settings move to other waypoints.
    // They cover altitude limits, speed limits and flags in different combinations.
    all[0]->setAltitude(5000, RouteRestriction::at);
    all[0]->setSpeed(250, RouteRestriction::at);
    all[1]->setAltitude(6000, RouteRestriction::above);
    all[2]->setAltitude(9000, RouteRestriction::below);
    all[2]->setFlag(WayptFlag::overflight);
    all[4]->setFlag(WayptFlag::departure);
    all[5]->setAltitude(3000, RouteRestriction::at);
    all[7]->setFlag(WayptFlag::approach | WayptFlag::miss);
    all[10]->setSpeed(0.78, RouteRestriction::mach);
    return all;
}

// The order of the arguments matters: a is the waypoint as written, b the one read back, which may
// be empty and then counts as different. Positions may differ by less than a millimetre, because
// coordinates pass through text; altitudes, speeds and headings must be exactly equal. Sources are
// compared by address, so both have to lead to the same object.
bool sameWaypoint(const WayptRef& a, const WayptRef& b)
{
    // The hidden bit is masked out of the written side only, so a waypoint that came back with it
    // set would be reported as different.
    const uint16_t stored = uint16_t(a->flags() & ~uint16_t(WayptFlag::hidden));
    return b && a->type() == b->type() && a->ident() == b->ident() && stored == b->flags()
           && KSGeodesy::distanceM(a->position(), b->position()) < 1e-3
           && a->altitudeRestriction() == b->altitudeRestriction() && a->altitudeFt() == b->altitudeFt()
           && a->speedRestriction() == b->speedRestriction() && a->speed() == b->speed()
           && a->headingRadialDeg() == b->headingRadialDeg() && a->source().get() == b->source().get();
}

// Adds its test objects to the open cache, so the lookups made while writing and while reading
// find the same ones.
int runRoundTrip(const std::vector<std::string>& words)
{
    if (words.size() != 1)
        return -1;
    storeRoundTripObjects(*NavDataCache::instance());
    const WayptVec written = oneOfEachKind();
    KSSharedPtr<KSPropertyNode> root(new KSPropertyNode);
    for (std::size_t i = 0; i < written.size(); ++i)
        written[i]->saveAsNode(root->getChild("wp", static_cast<int>(i), true));
    // A node of a type no kind bears ("basic" spelt with a capital) is left out on reading.
    KSPropertyNode* wrongType = root->getChild("wp", static_cast<int>(written.size()), true);
    // Writes a good waypoint and then changes nothing but its type, so if the node is refused, the
    // type is the cause.
    written[0]->saveAsNode(wrongType);
    wrongType->setStringValue("type", "Basic");
    const KSPath file(words[0]);
    writeProperties(file, root.get(), true);

    // Reading goes into a fresh tree, so the comparison sees what the file holds and nothing left
    // over from the writing.
    KSSharedPtr<KSPropertyNode> read(new KSPropertyNode);
    readProperties(file, read.get());
    int equal = 0;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const WayptRef back = Waypt::createFromProperties(nullptr, read->getChild("wp", static_cast<int>(i)));
        const bool same = sameWaypoint(written[i], back);
        equal += same ? 1 : 0;
        std::cout << describe(written[i]) << (same ? " : read back equal" : " : DIFFERS") << "\n";
        if (!same && back)
            std::cout << "  read back as " << describe(back) << "\n";
    }
    // The extra node sits one place after the real ones, at index written.size(), which is 11 for
    // the present list.
    const bool leftOut = !Waypt::createFromProperties(nullptr, read->getChild("wp", static_cast<int>(written.size())));
    std::cout << equal << " of " << written.size() << " waypoints read back equal from " << file.utf8Str() << "\n"
              << "the node of type Basic " << (leftOut ? "was left out" : "WAS READ") << "\n";
    // Success takes both halves: all the waypoints equal and the odd node left out.
    return equal == static_cast<int>(written.size()) && leftOut ? 0 : 1;
}

// ---- Airways ------------------------------------------------------------------------------------

int runAddAirways(const std::vector<std::string>& words)
{
    if (words.size() != 1)
        return -1;
    NavDataCache& cache = *NavDataCache::instance();
    // The load runs inside one transaction, and the count below is taken after the commit.
    NavDataCache::Transaction t(&cache);
    Airway::load(KSPath(words[0]));
    t.commit();
    // Counts the whole airway_edge table, so segments stored before this run are included. A count
    // query yields one row with one column, which is why front() can be used twice.
    std::cout << cache.runDeveloperSql("SELECT count(*) FROM airway_edge").front().front() << " segments stored\n";
    return 0;
}

int runAirway(const std::vector<std::string>& words, const RouteProbeOptions& options)
{
    if (words.size() != 1)
        return -1;
    const AirwayRef way = Airway::findByIdent(words[0], options.level);
    if (!way) {
        std::cerr << "nav-probe: no airway '" << words[0] << "'\n";
        return 1;
    }
    std::cout << "airway " << way->ident() << " network " << way->network() << " id " << way->cacheId() << "\n";
    for (const WayptRef& w : way->elements()) {
        // An empty element marks a gap in the airway: the points before and after it are not
        // joined.
        if (!w) {
            std::cout << "<break>\n";
            continue;
        }
        char text[256];
        std::snprintf(text, sizeof text, "%s %.9f %.9f\n", w->ident().c_str(), w->position().getLatitudeDeg(),
                      w->position().getLongitudeDeg());
        std::cout << text;
    }
    return 0;
}

// An ident (the navigation object of that ident, a network node first) or "LAT,LON".
WayptRef endOfRoute(const std::string& text)
{
    // The text gives latitude first while fromDeg wants longitude first, hence the swapped parts:
    // "50.5,-2.0" becomes longitude -2.0 and latitude 50.5. A text with a comma that does not
    // split into two parts is looked up as an ident instead.
    if (text.find(',') != std::string::npos) {
        const std::vector<std::string> parts = keelson::strutils::split(text, ",");
        if (parts.size() == 2)
            return new BasicWaypt(KSGeod::fromDeg(std::stod(parts[1]), std::stod(parts[0])), text, nullptr);
    }
    // Several objects can share an ident, so the matches are searched for one that is a node of
    // either airway network. Failing that, the first match is used, and with no match the result
    // is empty.
    const AVPositionedList found = AVPositioned::findAllWithIdent(text, nullptr, true);
    for (const AVPositionedRef& p : found)
        if (Airway::highLevel()->inNetwork(p->guid()) || Airway::lowLevel()->inNetwork(p->guid()))
            return new NavaidWaypoint(p, nullptr);
    return found.empty() ? WayptRef() : WayptRef(new NavaidWaypoint(found.front(), nullptr));
}

int runAirwayRoute(const std::vector<std::string>& words, const RouteProbeOptions& options)
{
    if (words.size() != 2)
        return -1;
    const WayptRef from = endOfRoute(words[0]), to = endOfRoute(words[1]);
    if (!from || !to) {
        std::cerr << "nav-probe: unknown ident '" << (from ? words[1] : words[0]) << "'\n";
        return 1;
    }
    std::vector<Airway::Network*> networks;
    // Level 1 leaves out the high network and level 2 the low one; other values try both, the high
    // one first. The first network that finds a route ends the search, so the two are not compared
    // for length.
    if (options.level != 1)
        networks.push_back(Airway::highLevel());
    if (options.level != 2)
        networks.push_back(Airway::lowLevel());
    for (Airway::Network* network : networks) {
        // Declared inside the loop, so a search that failed in one network leaves no points behind
        // for the next.
        WayptVec route;
        if (!network->route(from, to, route))
            continue;
        std::cout << "network " << network->id() << "\n";
        double metres = 0;
        KSGeod last = from->position();
        char text[256];
        for (const WayptRef& w : route) {
            // The sum starts at the from point and the final stretch to the end is added after the
            // loop, so the length covers the whole way. An end that is itself among the route's
            // points just adds a distance of zero.
            metres += KSGeodesy::distanceM(last, w->position());
            last = w->position();
            std::snprintf(text, sizeof text, "%s %.9f %.9f %s\n", w->ident().c_str(), w->position().getLatitudeDeg(),
                          w->position().getLongitudeDeg(), w->owner() ? w->owner()->ident().c_str() : "-");
            std::cout << text;
        }
        metres += KSGeodesy::distanceM(last, to->position());
        // One nautical mile is 1852 m, so 18520 m prints as 10.000.
        std::snprintf(text, sizeof text, "points %zu length-m %.3f length-nm %.3f\n", route.size(), metres,
                      metres / 1852.0);
        std::cout << text;
        return 0;
    }
    std::cout << "no route\n";
    return 1;
}

// ---- Procedures -------------------------------------------------------------------------------------
// The probe's procedure file, a property list in flying order:
//   <sid|star> <ident/> <runway/>... <common><wp/>...</common>
//              <runway-transition><runway/><wp/>...</runway-transition>...
//              <transition><ident/><wp/>...</transition>... </sid|star>
//   <approach> <ident/> <runway/> <primary><wp/>...</primary> <missed><wp/>...</missed>
//              <transition><ident/><wp/>...</transition>... </approach>
// Waypoints are written as plan files write them; ones that cannot be read are skipped.

struct ProcedureSet {
    // Keyed by ident, with SIDs and STARs in one map: a later procedure with the same ident
    // replaces the earlier one. Approaches have a map of their own, so they do not collide with
    // these.
    std::map<std::string, KSSharedPtr<ArrivalDeparture>> arrivalsDepartures;
    std::map<std::string, ApproachRef> approaches;
};

// A missing parent node gives an empty list, so a procedure may leave out its common or missed
// part. An unreadable waypoint is reported with its path and skipped, and the others keep their
// order.
WayptVec readWaypoints(const KSPropertyNode* parent, RouteBase* owner, bool reversed)
{
    WayptVec out;
    if (!parent)
        return out;
    for (const KSSharedPtr<KSPropertyNode>& n : parent->getChildren("wp"))
        if (WayptRef w = Waypt::createFromProperties(owner, n.get()))
            out.push_back(w);
        else
            std::cerr << "nav-probe: " << n->getPath() << ": waypoint skipped\n";
    // With reversed set, A, B, C in the file are handed over as C, B, A. Callers ask for this for
    // SIDs only, in the common part and in the transitions alike.
    if (reversed)
        std::reverse(out.begin(), out.end());
    return out;
}

// The transition is created before its waypoints, because they are given it as their owner. A
// runway transition without an ident in the file is called "RWY"; other kinds are left with an
// empty one.
TransitionRef readTransition(const KSPropertyNode* n, ProcedureType type, Procedure* parent, bool reversed)
{
    TransitionRef t(new Transition(n->getStringValue("ident", type == RunwayTransition ? "RWY" : ""), type, parent));
    t->setPrimary(readWaypoints(n, t.get(), reversed));
    return t;
}

ProcedureSet readProcedureFile(const KSPath& path, const KSSharedPtr<AVAirport>& airport)
{
    KSSharedPtr<KSPropertyNode> root(new KSPropertyNode);
    readProperties(path, root.get());
    ProcedureSet set;
    for (const char* kind : {"sid", "star"}) {
        // This one flag both chooses the class and asks for the reversed waypoint order, so the
        // two cannot get out of step.
        const bool sid = std::string(kind) == "sid";
        for (const KSSharedPtr<KSPropertyNode>& n : root->getChildren(kind)) {
            KSSharedPtr<ArrivalDeparture> p;
            if (sid)
                p = new SID(n->getStringValue("ident"), airport.get());
            else
                p = new STAR(n->getStringValue("ident"), airport.get());
            // Runways the airport does not have are passed over without a message, unlike the
            // runway transitions below, which report it.
            for (const KSSharedPtr<KSPropertyNode>& r : n->getChildren("runway"))
                if (airport->hasRunwayWithIdent(r->getStringValue()))
                    p->addRunway(airport->getRunwayByIdent(r->getStringValue()));
            p->setCommon(readWaypoints(n->getChild("common"), p.get(), sid));
            for (const KSSharedPtr<KSPropertyNode>& t : n->getChildren("transition"))
                p->addTransition(readTransition(t.get(), EnrouteTransition, p.get(), sid));
            for (const KSSharedPtr<KSPropertyNode>& t : n->getChildren("runway-transition")) {
                const std::string runway = t->getStringValue("runway");
                if (!airport->hasRunwayWithIdent(runway)) {
                    std::cerr << "nav-probe: " << p->ident() << ": no runway " << runway << ", transition skipped\n";
                    continue;
                }
                p->addRunwayTransition(airport->getRunwayByIdent(runway),
                                       readTransition(t.get(), RunwayTransition, p.get(), sid));
            }
            set.arrivalsDepartures[p->ident()] = p;
        }
    }
    for (const KSSharedPtr<KSPropertyNode>& n : root->getChildren("approach")) {
        ApproachRef app(new Approach(n->getStringValue("ident"), ApproachRNAV));
        const std::string runway = n->getStringValue("runway");
        // An approach whose runway the airport lacks is still kept, only without a runway being
        // set.
        if (airport->hasRunwayWithIdent(runway))
            app->setRunway(airport->getRunwayByIdent(runway));
        // Both parts of an approach stay in the flying order of the file.
        app->setPrimaryAndMissed(readWaypoints(n->getChild("primary"), app.get(), false),
                                 readWaypoints(n->getChild("missed"), app.get(), false));
        for (const KSSharedPtr<KSPropertyNode>& t : n->getChildren("transition"))
            app->addTransition(readTransition(t.get(), EnrouteTransition, app.get(), false));
        set.approaches[app->ident()] = app;
    }
    return set;
}

// Names appear in the order of the table, not of the bits: miss and approach together give
// "miss,approach". Flags that the table lacks, such as hidden or overflight, are not shown, so "-"
// means none of the listed ones is set.
std::string flagNames(uint16_t flags)
{
    static const std::pair<WayptFlag, const char*> names[] = {
        {WayptFlag::missedStart, "missedStart"},   {WayptFlag::approachStart, "approachStart"},
        {WayptFlag::approachEnd, "approachEnd"},   {WayptFlag::transitionStart, "transitionStart"},
        {WayptFlag::miss, "miss"},                 {WayptFlag::departure, "departure"},
        {WayptFlag::arrival, "arrival"},           {WayptFlag::approach, "approach"}};
    std::string out;
    for (const auto& [bit, name] : names)
        if (flags & uint16_t(bit))
            out += std::string(out.empty() ? "" : ",") + name;
    return out.empty() ? "-" : out;
}

int runProcedure(const std::vector<std::string>& words, const RouteProbeOptions& options)
{
    // The transition is the optional fourth word; without a procedure file there is nothing to
    // search, so that counts as wrong usage too.
    if (words.size() < 3 || words.size() > 4 || options.procedures.empty())
        return -1;
    const KSSharedPtr<AVAirport> airport = AVAirport::findByIdent(words[0]);
    if (!airport) {
        std::cerr << "nav-probe: no airport '" << words[0] << "'\n";
        return 1;
    }
    if (!airport->hasRunwayWithIdent(words[1])) {
        std::cout << "none: " << words[0] << " has no runway " << words[1] << "\n";
        return 1;
    }
    const RunwayRef runway = airport->getRunwayByIdent(words[1]);
    const ProcedureSet set = readProcedureFile(KSPath(options.procedures), airport);
    const std::string transitionName = words.size() == 4 ? words[3] : std::string();
    WayptVec route;
    bool ok = false;
    // SIDs and STARs are searched before approaches, so an ident used by both is taken as a SID or
    // STAR.
    if (const auto it = set.arrivalsDepartures.find(words[2]); it != set.arrivalsDepartures.end()) {
        TransitionRef transition;
        // The lookup is made only when a name was given. Without one the transition stays empty
        // and is passed on like that; a name that is not found ends the command here.
        if (!transitionName.empty() && !(transition = it->second->findTransitionByName(transitionName))) {
            std::cout << "none: " << words[2] << " has no transition " << transitionName << "\n";
            return 1;
        }
        ok = it->second->route(runway, transition, route);
    } else if (const auto ap = set.approaches.find(words[2]); ap != set.approaches.end()) {
        // The approach's route calls are not given the runway, so it has to be compared here. Both
        // runways come from the same airport object by ident, which lets the comparison go by
        // address.
        if (ap->second->runway().get() != runway.get()) {
            std::cout << "none: approach " << words[2] << " is not for runway " << words[1] << "\n";
            return 1;
        }
        if (transitionName.empty()) {
            ok = ap->second->route(WayptRef(), route);
        } else {
            const TransitionRef transition = ap->second->findTransitionByName(transitionName);
            if (!transition) {
                std::cout << "none: " << words[2] << " has no transition " << transitionName << "\n";
                return 1;
            }
            ok = ap->second->routeWithTransition(transition, route);
        }
    } else {
        std::cout << "none: no procedure " << words[2] << " at " << words[0] << "\n";
        return 1;
    }
    // The procedure itself refused to build a route, so nothing is printed from the list, which
    // may be incomplete.
    if (!ok) {
        std::cout << "none: " << words[2] << " is not for runway " << words[1] << "\n";
        return 1;
    }
    for (const WayptRef& w : route)
        std::cout << w->ident() << " " << flagNames(w->flags()) << "\n";
    return 0;
}

} // namespace

// These names must agree with the chain in runRouteProbeCommand; one known only here would end in
// the usage text.
bool isRouteProbeCommand(const std::string& command)
{
    return command == "wpt-roundtrip" || command == "add-airways" || command == "airway" || command == "airway-route"
           || command == "procedure";
}

const char* routeProbeUsage()
{
    return "       nav-probe wpt-roundtrip FILE\n"
           "       nav-probe add-airways FILE\n"
           "       nav-probe airway NAME [--level N]\n"
           "       nav-probe airway-route FROM TO [--level N]\n"
           "       nav-probe procedure AIRPORT RUNWAY NAME [TRANSITION] --procedures FILE\n";
}

int runRouteProbeCommand(const std::string& command, const std::vector<std::string>& words,
                         const RouteProbeOptions& options)
{
    // Starts at -1, so a name that matches no branch gets the same answer as wrong words: the
    // usage on standard error and exit code 2.
    int result = -1;
    if (command == "wpt-roundtrip")
        result = runRoundTrip(words);
    else if (command == "add-airways")
        result = runAddAirways(words);
    else if (command == "airway")
        result = runAirway(words, options);
    else if (command == "airway-route")
        result = runAirwayRoute(words, options);
    else if (command == "procedure")
        result = runProcedure(words, options);
    if (result < 0) {
        std::cerr << "usage:\n" << routeProbeUsage();
        return 2;
    }
    return result;
}
