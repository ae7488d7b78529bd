/*
 * Answers nav-probe's airport ground commands and prints the results as plain text lines.
 * runGroundProbeCommand hands the words to one of three runners; a runner returns -1 when the
 * words or options do not fit, and that becomes the usage text and exit code 2. The groundroute
 * runner works from a network file alone, while the other two first call ensureCache. Those two
 * also lean on process-wide state: aiflight registers two subsystems in theGlobalState for the
 * length of the flight, and airportops writes time and wind into the property tree before it asks
 * for active runways.
 */
#include "src/Navaids/nav_probe_ground.hpp"

#include "src/AIModel/aircraft/ai_aircraft.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/AIModel/plans/ai_flightplan.hpp"
#include "src/Airports/ai_airport_schedule.hpp"
#include "src/Airports/airport.hpp"
#include "src/Airports/dynamicloader.hpp"
#include "src/Airports/dynamics.hpp"
#include "src/Airports/dynamics_manager.hpp"
#include "src/Airports/groundnetwork.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/default_paths.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/strutils.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace {

// std::stoi stops at the first character it cannot use, so the count it reports is compared with
// the length: "12" gives 12, while "12a" uses 2 of 3 characters and throws. Text with no number,
// or one outside the int range, throws from std::stoi itself.
int wholeNumber(const std::string& text)
{
    std::size_t used = 0;
    const int value = std::stoi(text, &used);
    if (used != text.size())
        throw std::invalid_argument("not a whole number: " + text);
    return value;
}

// Compares each node's own index, not its position in the list, so the numbering may have gaps or
// be out of order. The first match wins; an empty reference means no such node, which
// runGroundRoute tests before it searches.
AVTaxiNodeRef nodeWithIndex(const AVGroundNetwork& network, int index)
{
    for (const AVTaxiNodeRef& node : network.allNodes())
        if (node->getIndex() == index)
            return node;
    return {};
}

void dumpNetwork(const AVGroundNetwork& network)
{
    char text[512];
    std::cout << "version " << network.getVersion() << "\n";
    // A group without frequencies prints no line at all, so a reader of the dump must not count on
    // all six being there.
    const auto frequencies = [](const char* name, const std::vector<int>& list) {
        if (list.empty())
            return;
        std::cout << "frequencies " << name;
        for (int f : list)
            std::cout << " " << f;
        std::cout << "\n";
    };
    frequencies("awos", network.getAwosFrequencies());
    frequencies("unicom", network.getUnicomFrequencies());
    frequencies("clearance", network.getClearanceFrequencies());
    frequencies("ground", network.getGroundFrequencies());
    frequencies("tower", network.getTowerFrequencies());
    frequencies("approach", network.getApproachFrequencies());
    for (const AVTaxiNodeRef& node : network.allNodes()) {
        std::snprintf(text, sizeof text, "node %d %.6f %.6f%s", node->getIndex(), node->geod().getLatitudeDeg(),
                      node->geod().getLongitudeDeg(), node->getIsOnRunway() ? " runway" : "");
        std::cout << text;
        // The node's type decides whether the cast to AVParking may be made; other nodes keep to
        // the short form of the line.
        if (node->type() == AVPositioned::PARKING_STAND) {
            const auto& parking = static_cast<const AVParking&>(*node);
            std::snprintf(text, sizeof text, " parking %s radius %g heading %g type '%s' codes '%s'",
                          parking.getName().c_str(), parking.getRadius(), parking.getHeading(),
                          parking.getType().c_str(), parking.getCodes().c_str());
            std::cout << text;
            if (parking.getPushBackPoint())
                std::cout << " pushback " << parking.getPushBackPoint()->getIndex();
        }
        std::cout << "\n";
    }
    // Segments are fetched by numbers from 1 up to and including numSegments(). In the last column
    // 0 means that the segment has no opposite.
    for (unsigned i = 1; i <= network.numSegments(); ++i) {
        const AVTaxiSegment* s = network.getSegment(i);
        std::snprintf(text, sizeof text, "segment %u %d %d heading-deg %.9f length-m %.9f opposite %d\n", i,
                      s->start()->getIndex(), s->end()->getIndex(), s->getHeading(), s->getLength(),
                      s->opposite() ? s->opposite()->getIndex() : 0);
        std::cout << text;
    }
}

