#include "keelson/platform/descriptor_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <unistd.h>

namespace keelson::platform {

int binaryOpenFlag() { return 0; }

int openFileDescriptor(const std::string& path, DescriptorMode mode, int extraFlags)
{
    if (mode == DescriptorMode::Read)
        return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | extraFlags);
    if (mode == DescriptorMode::ReadWrite)
        return ::open(path.c_str(), O_RDWR | O_CLOEXEC | extraFlags);
    if (mode == DescriptorMode::WriteExisting)
        return ::open(path.c_str(), O_WRONLY | O_CLOEXEC | extraFlags);
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | extraFlags, S_IRUSR | S_IWUSR);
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
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    return ::lseek(fd, static_cast<off_t>(offset), whence);
}

} // namespace keelson::platform
