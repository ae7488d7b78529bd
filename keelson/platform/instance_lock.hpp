#pragma once
// A lock that tells cooperating processes whether another of them uses a folder. Every
// holder keeps a shared flock() on one lock file; a process that finds no other holder is
// the sole one. The test and the taking of the shared hold happen under an exclusive
// flock() on the guarded folder itself, so two processes starting at the same moment are
// ordered: exactly one of them sees itself alone.
//
// The system drops the holds when the descriptors close, so a process that crashed never
// leaves a stale lock behind.
//
// Threads: one InstanceLock is used by one thread at a time.

#include <string>

namespace keelson::platform {

class InstanceLock
{
public:
    enum class State {
        Sole,    ///< no other process held the lock when it was taken
        Shared,  ///< another process holds it too
        Failed,  ///< the lock file or the guard could not be opened or locked
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    /// Takes a shared hold on `lockFile` inside `folder` (the file is created, mode 0644,
    /// when missing). A hold taken earlier is released first. On Failed, `error` is the
    /// errno of the failing call.
    State acquire(const std::string& folder, const std::string& lockFile, int& error);
    /// Lets go of the hold; nothing when none is held.
    void release();
    bool held() const { return _descriptor >= 0; }

private:
    int _descriptor = -1;
};

} // namespace keelson::platform
