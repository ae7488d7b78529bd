#include "src/Airports/ai_leg_airport.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/groundnetwork.hpp"
#include "src/Airports/runways.hpp"
#include "src/Navaids/navrecord.hpp"

#include "keelson/math/geodesy.hpp"

#include <cmath>

namespace {

constexpr double kMToFt = 3.2808398950131235;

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

std::vector<AVAITaxiNode> routeBetween(const AVGroundNetwork* net, const AVTaxiNode* from, const AVTaxiNode* to)
{
    if (!net || !from || !to)
        return {};
    return toLegNodes(net->findShortestRoute(from, to, true));
}

} // namespace

double avGlideSlopeTouchdownDistance(const AVRunway& runway)
{
    if (const auto gs = runway.glideslope()) {
        const KSVec3<double> start = KSGeodesy::geodToCart(runway.beginPosition());
        const KSVec3<double> dir = KSGeodesy::geodToCart(runway.endPosition()) - start;
        const double len = dir.length();
        if (len > 0)
            return dir.dot(KSGeodesy::geodToCart(gs->geod()) - start) / len;
    }
    return runway.displacedThreshold() + (runway.length() - runway.displacedThreshold()) * 0.25;
}

AVAILegAirport avLegAirportFor(const AVAirport& airport, AVParking* parking, double headingDeg)
{
    AVAILegAirport out;
    out.id = airport.ident();
    out.reference = airport.geod();
    out.elevationFt = airport.elevationM() * kMToFt;
    const AVAirport* apt = &airport;
    out.chooseRunway = [apt, headingDeg](int) {
        const AVRunwayRef rwy = apt->findBestRunwayForHeading(headingDeg);
        return rwy ? rwy->ident() : std::string();
    };
    out.runway = [apt](const std::string& ident) -> std::optional<AVAIRunwayLine> {
        const AVRunway* rwy = apt->findRunwayByIdent(ident);
        if (!rwy)
            return std::nullopt;
        return AVAIRunwayLine{ident, [rwy](double along) { return rwy->pointOnCenterline(along); }, rwy->length()};
    };
    out.touchdownM = [apt](const std::string& ident) {
        const AVRunway* rwy = apt->findRunwayByIdent(ident);
        return rwy ? avGlideSlopeTouchdownDistance(*rwy) : 0.0;
    };
    AVGroundNetwork* net = airport.groundNetwork();
    if (!net || !net->exists())
        return out;
    out.groundElevationFt = [net, fallback = out.elevationFt](const KSGeod& near) {
        const AVTaxiNodeRef node = net->findNearestNode(near);
        return node ? node->getElevationFt() : fallback;
    };
    if (parking) {
        out.parking = AVAIParkingSpot{parking->getName(), parking->geod(), parking->getHeading(), parking->getRadius()};
        AVTaxiNode* pushBack = parking->getPushBackPoint().get();
        out.pushBackRoute = [net, parking, pushBack] { return routeBetween(net, parking, pushBack); };
        out.taxiOutRoute = [net, parking, pushBack](const KSGeod& takeOff) {
            const AVTaxiNodeRef rwyNode =
                net->getVersion() > 0 ? net->findNearestNodeOnRunway(takeOff) : net->findNearestNode(takeOff);
            return routeBetween(net, pushBack ? pushBack : parking, rwyNode.get());
        };
        out.taxiInRoute = [net, parking](const KSGeod& exit) {
            const AVTaxiNodeRef rwyNode =
                net->getVersion() == 1 ? net->findNearestNodeOnRunway(exit) : net->findNearestNode(exit);
            return routeBetween(net, rwyNode.get(), parking);
        };
    }
    return out;
}
