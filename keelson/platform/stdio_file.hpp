#pragma once
// Buffered byte streams over C stdio with 64-bit offsets, and the full status record of a
// path. The script interpreter's file ghosts stand on these.
//
// Threads: a stream is used by one thread at a time; the functions keep no shared state.

#include <cstdint>
#include <functional>
#include <string>

namespace keelson::platform {

class StdioFile;

/// Opens with an fopen mode ("rb", "w", "a+" ...); null on failure with `error` set.
StdioFile* openStdioFile(const std::string& path, const std::string& mode, int& error);
/// Opens like openStdioFile, then asks `accept` about the canonical name of the file that
/// was opened (the kernel's name for the open descriptor, every link resolved), so the
/// file judged is the file read or written: a link swapped in between cannot redirect it.
/// A refused file is closed (and removed when this call created it) and the result is null
/// with `error` EACCES. Write modes truncate only after the file was accepted.
StdioFile* openStdioFileChecked(const std::string& path, const std::string& mode,
                                const std::function<bool(const std::string& realPath)>& accept, int& error);
/// The process's standard streams (never closed by destroyStdioFile).
StdioFile* stdinFile();
StdioFile* stdoutFile();
StdioFile* stderrFile();
bool isStandardStream(const StdioFile* f);

/// Closes the stream and frees the record (also for standard streams); 0 or errno.
int closeStdioFile(StdioFile* f);
/// Reads up to n bytes; the count read. A short count is the end or an error (see below).
int64_t readStdioFile(StdioFile* f, void* buffer, int64_t n);
int64_t writeStdioFile(StdioFile* f, const void* bytes, int64_t n);
/// One byte (0..255), or -1 at the end of the file or on error.
int getStdioChar(StdioFile* f);
/// Pushes one byte back for the next read.
void ungetStdioChar(StdioFile* f, int ch);
bool stdioAtEnd(StdioFile* f);
bool stdioError(StdioFile* f);
/// Positions the stream (origin 0 start, 1 current, 2 end); 0 or errno.
int seekStdioFile(StdioFile* f, int64_t offset, int origin);
/// The position, or -1 with `error` set.
int64_t tellStdioFile(StdioFile* f, int& error);
/// 0 or errno.
int flushStdioFile(StdioFile* f);

/// The C library's text for an error number.
std::string errorText(int error);
/// The error number of the last failed call on this thread.
int lastError();

/// Everything the operating system records about a path (links followed).
struct FullFileStatus {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint32_t mode = 0;
    uint64_t links = 0;
    uint32_t uid = 0;
    uint32_t gid = 0;
    uint64_t specialDevice = 0;
    int64_t size = 0;
    int64_t accessTime = 0;        // seconds since 1970-01-01 UTC
    int64_t modificationTime = 0;
    int64_t changeTime = 0;
};

/// 0 and the status, or the errno of the failed query (ENOENT for a missing path).
int fullFileStatus(const std::string& path, FullFileStatus& out);

} // namespace keelson::platform
