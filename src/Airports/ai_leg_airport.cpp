/*
 * Turns an airport into a bundle of closures that the leg generators call for runways, touchdown
 * points, parkings and taxi routes. avLegAirportFor() fills the bundle in stages: the runway
 * answers come first, then air traffic control if there is any, then the ground answers if the
 * network has segments. What a stage cannot provide stays at its default, and the ground routes go
 * through avLegRouteBetween(), which turns a missing node into an empty route.
 */
#include "src/Airports/ai_leg_airport.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/dynamics.hpp"
#include "src/Airports/groundnetwork.hpp"
#include "src/Airports/runways.hpp"
#include "src/Navaids/navrecord.hpp"

#include "src/AIModel/plans/ai_flightplan.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/math/geodesy.hpp"
#include "keelson/debug/exception.hpp"

#include <cmath>
#include <memory>
#include <unordered_map>

namespace {

constexpr double kMToFt = 3.2808398950131235;

// A route has one segment fewer than nodes, so the indices are shifted by one: three nodes with
// the segments 7 and 9 come out with 0, 7 and 9.
std::vector<AVAITaxiNode> toLegNodes(const AVTaxiRoute& route)
{
    std::vector<AVAITaxiNode> out;
    const auto& nodes = route.nodes();
    const auto& segments = route.routes();
    for (size_t i = 0; i < nodes.size(); ++i) {
        // The segment that leads to the node; the first node has none of its own.
        const int segment = i == 0 || i - 1 >= segments.size() ? 0 : segments[i - 1];
        out.push_back({nodes[i]->getIndex(), nodes[i]->geod(), segment});
    }
    return out;
}

} // namespace

std::vector<AVAITaxiNode> avLegRouteBetween(const AVGroundNetwork* net, const AVTaxiNode* from, const AVTaxiNode* to)
{
    if (!net || !from || !to)
        return {};
    return toLegNodes(net->findShortestRoute(from, to, true));
}

double avGlideSlopeTouchdownDistance(const AVRunway& runway)
{
    // Projects the antenna onto the line from runway start to end: one standing 300 m down the
    // runway and 120 m to its side gives 300. The sideways part drops out of the dot product.
    if (const auto gs = runway.glideslope()) {
        const KSVec3<double> start = KSGeodesy::geodToCart(runway.beginPosition());
        const KSVec3<double> dir = KSGeodesy::geodToCart(runway.endPosition()) - start;
        const double len = dir.length();
        // A runway whose ends coincide has no direction to project on and would divide by zero; it
        // takes the estimate below.
        if (len > 0)
            return dir.dot(KSGeodesy::geodToCart(gs->geod()) - start) / len;
    }
    // For 3000 m of runway with a threshold displaced by 200 m this is 200 + 2800 / 4 = 900 m.
    return runway.displacedThreshold() + (runway.length() - runway.displacedThreshold()) * 0.25;
}

