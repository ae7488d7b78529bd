#pragma once
// The host's own IPv4 networks, as its interfaces have them: what a broadcast or multicast
// sender on this host reaches.
//
// Threads: any.

#include <cstdint>
#include <vector>

namespace keelson::platform {

/// One IPv4 network this host is on: an interface's address and netmask (host order).
struct LocalNetwork {
    uint32_t address = 0;
    uint32_t mask = 0;
    uint32_t broadcast() const { return address | ~mask; }
    bool contains(uint32_t ip) const { return (ip & mask) == (address & mask); }
};

/// The networks of the interfaces that are up (the loopback one too); empty when the
/// system cannot tell.
std::vector<LocalNetwork> localNetworks();

} // namespace keelson::platform
