/*
 * Wraps setenv and unsetenv behind one name check, so an empty name or one like "A=B" returns
 * false before the C library is called.
 */
#include "keelson/platform/environment_edit.hpp"

#include <cstdlib>

namespace keelson::platform {

bool setEnv(const std::string& name, const std::string& value)
{
    if (name.empty() || name.find('=') != std::string::npos)
        return false;
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unsetEnv(const std::string& name)
{
    if (name.empty() || name.find('=') != std::string::npos)
        return false;
    return ::unsetenv(name.c_str()) == 0;
}

} // namespace keelson::platform