AVAILegAirport avLegAirportFor(const AVAirport& airport, AVAirportDynamics* dynamics, const std::string& flightType,
                               double headingDeg)
{
    AVAILegAirport out;
    out.id = airport.ident();
    out.reference = airport.geod();
    out.elevationFt = airport.elevationM() * kMToFt;
    const AVAirport* apt = &airport;
    // The closures copy this reference and so keep the dynamics alive; the airport itself they
    // hold by plain pointer.
    AVAirportDynamicsRef dyn = dynamics ? AVAirportDynamicsRef(dynamics) : airport.getDynamics();
    const std::string runwayClass = AVAIFlightPlan::runwayClassFor(flightType);
    out.chooseRunway = [apt, dyn, runwayClass, headingDeg](int action) {
        if (dyn) {
            std::string ident;
            try {
                dyn->getActiveRunway(runwayClass, action, ident, headingDeg);
            } catch (const ks_exception& e) {
                // The failure ends here as an empty ident, so callers have to be ready for a
                // flight without a runway.
                KS_LOG(KS_AI, KS_WARN, "AI traffic at " << apt->ident() << ": no runway: " << e.getFormattedMessage());
                return std::string();
            }
            return ident;
        }
        const AVRunwayRef rwy = apt->findBestRunwayForHeading(headingDeg);
        return rwy ? rwy->ident() : std::string();
    };
    out.runway = [apt](const std::string& ident) -> std::optional<AVAIRunwayLine> {
        const AVRunway* rwy = apt->findRunwayByIdent(ident);
        if (!rwy)
            return std::nullopt;
        // The inner closure keeps a plain pointer to the runway, which the airport's own runway
        // list owns.
        return AVAIRunwayLine{ident, [rwy](double along) { return rwy->pointOnCenterline(along); }, rwy->length()};
    };
    out.touchdownM = [apt](const std::string& ident) {
        const AVRunway* rwy = apt->findRunwayByIdent(ident);
        return rwy ? avGlideSlopeTouchdownDistance(*rwy) : 0.0;
    };
    if (AVAirportControllers* atc = dyn ? dyn->controllers() : nullptr) {
        // `dyn` is captured though the body does not use it: it keeps alive the dynamics that
        // `atc` was obtained from.
        out.controllerForLeg = [dyn, atc](int leg) { return atc->controllerForLeg(leg); };
        // A copy, because `out` is a local that the closure outlives. The runway is chosen afresh
        // at each request, so a slot is asked for the runway in use at that moment.
        auto choose = out.chooseRunway;
        out.approach.grantSlot = [dyn, atc, choose](double eta) { return atc->grantArrivalSlot(choose(2), eta); };
    }
    // A network read from no file (or an empty one) has no routes: the default ground legs.
    AVGroundNetwork* net = airport.groundNetwork();
    if (!net || !net->exists() || net->numSegments() == 0)
        return out;
    out.groundElevationFt = [net, fallback = out.elevationFt](const KSGeod& near) {
        const AVTaxiNodeRef node = net->findNearestNode(near);
        return node ? node->getElevationFt() : fallback;
    };
    // Shared by the closures and their copies, so the map is built once. It is a snapshot: nodes
    // added to the network later are not found, and of two nodes with the same index the first one
    // stays.
    auto byIndex = std::make_shared<std::unordered_map<int, AVTaxiNode*>>();
    for (const AVTaxiNodeRef& node : net->allNodes())
        byIndex->emplace(node->getIndex(), node.get());
    // An unknown index gives null. That covers the -1 of a parking without a push-back node, whose
    // push-back route then comes out empty.
    auto node = [byIndex](int index) -> AVTaxiNode* {
        const auto found = byIndex->find(index);
        return found == byIndex->end() ? nullptr : found->second;
    };
    if (dyn) {
        out.hasParkings = dyn->hasParkingPositions();
        out.allocateParking = [dyn](double radius, const std::string& type, const std::string& aircraftType,
                                    const std::string& airline) -> std::optional<AVAIParkingSpot> {
            ParkingAssignment taken = dyn->getAvailableParking(radius, type, aircraftType, airline);
            AVParking* p = taken.parking();
            if (!p)
                return std::nullopt;
            const AVTaxiNode* pushBack = p->getPushBackPoint().get();
            // Braced initialisers are evaluated from left to right, so the parking's fields are
            // read before the assignment is moved into the spot.
            return AVAIParkingSpot{p->getName(),          p->geod(), p->getHeading(), p->getRadius(), p->getIndex(),
                                   pushBack ? pushBack->getIndex() : -1,
                                   std::make_shared<const ParkingAssignment>(std::move(taken))};
        };
    }
    out.pushBackRoute = [net, node](const AVAIParkingSpot& parking) {
        return avLegRouteBetween(net, node(parking.node), node(parking.pushBackNode));
    };
    out.parkingSegment = [net, node](const AVAIParkingSpot& parking) -> std::optional<AVAIParkingSegment> {
        const AVTaxiSegment* segment = net->findSegment(node(parking.node), nullptr);
        if (!segment)
            return std::nullopt;
        return AVAIParkingSegment{segment->getEnd()->getIndex(), segment->getLength(), segment->getIndex()};
    };
    out.taxiOutRoute = [net, node](int start, const KSGeod& takeOff) {
        const AVTaxiNodeRef rwyNode =
            net->getVersion() > 0 ? net->findNearestNodeOnRunway(takeOff) : net->findNearestNode(takeOff);
        return avLegRouteBetween(net, node(start), rwyNode.get());
    };
    // Leads from the runway to the parking, so the runway node is the start here, where
    // taxiOutRoute has it as the goal.
    out.taxiInRoute = [net, node](const KSGeod& exit, const AVAIParkingSpot& parking) {
        const AVTaxiNodeRef rwyNode =
            net->getVersion() == 1 ? net->findNearestNodeOnRunway(exit) : net->findNearestNode(exit);
        return avLegRouteBetween(net, rwyNode.get(), node(parking.node));
    };
    return out;
}
