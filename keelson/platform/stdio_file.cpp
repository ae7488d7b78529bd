/*
 * Wraps C stdio streams in records that callers hold by pointer, from an open call until
 * closeStdioFile. Ordinary records are made on the heap by the two open functions; the three
 * standard ones are static and shared by the whole process. A null stream inside a record means
 * closed, and the functions that use the stream test for that first. Failures come back as errno
 * values, through the result or an out parameter, except that reads and writes leave theirs in
 * errno, where lastError finds it.
 */
#include "keelson/platform/stdio_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keelson::platform {

class StdioFile
{
public:
    explicit StdioFile(FILE* f, bool standard) : file(f), standard(standard) {}
    FILE* file;
    // Decides who owns the record: true for the static ones, which must never be deleted.
    bool standard;
};

namespace {
StdioFile g_stdin(stdin, true), g_stdout(stdout, true), g_stderr(stderr, true);
}

StdioFile* openStdioFile(const std::string& path, const std::string& mode, int& error)
{
    FILE* f = std::fopen(path.c_str(), mode.c_str());
    if (!f) {
        error = errno;
        return nullptr;
    }
    error = 0;
    return new StdioFile(f, false);
}

namespace {

// The open flags of an fopen mode, without truncation (done after the check).
bool modeFlags(const std::string& mode, int& flags, bool& truncate, bool& create, bool& exclusive)
{
    if (mode.empty())
        return false;
    const bool plus = mode.find('+') != std::string::npos;
    exclusive = mode.find('x') != std::string::npos;
    truncate = false;
    create = false;
    switch (mode[0]) {
    case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
    // "w+" gives O_RDWR with truncate and create set. O_TRUNC stays out of the flags because it
    // would empty the file before accept has judged it.
    case 'w': flags = plus ? O_RDWR : O_WRONLY; truncate = create = true; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_APPEND; create = true; break;
    default: return false;
    }
    flags |= O_CLOEXEC | O_NOCTTY;
    return true;
}

// The kernel's name of an open descriptor; empty when it cannot say.
std::string descriptorPath(int fd)
{
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char buffer[4096];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    // readlink adds no terminator and cuts a long name silently, so a result that fills all 4096
    // bytes may be incomplete and counts as no answer.
    if (n <= 0 || n >= ssize_t(sizeof buffer))
        return {};
    return std::string(buffer, size_t(n));
}

} // namespace

StdioFile* openStdioFileChecked(const std::string& path, const std::string& mode,
                                const std::function<bool(const std::string& realPath)>& accept, int& error)
{
    int flags = 0;
    bool truncate = false, create = false, exclusive = false;
    if (!modeFlags(mode, flags, truncate, create, exclusive)) {
        error = EINVAL;
        return nullptr;
    }
    bool created = false;
    // Tried first without O_CREAT, so that a file already there is told apart from one made here;
    // exclusive modes skip straight to creation.
    int fd = exclusive ? -1 : ::open(path.c_str(), flags);
    if (fd < 0 && create && (exclusive || errno == ENOENT)) {
        // O_EXCL makes success proof that this call made the file, which is what allows a refusal
        // to remove it.
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
        // Something took the name between the two opens, or it is a link to a missing target. It
        // is opened as existing and created stays false, so a refusal leaves it in place.
        if (fd < 0 && errno == EEXIST && !exclusive)
            fd = ::open(path.c_str(), flags);
    }
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    const std::string real = descriptorPath(fd);
    // A descriptor whose name cannot be read is refused without asking accept.
    if (real.empty() || !accept(real)) {
        if (created && !real.empty())
            ::unlink(real.c_str());
        ::close(fd);
        error = EACCES;
        return nullptr;
    }
    if (truncate && ::ftruncate(fd, 0) != 0) {
        // Saved before close, which may overwrite errno.
        error = errno;
        ::close(fd);
        return nullptr;
    }
    std::string streamMode = mode;
    // The exclusive creation is already done, so "wx" becomes "w" here; fdopen does not truncate
    // for "w".
    streamMode.erase(std::remove(streamMode.begin(), streamMode.end(), 'x'), streamMode.end());
    FILE* f = ::fdopen(fd, streamMode.c_str());
    if (!f) {
        error = errno;
        ::close(fd);
        return nullptr;
    }
    error = 0;
    return new StdioFile(f, false);
}

