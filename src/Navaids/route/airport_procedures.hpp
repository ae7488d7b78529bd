#pragma once
// The terminal procedures each airport offers: its SIDs, STARs and approaches, looked up by
// ident or by the enroute end of a transition. The procedure reader fills it as it reads an
// airport's file; flight plans and route strings only look things up. Airports are keyed by
// their cache row id, so a procedure stays with its airport for the life of the cache.
//
// Threads: the main thread. "Not found" is a null handle.

#include "src/Navaids/route/procedure.hpp"

#include <string>

class AVAirport;

namespace aerovane {

class AirportProcedures
{
public:
    /// Adds a SID, STAR or approach of the airport (`Procedure::airport` for the first two).
    static void add(const AVAirport* airport, const KSSharedPtr<Procedure>& procedure);
    /// Forgets the procedures of every airport.
    static void clearAll();

    static SIDRef findSIDWithIdent(const AVAirport* airport, const std::string& ident);
    static STARRef findSTARWithIdent(const AVAirport* airport, const std::string& ident);
    static ApproachRef findApproachWithIdent(const AVAirport* airport, const std::string& ident);
    /// The enroute transition, of any of the airport's SIDs (STARs), whose enroute end stands
    /// on the object; null when none.
    static TransitionRef selectSIDByEnrouteTransition(const AVAirport* airport, const AVPositioned* enroute);
    static TransitionRef selectSTARByEnrouteTransition(const AVAirport* airport, const AVPositioned* enroute);
};

} // namespace aerovane
