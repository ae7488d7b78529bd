#pragma once
// Numeric socket addresses: "192.0.2.1", "192.0.2.1:5353", "2001:db8::1", "[2001:db8::1]"
// and "[2001:db8::1]:5353", turned into the system's socket-address form for libraries
// that take one (the DNS resolver). Names are never resolved here.
//
// Threads: any thread.

#include <string>

struct sockaddr;

namespace keelson::platform {

struct SocketAddress {
    alignas(16) unsigned char bytes[128] = {};
    unsigned length = 0;
    bool ipv6 = false;
    int port = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(bytes); }
};

/// Parses the text; a missing port is `defaultPort`. False for anything that is not a
/// numeric address with an optional port in 1..65535.
bool parseNumericSocketAddress(const std::string& text, int defaultPort, SocketAddress& out);

} // namespace keelson::platform
