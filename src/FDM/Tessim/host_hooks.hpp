#pragma once
// What the Tessim library needs of the program around it, reached through hooks that the
// simulator's adapter installs, so the library, its probe and its tests run without the
// simulator's global state.
//
// - resolveResource: finds a file that a configuration names through the simulator's
//   resource providers (empty result: not found).
// - readableFolders: the folders configuration files may be read from besides the
//   aircraft's own (the data folder in the simulator). Includes never leave these.
// - mayWrite: the write whitelist for files the library writes (outputs, state files);
//   without it only the folders named here are writable.
// - stateFolder: where requested state files go (the user's "state" folder in the simulator);
//   without it no state file is written.
//
// Threads: set once before loading, read on the executive's thread.

#include "keelson/misc/path.hpp"

#include <functional>
#include <string>
#include <vector>

namespace Tessim {

struct AVHostHooks
{
    std::function<KSPath(const std::string& name)> resolveResource;
    std::vector<KSPath> readableFolders;
    std::function<bool(const KSPath&)> mayWrite;
    KSPath stateFolder;
};

/// The process-wide hooks (empty until the host installs them).
AVHostHooks& HostHooks();

} // namespace Tessim
