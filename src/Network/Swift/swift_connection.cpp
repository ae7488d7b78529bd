/*
 * Turns two commands into the making and dropping of one bridge host, and passes the frame tick on
 * to it. The constructor already registers the commands, so a later init call returns at once.
 * Registration and the bridge's life are separate: shutdown and reinit leave a running host alone.
 */
#include "src/Network/Swift/swift_connection.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/structure/command_mgr.hpp"
#include "keelson/structure/subsystem_mgr.hpp"

#include <exception>

namespace {
KSSubsystemMgr::Registrant<SwiftConnection> registrant(KSSubsystemMgr::POST_FDM);
} // namespace

// A reference to this empty function makes the linker keep this object file, and with it the
// static registrant, when it sits in a static library.
extern "C" void av_link_network_swift() {}

SwiftConnection::SwiftConnection() { init(); }

SwiftConnection::~SwiftConnection()
{
    shutdown();
    _host.reset();
}

void SwiftConnection::init()
{
    if (_initialized)
        return;
    KSCommandMgr* commands = KSCommandMgr::instance();
    commands->addCommand("swiftStart", this, &SwiftConnection::startServer);
    commands->addCommand("swiftStop", this, &SwiftConnection::stopServer);
    avSetBool("/sim/swift/available", true);
    _initialized = true;
}

void SwiftConnection::shutdown()
{
    if (!_initialized)
        return;
    avSetBool("/sim/swift/available", false);
    _initialized = false;
    KSCommandMgr* commands = KSCommandMgr::instance();
    commands->removeCommand("swiftStart");
    commands->removeCommand("swiftStop");
}

void SwiftConnection::reinit()
{
    shutdown();
    init();
}

void SwiftConnection::update(double)
{
    if (!_serverRunning || !_host)
        return;
    // A failed step is logged and ends there; the host stays and is stepped again next frame.
    try {
        _host->step();
    } catch (const std::exception& e) {
        KS_LOG(KS_NETWORK, KS_ALERT, "AVSwiftBus: a bridge step failed: " << e.what());
    }
}

bool SwiftConnection::startServer(const KSPropertyNode*, KSPropertyNode*)
{
    auto host = std::make_unique<AVSwiftBus::CBridgeHost>();
    std::swap(host, _host);
    host.reset();
    // Only lets update step the host: after a failed listen this is true while the property is
    // false.
    _serverRunning = true;
    avSetBool("/sim/swift/serverRunning", _host->isListening());
    return true;
}

bool SwiftConnection::stopServer(const KSPropertyNode*, KSPropertyNode*)
{
    avSetBool("/sim/swift/serverRunning", false);
    _serverRunning = false;
    _host.reset();
    return true;
}
