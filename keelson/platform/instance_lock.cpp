#include "keelson/platform/instance_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace keelson::platform {

namespace {

// Closes a descriptor when the scope ends.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

int flockRetrying(int fd, int operation)
{
    int rc;
    do {
        rc = ::flock(fd, operation);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

} // namespace

InstanceLock::~InstanceLock() { release(); }

void InstanceLock::release()
{
    if (_descriptor >= 0)
        ::close(_descriptor);
    _descriptor = -1;
}

InstanceLock::State InstanceLock::acquire(const std::string& folder, const std::string& lockFile, int& error)
{
    release();
    error = 0;

    Descriptor guard{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (guard.fd < 0 || flockRetrying(guard.fd, LOCK_EX) != 0) {
        error = errno;
        return State::Failed;
    }

    const std::string path = folder + "/" + lockFile;
    Descriptor file{::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)};
    if (file.fd < 0) {
        error = errno;
        return State::Failed;
    }

    // Under the guard nobody else holds the file exclusively, so an exclusive try fails
    // only because another process keeps its shared hold.
    State state = State::Shared;
    if (::flock(file.fd, LOCK_EX | LOCK_NB) == 0)
        state = State::Sole;
    else if (errno != EWOULDBLOCK) {
        error = errno;
        return State::Failed;
    }
    if (flockRetrying(file.fd, LOCK_SH) != 0) {
        error = errno;
        return State::Failed;
    }
    _descriptor = file.fd;
    file.fd = -1;
    return state;
}

} // namespace keelson::platform
