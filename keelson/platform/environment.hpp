#pragma once
// Process environment and standard streams, as seen through the operating system.

#include <optional>
#include <string>

namespace keelson::platform {

/// The value of an environment variable, or nothing when it is not set.
std::optional<std::string> getEnv(const char* name);

/// Whether the process's standard error (2) or output (1) goes to a file, pipe or device
/// other than an interactive terminal.
bool isRedirected(int fd);

/// Whether the given descriptor is an interactive terminal.
bool isTerminal(int fd);

/// Writes text to the debugger's output channel. Linux has none: the text goes to
/// standard error, which is where a debugger attached to the process shows it.
void debuggerOutput(const std::string& text);

} // namespace keelson::platform
