#include "keelson/timing/timestamp.hpp"

#include "keelson/platform/clock.hpp"

namespace {
constexpr int64_t kNsPerDay = 86400LL * 1000000000LL;

KSTimeStamp fromNanoseconds(int64_t ns)
{
    return KSTimeStamp(static_cast<int32_t>(ns / 1000000000), static_cast<int32_t>(ns % 1000000000));
}
} // namespace

void KSTimeStamp::stamp() noexcept { *this = fromNanoseconds(keelson::platform::monotonicNanoseconds()); }

void KSTimeStamp::stampTimeOfDay() noexcept
{
    int64_t ns = keelson::platform::wallClockNanoseconds() % kNsPerDay;
    if (ns < 0)
        ns += kNsPerDay;
    *this = fromNanoseconds(ns);
}

int32_t KSTimeStamp::elapsedMSec() const noexcept
{
    KSTimeStamp d = now() - *this;
    return static_cast<int32_t>(static_cast<double>(d._sec) * 1000.0 + d._nsec * 1e-6);
}

int32_t KSTimeStamp::elapsedUSec() const noexcept
{
    KSTimeStamp d = now() - *this;
    return static_cast<int32_t>(static_cast<double>(d._sec) * 1000000.0 + d._nsec * 0.001);
}

bool KSTimeStamp::sleepFor(const KSTimeStamp& duration) noexcept
{
    const int64_t ms = static_cast<int64_t>(duration._nsec * 1e-6 + static_cast<double>(duration._sec) * 1000.0);
    if (ms >= 1)
        keelson::platform::sleepMilliseconds(ms);
    return true;
}

bool KSTimeStamp::sleepUntil(const KSTimeStamp& target) noexcept
{
    KSTimeStamp current = now();
    if (current >= target)
        return true;
    // The system's timer wakes a sleeper within tens of microseconds of an absolute time, so
    // the thread sleeps to just before the target and spins only the last fraction of a
    // millisecond: a paced frame loop keeps its precision without burning a core on waiting.
    const KSTimeStamp early = target - fromUSec(kSpinMicroseconds);
    if (current < early)
        keelson::platform::sleepUntilMonotonicNanoseconds(early.toNSecs());
    while (now() < target) {
    }
    return true;
}
