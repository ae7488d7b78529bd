#pragma once
// SwiftConnection, the subsystem "swift": starts and stops the pilot-client bridge with the
// commands "swiftStart" and "swiftStop" and steps it once per frame. "/sim/swift/available"
// is true while the commands are registered; "/sim/swift/serverRunning" reports the server:
// true while a bridge listens, false after a failed start and after "swiftStop".
//
// Threads: the main loop (the commands and update).

#include "src/Network/Swift/plugin.hpp"

#include "keelson/structure/subsystem.hpp"

#include <memory>

class SwiftConnection : public KSSubsystem
{
public:
    static const char* staticSubsystemClassId() { return "swift"; }

    SwiftConnection();
    ~SwiftConnection() override;

    void init() override;
    void reinit() override;
    void shutdown() override;
    void update(double dt) override;

    bool startServer(const KSPropertyNode* arg, KSPropertyNode* root);
    bool stopServer(const KSPropertyNode* arg, KSPropertyNode* root);
    AVSwiftBus::CBridgeHost* host() const { return _host.get(); }

private:
    std::unique_ptr<AVSwiftBus::CBridgeHost> _host;
    bool _serverRunning = false;
    bool _initialized = false;
};
