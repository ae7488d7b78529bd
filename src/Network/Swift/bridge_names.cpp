/*
 * Builds the bridge's interface names from a prefix that is read and checked anew on each call.
 */
#include "src/Network/Swift/bridge_names.hpp"

#include "src/Main/av_props.hpp"

#include "keelson/debug/logstream.hpp"

#include <dbus/dbus.h>

namespace AVSwiftBus {

std::string interfacePrefix()
{
    const std::string prefix = avGetString("/sim/swift/interface-prefix", kDefaultInterfacePrefix);
    // D-Bus names need two or more dotted elements, so a prefix of just "org" passes only within a
    // full name. The traffic name is equally long, so one probe covers both.
    const std::string probe = prefix + ".avswiftbus.service";
    if (prefix.empty() || !dbus_validate_interface(probe.c_str(), nullptr)) {
        KS_LOG(KS_NETWORK, KS_WARN, "AVSwiftBus: interface prefix '" << prefix << "' is not valid; using "
                                                                     << kDefaultInterfacePrefix);
        return kDefaultInterfacePrefix;
    }
    return prefix;
}

std::string serviceInterfaceName() { return interfacePrefix() + ".avswiftbus.service"; }
std::string trafficInterfaceName() { return interfacePrefix() + ".avswiftbus.traffic"; }

} // namespace AVSwiftBus
