/*
 * Wraps POSIX calls for status, folders, listings, time stamps and the user's standard folders,
 * turning failures mostly into an errno value or an empty result. The listing functions open a
 * folder once and query its entries relative to that descriptor; listDirectory also filters names
 * through matchesPattern. Environment lookups go through one helper that treats an empty variable
 * as unset, and temporaryFolder, homeDirectory and userFolder build on it.
 */
#include "keelson/platform/filesystem.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace keelson::platform {

namespace {

// Folds ASCII letters only, whatever the locale. Bytes of a multi-byte UTF-8 character pass
// unchanged, so "É" and "é" count as different names.
char foldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::optional<std::string> nonEmptyEnv(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        return std::nullopt;
    // The copy keeps the result valid when the environment changes later.
    return std::string(value);
}

// Lets unique_ptr close the folder on every return path. The deleter does not run for a null
// pointer, so a failed opendir never reaches closedir.
struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

} // namespace

std::optional<FileStatus> fileStatus(const std::string& path)
{
    // One query in the common case: the link's own status is the answer unless the path
    // is a link, whose target is asked for then (a dangling one has no status).
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    // Remembered here because the stat call below overwrites st with the target's status, which no
    // longer shows that the path was a link.
    const bool link = S_ISLNK(st.st_mode);
    if (link && ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    FileStatus result;
    result.isDirectory = S_ISDIR(st.st_mode);
    result.isRegularFile = S_ISREG(st.st_mode);
    result.ownerRead = (st.st_mode & S_IRUSR) != 0;
    result.ownerWrite = (st.st_mode & S_IWUSR) != 0;
    // The mask drops the file type bits: a regular file's st_mode 0100644 becomes 0644.
    result.permissions = static_cast<unsigned>(st.st_mode & 07777);
    result.modificationTime = static_cast<int64_t>(st.st_mtime);
    result.size = static_cast<int64_t>(st.st_size);
    result.isSymlink = link;
    result.device = static_cast<uint64_t>(st.st_dev);
    result.inode = static_cast<uint64_t>(st.st_ino);
    // The seconds are widened to 64 bits before scaling; 2 s and 5 ns give 2000000005.
    result.modificationNanoseconds = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    result.changeNanoseconds = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return result;
}

bool isSymbolicLink(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool pathExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

int makeDirectory(const std::string& path, unsigned mode)
{
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0 ? 0 : errno;
}

int removeDirectory(const std::string& path) { return ::rmdir(path.c_str()) == 0 ? 0 : errno; }

int makeOwnerWritable(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    // Adds bits and clears none: mode 0444 becomes 0644, mode 0755 stays as it is.
    const mode_t mode = (st.st_mode & 07777) | S_IRUSR | S_IWUSR;
    return ::chmod(path.c_str(), mode) == 0 ? 0 : errno;
}

int removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int renamePath(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int touchPath(const std::string& path)
{
    // Null times mean "now" for both stamps.
    return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0 ? 0 : errno;
}

// With flags 0 utimensat follows a symbolic link, so the target gets the time and not the link.
int setModificationTime(const std::string& path, int64_t seconds)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time untouched; tv_sec is ignored with this marker.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : errno;
}

int duplicateDescriptor(int descriptor) { return ::dup(descriptor); }

int closeDescriptor(int descriptor) { return ::close(descriptor) == 0 ? 0 : errno; }

bool matchesPattern(const std::string& name, const std::string& pattern)
{
    // Iterative glob with one backtracking point: the most recent "*".
    size_t n = 0, p = 0;
    // starP is the place of the latest "*" in the pattern, starN the first name byte it has not
    // swallowed. Matching "abcbd" against "a*bd" sets starP = 1 and starN = 1; "d" then fails on
    // "c", the star grows until starN = 3, and "bd" fits the end. Earlier stars need no retry,
    // since the latest one can swallow whatever they would have taken.
    size_t starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size()
                   && (pattern[p] == '?' || foldCase(pattern[p]) == foldCase(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string::npos) {
            // Mismatch: the star takes one more byte, and the pattern resumes right after it.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // The name is used up, and only stars can match nothing: "ab" fits "ab**" but not "ab?".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

int listDirectory(const std::string& path, const std::string& pattern,
                  std::vector<DirectoryEntry>& entries)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir)
        return errno;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        // Tested before the status query, so names that do not match cost no system call of their
        // own.
        if (!matchesPattern(name, pattern))
            continue;
        DirectoryEntry entry;
        entry.name = name;
        entry.isHidden = name[0] == '.' && name != "." && name != "..";
        // Asked relative to the open folder: no walk of the folder's path for every entry.
        struct stat own {};
        if (::fstatat(::dirfd(dir.get()), e->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // gone between reading the folder and asking about the entry
        entry.isSymlink = S_ISLNK(own.st_mode);
        struct stat target = own;
        if (entry.isSymlink && ::fstatat(::dirfd(dir.get()), e->d_name, &target, 0) != 0)
            target = own;  // dangling link: listed as the link itself
        entry.isDirectory = S_ISDIR(target.st_mode);
        // A dangling link still has the link's own mode in target, so the last test keeps it from
        // counting as special.
        entry.isSpecial = !entry.isDirectory && !S_ISREG(target.st_mode) && !S_ISLNK(target.st_mode);
        entry.size = static_cast<int64_t>(target.st_size);
        entry.modificationTime = static_cast<int64_t>(target.st_mtime);
        entry.modificationNanoseconds = int64_t(target.st_mtim.tv_sec) * 1000000000 + target.st_mtim.tv_nsec;
        // Entries are appended; what the caller's vector already held stays.
        entries.push_back(std::move(entry));
    }
    return 0;
}

int listSubfolders(const std::string& path, std::vector<std::string>& names)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir)
        return errno;
    while (const dirent* e = ::readdir(dir.get())) {
        if (e->d_name[0] == '.')
            continue;  // ".", ".." and hidden folders
        bool folder = e->d_type == DT_DIR;
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
            // What the entry leads to; a dangling link or a vanished entry is no folder.
            struct stat target {};
            folder = ::fstatat(::dirfd(dir.get()), e->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
        }
        if (folder)
            names.emplace_back(e->d_name);
    }
    return 0;
}

bool isDirectoryEmpty(const std::string& path)
{
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    // A folder that cannot be opened is reported as not empty, so true means its entries were
    // really read.
    if (!dir)
        return false;
    while (const dirent* e = ::readdir(dir.get())) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            return false;
    }
    return true;
}

std::string temporaryFolder()
{
    std::string folder = nonEmptyEnv("TMPDIR").value_or(nonEmptyEnv("TMP").value_or("/tmp"));
    // "/tmp//" becomes "/tmp"; the size test keeps "/" from shrinking to an empty string.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::optional<std::string> makeTemporaryDirectory(const std::string& prefix, int& error)
{
    if (prefix.find('/') != std::string::npos) {
        error = EINVAL;  // a prefix must not lead out of the temporary folder
        return std::nullopt;
    }
    std::string templ = temporaryFolder() + "/" + prefix + "XXXXXX";
    // mkdtemp replaces the six X characters in place, so templ holds the final path on success.
    if (!::mkdtemp(templ.data())) {
        error = errno;
        return std::nullopt;
    }
    error = 0;
    return templ;
}

std::optional<std::string> currentDirectory(int& error)
{
    // Given a null buffer and size 0, glibc's getcwd allocates one large enough for the path,
    // which must be released with free.
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) {
        error = errno;
        return std::nullopt;
    }
    error = 0;
    return std::string(cwd.get());
}

std::optional<std::string> homeDirectory() { return nonEmptyEnv("HOME"); }

std::optional<std::string> userFolder(UserFolder kind)
{
    const char* key = nullptr;
    switch (kind) {
    case UserFolder::Desktop: key = "XDG_DESKTOP_DIR"; break;
    case UserFolder::Downloads: key = "XDG_DOWNLOAD_DIR"; break;
    case UserFolder::Documents: key = "XDG_DOCUMENTS_DIR"; break;
    case UserFolder::Pictures: key = "XDG_PICTURES_DIR"; break;
    }
    const std::optional<std::string> home = homeDirectory();
    auto expand = [&](std::string value) -> std::optional<std::string> {
        if (value.rfind("$HOME", 0) == 0) {
            if (!home)
                return std::nullopt;
            // Skips the five characters of "$HOME": with home "/home/u", "$HOME/Music" becomes
            // "/home/u/Music".
            value = *home + value.substr(5);
        }
        // Tested after the expansion, so a relative $HOME is rejected as well.
        if (value.empty() || value[0] != '/')
            return std::nullopt;  // the format allows only absolute or $HOME-relative folders
        return value;
    };

    // A variable that is set settles the answer: when expand rejects its value, the result is
    // nothing and the file is not read.
    if (auto fromEnv = nonEmptyEnv(key))
        return expand(*fromEnv);

    std::string config;
    if (auto xdg = nonEmptyEnv("XDG_CONFIG_HOME"))
        config = *xdg;
    else if (home)
        config = *home + "/.config";
    else
        return std::nullopt;

    // A missing file needs no check of its own: the first getline fails and the function returns
    // nothing.
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    // The "=" belongs to the comparison, so a longer key with the same beginning does not match,
    // nor does a "#" comment line.
    const std::string lead = std::string(key) + "=";
    while (std::getline(in, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, lead.size(), lead) != 0)
            continue;
        std::string value = line.substr(start + lead.size());
        // Trailing blanks and the "\r" of a CRLF line go first, because the quotes are stripped
        // only when the closing one is the last character.
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // The first matching line decides, even when expand rejects its value; later lines are not
        // read.
        return expand(value);
    }
    return std::nullopt;
}

} // namespace keelson::platform
