/*
 * Turns the host and port properties into a listen address and runs the bridge on it. start builds
 * the service and traffic objects first, then the server, which hands a new peer to
 * onNewConnection, where both objects move to it. After that, step drives everything once per
 * frame. A failed start leaves the objects in place, so step still has something valid to call.
 */
#include "src/Network/Swift/plugin.hpp"

#include "src/Network/Swift/bridge_names.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"
#include "keelson/io/net_port.hpp"

#include <cstdlib>

namespace AVSwiftBus {

namespace {

bool allDigits(const std::string& text, size_t maxLength)
{
    if (text.empty() || text.size() > maxLength)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Four decimal parts of 0 to 255; the first part in `first`.
bool ipv4(const std::string& text, int& first)
{
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        // The last part takes all the remaining text, so 1.2.3.4.5 fails on the digits of 4.5,
        // while 127.0.0 fails for want of a third dot.
        const size_t end = part < 3 ? text.find('.', start) : text.size();
        if (end == std::string::npos)
            return false;
        const std::string digits = text.substr(start, end - start);
        // At most three digits keeps atoi within 999 before the limit of 255 is tested.
        if (!allDigits(digits, 3) || std::atoi(digits.c_str()) > 255)
            return false;
        if (part == 0)
            first = std::atoi(digits.c_str());
        start = end + 1;
    }
    return true;
}

} // namespace

std::string avSwiftListenAddress(const std::string& host, const std::string& port, bool allowRemote, std::string& why)
{
    int first = 0;
    // The whole 127 block counts as loopback, not just 127.0.0.1.
    const bool local = host == "localhost" || (ipv4(host, first) && first == 127);
    if (!local && !ipv4(host, first)) {
        why = "the host '" + host + "' is not an IPv4 address or localhost";
        return {};
    }
    // Digits only: the text goes into the server's address as it stands.
    if (const std::string problem = keelson::portProblem(port, keelson::PortUse::AnyFree); !problem.empty()) {
        why = problem;
        return {};
    }
    if (!local && !allowRemote) {
        why = "the host '" + host + "' is not on loopback; that needs --allow-remote-commands";
        return {};
    }
    return "tcp:host=" + host + ",port=" + port;
}

CBridgeHost::CBridgeHost() { start(); }

void CBridgeHost::start()
{
    _service = std::make_unique<CService>();
    _traffic = std::make_unique<CTraffic>();
    _server = std::make_unique<CDBusServer>();
    const std::string host = avGetString("/sim/swift/adress", "127.0.0.1");
    const std::string port = avGetString("/sim/swift/port", "45003");
    std::string why;
    const std::string address = avSwiftListenAddress(host, port, avGetBool("/sim/allow-remote-commands"), why);
    if (address.empty())
        KS_LOG(KS_NETWORK, KS_ALERT, "AVSwiftBus: " << why);
    if (address.empty() || !_server->listen(address)) {
        _service->addTextMessage("AVSwiftBus startup failed!");
        return;
    }
    _server->attachDispatcher(&_dispatcher);
    _server->setConnectionHandler([this](std::shared_ptr<CDBusConnection> c) { onNewConnection(std::move(c)); });
    KS_LOG(KS_NETWORK, KS_INFO, "AVSwiftBus started");
}

void CBridgeHost::onNewConnection(std::shared_ptr<CDBusConnection> connection)
{
    _connection = std::move(connection);
    _connection->attachDispatcher(&_dispatcher);
    _service->attachConnection(_connection);
    // registerPath reaches a peer only through the attached connection, so each attach comes
    // before its registration.
    _service->registerPath(serviceInterfaceName(), kServicePath);
    _traffic->attachConnection(_connection);
    _traffic->registerPath(trafficInterfaceName(), kTrafficPath);
}

bool CBridgeHost::step()
{
    // Polling comes first so that calls queued by message handlers run in this same frame, before
    // the frame signal.
    _dispatcher.pollOnce();
    _service->runQueuedCalls();
    _traffic->runQueuedCalls();
    return _traffic->sendFrameSignal();
}

CBridgeHost::~CBridgeHost()
{
    if (_connection)
        _connection->close();
    // The objects unregister their paths through the connection as they are destroyed, so they go
    // before it and the server.
    _traffic.reset();
    _service.reset();
    _connection.reset();
    _server.reset();
}

} // namespace AVSwiftBus
