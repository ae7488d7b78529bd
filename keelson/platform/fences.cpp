#include "keelson/platform/fences.hpp"

#include <mutex>
#include <thread>

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace keelson::platform {

namespace {

#if defined(__linux__) && defined(SYS_membarrier)
bool processBarrier(int command)
{
    return ::syscall(SYS_membarrier, command, 0, 0) == 0;
}
#else
bool processBarrier(int)
{
    return false;
}
constexpr int MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED = 0;
constexpr int MEMBARRIER_CMD_PRIVATE_EXPEDITED = 0;
#endif

std::once_flag registration;

} // namespace

void prepareAsymmetricFences()
{
    std::call_once(registration, [] {
        if (processBarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED))
            detail::processBarriersRegistered.store(true, std::memory_order_release);
    });
}

void heavyFence()
{
    // After the registration is done, the flag reads as it will stay: a thread whose light
    // fence found it set is one the barrier below reaches.
    prepareAsymmetricFences();
    if (detail::processBarriersRegistered.load(std::memory_order_relaxed)) {
        if (processBarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED))
            return;
        // A child of fork() starts unregistered while its copy of the flag says otherwise.
        if (processBarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) && processBarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED))
            return;
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void ReadingMark::waitForTheReading() const
{
    for (int spins = 0; _reading.load(std::memory_order_acquire); ++spins)
        if (spins >= 64)
            std::this_thread::yield();
}

} // namespace keelson::platform
