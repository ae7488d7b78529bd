#pragma once
// The names under which the bridge's objects are reached: their object paths, and their
// interface names, made of a reverse-domain prefix (the setting "/sim/swift/interface-prefix",
// "org.vanesim" by default; pilot client and simulator must use the same) and the object's
// own part.
//
// Threads: the main loop.

#include <string>

namespace AVSwiftBus {

inline constexpr const char* kServicePath = "/avswiftbus/service";
inline constexpr const char* kTrafficPath = "/avswiftbus/traffic";
inline constexpr const char* kDefaultInterfacePrefix = "org.vanesim";
inline constexpr const char* kIntrospectable = "org.freedesktop.DBus.Introspectable";

/// The prefix of the setting; the default (with a log line) when the setting would not
/// make a valid interface name.
std::string interfacePrefix();
std::string serviceInterfaceName();
std::string trafficInterfaceName();

} // namespace AVSwiftBus
