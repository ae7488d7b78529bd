/*
 * Splits a text into host and port, then lets inet_pton decide whether the host is IPv4 or IPv6.
 * The matching system record is copied into the byte buffer of the result, along with its length.
 * The result is reset first, so a failed parse leaves it empty.
 */
#include "keelson/platform/net_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace keelson::platform {

namespace {

bool parsePort(const std::string& text, int& port)
{
    // At most five digits keep std::stoi in range: "70000" converts and is then refused by the
    // range test.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    port = std::stoi(text);
    return port > 0 && port <= 65535;
}

} // namespace

bool parseNumericSocketAddress(const std::string& text, int defaultPort, SocketAddress& out)
{
    out = SocketAddress();
    std::string host = text;
    int port = defaultPort;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos)
            return false;
        // For "[2001:db8::1]:5353" the bracket closes at index 12, so host takes 11 characters and
        // rest is ":5353".
        host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty() && (rest[0] != ':' || !parsePort(rest.substr(1), port)))
            return false;
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos && text.find(':') == colon) {
        // Exactly one colon means host and port; "2001:db8::1" has several and stays whole as the
        // host.
        host = text.substr(0, colon);
        if (!parsePort(text.substr(colon + 1), port))
            return false;
    }
    // This also covers defaultPort, which parsePort does not see.
    if (port <= 0 || port > 65535)
        return false;
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<uint16_t>(port));
        std::memcpy(out.bytes, &v4, sizeof v4);
        out.length = sizeof v4;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(static_cast<uint16_t>(port));
        std::memcpy(out.bytes, &v6, sizeof v6);
        out.length = sizeof v6;
        out.ipv6 = true;
    } else {
        return false;
    }
    out.port = port;
    return true;
}

} // namespace keelson::platform
