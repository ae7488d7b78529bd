/*
 * Checks ports and listening addresses purely as text, with no name lookup. The message builder
 * asks the same reader as the callers, so the two cannot disagree about what is a port.
 */
#include "keelson/io/net_port.hpp"

#include "keelson/debug/logstream.hpp"

#include <charconv>

namespace keelson {

std::optional<int> readPort(std::string_view text, PortUse use)
{
    // The digit test is needed because from_chars accepts a minus sign; five characters are enough
    // for 65535.
    if (text.empty() || text.size() > 5 || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used: "80a" stops at the letter and is refused, and 99999 fails the
    // range.
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535)
        return std::nullopt;
    if (value == 0 && use != PortUse::AnyFree)
        return std::nullopt;
    return value;
}

std::string portProblem(std::string_view text, PortUse use)
{
    if (readPort(text, use))
        return {};
    return "the port '" + std::string(text) + "' is not a number from " + (use == PortUse::AnyFree ? "0" : "1") +
           " to 65535";
}

bool isLoopbackHost(std::string_view host)
{
    // Turns "[::1]" into "::1".
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty() || host == "localhost" || host == "::1")
        return true;
    // 127.x.y.z, each part a number of at most 255.
    if (host.substr(0, 4) != "127.")
        return false;
    std::string_view rest = host.substr(4);
    for (int part = 0; part < 3; ++part) {
        const size_t dot = rest.find('.');
        // The last piece takes all that is left, so "127.0.0.1.5" ends with "1.5", where parsing
        // stops at the dot and the address is refused.
        const std::string_view piece = part < 2 ? rest.substr(0, dot) : rest;
        if ((part < 2 && dot == std::string_view::npos) || piece.empty() || piece.size() > 3)
            return false;
        int value = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (ec != std::errc() || end != piece.data() + piece.size() || value > 255)
            return false;
        if (part < 2)
            rest = rest.substr(dot + 1);
    }
    return true;
}

void warnIfReachable(std::string_view who, std::string_view host, int port, std::string_view reach)
{
    if (isLoopbackHost(host))
        return;
    KS_LOG(KS_NETWORK, KS_WARN, who << ": listening on " << host << ":" << port
           << ": other machines can reach this server and " << reach);
}

} // namespace keelson
