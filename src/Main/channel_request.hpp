#pragma once
// The port of an I/O channel request ("telnet,5501", "generic,socket,out,10,host,5600,udp",
// "multiplay,in,10,,5000"), checked where the request is given (an option ends the run with
// status 1) and again where the channel manager takes one from a command. A server's port
// may be 0 (any free port, and an input socket's "" or "any"); a peer's may not.
//
// Threads: any; no state.

#include <string>
#include <vector>

/// Why the request's port cannot be used, or empty when it can (or the request has no port
/// field: its other faults are the channel manager's to report). `fields` start with the
/// protocol's name.
std::string avChannelPortProblem(const std::vector<std::string>& fields);
