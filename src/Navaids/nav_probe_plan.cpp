/*
 * Runs nav-probe's flight plan commands: a plan is loaded from a file, parsed from a route string
 * or edited by a script, then printed or written out. runPlanProbeCommand checks the number of
 * words before it calls a runner, and the runners index their words relying on that. In
 * plan-events a PrintingDelegate listens to the plan, so the events of an edit appear beneath the
 * echoed script line. Only the route command brings the cache up to date first; the others work
 * with the cache as it stands. Results go to standard output and most failures to standard error,
 * except for script errors, which appear among the events.
 */
#include "src/Navaids/nav_probe_plan.hpp"

#include "src/Airports/airport.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Navaids/route/flightplan.hpp"
#include "src/Navaids/route/route_path.hpp"
#include "src/Main/default_paths.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

using namespace aerovane;

namespace {

// Prints every delegate call of the plan it watches, indented, with an optional prefix.
class PrintingDelegate : public FlightPlan::Delegate
{
public:
    // The prefix tells two listeners apart in one output: the edited plan's events have none,
    // while those from a clone begin with "clone:".
    explicit PrintingDelegate(std::string prefix = {}) : _prefix(std::move(prefix)) {}
    void departureChanged() override { say("departureChanged"); }
    void arrivalChanged() override { say("arrivalChanged"); }
    void waypointsChanged() override { say("waypointsChanged"); }
    void cruiseChanged() override { say("cruiseChanged"); }
    void cleared() override { say("cleared"); }
    void activated() override { say("activated"); }
    void sequence() override { say("sequence"); }
    void currentWaypointChanged() override { say("currentWaypointChanged"); }
    void endOfFlightPlan() override { say("endOfFlightPlan"); }
    void loaded() override { say("loaded"); }

private:
    void say(const char* what) { std::cout << "  " << _prefix << what << "\n"; }
    std::string _prefix;
};

// The result carries its own leading space and is empty for no restriction, so callers can append
// it blindly. A value of 5000 with the unit " ft" ends as "5000.00 ft" after the name of the
// restriction.
std::string restriction(RouteRestriction kind, double value, const char* unit)
{
    if (kind == RouteRestriction::none)
        return {};
    char text[64];
    std::snprintf(text, sizeof text, " %s %.2f%s", restrictToString(kind).c_str(), value, unit);
    return text;
}

// Positions are taken from RoutePath and not from the waypoint, so a leg is printed where the path
// places it. For the altitude, a waypoint at 1234.5 ft on a leg that reports 1234 prints 1234.50,
// because the whole feet agree; if they differ, the leg's own figure is used.
void printLegs(const FlightPlan& plan)
{
    const RoutePath path(&plan);
    for (int i = 0; i < plan.numLegs(); ++i) {
        const FlightPlan::LegRef leg = plan.legAtIndex(i);
        const WayptRef& w = leg->waypoint();
        const KSGeod pos = path.positionForIndex(i);
        char text[512];
        std::snprintf(text, sizeof text, "%d %s %s %.6f %.6f course %.2f distance-nm %.3f along-nm %.3f%s", i,
                      w->ident().c_str(), w->type().c_str(), pos.getLatitudeDeg(), pos.getLongitudeDeg(),
                      leg->courseDeg(), leg->distanceNm(), leg->distanceAlongRoute(),
                      path.entry(i).flyOver ? " fly-over" : "");
        // The waypoint's own altitude when the leg has no other (it is not truncated).
        const double feet = leg->altitudeFt() == int(w->altitudeFt()) ? w->altitudeFt() : leg->altitudeFt();
        // A Mach limit is read through speedMach() and has no unit; other limits use speed() in
        // knots. A hold count of zero prints nothing.
        std::cout << text
                  << restriction(leg->altitudeRestriction(), feet, " ft")
                  << (leg->speedRestriction() == RouteRestriction::mach
                          ? restriction(leg->speedRestriction(), leg->speedMach(), "")
                          : restriction(leg->speedRestriction(), leg->speed(), " kt"))
                  << (leg->holdCount() ? " hold-count " + std::to_string(leg->holdCount()) : std::string()) << "\n";
    }
    char total[64];
    std::snprintf(total, sizeof total, "total-nm %.3f\n", plan.totalDistanceNm());
    std::cout << total;
}

// Optional items are left out when unset, with zero counting as unset. At most one cruise height
// and one cruise speed appear: a flight level takes precedence over an altitude in feet, and a
// Mach number over knots.
void printHeader(const FlightPlan& plan)
{
    std::cout << "ident " << plan.ident() << "\n";
    if (plan.departureAirport())
        std::cout << "departure " << plan.departureAirport()->ident()
                  << (plan.departureRunway() ? " runway " + plan.departureRunway()->ident() : std::string()) << "\n";
    if (plan.destinationAirport())
        std::cout << "destination " << plan.destinationAirport()->ident()
                  << (plan.destinationRunway() ? " runway " + plan.destinationRunway()->ident() : std::string())
                  << "\n";
    if (plan.cruiseFlightLevel())
        std::cout << "cruise FL" << plan.cruiseFlightLevel() << "\n";
    else if (plan.cruiseAltitudeFt())
        std::cout << "cruise " << plan.cruiseAltitudeFt() << " ft\n";
    if (plan.cruiseSpeedMach() > 0)
        std::cout << "cruise mach " << plan.cruiseSpeedMach() << "\n";
    else if (plan.cruiseSpeedKnots())
        std::cout << "cruise " << plan.cruiseSpeedKnots() << " kt\n";
}

// The data files' objects in the cache: rebuilt first when they changed.
void ensureCacheCurrent()
{
    NavDataCache* cache = NavDataCache::instance();
    if (!cache)
        return;
    // A data root already chosen is kept. When the default is filled in, findDatFiles() has to run
    // before the rebuild test below, so that the test looks at the files of the new root.
    if (theGlobalState && theGlobalState->getDataRoot().isNull()) {
        theGlobalState->setDataRoot(avDefaultDataRoot());
        cache->findDatFiles();
    }
    if (!cache->isRebuildRequired())
        return;
    // Goes to standard error, which keeps the listing on standard output the same with or without
    // a rebuild.
    std::cerr << "nav-probe: rebuilding the navigation cache from the data files\n";
    // A failed rebuild is reported but does not stop the command, which goes on with the cache as
    // it is.
    if (!cache->rebuildNow())
        std::cerr << "nav-probe: rebuild failed: " << cache->lastRebuildError() << "\n";
}

// Prints the failure itself and returns an empty reference, so callers only have to return 1.
FlightPlanRef loadPlan(const std::string& file)
{
    FlightPlanRef plan(new FlightPlan);
    if (!plan->load(KSPath::fromUtf8(file))) {
        std::cerr << "nav-probe: cannot load the flight plan " << file << "\n";
        return {};
    }
    return plan;
}

// The whole text has to be a decimal number: "12x" leaves end at the "x" and is refused. Empty
// text needs its own test, because strtol then leaves end at the terminator just as for a good
// number. On failure out keeps its old value.
bool number(const std::string& text, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end)
        return false;
    out = int(v);
    return true;
}

