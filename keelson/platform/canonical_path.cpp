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

// Walks `pending` from the canonical folder `resolved`. `exists` says what the walk's last
// step learned of the file it ends on: Yes when that step found a file that is no link, No
// when it found nothing there, Unknown when the walk ends otherwise (on "." or "..").
std::optional<std::string> walk(std::string resolved, std::string pending, Existence* exists)
{
    // Components still to walk; a link's target is spliced in front of the rest.
    size_t pos = 0;
    int links = 0;
    Existence last = Existence::Unknown;
    while (pos <= pending.size()) {
        size_t end = pending.find('/', pos);
        if (end == std::string::npos)
            end = pending.size();
        const std::string_view component(pending.data() + pos, end - pos);
        pos = end + 1;
        if (component.empty())
            continue;
        if (component == ".") {
            last = Existence::Unknown;
            continue;
        }
        if (component == "..") {
            popComponent(resolved);
            last = Existence::Unknown;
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
            // EINVAL: there and not a link; ENOENT, ENOTDIR: not there.
            if (errno == EINVAL) {
                last = Existence::Yes;
                continue;
            }
            if (errno == ENOENT || errno == ENOTDIR) {
                last = Existence::No;
                continue;
            }
            return std::nullopt;
        }
        last = Existence::Unknown;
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
    if (exists)
        *exists = last;
    return resolved;
}

} // namespace

std::optional<std::string> resolvePath(const std::string& path)
{
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd))
            return std::nullopt;
        return walk(cwd, path, nullptr);
    }
    return walk("/", path, nullptr);
}

std::optional<std::string> resolvePathWithin(const std::string& resolvedBase, const std::string& rest,
                                             Existence* exists)
{
    if (exists)
        *exists = Existence::Unknown;
    if (resolvedBase.empty() || resolvedBase[0] != '/')
        return std::nullopt;
    return walk(resolvedBase, rest, exists);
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
