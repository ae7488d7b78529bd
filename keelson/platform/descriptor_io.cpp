/*
 * Wraps the kernel's file calls and manages memory mappings. The reading and writing calls repeat
 * when a signal interrupts them, and otherwise return the kernel's count, which may be less than
 * asked, so callers that need it all must loop. MappedPages objects come from map() or reserve();
 * populate() brings pages in, keep() trims the end, and _bytes stays a multiple of the page size
 * throughout.
 */
#include "keelson/platform/descriptor_io.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace keelson::platform {

int binaryOpenFlag() { return 0; }

int openFileDescriptor(const std::string& path, DescriptorMode mode, int extraFlags)
{
    // O_CLOEXEC keeps the descriptor out of programs started by this process.
    if (mode == DescriptorMode::Read)
        return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extraFlags);
    if (mode == DescriptorMode::ReadWrite)
        return ::open(path.c_str(), O_RDWR | O_CLOEXEC | extraFlags);
    if (mode == DescriptorMode::WriteExisting)
        return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | extraFlags);
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | extraFlags, S_IRUSR | S_IWUSR);
}

int createNewFileDescriptor(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int64_t readDescriptor(int fd, void* buffer, int64_t length)
{
    ssize_t n;
    do {
        n = ::read(fd, buffer, static_cast<size_t>(length));
    } while (n < 0 && errno == EINTR);
    return n;
}

int64_t writeDescriptor(int fd, const void* buffer, int64_t length)
{
    ssize_t n;
    do {
        n = ::write(fd, buffer, static_cast<size_t>(length));
    } while (n < 0 && errno == EINTR);
    return n;
}

int64_t seekDescriptor(int fd, int64_t offset, int origin)
{
    // An origin other than 0 or 1 counts from the end.
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    return ::lseek(fd, static_cast<off_t>(offset), whence);
}

int64_t readDescriptorAt(int fd, void* buffer, int64_t length, int64_t offset)
{
    ssize_t n;
    do {
        n = ::pread(fd, buffer, static_cast<size_t>(length), static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n;
}

int64_t readDescriptorParts(int fd, std::span<const ReadPart> parts)
{
    constexpr size_t kMaxParts = 16;
    // Refused before the fixed array is filled, so 17 parts give -1 with EINVAL and read nothing.
    if (parts.size() > kMaxParts) {
        errno = EINVAL;
        return -1;
    }
    iovec vectors[kMaxParts];
    for (size_t i = 0; i < parts.size(); ++i)
        vectors[i] = {parts[i].buffer, parts[i].length};
    ssize_t n;
    do {
        n = ::readv(fd, vectors, static_cast<int>(parts.size()));
    } while (n < 0 && errno == EINTR);
    return n;
}

size_t memoryPageSize() { return static_cast<size_t>(::sysconf(_SC_PAGESIZE)); }

namespace {

/// `bytes` rounded up to whole pages.
size_t wholePages(size_t bytes)
{
    const size_t page = memoryPageSize();
    // With 4096-byte pages, 1 gives 4096, 4096 stays as it is and 4097 gives 8192.
    return (bytes + page - 1) / page * page;
}

[[maybe_unused]] void* mapAnonymousPages(size_t bytes, int flags)
{
    void* room = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
    // mmap reports failure as MAP_FAILED, which is not null.
    return room == MAP_FAILED ? nullptr : room;
}

} // namespace

std::unique_ptr<MappedPages> MappedPages::map(size_t bytes)
{
#if defined(MAP_POPULATE)
    if (bytes == 0)
        return nullptr;
    bytes = wholePages(bytes);
    void* room = mapAnonymousPages(bytes, MAP_POPULATE);
    return room ? std::unique_ptr<MappedPages>(new MappedPages(room, bytes)) : nullptr;
#else
    (void)bytes;
    return nullptr;
#endif
}

std::unique_ptr<MappedPages> MappedPages::reserve(size_t bytes)
{
#if defined(MADV_POPULATE_WRITE)
    if (bytes == 0)
        return nullptr;
    bytes = wholePages(bytes);
    void* room = mapAnonymousPages(bytes, 0);
    return room ? std::unique_ptr<MappedPages>(new MappedPages(room, bytes)) : nullptr;
#else
    (void)bytes;
    return nullptr;
#endif
}

bool MappedPages::populate(size_t offset, size_t bytes) const
{
#if defined(MADV_POPULATE_WRITE)
    const size_t page = memoryPageSize();
    if (offset >= _bytes || bytes == 0)
        return true;
    // madvise needs a page-aligned start, so the range grows down to one. With 4096-byte pages and
    // 16384 bytes mapped, offset 5000 and 100 bytes give from 4096, wanted 904 + 100 = 1004 and
    // length 4096.
    const size_t from = offset / page * page;
    const size_t wanted = offset - from + std::min(bytes, _bytes - offset);
    const size_t length = std::min(_bytes - from, wholePages(wanted));
    int done;
    do {
        done = ::madvise(static_cast<char*>(_base) + from, length, MADV_POPULATE_WRITE);
    } while (done != 0 && errno == EINTR);
    return done == 0;
#else
    (void)offset;
    (void)bytes;
    return false;
#endif
}

MappedPages::~MappedPages()
{
    // keep(0) leaves nothing mapped, and munmap refuses a length of zero.
    if (_bytes > 0)
        ::munmap(_base, _bytes);
}

void MappedPages::keep(size_t bytes)
{
    // Clamping before rounding keeps a huge request from overflowing. With 4096-byte pages and
    // 16384 bytes mapped, keep(5000) keeps 8192 and unmaps the other 8192.
    const size_t kept = wholePages(std::min(bytes, _bytes));
    if (kept >= _bytes)
        return;
    ::munmap(static_cast<char*>(_base) + kept, _bytes - kept);
    _bytes = kept;
}

} // namespace keelson::platform
