#pragma once
// An airport as the AI flight plans' leg generators see it: its runways' centre lines, the
// touchdown points, the ground network's routes between a parking, its push-back node and
// the runways, and the ground's elevation from the network's nodes.
//
// The answers hold references to the airport and the parking: the airport and the parking
// must outlive the returned value. Threads: main thread only.

#include "src/AIModel/plans/ai_flightplan_legs.hpp"

class AVAirport;
class AVParking;
class AVRunway;

/// The airport with `parking` (may be null) kept for the aircraft; runways are chosen by
/// the best one for `headingDeg`, the course of the flight.
AVAILegAirport avLegAirportFor(const AVAirport& airport, AVParking* parking, double headingDeg);
/// Distance (m) along the runway from its start to the point abeam its glide-slope antenna;
/// without a glide slope a quarter of the way down from the displaced threshold.
double avGlideSlopeTouchdownDistance(const AVRunway& runway);
