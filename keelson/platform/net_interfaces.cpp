/*
 * Walks the system's interface address list once and copies address and netmask of the IPv4
 * entries that are up, so an interface with several addresses gives several networks.
 */
#include "keelson/platform/net_interfaces.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace keelson::platform {

std::vector<LocalNetwork> localNetworks()
{
    std::vector<LocalNetwork> networks;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return networks;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // The null tests come first: an entry may have no address, and the family is read through
        // that pointer.
        if (!i->ifa_addr || !i->ifa_netmask || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
            continue;
        LocalNetwork n;
        n.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        n.mask = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        networks.push_back(n);
    }
    ::freeifaddrs(list);
    return networks;
}

} // namespace keelson::platform
