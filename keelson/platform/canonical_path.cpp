#include "keelson/platform/canonical_path.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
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

// The component of `path` that starts at `pos` (empty between doubled slashes), moving `pos`
// past it and its slash. False once the path is read to its end.
bool nextComponent(std::string_view path, size_t& pos, std::string_view& component)
{
    if (pos > path.size())
        return false;
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos)
        end = path.size();
    component = path.substr(pos, end - pos);
    pos = end + 1;
    return true;
}

// Walks `path` from the canonical folder `resolved`. `exists` says what the walk's last
// step learned of the file it ends on: Yes when that step found a file that is no link, No
// when it found nothing there, Unknown when the walk ends otherwise (on "." or "..").
// The path is read where it lies and `resolved` is sized for it once: a walk through plain
// folders allocates nothing more, and only a link met on the way makes a text of its own.
std::optional<std::string> walk(std::string resolved, std::string_view path, Existence* exists)
{
    // Components still to walk; a link's target is spliced in front of the rest.
    std::string spliced;
    std::string_view pending = path;
    resolved.reserve(resolved.size() + pending.size() + 1);
    size_t pos = 0;
    int links = 0;
    Existence last = Existence::Unknown;
    std::string_view component;
    while (nextComponent(pending, pos, component)) {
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
        const std::string_view target(buffer, static_cast<size_t>(n));
        std::string next;
        next.reserve(target.size() + 1 + (pos <= pending.size() ? pending.size() - pos : 0));
        next.append(target).append(1, '/');
        if (pos <= pending.size())
            next.append(pending.substr(pos));
        spliced = std::move(next);
        pending = spliced;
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

// `path` taken from the canonical folder `resolved` by its text alone: "." dropped, ".." the
// folder above. Right for a path the kernel has just walked without meeting a link, where
// every ".." is the folder above the one before it.
std::string joinWithoutLinks(std::string resolved, std::string_view path)
{
    resolved.reserve(resolved.size() + path.size() + 1);
    size_t pos = 0;
    std::string_view component;
    while (nextComponent(path, pos, component)) {
        if (component.empty() || component == ".")
            continue;
        if (component == "..")
            popComponent(resolved);
        else
            pushComponent(resolved, component);
    }
    return resolved;
}

// Kernels before 5.6, or a sandbox refusing the call: every path takes the walk.
std::atomic<bool> openWithoutLinksMissing{false};

// Whether the whole of `path` is there and the kernel reaches it without following a link
// (one call for the walk that otherwise asks about each component in turn). False when it
// cannot tell: a link on the way, a part missing, a folder that may not be searched, or no
// such call on this system.
bool reachedWithoutLinks(const std::string& path)
{
    if (openWithoutLinksMissing.load(std::memory_order_relaxed) || path.empty()
        || std::strlen(path.c_str()) != path.size())
        return false;
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    if (fd < 0) {
        if (errno == ENOSYS || errno == EPERM)
            openWithoutLinksMissing.store(true, std::memory_order_relaxed);
        return false;
    }
    ::close(static_cast<int>(fd));
    return true;
}

} // namespace

std::optional<std::string> resolvePath(const std::string& path)
{
    const bool plain = reachedWithoutLinks(path);
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd))
            return std::nullopt;
        return plain ? joinWithoutLinks(cwd, path) : walk(cwd, path, nullptr);
    }
    return plain ? joinWithoutLinks("/", path) : walk("/", path, nullptr);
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