// Returns -1 for a wrong word count and 1 for a missing file. An unknown node or an unreachable
// one is a valid answer to the question, so it prints a line beginning with "none" and still
// returns 0.
int runGroundRoute(const std::vector<std::string>& words, const GroundProbeOptions& options)
{
    if (words.size() != 3)
        return -1;
    AVGroundNetwork network(nullptr);
    const KSPath path = KSPath::fromUtf8(words[0]);
    if (!path.exists()) {
        std::cerr << "nav-probe: no file " << words[0] << "\n";
        return 1;
    }
    // The file is read first and init() follows; the dump, the node lookups and the search all
    // work on the network as it stands after both.
    loadGroundNetworkFile(&network, path);
    network.init();
    if (options.dump)
        dumpNetwork(network);
    // The indices are read after the dump, so with --dump the listing is already out when one of
    // them turns out not to be a number.
    const int from = wholeNumber(words[1]);
    const int to = wholeNumber(words[2]);
    const AVTaxiNodeRef start = nodeWithIndex(network, from);
    const AVTaxiNodeRef end = nodeWithIndex(network, to);
    if (!start || !end) {
        // Names one node even when both are missing: if the start was found the end must be the
        // missing one, otherwise the start is named.
        std::cout << "none: node " << (start ? to : from) << " is not in the network\n";
        return 0;
    }
    AVTaxiRoute route = network.findShortestRoute(start.get(), end.get(), false);
    if (route.empty()) {
        std::cout << "none\n";
        return 0;
    }
    char text[256];
    std::snprintf(text, sizeof text, "route %d %d nodes %zu length-m %.9f cost %.9f\n", from, to, route.size(),
                  route.getDistance(), route.getCost());
    std::cout << text << "path";
    for (const AVTaxiNodeRef& node : route.nodes())
        std::cout << " " << node->getIndex();
    std::cout << "\nsegments";
    for (int s : route.routes())
        std::cout << " " << s;
    std::cout << "\n";
    return 0;
}

// True means the cache exists and is current, either as found or after a rebuild made here and
// waited for. A cache that is not there gives false without a message, a failed rebuild gives
// false with one.
bool ensureCache()
{
    NavDataCache* cache = NavDataCache::instance();
    if (!cache)
        return false;
    if (!cache->isRebuildRequired())
        return true;
    if (!cache->rebuildNow()) {
        std::cerr << "nav-probe: rebuild failed: " << cache->lastRebuildError() << "\n";
        return false;
    }
    return true;
}

