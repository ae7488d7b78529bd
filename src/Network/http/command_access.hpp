#pragma once
// Who may run a named command through the server: a client not on loopback only when
// "/sim/allow-remote-commands" is true (the --allow-remote-commands option), and commands
// that run script code ("ember...", "dialog-new") only when "/sim/secure-flag" is false.
//
// Threads: main thread only.

#include <string>

namespace aerovane::http {

/// True when the client at `remoteAddress` may run `command`; else false with the reason.
bool commandAllowed(const std::string& command, const std::string& remoteAddress, std::string& why);

} // namespace aerovane::http
