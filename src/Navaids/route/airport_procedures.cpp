#include "src/Navaids/route/airport_procedures.hpp"

#include "src/Airports/airport.hpp"
#include "src/Navaids/route/level_d.hpp"

#include "keelson/misc/path.hpp"

#include <map>
#include <set>
#include <vector>

namespace aerovane {

namespace {

struct Procedures {
    std::vector<SIDRef> sids;
    std::vector<STARRef> stars;
    std::vector<ApproachRef> approaches;
};

std::map<PositionedID, Procedures>& registry()
{
    static std::map<PositionedID, Procedures> byAirport;
    return byAirport;
}

// Airports whose procedure file has been looked for (each once).
std::set<PositionedID>& loaded()
{
    static std::set<PositionedID> airports;
    return airports;
}

const Procedures* proceduresOf(const AVAirport* airport)
{
    if (!airport)
        return nullptr;
    // The first lookup reads the airport's level-D file from the scenery, when it has one.
    if (loaded().insert(airport->guid()).second) {
        KSPath path;
        if (AVAirport::findAirportDataFile(airport->ident(), "procedures", path))
            readProcedureFile(path, const_cast<AVAirport*>(airport));
    }
    const auto it = registry().find(airport->guid());
    return it == registry().end() ? nullptr : &it->second;
}

template <class Ref>
Ref findByIdent(const std::vector<Ref>& list, const std::string& ident)
{
    for (const Ref& p : list)
        if (p->ident() == ident)
            return p;
    return {};
}

template <class Ref>
TransitionRef findByEnroute(const std::vector<Ref>& list, const AVPositioned* enroute)
{
    for (const Ref& p : list)
        if (TransitionRef t = p->findTransitionByEnroute(enroute))
            return t;
    return {};
}

} // namespace

void AirportProcedures::add(const AVAirport* airport, const KSSharedPtr<Procedure>& procedure)
{
    if (!airport || !procedure)
        return;
    Procedures& p = registry()[airport->guid()];
    if (auto sid = dynamic_cast<SID*>(procedure.get()))
        p.sids.emplace_back(sid);
    else if (auto star = dynamic_cast<STAR*>(procedure.get()))
        p.stars.emplace_back(star);
    else if (auto approach = dynamic_cast<Approach*>(procedure.get()))
        p.approaches.emplace_back(approach);
}

void AirportProcedures::clearAll()
{
    registry().clear();
    loaded().clear();
}

SIDRef AirportProcedures::findSIDWithIdent(const AVAirport* airport, const std::string& ident)
{
    const Procedures* p = proceduresOf(airport);
    return p ? findByIdent(p->sids, ident) : SIDRef();
}

STARRef AirportProcedures::findSTARWithIdent(const AVAirport* airport, const std::string& ident)
{
    const Procedures* p = proceduresOf(airport);
    return p ? findByIdent(p->stars, ident) : STARRef();
}

ApproachRef AirportProcedures::findApproachWithIdent(const AVAirport* airport, const std::string& ident)
{
    const Procedures* p = proceduresOf(airport);
    return p ? findByIdent(p->approaches, ident) : ApproachRef();
}

TransitionRef AirportProcedures::selectSIDByEnrouteTransition(const AVAirport* airport, const AVPositioned* enroute)
{
    const Procedures* p = proceduresOf(airport);
    return p && enroute ? findByEnroute(p->sids, enroute) : TransitionRef();
}

TransitionRef AirportProcedures::selectSTARByEnrouteTransition(const AVAirport* airport, const AVPositioned* enroute)
{
    const Procedures* p = proceduresOf(airport);
    return p && enroute ? findByEnroute(p->stars, enroute) : TransitionRef();
}

} // namespace aerovane
