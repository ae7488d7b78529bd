#pragma once
// Fences for two sides of which one runs often and the other rarely: a thread that reads a
// pointer on every request, say, and any thread that clears it now and then. Paired, a light
// fence and a heavy fence order as two full fences would: of a store before one of them and
// a load after the other, on each of the two threads, at least one load sees the other
// thread's store. The light fence then costs no more than keeping the compiler from moving
// memory accesses across it; the heavy one is a system call that makes every running thread
// of the process pass a full fence (Linux's process-wide memory barrier, which a process
// registers for once). Where that barrier is not available, both are full fences.
//
// Any thread may call these.

#include <atomic>

namespace keelson::platform {

namespace detail {
/// Set once the process is registered for process-wide memory barriers; never cleared.
inline std::atomic<bool> processBarriersRegistered{false};
} // namespace detail

/// Registers the process for the heavy fence's barrier, the first time it is called (later
/// calls return at once). Light fences are compiler-only after it, full fences before.
void prepareAsymmetricFences();

/// The frequent side's fence.
inline void lightFence()
{
    if (detail::processBarriersRegistered.load(std::memory_order_relaxed))
        std::atomic_signal_fence(std::memory_order_seq_cst);
    else
        std::atomic_thread_fence(std::memory_order_seq_cst);
}

/// The rare side's fence: a system call, some microseconds while other threads run.
void heavyFence();

/// What one thread raises around each short reading of a shared pointer (and of what it
/// points to), and what any other thread waits on after clearing the pointer, before it
/// frees what it pointed to: either the reading sees the pointer cleared, or the clearing
/// thread waits until the reading ended. The reading pays a light fence, the clearing a
/// heavy one.
class ReadingMark
{
public:
    ReadingMark() { prepareAsymmetricFences(); }
    ReadingMark(const ReadingMark&) = delete;
    ReadingMark& operator=(const ReadingMark&) = delete;

    /// Before the reading thread loads the pointer.
    void begin()
    {
        _reading.store(true, std::memory_order_relaxed);
        lightFence();
    }
    /// After its last use of what the pointer pointed to.
    void end() { _reading.store(false, std::memory_order_release); }

    /// After another thread cleared the pointer: returns once no reading that may have
    /// loaded it before is going on. A reading is short: the wait spins, yielding once it
    /// lasts.
    void waitAfterClearing() const
    {
        heavyFence();
        if (_reading.load(std::memory_order_acquire))
            waitForTheReading();
    }

private:
    void waitForTheReading() const;

    std::atomic<bool> _reading{false};
};

} // namespace keelson::platform
