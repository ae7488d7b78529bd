#pragma once
// Changing the process environment: used where a program or a test sets a variable for code
// that reads it through getEnv. Not thread-safe against concurrent readers of the
// environment (no environment change is); call it before other threads look.

#include <string>

namespace keelson::platform {

/// Sets (replacing) the variable; false when the name is empty or holds "=".
bool setEnv(const std::string& name, const std::string& value);
/// Removes the variable; true when it is not set afterwards.
bool unsetEnv(const std::string& name);

} // namespace keelson::platform
