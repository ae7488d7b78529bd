#pragma once
// The flight-plan functions of the script language: plans, their legs and waypoints,
// procedures and airways as ghosts, the global functions that make and find them, and
// script delegates that hear what happens to every new plan. Registered in the global
// namespace through the flight-plan hooks of the script system.
//
// Threads: main thread only, inside the script system.

#include "keelson/ember/value.hpp"
#include "keelson/threads/referenced.hpp"

#include "src/Navaids/route/flightplan.hpp"

struct emContext;
class AVPositioned;
namespace aerovane {
class Airway;
}

/// Builds the method tables and registers the global flight-plan functions; returns nil.
emRef initEmberFlightPlan(emContext* c, emRef globals);
/// Takes the script delegate factories out of the flight-plan model.
void shutdownEmberFlightPlan();

emRef ghostForFlightPlan(emContext* c, aerovane::FlightPlan* plan);
emRef ghostForLeg(emContext* c, aerovane::FlightPlan::Leg* leg);
emRef ghostForWaypt(emContext* c, aerovane::Waypt* waypoint);
emRef ghostForProcedure(emContext* c, aerovane::Procedure* procedure);
emRef ghostForAirway(emContext* c, aerovane::Airway* airway);

/// The waypoint of a waypoint ghost or of the leg of a leg ghost; null otherwise.
aerovane::Waypt* wayptGhost(emRef value);
aerovane::FlightPlan::Leg* legGhost(emRef value);
aerovane::Procedure* procedureGhost(emRef value);
aerovane::FlightPlan* flightPlanGhost(emRef value);
