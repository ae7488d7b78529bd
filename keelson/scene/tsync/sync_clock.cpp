/*
 * Supplies the time and the interruptible sleep of the sync worker. Both clocks sleep in one poll
 * over an optional descriptor and the waker's socket: the system clock gives it a time-out, the
 * manual clock relies on advance() to wake the waker. The waker's socket is connected to itself,
 * so a byte sent from another thread makes its own descriptor readable.
 */
#include "keelson/scene/tsync/sync_clock.hpp"

#include "keelson/platform/clock.hpp"
#include "keelson/platform/socket.hpp"

#include <algorithm>
#include <chrono>
#include <climits>

namespace kp = keelson::platform;

namespace {

// Waits on the descriptor and the waker for at most `timeoutMs` (negative: without end).
void pollBoth(int fd, KSTilepullWaker& waker, int64_t timeoutMs)
{
    kp::PollSet set;
    if (fd >= 0)
        set.add(fd, true, false);
    set.add(waker.descriptor(), true, false);
    // The poll takes an int, so a deadline more than INT_MAX ms ahead (about 24 days) ends the
    // wait early.
    set.wait(timeoutMs < 0 ? -1 : int(std::min<int64_t>(timeoutMs, INT_MAX)));
    // Left unread, an old wake-up would end the next poll at once.
    waker.drain();
}

} // namespace

// ---- system clock -------------------------------------------------------------------------

int64_t KSTilepullClock::wallSeconds() const { return kp::wallClockNanoseconds() / 1000000000; }

int64_t KSTilepullClock::monotonicMs() const { return kp::monotonicNanoseconds() / 1000000; }

void KSTilepullClock::wait(int64_t deadlineMs, int fd, KSTilepullWaker& waker)
{
    const int64_t left = deadlineMs - monotonicMs();
    if (left > 0)
        pollBoth(fd, waker, left);
}

std::shared_ptr<KSTilepullClock> KSTilepullClock::system()
{
    static const std::shared_ptr<KSTilepullClock> clock = std::make_shared<KSTilepullClock>();
    return clock;
}

// ---- manual clock -------------------------------------------------------------------------

int64_t KSTilepullManualClock::wallSeconds() const
{
    std::lock_guard lock(_mutex);
    return _wall;
}

int64_t KSTilepullManualClock::monotonicMs() const
{
    std::lock_guard lock(_mutex);
    return _mono;
}

void KSTilepullManualClock::wait(int64_t deadlineMs, int fd, KSTilepullWaker& waker)
{
    {
        std::lock_guard lock(_mutex);
        if (deadlineMs <= _mono)
            return;
        ++_sleeps;
        // Registered under the lock that checked the deadline: an advance() arriving before the
        // poll starts still finds the waker, and its datagram stays queued for the poll.
        _sleeper = &waker;
    }
    _changed.notify_all();
    // Only advance() moves this clock, and it wakes the waker: the poll needs no time-out.
    pollBoth(fd, waker, -1);
    std::lock_guard lock(_mutex);
    if (_sleeper == &waker)
        _sleeper = nullptr;
}

void KSTilepullManualClock::advance(int64_t milliseconds)
{
    KSTilepullWaker* sleeper = nullptr;
    {
        std::lock_guard lock(_mutex);
        // From 1000900 an advance of 200 reaches 1001100: 1001 - 1000 moves the wall clock one
        // second, though 200 ms alone is none.
        const int64_t before = _mono;
        _mono += milliseconds;
        // Wall seconds move with the whole seconds the monotonic count passed.
        _wall += _mono / 1000 - before / 1000;
        ++_generation;
        sleeper = _sleeper;
    }
    if (sleeper)
        sleeper->wake();
    _changed.notify_all();
}

bool KSTilepullManualClock::awaitSleeper(int64_t waitsSeen, int64_t realTimeoutMs)
{
    std::unique_lock lock(_mutex);
    // The count rules out earlier waits, the pointer those already over.
    return _changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs),
                             [&] { return _sleeps > waitsSeen && _sleeper != nullptr; });
}

int64_t KSTilepullManualClock::sleeps() const
{
    std::lock_guard lock(_mutex);
    return _sleeps;
}

// ---- waker --------------------------------------------------------------------------------

KSTilepullWaker::KSTilepullWaker()
{
    _fd = kp::socketOpen(false);
    if (_fd < 0)
        return;
    kp::NetAddress self;
    // Port 0 lets the system choose; the chosen port is read back for the connect.
    self.set("127.0.0.1", 0);
    if (kp::socketBind(_fd, self) == 0) {
        _port = kp::socketLocalPort(_fd);
        self.set("127.0.0.1", _port);
        kp::socketConnect(_fd, self);
    }
    // drain() reads until nothing is left, which on a blocking socket would hang.
    kp::socketSetBlocking(_fd, false);
}

KSTilepullWaker::~KSTilepullWaker()
{
    if (_fd >= 0)
        kp::socketClose(_fd);
}

void KSTilepullWaker::wake()
{
    const char byte = 1;
    if (_fd >= 0)
        kp::socketSendNoWait(_fd, &byte, 1);
}

void KSTilepullWaker::drain()
{
    char buffer[64];
    if (_fd >= 0)
        while (kp::socketRecv(_fd, buffer, sizeof buffer) > 0) {
        }
}
