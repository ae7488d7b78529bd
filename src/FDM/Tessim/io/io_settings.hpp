#pragma once
// What the user's own settings allow the Tessim data streams: the address servers bind to,
// the hosts outputs may send to and inputs may hear from, the folder output files go to, and
// how long a blocking command input may hold a frame for a silent client. Aircraft files are
// downloaded, so nothing they say widens these: by default servers bind 127.0.0.1, only
// loopback hosts are reached, and without an output folder no file is written.
//
// Threads: set before loading, read on the executive's thread.

#include "keelson/misc/path.hpp"

#include <string>
#include <vector>

namespace Tessim {

struct AVIOSettings
{
    /// Address every server socket binds to ("0.0.0.0": every interface).
    std::string bindAddress = "127.0.0.1";
    /// Hosts (names or dotted addresses) besides the loopback range that outputs may send to
    /// and UDP inputs may take datagrams from.
    std::vector<std::string> allowedHosts;
    /// Output files resolve below this folder ($AV_HOME/Export in the simulator).
    KSPath outputFolder;
    /// The longest a blocking command input waits for its client in one frame, ms.
    int blockingWaitMs = 200;

    /// Whether `host` is loopback or named by the user's settings.
    bool HostAllowed(const std::string& host) const;
    /// The file an output named `name` writes: below the output folder, never above it, and
    /// allowed by the host's write whitelist when one is installed. Empty (with `why` set)
    /// when the name is refused.
    KSPath OutputFile(const std::string& name, std::string& why) const;
};

/// The process-wide settings.
AVIOSettings& IOSettings();

} // namespace Tessim
