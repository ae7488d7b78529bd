#pragma once
// Checks on the texts of catalogue files that become names on disk, and the one way the
// package system writes a small file.
//
// Catalogues come from servers: their ids name catalogue folders, a package's "dir" names
// its install folder, its "md5" names the extraction folder and its "archive-path" picks a
// folder inside the archive. Each is checked before any of them reaches a path, so that no
// catalogue can make the program write, move or remove anything outside the root.

#include "keelson/misc/path.hpp"

#include <string>
#include <string_view>

namespace keelson::pkg {

/// One path component that stays inside its parent: not empty, no "/", "\", ":" or NUL,
/// and no "..".
bool isSafeName(std::string_view text);
/// A relative path of safe components ("a/b"), none of them empty.
bool isSafeRelativePath(const std::string& text);
/// 32 hexadecimal digits; with `lowerCaseOnly`, only the digits an MD5 digest is written in.
bool isMd5Text(std::string_view text, bool lowerCaseOnly);

/// Writes the bytes to a temporary file beside `target` and renames it over the target, so
/// the target holds either its old or its new contents. False, after an alert in the log
/// and with the old file kept, when any step fails.
bool replaceFileContents(const KSPath& target, const std::string& bytes);

} // namespace keelson::pkg
