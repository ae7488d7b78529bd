#include "keelson/platform/stdio_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace keelson::platform {

class StdioFile
{
public:
    explicit StdioFile(FILE* f, bool standard) : file(f), standard(standard) {}
    FILE* file;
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

StdioFile* stdinFile() { return &g_stdin; }
StdioFile* stdoutFile() { return &g_stdout; }
StdioFile* stderrFile() { return &g_stderr; }
bool isStandardStream(const StdioFile* f) { return f && f->standard; }

// A standard stream once closed stays a record without a stream: every later use fails
// with EBADF instead of touching a closed FILE.
int closeStdioFile(StdioFile* f)
{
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
bool stdioAtEnd(StdioFile* f) { return !f->file || std::feof(f->file) != 0; }
bool stdioError(StdioFile* f) { return !f->file || std::ferror(f->file) != 0; }

int seekStdioFile(StdioFile* f, int64_t offset, int origin)
{
    if (!f->file)
        return EBADF;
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
    return text ? text : "Unknown error " + std::to_string(error);
}
int lastError() { return errno; }

int fullFileStatus(const std::string& path, FullFileStatus& out)
{
    struct stat st;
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
