/*
 * Reads environment variables, tells terminals from other outputs and writes debugger text through
 * plain C library calls.
 */
#include "keelson/platform/environment.hpp"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace keelson::platform {

std::optional<std::string> getEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    // Copied out, as a later setenv may invalidate getenv's pointer.
    return std::string(value);
}

bool isTerminal(int fd) { return isatty(fd) == 1; }

bool isRedirected(int fd) { return !isTerminal(fd); }

void debuggerOutput(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace keelson::platform
