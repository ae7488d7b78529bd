#pragma once
// An advisory lock on a file that says one process is busy with something, for example
// rebuilding a shared cache. It is an exclusive flock(): the system drops it when the
// process ends, so a process that died never leaves it held, and the lock file existing
// proves nothing. Another descriptor of the same process conflicts like another process,
// so a process asks its own FileLock whether it holds the lock before probing.
//
// Threads: one FileLock is used by one thread at a time.

#include <string>

namespace keelson::platform {

class FileLock
{
public:
    enum class State {
        Taken,  ///< this object holds the lock now
        Busy,   ///< another holder has it
        Failed, ///< the file could not be opened or locked
    };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    /// Takes the lock on `path` without waiting (the file is created, mode 0644, when
    /// missing). Taken again when already held. On Failed, `error` is the errno.
    State tryLock(const std::string& path, int& error);
    void release();
    bool held() const { return _descriptor >= 0; }

    /// Whether some holder has the lock on `path` now; false when the file does not exist.
    /// On a failure to probe, false with `error` set.
    static bool isHeldElsewhere(const std::string& path, int& error);

private:
    int _descriptor = -1;
};

} // namespace keelson::platform
