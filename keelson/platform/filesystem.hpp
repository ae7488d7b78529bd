#pragma once
// The file system as the operating system sees it: status queries, folder creation and
// removal, deletion, renaming, time stamps, folder listings, temporary folders, the current
// folder and the user's standard folders. Every other directory reaches files and folders
// through these calls (or through the C++ stream library), never through POSIX itself.
//
// Paths are UTF-8 byte strings with "/" separators, which is the local form on Linux.
// Functions that can fail return 0 or an empty result and, where the caller reports the
// reason, the C error number of the failure.
//
// Threads: every function may be called from any thread; none keeps state between calls
// except currentDirectory(), which reads the process-wide working folder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keelson::platform {

/// The answer of one status query.
struct FileStatus {
    bool isDirectory = false;
    bool isRegularFile = false;
    bool isSymlink = false;     // the path itself is a symbolic link (kind bits follow it)
    bool ownerRead = false;     // owner read permission bit
    bool ownerWrite = false;    // owner write permission bit
    unsigned permissions = 0;   // the permission bits (0755 ...), set-id and sticky bits included
    int64_t modificationTime = 0;  // whole seconds since 1970-01-01 UTC
    int64_t size = 0;              // bytes
    // Which file this is and when it last changed, to the nanosecond: a cached copy of a
    // file is current while these four stay the same.
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t modificationNanoseconds = 0;  // since 1970-01-01 UTC
    int64_t changeNanoseconds = 0;        // the status change time (contents, links, modes)
};

/// Status of what the path names, following symbolic links; nothing when it cannot be
/// queried (missing, no permission to search a parent folder, a dangling link).
std::optional<FileStatus> fileStatus(const std::string& path);

/// Whether the path itself is a symbolic link (the link is not followed).
bool isSymbolicLink(const std::string& path);

/// The cheap existence test: something the process can reach exists at the path.
bool pathExists(const std::string& path);

/// Creates one folder with the permission bits (less the process's umask); 0 or errno.
int makeDirectory(const std::string& path, unsigned mode);
/// Removes one empty folder; 0 or errno.
int removeDirectory(const std::string& path);
/// Sets the owner read and write bits and keeps the other permission bits; 0 or errno.
/// Never call it on a symbolic link: the link's target would change.
int makeOwnerWritable(const std::string& path);
/// Removes a file or a symbolic link (never what the link points to); 0 or errno.
int removeFile(const std::string& path);
/// Renames in one atomic step; an existing file at `to` is replaced; 0 or errno.
int renamePath(const std::string& from, const std::string& to);
/// Sets the access and modification times to now; 0 or errno.
int touchPath(const std::string& path);
/// Sets the modification time (seconds since the epoch); 0 or errno.
int setModificationTime(const std::string& path, int64_t seconds);

/// One entry of a folder listing.
struct DirectoryEntry {
    std::string name;
    bool isDirectory = false;  // a folder, or a link to one
    bool isSymlink = false;    // the entry is a symbolic link
    bool isSpecial = false;    // a device, pipe or socket (not a regular file or folder)
    bool isHidden = false;     // the name begins with "." (and is not "." or "..")
    int64_t size = 0;              // bytes, of what a link leads to
    int64_t modificationTime = 0;  // whole seconds since 1970-01-01 UTC, likewise
    int64_t modificationNanoseconds = 0;  // the same time to the nanosecond
};

/// A second descriptor for the same open file (dup); -1 on failure with errno kept.
int duplicateDescriptor(int descriptor);
/// Closes a descriptor; 0 or errno.
int closeDescriptor(int descriptor);

/// Lists the entries of a folder whose names match `pattern` ("*" any run, "?" one byte,
/// letters compared without regard to case; "." and ".." included). Unsorted. An entry
/// that vanishes while the folder is read is left out.
/// Returns 0 or the errno of opening the folder.
int listDirectory(const std::string& path, const std::string& pattern,
                  std::vector<DirectoryEntry>& entries);

/// The names of the folders in `path`, links to folders included, in the order the system
/// lists them; hidden ones (a name beginning with ".") and "." and ".." are left out. An
/// entry's status is asked for only where the listing does not tell its kind (a link, a file
/// system that gives no kinds), so a walk over many folders makes one query per folder.
/// Returns 0 or the errno of opening the folder.
int listSubfolders(const std::string& path, std::vector<std::string>& names);

/// The wildcard test used by listDirectory.
bool matchesPattern(const std::string& name, const std::string& pattern);

/// Whether the path is a folder with no entries other than "." and "..".
bool isDirectoryEmpty(const std::string& path);

/// The temporary-files folder: $TMPDIR, else $TMP, else /tmp (no trailing "/").
std::string temporaryFolder();

/// A new folder, mode 0700, named `prefix` followed by a unique suffix in temporaryFolder(). Made with mkdtemp, so no other process can have
/// prepared the name. Nothing on failure, with `error` set to the errno.
std::optional<std::string> makeTemporaryDirectory(const std::string& prefix, int& error);

/// The process's current working folder; nothing on failure with `error` set to the errno.
std::optional<std::string> currentDirectory(int& error);

/// The user's home folder ($HOME), or nothing when it is not set or empty.
std::optional<std::string> homeDirectory();

/// Kinds of the user's standard folders.
enum class UserFolder { Desktop, Downloads, Documents, Pictures };

/// The user's standard folder after the XDG user-dirs rules: the variable XDG_<KIND>_DIR,
/// else its line in $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config), with "$HOME"
/// expanded. Nothing when neither names the folder.
std::optional<std::string> userFolder(UserFolder kind);

} // namespace keelson::platform
