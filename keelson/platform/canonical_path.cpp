#include "keelson/platform/canonical_path.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace keelson::platform {

namespace {

constexpr int kMaxLinks = 40;

std::optional<std::string> readLink(const std::string& path)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return std::nullopt;
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        if (buffer.size() > 65536)
            return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

// Drops the last component of an absolute canonical text ("/" stays "/").
void popComponent(std::string& resolved)
{
    const size_t slash = resolved.rfind('/');
    resolved.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
}

void pushComponent(std::string& resolved, std::string_view component)
{
    if (resolved.size() > 1)
        resolved += '/';
    resolved += component;
}

} // namespace

std::optional<std::string> resolvePath(const std::string& path)
{
    std::string pending = path;
    std::string resolved;
    if (pending.empty() || pending[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd))
            return std::nullopt;
        resolved = cwd;
    } else {
        resolved = "/";
    }

    // Components still to walk; a link's target is spliced in front of the rest.
    size_t pos = 0;
    int links = 0;
    while (pos <= pending.size()) {
        size_t end = pending.find('/', pos);
        if (end == std::string::npos)
            end = pending.size();
        const std::string_view component(pending.data() + pos, end - pos);
        pos = end + 1;
        if (component.empty() || component == ".")
            continue;
        if (component == "..") {
            popComponent(resolved);
            continue;
        }
        const size_t before = resolved.size();
        pushComponent(resolved, component);
        // Every component is asked, also after a missing one: "missing/../link" climbs
        // back into existing folders, where a link must be followed again. readlink asks
        // the one question needed (is this a link, and to what) in a single call.
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(resolved.c_str(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINVAL || errno == ENOENT || errno == ENOTDIR)
                continue;  // not a link, or not there
            return std::nullopt;
        }
        if (static_cast<size_t>(n) >= sizeof buffer || ++links > kMaxLinks)
            return std::nullopt;
        const std::string target(buffer, static_cast<size_t>(n));
        const std::string rest = pos <= pending.size() ? pending.substr(pos) : std::string();
        pending = target + "/" + rest;
        pos = 0;
        if (!target.empty() && target[0] == '/')
            resolved.assign(1, '/');
        else
            resolved.resize(before);  // the folder holding the link
    }
    return resolved;
}

std::optional<std::string> systemRealPath(const std::string& path)
{
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer))
        return std::nullopt;
    return std::string(buffer);
}

std::optional<std::string> executablePath()
{
    return readLink("/proc/self/exe");
}

} // namespace keelson::platform
