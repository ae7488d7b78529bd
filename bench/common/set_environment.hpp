#pragma once

// An environment variable set for the life of a scope, for benchmarks that make something
// (a window, a library's state) that reads the environment when it is made. Not for use while
// other threads read the environment.

#include "keelson/platform/environment.hpp"
#include "keelson/platform/environment_edit.hpp"

#include <optional>
#include <string>

namespace keelson::bench {

/// Sets an environment variable while it lives, then puts back what was there.
class SetEnvironment
{
public:
    SetEnvironment(const char* name, const char* value) : _name(name), _kept(keelson::platform::getEnv(name))
    {
        keelson::platform::setEnv(_name, value);
    }
    ~SetEnvironment()
    {
        if (_kept)
            keelson::platform::setEnv(_name, *_kept);
        else
            keelson::platform::unsetEnv(_name);
    }
    SetEnvironment(const SetEnvironment&) = delete;
    SetEnvironment& operator=(const SetEnvironment&) = delete;

private:
    std::string _name;
    std::optional<std::string> _kept;
};

} // namespace keelson::bench