// One command of an edit script; false for a line it cannot run.
bool runScriptLine(FlightPlanRef& plan, const std::vector<std::string>& w, const std::string& rest)
{
    // There is at least one word here, because the caller skips blank lines. Each branch tests the
    // name, the word count and mostly the numbers together, so "remove x" matches none and falls
    // through to the final false with the plan untouched.
    const std::string& op = w[0];
    int a = 0, b = 0;
    if (op == "add" && w.size() >= 2) {
        const WayptRef wpt = plan->waypointFromString(w[1]);
        if (!wpt || (w.size() == 3 && !number(w[2], a)))
            return false;
        // "add TEXT 2" inserts at index 2; without an index, -1 is passed in its place.
        plan->insertWayptAtIndex(wpt, w.size() == 3 ? a : -1);
    } else if (op == "remove" && w.size() == 2 && number(w[1], a)) {
        plan->removeAtIndex(a);
    } else if (op == "current" && w.size() == 2 && number(w[1], a)) {
        plan->setCurrentIndex(a);
    } else if (op == "hold" && w.size() == 3 && number(w[1], a) && number(w[2], b)) {
        // The plan has the last word here: the line counts as failed if the leg refuses the hold
        // count.
        return plan->legAtIndex(a)->setHoldCount(b);
    } else if ((op == "departure" || op == "destination") && w.size() == 2) {
        const KSSharedPtr<AVAirport> airport = AVAirport::findByIdent(w[1]);
        if (!airport)
            return false;
        op == "departure" ? plan->setDeparture(airport) : plan->setDestination(airport);
    } else if (op == "route" && !rest.empty()) {
        // Takes the rest of the line and not a single word, since a route string contains spaces.
        return plan->parseICAORouteString(rest);
    } else if (op == "cruise-fl" && w.size() == 2 && number(w[1], a)) {
        plan->setCruiseFlightLevel(a);
    } else if (op == "cruise-ft" && w.size() == 2 && number(w[1], a)) {
        plan->setCruiseAltitudeFt(a);
    } else if (op == "cruise-kts" && w.size() == 2 && number(w[1], a)) {
        plan->setCruiseSpeedKnots(a);
    } else if (op == "cruise-mach" && w.size() == 2) {
        plan->setCruiseSpeedMach(std::strtod(w[1].c_str(), nullptr));
    } else if (w.size() == 1 && op == "activate") {
        plan->activate();
    } else if (w.size() == 1 && op == "sequence") {
        plan->sequence();
    } else if (w.size() == 1 && op == "finish") {
        plan->finish();
    } else if (w.size() == 1 && op == "clear") {
        plan->clear();
    } else if (w.size() == 1 && op == "clear-all") {
        plan->clearAll();
    } else if (w.size() == 1 && op == "clone") {
        // The clone's own delegate hears what the clone delivers.
        struct Factory : FlightPlan::DelegateFactory {
            FlightPlan::Delegate* createFlightPlanDelegate(FlightPlan*) override { return new PrintingDelegate("clone:"); }
        };
        // The factory is registered just around clone(), so the copy gets a printing delegate
        // while plans made later do not. The copy is let go at the end of the branch; only the
        // events it delivers matter.
        const FlightPlan::DelegateFactoryRef factory(new Factory);
        FlightPlan::registerDelegateFactory(factory);
        const FlightPlanRef copy = plan->clone();
        FlightPlan::unregisterDelegateFactory(factory);
    } else {
        return false;
    }
    return true;
}

