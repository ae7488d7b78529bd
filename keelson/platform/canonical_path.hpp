#pragma once
// Canonical file names with symbolic links resolved, and the running program's own file.
//
// resolvePath gives the name the kernel would finally reach for a path: absolute, every
// symbolic link of the existing part replaced by its target, "." and ".." taken in the
// order the kernel takes them (so "link/.." is the folder above the link's target, not the
// folder holding the link). The part that does not exist yet is appended as written, with
// its own "." and ".." resolved, so a file about to be created has a canonical name too.
// A path that exists and that the kernel reaches without meeting a link costs one open and
// close; any other is walked a component at a time, one readlink each.
//
// Threads: any thread; resolvePath reads the current folder for relative paths.

#include <optional>
#include <string>

namespace keelson::platform {

/// The canonical form described above; nothing when a link loop (more than 40 links) or an
/// unreadable link stops the resolution, or the current folder is unknown.
std::optional<std::string> resolvePath(const std::string& path);

/// What a walk learned of the file it ended on, so that callers need not ask again.
enum class Existence { Unknown, Yes, No };

/// resolvePath(resolvedBase + "/" + rest) for a `resolvedBase` that resolvePath gave, without
/// asking again about the components of resolvedBase (the answer is the same while they
/// stay as they were). `exists`, when given, says whether the file reached exists, as far
/// as the walk's last step tells (Unknown when it ends on "." or "..", say). Nothing, as
/// resolvePath, on a link loop or an unreadable link, and for a base that is not absolute.
std::optional<std::string> resolvePathWithin(const std::string& resolvedBase, const std::string& rest,
                                             Existence* exists = nullptr);

/// The C library's realpath: links resolved, but only for a path that exists entirely;
/// nothing otherwise. The reference the benchmarks compare resolvePath with.
std::optional<std::string> systemRealPath(const std::string& path);

/// The absolute file name of the running executable; nothing when the system does not say.
std::optional<std::string> executablePath();

} // namespace keelson::platform
