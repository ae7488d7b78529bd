/*
 * Turns a property-list file into AI flight plans grouped by runway text, and picks one at random
 * on request. load builds a plan from each child of SIDS through readWaypoint and moves it into
 * the map that routeForRunway and numRoutes read. The map owns the plans through unique pointers
 * and nothing here erases them, so a plan handed out stays valid while the store lives, even when
 * a later load makes its vector grow.
 */
#include "src/Airports/sidstar.hpp"

#include "src/Airports/airport.hpp"

#include "keelson/debug/exception.hpp"
#include "keelson/debug/logstream.hpp"
#include "keelson/misc/path.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_io.hpp"

namespace {

// Absent children take the defaults given here. A waypoint without a name is called END and so
// also counts as the finish of its route.
std::unique_ptr<AVAIWaypoint> readWaypoint(const KSPropertyNode& node)
{
    auto wpt = std::make_unique<AVAIWaypoint>();
    wpt->setName(node.getStringValue("name", "END"));
    wpt->setLatitude(node.getDoubleValue("lat", 0.0));
    wpt->setLongitude(node.getDoubleValue("lon", 0.0));
    wpt->setAltitude(node.getDoubleValue("alt", 0.0));
    wpt->setSpeed(node.getDoubleValue("ktas", 0.0));
    wpt->setCrossat(node.getDoubleValue("crossat", -10000.0));
    wpt->setGearDown(node.getBoolValue("gear-down", false));
    wpt->setFlapsDown(node.getBoolValue("flaps-down", false));
    wpt->setOnGround(node.getBoolValue("on-ground", false));
    wpt->setTimeSec(node.getDoubleValue("time-sec", 0.0));
    wpt->setTime(node.getStringValue("time", ""));
    // Reads back the name, so setName has to come first.
    wpt->setFinished(wpt->nameContains("END"));
    return wpt;
}

} // namespace

AVDepartureRoutes::AVDepartureRoutes(const AVAirport* airport)
    : _ident(airport ? airport->ident() : std::string()), _random(std::random_device{}())
{
}

AVDepartureRoutes::~AVDepartureRoutes() = default;

void AVDepartureRoutes::load(const KSPath& path)
{
    KSPropertyNode_ptr root(new KSPropertyNode);
    // The tree is local, so a failed read leaves the routes of earlier files untouched.
    try {
        readProperties(path, root.get());
    } catch (const ks_exception& e) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Error reading AI flight plan: " << path << ": " << e.getFormattedMessage());
        return;
    }
    const KSPropertyNode* sids = root->getChild("SIDS");
    if (!sids) {
        KS_LOG(KS_GENERAL, KS_ALERT, "Error reading AI flight plan: " << path << ": no SIDS element, not a departure-route file");
        return;
    }
    for (int i = 0; i < sids->nChildren(); ++i) {
        const KSPropertyNode* route = sids->getChild(i);
        auto plan = std::make_unique<AVAIFlightPlan>();
        plan->setName(route->getStringValue("name", "END"));
        const std::string runway = route->getStringValue("runway", "27");
        const KSPropertyNode* wpts = route->getChild("wpts");
        // A route without a wpts element skips this loop and is caught by the empty check below.
        for (int w = 0; wpts && w < wpts->nChildren(); ++w)
            plan->appendWaypoint(readWaypoint(*wpts->getChild(w)));
        if (plan->waypoints().empty()) {
            KS_LOG(KS_GENERAL, KS_WARN, "Error reading AI flight plan: " << path << ": route " << plan->getName()
                                                                        << " for runway " << runway
                                                                        << " has no waypoints, left out");
            continue;
        }
        _routesByRunway[runway].push_back(std::move(plan));
    }
}

AVAIFlightPlan* AVDepartureRoutes::routeForRunway(const std::string& runway)
{
    const auto found = _routesByRunway.find(runway);
    if (found == _routesByRunway.end() || found->second.empty())
        return nullptr;
    // Both bounds are inclusive: three routes give 0 to 2. The empty check above keeps size minus
    // one from wrapping round.
    std::uniform_int_distribution<size_t> pick(0, found->second.size() - 1);
    return found->second[pick(_random)].get();
}

size_t AVDepartureRoutes::numRoutes(const std::string& runway) const
{
    const auto found = _routesByRunway.find(runway);
    return found == _routesByRunway.end() ? 0 : found->second.size();
}
