#include "keelson/platform/clock.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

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

#if defined(__x86_64__) || defined(__i386__)
namespace {

// The counter between two settings against the monotonic clock: the clock's reading and the
// counter's at the last setting, and the nanoseconds per tick measured between the last two.
struct CounterScale
{
    uint64_t ticks = 0;
    int64_t ns = 0;
    double nsPerTick = 0; // 0 until two settings were made
    int64_t last = 0;     // the last answer, which the next never undercuts
};

// About 4 ms at 4 GHz: the longest stretch answered from the counter alone.
constexpr uint64_t kSettingTicks = uint64_t(1) << 24;

} // namespace

int64_t fastMonotonicNanoseconds()
{
    thread_local CounterScale scale;
    const uint64_t ticks = __rdtsc();
    const uint64_t since = ticks - scale.ticks;
    int64_t now;
    if (scale.nsPerTick > 0 && since < kSettingTicks) {
        now = scale.ns + int64_t(double(since) * scale.nsPerTick);
    } else {
        // Set again against the clock; the rate comes from a stretch long enough to measure.
        now = monotonicNanoseconds();
        if (scale.ticks != 0 && since >= kSettingTicks / 4 && now > scale.ns) {
            // A counter read on another core may stand elsewhere: only a rate between 50 MHz
            // and 20 GHz is taken, else the clock alone answers until the next setting.
            const double rate = double(now - scale.ns) / double(since);
            scale.nsPerTick = rate > 0.05 && rate < 20.0 ? rate : 0.0;
        }
        if (scale.nsPerTick > 0 || scale.ticks == 0 || since >= kSettingTicks / 4) {
            scale.ticks = ticks;
            scale.ns = now;
        }
    }
    if (now < scale.last)
        now = scale.last;
    scale.last = now;
    return now;
}
#else
int64_t fastMonotonicNanoseconds() { return monotonicNanoseconds(); }
#endif

int64_t wallClockNanoseconds() { return readClock(CLOCK_REALTIME); }

int64_t threadCpuNanoseconds() { return readClock(CLOCK_THREAD_CPUTIME_ID); }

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

void sleepUntilMonotonicNanoseconds(int64_t target)
{
    if (target <= 0)
        return;
    const timespec until{static_cast<time_t>(target / 1000000000), static_cast<long>(target % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace keelson::platform
