#pragma once
// CTraffic, the bridge's traffic object at "/avswiftbus/traffic": the pilot client puts the
// aircraft of other pilots into the simulator (as AI objects, through the remote aircraft
// manager that "initialize" makes), moves them, asks for their positions and the ground
// below them, and hears "remoteAircraftAdded" and a "simFrame" on every second step.
// Introspect and "initialize" are answered at once; the other calls are queued and run in
// the host's step. Calls that need the manager before "initialize", position lists shorter
// than the callsign list and model paths that leave the aircraft folders are refused with
// an error reply and change nothing. When the peer goes, every remote aircraft is removed;
// the manager stays, so a new client may add aircraft without "initialize".
//
// Threads: the main loop (the bridge's step).

#include "src/Network/Swift/dbus_object.hpp"
#include "src/Network/Swift/remote_aircraft_manager.hpp"

#include <memory>
#include <string>

namespace AVSwiftBus {

class CTraffic : public CDBusObject
{
public:
    CTraffic();
    ~CTraffic() override;

    bool initialize();
    /// Sends "simFrame" when the flag is set, then flips it; the new flag.
    bool sendFrameSignal();
    void sendAircraftAddedSignal(const std::string& callsign);
    CRemoteAircraftManager* manager() const { return _manager.get(); }

protected:
    DBusHandlerResult handleMessage(CDBusMessage& message) override;
    void onDisconnected() override;

private:
    // Refuses a call that needs the manager while there is none; true when refused.
    bool refusedWithoutManager(const CDBusMessage& message);
    void setPlanesPositions(CDBusMessage& message);

    std::string _interface;
    bool _frameSignal = true;
    std::unique_ptr<CRemoteAircraftManager> _manager;
};

} // namespace AVSwiftBus