StdioFile* stdinFile() { return &g_stdin; }
StdioFile* stdoutFile() { return &g_stdout; }
StdioFile* stderrFile() { return &g_stderr; }
bool isStandardStream(const StdioFile* f) { return f && f->standard; }

// A standard stream once closed stays a record without a stream: every later use fails
// with EBADF instead of touching a closed FILE.
int closeStdioFile(StdioFile* f)
{
    // The answer when a standard stream is closed a second time. Other records are deleted by the
    // first close, so their pointer must not be used again.
    int err = EBADF;
    if (f->file) {
        const int r = std::fclose(f->file);
        err = r == 0 ? 0 : errno;
        f->file = nullptr;
    }
    if (!f->standard)
        delete f;
    return err;
}

int64_t readStdioFile(StdioFile* f, void* buffer, int64_t n)
{
    if (!f->file) {
        errno = EBADF;
        return 0;
    }
    // Zero and negative counts stop here; cast to size_t, -1 would become a huge length.
    return n > 0 ? int64_t(std::fread(buffer, 1, size_t(n), f->file)) : 0;
}

int64_t writeStdioFile(StdioFile* f, const void* bytes, int64_t n)
{
    if (!f->file) {
        errno = EBADF;
        return 0;
    }
    return n > 0 ? int64_t(std::fwrite(bytes, 1, size_t(n), f->file)) : 0;
}

int getStdioChar(StdioFile* f)
{
    if (!f->file)
        return -1;
    const int ch = std::fgetc(f->file);
    return ch == EOF ? -1 : ch;
}

void ungetStdioChar(StdioFile* f, int ch)
{
    if (f->file)
        std::ungetc(ch, f->file);
}
// A closed stream reports both end and error, so a loop waiting for either stops. On an open one,
// the end shows only after a read has run into it.
bool stdioAtEnd(StdioFile* f) { return !f->file || std::feof(f->file) != 0; }
bool stdioError(StdioFile* f) { return !f->file || std::ferror(f->file) != 0; }

int seekStdioFile(StdioFile* f, int64_t offset, int origin)
{
    if (!f->file)
        return EBADF;
    // Any origin other than 1 or 2 counts from the start.
    const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    return fseeko(f->file, off_t(offset), whence) == 0 ? 0 : errno;
}

int64_t tellStdioFile(StdioFile* f, int& error)
{
    if (!f->file) {
        error = EBADF;
        return -1;
    }
    const off_t p = ftello(f->file);
    error = p < 0 ? errno : 0;
    return int64_t(p);
}

int flushStdioFile(StdioFile* f)
{
    if (!f->file)
        return EBADF;
    return std::fflush(f->file) == 0 ? 0 : errno;
}

std::string errorText(int error)
{
    // The untranslated text, safe from any thread (strerror is neither).
    const char* text = strerrordesc_np(error);
    // The lookup gives null for a number the C library does not know.
    return text ? text : "Unknown error " + std::to_string(error);
}
// Meaningful only straight after the failure, since later library calls may change errno.
int lastError() { return errno; }

int fullFileStatus(const std::string& path, FullFileStatus& out)
{
    struct stat st;
    // On failure out keeps whatever it held before.
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    out.device = uint64_t(st.st_dev);
    out.inode = uint64_t(st.st_ino);
    out.mode = uint32_t(st.st_mode);
    out.links = uint64_t(st.st_nlink);
    out.uid = uint32_t(st.st_uid);
    out.gid = uint32_t(st.st_gid);
    out.specialDevice = uint64_t(st.st_rdev);
    out.size = int64_t(st.st_size);
    out.accessTime = int64_t(st.st_atime);
    out.modificationTime = int64_t(st.st_mtime);
    out.changeTime = int64_t(st.st_ctime);
    return 0;
}

} // namespace keelson::platform
