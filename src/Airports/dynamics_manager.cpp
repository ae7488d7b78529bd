/*
 * Builds an airport's dynamics on the first request and answers later requests for the same ident
 * from a map. Both static lookups end in dynamicsForIdent, reached through the subsystem
 * registered in the global state.
 */
#include "src/Airports/dynamics_manager.hpp"

#include "src/Airports/airport.hpp"
#include "src/Airports/runwayprefloader.hpp"
#include "src/Main/globals.hpp"

namespace aerovane {

AirportDynamicsManager::AirportDynamicsManager() = default;

AirportDynamicsManager::~AirportDynamicsManager() = default;

void AirportDynamicsManager::reinit()
{
    shutdown();
    init();
}

// Drops only the manager's references: a holder elsewhere keeps its old object alive, while the
// next request for that ident makes a new one.
void AirportDynamicsManager::shutdown() { _dynamics.clear(); }

AVAirportDynamicsRef AirportDynamicsManager::dynamicsForIdent(const std::string& ident)
{
    const auto found = _dynamics.find(ident);
    if (found != _dynamics.end())
        return found->second;
    KSSharedPtr<AVAirport> airport = AVAirport::findByIdent(ident);
    if (!airport)
        return {};
    AVAirportDynamicsRef dynamics(new AVAirportDynamics(airport.get()));
    dynamics->init();
    AVRunwayPreference preferences(airport.get());
    loadRunwayPreferences(preferences);
    dynamics->setRunwayPreferences(preferences);
    // Stored only after setup, so an exception thrown above leaves no half-made entry.
    _dynamics.emplace(ident, dynamics);
    return dynamics;
}

AVAirportDynamicsRef AirportDynamicsManager::find(const std::string& ident)
{
    if (ident.empty() || !theGlobalState)
        return {};
    // Asked by name on every ATIS text and ground controller's frame: the name is made once.
    static const std::string name = staticSubsystemClassId();
    // The cast gives null for a missing subsystem and for one of another type alike.
    auto* manager = dynamic_cast<AirportDynamicsManager*>(theGlobalState->getSubsystem(name));
    return manager ? manager->dynamicsForIdent(ident) : AVAirportDynamicsRef();
}

AVAirportDynamicsRef AirportDynamicsManager::find(const KSSharedPtr<AVAirport>& airport)
{
    return airport ? find(airport->ident()) : AVAirportDynamicsRef();
}

} // namespace aerovane
