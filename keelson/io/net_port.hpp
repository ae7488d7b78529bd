#pragma once
// The one reader of port numbers given as text (options, channel requests, settings), and
// the test that tells a listening address only this machine reaches. A port is a whole
// decimal number from 1 to 65535; 0 ("any free port") only where the caller listens and
// lets the system choose. Anything else (signs, blanks, letters, numbers past 65535) is
// refused rather than cut to 16 bits, so "-1" never becomes 65535.
//
// Threads: any; no state.

#include <optional>
#include <string>
#include <string_view>

namespace keelson {

enum class PortUse {
    Fixed,    ///< 1 to 65535: a peer's port, or a server that must be found where it was asked
    AnyFree,  ///< 0 too: a server on a port the system picks
};

/// The port of `text`, or nothing when it is no port for `use`.
std::optional<int> readPort(std::string_view text, PortUse use);

/// Why `text` is no port for `use`, for messages ("the port '-1' is not a number from 1 to
/// 65535"); empty when it is one.
std::string portProblem(std::string_view text, PortUse use);

/// True for an address that only this machine reaches: empty (the servers' default of
/// 127.0.0.1), "localhost", 127.0.0.0/8 and "::1" (with or without brackets).
bool isLoopbackHost(std::string_view host);

/// The warning a server gives when it listens where other machines reach it, naming what
/// such a peer may do: "<who>: listening on HOST:PORT: other machines can reach this server
/// and <reach>". Logged (class network, warn) only for an address that is not loopback.
void warnIfReachable(std::string_view who, std::string_view host, int port, std::string_view reach);

} // namespace keelson
