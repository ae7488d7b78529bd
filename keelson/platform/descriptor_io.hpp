#pragma once
// Low-level descriptor I/O on files: open, read, write, seek, close. The file channels of
// keelson/io stand on these; nothing is buffered here.
//
// Threads: any thread; a descriptor is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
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
/// Creates a file for writing that is not there yet, with read and write permission for all
/// less the umask. Anything already at the path, a symbolic link included, makes it fail
/// (-1, errno EEXIST), so the file written is always the one created here.
int createNewFileDescriptor(const std::string& path);
/// Up to `length` bytes; the count, 0 at the end, negative on an error.
int64_t readDescriptor(int fd, void* buffer, int64_t length);
/// The count written, negative on an error.
int64_t writeDescriptor(int fd, const void* buffer, int64_t length);
/// Moves to `offset` from the start (origin 0), the current position (1) or the end (2);
/// the new position, negative on an error.
int64_t seekDescriptor(int fd, int64_t offset, int origin);
/// Up to `length` bytes from `offset`, the position left where it was; as readDescriptor.
int64_t readDescriptorAt(int fd, void* buffer, int64_t length, int64_t offset);

/// One piece of memory a scattered read fills.
struct ReadPart
{
    void* buffer;
    size_t length;
};
/// Fills the parts in turn from one read of the file (at most 16 parts); as readDescriptor.
int64_t readDescriptorParts(int fd, std::span<const ReadPart> parts);

/// The size of a page of memory.
size_t memoryPageSize();

/// Fresh zeroed anonymous memory mapped with its pages in place (one call finds and clears
/// them all, where touching them one by one costs a fault each), or put in place later, by
/// another thread perhaps while this one fills them (reserve, populate); its end can be given
/// back once it is known not to be needed. Destroying it gives back what is still mapped of it and
/// nothing beyond: the pages given back earlier may belong to other mappings by then.
class MappedPages
{
public:
    /// At least `bytes`, whole pages; null where the platform cannot, and the caller
    /// allocates as usual.
    static std::unique_ptr<MappedPages> map(size_t bytes);
    /// As map(), but only the addresses are taken: each page is found and cleared when it is
    /// first touched or by populate(). Null where the platform cannot.
    static std::unique_ptr<MappedPages> reserve(size_t bytes);
    ~MappedPages();
    MappedPages(const MappedPages&) = delete;
    MappedPages& operator=(const MappedPages&) = delete;

    void* data() const { return _base; }
    /// The bytes still mapped (whole pages): those mapped, until keep() gives back the end.
    size_t size() const { return _bytes; }
    /// Gives back the whole pages after the first `bytes`.
    void keep(size_t bytes);
    /// Puts in place, zeroed and writable, the pages of the whole pages from `offset` on (at
    /// most `bytes` of them, within size()) that are not in place yet, as a first touch would;
    /// pages already in place and what is written in them are left as they are, so another
    /// thread may fill the pages meanwhile. Must not overlap keep() or destruction. False
    /// where the platform cannot (the pages then come on first touch).
    bool populate(size_t offset, size_t bytes) const;

private:
    MappedPages(void* base, size_t bytes) : _base(base), _bytes(bytes) {}

    void* _base;
    size_t _bytes;
};

} // namespace keelson::platform
