/*
 * Holds an exclusive flock through an open descriptor, whose value doubles as the held state: -1
 * means no lock. tryLock stores the descriptor only after flock succeeds, and release, also run by
 * the destructor, unlocks and closes it. isHeldElsewhere probes through a descriptor of its own
 * and touches no object.
 */
#include "keelson/platform/file_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace keelson::platform {

FileLock::~FileLock() { release(); }

void FileLock::release()
{
    if (_descriptor >= 0) {
        ::flock(_descriptor, LOCK_UN);
        ::close(_descriptor);
    }
    _descriptor = -1;
}

FileLock::State FileLock::tryLock(const std::string& path, int& error)
{
    error = 0;
    if (_descriptor >= 0)
        return State::Taken;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = errno;
        return State::Failed;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Copied before close, which may overwrite errno.
        error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            error = 0;
            return State::Busy;
        }
        return State::Failed;
    }
    _descriptor = fd;
    return State::Taken;
}

bool FileLock::isHeldElsewhere(const std::string& path, int& error)
{
    error = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT)
            error = errno;
        return false;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    const int probeError = rc != 0 ? errno : 0;
    if (rc == 0)
        ::flock(fd, LOCK_UN);
    ::close(fd);
    if (rc == 0)
        return false;
    // A refused non-blocking lock is the positive answer here, not a failure, so error stays 0.
    if (probeError == EWOULDBLOCK)
        return true;
    error = probeError;
    return false;
}

} // namespace keelson::platform