// A failed line does not end the script: the remaining lines still run, and the failure shows in
// the exit code 1 at the end.
int runPlanEvents(const std::vector<std::string>& words)
{
    std::ifstream script(words[0]);
    if (!script) {
        std::cerr << "nav-probe: cannot read " << words[0] << "\n";
        return 1;
    }
    FlightPlanRef plan(new FlightPlan);
    PrintingDelegate printer;
    // The plan gets the address of a local object that is destroyed before the plan reference, so
    // the delegate has to be removed before the function returns.
    plan->addDelegate(&printer);
    int rc = 0;
    int lineNumber = 0;
    for (std::string line; std::getline(script, line);) {
        // Blank lines and comments are counted too, so the number in a failure message is the
        // line's place in the script file.
        ++lineNumber;
        line = keelson::strutils::strip(line);
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> w;
        // Empty pieces are dropped, so extra spaces between words do not shift the arguments.
        for (const std::string& t : keelson::strutils::split(line))
            if (!t.empty())
                w.push_back(t);
        // Cuts the command name off the stripped line: "route AAA DCT BBB" leaves "AAA DCT BBB",
        // with the inner spacing kept.
        const std::string rest = w.size() > 1 ? keelson::strutils::strip(line.substr(w[0].size())) : std::string();
        std::cout << "> " << line << "\n";
        // Remains false when the command throws, so an exception prints its own message and the
        // line is then reported as failed as well.
        bool ok = false;
        try {
            ok = runScriptLine(plan, w, rest);
        } catch (const ks_exception& e) {
            std::cout << "  error: " << e.getFormattedMessage() << "\n";
        }
        if (!ok) {
            std::cout << "  failed (line " << lineNumber << ")\n";
            rc = 1;
        }
    }
    plan->removeDelegate(&printer);
    return rc;
}

int runPlanPath(const std::vector<std::string>& words)
{
    const FlightPlanRef plan = loadPlan(words[0]);
    if (!plan)
        return 1;
    printLegs(*plan);
    return 0;
}

// The cache comes first, as parsing looks up the names in the route there. Activation has to
// precede the printing, or the airway segments would not yet be listed as their single legs.
int runRoute(const std::vector<std::string>& words)
{
    ensureCacheCurrent();
    FlightPlanRef plan(new FlightPlan);
    if (!plan->parseICAORouteString(words[0])) {
        std::cerr << "nav-probe: the route string was refused\n";
        return 1;
    }
    plan->activate();  // airway segments become their legs
    printHeader(*plan);
    printLegs(*plan);
    return 0;
}

int runPlanLoad(const std::vector<std::string>& words)
{
    const FlightPlanRef plan = loadPlan(words[0]);
    if (!plan)
        return 1;
    printHeader(*plan);
    printLegs(*plan);
    return 0;
}

// The plan is turned into a property tree in memory and that tree is written. IN is completely
// loaded before OUT is opened, so both may name the same file.
int runPlanSave(const std::vector<std::string>& words)
{
    const FlightPlanRef plan = loadPlan(words[0]);
    if (!plan)
        return 1;
    KSSharedPtr<KSPropertyNode> root(new KSPropertyNode);
    plan->saveToProperties(root.get());
    writeProperties(KSPath::fromUtf8(words[1]), root.get(), true, KSPropertyNode::ARCHIVE);
    std::cout << "saved " << plan->numLegs() << " legs to " << words[1] << "\n";
    return 0;
}

} // namespace

// Callers test a name here before they pass it to runPlanProbeCommand, which takes a name it does
// not match for plan-save.
bool isPlanProbeCommand(const std::string& command)
{
    return command == "plan-events" || command == "plan-path" || command == "route" || command == "plan-load"
           || command == "plan-save";
}

const char* planProbeUsage()
{
    return "       nav-probe plan-events SCRIPT\n"
           "       nav-probe plan-path FILE\n"
           "       nav-probe route \"ICAO ROUTE\"\n"
           "       nav-probe plan-load FILE\n"
           "       nav-probe plan-save IN OUT\n";
}

int runPlanProbeCommand(const std::string& command, const std::vector<std::string>& words)
{
    // Only plan-save takes two words. An ICAO route counts as one, so on the command line it has
    // to be quoted.
    const size_t wanted = command == "plan-save" ? 2 : 1;
    if (words.size() != wanted) {
        std::cerr << "usage:\n" << planProbeUsage();
        return 2;
    }
    if (command == "plan-events")
        return runPlanEvents(words);
    if (command == "plan-path")
        return runPlanPath(words);
    if (command == "route")
        return runRoute(words);
    if (command == "plan-load")
        return runPlanLoad(words);
    return runPlanSave(words);
}
