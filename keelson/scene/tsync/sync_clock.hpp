#pragma once
// The clock of the scenery synchronisation: wall-clock seconds for the expiries of its
// caches, a monotonic millisecond count for time-outs, retries and the pause back-off, and
// the one way its worker waits for time to pass. The system clock is the default; tests
// hand in a ManualClock and move time themselves, so nothing waits for real seconds.
//
// Threads: any thread may read the clock; wait() is called by the worker thread,
// advance() by the test's thread.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class KSTilepullWaker;

class KSTilepullClock
{
public:
    virtual ~KSTilepullClock() = default;

    /// Seconds since the epoch (64-bit).
    virtual int64_t wallSeconds() const;
    /// Milliseconds of a clock that never goes back.
    virtual int64_t monotonicMs() const;
    /// Waits until monotonicMs() reaches `deadlineMs`, `fd` (when 0 or more) becomes
    /// readable, or `waker` is woken, whichever comes first.
    virtual void wait(int64_t deadlineMs, int fd, KSTilepullWaker& waker);

    /// The process's system clock, shared.
    static std::shared_ptr<KSTilepullClock> system();
};

/// A clock that moves only when told. Waiters block until time reaches their deadline, their
/// descriptor is readable or they are woken; advance() wakes them all.
class KSTilepullManualClock : public KSTilepullClock
{
public:
    explicit KSTilepullManualClock(int64_t wallSeconds = 1798416000, int64_t monotonicMs = 1000000)
        : _wall(wallSeconds), _mono(monotonicMs)
    {
    }

    int64_t wallSeconds() const override;
    int64_t monotonicMs() const override;
    void wait(int64_t deadlineMs, int fd, KSTilepullWaker& waker) override;

    /// Moves both clocks on and wakes every waiter.
    void advance(int64_t milliseconds);
    /// Blocks (up to `realTimeoutMs` of real time) until some thread waits on this clock
    /// for a deadline still ahead: then nothing that thread does can happen before the
    /// next advance(). The number of such waits so far must exceed `waitsSeen`.
    bool awaitSleeper(int64_t waitsSeen, int64_t realTimeoutMs = 10000);
    /// How many waits for a deadline ahead have begun.
    int64_t sleeps() const;

private:
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    int64_t _wall;
    int64_t _mono;
    int64_t _sleeps = 0;
    int64_t _generation = 0;
    KSTilepullWaker* _sleeper = nullptr;
};

/// The worker's wake-up: a loopback datagram socket that stop() and a manual clock write
/// to, so that a wait on a descriptor ends at once. Any thread may wake().
class KSTilepullWaker
{
public:
    KSTilepullWaker();
    ~KSTilepullWaker();
    KSTilepullWaker(const KSTilepullWaker&) = delete;
    KSTilepullWaker& operator=(const KSTilepullWaker&) = delete;

    void wake();
    /// Reads away the wake-ups given so far.
    void drain();
    int descriptor() const { return _fd; }

private:
    int _fd = -1;
    int _port = 0;
};
