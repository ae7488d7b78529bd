#pragma once
// Symbolic links: making one (tools and tests set up trees with them).
// Threads: any thread.

#include <string>

namespace keelson::platform {

/// Makes `linkPath` a symbolic link holding `target` (which need not exist); 0 or errno.
int makeSymbolicLink(const std::string& target, const std::string& linkPath);

} // namespace keelson::platform
