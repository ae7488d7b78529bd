#pragma once
// The "airport-dynamics" subsystem: one AVAirportDynamics per airport ident somebody asked
// for, made on the first request with the airport's runway-use preferences and kept until
// shutdown (or reinit). It does no periodic work. AVAirport::getDynamics reaches it through
// find; without the subsystem there are no dynamics.
//
// Threads: main thread only.

#include "src/Airports/dynamics.hpp"

#include "keelson/structure/subsystem.hpp"

#include <map>
#include <string>

namespace aerovane {

class AirportDynamicsManager : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "airport-dynamics"; }

    AirportDynamicsManager();
    ~AirportDynamicsManager() override;

    void init() override {}
    void reinit() override;
    void shutdown() override;
    void update(double) override {}

    /// The dynamics of the airport, heliport or seaport of the ident, made on the first
    /// request; null when there is no such airport (nothing is kept then).
    AVAirportDynamicsRef dynamicsForIdent(const std::string& ident);
    size_t size() const { return _dynamics.size(); }

    /// Through the running "airport-dynamics" subsystem; null for an empty ident or when the
    /// subsystem is not running.
    static AVAirportDynamicsRef find(const std::string& ident);
    static AVAirportDynamicsRef find(const KSSharedPtr<AVAirport>& airport);

private:
    std::map<std::string, AVAirportDynamicsRef> _dynamics;
};

} // namespace aerovane
