#include "keelson/platform/clock.hpp"

#include <cerrno>
#include <ctime>

namespace keelson::platform {

namespace {
int64_t readClock(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}
} // namespace

int64_t monotonicNanoseconds() { return readClock(CLOCK_MONOTONIC); }

int64_t wallClockNanoseconds() { return readClock(CLOCK_REALTIME); }

void sleepMilliseconds(int64_t milliseconds)
{
    if (milliseconds <= 0)
        return;
    timespec request{static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>((milliseconds % 1000) * 1000000)};
    timespec remaining{};
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR)
        request = remaining;
}

} // namespace keelson::platform
