#pragma once
// An airport as the AI flight plans' leg generators see it: its runways' centre lines, the
// touchdown points, the ground network's routes between a parking, its push-back node and
// the runways, and the ground's elevation from the network's nodes.
//
// The answers hold references to the airport and its ground network, which must outlive the
// returned value; a parking handed out stays taken while its spot (or a copy) lives. Threads: main thread only.

#include "src/AIModel/plans/ai_flightplan_legs.hpp"

class AVAirport;
class AVAirportDynamics;
class AVGroundNetwork;
class AVRunway;
class AVTaxiNode;

/// The airport for a flight of `flightType` on the course `headingDeg`. Runways come from
/// the dynamics' runway-use rules for the flight type's runway class and the course, and
/// parkings from its free positions; `dynamics` null takes the airport's own, and without
/// any the best runway for the course is taken and no parking is handed out.
AVAILegAirport avLegAirportFor(const AVAirport& airport, AVAirportDynamics* dynamics, const std::string& flightType,
                               double headingDeg);
/// Distance (m) along the runway from its start to the point abeam its glide-slope antenna;
/// without a glide slope a quarter of the way down from the displaced threshold.
double avGlideSlopeTouchdownDistance(const AVRunway& runway);
/// The network's shortest route between two nodes as the leg generators take it; empty
/// when either is null or there is no route.
std::vector<AVAITaxiNode> avLegRouteBetween(const AVGroundNetwork* network, const AVTaxiNode* from,
                                            const AVTaxiNode* to);
