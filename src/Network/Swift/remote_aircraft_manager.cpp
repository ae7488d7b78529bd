/*
 * Keeps the remote aircraft in a table by callsign and passes peer data on to them. addPlane also
 * attaches the new aircraft to the AI manager, so dropping a table entry is not enough: each
 * removal marks the aircraft first. Position updates and data queries skip callsigns that are not
 * in the table.
 */
#include "src/Network/Swift/remote_aircraft_manager.hpp"

#include "src/Main/globals.hpp"
#include "src/AIModel/manager/ai_manager.hpp"
#include "src/Main/option_services.hpp"

#include "keelson/debug/logstream.hpp"

#include <cmath>
#include <limits>

namespace AVSwiftBus {

CRemoteAircraftManager::~CRemoteAircraftManager()
{
    removeAllPlanes();
    _initialized = false;
}

bool CRemoteAircraftManager::addPlane(const std::string& callsign, const std::string& modelString)
{
    // A repeated callsign replaces its aircraft. Overwriting the entry alone would leave the old
    // one unmarked with the AI manager.
    removePlane(callsign);
    KSSharedPtr<AVAISwiftAircraft> aircraft(new AVAISwiftAircraft(callsign, modelString));
    // The cast gives null for a missing subsystem as well as for one of another type; the aircraft
    // is then held by the table alone.
    if (auto* ai = theGlobalState ? dynamic_cast<AVAIManager*>(theGlobalState->getSubsystem("ai-model")) : nullptr)
        ai->attach(aircraft.get());
    else
        KS_LOG(KS_NETWORK, KS_WARN, "AVSwiftBus: no AI manager; " << callsign << " is kept but not shown");
    _table[callsign] = aircraft;
    return true;
}

void CRemoteAircraftManager::removePlane(const std::string& callsign)
{
    auto it = _table.find(callsign);
    if (it == _table.end())
        return;
    it->second->markForRemoval(true);
    _table.erase(it);
}

void CRemoteAircraftManager::removeAllPlanes()
{
    for (auto& [callsign, aircraft] : _table)
        aircraft->markForRemoval(true);
    _table.clear();
}

void CRemoteAircraftManager::setPlanesPositions(const std::vector<std::string>& callsigns,
                                                const std::vector<KSGeod>& positions,
                                                const std::vector<AVSwiftOrientation>& orientations,
                                                const std::vector<double>& speedsKt, const std::vector<bool>&)
{
    for (size_t i = 0; i < callsigns.size(); ++i) {
        auto it = _table.find(callsigns[i]);
        if (it == _table.end())
            continue;
        // All vectors share one index, so the first known callsign beyond the shortest of them
        // ends the pass: with 3 callsigns and 2 speeds the third aircraft is not updated. An
        // unknown callsign skips only its own index.
        if (i >= positions.size() || i >= orientations.size() || i >= speedsKt.size())
            break;
        const AVSwiftOrientation& o = orientations[i];
        it->second->updatePosition(positions[i], o[0], o[1], o[2], speedsKt[i], true);
    }
}

void CRemoteAircraftManager::getRemoteAircraftData(std::vector<std::string>& callsigns,
                                                   std::vector<double>& latitudesDeg,
                                                   std::vector<double>& longitudesDeg,
                                                   std::vector<double>& elevationsM,
                                                   std::vector<double>& verticalOffsets) const
{
    // With nothing asked for or no aircraft in the table, every vector stays as it came in.
    if (callsigns.empty() || _table.empty())
        return;
    // callsigns is both request and answer, so the request is copied before the vector is cleared.
    // Asking for A, B and C with B unknown returns A and C, and two values in each other vector.
    const std::vector<std::string> requested = callsigns;
    callsigns.clear();
    latitudesDeg.clear();
    longitudesDeg.clear();
    elevationsM.clear();
    verticalOffsets.clear();
    for (const std::string& callsign : requested) {
        auto it = _table.find(callsign);
        if (it == _table.end())
            continue;
        const AVAISwiftAircraft& a = *it->second;
        callsigns.push_back(callsign);
        latitudesDeg.push_back(a.getLatitude());
        longitudesDeg.push_back(a.getLongitude());
        elevationsM.push_back(a.getGroundElevation(KSGeod::fromDegM(a.getLongitude(), a.getLatitude(), 0)));
        verticalOffsets.push_back(0.0);
    }
}

double CRemoteAircraftManager::getElevationAtPosition(const std::string& callsign, const KSGeod& position) const
{
    auto it = _table.find(callsign);
    // Not-a-number marks an unknown callsign; it compares unequal even to itself, so a caller has
    // to test with std::isnan.
    if (it == _table.end())
        return std::numeric_limits<double>::quiet_NaN();
    return it->second->getGroundElevation(position);
}

bool avSwiftModelAllowed(const std::string& modelString)
{
    const size_t at = modelString.find("/Aircraft/");
    // The rules below apply from /Aircraft/ onwards; a string without that part is accepted as it
    // is.
    if (at == std::string::npos)
        return true;
    const std::string path = modelString.substr(at);
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".xml") != 0)
        return false;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = path.size();
        // Whole components are compared, split at either kind of slash: /Aircraft/../a.xml is
        // refused, while /Aircraft/a..b.xml passes.
        if (path.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

} // namespace AVSwiftBus
