#pragma once
// AVProps, the telnet property server (protocols "props" and "telnet"): a line protocol
// over TCP through which a terminal or another program lists, reads, writes, dumps and
// watches the property tree, runs commands and, when the simulator allows it, Ember code.
// Each client has its own directory, mode (prompt or data) and subscriptions; the server
// answers inside process(), which the I/O channel manager calls at the protocol's rate
// (5 Hz by default).
//
// Safety: the server listens on 127.0.0.1 unless the seven-field request names a host
// (another address is warned of); a port outside 0 to 65535 is refused, never wrapped;
// script code (Ember blocks, the "ember" commands) runs only when "/sim/secure-flag" is
// false; a client that is not on loopback reads and sets properties but runs no command
// unless "/sim/allow-remote-commands" is true (the --allow-remote-commands option). A
// reply larger than the free output buffer waits in a queue of at most 16 MiB per client
// and leaves as the socket takes it; a line over 8192 bytes is refused with -ERR; a client
// whose directory was removed falls back to "/" with -ERR; a client that hung up is
// destroyed at the next pass.
//
// Threads: the main loop only (process, and the listeners of subscribed nodes).

#include "src/Network/protocol.hpp"

#include "keelson/io/net_buffer.hpp"
#include "keelson/io/net_channel.hpp"
#include "keelson/props/props.hpp"
#include "keelson/props/props_listener.hpp"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

class AVProps : public AVProtocol, public keelson::NetChannel
{
public:
    class PropsChannel;
    static constexpr int kDefaultPort = 5501;
    static constexpr size_t kMaxQueuedReply = 16u << 20;

    /// The request's fields, protocol name first: (name, port) or the seven fields (name,
    /// medium, direction, rate, host, port, style); throws AVProtocolConfigError otherwise.
    explicit AVProps(const std::vector<std::string>& fields);
    ~AVProps() override;

    bool open() override;
    /// One poll pass without waiting, then the publications of every client.
    bool process() override;
    /// Closes every client and destroys it, except one whose command is running: that one
    /// goes at the next pass or with the server.
    bool close() override;
    void handleAccept() override;

    void removeChannel(PropsChannel* channel);
    int port() const { return _port; }
    /// The port bound, also when the request asked for 0.
    int boundPort() const { return getLocalPort(); }
    size_t clientCount() const { return _activeChannels.size(); }

private:
    int _port = kDefaultPort;
    std::string _host = "127.0.0.1";
    keelson::NetChannelPoller _poller;
    std::vector<PropsChannel*> _activeChannels;
};

/// The type name of a node in replies: "unknown" for none, then "none", "bool", "int",
/// "long", "float", "double", "string", "unspecified"; empty for the vector types.
std::string getValueTypeString(const KSPropertyNode* node);