// One AI aircraft flying a scheduled flight FROM to TO over the cache's airports (and the
// ground networks of the scenery folders), on a clock driven at 20 Hz: a line for each leg as
// it begins and one for where it ends.
int runAiFlight(const std::vector<std::string>& words)
{
    if (words.size() != 2)
        return -1;
    if (!ensureCache())
        return 1;
    // Both idents are checked before anything is registered, so a bad one returns without cleaning
    // up. The end line below relies on this too, as it uses the arrival airport without a test.
    for (const std::string& ident : words)
        if (!AVAirport::findByIdent(ident)) {
            std::cout << "none: no airport " << ident << "\n";
            return 1;
        }
    // The parking search looks at the AI traffic, the legs at the airports' dynamics.
    KSSharedPtr<aerovane::AirportDynamicsManager> dynamics(new aerovane::AirportDynamicsManager);
    KSSharedPtr<AVAIManager> ai(new AVAIManager);
    // Both subsystems are registered before the aircraft is created, because its parking search
    // and legs make use of them. The local references keep them alive until the function returns.
    theGlobalState->addSubsystem(aerovane::AirportDynamicsManager::staticSubsystemClassId(), dynamics.get(),
                                 KSSubsystemMgr::GENERAL);
    theGlobalState->addSubsystem("ai-model", ai.get(), KSSubsystemMgr::POST_FDM);
    int result = 1;
    {
        // The aircraft, its schedule and the clock live in this block, so this function lets go of
        // the aircraft before the subsystems are removed. The departure is set at the clock's
        // start and the arrival 1800 seconds later.
        const double start = 1000;
        AVAIAirportSchedule schedule({{"PROBE1", words[0], words[1], start, start + 1800, 150}});
        double clock = start;
        KSSharedPtr<AVAIAircraft> ac(new AVAIAircraft(&schedule));
        // The lambda reads the local clock by reference. The clock is declared ahead of the
        // aircraft and so outlives the reference held here.
        ac->setClock([&clock] { return clock; });
        // Starting at -1 makes the first real leg count as a change, so it gets its line as well.
        int leg = -1;
        char text[256];
        if (ac->startSchedule(1)) {
            // The limit is 4 * 3600 = 14400 simulated seconds, about 288000 steps of 0.05, so a
            // flight that never finishes still ends the loop.
            while (clock < start + 4 * 3600 && !ac->isMarkedForRemoval()) {
                // The clock moves before the update and by the same step, so the time the aircraft
                // reads agrees with the time it is told has passed.
                clock += 0.05;
                ac->update(0.05);
                const AVAIFlightPlan* fp = ac->getFlightPlan();
                if (fp->getLeg() != leg) {
                    leg = fp->getLeg();
                    const AVAIWaypoint* w = fp->getCurrentWaypoint();
                    std::snprintf(text, sizeof text, "t %.0f leg %d at %.6f %.6f alt %.0f waypoint %s parking %s\n",
                                  clock - start, leg, ac->getLatitude(), ac->getLongitude(), ac->getAltitude(),
                                  w ? w->getName().c_str() : "-",
                                  fp->getParking() ? fp->getParking()->name.c_str() : "-");
                    std::cout << text;
                }
            }
        }
        const KSSharedPtr<AVAirport> arrival = AVAirport::findByIdent(words[1]);
        std::snprintf(text, sizeof text, "end t %.0f leg %d at %.6f %.6f %.0f m from %s\n", clock - start, leg,
                      ac->getLatitude(), ac->getLongitude(), KSGeodesy::distanceM(ac->getGeodPos(), arrival->geod()),
                      words[1].c_str());
        std::cout << text;
        // Success depends on the last leg seen being 9. If the schedule did not start, leg is
        // still -1, the end line is printed all the same and the result is 1.
        result = leg == 9 ? 0 : 1;
    }
    // Removal runs in the reverse order of registration: the AI manager goes while the airport
    // dynamics are still registered.
    theGlobalState->getSubsystemMgr()->remove("ai-model");
    theGlobalState->getSubsystemMgr()->remove(aerovane::AirportDynamicsManager::staticSubsystemClassId());
    return result;
}

