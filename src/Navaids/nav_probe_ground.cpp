#include "src/Navaids/nav_probe_ground.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/dynamicloader.hpp"
#include "src/Airports/groundnetwork.hpp"
#include "src/Navaids/navdatacache.hpp"
#include "src/Main/av_props.hpp"
#include "src/Main/default_paths.hpp"
#include "src/Main/globals.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/misc/strutils.hpp"

#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace {

int wholeNumber(const std::string& text)
{
    std::size_t used = 0;
    const int value = std::stoi(text, &used);
    if (used != text.size())
        throw std::invalid_argument("not a whole number: " + text);
    return value;
}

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
    for (unsigned i = 1; i <= network.numSegments(); ++i) {
        const AVTaxiSegment* s = network.getSegment(i);
        std::snprintf(text, sizeof text, "segment %u %d %d heading-deg %.9f length-m %.9f opposite %d\n", i,
                      s->start()->getIndex(), s->end()->getIndex(), s->getHeading(), s->getLength(),
                      s->opposite() ? s->opposite()->getIndex() : 0);
        std::cout << text;
    }
}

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
    loadGroundNetworkFile(&network, path);
    network.init();
    if (options.dump)
        dumpNetwork(network);
    const int from = wholeNumber(words[1]);
    const int to = wholeNumber(words[2]);
    const AVTaxiNodeRef start = nodeWithIndex(network, from);
    const AVTaxiNodeRef end = nodeWithIndex(network, to);
    if (!start || !end) {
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

} // namespace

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

bool isGroundProbeCommand(const std::string& command) { return command == "groundroute"; }

const char* groundProbeUsage()
{
    return "       nav-probe groundroute FILE FROM TO [--dump]\n";
}

int runGroundProbeCommand(const std::string& command, const std::vector<std::string>& words,
                          const GroundProbeOptions& options)
{
    int result = -1;
    if (command == "groundroute")
        result = runGroundRoute(words, options);
    if (result < 0) {
        std::cerr << "usage:\n" << groundProbeUsage();
        return 2;
    }
    return result;
}
