#pragma once
// Low-level descriptor I/O on files: open, read, write, seek, close. The file channels of
// keelson/io stand on these; nothing is buffered here.
//
// Threads: any thread; a descriptor is used by one thread at a time.

#include <cstdint>
#include <string>

namespace keelson::platform {

/// Open modes of openFileDescriptor. ReadWrite and WriteExisting open only a file that is
/// already there and never truncate it (a device's or driver's file).
enum class DescriptorMode { Read, WriteTruncate, ReadWrite, WriteExisting };

/// The platform's binary-mode open flag (0 where bytes always pass unchanged).
int binaryOpenFlag();

/// Opens the file; -1 on failure with errno kept. A file created by WriteTruncate gets owner
/// read and write permission. `extraFlags` are OR-ed into the platform's open flags.
int openFileDescriptor(const std::string& path, DescriptorMode mode, int extraFlags = 0);
/// Up to `length` bytes; the count, 0 at the end, negative on an error.
int64_t readDescriptor(int fd, void* buffer, int64_t length);
/// The count written, negative on an error.
int64_t writeDescriptor(int fd, const void* buffer, int64_t length);
/// Moves to `offset` from the start (origin 0), the current position (1) or the end (2);
/// the new position, negative on an error.
int64_t seekDescriptor(int fd, int64_t offset, int origin);

} // namespace keelson::platform