// Missing words or options return -1 and bring up the usage; a value that is present but malformed
// gets its own message and returns 2. These checks come before ensureCache, so a typing mistake
// does not cost a rebuild.
int runAirportOps(const std::vector<std::string>& words, const GroundProbeOptions& options)
{
    if (words.size() != 1 || options.utc.empty() || options.wind.empty())
        return -1;
    if (!isTimeOfDay(options.utc)) {
        std::cerr << "nav-probe: --utc wants HH:MM, not '" << options.utc << "'\n";
        return 2;
    }
    // "270@15" splits into direction 270 and speed 15. A text with no "@", or with two, does not
    // give exactly two parts and is refused.
    const std::vector<std::string> wind = keelson::strutils::split(options.wind, "@");
    if (wind.size() != 2) {
        std::cerr << "nav-probe: --wind wants DIR@KT, not '" << options.wind << "'\n";
        return 2;
    }
    const int direction = wholeNumber(wind[0]);
    const int speed = wholeNumber(wind[1]);
    // Both 0 and 360 are accepted as directions, and both ends of the speed range are allowed.
    if (direction < 0 || direction > 360 || speed < 0 || speed > 200) {
        std::cerr << "nav-probe: no such wind: " << options.wind << "\n";
        return 2;
    }
    if (!ensureCache())
        return 1;
    KSSharedPtr<AVAirport> airport = AVAirport::findByIdent(words[0]);
    if (!airport) {
        std::cout << "none: no airport " << words[0] << "\n";
        return 1;
    }
    const int64_t daySeconds = parseTimeOfDay(options.utc);
    // Time and wind are set before the dynamics are asked for, so that what is worked out below
    // sees the values from the command line.
    avSetLong("/sim/time/utc/day-seconds", daySeconds);
    avSetInt("/environment/metar/base-wind-dir-deg", direction);
    avSetInt("/environment/metar/base-wind-speed-kt", speed);

    aerovane::AirportDynamicsManager manager;
    AVAirportDynamicsRef dynamics = manager.dynamicsForIdent(airport->ident());
    char text[256];
    std::cout << airport->ident() << " " << airport->name() << "\n";
    std::snprintf(text, sizeof text, "wind %03d@%d utc %s (%lld s)\n", direction, speed, options.utc.c_str(),
                  static_cast<long long>(daySeconds));
    std::cout << text;
    for (const AVRunwayRef& r : airport->getRunways()) {
        const RunwayWind w = runwayWindComponents(speed, direction, r->heading());
        std::snprintf(text, sizeof text, "runway %s heading %.1f length-m %.0f width-m %.0f head-kt %.2f cross-kt %.2f\n",
                      r->ident().c_str(), r->heading(), r->length(), r->width(), w.headKt, w.crossKt);
        std::cout << text;
    }
    std::cout << "runway-use " << (dynamics->runwayPreferences().isLoaded() ? "file" : "wind") << "\n";
    for (const char* type : {"com", "gen", "mil", "ul"}) {
        // The catch sits inside the loop: a type for which no runway can be chosen prints its
        // reason, and the remaining types still get their lines.
        try {
            std::string departure, arrival;
            dynamics->getActiveRunway(type, 1, departure, direction);
            dynamics->getActiveRunway(type, 2, arrival, direction);
            std::cout << type << " departure " << departure << " arrival " << arrival << "\n";
        } catch (const ks_exception& e) {
            std::cout << type << " none: " << e.getMessage() << "\n";
        }
    }
    AVGroundNetwork* network = airport->groundNetwork();
    std::cout << "ground-network nodes " << network->allNodes().size() << " parkings " << network->allParkings().size()
              << "\n";
    // The letter itself: the probe loads no translations.
    const int atis = dynamics->advanceAtisSequence(1800, false) % 26000;
    std::cout << "atis " << static_cast<char>('a' + atis) << "\n";
    return 0;
}

} // namespace

// Moves i onto the value it consumes, so the caller's loop must carry on from the changed i. An
// option that lacks its value as the last argument returns false with i unchanged. Values are
// stored unchecked and judged later by runAirportOps; a repeated option keeps the last one.
bool parseGroundProbeOption(int argc, char** argv, int& i, GroundProbeOptions& options)
{
    const std::string arg = argv[i];
    if (arg == "--dump") {
        options.dump = true;
        return true;
    }
    if ((arg == "--utc" || arg == "--wind") && i + 1 < argc) {
        (arg == "--utc" ? options.utc : options.wind) = argv[++i];
        return true;
    }
    return false;
}

// Both airportops and aiflight get the shipped data folder, as both may have to rebuild the cache
// through ensureCache. An empty string means that the command needs no folder.
std::string groundProbeDefaultRoot(const std::string& command)
{
    return command == "airportops" || command == "aiflight" ? avDefaultDataRoot().utf8Str() : std::string();
}

// The names must match those in the chain of runGroundProbeCommand; one added only here would end
// in the usage text.
bool isGroundProbeCommand(const std::string& command)
{
    return command == "groundroute" || command == "airportops" || command == "aiflight";
}

const char* groundProbeUsage()
{
    return "       nav-probe groundroute FILE FROM TO [--dump]\n"
           "       nav-probe airportops IDENT --utc HH:MM --wind DIR@KT [--scenery DIR]...\n"
           "       nav-probe aiflight FROM TO [--scenery DIR]...\n";
}

int runGroundProbeCommand(const std::string& command, const std::vector<std::string>& words,
                          const GroundProbeOptions& options)
{
    // Stays -1 for a name that matches nothing, so an unknown command is answered like one with
    // wrong words.
    int result = -1;
    if (command == "groundroute")
        result = runGroundRoute(words, options);
    else if (command == "airportops")
        result = runAirportOps(words, options);
    else if (command == "aiflight")
        result = runAiFlight(words);
    if (result < 0) {
        std::cerr << "usage:\n" << groundProbeUsage();
        return 2;
    }
    return result;
}
