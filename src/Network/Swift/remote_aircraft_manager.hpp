#pragma once
// CRemoteAircraftManager: the pilot client's remote aircraft by callsign (exact,
// case-sensitive), each an AI object of the "ai-model" manager. Adding a callsign again
// replaces its aircraft; removing marks the AI object for removal (the AI manager drops it
// on its next update) and forgets it; the table never holds a marked object. Destruction
// marks every aircraft.
//
// Threads: the main loop (the traffic object's queued calls).

#include "src/AIModel/objects/ai_swift_aircraft.hpp"

#include "keelson/math/geod.hpp"
#include "keelson/threads/referenced.hpp"

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

namespace AVSwiftBus {

/// Pitch, roll and heading in degrees.
using AVSwiftOrientation = std::array<double, 3>;

class CRemoteAircraftManager
{
public:
    CRemoteAircraftManager() = default;
    ~CRemoteAircraftManager();
    CRemoteAircraftManager(const CRemoteAircraftManager&) = delete;
    CRemoteAircraftManager& operator=(const CRemoteAircraftManager&) = delete;

    bool isInitialized() const { return _initialized; }
    bool addPlane(const std::string& callsign, const std::string& modelString);
    void removePlane(const std::string& callsign);
    void removeAllPlanes();
    /// Moves the aircraft named; callsign i goes with entry i of the other lists, which the
    /// caller makes at least as long as the callsign list.
    void setPlanesPositions(const std::vector<std::string>& callsigns, const std::vector<KSGeod>& positions,
                            const std::vector<AVSwiftOrientation>& orientations, const std::vector<double>& speedsKt,
                            const std::vector<bool>& onGround);
    void getRemoteAircraftData(std::vector<std::string>& callsigns, std::vector<double>& latitudesDeg,
                               std::vector<double>& longitudesDeg, std::vector<double>& elevationsM,
                               std::vector<double>& verticalOffsets) const;
    /// Metres, or NaN for an unknown callsign or an aircraft not positioned yet.
    double getElevationAtPosition(const std::string& callsign, const KSGeod& position) const;
    size_t size() const { return _table.size(); }

private:
    std::unordered_map<std::string, KSSharedPtr<AVAISwiftAircraft>> _table;
    bool _initialized = true;
};

/// The model text a client may name: its part from "/Aircraft/" on must have no ".." part
/// and end in ".xml"; a text without "/Aircraft/" is allowed (its model is "INVALID_PATH").
bool avSwiftModelAllowed(const std::string& modelString);

} // namespace AVSwiftBus
